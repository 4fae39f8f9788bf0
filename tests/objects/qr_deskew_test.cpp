// QR perspective deskew on generated symbols: version 2 codes (25 modules,
// an alignment pattern) and version 1 codes (21 modules, none) drawn with
// 6-pixel modules, upright or seen through a perspective map, flipped or
// mirrored; the normalisation of the points, the rendered square, the
// refusals and injected faults.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "qr_symbols.h"
#include "vkipcore.h"
#include "vkipcore_qrdeskew.h"

namespace {

using vkiptest::BitmapHolder;

using Map = vkiptest::QrMap;
using Symbol = vkiptest::QrSymbol;

Symbol Make(int n, const Map& m, int w, int h) { return vkiptest::MakeQrSymbol(n, 6, m, w, h); }

const Map kShift = {1, 0, 60, 0, 1, 50, 0, 0};
// About 15 degrees of tilt about the vertical axis, a little rotation.
const Map kTilt = {1.05, 0.06, 80, -0.04, 0.98, 70, 0.0009, 0.0001};
// About 20 degrees of tilt, both ways, and a turn of 5 degrees.
const Map kSteep = {1.0, 0.09, 70, -0.09, 1.0, 80, 0.0012, 0.0006};

// The centre of the finder pattern drawn around (x, y) of the result.
POINT MeasuredCentre(BitmapRecord* b, int x, int y) {
  QrFinderMeasure m{};
  m.x = x;
  m.y = y;
  if (MeasureQrFinder(b, &m, 40) != 1) return {-1000, -1000};
  return {(m.core[0] + m.core[2]) / 2, (m.core[1] + m.core[3]) / 2};
}

TEST(QRPerspectiveDeskew, RendersAnUprightSquare) {
  struct Case {
    const char* what;
    int n;
    const Map* m;
  } cases[] = {{"version 2, upright", 25, &kShift}, {"version 2, tilted", 25, &kTilt}, {"version 2, steep", 25, &kSteep}};
  for (const Case& c : cases) {
    Symbol s = Make(c.n, *c.m, 320, 300);
    POINT p[3] = {s.finders[0], s.finders[1], s.finders[2]};
    ASSERT_EQ(V_QRPerspectiveDeskew(s.page.get(), p), 1) << c.what;
    const int side = s.page->pixelWidth;
    EXPECT_EQ(s.page->pixelHeight, side) << c.what;
    EXPECT_EQ(s.page->bitDepth, 1) << c.what;
    // Side s + 2h + 200: the corner finder centred at (h + 100, h + 100).
    const int sMin = std::min(p[1].x - p[0].x, p[2].y - p[0].y);
    const int h = (side - 200 - sMin) / 2;
    ASSERT_GT(h, 10) << c.what;
    const POINT a = MeasuredCentre(s.page.get(), h + 100, h + 100);
    const POINT b = MeasuredCentre(s.page.get(), h + 100 + sMin, h + 100);
    const POINT d = MeasuredCentre(s.page.get(), h + 100, h + 100 + sMin);
    // The given centres are whole pixels, enlarged by the map where the
    // finder was seen small: the corner finder lands within 2 px of its
    // place, and the three finders on a square within 1 px.
    EXPECT_NEAR(a.x, h + 100, 2) << c.what;
    EXPECT_NEAR(a.y, h + 100, 2) << c.what;
    EXPECT_NEAR(b.x - a.x, sMin, 1) << c.what;
    EXPECT_NEAR(b.y, a.y, 1) << c.what;
    EXPECT_NEAR(d.y - a.y, sMin, 1) << c.what;
    EXPECT_NEAR(d.x, a.x, 1) << c.what;
  }
}

// A version 1 symbol has no alignment pattern: the fourth point falls back
// to a nearly square dark component near the expected place (here a data
// module, so the fourth corner of the map is only roughly right), and the
// call still renders the square of the finders' size.
TEST(QRPerspectiveDeskew, SymbolWithoutAlignmentPatternTakesTheFallbackPoint) {
  Symbol s = Make(21, kShift, 260, 240);
  POINT p[3] = {s.finders[0], s.finders[1], s.finders[2]};
  ASSERT_EQ(V_QRPerspectiveDeskew(s.page.get(), p), 1);
  const int sMin = std::min(p[1].x - p[0].x, p[2].y - p[0].y);
  EXPECT_EQ(s.page->pixelWidth, s.page->pixelHeight);
  EXPECT_EQ((s.page->pixelWidth - 200 - sMin) % 2, 0);
  const int h = (s.page->pixelWidth - 200 - sMin) / 2;
  EXPECT_NEAR(h, 21, 2);
}

TEST(QRPerspectiveDeskew, NormalisesPointsFlipsAndMirrors) {
  Symbol ref = Make(25, kShift, 320, 300);
  const int W = 320, H = 300;
  // Points in the other order: reordered in place.
  {
    Symbol s = Make(25, kShift, W, H);
    POINT p[3] = {s.finders[0], s.finders[2], s.finders[1]};
    ASSERT_EQ(V_QRPerspectiveDeskew(s.page.get(), p), 1);
    EXPECT_EQ(p[1].x, s.finders[1].x);
    EXPECT_EQ(p[2].y, s.finders[2].y);
  }
  // The page flipped (corner finder at the bottom) and mirrored.
  for (bool flip : {true, false}) {
    Symbol s = Make(25, kShift, W, H);
    ASSERT_EQ(flip ? FlipImageVertically(s.page.get()) : MirrorImage(s.page.get()), 1);
    POINT p[3];
    for (int k = 0; k < 3; ++k)
      p[k] = flip ? POINT{s.finders[k].x, H - s.finders[k].y - 1} : POINT{W - s.finders[k].x - 1, s.finders[k].y};
    ASSERT_EQ(V_QRPerspectiveDeskew(s.page.get(), p), 1) << flip;
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(p[k].x, s.finders[k].x) << flip;
      EXPECT_EQ(p[k].y, s.finders[k].y) << flip;
    }
    POINT q[3] = {ref.finders[0], ref.finders[1], ref.finders[2]};
    Symbol plain = Make(25, kShift, W, H);
    ASSERT_EQ(V_QRPerspectiveDeskew(plain.page.get(), q), 1);
    EXPECT_TRUE(vkiptest::ComparePixels(*plain.page, *s.page).same()) << flip;
  }
}

