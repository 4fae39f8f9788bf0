// OpenCV's mean, per-block Laplacian variance and Niblack-family thresholds.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif

#include <algorithm>

#include "opencv_quality.h"

namespace peer_opencv {

namespace {
// Shares the caller's pixels without a copy, so the view must not outlive src.
cv::Mat View(const std::uint8_t* src, int width, int height, int stride) {
  return cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
}
}  // namespace

bool HaveNiblack() {
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
  return true;
#else
  return false;
#endif
}

bool NiblackThreshold(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dstStride,
                      int half, double k, bool wolf) {
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(dstStride));
  // The window side 2 * half + 1 is odd for every half, as the function requires; half = 12 gives
  // 25.
  cv::ximgproc::niBlackThreshold(View(src, width, height, stride), out, 255, cv::THRESH_BINARY, 2 * half + 1, k,
                                 wolf ? cv::ximgproc::BINARIZATION_WOLF : cv::ximgproc::BINARIZATION_SAUVOLA, 128);
  return true;
#else
  (void)src, (void)width, (void)height, (void)stride, (void)dst, (void)dstStride, (void)half, (void)k, (void)wolf;
  return false;
#endif
}

bool MeanGrey(const std::uint8_t* src, int width, int height, int stride, double* mean) {
  *mean = cv::mean(View(src, width, height, stride))[0];
  return true;
}

// Hands back the sum of the block variances and their number, so the caller can form the mean.
// block must be positive, or the loops would not advance.
bool BlockLaplacianVariance(const std::uint8_t* src, int width, int height, int stride, int block, double* sum,
                            int* blocks) {
  const cv::Mat page = View(src, width, height, stride);
  double total = 0.0;
  int n = 0;
  for (int y = 0; y < height; y += block)
    for (int x = 0; x < width; x += block) {
      // Blocks at the right and bottom edges are cut to fit: width 100 with block 32 ends in one 4
      // pixels wide.
      const cv::Rect r(x, y, std::min(block, width - x), std::min(block, height - y));
      cv::Mat lap;
      // page(r) is a view into the page, so at inner block edges the filter reads real neighbours
      // instead of a made-up border.
      cv::Laplacian(page(r), lap, CV_64F);
      cv::Scalar m, d;
      cv::meanStdDev(lap, m, d);
      // meanStdDev yields the standard deviation, which is squared to get the variance.
      total += d[0] * d[0];
      ++n;
    }
  *sum = total;
  *blocks = n;
  return true;
}

}  // namespace peer_opencv
