// Bilinear and area resizing (method 17).
//
// Each axis is handled by its own mode: a growing axis (or the unchanged one
// when nothing shrinks) interpolates linearly between neighbouring samples,
// a moderately shrinking axis (more than half the length left) sums area
// weights with a remainder carried into the next destination sample, and a
// strongly shrinking one averages whole boxes. Weights are integers of
// 1/1024 made from positions in double precision. A source row is first
// resampled along the row and stored at the sample width; the vertical mode
// then combines such rows. A box on both axes rounds only once.
//
// The vertical area modes add each resampled row into one accumulator row
// with its weight instead of keeping a window of rows: the integer sums are
// the same. The row that a carried remainder shares with the next
// destination row is resampled once and kept.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include <immintrin.h>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_resize.h"
#include "vkipcore_resizerows.h"

using vkip::AllocArray;
using vkip::AllocArrayZeroed;
using vkip::ScopedBlock;
using vkip::ScopedRowReader;

ResizeDirection ChooseResizeDirection(int32_t w, int32_t h, int32_t W, int32_t H) {
  if (W >= w && H >= h) return RESIZE_GROW;
  if (W > w) return RESIZE_WIDER_SHORTER;  // H < h
  if (W < w && H > h) return RESIZE_NARROWER_TALLER;
  return RESIZE_SHRINK;
}

double BuildGrowPositions(int32_t n, int32_t m, double* P) {
  const double step = n == 1 ? 1.0 : static_cast<double>(m - 1) / static_cast<double>(n - 1);
  P[0] = 0.0;
  for (int32_t i = 1; i < n; ++i) P[i] = P[i - 1] + step;
  P[n == 1 ? 1 : n - 1] = static_cast<double>(m - 1);
  return step;
}

void BuildUpperRowWeights(int32_t* U, int32_t n, double step, const double* P) {
  const int32_t intervals = n == 1 ? 1 : n - 1;
  int32_t y = 0;
  for (int32_t k = 1; k <= intervals; ++k) {
    const int32_t end = static_cast<int32_t>(P[k]);
    double t = static_cast<double>(y) - P[k];
    for (; y <= end; ++y, t += 1.0) U[y] = static_cast<int32_t>(t * -1024.0 / step);
  }
}

void BuildAreaTables(int32_t m, int32_t n, int32_t half, int32_t* E, int32_t* A, int32_t* C, double step) {
  if (m > half) {
    double s = 0.0, carry = 0.0, prev = 0.0;
    int32_t k = 0, j = 0;
    while (j < n && k < m) {
      if (carry != 0.0) {
        C[k] = static_cast<int32_t>(carry * 1024.0);
        s += carry;
        carry = 0.0;
        prev = s;
        ++j;
        continue;
      }
      s += step;
      if (s >= 1.0) {
        E[k] = j;
        const double rem = 1.0 - prev;
        A[j] = static_cast<int32_t>(rem * 1024.0);
        if (static_cast<int64_t>(s * 10000.0) == 10000) {
          carry = 0.0;
          ++j;
        } else {
          carry = step - rem;
        }
        ++k;
        s = 0.0;
      } else {
        A[j] = static_cast<int32_t>(step * 1024.0);
        prev = s;
        ++j;
      }
    }
    // Samples after the last boundary (only when rounding ended early) take
    // their plain share.
    for (; j < n; ++j) A[j] = static_cast<int32_t>(step * 1024.0);
  } else {
    double s = 0.0;
    for (int32_t k = 0; k < m - 1; ++k) {
      s += step;
      E[k] = static_cast<int32_t>(s - 1.0);
    }
  }
  E[m - 1] = n - 1;
}

namespace {

enum class AxisMode { Interpolate, Copy, Moderate, Box };

// The tables of one axis.
struct Axis {
  AxisMode mode = AxisMode::Copy;
  int32_t n = 0, m = 0;
  ScopedBlock<int32_t> E, A, C;  // area modes
  ScopedBlock<double> P;         // interpolation
  ScopedBlock<int32_t> Q;        // horizontal weights (interpolation)
  ScopedBlock<int32_t> left;     // horizontal interpolation: left source pixel of each column
  // Eight-column groups of one-sample 8-bit rows: the first source pixel
  // read (-1: the group goes column by column) and the byte shuffle giving
  // the left then the right samples.
  ScopedBlock<int32_t> groupBase;
  ScopedBlock<uint8_t> shuffle;
  // Sixteen-sample groups of three-sample 8-bit rows: the first source byte
  // read (-1: the group goes sample by sample), the shuffles giving the
  // left then the right samples, and each sample's weight in 16 bits.
  ScopedBlock<int32_t> sampleBase;
  ScopedBlock<uint8_t> sampleShuffle;
  ScopedBlock<int16_t> sampleWeights;
  // Moderate mode: the weights of each destination sample over `taps`
  // consecutive source samples from tapStart (the carried remainder on the
  // first, zeros outside its box).
  int32_t taps = 0;
  ScopedBlock<int32_t> tapStart, tapWeights;
  double step = 1.0;

