// The blank-page detector: its margins, the verdicts of the zoning
// statistics and of the ink chain, the zone-analysis verdict and the
// vertical-text test, and the exports' checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cleanup_testing.h"
#include "corpus.h"
#include "image_io.h"
#include "fixtures.h"
#include "harness.h"
#include "vkipcore_frame.h"
#include "vkipcore_pages.h"
#include "vkipcore_zoning_advanced.h"

namespace {

using cleanuptest::MakePage;

// A white 1-bit page with the given black pixels.
vkiptest::BitmapHolder Specks(int w, int h, const std::vector<POINT>& black, int dpi = 300) {
  vkiptest::BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = 1;
  spec.dpi = dpi;
  // The value returned is the pixel's bit, so 0 is black and 1 is white. The list is searched for
  // each pixel, which suits a handful of specks only, and a point outside the page matches nothing
  // and is silently dropped.
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    for (const POINT& p : black)
      if (p.x == x && p.y == y) return 0;
    return 1;
  });
}

TEST(BlankPage, Margins) {
  // Sizes picked for round margins: 650 / 6.5 = 100 across and 1100 / 11 = 100 down.
  auto page = Specks(650, 1100, {}, 300);
  BlankPageMargins out{};
  // The defaults: a sixth and a half across, an eleventh down.
  ASSERT_EQ(ResolveBlankPageMargins(page.get(), nullptr, 0, &out), VKIP_OK);
  EXPECT_EQ(out._uLeftMargin, 100u);
  EXPECT_EQ(out._uRightMargin, 100u);
  EXPECT_EQ(out._uTopMargin, 100u);
  EXPECT_EQ(out._uBottomMargin, 100u);
  // The caller's record asked for without one: no margins.
  ASSERT_EQ(ResolveBlankPageMargins(page.get(), nullptr, VKIP_BLANK_USE_MARGINS, &out), VKIP_OK);
  EXPECT_EQ(out._uLeftMargin + out._uRightMargin + out._uTopMargin + out._uBottomMargin, 0u);

  // The first two numbers of a margins record are the top and bottom, the last two the sides. A
  // case passes its record in and names both the code expected and the record expected afterwards,
  // since a call with unit flags rewrites it in pixels: 1000 thousandths of an inch at 300 dpi
  // become 300, and 1000 thousandths of a centimetre become 300 / 2.54 = 118. In the wrapping case
  // 0xFFFFFFF0 + 0x20 would be 0x10 in 32 bits and pass for a tiny margin.
  struct Case {
    const char* what;
    BlankPageMargins in;
    uint32_t flags;
    int code;
    BlankPageMargins back;  // the record after the call
  } cases[] = {
      {"pixels as given", {10, 20, 30, 40}, VKIP_BLANK_USE_MARGINS, VKIP_OK, {10, 20, 30, 40}},
      {"ignored without the flag", {1000, 1000, 1000, 1000}, 0, VKIP_OK, {1000, 1000, 1000, 1000}},
      {"thousandths of an inch at 300 dpi", {1000, 1000, 1000, 1000},
       VKIP_BLANK_USE_MARGINS | VKIP_BLANK_MARGINS_INCH, VKIP_OK, {300, 300, 300, 300}},
      {"centimetres before inches", {1000, 0, 0, 0},
       VKIP_BLANK_USE_MARGINS | VKIP_BLANK_MARGINS_INCH | VKIP_BLANK_MARGINS_CM, VKIP_OK, {118, 0, 0, 0}},
      {"left and right reaching the width", {0, 0, 300, 350}, VKIP_BLANK_USE_MARGINS, VKIP_ERR_PARAM, {0, 0, 300, 350}},
      {"one short of the width", {0, 0, 300, 349}, VKIP_BLANK_USE_MARGINS, VKIP_OK, {0, 0, 300, 349}},
      {"top past the height", {1100, 0, 0, 0}, VKIP_BLANK_USE_MARGINS, VKIP_ERR_PARAM, {1100, 0, 0, 0}},
      {"a sum that wraps 32 bits", {0, 0, 0xFFFFFFF0u, 0x20u}, VKIP_BLANK_USE_MARGINS, VKIP_ERR_PARAM,
       {0, 0, 0xFFFFFFF0u, 0x20u}},
  };
  for (Case& k : cases) {
    // The call may write to the record, so it gets a copy, and the copy is compared on refusals
    // too: a refused record has to come back as it went in.
    BlankPageMargins m = k.in;
    EXPECT_EQ(ResolveBlankPageMargins(page.get(), &m, k.flags, &out), k.code) << k.what;
    EXPECT_EQ(std::memcmp(&m, &k.back, sizeof m), 0) << k.what;
  }
}

