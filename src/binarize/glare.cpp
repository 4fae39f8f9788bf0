// Glare detection: the brightest of eight brightness classes, when small
// enough to be a spot, marked as the bitmap's region.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore/medical.h"
#include "vkipcore_objects.h"
#include "vkipcore_quality.h"

namespace {

// An object record's corner box (top one row above the first row, bottom on
// the last row) as a pixel rectangle.
RECT PixelRect(const ObjectRecord& o) { return RECT{o.left, o.top + 1, o.right, o.bottom + 1}; }

bool Intersect(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// The glare rectangle of the bright class (black on a grey copy): the
// largest blob (the first of equal ones) widened by every other blob that
// meets the rectangle grown so far, in record order. *found false: no blob.
int GlareRectangle(BitmapRecord* copy, RECT* glare, bool* found) {
  ObjectRecord* recs = nullptr;
  int count = 0, tooMany = 0;
  const int r = CollectObjectRecords(copy, &recs, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany,
                                     kObjectFilterNone, nullptr, nullptr, 0, 0, 0);
  vkip::ScopedBlock<ObjectRecord> hold(recs);
  if (r != VKIP_OK) return r;
  *found = count > 0;
  if (count == 0) return VKIP_OK;
  int largest = 0;
  for (int i = 1; i < count; ++i)
    if (recs[i].pixelCount > recs[largest].pixelCount) largest = i;
  RECT g = PixelRect(recs[largest]);
  for (int i = 0; i < count; ++i) {
    if (i == largest) continue;
    const RECT o = PixelRect(recs[i]);
    if (!Intersect(g, o)) continue;
    g = RECT{std::min(g.left, o.left), std::min(g.top, o.top), std::max(g.right, o.right),
             std::max(g.bottom, o.bottom)};
  }
  *glare = g;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_GlareDetection(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }

  // The grey copy is quantised and counted over the whole page.
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  if (copy->regionRuns) ClearImageRegion(copy.get());
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
  VKIP_TRY(vkip::Muted([&] { return V_OtsuThreshold(copy.get(), 8); }));

  uint64_t bins[256] = {};
  VKIP_TRY(vkip::Muted([&] { return GetHistogram(copy.get(), bins, 256, 0, 0, 0); }));
  int values = 0, brightest = 0;
  for (int v = 0; v < 256; ++v)
    if (bins[v] != 0) {
      ++values;
      brightest = v;
    }
  if (values < 2) return VKIP_OK;  // one grey value: the region stays

  const int64_t pixels = static_cast<int64_t>(copy->pixelWidth) * copy->pixelHeight;
  const int64_t areaLimit = static_cast<int64_t>(0.06 * static_cast<double>(pixels));
  bool found = false;
  RECT glare = {0, 0, 0, 0};
  if (static_cast<int64_t>(bins[brightest]) < areaLimit) {
    // The brightest class turns black on white for the component search.
    VKIP_TRY(vkip::Muted([&] { return ThresholdImage(copy.get(), brightest, 255, 0xFFFFFFu, 0, 0); }));
    VKIP_TRY(GlareRectangle(copy.get(), &glare, &found));
  }
  if (!found) {
    ClearImageRegion(bitmap);
    return VKIP_OK;
  }
  VKIP_TRY(SetImageRegionRect(copy.get(), nullptr, &glare, VKP_COMBINE_SET));

  // The bright test runs on the caller's pixels inside the new region,
  // which the caller receives only when the test has been made.
  RunList* kept = bitmap->regionRuns;
  bitmap->regionRuns = copy->regionRuns;
  uint32_t area = 0;
  int r = vkip::Muted([&] { return GetHistogram(bitmap, bins, 256, 0, 0, 0); });
  if (r == VKIP_OK) r = ImageRegionArea(bitmap, &area);
  bitmap->regionRuns = kept;
  if (r != VKIP_OK) return r;
  uint64_t bright = 0;
  for (int v = 230; v < 256; ++v) bright += bins[v];
  if (bright < area / 100u) {
    ClearImageRegion(bitmap);
    return VKIP_OK;
  }
  if (bitmap->regionRuns) ClearImageRegion(bitmap);
  bitmap->regionRuns = copy->regionRuns;  // handed over: nothing to allocate
  copy->regionRuns = nullptr;
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
