// OpenCV's adaptive threshold.
#include <opencv2/imgproc.hpp>

#include "opencv_binarize.h"

namespace peer_opencv {

// Thresholds caller memory against a local mean, going through a temporary grey matrix for 24-bit
// input.
bool AdaptiveThreshold(const std::uint8_t* src, int width, int height, int stride, int bits,
                       std::uint8_t* dst, int dstStride, int block, double offset) {
  // This header already has the size and type of the result, so OpenCV writes straight into dst.
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(dstStride));
  if (bits == 24) {
    cv::Mat in(height, width, CV_8UC3, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
    cv::Mat grey;
    cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
    cv::adaptiveThreshold(grey, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, block, offset);
  } else {
    cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
    // The block must be odd and above 1. With a window mean of 120 and an offset of 10, a sample
    // of 111 becomes 255 and 110 becomes 0.
    cv::adaptiveThreshold(in, out, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY, block, offset);
  }
  return true;
}

}  // namespace peer_opencv
