// Brightness detection: the mean grey of grey, colour, palette and row-store
// pages, a page whose total needs 64 bits, and refusals.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;

TEST(Brightness, MeanGreyOfEveryForm) {
  struct Case {
    const char* name;
    vkiptest::BitmapSpec spec;
    vkiptest::PixelFill fill;
    float expected;
  };
  // An empty fill leaves the samples at 0, which is what the black case relies on. In "halves" 20
  // of the 40 columns hold 100 and 20 hold 201, so the mean is 150.5 and a result cut to a whole
  // number fails. The odd width of the row store gives 21 columns of 30 and 20 of 10, 830 / 41 or
  // about 20.24.
  const Case cases[] = {
      {"white", {40, 30, 8}, [](int, int) -> uint64_t { return 255; }, 255.0f},
      {"black", {40, 30, 8}, {}, 0.0f},
      {"halves", {40, 30, 8}, [](int x, int) -> uint64_t { return x < 20 ? 100 : 201; }, 150.5f},
      // (2 R + 5 G + B + 4) / 8 of (R 200, G 100, B 0) is 113.
      {"colour", {41, 30, 24}, [](int, int) -> uint64_t { return 0xC86400u; }, 113.0f},
      {"row store", {41, 30, 8, -1, VKB_KIND_ROWSTORE}, [](int x, int) -> uint64_t { return x % 2 ? 10 : 30; },
       static_cast<float>((21 * 30 + 20 * 10) / 41.0)},
  };
  for (const Case& c : cases) {
    auto b = MakeBitmap(c.spec, c.fill);
    const auto before = vkiptest::BitmapSnapshot::Take(b.get());
    // Starts below every expected mean, so a call that reports success without writing the level
    // fails even for the black page.
    float level = -1.0f;
    ASSERT_EQ(V_BrightnessDetection(b.get(), &level, 0), VKIP_OK) << c.name;
    EXPECT_FLOAT_EQ(level, c.expected) << c.name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "") << c.name;
  }
}

TEST(Brightness, PaletteColourIsMeasuredAsGrey) {
  // Index 0 shows cyan, so the samples (all 0) are not the grey levels.
  RGBQUAD palette[256] = {};
  // RGBQUAD lists blue, green, red, so this is blue 255, green 255, red 0.
  palette[0] = RGBQUAD{255, 255, 0, 0};
  vkiptest::TestBitmap c(16, 8, 8, 1, VKB_KIND_CONVENTIONAL, palette);
  ASSERT_TRUE(c.ok());
  float level = 0;
  ASSERT_EQ(V_BrightnessDetection(c.get(), &level, 0), VKIP_OK);
  // The division is done in integers before the cast: 1534 / 8 is 191.75 and becomes 191.
  EXPECT_FLOAT_EQ(level, static_cast<float>((5 * 255 + 255 + 4) / 8));
}

TEST(Brightness, LargeWhitePageIsExact) {
  // The samples add up to 25,000,000 * 255 = 6,375,000,000, more than the 4,294,967,295 a 32-bit
  // total can hold.
  auto b = MakeBitmap(5000, 5000, 8, [](int, int) -> uint64_t { return 255; });
  float level = 0;
  ASSERT_EQ(V_BrightnessDetection(b.get(), &level, 0), VKIP_OK);
  EXPECT_EQ(level, 255.0f);
}

TEST(Brightness, Refusals) {
  auto b = MakeBitmap(8, 8, 8);
  EXPECT_EQ(V_BrightnessDetection(b.get(), nullptr, 0), VKIP_ERR_NULL);
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  // The lambda below passes in.flags as the third argument, so that argument has to be refused
  // when reserved bits are set.
  codes.reservedFlags = VKIP_ERR_PARAM;
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 20, 10, bits,
                       vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  float f = 0;
                  return V_BrightnessDetection(in.bitmap, &f, static_cast<int>(in.flags));
                },
                make, codes),
            "");
  // Addressable and row-store pages are both swept, at 8 bits and at 24.
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE})
    for (int bits : {8, 24}) {
      const auto r = vkiptest::RunFaultSweep(
          [&](BitmapRecord* out) {
            return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, kind, 20, 10, bits, vkiptest::DefaultOrder(bits),
                               nullptr, 1, nullptr, 0);
          },
          [](BitmapRecord* b) {
            float f = 0;
            return V_BrightnessDetection(b, &f, 0);
          });
      EXPECT_EQ(r.failures, "") << bits;
    }
}

}  // namespace
