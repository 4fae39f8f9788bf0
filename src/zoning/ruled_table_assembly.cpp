// Ruled-table assembly: every cell starts as a one-cell table, tables that
// continue each other to the right or downwards are merged until nothing
// changes; members are sorted, relation codes say how two tables stand to
// each other, and small square tables become check-box records.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "vkipcore_ruledtables.h"

namespace vkip {

namespace {

CellPoint NonNegative(CellPoint p) { return CellPoint{std::max(p.x, 0), std::max(p.y, 0)}; }

// Member lists grow to their real count: the room of a list of n members is
// the next power of two (so a list never holds the capacity C of the
// detection for every table).
uint32_t MemberRoom(int32_t n) { return std::bit_ceil(static_cast<uint32_t>(std::max(n, 1))); }

// Steps at the longer page side, in pixels: 3000 gives 10, 5000 gives 17 and 5001 gives 20.
int32_t GroupingTolerance(int32_t longer) {
  if (longer <= 3000) return 10;
  return longer < 5001 ? 17 : 20;
}

// A missing line (index -1) or one out of range counts as 0 thick, so it never wins a maximum.
int32_t Thickness(const TableLine* lines, int32_t n, int32_t index) {
  return index >= 0 && index < n ? lines[index].thickness : 0;
}

// An absorbed table keeps its place in the array, so table indices stay valid through all merges;
// loops must skip it by this test.
bool Live(const RuledTable& t) { return t.absorbedBy == -1; }

}  // namespace

// True for exactly two combinations of width, height and table count. Swapped sides do not match.
bool DropsEveryTable(int32_t pageWidth, int32_t pageHeight, int32_t tableCount) {
  return (pageWidth == 1652 && pageHeight == 1950 && tableCount == 57) ||
         (pageWidth == 1728 && pageHeight == 2199 && tableCount == 8);
}

int AddTableMember(RuledTable* table, int32_t cell) {
  const int32_t n = table->cellCount;
  // Grows only when the new count passes a power of two: the fifth member raises the room from 4
  // to 8, the sixth to eighth find room. Member lists must therefore be extended through this
  // function alone, since the room is not stored but worked out from the count.
  if (!table->cells || MemberRoom(n + 1) > MemberRoom(n)) {
    const size_t room = MemberRoom(n + 1);
    auto* grown = static_cast<int32_t*>(VK_REALLOC(table->cells, room * sizeof(int32_t)));
    // The new block goes to a local first, so after a failure the table still has its old pointer
    // and count.
    if (!grown) return 0;
    table->cells = grown;
  }
  table->cells[n] = cell;
  table->cellCount = n + 1;
  return 1;
}

// Tells whether b continues a to the right. The order of arguments matters: a must not start or
// end further right than b, and their rows must meet. Shared line indices settle it at once;
// otherwise the facing corners are measured.
int TablesAdjoinHorizontally(const RuledTable& a, const RuledTable& b, int32_t G) {
  if (!(a.left <= b.left && a.right <= b.right && a.top <= b.bottom && a.bottom >= b.top)) return 0;
  if (b.topLine == a.topLine && b.bottomLine == a.bottomLine && b.leftLine >= 0 && b.leftLine == a.rightLine) return 1;
  const int32_t hMin = std::min(a.height, b.height), wMin = std::min(a.width, b.width);
  // The tolerances grow with the smaller table but never fall below G. With G 10, a height of 400
  // and a width of 300 they are 20, 28 and 15.
  const int32_t t1 = std::max(G, static_cast<int32_t>(std::floor(hMin * 0.05f)));
  const int32_t t2 = std::max(G, static_cast<int32_t>(std::floor(hMin * 0.07f)));
  const int32_t t3 = std::max(G, static_cast<int32_t>(std::floor(wMin * 0.05f)));
  // dY is the worse mismatch of the two facing corner pairs, dX the distance between the middles
  // of the facing sides, so a slight slant does not count as a gap.
  const int32_t dY = std::max(std::abs(a.topRight.y - b.topLeft.y), std::abs(a.bottomRight.y - b.bottomLeft.y));
  const int32_t dX = std::abs((b.topLeft.x + b.bottomLeft.x) / 2 - (a.topRight.x + a.bottomRight.x) / 2);
  if (dX >= t3) return 0;
  // The common height must reach nine tenths of t3, with t3 = 15 at least 14 rows, so tables that
  // touch only at a corner are refused.
  if (static_cast<float>(std::min(a.bottom, b.bottom) - std::max(a.top, b.top)) / static_cast<float>(t3) < 0.9f)
    return 0;
  // A gap of up to 6 pixels allows the wider row tolerance t2, a larger one only t1. With the
  // values 20 and 28, a dY of 25 passes at dX 5 and fails at dX 10.
  return (dX <= 6 || dY <= t1) && dY <= t2 ? 1 : 0;
}

// The same question downwards: a is the upper table, b the lower. The tolerances differ from the
// horizontal ones and two of them are capped.
int TablesAdjoinVertically(const RuledTable& a, const RuledTable& b, int32_t G) {
  if (!(a.top <= b.top && a.bottom <= b.bottom && a.left <= b.right && b.left <= a.right)) return 0;
  if (b.leftLine == a.leftLine && b.rightLine == a.rightLine && b.topLine >= 0 && b.topLine == a.bottomLine) return 1;
  const int32_t hMin = std::min(a.height, b.height), wMin = std::min(a.width, b.width);
  // tY stops at 20, but tMid may exceed it on tall tables: a height of 300 gives 20, a height of
  // 600 gives 30. tX stops at 45, reached from widths of about 900.
  const int32_t tY = std::min(20, std::max(G, static_cast<int32_t>(std::floor(hMin * 0.2f))));
  const int32_t small = static_cast<int32_t>(std::floor(hMin * 0.05f));
  const int32_t tMid = small >= tY ? small : tY;
  const int32_t tX = std::min(45, std::max(G, static_cast<int32_t>(std::floor(wMin * 0.05f))));
  const int32_t dX = std::max(std::abs(a.bottomLeft.x - b.topLeft.x), std::abs(a.bottomRight.x - b.topRight.x));
  if (dX > tX) return 0;
  const int32_t dY = std::abs((b.topLeft.y + b.topRight.y) / 2 - (a.bottomLeft.y + a.bottomRight.y) / 2);
  if (dY > tMid) return 0;
  return static_cast<float>(std::min(a.right, b.right) - std::max(a.left, b.left)) / static_cast<float>(tMid) >= 0.9f
             ? 1
             : 0;
}

namespace {

// A stable sort of member indices by key: a bottom-up merge sort through a
// scratch buffer, or an insertion sort when no scratch can be had (both
// keep equal keys in their order, like the neighbour swaps they replace).
template <class Key>
void StableSortMembers(int32_t* m, int32_t n, Key key) {
  if (n < 2) return;
  // Up to 32 members are sorted by insertion without a buffer. A longer list takes the same path
  // when the allocation fails, so sorting itself cannot fail.
  auto* scratch = n > 32 ? static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(n), sizeof(int32_t))) : nullptr;
  if (!scratch) {
    for (int32_t i = 1; i < n; ++i) {
      const int32_t v = m[i];
      int32_t j = i;
      // Moves past strictly larger keys only, which leaves equal keys in their order.
      for (; j > 0 && key(v) < key(m[j - 1]); --j) m[j] = m[j - 1];
      m[j] = v;
    }
    return;
  }
  int32_t* from = m;
  int32_t* to = scratch;
  for (int32_t width = 1; width < n; width *= 2) {
    for (int32_t lo = 0; lo < n; lo += 2 * width) {
      // Both ends are cut at n. With n = 40 and width 16 the last run starts at 32 and has no
      // partner, so it is simply copied over.
      const int32_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
      int32_t a = lo, b = mid, o = lo;
      while (a < mid && b < hi) to[o++] = key(from[b]) < key(from[a]) ? from[b++] : from[a++];
      while (a < mid) to[o++] = from[a++];
      while (b < hi) to[o++] = from[b++];
    }
    std::swap(from, to);
  }
  // Each pass swaps the two buffers, so an odd number of passes leaves the result in the scratch:
  // 40 members take six passes and end in m, 70 take seven and are copied back.
  if (from != m) std::copy(from, from + n, m);
  VK_FREE(scratch);
}

}  // namespace

