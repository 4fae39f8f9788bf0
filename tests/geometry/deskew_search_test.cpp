// The skew search of the document path, called directly: the angle of
// sloped pages in both palette orders and in grey, the second search on a
// quarter turn and how its answer is combined, blank pages, the line
// callback of the ruling-line mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "deskew_document_testing.h"
#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_deskew.h"

namespace {

using vkiptest::TestBitmap;

const RGBQUAD kWhiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

int32_t Search(BitmapRecord* b, uint32_t flags = 0) {
  uint32_t scores[kSkewSearchOffsets];
  int32_t angle = 12345;
  EXPECT_EQ(SearchSkewAngle(b, scores, &angle, flags, 0), VKIP_OK);
  return angle;
}

TEST(SkewSearch, CombinesTheSecondSearch) {
  struct Case {
    int32_t a1, a2, expected;
  };
  const Case cases[] = {
      {500, -300, 0},     // opposite signs, both moderate
      {1950, 400, 400},   // the smaller one
      {300, 300, 300},    // equal sizes: the second
      {0, 250, 0},        // either zero
      {250, 0, 0},
      {1950, -1976, 0},   // both beyond 19 degrees
      {-1950, 300, 300},  // opposite signs, one beyond 19 degrees: the smaller
      {-120, -450, -120},
  };
  for (const Case& c : cases) EXPECT_EQ(CombineSearchAngles(c.a1, c.a2), c.expected) << c.a1 << " " << c.a2;
}

// Text falling 13 rows over 256 columns: atan(13 / 256) is 2.90696 degrees,
// so the angle is -290 on a top-left page, whatever bit value is paper, and
// the same for 8-bit grey. The mirrored views show the stored lines rising
// (+290); the half-turned view shows them falling as well.
TEST(SkewSearch, FindsTheSlopeInEveryFormat) {
  struct Case {
    int bits;
    const RGBQUAD* palette;
    int view;
    int32_t angle;
  };
  const Case cases[] = {{1, nullptr, 1, -290}, {1, kWhiteFirst, 1, -290}, {8, nullptr, 1, -290},
                        {1, nullptr, 2, 290},  {1, nullptr, 4, 290}, {1, nullptr, 3, -290}};
  const docdeskew::TextPage page(1400, 1000, 0, 13, 256);
  for (const Case& c : cases) {
    TestBitmap b(1400, 1000, c.bits, -1, VKB_KIND_CONVENTIONAL, c.palette, c.view);
    ASSERT_TRUE(b.ok());
    docdeskew::Draw(b.get(), page);
    EXPECT_EQ(Search(b.get()), c.angle) << c.bits << " view " << c.view;
  }
}

// The offsets' scores against a count taken pixel by pixel: pairs
// whose two pixels are ink, over the H - 92 row pairs centred on the page
// (rows A and B = A + d between rows 46 and H - 47 on average) and the
// W - 256 columns that have a partner. Ink in bands that start and end at other columns
// on every row and rows without ink; widths ending inside a byte, on a
// word, below one word of pairs, 16, 17, 24, 30 and 32 words of pairs
// (row A held in registers), 33 words and beyond 124 words of pairs;
// either bit value as ink; the lowest page that is scored.
TEST(SkewSearch, ScoresCountTheInkPairs) {
  struct Case {
    int w, h;
    const RGBQUAD* palette;
  };
  const Case cases[] = {{1301, 400, nullptr},    {1301, 400, kWhiteFirst}, {1280, 300, nullptr},
                        {300, 200, kWhiteFirst}, {8700, 200, nullptr},    {1300, 185, nullptr},
                        {1792, 300, nullptr},    {2176, 190, kWhiteFirst}, {2304, 190, nullptr},
                        {2305, 190, nullptr}};
  for (const Case& c : cases) {
    auto ink = [&c](int x, int y) {
      const uint32_t v = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u);
      const int right = y % 3 == 0 ? c.w : c.w - (y * 53) % 300;
      return (y / 13) % 3 != 1 && x >= (y * 37) % 200 && x < right && (v >> 13) % 5 == 0;
    };
    TestBitmap b(c.w, c.h, 1, -1, VKB_KIND_CONVENTIONAL, c.palette);
    ASSERT_TRUE(b.ok());
    docdeskew::Draw(b.get(), ink);
    uint32_t scores[kSkewSearchOffsets];
    int32_t angle = 0;
    ASSERT_EQ(SearchSkewAngle(b.get(), scores, &angle, 0, 1), VKIP_OK);
    std::vector<std::vector<bool>> on(static_cast<size_t>(c.h), std::vector<bool>(static_cast<size_t>(c.w)));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) on[static_cast<size_t>(y)][static_cast<size_t>(x)] = ink(x, y);
    // Of the odd offsets only the two beside the best even one are scored.
    for (int k = 0; k < kSkewSearchOffsets; ++k) {
      if (k % 2 && scores[k] == 0) continue;
      const int d = k - kSkewSearchReach;
      uint32_t expected = 0;
      const int half = static_cast<int>(std::floor(d / 2.0));
      for (int y = kSkewSearchReach / 2 - half; y <= c.h - 1 - kSkewSearchReach / 2 - half; ++y)
        for (int x = 0; x + kSkewSearchShift < c.w; ++x)
          expected += on[static_cast<size_t>(y)][static_cast<size_t>(x)] &&
                      on[static_cast<size_t>(y + d)][static_cast<size_t>(x + kSkewSearchShift)];
      EXPECT_EQ(scores[k], expected) << c.w << " x " << c.h << " d " << d;
    }
  }
}

