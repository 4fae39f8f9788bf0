// OMR sheet analysis: the marks of a drawn sheet, the validity of estimated
// fields, specky fields, and the error codes of the three exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "omr_testing.h"
#include "vkipcore.h"
#include "vkipcore_omr.h"

namespace {

using omrtest::Box;
using omrtest::Disc;
using omrtest::Page;
using omrtest::Ring;
using omrtest::Shape;
using vkiptest::BitmapHolder;

// Tests mark detection, estimated-field checks and noisy-field checks on pages drawn pixel by
// pixel, so the expected answers follow from the drawing itself. Bubble positions from Grid go
// through Draw to become shapes and then a page; Detect runs the export into a Marks holder, and
// Matched compares the returned rectangles with the same positions. The later tests call the other
// two exports directly with hand-placed boxes whose pixel counts sit close to the limits under
// test. The last test covers refused arguments and injected faults, and frees returned arrays
// inside the lambdas because those calls run repeatedly.
constexpr int kR = 18;  // bubble radius: 37 px across, a 3 mm bubble at 300 dpi

struct Bubble {
  int cx, cy;
  bool filled;
};

// A 10 x 5 grid of bubbles, every seventh filled (7 of 50).
std::vector<Bubble> Grid() {
  std::vector<Bubble> b;
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 10; ++c) {
      const int k = r * 10 + c;
      // Bubbles 3, 10, 17, 24, 31, 38 and 45 are filled. A pitch of 80 by 70 px leaves 43 white
      // columns and 33 white rows between bubbles 37 px across, so neighbours never touch.
      b.push_back({150 + 80 * c, 150 + 70 * r, k % 7 == 3});
    }
  return b;
}

// Filled and empty bubbles share the same outer radius, so Matched can expect one rectangle size
// for both. A ring is black where the distance from its centre is above 15 and at most 18.
std::vector<Shape> Draw(const std::vector<Bubble>& bubbles) {
  std::vector<Shape> s;
  for (const Bubble& b : bubbles) s.push_back(b.filled ? Disc(b.cx, b.cy, kR) : Ring(b.cx, b.cy, kR, 3));
  return s;
}

// Owns the array that V_DetectOmrMarks returns. The starting values are ones the call would not
// produce, so a test can tell an untouched output from a written one. Copying is disabled because
// two holders would free the same array.
struct Marks {
  int code = 0;
  int32_t count = -1;
  RECT* rects = reinterpret_cast<RECT*>(0x1);
  Marks() = default;
  Marks(const Marks&) = delete;
  Marks& operator=(const Marks&) = delete;
  ~Marks() {
    // The count decides, not the pointer: with no marks found, rects still holds the 0x1
    // placeholder, which must not reach FreeMemory.
    if (count > 0) FreeMemory(rects, __LINE__, __FILE__);
  }
};

// Pass a fresh Marks for each call; a second call on the same one would overwrite the pointer and
// lose the first array.
void Detect(BitmapRecord* page, Marks* m, int useMinFilter = 0, int isMaster = 0) {
  m->code = V_DetectOmrMarks(page, &m->rects, &m->count, useMinFilter, isMaster);
}

// The drawn bubbles each found within 2 px; returns how many were found.
int Matched(const Marks& m, const std::vector<Bubble>& bubbles) {
  // Counts bubbles, not rectangles, so surplus or duplicate rectangles go unnoticed here. Callers
  // therefore also check m.count.
  int found = 0;
  for (const Bubble& b : bubbles)
    for (int i = 0; i < m.count; ++i) {
      const RECT& r = m.rects[i];
      if (std::abs(r.left - (b.cx - kR)) <= 2 && std::abs(r.right - (b.cx + kR)) <= 2 &&
          std::abs(r.top - (b.cy - kR)) <= 2 && std::abs(r.bottom - (b.cy + kR)) <= 2) {
        ++found;
        break;
      }
    }
  return found;
}

TEST(OmrSheet, FindsPrintedAndFilledBubbles) {
  const std::vector<Bubble> grid = Grid();
  BitmapHolder page = Page(1100, 600, Draw(grid));
  Marks m;
  Detect(page.get(), &m);
  ASSERT_EQ(m.code, VKIP_OK);
  EXPECT_EQ(m.count, 50);
  EXPECT_EQ(Matched(m, grid), 50);

  // On a master form the solid blobs are not marks.
  Marks master;
  Detect(page.get(), &master, 0, 1);
  ASSERT_EQ(master.code, VKIP_OK);
  // 50 bubbles less the 7 filled ones.
  EXPECT_EQ(master.count, 43);
  std::vector<Bubble> empty;
  for (const Bubble& b : grid)
    if (!b.filled) empty.push_back(b);
  EXPECT_EQ(Matched(master, empty), 43);

  // The minimum filter first: the same bubbles, a little larger.
  Marks spread;
  Detect(page.get(), &spread, 1, 0);
  ASSERT_EQ(spread.code, VKIP_OK);
  // Only the count is compared, since the enlarged rectangles need not stay within the 2 px that
  // Matched allows.
  EXPECT_EQ(spread.count, 50);
}

