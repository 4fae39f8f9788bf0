// Rolling-ball background subtraction.
//
// A ball of radius R is rolled under the intensity surface; the surface its
// top reaches is the background, which is subtracted (or, for a light
// background, added back towards white). To stay fast for large radii the
// smoothed image is first shrunk by block minima (factor 2^L), the ball
// (radius R >> L, trimmed by p per cent) is rolled over the small grid, and
// the background is interpolated back to full size, across and then down.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

// A value no minimum of the roll picks: points that do not take part.
constexpr int32_t kOutside = INT_MAX / 4;

// Eight lanes at a time (one AVX2 register, or two SSE2 ones); the loads and
// stores go through memcpy, so no alignment is assumed. The AVX2 forms are
// chosen at run time by a plain test of the processor (no resolver runs
// before the program starts).
typedef int32_t Lanes __attribute__((vector_size(32)));

// The roll's two passes with the outputs' lanes kept in registers over all
// ball points (a min and a max are exact in any order); four vectors at a
// time, so that four independent chains run, then one.
// Erosion: z[i] = min(kOutside, g[dy][i + dx] - ball[dy][dx]) over the ball,
// g[dy] = g0 + dy * stride.
template <int B>
inline __attribute__((always_inline)) void ErodeBlock(int32_t* z, const int32_t* g0, size_t stride,
                                                      const int32_t* ball, int n, int i) {
  Lanes acc[B];
  for (int b = 0; b < B; ++b) acc[b] = Lanes{} + kOutside;
  for (int dy = 0; dy < n; ++dy) {
    const int32_t* g = g0 + dy * stride + i;
    const int32_t* k = ball + dy * n;
    for (int dx = 0; dx < n; ++dx) {
      const int32_t kk = k[dx];
      for (int b = 0; b < B; ++b) {
        Lanes v;
        std::memcpy(&v, g + dx + 8 * b, sizeof v);
        v -= kk;
        acc[b] = acc[b] < v ? acc[b] : v;
      }
    }
  }
  std::memcpy(z + i, acc, sizeof acc);
}
inline __attribute__((always_inline)) void ErodeBody(int32_t* z, const int32_t* g0, size_t stride,
                                                     const int32_t* ball, int n, int count) {
  int i = 0;
  for (; i + 32 <= count; i += 32) ErodeBlock<4>(z, g0, stride, ball, n, i);
  for (; i + 8 <= count; i += 8) ErodeBlock<1>(z, g0, stride, ball, n, i);
  for (; i < count; ++i) {
    int32_t acc = kOutside;
    for (int dy = 0; dy < n; ++dy)
      for (int dx = 0; dx < n; ++dx) acc = std::min(acc, g0[dy * stride + i + dx] - ball[dy * n + dx]);
    z[i] = acc;
  }
}
// Dilation: t[j] = max(t[j], z[dy][j - dx] + ball[dy][dx]) over the ball
// points whose row z[dy] exists (null rows add nothing).
template <int B>
inline __attribute__((always_inline)) void DilateBlock(int32_t* t, const int32_t* const* zrows,
                                                       const int32_t* ball, int n, int j) {
  Lanes acc[B];
  std::memcpy(acc, t + j, sizeof acc);
  for (int dy = 0; dy < n; ++dy) {
    if (!zrows[dy]) continue;
    const int32_t* zr = zrows[dy] + j;
    const int32_t* k = ball + dy * n;
    for (int dx = 0; dx < n; ++dx) {
      const int32_t kk = k[dx];
      for (int b = 0; b < B; ++b) {
        Lanes v;
        std::memcpy(&v, zr - dx + 8 * b, sizeof v);
        v += kk;
        acc[b] = acc[b] > v ? acc[b] : v;
      }
    }
  }
  std::memcpy(t + j, acc, sizeof acc);
}
inline __attribute__((always_inline)) void DilateBody(int32_t* t, const int32_t* const* zrows,
                                                      const int32_t* ball, int n, int count) {
  int j = 0;
  for (; j + 32 <= count; j += 32) DilateBlock<4>(t, zrows, ball, n, j);
  for (; j + 8 <= count; j += 8) DilateBlock<1>(t, zrows, ball, n, j);
  for (; j < count; ++j) {
    int32_t acc = t[j];
    for (int dy = 0; dy < n; ++dy) {
      if (!zrows[dy]) continue;
      for (int dx = 0; dx < n; ++dx) acc = std::max(acc, zrows[dy][j - dx] + ball[dy * n + dx]);
    }
    t[j] = acc;
  }
}
void ErodeBase(int32_t* z, const int32_t* g0, size_t stride, const int32_t* ball, int n, int count) {
  ErodeBody(z, g0, stride, ball, n, count);
}
__attribute__((target("avx2"))) void ErodeAvx2(int32_t* z, const int32_t* g0, size_t stride, const int32_t* ball,
                                               int n, int count) {
  ErodeBody(z, g0, stride, ball, n, count);
}
void DilateBase(int32_t* t, const int32_t* const* zrows, const int32_t* ball, int n, int count) {
  DilateBody(t, zrows, ball, n, count);
}
__attribute__((target("avx2"))) void DilateAvx2(int32_t* t, const int32_t* const* zrows, const int32_t* ball, int n,
                                                int count) {
  DilateBody(t, zrows, ball, n, count);
}