  // First source sample of destination k in the area modes.
  int32_t First(int32_t k) const {
    if (k == 0) return 0;
    if (mode == AxisMode::Moderate && C[k] != 0) return E[k - 1];
    return E[k - 1] + 1;
  }
};

// Area tables of a shrinking axis; mode Moderate or Box from the lengths.
int BuildShrinkAxis(Axis& a, int32_t n, int32_t m) {
  a.n = n;
  a.m = m;
  const int32_t half = n / 2;
  a.mode = m > half ? AxisMode::Moderate : AxisMode::Box;
  a.E.reset(AllocArray<int32_t>(static_cast<size_t>(m)));
  if (!a.E) return VKIP_ERR_FAIL;
  if (a.mode == AxisMode::Moderate) {
    a.A.reset(AllocArray<int32_t>(static_cast<size_t>(n)));
    a.C.reset(AllocArrayZeroed<int32_t>(static_cast<size_t>(m)));
    if (!a.A || !a.C) return VKIP_ERR_FAIL;
    BuildAreaTables(m, n, half, a.E.get(), a.A.get(), a.C.get(), static_cast<double>(m) / n);
    a.taps = 1;
    for (int32_t k = 0; k < m; ++k) a.taps = std::max(a.taps, a.E[k] - a.First(k) + 1);
    a.taps = std::min(a.taps, n);
    a.tapStart.reset(AllocArray<int32_t>(static_cast<size_t>(m)));
    a.tapWeights.reset(AllocArrayZeroed<int32_t>(static_cast<size_t>(m) * static_cast<size_t>(a.taps)));
    if (!a.tapStart || !a.tapWeights) return VKIP_ERR_FAIL;
    for (int32_t k = 0; k < m; ++k) {
      const int32_t f = a.First(k);
      const int32_t first = std::max(0, std::min(f, n - a.taps));
      a.tapStart[k] = first;
      int32_t* w = a.tapWeights.get() + static_cast<ptrdiff_t>(k) * a.taps;
      int32_t j = f;
      if (k > 0 && a.C[k] != 0) {
        w[f - first] = a.C[k];
        j = f + 1;
      }
      for (; j <= a.E[k]; ++j) w[j - first] = a.A[j];
    }
  } else {
    BuildAreaTables(m, n, half, a.E.get(), nullptr, nullptr, static_cast<double>(n) / m);
  }
  return VKIP_OK;
}

// Positions of a growing axis; for the horizontal axis also the left source
// pixel and the weight of the right one for every column.
int BuildGrowAxis(Axis& a, int32_t n, int32_t m, bool horizontal) {
  a.n = n;
  a.m = m;
  a.mode = AxisMode::Interpolate;
  a.P.reset(AllocArray<double>(static_cast<size_t>(std::max(n, 2))));
  if (!a.P) return VKIP_ERR_FAIL;
  a.step = BuildGrowPositions(n, m, a.P.get());
  if (!horizontal) return VKIP_OK;
  a.Q.reset(AllocArray<int32_t>(static_cast<size_t>(m)));
  a.left.reset(AllocArray<int32_t>(static_cast<size_t>(m)));
  if (!a.Q || !a.left) return VKIP_ERR_FAIL;
  const int32_t intervals = n == 1 ? 1 : n - 1;
  int32_t x = 0;
  for (int32_t i = 1; i <= intervals; ++i) {
    const int32_t end = static_cast<int32_t>(a.P[i]);
    double t = static_cast<double>(x) - a.P[i - 1];
    for (; x <= end; ++x, t += 1.0) {
      a.Q[x] = n == 1 ? 0 : static_cast<int32_t>(t * 1024.0 / a.step);
      a.left[x] = n == 1 ? 0 : i - 1;
    }
  }
  if (n == 1) return VKIP_OK;
  for (int32_t k = 0; k < m; ++k)
    if (a.Q[k] < 0 || a.Q[k] > 1024) return VKIP_OK;
  const int32_t groups = m / 8;
  a.groupBase.reset(AllocArray<int32_t>(static_cast<size_t>(groups)));
  a.shuffle.reset(AllocArray<uint8_t>(static_cast<size_t>(groups) * 16));
  if (!a.groupBase || !a.shuffle) {
    a.groupBase.reset();
    return VKIP_OK;  // the plain loop does without
  }
  for (int32_t g = 0; g < groups; ++g) {
    const int32_t first = a.left[8 * g];
    // Sixteen bytes read from first stay inside the source row and its
    // reader buffer's spare bytes when first + 16 <= n + 8.
    bool fits = first + 16 <= n + 8;
    for (int k = 0; k < 8 && fits; ++k) fits = a.left[8 * g + k] - first + 1 < 16;
    a.groupBase[g] = fits ? first : -1;
    for (int k = 0; k < 8 && fits; ++k) {
      a.shuffle[16 * g + k] = static_cast<uint8_t>(a.left[8 * g + k] - first);
      a.shuffle[16 * g + 8 + k] = static_cast<uint8_t>(a.left[8 * g + k] - first + 1);
    }
  }
  return VKIP_OK;
}

// The sixteen-sample groups of a growing row of three 8-bit samples a pixel
// (none for a one-pixel source, a weight outside 0 to 1024 or short memory:
// the plain loop does without).
void BuildThreeSampleGroups(Axis& a) {
  if (a.n == 1) return;
  for (int32_t k = 0; k < a.m; ++k)
    if (a.Q[k] < 0 || a.Q[k] > 1024) return;
  const int32_t samples = 3 * a.m, groups = samples / 16;
  a.sampleBase.reset(AllocArray<int32_t>(static_cast<size_t>(groups)));
  a.sampleShuffle.reset(AllocArray<uint8_t>(static_cast<size_t>(groups) * 32));
  a.sampleWeights.reset(AllocArray<int16_t>(static_cast<size_t>(samples)));
  if (!a.sampleBase || !a.sampleShuffle || !a.sampleWeights) {
    a.sampleBase.reset();
    return;
  }
  for (int32_t i = 0; i < samples; ++i) a.sampleWeights[i] = static_cast<int16_t>(a.Q[i / 3]);
  for (int32_t g = 0; g < groups; ++g) {
    int32_t lo = std::numeric_limits<int32_t>::max(), hi = -1;
    for (int32_t i = 16 * g; i < 16 * g + 16; ++i) {
      const int32_t l = 3 * a.left[i / 3] + i % 3;
      lo = std::min(lo, l);
      hi = std::max(hi, l);
    }
    // Sixteen bytes from lo hold every left and right sample, and stay
    // inside the source row and its reader buffer's spare bytes.
    const bool fits = hi + 3 - lo < 16 && lo + 16 <= 3 * a.n + 8;
    a.sampleBase[g] = fits ? lo : -1;
    for (int32_t i = 0; i < 16 && fits; ++i) {
      const int32_t l = 3 * a.left[(16 * g + i) / 3] + (16 * g + i) % 3;
      a.sampleShuffle[32 * g + i] = static_cast<uint8_t>(l - lo);
      a.sampleShuffle[32 * g + 16 + i] = static_cast<uint8_t>(l - lo + 3);
    }
  }
}

// Rounded value of a box: ((sum * 1024) / count + 512) >> 10, the division
// truncating toward zero and the shift arithmetic. The quotient is taken in
// double precision, exact while |sum * 1024| < 2^53.
inline int64_t BoxValue(int64_t sum, int64_t count) {
  const int64_t q = static_cast<int64_t>(static_cast<double>(sum * 1024) / static_cast<double>(count));
  return (q + 512) >> 10;
}

// Linear interpolation along a row: column x between the source pixel
// left[x] and the next one (the same pixel for a one-pixel source) with the
// weight Q[x] of 1024.
template <class T, int C, bool Next>
VKIP_ROW_CLONES void InterpolateAlongRow(const T* __restrict src, const int32_t* __restrict left,
                                         const int32_t* __restrict Q, T* __restrict out, int32_t m) {
  for (int32_t x = 0; x < m; ++x) {
    const T* p = src + static_cast<ptrdiff_t>(left[x]) * C;
    const int32_t q = Q[x];
    for (int c = 0; c < C; ++c) {
      const int32_t a = p[c], b = p[c + (Next ? C : 0)];
      out[x * C + c] = static_cast<T>(a + ((q * (b - a)) >> 10));
    }
  }
}

// The same for one 8-bit sample a pixel, eight columns at a time: the
// sixteen source bytes from the group's first left pixel are shuffled into
// the eight left and the eight right samples (the group's shuffle); groups
// whose samples lie further apart (base -1) go column by column. Only for
// weights of 0 to 1024, whose results lie between the two bytes (so packing
// them to bytes keeps them as they are).
__attribute__((target("avx2"))) void InterpolateGreyRowWide(const uint8_t* __restrict src,
                                                            const int32_t* __restrict left,
                                                            const int32_t* __restrict Q,
                                                            const int32_t* __restrict base,
                                                            const uint8_t* __restrict shuffle,
                                                            uint8_t* __restrict out, int32_t m) {
  int32_t x = 0;
  for (int32_t g = 0; x + 8 <= m; x += 8, ++g) {
    if (base[g] < 0) {
      for (int32_t k = x; k < x + 8; ++k) {
        const int32_t a = src[left[k]], b = src[left[k] + 1];
        out[k] = static_cast<uint8_t>(a + ((Q[k] * (b - a)) >> 10));
      }
      continue;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[g]));
    const __m128i ab = _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 16 * g)));
    const __m256i a = _mm256_cvtepu8_epi32(ab);
    const __m256i b = _mm256_cvtepu8_epi32(_mm_srli_si128(ab, 8));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Q + x));
    const __m256i r = _mm256_add_epi32(a, _mm256_srai_epi32(_mm256_mullo_epi32(q, _mm256_sub_epi32(b, a)), 10));
    const __m128i words16 = _mm_packus_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words16, words16));
  }
  for (; x < m; ++x) {
    const int32_t a = src[left[x]], b = src[left[x] + 1];
    out[x] = static_cast<uint8_t>(a + ((Q[x] * (b - a)) >> 10));
  }
}

