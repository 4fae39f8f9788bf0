// The grid binarizer: tile classes, the paper match and the borrowing
// between neighbours (never across the grid's edges), the threshold paste,
// and the in-place conversion of the caller's page.
#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_gridbin.h"
#include "vkipcore_utils.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

using Hist = std::vector<uint32_t>;
Hist Bins(std::initializer_list<std::pair<int, uint32_t>> bins) {
  Hist h(256, 0);
  for (const auto& [v, c] : bins) h[v] = c;
  return h;
}

struct Grid {
  int n;
  std::vector<Hist> hist;
  std::vector<int32_t> T, L;
  explicit Grid(int tiles, const Hist& fill) : n(tiles), hist(static_cast<size_t>(tiles) * tiles, fill) {}
  void Solve() {
    std::vector<uint32_t*> p;
    for (Hist& h : hist) p.push_back(h.data());
    T.assign(hist.size(), -99);
    L.assign(hist.size(), 0);
    ASSERT_EQ(ComputeGridThresholds(p.data(), n, T.data(), L.data()), 1);
  }
};

int Otsu(const Hist& h) {
  int32_t level = 0;
  OtsuLevelFromHistogram(h.data(), &level, nullptr);
  return level;
}

const Hist kInkOnPaper = Bins({{10, 100}, {180, 900}});
const Hist kUniform = Bins({{200, 1000}});

TEST(GridThresholds, NoisyPaperBorrowsFromMatchingInkTile) {
  // Tile 1 is paper with faint noise: its Otsu level splits the paper, and
  // even its darker class (175) is paper. Its neighbour 0 is ink on paper
  // of 180, within 10 of it, so tile 1 takes tile 0's level: the noise
  // stays white.
  Grid g(2, kUniform);
  g.hist[0] = kInkOnPaper;
  g.hist[1] = Bins({{175, 300}, {235, 700}});
  g.Solve();
  const int own = Otsu(g.hist[1]);
  ASSERT_GT(own, 175);  // on its own the noise would be ink
  EXPECT_EQ(g.T[0], Otsu(kInkOnPaper));
  EXPECT_EQ(g.T[1], g.T[0]);
  EXPECT_EQ(g.L[1], g.L[0]);
  EXPECT_LT(g.T[1], 175);

  // Paper of 200 does not match paper of 180: the tile keeps its level.
  Grid far(2, kUniform);
  far.hist[0] = kInkOnPaper;
  far.hist[1] = Bins({{195, 300}, {255, 700}});
  far.Solve();
  EXPECT_EQ(far.T[1], Otsu(far.hist[1]));
}

TEST(GridThresholds, ClassesAndBorrowingStayInsideTheGrid) {
  // Uniform tiles are flat; with nobody to lend they end at 2.
  Grid flat(3, kUniform);
  flat.Solve();
  for (int32_t t : flat.T) EXPECT_EQ(t, 2);

  // Tile 3 (row 1, column 0) is the only lender. Tile 2 (top right) and
  // tile 5 (middle right) would reach it only by wrapping around the grid.
  Grid g(3, kUniform);
  g.hist[3] = kInkOnPaper;
  g.Solve();
  const int32_t lent = g.T[3];
  ASSERT_GT(lent, 2);
  const int32_t expect[9] = {lent, lent, 2, lent, lent, 2, lent, lent, 2};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(g.T[i], expect[i]) << "tile " << i;

  // A weak tile (small separation) without a candidate keeps its own level;
  // so does a light one (mostly a light darker class).
  for (const Hist& h : {Bins({{100, 500}, {125, 500}}), Bins({{160, 900}, {250, 100}})}) {
    Grid one(1, h);
    one.Solve();
    EXPECT_EQ(one.T[0], Otsu(h));
  }

  // Tiles without pixels are flat and never lend, not even a borrowed
  // value: the ink tile reaches its direct neighbours only.
  Grid empty(12, Bins({}));
  empty.hist[0] = kInkOnPaper;
  empty.Solve();
  EXPECT_EQ(empty.T[1], empty.T[0]);
  EXPECT_EQ(empty.T[12 + 1], empty.T[0]);
  EXPECT_EQ(empty.T[2], 2);
  EXPECT_EQ(empty.T[143], 2);
}

