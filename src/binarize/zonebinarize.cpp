// Zone binarization: a local threshold from the window mean and deviation,
// the edge strength and the zone's darkest value, inside caller zones; the
// rest of the page becomes white.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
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

namespace {
std::atomic<bool> gZoneScalarOnly{false};
}  // namespace

void SetZoneBinarizerScalarForTest(bool scalarOnly) { gZoneScalarOnly.store(scalarOnly); }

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

// Per-zone working rows: the running column sums and their prefix sums,
// one row's window sums, squares and areas for the scalar code (exact
// integers held in doubles), its squared edge strengths and edge terms,
// and the zone's first row as it stood before the zone was written.
struct Planes {
  uint64_t* columnSum;
  uint64_t* columnSquares;
  uint32_t* narrowSum;  // the column sums of the vector code, which stay below 2^32
  uint32_t* narrowSquares;
  float* inverseColumns;  // 1 / the column count of each window, for the vector code's estimates
  uint64_t* prefixSum;      // twice the zone's width and one more, for the padding
  uint64_t* prefixSquares;
  double* sum;
  double* squares;
  double* area;  // the vector code keeps each window's column count here
  int32_t* gradient;
  float* edge;
  uint8_t* firstRow;
};

bool UseAvx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return has && !vkip::gZoneScalarOnly.load(std::memory_order_relaxed);
}

// 0 <= v < 2^52 as a double, exactly: the value's bits under the exponent
// of 2^52, less 2^52.
__attribute__((target("avx2"))) inline __m256d SmallU64ToDouble(__m256i v) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000LL);
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_set1_pd(4503599627370496.0));
}

__attribute__((target("avx2"))) void AddColumnsAvx2(uint32_t* sum, uint32_t* squares, const uint8_t* q, int n,
                                                    bool subtract) {
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q + i)));
    const __m256i v2 = _mm256_mullo_epi32(v, v);
    __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(sum + i));
    __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(squares + i));
    s = subtract ? _mm256_sub_epi32(s, v) : _mm256_add_epi32(s, v);
    t = subtract ? _mm256_sub_epi32(t, v2) : _mm256_add_epi32(t, v2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sum + i), s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(squares + i), t);
  }
  for (; i < n; ++i) {
    const uint32_t v = q[i], v2 = v * v;
    sum[i] = subtract ? sum[i] - v : sum[i] + v;
    squares[i] = subtract ? squares[i] - v2 : squares[i] + v2;
  }
}

// out[i] = c[0] + .. + c[i] for i < n, four at a time: each group's own
// running sums are independent of the others, and only the carry from
// group to group is a chain.
__attribute__((target("avx2"))) void PrefixAvx2(const uint32_t* c, int n, uint64_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry = zero;
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i x = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(c + i)));
    x = _mm256_add_epi64(x, _mm256_slli_si256(x, 8));  // a, a+b, c, c+d
    x = _mm256_add_epi64(x, _mm256_blend_epi32(zero, _mm256_permute4x64_epi64(x, _MM_SHUFFLE(1, 1, 1, 1)), 0xF0));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_add_epi64(x, carry));
    carry = _mm256_add_epi64(carry, _mm256_permute4x64_epi64(x, _MM_SHUFFLE(3, 3, 3, 3)));
  }
  uint64_t run = static_cast<uint64_t>(_mm256_extract_epi64(carry, 0));
  for (; i < n; ++i) out[i] = run += c[i];
}

// One row's windows as the vector code reads them: the window of column i
// holds columns i - w + 1 .. i + w clipped to the zone, its sums are
// sum[i + w + 1] - sum[i - w + 1] (and likewise for the squares) of prefix
// sums padded with zeros on the left and with the row's total on the
// right, and its area is columns[i] x rows.
struct WindowView {
  const uint64_t* sum;
  const uint64_t* squares;
  const double* columns;
  const float* inverseColumns;
  double rows;
  float inverseRows;
  int w;
  void At(int i, double* s, double* q, double* a) const {
    *s = static_cast<double>(sum[i + w + 1] - sum[i - w + 1]);
    *q = static_cast<double>(squares[i + w + 1] - squares[i - w + 1]);
    *a = columns[i] * rows;
  }
};

