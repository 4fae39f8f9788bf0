// OpenCV's mean-shift filtering, bilateral filter and template matching on
// raw buffers.
#include "opencv_colour.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

// Runs two smoothing filters and a template search directly on caller memory through matrix
// headers. The filters use one stride for source and destination, while the search takes a
// separate stride for the template.
bool MeanShiftFiltering(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, double sp,
                        double sr) {
  cv::Mat in(height, width, CV_8UC3, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC3, dst, static_cast<size_t>(stride));
  cv::pyrMeanShiftFiltering(in, out, sp, sr, 0);
  return true;
}

bool BilateralFilter(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride, int d,
                     double sigmaColor, double sigmaSpace) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC1, dst, static_cast<size_t>(stride));
  // OpenCV's bilateral filter cannot work in place, so src and dst must be different buffers.
  cv::bilateralFilter(in, out, d, sigmaColor, sigmaSpace);
  return true;
}

bool MatchTemplateSqDiff(const std::uint8_t* src, int width, int height, int stride, const std::uint8_t* templ,
                         int tw, int th, int tstride, int* bestX, int* bestY) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat t(th, tw, CV_8UC1, const_cast<std::uint8_t*>(templ), static_cast<size_t>(tstride));
  cv::Mat result;
  // The result has one cell for each full placement: a 100-pixel row and a 20-pixel template give
  // 81 columns. A cell's position is therefore the template's top left corner.
  cv::matchTemplate(in, t, result, cv::TM_SQDIFF);
  cv::Point best;
  // With squared differences the best match is the minimum, so the other outputs are not
  // requested.
  cv::minMaxLoc(result, nullptr, nullptr, &best, nullptr);
  *bestX = best.x;
  *bestY = best.y;
  return true;
}

}  // namespace peer_opencv
