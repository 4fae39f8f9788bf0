// The Leptonica peer's nearest job to a halftone: error diffusion of an
// 8-bit grey page to 1 bit, seen through raw buffers only.
#ifndef VKIP_BENCH_PEER_LEPTONICA_HALFTONE_H
#define VKIP_BENCH_PEER_LEPTONICA_HALFTONE_H

#include <cstdint>

namespace peer_leptonica {

// An 8-bit grey image of the peer (converted once) and its last 1-bit result.
class Dither {
 public:
  Dither(const std::uint8_t* src, int width, int height, int stride);
  ~Dither();
  Dither(const Dither&) = delete;
  Dither& operator=(const Dither&) = delete;
  // pixDitherToBinary: a new 1-bit image, as the peer makes it.
  bool Run();
  // Fraction of set (black) bits of the last result; -1 without one.
  double BlackShare() const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace peer_leptonica

#endif
