// Refinement stages of the advanced zoning engine that work on the
// components themselves: classification of the large ones, links along the
// text rows, chains summed into groups, page-edge strips, the picture-page
// test, cutting of overlapping rectangles and the drawing of the surviving
// components. The pairwise stages are quadratic by design; the row sweeps
// go through the bucket store.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"
#include "vkipcore_zoning_lines.h"

namespace vkip_zoning {

namespace {

RECT RectOf(const ZoningComponent& c) { return RECT{c.left, c.top, c.right, c.bottom}; }

// Shared edges count as inside, so two equal rectangles are each inside the other; callers rely on
// isMerged to stop such a pair from absorbing each other twice.
bool Inside(const ZoningComponent& inner, const ZoningComponent& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

bool Touch(const ZoningComponent& a, const ZoningComponent& b) {
  // Rectangles apart by a row or a column never overlap or touch: the
  // cheap test keeps the pairwise stages short.
  if (a.left > b.right || b.left > a.right || a.top > b.bottom || b.top > a.bottom) return false;
  const RECT ra = RectOf(a), rb = RectOf(b);
  return RectsOverlapOrTouch(&ra, &rb) != 0;
}

// Computed from the current edges and not from boxArea, which CutPair leaves unchanged when it
// shrinks a rectangle. The product is formed in 64 bits.
int64_t InclusiveArea(const ZoningComponent& c) {
  return static_cast<int64_t>(c.right - c.left + 1) * (c.bottom - c.top + 1);
}

// Paints a rectangle of the page white through its region.
void PaintWhite(BitmapRecord* page, const RECT& r) {
  vkip::Muted([&] {
    SetImageRegionRect(page, nullptr, &r, 1);
    FillImage(page, 0xFFFFFF);
    if (ImageHasRegion(page)) ClearImageRegion(page);
    return 0;
  });
}

// All four edges at zero is the mark CutPair leaves on a component that was wholly covered. A real
// component of one pixel at the page origin reads the same.
bool Dead(const ZoningComponent& c) { return c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0; }

}  // namespace

// Four passes whose order matters: the first two read isGraphic and isLarge of all components, the
// third rewrites them using the touch counts, the last merges nested graphics. innerItems and
// touchCount are added to, so they should be zero on entry.
void ClassifyLargeComponents(int count, ZoningComponent* c, int width, int height, int pictureSwitch) {
  if (!c || count <= 0) return;
  auto flagged = [](const ZoningComponent& x) { return x.isGraphic != 0 || x.isLarge != 0; };
  for (int i = 0; i < count; ++i) {
    if (!flagged(c[i])) continue;
    for (int j = 0; j < count; ++j)
      if (j != i && !flagged(c[j]) && Inside(c[j], c[i])) c[i].innerItems += 1;
  }
  for (int i = 0; i < count; ++i) {
    if (!flagged(c[i])) continue;
    for (int j = 0; j < count; ++j)
      if (j != i && Touch(c[j], c[i])) {
        // The mark goes on the neighbour whether or not it is flagged itself, so two flagged
        // components that touch mark and count each other.
        c[j].touchesLarge = 1;
        c[i].touchCount += 1;
      }
  }
  const int64_t area = static_cast<int64_t>(width) * height;
  // A 1700 by 2200 page has area 3740000, which gives a1 = 29920, a2 = 6233 and a3 = 37400.
  const int64_t a1 = area / 125, a2 = area / 600, a3 = area / 100;
  for (int i = 0; i < count; ++i) {
    ZoningComponent& x = c[i];
    if (!flagged(x)) {
      x.isGraphic = x.isLarge = 0;
      // Class 2 survives here; class 0 falls back to 1, because an unflagged component is treated
      // as text.
      if (x.textClass != 2) x.textClass = 1;
      continue;
    }
    const int64_t box = x.boxArea, ink = x.inkCount;
    bool graphic = (x.innerCountA >= 16 && box > a1) ||
                   (x.innerCountA > 5 && static_cast<double>(box) > 2.5 * static_cast<double>(a1) && x.touchCount > 30) ||
                   (ink > a1 && x.density > 0.8f) || (ink > a3 && x.density > 0.4f);
    if (!graphic && pictureSwitch)
      graphic = (ink > a1 / 3 && x.innerCountA + x.innerCountB > 5) ||
                (x.aspect > 0.3f && x.width > width / 10 && x.density > 0.75f);
    // Last chance for a solid block without inner outlines: two thirds of a1 are enough, 19946 ink
    // pixels on the 1700 by 2200 page, if the density is above 0.98.
    if (!graphic) graphic = ink > 2 * a1 / 3 && x.innerCountA == 0 && x.density > 0.98f;
    if (graphic) {
      x.isLarge = 1;
      x.textClass = 0;
    } else if ((x.touchCount > 20 || x.innerCountA >= 41) && box > a2) {
      // Large is taken back but class 0 stays, and ClassifyBigComponents sets isLarge again on
      // every component of class 0.
      x.isLarge = 0;
      x.textClass = 0;
    } else if (x.touchCount == 0 && x.innerCountA < 2 && box < 5 * a2) {
      x.isLarge = 0;
      x.textClass = 1;
      x.isGraphic = 0;
    } else if (x.density < 0.98f) {
      // Sparse components that met no earlier rule go back to text but stay graphic. One with
      // density 0.98 or more that reaches this point matches no branch and keeps its flags as they
      // were.
      x.isLarge = 0;
      if (x.textClass != 2) x.textClass = 1;
      x.isGraphic = 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    // A component merged earlier in this loop no longer absorbs others, and the same test inside
    // skips those already taken, so each one is merged at most once.
    if (c[i].isLarge != 1 || c[i].isMerged != 0) continue;
    for (int j = 0; j < count; ++j) {
      ZoningComponent& d = c[j];
      if (j == i || d.isMerged != 0 || !Inside(d, c[i]) || d.isGraphic == 0) continue;
      if (d.innerCountA > 15 || d.touchCount >= 21) d.isLarge = d.isMerged = 1;
    }
  }
}

// Decides whether b continues the text row of a, and links them if so. The return value is not
// success: 1 tells the row sweep that b may be an intruder (much taller, or not text) and that a
// may stay the left neighbour; 0 means b takes over. Null arguments give 0.
int LinkAdjacentComponents(ZoningComponent* a, ZoningComponent* b) {
  if (!a || !b) return 0;
  // Evaluated at the moment of the return, so it sees text classes changed on the way: a pair just
  // set to class 1 is judged by the height rule and no longer by the class of b.
  auto result = [&] {
    if (a->textClass == b->textClass)
      return b->height > 3 * a->height && std::abs(a->right - b->left) < a->height ? 1 : 0;
    return b->textClass != 1 ? 1 : 0;
  };
  if (a->nextComponent == b) return result();
  const int ia = a->innerCountA, ib = b->innerCountA;
  int d = 0;
  if (ia != 0 || ib != 0) {
    if (ia <= ib) {
      d = std::abs(ia - ib);
      if (b->inkCount != 0) {
        // The inner count of b is scaled by the ink ratio to what a should have, and the smaller
        // difference is kept. With counts 10 and 30 and inks 500 and 1000, s is 15, so d is
        // min(20, 5) = 5.
        const int s = static_cast<int>(std::floor(static_cast<float>(a->inkCount) / static_cast<float>(b->inkCount) *
                                                  static_cast<float>(ib)));
        d = std::min(d, std::abs(s - ia));
      }
    } else if (a->inkCount != 0) {
      // The same scaling with the roles exchanged, for when a has more inner outlines than b.
      const int s = static_cast<int>(std::floor(static_cast<float>(b->inkCount) / static_cast<float>(a->inkCount) *
                                                static_cast<float>(ia)));
      d = std::abs(ia - ib) < std::max(s - ib, ib - s) ? std::abs(ia - ib) : std::abs(s - ib);
    } else {
      d = std::abs(ia - ib);
    }
  }
  const int ta = a->textClass, tb = b->textClass;
  // Both are text already, or one is text and the other is class 0 without being large or part of
  // a sparse pair. Only then may the code below set both to class 1.
  const bool mayChange = (ta == 1 && tb == 1) || (ta == 1 && tb == 0 && !b->isLarge && !b->isSparsePair) ||
                         (tb == 1 && ta == 0 && !a->isLarge && !a->isSparsePair);
  if (!mayChange && (ta == 2 || tb == 2)) return result();
  if (d >= 10) {
    // The smaller count is the divisor, with 1 standing in for zero. Counts 8 and 60 with d = 12
    // give 1.5, which is over 0.4, and 8 is below 11, so the pair stops here. With both counts at
    // 11 or more the pair goes on.
    const int m = std::max(std::min(ia, ib), 0) == 0 ? 1 : std::min(ia, ib);
    const bool fewOutlines = ia < 11 || ib < 11;
    if (static_cast<float>(d) / static_cast<float>(m) < 0.4f) {
      const int hmax = std::max(a->height, b->height);
      if (static_cast<float>(std::abs(a->height - b->height)) >= 0.06f * static_cast<float>(hmax) && fewOutlines)
        return result();
    } else if (fewOutlines) {
      return result();
    }
  }
  // Links lead only to a component that ends further right. CountComponentGroups depends on this
  // when it takes the right edge of a chain from its last member.
  if (b->right <= a->right) return result();
  // Negative when the two overlap horizontally, which still passes the upper limits on the gap
  // below.
  const int gap = b->left - a->right;
  const int hm = std::min(a->height, b->height);
  const int ha = a->bottom - a->top + 1, hb = b->bottom - b->top + 1;
  const int ov = std::min(a->bottom, b->bottom) - std::max(a->top, b->top);
  bool aligned = false;
  if (ha > 0 && hb > 0 && static_cast<float>(std::max(ha, hb)) / static_cast<float>(std::min(ha, hb)) <= 2.2f) {
    const float fa = static_cast<float>(ov) / static_cast<float>(ha);
    const float fb = static_cast<float>(ov) / static_cast<float>(hb);
    // One is shifted down against the other at both ends. Rows 100 to 139 and 110 to 149 overlap
    // by 29 of 40, that is 0.725 for each: too little for the 0.7999 rules, but aligned because
    // they are staggered.
    const bool staggered = (a->top < b->top && a->bottom < b->bottom) || (b->top < a->top && b->bottom < a->bottom);
    aligned = (fa > 0.7999f && fb > 0.4999f) || (fa > 0.4999f && fb > 0.7999f) || (fa > 0.5999f && fb > 0.5999f && staggered);
  }
  if (aligned && gap < hm / 2) {
    if (mayChange) a->textClass = b->textClass = 1;
    if (ZoningComponent* c = a->nextComponent) {
      // a already has a right neighbour c. It is replaced only by a component that starts further
      // left than c; otherwise the old link stays.
      if (b->left >= c->left) return 0;
      const int n = std::min(std::max(c->prevCount, 0), 5);
      // Takes a out of the predecessors of c and closes the gap, so that the entries stay packed
      // from index 0 and prevCount still tells how many are valid.
      for (int i = 0; i < n; ++i) {
        if (c->prevComponents[i] != a) continue;
        for (int k = i; k + 1 < n; ++k) c->prevComponents[k] = c->prevComponents[k + 1];
        c->prevComponents[n - 1] = nullptr;
        break;
      }
      c->prevCount -= 1;
    }
    a->nextComponent = b;
    // The list holds five predecessors. A sixth overwrites the last slot and the count stays at 5.
    b->prevComponents[std::clamp(b->prevCount, 0, 4)] = a;
    b->prevCount = std::min(std::max(b->prevCount, 0) + 1, 5);
    // The original rectangle of a taller left neighbour is handed on to b, and from there along
    // the row, so that a lower component still carries the extent of the tall one before it.
    if (a->originalBottom - a->originalTop + 1 > b->height) {
      b->originalLeft = a->originalLeft;
      b->originalTop = a->originalTop;
      b->originalRight = a->originalRight;
      b->originalBottom = a->originalBottom;
    }
    return 0;
  }
  // A shorter component close to the right of a that did not qualify for a link, such as one
  // sitting low or high beside it, is noted in the belowList of a, at most five and without
  // duplicates.
  if ((gap < hm / 3 || !aligned) && b->height < a->height && !a->nextComponent && a->belowCount < 5 && gap >= 0 &&
      gap < a->height / 2) {
    bool listed = false;
    for (int i = 0; i < std::clamp(a->belowCount, 0, 5); ++i) listed = listed || a->belowList[i] == b;
    if (!listed) a->belowList[std::max(a->belowCount++, 0)] = b;
  }
  // Too far apart to link but on one row: both become text without a link.
  if (gap >= hm / 3 && aligned && mayChange) a->textClass = b->textClass = 1;
  return result();
}

// Sweeps the page from top to bottom, keeping for each row the components that cross it in order
// of their left edge, and offers each neighbouring pair to LinkAdjacentComponents. The store must
// be ready and filled; the links, predecessor lists and text classes are the result.
void LinkComponentsAlongRows(ComponentBuckets* store, int width, int height, int* out) {
  if (out) *out = 0;
  (void)width;
  if (!store || !store->ready || !store->filled) return;
  int pn = 0;
  ZoningComponent** prev = QueryBucketSorted(store, 0, 0, kBucketMostInk, &pn);
  if (!prev) return;
  for (int r = 1; r < height; ++r) {
    int cn = 0;
    // Odd and even rows use different result slots, so the list of the previous row stays valid
    // while the current one is being extended.
    ZoningComponent** cur = QueryBucketSorted(store, r, r & 1, kBucketMostInk, &cn);
    ZoningComponent* last = nullptr;
    int ci = 0, pi = 0;
    auto process = [&](ZoningComponent* x) {
      // At the start of a row last is null and the call returns 0, so last is not dereferenced. On
      // a result of 1 the toggle flips: at 1, last stays and is tried against the next component
      // as well; at 0, x takes over.
      const int r1 = LinkAdjacentComponents(last, x);
      if (r1 == 1 && last->height >= 5) last->rowToggle ^= 1;
      if (!(r1 == 1 && last->rowToggle == 1)) last = x;
      while (pi < pn && prev[pi]->left <= x->left) ++pi;
    };
    while (ci < cn || pi < pn) {
      // Merges two lists sorted by left edge. On equal edges the component starting in this row
      // goes first, and process then skips the older ones at or left of that column, so they drop
      // out of the sweep.
      if (pi >= pn || (ci < cn && prev[pi]->left >= cur[ci]->left)) {
        ZoningComponent* x = cur[ci++];
        // Counts the rows still to come after this one. Height 3 starting at row r gives 2; it is
        // carried into r + 1 and r + 2, reaches 0 and is dropped at r + 3.
        x->rowCountdown = x->height - 1;
        process(x);
        continue;
      }
      ZoningComponent* p = prev[pi];
      if (p->rowCountdown == 0 || cn >= store->keyCount) {
        ++pi;  // ended, or no room left in the row list: dropped
        continue;
      }
      // Makes room at ci by moving the rest up one place, which keeps the row sorted. The check of
      // cn against keyCount above is what bounds this growth of the list.
      std::copy_backward(cur + ci, cur + cn, cur + cn + 1);
      cur[ci++] = p;
      cur[++cn] = nullptr;
      p->rowCountdown -= 1;
      process(p);
    }
    prev = cur;
    pn = cn;
  }
}

// Half a percent of the width, rounded down and capped: 1700 gives 8, and 15 is the limit from
// about 3000 on.
int EdgeStripWidth(int pageWidth) { return std::min(15, static_cast<int>(std::floor(0.005 * pageWidth))); }

// Treats the page edges as dirt when the components there are much lower than those inside. With a
// mean height of 5 at the edges and 30 inside the ratio is 6, above 4, and both strips are painted
// white.
void EraseEdgeStrips(const ZoningComponent* c, int count, BitmapRecord* page) {
  if (!c || !page) return;
  const int w = page->pixelWidth, h = page->pixelHeight;
  const int s = EdgeStripWidth(w);
  int64_t edgeSum = 0, innerSum = 0;
  int edge = 0, inner = 0;
  for (int i = 0; i < count; ++i) {
    // On the left a component must end within the strip, on the right it must start within it.
    // Small components count at the edges but not inside, where they would pull the mean down.
    if (c[i].right < s || c[i].left >= w - s) {
      edgeSum += c[i].height;
      ++edge;
    } else if (!c[i].isSmall) {
      innerSum += c[i].height;
      ++inner;
    }
  }
  // Keeps both means and their quotient free of a division by zero; a page with nothing at the
  // edges is left alone.
  if (edge == 0 || inner == 0 || edgeSum == 0) return;
  const double ratio = (static_cast<double>(innerSum) / inner) / (static_cast<double>(edgeSum) / edge);
  if (ratio <= 4.0) return;
  PaintWhite(page, RECT{0, 0, s, h - 1});
  PaintWhite(page, RECT{w - s, 0, w - 1, h - 1});
}

// Sums every chain built by LinkComponentsAlongRows into the group fields of its first component;
// the other members get groupKind -1. A component without a right neighbour becomes a group of
// one. Chains and singles are counted separately, and either output pointer may be null.
void CountComponentGroups(BitmapRecord* page, ZoningComponent* c, int count, int* chains, int* singles) {
  int nChains = 0, nSingles = 0;
  const int lastRow = page ? page->pixelHeight - 1 : 0;
  for (int i = 0; c && i < count; ++i) {
    ZoningComponent& x = c[i];
    if (x.excludeA == 1 || x.excludeB == 1) continue;
    // Exactly one predecessor means the component belongs to the chain of that one. With none, or
    // with several, it starts a group of its own. The size test drops specks: 2 by 3 pixels gives
    // 3, which is under 4.
    if (x.prevCount == 1 || x.textClass != 1 || x.width + x.height - 2 < 4) {
      x.groupKind = -1;
      // An unlinked class 2 component is erased from the page as well, one row beyond its lower
      // edge where the page has that row.
      if (page && x.prevCount == 0 && x.textClass == 2 && !x.nextComponent)
        PaintWhite(page, RECT{x.left, x.top, x.right, std::min(x.bottom + 1, lastRow)});
      continue;
    }
    if (!x.nextComponent) {
      x.groupKind = 2;
      x.groupComponentCount = 1;
      x.groupLeft = x.left, x.groupTop = x.top, x.groupRight = x.right, x.groupBottom = x.bottom;
      x.groupArea = static_cast<int32_t>(InclusiveArea(x));
      x.groupStatA = x.innerCountA;
      x.groupInk = x.inkCount;
      x.groupStatB = x.bottom - x.top + 1;
      x.groupMeasure = x.groupArea != 0 ? static_cast<float>(x.inkCount) / static_cast<float>(x.groupArea) : 0.0f;
      x.groupStatC = x.innerCountB;
      ++nSingles;
      continue;
    }
    x.groupKind = 1;
    int64_t ink = x.inkCount, statA = x.innerCountA, statC = x.innerCountB;
    int comps = 1, tallest = x.bottom - x.top + 1, top = x.top, bottom = x.bottom;
    ZoningComponent* at = &x;
    // Bounded by the array, so that a cycle of links ends.
    for (int steps = 0; steps < count; ++steps) {
      ZoningComponent* n = at->nextComponent;
      if (!n) break;
      // Two chains meet in n. If the larger predecessor lies wholly to the left of the smaller
      // one, it moves to slot 0, and the smaller may be cut loose so that n can continue the
      // larger one's chain.
      if (n->prevCount == 2 && n->prevComponents[0] && n->prevComponents[1]) {
        ZoningComponent* p = n->prevComponents[0];
        ZoningComponent* q = n->prevComponents[1];
        // After this p is the predecessor with the smaller box and q the one with the larger.
        if (q->boxArea < p->boxArea) std::swap(p, q);
        if (q->right <= p->left && p->work24[0] == 0) {
          n->prevComponents[0] = q;
          n->prevComponents[1] = p;
          const RECT rp = RectOf(*p), rn = RectOf(*n);
          RECT in{};
          int ih = 0, iw = 0;
          if (IntersectRect(&in, &rp, &rn)) {
            ih = in.bottom - in.top + 1;
            iw = in.right - in.left + 1;
          }
          // p is released when n covers roughly six sevenths of its height or of its width: with
          // height 21 an overlap of 18 rows leaves 3, which is within 21 / 7.
          if (p->height - ih <= p->height / 7 || p->width - iw <= p->width / 7) {
            p->nextComponent = nullptr;
            n->prevCount = 1;
          }
        }
      }
      // The walk goes on only into a component whose sole predecessor is the current one. Others
      // start their own group in the outer loop, so nothing is summed twice.
      if (n->prevCount != 1 || n->prevComponents[0] != at) break;
      ink += n->inkCount;
      statA += n->innerCountA;
      statC += n->innerCountB;
      ++comps;
      tallest = std::max(tallest, n->bottom - n->top + 1);
      top = std::min(top, n->top);
      bottom = std::max(bottom, n->bottom);
      at = n;
    }
    x.groupComponentCount = comps;
    x.groupLeft = x.left, x.groupTop = top, x.groupRight = at->right, x.groupBottom = bottom;
    x.groupArea = static_cast<int32_t>(static_cast<int64_t>(at->right - x.left + 1) * (bottom - top + 1));
    x.groupInk = static_cast<int32_t>(ink);
    x.groupStatA = static_cast<int32_t>(statA);
    x.groupStatB = tallest;
    x.groupStatC = static_cast<int32_t>(statC);
    x.groupMeasure = x.groupArea != 0 ? static_cast<float>(ink) / static_cast<float>(x.groupArea) : 0.0f;
    ++nChains;
  }
  if (chains) *chains = nChains;
  if (singles) *singles = nSingles;
}

// Judges the page by its text lines: few components per line or very low lines mean a picture.
// Absorbed lines are ignored. With no lines left the largest count is 0, below 7, so the answer is
// 1; without memory it is 0.
int IsPicturePage(const TextLineRecord* lines, int count, int pageHeight) {
  int n = 0, maxComponents = 0, maxHeight = 0;
  for (int i = 0; lines && i < count; ++i) {
    if (lines[i].isAbsorbed != 0) continue;
    ++n;
    maxComponents = std::max(maxComponents, lines[i].componentCount);
    maxHeight = std::max(maxHeight, lines[i].height);
  }
  auto* byComponents = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(maxComponents) + 1, sizeof(int32_t)));
  auto* byHeight = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(maxHeight) + 1, sizeof(int32_t)));
  if (!byComponents || !byHeight) {
    VK_FREE(byComponents);
    VK_FREE(byHeight);
    return 0;
  }
  for (int i = 0; lines && i < count; ++i) {
    if (lines[i].isAbsorbed != 0) continue;
    ++byComponents[std::max(lines[i].componentCount, 0)];
    ++byHeight[std::max(lines[i].height, 0)];
  }
  // Turns both histograms into running totals, so that entry k holds the number of lines with at
  // most k components, or at most k rows high.
  for (int k = 1; k <= maxComponents; ++k) byComponents[k] += byComponents[k - 1];
  for (int k = 1; k <= maxHeight; ++k) byHeight[k] += byHeight[k - 1];
  // For a page 2200 high this is 11.44. The page is a picture if no line reaches that height, or
  // if more than 70 percent of the lines are at most 11 rows high.
  const float level = 0.0052f * static_cast<float>(pageHeight);
  int picture = 0;
  if (maxComponents < 7 || static_cast<float>(maxHeight) < level ||
      byComponents[std::min(6, maxComponents)] > 0.8 * n) {
    picture = 1;
  } else {
    const int k = static_cast<int>(std::floor(level));
    picture = k < maxHeight && byHeight[std::clamp(k, 0, maxHeight)] > 0.7 * n ? 1 : 0;
  }
  VK_FREE(byComponents);
  VK_FREE(byHeight);
  return picture;
}

