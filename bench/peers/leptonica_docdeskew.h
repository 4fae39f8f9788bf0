// Leptonica's skew search and deskew of a 1-bit page for the document
// deskew benchmark, seen through raw buffers only (its headers stay in
// leptonica_docdeskew.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_DOCDESKEW_H
#define VKIP_BENCH_PEER_LEPTONICA_DOCDESKEW_H

#include <cstdint>

namespace peer_leptonica {

// A 1-bit page in the peer's own format, made from packed rows (most
// significant bit first) in which a clear bit is black ink.
class SkewPage {
 public:
  SkewPage(const std::uint8_t* rows, int width, int height, int stride);
  ~SkewPage();
  SkewPage(const SkewPage&) = delete;
  SkewPage& operator=(const SkewPage&) = delete;

  // pixFindSkew: the angle in degrees (the peer's sign) and its confidence.
  bool FindSkew(float* degrees, float* confidence);
  // pixFindSkewSweepAndSearch: a sweep over +-range degrees in steps of
  // one degree on a copy reduced by 4, then a binary search on a copy
  // reduced by 2 down to a hundredth of a degree.
  bool FindSkewSweepAndSearch(float range, float* degrees, float* confidence);
  // pixDeskew with its default reduction: a new straightened page.
  bool Deskew();
  // Black pixels of the last deskewed page (-1 without one).
  long ResultInk() const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
};

}  // namespace peer_leptonica

#endif
