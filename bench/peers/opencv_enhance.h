// OpenCV's enhancement operations for the enhancement benchmarks, seen
// through raw buffers only (its headers stay in opencv_enhance.cpp). Rows are
// `stride` bytes apart.
#ifndef VKIP_BENCH_PEER_OPENCV_ENHANCE_H
#define VKIP_BENCH_PEER_OPENCV_ENHANCE_H

#include <cstdint>

namespace peer_opencv {

// createCLAHE(clipLimit, tiles x tiles)->apply on single-channel samples of
// 8 or 16 bits (bits), src and dst may be the same buffer.
bool Clahe(const void* src, void* dst, int width, int height, int stride, int bits, int tiles, double clipLimit);

// resize with INTER_CUBIC of 8-bit grey into dstWidth x dstHeight.
bool ResizeCubic(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dstWidth,
                 int dstHeight, int dstStride);

// ximgproc's anisotropicDiffusion of 8-bit B, G, R pixels; false when the
// contrib module is not there.
bool HasAnisotropicDiffusion();
bool AnisotropicDiffusion(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                          float alpha, float K, int iterations);

}  // namespace peer_opencv

#endif
