// Text-box grouping for table headers: words of one label side by side,
// blocks a small gap apart, labels stacked on several lines (unless a ruling
// line separates them), and the row links that chain labels into rows.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_table_header.h"

namespace {

using vkip::ScopedBlock;

enum { kRight = 0, kLeft = 1, kRightGap = 3, kLeftGap = 4, kMark = 5 };

int& W(TextObjectRecord& b, int k) { return b.marks[k]; }
int Hgt(const TextObjectRecord& b) { return b.bottom - b.top + 1; }
int Wid(const TextObjectRecord& b) { return b.right - b.left + 1; }
int Offset(const TextObjectRecord& a, const TextObjectRecord& b) {
  return std::min(std::abs(b.top - a.top), std::abs(b.bottom - a.bottom));
}
void ClearLinks(TextObjectRecord& b) { W(b, kRight) = W(b, kLeft) = W(b, kRightGap) = W(b, kLeftGap) = -1; }

// The boxes in the order of their tops and of their bottoms, so that a pass
// visits only the boxes whose top or bottom lies in a window around the
// current box instead of every box. The windows are wider than the pass's
// own tests, which still decide, and the boxes of a window are visited in
// index order: the links come out as those of the scan over every pair.
// Without memory for the orders every box is visited.
class RowWindows {
 public:
  RowWindows(const TextObjectRecord* boxes, int count, bool bottoms) : boxes_(boxes), count_(count) {
    const size_t n = static_cast<size_t>(std::max(count, 1));
    byTop_.reset(VK_ALLOC(n, sizeof(int32_t)));
    tops_.reset(VK_ALLOC(n, sizeof(int32_t)));
    picked_.reset(VK_ALLOC(bottoms ? 2 * n : n, sizeof(int32_t)));
    if (bottoms) {
      byBottom_.reset(VK_ALLOC(n, sizeof(int32_t)));
      bottoms_.reset(VK_ALLOC(n, sizeof(int32_t)));
    }
    ready_ = byTop_ && tops_ && picked_ && (!bottoms || (byBottom_ && bottoms_));
    if (!ready_) return;
    Order(byTop_.get(), tops_.get(), [](const TextObjectRecord& b) { return b.top; });
    if (bottoms) Order(byBottom_.get(), bottoms_.get(), [](const TextObjectRecord& b) { return b.bottom; });
  }

  // visit(j) for every box j, in index order, whose top lies in
  // [topLo, topHi] or (when the bottoms are ordered) whose bottom lies in
  // [bottomLo, bottomHi]; every box without the orders.
  template <class F>
  void Visit(int64_t topLo, int64_t topHi, int64_t bottomLo, int64_t bottomHi, F&& visit) {
    if (!ready_) {
      for (int j = 0; j < count_; ++j) visit(j);
      return;
    }
    int n = Pick(byTop_.get(), tops_.get(), topLo, topHi, picked_.get());
    if (byBottom_) n += Pick(byBottom_.get(), bottoms_.get(), bottomLo, bottomHi, picked_.get() + n);
    int32_t* p = picked_.get();
    std::sort(p, p + n);
    for (int k = 0; k < n; ++k)
      if (k == 0 || p[k] != p[k - 1]) visit(p[k]);
  }

 private:
  template <class Key>
  void Order(int32_t* order, int32_t* keys, Key key) {
    for (int i = 0; i < count_; ++i) order[i] = i;
    const TextObjectRecord* b = boxes_;
    std::sort(order, order + count_, [&](int32_t x, int32_t y) {
      const int kx = key(b[x]), ky = key(b[y]);
      return kx < ky || (kx == ky && x < y);
    });
    for (int i = 0; i < count_; ++i) keys[i] = key(b[order[i]]);
  }

  int Pick(const int32_t* order, const int32_t* keys, int64_t lo, int64_t hi, int32_t* out) const {
    if (lo > hi) return 0;
    const int32_t l = static_cast<int32_t>(std::clamp<int64_t>(lo, INT32_MIN, INT32_MAX));
    const int32_t h = static_cast<int32_t>(std::clamp<int64_t>(hi, INT32_MIN, INT32_MAX));
    const int32_t* first = std::lower_bound(keys, keys + count_, l);
    const int32_t* last = std::upper_bound(first, keys + count_, h);
    int n = 0;
    for (const int32_t* k = first; k != last; ++k) out[n++] = order[k - keys];
    return n;
  }