// Below every value the dilation could make of a real point: padding of
// the eroded rows, which adds nothing to a maximum.
constexpr int32_t kBelow = INT_MIN / 2;

bool HasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// One row of the shrink: each sample position x of the work area (from
// column left) lowers its block's minimum by its brightest channel (the
// inverted value for a light background). Grey rows take the minimum (or,
// inverted, the maximum) of each whole block first.
template <class T>
void ShrinkRow(const T* row, int left, int width, int spp, int L, bool light, int maxVal, int32_t* dst) {
  const T* p = row + static_cast<size_t>(left) * spp;
  if (spp == 1) {
    const int f = 1 << L, blocks = width >> L;
    for (int j = 0; j < blocks; ++j, p += f) {
      int v = p[0];
      if (light) {
        for (int k = 1; k < f; ++k) v = std::max<int>(v, p[k]);
        v = maxVal - v;
      } else {
        for (int k = 1; k < f; ++k) v = std::min<int>(v, p[k]);
      }
      dst[j] = std::min(dst[j], v);
    }
    return;
  }
  for (int x = 0; x < width; ++x, p += spp) {
    int v = p[0];
    for (int c = 1; c < spp; ++c) v = std::max<int>(v, p[c]);
    if (light) v = maxVal - v;
    int32_t& s = dst[x >> L];
    s = std::min(s, v);
  }
}

// One result row: every sample minus (or, for a light background, plus)
// the background, through the gain table. Grey bytes with the identity
// gain (100) go eight at a time: the table then gives back its clamped
// index.
typedef uint8_t Bytes8 __attribute__((vector_size(8)));

template <bool kLight>
inline __attribute__((always_inline)) void ResultBytesIdentity(uint8_t* p, int width, const int32_t* bg,
                                                               int maxVal) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    Bytes8 bytes;
    std::memcpy(&bytes, p + x, sizeof bytes);
    const Lanes v = __builtin_convertvector(bytes, Lanes);
    Lanes b;
    std::memcpy(&b, bg + x, sizeof b);
    const Lanes top = Lanes{} + maxVal, zero = Lanes{};
    Lanes o;
    if (kLight) {
      o = v + b;
      o = o < top ? o : top;
    } else {
      o = v - b;
      o = o > zero ? o : zero;
      o = o < top ? o : top;
    }
    bytes = __builtin_convertvector(o, Bytes8);
    std::memcpy(p + x, &bytes, sizeof bytes);
  }
  for (; x < width; ++x) {
    const int v = p[x], b = bg[x];
    const int o = kLight ? std::min(v + b, maxVal) : std::max(v - b, 0);
    p[x] = static_cast<uint8_t>(std::min(o, maxVal));
  }
}
template <bool kLight>
void ResultBytesIdentityBase(uint8_t* p, int width, const int32_t* bg, int maxVal) {
  ResultBytesIdentity<kLight>(p, width, bg, maxVal);
}
template <bool kLight>
__attribute__((target("avx2"))) void ResultBytesIdentityAvx2(uint8_t* p, int width, const int32_t* bg, int maxVal) {
  ResultBytesIdentity<kLight>(p, width, bg, maxVal);
}

