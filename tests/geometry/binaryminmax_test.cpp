// The binary minimum, maximum and majority filter against a brute-force
// count of the n x n window with repeated edges, its region and refusals.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_geometry.h"
#include "vkipcore_platform.h"

namespace {

using Plane = std::vector<std::vector<int>>;

// Indexed [y][x], row first, while PixelValue takes x before y. The filter overwrites its bitmap,
// so this copy is what keeps the input for comparison.
Plane Samples(const BitmapRecord* b) {
  Plane p(b->pixelHeight, std::vector<int>(b->pixelWidth));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) p[y][x] = static_cast<int>(vkiptest::PixelValue(*b, x, y));
  return p;
}

// Reads only from in and writes only to out, so a result never feeds a later window. r and btm are
// exclusive; pixels outside the rectangle keep their input value.
Plane Brute(const Plane& in, int n, int mode, int l, int t, int r, int btm) {
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
  Plane out = in;
  for (int y = t; y < btm; ++y)
    for (int x = l; x < r; ++x) {
      int count = 0;
      // For even n the window reaches one pixel further right and down: n = 4 covers offsets -1 to
      // 2, n = 3 covers -1 to 1. Clamping counts an edge sample again for each position outside,
      // so every window has n * n positions.
      for (int dy = -(n - 1) / 2; dy <= n / 2; ++dy)
        for (int dx = -(n - 1) / 2; dx <= n / 2; ++dx)
          count += in[std::clamp(y + dy, 0, h - 1)][std::clamp(x + dx, 0, w - 1)] != 0;
      // Mode 1 keeps the pixel's own value when the whole window is nonzero. Mode 2 needs more
      // than half: for n = 2 the limit is 4 / 2 = 2, so a tie gives 0.
      if (mode == 0) out[y][x] = count > 0 ? 255 : 0;
      else if (mode == 1) out[y][x] = count < n * n ? 0 : in[y][x];
      else out[y][x] = count > n * n / 2 ? 255 : 0;
    }
  return out;
}

TEST(BinaryMinMax, MatchesABruteForceWindowCount) {
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    // Sides run from 5 to 44, so the larger windows can overhang opposite edges at once.
    const int w = 5 + static_cast<int>(rng() % 40), h = 5 + static_cast<int>(rng() % 40);
    const int percent = 20 + round * 5;
    auto b = vkiptest::MakeBitmap(w, h, 8, [&](int, int) -> uint64_t { return static_cast<int>(rng() % 100) < percent ? 255 : 0; });
    const Plane in = Samples(b.get());
    for (int mode : {0, 1, 2})
      for (int n : {1, 2, 3, 4, 6, 9, 13}) {
        auto c = vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return in[y][x]; });
        ASSERT_EQ(BinaryMinMaxFilter(c.get(), n, mode), VKIP_OK);
        ASSERT_EQ(Samples(c.get()), Brute(in, n, mode, 0, 0, w, h)) << "round " << round << " mode " << mode << " n " << n;
      }
  }
}

// Windows taller than 255 rows keep wider column counts.
TEST(BinaryMinMax, WindowsOfMoreThan255Rows) {
  std::mt19937 rng(11);
  // These windows cover the whole 7 x 6 bitmap from any pixel: one nonzero sample sets everything
  // in mode 0, one zero clears everything in mode 1. At n = 256 a full column counts 256, one more
  // than a byte holds.
  for (int percent : {3, 97}) {
    auto b = vkiptest::MakeBitmap(7, 6, 8, [&](int, int) -> uint64_t { return static_cast<int>(rng() % 100) < percent ? 255 : 0; });
    const Plane in = Samples(b.get());
    for (int mode : {0, 1})
      for (int n : {255, 256}) {
        auto c = vkiptest::MakeBitmap(7, 6, 8, [&](int x, int y) -> uint64_t { return in[y][x]; });
        ASSERT_EQ(BinaryMinMaxFilter(c.get(), n, mode), VKIP_OK);
        ASSERT_EQ(Samples(c.get()), Brute(in, n, mode, 0, 0, 7, 6)) << "mode " << mode << " n " << n;
      }
  }
}

