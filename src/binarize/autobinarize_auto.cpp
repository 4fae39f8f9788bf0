// Automatic binarization at one global level (given, percentile or rank),
// after an optional pre-pass that evens out the page with a large-window
// filter combined with the page itself.
#include <algorithm>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore/binarize_more.h"
#include "vkipcore_frame.h"
#include "vkipcore_gridbin.h"

namespace {

constexpr uint32_t kPassShort1 = 0x01;
constexpr uint32_t kPassLong = 0x02;
constexpr uint32_t kPassPrepare = 0x04;
constexpr uint32_t kMethodValue = 0x10;
constexpr uint32_t kMethodPercentile = 0x20;
constexpr uint32_t kMethodRank = 0x40;
constexpr uint32_t kDefaultShare = 2000;

// Pixels below the level become 255, the others 0.
int ThresholdAt(BitmapRecord* b, int64_t level) { return ThresholdImage(b, level, 255, 0xFFFFFF, 0, 0); }

int Prepare(BitmapRecord* b) { return PreprocessImage(b, 0, 50, 50, 1); }

int PercentileThreshold(BitmapRecord* b, uint32_t share) {
  int32_t level = 0;
  VKIP_TRY(FindPercentileLevel(b, &level, share));
  return ThresholdAt(b, level);
}

// The levels the flags ask for, each on the result of the one before.
int MethodStage(BitmapRecord* b, uint32_t method, uint32_t value) {
  if (method & kMethodRank) {
    uint64_t histogram[256] = {};
    VKIP_TRY(GetHistogram(b, histogram, 256, 16, 0, 0));
    VKIP_TRY(ThresholdAt(b, RankLevelFromHistogram(histogram)));
  }
  if (method & kMethodPercentile) VKIP_TRY(PercentileThreshold(b, value));
  if (method & kMethodValue) VKIP_TRY(ThresholdAt(b, value));
  return VKIP_OK;
}

// The large-window step: a box filter over a tenth of the shorter side.
int WindowStep(BitmapRecord* b) {
  const int k = std::min(b->pixelWidth, b->pixelHeight) / 10;
  if (k < 3) return WindowFilterKernel(b, 3);
  if (k <= 128) return WindowFilterKernel(b, k);
  return SmoothFilterKernel(b, k / 5);
}

}  // namespace

int FindPercentileLevel(const BitmapRecord* bitmap, int32_t* level, uint32_t share) {
  uint64_t histogram[256] = {};
  VKIP_TRY(GetHistogram(bitmap, histogram, 256, 16, 0, 0));
  const int found = PercentileLevelFromHistogram(histogram, share);
  if (level) *level = found;
  return VKIP_OK;
}

VKIP_API(int) V_AutoBinarizeBitmap(BitmapRecord* bitmap, uint32_t value, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, 0}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));

  vkip::ExportFrame frame;
  VKIP_TRY(frame.StartProgress(false));
  if (bitmap->bitDepth == 1) return VKIP_OK;

  const int depthAtEntry = bitmap->bitDepth;
  const bool converted = depthAtEntry == 16 || depthAtEntry == 64;
  if (converted) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));

  vkip::CallbackMute mute;
  const int viewAtEntry = bitmap->viewCode;
  bool turned = false;
  if (viewAtEntry >= 5 && viewAtEntry <= 8) {
    VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1));
    turned = true;
  }
  VKIP_TRY(frame.Report(30));

  const uint32_t pass = flags & 0x0F;
  const uint32_t method = flags & 0xF0;
  bool finalReport = true;
  int r = VKIP_OK;
  if (pass != 0 && !(pass & kPassLong)) {
    // Short pre-pass: no filtering.
    if (pass & kPassPrepare) r = Prepare(bitmap);
    if (r == VKIP_OK) {
      if (method == 0) {
        r = PercentileThreshold(bitmap, kDefaultShare);
        finalReport = false;
      } else {
        r = MethodStage(bitmap, method, value);
      }
    }
  } else {
    // Long pre-pass: the filtered page combined with the page as it was.
    if (pass & kPassPrepare) VKIP_TRY(Prepare(bitmap));
    vkip::WorkingBitmap copy;
    VKIP_TRY(copy.Duplicate(bitmap));
    VKIP_TRY(WindowStep(bitmap));
    VKIP_TRY(frame.Report(60));
    VKIP_TRY(CombineImages(bitmap, 0, 0, bitmap->pixelWidth, bitmap->pixelHeight, copy.get(), 0, 0, 0x1400));
    // The view is turned back at the end: the copy below is in view 1 and
    // must meet the page in the same geometry.
    if (pass & kPassPrepare) VKIP_TRY(Prepare(bitmap));
    if (method != 0) {
      copy.reset();
      r = MethodStage(bitmap, method, value);
    } else if (pass & kPassPrepare) {
      r = PercentileThreshold(bitmap, kDefaultShare);
      finalReport = false;
    } else {
      r = ThresholdAt(bitmap, 240);
      if (r == VKIP_OK) r = ThresholdAt(copy.get(), 100);
      if (r == VKIP_OK)
        r = CombineImages(bitmap, 0, 0, bitmap->pixelWidth, bitmap->pixelHeight, copy.get(), 0, 0, 0);
    }
  }
  if (r != VKIP_OK) return r;

  if (converted) {
    VKIP_TRY(ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, depthAtEntry, 1, 0, nullptr, 0, 0, 0));
  }
  if (turned) VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, viewAtEntry));
  MarkImageChanged(bitmap);
  if (finalReport) return frame.Report(99);
  return VKIP_OK;
}
