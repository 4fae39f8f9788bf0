// Region records of the inverse-region pre-pass: collection and peak
// levels, the classification of inverse candidates, character-sized
// regions and the text-polarity test.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "vkipcore.h"
#include "vkipcore_inverse.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// Owns the record array of one test. The destructor hands r and n to ReleaseRegionRecords even
// when a failed ASSERT leaves the test early. Do not copy a RecordSet: both copies would release
// the same array.
struct RecordSet {
  RegionRecord* r = nullptr;
  int n = 0;
  ~RecordSet() { ReleaseRegionRecords(r, n); }
};

// The corners are inclusive, so a 120 x 90 page gives {0, 0, 119, 89}.
RECT Whole(const BitmapRecord* b) { return RECT{0, 0, b->pixelWidth - 1, b->pixelHeight - 1}; }

TEST(RegionRecords, EmptyPageLeavesTheOutputsAlone) {
  BitmapHolder page = MakeBitmap(120, 90, 8, [](int, int) -> uint64_t { return 255; });
  RegionRecord* records = nullptr;
  // A count that no collection could report, so a write of 0 would show up as well as a real
  // count.
  int count = -7;
  EXPECT_EQ(CollectRegionRecords(page.get(), 255, &records, &count, 0, 0, 1, 1, Whole(page.get())), VKIP_OK);
  EXPECT_EQ(records, nullptr);
  EXPECT_EQ(count, -7);
}

TEST(RegionRecords, PeakAndEdgeLevels) {
  struct Case {
    int inside, outside;  // a 60 x 60 block of `inside`, a 10-pixel ring of `outside` around it
    int peak, low, high;
  };
  const Case cases[] = {
      {120, 120, 120, 110, 122},  // one level: the slopes 10 below and 2 above
      {20, 20, 20, -1, -1},       // a peak below 31 has no edges
      {210, 210, 210, -1, -1},    // nor one above 199
  };
  for (const Case& c : cases) {
    BitmapHolder page = MakeBitmap(200, 200, 8, [&](int x, int y) -> uint64_t {
      // The inner block has to be tested first, because the outer square contains it; the ring is
      // what the second test has left.
      if (x >= 50 && x < 110 && y >= 50 && y < 110) return static_cast<uint64_t>(c.inside);
      if (x >= 40 && x < 120 && y >= 40 && y < 120) return static_cast<uint64_t>(c.outside);
      return 255;
    });
    RecordSet set;
    ASSERT_EQ(CollectRegionRecords(page.get(), 255, &set.r, &set.n, 0, 0, 1, 1, Whole(page.get())), VKIP_OK);
    // Stops the test here on any other count, since record 0 is read next.
    ASSERT_EQ(set.n, 1);
    const RegionRecord& r = set.r[0];
    EXPECT_EQ(r.peakLevel, c.peak);
    EXPECT_EQ(r.lowEdgeLevel, c.low);
    EXPECT_EQ(r.highEdgeLevel, c.high);
    // Block and ring count as one region: columns and rows 40..119, 80 x 80 = 6400.
    EXPECT_EQ(r.pixelCount, 6400);
    // Collection alone leaves the three flags clear; ClassifyInverseCandidates and
    // MarkCharacterRegions are separate calls.
    EXPECT_EQ(r.inverseCandidate + r.inverseConfirmed + r.characterLike, 0);
    EXPECT_EQ(r.overrideMask, nullptr);
  }
}

// A 1600 x 2000 grey page: a black box with white text, a light grey table
// with dark rules, a thin black frame, and a line of black characters.
uint64_t MixedPage(int x, int y) {
  if (x >= 100 && x < 600 && y >= 100 && y < 500) {
    // Cells of 25 x 60 hold letters of 14 x 30, each a 3-pixel left stroke and a 3-pixel top
    // stroke. Columns 150..549 and rows 150..449 give 16 x 5 = 80 letters.
    const bool text = y >= 150 && y < 450 && (y - 150) % 60 < 30 && x >= 150 && x < 550 && (x - 150) % 25 < 14 &&
                      ((x - 150) % 25 < 3 || (y - 150) % 60 < 3);
    return text ? 255 : 0;
  }
  // The rules are 2 pixels wide and repeat every 50 pixels, starting on the table's left and top
  // edges.
  if (x >= 100 && x < 700 && y >= 700 && y < 1000) return ((x - 100) % 50 < 2 || (y - 700) % 50 < 2) ? 50 : 230;
  if (x >= 900 && x < 1300 && y >= 100 && y < 500) return (x < 903 || x >= 1297 || y < 103 || y >= 497) ? 0 : 255;
  // 47 solid blocks of 20 x 30 with gaps of 10 columns; the last one covers columns 1480..1499.
  if (x >= 100 && x < 1500 && y >= 1200 && y < 1230 && (x - 100) % 30 < 20) return 0;
  return 255;
}

