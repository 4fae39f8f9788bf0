// The simple definitions of the operations no caller pins down.
#include "pixutil_fixture.h"

#include <algorithm>
#include <functional>

namespace {

using pixtest::Bmp;
using Row = std::vector<uint8_t>;

// One table entry: the samples of an image one row high, the operation run on it in place, and the
// samples expected afterwards.
struct RowCase {
  const char* name;
  Row in;
  std::function<int(BitmapRecord*)> op;
  Row want;
};

TEST(Definitions, OneRowResults) {
  static const int32_t window[21] = {84, 50, 150, 0, 200, 100};
  // With these arrays the levels 64, 128 and 192 become 100, 150 and 180; 32, halfway between 0
  // and 64, becomes 50.
  static const int32_t lo[1] = {100}, mid[1] = {150}, hi[1] = {180};
  // Where results round, they round down: stretching 50..150 to 0..255 takes 100 to 50 * 255 / 100
  // = 127. The blur repeats edge samples, so the last 30 becomes (0 + 30 + 30) / 3 = 20.
  const RowCase cases[] = {
      {"window", {0, 50, 100, 150, 255}, [](BitmapRecord* b) { return ImageOp58(b, window, 0x1000); }, {0, 0, 100, 200, 200}},
      {"tone", {0, 32, 64, 128, 192, 255}, [](BitmapRecord* b) { return ToneAdjustImage(b, lo, mid, hi, 2); }, {0, 50, 100, 150, 180, 255}},
      {"clamp", {0, 9, 100, 255}, [](BitmapRecord* b) { return ImageOp99(b, 9, 200, 1); }, {9, 9, 100, 200}},
      {"stretch", {50, 100, 150}, [](BitmapRecord* b) { return ImageOp102(b, 1000, 0, 0, 0); }, {0, 127, 255}},
      {"edges", {0, 0, 100, 100}, [](BitmapRecord* b) { return EdgeDetectImage(b, 15, 35, 5, 0, 0); }, {0, 100, 100, 0}},
      {"blur_along_row", {0, 90, 0, 30}, [](BitmapRecord* b) { return DirectionalBlur(b, 3, 0, 0); }, {30, 30, 40, 20}},
      {"blur_across_row", {0, 90, 0, 30}, [](BitmapRecord* b) { return DirectionalBlur(b, 3, 9000, 0); }, {0, 90, 0, 30}},
      {"binarize_median", {10, 20, 30, 40}, [](BitmapRecord* b) { return AutoBinarizeImage(b, 50, 0, 1); }, {0, 255, 255, 255}},
      {"identity_ops", {1, 2, 3}, [](BitmapRecord* b) {
         // Each step runs only if the one before returned 1, so the first other result reaches the
         // assertion below.
         int r = ImageOp28(b, 0);
         if (r == 1) r = ApplyImageFilter(b, 204, 258);
         if (r == 1) r = ConditionImage(b, 300, 0, 0, 0);
         if (r == 1) r = PreparePatternSource(b, 128, 1, 0, 30);
         return r;
       }, {1, 2, 3}},
  };
  for (const RowCase& c : cases) {
    SCOPED_TRACE(c.name);
    Bmp b(static_cast<int>(c.in.size()), 1, 8, 2);
    b.SetRow(0, c.in);
    ASSERT_EQ(c.op(&b.r), 1);
    Row got = b.Row(0);
    // Drops anything past the expected samples, so bytes beyond the image width are not compared.
    got.resize(c.want.size());
    EXPECT_EQ(got, c.want);
  }
}

TEST(Definitions, ThinningLeavesAOnePixelStroke) {
  Bmp b(9, 7, 8, 2);
  for (int y = 0; y < 7; ++y) b.SetRow(y, Row(9, 255));
  for (int y = 2; y <= 4; ++y) b.SetRow(y, {255, 0, 0, 0, 0, 0, 0, 0, 255});  // a 3-row bar
  ASSERT_EQ(ThinImage(&b.r, 200), 1);
  int stroke = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const int v = b.At(x, y);
      EXPECT_TRUE(v == 0 || v == 255);
      // The dark bar comes back as 255 on a background of 0, so nonzero samples are the stroke.
      if (v) {
        ++stroke;
        EXPECT_EQ(y, 3) << x;  // the middle row
      }
    }
  // Without this an all-zero result would pass; the bar is 7 pixels long, and its ends may
  // shorten.
  EXPECT_GE(stroke, 3);
}

TEST(Definitions, HistogramLevels) {
  uint32_t h[256] = {};
  int32_t level = 0;
  // An empty histogram still returns 1 and reports level -1.
  EXPECT_EQ(HistogramMaxLevel(h, &level), 1);
  EXPECT_EQ(level, -1);
  h[3] = 1;
  h[200] = 2;
  EXPECT_EQ(HistogramMaxLevel(h, &level), 1);
  EXPECT_EQ(level, 200);
  EXPECT_EQ(HistogramMinLevel(h, &level), 1);
  EXPECT_EQ(level, 3);
  // The limit is exclusive: 200 is occupied, yet 3 is found.
  EXPECT_EQ(HistogramMaxBelow(h, 200, &level), 1);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(HistogramMinUpdate(h, 4, &level), 1);
  EXPECT_EQ(level, 200);
}

}  // namespace

namespace {

// Sharpening moves every sample away from the 3 x 3 mean (edges repeated,
// the smoothing filter's mean) by amount per cent of its distance, where
// that distance exceeds the threshold.
TEST(Definitions, SharpenAgainstTheBoxMean) {
  const int w = 11, h = 7;
  Bmp b(w, h, 8, 2), mean(w, h, 8, 2);
  for (int y = 0; y < h; ++y) {
    Row row(w);
    for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>((x * 53 + y * 97 + x * y * 31) % 256);
    b.SetRow(y, row);
    mean.SetRow(y, row);
  }
  // SharpenImage overwrites b, so the old samples are kept for the formula.
  std::vector<int> before(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) before[y * w + x] = b.At(x, y);
  ASSERT_EQ(SmoothFilterKernel(&mean.r, 3), 1);
  ASSERT_EQ(SharpenImage(&b.r, 150, 0, 10, 1, 0), 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int old = before[y * w + x], d = old - mean.At(x, y);
      // For old 100 and mean 80, d is 20 and the result 130; a distance of exactly 10 changes
      // nothing. The division truncates towards zero, so d = -11 gives -16.
      const int want = (d > 10 || -d > 10) ? std::clamp(old + 150 * d / 100, 0, 255) : old;
      EXPECT_EQ(b.At(x, y), want) << x << "," << y;
    }
}

}  // namespace
