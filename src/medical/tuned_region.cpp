// Tuned region grow: a region grown from a seed on a grey working copy of
// the bitmap (optionally smoothed and windowed first) is combined into the
// bitmap's region. The caller's samples are never changed.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_regiontools.h"

namespace {

// Both entry points run the same argument checks and then the same core routine, differing only in
// how the seed arrives. The core first picks a grey depth, level range and tolerance encoding, and
// checks the limits against that range. A private copy is then converted, filtered, windowed and
// grown in that order, and the resulting region is carried over to the bitmap. The copy is either
// freed on return or handed to the caller as the grey image.
constexpr uint32_t kStateNoGrayConversion = 0x800;  // the copy stays as it is

// Grey form of the working copy: its depth, its output range and the
// tolerance word handed to the region grow.
struct GreyForm {
  int depth = 8;
  int32_t outLow = 0;
  int32_t maxLevel = 255;
  uint32_t packed = 0;
};

// May overwrite the caller's upper limit through the pointer, so it has to run before the limits
// are checked.
GreyForm ChooseGreyForm(const BitmapRecord* b, int32_t tolerance, int32_t* upper) {
  GreyForm g;
  const bool grey = IsGrayImage(b) != 0;
  const uint32_t t = static_cast<uint32_t>(tolerance);
  if (b->bitDepth == 12 && grey) {
    g.depth = 12;
    g.maxLevel = 4095;
  } else if (b->bitDepth == 16 && grey) {
    g.depth = 16;
    g.maxLevel = 65535;
    double centre = 0, width = 0;
    if (b->lutEntries && GetLinearVoiLut(b, &centre, &width) == VKIP_OK) {
      // Rounds the centre half away from zero before the casts truncate: centre 1000 and width 400
      // give c = 1000.5, outLow 800 and maxLevel 1201.
      const double c = centre >= 0 ? centre + 0.5 : centre - 0.5;
      g.outLow = static_cast<int32_t>(c - width / 2);
      g.maxLevel = static_cast<int32_t>(c + width / 2 + 0.5);
      if (g.maxLevel >= static_cast<int64_t>(b->lutCount)) *upper = static_cast<int32_t>(b->lutCount) - 1;
    }
  }
  // Tolerance 100 on a 12-bit bitmap packs as 1600 plus the flag; the 8-bit form repeats the low
  // byte three times, so 10 becomes 0x0A0A0A.
  if (b->bitDepth == 12)
    g.packed = (t << 4) | VKP_WAND_TOL16;
  else if (g.depth == 16)
    g.packed = t | VKP_WAND_TOL16;
  else
    g.packed = (t & 0xFFu) * 0x010101u;
  return g;
}

}  // namespace

