/*
 * Smooths grey noise by pulling pixels towards their local mean, less so where the neighbourhood
 * varies strongly. Two box filters first fill whole-page tables of mean and mean square, which the
 * pixel loop then reads beside the source.
 */
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "opencv_frequency.h"

namespace peer_opencv {

bool AdaptiveWiener(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n,
                    double noise) {
  const cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), stride);
  cv::Mat out(height, width, CV_8UC1, dst, stride);
  cv::Mat mean, sq;
  cv::boxFilter(in, mean, CV_64F, cv::Size(n, n), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  cv::sqrBoxFilter(in, sq, CV_64F, cv::Size(n, n), cv::Point(-1, -1), true, cv::BORDER_REPLICATE);
  for (int y = 0; y < height; ++y) {
    const double* m = mean.ptr<double>(y);
    const double* q = sq.ptr<double>(y);
    const std::uint8_t* p = in.ptr<std::uint8_t>(y);
    std::uint8_t* o = out.ptr<std::uint8_t>(y);
    for (int x = 0; x < width; ++x) {
      const double v = q[x] - m[x] * m[x];
      // With mean 100, variance 400 and noise 100, f is 0.75 and a pixel of 140 becomes 130.
      const double f = v > noise ? (v - noise) / v : 0.0;
      const double r = std::floor(m[x] + f * (p[x] - m[x]));
      o[x] = static_cast<std::uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
  return true;
}

}  // namespace peer_opencv
