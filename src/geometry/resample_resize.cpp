// Resampling resize engines (methods 5 to 16).
//
// Separable: every source row is resampled along the row once, into a
// window of rows kept in memory, and every destination row is then summed
// from the window with the vertical weights. When the height shrinks the
// window has a spare slot holding the row that last left it, which the
// vertical table may still name. Sums are divided by the sum of the weights
// stored for that sample (truncating toward zero); the kernels with negative
// lobes (methods 11, 12, 14, 15, 16 and their engine) clamp every quotient
// to the sample range.
//
// Sums are formed in 32-bit integers when the largest sample times the
// largest absolute weight sum of a table fits, else in 64-bit integers: the
// results are the same wherever 32 bits suffice. The quotient is taken in
// single precision for sums below 2^24 and in double precision otherwise,
// which gives the integer division's truncated quotient exactly.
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
using vkip::ScopedBlock;

namespace {

constexpr uint32_t kCreateFlags = 0x4b;
constexpr uint32_t kFreeOldFlags = 0x41;

struct Table {
  int32_t n = 0, stride = 0;
  ScopedBlock<int32_t> count, sum, last;
  ScopedBlock<ContributionEntry> entries;

  int Allocate(int32_t size, int32_t entryStride, bool window) {
    n = size;
    stride = entryStride;
    count.reset(AllocArray<int32_t>(static_cast<size_t>(size)));
    sum.reset(AllocArray<int32_t>(static_cast<size_t>(size)));
    entries.reset(AllocArray<ContributionEntry>(static_cast<size_t>(size) * static_cast<size_t>(entryStride)));
    if (window) last.reset(AllocArray<int32_t>(static_cast<size_t>(size)));
    return count && sum && entries && (!window || last) ? VKIP_OK : VKIP_ERR_FAIL;
  }

  // The largest sum of absolute weights over the table's samples.
  int64_t MaxAbsWeightSum() const {
    int64_t most = 0;
    for (int32_t i = 0; i < n; ++i) {
      const ContributionEntry* e = entries.get() + static_cast<ptrdiff_t>(i) * stride;
      int64_t s = 0;
      for (int32_t k = 0; k < count[i]; ++k) s += std::abs(static_cast<int64_t>(e[k].weight));
      most = std::max(most, s);
    }
    return most;
  }
};

template <class T>
struct SampleRange {
  static constexpr int64_t kLow = std::numeric_limits<T>::min();
  static constexpr int64_t kHigh = std::numeric_limits<T>::max();
  static constexpr int64_t kLargestMagnitude = kHigh > -kLow ? kHigh : -kLow;
};

// Q is float while the sums stay below 2^24, else double (below 2^53): the
// quotient's truncation is then the integer division's.
template <class T, bool Clamp, class Q, class Acc>
inline T Quotient(Acc value, Q divisor) {
  // The conversion truncates toward zero; quotients stay far inside int32.
  int32_t q = static_cast<int32_t>(static_cast<Q>(value) / divisor);
  if constexpr (Clamp) {
    q = q < SampleRange<T>::kLow ? static_cast<int32_t>(SampleRange<T>::kLow) : q;
    q = q > SampleRange<T>::kHigh ? static_cast<int32_t>(SampleRange<T>::kHigh) : q;
  }
  return static_cast<T>(q);
}

// The horizontal table in a fixed number of taps: output x sums the k
// consecutive source pixels from start[x] with weights[x * k ..], the
// entries of the contribution table at their places and zero elsewhere.
// A zero weight adds nothing, so the sums are those of the table; the fixed
// count lets the row loop run without the per-entry indices.
struct TapTable {
  int32_t taps = 0;
  ScopedBlock<int32_t> start, weights;
  ScopedBlock<int16_t> short16;  // 8 or 16 16-bit weights a pixel, when the taps and weights fit
  int lanes = 0;

  // The weights again as 8 or 16 16-bit lanes a pixel (false when they do
  // not fit or memory is short).
  bool BuildShort(int32_t n) {
    if (taps > 16) return false;
    for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(taps); ++i)
      if (weights[i] < INT16_MIN || weights[i] > INT16_MAX) return false;
    lanes = taps > 8 ? 16 : 8;
    short16.reset(vkip::AllocArrayZeroed<int16_t>(static_cast<size_t>(n) * lanes));
    if (!short16) return false;
    for (int32_t x = 0; x < n; ++x)
      for (int32_t k = 0; k < taps; ++k)
        short16[static_cast<size_t>(x) * lanes + k] = static_cast<int16_t>(weights[static_cast<size_t>(x) * taps + k]);
    return true;
  }

  // At most four taps on 8-bit planes: the weights as four 16-bit values a
  // pixel, and for every eight pixels the first source byte read and the
  // shuffle giving each pixel's four bytes from one 16-byte load.
  ScopedBlock<int16_t> short4;
  ScopedBlock<int32_t> fourBase;
  ScopedBlock<uint8_t> fourShuffle;

  // from: each pixel's first sample in the plane; readable: the bytes that
  // may be read from the plane's start (the row and its spare bytes). False
  // when there are more taps, a weight does not fit, a group's pixels lie
  // too far apart (strong shrinking) or memory is short.
  bool BuildFour(int32_t n, const int32_t* from, int32_t readable) {
    if (taps > 4) return false;
    for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(taps); ++i)
      if (weights[i] < INT16_MIN || weights[i] > INT16_MAX) return false;
    const int32_t groups = n / 8;
    short4.reset(vkip::AllocArrayZeroed<int16_t>(static_cast<size_t>(n) * 4));
    fourBase.reset(AllocArray<int32_t>(static_cast<size_t>(groups)));
    fourShuffle.reset(AllocArray<uint8_t>(static_cast<size_t>(groups) * 32));
    if (!short4 || !fourBase || !fourShuffle) {
      short4.reset();
      return false;
    }
    for (int32_t x = 0; x < n; ++x)
      for (int32_t k = 0; k < taps; ++k)
        short4[static_cast<size_t>(x) * 4 + k] = static_cast<int16_t>(weights[static_cast<size_t>(x) * taps + k]);
    for (int32_t g = 0; g < groups; ++g) {
      int32_t lo = from[8 * g], hi = from[8 * g];
      for (int32_t x = 8 * g; x < 8 * g + 8; ++x) {
        lo = std::min(lo, from[x]);
        hi = std::max(hi, from[x]);
      }
      if (hi + 4 - lo > 16 || lo + 16 > readable) {
        short4.reset();
        return false;
      }
      fourBase[g] = lo;
      for (int32_t k = 0; k < 32; ++k)
        fourShuffle[32 * g + k] = static_cast<uint8_t>(from[8 * g + k / 4] - lo + k % 4);
    }
    return true;
  }

  // Up to kMostPairs pairs of taps on 8-bit planes, for every eight pixels:
  // the first byte of one 16-byte load for each four of them, and for each
  // pair of taps the shuffle giving every pixel its two samples as 16-bit
  // values and the pixel's two weights as two 16-bit halves.
  int pairs = 0;
  ScopedBlock<int32_t> pairBase, pairWeights;
  ScopedBlock<uint8_t> pairShuffle;

  // from and readable as for BuildFour. False when there are more taps, a
  // weight does not fit, four pixels' samples lie too far apart or memory is
  // short.
  bool BuildPairs(int32_t n, const int32_t* from, int32_t readable) {
    const int p = (taps + 1) / 2;
    if (p > 4) return false;
    for (size_t i = 0; i < static_cast<size_t>(n) * static_cast<size_t>(taps); ++i)
      if (weights[i] < INT16_MIN || weights[i] > INT16_MAX) return false;
    const int32_t blocks = n / 8;
    pairBase.reset(AllocArray<int32_t>(static_cast<size_t>(blocks) * 2));
    pairShuffle.reset(AllocArray<uint8_t>(static_cast<size_t>(blocks) * p * 32));
    pairWeights.reset(AllocArray<int32_t>(static_cast<size_t>(blocks) * p * 8));
    if (!pairBase || !pairShuffle || !pairWeights) return false;
    auto weight = [&](int32_t x, int k) -> uint32_t {
      return k < taps ? static_cast<uint16_t>(weights[static_cast<size_t>(x) * taps + k]) : 0u;
    };
    for (int32_t g = 0; g < 2 * blocks; ++g) {
      int32_t lo = from[4 * g], hi = from[4 * g];
      for (int32_t x = 4 * g; x < 4 * g + 4; ++x) {
        lo = std::min(lo, from[x]);
        hi = std::max(hi, from[x]);
      }
      // A load that would pass the readable bytes starts earlier.
      const int32_t base = std::min(lo, readable - 16);
      if (base < 0 || hi + 2 * p - base > 16) return false;
      pairBase[g] = base;
      lo = base;
      const int32_t block = g / 2, half = g % 2;
      for (int j = 0; j < p; ++j) {
        uint8_t* shuffle = pairShuffle.get() + (static_cast<size_t>(block) * p + j) * 32 + 16 * half;
        int32_t* w = pairWeights.get() + (static_cast<size_t>(block) * p + j) * 8 + 4 * half;
        for (int i = 0; i < 4; ++i) {
          const int32_t x = 4 * g + i;
          const int at = from[x] - lo + 2 * j;
          shuffle[4 * i] = static_cast<uint8_t>(at);
          shuffle[4 * i + 1] = 0x80;  // a zero high byte
          shuffle[4 * i + 2] = static_cast<uint8_t>(at + 1);
          shuffle[4 * i + 3] = 0x80;
          w[i] = static_cast<int32_t>(weight(x, 2 * j) | (weight(x, 2 * j + 1) << 16));
        }
      }
    }
    pairs = p;
    return true;
  }

  int Build(const Table& t, int32_t sourceWidth, int channels) {
    taps = 1;
    for (int32_t x = 0; x < t.n; ++x) {
      const ContributionEntry* e = t.entries.get() + static_cast<ptrdiff_t>(x) * t.stride;
      const int32_t n = t.count[x];
      if (n > 0) taps = std::max(taps, (e[n - 1].index - e[0].index) / channels + 1);
    }
    start.reset(AllocArray<int32_t>(static_cast<size_t>(t.n)));
    weights.reset(vkip::AllocArrayZeroed<int32_t>(static_cast<size_t>(t.n) * static_cast<size_t>(taps)));
    if (!start || !weights) return VKIP_ERR_FAIL;
    for (int32_t x = 0; x < t.n; ++x) {
      const ContributionEntry* e = t.entries.get() + static_cast<ptrdiff_t>(x) * t.stride;
      const int32_t n = t.count[x];
      // The window is moved left where it would pass the row's end.
      const int32_t first = std::min(n > 0 ? e[0].index / channels : 0, sourceWidth - taps);
      start[x] = first * channels;
      int32_t* w = weights.get() + static_cast<ptrdiff_t>(x) * taps;
      for (int32_t k = 0; k < n; ++k) w[e[k].index / channels - first] = e[k].weight;
    }
    return VKIP_OK;
  }
};

