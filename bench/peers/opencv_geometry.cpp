// OpenCV's warps, remap and template match on raw buffers.
#include "opencv_geometry.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <vector>

namespace peer_opencv {

namespace {
cv::Mat Wrap(const std::uint8_t* p, int width, int height, int stride, int channels) {
  return cv::Mat(height, width, CV_8UC(channels), const_cast<std::uint8_t*>(p), static_cast<size_t>(stride));
}
}  // namespace

bool WarpPerspective(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dw, int dh,
                     int dstride, int channels, const double m[9]) {
  cv::Mat in = Wrap(src, width, height, stride, channels), out = Wrap(dst, dw, dh, dstride, channels);
  // The caller's nine doubles are wrapped, not copied. WARP_INVERSE_MAP makes OpenCV use them as
  // they stand, from result to source, instead of inverting them first.
  cv::Mat map(3, 3, CV_64F, const_cast<double*>(m));
  cv::warpPerspective(in, out, map, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                      cv::Scalar::all(0));
  // OpenCV allocates a new buffer when an output Mat does not fit the result. A changed data
  // pointer would mean that dst was not written, so it is reported as failure.
  return out.data == dst;
}

bool WarpAffine(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dw, int dh,
                int dstride, const double m[6]) {
  cv::Mat in = Wrap(src, width, height, stride, 1), out = Wrap(dst, dw, dh, dstride, 1);
  cv::Mat map(2, 3, CV_64F, const_cast<double*>(m));
  cv::warpAffine(in, out, map, out.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  return out.data == dst;
}

bool RemapNearest(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dw, int dh,
                  int dstride, int channels, const std::int16_t* map) {
  cv::Mat in = Wrap(src, width, height, stride, channels), out = Wrap(dst, dw, dh, dstride, channels);
  // No step is given, so the map's rows must be packed: 2 * dw shorts each. Whole-pixel
  // coordinates need no table of fractions, hence the empty second map below.
  cv::Mat xy(dh, dw, CV_16SC2, const_cast<std::int16_t*>(map));
  cv::remap(in, out, xy, cv::Mat(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  return out.data == dst;
}

bool CorrelationCoefficient(const std::uint8_t* a, const std::uint8_t* b, int width, int height, int stride,
                            double* coefficient) {
  cv::Mat result;
  // With picture and template of equal size there is a single position to score, so result is 1 x
  // 1.
  cv::matchTemplate(Wrap(a, width, height, stride, 1), Wrap(b, width, height, stride, 1), result,
                    cv::TM_CCOEFF_NORMED);
  *coefficient = result.at<float>(0, 0);
  return true;
}

bool SlicePieces(const std::uint8_t* bgr, int width, int height, int stride, int* count) {
  cv::Mat in = Wrap(bgr, width, height, stride, 3), grey, small, bw;
  cv::cvtColor(in, grey, cv::COLOR_BGR2GRAY);
  // A 2000 x 1000 picture gets 0.27 and becomes 540 x 270. One whose longer side is below 540 is
  // enlarged.
  const double scale = 540.0 / std::max(width, height);
  cv::resize(grey, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::threshold(small, bw, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
  std::vector<std::vector<cv::Point>> contours;
  // White areas are the foreground here, and RETR_EXTERNAL leaves out the outlines of holes inside
  // a piece.
  cv::findContours(bw, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  int n = 0;
  // The limit is in reduced pixels: at 540 x 270 a contour needs an area of at least 1458.
  const double least = 0.01 * small.rows * small.cols;
  for (const auto& c : contours) {
    if (cv::contourArea(c) < least) continue;
    const cv::RotatedRect r = cv::minAreaRect(c);
    // The comparison adds 1 or 0, so a rectangle without area is not counted.
    n += r.size.area() > 0;
  }
  *count = n;
  return true;
}

}  // namespace peer_opencv
