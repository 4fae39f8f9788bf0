// Row kernels of the fixed-point edge map in 32-bit planes.
//
// With the kernels of sigma 1.0 every intermediate value of the fixed form
// fits a 32-bit plane: the horizontal smoothing sums stay below 2^32, the
// smoothed picture below 2^31 and the gradient components below 2^30
// (NarrowEdgeTaps checks these bounds from the taps themselves). Each
// product of a tap and a plane value is still formed in 64 bits and each
// sum kept in 64 bits before its shift, so the results are the bits of the
// 64-bit planes. The kernels run eight pixels at a time with AVX2 where the
// processor has it, else one at a time.
#include <immintrin.h>

#include <cstdint>
#include <cmath>
#include <cstring>

#include "vkipcore_document_edges.h"

namespace {

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Column x of the folded gradient, one pixel: rows holds the nine smoothed
// rows y - 4 .. y + 4.
inline void GradientPixel(const int32_t* const* rows, const NarrowEdgeTaps& t, int32_t x, int32_t* gx,
                          int32_t* gy) {
  int64_t sx = 0, sy = 0;
  for (int r = 0; r < 9; ++r)
    for (int d = 1; d <= 4; ++d) {
      const int64_t tap = t.gradient[r][d - 1];
      sx += tap * (static_cast<int64_t>(rows[r][x + d]) - rows[r][x - d]);
      sy += tap * (static_cast<int64_t>(rows[4 + d][x + r - 4]) - rows[4 - d][x + r - 4]);
    }
  gx[x] = static_cast<int32_t>(sx >> 25);
  gy[x] = static_cast<int32_t>(sy >> 25);
}

// The AVX2 kernels (their helpers pass vectors by value; all of them are
// local to this file).
#pragma GCC diagnostic ignored "-Wpsabi"
// SectorLanes takes the vector types as template arguments, by value only.
#pragma GCC diagnostic ignored "-Wignored-attributes"
#pragma GCC push_options
#pragma GCC target("avx2")

// Eight 64-bit sums (even lanes: pixels 0, 2, 4, 6; odd: 1, 3, 5, 7)
// shifted right by 25 into eight 32-bit values. The values fit 32 bits, so
// the low words of a logical shift are those of the arithmetic one.
inline __m256i Narrowed(__m256i even, __m256i odd) {
  return _mm256_blend_epi32(_mm256_srli_epi64(even, 25), _mm256_slli_epi64(odd, 7), 0xAA);
}

// acc += tap * d for the signed 32-bit values d, in 64-bit lanes.
inline void AddProducts(__m256i d, __m256i tap, __m256i& even, __m256i& odd) {
  even = _mm256_add_epi64(even, _mm256_mul_epi32(d, tap));
  odd = _mm256_add_epi64(odd, _mm256_mul_epi32(_mm256_srli_epi64(d, 32), tap));
}

inline __m256i Load(const int32_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m256i Bytes(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

int32_t SmoothRowAvx2(const uint8_t* in, uint32_t* out, int32_t x0, int32_t x1,
                                                      const uint32_t* k) {
  const __m256i k0 = _mm256_set1_epi32(static_cast<int32_t>(k[0]));
  __m256i kj[4];
  for (int j = 0; j < 4; ++j) kj[j] = _mm256_set1_epi32(static_cast<int32_t>(k[j + 1]));
    int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256i sum = _mm256_mullo_epi32(k0, Bytes(in + x));
    for (int j = 1; j <= 4; ++j)
      sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(kj[j - 1], _mm256_add_epi32(Bytes(in + x + j), Bytes(in + x - j))));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), sum);
  }
  return x;
}

int32_t SmoothColumnsAvx2(const uint32_t* const* rows, int32_t* out, int32_t x0,
                                                          int32_t x1, const uint32_t* k) {
  __m256i kt[9];
  for (int t = 0; t < 9; ++t) kt[t] = _mm256_set1_epi32(static_cast<int32_t>(k[t]));
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256i even = _mm256_setzero_si256(), odd = even;
    for (int t = 0; t < 9; ++t) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[t] + x));
      even = _mm256_add_epi64(even, _mm256_mul_epu32(v, kt[t]));
      odd = _mm256_add_epi64(odd, _mm256_mul_epu32(_mm256_srli_epi64(v, 32), kt[t]));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), Narrowed(even, odd));
  }
  return x;
}

