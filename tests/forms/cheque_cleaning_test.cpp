/*
 * Draws synthetic cheque pages and checks how V_CleanImageForBankChecks cleans them in place. The
 * predicates that paint a page later classify its pixels, so what should become of a pixel follows
 * from its coordinates. Long glyph lines must stay black, while short lines, specks and marks on
 * the page edge must turn white. Blank and invalid records cover the conversion and the error
 * codes.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// Glyph blocks 14 wide with gaps of 6 along a line.
bool InGlyphLine(int x, int y, int left, int right, int top, int height) {
  // Testing x >= left first keeps the remainder non-negative. The right bound is inclusive: from
  // 100 to 693 the last offset is 593, and 593 % 20 = 13 is the final column of the thirtieth
  // block.
  return x >= left && x <= right && y >= top && y < top + height && (x - left) % 20 < 14;
}
bool Dominant(int x, int y) {
  return InGlyphLine(x, y, 100, 693, 100, 30) || InGlyphLine(x, y, 744, 1000, 100, 30) ||
         InGlyphLine(x, y, 100, 693, 200, 30);
}
bool Short(int x, int y) { return InGlyphLine(x, y, 100, 300, 400, 10); }
bool Speck(int x, int y) { return (x >= 50 && x < 52 && y >= 300 && y < 302) || (x >= 900 && x < 903 && y >= 320 && y < 323); }

// A closed frame three pixels wide, 6 pixels inside the page's edges.
bool Frame(int x, int y) {
  const bool inside = x >= 6 && x < 1194 && y >= 6 && y < 494;
  const bool core = x >= 9 && x < 1191 && y >= 9 && y < 491;
  return inside && !core;
}

TEST(ChequeCleaning, KeepsTheDominantLinesAndRemovesSpecksShortLinesAndTheBorder) {
  // Marks on the border only, then a frame around the whole page: the
  // frame is one tall line of one object and must not decide what is kept.
  for (const bool framed : {false, true}) {
    SCOPED_TRACE(framed ? "framed" : "border marks");
    BitmapHolder page = MakeBitmap(1200, 500, 8, [framed](int x, int y) -> uint64_t {
      if (y == 0 || y >= 498 || (x == 0 && y >= 200 && y < 260) || (x == 1199 && y >= 300 && y < 310)) return 0;
      if (framed && Frame(x, y)) return 0;
      return Dominant(x, y) || Short(x, y) || Speck(x, y) ? 0 : 255;
    });
    ASSERT_EQ(V_CleanImageForBankChecks(page.get()), 1);
    EXPECT_EQ(page->viewCode, 1);
    EXPECT_EQ(page->bitDepth, 8);
    // A pixel enters at most one tally, edge pixels first. The inner frame and plain paper match
    // no branch and go uncounted.
    int kept = 0, lost = 0, left = 0, border = 0;
    for (int y = 0; y < 500; ++y)
      for (int x = 0; x < 1200; ++x) {
        const uint64_t v = PixelValue(*page.get(), x, y);
        if (x == 0 || y == 0 || x >= 1198 || y >= 498) {
          border += v != 255;
        } else if (Dominant(x, y)) {
          (v == 0 ? kept : lost) += 1;
        } else if (Short(x, y) || Speck(x, y)) {
          left += v != 255;
        }
      }
    EXPECT_GT(kept, 10000);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(border, 0);
  }
}

TEST(ChequeCleaning, BlankPageIsOnlyTurnedAndConverted) {
  BitmapHolder page = MakeBitmap(300, 120, 24, [](int, int) -> uint64_t { return 0xFFFFFF; });
  // Uniform white makes the pixel check independent of which way the turn moves the pixels.
  page->viewCode = 4;
  ASSERT_EQ(V_CleanImageForBankChecks(page.get()), 1);
  EXPECT_EQ(page->bitDepth, 8);
  EXPECT_EQ(page->viewCode, 1);
  for (int y = 0; y < 120; y += 7)
    for (int x = 0; x < 300; x += 5) ASSERT_EQ(PixelValue(*page.get(), x, y), 255u);
}

TEST(ChequeCleaning, Errors) {
  EXPECT_EQ(V_CleanImageForBankChecks(nullptr), VKIP_ERR_NULL);
  BitmapHolder empty;
  empty->recordSize = VKB_BITMAP_RECORD_SIZE;
  EXPECT_EQ(V_CleanImageForBankChecks(empty.get()), VKIP_ERR_NOTALLOC);
  BitmapHolder page = MakeBitmap(40, 40, 8);
  page->recordSize = 200;
  EXPECT_EQ(V_CleanImageForBankChecks(page.get()), VKIP_ERR_SIZE);
  // The right size goes back before page's destructor runs, since the holder still works on this
  // record.
  page->recordSize = VKB_BITMAP_RECORD_SIZE;
}

}  // namespace
