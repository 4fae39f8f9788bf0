// Lambda connectedness: lambda 1000 joins equal neighbours only, lambda 0
// one interior segment painted with the image mean, the border kept, tiny
// images, depths and refusals.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

TEST(LambdaConnectedness, ThousandJoinsOnlyEqualNeighbours) {
  // Two values at random: every segment is one value, so nothing changes;
  // a smooth ramp (neighbours differ by one) stays as well.
  std::mt19937 rng(3);
  std::vector<uint64_t> v(30 * 20);
  for (auto& p : v) p = rng() % 2 ? 200 : 10;
  for (int bits : {8, 16, 24}) {
    auto noise = MakeBitmap(30, 20, bits, [&](int x, int y) -> uint64_t {
      return bits == 24 ? v[y * 30 + x] * 0x010203u / 3 : v[y * 30 + x] * (bits == 16 ? 300 : 1);
    });
    auto ramp = MakeBitmap(30, 20, bits, [](int x, int y) -> uint64_t { return x + 2 * y; });
    auto noiseBefore = vkiptest::BitmapSnapshot::Take(noise.get());
    auto rampBefore = vkiptest::BitmapSnapshot::Take(ramp.get());
    ASSERT_EQ(V_LambdaConnectedness(noise.get(), 1000), VKIP_OK) << bits;
    ASSERT_EQ(V_LambdaConnectedness(ramp.get(), 1000), VKIP_OK) << bits;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(noise.get()).Diff(noiseBefore), "") << bits;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(ramp.get()).Diff(rampBefore), "") << bits;
  }
}

TEST(LambdaConnectedness, ZeroPaintsTheInteriorWithTheMean) {
  // Every pixel joins (border pixels count in the mean, but keep their
  // values); for colour with equal channels as well.
  for (int bits : {8, 16, 24}) {
    const uint64_t scale = bits == 24 ? 0x010101u : (bits == 16 ? 250 : 1);
    auto fill = [&](int x, int y) -> uint64_t { return static_cast<uint64_t>((x * 37 + y * 11) % 200) * scale; };
    auto b = MakeBitmap(17, 9, bits, fill);
    uint64_t sum = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) sum += (x * 37 + y * 11) % 200;
    const uint64_t mean = sum / (17 * 9);
    ASSERT_EQ(V_LambdaConnectedness(b.get(), 0), VKIP_OK) << bits;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) {
        const bool border = x == 0 || y == 0 || x == 16 || y == 8;
        ASSERT_EQ(PixelValue(*b, x, y), border ? fill(x, y) : (bits == 16 ? sum * 250 / 153 : mean * scale))
            << bits << " at " << x << "," << y;
      }
  }
}

TEST(LambdaConnectedness, SmallImagesDepthsAndRefusals) {
  for (auto [w, h] : {std::pair{2, 9}, std::pair{9, 2}, std::pair{1, 1}}) {
    auto b = MakeBitmap(w, h, 8, [](int x, int y) -> uint64_t { return x * 50 + y; });
    auto before = vkiptest::BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_LambdaConnectedness(b.get(), 0), VKIP_OK);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "") << w << "x" << h;
  }
  auto deep = MakeBitmap(6, 6, 12, [](int x, int) -> uint64_t { return x * 100; });
  deep->viewCode = 3;
  EXPECT_EQ(V_LambdaConnectedness(deep.get(), 500), VKIP_ERR_PARAM);
  EXPECT_EQ(deep->viewCode, 1);
  auto b = MakeBitmap(6, 6, 8);
  EXPECT_EQ(V_LambdaConnectedness(b.get(), 1001), VKIP_ERR_PARAM);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_PARAM;
  codes.order32 = VKIP_ERR_ORDER32;
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(20, 12, 3);
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_LambdaConnectedness(in.bitmap, 300); },
                                     make, codes),
            "");
  for (int bits : {8, 16, 24}) {
    vkiptest::SweepOptions o;
    o.pixelsMayChange = true;
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                           [](BitmapRecord* bm) { return V_LambdaConnectedness(bm, 300); }, o);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
