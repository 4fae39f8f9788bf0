// Registration marks: the skeleton points and their clean-up, the search of
// rectangles, the is-mark test and the centres of mass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_marks.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// With right and bottom exclusive, a box whose left equals its right holds no pixel at all. Ring
// relies on that to carry a centre in a box that draws nothing.
struct Box {
  int left, top, right, bottom;  // right and bottom exclusive
};
using Shape = std::vector<Box>;

// A T of bar length H and stem length W, strokes t pixels wide, its box's
// top-left corner at (x, y). stemRight false mirrors it (stem pointing left).
Shape TMark(int x, int y, int W = 40, int H = 60, int t = 4, bool stemRight = true) {
  // Centres the stem on the bar. With y = 100, H = 60 and t = 4 this gives 128, so the stem fills
  // rows 128..131 of a bar in rows 100..159. The stem starts at x, inside the bar, so the two
  // strokes join without a gap.
  const int mid = y + H / 2 - t / 2;
  if (stemRight) return {{x, y, x + t, y + H}, {x, mid, x + W, mid + t}};
  // Only the bar moves, to the right edge of the box; the mirrored mark keeps the same W by H box.
  return {{x + W - t, y, x + W, y + H}, {x, mid, x + W, mid + t}};
}
Shape Plus(int x, int y, int size = 60, int t = 4) {
  // An offset inside the box, not a page position: with size 60 and t 4 it is 28, so both strokes
  // fill offsets 28..31.
  const int mid = size / 2 - t / 2;
  return {{x + mid, y, x + mid + t, y + size}, {x, y + mid, x + size, y + mid + t}};
}
// The defaults equal the size that Record asks for, so this shape cannot be turned down for its
// size alone.
Shape Square(int x, int y, int W = 40, int H = 60) { return {{x, y, x + W, y + H}}; }

// Answers for the union of the boxes, so a pixel where bar and stem overlap counts once. The
// centroid test depends on this. An empty shape contains nothing.
bool Inside(const Shape& s, int x, int y) {
  for (const Box& b : s)
    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) return true;
  return false;
}

// A white page with the shapes in black ink (8-bit grey, or 24-bit).
BitmapHolder Page(int w, int h, const std::vector<Shape>& shapes, int bits = 8) {
  // The shapes are captured by reference, so MakeBitmap has to call this function before Page
  // returns.
  return MakeBitmap(w, h, bits, [&](int x, int y) -> uint64_t {
    for (const Shape& s : shapes)
      if (Inside(s, x, y)) return 0;
    // A ring (the circle case) is drawn as the points at radius 20..23 of
    // a centre given as a one-box shape of zero size.
    for (const Shape& s : shapes)
      if (s.size() == 1 && s[0].left == s[0].right) {
        // Measures from the centre stored in the box: a pixel 23 to the right of it is ink, one 24
        // to the right is white.
        const double r = std::hypot(x - s[0].left, y - s[0].top);
        if (r >= 20 && r < 24) return 0;
      }
    return bits == 8 ? 255 : 0xFFFFFF;
  });
}
Shape Ring(int cx, int cy) { return {{cx, cy, cx, cy}}; }

// Builds a record that the search accepts, for the tests to use or to spoil in one field. Clearing
// it first leaves _uType and _uMarkDetectedCount at 0. Width 40 and height 60 match the default
// TMark. The points array stays the caller's and must outlive the search.
RegMarkSearchRecord Record(RECT rc, POINT* points, uint32_t wanted = 1) {
  RegMarkSearchRecord r;
  std::memset(&r, 0, sizeof r);
  r.recordSize = VKIP_REGMARK_SEARCH_RECORD_SIZE;
  r._uWidth = 40;
  r._uHeight = 60;
  r._uMinScale = 80;
  r._uMaxScale = 120;
  r._rcRect = rc;
  r._uSearchMarkCount = wanted;
  r.points = points;
  return r;
}

// ---------------------------------------------------------------- skeleton

struct PointSet {
  // Lists allocated by the library and handed to FreeMarkPoints at the end of the scope. They
  // start as null because a list can stay null even after a successful call, as the empty branch
  // list does further down.
  vkip::MarkPoint* ends = nullptr;
  vkip::MarkPoint* branches = nullptr;
  uint32_t endCount = 0, branchCount = 0;
  ~PointSet() {
    vkip::FreeMarkPoints(ends);
    vkip::FreeMarkPoints(branches);
  }
};

