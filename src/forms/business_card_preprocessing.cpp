// Preparation of a business-card photo for zoning: top-left view, a working
// size whose shorter side is 2000 pixels for large images, and a 3 x 3
// median against salt-and-pepper noise.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_median.h"

namespace {

constexpr int kWorkingSide = 2000;

}  // namespace

VKIP_API(int) V_PreprocessBusinessCard(BitmapRecord* bitmap, int keepSize) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (bitmap->viewCode != 1) VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1));
  vkip::CallbackMute mute;
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (keepSize != 0 || std::max(w, h) <= kWorkingSide || w == h) {
    vkip::ExportFrame f;
    VKIP_FRAME_TRY(f, f.ConvertSigned(bitmap, 0));
    return f.Finish(MedianFilterCore(bitmap, 3));
  }
  const int nw = w > h ? static_cast<int>(static_cast<int64_t>(kWorkingSide) * w / h) : kWorkingSide;
  const int nh = w > h ? kWorkingSide : static_cast<int>(static_cast<int64_t>(kWorkingSide) * h / w);
  // The image is resized into a new bitmap and filtered there, so that a
  // failure leaves the caller's as it was; its region comes back scaled.
  vkip::ExportFrame region;
  VKIP_FRAME_TRY(region, region.SetRegionAsideScaled(bitmap, nw, nh));
  vkip::WorkingBitmap work;
  VKIP_FRAME_TRY(region, CreateScaledImage(work.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, nw, nh, 0, 0));
  VKIP_FRAME_TRY(region, ResizeImageInto(bitmap, work.get(), 0));
  int r;
  {
    vkip::ExportFrame f;
    r = f.ConvertSigned(work.get(), 0);
    r = f.Finish(r == VKIP_OK ? MedianFilterCore(work.get(), 3) : r);
  }
  if (r == VKIP_OK) r = work.HandOverTo(bitmap);
  return region.Finish(r);
}
