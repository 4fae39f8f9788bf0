// OpenCV's blur, Canny and line transform.
#include <opencv2/imgproc.hpp>

#include <vector>

#include "opencv_edges.h"

namespace peer_opencv {

// Covers the steps of a document-photo chain: edge maps, line counts, finding the page outline and
// straightening it. DocumentQuad makes its own reduced edge map and returns corners at source
// scale, in the form WarpQuad takes them, while HoughLineCount expects a finished edge map such as
// BlurCanny writes.
bool BlurCanny(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double low,
               double high) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(stride));
  cv::Mat blurred;
  cv::GaussianBlur(in, blurred, cv::Size(0, 0), 1.0);
  cv::Canny(blurred, out, low, high, 3, true);
  return true;
}

int HoughLineCount(const std::uint8_t* edges, int width, int height, int stride, int threshold) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(edges), static_cast<size_t>(stride));
  std::vector<cv::Vec2f> lines;
  // Each edge pixel votes for the lines through it, and a line is returned only with more than
  // `threshold` votes.
  cv::HoughLines(in, lines, 1.0, CV_PI / 180.0, threshold);
  return static_cast<int>(lines.size());
}

bool DocumentQuad(const std::uint8_t* src, int width, int height, int stride, int workWidth, int workHeight,
                  float quad[8]) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat small, blurred, edges;
  cv::resize(in, small, cv::Size(workWidth, workHeight), 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(small, blurred, cv::Size(0, 0), 1.0);
  cv::Canny(blurred, edges, 50, 125, 3, true);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(edges, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  double best = 0;
  std::vector<cv::Point> chosen;
  for (const auto& c : contours) {
    std::vector<cv::Point> poly;
    // The tolerance grows with the outline: a perimeter of 1000 allows a deviation of 20 pixels,
    // so a slightly bowed page edge still becomes one segment.
    cv::approxPolyDP(c, poly, 0.02 * cv::arcLength(c, true), true);
    if (poly.size() != 4 || !cv::isContourConvex(poly)) continue;
    const double area = cv::contourArea(poly);
    // Starting from 0 with a strict comparison drops shapes without area and keeps the first of
    // two equal ones.
    if (area > best) best = area, chosen = poly;
  }
  if (chosen.empty()) return false;
  // The axes scale separately because the work size need not keep the page's proportions. A width
  // of 2000 worked at 500 gives sx 4, so a corner at x 120 returns as 480. When no shape was
  // chosen, quad is left untouched.
  const float sx = static_cast<float>(width) / workWidth, sy = static_cast<float>(height) / workHeight;
  for (int k = 0; k < 4; ++k) {
    quad[2 * k] = chosen[k].x * sx;
    quad[2 * k + 1] = chosen[k].y * sy;
  }
  return true;
}

bool WarpQuad(const std::uint8_t* src, int width, int height, int stride, const float quad[8], std::uint8_t* dst,
              int outWidth, int outHeight, int dstStride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(outHeight, outWidth, CV_8UC1, dst, static_cast<size_t>(dstStride));
  const cv::Point2f from[4] = {{quad[0], quad[1]}, {quad[2], quad[3]}, {quad[4], quad[5]}, {quad[6], quad[7]}};
  // Corners are paired by index: quad must run top left, top right, bottom right, bottom left, or
  // the output comes out turned or mirrored.
  const cv::Point2f to[4] = {{0, 0}, {static_cast<float>(outWidth), 0},
                             {static_cast<float>(outWidth), static_cast<float>(outHeight)},
                             {0, static_cast<float>(outHeight)}};
  cv::warpPerspective(in, out, cv::getPerspectiveTransform(from, to), out.size(), cv::INTER_LINEAR);
  return true;
}

}  // namespace peer_opencv
