// The inverse-region pre-pass stage of the document binarizer: on a page
// with a clean white background, a grey copy of the page is searched for
// large non-white regions; those that are to come out solid get an override
// mask, and character-sized regions are marked for the tile levels.
#include <algorithm>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_frame.h"
#include "vkipcore_inverse.h"

int RunInversePrepass(BitmapRecord* page, InversePrepassResult* result) {
  *result = InversePrepassResult{};
  uint8_t level = 255;
  const int gate = DetectCleanWhiteBackground(page, &level);
  if (gate == 0) return kInversePrepassSkipped;
  if (gate != 1) return gate;

  vkip::WorkingBitmap copy;
  int r = copy.Duplicate(page);
  if (r != VKIP_OK) return r;
  if (copy->regionRuns != nullptr) ClearImageRegion(copy.get());
  if (copy->bitDepth != 8 || (copy->channelOrder == 0 && copy->paletteCount != 0)) {
    r = vkip::Muted([&] { return ConvertToGray(copy.get(), 8); });
    if (r != VKIP_OK) return r;
  }
  const int w = copy->pixelWidth, h = copy->pixelHeight;
  RegionRecord* records = nullptr;
  int count = 0;
  r = CollectRegionRecords(copy.get(), level, &records, &count, 0, 0, 1, 1, RECT{0, 0, w - 1, h - 1});
  if (r != VKIP_OK) return r;
  r = ClassifyInverseCandidates(copy.get(), records, count);
  if (r == VKIP_OK) r = DropSoftEdgedCandidates(copy.get(), records, &count, level);
  int64_t inverseArea = 0;
  if (r == VKIP_OK) r = ProcessInverseRegions(copy.get(), records, count, level, &inverseArea);
  if (r != VKIP_OK) {
    ReleaseRegionRecords(records, count);
    return r;
  }
  MarkCharacterRegions(copy.get(), records, count);
  result->records = records;
  result->count = count;
  result->frameMode = std::min(w, h) > 100 && inverseArea > static_cast<int64_t>(w) * h / 2 ? 1 : 0;
  return VKIP_OK;
}
