// OpenCV's adaptive threshold for the document binarization benchmarks,
// seen through raw buffers only (its headers stay in opencv_binarize.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_BINARIZE_H
#define VKIP_BENCH_PEER_OPENCV_BINARIZE_H

#include <cstdint>

namespace peer_opencv {

// adaptiveThreshold with the mean of the block x block window minus offset,
// binary output 0 / 255. src is 8-bit grey, or 24-bit B, G, R (bits 24),
// which is first turned grey. dst is 8-bit, rows dstStride bytes apart.
bool AdaptiveThreshold(const std::uint8_t* src, int width, int height, int stride, int bits,
                       std::uint8_t* dst, int dstStride, int block, double offset);

}  // namespace peer_opencv

#endif
