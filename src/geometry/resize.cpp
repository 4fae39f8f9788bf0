// V_SizeBitmapInterpolate: the resize dispatcher.
//
// The bitmap is resized as it is seen top-left (a bitmap of another view
// through a top-left copy turned back afterwards), and its region is set aside and
// put back scaled to the new size when the resize succeeds (unchanged when
// it fails). Methods 0, 2 and 4 go to the kernel's resize, 5 to 16 to the
// resampling engines, 17 and 18 to the bilinear-and-area and the stepping
// engines, which fill a new bitmap of the new size; the new bitmap then
// replaces the caller's data.
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_resize.h"

namespace {

// Creation flags of the new bitmap of methods 17 and 18; the caller's old
// data are freed with the first in both cases.
constexpr uint32_t kBilinearCreateFlags = 0x41;
constexpr uint32_t kSteppingCreateFlags = 0x4b;

using Engine = int (*)(BitmapRecord*, BitmapRecord*, int32_t, int32_t);

int ResizeIntoNewBitmap(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t method) {
  static const Engine kBilinear[4] = {BilinearResizeGrow, BilinearResizeWiderShorter, BilinearResizeShrink,
                                      BilinearResizeNarrowerTaller};
  static const Engine kStepping[4] = {BresenhamGrowBoth, BresenhamGrowWidth, BresenhamShrinkBoth,
                                      BresenhamGrowHeight};
  const uint32_t flags = method == RESIZE_BILINEAR_AREA ? kBilinearCreateFlags : kSteppingCreateFlags;
  const ResizeDirection dir = ChooseResizeDirection(bitmap->pixelWidth, bitmap->pixelHeight, width, height);
  vkip::WorkingBitmap fresh;
  const int created =
      CreateScaledImage(fresh.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, width, height, bitmap->bitDepth, flags);
  if (created != VKIP_OK) return created;
  const Engine engine = (method == RESIZE_BILINEAR_AREA ? kBilinear : kStepping)[dir];
  const int r = engine(bitmap, fresh.get(), width, height);
  if (r != VKIP_OK) {
    fresh.reset(flags);
    return r;
  }
  return fresh.HandOverTo(bitmap, kBilinearCreateFlags);
}

int DispatchResize(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t method) {
  switch (static_cast<uint32_t>(method)) {
    case RESIZE_KERNEL_NEAREST:
    case RESIZE_KERNEL_BILINEAR:
    case RESIZE_KERNEL_BICUBIC:
      return ResizeImage(bitmap, width, height, method);
    case RESIZE_TRIANGLE:
    case RESIZE_HERMITE:
    case RESIZE_BELL:
    case RESIZE_QUADRATIC_BSPLINE:
    case RESIZE_CUBIC_BSPLINE:
    case RESIZE_BOX:
      return MiddleSpeedResize(bitmap, width, height, method);
    case RESIZE_LANCZOS3:
    case RESIZE_MITCHELL:
    case RESIZE_RAISED_COSINE:
    case RESIZE_CATMULL_ROM:
    case RESIZE_INTERPOLATING_QUADRATIC:
    case RESIZE_SIX_POINT_CUBIC:
      return SlowSpeedResize(bitmap, width, height, method);
    case RESIZE_BILINEAR_AREA:
    case RESIZE_STEPPING:
      return ResizeIntoNewBitmap(bitmap, width, height, method);
    default:
      return VKIP_ERR_PARAM;
  }
}

}  // namespace

VKIP_API(int) V_SizeBitmapInterpolate(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t method) {
  if (bitmap && !vkip::IsAcceptedRecordSize(bitmap->recordSize)) return VKIP_ERR_SIZE;
  if (width < 1 || height < 1) return VKIP_ERR_PARAM;
  if (!bitmap || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  if (width == bitmap->pixelWidth && height == bitmap->pixelHeight) return VKIP_OK;

  // The region is kept in stored coordinates: for the views that exchange
  // the axes (5 to 8) the stored width grows with the wanted height.
  const int view = bitmap->viewCode;
  const bool transposed = view >= 5 && view <= 8;
  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame,
                 frame.SetRegionAsideScaled(bitmap, transposed ? height : width, transposed ? width : height));
  if (view == 1) return frame.Finish(DispatchResize(bitmap, width, height, method));

  // Another view: the work is done on a top-left copy, which is turned back
  // to the view and only then replaces the caller's data, so that no
  // failure (a turn back included) leaves the caller's bitmap changed.
  vkip::WorkingBitmap copy;
  int r = vkip::Muted([&] { return CopyWithOrientation(copy.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, 1, 0); });
  if (r != VKIP_OK) return frame.Finish(r);
  if (copy->regionRuns) ClearImageRegion(copy.get());
  r = DispatchResize(copy.get(), width, height, method);
  if (r == VKIP_OK)
    r = vkip::Muted([&] { return CopyWithOrientation(nullptr, copy.get(), VKIP_BITMAP_RECORD_SIZE, view, 0); });
  if (r == VKIP_OK) r = copy.HandOverTo(bitmap, kBilinearCreateFlags);
  return frame.Finish(r);
}