// Sums along a row of one-sample pixels of at most L (8 or 16) taps, from
// 16-bit weights (L a pixel, zeros past the taps): the L samples from
// start[x] times the weights, added in pairs by the multiply-add into 32-bit
// lanes and the lanes of four pixels added together. Integer sums, exactly
// those of the tap table. The L samples may pass the row's last pixel (by
// less than the reader's row buffer keeps past it: L is 16 only for more
// than eight taps); their weights are 0.
template <class T, int L>
inline __m128i TapProducts(const T* src, const int32_t* start, const int16_t* w16, int32_t x) {
  const __m128i zero = _mm_setzero_si128();
  const T* p = src + start[x];
  const __m128i* w = reinterpret_cast<const __m128i*>(w16 + static_cast<ptrdiff_t>(x) * L);
  if constexpr (std::is_same_v<T, uint8_t>) {
    if constexpr (L == 8)
      return _mm_madd_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero),
                            _mm_loadu_si128(w));
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(v, zero), _mm_loadu_si128(w)),
                         _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), _mm_loadu_si128(w + 1)));
  } else {
    const __m128i s = _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_loadu_si128(w));
    if constexpr (L == 8) return s;
    return _mm_add_epi32(s, _mm_madd_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)),
                                           _mm_loadu_si128(w + 1)));
  }
}

template <class T, int L>
void SumAlongRowLanes(const T* __restrict src, const int32_t* __restrict start, const int16_t* __restrict w16,
                      int32_t* __restrict acc, int32_t n, int32_t x = 0) {
  static_assert(std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>);
  for (; x + 4 <= n; x += 4) {
    const __m128i s0 = TapProducts<T, L>(src, start, w16, x), s1 = TapProducts<T, L>(src, start, w16, x + 1);
    const __m128i s2 = TapProducts<T, L>(src, start, w16, x + 2), s3 = TapProducts<T, L>(src, start, w16, x + 3);
    const __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s0, s1), _mm_unpackhi_epi32(s0, s1));
    const __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s2, s3), _mm_unpackhi_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(acc + x),
                     _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1)));
  }
  for (; x < n; ++x) {
    alignas(16) int32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), TapProducts<T, L>(src, start, w16, x));
    acc[x] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
}

// The eight-tap 8-bit sums eight pixels at a time in 256-bit lanes: pixels
// x + i and x + 4 + i share a register, so three horizontal adds leave the
// eight sums in order.
__attribute__((target("avx2"))) inline __m256i TapWeights(const int16_t* w16, int32_t x) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w16 + static_cast<ptrdiff_t>(x) * 8))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(w16 + static_cast<ptrdiff_t>(x + 4) * 8)), 1);
}

__attribute__((target("avx2"))) inline __m256i TapPairWith(const uint8_t* src, const int32_t* start, int32_t x,
                                                           __m256i w) {
  const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + start[x]));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + start[x + 4]));
  return _mm256_madd_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lo, hi)), w);
}

__attribute__((target("avx2"))) inline __m256i TapPair(const uint8_t* src, const int32_t* start,
                                                       const int16_t* w16, int32_t x) {
  return TapPairWith(src, start, x, TapWeights(w16, x));
}

__attribute__((target("avx2"))) void SumAlongRowEightWide(const uint8_t* __restrict src,
                                                          const int32_t* __restrict start,
                                                          const int16_t* __restrict w16, int32_t* __restrict acc,
                                                          int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i t0 = _mm256_hadd_epi32(TapPair(src, start, w16, x), TapPair(src, start, w16, x + 1));
    const __m256i t1 = _mm256_hadd_epi32(TapPair(src, start, w16, x + 2), TapPair(src, start, w16, x + 3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x), _mm256_hadd_epi32(t0, t1));
  }
  SumAlongRowLanes<uint8_t, 8>(src, start, w16, acc, n, x);
}

// Byte shuffles of 48 bytes of three-sample pixels into three planes of
// sixteen: mask [c][k] picks plane c's bytes of the k-th 16-byte block
// (-1 elsewhere).
struct SplitMasks {
  alignas(16) int8_t m[3][3][16];
};
constexpr SplitMasks MakeSplitMasks() {
  SplitMasks s{};
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < 16; ++i) {
        const int from = 3 * i + c;
        s.m[c][k][i] = static_cast<int8_t>(from / 16 == k ? from % 16 : -1);
      }
  return s;
}
constexpr SplitMasks kSplitMasks = MakeSplitMasks();

