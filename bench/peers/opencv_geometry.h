// OpenCV's perspective and affine warps, the remap and the normalised template match
// for the transform benchmarks, seen through raw buffers only.
#ifndef VKIP_BENCH_PEER_OPENCV_GEOMETRY_H
#define VKIP_BENCH_PEER_OPENCV_GEOMETRY_H

#include <cstdint>

namespace peer_opencv {

// warpPerspective with INTER_LINEAR and WARP_INVERSE_MAP: dst(x, y) =
// src(map(x, y)) for the 3 x 3 map m (row-major), black outside. channels
// 1 or 3.
bool WarpPerspective(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dw, int dh,
                     int dstride, int channels, const double m[9]);
// warpAffine with INTER_LINEAR and WARP_INVERSE_MAP (2 x 3 map), 8-bit.
bool WarpAffine(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dw, int dh,
                int dstride, const double m[6]);
// remap with INTER_NEAREST through a precomputed integer map (CV_16SC2:
// x, y of the source pixel for every result pixel, row by row), replicated
// border. channels 1, 3 or 4.
bool RemapNearest(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dw, int dh,
                  int dstride, int channels, const std::int16_t* map);
// matchTemplate TM_CCOEFF_NORMED of two equally sized 8-bit pictures: the
// single coefficient.
bool CorrelationCoefficient(const std::uint8_t* a, const std::uint8_t* b, int width, int height, int stride,
                            double* coefficient);

// The usual recipe for the pieces of a scanned sheet, on a 24-bit B, G, R
// picture: grey, resize so that the longer side is 540 (INTER_AREA), Otsu
// threshold, external contours, and a minAreaRect per contour of at least
// 1 % of the reduced picture. count receives the pieces found.
bool SlicePieces(const std::uint8_t* bgr, int width, int height, int stride, int* count);

}  // namespace peer_opencv

#endif
