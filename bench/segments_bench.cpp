// Segments and the master-form zoning test on A4 pages at 300 dpi: the
// segment finder beside OpenCV's 8-connected components with statistics
// (ours also joins blocks along rows; budget 1.5 x), and the zoning test on
// pages of 1000 and 5000 boxes beside the document binarizer on the same
// page (budget: the binarizer plus 50 ms; its pairing is quadratic).
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_segments.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv_tracer.h"
#endif

namespace {

struct Page {
  vkbench::GrayPage gray;
  std::unique_ptr<vkbench::PageBitmap> bmp;
  std::vector<std::uint8_t> ink;  // nonzero = ink, for the peer
};

std::shared_ptr<Page> Binarized(vkbench::GrayPage gray) {
  auto p = std::make_shared<Page>();
  p->gray = std::move(gray);
  for (auto& v : p->gray.pixels) v = v < 128 ? 0 : 255;
  p->ink.resize(p->gray.pixels.size());
  for (size_t i = 0; i < p->ink.size(); ++i) p->ink[i] = p->gray.pixels[i] == 0 ? 255 : 0;
  p->bmp = std::make_unique<vkbench::PageBitmap>(p->gray);
  return p;
}

vkbench::Comparison Segments() {
  auto p = Binarized(vkbench::SyntheticA4Page(300, 7));
  auto count = std::make_shared<int>(0);
  vkbench::Comparison c;
  c.op = "segment finder";
  c.input = vkbench::Describe(p->gray, "page") + ", binarized";
  c.target = "<= 1.5";
  c.reset = [] {};
  c.ours = [p, count] {
    SegmentRecord* s = nullptr;
    double ratio = 1.0;
    const int rc = FindSegments(p->bmp->get(), &s, count.get(), nullptr, 0, &ratio);
    if (s) FreeMemory(s, __LINE__, __FILE__);
    return rc >= 0;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = "OpenCV connectedComponentsWithStats";
  c.theirs = [p] {
    return peer_opencv::ConnectedComponentsWithStats(p->ink.data(), p->gray.width, p->gray.height, p->gray.stride) >= 0;
  };
#endif
  c.check = [count] { return *count > 0 ? std::string() : std::string("no segments"); };
  return c;
}

// A page of n boxes (cells of a ruled grid, 2-pixel rules).
vkbench::GrayPage Boxes(int n) {
  vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 9);
  const int cols = 20, rows = (n + cols - 1) / cols;
  const int cw = (g.width - 200) / cols, ch = (g.height - 200) / rows;
  for (int k = 0; k < n; ++k) {
    const int x0 = 100 + (k % cols) * cw, y0 = 100 + (k / cols) * ch;
    for (int y = y0; y < y0 + ch - 4; ++y)
      for (int x = x0; x < x0 + cw - 4; ++x)
        if (y < y0 + 2 || y >= y0 + ch - 6 || x < x0 + 2 || x >= x0 + cw - 6) g.Row(y)[x] = 0;
  }
  return g;
}

vkbench::Comparison Zoning(int n) {
  auto p = std::make_shared<Page>();
  p->gray = Boxes(vkbench::Tiny() ? n / 100 : n);
  p->bmp = std::make_unique<vkbench::PageBitmap>(p->gray);
  auto required = std::make_shared<int>(-1);
  vkbench::Comparison c;
  c.op = "master-form zoning test";
  c.input = vkbench::Describe(p->gray, "page") + ", " + std::to_string(n) + " boxes";
  c.peer = "our document binarizer";
  c.target = "<= binarizer + 50 ms";
  c.reset = [p] { p->bmp->Restore(); };
  c.ours = [p, required] { return V_IsMasterFormZoningRequired(p->bmp->get(), required.get(), 0) == VKIP_OK; };
  c.theirs = [p] { return V_IntModAutoDocumentBinarization(p->bmp->get(), 0, 0, 1) == VKIP_OK; };
  c.check = [required] { return *required >= 0 ? std::string() : std::string("no answer"); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("forms/find-segments/A4-300dpi", [] { return Segments(); });
  vkbench::Register("forms/master-zoning/1000-boxes", [] { return Zoning(1000); });
  vkbench::Register("forms/master-zoning/5000-boxes", [] { return Zoning(5000); });
  return true;
}();

}  // namespace
