// Cleanup of 1-bit pages: ruling lines off the eight CCITT fax pages and a
// 300-dpi A4 form with a ruled grid, beside the morphological line removal
// of OpenCV's documentation (open with a long line kernel in each
// direction, subtract); border removal on the same pages (no peer); and dot
// removal (objects up to 2 x 2 pixels) on the CCITT pages and an A4 page
// with specks, beside Leptonica's selection by size plus subtraction and
// OpenCV's connected components with statistics plus a size mask (all
// remove the 4-connected components of at most 2 x 2 pixels, so the ink
// left is compared; ours also traces outlines and fills what they enclose).
// The two line removals are different methods: their results are not
// compared pixel by pixel.
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_autolines.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_cleanup.h"
#include "opencv_tracer.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#include "leptonica_tracer.h"
#endif

namespace {

// A 1-bit page (ours, restored before every call) and its ink as bytes
// (the peer's input).
struct Page {
  std::string name;
  vkiptest::BitmapHolder bmp;
  std::vector<uint8_t> rows;  // the stored rows as they came
  std::vector<uint8_t> ink;   // 255 ink, 0 paper, width bytes a row
  std::vector<uint8_t> work;  // the peer's working copy
  int lineLength = 150;
  bool inkIsZero = true;      // a clear bit is ink

