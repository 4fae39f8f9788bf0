// QR finder and alignment patterns measured on drawn 1-bit pages.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_qrdeskew.h"

namespace {

using vkiptest::BitmapHolder;

// A 1-bit page (bit 1 white) with dark squares: each {left, top, size}
// drawn dark, then {left, top, size} of light squares over them, in order.
struct Square {
  int left, top, size;
  bool dark;
};
BitmapHolder Page(int w, int h, const std::vector<Square>& squares) {
  return vkiptest::MakeBitmap(w, h, 1, [squares](int x, int y) -> uint64_t {
    uint64_t v = 1;
    for (const Square& s : squares)
      if (x >= s.left && x < s.left + s.size && y >= s.top && y < s.top + s.size) v = s.dark ? 0 : 1;
    return v;
  });
}

// A finder pattern of 6-pixel modules centred near (cx, cy).
std::vector<Square> Finder(int cx, int cy) {
  return {{cx - 21, cy - 21, 42, true}, {cx - 15, cy - 15, 30, false}, {cx - 9, cy - 9, 18, true}};
}

TEST(QrFinderMeasure, NestedRingsAndProfiles) {
  struct Case {
    const char* what;
    std::vector<Square> squares;
    bool outer;
    int halfSize;
  };
  auto touching = [](bool speck) {
    // A block joined to the outer ring: the outer component is far too large.
    auto s = Finder(80, 80);
    s.push_back({100, 30, 90, true});
    // A speck in the light ring on the centre row shortens the left profile.
    if (speck) s.push_back({68, 79, 2, true});
    return s;
  };
  const Case cases[] = {
      // The outer ring's corner box: 80 - 59, 80 - 58, 101 - 80, 100 - 80.
      {"a plain finder", Finder(80, 80), true, 20},
      // Core extents plus twice the ring (21, 20, 19, 20), then 7 (e + 1) / 5.
      {"outer ring touching a block", touching(false), false, 28},
      // Profiles 11 .. 20 disagree: 7 (e + 1) / 3 of the core's own extents.
      {"touching, and a speck in the ring", touching(true), false, 21},
  };
  for (const Case& c : cases) {
    BitmapHolder page = Page(200, 170, c.squares);
    QrFinderMeasure m{};
    m.x = 80;
    m.y = 80;
    ASSERT_EQ(MeasureQrFinder(page.get(), &m, 40), 1) << c.what;
    EXPECT_LT(m.core[0], 80) << c.what;
    EXPECT_GT(m.core[2], 80) << c.what;
    EXPECT_NEAR(m.coreSide, 18, 1) << c.what;
    EXPECT_LT(m.ring[0], m.core[0]) << c.what;
    EXPECT_EQ(m.outer[0] != 0, c.outer) << c.what;
    EXPECT_EQ(m.halfSize, c.halfSize) << c.what;
  }
}

TEST(QrFinderMeasure, NothingToMeasure) {
  BitmapHolder page = Page(120, 120, Finder(60, 60));
  QrFinderMeasure m{};
  m.x = 2;
  m.y = 60;
  EXPECT_EQ(MeasureQrFinder(page.get(), &m, 30), 0);
  EXPECT_EQ(m.core[2], 0);
  m.x = 117;
  EXPECT_EQ(MeasureQrFinder(page.get(), &m, 30), 0);
  BitmapHolder blank = Page(120, 120, {});
  m.x = 60;
  EXPECT_EQ(MeasureQrFinder(blank.get(), &m, 30), 0);
}

TEST(QrFinderMeasure, RingGap) {
  const uint8_t p[] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
  EXPECT_EQ(MeasureRingGap(p, 2, 8), 2 * 4 - 2);  // second 0 in a row at 6
  EXPECT_EQ(MeasureRingGap(p, 4, 0), 0);          // single 0s only
  EXPECT_EQ(MeasureRingGap(p, 8, 0), 2 * 2 - 2);
}

TEST(QrAlignmentPattern, RingCentreBlobsAndFallback) {
  // An alignment pattern: 5 x 5 modules dark, 3 x 3 light, 1 dark.
  const std::vector<Square> pattern = {{70, 70, 30, true}, {76, 76, 18, false}, {82, 82, 6, true}};
  struct Case {
    const char* what;
    std::vector<Square> squares;
    int result;
    POINT point;
  } cases[] = {
      {"ring with a dark centre", pattern, 1, {84, 84}},
      {"two blobs, the larger off centre", {{70, 70, 30, true}, {76, 76, 18, false}, {77, 77, 5, true},
                                            {89, 89, 4, true}}, 1, {0, 0}},
      {"no ring: a small dark square", {{80, 82, 10, true}}, 1, {84, 86}},
      {"nothing of the size", {{80, 82, 3, true}}, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    BitmapHolder page = Page(170, 170, c.squares);
    POINT p = {-1, -1};
    const RECT window = {40, 40, 130, 130};
    ASSERT_EQ(FindQrAlignmentPattern(page.get(), &p, 18, window, 85, 85), c.result) << c.what;
    if (c.result == 1 && c.point.x != 0) {
      EXPECT_NEAR(p.x, c.point.x, 1) << c.what;
      EXPECT_NEAR(p.y, c.point.y, 1) << c.what;
    }
    if (std::string(c.what).find("blobs") != std::string::npos) {
      // The ring counts as having no dark centre: its own centre.
      EXPECT_NEAR(p.x, 85, 2) << c.what;
      EXPECT_NEAR(p.y, 85, 2) << c.what;
    }
  }
}

TEST(QrWindowTracer, ShapesCrossingTheWindowEdgeCloseInside) {
  BitmapHolder page = Page(100, 100, {{40, 10, 12, true}});  // rows 10..21
  ObjectRecord *ink, *holes;
  int n, h;
  ASSERT_EQ(TraceWindowComponents(page.get(), &ink, &holes, &n, &h, nullptr, nullptr, 0, 0, 20, 15, 80, 60), 1);
  ASSERT_EQ(n, 1);
  EXPECT_GE(ink[0].top, 15);
  EXPECT_LE(ink[0].bottom, 22);
  VK_FREE(ink);
  if (holes) VK_FREE(holes);
  // An empty window.
  ASSERT_EQ(TraceWindowComponents(page.get(), &ink, &holes, &n, &h, nullptr, nullptr, 0, 0, 60, 50, 90, 90), 0);
  EXPECT_EQ(ink, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(QrWindowTracer, FaultSweepLeavesNothingBehind) {
  auto make = [](BitmapRecord* out) {
    BitmapHolder page = Page(120, 120, Finder(60, 60));
    return DuplicateImage(out, page.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    QrFinderMeasure m{};
    m.x = 60;
    m.y = 60;
    const int r = MeasureQrFinder(b, &m, 30);
    return r == 1 && m.halfSize > 0 ? 1 : (r == 1 ? -99999 : r);
  });
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 0);
}

}  // namespace