int32_t GradientRowAvx2(const int32_t* const* rows, int32_t* gx, int32_t* gy,
                                                        int32_t x0, int32_t x1, const NarrowEdgeTaps& t) {
  __m256i taps[9][4];
  for (int r = 0; r < 9; ++r)
    for (int d = 0; d < 4; ++d) taps[r][d] = _mm256_set1_epi32(t.gradient[r][d]);
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256i ex = _mm256_setzero_si256(), ox = ex, ey = ex, oy = ex;
    for (int r = 0; r < 9; ++r) {
      const int32_t* s = rows[r] + x;
      for (int d = 1; d <= 4; ++d) {
        AddProducts(_mm256_sub_epi32(Load(s + d), Load(s - d)), taps[r][d - 1], ex, ox);
        AddProducts(_mm256_sub_epi32(Load(rows[4 + d] + x + r - 4), Load(rows[4 - d] + x + r - 4)), taps[r][d - 1],
                    ey, oy);
      }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gx + x), Narrowed(ex, ox));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gy + x), Narrowed(ey, oy));
  }
  return x;
}

// Magnitudes of 32-bit components: trunc(sqrt(float((gx^2 + gy^2) >> 25))).
// The shifted sums stay below 2^36, so their doubles are exact and one
// rounding makes their floats; the float root is the double root rounded.
size_t MagnitudeNarrowAvx2(const int32_t* gx, const int32_t* gy, int32_t* out, size_t count, int32_t* largest) {
  const __m256i magic = _mm256_set1_epi64x(0x4330000000000000ll);  // 2^52
  const __m256d base = _mm256_set1_pd(4503599627370496.0);
  __m256i top = _mm256_setzero_si256();
  auto floats = [&](__m256i sq) {
    return _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(sq, magic)), base));
  };
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256i a = Load(gx + i), b = Load(gy + i);
    const __m256i a2 = _mm256_srli_epi64(a, 32), b2 = _mm256_srli_epi64(b, 32);
    const __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a, a), _mm256_mul_epi32(b, b)), 25);
    const __m256i odd = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(a2, a2), _mm256_mul_epi32(b2, b2)), 25);
    const __m128 e = floats(even), o = floats(odd);
    const __m256 f = _mm256_set_m128(_mm_unpackhi_ps(e, o), _mm_unpacklo_ps(e, o));
    const __m256i m = _mm256_cvttps_epi32(_mm256_sqrt_ps(f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), m);
    top = _mm256_max_epi32(top, m);
  }
  int32_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), top);
  for (int32_t v : lanes) *largest = v > *largest ? v : *largest;
  return i;
}

// Float smoothing and gradient, eight pixels at a time, each lane with the
// operations, in the order, of the one-pixel code below.
int32_t SmoothRowFloatAvx2(const uint8_t* in, float* out, int32_t x0, int32_t x1, const float* k) {
  __m256 kk[9];
  for (int j = 0; j < 9; ++j) kk[j] = _mm256_set1_ps(k[j]);
  auto grey = [](const uint8_t* p) { return _mm256_cvtepi32_ps(Bytes(p)); };
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    const uint8_t* s = in + x - 4;
    __m256 sum = _mm256_setzero_ps();
    for (int c = 0; c < 4; ++c)
      sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(kk[c], grey(s + c)), _mm256_mul_ps(kk[8 - c], grey(s + 8 - c))));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(kk[4], grey(s + 4)));
    _mm256_storeu_ps(out + x, sum);
  }
  return x;
}

