// Settling the cells of ruled-table detection: final rectangles, removal of
// duplicates, the rest of a larger cell beside a smaller one at its left,
// shortening a larger cell that holds a smaller one at its right, parent
// links of nested cells and removal of cells mostly covered by smaller ones.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore_ruledtables.h"

namespace vkip {

namespace {

int64_t InterArea(const RECT& r) {
  return (static_cast<int64_t>(r.right) - r.left + 1) * (static_cast<int64_t>(r.bottom) - r.top + 1);
}

void SetFromCorners(TableCell* c) {
  c->left = (c->topLeft.x + c->bottomLeft.x) >> 1;
  c->top = (c->topLeft.y + c->topRight.y) >> 1;
  c->right = (c->topRight.x + c->bottomRight.x) >> 1;
  c->bottom = (c->bottomLeft.y + c->bottomRight.y) >> 1;
  c->area = (c->right - c->left + 1) * (c->bottom - c->top + 1);
}

CellPoint Corner(const LineCrossing& c) { return CellPoint{std::max(c.x, 0), std::max(c.y, 0)}; }

// The pair's larger and smaller cell (the smaller is i on equal areas) and
// their intersection area; false when they do not intersect.
bool Pair(const TableCell* cells, int32_t i, int32_t j, int32_t* big, int32_t* small, int64_t* inter) {
  RECT r;
  if (!IntersectCellRects(CellRect(cells[i]), CellRect(cells[j]), &r)) return false;
  if (cells[i].area <= cells[j].area)
    *big = j, *small = i;
  else
    *big = i, *small = j;
  *inter = InterArea(r);
  return true;
}

float Ratio(int64_t a, int64_t b) { return b > 0 ? static_cast<float>(a) / static_cast<float>(b) : 0.0f; }

// The cells that may intersect a rectangle, in ascending index order: a
// bucket grid over the cells' bounding box (cells spanning many buckets and
// cells added later are kept aside and always offered). Every pass of this
// file acts only on intersecting pairs, so visiting just these candidates in
// index order gives exactly the result of visiting all pairs. Without memory
// for the grid every cell is a candidate.
class CellCandidates {
 public:
  CellCandidates(const TableCell* cells, int32_t n, int32_t room) : n_(n), room_(std::max(n, room)) {
    if (n <= 0) return;
    int32_t l = cells[0].left, t = cells[0].top, r = cells[0].right, b = cells[0].bottom;
    for (int32_t i = 1; i < n; ++i) {
      l = std::min(l, cells[i].left), t = std::min(t, cells[i].top);
      r = std::max(r, cells[i].right), b = std::max(b, cells[i].bottom);
    }
    const double w = static_cast<double>(r) - l + 1, h = static_cast<double>(b) - t + 1;
    const double side = std::max(8.0, std::sqrt(w * h / std::max(1, n)));
    gx_ = static_cast<int32_t>(std::min(1024.0, std::ceil(w / side)));
    gy_ = static_cast<int32_t>(std::min(1024.0, std::ceil(h / side)));
    gx_ = std::max(gx_, 1), gy_ = std::max(gy_, 1);
    left_ = l, top_ = t;
    bw_ = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(w / gx_)));
    bh_ = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(h / gy_)));
    const size_t buckets = static_cast<size_t>(gx_) * gy_;
    start_ = static_cast<int32_t*>(VK_ALLOC_ZEROED(buckets + 1, sizeof(int32_t)));
    aside_ = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(room_), sizeof(int32_t)));
    stamp_ = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(room_), sizeof(int32_t)));
    list_ = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(room_), sizeof(int32_t)));
    if (!start_ || !aside_ || !stamp_ || !list_) {
      Drop();
      return;
    }
    // Counting pass, then filling pass.
    int64_t total = 0;
    for (int pass = 0; pass < 2; ++pass) {
      for (int32_t i = 0; i < n; ++i) {
        int32_t x0, y0, x1, y1;
        Span(cells[i], &x0, &y0, &x1, &y1);
        if (static_cast<int64_t>(x1 - x0 + 1) * (y1 - y0 + 1) > 64) {
          if (pass == 0) aside_[asideCount_++] = i;
          continue;
        }
        for (int32_t y = y0; y <= y1; ++y)
          for (int32_t x = x0; x <= x1; ++x) {
            const size_t k = static_cast<size_t>(y) * gx_ + x;
            if (pass == 0)
              ++start_[k + 1], ++total;
            else
              entries_[fill_[k]++] = i;
          }
      }
      if (pass == 0) {
        for (size_t k = 0; k < buckets; ++k) start_[k + 1] += start_[k];
        entries_ = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(std::max<int64_t>(total, 1)), sizeof(int32_t)));
        fill_ = static_cast<int32_t*>(VK_ALLOC(buckets, sizeof(int32_t)));
        if (!entries_ || !fill_) {
          Drop();
          return;
        }
        std::memcpy(fill_, start_, buckets * sizeof(int32_t));
      }
    }
    indexed_ = true;
  }
  ~CellCandidates() { Drop(); }
  CellCandidates(const CellCandidates&) = delete;
  CellCandidates& operator=(const CellCandidates&) = delete;

  // A cell appended after the grid was built.
  void Add(int32_t i) {
    n_ = std::max(n_, i + 1);
    if (!indexed_) return;
    if (asideCount_ >= room_ || i >= room_) {
      Drop();  // every cell is a candidate from now on
      return;
    }
    aside_[asideCount_++] = i;
  }

  // The candidates for rectangle r among cells below `limit`, ascending;
  // the count, written to *out (valid until the next call). Without the
  // grid: every index below limit.
  int32_t Find(const RECT& r, int32_t limit, const int32_t** out) {
    if (!indexed_) {
      *out = nullptr;
      return std::min(limit, n_);
    }
    ++epoch_;
    int32_t m = 0;
    auto take = [&](int32_t i) {
      if (i < limit && stamp_[i] != epoch_) stamp_[i] = epoch_, list_[m++] = i;
    };
    const int32_t x0 = Clamp((r.left - left_) / bw_, gx_), x1 = Clamp((r.right - left_) / bw_, gx_);
    const int32_t y0 = Clamp((r.top - top_) / bh_, gy_), y1 = Clamp((r.bottom - top_) / bh_, gy_);
    if (r.right >= left_ && r.bottom >= top_)
      for (int32_t y = y0; y <= y1; ++y)
        for (int32_t x = x0; x <= x1; ++x) {
          const size_t k = static_cast<size_t>(y) * gx_ + x;
          for (int32_t e = start_[k]; e < start_[k + 1]; ++e) take(entries_[e]);
        }
    for (int32_t a = 0; a < asideCount_; ++a) take(aside_[a]);
    std::sort(list_, list_ + m);
    *out = list_;
    return m;
  }

 private:
  static int32_t Clamp(int64_t v, int32_t n) { return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(v, n - 1))); }
  void Span(const TableCell& c, int32_t* x0, int32_t* y0, int32_t* x1, int32_t* y1) const {
    *x0 = Clamp((c.left - left_) / bw_, gx_), *x1 = Clamp((c.right - left_) / bw_, gx_);
    *y0 = Clamp((c.top - top_) / bh_, gy_), *y1 = Clamp((c.bottom - top_) / bh_, gy_);
  }
  void Drop() {
    for (int32_t** p : {&start_, &entries_, &fill_, &aside_, &stamp_, &list_})
      if (*p) VK_FREE(*p), *p = nullptr;
    indexed_ = false;
  }

  int32_t n_, room_;
  bool indexed_ = false;
  int32_t gx_ = 1, gy_ = 1, left_ = 0, top_ = 0;
  int64_t bw_ = 1, bh_ = 1;
  int32_t* start_ = nullptr;
  int32_t* entries_ = nullptr;
  int32_t* fill_ = nullptr;
  int32_t* aside_ = nullptr;
  int32_t asideCount_ = 0;
  int32_t* stamp_ = nullptr;
  int32_t epoch_ = 0;
  int32_t* list_ = nullptr;
};