TEST(OmrSheet, DropsMarksAtTheEdgeAndLettersBesideText) {
  std::vector<Bubble> grid = Grid();
  std::vector<Shape> s = Draw(grid);
  // Bubbles cut by the four page edges.
  s.push_back(Ring(kR - 1, 300, kR, 3));
  s.push_back(Ring(500, kR - 1, kR, 3));
  // The rightmost ink would fall at 1082 + 18 = 1100, one past the last column, 1099. The other
  // three rings overrun their edges by one pixel in the same way.
  s.push_back(Ring(1100 - kR, 400, kR, 3));
  s.push_back(Ring(700, 600 - kR, kR, 3));
  // A letter O of bubble size with a character of its height beside it.
  s.push_back(Ring(300, 520, kR, 3));
  // The ring ends at column 318 and the box starts at 322, leaving three white columns. Both cover
  // rows 502 to 538, so their heights are equal.
  s.push_back(Box(300 + kR + 4, 520 - kR, 300 + kR + 10, 520 + kR + 1));
  BitmapHolder page = Page(1100, 600, s);
  Marks m;
  Detect(page.get(), &m);
  ASSERT_EQ(m.code, VKIP_OK);
  EXPECT_EQ(m.count, 50);
  EXPECT_EQ(Matched(m, grid), 50);
  for (int i = 0; i < m.count; ++i) {
    const RECT& r = m.rects[i];
    EXPECT_TRUE(r.left > 2 && r.top > 2 && r.right < 1097 && r.bottom < 597);
    // The lowest grid row is centred at y = 430 and ends at 448, while the letter starts at 502,
    // so 480 separates the two.
    EXPECT_FALSE(r.top > 480) << "the letter O was kept";
  }
  // Without its neighbour the same ring is a mark.
  s.pop_back();
  BitmapHolder alone = Page(1100, 600, s);
  Marks a;
  Detect(alone.get(), &a);
  ASSERT_EQ(a.code, VKIP_OK);
  // The 50 grid bubbles plus the freed ring; the four cut rings are still on this page and still
  // dropped. The pop_back above relies on the neighbour box having been added last.
  EXPECT_EQ(a.count, 51);
}

TEST(OmrSheet, SheetWithoutHolesGivesNoMarks) {
  std::vector<Bubble> grid = Grid();
  // Solid bubbles counted as marks in the first test, where rings stood among them; with no ring
  // on the page the same blobs yield nothing.
  for (Bubble& b : grid) b.filled = true;
  BitmapHolder page = Page(1100, 600, Draw(grid));
  Marks m;
  Detect(page.get(), &m);
  EXPECT_EQ(m.code, VKIP_OK);
  EXPECT_EQ(m.count, 0);
  // Finding no marks is a success that leaves the rectangle pointer unwritten, so callers must
  // look at the count before using it.
  EXPECT_EQ(m.rects, reinterpret_cast<RECT*>(0x1));
  // Holes far too large for marks (no typical size): nothing either.
  BitmapHolder tiny = Page(1100, 600, {Ring(300, 300, 50, 3), Ring(500, 300, 50, 3)});
  Marks t;
  Detect(tiny.get(), &t);
  EXPECT_EQ(t.code, VKIP_OK);
  EXPECT_EQ(t.count, 0);
  EXPECT_EQ(t.rects, reinterpret_cast<RECT*>(0x1));
}

TEST(OmrSheet, MostCommonWidthCountsNeighboursWithinThree) {
  auto rec = [](int w) {
    ObjectRecord o;
    // Zeroing the record puts left at 0, which lets right alone set the width.
    std::memset(&o, 0, sizeof o);
    o.right = w;
    return o;
  };
  const ObjectRecord r[] = {rec(10), rec(30), rec(31), rec(34), rec(11), rec(50)};
  // The result is an index into the array, not a width. Widths 10 and 11 support only each other,
  // and 34 has only 31 and itself, so index 2 wins with three.
  EXPECT_EQ(vkip::FindMostCommonWidth(r, 6), 2);  // 31: 30, 31 and 34; 30 has only 30 and 31
  EXPECT_EQ(vkip::FindMostCommonWidth(r, 1), 0);
  EXPECT_EQ(vkip::FindMostCommonWidth(r, 0), -1);
}

