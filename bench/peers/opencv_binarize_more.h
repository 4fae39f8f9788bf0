// OpenCV's Sauvola threshold and Laplacian variance for the benchmarks of
// the additional binarizers, seen through raw buffers only (its headers
// stay in opencv_binarize_more.cpp). src is 8-bit grey, or 24-bit B, G, R
// (bits 24), which each call first turns grey.
#ifndef VKIP_BENCH_PEER_OPENCV_BINARIZE_MORE_H
#define VKIP_BENCH_PEER_OPENCV_BINARIZE_MORE_H

#include <cstdint>

namespace peer_opencv {

// True when the contrib module with niBlackThreshold was linked.
bool HaveSauvola();
// ximgproc::niBlackThreshold, Sauvola's rule, window 2 half + 1, binary
// 0 / 255 output into dst (8-bit, dstStride bytes a row).
bool SauvolaThreshold(const std::uint8_t* src, int width, int height, int stride, int bits, std::uint8_t* dst,
                      int dstStride, int half, double k, double r);
// Variance of the 3 x 3 Laplacian (CV_64F), the usual sharpness figure.
bool LaplacianVariance(const std::uint8_t* src, int width, int height, int stride, int bits, double* variance);

}  // namespace peer_opencv

#endif
