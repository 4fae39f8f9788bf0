// Data selection (which pixels have a bit field at or above a threshold,
// shown in a new colour bitmap) and bit shifting into another bitmap with
// the source's VOI window.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "grey_to_colour.h"

int SelectBitmapDataCore(BitmapRecord* destination, BitmapRecord* source, COLORREF colour, uint32_t lowBit,
                         uint32_t highBit, uint32_t threshold, uint32_t mode) {
  if (!destination) return VKIP_ERR_NOBITMAP;
  destination->stateFlags &= ~VKB_STATE_ALLOCATED;  // overwritten, never read
  vkip::GreyToColour pass;
  VKIP_TRY(pass.Open(source));
  const int depth = source->bitDepth;
  if (highBit == 0xFFFFFFFFu) highBit = static_cast<uint32_t>(depth - 1);
  if (highBit < lowBit) return VKIP_ERR_PARAM;

  // Bit field: (sample >> low) & mask, the mask limited to the sample.
  const uint64_t b = uint64_t{highBit} - lowBit + 1;
  const uint32_t mask = (b >= 16 ? 0xFFFFu : static_cast<uint32_t>((1u << b) - 1u)) & (depth == 8 ? 0xFFu : 0xFFFFu);
  const uint32_t thr = lowBit < static_cast<uint32_t>(depth) ? threshold : 1;
  uint8_t cb, cg, cr;
  if (colour & VKIP_SELECT_GREY_COLOUR) {
    cb = cg = cr = static_cast<uint8_t>(colour >> 8);
  } else {
    cb = static_cast<uint8_t>(colour >> 16);
    cg = static_cast<uint8_t>(colour >> 8);
    cr = static_cast<uint8_t>(colour);
  }
  const bool bytes = pass.Bytes();
  // Signed samples are selected in their unsigned form (the sample plus
  // 2^(depth-1), the top bit flipped), read so without touching the source.
  const uint32_t flip = vkip::IsSigned(source) ? (bytes ? 0x80u : 0x8000u) : 0u;
  const int wordShift = depth == 12 ? 4 : 0;
  auto sample = [=](const vkip::GreyRow& r, int x) {
    return bytes ? (uint32_t{r.bytes[x]} ^ flip) : ((uint32_t{r.words[x]} ^ flip) >> wordShift);
  };
  auto grey = [=](const vkip::GreyRow& r, int x) {
    return static_cast<uint8_t>(bytes ? (r.bytes[x] ^ flip) : ((r.words[x] ^ flip) >> 8));
  };
  auto paint = [&](const vkip::GreyRow& r, int x, uint8_t* p) {
    const uint32_t s = lowBit >= 32 ? 0 : (sample(r, x) >> lowBit) & mask;
    if (mode == 0) {
      const bool on = s >= thr;
      p[0] = on ? cb : 0;
      p[1] = on ? cg : 0;
      p[2] = on ? cr : 0;
    } else {
      const uint32_t g = grey(r, x);
      const bool on = s >= thr;
      p[0] = static_cast<uint8_t>(on ? std::min<uint32_t>(cb + g, 255) : g);
      p[1] = static_cast<uint8_t>(on ? std::min<uint32_t>(cg + g, 255) : g);
      p[2] = static_cast<uint8_t>(on ? std::min<uint32_t>(cr + g, 255) : g);
    }
  };
  return pass.Run(destination, grey, paint);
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
