// Frame registration and averaging: the similarity from two marker pairs,
// the half-pixel bilinear warp, adding and removing frames, and the render
// stretched by the pixels covered most.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"
#include "vkipcore_utils.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

TEST(StentRegistration, SimilarityFromTwoPairs) {
  struct Case { int x1, y1, x2, y2, X1, Y1, X2, Y2; int ok; float a, b, tx, ty; };
  const Case cases[] = {
      {10, 20, 40, 60, 10, 20, 40, 60, 1, 1, 0, 0, 0},     // equal pairs
      {13, 22, 43, 62, 10, 20, 40, 60, 1, 1, 0, -3, -2},   // moved by (+3, +2)
      {0, 0, 10, 0, 0, 0, 0, 10, 1, 0, -1, 0, 0},          // a quarter turn
      {5, 5, 15, 5, 10, 10, 30, 10, 1, 2, 0, 0, 0},        // twice the size
      {7, 7, 7, 7, 10, 20, 40, 60, 0, 0, 0, 0, 0},         // coincident markers
  };
  for (const Case& c : cases) {
    SimilarityParams p = {9, 9, 9, 9};
    ASSERT_EQ(SimilarityFromMarkers(&p, c.x1, c.y1, c.x2, c.y2, c.X1, c.Y1, c.X2, c.Y2), c.ok) << c.x1;
    if (!c.ok) {
      EXPECT_EQ(p.a, 9) << "written without a solution";
      continue;
    }
    EXPECT_NEAR(p.a, c.a, 1e-4) << c.x1;
    EXPECT_NEAR(p.b, c.b, 1e-4) << c.x1;
    EXPECT_NEAR(p.tx, c.tx, 1e-3) << c.x1;
    EXPECT_NEAR(p.ty, c.ty, 1e-3) << c.x1;
  }
  EXPECT_EQ(SimilarityFromMarkers(nullptr, 0, 0, 1, 1, 0, 0, 1, 1), 0);
}

TEST(StentRegistration, IdentityWarpTakesTwoByTwoMeans) {
  for (int bits : {8, 16}) {
    TestBitmap f(4, 3, bits, 2);
    const int s[3][4] = {{0, 2, 10, 20}, {4, 6, 30, 40}, {8, 8, 50, 60}};
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) SetSample(f.get(), y, x, s[y][x] * (bits == 16 ? 300 : 1));
    const SimilarityParams id = {1, 0, 0, 0};
    std::vector<uint8_t> mask(12, 0);
    std::vector<int32_t> values(12, 0);
    ASSERT_EQ(WarpToReference(f.get(), &id, mask.data(), values.data()), 1);
    const int k = bits == 16 ? 300 : 1;
    EXPECT_EQ(values[0], 3 * k) << bits;  // (0 + 2 + 4 + 6) / 4
    EXPECT_EQ(values[5], (6 + 30 + 8 + 50) * k / 4) << bits;
    for (int i = 0; i < 12; ++i) {
      const bool inside = i % 4 < 3 && i / 4 < 2;  // the last column and row stay unset
      EXPECT_EQ(mask[i], inside ? 1 : 0) << bits << " index " << i;
    }
  }
  TestBitmap twelve(4, 3, 12, 2);
  std::vector<uint8_t> mask(12, 0);
  std::vector<int32_t> values(12, 0);
  const SimilarityParams id = {1, 0, 0, 0};
  EXPECT_EQ(WarpToReference(twelve.get(), &id, mask.data(), values.data()), 0);
  EXPECT_EQ(std::vector<uint8_t>(12, 0), mask);
  const SimilarityParams flat = {0, 0, 0, 0};  // no inverse
  TestBitmap f(4, 3, 8, 2);
  EXPECT_EQ(WarpToReference(f.get(), &flat, mask.data(), values.data()), 0);
}

