// Minimum and maximum filters over an n x n window, separable. Both
// directions use the van Herk / Gil-Werman block scheme: three comparisons
// per sample and direction whatever the window size. The vertical pass works
// on whole rows, so its comparisons run on 16-byte vectors. On directly
// addressable 8-bit pages the horizontal pass runs on 16 transposed rows at
// once, or, for windows up to 64, by span doubling on the row itself
// (at most seven vector passes, cheaper than transposing), and windows of
// up to 4 rows are picked directly (at most three passes).
#include "pixutil_internal.h"

#include <emmintrin.h>

namespace {


template <bool IsMin, class T>
inline T Pick(T a, T b) {
  if constexpr (IsMin) return a < b ? a : b;
  else return a > b ? a : b;
}

// Vector pick of 16-byte lanes: bytes directly, 16-bit words through a
// saturating difference (SSE2 has no unsigned word minimum).
template <bool IsMin, class T>
inline __m128i PickLanes(__m128i a, __m128i b) {
  if constexpr (sizeof(T) == 1) {
    if constexpr (IsMin) return _mm_min_epu8(a, b);
    else return _mm_max_epu8(a, b);
  } else {
    __m128i d = _mm_subs_epu16(a, b);
    if constexpr (IsMin) return _mm_sub_epi16(a, d);
    else return _mm_add_epi16(b, d);
  }
}

// out[i] = pick(a[i], b[i]) over n samples; out may be a or b.
template <bool IsMin, class T>
void PickRows(const T* a, const T* b, T* out, size_t n) {
  constexpr size_t L = 16 / sizeof(T);
  size_t i = 0;
  for (; i + 4 * L <= n; i += 4 * L) {
    const __m128i* pa = reinterpret_cast<const __m128i*>(a + i);
    const __m128i* pb = reinterpret_cast<const __m128i*>(b + i);
    __m128i* po = reinterpret_cast<__m128i*>(out + i);
    __m128i r0 = PickLanes<IsMin, T>(_mm_loadu_si128(pa), _mm_loadu_si128(pb));
    __m128i r1 = PickLanes<IsMin, T>(_mm_loadu_si128(pa + 1), _mm_loadu_si128(pb + 1));
    __m128i r2 = PickLanes<IsMin, T>(_mm_loadu_si128(pa + 2), _mm_loadu_si128(pb + 2));
    __m128i r3 = PickLanes<IsMin, T>(_mm_loadu_si128(pa + 3), _mm_loadu_si128(pb + 3));
    _mm_storeu_si128(po, r0);
    _mm_storeu_si128(po + 1, r1);
    _mm_storeu_si128(po + 2, r2);
    _mm_storeu_si128(po + 3, r3);
  }
  for (; i + L <= n; i += L)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                     PickLanes<IsMin, T>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i))));
  for (; i < n; ++i) out[i] = Pick<IsMin>(a[i], b[i]);
}

// Horizontal pass of one row of one channel (samples `step` apart):
// out[x] = pick of in[x - lo .. x + hi] clipped to the row. g and s hold
// w + n samples each.
template <bool IsMin, class T>
void RowPass(const T* in, T* out, int w, int step, int n, int lo, T* g, T* s) {
  const int np = w + n - 1;
  auto P = [&](int j) {
    int x = j - lo;
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    return in[static_cast<size_t>(x) * step];
  };
  for (int b = 0; b < np; b += n) {
    int e = b + n < np ? b + n : np;
    T run = P(b);
    g[b] = run;
    for (int j = b + 1; j < e; ++j) { run = Pick<IsMin>(run, P(j)); g[j] = run; }
    run = P(e - 1);
    s[e - 1] = run;
    for (int j = e - 2; j >= b; --j) { run = Pick<IsMin>(run, P(j)); s[j] = run; }
  }
  for (int x = 0; x < w; ++x) out[static_cast<size_t>(x) * step] = Pick<IsMin>(s[x], g[x + n - 1]);
}