  const TextObjectRecord* boxes_;
  int count_;
  bool ready_ = false;
  ScopedBlock<int32_t> byTop_, tops_, byBottom_, bottoms_, picked_;
};

// A whole number of pixels beyond which |d| < limit cannot hold.
int64_t Reach(double limit) { return limit > 0 ? static_cast<int64_t>(std::ceil(limit)) + 1 : 0; }

}  // namespace

bool IsEmptyBox(const TextObjectRecord& b) {
  return b.left == 0 && b.top == 0 && b.right == 0 && b.bottom == 0 && b.charCount == 0;
}

void ResetHeaderBoxes(TextObjectRecord* boxes, int count) {
  for (int i = 0; i < count; ++i) {
    ClearLinks(boxes[i]);
    boxes[i].marks[2] = boxes[i].marks[kMark] = boxes[i].marks[6] = 0;
  }
}

void AbsorbHeaderBox(TextObjectRecord& x, TextObjectRecord& y) {
  const RECT a{x.left, x.top, x.right, x.bottom}, b{y.left, y.top, y.right, y.bottom};
  RECT u;
  if (!UnionRect(&u, &a, &b)) u = a;
  x.left = u.left;
  x.top = u.top;
  x.right = u.right;
  x.bottom = u.bottom;
  x.charCount += y.charCount;
  y.left = y.top = y.right = y.bottom = y.charCount = 0;
}

void MergeAdjacentWords(TextObjectRecord* boxes, int count, int H) {
  auto takesPart = [&](const TextObjectRecord& b) { return Hgt(b) >= 7 && b.bottom != 0 && b.charCount != 0; };
  // The offset test wants the tops or the bottoms within 0.3 H.
  RowWindows windows(boxes, count, true);
  const int64_t reach = Reach(0.3 * H);
  for (int i = 0; i < count; ++i) {
    TextObjectRecord& a = boxes[i];
    if (!takesPart(a)) continue;
    windows.Visit(int64_t{a.top} - reach, int64_t{a.top} + reach, int64_t{a.bottom} - reach,
                  int64_t{a.bottom} + reach, [&](int j) {
                    TextObjectRecord& c = boxes[j];
                    if (j == i || !takesPart(c)) return;
                    const int gap = c.left - a.right;
                    const float q1 = static_cast<float>(Hgt(a)) / static_cast<float>(Hgt(c));
                    const float q2 = static_cast<float>(Hgt(c)) / static_cast<float>(Hgt(a));
                    if (gap > -0.3 * H && gap < 0.6 * H && Offset(a, c) < 0.3 * H && Hgt(c) < 1.5 * H &&
                        ((q1 > 0.7f && q1 < 1.6f) || (q2 > 0.7f && q2 < 1.6f))) {
                      W(a, kRight) = j;
                      W(c, kLeft) = i;
                    }
                  });
  }
  for (int i = 0; i < count; ++i) {
    TextObjectRecord& a = boxes[i];
    if (W(a, kRight) < 0 || a.charCount == 0) continue;
    for (int cur = W(a, kRight), steps = 0; cur >= 0 && cur != i && steps < count && !IsEmptyBox(boxes[cur]); ++steps) {
      const int next = W(boxes[cur], kRight);
      AbsorbHeaderBox(a, boxes[cur]);
      W(a, kRight) = next;
      cur = next;
    }
  }
}

void LinkRowNeighbours(TextObjectRecord* boxes, int count, int H, double factor) {
  // The offset test wants the tops or the bottoms within 0.7 H.
  RowWindows windows(boxes, count, true);
  const int64_t reach = Reach(0.7 * H);
  for (int i = 0; i < count; ++i) {
    TextObjectRecord& a = boxes[i];
    if (IsEmptyBox(a)) continue;
    int best = INT_MAX;
    windows.Visit(int64_t{a.top} - reach, int64_t{a.top} + reach, int64_t{a.bottom} - reach, int64_t{a.bottom} + reach,
                  [&](int j) {
                    TextObjectRecord& c = boxes[j];
                    if (j == i || IsEmptyBox(c)) return;
                    const int gap = c.left - a.right;
                    if (!(gap >= 0 && gap < best)) return;
                    if (!(Offset(a, c) < 0.7 * H)) return;
                    if (!(Hgt(a) >= factor * H && Hgt(c) >= factor * H)) return;
                    const bool inside = (c.top >= 0.8 * a.top && 1.2 * a.bottom >= c.bottom) ||
                                        (a.top >= 0.8 * c.top && 1.2 * c.bottom >= a.bottom);
                    if (!inside) return;
                    if (!(static_cast<float>(Wid(a)) / static_cast<float>(Hgt(a)) > 0.8f &&
                          static_cast<float>(Wid(c)) / static_cast<float>(Hgt(c)) > 0.8f))
                      return;
                    W(a, kRight) = j;
                    W(c, kLeft) = i;
                    W(a, kRightGap) = gap;
                    W(c, kLeftGap) = gap;
                    W(a, kMark) = W(c, kMark) = 1;
                    best = gap;
                  });
  }
}

