/*
 * Runs two-dimensional double-precision transforms through FFTW, complex to complex or real to
 * complex. A Plan2D owns its two buffers and the plan tied to them, so the caller fills in(),
 * calls Execute as often as needed and reads out() of the same object. Input must be written after
 * construction, because planning scribbles over the buffers and the input is then cleared.
 */
#include <fftw3.h>

#include <cstring>

#include "fftw.h"

namespace peer_fftw {

std::string Version() {
  std::string v = fftw_version;  // "fftw-3.3.10-sse2-avx"
  // In "fftw-3.3.10-sse2-avx" the dashes are at 4 and 11, so six characters from 5 are taken:
  // 3.3.10. Without a second dash the rest of the string is used.
  const size_t dash = v.find('-'), next = v.find('-', dash + 1);
  return "FFTW " + v.substr(dash + 1, next == std::string::npos ? std::string::npos : next - dash - 1);
}

Plan2D::Plan2D(int width, int height, bool inverse) {
  const size_t n = static_cast<size_t>(width) * height;
  in_ = reinterpret_cast<double*>(fftw_malloc(sizeof(fftw_complex) * n));
  out_ = reinterpret_cast<double*>(fftw_malloc(sizeof(fftw_complex) * n));
  // FFTW takes the slowest-varying dimension first, so height goes before width for row-major
  // data.
  plan_ = fftw_plan_dft_2d(height, width, reinterpret_cast<fftw_complex*>(in_), reinterpret_cast<fftw_complex*>(out_),
                           inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
  std::memset(in_, 0, sizeof(fftw_complex) * n);
}

// The plan refers to both buffers, so it is destroyed before they are freed.
Plan2D::~Plan2D() {
  if (plan_) fftw_destroy_plan(static_cast<fftw_plan>(plan_));
  fftw_free(in_);
  fftw_free(out_);
}

bool Plan2D::Execute() {
  if (!plan_) return false;
  fftw_execute(static_cast<fftw_plan>(plan_));
  return true;
}

std::unique_ptr<Plan2D> Plan2D::RealToComplex(int width, int height) {
  std::unique_ptr<Plan2D> p(new Plan2D());
  const size_t n = static_cast<size_t>(width) * height;
  // Only the row length is halved: width 8 gives 5 coefficients a row, width 5 gives 3.
  const size_t coefficients = static_cast<size_t>(width / 2 + 1) * height;
  p->in_ = reinterpret_cast<double*>(fftw_malloc(sizeof(double) * n));
  p->out_ = reinterpret_cast<double*>(fftw_malloc(sizeof(fftw_complex) * coefficients));
  // Planning with FFTW_MEASURE overwrites the input: plan first, then clear.
  p->plan_ = fftw_plan_dft_r2c_2d(height, width, p->in_, reinterpret_cast<fftw_complex*>(p->out_), FFTW_MEASURE);
  std::memset(p->in_, 0, sizeof(double) * n);
  return p;
}

}  // namespace peer_fftw
