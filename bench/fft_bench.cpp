// The frequency domain: the radix-2 transform, the transform of any size
// (whole grid and a narrow band) against FFTW's planned two-dimensional
// complex transform, the radix-2 transform against FFTW's real-to-complex
// one, the Wiener deconvolution against ITK's, and the local-statistics
// Wiener filter against OpenCV box filters.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_fft.h"
#ifdef VKIP_HAVE_FFTW
#include "fftw.h"
#endif
#ifdef VKIP_HAVE_ITK
#include "itk.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv_frequency.h"
#endif

namespace {

// Smallest power of two not below n: 1000 gives 1024, 1024 stays, and 1 or less gives 1. n must
// not exceed 2^30, or the doubling overflows int.
int Pow2(int n) {
  int p = 1;
  while (p < n) p *= 2;
  return p;
}

std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// Page, bitmap and coefficient array of one transform case. The order of the members matters: the
// bitmap's initialiser reads the page, and the constructor body then allocates the array from the
// finished bitmap.
struct Spectrum {
  vkbench::GrayPage page;
  vkbench::PageBitmap bitmap{page};
  FrequencyArray* array = nullptr;
#ifdef VKIP_HAVE_FFTW
  std::unique_ptr<peer_fftw::Plan2D> plan;
#endif
  explicit Spectrum(int w, int h) : page(vkbench::SyntheticPage(w, h, 3)) {
    // The return code is not kept; a failed allocation shows as a null array, which the `ours`
    // lambdas test before each run.
    V_AllocFTArray(bitmap.get(), &array, 28, 0);
  }
  // The body runs before the members are destroyed, so the array is released while the bitmap it
  // was allocated from still exists.
  ~Spectrum() {
    if (array) V_FreeFTArray(array, 0);
  }
};

// Our coefficients against the peer's where `inBand` holds, relative to the
// largest magnitude; "" within 1e-8.
[[maybe_unused]] std::string CompareSpectra(const Spectrum& s, const double* peer, bool band, int left, int right) {
  const uint32_t w = s.array->ftWidth, h = s.array->ftHeight;
  double worst = 0, scale = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      // Both ends of the band are inclusive. Outside it the expected value is 0, so the check also
      // fails if our band transform leaves anything in the other columns.
      const bool in = !band || (static_cast<int>(x) >= left && static_cast<int>(x) <= right);
      const vkip::fft::Cx z = vkip::fft::LoadAt(s.array, x, y);
      const double* p = peer + 2 * (static_cast<size_t>(y) * w + x);
      const double pr = in ? p[0] : 0.0, pi = in ? p[1] : 0.0;
      worst = std::max(worst, std::hypot(z.re - pr, z.im - pi));
      // Taken over the peer's whole spectrum, even outside the band, so the tolerance is the same
      // for a band as for the full grid.
      scale = std::max(scale, std::hypot(p[0], p[1]));
    }
  // The bound is absolute across the grid: a white 256x256 page has a largest coefficient of 255 *
  // 65536 = 16711680, which allows a difference of about 0.167 anywhere. An all-zero spectrum
  // passes as 0 <= 0 and never reaches the division.
  return worst <= 1e-8 * scale ? std::string() : "relative difference " + std::to_string(worst / scale);
}

// The values index the ops table in MakeTransform, so the two must keep the same order.
enum class Kind { Fft, Dft, Band };

