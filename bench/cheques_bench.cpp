// Cheques and pages: the text-or-picture test of an A4 page on 1 and on 8
// cores, the unwarping of an A4 page beside OpenCV's remap with a
// precomputed map of the same sampling, and the code-line detection and
// cleaning of a drawn cheque (and the cleaning of a page of 5000 objects,
// whose line linking compares every pair).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cheque_pages.h"
#include "micr_cheque.h"
#include "vkbench.h"
#include "vkipcore.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_geometry.h"
#endif

namespace {

// Builds one vkbench::Comparison per benchmark and registers a factory for each by name. A builder
// draws its input, then fills the comparison with closures: reset returns the shared state to a
// known start, ours makes the measured library call, theirs runs the peer where there is one, and
// check judges what the call left behind. The closures hold that state through shared_ptr, so it
// outlives the builder. Reset has to come before ours, because results and pictures are reused
// from call to call.
std::string Size(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// ---------------------------------------------------------------- document test

vkbench::Comparison DocumentTest(int cores) {
  auto page = std::make_shared<vkbench::GrayPage>(vkbench::SyntheticA4Page(300, 5));
  auto bitmap = std::make_shared<vkbench::PageBitmap>(*page);
  // Starts at -1, which check rejects, so a call that returns 1 without writing an answer is still
  // reported.
  auto answer = std::make_shared<int>(-1);
  vkbench::Comparison c;
  c.op = "document or picture (V_DocumentSegmentBitmap), " + std::to_string(cores) + " core" + (cores > 1 ? "s" : "");
  c.input = vkbench::Describe(*page, "A4 300 dpi 8-bit");
  c.target = cores == 1 ? "" : "<= 30 ms, 4 x faster than on 1 core";
  c.reset = [] {};
  c.ours = [page, bitmap, answer, cores] {
    // The core count is a setting outside this comparison, so it is put back to -1 before
    // returning; that is why the result is held in r first.
    VkbSetCoreCountForTest(cores);
    const int r = V_DocumentSegmentBitmap(bitmap->get(), answer.get(), 0);
    VkbSetCoreCountForTest(-1);
    return r == 1;
  };
  c.check = [answer] { return *answer == 0 || *answer == 1 ? "" : "no answer"; };
  return c;
}

// ---------------------------------------------------------------- unwarp

// Corners and inner points of a page whose top and bottom edges sag.
std::vector<POINT> EdgePoints(int w, int h) {
  // The max calls keep the margin and the sag non-zero on very small pages. A 2480 x 3508 page
  // gives m = 62 and sag = 43, so the corners lie at x 62 and 2417, y 105 and 3445.
  const int m = std::max(w / 40, 2), sag = std::max(h / 80, 1);
  const int l = m, r = w - 1 - m, t = m + sag, b = h - 1 - m;
  // Order matters: four corners from top left round to bottom left, then two inner points of the
  // top edge and two of the bottom edge, each pair left to right. The inner points lie at thirds
  // of the width and sag rows nearer y = 0 than their corners.
  return {{l, t}, {r, t}, {r, b}, {l, b}, {l + (r - l) / 3, t - sag}, {l + 2 * (r - l) / 3, t - sag},
          {l + (r - l) / 3, b - sag}, {l + 2 * (r - l) / 3, b - sag}};
}

struct UnwarpInputs {
  vkbench::GrayPage page;
  std::unique_ptr<vkbench::Picture> picture;
  std::vector<POINT> edges;
  // Owned here: the reset closure frees it between calls and the destructor frees the last one.
  BitmapRecord* result = nullptr;
  // The peer's side: the sampling as an integer map, and its output.
  std::vector<std::int16_t> map;
  std::vector<std::uint8_t> out;
  int w = 0, h = 0, outStride = 0;

  // The edges must be set before BuildMap, which unwarps with the same points, so that the map and
  // the measured call describe the same sampling.
  UnwarpInputs() : page(vkbench::SyntheticA4Page(300, 9)) {
    picture = std::make_unique<vkbench::Picture>(page.width, page.height, 8);
    for (int y = 0; y < page.height; ++y) std::memcpy(picture->Row(y), page.Row(y), page.width);
    picture->Restore();
    edges = EdgePoints(page.width, page.height);
    BuildMap();
  }
  ~UnwarpInputs() { V_FreeUnWarpBitmap(result); }

  // The map comes from unwarping a 32-bit page whose pixels hold their
  // own coordinates (x in the low 16 bits, y in the high ones): its result
  // rows are the peer's CV_16SC2 map, the very sampling of ours.
  void BuildMap() {
    vkbench::Picture where(page.width, page.height, 32);
    for (int y = 0; y < page.height; ++y) {
      // Each 32-bit pixel is written as two 16-bit halves, x first, the order a CV_16SC2 map
      // needs. Pixel (300, 7) stores 300 in row[600] and 7 in row[601].
      auto* row = reinterpret_cast<std::uint16_t*>(where.Row(y));
      for (int x = 0; x < page.width; ++x) {
        row[2 * x] = static_cast<std::uint16_t>(x);
        row[2 * x + 1] = static_cast<std::uint16_t>(y);
      }
    }
    where.Restore();
    BitmapRecord* sampled = nullptr;
    // If the unwarping fails, the map stays empty and w and h stay 0; theirs then returns false
    // instead of sampling through an empty map.
    if (V_UnWarp(&where.bitmap, &sampled, edges.data(), 0) == 1) {
      w = sampled->pixelWidth;
      h = sampled->pixelHeight;
      map.resize(static_cast<size_t>(w) * h * 2);
      // The map is packed without padding: w pixels of two int16 values are exactly w * 4 bytes a
      // row.
      for (int y = 0; y < h; ++y) ReadImageRow(sampled, map.data() + static_cast<size_t>(y) * w * 2, y, w * 4);
      // Rounds the row up to a multiple of 4 bytes, for example 2481 to 2484.
      outStride = (w + 3) / 4 * 4;
      out.assign(static_cast<size_t>(outStride) * h, 0);
    }
    V_FreeUnWarpBitmap(sampled);
  }
};

vkbench::Comparison Unwarp() {
  auto in = std::make_shared<UnwarpInputs>();
  vkbench::Comparison c;
  c.op = "page unwarping (V_UnWarp), nearest pixel, map included";
  c.input = vkbench::Describe(in->page, "A4 300 dpi 8-bit") + ", top and bottom sagging";
  c.target = "<= 1.5";
  // Clearing the pointer after freeing keeps the destructor from freeing the same bitmap twice,
  // and lets check notice a call that produced nothing.
  c.reset = [in] {
    V_FreeUnWarpBitmap(in->result);
    in->result = nullptr;
  };
  c.ours = [in] { return V_UnWarp(&in->picture->bitmap, &in->result, in->edges.data(), 0) == 1; };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " remap INTER_NEAREST, precomputed CV_16SC2 map";
  c.theirs = [in] {
    return !in->map.empty() && peer_opencv::RemapNearest(in->page.pixels.data(), in->page.width, in->page.height,
                                                         in->page.stride, in->out.data(), in->w, in->h,
                                                         in->outStride, 1, in->map.data());
  };
#endif
  c.check = [in]() -> std::string {
    // The expected size is that of the unwarped coordinate page. A missing result is reported the
    // same way.
    if (!in->result || in->result->pixelWidth != in->w || in->result->pixelHeight != in->h) return "result size";
#ifdef VKIP_HAVE_OPENCV
    std::vector<std::uint8_t> ours(in->out.size());
    for (int y = 0; y < in->h; ++y)
      ReadImageRow(in->result, ours.data() + static_cast<size_t>(y) * in->outStride, y, in->outStride);
    std::string where;
    // Both buffers share outStride, but the width passed is w, so the padding bytes are not part
    // of the comparison.
    const size_t n = vkbench::CountDifferences(ours.data(), in->outStride, in->out.data(), in->outStride, in->w,
                                               in->h, &where);
    if (n) return std::to_string(n) + " pixels differ from the remap, first at " + where;
#endif
    return "";
  };
  return c;
}

// ---------------------------------------------------------------- cheques

struct Page {
  std::unique_ptr<vkbench::Picture> picture;
  // Ink is any callable taking (x, y) whose result converts to bool; true draws black (0), false
  // white (255). It is called only during construction and not kept.
  template <typename Ink>
  Page(int w, int h, Ink ink) : picture(std::make_unique<vkbench::Picture>(w, h, 8)) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) picture->Row(y)[x] = ink(x, y) ? 0 : 255;
    picture->Restore();
  }
};

