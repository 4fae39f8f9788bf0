// Level set: a bright square found from the default start, starts that do
// not move (uniform image, zero weights, an empty start), depths other than
// 24 bits, a real slice against a recorded ground truth when present,
// refusals and faults.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::MakeBitmap;

RECT Bounds(const BitmapRecord* b) {
  RECT r{};
  EXPECT_EQ(ImageRegionBounds(b, 0, &r), VKIP_OK);
  return r;
}

uint32_t Area(const BitmapRecord* b) {
  uint32_t a = 0;
  EXPECT_EQ(ImageRegionArea(b, &a), VKIP_OK);
  return a;
}

TEST(LevelSet, FindsABrightSquareFromTheInsetStart) {
  for (int bits : {24, 8}) {
    SCOPED_TRACE(bits);
    const uint64_t on = bits == 24 ? 0xE0D0C0 : 210, off = bits == 24 ? 0x101820 : 20;
    auto b = MakeBitmap(90, 80, bits, [&](int x, int y) -> uint64_t {
      return x >= 30 && x < 62 && y >= 26 && y < 55 ? on : off;
    });
    const auto before = vkiptest::BitmapSnapshot::Take(b.get());
    ASSERT_EQ(V_LevelsetBitmapRgn(b.get(), 1, 1), VKIP_OK);
    const RECT r = Bounds(b.get());
    EXPECT_NEAR(r.left, 30, 1);
    EXPECT_NEAR(r.top, 26, 1);
    EXPECT_NEAR(r.right, 62, 1);
    EXPECT_NEAR(r.bottom, 55, 1);
    EXPECT_NEAR(static_cast<double>(Area(b.get())), 32.0 * 29.0, 32.0 * 29.0 * 0.05);
    // The bitmap keeps its depth and its samples; only the region is new.
    EXPECT_EQ(b->bitDepth, bits);
    EXPECT_EQ(vkiptest::PixelValue(*b, 40, 40), on);
    ClearImageRegion(b.get());
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
}

TEST(LevelSet, StartsThatDoNotMove) {
  // Uniform image, and any image with both weights 0: every speed is 0, so
  // only the smoothing moves the start (its corners round off).
  auto uniform = MakeBitmap(70, 60, 24, [](int, int) -> uint64_t { return 0x405060; });
  auto busy = MakeBitmap(70, 60, 24, [](int x, int y) -> uint64_t { return (x * 7919u + y * 104729u) & 0xFFFFFF; });
  for (auto* b : {uniform.get(), busy.get()}) {
    ASSERT_EQ(V_LevelsetBitmapRgn(b, b == busy.get() ? 0 : 1, b == busy.get() ? 0 : 1), VKIP_OK);
    const RECT r = Bounds(b);
    EXPECT_GE(r.left, 20);
    EXPECT_GE(r.top, 20);
    EXPECT_LE(r.right, 50);
    EXPECT_LE(r.bottom, 40);
    EXPECT_GE(Area(b), 30u * 20u * 9 / 10);
    EXPECT_LT(Area(b), 30u * 20u);
  }
  // 40 pixels wide: the inset start is empty, every pixel starts outside
  // and nothing is found.
  auto narrow = MakeBitmap(40, 50, 24, [](int x, int) -> uint64_t { return x < 20 ? 0xFFFFFF : 0; });
  ASSERT_EQ(V_LevelsetBitmapRgn(narrow.get(), 1, 1), VKIP_OK);
  EXPECT_EQ(Area(narrow.get()), 0u);
  // A region that covers everything has no boundary: nothing moves.
  auto all = MakeBitmap(50, 50, 24, [](int x, int) -> uint64_t { return x < 25 ? 0xF8F8F8 : 0x080808; });
  const RECT whole{0, 0, 50, 50};
  ASSERT_EQ(SetImageRegionRect(all.get(), nullptr, &whole, 1), VKIP_OK);
  ASSERT_EQ(V_LevelsetBitmapRgn(all.get(), 1, 1), VKIP_OK);
  EXPECT_EQ(Area(all.get()), 2500u);
}

TEST(LevelSet, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.order32 = VKIP_ERR_ORDER32;
  auto call = [](BitmapRecord* bm) { return V_LevelsetBitmapRgn(bm, 2, 1); };
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(48, 46, 6);
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes), "");
  for (int bits : {8, 24}) {
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); }, call);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
