// Bitmap correlation and zone mapping.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// A repeatable pattern within 0 to 255, so 255 - Wave is a valid sample too: Wave(1, 1) is 37 + 11
// + 1 = 49, its negative 206.
uint64_t Wave(int x, int y) { return static_cast<uint64_t>((x * 37 + y * 11 + (x * y) % 13) % 256); }

TEST(BitmapCorrelation, SelfNegativeUniformAndMixedDepths) {
  BitmapHolder a = MakeBitmap(150, 100, 8, Wave);
  BitmapHolder same = MakeBitmap(150, 100, 8, Wave);
  BitmapHolder neg = MakeBitmap(150, 100, 8, [](int x, int y) { return 255 - Wave(x, y); });
  BitmapHolder flat = MakeBitmap(150, 100, 8, [](int, int) -> uint64_t { return 77; });
  // Starting at -1, outside the expected results, exposes a call that returns without writing
  // them.
  float c = -1, s = -1;
  ASSERT_EQ(V_FindBitmapsCorrelation(a.get(), same.get(), &c, &s), 1);
  EXPECT_EQ(c, 1.0f);
  EXPECT_EQ(s, 1.0f);
  ASSERT_EQ(V_FindBitmapsCorrelation(a.get(), neg.get(), &c, &s), 1);
  // The scale runs from 0 for opposite pictures to 1 for equal ones; a uniform picture, which has
  // no variation to compare, gives the middle, 0.5.
  EXPECT_NEAR(c, 0.0f, 1e-6);
  // A sample w and its negative differ by |2w - 255|, which is at most 35 for w from 110 to 145.
  // The second result is the share of such close pixels.
  long near = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 150; ++x) near += std::abs(2 * static_cast<int>(Wave(x, y)) - 255) <= 35;
  EXPECT_FLOAT_EQ(s, 1.0f - static_cast<float>(15000 - near) / 15000.0f);
  ASSERT_EQ(V_FindBitmapsCorrelation(flat.get(), a.get(), &c, &s), 1);
  EXPECT_EQ(c, 0.5f);
  // A colour picture and its grey twin: both grey, compared.
  BitmapHolder colour = MakeBitmap(150, 100, 24, [](int x, int y) { return Wave(x, y) * 0x010101u; });
  ASSERT_EQ(V_FindBitmapsCorrelation(colour.get(), a.get(), &c, &s), 1);
  // The caller's own bitmap is converted to grey in place, so it is no longer 24 bits after the
  // call.
  EXPECT_EQ(colour->bitDepth, 8);
  EXPECT_EQ(c, 1.0f);
}

TEST(BitmapCorrelation, Refusals) {
  BitmapHolder a = MakeBitmap(100, 100, 8, Wave), b = MakeBitmap(100, 101, 8, Wave);
  float c = -1, s = -1;
  EXPECT_EQ(V_FindBitmapsCorrelation(a.get(), b.get(), &c, &s), -13);
  EXPECT_EQ(c, 0.0f);
  EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(V_FindBitmapsCorrelation(nullptr, a.get(), &c, &s), VKIP_ERR_NULL);
  EXPECT_EQ(V_FindBitmapsCorrelation(a.get(), nullptr, &c, &s), VKIP_ERR_NULL);
  EXPECT_EQ(V_FindBitmapsCorrelation(a.get(), a.get(), nullptr, &s), -13);
  // A plain copy of the record shares a's pixels but owns nothing, so its fields can be spoiled
  // without harming a.
  BitmapRecord shell = *a.get();
  shell.stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_FindBitmapsCorrelation(a.get(), &shell, &c, &s), VKIP_ERR_NOTALLOC);
  shell = *a.get();
  shell.recordSize = 200;
  EXPECT_EQ(V_FindBitmapsCorrelation(&shell, a.get(), &c, &s), VKIP_ERR_SIZE);

  // Same size as the swept bitmap, or the call would stop at the size mismatch before doing any
  // work.
  BitmapHolder other = MakeBitmap(64, 40, 8, Wave);
  auto make = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 64, 40, 8, 2, nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 9);
    return r;
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [&](BitmapRecord* b) {
    float cc, ss;
    return V_FindBitmapsCorrelation(b, other.get(), &cc, &ss);
  });
  EXPECT_EQ(rep.failures, "");
  // Without at least one allocation point, an empty failure list would prove nothing.
  EXPECT_GT(rep.allocPoints, 0);
}

TEST(MapTextZone, CornersThroughThePerspectiveMap) {
  struct Case {
    const char* what;
    // The first three give x', the next three y', and the last two the shared denominator's x and
    // y factors, with 1 added. Shift and scale maps (10, 10) to 2 * 10 + 5 = 25 and 3 * 10 - 4 =
    // 26.
    PerspectiveCoefficients m;
    RECT in, want;
  } cases[] = {
      {"identity", {{1, 0, 0, 0, 1, 0, 0, 0}}, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {"half-pixel shift", {{1, 0, 0.5f, 0, 1, 0.5f, 0, 0}}, {10, 10, 20, 20}, {10, 10, 20, 20}},
      {"shift and scale", {{2, 0, 5, 0, 3, -4, 0, 0}}, {10, 10, 20, 20}, {25, 26, 45, 56}},
      // x' = x / (1 - y / 200): the lower edge widens, the right side
      // takes the lower-right corner.
      {"keystone-like", {{1, 0, 0, 0, 1, 0, 0, -0.005f}}, {20, 0, 100, 100}, {20, 0, 200, 200}},
      // The denominator vanishes at y = 100: the zone stays as it was.
      {"corner on the horizon", {{1, 0, 0, 0, 1, 0, 0, -0.01f}}, {0, 0, 50, 100}, {0, 0, 50, 100}},
  };
  for (const Case& c : cases) {
    RECT r = c.in;
    const int32_t y = V_MapTextZone2(&r, &c.m);
    EXPECT_EQ(r.left, c.want.left) << c.what;
    EXPECT_EQ(r.top, c.want.top) << c.what;
    EXPECT_EQ(r.right, c.want.right) << c.what;
    EXPECT_EQ(r.bottom, c.want.bottom) << c.what;
    RECT out = {-1, -1, -1, -1};
    // This form takes the corners as numbers, fills out and returns its address; it must agree
    // with the in-place form, even on the horizon.
    EXPECT_EQ(V_MapTextZone(&out, c.in.left, c.in.top, c.in.right, c.in.bottom, &c.m), &out);
    EXPECT_EQ(std::memcmp(&out, &r, sizeof r), 0) << c.what;
    // INT32_MIN tells a failed mapping from an identity one, since both leave the rectangle
    // unchanged.
    if (std::string(c.what) == "corner on the horizon") EXPECT_EQ(y, INT32_MIN);
    else EXPECT_EQ(y, c.want.bottom) << c.what;
  }
}

}  // namespace