void SortTableMembers(RuledTable* table, const TableCell* cells) {
  int32_t* m = table->cells;
  const int32_t n = table->cellCount;
  if (!m || n < 2) return;
  // Neighbour swaps on strictly smaller keys make a stable sort: by top;
  // then, within each run of neighbours on one top line, by left
  // (neighbours on other lines are never passed).
  StableSortMembers(m, n, [cells](int32_t c) { return cells[c].top; });
  // Needs the order by top from the step before, as only neighbours form a run. Two cells on one
  // top line with tops 100 and 102 and lefts 300 and 50 come out with the second first.
  for (int32_t s = 0; s < n;) {
    int32_t e = s + 1;
    while (e < n && cells[m[e]].topLine == cells[m[s]].topLine) ++e;
    StableSortMembers(m + s, e - s, [cells](int32_t c) { return cells[c].left; });
    s = e;
  }
}

namespace {

// The code of table q as seen from table p.
int32_t RelationCode(const RuledTable& p, const RuledTable& q) {
  // Each of the eight relations adds either its plain value, for a shared line, or that value
  // times REL_ALIGNED, for mere alignment, never both. 0 means the tables are unrelated.
  int32_t code = 0;
  // Two missing lines (-1) are not the same line.
  auto same = [](int32_t a, int32_t b) { return a >= 0 && a == b; };
  // One end within 20 pixels is enough, so sides that spread apart at the other end still count as
  // aligned.
  auto aligned = [](int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
    return std::min(std::abs(a1 - b1), std::abs(a2 - b2)) < 20;
  };
  // The larger of the two shares is taken, so a short table beside a tall one counts fully: rows 0
  // to 99 against 0 to 299 give 0.99. Ranges that lie apart give a negative share.
  auto overlapShare = [](int32_t lo1, int32_t hi1, int32_t lo2, int32_t hi2) {
    const float overlap = static_cast<float>(std::min(hi1, hi2) - std::max(lo1, lo2));
    return std::max(overlap / static_cast<float>(hi1 - lo1 + 1), overlap / static_cast<float>(hi2 - lo2 + 1));
  };
  // Same lines, or sides aligned within 20 pixels.
  if (same(p.leftLine, q.leftLine)) code |= REL_SAME_LEFT;
  else if (aligned(p.topLeft.x, q.topLeft.x, p.bottomLeft.x, q.bottomLeft.x)) code |= REL_SAME_LEFT * REL_ALIGNED;
  if (same(p.rightLine, q.rightLine)) code |= REL_SAME_RIGHT;
  else if (aligned(p.topRight.x, q.topRight.x, p.bottomRight.x, q.bottomRight.x)) code |= REL_SAME_RIGHT * REL_ALIGNED;
  if (same(p.topLine, q.topLine)) code |= REL_SAME_TOP;
  else if (aligned(p.topLeft.y, q.topLeft.y, p.topRight.y, q.topRight.y)) code |= REL_SAME_TOP * REL_ALIGNED;
  if (same(p.bottomLine, q.bottomLine)) code |= REL_SAME_BOTTOM;
  else if (aligned(p.bottomLeft.y, q.bottomLeft.y, p.bottomRight.y, q.bottomRight.y))
    code |= REL_SAME_BOTTOM * REL_ALIGNED;
  // Adjacency by a shared line, or by alignment with enough overlap.
  const bool rows = overlapShare(p.top, p.bottom, q.top, q.bottom) > 0.5f;
  const bool cols = overlapShare(p.left, p.right, q.left, q.right) > 0.5f;
  // The code tells where q lies: if p's left line is q's right line, q is to the left of p. A
  // shared line needs no overlap; alignment alone does.
  if (same(p.leftLine, q.rightLine)) code |= REL_LEFT_OF;
  else if (rows && aligned(p.topLeft.x, q.topRight.x, p.bottomLeft.x, q.bottomRight.x)) code |= REL_LEFT_OF * REL_ALIGNED;
  if (same(p.rightLine, q.leftLine)) code |= REL_RIGHT_OF;
  else if (rows && aligned(p.topRight.x, q.topLeft.x, p.bottomRight.x, q.bottomLeft.x)) code |= REL_RIGHT_OF * REL_ALIGNED;
  if (same(p.topLine, q.bottomLine)) code |= REL_ABOVE;
  else if (cols && aligned(p.topLeft.y, q.bottomLeft.y, p.topRight.y, q.bottomRight.y)) code |= REL_ABOVE * REL_ALIGNED;
  if (same(p.bottomLine, q.topLine)) code |= REL_BELOW;
  else if (cols && aligned(p.bottomLeft.y, q.topLeft.y, p.bottomRight.y, q.topRight.y)) code |= REL_BELOW * REL_ALIGNED;
  return code;
}

}  // namespace

