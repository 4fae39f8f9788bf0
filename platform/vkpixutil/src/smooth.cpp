// Box smoothing and sharpening.
#include "pixutil_internal.h"

#include <immintrin.h>

#include <cmath>

namespace {

using vkp::Layout;

// Box mean of the n x n window (edges replicated) over the plane, in place.
int BoxMean(uint16_t* p, const Layout& L, int n) {
  const int w = L.width, h = L.height, ch = L.channels;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  const size_t rowLen = static_cast<size_t>(w) * ch;
  vkp::Buf<uint32_t> hs;     // horizontal sums, one per sample
  vkp::Buf<uint64_t> col;    // running vertical sums of one row
  if (!hs.alloc(rowLen * h) || !col.alloc(rowLen)) return VKB_ERR_FAIL;
  auto cx = [&](int x) { return x < 0 ? 0 : (x >= w ? w - 1 : x); };
  for (int y = 0; y < h; ++y) {
    const uint16_t* row = p + rowLen * y;
    uint32_t* out = hs.p + rowLen * y;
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
  }
  auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
  const uint64_t count = static_cast<uint64_t>(n) * n;
  for (size_t i = 0; i < rowLen; ++i) {
    uint64_t s = 0;
    for (int k = -lo; k <= hi; ++k) s += hs.p[rowLen * cy(k) + i];
    col.p[i] = s;
  }
  for (int y = 0; y < h; ++y) {
    uint16_t* out = p + rowLen * y;
    for (size_t i = 0; i < rowLen; ++i) out[i] = static_cast<uint16_t>((col.p[i] + count / 2) / count);
    if (y + 1 < h) {
      const uint32_t* add = hs.p + rowLen * cy(y + 1 + hi);
      const uint32_t* sub = hs.p + rowLen * cy(y - lo);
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

// The box mean in place on an addressable bitmap of 8-bit samples, row by
// row: horizontal window sums of each row (kept for the last n + 3 rows),
// their running vertical sum per sample, and the division; edge rows and
// columns are replicated. Only region pixels are written. bpp is the bytes
// per pixel: 1 for grey, where dec / enc map stored indexes to grey levels
// and back (identity without a palette; plain when both are identities), 3
// for 24-bit colour, 4 for 32-bit colour, whose fourth byte is summed along
// but never written. Every byte of a pixel is a sample of its own, so the
// byte order of the colours does not matter.
template <int bpp>
int BoxMeanInPlace(BitmapRecord* bmp, const Layout& L, int n, const uint8_t* dec, const uint8_t* enc, bool plain) {
  const int w = L.width, h = L.height;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  const int ringRows = n + 3;
  const size_t rowLen = static_cast<size_t>(w) * bpp;              // samples per row
  const size_t padLen = (static_cast<size_t>(w) + n - 1) * bpp;    // with the replicated edges
  vkp::Buf<uint8_t> pad, out;
  vkp::Buf<uint16_t> ring, prefix;  // window sums <= 255 * 255
  vkp::Buf<uint32_t> col;
  if (!pad.alloc(2 * (padLen + 8), true) || !out.alloc(2 * rowLen) || !ring.alloc(rowLen * ringRows + 8) ||
      !col.alloc(rowLen + 4) || !prefix.alloc(2 * (padLen + 16)))
    return VKB_ERR_FAIL;
  int rc = BeginImageAccess(bmp, 0);
  if (rc != 1) return rc;
  uint8_t* data = bmp->pixelData;
  const size_t stride = static_cast<size_t>(bmp->rowStride);
  auto hrow = [&](int y) { return ring.p + rowLen * static_cast<size_t>(y % ringRows); };
  int done = 0;  // rows 0 .. done - 1 have their sums in the ring
  const size_t step = static_cast<size_t>(bpp);
  auto fillPad = [&](int y, uint8_t* p) {
    const uint8_t* src = data + stride * static_cast<size_t>(y);
    if (bpp == 1) {
      std::memset(p, dec[src[0]], static_cast<size_t>(lo));
      if (plain) std::memcpy(p + lo, src, static_cast<size_t>(w));
      else for (int x = 0; x < w; ++x) p[lo + x] = dec[src[x]];
      std::memset(p + lo + w, dec[src[w - 1]], static_cast<size_t>(hi));
    } else {
      for (int k = 0; k < lo; ++k) std::memcpy(p + step * k, src, step);
      std::memcpy(p + step * lo, src, rowLen);
      const uint8_t* last = src + rowLen - step;
      for (int k = 0; k < hi; ++k) std::memcpy(p + step * (lo + w + k), last, step);
    }
  };
  // Narrow windows: the n samples of each window added up directly.
  auto sumDirect = [&](int y) {
    uint8_t* p = pad.p;
    fillPad(y, p);
    uint16_t* o = hrow(y);
    size_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= rowLen; x += 8) {
      __m128i acc = zero;
      for (int k = 0; k < n; ++k)
        acc = _mm_add_epi16(
            acc, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x + step * k)), zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), acc);
    }
    for (; x < rowLen; ++x) {
      unsigned s = 0;
      for (int k = 0; k < n; ++k) s += p[x + step * k];
      o[x] = static_cast<uint16_t>(s);
    }
  };
  // Wider windows: differences of prefix sums taken along each sample's own
  // channel (every bpp-th sample). The sums wrap modulo 2^16, their
  // differences (window sums <= 255 * 255) do not. pre[bpp + i] is the sum
  // of p[i], p[i - bpp], p[i - 2 bpp], ... Each block of eight goes on from
  // the block before, so two rows are summed side by side to keep two such
  // chains going at once.
  auto prefixBlock = [](__m128i v, __m128i& carry) {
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
  };
  auto sumPrefix = [&](int y, int rows) {  // rows y .. y + rows - 1, rows 1 or 2
    uint8_t* p0 = pad.p;
    uint8_t* p1 = pad.p + padLen + 8;
    uint16_t* pre0 = prefix.p;
    uint16_t* pre1 = prefix.p + padLen + 16;
    fillPad(y, p0);
    if (rows == 2) fillPad(y + 1, p1);
    const __m128i zero = _mm_setzero_si128();
    __m128i carry0 = zero, carry1 = zero;
    for (size_t i = 0; i < step; ++i) pre0[i] = pre1[i] = 0;
    const size_t len = padLen, rl = rowLen;  // locals: the stores below would make them be read again
    if (rows == 2) {
      for (size_t i = 0; i < len; i += 8) {
        const __m128i v0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + i)), zero);
        const __m128i v1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + i)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pre0 + step + i), prefixBlock(v0, carry0));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pre1 + step + i), prefixBlock(v1, carry1));
      }
    } else {
      for (size_t i = 0; i < len; i += 8) {
        const __m128i v0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + i)), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pre0 + step + i), prefixBlock(v0, carry0));
      }
    }
    const size_t span = step * static_cast<size_t>(n);
    for (int r = 0; r < rows; ++r) {
      const uint16_t* pre = r == 0 ? pre0 : pre1;
      uint16_t* o = hrow(y + r);
      size_t x = 0;
      for (; x + 8 <= rl; x += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + x + span));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_sub_epi16(a, b));
      }
      for (; x < rl; ++x) o[x] = static_cast<uint16_t>(pre[x + span] - pre[x]);
    }
  };
  // Rows are summed before any of them is written: a row is overwritten only
  // after every row up to hi + 3 below it has its sums (the ring keeps n + 3).
  auto need = [&](int y) {
    while (done <= y) {
      if (n <= 8) {
        sumDirect(done++);
      } else {
        const int rows = done + 1 < h ? 2 : 1;
        sumPrefix(done, rows);
        done += rows;
      }
    }
  };
  auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
  need(cy(hi));
  std::memset(col.p, 0, sizeof(uint32_t) * rowLen);
  for (int k = -lo; k <= hi; ++k) {
    const uint16_t* r = hrow(cy(k));
    for (size_t x = 0; x < rowLen; ++x) col.p[x] += r[x];
  }
  const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  const uint32_t half = count / 2;
  const Divider div(count);
  const __m128i vhalf = _mm_set1_epi32(static_cast<int>(half));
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

  // Two output rows per pass over the column sums: the means of rows y and
  // y + 1, and the sums moved on to row y + 2.
  uint8_t* const outs[2] = {out.p, out.p + rowLen};
  for (int y = 0; y < h; y += 2) {
    const int rows = y + 1 < h ? 2 : 1;
    const uint16_t* add[2] = {nullptr, nullptr};
    const uint16_t* sub[2] = {nullptr, nullptr};
    int moves = 0;  // column sum updates after the means of rows y, y + 1
    for (int k = 0; k < 2 && y + k + 1 < h; ++k, ++moves) {
      const int ya = cy(y + k + 1 + hi);
      need(ya);  // rows below y + 1 are still unwritten
      add[k] = hrow(ya);
      sub[k] = hrow(cy(y + k - lo));
    }
    uint32_t* const cs = col.p;
    size_t x = 0;
    const __m128i zero = _mm_setzero_si128();
    auto move = [&](__m128i& c0, __m128i& c1, int k) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add[k] + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub[k] + x));
      c0 = _mm_sub_epi32(_mm_add_epi32(c0, _mm_unpacklo_epi16(a, zero)), _mm_unpacklo_epi16(b, zero));
      c1 = _mm_sub_epi32(_mm_add_epi32(c1, _mm_unpackhi_epi16(a, zero)), _mm_unpackhi_epi16(b, zero));
    };
    auto means = [&](__m128i c0, __m128i c1, uint8_t* o) {
      const __m128i q = _mm_packs_epi32(div(_mm_add_epi32(c0, vhalf)), div(_mm_add_epi32(c1, vhalf)));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(q, q));
    };
    if (moves == 2) {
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
    }
    for (; x < rowLen; ++x) {
      for (int k = 0; k < rows; ++k) {
        outs[k][x] = static_cast<uint8_t>(div(cs[x] + half));
        if (k < moves) cs[x] += static_cast<uint32_t>(add[k][x]) - sub[k][x];
      }
    }
    for (int k = 0; k < rows; ++k) writeRow(y + k, outs[k]);
  }
  return EndImageAccess(bmp, 0, 1);
}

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
// The lambdas below pass vectors by value; they are only called from here.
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

