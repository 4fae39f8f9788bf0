// Grey colourisation: a grey medical image becomes a 24-bit colour bitmap
// in which ranges of sample values stand out, through the caller's
// threshold table or a built-in table with one colour per sample value.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

struct Bgr {
  uint8_t b, g, r;
};

// The built-in table: 2^bits colours from three nested counters red
// (outer), green and blue (inner), each over 0..k.
Bgr* BuiltInTable(int bits) {
  const int k = bits == 8 ? 7 : bits == 12 ? 16 : 41;
  const size_t n = size_t{1} << bits;
  auto* t = static_cast<Bgr*>(VK_ALLOC(n, sizeof(Bgr)));
  if (!t) return nullptr;
  size_t i = 0;
  for (int r = 0; r <= k && i < n; ++r)
    for (int g = 0; g <= k && i < n; ++g)
      for (int b = 0; b <= k && i < n; ++b)
        t[i++] = Bgr{static_cast<uint8_t>(b * 255 / k), static_cast<uint8_t>(g * 255 / k),
                     static_cast<uint8_t>(r * 255 / k)};
  return t;
}

}  // namespace

int ColorizeGrayWorker(BitmapRecord* destination, BitmapRecord* source, const ColorizeEntry* table,
                       uint32_t count) {
  if (!destination) return VKIP_ERR_NOBITMAP;
  if (table && count == 0) return VKIP_ERR_PARAM;
  ScopedRowReader in;
  VKIP_TRY(in.Open(source, VKP_MODE_SAMPLES));
  if (GetReaderSamplesPerPixel(in.get()) != 1) return VKIP_ERR_NEEDGRAY;
  const int depth = source->bitDepth;
  if (depth != 8 && depth != 12 && depth != 16) return VKIP_ERR_NEEDGRAY;
  const bool bytes = GetReaderBitsPerSample(in.get()) == 8;
  const bool isSigned = vkip::IsSigned(source);
  const int high = source->highestBit == -1 ? depth - 1 : source->highestBit;
  // Words hold 12-bit samples in their top 12 bits; 16-bit samples used up
  // to highestBit are brought down to it.
  const int shift = depth == 12 ? 4 : std::clamp(depth - 1 - high, 0, 15);

  ScopedBlock<Bgr> builtIn;
  if (!table) {
    builtIn.reset(BuiltInTable(depth));
    if (!builtIn) return VKIP_ERR_FAIL;
  }
  const int64_t builtInCount = int64_t{1} << depth;

  // From here a failure frees the destination's data (after the readers
  // declared below are closed).
  DestinationGuard out(destination);
  destination->stateFlags &= ~VKB_STATE_ALLOCATED;  // overwritten, never read
  VKIP_TRY(CreateImage(destination, VKIP_BITMAP_RECORD_SIZE, 0x201, source->pixelWidth, source->pixelHeight, 24, 1,
                       nullptr, source->viewCode, nullptr, 0));
  if (ImageHasRegion(source)) {
    vkip::ScopedGdiRegion rgn;
    VKIP_TRY(CopyImageRegionOut(source, 0, rgn.out()));
    VKIP_TRY(SetImageRegionFromGdi(destination, nullptr, rgn.get(), VKP_COMBINE_SET));
  }
  ScopedRowReader dst;
  VKIP_TRY(dst.Open(destination, VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> srcRow(AllocRowBuffer(in.get()));
  ScopedBlock<uint8_t> dstRow(AllocRowBuffer(dst.get()));
  int32_t capacity = 0;
  VKIP_TRY(GetRowSegmentCapacity(source, &capacity));
  ScopedBlock<int32_t> segments(VK_ALLOC(static_cast<size_t>(capacity), sizeof(int32_t)));
  if (!srcRow || !dstRow || !segments) return VKIP_ERR_FAIL;
  RECT bounds;
  VKIP_TRY(ImageRegionBounds(source, 0, &bounds));
  VKIP_TRY(SetupRowReader(in.get()));
  VKIP_TRY(BeginRowPass(dst.get(), 0, 100));

  const int W = source->pixelWidth;
  const uint8_t* s8 = srcRow.get();
  const uint16_t* s16 = reinterpret_cast<const uint16_t*>(srcRow.get());
  uint8_t* o = dstRow.get();
  auto grey = [&](int x) { return bytes ? s8[x] : static_cast<uint8_t>(s16[x] >> 8); };
  auto colour = [&](int x) -> Bgr {
    int32_t s;
    if (bytes) s = s8[x];
    else if (isSigned) s = static_cast<int16_t>(s16[x]) >> shift;
    else s = s16[x] >> shift;
    if (!table) {
      // Signed data index from the middle of the table, clamped to it.
      const int64_t i = isSigned ? int64_t{s} + builtInCount / 2 : s;
      return builtIn[static_cast<size_t>(std::clamp<int64_t>(i, 0, builtInCount - 1))];
    }
    uint32_t i = 0;
    if (isSigned) {
      while (i + 1 < count && s > static_cast<int32_t>(table[i]._uThreshold)) ++i;
    } else {
      while (i + 1 < count && static_cast<uint32_t>(s) > table[i]._uThreshold) ++i;
    }
    return Bgr{table[i]._rgbBlue, table[i]._rgbGreen, table[i]._rgbRed};
  };
  const int32_t whole[2] = {0, W};
  for (int y = 0; y < source->pixelHeight; ++y) {
    VKIP_TRY(ReadRow(in.get(), srcRow.get(), y, nullptr, nullptr));
    for (int x = 0; x < W; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = grey(x);
    if (y >= bounds.top && y < bounds.bottom) {
      int32_t n = 0;
      VKIP_TRY(GetRegionRowSegments(source, y, segments.get(), &n));
      for (int32_t k = 0; k + 1 < n; k += 2) {
        for (int x = std::max(0, segments[k]); x < std::min(W, segments[k + 1]); ++x) {
          const Bgr c = colour(x);
          o[3 * x] = c.b;
          o[3 * x + 1] = c.g;
          o[3 * x + 2] = c.r;
        }
      }
    }
    VKIP_TRY(WriteRow(dst.get(), dstRow.get(), y, whole, 2));
  }
  dst.reset();
  MarkImageChanged(source);
  MarkImageChanged(destination);
  out.Keep();
  return VKIP_OK;
}

VKIP_API(int) V_ColorizeGrayBitmap(BitmapRecord* destination, BitmapRecord* source, const ColorizeEntry* table,
                                   uint32_t count, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(source, {VKIP_ERR_NULL, 0}));
  if (!destination) return VKIP_ERR_NOBITMAP;
  destination->recordSize = source->recordSize;
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(vkip::CheckFormat(destination));
  VKIP_TRY(vkip::CheckFormat(source));
  if (table && table[0].structSize != VKIP_COLORIZE_ENTRY_SIZE) return VKIP_ERR_SIZE;
  return ColorizeGrayWorker(destination, source, table, count);
}