// Blank pages score every offset alike: the first answer is the largest
// angle, the second search on the turned page says the same, and the two
// together give 0. The page is left turned by the second search.
TEST(SkewSearch, BlankPagesAreStraight) {
  for (bool black : {false, true}) {
    TestBitmap b(1280, 644, 1);
    docdeskew::Draw(b.get(), [black](int, int) { return black; });
    EXPECT_EQ(Search(b.get()), 0) << black;
    EXPECT_EQ(b->pixelWidth, 644) << black;
    EXPECT_EQ(b->pixelHeight, 1280) << black;
  }
}

// One thin line at a small slope on blank paper: every other offset scores
// the same, so the profile counts as rising over the whole range and the
// page is searched again on a quarter turn, where the line stands upright
// and tells nothing: the answers disagree and the page counts as straight.
TEST(SkewSearch, OneSidedProfileIsSearchedAgain) {
  TestBitmap b(1280, 700, 1);
  docdeskew::Draw(b.get(), [](int x, int y) { return y == 300 + x * 8 / 256; });
  uint32_t scores[kSkewSearchOffsets];
  int32_t first = 0;
  {
    TestBitmap probe(1280, 700, 1);
    docdeskew::Draw(probe.get(), [](int x, int y) { return y == 300 + x * 8 / 256; });
    ASSERT_EQ(SearchSkewAngle(probe.get(), scores, &first, 0, 1), VKIP_OK);  // as a second search: no retry
    EXPECT_LT(std::abs(first), 300) << "a small angle: the trend alone asks for the retry";
    EXPECT_EQ(probe->pixelWidth, 1280);
  }
  const int32_t angle = Search(b.get());
  EXPECT_EQ(b->pixelWidth, 700) << "turned by the second search";
  EXPECT_EQ(angle, CombineSearchAngles(first, 1976)) << angle;
}

