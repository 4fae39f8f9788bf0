// Page-quality detectors and zone binarization on an A4 page at 300 dpi:
//   zone binarization, one full-page zone   OpenCV ximgproc niBlackThreshold
//                                            (Sauvola and Wolf)
//   brightness detection                    OpenCV mean
//   text-blur detection                     variance of OpenCV's Laplacian on
//                                            every 200 x 200 block
// The methods differ from the peers' (only the means are compared), so the
// checks test our results on their own.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_quality.h"
#endif

namespace {

enum class Peer { None, Sauvola, Wolf };

// The order of the members matters: ours and theirs are initialised from page, which must
// therefore be declared first.
struct Inputs {
  vkbench::GrayPage page = vkbench::SyntheticA4Page(300, 5);
  vkbench::PageBitmap ours{page};
  std::vector<std::uint8_t> theirs = std::vector<std::uint8_t>(page.pixels.size());
};

// Passes, with an empty string, when each pixel is 0 or 255 and at least one is 0. The first other
// value ends the scan and is reported with its position.
std::string CheckTwoLevel(Inputs& in) {
  const std::vector<std::uint8_t> px = in.ours.Snapshot();
  const auto& p = in.page;
  size_t ink = 0;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Rows of the snapshot are the bitmap's stride apart, which need not equal the page width.
      const std::uint8_t v = px[static_cast<size_t>(y) * in.ours.Stride() + x];
      if (v != 0 && v != 255) return "grey value " + std::to_string(v) + " at " + std::to_string(x) + "," + std::to_string(y);
      ink += v == 0;
    }
  return ink == 0 ? std::string("no ink") : std::string();
}

// Builds one comparison whose closures share the inputs through a shared_ptr, so these outlive
// this function. The peer's fields are filled in only when one is asked for and OpenCV's build has
// the Niblack function.
vkbench::Comparison Zones(Peer peer) {
  auto in = std::make_shared<Inputs>();
  vkbench::Comparison c;
  c.op = "zone binarization, one full-page zone";
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit");
  // Binarization overwrites the bitmap, so the grey page has to be put back before the next call.
  c.reset = [in] { in->ours.Restore(); };
  c.ours = [in] {
    // The rectangle's right and bottom are the page's width and height, so the one zone covers it
    // all.
    RECT zone = {0, 0, in->page.width, in->page.height};
    return V_BinarizeZones(in->ours.get(), &zone, 1, 0) == VKIP_OK;
  };
  c.check = [in] { return CheckTwoLevel(*in); };
#ifdef VKIP_HAVE_OPENCV
  if (peer != Peer::None && peer_opencv::HaveNiblack()) {
    // The same window as ours on a full-page zone: half-size H / 35.
    const int half = in->page.height / 35;
    const bool wolf = peer == Peer::Wolf;
    // The label shows the full window, 2 * half + 1: a page 3508 high gives half = 100 and a
    // window of 201.
    c.peer = peer_opencv::Init() + " ximgproc niBlackThreshold (" + (wolf ? "Wolf" : "Sauvola") + ", window " +
             std::to_string(2 * half + 1) + ", k 0.34, r 128)";
    c.target = "<= 2.0";
    // The peer reads the untouched grey page and writes to its own buffer, so it needs no
    // restoring.
    c.theirs = [in, half, wolf] {
      const auto& p = in->page;
      return peer_opencv::NiblackThreshold(p.pixels.data(), p.width, p.height, p.stride, in->theirs.data(), p.stride,
                                           half, 0.34, wolf);
    };
  }
#endif
  (void)peer;
  return c;
}

vkbench::Comparison Brightness() {
  auto in = std::make_shared<Inputs>();
  // Both results live on the heap because the closures that write and compare them run after this
  // function has returned.
  auto level = std::make_shared<float>(0.0f);
  auto mean = std::make_shared<double>(0.0);
  vkbench::Comparison c;
  c.op = "brightness detection";
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit");
  c.ours = [in, level] { return V_BrightnessDetection(in->ours.get(), level.get(), 0) == VKIP_OK; };
  c.check = [level] { return *level > 0.0f ? std::string() : std::string("no level"); };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " mean";
  c.target = "<= 1.0";
  c.theirs = [in, mean] {
    const auto& p = in->page;
    return peer_opencv::MeanGrey(p.pixels.data(), p.width, p.height, p.stride, mean.get());
  };
  // Replaces the check above when there is a peer: the two means must agree to within 0.001. It
  // reads what both calls stored, so both must have run first.
  c.check = [level, mean] {
    return std::fabs(*level - *mean) < 1e-3 ? std::string()
                                             : "mean " + std::to_string(*level) + " against " + std::to_string(*mean);
  };
#endif
  (void)mean;
  return c;
}

vkbench::Comparison TextBlur() {
  auto in = std::make_shared<Inputs>();
  auto judged = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "text-blur detection";
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit") + ", blocks 200";
  c.ours = [in, judged] {
    RECT* sharp = nullptr;
    RECT* blurred = nullptr;
    int ns = 0, nb = 0;
    RECT extent;
    const int r = V_TextBlurDetector(in->ours.get(), &sharp, &ns, &blurred, &nb, &extent);
    // The detector allocates both lists, so they are freed on each call, whatever it returned; the
    // counts are plain ints and stay usable.
    V_TextBlurFree(sharp, blurred);
    *judged = ns + nb;
    return r == VKIP_OK;
  };
  // Sharp and blurred blocks count alike; the check only fails when neither list received any.
  c.check = [judged] { return *judged > 0 ? std::string() : std::string("no block judged"); };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " Laplacian variance of every block";
  c.target = "<= 1.0";
  c.theirs = [in] {
    const auto& p = in->page;
    // The peer's sum and block count are dropped, since only its time and success matter here.
    double sum = 0.0;
    int blocks = 0;
    return peer_opencv::BlockLaplacianVariance(p.pixels.data(), p.width, p.height, p.stride, 200, &sum, &blocks);
  };
#endif
  return c;
}

// The initialiser runs before main, so the benchmarks are registered by the time the program
// starts them.
[[maybe_unused]] const bool registered = [] {
#ifdef VKIP_HAVE_OPENCV
  vkbench::Register("zones/A4/sauvola", [] { return Zones(Peer::Sauvola); });
  vkbench::Register("zones/A4/wolf", [] { return Zones(Peer::Wolf); });
#else
  // Without OpenCV the two variants would time the same call of ours, so a single entry is enough.
  vkbench::Register("zones/A4", [] { return Zones(Peer::None); });
#endif
  vkbench::Register("brightness/A4", Brightness);
  vkbench::Register("textblur/A4", TextBlur);
  return true;
}();

}  // namespace
