// How large a black blot a binarizer left on paper that holds no ink: the
// figure a reader sees at a glance (a black tile on a blank margin), which
// an F-measure over the whole page hides.
#ifndef VKIP_TESTS_INK_BLOBS_H
#define VKIP_TESTS_INK_BLOBS_H

#include <cstdint>

namespace vkiptest {

// The largest 8-connected set of ink pixels (value 0 in `result`) lying on
// blank paper, in pixels. Blank paper is every pixel of `truth` with no ink
// (value below 128) within `margin` pixels either way, so that strokes grown
// by blur or shifted by a pixel do not count. Both planes hold rows of
// exactly `width` bytes.
long LargestInkAreaOnBlankPaper(const uint8_t* truth, const uint8_t* result, int width, int height,
                                int margin);

}  // namespace vkiptest

#endif