__attribute__((target("avx2"))) void SplitChannelsWide(const uint8_t* __restrict in, uint8_t* __restrict p0,
                                                       uint8_t* __restrict p1, uint8_t* __restrict p2, int32_t n) {
  uint8_t* planes[3] = {p0, p1, p2};
  int32_t x = 0;
  // Thirty-two pixels a step: the halves of each register hold the blocks
  // of pixels x.. x + 15 and x + 16.. x + 31, shuffled alike.
  for (; x + 32 <= n; x += 32) {
    const __m128i* v = reinterpret_cast<const __m128i*>(in + 3 * x);
    __m256i b[3];
    for (int k = 0; k < 3; ++k)
      b[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(v + k)), _mm_loadu_si128(v + 3 + k), 1);
    for (int c = 0; c < 3; ++c) {
      const __m128i* m = reinterpret_cast<const __m128i*>(kSplitMasks.m[c]);
      const __m256i plane =
          _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b[0], _mm256_broadcastsi128_si256(_mm_load_si128(m))),
                                          _mm256_shuffle_epi8(b[1], _mm256_broadcastsi128_si256(_mm_load_si128(m + 1)))),
                          _mm256_shuffle_epi8(b[2], _mm256_broadcastsi128_si256(_mm_load_si128(m + 2))));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(planes[c] + x), plane);
    }
  }
  for (; x + 16 <= n; x += 16) {
    const __m128i* v = reinterpret_cast<const __m128i*>(in + 3 * x);
    const __m128i b0 = _mm_loadu_si128(v), b1 = _mm_loadu_si128(v + 1), b2 = _mm_loadu_si128(v + 2);
    for (int c = 0; c < 3; ++c) {
      const __m128i* m = reinterpret_cast<const __m128i*>(kSplitMasks.m[c]);
      const __m128i plane = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b0, _mm_load_si128(m)),
                                                      _mm_shuffle_epi8(b1, _mm_load_si128(m + 1))),
                                         _mm_shuffle_epi8(b2, _mm_load_si128(m + 2)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(planes[c] + x), plane);
    }
  }
  for (; x < n; ++x) {
    p0[x] = in[3 * x];
    p1[x] = in[3 * x + 1];
    p2[x] = in[3 * x + 2];
  }
}

// Sums of at most four taps along a plane of 8-bit samples, eight pixels a
// step: the group's one 16-byte load shuffled into each pixel's four bytes
// (outputs 0-3 in the first half, 4-7 in the second), widened, multiplied-
// added with the 16-bit weights and the pairs added; the last pixels go one
// by one. Integer sums, exactly those of the tap table (zero weights past
// its taps).
__attribute__((target("avx2"))) inline __m256i FourTapSums(const uint8_t* src, const int16_t* w4, const int32_t* base,
                                                           const uint8_t* shuffle, int32_t x) {
  const int32_t g = x / 8;
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base[g]));
  const __m256i lo =
      _mm256_cvtepu8_epi16(_mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 32 * g))));
  const __m256i hi = _mm256_cvtepu8_epi16(
      _mm_shuffle_epi8(v, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shuffle + 32 * g + 16))));
  const __m256i* w = reinterpret_cast<const __m256i*>(w4 + static_cast<ptrdiff_t>(x) * 4);
  // Lanes [0, 1, 4, 5 | 2, 3, 6, 7] after the pair sums; the permute puts
  // the pixels in order.
  const __m256i sums =
      _mm256_hadd_epi32(_mm256_madd_epi16(lo, _mm256_loadu_si256(w)), _mm256_madd_epi16(hi, _mm256_loadu_si256(w + 1)));
  return _mm256_permute4x64_epi64(sums, 0xD8);
}

__attribute__((target("avx2"))) void SumAlongRowFourTaps(const uint8_t* __restrict src,
                                                         const int32_t* __restrict from,
                                                         const int16_t* __restrict w4,
                                                         const int32_t* __restrict base,
                                                         const uint8_t* __restrict shuffle, int32_t* __restrict acc,
                                                         int32_t n) {
  int32_t x = 0;
  for (; x + 8 <= n; x += 8)
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x), FourTapSums(src, w4, base, shuffle, x));
  for (; x < n; ++x) {
    const uint8_t* p = src + from[x];
    const int16_t* w = w4 + static_cast<ptrdiff_t>(x) * 4;
    acc[x] = p[0] * w[0] + p[1] * w[1] + p[2] * w[2] + p[3] * w[3];
  }
}

// Truncating division of sums below 2^24 in magnitude by one divisor d of
// at least 1: with l the least power of two reaching d and
// m = ceil(2^(24 + l) / d), |s| / d = (|s| * m) >> (24 + l) exactly (the
// error term stays below 1 / d), and the sign is put back.
struct ExactDivider {
  uint32_t factor = 0;
  int shift = 0;

  explicit ExactDivider(int32_t d) {
    int l = 0;
    while ((int64_t{1} << l) < d) ++l;
    shift = 24 + l;
    factor = static_cast<uint32_t>(((uint64_t{1} << shift) + static_cast<uint64_t>(d) - 1) / static_cast<uint64_t>(d));
  }
};

// Truncating division by a multiplication in single precision, for sums
// s and divisors d with |s| + d <= 2^22: with r the least float reaching
// 1 / d, |s| * r in float lies in [q, q + 1) for q = floor(|s| / d) (the
// excess of r and the product's rounding stay below 2^-22, less than
// 1 / (d (q + 1))), so its truncation is the integer quotient, and the
// sign follows the sum's.
constexpr int64_t kReciprocalLimit = int64_t{1} << 22;

inline float ReciprocalOf(int32_t d) {
  float r = static_cast<float>(1.0 / d);
  // The product of a float and an int below 2^24 is exact in double.
  if (static_cast<double>(r) * d < 1.0) r = std::nextafter(r, 2.0f);
  return r;
}

__attribute__((target("avx2"))) inline __m256i DivideByReciprocal(__m256i s, __m256 r) {
  return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(s), r));
}

__attribute__((target("avx2"))) inline __m256i DivideEight(__m256i s, __m256i factor, __m128i shift) {
  const __m256i a = _mm256_abs_epi32(s);
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(a, factor), shift);
  const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), factor), shift);
  return _mm256_sign_epi32(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), s);
}

// The same with a divisor of its own in each lane (factor and shift as
// ExactDivider makes them).
__attribute__((target("avx2"))) inline __m256i DivideEachOfEight(__m256i s, __m256i factor, __m256i shift) {
  const __m256i a = _mm256_abs_epi32(s);
  const __m256i low = _mm256_set1_epi64x(0xFFFFFFFF);
  const __m256i even = _mm256_srlv_epi64(_mm256_mul_epu32(a, factor), _mm256_and_si256(shift, low));
  const __m256i odd = _mm256_srlv_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), _mm256_srli_epi64(factor, 32)),
                                        _mm256_srli_epi64(shift, 32));
  return _mm256_sign_epi32(_mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA), s);
}

// Rows of 8-bit planes summed along the row with the four-tap table, the
// eight-lane table or the pair table and divided by each pixel's divisor
// straight into bytes, without the 32-bit sums stored between: the
// single-precision quotient of the plain loop (the same conversion, division
// and truncation, lane by lane), clamped to 0-255 with Clamp, else kept to
// its low byte. Only for sums below 2^24. The sums are those of
// SumAlongRowFourTaps and SumAlongRowEightWide (the pair table's are the tap
// table's too).
// The quotients are taken exactly: in integers (ExactDivider's factor and
// shift of each pixel's divisor), or with Recip by each pixel's reciprocal
// (DivideByReciprocal, where the sums allow it); both are the
// single-precision quotient's truncation for sums below 2^24.
struct QuotientTaps {
  const int32_t* start;   // first sample of each pixel in its plane
  const int16_t* w16;     // eight-lane weights
  const int16_t* w4;      // four-tap weights, group bases and shuffles
  const int32_t* base;
  const uint8_t* shuffle;
  const int32_t* pairBase;  // pair table: bases, shuffles and weights
  const uint8_t* pairShuffle;
  const int32_t* pairWeights;
  const int32_t* weights;  // the tap table's weights, taps a pixel
  int32_t taps;
  const float* divisor;   // of each pixel
  const uint32_t* factor;  // and its factor and shift
  const uint32_t* shift;
  const float* reciprocal;  // and its reciprocal
};

// Kinds of row sums of TapQuotients: the four-tap table, the eight-lane
// table, or the pair table of 1 to 4 pairs (the kind is the count).
constexpr int kFourTapRows = -1;
constexpr int kEightLaneRows = 0;
constexpr int kMostPairs = 4;

// The quotients of eight pixels' sums as 32-bit values. Without Clamp the
// weights are never negative, so every quotient lies within 0-255 (a sum is
// at most 255 times the weights' sum) and is its own low byte.
template <bool Clamp, bool Recip>
__attribute__((target("avx2"))) inline __m256i EightQuotients(__m256i sums, const QuotientTaps& t, int32_t x) {
  __m256i q;
  if constexpr (Recip)
    q = DivideByReciprocal(sums, _mm256_loadu_ps(t.reciprocal + x));
  else
    q = DivideEachOfEight(sums, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.factor + x)),
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.shift + x)));
  return q;
}

