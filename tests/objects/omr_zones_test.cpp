// Optical mark reading of caller zones: the readings of drawn marks per
// mode and fill level, the classifier's confidences, zone growth, progress
// and the error codes.
#include <gtest/gtest.h>

#include <cmath>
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

OmrZoneRecord Zone(int left, int top, int right, int bottom) {
  OmrZoneRecord z;
  std::memset(&z, 0, sizeof z);
  z.recordSize = VKIP_OMR_ZONE_RECORD_SIZE;
  z._rcBounds = RECT{left, top, right, bottom};
  z._nState = -7;
  z._uConfidence = 777;
  return z;
}

// The marks of the sheet, one per 60 x 60 zone at x = 20 + 80 k, y = 40.
enum Mark { kSolid, kEmptyRing, kCross, kHalf, kBlack, kWhite, kMarkCount };
const char* const kMarkNames[kMarkCount] = {"solid", "ring", "cross", "half", "black", "white"};

int ZoneLeft(int k) { return 20 + 80 * k; }

std::vector<Shape> SheetShapes() {
  std::vector<Shape> s;
  auto centre = [](int k) { return std::pair<double, double>(ZoneLeft(k) + 30, 70); };
  auto [sx, sy] = centre(kSolid);
  s.push_back(Disc(sx, sy, 18));
  auto [rx, ry] = centre(kEmptyRing);
  s.push_back(Ring(rx, ry, 18, 3));
  auto [cx, cy] = centre(kCross);
  s.push_back([cx, cy](int x, int y) {
    const double dx = x - cx, dy = y - cy;
    if (std::fabs(dx) > 17 || std::fabs(dy) > 17) return false;
    return std::fabs(dx - dy) < 2.5 || std::fabs(dx + dy) < 2.5;
  });
  auto [hx, hy] = centre(kHalf);
  s.push_back(Ring(hx, hy, 18, 3));
  s.push_back([hx, hy](int x, int y) { return y >= hy && std::hypot(x - hx, y - hy) <= 18; });
  // The black zone covers its grown rectangle whole.
  s.push_back(Box(ZoneLeft(kBlack) - 6, 34, ZoneLeft(kBlack) + 66, 106));
  return s;
}

struct Reading {
  int state;
  unsigned confidence;
  int code;
};

Reading Read(Mark mark, int32_t flags) {
  BitmapHolder page = Page(500, 180, SheetShapes());
  OmrZoneRecord z = Zone(ZoneLeft(mark), 40, ZoneLeft(mark) + 60, 100);
  const int code = V_IntOMR(page.get(), &z, 1, &flags);
  return {z._nState, z._uConfidence, code};
}

TEST(OmrZones, DrawnMarksPerModeAndLevel) {
  // confidence -1: any value in 50..100 (the reading depends on how the
  // stroke is rasterised, the state does not).
  struct Row {
    Mark mark;
    int32_t flags;
    int state;
    int confidence;
  };
  const Row rows[] = {
      // The whole-zone counts decide at once in every mode.
      {kBlack, 0x00, 1, 100}, {kBlack, 0x01, 1, 100}, {kBlack, 0x43, 1, 100},
      {kWhite, 0x00, 0, 100}, {kWhite, 0x01, 0, 100}, {kWhite, 0x22, 0, 100},
      // The ink reading: the black fraction of the zone against the level.
      {kSolid, 0x01, 1, 100}, {kSolid, 0x11, 1, 100}, {kSolid, 0x21, 0, 100}, {kSolid, 0x41, 0, 100},
      {kEmptyRing, 0x01, 1, 100}, {kEmptyRing, 0x11, 0, 100},
      {kHalf, 0x11, 1, 100}, {kHalf, 0x21, 0, 100},
      // The shape reading: a solid bubble fills the inner ellipse whole.
      {kSolid, 0x00, 1, 100}, {kSolid, 0x10, 1, 98}, {kSolid, 0x20, 1, 100}, {kSolid, 0x40, 1, 100},
      {kSolid, 0x03, 1, 100},
      // An empty ring leaves it blank.
      {kEmptyRing, 0x00, 0, 100}, {kEmptyRing, 0x10, 0, 100}, {kEmptyRing, 0x20, 0, 100},
      {kEmptyRing, 0x40, 0, 100}, {kEmptyRing, 0x03, 0, 100},
      // A cross and a half-filled bubble lie between.
      {kCross, 0x00, 1, -1}, {kCross, 0x10, 1, -1}, {kCross, 0x40, 0, -1},
      {kHalf, 0x00, 1, -1}, {kHalf, 0x10, 1, -1}, {kHalf, 0x40, 0, -1},
  };
  for (const Row& r : rows) {
    const Reading got = Read(r.mark, r.flags);
    SCOPED_TRACE(std::string(kMarkNames[r.mark]) + " flags " + std::to_string(r.flags));
    ASSERT_EQ(got.code, VKIP_OK);
    EXPECT_EQ(got.state, r.state);
    if (r.confidence >= 0) EXPECT_EQ(got.confidence, static_cast<unsigned>(r.confidence));
    else EXPECT_TRUE(got.confidence >= 50 && got.confidence <= 100) << got.confidence;
  }
}

