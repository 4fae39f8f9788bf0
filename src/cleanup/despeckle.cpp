// Despeckle: isolated specks and pinholes removed without parameters.
//
// 1 bit: a pixel with at most one neighbour of its own value among its
// eight flips. The rule runs on 64 pixels at a time: the eight neighbour
// words of a word are summed bit-sliced into "at least two set", once for
// the set and once for the clear neighbours. The first and last rows stand
// in for the rows beyond the page, the first and last pixel of a row for
// the columns beyond it, and every decision sees the page as it was.
//
// Deeper pages: a sample farther than 128 (16-bit samples: 32896) from the
// median of its 3 x 3 neighbourhood in its channel becomes that median.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_pages.h"

// The median network's header is compiled once per instruction set; both
// copies are local to this file.
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
namespace despeckle_net_base {
#include "vkipcore_median_net.h"
}  // namespace despeckle_net_base
#pragma GCC push_options
#pragma GCC target("avx2")
namespace despeckle_net_avx2 {
#include "vkipcore_median_net.h"

// out holds the medians of the row whose samples are centre: a sample stays
// unless it lies farther than limit from its median.
template <class T>
void KeepNearMedian(const T* centre, T* out, int count, T limit) {
  typedef T V __attribute__((vector_size(32)));
  constexpr int kLanes = 32 / sizeof(T);
  int j = 0;
  for (; j + kLanes <= count; j += kLanes) {
    V c, m;
    std::memcpy(&c, centre + j, sizeof c);
    std::memcpy(&m, out + j, sizeof m);
    const V d = (c > m ? c : m) - (c > m ? m : c);
    const V keep = d > limit ? m : c;
    std::memcpy(out + j, &keep, sizeof keep);
  }
  for (; j < count; ++j) {
    const T c = centre[j], m = out[j];
    out[j] = static_cast<T>((c > m ? c - m : m - c) > limit ? m : c);
  }
}
}  // namespace despeckle_net_avx2
#pragma GCC pop_options
}  // namespace

namespace {

using vkip::ScopedBlock;

// ---------------------------------------------------------------- 1 bit

// A stored row as words of 64 pixels, the leftmost pixel in the top bit,
// with pixel W (one past the last) a copy of pixel W - 1.
void LoadWords(const uint8_t* bytes, int stride, int width, uint64_t* words, int nw) {
  uint8_t* w8 = reinterpret_cast<uint8_t*>(words);
  std::memset(words, 0, static_cast<size_t>(nw) * 8);
  std::memcpy(w8, bytes, static_cast<size_t>(stride));
  for (int i = 0; i < nw; ++i) words[i] = __builtin_bswap64(words[i]);
  const uint64_t last = (words[(width - 1) >> 6] >> (63 - ((width - 1) & 63))) & 1u;
  const uint64_t bit = uint64_t(1) << (63 - (width & 63));
  words[width >> 6] = (words[width >> 6] & ~bit) | (last ? bit : 0);
}

// Bits of the pixels whose value has at most one equal neighbour, for the
// rows above (a), at (c) and below (b), each nw words. Returns whether any
// pixel flips.
bool FlipWords(const uint64_t* a, const uint64_t* c, const uint64_t* b, uint64_t* flip, int nw, int width) {
  uint64_t any = 0;
  constexpr uint64_t kTop = uint64_t(1) << 63;  // pixel 0 stands in for pixel -1
  for (int i = 0; i < nw; ++i) {
    const uint64_t inA = i ? a[i - 1] << 63 : a[0] & kTop, inC = i ? c[i - 1] << 63 : c[0] & kTop,
                   inB = i ? b[i - 1] << 63 : b[0] & kTop;
    const uint64_t nA = i + 1 < nw ? a[i + 1] >> 63 : 0, nC = i + 1 < nw ? c[i + 1] >> 63 : 0,
                   nB = i + 1 < nw ? b[i + 1] >> 63 : 0;
    const uint64_t n[8] = {(a[i] >> 1) | inA, a[i], (a[i] << 1) | nA, (c[i] >> 1) | inC,
                           (c[i] << 1) | nC,  (b[i] >> 1) | inB, b[i], (b[i] << 1) | nB};
    uint64_t ones = 0, twos = 0, zOnes = 0, zTwos = 0;
    for (uint64_t v : n) {
      twos |= ones & v;
      ones |= v;
      zTwos |= zOnes & ~v;
      zOnes |= ~v;
    }
    const uint64_t p = c[i];
    uint64_t f = (p & ~twos) | (~p & ~zTwos);
    // Only the page's pixels.
    const int x0 = i * 64;
    if (x0 + 64 > width) f &= width > x0 ? ~uint64_t(0) << (64 - (width - x0)) : 0;
    flip[i] = f;
    any |= f;
  }
  return any != 0;
}

}  // namespace

