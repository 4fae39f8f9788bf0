/* Barcode candidate areas: the cheap zone finder a host runs before a
 * decoder. The objects of the bar colour are extracted, objects that form
 * text-line runs are set aside, and the outline points of the rest are
 * counted in a coarse grid of cells (15 % of the minimum symbol size). Dense
 * 3 x 3-cell boxes are grown into areas with an aspect between 1:2 and 2:1,
 * overlapping areas merged and graded with a confidence from 0 to 100.
 *
 * Scratch kept on the extracted objects (the extraction is private to the
 * call): reserved[0] the run score, reserved[1] the busy mark, pUserData the
 * next member of a run. */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

constexpr int kMinSide = 10;          /* an object counts when its larger side exceeds it */
// Widest gap inside a run, in mean heights of the two neighbours: objects 20 and 24 high must be
// less than 33 pixels apart.
constexpr double kSpacing = 1.5;
constexpr int kRunLimit = 4;          /* run score from which an object is text */
constexpr int kExcessDescendants = 8;
constexpr uint32_t kBusyChildren = 500;
// Stored as the largest size when the options give no usable one.
constexpr double kNoLimit = 2147483647.0;

inline uint8_t& RunScore(ExObjObject* o) { return o->reserved[0]; }
inline uint8_t& Busy(ExObjObject* o) { return o->reserved[1]; }
inline int32_t W(const ExObjObject* o) { return o->rcTotalBounds.right - o->rcTotalBounds.left; }
inline int32_t H(const ExObjObject* o) { return o->rcTotalBounds.bottom - o->rcTotalBounds.top; }
inline int32_t LargerSide(const ExObjObject* o) { return std::max(W(o), H(o)); }
inline bool Counts(const ExObjObject* o) { return LargerSide(o) > kMinSide; }

/* Objects of the list whose larger side exceeds size, and, while depth is
 * above 0, the same over the children of each of them. */
int64_t CountLargeObjects(const ExObjObjectList* list, int depth, int size) {
  if (!list) return 0;
  int64_t n = 0;
  for (const ExObjObject* o = list->pHead; o; o = o->pNext) {
    // A small object is passed over together with its children.
    if (LargerSide(o) <= size) continue;
    ++n;
    if (depth > 0) n += CountLargeObjects(o->pChildren, depth - 1, size);
  }
  return n;
}

/* a before b when a lies wholly above b, after when below, else by left. */
bool RowBefore(const ExObjObject* a, const ExObjObject* b) {
  // Objects that share some rows are ordered by their left side alone, so the relation is not
  // transitive across objects of different heights.
  if (a->rcTotalBounds.bottom <= b->rcTotalBounds.top) return true;
  if (b->rcTotalBounds.bottom <= a->rcTotalBounds.top) return false;
  return a->rcTotalBounds.left < b->rcTotalBounds.left;
}

/* Runs of similar objects along a text line from o (steps: collection of
 * the line's members, left-to-right order, runs and their scores). */
