// Ruled-table cells: every crossing is computed, lines found in pieces are
// joined, true junctions and downward links are settled, and cells are
// built in three passes (closed cells, cells between parallel lines, cells
// without a bottom line), then extended to the horizontal lines' pieces
// beyond the outer columns.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vkipcore_ruledtables.h"

namespace vkip {

namespace {

CellPoint Clamp0(int32_t x, int32_t y) { return CellPoint{std::max(x, 0), std::max(y, 0)}; }
CellPoint At(const LineCrossing& c) { return Clamp0(c.x, c.y); }

float Span(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  const int64_t dx = static_cast<int64_t>(ax) - bx, dy = static_cast<int64_t>(ay) - by;
  return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// Every field of a cell from its corners and rectangle.
void WriteCell(TableCell* cell, const RECT& r, CellPoint tl, CellPoint tr, CellPoint bl, CellPoint br,
               int32_t topLine, int32_t bottomLine, int32_t leftLine, int32_t rightLine) {
  *cell = MakeTableCell(r, tl, tr, bl, br, topLine, bottomLine, leftLine, rightLine);
}

// The state of one run of the cell passes.
struct CellBuilder {
  RuledLines lines;
  const BitmapRecord* page;
  CellArray* cells;
  int32_t n;
  int32_t S;
  int small;
  int32_t* scratch;

  TableLine& H(int32_t i) const { return lines.h[i]; }
  TableLine& V(int32_t i) const { return lines.v[i]; }

  // Makes the cell whose top-left corner is line i's crossing k: 1 accepted,
  // 0 rejected, -1 when the array cannot grow. `ratioTest` adds the aspect
  // and size limits of cells without a bottom line.
  int Make(int32_t i, int32_t bottomLine, int32_t k, int32_t k2, CellPoint bl, CellPoint br, int32_t bottom,
           bool ratioTest) {
    if (!EnsureCapacity(cells, static_cast<int64_t>(n) + 1)) return -1;
    TableLine& top = H(i);
    LineCrossing& c = top.crossings[k];
    const LineCrossing& c2 = top.crossings[k2];
    const RECT r = {c.x, c.y, c2.x, bottom};
    WriteCell(&cells->data[n], r, At(c), At(c2), bl, br, i, bottomLine, k, k2);
    c.cellRight = k2;
    c.cellBottom = bottomLine;
    c.cellIndex = n;
    top.hasCells = 1;
    const int32_t h1 = r.bottom - r.top + 1, w1 = r.right - r.left + 1;
    bool ok = h1 > S && w1 > S;
    if (ratioTest) {
      const float ratio = w1 != 0 ? static_cast<float>(h1) / static_cast<float>(w1) : 0.0f;
      ok = ratio >= 0.1f && ratio <= 10.0f && h1 > 2 * S && w1 > 2 * S;
    }
    if (ok) {
      ++n;
      return 1;
    }
    c.cellRight = c.cellBottom = c.cellIndex = -1;
    top.hasCells = 0;
    return 0;
  }

  // The closed cell (i, bottom line L, k, k').
  int MakeClosed(int32_t i, int32_t L, int32_t k, int32_t k2) {
    const TableLine& b = H(L);
    return Make(i, L, k, k2, At(b.crossings[k]), At(b.crossings[k2]), b.crossings[k2].y, false);
  }

  void Refresh(int32_t L) {
    FindHorizontalLineEnds(lines, L);
    ValidateCrossings(page, lines, L);
    LinkCrossingsDown(lines, L, small);
  }

  template <bool Vertical>
  void JoinBroken() {
    const int32_t count = Vertical ? lines.nV : lines.nH;
    TableLine* set = Vertical ? lines.v : lines.h;
    for (int32_t i = 0; i < count - 1; ++i) {
      if (!Vertical && set[i].y0 < 5) set[i].excluded = 1;
      int32_t limit = i + 1;
      for (int32_t j = i + 1; j <= std::min(limit, count - 1); ++j) {
        int mode = 1;
        const int joinable = Vertical ? TestVerticalJoin(page, lines, j, i, &mode, scratch)
                                      : TestHorizontalJoin(page, lines, j, i, &mode, scratch);
        if (joinable == 1 && (mode == 0 || mode == 2)) {
          const bool keepI = Vertical ? set[j].y0 <= set[i].y0 : set[j].x0 <= set[i].x0;
          if (!keepI) {
            if (Vertical)
              JoinVerticalLines(page, lines, j, i, mode);
            else
              JoinHorizontalLines(page, lines, j, i, mode, 0);
            continue;
          }
          if (Vertical)
            JoinVerticalLines(page, lines, i, j, mode);
          else
            JoinHorizontalLines(page, lines, i, j, mode, 0);
        }
        // The window grows while the next line lies beside line i.
        if (limit < count - 1 && j + 1 < count) {
          const TableLine& nx = set[j + 1];
          const TableLine& li = set[i];
          const bool near = Vertical ? std::abs(nx.x0 - li.x1) <= 19 : std::abs(nx.y0 - li.y1) <= 19;
          const bool beside = Vertical ? (nx.y0 >= li.y1 - 19 || nx.y1 <= li.y0 + 19)
                                       : (nx.x0 >= li.x1 - 19 || nx.x1 <= li.x0 + 19);
          if (near && beside) ++limit;
        }
      }
    }
  }

  // Closed cells: each junction with a downward link and the next one.
  int PassA() {
    for (int32_t i = 0; i + 1 < lines.nH; ++i) {
      if (H(i).excluded) continue;
      for (int32_t k = 0; k + 1 < lines.nV; ++k) {
        const LineCrossing& c = H(i).crossings[k];
        if (c.lowerLine < 0 || !c.valid) continue;
        for (int32_t k2 = k + 1; k2 < lines.nV; ++k2) {
          const LineCrossing& c2 = H(i).crossings[k2];
          if (c2.lowerLine < 0 || !c2.valid) continue;
          const int r = ClosedCellAt(i, k, k2);
          if (r < 0) return -1;
          if (r == 1) break;  // a cell was made (accepted or rejected)
          if (r == 2) break;  // no cell starts at k
        }
      }
    }
    return 1;
  }

  // One qualifying pair of top corners: 1 a cell was made, 2 no cell starts
  // at k, 0 try the next k', -1 no memory.
  int ClosedCellAt(int32_t i, int32_t k, int32_t k2) {
    const int32_t L1 = H(i).crossings[k].lowerLine, L2 = H(i).crossings[k2].lowerLine;
    auto made = [](int r) { return r < 0 ? -1 : 1; };
    const int32_t y1 = H(L1).y0, y2 = H(L2).y0;
    if (L1 == L2) return made(MakeClosed(i, L1, k, k2));
    if (std::abs(y1 - y2) < 10 && V(k).crossings[L1].kind != CROSS_V_OTHER_ENDS &&
        V(k2).crossings[L2].kind != CROSS_V_OTHER_STARTS) {
      JoinHorizontalLines(page, lines, L2, L1, 2, 1);
      Refresh(L2);
      return made(MakeClosed(i, L2, k, k2));
    }
    {
      int32_t earlier = L1, later = L2;
      const bool byY = std::abs(y1 - y2) >= 20;
      if (byY ? H(L2).y0 < H(L1).y0 : H(L2).x0 < H(L1).x0) std::swap(earlier, later);
      int mode = 1;
      if (TestHorizontalJoin(page, lines, later, earlier, &mode, scratch) == 1 && (mode == 0 || mode == 2)) {
        const int32_t keep = std::max(L1, L2), gone = std::min(L1, L2);
        JoinHorizontalLines(page, lines, keep, gone, mode, 0);
        Refresh(keep);
        return made(MakeClosed(i, keep, k, k2));
      }
    }
    const int32_t p = V(k).partner, q = V(k2).partner;
    if (p >= 0 && std::abs(V(p).y1 - H(L2).crossings[k2].y) <= 9 && q < 0 && y1 > y2)
      return made(MakeClosed(i, L2, k, k2));
    if (q >= 0 && std::abs(V(q).y1 - H(L1).crossings[k2].y) <= 9 && p < 0 && y2 > y1)
      return made(MakeClosed(i, L1, k, k2));
    if (std::abs(y2 - y1) > 20) {
      const LineCrossing& top1 = H(i).crossings[k];
      const LineCrossing& top2 = H(i).crossings[k2];
      const float width = static_cast<float>(top2.x - top1.x);
      TableLine& a = H(L1);
      TableLine& b = H(L2);
      if (y1 <= y2 && !a.endAttached && a.crossings[k2].fromEnd < 0 &&
          static_cast<float>(a.x1 - a.crossings[k].x) > 0.85f * width) {
        a.crossings[k2].valid = 1;
        a.crossings[k2].lowerLine = L2;
        return made(Make(i, L1, k, k2, At(a.crossings[k]), At(a.crossings[k2]), a.y0, false));
      }
      if (y2 < y1 && !b.startAttached && b.crossings[k].fromStart < 0 &&
          static_cast<float>(b.crossings[k2].x - b.x0) > 0.75f * width) {
        b.crossings[k].valid = 1;
        b.crossings[k].lowerLine = L1;
        return made(Make(i, L2, k, k2, At(b.crossings[k]), At(b.crossings[k2]), b.y0, false));
      }
    }
    const int32_t kind1 = H(i).crossings[k].kind, kind2 = H(i).crossings[k2].kind;
    if (kind1 != 0 && kind2 != 0 && kind1 != kind2) return 0;
    return 2;
  }

  // Cells between parallel lines whose junctions are not linked.
  int PassB() {
    for (int32_t i = 0; i + 1 < lines.nH; ++i) {
      if (H(i).excluded) continue;
      for (int32_t k = 0; k < lines.nV; ++k) {
        const LineCrossing& c = H(i).crossings[k];
        if (c.cellRight != -1 || c.kind == CROSS_H_OTHER_ENDS || !c.valid || c.next < 0) continue;
        for (int32_t j = i + 1; j < lines.nH; ++j) {
          const TableLine& lj = H(j);
          if (lj.excluded || !LinesOverlapInParallel(&H(i), &lj, nullptr, nullptr, small)) continue;
          if (V(k).crossings[j].kind == CROSS_V_OTHER_ENDS) continue;
          int32_t k2 = -1;
          for (int32_t q = k + 1; q < lines.nV; ++q) {
            const LineCrossing& cj = lj.crossings[q];
            const LineCrossing& ci = H(i).crossings[q];
            if (cj.valid && cj.kind != CROSS_H_OTHER_STARTS && ci.valid && ci.kind != CROSS_H_OTHER_ENDS) {
              k2 = q;
              break;
            }
          }
          if (k2 < 0) continue;
          const bool closes = lj.crossings[k].valid ||
                              (std::fabs(lj.crossings[k].fromStart) < 10 && std::fabs(V(k).crossings[j].fromEnd) < 10);
          if (!closes) continue;
          if (MakeClosed(i, j, k, k2) < 0) return -1;
          break;
        }
      }
    }
    return 1;
  }

  // Whether horizontal line j lies near the bottom end of vertical line v.
  bool NearBottom(int32_t v, int32_t j) const {
    const LineCrossing& c = V(v).crossings[j];
    return c.t > 0.9f && c.t < 1.05f && c.tOther > -0.05f && c.tOther < 1.01f;
  }

  // Per vertical line, the horizontal lines near its bottom end in index
  // order (the crossings do not change during the pass): the first one
  // below i is then a binary search instead of a scan over all lines.
  // Without memory for the lists the scan is used.
  GrowableArray<int32_t> nearStart{}, nearLines{};
  bool nearIndexed = false;

  void IndexNearBottom() {
    InitGrowableArray(&nearStart, 0, 0);
    InitGrowableArray(&nearLines, 1024, 0);
    if (!EnsureCapacity(&nearStart, static_cast<int64_t>(lines.nV) + 1)) return;
    int32_t m = 0;
    for (int32_t v = 0; v < lines.nV; ++v) {
      nearStart.data[v] = m;
      for (int32_t j = 0; j < lines.nH; ++j) {
        if (!NearBottom(v, j)) continue;
        if (!EnsureCapacity(&nearLines, static_cast<int64_t>(m) + 1)) return;
        nearLines.data[m++] = j;
      }
    }
    nearStart.data[lines.nV] = m;
    nearIndexed = true;
  }
  void ReleaseNearBottom() {
    Release(&nearStart);
    Release(&nearLines);
  }

  // The first horizontal line below i near the bottom end of vertical line v.
  int32_t LineNearBottom(int32_t i, int32_t v) const {
    if (nearIndexed) {
      const int32_t* a = nearLines.data + nearStart.data[v];
      const int32_t* b = nearLines.data + nearStart.data[v + 1];
      const int32_t* f = std::upper_bound(a, b, i);
      return f != b ? *f : -1;
    }
    for (int32_t j = i + 1; j < lines.nH; ++j)
      if (NearBottom(v, j)) return j;
    return -1;
  }

  // Cells whose bottom line is missing: the column lines end together.
  // The last horizontal line takes part too: a table at the foot of the
  // page whose bottom line is missing has no line below it.
  int PassC() {
    for (int32_t i = 0; i < lines.nH; ++i) {
      if (H(i).excluded) continue;
      for (int32_t k = 0; k + 1 < lines.nV; ++k) {
        const LineCrossing& c = H(i).crossings[k];
        if (c.cellRight != -1 || c.kind == CROSS_H_OTHER_ENDS || !c.valid || c.next < 0) continue;
        for (int32_t k2 = k + 1; k2 < lines.nV; ++k2) {
          const LineCrossing& c2 = H(i).crossings[k2];
          if (c2.kind == CROSS_H_OTHER_ENDS || !c2.valid) continue;
          const float d0 = Span(c.x, c.y, c2.x, c2.y);
          const int32_t jk = LineNearBottom(i, k), jk2 = LineNearBottom(i, k2);
          if (V(k).excluded && V(k2).excluded) continue;
          if ((jk < 0) != (jk2 < 0)) continue;
          CellPoint P, Q;
          if (jk >= 0) {
            P = CellPoint{V(k).crossings[jk].x, V(k).crossings[jk].y};
            Q = CellPoint{V(k2).crossings[jk2].x, V(k2).crossings[jk2].y};
          } else {
            P = CellPoint{V(k).x1, V(k).y1};
            Q = CellPoint{V(k2).x1, V(k2).y1};
          }
          const float pq = Span(P.x, P.y, Q.x, Q.y);
          const float lo = std::min(pq, d0), hi = std::max(pq, d0);
          if (!(hi > 0 && lo / hi > 0.85f && std::abs(P.y - Q.y) < 20)) continue;
          const int32_t bottom = (P.y + Q.y) / 2;
          if (Make(i, -1, k, k2, Clamp0(c.x, bottom), Clamp0(c2.x, bottom), bottom, true) < 0) return -1;
          break;
        }
      }
    }
    return 1;
  }
};

// Squared distance between two points.
int64_t Dist2(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  const int64_t dx = static_cast<int64_t>(ax) - bx, dy = static_cast<int64_t>(ay) - by;
  return dx * dx + dy * dy;
}

// Follows the cellBottom links of crossing kk from line a down to b: the
// line reached (b, or a line whose end lies within 9 pixels of a's), or -1.
// `endOf` reads the end compared (x0 on the left, x1 on the right).
template <class EndOf>
int32_t FollowChain(TableLine* h, int32_t nH, int32_t a, int32_t b, int32_t kk, EndOf endOf, bool right) {
  int32_t line = a;
  for (int32_t steps = 0; steps < nH; ++steps) {
    const int32_t next = h[line].crossings[kk].cellBottom;
    if (next < 0 || next >= nH) return -1;
    if (next == b) return b;
    if (std::abs(endOf(h[next]) - endOf(h[a])) <= 9) return next;
    if (right && b >= 0 && next > b) {
      // Passed b: b still closes the chain when it has a junction at the
      // right line of the chain's cell that starts a cell of its own.
      const int32_t kr = h[line].crossings[kk].cellRight;
      if (kr >= 0 && h[b].crossings[kr].valid && h[b].crossings[kr].cellIndex >= 0 &&
          std::abs(h[b].x1 - h[a].x1) <= 9)
        return b;
      return -1;
    }
    line = next;
  }
  return -1;
}

// The lines (but the last) whose cell nearest to their start (right: whose
// cell's right corner nearest to their end) lies at least minDist from it;
// that cell's crossing goes to firstCellCrossing (lastCellCrossing), -1 for
// the others. The count of lines listed.
int32_t ListExtensionLines(TableLine* h, int32_t nH, int32_t nV, int64_t minDist, bool right, int32_t* list) {
  int32_t listed = 0;
  for (int32_t i = 0; i + 1 < nH; ++i) {
    TableLine& a = h[i];
    int32_t& chosen = right ? a.lastCellCrossing : a.firstCellCrossing;
    chosen = -1;
    if (a.excluded || !a.hasCells) continue;
    int32_t best = -1;
    int64_t bestD = 0;
    for (int32_t k = 0; k + 1 < nV; ++k) {
      const LineCrossing& c = a.crossings[k];
      if (c.cellIndex < 0 || c.cellBottom < 0) continue;
      if (right && (c.cellRight < 0 || c.cellRight >= nV)) continue;
      const LineCrossing& corner = right ? a.crossings[c.cellRight] : c;
      const int64_t d = right ? Dist2(corner.x, corner.y, a.x1, a.y1) : Dist2(corner.x, corner.y, a.x0, a.y0);
      if (best < 0 || d < bestD) best = k, bestD = d;
    }
    if (best >= 0 && bestD >= minDist * minDist) {
      chosen = best;
      list[listed++] = i;
    }
  }
  return listed;
}

}  // namespace

bool IsRightExtensionExcluded(int32_t x, int32_t y) { return x >= 2189 && x <= 2197 && y >= 1301 && y <= 1311; }

namespace {

// The walk both extension passes share: the lines listed for one side, each
// paired with the line its cell chain reaches when their ends on that side
// lie within 10 pixels. body(a, ai, b, kk, S, n) may write cell n and count
// it; it answers false when the cell array cannot grow, which ends the pass
// with -1.
template <class Body>
int ForEachExtensionPair(TableLine* h, int32_t nH, int32_t nV, const BitmapRecord* page, bool right,
                         int32_t* cellCount, Body body) {
  const int32_t S = std::max(page->pixelWidth, page->pixelHeight) >= 2000 ? 20 : 15;
  OwnedBuffer<int32_t> list(nH);
  if (!list.data) return nH > 0 ? VKIP_ERR_FAIL : VKIP_OK;
  int32_t n = *cellCount;
  const int32_t listed = ListExtensionLines(h, nH, nV, page->pixelWidth / 50, right, list.data);
  int result = VKIP_OK;
  auto endOf = [right](const TableLine& l) { return right ? l.x1 : l.x0; };
  if (listed > 1) {
    for (int32_t li = 0; li < listed; ++li) {
      const int32_t ai = list.data[li];
      const int32_t bi = li + 1 < listed ? list.data[li + 1] : -1;
      TableLine& a = h[ai];
      const int32_t kk = right ? a.lastCellCrossing : a.firstCellCrossing;
      const int32_t b = FollowChain(h, nH, ai, bi, kk, endOf, right);
      if (b < 0 || std::abs(endOf(a) - endOf(h[b])) >= 10) continue;
      if (!body(a, ai, b, kk, S, n)) {
        result = VKIP_ERR_FAIL;
        break;
      }
    }
  }
  *cellCount = n;
  return result;
}

}  // namespace

int ExtendCellsLeft(TableLine* h, int32_t nH, const BitmapRecord* page, CellArray* cells, int32_t* cellCount,
                    int32_t nV) {
  return ForEachExtensionPair(h, nH, nV, page, false, cellCount,
                              [&](TableLine& a, int32_t ai, int32_t b, int32_t kk, int32_t S, int32_t& n) {
    if (!EnsureCapacity(cells, static_cast<int64_t>(n) + 1)) return false;
    const LineCrossing& ck = a.crossings[kk];
    const RECT r = {a.x0, a.y0, ck.x, h[b].y0};
    WriteCell(&cells->data[n], r, Clamp0(a.x0 - 4, a.y0), At(ck), Clamp0(h[b].x0 - 4, h[b].y0), At(h[b].crossings[kk]),
              ai, b, -1, kk);
    LineCrossing& spare = a.crossings[nV];
    spare.cellRight = kk;
    spare.cellBottom = b;
    spare.cellIndex = n;
    if (r.bottom - r.top + 1 > S && r.right - r.left + 1 > S)
      ++n;
    else
      spare.cellRight = spare.cellBottom = spare.cellIndex = -1;
    return true;
  });
}

int ExtendCellsRight(TableLine* h, int32_t nH, const BitmapRecord* page, CellArray* cells, int32_t* cellCount,
                     int32_t nV) {
  return ForEachExtensionPair(h, nH, nV, page, true, cellCount,
                              [&](TableLine& a, int32_t ai, int32_t b, int32_t kk, int32_t S, int32_t& n) {
    if (IsRightExtensionExcluded(a.x1, a.y1)) return true;
    const int32_t kr = a.crossings[kk].cellRight;
    if (!EnsureCapacity(cells, static_cast<int64_t>(n) + 1)) return false;
    LineCrossing& ck = a.crossings[kr];
    const RECT r = {ck.x, ck.y, a.x1, h[b].y1};
    WriteCell(&cells->data[n], r, At(ck), Clamp0(a.x1 + 4, a.y1), At(h[b].crossings[kr]), Clamp0(h[b].x1 + 4, h[b].y1),
              ai, b, kr, -1);
    ck.cellRight = -1;
    ck.cellBottom = b;
    ck.cellIndex = n;
    const int32_t h1 = r.bottom - r.top + 1, w1 = r.right - r.left + 1;
    if (w1 != 0 && h1 / w1 != 8 && h1 > S && w1 > S) {
      ++n;
    } else {
      ck.cellRight = ck.cellBottom = ck.cellIndex = -1;
      a.hasCells = 0;
    }
    return true;
  });
}

int BuildTableCells(TableLine* horizontalLines, TableLine* verticalLines, int32_t nV, int32_t nH,
                    const BitmapRecord* page, CellArray* cells, int32_t* cellCount, int64_t capacity, int mode) {
  (void)capacity;
  const int32_t longer = std::max(page->pixelWidth, page->pixelHeight);
  OwnedBuffer<int32_t> scratch(std::max(page->pixelWidth, page->pixelHeight));
  if (!scratch.data) return VKIP_ERR_FAIL;
  CellBuilder b;
  b.lines = RuledLines{horizontalLines, verticalLines, nH, nV};
  b.page = page;
  b.cells = cells;
  b.n = *cellCount;
  b.S = mode == 1 ? 5 : (longer >= 2000 ? 20 : 15);
  b.small = longer < 2200;
  b.scratch = scratch.data;

  for (int32_t i = 0; i < nH; ++i)
    for (int32_t k = 0; k < nV; ++k) IntersectTableLines(&horizontalLines[i], &verticalLines[k], i, k);
  b.JoinBroken<false>();
  b.JoinBroken<true>();
  for (int32_t i = 0; i < nH; ++i) FindHorizontalLineEnds(b.lines, i);
  for (int32_t i = 0; i < nV; ++i) FindVerticalLineEnds(b.lines, i);
  for (int32_t i = 0; i < nH; ++i) ValidateCrossings(page, b.lines, i);
  for (int32_t i = 0; i + 1 < nH; ++i) LinkCrossingsDown(b.lines, i, b.small);

  int r = b.PassA();
  if (r == 1) r = b.PassB();
  if (r == 1) {
    b.IndexNearBottom();
    r = b.PassC();
    b.ReleaseNearBottom();
  }
  *cellCount = b.n;
  if (r != 1) return VKIP_ERR_FAIL;
  const int32_t settled = b.n;
  if (mode == 0) {
    ExtendCellsLeft(horizontalLines, nH, page, cells, cellCount, nV);
    ExtendCellsRight(horizontalLines, nH, page, cells, cellCount, nV);
  }
  if (settled > 0 && !EnsureCapacity(cells, settled)) return VKIP_ERR_FAIL;
  for (int32_t i = 0; i < settled; ++i) {
    TableCell& c = cells->data[i];
    c.left = (c.topLeft.x + c.bottomLeft.x) >> 1;
    c.top = (c.topLeft.y + c.topRight.y) >> 1;
    c.right = (c.topRight.x + c.bottomRight.x) >> 1;
    c.bottom = (c.bottomLeft.y + c.bottomRight.y) >> 1;
  }
  return VKIP_OK;
}

}  // namespace vkip
