#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "card_support.h"
#include "harness.h"
#include "image_io.h"
#include "vkpixutil.h"
#include "vkipcore_cards.h"

namespace {

using cardtest::Canvas;

constexpr int kW = 1011, kH = 638;
// The drawn flag: three grey bands at (120, 70), 180 x 120.
constexpr int kFlagX = 120, kFlagY = 70, kFlagW = 180, kFlagH = 120;

// A light piece inside the flag, in page coordinates.
struct Piece {
  int x, y, w, h;
};

// The two-class threshold puts the brightest grey of the darker class into
// the brighter one: the text (90) is that grey on the page, and a small mark
// (200) in the flag's corner that grey inside the inverted crop, so that the
// flag and the pieces keep their class.
Canvas FlagCard(const std::vector<Piece>& pieces) {
  Canvas c(kW, kH);
  for (int b = 0; b < 3; ++b) c.Block(kFlagX, kFlagY + 40 * b, kFlagW, 40, uint8_t(60 + 10 * b));
  for (const Piece& p : pieces) c.Block(p.x, p.y, p.w, p.h, 240);
  c.Block(kFlagX + 5, kFlagY + 5, 5, 5, 200);
  // Some card text below the flag.
  for (int i = 0; i < 12; ++i) c.Block(420 + 40 * i, 400, 24, 30, 90);
  return c;
}

bool Near(const RECT& a, const RECT& b, int tolerance) {
  return std::abs(a.left - b.left) <= tolerance && std::abs(a.top - b.top) <= tolerance &&
         std::abs(a.right - b.right) <= tolerance && std::abs(a.bottom - b.bottom) <= tolerance;
}

std::string Show(const RECT& r) {
  return "(" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
         std::to_string(r.bottom) + ")";
}

struct FlagRun {
  int rc = 0;
  RECT flag{0, 0, 0, 0};
  RECT emblem{-1, -1, -1, -1};
  int count = -5;
  bool allocated = false;
};

FlagRun Detect(BitmapRecord* b, RECT flag, int referenceArea) {
  FlagRun run;
  run.flag = flag;
  RECT* emblem = nullptr;
  run.rc = V_DetectCountryFlag(b, &run.flag, &emblem, &run.count, referenceArea);
  if (emblem) {
    run.allocated = true;
    run.emblem = *emblem;
    FreeMemory(emblem, __LINE__, __FILE__);
  }
  return run;
}

TEST(DetectCountryFlag, FindsTheFlagAndItsEmblem) {
  const Canvas c = FlagCard({{190, 105, 40, 50}});
  auto bm = c.Bitmap();
  const FlagRun run = Detect(bm.get(), RECT{0, 0, 0, 0}, kW * kH);
  ASSERT_EQ(run.rc, VKIP_OK);
  const RECT drawn{kFlagX, kFlagY, kFlagX + kFlagW - 1, kFlagY + kFlagH - 1};
  EXPECT_TRUE(Near(run.flag, drawn, 3)) << Show(run.flag);
  ASSERT_TRUE(run.allocated);
  EXPECT_EQ(run.count, 1);
  // The emblem in the crop's coordinates.
  const RECT emblem{190 - run.flag.left, 105 - run.flag.top, 229 - run.flag.left, 154 - run.flag.top};
  EXPECT_TRUE(Near(run.emblem, emblem, 3)) << Show(run.emblem) << " expected " << Show(emblem);
  // The page is now the flag crop.
  EXPECT_EQ(bm->pixelWidth, run.flag.right - run.flag.left);
  EXPECT_EQ(bm->pixelHeight, run.flag.bottom - run.flag.top);
}

TEST(DetectCountryFlag, GivenFlagSkipsTheSearch) {
  const Canvas c = FlagCard({{190, 105, 40, 50}});
  auto bm = c.Bitmap();
  // A reference area no flag could reach: a search would find nothing.
  const RECT given{kFlagX, kFlagY - 1, kFlagX + kFlagW, kFlagY + kFlagH - 1};
  const FlagRun run = Detect(bm.get(), given, 2000000000);
  ASSERT_EQ(run.rc, VKIP_OK);
  EXPECT_TRUE(Near(run.flag, given, 0));
  ASSERT_TRUE(run.allocated);
  EXPECT_TRUE(Near(run.emblem, RECT{70, 36, 109, 85}, 3)) << Show(run.emblem);
}

TEST(DetectCountryFlag, PiecesOfOtherHeightsSendTheSearchToTheSecondPass) {
  // After the first pass the crop holds the light pieces as ink (0); after
  // the second one it is the zone binarization of the uninverted crop, in
  // which the light pieces are paper.
  struct Case {
    const char* name;
    Piece second;
    bool secondPass;
  } cases[] = {
      {"same heights", {200, 131, 31, 22}, false},
      {"clearly different heights", {200, 131, 31, 36}, true},
  };
  for (const Case& k : cases) {
    const Canvas c = FlagCard({{190, 105, 30, 22}, k.second});
    auto bm = c.Bitmap();
    const FlagRun run = Detect(bm.get(), RECT{0, 0, 0, 0}, kW * kH);
    ASSERT_EQ(run.rc, VKIP_OK) << k.name;
    ASSERT_TRUE(run.allocated) << k.name;
    const int x = 205 - run.flag.left, y = 116 - run.flag.top;
    EXPECT_EQ(vkiptest::PixelValue(*bm, x, y), k.secondPass ? 255u : 0u) << k.name;
  }
}

TEST(DetectCountryFlag, PageWithoutFlag) {
  Canvas c(600, 400);
  for (int i = 0; i < 10; ++i) c.Block(40 + 50 * i, 300, 30, 40, uint8_t(i % 2 ? 90 : 110));
  auto bm = c.Bitmap();
  const FlagRun run = Detect(bm.get(), RECT{0, 0, 0, 0}, 600 * 400);
  ASSERT_EQ(run.rc, VKIP_OK);
  EXPECT_TRUE(Near(run.flag, RECT{0, 0, 0, 0}, 0));
  EXPECT_FALSE(run.allocated);
  EXPECT_EQ(run.count, -5);
  // Left median-filtered and thresholded in two classes.
  for (int y = 0; y < bm->pixelHeight; y += 7)
    for (int x = 0; x < bm->pixelWidth; x += 5) {
      const uint64_t v = vkiptest::PixelValue(*bm, x, y);
      ASSERT_TRUE(v == 0 || v == 255) << x << "," << y << ": " << v;
    }
}

// Flags of the Debian iso-flags-png-320x240 package pasted onto a card; the
// emblem boxes were marked by hand on the 320 x 240 images.
TEST(DetectCountryFlag, RealFlags) {
  const std::string dir = "/usr/share/iso-flags-png-320x240/";
  struct Case {
    const char* file;
    RECT hand;  // in the file's pixels
  } cases[] = {
      {"mx.png", {110, 68, 213, 165}},
      {"ca.png", {106, 59, 211, 175}},
  };
  // The rounded corners are left out: the part (38, 38) .. (281, 201) is
  // pasted at (100, 60).
  constexpr int kIn = 38, kPw = 244, kPh = 164, kAtX = 100, kAtY = 60;
  for (const Case& k : cases) {
    vkiptest::BitmapHolder flag;
    std::string error;
    if (!vkiptest::LoadPng(dir + k.file, flag.get(), &error)) GTEST_SKIP() << "iso-flags-png-320x240: " << error;
    ASSERT_EQ(flag->bitDepth, 24);
    auto card = vkiptest::MakeBitmap(kW, kH, 24, [](int, int) { return uint64_t(0xFFFFFF); });
    ASSERT_EQ(CombineImages(card.get(), kAtX, kAtY, kPw, kPh, flag.get(), kIn, kIn, 0x120), VKIP_OK);
    const RECT pasted{kAtX, kAtY, kAtX + kPw - 1, kAtY + kPh - 1};
    const FlagRun run = Detect(card.get(), pasted, kW * kH);
    ASSERT_EQ(run.rc, VKIP_OK) << k.file;
    ASSERT_TRUE(run.allocated) << k.file;
    const RECT hand{k.hand.left - kIn, k.hand.top - kIn, k.hand.right - kIn, k.hand.bottom - kIn};
    const long iw = std::min(run.emblem.right, hand.right) - std::max(run.emblem.left, hand.left) + 1;
    const long ih = std::min(run.emblem.bottom, hand.bottom) - std::max(run.emblem.top, hand.top) + 1;
    const double covered = iw > 0 && ih > 0 ? double(iw) * ih : 0.0;
    const double area = double(hand.right - hand.left + 1) * (hand.bottom - hand.top + 1);
    EXPECT_GE(covered / area, 0.7) << k.file << ": " << Show(run.emblem) << " against " << Show(hand);
  }
}

TEST(DetectCountryFlag, BadInputs) {
  const Canvas c = FlagCard({{190, 105, 40, 50}});
  auto bm = c.Bitmap();
  RECT flag{0, 0, 0, 0};
  RECT* emblem = nullptr;
  int count = 0;
  EXPECT_EQ(V_DetectCountryFlag(bm.get(), nullptr, &emblem, &count, 1), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectCountryFlag(bm.get(), &flag, nullptr, &count, 1), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectCountryFlag(bm.get(), &flag, &emblem, nullptr, 1), VKIP_ERR_NULL);
  // A given flag outside the page.
  RECT outside{2000, 10, 2100, 60};
  EXPECT_EQ(V_DetectCountryFlag(bm.get(), &outside, &emblem, &count, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(emblem, nullptr);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  auto make = [](BitmapRecord* out, int bits) {
    Canvas small(200, 120);
    for (int b = 0; b < 3; ++b) small.Block(20, 10 + 14 * b, 64, 14, uint8_t(60 + 10 * b));
    small.Block(45, 20, 14, 20, 240);
    auto h = bits == 8 ? small.Bitmap() : vkiptest::MakeBitmap(200, 120, bits);
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  RECT f{0, 0, 0, 0};
                  RECT* e = nullptr;
                  int n = 0;
                  const int rc = V_DetectCountryFlag(in.bitmap, &f, &e, &n, 100);
                  if (e) FreeMemory(e, __LINE__, __FILE__);
                  return rc;
                },
                make, codes),
            "");
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;  // the page is filtered in place
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); },
                                             [](BitmapRecord* b) {
                                               RECT f{0, 0, 0, 0};
                                               RECT* e = nullptr;
                                               int n = 0;
                                               const int rc = V_DetectCountryFlag(b, &f, &e, &n, 100);
                                               if (e) FreeMemory(e, __LINE__, __FILE__);
                                               return rc;
                                             },
                                             options);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_GT(sweep.allocPoints, 0);
}

}  // namespace
