// Object counter: the black objects of a 1-bit bitmap, found by starting the
// magic wand from every black pixel no earlier object took. Each object is
// reported to the caller's callback; those wider and higher than 5 pixels
// are counted.
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_regiontools.h"

namespace {

int CountObjects(BitmapRecord* bitmap, int32_t* count, VObjectCallback callback, void* userData) {
  FastMagicWandEngine* engine = nullptr;
  VKIP_TRY(V_StartFastMagicWandEngine(&engine, bitmap, 0));
  const BitmapRecord* copy = engine->copy;
  const int32_t w = copy->pixelWidth, h = copy->pixelHeight;
  int32_t counted = 0;
  int r = VKIP_OK;
  for (int32_t x = 0; x < w && r == VKIP_OK; ++x) {
    for (int32_t y = 0; y < h && r == VKIP_OK; ++y) {
      if (WandTookPixel(engine, x, y) || ReadPixelColor(copy, y, x) != 0) continue;
      ObjectInfo info{};
      r = V_FastMagicWand(engine, 127, x, y, &info, 0);
      if (r == VKIP_OK) {
        if (callback) callback(info.left, info.top, info.right, info.bottom, info.columns, userData);
        if (info.right - info.left > 4 && info.bottom - info.top > 4) ++counted;
      }
      V_DeleteObjectInfo(&info, 0);
    }
  }
  const int end = V_EndFastMagicWandEngine(engine, 0);
  if (r == VKIP_OK) r = end;
  if (r == VKIP_OK) *count = counted;
  return r;
}

// Counts inside the region: the region's bounding box is cropped, its
// outside painted white, and the crop counted.
int CountInRegion(BitmapRecord* bitmap, int32_t* count, VObjectCallback callback, void* userData) {
  vkip::ScopedGdiRegion region;
  VKIP_TRY(CopyImageRegionOut(bitmap, 0, region.out()));
  RECT box = {0, 0, 0, 0};
  VKIP_TRY(ImageRegionBox(bitmap, 0, &box));
  if (box.right <= box.left || box.bottom <= box.top) {
    *count = 0;
    return VKIP_OK;
  }
  vkip::WorkingBitmap work;
  VKIP_TRY(CropImageCopy(work.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, box.left, box.top, box.right - box.left,
                         box.bottom - box.top));
  OffsetRgn(region.get(), -box.left, -box.top);
  VKIP_TRY(SetImageRegionFromGdi(work.get(), nullptr, region.get(), VKP_COMBINE_OUTSIDE));
  VKIP_TRY(FillImage(work.get(), 0xFFFFFF));
  VKIP_TRY(ClearImageRegion(work.get()));
  return CountObjects(work.get(), count, callback, userData);
}

}  // namespace

VKIP_API(int) V_ObjectCounter(BitmapRecord* bitmap, int32_t* count, VObjectCallback callback, void* userData,
                              uint32_t) {
  vkip::CallbackMute mute;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOBITMAP}));
  VKIP_TRY(vkip::CheckNotNull(count));
  if (bitmap->bitDepth != 1) return VKIP_ERR_DEPTH;
  ProgressState progress{};
  VKIP_TRY(StartProgress(&progress));
  VKIP_TRY(ReportProgress(&progress, 0));
  if (ImageHasRegion(bitmap)) return CountInRegion(bitmap, count, callback, userData);
  VKIP_TRY(CountObjects(bitmap, count, callback, userData));
  return ReportProgress(&progress, 95);
}
