// Magnetic-ink code line detection on the drawn cheque of micr_cheque.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "micr_cheque.h"
#include "vkipcore.h"

namespace {

using vkiptest::MicrCheque;
constexpr int kW = vkiptest::MicrLayout::kWidth, kH = vkiptest::MicrLayout::kHeight;
constexpr int kU = vkiptest::MicrLayout::kUnit, kPitch = vkiptest::MicrLayout::kPitch;

MicrCheque MakeCheque(int plainDigits = 0) { return vkiptest::MakeMicrCheque(plainDigits); }
vkiptest::BitmapHolder ToBitmap(const MicrCheque& c) { return vkiptest::MicrChequeBitmap(c); }

bool Holds(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
         inner.bottom <= outer.bottom;
}

bool Meet(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

const RECT kWhole{0, 0, kW, kH};

TEST(MicrCodeLine, FindsTheLineCutsTouchingGlyphsAndListsLookAlikes) {
  const MicrCheque c = MakeCheque();
  ASSERT_EQ(c.glyphs.size(), 30u);
  auto bmp = ToBitmap(c);
  RECT line{};
  RECT* candidates = nullptr;
  int count = -1;
  ASSERT_EQ(V_MICRDetectionEXT(bmp.get(), &kWhole, &line, &candidates, &count, 0), 1);
  for (const RECT& g : c.glyphs) EXPECT_TRUE(Holds(line, g)) << g.left;
  EXPECT_LT(line.top, 960);
  EXPECT_GT(line.top, 900);
  if (candidates) {
    EXPECT_LE(count, 20);
    for (int i = 0; i < count; ++i) EXPECT_FALSE(Meet(candidates[i], line));
    FreeMemory(candidates, __LINE__, __FILE__);
  }
  // The touching pair: its bridge is now paper, both glyphs stay ink.
  const int bx = c.touchingLeft + 8 * kU + 6, by = c.touchingTop + 17;
  EXPECT_EQ(vkiptest::PixelValue(*bmp, bx, by), 255u);
  EXPECT_EQ(vkiptest::PixelValue(*bmp, c.touchingLeft + 2, by), 0u);
  EXPECT_EQ(vkiptest::PixelValue(*bmp, c.touchingLeft + kPitch + 8 * kU - 3, by), 0u);
}

TEST(MicrCodeLine, RefusedLines) {
  const MicrCheque c = MakeCheque();
  // The last digit ends the chain; its corner box ends a column after it.
  const int chainRight = c.glyphs[28].right + 1;
  {
    auto bmp = ToBitmap(c);
    RECT line{};
    const RECT search{0, 0, chainRight + 1, kH};
    ASSERT_EQ(V_MICRDetection2(bmp.get(), &search, &line, 0), 1);
    ASSERT_NE(line.left, line.right);
  }
  struct Case {
    const char* name;
    int plainDigits;
    RECT search;
  } cases[] = {
      {"reaching the right edge", 0, RECT{0, 0, chainRight, kH}},
      {"cut at the top", 0, RECT{0, 970, kW, kH}},
      {"digits without symbol pieces", 48, kWhole},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto bmp = ToBitmap(MakeCheque(k.plainDigits));
    RECT line{1, 2, 3, 4};
    RECT* candidates = reinterpret_cast<RECT*>(0x10);
    int count = 77;
    ASSERT_EQ(V_MICRDetectionEXT(bmp.get(), &k.search, &line, &candidates, &count, 0), 1);
    EXPECT_EQ(line.left, 0);
    EXPECT_EQ(line.right, 0);
    if (count != 77) FreeMemory(candidates, __LINE__, __FILE__);
  }
}

// A chain of 70 linked glyphs never scores. Plain digits lack the symbol
// pieces of a code line, so 69 of them are at best a candidate line; 70 are
// not even that. Both need a page wider than the cheque.
TEST(MicrCodeLine, SeventyGlyphsNeverScore) {
  constexpr int kWide = 3600;
  const RECT search{0, 0, kWide, kH};
  for (const int digits : {69, 70}) {
    SCOPED_TRACE(digits);
    const MicrCheque c = vkiptest::MakeMicrCheque(digits, kWide);
    ASSERT_EQ(c.glyphs.size(), static_cast<size_t>(digits));
    ASSERT_LT(c.glyphs.back().right, kWide - 100);
    RECT digitsBox = c.glyphs.front();
    for (const RECT& g : c.glyphs) UnionRect(&digitsBox, &digitsBox, &g);
    auto bmp = ToBitmap(c);
    RECT line{1, 2, 3, 4};
    RECT* candidates = nullptr;
    int count = 0;
    ASSERT_EQ(V_MICRDetectionEXT(bmp.get(), &search, &line, &candidates, &count, 0), 1);
    EXPECT_EQ(line.left, 0);
    EXPECT_EQ(line.right, 0);
    int holding = 0;
    for (int i = 0; candidates && i < count; ++i) holding += Holds(candidates[i], digitsBox);
    EXPECT_EQ(holding, digits < 70 ? 1 : 0);
    if (candidates) FreeMemory(candidates, __LINE__, __FILE__);
  }
}

// A row with more than 150 changes a quarter of the reported height above
// the line clears an evenly spaced line (smallest over largest neighbour gap
// above 0.8, here 11 / 13), but not the cheque's own line with its wider
// gaps beside the narrow ones.
TEST(MicrCodeLine, BusyRowAboveAnEvenlySpacedLine) {
  for (const bool even : {true, false}) {
    SCOPED_TRACE(even ? "even" : "uneven");
    MicrCheque c = vkiptest::MakeMicrCheque(0, kW, even);
    RECT line{};
    {
      auto bmp = ToBitmap(c);
      ASSERT_EQ(V_MICRDetection2(bmp.get(), &kWhole, &line, 0), 1);
    }
    ASSERT_NE(line.left, line.right);
    // Dots 3 pixels wide every 6 over seven rows around the checked one.
    const int y = line.top - (line.bottom - line.top + 1) / 4;
    for (int r = y - 3; r <= y + 3; ++r)
      for (int x = line.left; x < line.right; ++x) c.ink[static_cast<size_t>(r) * kW + x] = (x % 6) < 3;
    auto bmp = ToBitmap(c);
    RECT busy{};
    ASSERT_EQ(V_MICRDetection2(bmp.get(), &kWhole, &busy, 0), 1);
    if (even) {
      EXPECT_EQ(busy.left, 0);
      EXPECT_EQ(busy.right, 0);
    } else {
      EXPECT_TRUE(EqualRect(&busy, &line));
    }
  }
}

TEST(MicrCodeLine, ArgumentErrorsAndFaults) {
  auto bmp = vkiptest::MakeBitmap(64, 64, 8);
  RECT line{};
  EXPECT_EQ(V_MICRDetectionEXT(bmp.get(), nullptr, &line, nullptr, nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_MICRDetection2(bmp.get(), nullptr, &line, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_MICRDetection(nullptr, kWhole, &line, 0), VKIP_ERR_NULL);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto call = [](const vkiptest::CallInput& in) {
    RECT l{};
    const RECT s{0, 0, 300, 300};
    return V_MICRDetectionEXT(in.bitmap, &s, &l, nullptr, nullptr, 0);
  };
  auto fixture = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 300, 300, bits, bits == 16 ? 2 : 1,
                       nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, fixture, codes), "");

  const MicrCheque c = MakeCheque();
  auto make = [&](BitmapRecord* out) -> int {
    auto b = ToBitmap(c);
    *out = *b.get();
    *b.get() = BitmapRecord{};
    return VKIP_OK;
  };
  auto run = [](BitmapRecord* b) -> int {
    RECT l{};
    RECT* cands = nullptr;
    int n = 0;
    const int r = V_MICRDetectionEXT(b, &kWhole, &l, &cands, &n, 0);
    if (cands) FreeMemory(cands, __LINE__, __FILE__);
    return r;
  };
  vkiptest::SweepOptions opt;
  opt.rowFaults = false;
  opt.pixelsMayChange = true;  // the cut of touching glyphs is not undone
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, run, opt);
  EXPECT_EQ(rep.failures, "");
}

}  // namespace