// Stores both views, q seen from p and p seen from q, since the codes are not symmetric. p and q
// must be different tables. Returns 0 when either entry cannot be had.
int ComputeTableRelation(TableArray* tables, int32_t p, int32_t q) {
  RuledTable& P = tables->data[p];
  RuledTable& Q = tables->data[q];
  const int32_t pq = RelationCode(P, Q), qp = RelationCode(Q, P);
  int32_t* a = GetAt(RelationArray(&P), q);
  if (!a) return 0;
  *a = pq;
  int32_t* b = GetAt(RelationArray(&Q), p);
  if (!b) return 0;
  *b = qp;
  RelationArray(&P)->count = std::max<int32_t>(RelationArray(&P)->count, q + 1);
  RelationArray(&Q)->count = std::max<int32_t>(RelationArray(&Q)->count, p + 1);
  // Only clears the isolation marks; setting them takes a look at all relations, which
  // MarkIsolatedTables does.
  if (pq || qp) P.isolated = Q.isolated = 0;
  return 1;
}

void MarkIsolatedTables(TableArray* tables, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    RuledTable& t = tables->data[i];
    if (!Live(t) || t.dropped) continue;
    bool any = false;
    // Reads no further than the room of the relation list; a table without one is isolated. An
    // entry that was never set has to read as 0 for this to hold.
    const int32_t n = std::min<int64_t>(count, t.relations.data ? t.relations.capacity : 0);
    for (int32_t j = 0; j < n && !any; ++j) any = t.relations.data[j] != 0;
    t.isolated = any ? 0 : 1;
  }
}