TEST(StentRegistration, WarpMatchesThePerPixelTest) {
  // Rotations of every quadrant (a quarter turn makes a step 0), scales and
  // shifts that move the frame partly or wholly off itself: the warp that
  // finds each row's run of columns writes what testing every output pixel
  // does.
  struct Case { float angle, scale, tx, ty; };
  const Case cases[] = {{0, 1, 0, 0},     {0, 1, 3.5f, -2.25f}, {90, 1, 40, 0},    {180, 1, 40, 30},
                        {270, 0.8f, 0, 33}, {17, 1.1f, -5, 4},  {-131, 0.7f, 50, 20}, {45, 3, -60, -10},
                        {5, 1, 500, 0},   {0, 1, 0, -29.9f},   {33, 0.05f, 10, 10}};
  for (int bits : {8, 16}) {
    TestBitmap f(41, 31, bits, 2);
    vkiptest::FillRandom(f.get(), 7 + bits);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << bits << " bits, angle " << c.angle << " scale " << c.scale);
      const float r = c.angle * 3.14159265f / 180;
      const SimilarityParams p = {c.scale * std::cos(r), c.scale * std::sin(r), c.tx, c.ty};
      const int n = 41 * 31;
      std::vector<uint8_t> mask(n, 0), wantMask(n, 0);
      std::vector<int32_t> values(n, 0), want(n, 0);
      ASSERT_EQ(WarpToReference(f.get(), &p, mask.data(), values.data()), 1);
      float t[9] = {p.a, -p.b, 0, p.b, p.a, 0, p.tx, p.ty, 1};
      ASSERT_EQ(InvertMatrixFloat(t, t, 3), 1);
      const int32_t dx = static_cast<int32_t>(128 * t[0]), dy = static_cast<int32_t>(128 * t[1]);
      const int32_t ex = static_cast<int32_t>(128 * t[3]), ey = static_cast<int32_t>(128 * t[4]);
      int32_t rowX = 64 + static_cast<int32_t>(128 * t[6]), rowY = 64 + static_cast<int32_t>(128 * t[7]);
      for (int Y = 0; Y < 31; ++Y, rowX += ex, rowY += ey) {
        int32_t px = rowX, py = rowY;
        for (int X = 0; X < 41; ++X, px += dx, py += dy) {
          const int32_t xi = px >> 7, yi = py >> 7;
          if (xi < 0 || xi >= 40 || yi < 0 || yi >= 30) continue;
          const int32_t fx = px & 127, fy = py & 127;
          const int32_t s00 = GetSample(f.get(), yi, xi), s10 = GetSample(f.get(), yi, xi + 1);
          const int32_t s01 = GetSample(f.get(), yi + 1, xi), s11 = GetSample(f.get(), yi + 1, xi + 1);
          const int32_t top = (s10 - s00) * fx + (s00 << 7), bottom = (s11 - s01) * fx + (s01 << 7);
          want[Y * 41 + X] = ((((bottom - top) >> 7) * fy) + top) >> 7;
          wantMask[Y * 41 + X] = 1;
        }
      }
      EXPECT_EQ(mask, wantMask);
      EXPECT_EQ(values, want);
    }
  }
}

TEST(StentRegistration, ShiftedFrameLandsOnTheReference) {
  // A bright pixel at (7, 6) in a frame whose markers moved by (+3, +2):
  // after the warp its cell starts at (4, 4) of the reference.
  TestBitmap f(12, 10, 8, 2);
  SetSample(f.get(), 6, 7, 200);
  SimilarityParams p;
  ASSERT_EQ(SimilarityFromMarkers(&p, 13, 22, 43, 62, 10, 20, 40, 60), 1);
  std::vector<uint8_t> mask(120, 0);
  std::vector<int32_t> values(120, 0);
  ASSERT_EQ(WarpToReference(f.get(), &p, mask.data(), values.data()), 1);
  // A quarter of the pixel in each of the four cells around it (the fixed
  // point truncates).
  EXPECT_NEAR(values[4 * 12 + 4], 50, 1);
  EXPECT_NEAR(values[3 * 12 + 3], 50, 1);
  EXPECT_EQ(values[3 * 12 + 5], 0);
  EXPECT_EQ(mask[9 * 12 + 0], 0);     // maps past the frame's last row
}

TEST(StentRegistration, AddingAndRemovingFramesIsExactAndNeverWraps) {
  std::vector<uint32_t> sum(4, 0), count(4, 0);
  const uint8_t mask[4] = {1, 1, 0, 1};
  const int32_t a[4] = {100, 200, 300, 400}, b[4] = {10, 20, 30, 40};
  AccumulateFrame(sum.data(), count.data(), mask, a, 4, false);
  AccumulateFrame(sum.data(), count.data(), mask, b, 4, false);
  const std::vector<uint32_t> sum2 = sum, count2 = count;
  EXPECT_EQ(sum, (std::vector<uint32_t>{110, 220, 0, 440}));
  EXPECT_EQ(count, (std::vector<uint32_t>{2, 2, 0, 2}));
  AccumulateFrame(sum.data(), count.data(), mask, b, 4, true);
  AccumulateFrame(sum.data(), count.data(), mask, b, 4, false);
  EXPECT_EQ(sum, sum2);
  EXPECT_EQ(count, count2);
  // Removing a frame that was never added leaves empty pixels at 0.
  std::vector<uint32_t> s(4, 0), c(4, 0);
  AccumulateFrame(s.data(), c.data(), mask, a, 4, true);
  EXPECT_EQ(c, (std::vector<uint32_t>(4, 0)));
  EXPECT_EQ(s, (std::vector<uint32_t>(4, 0)));
}

