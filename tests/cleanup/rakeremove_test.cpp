// Rake removal on a synthetic comb mark: spine, side teeth and middle teeth
// erased, kept or left by the checks and the callback; options, areas and
// refusals.
#include <gtest/gtest.h>

#include <vector>

#include "cleanup_testing.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::Live;
using cleanuptest::MakePage;

// The initializer is positional, so it must follow the field order of RakeRemoveOptions. The cases
// in Refusals start from these values and edit one field each, which ties a refusal to that field.
RakeRemoveOptions Defaults() { return RakeRemoveOptions{50, 3, 10, 25, 60, 50, 5, 1, 1}; }

// 1-pixel strokes: a spine of 300 on row 100 from column 100, side teeth
// going down from its ends, middle teeth of 15 every 20 pixels.
struct Rake {
  // Lengths in pixels of the side teeth at columns 100 and 399. A length of 0 leaves no tooth,
  // since y > 100 && y <= 100 holds for no row.
  int nearTooth = 60, farTooth = 60;
  bool Spine(int x, int y) const { return y == 100 && x >= 100 && x < 400; }
  bool Side(int x, int y) const {
    return (x == 100 && y > 100 && y <= 100 + nearTooth) || (x == 399 && y > 100 && y <= 100 + farTooth);
  }
  // The teeth stand at columns 120, 140 and so on to 380, on rows 101 to 115. Row 100 is left to
  // Spine, so no pixel belongs to two parts.
  bool Middle(int x, int y) const { return x > 110 && x < 390 && (x - 100) % 20 == 0 && y > 100 && y <= 115; }
  bool Ink(int x, int y) const { return Spine(x, y) || Side(x, y) || Middle(x, y); }
  // The teeth are found on a copy whose strokes were thickened by a pixel:
  // erasing one takes the spine's pixels next to its foot too.
  bool NearMiddleFoot(int x, int y) const { return y == 100 && (Middle(x, 101) || Middle(x - 1, 101) || Middle(x + 1, 101)); }
};

// Marks on rows 400 to 479, clear of the longest side tooth used here, which ends at row 300.
bool Text(int x, int y) { return x >= 100 && x < 400 && y >= 400 && y < 480 && y % 20 < 8 && x % 9 < 5; }

struct Answers {
  int answer = 1;
  int calls = 0;
  int length = 0;
};
int VKAPI Answer(HRGN region, int length, void* user) {
  auto* a = static_cast<Answers*>(user);
  ++a->calls;
  a->length = length;
  // The callback owns the region it is handed and deletes it whatever the answer.
  if (region) DeleteObject(region);
  return a->answer;
}

TEST(RakeRemove, TheMarkIsErasedOrKeptByItsChecks) {
  struct Case {
    const char* name;
    Rake rake;
    int answer;  // 0: no callback
    bool spineGone, middleGone;
  };
  Rake noNear;
  noNear.nearTooth = 0;
  Rake tall;
  // 200 of the spine's 300 pixels is 67 %, while the usual 60 is 20 %.
  tall.farTooth = 200;  // more than 60 % of the spine
  const Case cases[] = {
      {"defaults", Rake{}, 0, true, true},
      {"callback keeps", Rake{}, 2, false, true},
      {"no near tooth", noNear, 0, false, false},
      {"far tooth too tall", tall, 0, false, false},
  };
  for (const Case& c : cases)
    for (bool whiteFirst : {false, true}) {
      // Taken before the page exists and compared after the inner block has released it, so the
      // page itself cannot count as a difference.
      Live live;
      {
        auto page = MakePage(500, 500, whiteFirst, [&](int x, int y) { return c.rake.Ink(x, y) || Text(x, y); });
        Answers a;
        a.answer = c.answer;
        const int r = V_RakeRemoveBitmap(page.get(), 1, nullptr, nullptr, 0, c.answer ? Answer : nullptr, &a, 0);
        EXPECT_EQ(r, VKIP_OK) << c.name;
        // The order of these tests matters: foot pixels are spine pixels too, so they must be
        // settled before Ink is asked. When the callback answers 2, the spine stays with gaps
        // three pixels wide.
        EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) {
                    if (Text(x, y)) return true;
                    if (c.rake.Middle(x, y)) return !c.middleGone;
                    if (c.middleGone && c.rake.NearMiddleFoot(x, y)) return false;
                    return c.rake.Ink(x, y) && !c.spineGone;
                  }),
                  "")
            << c.name << " white first " << whiteFirst;
        // The callback is asked once for the whole rake, not once per tooth.
        EXPECT_EQ(a.calls, c.answer && c.middleGone ? 1 : 0) << c.name;
      }
      EXPECT_TRUE(live.Same()) << c.name;
    }
}

