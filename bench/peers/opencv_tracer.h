// OpenCV's connected components, seen through raw buffers only (its headers
// stay inside opencv_tracer.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_TRACER_H
#define VKIP_BENCH_PEER_OPENCV_TRACER_H

#include <array>
#include <cstdint>
#include <vector>

namespace peer_opencv {

// 8-connected components of the nonzero pixels of an 8-bit buffer with
// their statistics (boxes, areas, centroids). The number of components
// without the background, or -1 on failure.
int ConnectedComponentsWithStats(const std::uint8_t* src, int width, int height, int stride);

// Every contour of the nonzero pixels of an 8-bit buffer with its full
// point list and the whole hierarchy (RETR_TREE, CHAIN_APPROX_NONE). The
// number of contours, or -1 on failure.
int FindContoursTree(const std::uint8_t* src, int width, int height, int stride);
// Clears, in place, the 4-connected components of nonzero pixels whose box
// is at most maxWidth x maxHeight (labelling with statistics, then a size
// mask). The nonzero pixels left, or -1 on failure.
long RemoveSmallComponents(std::uint8_t* ink, int width, int height, int stride, int maxWidth, int maxHeight);

// The boxes (left, top, right, bottom, inclusive) of the 4-connected
// components of the nonzero pixels of an 8-bit buffer, in label order. The
// number of components, or -1 on failure.
int ComponentBoxes4(const std::uint8_t* src, int width, int height, int stride,
                    std::vector<std::array<int, 4>>& boxes);

}  // namespace peer_opencv

#endif