TEST(QRPerspectiveDeskew, Refusals) {
  struct Case {
    const char* what;
    POINT p[3];
    int code;
  } cases[] = {
      {"centre at x = 2", {{2, 71}, {195, 71}, {60, 195}}, 0},
      {"centre at x = 0", {{0, 71}, {195, 71}, {60, 195}}, -13},
      {"centre at y = 0", {{81, 0}, {195, 0}, {81, 195}}, -13},
  };
  for (const Case& c : cases) {
    Symbol s = Make(25, kShift, 320, 300);
    POINT p[3] = {c.p[0], c.p[1], c.p[2]};
    EXPECT_EQ(V_QRPerspectiveDeskew(s.page.get(), p), c.code) << c.what;
    EXPECT_EQ(s.page->bitDepth, 1) << c.what;
  }
  BitmapHolder colour = vkiptest::MakeBitmap(64, 64, 24);
  colour->highestBit = -1;
  POINT p[3] = {{20, 20}, {40, 20}, {20, 40}};
  EXPECT_EQ(V_QRPerspectiveDeskew(colour.get(), p), -13);
  EXPECT_EQ(colour->highestBit, 23);
  Symbol s = Make(25, kShift, 240, 230);
  EXPECT_EQ(V_QRPerspectiveDeskew(s.page.get(), nullptr), VKIP_ERR_NULL);

  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int) {
    Symbol sym = Make(25, kShift, 240, 230);
    return DuplicateImage(out, sym.page.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const POINT f[3] = {s.finders[0], s.finders[1], s.finders[2]};
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [f](const vkiptest::CallInput& in) {
                  POINT p[3] = {f[0], f[1], f[2]};
                  return V_QRPerspectiveDeskew(in.bitmap, p);
                },
                make, codes),
            "");
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) { return make(out, 1); },
      [f](BitmapRecord* b) {
        POINT p[3] = {f[0], f[1], f[2]};
        return V_QRPerspectiveDeskew(b, p);
      });
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 0);
}

}  // namespace
