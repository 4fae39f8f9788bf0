// Box smoothing and sharpening.
#include "pixutil_internal.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>

namespace {

using vkp::Layout;

// Box mean of the n x n window (edges replicated) over the plane, in place.
int BoxMean(uint16_t* p, const Layout& L, int n) {
  const int w = L.width, h = L.height, ch = L.channels;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  const size_t rowLen = static_cast<size_t>(w) * ch;
  // The horizontal sums of the rows the window covers, in a ring of n + 1
  // rows: the rows ahead are summed before the row above them is
  // overwritten, so the plane is smoothed in place.
  const int ringRows = n + 1;
  vkp::Buf<uint32_t> hs;     // horizontal sums, one per sample, ringRows rows
  vkp::Buf<uint64_t> col;    // running vertical sums of one row
  vkp::Buf<int> held;        // the source row each ring row holds
  if (!hs.alloc(rowLen * ringRows) || !col.alloc(rowLen) || !held.alloc(ringRows)) return VKB_ERR_FAIL;
  for (int k = 0; k < ringRows; ++k) held.p[k] = -1;
  auto cx = [&](int x) { return x < 0 ? 0 : (x >= w ? w - 1 : x); };
  auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
  auto sums = [&](int y) -> const uint32_t* {
    y = cy(y);
    uint32_t* out = hs.p + rowLen * static_cast<size_t>(y % ringRows);
    if (held.p[y % ringRows] == y) return out;
    held.p[y % ringRows] = y;
    const uint16_t* row = p + rowLen * y;
    for (int c = 0; c < ch; ++c) {
      uint32_t s = 0;
      for (int k = -lo; k <= hi; ++k) s += row[static_cast<size_t>(cx(k)) * ch + c];
      out[c] = s;
      for (int x = 1; x < w; ++x) {
        s += row[static_cast<size_t>(cx(x + hi)) * ch + c];
        s -= row[static_cast<size_t>(cx(x - lo - 1)) * ch + c];
        out[static_cast<size_t>(x) * ch + c] = s;
      }
    }
    return out;
  };
  const uint64_t count = static_cast<uint64_t>(n) * n;
  for (size_t i = 0; i < rowLen; ++i) col.p[i] = 0;
  for (int k = -lo; k <= hi; ++k) {
    const uint32_t* r = sums(k);
    for (size_t i = 0; i < rowLen; ++i) col.p[i] += r[i];
  }
  for (int y = 0; y < h; ++y) {
    // The rows this row's update needs, summed while still unchanged.
    const uint32_t* add = y + 1 < h ? sums(y + 1 + hi) : nullptr;
    uint16_t* out = p + rowLen * y;
    for (size_t i = 0; i < rowLen; ++i) out[i] = static_cast<uint16_t>((col.p[i] + count / 2) / count);
    if (add) {
      const uint32_t* sub = sums(y - lo);
      for (size_t i = 0; i < rowLen; ++i) col.p[i] += static_cast<uint64_t>(add[i]) - sub[i];
    }
  }
  return 1;
}

// floor(v / d) for v < 2^24 as (v * m) >> s: s = 24 + ceil(log2 d) and
// m = ceil(2^s / d) keep the error of the product below one step.
struct Divider {
  uint32_t m = 1;
  int s = 0;
  explicit Divider(uint32_t d) {
    int lg = 0;
    while ((1u << lg) < d) ++lg;
    s = 24 + lg;
    m = static_cast<uint32_t>(((uint64_t{1} << s) + d - 1) / d);
  }
  uint32_t operator()(uint32_t v) const { return static_cast<uint32_t>((static_cast<uint64_t>(v) * m) >> s); }
  // Four at a time (each quotient below 2^16).
  __m128i operator()(__m128i v) const {
    const __m128i mm = _mm_set1_epi32(static_cast<int>(m));
    const __m128i sh = _mm_cvtsi32_si128(s);
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(v, mm), sh);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(v, 32), mm), sh);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
  }
};

// How the box mean divides a window sum t + half by count: by an exact
// integer reciprocal (128-bit vectors) or by the float reciprocal r, exact
// for every such sum (256-bit vectors, see ExactReciprocal).
struct BoxScale {
  uint32_t count, half;
  Divider div;
  float r;
};

