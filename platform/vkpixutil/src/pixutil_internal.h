// Shared pieces of the image utilities: the sample view of a bitmap, row
// decoding and encoding, region runs, heap buffers and whole-image passes.
#ifndef VKPIXUTIL_INTERNAL_H
#define VKPIXUTIL_INTERNAL_H

#include "vkpixutil.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace vkp {

// A heap block of the kernel allocator that frees itself.
template <class T>
struct Buf {
  T* p = nullptr;
  size_t n = 0;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { reset(); }
  bool alloc(size_t count, bool zero = false) {
    reset();
    if (count == 0) count = 1;
    p = static_cast<T*>(zero ? VK_ALLOC_ZEROED(count, sizeof(T)) : VK_ALLOC(count, sizeof(T)));
    n = p ? count : 0;
    return p != nullptr;
  }
  void reset() {
    if (p) VK_FREE(p);
    p = nullptr;
    n = 0;
  }
  T& operator[](size_t i) { return p[i]; }
  const T& operator[](size_t i) const { return p[i]; }
};

// How a bitmap's pixels are seen: 1 grey channel or 3 channels (B, G, R),
// values 0..maxv in the bitmap's sample class.
struct Layout {
  int width = 0, height = 0, depth = 0, order = 0, stride = 0;
  int channels = 1;
  int maxv = 255;
  bool indexed = false;   // pixel values are palette indexes
  bool isSigned = false;
  int paletteCount = 0;
  RGBQUAD palette[256];
  uint8_t nearestGrey[256];  // grey level -> palette index (grey palettes)
};

// Checks the record and fills the layout: 1, -814, -789, -144, -1364, -27.
int GetLayout(const BitmapRecord* bmp, Layout* L);

// Pixels x0..x1-1 of a stored row into out[(x - x0) * channels + c].
template <class T>
void DecodeRow(const Layout& L, const uint8_t* row, int x0, int x1, T* out);
// Pixels x0..x1-1 of in[(x - x0) * channels + c] into a stored row; the other
// pixels' bits are kept.
template <class T>
void EncodeRow(const Layout& L, const T* in, int x0, int x1, uint8_t* row);

// Nearest palette index of a colour (B, G, R on 0..255).
int NearestPaletteIndex(const Layout& L, int b, int g, int r);

inline int Brightness(int b, int g, int r) { return (2 * r + 5 * g + b + 4) >> 3; }
inline int To8(int v, int maxv) { return maxv == 255 ? v : maxv == 4095 ? v >> 4 : v >> 8; }

// Region runs of one row, clipped to [0, width): calls f(x0, x1) per run;
// without a region one run over the row.
template <class F>
void ForEachRun(const BitmapRecord* bmp, int y, F f) {
  const int w = bmp->pixelWidth;
  const RunList* rl = bmp->regionRuns;
  if (!rl) {
    if (w > 0) f(0, w);
    return;
  }
  if (!rl->rowIndex || !rl->runs || y < rl->boundsTop || y >= rl->boundsBottom) return;
  size_t idx = static_cast<size_t>(y - rl->boundsTop);
  if ((idx + 1) * 8 > rl->rowIndexBytes) return;
  uint32_t count = rl->rowIndex[2 * idx];
  uint32_t offset = rl->rowIndex[2 * idx + 1];
  if (offset % 4 != 0 || static_cast<uint64_t>(offset) + 4ull * count > rl->runBytes) return;
  const int32_t* v = rl->runs + offset / 4;
  for (uint32_t i = 0; i + 1 < count; i += 2) {
    int a = v[i] < 0 ? 0 : v[i];
    int b = v[i + 1] > w ? w : v[i + 1];
    if (a < b) f(a, b);
  }
}
inline bool HasRegion(const BitmapRecord* bmp) { return bmp->regionRuns != nullptr; }

// Plain 16-bit grey on addressable data: its stored words are the plane's
// samples, so a plane operation can work on them in place.
inline bool IsPlainGrey16(const BitmapRecord* bmp, const Layout& L) {
  return L.depth == 16 && L.channels == 1 && L.maxv == 65535 && bmp->channelOrder == 2 && !L.isSigned &&
         VkbIsAddressable(bmp);
}

// Runs op(row, store) on the data of a plain 16-bit grey bitmap: row(y)
// gives row y's words, store(y, samples) copies the region's runs of row y
// from samples, as the plane pass stores them. op's answer, or the data
// access's failure.
template <class Op>
int InPlaceGrey16(BitmapRecord* bmp, Op op) {
  int rc = BeginImageAccess(bmp, 0);
  if (rc != 1) return rc;
  uint8_t* data = bmp->pixelData;
  const size_t stride = static_cast<size_t>(bmp->rowStride);
  auto row = [data, stride](int y) { return reinterpret_cast<uint16_t*>(data + stride * static_cast<size_t>(y)); };
  auto store = [&](int y, const uint16_t* samples) {
    uint16_t* target = row(y);
    ForEachRun(bmp, y, [&](int from, int to) {
      std::memcpy(target + from, samples + from, sizeof(uint16_t) * static_cast<size_t>(to - from));
    });
  };
  rc = op(row, store);
  const int end = EndImageAccess(bmp, 0, 1);
  return rc != 1 ? rc : end;
}

