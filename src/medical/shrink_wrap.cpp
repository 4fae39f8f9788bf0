// Shrink wrap: a rectangle or ellipse dragged around a point shrinks onto
// the object the magic wand finds from the point; the object's part inside
// the shape joins the bitmap's region. The wand runs on a 24-bit crop of the
// shape only.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_regiontools.h"

namespace {

constexpr uint32_t kShapeRect = 0x8;
constexpr uint32_t kShapeEllipse = 0x10;
constexpr uint32_t kStateNoGrayConversion = 0x800;

// Puts the bitmap's region on entry back unless the call succeeded.
class RegionRestore {
 public:
  RegionRestore(BitmapRecord* b, HRGN saved) : b_(b), saved_(saved) {}
  ~RegionRestore() {
    if (done_) return;
    if (saved_)
      SetImageRegionFromGdi(b_, nullptr, saved_, VKP_COMBINE_SET);
    else if (ImageHasRegion(b_))
      ClearImageRegion(b_);
  }
  void Keep() { done_ = true; }

 private:
  BitmapRecord* b_;
  HRGN saved_;
  bool done_ = false;
};

// The object found from (x, y) in the crop, as a 1-bit mask of the crop's
// size (white = object), cut to the shape: the crop carries the shape as its
// region.
int ObjectMask(BitmapRecord* crop, uint32_t threshold, int32_t x, int32_t y, vkip::WorkingBitmap& mask) {
  FastMagicWandEngine* engine = nullptr;
  VKIP_TRY(V_StartFastMagicWandEngine(&engine, crop, 0));
  ObjectInfo info{};
  int r = V_FastMagicWand(engine, static_cast<int32_t>(threshold), x, y, &info, 0);
  const int end = V_EndFastMagicWandEngine(engine, 0);
  if (r == VKIP_OK) r = end;
  if (r == VKIP_OK)
    r = CreateImage(mask.get(), VKIP_BITMAP_RECORD_SIZE, 1, crop->pixelWidth, crop->pixelHeight, 1, 2, nullptr, 1,
                    nullptr, 0);
  for (int32_t c = info.left; r == VKIP_OK && info.columns && c <= info.right; ++c)
    for (int32_t row = info.top; r == VKIP_OK && row <= info.bottom; ++row)
      if (info.columns[c - info.left][row - info.top] == 1 && IsPointInImageRegion(crop, row, c))
        r = WritePixelColor(mask.get(), row, c, 0xFFFFFF);
  V_DeleteObjectInfo(&info, 0);
  return r;
}

}  // namespace

VKIP_API(int) V_ShrinkWrapTool(BitmapRecord* bitmap, uint32_t threshold, int32_t x, int32_t y, int32_t radius,
                               uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOBITMAP}));
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (threshold > 255 || (flags & (kShapeRect | kShapeEllipse)) == 0) return VKIP_ERR_PARAM;
  if (x < 0 || x >= w || y < 0 || y >= h) return VKIP_ERR_PARAM;
  // A radius of 0 would crop nothing around the point.
  if (radius < 1 || static_cast<float>(radius) > std::sqrt(static_cast<float>(w) * w + static_cast<float>(h) * h))
    return VKIP_ERR_PARAM;
  vkip::CallbackMute mute;
  VKIP_TRY(ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1));

  const bool hadRegion = ImageHasRegion(bitmap) != 0;
  vkip::ScopedGdiRegion saved;
  if (hadRegion) VKIP_TRY(CopyImageRegionOut(bitmap, 0, saved.out()));
  RegionRestore restore(bitmap, saved.get());

  RECT shape = {x - radius, y - radius, x + radius, y + radius};
  if (flags & kShapeRect) {
    shape = {std::max(shape.left, 0), std::max(shape.top, 0), std::min(shape.right, w), std::min(shape.bottom, h)};
    VKIP_TRY(SetImageRegionRect(bitmap, nullptr, &shape, VKP_COMBINE_SET));
  } else {
    VKIP_TRY(SetImageRegionEllipse(bitmap, nullptr, &shape, VKP_COMBINE_SET));
    shape = {std::max(shape.left, 0), std::max(shape.top, 0), std::min(shape.right, w), std::min(shape.bottom, h)};
  }

  vkip::WorkingBitmap mask;
  {
    vkip::WorkingBitmap crop;
    VKIP_TRY(CropImageCopy(crop.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, shape.left, shape.top,
                           shape.right - shape.left, shape.bottom - shape.top));
    crop->stateFlags |= kStateNoGrayConversion;
    if (vkip::IsSigned(crop.get())) VKIP_TRY(ConvertSignedToUnsigned(crop.get(), 0, 0));
    VKIP_TRY(ChangeBitsPerPixel(crop.get(), crop.get(), VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, 0, 0, 0, 0));
    VKIP_TRY(ObjectMask(crop.get(), threshold, x - shape.left, y - shape.top, mask));
  }
  VKIP_TRY(SetImageRegionMask(bitmap, nullptr, mask.get(), VKP_COMBINE_SET));
  mask.reset();
  if (!vkip::IsSigned(bitmap)) VKIP_TRY(ImageOp66(bitmap));
  vkip::ScopedGdiRegion result;
  VKIP_TRY(CopyImageRegionOut(bitmap, 0, result.out()));
  OffsetRgn(result.get(), shape.left, shape.top);

  int mode = static_cast<int>(flags & 7);
  if (mode != VKP_COMBINE_SET && hadRegion)
    VKIP_TRY(SetImageRegionFromGdi(bitmap, nullptr, saved.get(), VKP_COMBINE_SET));
  else
    mode = VKP_COMBINE_SET;  // nothing earlier to combine with: the object alone
  VKIP_TRY(SetImageRegionFromGdi(bitmap, nullptr, result.get(), mode));
  restore.Keep();
  return VKIP_OK;
}

VKIP_API(int) V_ShrinkWrapTool2(BitmapRecord* bitmap, uint32_t threshold, const POINT* point, int32_t radius,
                                uint32_t flags) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckNotNull(point));
  return V_ShrinkWrapTool(bitmap, threshold, point->x, point->y, radius, flags);
}
