// Preview text detection: a preview is zoned as a business card in both
// polarities, and the zones and characters of the richer one are reported
// together with the substantial zones of the other.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_gridbin.h"
#include "vkipcore_quality.h"
#include "vkipcore_transform.h"

namespace {

constexpr int kPreviewTiles = 30;
// A zone counts as big only above this value, so from 8 characters up.
constexpr int kBigZoneChars = 7;
constexpr int kStrictZoning = 8;

}  // namespace

// Works on the bitmap passed in, so a caller that still needs its pixels hands over a copy. The
// four results are written only on success, and the big-zone figures are a subset of the totals.
int CountPreviewTextZones(BitmapRecord* bitmap, int* zones, int* chars, int* bigZones, int* bigChars) {
  VKIP_TRY(GridBinarize(bitmap, kPreviewTiles));
  const int h = bitmap->pixelHeight;
  CardZoneList list;
  std::memset(&list, 0, sizeof list);
  // The first size is held at 15 until the height reaches 2080: a height of 1300 gives 15 and 162,
  // one of 2600 gives 20 and 325.
  const int r = V_BusinessCardZoning(bitmap, std::max(h / 130, 15), h / 8, &list, nullptr, kStrictZoning);
  if (r != VKIP_OK) {
    FreeZoneList(&list);
    return r;
  }
  int z = 0, c = 0, bz = 0, bc = 0;
  for (int i = 0; i < list._outRCCount; ++i) {
    const IDCardZoneInfo& zone = list.zones[i];
    // Deleted zones keep their place in the list, so its length is no zone count.
    if (zone._isDeleted) continue;
    ++z;
    c += zone._charsCount;
    if (zone._charsCount > kBigZoneChars) {
      ++bz;
      bc += zone._charsCount;
    }
  }
  FreeZoneList(&list);
  *zones = z;
  *chars = c;
  *bigZones = bz;
  *bigChars = bc;
  return VKIP_OK;
}

VKIP_API(int) V_PreviewTextDetection(BitmapRecord* bitmap, uint32_t* zoneCount, uint32_t* charCount) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(vkip::CheckNotNull(zoneCount));
  VKIP_TRY(vkip::CheckNotNull(charCount));
  VKIP_TRY(CheckPreviewBitmap(bitmap));
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }
  int a[4], b[4];
  {
    // The second pass needs the pixels as they were before binarizing, hence a copy for the first.
    vkip::WorkingBitmap copy;
    VKIP_TRY(copy.Duplicate(bitmap));
    VKIP_TRY(CountPreviewTextZones(copy.get(), &a[0], &a[1], &a[2], &a[3]));
  }
  VKIP_TRY(vkip::Muted([&] { return InvertImage(bitmap); }));
  VKIP_TRY(CountPreviewTextZones(bitmap, &b[0], &b[1], &b[2], &b[3]));
  // Zone counts alone decide, and a tie goes to the inverted pass. With a = {5, 60, 2, 30} and b =
  // {3, 20, 1, 12} the result is 6 zones and 72 characters.
  if (a[0] > b[0]) {
    *zoneCount = static_cast<uint32_t>(a[0] + b[2]);
    *charCount = static_cast<uint32_t>(a[1] + b[3]);
  } else {
    *zoneCount = static_cast<uint32_t>(b[0] + a[2]);
    *charCount = static_cast<uint32_t>(b[1] + a[3]);
  }
  return VKIP_OK;
}