// One-pixel strokes (255 on 0) through the given pixels.
BitmapHolder Skeleton(int w, int h, const std::vector<std::pair<int, int>>& pixels) {
  // Ink is 255 on 0 here, the reverse of Page. A pixel listed twice does no harm, since the first
  // match decides.
  return MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
    for (auto [px, py] : pixels)
      if (px == x && py == y) return 255;
    return 0;
  });
}

// Both ends are inclusive, and the loops fill a whole rectangle. For a one-pixel stroke, x0 must
// equal x1 or y0 must equal y1; Line(2, 2, 2, 22) gives 21 pixels.
std::vector<std::pair<int, int>> Line(int x0, int y0, int x1, int y1) {
  std::vector<std::pair<int, int>> p;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) p.push_back({x, y});
  return p;
}

TEST(RegistrationMarkSkeleton, EndAndBranchPoints) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> pixels;
    uint32_t ends, branches;
  };
  // The stem starts at x = 3, right beside the bar pixel (2, 12). That pixel then has separate
  // neighbours above, below and to the right, which makes it the one branch point. The ends are
  // (2, 2), (2, 22) and (14, 12).
  auto T = Line(2, 2, 2, 22);  // the bar
  for (auto p : Line(3, 12, 14, 12)) T.push_back(p);
  // The strokes cross at (10, 11), which ends up in the list twice. Its four arms are single
  // pixels, which the expected count of 0 branch points is about.
  auto plus = Line(10, 2, 10, 20);
  for (auto p : Line(2, 11, 20, 11)) plus.push_back(p);
  const Case cases[] = {
      {"T", T, 3, 1},
      {"plus (a pixel of four single runs is no branch point)", plus, 4, 0},
      {"bar", Line(3, 5, 18, 5), 2, 0},
      {"empty", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapHolder b = Skeleton(24, 24, c.pixels);
    // Declared inside the loop so that each case starts with null lists and frees its own before
    // the next one.
    PointSet s;
    ASSERT_EQ(vkip::FindMarkPoints(b.get(), &s.ends, &s.endCount, &s.branches, &s.branchCount), VKIP_OK);
    EXPECT_EQ(s.endCount, c.ends);
    EXPECT_EQ(s.branchCount, c.branches);
  }
  BitmapHolder b = Skeleton(8, 8, {});
  uint32_t n = 0;
  vkip::MarkPoint* p = nullptr;
  // Both lists share p and n because a refused call has nothing to return. A null page and a null
  // output pointer give different codes.
  EXPECT_EQ(vkip::FindMarkPoints(nullptr, &p, &n, &p, &n), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(vkip::FindMarkPoints(b.get(), nullptr, &n, &p, &n), VKIP_ERR_PARAM);
}

TEST(RegistrationMarkSkeleton, SpursAndClosePairs) {
  using vkip::MarkPoint;
  // A branch point with two ends 2 px away (a spur) and a far end.
  const MarkPoint ends[] = {{10, 8}, {12, 10}, {40, 10}};
  // The limit of 50 passed below cannot be a plain pixel distance: the far end is 30 px away, so
  // it would count as a third close end and cancel the merge. The squared distances 4, 4 and 900
  // do fit the expected result.
  const MarkPoint branches[] = {{10, 10}};
  PointSet merged;
  ASSERT_EQ(vkip::MergeSpurs(ends, branches, 3, 1, &merged.ends, &merged.branches, &merged.endCount,
                             &merged.branchCount, 50),
            VKIP_OK);
  // Three ends less the two of the spur, plus the branch point turned into an end, make two. The
  // assertion stops the test here because the next checks index the list.
  ASSERT_EQ(merged.endCount, 2u);
  EXPECT_EQ(merged.branchCount, 0u);
  EXPECT_EQ(merged.ends[0].x, 40);  // the remaining end first, then the merged branch point
  EXPECT_EQ(merged.ends[1].x, 10);
  EXPECT_EQ(merged.ends[1].y, 10);

  // A third close end cancels the merge.
  const MarkPoint three[] = {{10, 8}, {12, 10}, {8, 10}};
  // All three ends lie 2 px from the branch point, so none is left as a far end, and the counts
  // must come back as 3 and 1.
  PointSet kept;
  ASSERT_EQ(vkip::MergeSpurs(three, branches, 3, 1, &kept.ends, &kept.branches, &kept.endCount, &kept.branchCount,
                             50),
            VKIP_OK);
  EXPECT_EQ(kept.endCount, 3u);
  EXPECT_EQ(kept.branchCount, 1u);

  // An end and a branch closer than d both go; the others stay in order.
  const MarkPoint e2[] = {{0, 0}, {11, 10}, {30, 30}};
  const MarkPoint b2[] = {{10, 10}, {50, 50}};
  PointSet removed;
  // Only (11, 10) and (10, 10) are a close pair, 1 px apart. The end (0, 0) is about 14 px from
  // that branch, squared 200, and must survive a limit of 20.
  ASSERT_EQ(vkip::RemoveClosePairs(e2, b2, 3, 2, &removed.ends, &removed.branches, &removed.endCount,
                                   &removed.branchCount, 20),
            VKIP_OK);
  ASSERT_EQ(removed.endCount, 2u);
  ASSERT_EQ(removed.branchCount, 1u);
  EXPECT_EQ(removed.ends[1].x, 30);
  EXPECT_EQ(removed.branches[0].x, 50);

  // An empty list: both copied unchanged; a null list with a count: -13.
  PointSet copied;
  // A null list is accepted when its count is 0, and the matching output stays null instead of
  // becoming an empty allocation.
  ASSERT_EQ(vkip::RemoveClosePairs(e2, nullptr, 3, 0, &copied.ends, &copied.branches, &copied.endCount,
                                   &copied.branchCount, 20),
            VKIP_OK);
  EXPECT_EQ(copied.endCount, 3u);
  EXPECT_EQ(copied.branches, nullptr);
  PointSet bad;
  EXPECT_EQ(vkip::MergeSpurs(nullptr, b2, 2, 2, &bad.ends, &bad.branches, &bad.endCount, &bad.branchCount, 20),
            VKIP_ERR_PARAM);
}

// ---------------------------------------------------------------- search

TEST(RegistrationMarkSearch, FindsThreeTMarksInOneCall) {
  // Grey and colour pages must give the same answers.
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    // Each mark lies wholly inside the rectangle of one record and outside the other two, so a
    // count of 1 per record also shows that the searches do not mix.
    BitmapHolder page = Page(900, 700, {TMark(100, 100), TMark(700, 120), TMark(150, 550)}, bits);
    POINT pts[3][2];
    RegMarkSearchRecord recs[3] = {Record({50, 50, 350, 350}, pts[0]), Record({550, 50, 850, 350}, pts[1]),
                                   Record({50, 400, 350, 690}, pts[2])};
    ASSERT_EQ(V_SearchRegMarksBitmap(page.get(), recs, 3, 0), VKIP_OK);
    // Top-left corners of the drawn marks. The strokes are 4 px wide, so adding 2 gives the middle
    // of the bar: the first mark must be reported with x and y both in 100..104. The bar's lower
    // end, near y = 160, would fail.
    const int marks[3][2] = {{100, 100}, {700, 120}, {150, 550}};
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      ASSERT_EQ(recs[k]._uMarkDetectedCount, 1u);
      // The mark is reported at an end of its skeleton: the top end of the
      // bar, within 2 px of the middle of the stroke's top.
      EXPECT_LE(std::abs(pts[k][0].x - (marks[k][0] + 2)), 2) << pts[k][0].x;
      EXPECT_LE(std::abs(pts[k][0].y - (marks[k][1] + 2)), 2) << pts[k][0].y;
    }
  }
}

