// Signal-to-noise ratio of a page: the grey page against its 5 x 5 box
// mean, over the locally flat pixels of each row.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_quality.h"

namespace {

struct Sums {
  uint64_t signal = 0, noise = 0;
};

// Columns 10 .. W - 11 of every row; flatOnly keeps the pixels whose value
// outweighs the step across them (0.3 o(x) > |o(x-2) - o(x+2)|).
Sums Accumulate(const vkip::GreyPlane& grey, const vkip::GreyPlane& smooth, bool flatOnly) {
  Sums s;
  const int width = grey.Width();
  for (int y = 0; y < grey.Height(); ++y) {
    const uint8_t* o = grey.Row(y);
    const uint8_t* m = smooth.Row(y);
    for (int x = 10; x < width - 10; ++x) {
      if (flatOnly && !(0.3 * o[x] > static_cast<double>(std::abs(o[x - 2] - o[x + 2])))) continue;
      const int64_t d = static_cast<int64_t>(m[x]) - o[x];
      s.signal += static_cast<uint64_t>(m[x]) * m[x];
      s.noise += static_cast<uint64_t>(d * d);
    }
  }
  return s;
}

}  // namespace

VKIP_API(int) V_SignalToNoiseRatio(BitmapRecord* bitmap, float* ratio) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(vkip::CheckNotNull(ratio));
  vkip::FixHighBit(bitmap);
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }

  vkip::GreyPlane grey;
  VKIP_TRY(grey.Open(bitmap));
  // The smoothed page is the grey page's 5 x 5 box mean.
  vkip::WorkingBitmap smoothed;
  VKIP_TRY(smoothed.Duplicate(bitmap));
  if (smoothed->regionRuns) ClearImageRegion(smoothed.get());  // smooth the whole page
  if (!(smoothed->bitDepth == 8 && IsGrayImage(smoothed.get())))
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(smoothed.get(), 8); }));
  VKIP_TRY(vkip::Muted([&] { return SmoothFilterKernel(smoothed.get(), 5); }));
  vkip::GreyPlane smooth;
  VKIP_TRY(smooth.Open(smoothed.get()));

  Sums s = Accumulate(grey, smooth, true);
  float result = 0.0f;
  if (s.noise == 0 && s.signal == 0) s = Accumulate(grey, smooth, false);
  if (s.noise != 0)
    result = static_cast<float>(10.0 * std::log10(static_cast<double>(s.signal) / static_cast<double>(s.noise)));
  *ratio = result;
  return VKIP_OK;
}
