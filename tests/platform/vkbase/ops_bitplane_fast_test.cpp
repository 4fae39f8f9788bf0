// 1-bit nearest and weighted resizing (all averaging methods), crops and
// quarter turns: the byte and bit-block paths against the per-pixel loops
// (switched on through the test hook).
// Both must give the same size, view, resolution, region, stored bytes (row
// padding included), progress reports and stops.
#include <gtest/gtest.h>

#include <functional>

#include "../../../platform/vkbase/src/vkbase_internal.h"
#include "fastpath_compare.h"
#include "ops_fixtures.h"

using namespace opsfx;

namespace {

// Runs 1-bit resizes, crops and turns twice, once with the fast paths and once with the per-pixel
// loops, and requires equal results. makePage creates a page of reproducible random bits;
// expectSame passes it to run for both modes and hands the two outcomes to expectEqual. Every run
// works on its own copy of the model, so one page can serve many operations. The tests vary
// widths, heights, palettes, views and storage kinds around byte boundaries, and end with
// page-sized input.
constexpr uint32_t kSize = VKB_BITMAP_RECORD_SIZE;

// Field by field rather than with Outcome's operator==, which leaves out view, resolution and
// region. The byte vectors are compared inside EXPECT_TRUE so that a mismatch does not print a
// whole page.
void expectEqual(const Outcome& fast, const Outcome& slow) {
  EXPECT_EQ(fast.rc, slow.rc);
  EXPECT_EQ(fast.w, slow.w);
  EXPECT_EQ(fast.h, slow.h);
  EXPECT_EQ(fast.view, slow.view);
  EXPECT_EQ(fast.dpiX, slow.dpiX);
  EXPECT_EQ(fast.dpiY, slow.dpiY);
  EXPECT_EQ(fast.hasRegion, slow.hasRegion);
  EXPECT_TRUE(fast.region == slow.region);
  EXPECT_EQ(fast.percents, slow.percents);
  EXPECT_TRUE(fast.bytes == slow.bytes);
}

// Runs op on a copy of model, with the fast paths or the per-pixel loops.
Outcome run(const BitmapRecord* model, bool generic, const std::function<int(BitmapRecord*)>& op, int stopAt = 0) {
  // The switch is global to the kernel; runWith turns the fast paths back on after the operation,
  // whichever mode was asked for.
  return runWith(vkb::SetBitPlaneFastPaths, model, generic, op, stopAt);
}

void expectSame(const BitmapRecord* model, const std::function<int(BitmapRecord*)>& op) {
  const Outcome fast = run(model, false, op), slow = run(model, true, op);
  // Without this, an operation that fails the same way in both modes would count as a match. The
  // assertion leaves only this helper, which is why callers test HasFailure themselves.
  ASSERT_EQ(slow.rc, VKB_OK);
  expectEqual(fast, slow);
}

// Random stored bytes (every bit pattern, padding included), rows written whole.
void fillRandom(BitmapRecord* b, uint32_t seed) {
  std::vector<uint8_t> row((size_t)b->rowStride);
  // A linear congruential generator seeded from the argument, so the same seed gives the same page
  // on each run.
  uint64_t st = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int y = 0; y < b->pixelHeight; ++y) {
    for (auto& v : row) {
      st = st * 6364136223846793005ull + 1442695040888963407ull;
      // Takes the top byte, because the low bits of such a generator repeat after short periods.
      v = (uint8_t)(st >> 56);
    }
    // Writes the full stride, so the padding behind the last pixel is random too and a path that
    // treats it differently shows up.
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
}

// The two palettes swap which bit value is black, so that a path depending on colour and not on
// the index is tested both ways.
const RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
const RGBQUAD kWhiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

void makePage(Bmp& b, int w, int h, const RGBQUAD* pal, uint32_t memKind, int view, uint32_t seed) {
  ASSERT_EQ(CreateImage(b.get(), kSize, memKind, w, h, 1, 0, pal, view, nullptr, 0), VKB_OK);
  // Unequal resolutions make a missing swap of the axes visible after a quarter turn.
  b->dpiX = 200;
  b->dpiY = 100;
  fillRandom(b.get(), seed);
}

// The quarter-turn calls, each with its own record.
std::vector<std::pair<const char*, std::function<int(BitmapRecord*)>>> turns() {
  // The order matters: FaxPageMatches takes the first six entries by index, so new calls must not
  // be put among or before them without changing it there.
  std::vector<std::pair<const char*, std::function<int(BitmapRecord*)>>> ops = {
      {"quarter 0", [](BitmapRecord* r) { return RotateImageQuarter(r, 0, 0, 0); }},
      {"quarter 1", [](BitmapRecord* r) { return RotateImageQuarter(r, 1, 20, 80); }},
      {"turn 90", [](BitmapRecord* r) { return TurnImageView(r, 90); }},
      {"turn -90", [](BitmapRecord* r) { return TurnImageView(r, -90); }},
      {"rotate -9000", [](BitmapRecord* r) { return RotateImage(r, -9000, 1, 0xFFFFFF); }},
      {"rotate 9000", [](BitmapRecord* r) { return RotateImageWithProgress(r, 9000, 1, 0, 34, 100, 0, 0); }},
  };
  static const char* const kViewNames[] = {"view 1", "view 2", "view 3", "view 4",
                                           "view 5", "view 6", "view 7", "view 8"};
  // Each closure copies v, since the loop variable is gone by the time the operation runs.
  for (int v = 1; v <= 8; ++v)
    ops.push_back({kViewNames[v - 1], [v](BitmapRecord* r) { return ChangeBitmapOrientation(nullptr, r, kSize, v); }});
  return ops;
}

}  // namespace