__attribute__((target("avx2"))) inline __m256i LoadU64(const uint64_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline void LoadWindows(const WindowView& v, int i, __m256d* s, __m256d* q,
                                                        __m256d* a) {
  *s = SmallU64ToDouble(_mm256_sub_epi64(LoadU64(v.sum + i + v.w + 1), LoadU64(v.sum + i - v.w + 1)));
  *q = SmallU64ToDouble(_mm256_sub_epi64(LoadU64(v.squares + i + v.w + 1), LoadU64(v.squares + i - v.w + 1)));
  *a = _mm256_mul_pd(_mm256_loadu_pd(v.columns + i), _mm256_set1_pd(v.rows));
}

// Window statistics over columns x-w+1 .. x+w and rows y-w+1 .. y+w,
// clipped to the zone, from running column sums; rows are visited in order
// from the zone's top. row(y) gives the zone's pixels of row y. With lanes
// Row(y) leaves the padded prefix sums that View() describes, otherwise the
// row's window sums, squares and areas in the planes.
template <typename RowOf>
class WindowRows {
 public:
  // lanes: the vector code may be used; the sums then stay below 2^52.
  // The padding needs windows no wider than the zone, and the 32-bit column
  // sums need fewer than 66052 rows in a window.
  WindowRows(const Area& z, int w, const Planes& pl, RowOf row, bool lanes)
      : z_(z),
        w_(w),
        pl_(pl),
        row_(row),
        lanes_(lanes && 2 * static_cast<int64_t>(w) <= z.r - z.l &&
               std::min<int64_t>(2 * static_cast<int64_t>(w), z.b - z.t) < 66052) {
    const int zw = z.r - z.l;
    std::fill(pl.columnSum, pl.columnSum + zw, 0);
    std::fill(pl.columnSquares, pl.columnSquares + zw, 0);
    std::fill(pl.narrowSum, pl.narrowSum + zw, 0);
    std::fill(pl.narrowSquares, pl.narrowSquares + zw, 0);
    curA_ = z.t;
    curB_ = z.t - 1;
    pad_ = lanes_ ? w - 1 : 0;
    std::fill(pl.prefixSum, pl.prefixSum + pad_ + 1, 0);
    std::fill(pl.prefixSquares, pl.prefixSquares + pad_ + 1, 0);
    if (lanes_)
      for (int i = 0; i < zw; ++i) {
        const int columns = std::min(i + w, zw - 1) - std::max(i - w + 1, 0) + 1;
        pl.area[i] = static_cast<double>(columns);
        pl.inverseColumns[i] = 1.0f / static_cast<float>(columns);
      }
  }
  bool Lanes() const { return lanes_; }
  WindowView View() const {
    return WindowView{pl_.prefixSum + pad_,     pl_.prefixSquares + pad_,
                      pl_.area,                 pl_.inverseColumns,
                      static_cast<double>(rows_), 1.0f / static_cast<float>(rows_),
                      w_};
  }
  void Row(int y) {
    const int zw = z_.r - z_.l;
    const int ra = std::max(y - w_ + 1, z_.t), rb = std::min(y + w_, z_.b - 1);
    while (curB_ < rb) Columns(row_(++curB_), false);
    while (curA_ < ra) Columns(row_(curA_++), true);
    rows_ = rb - ra + 1;
    uint64_t* ps = pl_.prefixSum + pad_;
    uint64_t* pq = pl_.prefixSquares + pad_;
    uint64_t s = 0, q = 0;
    auto prefix = [&](const auto* sum, const auto* squares) {
      for (int i = 0; i < zw; ++i) {
        s += sum[i];
        q += squares[i];
        ps[i + 1] = s;
        pq[i + 1] = q;
      }
    };
    if (lanes_) {
      PrefixAvx2(pl_.narrowSum, zw, ps + 1);
      PrefixAvx2(pl_.narrowSquares, zw, pq + 1);
      s = ps[zw];
      q = pq[zw];
    } else {
      prefix(pl_.columnSum, pl_.columnSquares);
    }
    if (lanes_) {
      std::fill(ps + zw + 1, ps + zw + w_ + 1, s);
      std::fill(pq + zw + 1, pq + zw + w_ + 1, q);
      return;
    }
    for (int i = 0; i < zw; ++i) {
      const int wa = std::max(i - w_ + 1, 0), wb = std::min(i + w_, zw - 1);
      pl_.sum[i] = static_cast<double>(ps[wb + 1] - ps[wa]);
      pl_.squares[i] = static_cast<double>(pq[wb + 1] - pq[wa]);
      pl_.area[i] = static_cast<double>(static_cast<int64_t>(wb - wa + 1) * rows_);
    }
  }

 private:
  void Columns(const uint8_t* q, bool subtract) {
    const int zw = z_.r - z_.l;
    if (lanes_) {
      AddColumnsAvx2(pl_.narrowSum, pl_.narrowSquares, q, zw, subtract);
      return;
    }
    for (int i = 0; i < zw; ++i) {
      const uint64_t v = q[i], v2 = v * v;
      pl_.columnSum[i] = subtract ? pl_.columnSum[i] - v : pl_.columnSum[i] + v;
      pl_.columnSquares[i] = subtract ? pl_.columnSquares[i] - v2 : pl_.columnSquares[i] + v2;
    }
  }

  Area z_;
  int w_;
  Planes pl_;
  RowOf row_;
  bool lanes_;
  int pad_ = 0;
  int64_t rows_ = 0;
  int curA_, curB_;
};

inline double WindowVariance(double sum, double squares, double area) {
  const double var = (squares - sum * (sum / area)) / area;
  return var < 0.0 ? 0.0 : var;
}

// Squared Sobel gradient at column x of row mid.
inline int SquaredGradient(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int x) {
  const int gx = 2 * (mid[x + 1] - mid[x - 1]) + (up[x + 1] - up[x - 1]) + (down[x + 1] - down[x - 1]);
  const int gy = 2 * (up[x] - down[x]) + (up[x - 1] - down[x - 1]) + (up[x + 1] - down[x + 1]);
  return gx * gx + gy * gy;
}

__attribute__((target("avx2"))) inline __m256i Bytes8(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Squared gradients of columns 1 .. n - 2 of row mid into g; returns the
// largest (-1 when there is none).
int GradientRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int n, int32_t* g, bool lanes);

__attribute__((target("avx2"))) int GradientRowAvx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int n,
                                                    int32_t* g) {
  __m256i best = _mm256_set1_epi32(-1);
  int x = 1;
  for (; x + 8 <= n - 1; x += 8) {
    const __m256i ul = Bytes8(up + x - 1), uc = Bytes8(up + x), ur = Bytes8(up + x + 1);
    const __m256i ml = Bytes8(mid + x - 1), mr = Bytes8(mid + x + 1);
    const __m256i dl = Bytes8(down + x - 1), dc = Bytes8(down + x), dr = Bytes8(down + x + 1);
    const __m256i mx = _mm256_sub_epi32(mr, ml);
    const __m256i gx = _mm256_add_epi32(_mm256_add_epi32(mx, mx),
                                        _mm256_add_epi32(_mm256_sub_epi32(ur, ul), _mm256_sub_epi32(dr, dl)));
    const __m256i my = _mm256_sub_epi32(uc, dc);
    const __m256i gy = _mm256_add_epi32(_mm256_add_epi32(my, my),
                                        _mm256_add_epi32(_mm256_sub_epi32(ul, dl), _mm256_sub_epi32(ur, dr)));
    const __m256i g2 = _mm256_add_epi32(_mm256_mullo_epi32(gx, gx), _mm256_mullo_epi32(gy, gy));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(g + x), g2);
    best = _mm256_max_epi32(best, g2);
  }
  alignas(32) int32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), best);
  int b = *std::max_element(lanes, lanes + 8);
  for (; x < n - 1; ++x) b = std::max(b, g[x] = SquaredGradient(up, mid, down, x));
  return b;
}

int GradientRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, int n, int32_t* g, bool lanes) {
  if (lanes) return GradientRowAvx2(up, mid, down, n, g);
  int b = -1;
  for (int x = 1; x < n - 1; ++x) b = std::max(b, g[x] = SquaredGradient(up, mid, down, x));
  return b;
}

// The larger of best and the largest window variance of the row's n
// windows. With screen the spread area x squares - sum^2 is exact in a
// double, and groups of windows whose spread lies below (best - 1e-9) x
// area^2 are passed over: the variance's formula is off by less than 1e-10
// there, so none of them could raise the maximum.
__attribute__((target("avx2"))) double RowVarianceMaxAvx2(const WindowView& v, int n, double best, bool screen) {
  const __m256d zero = _mm256_setzero_pd(), below = _mm256_set1_pd(best - 1e-9);
  __m256d most = _mm256_set1_pd(best);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d s, q, a;
    LoadWindows(v, i, &s, &q, &a);
    if (screen) {
      const __m256d spread = _mm256_sub_pd(_mm256_mul_pd(a, q), _mm256_mul_pd(s, s));
      if (_mm256_movemask_pd(_mm256_cmp_pd(spread, _mm256_mul_pd(below, _mm256_mul_pd(a, a)), _CMP_GE_OQ)) == 0)
        continue;
    }
    const __m256d var = _mm256_div_pd(_mm256_sub_pd(q, _mm256_mul_pd(s, _mm256_div_pd(s, a))), a);
    most = _mm256_max_pd(most, _mm256_max_pd(var, zero));
  }
  alignas(32) double lanes[4];
  _mm256_store_pd(lanes, most);
  double b = *std::max_element(lanes, lanes + 4);
  for (; i < n; ++i) {
    double s, q, a;
    v.At(i, &s, &q, &a);
    b = std::max(b, WindowVariance(s, q, a));
  }
  return b;
}