TEST(OmrZones, InkModeCountsBlackPixelsAtTheDefaultLevel) {
  // Zones of 60 x 60 (no enlargement) holding 4 and 5 isolated black pixels.
  for (int specks : {4, 5}) {
    std::vector<Shape> s;
    for (int i = 0; i < specks; ++i) s.push_back(Box(30 + 8 * i, 50, 31 + 8 * i, 51));
    BitmapHolder page = Page(120, 120, s);
    OmrZoneRecord z = Zone(20, 20, 80, 80);
    const int32_t flags = 0x01;
    ASSERT_EQ(V_IntOMR(page.get(), &z, 1, &flags), VKIP_OK);
    EXPECT_EQ(z._nState, specks == 5 ? 1 : 0) << specks;
    EXPECT_EQ(z._uConfidence, 100u);
  }
}

TEST(OmrZones, AllWhiteZoneInTrimModesEndsWithTheAutoTrimError) {
  const Reading got = Read(kWhite, 0x03);
  EXPECT_EQ(got.code, VKIP_ERR_NOTALLOC);
  EXPECT_EQ(got.state, -7);
}

TEST(OmrZones, HighLevelRejectsInkTheMinimumFilterSpreads) {
  // A light speckle of single dots, 4 px apart: the 2 x 2 minimum filter
  // makes each inner dot four pixels (the dots along the trimmed edge
  // spread half into the margin that is cut off), a growth beyond 60. A
  // solid bubble barely grows and is read.
  std::vector<Shape> s = {[](int x, int y) {
    return x >= 40 && x < 80 && y >= 40 && y < 80 && x % 4 == 0 && y % 4 == 0;
  }};
  BitmapHolder page = Page(120, 120, s);
  OmrZoneRecord z = Zone(25, 25, 95, 95);
  const int32_t flags = 0x40;
  ASSERT_EQ(V_IntOMR(page.get(), &z, 1, &flags), VKIP_OK);
  EXPECT_EQ(z._nState, 0);
  EXPECT_EQ(z._uConfidence, 75u);
}

// A 1-bit copy whose candidate box is (10, 10, 10 + w, 10 + h), stroke
// thickness 1 (pixelCount small): the shrunk inner ellipse is the box
// shrunk by 3. `fraction` of that ellipse's pixels (in scan order) are
// black. Returns the ellipse's pixel count.
int ClassifierCopy(BitmapHolder* out, int w, int h, int blackNumerator, int blackDenominator) {
  BitmapHolder probe = vkiptest::MakeBitmap(w + 20, h + 20, 1, [](int, int) -> uint64_t { return 1; });
  const RECT shrunk = {13, 13, 10 + w - 3, 10 + h - 3};
  if (SetImageRegionEllipse(probe.get(), nullptr, &shrunk, VKP_COMBINE_SET) != VKIP_OK) return -1;
  std::vector<std::pair<int, int>> inside;
  for (int y = 0; y < h + 20; ++y)
    for (int x = 0; x < w + 20; ++x)
      if (IsPointInImageRegion(probe.get(), y, x)) inside.push_back({x, y});
  const size_t black = inside.size() * blackNumerator / blackDenominator;
  std::vector<std::vector<bool>> ink(h + 20, std::vector<bool>(w + 20, false));
  for (size_t i = 0; i < black; ++i) ink[inside[i].second][inside[i].first] = true;
  *out = vkiptest::MakeBitmap(w + 20, h + 20, 1, [&](int x, int y) -> uint64_t { return ink[y][x] ? 0 : 1; });
  return static_cast<int>(inside.size());
}

