// Leptonica's component boxes, seen through raw buffers only (its headers
// stay inside leptonica_tracer.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_TRACER_H
#define VKIP_BENCH_PEER_LEPTONICA_TRACER_H

#include <array>
#include <cstdint>
#include <vector>

namespace peer_leptonica {

// A 1-bit image of the peer, made once from packed rows (most significant
// bit first, rows `stride` bytes apart); inkIsZero: a clear bit is ink.
class Binary {
 public:
  Binary(const std::uint8_t* rows, int width, int height, int stride, bool inkIsZero);
  ~Binary();
  Binary(const Binary&) = delete;
  Binary& operator=(const Binary&) = delete;
  // Boxes of the 8-connected ink components: their number, -1 on failure.
  int ConnCompBB() const;
  // The same boxes as {x, y, w, h}; empty on failure.
  std::vector<std::array<int, 4>> ConnCompBoxes() const;
  // The 8-connected ink components with their boxes (pixConnComp without
  // component images): their number, -1 on failure.
  int ConnComp() const;
  // Removes the 4-connected ink components of at most maxWidth x maxHeight
  // pixels (selection by size, then subtraction) into a new image: its ink
  // pixel count, -1 on failure.
  long RemoveSmall(int maxWidth, int maxHeight) const;
  // Removes the ink pixels whose eight neighbours are paper (a hit-miss
  // transform with one hit and eight misses, then subtraction) into a new
  // image: its ink pixel count, -1 on failure.
  long RemoveIsolated() const;

 private:
  void* pix_ = nullptr;
};

}  // namespace peer_leptonica

#endif
