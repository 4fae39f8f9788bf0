// One affine warp undoing a shift, a turn and a scale of a page.
#include "opencv_marks.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

bool WarpSimilarity(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double dx,
                    double dy, double degrees, double scale, int interpolation) {
  const cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(stride));
  // getRotationMatrix2D turns counter-clockwise for positive angles.
  cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(width / 2.0f, height / 2.0f), degrees, 100.0 / scale);
  m.at<double>(0, 2) -= dx;
  m.at<double>(1, 2) -= dy;
  static const int kInterp[3] = {cv::INTER_NEAREST, cv::INTER_LINEAR, cv::INTER_CUBIC};
  cv::warpAffine(in, out, m, out.size(), kInterp[interpolation], cv::BORDER_CONSTANT, cv::Scalar(0));
  return true;
}

}  // namespace peer_opencv
