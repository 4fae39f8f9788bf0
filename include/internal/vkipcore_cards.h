/* Card zoning internals that other families and the binding call. */
#ifndef VKIPCORE_CARDS_H
#define VKIPCORE_CARDS_H

#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

/* Releases everything a zone list owns: the character and polygon arrays
 * of each of its _outRCCount zones, then the zone array; count and pointers
 * are zeroed. The list record itself belongs to the caller. Answers the
 * kernel free function's result for the zone array, 0 when there was none. */
int FreeZoneList(CardZoneList* zoneList);

/* One character's share of its zone's merged-letter and disconnected
 * counts: a wide blob (status 1) holds its truncated width-to-height ratio
 * in letters and adds that many less one to the estimate; a disconnected
 * letter (status 2) counts once. */
inline void CountZoneCharacter(IDCardZoneInfo& z, const IDCardCharInfo& c) {
  if (c._status == 1) {
    const int letters = static_cast<int>(c._w2HRatio);
    z._mergedLettersCount += letters;
    z._estimatedCharsNumbers_plusMerged += letters - 1;
  } else if (c._status == 2) {
    ++z._disconnectedLettersCount;
  }
}

namespace vkip {
namespace card {

/* An inclusive rectangle of the card zoning engines. */
struct Box {
  int left, top, right, bottom;
};
inline int Height(const Box& b) { return b.bottom - b.top + 1; }
inline int Width(const Box& b) { return b.right - b.left + 1; }
inline int64_t Area(const Box& b) { return static_cast<int64_t>(Width(b)) * Height(b); }
inline Box Union(const Box& a, const Box& b) {
  return Box{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
             std::max(a.bottom, b.bottom)};
}
/* The intersection counts only when it is not empty in the Windows sense
 * (right > left and bottom > top); out (optional) receives it. */
inline bool Intersect(const Box& a, const Box& b, Box* out) {
  const Box i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
  if (i.right <= i.left || i.bottom <= i.top) return false;
  if (out) *out = i;
  return true;
}
inline Box ComponentBox(const ObjectRecord& r) { return Box{r.left, r.top, r.right, r.bottom}; }

/* Row index of components in ascending order of their tops: entry y
 * (0..h) is the first component whose top row is y or more. */
inline void BuildRowIndex(const ObjectRecord* recs, int n, int h, int* rowIndex) {
  int c = 0;
  for (int y = 0; y <= h; ++y) {
    while (c < n && recs[c].top < y) ++c;
    rowIndex[y] = c;
  }
}
/* The index range [*lo, *hi) of the components whose top row lies in [a, b). */
inline void TopRange(const int* rowIndex, int h, int a, int b, int* lo, int* hi) {
  *lo = a <= 0 ? 0 : rowIndex[std::min(a, h)];
  *hi = b <= 0 ? 0 : rowIndex[std::min(b, h)];
  if (*hi < *lo) *hi = *lo;
}

/* Every line head walks its right neighbours (indices, -1 ends): members
 * get lineHead, the head its member count, smallest and largest component
 * height, tail and the union of the member boxes. The walk stops after n
 * steps whatever the links say. */
template <class Node, class IsHead>
void BuildLineBoxes(Node* nodes, const ObjectRecord* recs, int n, int h, IsHead isHead) {
  for (int i = 0; i < n; ++i) {
    if (!isHead(i)) continue;
    Node& head = nodes[i];
    head.memberCount = 0;
    head.minHeight = h;
    head.maxHeight = 0;
    head.lineBox = ComponentBox(recs[i]);
    int last = i;
    for (int m = i, steps = 0; m != -1 && steps < n; m = nodes[m].rightNeighbour, ++steps) {
      nodes[m].lineHead = i;
      ++head.memberCount;
      const int mh = recs[m].bottom - recs[m].top + 1;
      head.minHeight = std::min(head.minHeight, mh);
      head.maxHeight = std::max(head.maxHeight, mh);
      head.lineBox = Union(head.lineBox, ComponentBox(recs[m]));
      last = m;
    }
    head.lineTail = last;
  }
}

}  // namespace card
}  // namespace vkip

/* The counts and extent of zone R taken into zone L, which continues into
 * it (R lies right of L): counts add, L ends at R's right and spans the
 * rows of both. The character arrays are the caller's. */
inline void AbsorbZoneCounts(IDCardZoneInfo& L, const IDCardZoneInfo& R) {
  L._allBlobsCount += R._allBlobsCount;
  L._mergedLettersCount += R._mergedLettersCount;
  L._estimatedCharsNumbers_plusMerged += R._estimatedCharsNumbers_plusMerged;
  L._disconnectedLettersCount += R._disconnectedLettersCount;
  L._mainRC.right = R._mainRC.right;
  L._mainRC.top = std::min(L._mainRC.top, R._mainRC.top);
  L._mainRC.bottom = std::max(L._mainRC.bottom, R._mainRC.bottom);
}

/* The engine of V_CreditCardDetection (numberRect required). */
int DetectCreditCard(BitmapRecord* bitmap, RECT* numberRect);

/* The object records of a page (all components, holes folded in, no
 * filtering), collected with the status callback muted and freed at the end
 * of the scope or at the next collection. */
struct CardObjects {
  ObjectRecord* recs = nullptr;
  int count = 0;
  CardObjects() = default;
  ~CardObjects() { reset(); }
  CardObjects(const CardObjects&) = delete;
  CardObjects& operator=(const CardObjects&) = delete;
  void reset() {
    if (recs) VK_FREE(recs);
    recs = nullptr;
    count = 0;
  }
  /* 1, or the collector's code (nothing held then). */
  int Collect(BitmapRecord* b) {
    reset();
    int pixels = 0, tooMany = 0;
    return vkip::Muted([&] {
      return CollectObjectRecords(b, &recs, &count, nullptr, nullptr, 0, &pixels, 0, &tooMany, kObjectFilterNone,
                                  nullptr, nullptr, 0, 0, 0);
    });
  }
};

/* Stroke width of a component of ID-card field binarization from its outer
 * outline length a, its holes' outline lengths b, the tracer's further
 * outline count c and its pixel count p. */
int EstimateStrokeWidth(int a, int b, int c, int p);

/* Whether a character group of a field, judged by its main object (the
 * largest by pixel count), is pasted: not when it is lower than half the
 * line's mean height, has more than 6 larger holes (4 when the group's
 * profile flatness is below 0.3), has a stroke no wider than the line's
 * thinnest and more than 2 holes, is taller than the line's mean with more
 * than 2 holes, or is a long thin mark (stroke below 3, taller than 45). */
bool KeepsFieldGroup(const ObjectRecord& main, int meanHeight, int minStroke, float flatness);

#endif /* VKIPCORE_CARDS_H */