// a + ((q * (b - a)) >> 10) for sixteen samples in 16-bit lanes: the high
// half of (b - a) * 64 times q is that floor exactly, and for q of 0 to 1024
// the result lies between a and b, so packing it to bytes keeps it.
__attribute__((target("avx2"))) inline __m128i BlendSixteen(__m256i a, __m256i b, __m256i q) {
  const __m256i r = _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 6), q));
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi16(r, r), 0x08));
}

// Linear interpolation along a row of three 8-bit samples a pixel, sixteen
// samples a step from one 16-byte load and the group's two shuffles; groups
// whose samples lie further apart (base -1) go sample by sample.
__attribute__((target("avx2"))) void InterpolateThreeSampleRowWide(const uint8_t* __restrict src,
                                                                   const int32_t* __restrict left,
                                                                   const int32_t* __restrict Q, const Axis& ax,
                                                                   uint8_t* __restrict out) {
  const int32_t samples = 3 * ax.m;
  const int32_t* base = ax.sampleBase.get();
  const uint8_t* shuffle = ax.sampleShuffle.get();
  const int16_t* q16 = ax.sampleWeights.get();
  auto one = [&](int32_t i) {
    const uint8_t* p = src + 3 * left[i / 3] + i % 3;
    const int32_t a = p[0], b = p[3];
    out[i] = static_cast<uint8_t>(a + ((Q[i / 3] * (b - a)) >> 10));
  };
  int32_t i = 0;
  for (int32_t g = 0; i + 16 <= samples; i += 16, ++g) {
    if (base[g] < 0) {
      for (int32_t k = i; k < i + 16; ++k) one(k);
      continue;
    }
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[g]));
    const __m256i a = _mm256_cvtepu8_epi16(
        _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 32 * g))));
    const __m256i b = _mm256_cvtepu8_epi16(
        _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 32 * g + 16))));
    const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q16 + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), BlendSixteen(a, b, q));
  }
  for (; i < samples; ++i) one(i);
}

