// Box smoothing and sharpening.
#include "pixutil_internal.h"

#include <emmintrin.h>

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

// The box mean in place on an addressable 8-bit grey bitmap, row by row:
// horizontal window sums of each row (kept for the last n + 1 rows), their
// running vertical sum per column, and the division; edge rows and columns
// are replicated. Only region pixels are written. dec / enc map stored
// indexes to grey levels and back (identity without a palette).
int BoxMean8InPlace(BitmapRecord* bmp, const Layout& L, int n, const uint8_t* dec, const uint8_t* enc, bool plain) {
  const int w = L.width, h = L.height;
  const int lo = (n - 1) / 2, hi = n - 1 - lo;
  const int ringRows = n + 1;
  const size_t padLen = static_cast<size_t>(w) + n - 1;
  vkp::Buf<uint8_t> pad, out;
  vkp::Buf<uint16_t> ring, prefix;  // window sums <= 255 * 255
  vkp::Buf<uint32_t> col;
  if (!pad.alloc(padLen + 8, true) || !out.alloc(static_cast<size_t>(w)) ||
      !ring.alloc(static_cast<size_t>(w) * ringRows + 8) || !col.alloc(static_cast<size_t>(w) + 4) ||
      !prefix.alloc(padLen + 16))
    return VKB_ERR_FAIL;
  int rc = BeginImageAccess(bmp, 0);
  if (rc != 1) return rc;
  uint8_t* data = bmp->pixelData;
  const size_t stride = static_cast<size_t>(bmp->rowStride);
  auto hrow = [&](int y) { return ring.p + static_cast<size_t>(w) * static_cast<size_t>(y % ringRows); };
  int done = 0;  // rows 0 .. done - 1 have their sums in the ring
  auto sumRow = [&](int y) {
    const uint8_t* src = data + stride * static_cast<size_t>(y);
    uint8_t* p = pad.p;
    std::memset(p, dec[src[0]], static_cast<size_t>(lo));
    if (plain) std::memcpy(p + lo, src, static_cast<size_t>(w));
    else for (int x = 0; x < w; ++x) p[lo + x] = dec[src[x]];
    std::memset(p + lo + w, dec[src[w - 1]], static_cast<size_t>(hi));
    uint16_t* o = hrow(y);
    if (n <= 8) {
      int x = 0;
      const __m128i zero = _mm_setzero_si128();
      for (; x + 8 <= w; x += 8) {
        __m128i acc = zero;
        for (int k = 0; k < n; ++k)
          acc = _mm_add_epi16(acc, _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + x + k)), zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), acc);
      }
      for (; x < w; ++x) {
        unsigned s = 0;
        for (int k = 0; k < n; ++k) s += p[x + k];
        o[x] = static_cast<uint16_t>(s);
      }
      return;
    }
    // Wider windows: differences of prefix sums. The sums wrap modulo 2^16,
    // their differences (window sums <= 255 * 255) do not.
    uint16_t* pre = prefix.p;
    const __m128i zero = _mm_setzero_si128();
    __m128i carry = zero;
    pre[0] = 0;
    for (size_t i = 0, len = padLen; i < len; i += 8) {
      __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + i)), zero);
      v = _mm_add_epi16(v, _mm_slli_si128(v, 2));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 4));
      v = _mm_add_epi16(v, _mm_slli_si128(v, 8));
      v = _mm_add_epi16(v, carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(pre + 1 + i), v);
      const __m128i top = _mm_shufflehi_epi16(v, 0xFF);
      carry = _mm_unpackhi_epi64(top, top);
    }
    int x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + x + n));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pre + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + x), _mm_sub_epi16(a, b));
    }
    for (; x < w; ++x) o[x] = static_cast<uint16_t>(pre[x + n] - pre[x]);
  };
  auto need = [&](int y) {
    for (; done <= y; ++done) sumRow(done);
  };
  auto cy = [&](int y) { return y < 0 ? 0 : (y >= h ? h - 1 : y); };
  need(cy(hi));
  std::memset(col.p, 0, sizeof(uint32_t) * static_cast<size_t>(w));
  for (int k = -lo; k <= hi; ++k) {
    const uint16_t* r = hrow(cy(k));
    for (int x = 0; x < w; ++x) col.p[x] += r[x];
  }
  const uint32_t count = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  const uint32_t half = count / 2;
  const Divider div(count);
  const __m128i vhalf = _mm_set1_epi32(static_cast<int>(half));
  for (int y = 0; y < h; ++y) {
    const uint16_t* add = nullptr;
    const uint16_t* sub = nullptr;
    if (y + 1 < h) {
      const int ya = cy(y + 1 + hi);
      need(ya);  // rows below y are still unwritten
      add = hrow(ya);
      sub = hrow(cy(y - lo));
    }
    // The means of row y, and the column sums moved on to row y + 1.
    uint8_t* o = out.p;
    int x = 0;
    if (add) {
      const __m128i zero = _mm_setzero_si128();
      for (; x + 8 <= w; x += 8) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(add + x));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + x));
        __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col.p + x));
        __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(col.p + x + 4));
        const __m128i q = _mm_packs_epi32(div(_mm_add_epi32(c0, vhalf)), div(_mm_add_epi32(c1, vhalf)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x), _mm_packus_epi16(q, q));
        c0 = _mm_sub_epi32(_mm_add_epi32(c0, _mm_unpacklo_epi16(a, zero)), _mm_unpacklo_epi16(b, zero));
        c1 = _mm_sub_epi32(_mm_add_epi32(c1, _mm_unpackhi_epi16(a, zero)), _mm_unpackhi_epi16(b, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(col.p + x), c0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(col.p + x + 4), c1);
      }
      for (; x < w; ++x) {
        o[x] = static_cast<uint8_t>(div(col.p[x] + half));
        col.p[x] += static_cast<uint32_t>(add[x]) - sub[x];
      }
    } else {
      for (; x < w; ++x) o[x] = static_cast<uint8_t>(div(col.p[x] + half));
    }
    uint8_t* row = data + stride * static_cast<size_t>(y);
    vkp::ForEachRun(bmp, y, [&](int a, int b) {
      if (plain) std::memcpy(row + a, o + a, static_cast<size_t>(b - a));
      else for (int i = a; i < b; ++i) row[i] = enc[o[i]];
    });
  }
  return EndImageAccess(bmp, 0, 1);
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
    return BoxMean8InPlace(bitmap, L, size, dec, enc, plain);
  }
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
