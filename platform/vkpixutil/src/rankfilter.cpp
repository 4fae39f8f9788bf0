// Minimum and maximum filters over an n x n window, separable, with the
// van Herk / Gil-Werman block scheme in both directions: three comparisons
// per sample and direction whatever the window size. The vertical pass works
// on whole rows, so its comparisons run on 16-byte vectors.
#include "pixutil_internal.h"

namespace {

template <class T>
struct Vec {
  typedef T type __attribute__((vector_size(16)));
  static constexpr size_t lanes = 16 / sizeof(T);
};

template <bool IsMin, class T>
inline T Pick(T a, T b) {
  if constexpr (IsMin) return a < b ? a : b;
  else return a > b ? a : b;
}

// out[i] = pick(a[i], b[i]) over n samples; out may be a or b.
template <bool IsMin, class T>
void PickRows(const T* a, const T* b, T* out, size_t n) {
  using V = typename Vec<T>::type;
  constexpr size_t L = Vec<T>::lanes;
  size_t i = 0;
  for (; i + L <= n; i += L) {
    V va, vb;
    std::memcpy(&va, a + i, sizeof(V));
    std::memcpy(&vb, b + i, sizeof(V));
    V r;
    if constexpr (IsMin) r = va < vb ? va : vb;
    else r = va > vb ? va : vb;
    std::memcpy(out + i, &r, sizeof(V));
  }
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
