/*
 * Sets up ITK's Wiener deconvolution once and lets it be run repeatedly on the same page. The
 * constructor copies the page and the kernel into double images and connects them to the filter,
 * so Run repeats only the filtering. The thread count is read from the environment and applied
 * both globally and to the filter.
 */
#include <itkImage.h>
#include <itkMultiThreaderBase.h>
#include <itkVersion.h>
#include <itkWienerDeconvolutionImageFilter.h>

#include <cstdlib>

#include "itk.h"

namespace peer_itk {

using Image = itk::Image<double, 2>;
using Filter = itk::WienerDeconvolutionImageFilter<Image, Image, Image>;

namespace {

// Unset, non-numeric, zero and negative values all give one thread: "8" gives 8, "abc" gives 1.
int Threads() {
  const char* t = std::getenv("VKIP_BENCH_PEER_THREADS");
  return t && std::atoi(t) > 0 ? std::atoi(t) : 1;
}

Image::Pointer MakeImage(int width, int height) {
  Image::Pointer im = Image::New();
  Image::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(width), static_cast<itk::SizeValueType>(height)}});
  im->SetRegions(region);
  im->Allocate();
  return im;
}

}  // namespace

std::string Init() {
  itk::MultiThreaderBase::SetGlobalDefaultNumberOfThreads(Threads());
  return std::string("ITK ") + itk::Version::GetITKVersion();
}

struct Wiener::Impl {
  Image::Pointer page, kernel;
  Filter::Pointer filter;
};

Wiener::Wiener(const std::uint8_t* src, int width, int height, int stride, const double* k, int rows, int columns,
               double noiseVariance)
    : impl_(new Impl) {
  Init();
  impl_->page = MakeImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) impl_->page->SetPixel({{x, y}}, src[static_cast<size_t>(y) * stride + x]);
  impl_->kernel = MakeImage(columns, rows);
  // The kernel is tightly packed row by row, and ITK indexes by column first, hence {c, r}.
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns; ++c) impl_->kernel->SetPixel({{c, r}}, k[r * columns + c]);
  impl_->filter = Filter::New();
  impl_->filter->SetInput(impl_->page);
  impl_->filter->SetKernelImage(impl_->kernel);
  impl_->filter->SetNoiseVariance(noiseVariance);
  impl_->filter->SetNumberOfWorkUnits(Threads());
}

Wiener::~Wiener() { delete impl_; }

bool Wiener::Run() {
  // Update skips work when nothing has changed, so without this mark a second Run would reuse the
  // old output.
  impl_->filter->Modified();
  impl_->filter->Update();
  return impl_->filter->GetOutput() != nullptr;
}

}  // namespace peer_itk