TEST(OpsBitPlaneFast, ResizeMatchesThePerPixelLoop) {
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    for (int w = 1; w <= 70; w += 2) {
      // Spreads the heights over 1 to 23 without a second loop: width 5 gives 35 % 23 + 1 = 13.
      const int h = 1 + (w * 7) % 23;
      Bmp b;
      makePage(b, w, h, pal, VKB_KIND_CONVENTIONAL, 1, (uint32_t)w);
      if (w % 3 == 0) addRegion(b);
      // The first sizes depend on the source: a 5 by 13 page goes to 2x4, 3x13, 11x39, 1x1 and
      // 14x7. The fixed widths 63, 64 and 65 lie just below, on and just above a byte boundary.
      const int sizes[][2] = {{(w + 3) / 4, (h + 3) / 4}, {w / 2 + 1, h}, {2 * w + 1, 3 * h}, {1, 1},
                              {w + 9, (h + 1) / 2},       {63, 5},       {64, 2},            {65, 7}};
      for (const auto& s : sizes) {
        for (int method : {0, 1, 2, 4}) {
          SCOPED_TRACE(testing::Message() << "w " << w << " h " << h << " to " << s[0] << "x" << s[1] << " method "
                                          << method << (pal == kBlackWhite ? " black-white" : " white-black"));
          expectSame(b.get(), [&](BitmapRecord* r) { return ResizeImage(r, s[0], s[1], method); });
          // Stops at the first mismatch, as one fault would otherwise be reported for a great many
          // combinations.
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Area, bilinear and bicubic taps: reductions by fractional and whole
// factors, enlargements, one pixel, and widths on both sides of a byte.
TEST(OpsBitPlaneFast, WeightedResizeMatchesThePerPixelLoop) {
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    for (int w = 1; w <= 70; w += 3) {
      const int h = 1 + (w * 5) % 29;
      Bmp b;
      makePage(b, w, h, pal, VKB_KIND_CONVENTIONAL, 1, (uint32_t)(w + 100));
      if (w % 4 == 0) addRegion(b);
      // The divisions round up, so no size becomes 0: a 70 by 3 page shrinks to 7x1 in the sixth
      // entry.
      const int sizes[][2] = {{(w + 2) / 3, (h + 2) / 3}, {w / 2 + 1, h}, {2 * w + 1, 3 * h},
                              {1, 1},                     {w + 9, (h + 1) / 2}, {(w + 9) / 10, (h + 6) / 7}, {65, 7}};
      for (const auto& s : sizes) {
        for (int method : {1, 2, 4, 3}) {
          SCOPED_TRACE(testing::Message() << "w " << w << " h " << h << " to " << s[0] << "x" << s[1] << " method "
                                          << method << (pal == kBlackWhite ? " black-white" : " white-black"));
          expectSame(b.get(), [&](BitmapRecord* r) { return ResizeImage(r, s[0], s[1], method); });
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Solid areas of both colours with thin lines through them: output bytes
// whose sources are all 0, all 1 or mixed, on both sides of each edge.
TEST(OpsBitPlaneFast, WeightedResizeOfSolidAreasMatches) {
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    Bmp b;
    makePage(b, 1203, 811, pal, VKB_KIND_CONVENTIONAL, 1, 5);
    std::vector<uint8_t> row((size_t)b->rowStride);
    for (int y = 0; y < b->pixelHeight; ++y) {
      // Clears the padding as well, replacing the random bits that makePage stored.
      std::fill(row.begin(), row.end(), 0);
      // Cells of 37 by 23 pixels are set along every third diagonal, with lines at each 50th
      // column and 61st row. Pixels are stored from the high bit down: x = 10 is byte 1, mask 0x80
      // >> 2 = 0x20.
      for (int x = 0; x < b->pixelWidth; ++x)
        if ((x / 37 + y / 23) % 3 == 0 || x % 50 == 0 || y % 61 == 0) row[(size_t)x >> 3] |= (uint8_t)(0x80u >> (x & 7));
      WriteImageRow(b.get(), row.data(), y, b->rowStride);
    }
    // Three reductions, by about 2.4, 1.2 and 10, and one enlargement.
    for (const auto& s : {std::pair{497, 335}, std::pair{1024, 690}, std::pair{120, 81}, std::pair{1900, 1300}})
      for (int method : {1, 2, 4}) {
        SCOPED_TRACE(testing::Message() << s.first << "x" << s.second << " method " << method);
        expectSame(b.get(), [&](BitmapRecord* r) { return ResizeImage(r, s.first, s.second, method); });
      }
  }
}

// Crops from every bit offset of a byte, narrower and wider than a byte,
// with a region (its mask is cropped the same way).
TEST(OpsBitPlaneFast, CropsMatchThePerPixelLoop) {
  Bmp b;
  makePage(b, 203, 37, kWhiteBlack, VKB_KIND_CONVENTIONAL, 1, 11);
  addRegion(b);
  // Left edges 0 to 17 pass through all eight bit offsets at least twice. The last width, 203 -
  // left, ends exactly at the right edge of the page, for example 186 at left 17.
  for (int left = 0; left <= 17; ++left)
    for (int width : {1, 7, 8, 9, 64, 150, 203 - left}) {
      SCOPED_TRACE(testing::Message() << "left " << left << " width " << width);
      expectSame(b.get(), [&](BitmapRecord* r) { return CropImage(r, left, 3, width, 30); });
      if (HasFailure()) return;
    }
}

TEST(OpsBitPlaneFast, ResizeIntoKeepsTheDestinationPaddingAndRowStores) {
  struct Case { int w, h, dw, dh; uint32_t srcKind, dstKind; };
  const Case cases[] = {{37, 29, 11, 9, 1, 1},  {70, 13, 17, 40, 1, VKB_KIND_ROWSTORE},
                        {5, 66, 61, 3, VKB_KIND_ROWSTORE, 1}, {1728, 40, 432, 10, 1, 1}};
  for (const Case& c : cases) {
    Bmp src;
    // Source and destination have opposite palettes, so both modes must also agree on how colours
    // carry over.
    makePage(src, c.w, c.h, kWhiteBlack, c.srcKind, 1, 3);
    Bmp dst;
    makePage(dst, c.dw, c.dh, kBlackWhite, c.dstKind, 1, 4);  // random padding must survive
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.dw << "x" << c.dh);
    // The destination is the model here: each run writes into a fresh copy of it with the same
    // random padding, while the source is only captured by reference.
    for (int method : {0, 1, 2})
      expectSame(dst.get(), [&](BitmapRecord* r) { return ResizeImageInto(src.get(), r, method); });
    // Resizes the source itself to the same size, which covers the in-place call for a row store
    // source too.
    expectSame(src.get(), [&](BitmapRecord* r) { return ResizeImage(r, c.dw, c.dh, 0); });
  }
}

TEST(OpsBitPlaneFast, QuarterTurnsMatchThePerPixelLoop) {
  const auto ops = turns();
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    for (int w = 1; w <= 70; w += 2) {
      const int h = 1 + (w * 11) % 37;
      for (int view : {1, 2, 5, 7}) {
        Bmp b;
        // View 7 pages are row stores, so the turns also run on that storage kind.
        makePage(b, w, h, pal, view == 7 ? VKB_KIND_ROWSTORE : VKB_KIND_CONVENTIONAL, view, (uint32_t)(w + view));
        if ((w + view) % 2) addRegion(b);
        for (const auto& op : ops) {
          SCOPED_TRACE(testing::Message() << op.first << " w " << w << " h " << h << " view " << view
                                          << (pal == kBlackWhite ? " black-white" : " white-black"));
          expectSame(b.get(), op.second);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(OpsBitPlaneFast, QuarterTurnStopsMatch) {
  Bmp b;
  makePage(b, 53, 47, kBlackWhite, VKB_KIND_CONVENTIONAL, 1, 9);
  addRegion(b);
  // The page as it was, to be compared with what a stopped turn leaves.
  const std::vector<uint8_t> before = storedBytes(b.get());
  // The progress callback answers 0 on the call with this number. For 1 to 11 the turn must return
  // 0 and leave the stored bytes unchanged; at 12 only the agreement of the two modes is checked.
  for (int stop = 1; stop <= 12; ++stop) {
    SCOPED_TRACE(stop);
    auto op = [](BitmapRecord* r) { return RotateImageQuarter(r, 1, 10, 90); };
    const Outcome fast = run(b.get(), false, op, stop), slow = run(b.get(), true, op, stop);
    expectEqual(fast, slow);
    if (stop <= 11) {
      EXPECT_EQ(fast.rc, 0);
      // Checking the fast result is enough, since expectEqual has already tied the slow one to it.
      EXPECT_EQ(fast.bytes, before);
    }
  }
}

TEST(OpsBitPlaneFast, FaxPageMatches) {
  const auto ops = turns();
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    Bmp b;
    makePage(b, 1728, 2376, pal, VKB_KIND_CONVENTIONAL, 1, 77);
    // An exact reduction by 4 in both directions: 1728 / 4 = 432 and 2376 / 4 = 594.
    expectSame(b.get(), [](BitmapRecord* r) { return ResizeImage(r, 432, 594, 0); });
    // The 1024-wide area copy the blank-page detector judges, and a quarter.
    for (const auto& s : {std::pair{1024, 1408}, std::pair{432, 594}})
      expectSame(b.get(), [&](BitmapRecord* r) { return ResizeImage(r, s.first, s.second, 1); });
    // Halved, then brought up to a search size, as the document deskew does.
    for (const auto& s : {std::pair{864, 1188}, std::pair{1727, 1189}, std::pair{861, 600}, std::pair{1280, 1760}})
      expectSame(b.get(), [&](BitmapRecord* r) { return ResizeImage(r, s.first, s.second, 0); });
    // Only the six rotation and turn calls; the changes to views 1 to 8 are left to the small
    // pages above.
    for (size_t k = 0; k < 6; ++k) {
      SCOPED_TRACE(ops[k].first);
      expectSame(b.get(), ops[k].second);
    }
  }
}
