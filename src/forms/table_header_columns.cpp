// Column separators of a table header: dense ink columns of the header band
// tell whether it has inner vertical rules; sharp peaks of its column
// profile give the separators, and the rules of the table body below
// confirm, drop or replace them.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_table_header.h"

namespace {
using vkip::ScopedBlock;
}

int MarkProfileSpikes(const int32_t* p, int n, int32_t* out) {
  if (n <= 0) return VKIP_OK;
  std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(n));
  ScopedBlock<double> v(VK_ALLOC(static_cast<size_t>(n), sizeof(double)));
  ScopedBlock<double> m(VK_ALLOC(static_cast<size_t>(n), sizeof(double)));
  ScopedBlock<double> d(VK_ALLOC(static_cast<size_t>(n), sizeof(double)));
  if (!v || !m || !d) return VKIP_ERR_FAIL;
  if (n < 5) return VKIP_OK;
  for (int i = 0; i < n; ++i) v[i] = p[i];
  // m[k] and d[k]: mean and deviation of v[k - 5 .. k - 1] (of v[0 .. 4] for k = 4).
  auto window = [&](int k, int from) {
    double sum = 0.0;
    for (int i = from; i < from + 5; ++i) sum += v[i];
    m[k] = sum / 5.0;
    double q = 0.0;
    for (int i = from; i < from + 5; ++i) q += (v[i] - m[k]) * (v[i] - m[k]);
    d[k] = std::sqrt(q / 5.0);
  };
  window(4, 0);
  for (int k = 5; k < n; ++k) {
    if (std::fabs(p[k] - m[k - 1]) > 15.0 * d[k - 1]) {
      out[k] = p[k] > m[k - 1] ? p[k] : -1;
      v[k] = 0.5 * p[k] + 0.5 * v[k - 1];
    }
    window(k, k - 5);
  }
  return VKIP_OK;
}

namespace {

// A list of separators that grows as they are added.
struct SeparatorList {
  ScopedBlock<ColumnSeparator> items;
  int count = 0, room = 0;
  bool Add(const ColumnSeparator& s) {
    if (count == room) {
      const int grown = std::max(8, room * 2);
      void* p = VK_ALLOC(static_cast<size_t>(grown), sizeof(ColumnSeparator));
      if (p == nullptr) return false;
      if (count > 0) std::memcpy(p, items.get(), sizeof(ColumnSeparator) * static_cast<size_t>(count));
      items.reset(p);
      room = grown;
    }
    items[count++] = s;
    return true;
  }
};

}  // namespace

int FindColumnSeparators(int32_t* colInk, const int32_t* belowInk, RECT R, int C, int W, ColumnSeparator** kept,
                         int* keptCount, int* denseColumns) {
  *kept = nullptr;
  *keptCount = 0;
  *denseColumns = 0;
  const int l = R.left, t = R.top, r = R.right, b = R.bottom;
  const double w = r - l + 1, h = b - t + 1;
  const int bh = (b - t) / 2;
  for (int x = 0; x < W; ++x)
    if (colInk[x] < C) colInk[x] = 0;
  ScopedBlock<int32_t> SP(VK_ALLOC(static_cast<size_t>(std::max(W, 1)), sizeof(int32_t)));
  ScopedBlock<int32_t> BP(VK_ALLOC(static_cast<size_t>(std::max(W, 1)), sizeof(int32_t)));
  if (!SP || !BP) return VKIP_ERR_FAIL;
  VKIP_TRY(MarkProfileSpikes(colInk, W, SP.get()));
  VKIP_TRY(MarkProfileSpikes(belowInk, W, BP.get()));

  int maxCol = 0, nSep = 0, last = 0;
  for (int x = 1; x <= W - 2; ++x) {
    maxCol = std::max(maxCol, colInk[x]);
    if (colInk[x] > 0.8 * h && x - last > 0.02 * w &&
        ((colInk[x - 1] > 0.7 * h && colInk[x + 1] > 0.7 * h) || colInk[x] > 0.9 * h)) {
      ++nSep;
      last = x;
    }
  }
  *denseColumns = nSep;
  if (nSep == 0) return VKIP_OK;

  SeparatorList list;
  auto edge = [&](int x, int confirmed) { return ColumnSeparator{t, b, x, 100, b - t, confirmed, 0, 0}; };
  if (!list.Add(edge(l, 0))) return VKIP_ERR_FAIL;
  if (maxCol / h > 0.9) {
    // Spacing is counted from the left edge itself: a rule on the header's
    // left edge is that edge, not a second separator beside it.
    int at = l;
    for (int x = l; x < r; ++x) {
      if (static_cast<double>(SP[x]) / maxCol > 0.55 && static_cast<double>(C) / maxCol < 0.5 && x - at > 0.02 * w) {
        if (!list.Add(ColumnSeparator{t, b, x, static_cast<int>(100.0 * SP[x] / maxCol), b - t, 0, 0, 0}))
          return VKIP_ERR_FAIL;
        at = x;
      }
    }
  }
  if (std::abs(list.items[list.count - 1].x - r) > 15 && !list.Add(edge(r, 0))) return VKIP_ERR_FAIL;

  int maxB = 0;
  for (int x = l; x < r; ++x) maxB = std::max(maxB, BP[x]);
  if (bh > 0 && static_cast<double>(maxB) / bh > 0.9) {
    // Body lines: the peak detector marks the first two columns of a thick
    // rule, so adjacent strong columns count as one line.
    int strong = 0;
    for (int x = 0; x < W; ++x) strong += BP[x] > 0.9 * maxB && !(x > 0 && BP[x - 1] > 0.9 * maxB);
    const bool extra = maxB == bh && strong > list.count;
    if (list.count <= 2 || extra) {
      SeparatorList body;
      if (!body.Add(edge(l, 1))) return VKIP_ERR_FAIL;
      int at = l;
      for (int x = l; x < r; ++x) {
        if (static_cast<double>(BP[x]) / bh > 0.9 && x - at > 0.02 * w) {
          if (!body.Add(ColumnSeparator{t, b, x, static_cast<int>(100.0 * BP[x] / bh), b - t, 1, 0, 0}))
            return VKIP_ERR_FAIL;
          at = x;
        }
      }
      if (std::abs(body.items[body.count - 1].x - r) > 15 && !body.Add(edge(r, 1))) return VKIP_ERR_FAIL;
      list.items.reset(body.items.release());
      list.count = body.count;
      list.room = body.room;
    } else {
      for (int i = 0; i < list.count; ++i) {
        ColumnSeparator& s = list.items[i];
        if (s.dropped) continue;
        bool line = false;
        for (int x = std::max(s.x - 5, 0); x < std::min(s.x + 5, W) && !line; ++x)
          line = static_cast<double>(BP[x]) / bh > 0.8;
        if (line) {
          s.confirmed = 1;
          s.strength = std::min(s.strength + 20, 100);
        } else if (s.strength < 90) {
          s.strength = 0;
          s.dropped = 1;
        }
      }
    }
  }
  int n = 0;
  for (int i = 0; i < list.count; ++i)
    if (!list.items[i].dropped) list.items[n++] = list.items[i];
  if (n > 0) {
    *kept = list.items.release();
    *keptCount = n;
  }
  return VKIP_OK;
}
