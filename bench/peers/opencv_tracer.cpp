// OpenCV's connected components with statistics on a raw 8-bit buffer.
#include "opencv_tracer.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include <vector>

namespace peer_opencv {

int ConnectedComponentsWithStats(const std::uint8_t* src, int width, int height, int stride) {
  // The Mat wraps the caller's rows without copying them, so the const_cast only satisfies the
  // constructor; labelling reads the pixels and writes to its own matrices.
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(in, labels, stats, centroids, 8, CV_32S);
  // Label 0 is the background and is counted in n, so a page with three blobs gives n = 4 and the
  // answer 3.
  return n > 0 ? n - 1 : -1;
}

int FindContoursTree(const std::uint8_t* src, int width, int height, int stride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  // Holes get contours of their own: a single ring yields two, its outer border and its inner one.
  cv::findContours(in, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_NONE);
  return static_cast<int>(contours.size());
}

long RemoveSmallComponents(std::uint8_t* ink, int width, int height, int stride, int maxWidth, int maxHeight) {
  cv::Mat page(height, width, CV_8UC1, ink, static_cast<size_t>(stride));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(page, labels, stats, centroids, 4, CV_32S);
  if (n <= 0) return -1;
  // Entry 0 stays 0 because the loop starts at 1, so the background is never marked.
  std::vector<std::uint8_t> drop(static_cast<size_t>(n), 0);
  // Both sides must fit: with limits of 3 x 3 a 2 x 3 speck goes, but a 1 x 10 stroke stays.
  for (int i = 1; i < n; ++i)
    drop[i] = stats.at<int>(i, cv::CC_STAT_WIDTH) <= maxWidth && stats.at<int>(i, cv::CC_STAT_HEIGHT) <= maxHeight;
  long left = 0;
  for (int y = 0; y < height; ++y) {
    const int* l = labels.ptr<int>(y);
    std::uint8_t* row = page.ptr<std::uint8_t>(y);
    for (int x = 0; x < width; ++x) {
      // This writes through to the caller's buffer. The labels are a separate matrix, so clearing
      // pixels does not disturb later lookups, and counting afterwards sees survivors only.
      if (drop[l[x]]) row[x] = 0;
      left += row[x] != 0;
    }
  }
  return left;
}

int ComponentBoxes4(const std::uint8_t* src, int width, int height, int stride,
                    std::vector<std::array<int, 4>>& boxes) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(in, labels, stats, centroids, 4, CV_32S);
  if (n <= 0) return -1;
  // Cleared only once labelling has succeeded, so a failure leaves the caller's list as it was.
  boxes.clear();
  for (int i = 1; i < n; ++i) {
    const int l = stats.at<int>(i, cv::CC_STAT_LEFT), t = stats.at<int>(i, cv::CC_STAT_TOP);
    // The far edges are inclusive, hence the - 1: left 10 and width 5 give right 14.
    boxes.push_back({l, t, l + stats.at<int>(i, cv::CC_STAT_WIDTH) - 1, t + stats.at<int>(i, cv::CC_STAT_HEIGHT) - 1});
  }
  return n - 1;
}

}  // namespace peer_opencv
