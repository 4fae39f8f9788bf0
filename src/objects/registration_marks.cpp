// The registration-mark exports: search rectangles of a page for T marks,
// test one area for a mark, and refine rough mark positions to centres of
// mass.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_marks.h"

namespace {

using vkip::WorkingBitmap;

// The checks the three exports share after their own first ones: record
// size, the unsupported 32-bit format, signed samples.
int CheckMarkPage(BitmapRecord* b) {
  VKIP_TRY(vkip::CheckRecordSize(b));
  vkip::FixHighBit(b);
  VKIP_TRY(vkip::CheckFormat(b));
  return vkip::CheckUnsigned(b);
}

int CheckPresent(const BitmapRecord* b) {
  return vkip::CheckBitmap(b, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP, false});
}

// Size range of a search: min(W, H) x minScale / 100 .. max(W, H) x
// maxScale / 100 pixels (saturated at the largest 32-bit value).
void SizeRange(uint32_t W, uint32_t H, uint32_t minScale, uint32_t maxScale, uint32_t* minSize,
               uint32_t* maxSize) {
  const uint64_t lo = static_cast<uint64_t>(std::min(W, H)) * minScale / 100;
  const uint64_t hi = static_cast<uint64_t>(std::max(W, H)) * maxScale / 100;
  *minSize = static_cast<uint32_t>(std::min<uint64_t>(lo, UINT32_MAX));
  *maxSize = static_cast<uint32_t>(std::min<uint64_t>(hi, UINT32_MAX));
}

// The fields of one record that the search needs, checked after its crop.
int CheckRecord(const RegMarkSearchRecord& r) {
  if (!r.points || r._uSearchMarkCount == 0 || r._uMinScale > r._uMaxScale || r._uType != 0 || r._uWidth == 0 ||
      r._uHeight == 0)
    return VKIP_ERR_PARAM;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_SearchRegMarksBitmap(BitmapRecord* bitmap, RegMarkSearchRecord* records, uint32_t count,
                                     uint32_t flags) {
  VKIP_TRY(CheckPresent(bitmap));
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(CheckMarkPage(bitmap));
  if (!records || count == 0) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckOptionRecord(records, VKIP_REGMARK_SEARCH_RECORD_SIZE, VKIP_ERR_PARAM));
  const int step = static_cast<int>(99 / count);
  if (step == 0) return VKIP_ERR_PARAM;

  // The page itself is never turned: each rectangle of the displayed page
  // is cut from the stored rows and only the cut is turned to the top-left
  // view.
  const bool across = bitmap->viewCode >= 5 && bitmap->viewCode <= 8;
  const RECT shown = {0, 0, across ? bitmap->pixelHeight : bitmap->pixelWidth,
                      across ? bitmap->pixelWidth : bitmap->pixelHeight};
  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.StartProgress(true));
  for (uint32_t k = 0; k < count; ++k) {
    RegMarkSearchRecord& rec = records[k];
    const RECT rc = rec._rcRect;
    if (rc.left >= rc.right || rc.top >= rc.bottom) return frame.Finish(VKIP_ERR_PARAM);
    // A rectangle that holds no pixel of the page leaves nothing to search.
    RECT clip;
    if (!IntersectRect(&clip, &rc, &shown)) return frame.Finish(VKIP_ERR_NOBITMAP);
    RECT stored = clip;
    VKIP_FRAME_TRY(frame, AdjustRectForView(bitmap, &stored));
    WorkingBitmap crop;
    VKIP_FRAME_TRY(frame, vkip::Muted([&] {
      return CropImageCopy(crop.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, stored.left, stored.top,
                           stored.right - stored.left, stored.bottom - stored.top);
    }));
    if (!crop.HasData()) return frame.Finish(VKIP_ERR_NOBITMAP);
    VKIP_FRAME_TRY(frame, frame.TurnToTopLeftAndKeep(crop.get()));
    VKIP_FRAME_TRY(frame, CheckRecord(rec));

    uint32_t minSize = 0, maxSize = 0, found = 0;
    SizeRange(rec._uWidth, rec._uHeight, rec._uMinScale, rec._uMaxScale, &minSize, &maxSize);
    const int r = vkip::SearchMarksInRect(crop.get(), minSize, maxSize, rec._uWidth, rec._uHeight,
                                          rec._uSearchMarkCount, &found, rec.points, frame.Progress(), step,
                                          static_cast<int>(k) * step);
    rec._uMarkDetectedCount = found;
    for (uint32_t i = 0; i < found; ++i) {
      rec.points[i].x += clip.left;
      rec.points[i].y += clip.top;
    }
    VKIP_FRAME_TRY(frame, r);
  }
  return frame.Finish(VKIP_OK);
}

VKIP_API(int) V_IsRegMarkBitmap(BitmapRecord* bitmap, uint32_t type, uint32_t minScale, uint32_t maxScale,
                                uint32_t width, uint32_t height, uint32_t flags) {
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(CheckPresent(bitmap));
  VKIP_TRY(CheckMarkPage(bitmap));
  if (minScale > maxScale || width == 0 || height == 0) return VKIP_ERR_PARAM;

  const RECT area = vkip::RegionBounds(bitmap);
  const int aw = area.right - area.left, ah = area.bottom - area.top;
  uint32_t minSize = 0, maxSize = 0;
  SizeRange(width, height, minScale, maxScale, &minSize, &maxSize);
  if (static_cast<uint32_t>(std::max(aw, ah)) < minSize || static_cast<uint32_t>(std::min(aw, ah)) > maxSize)
    return VKIP_FALSE;
  if (type != 0) return VKIP_ERR_PARAM;

  // The area on a 24-bit canvas with a one-pixel frame of colour 0.
  WorkingBitmap padded;
  VKIP_TRY(PrepareImageRecord(padded.get(), VKIP_BITMAP_RECORD_SIZE, aw + 2, ah + 2, 24));
  VKIP_TRY(AllocImageData(padded.get(), VKB_KIND_CONVENTIONAL));
  VKIP_TRY(vkip::Muted([&] {
    return CombineImages(padded.get(), 1 - area.left, 1 - area.top, bitmap->pixelWidth, bitmap->pixelHeight, bitmap,
                         0, 0, 0x100);
  }));
  return vkip::IsRegMarkCore(padded.get(), minSize, maxSize, width, height);
}

VKIP_API(int) V_GetMarksCenterMassBitmap(BitmapRecord* bitmap, const POINT* marks, POINT* centres, uint32_t count,
                                         uint32_t flags) {
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(CheckPresent(bitmap));
  VKIP_TRY(CheckMarkPage(bitmap));
  if (!marks || !centres) return VKIP_ERR_PARAM;

  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.TurnToTopLeft(bitmap));
  vkip::CallbackMute mute;
  const COLORREF tolerance = RGB(50, 50, 50);
  int r = VKIP_OK;
  for (uint32_t k = 0; k < count && r == VKIP_OK; ++k) {
    r = SetImageRegionWand(bitmap, marks[k].x, marks[k].y, tolerance, tolerance, VKP_COMBINE_SET);
    double x = 0, y = 0;
    if (r == VKIP_OK) r = GetRegionCenterOfMass(bitmap, &x, &y);
    if (r == VKIP_OK) centres[k] = POINT{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))};
  }
  ClearImageRegion(bitmap);
  return frame.Finish(r);
}