// The vector kernels of the box mean, 128-bit (SSE2) and 256-bit (AVX2).
// Each works one row (or two side by side) and leaves to the caller the
// samples after the last whole vector, saying where it stopped.
//   Direct: o[x] = p[x] + p[x + bpp] + ... + p[x + (n - 1) bpp].
//   Prefix: pre[bpp + i] = p[i] + p[i - bpp] + p[i - 2 bpp] + ... modulo
//           2^16 for every i < len (and some past it), for p0 and, when p1
//           is not null, p1; pre[0 .. bpp) = 0.
//   Windows: o[x] = pre[x + span] - pre[x].
//   Means: the means of rows 0 and 1 from the column sums cs, moved on by
//          add[k] - sub[k] after the means of row k.
template <int bpp>
struct Box128 {
  static constexpr size_t kStep = bpp;

  static size_t Direct(const uint8_t* p, uint16_t* o, size_t rowLen, int n) {
    const __m128i zero = _mm_setzero_si128();
    size_t x = 0;
    for (; x + 8 <= rowLen; x += 8) {
      __m128i acc = zero;
      for (int k = 0; k < n; ++k)
        acc = _mm_add_epi16(
            acc, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x + kStep * k)), zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), acc);
    }
    return x;
  }

  // Eight samples a block; a block goes on from the block before.
  static __m128i PrefixBlock(__m128i v, __m128i& carry) {
    if (bpp == 1) {
      v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi16(v, carry);
      const __m128i top = _mm_shufflehi_epi16(v, 0xFF);
      carry = _mm_unpackhi_epi64(top, top);
    } else if (bpp == 3) {
      v = _mm_add_epi16(v, _mm_slli_si128(v, 6));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 12));
      v = _mm_add_epi16(v, carry);
      // Lane j of the next block goes on from lane 5 + j % 3 of this one.
      const __m128i t = _mm_srli_si128(v, 10);
      carry = _mm_or_si128(_mm_or_si128(t, _mm_slli_si128(t, 6)), _mm_slli_si128(t, 12));
    } else {
      v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi16(v, carry);
      const __m128i t = _mm_srli_si128(v, 8);
      carry = _mm_or_si128(t, _mm_slli_si128(t, 8));
    }
    return v;
  }

  static void Prefix(const uint8_t* p0, const uint8_t* p1, uint16_t* pre0, uint16_t* pre1, size_t len) {
    const __m128i zero = _mm_setzero_si128();
    auto load = [zero](const uint8_t* q) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
    };
    __m128i carry0 = zero, carry1 = zero;
    for (size_t i = 0; i < kStep; ++i) pre0[i] = 0;
    if (p1) {
      for (size_t i = 0; i < kStep; ++i) pre1[i] = 0;
      for (size_t i = 0; i < len; i += 8) {
        const __m128i a = PrefixBlock(load(p0 + i), carry0);
        const __m128i b = PrefixBlock(load(p1 + i), carry1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pre0 + kStep + i), a);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pre1 + kStep + i), b);
      }
    } else {
      for (size_t i = 0; i < len; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pre0 + kStep + i), PrefixBlock(load(p0 + i), carry0));
    }
  }

  static size_t Windows(const uint16_t* pre, uint16_t* o, size_t rowLen, size_t span) {
    size_t x = 0;
    for (; x + 8 <= rowLen; x += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + x + span));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_sub_epi16(a, b));
    }
    return x;
  }

  static size_t Means(uint32_t* cs, const uint16_t* const* add, const uint16_t* const* sub, uint8_t* const* outs,
                      size_t rowLen, const BoxScale& sc) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i vhalf = _mm_set1_epi32(static_cast<int>(sc.half));
    size_t x = 0;
    auto move = [&](__m128i& c0, __m128i& c1, int k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add[k] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub[k] + x));
      c0 = _mm_sub_epi32(_mm_add_epi32(c0, _mm_unpacklo_epi16(a, zero)), _mm_unpacklo_epi16(b, zero));
      c1 = _mm_sub_epi32(_mm_add_epi32(c1, _mm_unpackhi_epi16(a, zero)), _mm_unpackhi_epi16(b, zero));
    };
    auto means = [&](__m128i c0, __m128i c1, uint8_t* o) {
      const __m128i q = _mm_packs_epi32(sc.div(_mm_add_epi32(c0, vhalf)), sc.div(_mm_add_epi32(c1, vhalf)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(q, q));
    };
    for (; x + 8 <= rowLen; x += 8) {
      __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + x));
      __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cs + x + 4));
      means(c0, c1, outs[0]);
      move(c0, c1, 0);
      means(c0, c1, outs[1]);
      move(c0, c1, 1);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cs + x), c0);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cs + x + 4), c1);
    }
    return x;
  }
};

