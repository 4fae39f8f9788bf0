// Salt-and-pepper repair: the export against a plain raster-order
// reference on noisy images of many widths, the per-pixel rules on prepared
// neighbourhoods, refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "binarize/saltpepper.cpp"
#include "harness.h"
#include "plane_testing.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

using binarize_testing::Plane;
using binarize_testing::ReadPlane;
using binarize_testing::WritePlane;

bool Extreme(int v) { return v == 0 || v == 255; }

int LowerMedianOf(std::vector<int> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return v[n % 2 ? n / 2 : n / 2 - 1];
}

// Pixel by pixel in raster order on one array, so that every repaired value
// is seen by the pixels after it.
Plane Reference(Plane p) {
  const int H = static_cast<int>(p.size()), W = static_cast<int>(p[0].size());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (!Extreme(p[y][x])) continue;
      const int cx = std::clamp(x, 1, W - 2), cy = std::clamp(y, 1, H - 2);
      std::vector<int> ring;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if ((dx || dy) && !Extreme(p[cy + dy][cx + dx])) ring.push_back(p[cy + dy][cx + dx]);
      const bool interior = x >= 2 && x <= W - 3 && y >= 2 && y <= H - 3;
      if (!interior) {
        if (!ring.empty()) p[y][x] = LowerMedianOf(ring);
        continue;
      }
      if (ring.size() >= 3) {
        p[y][x] = LowerMedianOf(ring);
        continue;
      }
      std::vector<int> window;
      int sum = 0;
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int v = p[y + dy][x + dx];
          sum += v;
          if ((dx || dy) && !Extreme(v)) window.push_back(v);
        }
      p[y][x] = window.empty() ? sum / 25 : LowerMedianOf(window);
    }
  return p;
}

// Impulses of 0 and 255 at random (or only 0: dark areas where windows
// hold no usable value and the mean of 0 keeps pixels extreme).
Plane Noisy(int w, int h, int percent, uint32_t seed, bool onlyZero = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> grey(1, 254), pct(0, 99), coin(0, 1);
  Plane p(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
  for (auto& row : p)
    for (int& v : row) v = pct(rng) < percent ? (onlyZero ? 0 : 255 * coin(rng)) : grey(rng);
  return p;
}

TEST(SaltPepper, MatchesTheRasterOrderReference) {
  struct Case { int w, h, percent; uint32_t kind; };
  const Case cases[] = {
      {5, 5, 30, VKB_KIND_CONVENTIONAL},  {6, 7, 60, VKB_KIND_CONVENTIONAL}, {7, 9, 20, VKB_KIND_ROWSTORE},
      {8, 5, 45, VKB_KIND_CONVENTIONAL},  {37, 23, 1, VKB_KIND_CONVENTIONAL}, {61, 40, 10, VKB_KIND_ROWSTORE},
      {50, 50, 60, VKB_KIND_CONVENTIONAL}, {9, 9, 0, VKB_KIND_CONVENTIONAL},  {11, 8, 100, VKB_KIND_CONVENTIONAL}};
  for (const Case& c : cases) {
    const Plane in = Noisy(c.w, c.h, c.percent, static_cast<uint32_t>(c.w * 31 + c.h));
    TestBitmap b(c.w, c.h, 8, -1, c.kind);
    WritePlane(b.get(), in);
    ASSERT_EQ(V_RemoveSaltPepperNoise(b.get()), VKIP_OK) << c.w << "x" << c.h;
    EXPECT_EQ(ReadPlane(b.get()), Reference(in)) << c.w << "x" << c.h << " at " << c.percent << "%";
  }
}

// RepairInPlace with the given inner-row path on a copy of p (rows padded).
Plane RepairWithPath(const Plane& p, int level) {
  const int H = static_cast<int>(p.size()), W = static_cast<int>(p[0].size());
  const size_t stride = static_cast<size_t>(W) + 3;
  std::vector<uint8_t> data(stride * H, 0);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) data[y * stride + x] = static_cast<uint8_t>(p[y][x]);
  RepairInPlace repair{W, H, data.data(), stride, {}};
  repair.level = level;
  repair.Run();
  Plane out = p;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) out[y][x] = data[y * stride + x];
  return out;
}

// Every inner-row path this processor has, on widths around the 32- and
// 64-column blocks (one block, an overlapping last block, several, 64 then
// 32 columns), with runs of impulses that cross blocks and batches of 32
// impulses, and rings too poor to decide.
TEST(SaltPepper, EveryRowPathMatchesTheReference) {
  for (int level = 0; level <= WidestLevel(); ++level) {
    for (int w : {36, 37, 68, 69, 100, 101, 132, 150})
      for (int percent : {1, 5, 30, 60, 90, 97}) {
        Plane in = Noisy(w, 11, percent, static_cast<uint32_t>(w * 7 + percent), percent == 97);
        if (percent == 5)
          for (int x = 3; x < w - 3; ++x) in[4][x] = in[7][x] = 255 * (x % 2);  // rows 4 and 7 all impulses
        EXPECT_EQ(RepairWithPath(in, level), Reference(in)) << "path " << level << ", " << w << " wide at " << percent << "%";
      }
    // A dark field with one grey sample: pixel (w - 9, 4) keeps 0 (its
    // window holds no usable value) before (w - 8, 4) takes the grey; it lies
    // where the last block overlaps the one before and must not be taken
    // again.
    for (int w : {37, 69}) {
      Plane dark(9, std::vector<int>(static_cast<size_t>(w), 0));
      dark[6][w - 6] = 100;
      EXPECT_EQ(RepairWithPath(dark, level), Reference(dark)) << "path " << level << ", " << w << " wide, dark";
    }
  }
}

