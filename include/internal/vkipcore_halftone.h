/* Halftoning internals: the cell-pattern set and its generators, the
 * rotated 8 x 8 screen renderer, the block worker behind V_HalfToneBitmap
 * and the two-colour pattern worker behind V_HalfTonePatternBitmap.
 *
 * The pattern generators are inline so that every caller (and every test
 * program) runs the same code without linking against hidden symbols.
 *
 * Pattern set: for a cell side n (N = n * n cells) there are N + 1 patterns,
 * numbered 0..N, each N bytes in row-major order (cell r * n + c), 0xFF for
 * white and 0x00 for black. Pattern k serves the darkness level k of N:
 * pattern 0 for a white block, pattern N for a black one. For the computed
 * types a black cell of pattern k stays black in every pattern above k.
 *
 * Angles are in hundredths of a degree. The screen renderer steps through
 * its screen with the kernel's FixedCosine / FixedSine, which answer
 * lround(16384 * cos(a * pi / 18000)) and lround(16384 * sin(a * pi /
 * 18000)): at angles that are multiples of 9000 these are exact (0 or
 * +-16384) and the screen's position on every pixel is exact; at other
 * angles the output depends on those rounded values. */
#ifndef VKIPCORE_HALFTONE_H
#define VKIPCORE_HALFTONE_H

#include <cmath>
#include <cstdint>
#include <ctime>

#include "vkipcore.h"
#include "vkipcore_platform.h"
#include "vkipcore_utils.h"

/* Largest cell side of the block types: the pattern set of n = 64 is
 * 4097 x 4096 bytes (16 MB); the set grows as n^4. */
inline constexpr int kHalftoneMaxDimension = 64;

/* The angular constants of the generators. */
inline constexpr double kHtPi = 3.1415926535;
inline constexpr double kHtQuarterPi = 0.785398163375;
inline constexpr double kHtHalfPi = 1.57079632675;
inline constexpr double kHtThreeHalfPi = 4.71238898025;
inline constexpr double kHtTwoPi = 6.283185307;

/* The random dot order draws from HalftoneRandom (vkipcore_utils.h). */

namespace vkip {
namespace halftone {

inline double Sgn(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }
/* The rounding rules of the computed orders. */
inline int64_t RoundR1(double v) { return static_cast<int64_t>((std::fabs(v) + 0.50001) * Sgn(v)); }
inline int64_t RoundR2(double v) { return static_cast<int64_t>((std::fabs(v) + 0.5) * Sgn(v)); }
inline int64_t RoundR3(double v) { return static_cast<int64_t>(Sgn(v) * std::ceil(std::fabs(v))); }

/* Places the points of one computed order. The centre cell c = N / 2 is
 * black in patterns 1..N; every later point (x, y), an offset from the
 * centre, takes the next counter value (from 2) and makes the cell
 * c - Y * n - X black in the patterns counter..N. The offset works on the
 * linear index: a column offset past the row's edge lands in the
 * neighbouring row. A point outside 0..N-1, or with a counter above N,
 * changes nothing but still uses its counter value. */
class PointPlacer {
 public:
  PointPlacer(uint8_t** patterns, int n)
      : p_(patterns), n_(n), cells_(static_cast<int64_t>(n) * n), centre_(cells_ / 2) {
    for (int64_t k = 1; k <= cells_; ++k) p_[k][centre_] = 0x00;
  }
  void Place(int64_t x, int64_t y) {
    const int64_t i = centre_ - y * n_ - x;
    if (counter_ <= cells_ && i >= 0 && i < cells_)
      for (int64_t k = counter_; k <= cells_; ++k) p_[k][i] = 0x00;
    ++counter_;
  }
 private:
  uint8_t** p_;
  int64_t n_, cells_, centre_;
  int64_t counter_ = 2;
};

inline double ZeroBelow(double v, double limit) { return std::fabs(v) < limit ? 0.0 : v; }

/* Start angle j of a ring of m points: 0, +1, -1, +2, -2 ... steps. */
inline double RingStart(int j, int m, double step) {
  if (j % 2 == 0 && m >= 4) return -static_cast<double>(j) * step * 0.5;
  return static_cast<double>((j + 1) / 2) * step;
}

}  // namespace halftone
}  // namespace vkip

/* The generators. Each takes the pointer table of a set (patterns 0..N, all
 * white) and the side n; answers 1, -1 for a null table, -13 for n < 1. */

/* Type 2: a walk around each circle r = 1 .. n/2 by decreasing angle,
 * snapped to the quarter angles. */
