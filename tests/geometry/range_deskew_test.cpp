// Range deskew through V_DeskewBitmapExt: the angle of pages of falling
// bars within one search step, the straightened page, measure-only, the
// negligible-skew and background-fill flags, the page analysed as itself,
// the enlarged search image of small pages, the angle kept within the
// range, pages without skew evidence, refusals, injected faults and turned
// scans of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "geometry_testing.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_deskew.h"

namespace {

using geomtest::BarInk;
using vkiptest::BitmapHolder;
using vkiptest::BitmapSnapshot;
using vkiptest::MakeBitmap;

// Bars falling `fall` rows over 128 columns, black on white.
BitmapHolder BarPage(int w, int h, int fall, int bits = 1) {
  const auto ink = BarInk(w, h, fall);
  return MakeBitmap(w, h, bits, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : (bits == 1 ? 1 : 255); });
}

int32_t Step(uint32_t resolution) {
  const double n = std::ceil(1 / std::tan(resolution * 3.1415926535 / 1800));
  return static_cast<int32_t>(std::atan(1 / n) * 180 / 3.1415926535 * 100);
}

// The classic engine's measure of what is left (steps of 0.45 degree).
int32_t Residual(BitmapRecord* b) {
  int32_t a = 12345;
  EXPECT_EQ(V_DeskewBitmap(b, &a, 0xFFFFFF, 1), VKIP_OK);
  return a;
}

TEST(RangeDeskew, FindsTheAngleWithinOneStepAndLevelsTheLines) {
  struct Case {
    const char* name;
    int bits;
    uint32_t flags;
  };
  // The thin bars alone correlate less sharply than the bars of the
  // prepared copy: the page analysed as itself may stop one step short.
  const Case cases[] = {
      {"1 bit, prepared copy", 1, 0},
      {"1 bit, fast rotation", 1, 0x100000},
      {"1 bit analysed as itself", 1, 0x10000},
      {"8 bits, prepared copy", 8, 0},
      {"8 bits analysed as itself", 8, 0x10000},
  };
  // Bars falling 4 rows over 128 columns: 1.79 degrees, turned by -179.
  for (const Case& c : cases) {
    auto page = BarPage(2000, 2000, 4, c.bits);
    int32_t angle = 12345;
    ASSERT_EQ(V_DeskewBitmapExt(page.get(), &angle, 500, 10, 0xFFFFFF, c.flags), VKIP_OK) << c.name;
    EXPECT_LE(std::abs(angle + 179), Step(10)) << c.name << " angle " << angle;
    EXPECT_NE(angle, 0) << c.name;
    EXPECT_EQ(page->bitDepth, c.bits) << c.name;
    EXPECT_LE(std::abs(Residual(page.get())), (c.flags & 0x10000) ? Step(10) : 45) << c.name;
  }
}

TEST(RangeDeskew, FlagsThatLeaveThePageOrFillItsCorners) {
  // Only measure: every pixel stays.
  auto page = BarPage(1200, 900, 4);
  const auto before = BitmapSnapshot::Take(page.get());
  int32_t angle = 0;
  ASSERT_EQ(V_DeskewBitmapExt(page.get(), &angle, 500, 10, 0, 0x1), VKIP_OK);
  EXPECT_LT(angle, 0);
  EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");

  // A skew of 0.18 degree at the finest resolution: found, but its drift
  // over the width stays under half a per cent of the height.
  for (uint32_t tolerance : {0x100u, 0u}) {
    const auto ink = [](int x, int y) { return y >= 100 && y < 1400 && x >= 100 && x < 1400 && (x / 13) % 4 != 3 &&
                                                (y - 100 - (x * 2 + 300) / 640) % 60 == 0; };
    auto slight = MakeBitmap(1500, 1500, 1, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : 1; });
    const auto kept = BitmapSnapshot::Take(slight.get());
    ASSERT_EQ(V_DeskewBitmapExt(slight.get(), &angle, 100, 1, 0, tolerance), VKIP_OK);
    EXPECT_LT(angle, 0);
    EXPECT_GE(angle, -30);
    EXPECT_EQ(BitmapSnapshot::Take(slight.get()).Diff(kept).empty(), tolerance != 0) << tolerance;
  }

  // 0x10: the corners take the page's background (white), whatever the
  // fill colour says; without it they take the fill colour.
  for (uint32_t fill : {0x10u, 0u}) {
    auto grey = BarPage(1000, 800, 4, 8);
    ASSERT_EQ(V_DeskewBitmapExt(grey.get(), &angle, 500, 10, 0x000000, fill), VKIP_OK);
    EXPECT_EQ(vkiptest::PixelValue(*grey, 0, 0), fill ? 255u : 0u) << fill;
    EXPECT_EQ(vkiptest::PixelValue(*grey, 999, 799), fill ? 255u : 0u) << fill;
  }
}

