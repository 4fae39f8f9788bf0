// Ruling-line grids through OpenCV, seen through raw buffers only (its
// headers stay inside opencv_zoning.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_ZONING_H
#define VKIP_BENCH_PEER_OPENCV_ZONING_H

#include <cstdint>

namespace peer_opencv {

// ink: an 8-bit buffer, nonzero where there is ink. The horizontal and the
// vertical lines (what survives an opening with a length x 1 and a
// 1 x length kernel) and their crossings (the two intersected); answers the
// number of crossing pixels, or -1.
long LineGridMorphology(const std::uint8_t* ink, int width, int height, int stride, int length);

// Probabilistic Hough segments of at least minLength pixels (gaps up to
// maxGap bridged); answers how many, or -1.
long HoughSegments(const std::uint8_t* ink, int width, int height, int stride, int minLength, int maxGap);

}  // namespace peer_opencv

#endif
