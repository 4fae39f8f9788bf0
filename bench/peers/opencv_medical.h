// OpenCV's counterparts of the medical operations, seen through raw buffers
// only (its headers stay in opencv_medical.cpp). Single-channel samples of
// 8 or 16 bits (bits), or 8-bit B, G, R pixels where said; rows `stride`
// bytes apart.
#ifndef VKIP_BENCH_PEER_OPENCV_MEDICAL_H
#define VKIP_BENCH_PEER_OPENCV_MEDICAL_H

#include <cstdint>
#include <vector>

namespace peer_opencv {

// pyrDown into (width + 1) / 2 x (height + 1) / 2, and pyrUp into
// 2 width x 2 height.
bool PyrDown(const void* src, int width, int height, int stride, int bits, void* dst, int dstStride);
bool PyrUp(const void* src, int width, int height, int stride, int bits, void* dst, int dstStride);

// A Laplacian-pyramid round trip with a gain table per detail magnitude:
// per level pyrDown, pyrUp, subtract, the table on |detail| (the LUT step),
// and back up with add. tables[i] maps magnitudes 0 .. 2^bits - 1 of level i.
bool LaplacianRoundTrip(const void* src, void* dst, int width, int height, int stride, int bits, int levels,
                        const std::vector<std::vector<std::uint32_t>>& tables);

// The rolling-ball background made the peer's way: resize INTER_AREA by
// 1 / factor, morphologyEx MORPH_OPEN with an elliptical kernel of side
// kernel, resize back, subtract. channels 1 or 3 (8-bit).
bool OpenedBackgroundSubtract(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                              int channels, int factor, int kernel);

// addWeighted(live, 0.5, mask, -0.5, max / 2), and subtract + normalize to
// 0 .. max of the signed difference.
bool HalvedDifference(const void* live, const void* mask, void* dst, int width, int height, int stride, int bits);
bool StretchedDifference(const void* live, const void* mask, void* dst, int width, int height, int stride, int bits);

// floodFill from (x, y) on 8-bit grey samples, 4-connected, FLOODFILL_FIXED_RANGE
// with lo = up = tolerance - 1, into a mask of (width + 2) x (height + 2)
// bytes (MASK_ONLY); answers the filled area.
long FloodFillFixedRange(const void* src, int width, int height, int stride, int x, int y, int tolerance,
                         std::vector<std::uint8_t>& mask);

}  // namespace peer_opencv

#endif
