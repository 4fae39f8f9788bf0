/*
 * Draws a QR-like symbol under a projective map and reports where its three finder centres land.
 * MakeQrSymbol runs each pixel centre back through the inverse map to a module, so the drawn
 * symbol has no holes, and asks QrModule for its colour. The finder centres go through the forward
 * map instead.
 */
#include "qr_symbols.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vkiptest {

namespace {

void Apply(const QrMap& m, double x, double y, double* X, double* Y) {
  const double d = m[6] * x + m[7] * y + 1.0;
  *X = (m[0] * x + m[1] * y + m[2]) / d;
  *Y = (m[3] * x + m[4] * y + m[5]) / d;
}

QrMap Invert(const QrMap& m) {
  // The matrix is inverted by cofactors and divided by its last element, because a QrMap stores
  // eight values and implies a ninth of 1.
  const double a[9] = {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], 1.0};
  const double inv[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                         a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                         a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  QrMap r;
  for (int k = 0; k < 8; ++k) r[k] = inv[k] / inv[8];
  return r;
}

}  // namespace

bool QrModule(int n, int i, int j) {
  auto finder = [](int a, int b) { return std::max(std::abs(a - 3), std::abs(b - 3)) != 2; };
  // Index 7 in either direction is the light separator around the finder.
  if (i < 8 && j < 8) return i < 7 && j < 7 && finder(i, j);
  if (i >= n - 8 && j < 8) return i > n - 8 && j < 7 && finder(i - (n - 7), j);
  if (i < 8 && j >= n - 8) return i < 7 && j > n - 8 && finder(i, j - (n - 7));
  if (n == 25) {
    const int d = std::max(std::abs(i - 18), std::abs(j - 18));
    if (d <= 2) return d != 1;
  }
  if (i == 6 || j == 6) return (i + j) % 2 == 0;
  // Fixed filler that carries no message.
  return ((i * 7 + j * 13 + i * j) % 5) < 2;
}

QrSymbol MakeQrSymbol(int n, int moduleSize, const QrMap& map, int width, int height) {
  const QrMap inv = Invert(map);
  const double ms = moduleSize;
  QrSymbol s{MakeBitmap(width, height, 1,
                        [n, inv, ms](int x, int y) -> uint64_t {
                          double sx, sy;
                          Apply(inv, x + 0.5, y + 0.5, &sx, &sy);
                          if (sx < 0 || sy < 0) return 1;
                          const int i = static_cast<int>(std::floor(sx / ms)), j = static_cast<int>(std::floor(sy / ms));
                          if (i >= n || j >= n) return 1;
                          return QrModule(n, i, j) ? 0 : 1;
                        }),
             {}};
  // A finder is 7 modules wide, so its centre is 3.5 in: 14 for a module size of 4, and for n = 21
  // the far one is at 17.5 * 4 = 70.
  const double c[3][2] = {{3.5 * ms, 3.5 * ms}, {(n - 3.5) * ms, 3.5 * ms}, {3.5 * ms, (n - 3.5) * ms}};
  for (int k = 0; k < 3; ++k) {
    double X, Y;
    Apply(map, c[k][0], c[k][1], &X, &Y);
    s.finders[k] = {static_cast<int>(std::lround(X)), static_cast<int>(std::lround(Y))};
  }
  return s;
}

}  // namespace vkiptest
