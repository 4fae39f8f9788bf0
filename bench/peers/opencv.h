// The OpenCV peer, seen through raw buffers only: its headers stay inside
// bench/peers/opencv_*.cpp. Buffers are 8-bit single channel, rows `stride`
// bytes apart; src and dst may be the same buffer.
#ifndef VKIP_BENCH_PEER_OPENCV_H
#define VKIP_BENCH_PEER_OPENCV_H

#include <cstdint>
#include <string>

namespace peer_opencv {

// "OpenCV 4.6.0": the version linked. Also makes the peer single-threaded
// (our operations run on one thread); VKIP_BENCH_PEER_THREADS overrides.
std::string Init();

// Median of the n x n window (n odd), edges replicated.
bool MedianBlur(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n);
// Minimum / maximum of the n x n window anchored at its centre, edges left
// out of the window (the same as replicating them for a rank filter).
bool Erode(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n);
bool Dilate(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n);
// Majority of the nonzero samples (255 where more than n * n / 2 of the
// n x n window are 255, else 0) of a 0/255 page: an unnormalised box sum
// with replicated edges, then a threshold.
bool BoxMajority(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n);

}  // namespace peer_opencv

#endif