void ScoreRuns(ExObjObject* o, ExObjObject** members, size_t capacity) {
  size_t m = 0;
  members[m++] = o;
  int64_t sumTop = o->rcTotalBounds.top, sumBottom = o->rcTotalBounds.bottom;
  int32_t meanTop = o->rcTotalBounds.top, meanBottom = o->rcTotalBounds.bottom;
  for (ExObjObject* n = o->pNext; n; n = n->pNext) {
    // Small objects and those already scored are passed over without ending the line; the breaks
    // below do end it.
    if (RunScore(n) != 0 || !Counts(n)) continue;
    const ExObjObject* last = members[m - 1];
    if (n->rcTotalBounds.top >= last->rcTotalBounds.bottom || n->rcTotalBounds.bottom <= last->rcTotalBounds.top)
      break;
    // The object is compared with the mean band of the members so far, not just with the last one,
    // so a line cannot drift up or down step by step.
    const int32_t overlap = std::min(meanBottom, n->rcTotalBounds.bottom) - std::max(meanTop, n->rcTotalBounds.top);
    if (2 * static_cast<int64_t>(overlap) < H(n)) break;
    // The overlap must also cover half of the band, except for a flat object lying wholly inside
    // it. In a band from 100 to 140, an object from 110 to 118 overlaps by only 8 but is accepted,
    // as a dash would be.
    if (2 * static_cast<int64_t>(overlap) < meanBottom - meanTop && (H(n) > kMinSide || overlap != H(n))) break;
    if (m >= capacity) break;
    members[m++] = n;
    sumTop += n->rcTotalBounds.top;
    sumBottom += n->rcTotalBounds.bottom;
    meanTop = static_cast<int32_t>(sumTop / static_cast<int64_t>(m));
    meanBottom = static_cast<int32_t>(sumBottom / static_cast<int64_t>(m));
  }
  bool ordered = true;
  for (size_t k = 1; k < m && ordered; ++k)
    ordered = members[k]->rcTotalBounds.left >= members[k - 1]->rcTotalBounds.right;
  if (!ordered) {
    /* Insertion sort: stable, and safe with a comparator that is not a
     * strict order. */
    for (size_t k = 1; k < m; ++k) {
      ExObjObject* v = members[k];
      size_t j = k;
      while (j > 0 && RowBefore(v, members[j - 1])) {
        members[j] = members[j - 1];
        --j;
      }
      members[j] = v;
    }
  }
  // k is the candidate to join the run that starts at k - 1. After a run, k becomes end + 1, so
  // the object that broke the run starts the next one. A last member left alone gets no score
  // here.
  size_t k = 1;
  while (k < m) {
    if (RunScore(members[k]) != 0) {
      ++k;
      continue;
    }
    const size_t first = k - 1;
    int32_t largest = H(members[first]), smallest = largest;
    size_t end = first + 1;
    while (end < m) {
      const ExObjObject* prev = members[end - 1];
      const ExObjObject* next = members[end];
      const int32_t h = H(next);
      // Only the tallest member so far is compared, so heights can creep: 10, 18 and 30 pass one
      // after the other. The test after the loop then rejects the run, since 30 is more than twice
      // 10.
      if (h > 2 * largest || 2 * h < largest) break;
      const int32_t gap = next->rcTotalBounds.left - prev->rcTotalBounds.right;
      // Neighbours may overlap by up to 2 pixels.
      if (gap < -2 || gap >= (H(prev) + h) * kSpacing * 0.5) break;
      members[end - 1]->pUserData = members[end];
      largest = std::max(largest, h);
      smallest = std::min(smallest, h);
      ++end;
    }
    if (largest > 2 * smallest) {
      // A rejected run leaves no links behind, and its members get no score from it.
      for (size_t i = first; i < end; ++i) members[i]->pUserData = nullptr;
    } else {
      const int32_t span = members[end - 1]->rcTotalBounds.right - members[first]->rcTotalBounds.left;
      // The width counts as well as the number of members, which lets joined letters pass as text.
      // Three members with heights from 18 to 22 and a span of 130 give 130 / 20 = 6, above the
      // limit of 4. The score is capped at 255 because it is kept in one byte.
      const int32_t unit = std::max(kMinSide, (largest + smallest) / 2);
      const int64_t score = std::min<int64_t>(255, std::max<int64_t>(static_cast<int64_t>(end - first), span / unit));
      for (size_t i = first; i < end; ++i) RunScore(members[i]) = static_cast<uint8_t>(score);
    }
    k = end + 1;
  }
}

/* One level of the text-line marking, kept on an explicit stack so that
 * deep trees cannot exhaust the call stack. */
struct MarkFrame {
  ExObjObject* next; /* the next object of the list to examine */
  int inside;        /* the switch of this list */
  int mark;          /* the inside mark of this list */
};