  void Restore() {
    for (int y = 0; y < bmp->pixelHeight; ++y)
      WriteImageRow(bmp.get(), rows.data() + static_cast<size_t>(y) * bmp->rowStride, y, bmp->rowStride);
  }
};

std::shared_ptr<Page> Finish(std::shared_ptr<Page> p) {
  BitmapRecord* b = p->bmp.get();
  RGBQUAD pal[2] = {};
  ReadImagePalette(b, 0, 2, pal);
  const int inkBit = pal[0].rgbGreen < pal[1].rgbGreen ? 0 : 1;
  p->inkIsZero = inkBit == 0;
  p->rows.resize(static_cast<size_t>(b->rowStride) * b->pixelHeight);
  p->ink.resize(static_cast<size_t>(b->pixelWidth) * b->pixelHeight);
  for (int y = 0; y < b->pixelHeight; ++y) {
    uint8_t* row = p->rows.data() + static_cast<size_t>(y) * b->rowStride;
    ReadImageRow(b, row, y, b->rowStride);
    for (int x = 0; x < b->pixelWidth; ++x)
      p->ink[static_cast<size_t>(y) * b->pixelWidth + x] =
          ((row[x >> 3] >> (7 - (x & 7))) & 1) == inkBit ? 255 : 0;
  }
  p->work = p->ink;
  return p;
}

std::shared_ptr<Page> CcittPage(int i) {
  const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png");
  if (path.empty()) return nullptr;
  auto p = std::make_shared<Page>();
  if (!vkiptest::LoadImage(path, p->bmp.get()) || p->bmp->bitDepth != 1) return nullptr;
  p->name = "CCITT page " + std::to_string(i) + " " + std::to_string(p->bmp->pixelWidth) + "x" +
            std::to_string(p->bmp->pixelHeight) + " 1-bit";
  p->lineLength = 100;
  return Finish(p);
}

// A4 at 300 dpi: a grid of 3-pixel rules (rows every 120, columns every
// 400) and word-like strokes between the rules.
std::shared_ptr<Page> RuledForm() {
  const int w = vkbench::Scaled(2480), h = vkbench::Scaled(3508);
  const int rowStep = std::max(h / 29, 8), colStep = std::max(w / 6, 8);
  auto p = std::make_shared<Page>();
  p->bmp = vkiptest::MakeBitmap(w, h, 1, [&](int x, int y) -> uint64_t {
    const bool inside = x >= w / 16 && x < w - w / 16 && y >= h / 20 && y < h - h / 20;
    const bool rule = inside && ((y - h / 20) % rowStep < 3 || (x - w / 16) % colStep < 3);
    const int band = (y - h / 20) % rowStep;
    uint32_t cell = static_cast<uint32_t>(x / 14) * 2654435761u ^ static_cast<uint32_t>(y / rowStep) * 40503u;
    cell ^= cell >> 13;
    const bool letter = inside && band > rowStep / 3 && band < rowStep - rowStep / 4 && (cell & 3) != 0 &&
                        ((x % 14) < 3 || ((x % 14) < 10 && (band % 9) < 2));
    return (rule || letter) ? 0 : 1;  // palette black then white
  });
  p->name = "A4 300 dpi ruled form " + std::to_string(w) + "x" + std::to_string(h) + " 1-bit";
  p->lineLength = 150;
  return Finish(p);
}

bool RemoveLines(Page& p) {
  for (uint32_t direction : {1u, 2u}) {
    LineRemoveOptions o{};
    o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
    o._uFlags = 0x200 | 0x400;
    o._iMinLineLength = p.lineLength;
    o._iMaxLineWidth = 6;
    o._iWall = 8;
    o._iMaxWallPercent = 40;
    o._iGapLength = 2;
    o._uRemoveFlags = direction;
    if (V_LineRemoveBitmap(p.bmp.get(), &o, nullptr, nullptr, 0) != VKIP_OK) return false;
  }
  return true;
}

vkbench::Comparison Lines(std::shared_ptr<Page> p) {
  vkbench::Comparison c;
  if (!p) {
    c.op = "line removal (page not loaded)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = "line removal, both directions";
  c.input = p->name + ", length " + std::to_string(p->lineLength);
  c.target = "<= 1.0";
  c.reset = [p] {
    p->Restore();
    p->work = p->ink;
  };
  c.ours = [p] { return RemoveLines(*p); };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " morphological open + subtract";
  c.theirs = [p] {
    return peer_opencv::RemoveLinesMorphology(p->work.data(), p->bmp->pixelWidth, p->bmp->pixelHeight,
                                              p->bmp->pixelWidth, p->lineLength);
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

vkbench::Comparison Borders(std::shared_ptr<Page> p) {
  vkbench::Comparison c;
  if (!p) {
    c.op = "border removal (page not loaded)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = "border removal, four sides";
  c.input = p->name;
  c.reset = [p] { p->Restore(); };
  c.ours = [p] { return V_BorderRemoveBitmap(p->bmp.get(), nullptr, nullptr, nullptr, 0) == VKIP_OK; };
  c.check = [] { return std::string(); };
  return c;
}

// The synthetic A4 page at 300 dpi, thresholded, with specks of one or
// two pixels.
std::shared_ptr<Page> SpeckledA4() {
  const vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 5);
  std::vector<uint8_t> speck(static_cast<size_t>(g.width) * g.height, 0);
  std::mt19937 rng(11);
  for (int i = 0; i < vkbench::Scaled(3000); ++i) {
    const int x = static_cast<int>(rng() % static_cast<unsigned>(g.width - 1));
    const int y = static_cast<int>(rng() % static_cast<unsigned>(g.height));
    speck[static_cast<size_t>(y) * g.width + x] = 1;
    if (i % 2) speck[static_cast<size_t>(y) * g.width + x + 1] = 1;
  }
  auto p = std::make_shared<Page>();
  p->bmp = vkiptest::MakeBitmap(g.width, g.height, 1, [&](int x, int y) -> uint64_t {
    return (g.Row(y)[x] < 128 || speck[static_cast<size_t>(y) * g.width + x]) ? 0 : 1;  // black then white
  });
  p->name = vkbench::Describe(g, "A4 300 dpi") + " 1-bit, specks";
  return Finish(p);
}

long InkLeft(const Page& p) {
  const BitmapRecord* b = p.bmp.get();
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  long n = 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    ReadImageRow(b, row.data(), y, b->rowStride);
    for (int x = 0; x < b->pixelWidth; ++x) n += (((row[x >> 3] >> (7 - (x & 7))) & 1) == 0) == p.inkIsZero;
  }
  return n;
}

vkbench::Comparison Dots(std::shared_ptr<Page> p, const std::string& peer) {
  vkbench::Comparison c;
  if (!p) {
    c.op = "dot removal (page not loaded)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = "dot removal, up to 2 x 2";
  c.input = p->name;
  (void)peer;  // without peers compiled in
  auto theirs = std::make_shared<long>(-1);
  c.reset = [p] {
    p->Restore();
    p->work = p->ink;
  };
  c.ours = [p] {
    DotRemoveOptions o{};
    o.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
    return V_DotRemoveBitmap(p->bmp.get(), &o, nullptr, nullptr, 0) == VKIP_OK;
  };
#ifdef VKIP_HAVE_LEPTONICA
  if (peer == "leptonica") {
    c.target = "<= 1.0";
    auto lept = std::make_shared<peer_leptonica::Binary>(p->rows.data(), p->bmp->pixelWidth, p->bmp->pixelHeight,
                                                         p->bmp->rowStride, p->inkIsZero);
    c.peer = peer_leptonica::Version() + " pixSelectBySize + pixSubtract";
    c.theirs = [lept, theirs] { return (*theirs = lept->RemoveSmall(2, 2)) >= 0; };
  }
#endif
#ifdef VKIP_HAVE_OPENCV
  if (peer == "opencv") {
    c.target = "<= 2.0";
    c.peer = peer_opencv::Init() + " connectedComponentsWithStats + size mask";
    c.theirs = [p, theirs] {
      const int w = p->bmp->pixelWidth;
      return (*theirs = peer_opencv::RemoveSmallComponents(p->work.data(), w, p->bmp->pixelHeight, w, 2, 2)) >= 0;
    };
  }
#endif
  c.check = [p, theirs] {
    if (*theirs < 0) return std::string();
    const long ours = InkLeft(*p);
    if (ours == *theirs) return std::string();
    return "ink left: ours " + std::to_string(ours) + ", peer " + std::to_string(*theirs);
  };
  return c;
}

// Lone black pixels (no black neighbour among the eight) removed.
vkbench::Comparison Isolated(std::shared_ptr<Page> p) {
  vkbench::Comparison c;
  if (!p) {
    c.op = "isolated pixels (page not loaded)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = "isolated pixel removal, n 1";
  c.input = p->name;
  c.reset = [p] { p->Restore(); };
  c.ours = [p] { return V_DespeckleN(p->bmp.get(), 1) == VKIP_OK; };
#ifdef VKIP_HAVE_LEPTONICA
  c.target = "<= 1.0";
  auto lept = std::make_shared<peer_leptonica::Binary>(p->rows.data(), p->bmp->pixelWidth, p->bmp->pixelHeight,
                                                       p->bmp->rowStride, p->inkIsZero);
  auto theirs = std::make_shared<long>(-1);
  c.peer = peer_leptonica::Version() + " pixHMT + pixSubtract";
  c.theirs = [lept, theirs] { return (*theirs = lept->RemoveIsolated()) >= 0; };
  // The peer also takes the pixels along the page's edges, which ours leaves.
  c.check = [] { return std::string(); };
#endif
  return c;
}

// Edge smoothing (runs up to 2 pixels) and rake removal with the defaults:
// no open peer.
vkbench::Comparison NoPeer(std::shared_ptr<Page> p, bool rake) {
  vkbench::Comparison c;
  if (!p) {
    c.op = "edge smoothing (page not loaded)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = rake ? "rake removal, defaults" : "edge smoothing, length 2";
  c.input = p->name;
  c.reset = [p] { p->Restore(); };
  c.ours = [p, rake] {
    if (rake) return V_RakeRemoveBitmap(p->bmp.get(), 1, nullptr, nullptr, 0, nullptr, nullptr, 0) == VKIP_OK;
    SmoothOptions o{};
    o.recordSize = VKIP_SMOOTH_OPTIONS_SIZE;
    o._iLength = 2;
    return V_SmoothBitmap(p->bmp.get(), &o, nullptr, nullptr, 0) == VKIP_OK;
  };
  c.check = [] { return std::string(); };
  return c;
}

void RegisterDots(const std::string& tag, std::function<std::shared_ptr<Page>()> get) {
  if (tag.rfind("ccitt", 0) == 0) {
    vkbench::Register("smooth/" + tag, [get] { return NoPeer(get(), false); });
    vkbench::Register("rake_remove/" + tag, [get] { return NoPeer(get(), true); });
  }
  if (tag.rfind("ccitt", 0) == 0) vkbench::Register("despeckle_n/" + tag, [get] { return Isolated(get()); });
  for (const char* peer : {"leptonica", "opencv"})
    vkbench::Register(std::string("dot_remove/") + tag + "/" + peer, [get, peer] { return Dots(get(), peer); });
}

// The automatic line remover, sequential (the export) or with its two
// passes as pool jobs, beside the same morphological reference.
vkbench::Comparison AutoLines(std::shared_ptr<Page> p, bool pool) {
  vkbench::Comparison c;
  if (!p) {
    c.op = "automatic line removal (page not loaded)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = pool ? "automatic line removal, two pool jobs" : "automatic line removal";
  c.input = p->name;
  c.target = pool ? "" : "<= 1.0";
  c.reset = [p] {
    p->Restore();
    p->work = p->ink;
  };
  c.ours = [p, pool] {
    if (!pool) return V_AutoLineRemove(p->bmp.get()) == VKIP_OK;
    return vkip::AutoLineRemoveDriver(p->bmp.get(), 1, 2, nullptr, nullptr, nullptr, 0x4, 0, 0, nullptr) == VKIP_OK;
  };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " morphological open + subtract";
  c.theirs = [p] {
    return peer_opencv::RemoveLinesMorphology(p->work.data(), p->bmp->pixelWidth, p->bmp->pixelHeight,
                                              p->bmp->pixelWidth, p->lineLength);
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

void RegisterPage(const std::string& tag, std::function<std::shared_ptr<Page>()> load) {
  auto get = vkbench::LoadOnce<Page>(load);
  vkbench::Register("line_remove/" + tag, [get] { return Lines(get()); });
  vkbench::Register("border_remove/" + tag, [get] { return Borders(get()); });
  vkbench::Register("auto_line_remove/" + tag, [get] { return AutoLines(get(), false); });
  vkbench::Register("auto_line_remove_pool/" + tag, [get] { return AutoLines(get(), true); });
  if (tag.rfind("ccitt", 0) == 0) RegisterDots(tag, get);
}

[[maybe_unused]] const bool registered = [] {
  RegisterPage("A4form", RuledForm);
  RegisterDots("A4specks", vkbench::LoadOnce<Page>(SpeckledA4));
  for (int i = 1; i <= 8; ++i)
    if (!vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png").empty())
      RegisterPage("ccitt" + std::to_string(i), [i] { return CcittPage(i); });
  return true;
}();

}  // namespace
