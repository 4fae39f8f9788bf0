// Data selection (which pixels have a bit field at or above a threshold,
// shown in a new colour bitmap) and bit shifting into another bitmap with
// the source's VOI window.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

// One source row through the selection: outside the region's runs the
// display grey, inside the colour rule.
struct RowSelector {
  uint8_t cb, cg, cr;   // colour of the selection
  uint32_t low;         // bit field: (sample >> low) & mask
  uint32_t mask;
  uint32_t threshold;
  uint32_t mode;

  template <class Sample, class Grey>
  void Run(const BitmapRecord* source, int y, int W, const RECT& bounds, int32_t* segments, Sample sample,
           Grey grey, uint8_t* o) const {
    for (int x = 0; x < W; ++x) o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = grey(x);
    if (y < bounds.top || y >= bounds.bottom) return;
    int32_t n = 0;
    if (GetRegionRowSegments(source, y, segments, &n) != VKIP_OK) return;
    for (int32_t k = 0; k + 1 < n; k += 2) {
      for (int x = std::max(0, segments[k]); x < std::min(W, segments[k + 1]); ++x) {
        const uint32_t s = low >= 32 ? 0 : (sample(x) >> low) & mask;
        uint8_t* p = o + 3 * x;
        if (mode == 0) {
          const bool on = s >= threshold;
          p[0] = on ? cb : 0;
          p[1] = on ? cg : 0;
          p[2] = on ? cr : 0;
        } else if (s >= threshold) {
          const uint32_t g = grey(x);
          p[0] = static_cast<uint8_t>(std::min<uint32_t>(cb + g, 255));
          p[1] = static_cast<uint8_t>(std::min<uint32_t>(cg + g, 255));
          p[2] = static_cast<uint8_t>(std::min<uint32_t>(cr + g, 255));
        }
      }
    }
  }
};

}  // namespace

int SelectBitmapDataCore(BitmapRecord* destination, BitmapRecord* source, COLORREF colour, uint32_t lowBit,
                         uint32_t highBit, uint32_t threshold, uint32_t mode) {
  if (!destination) return VKIP_ERR_NOBITMAP;
  destination->stateFlags &= ~VKB_STATE_ALLOCATED;  // overwritten, never read
  ScopedRowReader in;
  VKIP_TRY(in.Open(source, VKP_MODE_SAMPLES));
  if (GetReaderSamplesPerPixel(in.get()) > 1) return VKIP_ERR_NEEDGRAY;
  const int depth = source->bitDepth;
  if (depth != 8 && depth != 12 && depth != 16) return VKIP_ERR_NEEDGRAY;
  if (highBit == 0xFFFFFFFFu) highBit = static_cast<uint32_t>(depth - 1);
  if (highBit < lowBit) return VKIP_ERR_PARAM;

  const uint64_t b = uint64_t{highBit} - lowBit + 1;
  const uint32_t limit = depth == 8 ? 0xFFu : 0xFFFFu;
  RowSelector sel;
  sel.mask = (b >= 16 ? 0xFFFFu : static_cast<uint32_t>((1u << b) - 1u)) & limit;
  sel.low = lowBit;
  sel.threshold = lowBit < static_cast<uint32_t>(depth) ? threshold : 1;
  sel.mode = mode;
  if (colour & VKIP_SELECT_GREY_COLOUR) {
    sel.cb = sel.cg = sel.cr = static_cast<uint8_t>(colour >> 8);
  } else {
    sel.cb = static_cast<uint8_t>(colour >> 16);
    sel.cg = static_cast<uint8_t>(colour >> 8);
    sel.cr = static_cast<uint8_t>(colour);
  }

  DestinationGuard out(destination);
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
  const bool bytes = GetReaderBitsPerSample(in.get()) == 8;
  // Signed samples are selected in their unsigned form (the sample plus
  // 2^(depth-1), the top bit flipped), read so without touching the source.
  const uint32_t flip = vkip::IsSigned(source) ? (bytes ? 0x80u : 0x8000u) : 0u;
  const uint8_t* s8 = srcRow.get();
  const uint16_t* s16 = reinterpret_cast<const uint16_t*>(srcRow.get());
  const int wordShift = depth == 12 ? 4 : 0;
  const int32_t whole[2] = {0, W};
  for (int y = 0; y < source->pixelHeight; ++y) {
    VKIP_TRY(ReadRow(in.get(), srcRow.get(), y, nullptr, nullptr));
    if (bytes) {
      sel.Run(source, y, W, bounds, segments.get(), [&](int x) { return uint32_t{s8[x]} ^ flip; },
              [&](int x) { return static_cast<uint8_t>(s8[x] ^ flip); }, dstRow.get());
    } else {
      sel.Run(source, y, W, bounds, segments.get(), [&](int x) { return (uint32_t{s16[x]} ^ flip) >> wordShift; },
              [&](int x) { return static_cast<uint8_t>((s16[x] ^ flip) >> 8); }, dstRow.get());
    }
    VKIP_TRY(WriteRow(dst.get(), dstRow.get(), y, whole, 2));
  }
  dst.reset();
  MarkImageChanged(source);
  MarkImageChanged(destination);
  out.Keep();
  return VKIP_OK;
}

VKIP_API(int) V_SelectBitmapData(BitmapRecord* destination, BitmapRecord* source, COLORREF colour,
                                 uint32_t lowBit, uint32_t highBit, uint32_t threshold, uint32_t mode,
                                 uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(source, {VKIP_ERR_NULL, 0}));
  if (!destination) return VKIP_ERR_NOBITMAP;
  destination->recordSize = source->recordSize;
  VKIP_TRY(vkip::CheckFormat(destination));
  VKIP_TRY(vkip::CheckFormat(source));
  VKIP_TRY(vkip::CheckReserved(flags));
  // Signed samples are read in their unsigned form by the selection itself,
  // so the source is never converted (and cannot be left converted).
  return SelectBitmapDataCore(destination, source, colour, lowBit, highBit, threshold, mode);
}

VKIP_API(int) V_ShiftBitmapData(BitmapRecord* destination, BitmapRecord* source, int32_t lowBit, int32_t highBit,
                                int32_t shift, int32_t bitsPerPixel, uint32_t flags) {
  if (!source || !destination) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(source));
  destination->recordSize = source->recordSize;
  VKIP_TRY(vkip::CheckFormat(destination));
  VKIP_TRY(vkip::CheckFormat(source));
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(ShiftBitmapDataBits(destination, source, lowBit, highBit, shift, bitsPerPixel));
  double centre = 0, width = 0;
  if (GetLinearVoiLut(source, &centre, &width) != VKIP_OK) return VKIP_OK;
  V_ApplyLinearVOILUT(destination, centre, width, 0);
  destination->stateFlags = (destination->stateFlags & ~VKB_STATE_DISPLAYWIN) | (source->stateFlags & VKB_STATE_DISPLAYWIN);
  return VKIP_OK;
}