TEST(BinaryMinMax, SinglePixelAndMajorityThreshold) {
  auto dot = [](int x, int y) -> uint64_t { return x == 10 && y == 8 ? 255 : 0; };
  // The dot grows to 3 x 3 = 9 pixels in mode 0. Mode 1 drops it for its zero neighbours, and mode
  // 2 because 1 is not above 9 / 2 = 4.
  const int modes[3][2] = {{0, 9}, {1, 0}, {2, 0}};  // mode, pixels left
  for (const auto& m : modes) {
    auto b = vkiptest::MakeBitmap(20, 16, 8, dot);
    ASSERT_EQ(BinaryMinMaxFilter(b.get(), 3, m[0]), VKIP_OK);
    int left = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 20; ++x) left += vkiptest::PixelValue(*b, x, y) == 255;
    EXPECT_EQ(left, m[1]) << "mode " << m[0];
    if (m[0] == 0) {
      EXPECT_EQ(vkiptest::PixelValue(*b, 9, 7), 255u);
    }
  }
  // 41 of 81 nonzero sets the centre, 40 does not.
  for (int ones : {40, 41}) {
    // Ones fill row by row, so 41 of them are four full rows and five pixels of the next, the last
    // being the centre itself.
    auto b = vkiptest::MakeBitmap(9, 9, 8, [&](int x, int y) -> uint64_t { return y * 9 + x < ones ? 255 : 0; });
    ASSERT_EQ(BinaryMinMaxFilter(b.get(), 9, 2), VKIP_OK);
    // The window of the centre (4, 4) is the whole bitmap.
    EXPECT_EQ(vkiptest::PixelValue(*b, 4, 4), ones == 41 ? 255u : 0u);
  }
}

TEST(BinaryMinMax, OnlyTheRegionBoundsAreWrittenAndBadInputsAreRefused) {
  std::mt19937 rng(3);
  auto b = vkiptest::MakeBitmap(30, 24, 8, [&](int, int) -> uint64_t { return rng() % 3 == 0 ? 255 : 0; });
  const Plane in = Samples(b.get());
  // Two rectangles: the bounds cover both and the rows between them.
  RECT a{4, 3, 10, 8}, c{12, 14, 20, 18};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &a, VKP_COMBINE_SET), VKIP_OK);
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &c, VKP_COMBINE_ADD), VKIP_OK);
  ASSERT_EQ(BinaryMinMaxFilter(b.get(), 3, 0), VKIP_OK);
  // Brute still reads all of in, so ink just outside the bounds counts for pixels inside them.
  const Plane want = Brute(in, 3, 0, 4, 3, 20, 18);
  const Plane got = Samples(b.get());
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool inRegion = IsPointInImageRegion(b.get(), y, x) != 0;
      ASSERT_EQ(got[y][x], inRegion ? want[y][x] : in[y][x]) << x << "," << y;
    }

  EXPECT_EQ(BinaryMinMaxFilter(nullptr, 3, 0), VKIP_ERR_NULL);
  auto d = vkiptest::MakeBitmap(8, 8, 8);
  EXPECT_EQ(BinaryMinMaxFilter(d.get(), 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(BinaryMinMaxFilter(d.get(), -2, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(BinaryMinMaxFilter(d.get(), 3, 3), VKIP_ERR_PARAM);
  // Only the size is wrong here, and it is put back before d leaves scope.
  d->recordSize = 100;
  EXPECT_EQ(BinaryMinMaxFilter(d.get(), 3, 0), VKIP_ERR_SIZE);
  d->recordSize = VKB_BITMAP_RECORD_SIZE;
  auto s = vkiptest::MakeBitmap(8, 8, 16);
  s->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(BinaryMinMaxFilter(s.get(), 3, 0), VKIP_ERR_SIGNED);
}

TEST(BinaryMinMax, FaultSweep) {
  // The record is copied to out and the holder's own record blanked, so the pixels have one owner
  // when the holder is destroyed.
  auto make = [](BitmapRecord* out) {
    auto b = vkiptest::MakeBitmap(40, 30, 8, [](int x, int y) -> uint64_t { return (x * 7 + y * 3) % 5 == 0 ? 255 : 0; });
    *out = *b.get();
    *b.get() = BitmapRecord{};
    return VKIP_OK;
  };
  vkiptest::SweepOptions o;
  o.pixelsMayChange = true;  // rows already written stay written
  const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return BinaryMinMaxFilter(b, 3, 2); }, o);
  EXPECT_EQ(report.failures, "");
}

}  // namespace