// The verdict is worked out from counts alone, so no page is needed. The rows sit in pairs on
// either side of a limit: 6 components against 5 at mean 51, 21 against 20 at mean 11, four chains
// against three, mean 4 against mean 5 when graded. The area is the same throughout, so the rows
// tell nothing of its influence.
TEST(BlankPage, QuickStatisticsVerdict) {
  const int64_t area = 1000000;
  struct Case {
    const char* what;
    // Component count, chains begun, components that continue a chain, and mean component size.
    // Four chains of three are 4 starts and 8 followers.
    int n, starts, followers, mean;
    uint32_t flags;
    // The return value expected, 1 for settled and 0 for left open. The expected blank value is
    // compared only when the verdict is settled.
    int decided, blank;
  } cases[] = {
      {"large components", 6, 0, 0, 51, 0, 1, 0},
      {"large but at most five", 5, 0, 0, 51, 0, 0, 0},
      {"many middling components", 21, 0, 0, 11, 0, 1, 0},
      {"middling but twenty", 20, 0, 0, 11, 0, 0, 0},
      {"four chains of three", 12, 4, 8, 1, 0, 1, 0},
      {"three chains are not enough", 12, 3, 9, 1, 0, 0, 0},
      {"chains of two", 12, 4, 4, 1, 0, 0, 0},
      {"nothing, graded: blank", 3, 0, 0, 4, VKIP_BLANK_GRADED, 1, 1},
      {"nothing, not graded: open", 3, 0, 0, 4, 0, 0, 0},
      {"graded with a chain: open", 3, 1, 1, 4, VKIP_BLANK_GRADED, 0, 0},
      {"graded, mean at the limit: open", 3, 0, 0, 5, VKIP_BLANK_GRADED, 0, 0},
  };
  for (const Case& k : cases) {
    // The -1 marks an output nobody wrote. An open verdict must leave blank at -1, so that a
    // caller cannot take it for an answer.
    int blank = -1, value = -1;
    EXPECT_EQ(QuickStatisticsVerdict(k.n, k.starts, k.followers, k.mean, area, k.flags, &blank, &value), k.decided)
        << k.what;
    if (k.decided) {
      EXPECT_EQ(blank, k.blank) << k.what;
      EXPECT_EQ(value, 10000) << k.what;
    } else {
      EXPECT_EQ(blank, -1) << k.what;
    }
  }
}

TEST(BlankPage, InkChainLevels) {
  // A 1000 x 1000 page without margins: about 1e6 white pixels, so level 0
  // needs 44 black pixels and level 100 three.
  const BlankPageMargins none{};
  // The pairs 3 and 2 at level 100, and 44 and 43 at level 0, hold the minimum ink from both
  // sides: reaching the minimum already makes the page content.
  struct Case {
    const char* what;
    int black, level;
    uint32_t flags;
    int blank, confidence;
  } cases[] = {
      {"white", 0, 100, 0, 1, 10000},
      {"white at level 0, graded", 0, 0, VKIP_BLANK_GRADED, 1, 10000},
      {"three pixels at level 100", 3, 100, 0, 0, 10000},
      {"two pixels at level 100", 2, 100, 0, 1, 10000},
      {"44 pixels at level 0", 44, 0, 0, 0, 10000},  // truncate(999956 x 4.5e-5) = 44
      {"43 pixels at level 0", 43, 0, 0, 1, 10000},
      {"three pixels graded: despeckled away", 3, 100, VKIP_BLANK_GRADED, 1, 10000},
  };
  for (const Case& k : cases) {
    std::vector<POINT> black;
    // Up to 40 pixels to a row, 20 apart, so that each is a component of its own and despeckling
    // can take it. Pixel 43 falls on the second row at x = 100 + 20 x 3 = 160, y = 120.
    for (int i = 0; i < k.black; ++i) black.push_back(POINT{100 + 20 * (i % 40), 100 + 20 * (i / 40)});
    auto page = Specks(1000, 1000, black);
    int blank = -1, value = -1;
    ASSERT_EQ(BlankPageInkChain(page.get(), none, k.level, k.flags, &blank, &value), VKIP_OK) << k.what;
    EXPECT_EQ(blank, k.blank) << k.what;
    EXPECT_EQ(value, k.confidence) << k.what;
  }
  // Heavy ink: graded confidence from the ratio.
  auto dark = MakePage(100, 100, false, [](int x, int) { return x < 20; });
  int blank = -1, value = -1;
  // 20 of 100 columns are black, 2000 pixels against 8000 white, which is the 25 %. The formula
  // gives 16650 + 6500 = 23150, far over the cap of 10000.
  ASSERT_EQ(BlankPageInkChain(dark.get(), none, 100, VKIP_BLANK_GRADED, &blank, &value), VKIP_OK);
  EXPECT_EQ(blank, 0);
  EXPECT_EQ(value, 10000);  // 25 % x 666 + 6500, capped
  // The margins are left out of the measurement.
  auto edge = Specks(1000, 1000, {{5, 5}, {6, 5}, {7, 5}});
  // Margins of 10 cut off the three pixels at x 5 to 7, y 5. Measured, they would be enough for
  // content at level 100, as the three-pixel case above shows.
  const BlankPageMargins m{10, 10, 10, 10};
  ASSERT_EQ(BlankPageInkChain(edge.get(), m, 100, 0, &blank, &value), VKIP_OK);
  EXPECT_EQ(blank, 1);
}

