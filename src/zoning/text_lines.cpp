// Component groups and the first text lines of the advanced zoning engine:
// every group head or stand-alone component wrapped into a ComponentGroup,
// groups linked to the group that follows them on their row, one
// predecessor kept per group, and each chain summarised as one line.
#include <algorithm>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_components.h"

namespace vkip_zoning {

namespace {

// Negative when the spans are apart: 10..20 and 25..30 give -5. Since bottoms are inclusive, the
// value is one less than the rows shared: 10..20 and 15..30 give 5.
int Overlap(int topA, int bottomA, int topB, int bottomB) { return std::min(bottomA, bottomB) - std::max(topA, topB); }

// Removes entry i of a group's preds, shifting the rest down.
void RemovePred(ComponentGroup* g, int i) {
  // The table has five slots, so a count outside 0 to 5 is limited before it is used as an index.
  const int n = std::min(std::max(g->predCount, 0), 5);
  for (int k = i; k + 1 < n; ++k) g->preds[k] = g->preds[k + 1];
  if (n > 0) g->preds[n - 1] = nullptr;
  g->predCount = std::max(g->predCount - 1, 0);
}

void CopyRect(const ComponentGroup* g, int32_t* l, int32_t* t, int32_t* r, int32_t* b) {
  *l = g->left;
  *t = g->top;
  *r = g->right;
  *b = g->bottom;
}

// The next item of a packed, null-terminated table from position i on.
ZoningComponent* At(ZoningComponent** list, int n, int i) { return i < n ? list[i] : nullptr; }

// Equal rectangles contain each other.
bool Contains(const ZoningComponent* outer, const ZoningComponent* inner) {
  return outer->groupLeft <= inner->groupLeft && outer->groupTop <= inner->groupTop &&
         outer->groupRight >= inner->groupRight && outer->groupBottom >= inner->groupBottom;
}

}  // namespace

// Groups are packed at the front of the array, which needs room for one per accepted component.
// Group and component point at each other, so neither array may be moved or reordered afterwards.
void BuildComponentGroups(ComponentGroup* groups, ZoningComponent* components, int count) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    ZoningComponent& c = components[i];
    // Cleared before the filter, so a skipped component keeps no pointer from an earlier run;
    // LinkAdjacentGroups rejects components without a group.
    c.group = nullptr;
    if (c.excludeA == 1 || c.excludeB == 1 || (c.groupKind != 1 && c.groupKind != 2)) continue;
    ComponentGroup& g = groups[n++];
    g = ComponentGroup{};
    g.component = &c;
    if (c.groupKind == 1) {
      g.left = c.groupLeft;
      g.top = c.groupTop;
      g.right = c.groupRight;
      g.bottom = c.groupBottom;
      g.componentCount = c.groupComponentCount;
      g.inkSum = c.groupInk;
      g.areaSum = c.groupArea;
      g.measure = c.groupMeasure;
    } else {
      // A stand-alone component is its own group: the row sweep reads the
      // group rectangle from the component.
      g.left = c.groupLeft = c.left;
      g.top = c.groupTop = c.top;
      g.right = c.groupRight = c.right;
      g.bottom = c.groupBottom = c.bottom;
      g.componentCount = 1;
      g.inkSum = c.inkCount;
      g.areaSum = c.boxArea;
      g.measure = 0.0f;
    }
    // Edges are inclusive, hence the + 1: a group from 10 to 10 is one pixel wide.
    g.width = g.right - g.left + 1;
    g.height = g.bottom - g.top + 1;
    // Keeps the starting rectangle apart, because JoinStackedPredecessors can later enlarge or
    // clear the working one.
    CopyRect(&g, &g.baseLeft, &g.baseTop, &g.baseRight, &g.baseBottom);
    g.statA = c.groupStatA;
    g.statB = c.groupStatB;
    g.statC = c.groupStatC;
    c.group = &g;
  }
}

