// Ruling-line grids: open with a long line kernel in each direction and
// intersect the two openings; and probabilistic Hough segments.
#include "opencv_zoning.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

long LineGridMorphology(const std::uint8_t* ink, int width, int height, int stride, int length) {
  const cv::Mat page(height, width, CV_8UC1, const_cast<std::uint8_t*>(ink), static_cast<size_t>(stride));
  cv::Mat horizontal, vertical, crossings;
  cv::morphologyEx(page, horizontal, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(length, 1)));
  cv::morphologyEx(page, vertical, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, length)));
  cv::bitwise_and(horizontal, vertical, crossings);
  return cv::countNonZero(crossings);
}

long HoughSegments(const std::uint8_t* ink, int width, int height, int stride, int minLength, int maxGap) {
  const cv::Mat page(height, width, CV_8UC1, const_cast<std::uint8_t*>(ink), static_cast<size_t>(stride));
  std::vector<cv::Vec4i> segments;
  cv::HoughLinesP(page, segments, 1, CV_PI / 180, minLength, minLength, maxGap);
  return static_cast<long>(segments.size());
}

}  // namespace peer_opencv
