// OpenCV's resize and affine rotation on raw buffers.
#include "opencv_resize.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

bool Resize(const std::uint8_t* src, int width, int height, int stride, int channels, std::uint8_t* dst,
            int dstWidth, int dstHeight, int dstStride, Interpolation interpolation) {
  // Any channel count other than 3 is treated as one byte a pixel.
  const int type = channels == 3 ? CV_8UC3 : CV_8UC1;
  cv::Mat in(height, width, type, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(dstHeight, dstWidth, type, dst, static_cast<size_t>(dstStride));
  int mode = cv::INTER_LINEAR;
  switch (interpolation) {
    case Interpolation::Nearest: mode = cv::INTER_NEAREST; break;
    case Interpolation::Linear: mode = cv::INTER_LINEAR; break;
    case Interpolation::Cubic: mode = cv::INTER_CUBIC; break;
    case Interpolation::Area: mode = cv::INTER_AREA; break;
    case Interpolation::Lanczos4: mode = cv::INTER_LANCZOS4; break;
  }
  // The two zero factors make OpenCV derive the scale from the sizes. As out already has the
  // requested size and type, the result lands in dst.
  cv::resize(in, out, out.size(), 0, 0, mode);
  // False would mean that OpenCV had moved the output to a buffer of its own.
  return out.data == dst;
}

bool RotateGrayAndThreshold(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst,
                            double degrees) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(stride));
  // OpenCV's positive angle turns counter-clockwise.
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(width / 2.0f, height / 2.0f), -degrees, 1.0);
  // The grey result of the turn needs its own buffer, since dst takes only the thresholded page.
  cv::Mat turned;
  cv::warpAffine(in, turned, m, in.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(255));
  // THRESH_BINARY tests for strictly greater, so 127 turns black and 128 white.
  cv::threshold(turned, out, 127, 255, cv::THRESH_BINARY);
  return true;
}

}  // namespace peer_opencv
