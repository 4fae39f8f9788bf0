// Transparency mask and pre-processed copy of an image with a second bitmap
// laid over it at (0, 0). The work is a fixed order of combine, threshold,
// histogram and region steps; the steps go through a table of operations so
// that the order can be followed step by step.
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

namespace {

constexpr COLORREF kWhite = 0xFFFFFF;
// Almost black, yet distinct from 0, so marked pixels can later be picked out by colour in the
// mask.
constexpr COLORREF kWhiteMark = 0x010101;

int Duplicate(BitmapRecord* x, const BitmapRecord* y) {
  return vkip::Muted([&] { return DuplicateImage(x, y, VKIP_BITMAP_RECORD_SIZE); });
}
int Combine(BitmapRecord* x, int width, int height, const BitmapRecord* y, int code) {
  return CombineImages(x, 0, 0, width, height, y, 0, 0, code);
}
// Pixels whose level lies in low .. high become white, the others black.
int Threshold(BitmapRecord* x, int low, int high) { return ThresholdImage(x, low, high, 0x000000, kWhite, 0); }
// After a threshold to black and white, level 0 holds exactly the black pixels. The count is left
// untouched on failure.
int LevelZeroCount(const BitmapRecord* x, uint64_t* count) {
  uint64_t bins[256];
  const int r = GetHistogram(x, bins, 256, 0x11, 0, 0);
  if (r == VKIP_OK) *count = bins[0];
  return r;
}
// The colours are gone but the picture is back at 24 bits, the form in which the next combine step
// receives it.
int GreyAndBack(BitmapRecord* x) {
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(x, 8); }));
  return vkip::Muted([&] { return ChangeBitsPerPixel(x, x, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); });
}
// Every pure-white pixel becomes 0x010101.
int WhiteMark(BitmapRecord* x) {
  VKIP_TRY(SetImageRegionColor(x, kWhite, VKP_COMBINE_SET));
  const int r = FillImage(x, kWhiteMark);
  // The region is cleared even when the fill failed, so no selection stays on the bitmap; the
  // fill's error is reported first.
  const int c = ClearImageRegion(x);
  return r != VKIP_OK ? r : c;
}
// Clearing the record makes a repeated call harmless, and a record that never got data is accepted
// too.
void Release(BitmapRecord* x) {
  if (x->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(x);
  std::memset(x, 0, sizeof *x);
}
// The output receives a copy of x; its old data are freed only once the
// copy is in place, so that a failed store leaves the caller's bitmap.
int Store(BitmapRecord* out, const BitmapRecord* x) {
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(x));
  // The size field of the caller's record is read here, so the record has to be initialised, at
  // least with zeros.
  if (!vkip::IsAcceptedRecordSize(out->recordSize)) {
    // A blank record: nothing to free, it takes the full record.
    std::memset(out, 0, sizeof *out);
    out->recordSize = VKIP_BITMAP_RECORD_SIZE;
  } else if (out->regionRuns) {
    // The old region belongs to the picture being replaced.
    ClearImageRegion(out);
  }
  return copy.HandOverTo(out);
}
int MaxFilter(BitmapRecord* x, int size) { return V_MaxFilterBitmap(x, size, 0); }

}  // namespace

// The entries are matched by position, so their order has to follow the members of
// TransparencyOps.
const TransparencyOps kTransparencyOps = {Duplicate, Combine,   Threshold,          LevelZeroCount,
                                          GreyAndBack, WhiteMark, Release,          Store,
                                          RadiusFilterImage, SetImageRegionColor, MaxFilter, ClearImageRegion};

namespace {

// A working bitmap of the two stages, released through the table.
class Work {
 public:
  explicit Work(const TransparencyOps& ops) : ops_(ops) { std::memset(&rec_, 0, sizeof rec_); }
  ~Work() { reset(); }
  // Two copies would release the same image data twice.
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
  int CopyOf(const BitmapRecord* source) {
    reset();
    // Set before the call, so that a copy that fails midway is released as well; Release checks
    // whether there is data to free.
    made_ = true;
    return ops_.duplicate(&rec_, source);
  }
  void reset() {
    if (made_) ops_.release(&rec_);
    made_ = false;
  }
  BitmapRecord* get() { return &rec_; }
  int width() const { return rec_.pixelWidth; }
  int height() const { return rec_.pixelHeight; }

