// OpenCV's Gaussian blur, Canny detector and line transform for the
// document edge-map benchmarks, seen through raw buffers only (its headers
// stay in opencv_edges.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_EDGES_H
#define VKIP_BENCH_PEER_OPENCV_EDGES_H

#include <cstdint>

namespace peer_opencv {

// GaussianBlur (sigma 1, kernel size from sigma) then Canny with the L2
// gradient; dst (8-bit, rows stride bytes apart) gets 255 on edges.
bool BlurCanny(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double low,
               double high);

// HoughLines (1 pixel, 1 degree) of an edge map with 255 on edges; the
// number of lines found.
int HoughLineCount(const std::uint8_t* edges, int width, int height, int stride, int threshold);

// The usual document-photo pipeline: resize to workWidth x workHeight,
// GaussianBlur (sigma 1), Canny (L2, 50 / 125), findContours (external)
// with approxPolyDP (2 % of the perimeter); the largest convex four-point
// contour's corners, in the source's coordinates, go to quad (x then y).
// False when there is none.
bool DocumentQuad(const std::uint8_t* src, int width, int height, int stride, int workWidth, int workHeight,
                  float quad[8]);

// getPerspectiveTransform from quad to an outWidth x outHeight upright
// rectangle and warpPerspective (bilinear) of the source into dst (rows
// dstStride bytes apart).
bool WarpQuad(const std::uint8_t* src, int width, int height, int stride, const float quad[8], std::uint8_t* dst,
              int outWidth, int outHeight, int dstStride);

}  // namespace peer_opencv

#endif
