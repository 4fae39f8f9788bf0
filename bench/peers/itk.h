// The ITK peer, seen through raw buffers only: Wiener deconvolution of an
// 8-bit grey page by a kernel of doubles.
#ifndef VKIP_BENCH_PEER_ITK_H
#define VKIP_BENCH_PEER_ITK_H

#include <cstdint>
#include <string>

namespace peer_itk {

// "ITK 5.2.1"; also makes the peer single-threaded (VKIP_BENCH_PEER_THREADS
// overrides).
std::string Init();

// WienerDeconvolutionImageFilter on double images; the page and the kernel
// are converted once, by the constructor.
class Wiener {
 public:
  Wiener(const std::uint8_t* src, int width, int height, int stride, const double* kernel, int rows, int columns,
         double noiseVariance);
  ~Wiener();
  Wiener(const Wiener&) = delete;
  Wiener& operator=(const Wiener&) = delete;
  bool Run();

 private:
  struct Impl;
  Impl* impl_;
};

}  // namespace peer_itk

#endif
