// Zone binarization: two levels inside the zones and white outside, nested
// and thin zones, the window half-size, the caller's region, a large zone
// against a plain 64-bit integral-image reference, refusals and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_quality.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// Dark text-like strokes on uneven paper.
uint64_t Text(int x, int y) {
  // Paper runs from 170 to 219 and ink from 30 to 54, so the two never overlap although both vary
  // from pixel to pixel.
  const int paper = 170 + (x * 13 + y * 7) % 50;
  // Each 24-row line holds a 10-row band of strokes 2 columns wide, one every 11 columns, joined
  // by a full bar on the line's row 10.
  const bool stroke = (y % 24 >= 6 && y % 24 < 16) && ((x % 11) < 2 || (y % 24) == 10);
  return stroke ? static_cast<uint64_t>(30 + (x + y) % 25) : static_cast<uint64_t>(paper);
}

std::vector<uint8_t> Pixels(const BitmapRecord* b) {
  std::vector<uint8_t> out;  // 8-bit rows without their padding
  for (int y = 0; y < b->pixelHeight; ++y) {
    const auto row = vkiptest::ReadRowBytes(b, y);
    out.insert(out.end(), row.begin(), row.begin() + b->pixelWidth);
  }
  return out;
}

// The threshold as the zone binarizer defines it, written out directly on
// 64-bit integral images with a zero border: I(x + 1, y + 1) sums columns
// l .. x and rows t .. y.
void Reference(const std::vector<uint8_t>& page, int width, int height, const RECT& zone, int w,
               std::vector<uint8_t>* out) {
  const int l = std::min(std::max<int>(zone.left, 0), zone.right), t = std::min(std::max<int>(zone.top, 0), zone.bottom);
  const int r = std::min<int>(std::max<int>(zone.right, 0), width), b = std::min<int>(std::max<int>(zone.bottom, 0), height);
  out->assign(page.size(), 255);
  // A zone of 2 pixels or less in either direction is skipped, and the white fill above is its
  // result.
  if (!(r - l > 2 && b - t > 2)) return;
  const int zw = r - l, zh = b - t;
  auto p = [&](int x, int y) -> int { return page[static_cast<size_t>(y) * width + x]; };
  std::vector<uint64_t> S(static_cast<size_t>(zw + 1) * (zh + 1), 0), Q(S.size(), 0);
  // Index -1 reaches the zero border, so the sums below need no special case for the first row or
  // column.
  auto at = [&](std::vector<uint64_t>& v, int x, int y) -> uint64_t& {  // x, y relative, -1 allowed
    return v[static_cast<size_t>(y + 1) * (zw + 1) + (x + 1)];
  };
  int zmin = 255;
  for (int y = 0; y < zh; ++y)
    for (int x = 0; x < zw; ++x) {
      const int v = p(l + x, t + y);
      at(S, x, y) = at(S, x - 1, y) + at(S, x, y - 1) - at(S, x - 1, y - 1) + v;
      at(Q, x, y) = at(Q, x - 1, y) + at(Q, x, y - 1) - at(Q, x - 1, y - 1) + static_cast<uint64_t>(v) * v;
      // The zone's first pixel never counts towards the minimum, and a black pixel counts only in
      // the first row or column. An interior with samples 0 and 30 thus gives 30; a plain minimum
      // would shift the thresholds.
      if (x == 0 && y == 0) continue;
      if (x == 0 || y == 0 || v != 0) zmin = std::min(zmin, v);
    }
  // The lower corner is exclusive: the box covers columns x0 + 1 .. x1 and rows y0 + 1 .. y1, so
  // x0 = -1 starts at column 0.
  auto box = [&](std::vector<uint64_t>& v, int x0, int y0, int x1, int y1) {
    return at(v, x1, y1) - at(v, x0, y1) - at(v, x1, y0) + at(v, x0, y0);
  };
  // Starting the box at (0, 0) leaves out the zone's first row and column, which is why the
  // divisor is (zh - 1) * (zw - 1) and not zh * zw.
  const float zmean = static_cast<float>(box(S, 0, 0, zw - 1, zh - 1)) /
                      static_cast<float>(static_cast<int64_t>(zh - 1) * (zw - 1));
  std::vector<float> G(static_cast<size_t>(zw) * zh, 0.0f), M(G.size()), D(G.size());
  float gmax = -2147483648.0f, smax = -2147483648.0f;
  // The gradient needs all eight neighbours, so the zone's outermost pixels keep a G of 0 and have
  // no part in gmax.
  for (int y = 1; y < zh - 1; ++y)
    for (int x = 1; x < zw - 1; ++x) {
      const int X = l + x, Y = t + y;
      const int gx = 2 * (p(X + 1, Y) - p(X - 1, Y)) + (p(X + 1, Y - 1) - p(X - 1, Y - 1)) +
                     (p(X + 1, Y + 1) - p(X - 1, Y + 1));
      const int gy = 2 * (p(X, Y - 1) - p(X, Y + 1)) + (p(X - 1, Y - 1) - p(X - 1, Y + 1)) +
                     (p(X + 1, Y - 1) - p(X + 1, Y + 1));
      // Each gradient is at most 4 * 255 = 1020 in size, so the sum of squares stays below 2.1
      // million and fits an int.
      G[static_cast<size_t>(y) * zw + x] = std::sqrt(static_cast<float>(gx * gx + gy * gy));
      gmax = std::max(gmax, G[static_cast<size_t>(y) * zw + x]);
    }
  for (int y = 0; y < zh; ++y)
    for (int x = 0; x < zw; ++x) {
      // As x0 is exclusive, a full window is 2w wide, not 2w + 1: with w = 20, x = 100 covers
      // columns 81 to 120. At x = 5 the window is cut to columns 0 to 25, and the area shrinks
      // with it.
      const int x0 = std::max(x - w, -1), x1 = std::min(x + w, zw - 1);
      const int y0 = std::max(y - w, -1), y1 = std::min(y + w, zh - 1);
      const int64_t area = static_cast<int64_t>(x1 - x0) * (y1 - y0);
      const uint64_t sum = box(S, x0, y0, x1, y1), sq = box(Q, x0, y0, x1, y1);
      const double ds = static_cast<double>(sum);
      // This is the mean square less the squared mean. The grouping of the operations affects the
      // last bits, and the result is compared pixel by pixel, so it should not be rearranged.
      double var = (static_cast<double>(sq) - ds * (ds / static_cast<double>(area))) / static_cast<double>(area);
      // Rounding can take the variance of a flat window slightly below zero, and sqrt would then
      // return NaN.
      if (var < 0) var = 0;
      // The mean and the deviation are narrowed to float on purpose: keeping them in double could
      // move a threshold across a sample.
      M[static_cast<size_t>(y) * zw + x] = static_cast<float>(sum) / static_cast<float>(area);
      D[static_cast<size_t>(y) * zw + x] = static_cast<float>(std::sqrt(var));
      smax = std::max(smax, D[static_cast<size_t>(y) * zw + x]);
    }
  for (int y = 0; y < zh; ++y)
    for (int x = 0; x < zw; ++x) {
      const size_t i = static_cast<size_t>(y) * zw + x;
      const int pv = p(l + x, t + y);
      const float m = M[i], pf = static_cast<float>(pv);
      // The weight k grows where the gradient is weak and where the pixel and the zone are bright.
      // With G = 0 and both pf and zmean at 200 it is (1 + 0.784) / 2.1, about 0.85. The divisor
      // is the float 2.1f widened to double, which is not the same number as 2.1.
      double k = (static_cast<double>((gmax - G[i]) / gmax) + static_cast<double>(pf + zmean) * 0.5 / 255.0) /
                 static_cast<double>(2.1f);
      // The weight drops by the relative distance between the pixel and its local mean. When both
      // are zero the quotient would be 0 / 0, so the step is skipped.
      if (std::max(pf, m) != 0.0f) k -= static_cast<double>(std::fabs(m - pf) / std::max(pf, m));
      // The threshold drops from the local mean towards zmin as the local contrast falls. With m =
      // 200, zmin = 30, D at half of smax and k = 0.8 it is 200 - 0.5 * 0.8 * 170 = 132. At full
      // contrast it equals the mean. A sample equal to its threshold becomes black.
      const double th = static_cast<double>(m) -
                        (1.0 - static_cast<double>(D[i]) / static_cast<double>(smax)) * k * (static_cast<double>(m) - zmin);
      (*out)[static_cast<size_t>(t + y) * width + l + x] = th >= pv ? 0 : 255;
    }
}