TEST(StentRegistration, RenderStretchesByThePixelsCoveredMost) {
  // Region (1, 1)-(4, 3) of a 5 x 4 output whose samples there span 10..250.
  auto make = [](TestBitmap& out) {
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) SetSample(out.get(), y, x, 77);
    SetSample(out.get(), 1, 1, 10);
    SetSample(out.get(), 2, 3, 250);
  };
  const RECT region = {1, 1, 4, 3};
  {
    TestBitmap out(5, 4, 8, 2);
    make(out);
    // Counts 3 set the stretch (averages 100 .. 200); the border pixel of
    // count 1 has an average far outside and is clamped.
    const uint32_t count[6] = {3, 3, 3, 3, 3, 1};
    const uint32_t sum[6] = {300, 450, 600, 450, 300, 5000};
    ASSERT_EQ(RenderStentImage(out.get(), count, &region, sum), VKIP_OK);
    EXPECT_EQ(GetSample(out.get(), 1, 1), 10);   // avg 100 = Amin -> Omin
    EXPECT_NEAR(GetSample(out.get(), 1, 3), 250, 1);  // avg 200 = Amax -> Omax (the scale truncates)
    EXPECT_NEAR(GetSample(out.get(), 1, 2), 130, 1);
    EXPECT_EQ(GetSample(out.get(), 2, 3), 250);  // clamped
    EXPECT_EQ(GetSample(out.get(), 0, 0), 77);   // outside the region
  }
  {
    // All counted averages equal: they map to Omin.
    TestBitmap out(5, 4, 16, 2);
    make(out);
    const uint32_t count[6] = {2, 2, 2, 2, 2, 2};
    const uint32_t sum[6] = {80, 80, 80, 80, 80, 80};
    RenderStentImage(out.get(), count, &region, sum);
    for (int x = 1; x < 4; ++x) EXPECT_EQ(GetSample(out.get(), 1, x), 10);
  }
  {
    // No pixel with a nonzero average: the averages are written clamped.
    TestBitmap out(5, 4, 8, 2);
    make(out);
    const uint32_t count[6] = {0, 0, 0, 0, 0, 0};
    const uint32_t sum[6] = {0, 0, 0, 0, 0, 0};
    RenderStentImage(out.get(), count, &region, sum);
    EXPECT_EQ(GetSample(out.get(), 2, 2), 10);
  }
  {
    // A region outside the output changes nothing.
    TestBitmap out(5, 4, 8, 2);
    make(out);
    const RECT bad = {3, 3, 9, 9};
    const uint32_t count[36] = {}, sum[36] = {};
    EXPECT_EQ(RenderStentImage(out.get(), count, &bad, sum), VKIP_ERR_PARAM);
    EXPECT_EQ(GetSample(out.get(), 3, 3), 77);
  }
}

}  // namespace

namespace {

// A frame with a ramp and a bright bar, an output and source of its size,
// and the tables of a 30 x 20 region.
struct Sequence {
  TestBitmap frame{40, 30, 8, 2};
  TestBitmap source{40, 30, 8, 2};
  TestBitmap output{40, 30, 8, 2};
  RECT region = {5, 5, 35, 25};
  std::vector<uint32_t> sums = std::vector<uint32_t>(600, 0), counts = std::vector<uint32_t>(600, 0);
  MarkerPair reference = {4, 4, 24, 14};
  Sequence() {
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        SetSample(frame.get(), y, x, (x == 20 ? 250 : 40 + x * 2));
        SetSample(source.get(), y, x, 90);
      }
  }
  int UnSelect(const MarkerPair& p, int flag) {
    return V_UnSelectFrame(output.get(), source.get(), frame.get(), &p, sums.data(), counts.data(), region,
                           &reference, flag);
  }
};

