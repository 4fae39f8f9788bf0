// Drawn OMR sheets for the mark-reading tests: white 8-bit pages with ink
// shapes given as pixel predicates.
#ifndef VKIP_TESTS_OMR_TESTING_H
#define VKIP_TESTS_OMR_TESTING_H

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "vkipcore.h"

namespace omrtest {

using Shape = std::function<bool(int x, int y)>;

inline Shape Disc(double cx, double cy, double r) {
  return [=](int x, int y) { return std::hypot(x - cx, y - cy) <= r; };
}
inline Shape Ring(double cx, double cy, double outer, double stroke) {
  return [=](int x, int y) {
    const double d = std::hypot(x - cx, y - cy);
    return d <= outer && d > outer - stroke;
  };
}
// right and bottom exclusive.
inline Shape Box(int left, int top, int right, int bottom) {
  return [=](int x, int y) { return x >= left && x < right && y >= top && y < bottom; };
}
// The outline of a box, `stroke` pixels thick, inside (left, top, right, bottom).
inline Shape Frame(int left, int top, int right, int bottom, int stroke) {
  return [=](int x, int y) {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    return x < left + stroke || x >= right - stroke || y < top + stroke || y >= bottom - stroke;
  };
}

// A white page of 8-bit grey with the shapes in black (0).
inline vkiptest::BitmapHolder Page(int w, int h, const std::vector<Shape>& shapes, int ink = 0) {
  return vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
    for (const Shape& s : shapes)
      if (s(x, y)) return static_cast<uint64_t>(ink);
    return 255;
  });
}

}  // namespace omrtest

#endif  // VKIP_TESTS_OMR_TESTING_H
