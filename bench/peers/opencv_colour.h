// The OpenCV peer for the colour filters and the template search, seen
// through raw buffers only (rows `stride` bytes apart). Colour buffers hold
// blue, green, red bytes.
#ifndef VKIP_BENCH_PEER_OPENCV_COLOUR_H
#define VKIP_BENCH_PEER_OPENCV_COLOUR_H

#include <cstdint>

namespace peer_opencv {

// Mean-shift segmentation filter at pyramid level 0 (spatial radius sp,
// colour radius sr) on a 3-channel picture.
bool MeanShiftFiltering(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double sp,
                        double sr);
// Bilateral filter of diameter d on an 8-bit single-channel page.
bool BilateralFilter(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int d,
                     double sigmaColor, double sigmaSpace);
// Squared-difference template match of an 8-bit template over an 8-bit
// page; *bestX, *bestY receive the position of the smallest difference.
bool MatchTemplateSqDiff(const std::uint8_t* src, int width, int height, int stride, const std::uint8_t* templ,
                         int tw, int th, int tstride, int* bestX, int* bestY);

}  // namespace peer_opencv

#endif
