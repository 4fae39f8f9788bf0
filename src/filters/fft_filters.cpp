// Frequency filters on a FrequencyArray in place: a band chosen by a
// rectangle of grid indices (V_FrqFilterBitmap) and a grey mask laid over
// the centred grid (V_FrqFilterMaskBitmap).
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_fft.h"
#include "vkipcore_frame.h"

using vkip::ScopedBlock;

VKIP_API(int) V_FrqFilterBitmap(FrequencyArray* array, const RECT* rect, uint32_t flags) {
  VKIP_TRY(vkip::fft::CheckArray(array));
  const uint32_t w = array->ftWidth, h = array->ftHeight;
  ScopedBlock<uint8_t*> rows(VK_ALLOC(h, sizeof(uint8_t*)));
  if (!rows) return VKIP_ERR_FAIL;
  const uint32_t columns = flags & 0xFF0F, rowsField = flags & 0xFFF0;
  if (columns != 1 && columns != 2) return VKIP_ERR_PARAM;
  if (rowsField != 0x10 && rowsField != 0x20) return VKIP_ERR_PARAM;
  if (rect == nullptr) return VKIP_ERR_PARAM;
  if (!(rect->top <= rect->bottom && rect->left <= rect->right && rect->right < static_cast<int64_t>(w) &&
        rect->bottom < static_cast<int64_t>(h) && rect->left >= 0 && rect->top >= 0))
    return VKIP_ERR_PARAM;
  for (uint32_t y = 0; y < h; ++y) rows[y] = vkip::fft::RowOf(array, y);
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  const uint32_t left = static_cast<uint32_t>(rect->left), right = static_cast<uint32_t>(rect->right);
  const uint32_t top = static_cast<uint32_t>(rect->top), bottom = static_cast<uint32_t>(rect->bottom);
  const bool rowsInside = rowsField == 0x10, columnsInside = columns == 1;
  for (uint32_t y = 0; y < h; ++y) {
    const bool rowIn = y >= top && y <= bottom;
    uint8_t* row = rows[y];
    if (rowIn != rowsInside) {
      std::memset(row, 0, 16 * static_cast<size_t>(w));
    } else if (columnsInside) {
      std::memset(row, 0, 16 * static_cast<size_t>(left));
      std::memset(row + 16 * static_cast<size_t>(right + 1), 0, 16 * static_cast<size_t>(w - 1 - right));
    } else {
      std::memset(row + 16 * static_cast<size_t>(left), 0, 16 * static_cast<size_t>(right - left + 1));
    }
    VKIP_FRAME_TRY(f, f.ReportRow(static_cast<int>(y), static_cast<int>(h)));
  }
  return f.Finish(VKIP_OK);
}

VKIP_API(int) V_FrqFilterMaskBitmap(BitmapRecord* mask, FrequencyArray* array, int gate, uint32_t flags) {
  VKIP_TRY(vkip::fft::CheckArray(array));
  if (mask == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(mask));
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(vkip::CheckFormat(mask));
  VKIP_TRY(vkip::CheckUnsigned(mask));
  VKIP_TRY(vkip::CheckAllocated(mask, VKIP_ERR_NOBITMAP));
  const uint32_t w = array->ftWidth, h = array->ftHeight;
  if (static_cast<int64_t>(h) != mask->pixelHeight || static_cast<int64_t>(w) != mask->pixelWidth)
    return VKIP_ERR_PARAM;
  ScopedBlock<uint8_t*> rows(VK_ALLOC(h, sizeof(uint8_t*)));
  if (!rows) return VKIP_ERR_FAIL;
  for (uint32_t y = 0; y < h; ++y) rows[y] = vkip::fft::RowOf(array, y);

  // The mask is read in view 1 (through a turned copy when it is stored in
  // another view), so that it is never changed.
  vkip::fft::ViewOne source;
  VKIP_TRY(source.Make(mask, false));
  BitmapRecord* m = source.get();
  if (static_cast<int64_t>(h) != m->pixelHeight || static_cast<int64_t>(w) != m->pixelWidth) return VKIP_ERR_PARAM;
  vkip::ExportFrame f;
  vkip::ScopedRowReader reader;
  VKIP_FRAME_TRY(f, reader.Open(m, VKP_MODE_GRAY8));
  ScopedBlock<uint8_t> buffer(VK_ALLOC(static_cast<size_t>(GetReaderRowBytes(reader.get())) + 4, 1));
  if (!buffer) return f.Finish(VKIP_ERR_FAIL);
  VKIP_FRAME_TRY(f, f.StartProgress(false));
  // The mask is seen as the spectrum display shows the grid: grid value
  // (x, y) lies under mask pixel ((x + cw) mod w, (y + ch) mod h), the
  // halves rounded up.
  const uint32_t cw = w - w / 2, ch = h - h / 2;
  for (uint32_t y = 0; y < h; ++y) {
    VKIP_FRAME_TRY(f, ReadRow(reader.get(), buffer.get(), static_cast<int>((y + ch) % h), nullptr, nullptr));
    uint8_t* row = rows[y];
    for (uint32_t x = 0; x < w; ++x) {
      const uint8_t v = buffer[(x + cw) % w];
      uint8_t* p = row + 16 * static_cast<size_t>(x);
      if (v == 0) {
        std::memset(p, 0, 16);
      } else if (gate == 0) {
        vkip::fft::Cx z = vkip::fft::Load(p);
        z.re *= v / 255.0;
        z.im *= v / 255.0;
        vkip::fft::Store(p, z);
      }
    }
    VKIP_FRAME_TRY(f, f.ReportRow(static_cast<int>(y), static_cast<int>(h)));
  }
  return f.Finish(VKIP_OK);
}