inline int BuildCircleWalkPatterns(uint8_t** patterns, int n) {
  using namespace vkip::halftone;
  if (patterns == nullptr) return -1;
  if (n < 1) return -13;
  PointPlacer place(patterns, n);
  const double targets[4] = {kHtHalfPi, kHtPi, kHtThreeHalfPi, kHtTwoPi};
  for (int r = 1; r <= n / 2; ++r) {
    const double step = (90.0 / (2.0 * r)) * kHtPi / 180.0;
    const double t = step / 10.0;
    double theta = (r - 1) * step;
    while (std::fabs(theta) <= step + kHtTwoPi) {
      const double x = ZeroBelow(r * std::cos(theta), 0.00035);
      const double y = ZeroBelow(r * std::sin(theta), 0.00035);
      place.Place(RoundR3(x), RoundR3(y));
      theta -= step;
      for (double target : targets) {
        const double a = std::fabs(theta);
        if (a >= target - t && a <= target + t) theta = theta > 0 ? target : -target;
      }
    }
  }
  return 1;
}

namespace vkip {
namespace halftone {
/* The rings of types 3 and 4: per ring r the points at the start angles and
 * every quarter turn after them; point(theta) gives the offset. */
template <class Point>
inline void WalkRings(int n, bool integerStep, PointPlacer& place, Point&& point) {
  for (int r = 1; r <= n / 2; ++r) {
    const int m = 2 * r;
    const double step = integerStep ? static_cast<double>(90 / m) * kHtPi / 180.0
                                    : (90.0 / static_cast<double>(m)) * kHtPi / 180.0;
    for (int j = 0; j < m; ++j)
      for (double theta = RingStart(j, m, step); theta < kHtTwoPi; theta += kHtHalfPi) {
        double x, y;
        point(r, theta, &x, &y);
        place.Place(RoundR1(x), RoundR1(y));
      }
  }
}
}  // namespace halftone
}  // namespace vkip

/* Type 3: concentric rings of a circular spot. */
inline int BuildCircleRingPatterns(uint8_t** patterns, int n) {
  using namespace vkip::halftone;
  if (patterns == nullptr) return -1;
  if (n < 1) return -13;
  PointPlacer place(patterns, n);
  WalkRings(n, false, place, [](int r, double theta, double* x, double* y) {
    const double c = ZeroBelow(std::cos(theta + kHtQuarterPi), 1e-5);
    const double s = ZeroBelow(std::sin(theta + kHtQuarterPi), 1e-5);
    *x = r * c;
    *y = r * s;
  });
  return 1;
}

/* Type 4: rings of an elliptic spot of radii r and r / 2, turned by angle. */
inline int BuildEllipseRingPatterns(uint8_t** patterns, int n, int32_t angle) {
  using namespace vkip::halftone;
  if (patterns == nullptr) return -1;
  if (n < 1) return -13;
  PointPlacer place(patterns, n);
  const double turn = static_cast<double>(angle) * kHtPi / 18000.0;
  WalkRings(n, true, place, [turn](int r, double theta, double* x, double* y) {
    const double c = ZeroBelow(std::cos(theta), 1e-5);
    const double s = ZeroBelow(std::sin(theta), 1e-5);
    const double a = r * c;
    const double b = (r / 2) * s;
    const double rho = std::sqrt(a * a + b * b);
    const double phi = theta + turn;
    *x = std::cos(phi) * rho;
    *y = std::sin(phi) * rho;
  });
  return 1;
}

/* Type 6: lines at the angle, the centre line first, then the lines on
 * alternate sides of it. */
inline int BuildLinePatterns(uint8_t** patterns, int n, int32_t angle) {
  using namespace vkip::halftone;
  if (patterns == nullptr) return -1;
  if (n < 1) return -13;
  PointPlacer place(patterns, n);
  const double turn = static_cast<double>(angle) * kHtPi / 18000.0;
  auto put = [&](double b, double a) {
    const double theta = std::atan2(a, b);
    const double rho = std::sqrt(a * a + b * b);
    const double phi = theta + turn;
    place.Place(RoundR2(std::cos(phi) * rho), RoundR2(std::sin(phi) * rho));
  };
  int sigma = 1;
  for (int u = 0; u <= n - 2; ++u) {
    put(static_cast<double>((u / 2 + 1) * sigma), 0.0);
    sigma = -sigma;
  }
  int tau = 1;
  for (int i = 1; i <= n - 1; ++i) {
    const double a = static_cast<double>(((i - 1) / 2 + 1) * tau);
    tau = -tau;
    int kappa = 1;
    for (int j = 0; j <= n - 1; ++j) {
      double b = 0.0;
      if (j != 0) {
        b = static_cast<double>(((j - 1) / 2 + 1) * kappa);
        kappa = -kappa;
      }
      put(b, a);
    }
  }
  return 1;
}

