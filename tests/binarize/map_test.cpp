// Threshold map application and the paste of a region's mask.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "binarize/autobinarize_map.cpp"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

TEST(ThresholdMap, SmoothedPixelRuleTable) {
  struct Case {
    // t is the tile threshold, p the smoothed page pixel that gets overwritten, c the same pixel
    // in the unsmoothed copy. With p at or below t the result is black unless c is above t. With p
    // above t it is paper, except where a high t exceeds c by more than 55.
    int t, p, c, expected;
  } cases[] = {
      {200, 210, 100, 0},    // 200 - 100 = 100 > 55
      {200, 210, 150, 255},  // 50 is not above 55
      {100, 120, 20, 255},   // below 128 a smoothed-away dark pixel stays paper
      {100, 100, 100, 0},    // p = c = T
      {100, 90, 101, 255},   // the copy above T
      {100, 90, 60, 0},
  };
  for (const Case& c : cases) {
    // One pixel and one tile, so the single map entry decides the result.
    BitmapHolder page = MakeBitmap(1, 1, 8, [&](int, int) { return static_cast<uint64_t>(c.p); });
    BitmapHolder copy = MakeBitmap(1, 1, 8, [&](int, int) { return static_cast<uint64_t>(c.c); });
    const int32_t map[1] = {c.t};
    ASSERT_EQ(ApplyTileThresholds(page.get(), copy.get(), 1, map), 1);
    EXPECT_EQ(PixelValue(*page, 0, 0), static_cast<uint64_t>(c.expected)) << c.t << " " << c.p << " " << c.c;
  }
}

TEST(ThresholdMap, EachPixelUsesItsTilesThresholdOnEveryStorageKind) {
  // W = 100, N = 3: columns 0..33, 34..66, 67..99; pixel value = column.
  auto fill = [](int x, int) { return static_cast<uint64_t>(x); };
  // The three rows of tiles repeat the same thresholds, so the expected value depends on the
  // column alone.
  const int32_t map[9] = {20, 50, 80, 20, 50, 80, 20, 50, 80};
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    BitmapSpec spec{100, 6, 8};
    spec.memoryKind = kind;
    BitmapHolder page = MakeBitmap(spec, fill);
    // The page serves as its own copy, so p equals c and the rule comes down to comparing the
    // pixel with its threshold.
    ASSERT_EQ(ApplyTileThresholds(page.get(), page.get(), 3, map), 1);
    for (int x = 0; x < 100; ++x) {
      const int t = x <= 33 ? 20 : x <= 66 ? 50 : 80;
      // A pixel equal to the threshold is black: column 20 is black and 21 white, then 34..50 are
      // black again under the second tile's 50.
      EXPECT_EQ(PixelValue(*page, x, 5), x <= t ? 0u : 255u) << x;
    }
    BitmapHolder smoothed = MakeBitmap(spec, fill);
    BitmapHolder copy = MakeBitmap(spec, fill);
    ASSERT_EQ(ApplyTileThresholds(smoothed.get(), copy.get(), 3, map), 1);
    // A separate copy with equal pixels must give the same result as passing the page twice.
    EXPECT_TRUE(vkiptest::ComparePixels(*smoothed, *page).same());
  }
}

TEST(ThresholdMap, MemoryFailureLeavesThePageUnchanged) {
  BitmapSpec spec{40, 8, 8};
  spec.memoryKind = VKB_KIND_ROWSTORE;
  auto fill = [](int x, int y) { return static_cast<uint64_t>(x * 5 + y); };
  const int32_t map[4] = {100, 100, 100, 100};
  // Each of the four points must make the call fail, so this row-store page has to need at least
  // four allocations.
  for (long point = 1; point <= 4; ++point) {
    BitmapHolder page = MakeBitmap(spec, fill);
    BitmapHolder copy = MakeBitmap(spec, fill);
    BitmapHolder before = MakeBitmap(spec, fill);
    // Armed only after the three bitmaps exist; otherwise one of their own allocations could take
    // the fault.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, point);
    EXPECT_EQ(ApplyTileThresholds(page.get(), copy.get(), 2, map), 0) << point;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_TRUE(vkiptest::ComparePixels(*page, *before).same()) << point;
  }
}