double RowVarianceMax(const Planes& pl, int n) {
  double b = -1.0;
  for (int i = 0; i < n; ++i) b = std::max(b, WindowVariance(pl.sum[i], pl.squares[i], pl.area[i]));
  return b;
}

// The terms of the threshold that stay fixed over a zone.
struct ZoneTerms {
  float gmax, smax, zmean;
  int zmin;
  double divisor;
  double paperTerm[256];  // (p + Zmean) x 0.5 / 255 for every sample p
  // Screening: when the window totals keep the integer spread exact in a
  // double, the vector code first estimates each threshold in single
  // precision and keeps the decisions whose estimate lies further than
  // margin from the sample; it computes the others exactly.
  bool screen;
  float margin;
};

// (Gmax - G) / Gmax of columns 0 .. n - 1; g holds the squared gradients
// of columns 1 .. n - 2 on an inner row, and G is 0 elsewhere.
__attribute__((target("avx2"))) void EdgeRowAvx2(const int32_t* g, int n, float gmax, float* e) {
  const __m256 gm = _mm256_set1_ps(gmax);
  int x = 1;
  for (; x + 8 <= n - 1; x += 8) {
    const __m256 gv = _mm256_sqrt_ps(_mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + x))));
    _mm256_storeu_ps(e + x, _mm256_div_ps(_mm256_sub_ps(gm, gv), gm));
  }
  for (; x < n - 1; ++x) e[x] = (gmax - std::sqrt(static_cast<float>(g[x]))) / gmax;
}

void EdgeRow(const int32_t* g, int n, bool inner, float gmax, bool lanes, float* e) {
  const float flat = (gmax - 0.0f) / gmax;
  if (!inner) {
    std::fill(e, e + n, flat);
    return;
  }
  e[0] = flat;
  e[n - 1] = flat;
  if (lanes) {
    EdgeRowAvx2(g, n, gmax, e);
    return;
  }
  for (int x = 1; x < n - 1; ++x) e[x] = (gmax - std::sqrt(static_cast<float>(g[x]))) / gmax;
}

// Binarizes n pixels p of one row from their window sums and edge terms:
// 0 where the threshold reaches the sample, else 255.
inline uint8_t Decide(const ZoneTerms& z, double sum, double squares, double area, float edge, int p) {
  const float mv = static_cast<float>(sum) / static_cast<float>(area);
  const float sv = static_cast<float>(std::sqrt(WindowVariance(sum, squares, area)));
  const float pf = static_cast<float>(p);
  double k = (static_cast<double>(edge) + z.paperTerm[p]) / z.divisor;
  const float top = std::max(pf, mv);
  if (top != 0.0f) k -= static_cast<double>(std::fabs(mv - pf) / top);
  const double t = static_cast<double>(mv) -
                   (1.0 - static_cast<double>(sv) / static_cast<double>(z.smax)) * k * (static_cast<double>(mv) - z.zmin);
  return t >= p ? 0 : 255;
}

