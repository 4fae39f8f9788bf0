// OpenCV's minMaxLoc, applyColorMap and LUT on raw buffers.
#include "opencv_display.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

// Finds sample ranges and maps grey samples to colours or new values, with matrix headers over
// caller memory in place of copies. Every stride is in bytes, whatever the sample size.
bool MinMax8(const std::uint8_t* src, int width, int height, int stride, double* minimum, double* maximum) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::minMaxLoc(in, minimum, maximum);
  return true;
}

bool MinMax16(const std::uint16_t* src, int width, int height, int stride, double* minimum, double* maximum) {
  // The step counts bytes, not samples: a row of 100 pixels needs a stride of at least 200.
  cv::Mat in(height, width, CV_16UC1, const_cast<std::uint16_t*>(src), static_cast<size_t>(stride));
  cv::minMaxLoc(in, minimum, maximum);
  return true;
}

bool ColorMapJet(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dstStride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  // Three bytes a pixel go out for each one read, so dst has its own stride, at least 300 for a
  // width of 100.
  cv::Mat out(height, width, CV_8UC3, dst, static_cast<size_t>(dstStride));
  cv::applyColorMap(in, out, cv::COLORMAP_JET);
  return true;
}

bool Lut8(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, const std::uint8_t* table) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(stride));
  // The table is indexed by the sample, 7 becoming table[7], so all 256 entries must be readable.
  cv::Mat lut(1, 256, CV_8UC1, const_cast<std::uint8_t*>(table));
  cv::LUT(in, lut, out);
  return true;
}

}  // namespace peer_opencv
