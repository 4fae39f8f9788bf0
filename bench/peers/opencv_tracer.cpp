// OpenCV's connected components with statistics on a raw 8-bit buffer.
#include "opencv_tracer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace peer_opencv {

int ConnectedComponentsWithStats(const std::uint8_t* src, int width, int height, int stride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(in, labels, stats, centroids, 8, CV_32S);
  return n > 0 ? n - 1 : -1;
}

int FindContoursTree(const std::uint8_t* src, int width, int height, int stride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(in, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
  return static_cast<int>(contours.size());
}

}  // namespace peer_opencv
