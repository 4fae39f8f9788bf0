/*
 * Feeds code lines of known geometry to V_CMC7Detection and V_ReconstructCMC7 and compares the
 * results with that layout. Detection yields a band, the band is cropped from the cheque, and
 * reconstruction rewrites the crop in place while reporting mean character width, count and
 * height. Other tests hand reconstruction a page directly, to pin the pixel depth, the fallback
 * band and the outcome when there is little or nothing to read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "cheque_pages.h"
#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

using vkiptest::InCodeLine;
constexpr int kChars = vkiptest::ChequeLayout::kChars, kPitch = vkiptest::ChequeLayout::kPitch;
constexpr int kSpace = vkiptest::ChequeLayout::kSpace, kCharWidth = vkiptest::ChequeLayout::kCharWidth;
constexpr int kLineLeft = vkiptest::ChequeLayout::kLineLeft, kLineTop = vkiptest::ChequeLayout::kLineTop;
constexpr int kLineHeight = vkiptest::ChequeLayout::kLineHeight;

TEST(CMC7, DetectsTheCodeLineAndRebuildsItsCharacters) {
  BitmapHolder cheque = vkiptest::MakeCheque();
  RECT band{-1, -1, -1, -1};
  ASSERT_EQ(V_CMC7Detection(cheque.get(), &band, 0), 1);
  EXPECT_LE(band.left, kLineLeft);
  // The last pitch ends in a space without ink, so kSpace comes off the expected right edge.
  EXPECT_GE(band.right, kLineLeft + kChars * kPitch - kSpace);
  EXPECT_LE(band.top, kLineTop);
  EXPECT_GE(band.bottom, kLineTop + kLineHeight);
  // A rectangle around the whole page would pass the four checks above, so the band's height is
  // capped as well.
  EXPECT_LT(band.bottom - band.top, 4 * kLineHeight);

  BitmapHolder code;
  ASSERT_EQ(CropImageCopy(code.get(), cheque.get(), VKB_BITMAP_RECORD_SIZE, band.left, band.top,
                          band.right - band.left, band.bottom - band.top),
            1);
  double mean = 0;
  int count = 0, height = 0;
  ASSERT_EQ(V_ReconstructCMC7(code.get(), &mean, &count, &height, 0), 1);
  EXPECT_NEAR(count, kChars, 1);
  EXPECT_NEAR(mean, kCharWidth, 0.1 * kCharWidth);
  EXPECT_NEAR(height, kLineHeight, 2);
  EXPECT_EQ(code->bitDepth, 8);
  for (int y = 0; y < code->pixelHeight; y += 3)
    for (int x = 0; x < code->pixelWidth; ++x) {
      const uint64_t v = PixelValue(*code.get(), x, y);
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y << " " << v;
    }
}

TEST(CMC7, OneBitBandComesBackOneBit) {
  vkiptest::BitmapSpec spec;
  spec.width = kChars * kPitch + 40;
  spec.height = 3 * kLineHeight;
  spec.bits = 1;
  BitmapHolder band = MakeBitmap(spec, [](int x, int y) -> uint64_t {
    // Maps pixel (20, kLineHeight) to the line's top left corner, which leaves at least 20 columns
    // of paper at the sides and one line height above and below. Ink is 0 in this 1-bit page.
    return InCodeLine(x - 20 + kLineLeft, y - kLineHeight + kLineTop) ? 0 : 1;
  });
  double mean = 0;
  int count = 0, height = 0;
  ASSERT_EQ(V_ReconstructCMC7(band.get(), &mean, &count, &height, 0), 1);
  EXPECT_EQ(band->bitDepth, 1);
  EXPECT_NEAR(count, kChars, 1);
  EXPECT_NEAR(height, kLineHeight, 2);
}

TEST(CMC7, DegeneratePagesReportNothing) {
  struct Case {
    const char* name;
    int w, h;
    uint64_t (*fill)(int, int);
    bool detect;  // V_CMC7Detection must report nothing
  } cases[] = {
      {"two rows", 200, 2, [](int x, int) -> uint64_t { return x % 6 < 3 ? 0 : 255; }, true},
      {"flat", 300, 200, [](int, int) -> uint64_t { return 200; }, true},
      {"stripes below the period range", 300, 20, [](int x, int) -> uint64_t { return x % 4 < 2 ? 0 : 255; }, false},
      {"a ramp that never falls", 300, 40, [](int x, int) -> uint64_t { return (uint64_t)(x * 255 / 299); }, false},
  };
  for (const Case& c : cases) {
    BitmapHolder page = MakeBitmap(c.w, c.h, 8, c.fill);
    // Finding nothing still returns 1, so only an unchanged -7 shows that no band was written.
    RECT band{-7, -7, -7, -7};
    EXPECT_EQ(V_CMC7Detection(page.get(), &band, 0), 1) << c.name;
    if (c.detect) {
      EXPECT_EQ(band.left, -7) << c.name;
    }
    BitmapHolder again = MakeBitmap(c.w, c.h, 8, c.fill);
    double mean = -1;
    int count = -1, height = -1;
    EXPECT_EQ(V_ReconstructCMC7(again.get(), &mean, &count, &height, 0), 1) << c.name;
    // Some of these pages may still yield characters. Only a zero count fixes the mean, which must
    // then be 0 and not the result of a division by zero.
    if (count == 0) {
      EXPECT_EQ(mean, 0.0) << c.name;
    }
  }
  // Edges closer than 18 rows: the band is the middle third.
  BitmapHolder thin = MakeBitmap(600, 90, 8, [](int x, int y) -> uint64_t {
    return y >= 40 && y < 50 && x % 10 < 4 ? 0 : 255;
  });
  // Ink fills rows 40 to 49, only 10 rows, so the fallback applies and gives 90 / 3 = 30. The null
  // mean and count show that those outputs are optional.
  int height = -1;
  ASSERT_EQ(V_ReconstructCMC7(thin.get(), nullptr, nullptr, &height, 0), 1);
  EXPECT_EQ(height, 30);
}

TEST(CMC7, Errors) {
  RECT r;
  double mean;
  int count, height;
  EXPECT_EQ(V_CMC7Detection(nullptr, &r, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_ReconstructCMC7(nullptr, &mean, &count, &height, 0), VKIP_ERR_NULL);
  BitmapHolder empty;
  empty->recordSize = VKB_BITMAP_RECORD_SIZE;
  EXPECT_EQ(V_CMC7Detection(empty.get(), &r, 0), VKIP_ERR_NOTALLOC);
  EXPECT_EQ(V_ReconstructCMC7(empty.get(), &mean, &count, &height, 0), VKIP_ERR_NOTALLOC);
}

}  // namespace