template <class T>
void ResultRow(T* row, int left, int width, int spp, const int32_t* bg, bool light, int maxVal,
               const uint32_t* gain, bool identity) {
  T* p = row + static_cast<size_t>(left) * spp;
  if constexpr (sizeof(T) == 1) {
    if (spp == 1 && identity) {
      if (HasAvx2())
        light ? ResultBytesIdentityAvx2<true>(p, width, bg, maxVal) : ResultBytesIdentityAvx2<false>(p, width, bg, maxVal);
      else
        light ? ResultBytesIdentityBase<true>(p, width, bg, maxVal) : ResultBytesIdentityBase<false>(p, width, bg, maxVal);
      return;
    }
  }
  for (int x = 0; x < width; ++x, p += spp) {
    const int b = bg[x];
    for (int c = 0; c < spp; ++c) {
      const int v = p[c];
      const int o = light ? std::min(v + b, maxVal) : std::max(v - b, 0);
      p[c] = static_cast<T>(gain[std::min(o, maxVal)]);
    }
  }
}

// out[x] = upper[x] + ((lower[x] - upper[x]) * k >> L), eight at a time.
inline __attribute__((always_inline)) void BlendRows(const int32_t* upper, const int32_t* lower, int k, int L,
                                                     int W, int32_t* out) {
  int x = 0;
  for (; x + 8 <= W; x += 8) {
    Lanes a, b;
    std::memcpy(&a, upper + x, sizeof a);
    std::memcpy(&b, lower + x, sizeof b);
    const Lanes o = a + (((b - a) * k) >> L);
    std::memcpy(out + x, &o, sizeof o);
  }
  for (; x < W; ++x) out[x] = upper[x] + ((lower[x] - upper[x]) * k >> L);
}
void BlendRowsBase(const int32_t* upper, const int32_t* lower, int k, int L, int W, int32_t* out) {
  BlendRows(upper, lower, k, L, W, out);
}
__attribute__((target("avx2"))) void BlendRowsAvx2(const int32_t* upper, const int32_t* lower, int k, int L, int W,
                                                   int32_t* out) {
  BlendRows(upper, lower, k, L, W, out);
}

// Interpolates one shrunk background row across the work area's width:
// samples at columns c = s 2^L for s = 1 .. Ws - 2, linear between them,
// continued linearly (clamped) to both edges.
void ExpandAcross(const int32_t* shrunkRow, int Ws, int L, int W, int maxVal, int32_t* out) {
  const int f = 1 << L;
  const int first = f, last = (Ws - 2) * f;
  for (int s = 1; s < Ws - 2; ++s) {
    const int32_t a = shrunkRow[s], b = shrunkRow[s + 1];
    for (int j = 0; j < f; ++j) out[s * f + j] = b + ((a - b) * (f - j) >> L);
  }
  out[last] = shrunkRow[Ws - 2];
  const int32_t leftStep = last > first ? out[first] - out[first + 1] : 0;
  for (int x = first - 1, t = 1; x >= 0; --x, ++t) out[x] = std::clamp(out[first] + t * leftStep, 0, maxVal);
  const int32_t rightStep = last > first ? out[last] - out[last - 1] : 0;
  for (int x = last + 1, t = 1; x < W; ++x, ++t) out[x] = std::clamp(out[last] + t * rightStep, 0, maxVal);
}

// The background rows of the work area, produced top to bottom from the
// shrunk background: rows s 2^L (s = 1 .. Hs - 2) are expanded across, the
// rows between them interpolated, those above the first and below the last
// continued linearly (clamped).
class BackgroundRows {
 public:
  BackgroundRows(const int32_t* shrunk, int Ws, int Hs, int L, int W, int maxVal)
      : shrunk_(shrunk), Ws_(Ws), Hs_(Hs), L_(L), W_(W), maxVal_(maxVal) {}

  bool Allocate() {
    for (auto& s : slots_) {
      s.row.reset(VK_ALLOC(static_cast<size_t>(W_) + 1, sizeof(int32_t)));
      if (!s.row) return false;
    }
    scratch_.reset(VK_ALLOC(static_cast<size_t>(W_) + 1, sizeof(int32_t)));
    return static_cast<bool>(scratch_);
  }

