// Text blobs through Leptonica, seen through raw buffers only (its headers
// stay inside leptonica_zoning.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_ZONING_H
#define VKIP_BENCH_PEER_LEPTONICA_ZONING_H

#include <cstdint>

namespace peer_leptonica {

// A 1-bit page held by the peer, made once from packed rows (most
// significant bit first, rows `stride` bytes apart); inkIsZero: a clear bit
// is ink.
class SmearedBlobs {
 public:
  SmearedBlobs(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero);
  ~SmearedBlobs();
  SmearedBlobs(const SmearedBlobs&) = delete;
  SmearedBlobs& operator=(const SmearedBlobs&) = delete;
  // A 2x rank-1 reduction, a horizontal closing of `length` pixels
  // (pixCloseSafeBrick) and the boxes of the 8-connected components
  // (pixConnCompBB): their number, -1 on failure.
  int Run(int length) const;

 private:
  void* pix_ = nullptr;
};

// The peer's page segmentation of a 1-bit page at about 300 dpi
// (pixGetRegionsBinary: halftone, text-line and text-block masks), made
// once from packed rows like SmearedBlobs.
class PageRegions {
 public:
  PageRegions(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero);
  ~PageRegions();
  PageRegions(const PageRegions&) = delete;
  PageRegions& operator=(const PageRegions&) = delete;
  // The number of text-line components of the text-line mask, -1 on failure.
  int Run() const;

 private:
  void* pix_ = nullptr;
};

}  // namespace peer_leptonica

#endif