TEST(GridBinarize, ThresholdsEachTileWithItsOwnValue) {
  // 3 x 3 tiles of a 9 x 9 page, thresholds 10, 20, ..., 90; every pixel
  // holds 10 x tile + 5 or 10 x tile - 5.
  BitmapHolder page = MakeBitmap(9, 9, 8, [](int x, int y) -> uint64_t {
    const int t = (y / 3) * 3 + x / 3 + 1;
    return static_cast<uint64_t>(10 * t + ((x + y) % 2 ? 5 : -5));
  });
  const int32_t thresholds[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  ASSERT_EQ(ApplyGridThresholds(page.get(), 3, thresholds), 1);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(PixelValue(*page, x, y), (x + y) % 2 ? 255u : 0u) << x << "," << y;
}

// Text lines on paper whose brightness runs across the page.
uint64_t TextPage(int x, int y) {
  const bool ink = (y % 24 >= 8 && y % 24 < 16 && x % 9 < 2) || (y % 24 == 12 && x % 9 < 6);
  const int paper = 150 + (x * 90) / 400;
  return static_cast<uint64_t>(ink ? 30 : paper + ((x * 13 + y * 7) % 3));
}

TEST(GridBinarize, PagesComeBackGreyTwoLevelTopLeft) {
  // 24-bit, in view 3: comes back 8-bit, view 1, only 0 and 255, the ink
  // black and the paper white.
  BitmapHolder colour = MakeBitmap(400, 300, 24, [](int x, int y) { return TextPage(x, y) * 0x010101u; });
  BitmapHolder grey = MakeBitmap(400, 300, 8, TextPage);
  colour->viewCode = 3;
  grey->viewCode = 3;
  ASSERT_EQ(GridBinarize(colour.get(), 30), 1);
  ASSERT_EQ(GridBinarize(grey.get(), 30), 1);
  EXPECT_EQ(colour->bitDepth, 8);
  EXPECT_EQ(colour->viewCode, 1);
  EXPECT_TRUE(vkiptest::ComparePixels(*colour, *grey).same()) << vkiptest::ComparePixels(*colour, *grey).message;
  long wrong = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 400; ++x) {
      // View 3 is turned half round.
      const bool ink = TextPage(399 - x, 299 - y) == 30;
      const uint64_t v = PixelValue(*grey, x, y);
      ASSERT_TRUE(v == 0 || v == 255);
      wrong += ink != (v == 0);
    }
  EXPECT_EQ(wrong, 0);

  // Rows reached only through row calls give the same result.
  BitmapSpec rows{400, 300, 8};
  rows.memoryKind = VKB_KIND_ROWSTORE;
  BitmapHolder stored = MakeBitmap(rows, [](int x, int y) { return TextPage(399 - x, 299 - y); });
  ASSERT_EQ(GridBinarize(stored.get(), 30), 1);
  EXPECT_TRUE(vkiptest::ComparePixels(*stored, *grey).same()) << vkiptest::ComparePixels(*stored, *grey).message;

  // A page narrower than the grid leaves tiles without pixels; the paper
  // still comes out white.
  BitmapHolder narrow = MakeBitmap(20, 200, 8, TextPage);
  ASSERT_EQ(GridBinarize(narrow.get(), 50), 1);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 20; ++x) {
      const uint64_t v = PixelValue(*narrow, x, y);
      ASSERT_TRUE(v == 0 || v == 255);
      if (TextPage(x, y) != 30) {
        ASSERT_EQ(v, 255u) << x << "," << y;
      }
    }
}

TEST(GridBinarize, ShortcutsRefusalsAndFaults) {
  BitmapHolder bits = MakeBitmap(30, 20, 1, [](int x, int) -> uint64_t { return x & 1; });
  BitmapHolder thin = MakeBitmap(300, 4, 24, [](int x, int) -> uint64_t { return x * 0x010101u; });
  for (BitmapHolder* b : {&bits, &thin}) {
    (*b)->viewCode = 3;
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(b->get());
    EXPECT_EQ(GridBinarize(b->get(), 30), 1);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b->get()).Diff(before), "");
  }

  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 60, 45, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
    return r;
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = -814;
  codes.notAllocated = -144;
  codes.wrongRecordSize = -789;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return GridBinarize(in.bitmap, 30); }, make,
                                     codes),
            "");
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  const vkiptest::SweepReport r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); },
                                                          [](BitmapRecord* b) { return GridBinarize(b, 30); }, options);
  EXPECT_EQ(r.failures, "");
  EXPECT_GT(r.allocPoints, 0);
}

}  // namespace
