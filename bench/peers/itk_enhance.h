// ITK's vector gradient anisotropic diffusion for the enhancement
// benchmarks, seen through raw buffers only (its headers stay in
// itk_enhance.cpp). peer_itk::Init() of itk.h makes the peer single-threaded.
#ifndef VKIP_BENCH_PEER_ITK_ENHANCE_H
#define VKIP_BENCH_PEER_ITK_ENHANCE_H

#include <cstdint>

namespace peer_itk {

// VectorGradientAnisotropicDiffusionImageFilter on 8-bit B, G, R pixels
// (rows `stride` bytes apart), taken into a three-float vector image and
// brought back rounded and clamped to 8 bits.
bool VectorGradientDiffusion(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                             int iterations, double timeStep, double conductance);

}  // namespace peer_itk

#endif