vkbench::Comparison MakeTransform(Kind kind, int w, int h) {
  auto s = std::make_shared<Spectrum>(w, h);
  vkbench::Comparison c;
  static const char* const ops[] = {"FFT forward", "DFT forward, whole grid", "DFT forward, 5-column band"};
  c.op = ops[static_cast<int>(kind)];
  c.input = "8-bit page " + Size(w, h);
  c.target = kind == Kind::Band ? "<= 1.0" : "<= 2.0";
  // Columns 0 to 4 inclusive, hence five of them, over the full height.
  const RECT band = {0, 0, 4, h - 1};
  c.ours = [s, kind, band] {
    if (s->array == nullptr) return false;
    switch (kind) {
      case Kind::Fft: return V_FFTBitmap(s->bitmap.get(), s->array, 0x41) == VKIP_OK;
      case Kind::Dft: return V_DFTBitmap(s->bitmap.get(), s->array, nullptr, 0x10041) == VKIP_OK;
      case Kind::Band: return V_DFTBitmap(s->bitmap.get(), s->array, &band, 0x1120041) == VKIP_OK;
    }
    return false;
  };
#ifdef VKIP_HAVE_FFTW
  c.peer = peer_fftw::Version() + " 2-D complex, planned";
  // The input buffer belongs to the plan, and FFTW's planning may overwrite its arrays, so the
  // samples are filled in only after the plan is made.
  s->plan = std::make_unique<peer_fftw::Plan2D>(w, h);
  double* in = s->plan->in();
  // Complex values are interleaved, so sample k goes to in[2 * k]. The imaginary slots are not
  // written here and have to be zero already for the spectra to match.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[2 * (static_cast<size_t>(y) * w + x)] = s->page.Row(y)[x];
  c.theirs = [s] { return s->plan->Execute(); };
  // Compares what the last run of each side left in the array and in the plan's output, so both
  // must have run before it.
  c.check = [s, kind, band] { return CompareSpectra(*s, s->plan->out(), kind == Kind::Band, band.left, band.right); };
#endif
  return c;
}

// The forward transform of a real page against FFTW's real-to-complex
// transform, which computes one half of the spectrum (our transform fills
// both; the half it shares with the peer is compared).
vkbench::Comparison MakeRealTransform(int w, int h) {
  auto s = std::make_shared<Spectrum>(w, h);
  vkbench::Comparison c;
  c.op = "FFT forward of real samples";
  c.input = "8-bit page " + Size(w, h);
  c.target = "<= 1.3";
  c.ours = [s] { return s->array != nullptr && V_FFTBitmap(s->bitmap.get(), s->array, 0x41) == VKIP_OK; };
#ifdef VKIP_HAVE_FFTW
  c.peer = peer_fftw::Version() + " 2-D real-to-complex, planned";
  s->plan = peer_fftw::Plan2D::RealToComplex(w, h);
  double* in = s->plan->in();
  // Real input takes one double per sample, without the interleaving used in MakeTransform.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in[static_cast<size_t>(y) * w + x] = s->page.Row(y)[x];
  c.theirs = [s] { return s->plan->Execute(); };
  c.check = [s, w, h] {
    // The spectrum of real samples is conjugate symmetric, so the peer stores only columns 0 to w
    // / 2: 129 of 256. Its rows are therefore `half` coefficients apart, while ours are read by
    // column and row from the full grid.
    const int half = w / 2 + 1;
    double worst = 0, scale = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < half; ++x) {
        const vkip::fft::Cx z = vkip::fft::LoadAt(s->array, x, y);
        const double* p = s->plan->out() + 2 * (static_cast<size_t>(y) * half + x);
        worst = std::max(worst, std::hypot(z.re - p[0], z.im - p[1]));
        scale = std::max(scale, std::hypot(p[0], p[1]));
      }
    return worst <= 1e-8 * scale ? std::string() : "relative difference " + std::to_string(worst / scale);
  };
#endif
  return c;
}

// The kernel is created once and shared, so both sides deconvolve with the same coefficients. If
// its creation fails it stays null, no peer is built, and both lambdas report failure.
struct WienerInputs {
  vkbench::GrayPage page;
  vkbench::PageBitmap bitmap{page};
  PredefinedFilter* kernel = nullptr;
#ifdef VKIP_HAVE_ITK
  std::unique_ptr<peer_itk::Wiener> peer;
#endif
  explicit WienerInputs(int n) : page(vkbench::SyntheticPage(n, n, 5)) { V_CreatePreDefinedFilter(&kernel, 5, 1, 1); }
  ~WienerInputs() {
    if (kernel) V_FreePredefinedFilter(kernel);
  }
};

