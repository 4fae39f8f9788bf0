// The Leptonica peer for the colour-type decision, seen through raw
// buffers only.
#ifndef VKIP_BENCH_PEER_LEPTONICA_COLOUR_H
#define VKIP_BENCH_PEER_LEPTONICA_COLOUR_H

#include <cstdint>

namespace peer_leptonica {

// A 32-bit colour image of the peer made once from blue, green, red rows.
class Colour {
 public:
  Colour(const std::uint8_t* bgr, int width, int height, int stride);
  ~Colour();
  Colour(const Colour&) = delete;
  Colour& operator=(const Colour&) = delete;
  // The share of coloured pixels among those neither dark nor light, every
  // pixel looked at.
  bool ColorFraction(float* pixelFraction, float* colorFraction) const;

 private:
  void* pix_ = nullptr;
};

}  // namespace peer_leptonica

#endif
