// Override masks of the inverse regions: placement over the region's own
// rows, the margin rows of tall regions, white holes, the solid level of a
// framed box, the grid test and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_inverse.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

struct RecordSet {
  RegionRecord* r = nullptr;
  int n = 0;
  ~RecordSet() { ReleaseRegionRecords(r, n); }
};

// One hand-made candidate record (no histogram: the mask stays as built
// from the pixels, with its margin rows and holes).
RecordSet Candidate(int left, int top, int right, int bottom, std::vector<int32_t> holes = {}) {
  RecordSet s;
  s.n = 1;
  s.r = static_cast<RegionRecord*>(VK_ALLOC_ZEROED(1, sizeof(RegionRecord)));
  RegionRecord& r = s.r[0];
  r.left = left, r.top = top, r.right = right, r.bottom = bottom;
  r.pixelCount = (right - left) * (bottom - top);
  r.inverseCandidate = 1;
  if (!holes.empty()) {
    r.holeRects = static_cast<int32_t*>(VK_ALLOC(holes.size(), sizeof(int32_t)));
    std::memcpy(r.holeRects, holes.data(), holes.size() * sizeof(int32_t));
    r.holeRectCount = static_cast<int>(holes.size() / 4);
  }
  return s;
}

uint64_t Pattern(int x, int y) { return (x * 5 + y * 3) % 7 == 0 ? 255 : 0; }

TEST(InverseMasks, MaskCoversTheRegionsOwnRowsOnEveryStorageKind) {
  // Region (100, 199, 300, 249) in corner coordinates: columns 100..299 and
  // rows 200..249 of the page.
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    BitmapSpec spec;
    spec.width = 400, spec.height = 300, spec.bits = 8, spec.memoryKind = kind;
    BitmapHolder page = MakeBitmap(spec, Pattern);
    RecordSet set = Candidate(100, 199, 300, 249);
    int64_t total = -1;
    ASSERT_EQ(ProcessInverseRegions(page.get(), set.r, set.n, 255, &total), VKIP_OK);
    EXPECT_EQ(total, 200 * 50);
    const uint8_t* m = set.r[0].overrideMask;
    ASSERT_NE(m, nullptr);
    int wrong = 0;
    for (int y = 0; y < 50; ++y)
      for (int x = 0; x < 200; ++x) wrong += m[y * 200 + x] != Pattern(100 + x, 200 + y);
    EXPECT_EQ(wrong, 0) << "kind " << kind;
    const RECT pasted = OverrideMaskRect(set.r[0]);
    EXPECT_EQ(pasted.top, 200);
    EXPECT_EQ(pasted.bottom, 250);
  }
}

TEST(InverseMasks, MarginRowsOfATallRegion) {
  // W = 120, H = 300: rows with more than 110 bytes of 255 at the top open
  // up (columns 6..113) except the last of them.
  struct Case {
    int passingRows;  // rows 0 .. passingRows - 1 are nearly white
    bool opened;
  };
  for (const Case c : {Case{5, true}, Case{1, false}}) {
    BitmapHolder page = MakeBitmap(400, 500, 8, [&](int x, int y) -> uint64_t {
      const int mx = x - 100, my = y - 100;
      if (mx < 0 || mx >= 120 || my < 0 || my >= 300) return 255;
      if (my < c.passingRows) return (mx < 4 || (mx >= 10 && mx < 14)) ? 0 : 255;
      return 0;
    });
    RecordSet set = Candidate(100, 99, 220, 399);
    ASSERT_EQ(ProcessInverseRegions(page.get(), set.r, set.n, 255, nullptr), VKIP_OK);
    const uint8_t* m = set.r[0].overrideMask;
    for (int y = 0; y < c.passingRows; ++y) {
      const bool open = c.opened && y < c.passingRows - 1;
      EXPECT_EQ(m[y * 120 + 11], open ? 255 : 0) << "row " << y;
      EXPECT_EQ(m[y * 120 + 2], 0) << "row " << y;  // outside columns 6..113
    }
  }
}

