// Whole-byte and word paths of two 1-bit plane operations: the nearest
// resampling and the quarter turns (transposes). Each gives exactly the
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

// Rows y0 .. y1-1 of a 1-bit dst from src through a dihedral map that swaps
// the axes (a.a00 == 0), as remapPlane defines it. False (nothing written)
// when the map keeps the axes or memory is short.
VKBOPS_HIDDEN bool turnQuarterBits(const Plane& src, const Plane& dst, const Dihedral& a, int32_t y0, int32_t y1);

}  // namespace vkbops

#endif  // VKBASE_OPS_BITPLANE_FAST_H
