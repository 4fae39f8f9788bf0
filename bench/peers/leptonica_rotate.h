// Leptonica's 1-bit rotation, deskew, orientation test and hit-miss removal
// of isolated pixels for the geometry and cleanup benchmarks, seen through
// raw buffers only (its headers stay in leptonica_rotate.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_ROTATE_H
#define VKIP_BENCH_PEER_LEPTONICA_ROTATE_H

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

  // About the centre, white brought in, the size kept; radians, clockwise
  // positive. shear: pixRotate (by shears), else pixRotateBySampling.
  bool Rotate(float radians, bool shear);
  // pixDeskewGeneral with its default search; the angle found in degrees
  // (clockwise positive, the peer's sign) and whether it trusted it.
  bool Deskew(float* degrees, bool* trusted);
  // pixOrientDetect: the confidences of text upright and of text turned.
  bool OrientDetect(float* upConfidence, float* leftConfidence);
  // pixHMT with a 3 x 3 structuring element of one hit surrounded by
  // misses, the hits taken off the page (pixSubtract): a new page without
  // isolated black pixels.
  bool RemoveIsolated();
  // Black pixels of the last result (-1 without one).
  long ResultInk() const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace peer_leptonica

#endif
