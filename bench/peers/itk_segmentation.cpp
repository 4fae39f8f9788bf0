// ITK's segmentation and scalar diffusion filters on raw buffers.
#include "itk_segmentation.h"

#include <itkConnectedThresholdImageFilter.h>
#include <itkGradientAnisotropicDiffusionImageFilter.h>
#include <itkImage.h>
#include <itkMorphologicalWatershedFromMarkersImageFilter.h>
#include <itkAtanRegularizedHeavisideStepFunction.h>
#include <itkScalarChanAndVeseDenseLevelSetImageFilter.h>
#include <itkScalarImageKmeansImageFilter.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace peer_itk {
namespace {

// Copies the samples, converted to Pixel, into a new image without row padding, so that (x, y)
// lies at y * width + x. The functions below rely on this packed layout when they read filter
// output straight from its buffer. Later changes to src don't reach the image.
template <class Pixel>
typename itk::Image<Pixel, 2>::Pointer Wrap(const std::uint8_t* src, int width, int height, int stride) {
  using Image = itk::Image<Pixel, 2>;
  typename Image::Pointer image = Image::New();
  typename Image::RegionType region;
  region.SetSize({{static_cast<itk::SizeValueType>(width), static_cast<itk::SizeValueType>(height)}});
  image->SetRegions(region);
  // Allocate doesn't clear the buffer; the loop below writes each sample.
  image->Allocate();
  Pixel* out = image->GetBufferPointer();
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) out[static_cast<size_t>(y) * width + x] = static_cast<Pixel>(row[x]);
  }
  return image;
}

}  // namespace

// The input is copied first, so dst may be the same buffer as src.
bool GradientDiffusion(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                       int iterations, double timeStep, double conductance) {
  using Image = itk::Image<float, 2>;
  auto image = Wrap<float>(src, width, height, stride);
  using Filter = itk::GradientAnisotropicDiffusionImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->SetNumberOfIterations(static_cast<unsigned>(iterations));
  filter->SetTimeStep(timeStep);
  filter->SetConductanceParameter(conductance);
  filter->Update();
  const float* out = filter->GetOutput()->GetBufferPointer();
  // The filter's buffer is packed while the rows of dst are stride bytes apart, hence the two
  // different indexes. Values are rounded before they are clamped, so -0.4 gives 0 and 254.6 gives
  // 255.
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      dst[static_cast<size_t>(y) * stride + x] =
          static_cast<std::uint8_t>(std::clamp(std::lround(out[static_cast<size_t>(y) * width + x]), 0L, 255L));
  return true;
}

// There are as many classes as entries in means. labels is written packed, width * height bytes,
// whatever the stride of src.
bool ScalarKmeans(const std::uint8_t* src, int width, int height, int stride, const std::vector<double>& means,
                  std::uint8_t* labels, std::vector<double>* finalMeans) {
  using Image = itk::Image<unsigned char, 2>;
  auto image = Wrap<unsigned char>(src, width, height, stride);
  using Filter = itk::ScalarImageKmeansImageFilter<Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  // The labels then run 0, 1, 2 in the order the means were added, not spread over the pixel
  // range, so label k belongs to entry k of finalMeans.
  filter->SetUseNonContiguousLabels(false);
  for (double m : means) filter->AddClassWithInitialMean(m);
  filter->Update();
  std::memcpy(labels, filter->GetOutput()->GetBufferPointer(), static_cast<size_t>(width) * height);
  const auto final = filter->GetFinalMeans();
  finalMeans->assign(final.begin(), final.end());
  return true;
}

// Marks with 255 the pixels joined to the seed whose levels lie from lower to upper, both
// included; the rest are 0. Connectivity is left at ITK's default, so pixels join through their
// four edge neighbours and not across corners. mask is packed.
bool ConnectedThreshold(const std::uint8_t* src, std::uint8_t* mask, int width, int height, int stride, int seedX,
                        int seedY, int lower, int upper) {
  using Image = itk::Image<unsigned char, 2>;
  auto image = Wrap<unsigned char>(src, width, height, stride);
  using Filter = itk::ConnectedThresholdImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  // Both limits must lie in 0 to 255, since the cast would wrap 256 to 0.
  filter->SetLower(static_cast<unsigned char>(lower));
  filter->SetUpper(static_cast<unsigned char>(upper));
  filter->SetReplaceValue(255);
  Image::IndexType seed{{seedX, seedY}};
  filter->SetSeed(seed);
  filter->Update();
  std::memcpy(mask, filter->GetOutput()->GetBufferPointer(), static_cast<size_t>(width) * height);
  return true;
}