// A float reciprocal r of count with trunc(t * r) == t / count for every t
// from 0 to 256 * count - 1 (every sum of a window plus half the count):
// t * r rounded is monotone in t, so it is enough that each step edge
// q * count reaches q and the value before it stays below q. Answers false
// when no float close to 1 / count does this; the caller then divides in
// integers.
bool ExactReciprocal(uint32_t count, float* out) {
  auto exact = [count](float r) {
    for (uint32_t q = 1; q <= 256; ++q) {
      const uint32_t t = q * count;
      if (static_cast<uint32_t>(static_cast<float>(t) * r) < q) return false;
      if (static_cast<uint32_t>(static_cast<float>(t - 1) * r) > q - 1) return false;
    }
    return true;
  };
  float r = 1.0f / static_cast<float>(count);
  for (int k = 0; k < 8; ++k, r = std::nextafter(r, 1.0f)) {
    if (exact(r)) {
      *out = r;
      return true;
    }
  }
  return false;
}

#pragma GCC push_options
#pragma GCC target("avx2")
// The helpers below pass vectors by value; they are only called from here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

// The sixteen 16-bit lanes moved up by K lanes, zeros shifted in.
template <int K>
inline __m256i ShiftUp16(__m256i v) {
  const __m256i t = _mm256_permute2x128_si256(v, v, 0x08);  // low half zero, high half v's low half
  if constexpr (K < 8) return _mm256_alignr_epi8(v, t, 16 - 2 * K);
  else if constexpr (K == 8) return t;
  else return _mm256_slli_si256(t, 2 * (K - 8));
}

