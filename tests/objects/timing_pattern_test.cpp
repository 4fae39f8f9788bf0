// Timing patterns of OMR sheets, the straight-edge test of rectangle sides
// and its line fits, and the error codes of both exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "omr_testing.h"
#include "vkipcore.h"
#include "vkipcore_omr.h"

namespace {

using omrtest::Box;
using omrtest::Frame;
using omrtest::Page;
using omrtest::Shape;
using vkiptest::BitmapHolder;

constexpr int kPageW = 1000, kPageH = 1000;

// n bars of 40 x 15 at x0, tops from first every pitch px.
std::vector<Shape> Bars(int x0, int n, int first, int pitch) {
  // Bars(30, 12, 100, 60) puts the last top at 100 + 60 * 11 = 760 and leaves 45 px of white
  // between bars.
  std::vector<Shape> s;
  for (int i = 0; i < n; ++i) s.push_back(Box(x0, first + pitch * i, x0 + 40, first + pitch * i + 15));
  return s;
}

// Owns the result record and the two arrays inside it, which the library allocates and the caller
// must free.
struct Timing {
  TimingPatternResult* r = nullptr;
  int code = 0;
  Timing() = default;
  // A copy would free the same three blocks a second time.
  Timing(const Timing&) = delete;
  Timing& operator=(const Timing&) = delete;
  ~Timing() {
    if (!r) return;
    // The arrays go first, because their pointers are read from the record. Either can be null
    // when its margin has no pattern.
    if (r->leftPattern) FreeMemory(r->leftPattern, __LINE__, __FILE__);
    if (r->rightPattern) FreeMemory(r->rightPattern, __LINE__, __FILE__);
    FreeMemory(r, __LINE__, __FILE__);
  }
};

// The page is released on return while t->r is read afterwards, so the result must not depend on
// the page. Pass a fresh Timing: a record it already held would be overwritten and never freed.
void Detect(const std::vector<Shape>& shapes, Timing* t) {
  BitmapHolder page = Page(kPageW, kPageH, shapes);
  t->code = V_DetectOMRTimingPattern(page.get(), &t->r);
}

TEST(TimingPattern, FindsTheBarsOfBothMargins) {
  // The margins differ in count and pitch, so swapped sides would show. The right-hand bars span x
  // 930..969, which leaves the same 30 px to the page edge as on the left.
  std::vector<Shape> s = Bars(30, 12, 100, 60);
  for (const Shape& b : Bars(kPageW - 70, 6, 200, 80)) s.push_back(b);
  // Text and bubbles away from the margins do not matter.
  s.push_back(omrtest::Ring(500, 300, 18, 3));
  s.push_back(Box(300, 500, 700, 520));
  Timing t;
  Detect(s, &t);
  ASSERT_EQ(t.code, VKIP_OK);
  ASSERT_NE(t.r, nullptr);
  ASSERT_EQ(t.r->leftCount, 12);
  for (int i = 0; i < 12; ++i) {
    // The result holds inclusive edges while Box takes exclusive ones: a bar drawn from 30 to 70
    // ends at 69, and one from 100 to 115 ends at 114.
    const RECT& r = t.r->leftPattern[i];
    EXPECT_NEAR(r.left, 30, 1) << i;
    EXPECT_NEAR(r.right, 69, 1) << i;
    EXPECT_NEAR(r.top, 100 + 60 * i, 1) << i;
    EXPECT_NEAR(r.bottom, 114 + 60 * i, 1) << i;
  }
  // The right-hand bars in page coordinates.
  ASSERT_EQ(t.r->rightCount, 6);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(t.r->rightPattern[i].left, kPageW - 70, 1) << i;
    EXPECT_NEAR(t.r->rightPattern[i].right, kPageW - 31, 1) << i;
    EXPECT_NEAR(t.r->rightPattern[i].top, 200 + 80 * i, 1) << i;
  }
  EXPECT_EQ(t.r->reserved0, 0);
  EXPECT_EQ(t.r->reserved7, 0);
}

