// The colour filters, the template search and the colour-type decision
// beside the peers' nearest operations: 24-bit 1024 x 768 pictures and
// 8-bit A4 pages at 300 dpi.
//
// The operations are not the same as the peers' (mean shift with a fixed
// disc, the sigma filter against the bilateral filter, a thresholded search
// that stops each sum at its limit against a full squared-difference map),
// so the checks only ask for sound results: the search must find the place
// the template was cut from, as the peer does.
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_colour.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#include "leptonica_colour.h"
#endif

namespace {

// Packed rows of `channels` bytes a pixel (blue, green, red for colour) and
// the same picture as a bitmap that the timed calls may change.
struct Picture {
  int width = 0, height = 0, channels = 1, stride = 0;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> scratch;  // the peer's output
  BitmapRecord bitmap{};

  Picture(int w, int h, int c) : width(w), height(h), channels(c) {
    stride = ((width * channels * 8 + 31) / 32) * 4;
    pixels.assign(static_cast<size_t>(stride) * height, 0);
    scratch.assign(pixels.size(), 0);
  }
  ~Picture() { FreeImageData(&bitmap); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  std::uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * stride; }
  void MakeBitmap() {
    const int rc = CreateImage(&bitmap, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, 8 * channels,
                               channels == 1 ? 2 : 1, nullptr, 1, nullptr, 0);
    if (rc != 1) throw std::runtime_error("CreateImage refused the picture: " + std::to_string(rc));
    Restore();
  }
  void Restore() {
    if (bitmap.recordSize == 0) return;
    // A call may leave another depth or view behind only on a fault; the
    // picture is rebuilt then.
    for (int y = 0; y < height; ++y) WriteImageRow(&bitmap, Row(y), y, stride);
  }
};

// A colour picture: patches of colour over the page's strokes and texture.
std::unique_ptr<Picture> ColourPicture(int width, int height) {
  const vkbench::GrayPage page = vkbench::SyntheticPage(width, height, 11);
  auto p = std::make_unique<Picture>(width, height, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int v = page.Row(y)[x];
      const int patch = ((x / 96) * 7 + (y / 80) * 13) % 6;
      static const int tint[6][3] = {{0, 0, 0}, {-60, 20, 40}, {40, -50, 10}, {10, 30, -70}, {-20, -20, 30}, {30, 30, 30}};
      std::uint8_t* q = p->Row(y) + static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>(std::clamp(v + tint[patch][c], 0, 255));
    }
  p->MakeBitmap();
  return p;
}

std::unique_ptr<Picture> A4Page() {
  const vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 7);
  auto p = std::make_unique<Picture>(page.width, page.height, 1);
  for (int y = 0; y < page.height; ++y) std::copy(page.Row(y), page.Row(y) + page.width, p->Row(y));
  p->MakeBitmap();
  return p;
}

std::string Size(const Picture& p, const char* what) {
  return std::string(what) + " " + std::to_string(p.width) + "x" + std::to_string(p.height);
}

