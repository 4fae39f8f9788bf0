// Hole-punch removal: rows of discs along a side found and filled (counts,
// sizes, sides, a disc tied to text), the callback and outputs, refusals,
// injected faults, and generated pages with known holes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "cleanup_testing.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::Live;
using cleanuptest::MakePage;

// Zero-initialises the record, so the size limits, location and output fields start at 0 or null
// and a test sets just what it needs. The counts default to three holes; the tests that want other
// counts also set 0x40.
HolePunchOptions Holes(uint32_t flags = 0, int minCount = 3, int maxCount = 3) {
  HolePunchOptions o{};
  o.recordSize = VKIP_HOLE_PUNCH_OPTIONS_SIZE;
  o._uFlags = flags;
  o._iMinHoleCount = minCount;
  o._iMaxHoleCount = maxCount;
  return o;
}

// A pixel belongs to the disc when its centre, half a pixel in from its corner, lies within the
// radius. With r of 37 the middle rows cover columns cx - 37 to cx + 36. The grow factor scales
// the radius, not the area, so the same disc can describe a margin around the hole.
struct Disc {
  int cx, cy, r;
  bool In(int x, int y, double grow = 1.0) const {
    const double dx = x - cx + 0.5, dy = y - cy + 0.5;
    return dx * dx + dy * dy <= r * grow * r * grow;
  }
};

// Discs of 75 pixels along the left edge of a 300-dpi letter page.
std::vector<Disc> LeftDiscs(int n) {
  std::vector<Disc> d;
  // Four discs have their centres at y 500, 1200, 1900 and 2600, all well inside the 3300 rows. A
  // count of 0 gives an empty list, which one case below fills itself.
  for (int i = 0; i < n; ++i) d.push_back({90, 500 + i * 700, 37});
  return d;
}

// Stands in for print: 20 of every 50 rows and 8 of every 13 columns inside the margins. It starts
// at x 400 and y 300 and ends before x 2200, clear of the discs placed at the left, right and top,
// so a page whose holes are filled can be compared with this pattern alone.
bool Text(int x, int y) { return x >= 400 && x < 2200 && y >= 300 && y < 3000 && y % 50 < 20 && x % 13 < 8; }

vkiptest::BitmapHolder DiscPage(const std::vector<Disc>& discs, bool whiteFirst, const cleanuptest::Ink& more,
                                int w = 2550, int h = 3300, int view = 1) {
  auto page = MakePage(w, h, whiteFirst, [&](int x, int y) {
    for (const Disc& d : discs)
      if (d.In(x, y)) return true;
    return more(x, y);
  }, view);
  // Sizes in thousandths need a resolution to become pixels: at 300 dpi a limit of 200 to 300
  // thousandths of an inch is 60 to 90 pixels, which the discs meet.
  page->dpiX = page->dpiY = 300;
  return page;
}

struct Seen {
  RECT box, regionBox;
  int number, count;
};
// Passed to the callback as its user pointer. The answers are taken in call order, and a call
// beyond the end of the list answers 1, so an empty list accepts every hole.
struct HoleRecorder {
  std::vector<Seen> seen;
  std::vector<int> answers;
};
// Copies what it is told about one hole and returns the scripted answer. The callback has to
// delete the region it receives, and reads its bounds first because the handle is gone afterwards.
// Without a region the recorded region box stays all zero.
int VKAPI RecordHole(HRGN region, RECT* box, int number, int count, int, int, void* user) {
  auto* r = static_cast<HoleRecorder*>(user);
  RECT rb{};
  if (region) {
    GetRgnBox(region, &rb);
    DeleteObject(region);
  }
  // Taken before the push, so it is the index of the current call; afterwards the size would pick
  // the next call's answer.
  const size_t n = r->seen.size();
  r->seen.push_back({*box, rb, number, count});
  return n < r->answers.size() ? r->answers[n] : 1;
}

