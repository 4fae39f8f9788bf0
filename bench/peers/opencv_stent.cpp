// OpenCV's median, template match and affine warp for the stent benchmark.
#include "opencv_stent.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

// Finds both points again in every frame, warps the frame so that they fall on their first
// positions, and adds it up. The result is a sum, not a mean.
bool StentSteps(const std::vector<const void*>& frames, int width, int height, int stride, int bits, int left,
                int top, int w, int h, int x1, int y1, int x2, int y2, std::vector<float>* sum) {
  if (frames.empty() || !sum) return false;
  const int type = bits == 16 ? CV_16UC1 : CV_8UC1;
  cv::Mat acc = cv::Mat::zeros(h, w, CV_32F);
  cv::Mat t1, t2;
  const int xs[2] = {x1, x2}, ys[2] = {y1, y2};
  for (const void* f : frames) {
    cv::Mat frame(height, width, type, const_cast<void*>(f), static_cast<size_t>(stride));
    cv::Mat crop = frame(cv::Rect(left, top, w, h)).clone(), filtered;
    cv::medianBlur(crop, filtered, 3);
    cv::Mat f32;
    filtered.convertTo(f32, CV_32F);
    // The first frame supplies both 15 x 15 templates, so each point must lie at least 7 pixels
    // inside the crop.
    if (t1.empty()) {
      t1 = f32(cv::Rect(x1 - 7, y1 - 7, 15, 15)).clone();
      t2 = f32(cv::Rect(x2 - 7, y2 - 7, 15, 15)).clone();
    }
    cv::Point found[2];
    for (int k = 0; k < 2; ++k) {
      // An unclipped window of 45 lets the template move 15 pixels each way.
      const cv::Rect window = cv::Rect(xs[k] - 22, ys[k] - 22, 45, 45) & cv::Rect(0, 0, w, h);
      cv::Mat score;
      cv::matchTemplate(f32(window), k == 0 ? t1 : t2, score, cv::TM_CCOEFF_NORMED);
      cv::minMaxLoc(score, nullptr, nullptr, nullptr, &found[k]);
      // Scores are indexed by the template's top left corner. With x1 = 50 the window starts at
      // 28, and an unmoved point scores best at 15: 28 + 15 + 7 = 50.
      found[k] += window.tl() + cv::Point(7, 7);
    }
    // The similarity that carries the found pair onto the first pair.
    const double vx = found[1].x - found[0].x, vy = found[1].y - found[0].y;
    const double ux = xs[1] - xs[0], uy = ys[1] - ys[0];
    // The floor of 1 avoids dividing by zero when both matches coincide.
    const double n = std::max(vx * vx + vy * vy, 1.0);
    const double a = (ux * vx + uy * vy) / n, b = (uy * vx - ux * vy) / n;
    const double tx = xs[0] - (a * found[0].x - b * found[0].y), ty = ys[0] - (b * found[0].x + a * found[0].y);
    cv::Mat m = (cv::Mat_<double>(2, 3) << a, -b, tx, b, a, ty), warped;
    cv::warpAffine(f32, warped, m, f32.size(), cv::INTER_LINEAR);
    acc += warped;
  }
  sum->assign(acc.begin<float>(), acc.end<float>());
  return true;
}

}  // namespace peer_opencv