// The sums of eight pixels x.. x + 7 from the pair table: each half of the
// register is one 16-byte load for four pixels, shuffled per pair of taps
// into each pixel's two samples as 16-bit values and multiplied-added with
// the pixel's two weights.
template <int P>
__attribute__((target("avx2"))) inline __m256i PairTapSums(const uint8_t* src, const QuotientTaps& t, int32_t x) {
  const int32_t block = x / 8;
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.pairBase[2 * block]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + t.pairBase[2 * block + 1])), 1);
  const __m256i* shuffle = reinterpret_cast<const __m256i*>(t.pairShuffle) + static_cast<ptrdiff_t>(block) * P;
  const __m256i* weights = reinterpret_cast<const __m256i*>(t.pairWeights) + static_cast<ptrdiff_t>(block) * P;
  __m256i sums = _mm256_madd_epi16(_mm256_shuffle_epi8(v, _mm256_loadu_si256(shuffle)), _mm256_loadu_si256(weights));
  for (int j = 1; j < P; ++j)
    sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_shuffle_epi8(v, _mm256_loadu_si256(shuffle + j)),
                                                    _mm256_loadu_si256(weights + j)));
  return sums;
}

// The quotients of pixels x.. x + 7 of one plane.
template <bool Clamp, int Kind, bool Recip>
__attribute__((target("avx2"))) inline __m256i GroupQuotients(const uint8_t* src, const QuotientTaps& t,
                                                              const __m256i* w, int32_t x) {
  if constexpr (Kind == kFourTapRows) {
    return EightQuotients<Clamp, Recip>(FourTapSums(src, t.w4, t.base, t.shuffle, x), t, x);
  } else if constexpr (Kind > 0) {
    return EightQuotients<Clamp, Recip>(PairTapSums<Kind>(src, t, x), t, x);
  } else {
    const __m256i t0 = _mm256_hadd_epi32(TapPairWith(src, t.start, x, w[0]), TapPairWith(src, t.start, x + 1, w[1]));
    const __m256i t1 = _mm256_hadd_epi32(TapPairWith(src, t.start, x + 2, w[2]), TapPairWith(src, t.start, x + 3, w[3]));
    return EightQuotients<Clamp, Recip>(_mm256_hadd_epi32(t0, t1), t, x);
  }
}

template <bool Clamp>
inline uint8_t OneQuotient(const uint8_t* src, const QuotientTaps& t, int32_t x) {
  const uint8_t* p = src + t.start[x];
  const int32_t* w = t.weights + static_cast<ptrdiff_t>(x) * t.taps;
  int32_t sum = 0;
  for (int32_t k = 0; k < t.taps; ++k) sum += p[k] * w[k];
  return Quotient<uint8_t, Clamp, float>(sum, t.divisor[x]);
}

// Byte k of the quotients of four pixels packed as [channel 0 of pixels
// 0-3, channel 1, channel 2, channel 2] goes to 3 i + c, pixel i of
// channel c; the last four bytes are not used.
struct InterleaveMask {
  alignas(32) int8_t m[32];
};
constexpr InterleaveMask MakeInterleaveMask() {
  InterleaveMask s{};
  for (int half = 0; half < 2; ++half)
    for (int k = 0; k < 16; ++k) s.m[16 * half + k] = static_cast<int8_t>(k < 12 ? 4 * (k % 3) + k / 3 : -1);
  return s;
}
constexpr InterleaveMask kInterleaveMask = MakeInterleaveMask();

// C planes (planeBytes apart) into n pixels of C samples in out; three
// planes share their weights and their quotients are packed together and
// put straight back in pixel order (24 bytes for eight pixels).
template <bool Clamp, int Kind, int C, bool Recip>
__attribute__((target("avx2"))) void TapQuotients(const uint8_t* __restrict planes, size_t planeBytes,
                                                  const QuotientTaps& tables, uint8_t* __restrict out, int32_t n) {
  // A copy of the tables the byte stores cannot alias, so that their
  // pointers stay in registers.
  const QuotientTaps t = tables;
  const __m256i interleave = _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleaveMask.m));
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int32_t x = 0;
  if constexpr (C == 1 && Kind != kEightLaneRows) {
    // Sixteen pixels a step: the two groups' quotients packed together
    // (pixels 0-3, 8-11 | 4-7, 12-15 as bytes) and put in order with one
    // permute.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (; x + 16 <= n; x += 16) {
      const __m256i q0 = GroupQuotients<Clamp, Kind, Recip>(planes, t, nullptr, x);
      const __m256i q1 = GroupQuotients<Clamp, Kind, Recip>(planes, t, nullptr, x + 8);
      const __m256i words = _mm256_packus_epi32(q0, q1);
      const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(bytes));
    }
  }
  for (; x + 8 <= n; x += 8) {
    __m256i w[4];
    if constexpr (Kind == kEightLaneRows)
      for (int k = 0; k < 4; ++k) w[k] = TapWeights(t.w16, x + k);
    if constexpr (C == 1) {
      const __m256i q = GroupQuotients<Clamp, Kind, Recip>(planes, t, w, x);
      const __m128i words = _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_packus_epi32(q, q), 0x08));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    } else {
      const __m256i q0 = GroupQuotients<Clamp, Kind, Recip>(planes, t, w, x);
      const __m256i q1 = GroupQuotients<Clamp, Kind, Recip>(planes + planeBytes, t, w, x);
      const __m256i q2 = GroupQuotients<Clamp, Kind, Recip>(planes + 2 * planeBytes, t, w, x);
      const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(q0, q1), _mm256_packus_epi32(q2, q2));
      const __m256i pixels = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(bytes, interleave), together);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm256_castsi256_si128(pixels));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 3 * x + 16), _mm256_extracti128_si256(pixels, 1));
    }
  }
  for (; x < n; ++x)
    for (int c = 0; c < C; ++c) out[C * x + c] = OneQuotient<Clamp>(planes + planeBytes * c, t, x);
}

// TapQuotients for the kind of row sums and the way of division.
template <bool Clamp, int C>
void TapQuotientsOf(int kind, bool recip, const uint8_t* planes, size_t planeBytes, const QuotientTaps& t,
                    uint8_t* out, int32_t n) {
  auto run = [&](auto kindTag) {
    constexpr int K = decltype(kindTag)::value;
    if (recip) TapQuotients<Clamp, K, C, true>(planes, planeBytes, t, out, n);
    else TapQuotients<Clamp, K, C, false>(planes, planeBytes, t, out, n);
  };
  switch (kind) {
    case kFourTapRows: return run(std::integral_constant<int, kFourTapRows>{});
    case 1: return run(std::integral_constant<int, 1>{});
    case 2: return run(std::integral_constant<int, 2>{});
    case 3: return run(std::integral_constant<int, 3>{});
    case 4: return run(std::integral_constant<int, 4>{});
    default: return run(std::integral_constant<int, kEightLaneRows>{});
  }
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// Three-sample pixels into one plane a channel, and sums back.
VKIP_ROW_CLONES void SplitChannels(const uint8_t* __restrict in, uint8_t* __restrict p0, uint8_t* __restrict p1,
                                   uint8_t* __restrict p2, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    p0[x] = in[3 * x];
    p1[x] = in[3 * x + 1];
    p2[x] = in[3 * x + 2];
  }
}

VKIP_ROW_CLONES void MergeChannels(const int32_t* __restrict s0, const int32_t* __restrict s1,
                                   const int32_t* __restrict s2, int32_t* __restrict out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) {
    out[3 * x] = s0[x];
    out[3 * x + 1] = s1[x];
    out[3 * x + 2] = s2[x];
  }
}

template <class T>
void SumAlongRowShort(const T* src, const int32_t* start, const int16_t* w16, int lanes, int32_t* acc, int32_t n) {
  if (lanes == 16) return SumAlongRowLanes<T, 16>(src, start, w16, acc, n);
  if constexpr (std::is_same_v<T, uint8_t>)
    if (kHaveAvx2) return SumAlongRowEightWide(src, start, w16, acc, n);
  SumAlongRowLanes<T, 8>(src, start, w16, acc, n);
}