inline __m256i Load16x16(const uint8_t* p) {  // sixteen bytes widened to 16 bits
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

template <int bpp>
struct Box256 {
  static constexpr size_t kStep = bpp;

  static size_t Direct(const uint8_t* p, uint16_t* o, size_t rowLen, int n) {
    size_t x = 0;
    for (; x + 16 <= rowLen; x += 16) {
      __m256i acc = Load16x16(p + x);
      for (int k = 1; k < n; ++k) acc = _mm256_add_epi16(acc, Load16x16(p + x + kStep * k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), acc);
    }
    return x;
  }

  // Sixteen samples a block. A block goes on from the last sample of each
  // channel in the block before: lanes 15 (grey), 13 + j % 3 (24-bit) or
  // 12 + j % 4 (32-bit), spread by a shuffle of the block's top quarter.
  static __m256i PrefixBlock(__m256i v, __m256i& carry, __m256i spread) {
    if (bpp == 1) {
      v = _mm256_add_epi16(v, ShiftUp16<1>(v));
      v = _mm256_add_epi16(v, ShiftUp16<2>(v));
      v = _mm256_add_epi16(v, ShiftUp16<4>(v));
      v = _mm256_add_epi16(v, ShiftUp16<8>(v));
    } else if (bpp == 3) {
      v = _mm256_add_epi16(v, ShiftUp16<3>(v));
      v = _mm256_add_epi16(v, ShiftUp16<6>(v));
      v = _mm256_add_epi16(v, ShiftUp16<12>(v));
    } else {
      v = _mm256_add_epi16(v, ShiftUp16<4>(v));
      v = _mm256_add_epi16(v, ShiftUp16<8>(v));
    }
    v = _mm256_add_epi16(v, carry);
    const __m256i top = _mm256_permute4x64_epi64(v, 0xFF);  // lanes 12..15 in every quarter
    carry = bpp == 4 ? top : _mm256_shuffle_epi8(top, spread);
    return v;
  }

  static void Prefix(const uint8_t* p0, const uint8_t* p1, uint16_t* pre0, uint16_t* pre1, size_t len) {
    alignas(32) uint8_t b[32];
    for (int j = 0; j < 16; ++j) {
      const int from = bpp == 1 ? 3 : bpp == 3 ? 1 + j % 3 : j % 4;  // lane within lanes 12..15
      b[2 * j] = static_cast<uint8_t>(2 * from);
      b[2 * j + 1] = static_cast<uint8_t>(2 * from + 1);
    }
    const __m256i spread = _mm256_load_si256(reinterpret_cast<const __m256i*>(b));
    __m256i carry0 = _mm256_setzero_si256(), carry1 = carry0;
    for (size_t i = 0; i < kStep; ++i) pre0[i] = 0;
    if (p1) {
      for (size_t i = 0; i < kStep; ++i) pre1[i] = 0;
      for (size_t i = 0; i < len; i += 16) {
        const __m256i a = PrefixBlock(Load16x16(p0 + i), carry0, spread);
        const __m256i c = PrefixBlock(Load16x16(p1 + i), carry1, spread);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre0 + kStep + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre1 + kStep + i), c);
      }
    } else {
      for (size_t i = 0; i < len; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre0 + kStep + i),
                            PrefixBlock(Load16x16(p0 + i), carry0, spread));
    }
  }

  static size_t Windows(const uint16_t* pre, uint16_t* o, size_t rowLen, size_t span) {
    size_t x = 0;
    for (; x + 16 <= rowLen; x += 16) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + x + span));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + x));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), _mm256_sub_epi16(a, b));
    }
    return x;
  }

  // Thirty-two samples a step.
  static size_t Means(uint32_t* cs, const uint16_t* const* add, const uint16_t* const* sub, uint8_t* const* outs,
                      size_t rowLen, const BoxScale& sc) {
    const __m256i vhalf = _mm256_set1_epi32(static_cast<int>(sc.half));
    const __m256 vr = _mm256_set1_ps(sc.r);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);  // the dwords of the packs in sample order
    auto widen = [](const uint16_t* q) {
      return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
    };
    size_t x = 0;
    auto move = [&](__m256i* c, int k) {
      for (int i = 0; i < 4; ++i)
        c[i] = _mm256_sub_epi32(_mm256_add_epi32(c[i], widen(add[k] + x + 8 * i)), widen(sub[k] + x + 8 * i));
    };
    auto means = [&](const __m256i* c, uint8_t* o) {
      __m256i q[4];
      for (int i = 0; i < 4; ++i)
        q[i] = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_add_epi32(c[i], vhalf)), vr));
      const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(q[0], q[1]), _mm256_packs_epi32(q[2], q[3]));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), _mm256_permutevar8x32_epi32(b, order));
    };
    for (; x + 32 <= rowLen; x += 32) {
      __m256i c[4];
      for (int i = 0; i < 4; ++i) c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs + x + 8 * i));
      means(c, outs[0]);
      move(c, 0);
      means(c, outs[1]);
      move(c, 1);
      for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(cs + x + 8 * i), c[i]);
    }
    return x;
  }
};

#pragma GCC diagnostic pop
#pragma GCC pop_options

