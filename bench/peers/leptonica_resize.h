// Leptonica's scaling for the resize benchmarks, seen through raw buffers
// only (its headers stay in leptonica_resize.cpp).
#ifndef VKIP_BENCH_PEER_LEPTONICA_RESIZE_H
#define VKIP_BENCH_PEER_LEPTONICA_RESIZE_H

#include <cstdint>

namespace peer_leptonica {

// An 8-bit grey or a 24-bit (blue, green, red) picture in the peer's format.
class ScalePage {
 public:
  enum class Method { LinearInterpolation, AreaMap, Sampling, General };

  ScalePage(const std::uint8_t* src, int width, int height, int stride, int channels);
  ~ScalePage();
  ScalePage(const ScalePage&) = delete;
  ScalePage& operator=(const ScalePage&) = delete;

  // pixScaleLI, pixScaleAreaMap, pixScaleBySampling or pixScale by sx, sy.
  bool Scale(Method method, float sx, float sy);
  int ResultWidth() const;
  int ResultHeight() const;
  // Row y of the last result into dst (width x channels bytes).
  void ResultRow(int y, std::uint8_t* dst) const;

 private:
  void* in_ = nullptr;
  void* out_ = nullptr;
  int channels_ = 1;
};

}  // namespace peer_leptonica

#endif