TEST(RegistrationMarkSearch, RejectsShapesThatAreNoT) {
  struct Case {
    const char* name;
    Shape shape;
  };
  // The square and the left-pointing T have the same 40 x 60 box as the wanted mark, so they have
  // to be rejected by their form and direction.
  const Case cases[] = {{"plus", Plus(120, 120)},
                        {"circle", Ring(150, 150)},
                        {"solid square", Square(130, 120)},
                        {"stem pointing left", TMark(130, 120, 40, 60, 4, false)},
                        {"nothing", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BitmapHolder page = Page(300, 300, {c.shape});
    // The point and the count start with values that no empty search returns. The checks for -1
    // and 0 therefore prove that the call wrote them. Finding nothing is still a success, not an
    // error.
    POINT pts[1] = {{7, 7}};
    RegMarkSearchRecord rec = Record({0, 0, 300, 300}, pts);
    rec._uMarkDetectedCount = 9;
    ASSERT_EQ(V_SearchRegMarksBitmap(page.get(), &rec, 1, 0), VKIP_OK);
    EXPECT_EQ(rec._uMarkDetectedCount, 0u);
    EXPECT_EQ(pts[0].x, -1);
    EXPECT_EQ(pts[0].y, -1);
  }
}

TEST(RegistrationMarkSearch, RecordTable) {
  BitmapHolder page = Page(200, 200, {TMark(50, 50)});
  POINT pts[4];
  // The 20 x 20 rectangle is blank, as the T starts at (50, 50), so the records can share one
  // points array. 99 records are the most that one call takes.
  std::vector<RegMarkSearchRecord> many(100, Record({0, 0, 20, 20}, pts));
  EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), many.data(), 100, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), many.data(), 99, 0), VKIP_OK);

  struct Case {
    const char* name;
    // Each edit spoils one field of an otherwise valid record, so the code returned can be traced
    // to that field. Lambdas without captures convert to this plain function pointer.
    void (*edit)(RegMarkSearchRecord&);
    int code;
  };
  // A rectangle that misses the page altogether gives VKIP_ERR_NOBITMAP, while an empty one gives
  // VKIP_ERR_PARAM. The scales cross because 130 exceeds the maximum of 120 set by Record.
  const Case cases[] = {
      {"empty rectangle", [](RegMarkSearchRecord& r) { r._rcRect.right = r._rcRect.left; }, VKIP_ERR_PARAM},
      {"outside the page", [](RegMarkSearchRecord& r) { r._rcRect = {300, 300, 400, 400}; }, VKIP_ERR_NOBITMAP},
      {"width 0", [](RegMarkSearchRecord& r) { r._uWidth = 0; }, VKIP_ERR_PARAM},
      {"height 0", [](RegMarkSearchRecord& r) { r._uHeight = 0; }, VKIP_ERR_PARAM},
      {"wanted 0", [](RegMarkSearchRecord& r) { r._uSearchMarkCount = 0; }, VKIP_ERR_PARAM},
      {"null points", [](RegMarkSearchRecord& r) { r.points = nullptr; }, VKIP_ERR_PARAM},
      {"scales crossed", [](RegMarkSearchRecord& r) { r._uMinScale = 130; }, VKIP_ERR_PARAM},
      {"type 1", [](RegMarkSearchRecord& r) { r._uType = 1; }, VKIP_ERR_PARAM},
      {"record size", [](RegMarkSearchRecord& r) { r.recordSize += 4; }, VKIP_ERR_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record for each case keeps the edits from adding up.
    RegMarkSearchRecord rec = Record({0, 0, 200, 200}, pts);
    c.edit(rec);
    rec._uMarkDetectedCount = 77;
    EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), &rec, 1, 0), c.code);
    EXPECT_EQ(rec._uMarkDetectedCount, 77u);  // a refused record is left as it was
  }
  RegMarkSearchRecord rec = Record({0, 0, 200, 200}, pts);
  EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), nullptr, 1, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), &rec, 0, 0), VKIP_ERR_PARAM);
  // Flag value 2 is refused, with a record that is valid in itself.
  EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), &rec, 1, 2), VKIP_ERR_PARAM);
  EXPECT_EQ(V_SearchRegMarksBitmap(nullptr, &rec, 1, 0), VKIP_ERR_NOBITMAP);

  // A second record refused after the first was searched: the first keeps
  // its result.
  RegMarkSearchRecord two[2] = {Record({0, 0, 200, 200}, pts), Record({0, 0, 200, 200}, pts + 2)};
  two[1]._uType = 3;
  // Records are checked one at a time as the search reaches them. Had they been checked together
  // up front, the first count would still be 0. A caller that gets an error may therefore hold
  // results for earlier records.
  EXPECT_EQ(V_SearchRegMarksBitmap(page.get(), two, 2, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(two[0]._uMarkDetectedCount, 1u);
}

TEST(RegistrationMarkSearch, QuarterViewPageAnswersInTopLeftCoordinates) {
  BitmapHolder page = Page(400, 300, {TMark(100, 80)});
  POINT flat[1], turned[1];
  // The answer on the unturned page is the reference for the turned one.
  RegMarkSearchRecord rec = Record({20, 20, 300, 250}, flat);
  ASSERT_EQ(V_SearchRegMarksBitmap(page.get(), &rec, 1, 0), VKIP_OK);
  ASSERT_EQ(rec._uMarkDetectedCount, 1u);

  // The same picture shown through view 6: stored rows are its columns.
  ASSERT_EQ(CopyWithOrientation(nullptr, page.get(), page->recordSize, 6, 0), VKIP_OK);
  ASSERT_EQ(page->viewCode, 6);
  // Taken after the turn, so the comparison at the end shows whether the search altered the
  // caller's page or its view.
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
  // The same rectangle as before: the input is also given in top-left coordinates of the picture,
  // not in stored rows and columns. The points must then match exactly, without a tolerance.
  RegMarkSearchRecord rec6 = Record({20, 20, 300, 250}, turned);
  ASSERT_EQ(V_SearchRegMarksBitmap(page.get(), &rec6, 1, 0), VKIP_OK);
  ASSERT_EQ(rec6._uMarkDetectedCount, 1u);
  EXPECT_EQ(turned[0].x, flat[0].x);
  EXPECT_EQ(turned[0].y, flat[0].y);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
}

// ---------------------------------------------------------------- is-mark

TEST(RegistrationMarkTest, AreaOrRegionHoldsOneMark) {
  // The page leaves 5 px of white on each side of the 40 x 60 mark. Without a region the whole
  // page is tested.
  BitmapHolder tOnly = Page(50, 70, {TMark(5, 5)});
  EXPECT_EQ(V_IsRegMarkBitmap(tOnly.get(), 0, 80, 120, 40, 60, 0), VKIP_OK);
  BitmapHolder plusOnly = Page(70, 70, {Plus(5, 5)});
  EXPECT_EQ(V_IsRegMarkBitmap(plusOnly.get(), 0, 80, 120, 40, 60, 0), VKIP_FALSE);

  // The region decides which part of the page is tested.
  BitmapHolder both = Page(200, 80, {TMark(10, 10), Plus(120, 10)});
  // Each rectangle leaves the same 5 px margin around its mark and keeps the other mark out, so
  // the answer must change with the region alone.
  RECT tRect = {5, 5, 55, 75}, plusRect = {115, 5, 185, 75};
  ASSERT_EQ(SetImageRegionRect(both.get(), nullptr, &tRect, VKP_COMBINE_SET), VKIP_OK);
  EXPECT_EQ(V_IsRegMarkBitmap(both.get(), 0, 80, 120, 40, 60, 0), VKIP_OK);
  ASSERT_EQ(SetImageRegionRect(both.get(), nullptr, &plusRect, VKP_COMBINE_SET), VKIP_OK);
  EXPECT_EQ(V_IsRegMarkBitmap(both.get(), 0, 80, 120, 40, 60, 0), VKIP_FALSE);

  // Below the size range the answer is 0, whatever the type; in range a
  // type other than 0 is refused.
  BitmapHolder tiny = Page(10, 10, {});
  EXPECT_EQ(V_IsRegMarkBitmap(tiny.get(), 7, 80, 120, 40, 60, 0), VKIP_FALSE);
  EXPECT_EQ(V_IsRegMarkBitmap(tOnly.get(), 7, 80, 120, 40, 60, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_IsRegMarkBitmap(tOnly.get(), 0, 120, 80, 40, 60, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_IsRegMarkBitmap(tOnly.get(), 0, 80, 120, 0, 60, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_IsRegMarkBitmap(tOnly.get(), 0, 80, 120, 40, 0, 0), VKIP_ERR_PARAM);
  BitmapHolder blank = Page(50, 70, {});
  EXPECT_EQ(V_IsRegMarkBitmap(blank.get(), 0, 80, 120, 40, 60, 0), VKIP_FALSE);
}

// ---------------------------------------------------------------- centres

TEST(RegistrationMarkCentres, CentreOfMassOfADrawnT) {
  // The second T has 6 px strokes, so the two marks differ in stroke width as well as in place.
  BitmapHolder page = Page(300, 200, {TMark(50, 40), TMark(200, 100, 40, 60, 6)});
  // The analytic centroid of the two strokes of each T.
  auto centroid = [](const Shape& s, double* cx, double* cy) {
    // Averages the ink pixels. For the first T the bar has 240 pixels with mean x 51.5 and the
    // rest of the stem 144 with mean x 71.5, so cx = 22656 / 384 = 59. Both strokes have mean y
    // 69.5.
    double a = 0, sx = 0, sy = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 300; ++x)
        if (Inside(s, x, y)) a += 1, sx += x, sy += y;
    *cx = sx / a;
    *cy = sy / a;
  };
  const Shape shapes[2] = {TMark(50, 40), TMark(200, 100, 40, 60, 6)};
  // Start points on the ink of each bar but well away from the centre of mass, so returning them
  // unchanged would fail.
  const POINT rough[2] = {{51, 45}, {203, 150}};
  POINT centres[2];
  ASSERT_EQ(V_GetMarksCenterMassBitmap(page.get(), rough, centres, 2, 0), VKIP_OK);
  for (int k = 0; k < 2; ++k) {
    double cx, cy;
    centroid(shapes[k], &cx, &cy);
    // The results are whole pixels, so half a pixel is the least tolerance that works: for cy =
    // 69.5 both 69 and 70 pass. The tiny addition absorbs rounding in the division.
    EXPECT_LE(std::fabs(centres[k].x - cx), 0.5 + 1e-9) << k;
    EXPECT_LE(std::fabs(centres[k].y - cy), 0.5 + 1e-9) << k;
  }
  // Growing a region around each mark must not leave that region set on the caller's page.
  EXPECT_FALSE(ImageHasRegion(page.get()));

  // A failed region growing is reported.
  const POINT outside[1] = {{400, 10}};
  EXPECT_EQ(V_GetMarksCenterMassBitmap(page.get(), outside, centres, 1, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_GetMarksCenterMassBitmap(page.get(), nullptr, centres, 1, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_GetMarksCenterMassBitmap(page.get(), rough, nullptr, 1, 0), VKIP_ERR_PARAM);
}

// ---------------------------------------------------------------- bad inputs and faults

TEST(RegistrationMarks, BadInputsAndFaults) {
  // The local page is released on return, so the caller gets a duplicate of its own.
  auto fixture = [](BitmapRecord* out, int bits) {
    BitmapHolder p = Page(120, 100, {TMark(30, 20)}, bits == 16 ? 16 : bits);
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  // One table serves all three exports. A null bitmap and one without pixel memory share a code
  // here.
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  POINT pts[2];
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  // Built anew for each call because a search writes its count into the record.
                  RegMarkSearchRecord rec = Record({0, 0, 120, 100}, pts);
                  return V_SearchRegMarksBitmap(in.bitmap, &rec, 1, in.flags);
                },
                fixture, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  return V_IsRegMarkBitmap(in.bitmap, 0, 80, 120, 40, 60, in.flags);
                },
                fixture, codes),
            "");

  auto make = [](BitmapRecord* out) {
    BitmapHolder p = Page(120, 100, {TMark(30, 20)});
    const int r = DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
    // Only the view code changes, not the stored pixels, so the sweep also runs through the
    // handling of a page that is not in top-left view.
    out->viewCode = 3;
    return r;
  };
  const auto search = vkiptest::RunFaultSweep(make, [&](BitmapRecord* b) {
    RegMarkSearchRecord rec = Record({0, 0, 120, 100}, pts);
    return V_SearchRegMarksBitmap(b, &rec, 1, 0);
  });
  EXPECT_EQ(search.failures, "");
  // A search that gave up early would pass the sweep with hardly an allocation to fail, so a
  // minimum is required.
  EXPECT_GT(search.allocPoints, 5);
  auto tight = [](BitmapRecord* out) {
    BitmapHolder p = Page(50, 70, {TMark(5, 5)});
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const auto test = vkiptest::RunFaultSweep(tight, [](BitmapRecord* b) {
    return V_IsRegMarkBitmap(b, 0, 80, 120, 40, 60, 0);
  });
  EXPECT_EQ(test.failures, "");

  // On the bar of the fixture's T, which covers x 30..33 and y 20..79.
  const POINT rough[1] = {{32, 40}};
  POINT centre[1];
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  return V_GetMarksCenterMassBitmap(in.bitmap, rough, centre, 1, in.flags);
                },
                fixture, codes),
            "");
  const auto centres = vkiptest::RunFaultSweep(tight, [&](BitmapRecord* b) {
    return V_GetMarksCenterMassBitmap(b, rough, centre, 1, 0);
  });
  EXPECT_EQ(centres.failures, "");
}

}  // namespace