TEST(BinarizeZones, TwoLevelsInsideAndWhiteOutside) {
  // The multiplication repeats the grey value in all three bytes of the 24-bit pixel, so the
  // colours stay neutral.
  auto b = MakeBitmap(120, 90, 24, [](int x, int y) -> uint64_t { return Text(x, y) * 0x010101u; });
  // The zones share columns 60 to 69 and rows 40 to 49, so the test also covers pixels that belong
  // to both.
  RECT zones[2] = {{10, 5, 70, 50}, {60, 40, 115, 88}};
  ASSERT_EQ(V_BinarizeZones(b.get(), zones, 2, 0), VKIP_OK);
  // The result replaces the caller's 24-bit bitmap with an 8-bit one.
  EXPECT_EQ(b->bitDepth, 8);
  int ink = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 120; ++x) {
      const uint64_t v = PixelValue(*b, x, y);
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
      const bool inside = (x >= 10 && x < 70 && y >= 5 && y < 50) || (x >= 60 && x < 115 && y >= 40 && y < 88);
      if (!inside) {
        ASSERT_EQ(v, 255u) << x << "," << y;
      }
      ink += v == 0;
    }
  // An all-white page would pass each check in the loop, so some ink has to be found as well.
  EXPECT_GT(ink, 100);
}

