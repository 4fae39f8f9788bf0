// Auto-trim: the rectangle of a page that holds content.
//
// A first pass over the work area (the region's rows, or the whole page)
// measures the four edge colours: the mean of the top row, of the bottom
// row, of every row's first pixel and of every row's last pixel. A second
// pass finds, independently for each side, the outermost row or column
// holding a pixel unlike that side's colour.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <algorithm>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_pages.h"

namespace {

using vkip::ScopedBlock;

// Pixel tests of one sample layout: Differs(p, c) when pixel p (its first
// sample at p) is unlike the colour c (per-sample means).
struct Grey8 {
  int t;
  bool Differs(const uint8_t* p, const int* c) const { return std::abs(int(*p) - c[0]) > t; }
};
struct Grey16 {
  int t;
  bool Differs(const uint16_t* p, const int* c) const { return std::abs(int(*p) - c[0]) > t; }
};
struct Colour24 {
  int64_t t3;  // 3 t^2
  const int* squares;
  bool Differs(const uint8_t* p, const int* c) const {
    const int64_t d = int64_t(squares[std::abs(int(p[0]) - c[0])]) + squares[std::abs(int(p[1]) - c[1])] +
                      squares[std::abs(int(p[2]) - c[2])];
    return d > t3;
  }
};

// Whether any pixel of [x0, x1) differs from c.
template <class S, class T>
bool AnyDiffers(const S& s, const T* row, int spp, int x0, int x1, const int* c) {
  for (int x = x0; x < x1; ++x)
    if (s.Differs(row + x * spp, c)) return true;
  return false;
}

struct EdgeSums {
  int64_t top[3] = {}, bottom[3] = {}, left[3] = {}, right[3] = {};
  int64_t leftCount = 0;
};

int Mean(int64_t sum, int64_t count) { return count ? static_cast<int>(sum / count) : 0; }

// The two row passes of one sample layout (the edge scanners).
template <class T, class S>
int ScanTrimEdges(RowReader* reader, const S& test, RECT* rect, uint8_t* buffer, int32_t* segments) {
  const int spp = GetReaderSamplesPerPixel(reader);
  RECT bounds;
  GetReaderBounds(reader, &bounds);
  reader->firstRow = bounds.top;
  reader->endRow = bounds.bottom;
  const T* row = reinterpret_cast<const T*>(buffer);

  // First pass: the edge colours.
  int r = BeginRowPass(reader, 0, 50);
  if (r != VKIP_OK) return r;
  *rect = RECT{bounds.right, bounds.bottom, bounds.left, bounds.top};
  EdgeSums sums;
  int64_t topCount = 0, bottomCount = 0;
  for (int y = bounds.top; y < bounds.bottom; ++y) {
    int32_t n = 0;
    r = ReadRow(reader, buffer, y, segments, &n);
    if (r != VKIP_OK) return r;
    if (n >= 2) {
      const int first = segments[0], last = segments[n - 1] - 1;
      for (int c = 0; c < spp; ++c) {
        sums.left[c] += row[first * spp + c];
        sums.right[c] += row[last * spp + c];
      }
      ++sums.leftCount;
      const bool isTop = y == bounds.top, isBottom = y == bounds.bottom - 1;
      if (isTop || isBottom)
        for (int k = 0; k + 1 < n; k += 2)
          for (int x = segments[k]; x < segments[k + 1]; ++x)
            for (int c = 0; c < spp; ++c) {
              if (isTop) sums.top[c] += row[x * spp + c];
              if (isBottom) sums.bottom[c] += row[x * spp + c];
            }
      for (int k = 0; k + 1 < n; k += 2) {
        const int64_t len = segments[k + 1] - segments[k];
        if (isTop) topCount += len;
        if (isBottom) bottomCount += len;
      }
    }
    r = AdvanceRowPass(reader);
    if (r != VKIP_OK) return r;
  }
  int top[3], bottom[3], left[3], right[3];
  for (int c = 0; c < 3; ++c) {
    top[c] = Mean(sums.top[c], topCount);
    bottom[c] = Mean(sums.bottom[c], bottomCount);
    left[c] = Mean(sums.left[c], sums.leftCount);
    right[c] = Mean(sums.right[c], sums.leftCount);
  }

  // Second pass: each side against its own colour.
  r = BeginRowPass(reader, 51, 100);
  if (r != VKIP_OK) return r;
  const int bl = bounds.left;
  for (int y = bounds.top; y < bounds.bottom; ++y) {
    int32_t n = 0;
    r = ReadRow(reader, buffer, y, segments, &n);
    if (r != VKIP_OK) return r;
    for (int k = 0; k + 1 < n; k += 2) {
      const int x0 = segments[k], x1 = segments[k + 1];
      if (y < rect->top && AnyDiffers(test, row, spp, x0, x1, top)) rect->top = y;
      if (y >= rect->bottom && AnyDiffers(test, row, spp, x0, x1, bottom)) rect->bottom = y + 1;
      // Columns left of the rectangle's left side, from the left.
      for (int x = x0; x < x1 && bl + x < rect->left; ++x)
        if (test.Differs(row + x * spp, left)) {
          rect->left = bl + x;
          break;
        }
      // Columns at or right of its right side, from the right.
      for (int x = x1 - 1; x >= x0 && bl + x >= rect->right; --x)
        if (test.Differs(row + x * spp, right)) {
          rect->right = bl + x + 1;
          break;
        }
    }
    r = AdvanceRowPass(reader);
    if (r != VKIP_OK) return r;
  }
  return VKIP_OK;
}

// ---------------------------------------------------------------- direct memory

// Pages in directly addressable memory without a region are read in place:
// each side is searched from its own edge inwards, so that the cost follows
// the margins rather than the page. Pixel readers for the formats whose
// samples equal what the row reader delivers:
struct Packed1 {  // 1 bit, grey palette
  const uint8_t* data;
  ptrdiff_t stride;
  int level[2];
  static constexpr int kSamples = 1;
  void Get(int x, int y, int* v) const { v[0] = level[(data[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1]; }
};
struct Indexed8 {  // 8 bits, grey palette or none
  const uint8_t* data;
  ptrdiff_t stride;
  int level[256];
  static constexpr int kSamples = 1;
  void Get(int x, int y, int* v) const { v[0] = level[data[y * stride + x]]; }
};
struct Raw16 {
  const uint8_t* data;
  ptrdiff_t stride;
  static constexpr int kSamples = 1;
  void Get(int x, int y, int* v) const {
    uint16_t s;
    std::memcpy(&s, data + y * stride + 2 * x, 2);
    v[0] = s;
  }
};
struct Colour {  // 24 or 32 bits: the first three bytes (their order does not matter)
  const uint8_t* data;
  ptrdiff_t stride;
  int step;
  static constexpr int kSamples = 3;
  void Get(int x, int y, int* v) const {
    const uint8_t* p = data + y * stride + static_cast<ptrdiff_t>(x) * step;
    v[0] = p[0], v[1] = p[1], v[2] = p[2];
  }
};

struct ScalarLimit {
  int t;
  bool Differs(const int* v, const int* c) const { return std::abs(v[0] - c[0]) > t; }
};
struct ColourLimit {
  int64_t t3;
  bool Differs(const int* v, const int* c) const {
    const int64_t a = v[0] - c[0], b = v[1] - c[1], d = v[2] - c[2];
    return a * a + b * b + d * d > t3;
  }
};

class DirectProgress {
 public:
  DirectProgress() { cb_ = CurrentStatusCallback(&data_); }
  int Report(int p) const { return cb_ ? cb_(p, data_) : VKIP_OK; }
 private:
  VKStatusCallback cb_ = nullptr;
  void* data_ = nullptr;
};

template <class P, class L>
int TrimDirect(const P& px, const L& test, int W, int H, RECT* rect) {
  constexpr int S = P::kSamples;
  DirectProgress progress;
  int r = progress.Report(0);
  if (r != VKIP_OK) return r;
  int64_t sums[4][S] = {};
  int v[S];
  for (int x = 0; x < W; ++x) {
    px.Get(x, 0, v);
    for (int c = 0; c < S; ++c) sums[0][c] += v[c];
    px.Get(x, H - 1, v);
    for (int c = 0; c < S; ++c) sums[1][c] += v[c];
  }
  for (int y = 0; y < H; ++y) {
    px.Get(0, y, v);
    for (int c = 0; c < S; ++c) sums[2][c] += v[c];
    px.Get(W - 1, y, v);
    for (int c = 0; c < S; ++c) sums[3][c] += v[c];
  }
  int top[S], bottom[S], left[S], right[S];
  for (int c = 0; c < S; ++c) {
    top[c] = Mean(sums[0][c], W), bottom[c] = Mean(sums[1][c], W);
    left[c] = Mean(sums[2][c], H), right[c] = Mean(sums[3][c], H);
  }
  r = progress.Report(50);
  if (r != VKIP_OK) return r;

  *rect = RECT{W, H, 0, 0};
  auto rowDiffers = [&](int y, const int* colour) {
    for (int x = 0; x < W; ++x) {
      px.Get(x, y, v);
      if (test.Differs(v, colour)) return true;
    }
    return false;
  };
  for (int y = 0; y < H; ++y)
    if (rowDiffers(y, top)) {
      rect->top = y;
      break;
    }
  for (int y = H - 1; y >= 0; --y)
    if (rowDiffers(y, bottom)) {
      rect->bottom = y + 1;
      break;
    }
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < rect->left; ++x) {
      px.Get(x, y, v);
      if (test.Differs(v, left)) {
        rect->left = x;
        break;
      }
    }
    for (int x = W - 1; x >= rect->right; --x) {
      px.Get(x, y, v);
      if (test.Differs(v, right)) {
        rect->right = x + 1;
        break;
      }
    }
  }
  return progress.Report(100);
}

bool GreyPalette(const BitmapRecord* b, int entries, int* level) {
  RGBQUAD pal[256];
  const int n = ReadImagePalette(b, 0, entries, pal);
  if (n <= 0 && entries == 256) {  // no palette: the samples are the levels
    for (int i = 0; i < 256; ++i) level[i] = i;
    return true;
  }
  if (n != entries) return false;
  for (int i = 0; i < n; ++i) {
    if (pal[i].rgbRed != pal[i].rgbGreen || pal[i].rgbGreen != pal[i].rgbBlue) return false;
    level[i] = pal[i].rgbRed;
  }
  return true;
}

// 1 with the rectangle (not yet checked for emptiness), or 0 when the page
// is not one the direct readers take.
int TryTrimDirect(BitmapRecord* b, int t, RECT* rect, int* result) {
  if (!vkip::IsAddressable(b) || ImageHasRegion(b) || b->pixelWidth <= 0 || b->pixelHeight <= 0) return 0;
  if (b->stateFlags & VKB_STATE_DISPLAYWIN) return 0;
  const int W = b->pixelWidth, H = b->pixelHeight;
  BeginImageAccess(b, 0);
  const uint8_t* data = b->pixelData;
  const ptrdiff_t stride = b->rowStride;
  int handled = 1;
  switch (b->bitDepth) {
    case 1: {
      Packed1 px{data, stride, {0, 0}};
      if (!GreyPalette(b, 2, px.level)) {
        handled = 0;
        break;
      }
      *result = TrimDirect(px, ScalarLimit{t}, W, H, rect);
      break;
    }
    case 8: {
      auto px = std::make_unique<Indexed8>();
      px->data = data, px->stride = stride;
      // A short palette leaves indexes without a level: the reader decides.
      const bool grey = b->paletteCount == 0 || b->paletteCount >= 256;
      if (!grey || !GreyPalette(b, 256, px->level)) {
        handled = 0;
        break;
      }
      *result = TrimDirect(*px, ScalarLimit{t}, W, H, rect);
      break;
    }
    case 16:
      if (b->channelOrder != 2) {
        handled = 0;
        break;
      }
      *result = TrimDirect(Raw16{data, stride}, ScalarLimit{257 * t}, W, H, rect);
      break;
    case 24:
    case 32:
      *result = TrimDirect(Colour{data, stride, b->bitDepth / 8}, ColourLimit{3 * int64_t(t) * t}, W, H, rect);
      break;
    default:
      handled = 0;
  }
  EndImageAccess(b, 0, VKIP_OK);
  return handled;
}

}  // namespace