// Tries to make the second group the follower of the first. It returns 1 only when the two are
// near each other but were refused as misaligned or too different in class; a link made, a pair
// too far apart and a pair already linked all return 0. LinkGroupsAlongRows uses the 1 to decide
// which group stays the left partner.
int LinkAdjacentGroups(ZoningComponent* previous, ZoningComponent* current, int pageWidth, int /*unused*/) {
  if (!previous || !current || !previous->group || !current->group) return 0;
  ComponentGroup* a = previous->group;
  ComponentGroup* b = current->group;
  // Two groups meet again on every row they share, so an existing link has to be left alone or it
  // would be entered among the predecessors repeatedly.
  if (a->next == b) return 0;
  // The allowed gap starts as the smaller height and triples for groups of one class away from the
  // margins: heights 20 and 30 allow 20, or 60. Near a margin the gap stays single, but the
  // alignment limit is relaxed from 0.65 to 0.75.
  int gap = std::min(a->height, b->height);
  float f = 0.65f;
  const bool sameClass = a->groupClass == b->groupClass;
  // The top test is on the page width, not its height, as the engine has
  // always measured it.
  if (sameClass && !(a->top < 30 || b->bottom > pageWidth - 30)) gap *= 3;
  if (sameClass && (a->top < 30 || b->bottom > pageWidth - 30)) f = 0.75f;
  bool close;
  // When a reaches past b's left edge, only a b lying wholly to the left of a can be close; groups
  // that overlap sideways are never linked.
  if (a->right > b->left) close = b->right <= a->left && a->left - b->right <= gap;
  else close = b->left - a->right <= gap;
  const int ov = Overlap(a->top, a->bottom, b->top, b->bottom);
  // For spans 100..130 and 105..133 the overlap is 25 and the limit 16.25, so differences of 5 and
  // 3 pass. Groups with no rows in common have a negative limit and always count as misaligned.
  const bool misaligned = (std::max(a->top, b->top) - std::min(a->top, b->top)) > f * ov ||
                          (std::max(a->bottom, b->bottom) - std::min(a->bottom, b->bottom)) > f * ov;
  int result = 0;
  bool link = false;
  if (!close) {
    result = 0;
  } else if (misaligned) {
    return 1;
  } else if (sameClass) {
    link = true;
  } else if ((a->groupClass != 0 && a->componentCount >= 2) || (b->groupClass != 0 && b->componentCount >= 2)) {
    // Across classes, one side needs a class other than 0 and at least two components.
    link = true;
  } else {
    result = 1;
  }
  if (link) {
    if (ComponentGroup* c = a->next) {
      // A group has one follower. A new candidate replaces the old one only if it starts strictly
      // higher on the page, and then the old follower has to forget this predecessor.
      if (b->top >= c->top) return 0;
      const int n = std::min(std::max(c->predCount, 0), 5);
      int found = -1;
      for (int k = 0; k < n && found < 0; ++k)
        if (c->preds[k] == a) found = k;
      if (found >= 0) RemovePred(c, found);
      else c->predCount = std::max(c->predCount - 1, 0);
    }
    a->next = b;
    a->gapToNext = b->left - a->right;
    // A sixth predecessor overwrites the last slot while the count stays at 5. That is why the
    // search above may not find a group that is nevertheless linked.
    b->preds[std::min(std::max(b->predCount, 0), 4)] = a;
    b->predCount = std::min(std::max(b->predCount, 0) + 1, 5);
    return 0;
  }
  if (!misaligned && a->alignedBelow && b->top < a->alignedBelow->top) a->alignedBelow = b;
  return result;
}