// Folds table absorbed into table keep. Direction 0 joins across; otherwise lower tells whether
// the absorbed table lies below (1) or above (0). The absorbed record stays in the array and
// points to its keeper. Returns 0 only if the member list cannot grow.
int MergeRuledTables(TableArray* tables, int32_t keep, int32_t absorbed, const TableLine* h, const TableLine* v,
                     int32_t nV, int32_t nH, int32_t tableCount, int direction, int lower, const CellArray* cells) {
  (void)nV;
  (void)nH;
  RuledTable* K = &tables->data[keep];
  RuledTable* A = &tables->data[absorbed];
  for (int32_t i = 0; i < A->cellCount; ++i)
    if (!AddTableMember(K, A->cells[i])) return 0;
  // Set once all members have been copied, so a table never counts as absorbed while some of its
  // cells are still missing from the keeper.
  A->absorbedBy = keep;
  if (direction == 0) {
    K->topRight = A->topRight;
    K->bottomRight = A->bottomRight;
  } else if (lower) {
    // If the sides meet within 20 pixels, the absorbed table's lower corners are taken as they
    // are, which keeps a slant. Otherwise the corners are moved out to the common left and right:
    // lefts of 100 and 130 give 100 for both left corners.
    if (std::abs(K->bottomLeft.x - A->topLeft.x) < 21 && std::abs(K->bottomRight.x - A->topRight.x) < 21) {
      K->bottomLeft = A->bottomLeft;
      K->bottomRight = A->bottomRight;
    } else {
      const int32_t l = std::min(K->left, A->left), r = std::max(K->right, A->right);
      K->topLeft.x = K->bottomLeft.x = l;
      K->topRight.x = K->bottomRight.x = r;
      K->bottomLeft.y = A->bottomLeft.y;
      K->bottomRight.y = A->bottomRight.y;
    }
  } else {
    K->topLeft = A->topLeft;
    K->topRight = A->topRight;
  }
  K->topLeft = NonNegative(K->topLeft), K->topRight = NonNegative(K->topRight);
  K->bottomLeft = NonNegative(K->bottomLeft), K->bottomRight = NonNegative(K->bottomRight);
  K->left = std::min(K->left, A->left), K->top = std::min(K->top, A->top);
  K->right = std::max(K->right, A->right), K->bottom = std::max(K->bottom, A->bottom);
  // Worked out after the box has grown; before that it would give the old size.
  K->width = K->right - K->left + 1;
  K->height = K->bottom - K->top + 1;
  // Bounding lines: the outer one of both (ties: the absorbed table's).
  auto pick = [](int32_t k, int32_t a, int32_t kv, int32_t av, bool smaller, bool takeMissing) {
    if (k >= 0 && a >= 0) return (smaller ? av <= kv : av >= kv) ? a : k;
    // A side without a line takes the absorbed table's line only where that table reaches this
    // side of the result.
    if (k < 0 && takeMissing) return a;
    return k;
  };
  const bool across = direction == 0;
  // For a table joined below, takeMissing is false here: its top line runs through the inside of
  // the merged table and must not become the outer top line.
  K->topLine = pick(K->topLine, A->topLine, K->topLine >= 0 ? h[K->topLine].y0 : 0,
                    A->topLine >= 0 ? h[A->topLine].y0 : 0, true, across || lower == 0);
  K->bottomLine = pick(K->bottomLine, A->bottomLine, K->bottomLine >= 0 ? h[K->bottomLine].y0 : 0,
                       A->bottomLine >= 0 ? h[A->bottomLine].y0 : 0, false, across || lower == 1);
  K->leftLine = pick(K->leftLine, A->leftLine, K->leftLine >= 0 ? v[K->leftLine].x0 : 0,
                     A->leftLine >= 0 ? v[A->leftLine].x0 : 0, true, !across || lower == 0);
  K->rightLine = pick(K->rightLine, A->rightLine, K->rightLine >= 0 ? v[K->rightLine].x0 : 0,
                      A->rightLine >= 0 ? v[A->rightLine].x0 : 0, false, !across || lower == 1);
  // All members must be in the list by now. Sorting may change which cell comes first, and later
  // steps read cells[0].
  SortTableMembers(K, cells->data);
  if (K->indexed && Live(*K) && !K->dropped) {
    bool ok = true;
    for (int32_t q = 0; q < tableCount && ok; ++q) {
      const RuledTable& Q = tables->data[q];
      if (q == keep || !Q.indexed || !Live(Q) || Q.dropped) continue;
      ok = ComputeTableRelation(tables, keep, q) == 1;
      K = &tables->data[keep];
    }
    // If a relation could not be stored, the isolation marks keep their earlier values and the
    // merge still counts as done.
    if (ok) MarkIsolatedTables(tables, tableCount);
  }
  A = &tables->data[absorbed];
  K->thickness = A->thickness = std::max(K->thickness, A->thickness);
  return 1;
}