  // Background row y of the work area into out (W values).
  void Row(int y, int32_t* out) {
    const int f = 1 << L_;
    const int firstY = f, lastY = (Hs_ - 2) * f;
    if (y < firstY || y > lastY) {
      const bool above = y < firstY;
      const int edgeY = above ? firstY : lastY;
      const int32_t* edge = Across(edgeY >> L_);
      const int neighbourY = above ? edgeY + 1 : edgeY - 1;
      const bool single = lastY == firstY;
      Interpolated(single ? edgeY : neighbourY, scratch_.get());
      const int t = above ? firstY - y : y - lastY;
      for (int x = 0; x < W_; ++x) out[x] = std::clamp(edge[x] + t * (edge[x] - scratch_[x]), 0, maxVal_);
      return;
    }
    Interpolated(y, out);
  }

 private:
  struct Slot {
    int s = -1;
    ScopedBlock<int32_t> row;
  };

  // Row y between the first and last sample rows.
  void Interpolated(int y, int32_t* out) {
    const int s = y >> L_, k = y - (s << L_);
    const int32_t* upper = Across(s);
    if (k == 0) {
      if (out != upper) std::memcpy(out, upper, sizeof(int32_t) * W_);
      return;
    }
    const int32_t* lower = Across(s + 1);
    (HasAvx2() ? BlendRowsAvx2 : BlendRowsBase)(upper, lower, k, L_, W_, out);
  }

  const int32_t* Across(int s) {
    for (auto& slot : slots_)
      if (slot.s == s) return slot.row.get();
    Slot& slot = slots_[next_];
    next_ = (next_ + 1) % 3;
    slot.s = s;
    ExpandAcross(shrunk_ + static_cast<size_t>(s) * Ws_, Ws_, L_, W_, maxVal_, slot.row.get());
    return slot.row.get();
  }

  const int32_t* shrunk_;
  int Ws_, Hs_, L_, W_, maxVal_;
  Slot slots_[3];
  int next_ = 0;
  ScopedBlock<int32_t> scratch_;
};

}  // namespace