// The box mean in place on an addressable bitmap of 8-bit samples, row by
// row and in row bands: horizontal window sums of each row (kept for the
// last n + 3 rows of the band), their running vertical sum per sample, and
// the division; edge rows and columns are replicated. Only region pixels are
// written. bpp is the bytes per pixel: 1 for grey, where dec / enc map
// stored indexes to grey levels and back (identity without a palette; plain
// when both are identities), 3 for 24-bit colour, 4 for 32-bit colour, whose
// fourth byte is summed along but never written. Every byte of a pixel is a
// sample of its own, so the byte order of the colours does not matter. K
// holds the vector kernels.
template <int bpp, class K>
int BoxMeanInPlace(BitmapRecord* bmp, const Layout& L, int n, const uint8_t* dec, const uint8_t* enc, bool plain,
                   const BoxScale& sc) {
  const int w = L.width, h = L.height;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  const int ringRows = n + 3;
  const size_t rowLen = static_cast<size_t>(w) * bpp;            // samples per row
  const size_t padLen = (static_cast<size_t>(w) + n - 1) * bpp;  // with the replicated edges
  // Room for whole vectors read or written past the end of each row.
  const size_t padStride = padLen + 32, preStride = padLen + 48;
  const size_t ringLen = rowLen * ringRows + 16, colLen = rowLen + 32;
  const int bands = vkp::BandsFor(h, rowLen);
  const size_t nb = static_cast<size_t>(bands);
  // Each band's buffers.
  vkp::Buf<uint8_t> pad, out;
  vkp::Buf<uint16_t> ring, prefix;  // window sums <= 255 * 255
  vkp::Buf<uint32_t> col;
  if (!pad.alloc(2 * padStride * nb, true) || !out.alloc(2 * rowLen * nb) || !ring.alloc(ringLen * nb) ||
      !col.alloc(colLen * nb) || !prefix.alloc(2 * preStride * nb))
    return VKB_ERR_FAIL;
  int rc = BeginImageAccess(bmp, 0);
  if (rc != 1) return rc;
  uint8_t* data = bmp->pixelData;
  const size_t stride = static_cast<size_t>(bmp->rowStride);
  const size_t step = static_cast<size_t>(bpp);
  auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
  const __m128i keep4 = _mm_set1_epi32(static_cast<int>(0xFF000000u));  // the untouched fourth bytes
  auto writeRow = [&](int y, const uint8_t* o) {
    uint8_t* row = data + stride * static_cast<size_t>(y);
    vkp::ForEachRun(bmp, y, [&](int a, int b) {
      if (bpp == 1) {
        if (plain) std::memcpy(row + a, o + a, static_cast<size_t>(b - a));
        else for (int i = a; i < b; ++i) row[i] = enc[o[i]];
      } else if (bpp == 3) {
        std::memcpy(row + step * a, o + step * a, step * static_cast<size_t>(b - a));
      } else {
        uint8_t* d = row + step * a;
        const uint8_t* m = o + step * a;
        uint8_t* const e = row + step * b;
        for (; d + 16 <= e; d += 16, m += 16) {
          const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d));
          const __m128i mean = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                           _mm_or_si128(_mm_and_si128(old, keep4), _mm_andnot_si128(keep4, mean)));
        }
        for (; d < e; d += 4, m += 4) std::memcpy(d, m, 3);
      }
    });
  };
  auto stored = [&](int y) { return data + stride * static_cast<size_t>(y); };
  rc = vkp::InPlaceBands<uint8_t>(h, lo, hi, rowLen, bands, stored, [&](int band, int top, int bottom, auto source) {
    const size_t kb = static_cast<size_t>(band);
    uint8_t* const padK = pad.p + 2 * padStride * kb;
    uint16_t* const ringK = ring.p + ringLen * kb;
    uint16_t* const prefixK = prefix.p + 2 * preStride * kb;
    auto hrow = [&](int y) { return ringK + rowLen * static_cast<size_t>(y % ringRows); };
    int done = top - lo < 0 ? 0 : top - lo;  // rows from the band's first to done - 1 have their sums
    const int last = bottom + hi < h ? bottom + hi : h;  // the band reads rows below this one never
    auto fillPad = [&](int y, uint8_t* p) {
      const uint8_t* src = source(y);
      if (bpp == 1) {
        std::memset(p, dec[src[0]], static_cast<size_t>(lo));
        if (plain) std::memcpy(p + lo, src, static_cast<size_t>(w));
        else for (int x = 0; x < w; ++x) p[lo + x] = dec[src[x]];
        std::memset(p + lo + w, dec[src[w - 1]], static_cast<size_t>(hi));
      } else {
        for (int k = 0; k < lo; ++k) std::memcpy(p + step * k, src, step);
        std::memcpy(p + step * lo, src, rowLen);
        const uint8_t* end = src + rowLen - step;
        for (int k = 0; k < hi; ++k) std::memcpy(p + step * (lo + w + k), end, step);
      }
    };
    // Narrow windows: the n samples of each window added up directly.
    auto sumDirect = [&](int y) {
      uint8_t* p = padK;
      fillPad(y, p);
      uint16_t* o = hrow(y);
      for (size_t x = K::Direct(p, o, rowLen, n); x < rowLen; ++x) {
        unsigned s = 0;
        for (int k = 0; k < n; ++k) s += p[x + step * k];
        o[x] = static_cast<uint16_t>(s);
      }
    };
    // Wider windows: differences of prefix sums taken along each sample's
    // own channel (every bpp-th sample). The sums wrap modulo 2^16, their
    // differences (window sums <= 255 * 255) do not. Two rows are summed
    // side by side to keep two chains of blocks going at once.
    auto sumPrefix = [&](int y, int rows) {  // rows y .. y + rows - 1, rows 1 or 2
      uint8_t* p0 = padK;
      uint8_t* p1 = padK + padStride;
      uint16_t* pre0 = prefixK;
      uint16_t* pre1 = prefixK + preStride;
      fillPad(y, p0);
      if (rows == 2) fillPad(y + 1, p1);
      K::Prefix(p0, rows == 2 ? p1 : nullptr, pre0, pre1, padLen);
      const size_t span = step * static_cast<size_t>(n);
      for (int r = 0; r < rows; ++r) {
        const uint16_t* pre = r == 0 ? pre0 : pre1;
        uint16_t* o = hrow(y + r);
        for (size_t x = K::Windows(pre, o, rowLen, span); x < rowLen; ++x)
          o[x] = static_cast<uint16_t>(pre[x + span] - pre[x]);
      }
    };
    // Rows are summed before any of them is written: a row is overwritten
    // only after every row up to hi + 3 below it has its sums (the ring
    // keeps n + 3).
    auto need = [&](int y) {
      while (done <= y) {
        if (n <= 8) {
          sumDirect(done++);
        } else {
          const int rows = done + 1 < last ? 2 : 1;
          sumPrefix(done, rows);
          done += rows;
        }
      }
    };
    uint32_t* const cs = col.p + colLen * kb;
    need(cy(top + hi));
    std::memset(cs, 0, sizeof(uint32_t) * rowLen);
    for (int k = -lo; k <= hi; ++k) {
      const uint16_t* r = hrow(cy(top + k));
      for (size_t x = 0; x < rowLen; ++x) cs[x] += r[x];
    }
    // Two output rows per pass over the column sums: the means of rows y
    // and y + 1, and the sums moved on to row y + 2.
    uint8_t* const outs[2] = {out.p + 2 * rowLen * kb, out.p + 2 * rowLen * kb + rowLen};
    for (int y = top; y < bottom; y += 2) {
      const int rows = y + 1 < bottom ? 2 : 1;
      const uint16_t* add[2] = {nullptr, nullptr};
      const uint16_t* sub[2] = {nullptr, nullptr};
      int moves = 0;  // column sum updates after the means of rows y, y + 1
      for (int k = 0; k < 2 && y + k + 1 < bottom; ++k, ++moves) {
        const int ya = cy(y + k + 1 + hi);
        need(ya);  // rows below y + 1 are still unwritten
        add[k] = hrow(ya);
        sub[k] = hrow(cy(y + k - lo));
      }
      for (size_t x = moves == 2 ? K::Means(cs, add, sub, outs, rowLen, sc) : 0; x < rowLen; ++x) {
        for (int k = 0; k < rows; ++k) {
          outs[k][x] = static_cast<uint8_t>(sc.div(cs[x] + sc.half));
          if (k < moves) cs[x] += static_cast<uint32_t>(add[k][x]) - sub[k][x];
        }
      }
      for (int k = 0; k < rows; ++k) writeRow(y + k, outs[k]);
    }
  });
  const int end = EndImageAccess(bmp, 0, 1);
  return rc != 1 ? rc : end;
}