TEST(RakeRemove, AreasRegionAndStops) {
  Rake rake;
  auto ink = [&](int x, int y) { return rake.Ink(x, y) || Text(x, y); };
  // An area around the rake cleans it; one elsewhere leaves it.
  for (bool around : {true, false}) {
    auto page = MakePage(500, 500, false, ink);
    // The rake fills rows 100 to 160, inside the first area; the second starts at row 350 and
    // holds only text, which must stay as well.
    RECT area = around ? RECT{50, 50, 450, 300} : RECT{50, 350, 450, 499};
    RakeRemoveOptions o = Defaults();
    ASSERT_EQ(V_RakeRemoveBitmap(page.get(), 0, &o, &area, 1, nullptr, nullptr, 0), VKIP_OK);
    EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return Text(x, y) || (!around && rake.Ink(x, y)); }), "")
        << around;
  }
  // The page keeps its region; a callback answering 0 stops with 0 after
  // the middle teeth went.
  auto page = MakePage(500, 500, false, ink);
  RECT r{0, 0, 480, 500};
  ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
  Answers a;
  a.answer = 0;
  EXPECT_EQ(V_RakeRemoveBitmap(page.get(), 1, nullptr, nullptr, 0, Answer, &a, 0), 0);
  EXPECT_EQ(a.calls, 1);
  EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) {
              return Text(x, y) || ((rake.Spine(x, y) || rake.Side(x, y)) && !rake.NearMiddleFoot(x, y));
            }),
            "");
  ASSERT_TRUE(ImageHasRegion(page.get()));
  // The row comes first and the column second: column 490 is outside the region's 480, column 470
  // inside.
  EXPECT_FALSE(IsPointInImageRegion(page.get(), 10, 490));
  EXPECT_TRUE(IsPointInImageRegion(page.get(), 10, 470));
}

TEST(RakeRemove, Refusals) {
  auto page = MakePage(500, 300, false, [](int x, int y) { return y == 100 && x > 50 && x < 400; });
  const auto before = vkiptest::BitmapSnapshot::Take(page.get());
  struct Case {
    const char* name;
    RakeRemoveOptions o;
    // With 1 the options may be null, but a struct that is given is still checked: the spacing
    // case is refused although the defaults are asked for.
    int useDefaults;
    int want;
  };
  auto with = [](void (*edit)(RakeRemoveOptions&)) {
    RakeRemoveOptions o = Defaults();
    edit(o);
    return o;
  };
  const Case cases[] = {
      {"spacing 3 with defaults", with([](RakeRemoveOptions& o) { o.nTeethSpacing = 3; }), 1, VKIP_ERR_PARAM},
      {"width -1", with([](RakeRemoveOptions& o) { o.nMaxWidth = -1; }), 0, VKIP_ERR_PARAM},
      {"width 0, refused by the line search", with([](RakeRemoveOptions& o) { o.nMaxWidth = 0; }), 0, VKIP_ERR_PARAM},
      {"length over the width", with([](RakeRemoveOptions& o) { o.nMinLength = 501; }), 0, VKIP_ERR_PARAM},
      {"negative gaps", with([](RakeRemoveOptions& o) { o.nGaps = -1; }), 0, VKIP_ERR_PARAM},
  };
  for (const Case& c : cases) {
    RakeRemoveOptions o = c.o;
    EXPECT_EQ(V_RakeRemoveBitmap(page.get(), c.useDefaults, &o, nullptr, 0, nullptr, nullptr, 0), c.want) << c.name;
  }
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  EXPECT_EQ(V_RakeRemoveBitmap(page.get(), 0, nullptr, nullptr, 0, nullptr, nullptr, 0), VKIP_ERR_PARAM);
  // On this 500 x 300 page a right edge of 500 is already too far. The others have no width, a top
  // below the bottom, and a negative left edge.
  const RECT bad[] = {{0, 0, 500, 100}, {10, 10, 10, 50}, {10, 60, 50, 20}, {-1, 0, 20, 20}};
  for (const RECT& b : bad) {
    RECT area = b;
    EXPECT_EQ(V_RakeRemoveBitmap(page.get(), 1, nullptr, &area, 1, nullptr, nullptr, 0), VKIP_ERR_RAKERECT);
  }
  EXPECT_EQ(V_RakeRemoveBitmap(nullptr, 1, nullptr, nullptr, 0, nullptr, nullptr, 0), VKIP_ERR_NULL);
  page->recordSize = 100;
  EXPECT_EQ(V_RakeRemoveBitmap(page.get(), 1, nullptr, nullptr, 0, nullptr, nullptr, 0), VKIP_ERR_SIZE);
  page->recordSize = VKB_BITMAP_RECORD_SIZE;
  auto grey = vkiptest::MakeBitmap(100, 100, 8);
  EXPECT_EQ(V_RakeRemoveBitmap(grey.get(), 1, nullptr, nullptr, 0, nullptr, nullptr, 0), VKIP_ERR_DEPTH);
  // No line long enough: 1 and nothing changes.
  auto plain = MakePage(200, 200, false, Text);
  const auto kept = vkiptest::BitmapSnapshot::Take(plain.get());
  EXPECT_EQ(V_RakeRemoveBitmap(plain.get(), 1, nullptr, nullptr, 0, nullptr, nullptr, 0), VKIP_OK);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(plain.get()).Diff(kept), "");
}

TEST(RakeRemove, FaultSweep) {
  auto make = [](BitmapRecord* out) {
    Rake rake;
    auto p = MakePage(440, 180, true, [&](int x, int y) { return rake.Ink(x, y); });
    return cleanuptest::HandOver(p, out);
  };
  vkiptest::SweepOptions so;
  so.pixelsMayChange = true;  // teeth erased before a failure stay erased
  const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    Answers a;
    return V_RakeRemoveBitmap(b, 1, nullptr, nullptr, 0, Answer, &a, 0);
  }, so);
  EXPECT_EQ(report.failures, "");
  // A sweep that met no allocation would report no failures either, so the count guards against an
  // empty pass.
  EXPECT_GT(report.allocPoints, 5);
}

}  // namespace
