// OpenCV's blur, Canny and line transform.
#include <opencv2/imgproc.hpp>

#include <vector>

#include "opencv_edges.h"

namespace peer_opencv {

bool BlurCanny(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double low,
               double high) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(stride));
  cv::Mat blurred;
  cv::GaussianBlur(in, blurred, cv::Size(0, 0), 1.0);
  cv::Canny(blurred, out, low, high, 3, true);
  return true;
}

int HoughLineCount(const std::uint8_t* edges, int width, int height, int stride, int threshold) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(edges), static_cast<size_t>(stride));
  std::vector<cv::Vec2f> lines;
  cv::HoughLines(in, lines, 1.0, CV_PI / 180.0, threshold);
  return static_cast<int>(lines.size());
}

}  // namespace peer_opencv
