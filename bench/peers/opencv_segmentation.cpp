// OpenCV's k-means on raw buffers.
#include "opencv_segmentation.h"

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/segmentation.hpp>

namespace peer_opencv {

bool KMeans(const std::uint8_t* src, int width, int height, int stride, int channels, int k, int* labels) {
  // kmeans wants one float row per pixel, so the picture is unrolled and the stride's padding
  // dropped. At width 10, pixel (3, 2) becomes row 23, and its label is labels[23].
  cv::Mat samples(width * height, channels, CV_32F);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = src + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      float* s = samples.ptr<float>(y * width + x);
      for (int c = 0; c < channels; ++c) s[c] = row[x * channels + c];
    }
  }
  // The size and type are what kmeans needs for its labels, so it fills the caller's array
  // directly.
  cv::Mat out(width * height, 1, CV_32S, labels);
  cv::Mat centres;
  cv::kmeans(samples, k, out, cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 100, 1.0), 1,
             cv::KMEANS_PP_CENTERS, centres);
  return true;
}

bool Watershed(const std::uint8_t* src, int width, int height, int stride, int* markers) {
  const cv::Mat image(height, width, CV_8UC3, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  // The same array carries the seeds in and the labels out, so the seeds are overwritten.
  cv::Mat labels(height, width, CV_32S, markers);
  cv::watershed(image, labels);
  return true;
}

// Keeps OpenCV's types out of the header. Scissors owns it alone, from constructor to destructor.
struct Scissors::State {
  cv::segmentation::IntelligentScissorsMB tool;
  std::vector<cv::Point> contour;
};

Scissors::Scissors() : state_(new State) {}
Scissors::~Scissors() { delete state_; }

// Must run before Contour, and again for a new seed, as the paths are traced back to that seed.
bool Scissors::Prepare(const std::uint8_t* src, int width, int height, int stride, int channels, int seedX, int seedY) {
  const cv::Mat image(height, width, channels == 3 ? CV_8UC3 : CV_8UC1, const_cast<std::uint8_t*>(src),
                      static_cast<size_t>(stride));
  state_->tool.applyImage(image);
  state_->tool.buildMap(cv::Point(seedX, seedY));
  return true;
}

int Scissors::Contour(int x, int y) {
  // The vector is a member, so its memory can be reused between calls.
  state_->tool.getContour(cv::Point(x, y), state_->contour);
  return static_cast<int>(state_->contour.size());
}

}  // namespace peer_opencv