__attribute__((target("avx2"))) inline __m256d Gather(const double* table, __m128i index) {
  return _mm256_mask_i32gather_pd(_mm256_setzero_pd(), table, index, _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8);
}

// Eight output pixels for each mask of ink bits, first pixel in bit 0.
constexpr std::array<uint64_t, 256> kEightPixels = [] {
  std::array<uint64_t, 256> t{};
  for (int bits = 0; bits < 256; ++bits)
    for (int j = 0; j < 8; ++j)
      if (((bits >> j) & 1) == 0) t[bits] |= uint64_t{0xFF} << (8 * j);
  return t;
}();

// The same as Decide, eight pixels at a time in the same precisions and
// order of operations (no fused steps), so that the results are identical.
__attribute__((target("avx2"))) void DecideRowAvx2(const ZoneTerms& z, const WindowView& v, const float* edge,
                                                   const uint8_t* p, int n, uint8_t* out) {
  const __m256d divisor = _mm256_set1_pd(z.divisor), smax = _mm256_set1_pd(static_cast<double>(z.smax));
  const __m256d one = _mm256_set1_pd(1.0), zmin = _mm256_set1_pd(static_cast<double>(z.zmin));
  const __m256d zeroD = _mm256_setzero_pd();
  const __m256 zeroF = _mm256_setzero_ps(), sign = _mm256_set1_ps(-0.0f);
  const __m256 zmeanF = _mm256_set1_ps(z.zmean), half255 = _mm256_set1_ps(0.5f / 255.0f);
  const __m256 invDivisor = _mm256_set1_ps(static_cast<float>(1.0 / z.divisor)), invSmax = _mm256_set1_ps(1.0f / z.smax);
  const __m256 oneF = _mm256_set1_ps(1.0f), zminF = _mm256_set1_ps(static_cast<float>(z.zmin));
  const __m256 margin = _mm256_set1_ps(z.margin), lowMargin = _mm256_set1_ps(-z.margin);
  const __m256 twoF = _mm256_set1_ps(2.0f), inverseRows = _mm256_set1_ps(v.inverseRows);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256d s0, q0, a0, s1, q1, a1;
    LoadWindows(v, i, &s0, &q0, &a0);
    LoadWindows(v, i + 4, &s1, &q1, &a1);
    if (z.screen) {
      // The estimate: the deviation from the exact integer spread, area x
      // squares - sum^2, and the other terms in single precision. Its
      // distance from the exact threshold stays far below the margin.
      const __m256 spread = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(a1, q1), _mm256_mul_pd(s1, s1))),
                                            _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(a0, q0), _mm256_mul_pd(s0, s0))));
      const __m256 perArea = _mm256_mul_ps(_mm256_loadu_ps(v.inverseColumns + i), inverseRows);
      const __m256 mean = _mm256_mul_ps(_mm256_set_m128(_mm256_cvtpd_ps(s1), _mm256_cvtpd_ps(s0)), perArea);
      const __m256 dev = _mm256_mul_ps(_mm256_sqrt_ps(spread), perArea);
      const __m256 pf = _mm256_cvtepi32_ps(Bytes8(p + i));
      __m256 k = _mm256_mul_ps(
          _mm256_add_ps(_mm256_loadu_ps(edge + i), _mm256_mul_ps(_mm256_add_ps(pf, zmeanF), half255)), invDivisor);
      const __m256 top = _mm256_max_ps(pf, mean);
      const __m256 guess = _mm256_rcp_ps(top);  // one Newton step to about 2^-22
      const __m256 inverseTop = _mm256_mul_ps(guess, _mm256_sub_ps(twoF, _mm256_mul_ps(top, guess)));
      const __m256 ratio = _mm256_and_ps(_mm256_mul_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(mean, pf)), inverseTop),
                                         _mm256_cmp_ps(top, zeroF, _CMP_NEQ_OQ));
      k = _mm256_sub_ps(k, ratio);
      const __m256 keep = _mm256_sub_ps(oneF, _mm256_mul_ps(dev, invSmax));
      const __m256 t = _mm256_sub_ps(mean, _mm256_mul_ps(_mm256_mul_ps(keep, k), _mm256_sub_ps(mean, zminF)));
      const __m256 d = _mm256_sub_ps(t, pf);
      const int ink = _mm256_movemask_ps(_mm256_cmp_ps(d, margin, _CMP_GE_OQ));
      const int paper = _mm256_movemask_ps(_mm256_cmp_ps(d, lowMargin, _CMP_LE_OQ));
      if ((ink | paper) == 0xFF) {
        std::memcpy(out + i, &kEightPixels[ink], 8);
        continue;
      }
    }
    const __m256 m = _mm256_div_ps(_mm256_set_m128(_mm256_cvtpd_ps(s1), _mm256_cvtpd_ps(s0)),
                                   _mm256_set_m128(_mm256_cvtpd_ps(a1), _mm256_cvtpd_ps(a0)));
    const __m256d v0 = _mm256_max_pd(_mm256_div_pd(_mm256_sub_pd(q0, _mm256_mul_pd(s0, _mm256_div_pd(s0, a0))), a0), zeroD);
    const __m256d v1 = _mm256_max_pd(_mm256_div_pd(_mm256_sub_pd(q1, _mm256_mul_pd(s1, _mm256_div_pd(s1, a1))), a1), zeroD);
    const __m256d d0 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sqrt_pd(v0)));
    const __m256d d1 = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_sqrt_pd(v1)));
    const __m256i p32 = Bytes8(p + i);
    const __m128i pLo = _mm256_castsi256_si128(p32), pHi = _mm256_extracti128_si256(p32, 1);
    const __m256 pf = _mm256_cvtepi32_ps(p32);
    const __m256 e = _mm256_loadu_ps(edge + i);
    __m256d k0 = _mm256_div_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(e)),
                                             Gather(z.paperTerm, pLo)),
                               divisor);
    __m256d k1 = _mm256_div_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)),
                                             Gather(z.paperTerm, pHi)),
                               divisor);
    const __m256 top = _mm256_max_ps(pf, m);
    __m256 ratio = _mm256_div_ps(_mm256_andnot_ps(sign, _mm256_sub_ps(m, pf)), top);
    ratio = _mm256_and_ps(ratio, _mm256_cmp_ps(top, zeroF, _CMP_NEQ_OQ));  // 0 / 0 where both are 0: no term
    k0 = _mm256_sub_pd(k0, _mm256_cvtps_pd(_mm256_castps256_ps128(ratio)));
    k1 = _mm256_sub_pd(k1, _mm256_cvtps_pd(_mm256_extractf128_ps(ratio, 1)));
    const __m256d m0 = _mm256_cvtps_pd(_mm256_castps256_ps128(m)), m1 = _mm256_cvtps_pd(_mm256_extractf128_ps(m, 1));
    const __m256d t0 = _mm256_sub_pd(
        m0, _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(one, _mm256_div_pd(d0, smax)), k0), _mm256_sub_pd(m0, zmin)));
    const __m256d t1 = _mm256_sub_pd(
        m1, _mm256_mul_pd(_mm256_mul_pd(_mm256_sub_pd(one, _mm256_div_pd(d1, smax)), k1), _mm256_sub_pd(m1, zmin)));
    const int ink = _mm256_movemask_pd(_mm256_cmp_pd(t0, _mm256_cvtepi32_pd(pLo), _CMP_GE_OQ)) |
                    _mm256_movemask_pd(_mm256_cmp_pd(t1, _mm256_cvtepi32_pd(pHi), _CMP_GE_OQ)) << 4;
    std::memcpy(out + i, &kEightPixels[ink], 8);
  }
  for (; i < n; ++i) {
    double s, q, a;
    v.At(i, &s, &q, &a);
    out[i] = Decide(z, s, q, a, edge[i], p[i]);
  }
}

