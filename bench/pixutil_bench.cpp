// Minimum and maximum filters on an 8-bit A4 page at 300 dpi.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vkpixutil.h"

#ifdef VKIP_HAVE_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// 210 x 297 mm at 300 dots per inch: 210 / 25.4 * 300 is about 2480, and 297 / 25.4 * 300 about
// 3508.
constexpr int kWidth = 2480, kHeight = 3508;

// A grey page with random texture: the filters' cost does not depend on it.
struct Page {
  BitmapRecord r{};
  Page() {
    CreateImage(&r, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, kWidth, kHeight, 8, 2, nullptr, 1, nullptr, 0);
    // The fixed seed gives the same texture in every run, so timings stay comparable.
    std::mt19937 rng(1);
    // Sized by the record's stride rather than the width, so that any row padding is covered too.
    std::vector<uint8_t> row(static_cast<size_t>(r.rowStride));
    for (int y = 0; y < kHeight; ++y) {
      for (auto& b : row) b = static_cast<uint8_t>(rng());
      WriteImageRow(&r, row.data(), y, r.rowStride);
    }
  }
  ~Page() { FreeImageData(&r); }
};

void BM_MinFilterKernel(benchmark::State& state) {
  Page page;
  const int size = static_cast<int>(state.range(0));
  // The page is built before the loop and so is not timed; DoNotOptimize keeps the result in use.
  for (auto _ : state) benchmark::DoNotOptimize(MinFilterKernel(&page.r, size));
  // Items are pixels, 8,699,840 per iteration. The 64-bit iteration count comes first, which keeps
  // the product out of int, where it would overflow after 246 iterations.
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_MaxFilterKernel(benchmark::State& state) {
  Page page;
  const int size = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(MaxFilterKernel(&page.r, size));
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Each Arg becomes a separate run and arrives as state.range(0), the filter size.
BENCHMARK(BM_MinFilterKernel)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MaxFilterKernel)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);

#ifdef VKIP_HAVE_OPENCV
void BM_OpenCvErode(benchmark::State& state) {
  cv::Mat img(kHeight, kWidth, CV_8UC1);
  // The upper bound is exclusive, so values run from 0 to 255.
  cv::randu(img, 0, 256);
  const int size = static_cast<int>(state.range(0));
  cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size));
  // The anchor (-1, -1) means the kernel's centre, and the 1 is a single pass; edge pixels are
  // repeated outwards.
  for (auto _ : state) cv::erode(img, img, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_OpenCvDilate(benchmark::State& state) {
  cv::Mat img(kHeight, kWidth, CV_8UC1);
  cv::randu(img, 0, 256);
  const int size = static_cast<int>(state.range(0));
  cv::Mat kernel = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(size, size));
  for (auto _ : state) cv::dilate(img, img, kernel, cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_OpenCvErode)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvDilate)->Arg(3)->Arg(15)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