struct Seen {
  int calls = 0, width = 0, height = 0, n = 0, m = 0;
};
void Observe(const BitmapRecord*, const BitmapRecord* searched, int n, int m, void* user) {
  auto* s = static_cast<Seen*>(user);
  ++s->calls;
  s->width = searched->pixelWidth, s->height = searched->pixelHeight, s->n = n, s->m = m;
}

TEST(RangeDeskew, SmallPagesAreSearchedOnAnEnlargedCopy) {
  struct Case {
    int w, h;
    uint32_t range, resolution;
    Seen want;
  };
  // R 500, Q 10: n 58, m 6 (4n = 232 columns, 15m = 90 rows).
  const Case cases[] = {
      {200, 80, 500, 10, {1, 232, 92, 58, 6}},   // narrower than 4n: width 4n, height in proportion
      {400, 60, 500, 10, {1, 600, 90, 58, 6}},   // lower than 15m: height 15m, width in proportion
      {600, 400, 500, 10, {1, 600, 400, 58, 6}}, // large enough: the page itself
      {600, 400, 10, 10, {1, 600, 400, 58, 1}},  // R = Q: m 1
  };
  for (const Case& c : cases) {
    auto page = BarPage(c.w, c.h, 4);
    Seen seen;
    SetRangeSearchObserver(Observe, &seen);
    int32_t angle = 0;
    const int r = V_DeskewBitmapExt(page.get(), &angle, c.range, c.resolution, 0, 1);
    SetRangeSearchObserver(nullptr, nullptr);
    ASSERT_EQ(r, VKIP_OK);
    EXPECT_EQ(seen.calls, c.want.calls);
    EXPECT_EQ(seen.width, c.want.width) << c.w << "x" << c.h;
    EXPECT_EQ(seen.height, c.want.height) << c.w << "x" << c.h;
    EXPECT_EQ(seen.n, c.want.n);
    EXPECT_EQ(seen.m, c.want.m);
  }
}

TEST(RangeDeskew, AngleStaysWithinTheRangeAndNeedsEvidence) {
  // Bars at 5.4 degrees searched within 0.1 degree: the search's one step
  // (about 1 degree) is never reported beyond the range.
  auto steep = BarPage(1500, 1200, 12);
  int32_t angle = 12345;
  ASSERT_EQ(V_DeskewBitmapExt(steep.get(), &angle, 10, 10, 0xFFFFFF, 0), VKIP_OK);
  EXPECT_EQ(angle, -10);

  // Blank paper, and a page all ink: no skew, no rotation.
  for (uint64_t value : {1u, 0u}) {
    auto blank = MakeBitmap(800, 600, 1, [&](int, int) { return value; });
    const auto before = BitmapSnapshot::Take(blank.get());
    angle = 12345;
    ASSERT_EQ(V_DeskewBitmapExt(blank.get(), &angle, 500, 10, 0x808080, 0), VKIP_OK);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(BitmapSnapshot::Take(blank.get()).Diff(before), "");
  }
}

int MakeFixture(BitmapRecord* out, int bits) {
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 64, 48, bits, bits == 32 || bits == 16 ? 2 : 1, nullptr, 1,
                     nullptr, 0);
}