void DecideRow(const ZoneTerms& z, const Planes& pl, const uint8_t* p, int n, uint8_t* out) {
  for (int i = 0; i < n; ++i) out[i] = Decide(z, pl.sum[i], pl.squares[i], pl.area[i], pl.edge[i], p[i]);
}

// Lowers *least to the smallest nonzero sample of q[0 .. n-1] and adds
// them all to *sum.
__attribute__((target("avx2"))) void NonzeroMinAndSumAvx2(const uint8_t* q, int n, int* least, uint64_t* sum) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i low = _mm256_set1_epi8(-1), sums = zero;
  int i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + i));
    low = _mm256_min_epu8(low, _mm256_or_si256(v, _mm256_cmpeq_epi8(v, zero)));  // 0 counts as 255
    sums = _mm256_add_epi64(sums, _mm256_sad_epu8(v, zero));
  }
  alignas(32) uint8_t bytes[32];
  alignas(32) uint64_t parts[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), low);
  _mm256_store_si256(reinterpret_cast<__m256i*>(parts), sums);
  int m = *least;
  for (const uint8_t b : bytes) m = std::min<int>(m, b);
  uint64_t t = parts[0] + parts[1] + parts[2] + parts[3];
  for (; i < n; ++i) {
    if (q[i] != 0) m = std::min<int>(m, q[i]);
    t += q[i];
  }
  *least = m;
  *sum += t;
}