void MergeCloseBlocks(TextObjectRecord* boxes, int count, int H, const BitmapRecord* page) {
  ResetHeaderBoxes(boxes, count);
  LinkRowNeighbours(boxes, count, H, 0.75);
  for (int i = 0; i < count; ++i) W(boxes[i], kMark) = 0;
  const double width = page->pixelWidth;
  for (int i = 0; i < count; ++i) {
    if (W(boxes[i], kMark) || IsEmptyBox(boxes[i])) continue;
    int head = i;
    for (int steps = 0; W(boxes[head], kLeft) >= 0 && steps < count; ++steps) head = W(boxes[head], kLeft);
    W(boxes[head], kMark) = 1;
    int x = W(boxes[head], kRight);
    if (x < 0 || W(boxes[x], kRight) < 0) continue;
    int current = head;
    for (int steps = 0; x >= 0 && W(boxes[x], kRight) >= 0 && steps < count; ++steps) {
      TextObjectRecord& X = boxes[x];
      W(X, kMark) = 1;
      const int after = W(X, kRight);
      TextObjectRecord& C = boxes[current];
      if (W(C, kRightGap) / width < 0.009) {
        const int gap = W(X, kRightGap);
        AbsorbHeaderBox(C, X);
        W(C, kRight) = after;
        W(C, kRightGap) = gap;
        ClearLinks(X);
      } else {
        current = x;
      }
      x = after;
    }
  }
}

void MergeStackedBlocks(TextObjectRecord* boxes, int count, const RulingLineList* lines) {
  ResetHeaderBoxes(boxes, count);
  // The gap test wants the top of the lower box from 2 rows above the upper
  // box's bottom to 0.7 of its height below.
  RowWindows windows(boxes, count, false);
  for (int i = 0; i < count; ++i) {
    TextObjectRecord& a = boxes[i];
    if (IsEmptyBox(a)) continue;
    const int hi = Hgt(a), wi = Wid(a);
    windows.Visit(int64_t{a.bottom} - 2, int64_t{a.bottom} + Reach(0.7 * hi), 0, -1, [&](int j) {
      TextObjectRecord& c = boxes[j];
      if (j == i || IsEmptyBox(c)) return;
      const int gap = c.top - a.bottom;
      if (!(gap >= -2 && gap <= 0.7 * hi)) return;
      const int wj = Wid(c);
      const bool aligned = std::abs(a.left - c.left) < 0.3 * wi || std::abs(a.right - c.right) < 0.3 * wi ||
                           std::abs((a.left + wi / 2) - (c.left + wj / 2)) < 0.3 * wi;
      if (!aligned) return;
      if (!((c.left >= 0.8 * a.left && 1.2 * a.right >= c.right) || (a.left >= 0.8 * c.left && 1.2 * c.right >= a.right)))
        return;
      const float q = static_cast<float>(Hgt(c)) / static_cast<float>(hi);
      if (!(q > 0.7f && q < 1.5f)) return;
      bool blocked = false;
      for (int k = 0; lines && lines->records && k < lines->count && !blocked; ++k) {
        const RulingLineRecord& l = lines->records[k];
        blocked = l.row > a.top && l.row < c.bottom && l.firstColumn < a.left && l.firstColumn < c.left &&
                  l.firstColumn + l.length > a.right && l.firstColumn + l.length > c.right;
      }
      if (blocked) return;
      W(a, kRight) = j;
      W(c, kLeft) = i;
      W(a, kRightGap) = gap;
      W(c, kLeftGap) = gap;
    });
  }
  for (int i = 0; i < count; ++i) {
    TextObjectRecord& a = boxes[i];
    if (IsEmptyBox(a) || W(a, kLeft) == W(a, kRight)) continue;
    int head = i;
    for (int steps = 0; W(boxes[head], kLeft) >= 0 && steps < count; ++steps) head = W(boxes[head], kLeft);
    TextObjectRecord& h = boxes[head];
    for (int steps = 0; W(h, kRight) >= 0 && W(h, kRight) != head && steps < count; ++steps) {
      TextObjectRecord& x = boxes[W(h, kRight)];
      const int next = W(x, kRight), gap = W(x, kRightGap);
      AbsorbHeaderBox(h, x);
      ClearLinks(x);
      W(h, kRight) = next;
      W(h, kRightGap) = gap;
    }
  }
}