// Linear interpolation between two 8-bit rows, sixteen samples a step, for
// an upper weight u of 0 to 1024.
__attribute__((target("avx2"))) void InterpolateByteRowsWide(const uint8_t* __restrict up,
                                                             const uint8_t* __restrict lo, int32_t u,
                                                             uint8_t* __restrict out, size_t n) {
  const __m256i q = _mm256_set1_epi16(static_cast<int16_t>(u));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + i)));
    const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(up + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), BlendSixteen(a, b, q));
  }
  for (; i < n; ++i) {
    const int32_t l = lo[i];
    out[i] = static_cast<uint8_t>(l + ((u * (static_cast<int32_t>(up[i]) - l)) >> 10));
  }
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Linear interpolation between two rows with the weight u of 1024 on the
// upper one.
template <class T>
VKIP_ROW_CLONES void InterpolateRows(const T* __restrict up, const T* __restrict lo, int32_t u, T* __restrict out,
                                     size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const int32_t l = lo[i];
    out[i] = static_cast<T>(l + ((u * (static_cast<int32_t>(up[i]) - l)) >> 10));
  }
}

// Area sums of a moderately shrinking row from the axis's tap table:
// output k sums K consecutive samples from start[k] with their weights (the
// carried remainder on the first, zeros outside the box), rounded.
template <class T, int C, int K>
VKIP_ROW_CLONES void ModerateAlongRow(const T* __restrict src, const int32_t* __restrict start,
                                      const int32_t* __restrict weights, int32_t taps, T* __restrict out, int32_t m) {
  const int32_t n = K > 0 ? K : taps;
  for (int32_t k = 0; k < m; ++k) {
    const T* p = src + static_cast<ptrdiff_t>(start[k]) * C;
    const int32_t* w = weights + static_cast<ptrdiff_t>(k) * n;
    for (int c = 0; c < C; ++c) {
      int32_t sum = 0;
      for (int32_t t = 0; t < n; ++t) sum += w[t] * static_cast<int32_t>(p[t * C + c]);
      out[k * C + c] = static_cast<T>((sum + 512) >> 10);
    }
  }
}

// Rows of the vertical area modes: one row added with a weight, and the
// rounded moderate sums.
template <class T, class Acc>
VKIP_ROW_CLONES void AddWeightedRow(const T* __restrict row, Acc wgt, Acc* __restrict a, size_t n) {
  for (size_t i = 0; i < n; ++i) a[i] += wgt * static_cast<Acc>(row[i]);
}

template <class T, class Acc>
VKIP_ROW_CLONES void RoundModerateSums(const Acc* __restrict a, T* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>((a[i] + 512) >> 10);
}

