// Multi-level Otsu quantisation: class values rising with brightness, the
// two-class form, the order of the refusals, colour depth kept, faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

TEST(OtsuThreshold, EightClassesRiseWithBrightness) {
  // A ramp with a bright spot: more than eight distinct values.
  auto b = MakeBitmap(64, 40, 8, [](int x, int y) -> uint64_t {
    return (x >= 50 && y < 8) ? 250 : static_cast<uint64_t>(20 + 2 * x + (y % 5));
  });
  ASSERT_EQ(V_OtsuThreshold(b.get(), 8), VKIP_OK);
  std::map<int, int> toClass;  // input value -> output value
  auto in = MakeBitmap(64, 40, 8, [](int x, int y) -> uint64_t {
    return (x >= 50 && y < 8) ? 250 : static_cast<uint64_t>(20 + 2 * x + (y % 5));
  });
  std::set<int> outputs;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) {
      const int v = static_cast<int>(PixelValue(*in, x, y)), o = static_cast<int>(PixelValue(*b, x, y));
      toClass[v] = o;
      outputs.insert(o);
      EXPECT_GE(o, 20);
      EXPECT_LE(o, 250);
    }
  EXPECT_LE(outputs.size(), 8u);
  EXPECT_GE(outputs.size(), 2u);
  int last = -1;
  for (const auto& [v, o] : toClass) {
    EXPECT_GE(o, last) << "value " << v;
    last = o;
  }
  EXPECT_EQ(toClass[250], *outputs.rbegin());
}

TEST(OtsuThreshold, TwoClassesGiveBlackAndWhiteWithTheLevelAbove) {
  // 10 and 20 against 200 and 210: the level is 20, which joins the
  // upper class.
  const int values[4] = {10, 20, 200, 210};
  auto b = MakeBitmap(8, 4, 8, [&](int x, int) -> uint64_t { return values[x % 4]; });
  ASSERT_EQ(V_OtsuThreshold(b.get(), 2), VKIP_OK);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelValue(*b, x, 0), x % 4 == 0 ? 0u : 255u) << x;

  // 24-bit colour comes back at 24 bits, grey colours only.
  auto c = MakeBitmap(8, 4, 24, [&](int x, int) -> uint64_t { return values[x % 4] * 0x010101u; });
  ASSERT_EQ(V_OtsuThreshold(c.get(), 2), VKIP_OK);
  EXPECT_EQ(c->bitDepth, 24);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(PixelValue(*c, x, 1), x % 4 == 0 ? 0u : 0xFFFFFFu) << x;
}

TEST(OtsuThreshold, RefusalsInOrder) {
  auto one = MakeBitmap(8, 8, 1);
  EXPECT_EQ(V_OtsuThreshold(one.get(), 2), VKIP_ERR_OTSUDEPTH);
  for (int n : {1, 256, 300}) EXPECT_EQ(V_OtsuThreshold(one.get(), n), VKIP_ERR_PARAM) << n;
  // Few distinct values: converted only.
  auto few = MakeBitmap(8, 8, 24, [](int x, int) -> uint64_t { return x < 4 ? 0x102030u : 0x405060u; });
  ASSERT_EQ(V_OtsuThreshold(few.get(), 3), VKIP_OK);
  EXPECT_EQ(few->bitDepth, 8);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.order32 = VKIP_ERR_ORDER32;
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(20, 12, 3);
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_OtsuThreshold(in.bitmap, 8); },
                                     make, codes),
            "");
  // Grey depths (colour would stay converted, as documented); a failed
  // row write leaves the rows written before it.
  for (int bits : {8, 16}) {
    vkiptest::SweepOptions o;
    o.pixelsMayChange = true;
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                           [](BitmapRecord* b) { return V_OtsuThreshold(b, 4); }, o);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
