// OpenCV's side of the page-quality benchmarks, seen through raw buffers
// only (its headers stay in opencv_quality.cpp). src is 8-bit grey, rows
// `stride` bytes apart.
#ifndef VKIP_BENCH_PEER_OPENCV_QUALITY_H
#define VKIP_BENCH_PEER_OPENCV_QUALITY_H

#include <cstdint>

namespace peer_opencv {

// True when the contrib module with niBlackThreshold was linked.
bool HaveNiblack();
// ximgproc::niBlackThreshold with Sauvola's (wolf false) or Wolf's rule,
// window 2 half + 1, k, r 128, binary 0 / 255 output into dst.
bool NiblackThreshold(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dstStride,
                      int half, double k, bool wolf);
// cv::mean of the page.
bool MeanGrey(const std::uint8_t* src, int width, int height, int stride, double* mean);
// The variance of the 3 x 3 Laplacian (CV_64F) of every block x block
// block, blocks in rows from the top; *blocks receives their number.
bool BlockLaplacianVariance(const std::uint8_t* src, int width, int height, int stride, int block, double* sum,
                            int* blocks);

}  // namespace peer_opencv

#endif