vkbench::Comparison MakeWiener(int n) {
  auto in = std::make_shared<WienerInputs>(n);
  vkbench::Comparison c;
  c.op = "Wiener deconvolution, Gaussian 5x5";
  c.input = "8-bit page " + Size(n, n);
  c.target = "<= 2.0";
  c.reset = [in] { in->bitmap.Restore(); };
  c.ours = [in] { return in->kernel && V_BitmapWienerFilter(in->bitmap.get(), *in->kernel, 0.01, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  c.peer = peer_itk::Init() + " WienerDeconvolutionImageFilter";
  // Built during set-up, so that constructing the peer is not part of its measured run. The 5, 5
  // and 0.01 must match the kernel's size and the value given to our filter.
  if (in->kernel)
    in->peer = std::make_unique<peer_itk::Wiener>(in->page.pixels.data(), in->page.width, in->page.height,
                                                  in->page.stride, in->kernel->data, 5, 5, 0.01);
  c.theirs = [in] { return in->peer && in->peer->Run(); };
#endif
  return c;
}

struct AdaptiveInputs {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 9);
  vkbench::PageBitmap bitmap{page};
  // Starts as a copy of the page only to get the same size and stride; the peer overwrites it as
  // its output.
  vkbench::GrayPage theirs = page;
};

vkbench::Comparison MakeAdaptive(int n) {
  auto in = std::make_shared<AdaptiveInputs>();
  vkbench::Comparison c;
  c.op = "adaptive Wiener filter";
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit") + ", n=" + std::to_string(n);
  c.target = "<= 1.0";
  const double noise = 100.0;
  // The filter works in place, and the check reads its result from the bitmap, so each run needs
  // the original pixels back.
  c.reset = [in] { in->bitmap.Restore(); };
  c.ours = [in, n, noise] { return V_BitmapAdaptiveWienerFilter(in->bitmap.get(), n, noise, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = "OpenCV boxFilter + sqrBoxFilter";
  c.theirs = [in, n, noise] {
    const auto& p = in->page;
    return peer_opencv::AdaptiveWiener(p.pixels.data(), in->theirs.pixels.data(), p.width, p.height, p.stride, n,
                                       noise);
  };
  // The windows agree away from the edges (the peer replicates them); the
  // sums may round apart by one level where the floor lands on an integer.
  c.check = [in, n] {
    const std::vector<std::uint8_t> mine = in->bitmap.Snapshot();
    const auto& t = in->theirs;
    long off = 0;
    // Leaves out n pixels along each edge: for n = 15, columns 15 to width - 16 are compared. A
    // page no larger than 2 * n in one direction leaves nothing to compare and passes.
    for (int y = n; y < t.height - n; ++y)
      for (int x = n; x < t.width - n; ++x)
        if (std::abs(mine[static_cast<size_t>(y) * in->bitmap.Stride() + x] - t.Row(y)[x]) > 1) ++off;
    return off == 0 ? std::string() : std::to_string(off) + " pixels differ by more than 1";
  };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  for (int n : {256, 1024, 2048}) {
    // The radix-2 transform needs power-of-two sides, and scaling may break that, so the scaled
    // size is rounded up again. The case name carries the size really used.
    const int s = Pow2(vkbench::Scaled(n));
    vkbench::Register("fft/" + Size(s, s), [s] { return MakeTransform(Kind::Fft, s, s); });
    vkbench::Register("fft-real/" + Size(s, s), [s] { return MakeRealTransform(s, s); });
  }
  // Sizes that are not powers of two, for the transform of any size; scaling needs no rounding
  // here.
  for (auto [w, h] : {std::pair{100, 37}, std::pair{480, 360}, std::pair{997, 751}}) {
    const int sw = vkbench::Scaled(w), sh = vkbench::Scaled(h);
    vkbench::Register("dft/" + Size(sw, sh), [sw, sh] { return MakeTransform(Kind::Dft, sw, sh); });
  }
  for (auto [w, h] : {std::pair{480, 360}, std::pair{997, 751}}) {
    // Plain locals, since structured bindings cannot be captured by a lambda before C++20.
    const int sw = vkbench::Scaled(w), sh = vkbench::Scaled(h);
    vkbench::Register("dft-band/" + Size(sw, sh), [sw, sh] { return MakeTransform(Kind::Band, sw, sh); });
  }
  const int wn = vkbench::Scaled(1024);
  vkbench::Register("wiener/" + Size(wn, wn), [wn] { return MakeWiener(wn); });
  for (int n : {5, 15}) vkbench::Register("adaptive-wiener/A4/n:" + std::to_string(n), [n] { return MakeAdaptive(n); });
  return true;
}();

}  // namespace