// Table k starts from cell k. Each round joins tables across and then down, always into the table
// with the outer loop's index. Absorbed and dropped tables stay in the array, so tableCount
// remains the number of cells, not of final tables.
int AssembleRuledTables(TableLine* h, TableLine* v, int32_t nV, int32_t nH, CellArray* cells, int32_t cellCount,
                        TableArray* tables, int32_t* tableCount, int64_t capacity, int32_t pageWidth,
                        int32_t pageHeight) {
  (void)capacity;  // member lists grow to their real count
  *tableCount = 0;
  const int32_t G = GroupingTolerance(std::max(pageWidth, pageHeight));
  if (cellCount <= 0) return VKIP_OK;
  // Room for every table is made before the loops, so the references held across merges stay
  // valid.
  if (!EnsureCapacity(tables, cellCount) || !EnsureCapacity(cells, cellCount)) return VKIP_ERR_FAIL;
  for (int32_t k = 0; k < cellCount; ++k) {
    const TableCell& c = cells->data[k];
    RuledTable& t = tables->data[k];
    t = RuledTable{};
    *tableCount = k + 1;  // the release covers every table begun
    t.absorbedBy = -1;
    if (!AddTableMember(&t, k)) return VKIP_ERR_FAIL;
    t.left = c.left, t.top = c.top, t.right = c.right, t.bottom = c.bottom;
    t.topLeft = NonNegative(c.topLeft), t.topRight = NonNegative(c.topRight);
    t.bottomLeft = NonNegative(c.bottomLeft), t.bottomRight = NonNegative(c.bottomRight);
    t.width = t.right - t.left + 1;
    t.height = t.bottom - t.top + 1;
    t.topLine = c.topLine, t.bottomLine = c.bottomLine, t.leftLine = c.leftLine, t.rightLine = c.rightLine;
    // A removed cell still gets a table, which keeps the indices in step, but a dropped table
    // takes part in no merge.
    t.dropped = c.removed;
    t.notMergedAcross = t.notMergedDown = 1;
    t.thickness = std::max(std::max(Thickness(h, nH, c.topLine), Thickness(h, nH, c.bottomLine)),
                           std::max(Thickness(v, nV, c.leftLine), Thickness(v, nV, c.rightLine)));
    InitGrowableArray(RelationArray(&t), static_cast<int32_t>(std::min<int64_t>(1024, std::max<int64_t>(capacity, 1))), 1);
  }
  const int32_t n = cellCount;
  const TableCell* cd = cells->data;
  // One member can speak for its table: only tables with equal parents are merged, so all cells of
  // a table have the same parent, whichever is sorted first.
  auto parentOf = [&](const RuledTable& t) { return cd[t.cells[0]].parent; };
  int32_t live = n;
  for (int32_t rep = 0; rep < n; ++rep) {
    for (int direction = 0; direction < 2; ++direction)
      for (int32_t a = 0; a < n; ++a) {
        if (tables->data[a].dropped || !Live(tables->data[a])) continue;
        for (int32_t b = 0; b < n; ++b) {
          // Taken afresh for each b: A grows with every merge, so later candidates are tested
          // against the enlarged table. Candidates already passed over get another chance in the
          // next round.
          RuledTable& A = tables->data[a];
          RuledTable& B = tables->data[b];
          if (b == a || !Live(B) || B.dropped || !Live(A)) continue;
          if (parentOf(A) != parentOf(B)) continue;
          const int adjoin = direction == 0 ? TablesAdjoinHorizontally(A, B, G) : TablesAdjoinVertically(A, B, G);
          if (!adjoin) continue;
          if (direction == 0)
            A.notMergedAcross = B.notMergedAcross = 0;
          else
            A.notMergedDown = B.notMergedDown = 0;
          // Passes 1 for lower, because both adjoin tests accept b only to the right of or below
          // a.
          if (!MergeRuledTables(tables, a, b, h, v, nV, nH, *tableCount, direction, 1, cells)) return VKIP_ERR_FAIL;
        }
      }
    int32_t now = 0;
    for (int32_t t = 0; t < n; ++t) now += Live(tables->data[t]) ? 1 : 0;
    // Stops after the first round without a merge. Four cells in a 2 by 2 grid become two rows and
    // then one table in round one; round two finds the count still at 1 and ends.
    if (now >= live) break;
    live = now;
  }
  return VKIP_OK;
}