// Vertical pass over whole rows (rowLen samples): dst row y = pick of src
// rows y - lo .. y + hi clipped. sbuf holds n rows, grow one row.
template <bool IsMin, class T>
void ColumnPass(const T* src, T* dst, int h, size_t rowLen, int n, int lo, T* sbuf, T* grow) {
  const int np = h + n - 1;
  auto P = [&](int j) {
    int y = j - lo;
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return src + rowLen * static_cast<size_t>(y);
  };
  for (int b = 0; b < np && b < h; b += n) {
    int e = b + n < np ? b + n : np;
    // Suffix rows of block b.
    T* last = sbuf + rowLen * static_cast<size_t>(e - 1 - b);
    std::memcpy(last, P(e - 1), rowLen * sizeof(T));
    for (int j = e - 2; j >= b; --j)
      PickRows<IsMin>(P(j), sbuf + rowLen * static_cast<size_t>(j + 1 - b), sbuf + rowLen * static_cast<size_t>(j - b), rowLen);
    std::memcpy(dst + rowLen * static_cast<size_t>(b), sbuf, rowLen * sizeof(T));
    // Prefix rows of block b + 1 complete the windows that start inside b.
    for (int j = b + n; j <= b + 2 * n - 2 && j < np; ++j) {
      int y = j - n + 1;
      if (y >= h) break;
      if (j == b + n) std::memcpy(grow, P(j), rowLen * sizeof(T));
      else PickRows<IsMin>(grow, P(j), grow, rowLen);
      PickRows<IsMin>(sbuf + rowLen * static_cast<size_t>(y - b), grow, dst + rowLen * static_cast<size_t>(y), rowLen);
    }
  }
}


// ---- In-place path for directly addressable 8-bit grey pages without a
// region: rows are filtered horizontally 16 at a time (transposed so that the
// block scheme runs on 16 rows at once), kept in a small ring, and filtered
// vertically straight into the page. Nothing can fail once the buffers are
// allocated, so the page is either untouched or completely filtered.

__attribute__((always_inline)) inline void Transpose16(__m128i* r) {
  __m128i t[16], u[16], v[16];
  for (int i = 0; i < 8; ++i) {
    t[2 * i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    t[2 * i + 1] = _mm_unpackhi_epi8(r[2 * i], r[2 * i + 1]);
  }
  for (int q = 0; q < 4; ++q) {
    __m128i* tq = t + 4 * q;
    __m128i* uq = u + 4 * q;
    uq[0] = _mm_unpacklo_epi16(tq[0], tq[2]);
    uq[1] = _mm_unpackhi_epi16(tq[0], tq[2]);
    uq[2] = _mm_unpacklo_epi16(tq[1], tq[3]);
    uq[3] = _mm_unpackhi_epi16(tq[1], tq[3]);
  }
  for (int h = 0; h < 2; ++h) {
    __m128i* uh = u + 8 * h;
    __m128i* vh = v + 8 * h;
    for (int i = 0; i < 4; ++i) {
      vh[2 * i] = _mm_unpacklo_epi32(uh[i], uh[i + 4]);
      vh[2 * i + 1] = _mm_unpackhi_epi32(uh[i], uh[i + 4]);
    }
  }
  for (int i = 0; i < 8; ++i) {
    r[2 * i] = _mm_unpacklo_epi64(v[i], v[i + 8]);
    r[2 * i + 1] = _mm_unpackhi_epi64(v[i], v[i + 8]);
  }
}

template <bool IsMin>
inline __m128i PickV(__m128i a, __m128i b) { return PickLanes<IsMin, uint8_t>(a, b); }

// Horizontal pass of 16 rows: in[l] -> out[l]. tp holds w + n vectors, sp n.
template <bool IsMin>
void RowStrip8(const uint8_t* const* in, const uint8_t* const* next, uint8_t* const* out, int w, int n, int lo,
               __m128i* tp, __m128i* sp) {
  const int np = w + n - 1;
  const int w16 = w & ~15;
  __m128i r[16];
  for (int x = 0; x < w16; x += 16) {
    // Sixteen rows are read side by side, which the hardware does not fetch
    // ahead well: fetch the next strip's rows while this one is worked on.
    if ((x & 63) == 0)
      for (int l = 0; l < 16; ++l) _mm_prefetch(reinterpret_cast<const char*>(next[l] + x), _MM_HINT_T0);
    for (int l = 0; l < 16; ++l) r[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[l] + x));
    Transpose16(r);
    for (int i = 0; i < 16; ++i) tp[lo + x + i] = r[i];
  }
  for (int x = w16; x < w; ++x) {
    alignas(16) uint8_t lane[16];
    for (int l = 0; l < 16; ++l) lane[l] = in[l][x];
    tp[lo + x] = _mm_load_si128(reinterpret_cast<const __m128i*>(lane));
  }
  for (int j = 0; j < lo; ++j) tp[j] = tp[lo];
  for (int j = lo + w; j < np; ++j) tp[j] = tp[lo + w - 1];
  // Block scheme in one sweep: while the prefix of block B grows, the
  // windows starting in block B - 1 are finished from its suffix (sp) and
  // written over tp entries that are no longer read.
  for (int b = 0; b < np; b += n) {
    const int e = b + n < np ? b + n : np;
    if (b > 0) {
      tp[b - n] = sp[0];
      __m128i run = tp[b];
      for (int k = 0; k < e - b && k + 1 < n; ++k) {
        if (k > 0) run = PickV<IsMin>(run, tp[b + k]);
        const int x = b - n + k + 1;
        if (x < w) tp[x] = PickV<IsMin>(sp[k + 1], run);
      }
    }
    __m128i run = tp[e - 1];
    sp[e - 1 - b] = run;
    for (int j = e - 2; j >= b; --j) sp[j - b] = run = PickV<IsMin>(run, tp[j]);
  }
  // The last block that holds window starts (windows never start past w - 1).
  {
    const int b = ((w - 1) / n) * n;
    if (b + n >= np && b < w) {
      // Its windows end inside it: they are its suffix values.
      for (int x = b; x < w; ++x) tp[x] = sp[x - b];
    }
  }
  for (int x = 0; x < w16; x += 16) {
    for (int i = 0; i < 16; ++i) r[i] = tp[x + i];
    Transpose16(r);
    for (int l = 0; l < 16; ++l) _mm_storeu_si128(reinterpret_cast<__m128i*>(out[l] + x), r[l]);
  }
  for (int x = w16; x < w; ++x) {
    alignas(16) uint8_t lane[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lane), tp[x]);
    for (int l = 0; l < 16; ++l) out[l][x] = lane[l];
  }
}

