// Glare detection: the region it leaves on uniform pages, large bright
// classes, one and two blobs (pixel rectangles, blobs merged whatever their
// record order), the 1 % bright test at its limit, the view, refusals and
// faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::MakeBitmap;

bool In(int x, int y, const RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }

// Background 100 with pixels of `value` where `on` holds.
vkiptest::PixelFill Page(std::function<bool(int, int)> on, int value = 250) {
  return [=](int x, int y) -> uint64_t { return on(x, y) ? value : 100; };
}

RECT Bounds(const BitmapRecord* b) {
  RECT r = {-1, -1, -1, -1};
  ImageRegionBounds(b, 0, &r);
  return r;
}

void ExpectRegion(const BitmapRecord* b, const RECT& want, const char* name) {
  ASSERT_TRUE(ImageHasRegion(b)) << name;
  const RECT r = Bounds(b);
  EXPECT_EQ(r.left, want.left) << name;
  EXPECT_EQ(r.top, want.top) << name;
  EXPECT_EQ(r.right, want.right) << name;
  EXPECT_EQ(r.bottom, want.bottom) << name;
  uint32_t area = 0;
  ImageRegionArea(b, &area);
  EXPECT_EQ(area, static_cast<uint32_t>((want.right - want.left) * (want.bottom - want.top))) << name;
}

TEST(Glare, RegionsOfUniformAndLargeBrightPages) {
  const RECT old = {5, 5, 20, 20};
  auto uniform = MakeBitmap(100, 100, 8, [](int, int) -> uint64_t { return 240; });
  ASSERT_EQ(SetImageRegionRect(uniform.get(), nullptr, &old, VKP_COMBINE_SET), VKIP_OK);
  ASSERT_EQ(V_GlareDetection(uniform.get()), VKIP_OK);
  ExpectRegion(uniform.get(), old, "uniform keeps its region");

  // 600 bright pixels of 10000: 6 %.
  const RECT big = {10, 10, 30, 40};
  auto large = MakeBitmap(100, 100, 8, Page([&](int x, int y) { return In(x, y, big); }));
  ASSERT_EQ(SetImageRegionRect(large.get(), nullptr, &old, VKP_COMBINE_SET), VKIP_OK);
  ASSERT_EQ(V_GlareDetection(large.get()), VKIP_OK);
  EXPECT_FALSE(ImageHasRegion(large.get()));
}

TEST(Glare, BlobsGiveTheirPixelRectangles) {
  const RECT blob = {40, 30, 60, 50};
  auto one = MakeBitmap(200, 200, 8, Page([&](int x, int y) { return In(x, y, blob); }));
  ASSERT_EQ(V_GlareDetection(one.get()), VKIP_OK);
  ExpectRegion(one.get(), blob, "one blob");

  // An L (the largest blob) and a bar that reaches into its rectangle
  // without touching it: once below the L's top (a later record) and once
  // above it (record 0). A third blob far away changes nothing.
  struct Layout {
    const char* name;
    std::function<bool(int, int)> on;
    RECT want;
  };
  auto dot = [](int x, int y) { return x >= 150 && x < 155 && y >= 150 && y < 155; };
  const Layout layouts[] = {
      {"bar later",
       [&](int x, int y) {
         return (y >= 30 && y < 35 && x >= 40 && x < 80) || (x >= 40 && x < 45 && y >= 30 && y < 70) ||
                (x >= 60 && x < 90 && y >= 50 && y < 57) || dot(x, y);
       },
       RECT{40, 30, 90, 70}},
      {"bar first",
       [&](int x, int y) {
         return (y >= 65 && y < 70 && x >= 40 && x < 80) || (x >= 40 && x < 45 && y >= 30 && y < 70) ||
                (x >= 60 && x < 80 && y >= 22 && y < 32) || dot(x, y);
       },
       RECT{40, 22, 80, 70}},
  };
  for (const Layout& lay : layouts) {
    auto two = MakeBitmap(200, 200, 8, Page(lay.on));
    ASSERT_EQ(V_GlareDetection(two.get()), VKIP_OK);
    ExpectRegion(two.get(), lay.want, lay.name);
  }
}

TEST(Glare, BrightTestAtItsLimit) {
  // An L of 399 pixels at 240 spans 200 x 200: 400 bright pixels are
  // needed. One more pixel of 235 (a darker class) inside makes 400.
  auto l = [](int x, int y) { return (y == 50 && x >= 50 && x < 250) || (x == 50 && y >= 50 && y < 250); };
  for (int extra = 0; extra < 2; ++extra) {
    auto b = MakeBitmap(300, 300, 8, [&](int x, int y) -> uint64_t {
      if (l(x, y)) return 240;
      if (extra && x == 100 && y == 100) return 235;
      return 100;
    });
    ASSERT_EQ(V_GlareDetection(b.get()), VKIP_OK);
    if (extra) ExpectRegion(b.get(), RECT{50, 50, 250, 250}, "exactly 1 %");
    else EXPECT_FALSE(ImageHasRegion(b.get()));
  }
  // A blob below 230 never passes.
  const RECT blob = {40, 30, 60, 50};
  auto dim = MakeBitmap(200, 200, 8, Page([&](int x, int y) { return In(x, y, blob); }, 200));
  ASSERT_EQ(V_GlareDetection(dim.get()), VKIP_OK);
  EXPECT_FALSE(ImageHasRegion(dim.get()));
}

TEST(Glare, ViewRefusalsAndFaults) {
  vkiptest::TestBitmap turned(60, 40, 24, -1, VKB_KIND_CONVENTIONAL, nullptr, 6);
  ASSERT_TRUE(turned.ok());
  ASSERT_EQ(V_GlareDetection(turned.get()), VKIP_OK);
  EXPECT_EQ(turned->viewCode, 1);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int bits) {
    const RECT blob = {20, 10, 30, 18};
    const RECT old = {0, 0, 5, 5};
    vkiptest::BitmapHolder h = MakeBitmap(
        80, 60, bits, [&](int x, int y) -> uint64_t {
          const uint64_t v = In(x, y, blob) ? 250 : 90 + (x * 7 + y * 3) % 40;
          return bits == 8 ? v : v * 0x010101u;
        });
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));  // the data go to *out
    return SetImageRegionRect(out, nullptr, &old, VKP_COMBINE_SET);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_GlareDetection(in.bitmap); },
                                     make, codes),
            "");
  for (int bits : {8, 24}) {
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                           [](BitmapRecord* b) { return V_GlareDetection(b); });
    EXPECT_EQ(r.failures, "") << bits;
    EXPECT_GT(r.allocPoints, 0);
  }
}

}  // namespace
