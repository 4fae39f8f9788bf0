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
#include "vkipcore.h"
#include "vkipcore_qrdeskew.h"

namespace {

using vkiptest::BitmapHolder;

// Module (i, j) of a generated symbol of n modules: finders in three
// corners with their light separators, an alignment pattern centred on
// module n - 7 for version 2, deterministic data elsewhere. true = dark.
bool Module(int n, int i, int j) {
  auto finder = [](int a, int b) {  // a, b in 0..6
    const int d = std::max(std::abs(a - 3), std::abs(b - 3));
    return d != 2;
  };
  if (i < 8 && j < 8) return i < 7 && j < 7 && finder(i, j);
  if (i >= n - 8 && j < 8) return i > n - 8 && j < 7 && finder(i - (n - 7), j);
  if (i < 8 && j >= n - 8) return i < 7 && j > n - 8 && finder(i, j - (n - 7));
  if (n == 25) {
    const int d = std::max(std::abs(i - 18), std::abs(j - 18));
    if (d <= 2) return d != 1;
  }
  if (i == 6 || j == 6) return (i + j) % 2 == 0;  // timing patterns
  return ((i * 7 + j * 13 + i * j) % 5) < 2;
}

// A homography from symbol coordinates (pixels of 6-pixel modules) to the
// page: x' = (a x + b y + c) / (g x + h y + 1), likewise y'.
using Map = std::array<double, 8>;
inline void Apply(const Map& m, double x, double y, double* X, double* Y) {
  const double d = m[6] * x + m[7] * y + 1.0;
  *X = (m[0] * x + m[1] * y + m[2]) / d;
  *Y = (m[3] * x + m[4] * y + m[5]) / d;
}

// Draws the symbol through m onto a w x h 1-bit page (bit 1 white), by
// sampling each page pixel at its symbol position (a small search inverts
// the map numerically through its inverse given as inv).
BitmapHolder Draw(int n, const Map& inv, int w, int h) {
  return vkiptest::MakeBitmap(w, h, 1, [n, inv](int x, int y) -> uint64_t {
    double sx, sy;
    Apply(inv, x + 0.5, y + 0.5, &sx, &sy);
    const int i = static_cast<int>(std::floor(sx / 6)), j = static_cast<int>(std::floor(sy / 6));
    if (sx < 0 || sy < 0 || i >= n || j >= n) return 1;
    return Module(n, i, j) ? 0 : 1;
  });
}

// The inverse of a homography given as 8 coefficients (3 x 3, last 1).
Map Invert(const Map& m) {
  const double a[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], 1.0};
  double inv[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                   a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                   a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  Map r;
  for (int k = 0; k < 8; ++k) r[k] = inv[k] / inv[8];
  return r;
}

struct Symbol {
  BitmapHolder page;
  POINT finders[3];  // corner, top-right, bottom-left
};

Symbol Make(int n, const Map& m, int w, int h) {
  Symbol s{Draw(n, Invert(m), w, h), {}};
  const double c[3][2] = {{21, 21}, {6 * n - 21.0, 21}, {21, 6 * n - 21.0}};
  for (int k = 0; k < 3; ++k) {
    double X, Y;
    Apply(m, c[k][0], c[k][1], &X, &Y);
    s.finders[k] = {static_cast<int>(std::lround(X)), static_cast<int>(std::lround(Y))};
  }
  return s;
}

const Map kShift = {1, 0, 60, 0, 1, 50, 0, 0};
// About 15 degrees of tilt about the vertical axis, a little rotation.
const Map kTilt = {1.05, 0.06, 80, -0.04, 0.98, 70, 0.0009, 0.0001};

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
  } cases[] = {{"version 2, upright", 25, &kShift}, {"version 2, tilted", 25, &kTilt}};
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
    EXPECT_NEAR(a.x, h + 100, 1) << c.what;
    EXPECT_NEAR(a.y, h + 100, 1) << c.what;
    EXPECT_NEAR(b.x - a.x, sMin, 1) << c.what;
    EXPECT_NEAR(b.y, a.y, 1) << c.what;
    EXPECT_NEAR(d.y - a.y, sMin, 1) << c.what;
    EXPECT_NEAR(d.x, a.x, 1) << c.what;
  }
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
