// ITK's vector gradient anisotropic diffusion on raw buffers.
#include "itk_enhance.h"

// The vector filter's templates trip the array-bounds analysis inside ITK's
// own headers at -O3; that code is not ours to change.
#pragma GCC diagnostic ignored "-Warray-bounds"
#include <itkImage.h>
#include <itkImageRegionConstIterator.h>
#include <itkImageRegionIterator.h>
#include <itkVector.h>
#include <itkVectorGradientAnisotropicDiffusionImageFilter.h>

#include <algorithm>
#include <cmath>

namespace peer_itk {

// The whole source is taken into the ITK image before the first write to dst, so both may be the
// same buffer. They share one stride, and bytes past 3 * width in a row of dst are left as they
// were.
bool VectorGradientDiffusion(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                             int iterations, double timeStep, double conductance) {
  using Pixel = itk::Vector<float, 3>;
  using Image = itk::Image<Pixel, 2>;
  Image::Pointer image = Image::New();
  Image::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(width), static_cast<itk::SizeValueType>(height)}});
  image->SetRegions(region);
  image->Allocate();
  {
    // The iterator runs along x first and then y, so one step for each pixel keeps it level with
    // row. Component c comes from byte c, and the channel order is the same on the way back.
    itk::ImageRegionIterator<Image> it(image, region);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
      for (int x = 0; x < width; ++x, ++it) {
        Pixel p;
        for (int c = 0; c < 3; ++c) p[c] = row[3 * x + c];
        it.Set(p);
      }
    }
  }
  using Filter = itk::VectorGradientAnisotropicDiffusionImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->SetNumberOfIterations(static_cast<unsigned>(iterations));
  filter->SetTimeStep(timeStep);
  filter->SetConductanceParameter(conductance);
  // The setters only store their values; the iterations run here, and the output may be read only
  // afterwards.
  filter->Update();
  itk::ImageRegionConstIterator<Image> it(filter->GetOutput(), region);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dst + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x, ++it) {
      const Pixel p = it.Get();
      // Rounding comes before the clamp: 99.6 becomes 100, and 255.7 becomes 256 and is then cut
      // to 255. A bare cast would drop the fraction.
      for (int c = 0; c < 3; ++c)
        row[3 * x + c] = static_cast<std::uint8_t>(std::clamp(std::lround(p[c]), 0L, 255L));
    }
  }
  return true;
}

}  // namespace peer_itk
