// Relations between the text lines of the advanced zoning engine (a
// component's line is the line rectangle of its ComponentGroup), the
// pruning of the neighbour links of components that are not text, and the
// lines that lie directly above each line.
#include <algorithm>
#include <cstdlib>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_components.h"

namespace vkip_zoning {

namespace {

bool LineRect(const ZoningComponent* c, RECT* r) {
  if (!c || !c->group) return false;
  const ComponentGroup* g = c->group;
  *r = RECT{g->lineLeft, g->lineTop, g->lineRight, g->lineBottom};
  return true;
}

bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

// Rectangle intersection with the Windows rule: a result whose left equals
// its right or whose top equals its bottom is empty.
bool Intersect(const RECT& a, const RECT& b, RECT* out) { return IntersectRect(out, &a, &b) != 0; }

// Both edges count, so {0, 0, 9, 9} has area 100. The width is widened to 64 bits before the
// multiplication.
int64_t InclusiveArea(const RECT& r) {
  return static_cast<int64_t>(r.right - r.left + 1) * (r.bottom - r.top + 1);
}

bool IntersectionExceeds(const RECT& a, const RECT& b, double fraction) {
  RECT i;
  if (!Intersect(a, b, &i)) return false;
  return static_cast<double>(InclusiveArea(i)) > fraction * static_cast<double>(InclusiveArea(a));
}

// i must already be an intersection with outer. Each side may miss fewer than 15 percent of
// outer's size, cut to whole pixels: at width 100 up to 14 columns. Below 7 pixels the margin is 0
// and even a full cover fails.
bool NearlyInside(const RECT& outer, const RECT& i) {
  const int mW = static_cast<int>(0.15f * static_cast<float>(outer.right - outer.left + 1));
  const int mH = static_cast<int>(0.15f * static_cast<float>(outer.bottom - outer.top + 1));
  return i.left - outer.left < mW && outer.right - i.right < mW && i.top - outer.top < mH &&
         outer.bottom - i.bottom < mH;
}

TextLineRecord* LineOf(const ZoningComponent* c) { return c && c->group ? c->group->line : nullptr; }

// Writes a line into the next aboveLines slot: once nine are counted the
// tenth slot takes every further line.
void AddAbove(TextLineRecord* to, TextLineRecord* line) {
  to->aboveLines[std::clamp(to->aboveCount, 0, 9)] = line;
  to->aboveCount = std::min(std::max(to->aboveCount, 0) + 1, 9);
}

bool ListedAbove(const TextLineRecord* to, const TextLineRecord* line) {
  for (int k = 0; k < std::min(to->aboveCount, 10); ++k)
    if (to->aboveLines[k] == line) return true;
  return false;
}

}  // namespace

// 1 means b lies inside a, 2 the reverse; edges may coincide. Equal rectangles give 1 because that
// test comes first.
int LineContains(const ZoningComponent* a, const ZoningComponent* b) {
  RECT ra, rb;
  if (!LineRect(a, &ra) || !LineRect(b, &rb)) return 0;
  if (Inside(rb, ra)) return 1;
  if (Inside(ra, rb)) return 2;
  return 0;
}

// Adds 1 when the overlap nearly fills a and 2 when it nearly fills b, so 3 means both. Note that
// 1 speaks of a being covered here, but of b in LineContains.
int LineNearlyContains(const ZoningComponent* a, const ZoningComponent* b) {
  RECT ra, rb, i;
  if (!LineRect(a, &ra) || !LineRect(b, &rb) || !Intersect(ra, rb, &i)) return 0;
  return (NearlyInside(ra, i) ? 1 : 0) + (NearlyInside(rb, i) ? 2 : 0);
}

// Gives 1 when a is slight next to b, judged first by shape if a is a single component and then by
// summed area.
int LineDominates(const ZoningComponent* a, const ZoningComponent* b) {
  RECT ra, rb;
  if (!LineRect(a, &ra) || !LineRect(b, &rb)) return 0;
  const ComponentGroup* ga = a->group;
  const ComponentGroup* gb = b->group;
  const int heightB = rb.bottom - rb.top + 1;
  const int widthB = rb.right - rb.left + 1;
  if (ga->lineGroupCount == 1 && ga->lineComponentCount == 1) {
    // For b 400 wide and 30 high, a must be at least 37 high and at most 99 wide.
    if (a->aspect > 1.5f && a->height > static_cast<int>(1.2f * heightB) && a->width < static_cast<int>(0.25f * widthB))
      return 1;
    if (ra.bottom - ra.top < 10 && ra.right - ra.left < 10 && 40 * static_cast<int64_t>(ga->lineArea) < gb->lineArea)
      return 1;
  }
  // With v = 10000, u below 100 gives 1 and u from 200 up gives 0. Only in between do the heights
  // decide, and equal heights give 0.
  const int64_t u = ga->lineArea, v = gb->lineArea;
  if (100 * u < v) return 1;
  if (50 * u >= v) return 0;
  return ra.bottom - ra.top < rb.bottom - rb.top ? 1 : 0;
}

// The overlap must span at least five rows. Rows 10 to 30 and 18 to 38 have centres 20 and 28, so
// such lines are misaligned.
int LinesMisaligned(const ZoningComponent* a, const ZoningComponent* b) {
  RECT ra, rb, i;
  if (!LineRect(a, &ra) || !LineRect(b, &rb) || !Intersect(ra, rb, &i)) return 0;
  if (i.bottom - i.top < 4) return 0;
  return std::abs((ra.top + ra.bottom) / 2 - (rb.top + rb.bottom) / 2) >= 5 ? 1 : 0;
}

// The share is taken of a alone, so the order of the arguments matters: {0, 0, 9, 9} against {5,
// 0, 20, 9} shares 50 of a's 100 pixels, which passes here but not at 80 percent.
int IntersectionExceeds30Percent(RECT a, RECT b) { return IntersectionExceeds(a, b, 0.3) ? 1 : 0; }

int IntersectionExceeds80Percent(RECT a, RECT b) { return IntersectionExceeds(a, b, 0.8) ? 1 : 0; }

// Comparator for qsort. It compares instead of subtracting, since the difference of two int32_t
// values can overflow.
int CompareInt(const void* a, const void* b) {
  if (!a || !b) return 0;
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void PruneComponentLinks(ZoningComponent* components, int count, int pageWidth, int pageHeight) {
  int notText = 0, listed = 0;
  for (int i = 0; i < count; ++i) {
    const ZoningComponent& c = components[i];
    if (c.textClass != 0 && c.isLarge == 0) continue;
    ++notText;
    if (c.height < 100 && c.innerCountA < 4) ++listed;
  }
  if (notText == 0) return;
  // The halving is done in double: with 10 components 6 must be listed, with 5 it takes 3.
  if (pageHeight < pageWidth && listed >= 1 && listed > count / 2.0) {
    for (int i = 0; i < count; ++i) {
      ZoningComponent& c = components[i];
      if ((c.textClass != 0 && c.isLarge == 0) || !(c.height < 100 && c.innerCountA < 4)) continue;
      // Steps along the links, bounded by the array so that a cycle ends.
      int reached = 0;
      for (const ZoningComponent* n = c.nextComponent; n && reached < count; n = n->nextComponent) ++reached;
      for (const ZoningComponent* p = c.prevComponents[0]; p && reached < 2 * count; p = p->prevComponents[0])
        ++reached;
      // Two reachable neighbours mean a chain of at least three. Its members become text here, so
      // the loop below no longer starts a cut from them.
      if (reached >= 2) {
        c.textClass = 1;
        c.isLarge = 0;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    ZoningComponent& c = components[i];
    if (c.textClass != 0 && c.isLarge != 1) continue;
    // Both ends of the link are cleared, so the neighbour does not find it again on its own turn
    // and lower a count twice.
    if (ZoningComponent* n = c.nextComponent) {
      --n->prevCount;
      n->prevComponents[0] = nullptr;
      c.nextComponent = nullptr;
    }
    if (ZoningComponent* p = c.prevComponents[0]) {
      // The predecessor's own count goes down, not this component's: later
      // stages have always read the counts this way.
      --p->prevCount;
      p->nextComponent = nullptr;
      c.prevComponents[0] = nullptr;
    }
  }
}

// Each row table is filled in place: a component found in a column is stretched to its line's
// right edge, and where the row is empty the line from the row above is copied down. Blank rows
// thus pass on the last line met.
void LinkLinesVertically(ComponentBuckets* store, int pageWidth, int pageHeight) {
  if (!store || !store->ready || !store->filled) return;
  const int width = std::min(pageWidth, store->keyCount);
  const int height = std::min(pageHeight, store->bucketCount);
  ZoningComponent** above = GetBucketTable(store, 0, 0, kBucketMostInk);
  if (!above) return;
  for (int y = 1; y < height; ++y) {
    ZoningComponent** row = GetBucketTable(store, y, y & 1, kBucketMostInk);
    ZoningComponent* running = nullptr;
    for (int x = 0; x < width; ++x) {
      // Nothing changes where no span runs and both rows are empty.
      if (!running) {
        while (x < width && !row[x] && !above[x]) ++x;
        if (x == width) break;
      }
      ZoningComponent* c = row[x];
      ZoningComponent* p = above[x];
      if (c && LineOf(c)) {
        TextLineRecord* cl = LineOf(c);
        if (running && LineOf(running)) {
          const TextLineRecord* rl = LineOf(running);
          const int to = x + cl->width;
          if (rl->right > cl->right && rl->top == y && rl->bottom <= cl->bottom && to < width && !row[to])
            row[to] = c;
        }
        // Counts the columns still to fill after x: with right = 50 and x = 40 it is 10, and the
        // span ends with column 50.
        c->spanCountdown = cl->right - x;
        if (p && LineOf(p)) AddAbove(cl, LineOf(p));
      } else if (!c && p && LineOf(p)) {
        TextLineRecord* pl = LineOf(p);
        if (!running) {
          row[x] = p;
          p->spanCountdown = pl->right - x;
        } else if (running != p) {
          TextLineRecord* rl = LineOf(running);
          // A carried line gives way to p at p's left edge, but a line whose top is this row keeps
          // the column and records p as above it.
          if (pl->left == x && (!rl || rl->top != y)) {
            row[x] = p;
            p->spanCountdown = pl->right - x;
          } else if (rl && !ListedAbove(rl, pl)) {
            // The same line above turns up in column after column of the running span; without the
            // check it would fill the slots by itself.
            AddAbove(rl, pl);
          }
        }
      }
      if (row[x]) {
        running = row[x];
      } else if (running && running->spanCountdown > 0) {
        --running->spanCountdown;
        row[x] = running;
        if (running->spanCountdown < 1) running = nullptr;
      } else {
        running = nullptr;
      }
    }
    above = row;
  }
}

}  // namespace vkip_zoning
