// The OpenCV peer's local statistics for the adaptive Wiener filter: box
// filters of the page and of its square, then the same per-pixel pull
// towards the local mean. Raw buffers only; 8-bit single channel.
#ifndef VKIP_BENCH_PEER_OPENCV_FREQUENCY_H
#define VKIP_BENCH_PEER_OPENCV_FREQUENCY_H

#include <cstdint>

namespace peer_opencv {

// Local mean and mean square over n x n (boxFilter, sqrBoxFilter in double),
// then out = mean + max(var - noise, 0) / var * (src - mean), floored.
bool AdaptiveWiener(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n,
                    double noise);

}  // namespace peer_opencv

#endif