// Walks the object tree depth first and leaves run scores and busy marks on the objects for
// FindAreas to read. Objects that are small, busy or already scored as text when their turn comes
// are skipped with everything below them. The members array is scratch that ScoreRuns fills anew
// for each object.
int MarkTextLineRuns(ExObjObjectList* top, ExObjObject** members, size_t capacity) {
  size_t depth = 0, room = 64;
  vkip::ScopedBlock<MarkFrame> frames(VK_ALLOC(room, sizeof(MarkFrame)));
  if (!frames) return VKIP_ERR_FAIL;
  frames[depth++] = MarkFrame{top->pHead, 0, 0};
  while (depth > 0) {
    MarkFrame& f = frames[depth - 1];
    ExObjObject* o = f.next;
    if (!o) {
      --depth;
      continue;
    }
    // The frame moves on before a child frame is pushed, so the walk continues behind o when the
    // children are done.
    f.next = o->pNext;
    if (RunScore(o) >= kRunLimit || Busy(o) || !Counts(o)) continue;
    // A list entered with the switch set is not scored, but its own mark stays 0, so scoring
    // resumes one level further down.
    if (f.inside) {
      f.mark = 0;
    } else {
      bool busy = false, sparse = false;
      // The total is tested first, which spares the walk over the children for most objects; only
      // children of a countable size make the object busy.
      if (!o->bWhiteOnBlack && o->pChildren && o->pChildren->uCount > kBusyChildren) {
        uint32_t large = 0;
        for (const ExObjObject* c = o->pChildren->pHead; c; c = c->pNext) large += Counts(c);
        busy = large > kBusyChildren;
      } else if (static_cast<double>(o->uImmediatePixelCount) < 0.2 * W(o) * static_cast<double>(H(o))) {
        // Large children and large grandchildren are counted together, then the number of direct
        // children is taken off. Ten large children with three large grandchildren each give 40 -
        // 10 = 30, well over the limit of 8.
        sparse = CountLargeObjects(o->pChildren, 1, kMinSide) - static_cast<int64_t>(o->uImmediateChildCount) >=
                 kExcessDescendants;
      }
      // The mark belongs to the list, not to the object: once set, it also applies to the children
      // of the objects that follow in this list.
      if (sparse) f.mark = 1;
      else if (busy) Busy(o) = 1;
      else ScoreRuns(o, members, capacity);
    }
    // The children are examined whichever branch was taken above, even when o has just been scored
    // as text or marked busy.
    if (o->pChildren && o->pChildren->pHead) {
      if (depth == room) {
        void* grown = VK_REALLOC_KEEP(frames.get(), room * sizeof(MarkFrame), 2 * room * sizeof(MarkFrame));
        if (!grown) return VKIP_ERR_FAIL;
        // The old pointer is given up before the new one is set, so that the holder does not free
        // a block the reallocation has already replaced. When growing fails, the holder still owns
        // the old block.
        frames.release();
        frames.reset(grown);
        room *= 2;
      }
      // Read through frames again, because the reference f points into the old block after a
      // reallocation.
      const int mark = frames[depth - 1].mark;
      frames[depth++] = MarkFrame{o->pChildren->pHead, mark, 0};
    }
  }
  return VKIP_OK;
}

// The page divided into w by h cells, stored row by row. The counts must be complete before the
// table is built, since Sum reads only the table and does not see later changes to count.
struct Grid {
  int w = 0, h = 0;
  vkip::ScopedBlock<int32_t> count;
  vkip::ScopedBlock<uint8_t> visited;
  vkip::ScopedBlock<int64_t> table; /* summed-area table */
  int32_t& at(int c, int r) { return count[static_cast<size_t>(r) * w + c]; }
  // Indexes of -1 answer 0, which lets Sum handle boxes at the left and top border without special
  // cases.
  int64_t Sat(int c, int r) const { return (c < 0 || r < 0) ? 0 : table[static_cast<size_t>(r) * w + c]; }
  /* Sum of the cells c0..c1 x r0..r1 (inclusive, clamped). */
  int64_t Sum(int c0, int r0, int c1, int r1) const {
    c0 = std::max(c0, 0);
    r0 = std::max(r0, 0);
    c1 = std::min(c1, w - 1);
    r1 = std::min(r1, h - 1);
    if (c1 < c0 || r1 < r0) return 0;
    // For cells 2 to 4 both ways this is Sat(4,4) - Sat(1,4) - Sat(4,1) + Sat(1,1); the last term
    // puts back the corner that was subtracted twice.
    return Sat(c1, r1) - Sat(c0 - 1, r1) - Sat(c1, r0 - 1) + Sat(c0 - 1, r0 - 1);
  }
};