// Bands for an in-place pass over h rows of rowSamples samples each
// (VkbRowBandCount; 1 band for small images).
inline int BandsFor(int h, size_t rowSamples) { return VkbRowBandCount(h, static_cast<int64_t>(rowSamples), 1); }

// An in-place pass, in row bands, of a filter that makes row y from rows
// y - lo .. y + hi (clamped to the image): row(y) gives row y's samples
// (rowSamples of T). Before the bands start, rows [t - lo, t + hi) around
// each band border t are saved, so that every band reads its neighbours'
// rows as they were while the neighbours overwrite them. pass(k, top,
// bottom, source) makes rows top .. bottom - 1 of band k, reading row y
// (top - lo <= y < bottom + hi, inside the image) as source(y): the live
// row inside the band, which the pass must read before it writes it. The
// pass must not fail. 1, or VKB_ERR_FAIL with nothing changed.
template <class T, class Row, class Pass>
int InPlaceBands(int h, int lo, int hi, size_t rowSamples, int bands, Row row, Pass pass) {
  if (bands > h) bands = h;  // as VkbRunRowBands takes them
  if (bands <= 1) {
    pass(0, 0, h, [&row](int y) -> const T* { return row(y); });
    return 1;
  }
  const size_t span = static_cast<size_t>(lo + hi);
  Buf<T> saved;
  if (!saved.alloc(static_cast<size_t>(bands - 1) * span * rowSamples)) return VKB_ERR_FAIL;
  auto border = [h, bands](int k) { return static_cast<int>(static_cast<int64_t>(h) * k / bands); };
  auto slot = [&](int k, int y) {  // row y saved at border k (1 .. bands - 1)
    return saved.p + (static_cast<size_t>(k - 1) * span + static_cast<size_t>(y - (border(k) - lo))) * rowSamples;
  };
  for (int k = 1; k < bands; ++k)
    for (int y = border(k) - lo < 0 ? 0 : border(k) - lo; y < border(k) + hi && y < h; ++y)
      std::memcpy(slot(k, y), row(y), rowSamples * sizeof(T));
  VkbForEachRowBand(h, bands, [&](int k, int top, int bottom) {
    pass(k, top, bottom, [&, k, top, bottom](int y) -> const T* {
      if (y < top) return slot(k, y);
      if (y >= bottom) return slot(k + 1, y);
      return row(y);
    });
  });
  return 1;
}

// Row calls with the sibling fault hook counted.
int ReadStoredRow(const BitmapRecord* bmp, uint8_t* buf, int y);
int WriteStoredRow(BitmapRecord* bmp, const uint8_t* buf, int y);

// All stored rows of a bitmap, and the handing back of new rows with the old
// ones restored when a write fails.
struct StoredImage {
  Layout L;
  Buf<uint8_t> rows;  // height * stride
  int Load(const BitmapRecord* bmp);  // after GetLayout
  uint8_t* Row(int y) { return rows.p + static_cast<size_t>(y) * L.stride; }
};
int StoreRows(BitmapRecord* bmp, const StoredImage& orig, const uint8_t* newRows);

// A whole-image pass on a plane of samples (T = uint8_t for maxv 255,
// uint16_t otherwise): op(plane, L) -> 1 or a code. Only region pixels are
// written back, unless wholeImage. The bitmap is unchanged on failure.
template <class T, class Op>
int RunPlaneOp(BitmapRecord* bmp, const Layout& L, Op op, bool wholeImage = false);

// Every sample of the bitmap decoded into a plane of uint16 (width * channels
// per row).
int LoadPlane16(const BitmapRecord* bmp, const Layout& L, Buf<uint16_t>* plane);

// Reports through a callback pair when the percentage changed.
struct ProgressSink {
  VKStatusCallback cb = nullptr;
  void* data = nullptr;
  int last = -1;
  void Capture() { cb = CurrentStatusCallback(&data); }
  int Report(int p) {
    if (p == last) return 1;
    last = p;
    return cb ? cb(p, data) : 1;
  }
};

// Test hook: the widest vectors the byte box mean may use, 1 (256 bits,
// the default) or 0 (128 bits); never wider than the processor has.
void SetBoxMeanVectors(int widest);

/* Reports one call to the test recorder when one is set. */
void RecordCall(const char* name, const BitmapRecord* bitmap, const BitmapRecord* source,
                std::initializer_list<int32_t> args);

}  // namespace vkp

#include "pixutil_codec.inl"

#endif
