// Inverted page and background colour: the default mode's counts, palette
// levels and report-only flags, the area mode on one large dark block, the
// background colour's most frequent colour and its band rule, the edge
// rectangles, refusals and injected faults.
#include <gtest/gtest.h>

#include "cleanup_testing.h"
#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using cleanuptest::MakePage;
using vkiptest::BitmapSnapshot;
using vkiptest::MakeBitmap;

TEST(InvertedPage, DefaultModeCountsDarkAgainstBright) {
  struct Case {
    const char* name;
    int blackColumns;  // of 100
    uint32_t flags;
    int answer;
    bool inverted;
  };
  const Case cases[] = {
      {"more black, flags 0: inverted in place", 70, 0, 1, true},
      {"more black, report only", 70, 0x1, 1, false},
      {"more black, any low bit reports only", 70, 0x8, 1, false},
      {"equal counts", 50, 0, 0, false},
      {"more white", 30, 0, 0, false},
  };
  for (const Case& c : cases)
    for (bool whiteFirst : {false, true}) {
      auto ink = [&](int x, int) { return x < c.blackColumns; };
      auto page = MakePage(100, 40, whiteFirst, ink);
      const auto before = BitmapSnapshot::Take(page.get());
      int answer = -5;
      ASSERT_EQ(V_InvertedPageBitmap(page.get(), &answer, c.flags), VKIP_OK) << c.name;
      EXPECT_EQ(answer, c.answer) << c.name;
      if (c.inverted)
        EXPECT_EQ(cleanuptest::DiffPicture(page.get(), [&](int x, int y) { return !ink(x, y); }), "") << c.name;
      else
        EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    }
  // The answer pointer may be null.
  auto page = MakePage(10, 10, false, [](int, int) { return true; });
  EXPECT_EQ(V_InvertedPageBitmap(page.get(), nullptr, 1), VKIP_OK);
}

TEST(InvertedPage, GreyPaletteGivesTheLevels) {
  // Entries (200, 50): the dark level is entry 1's grey.
  for (int darkPixels : {60, 40}) {
    auto page = MakeBitmap(10, 10, 1, [&](int x, int y) -> uint64_t { return y * 10 + x < darkPixels ? 1 : 0; });
    page->paletteEntries[0] = RGBQUAD{200, 200, 200, 0};
    page->paletteEntries[1] = RGBQUAD{50, 50, 50, 0};
    int answer = -5;
    ASSERT_EQ(V_InvertedPageBitmap(page.get(), &answer, 1), VKIP_OK);
    EXPECT_EQ(answer, darkPixels > 50 ? 1 : 0) << darkPixels;
  }
}

// A page of 400 x 300 with a black block of 40 % (240 x 200) holding white
// text, and optionally a blot outside it.
bool Block(int x, int y) { return x >= 80 && x < 320 && y >= 50 && y < 250; }
bool WhiteText(int x, int y) { return y % 20 >= 8 && y % 20 < 14 && x % 10 < 6 && x > 100 && x < 300 && y > 60 && y < 240; }

TEST(InvertedPage, AreaModeFindsOneLargeInvertedBlock) {
  struct Case {
    const char* name;
    cleanuptest::Ink ink;
    int answer;
  };
  const Case cases[] = {
      {"black block with white text", [](int x, int y) { return Block(x, y) && !WhiteText(x, y); }, 1},
      {"the same with a 0.2 % blot outside",
       [](int x, int y) { return (Block(x, y) && !WhiteText(x, y)) || (x >= 340 && x < 356 && y >= 100 && y < 115); }, 0},
      {"a block of a quarter of the page", [](int x, int y) { return x >= 100 && x < 300 && y >= 75 && y < 225 && !WhiteText(x, y); }, 0},
      {"a large block that is mostly white inside",
       [](int x, int y) { return Block(x, y) && (x < 90 || x >= 310 || y < 60 || y >= 240); }, 0},
      {"an empty page", [](int, int) { return false; }, 0},
  };
  for (const Case& c : cases)
    for (uint32_t flags : {0x2u, 0x3u, 0x6u}) {
      auto page = MakePage(400, 300, false, c.ink);
      const auto before = BitmapSnapshot::Take(page.get());
      int answer = -5;
      ASSERT_EQ(V_InvertedPageBitmap(page.get(), &answer, flags), VKIP_OK) << c.name;
      EXPECT_EQ(answer, c.answer) << c.name << " flags " << flags;
      EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    }
}

