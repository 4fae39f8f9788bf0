/*
 * Checks V_CreditCardDetection on drawn cards: it looks for a line of digits, writes the line's
 * rectangle and turns the bitmap into an 8-bit page. Success is returned with or without a number,
 * so tests preset the rectangle to kUntouched and use Same to see whether it was written. A found
 * number leaves only black and white, otherwise a few grey levels may remain. Blocks stand in for
 * digits except where a font is rendered.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "card_support.h"
#include "harness.h"
#include "vkipcore_cards.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cardtest::BlockLine;
using cardtest::Canvas;
using cardtest::Evenly;

std::set<unsigned> GreyValues(const BitmapRecord* b) {
  std::set<unsigned> v;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) v.insert(static_cast<unsigned>(vkiptest::PixelValue(*b, x, y)));
  return v;
}

constexpr RECT kUntouched{-7, -7, -7, -7};

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

#ifdef VKIP_HAVE_PAGEGEN
// 15 digits and their Luhn check digit.
std::string WithCheckDigit(const std::string& digits) {
  // Counting from the right, digits at even i are doubled, less 9 when above 9, because the check
  // digit will follow them. The number used below sums to 85, which gives (10 - 5) % 10 = 5. The
  // outer remainder turns a 10 into 0.
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

TEST(CreditCardDetection, NumberInFourGroupsOverAGradient) {
  const char* font = "/usr/share/fonts/truetype/ocr-a/OCRA.ttf";
  Canvas c(1011, 638);
  // Integer division makes the paper fall from 235 at the left edge to 166 at x = 1010, so there
  // is no single paper level.
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x) c.px[size_t(y) * c.w + x] = static_cast<uint8_t>(235 - 70 * x / c.w);
  c.Block(780, 50, 160, 100, 90);  // the issuer's logo
  c.Block(800, 70, 120, 60, 200);
  const std::string number = WithCheckDigit("455673758689985");
  std::vector<pagegen::Box> glyphs;
  int x = 90;
  for (int g = 0; g < 4; ++g) {
    std::string error;
    if (!pagegen::DrawString(c.px, c.w, c.h, font, 64, x, 400, number.substr(4 * g, 4), 20, 0, &glyphs, &error))
      GTEST_SKIP() << "OCR-A is not installed";
    // DrawString appends to glyphs, so back() is the last glyph of the group just drawn, and the
    // next group starts 26 pixels past it.
    x = glyphs.back().x + glyphs.back().w + 26;
  }
  ASSERT_EQ(glyphs.size(), 16u);
  auto bm = c.Bitmap();
  RECT r = kUntouched;
  ASSERT_EQ(V_CreditCardDetection(bm.get(), &r, 0), VKIP_OK);
  const pagegen::Box& first = glyphs.front();
  const pagegen::Box& last = glyphs.back();
  EXPECT_NEAR(r.left, first.x, 3);
  EXPECT_NEAR(r.right, last.x + last.w - 1, 3);
  EXPECT_NEAR(r.top, first.y, 3);
  EXPECT_NEAR(r.bottom, first.y + first.h - 1, 3);
  EXPECT_EQ(bm->bitDepth, 8);
  EXPECT_EQ(GreyValues(bm.get()), (std::set<unsigned>{0, 255}));
  for (const auto& g : glyphs) {
    int ink = 0;
    for (int yy = g.y; yy < g.y + g.h; ++yy)
      for (int xx = g.x; xx < g.x + g.w; ++xx) ink += vkiptest::PixelValue(*bm, xx, yy) == 0;
    EXPECT_GT(ink, 0);
  }
}
#endif

// Dark bands at two levels and the digits only at the third: the level
// that shows the digits wins, and a brighter frame stays white.
TEST(CreditCardDetection, DigitsFoundAtTheThirdDarkestLevel) {
  Canvas c(600, 300, 230);
  c.Block(10, 10, 30, 280, 20);
  c.Block(60, 10, 30, 280, 60);
  c.Block(120, 20, 460, 6, 170);
  // BlockLine adds the gap of 8 before the first block too, so starting at 112 puts the first
  // digit at 120.
  BlockLine(c, 120 - 8, 120, 30, Evenly(16, 18, 8), 120);
  auto bm = c.Bitmap();
  RECT r = kUntouched;
  ASSERT_EQ(V_CreditCardDetection(bm.get(), &r, 0), VKIP_OK);
  // The sixteenth digit covers columns 510 to 527 and the digits fill rows 120 to 149, so the
  // expected rectangle reaches one row above and one column past the ink.
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 119);
  EXPECT_EQ(r.right, 120 + 16 * 26 - 8);
  EXPECT_EQ(r.bottom, 149);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 125, 130), 0u);   // a digit
  EXPECT_EQ(vkiptest::PixelValue(*bm, 300, 22), 255u);  // the brighter frame
  EXPECT_EQ(vkiptest::PixelValue(*bm, 300, 200), 255u);
}

// Only lines of 15 to 21 characters are card numbers, in grey or colour.
TEST(CreditCardDetection, LineLengths) {
  struct Case {
    int digits, bits;
    bool found;
  } cases[] = {{14, 8, false}, {15, 8, true}, {21, 8, true}, {22, 8, false}, {16, 24, true}};
  for (const Case& t : cases) {
    Canvas c(640, 200, 255);
    // Even 22 digits end at 20 + 22 * 26 = 592, inside the 640 columns, so that line is refused
    // for its count and not for being clipped.
    BlockLine(c, 20, 80, 30, Evenly(t.digits, 18, 8), 40);
    c.Block(20, 20, 200, 30, 150);  // a grey band, brighter than the digits
    auto bm = c.Bitmap(t.bits);
    RECT r = kUntouched;
    ASSERT_EQ(V_CreditCardDetection(bm.get(), &r, 0), VKIP_OK) << t.digits;
    EXPECT_EQ(!Same(r, kUntouched), t.found) << t.digits;
    EXPECT_EQ(bm->bitDepth, 8) << t.digits;
    const auto values = GreyValues(bm.get());
    EXPECT_LE(values.size(), 8u) << t.digits;
    if (t.found) {
      EXPECT_EQ(values, (std::set<unsigned>{0, 255})) << t.digits;
    }
  }
}

// Of two number lines the taller wins, the first in zone order on ties.
TEST(CreditCardDetection, TallestLineWins) {
  for (int secondRows : {30, 36}) {
    Canvas c(640, 300, 255);
    BlockLine(c, 20, 60, 30, Evenly(16, 18, 8), 40);
    BlockLine(c, 20, 180, secondRows, Evenly(16, 18, 8), 40);
    auto bm = c.Bitmap();
    RECT r = kUntouched;
    ASSERT_EQ(V_CreditCardDetection(bm.get(), &r, 0), VKIP_OK);
    // With 30 rows the lines tie and the upper one gives 60 - 1 = 59. With 36 rows the lower one
    // is taller and gives 180 - 1 = 179.
    EXPECT_EQ(r.top, secondRows == 30 ? 59 : 179) << secondRows;
  }
}

TEST(CreditCardDetection, BadInputs) {
  Canvas c(300, 120, 200);
  // Twelve characters are fewer than the 15 a card number needs, so no run below may write a
  // rectangle.
  BlockLine(c, 20, 40, 30, Evenly(12, 12, 6), 30);
  auto bm = c.Bitmap();
  EXPECT_EQ(V_CreditCardDetection(bm.get(), nullptr, 0), VKIP_ERR_PARAM);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.order32 = VKIP_ERR_ORDER32;
  auto make = [&](BitmapRecord* out, int bits) {
    auto h = bits == 32 ? vkiptest::MakeBitmap(c.w, c.h, 32) : c.Bitmap(bits);
    *out = *h;
    // Both records now point at the same pixels. Clearing the holder's one keeps its destructor
    // from releasing what *out has taken over.
    std::memset(h.get(), 0, sizeof(BitmapRecord));  // the data go to *out
    return VKIP_OK;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  RECT r{};
                  return V_CreditCardDetection(in.bitmap, &r, 0);
                },
                make, codes),
            "");
  // A card without a number: every fault ends with an error or with the
  // quantised card and 1.
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); },
                                             [](BitmapRecord* b) {
                                               RECT r = kUntouched;
                                               const int rc = V_CreditCardDetection(b, &r, 0);
                                               // A success that also wrote the rectangle becomes
                                               // 12345, a code the detection is not expected to
                                               // return, so the sweep can tell it from a valid
                                               // outcome.
                                               return rc == VKIP_OK && !Same(r, kUntouched) ? 12345 : rc;
                                             },
                                             options);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_GT(sweep.allocPoints, 0);
}

}  // namespace
