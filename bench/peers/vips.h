// The libvips peer, seen through raw buffers only: its headers stay inside
// bench/peers/vips_*.cpp. Buffers are 8-bit single channel with packed rows
// (stride equal to the width).
#ifndef VKIP_BENCH_PEER_VIPS_H
#define VKIP_BENCH_PEER_VIPS_H

#include <cstdint>
#include <string>

namespace peer_vips {

// "libvips 8.14.1": the version linked. Starts the library once and makes
// it single-threaded (our operations run on one thread);
// VKIP_BENCH_PEER_THREADS overrides.
std::string Init();

// The bounding box of the pixels that differ from `background` by more
// than `threshold` (vips_find_trim); false when the call fails.
bool FindTrim(const std::uint8_t* src, int width, int height, int stride, double threshold, double background,
              int* left, int* top, int* w, int* h);

}  // namespace peer_vips

#endif
