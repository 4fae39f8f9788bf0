// Credit card detection: the card is quantised into eight grey levels, and
// level by level from dark to bright a copy binarized at that level is
// zoned; the first level with a line of 15 to 21 characters without merged
// letters holds the card number.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// Black for the level (directly addressable data: the level and every
// darker one; data read row by row: the level alone), white elsewhere.
// False when the row buffer cannot be had.
bool BinarizeLevel(BitmapRecord* copy, int s, int e) {
  BeginImageAccess(copy, 0);
  bool ok = true;
  const int h = copy->pixelHeight;
  const size_t stride = static_cast<size_t>(copy->rowStride);
  if (vkip::IsAddressable(copy)) {
    uint8_t* p = copy->pixelData;
    const size_t bytes = stride * static_cast<size_t>(h);
    for (size_t i = 0; i < bytes; ++i) p[i] = p[i] <= e ? 0 : 255;
  } else {
    ScopedBlock<uint8_t> row(VK_ALLOC(stride, 1));
    if (!row) {
      ok = false;
    } else {
      const int w = copy->pixelWidth;
      for (int y = 0; y < h; ++y) {
        ReadImageRow(copy, row.get(), y, static_cast<int32_t>(stride));
        for (int x = 0; x < w; ++x) row[x] = (row[x] >= s && row[x] <= e) ? 0 : 255;
        WriteImageRow(copy, row.get(), y, static_cast<int32_t>(stride));
      }
    }
  }
  EndImageAccess(copy, 1, 1);
  return ok;
}

// The tallest zone of 15 to 21 characters without merged letters (the
// first on ties), or null.
const IDCardZoneInfo* NumberLine(const CardZoneList& list) {
  const IDCardZoneInfo* best = nullptr;
  for (int z = 0; z < list._outRCCount; ++z) {
    const IDCardZoneInfo& c = list.zones[z];
    if (c._isDeleted || c._charsCount <= 14 || c._charsCount >= 22 || c._mergedLettersCount != 0) continue;
    if (!best || c._mainRC.bottom - c._mainRC.top > best->_mainRC.bottom - best->_mainRC.top) best = &c;
  }
  return best;
}

}  // namespace

int DetectCreditCard(BitmapRecord* bitmap, RECT* numberRect) {
  VKIP_TRY(V_OtsuThreshold(bitmap, 8));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));
  uint64_t bins[256] = {};
  VKIP_TRY(vkip::Muted([&] { return GetHistogram(bitmap, bins, 256, 0, 0, 0); }));
  int s = 0;
  while (s <= 255) {
    if (bins[s] == 0) {
      ++s;
      continue;
    }
    int e = s + 1;
    for (int v = s + 1; v <= 255; ++v)
      if (bins[v] == 0) {
        e = v;
        break;
      }
    WorkingBitmap copy;
    if (copy.Duplicate(bitmap) != VKIP_OK) return VKIP_OK;
    if (!BinarizeLevel(copy.get(), s, e)) return VKIP_OK;
    CardZoneList list;
    std::memset(&list, 0, sizeof list);
    if (vkip::Muted([&] { return V_IDCardZoning(copy.get(), 12, 60, 0, 0, &list, nullptr); }) != VKIP_OK)
      return VKIP_OK;
    const IDCardZoneInfo* winner = NumberLine(list);
    if (winner) *numberRect = winner->_mainRC;
    FreeZoneList(&list);
    if (winner) return copy.HandOverTo(bitmap);
    s = e + 1;
  }
  return VKIP_OK;
}

VKIP_API(int) V_CreditCardDetection(BitmapRecord* bitmap, RECT* numberRect, int reserved) {
  (void)reserved;
  VKIP_TRY(vkip::CheckNotNull(numberRect, VKIP_ERR_PARAM));
  return DetectCreditCard(bitmap, numberRect);
}
