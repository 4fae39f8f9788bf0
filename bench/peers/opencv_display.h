// The OpenCV peer for the medical display operations, seen through raw
// buffers only (rows `stride` bytes apart).
#ifndef VKIP_BENCH_PEER_OPENCV_DISPLAY_H
#define VKIP_BENCH_PEER_OPENCV_DISPLAY_H

#include <cstdint>

namespace peer_opencv {

// minMaxLoc of an 8-bit or 16-bit single-channel picture.
bool MinMax8(const std::uint8_t* src, int width, int height, int stride, double* minimum, double* maximum);
bool MinMax16(const std::uint16_t* src, int width, int height, int stride, double* minimum, double* maximum);
// applyColorMap (JET) of an 8-bit page into blue, green, red bytes.
bool ColorMapJet(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dstStride);
// LUT of an 8-bit page through a 256-entry table.
bool Lut8(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, const std::uint8_t* table);

}  // namespace peer_opencv

#endif
