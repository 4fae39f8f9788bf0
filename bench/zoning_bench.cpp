// Grid tables of 1-bit pages: the ruling-line search and the grid finder
// (on worker threads, and on the calling thread) on generated A4 300-dpi
// forms and the ruled invoice of the CCITT pages, beside OpenCV's
// morphological line extraction (open with long line kernels, intersect)
// and its probabilistic Hough segments. The peers find lines and crossings
// only, no tables: their results are not compared. The stress pages
// (12000 short ruling segments, a 100 x 100 grid) measure the peak memory
// of the finder and the cell refinement.
//
// Text blobs of the classic engine: the page reduced by the engine's scale,
// made grey, smeared along its rows and its components made blobs, on
// generated A4 300-dpi text pages and the eight CCITT pages, beside
// Leptonica's 2x reduction, horizontal closing and component boxes.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_zoning.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#include "leptonica_zoning.h"
#endif

namespace {

struct Page {
  std::string name;
  vkiptest::BitmapHolder bmp;
  std::vector<uint8_t> ink;  // 255 ink, 0 paper, width bytes a row
  int tables = -1;
};

// ink bytes from a 1-bit page with palette black, white.
std::shared_ptr<Page> Finish(std::shared_ptr<Page> p) {
  BitmapRecord* b = p->bmp.get();
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  p->ink.resize(static_cast<size_t>(b->pixelWidth) * b->pixelHeight);
  for (int y = 0; y < b->pixelHeight; ++y) {
    ReadImageRow(b, row.data(), y, b->rowStride);
    for (int x = 0; x < b->pixelWidth; ++x)
      p->ink[static_cast<size_t>(y) * b->pixelWidth + x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 0 : 255;
  }
  return p;
}

std::shared_ptr<Page> FromInk(const std::string& name, int w, int h, const std::vector<uint8_t>& ink) {
  auto p = std::make_shared<Page>();
  p->name = name;
  p->bmp = vkiptest::MakeBitmap(w, h, 1, [&](int x, int y) -> uint64_t { return ink[static_cast<size_t>(y) * w + x] ? 0 : 1; });
  return Finish(p);
}

#ifdef VKIP_HAVE_PAGEGEN
std::shared_ptr<Page> GeneratedForm(std::uint32_t seed) {
  pagegen::GridFormOptions o = pagegen::RandomGridFormOptions(seed, vkbench::Tiny() ? 60 : 300);
  o.breaks = 0;
  pagegen::Page g;
  std::string error;
  if (!pagegen::RenderGridForm(o, &g, &error)) return nullptr;
  std::vector<uint8_t> ink(g.clean.size());
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = g.clean[i] < 128 ? 255 : 0;
  auto p = FromInk("A4 300 dpi grid form " + std::to_string(g.width) + "x" + std::to_string(g.height) + " 1-bit, " +
                       std::to_string(g.tables.size()) + " tables",
                   g.width, g.height, ink);
  p->tables = static_cast<int>(g.tables.size());
  return p;
}
#endif

std::shared_ptr<Page> Invoice() {
  const std::string path = vkiptest::CorpusPath("ccitt/page3.png");
  if (path.empty()) return nullptr;
  auto p = std::make_shared<Page>();
  if (!vkiptest::LoadImage(path, p->bmp.get()) || p->bmp->bitDepth != 1) return nullptr;
  p->name = "CCITT page 3 (invoice) 1728x2376 1-bit";
  return Finish(p);
}

// 12000 short segments scattered over an A4 page at 300 dpi, each just
// long enough for the page searches (140 x 2 pixels lying, 2 x 80 upright).
std::shared_ptr<Page> ShortSegments() {
  const int w = vkbench::Scaled(2480), h = vkbench::Scaled(3508), n = vkbench::Tiny() ? 200 : 12000;
  std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0);
  uint32_t s = 12345;
  auto next = [&] { return s = s * 1664525u + 1013904223u; };
  for (int i = 0; i < n; ++i) {
    const int x = static_cast<int>(next() % static_cast<unsigned>(std::max(w - 150, 1)));
    const int y = static_cast<int>(next() % static_cast<unsigned>(std::max(h - 150, 1)));
    const bool upright = i % 2;
    for (int k = 0; k < (upright ? 80 : 140); ++k)
      for (int t = 0; t < 2; ++t) ink[static_cast<size_t>(upright ? y + k : y + t) * w + (upright ? x + t : x + k)] = 255;
  }
  return FromInk("A4 300 dpi, " + std::to_string(n) + " short segments", w, h, ink);
}

// A 100 x 100 grid of 2-pixel rules every 24 pixels.
std::shared_ptr<Page> BigGrid() {
  const int n = vkbench::Tiny() ? 10 : 100, step = 24, w = n * step + 200, h = n * step + 200;
  std::vector<uint8_t> ink(static_cast<size_t>(w) * h, 0);
  for (int y = 100; y <= 100 + n * step + 1; ++y)
    for (int x = 100; x <= 100 + n * step + 1; ++x)
      if ((y - 100) % step < 2 || (x - 100) % step < 2) ink[static_cast<size_t>(y) * w + x] = 255;
  return FromInk(std::to_string(n) + " x " + std::to_string(n) + " grid " + std::to_string(w) + "x" +
                     std::to_string(h) + " 1-bit",
                 w, h, ink);
}

// The line search and the grid finder; with refine, the cells refined at
// full size too. The tables found go to *found.
bool FindTables(Page& p, bool threaded, bool refine, int* found) {
  vkip::WorkingBitmap work;
  if (work.Duplicate(p.bmp.get()) != VKIP_OK) return false;
  vkip_zoning::OwnedSearchPages search;
  if (refine && search.Prepare(work.get()) != VKIP_OK) return false;
  std::vector<vkip_zoning::ZoneCandidate> c(vkip_zoning::kMaxGridTables);
  int32_t n = 0;
  const vkip_zoning::LineSearchPages pages = search.pages();
  if (vkip_zoning::FindGridTables(p.bmp.get(), work.get(), c.data(), &n, threaded, 1, 0) != VKIP_OK)
    return false;
  bool ok = true;
  if (refine) {
    vkip::WorkingBitmap bytes;
    ok = CreateImage(bytes.get(), VKIP_BITMAP_RECORD_SIZE, 1, work->pixelWidth, work->pixelHeight, 8, 2, nullptr, 1,
                     nullptr, 0) == VKIP_OK &&
         vkip_zoning::ExpandToByteMask(work.get(), bytes.get());
    for (int32_t i = 0; ok && i < n; ++i)
      ok = vkip_zoning::RefineTableFullSize(work.get(), bytes.get(), pages, &c[i], threaded) == VKIP_OK;
  }
  vkip_zoning::FreeCandidateGrids(c.data(), n);
  *found = n;
  return ok;
}

vkbench::Comparison Missing(const std::string& what) {
  vkbench::Comparison c;
  c.op = "grid tables (" + what + " not available)";
  c.ours = [] { return false; };
  return c;
}

enum class Peer { Morphology, Hough };

// The threaded search beside one of OpenCV's line finders.
vkbench::Comparison AgainstOpenCv(std::shared_ptr<Page> p, Peer peer) {
  if (!p) return Missing("page");
  vkbench::Comparison c;
  c.op = "grid tables: line search + grid finder, threaded";
  c.input = p->name;
  if (peer == Peer::Morphology) c.target = "<= 1.0";
  auto found = std::make_shared<int>(0);
  c.reset = [] {};
  c.ours = [p, found] { return FindTables(*p, true, false, found.get()); };
#ifdef VKIP_HAVE_OPENCV
  const int w = p->bmp->pixelWidth, h = p->bmp->pixelHeight;
  if (peer == Peer::Morphology) {
    c.peer = peer_opencv::Init() + " morphological lines (open 1/30 of the width, both ways) + intersection";
    c.theirs = [p, w, h] { return peer_opencv::LineGridMorphology(p->ink.data(), w, h, w, std::max(w / 30, 3)) >= 0; };
  } else {
    c.peer = peer_opencv::Init() + " HoughLinesP (1 px, 1 degree, length 1/10 of the width, gap 3)";
    c.theirs = [p, w, h] { return peer_opencv::HoughSegments(p->ink.data(), w, h, w, std::max(w / 10, 10), 3) >= 0; };
  }
#endif
  // The tiny pages of the smoke run are too coarse for their rules.
  c.check = [p, found] {
    return !vkbench::Tiny() && p->tables >= 0 && *found < p->tables ? "found " + std::to_string(*found) + " tables"
                                                                     : std::string();
  };
  return c;
}

// The threaded search beside our own search on the calling thread.
vkbench::Comparison AgainstSingleThread(std::shared_ptr<Page> p) {
  if (!p) return Missing("page");
  vkbench::Comparison c;
  c.op = "grid tables: line search + grid finder, threaded";
  c.input = p->name;
  c.target = "<= 0.625";
  auto a = std::make_shared<int>(0), b = std::make_shared<int>(0);
  c.reset = [] {};
  c.ours = [p, a] { return FindTables(*p, true, false, a.get()); };
  c.peer = "vkipcore, the same on the calling thread";
  c.theirs = [p, b] { return FindTables(*p, false, false, b.get()); };
  c.check = [a, b] {
    return *a == *b ? std::string() : "tables " + std::to_string(*a) + " against " + std::to_string(*b);
  };
  return c;
}

// Peak memory of the finder and the refinement on a stress page.
vkbench::Comparison Stress(std::shared_ptr<Page> p) {
  vkbench::Comparison c;
  c.op = "grid tables with cell refinement, peak memory";
  c.input = p->name;
  auto found = std::make_shared<int>(0);
  c.reset = [] {};
  c.ours = [p, found] { return FindTables(*p, true, true, found.get()); };
  c.check = [] { return std::string(); };
  return c;
}

// The classic engine's text analysis up to the blobs.
bool TextBlobs(Page& p, int* found) {
  BitmapRecord* page = p.bmp.get();
  vkip::WorkingBitmap w;
  if (w.Duplicate(page) != VKIP_OK) return false;
  const double s = vkip_zoning::TextAnalysisScale(page->pixelWidth, page->pixelHeight);
  if (ResizeImage(w.get(), static_cast<int>(page->pixelWidth / s), static_cast<int>(page->pixelHeight / s), 0) !=
          VKIP_OK ||
      ConvertToGray(w.get(), 8) != VKIP_OK || vkip_zoning::SmearPageHorizontally(w.get()) != VKIP_OK)
    return false;
  vkip_zoning::ZoneCandidate* list = nullptr;
  int32_t n = 0;
  const int r = vkip_zoning::FindTextBlobs(page, w.get(), &list, &n, s);
  if (list) VK_FREE(list);
  *found = n;
  return r == VKIP_OK;
}

vkbench::Comparison BlobsAgainstLeptonica(std::shared_ptr<Page> p) {
  if (!p) return Missing("page");
  vkbench::Comparison c;
  c.op = "text blobs: reduction, horizontal smear, blobs";
  c.input = p->name;
  c.target = "<= 1.0";
  auto found = std::make_shared<int>(0);
  c.reset = [] {};
  c.ours = [p, found] { return TextBlobs(*p, found.get()); };
#ifdef VKIP_HAVE_LEPTONICA
  {
    BitmapRecord* b = p->bmp.get();
    std::vector<uint8_t> rows(static_cast<size_t>(b->rowStride) * b->pixelHeight);
    for (int y = 0; y < b->pixelHeight; ++y)
      ReadImageRow(b, rows.data() + static_cast<size_t>(y) * b->rowStride, y, b->rowStride);
    auto peer = std::make_shared<peer_leptonica::SmearedBlobs>(rows.data(), b->pixelWidth, b->pixelHeight,
                                                               b->rowStride, true);
    const int length = std::max(b->pixelWidth / 2 / 150, 2);
    c.peer = peer_leptonica::Version() + " pixReduceRankBinary2 + pixCloseSafeBrick (horizontal) + pixConnCompBB";
    c.theirs = [peer, length] { return peer->Run(length) >= 0; };
  }
#endif
  c.check = [] { return std::string(); };
  return c;
}

#ifdef VKIP_HAVE_PAGEGEN
std::shared_ptr<Page> GeneratedTextPage(std::uint32_t seed) {
  pagegen::TextPageOptions o = pagegen::RandomTextPageOptions(seed, vkbench::Tiny() ? 60 : 300);
  pagegen::Page g;
  std::string error;
  if (!pagegen::RenderTextPage(o, &g, &error)) return nullptr;
  std::vector<uint8_t> ink(g.clean.size());
  for (size_t i = 0; i < ink.size(); ++i) ink[i] = g.clean[i] < 128 ? 255 : 0;
  return FromInk("A4 300 dpi text page " + std::to_string(g.width) + "x" + std::to_string(g.height) + " 1-bit, " +
                     std::to_string(o.columns) + " columns",
                 g.width, g.height, ink);
}
#endif

std::shared_ptr<Page> Ccitt(int i) {
  const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png");
  if (path.empty()) return nullptr;
  auto p = std::make_shared<Page>();
  if (!vkiptest::LoadImage(path, p->bmp.get()) || p->bmp->bitDepth != 1) return nullptr;
  p->name = "CCITT page " + std::to_string(i) + " " + std::to_string(p->bmp->pixelWidth) + "x" +
            std::to_string(p->bmp->pixelHeight) + " 1-bit";
  return Finish(p);
}

[[maybe_unused]] const bool registered = [] {
  auto cached = [](std::function<std::shared_ptr<Page>()> load) { return vkbench::LoadOnce<Page>(std::move(load)); };
#ifdef VKIP_HAVE_PAGEGEN
  for (std::uint32_t seed : {1u, 2u}) {
    auto form = cached([seed] { return GeneratedForm(seed); });
    vkbench::Register("grid_tables/form" + std::to_string(seed), [form] { return AgainstOpenCv(form(), Peer::Morphology); });
    vkbench::Register("grid_tables_hough/form" + std::to_string(seed), [form] { return AgainstOpenCv(form(), Peer::Hough); });
    vkbench::Register("grid_tables_threads/form" + std::to_string(seed), [form] { return AgainstSingleThread(form()); });
  }
#endif
  if (!vkiptest::CorpusPath("ccitt/page3.png").empty()) {
    auto invoice = cached(Invoice);
    vkbench::Register("grid_tables/invoice", [invoice] { return AgainstOpenCv(invoice(), Peer::Morphology); });
    vkbench::Register("grid_tables_hough/invoice", [invoice] { return AgainstOpenCv(invoice(), Peer::Hough); });
    vkbench::Register("grid_tables_threads/invoice", [invoice] { return AgainstSingleThread(invoice()); });
  }
#ifdef VKIP_HAVE_PAGEGEN
  for (std::uint32_t seed : {1u, 2u}) {
    auto page = cached([seed] { return GeneratedTextPage(seed); });
    vkbench::Register("text_blobs/page" + std::to_string(seed), [page] { return BlobsAgainstLeptonica(page()); });
  }
#endif
  for (int i = 1; i <= 8; ++i)
    if (!vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png").empty()) {
      auto page = cached([i] { return Ccitt(i); });
      vkbench::Register("text_blobs/ccitt" + std::to_string(i), [page] { return BlobsAgainstLeptonica(page()); });
    }
  auto segments = cached(ShortSegments);
  auto grid = cached(BigGrid);
  vkbench::Register("grid_tables_stress/segments", [segments] { return Stress(segments()); });
  vkbench::Register("grid_tables_stress/grid100", [grid] { return Stress(grid()); });
  return true;
}();

}  // namespace