/* Outline points of the object and its descendants that are not text. */
int AccumulateOutlineGrid(ExtractionPools* pools, ExObjObject* object, Grid& g, int width, int height) {
  ObjectRefList stack;
  stack.Init(&pools->objectRefs);
  int r = stack.Append(object);
  while (r == VKIP_OK && !stack.Empty()) {
    ExObjObject* o = stack.PopTail();
    // Leaving out a text object leaves out its descendants too, as they are pushed only further
    // below.
    if (RunScore(o) >= kRunLimit || !Counts(o)) continue;
    if (o->pOutline) {
      for (const ExObjOutlinePoint* p = o->pOutline->pHead; p; p = p->pNext) {
        // The product is taken in 64 bits, and the result is held to the last cell in case a point
        // lies on the right border. In a page 1000 wide with 27 columns, x = 999 falls into column
        // 26.
        const int64_t cx = std::min<int64_t>(static_cast<int64_t>(p->_Position.x) * g.w / width, g.w - 1);
        const int64_t cy = std::min<int64_t>(static_cast<int64_t>(p->_Position.y) * g.h / height, g.h - 1);
        ++g.at(static_cast<int>(cx), static_cast<int>(cy));
      }
    }
    r = PushObjectList(o->pChildren, &stack);
  }
  // Reached after a failed push too, so the references are given back on both paths.
  stack.Clear();
  return r;
}

// column and row name the last cell of a 3 x 3 box, its lower right corner, and not its centre.
struct Box {
  int32_t column, row, sum;
  double score;
};

/* The extent along row r (or column c) around one cell of cells above a
 * tenth of the largest count; empty (high below low) when the cell itself
 * is not above it. */
void Extent(Grid& g, int c, int r, int32_t maxCount, bool alongRow, int* low, int* high) {
  // With a largest count below 10 the limit is 0, and every cell that is not empty passes.
  const int32_t t = maxCount / 10;
  if (alongRow ? (r < 0 || r >= g.h) : (c < 0 || c >= g.w)) {
    *low = *high = alongRow ? c : r;
    return;
  }
  const int n = alongRow ? g.w : g.h;
  auto value = [&](int i) { return alongRow ? g.at(i, r) : g.at(c, i); };
  const int at = alongRow ? c : r;
  if (at < 0 || at >= n || value(at) <= t) {
    *low = at;
    *high = at - 1;
    return;
  }
  int lo = at, hi = at;
  while (lo - 1 >= 0 && value(lo - 1) > t) --lo;
  while (hi + 1 < n && value(hi + 1) > t) ++hi;
  *low = lo;
  *high = hi;
}

struct Areas {
  vkip::ScopedBlock<BarcodeCandidateArea> a;
  uint32_t count = 0, room = 0;
};

