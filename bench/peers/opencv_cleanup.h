// The morphological line removal of OpenCV's documentation, seen through
// raw buffers only (its headers stay inside opencv_cleanup.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_CLEANUP_H
#define VKIP_BENCH_PEER_OPENCV_CLEANUP_H

#include <cstdint>

namespace peer_opencv {

// ink: an 8-bit buffer, nonzero where there is ink. The horizontal and the
// vertical lines (what survives an opening with a length x 1 and a
// 1 x length line kernel) are subtracted from it in place.
bool RemoveLinesMorphology(std::uint8_t* ink, int width, int height, int stride, int length);

}  // namespace peer_opencv

#endif