TEST(ThresholdMap, StripwiseSmoothingGivesTheBytesOfASmoothedCopy) {
  // Against ApplyTileThresholds on the page smoothed whole beside the page
  // itself, for even and odd window sizes, pages of a few rows and of many,
  // tiles narrower than sixteen pixels and wide ones, thresholds from 0 to
  // 255 and -1.
  auto fill = [](int x, int y) {
    // Dark marks of 3 x 9 pixels with levels 0..89, on paper of 150..255.
    if ((x % 17) < 3 && (y % 13) < 9) return static_cast<uint64_t>((x * 5 + y) % 90);
    return static_cast<uint64_t>(150 + (x * 7 + y * 13) % 106);
  };
  struct Case {
    // size is the side of the smoothing window and n the number of tiles along each side of the
    // page. The 3 x 4 page is smaller than its window of 5.
    int w, h, size, n;
  } cases[] = {{90, 6, 3, 2},   {70, 128, 4, 3}, {120, 397, 5, 6}, {50, 260, 2, 4},
               {3, 4, 5, 2},    {60, 70, 16, 3}, {300, 40, 3, 2},  {263, 30, 5, 3},
               {200, 20, 16, 2}};
  for (const Case& c : cases) {
    std::vector<int32_t> map(static_cast<size_t>(c.n) * c.n);
    // Tiles 1, 2 and 3 take the special thresholds, which even the smallest map of four entries
    // holds. The rest climb by 9 from 120, and with n = 6 the last tile reaches 120 + 9 * 35 =
    // 435, above any pixel value.
    for (size_t t = 0; t < map.size(); ++t) map[t] = t == 1 ? -1 : t == 2 ? 255 : t == 3 ? 0 : 120 + 9 * static_cast<int>(t);
    BitmapHolder page = MakeBitmap(c.w, c.h, 8, fill);
    BitmapHolder expected = MakeBitmap(c.w, c.h, 8, fill);
    BitmapHolder copy = MakeBitmap(c.w, c.h, 8, fill);
    // Smoothing works in place, so the reference needs the separate unsmoothed copy for the
    // threshold step.
    ASSERT_EQ(SmoothFilterKernel(expected.get(), c.size), 1);
    ASSERT_EQ(ApplyTileThresholds(expected.get(), copy.get(), c.n, map.data()), 1);
    ASSERT_EQ(ApplySmoothedTileThresholds(page.get(), c.size, c.n, map.data()), 1) << c.h;
    // Differences are counted, so a mismatch gives one message per case and not one per pixel.
    long differ = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) differ += PixelValue(*page, x, y) != PixelValue(*expected, x, y);
    EXPECT_EQ(differ, 0) << c.w << " x " << c.h << " size " << c.size;
  }

  // Row-store pages and windows above 16 are not taken; a failing allocation answers 0 with the
  // page unchanged and nothing left behind.
  BitmapSpec spec{40, 200, 8};
  spec.memoryKind = VKB_KIND_ROWSTORE;
  BitmapHolder rows = MakeBitmap(spec, fill);
  const int32_t one[1] = {128};
  EXPECT_EQ(ApplySmoothedTileThresholds(rows.get(), 3, 1, one), 0);
  BitmapHolder wide = MakeBitmap(40, 200, 8, fill);
  // 17 x 17 x 255 = 73695 passes 65535, while 16 x 16 x 255 = 65280 still fits.
  EXPECT_EQ(ApplySmoothedTileThresholds(wide.get(), 17, 1, one), 0);  // sums beyond 16 bits
  BitmapHolder b = MakeBitmap(40, 200, 8, fill);
  // Fails the first allocation, then the second, and so on, until the point lies beyond the last
  // one and the call succeeds. The same page serves every round because a failed call must leave
  // it unchanged.
  for (long point = 1;; ++point) {
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, point);
    const int r = ApplySmoothedTileThresholds(b.get(), 3, 1, one);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(VkbLiveAllocations(), live) << point;
    // Has to come before the comparison, since a successful call does rewrite the page.
    if (r == 1) break;
    long changed = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 40; ++x) changed += PixelValue(*b, x, y) != fill(x, y);
    EXPECT_EQ(changed, 0) << point;
    // Ends the otherwise unbounded loop if the call never succeeds.
    ASSERT_LT(point, 100);
  }
}

TEST(RegionPaste, MaskBytesReplaceAllBut255) {
  auto grey = [](int, int) { return static_cast<uint64_t>(128); };
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    BitmapSpec spec{20, 10, 8};
    spec.memoryKind = kind;
    BitmapHolder b = MakeBitmap(spec, grey);
    // 3 x 2 mask over columns 5..7, rows 2..3.
    const uint8_t mask[6] = {255, 0, 254, 255, 255, 7};
    // Right and bottom are exclusive here, and the mask is read in rows of 3 bytes: byte 2 (254)
    // lands on column 7, row 2, and byte 5 (7) on column 7, row 3.
    ASSERT_EQ(PasteRegionResult(b.get(), mask, RECT{5, 2, 8, 4}), 1);
    EXPECT_EQ(PixelValue(*b, 5, 2), 128u);
    EXPECT_EQ(PixelValue(*b, 6, 2), 0u);
    EXPECT_EQ(PixelValue(*b, 7, 2), 254u);
    EXPECT_EQ(PixelValue(*b, 6, 3), 128u);
    EXPECT_EQ(PixelValue(*b, 7, 3), 7u);
    // Column 8 and row 4 are the first ones outside the rectangle and keep the grey.
    EXPECT_EQ(PixelValue(*b, 8, 3), 128u);
    EXPECT_EQ(PixelValue(*b, 5, 4), 128u);
  }

  BitmapHolder b = MakeBitmap(20, 10, 8, grey);
  const uint8_t one = 0;
  // An empty rectangle reads nothing (a one-byte mask would not do).
  EXPECT_EQ(PasteRegionResult(b.get(), &one, RECT{10, 20, 10, 50}), 1);
  // A rectangle reaching past the bitmap is written only inside it.
  std::vector<uint8_t> big(30 * 30, 0);
  // Of the 30 x 30 mask only columns 15..19 and rows 5..9 fall on the 20 x 10 bitmap.
  EXPECT_EQ(PasteRegionResult(b.get(), big.data(), RECT{15, 5, 45, 35}), 1);
  EXPECT_EQ(PixelValue(*b, 19, 9), 0u);
  EXPECT_EQ(PixelValue(*b, 14, 9), 128u);
  EXPECT_EQ(PasteRegionResult(b.get(), nullptr, RECT{0, 0, 1, 1}), VKIP_ERR_PARAM);
  BitmapHolder colour = MakeBitmap(4, 4, 24);
  EXPECT_EQ(PasteRegionResult(colour.get(), &one, RECT{0, 0, 1, 1}), VKIP_ERR_PARAM);
}

}  // namespace