// Measures how far dense cells reach left and right in the rows around the seed, and up and down
// in the columns around it, then builds one area from the averaged ends. A seed inside an area
// already found is ignored, so the order of calls decides which area wins. Adds at most one area
// and expects the caller to have room for it in out.
void GrowCandidateArea(const Box& box, Grid& g, Areas& out, int32_t maxCount) {
  const int c = box.column, r = box.row;
  if (c < 0 || r < 0 || c >= g.w || r >= g.h || g.visited[static_cast<size_t>(r) * g.w + c]) return;
  int rowLow[20], rowHigh[20], colLow[20], colHigh[20];
  int rows = 0, cols = 0;
  // Ten rows upwards including the seed row, and ten downwards below, fill the 20 places at most.
  // An empty cell in the seed column ends the walk, while a thin one only adds no extent.
  for (int k = 0; k < 10 && r - k >= 0 && g.at(c, r - k) != 0; ++k) {
    int lo, hi;
    Extent(g, c, r - k, maxCount, true, &lo, &hi);
    if (hi >= lo) rowLow[rows] = lo, rowHigh[rows++] = hi;
  }
  for (int k = 1; k <= 10 && r + k < g.h && g.at(c, r + k) != 0; ++k) {
    int lo, hi;
    Extent(g, c, r + k, maxCount, true, &lo, &hi);
    if (hi >= lo) rowLow[rows] = lo, rowHigh[rows++] = hi;
  }
  if (rows < 3) return;
  for (int k = 0; k < 10 && c - k >= 0 && g.at(c - k, r) != 0; ++k) {
    int lo, hi;
    Extent(g, c - k, r, maxCount, false, &lo, &hi);
    if (hi >= lo) colLow[cols] = lo, colHigh[cols++] = hi;
  }
  for (int k = 1; k <= 10 && c + k < g.w && g.at(c + k, r) != 0; ++k) {
    int lo, hi;
    Extent(g, c + k, r, maxCount, false, &lo, &hi);
    if (hi >= lo) colLow[cols] = lo, colHigh[cols++] = hi;
  }
  if (cols < 3) return;
  auto mean = [](const int* v, int n) {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += v[i];
    return static_cast<int>(s / n);
  };
  const int L = mean(rowLow, rows), R = mean(rowHigh, rows), T = mean(colLow, cols), B = mean(colHigh, cols);
  const int shortSide = std::min(B - T, R - L);
  if (shortSide < 4) return;
  // Ends may differ from their mean by a tenth of the shorter side, but by 2 cells at least.
  const int tol = std::max(shortSide / 10, 2);
  // Takes the outermost end among those close to the mean, so single outliers do not stretch the
  // area. Left ends of 4, 5, 5 and 14 average 7; with a tolerance of 2 only the two 5s qualify.
  // Answers false when no end is close enough.
  auto pick = [tol](const int* v, int n, int target, bool smallest, int* out) {
    bool found = false;
    for (int i = 0; i < n; ++i) {
      if (std::abs(v[i] - target) > tol) continue;
      if (!found || (smallest ? v[i] < *out : v[i] > *out)) *out = v[i];
      found = true;
    }
    return found;
  };
  int minLeft = 0, maxRight = 0, minTop = 0, maxBottom = 0;
  if (!pick(rowLow, rows, L, true, &minLeft) || !pick(rowHigh, rows, R, false, &maxRight) ||
      !pick(colLow, cols, T, true, &minTop) || !pick(colHigh, cols, B, false, &maxBottom))
    return;
  const int w = maxRight - minLeft, h = maxBottom - minTop;
  if (w <= 0 || h <= 0 || w > 2 * h || h > 2 * w) return;
  RECT square{minLeft, minTop, maxRight, maxBottom};
  // The square is laid at the end of the longer side that holds more outline points; on a tie the
  // top or left end is used.
  if (w < h) {
    const int64_t topSum = g.Sum(minLeft, minTop, maxRight, minTop + w);
    const int64_t bottomSum = g.Sum(minLeft, maxBottom - w, maxRight, maxBottom);
    square = topSum >= bottomSum ? RECT{minLeft, minTop, maxRight, minTop + w}
                                 : RECT{minLeft, maxBottom - w, maxRight, maxBottom};
  } else if (w > h) {
    const int64_t leftSum = g.Sum(minLeft, minTop, minLeft + h, maxBottom);
    const int64_t rightSum = g.Sum(maxRight - h, minTop, maxRight, maxBottom);
    square = leftSum >= rightSum ? RECT{minLeft, minTop, minLeft + h, maxBottom}
                                 : RECT{maxRight - h, minTop, maxRight, maxBottom};
  }
  BarcodeCandidateArea& area = out.a[out.count++];
  std::memset(&area, 0, sizeof area);
  area.recordSize = VKIP_BARCODE_AREA_SIZE;
  area.rcArea = RECT{minLeft, minTop, maxRight, maxBottom};
  area.rcSquare = square;
  // Until FindAreas converts it, this field holds outline points per cell and not a value from 0
  // to 100.
  area.dConfidence = static_cast<double>(g.Sum(minLeft, minTop, maxRight, maxBottom)) / (static_cast<double>(w) * h);
  // Marks the whole area so that weaker boxes inside it do not grow it again.
  for (int y = minTop; y <= maxBottom && y < g.h; ++y)
    for (int x = minLeft; x <= maxRight && x < g.w; ++x) g.visited[static_cast<size_t>(y) * g.w + x] = 1;
}