 private:
  // Held by reference, so the table has to outlive each working bitmap.
  const TransparencyOps& ops_;
  BitmapRecord rec_;
  bool made_ = false;
};

// What the first stage hands to the second: the number of pixels that came out at level 0 where
// the two bitmaps were combined, and whether there were none at all.
struct MaskStage {
  int noTransparency = 0;
  uint32_t levelZero = 0;
};

// Leaves two results: the mask for the caller, and in reference the state before marking, from
// which the second stage starts. The inputs are only read; all changes happen on copies.
int BuildTransparencyMask(const TransparencyOps& ops, const BitmapRecord* image, const BitmapRecord* second,
                          BitmapRecord* mask, Work& reference, MaskStage* out) {
  const int W = image->pixelWidth, H = image->pixelHeight;
  Work b1(ops), b2(ops), b3(ops);
  VKIP_TRY(b1.CopyOf(image));
  VKIP_TRY(b2.CopyOf(b1.get()));
  VKIP_TRY(b3.CopyOf(b1.get()));
  VKIP_TRY(ops.combine(b3.get(), second->pixelWidth, second->pixelHeight, second, 0x800));
  // Everything above level 0 becomes white, so the count that follows is the number of pixels the
  // combination left at 0.
  VKIP_TRY(ops.threshold(b3.get(), 1, 255));
  uint64_t zero = 0;
  VKIP_TRY(ops.levelZero(b3.get(), &zero));
  b3.reset();
  out->levelZero = static_cast<uint32_t>(zero);
  if (zero == 0) {
    out->noTransparency = 1;
    // With nothing at level 0, the reference is simply the image with level 255 kept white and all
    // else black.
    VKIP_TRY(ops.threshold(b1.get(), 255, 255));
  } else {
    out->noTransparency = 0;
    VKIP_TRY(ops.greyAndBack(b1.get()));
    VKIP_TRY(ops.combine(b1.get(), W, H, b2.get(), 0x700));
    VKIP_TRY(ops.threshold(b1.get(), 255, 255));
    VKIP_TRY(ops.threshold(b2.get(), 128, 255));
    VKIP_TRY(ops.combine(b1.get(), W, H, b2.get(), 0));
    VKIP_TRY(ops.combine(b1.get(), W, H, image, 0));
  }
  // Has to be taken before the next steps, which mix the image in again and replace white by the
  // mark.
  VKIP_TRY(reference.CopyOf(b1.get()));
  VKIP_TRY(ops.combine(b1.get(), W, H, image, 0x300));
  b2.reset();
  VKIP_TRY(ops.whiteMark(b1.get()));
  return ops.store(mask, b1.get());
}

int BuildPreProcessedBitmap(const TransparencyOps& ops, const BitmapRecord* image, const BitmapRecord* second,
                            Work& reference, BitmapRecord* mask, BitmapRecord* preprocessed,
                            const MaskStage& stage, int* dilation) {
  *dilation = 0;
  // The reference already is the result here, and the caller is told that widening is allowed.
  if (stage.noTransparency) {
    *dilation = 1;
    return ops.store(preprocessed, reference.get());
  }
  const int W = image->pixelWidth, H = image->pixelHeight;
  Work d1(ops), d2(ops), d3(ops), d4(ops);
  VKIP_TRY(d1.CopyOf(reference.get()));
  // Reads the stored mask, so the first stage must have finished.
  VKIP_TRY(d2.CopyOf(mask));
  VKIP_TRY(d3.CopyOf(image));
  VKIP_TRY(ops.combine(d3.get(), second->pixelWidth, second->pixelHeight, second, 0x800));
  const double area1 = static_cast<double>(d1.width()) * d1.height();
  int useReference = 0;
  // The share is in percent: 20000 pixels of a 1000 by 1000 image are 2.0 and pass the limit of
  // 1.5. The area test avoids dividing by zero.
  if (area1 > 0 && stage.levelZero / area1 * 100.0 > 1.5) {
    VKIP_TRY(ops.whiteMark(d3.get()));
    VKIP_TRY(ops.combine(d1.get(), W, H, d3.get(), 0x100));
    VKIP_TRY(ops.combine(d1.get(), W, H, reference.get(), 0x900));
    VKIP_TRY(d4.CopyOf(d1.get()));
    VKIP_TRY(ops.greyAndBack(d4.get()));
    VKIP_TRY(ops.combine(d4.get(), W, H, d1.get(), 0x700));
    VKIP_TRY(ops.threshold(d4.get(), 255, 255));
    uint64_t zero = 0;
    VKIP_TRY(ops.levelZero(d4.get(), &zero));
    const double area4 = static_cast<double>(d4.width()) * d4.height();
    // More than a tenth of a percent of black pixels, above 1000 in a million, selects the
    // reference for the step below and also permits widening.
    useReference = area4 > 0 && static_cast<double>(zero) / area4 * 100.0 > 0.1 ? 1 : 0;
    *dilation = useReference;
  } else {
    *dilation = 1;
  }
  // If the share test above failed, d1 is still an unchanged copy of the reference, so both
  // choices then hold the same picture.
  VKIP_TRY(ops.combine(d2.get(), W, H, useReference ? reference.get() : d1.get(), 0));
  // Levels 0 and 1 become white, which takes in both black and the 0x010101 marks.
  VKIP_TRY(ops.threshold(d2.get(), 0, 1));
  VKIP_TRY(ops.combine(d1.get(), W, H, d2.get(), 0x700));
  return ops.store(preprocessed, d1.get());
}

}  // namespace

