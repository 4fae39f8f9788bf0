// Leptonica's binarizers for the document binarization benchmarks, seen
// through raw buffers only (its headers stay in leptonica_binarize.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_BINARIZE_H
#define VKIP_BENCH_PEER_LEPTONICA_BINARIZE_H

#include <cstdint>

namespace peer_leptonica {

// A page held in the peer's own format: 8-bit grey, or 32-bit colour made
// from 24-bit B, G, R rows (then each call first takes the peer's grey).
class BinarizeInput {
 public:
  BinarizeInput(const std::uint8_t* src, int width, int height, int stride, int bits);
  ~BinarizeInput();
  BinarizeInput(const BinarizeInput&) = delete;
  BinarizeInput& operator=(const BinarizeInput&) = delete;

  // pixSauvolaBinarizeTiled(whsize, factor, nx, ny).
  bool Sauvola(int halfWindow, float factor, int tilesX, int tilesY);
  // pixOtsuAdaptiveThreshold(sx, sy, smoothx, smoothy, scorefract).
  bool OtsuAdaptive(int tileWidth, int tileHeight, int smoothX, int smoothY, float scoreFraction);
  // The last result as 8-bit samples, 0 ink and 255 paper.
  void Result(std::uint8_t* dst, int stride) const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
  int width_, height_, bits_;
};

}  // namespace peer_leptonica

#endif
