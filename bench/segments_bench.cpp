// Segments and the master-form zoning test on A4 pages at 300 dpi: the
// segment finder beside OpenCV's 8-connected components with statistics
// (ours also joins blocks along rows; budget 1.5 x), header and filled
// processing of segment matching on text pages with a three-title header
// row beside the document binarizer on the same page (budget: the binarizer
// plus 30 ms), and the zoning test on pages of 1000 and 5000 boxes beside
// the document binarizer (budget: the binarizer plus 50 ms; its pairing is
// quadratic).
#include <algorithm>
#include <cstdlib>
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

// A text page with a header row of three titles (outlined letters, 3 px
// strokes at 300 dpi) in three columns, on a band cleared across the page,
// moved by (dx, dy). Sizes follow the page width like the text's.
struct HeaderPage {
  vkbench::GrayPage gray;
  RECT rect{};                     // the header row, inclusive
  std::vector<int32_t> boundaries;  // the column ends, from rect.left
};

HeaderPage WithHeader(std::uint32_t seed, int dx, int dy) {
  HeaderPage h;
  h.gray = vkbench::SyntheticA4Page(300, seed);
  vkbench::GrayPage& g = h.gray;
  const int u = std::max(1, g.width / 200), margin = 12 * u;
  const int top = g.height / 3 + dy, bottom = top + 8 * u;
  h.rect = RECT{margin + dx, top, g.width - margin - 1 + dx, bottom};
  const int columnEnd[3] = {g.width * 3 / 8, g.width * 5 / 8, g.width - margin - 1};
  for (int e : columnEnd) h.boundaries.push_back(e - margin);
  auto box = [&g](int x0, int y0, int x1, int y1, std::uint8_t v) {
    for (int y = std::max(0, y0); y <= std::min(g.height - 1, y1); ++y)
      for (int x = std::max(0, x0); x <= std::min(g.width - 1, x1); ++x) g.Row(y)[x] = v;
  };
  box(0, top - 2 * u, g.width - 1, bottom + 2 * u, 232);
  const int glyphW = 2 * u + 2, glyphH = 3 * u, stroke = std::max(1, u / 4), step = glyphW + u * 2 / 3;
  const int starts[3] = {margin + 4 * u, columnEnd[0] + 5 * u, columnEnd[1] + 5 * u}, letters[3] = {5, 4, 6};
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < letters[t]; ++i) {
      const int x0 = starts[t] + dx + i * step, y0 = top + 3 * u, x1 = x0 + glyphW - 1, y1 = y0 + glyphH - 1;
      box(x0, y0, x1, y0 + stroke - 1, 30);
      box(x0, y1 - stroke + 1, x1, y1, 30);
      box(x0, y0, x0 + stroke - 1, y1, 30);
      box(x1 - stroke + 1, y0, x1, y1, 30);
    }
  return h;
}

vkbench::Comparison HeaderProcessing() {
  auto page = std::make_shared<HeaderPage>(WithHeader(3, 0, 0));
  auto bmp = std::make_shared<vkbench::PageBitmap>(page->gray);
  auto count = std::make_shared<int>(-1);
  vkbench::Comparison c;
  c.op = "segment matching, header processing";
  c.input = vkbench::Describe(page->gray, "page") + ", three-title header row";
  c.peer = "our document binarizer";
  c.target = "<= binarizer + 30 ms";
  c.reset = [bmp] { bmp->Restore(); };
  c.ours = [page, bmp, count] {
    SegmentHeaderInfo h{};
    const int rc = SegmentMatching_HeaderProcessing2(bmp->get(), &page->rect, 3, page->boundaries.data(), &h);
    *count = h.count;
    if (h.segments) FreeMemory(h.segments, __LINE__, __FILE__);
    return rc >= 0;
  };
  c.theirs = [bmp] { return V_IntModAutoDocumentBinarization(bmp->get(), 0, 0, 0) == VKIP_OK; };
  c.check = [count] {
    return vkbench::Tiny() || *count == 3 ? std::string() : "header of " + std::to_string(*count) + " blocks";
  };
  return c;
}

// The header learnt on one page, searched on another text page where it
// lies 40 px further right and 120 px lower.
vkbench::Comparison FilledProcessing() {
  struct Input {
    HeaderPage master = WithHeader(3, 0, 0), filled = WithHeader(5, 40, 120);
    std::unique_ptr<vkbench::PageBitmap> bmp;
    SegmentHeaderInfo header{};
    RECT found{};
    ~Input() {
      if (header.segments) FreeMemory(header.segments, __LINE__, __FILE__);
    }
  };
  auto in = std::make_shared<Input>();
  {
    vkbench::PageBitmap m(in->master.gray);
    SegmentMatching_HeaderProcessing2(m.get(), &in->master.rect, 3, in->master.boundaries.data(), &in->header);
  }
  in->bmp = std::make_unique<vkbench::PageBitmap>(in->filled.gray);
  vkbench::Comparison c;
  c.op = "segment matching, filled processing";
  c.input = vkbench::Describe(in->filled.gray, "page") + ", three-title header row moved by (40, 120)";
  c.peer = "our document binarizer";
  c.target = "<= binarizer + 30 ms";
  c.reset = [in] { in->bmp->Restore(); };
  c.ours = [in] {
    // Without a learnt header (a tiny page) the call refuses it; that is
    // still a run of the program.
    double score = 0;
    return SegmentMatching_FilledProcessing(in->bmp->get(), &in->header, &in->found, &score) >= 0 ||
           in->header.count == 0;
  };
  c.theirs = [in] { return V_IntModAutoDocumentBinarization(in->bmp->get(), 0, 0, 0) == VKIP_OK; };
  c.check = [in] {
    if (vkbench::Tiny()) return std::string();
    const RECT& want = in->filled.rect;
    const RECT& got = in->found;
    const bool near = std::abs(got.left - want.left) <= 2 && std::abs(got.top - want.top) <= 2 &&
                      std::abs(got.right - want.right) <= 2 && std::abs(got.bottom - want.bottom) <= 2;
    return near ? std::string()
                : "found (" + std::to_string(got.left) + ", " + std::to_string(got.top) + ", " +
                      std::to_string(got.right) + ", " + std::to_string(got.bottom) + ")";
  };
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
  vkbench::Register("forms/segment-header/A4-300dpi", [] { return HeaderProcessing(); });
  vkbench::Register("forms/segment-filled/A4-300dpi", [] { return FilledProcessing(); });
  vkbench::Register("forms/master-zoning/1000-boxes", [] { return Zoning(1000); });
  vkbench::Register("forms/master-zoning/5000-boxes", [] { return Zoning(5000); });
  return true;
}();

}  // namespace