int32_t SmoothColumnsFloatAvx2(const float* const* rows, float* out, int32_t x0, int32_t x1, const float* k) {
  __m256 kk[9];
  for (int j = 0; j < 9; ++j) kk[j] = _mm256_set1_ps(k[j]);
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256 sum = _mm256_setzero_ps();
    for (int r = 0; r < 4; ++r)
      sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_mul_ps(kk[r], _mm256_loadu_ps(rows[r] + x)),
                                             _mm256_mul_ps(kk[8 - r], _mm256_loadu_ps(rows[8 - r] + x))));
    sum = _mm256_add_ps(sum, _mm256_mul_ps(kk[4], _mm256_loadu_ps(rows[4] + x)));
    _mm256_storeu_ps(out + x, sum);
  }
  return x;
}

int32_t GradientRowFloatAvx2(const float* const* rows, float* gx, float* gy, int32_t x0, int32_t x1, const float* dx) {
  auto at = [](const float* p) { return _mm256_loadu_ps(p); };
  int32_t x = x0;
  for (; x + 8 <= x1; x += 8) {
    __m256 sx = _mm256_setzero_ps(), sy = sx;
    for (int dy = 0; dy <= 4; ++dy) {
      const float* up = rows[4 - dy] + x;
      const float* down = rows[4 + dy] + x;
      for (int d = 1; d <= 4; ++d) {
        const __m256 tap = _mm256_set1_ps(dx[(4 + dy) * 9 + 4 + d]);
        const float* below = rows[4 + d] + x;
        const float* above = rows[4 - d] + x;
        if (dy == 0) {
          sx = _mm256_add_ps(sx, _mm256_mul_ps(tap, _mm256_sub_ps(at(up + d), at(up - d))));
          sy = _mm256_add_ps(sy, _mm256_mul_ps(tap, _mm256_sub_ps(at(below), at(above))));
        } else {
          sx = _mm256_add_ps(sx, _mm256_mul_ps(tap, _mm256_add_ps(_mm256_sub_ps(at(up + d), at(up - d)),
                                                                  _mm256_sub_ps(at(down + d), at(down - d)))));
          sy = _mm256_add_ps(sy, _mm256_mul_ps(tap, _mm256_add_ps(_mm256_sub_ps(at(below + dy), at(above + dy)),
                                                                  _mm256_sub_ps(at(below - dy), at(above - dy)))));
        }
      }
    }
    _mm256_storeu_ps(gx + x, sx);
    _mm256_storeu_ps(gy + x, sy);
  }
  return x;
}

size_t MagnitudeFloatAvx2(const float* gx, const float* gy, float* out, size_t count, float* largest) {
  __m256 top = _mm256_setzero_ps();
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 a = _mm256_loadu_ps(gx + i), b = _mm256_loadu_ps(gy + i);
    const __m256 v = _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(a, a), _mm256_mul_ps(b, b)));
    _mm256_storeu_ps(out + i, v);
    top = _mm256_max_ps(top, v);
  }
  float lanes[8];
  _mm256_storeu_ps(lanes, top);
  for (float v : lanes) *largest = v > *largest ? v : *largest;
  return i;
}

// Lane tests of the suppression for float and 32-bit integer lanes.
inline __m256 Lt(__m256 x, __m256 y) { return _mm256_cmp_ps(x, y, _CMP_LT_OQ); }
inline __m256 Le(__m256 x, __m256 y) { return _mm256_cmp_ps(x, y, _CMP_LE_OQ); }
inline __m256 And(__m256 x, __m256 y) { return _mm256_and_ps(x, y); }
inline __m256 Or(__m256 x, __m256 y) { return _mm256_or_ps(x, y); }
inline __m256 AndNot(__m256 x, __m256 y) { return _mm256_andnot_ps(x, y); }
inline __m128i Lt(__m128i x, __m128i y) { return _mm_cmpgt_epi32(y, x); }
inline __m128i Le(__m128i x, __m128i y) { return _mm_xor_si128(_mm_cmpgt_epi32(x, y), _mm_set1_epi32(-1)); }
inline __m128i And(__m128i x, __m128i y) { return _mm_and_si128(x, y); }
inline __m128i Or(__m128i x, __m128i y) { return _mm_or_si128(x, y); }
inline __m128i AndNot(__m128i x, __m128i y) { return _mm_andnot_si128(x, y); }