// Horizontal pass of one row for windows up to kDoublingLimit: spans double
// (pick of x and x + s) until the next doubling would pass n, then two
// overlapping spans cover the window. pad holds w + n - 1 bytes.
constexpr int kDoublingLimit = 64;

template <bool IsMin>
void RowDoubling8(const uint8_t* in, uint8_t* out, int w, int n, int lo, uint8_t* pad) {
  const int np = w + n - 1;
  std::memset(pad, in[0], static_cast<size_t>(lo));
  std::memcpy(pad + lo, in, static_cast<size_t>(w));
  std::memset(pad + lo + w, in[w - 1], static_cast<size_t>(np - lo - w));
  int span = 1;
  while (2 * span <= n) {
    // pad[x] = pick of the 2 * span samples from x (loads run ahead of stores).
    PickRows<IsMin>(pad, pad + span, pad, static_cast<size_t>(np - span));
    span *= 2;
  }
  PickRows<IsMin>(pad, pad + (n - span), out, static_cast<size_t>(w));
}

template <bool IsMin>
int RankInPlace8(BitmapRecord* bmp, int n) {
  const int w = bmp->pixelWidth, h = bmp->pixelHeight, lo = (n - 1) / 2;
  const size_t stride = static_cast<size_t>(bmp->rowStride);
  const size_t rowLen = static_cast<size_t>(w);
  const int ringRows = 2 * n + 32;
  // Three vector arrays of w + n entries in one block, 16-byte aligned.
  const size_t vecs = static_cast<size_t>(w) + n;
  vkp::Buf<uint8_t> vecBlock, ring, sbuf, grow, dummy;
  const bool doubling = n <= kDoublingLimit;
  if (!vecBlock.alloc(doubling ? rowLen + n + 16 : (vecs + n) * sizeof(__m128i) + 16) || !ring.alloc(rowLen * ringRows) ||
      !sbuf.alloc(rowLen * n) || !grow.alloc(rowLen) || !dummy.alloc(rowLen))
    return VKB_ERR_FAIL;
  __m128i* tp = reinterpret_cast<__m128i*>((reinterpret_cast<uintptr_t>(vecBlock.p) + 15) & ~static_cast<uintptr_t>(15));
  __m128i* sp = tp + vecs;
  int rc = BeginImageAccess(bmp, 0);
  if (rc != 1) return rc;
  uint8_t* data = bmp->pixelData;
  auto src = [&](int y) { return data + stride * static_cast<size_t>(y); };
  auto hrow = [&](int y) { return ring.p + rowLen * static_cast<size_t>(y % ringRows); };
  int produced = 0;  // rows 0 .. produced - 1 filtered horizontally
  auto ensure = [&](int upto) {
    if (doubling) {
      for (; produced <= upto && produced < h; ++produced)
        RowDoubling8<IsMin>(src(produced), hrow(produced), w, n, lo, vecBlock.p);
      return;
    }
    while (produced <= upto && produced < h) {
      const uint8_t* in[16];
      const uint8_t* next[16];
      uint8_t* out[16];
      for (int l = 0; l < 16; ++l) {
        int y = produced + l;
        in[l] = src(y < h ? y : h - 1);
        next[l] = src(y + 16 < h ? y + 16 : h - 1);
        out[l] = y < h ? hrow(y) : dummy.p;
      }
      RowStrip8<IsMin>(in, next, out, w, n, lo, tp, sp);
      produced += 16;
    }
  };
  auto P = [&](int j) {
    int y = j - lo;
    return hrow(y < 0 ? 0 : (y >= h ? h - 1 : y));
  };
  if (n <= 4) {
    // Short windows: n - 1 picks per row beat the block scheme's three.
    for (int y = 0; y < h; ++y) {
      ensure(y + n - 1 - lo);
      PickRows<IsMin>(P(y), P(y + 1), src(y), rowLen);
      for (int k = 2; k < n; ++k) PickRows<IsMin>(src(y), P(y + k), src(y), rowLen);
    }
    return EndImageAccess(bmp, 1, 1);
  }
  const int np = h + n - 1;
  for (int b = 0; b < h; b += n) {
    ensure(b + 2 * n - 2 - lo);
    const int e = b + n;
    std::memcpy(sbuf.p + rowLen * static_cast<size_t>(n - 1), P(e - 1), rowLen);
    for (int j = e - 2; j >= b; --j)
      PickRows<IsMin>(P(j), sbuf.p + rowLen * static_cast<size_t>(j + 1 - b), sbuf.p + rowLen * static_cast<size_t>(j - b), rowLen);
    std::memcpy(src(b), sbuf.p, rowLen);
    for (int j = b + n; j <= b + 2 * n - 2 && j < np; ++j) {
      const int y = j - n + 1;
      if (y >= h) break;
      if (j == b + n) std::memcpy(grow.p, P(j), rowLen);
      else PickRows<IsMin>(grow.p, P(j), grow.p, rowLen);
      PickRows<IsMin>(sbuf.p + rowLen * static_cast<size_t>(y - b), grow.p, src(y), rowLen);
    }
  }
  return EndImageAccess(bmp, 1, 1);
}