// Candidate j at position p of a Find result (every index without the grid).
inline int32_t At(const int32_t* list, int32_t p) { return list ? list[p] : p; }

}  // namespace

bool IntersectCellRects(const RECT& a, const RECT& b, RECT* out) {
  RECT r = {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) return false;
  *out = r;
  return true;
}

int ResolveCellOverlaps(CellArray* array, int32_t* cellCount, TableLine* h) {
  int32_t n = *cellCount;
  if (n > 0 && !EnsureCapacity(array, n)) return VKIP_ERR_FAIL;
  for (int32_t i = 0; i < n; ++i) {
    TableCell& c = array->data[i];
    SetFromCorners(&c);
    c.removed = 0;
    c.parent = -1;
  }
  CellCandidates index(array->data, n, 2 * n + 1024);
  GrowableArray<int32_t> order;
  InitGrowableArray(&order, 1024, 0);
  // One pair of the first pass: -1 no memory, else 1 (go on).
  auto firstPass = [&](int32_t i, int32_t j) -> int {
    TableCell* cells = array->data;
    if (i == j || cells[j].removed) return 1;
    int32_t bi, si;
    int64_t inter;
    if (!Pair(cells, i, j, &bi, &si, &inter)) return 1;
    TableCell& big = cells[bi];
    TableCell& small = cells[si];
    if (Ratio(inter, big.area) > 0.8f) {
      small.removed = 1;
      return 1;
    }
    const int32_t vOverlap = std::min(small.bottom, big.bottom) - std::max(small.top, big.top);
    if (!(Ratio(inter, small.area) > 0.85f && static_cast<float>(vOverlap) > 0.9f * (big.bottom - big.top + 1)))
      return 1;
    if (std::abs(small.left - big.left) < std::abs(small.right - big.right)) {
      if (big.topLine < 0 || big.rightLine < 0 || big.bottomLine < 0 || small.rightLine < 0) return 1;
      const TableCell b = big;
      const int32_t splitLine = small.rightLine;
      if (!EnsureCapacity(array, static_cast<int64_t>(n) + 1)) return -1;
      cells = array->data;
      TableLine& top = h[b.topLine];
      const TableLine& bottom = h[b.bottomLine];
      LineCrossing& x = top.crossings[splitLine];
      x.valid = 1;
      x.lowerLine = x.cellBottom = b.bottomLine;
      x.cellRight = b.rightLine;
      x.cellIndex = n;
      top.hasCells = 1;
      TableCell& rest = cells[n];
      rest = TableCell{};
      rest.topLeft = Corner(x);
      rest.topRight = Corner(top.crossings[b.rightLine]);
      rest.bottomLeft = Corner(bottom.crossings[splitLine]);
      rest.bottomRight = Corner(bottom.crossings[b.rightLine]);
      SetFromCorners(&rest);
      rest.topLine = b.topLine;
      rest.bottomLine = b.bottomLine;
      rest.leftLine = splitLine;
      rest.rightLine = b.rightLine;
      rest.parent = -1;
      // It stays when no other live cell intersects it.
      const int32_t* list;
      const int32_t m = index.Find(CellRect(rest), n, &list);
      bool clear = true;
      for (int32_t p = 0; p < m && clear; ++p) {
        const int32_t o = At(list, p);
        if (o == i || o == j || cells[o].removed) continue;
        RECT r;
        if (IntersectCellRects(CellRect(rest), CellRect(cells[o]), &r)) clear = false;
      }
      if (clear) index.Add(n++);
    } else {
      if (big.topLine < 0 || big.leftLine < 0 || big.bottomLine < 0 || small.leftLine < 0) return 1;
      TableLine& top = h[big.topLine];
      const TableLine& bottom = h[big.bottomLine];
      big.topRight = Corner(top.crossings[small.leftLine]);
      big.bottomRight = Corner(bottom.crossings[small.leftLine]);
      SetFromCorners(&big);
      big.rightLine = small.leftLine;
      top.crossings[big.leftLine].cellRight = big.rightLine;
    }
    return 1;
  };
  for (int32_t i = 0; i < n; ++i) {
    if (array->data[i].removed) continue;
    // The candidates known now, then the cells added meanwhile (their
    // indices are above every candidate), as the full scan would meet them.
    const int32_t known = n;
    const int32_t* list;
    const int32_t m = index.Find(CellRect(array->data[i]), known, &list);
    // The list may be rewritten by the clearance query: copy it first.
    if (m > 0 && !EnsureCapacity(&order, m)) {
      Release(&order);
      *cellCount = n;
      return VKIP_ERR_FAIL;
    }
    for (int32_t p = 0; p < m; ++p) order.data[p] = At(list, p);
    for (int32_t p = 0; p < m; ++p) {
      if (array->data[i].removed) break;
      if (firstPass(i, order.data[p]) < 0) {
        Release(&order);
        *cellCount = n;
        return VKIP_ERR_FAIL;
      }
    }
    for (int32_t j = known; j < n; ++j) {
      if (array->data[i].removed) break;
      if (firstPass(i, j) < 0) {
        Release(&order);
        *cellCount = n;
        return VKIP_ERR_FAIL;
      }
    }
  }
  Release(&order);
  TableCell* cells = array->data;
  for (int32_t i = 0; i < n; ++i) {
    if (cells[i].removed) continue;
    const int32_t* list;
    const int32_t m = index.Find(CellRect(cells[i]), n, &list);
    for (int32_t p = 0; p < m; ++p) {
      const int32_t j = At(list, p);
      if (cells[i].removed) break;
      if (i == j || cells[j].removed) continue;
      int32_t bi, si;
      int64_t inter;
      if (!Pair(cells, i, j, &bi, &si, &inter)) continue;
      const float r = Ratio(inter, cells[bi].area);
      if (r > 0.8f) {
        cells[si].removed = 1;
      } else if (r > 0.2f) {
        if (cells[bi].leftLine < 0 || cells[bi].rightLine < 0)
          cells[bi].removed = 1;
        else if (cells[si].leftLine < 0 || cells[si].rightLine < 0)
          cells[si].removed = 1;
      }
    }
  }
  *cellCount = n;
  return VKIP_OK;
}