TEST(RangeDeskew, RefusesBadInputs) {
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  codes.badFlags = 0x2;
  auto call = [](const vkiptest::CallInput& in) {
    int32_t a = 0;
    return V_DeskewBitmapExt(in.bitmap, &a, 500, 10, 0, in.flags);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");

  struct Case {
    uint32_t range, resolution, flags;
  };
  const Case cases[] = {{4501, 10, 0}, {500, 501, 0}, {500, 0, 0}, {0, 0, 0}, {500, 10, 0x2},
                        {500, 10, 0x20}, {500, 10, 0x11 + 0x10}, {4500, 1800, 0}};
  auto page = BarPage(300, 200, 4);
  const auto before = BitmapSnapshot::Take(page.get());
  for (const Case& c : cases) {
    int32_t a = 777;
    EXPECT_EQ(V_DeskewBitmapExt(page.get(), &a, c.range, c.resolution, 0, c.flags), VKIP_ERR_PARAM)
        << c.range << " " << c.resolution << " " << c.flags;
    EXPECT_EQ(a, 777);
  }
  EXPECT_EQ(BitmapSnapshot::Take(page.get()).Diff(before), "");
}

TEST(RangeDeskew, FaultSweep) {
  for (uint32_t flags : {0u, 0x10010u, 0x100010u}) {
    auto make = [](BitmapRecord* out) {
      auto p = BarPage(240, 120, 6);
      *out = *p.get();
      *p.get() = BitmapRecord{};
      return VKIP_OK;
    };
    const auto report = vkiptest::RunFaultSweep(make, [flags](BitmapRecord* b) {
      int32_t a = 0;
      return V_DeskewBitmapExt(b, &a, 500, 10, 0, flags);
    });
    EXPECT_EQ(report.failures, "") << flags;
    EXPECT_GT(report.allocPoints, 3) << flags;
  }
}

// Scanned fax pages turned by known angles within 5 degrees (by an outside
// tool when one is installed, else by the kernel's rotation) come back
// within one step, and half a step for the page's own skew, measured in the
// same steps.
TEST(RangeDeskew, TurnedCorpusPagesComeBackWithinOneStep) {
  const std::vector<std::string> pages = vkiptest::CorpusFiles("ccitt", ".png");
  if (pages.empty()) GTEST_SKIP() << "corpus folder ccitt not found in " << vkiptest::CorpusDir();
  const std::string tool = vkiptest::OutsideImageTool();
  const double turns[] = {3.0, -2.5, 1.5, -4.0, 4.5, -1.0, 2.0, -3.5};
  int i = 0;
  for (const std::string& path : pages) {
    const double degrees = turns[i++ % 8];
    BitmapHolder page;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &error)) << path << ": " << error;
    int32_t straight = 0;
    ASSERT_EQ(V_DeskewBitmapExt(page.get(), &straight, 500, 10, 0xFFFFFF, 1), VKIP_OK) << path;
    const int32_t turn = static_cast<int32_t>(std::lround(degrees * 100));
    if (tool.empty()) {
      ASSERT_EQ(RotateImage(page.get(), turn, 0, 0xFFFFFF), VKIP_OK);
    } else {
      const std::string out = vkiptest::TempPath("rangedeskew-" + std::to_string(i) + ".png");
      char arg[32];
      std::snprintf(arg, sizeof arg, "%.2f", degrees);
      const std::string cmd = tool + " '" + path + "' -background white -rotate " + arg +
                              " +repage -threshold 50% -type bilevel '" + out + "'";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
      page.reset();
      ASSERT_TRUE(vkiptest::LoadImage(out, page.get(), &error)) << out << ": " << error;
      std::remove(out.c_str());
    }
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmapExt(page.get(), &angle, 500, 10, 0xFFFFFF, 0), VKIP_OK) << path;
    EXPECT_LE(std::abs(angle - (straight - turn)), Step(10) * 3 / 2) << path << " turned " << turn << " found " << angle;
  }
}

}  // namespace

namespace {

// Rows holding ink, as bands: the number of maximal runs of rows whose ink
// reaches a twentieth of the widest row's.
int InkBands(BitmapRecord* page) {
  if (page->bitDepth != 8) ConvertToGray(page, 8);
  std::vector<long> ink(static_cast<size_t>(page->pixelHeight), 0);
  for (int y = 0; y < page->pixelHeight; ++y)
    for (int x = 0; x < page->pixelWidth; ++x) ink[y] += vkiptest::PixelValue(*page, x, y) < 128;
  const long most = *std::max_element(ink.begin(), ink.end());
  int bands = 0;
  bool in = false;
  for (long v : ink) {
    const bool on = v * 20 > most;
    if (on && !in) ++bands;
    in = on;
  }
  return bands;
}

TEST(RangeDeskew, TurnedTextSampleComesBackLevel) {
  const std::string turned = vkiptest::CorpusPath("opencv/imageTextR.png");
  const std::string level = vkiptest::CorpusPath("opencv/imageTextN.png");
  if (turned.empty() || level.empty()) GTEST_SKIP() << "corpus folder opencv not found";
  BitmapHolder page, straight;
  std::string error;
  ASSERT_TRUE(vkiptest::LoadImage(turned, page.get(), &error)) << error;
  ASSERT_TRUE(vkiptest::LoadImage(level, straight.get(), &error)) << error;
  int32_t angle = 0;
  ASSERT_EQ(V_DeskewBitmapExt(page.get(), &angle, 4500, 10, 0xFFFFFF, 0x10), VKIP_OK);
  int32_t residual = 12345;
  ASSERT_EQ(V_DeskewBitmapExt(page.get(), &residual, 4500, 10, 0xFFFFFF, 1), VKIP_OK);
  EXPECT_GE(std::abs(angle), 5 * Step(10));  // a real turn
  EXPECT_LE(std::abs(residual), Step(10)) << "first angle " << angle;
  EXPECT_EQ(InkBands(page.get()), InkBands(straight.get())) << "angle " << angle;
}

}  // namespace

