// Signal-to-noise ratio: the column range, zero noise, a page of known
// ratio, the view left top-left, refusals, and failures inside the
// smoothing that must not pass for a quiet page.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;

// A checkerboard of 9 and 11: every 5 x 5 box mean is 10 (edges
// replicated), every pixel is flat, so signal / noise = 100 / 1.
vkiptest::PixelFill Checker() {
  return [](int x, int y) -> uint64_t { return (x + y) % 2 ? 11 : 9; };
}

TEST(SignalToNoise, KnownRatioAndZeroCases) {
  struct Case {
    const char* name;
    int width, height, bits;
    vkiptest::PixelFill fill;
    float expected;
  };
  const Case cases[] = {
      {"checker", 64, 40, 8, Checker(), 20.0f},
      {"checker colour", 64, 40, 24, [](int x, int y) -> uint64_t { return Checker()(x, y) * 0x010101u; }, 20.0f},
      {"20 px wide", 20, 40, 8, Checker(), 0.0f},
      {"uniform", 64, 40, 8, [](int, int) -> uint64_t { return 128; }, 0.0f},
      {"black", 64, 40, 8, {}, 0.0f},
  };
  for (const Case& c : cases) {
    auto b = MakeBitmap(c.width, c.height, c.bits, c.fill);
    float ratio = -1.0f;
    ASSERT_EQ(V_SignalToNoiseRatio(b.get(), &ratio), VKIP_OK) << c.name;
    EXPECT_NEAR(ratio, c.expected, 1e-4) << c.name;
  }
}

TEST(SignalToNoise, ViewLeftTopLeft) {
  vkiptest::TestBitmap b(64, 40, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
  ASSERT_TRUE(b.ok());
  float ratio = 0;
  ASSERT_EQ(V_SignalToNoiseRatio(b.get(), &ratio), VKIP_OK);
  EXPECT_EQ(b->viewCode, 1);
}

TEST(SignalToNoise, RefusalsAndFailures) {
  auto b = MakeBitmap(64, 40, 8, Checker());
  EXPECT_EQ(V_SignalToNoiseRatio(b.get(), nullptr), VKIP_ERR_NULL);
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 48, 30, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 7);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  float f = 0;
                  return V_SignalToNoiseRatio(in.bitmap, &f);
                },
                make, codes),
            "");
  for (int bits : {8, 24}) {
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                           [](BitmapRecord* b) {
                                             float f = 0;
                                             return V_SignalToNoiseRatio(b, &f);
                                           });
    EXPECT_EQ(r.failures, "") << bits;
  }
  // Whatever allocation or row call fails (the smoothing's included), a
  // run that answers 1 measured the real ratio.
  for (int kind : {VKB_FAULT_ALLOC, VKB_FAULT_ROW}) {
    for (long n = 1;; ++n) {
      auto page = MakeBitmap(64, 40, 8, Checker());
      float ratio = -1.0f;
      VkbFaultInjectAt(kind, n);
      const int r = V_SignalToNoiseRatio(page.get(), &ratio);
      const long calls = VkbFaultCalls(kind);
      VkbFaultInjectAt(kind, 0);
      if (calls < n) break;
      if (r == VKIP_OK) EXPECT_NEAR(ratio, 20.0f, 1e-4) << kind << " " << n;
      else EXPECT_LT(r, 0);
    }
  }
}

}  // namespace