int DespeckleBinary(BitmapRecord* bitmap) {
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const int stride = bitmap->rowStride;
  if (W <= 0 || H <= 0) return VKIP_OK;
  const int nw = (std::max(stride * 8, W + 1) + 63) / 64;
  int32_t capacity = 0;
  GetRowSegmentCapacity(bitmap, &capacity);
  ScopedBlock<uint64_t> words(VK_ALLOC_ZEROED(static_cast<size_t>(nw) * 4, sizeof(uint64_t)));
  ScopedBlock<uint8_t> bytes(VK_ALLOC_ZEROED(static_cast<size_t>(nw) * 8 * 2, 1));
  ScopedBlock<int32_t> segments(VK_ALLOC_ZEROED(static_cast<size_t>(capacity), sizeof(int32_t)));
  if (!words || !bytes || !segments) return VKIP_ERR_FAIL;
  uint64_t* ring[3] = {words.get(), words.get() + nw, words.get() + 2 * nw};
  uint64_t* flip = words.get() + 3 * nw;
  uint8_t* in = bytes.get();                 // the middle row as read
  uint8_t* out = bytes.get() + nw * 8;       // and as written
  const bool region = ImageHasRegion(bitmap) != 0;

  int r = BeginImageAccess(bitmap, 0);
  if (r != VKIP_OK) return r;
  vkip_cleanup::RowProgress progress(0, 100, H);
  r = progress.Begin();
  // ring[0] above, ring[1] middle, ring[2] below; rows 0, 0, 1, ..., H-1, H-1.
  auto load = [&](int row, uint64_t* dst) -> int {
    const int rr = ReadImageRow(bitmap, in, row, stride);
    if (rr == VKIP_OK) LoadWords(in, stride, W, dst, nw);
    return rr;
  };
  if (r == VKIP_OK) r = load(0, ring[1]);
  if (r == VKIP_OK) std::memcpy(ring[0], ring[1], static_cast<size_t>(nw) * 8);
  for (int y = 0; y < H && r == VKIP_OK; ++y) {
    if (y + 1 < H) {
      r = load(y + 1, ring[2]);
      if (r != VKIP_OK) break;
    } else {
      std::memcpy(ring[2], ring[1], static_cast<size_t>(nw) * 8);
    }
    if (FlipWords(ring[0], ring[1], ring[2], flip, nw, W)) {
      r = ReadImageRow(bitmap, out, y, stride);
      if (r != VKIP_OK) break;
      for (int i = 0; i < nw; ++i) {
        const uint64_t f = __builtin_bswap64(flip[i]);
        uint64_t o;
        const size_t at = static_cast<size_t>(i) * 8;
        std::memcpy(&o, out + at, 8);
        o ^= f;
        std::memcpy(out + at, &o, 8);
      }
      if (region) {
        int32_t n = 0;
        r = GetRegionRowSegments(bitmap, y, segments.get(), &n);
        if (r == VKIP_OK && n > 0) r = WriteImageRowSegments(bitmap, out, y, segments.get(), n);
      } else {
        r = WriteImageRow(bitmap, out, y, stride);
      }
      if (r != VKIP_OK) break;
    }
    r = progress.Row();
    std::swap(ring[0], ring[1]);
    std::swap(ring[1], ring[2]);
  }
  if (r == VKIP_OK) MarkImageChanged(bitmap);
  return EndImageAccess(bitmap, 0, r);
}

namespace {

// ---------------------------------------------------------------- deeper pages

template <class T>
void MedianRow3(T* const* rows, T* out, int s, int count) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    despeckle_net_avx2::Median3Row(rows, out, s, 0, count);
  else
    despeckle_net_base::Median3Row(rows, out, s, 0, count);
}

// out holds the medians of the row whose samples are centre: a sample stays
// unless it lies farther than limit from its median.
template <class T>
void KeepNearMedian(const T* centre, T* out, int count, int limit) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return despeckle_net_avx2::KeepNearMedian(centre, out, count, static_cast<T>(limit));
  for (int j = 0; j < count; ++j) {
    const int c = centre[j], m = out[j];
    out[j] = std::abs(c - m) > limit ? static_cast<T>(m) : static_cast<T>(c);
  }
}

template <class T>
int DespeckleRows(RowReader* reader, uint8_t* const* buffers, int width, int height, int spp, int bps, int limit) {
  uint8_t* ring[3] = {buffers[0], buffers[1], buffers[2]};
  T* out = reinterpret_cast<T*>(buffers[3]);
  const size_t bytes = (static_cast<size_t>(width) + 2) * spp * sizeof(T);
  int r = ReadRowWithBorder(reader, ring[1], width, 0, spp, bps);
  if (r != VKIP_OK) return r;
  std::memcpy(ring[0], ring[1], bytes);
  for (int y = 0; y < height; ++y) {
    if (y + 1 < height) {
      r = ReadRowWithBorder(reader, ring[2], width, y + 1, spp, bps);
      if (r != VKIP_OK) return r;
    } else {
      std::memcpy(ring[2], ring[1], bytes);
    }
    T* rows[3] = {reinterpret_cast<T*>(ring[0]) + spp, reinterpret_cast<T*>(ring[1]) + spp,
                  reinterpret_cast<T*>(ring[2]) + spp};
    MedianRow3(rows, out, spp, width * spp);
    KeepNearMedian(rows[1], out, width * spp, limit);
    r = WriteRow(reader, out, y, nullptr, 0);
    if (r != VKIP_OK) return r;
    std::swap(ring[0], ring[1]);
    std::swap(ring[1], ring[2]);
  }
  return VKIP_OK;
}

}  // namespace