TEST(OmrZones, ClassifierConfidencesFollowTheFillRatio) {
  // Find a box whose shrunk ellipse holds a multiple of 5 pixels, so that
  // the ratios below are exact.
  int w = 30;
  BitmapHolder probe;
  while (ClassifierCopy(&probe, w, 30, 0, 1) % 5 != 0) ++w;
  struct Row {
    int level, num, den, state;
    unsigned confidence;
  };
  const Row rows[] = {
      {0x20, 3, 5, 1, 60},  // 50 + trunc(100 (0.6 - 0.5))
      {0x20, 1, 5, 0, 65},  // 50 + (100 - 70) / 2
      {0x10, 3, 5, 1, 72},  // 50 + trunc(65 x 0.35)
      {0x10, 1, 5, 0, 52},  // 50 + (100 - 95) / 2
      {0x40, 3, 5, 0, 60},  // 50 + (100 - 80) / 2
      {0x40, 1, 1, 1, 100}, // 50 + trunc(250 x 0.2)
      {0x40, 0, 1, 0, 100}, // no black pixel
  };
  for (const Row& r : rows) {
    BitmapHolder copy;
    ASSERT_GT(ClassifierCopy(&copy, w, 30, r.num, r.den), 0);
    const vkip::OmrMarkCandidate cand = {0, 2 * (w + 30 - 2), 10, 10, 10 + w, 40};
    OmrZoneRecord z = Zone(0, 0, 1, 1);
    ASSERT_EQ(vkip::ClassifyOmrMark(copy.get(), &z, cand, r.level), VKIP_OK);
    EXPECT_EQ(z._nState, r.state) << r.level << " " << r.num << "/" << r.den;
    EXPECT_EQ(z._uConfidence, r.confidence) << r.level << " " << r.num << "/" << r.den;
  }
  // A component that fills more than 85 per cent of its box is filled at
  // once, whatever the level.
  BitmapHolder copy;
  ClassifierCopy(&copy, w, 30, 0, 1);
  const vkip::OmrMarkCandidate full = {0, w * 30, 10, 10, 10 + w, 40};
  OmrZoneRecord z = Zone(0, 0, 1, 1);
  ASSERT_EQ(vkip::ClassifyOmrMark(copy.get(), &z, full, 0x20), VKIP_OK);
  EXPECT_EQ(z._nState, 1);
  EXPECT_EQ(z._uConfidence, 100u);
}

int VKAPI CountingProgress(int percent, void* user) {
  auto* seen = static_cast<std::vector<int>*>(user);
  seen->push_back(percent);
  return 1;
}
struct Stopper {
  std::vector<int> seen;
  int stopAt;
};
int VKAPI StoppingProgress(int percent, void* user) {
  auto* s = static_cast<Stopper*>(user);
  s->seen.push_back(percent);
  return percent >= s->stopAt ? 0 : 1;
}

TEST(OmrZones, ZonesGrowInPlaceAndProgressRunsOverThem) {
  BitmapHolder page = Page(500, 180, SheetShapes());
  OmrZoneRecord z[3] = {Zone(ZoneLeft(kSolid), 40, ZoneLeft(kSolid) + 60, 100),
                        Zone(480, 5, 500, 175),  // touches the right edge
                        Zone(100, 150, 114, 164)};  // 14 px: not grown
  const int32_t flags[3] = {0, 0x01, 0x01};
  std::vector<int> seen;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(CountingProgress, &seen, &old, &oldData);
  const int r = V_IntOMR(page.get(), z, 3, flags);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  ASSERT_EQ(r, VKIP_OK);
  // g = min(w, |h|) / 15: 4 for the 60 px zone, 1 for the 20 px one.
  EXPECT_EQ(z[0]._rcBounds.left, ZoneLeft(kSolid) - 4);
  EXPECT_EQ(z[0]._rcBounds.top, 36);
  EXPECT_EQ(z[0]._rcBounds.right, ZoneLeft(kSolid) + 64);
  EXPECT_EQ(z[0]._rcBounds.bottom, 104);
  EXPECT_EQ(z[1]._rcBounds.left, 479);
  EXPECT_EQ(z[1]._rcBounds.top, 4);
  EXPECT_EQ(z[1]._rcBounds.right, 499);  // clamped to width - 1
  EXPECT_EQ(z[1]._rcBounds.bottom, 176);
  EXPECT_EQ(z[2]._rcBounds.left, 100);
  EXPECT_EQ(z[2]._rcBounds.right, 114);
  EXPECT_EQ(z[0]._nState, 1);
  EXPECT_EQ(z[1]._nState, 0);
  const std::vector<int> tail(seen.end() - std::min<size_t>(seen.size(), 4), seen.end());
  EXPECT_EQ(tail, (std::vector<int>{33, 66, 99, 100}));

  // A callback answering 0 after the first zone stops the call there.
  Stopper stop{{}, 33};
  OmrZoneRecord y[3] = {Zone(ZoneLeft(kSolid), 40, ZoneLeft(kSolid) + 60, 100), Zone(200, 40, 260, 100),
                        Zone(300, 40, 360, 100)};
  SwapStatusCallback(StoppingProgress, &stop, &old, &oldData);
  const int stopped = V_IntOMR(page.get(), y, 3, flags);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(y[0]._nState, 1);
  EXPECT_EQ(y[1]._nState, -7);
  EXPECT_EQ(y[1]._rcBounds.left, 200);

  // Count 0 reports 100 and answers 1.
  seen.clear();
  SwapStatusCallback(CountingProgress, &seen, &old, &oldData);
  EXPECT_EQ(V_IntOMR(page.get(), y, 0, flags), VKIP_OK);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 100);
}

