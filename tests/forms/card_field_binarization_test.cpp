/*
 * Checks V_BinarizeFilledIDCardField, which turns a grey field into black text on white in the
 * caller's bitmap, and two of its helper rules. The image tests draw a field on a Canvas, run it
 * through Binarize and compare the result with the canvas, which the call does not touch. They
 * allow a small loss of text pixels but no black where the text is not. EstimateStrokeWidth and
 * KeepsFieldGroup are called directly with made-up figures. The last test covers null arguments,
 * bad bitmaps and a fault sweep.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "card_support.h"
#include "harness.h"
#include "vkipcore_cards.h"
#include "vkipcore_objects.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cardtest::BlockLine;
using cardtest::Canvas;
using cardtest::Evenly;

// The return code and the processed bitmap, which the holder owns for as long as the test reads
// its pixels.
struct FieldRun {
  int rc;
  vkiptest::BitmapHolder bitmap;
};

FieldRun Binarize(const Canvas& c, int expected) {
  FieldRun run{0, c.Bitmap()};
  int value = -1;
  run.rc = V_BinarizeFilledIDCardField(run.bitmap.get(), expected, &value);
  // A successful call must have replaced the -1 by 0. After a failure the value is compared with
  // itself, so nothing is demanded of it and the return code is left to the test.
  EXPECT_EQ(value, run.rc == VKIP_OK ? 0 : value);
  return run;
}

bool Black(const vkiptest::BitmapHolder& b, int x, int y) { return vkiptest::PixelValue(*b, x, y) < 128; }

#ifdef VKIP_HAVE_PAGEGEN
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(BinarizeFilledIDCardField, TextOverAGuillocheLikePattern) {
  // The glyphs are drawn on a canvas of their own, which later tells which pixels are text; the
  // field has a light grey ground.
  Canvas ink(1000, 80), field(1000, 80, 232);
  std::vector<pagegen::Box> glyphs;
  std::string error;
  if (!pagegen::DrawString(ink.px, ink.w, ink.h, kDejaVu, 42, 40, 60, "MUSTERMANN 1964", 0, 6, &glyphs, &error))
    GTEST_SKIP() << "DejaVu Sans is not installed";
  // Interlaced waves of a lighter grey behind the text.
  for (int k = 0; k < 4; ++k)
    for (int x = 0; x < field.w; ++x) {
      // The waves stay between rows 12 and 69 of the 80 and cross the rows of the text. Each is
      // shifted by 1.3 radians against the one before.
      const int y = int(40 + 28 * std::sin(x / 21.0 + 1.3 * k));
      field.Block(x, y, 1, 2, 190);
    }
  // The darker value wins, so the glyphs lie over the waves and the white of the ink canvas leaves
  // the pattern as it is.
  for (size_t i = 0; i < field.px.size(); ++i) field.px[i] = std::min(field.px[i], ink.px[i]);
  const FieldRun run = Binarize(field, 0);
  ASSERT_EQ(run.rc, VKIP_OK);
  // The pixel comparison below uses canvas coordinates, so the size must be unchanged.
  ASSERT_EQ(run.bitmap->pixelWidth, 1000);
  ASSERT_EQ(run.bitmap->pixelHeight, 80);
  ASSERT_EQ(run.bitmap->bitDepth, 8);
  // Near a glyph: within its box grown by 8 columns and the text rows.
  std::vector<bool> near(size_t(field.w) * field.h, false);
  for (const auto& g : glyphs)
    for (int y = std::max(0, g.y - 8); y < std::min(field.h, g.y + g.h + 8); ++y)
      for (int x = std::max(0, g.x - 8); x < std::min(field.w, g.x + g.w + 8); ++x) near[size_t(y) * field.w + x] = true;
  int glyphPixels = 0, glyphBlack = 0, strayBlack = 0;
  for (int y = 0; y < field.h; ++y)
    for (int x = 0; x < field.w; ++x) {
      const bool black = Black(run.bitmap, x, y);
      // Pixels fall into three groups: glyph cores, which should be black, pixels away from the
      // glyphs, which must be white, and those close to a glyph, such as its soft edges, which are
      // not judged.
      if (ink.px[size_t(y) * ink.w + x] < 128) {
        ++glyphPixels;
        glyphBlack += black;
      } else if (!near[size_t(y) * field.w + x]) {
        strayBlack += black;
      }
    }
  EXPECT_GE(glyphBlack, glyphPixels * 95 / 100) << glyphBlack << " of " << glyphPixels;
  EXPECT_EQ(strayBlack, 0);
}
#endif

TEST(BinarizeFilledIDCardField, WithoutALineOfTwentyRowsTheDarkestBandIsKept) {
  Canvas c(400, 80, 250);
  // Both bands are 12 rows high and equally black. The lower one is darker by its amount of ink,
  // 15 blocks against 3.
  BlockLine(c, 20, 10, 12, Evenly(3, 10, 8));   // lighter band
  BlockLine(c, 20, 50, 12, Evenly(15, 10, 8));  // the darkest band
  const FieldRun run = Binarize(c, 14);
  ASSERT_EQ(run.rc, VKIP_OK);
  int upper = 0, lower = 0, lowerPixels = 0;
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) {
      // Only drawn ink is counted; row 40 lies between the bands, which cover rows 10 to 21 and 50
      // to 61.
      if (c.px[size_t(y) * c.w + x] != 0) continue;
      if (y < 40) upper += Black(run.bitmap, x, y);
      else {
        ++lowerPixels;
        lower += Black(run.bitmap, x, y);
      }
    }
  EXPECT_EQ(upper, 0);
  EXPECT_GE(lower, lowerPixels * 95 / 100);
}

TEST(BinarizeFilledIDCardField, SingleGroupKeepsFourColumnsOfMargin) {
  Canvas c(400, 80);
  // The block covers columns 300 to 329, so a margin of four keeps columns 296 to 333. The dots at
  // 296 and 333 are the last ones inside, those at 292 and 337 are outside.
  c.Block(300, 20, 30, 40);
  // Single dark pixels 3 and 7 columns away from the block on either side.
  for (int x : {296, 292, 333, 337}) c.Block(x, 40, 1, 1);
  const FieldRun run = Binarize(c, 0);
  ASSERT_EQ(run.rc, VKIP_OK);
  EXPECT_TRUE(Black(run.bitmap, 310, 40));
  EXPECT_TRUE(Black(run.bitmap, 296, 40));
  EXPECT_TRUE(Black(run.bitmap, 333, 40));
  EXPECT_FALSE(Black(run.bitmap, 292, 40));
  EXPECT_FALSE(Black(run.bitmap, 337, 40));
}

TEST(BinarizeFilledIDCardField, StrokeWidthAndGroupRules) {
  // Outline length a + b, pixel count p: a 4 x 30 bar has half perimeter 34
  // and area 120, so a stroke of 4 once the corner count (c / 2 = 2) is
  // taken off the perimeter; a compact square gives 1.
  EXPECT_EQ(EstimateStrokeWidth(68, 0, 4, 120), 4);
  // Area over reduced half perimeter would be 100 / (20 - 2), more than 5, so the expected 1 shows
  // that compact shapes are treated separately.
  EXPECT_EQ(EstimateStrokeWidth(40, 0, 4, 100), 1);
  // Here the division is exact: 120 / (62 - 2) = 2.
  EXPECT_EQ(EstimateStrokeWidth(124, 0, 4, 120), 2);

  auto object = [](int height, int edges, int pixels, int holes) {
    ObjectRecord o;
    // Fields that are not set below are zero, so the outcome cannot depend on leftover stack
    // contents.
    std::memset(&o, 0, sizeof o);
    o.height = height;
    o.edges = edges;
    o.pixelCount = pixels;
    o.holeFlag = 4;
    o.largeHoles = holes;
    return o;
  };
  struct Case {
    const char* name;
    ObjectRecord main;
    // The same object can pass or fail depending on the line: a height of 19 is below half of 40,
    // and an object of height 40 with three holes is dropped when the mean is 30.
    int meanHeight, minStroke;
    // The case with five holes uses 0.2 where the others use 0.5, so that the flat profile matters
    // together with the holes.
    float flatness;
    bool kept;
  } cases[] = {
      {"a letter", object(40, 120, 400, 1), 40, 3, 0.5f, true},
      {"a long thin mark", object(61, 124, 120, 0), 40, 1, 0.5f, false},
      {"a short thin mark", object(40, 84, 80, 0), 40, 1, 0.5f, true},
      {"lower than half the line", object(19, 120, 400, 0), 40, 3, 0.5f, false},
      {"seven holes", object(40, 120, 400, 7), 60, 1, 0.5f, false},
      {"five holes on a flat profile", object(40, 120, 400, 5), 60, 1, 0.2f, false},
      {"three holes, thin stroke", object(40, 120, 400, 3), 60, 9, 0.5f, false},
      {"three holes, taller than the line", object(40, 120, 400, 3), 30, 1, 0.5f, false},
  };
  for (const Case& k : cases)
    EXPECT_EQ(KeepsFieldGroup(k.main, k.meanHeight, k.minStroke, k.flatness), k.kept) << k.name;
}

TEST(BinarizeFilledIDCardField, ExpectedHeightLargerThanTheField) {
  Canvas c(300, 40, 240);
  BlockLine(c, 20, 8, 24, Evenly(8, 14, 10));
  // The field has 40 rows. The values lie just below, at and far above that, up to 1048576, and
  // the call must cope with each; only the code and the size are checked, not the pixels.
  for (int expected : {39, 40, 100, 1 << 20}) {
    const FieldRun run = Binarize(c, expected);
    ASSERT_EQ(run.rc, VKIP_OK) << expected;
    EXPECT_EQ(run.bitmap->pixelWidth, 300);
    EXPECT_EQ(run.bitmap->pixelHeight, 40);
  }
}

TEST(BinarizeFilledIDCardField, BadInputs) {
  Canvas c(300, 60, 230);
  BlockLine(c, 20, 15, 26, Evenly(9, 16, 10));
  auto bm = c.Bitmap();
  EXPECT_EQ(V_BinarizeFilledIDCardField(bm.get(), 0, nullptr), VKIP_ERR_NULL);
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  auto make = [&](BitmapRecord* out, int bits) {
    // The 8-bit input is the drawn field with real text; other depths get a bitmap of the same
    // size from the harness.
    auto h = bits == 8 ? c.Bitmap() : vkiptest::MakeBitmap(c.w, c.h, bits);
    *out = *h;
    // The record was copied with its buffers, so the holder has to give them up or they would be
    // released while out still uses them.
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  int value = 0;
                  return V_BinarizeFilledIDCardField(in.bitmap, 20, &value);
                },
                make, codes),
            "");
  // The caller's bitmap is only replaced at the end.
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); },
                                             [](BitmapRecord* b) {
                                               // No option permits changed pixels here, in keeping
                                               // with a call that replaces the bitmap at the end.
                                               int value = 0;
                                               return V_BinarizeFilledIDCardField(b, 20, &value);
                                             });
  EXPECT_EQ(sweep.failures, "");
  // Makes sure that the sweep really met allocations to fail.
  EXPECT_GT(sweep.allocPoints, 0);
}

}  // namespace