// Right and bottom are inclusive here, unlike in Box. The -1 is neither verdict, so a field that
// the call skipped would fail the checks for 0 or 1.
EstimatedOmrField Field(int l, int t, int r, int b) { return EstimatedOmrField{RECT{l, t, r, b}, -1}; }

TEST(OmrSheet, EstimatedFieldsNeedInkNoNeighbourAndBoundedGrowth) {
  // Fields of 50 x 50 (inclusive) at y = 100.
  BitmapHolder page = Page(800, 400, {
      Box(110, 110, 130, 125),  // 300 px: exactly 12 per cent of field 0
      Box(210, 110, 230, 126),  // 320 px: field 1 holds enough ink
      Box(310, 110, 382, 130),  // reaches 22 px beyond field 2
      Box(410, 110, 440, 140),  // field 3 has ink...
      Box(455, 100, 462, 150),  // ...and a character of its height 5 px beside it
  });
  EstimatedOmrField f[4] = {Field(100, 100, 149, 149), Field(200, 100, 249, 149), Field(300, 100, 349, 149),
                            Field(400, 100, 449, 149)};
  const BitmapHolder before = Page(800, 400, {});
  ASSERT_EQ(V_CheckEstimatedOmrValidity(page.get(), f, 4), VKIP_OK);
  // The field has 50 x 50 = 2500 px, and 12 per cent of that is 300. Ink of exactly that amount is
  // not enough, whereas the 320 px of field 1 pass.
  EXPECT_EQ(f[0]._valid, 0);
  EXPECT_EQ(f[1]._valid, 1);
  EXPECT_EQ(f[1]._rect.right, 249);
  // Field 2 holds 40 x 20 = 800 px of ink inside its bounds, well above the limit, so the refusal
  // comes from the growth and not from a lack of ink.
  EXPECT_EQ(f[2]._valid, 0);
  EXPECT_EQ(f[2]._rect.left, 300);
  EXPECT_NEAR(f[2]._rect.right, 381, 1);  // the grown rectangle comes back
  EXPECT_EQ(f[3]._valid, 0);
  // The caller's page must come back in its own depth and without a region left set on it.
  EXPECT_EQ(page->bitDepth, 8);
  EXPECT_FALSE(ImageHasRegion(page.get()));
}

TEST(OmrSheet, NoisyFieldsAreSpecksAmongManySmallBlobs) {
  std::vector<Shape> s;
  // Characters of the page (25 px tall on a 600 px page): a printed word
  // in field 1 and a few more outside the fields.
  for (int i = 0; i < 5; ++i) s.push_back(Box(320 + 20 * i, 100, 335 + 20 * i, 125));
  for (int i = 0; i < 5; ++i) s.push_back(Box(320 + 20 * i, 500, 335 + 20 * i, 525));
  // Field 0: 49 blobs of 4 x 4 and 273 single specks.
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) s.push_back(Box(105 + 16 * i, 105 + 16 * j, 109 + 16 * i, 109 + 16 * j));
  // The specks stand in the white columns between the blobs, with two white rows between one and
  // the next, so each remains a separate component: 7 columns of 39.
  for (int i = 0; i < 7; ++i)
    for (int y = 102; y < 218; y += 3) s.push_back(Box(113 + 16 * i, y, 114 + 16 * i, y + 1));
  BitmapHolder page = Page(600, 600, s);
  const RECT fields[3] = {{100, 100, 219, 219}, {310, 90, 420, 135}, {100, 400, 219, 519}};
  int32_t* flags = reinterpret_cast<int32_t*>(0x1);
  ASSERT_EQ(V_DetectNoisyFields(page.get(), fields, 3, &flags), VKIP_OK);
  ASSERT_NE(flags, nullptr);
  // One flag per field, in the order of the fields. The word in field 1 and the blank field 2 both
  // read as not noisy.
  EXPECT_EQ(flags[0], 1);
  EXPECT_EQ(flags[1], 0);
  EXPECT_EQ(flags[2], 0);
  FreeMemory(flags, __LINE__, __FILE__);

  // A page without character-sized components.
  BitmapHolder specks = Page(600, 600, {Box(10, 10, 12, 12), Box(300, 300, 303, 303)});
  flags = reinterpret_cast<int32_t*>(0x1);
  ASSERT_EQ(V_DetectNoisyFields(specks.get(), fields, 3, &flags), VKIP_OK);
  // Here success comes with a null array, so callers must test the pointer before indexing it.
  // This differs from V_DetectOmrMarks, which leaves its pointer alone when there is nothing to
  // return.
  EXPECT_EQ(flags, nullptr);
}