// Sweeps down the page keeping, for each row, the components that cross it in order of their left
// edge, and offers neighbours to LinkAdjacentGroups. The groups must have been built before,
// because the links are made on them.
void LinkGroupsAlongRows(ComponentBuckets* store, int pageWidth, int pageHeight) {
  if (!store || !store->ready || !store->filled) return;
  const int height = std::min(pageHeight, store->bucketCount);
  const int keys = store->keyCount;
  int pn = 0;
  ZoningComponent** prev = QueryBucketSorted(store, 0, 0, kBucketGroupLeft, &pn);
  if (!prev) return;
  for (int y = 1; y < height; ++y) {
    int cn = 0;
    // Rows alternate between two tables by y & 1, so the list of the row above stays intact while
    // this one is written. A single table would overwrite prev while it is being read.
    ZoningComponent** cur = QueryBucketSorted(store, y, y & 1, kBucketGroupLeft, &cn);
    // The row's own items move to the end of its table; the row's list,
    // with the items continuing from the row above, is written from the
    // front. A continuing item is taken only while the write position stays
    // behind the read position, so the table of keyCount + 1 slots always
    // keeps room for its closing null.
    int r = keys + 1 - cn;
    std::memmove(cur + r, cur, static_cast<size_t>(cn) * sizeof(ZoningComponent*));
    int w = 0;
    int p = 0;
    ZoningComponent* rowPrev = nullptr;
    for (;;) {
      ZoningComponent* next = r <= keys ? cur[r] : nullptr;
      ZoningComponent* item = nullptr;
      while (p < pn) {
        ZoningComponent* q = prev[p];
        // On equal left edges the row's own item goes first.
        if (q && next && q->groupLeft >= next->groupLeft) break;
        ++p;
        // Components whose countdown has run out are passed over here, which is how they leave the
        // sweep.
        if (q && q->rowCountdown != 0 && w + 1 < r) {
          --q->rowCountdown;
          item = q;
          break;
        }
      }
      if (!item) {
        if (!next) break;
        item = next;
        ++r;
        // A group on rows 10 to 13 starts with 3 and is carried into rows 11, 12 and 13, each
        // taking one off, so it is gone at row 14.
        if (item->groupTop == y) item->rowCountdown = item->groupBottom - item->groupTop;
        ZoningComponent* q = At(prev, pn, p);
        // A component from above with the same left edge that encloses the new one and reaches
        // lower takes its place, so the enclosed one is not entered on this row.
        if (q && q->groupLeft == item->groupLeft && q->groupBottom > item->groupBottom && Contains(q, item) &&
            q->rowCountdown != 0) {
          --q->rowCountdown;
          item = q;
        }
      }
      cur[w++] = item;
      bool keepPrevious = false;
      if (LinkAdjacentGroups(rowPrev, item, pageWidth, 0) == 1 && rowPrev) {
        // Refusals alternate. The first sets the toggle and the sweep moves on to the new item;
        // the next one for the same group clears it and keeps that group as left partner, so it is
        // also tried against the item beyond the one that failed.
        keepPrevious = rowPrev->linkToggle == 1;  // flipped from 1 to 0
        rowPrev->linkToggle = rowPrev->linkToggle == 1 ? 0 : 1;
      }
      if (!keepPrevious) rowPrev = item;
      while (p < pn && (!prev[p] || prev[p]->left <= item->left)) ++p;
    }
    cur[w] = nullptr;
    // This row's merged list, carried items included, is what the next row continues from.
    prev = cur;
    pn = w;
  }
}

// Reduces each group to at most one predecessor, so that the links form simple chains.
// SummarizeTextLines depends on this, since it takes a count of exactly 1 as the sign of a group
// inside a line.
void KeepBestPredecessor(ComponentGroup* groups, int count) {
  for (int i = 0; i < count; ++i) {
    ComponentGroup& g = groups[i];
    if (g.predCount <= 1) continue;
    const int n = std::min(g.predCount, 5);
    int best = -1;
    float bestScore = 0.0f;
    int bestOverlap = 0;
    for (int k = 0; k < n; ++k) {
      const ComponentGroup* c = g.preds[k];
      if (!c) continue;
      const int h = c->bottom - c->top + 1;
      // Similarity of heights from 0 to 1: 20 against 30 scores 0.67, 29 against 30 scores 0.97.
      const float score = static_cast<float>(std::min(h, g.height)) / static_cast<float>(std::max(h, g.height));
      const int ov = Overlap(c->top, c->bottom, g.top, g.bottom);
      // A clearly better height wins outright: 0.97 beats 0.67, as 1.2 * 0.67 is 0.8. Scores above
      // 0.9 of the best are near ties, settled by the larger row overlap; bestScore is not changed
      // then, so the band does not drift through a series of near ties.
      if (best < 0 || score > 1.2f * bestScore) {
        best = k;
        bestScore = score;
        bestOverlap = ov;
      } else if (score > 0.9f * bestScore && ov > bestOverlap) {
        best = k;
        bestOverlap = ov;
      }
    }
    ComponentGroup* keep = best >= 0 ? g.preds[best] : nullptr;
    // The predecessors that lose are cut from this group and become the ends of their own chains.
    for (int k = 0; k < n; ++k)
      if (g.preds[k] && g.preds[k] != keep) g.preds[k]->next = nullptr;
    std::fill(std::begin(g.preds), std::end(g.preds), nullptr);
    g.preds[0] = keep;
    g.predCount = keep ? 1 : 0;
  }
}