int SetKaufmannRegion(BitmapRecord* bitmap, BitmapRecord* grayBitmap, int32_t radius, int32_t lower, int32_t upper,
                      int32_t tolerance, int32_t regionOp, uint32_t* area, int32_t combineMode, int32_t x, int32_t y) {
  if (tolerance < 0) return VKIP_ERR_PARAM;
  const GreyForm g = ChooseGreyForm(bitmap, tolerance, &upper);
  if (tolerance > g.maxLevel || lower > g.maxLevel || upper > g.maxLevel) return VKIP_ERR_PARAM;
  // Subtracts in 64 bits so extreme limits cannot overflow. Limits 10 and 11 are refused, 10 and
  // 12 pass.
  if (static_cast<int64_t>(upper) - lower < 2) return VKIP_ERR_PARAM;

  BitmapRecord copy;
  std::memset(&copy, 0, sizeof copy);
  bool handedOver = false;
  // Frees the copy on every early return; ownership leaves it only once handedOver is set.
  struct CopyGuard {
    BitmapRecord* c;
    bool* handed;
    ~CopyGuard() {
      if (!*handed && (c->stateFlags & VKB_STATE_ALLOCATED)) FreeImageData(c);
    }
  } guard{&copy, &handedOver};

  int r = vkip::Muted([&] {
    int d = DuplicateImage(&copy, bitmap, VKIP_BITMAP_RECORD_SIZE);
    if (d != VKIP_OK) {
      // A zeroed record has no allocated flag, so the guard leaves a failed duplicate alone.
      std::memset(&copy, 0, sizeof copy);
      return d;
    }
    if (!(bitmap->stateFlags & kStateNoGrayConversion)) d = ConvertToGray(&copy, g.depth);
    return d;
  });
  if (r != VKIP_OK) return r;
  VKIP_TRY(ClearImageRegion(&copy));
  // Runs before the mute below is in place; a radius of 1 or less skips it.
  if (radius > 1) VKIP_TRY(ImageOp61(&copy, radius));
  {
    vkip::CallbackMute mute;
    // Limits that already span the whole output range need no windowing.
    if (lower > g.outLow || upper < g.maxLevel) {
      int32_t window[21] = {84, lower, upper, g.outLow, g.maxLevel, 100};
      VKIP_TRY(ImageOp58(&copy, window, 0x1000));
    }
    // Grows on the windowed levels, so the tolerance applies to those and not to the original
    // samples.
    VKIP_TRY(SetImageRegionWand(&copy, x, y, g.packed, g.packed, VKP_COMBINE_SET));
    if (regionOp != 0) VKIP_TRY(ImageOp66(&copy));
  }
  vkip::ScopedGdiRegion region;
  VKIP_TRY(CopyImageRegionOut(&copy, 0, region.out()));
  VKIP_TRY(SetImageRegionFromGdi(bitmap, nullptr, region.get(), combineMode));
  // Measured after the combine, so it covers the bitmap's resulting region, not just the newly
  // grown part.
  if (area) VKIP_TRY(ImageRegionArea(bitmap, area));
  if (!grayBitmap) return VKIP_OK;
  r = CopyImageRecord(grayBitmap, &copy, VKIP_BITMAP_RECORD_SIZE);
  // Set only on success, since grayBitmap now holds the copy's data and the guard must not free
  // it.
  if (r == VKIP_OK) handedOver = true;
  return r;
}

namespace {

int OpenKaufmann(BitmapRecord* bitmap, BitmapRecord* grayBitmap, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (grayBitmap) VKIP_TRY(vkip::CheckRecordSize(grayBitmap));
  VKIP_TRY(vkip::CheckReserved(flags));
  return vkip::CheckAllocated(bitmap);
}

}  // namespace

VKIP_API(int) V_SetKaufmannRgnBitmap(BitmapRecord* bitmap, BitmapRecord* grayBitmap, int32_t radius,
                                     int32_t lower, int32_t upper, int32_t tolerance, int32_t x, int32_t y,
                                     int32_t regionOp, uint32_t* area, int32_t combineMode, uint32_t flags) {
  VKIP_TRY(OpenKaufmann(bitmap, grayBitmap, flags));
  return SetKaufmannRegion(bitmap, grayBitmap, radius, lower, upper, tolerance, regionOp, area, combineMode, x, y);
}

VKIP_API(int) V_SetKaufmannRgnBitmap2(BitmapRecord* bitmap, BitmapRecord* grayBitmap, int32_t radius,
                                      int32_t lower, int32_t upper, int32_t tolerance, const POINT* seed,
                                      int32_t regionOp, uint32_t* area, int32_t combineMode, uint32_t flags) {
  VKIP_TRY(OpenKaufmann(bitmap, grayBitmap, flags));
  // Checked after the bitmap, whose errors therefore take precedence, and before seed is
  // dereferenced.
  VKIP_TRY(vkip::CheckNotNull(seed));
  return SetKaufmannRegion(bitmap, grayBitmap, radius, lower, upper, tolerance, regionOp, area, combineMode, seed->x,
                           seed->y);
}
