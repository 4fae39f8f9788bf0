// OpenCV's pyramid, morphology and arithmetic for the medical benchmarks.
#include "opencv_medical.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace peer_opencv {

namespace {
int Type(int bits) { return bits == 16 ? CV_16UC1 : CV_8UC1; }
cv::Mat Wrap(const void* p, int width, int height, int stride, int type) {
  return cv::Mat(height, width, type, const_cast<void*>(p), static_cast<size_t>(stride));
}
}  // namespace

bool PyrDown(const void* src, int width, int height, int stride, int bits, void* dst, int dstStride) {
  cv::Mat in = Wrap(src, width, height, stride, Type(bits));
  // Halves are rounded up, so a width of 7 gives 4. dst must have room for that size.
  cv::Mat out = Wrap(dst, (width + 1) / 2, (height + 1) / 2, dstStride, Type(bits));
  cv::pyrDown(in, out, out.size());
  return true;
}

bool PyrUp(const void* src, int width, int height, int stride, int bits, void* dst, int dstStride) {
  cv::Mat in = Wrap(src, width, height, stride, Type(bits));
  cv::Mat out = Wrap(dst, 2 * width, 2 * height, dstStride, Type(bits));
  cv::pyrUp(in, out, out.size());
  return true;
}

// Going down, each level stores the gained difference between the picture and its blurred copy;
// going up, these details are added back from the coarsest. Differences need 32-bit signed samples
// since they may be negative. With levels at 0 the source is simply copied to dst.
bool LaplacianRoundTrip(const void* src, void* dst, int width, int height, int stride, int bits, int levels,
                        const std::vector<std::vector<std::uint32_t>>& tables) {
  cv::Mat g;
  Wrap(src, width, height, stride, Type(bits)).convertTo(g, CV_32S);
  std::vector<cv::Mat> details;
  for (int i = 0; i < levels && (g.cols > 1 || g.rows > 1); ++i) {
    cv::Mat down, up, d;
    cv::Mat g16;
    // g comes from the source or from pyrDown at this point, so its values fit the sample type and
    // nothing is lost.
    g.convertTo(g16, Type(bits));
    cv::pyrDown(g16, down, cv::Size((g.cols + 1) / 2, (g.rows + 1) / 2));
    cv::pyrUp(down, up, g.size());
    cv::Mat up32;
    up.convertTo(up32, CV_32S);
    cv::subtract(g, up32, d);
    // The table on the magnitude, sign kept.
    const std::vector<std::uint32_t>& t = tables[std::min<size_t>(i, tables.size() - 1)];
    const int top = static_cast<int>(t.size()) - 1;
    for (int y = 0; y < d.rows; ++y) {
      int32_t* r = d.ptr<int32_t>(y);
      for (int x = 0; x < d.cols; ++x) {
        const int v = r[x];
        // Magnitudes beyond the table's end take its last entry. A detail of -12 with t[12] = 20
        // becomes -20.
        const int m = std::min(v < 0 ? -v : v, top);
        r[x] = v < 0 ? -static_cast<int>(t[m]) : static_cast<int>(t[m]);
      }
    }
    details.push_back(d);
    down.convertTo(g, CV_32S);
  }
  // g starts as the smallest reduced picture. The order must be the reverse of the descent,
  // because each detail has the size of its own level.
  for (int i = static_cast<int>(details.size()) - 1; i >= 0; --i) {
    cv::Mat g16, up, up32;
    // Gained details can push the sum outside the sample range; the conversion saturates it before
    // the next pyrUp.
    g.convertTo(g16, Type(bits));
    cv::pyrUp(g16, up, details[i].size());
    up.convertTo(up32, CV_32S);
    cv::add(up32, details[i], g);
  }
  cv::Mat out = Wrap(dst, width, height, stride, Type(bits));
  g.convertTo(out, Type(bits));
  return true;
}

bool OpenedBackgroundSubtract(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                              int channels, int factor, int kernel) {
  const int type = channels == 3 ? CV_8UC3 : CV_8UC1;
  cv::Mat in = Wrap(src, width, height, stride, type);
  cv::Mat small, opened, background;
  // The lower bound of 1 keeps a side shorter than factor from becoming zero.
  cv::resize(in, small, cv::Size(std::max(1, width / factor), std::max(1, height / factor)), 0, 0, cv::INTER_AREA);
  cv::morphologyEx(small, opened, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(kernel, kernel)));
  cv::resize(opened, background, in.size(), 0, 0, cv::INTER_LINEAR);
  cv::Mat out = Wrap(dst, width, height, stride, type);
  // The subtraction saturates, so pixels darker than the background become 0.
  cv::subtract(in, background, out);
  return true;
}

bool HalvedDifference(const void* live, const void* mask, void* dst, int width, int height, int stride, int bits) {
  // The offset puts equal pictures at mid-grey. In 8 bits, live 255 over mask 0 gives 255 and the
  // reverse gives 0.
  const double mid = bits == 16 ? 32767.5 : 127.5;
  cv::Mat out = Wrap(dst, width, height, stride, Type(bits));
  cv::addWeighted(Wrap(live, width, height, stride, Type(bits)), 0.5, Wrap(mask, width, height, stride, Type(bits)),
                  -0.5, mid, out);
  return true;
}

bool StretchedDifference(const void* live, const void* mask, void* dst, int width, int height, int stride, int bits) {
  cv::Mat d;
  // A signed depth keeps negative differences, which would be cut to 0 in the sample type.
  cv::subtract(Wrap(live, width, height, stride, Type(bits)), Wrap(mask, width, height, stride, Type(bits)), d,
               cv::noArray(), CV_32S);
  cv::Mat out = Wrap(dst, width, height, stride, Type(bits));
  // The extremes are taken from this very picture, so the same difference can map to different
  // greys in two frames.
  cv::normalize(d, out, 0, bits == 16 ? 65535 : 255, cv::NORM_MINMAX, Type(bits));
  return true;
}

long FloodFillFixedRange(const void* src, int width, int height, int stride, int x, int y, int tolerance,
                         std::vector<std::uint8_t>& mask) {
  // floodFill wants a border of one pixel around the mask, so source pixel (x, y) is at (x + 1, y
  // + 1). Zeros matter too, since nonzero mask pixels stop the fill.
  mask.assign(static_cast<size_t>(width + 2) * (height + 2), 0);
  cv::Mat m(height + 2, width + 2, CV_8UC1, mask.data());
  // The bounds are inclusive: tolerance 5 gives 4 and accepts differences below 5. Tolerances 0
  // and 1 both accept only the seed's own value.
  const double d = tolerance > 0 ? tolerance - 1 : 0;
  // The 1 << 8 makes 1 the value written to the mask. MASK_ONLY leaves the source untouched, so
  // the 255 is unused.
  return cv::floodFill(Wrap(src, width, height, stride, CV_8UC1), m, cv::Point(x, y), cv::Scalar(255), nullptr,
                       cv::Scalar(d), cv::Scalar(d), 4 | cv::FLOODFILL_FIXED_RANGE | cv::FLOODFILL_MASK_ONLY | (1 << 8));
}

}  // namespace peer_opencv