TEST(SkewSearch, Refusals) {
  uint32_t scores[kSkewSearchOffsets];
  int32_t angle = 7;
  TestBitmap b(1280, 644, 1);
  b->recordSize = 200;
  EXPECT_EQ(SearchSkewAngle(b.get(), scores, &angle, 0, 0), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  RGBQUAD* palette = b->paletteEntries;
  b->paletteEntries = nullptr;
  EXPECT_EQ(SearchSkewAngle(b.get(), scores, &angle, 0, 0), VKIP_ERR_NOBITMAP);
  b->paletteEntries = palette;
  EXPECT_EQ(angle, 7);
}

// A line reported with length 80 whose box runs over 80 columns from its
// left column and 4 rows down from its top row: weight 80 / 8, angle
// atan(3 / -79). A line reported at the bottom of its box rises.
TEST(SkewSearch, LineCallbackWeighsTheAngle) {
  const long tracked = VkbLiveTrackedObjects();
  LineAngleAccumulator acc{0, 0.0};
  HRGN falling = CreateRectRegion(100, 40, 180, 44, __LINE__, __FILE__);
  ASSERT_NE(falling, nullptr);
  EXPECT_EQ(AccumulateLineAngle(falling, 40, 100, 80, &acc), 2);
  EXPECT_EQ(acc.weight, 10);
  EXPECT_NEAR(acc.sum, 10 * std::atan(3.0 / -79) * 180 / 3.1415926535, 1e-9);
  EXPECT_NEAR(acc.sum, -21.7, 0.05);

  HRGN rising = CreateRectRegion(100, 40, 180, 44, __LINE__, __FILE__);
  ASSERT_NE(rising, nullptr);
  EXPECT_EQ(AccumulateLineAngle(rising, 43, 100, 80, &acc), 2);
  EXPECT_EQ(acc.weight, 20);
  EXPECT_NEAR(acc.sum, 0.0, 1e-9);
  EXPECT_EQ(VkbLiveTrackedObjects(), tracked) << "the callback deletes the regions";
}

TEST(SkewSearch, EvidenceDecidesTheCrossCheck) {
  struct Case {
    const char* what;
    int32_t a1;
    float e1;
    int32_t a2;
    float e2;
    int32_t expected;
  };
  const Case cases[] = {
      {"clear first, flat second", 290, 0.52f, -1550, 0.21f, 290},
      {"flat first, clear second", -1877, 0.14f, 313, 0.51f, 313},
      {"two clear opposite peaks", 500, 0.5f, -300, 0.5f, 0},
      {"two flat profiles", 1950, 0.1f, 400, 0.1f, 400},
      {"some peak against a flat second", -379, 0.33f, -134, 0.0f, -379},
      {"flat first against some peak", 89, 0.05f, -156, 0.25f, -156},
      {"two weak peaks of opposite sign", 300, 0.3f, -200, 0.2f, 0},
      {"two profiles without peaks", -89, 0.0f, 89, 0.0f, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CombineSearchEvidence(c.a1, c.e1, c.a2, c.e2), c.expected) << c.what;
  std::vector<uint32_t> flat(kSkewSearchOffsets, 500), peak(kSkewSearchOffsets, 0);
  EXPECT_EQ(PeakEvidence(flat.data(), 0), 0.0f);
  for (int k = 0; k < kSkewSearchOffsets; k += 2) peak[k] = 10;
  peak[40] = 100;
  EXPECT_NEAR(PeakEvidence(peak.data(), 40), 0.9f, 1e-6);
  EXPECT_EQ(PeakEvidence(std::vector<uint32_t>(kSkewSearchOffsets, 0).data(), 0), 0.0f);
}

// Lines of word-like blocks, 36 pixels apart; vertical: the same page with
// its lines standing upright.
std::vector<uint8_t> WordLines(int w, int h, bool vertical) {
  std::vector<uint8_t> g(static_cast<size_t>(w) * h, 255);
  uint32_t seed = 7;
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  const int along = vertical ? h : w, across = vertical ? w : h;
  for (int l0 = 100; l0 < across - 100; l0 += 36)
    for (int a = 120; a < along - 150;) {
      const int len = 20 + static_cast<int>(next() % 90);
      for (int l = l0; l < l0 + 18; ++l)
        for (int t = a; t < std::min(a + len, along - 120); ++t) {
          const int x = vertical ? l : t, y = vertical ? t : l;
          if ((x * 7 + y * 3) % 5) g[static_cast<size_t>(y) * w + x] = 0;
        }
      a += len + 12 + static_cast<int>(next() % 10);
    }
  return g;
}

// A page turned by a small angle shows that turn to both searches: text
// lines to the first, text standing upright to the second. The search
// without a clear peak (lines seen from the side) neither cancels nor
// replaces the one with a clear peak.
TEST(SkewSearch, TurnedTextInBothDirections) {
  for (bool vertical : {false, true}) {
    const int w = vertical ? 1200 : 1600, h = vertical ? 1600 : 1200;
    const std::vector<uint8_t> g = WordLines(w, h, vertical);
    for (int turn : {-700, -300, -100, 100, 300, 700}) {
      vkiptest::BitmapHolder b = vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) { return g[static_cast<size_t>(y) * w + x]; });
      ASSERT_EQ(RotateImage(b.get(), turn, 2, 0xFFFFFF), VKIP_OK);
      // The straightening turn is the opposite one, within half a degree.
      EXPECT_NEAR(Search(b.get()), -turn, 50) << (vertical ? "vertical" : "horizontal") << " text turned " << turn;
    }
  }
}