TEST(BinarizeZones, NestedAndThinZones) {
  // The inner zone is emptied but keeps its bottom for the average height:
  // (101 + 31) / 2 = 66, w = 22.
  RECT nested[2] = {{0, 0, 100, 100}, {10, 10, 30, 30}};
  vkip::EmptyNestedZones(nested, 2);
  EXPECT_EQ(nested[1].left, 0);
  EXPECT_EQ(nested[1].top, 0);
  EXPECT_EQ(nested[1].right, 0);
  EXPECT_EQ(nested[1].bottom, 30);
  EXPECT_EQ(nested[0].right, 100);
  // The emptied zone counts as 30 - 0 + 1 = 31 rows instead of its real 21, and the half-size is a
  // third of the average height. With 21 the average would be 61 and the half-size 20.
  EXPECT_EQ(vkip::ZoneWindowHalfSize(nested, 2, 1000), 22);
  // One zone over most of the page: H / 35, or h / 5 on short pages.
  const RECT full = {0, 0, 700, 1000};
  // The division drops the fraction: 1000 / 35 is 28.57 and gives 28.
  EXPECT_EQ(vkip::ZoneWindowHalfSize(&full, 1, 1000), 28);
  const RECT shortPage = {0, 0, 50, 100};
  // On this page 100 / 35 would leave a half-size of just 2, so 100 / 5 = 20 applies.
  EXPECT_EQ(vkip::ZoneWindowHalfSize(&shortPage, 1, 100), 20);

  // A zone 2 pixels wide (or high) is not binarized and ends up white.
  for (const RECT thin : {RECT{10, 5, 12, 40}, RECT{5, 10, 40, 12}}) {
    // The fill of 128 is neither output level, so a page left untouched would fail as well.
    auto b = MakeBitmap(50, 50, 8, [](int, int) -> uint64_t { return 128; });
    RECT z = thin;
    ASSERT_EQ(V_BinarizeZones(b.get(), &z, 1, 0), VKIP_OK);
    const auto px = Pixels(b.get());
    EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 255; }));
  }
}

TEST(BinarizeZones, CallersRegionAndViewAndOneBit) {
  auto b = MakeBitmap(60, 40, 8, Text);
  // The region covers only part of the zone, and it must still be there, row for row, after the
  // bitmap has been binarized.
  const RECT region = {3, 4, 20, 30};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &region, VKP_COMBINE_SET), VKIP_OK);
  const auto before = vkiptest::BitmapSnapshot::Take(b.get());
  RECT z = {0, 0, 60, 40};
  ASSERT_EQ(V_BinarizeZones(b.get(), &z, 1, 7), VKIP_OK);
  const auto after = vkiptest::BitmapSnapshot::Take(b.get());
  EXPECT_TRUE(after.hasRegion);
  EXPECT_EQ(after.regionRows, before.regionRows);

  vkiptest::TestBitmap turned(60, 40, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 8);
  ASSERT_TRUE(turned.ok());
  ASSERT_EQ(V_BinarizeZones(turned.get(), &z, 1, 0), VKIP_OK);
  EXPECT_EQ(turned->viewCode, 1);

  auto one = MakeBitmap(60, 40, 1);
  const auto oneBefore = vkiptest::BitmapSnapshot::Take(one.get());
  ASSERT_EQ(V_BinarizeZones(one.get(), &z, 1, 0), VKIP_OK);
  // A 1-bit bitmap already has two levels, so the call succeeds and changes nothing.
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(one.get()).Diff(oneBefore), "");
}

