// Whole-byte and word paths of three 1-bit plane operations: the nearest
// and the weighted (area, bilinear, bicubic) resampling and the quarter
// turns (transposes). Each gives exactly the
// bits the pixel-by-pixel code gives, padding bits of the destination rows
// left as they were.
#ifndef VKBASE_OPS_BITPLANE_FAST_H
#define VKBASE_OPS_BITPLANE_FAST_H

#include "ops_codec.h"

#include <cstdint>

namespace vkbops {

// True when the 1-bit paths are switched on (the test hook can turn them off).
VKBOPS_HIDDEN bool bitPlaneFastEnabled();

// Nearest resampling of a 1-bit src into dst: destination pixel (j, i) reads
// source ((2j + 1) * W / (2 * dstW), (2i + 1) * H / (2 * dstH)), integer
// division. 1, or -1 when the column table cannot be had.
VKBOPS_HIDDEN int resizeNearestBits(const Plane& src, const Plane& dst);

// The separable taps of a weighted resampling along one axis: destination
// index o reads count[o] (source index, weight) pairs from index first[o].
struct TapSpan {
  const int32_t* first;
  const int32_t* count;
  const int32_t* idx;
  const float* wt;
};

// Weighted resampling of a 1-bit src into dst: a destination pixel is set
// where the weighted sum of its source bits (rows first, then columns)
// reaches one half. The sums are the per-pixel loop's, term by term in the
// same order, so the bits are the same. 1, or -1 without memory.
VKBOPS_HIDDEN int resizeWeightedBits(const Plane& src, const Plane& dst, const TapSpan& tx, const TapSpan& ty);

// Rows y0 .. y1-1 of a 1-bit dst from src through a dihedral map that swaps
// the axes (a.a00 == 0), as remapPlane defines it. False (nothing written)
// when the map keeps the axes or memory is short.
VKBOPS_HIDDEN bool turnQuarterBits(const Plane& src, const Plane& dst, const Dihedral& a, int32_t y0, int32_t y1);

}  // namespace vkbops

#endif  // VKBASE_OPS_BITPLANE_FAST_H