// Close, even lines of speckled ink running the whole width, 27 rows apart
// and falling by `degrees`: an offset a whole line pitch from the slope
// pairs every line with its neighbour 256 columns on about as well as the
// slope pairs it with itself, so the shear profile has peaks a pitch apart
// of nearly equal height. The rows projected over the full width along
// each peak's slope tell the true one.
TEST(SkewSearch, LinePitchDoesNotPassForTheSlope) {
  const int w = 1600, h = 1400, pitch = 27, tall = 12;
  for (const double degrees : {-9.5, -7.3, -3.2, 1.5, 4.0, 6.0, 8.5}) {
    const double a = degrees * 3.14159265358979 / 180, s = std::sin(a), c = std::cos(a);
    TestBitmap b(w, h, 1);
    docdeskew::Draw(b.get(), [&](int x, int y) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const double u = w / 2.0 + dx * c + dy * s, v = h / 2.0 - dx * s + dy * c;
      if (u < 40 || u >= w - 40 || v < 40 || v >= h - 40) return false;
      const int line = static_cast<int>(v) / pitch, along = static_cast<int>(u) / 3;
      const uint32_t hash = (static_cast<uint32_t>(along) * 2654435761u) ^ (static_cast<uint32_t>(line) * 40503u);
      return static_cast<int>(v) % pitch < tall && (hash >> 11) % 5 < 2;
    });
    uint32_t scores[kSkewSearchOffsets];
    int32_t angle = 0;
    ASSERT_EQ(SearchSkewAngle(b.get(), scores, &angle, 0, 1), VKIP_OK);
    EXPECT_NEAR(angle, -degrees * 100, 50) << degrees;
  }
}

}  // namespace

// Columns of upright words above a solid dark panel that runs past the
// last row (a page whose lower part is printed dark), turned by `degrees`.
// The panel pairs with itself at every offset near the slope, so the shear
// profile has one broad top; the rows cut off at the bottom must weigh
// alike on both sides of the slope, and the panel's edges, projected over
// the full width, place the slope on that top.
TEST(SkewSearch, SolidPanelRunningOffThePage) {
  const int w = 1600, h = 1400;
  for (const double degrees : {-8.0, -2.5, 1.0, 3.5, 9.0}) {
    const double a = degrees * 3.14159265358979 / 180, s = std::sin(a), c = std::cos(a);
    TestBitmap b(w, h, 1);
    docdeskew::Draw(b.get(), [&](int x, int y) {
      const double dx = x - w / 2.0, dy = y - h / 2.0;
      const double u = w / 2.0 + dx * c + dy * s, v = h / 2.0 - dx * s + dy * c;
      if (u < 60 || u >= w - 60 || v < 80) return false;
      if (v >= 820) return true;
      return static_cast<int>(u) % 40 < 16 && (static_cast<int>(v) / 28) % 6 != 5;
    });
    uint32_t scores[kSkewSearchOffsets];
    int32_t angle = 0;
    ASSERT_EQ(SearchSkewAngle(b.get(), scores, &angle, 0, 1), VKIP_OK);
    EXPECT_NEAR(angle, -degrees * 100, 23) << degrees;
  }
}