TEST(StentUpdate, RemovingAndAddingBackRestoresTheTablesExactly) {
  Sequence s;
  const MarkerPair shifted = {5, 5, 25, 15};
  ASSERT_EQ(s.UnSelect(s.reference, 0), VKIP_OK);
  ASSERT_EQ(s.UnSelect(shifted, 0), VKIP_OK);
  const std::vector<uint32_t> sums = s.sums, counts = s.counts;
  EXPECT_EQ(counts[0], 2u);
  ASSERT_EQ(s.UnSelect(shifted, 1), VKIP_OK);
  EXPECT_EQ(s.counts[0], 1u);
  ASSERT_EQ(s.UnSelect(shifted, 0), VKIP_OK);
  EXPECT_EQ(s.sums, sums);
  EXPECT_EQ(s.counts, counts);
  // The output is the source outside the region and the stretched average inside.
  EXPECT_EQ(GetSample(s.output.get(), 0, 0), 90);
  EXPECT_EQ(GetSample(s.output.get(), 2, 30), 90);

  // An update that removes the old pair and adds the new one keeps the count.
  const MarkerPair moved = {6, 4, 26, 14};
  ASSERT_EQ(V_UpdateStentImage(s.output.get(), s.source.get(), s.frame.get(), &shifted, &moved, s.sums.data(),
                               s.counts.data(), s.region, &s.reference, 1),
            VKIP_OK);
  EXPECT_EQ(s.counts[0], 2u);
  // Remove old 0 adds a frame that was not counted before.
  ASSERT_EQ(V_UpdateStentImage2(s.output.get(), s.source.get(), s.frame.get(), nullptr, &moved, s.sums.data(),
                                s.counts.data(), &s.region, &s.reference, 0),
            VKIP_OK);
  EXPECT_EQ(s.counts[0], 3u);
}

TEST(StentUpdate, CoincidentPairsNullsAndBadRegions) {
  Sequence s;
  ASSERT_EQ(s.UnSelect(s.reference, 0), VKIP_OK);
  const std::vector<uint32_t> sums = s.sums, counts = s.counts;
  const MarkerPair collapsed = {9, 9, 9, 9};
  SetSample(s.output.get(), 0, 0, 1);
  ASSERT_EQ(s.UnSelect(collapsed, 1), VKIP_OK);
  EXPECT_EQ(s.sums, sums);
  EXPECT_EQ(s.counts, counts);
  EXPECT_EQ(GetSample(s.output.get(), 0, 0), 90);  // still rendered from the source

  // Removing a frame that was never added: counts stay at 0.
  Sequence empty;
  ASSERT_EQ(empty.UnSelect(empty.reference, 1), VKIP_OK);
  EXPECT_EQ(empty.counts, std::vector<uint32_t>(600, 0));

  const MarkerPair& p = s.reference;
  EXPECT_EQ(V_UnSelectFrame(s.output.get(), s.source.get(), s.frame.get(), &p, nullptr, s.counts.data(), s.region,
                            &p, 0),
            VKIP_ERR_NULL);
  EXPECT_EQ(V_UnSelectFrame2(s.output.get(), s.source.get(), s.frame.get(), &p, s.sums.data(), s.counts.data(),
                             nullptr, &p, 0),
            VKIP_ERR_NULL);
  EXPECT_EQ(V_UpdateStentImage(s.output.get(), s.source.get(), s.frame.get(), nullptr, &p, s.sums.data(),
                               s.counts.data(), s.region, &p, 1),
            VKIP_ERR_NULL);
  for (const RECT bad : {RECT{30, 20, 50, 40}, RECT{5, 5, 5, 25}, RECT{-1, 0, 10, 10}}) {
    EXPECT_EQ(V_UnSelectFrame(s.output.get(), s.source.get(), s.frame.get(), &p, s.sums.data(), s.counts.data(), bad,
                              &p, 0),
              VKIP_ERR_PARAM);
  }
  EXPECT_EQ(s.counts, counts);
}

TEST(StentUpdate, FaultsLeakNothing) {
  Sequence s;
  const MarkerPair p = {5, 5, 25, 15};
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 40, 30, 8, 2, nullptr, 1, nullptr, 0);
      },
      [&](BitmapRecord* out) {
        std::vector<uint32_t> sums(600, 0), counts(600, 0);
        return V_UnSelectFrame(out, s.source.get(), s.frame.get(), &p, sums.data(), counts.data(), s.region,
                               &s.reference, 0);
      },
      [] {
        vkiptest::SweepOptions o;
        o.pixelsMayChange = true;  // the output takes the source's data first
        return o;
      }());
  EXPECT_EQ(rep.failures, "");
}

}  // namespace
