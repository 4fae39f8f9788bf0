// Shifts of signed deep grey data into the unsigned range and back.
//
// A filter that only takes unsigned samples calls V_ShiftMinimumToZero,
// works, and calls V_ShiftZeroToNegative with the shift it was given. Both
// shift the whole bitmap (its region is set aside for the pass) through the
// row reader's one-word-per-sample form; 12-bit samples arrive there in the
// top 12 bits of the word and are shifted in that form.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedRowReader;

// The tests both shifts share.
int OpenShift(BitmapRecord* b, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(b, {VKIP_ERR_NULL, 0}));
  VKIP_TRY(vkip::CheckFormat(b));
  if (flags != 0 || !IsGrayImage(b) || b->bitDepth <= 8) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// a + b in two's complement, wrapping like the 16-bit samples do: any
// shift (INT_MIN included) and any recorded range give a defined result.
int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Adds delta to every sample of the bitmap, row by row.
int ShiftSamples(BitmapRecord* b, int32_t delta) {
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(b, VKP_MODE_GRAY16));
  ScopedBlock<uint16_t> row(AllocRowBuffer(reader.get()));
  if (!row) return VKIP_ERR_FAIL;
  VKIP_TRY(SetupRowReader(reader.get()));
  const bool twelve = b->bitDepth == 12;
  const int W = b->pixelWidth;
  for (int y = 0; y < b->pixelHeight; ++y) {
    VKIP_TRY(ReadRow(reader.get(), row.get(), y, nullptr, nullptr));
    uint16_t* w = row.get();
    if (twelve) {
      for (int x = 0; x < W; ++x) {
        const int32_t s = static_cast<int16_t>(w[x]) >> 4;
        w[x] = static_cast<uint16_t>(static_cast<uint32_t>(WrapAdd(s, delta)) << 4);
      }
    } else {
      for (int x = 0; x < W; ++x) w[x] = static_cast<uint16_t>(w[x] + static_cast<uint32_t>(delta));
    }
    VKIP_TRY(WriteRow(reader.get(), row.get(), y, nullptr, 0));
  }
  return VKIP_OK;
}

// The smallest sample. 12-bit data are scanned here, through the reader's
// words, so that signed 12-bit samples count with their sign.
int SmallestSample(BitmapRecord* b, int32_t* minimum) {
  if (b->bitDepth != 12) return ScanSampleRange(b, minimum, nullptr);
  ScopedRowReader reader;
  VKIP_TRY(reader.Open(b, VKP_MODE_GRAY16));
  ScopedBlock<uint16_t> row(AllocRowBuffer(reader.get()));
  if (!row) return VKIP_ERR_FAIL;
  VKIP_TRY(SetupRowReader(reader.get()));
  const bool isSigned = vkip::IsSigned(b);
  int32_t lo = 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    VKIP_TRY(ReadRow(reader.get(), row.get(), y, nullptr, nullptr));
    for (int x = 0; x < b->pixelWidth; ++x) {
      const uint16_t w = row[x];
      const int32_t v = isSigned ? static_cast<int16_t>(w) >> 4 : w >> 4;
      lo = (x == 0 && y == 0) ? v : std::min(lo, v);
    }
  }
  *minimum = lo;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_ShiftMinimumToZero(BitmapRecord* bitmap, int32_t* shift, uint32_t flags) {
  VKIP_TRY(OpenShift(bitmap, flags));
  VKIP_TRY(vkip::CheckNotNull(shift));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.SetRegionAside(bitmap));
  int32_t minimum = 0;
  VKIP_FRAME_TRY(f, SmallestSample(bitmap, &minimum));
  // Data that are not negative are left exactly as they are: shifting the
  // recorded range alone would no longer describe the samples.
  if (minimum >= 0) {
    *shift = 0;
    return f.Finish(VKIP_OK);
  }
  const int32_t s = -minimum;
  VKIP_FRAME_TRY(f, ShiftSamples(bitmap, s));
  bitmap->minSample = WrapAdd(bitmap->minSample, s);
  bitmap->maxSample = WrapAdd(bitmap->maxSample, s);
  bitmap->stateFlags &= ~VKB_STATE_SIGNED;
  const int r = f.Finish(VKIP_OK);
  *shift = s;
  MarkImageChanged(bitmap);
  return r;
}

VKIP_API(int) V_ShiftZeroToNegative(BitmapRecord* bitmap, int32_t shift, int32_t, int32_t, int32_t, int32_t,
                                    uint32_t flags) {
  VKIP_TRY(OpenShift(bitmap, flags));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.SetRegionAside(bitmap));
  const int32_t down = static_cast<int32_t>(0u - static_cast<uint32_t>(shift));  // -shift, also for INT_MIN
  VKIP_FRAME_TRY(f, ShiftSamples(bitmap, down));
  bitmap->minSample = WrapAdd(bitmap->minSample, down);
  bitmap->maxSample = WrapAdd(bitmap->maxSample, down);
  bitmap->stateFlags |= VKB_STATE_SIGNED;
  const int r = f.Finish(VKIP_OK);
  MarkImageChanged(bitmap);
  return r;
}