namespace {

// The thickened copy of a 1-bit page in conventional memory is made on its
// packed rows; a page in row-store memory goes through the grey,
// threshold and rank-filter steps. Both must give the same pixels.
TEST(RangeDeskew, ThickenedCopyOnPackedRowsMatchesTheFilters) {
  struct Case {
    int w, h, inkPercent;
    bool whiteFirst;
  };
  const Case cases[] = {{301, 97, 10, false}, {301, 97, 10, true}, {1290, 1100, 20, false},
                        {130, 400, 80, false}, {130, 400, 80, true}, {64, 64, 50, false}};
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<uint32_t>(c.w * 31 + c.inkPercent));
    std::vector<uint8_t> ink(static_cast<size_t>(c.w) * c.h);
    for (uint8_t& v : ink) v = static_cast<int>(rng() % 100) < c.inkPercent / 4;
    // Clumps: ink spreads to its right neighbours so that both colours form shapes.
    for (int y = 0; y < c.h; ++y)
      for (int x = c.w - 1; x > 3; --x)
        if (ink[y * c.w + x - 3]) ink[y * c.w + x] = 1;
    if (c.inkPercent > 50)
      for (uint8_t& v : ink) v = !v;
    vkiptest::BitmapSpec spec;
    spec.width = c.w, spec.height = c.h, spec.bits = 1;
    auto fill = [&](int x, int y) -> uint64_t { return ink[y * c.w + x] == c.whiteFirst ? 1 : 0; };
    auto packed = MakeBitmap(spec, fill);
    spec.memoryKind = VKB_KIND_ROWSTORE;
    auto filtered = MakeBitmap(spec, fill);
    vkiptest::SetBilevelPalette(*packed, c.whiteFirst);
    vkiptest::SetBilevelPalette(*filtered, c.whiteFirst);
    ASSERT_EQ(ThickenTextIntoBars(packed.get()), VKIP_OK);
    ASSERT_EQ(ThickenTextIntoBars(filtered.get()), VKIP_OK);
    const auto cmp = vkiptest::ComparePixels(*packed, *filtered);
    EXPECT_TRUE(cmp.same()) << c.w << "x" << c.h << " " << c.inkPercent << " " << c.whiteFirst << ": " << cmp.message;
    RGBQUAD pal[2];
    ASSERT_EQ(ReadImagePalette(packed.get(), 0, 2, pal), 2);
    EXPECT_EQ(pal[0].rgbRed, 0);
    EXPECT_EQ(pal[1].rgbRed, 255);
  }
}

}  // namespace

namespace {

// The angle is the turn of the page as it is shown: stored in any view, a
// page of falling bars is turned straight.
TEST(RangeDeskew, EveryViewIsTurnedTheRightWay) {
  for (int view = 1; view <= 8; ++view) {
    const int drawn = view <= 4 ? 1 : 5;
    auto page = BarPage(1200, 1000, 4);
    page->viewCode = drawn;
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, page.get(), VKIP_BITMAP_RECORD_SIZE, view), VKIP_OK);
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmapExt(page.get(), &angle, 500, 10, 0xFFFFFF, 0), VKIP_OK) << view;
    EXPECT_LE(std::abs(std::abs(angle) - 179), Step(10)) << "view " << view << " angle " << angle;
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, page.get(), VKIP_BITMAP_RECORD_SIZE, drawn), VKIP_OK);
    EXPECT_LE(std::abs(Residual(page.get())), 45) << "view " << view << " angle " << angle;
  }
}

}  // namespace