namespace {

// Cuts the smaller of components i and j (which overlap or touch) into its
// parts outside the larger one: the first part replaces it, the others are
// appended at c[*count] onward.
void CutPair(ZoningComponent* c, int i, int j, int* count) {
  // On equal areas component j is the one that gets cut.
  const bool iSmaller = InclusiveArea(c[i]) < InclusiveArea(c[j]);
  ZoningComponent& small = iSmaller ? c[i] : c[j];
  const ZoningComponent large = iSmaller ? c[j] : c[i];
  // The left and right parts take the full height, the upper and lower ones only the columns l to
  // r, so the parts do not overlap. A bar over columns 0 to 29 crossed by a taller, larger block
  // at 10 to 19 leaves 0 to 9 and 20 to 29.
  RECT parts[4];
  int n = 0;
  const int l = std::max(small.left, large.left), r = std::min(small.right, large.right);
  if (small.left < large.left) parts[n++] = RECT{small.left, small.top, large.left - 1, small.bottom};
  if (small.right > large.right) parts[n++] = RECT{large.right + 1, small.top, small.right, small.bottom};
  if (small.top < large.top && l <= r) parts[n++] = RECT{l, small.top, r, large.top - 1};
  if (small.bottom > large.bottom && l <= r) parts[n++] = RECT{l, large.bottom + 1, r, small.bottom};
  if (n == 0) {
    small.left = small.top = small.right = small.bottom = 0;
    return;
  }
  // Saved before place overwrites small, so that the appended parts start from the uncut record.
  // Each part keeps its ink, box area, classes and links; only the edges, width and height are its
  // own.
  const ZoningComponent original = small;
  auto place = [](ZoningComponent& to, const RECT& p) {
    to.left = p.left, to.top = p.top, to.right = p.right, to.bottom = p.bottom;
    to.width = p.right - p.left + 1;
    to.height = p.bottom - p.top + 1;
  };
  place(small, parts[0]);
  for (int k = 1; k < n; ++k) {
    // At most three parts are appended, which fits because SplitOverlappingComponents calls this
    // only while count + 5 is below the capacity.
    c[*count] = original;
    place(c[*count], parts[k]);
    ++*count;
  }
}

// The components as they stand when the cutting starts, filed in square
// cells of 16 or 32 pixels (the smaller where the components are small, so
// that a cell holds fewer of them). Cuts only shrink rectangles or append
// parts of them, so the cells a rectangle met at the start hold every
// component it can overlap or touch later (appended parts are looked at
// one by one).
struct CellIndex {
  // The cells are stored as one flat array: the entries of cell k are items[start[k]] up to but
  // not including items[start[k + 1]].
  int shift = 5;
  int across = 0, down = 0;
  // An entry of a cell: the component and its rectangle at the start. A
  // rectangle only shrinks afterwards (or dies, and a dead one is never
  // cut), so a component whose starting rectangle misses i's misses it now.
  struct Item {
    int32_t j, left, top, right, bottom;
  };
  int32_t* start = nullptr;  // across x down + 1 offsets into items
  Item* items = nullptr;
  int32_t* stamp = nullptr;  // per component: the last i that collected it
  int32_t* found = nullptr;