TEST(BinarizeZones, LargeZoneMatchesTheReference) {
  struct Case {
    int width, height;
    RECT zone;
    bool blocks;  // flat ink and paper blocks, whose thresholds meet their samples exactly
  };
  // A 4000 x 6000 zone: its whole-zone and window totals need 64 bits. A
  // zone off the page's origin shows the window sums start at its edges;
  // its width, 223, leaves columns beyond whole vector steps.
  const Case cases[] = {{4000, 6000, {0, 0, 4000, 6000}, false},
                        {300, 200, {37, 21, 260, 190}, false},
                        {1240, 1748, {0, 0, 1240, 1748}, false},
                        {100, 300, {40, 5, 52, 295}, false},  // a window wider than the zone
                        {300, 200, {5, 3, 290, 199}, true}};
  auto page = [](const Case& c) {
    return MakeBitmap(c.width, c.height, 8, [&c](int x, int y) -> uint64_t {
      // The blocks are 40 x 30 pixels of 0, 128 or 255. Windows inside one block are flat, which
      // brings the ties and the zero mean of the reference into play.
      if (c.blocks) return ((x / 40 + y / 30) % 3 == 0) ? 0 : ((x / 40) % 2 ? 255 : 128);
      // This gives samples from 182 to 245. Even at 182 each, 24,000,000 pixels add up to
      // 4,368,000,000, more than 32 bits can hold.
      return 255 - Text(x, y) / 3;
    });
  };
  // The vector code and the scalar code give the reference's pixels.
  for (const bool scalar : {false, true}) {
    // The switch outlives this test, so it is set back after the loops; otherwise later tests
    // would run the scalar code.
    vkip::SetZoneBinarizerScalarForTest(scalar);
    for (const Case& c : cases) {
      // Three of the five cases remain for the scalar pass, among them the blocks and the window
      // wider than its zone.
      if (scalar && c.width > 1000) continue;  // the scalar code is slow under the sanitizers
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << (scalar ? " scalar" : " vector"));
      auto b = page(c);
      // The samples are copied first because the call overwrites the bitmap, and the reference
      // needs the original page.
      const std::vector<uint8_t> before = Pixels(b.get());
      RECT z = c.zone;
      // The half-size comes from the library itself, so this test checks the thresholds only; the
      // half-size has its own checks in NestedAndThinZones.
      const int w = vkip::ZoneWindowHalfSize(&z, 1, c.height);
      std::vector<uint8_t> want;
      Reference(before, c.width, c.height, z, w, &want);
      ASSERT_EQ(V_BinarizeZones(b.get(), &z, 1, 0), VKIP_OK);
      const std::vector<uint8_t> got = Pixels(b.get());
      // Differences are counted and checked once, since a failure per pixel could print millions
      // of lines.
      size_t diff = 0;
      for (size_t i = 0; i < got.size(); ++i) diff += got[i] != want[i];
      EXPECT_EQ(diff, 0u);
    }
  }
  vkip::SetZoneBinarizerScalarForTest(false);
}

TEST(BinarizeZones, RefusalsAndFaults) {
  auto b = MakeBitmap(30, 20, 8, Text);
  RECT z = {0, 0, 30, 20};
  EXPECT_EQ(V_BinarizeZones(b.get(), &z, 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BinarizeZones(b.get(), nullptr, 1, 0), VKIP_ERR_NULL);
  // The flag is cleared on a copy of the record, so b keeps its own state.
  BitmapRecord empty = *b;
  empty.stateFlags &= ~VKB_STATE_ALLOCATED;
  // With both a zone count of 0 and an unallocated bitmap the count decides the code; with a valid
  // count the missing allocation is reported.
  EXPECT_EQ(V_BinarizeZones(&empty, &z, 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BinarizeZones(&empty, &z, 1, 0), VKIP_ERR_NOTALLOC);
  vkiptest::BitmapSpec spec{30, 20, 8};
  // Row-store bitmaps are refused here, although V_BitmapAdaptiveWienerFilter accepts them.
  spec.memoryKind = VKB_KIND_ROWSTORE;
  auto rows = MakeBitmap(spec, Text);
  EXPECT_EQ(V_BinarizeZones(rows.get(), &z, 1, 0), VKIP_ERR_PARAM);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 40, 30, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 21);
    return r;
  };
  auto call = [](BitmapRecord* bmp) {
    // The zones overlap, and the second ends exactly at the corner of the 40 x 30 bitmap.
    RECT zs[2] = {{2, 2, 30, 20}, {20, 10, 40, 30}};
    return V_BinarizeZones(bmp, zs, 2, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes),
            "");
  vkiptest::SweepOptions o;
  o.pixelsMayChange = true;  // a failed row write leaves the rows before it
  const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); }, call, o);
  EXPECT_EQ(r.failures, "");
  // At least one allocation must have been made to fail, or the empty failure list would prove
  // nothing.
  EXPECT_GT(r.allocPoints, 0);
}

}  // namespace