TEST(BlankPage, InkChainFailedHistogramIsAnError) {
  auto page = Specks(200, 200, {{50, 50}});
  const BlankPageMargins none{};
  bool sawError = false;
  // Fails the first row call, then the second and so on, until one of the failures comes back as
  // an error. A fault that the chain survives with VKIP_OK is accepted and the search goes on.
  for (int k = 1; k < 20 && !sawError; ++k) {
    int blank = -1, value = -1;
    VkbFaultInjectAt(VKB_FAULT_ROW, k);
    const int r = BlankPageInkChain(page.get(), none, 100, 0, &blank, &value);
    // The count is read before the injector is set back to 0, so the test does not depend on what
    // disarming does to it. Disarming comes before the loop can be left, otherwise the fault would
    // stay armed for later tests.
    const bool reached = VkbFaultCalls(VKB_FAULT_ROW) >= k;
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    // Fewer than k row calls were made, so nothing failed in this run, and a larger k would not be
    // reached either.
    if (!reached) break;
    if (r != VKIP_OK) {
      sawError = true;
      // An error must not come with a verdict: the output still holds its starting value.
      EXPECT_EQ(blank, -1);
    }
  }
  // Without this check the loop could run out with no error seen, and the test would pass having
  // proved nothing.
  EXPECT_TRUE(sawError);
}

// Zone records of the given rectangles (inclusive).
std::vector<VEXAZONEDATA> Zones(const std::vector<RECT>& rects) {
  // The records are value-initialised and get only their rectangle. Callers pass z.data() on, so
  // the returned vector has to outlive the call that reads it.
  std::vector<VEXAZONEDATA> z(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) z[i]._location = rects[i];
  return z;
}

TEST(BlankPage, TextOrientation) {
  auto page = Specks(1000, 1400, {}, 200);
  // A column of glyphs stacked 2 px apart, and the same glyphs side by side.
  std::vector<RECT> column, row;
  // Each glyph is 20 x 20, as 100 to 119 is inclusive, and a step of 22 leaves the 2 px gap. The
  // two lists differ only in the axis they run along.
  for (int i = 0; i < 12; ++i) {
    column.push_back(RECT{100, 100 + 22 * i, 119, 119 + 22 * i});
    row.push_back(RECT{100 + 22 * i, 100, 119 + 22 * i, 119});
  }
  std::vector<VEXAZONEDATA> z = Zones(column);
  int angle = 0;
  ASSERT_EQ(EstimateTextOrientation(page.get(), z.data(), (int)z.size(), &angle), VKIP_OK);
  EXPECT_EQ(angle, 90);
  z = Zones(row);
  // Put back to 0 because the column left 90 here; each call starts from the same value.
  angle = 0;
  ASSERT_EQ(EstimateTextOrientation(page.get(), z.data(), (int)z.size(), &angle), VKIP_OK);
  EXPECT_EQ(angle, 0);
  // Components under the size floor do not count.
  std::vector<RECT> tiny;
  // A column again, but of 5 x 5 marks with 3 px between them. It reads as 0 where the column of
  // large glyphs gave 90.
  for (int i = 0; i < 12; ++i) tiny.push_back(RECT{100, 100 + 8 * i, 104, 104 + 8 * i});
  z = Zones(tiny);
  angle = 0;
  ASSERT_EQ(EstimateTextOrientation(page.get(), z.data(), (int)z.size(), &angle), VKIP_OK);
  EXPECT_EQ(angle, 0);
}