void NonzeroMinAndSum(const uint8_t* q, int n, bool lanes, int* least, uint64_t* sum) {
  if (lanes) {
    NonzeroMinAndSumAvx2(q, n, least, sum);
    return;
  }
  int m = *least;
  uint64_t t = 0;
  for (int i = 0; i < n; ++i) {
    if (q[i] != 0) m = std::min<int>(m, q[i]);
    t += q[i];
  }
  *least = m;
  *sum += t;
}

void BinarizeZone(uint8_t* work, const uint8_t* ref, size_t stride, const Area& z, int w, Planes& pl) {
  const int zw = z.r - z.l, zh = z.b - z.t;
  // The sums read the zone's first row from the working image (an earlier
  // zone may have binarized it already), every other row from the page.
  // The first row is kept aside, since the zone's own output overwrites it
  // while later rows still take it into their windows.
  std::memcpy(pl.firstRow, work + static_cast<size_t>(z.t) * stride + z.l, static_cast<size_t>(zw));
  auto zoneRow = [&](int y) -> const uint8_t* {
    return y == z.t ? pl.firstRow : ref + static_cast<size_t>(y) * stride + z.l;
  };
  auto pageRow = [&](int y) { return ref + static_cast<size_t>(y) * stride + z.l; };

  ZoneTerms terms;
  const bool lanes = UseAvx2();
  // Darkest value: every sample of the first row and column but the
  // top-left one; elsewhere a 0 does not count. Mean without the first row
  // and column.
  terms.zmin = 255;
  uint64_t total = 0;
  {
    const uint8_t* row = zoneRow(z.t);
    for (int i = 1; i < zw; ++i) terms.zmin = std::min<int>(terms.zmin, row[i]);
    for (int y = z.t + 1; y < z.b; ++y) {
      const uint8_t* q = zoneRow(y);
      terms.zmin = std::min<int>(terms.zmin, q[0]);
      NonzeroMinAndSum(q + 1, zw - 1, lanes, &terms.zmin, &total);
    }
  }
  terms.zmean = static_cast<float>(total) / static_cast<float>(static_cast<int64_t>(zh - 1) * (zw - 1));

  // The vector code keeps the window totals exact in its conversions while
  // they stay below 2^52.
  const bool windowLanes = lanes && 65025.0 * zw * std::min(static_cast<double>(zh), 2.0 * w) < 4503599627370496.0;

  // The largest edge strength (Sobel, interior only) and window deviation.
  // Both are rounded square roots of their squares, which grow with them,
  // so the largest square gives the same maximum.
  terms.gmax = -2147483648.0f;
  {
    int best = -1;
    for (int y = z.t + 1; y < z.b - 1; ++y) best = std::max(best, GradientRow(pageRow(y - 1), pageRow(y), pageRow(y + 1), zw, pl.gradient, lanes));
    if (best >= 0) terms.gmax = std::sqrt(static_cast<float>(best));
  }
  // The spread area x squares - sum^2 is exact in a double while the
  // squares stay below 2^32.
  const bool spreadExact =
      65025.0 * std::min(2.0 * w, static_cast<double>(zw)) * std::min(2.0 * w, static_cast<double>(zh)) < 4294967296.0;
  terms.smax = -2147483648.0f;
  {
    double best = -1.0;
    WindowRows<decltype(zoneRow)> window(z, w, pl, zoneRow, windowLanes);
    for (int y = z.t; y < z.b; ++y) {
      window.Row(y);
      best = window.Lanes() ? RowVarianceMaxAvx2(window.View(), zw, best, spreadExact)
                            : std::max(best, RowVarianceMax(pl, zw));
    }
    if (best >= 0.0) terms.smax = static_cast<float>(std::sqrt(best));
  }

  // Without an edge or any spread the threshold is undefined: white.
  const bool defined = terms.gmax > 0.0f && terms.smax > 0.0f;
  if (!defined) {
    for (int y = z.t; y < z.b; ++y) std::memset(work + static_cast<size_t>(y) * stride + z.l, 255, static_cast<size_t>(zw));
    return;
  }
  terms.divisor = static_cast<double>(2.1f);
  // The estimate's error: under 1e-3 from the single-precision steps and
  // reciprocals, and under 0.016 / Smax from the deviation (the exact one
  // takes its variance from a difference of doubles, off by up to 6e-6);
  // the margin is over twice that.
  terms.screen = spreadExact;
  terms.margin = 4e-3f + 0.04f / terms.smax;
  for (int p = 0; p < 256; ++p)
    terms.paperTerm[p] = static_cast<double>(static_cast<float>(p) + terms.zmean) * 0.5 / 255.0;
  WindowRows<decltype(zoneRow)> window(z, w, pl, zoneRow, windowLanes);
  for (int y = z.t; y < z.b; ++y) {
    window.Row(y);
    const bool inner = y != z.t && y != z.b - 1;
    if (inner) GradientRow(pageRow(y - 1), pageRow(y), pageRow(y + 1), zw, pl.gradient, lanes);
    EdgeRow(pl.gradient, zw, inner, terms.gmax, lanes, pl.edge);
    uint8_t* out = work + static_cast<size_t>(y) * stride + z.l;
    if (window.Lanes()) DecideRowAvx2(terms, window.View(), pl.edge, pageRow(y), zw, out);
    else DecideRow(terms, pl, pageRow(y), zw, out);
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
  vkip::ScopedBlock<uint64_t> columnSum, columnSquares, prefixSum, prefixSquares;
  vkip::ScopedBlock<uint32_t> narrowSum, narrowSquares;
  vkip::ScopedBlock<float> inverseColumns;
  vkip::ScopedBlock<double> sums, squares, windowAreas;
  vkip::ScopedBlock<int32_t> gradient;
  vkip::ScopedBlock<float> edge;
  vkip::ScopedBlock<uint8_t> firstRow;
  if (!areas.empty()) {
    const size_t cells = static_cast<size_t>(widest);
    ref.reset(VK_ALLOC(bytes, 1));
    columnSum.reset(VK_ALLOC(cells, sizeof(uint64_t)));
    columnSquares.reset(VK_ALLOC(cells, sizeof(uint64_t)));
    narrowSum.reset(VK_ALLOC(cells, sizeof(uint32_t)));
    narrowSquares.reset(VK_ALLOC(cells, sizeof(uint32_t)));
    inverseColumns.reset(VK_ALLOC(cells, sizeof(float)));
    prefixSum.reset(VK_ALLOC(2 * cells + 1, sizeof(uint64_t)));
    prefixSquares.reset(VK_ALLOC(2 * cells + 1, sizeof(uint64_t)));
    sums.reset(VK_ALLOC(cells, sizeof(double)));
    squares.reset(VK_ALLOC(cells, sizeof(double)));
    windowAreas.reset(VK_ALLOC(cells, sizeof(double)));
    gradient.reset(VK_ALLOC(cells, sizeof(int32_t)));
    edge.reset(VK_ALLOC(cells, sizeof(float)));
    firstRow.reset(VK_ALLOC(cells, 1));
    if (!ref || !columnSum || !columnSquares || !narrowSum || !narrowSquares || !inverseColumns || !prefixSum || !prefixSquares || !sums || !squares || !windowAreas ||
        !gradient || !edge || !firstRow)
      return VKIP_ERR_FAIL;
    std::memcpy(ref.get(), work.get(), bytes);
    Planes planes{columnSum.get(), columnSquares.get(), narrowSum.get(), narrowSquares.get(), inverseColumns.get(), prefixSum.get(), prefixSquares.get(), sums.get(),
                  squares.get(),   windowAreas.get(),       gradient.get(),  edge.get(),          firstRow.get()};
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