TEST(InverseMasks, LargeHolesComeOutWhiteWithinTheirOwnPixels) {
  BitmapHolder page = MakeBitmap(400, 300, 8);  // all 0
  // Corner rectangles: the first is 10 x 11 pixels (r - l + 1 = 11), the
  // second only 9 pixels wide (r - l + 1 = 10).
  RecordSet set = Candidate(100, 199, 300, 249, {150, 209, 160, 220, 200, 209, 209, 220});
  ASSERT_EQ(ProcessInverseRegions(page.get(), set.r, set.n, 255, nullptr), VKIP_OK);
  const uint8_t* m = set.r[0].overrideMask;
  auto at = [&](int px, int py) { return m[(py - 200) * 200 + (px - 100)]; };
  int white = 0, total254 = 0;
  for (int py = 200; py < 250; ++py)
    for (int px = 100; px < 300; ++px) {
      const bool inHole = px >= 150 && px < 160 && py >= 210 && py <= 220;
      white += inHole && at(px, py) == 254;
      total254 += at(px, py) == 254;
    }
  EXPECT_EQ(white, 110);
  EXPECT_EQ(total254, 110);  // nothing beside the hole's own pixels
  EXPECT_EQ(at(205, 215), 0);
}

// A region of 400 x 300 pixels whose left half is at `left` and right half
// at 100, on white paper.
BitmapHolder Halves(int left) {
  return MakeBitmap(700, 600, 8, [=](int x, int y) -> uint64_t {
    if (x < 100 || x >= 500 || y < 100 || y >= 400) return 255;
    return static_cast<uint64_t>(x < 300 ? left : 100);
  });
}

TEST(InverseMasks, FramedBoxAtTheSolidLevelsMakesTheMaskSolid) {
  struct Case {
    int level;
    int expectedInLeftHalf;
  };
  for (const Case c : {Case{230, 0}, Case{228, 255}}) {
    BitmapHolder page = Halves(c.level);
    RecordSet set;
    ASSERT_EQ(CollectRegionRecords(page.get(), 255, &set.r, &set.n, 0, 0, 1, 1, RECT{0, 0, 699, 599}), VKIP_OK);
    ASSERT_EQ(set.n, 1);
    set.r[0].inverseCandidate = 1;
    ASSERT_EQ(ProcessInverseRegions(page.get(), set.r, set.n, 255, nullptr), VKIP_OK);
    const uint8_t* m = set.r[0].overrideMask;
    EXPECT_EQ(m[150 * 400 + 100], c.expectedInLeftHalf) << c.level;  // pixel (200, 250)
    EXPECT_EQ(m[150 * 400 + 300], c.expectedInLeftHalf) << c.level;  // pixel (400, 250)
    EXPECT_EQ(set.r[0].inverseConfirmed, 0);
    EXPECT_FALSE(ImageHasRegion(page.get()));
  }
}

// A region of textured grey (no level covers enough of it for the level
// scan) holding three lines of black letters 20 x 30 in cells of 27, and a
// pair of letters of very different fills (0.53 and 0.15) above them.
uint64_t TextRegion(int x, int y) {
  if (!(x >= 100 && x < 900 && y >= 100 && y < 700)) return 255;
  const uint64_t grey = 140 + static_cast<uint64_t>((x * 7 + y * 3) % 21);
  for (int top : {450, 530, 610}) {
    const int cx = (x - 130) % 27, cy = y - top;
    if (x >= 130 && x < 130 + 27 * 20 && cy >= 0 && cy < 30 && cx < 20) {
      const int glyph = (x - 130) / 27 % 3;
      const bool ink = glyph == 0 ? (cx < 3 || cy < 3)
                       : glyph == 1 ? (cx < 3 || cx >= 17 || (cy >= 14 && cy < 17))
                                    : (cy < 3 || cy >= 27 || (cx >= 9 && cx < 12));
      return ink ? 0 : grey;
    }
  }
  if (y >= 200 && y < 230 && x >= 150 && x < 170) return (y < 215 || x < 153) ? 0 : grey;  // fill 0.53
  if (y >= 200 && y < 230 && x >= 177 && x < 197) return (y < 202 || x < 179) ? 0 : grey;  // fill 0.15
  return grey;
}

