// The binary minimum, maximum and majority filter on a two-level 8-bit A4
// page at 300 dpi, beside OpenCV's erosion and dilation (3 x 3) and its
// unnormalised box filter plus a threshold (the 9 x 9 majority). Windows
// and edges agree, so the pixels are compared.
#include <memory>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_geometry.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#endif

namespace {

// Builds a two-level page and runs the library's filter and the OpenCV counterpart on it. Each
// comparison owns one Inputs: the library changes its own bitmap in place, which the reset step
// restores from the page before a call, while the peer reads the untouched page and writes into a
// second one. The check then compares the two results, so it needs both sides to have run with the
// same mode and window.
struct Inputs {
  vkbench::GrayPage page = [] {
    vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 9);
    for (auto& v : g.pixels) v = v < 128 ? 255 : 0;  // ink nonzero
    return g;
  }();
  vkbench::PageBitmap ours{page};
  vkbench::GrayPage theirs = page;
};

vkbench::Comparison Make(int mode, int n) {
  // The mode indexes this table and the peer's names below, so both must stay in the order
  // maximum, minimum, majority. Nothing checks the range: only 0 to 2 may be passed.
  static const char* const ops[] = {"binary maximum", "binary minimum", "binary majority"};
  auto in = std::make_shared<Inputs>();
  vkbench::Comparison c;
  c.op = ops[mode];
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit two-level") + ", n=" + std::to_string(n);
  c.reset = [in] { in->ours.Restore(); };
  c.ours = [in, mode, n] { return BinaryMinMaxFilter(in->ours.get(), n, mode) == VKIP_OK; };
#ifdef VKIP_HAVE_OPENCV
  c.target = n == 3 ? "<= 2.0" : "<= 1.0";
  static const char* const names[] = {"dilate", "erode", "boxFilter + compare"};
  c.peer = peer_opencv::Init() + " " + names[mode];
  c.theirs = [in, mode, n] {
    const auto& p = in->page;
    auto* dst = in->theirs.pixels.data();
    if (mode == 0) return peer_opencv::Dilate(p.pixels.data(), dst, p.width, p.height, p.stride, n);
    if (mode == 1) return peer_opencv::Erode(p.pixels.data(), dst, p.width, p.height, p.stride, n);
    return peer_opencv::BoxMajority(p.pixels.data(), dst, p.width, p.height, p.stride, n);
  };
  c.check = [in] {
    std::vector<std::uint8_t> mine = in->ours.Snapshot();
    const auto& p = in->theirs;
    std::string where;
    // Each buffer is read with its own stride and only the page's width is compared, so padding
    // bytes at the row ends never count as differences.
    const size_t diff = vkbench::CountDifferences(mine.data(), in->ours.Stride(), p.pixels.data(), p.stride, p.width,
                                                  p.height, &where);
    return diff ? std::to_string(diff) + " pixels, first at " + where : std::string();
  };
#endif
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("binary_minmax/A4/max/n:3", [] { return Make(0, 3); });
  vkbench::Register("binary_minmax/A4/min/n:3", [] { return Make(1, 3); });
  vkbench::Register("binary_minmax/A4/max/n:9", [] { return Make(0, 9); });
  vkbench::Register("binary_minmax/A4/min/n:9", [] { return Make(1, 9); });
  vkbench::Register("binary_minmax/A4/majority/n:9", [] { return Make(2, 9); });
  return true;
}();

}  // namespace
