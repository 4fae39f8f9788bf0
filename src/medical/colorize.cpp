// Grey colourisation: a grey medical image becomes a 24-bit colour bitmap
// in which ranges of sample values stand out, through the caller's
// threshold table or a built-in table with one colour per sample value.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "grey_to_colour.h"

namespace {

using vkip::ScopedBlock;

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
  vkip::GreyToColour pass;
  VKIP_TRY(pass.Open(source));
  const int depth = source->bitDepth;
  const bool bytes = pass.Bytes();
  const bool isSigned = vkip::IsSigned(source);
  const int high = source->highestBit == -1 ? depth - 1 : source->highestBit;
  // Words hold 12-bit samples in their top 12 bits; 16-bit samples used up
  // to highestBit are brought down to it.
  const int shift = depth == 12 ? 4 : std::clamp(depth - 1 - high, 0, 15);

  // Every sample value's colour in one table, indexed by the value (signed
  // data from the middle of the table): the built-in colours, or the
  // caller's thresholds searched once per value instead of once per pixel.
  const int64_t entries = int64_t{1} << depth;
  const int64_t offset = isSigned ? entries / 2 : 0;
  ScopedBlock<Bgr> colours(table ? VK_ALLOC(static_cast<size_t>(entries), sizeof(Bgr)) : BuiltInTable(depth));
  if (!colours) return VKIP_ERR_FAIL;
  if (table) {
    for (int64_t k = 0; k < entries; ++k) {
      const int64_t s = k - offset;
      uint32_t i = 0;
      if (isSigned) {
        while (i + 1 < count && s > static_cast<int32_t>(table[i]._uThreshold)) ++i;
      } else {
        while (i + 1 < count && static_cast<uint32_t>(s) > table[i]._uThreshold) ++i;
      }
      colours[static_cast<size_t>(k)] = Bgr{table[i]._rgbBlue, table[i]._rgbGreen, table[i]._rgbRed};
    }
  }
  const Bgr* t = colours.get();

  auto grey = [bytes](const vkip::GreyRow& r, int x) {
    return bytes ? r.bytes[x] : static_cast<uint8_t>(r.words[x] >> 8);
  };
  // Captured by value: the pixel stores are byte stores, which would
  // otherwise make the compiler reload every captured value per pixel.
  const size_t last = static_cast<size_t>(entries - 1);
  auto paint = [t, bytes, isSigned, shift, offset, last](const vkip::GreyRow& r, int x, uint8_t* px) {
    size_t at;
    if (bytes && !isSigned) {
      at = r.bytes[x];  // 256 entries: every byte is inside the table
    } else {
      int64_t s;
      if (bytes) s = r.bytes[x];
      else if (isSigned) s = static_cast<int16_t>(r.words[x]) >> shift;
      else s = r.words[x] >> shift;
      // Signed samples index from the middle, clamped to the table.
      at = static_cast<size_t>(std::clamp<int64_t>(s + offset, 0, static_cast<int64_t>(last)));
    }
    const Bgr c = t[at];
    px[0] = c.b;
    px[1] = c.g;
    px[2] = c.r;
  };
  return pass.Run(destination, grey, paint);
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
