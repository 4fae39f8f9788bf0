// Ruling lines off a binary page: open with a long line kernel in each
// direction and subtract what the openings kept.
#include "opencv_cleanup.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

bool RemoveLinesMorphology(std::uint8_t* ink, int width, int height, int stride, int length) {
  cv::Mat page(height, width, CV_8UC1, ink, static_cast<size_t>(stride));
  cv::Mat horizontal, vertical;
  cv::morphologyEx(page, horizontal, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(length, 1)));
  cv::morphologyEx(page, vertical, cv::MORPH_OPEN,
                   cv::getStructuringElement(cv::MORPH_RECT, cv::Size(1, length)));
  cv::subtract(page, horizontal, page);
  cv::subtract(page, vertical, page);
  return true;
}

}  // namespace peer_opencv