TEST(InverseMasks, TextLinesGoToTheBinarizer) {
  BitmapHolder page = MakeBitmap(1000, 800, 8, TextRegion);
  RecordSet set;
  ASSERT_EQ(CollectRegionRecords(page.get(), 255, &set.r, &set.n, 0, 0, 1, 1, RECT{0, 0, 999, 799}), VKIP_OK);
  ASSERT_EQ(set.n, 1);
  set.r[0].inverseCandidate = 1;
  ASSERT_EQ(ProcessInverseRegions(page.get(), set.r, set.n, 255, nullptr), VKIP_OK);
  const RegionRecord& r = set.r[0];
  EXPECT_EQ(r.inverseConfirmed, 0);
  auto at = [&](int px, int py) { return static_cast<int>(r.overrideMask[(py - r.top - 1) * (r.right - r.left) + (px - r.left)]); };
  for (int top : {450, 530, 610}) {
    EXPECT_EQ(at(288, top + 10), 255) << top;  // between two letters of a line
    EXPECT_EQ(at(130 + 27 * 19 + 30, top + 15), 255) << top;  // beyond the last letter
  }
  EXPECT_EQ(at(300, 350), 0);  // grey away from the lines
  EXPECT_EQ(at(173, 215), 0);  // between the two letters of the pair: no line
  EXPECT_FALSE(ImageHasRegion(page.get()));
}

TEST(InverseMasks, RefusalsAndNoCandidate) {
  BitmapHolder colour = MakeBitmap(50, 50, 24);
  RecordSet set = Candidate(10, 9, 40, 39);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(colour.get());
  EXPECT_EQ(ProcessInverseRegions(colour.get(), set.r, set.n, 255, nullptr), VKIP_ERR_PARAM);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(colour.get()).Diff(before), "");
  EXPECT_EQ(set.r[0].overrideMask, nullptr);

  BitmapHolder grey = MakeBitmap(50, 50, 8);
  set.r[0].inverseCandidate = 0;
  int64_t total = -1;
  EXPECT_EQ(ProcessInverseRegions(grey.get(), set.r, set.n, 255, &total), VKIP_OK);
  EXPECT_EQ(total, 0);
  EXPECT_EQ(set.r[0].overrideMask, nullptr);

  // The mask that cannot be had: -1.
  set.r[0].inverseCandidate = 1;
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(ProcessInverseRegions(grey.get(), set.r, set.n, 255, &total), VKIP_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
}

// count boxes of side `side` with side counts that frame them (`framed`),
// and heights spread by `spread`.
std::vector<RegionRecord> Boxes(int count, int side, bool framed, int spread, int small = 0) {
  std::vector<RegionRecord> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    RegionRecord& r = v[static_cast<size_t>(i)];
    std::memset(&r, 0, sizeof r);
    const int s = i < small ? 20 : side;
    const int h = s + i * spread;
    r.left = 10 * i, r.top = 0, r.right = r.left + s - 1, r.bottom = h - 1;
    if (framed) {
      r.leftSideRows = r.rightSideRows = h;
      r.bottomSideColumns = r.topSideColumns = s;
    }
  }
  return v;
}

TEST(BoxGrid, CountsSizesScoresAndGroups) {
  struct Case {
    const char* name;
    std::vector<RegionRecord> records;
    int expected;
  };
  const Case cases[] = {
      {"60 framed boxes", Boxes(60, 50, true, 0), 1},
      {"59 framed boxes", Boxes(59, 50, true, 0), 0},
      {"60 boxes, 14 above the limit", Boxes(60, 50, true, 0, 46), 0},
      {"60 boxes, 15 above the limit", Boxes(60, 50, true, 0, 45), 1},
      {"60 unframed boxes", Boxes(60, 50, false, 0), 0},
      {"60 framed boxes of scattered heights", Boxes(60, 50, true, 4), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsBoxGrid(c.records.data(), static_cast<int>(c.records.size()), 1500, 2000), c.expected) << c.name;
}

}  // namespace