TEST(TimingPattern, ShortColumnsAndMissingMarginsAreNoPattern) {
  struct Case {
    const char* what;
    std::vector<Shape> shapes;
  };
  // Each case breaks one condition. In the third the first top is 285, so the last bar ends at 960
  // and leaves 40 px, less than the pitch of 60. The tall bars are six in number and evenly
  // spaced, so only their 15 x 40 form is against them.
  const Case cases[] = {
      {"four bars", Bars(30, 4, 100, 60)},
      {"first bar less than a pitch below the top", Bars(30, 12, 40, 60)},
      {"last bar less than a pitch above the bottom", Bars(30, 12, kPageH - 11 * 60 - 15 - 40, 60)},
      {"bars taller than wide", {Box(30, 100, 45, 140), Box(30, 160, 45, 200), Box(30, 220, 45, 260),
                                 Box(30, 280, 45, 320), Box(30, 340, 45, 380), Box(30, 400, 45, 440)}},
      {"blank page", {}},
  };
  for (const Case& c : cases) {
    Timing t;
    Detect(c.shapes, &t);
    // Finding no pattern is a success with counts of 0, so callers must look at the counts and not
    // just the code.
    ASSERT_EQ(t.code, VKIP_OK) << c.what;
    ASSERT_NE(t.r, nullptr) << c.what;  // the record is always allocated
    EXPECT_EQ(t.r->leftCount, 0) << c.what;
    EXPECT_EQ(t.r->leftPattern, nullptr) << c.what;
    EXPECT_EQ(t.r->rightCount, 0) << c.what;
  }
  // Five evenly spaced bars with a full pitch of margin are a pattern.
  Timing five;
  // Same position and pitch as the four bars refused above, which puts the smallest accepted count
  // at five.
  Detect(Bars(30, 5, 100, 60), &five);
  ASSERT_EQ(five.code, VKIP_OK);
  EXPECT_EQ(five.r->leftCount, 5);
}