TEST(HolePunch, ARowOfDiscsIsFilledOverItsAreaAndATenthMore) {
  for (bool whiteFirst : {false, true}) {
    // The inner block ends before the comparison, so the page and the other locals are already
    // released when the live counts are checked and only a real leak can show.
    Live live;
    {
      const auto discs = LeftDiscs(3);
      auto page = DiscPage(discs, whiteFirst, Text);
      // 0x2 asks for the combined region in _hRgn and 0x8 for a region with each callback; both
      // are read below.
      HolePunchOptions o = Holes(0x2 | 0x8);
      HoleRecorder rec;
      ASSERT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, RecordHole, &rec, 0), VKIP_OK);
      // The text is the whole expected picture, so this fails both when a trace of a disc remains
      // and when text is damaged.
      EXPECT_EQ(DiffPicture(page.get(), Text), "");
      ASSERT_EQ(rec.seen.size(), 3u);
      for (const Seen& s : rec.seen) {
        EXPECT_EQ(s.count, 3);
        EXPECT_EQ(s.box.right - s.box.left, 73);  // traced on the copy whose ink was eroded
        // The region is the traced disc enlarged by 1.1 about its centre.
        EXPECT_NEAR(s.regionBox.right - s.regionBox.left, 73 * 1.1, 2.0);
        // 73 * 1.1 is 80.3, so with the tolerance of 2 a whole-pixel size from 79 to 82 passes.
        EXPECT_NEAR(s.regionBox.bottom - s.regionBox.top, 73 * 1.1, 2.0);
      }
      ASSERT_NE(o._hRgn, nullptr);
      for (const Disc& d : discs) {
        EXPECT_TRUE(PtInRegion(o._hRgn, d.cx, d.cy));
        EXPECT_TRUE(PtInRegion(o._hRgn, d.cx - 39, d.cy));   // past the disc, within the tenth
        // Half of 73 is 36.5, and a tenth more gives about 40 pixels: a point 39 to the left of
        // the centre is inside and one 45 to the left is outside.
        EXPECT_FALSE(PtInRegion(o._hRgn, d.cx - 45, d.cy));
      }
      // The returned region is the caller's to delete, and it must go before the live counts are
      // compared.
      cleanuptest::DeleteCallerRegion(o._hRgn);
    }
    EXPECT_TRUE(live.Same());
  }
}

// A row is filled only when its number and sizes fit the limits. Four discs with a maximum of
// three are left alone as a whole; three of them are not picked out.
TEST(HolePunch, TheGroupMustMatchTheCounts) {
  struct Case {
    const char* name;
    int discs;
    HolePunchOptions o;
    bool filled;
  };
  const Case cases[] = {
      {"two discs, defaults", 2, Holes(0), false},
      {"four discs, 2 to 4", 4, Holes(0x40, 2, 4), true},
      {"four discs, 2 to 3", 4, Holes(0x40, 2, 3), false},
      {"one disc, 2 to 4", 1, Holes(0x40, 2, 4), false},
      {"three discs, sizes in thousandths", 3, [] {
         HolePunchOptions o = Holes(0x21);
         // Limits in thousandths because of 0x1. The next case sets 0x20 alone, so its 80 to 150
         // are pixels and discs of about 74 pixels fall below them.
         o._iMinHoleWidth = o._iMinHoleHeight = 200;
         o._iMaxHoleWidth = o._iMaxHoleHeight = 300;
         return o;
       }(), true},
      {"three discs, too small for the sizes", 3, [] {
         HolePunchOptions o = Holes(0x20);
         o._iMinHoleWidth = o._iMinHoleHeight = 80;
         o._iMaxHoleWidth = o._iMaxHoleHeight = 150;
         return o;
       }(), false},
      {"three discs on the right, left searched", 0, Holes(0), false},
  };
  for (const Case& c : cases) {
    auto discs = LeftDiscs(c.discs);
    // A count of 0 marks the case with discs at the right edge, which a search of the left side
    // must not touch.
    if (c.discs == 0)
      for (int i = 0; i < 3; ++i) discs.push_back({2460, 500 + i * 700, 37});
    auto page = DiscPage(discs, false, Text);
    HolePunchOptions o = c.o;
    // Finding no matching group is still a success, so the return value is the same in all cases
    // and only the picture tells whether holes were filled.
    EXPECT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK) << c.name;
    EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) {
                if (Text(x, y)) return true;
                if (c.filled) return false;
                for (const Disc& d : discs)
                  if (d.In(x, y)) return true;
                return false;
              }),
              "")
        << c.name;
  }
}

