// The clean-white-background gate of the inverse-region pre-pass: the page
// formats it refuses, the margin shares, the near-white scan, the rewrite
// of a spike at 254, and the caller's region.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_inverse.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

uint64_t Grey(int v) { return static_cast<uint64_t>(v) * 0x010101u; }

BitmapHolder Page(int w, int h, int bits, int dpiX, int dpiY, const std::function<uint64_t(int, int)>& fill) {
  BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = bits;
  spec.dpi = dpiX;
  BitmapHolder b = MakeBitmap(spec, fill);
  b->dpiY = dpiY;
  return b;
}

// Paper with a dark block in the middle; a share of the pixels (in a
// pattern spread evenly over every row) gets the value `other`.
std::function<uint64_t(int, int)> Paper(int percent, uint64_t other, int percent2 = 0, uint64_t other2 = 0) {
  return [=](int x, int y) -> uint64_t {
    const int i = (x * 13 + y * 7) % 100;
    if (i < percent) return other;
    if (i < percent + percent2) return other2;
    if (x >= 600 && x < 900 && y >= 600 && y < 900) return Grey(20);
    return Grey(255);
  };
}

TEST(CleanWhiteBackground, AnswersForPageFormatsAndMargins) {
  struct Case {
    const char* name;
    int w, h, bits, dpiX, dpiY;
    std::function<uint64_t(int, int)> fill;
    int answer;
  };
  const Case cases[] = {
      {"clean 24-bit", 1500, 1600, 24, 300, 300, Paper(0, 0), 1},
      {"clean 32-bit", 1600, 1500, 32, 300, 300, Paper(0, 0), 1},
      {"8-bit", 1600, 1600, 8, 300, 300, [](int, int) -> uint64_t { return 255; }, 0},
      {"1499 short side", 1499, 1600, 24, 300, 300, Paper(0, 0), 0},
      {"299 dpi across", 1500, 1600, 24, 299, 300, Paper(0, 0), 0},
      {"299 dpi down", 1500, 1600, 24, 300, 299, Paper(0, 0), 0},
      // Margin shares: 93 % white with 3 % at 254 fails r < 0.95 and
      // q > 0.025; 97 % white with 3 % at 254 passes.
      {"93 % white, 3 % at 254", 1500, 1600, 24, 300, 300, Paper(3, Grey(254), 4, Grey(128)), 0},
      {"97 % white, 3 % at 254", 1500, 1600, 24, 300, 300, Paper(3, Grey(254)), 1},
      {"half grey margins", 1500, 1600, 24, 300, 300, Paper(55, Grey(200)), 0},
      {"5 % at 254", 1500, 1600, 24, 300, 300, Paper(5, Grey(254)), 0},
      // Near-white (one channel just below 255, still 255 in the
      // histogram): more than one in twenty in both halves fails.
      {"6 % near white", 1500, 1600, 24, 300, 300, Paper(6, 0xFFFFFCu), 0},
      {"4 % near white", 1500, 1600, 24, 300, 300, Paper(4, 0xFFFFFCu), 1},
  };
  for (const Case& c : cases) {
    BitmapHolder page = Page(c.w, c.h, c.bits, c.dpiX, c.dpiY, c.fill);
    uint8_t level = 0;
    EXPECT_EQ(DetectCleanWhiteBackground(page.get(), &level), c.answer) << c.name;
    EXPECT_EQ(level, 255) << c.name;
  }
}

// Paper with 1000 pixels at 252, 3000 at 253 and 14000 at 254 in the middle
// of the page, and one pixel with a single channel at 254.
uint64_t SpikePaper(int x, int y) {
  if (y >= 700 && y < 718 && x >= 500 && x < 1500) {
    const int i = (y - 700) * 1000 + (x - 500);
    return Grey(i < 1000 ? 252 : i < 4000 ? 253 : 254);
  }
  if (x == 700 && y == 900) return 0xFE6464u;  // red 254
  return Grey(255);
}

TEST(CleanWhiteBackground, SpikeAt254BecomesWhiteAndTheRegionSurvives) {
  for (bool withRegion : {false, true}) {
    BitmapHolder page = Page(1500, 1600, 24, 300, 300, SpikePaper);
    // A region over pure paper only: the spike is seen on the whole page
    // all the same, and the region is the caller's again afterwards.
    const RECT corner = {0, 0, 200, 200};
    if (withRegion) {
      ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &corner, VKP_COMBINE_SET), VKIP_OK);
    }
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
    uint8_t level = 0;
    EXPECT_EQ(DetectCleanWhiteBackground(page.get(), &level), 1);
    EXPECT_EQ(PixelValue(*page, 500, 700), Grey(252));
    EXPECT_EQ(PixelValue(*page, 500, 702), Grey(253));
    EXPECT_EQ(PixelValue(*page, 1498, 717), Grey(255));
    EXPECT_EQ(PixelValue(*page, 700, 900), 0xFF6464u);
    const vkiptest::BitmapSnapshot after = vkiptest::BitmapSnapshot::Take(page.get());
    EXPECT_EQ(after.hasRegion, withRegion);
    EXPECT_EQ(after.regionRows, before.regionRows);
  }
}

TEST(CleanWhiteBackground, FailingCallsAreReported) {
  // Every allocation, and a sample of the row calls (the histograms', the
  // scan's and the rewrite's): a failure is reported, or absorbed by the
  // platform with the fault-free answer. The page keeps no scratch region.
  BitmapHolder page = Page(1500, 1600, 24, 300, 300, SpikePaper);
  for (int kind : {VKB_FAULT_ALLOC, VKB_FAULT_ROW}) {
    const long step = kind == VKB_FAULT_ALLOC ? 1 : 397;
    for (long n = 1;; n += step) {
      VkbFaultInjectAt(kind, n);
      uint8_t level = 0;
      const int r = DetectCleanWhiteBackground(page.get(), &level);
      const long calls = VkbFaultCalls(kind);
      VkbFaultInjectAt(kind, 0);
      if (calls < n) {
        EXPECT_EQ(r, 1);
        break;
      }
      EXPECT_TRUE(r < 0 || r == 1) << "fault " << kind << " at " << n << " of " << calls << ": " << r;
      EXPECT_FALSE(ImageHasRegion(page.get()));
    }
  }
}

}  // namespace