// The statistics are filled in by hand, so each rule of the verdict is tried without a zoning run.
// Only the vertical-text rows depend on the zone records themselves, which is why those rows get
// the column of glyphs.
TEST(BlankPage, ZoneVerdict) {
  auto page = Specks(1000, 1400, {}, 200);
  std::vector<RECT> column;
  for (int i = 0; i < 12; ++i) column.push_back(RECT{100, 100 + 22 * i, 119, 119 + 22 * i});
  // Edges are inclusive: wide is 11 px across and narrow 10, one on each side of the width limit
  // for big components in graded mode. The thin mark is 1 px by 20, large is 102 x 41 and dot 2 x
  // 2.
  const RECT wide{0, 0, 10, 5}, narrow{0, 0, 9, 5}, thin{300, 300, 300, 319}, large{300, 300, 401, 340},
      dot{300, 300, 301, 301};
  struct Case {
    const char* what;
    int chains;
    std::vector<RECT> big, small;
    bool vertical;  // zone records of a text column
    // In order: turned pass, ignore thin marks, vertical-text test, graded.
    ZoneVerdictParams params;
    // State 0 means undecided. The blank value beside it is then a filler and is not compared.
    int state, blank;
  } cases[] = {
      {"a chain", 1, {narrow}, {}, false, {0, 0, 0, 1}, 1, 0},
      {"nothing", 0, {}, {}, false, {0, 0, 0, 1}, 1, 1},
      {"marks, not graded", 0, {narrow}, {}, false, {0, 0, 0, 0}, 1, 0},
      {"graded, narrow big", 0, {narrow}, {dot}, false, {0, 0, 0, 1}, 1, 1},
      {"graded, wide big", 0, {wide}, {dot}, false, {0, 0, 0, 1}, 1, 0},
      {"graded, a thin mark", 0, {}, {thin}, false, {0, 0, 0, 1}, 1, 0},
      {"graded, a thin mark ignored", 0, {}, {thin}, false, {0, 1, 0, 1}, 1, 1},
      {"graded, a large mark", 0, {}, {large}, false, {0, 1, 0, 1}, 1, 0},
      {"graded, vertical text: undecided", 0, {narrow}, {dot}, true, {0, 0, 0, 1}, 0, 0},
      {"graded, vertical text on the turned pass", 0, {wide}, {dot}, true, {1, 0, 0, 1}, 1, 0},
      {"vertical-text test, one big", 0, {wide}, {}, true, {0, 0, 1, 1}, 1, 1},
      {"vertical-text test, text column", 0, {wide, wide}, {}, true, {0, 0, 1, 0}, 0, 0},
      {"vertical-text test, turned pass", 0, {wide, wide}, {}, true, {1, 0, 1, 0}, 1, 1},
  };
  for (Case& k : cases) {
    // A row without vertical text still needs one zone record, so it gets a single narrow one, too
    // little to look like a column.
    std::vector<VEXAZONEDATA> zones = Zones(k.vertical ? column : std::vector<RECT>{narrow});
    std::vector<RECT> small = k.small;
    // The list of small rectangles runs parallel to the components and has to hold at least
    // componentCount entries. The zero rectangles added here are unused entries: a vertical row
    // with one dot has 12 + 1 = 13 entries.
    small.resize(zones.size() + small.size(), RECT{0, 0, 0, 0});
    std::vector<RECT> big = k.big;
    ZoneStatistics s{};
    s.zones = zones.data();
    s.componentCount = static_cast<int>(zones.size());
    s.chainCount = k.chains;
    s.bigCount = static_cast<int>(big.size());
    s.bigRects = big.data();
    s.smallRects = small.data();
    ZoneVerdict v{};
    ASSERT_EQ(ZoneVerdictFromStatistics(page.get(), page.get(), k.params, &s, &v), VKIP_OK) << k.what;
    // Only zero against non-zero is compared, so a decided state may have another value than 1.
    EXPECT_EQ(v.state != 0, k.state != 0) << k.what;
    if (k.state) {
      EXPECT_EQ(v.isBlank, k.blank) << k.what;
      EXPECT_EQ(v.confidence, 10000) << k.what;
    }
    // The call may allocate widths, which then has to be released here. The other lists point into
    // local vectors and must never reach VK_FREE, so the whole record cannot simply be handed to
    // FreeZoneStatistics.
    if (s.widths) VK_FREE(s.widths);
  }
}