// The direction sectors of gradient lanes (a, b) = (gx, gy), tried in
// order: each lane is in at most one of e1..e4; yx marks sectors 1 and 4
// (ratio gy / gx).
template <class V>
struct SectorLanes {
  V e1, e2, e3, e4, any, yx;
  SectorLanes(V a, V b, V nb, V zero) {
    const V s1 = Or(And(Le(b, zero), Lt(nb, a)), And(Le(zero, b), Lt(a, nb)));
    const V s2 = Or(And(Lt(zero, a), Le(a, nb)), And(Lt(a, zero), Le(nb, a)));
    const V s3 = Or(And(Le(a, zero), Lt(b, a)), And(Le(zero, a), Lt(a, b)));
    const V s4 = Or(And(Lt(b, zero), Le(a, b)), And(Lt(zero, b), Le(b, a)));
    e1 = s1;
    e2 = AndNot(e1, s2);
    e3 = AndNot(Or(e1, s2), s3);
    e4 = AndNot(Or(Or(s1, s2), s3), s4);
    any = Or(Or(e1, e2), Or(e3, e4));
    yx = Or(e1, e4);
  }
};

// The float suppression of one row, eight pixels at a time: the sector
// tests in their order, the ratio and the two interpolations with the
// operations of the one-pixel code; lanes outside every sector are no
// maximum.
int32_t MarkSectorMaximaRowAvx2(const float* gx, const float* gy, const float* m, int32_t w, float low, float high,
                                uint8_t* marks, bool* strong) {
  const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
  const __m256 lo = _mm256_set1_ps(low), hi = _mm256_set1_ps(high);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  auto lt = [](__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); };
  auto le = [](__m256 a, __m256 b) { return _mm256_cmp_ps(a, b, _CMP_LE_OQ); };
  auto both = [](__m256 a, __m256 b) { return _mm256_and_ps(a, b); };
  auto either = [](__m256 a, __m256 b) { return _mm256_or_ps(a, b); };
  auto pick = [](__m256 mask, __m256 yes, __m256 no) { return _mm256_blendv_ps(no, yes, mask); };
  int32_t x = 1;
  for (; x + 8 <= w - 1; x += 8) {
    const __m256 M = _mm256_loadu_ps(m + x);
    const __m256 strongLane = lt(hi, M);
    const __m256 active = either(lt(lo, M), strongLane);
    if (_mm256_movemask_ps(active) == 0) continue;
    const __m256 a = _mm256_loadu_ps(gx + x), b = _mm256_loadu_ps(gy + x);
    const __m256 nb = _mm256_xor_ps(b, sign);
    const SectorLanes<__m256> sectors(a, b, nb, zero);
    const __m256 e1 = sectors.e1, e2 = sectors.e2, e3 = sectors.e3, any = sectors.any, yx = sectors.yx;
    const __m256 r = _mm256_andnot_ps(sign, _mm256_div_ps(pick(yx, b, a), pick(yx, a, b)));
    const float* up = m + x - w;
    const float* down = m + x + w;
    const __m256 N = _mm256_loadu_ps(up), NE = _mm256_loadu_ps(up + 1), NW = _mm256_loadu_ps(up - 1);
    const __m256 S = _mm256_loadu_ps(down), SE = _mm256_loadu_ps(down + 1), SW = _mm256_loadu_ps(down - 1);
    const __m256 E = _mm256_loadu_ps(m + x + 1), W = _mm256_loadu_ps(m + x - 1);
    const __m256 front = either(e1, e2);  // sectors 1 and 2
    const __m256 middle = either(e2, e3);  // sectors 2 and 3
    const __m256 a1 = pick(front, NE, NW), a2 = pick(front, SW, SE);
    const __m256 b1 = pick(e1, E, pick(middle, N, W)), b2 = pick(e1, W, pick(middle, S, E));
    const __m256 rest = _mm256_sub_ps(one, r);
    const __m256 m1 = _mm256_add_ps(_mm256_mul_ps(r, a1), _mm256_mul_ps(rest, b1));
    const __m256 m2 = _mm256_add_ps(_mm256_mul_ps(r, a2), _mm256_mul_ps(rest, b2));
    const __m256 maximum = both(both(any, active), both(le(m1, M), le(m2, M)));
    const int strongBits = _mm256_movemask_ps(both(maximum, strongLane));
    const int bits = _mm256_movemask_ps(maximum);
    if (strongBits) *strong = true;
    for (int k = 0; k < 8; ++k)
      if (bits >> k & 1) marks[x + k] = (strongBits >> k & 1) ? 2 : 1;
  }
  return x;
}

