// Zone binarization: a local threshold from the window mean and deviation,
// the edge strength and the zone's darkest value, inside caller zones; the
// rest of the page becomes white.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_quality.h"

namespace vkip {

void EmptyNestedZones(RECT* zones, int count) {
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      if (j == i) continue;
      const RECT& a = zones[i];
      RECT& z = zones[j];
      const int64_t cx = (static_cast<int64_t>(z.left) + z.right) / 2;
      const int64_t cy = (static_cast<int64_t>(z.top) + z.bottom) / 2;
      if (a.left < cx && cx < a.right && a.top <= cy && cy < a.bottom) {
        z.left = 0;
        z.top = 0;
        z.right = 0;
      }
    }
  }
}

int ZoneWindowHalfSize(const RECT* zones, int count, int pageHeight) {
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += static_cast<int64_t>(zones[i].bottom) - zones[i].top + 1;
  const int64_t h = sum / count;
  int64_t w = h / 3;
  if (count == 1 && static_cast<double>(h) > 0.8 * pageHeight) {
    w = pageHeight / 35;
    if (h < 150) w = h / 5;
  }
  return static_cast<int>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
}

}  // namespace vkip

namespace {

// The pixels of a zone that are binarized: columns l .. r-1, rows t .. b-1.
struct Area {
  int l, t, r, b;
  bool Binarized() const { return r - l > 2 && b - t > 2; }
  int64_t Pixels() const { return static_cast<int64_t>(r - l) * (b - t); }
};

Area AreaOf(const RECT& z, int width, int height) {
  Area a;
  a.l = std::min(std::max(z.left, 0), z.right);
  a.t = std::min(std::max(z.top, 0), z.bottom);
  a.r = std::min(std::max(z.right, 0), width);
  a.b = std::min(std::max(z.bottom, 0), height);
  return a;
}

// Per-zone working rows: the window statistics and the edge strength of
// one row at a time, the running column sums, and the zone's first row as
// it stood before the zone was written.
struct Planes {
  float* mean;
  float* deviation;
  float* edge;
  uint64_t* columnSum;
  uint64_t* columnSquares;
  uint8_t* firstRow;
};

// Window statistics over columns x-w+1 .. x+w and rows y-w+1 .. y+w,
// clipped to the zone, from running column sums; rows are visited in order
// from the zone's top. row(y) gives the zone's pixels of row y.
template <typename RowOf>
class WindowRows {
 public:
  WindowRows(const Area& z, int w, const Planes& pl, RowOf row) : z_(z), w_(w), pl_(pl), row_(row) {
    std::fill(pl.columnSum, pl.columnSum + (z.r - z.l), 0);
    std::fill(pl.columnSquares, pl.columnSquares + (z.r - z.l), 0);
    curA_ = z.t;
    curB_ = z.t - 1;
  }
  // Calls visit(i, sum, squares, area) for every column of row y.
  template <typename Visit>
  void Row(int y, Visit visit) {
    const int zw = z_.r - z_.l;
    const int ra = std::max(y - w_ + 1, z_.t), rb = std::min(y + w_, z_.b - 1);
    while (curB_ < rb) {
      const uint8_t* q = row_(++curB_);
      for (int i = 0; i < zw; ++i) {
        pl_.columnSum[i] += q[i];
        pl_.columnSquares[i] += static_cast<uint32_t>(q[i]) * q[i];
      }
    }
    while (curA_ < ra) {
      const uint8_t* q = row_(curA_++);
      for (int i = 0; i < zw; ++i) {
        pl_.columnSum[i] -= q[i];
        pl_.columnSquares[i] -= static_cast<uint32_t>(q[i]) * q[i];
      }
    }
    const int64_t rowsIn = rb - ra + 1;
    uint64_t sum = 0, squares = 0;
    int ca = 0, cb = -1;  // column window, zone-relative
    for (int i = 0; i < zw; ++i) {
      const int wa = std::max(i - w_ + 1, 0), wb = std::min(i + w_, zw - 1);
      while (cb < wb) {
        ++cb;
        sum += pl_.columnSum[cb];
        squares += pl_.columnSquares[cb];
      }
      while (ca < wa) {
        sum -= pl_.columnSum[ca];
        squares -= pl_.columnSquares[ca];
        ++ca;
      }
      visit(i, sum, squares, static_cast<int64_t>(wb - wa + 1) * rowsIn);
    }
  }

