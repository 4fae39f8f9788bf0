// Fast 1-bit rotation: the sine table and its quadrant rules, exact turns,
// angle reduction, output size, fill colour under both palette orders,
// views, storage kinds, progress, refusals and injected faults.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "geometry_testing.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_geometry.h"

namespace {

using geomtest::Grid;
using geomtest::ReadGrid;
using geomtest::WriteGrid;
using vkiptest::BitmapSnapshot;
using vkiptest::TestBitmap;

Grid RandomGrid(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Grid g(static_cast<size_t>(h), std::vector<uint32_t>(static_cast<size_t>(w)));
  for (auto& row : g)
    for (auto& v : row) v = rng() & 1;
  return g;
}

TEST(SineTable, PinnedEntriesAndQuadrants) {
  EXPECT_EQ(SineTableQ14(0), 0);
  EXPECT_EQ(SineTableQ14(3000), 8192);
  EXPECT_EQ(SineTableQ14(4500), 11585);
  EXPECT_EQ(SineTableQ14(9000), 16384);
  // Every quadrant, its boundaries and their neighbours, against the
  // rounded sine and cosine.
  for (int a : {0, 1, 2999, 4500, 8999, 9000, 9001, 13500, 17999, 18000, 18001, 22500, 26999, 27000, 27001,
                31500, 35999}) {
    const double rad = a * 3.14159265358979323846 / 18000.0;
    EXPECT_EQ(TableSine(a), std::lround(16384.0 * std::sin(rad))) << a;
    EXPECT_EQ(TableCosine(a), std::lround(16384.0 * std::cos(rad))) << a;
  }
  EXPECT_EQ(ReduceAngle(-100), 35900);
  EXPECT_EQ(ReduceAngle(72000), 0);
  EXPECT_EQ(ReduceAngle(-36001), 35999);
}

// A half turn moves every pixel exactly: columns and rows reversed, for
// every storage kind and with either fill.
TEST(FastLossyRotate, HalfTurnIsAPointMirror) {
  struct Case {
    int w, h;
    uint32_t kind, fill;
  };
  const Case cases[] = {{37, 23, VKB_KIND_CONVENTIONAL, 0},
                        {40, 9, VKB_KIND_CONVENTIONAL, 0xFFFFFF},
                        {37, 23, VKB_KIND_ROWSTORE, 0},
                        {1, 1, VKB_KIND_CONVENTIONAL, 0}};
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, 1, -1, c.kind);
    ASSERT_TRUE(b.ok());
    const Grid in = RandomGrid(c.w, c.h, 7);
    WriteGrid(b.get(), in);
    ASSERT_EQ(FastLossyRotate(b.get(), 18000, 0, c.fill), VKIP_OK);
    ASSERT_EQ(b->pixelWidth, c.w);
    ASSERT_EQ(b->pixelHeight, c.h);
    const Grid out = ReadGrid(b.get());
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) wrong += out[y][x] != in[c.h - 1 - y][c.w - 1 - x];
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " kind " << c.kind;
  }
}

TEST(FastLossyRotate, NegativeAngleIsReducedAndTurnsAgainstPositive) {
  TestBitmap a(61, 47, 1), b(61, 47, 1);
  const Grid in = RandomGrid(61, 47, 3);
  WriteGrid(a.get(), in);
  WriteGrid(b.get(), in);
  ASSERT_EQ(FastLossyRotate(a.get(), -100, 0, 0), VKIP_OK);
  ASSERT_EQ(FastLossyRotate(b.get(), 35900, 0, 0), VKIP_OK);
  EXPECT_EQ(ReadGrid(a.get()), ReadGrid(b.get()));

  // A positive angle turns clockwise as seen with rows running down: a
  // point right of the centre moves down.
  TestBitmap c(101, 101, 1);
  Grid dot(101, std::vector<uint32_t>(101, 1));
  dot[50][95] = 0;  // black dot on white, 45 pixels right of the centre
  WriteGrid(c.get(), dot);
  ASSERT_EQ(FastLossyRotate(c.get(), 1000, 0, 0xFFFFFF), VKIP_OK);
  const Grid out = ReadGrid(c.get());
  int found = 0;
  for (int y = 0; y < 101; ++y)
    for (int x = 0; x < 101; ++x)
      if (!out[y][x]) {
        ++found;
        EXPECT_GT(y, 50);  // 45 sin(10 deg) = 7.8 rows lower
        EXPECT_NEAR(y, 58, 1);
      }
  EXPECT_GE(found, 1);
}