// The fixed suppression of one row of 32-bit planes, four pixels at a
// time: the sector tests in their order, the Q25 ratio from a double
// division corrected to the truncated quotient, and the interpolations in
// 64 bits. It stops before a group whose ratio would exceed 1 (never in a
// sector), which the caller then takes one pixel at a time.
int32_t SuppressRowNarrowAvx2(const int32_t* gx, const int32_t* gy, const int32_t* m, int32_t w, int32_t low,
                              int32_t high, uint8_t* marks) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_set1_epi32(low), hi = _mm_set1_epi32(high);
  const __m256i one = _mm256_set1_epi64x(int64_t{1} << 25);
  const __m256d scale = _mm256_set1_pd(33554432.0);
  auto gt = [](__m128i a, __m128i b) { return _mm_cmpgt_epi32(a, b); };
  auto both = [](__m128i a, __m128i b) { return _mm_and_si128(a, b); };
  auto either = [](__m128i a, __m128i b) { return _mm_or_si128(a, b); };
  auto pick = [](__m128i mask, __m128i yes, __m128i no) { return _mm_blendv_epi8(no, yes, mask); };
  auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
  auto wide = [](__m128i v) { return _mm256_cvtepi32_epi64(v); };
  int32_t x = 1;
  for (; x + 4 <= w - 1; x += 4) {
    const __m128i M = load(m + x);
    const __m128i active = gt(M, lo);
    if (_mm_movemask_epi8(active) == 0) continue;
    const __m128i a = load(gx + x), b = load(gy + x);
    const __m128i nb = _mm_sub_epi32(zero, b);
    const SectorLanes<__m128i> sectors(a, b, nb, zero);
    const __m128i e1 = sectors.e1, e2 = sectors.e2, e3 = sectors.e3, any = sectors.any, yx = sectors.yx;
    const __m128i minor = _mm_abs_epi32(pick(yx, b, a)), major = _mm_abs_epi32(pick(yx, a, b));
    const __m128i taken = both(any, active);
    if (_mm_movemask_epi8(both(taken, either(gt(minor, major), _mm_cmpeq_epi32(major, zero))))) break;
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(minor), scale), _mm256_cvtepi32_pd(major));
    __m256i r = wide(_mm256_cvttpd_epi32(q));
    const __m256i top = _mm256_slli_epi64(wide(minor), 25);
    r = _mm256_add_epi64(r, _mm256_cmpgt_epi64(_mm256_mul_epi32(r, wide(major)), top));
    const int32_t* up = m + x - w;
    const int32_t* down = m + x + w;
    const __m128i N = load(up), NE = load(up + 1), NW = load(up - 1);
    const __m128i S = load(down), SE = load(down + 1), SW = load(down - 1);
    const __m128i E = load(m + x + 1), W = load(m + x - 1);
    const __m128i front = either(e1, e2), middle = either(e2, e3);
    const __m128i a1 = pick(front, NE, NW), a2 = pick(front, SW, SE);
    const __m128i b1 = pick(e1, E, pick(middle, N, W)), b2 = pick(e1, W, pick(middle, S, E));
    const __m256i rest = _mm256_sub_epi64(one, r);
    const __m256i m1 =
        _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(r, wide(a1)), _mm256_mul_epi32(rest, wide(b1))), 25);
    const __m256i m2 =
        _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epi32(r, wide(a2)), _mm256_mul_epi32(rest, wide(b2))), 25);
    const __m256i M64 = wide(M);
    const __m256i below = _mm256_or_si256(_mm256_cmpgt_epi64(m1, M64), _mm256_cmpgt_epi64(m2, M64));
    const int taken4 = _mm_movemask_ps(_mm_castsi128_ps(taken));
    const int bits = taken4 & ~_mm256_movemask_pd(_mm256_castsi256_pd(below));
    const int strong = _mm_movemask_ps(_mm_castsi128_ps(gt(M, hi)));
    for (int k = 0; k < 4; ++k)
      if (bits >> k & 1) marks[x + k] = (strong >> k & 1) ? 2 : 1;
  }
  return x;
}