TEST(BlankPage, OnePixelComponentAtTheOriginCountsAsSmall) {
  // The rectangle (0, 0, 0, 0) of a one-pixel component looks like an unused
  // entry: it still counts, alone or before others.
  std::vector<VEXAZONEDATA> zones = Zones({{0, 0, 0, 0}, {40, 40, 41, 41}, {80, 80, 90, 120}});
  for (int others : {0, 1}) {
    // Entry 0 is the real rectangle of component 0, which is also all zero. Entry 2 is just as
    // zero, but its component lies at (80, 80), so it is truly unused. The expected counts of 1
    // and 2 hold only if the two are told apart.
    std::vector<RECT> small(3, RECT{0, 0, 0, 0});
    if (others) small[1] = RECT{40, 40, 41, 41};
    ZoneStatistics s{};
    s.zones = zones.data();
    s.componentCount = 3;
    // smallCount is left at 0 on purpose: the call counts the entries itself and writes the result
    // back, which is checked below.
    s.smallRects = small.data();
    auto page = Specks(200, 200, {});
    ZoneVerdict v{};
    ASSERT_EQ(ZoneVerdictFromStatistics(page.get(), page.get(), {0, 0, 0, 1}, &s, &v), VKIP_OK);
    EXPECT_EQ(s.smallCount, 1 + others);
    EXPECT_EQ(v.isBlank, 1);  // small marks only, none thin or large
  }
}

TEST(BlankPage, ExportChecks) {
  auto page = Specks(100, 100, {});
  // Values no verdict uses. They are compared once at the end, so a single write by one of the
  // refused calls shows.
  int blank = -5, value = -5;
  EXPECT_EQ(V_BlankPageDetectorBitmap(nullptr, &blank, &value, nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_BlankPageDetectorBitmap(page.get(), nullptr, &value, nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_BlankPageDetectorBitmap(page.get(), &blank, nullptr, nullptr, 0), VKIP_ERR_NULL);
  // The first values outside the range of 0 to 100, whose ends are accepted in the whole runs
  // below.
  for (int level : {-1, 101})
    EXPECT_EQ(V_BlankPageDetectorBitmapExt(page.get(), &blank, &value, nullptr, level, 0), VKIP_ERR_PARAM) << level;
  // 50 + 50 is the full width of 100, which leaves no column to measure.
  BlankPageMargins wide{0, 0, 50, 50};
  EXPECT_EQ(V_BlankPageDetectorBitmap(page.get(), &blank, &value, &wide, VKIP_BLANK_USE_MARGINS), VKIP_ERR_PARAM);
  for (int bits : {12, 16, 48, 64}) {
    auto deep = vkiptest::MakeBitmap(16, 16, bits);
    EXPECT_EQ(V_BlankPageDetectorBitmap(deep.get(), &blank, &value, nullptr, 0), VKIP_ERR_PARAM) << bits;
  }
  EXPECT_EQ(blank, -5);
  EXPECT_EQ(value, -5);

  vkiptest::BadInputCodes codes;
  codes.bits = 8;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  // The helper runs its bad inputs through this adapter and returns the mismatches as text, so an
  // empty string means that the codes agreed.
  const std::string failures = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) {
        int b = 0, v = 0;
        return V_BlankPageDetectorBitmap(in.bitmap, &b, &v, nullptr, in.flags);
      },
      vkiptest::RandomFixture(64, 64, 7), codes);
  EXPECT_EQ(failures, "");
}

// ---------------------------------------------------------------- whole runs

struct Verdict {
  // The starting values cannot pass for a verdict: a field still at -1 was not written by the
  // detector.
  int code = 0, blank = -1, confidence = -1;
};
// Runs the export that takes a level. A null margins record has two meanings: without
// VKIP_BLANK_USE_MARGINS it gives the default margins, with the flag no margins at all.
Verdict Detect(BitmapRecord* page, int level, uint32_t flags, BlankPageMargins* margins = nullptr) {
  Verdict v;
  v.code = V_BlankPageDetectorBitmapExt(page, &v.blank, &v.confidence, margins, level, flags);
  return v;
}

TEST(BlankPage, WhitePagesAreBlankAtEveryLevelAndMode) {
  for (int bits : {1, 8, 24}) {
    // White is the highest sample value of the depth: 1, 255 or 0xFFFFFF.
    auto page = vkiptest::MakeBitmap(400, 500, bits, [bits](int, int) -> uint64_t {
      return bits == 1 ? 1 : bits == 8 ? 255 : 0xFFFFFF;
    });
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    for (int level : {0, 50, 100})
      for (uint32_t flags : {0u, VKIP_BLANK_GRADED, VKIP_BLANK_ZONES, VKIP_BLANK_ZONES | VKIP_BLANK_GRADED}) {
        const Verdict v = Detect(page.get(), level, flags);
        ASSERT_EQ(v.code, VKIP_OK) << bits << " " << level << " " << flags;
        EXPECT_EQ(v.blank, 1) << bits << " " << level << " " << flags;
        EXPECT_EQ(v.confidence, 10000) << bits << " " << level << " " << flags;
      }
    // One comparison covers the 12 runs at this depth, so a failure tells that the detector
    // changed its input, but not in which run.
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << bits;
  }
}