TEST(InverseCandidates, BlackBoxOnlyOfAMixedPage) {
  BitmapHolder page = MakeBitmap(1600, 2000, 8, MixedPage);
  RecordSet set;
  ASSERT_EQ(CollectRegionRecords(page.get(), 255, &set.r, &set.n, 0, 0, 1, 1, Whole(page.get())), VKIP_OK);
  ASSERT_EQ(ClassifyInverseCandidates(page.get(), set.r, set.n), VKIP_OK);
  int candidates = 0;
  for (int i = 0; i < set.n; ++i) {
    const RegionRecord& r = set.r[i];
    if (r.inverseCandidate != 1) continue;
    ++candidates;
    // The box is drawn on columns 100..599 and rows 100..499. A collected record therefore has
    // right one past the last column, but top one above the first row and bottom on the last row.
    EXPECT_EQ(r.left, 100);
    EXPECT_EQ(r.top, 99);
    EXPECT_EQ(r.right, 600);
    EXPECT_EQ(r.bottom, 499);
    EXPECT_GT(r.holeRectCount, 10);  // the letters
  }
  EXPECT_EQ(candidates, 1);

  // No flag changes when the work arrays cannot be had.
  for (int i = 0; i < set.n; ++i) set.r[i].inverseCandidate = 0;
  // The flags were cleared just above, so a box marked before the failed allocation would show as
  // 1.
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(ClassifyInverseCandidates(page.get(), set.r, set.n), VKIP_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  for (int i = 0; i < set.n; ++i) EXPECT_EQ(set.r[i].inverseCandidate, 0);
}

TEST(CharacterRegions, SizeAndShapeLimits) {
  // A page 2000 pixels on its shorter side: the limit is 72.
  BitmapHolder page = MakeBitmap(2000, 2100, 8);
  // The first row is the accepted baseline. The others move one or a few values to a limit, often
  // in pairs: height 71 is accepted and 72 refused, 30 light pixels are refused and 31 accepted.
  struct Case {
    const char* name;
    int w, h, pixels, junctions, large, small, dark, candidate;
    int expected;
  };
  const Case cases[] = {
      {"20 x 30", 20, 30, 300, 2, 0, 0, 100, 0, 1},
      {"height 72", 20, 72, 300, 2, 0, 0, 100, 0, 0},
      {"height 71", 20, 71, 300, 2, 0, 0, 100, 0, 1},
      {"width 72", 72, 30, 300, 2, 0, 0, 100, 0, 0},
      {"width 2", 2, 30, 40, 2, 0, 0, 100, 0, 1},
      {"width 1", 1, 30, 40, 2, 0, 0, 100, 0, 0},
      {"height 11", 20, 11, 40, 2, 0, 0, 100, 0, 1},
      {"height 10", 20, 10, 40, 2, 0, 0, 100, 0, 0},
      {"10 pixels", 20, 30, 10, 2, 0, 0, 100, 0, 0},
      {"7 junctions", 20, 30, 300, 7, 0, 0, 100, 0, 0},
      {"5 large holes", 20, 30, 300, 2, 5, 0, 100, 0, 0},
      {"10 small holes", 20, 30, 300, 2, 0, 10, 100, 0, 0},
      {"light, 30 pixels", 20, 30, 30, 2, 0, 0, 240, 0, 0},
      {"light, 31 pixels", 20, 30, 31, 2, 0, 0, 240, 0, 1},
      {"a candidate", 20, 30, 300, 2, 0, 0, 100, 1, 0},
  };
  for (const Case& c : cases) {
    RegionRecord r;
    // Fields the case does not set must be zero, or stack contents could decide the result.
    std::memset(&r, 0, sizeof r);
    // Width and height count both end pixels here: width 72 gives columns 100..171.
    r.left = 100, r.top = 100, r.right = 100 + c.w - 1, r.bottom = 100 + c.h - 1;
    r.pixelCount = c.pixels;
    r.junctionCount = static_cast<uint32_t>(c.junctions);
    r.largeHoleCount = static_cast<uint32_t>(c.large);
    r.smallHoleCount = static_cast<uint32_t>(c.small);
    r.darkLevel = static_cast<uint8_t>(c.dark);
    r.inverseCandidate = c.candidate;
    MarkCharacterRegions(page.get(), &r, 1);
    EXPECT_EQ(r.characterLike, c.expected) << c.name;
  }
}

TEST(TextPolarity, LighterTextAndTheHeightLimit) {
  // A box of `ground` rows 100..390 with letters of `ink` (10 x 20 pixels).
  auto box = [](int ground, int ink) {
    return MakeBitmap(1000, 1000, 8, [=](int x, int y) -> uint64_t {
      // The box has 291 rows, more than the tallest case, so both heights end on the same ground
      // and only the record differs.
      if (x < 100 || x >= 500 || y < 100 || y >= 391) return 255;
      const bool letter = y >= 150 && y < 350 && (y - 150) % 40 < 20 && x >= 120 && x < 480 && (x - 120) % 20 < 10;
      return static_cast<uint64_t>(letter ? ink : ground);
    });
  };
  struct Case {
    const char* name;
    int ground, ink, height;
    int expected;
  };
  const Case cases[] = {
      {"light text, 287 rows", 40, 200, 287, 1},
      {"light text, 288 rows", 40, 200, 288, 0},  // limit 201 > 200
      {"dark text", 220, 30, 287, 0},
  };
  for (const Case& c : cases) {
    BitmapHolder page = box(c.ground, c.ink);
    RegionRecord r;
    std::memset(&r, 0, sizeof r);
    // Built like a collected record, with top one above the box and right one past it. The height
    // counts the top row: 287 gives bottom 385, 288 gives 386.
    r.left = 100, r.top = 99, r.right = 500, r.bottom = 99 + c.height - 1;
    // No collection ran, so the ground level is entered as the peak by hand.
    r.peakLevel = c.ground;
    EXPECT_EQ(IsTextLighterThanBackground(page.get(), &r), c.expected) << c.name;
  }
}

}  // namespace
