// OpenCV's CLAHE, cubic resize and anisotropic diffusion on raw buffers.
#include "opencv_enhance.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
#include <opencv2/ximgproc.hpp>
#endif

namespace peer_opencv {

// Adjusts contrast, resizes and smooths pictures in caller memory, each through matrix headers
// whose size and type match what OpenCV produces, so results land in dst. Diffusion needs the
// contrib module; HasAnisotropicDiffusion tells whether it is there, and without it the call
// returns false and leaves dst alone.
bool Clahe(const void* src, void* dst, int width, int height, int stride, int bits, int tiles, double clipLimit) {
  // Any depth other than 16 is handled as 8-bit; the stride is in bytes for both.
  const int type = bits == 16 ? CV_16UC1 : CV_8UC1;
  cv::Mat in(height, width, type, const_cast<void*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, type, dst, static_cast<size_t>(stride));
  // `tiles` is the number of tiles along each side, not their size: 8 on an 800 x 800 page gives
  // 64 tiles of 100 x 100.
  cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(clipLimit, cv::Size(tiles, tiles));
  clahe->apply(in, out);
  return true;
}

bool ResizeCubic(const std::uint8_t* src, int width, int height, int stride, std::uint8_t* dst, int dstWidth,
                 int dstHeight, int dstStride) {
  cv::Mat in(height, width, CV_8UC1, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(dstHeight, dstWidth, CV_8UC1, dst, static_cast<size_t>(dstStride));
  // The zero factors make OpenCV derive the scale from the two sizes, separately for each axis:
  // 1000 to 1500 is 1.5.
  cv::resize(in, out, out.size(), 0, 0, cv::INTER_CUBIC);
  return true;
}

bool HasAnisotropicDiffusion() {
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
  return true;
#else
  return false;
#endif
}

bool AnisotropicDiffusion(const std::uint8_t* src, std::uint8_t* dst, int width, int height, int stride,
                          float alpha, float K, int iterations) {
#ifdef VKIP_HAVE_OPENCV_XIMGPROC
  cv::Mat in(height, width, CV_8UC3, const_cast<std::uint8_t*>(src), static_cast<size_t>(stride));
  cv::Mat out(height, width, CV_8UC3, dst, static_cast<size_t>(stride));
  cv::ximgproc::anisotropicDiffusion(in, out, alpha, K, iterations);
  return true;
#else
  (void)src, (void)dst, (void)width, (void)height, (void)stride, (void)alpha, (void)K, (void)iterations;
  return false;
#endif
}

}  // namespace peer_opencv