TEST(HolePunch, SidesStrokesAndViews) {
  // Along the top, searched with location 3; and a disc tied to the text
  // by a one-pixel stroke is still taken.
  std::vector<Disc> top;
  for (int i = 0; i < 3; ++i) top.push_back({500 + i * 700, 90, 37});
  auto tie = [](int x, int y) { return y == 600 && x >= 90 && x < 420; };
  auto ink = [&](int x, int y) { return Text(x, y) || tie(x, y); };
  struct Case {
    const char* name;
    std::vector<Disc> discs;
    HolePunchOptions o;
    int view;
  };
  HolePunchOptions atTop = Holes(0x80);
  atTop._iLocation = 3;
  const Case cases[] = {{"top side", top, atTop, 1},
                        {"tied by a stroke", LeftDiscs(3), Holes(0), 1},
                        {"turned view: the stored left is the top", LeftDiscs(3), [] {
                           // The discs are placed in stored coordinates at the left. Under view 6
                           // that side is seen as the top, so the search must be given location 3
                           // to find them.
                           HolePunchOptions o = Holes(0x2 | 0x80);
                           o._iLocation = 3;
                           return o;
                         }(), 6}};
  for (const Case& c : cases) {
    Live live;
    {
      auto page = DiscPage(c.discs, true, ink, 2550, 3300, c.view);
      HolePunchOptions o = c.o;
      ASSERT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK) << c.name;
      // The call must hand the page back in the view it came with, whatever it does to the pixels
      // meanwhile.
      EXPECT_EQ(page->viewCode, c.view);
      // The stroke keeps what lies beyond the enlarged disc.
      EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) {
                  for (const Disc& d : c.discs)
                    if (d.In(x, y, 1.12)) return false;
                  return ink(x, y);
                }),
                "")
          << c.name;
      // Only the turned case sets 0x2, so the others have no region to check or delete.
      if (o._hRgn) {
        // In the caller's stored coordinates.
        for (const Disc& d : c.discs) EXPECT_TRUE(PtInRegion(o._hRgn, d.cx, d.cy)) << c.name;
        cleanuptest::DeleteCallerRegion(o._hRgn);
      }
    }
    EXPECT_TRUE(live.Same()) << c.name;
  }
}

TEST(HolePunch, AnswersFindOnlyAndTheCallersRegion) {
  const auto discs = LeftDiscs(3);
  // 2 keeps the second hole; 0 stops after the first.
  for (int answer : {2, 0}) {
    auto page = DiscPage(discs, false, Text);
    HoleRecorder rec;
    // With 0 as the second answer the third is not used, because the search ends there.
    rec.answers = {1, answer, 1};
    HolePunchOptions o = Holes(0);
    // A stop requested by the callback gives 0 instead of VKIP_OK, although the first hole has
    // already been filled.
    EXPECT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, RecordHole, &rec, 0), answer == 2 ? VKIP_OK : 0);
    ASSERT_EQ(rec.seen.size(), answer == 2 ? 3u : 2u);
    EXPECT_EQ(rec.seen[0].number, 1);
    EXPECT_EQ(rec.seen[1].number, 2);
    // Only the holes answered 1 are gone.
    const auto after = cleanuptest::Picture(page.get());
    for (const Disc& d : discs) {
      bool filled = false;
      // Matches each disc to its report by position, so the test does not depend on the order in
      // which holes are reported. The first report is always filled, the second in neither run,
      // and the third only when the second answer was 2.
      for (size_t i = 0; i < rec.seen.size(); ++i) {
        const RECT& b = rec.seen[i].box;
        const bool here = b.left <= d.cx && d.cx < b.right && b.top <= d.cy && d.cy < b.bottom;
        if (here && (i == 0 || (i == 2 && answer == 2))) filled = true;
      }
      EXPECT_EQ(after[d.cy][d.cx], !filled) << "answer " << answer << " disc at " << d.cy;
    }
  }
  // Find only: the page stays and the region holds the holes; the page's
  // own region survives the call.
  auto page = DiscPage(discs, false, Text);
  RECT area{0, 0, 2000, 3300};
  ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &area, VKP_COMBINE_SET), VKIP_OK);
  const auto before = vkiptest::BitmapSnapshot::Take(page.get());
  // 0x10 finds without filling, and 0x2 returns what was found as a region.
  HolePunchOptions o = Holes(0x2 | 0x10);
  ASSERT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  ASSERT_NE(o._hRgn, nullptr);
  for (const Disc& d : discs) EXPECT_TRUE(PtInRegion(o._hRgn, d.cx, d.cy));
  cleanuptest::DeleteCallerRegion(o._hRgn);
  // No holes, an object of hole size: unchanged, and 1.
  auto single = DiscPage(LeftDiscs(1), false, Text);
  HolePunchOptions one = Holes(0);
  EXPECT_EQ(V_HolePunchRemoveBitmap(single.get(), &one, nullptr, nullptr, 0), VKIP_OK);
  EXPECT_EQ(DiffPicture(single.get(), [&](int x, int y) { return Text(x, y) || LeftDiscs(1)[0].In(x, y); }), "");
}

// Holds a single disc of ink. The shared bad-input checker calls this to build its pages and
// chooses the bit depth.
int MakeFixture(BitmapRecord* out, int bits) {
  return cleanuptest::MakeOneBitFixture(out, bits, 200, 160,
                                        [](int x, int y) { return (x - 20) * (x - 20) + (y - 30) * (y - 30) < 64; });
}