// The box mean of plain 16-bit grey in place, row by row, in row bands:
// the horizontal sums of the rows a band's window needs are kept in a ring
// of n + 1 rows and the column sums move down the band, so that no decoded
// plane and no whole image of sums is needed. Every sum and mean is
// BoxMean's.
int BoxMeanWords(BitmapRecord* bmp, const Layout& L, int n) {
  const int w = L.width, h = L.height;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  // The sums of rows y - lo .. y + 1 + hi are in use at once.
  const int ringRows = n + 1;
  const size_t rowLen = static_cast<size_t>(w);
  const int bands = vkp::BandsFor(h, rowLen);
  // Each band's ring, column sums and output row.
  vkp::Buf<uint32_t> ring;
  // Column sums in 32 bits: a window holds at most 255 * 255 * 65535 (plus
  // half the count) < 2^32, and the updates wrap back into that range.
  vkp::Buf<uint32_t> col;
  vkp::Buf<uint16_t> out;
  const size_t nb = static_cast<size_t>(bands);
  if (!ring.alloc(rowLen * ringRows * nb) || !col.alloc(rowLen * nb) || !out.alloc(rowLen * nb)) return VKB_ERR_FAIL;
  return vkp::InPlaceGrey16(bmp, [&](auto row, auto store) {
    return vkp::InPlaceBands<uint16_t>(h, lo, hi, rowLen, bands, row, [&](int k, int top, int bottom, auto source) {
      uint32_t* const ringK = ring.p + rowLen * ringRows * static_cast<size_t>(k);
      uint32_t* const colK = col.p + rowLen * static_cast<size_t>(k);
      uint16_t* const outK = out.p + rowLen * static_cast<size_t>(k);
      auto hrow = [&](int y) { return ringK + rowLen * static_cast<size_t>(y % ringRows); };
      auto cx = [&](int x) { return x < 0 ? 0 : (x >= w ? w - 1 : x); };
      auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
      int done = top - lo < 0 ? 0 : top - lo;  // rows from the band's first to done - 1 have their sums
      auto need = [&](int y) {
        for (; done <= y; ++done) {
          const uint16_t* r = source(done);
          uint32_t* o = hrow(done);
          uint32_t s = 0;
          for (int j = -lo; j <= hi; ++j) s += r[cx(j)];
          o[0] = s;
          for (int x = 1; x < w; ++x) {
            s += r[cx(x + hi)];
            s -= r[cx(x - lo - 1)];
            o[x] = s;
          }
        }
      };
      const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
      need(cy(top + hi));
      for (size_t i = 0; i < rowLen; ++i) {
        uint64_t s = 0;
        for (int j = -lo; j <= hi; ++j) s += hrow(cy(top + j))[i];
        colK[i] = static_cast<uint32_t>(s);
      }
      for (int y = top; y < bottom; ++y) {
        for (size_t i = 0; i < rowLen; ++i) outK[i] = static_cast<uint16_t>((colK[i] + count / 2) / count);
        if (y + 1 < bottom) {
          const int ya = cy(y + 1 + hi);
          need(ya);  // rows below y are still unwritten
          const uint32_t* add = hrow(ya);
          const uint32_t* sub = hrow(cy(y - lo));
          for (size_t i = 0; i < rowLen; ++i) colK[i] += add[i] - sub[i];
        }
        store(y, outK);
      }
    });
  });
}

