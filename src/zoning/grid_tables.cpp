// Grid tables: the ruling lines of a page that cross one another, gathered
// into groups; every group large enough becomes a table candidate with its
// rectangle, corner points, a clean-rectangle test and a regular grid of
// cells between the rows and columns of its lines.
//
// The crossing matrix holds one bit per pair of lines, and the cell grids
// start with room for their own cells and grow when the refinement splits
// them, so that pages with many short lines or large grids stay small.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

// The symmetric crossing flags of n lines, one bit a pair, rows padded to
// whole 64-bit words.
class CrossingBits {
 public:
  bool Allocate(int n) {
    n_ = n;
    words_ = (static_cast<size_t>(n) + 63) / 64;
    bits_.reset(VK_ALLOC_ZEROED(words_ * static_cast<size_t>(std::max(n, 1)), sizeof(uint64_t)));
    return bits_.get() != nullptr;
  }
  bool Get(int i, int j) const { return (Row(i)[j >> 6] >> (j & 63)) & 1u; }
  void Set(int i, int j) { Row(i)[j >> 6] |= uint64_t{1} << (j & 63); }
  void Clear(int i, int j) { Row(i)[j >> 6] &= ~(uint64_t{1} << (j & 63)); }
  uint64_t* Row(int i) const { return bits_.get() + static_cast<size_t>(i) * words_; }
  size_t Words() const { return words_; }

 private:
  int n_ = 0;
  size_t words_ = 0;
  ScopedBlock<uint64_t> bits_;
};

// Visits the set bits of row i in ascending order; f(j) may clear bits.
template <class F>
void ForEachSet(const CrossingBits& m, int i, F&& f) {
  const uint64_t* row = m.Row(i);
  for (size_t w = 0; w < m.Words(); ++w) {
    uint64_t bits = row[w];
    while (bits) {
      const int b = __builtin_ctzll(bits);
      bits &= bits - 1;
      f(static_cast<int>(w * 64 + b));
    }
  }
}

// A zero resolution (unknown) counts as equal to the other.
bool EqualResolutions(const BitmapRecord* page) {
  return page->dpiX == page->dpiY || page->dpiX == 0 || page->dpiY == 0;
}

int CrossingTolerance(const BitmapRecord* page) {
  const double d = page->pixelWidth / 100.0;
  if (EqualResolutions(page)) return std::max(4, static_cast<int>(d));
  const double r = static_cast<double>(page->dpiY) / page->dpiX;
  return static_cast<int>(d * r) >= static_cast<int>(4 * r) ? static_cast<int>(r * d)
                                                             : static_cast<int>(r * 4.0);
}

void GroupBox(const RulingLine* lines, int n, const uint8_t* marked, int w, int h, RECT* box) {
  *box = RECT{w, h, 0, 0};
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    const RulingLine& l = lines[i];
    box->left = std::min<LONG>(box->left, std::min(l.x1, l.x2));
    box->top = std::min<LONG>(box->top, std::min(l.y1, l.y2));
    box->right = std::max<LONG>(box->right, std::max(l.x1, l.x2));
    box->bottom = std::max<LONG>(box->bottom, std::max(l.y1, l.y2));
  }
}

double Norm(double x, double y) { return std::sqrt(x * x + y * y); }

// Adds v to the sorted-later position list unless an end of the line lies
// within tol of a position already in it. False when the list is full.
void AddPosition(int32_t* list, int* n, int a, int b, int tol) {
  for (int k = 0; k < *n; ++k)
    if (std::abs(a - list[k]) <= tol || std::abs(b - list[k]) <= tol) return;
  if (*n >= kMaxGridPositions) return;  // full: further positions are dropped
  list[(*n)++] = a;
}

}  // namespace