TEST(HolePunch, RefusesBadInputsWithoutTouchingThePage) {
  const vkiptest::BadInputCodes codes = cleanuptest::OneBitCleanupCodes(VKIP_ERR_SIZE);
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  HolePunchOptions o = Holes(0);
                  // The size is unsigned, so a negative delta wraps around and the sum still comes
                  // out smaller than the right size.
                  o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
                  return V_HolePunchRemoveBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
                },
                MakeFixture, codes),
            "");
  // Static so that the spoil lambda can use its address without a capture; a capturing lambda
  // would not convert to the plain function pointer in Case.
  static BitmapRecord handle;
  struct Case {
    const char* name;
    void (*spoil)(HolePunchOptions*, BitmapRecord*);
    int want;
  };
  const Case cases[] = {
      {"count 301", [](HolePunchOptions* o, BitmapRecord*) { o->_uFlags = 0x40; o->_iMaxHoleCount = 301; }, VKIP_ERR_PARAM},
      {"least count 1", [](HolePunchOptions* o, BitmapRecord*) { o->_uFlags = 0x40; o->_iMinHoleCount = 1; }, VKIP_ERR_PARAM},
      {"counts inverted", [](HolePunchOptions* o, BitmapRecord*) { o->_uFlags = 0x40; o->_iMinHoleCount = 5; o->_iMaxHoleCount = 4; }, VKIP_ERR_PARAM},
      {"width max below min", [](HolePunchOptions* o, BitmapRecord*) { o->_uFlags = 0x20; o->_iMinHoleWidth = 9; o->_iMaxHoleWidth = 8; }, VKIP_ERR_PARAM},
      {"location 5", [](HolePunchOptions* o, BitmapRecord*) { o->_uFlags = 0x80; o->_iLocation = 5; }, VKIP_ERR_PARAM},
      {"0x4 without a handle", [](HolePunchOptions* o, BitmapRecord*) { o->_uFlags = 0x6; }, VKIP_ERR_PARAM},
      {"0x4 without 0x2", [](HolePunchOptions* o, BitmapRecord*) {
         o->_uFlags = 0x4; o->_pBitmapRegion = &handle; o->_uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE; }, VKIP_ERR_PARAM},
      {"thousandths without a resolution", [](HolePunchOptions* o, BitmapRecord* b) { o->_uFlags = 0x1; b->dpiX = 0; }, VKIP_ERR_PARAM},
      {"equal palette entries", [](HolePunchOptions*, BitmapRecord* b) {
         b->paletteEntries[1] = b->paletteEntries[0]; }, VKIP_ERR_PALETTE},
      {"null options", [](HolePunchOptions* o, BitmapRecord*) { o->recordSize = 0; }, VKIP_ERR_NULL},
  };
  for (const Case& c : cases) {
    auto page = MakePage(200, 160, false, [](int x, int y) { return x == 5 && y == 5; }, 6);
    // One case spoils the palette after the snapshot is taken. The entries are put back before the
    // comparison, so that a difference can come only from the call.
    const RGBQUAD pal[2] = {page->paletteEntries[0], page->paletteEntries[1]};
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    HolePunchOptions o = Holes(0);
    c.spoil(&o, page.get());
    // Copied after the spoiling, so the comparison at the end shows that a refused call wrote
    // nothing into the options, outputs included.
    const HolePunchOptions kept = o;
    // A record size of 0 is the table's mark for passing a null pointer instead of the options.
    EXPECT_EQ(V_HolePunchRemoveBitmap(page.get(), o.recordSize ? &o : nullptr, nullptr, nullptr, 0), c.want) << c.name;
    page->paletteEntries[0] = pal[0];
    page->paletteEntries[1] = pal[1];
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    EXPECT_EQ(std::memcmp(&o, &kept, sizeof o), 0) << c.name;
  }
}

// Three small discs along the left of a small page (sizes given in pixels),
// view 6, with a region.
int MakeSweepPage(BitmapRecord* out) {
  // Each disc is 15 pixels across, inside the limits of 10 to 20 that the sweep uses, and the
  // stripes start beyond x 60, away from them.
  auto p = MakePage(120, 200, true, [](int x, int y) {
    for (int cy : {40, 100, 160})
      if ((x - 12) * (x - 12) + (y - cy) * (y - cy) < 64) return true;
    return x > 60 && y % 9 < 3;
  }, 6);
  RECT r = {0, 0, 80, 200};
  SetImageRegionRect(p.get(), nullptr, &r, VKP_COMBINE_SET);
  return cleanuptest::HandOver(p, out);
}