 private:
  Area z_;
  int w_;
  Planes pl_;
  RowOf row_;
  int curA_, curB_;
};

inline double WindowVariance(uint64_t sum, uint64_t squares, int64_t area) {
  const double ds = static_cast<double>(sum);
  const double var = (static_cast<double>(squares) - ds * (ds / static_cast<double>(area))) / static_cast<double>(area);
  return var < 0.0 ? 0.0 : var;
}

// Squared Sobel gradient at column x of row mid.
inline int SquaredGradient(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int x) {
  const int gx = 2 * (mid[x + 1] - mid[x - 1]) + (up[x + 1] - up[x - 1]) + (down[x + 1] - down[x - 1]);
  const int gy = 2 * (up[x] - down[x]) + (up[x - 1] - down[x - 1]) + (up[x + 1] - down[x + 1]);
  return gx * gx + gy * gy;
}

void BinarizeZone(uint8_t* work, const uint8_t* ref, size_t stride, const Area& z, int w, const Planes& pl) {
  const int zw = z.r - z.l, zh = z.b - z.t;
  // The sums read the zone's first row from the working image (an earlier
  // zone may have binarized it already), every other row from the page.
  // The first row is kept aside, since the zone's own output overwrites it
  // while later rows still take it into their windows.
  std::memcpy(pl.firstRow, work + static_cast<size_t>(z.t) * stride + z.l, static_cast<size_t>(zw));
  auto zoneRow = [&](int y) -> const uint8_t* {
    return y == z.t ? pl.firstRow : ref + static_cast<size_t>(y) * stride + z.l;
  };

  // Darkest value: every sample of the first row and column but the
  // top-left one; elsewhere a 0 does not count.
  int zmin = 255;
  {
    const uint8_t* row = zoneRow(z.t);
    for (int i = 1; i < zw; ++i) zmin = std::min<int>(zmin, row[i]);
    for (int y = z.t + 1; y < z.b; ++y) {
      const uint8_t* q = zoneRow(y);
      zmin = std::min<int>(zmin, q[0]);
      for (int i = 1; i < zw; ++i)
        if (q[i] != 0) zmin = std::min<int>(zmin, q[i]);
    }
  }
  // Mean without the first row and column.
  float zmean;
  {
    uint64_t s = 0;
    for (int y = z.t + 1; y < z.b; ++y) {
      const uint8_t* q = zoneRow(y);
      for (int i = 1; i < zw; ++i) s += q[i];
    }
    zmean = static_cast<float>(s) / static_cast<float>(static_cast<int64_t>(zh - 1) * (zw - 1));
  }

  // The largest edge strength (Sobel, interior only) and window deviation.
  // Both are rounded square roots of their squares, which grow with them,
  // so the largest square gives the same maximum.
  float gmax = -2147483648.0f;
  {
    int best = -1;
    for (int y = z.t + 1; y < z.b - 1; ++y) {
      const uint8_t* up = ref + static_cast<size_t>(y - 1) * stride;
      for (int x = z.l + 1; x < z.r - 1; ++x) best = std::max(best, SquaredGradient(up, up + stride, up + 2 * stride, x));
    }
    if (best >= 0) gmax = std::sqrt(static_cast<float>(best));
  }
  float smax = -2147483648.0f;
  {
    // A window whose exact spread, area x squares - sum^2 = variance x
    // area^2 (integers), lies clearly below the best variance so far cannot
    // give the maximum: only the others take the divisions. The margin
    // covers the rounding of the variance's formula, whose error grows
    // with the mean of the squares. Small windows keep the spread exact in
    // a double.
    double best = -1.0;
    WindowRows<decltype(zoneRow)> window(z, w, pl, zoneRow);
    for (int y = z.t; y < z.b; ++y)
      window.Row(y, [&](int, uint64_t sum, uint64_t squares, int64_t area) {
        if (area <= (int64_t{1} << 18) && best >= 0.0) {
          const double a = static_cast<double>(area);
          const double spread = static_cast<double>(squares * static_cast<uint64_t>(area) - sum * sum);
          if (spread + 1e-12 * static_cast<double>(squares) * a < best * a * a) return;
        }
        best = std::max(best, WindowVariance(sum, squares, area));
      });
    if (best >= 0.0) smax = static_cast<float>(std::sqrt(best));
  }

  // Without an edge or any spread the threshold is undefined: white.
  const bool defined = gmax > 0.0f && smax > 0.0f;
  if (!defined) {
    for (int y = z.t; y < z.b; ++y) std::memset(work + static_cast<size_t>(y) * stride + z.l, 255, static_cast<size_t>(zw));
    return;
  }
  const double divisor = static_cast<double>(2.1f);
  float* m = pl.mean;
  float* s = pl.deviation;
  float* g = pl.edge;
  WindowRows<decltype(zoneRow)> window(z, w, pl, zoneRow);
  for (int y = z.t; y < z.b; ++y) {
    window.Row(y, [&](int i, uint64_t sum, uint64_t squares, int64_t area) {
      m[i] = static_cast<float>(sum) / static_cast<float>(area);
      s[i] = static_cast<float>(std::sqrt(WindowVariance(sum, squares, area)));
    });
    std::fill(g, g + zw, 0.0f);
    if (y != z.t && y != z.b - 1) {
      const uint8_t* up = ref + static_cast<size_t>(y - 1) * stride;
      for (int x = z.l + 1; x < z.r - 1; ++x)
        g[x - z.l] = std::sqrt(static_cast<float>(SquaredGradient(up, up + stride, up + 2 * stride, x)));
    }
    const uint8_t* pr = ref + static_cast<size_t>(y) * stride;
    uint8_t* out = work + static_cast<size_t>(y) * stride;
    for (int i = 0; i < zw; ++i) {
      const int p = pr[z.l + i];
      const float mv = m[i];
      const float pf = static_cast<float>(p);
      double k = (static_cast<double>((gmax - g[i]) / gmax) + static_cast<double>(pf + zmean) * 0.5 / 255.0) /
                 divisor;
      const float top = std::max(pf, mv);
      if (top != 0.0f) k -= static_cast<double>(std::fabs(mv - pf) / top);
      const double t = static_cast<double>(mv) -
                       (1.0 - static_cast<double>(s[i]) / static_cast<double>(smax)) * k *
                           (static_cast<double>(mv) - zmin);
      out[z.l + i] = t >= p ? 0 : 255;
    }
  }
}

// Everything of the working image outside the binarized zones becomes 255.
void WhitenOutside(uint8_t* work, size_t stride, int width, int height, std::vector<Area> areas) {
  std::sort(areas.begin(), areas.end(), [](const Area& a, const Area& b) { return a.l < b.l; });
  for (int y = 0; y < height; ++y) {
    uint8_t* row = work + static_cast<size_t>(y) * stride;
    int x = 0;  // first column not yet known to be covered
    for (const Area& a : areas) {
      if (y < a.t || y >= a.b || a.r <= x) continue;
      if (a.l > x) std::memset(row + x, 255, static_cast<size_t>(a.l - x));
      x = a.r;
    }
    if (x < width) std::memset(row + x, 255, static_cast<size_t>(width - x));
  }
}

}  // namespace