// Sums of one source row along the row into acc (new width pixels), K taps
// (0: t.taps taps).
template <class T, int C, class Acc, int K>
VKIP_ROW_CLONES void SumAlongRow(const T* __restrict src, const int32_t* __restrict start,
                                 const int32_t* __restrict weights, int32_t taps, Acc* __restrict acc, int32_t n) {
  const int32_t k = K > 0 ? K : taps;
  for (int32_t x = 0; x < n; ++x) {
    const T* p = src + start[x];
    const int32_t* w = weights + static_cast<ptrdiff_t>(x) * k;
    for (int c = 0; c < C; ++c) {
      Acc s = 0;
      for (int32_t t = 0; t < k; ++t) s += static_cast<Acc>(p[t * C + c]) * static_cast<Acc>(w[t]);
      acc[x * C + c] = s;
    }
  }
}

// out[i] = acc[i] / divisor[i] (truncated, clamped with Clamp).
template <class T, bool Clamp, class Acc, class Q>
VKIP_ROW_CLONES void DivideSums(const Acc* __restrict acc, const Q* __restrict divisor, T* __restrict out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = Quotient<T, Clamp, Q>(acc[i], divisor[i]);
}

// The weighted sum of R rows, plus acc when Add: stored into acc, or with
// Divide divided by one divisor into out.
template <class T, bool Clamp, class Acc, class Q, int R, bool Add, bool Divide>
VKIP_ROW_CLONES void SumRows(T* const* rows, const int32_t* w, Acc* __restrict acc, Q divisor, T* __restrict out,
                             size_t n) {
  const T* __restrict r0 = rows[0];
  const T* __restrict r1 = rows[R > 1 ? 1 : 0];
  const T* __restrict r2 = rows[R > 2 ? 2 : 0];
  const T* __restrict r3 = rows[R > 3 ? 3 : 0];
  const Acc w0 = w[0], w1 = R > 1 ? w[1] : 0, w2 = R > 2 ? w[2] : 0, w3 = R > 3 ? w[3] : 0;
  for (size_t i = 0; i < n; ++i) {
    Acc s = static_cast<Acc>(r0[i]) * w0;
    if constexpr (R > 1) s += static_cast<Acc>(r1[i]) * w1;
    if constexpr (R > 2) s += static_cast<Acc>(r2[i]) * w2;
    if constexpr (R > 3) s += static_cast<Acc>(r3[i]) * w3;
    if constexpr (Add) s += acc[i];
    if constexpr (Divide) out[i] = Quotient<T, Clamp, Q>(s, divisor);
    else acc[i] = s;
  }
}

template <class T, bool Clamp, class Acc, class Q, bool Add>
void SumRowsDividedOf(int r, T* const* rows, const int32_t* w, Acc* acc, Q divisor, T* out, size_t n) {
  switch (r) {
    case 1: return SumRows<T, Clamp, Acc, Q, 1, Add, true>(rows, w, acc, divisor, out, n);
    case 2: return SumRows<T, Clamp, Acc, Q, 2, Add, true>(rows, w, acc, divisor, out, n);
    case 3: return SumRows<T, Clamp, Acc, Q, 3, Add, true>(rows, w, acc, divisor, out, n);
    default: return SumRows<T, Clamp, Acc, Q, 4, Add, true>(rows, w, acc, divisor, out, n);
  }
}

__attribute__((target("avx2"))) inline __m256i WidenSixteen(const uint8_t* p) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The weighted sums of 8-bit rows divided by the weights' sum for K
// destination rows made from the same rows (each with its weights and
// divisor), sixteen samples a step: the rows' samples paired as 16-bit
// values once and multiplied-added with each destination row's 16-bit
// weights (an odd last row paired with a zero weight), the quotient taken
// exactly (the same as the single-precision quotient of sums below 2^24),
// clamped to 0-255 with Clamp. Without Clamp the weights are never negative
// and every quotient lies within 0-255 already (a sum is at most 255 times
// the weights' sum), so storing it as a byte keeps its low byte like the
// plain loop's conversion. At most kMostRows rows.
constexpr int kMostRows = 64;
// Destination rows summed together from one window.
constexpr int kMostSharedRows = 4;

template <bool Clamp, bool Recip, int K>
__attribute__((target("avx2"))) void SumByteRowsDivided(const uint8_t* const* rows, const int32_t* const* w, int r,
                                                        const int32_t* divisor, uint8_t* const* out, size_t n) {
  const int pairs = (r + 1) / 2;
  const uint8_t* first[kMostRows / 2];
  const uint8_t* second[kMostRows / 2];
  __m256i weights[K][kMostRows / 2];
  for (int k = 0; k < pairs; ++k) {
    const bool whole = 2 * k + 1 < r;
    first[k] = rows[2 * k];
    second[k] = rows[whole ? 2 * k + 1 : 2 * k];
    for (int j = 0; j < K; ++j) {
      const uint32_t w1 = whole ? static_cast<uint32_t>(w[j][2 * k + 1]) : 0u;
      weights[j][k] =
          _mm256_set1_epi32(static_cast<int32_t>((w1 << 16) | (static_cast<uint32_t>(w[j][2 * k]) & 0xFFFFu)));
    }
  }
  __m256i factor[K], reciprocal[K];
  __m128i shift[K];
  for (int j = 0; j < K; ++j) {
    const ExactDivider dv(divisor[j]);
    factor[j] = _mm256_set1_epi64x(dv.factor);
    shift[j] = _mm_cvtsi32_si128(dv.shift);
    reciprocal[j] = _mm256_castps_si256(_mm256_set1_ps(ReciprocalOf(divisor[j])));
  }
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    // Elements 0-3 and 8-11 in lo, 4-7 and 12-15 in hi: packing restores
    // the order.
    // The first pair (there is at least one row) starts the sums.
    __m256i lo[K], hi[K];
    {
      const __m256i a0 = WidenSixteen(first[0] + i), a1 = WidenSixteen(second[0] + i);
      const __m256i low = _mm256_unpacklo_epi16(a0, a1), high = _mm256_unpackhi_epi16(a0, a1);
      for (int j = 0; j < K; ++j) {
        lo[j] = _mm256_madd_epi16(low, weights[j][0]);
        hi[j] = _mm256_madd_epi16(high, weights[j][0]);
      }
    }
    for (int k = 1; k < pairs; ++k) {
      const __m256i a0 = WidenSixteen(first[k] + i), a1 = WidenSixteen(second[k] + i);
      const __m256i low = _mm256_unpacklo_epi16(a0, a1), high = _mm256_unpackhi_epi16(a0, a1);
      for (int j = 0; j < K; ++j) {
        lo[j] = _mm256_add_epi32(lo[j], _mm256_madd_epi16(low, weights[j][k]));
        hi[j] = _mm256_add_epi32(hi[j], _mm256_madd_epi16(high, weights[j][k]));
      }
    }
    for (int j = 0; j < K; ++j) {
      if constexpr (Recip) {
        lo[j] = DivideByReciprocal(lo[j], _mm256_castsi256_ps(reciprocal[j]));
        hi[j] = DivideByReciprocal(hi[j], _mm256_castsi256_ps(reciprocal[j]));
      } else {
        lo[j] = DivideEight(lo[j], factor[j], shift[j]);
        hi[j] = DivideEight(hi[j], factor[j], shift[j]);
      }
      const __m256i words = _mm256_packus_epi32(lo[j], hi[j]);
      const __m256i bytes = _mm256_packus_epi16(words, words);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out[j] + i),
                       _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
  }
  for (; i < n; ++i)
    for (int j = 0; j < K; ++j) {
      int32_t sum = 0;
      for (int k = 0; k < r; ++k) sum += rows[k][i] * w[j][k];
      out[j][i] = Quotient<uint8_t, Clamp, float>(sum, static_cast<float>(divisor[j]));
    }
}

// SumByteRowsDivided for k (1..kMostSharedRows) destination rows.
template <bool Clamp, bool Recip>
void SumByteRowsDividedOf(int k, const uint8_t* const* rows, const int32_t* const* w, int r, const int32_t* divisor,
                          uint8_t* const* out, size_t n) {
  switch (k) {
    case 1: return SumByteRowsDivided<Clamp, Recip, 1>(rows, w, r, divisor, out, n);
    case 2: return SumByteRowsDivided<Clamp, Recip, 2>(rows, w, r, divisor, out, n);
    case 3: return SumByteRowsDivided<Clamp, Recip, 3>(rows, w, r, divisor, out, n);
    default: return SumByteRowsDivided<Clamp, Recip, 4>(rows, w, r, divisor, out, n);
  }
}

