// ITK's segmentation and scalar diffusion filters for the segmentation
// benchmarks, seen through raw 8-bit grey buffers only (rows `stride`
// bytes apart; its headers stay in itk_segmentation.cpp).
#ifndef VKIP_BENCH_PEER_ITK_SEGMENTATION_H
#define VKIP_BENCH_PEER_ITK_SEGMENTATION_H

#include <cstdint>
#include <vector>

namespace peer_itk {

// GradientAnisotropicDiffusionImageFilter on a float image, brought back
// rounded and clamped to 8 bits.
bool GradientDiffusion(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                       int iterations, double timeStep, double conductance);

// ScalarImageKmeansImageFilter from the given initial means: labels
// (0-based, one byte per pixel, `width` bytes a row) and the final means.
bool ScalarKmeans(const std::uint8_t* src, int width, int height, int stride, const std::vector<double>& means,
                  std::uint8_t* labels, std::vector<double>* finalMeans);

// ConnectedThresholdImageFilter from one seed over [lower, upper]; the
// output mask (255 inside) is written `width` bytes a row.
bool ConnectedThreshold(const std::uint8_t* src, std::uint8_t* mask, int width, int height, int stride, int seedX,
                        int seedY, int lower, int upper);

// MorphologicalWatershedFromMarkersImageFilter on 8-bit levels with 8-bit
// markers (0 none, seeds from 1); labels (one byte a pixel) out.
bool WatershedFromMarkers(const std::uint8_t* levels, const std::uint8_t* markers, std::uint8_t* labels, int width,
                          int height, int stride);

// ScalarChanAndVeseDenseLevelSetImageFilter (one level set, curvature
// weight 0, both region weights 1, an arc-tangent Heaviside of epsilon 1)
// from the rectangle [left, right) x [top, bottom), for `iterations`
// iterations; the phase that started as the rectangle (where the filter's
// result is positive, see ChanVese) comes back as a mask of 255, `width`
// bytes a row.
bool ChanVese(const std::uint8_t* src, std::uint8_t* mask, int width, int height, int stride, int left, int top,
              int right, int bottom, int iterations);

}  // namespace peer_itk

#endif