// One source row resampled along the row into out (W pixels of C samples).
template <class T, int C>
void ResampleAlongRow(const Axis& ax, const T* src, T* out) {
  switch (ax.mode) {
    case AxisMode::Copy:
      std::memcpy(out, src, sizeof(T) * static_cast<size_t>(ax.m) * C);
      return;
    case AxisMode::Interpolate:
      if constexpr (std::is_same_v<T, uint8_t> && C == 1) {
        if (ax.groupBase && kHaveAvx2)
          return InterpolateGreyRowWide(src, ax.left.get(), ax.Q.get(), ax.groupBase.get(), ax.shuffle.get(), out,
                                        ax.m);
      }
      if constexpr (std::is_same_v<T, uint8_t> && C == 3) {
        if (ax.sampleBase && kHaveAvx2) return InterpolateThreeSampleRowWide(src, ax.left.get(), ax.Q.get(), ax, out);
      }
      if (ax.n == 1) InterpolateAlongRow<T, C, false>(src, ax.left.get(), ax.Q.get(), out, ax.m);
      else InterpolateAlongRow<T, C, true>(src, ax.left.get(), ax.Q.get(), out, ax.m);
      return;
    case AxisMode::Moderate: {
      const int32_t *start = ax.tapStart.get(), *wt = ax.tapWeights.get();
      switch (ax.taps) {
        case 1: return ModerateAlongRow<T, C, 1>(src, start, wt, 1, out, ax.m);
        case 2: return ModerateAlongRow<T, C, 2>(src, start, wt, 2, out, ax.m);
        case 3: return ModerateAlongRow<T, C, 3>(src, start, wt, 3, out, ax.m);
        case 4: return ModerateAlongRow<T, C, 4>(src, start, wt, 4, out, ax.m);
        default: return ModerateAlongRow<T, C, 0>(src, start, wt, ax.taps, out, ax.m);
      }
    }
    case AxisMode::Box: {
      const int32_t* E = ax.E.get();
      for (int32_t k = 0; k < ax.m; ++k) {
        const int32_t f = ax.First(k);
        const int64_t count = E[k] - f + 1;
        for (int c = 0; c < C; ++c) {
          int64_t sum = 0;
          for (int32_t j = f; j <= E[k]; ++j) sum += src[j * C + c];
          out[k * C + c] = static_cast<T>(BoxValue(sum, count));
        }
      }
      return;
    }
  }
}

// The reader, the writer and the rows of one resize.
struct Pass {
  BitmapRecord* source = nullptr;
  BitmapRecord* destination = nullptr;
  int32_t w = 0, h = 0, W = 0, H = 0;
  vkip::ResizeRows io;
  ScopedBlock<uint8_t> outRow;  // one destination row of the writer
  vkip::RowLayout layout;

  // Opens the reader; openCode replaces the reader's code when not 0.
  int OpenReader(int openCode) {
    const int r = io.OpenSource(source);
    if (r != VKIP_OK && !io.reader.get()) return openCode != 0 ? openCode : r;
    layout = io.layout;
    return r;
  }
  // Opens the writer (its code) and sets it up (-1 on failure).
  int OpenWriter() {
    const int r = io.OpenDestination(destination);
    if (r != VKIP_OK) return io.writer.get() ? VKIP_ERR_FAIL : r;
    outRow.reset(VK_ALLOC(io.RowBytes(W) + 16, 1));
    return outRow ? VKIP_OK : VKIP_ERR_FAIL;
  }
  int Read(int32_t y) { return io.Read(y); }
  int Write(const void* row, int32_t y) { return io.Write(row, y); }
  // The row of the last Read.
  const uint8_t* SourceRow() const { return io.row; }
};

// Vertical interpolation: every source row resampled along the row, each
// destination row between the two resampled rows of its interval.
template <class T, int C>
int RunVerticalInterpolation(Pass& p, const Axis& hx, const Axis& vy, ScopedBlock<int32_t>& U) {
  const size_t samples = static_cast<size_t>(p.W) * C;
  ScopedBlock<T> upper(AllocArray<T>(samples)), lower(AllocArray<T>(samples));
  if (!upper || !lower) return VKIP_ERR_FAIL;
  T* out = reinterpret_cast<T*>(p.outRow.get());
  VKIP_TRY(p.Read(0));
  ResampleAlongRow<T, C>(hx, reinterpret_cast<const T*>(p.SourceRow()), upper.get());
  if (p.h == 1) {
    for (int32_t y = 0; y < p.H; ++y) VKIP_TRY(p.Write(upper.get(), y));
    return VKIP_OK;
  }
  T* up = upper.get();
  T* lo = lower.get();
  int32_t y = 0;
  for (int32_t k = 1; k < p.h; ++k) {
    VKIP_TRY(p.Read(k));
    ResampleAlongRow<T, C>(hx, reinterpret_cast<const T*>(p.SourceRow()), lo);
    const int32_t end = static_cast<int32_t>(vy.P[k]);
    for (; y <= end; ++y) {
      const int32_t u = U[y];
      if (u == 0) {
        VKIP_TRY(p.Write(lo, y));
        continue;
      }
      if constexpr (std::is_same_v<T, uint8_t>) {
        if (kHaveAvx2 && u > 0 && u <= 1024) {
          InterpolateByteRowsWide(up, lo, u, out, samples);
          VKIP_TRY(p.Write(out, y));
          continue;
        }
      }
      InterpolateRows<T>(up, lo, u, out, samples);
      VKIP_TRY(p.Write(out, y));
    }
    std::swap(up, lo);
  }
  return VKIP_OK;
}

// Adds the horizontal box sums of one source row into acc (one per
// destination sample). Boxes of one width B (the length divisible by the
// new one) take the unrolled loop.
template <class T, int C, int B, class Acc>
VKIP_ROW_CLONES void AddUniformBoxSums(int32_t m, const T* __restrict src, Acc* __restrict acc) {
  for (int32_t kx = 0; kx < m; ++kx) {
    const T* p = src + static_cast<ptrdiff_t>(kx) * B * C;
    for (int c = 0; c < C; ++c) {
      Acc s = 0;
      for (int j = 0; j < B; ++j) s += p[j * C + c];
      acc[kx * C + c] += s;
    }
  }
}