TEST(SaltPepper, LoneImpulseTakesTheField) {
  Plane p(9, std::vector<int>(9, 100));
  p[4][4] = 255;
  p[0][8] = 0;
  TestBitmap b(9, 9, 8);
  WritePlane(b.get(), p);
  ASSERT_EQ(V_RemoveSaltPepperNoise(b.get()), VKIP_OK);
  EXPECT_EQ(ReadPlane(b.get()), Plane(9, std::vector<int>(9, 100)));
}

// The per-pixel rule on a 7 x 5 neighbourhood held whole in the window.
int RepairAt(const Plane& p, int x, int y) {
  const int H = static_cast<int>(p.size()), W = static_cast<int>(p[0].size());
  std::vector<uint8_t> win(static_cast<size_t>(H + 5 * W - 5));
  for (int r = 0; r < H; ++r)
    for (int c = 0; c < W; ++c) win[static_cast<size_t>(r + 5 * c)] = static_cast<uint8_t>(p[r][c]);
  Repair repair{W, H, win.data(), {}, {}};
  return repair.Pixel(x, y, static_cast<uint8_t>(p[y][x]));
}

TEST(SaltPepper, PixelRulesAtTheBorderAndInside) {
  // Border pixel (0, 0): its ring is the one around (1, 1).
  Plane p(5, std::vector<int>(7, 255));
  p[0][1] = 40, p[2][2] = 60;
  EXPECT_EQ(RepairAt(p, 0, 0), 40);  // the lower median of two
  p[1][0] = 50;
  EXPECT_EQ(RepairAt(p, 0, 0), 50);
  Plane none(5, std::vector<int>(7, 0));
  EXPECT_EQ(RepairAt(none, 6, 4), 0);  // nothing usable: the pixel keeps its value

  // Interior pixel (3, 2): three usable ring values decide; with two the
  // 5 x 5 window does.
  Plane q(5, std::vector<int>(7, 0));
  q[0][1] = 200, q[4][5] = 210, q[0][5] = 220;  // outer ring of the window
  q[1][2] = 10, q[1][3] = 20, q[3][4] = 30;
  EXPECT_EQ(RepairAt(q, 3, 2), 20);
  q[3][4] = 0;
  EXPECT_EQ(RepairAt(q, 3, 2), 200);  // {10, 20, 200, 210, 220}
  // No usable value in the window: the mean of all 25, the pixel included.
  Plane r(5, std::vector<int>(7, 0));
  for (int y = 0; y < 5; ++y) r[y][1] = 255;
  EXPECT_EQ(RepairAt(r, 3, 2), 255 * 5 / 25);
}

TEST(SaltPepper, SelectionFindsEveryRank) {
  std::mt19937 rng(12);
  for (int n = 1; n <= 24; ++n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (auto& x : v) x = static_cast<uint8_t>(rng() % 7);
    std::vector<uint8_t> sorted = v;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) {
      std::vector<uint8_t> w = v;
      EXPECT_EQ(vkip::SelectKthSmallest(w.data(), n, k), sorted[static_cast<size_t>(k)]) << n << " " << k;
    }
  }
}

TEST(SaltPepper, RefusesWhatItCannotRepair) {
  EXPECT_EQ(V_RemoveSaltPepperNoise(nullptr), VKIP_ERR_NOBITMAP);
  TestBitmap narrow(4, 9, 8), low(9, 4, 8), bilevel(9, 9, 1), deep(9, 9, 16), grey(9, 9, 8);
  for (BitmapRecord* b : {narrow.get(), low.get(), bilevel.get(), deep.get()})
    EXPECT_EQ(V_RemoveSaltPepperNoise(b), VKIP_ERR_PARAM) << b->pixelWidth << "x" << b->pixelHeight;
  grey->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(V_RemoveSaltPepperNoise(grey.get()), VKIP_ERR_PARAM);
}

TEST(SaltPepper, InjectedFaultsReturnTheirCodeAndLeakNothing) {
  // Row storage goes through buffers and row calls; data addressed in place
  // wide enough for the 32-column rows need the lists of their impulses,
  // and a failed allocation of those leaves the pixels as they were.
  struct Case { uint32_t kind; int w; bool pixelsMayChange; };
  for (const Case& c : {Case{VKB_KIND_ROWSTORE, 7, true}, Case{VKB_KIND_CONVENTIONAL, 40, false}}) {
    auto make = [&c](BitmapRecord* out) -> int {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, c.kind, c.w, 8, 8, 2, nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      WritePlane(out, Noisy(c.w, 8, 40, 3));
      return VKIP_OK;
    };
    // Rows already written back stay repaired.
    vkiptest::SweepOptions options;
    options.pixelsMayChange = c.pixelsMayChange;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, &V_RemoveSaltPepperNoise, options);
    EXPECT_EQ(rep.failures, "") << c.w << " wide";
    EXPECT_GT(rep.allocPoints, 0) << c.w << " wide";
    if (c.kind == VKB_KIND_ROWSTORE) {
      EXPECT_GT(rep.rowPoints, 0);
    }
  }
}

}  // namespace