std::shared_ptr<Page> Cheque() {
  using L = vkiptest::ChequeLayout;
  return std::make_shared<Page>(L::kWidth, L::kHeight,
                                [](int x, int y) { return vkiptest::InCodeLine(x, y) || vkiptest::InChequeText(x, y); });
}

vkbench::Comparison CodeLine() {
  auto page = Cheque();
  auto band = std::make_shared<RECT>();
  vkbench::Comparison c;
  c.op = "CMC-7 code-line detection (V_CMC7Detection)";
  c.input = "drawn cheque " + Size(page->picture->width, page->picture->height) + " 8-bit, 30 characters";
  c.target = "<= 40 ms";
  c.reset = [page, band] {
    page->picture->Restore();
    *band = RECT{-1, -1, -1, -1};
  };
  c.ours = [page, band] { return V_CMC7Detection(&page->picture->bitmap, band.get(), 0) == 1; };
  c.check = [band]() -> std::string {
    using L = vkiptest::ChequeLayout;
    if (vkbench::Tiny()) return "";
    // The band must cover the full height of the drawn line, though it may be taller. The -1
    // rectangle set by reset fails on its bottom edge.
    return band->top <= L::kLineTop && band->bottom >= L::kLineTop + L::kLineHeight ? "" : "the code line was missed";
  };
  return c;
}

