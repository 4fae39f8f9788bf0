// Ruling lines of a page for the table-header work: the horizontal lines of
// at least 400 pixels that the line engine finds on a 1-bit copy, recorded
// through its callback and kept on the page.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_frame.h"
#include "vkipcore_table_header.h"

namespace {

constexpr int kLineGrowth = 25;

// Brightness 128 and above is exactly the top bit of a byte: the top bits of
// eight pixels (loaded little-endian, byte b at bit 8 b), gathered into one
// byte with the first pixel in bit 7. The multiplier moves the bit of byte b
// to bit 63 - b; no two partial products meet, so nothing carries.
inline uint8_t PackEightTopBits(const uint8_t* s) {
  uint64_t eight;
  std::memcpy(&eight, s, 8);
  const uint64_t tops = (eight & 0x8080808080808080ull) >> 7;
  return static_cast<uint8_t>((tops * 0x8040201008040201ull) >> 56);
}

// The 1-bit copy the line engine reads: what the kernel's plain 1-bit
// conversion gives (brightness 128 and above is paper; palette black,
// white), packed directly from an 8-bit page in the top-left view.
int PackToOneBit(BitmapRecord* page, vkip::WorkingBitmap& bits) {
  if (page->bitDepth != 8 || !vkip::IsAddressable(page) || !IsGrayImage(page)) {
    vkip::CallbackMute mute;
    return ChangeBitsPerPixel(bits.get(), page, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
  }
  const int w = page->pixelWidth, h = page->pixelHeight;
  const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  VKIP_TRY(CreateImage(bits.get(), VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, 1, 1, palette, 1, nullptr, 0));
  bits->dpiX = page->dpiX;
  bits->dpiY = page->dpiY;
  VKIP_TRY(BeginImageAccess(page, 0));
  const int opened = BeginImageAccess(bits.get(), 0);
  if (opened != VKIP_OK) return EndImageAccess(page, 0, opened);
  const int full = w / 8;
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = page->pixelData + static_cast<int64_t>(y) * page->rowStride;
    uint8_t* o = bits->pixelData + static_cast<int64_t>(y) * bits->rowStride;
    for (int i = 0; i < full; ++i, s += 8) o[i] = PackEightTopBits(s);
    if (w % 8 != 0) {
      unsigned v = 0;
      for (int b = 0; b < w % 8; ++b) v |= static_cast<unsigned>(s[b] >= 128) << (7 - b);
      o[full] = static_cast<uint8_t>(v);
    }
  }
  EndImageAccess(bits.get(), 0, VKIP_OK);
  MarkImageChanged(bits.get());
  return EndImageAccess(page, 0, VKIP_OK);
}

}  // namespace

int VKAPI CollectRulingLineCallback(HRGN region, int row, int firstColumn, int length, void* data) {
  RulingLineList* list = static_cast<RulingLineList*>(data);
  RECT box{0, 0, 0, 0};
  if (region != nullptr) {
    GetRgnBox(region, &box);
    TrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
    DeleteTrackedObject(region, __LINE__, __FILE__);
  }
  if (list->records == nullptr) return 2;
  if (list->count > list->capacity - 2) {
    void* grown = VK_REALLOC(list->records, sizeof(RulingLineRecord) * static_cast<size_t>(list->capacity + list->growthStep));
    if (grown == nullptr) {
      VK_FREE(list->records);
      list->records = nullptr;
      return VKIP_ERR_FAIL;
    }
    list->records = static_cast<RulingLineRecord*>(grown);
    list->capacity += list->growthStep;
  }
  list->records[list->count++] = RulingLineRecord{firstColumn, row, length, box};
  return 2;
}

void FreeRulingLineList(RulingLineList** list) {
  if (list == nullptr || *list == nullptr) return;
  if ((*list)->records) VK_FREE((*list)->records);
  VK_FREE(*list);
  *list = nullptr;
}

int CollectRulingLines(BitmapRecord* page, RulingLineList** out) {
  *out = nullptr;
  vkip::WorkingBitmap bits;
  VKIP_TRY(PackToOneBit(page, bits));
  BitmapRecord unused;
  std::memset(&unused, 0, sizeof unused);
  unused.recordSize = VKIP_BITMAP_RECORD_SIZE;
  LineRemoveOptions o{};
  o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  o._uFlags = 0x408;
  o._iMinLineLength = 400;
  o._iMaxLineWidth = 9;
  o._iWall = 15;
  o._iMaxWallPercent = 10;
  o._iGapLength = 3;
  o._iVariance = 3;
  o._uRemoveFlags = 1;
  o._hRgn = nullptr;
  o._bitmapRegion = &unused;
  o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  RulingLineList* list = static_cast<RulingLineList*>(VK_ALLOC_ZEROED(1, sizeof(RulingLineList)));
  if (list == nullptr) return VKIP_ERR_FAIL;
  list->records = static_cast<RulingLineRecord*>(VK_ALLOC(kLineGrowth, sizeof(RulingLineRecord)));
  list->capacity = kLineGrowth;
  list->growthStep = kLineGrowth;
  if (list->records == nullptr) {
    FreeRulingLineList(&list);
    return VKIP_ERR_FAIL;
  }
  int r;
  {
    vkip::CallbackMute mute;
    r = LineRemoveBitmapInternal(bits.get(), &o, CollectRulingLineCallback, list, 0, 0, 0, nullptr, nullptr);
  }
  if (r == VKIP_OK && list->records == nullptr) r = VKIP_ERR_FAIL;
  if (r != VKIP_OK) {
    FreeRulingLineList(&list);
    return r;
  }
  *out = list;
  return VKIP_OK;
}
