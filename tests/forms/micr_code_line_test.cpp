// Magnetic-ink code line detection on a drawn cheque: a code line built in
// 4-pixel units (digits 8 x 9 units, a pitch of 11 units, the transit,
// on-us, amount and dash symbols as stacked bars and squares), with text,
// a scrawled signature and an amount field set apart at the right.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

constexpr int kW = 2400, kH = 1100, kU = 4, kPitch = 11 * kU, kDigitH = 9 * kU;

struct Cheque {
  std::vector<uint8_t> ink;
  std::vector<RECT> glyphs;  // inclusive
  int touchingLeft = -1, touchingTop = -1;  // the touching pair
};

void Box(Cheque& c, int l, int t, int r, int b) {
  for (int y = std::max(t, 0); y <= std::min(b, kH - 1); ++y)
    for (int x = std::max(l, 0); x <= std::min(r, kW - 1); ++x) c.ink[static_cast<size_t>(y) * kW + x] = 1;
}

enum Kind { kDigit, kOne, kTransit, kOnUs, kAmount, kDash, kPair };

// One glyph at pitch position x, its top at y; returns the next position.
int Glyph(Cheque& c, Kind k, int x, int y) {
  const int s = 6;  // stroke
  RECT box{x, y, x, y + kDigitH - 1};
  switch (k) {
    case kDigit:
    case kPair: {
      const int n = k == kPair ? 2 : 1;
      for (int i = 0; i < n; ++i) {
        const int l = x + i * kPitch, r = l + 8 * kU - 1;
        Box(c, l, y, r, y + s - 1);
        Box(c, l, y + kDigitH - s, r, y + kDigitH - 1);
        Box(c, l, y, l + s - 1, y + kDigitH - 1);
        Box(c, r - s + 1, y, r, y + kDigitH - 1);
      }
      if (k == kPair) {
        Box(c, x + 8 * kU, y + 14, x + kPitch, y + 20);  // the bridge
        c.touchingLeft = x;
        c.touchingTop = y;
        c.glyphs.push_back(RECT{x, y, x + 8 * kU - 1, y + kDigitH - 1});
        box.left = x + kPitch;
      }
      box.right = box.left + 8 * kU - 1;
      break;
    }
    case kOne:
      Box(c, x + 2 * kU, y, x + 6 * kU - 1, y + kDigitH - 1);
      box.left = x + 2 * kU;
      box.right = x + 6 * kU - 1;
      break;
    case kTransit:  // a bar, two squares stacked to its right
    case kAmount:   // the same mirrored
    case kOnUs: {   // a bar between two squares
      const int bar = k == kTransit ? x : k == kAmount ? x + 6 * kU : x + 3 * kU;
      const int sq = k == kTransit ? x + 3 * kU : k == kAmount ? x : x + 5 * kU;
      Box(c, bar, y + 5, bar + 5, y + 30);
      Box(c, sq, y, sq + 11, y + 11);
      Box(c, sq, y + 24, sq + 11, y + 35);
      box.right = x + 8 * kU - 1;
      break;
    }
    case kDash:
      Box(c, x, y + 10, x + 8 * kU - 1, y + 15);
      Box(c, x, y + 20, x + 8 * kU - 1, y + 25);
      box.right = x + 8 * kU - 1;
      break;
  }
  c.glyphs.push_back(box);
  return x + (k == kPair ? 2 : 1) * kPitch;
}

// plainDigits 0: the cheque's code line; otherwise a line of that many
// digits without any symbol.
Cheque MakeCheque(int plainDigits = 0) {
  Cheque c;
  c.ink.assign(static_cast<size_t>(kW) * kH, 0);
  std::mt19937 rng(3);
  for (int row = 0; row < 6; ++row) {  // printed text
    int x = 150;
    const int t = 120 + row * 60;
    while (x < 1500) {
      const int w = 8 + static_cast<int>(rng() % 22), h = 16 + static_cast<int>(rng() % 16);
      Box(c, x, t + 32 - h, x + w, t + 32);
      x += w + 4 + static_cast<int>(rng() % 5) + (rng() % 5 == 0 ? 30 : 0);
    }
  }
  for (int x = 1600; x < 2200; ++x) {  // signature
    const int y = 700 + static_cast<int>(40 * std::sin(x / 23.0) + 25 * std::sin(x / 7.0));
    Box(c, x, y, x + 3, y + 5);
  }
  const int y = 960;
  int x = 260;
  if (plainDigits > 0) {
    for (int i = 0; i < plainDigits; ++i) x = Glyph(c, i % 7 == 3 ? kOne : kDigit, x, y);
    return c;
  }
  x = Glyph(c, kTransit, x, y);
  for (int i = 0; i < 9; ++i) x = Glyph(c, i == 4 ? kOne : kDigit, x, y);
  x = Glyph(c, kTransit, x, y);
  for (int i = 0; i < 9; ++i) x = Glyph(c, i == 2 ? kOne : kDigit, x, y);
  x = Glyph(c, kOnUs, x, y);
  x = Glyph(c, kDash, x, y);
  x += 300;  // the amount field
  x = Glyph(c, kAmount, x, y);
  x = Glyph(c, kDigit, x, y);
  x = Glyph(c, kPair, x, y);
  x = Glyph(c, kOne, x, y);
  x = Glyph(c, kDigit, x, y);
  x = Glyph(c, kDigit, x, y);
  Glyph(c, kAmount, x, y);
  return c;
}

vkiptest::BitmapHolder ToBitmap(const Cheque& c) {
  return vkiptest::MakeBitmap(kW, kH, 8, [&](int x, int y) -> uint64_t {
    return c.ink[static_cast<size_t>(y) * kW + x] ? 0 : 255;
  });
}

bool Holds(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top &&
         inner.bottom <= outer.bottom;
}

bool Meet(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

const RECT kWhole{0, 0, kW, kH};

TEST(MicrCodeLine, FindsTheLineCutsTouchingGlyphsAndListsLookAlikes) {
  const Cheque c = MakeCheque();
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
  const Cheque c = MakeCheque();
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

  const Cheque c = MakeCheque();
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