void MeasureTableGroup(const BitmapRecord* page, const RulingLine* lines, int n, const uint8_t* marked, RECT* box,
                       POINT corners[4], int32_t* irregular) {
  GroupBox(lines, n, marked, page->pixelWidth, page->pixelHeight, box);
  int nh = 0, lv = 0;
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    if (lines[i].horizontal) ++nh;
    else lv = std::max(lv, lines[i].length);
  }
  const POINT targets[4] = {{box->left, box->top}, {box->left, box->bottom}, {box->right, box->bottom},
                            {box->right, box->top}};
  double d = 0;
  for (int c = 0; c < 4; ++c) {
    double best = -1;
    POINT at = targets[c];
    for (int i = 0; i < n; ++i) {
      if (!marked[i]) continue;
      const POINT ends[2] = {{lines[i].x1, lines[i].y1}, {lines[i].x2, lines[i].y2}};
      for (const POINT& p : ends) {
        const double dist = Norm(static_cast<double>(p.x - targets[c].x), static_cast<double>(p.y - targets[c].y));
        if (best < 0 || dist < best) {
          best = dist;
          at = p;
        }
      }
    }
    corners[c] = at;
    d = std::max(d, best);
  }
  const POINT tl = corners[0], bl = corners[1], br = corners[2], tr = corners[3];
  const int64_t height = box->bottom - box->top;
  const int64_t spanned = std::max(br.y, bl.y) - std::min(tl.y, tr.y);
  const int64_t allowed = std::min<int64_t>(nh > 0 ? lv / (2 * nh) : lv, height / 20);
  const double ax = tr.x - tl.x, ay = tr.y - tl.y, bx = br.x - bl.x, by = br.y - bl.y;
  const double ex = bl.x - tl.x, ey = bl.y - tl.y, cx = br.x - tr.x, cy = br.y - tr.y;
  const bool clean = d <= 0.1 * lv && height - spanned < allowed &&
                     ax * by - ay * bx < 0.02 * Norm(ax, ay) * Norm(bx, by) &&
                     ex * cy - ey * cx < 0.02 * Norm(ex, ey) * Norm(cx, cy);
  *irregular = clean ? 0 : 1;
}

int BuildGridCells(const BitmapRecord* page, const RulingLine* lines, int n, uint8_t* marked, RECT* cells,
                   int32_t* rows, int32_t* columns) {
  *rows = 0;
  *columns = 0;
  RECT box;
  GroupBox(lines, n, marked, page->pixelWidth, page->pixelHeight, &box);
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    if (lines[i].horizontal ? lines[i].length < (box.right - box.left) / 2
                            : lines[i].length < (box.bottom - box.top) / 2)
      marked[i] = 0;
  }
  ScopedBlock<int32_t> xs(VK_ALLOC(kMaxGridPositions, sizeof(int32_t)));
  ScopedBlock<int32_t> ys(VK_ALLOC(kMaxGridPositions, sizeof(int32_t)));
  if (!xs || !ys) return VKIP_ERR_FAIL;
  int nx = 2, ny = 2;
  xs[0] = box.left;
  xs[1] = box.right;
  ys[0] = box.top;
  ys[1] = box.bottom;
  const int tol = std::max(4, static_cast<int>(page->pixelWidth / 100.0));
  for (int i = 0; i < n; ++i) {
    if (!marked[i]) continue;
    if (lines[i].horizontal) AddPosition(ys.get(), &ny, lines[i].y1, lines[i].y2, tol);
    else AddPosition(xs.get(), &nx, lines[i].x1, lines[i].x2, tol);
  }
  std::sort(xs.get(), xs.get() + nx);
  std::sort(ys.get(), ys.get() + ny);
  int32_t r = ny - 1, c = nx - 1;
  // The cell buffer's limit: the lower rows are dropped.
  if (static_cast<int64_t>(r) * c > kMaxGridCells) r = kMaxGridCells / c;
  for (int32_t y = 0; y < r; ++y)
    for (int32_t x = 0; x < c; ++x) cells[y * c + x] = RECT{xs[x], ys[y], xs[x + 1], ys[y + 1]};
  *rows = r;
  *columns = c;
  return VKIP_OK;
}