// The magnetic-ink code line of the drawn MICR cheque (30 glyphs with text,
// a signature and an amount field), with the look-alike candidates.
vkbench::Comparison MicrLine() {
  const vkiptest::MicrCheque cheque = vkiptest::MakeMicrCheque();
  using L = vkiptest::MicrLayout;
  // Capturing the local cheque by reference is sound because the constructor reads all the ink
  // before it returns.
  auto page = std::make_shared<Page>(L::kWidth, L::kHeight, [&cheque](int x, int y) {
    return cheque.ink[static_cast<size_t>(y) * L::kWidth + x] != 0;
  });
  auto line = std::make_shared<RECT>();
  vkbench::Comparison c;
  c.op = "MICR code-line detection (V_MICRDetectionEXT)";
  c.input = "drawn cheque " + Size(L::kWidth, L::kHeight) + " 8-bit, 30 glyphs";
  c.target = "<= 30 ms";
  c.reset = [page, line] {
    page->picture->Restore();
    *line = RECT{};
  };
  c.ours = [page, line] {
    const RECT search{0, 0, L::kWidth, L::kHeight};
    RECT* candidates = nullptr;
    int count = 0;
    const int r = V_MICRDetectionEXT(&page->picture->bitmap, &search, line.get(), &candidates, &count, 0);
    // The candidate array is handed over to the caller, so it is released whatever the return
    // code, before r is tested.
    if (candidates) FreeMemory(candidates, __LINE__, __FILE__);
    return r == 1;
  };
  c.check = [line]() -> std::string {
    if (vkbench::Tiny()) return "";
    // Looser than the CMC-7 check: the rectangle only has to straddle the row kLineTop. The empty
    // rectangle from reset does not pass.
    return line->top < L::kLineTop && line->bottom > L::kLineTop ? "" : "the code line was missed";
  };
  return c;
}

vkbench::Comparison Cleaning(bool manyObjects) {
  // 5000 objects: 50 lines of 100 blocks 12 x 14, 4 apart (close enough
  // to be linked).
  auto page = manyObjects ? std::make_shared<Page>(2400, 1100,
                                                   [](int x, int y) {
                                                     // Columns 100 to 1699 hold 1600 / 16 = 100 blocks,
                                                     // each 12 wide with a gap of 4. Rows repeat every
                                                     // 22, with ink on 4 to 17, so 1100 rows give 50
                                                     // lines.
                                                     return x >= 100 && x < 1700 && (x - 100) % 16 < 12 &&
                                                            y % 22 >= 4 && y % 22 < 18;
                                                   })
                          : Cheque();
  vkbench::Comparison c;
  c.op = "cheque cleaning (V_CleanImageForBankChecks)";
  c.input = manyObjects ? "page " + Size(2400, 1100) + " 8-bit, 5000 objects in 50 lines"
                        : "drawn cheque " + Size(page->picture->width, page->picture->height) + " 8-bit";
  c.target = manyObjects ? "" : "<= 40 ms";
  // The cleaning receives only this bitmap and works on it in place, so without the restore a
  // later call would start from an already cleaned page.
  c.reset = [page] { page->picture->Restore(); };
  c.ours = [page] { return V_CleanImageForBankChecks(&page->picture->bitmap) == 1; };
  return c;
}

// The flag exists for its initializer, which performs the registrations during static
// initialization. Only factories are stored, so no page is drawn until one is called.
[[maybe_unused]] const bool registered = [] {
  for (int cores : {1, 8})
    vkbench::Register("document_test/A4/" + std::to_string(cores) + "cores", [cores] { return DocumentTest(cores); });
  vkbench::Register("unwarp/A4", [] { return Unwarp(); });
  vkbench::Register("cmc7_detection/cheque", [] { return CodeLine(); });
  vkbench::Register("micr_detection/cheque", [] { return MicrLine(); });
  vkbench::Register("cheque_cleaning/cheque", [] { return Cleaning(false); });
  vkbench::Register("cheque_cleaning/5000_objects", [] { return Cleaning(true); });
  return true;
}();

}  // namespace