// The box mean of BoxMeanInPlace with 256-bit vectors: the same row order,
// ring of horizontal sums and in-place writes; sixteen samples a step in
// the horizontal sums, thirty-two in the vertical ones, and the division by
// the float reciprocal r (exact for every sum, see ExactReciprocal).
template <int bpp>
int BoxMeanInPlaceAvx2(BitmapRecord* bmp, const Layout& L, int n, const uint8_t* dec, const uint8_t* enc, bool plain,
                       float r) {
  const int w = L.width, h = L.height;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  const int ringRows = n + 3;
  const size_t rowLen = static_cast<size_t>(w) * bpp;            // samples per row
  const size_t padLen = (static_cast<size_t>(w) + n - 1) * bpp;  // with the replicated edges
  // Room for whole vectors read or written past the end of each row.
  const size_t padStride = padLen + 32, preStride = padLen + 48;
  vkp::Buf<uint8_t> pad, out;
  vkp::Buf<uint16_t> ring, prefix;  // window sums <= 255 * 255
  vkp::Buf<uint32_t> col;
  if (!pad.alloc(2 * padStride, true) || !out.alloc(2 * rowLen) || !ring.alloc(rowLen * ringRows + 16) ||
      !col.alloc(rowLen + 32) || !prefix.alloc(2 * preStride))
    return VKB_ERR_FAIL;
  int rc = BeginImageAccess(bmp, 0);
  if (rc != 1) return rc;
  uint8_t* data = bmp->pixelData;
  const size_t stride = static_cast<size_t>(bmp->rowStride);
  auto hrow = [&](int y) { return ring.p + rowLen * static_cast<size_t>(y % ringRows); };
  int done = 0;  // rows 0 .. done - 1 have their sums in the ring
  const size_t step = static_cast<size_t>(bpp);
  auto fillPad = [&](int y, uint8_t* p) {
    const uint8_t* src = data + stride * static_cast<size_t>(y);
    if (bpp == 1) {
      std::memset(p, dec[src[0]], static_cast<size_t>(lo));
      if (plain) std::memcpy(p + lo, src, static_cast<size_t>(w));
      else for (int x = 0; x < w; ++x) p[lo + x] = dec[src[x]];
      std::memset(p + lo + w, dec[src[w - 1]], static_cast<size_t>(hi));
    } else {
      for (int k = 0; k < lo; ++k) std::memcpy(p + step * k, src, step);
      std::memcpy(p + step * lo, src, rowLen);
      const uint8_t* last = src + rowLen - step;
      for (int k = 0; k < hi; ++k) std::memcpy(p + step * (lo + w + k), last, step);
    }
  };
  auto load16 = [](const uint8_t* p) {  // sixteen bytes widened to 16 bits
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  };
  // Narrow windows: the n samples of each window added up directly.
  auto sumDirect = [&](int y) {
    uint8_t* p = pad.p;
    fillPad(y, p);
    uint16_t* o = hrow(y);
    size_t x = 0;
    for (; x + 16 <= rowLen; x += 16) {
      __m256i acc = load16(p + x);
      for (int k = 1; k < n; ++k) acc = _mm256_add_epi16(acc, load16(p + x + step * k));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), acc);
    }
    for (; x < rowLen; ++x) {
      unsigned s = 0;
      for (int k = 0; k < n; ++k) s += p[x + step * k];
      o[x] = static_cast<uint16_t>(s);
    }
  };
  // Wider windows: differences of prefix sums along each sample's channel,
  // wrapping modulo 2^16 as in BoxMeanInPlace. A block of sixteen goes on
  // from the last sample of each channel in the block before: lanes 15
  // (grey), 13 + j % 3 (24-bit) or 12 + j % 4 (32-bit) spread by a shuffle
  // of the block's top quarter.
  alignas(32) uint8_t spread[32];
  for (int j = 0; j < 16; ++j) {
    const int from = bpp == 1 ? 3 : bpp == 3 ? 1 + j % 3 : j % 4;  // lane within lanes 12..15
    spread[2 * j] = static_cast<uint8_t>(2 * from);
    spread[2 * j + 1] = static_cast<uint8_t>(2 * from + 1);
  }
  const __m256i vspread = _mm256_load_si256(reinterpret_cast<const __m256i*>(spread));
  auto prefixBlock = [vspread](__m256i v, __m256i& carry) {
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
    carry = bpp == 4 ? top : _mm256_shuffle_epi8(top, vspread);
    return v;
  };
  auto sumPrefix = [&](int y, int rows) {  // rows y .. y + rows - 1, rows 1 or 2
    uint8_t* p0 = pad.p;
    uint8_t* p1 = pad.p + padStride;
    uint16_t* pre0 = prefix.p;
    uint16_t* pre1 = prefix.p + preStride;
    fillPad(y, p0);
    if (rows == 2) fillPad(y + 1, p1);
    __m256i carry0 = _mm256_setzero_si256(), carry1 = carry0;
    for (size_t i = 0; i < step; ++i) pre0[i] = pre1[i] = 0;
    const size_t len = padLen, rl = rowLen;  // locals: the stores below would make them be read again
    if (rows == 2) {
      for (size_t i = 0; i < len; i += 16) {
        const __m256i a = prefixBlock(load16(p0 + i), carry0);
        const __m256i b = prefixBlock(load16(p1 + i), carry1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre0 + step + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre1 + step + i), b);
      }
    } else {
      for (size_t i = 0; i < len; i += 16)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(pre0 + step + i), prefixBlock(load16(p0 + i), carry0));
    }
    const size_t span = step * static_cast<size_t>(n);
    for (int k = 0; k < rows; ++k) {
      const uint16_t* pre = k == 0 ? pre0 : pre1;
      uint16_t* o = hrow(y + k);
      size_t x = 0;
      for (; x + 16 <= rl; x += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + x + span));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + x), _mm256_sub_epi16(a, b));
      }
      for (; x < rl; ++x) o[x] = static_cast<uint16_t>(pre[x + span] - pre[x]);
    }
  };
  // Rows are summed before any of them is written: a row is overwritten only
  // after every row up to hi + 3 below it has its sums (the ring keeps n + 3).
  auto need = [&](int y) {
    while (done <= y) {
      if (n <= 8) {
        sumDirect(done++);
      } else {
        const int rows = done + 1 < h ? 2 : 1;
        sumPrefix(done, rows);
        done += rows;
      }
    }
  };
  auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
  need(cy(hi));
  std::memset(col.p, 0, sizeof(uint32_t) * rowLen);
  for (int k = -lo; k <= hi; ++k) {
    const uint16_t* s = hrow(cy(k));
    for (size_t x = 0; x < rowLen; ++x) col.p[x] += s[x];
  }
  const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  const uint32_t half = count / 2;
  const __m256i vhalf = _mm256_set1_epi32(static_cast<int>(half));
  const __m256 vr = _mm256_set1_ps(r);
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);  // the dwords of the packs in sample order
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

  // Two output rows per pass over the column sums: the means of rows y and
  // y + 1, and the sums moved on to row y + 2.
  uint8_t* const outs[2] = {out.p, out.p + rowLen};
  for (int y = 0; y < h; y += 2) {
    const int rows = y + 1 < h ? 2 : 1;
    const uint16_t* add[2] = {nullptr, nullptr};
    const uint16_t* sub[2] = {nullptr, nullptr};
    int moves = 0;  // column sum updates after the means of rows y, y + 1
    for (int k = 0; k < 2 && y + k + 1 < h; ++k, ++moves) {
      const int ya = cy(y + k + 1 + hi);
      need(ya);  // rows below y + 1 are still unwritten
      add[k] = hrow(ya);
      sub[k] = hrow(cy(y + k - lo));
    }
    uint32_t* const cs = col.p;
    size_t x = 0;
    auto widen = [](const uint16_t* p) {
      return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    };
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
    if (moves == 2) {
      for (; x + 32 <= rowLen; x += 32) {
        __m256i c[4];
        for (int i = 0; i < 4; ++i) c[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cs + x + 8 * i));
        means(c, outs[0]);
        move(c, 0);
        means(c, outs[1]);
        move(c, 1);
        for (int i = 0; i < 4; ++i) _mm256_storeu_si256(reinterpret_cast<__m256i*>(cs + x + 8 * i), c[i]);
      }
    }
    for (; x < rowLen; ++x) {
      for (int k = 0; k < rows; ++k) {
        outs[k][x] = static_cast<uint8_t>((cs[x] + half) / count);
        if (k < moves) cs[x] += static_cast<uint32_t>(add[k][x]) - sub[k][x];
      }
    }
    for (int k = 0; k < rows; ++k) writeRow(y + k, outs[k]);
  }
  return EndImageAccess(bmp, 0, 1);
}