// Rounded boxes whose count divides 1024: (sum * (1024 / count) + 512) >> 10.
// The product stays below the largest sample times 1024, inside 32 bits.
template <class T, class Acc>
VKIP_ROW_CLONES void ScaleBoxSums(const Acc* __restrict a, int32_t times, T* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<T>((static_cast<int32_t>(a[i]) * times + 512) >> 10);
}

// Pairs of 8-bit samples added into 32-bit sums, sixteen samples a step:
// the even and the odd bytes as 16-bit lanes, their sum widened.
inline void AddPairSums(int32_t m, const uint8_t* __restrict src, int32_t* __restrict acc) {
  const __m128i low = _mm_set1_epi16(0x00FF), zero = _mm_setzero_si128();
  int32_t k = 0;
  for (; k + 8 <= m; k += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * k));
    const __m128i pairs = _mm_add_epi16(_mm_and_si128(v, low), _mm_srli_epi16(v, 8));
    __m128i* a = reinterpret_cast<__m128i*>(acc + k);
    _mm_storeu_si128(a, _mm_add_epi32(_mm_loadu_si128(a), _mm_unpacklo_epi16(pairs, zero)));
    _mm_storeu_si128(a + 1, _mm_add_epi32(_mm_loadu_si128(a + 1), _mm_unpackhi_epi16(pairs, zero)));
  }
  for (; k < m; ++k) acc[k] += src[2 * k] + src[2 * k + 1];
}

// Halving both sides of 8-bit rows: each destination sample the rounded
// 2 x 2 box of two source rows, (sum + 2) >> 2, which is
// (sum * 256 + 512) >> 10 of the general path.
template <int C>
VKIP_ROW_CLONES void HalveByteRows(int32_t m, const uint8_t* __restrict a, const uint8_t* __restrict b,
                                   uint8_t* __restrict out) {
  for (int32_t k = 0; k < m; ++k)
    for (int c = 0; c < C; ++c) {
      const int sum = a[2 * k * C + c] + a[(2 * k + 1) * C + c] + b[2 * k * C + c] + b[(2 * k + 1) * C + c];
      out[k * C + c] = static_cast<uint8_t>((sum + 2) >> 2);
    }
}

// The same for one sample a pixel, 32 destination samples a step: the
// multiply-add with ones sums each row's byte pairs into 16-bit lanes.
// Reads the 64 source bytes of the step's pixel pairs only.
__attribute__((target("avx2"))) inline __m256i SixteenBoxes(const uint8_t* a, const uint8_t* b) {
  const __m256i ones = _mm256_set1_epi8(1);
  const __m256i s = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a)), ones),
                                     _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(b)), ones));
  return _mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(2)), 2);
}

__attribute__((target("avx2"))) void HalveGreyRowsWide(int32_t m, const uint8_t* __restrict a,
                                                       const uint8_t* __restrict b, uint8_t* __restrict out) {
  int32_t k = 0;
  for (; k + 32 <= m; k += 32) {
    const __m256i q = _mm256_packus_epi16(SixteenBoxes(a + 2 * k, b + 2 * k), SixteenBoxes(a + 2 * k + 32, b + 2 * k + 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permute4x64_epi64(q, 0xD8));
  }
  for (; k + 16 <= m; k += 16) {
    const __m256i q = SixteenBoxes(a + 2 * k, b + 2 * k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                     _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1)));
  }
  HalveByteRows<1>(m - k, a + 2 * k, b + 2 * k, out + k);
}

// Three 8-bit samples a pixel, eight destination pixels a step, four in
// each 128-bit lane: the twelve samples' left and right bytes (source bytes
// 6k + c and 6k + 3 + c) shuffled next to each other and added in pairs by
// the multiply-add with ones. lo holds the sums of samples 0-7 and 12-19 of
// the step, the low halves of hi's lanes those of 8-11 and 20-23. Reads the
// 48 source bytes of the eight pixel pairs only.
__attribute__((target("avx2"))) inline __m256i LoadTwoLanes(const uint8_t* a, const uint8_t* b) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a))),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)), 1);
}

__attribute__((target("avx2"))) inline void ThreeSamplePairs(const uint8_t* p, __m256i& lo, __m256i& hi) {
  const __m256i v0 = LoadTwoLanes(p, p + 24), v1 = LoadTwoLanes(p + 8, p + 32);
  const __m256i first = _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11, 12, 15, 13, -1));
  const __m256i carried =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 8));
  const __m256i rest =
      _mm256_broadcastsi128_si256(_mm_setr_epi8(6, 9, 10, 13, 11, 14, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1));
  const __m256i ones = _mm256_set1_epi8(1);
  lo = _mm256_maddubs_epi16(_mm256_or_si256(_mm256_shuffle_epi8(v0, first), _mm256_shuffle_epi8(v1, carried)), ones);
  hi = _mm256_maddubs_epi16(_mm256_shuffle_epi8(v1, rest), ones);
}