std::atomic<int> g_boxVectors{1};

// The box mean on addressable bytes: 256-bit vectors where the processor
// has them and the float reciprocal of the window is exact.
template <int bpp>
int BoxMeanBytes(BitmapRecord* bmp, const Layout& L, int n, const uint8_t* dec, const uint8_t* enc, bool plain) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  BoxScale sc{count, count / 2, Divider(count), 0.0f};
  if (avx2 && g_boxVectors.load(std::memory_order_relaxed) >= 1 && ExactReciprocal(count, &sc.r))
    return BoxMeanInPlace<bpp, Box256<bpp>>(bmp, L, n, dec, enc, plain, sc);
  return BoxMeanInPlace<bpp, Box128<bpp>>(bmp, L, n, dec, enc, plain, sc);
}

int Smooth(BitmapRecord* bitmap, int size) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (size < 1 || size > 255) return VKB_ERR_PARAM;
  if (size == 1) return 1;
  if (L.depth == 8 && L.channels == 1 && VkbIsAddressable(bitmap)) {
    uint8_t dec[256], enc[256];
    bool plain = true;
    for (int i = 0; i < 256; ++i) {
      dec[i] = !L.indexed ? static_cast<uint8_t>(i) : i < L.paletteCount ? L.palette[i].rgbRed : 0;
      enc[i] = L.indexed ? L.nearestGrey[i] : static_cast<uint8_t>(i);
      if (dec[i] != i || enc[i] != i) plain = false;
    }
    return BoxMeanBytes<1>(bitmap, L, size, dec, enc, plain);
  }
  if (L.depth == 24 && VkbIsAddressable(bitmap)) return BoxMeanBytes<3>(bitmap, L, size, nullptr, nullptr, true);
  if (L.depth == 32 && VkbIsAddressable(bitmap)) return BoxMeanBytes<4>(bitmap, L, size, nullptr, nullptr, true);
  if (L.depth == 16 && L.channels == 1 && L.maxv == 65535 && bitmap->channelOrder == 2 && !L.isSigned &&
      VkbIsAddressable(bitmap))
    return BoxMeanWords(bitmap, L, size);
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) { return BoxMean(p, l, size); });
}

}  // namespace

