// Samples of a bitmap as a plain plane of ints, for the binarize tests that
// compare against a reference computed on such planes.
#ifndef VKIP_TESTS_BINARIZE_PLANE_TESTING_H
#define VKIP_TESTS_BINARIZE_PLANE_TESTING_H

#include <cstddef>
#include <vector>

#include "harness.h"

namespace binarize_testing {

// Rows of samples, p[y][x].
using Plane = std::vector<std::vector<int>>;

inline Plane ReadPlane(const BitmapRecord* b) {
  Plane p(static_cast<size_t>(b->pixelHeight), std::vector<int>(static_cast<size_t>(b->pixelWidth)));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) p[y][x] = vkiptest::GetSample(b, y, x);
  return p;
}

inline void WritePlane(BitmapRecord* b, const Plane& p) {
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) vkiptest::SetSample(b, y, x, p[y][x]);
}

}  // namespace binarize_testing

#endif
