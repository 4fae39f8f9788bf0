// OpenCV's k-means for the segmentation benchmarks, seen through raw
// buffers only (its headers stay in opencv_segmentation.cpp).
#ifndef VKIP_BENCH_PEER_OPENCV_SEGMENTATION_H
#define VKIP_BENCH_PEER_OPENCV_SEGMENTATION_H

#include <cstdint>

namespace peer_opencv {

// cv::kmeans on the pixels of an 8-bit buffer (`channels` bytes a pixel,
// rows `stride` bytes apart), one attempt, at most 100 iterations or a
// movement of 1.0, k-means++ starts; labels (one int a pixel) out.
bool KMeans(const std::uint8_t* src, int width, int height, int stride, int channels, int k, int* labels);

// cv::watershed on an 8-bit B, G, R buffer; markers holds one int a
// pixel (0 unknown, seeds from 1) and receives the labels (-1 on ridges).
bool Watershed(const std::uint8_t* src, int width, int height, int stride, int* markers);

// cv::segmentation::IntelligentScissorsMB on an 8-bit buffer of 1 or 3
// channels: Prepare runs applyImage and buildMap from the seed, Contour
// runs getContour to the target and answers its point count.
class Scissors {
 public:
  Scissors();
  ~Scissors();
  Scissors(const Scissors&) = delete;
  Scissors& operator=(const Scissors&) = delete;
  bool Prepare(const std::uint8_t* src, int width, int height, int stride, int channels, int seedX, int seedY);
  int Contour(int x, int y);

 private:
  struct State;
  State* state_;
};

}  // namespace peer_opencv

#endif