// Both rows' pair sums added and the boxes rounded; each lane packs to
// twelve bytes in pixel order, stored sixteen at a time (the four bytes
// past them are written again by the next step or the tail, or fall in the
// row's spare bytes).
__attribute__((target("avx2"))) void HalveThreeSampleRowsWide(int32_t m, const uint8_t* __restrict a,
                                                              const uint8_t* __restrict b, uint8_t* __restrict out) {
  const __m256i two = _mm256_set1_epi16(2);
  int32_t k = 0;
  for (; k + 8 <= m; k += 8) {
    __m256i loA, hiA, loB, hiB;
    ThreeSamplePairs(a + 6 * k, loA, hiA);
    ThreeSamplePairs(b + 6 * k, loB, hiB);
    const __m256i q = _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(loA, loB), two), 2),
                                          _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(hiA, hiB), two), 2));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k), _mm256_castsi256_si128(q));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * k + 12), _mm256_extracti128_si256(q, 1));
  }
  HalveByteRows<3>(m - k, a + 6 * k, b + 6 * k, out + 3 * k);
}

template <int C>
void HalveRows(int32_t m, const uint8_t* a, const uint8_t* b, uint8_t* out) {
  if constexpr (C == 1) {
    if (kHaveAvx2) return HalveGreyRowsWide(m, a, b, out);
  } else if constexpr (C == 3) {
    if (kHaveAvx2) return HalveThreeSampleRowsWide(m, a, b, out);
  }
  HalveByteRows<C>(m, a, b, out);
}

template <class T, int C, int B, class Acc>
void AddBoxSums(const Axis& hx, const T* __restrict src, Acc* __restrict acc) {
  if constexpr (B == 2 && C == 1 && std::is_same_v<T, uint8_t> && std::is_same_v<Acc, int32_t>) {
    AddPairSums(hx.m, src, acc);
  } else if constexpr (B > 0) {
    AddUniformBoxSums<T, C, B, Acc>(hx.m, src, acc);
  } else {
    for (int32_t kx = 0; kx < hx.m; ++kx) {
      const int32_t fx = hx.First(kx), ex = hx.E[kx];
      for (int c = 0; c < C; ++c) {
        Acc s = 0;
        for (int32_t j = fx; j <= ex; ++j) s += src[j * C + c];
        acc[kx * C + c] += s;
      }
    }
  }
}

// Vertical area modes: the rows of each destination row added with their
// weights (moderate) or plainly (box); a box on both axes sums the source
// samples directly and rounds once. Acc is wide enough for every sum.
template <class T, int C, class Acc>
int RunVerticalArea(Pass& p, const Axis& hx, const Axis& vy) {
  const size_t samples = static_cast<size_t>(p.W) * C;
  ScopedBlock<Acc> acc(AllocArray<Acc>(samples));
  ScopedBlock<T> resampled(AllocArray<T>(samples));
  if (!acc || !resampled) return VKIP_ERR_FAIL;
  T* out = reinterpret_cast<T*>(p.outRow.get());
  const bool box2d = hx.mode == AxisMode::Box && (vy.mode == AxisMode::Box || p.H == p.h);
  const bool moderate = vy.mode == AxisMode::Moderate;
  // Boxes of one width along the row.
  const int32_t uniform = (box2d && p.w % p.W == 0) ? p.w / p.W : 0;
  int32_t held = -1;  // source row held in `resampled`
  // Halving 8-bit rows (2 x 2 boxes): each destination row straight from
  // its two source rows, without the wide sums; the first row is copied
  // into a second buffer when it cannot be read in place.
  constexpr bool kBytes = std::is_same_v<T, uint8_t> && (C == 1 || C == 3);
  ScopedBlock<uint8_t> firstRow;
  if constexpr (kBytes) {
    if (uniform == 2) {
      firstRow.reset(static_cast<uint8_t*>(AllocRowBuffer(p.io.reader.get())));
      if (!firstRow) return VKIP_ERR_FAIL;
    }
  }
  for (int32_t k = 0; k < p.H; ++k) {
    const int32_t f = vy.First(k), e = vy.E[k];
    if constexpr (kBytes) {
      if (uniform == 2 && e == f + 1) {
        VKIP_TRY(p.io.Read(f, firstRow.get()));
        const uint8_t* upper = p.SourceRow();
        VKIP_TRY(p.Read(e));
        HalveRows<C>(hx.m, upper, p.SourceRow(), out);
        VKIP_TRY(p.Write(out, k));
        continue;
      }
    }
    std::fill(acc.get(), acc.get() + samples, Acc{0});
    for (int32_t r = f; r <= e; ++r) {
      if (box2d) {
        VKIP_TRY(p.Read(r));
        const T* src = reinterpret_cast<const T*>(p.SourceRow());
        switch (uniform) {
          case 2: AddBoxSums<T, C, 2>(hx, src, acc.get()); break;
          case 3: AddBoxSums<T, C, 3>(hx, src, acc.get()); break;
          case 4: AddBoxSums<T, C, 4>(hx, src, acc.get()); break;
          default: AddBoxSums<T, C, 0>(hx, src, acc.get()); break;
        }
        continue;
      }
      if (r != held) {
        VKIP_TRY(p.Read(r));
        ResampleAlongRow<T, C>(hx, reinterpret_cast<const T*>(p.SourceRow()), resampled.get());
        held = r;
      }
      const T* __restrict row = resampled.get();
      Acc* __restrict a = acc.get();
      if (moderate) {
        const Acc wgt = (r == f && k > 0 && vy.C[k] != 0) ? vy.C[k] : vy.A[r];
        AddWeightedRow<T, Acc>(row, wgt, a, samples);
      } else {
        for (size_t i = 0; i < samples; ++i) a[i] += static_cast<Acc>(row[i]);
      }
    }
    const Acc* a = acc.get();
    if (box2d && uniform > 0 && 1024 % (uniform * (e - f + 1)) == 0) {
      // A count dividing 1024: the quotient is exact without a division.
      ScaleBoxSums<T, Acc>(a, 1024 / (uniform * (e - f + 1)), out, samples);
    } else if (box2d) {
      const int64_t rows = e - f + 1;
      for (int32_t kx = 0; kx < p.W; ++kx) {
        const int64_t count = static_cast<int64_t>(hx.E[kx] - hx.First(kx) + 1) * rows;
        for (int c = 0; c < C; ++c) {
          const size_t i = static_cast<size_t>(kx) * C + c;
          out[i] = static_cast<T>(BoxValue(a[i], count));
        }
      }
    } else if (moderate) {
      RoundModerateSums<T, Acc>(a, out, samples);
    } else {
      const int64_t count = e - f + 1;
      for (size_t i = 0; i < samples; ++i) out[i] = static_cast<T>(BoxValue(a[i], count));
    }
    VKIP_TRY(p.Write(out, k));
  }
  return VKIP_OK;
}