void LinkNestedCells(CellArray* array, int32_t n) {
  if (n <= 0 || !EnsureCapacity(array, n)) return;
  TableCell* cells = array->data;
  auto nestedInter = [&](int32_t i, int32_t j, RECT* r) {
    return IntersectCellRects(CellRect(cells[i]), CellRect(cells[j]), r) && r->right - r->left > 10 &&
           r->bottom - r->top > 10;
  };
  CellCandidates index(cells, n, n);
  for (int32_t i = 0; i < n; ++i) {
    if (cells[i].removed) continue;
    const int32_t* list;
    const int32_t m = index.Find(CellRect(cells[i]), n, &list);
    for (int32_t p = 0; p < m; ++p) {
      const int32_t j = At(list, p);
      if (j <= i || cells[j].removed) continue;
      RECT r;
      if (!nestedInter(i, j, &r)) continue;
      // Cells of equal area are never nested: with them a parent chain
      // could close into a loop (the duplicate removal that rules them out
      // may have stopped early for lack of memory).
      if (cells[i].area == cells[j].area) continue;
      const int32_t small = cells[i].area < cells[j].area ? i : j, big = small == i ? j : i;
      if (!(Ratio(InterArea(r), cells[small].area) > 0.85f)) continue;
      bool ancestor = false;
      int32_t up = cells[small].parent;
      for (int32_t steps = 0; up >= 0 && up < n && steps < n; ++steps, up = cells[up].parent)
        if (up == big) {
          ancestor = true;
          break;
        }
      if (!ancestor) cells[small].parent = big;
    }
  }
  // The intersections collected for one cell (at most 1000).
  RECT found[1000];
  for (int32_t c = 0; c < n; ++c) {
    if (cells[c].removed) continue;
    int32_t m = 0;
    const int32_t* list;
    const int32_t candidates = index.Find(CellRect(cells[c]), n, &list);
    for (int32_t p = 0; p < candidates && m < 1000; ++p) {
      const int32_t o = At(list, p);
      if (o == c || cells[o].removed || cells[o].area > cells[c].area || cells[o].parent == c) continue;
      RECT r;
      if (nestedInter(c, o, &r)) found[m++] = r;
    }
    if (m <= 2) continue;
    int64_t S = 0;
    for (int32_t a = 0; a < m; ++a) S += InterArea(found[a]);
    for (int32_t a = 0; a < m; ++a)
      for (int32_t b = a + 1; b < m; ++b) {
        RECT r;
        if (IntersectCellRects(found[a], found[b], &r)) S -= InterArea(r);
      }
    if (cells[c].area < 2 * S) cells[c].removed = 1;
  }
}

}  // namespace vkip