  // Negative coordinates fall into cell 0.
  int Cell(int v) const { return std::max(v, 0) >> shift; }
  void Span(const ZoningComponent& x, int* x0, int* y0, int* x1, int* y1) const {
    *x0 = std::min(Cell(x.left - 1), across - 1), *y0 = std::min(Cell(x.top - 1), down - 1);
    *x1 = std::min(Cell(x.right + 1), across - 1), *y1 = std::min(Cell(x.bottom + 1), down - 1);
  }
  // Two passes over the components: the first counts the entries per cell, the second files them.
  // On false the arrays made so far are left to the destructor, and the caller compares all pairs
  // instead.
  bool Build(const ZoningComponent* c, int n) {
    int maxX = 0, maxY = 0;
    int64_t sides = 0;
    for (int i = 0; i < n; ++i) {
      maxX = std::max(maxX, c[i].right + 1);
      maxY = std::max(maxY, c[i].bottom + 1);
      // The longer side counts, limited to 64 so that a few huge components do not decide the cell
      // size. A hundred components of side 8 add up to 800, below 1000, and get cells of 16
      // pixels.
      sides += std::clamp(std::max(c[i].right - c[i].left, c[i].bottom - c[i].top) + 1, 1, 64);
    }
    shift = sides < static_cast<int64_t>(n) * 10 ? 4 : 5;
    across = Cell(maxX) + 1, down = Cell(maxY) + 1;
    const size_t cells = static_cast<size_t>(across) * down;
    start = static_cast<int32_t*>(VK_ALLOC_ZEROED(cells + 1, sizeof(int32_t)));
    stamp = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(int32_t)));
    found = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(int32_t)));
    if (!start || !stamp || !found) return false;
    int64_t total = 0;
    int x0, y0, x1, y1;
    for (int i = 0; i < n; ++i) {
      Span(c[i], &x0, &y0, &x1, &y1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) ++start[static_cast<size_t>(y) * across + x + 1];
      total += static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1);
    }
    // The offsets in start are 32 bits wide, so the total must fit before they are summed up.
    if (total > INT32_MAX) return false;
    for (size_t k = 0; k < cells; ++k) start[k + 1] += start[k];
    items = static_cast<Item*>(VK_ALLOC(static_cast<size_t>(std::max<int64_t>(total, 1)), sizeof(Item)));
    if (!items) return false;
    // A moving copy of the offsets serves as the write position of each cell, so that start itself
    // stays usable for the lookups.
    int32_t* next = static_cast<int32_t*>(VK_ALLOC(cells + 1, sizeof(int32_t)));
    if (!next) return false;
    std::copy_n(start, cells + 1, next);
    for (int i = 0; i < n; ++i) {
      Span(c[i], &x0, &y0, &x1, &y1);
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          items[next[static_cast<size_t>(y) * across + x]++] = Item{i, c[i].left, c[i].top, c[i].right, c[i].bottom};
    }
    VK_FREE(next);
    // No component has index -1, so the first lookup, for component 0, finds no entry already
    // stamped.
    std::fill_n(stamp, std::max(n, 1), -1);
    return true;
  }
  // The original components whose rectangles may meet component i's,
  // ascending. Cuts only shrink live rectangles, so one that misses i's
  // rectangle now misses it for the rest of i's turn and need not be
  // visited.
  int Collect(const ZoningComponent& x, int i) {
    int x0, y0, x1, y1, n = 0;
    Span(x, &x0, &y0, &x1, &y1);
    for (int y = y0; y <= y1; ++y)
      for (int cx = x0; cx <= x1; ++cx) {
        const size_t cell = static_cast<size_t>(y) * across + cx;
        for (int32_t k = start[cell]; k < start[cell + 1]; ++k) {
          const Item& d = items[k];
          // Compares the present rectangle of x with the starting rectangle of the entry. That may
          // let through a component that has shrunk since; visit checks the live rectangles again.
          if (d.left > x.right || x.left > d.right || d.top > x.bottom || x.top > d.bottom || d.j == i) continue;
          // A component that spans several cells is met in each of them; the stamp lets it through
          // once per i.
          if (stamp[d.j] == i) continue;
          stamp[d.j] = i;
          found[n++] = d.j;
        }
      }
    // The cells deliver the components in spatial order. Sorting restores the array order, on
    // which the result depends because each cut changes what the later pairs see.
    std::sort(found, found + n);
    return n;
  }
  ~CellIndex() {
    VK_FREE(start);
    VK_FREE(items);
    VK_FREE(stamp);
    VK_FREE(found);
  }
};

}  // namespace