TEST(AlignedRects, FindsTheSidesOfADrawnBox) {
  // IsRectsAligned takes inclusive sides, hence the + 1 wherever the exclusive Frame and Box are
  // drawn from these values.
  const int l = 100, t = 80, r = 399, b = 279;  // inclusive
  struct Case {
    const char* what;
    std::vector<Shape> shapes;
    std::vector<int> edges;
  };
  // The cases fix the order of the answers: index 0 is the left side and index 3 the bottom. A
  // removed side still has the 2 px ends of its neighbours on it, and these must not count as an
  // edge.
  const std::vector<Case> cases = {
      {"whole box", {Frame(l, t, r + 1, b + 1, 2)}, {1, 1, 1, 1}},
      {"no left side", {Box(l, t, r + 1, t + 2), Box(l, b - 1, r + 1, b + 1), Box(r - 1, t, r + 1, b + 1)}, {0, 1, 1, 1}},
      {"no bottom side", {Box(l, t, r + 1, t + 2), Box(l, t, l + 2, b + 1), Box(r - 1, t, r + 1, b + 1)}, {1, 1, 1, 0}},
      {"blank", {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    BitmapHolder page = Page(500, 400, c.shapes);
    // Starting from 7 shows that a 0 was really written.
    int32_t edges[4] = {7, 7, 7, 7};
    ASSERT_EQ(IsRectsAligned(page.get(), l, t, r, b, edges), VKIP_OK) << c.what;
    EXPECT_EQ(std::vector<int>(edges, edges + 4), c.edges) << c.what;
  }
  // A uniform grey page has no edge; nor has a gradient that is too weak.
  BitmapHolder grey = vkiptest::MakeBitmap(500, 400, 8, [](int, int) -> uint64_t { return 128; });
  int32_t edges[4] = {7, 7, 7, 7};
  ASSERT_EQ(IsRectsAligned(grey.get(), l, t, r, b, edges), VKIP_OK);
  EXPECT_EQ(std::vector<int>(edges, edges + 4), (std::vector<int>{0, 0, 0, 0}));
  // A colour page is left in 8-bit grey.
  BitmapHolder colour = vkiptest::MakeBitmap(500, 400, 24, [&](int x, int y) -> uint64_t {
    return Frame(l, t, r + 1, b + 1, 2)(x, y) ? 0x000000 : 0xFFFFFF;
  });
  ASSERT_EQ(IsRectsAligned(colour.get(), l, t, r, b, edges), VKIP_OK);
  EXPECT_EQ(std::vector<int>(edges, edges + 4), (std::vector<int>{1, 1, 1, 1}));
  // The conversion happens in the caller's bitmap, so a page still needed in colour has to be
  // duplicated beforehand.
  EXPECT_EQ(colour->bitDepth, 8);
}

TEST(AlignedRects, LineFits) {
  // A clean line with two outliers: the least squares lean far, the
  // resistant fit hardly.
  int16_t pos[30];
  uint8_t mask[30];
  for (int i = 0; i < 30; ++i) {
    // The line is 10 + i, so c[0] is the position at index 0 and c[1] the slope per index.
    pos[i] = static_cast<int16_t>(10 + i);
    mask[i] = 40;
  }
  // The outliers lie 47 above the line near its start and 37 below it near its end, so both turn
  // it the same way. Least squares drop to a slope of about 0.55.
  pos[3] = 60;
  pos[27] = 0;
  float c[2];
  ASSERT_EQ(vkip::FitResistantLine(mask, pos, 30, c), 1);
  EXPECT_NEAR(c[1], 1.0, 0.15);
  EXPECT_NEAR(c[0], 10.0, 2.0);
  ASSERT_EQ(vkip::FitLeastSquaresLine(pos, 30, c), 1);
  EXPECT_GT(std::abs(c[1] - 1.0f), 0.15f);
  // Negative positions stay out of the least squares.
  int16_t gaps[6] = {-1, 4, 6, -1, 10, 12};
  ASSERT_EQ(vkip::FitLeastSquaresLine(gaps, 6, c), 1);
  EXPECT_NEAR(c[0], 2.0, 1e-4);
  EXPECT_NEAR(c[1], 2.0, 1e-4);
  // Too few masked points, or a single point: no fit.
  std::memset(mask, 0, sizeof mask);
  // Five marked points, at 0, 6, 12, 18 and 24, are not enough for a fit.
  for (int i = 0; i < 5; ++i) mask[i * 6] = 20;
  EXPECT_EQ(vkip::FitResistantLine(mask, pos, 30, c), 0);
  int16_t one[3] = {-1, 5, -1};
  EXPECT_EQ(vkip::FitLeastSquaresLine(one, 3, c), 0);
  // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse.
  double singular[4] = {1, 2, 2, 4};
  EXPECT_EQ(vkip::InvertMatrix2x2(singular), 0);
}

TEST(OmrGeometry, RefusesBadInputsAndSurvivesFaults) {
  BitmapHolder page = Page(300, 300, {Frame(50, 50, 250, 250, 2)});
  int32_t edges[4];
  // A marker address that is never read through. It must still be there after the refused calls,
  // which shows that they do not write the output pointer.
  TimingPatternResult* res = reinterpret_cast<TimingPatternResult*>(0x1);
  EXPECT_EQ(V_DetectOMRTimingPattern(nullptr, &res), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectOMRTimingPattern(page.get(), nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(IsRectsAligned(nullptr, 50, 50, 249, 249, edges), VKIP_ERR_NULL);
  EXPECT_EQ(IsRectsAligned(page.get(), 50, 50, 249, 249, nullptr), VKIP_ERR_NULL);
  // Left equals right, which is refused even though the sides are inclusive.
  EXPECT_EQ(IsRectsAligned(page.get(), 0, 50, 0, 249, edges), VKIP_ERR_PARAM);
  EXPECT_EQ(IsRectsAligned(page.get(), 400, 50, 500, 249, edges), VKIP_ERR_PARAM);  // off the page
  {
    BitmapHolder rows = vkiptest::MakeBitmap({300, 200, 8, -1, VKB_KIND_ROWSTORE});
    EXPECT_EQ(V_DetectOMRTimingPattern(rows.get(), &res), VKIP_ERR_PARAM);
    EXPECT_EQ(IsRectsAligned(rows.get(), 50, 50, 249, 249, edges), VKIP_ERR_PARAM);
  }
  EXPECT_EQ(res, reinterpret_cast<TimingPatternResult*>(0x1));

  // Unlike the registration mark exports, these tell a null bitmap from one without pixel memory.
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  const auto fixture = vkiptest::RandomFixture(64, 48, 9);
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  // Frees whatever a successful call returns, so the repeated calls do not pile up
                  // memory.
                  Timing t;
                  return V_DetectOMRTimingPattern(in.bitmap, &t.r);
                },
                fixture, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  int32_t e[4];
                  return IsRectsAligned(in.bitmap, 10, 10, 50, 40, e);
                },
                fixture, codes),
            "");

  auto make = [](BitmapRecord* out) {
    // One page serves both sweeps: six bars at x 5..44, and a frame from x = 80 that stays clear
    // of them.
    std::vector<Shape> s = Bars(5, 6, 40, 30);
    s.push_back(Frame(80, 60, 200, 180, 2));
    BitmapHolder p = Page(300, 300, s);
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const auto timing = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    Timing t;
    t.code = V_DetectOMRTimingPattern(b, &t.r);
    // Checked here because the destructor of Timing would free such a record and so hide it from
    // the sweep.
    if (t.code != VKIP_OK && t.r != nullptr) return -999;  // the record must not survive a failure
    return t.code;
  });
  EXPECT_EQ(timing.failures, "");
  const auto aligned = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    int32_t e[4] = {9, 9, 9, 9};
    const int code = IsRectsAligned(b, 80, 60, 199, 179, e);
    // After a failure the edges may be untouched, still 9, or all cleared to 0. Other contents
    // would be a partial answer, reported as -999.
    if (code != VKIP_OK && (e[0] | e[1] | e[2] | e[3]) != 0 && e[0] != 9) return -999;
    return code;
  });
  EXPECT_EQ(aligned.failures, "");
}

}  // namespace