TEST(BlankPage, FewPixelsInsideTheMarginsAtLevel100) {
  // 650 x 1100: default margins of 100, the pixels well inside them.
  for (int count : {2, 3}) {
    std::vector<POINT> black;
    // The pixels are 40 apart, at x 300, 340 and 380. This export takes no level; the change
    // between two and three pixels is that of level 100.
    for (int i = 0; i < count; ++i) black.push_back(POINT{300 + 40 * i, 500});
    auto page = Specks(650, 1100, black);
    int blank = -1, value = -1;
    ASSERT_EQ(V_BlankPageDetectorBitmap(page.get(), &blank, &value, nullptr, 0), VKIP_OK);
    EXPECT_EQ(blank, count < 3 ? 1 : 0) << count;
    EXPECT_EQ(value, 10000);
    // Outside the margins they do not count.
    for (POINT& p : black) p.y = 20;
    auto edge = Specks(650, 1100, black);
    ASSERT_EQ(V_BlankPageDetectorBitmap(edge.get(), &blank, &value, nullptr, 0), VKIP_OK);
    EXPECT_EQ(blank, 1) << count;
  }
}

TEST(BlankPage, TextIsContentInBothModes) {
  // Three lines of word-like blobs.
  auto page = MakePage(800, 1000, false, [](int x, int y) {
    // Lines start at y 300, 400 and 500 and are 24 high. Blobs are 11 wide in cells of 16, and x %
    // 96 < 80 drops one cell in six, so words of five blobs stand 5 + 16 = 21 px apart.
    return y >= 300 && y < 600 && y % 100 < 24 && x >= 150 && x < 650 && x % 16 < 11 && x % 96 < 80;
  });
  for (uint32_t flags : {0u, VKIP_BLANK_GRADED, VKIP_BLANK_ZONES, VKIP_BLANK_ZONES | VKIP_BLANK_GRADED}) {
    const Verdict v = Detect(page.get(), 100, flags);
    ASSERT_EQ(v.code, VKIP_OK) << flags;
    EXPECT_EQ(v.blank, 0) << flags;
  }
}

TEST(BlankPage, MarginsInInchesAreWrittenBack) {
  auto page = Specks(2000, 2500, {{1000, 1200}, {1040, 1200}, {1080, 1200}}, 300);
  // The detector turns this record into pixels in place, 1000 to 300. Passing it on with the inch
  // flag still set would convert it again, 300 to 90.
  BlankPageMargins m{1000, 1000, 1000, 1000};
  const Verdict v = Detect(page.get(), 100, VKIP_BLANK_USE_MARGINS | VKIP_BLANK_MARGINS_INCH, &m);
  ASSERT_EQ(v.code, VKIP_OK);
  EXPECT_EQ(v.blank, 0);
  EXPECT_EQ(m._uTopMargin, 300u);
  EXPECT_EQ(m._uRightMargin, 300u);
  // A null record with the flag: the whole page.
  auto corner = Specks(700, 900, {{2, 2}, {6, 2}, {10, 2}});
  // The same three pixels at y 2 give opposite verdicts: they count when the whole page is
  // measured, and fall in the default top margin of 900 / 11 = 81 otherwise.
  EXPECT_EQ(Detect(corner.get(), 100, VKIP_BLANK_USE_MARGINS).blank, 0);
  EXPECT_EQ(Detect(corner.get(), 100, 0).blank, 1);
}

TEST(BlankPage, SpecksBelowTheMinimumAndAScannerBorder) {
  // 40 single specks on 1200 x 1600 stay under level 0's minimum ink
  // (4.5e-5 x about 1.1e6 white pixels inside the default margins).
  std::vector<POINT> specks;
  // The specks run from (250, 200) to (929, 1044), clear of the default margins of 184 and 145.
  // The area inside is 832 x 1310 = 1089920, and 4.5e-5 of it is 49, more than the 40 specks.
  for (int i = 0; i < 40; ++i) specks.push_back(POINT{250 + 97 * (i % 8), 200 + 211 * (i / 8)});
  auto page = Specks(1200, 1600, specks);
  Verdict v = Detect(page.get(), 0, 0);
  ASSERT_EQ(v.code, VKIP_OK);
  EXPECT_EQ(v.blank, 1);
  // The same page with a dark band down its left edge, in zone mode with
  // border removal.
  auto bordered = MakePage(1200, 1600, false, [&](int x, int y) {
    if (x < 40) return true;
    for (const POINT& p : specks)
      if (p.x == x && p.y == y) return true;
    return false;
  });
  // The flag with no record sets the margins to nothing. With the default ones the 40-column band
  // would lie outside the measured area and border removal would have nothing to show.
  v = Detect(bordered.get(), 0, VKIP_BLANK_ZONES | VKIP_BLANK_BORDERS | VKIP_BLANK_USE_MARGINS);
  ASSERT_EQ(v.code, VKIP_OK);
  EXPECT_EQ(v.blank, 1);
  // The control: the same call without border removal finds content, so it is the removal that
  // makes the page blank above.
  EXPECT_EQ(Detect(bordered.get(), 0, VKIP_BLANK_ZONES | VKIP_BLANK_USE_MARGINS).blank, 0);
}