vkbench::Comparison MeanShift() {
  std::shared_ptr<Picture> in = ColourPicture(vkbench::Scaled(1024), vkbench::Scaled(768));
  vkbench::Comparison c;
  c.op = "mean-shift filter";
  c.input = Size(*in, "24-bit picture") + ", r=5, c=20";
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in] { return V_MeanShiftFilterBitmap(&in->bitmap, 5, 20, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " pyrMeanShiftFiltering level 0";
  c.theirs = [in] {
    return peer_opencv::MeanShiftFiltering(in->pixels.data(), in->scratch.data(), in->width, in->height, in->stride, 5,
                                           20);
  };
#endif
  return c;
}

vkbench::Comparison Sigma(int n) {
  std::shared_ptr<Picture> in = A4Page();
  vkbench::Comparison c;
  c.op = "sigma filter";
  c.input = "A4 300 dpi 8-bit " + std::to_string(in->width) + "x" + std::to_string(in->height) + ", n=" +
            std::to_string(n) + ", k=2, f=0.3";
  c.target = "<= 1.0";
  c.reset = [in] { in->Restore(); };
  c.ours = [in, n] { return V_SigmaFilterBitmap(&in->bitmap, n, 2, 0.3f, 0, 0) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " bilateralFilter d=" + std::to_string(n);
  c.theirs = [in, n] {
    return peer_opencv::BilateralFilter(in->pixels.data(), in->scratch.data(), in->width, in->height, in->stride, n,
                                        20.0, n / 2.0);
  };
#endif
  return c;
}

struct SearchInput {
  std::unique_ptr<Picture> page;
  std::unique_ptr<Picture> templ;
  int cutX = 0, cutY = 0;
  std::vector<POINT> points = std::vector<POINT>(256);
  int found = 0;
  int peerX = -1, peerY = -1;
};

vkbench::Comparison Correlation() {
  auto in = std::make_shared<SearchInput>();
  in->page = A4Page();
  Picture& page = *in->page;
  // The template: the 32 x 32 block with the most ink in the page's upper
  // third (so that it is not mostly background).
  const int side = 32;
  long bestInk = -1;
  for (int y = 0; y + side <= page.height / 3; y += 16)
    for (int x = 0; x + side <= page.width; x += 16) {
      long ink = 0;
      for (int j = 0; j < side; j += 2)
        for (int i = 0; i < side; i += 2) ink += 255 - page.Row(y + j)[x + i];
      if (ink > bestInk) bestInk = ink, in->cutX = x, in->cutY = y;
    }
  in->templ = std::make_unique<Picture>(side, side, 1);
  for (int j = 0; j < side; ++j)
    std::copy(page.Row(in->cutY + j) + in->cutX, page.Row(in->cutY + j) + in->cutX + side, in->templ->Row(j));
  in->templ->MakeBitmap();

  vkbench::Comparison c;
  c.op = "template search";
  c.input = "A4 300 dpi 8-bit " + std::to_string(page.width) + "x" + std::to_string(page.height) +
            ", 32x32 template, t=90";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [in] {
    return V_CorrelationBitmap(&in->page->bitmap, &in->templ->bitmap, in->points.data(),
                               static_cast<int>(in->points.size()), &in->found, 1, 1, 90, 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " matchTemplate TM_SQDIFF";
  c.theirs = [in] {
    Picture& p = *in->page;
    return peer_opencv::MatchTemplateSqDiff(p.pixels.data(), p.width, p.height, p.stride, in->templ->pixels.data(),
                                            side, side, in->templ->stride, &in->peerX, &in->peerY);
  };
#endif
  c.check = [in] {
    bool ours = false;
    for (int i = 0; i < in->found; ++i)
      ours |= std::abs(in->points[i].x - in->cutX) < side && std::abs(in->points[i].y - in->cutY) < side;
    if (!ours) return std::string("the template's own place was not found");
    if (in->peerX >= 0 && (in->peerX != in->cutX || in->peerY != in->cutY))
      return std::string("the peer's best place is not the template's own");
    return std::string();
  };
  return c;
}

struct TypeInput {
  std::unique_ptr<Picture> picture;
#ifdef VKIP_HAVE_LEPTONICA
  std::unique_ptr<peer_leptonica::Colour> peer;
#endif
  uint32_t type = 0;
  float pixelFraction = 0, colorFraction = 0;
};

vkbench::Comparison ColourType() {
  auto in = std::make_shared<TypeInput>();
  in->picture = ColourPicture(vkbench::Scaled(1024), vkbench::Scaled(768));
  vkbench::Comparison c;
  c.op = "colour type";
  c.input = Size(*in->picture, "24-bit picture");
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [in] {
    int32_t value = 0;
    return V_GetBitmapColorType(&in->picture->bitmap, &in->type, &value, 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_LEPTONICA
  Picture& p = *in->picture;
  in->peer = std::make_unique<peer_leptonica::Colour>(p.pixels.data(), p.width, p.height, p.stride);
  c.peer = peer_leptonica::Version() + " pixColorFraction";
  c.theirs = [in] { return in->peer->ColorFraction(&in->pixelFraction, &in->colorFraction); };
#endif
  c.check = [in] {
    return in->type == 3 ? std::string() : "judged " + std::to_string(in->type) + ", not colour";
  };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("colour/meanshift/1024x768/r:5/c:20", MeanShift);
  for (int n : {5, 7}) vkbench::Register("colour/sigma/A4/8bit/n:" + std::to_string(n), [n] { return Sigma(n); });
  vkbench::Register("colour/correlation/A4/8bit/t32:t90", Correlation);
  vkbench::Register("colour/colortype/1024x768", ColourType);
  return true;
}();

}  // namespace
