// Filter kernels of the resampling resize and the contribution tables built
// from them.
//
// The kernels keep their decimal constants as they are written (5.333333
// and 10.666666 in the Mitchell cubic, pi as 3.142 in the Lanczos and
// raised-cosine kernels), so that the integer weights they give are those
// of the tables callers know. A weight is kernel(x) * 1024 truncated toward
// zero; a zero weight is not stored.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vkipcore_resize.h"

namespace {

constexpr double kPi = 3.142;

double Cube(double t) { return t * t * t; }
// Truncated power from which the cubic B-spline is summed; clamping negatives to zero switches
// each term on at its own knot.
double PositiveCube(double t) { return t > 0.0 ? t * t * t : 0.0; }

double TriangleKernel(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}

double HermiteKernel(double x) {
  x = std::fabs(x);
  return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}

double BellKernel(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0.0;
}

// Expanding the outer branch of BellKernel gives this same polynomial, so both methods draw one
// curve: 0.75 at 0, 0.5 at 0.5, 0 at 1.5.
double QuadraticBSplineKernel(double x) {
  x = std::fabs(x);
  if (x <= 0.5) return 0.75 - x * x;
  if (x <= 1.5) return 0.5 * x * x - 1.5 * x + 1.125;
  return 0.0;
}

double CubicBSplineKernel(double x) {
  // The sum below has no term for the knot at x = 2 and would not fall back to zero past it, so
  // this cut-off is required.
  if (std::fabs(x) >= 2.0) return 0.0;
  return (PositiveCube(x + 2.0) - 4.0 * PositiveCube(x + 1.0) + 6.0 * PositiveCube(x) -
          4.0 * PositiveCube(x - 1.0)) /
         6.0;
}

double BoxKernel(double x) { return std::fabs(x) <= 0.5 ? 1.0 : 0.0; }

double Sinc(double t) {
  // Avoids 0/0 at the centre tap.
  if (t == 0.0) return 1.0;
  t *= kPi;
  return std::sin(t) / t;
}

double Lanczos3Kernel(double x) {
  return std::fabs(x) < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}

double MitchellKernel(double x) {
  x = std::fabs(x);
  if (x < 1.0) return (7.0 * Cube(x) - 12.0 * x * x + 5.333333) / 6.0;
  if (x < 2.0) return (12.0 * x * x - 2.3333333 * Cube(x) - 20.0 * x + 10.666666) / 6.0;
  return 0.0;
}

double RaisedCosineKernel(double x) {
  return (x >= -1.0 && x <= 1.0) ? (std::cos(kPi * x) + 1.0) * 0.5 : 0.0;
}

double CatmullRomKernel(double x) {
  x = std::fabs(x);
  if (x <= 1.0) return 1.5 * Cube(x) - 2.5 * x * x + 1.0;
  if (x <= 2.0) return 2.5 * x * x - 0.5 * Cube(x) - 4.0 * x + 2.0;
  return 0.0;
}

double InterpolatingQuadraticKernel(double x) {
  x = std::fabs(x);
  if (x <= 0.5) return 1.0 - 2.0 * x * x;
  if (x <= 1.5) return x * x - 2.5 * x + 1.5;
  return 0.0;
}

double SixPointCubicKernel(double x) {
  x = std::fabs(x);
  if (x <= 1.0) return 1.3333333 * Cube(x) - 2.3333333 * x * x + 1.0;
  if (x <= 2.0) return 3.0 * x * x - 0.5833333333 * Cube(x) - 4.916666666666 * x + 2.5;
  if (x <= 3.0) return 0.0833333333 * Cube(x) - 0.666666666 * x * x + 1.75 * x - 1.5;
  return 0.0;
}

using Kernel = double (*)(double);

Kernel KernelOf(int method) {
  switch (method) {
    case 5: return TriangleKernel;
    case 6: return HermiteKernel;
    case 7: return BellKernel;
    case 8: return QuadraticBSplineKernel;
    case 9: return CubicBSplineKernel;
    case 10: return BoxKernel;
    case 11: return Lanczos3Kernel;
    case 12: return MitchellKernel;
    case 13: return RaisedCosineKernel;
    case 14: return CatmullRomKernel;
    case 15: return InterpolatingQuadraticKernel;
    case 16: return SixPointCubicKernel;
    default: return nullptr;
  }
}

}  // namespace

double ResampleKernel(int method, double x) {
  const Kernel k = KernelOf(method);
  return k ? k(x) : 0.0;
}

// Half-width beyond which the kernel of the same method number is zero. Keep it in step with
// KernelOf: a smaller value would cut off taps.
double ResampleSupport(int method) {
  switch (method) {
    case 5: case 6: case 13: return 1.0;
    case 7: case 8: case 15: return 1.5;
    case 9: case 12: case 14: return 2.0;
    case 10: return 0.5;
    case 11: case 16: return 3.0;
    default: return 0.0;
  }
}

// Fills, for each of n target pixels, up to stride source indexes and weights, so entries must
// hold n * stride items. An unknown method leaves every count and sum at 0. Only window mode
// writes last.
void BuildContributions(int32_t n, int32_t step, int32_t stride, int32_t sourceSize, int windowMode,
                        int32_t firstWindowRow, int method, int32_t* count, int32_t* sum, int32_t* last,
                        ContributionEntry* entries, int32_t spareSlot, double support) {
  const Kernel kernel = KernelOf(method);
  const double scale = static_cast<double>(n) / sourceSize;
  // Shrinking widens the kernel over the source. Halving with the triangle kernel gives s = 2 and,
  // away from the edges, weights 256, 768, 768, 256. They total 2048 rather than 1024, so the sum
  // differs with scale.
  const double s = scale >= 1.0 ? support : support / scale;
  int32_t shift = 0, lastLoaded = firstWindowRow;
  for (int32_t i = 0; i < n; ++i) {
    count[i] = 0;
    sum[i] = 0;
    const double center = (i + 0.5) / scale;
    int32_t left = static_cast<int32_t>(std::floor(center - s));
    int32_t right = static_cast<int32_t>(std::ceil(center + s));
    if (left < 0) left = 0;
    if (right > sourceSize - 1) right = sourceSize - 1;
    if (windowMode) {
      // The window slides to take in the newest row. shift and lastLoaded grow together, so that
      // row keeps index firstWindowRow: starting at 4, right = 6 makes shift 2 and row 6 gets
      // index 4.
      if (right > lastLoaded && right < sourceSize) {
        shift += right - lastLoaded;
        lastLoaded = right;
      }
      last[i] = right;
    }
    ContributionEntry* e = entries + static_cast<ptrdiff_t>(i) * stride;
    // The stride test keeps a pixel out of its neighbour's entries; once full, the rightmost taps
    // are dropped.
    for (int32_t j = left; j <= right && count[i] < stride; ++j) {
      double x = center - j - 0.5;
      if (scale <= 1.0) x *= scale;
      const int32_t w = kernel ? static_cast<int32_t>(kernel(x) * 1024.0) : 0;
      if (w == 0) continue;
      int32_t index = j * step;
      if (windowMode) {
        index = j - shift;
        // The row just before the window lives in the spare slot.
        if (index == -1) index = spareSlot;
      }
      e[count[i]].index = index;
      e[count[i]].weight = w;
      ++count[i];
      sum[i] += w;
    }
  }
}