// Solid word blobs of w x h along one line from (x0, y).
std::vector<RECT> WordLine(int x0, int y, int count, int w, int h, int gap) {
  std::vector<RECT> words;
  // Rectangles are inclusive, hence the - 1. With x0 400, width 80 and gap 60, the second word
  // spans 540 to 619.
  for (int i = 0; i < count; ++i) words.push_back(RECT{x0 + i * (w + gap), y, x0 + i * (w + gap) + w - 1, y + h - 1});
  return words;
}

vkiptest::BitmapHolder PageWith(int w, int h, const std::vector<RECT>& blobs, int dpi = 300) {
  auto page = MakePage(w, h, false, [&](int x, int y) {
    for (const RECT& r : blobs)
      if (x >= r.left && x <= r.right && y >= r.top && y <= r.bottom) return true;
    return false;
  });
  // Set after the page is made, and on both axes alike.
  page->dpiX = page->dpiY = dpi;
  return page;
}

TEST(BlankPage, LargePagesAreJudgedFirstOnTheirReducedCopy) {
  // The copy's size: the whole page below 1048576 pixels, else 1024 across
  // and cropped to the default margins scaled (the top and bottom ones by
  // 0.9).
  struct Size {
    // 1000 x 1048 is 1048000 pixels, just below the limit, and stays whole. 1024 x 1024 is exactly
    // 1048576 and already counts as large: it keeps its scale but is cropped to 1024 - 2 x 157 =
    // 710 by 1024 - 2 x 83 = 858.
    int w, h, copyW, copyH;
  } sizes[] = {{1000, 1048, 1000, 1048}, {1024, 1024, 710, 858}, {2000, 2500, 709, 1071}};
  for (const Size& z : sizes) {
    auto page = Specks(z.w, z.h, {});
    BlankPageMargins m{};
    ASSERT_EQ(ResolveBlankPageMargins(page.get(), nullptr, 0, &m), VKIP_OK);
    vkip::WorkingBitmap copy;
    ASSERT_EQ(QuickStatisticsCopy(page.get(), m, &copy), VKIP_OK) << z.w;
    EXPECT_EQ(copy->pixelWidth, z.copyW) << z.w;
    EXPECT_EQ(copy->pixelHeight, z.copyH) << z.w;
  }
  // A line of words just inside the copy's top margin (0.9 x 227 = 204 on
  // the page) but above the page's own (227): the reduced copy's
  // statistics call the page content, although the ink chain on the page
  // cropped to its margins alone would call it blank.
  auto page = PageWith(2000, 2500, WordLine(400, 206, 8, 80, 18, 60));
  BlankPageMargins m{};
  ASSERT_EQ(ResolveBlankPageMargins(page.get(), nullptr, 0, &m), VKIP_OK);
  int blank = -1, value = -1;
  // The words cover rows 206 to 223, above the page's own margin of 227, so the ink chain sees
  // white paper. This is the verdict that the quick statistics have to forestall.
  ASSERT_EQ(BlankPageInkChain(page.get(), m, 100, 0, &blank, &value), VKIP_OK);
  EXPECT_EQ(blank, 1);
  vkip::WorkingBitmap copy;
  ASSERT_EQ(QuickStatisticsCopy(page.get(), m, &copy), VKIP_OK);
  int n = 0, starts = 0, followers = 0, mean = 0;
  RECT* rects = nullptr;
  // Zoning the reduced copy yields the four figures the quick verdict needs: components, chain
  // starts, followers and mean size. The rectangles come along as an allocated list that is
  // released unread.
  ASSERT_EQ(vkip_zoning::AutoZoneAdvanced(copy.get(), nullptr, &n, 0x11008001u, nullptr, nullptr, &starts, &followers,
                                          nullptr, &mean, nullptr, &rects, nullptr, nullptr, nullptr),
            VKIP_OK);
  if (rects) VK_FREE(rects);
  // The area passed is that of the full page, not of the copy. blank still holds 1 from the ink
  // chain, so the 0 checked next was written by this call.
  EXPECT_EQ(QuickStatisticsVerdict(n, starts, followers, mean, 2000 * 2500, 0, &blank, &value), 1);
  EXPECT_EQ(blank, 0);
  const Verdict v = Detect(page.get(), 100, 0);
  ASSERT_EQ(v.code, VKIP_OK);
  EXPECT_EQ(v.blank, 0);
  EXPECT_EQ(v.confidence, 10000);
}

