// OpenCV's k-means on raw buffers.
#include "opencv_segmentation.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

bool KMeans(const std::uint8_t* src, int width, int height, int stride, int channels, int k, int* labels) {
  cv::Mat samples(width * height, channels, CV_32F);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      float* s = samples.ptr<float>(y * width + x);
      for (int c = 0; c < channels; ++c) s[c] = row[x * channels + c];
    }
  }
  cv::Mat out(width * height, 1, CV_32S, labels);
  cv::Mat centres;
  cv::kmeans(samples, k, out, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1.0), 1,
             cv::KMEANS_PP_CENTERS, centres);
  return true;
}

bool Watershed(const std::uint8_t* src, int width, int height, int stride, int* markers) {
  const cv::Mat image(height, width, CV_8UC3, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat labels(height, width, CV_32S, markers);
  cv::watershed(image, labels);
  return true;
}

}  // namespace peer_opencv