// First merges pairs of small single-component predecessors lying one above the other, then, if
// exactly two remain, puts the chain of the right one behind the left one. It returns 1 only for
// this second step; a merge alone changes the groups but returns 0.
int JoinStackedPredecessors(ComponentGroup* g) {
  if (!g || g->predCount > 4 || g->componentCount < 2) return 0;
  auto firstPred = [](const ComponentGroup* x) { return x->predCount > 0 ? x->preds[0] : nullptr; };
  for (int i = 0; i < g->predCount; ++i) {
    for (int j = i + 1; j < g->predCount;) {
      ComponentGroup* a = g->preds[i];
      ComponentGroup* b = g->preds[j];
      // Together the two may be little taller than the group they lead to: for a height of 50
      // their heights must sum to less than 60. They must also share the same first predecessor,
      // where having none on both sides counts as equal.
      if (a && b && a->height + b->height < static_cast<int>(1.2f * g->height) && a->componentCount == 1 &&
          b->componentCount == 1 && firstPred(a) == firstPred(b) &&
          Overlap(a->top, a->bottom, b->top, b->bottom) < static_cast<int>(0.2f * std::min(a->width, b->width))) {
        a->left = std::min(a->left, b->left);
        a->top = std::min(a->top, b->top);
        a->right = std::max(a->right, b->right);
        a->bottom = std::max(a->bottom, b->bottom);
        if (ZoningComponent* c = a->component) {
          c->left = a->left;
          c->top = a->top;
          c->right = a->right;
          c->bottom = a->bottom;
        }
        a->width = a->right - a->left + 1;
        a->height = a->bottom - a->top + 1;
        // The area becomes that of the joined box, including the space between the two, while ink
        // and measure are added up.
        a->areaSum = a->width * a->height;
        a->inkSum += b->inkSum;
        a->measure += b->measure;
        b->left = b->top = b->right = b->bottom = 0;
        b->isAbsorbed = 1;
        // Removal shifts the next predecessor into slot j, so j is not advanced.
        RemovePred(g, j);
      } else {
        ++j;
      }
    }
  }
  if (g->predCount != 2 || !g->preds[0] || !g->preds[1]) return 0;
  ComponentGroup* p = g->preds[0];
  ComponentGroup* q = g->preds[1];
  if (q->left < p->left) std::swap(p, q);
  ComponentGroup* t = q;
  // Walks back from the right predecessor to the start of its chain and gives up if more than two
  // groups come before it.
  for (int steps = 0; firstPred(t); ++steps) {
    if (steps >= 2) return 0;
    t = firstPred(t);
  }
  // The chain must not begin left of p, and must not begin with p itself, or the new link would
  // close a loop.
  if (t->left < p->left || t == p) return 0;
  // The order becomes p, t, and on through q to g, where t and q are the same group if q had no
  // predecessor.
  p->next = t;
  std::fill(std::begin(t->preds), std::end(t->preds), nullptr);
  t->preds[0] = p;
  t->predCount = 1;
  // Withdraws t as a line head in case SummarizeTextLines had already marked it as one;
  // BuildTextLines then makes no line for it.
  t->lineKind = -1;
  g->lineKind = -1;
  g->predCount -= 1;
  std::fill(std::begin(g->preds), std::end(g->preds), nullptr);
  g->preds[0] = q;
  return 1;
}

// Not a pure reader: where a follower has several predecessors, the walk relinks groups through
// JoinStackedPredecessors. Once KeepBestPredecessor has run, that case no longer arises.
GroupChainSums SumGroupChain(ComponentGroup* head, int maxGroups, int maxSteps) {
  GroupChainSums s{};
  s.left = head->left, s.top = head->top, s.right = head->right, s.bottom = head->bottom;
  auto add = [&](ComponentGroup* x) {
    s.ink += x->inkSum;
    s.area += x->areaSum;
    s.components += x->componentCount;
    s.statA += x->statA;
    s.statC += x->statC;
    // Unlike the other figures, this one is the largest value in the chain and not a sum.
    s.statB = std::max(s.statB, x->statB);
    ++s.groups;
    s.left = std::min(s.left, x->left);
    s.top = std::min(s.top, x->top);
    s.right = std::max(s.right, x->right);
    s.bottom = std::max(s.bottom, x->bottom);
    s.last = x;
  };
  add(head);
  ComponentGroup* at = head;
  // Steps are limited apart from groups because a join uses up a step without adding a group, so
  // counting groups alone would not bound the walk.
  for (int steps = 0; steps < maxSteps && s.groups < maxGroups; ++steps) {
    ComponentGroup* n = at->next;
    if (!n) break;
    if (n->predCount > 1) {
      // Stacked predecessors joined into one: the walk goes on there.
      if (!JoinStackedPredecessors(n) || !n->preds[0]) break;
      at = n->preds[0];
      continue;
    }
    if (n->predCount != 1) break;
    add(n);
    at = n;
  }
  return s;
}