// In mode 1 small tables are only marked as dropped and no boxes are returned. Otherwise the
// tables are walked twice, first to count the boxes and then to fill an array of that size, which
// passes to the caller.
void ExtractTableCheckBoxes(const BitmapRecord* page, TableArray* tables, int32_t tableCount, CheckBoxRecord** boxes,
                            int32_t* boxCount, TableLine* h, int mode, const CellArray* cells) {
  *boxes = nullptr;
  *boxCount = 0;
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  const int32_t longer = std::max(W, H), shorter = std::min(W, H);
  const int64_t pageArea = static_cast<int64_t>(W) * H;
  const int64_t mostOfPage = static_cast<int64_t>(std::floor(static_cast<double>(pageArea) * 0.75));
  const bool dropAll = DropsEveryTable(W, H, tableCount);
  if (mode == 1) {
    const int32_t L = longer < 1000 ? 3 : 2;
    for (int32_t i = 0; i < tableCount; ++i) {
      RuledTable& t = tables->data[i];
      if (!Live(t) || t.dropped || t.cellCount <= 0) continue;
      const int32_t n = t.cellCount;
      // The area of the first cell stands for the cell size of the whole table, here and in the
      // second mode.
      const int64_t A = cells->data[t.cells[0]].area;
      if (n < L && (A < 10000 || A > mostOfPage)) t.dropped = 1;
      // On large pages only tables below L cells are affected, elsewhere those with up to three. A
      // table of three cells, the first of area 4000, is dropped on a page of 2000 by 3000 though
      // L is 2 there.
      if (shorter > 4000) {
        if (n < L && A < 100000) t.dropped = 1;
      } else if (n < 4 && A < 5000) {
        t.dropped = 1;
      }
      if (dropAll) t.dropped = 1;
    }
    return;
  }
  // The area limit for a check-box cell: 3600, or 60 by 60 pixels, up to a longer side of 3000,
  // and more on larger pages.
  const int64_t A0 = shorter <= 4000 ? (longer <= 3000 ? 3600 : 8600) : 15000;
  CheckBoxRecord* out = nullptr;
  int32_t count = 0, allocated = 0;
  for (int run = 0; run < 2; ++run) {
    // Marks on tables that give boxes must wait for the second run; set in the first, they would
    // hide those tables from the run that fills the array.
    const bool filling = run == 1;
    count = 0;
    auto record = [&](int32_t l, int32_t t, int32_t r, int32_t b, int32_t kind) {
      if (filling && out && count < allocated) {
        CheckBoxRecord& c = out[count];
        c = CheckBoxRecord{};
        c.left = l, c.top = t, c.right = r, c.bottom = b;
        c.kind = kind;
        c.boxWidth = r - l + 1;
        c.boxHeight = b - t + 1;
      }
      ++count;
    };
    for (int32_t i = 0; i < tableCount; ++i) {
      RuledTable& t = tables->data[i];
      if (!Live(t) || t.dropped || t.cellCount <= 0) continue;
      const TableCell& c0 = cells->data[t.cells[0]];
      const int64_t A = c0.area;
      const float hh = static_cast<float>(c0.bottom - c0.top + 1), ww = static_cast<float>(c0.right - c0.left + 1);
      // The shorter side over the longer, so 1 is a square: 30 by 40 gives 0.75 and passes the
      // limit of 0.65.
      const float aspect = ww > 0 && hh > 0 ? std::min(hh / ww, ww / hh) : 0.0f;
      if (A < A0 && t.cellCount == 1) {
        if (aspect > 0.65f) {
          record(t.left, t.top, t.right, t.bottom, 2);
          if (c0.topLine >= 0) {
            const TableLine& line = h[c0.topLine];
            float share = static_cast<float>(line.length) / static_cast<float>(std::max(1, c0.right - c0.left + 1));
            // Turned over when above 1, so the share tells how closely line and cell agree in
            // length. A line of 50 over a cell 45 wide gives 1.11, then 0.9, and the line is
            // marked as having no cells; a long ruling that merely passes the box keeps its mark.
            if (share > 1) share = 1 / share;
            if (filling && share > 0.8f) h[c0.topLine].hasCells = 0;
          }
        }
        // A small single cell is dropped as a table even when it is too oblong to be recorded as a
        // box.
        if (filling) t.dropped = 1;
      } else if (A < A0 && t.cellCount >= 2 && t.notMergedAcross == 1) {
        // The table was never joined across, so its cells form a column. The first cell's shape
        // decides for all of them.
        if (aspect > 0.65f)
          for (int32_t m = 0; m < t.cellCount; ++m) {
            const TableCell& c = cells->data[t.cells[m]];
            record(c.left, c.top, c.right, c.bottom, 3);
          }
        if (filling) t.dropped = 1;
      } else if (A < A0 && t.cellCount == 2 && t.notMergedDown == 1) {
        const TableCell& c1 = cells->data[t.cells[1]];
        // Two cells side by side count as separate boxes if their top lines differ or they share
        // no vertical line between them. Cells that do share one remain a table.
        const bool apart = c0.topLine != c1.topLine || (c0.leftLine != c1.rightLine && c0.rightLine != c1.leftLine);
        if (apart) {
          if (aspect > 0.65f) {
            record(c0.left, c0.top, c0.right, c0.bottom, 3);
            record(c1.left, c1.top, c1.right, c1.bottom, 3);
          }
          if (filling) t.dropped = 1;
        }
      } else if (A >= A0 && t.cellCount == 1 && A > mostOfPage) {
        // Marked in the first run already, which does no harm to the count because this branch
        // records nothing.
        t.dropped = 1;
      }
      // With dropAll the first run marks every table it visits, so the second finds none and the
      // count ends at 0.
      if (dropAll) t.dropped = 1;
    }
    // The second run takes place even with no boxes or no memory, since it also sets the dropped
    // marks.
    if (!filling && count > 0) {
      out = static_cast<CheckBoxRecord*>(VK_ALLOC(static_cast<size_t>(count), sizeof(CheckBoxRecord)));
      allocated = out ? count : 0;
    }
  }
  if (!out) count = 0;
  count = std::min(count, allocated);
  *boxes = out;
  *boxCount = count;
}

}  // namespace vkip