#pragma GCC pop_options

}  // namespace

bool NarrowEdgeTaps::Fill(const EdgeKernels& k) {
  if (k.n != 4) return false;
  int64_t sumK = 0;
  for (int j = 0; j < 9; ++j) {
    if (k.smoothFixed[j] < 0 || k.smoothFixed[j] > 0x7FFFFFFF) return false;
    if (k.smoothFixed[j] != k.smoothFixed[8 - j]) return false;
    sumK += k.smoothFixed[j];
  }
  // Horizontal sums, and the paired products, below 2^32.
  const int64_t hzMax = 255 * sumK;
  if (hzMax >= (int64_t{1} << 32) || k.smoothFixed[5] * 510 >= (int64_t{1} << 32)) return false;
  // Smoothed values below 2^31 (sumK * hzMax is below 2^63 here).
  if (sumK >= (int64_t{1} << 31)) return false;
  const int64_t sMax = (sumK * hzMax) >> 25;
  if (sMax >= (int64_t{1} << 31)) return false;
  // The derivative kernel odd along x, even along y; the gradient below
  // 2^30, so that a sum of two squares stays below 2^61.
  int64_t positive = 0, negative = 0;
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 9; ++c) {
      const int64_t v = k.dxFixed[r * 9 + c];
      if (v != -k.dxFixed[r * 9 + 8 - c] || v != k.dxFixed[(8 - r) * 9 + c]) return false;
      if (v > 0x7FFFFFFF || v < -0x7FFFFFFF) return false;
      (v > 0 ? positive : negative) += v > 0 ? v : -v;
    }
  const int64_t spread = positive > negative ? positive : negative;
  if (spread >= (int64_t{1} << 32) || ((spread * sMax) >> 25) >= (int64_t{1} << 30)) return false;
  for (int j = 0; j < 5; ++j) smooth[j] = static_cast<uint32_t>(k.smoothFixed[4 + j]);
  for (int j = 0; j < 9; ++j) column[j] = static_cast<uint32_t>(k.smoothFixed[j]);
  for (int r = 0; r < 9; ++r)
    for (int d = 1; d <= 4; ++d) gradient[r][d - 1] = static_cast<int32_t>(k.dxFixed[r * 9 + 4 + d]);
  return true;
}

void SmoothRowNarrow(const uint8_t* in, uint32_t* out, int32_t x0, int32_t x1, const NarrowEdgeTaps& t) {
  int32_t x = kHaveAvx2 ? SmoothRowAvx2(in, out, x0, x1, t.smooth) : x0;
  for (; x < x1; ++x) {
    uint32_t sum = t.smooth[0] * in[x];
    for (int j = 1; j <= 4; ++j) sum += t.smooth[j] * static_cast<uint32_t>(in[x + j] + in[x - j]);
    out[x] = sum;
  }
}

void SmoothColumnsNarrow(const uint32_t* const* rows, int32_t* out, int32_t x0, int32_t x1, const NarrowEdgeTaps& t) {
  int32_t x = kHaveAvx2 ? SmoothColumnsAvx2(rows, out, x0, x1, t.column) : x0;
  for (; x < x1; ++x) {
    uint64_t sum = 0;
    for (int j = 0; j < 9; ++j) sum += uint64_t{t.column[j]} * rows[j][x];
    out[x] = static_cast<int32_t>(sum >> 25);
  }
}

void GradientRowNarrow(const int32_t* const* rows, int32_t* gx, int32_t* gy, int32_t x0, int32_t x1,
                       const NarrowEdgeTaps& t) {
  int32_t x = kHaveAvx2 ? GradientRowAvx2(rows, gx, gy, x0, x1, t) : x0;
  for (; x < x1; ++x) GradientPixel(rows, t, x, gx, gy);
}