// Only levels has rows stride bytes apart; markers and labels are packed. A marker of 0 means
// unmarked, and the basins carry their marker's value, so a byte has room for 255 different
// markers.
bool WatershedFromMarkers(const std::uint8_t* levels, const std::uint8_t* markers, std::uint8_t* labels, int width,
                          int height, int stride) {
  using Image = itk::Image<unsigned char, 2>;
  auto image = Wrap<unsigned char>(levels, width, height, stride);
  auto seeds = Wrap<unsigned char>(markers, width, height, width);
  using Filter = itk::MorphologicalWatershedFromMarkersImageFilter<Image, Image>;
  Filter::Pointer filter = Filter::New();
  filter->SetInput(image);
  filter->SetMarkerImage(seeds);
  // Basins meet directly, with no line of zeros kept between them. Full connection on the next
  // line lets a basin grow across corners too, through eight neighbours.
  filter->SetMarkWatershedLine(false);
  filter->SetFullyConnected(true);
  filter->Update();
  std::memcpy(labels, filter->GetOutput()->GetBufferPointer(), static_cast<size_t>(width) * height);
  return true;
}

// right and bottom are exclusive: the starting rectangle covers columns left to right - 1 and rows
// top to bottom - 1. mask is packed, width * height bytes.
bool ChanVese(const std::uint8_t* src, std::uint8_t* mask, int width, int height, int stride, int left, int top,
              int right, int bottom, int iterations) {
  using Image = itk::Image<float, 2>;
  using Data = itk::ScalarChanAndVeseLevelSetFunctionData<Image, Image>;
  using Shared = itk::ConstrainedRegionBasedLevelSetFunctionSharedData<Image, Image, Data>;
  using Function = itk::ScalarChanAndVeseLevelSetFunction<Image, Image, Shared>;
  using Filter = itk::ScalarChanAndVeseDenseLevelSetImageFilter<Image, Image, Image, Function, Shared>;
  using Heaviside = itk::AtanRegularizedHeavisideStepFunction<float, float>;
  auto feature = Wrap<float>(src, width, height, stride);
  // The start: minus the distance to the rectangle's edge inside, plus
  // outside (a box distance).
  Image::Pointer phi = Image::New();
  phi->SetRegions(feature->GetLargestPossibleRegion());
  phi->Allocate();
  float* p = phi->GetBufferPointer();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Signed distance along one axis, zero or less within the span. With left 10 and right 20, x
      // = 10 gives 0, x = 14 gives -4 and x = 22 gives 3.
      const float dx = static_cast<float>(std::max(left - x, x - (right - 1)));
      const float dy = static_cast<float>(std::max(top - y, y - (bottom - 1)));
      // Inside, the larger value belongs to the nearer edge, and taking 1 off makes an edge pixel
      // -1, so no pixel starts at exactly 0. Outside, an axis on which the pixel is within the
      // span counts as 0; dx = 3 and dy = 4 give 5.
      p[static_cast<size_t>(y) * width + x] = dx <= 0 && dy <= 0 ? std::max(dx, dy) - 1.0f
                                                                 : std::sqrt(std::max(dx, 0.0f) * std::max(dx, 0.0f) +
                                                                             std::max(dy, 0.0f) * std::max(dy, 0.0f));
    }
  // The smooth step lets pixels near the zero level count partly towards both region means, over a
  // width set by epsilon.
  Heaviside::Pointer heaviside = Heaviside::New();
  heaviside->SetEpsilon(1.0);
  Filter::Pointer filter = Filter::New();
  // One function means two phases, split by its sign. The count is set first because the level set
  // and the difference function are then addressed by index 0.
  filter->SetFunctionCount(1);
  filter->SetFeatureImage(feature);
  filter->SetLevelSet(0, phi);
  filter->SetNumberOfIterations(iterations);
  // The change between iterations can't fall below 0, so the filter doesn't stop early and the
  // iteration count alone sets the work.
  filter->SetMaximumRMSError(0.0);
  filter->SetUseImageSpacing(false);
  filter->GetDifferenceFunction(0)->SetDomainFunction(heaviside);
  // With no weight on curvature or area and equal lambdas, only the distances to the two region
  // means drive the result. For means 50 and 200 the split lies at 125, with no smoothing of the
  // outline.
  filter->GetDifferenceFunction(0)->SetCurvatureWeight(0.0);
  filter->GetDifferenceFunction(0)->SetAreaWeight(0.0);
  filter->GetDifferenceFunction(0)->SetLambda1(1.0);
  filter->GetDifferenceFunction(0)->SetLambda2(1.0);
  filter->Update();
  // The start is negative inside the rectangle, yet the filter ends with
  // the rectangle's phase (the pixels nearer the start's inside mean)
  // positive: a square inside the rectangle on a plain ground, bright or
  // dark, ends positive and the ground negative. So the mask is the
  // positive phase, the one our level set calls inside.
  const float* out = filter->GetOutput()->GetBufferPointer();
  // The test is strict, so a value of exactly 0 falls outside the mask.
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) mask[i] = out[i] > 0 ? 255 : 0;
  return true;
}

}  // namespace peer_itk