// One destination row from the window: the named rows taken four at a
// time (integer sums, so the grouping does not change them), the last
// group divided as it is summed. recip: the sums and divisors allow the
// division by a reciprocal.
template <class T, int C, bool Clamp, class Acc, class Q>
void SumColumn(T* const* slots, const ContributionEntry* e, int32_t n, int32_t sum, bool recip, Acc* __restrict acc,
               T* __restrict out, size_t samples) {
  if constexpr (std::is_same_v<T, uint8_t> && std::is_same_v<Acc, int32_t> && std::is_same_v<Q, float>) {
    if (n <= kMostRows && sum > 0 && kHaveAvx2) {
      const uint8_t* named[kMostRows];
      int32_t weights[kMostRows];
      bool shortWeights = true;
      for (int32_t k = 0; k < n; ++k) {
        named[k] = slots[e[k].index];
        weights[k] = e[k].weight;
        shortWeights = shortWeights && weights[k] >= INT16_MIN && weights[k] <= INT16_MAX;
      }
      if (shortWeights) {
        const int32_t* w = weights;
        uint8_t* o = out;
        if (recip) return SumByteRowsDivided<Clamp, true, 1>(named, &w, n, &sum, &o, samples);
        return SumByteRowsDivided<Clamp, false, 1>(named, &w, n, &sum, &o, samples);
      }
    }
  }
  T* rows[4];
  int32_t w[4];
  const Q divisor = static_cast<Q>(sum);
  int32_t k = 0;
  bool started = false;
  while (n - k > 4) {
    for (int g = 0; g < 4; ++g) {
      rows[g] = slots[e[k + g].index];
      w[g] = e[k + g].weight;
    }
    if (started) SumRows<T, Clamp, Acc, Q, 4, true, false>(rows, w, acc, divisor, out, samples);
    else SumRows<T, Clamp, Acc, Q, 4, false, false>(rows, w, acc, divisor, out, samples);
    started = true;
    k += 4;
  }
  const int r = n - k;
  for (int g = 0; g < r; ++g) {
    rows[g] = slots[e[k + g].index];
    w[g] = e[k + g].weight;
  }
  if (started) SumRowsDividedOf<T, Clamp, Acc, Q, true>(r, rows, w, acc, divisor, out, samples);
  else SumRowsDividedOf<T, Clamp, Acc, Q, false>(r, rows, w, acc, divisor, out, samples);
}

struct Resampler {
  BitmapRecord* bitmap = nullptr;
  int32_t w = 0, h = 0, W = 0, H = 0;
  int method = 0;
  bool clamp = false;
  bool createFirst = false;  // the new bitmap is made before the reader opens
  vkip::ResizeRows io;
  ScopedBlock<uint8_t> window, outRow;
  ScopedBlock<uint8_t*> slots;
  vkip::WorkingBitmap fresh;
  vkip::RowLayout layout;
  Table horizontal, vertical;
  TapTable taps;
  int32_t N = 0, windowRows = 0;
  bool shrinkVertically = false;
  bool reciprocalQuotients = false;  // the sums allow DivideByReciprocal
  size_t rowBytes = 0;

  int CreateDestination() {
    VKIP_TRY(CreateScaledImage(fresh.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, W, H, bitmap->bitDepth, kCreateFlags));
    return io.OpenDestination(fresh.get());
  }

  int Prepare() {
    const double r = ResampleSupport(method);
    const double xscale = static_cast<double>(W) / w, yscale = static_cast<double>(H) / h;
    // The minimum is taken before the conversion, so that a strong
    // reduction of a very long axis cannot overflow.
    const int32_t mH = static_cast<int32_t>(
        std::min<double>(w, std::floor(xscale < 1.0 ? 2.0 * r / xscale + 2.0 : 2.0 * r + 2.0)));
    N = static_cast<int32_t>(std::min<double>(h, std::floor(yscale < 1.0 ? 2.0 * r / yscale + 3.0 : 2.0 * r + 2.0)));
    shrinkVertically = yscale < 1.0;
    windowRows = shrinkVertically ? N - 1 : N;
    rowBytes = (io.RowBytes(W) + 15) & ~size_t{15};
    window.reset(AllocArray<uint8_t>(rowBytes * static_cast<size_t>(N)));
    slots.reset(AllocArray<uint8_t*>(static_cast<size_t>(N)));
    outRow.reset(AllocArray<uint8_t>(rowBytes * kMostSharedRows));
    if (!window || !slots || !outRow) return VKIP_ERR_FAIL;
    for (int32_t i = 0; i < N; ++i) slots[i] = window.get() + rowBytes * static_cast<size_t>(i);
    VKIP_TRY(horizontal.Allocate(W, mH, false));
    VKIP_TRY(vertical.Allocate(H, N, true));
    BuildContributions(W, layout.channels, mH, w, 0, 0, method, horizontal.count.get(), horizontal.sum.get(),
                       nullptr, horizontal.entries.get(), 0, r);
    BuildContributions(H, layout.channels, N, h, 1, windowRows - 1, method, vertical.count.get(),
                       vertical.sum.get(), vertical.last.get(), vertical.entries.get(), N - 1, r);
    // Every vertical entry must name a slot of the window (or the spare).
    for (int32_t y = 0; y < H; ++y) {
      const ContributionEntry* e = vertical.entries.get() + static_cast<ptrdiff_t>(y) * N;
      for (int32_t k = 0; k < vertical.count[y]; ++k)
        if (e[k].index < 0 || e[k].index >= N) return VKIP_ERR_FAIL;
      if (vertical.count[y] == 0 || vertical.sum[y] == 0) return VKIP_ERR_FAIL;
    }
    for (int32_t x = 0; x < W; ++x)
      if (horizontal.count[x] == 0 || horizontal.sum[x] == 0) return VKIP_ERR_FAIL;
    return taps.Build(horizontal, w, layout.channels);
  }

  // Sums of the source row along the row with the tap table, K taps a pixel
  // (0: any number).
  template <class T, int C, class Acc>
  void SumsAlong(const T* src, Acc* acc) const {
    const int32_t *start = taps.start.get(), *wt = taps.weights.get();
    if constexpr (C == 1 && std::is_same_v<Acc, int32_t> &&
                  (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>)) {
      if constexpr (std::is_same_v<T, uint8_t>) {
        if (taps.short4)
          return SumAlongRowFourTaps(src, start, taps.short4.get(), taps.fourBase.get(), taps.fourShuffle.get(), acc,
                                     W);
      }
      if (taps.short16) return SumAlongRowShort<T>(src, start, taps.short16.get(), taps.lanes, acc, W);
    }
    switch (taps.taps) {
      case 1: return SumAlongRow<T, C, Acc, 1>(src, start, wt, 1, acc, W);
      case 2: return SumAlongRow<T, C, Acc, 2>(src, start, wt, 2, acc, W);
      case 3: return SumAlongRow<T, C, Acc, 3>(src, start, wt, 3, acc, W);
      case 4: return SumAlongRow<T, C, Acc, 4>(src, start, wt, 4, acc, W);
      case 5: return SumAlongRow<T, C, Acc, 5>(src, start, wt, 5, acc, W);
      case 6: return SumAlongRow<T, C, Acc, 6>(src, start, wt, 6, acc, W);
      case 7: return SumAlongRow<T, C, Acc, 7>(src, start, wt, 7, acc, W);
      case 8: return SumAlongRow<T, C, Acc, 8>(src, start, wt, 8, acc, W);
      default: return SumAlongRow<T, C, Acc, 0>(src, start, wt, taps.taps, acc, W);
    }
  }

