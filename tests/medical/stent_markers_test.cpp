// Stent marker detection: positions and order of two dark dots, the inset
// and clipped hint, the blanked square, deep dots on 8 and 16 bits, the
// top-hat, the export's list access and injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// A flat frame with dark 5 x 5 dots centred at the given points.
struct Dot { int x, y, value; };
void Paint(BitmapRecord* b, int background, const std::vector<Dot>& dots) {
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) SetSample(b, y, x, background);
  for (const Dot& d : dots)
    for (int y = d.y - 2; y <= d.y + 2; ++y)
      for (int x = d.x - 2; x <= d.x + 2; ++x)
        if (x >= 0 && y >= 0 && x < b->pixelWidth && y < b->pixelHeight) SetSample(b, y, x, d.value);
}

MarkerPair Detect(const BitmapRecord* b, RECT hint) {
  MarkerPair p = {-1, -1, -1, -1};
  DetectMarkerPair(b, &p, &hint);
  return p;
}

TEST(StentMarkers, TwoDotsLowerOneFirstAtTheirBottomLeftPixels) {
  struct Case { int bits, background, dot; };
  // Deeper than half the range on both depths: the top-hat must not wrap.
  for (const Case& c : {Case{8, 180, 40}, Case{8, 250, 10}, Case{16, 50000, 1000}, Case{16, 1200, 200}}) {
    TestBitmap b(200, 150, c.bits, 2);
    Paint(b.get(), c.background, {{60, 50, c.dot}, {120, 90, c.dot}});
    const MarkerPair p = Detect(b.get(), RECT{0, 0, 199, 149});
    EXPECT_EQ(p.x1, 118) << c.bits << "/" << c.dot;  // lower dot: bottom row, left column
    EXPECT_EQ(p.y1, 92) << c.bits << "/" << c.dot;
    EXPECT_EQ(p.x2, 58) << c.bits << "/" << c.dot;
    EXPECT_EQ(p.y2, 52) << c.bits << "/" << c.dot;
    EXPECT_EQ(GetSample(b.get(), 50, 60), c.dot);  // the frame itself is untouched
  }
}

TEST(StentMarkers, HintIsInsetAndTheBlankedSquareIs23Wide) {
  TestBitmap b(120, 120, 8, 2);
  // A deep dot at (40, 60) and a shallower one 10 columns to its right,
  // partly inside the 23 x 23 square around marker 1 (38, 62): what is left
  // of it starts at column 38 + 11 + 1. A dot at column 3 is outside the
  // search rectangle 5..95 and never found.
  Paint(b.get(), 200, {{40, 60, 20}, {50, 60, 100}, {3, 30, 0}});
  const MarkerPair p = Detect(b.get(), RECT{0, 0, 100, 100});
  EXPECT_EQ(p.x1, 38);
  EXPECT_EQ(p.y1, 62);
  EXPECT_EQ(p.x2, 50);
  EXPECT_EQ(p.y2, 62);
}

TEST(StentMarkers, HintsOutsideTheFrameReadNothingOutside) {
  TestBitmap b(100, 80, 16, 2);
  // Marker 1 next to the corner: the square blanked around it (half size 40
  // for this hint) stops at the frame's edges.
  Paint(b.get(), 3000, {{6, 6, 100}, {90, 70, 500}});
  const MarkerPair p = Detect(b.get(), RECT{-50, -50, 300, 300});
  EXPECT_EQ(p.x1, 4);
  EXPECT_EQ(p.y1, 8);
  EXPECT_EQ(p.x2, 88);
  EXPECT_EQ(p.y2, 72);
  // Entirely outside, or a frame of another depth: no pair.
  EXPECT_EQ(Detect(b.get(), RECT{500, 500, 900, 900}).x1, -1);
  TestBitmap colour(40, 40, 24, 1);
  EXPECT_EQ(Detect(colour.get(), RECT{0, 0, 39, 39}).x1, -1);
}

TEST(StentMarkers, TopHatMakesDarkSpotsPeaksAsHighAsTheyAreDeep) {
  TestBitmap b(40, 30, 16, 2);
  Paint(b.get(), 60000, {{20, 15, 100}});
  const RECT r = {5, 5, 34, 24};
  ASSERT_EQ(MarkerTopHat(b.get(), &r), VKIP_OK);
  EXPECT_EQ(GetSample(b.get(), 15, 20), 59900);
  EXPECT_EQ(GetSample(b.get(), 10, 10), 0);
  EXPECT_EQ(GetSample(b.get(), 2, 2), 60000);  // outside the rectangle
}

TEST(StentMarkers, ExportReadsTheListFrame) {
  VKImageList* list = CreateImageList();
  ASSERT_NE(list, nullptr);
  BitmapRecord frame;
  std::memset(&frame, 0, sizeof frame);
  ASSERT_EQ(CreateImage(&frame, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 80, 60, 8, 2, nullptr, 1, nullptr, 0),
            VKIP_OK);
  Paint(&frame, 150, {{20, 20, 10}, {60, 40, 10}});
  ASSERT_EQ(ImageListAppend(list, &frame, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);  // the list owns the data now
  const RECT hint = {0, 0, 79, 59};
  POINT a = {7, 7}, c = {7, 7};
  ASSERT_EQ(V_DetectFirstMarkers(list, 0, &hint, &a, &c), VKIP_OK);
  EXPECT_EQ(a.x, 58);
  EXPECT_EQ(a.y, 42);
  EXPECT_EQ(c.x, 18);
  EXPECT_EQ(c.y, 22);
  const RECT away = {200, 200, 300, 300};
  ASSERT_EQ(V_DetectFirstMarkers(list, 0, &away, &a, &c), VKIP_OK);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(V_DetectFirstMarkers(list, 1, &hint, &a, &c), VKIP_ERR_PARAM);
  EXPECT_EQ(V_DetectFirstMarkers(list, 0, nullptr, &a, &c), VKIP_ERR_NULL);
  EXPECT_EQ(V_DetectFirstMarkers(list, 0, &hint, nullptr, &c), VKIP_ERR_NULL);
  DestroyImageList(list);
}

TEST(StentMarkers, FaultsLeaveThePairAndLeakNothing) {
  auto make = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 60, 50, 16, 2, nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) Paint(out, 4000, {{15, 15, 100}, {45, 35, 200}});
    return r;
  };
  // Every run must give either no pair or exactly the pair of the run
  // without faults.
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) -> int {
    MarkerPair p = {-1, -1, -1, -1};
    const RECT hint = {0, 0, 59, 49};
    DetectMarkerPair(b, &p, &hint);
    if (p.x1 == -1) return VKIP_ERR_FAIL;
    return p.x1 == 13 && p.y1 == 17 && p.x2 == 43 && p.y2 == 37 ? VKIP_OK : -999;
  });
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 3);
}

}  // namespace