template <bool IsMin, class T>
int RankPlane(T* plane, const vkp::Layout& L, int n) {
  const int w = L.width, h = L.height, ch = L.channels;
  const int lo = (n - 1) / 2;
  const size_t rowLen = static_cast<size_t>(w) * ch;
  vkp::Buf<T> tmp, g, s, sbuf, grow;
  if (!tmp.alloc(rowLen * h) || !g.alloc(static_cast<size_t>(w) + n) || !s.alloc(static_cast<size_t>(w) + n) ||
      !sbuf.alloc(rowLen * n) || !grow.alloc(rowLen))
    return VKB_ERR_FAIL;
  for (int y = 0; y < h; ++y)
    for (int c = 0; c < ch; ++c)
      RowPass<IsMin>(plane + rowLen * y + c, tmp.p + rowLen * y + c, w, ch, n, lo, g.p, s.p);
  ColumnPass<IsMin>(tmp.p, plane, h, rowLen, n, lo, sbuf.p, grow.p);
  return 1;
}

template <bool IsMin>
int RankFilter(BitmapRecord* bitmap, int size) {
  vkp::Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (size < 1 || size > 1000) return VKB_ERR_PARAM;
  if (size == 1) return 1;
  if (L.depth == 8 && L.channels == 1 && !L.indexed && !bitmap->regionRuns && L.width >= 16 &&
      VkbIsAddressable(bitmap))
    return RankInPlace8<IsMin>(bitmap, size);
  if (L.maxv == 255)
    return vkp::RunPlaneOp<uint8_t>(bitmap, L, [&](uint8_t* p, const vkp::Layout& l) { return RankPlane<IsMin>(p, l, size); });
  if (L.isSigned && L.maxv == 65535) {
    // Signed samples: order them by flipping the sign bit around the filter.
    return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const vkp::Layout& l) {
      const size_t n = static_cast<size_t>(l.width) * l.channels * l.height;
      for (size_t i = 0; i < n; ++i) p[i] ^= 0x8000u;
      int r = RankPlane<IsMin>(p, l, size);
      for (size_t i = 0; i < n; ++i) p[i] ^= 0x8000u;
      return r;
    });
  }
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const vkp::Layout& l) { return RankPlane<IsMin>(p, l, size); });
}

}  // namespace

extern "C" {

int MinFilterKernel(BitmapRecord* bitmap, int size) { return RankFilter<true>(bitmap, size); }
int MaxFilterKernel(BitmapRecord* bitmap, int size) { return RankFilter<false>(bitmap, size); }

}  // extern "C"
