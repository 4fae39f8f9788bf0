/*
 * Checks the tracing of a pixel path through four points and the straightening of a page region
 * bounded by two such curved edges. The local path helper copies each traced path into a vector
 * and frees the library's buffer; the column test also uses it to work out where each output
 * column should start and end. Pages are drawn from formulas, so the expected rows and columns can
 * be computed. Successful calls return 1, and their output goes back through the matching free
 * function.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// The points arrive by value, so the call works on its own copy and the caller's list stays as it
// was. The path is copied before its buffer is freed.
std::vector<POINT> Bezier(std::vector<POINT> in) {
  POINT* path = nullptr;
  int count = -1;
  EXPECT_EQ(V_BezierPath(in.data(), &path, &count, 0), 1);
  std::vector<POINT> out(path, path + count);
  V_FreeBezierPath(path);
  return out;
}

// The straight case runs from 0 to 99 but yields 99 points, x = 0 to 98, so the end point itself
// may be left out. That is why the end check allows a distance of 2 while the start must match
// exactly.
TEST(BezierPath, KnownPathsAreContinuousAndStartAtTheFirstPoint) {
  struct Case {
    std::vector<POINT> in;
    int count;  // -1: not fixed
  } cases[] = {
      {{{0, 0}, {33, 0}, {66, 0}, {99, 0}}, 99},
      {{{7, 7}, {7, 7}, {7, 7}, {7, 7}}, 1},
      {{{10, 10}, {60, 80}, {-40, 80}, {10, 10}}, -1},  // a closed loop
      {{{0, 0}, {10, 300}, {20, -300}, {30, 5}}, -1},   // inner points far off the chord
      {{{500, 20}, {300, 40}, {200, 40}, {0, 20}}, -1},
  };
  for (const Case& c : cases) {
    const std::vector<POINT> p = Bezier(c.in);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p[0].x, c.in[0].x);
    EXPECT_EQ(p[0].y, c.in[0].y);
    if (c.count >= 0) {
      EXPECT_EQ((int)p.size(), c.count);
    }
    // Neighbours must differ, yet by at most one pixel in x and in y: no repeats and no gaps, with
    // diagonal steps allowed.
    for (size_t i = 1; i < p.size(); ++i) {
      EXPECT_TRUE(p[i].x != p[i - 1].x || p[i].y != p[i - 1].y) << i;
      EXPECT_LE(std::abs(p[i].x - p[i - 1].x), 1) << "gap at " << i;
      EXPECT_LE(std::abs(p[i].y - p[i - 1].y), 1) << "gap at " << i;
    }
    const POINT end = p.back();
    EXPECT_LE(std::abs(end.x - c.in[3].x) + std::abs(end.y - c.in[3].y), 2);
  }
  const std::vector<POINT> line = Bezier({{0, 0}, {33, 0}, {66, 0}, {99, 0}});
  for (int i = 0; i < 99; ++i) EXPECT_EQ(line[i].x, i);
  // The loop starts and ends at one point, so a path collapsed to that point would pass every
  // check above; the length rules this out.
  EXPECT_GT(Bezier({{10, 10}, {60, 80}, {-40, 80}, {10, 10}}).size(), 100u);
}

TEST(BezierPath, NullArguments) {
  POINT pts[4] = {};
  POINT* path = nullptr;
  int count = 0;
  EXPECT_EQ(V_BezierPath(nullptr, &path, &count, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BezierPath(pts, nullptr, &count, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BezierPath(pts, &path, nullptr, 0), VKIP_ERR_PARAM);
  V_FreeBezierPath(nullptr);
  V_FreeUnWarpBitmap(nullptr);
}

// A page whose content lies between the parabolas y = top + a (x - 200)^2
// and y = top + 200 + a (x - 200)^2: three curved lines at a quarter, half
// and three quarters of the way down.
constexpr double kBend = 0.0012;
int Curve(int x, int offset) { return (int)std::lround(50 + offset + kBend * (x - 200) * (x - 200)); }

// Order of the eight points: corners clockwise from top left, then two inner points of the top
// edge and two of the bottom edge, both left to right. All lie on the parabolas; for example
// Curve(50, 0) = 50 + 0.0012 * 22500 = 77.
std::vector<POINT> CurvedEdges() {
  return {{50, Curve(50, 0)},    {350, Curve(350, 0)},   {350, Curve(350, 200)}, {50, Curve(50, 200)},
          {150, Curve(150, 0)},  {250, Curve(250, 0)},   {150, Curve(150, 200)}, {250, Curve(250, 200)}};
}

TEST(UnWarp, CurvedLinesComeOutStraight) {
  vkiptest::BitmapHolder page = MakeBitmap(400, 400, 8, [](int x, int y) -> uint64_t {
    for (int f = 50; f <= 150; f += 50)
      if (std::abs(y - Curve(x, f)) <= 1) return 0;
    return 255;
  });
  std::vector<POINT> edges = CurvedEdges();
  BitmapRecord* out = nullptr;
  ASSERT_EQ(V_UnWarp(page.get(), &out, edges.data(), 12345), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->bitDepth, 8);
  EXPECT_EQ(out->pixelHeight, 200);
  // The edge's ends are 300 pixels apart in x, and the output is as wide as the path along the
  // curve.
  EXPECT_GT(out->pixelWidth, 300);
  for (int f = 50; f <= 150; f += 50) {
    int lo = 1 << 30, hi = -1;
    for (int x = 0; x < out->pixelWidth; ++x) {
      int sum = 0, n = 0;
      // The window of 12 rows either side holds one line only, as lines are 50 rows apart. The
      // mean of the black rows gives the line's centre, and the check on n also guards the
      // division.
      for (int y = f - 12; y <= f + 12; ++y)
        if (PixelValue(*out, x, y) == 0) sum += y, ++n;
      ASSERT_GT(n, 0) << "line " << f << " lost at column " << x;
      lo = std::min(lo, sum / n);
      hi = std::max(hi, sum / n);
    }
    EXPECT_LE(hi - lo, 2) << "line " << f;
    EXPECT_LE(std::abs(lo - f), 3) << "line " << f;
  }
  V_FreeUnWarpBitmap(out);
}

TEST(UnWarp, ColumnsRunTowardsTheirBottomPartner) {
  // A bottom edge about twice as long as the top one: column i runs from
  // top point i towards bottom point trunc(i s + 0.48), s = (nB - 1) / (nT - 1).
  // Each pixel holds its own x in its blue and green bytes, so the last row
  // tells where its column ended.
  POINT edges[8] = {{0, 0}, {100, 0}, {199, 256}, {0, 256}, {33, 0}, {67, 0}, {66, 256}, {133, 256}};
  // Points are reordered to run left to right along each edge: 0, 4, 5, 1 for the top and 3, 6, 7,
  // 2 for the bottom. The top path's 100 points set the output width and the divisor 99 below.
  const std::vector<POINT> top = Bezier({edges[0], edges[4], edges[5], edges[1]});
  const std::vector<POINT> bottom = Bezier({edges[3], edges[6], edges[7], edges[2]});
  ASSERT_EQ(top.size(), 100u);
  vkiptest::BitmapHolder page =
      MakeBitmap(260, 420, 24, [](int x, int) -> uint64_t { return (uint64_t)(x & 255) | (uint64_t)(x >> 8) << 8; });
  BitmapRecord* out = nullptr;
  ASSERT_EQ(V_UnWarp(page.get(), &out, edges, 0), 1);
  ASSERT_EQ(out->pixelWidth, 100);
  ASSERT_EQ(out->bitDepth, 24);
  const double s = (double)(bottom.size() - 1) / 99;
  for (int i = 0; i < 100; ++i) {
    // With 199 bottom points s is 2, so column 10 ends at bottom point trunc(20.48) = 20.
    const int partner = bottom[(size_t)(i * s + 0.48)].x;
    EXPECT_NEAR((int)(PixelValue(*out, i, out->pixelHeight - 1) & 0xFFFF), partner, 1) << i;
    EXPECT_EQ((int)(PixelValue(*out, i, 0) & 0xFFFF), i);
  }
  V_FreeUnWarpBitmap(out);
}

TEST(UnWarp, OneBitPageGivesOneBitResultAndStaysOneBit) {
  vkiptest::BitmapSpec spec;
  spec.width = 400;
  spec.height = 400;
  spec.bits = 1;
  vkiptest::BitmapHolder page = MakeBitmap(spec, [](int x, int y) -> uint64_t {
    return std::abs(y - Curve(x, 100)) <= 1 ? 0 : 1;
  });
  page->viewCode = 4;  // bottom-left view: turned to top-left and left so
  std::vector<POINT> edges = CurvedEdges();
  BitmapRecord* out = nullptr;
  ASSERT_EQ(V_UnWarp(page.get(), &out, edges.data(), 0), 1);
  EXPECT_EQ(page->bitDepth, 1);
  EXPECT_EQ(page->viewCode, 1);
  EXPECT_EQ(out->bitDepth, 1);
  V_FreeUnWarpBitmap(out);
}

TEST(UnWarp, Errors) {
  vkiptest::BitmapHolder page = MakeBitmap(64, 64, 8);
  POINT good[8] = {{0, 0}, {60, 0}, {60, 60}, {0, 60}, {20, 0}, {40, 0}, {20, 60}, {40, 60}};
  // Top and bottom edges coincide, leaving no height.
  POINT flat[8] = {{0, 0}, {60, 0}, {60, 0}, {0, 0}, {20, 0}, {40, 0}, {20, 0}, {40, 0}};
  // All four top points are equal, so the top path has a single point and nT - 1 in the column
  // spacing would be zero.
  POINT onePointTop[8] = {{5, 0}, {5, 0}, {60, 60}, {0, 60}, {5, 0}, {5, 0}, {20, 60}, {40, 60}};
  BitmapRecord* out = nullptr;
  EXPECT_EQ(V_UnWarp(nullptr, &out, good, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_UnWarp(page.get(), nullptr, good, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_UnWarp(page.get(), &out, nullptr, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_UnWarp(page.get(), &out, flat, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_UnWarp(page.get(), &out, onePointTop, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(out, nullptr);
  vkiptest::BitmapHolder deep = MakeBitmap(64, 64, 16);
  EXPECT_EQ(V_UnWarp(deep.get(), &out, good, 0), VKIP_ERR_DEPTH);
  // A record with a valid size and depth but no pixels.
  vkiptest::BitmapHolder empty;
  empty->recordSize = VKB_BITMAP_RECORD_SIZE;
  empty->bitDepth = 8;
  EXPECT_EQ(V_UnWarp(empty.get(), &out, good, 0), VKIP_ERR_PARAM);
}

TEST(UnWarp, FaultSweep) {
  POINT edges[8] = {{0, 2}, {60, 0}, {62, 60}, {0, 58}, {20, 5}, {40, 5}, {20, 55}, {40, 55}};
  const vkiptest::SweepReport report = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) {
        vkiptest::BitmapHolder b = MakeBitmap(64, 64, 8, [](int x, int y) -> uint64_t { return (x * 7 + y) & 255; });
        return DuplicateImage(out, b.get(), VKB_BITMAP_RECORD_SIZE);
      },
      [&](BitmapRecord* b) {
        BitmapRecord* out = nullptr;
        const int r = V_UnWarp(b, &out, edges, 0);
        // Runs after failed calls too; out starts null, and freeing null is accepted.
        V_FreeUnWarpBitmap(out);
        return r;
      });
  EXPECT_EQ(report.failures, "");
  // Guards against a sweep that passes because it met hardly any allocations to fail.
  EXPECT_GT(report.allocPoints, 2);
}

}  // namespace