int DespeckleMultiBit(BitmapRecord* bitmap) {
  vkip::ScopedRowReader reader;
  int r = reader.Open(bitmap, VKP_MODE_SAMPLES);
  if (r != VKIP_OK) return r;
  const int bps = GetReaderBitsPerSample(reader.get());
  const int spp = GetReaderSamplesPerPixel(reader.get());
  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  const size_t size = static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4u * spp * (bps / 8) + 16u;
  ScopedBlock<uint8_t> b0(VK_ALLOC_ZEROED(size, 1)), b1(VK_ALLOC_ZEROED(size, 1)), b2(VK_ALLOC_ZEROED(size, 1)),
      b3(VK_ALLOC_ZEROED(size, 1));
  if (!b0 || !b1 || !b2 || !b3) return VKIP_ERR_FAIL;
  r = SetupRowReader(reader.get());
  if (r != VKIP_OK) return r;
  if (width <= 0 || height <= 0) return VKIP_OK;
  uint8_t* buffers[4] = {b0.get(), b1.get(), b2.get(), b3.get()};
  if (bps == 16) return DespeckleRows<uint16_t>(reader.get(), buffers, width, height, spp, bps, 32896);
  return DespeckleRows<uint8_t>(reader.get(), buffers, width, height, spp, bps, 128);
}

namespace {

// Pages whose stored samples are what the row reader delivers (8-bit grey
// without a palette or with the grey ramp, 16-bit grey, 24-bit colour),
// held in directly addressable memory, are filtered in place: the three
// input rows are copies, so every decision still sees the page as it was,
// and no step can fail once the first row is written.
bool IsDirectMultiBit(const BitmapRecord* b) {
  if (!vkip::IsAddressable(b) || vkip::IsSigned(b) || b->pixelWidth <= 0 || b->pixelHeight <= 0) return false;
  if (b->bitDepth == 24) return true;
  if (b->bitDepth == 16) return b->channelOrder == 2;
  if (b->bitDepth != 8 || !IsGrayImage(b)) return false;
  for (uint32_t i = 0; i < b->paletteCount && b->paletteEntries; ++i) {
    const RGBQUAD& q = b->paletteEntries[i];
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

template <class T>
int DespeckleDirect(BitmapRecord* b, int spp, int limit) {
  const int W = b->pixelWidth, H = b->pixelHeight;
  const size_t samples = static_cast<size_t>(W) * spp, padded = samples + 2 * static_cast<size_t>(spp) + 32;
  ScopedBlock<T> block(VK_ALLOC_ZEROED(3 * padded, sizeof(T)));
  if (!block) return VKIP_ERR_FAIL;
  int r = BeginImageAccess(b, 0);
  if (r != VKIP_OK) return r;
  T* ring[3] = {block.get(), block.get() + padded, block.get() + 2 * padded};
  auto row = [&](int y) { return reinterpret_cast<T*>(b->pixelData + static_cast<ptrdiff_t>(y) * b->rowStride); };
  // A copy of row y with its first and last pixel repeated beyond the ends.
  auto load = [&](int y, T* into) {
    std::memcpy(into + spp, row(y), samples * sizeof(T));
    for (int c = 0; c < spp; ++c) {
      into[c] = into[spp + c];
      into[spp + samples + c] = into[samples + c];
    }
  };
  load(0, ring[1]);
  std::memcpy(ring[0], ring[1], padded * sizeof(T));
  for (int y = 0; y < H; ++y) {
    if (y + 1 < H)
      load(y + 1, ring[2]);
    else
      std::memcpy(ring[2], ring[1], padded * sizeof(T));
    T* rows[3] = {ring[0] + spp, ring[1] + spp, ring[2] + spp};
    T* out = row(y);
    MedianRow3(rows, out, spp, static_cast<int>(samples));
    KeepNearMedian(rows[1], out, static_cast<int>(samples), limit);
    std::swap(ring[0], ring[1]);
    std::swap(ring[1], ring[2]);
  }
  MarkImageChanged(b);
  return EndImageAccess(b, 0, VKIP_OK);
}

}  // namespace

VKIP_API(int) V_DespeckleBitmap(BitmapRecord* bitmap, int flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(flags)));
  if (IsDirectMultiBit(bitmap)) {
    if (bitmap->bitDepth == 16) return DespeckleDirect<uint16_t>(bitmap, 1, 32896);
    return DespeckleDirect<uint8_t>(bitmap, bitmap->bitDepth == 24 ? 3 : 1, 128);
  }
  // Otherwise the work goes to a copy that replaces the caller's data only once it is
  // complete, so that a failure leaves the page as it was.
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.ConvertSigned(copy.get(), 0));
  const int r = copy->bitDepth == 1 ? DespeckleBinary(copy.get()) : DespeckleMultiBit(copy.get());
  VKIP_TRY(f.Finish(r));
  return copy.HandOverTo(bitmap);
}