int64_t RectArea(const RECT& r) { return static_cast<int64_t>(r.right - r.left) * (r.bottom - r.top); }

/* The search on the extracted objects; areas appended to out. */
int FindAreas(BitmapRecord* bm, ExObjData* data, const BarcodeCandidateOptions& o, int cell, Grid& g,
              Areas& out) {
  const int width = bm->pixelWidth, height = bm->pixelHeight;
  ExObjObjectList* top = data->pHead ? data->pHead->pObjects : nullptr;
  if (!top || top->uCount == 0) return VKIP_OK;
  const size_t capacity = static_cast<size_t>(std::max(width, height));
  vkip::ScopedBlock<ExObjObject*> members(VK_ALLOC(capacity, sizeof(ExObjObject*)));
  if (!members) return VKIP_ERR_FAIL;
  VKIP_TRY(MarkTextLineRuns(top, members.get(), capacity));
  // The text marks must be set before this, since they decide which outlines are counted.
  for (ExObjObject* x = top->pHead; x; x = x->pNext)
    if (RunScore(x) < kRunLimit && !Busy(x) && Counts(x))
      VKIP_TRY(AccumulateOutlineGrid(data->pInternal, x, g, width, height));
  int32_t maxCount = 0;
  for (int i = 0; i < g.w * g.h; ++i) maxCount = std::max(maxCount, g.count[static_cast<size_t>(i)]);
  if (maxCount == 0) return VKIP_OK;
  for (int r = 0; r < g.h; ++r) {
    int64_t rowSum = 0;
    for (int c = 0; c < g.w; ++c) {
      rowSum += g.at(c, r);
      g.table[static_cast<size_t>(r) * g.w + c] = rowSum + (r > 0 ? g.table[static_cast<size_t>(r - 1) * g.w + c] : 0);
    }
  }
  // Each of the two passes places at most one box per 16 cells. A grid of 20 x 20 gives 25 + 16 =
  // 41 boxes for 50 places.
  const size_t boxRoom = (2 * static_cast<size_t>(g.w) * g.h) / 16;
  vkip::ScopedBlock<Box> boxes(VK_ALLOC(boxRoom > 0 ? boxRoom : 1, sizeof(Box)));
  if (!boxes) return VKIP_ERR_FAIL;
  size_t nBoxes = 0;
  // The second pass is shifted by two cells both ways, so a symbol that falls between the boxes of
  // the first pass is still met.
  for (int phase = 0; phase < 2; ++phase)
    for (int r = phase ? 5 : 3; r < g.h; r += 4)
      for (int c = phase ? 5 : 3; c < g.w; c += 4) {
        const int64_t sum = g.Sum(c - 2, r - 2, c, r);
        if (sum != 0 && nBoxes < boxRoom)
          boxes[nBoxes++] = Box{c, r, static_cast<int32_t>(sum), static_cast<double>(sum) / (16.0 * cell * cell)};
      }
  // The densest boxes grow first and claim their cells; boxes with equal sums keep their scan
  // order.
  std::stable_sort(boxes.get(), boxes.get() + nBoxes, [](const Box& a, const Box& b) { return a.sum > b.sum; });
  for (size_t i = 0; i < nBoxes; ++i) {
    // Amounts to a sum below 19.2 times the cell size: with cells of 37 pixels a box needs at
    // least 711 points.
    if (boxes[i].score < 1.2 / cell) continue;
    if (out.count == out.room) {
      void* grown = VK_REALLOC_KEEP(out.a.get(), out.room * sizeof(BarcodeCandidateArea),
                                    (out.room + 16) * sizeof(BarcodeCandidateArea));
      if (!grown) return VKIP_ERR_FAIL;
      out.a.release();
      out.a.reset(grown);
      out.room += 16;
    }
    GrowCandidateArea(boxes[i], g, out, maxCount);
  }
  /* Overlapping areas merge into the earlier one. */
  for (uint32_t i = 0; i < out.count; ++i) {
    BarcodeCandidateArea& a = out.a[i];
    if (a.dConfidence < 0) continue;
    for (uint32_t j = i + 1; j < out.count; ++j) {
      BarcodeCandidateArea& b = out.a[j];
      RECT meet;
      if (b.dConfidence < 0 || !IntersectRectangles(&meet, &a.rcArea, &b.rcArea)) continue;
      RECT all;
      UnionRectangles(&all, &a.rcArea, &b.rcArea);
      const int64_t total = RectArea(all);
      // The scores are weighted by area and spread over the joint rectangle, so the empty corners
      // count against them. Two areas of 10 x 10 with score 90 that span 15 x 15 together get
      // 18000 / 225 = 80.
      a.dConfidence = total > 0 ? (RectArea(b.rcArea) * b.dConfidence + RectArea(a.rcArea) * a.dConfidence) / total
                                : a.dConfidence;
      // Areas further on are compared with the enlarged rectangle, but those already passed are
      // not tried again.
      a.rcArea = all;
      UnionRectangles(&a.rcSquare, &a.rcSquare, &b.rcSquare);
      // A negative confidence marks an area as absorbed; both this loop and the next skip it.
      b.dConfidence = -1;
    }
  }
  /* Cells to pixels, scores to confidences, the limits. */
  uint32_t kept = 0;
  // The score that gives 50 and the score that gives 100. For cells of 37 pixels these are 103.6
  // and 133.2 points per cell, so 118.4 gives 75.
  const double low = 2.8 * cell, high = 3.6 * cell;
  for (uint32_t i = 0; i < out.count; ++i) {
    BarcodeCandidateArea a = out.a[i];
    if (a.dConfidence < 0) continue;
    // Cell bounds are inclusive, so the right and bottom sides take one cell to close the area and
    // one as margin; left and top take just the margin. With cells of 37 pixels, columns 5 to 12
    // become 148 to 518.
    for (RECT* r : {&a.rcArea, &a.rcSquare}) {
      r->left = std::max(0, (r->left - 1) * cell);
      r->top = std::max(0, (r->top - 1) * cell);
      r->right = std::min(width, (r->right + 2) * cell);
      r->bottom = std::min(height, (r->bottom + 2) * cell);
    }
    const double s = a.dConfidence;
    a.dConfidence = s < low ? 50.0 * s / low : std::min(100.0, 50.0 + 50.0 * (s - low) / (high - low));
    const int32_t sw = a.rcSquare.right - a.rcSquare.left, sh = a.rcSquare.bottom - a.rcSquare.top;
    // The size limits are tested on the square in pixels, after the margin was added. Kept areas
    // move forward in the same array.
    if (a.dConfidence >= o.nMinConfidence && std::min(sw, sh) >= o.dMinSize && std::max(sw, sh) <= o.dMaxSize)
      out.a[kept++] = a;
  }
  out.count = kept;
  return VKIP_OK;
}

}  // namespace

