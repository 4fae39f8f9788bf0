// Document edge map and line peaks on generated photos of documents at the
// working size of the corner detector (about 0.5 megapixel), beside
// OpenCV's Gaussian blur and Canny detector and its line transform on the
// same map. A photo whose background is a dense grid of straight edges is
// the stress case of the peaks.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_edges.h"
#endif

namespace {

#ifdef VKIP_HAVE_PAGEGEN

// Passed as the rectangle by every edge map call here, so the timed runs and the set-up of the
// peak cases work under the same argument.
constexpr RECT kNoRect = {0, 0, 0, 0};

// A photo as a page (rows padded to 4 bytes).
vkbench::GrayPage PhotoPage(int gridSpacing) {
  pagegen::PhotoOptions o = pagegen::RandomPhotoOptions(3);
  const int w = vkbench::Scaled(820), h = vkbench::Scaled(640);
  // The factors need the generator's own size, so this has to come before o.width and o.height are
  // overwritten; afterwards they would be 1 and the corners would stay at the old scale. The cast
  // keeps the division from truncating.
  for (auto& c : o.corners) c.x *= static_cast<double>(w) / o.width, c.y *= static_cast<double>(h) / o.height;
  o.width = w;
  o.height = h;
  o.gridSpacing = gridSpacing;
  pagegen::Photo photo;
  pagegen::RenderPhoto(o, &photo);
  vkbench::GrayPage page;
  page.width = w;
  page.height = h;
  // Rounds up to a multiple of 4: a width of 820 stays 820, 821 becomes 824. The photo's rows are
  // packed at w bytes, which is why the pixels are copied row by row below.
  page.stride = (w + 3) & ~3;
  page.pixels.assign(static_cast<size_t>(page.stride) * h, 0);
  for (int y = 0; y < h; ++y) std::memcpy(page.Row(y), &photo.grey[static_cast<size_t>(y) * w], w);
  return page;
}

// `what` is a suffix that brings its own separator, as in ", grid background". " sudoku", with its
// leading space, is a marker compared by content and replaced by the file name.
std::string Input(const vkbench::GrayPage& page, const char* what) {
  if (std::string(what) == " sudoku") return "sudoku.png " + std::to_string(page.width) + "x" + std::to_string(page.height);
  return "generated photo " + std::to_string(page.width) + "x" + std::to_string(page.height) + what;
}

// One set of buffers for both sides of a comparison, held by shared_ptr so that the lambdas keep
// it alive after the maker returns. The page is declared before the bitmap built from it and so is
// destroyed after it.
struct EdgeInputs {
  vkbench::GrayPage page;
  std::unique_ptr<vkbench::PageBitmap> bitmap;
  std::vector<uint8_t> wide, map, peerOut;
  std::vector<float> magnitude, gx, gy;
};


// gridSpacing < 0: the sudoku photo.
std::shared_ptr<EdgeInputs> MakeInputs(int gridSpacing) {
  auto in = std::make_shared<EdgeInputs>();
  in->page = gridSpacing < 0 ? vkbench::SudokuPage() : PhotoPage(gridSpacing);
  in->bitmap = std::make_unique<vkbench::PageBitmap>(in->page);
  const size_t n = static_cast<size_t>(in->page.width) * in->page.height;
  // Eight bytes per pixel of work space for the fixed form. Peaks() reads the first n floats of it
  // back as directions: at 820x640, n is 524800 and the first 2099200 of 4198400 bytes are used.
  in->wide.resize(n * 8);
  in->map.resize(n);
  in->peerOut.resize(static_cast<size_t>(in->page.stride) * in->page.height);
  in->magnitude.resize(n);
  in->gx.resize(n);
  in->gy.resize(n);
  return in;
}

void AddPeerCanny(vkbench::Comparison& c, const std::shared_ptr<EdgeInputs>& in) {
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " GaussianBlur (sigma 1) and Canny (L2 gradient, 50 / 125)";
  c.target = "<= 2.0";
  // Reads the untouched page and not the bitmap, so the peer's input does not depend on whether
  // our side has run or been reset.
  c.theirs = [in] {
    return peer_opencv::BlurCanny(in->page.pixels.data(), in->peerOut.data(), in->page.width, in->page.height,
                                  in->page.stride, 50, 125);
  };
#else
  (void)c;
  (void)in;
#endif
}

// `source` goes straight to MakeInputs: 0 is a plain generated photo, a negative value the sudoku
// photo.
vkbench::Comparison EdgeMapFixed(int source) {
  auto in = MakeInputs(source);
  vkbench::Comparison c;
  c.op = "document edge map, fixed point";
  c.input = Input(in->page, source < 0 ? " sudoku" : "");
  c.reset = [in] { in->bitmap->Restore(); };
  c.ours = [in] {
    // Only a negative return counts as failure; zero is a success too.
    return BuildEdgeMapFixed(in->bitmap->get(), 0, 0, 1.0f, in->wide.data(), in->map.data(), 0, kNoRect) >= 0;
  };
  AddPeerCanny(c, in);
  // An empty string reports no difference. The two detectors' maps are not expected to agree pixel
  // by pixel, so nothing is compared.
  c.check = [] { return std::string(); };
  return c;
}

vkbench::Comparison EdgeMapFloat(int source) {
  auto in = MakeInputs(source);
  vkbench::Comparison c;
  c.op = "document edge map, float";
  c.input = Input(in->page, source < 0 ? " sudoku" : "");
  // The float form writes its map over the bitmap's pixels, so without this a second run would
  // take the first run's edge map for a photo.
  c.reset = [in] { in->bitmap->Restore(); };
  c.ours = [in] {
    return BuildEdgeMapFloat(in->bitmap->get(), 0, 0, 1.0f, in->magnitude.data(), in->gx.data(), in->gy.data(),
                             kNoRect) >= 0;
  };
  AddPeerCanny(c, in);
  c.check = [] { return std::string(); };
  return c;
}

// Peaks of the fixed form's map (integer variant) or of the float form's
// map (float variant), beside the line transform of the same map.
struct PeakInputs {
  std::shared_ptr<EdgeInputs> edges;
  std::vector<float> directions, work;
  std::vector<uint8_t> map, peerMap;
  int32_t count = 0;
};

// Builds the edge map once as set-up, outside the `ours` lambda, so that only the peak search is
// measured.
vkbench::Comparison Peaks(bool floatVariant, int gridSpacing) {
  auto p = std::make_shared<PeakInputs>();
  p->edges = MakeInputs(gridSpacing);
  EdgeInputs& e = *p->edges;
  const int w = e.page.width, h = e.page.height;
  const size_t n = static_cast<size_t>(w) * h;
  if (floatVariant) {
    BuildEdgeMapFloat(e.bitmap->get(), 0, 0, 1.0f, e.magnitude.data(), e.gx.data(), e.gy.data(), kNoRect);
    p->map.resize(n);
    // The float form leaves its map in the bitmap, with rows Stride() bytes apart; FindHoughPeaks
    // gets no stride, so the rows are packed to w bytes.
    for (int y = 0; y < h; ++y) std::memcpy(&p->map[static_cast<size_t>(y) * w], e.bitmap->Snapshot().data() + static_cast<size_t>(y) * e.bitmap->Stride(), w);
  } else {
    BuildEdgeMapFixed(e.bitmap->get(), 0, 0, 1.0f, e.wide.data(), e.map.data(), 0, kNoRect);
    p->map = e.map;
    p->directions.resize(n);
    // The fixed form leaves one float per pixel at the start of its byte buffer; memcpy takes them
    // out without an aliasing cast.
    std::memcpy(p->directions.data(), e.wide.data(), n * sizeof(float));
    p->work = p->directions;
  }
  p->peerMap.assign(static_cast<size_t>(e.page.stride) * h, 0);
  // Our maps mark an edge with 0, while HoughLines votes for nonzero pixels, so the values are
  // inverted. The rows are also spread to the page's stride.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p->peerMap[static_cast<size_t>(y) * e.page.stride + x] = p->map[static_cast<size_t>(y) * w + x] ? 0 : 255;

  vkbench::Comparison c;
  c.op = floatVariant ? "line peaks, float variant" : "line peaks, integer variant";
  c.input = Input(e.page, gridSpacing < 0 ? " sudoku" : gridSpacing ? ", grid background" : "");
  // The integer variant is handed `work` as a writable buffer, so each run starts from a fresh
  // copy of the directions. For the float variant both vectors are empty and this does nothing.
  c.reset = [p] { p->work = p->directions; };
  c.ours = [p, floatVariant, w, h] {
    HoughPeak* peaks = nullptr;
    // The variant is chosen by which pointers are null: gradients without directions for float,
    // directions without gradients for integer.
    const int rc = floatVariant ? FindHoughPeaks(p->map.data(), nullptr, p->edges->gx.data(), p->edges->gy.data(), w,
                                                 h, 0, &peaks, &p->count)
                                : FindHoughPeaks(p->map.data(), p->work.data(), nullptr, nullptr, w, h, 0, &peaks,
                                                 &p->count);
    // The callee allocates the list and the caller owns it; it is freed before the return code is
    // looked at, so a failed call that left a list does not leak.
    if (peaks) VK_FREE(peaks);
    return rc >= 0;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " HoughLines (1 px, 1 degree, threshold 60)";
  c.target = "<= 1.0";
  c.theirs = [p, w, h] {
    return peer_opencv::HoughLineCount(p->peerMap.data(), w, h, p->edges->page.stride, 60) >= 0;
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

// The initialiser runs during static initialisation and registers the cases as a side effect. The
// inner lambdas build their inputs only when called, so registering stays cheap.
[[maybe_unused]] const bool kRegistered = [] {
  vkbench::Register("document_edges/fixed", [] { return EdgeMapFixed(0); });
  vkbench::Register("document_edges/float", [] { return EdgeMapFloat(0); });
  vkbench::Register("line_peaks/integer", [] { return Peaks(false, 0); });
  vkbench::Register("line_peaks/float", [] { return Peaks(true, 0); });
  vkbench::Register("line_peaks/integer_grid", [] { return Peaks(false, 12); });
  vkbench::Register("line_peaks/float_grid", [] { return Peaks(true, 12); });
  // Without sudoku pixels these cases are not registered, which keeps MakeInputs from being called
  // with -1 and working on an empty page.
  if (!vkbench::SudokuPage().pixels.empty()) {
    vkbench::Register("document_edges/fixed_sudoku", [] { return EdgeMapFixed(-1); });
    vkbench::Register("document_edges/float_sudoku", [] { return EdgeMapFloat(-1); });
    vkbench::Register("line_peaks/integer_sudoku", [] { return Peaks(false, -1); });
    vkbench::Register("line_peaks/float_sudoku", [] { return Peaks(true, -1); });
  }
  return true;
}();

#endif  // VKIP_HAVE_PAGEGEN

}  // namespace