TEST(OmrSheet, RefusesBadInputsAndSurvivesFaults) {
  BitmapHolder page = Page(300, 200, {Ring(100, 100, kR, 3)});
  RECT* rects = nullptr;
  int32_t count = 0;
  int32_t* flags = nullptr;
  EstimatedOmrField f = Field(80, 80, 120, 120);
  const RECT field = {80, 80, 120, 120};
  // Null bitmaps and out pointers are refused before anything is read.
  EXPECT_EQ(V_DetectOmrMarks(nullptr, &rects, &count, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectOmrMarks(page.get(), nullptr, &count, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectOmrMarks(page.get(), &rects, nullptr, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_CheckEstimatedOmrValidity(nullptr, &f, 1), VKIP_ERR_NULL);
  // A missing or empty field list is a parameter error, while a missing bitmap or out pointer
  // gives the null code.
  EXPECT_EQ(V_CheckEstimatedOmrValidity(page.get(), nullptr, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CheckEstimatedOmrValidity(page.get(), &f, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_DetectNoisyFields(nullptr, &field, 1, &flags), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectNoisyFields(page.get(), &field, 1, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectNoisyFields(page.get(), nullptr, 1, &flags), VKIP_ERR_PARAM);
  EXPECT_EQ(V_DetectNoisyFields(page.get(), &field, 0, &flags), VKIP_ERR_PARAM);
  {
    // Size and depth match the ordinary page; the row-store kind is what all three exports refuse.
    BitmapHolder rows = vkiptest::MakeBitmap({300, 200, 8, -1, VKB_KIND_ROWSTORE});
    EXPECT_EQ(V_DetectOmrMarks(rows.get(), &rects, &count, 0, 0), VKIP_ERR_PARAM);
    EXPECT_EQ(V_CheckEstimatedOmrValidity(rows.get(), &f, 1), VKIP_ERR_PARAM);
    EXPECT_EQ(V_DetectNoisyFields(rows.get(), &field, 1, &flags), VKIP_ERR_PARAM);
  }

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  const auto fixture = vkiptest::RandomFixture(64, 48, 5);
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  RECT* r = nullptr;
                  int32_t n = 0;
                  const int code = V_DetectOmrMarks(in.bitmap, &r, &n, 0, 0);
                  if (n > 0) FreeMemory(r, __LINE__, __FILE__);
                  return code;
                },
                fixture, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  // Built inside the lambda because the call writes the verdict and the grown
                  // rectangle back into the field, so every run needs a new one.
                  EstimatedOmrField e = Field(5, 5, 30, 30);
                  return V_CheckEstimatedOmrValidity(in.bitmap, &e, 1);
                },
                fixture, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  const RECT r = {5, 5, 30, 30};
                  int32_t* out = nullptr;
                  const int code = V_DetectNoisyFields(in.bitmap, &r, 1, &out);
                  if (out) FreeMemory(out, __LINE__, __FILE__);
                  return code;
                },
                fixture, codes),
            "");

  // One small page serves all three sweeps: rings and a disc for the marks, a 15 x 25 box as a
  // character, and two smaller blobs. The page dies with the lambda, so the caller gets a
  // duplicate.
  auto make = [](BitmapRecord* out) {
    std::vector<Shape> s = {Ring(60, 60, kR, 3), Disc(140, 60, kR), Ring(220, 60, kR, 3), Box(60, 140, 75, 165),
                            Box(100, 140, 102, 142), Box(150, 140, 155, 148)};
    BitmapHolder p = Page(300, 200, s);
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const auto marks = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    RECT* r = nullptr;
    int32_t n = 0;
    const int code = V_DetectOmrMarks(b, &r, &n, 1, 0);
    if (n > 0) FreeMemory(r, __LINE__, __FILE__);
    return code;
  });
  EXPECT_EQ(marks.failures, "");
  const auto valid = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    // The first field surrounds the ring at (60, 60), the second the character-sized box.
    EstimatedOmrField e[2] = {Field(40, 40, 80, 80), Field(55, 135, 80, 170)};
    return V_CheckEstimatedOmrValidity(b, e, 2);
  });
  EXPECT_EQ(valid.failures, "");
  const auto noisy = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    const RECT r[2] = {{40, 40, 80, 80}, {50, 130, 110, 170}};
    int32_t* out = nullptr;
    const int code = V_DetectNoisyFields(b, r, 2, &out);
    // The pointer is tested instead of the return code, as a successful call can also return no
    // array.
    if (out) FreeMemory(out, __LINE__, __FILE__);
    return code;
  });
  EXPECT_EQ(noisy.failures, "");
}

}  // namespace
