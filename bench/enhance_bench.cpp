// Grey enhancement and restoration against the peers: CLAHE on an A4 page
// at 8 and 16 bits (OpenCV's CLAHE, 8 x 8 tiles), salt-and-pepper repair of
// a page with 5 % impulses (OpenCV's 3 x 3 median blur), spline enlargement
// by 2 and 1.5 (OpenCV's cubic resize) and one iteration of anisotropic
// diffusion on a 1024 x 768 colour picture (ITK's vector gradient
// diffusion, OpenCV's ximgproc diffusion). The methods differ, so results
// are not compared pixel by pixel.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_enhance.h"
#endif
#ifdef VKIP_HAVE_ITK
#include "itk.h"
#include "itk_enhance.h"
#endif

namespace {

using vkbench::Picture;

// The synthetic A4 page as 8- or 16-bit grey (16 bits: v * 257 plus a
// little dither in the low byte).
std::unique_ptr<Picture> GreyPage(int bits) {
  const vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 7);
  auto p = std::make_unique<Picture>(page.width, page.height, bits);
  std::mt19937 rng(5);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      const int v = page.Row(y)[x];
      if (bits == 8) {
        p->Row(y)[x] = static_cast<std::uint8_t>(v);
      } else {
        const std::uint16_t w = static_cast<std::uint16_t>(v * 257 + (v < 255 ? rng() & 0x3F : 0));
        p->Row(y)[2 * x] = static_cast<std::uint8_t>(w);
        p->Row(y)[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
      }
    }
  p->Restore();
  return p;
}