// The stages must run in this order, as the second needs the mask, the reference and the count
// from the first. The mask is stored before the second stage starts, so a later failure can leave
// it already replaced.
int CreateTransparencyMask(const TransparencyOps& ops, const BitmapRecord* image, const BitmapRecord* second,
                           BitmapRecord* mask, BitmapRecord* preprocessed, int32_t dilate) {
  Work reference(ops);
  MaskStage stage;
  VKIP_TRY(BuildTransparencyMask(ops, image, second, mask, reference, &stage));
  int dilation = 0;
  VKIP_TRY(BuildPreProcessedBitmap(ops, image, second, reference, mask, preprocessed, stage, &dilation));
  // Both must agree: the caller's request and the finding of the second stage.
  if (dilation == 1 && dilate != 0) {
    VKIP_TRY(ops.radiusFilter(preprocessed, 1));
    // The mask's marked pixels are its region for the maximum filter.
    VKIP_TRY(ops.setRegionColor(mask, kWhiteMark, VKP_COMBINE_SET));
    const int m = ops.maxFilter(mask, 9);
    // The region is removed before either result is checked, so a failing filter leaves no
    // selection on the caller's mask, and the final filter runs without it.
    const int c = ops.clearRegion(mask);
    VKIP_TRY(m);
    VKIP_TRY(c);
    return ops.radiusFilter(mask, 1);
  }
  return VKIP_OK;
}

}  // namespace vkip_zoning

// Both inputs must hold image data. The outputs need none, because Store turns a blank record into
// a full one.
VKIP_API(int) V_CreateTransparencyMaskAndPreProcessedBitmap(const BitmapRecord* image, const BitmapRecord* second,
                                                            BitmapRecord* mask, BitmapRecord* preprocessed,
                                                            int32_t dilate, int32_t /*flags*/) {
  if (!image || !second || !mask || !preprocessed) return VKIP_ERR_NULL;
  if (!(image->stateFlags & VKB_STATE_ALLOCATED) || !(second->stateFlags & VKB_STATE_ALLOCATED))
    return VKIP_ERR_NOBITMAP;
  return vkip_zoning::CreateTransparencyMask(vkip_zoning::kTransparencyOps, image, second, mask, preprocessed,
                                             dilate);
}