TEST(InvertedPage, ConfirmedAreaModeAsksForTextLines) {
  // White words inside a black block: once inverted they read as text.
  auto words = [](int x, int y) {
    const bool ink = y % 40 >= 10 && y % 40 < 26 && x % 14 < 10 && x % 84 < 70;
    return x >= 40 && x < 760 && y >= 60 && y < 560 && !(ink && x > 60 && x < 740 && y > 70 && y < 550);
  };
  // The same block with round dots far apart: no lines.
  auto dots = [](int x, int y) {
    const bool dot = (x % 200 - 100) * (x % 200 - 100) + (y % 200 - 100) * (y % 200 - 100) < 36;
    return x >= 40 && x < 760 && y >= 60 && y < 560 && !(dot && x > 60 && x < 740 && y > 70 && y < 550);
  };
  for (const auto& [ink, expected] : {std::pair{cleanuptest::Ink(words), 1}, std::pair{cleanuptest::Ink(dots), 0}}) {
    auto page = MakePage(800, 600, false, ink);
    const auto before = BitmapSnapshot::Take(page.get());
    int area = -5, answer = -5;
    ASSERT_EQ(V_InvertedPageBitmap(page.get(), &area, 0x2), VKIP_OK);
    ASSERT_EQ(area, 1);
    ASSERT_EQ(V_InvertedPageBitmap(page.get(), &answer, 0x4), VKIP_OK);
    EXPECT_EQ(answer, expected);
    EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
}

TEST(InvertedPage, ConfirmedAreaModeWithoutABlockAnswersNo) {
  // No qualifying block: the zoning engine is not asked, the answer is 0.
  for (auto ink : {cleanuptest::Ink([](int, int) { return false; }),
                   cleanuptest::Ink([](int x, int y) { return x >= 100 && x < 300 && y >= 75 && y < 225; })}) {
    auto page = MakePage(400, 300, false, ink);
    const auto before = BitmapSnapshot::Take(page.get());
    int answer = -5;
    ASSERT_EQ(V_InvertedPageBitmap(page.get(), &answer, 0x4), VKIP_OK);
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
}

int MakeFixture(BitmapRecord* out, int bits) {
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 16, bits, bits == 32 || bits == 16 ? 2 : 1, nullptr, 1,
                     nullptr, 0);
}

TEST(InvertedPage, RefusesBadInputs) {
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  auto call = [](const vkiptest::CallInput& in) {
    int answer = 0;
    return V_InvertedPageBitmap(in.bitmap, &answer, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");
  auto grey = MakeBitmap(8, 8, 8);
  int answer = 0;
  EXPECT_EQ(V_InvertedPageBitmap(grey.get(), &answer, 0), VKIP_ERR_DEPTH);
}

TEST(InvertedPage, FaultSweep) {
  auto make = [](BitmapRecord* out) {
    auto p = MakePage(120, 90, false, [](int x, int y) { return x >= 20 && x < 110 && y >= 10 && y < 85 && (x % 7 || y % 5); });
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  for (uint32_t flags : {0u, 2u}) {
    const auto report = vkiptest::RunFaultSweep(make, [flags](BitmapRecord* b) {
      int answer = 0;
      return V_InvertedPageBitmap(b, &answer, flags);
    });
    EXPECT_EQ(report.failures, "") << flags;
  }
}

// ---------------------------------------------------------------- background colour

COLORREF Background(BitmapRecord* b, int l, int t, int r, int bt) {
  COLORREF c = 0x12345678;
  EXPECT_EQ(V_BackGroundColorDetection(b, l, t, r, bt, &c, 0), VKIP_OK);
  return c;
}

TEST(BackgroundColour, MostFrequentColourAndTheBandRule) {
  // 8-bit grey: paper 255, a dark photograph 30. Inside the rectangle
  // (60, 60)-(119, 119) the first k columns are paper; everywhere else
  // (the frame of bands included) q of every 100 pixels are paper.
  struct Case {
    const char* name;
    int k, q;
    COLORREF want;
  };
  const Case cases[] = {
      {"mostly paper inside: the brighter mode", 50, 0, 0xFFFFFF},
      {"paper at most a quarter of the dark count", 5, 100, 0x1E1E1E},
      {"paper frequent, frame all paper", 17, 100, 0xFFFFFF},
      {"paper under half, frame 3.5 times paper", 17, 78, 0x1E1E1E},
      {"paper over half, frame 3.5 times paper", 26, 78, 0xFFFFFF},
      {"paper over half, frame even", 26, 50, 0x1E1E1E},
  };
  for (const Case& c : cases) {
    auto page = MakeBitmap(240, 240, 8, [&](int x, int y) -> uint64_t {
      if (x >= 60 && x < 119 && y >= 60 && y < 119) return x < 60 + c.k ? 255 : 30;
      return (x + y * 7) % 100 < c.q ? 255 : 30;
    });
    EXPECT_EQ(Background(page.get(), 60, 60, 119, 119), c.want) << c.name;
  }
}

TEST(BackgroundColour, SmallAndEdgeRectanglesAndColour) {
  auto page = MakeBitmap(50, 40, 8, [](int x, int y) -> uint64_t { return x == 0 || y == 0 ? 100 : 255; });
  // Under 3 pixels wide: white.
  EXPECT_EQ(Background(page.get(), 10, 10, 11, 30), 0xFFFFFFu);
  // A rectangle in the top-left corner is measured from column and row 0:
  // five of the nine measured pixels are the grey of the first row and
  // column, and the frame of bands does not favour the paper enough.
  EXPECT_EQ(Background(page.get(), 0, 0, 3, 3), 0x646464u);
  // Right and bottom beyond the page are clamped.
  EXPECT_EQ(Background(page.get(), 20, 20, 500, 500), 0xFFFFFFu);

  // Colour: the COLORREF holds red in its low byte; 1-bit pages too.
  auto colour = MakeBitmap(30, 30, 24, [](int, int) -> uint64_t { return 0x0A14C8; });  // R 0x0A, G 0x14, B 0xC8
  EXPECT_EQ(Background(colour.get(), 5, 5, 20, 20), 0xC8140Au);
  auto bilevel = MakePage(30, 30, true, [](int x, int) { return x < 25; });
  EXPECT_EQ(Background(bilevel.get(), 2, 2, 20, 20), 0u);
}

TEST(BackgroundColour, RefusesBadInputsBeforeTouchingThePage) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  auto call = [](const vkiptest::CallInput& in) {
    COLORREF c = 0;
    return V_BackGroundColorDetection(in.bitmap, 2, 2, 12, 12, &c, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");

  for (int bits : {16, 12}) {
    auto deep = MakeBitmap(20, 20, bits);
    COLORREF c = 0;
    EXPECT_EQ(V_BackGroundColorDetection(deep.get(), 2, 2, 12, 12, &c, 0), VKIP_ERR_PARAM) << bits;
  }
  auto page = MakeBitmap(20, 20, 8);
  page->viewCode = 3;
  const auto before = BitmapSnapshot::Take(page.get());
  EXPECT_EQ(V_BackGroundColorDetection(page.get(), 2, 2, 12, 12, nullptr, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BackGroundColorDetection(page.get(), 2, 2, 3, 3, nullptr, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");
}

TEST(BackgroundColour, FaultSweep) {
  for (int bits : {1, 24}) {
    auto make = [bits](BitmapRecord* out) {
      auto p = MakeBitmap(60, 50, bits, [](int x, int y) -> uint64_t { return x > 15 && x < 40 && y > 10 && y < 40 ? 0 : 0xFFFFFF; });
      *out = *p.get();
      *p.get() = BitmapRecord{};
      return VKIP_OK;
    };
    const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
      COLORREF c = 0;
      return V_BackGroundColorDetection(b, 15, 12, 42, 38, &c, 0);
    });
    EXPECT_EQ(report.failures, "") << bits;
  }
}

}  // namespace
