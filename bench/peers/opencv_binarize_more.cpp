// OpenCV's Sauvola threshold (contrib) and the variance of the Laplacian.
#include <opencv2/imgproc.hpp>
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif

#include "opencv_binarize_more.h"

namespace peer_opencv {

namespace {
// Supplies both measurements with a single-channel matrix: 24-bit pixels are converted into new
// storage, while any other depth is taken as 8-bit grey and only wrapped, so src must outlive the
// result.
cv::Mat Grey(const std::uint8_t* src, int width, int height, int stride, int bits) {
  if (bits == 24) {
    cv::Mat in(height, width, CV_8UC3, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
    cv::Mat grey;
    cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
    return grey;
  }
  return cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
}
}  // namespace

bool HaveSauvola() {
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
  return true;
#else
  return false;
#endif
}

bool SauvolaThreshold(const std::uint8_t* src, int width, int height, int stride, int bits, std::uint8_t* dst,
                      int dstStride, int half, double k, double r) {
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(dstStride));
  // The window must be odd: half 7 gives 15. Sauvola's threshold is mean * (1 + k * (deviation / r
  // - 1)), so mean 100, k 0.2, deviation 64 and r 128 give 90.
  cv::ximgproc::niBlackThreshold(Grey(src, width, height, stride, bits), out, 255, cv::THRESH_BINARY, 2 * half + 1,
                                 k, cv::ximgproc::BINARIZATION_SAUVOLA, r);
  return true;
#else
  (void)src, (void)width, (void)height, (void)stride, (void)bits, (void)dst, (void)dstStride, (void)half, (void)k,
      (void)r;
  return false;
#endif
}

bool LaplacianVariance(const std::uint8_t* src, int width, int height, int stride, int bits, double* variance) {
  cv::Mat lap;
  // Floating-point output keeps the negative responses, which an 8-bit result would clip to 0.
  cv::Laplacian(Grey(src, width, height, stride, bits), lap, CV_64F);
  cv::Scalar mean, dev;
  // OpenCV returns the standard deviation, hence the squaring: 3 becomes a variance of 9.
  cv::meanStdDev(lap, mean, dev);
  *variance = dev[0] * dev[0];
  return true;
}

}  // namespace peer_opencv