TEST(OmrZones, OneFlagsWordForAllZonesReadsAsIntOmr) {
  BitmapHolder page = Page(500, 180, SheetShapes());
  OmrZoneRecord a[2] = {Zone(ZoneLeft(kSolid), 40, ZoneLeft(kSolid) + 60, 100),
                        Zone(ZoneLeft(kEmptyRing), 40, ZoneLeft(kEmptyRing) + 60, 100)};
  OmrZoneRecord b[2] = {a[0], a[1]};
  const int32_t flags[2] = {0x20, 0x20};
  ASSERT_EQ(V_IntOMR(page.get(), a, 2, flags), VKIP_OK);
  ASSERT_EQ(V_OMR(page.get(), b, 2, 0x20), VKIP_OK);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
  EXPECT_EQ(a[0]._nState, 1);
  EXPECT_EQ(a[1]._nState, 0);
  // V_OMR answers what V_IntOMR answers.
  OmrZoneRecord bad = a[0];
  bad.recordSize = 24;
  EXPECT_EQ(V_OMR(page.get(), &bad, 1, 0), VKIP_ERR_SIZE);
  EXPECT_EQ(V_OMR(page.get(), nullptr, 1, 0), VKIP_ERR_PARAM);
}

TEST(OmrZones, RefusesBadInputsAndSurvivesFaults) {
  BitmapHolder page = Page(200, 120, {Disc(60, 60, 18)});
  OmrZoneRecord z = Zone(30, 30, 90, 90);
  const int32_t flags = 0;
  EXPECT_EQ(V_IntOMR(nullptr, &z, 1, &flags), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_IntOMR(page.get(), nullptr, 1, &flags), VKIP_ERR_PARAM);
  EXPECT_EQ(V_IntOMR(page.get(), &z, 1, nullptr), VKIP_ERR_PARAM);
  z.recordSize = 32;
  EXPECT_EQ(V_IntOMR(page.get(), &z, 1, &flags), VKIP_ERR_SIZE);
  z.recordSize = VKIP_OMR_ZONE_RECORD_SIZE;
  // A zone beyond the page cannot be cut out.
  OmrZoneRecord outside = Zone(400, 30, 460, 90);
  EXPECT_EQ(V_IntOMR(page.get(), &outside, 1, &flags), VKIP_ERR_PARAM);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  OmrZoneRecord zone = Zone(5, 5, 40, 40);
                  return V_IntOMR(in.bitmap, &zone, 1, &flags);
                },
                vkiptest::RandomFixture(64, 48, 3), codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  OmrZoneRecord zone = Zone(5, 5, 40, 40);
                  return V_OMR(in.bitmap, &zone, 1, 0);
                },
                vkiptest::RandomFixture(64, 48, 3), codes),
            "");
  auto make = [](BitmapRecord* out) {
    BitmapHolder p = Page(200, 120, {Disc(60, 60, 18), Ring(140, 60, 18, 3)});
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  for (int32_t f : {0x00, 0x20, 0x40, 0x01}) {
    const auto sweep = vkiptest::RunFaultSweep(make, [f](BitmapRecord* b) {
      OmrZoneRecord zones[2] = {Zone(30, 30, 90, 90), Zone(110, 30, 170, 90)};
      return V_OMR(b, zones, 2, f);
    });
    EXPECT_EQ(sweep.failures, "") << f;
    EXPECT_GT(sweep.allocPoints, 3) << f;
  }
}

}  // namespace
