// Rows of a nearest-neighbour rotation for 1-bit and whole-byte depths,
// without the pixel codec. Every destination pixel takes the same source
// pixel (or the fill) as the per-pixel loop of the rotation, computed with
// the same double arithmetic; the speed comes from finding, per row, the
// span that lands inside the source and the runs of consecutive source
// pixels, and moving those as bit or byte blocks.
#ifndef VKBASE_OPS_ROTATE_FAST_H
#define VKBASE_OPS_ROTATE_FAST_H

#include "ops_codec.h"

#include <cstdint>

namespace vkbops {

// The inverse mapping of a rotation: destination pixel (j, i) reads source
//   xs = (j + 0.5 - ocx) * c + (i + 0.5 - ocy) * s + scx
//   ys = -(j + 0.5 - ocx) * s + (i + 0.5 - ocy) * c + scy
// and takes the fill outside [0, width) x [0, height).
struct VKBOPS_HIDDEN RotationMap {
  double c = 1, s = 0;
  double scx = 0, scy = 0;
  double ocx = 0, ocy = 0;
};

// False when the test hook has switched the fast rotation rows off (the
// block-moving nearest rows and the vector rows of grey bilinear).
VKBOPS_HIDDEN bool rotateFastRowsEnabled();

class VKBOPS_HIDDEN NearestRotator {
 public:
  NearestRotator() = default;
  NearestRotator(const NearestRotator&) = delete;
  NearestRotator& operator=(const NearestRotator&) = delete;
  // False when the depth is not handled, the fast rows are switched off or
  // memory is short: the caller then keeps its per-pixel loop.
  bool init(const Plane& src, int32_t dstWidth, int32_t dstHeight, const RotationMap& map, uint64_t fillRaw);
  // Writes pixels 0 .. dstWidth-1 of destination row i (other bits of the
  // row are left as they are).
  void row(int32_t i, uint8_t* out) const;

 private:
  template <class Emit>
  void walk(int32_t i, Emit& emit) const;

  Plane src_;
  int32_t nw_ = 0, nh_ = 0;
  RotationMap m_;
  uint64_t fill_ = 0;
  int bytesPerPixel_ = 0;     // 0 for 1-bit
  bool runs_ = false;         // runs of consecutive source pixels are provable
  double* xc_ = nullptr;      // (j + 0.5 - ocx) * c per column
  double* xs_ = nullptr;      // -(j + 0.5 - ocx) * s per column
  uint8_t* rowBuf_ = nullptr; // 1-bit rows are assembled here
  uint8_t fillBytes_[8] = {};
  Block store_;
};

}  // namespace vkbops

#endif  // VKBASE_OPS_ROTATE_FAST_H
