// OpenCV's rank filters on raw 8-bit buffers.
#include "opencv.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdlib>

namespace peer_opencv {

namespace {
// The header covers the caller's memory without copying it, so a filter given an output Mat of the
// right size and type writes straight into dst. The const_cast only lets one helper serve inputs
// and outputs.
cv::Mat Wrap(const std::uint8_t* p, int width, int height, int stride) {
  return cv::Mat(height, width, CV_8UC1, const_cast<std::uint8_t*>(p), static_cast<size_t>(stride));
}
}  // namespace

std::string Init() {
  const char* t = std::getenv("VKIP_BENCH_PEER_THREADS");
  // An unset or empty variable means one thread. The setting holds for OpenCV as a whole, not for
  // a single call.
  cv::setNumThreads(t && *t ? std::atoi(t) : 1);
  return std::string("OpenCV ") + CV_VERSION;
}

bool MedianBlur(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n) {
  if (n < 1 || n % 2 == 0) return false;
  cv::Mat in = Wrap(src, width, height, stride), out = Wrap(dst, width, height, stride);
  // A window of one pixel is the identity and is copied, because cv::medianBlur wants an odd size
  // above 1.
  if (n == 1) {
    in.copyTo(out);
    return true;
  }
  cv::medianBlur(in, out, n);
  return true;
}

bool Erode(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n) {
  cv::Mat in = Wrap(src, width, height, stride), out = Wrap(dst, width, height, stride);
  cv::erode(in, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n)));
  return true;
}

bool Dilate(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n) {
  cv::Mat in = Wrap(src, width, height, stride), out = Wrap(dst, width, height, stride);
  cv::dilate(in, out, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(n, n)));
  return true;
}

bool BoxMajority(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int n) {
  cv::Mat in = Wrap(src, width, height, stride), out = Wrap(dst, width, height, stride), sum;
  cv::boxFilter(in, sum, CV_16U, cv::Size(n, n), cv::Point(-1, -1), false, cv::BORDER_REPLICATE);
  // On pixels of 0 or 255 this asks for strictly more than half white. For n = 3 the limit is 4 *
  // 255 + 254 = 1274: five whites (1275) pass, four (1020) do not.
  cv::compare(sum, cv::Scalar((n * n / 2) * 255 + 254), out, cv::CMP_GT);
  return true;
}

}  // namespace peer_opencv