  // How many destination rows from y on (y included, at most
  // kMostSharedRows) can be summed together from the same source rows as
  // row y: none is a single row of the whole weight, every weight fits 16
  // bits and every sum is positive. next is the next source row to read.
  // When the height grows, later rows may need further source rows read
  // first; each read moves the window by one slot, so such a row names row
  // y's slots less the reads, and the reads must leave row y's rows in the
  // window (they free the oldest slots). *reads: the source rows to read
  // before the group is summed. 1 when row y itself does not qualify.
  int32_t SharedRows(int32_t y, int32_t next, int32_t* reads) const {
    *reads = 0;
    const int32_t n = vertical.count[y];
    if (n > kMostRows) return 1;
    const ContributionEntry* e = vertical.entries.get() + static_cast<ptrdiff_t>(y) * N;
    int32_t lowest = N;  // the oldest slot row y names
    for (int32_t i = 0; i < n; ++i) lowest = std::min(lowest, e[i].index);
    auto fits = [&](int32_t row, int32_t moved) {
      const ContributionEntry* f = vertical.entries.get() + static_cast<ptrdiff_t>(row) * N;
      if (vertical.count[row] != n || vertical.sum[row] <= 0) return false;
      if (n == 1 && f[0].weight == vertical.sum[row]) return false;
      for (int32_t i = 0; i < n; ++i)
        if (f[i].index != e[i].index - moved || f[i].weight < INT16_MIN || f[i].weight > INT16_MAX) return false;
      return true;
    };
    if (!fits(y, 0)) return 1;
    int32_t k = 1;
    while (k < kMostSharedRows && y + k < H) {
      // Rows read before row y + k can be made: up to its last source row.
      const int32_t need = next < h && next <= vertical.last[y + k]
                               ? std::min(h, vertical.last[y + k] + 1) - next
                               : 0;
      if (need > 0 && (shrinkVertically || need > lowest)) break;
      if (!fits(y + k, need)) break;
      *reads = need;
      ++k;
    }
    return k;
  }

  template <class T, int C, bool Clamp, class Acc, class Q>
  int Rows() {
    const size_t samples = static_cast<size_t>(W) * C;
    ScopedBlock<Acc> acc(AllocArray<Acc>(samples)), along(AllocArray<Acc>(samples));
    ScopedBlock<Q> divisors(AllocArray<Q>(samples));
    if (!acc || !along || !divisors) return VKIP_ERR_FAIL;
    constexpr bool kShortOne = C == 1 && std::is_same_v<Acc, int32_t> &&
                               (std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t>);
    constexpr bool kShortThree = C == 3 && std::is_same_v<Acc, int32_t> && std::is_same_v<T, uint8_t>;
    // Three 8-bit samples a pixel: the row is split into one plane a
    // channel (zeros past the row's end, read with zero weights), each plane
    // summed like a grey row, the sums put back in pixel order.
    ScopedBlock<uint8_t> planes;
    ScopedBlock<int32_t> planeSums, pixelStart;
    const size_t planeBytes = static_cast<size_t>(w) + 32;
    bool split = false;
    // Rows and planes may be read up to 12 bytes past their last sample (the
    // reader's row buffer keeps more, the planes 32).
    const int32_t readable = w + 12;
    if constexpr (kShortOne) {
      if (std::is_same_v<T, uint8_t> && kHaveAvx2) {
        taps.BuildFour(W, taps.start.get(), readable);
        taps.BuildPairs(W, taps.start.get(), readable);
      }
      if (!taps.short4) taps.BuildShort(W);
    }
    if constexpr (kShortThree) {
      if (taps.BuildShort(W)) {
        planes.reset(vkip::AllocArrayZeroed<uint8_t>(planeBytes * 3));
        planeSums.reset(AllocArray<int32_t>(static_cast<size_t>(W) * 3));
        pixelStart.reset(AllocArray<int32_t>(static_cast<size_t>(W)));
        split = planes && planeSums && pixelStart;
        if (split) {
          for (int32_t x = 0; x < W; ++x) pixelStart[x] = taps.start[x] / 3;
          if (kHaveAvx2) {
            taps.BuildFour(W, pixelStart.get(), readable);
            taps.BuildPairs(W, pixelStart.get(), readable);
          }
        }
      }
    }
    for (int32_t x = 0; x < W; ++x)
      for (int c = 0; c < C; ++c) divisors[static_cast<size_t>(x) * C + c] = static_cast<Q>(horizontal.sum[x]);
    // Eight-tap 8-bit rows with single-precision quotients go straight
    // from the source (or the planes) to quotient bytes, with the divisor of
    // each pixel.
    constexpr bool kQuotients = std::is_same_v<T, uint8_t> && std::is_same_v<Acc, int32_t> &&
                                std::is_same_v<Q, float> && (C == 1 || C == 3);
    ScopedBlock<float> pixelDivisors, reciprocals;
    ScopedBlock<uint32_t> factors, shifts;
    QuotientTaps qt{};
    bool quotients = false;
    const bool four = static_cast<bool>(taps.short4);
    // The pair table where it was built, else the four-tap or the
    // eight-lane table.
    const int kind = taps.pairs > 0 ? taps.pairs : four ? kFourTapRows : kEightLaneRows;
    if constexpr (kQuotients) {
      if (kHaveAvx2 && (taps.pairs > 0 || four || (taps.short16 && taps.lanes == 8)) && (C == 1 || split)) {
        pixelDivisors.reset(AllocArray<float>(static_cast<size_t>(W)));
        factors.reset(AllocArray<uint32_t>(static_cast<size_t>(W)));
        shifts.reset(AllocArray<uint32_t>(static_cast<size_t>(W)));
        reciprocals.reset(AllocArray<float>(static_cast<size_t>(W)));
        quotients = pixelDivisors && factors && shifts && reciprocals;
        for (int32_t x = 0; quotients && x < W; ++x) {
          // The integer quotient needs a positive divisor.
          quotients = horizontal.sum[x] >= 1;
          if (!quotients) break;
          pixelDivisors[x] = static_cast<float>(horizontal.sum[x]);
          const ExactDivider dv(horizontal.sum[x]);
          factors[x] = dv.factor;
          shifts[x] = static_cast<uint32_t>(dv.shift);
          reciprocals[x] = ReciprocalOf(horizontal.sum[x]);
        }
        qt = {C == 1 ? taps.start.get() : pixelStart.get(),
              taps.short16.get(),
              taps.short4.get(),
              taps.fourBase.get(),
              taps.fourShuffle.get(),
              taps.pairBase.get(),
              taps.pairShuffle.get(),
              taps.pairWeights.get(),
              taps.weights.get(),
              taps.taps,
              pixelDivisors.get(),
              factors.get(),
              shifts.get(),
              reciprocals.get()};
      }
    }
    // Quotient bytes of C planes planeBytes apart into out.
    auto quotientRow = [&](const uint8_t* planeData, size_t apart, T* out) {
      if constexpr (kQuotients)
        TapQuotientsOf<Clamp, C>(kind, reciprocalQuotients, planeData, apart, qt, reinterpret_cast<uint8_t*>(out), W);
    };
    // The row of the last read resampled along the row into out.
    auto resample = [&](T* out) {
      const T* src = reinterpret_cast<const T*>(io.row);
      if constexpr (kShortThree) {
        if (split) {
          uint8_t *p0 = planes.get(), *p1 = p0 + planeBytes, *p2 = p1 + planeBytes;
          if (kHaveAvx2) SplitChannelsWide(reinterpret_cast<const uint8_t*>(src), p0, p1, p2, w);
          else SplitChannels(reinterpret_cast<const uint8_t*>(src), p0, p1, p2, w);
          if (quotients) return quotientRow(p0, planeBytes, out);
          int32_t *s0 = planeSums.get(), *s1 = s0 + W, *s2 = s1 + W;
          if (taps.short4) {
            for (int c = 0; c < 3; ++c)
              SumAlongRowFourTaps(p0 + planeBytes * c, pixelStart.get(), taps.short4.get(), taps.fourBase.get(),
                                  taps.fourShuffle.get(), s0 + static_cast<ptrdiff_t>(W) * c, W);
          } else {
            SumAlongRowShort<uint8_t>(p0, pixelStart.get(), taps.short16.get(), taps.lanes, s0, W);
            SumAlongRowShort<uint8_t>(p1, pixelStart.get(), taps.short16.get(), taps.lanes, s1, W);
            SumAlongRowShort<uint8_t>(p2, pixelStart.get(), taps.short16.get(), taps.lanes, s2, W);
          }
          MergeChannels(s0, s1, s2, along.get(), W);
          DivideSums<T, Clamp, Acc, Q>(along.get(), divisors.get(), out, samples);
          return;
        }
      }
      if constexpr (C == 1) {
        if (quotients) return quotientRow(reinterpret_cast<const uint8_t*>(src), 0, out);
      }
      SumsAlong<T, C, Acc>(src, along.get());
      DivideSums<T, Clamp, Acc, Q>(along.get(), divisors.get(), out, samples);
    };
    T** rows = reinterpret_cast<T**>(slots.get());
    int32_t next = 0;  // next source row to read
    for (; next < windowRows && next < h; ++next) {
      VKIP_TRY(io.Read(next));
      resample(rows[next]);
    }
    if (shrinkVertically) std::memcpy(rows[N - 1], rows[0], rowBytes);
    // Destination rows are made where they are stored when the writer
    // allows it (no copy of each row), else in outRow and written.
    bool inPlace = true;
    auto target = [&](int32_t y, uint8_t* buffer, uint8_t** at) -> int {
      *at = nullptr;
      if (inPlace) {
        const int r = io.WriteInPlace(y, at);
        if (r != 0 && r != VKIP_OK) return r;
        inPlace = r == VKIP_OK;
      }
      if (!*at) *at = buffer;
      return VKIP_OK;
    };
    auto finish = [&](const uint8_t* made, const uint8_t* buffer, int32_t y) -> int {
      return made == buffer ? io.Write(buffer, y) : VKIP_OK;
    };
    // The next source row read into the window.
    auto readNext = [&]() -> int {
      // The oldest row becomes the spare (when there is one); the freed
      // buffer takes the new row at the end of the window.
      T* freed = rows[0];
      if (shrinkVertically) std::swap(freed, rows[N - 1]);
      for (int32_t i = 0; i + 1 < windowRows; ++i) rows[i] = rows[i + 1];
      rows[windowRows - 1] = freed;
      VKIP_TRY(io.Read(next));
      resample(freed);
      ++next;
      return VKIP_OK;
    };
    for (int32_t y = 0; y < H; ++y) {
      while (next < h && next <= vertical.last[y]) VKIP_TRY(readNext());
      const ContributionEntry* e = vertical.entries.get() + static_cast<ptrdiff_t>(y) * N;
      if (vertical.count[y] == 1 && e[0].weight == vertical.sum[y]) {
        // One source row weighted by the whole sum: every quotient is its
        // sample (exact in both precisions), so the row is written as it is.
        if (inPlace) {
          uint8_t* at = nullptr;
          const int r = io.WriteInPlace(y, &at);
          if (r == VKIP_OK) {
            std::memcpy(at, rows[e[0].index], samples * sizeof(T));
            continue;
          }
          if (r != 0) return r;
          inPlace = false;
        }
        VKIP_TRY(io.Write(rows[e[0].index], y));
        continue;
      }
      if constexpr (std::is_same_v<T, uint8_t> && std::is_same_v<Acc, int32_t> && std::is_same_v<Q, float>) {
        int32_t reads = 0;
        const int32_t k = kHaveAvx2 ? SharedRows(y, next, &reads) : 1;
        if (k > 1) {
          // Rows y.. y + k - 1 summed together, then written in order.
          const int32_t n = vertical.count[y];
          const uint8_t* named[kMostRows];
          const int32_t* weights[kMostSharedRows];
          int32_t w[kMostSharedRows][kMostRows], sums[kMostSharedRows];
          uint8_t* outs[kMostSharedRows];
          for (int32_t i = 0; i < n; ++i) named[i] = rows[e[i].index];
          // The later rows' source rows, read now; row y's stay in the window.
          for (int32_t i = 0; i < reads; ++i) VKIP_TRY(readNext());
          for (int32_t j = 0; j < k; ++j) {
            const ContributionEntry* f = e + static_cast<ptrdiff_t>(j) * N;
            for (int32_t i = 0; i < n; ++i) w[j][i] = f[i].weight;
            weights[j] = w[j];
            sums[j] = vertical.sum[y + j];
          }
          uint8_t* buffers[kMostSharedRows];
          for (int32_t j = 0; j < k; ++j) {
            buffers[j] = outRow.get() + rowBytes * static_cast<size_t>(j);
            VKIP_TRY(target(y + j, buffers[j], &outs[j]));
          }
          if (reciprocalQuotients) SumByteRowsDividedOf<Clamp, true>(k, named, weights, n, sums, outs, samples);
          else SumByteRowsDividedOf<Clamp, false>(k, named, weights, n, sums, outs, samples);
          for (int32_t j = 0; j < k; ++j) VKIP_TRY(finish(outs[j], buffers[j], y + j));
          y += k - 1;
          continue;
        }
      }
      uint8_t* at = nullptr;
      VKIP_TRY(target(y, outRow.get(), &at));
      SumColumn<T, C, Clamp, Acc, Q>(rows, e, vertical.count[y], vertical.sum[y], reciprocalQuotients, acc.get(),
                                     reinterpret_cast<T*>(at), samples);
      VKIP_TRY(finish(at, outRow.get(), y));
    }
    return VKIP_OK;
  }

