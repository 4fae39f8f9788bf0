// Picture binarization: a blurred picture is sharpened first, then the grid
// binarizer runs over it, a coarse grid before the fine one on a landscape
// page.
#include "vkipcore.h"
#include "vkipcore/binarize_more.h"
#include "vkipcore_frame.h"
#include "vkipcore_gridbin.h"

VKIP_API(int) V_AutoPictureBinarization(BitmapRecord* bitmap, uint32_t /*flags*/) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  if (bitmap->bitDepth == 1) return VKIP_OK;
  // The page stays in the top-left view.
  if (bitmap->viewCode != 1) {
    const int r =
        vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1); });
    if (r != VKIP_OK) return r;
  }
  vkip::CallbackMute mute;
  uint32_t blurred = 1;
  double grade = 0.0;
  VKIP_TRY(V_BlurDetection(bitmap, &blurred, &grade));
  if (blurred != 0) VKIP_TRY(SharpenImage(bitmap, 250, 25, 0, 1, 0));
  if (bitmap->pixelWidth > bitmap->pixelHeight) VKIP_TRY(GridBinarize(bitmap, 30));
  VKIP_TRY(GridBinarize(bitmap, 50));
  return VKIP_OK;
}