vkbench::Comparison Clahe(int bits) {
  std::shared_ptr<Picture> in = GreyPage(bits);
  auto out = std::make_shared<std::vector<std::uint8_t>>(in->pixels.size());
  vkbench::Comparison c;
  c.op = "CLAHE";
  c.input = vkbench::Describe(vkbench::SyntheticA4Page(300, 7), bits == 8 ? "A4 300 dpi 8-bit" : "A4 300 dpi 16-bit") +
            ", 8x8 tiles, uniform, 256 bins";
  c.target = "<= 2.0";
  c.reset = [in] { in->Restore(); };
  // Clip factor 0.004 puts the limit near twice the mean bin count, as the
  // peer's clip limit 2 does.
  c.ours = [in] { return V_CLAHE(&in->bitmap, 0.4f, 8, 0.004f, 256, VKIP_CLAHE_UNIFORM) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " createCLAHE";
  c.theirs = [in, out, bits] {
    return peer_opencv::Clahe(in->pixels.data(), out->data(), in->width, in->height, in->stride, bits, 8, 2.0);
  };
#endif
  return c;
}

vkbench::Comparison SaltPepper() {
  std::shared_ptr<Picture> in = GreyPage(8);
  // The page's own levels kept to 1 .. 254, so that exactly the 5 % of
  // impulses are extreme.
  std::mt19937 rng(11);
  for (int y = 0; y < in->height; ++y)
    for (int x = 0; x < in->width; ++x) {
      std::uint8_t& v = in->Row(y)[x];
      v = static_cast<std::uint8_t>(std::min(254, std::max(1, static_cast<int>(v))));
      if (rng() % 100 < 5) v = (rng() & 1) ? 255 : 0;
    }
  in->Restore();
  auto out = std::make_shared<std::vector<std::uint8_t>>(in->pixels.size());
  vkbench::Comparison c;
  c.op = "salt-and-pepper repair";
  c.input = vkbench::Describe(vkbench::SyntheticA4Page(300, 7), "A4 300 dpi 8-bit") + ", 5 % impulses";
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_RemoveSaltPepperNoise(&in->bitmap) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " medianBlur 3";
  c.theirs = [in, out] {
    return peer_opencv::MedianBlur(in->pixels.data(), out->data(), in->width, in->height, in->stride, 3);
  };
#endif
  return c;
}

vkbench::Comparison Enlarge(bool twice) {
  std::shared_ptr<Picture> in = GreyPage(8);
  const int w = twice ? 2 * in->width : in->width * 3 / 2;
  const int h = twice ? 2 * in->height : in->height * 3 / 2;
  auto target = std::make_shared<Picture>(w, h, 8);
  vkbench::Comparison c;
  c.op = twice ? "spline enlargement x2" : "spline enlargement x1.5";
  c.input = vkbench::Describe(vkbench::SyntheticA4Page(300, 7), "A4 300 dpi 8-bit") + " to " + std::to_string(w) +
            "x" + std::to_string(h);
  c.target = "<= 2.0";
  c.reset = [] {};
  c.ours = [in, target] { return V_IntBicubicResampleBitmap(&in->bitmap, &target->bitmap) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " resize INTER_CUBIC";
  c.theirs = [in, target, w, h] {
    return peer_opencv::ResizeCubic(in->pixels.data(), in->width, in->height, in->stride, target->pixels.data(), w, h,
                                    target->stride);
  };
#endif
  return c;
}

enum class DiffusionPeer { None, Itk, OpenCV };

// A colour picture: the synthetic page in blue, a textured copy in green,
// its inverse in red.
std::unique_ptr<Picture> ColourPicture(int w, int h) {
  const vkbench::GrayPage page = vkbench::SyntheticPage(w, h, 3);
  auto p = std::make_unique<Picture>(w, h, 24);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int v = page.Row(y)[x];
      std::uint8_t* q = p->Row(y) + 3 * x;
      q[0] = static_cast<std::uint8_t>(v);
      q[1] = static_cast<std::uint8_t>(std::min(255, std::max(0, v + ((x * 7 + y * 3) & 15) - 8)));
      q[2] = static_cast<std::uint8_t>(255 - v);
    }
  p->Restore();
  return p;
}

vkbench::Comparison Diffusion(DiffusionPeer peer) {
  const int w = vkbench::Scaled(1024), h = vkbench::Scaled(768);
  std::shared_ptr<Picture> in = ColourPicture(w, h);
  auto out = std::make_shared<std::vector<std::uint8_t>>(in->pixels.size());
  vkbench::Comparison c;
  c.op = "anisotropic diffusion, one iteration";
  c.input = std::to_string(w) + "x" + std::to_string(h) + " 24-bit";
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_AnisotropicDiffusionBitmap(&in->bitmap, 1, 1, 0.5f, 0.5f, 1.0f, 1.0f, 1, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_ITK
  if (peer == DiffusionPeer::Itk) {
    c.peer = peer_itk::Init() + " VectorGradientAnisotropicDiffusionImageFilter";
    c.target = "<= 1.0";
    c.theirs = [in, out] {
      return peer_itk::VectorGradientDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride, 1,
                                               0.125, 1.0);
    };
  }
#endif
#ifdef VKIP_HAVE_OPENCV
  if (peer == DiffusionPeer::OpenCV) {
    c.peer = peer_opencv::Init() + " ximgproc anisotropicDiffusion";
    c.target = "<= 2.0";
    c.theirs = [in, out] {
      return peer_opencv::AnisotropicDiffusion(in->pixels.data(), out->data(), in->width, in->height, in->stride,
                                               0.1f, 20.0f, 1);
    };
  }
#endif
  (void)peer;
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("clahe/A4/8bit", [] { return Clahe(8); });
  vkbench::Register("clahe/A4/16bit", [] { return Clahe(16); });
  vkbench::Register("saltpepper/A4/5pct", [] { return SaltPepper(); });
  vkbench::Register("spline/A4/x2", [] { return Enlarge(true); });
  vkbench::Register("spline/A4/x1.5", [] { return Enlarge(false); });
  int peers = 0;
#ifdef VKIP_HAVE_ITK
  vkbench::Register("diffusion/1024x768/itk", [] { return Diffusion(DiffusionPeer::Itk); });
  ++peers;
#endif
#ifdef VKIP_HAVE_OPENCV
  if (peer_opencv::HasAnisotropicDiffusion()) {
    vkbench::Register("diffusion/1024x768/opencv", [] { return Diffusion(DiffusionPeer::OpenCV); });
    ++peers;
  }
#endif
  if (peers == 0) vkbench::Register("diffusion/1024x768", [] { return Diffusion(DiffusionPeer::None); });
  return true;
}();

}  // namespace
