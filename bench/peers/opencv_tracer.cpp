// OpenCV's connected components with statistics on a raw 8-bit buffer.
#include "opencv_tracer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

int ConnectedComponentsWithStats(const std::uint8_t* src, int width, int height, int stride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(in, labels, stats, centroids, 8, CV_32S);
  return n > 0 ? n - 1 : -1;
}

}  // namespace peer_opencv
