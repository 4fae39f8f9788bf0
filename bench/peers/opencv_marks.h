// The similarity warp of a form page, seen through raw buffers only (its
// headers stay inside opencv_marks.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_MARKS_H
#define VKIP_BENCH_PEER_OPENCV_MARKS_H

#include <cstdint>

namespace peer_opencv {

// dst = src shifted by (-dx, -dy) px, turned by -degrees about the centre
// and scaled by 100 / scale per cent, in one pass; uncovered pixels 0.
// interpolation 0 nearest, 1 bilinear, 2 bicubic.
bool WarpSimilarity(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double dx,
                    double dy, double degrees, double scale, int interpolation);

}  // namespace peer_opencv

#endif