// The largest magnitude a sample of T takes.
template <class T>
constexpr int64_t LargestSample() {
  return std::is_signed_v<T> ? 32768 : static_cast<int64_t>(std::numeric_limits<T>::max());
}

// 32-bit sums when the largest sum of a destination sample fits: the
// samples of the largest box, or weights of at most 1024 over its rows.
template <class T, int C>
int RunVerticalAreaSized(Pass& p, const Axis& hx, const Axis& vy) {
  int64_t rows = 1, cols = 1;
  for (int32_t k = 0; k < vy.m; ++k) rows = std::max<int64_t>(rows, vy.E[k] - vy.First(k) + 1);
  if (hx.mode == AxisMode::Box)
    for (int32_t k = 0; k < hx.m; ++k) cols = std::max<int64_t>(cols, hx.E[k] - hx.First(k) + 1);
  const int64_t most = LargestSample<T>() * (vy.mode == AxisMode::Moderate ? 1024 : rows * cols);
  if (most <= std::numeric_limits<int32_t>::max()) return RunVerticalArea<T, C, int32_t>(p, hx, vy);
  return RunVerticalArea<T, C, int64_t>(p, hx, vy);
}

// One variant: the reader, the tables, the writer, then the rows.
// readerCode: the code a failing reader open gives (0: the reader's own).
int RunBilinear(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H, int readerCode) {
  if (!source || !destination || W < 1 || H < 1) return VKIP_ERR_PARAM;
  Pass p;
  p.source = source;
  p.destination = destination;
  p.w = source->pixelWidth;
  p.h = source->pixelHeight;
  p.W = W;
  p.H = H;
  if (p.w < 1 || p.h < 1) return VKIP_ERR_PARAM;
  VKIP_TRY(p.OpenReader(readerCode));

  const ResizeDirection dir = ChooseResizeDirection(p.w, p.h, W, H);
  const bool verticalInterpolation = dir == RESIZE_GROW || dir == RESIZE_NARROWER_TALLER;
  Axis hx, vy;
  if (W > p.w || (W == p.w && dir == RESIZE_GROW)) {
    VKIP_TRY(BuildGrowAxis(hx, p.w, W, true));
  } else if (W == p.w) {
    hx.mode = AxisMode::Copy;
    hx.n = hx.m = W;
  } else {
    VKIP_TRY(BuildShrinkAxis(hx, p.w, W));
  }
  ScopedBlock<int32_t> U;
  if (verticalInterpolation) {
    VKIP_TRY(BuildGrowAxis(vy, p.h, H, false));
    U.reset(AllocArray<int32_t>(static_cast<size_t>(H)));
    if (!U) return VKIP_ERR_FAIL;
    BuildUpperRowWeights(U.get(), p.h, vy.step, vy.P.get());
  } else {
    VKIP_TRY(BuildShrinkAxis(vy, p.h, H));
  }
  if (hx.mode == AxisMode::Interpolate && p.layout.kind == vkip::SampleKind::U8 && p.layout.channels == 3)
    BuildThreeSampleGroups(hx);
  VKIP_TRY(p.OpenWriter());
  return vkip::WithRowLayout(p.layout, [&](auto t, auto c) {
    using T = decltype(t);
    constexpr int C = decltype(c)::value;
    return verticalInterpolation ? RunVerticalInterpolation<T, C>(p, hx, vy, U)
                                 : RunVerticalAreaSized<T, C>(p, hx, vy);
  });
}

}  // namespace

int BilinearResizeGrow(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunBilinear(source, destination, W, H, 0);
}

int BilinearResizeShrink(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunBilinear(source, destination, W, H, VKIP_ERR_FAIL);
}

int BilinearResizeWiderShorter(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunBilinear(source, destination, W, H, 0);
}

int BilinearResizeNarrowerTaller(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H) {
  return RunBilinear(source, destination, W, H, VKIP_ERR_FAIL);
}