void SmoothRowFloat(const uint8_t* in, float* out, int32_t x0, int32_t x1, const float* k) {
  int32_t x = kHaveAvx2 ? SmoothRowFloatAvx2(in, out, x0, x1, k) : x0;
  for (; x < x1; ++x) {
    const uint8_t* s = in + x - 4;
    float sum = 0.0f;
    for (int c = 0; c < 4; ++c) sum += k[c] * static_cast<float>(s[c]) + k[8 - c] * static_cast<float>(s[8 - c]);
    out[x] = sum + k[4] * static_cast<float>(s[4]);
  }
}

void SmoothColumnsFloat(const float* const* rows, float* out, int32_t x0, int32_t x1, const float* k) {
  int32_t x = kHaveAvx2 ? SmoothColumnsFloatAvx2(rows, out, x0, x1, k) : x0;
  for (; x < x1; ++x) {
    float sum = 0.0f;
    for (int r = 0; r < 4; ++r) sum += k[r] * rows[r][x] + k[8 - r] * rows[8 - r][x];
    out[x] = sum + k[4] * rows[4][x];
  }
}

void GradientRowFloat(const float* const* rows, float* gx, float* gy, int32_t x0, int32_t x1, const float* dx) {
  int32_t x = kHaveAvx2 ? GradientRowFloatAvx2(rows, gx, gy, x0, x1, dx) : x0;
  for (; x < x1; ++x) {
    float sx = 0.0f, sy = 0.0f;
    for (int dy = 0; dy <= 4; ++dy) {
      const float* up = rows[4 - dy];
      const float* down = rows[4 + dy];
      for (int d = 1; d <= 4; ++d) {
        const float tap = dx[(4 + dy) * 9 + 4 + d];
        const float* below = rows[4 + d];
        const float* above = rows[4 - d];
        if (dy == 0) {
          sx += tap * (up[x + d] - up[x - d]);
          sy += tap * (below[x] - above[x]);
        } else {
          sx += tap * ((up[x + d] - up[x - d]) + (down[x + d] - down[x - d]));
          sy += tap * ((below[x + dy] - above[x + dy]) + (below[x - dy] - above[x - dy]));
        }
      }
    }
    gx[x] = sx;
    gy[x] = sy;
  }
}

float MagnitudeFloat(const float* gx, const float* gy, float* out, size_t count) {
  float largest = 0.0f;
  size_t i = kHaveAvx2 ? MagnitudeFloatAvx2(gx, gy, out, count, &largest) : 0;
  for (; i < count; ++i) {
    const float v = std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]);
    out[i] = v;
    if (v > largest) largest = v;
  }
  return largest;
}

int32_t MagnitudeNarrow(const int32_t* gx, const int32_t* gy, int32_t* out, size_t count) {
  int32_t largest = 0;
  size_t i = kHaveAvx2 ? MagnitudeNarrowAvx2(gx, gy, out, count, &largest) : 0;
  for (; i < count; ++i) {
    const int64_t sq = (int64_t{gx[i]} * gx[i] + int64_t{gy[i]} * gy[i]) >> 25;
    const int32_t v = static_cast<int32_t>(std::sqrt(static_cast<float>(sq)));
    out[i] = v;
    if (v > largest) largest = v;
  }
  return largest;
}

int32_t MarkSectorMaximaRow(const float* gx, const float* gy, const float* m, int32_t w, float low, float high,
                            uint8_t* marks, bool* strong) {
  return kHaveAvx2 ? MarkSectorMaximaRowAvx2(gx, gy, m, w, low, high, marks, strong) : 1;
}

int32_t SuppressRowNarrow(const int32_t* gx, const int32_t* gy, const int32_t* m, int32_t w, int64_t low, int64_t high,
                          uint8_t* marks) {
  if (!kHaveAvx2 || low < 0 || low > INT32_MAX || high < 0 || high > INT32_MAX) return 1;
  return SuppressRowNarrowAvx2(gx, gy, m, w, static_cast<int32_t>(low), static_cast<int32_t>(high), marks);
}