TEST(FastLossyRotate, QuarterTurnSizeFollowsTheFlags) {
  const Grid in = RandomGrid(40, 24, 5);
  // Flags 0 keep the size (the mapped corners are cut off).
  TestBitmap kept(40, 24, 1);
  WriteGrid(kept.get(), in);
  ASSERT_EQ(FastLossyRotate(kept.get(), 9000, 0, 0), VKIP_OK);
  EXPECT_EQ(kept->pixelWidth, 40);
  EXPECT_EQ(kept->pixelHeight, 24);

  // The enlarging flag takes the kernel's quarter turn, which must turn the
  // same way as the mapping does (the centre flag forces the mapping).
  for (int angle : {9000, 27000}) {
    TestBitmap quarter(40, 24, 1), mapped(40, 24, 1);
    WriteGrid(quarter.get(), in);
    WriteGrid(mapped.get(), in);
    ASSERT_EQ(FastLossyRotate(quarter.get(), angle, ROTATE_ENLARGE, 0), VKIP_OK);
    ASSERT_EQ(FastLossyRotateWithProgress(mapped.get(), angle, ROTATE_CENTRE, 0, 0, 100, 20.0f, 12.0f), VKIP_OK);
    EXPECT_EQ(quarter->pixelWidth, 24);
    EXPECT_EQ(quarter->pixelHeight, 40);
    EXPECT_EQ(ReadGrid(quarter.get()), ReadGrid(mapped.get())) << angle;
  }
}

TEST(FastLossyRotate, EnlargedSizeAndResolution) {
  TestBitmap b(100, 50, 1);
  b->dpiX = 200;
  b->dpiY = 400;
  ASSERT_EQ(FastLossyRotate(b.get(), 3000, ROTATE_ENLARGE, 0), VKIP_OK);
  // 100 cos 30 + 50 sin 30 = 111.6 and 100 sin 30 + 50 cos 30 = 93.3, each
  // plus 0.6 and truncated.
  EXPECT_EQ(b->pixelWidth, 112);
  EXPECT_EQ(b->pixelHeight, 93);
  const double ac = 14189, as = 8192;
  EXPECT_EQ(b->dpiX, static_cast<int>((100 * ac + 50 * as) / (100 * ac / 200 + 50 * as / 400) + 0.5));
  EXPECT_EQ(b->dpiY, static_cast<int>((100 * as + 50 * ac) / (100 * as / 200 + 50 * ac / 400) + 0.5));
}

// Fill 0 takes the darker palette entry, anything else the brighter one,
// whatever the palette order: the uncovered corner shows it and the turned
// page keeps its own colour.
TEST(FastLossyRotate, FillFollowsBrightnessInBothPaletteOrders) {
  struct Case {
    bool whiteFirst;
    uint32_t fill;
    uint32_t cornerBit;
  };
  const Case cases[] = {{false, 0, 0}, {false, 0x123456, 1}, {true, 0, 1}, {true, 0xFFFFFF, 0}};
  for (const Case& c : cases) {
    TestBitmap b(64, 64, 1);
    if (c.whiteFirst) {
      RGBQUAD* p = b->paletteEntries;
      std::swap(p[0], p[1]);
    }
    const uint32_t page = 1 - c.cornerBit;
    WriteGrid(b.get(), Grid(64, std::vector<uint32_t>(64, page)));
    ASSERT_EQ(FastLossyRotate(b.get(), 4500, 0, c.fill), VKIP_OK);
    const Grid out = ReadGrid(b.get());
    EXPECT_EQ(out[0][0], c.cornerBit) << c.whiteFirst << " " << c.fill;
    EXPECT_EQ(out[63][63], c.cornerBit) << c.whiteFirst << " " << c.fill;
    EXPECT_EQ(out[32][32], page) << c.whiteFirst << " " << c.fill;
  }
}

// A solid page turned by a deskew-sized angle keeps no holes inside.
TEST(FastLossyRotate, SmallAnglesLeaveNoHolesInside) {
  for (int angle : {45, 179, -313, 1019}) {
    const int n = 200;
    TestBitmap b(n, n, 1);
    WriteGrid(b.get(), Grid(n, std::vector<uint32_t>(n, 0)));  // all black
    ASSERT_EQ(FastLossyRotate(b.get(), angle, 0, 0xFFFFFF), VKIP_OK);
    const Grid out = ReadGrid(b.get());
    const double t = angle * 3.14159265358979323846 / 18000.0;
    int holes = 0;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        // Back into the source: inside by more than two pixels must be ink.
        const double dx = x + 0.5 - n / 2.0, dy = y + 0.5 - n / 2.0;
        const double sx = dx * std::cos(t) + dy * std::sin(t) + n / 2.0;
        const double sy = -dx * std::sin(t) + dy * std::cos(t) + n / 2.0;
        if (sx > 2 && sy > 2 && sx < n - 2 && sy < n - 2) holes += out[y][x] != 0;
      }
    EXPECT_EQ(holes, 0) << angle;
  }
}

