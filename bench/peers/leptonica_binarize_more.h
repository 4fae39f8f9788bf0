// Leptonica's untiled Sauvola binarizer for the benchmarks of the
// additional binarizers, seen through raw buffers only (its headers stay in
// leptonica_binarize_more.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_BINARIZE_MORE_H
#define VKIP_BENCH_PEER_LEPTONICA_BINARIZE_MORE_H

#include <cstdint>

namespace peer_leptonica {

// A page in the peer's format: 8-bit grey, or 32-bit colour from 24-bit
// B, G, R rows (each call then first takes the peer's grey).
class SauvolaInput {
 public:
  SauvolaInput(const std::uint8_t* src, int width, int height, int stride, int bits);
  ~SauvolaInput();
  SauvolaInput(const SauvolaInput&) = delete;
  SauvolaInput& operator=(const SauvolaInput&) = delete;

  // pixSauvolaBinarize(whsize, factor, addborder 1).
  bool Run(int halfWindow, float factor);
  // The last result as 8-bit samples, 0 ink and 255 paper.
  void Result(std::uint8_t* dst, int stride) const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
  int width_, height_, bits_;
};

}  // namespace peer_leptonica

#endif