namespace vkip {

int NestTableCells(int32_t n, TableCell* cells) {
  for (int32_t i = 0; i < n; ++i) {
    TableCell& c = cells[i];
    c.childCount = 0;
    if (c.attached) VK_FREE(c.attached), c.attached = nullptr;
    c.area = (c.right - c.left + 1) * (c.bottom - c.top + 1);
    c.parent = -1;
  }
  CellCandidates index(cells, n, n);
  for (int32_t i = 0; i < n; ++i) {
    if (cells[i].removed) continue;
    const int32_t* list;
    const int32_t m = index.Find(CellRect(cells[i]), n, &list);
    for (int32_t p = 0; p < m; ++p) {
      const int32_t j = At(list, p);
      if (i == j || cells[j].removed) continue;
      RECT r;
      if (!IntersectCellRects(CellRect(cells[i]), CellRect(cells[j]), &r)) continue;
      const int32_t small = cells[i].area > cells[j].area ? j : i, big = small == i ? j : i;
      if (!(Ratio(InterArea(r), cells[small].area) > 0.91f)) continue;
      if (cells[small].parent < 0) {
        cells[small].parent = big;
        continue;
      }
      bool onChain = false;
      int32_t up = cells[small].parent;
      for (int32_t steps = 0; steps < 100 && up >= 0 && up < n; ++steps, up = cells[up].parent)
        if (up == big) {
          onChain = true;
          break;
        }
      if (!onChain) cells[small].parent = big;
    }
  }
  // Child lists sized to their real counts.
  for (int32_t i = 0; i < n; ++i)
    if (!cells[i].removed && cells[i].parent >= 0) ++cells[cells[i].parent].childCount;
  for (int32_t i = 0; i < n; ++i) {
    if (cells[i].childCount == 0) continue;
    cells[i].attached = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(cells[i].childCount), sizeof(int32_t)));
    if (!cells[i].attached) {
      // The buffers made so far stay attached (empty); they go with the cells.
      for (int32_t k = 0; k < n; ++k) cells[k].childCount = 0;
      return 0;
    }
    cells[i].childCount = 0;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (cells[i].removed || cells[i].parent < 0) continue;
    TableCell& parent = cells[cells[i].parent];
    parent.attached[parent.childCount++] = i;
  }
  return 1;
}

}  // namespace vkip