int FindGridTables(BitmapRecord* page, BitmapRecord* workingPage, ZoneCandidate* candidates, int32_t* tableCount,
                   int threaded, int fullSize, int loose, int* lineResult) {
  *tableCount = 0;
  ScopedBlock<RulingLine> lines(VK_ALLOC(kMaxRulingLines, sizeof(RulingLine)));
  if (!lines) return VKIP_ERR_FAIL;
  int32_t found = 0;
  // The line search's own answer does not fail the finder: it goes on with
  // the lines that reached the list.
  const int lr = threaded ? FindRulingLinesThreaded(workingPage, lines.get(), &found, fullSize)
                         : FindRulingLines(workingPage, lines.get(), &found, fullSize);
  if (lineResult) *lineResult = lr;
  const int n = std::min<int>(found, kMaxRulingLines);

  CrossingBits cross;
  if (!cross.Allocate(n)) return VKIP_ERR_FAIL;
  const int T = CrossingTolerance(page);
  const int tx = loose ? 2 * T : T, ty = loose ? 4 * (T / 4) : T / 4;
  RulingLine* L = lines.get();
  for (int i = 0; i < n; ++i) {
    RulingLine& l = L[i];
    if (l.horizontal ? l.x1 > l.x2 : l.y1 > l.y2) {
      std::swap(l.x1, l.x2);
      std::swap(l.y1, l.y2);
    }
  }
  for (int i = 0; i < n; ++i) {
    if (!L[i].horizontal) continue;
    const RulingLine& h = L[i];
    const int64_t ym = (static_cast<int64_t>(h.y1) + h.y2) / 2;
    for (int j = 0; j < n; ++j) {
      if (L[j].horizontal) continue;
      const RulingLine& v = L[j];
      const int64_t xm = (static_cast<int64_t>(v.x1) + v.x2) / 2;
      if (static_cast<int64_t>(h.x1) - tx <= xm && xm <= static_cast<int64_t>(h.x2) + tx &&
          static_cast<int64_t>(v.y1) - ty <= ym && ym <= static_cast<int64_t>(v.y2) + ty) {
        cross.Set(i, j);
        cross.Set(j, i);
      }
    }
  }

  ScopedBlock<uint8_t> marked(VK_ALLOC(std::max(n, 1), 1));
  ScopedBlock<RECT> cellBuffer;
  if (!marked) return VKIP_ERR_FAIL;
  int32_t tables = 0;
  auto fail = [&]() {
    FreeCandidateGrids(candidates, tables);
    *tableCount = 0;
    return VKIP_ERR_FAIL;
  };
  const int minWidth = static_cast<int>(0.15 * page->pixelWidth);
  const int minHeight = static_cast<int>(0.2 * page->pixelHeight);
  for (int i = 0; i < n && tables < kMaxGridTables; ++i) {
    std::memset(marked.get(), 0, static_cast<size_t>(n));
    int markedCount = 0;
    bool crossed = false;
    auto mark = [&](int k) {
      if (!marked[k]) {
        marked[k] = 1;
        ++markedCount;
      }
    };
    ForEachSet(cross, i, [&](int k) {
      // Row i may have lost bit k to an earlier k of this loop.
      if (k == i || !cross.Get(i, k)) return;
      crossed = true;
      mark(i);
      mark(k);
      ForEachSet(cross, k, [&](int j) {
        if (j == k) return;
        mark(j);
        cross.Clear(k, j);
        cross.Clear(j, k);
      });
    });
    if (!crossed || markedCount <= 2) continue;
    ZoneCandidate& t = candidates[tables];
    std::memset(&t, 0, sizeof t);
    t.kind = kKindTable;
    RECT box;
    MeasureTableGroup(page, L, n, marked.get(), &box, t.corners, &t.irregular);
    t.left = box.left;
    t.top = box.top;
    t.right = box.right;
    t.bottom = box.bottom;
    if (!(box.right - box.left > minWidth || box.bottom - box.top > minHeight)) continue;
    if (!cellBuffer) {
      cellBuffer.reset(VK_ALLOC(kMaxGridCells, sizeof(RECT)));
      if (!cellBuffer) return fail();
    }
    int32_t rows = 0, columns = 0;
    if (BuildGridCells(page, L, n, marked.get(), cellBuffer.get(), &rows, &columns) != VKIP_OK) return fail();
    auto* grid = static_cast<TableGrid*>(VK_ALLOC_ZEROED(1, sizeof(TableGrid)));
    if (!grid) return fail();
    const int64_t cells = static_cast<int64_t>(rows) * columns;
    grid->limit = static_cast<int32_t>(std::min<int64_t>(cells * 2000, INT32_MAX));
    if (cells > 0 && ReserveGridCells(grid, cells) != VKIP_OK) {
      FreeTableGrid(grid);
      return fail();
    }
    if (cells > 0) std::memcpy(grid->cells, cellBuffer.get(), static_cast<size_t>(cells) * sizeof(RECT));
    grid->rows = rows;
    grid->columns = columns;
    grid->cellCount = static_cast<int32_t>(cells);
    t.grid = grid;
    ++tables;
  }
  *tableCount = tables;
  if (ImageHasRegion(workingPage)) ClearImageRegion(workingPage);
  return VKIP_OK;
}

}  // namespace vkip_zoning
