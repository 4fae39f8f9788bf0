// Leptonica on a 1-bit page for the page-test and range-deskew benchmarks:
// the hit-miss removal of isolated pixels and the orientation test, seen
// through raw buffers only (its headers stay in leptonica_pages.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_PAGES_H
#define VKIP_BENCH_PEER_LEPTONICA_PAGES_H

#include <cstdint>

namespace peer_leptonica {

// A 1-bit page in the peer's own format, made from packed rows (most
// significant bit first) in which a clear bit is black ink.
class BinaryPage {
 public:
  BinaryPage(const std::uint8_t* rows, int width, int height, int stride);
  ~BinaryPage();
  BinaryPage(const BinaryPage&) = delete;
  BinaryPage& operator=(const BinaryPage&) = delete;

  // pixHMT with a 3 x 3 structuring element of one hit surrounded by
  // misses, then the hits taken off the page: a new page without isolated
  // black pixels.
  bool RemoveIsolated();
  // Black pixels of the last result (-1 without one).
  long ResultInk() const;
  // pixOrientDetect: the confidences of text upright and of text turned.
  bool OrientDetect(float* upConfidence, float* leftConfidence);

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
  void* sel_ = nullptr;
};

}  // namespace peer_leptonica

#endif