int SubtractBackgroundCore(BitmapRecord* bitmap, uint32_t radius, uint32_t shrink, uint32_t gain, uint32_t flags) {
  if (shrink > 4 || radius > 5000 || gain > 400) return VKIP_ERR_PARAM;
  if ((flags & ~0x11u) != 0) return VKIP_ERR_PARAM;
  const bool light = (flags & 0x1) != 0, keepBackground = (flags & 0x10) != 0;
  const RECT area = vkip::RegionBounds(bitmap);
  const int W = area.right - area.left, H = area.bottom - area.top;
  if (W < 3 || H < 3) return VKIP_ERR_PARAM;
  // Shrink level and trim by the radius's class.
  int L, p;
  if (radius <= 10) L = 0, p = 12;
  else if (radius <= 30) L = 1, p = 12;
  else if (radius <= 100) L = 2, p = 16;
  else L = 3, p = 20;
  if (shrink >= 1) L = static_cast<int>(shrink) - 1;
  if (W < 10 || H < 10) L = 0;
  // The shrunk grid must keep at least 4 x 4 samples, two of which (along
  // each side) carry the background back.
  while (L > 0 && ((W >> L) < 4 || (H >> L) < 4)) --L;
  const int Ws = W >> L, Hs = H >> L, f = 1 << L;
  const int r = static_cast<int>(radius) >> L;
  const int q = (2 * r * p) / 100;
  const int m = r - q;
  const int n = 2 * m + 1;

  ScopedRowReader image;
  VKIP_TRY(image.Open(bitmap, VKP_MODE_SAMPLES));
  const int bps = GetReaderBitsPerSample(image.get());
  const int spp = GetReaderSamplesPerPixel(image.get());
  const bool bytes = bps == 8;
  const int maxVal = bytes ? 255 : 65535;

  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  ScopedRowReader work;
  VKIP_TRY(work.Open(copy.get(), VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> row(AllocRowBuffer(work.get()));
  ScopedBlock<uint8_t> imageRow(AllocRowBuffer(image.get()));
  ScopedBlock<int32_t> shrunk(VK_ALLOC(static_cast<size_t>(Ws) * Hs, sizeof(int32_t)));
  ScopedBlock<int32_t> ball(VK_ALLOC(static_cast<size_t>(n) * n, sizeof(int32_t)));
  ScopedBlock<int32_t> bgRow(VK_ALLOC(static_cast<size_t>(W) + 1, sizeof(int32_t)));
  ScopedBlock<uint32_t> gainTable(VK_ALLOC(static_cast<size_t>(maxVal) + 1, sizeof(uint32_t)));
  if (!row || !imageRow || !shrunk || !ball || !bgRow || !gainTable) return VKIP_ERR_FAIL;
  BackgroundRows rows(shrunk.get(), Ws, Hs, L, W, maxVal);
  if (!rows.Allocate()) return VKIP_ERR_FAIL;
  for (int i = 0; i <= maxVal; ++i)
    gainTable[i] = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(i) * gain / 100, maxVal));

  const int rolledRows = Hs + 2 * m - 2;
  RowPassPlan plan;
  std::memset(&plan, 0, sizeof plan);
  plan.firstRow = area.top;
  plan.stepCount = W + Hs * f + std::max(rolledRows, 0) * 2 * m + H + (keepBackground ? 0 : H);
  VKIP_TRY(BeginRowPassPlanned(work.get(), 0, 100, &plan));
  VKIP_TRY(ReportRowProgress(work.get(), W));
  VKIP_TRY(vkip::Muted([&] { return SmoothImage(copy.get(), 3); }));

  for (int y = -m; y <= m; ++y)
    for (int x = -m; x <= m; ++x) {
      const int d = r * r - x * x - y * y;
      ball[(y + m) * n + (x + m)] = d > 0 ? static_cast<int32_t>(std::sqrt(static_cast<double>(d)) + 0.5) : 0;
    }

  // Rows in place where the stored rows are the reader's rows (opened after
  // the smoothing, which may give the copy new data).
  SampleRows copyRows(copy.get()), imageRows(bitmap);
  auto readCopy = [&](int y, uint8_t** p) {
    if (copyRows.direct()) {
      *p = copyRows.Row(y);
      return static_cast<int>(VKIP_OK);
    }
    *p = row.get();
    return ReadRow(work.get(), row.get(), y, nullptr, nullptr);
  };

  // Shrink by block minima of the brightest channel.
  std::fill(shrunk.get(), shrunk.get() + static_cast<size_t>(Ws) * Hs, maxVal);
  for (int y = 0; y < Hs * f; ++y) {
    uint8_t* src = nullptr;
    VKIP_TRY(readCopy(area.top + y, &src));
    int32_t* dst = shrunk.get() + static_cast<size_t>(y >> L) * Ws;
    if (bytes) {
      ShrinkRow(reinterpret_cast<const uint8_t*>(src), area.left, Ws * f, spp, L, light, maxVal, dst);
    } else {
      ShrinkRow(reinterpret_cast<const uint16_t*>(src), area.left, Ws * f, spp, L, light, maxVal, dst);
    }
    VKIP_TRY(ReportRowProgress(work.get(), 1));
  }

  // Roll: the window's lower-right corner runs over rows and columns
  // 1 .. side + 2m - 2; shrunk rows and columns 1 .. side - 1 take part.
  // In a grid padded by 2m on every side, where the points that do not take
  // part hold a value no minimum picks, the window of corner (cy, cx) starts
  // at padded (cy, cx); each ball point then is one pass along a whole row
  // of window positions.
  const int o = 2 * m;
  const int Gw = Ws + 2 * o, Gh = Hs + 2 * o;
  const int positions = Ws + o - 2;  // corner columns 1 .. Ws + 2m - 2
  ScopedBlock<int32_t> grid(VK_ALLOC(static_cast<size_t>(Gw) * Gh, sizeof(int32_t)));
  ScopedBlock<int32_t> top(VK_ALLOC(static_cast<size_t>(Gw) * Gh, sizeof(int32_t)));
  // The eroded rows, padded by n on the left and n + 16 on the right.
  const size_t zs = static_cast<size_t>(positions) + 2 * static_cast<size_t>(n) + 16;
  ScopedBlock<int32_t> z(VK_ALLOC(zs * static_cast<size_t>(std::max(rolledRows + 1, 1)), sizeof(int32_t)));
  ScopedBlock<const int32_t*> zrows(VK_ALLOC(static_cast<size_t>(n), sizeof(const int32_t*)));
  if (!grid || !top || !z || !zrows) return VKIP_ERR_FAIL;
  std::fill(grid.get(), grid.get() + static_cast<size_t>(Gw) * Gh, kOutside);
  std::fill(top.get(), top.get() + static_cast<size_t>(Gw) * Gh, -kOutside);
  std::fill(z.get(), z.get() + zs * static_cast<size_t>(std::max(rolledRows + 1, 1)), kBelow);
  for (int y = 1; y < Hs; ++y)
    std::memcpy(grid.get() + static_cast<size_t>(y + o) * Gw + o + 1, shrunk.get() + static_cast<size_t>(y) * Ws + 1,
                sizeof(int32_t) * (Ws - 1));
  auto* const erode = HasAvx2() ? ErodeAvx2 : ErodeBase;
  auto* const dilate = HasAvx2() ? DilateAvx2 : DilateBase;
  // Window corner (cy, 1 + i) starts at padded grid row cy, column 1 + i.
  auto zrow = [&](int cy) { return z.get() + static_cast<size_t>(cy) * zs + n; };
  for (int cy = 1; cy <= rolledRows; ++cy) {
    if (positions > 0) erode(zrow(cy), grid.get() + static_cast<size_t>(cy) * Gw + 1, static_cast<size_t>(Gw),
                             ball.get(), n, positions);
    VKIP_TRY(ReportRowProgress(work.get(), 2 * m));
  }
  // Top row Y, column 1 + j takes corner (cy, 1 + i) = (Y - dy, 1 + j - dx).
  if (positions > 0) {
    for (int Y = 1; Y <= rolledRows + n - 1; ++Y) {
      for (int dy = 0; dy < n; ++dy) {
        const int cy = Y - dy;
        zrows[dy] = cy >= 1 && cy <= rolledRows ? zrow(cy) : nullptr;
      }
      dilate(top.get() + static_cast<size_t>(Y) * Gw + 1, zrows.get(), ball.get(), n, positions + n - 1);
    }
  }
  // The expansion reads the background in place of the shrunk image.
  for (int y = 1; y < Hs; ++y)
    std::memcpy(shrunk.get() + static_cast<size_t>(y) * Ws + 1, top.get() + static_cast<size_t>(y + o) * Gw + o + 1,
                sizeof(int32_t) * (Ws - 1));
  for (int y = 0; y < H; ++y) {
    rows.Row(y, bgRow.get());
    const int32_t* bg = bgRow.get();
    if (keepBackground) {
      uint8_t* dst = nullptr;
      VKIP_TRY(readCopy(area.top + y, &dst));
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < spp; ++c) {
          const size_t i = static_cast<size_t>(area.left + x) * spp + c;
          if (bytes) dst[i] = static_cast<uint8_t>(bg[x]);
          else reinterpret_cast<uint16_t*>(dst)[i] = static_cast<uint16_t>(bg[x]);
        }
      if (!copyRows.direct()) VKIP_TRY(WritePassRow(work.get(), row.get(), area.top + y, nullptr, 0));
      VKIP_TRY(ReportRowProgress(work.get(), 1));
      continue;
    }
    uint8_t* px = imageRow.get();
    if (imageRows.direct()) {
      px = imageRows.Row(area.top + y);
    } else {
      VKIP_TRY(ReadRow(image.get(), imageRow.get(), area.top + y, nullptr, nullptr));
    }
    if (bytes) {
      ResultRow(px, area.left, W, spp, bg, light, maxVal, gainTable.get(), gain == 100);
    } else {
      ResultRow(reinterpret_cast<uint16_t*>(px), area.left, W, spp, bg, light, maxVal, gainTable.get(), gain == 100);
    }
    if (!imageRows.direct()) VKIP_TRY(WritePassRow(image.get(), imageRow.get(), area.top + y, nullptr, 0));
    VKIP_TRY(ReportRowProgress(work.get(), 2));
  }
  if (keepBackground) {
    image.reset();
    work.reset();
    copyRows.Close();
    return copy.HandOverTo(bitmap);
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

VKIP_API(int) V_SubtractBackgroundBitmap(BitmapRecord* bitmap, uint32_t radius, uint32_t shrink, uint32_t gain,
                                         uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  return SubtractBackgroundCore(bitmap, radius, shrink, gain, flags);
}
