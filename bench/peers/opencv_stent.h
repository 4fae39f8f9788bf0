// OpenCV's counterpart of the per-frame steps of stent enhancement, seen
// through raw buffers only (its headers stay in opencv_stent.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_STENT_H
#define VKIP_BENCH_PEER_OPENCV_STENT_H

#include <cstdint>
#include <vector>

namespace peer_opencv {

// For every frame (single-channel samples of `bits` bits, rows `stride`
// bytes apart): the region (left, top, w, h) copied out, medianBlur 3, a
// matchTemplate (normalised correlation) of the two 15 x 15 templates cut
// from the first crop around (x1, y1) and (x2, y2) over the 45 x 45 window
// around each marker, and warpAffine of the crop by the similarity that
// carries the two best matches onto the first frame's markers, added into
// a float sum of the region. The sum goes to *sum.
bool StentSteps(const std::vector<const void*>& frames, int width, int height, int stride, int bits, int left,
                int top, int w, int h, int x1, int y1, int x2, int y2, std::vector<float>* sum);

}  // namespace peer_opencv

#endif