TEST(HolePunch, FaultSweep) {
  {
    // The sweep page has its three holes found and filled.
    vkiptest::BitmapHolder page;
    // Runs once without faults, to prove that the page and options reach the finding and filling;
    // a sweep over a call that finds nothing would test little.
    MakeSweepPage(page.get());
    const auto before = cleanuptest::Picture(page.get());
    HolePunchOptions o = Holes(0x8 | 0x20 | 0x80);
    o._iMinHoleWidth = o._iMinHoleHeight = 10;
    o._iMaxHoleWidth = o._iMaxHoleHeight = 20;
    o._iLocation = 3;
    HoleRecorder rec;
    ASSERT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, RecordHole, &rec, 0), VKIP_OK);
    EXPECT_EQ(rec.seen.size(), 3u);
    EXPECT_NE(cleanuptest::Picture(page.get()), before);
  }
  // One run asks for region handles, the other for the region as a bitmap in the caller's record,
  // so the failure paths of both outputs are covered.
  for (uint32_t flags : {0x2u | 0x8u, 0x2u | 0x4u}) {
    auto call = [flags](BitmapRecord* b) {
      // Zeroed on each call, so the release below also works when a fault stopped the call before
      // it stored anything.
      BitmapRecord handle{};
      HolePunchOptions o = Holes(flags | 0x20 | 0x80);
      o._iMinHoleWidth = o._iMinHoleHeight = 10;
      o._iMaxHoleWidth = o._iMaxHoleHeight = 20;
      o._iLocation = 3;  // the left side of the stored page of view 6
      o._pBitmapRegion = &handle;
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      HoleRecorder rec;
      const int r = V_HolePunchRemoveBitmap(b, &o, RecordHole, &rec, 0);
      // Both outputs are released whatever the result, so that what the sweep reports comes from
      // the library and not from this lambda.
      if (o._hRgn) DeleteObject(o._hRgn);
      FreeImageData(&handle);
      return r;
    };
    const auto report = vkiptest::RunFaultSweep(MakeSweepPage, call);
    EXPECT_EQ(report.failures, "") << flags;
    // Guards against a sweep that passes because the call made hardly any allocations to fail.
    EXPECT_GT(report.allocPoints, 5);
  }
}

#ifdef VKIP_HAVE_PAGEGEN
TEST(HolePunch, GeneratedPagesWithKnownHoles) {
  for (uint32_t seed : {3u, 4u}) {
    pagegen::Options opt;
    opt.seed = seed;
    opt.holes = seed == 3 ? 2 : 4;
    opt.codes = false;
    pagegen::Page gen;
    std::string err;
    ASSERT_TRUE(pagegen::Render(opt, &gen, &err)) << err;
    // Grey levels under 128 count as ink. The same function draws the page and later serves as the
    // reference for unchanged pixels.
    auto ink = [&](int x, int y) { return gen.clean[static_cast<size_t>(y) * gen.width + x] < 128; };
    auto page = MakePage(gen.width, gen.height, false, ink);
    page->dpiX = page->dpiY = 300;
    HolePunchOptions o = Holes(0x40, 2, 4);
    ASSERT_EQ(V_HolePunchRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
    // With no holes listed, the check inside the holes below would pass without testing anything.
    ASSERT_EQ(gen.holes.size(), opt.holes);
    // Tests the pixel centre against each hole's circle with its radius scaled by grow, as Disc
    // does for the drawn discs.
    auto near = [&](int x, int y, double grow) {
      for (const auto& h : gen.holes) {
        const double dx = x + 0.5 - h.centre.x, dy = y + 0.5 - h.centre.y;
        if (dx * dx + dy * dy <= h.radius * grow * h.radius * grow) return true;
      }
      return false;
    };
    // Inside each hole nothing is left; beyond a tenth more nothing changed.
    const auto after = cleanuptest::Picture(page.get());
    long leftInHoles = 0, changedOutside = 0;
    for (int y = 0; y < gen.height; ++y)
      for (int x = 0; x < gen.width; ++x) {
        // Pixels between 0.95 and 1.15 of the radius are not judged, since rounding at the rim and
        // the enlargement by a tenth decide them. For a radius of 40 that skips the ring from 38
        // to 46 pixels.
        if (near(x, y, 0.95)) leftInHoles += after[y][x];
        else if (!near(x, y, 1.15)) changedOutside += after[y][x] != ink(x, y);
      }
    EXPECT_EQ(leftInHoles, 0) << "seed " << seed;
    EXPECT_EQ(changedOutside, 0) << "seed " << seed;
  }
}
#endif

}  // namespace
