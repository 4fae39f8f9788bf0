// Leptonica's projective warp for the transform benchmarks, seen through
// raw buffers only (its headers stay in leptonica_geometry.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_GEOMETRY_H
#define VKIP_BENCH_PEER_LEPTONICA_GEOMETRY_H

#include <cstdint>

namespace peer_leptonica {

// A 24-bit B, G, R page in the peer's own 32-bit format.
class ColourPage {
 public:
  ColourPage(const std::uint8_t* rows, int width, int height, int stride);
  ~ColourPage();
  ColourPage(const ColourPage&) = delete;
  ColourPage& operator=(const ColourPage&) = delete;

  // pixProjective (interpolated, black brought in): output pixel (x, y)
  // samples the page at the projective map c of (x, y), the size kept.
  bool Projective(const float c[8]);
  // Channel `channel` (0 blue, 1 green, 2 red) of the last result at (x, y).
  int Sample(int x, int y, int channel) const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace peer_leptonica

#endif
