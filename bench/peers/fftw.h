// The FFTW peer, seen through raw buffers only: a planned two-dimensional
// complex transform of double precision, single-threaded.
#ifndef VKIP_BENCH_PEER_FFTW_H
#define VKIP_BENCH_PEER_FFTW_H

#include <memory>
#include <string>

namespace peer_fftw {

// "FFTW 3.3.10": the version linked.
std::string Version();

// A forward (or inverse) complex transform of height x width values,
// interleaved real and imaginary parts, row-major, out of place. The plan
// is made (measured) by the constructor, outside any timing.
class Plan2D {
 public:
  Plan2D(int width, int height, bool inverse = false);
  // A forward real-to-complex transform instead: in() holds height x width
  // real values, out() height x (width / 2 + 1) coefficients (the other half
  // of the spectrum is their mirror and is not written).
  static std::unique_ptr<Plan2D> RealToComplex(int width, int height);
  ~Plan2D();
  Plan2D(const Plan2D&) = delete;
  Plan2D& operator=(const Plan2D&) = delete;
  double* in() { return in_; }
  const double* out() const { return out_; }
  bool Execute();

 private:
  double* in_ = nullptr;
  double* out_ = nullptr;
  void* plan_ = nullptr;
  Plan2D() = default;
};

}  // namespace peer_fftw

#endif