#pragma GCC diagnostic pop
#pragma GCC pop_options

// The box mean on addressable bytes: 256-bit vectors where the processor
// has them and the float reciprocal of the window is exact.
template <int bpp>
int BoxMeanBytes(BitmapRecord* bmp, const Layout& L, int n, const uint8_t* dec, const uint8_t* enc, bool plain) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  float r = 0;
  if (avx2 && ExactReciprocal(static_cast<uint32_t>(n) * static_cast<uint32_t>(n), &r))
    return BoxMeanInPlaceAvx2<bpp>(bmp, L, n, dec, enc, plain, r);
  return BoxMeanInPlace<bpp>(bmp, L, n, dec, enc, plain);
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
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) { return BoxMean(p, l, size); });
}

}  // namespace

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
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) -> int {
    const size_t n = static_cast<size_t>(l.width) * l.channels * l.height;
    vkp::Buf<uint16_t> mean;
    if (!mean.alloc(n)) return VKB_ERR_FAIL;
    std::memcpy(mean.p, p, n * sizeof(uint16_t));
    int r = BoxMean(mean.p, l, 3);
    if (r != 1) return r;
    for (size_t i = 0; i < n; ++i) {
      int64_t d = static_cast<int64_t>(p[i]) - mean.p[i];
      if (d > threshold || -d > threshold) {
        int64_t v = p[i] + amount * d / 100;
        p[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > l.maxv ? l.maxv : v));
      }
    }
    return 1;
  });
}

}  // extern "C"
