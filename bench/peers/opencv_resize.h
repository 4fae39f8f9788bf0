// OpenCV's resize and its affine warp for the resize and rotation
// benchmarks, seen through raw buffers only (rows `stride` bytes apart, one
// or three 8-bit channels, three in blue, green, red order).
#ifndef VKIP_BENCH_PEER_OPENCV_RESIZE_H
#define VKIP_BENCH_PEER_OPENCV_RESIZE_H

#include <cstdint>

namespace peer_opencv {

enum class Interpolation { Nearest, Linear, Cubic, Area, Lanczos4 };

// cv::resize of a width x height picture to dstWidth x dstHeight.
bool Resize(const std::uint8_t* src, int width, int height, int stride, int channels, std::uint8_t* dst,
            int dstWidth, int dstHeight, int dstStride, Interpolation interpolation);

// An 8-bit grey page turned by `degrees` clockwise about its centre with
// bilinear cv::warpAffine (white brought in, size kept), then thresholded at
// 128 into dst (0 or 255).
bool RotateGrayAndThreshold(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst,
                            double degrees);

}  // namespace peer_opencv

#endif