// The mapping pixel by pixel, as plainly as it can be said: the centre of
// each source pixel is followed in Q14 steps and written to the output
// pixel it lands on (and to the right neighbour while the column fraction
// is positive); bytes equal to the fill byte write nothing. Same size,
// turned about the centre.
Grid ReferenceTurn(const Grid& in, int angle, uint32_t fillBit) {
  const int H = static_cast<int>(in.size()), W = static_cast<int>(in[0].size());
  const int a = ReduceAngle(angle);
  const int C = TableCosine(a), S = TableSine(a);
  const uint32_t fillByte = fillBit ? 0xFF : 0x00;
  auto step = [](int& whole, int& f, int d) {
    f += d;
    if (f > 8192) ++whole, f -= 16384;
    else if (f <= -8192) --whole, f += 16384;
  };
  const float cx = W / 2.0f, cy = H / 2.0f, c = C / 16384.0f, s = S / 16384.0f;
  const float X0 = (0.5f - cx) * c - (0.5f - cy) * s + cx, Y0 = (0.5f - cx) * s + (0.5f - cy) * c + cy;
  int rx = static_cast<int>(std::trunc(X0)), ry = static_cast<int>(std::trunc(Y0));
  int rxf = static_cast<int>(std::trunc((X0 - (rx + 0.5f)) * 16384.0f));
  int ryf = static_cast<int>(std::trunc((Y0 - (ry + 0.5f)) * 16384.0f));
  Grid out(static_cast<size_t>(H), std::vector<uint32_t>(static_cast<size_t>(W), fillBit));
  for (int r = 0; r < H; ++r) {
    int x = rx, xf = rxf, y = ry, yf = ryf;
    for (int i = 0; i < W; ++i) {
      uint32_t byte = 0;  // the stored byte, pad bits clear
      for (int k = 0; k < 8; ++k) {
        const int col = (i & ~7) + k;
        byte = (byte << 1) | (col < W ? in[r][col] : 0);
      }
      if (byte != fillByte && y >= 0 && y < H) {
        if (x >= 0 && x < W) out[y][x] = in[r][i];
        if (xf > 0 && x + 1 >= 0 && x + 1 < W) out[y][x + 1] = in[r][i];
      }
      step(x, xf, C);
      step(y, yf, S);
    }
    step(rx, rxf, -S);
    step(ry, ryf, C);
  }
  return out;
}

// Pages of sparse ink (long runs of paper), dense ink and noise, turned by
// angles inside and outside the range the word spans serve.
TEST(FastLossyRotate, MatchesThePixelByPixelMapping) {
  std::mt19937 rng(17);
  for (int density : {2, 30, 50}) {
    for (int angle : {1, 45, 150, -179, 700, -1019, 2999, 3001, -4500, 6000, 13000, 17990, 21000, 33000}) {
      for (uint32_t fill : {0u, 1u}) {
        const int W = 150 + static_cast<int>(rng() % 60), H = 90 + static_cast<int>(rng() % 40);
        Grid in(static_cast<size_t>(H), std::vector<uint32_t>(static_cast<size_t>(W), 1 - fill));
        for (auto& row : in)
          for (auto& v : row)
            if (static_cast<int>(rng() % 100) >= density) v = fill;
        // A few solid blocks, so that whole bytes of ink occur too.
        for (int y = 10; y < 20; ++y)
          for (int x = 20; x < 90; ++x) in[y][x] = 1 - fill;
        TestBitmap b(W, H, 1);
        WriteGrid(b.get(), in);
        ASSERT_EQ(FastLossyRotate(b.get(), angle, 0, fill ? 0xFFFFFF : 0), VKIP_OK);
        EXPECT_EQ(ReadGrid(b.get()), ReferenceTurn(in, angle, fill))
            << "density " << density << " angle " << angle << " fill " << fill << " " << W << "x" << H;
      }
    }
  }
  // Pages narrower than one machine word: every word merged into a row is
  // clipped at its right edge.
  for (int angle : {1, 150, -700, 2999}) {
    for (uint32_t fill : {0u, 1u}) {
      const int W = 9 + static_cast<int>(rng() % 48), H = 40 + static_cast<int>(rng() % 30);
      Grid in = RandomGrid(W, H, rng());
      TestBitmap b(W, H, 1);
      WriteGrid(b.get(), in);
      ASSERT_EQ(FastLossyRotate(b.get(), angle, 0, fill ? 0xFFFFFF : 0), VKIP_OK);
      EXPECT_EQ(ReadGrid(b.get()), ReferenceTurn(in, angle, fill)) << "angle " << angle << " " << W << "x" << H;
    }
  }
}