VKIP_API(int) V_BinarizeZones(BitmapRecord* bitmap, RECT* zones, int count, int /*flags*/) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  if (count < 1) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  VKIP_TRY(vkip::CheckNotNull(zones));
  if (!(bitmap->stateFlags & VKB_STATE_ADDRESSABLE)) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  if (bitmap->bitDepth == 1) return VKIP_OK;
  // Palette colour is converted like every depth but 8-bit grey.
  if (!(bitmap->bitDepth == 8 && IsGrayImage(bitmap)))
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }

  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  vkip::EmptyNestedZones(zones, count);
  const int w = vkip::ZoneWindowHalfSize(zones, count, height);

  std::vector<Area> areas;
  int widest = 0;
  for (int i = 0; i < count; ++i) {
    const Area a = AreaOf(zones[i], width, height);
    if (!a.Binarized()) continue;
    areas.push_back(a);
    widest = std::max(widest, a.r - a.l);
  }

  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  const size_t bytes = static_cast<size_t>(height) * stride;
  vkip::ScopedBlock<uint8_t> work(VK_ALLOC(std::max<size_t>(bytes, 1), 1));
  if (!work) return VKIP_ERR_FAIL;
  VKIP_TRY(CopyBitmapToBuffer(bitmap, work.get()));
  vkip::ScopedBlock<uint8_t> ref;
  vkip::ScopedBlock<float> mean, deviation, edge;
  vkip::ScopedBlock<uint64_t> columnSum, columnSquares;
  vkip::ScopedBlock<uint8_t> firstRow;
  if (!areas.empty()) {
    const size_t cells = static_cast<size_t>(widest);
    ref.reset(VK_ALLOC(bytes, 1));
    mean.reset(VK_ALLOC(cells, sizeof(float)));
    deviation.reset(VK_ALLOC(cells, sizeof(float)));
    edge.reset(VK_ALLOC(cells, sizeof(float)));
    columnSum.reset(VK_ALLOC(cells, sizeof(uint64_t)));
    columnSquares.reset(VK_ALLOC(cells, sizeof(uint64_t)));
    firstRow.reset(VK_ALLOC(cells, 1));
    if (!ref || !mean || !deviation || !edge || !columnSum || !columnSquares || !firstRow) return VKIP_ERR_FAIL;
    std::memcpy(ref.get(), work.get(), bytes);
    const Planes planes{mean.get(), deviation.get(), edge.get(), columnSum.get(), columnSquares.get(), firstRow.get()};
    for (const Area& a : areas) {
      if (w < 1) {
        // No window: the threshold is undefined and the zone white.
        for (int y = a.t; y < a.b; ++y) std::memset(work.get() + static_cast<size_t>(y) * stride + a.l, 255, a.r - a.l);
        continue;
      }
      BinarizeZone(work.get(), ref.get(), stride, a, w, planes);
    }
  }
  WhitenOutside(work.get(), stride, width, height, areas);
  VKIP_TRY(CopyBufferToBitmap(bitmap, work.get()));
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