/* Type 5: the centre, then every cell once in a pseudo-random order drawn
 * from random (a generator seeded from the clock when null). Pattern k
 * holds the centre and the first k drawn cells; pattern N is all black.
 * -1 also when the list of N cells cannot be allocated. */
inline int BuildRandomPatterns(uint8_t** patterns, int n, HalftoneRandom* random = nullptr) {
  if (patterns == nullptr) return -1;
  if (n < 1) return -13;
  HalftoneRandom clockSeeded;
  HalftoneRandom& rng = random ? *random : clockSeeded;
  const uint32_t cells = static_cast<uint32_t>(n) * static_cast<uint32_t>(n);
  for (uint32_t k = 1; k <= cells; ++k) patterns[k][cells / 2] = 0x00;
  uint32_t* list = static_cast<uint32_t*>(VK_ALLOC(cells, sizeof(uint32_t)));
  if (list == nullptr) return -1;
  for (uint32_t i = 0; i < cells; ++i) list[i] = i;
  uint32_t m = cells;
  for (uint32_t s = 1; s <= cells; ++s) {
    const uint32_t j = rng.Next(m);
    for (uint32_t k = s; k <= cells; ++k) patterns[k][list[j]] = 0x00;
    --m;
    if (j != m) list[j] = list[m];
  }
  VK_FREE(list);
  return 1;
}

/* Type 7: patterns from the caller's bitmaps. Item i of the list (at least
 * N + 1 items) is resized to n x n and becomes pattern N - i: item 0 serves
 * black blocks, item N white ones; a grey below 128 gives a black cell.
 * 1, -1 (memory), or the code of the list, copy, resize or row call. */
int LoadUserPatterns(uint8_t** patterns, int n, VKImageList* list);

/* Renders the bitmap through the rotated 8 x 8 screen (mode 0 clustered,
 * 1 dispersed) into a new 1-bit bitmap that replaces the caller's data.
 * A bit is 1 (white) where the pixel's grey exceeds the threshold.
 * Reports progress straight to the kernel's current status callback.
 * 1; -2 no bitmap / no data / short palette; -13 mode; -27 a depth it
 * cannot read (anything but 1..8, 12-bit grey, 16, 24, 32, 48, 64); -1
 * memory; the callback's or the access calls' codes. On failure the
 * caller's bitmap is unchanged. */
int RenderHalfToneScreen(BitmapRecord* bitmap, int mode, int32_t angle);

/* The work of V_HalfToneBitmap without the export's frame. Types 0 and 1
 * render the screen; types 2..7 rewrite every n x n block to the cell
 * pattern of its mean grey (samples 0 or the largest sample) and leave the
 * depth as it is; n = 1 converts to 1 bit at once. (The export itself
 * writes the block patterns straight into new 1-bit data: the same pixels
 * as this followed by the conversion to 1 bit, and nothing changes when it
 * fails.) random feeds type 5
 * (null: seeded from the clock). 1; -2; -13 (n below 1 or above 64, type
 * outside 0..7, type 7 without a list); -92 list shorter than n * n + 1;
 * -27; -1; codes of the calls it makes. A failure during the block pass
 * leaves the rows already written in their black-and-white form. */
int HalfToneBitmapWorker(BitmapRecord* bitmap, int halftoneType, int32_t angle, int dimension,
                         VKImageList* patternList, HalftoneRandom* random = nullptr);

/* ---------------- Two-colour pattern halftone ---------------- */

/* The work of V_HalfTonePatternBitmap with colours already split into
 * components in the sample range of the work (0..255, or 0..65535 when the
 * rows carry 16-bit samples; on 8-bit work larger components are taken as
 * 255). The page is made grey, the field of the pattern type is coloured
 * between back and fore colour and blended with each pixel's grey, inside
 * the bounding rectangle of the region. Progress: 31..35 while the rows
 * are read, 35..60 for the field, 60..100 while they are written. 1, -13
 * pattern type, -27 rows that are neither 8- nor 16-bit, -1 memory, a
 * progress answer other than 1, or the nested calls' codes; the grey step
 * has changed the page when a later step fails. */
int HalfTonePatternWorker(BitmapRecord* bitmap, uint32_t amplitude, uint32_t frequency,
                          uint32_t backR, uint32_t backG, uint32_t backB,
                          uint32_t foreR, uint32_t foreG, uint32_t foreB,
                          uint32_t spokeAmplitude, uint32_t spokeCount, int32_t spokeAngle,
                          int patternType);

/* T[i] = (i * k) / 65535 for i = 0..65535. */
void BuildScaleTable16(uint16_t* table, uint32_t k);

#endif /* VKIPCORE_HALFTONE_H */
