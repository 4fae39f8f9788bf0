// The spectrum display (V_FTDisplayBitmap): magnitude, log magnitude or
// phase of every coefficient as 8-bit grey, the constant term in the
// middle of the picture. The picture is drawn into a copy of the caller's
// bitmap in view 1 (or, for a padded record, into a new grey bitmap of the
// grid's size) that replaces the caller's data once it is complete.
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_fft.h"
#include "vkipcore_frame.h"

namespace vkip {
namespace fft {

void ComputeSpectrumValues(double** display, const uint8_t* const* grid, uint32_t w, uint32_t h,
                           int kind, uint32_t option, double* smallest, double* largest) {
  const uint32_t cw = w - w / 2, ch = h - h / 2;
  double lo = kind == 2 ? 9999999999.0 : 0.0, hi = -999999999.0;
  for (uint32_t y = 0; y < h; ++y) {
    double* out = display[(y + ch) % h];
    const uint8_t* row = grid[y];
    for (uint32_t x = 0; x < w; ++x) {
      const Cx z = Load(row + 16 * static_cast<size_t>(x));
      double v;
      if (kind == 2) {
        v = std::atan2(z.im, z.re);
        if (v < lo) lo = v;
      } else {
        v = std::sqrt(z.re * z.re + z.im * z.im);
        if (option == 0x20) v = std::log(v);
      }
      if (v > hi) hi = v;
      out[(x + cw) % w] = v;
    }
  }
  *smallest = lo;
  *largest = hi;
}

namespace {

// One displayed byte. Values the scale cannot place (below 0, the
// logarithm of 0, NaN) show 0; without a positive largest value the
// magnitudes show 0 and a phase of 0 shows 128.
uint8_t DisplayByte(double v, int kind, double smallest, double largest) {
  double b;
  if (kind == 2) {
    if (v >= 0.0)
      b = largest > 0.0 ? v * (127.0 / largest) + 128.0 : 128.0;
    else if (v < 0.0)
      b = v * (128.0 / -smallest) + 128.0;
    else
      b = 0.0;
  } else {
    b = largest > 0.0 ? v * (255.0 / largest) : 0.0;
  }
  if (!(b > 0.0)) return 0;
  return b >= 255.0 ? 255 : static_cast<uint8_t>(b);
}

int Render(BitmapRecord* target, const FrequencyArray* a, uint8_t** rows, int kind, uint32_t option) {
  const uint32_t w = a->ftWidth, h = a->ftHeight;
  // A bitmap stored in a transposed view has exchanged sides in view 1.
  if (target->pixelWidth != static_cast<int64_t>(w) || target->pixelHeight != static_cast<int64_t>(h))
    return VKIP_ERR_PARAM;
  vkip::ScopedRowReader reader;
  VKIP_TRY(reader.Open(target, VKP_MODE_GRAY8));
  vkip::ScopedBlock<uint8_t> buffer(VK_ALLOC_ZEROED(static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4, 1));
  vkip::ScopedBlock<double> values(VK_ALLOC(static_cast<size_t>(w) * h, sizeof(double)));
  vkip::ScopedBlock<double*> display(VK_ALLOC(h, sizeof(double*)));
  if (!buffer || !values || !display) return VKIP_ERR_FAIL;
  VKIP_TRY(SetupRowReader(reader.get()));
  for (uint32_t y = 0; y < h; ++y) display[y] = values.get() + static_cast<size_t>(y) * w;
  double smallest = 0.0, largest = 0.0;
  ComputeSpectrumValues(display.get(), rows, w, h, kind, option, &smallest, &largest);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) buffer[x] = DisplayByte(display[y][x], kind, smallest, largest);
    VKIP_TRY(WriteRow(reader.get(), buffer.get(), static_cast<int>(y), nullptr, 0));
  }
  return VKIP_OK;
}

}  // namespace

int DisplaySpectrum(BitmapRecord* bitmap, const FrequencyArray* array, uint32_t flags) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(CheckRecordSize(bitmap));
  VKIP_TRY(CheckFormat(bitmap));
  VKIP_TRY(CheckUnsigned(bitmap));
  VKIP_TRY(CheckArray(array));
  VKIP_TRY(CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  // The flags are tested before anything can change the caller's bitmap.
  const uint32_t kindField = flags & 0xFF0F, optionField = flags & 0xFFF0;
  int kind = 0;
  if (kindField == 1 && (optionField == 0x10 || optionField == 0x20)) kind = 1;
  if (kindField == 2 && (optionField & 0xFF00) == 0) kind = 2;
  if (kind == 0) return VKIP_ERR_PARAM;
  const uint32_t w = array->ftWidth, h = array->ftHeight;
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return VKIP_ERR_PARAM;
  const bool padded = PadX(array) != 0 || PadY(array) != 0;
  const bool sameSize = bitmap->pixelWidth == static_cast<int64_t>(w) && bitmap->pixelHeight == static_cast<int64_t>(h);
  if (!padded && !sameSize) return VKIP_ERR_PARAM;
  ScopedBlock<uint8_t*> rows(VK_ALLOC(h, sizeof(uint8_t*)));
  if (!rows) return VKIP_ERR_FAIL;
  for (uint32_t y = 0; y < h; ++y) rows[y] = const_cast<uint8_t*>(RowOf(array, y));
  if (sameSize) {
    ViewOne picture;
    VKIP_TRY(picture.Make(bitmap, true));
    VKIP_TRY(Render(picture.get(), array, rows.get(), kind, flags & 0xF0));
    return picture.Commit();
  }
  // A padded record shows its whole grid in a grey bitmap of its size.
  WorkingBitmap picture;
  VKIP_TRY(CreateImage(picture.get(), VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, static_cast<int32_t>(w),
                       static_cast<int32_t>(h), 0, 2, nullptr, 1, nullptr, 0));
  VKIP_TRY(Render(picture.get(), array, rows.get(), kind, flags & 0xF0));
  return picture.HandOverTo(bitmap);
}

}  // namespace fft
}  // namespace vkip

VKIP_API(int) V_FTDisplayBitmap(BitmapRecord* bitmap, const FrequencyArray* array, uint32_t flags) {
  return vkip::fft::DisplaySpectrum(bitmap, array, flags);
}
