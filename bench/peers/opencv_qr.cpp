// OpenCV's QR-code localisation and warp on raw buffers.
#include "opencv_qr.h"

#ifdef VKIP_HAVE_OPENCV_OBJDETECT
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <vector>
#endif

namespace peer_opencv {

bool QrDetectAndWarp(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int side,
                     int dstride) {
#ifdef VKIP_HAVE_OPENCV_OBJDETECT
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(side, side, CV_8UC1, dst, static_cast<size_t>(dstride));
  cv::QRCodeDetector detector;
  std::vector<cv::Point2f> corners;
  if (!detector.detect(in, corners) || corners.size() != 4) return false;
  // Corners go onto the outermost pixels, so a side of 100 uses 0 to 99.
  const float s = static_cast<float>(side - 1);
  // Corners pair up by index, clockwise from the top left.
  const std::vector<cv::Point2f> square = {{0, 0}, {s, 0}, {s, s}, {0, s}};
  // The matrix leads from page to square; without WARP_INVERSE_MAP OpenCV inverts it for sampling.
  cv::warpPerspective(in, out, cv::getPerspectiveTransform(corners, square), out.size(), cv::INTER_LINEAR);
  return out.data == dst;
#else
  (void)src, (void)width, (void)height, (void)stride, (void)dst, (void)side, (void)dstride;
  // A build without objdetect answers as if no code had been found, and dst stays untouched.
  return false;
#endif
}

}  // namespace peer_opencv
