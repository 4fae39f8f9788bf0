// V_HighQualityRotateBitmap: a 1-bit page turned by any angle through grey.
//
// The page is converted to 8-bit grey, turned by the kernel with bilinear
// or bicubic interpolation, and brought back to 1 bit by the kernel's
// threshold. The work is done on a copy that replaces the caller's data
// only when every step succeeded, so a failed rotation or back conversion
// leaves the caller's 1-bit page as it was. The kernel's progress is heard
// during the rotation alone; the conversions are muted.
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

constexpr uint32_t kRotateBilinear = 2;
constexpr uint32_t kRotateBicubic = 4;

}  // namespace

VKIP_API(int) V_HighQualityRotateBitmap(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0, true}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckDepth(bitmap, {1}));

  vkip::WorkingBitmap page;
  VKIP_TRY(page.Duplicate(bitmap));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(page.get(), 8); }));
  const uint32_t kind = ((flags & 0xF0) ? kRotateBicubic : kRotateBilinear) | (flags & 0x0F);
  VKIP_TRY(RotateImage(page.get(), angle, kind, fillColour));
  VKIP_TRY(vkip::Muted([&] {
    return ChangeBitsPerPixel(page.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
  }));
  // The caller's region becomes what the rotation left of it, as if the
  // page had been turned in place.
  RunList* region = page->regionRuns;
  page->regionRuns = nullptr;
  const int r = page.HandOverTo(bitmap);
  if (r != VKIP_OK) {
    page->regionRuns = region;
    return r;
  }
  ClearImageRegion(bitmap);
  bitmap->regionRuns = region;
  return VKIP_OK;
}