// Returns the new count, which may exceed the old one by the appended parts. Covered components
// stay in the array with all edges zero. Once fewer than six free records remain the cutting stops
// and further overlaps are left as they are.
int SplitOverlappingComponents(ZoningComponent* c, int count, int capacity) {
  if (!c) return count;
  const int original = count;
  CellIndex index;
  const bool indexed = count > 0 && index.Build(c, count);
  // Whether component j is cut against i: the pairs are taken in the order
  // (i, j) of the array, whatever finds them.
  auto visit = [&](int i, int j) {
    const ZoningComponent& d = c[j];
    const ZoningComponent& x = c[i];
    // Read afresh for each pair, as an earlier cut in the same turn may have shrunk either
    // rectangle.
    if (d.left > x.right || x.left > d.right || d.top > x.bottom || x.top > d.bottom) return;
    if (i == j || Dead(x) || Dead(d) || !Touch(x, d)) return;
    CutPair(c, i, j, &count);
  };
  for (int i = 0; i < count && count + 5 < capacity; ++i) {
    if (Dead(c[i])) continue;
    if (!indexed) {
      for (int j = 0; j < count && count + 5 < capacity; ++j) visit(i, j);
      continue;
    }
    const int n = index.Collect(c[i], i);
    for (int k = 0; k < n && count + 5 < capacity; ++k) visit(i, index.found[k]);
    // Parts appended since the start are not in the index and are tried one by one. They also take
    // their own turn as i, because count grows with them.
    for (int j = original; j < count && count + 5 < capacity; ++j) visit(i, j);
  }
  return count;
}

