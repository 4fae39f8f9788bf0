// OpenCV's barcode locator on a raw 8-bit buffer.
#include "opencv_barcode.h"

#include <opencv2/core.hpp>
#ifdef VKIP_HAVE_OPENCV_BARCODE
#include <opencv2/barcode.hpp>
#endif
#ifdef VKIP_HAVE_OPENCV_OBJDETECT
#include <opencv2/objdetect.hpp>
#endif
#include <vector>

namespace peer_opencv {

// Wraps the caller's grey buffer in a matrix header, without copying, and lets OpenCV's detectors
// search it. Each function depends on its own build macro, and its stub returns -1 so that callers
// can tell an absent module from 0, nothing found.
int DetectBarcodes(const std::uint8_t* grey, int width, int height, int stride) {
#ifdef VKIP_HAVE_OPENCV_BARCODE
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(grey), static_cast<size_t>(stride));
  static cv::barcode::BarcodeDetector detector;
  std::vector<cv::Point2f> corners;
  if (!detector.detect(in, corners)) return 0;
  // The corners form one flat list, four to a barcode, so 12 points mean 3 barcodes.
  return static_cast<int>(corners.size() / 4);
#else
  (void)grey, (void)width, (void)height, (void)stride;
  return -1;
#endif
}

int DetectQr(const std::uint8_t* grey, int width, int height, int stride) {
#ifdef VKIP_HAVE_OPENCV_OBJDETECT
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(grey), static_cast<size_t>(stride));
  cv::QRCodeDetector detector;
  std::vector<cv::Point2f> corners;
  return detector.detect(in, corners) ? 1 : 0;
#else
  (void)grey, (void)width, (void)height, (void)stride;
  return -1;
#endif
}

}  // namespace peer_opencv