// Expects the links to be final. A group with exactly one predecessor lies inside another group's
// line and gets -1; every other group heads a line, of kind 1 with a follower and kind 2 without.
void SummarizeTextLines(ComponentGroup* groups, int count, int* multiGroupLines, int* singleGroupLines) {
  int multi = 0, single = 0;
  for (int i = 0; i < count; ++i) {
    ComponentGroup& g = groups[i];
    if (g.predCount == 1) {
      g.lineKind = -1;
      continue;
    }
    CopyRect(&g, &g.headLeft, &g.headTop, &g.headRight, &g.headBottom);
    if (g.next) {
      g.lineKind = 1;
      // Each step takes one group; a chain is never longer than the array.
      const GroupChainSums sums = SumGroupChain(&g, count, count);
      const int64_t ink = sums.ink, area = sums.area, comps = sums.components, statA = sums.statA,
                    statC = sums.statC;
      const int32_t statB = sums.statB, groupsInLine = sums.groups;
      const int32_t l = sums.left, t = sums.top, r = sums.right, b = sums.bottom;
      ComponentGroup* last = sums.last;
      g.lineInk = static_cast<int32_t>(ink);
      g.lineArea = static_cast<int32_t>(area);
      g.lineComponentCount = static_cast<int32_t>(comps);
      g.lineStatA = static_cast<int32_t>(statA);
      g.lineStatC = static_cast<int32_t>(statC);
      g.lineStatB = std::max(statB, 0);
      g.lineGroupCount = groupsInLine;
      g.lineLeft = l;
      g.lineTop = t;
      g.lineRight = r;
      g.lineBottom = b;
      g.lastGroup = last;
      CopyRect(last, &g.lastLeft, &g.lastTop, &g.lastRight, &g.lastBottom);
      ++multi;
    } else {
      // A lone group fills the same line fields from its own values, so later steps can read both
      // kinds alike.
      g.lineKind = 2;
      g.lineInk = g.inkSum;
      g.lineArea = g.areaSum;
      g.lineComponentCount = g.componentCount;
      g.lineStatA = g.statA;
      g.lineStatC = g.statC;
      g.lineStatB = g.statB;
      g.lineGroupCount = 1;
      CopyRect(&g, &g.lineLeft, &g.lineTop, &g.lineRight, &g.lineBottom);
      CopyRect(&g, &g.lastLeft, &g.lastTop, &g.lastRight, &g.lastBottom);
      g.lastGroup = &g;
      ++single;
    }
  }
  if (multiGroupLines) *multiGroupLines = multi;
  if (singleGroupLines) *singleGroupLines = single;
}

// The return value is the largest number of groups in one line, at least 1 even without lines, and
// not the number of lines. Lines are packed at the front of the array, which needs a slot for
// every head, and line and group point at each other.
int BuildTextLines(TextLineRecord* lines, ComponentGroup* groups, int groupCount) {
  int largest = 1;
  int n = 0;
  for (int i = 0; i < groupCount; ++i) {
    ComponentGroup& g = groups[i];
    // A group inside another's line loses any line pointer left from before.
    if (g.lineKind != 1 && g.lineKind != 2) {
      g.line = nullptr;
      continue;
    }
    TextLineRecord& l = lines[n++];
    l.firstGroup = &g;
    l.lastGroup = g.lineKind == 2 ? &g : g.lastGroup;
    l.left = g.lineLeft;
    l.top = g.lineTop;
    l.right = g.lineRight;
    l.bottom = g.lineBottom;
    l.width = l.right - l.left + 1;
    l.height = l.bottom - l.top + 1;
    l.lineInk = g.lineInk;
    l.lineArea = g.lineArea;
    l.area = l.width * l.height;
    // The ratio uses the summed areas of the parts, not the line's box: 120 ink in two parts of
    // 100 gives 0.6 however wide the gap between them. A zero area gives 0 instead of a division
    // by zero.
    l.inkRatio = g.lineArea != 0 ? static_cast<float>(g.lineInk) / static_cast<float>(g.lineArea) : 0.0f;
    l.groupCount = g.lineKind == 2 ? 1 : g.lineGroupCount;
    l.componentCount = g.lineKind == 2 ? g.componentCount : g.lineComponentCount;
    l.statA = g.lineStatA;
    l.statC = g.lineStatC;
    l.statB = g.lineStatB;
    g.line = &l;
    if (g.lineKind == 1) largest = std::max(largest, g.lineGroupCount);
  }
  return largest;
}

}  // namespace vkip_zoning