namespace vkp {
void SetBoxMeanVectors(int widest) { g_boxVectors.store(widest, std::memory_order_relaxed); }
}  // namespace vkp

extern "C" {

int SmoothFilterKernel(BitmapRecord* bitmap, int size) { return Smooth(bitmap, size); }
int WindowFilterKernel(BitmapRecord* bitmap, int size) { return Smooth(bitmap, size); }

int SmoothImage(BitmapRecord* bitmap, int size) {
  if (bitmap && size != 1 && size != 3) return VKB_ERR_PARAM;
  return Smooth(bitmap, size);
}

int SharpenImage(BitmapRecord* bitmap, int amount, int, int threshold, int, int) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (amount < 0 || threshold < 0) return VKB_ERR_PARAM;
  // The 3 x 3 mean of BoxMean (edges repeated) from a ring of the three
  // unchanged rows around the row being sharpened, for rows top .. bottom - 1
  // of an image of h rows: row(y) gives row y's samples, put(y, sharpened)
  // stores the sharpened row y; ring and out hold 3 rows and 1 row.
  auto sharpen = [&](int w, int h, int ch, int maxv, int top, int bottom, uint16_t* ring, uint16_t* out, auto row,
                     auto put) {
    const size_t line = static_cast<size_t>(w) * ch;
    auto saved = [&](int y) { return ring + static_cast<size_t>(y % 3) * line; };
    auto save = [&](int y) { std::memcpy(saved(y), row(y), line * sizeof(uint16_t)); };
    if (top > 0) save(top - 1);
    save(top);
    for (int y = top; y < bottom; ++y) {
      if (y + 1 < h) save(y + 1);
      const uint16_t* rows[3] = {saved(y > 0 ? y - 1 : 0), saved(y), saved(y + 1 < h ? y + 1 : h - 1)};
      for (int x = 0; x < w; ++x) {
        const size_t left = static_cast<size_t>(x > 0 ? x - 1 : 0) * ch, mid = static_cast<size_t>(x) * ch;
        const size_t right = static_cast<size_t>(x + 1 < w ? x + 1 : w - 1) * ch;
        for (int c = 0; c < ch; ++c) {
          uint32_t sum = 0;
          for (const uint16_t* r : rows) sum += static_cast<uint32_t>(r[left + c]) + r[mid + c] + r[right + c];
          const uint16_t mean = static_cast<uint16_t>((sum + 4) / 9);
          const uint16_t old = rows[1][mid + c];
          const int64_t d = static_cast<int64_t>(old) - mean;
          uint16_t v = old;
          if (d > threshold || -d > threshold) {
            const int64_t s = old + amount * d / 100;
            v = static_cast<uint16_t>(s < 0 ? 0 : (s > maxv ? maxv : s));
          }
          out[mid + c] = v;
        }
      }
      put(y, out);
    }
  };
  // Plain 16-bit grey in place, in row bands.
  if (vkp::IsPlainGrey16(bitmap, L)) {
    const size_t line = static_cast<size_t>(L.width);
    const int bands = vkp::BandsFor(L.height, line);
    vkp::Buf<uint16_t> scratch;  // each band's ring and output row
    if (!scratch.alloc(4 * line * static_cast<size_t>(bands))) return VKB_ERR_FAIL;
    return vkp::InPlaceGrey16(bitmap, [&](auto row, auto store) {
      return vkp::InPlaceBands<uint16_t>(L.height, 1, 1, line, bands, row,
                                         [&](int k, int top, int bottom, auto source) {
        uint16_t* ring = scratch.p + 4 * line * static_cast<size_t>(k);
        sharpen(L.width, L.height, 1, 65535, top, bottom, ring, ring + 3 * line, source, store);
      });
    });
  }
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) -> int {
    const size_t line = static_cast<size_t>(l.width) * l.channels;
    vkp::Buf<uint16_t> scratch;
    if (!scratch.alloc(4 * line)) return VKB_ERR_FAIL;
    auto row = [&](int y) { return p + line * static_cast<size_t>(y); };
    sharpen(l.width, l.height, l.channels, l.maxv, 0, l.height, scratch.p, scratch.p + 3 * line, row,
            [&](int y, const uint16_t* sharpened) { std::memcpy(row(y), sharpened, sizeof(uint16_t) * line); });
    return 1;
  });
}

}  // extern "C"
