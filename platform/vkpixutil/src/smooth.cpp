// Box smoothing and sharpening.
#include "pixutil_internal.h"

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

int Smooth(BitmapRecord* bitmap, int size) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (size < 1 || size > 255) return VKB_ERR_PARAM;
  if (size == 1) return 1;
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