TEST(FastLossyRotate, ViewsAreFoldedIntoTheAngle) {
  const Grid in = RandomGrid(30, 20, 9);
  // View 3 is a half turn of view 1: a half turn of it only rewrites the view.
  TestBitmap b(30, 20, 1, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
  WriteGrid(b.get(), in);
  ASSERT_EQ(FastLossyRotate(b.get(), 18000, 0, 0), VKIP_OK);
  EXPECT_EQ(b->viewCode, 1);
  EXPECT_EQ(ReadGrid(b.get()), in);

  // Bottom-left storage turns its stored rows the other way, so the same
  // displayed turn gives the stored pixels of the mirrored page.
  TestBitmap topLeft(30, 20, 1), bottomLeft(30, 20, 1, -1, VKB_KIND_CONVENTIONAL, nullptr, 4);
  Grid flipped(in.rbegin(), in.rend());
  WriteGrid(topLeft.get(), in);
  WriteGrid(bottomLeft.get(), flipped);
  ASSERT_EQ(FastLossyRotate(topLeft.get(), 700, 0, 0), VKIP_OK);
  ASSERT_EQ(FastLossyRotate(bottomLeft.get(), 700, 0, 0), VKIP_OK);
  EXPECT_EQ(bottomLeft->viewCode, 4);
  const Grid a = ReadGrid(topLeft.get());
  Grid c = ReadGrid(bottomLeft.get());
  std::reverse(c.begin(), c.end());
  int differ = 0;
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) differ += a[y][x] != c[y][x];
  EXPECT_LE(differ, 30 * 20 / 20);  // the same turn up to the mapping's rounding
}

int VKAPI Stop(int, void* calls) {
  ++*static_cast<int*>(calls);
  return 0;
}
int VKAPI Count(int percent, void* seen) {
  static_cast<std::vector<int>*>(seen)->push_back(percent);
  return 1;
}

TEST(FastLossyRotate, StatusCallback) {
  // An answer of 0 stops the work: pixels and view as before, 0 returned.
  for (int angle : {0, 500, 9000}) {
    TestBitmap b(32, 32, 1, -1, VKB_KIND_CONVENTIONAL, nullptr, 2);
    WriteGrid(b.get(), RandomGrid(32, 32, 11));
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int calls = 0;
    SwapStatusCallback(&Stop, &calls, nullptr, nullptr);
    const int r = FastLossyRotate(b.get(), angle, 0, 0);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 0) << angle;
    EXPECT_GE(calls, 1) << angle;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << angle;
  }
  // Rows report a whole step plus a carried remainder, from start to end.
  TestBitmap b(16, 7, 1);
  std::vector<int> seen;
  SwapStatusCallback(&Count, &seen, nullptr, nullptr);
  const int r = FastLossyRotateWithProgress(b.get(), 300, 0, 0, 67, 100, 0, 0);
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  ASSERT_EQ(r, VKIP_OK);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 67);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(FastLossyRotate, Refusals) {
  EXPECT_EQ(FastLossyRotate(nullptr, 100, 0, 0), VKIP_ERR_NOBITMAP);
  TestBitmap grey(8, 8, 8);
  EXPECT_EQ(FastLossyRotate(grey.get(), 100, 0, 0), VKIP_ERR_PARAM);
  TestBitmap b(8, 8, 1);
  b->recordSize = 200;
  EXPECT_EQ(FastLossyRotate(b.get(), 100, 0, 0), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  EXPECT_EQ(FastLossyRotateWithProgress(b.get(), 100, ROTATE_CENTRE, 0, 0, 100, NAN, 1.0f), VKIP_ERR_PARAM);
  BitmapRecord empty{};
  empty.recordSize = VKIP_BITMAP_RECORD_SIZE;
  empty.bitDepth = 1;
  EXPECT_EQ(FastLossyRotate(&empty, 100, 0, 0), VKIP_ERR_NOBITMAP);
  // An older, shorter record is accepted and keeps its size.
  TestBitmap old(8, 8, 1);
  old->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
  EXPECT_EQ(FastLossyRotate(old.get(), 100, ROTATE_ENLARGE, 0), VKIP_OK);
  EXPECT_EQ(old->recordSize, VKIP_BITMAP_RECORD_SIZE_OLD);
}

TEST(FastLossyRotate, FaultSweep) {
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    auto make = [kind](BitmapRecord* out) {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, kind, 33, 21, 1, 0, nullptr, 5, nullptr, 0);
      if (r == VKIP_OK) vkiptest::FillRandom(out, 4);
      return r;
    };
    const vkiptest::SweepReport rep =
        vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return FastLossyRotate(b, 1234, ROTATE_ENLARGE, 0); });
    EXPECT_EQ(rep.failures, "") << kind;
    EXPECT_GT(rep.allocPoints, 0);
    EXPECT_GT(rep.rowPoints, 0);
  }
}

}  // namespace