// Prepares options and grid, extracts the objects of the bar colour and hands them to FindAreas. A
// result without areas is a success with a null pointer and a count of 0. The bitmap itself is
// turned when its view code is not 1.
VKIP_API(int) V_FindBarcodeCandidateAreas(BitmapRecord* bitmap, BarcodeCandidateOptions* options,
                                          BarcodeCandidateResult* result) {
  if (!bitmap || !result) return VKIP_ERR_PARAM;
  if (result->recordSize != VKIP_BARCODE_RESULT_SIZE) return VKIP_ERR_SIZE;
  if (bitmap->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  result->pAreas = nullptr;
  result->uCount = 0;

  BarcodeCandidateOptions defaults{VKIP_BARCODE_OPTIONS_SIZE, 0, 0xFFFFFF, 40.0, 250.0, -1.0, 0, 1, 0};
  BarcodeCandidateOptions copy;
  BarcodeCandidateOptions* o = options ? options : &defaults;
  // Sizes in other units are converted in a copy, so the caller's record keeps its values: with
  // unit 2, a size of 2 at 300 dpi becomes 600 pixels. With unit 1 the corrections below are
  // written into the caller's record.
  if (o->nUnit != 1) {
    const double factor = o->nUnit == 2 ? bitmap->dpiY : (o->nUnit == 3 ? bitmap->dpiY / 2.54 : 1.0);
    copy = *o;
    copy.dScaled *= factor;
    copy.dMinSize *= factor;
    copy.dMaxSize *= factor;
    copy.nUnit = 1;
    o = &copy;
  }
  if (o->dMinSize < 0) o->dMinSize = 250.0;
  if (o->dMaxSize < o->dMinSize || o->dMaxSize <= 0) o->dMaxSize = kNoLimit;
  o->nMinConfidence = std::clamp(o->nMinConfidence, 0, 100);

  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  int cell = std::max(static_cast<int>(o->dMinSize * 0.15), 10);
  // A small image may still be narrower than 30 pixels; the grid then has no column and the call
  // ends below.
  if (cell >= width) cell = 30;
  Grid g;
  g.w = width / cell;
  g.h = height / cell;
  if (g.w <= 0 || g.h <= 0) return VKIP_OK; /* no grid: no area */
  const size_t cells = static_cast<size_t>(g.w) * g.h;
  g.count.reset(VK_ALLOC_ZEROED(cells, sizeof(int32_t)));
  g.visited.reset(VK_ALLOC_ZEROED(cells, 1));
  g.table.reset(VK_ALLOC_ZEROED(cells, sizeof(int64_t)));
  if (!g.count || !g.visited || !g.table) return VKIP_ERR_FAIL;

  const COLORREF bar = o->crBarColor, background = o->crBackgroundColor;
  const double dr = static_cast<double>(bar & 0xFF) - (background & 0xFF);
  const double dg = static_cast<double>((bar >> 8) & 0xFF) - ((background >> 8) & 0xFF);
  const double db = static_cast<double>((bar >> 16) & 0xFF) - ((background >> 16) & 0xFF);
  // The last value is half the distance between the two colours, 220 for black on white.
  ExObjColorInfo colour{VKIP_EXOBJ_COLOR_SIZE, bar, static_cast<int32_t>(0.5 * std::sqrt(dr * dr + dg * dg + db * db))};
  ExtractObjectsOptions eo{};
  eo.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  eo._uFlags = VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE | VKIP_EXOBJ_COLOR;
  eo._ContainerMinCount = 5;
  eo._ColorInfo = &colour;
  eo._ColorCount = 1;
  ExObjData* data = nullptr;
  VKIP_TRY(V_ExtractObjectsBitmap(bitmap, &eo, &data));

  Areas out;
  out.a.reset(VK_ALLOC_ZEROED(16, sizeof(BarcodeCandidateArea)));
  // From here on failures are kept in r instead of returned at once, because the extracted objects
  // must be freed first.
  int r = out.a ? VKIP_OK : VKIP_ERR_FAIL;
  out.room = 16;
  if (r == VKIP_OK) r = FindAreas(bitmap, data, *o, cell, g, out);
  V_ExtractObjects_FreeData(&data);
  if (r != VKIP_OK) return r;
  if (out.count > 0) {
    // The caller now owns the array and gives it back through V_FreeBarcodeCandidateAreas.
    result->pAreas = out.a.release();
    result->uCount = out.count;
  }
  return VKIP_OK;
}

// Clears the pointer and the count after freeing, so a second call on the same result does nothing
// and returns 0.
VKIP_API(int) V_FreeBarcodeCandidateAreas(BarcodeCandidateResult* result) {
  if (!result || !result->pAreas) return 0;
  const int r = VK_FREE(result->pAreas);
  result->pAreas = nullptr;
  result->uCount = 0;
  return r;
}
