// Display tables: the window-level tables a bitmap is shown and converted
// through (lutEntries for 8-bit entries, lut16Entries for 16-bit ones).
#include "vkpaint.h"

#include <cstring>

namespace {

// Resolves the bit range as the record does elsewhere: a negative low bit
// counts as 0 and a high bit of -1 as bitDepth - 1.
void ResolveRange(const BitmapRecord* b, int& lowBit, int& highBit) {
  if (lowBit < 0) lowBit = 0;
  if (highBit == -1) highBit = b->bitDepth - 1;
}

// Entries covering the bit range lowBit..highBit; 0 for a bad range.
uint32_t RangeEntries(int lowBit, int highBit) {
  if (lowBit < 0 || highBit < lowBit || highBit - lowBit + 1 > 16) return 0;
  return 1u << (highBit - lowBit + 1);
}

// Source index of installed entry i when a table of count entries is
// stretched over n entries.
inline uint32_t Stretch(uint32_t i, uint32_t count, uint32_t n) {
  return count == n ? i : static_cast<uint32_t>(uint64_t(i) * count / n);
}

}  // namespace

extern "C" int SetWindowLevelLut8(BitmapRecord* bitmap, int lowBit, int highBit,
                                  const RGBQUAD* table, uint32_t count, int activate) {
  if (!bitmap) return VKB_ERR_NULL;
  ResolveRange(bitmap, lowBit, highBit);
  const uint32_t n = RangeEntries(lowBit, highBit);
  if (n == 0 || (table && count == 0)) return VKB_ERR_PARAM;
  RGBQUAD* lut = static_cast<RGBQUAD*>(VK_ALLOC(n, sizeof(RGBQUAD)));
  if (!lut) return VKB_ERR_FAIL;
  for (uint32_t i = 0; i < n; ++i) {
    if (table) {
      lut[i] = table[Stretch(i, count, n)];
    } else {
      BYTE g = static_cast<BYTE>(n == 1 ? 255 : i * 255 / (n - 1));
      lut[i] = RGBQUAD{g, g, g, 0};
    }
  }
  if (bitmap->lutEntries) VK_FREE(bitmap->lutEntries);
  bitmap->lutEntries = lut;
  bitmap->lutCount = n;
  // A window replaces the whole display window: a 16-bit table left behind
  // would take precedence in the kernel's conversions.
  if (bitmap->recordSize >= VKB_BITMAP_RECORD_SIZE && bitmap->lut16Entries) {
    VK_FREE(bitmap->lut16Entries);
    bitmap->lut16Entries = nullptr;
    bitmap->lut16Count = 0;
  }
  bitmap->lutLowBit = lowBit;
  bitmap->lutHighBit = highBit;
  if (activate) bitmap->stateFlags |= VKB_STATE_DISPLAYWIN;
  return VKB_OK;
}

extern "C" int SetWindowLevelLut16(BitmapRecord* bitmap, int lowBit, int highBit,
                                   const uint16_t* table, uint32_t count, int activate) {
  if (!bitmap) return VKB_ERR_NULL;
  // The older record ends before lut16Entries.
  if (bitmap->recordSize < VKB_BITMAP_RECORD_SIZE) return VKB_ERR_SIZE;
  ResolveRange(bitmap, lowBit, highBit);
  const uint32_t n = RangeEntries(lowBit, highBit);
  if (n == 0 || (table && count == 0)) return VKB_ERR_PARAM;
  uint16_t* lut = static_cast<uint16_t*>(VK_ALLOC(n, 4 * sizeof(uint16_t)));
  if (!lut) return VKB_ERR_FAIL;
  for (uint32_t i = 0; i < n; ++i) {
    uint16_t* e = lut + 4 * i;
    if (table) {
      std::memcpy(e, table + 4 * size_t(Stretch(i, count, n)), 4 * sizeof(uint16_t));
    } else {
      uint16_t g = static_cast<uint16_t>(n == 1 ? 65535 : uint64_t(i) * 65535 / (n - 1));
      e[0] = e[1] = e[2] = g;
      e[3] = 0;
    }
  }
  if (bitmap->lut16Entries) VK_FREE(bitmap->lut16Entries);
  bitmap->lut16Entries = lut;
  // lutCount now describes the 16-bit table, so an 8-bit table cannot stay
  // (its count would be wrong).
  if (bitmap->lutEntries) {
    VK_FREE(bitmap->lutEntries);
    bitmap->lutEntries = nullptr;
  }
  // Both counts: readers of the 16-bit table use either field.
  bitmap->lut16Count = n;
  bitmap->lutCount = n;
  bitmap->lutLowBit = lowBit;
  bitmap->lutHighBit = highBit;
  if (activate) bitmap->stateFlags |= VKB_STATE_DISPLAYWIN;
  return VKB_OK;
}

extern "C" int SetImageLut(BitmapRecord* bitmap, uint32_t first, uint32_t count,
                           const RGBQUAD* table) {
  if (!bitmap) return VKB_ERR_NULL;
  if (!table || count == 0 || first > 65536 || count > 65536 - first) return VKB_ERR_PARAM;
  const uint32_t n = first + count;
  RGBQUAD* lut = static_cast<RGBQUAD*>(VK_ALLOC_ZEROED(n, sizeof(RGBQUAD)));
  if (!lut) return VKB_ERR_FAIL;
  std::memcpy(lut + first, table, count * sizeof(RGBQUAD));
  if (bitmap->lutEntries) VK_FREE(bitmap->lutEntries);
  bitmap->lutEntries = lut;
  bitmap->lutCount = n;
  return VKB_OK;
}