namespace {

// Sets the bytes of line outside the mask (0x00 there, 0xFF inside) to the
// background. Sixteen bytes at a time; a chunk that is already right is not
// stored to, so a row that is clean is only read.
void KeepMaskedBytes(uint8_t* line, const uint8_t* mask, int width, uint8_t background) {
  const __m128i bg = _mm_set1_epi8(static_cast<char>(background));
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + x));
    // A bitwise choice: the line's own bits where the mask is set, the background elsewhere. It
    // needs mask bytes of exactly 0x00 or 0xFF.
    const __m128i w = _mm_or_si128(_mm_and_si128(v, m), _mm_andnot_si128(m, bg));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, w)) != 0xFFFF) _mm_storeu_si128(reinterpret_cast<__m128i*>(line + x), w);
  }
  // The rest that does not fill sixteen bytes: with width 100 the loop above ends at 96 and four
  // bytes are left.
  for (; x < width; ++x)
    if (mask[x] == 0) line[x] = background;
}

}  // namespace

// Wipes from the page everything outside the spans of the components in the store, and writes the
// same picture to bitmap with one bit per pixel. Returns 1, or -1 for bad arguments or lack of
// memory; in the latter case the page may already be partly rewritten.
int DrawComponentImage(ComponentBuckets* store, int width, int height, BitmapRecord* page, BitmapRecord* bitmap) {
  if (!page || !bitmap || width <= 0 || height <= 0) return -1;
  const uint8_t background = GetBitonalPaletteKind(page) == 1 ? 0 : 255;
  const int packedBytes = (width + 7) / 8;
  auto* row = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(width), 1));
  auto* keep = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(width), 1));
  auto* packed = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(packedBytes), 1));
  auto* blank = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(packedBytes), 1));
  int activeRoom = 64, active = 0;
  auto** live = static_cast<ZoningComponent**>(VK_ALLOC(static_cast<size_t>(activeRoom), sizeof(ZoningComponent*)));
  bool direct = false;
  // Captures by reference, so it ends the page access only if one was begun and frees the live
  // list as it stands after any growth.
  auto release = [&] {
    if (direct) EndImageAccess(page, 0, 1);
    VK_FREE(row);
    VK_FREE(keep);
    VK_FREE(packed);
    VK_FREE(blank);
    VK_FREE(live);
  };
  if (!row || !keep || !packed || !blank || !live) {
    release();
    return -1;
  }
  // Packs byte b of a row into out[b], most significant bit first, a bit
  // for every nonzero byte: for a whole byte each nonzero byte's top bit is
  // set, then the eight top bits are gathered by one multiplication (its
  // terms land on distinct bits, so nothing carries).
  auto packByte = [&](const uint8_t* from, int b, uint8_t* out) {
    if (8 * b + 8 <= width) {
      uint64_t v;
      std::memcpy(&v, from + 8 * b, 8);
      // Adding 0x7F to the low seven bits carries into the top bit unless they are all zero: 0x01
      // gives 0x80, 0x00 gives 0x7F. The original value is merged in for bytes such as 0x80. No
      // sum exceeds 0xFE, so nothing spills into the next byte.
      const uint64_t high = (((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v) & 0x8080808080808080ull;
      out[b] = static_cast<uint8_t>(((high >> 7) * 0x8040201008040201ull) >> 56);
      return;
    }
    // The last, partial byte: with width 20, byte 2 holds four pixels in its upper bits and zeros
    // below.
    const uint8_t* q = from + 8 * b;
    const int n = std::min(8, width - 8 * b);
    unsigned v = 0;
    for (int k = 0; k < n; ++k) v |= static_cast<unsigned>(q[k] != 0) << (7 - k);
    out[b] = static_cast<uint8_t>(v);
  };
  auto span = [&](const ZoningComponent* c, int* from, int* to) {
    *from = std::max(c->left, 0), *to = std::min(c->left + c->width, width);
    // The span is half open and clipped to the page; false means nothing of it is visible.
    return *to > *from;
  };
  // The keep row stays background between rows: the live spans are copied
  // onto it and set back afterwards, and only their bytes of the packed row
  // are packed, the rest coming from the packed background row.
  std::memset(row, background, static_cast<size_t>(width));
  for (int b = 0; b < packedBytes; ++b) packByte(row, b, blank);
  WriteImageRow(page, row, 0, width);
  // An 8-bit page held in one block is edited in place, with the keep row
  // as the mask of the live spans (0 between rows); other pages go through
  // row copies, the keep row then staying background between rows.
  direct = page->bitDepth == 8 && page->pixelWidth >= width && page->pixelHeight >= height &&
           VkbIsAddressable(page) && BeginImageAccess(page, 0) == VKIP_OK;
  uint8_t* const samples = direct ? static_cast<uint8_t*>(page->pixelData) : nullptr;
  const size_t stride = direct ? static_cast<size_t>(page->rowStride) : 0;
  std::memset(keep, direct ? 0 : background, static_cast<size_t>(width));
  if (height > 1) WriteImageRow(bitmap, blank, 0, packedBytes);
  for (int r = 1; r < height; ++r) {
    int n = 0;
    ZoningComponent** starting = QueryBucketSorted(store, r, 0, kBucketLastFiled, &n);
    for (int i = 0; starting && i < n; ++i) {
      ZoningComponent* c = starting[i];
      // Components one column wide or one row high are not drawn, so their pixels become
      // background unless another span covers them.
      if (c->left == c->right || c->top == c->bottom) continue;
      if (active == activeRoom) {
        auto** grown =
            static_cast<ZoningComponent**>(VK_ALLOC(static_cast<size_t>(activeRoom) * 2, sizeof(ZoningComponent*)));
        if (!grown) {
          release();
          return -1;
        }
        std::copy_n(live, active, grown);
        VK_FREE(live);
        live = grown;
        activeRoom *= 2;
      }
      // Includes the current row: height 3 keeps the component for this row and the next two.
      c->rowCountdown = c->height;
      live[active++] = c;
    }
    // The row keeps the page's bytes under the live components' spans and
    // the background elsewhere.
    int from = 0, to = 0;
    const uint8_t* drawn = keep;
    bool read;
    if (direct) {
      // In place: the spans mark 0xFF in the mask row, every other byte of
      // the page row becomes background, and the row is written only when
      // one of those bytes was not background already (a clean row is only
      // read).
      uint8_t* line = samples + static_cast<size_t>(r) * stride;
      for (int i = 0; i < active; ++i)
        if (span(live[i], &from, &to)) std::memset(keep + from, 0xFF, static_cast<size_t>(to - from));
      KeepMaskedBytes(line, keep, width, background);
      drawn = line;
      read = true;
    } else {
      read = ReadImageRow(page, row, r, width) == 1;
      for (int i = 0; read && i < active; ++i)
        if (span(live[i], &from, &to)) std::memcpy(keep + from, row + from, static_cast<size_t>(to - from));
      if (read) WriteImageRow(page, keep, r, width);
    }
    if (read && r + 1 < height) {
      // Starts from the packed background, then repacks only the bytes a span touches: columns 10
      // up to 20 touch bytes 1 and 2. Spans that share a byte do no harm, since it is packed from
      // the finished row.
      std::memcpy(packed, blank, static_cast<size_t>(packedBytes));
      for (int i = 0; i < active; ++i)
        if (span(live[i], &from, &to))
          for (int b = from >> 3; b <= (to - 1) >> 3; ++b) packByte(drawn, b, packed);
      WriteImageRow(bitmap, packed, r, packedBytes);
    }
    const uint8_t reset = direct ? 0 : background;
    int kept = 0;
    for (int i = 0; i < active; ++i) {
      ZoningComponent* c = live[i];
      // Must happen before the component can drop out of the list, otherwise its span would stay
      // marked in the keep row for all rows below.
      if (read && span(c, &from, &to)) std::memset(keep + from, reset, static_cast<size_t>(to - from));
      if (--c->rowCountdown > 0) live[kept++] = c;
    }
    active = kept;
  }
  // The last row of the bitmap is plain background whatever the page holds there, as the loop
  // packs rows only up to height - 2.
  std::memset(packed, background, static_cast<size_t>(packedBytes));
  WriteImageRow(bitmap, packed, height - 1, packedBytes);
  release();
  return 1;
}

// Promotes unlinked text components that look like pictures, pairs up sparse graphics and then
// merges big components that contain or nearly meet each other. Returns the number of big
// components seen in the last of the four passes.
int ClassifyBigComponents(ZoningComponent* c, int count, int width, int height, int thinSwitch) {
  if (!c || count <= 0) return 0;
  for (int i = 0; i < count; ++i)
    if (c[i].textClass == 0) c[i].isLarge = 1;
  // One twentieth of the shorter side, at least 30: a 1700 by 2200 page gives 85.
  const int tall = std::max(std::min(width, height) / 20, 30);
  for (int i = 0; i < count; ++i) {
    ZoningComponent& x = c[i];
    // Members of a text row are left alone: neither a component with exactly one predecessor nor
    // one with a right neighbour is promoted.
    if (x.prevCount == 1 || x.textClass != 1 || x.nextComponent) continue;
    if (!x.isGraphic && (thinSwitch || x.height <= tall || x.width < 21)) continue;
    if (!(x.innerCountA > 5 || x.touchCount > 5 || x.aspect > 0.75f || (!thinSwitch && x.density > 0.7f))) continue;
    // Flat components stay text, and so does one without inner outlines whose height is between
    // 1.6 and 1.7 times its width.
    if (x.aspect > 0.3f && !(x.innerCountA == 0 && x.aspect > 1.6f && x.aspect < 1.7f)) {
      x.textClass = 0;
      x.isLarge = 1;
    }
  }
  for (int i = 0; i < count; ++i) {
    ZoningComponent& x = c[i];
    ZoningComponent* n = x.nextComponent;
    // Looks for rows of exactly two: a graphic first component without predecessors and a touching
    // neighbour that has no further link.
    if (x.prevCount != 0 || x.textClass != 1 || !n || !x.isGraphic || n->nextComponent || !Touch(x, *n)) continue;
    if (x.density < 0.5f && n->density < 0.5f) x.isSparsePair = n->isSparsePair = 1;
  }
  auto big = [](const ZoningComponent& x) { return ((x.isLarge == 1 && x.isMerged == 0) || x.isSparsePair == 1); };
  int seen = 0;
  // A merge enlarges x, which can bring it near components it missed before, so the search is
  // repeated. seen restarts each time, so only the last pass counts.
  for (int pass = 0; pass < 4; ++pass) {
    seen = 0;
    for (int i = 0; i < count; ++i) {
      ZoningComponent& x = c[i];
      // big accepts a sparse pair even after it was merged, hence the separate test.
      if (!big(x) || x.isMerged) continue;
      ++seen;
      for (int j = 0; j < count && !x.isMerged; ++j) {
        ZoningComponent& d = c[j];
        if (j == i || d.isMerged || !(d.isLarge || d.isSparsePair)) continue;
        if (Inside(d, x) && d.isGraphic && (d.innerCountA >= 21 || d.touchCount >= 21)) {
          d.isLarge = d.isMerged = 1;
        } else if (Inside(x, d)) {
          // x has been absorbed by d; this also ends the inner loop for x.
          x.isLarge = x.isMerged = 1;
        } else {
          const RECT rd = RectOf(d), rx = RectOf(x);
          if (!RectsOverlapOrNear(&rd, &rx, 0.05f)) continue;
          // x takes over the union of both rectangles and the touch count of d, and the later j of
          // this loop are already tested against the enlarged rectangle.
          x.left = std::min(x.left, d.left);
          x.top = std::min(x.top, d.top);
          x.right = std::max(x.right, d.right);
          x.bottom = std::max(x.bottom, d.bottom);
          x.touchCount += d.touchCount;
          d.isMerged = 1;
        }
      }
    }
  }
  return seen;
}

// Gives groupClass 1 to groups lying mostly on a big component. The classes are reset first, even
// when there are no components to test against.
void MarkGroupsOnGraphics(int count, const ZoningComponent* c, ComponentGroup* groups, int groupCount, int width,
                          int height) {
  if (!groups) return;
  for (int g = 0; g < groupCount; ++g) groups[g].groupClass = 0;
  const int maxHeight = static_cast<int>(0.9 * height), maxWidth = static_cast<int>(0.9 * width);
  for (int i = 0; c && i < count; ++i) {
    const ZoningComponent& x = c[i];
    if (!((x.isLarge == 1 && x.isMerged == 0) || x.isSparsePair == 1)) continue;
    // A component that fills nine tenths of the page in either direction would claim nearly every
    // group, so it is not used.
    if (x.height >= maxHeight || x.width >= maxWidth) continue;
    for (int g = 0; g < groupCount; ++g) {
      ComponentGroup& gr = groups[g];
      const int iw = std::min(gr.right, x.right) - std::max(gr.left, x.left) + 1;
      const int ih = std::min(gr.bottom, x.bottom) - std::max(gr.top, x.top) + 1;
      if (iw <= 0 || ih <= 0) continue;
      const int64_t own = static_cast<int64_t>(gr.right - gr.left + 1) * (gr.bottom - gr.top + 1);
      // The overlap is measured against the group alone. For a group of 100 by 20, an overlap of
      // 85 columns over all 20 rows gives 1700, above 1600, and marks it.
      if (static_cast<double>(iw) * ih > 0.8 * static_cast<double>(own)) gr.groupClass = 1;
    }
  }
}

int64_t SumCoarseInk(const ZoningComponent* c, int count, const PageGridContext* context) {
  if (!c || !context || !context->cells || context->cellsAcross <= 0 || context->cellsDown <= 0) return 0;
  const int w = context->cellsAcross, h = context->cellsDown;
  // Rounds to the nearest cell border and not down: pixel 7 goes to cell 0, pixel 8 to cell 1.
  auto cell = [](int v) { return static_cast<int>(v * 0.0625 + 0.5); };
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const int l = std::max(cell(c[i].left), 0), t = std::max(cell(c[i].top), 0);
    const int r = std::min(cell(c[i].right), w - 1), b = std::min(cell(c[i].bottom), h - 1);
    // Overlapping components each add the cells they share, so the sum can exceed the total of the
    // grid.
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) sum += context->cells[static_cast<size_t>(y) * w + x];
  }
  return sum;
}

// Takes the number of entries, not of nodes: after count nodes the one that follows, the empty
// tail AppendToList keeps, is freed as well. The components themselves are not touched.
void ReleaseComponentList(ComponentListNode* first, int count) {
  ComponentListNode* node = first;
  for (int i = 0; node && i < count; ++i) {
    ComponentListNode* next = node->next;
    VK_FREE(node);
    node = next;
  }
  VK_FREE(node);
}

}  // namespace vkip_zoning