TEST(BlankPage, ZoneModeTurnsVerticalText) {
  // Two columns of glyph blobs stacked 2 px apart: in zone mode with grading
  // the first pass leaves them open as vertical text, and the pass on the
  // copy turned a quarter decides. A null margins record: the whole page,
  // so the detector's copy is the page as it stands.
  std::vector<RECT> glyphs;
  for (int c = 0; c < 2; ++c)
    for (int i = 0; i < 14; ++i)
      glyphs.push_back(RECT{400 + 120 * c, 300 + 24 * i, 421 + 120 * c, 321 + 24 * i});
  auto page = PageWith(1000, 1300, glyphs, 200);
  const uint32_t flags = VKIP_BLANK_ZONES | VKIP_BLANK_GRADED | VKIP_BLANK_USE_MARGINS;
  vkip::WorkingBitmap copy;
  // The quarter turn below works in place, so it is done on a duplicate and the page stays usable
  // for the comparison with the detector.
  ASSERT_EQ(copy.Duplicate(page.get()), VKIP_OK);
  ZoneVerdictParams params{};
  params.graded = 1;
  ZoneStatistics s{};
  ZoneVerdict first{};
  ASSERT_EQ(DecideBlankByZones(copy.get(), page.get(), params, &s, &first), VKIP_OK);
  // The statistics own lists, and the same record is filled again by the second pass, so they are
  // released between the two.
  FreeZoneStatistics(&s);
  EXPECT_EQ(first.state, 0);
  ASSERT_EQ(RotateImageQuarter(copy.get(), 0, 0, 0), VKIP_OK);
  // Marks the pass on the turned copy. Without it vertical text could be left undecided a second
  // time; with it the verdict has to be settled.
  params.secondPass = 1;
  ZoneVerdict turned{};
  ASSERT_EQ(DecideBlankByZones(copy.get(), page.get(), params, &s, &turned), VKIP_OK);
  FreeZoneStatistics(&s);
  EXPECT_EQ(turned.state, 1);
  EXPECT_EQ(turned.isBlank, 0);
  const auto before = vkiptest::BitmapSnapshot::Take(page.get());
  const Verdict v = Detect(page.get(), 100, flags);
  ASSERT_EQ(v.code, VKIP_OK);
  // The detector is held to the verdict reached by hand in two passes, and must leave the page
  // itself unturned.
  EXPECT_EQ(v.blank, turned.isBlank);
  EXPECT_EQ(v.confidence, 10000);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
}

TEST(BlankPage, CcittPagesAreNeverBlank) {
  const std::vector<std::string> files = vkiptest::CorpusFiles("ccitt", ".png");
  // Without the corpus the test reports a skip; an empty loop would count as a pass.
  if (files.empty()) GTEST_SKIP() << "no CCITT pages in " << vkiptest::CorpusDir() << " (run scripts/corpus)";
  for (const std::string& file : files) {
    vkiptest::BitmapHolder page;
    ASSERT_TRUE(vkiptest::LoadImage(file, page.get()));
    for (uint32_t flags : {0u, VKIP_BLANK_GRADED, VKIP_BLANK_ZONES}) {
      const Verdict v = Detect(page.get(), 100, flags);
      ASSERT_EQ(v.code, VKIP_OK) << file << " " << flags;
      EXPECT_EQ(v.blank, 0) << file << " " << flags;
    }
  }
}

TEST(BlankPage, FaultSweep) {
  for (uint32_t flags : {0u, VKIP_BLANK_ZONES | VKIP_BLANK_GRADED}) {
    const vkiptest::SweepReport report = vkiptest::RunFaultSweep(
        [](BitmapRecord* out) {
          // The record is copied out byte by byte and the holder then zeroed, which hands the
          // pixels over to out. Without the zeroing both records would own the same memory and the
          // holder would free it on return.
          vkiptest::BitmapHolder page = Specks(120, 160, {{60, 80}, {61, 80}, {62, 80}, {70, 90}});
          std::memcpy(out, page.get(), sizeof *out);
          std::memset(page.get(), 0, sizeof *page.get());
          return VKIP_OK;
        },
        [flags](BitmapRecord* b) {
          int blank = 0, value = 0;
          return V_BlankPageDetectorBitmap(b, &blank, &value, nullptr, flags);
        });
    EXPECT_EQ(report.failures, "") << flags;
    // Guards against a sweep that met hardly an allocation and so had no failures to report.
    EXPECT_GT(report.allocPoints, 3) << flags;
  }
}

}  // namespace