int GetAutoTrimRectCore(BitmapRecord* bitmap, int threshold, RECT* rect) {
  int direct = VKIP_OK;
  if (TryTrimDirect(bitmap, threshold, rect, &direct)) {
    if (direct != VKIP_OK) return direct;
    if (IsRectEmpty(rect)) {
      *rect = RECT{0, 0, 0, 0};
      return VKIP_ERR_NOTALLOC;
    }
    return VKIP_OK;
  }
  vkip::ScopedRowReader reader;
  int r = reader.Open(bitmap, VKP_MODE_SEGMENTS);
  if (r != VKIP_OK) return r;
  const int spp = GetReaderSamplesPerPixel(reader.get());
  const int bits = GetReaderBitsPerSample(reader.get());
  ScopedBlock<uint8_t> buffer(VK_ALLOC_ZEROED(static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4u * spp + 8u, 1));
  int32_t capacity = 0;
  GetRowSegmentCapacity(bitmap, &capacity);
  ScopedBlock<int32_t> segments(VK_ALLOC_ZEROED(static_cast<size_t>(capacity), sizeof(int32_t)));
  if (!buffer || !segments) return VKIP_ERR_FAIL;

  if (spp == 3) {
    static const auto* squares = [] {
      static int s[256];
      for (int i = 0; i < 256; ++i) s[i] = i * i;
      return s;
    }();
    r = ScanTrimEdges<uint8_t>(reader.get(), Colour24{3 * int64_t(threshold) * threshold, squares}, rect,
                               buffer.get(), segments.get());
  } else if (bits == 16) {
    r = ScanTrimEdges<uint16_t>(reader.get(), Grey16{257 * threshold}, rect, buffer.get(), segments.get());
  } else {
    r = ScanTrimEdges<uint8_t>(reader.get(), Grey8{threshold}, rect, buffer.get(), segments.get());
  }
  if (r == 2) {
    const int f = FinishRowPass(reader.get());
    return f == VKIP_OK ? VKIP_ERR_NOTALLOC : f;
  }
  if (r != VKIP_OK) return r;
  if (IsRectEmpty(rect)) {
    *rect = RECT{0, 0, 0, 0};
    return VKIP_ERR_NOTALLOC;
  }
  return VKIP_OK;
}

VKIP_API(int) V_GetAutoTrimRect(BitmapRecord* bitmap, int threshold, RECT* rect, int flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(flags)));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED) || rect == nullptr || static_cast<uint32_t>(threshold) > 255)
    return VKIP_ERR_PARAM;
  return GetAutoTrimRectCore(bitmap, threshold, rect);
}

VKIP_API(int) V_AutoTrimBitmap(BitmapRecord* bitmap, int threshold, int flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(flags)));
  RECT rect;
  VKIP_TRY(V_GetAutoTrimRect(bitmap, threshold, &rect, 0));
  return vkip::Muted([&] {
    return CropImage(bitmap, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  });
}