  // The narrowest arithmetic that holds every sum of both passes: 32-bit
  // sums and float quotients below 2^24, 32-bit sums and double quotients
  // below 2^31, else 64-bit sums.
  template <class T, int C, bool Clamp>
  int RowsWithAccumulators() {
    const int64_t largest = SampleRange<T>::kLargestMagnitude;
    const int64_t heaviest = std::max(horizontal.MaxAbsWeightSum(), vertical.MaxAbsWeightSum());
    const int64_t most = largest * heaviest;
    // Every divisor is at most the heaviest weight sum.
    reciprocalQuotients = most + heaviest <= kReciprocalLimit;
    if (most < (int64_t{1} << 24)) return Rows<T, C, Clamp, int32_t, float>();
    if (most <= std::numeric_limits<int32_t>::max()) return Rows<T, C, Clamp, int32_t, double>();
    return Rows<T, C, Clamp, int64_t, double>();
  }

  int Run() {
    if (!bitmap || W < 1 || H < 1) return VKIP_ERR_PARAM;
    w = bitmap->pixelWidth;
    h = bitmap->pixelHeight;
    if (w < 1 || h < 1) return VKIP_ERR_PARAM;
    int r;
    if (createFirst) {
      // The new bitmap is made before the source is opened.
      r = CreateScaledImage(fresh.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, W, H, bitmap->bitDepth, kCreateFlags);
      if (r == VKIP_OK) r = io.OpenSource(bitmap);
      if (r == VKIP_OK) r = io.OpenDestination(fresh.get());
    } else {
      r = io.OpenSource(bitmap);
      if (r == VKIP_OK) r = CreateDestination();
    }
    layout = io.layout;
    if (r == VKIP_OK) r = Prepare();
    if (r == VKIP_OK) {
      r = vkip::WithRowLayout(layout, [&](auto t, auto c) {
        using T = decltype(t);
        constexpr int C = decltype(c)::value;
        return clamp ? RowsWithAccumulators<T, C, true>() : RowsWithAccumulators<T, C, false>();
      });
    }
    io.reader.reset();
    io.writer.reset();
    if (r != VKIP_OK) {
      fresh.reset(kCreateFlags);
      return r;
    }
    return fresh.HandOverTo(bitmap, kFreeOldFlags);
  }
};

}  // namespace

int MiddleSpeedResize(BitmapRecord* bitmap, int32_t width, int32_t height, int method) {
  if (method < RESIZE_TRIANGLE || method > RESIZE_BOX) return VKIP_ERR_PARAM;
  Resampler s;
  s.bitmap = bitmap;
  s.W = width;
  s.H = height;
  s.method = method;
  return s.Run();
}

int SlowSpeedResize(BitmapRecord* bitmap, int32_t width, int32_t height, int method) {
  if (method < RESIZE_LANCZOS3 || method > RESIZE_SIX_POINT_CUBIC) return VKIP_ERR_PARAM;
  Resampler s;
  s.bitmap = bitmap;
  s.W = width;
  s.H = height;
  s.method = method;
  s.clamp = true;
  s.createFirst = true;
  return s.Run();
}
