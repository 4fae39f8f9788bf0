// The outline tracer on the eight CCITT fax pages (1-bit) and on a synthetic
// A4 page at 300 dpi: object records and component rectangles against
// Leptonica's component boxes, the component tracer on 8-bit pages against
// OpenCV's components with statistics. The peers get the page with the
// border rows and columns our finders take as background already cleared,
// so that the component counts must agree.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "vkipcore_imagerects.h"
#include "vkipcore_objects.h"
#include "vkipcore.h"
#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkbench.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_tracer.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#include "leptonica_tracer.h"
#endif

namespace {

// One page in the forms the two sides read.
struct Page {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> ink;  // 1 where the page has ink, row after row
  vkiptest::BitmapHolder bits1, bits8;
};

// Which border the finder under test takes as background.
enum class Frame { Tracer, Rects };

bool Blanked(const Page& p, Frame f, int x, int y) {
  if (f == Frame::Tracer) return y < 2 || y >= p.height - 2 || x == p.width - 1;
  return y == 0 || y == p.height - 1 || x == 0 || x == p.width - 1;
}

std::shared_ptr<Page> MakePage(const std::string& name, int width, int height,
                               const std::function<bool(int, int)>& ink) {
  auto p = std::make_shared<Page>();
  p->name = name;
  p->width = width;
  p->height = height;
  p->ink.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p->ink[static_cast<size_t>(y) * width + x] = ink(x, y) ? 1 : 0;
  const auto* inkp = p->ink.data();
  p->bits1 = vkiptest::MakeBitmap(width, height, 1, [inkp, width](int x, int y) -> uint64_t {
    return inkp[static_cast<size_t>(y) * width + x] ? 0 : 1;
  });
  vkiptest::BitmapSpec spec;
  spec.width = width, spec.height = height, spec.bits = 8, spec.order = 2;
  p->bits8 = vkiptest::MakeBitmap(spec, [inkp, width](int x, int y) -> uint64_t {
    return inkp[static_cast<size_t>(y) * width + x] ? 20 : 235;
  });
  return p;
}

std::shared_ptr<Page> CcittPage(int i) {
  const std::string path = vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png");
  if (path.empty()) return nullptr;
  vkiptest::BitmapHolder b;
  if (!vkiptest::LoadImage(path, b.get())) return nullptr;
  RGBQUAD pal[2] = {};
  ReadImagePalette(b.get(), 0, 2, pal);
  const int inkIndex = pal[0].rgbGreen < pal[1].rgbGreen ? 0 : 1;
  const BitmapRecord* bm = b.get();
  if (bm->bitDepth != 1) return nullptr;
  std::vector<uint8_t> rows(static_cast<size_t>(bm->rowStride) * bm->pixelHeight);
  for (int y = 0; y < bm->pixelHeight; ++y)
    ReadImageRow(bm, rows.data() + static_cast<size_t>(y) * bm->rowStride, y, bm->rowStride);
  const int stride = bm->rowStride;
  return MakePage("CCITT page " + std::to_string(i), bm->pixelWidth, bm->pixelHeight, [&](int x, int y) {
    const int bit = (rows[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
    return bit == inkIndex;
  });
}

std::shared_ptr<Page> A4Page() {
  const vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 5);
  return MakePage(vkbench::Describe(g, "A4 300 dpi"), g.width, g.height,
                  [&](int x, int y) { return g.Row(y)[x] < 128; });
}

// The page as the peer gets it: packed 1-bit rows (a set bit is ink) or
// 0/255 bytes, with the finder's background border cleared.
[[maybe_unused]] std::vector<uint8_t> PeerBytes(const Page& p, Frame f, bool packed, int* stride) {
  *stride = packed ? (p.width + 7) / 8 : p.width;
  std::vector<uint8_t> out(static_cast<size_t>(*stride) * p.height, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (!p.ink[static_cast<size_t>(y) * p.width + x] || Blanked(p, f, x, y)) continue;
      uint8_t* row = out.data() + static_cast<size_t>(y) * *stride;
      if (packed) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x] = 255;
    }
  return out;
}

struct Counts {
  int ours = -1, theirs = -1;
};

[[maybe_unused]] std::string Agree(const Counts& c) {
  if (c.ours == c.theirs) return "";
  return "components: ours " + std::to_string(c.ours) + ", peer " + std::to_string(c.theirs);
}

// Object records of the 1-bit page (no filter, holes folded in).
vkbench::Comparison ObjectRecordsVsLeptonica(std::shared_ptr<Page> page) {
  auto counts = std::make_shared<Counts>();
  vkbench::Comparison c;
  c.op = "object records";
  c.input = page->name + " 1-bit";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [page, counts] {
    ObjectRecord* recs = nullptr;
    int n = 0, many = 0, total = 0;
    const int rc = CollectObjectRecords(page->bits1.get(), &recs, &n, nullptr, nullptr, 0, &total, 0, &many, 0,
                                        nullptr, nullptr, 1, 0, 0);
    if (recs) VK_FREE(recs);
    counts->ours = n;
    return rc == 1;
  };
#ifdef VKIP_HAVE_LEPTONICA
  int stride = 0;
  const auto bytes = PeerBytes(*page, Frame::Tracer, true, &stride);
  auto lept = std::make_shared<peer_leptonica::Binary>(bytes.data(), page->width, page->height, stride, false);
  c.peer = peer_leptonica::Version() + " pixConnCompBB";
  c.theirs = [lept, counts] { return (counts->theirs = lept->ConnCompBB()) >= 0; };
  c.check = [counts] { return Agree(*counts); };
#endif
  return c;
}

// Component rectangles of the 1-bit page.
vkbench::Comparison RectsVsLeptonica(std::shared_ptr<Page> page) {
  auto counts = std::make_shared<Counts>();
  vkbench::Comparison c;
  c.op = "component rectangles";
  c.input = page->name + " 1-bit";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [page, counts] {
    ComponentRect anchor{};
    ComponentRect *cur = &anchor, *chain = nullptr;
    int n = 0;
    const int ok = FindComponentRectsExt(page->bits1.get(), &n, &cur, &chain, nullptr, nullptr, nullptr, nullptr,
                                         nullptr, 0);
    FreeComponentRectBlocks(chain);
    counts->ours = n;
    return ok == 1;
  };
#ifdef VKIP_HAVE_LEPTONICA
  int stride = 0;
  const auto bytes = PeerBytes(*page, Frame::Rects, true, &stride);
  auto lept = std::make_shared<peer_leptonica::Binary>(bytes.data(), page->width, page->height, stride, false);
  c.peer = peer_leptonica::Version() + " pixConnCompBB";
  c.theirs = [lept, counts] { return (counts->theirs = lept->ConnCompBB()) >= 0; };
  c.check = [counts] { return Agree(*counts); };
#endif
  return c;
}

// The component tracer (outlines, areas, holes, check boxes) on the 8-bit page.
vkbench::Comparison TracerVsOpenCV(std::shared_ptr<Page> page) {
  auto counts = std::make_shared<Counts>();
  vkbench::Comparison c;
  c.op = "component tracer";
  c.input = page->name + " 8-bit";
  c.target = "<= 2.0";
  c.reset = [] {};
  c.ours = [page, counts] {
    TraceWorkRecord anchor{};
    ComponentRecord *cur = &anchor, *chain = nullptr;
    int n = 0;
    const int ok = FindComponentRects(page->bits8.get(), &n, &cur, &chain, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0);
    FreeComponentRecordBlocks(chain);
    counts->ours = n;
    return ok == 1;
  };
#ifdef VKIP_HAVE_OPENCV
  int stride = 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(PeerBytes(*page, Frame::Tracer, false, &stride));
  c.peer = peer_opencv::Init() + " connectedComponentsWithStats";
  c.theirs = [bytes, page, stride, counts] {
    return (counts->theirs = peer_opencv::ConnectedComponentsWithStats(bytes->data(), page->width, page->height,
                                                                         stride)) >= 0;
  };
  c.check = [counts] { return Agree(*counts); };
#endif
  return c;
}

// ---- Object extraction ----

// Our extraction of the page's ink (palette index 0 of the 1-bit page,
// through a black colour entry) with the given flags; the count of the
// ordinary objects and, when asked, their boxes as {x, y, w, h}.
int ExtractInk(Page& p, uint32_t flags, std::vector<std::array<int, 4>>* boxes = nullptr) {
  ExObjColorInfo black{VKIP_EXOBJ_COLOR_SIZE, 0, 0};
  ExtractObjectsOptions o{};
  o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  o._uFlags = flags | VKIP_EXOBJ_COLOR;
  o._ColorInfo = &black;
  o._ColorCount = 1;
  ExObjData* d = nullptr;
  if (V_ExtractObjectsBitmap(p.bits1.get(), &o, &d) != VKIP_OK) return -1;
  int n = 0;
  for (const ExObjObject* x = d->pHead->pObjects->pHead; x; x = x->pNext) {
    if (x->bWhiteOnBlack) continue;
    ++n;
    const RECT& b = x->rcTotalBounds;
    if (boxes) boxes->push_back({b.left, b.top, b.right - b.left, b.bottom - b.top});
  }
  V_ExtractObjects_FreeData(&d);
  return n;
}

// The page's ink as the peers get it, nothing blanked: packed 1-bit rows
// (a set bit is ink) or 0/255 bytes.
[[maybe_unused]] std::vector<uint8_t> InkBytes(const Page& p, bool packed, int* stride) {
  *stride = packed ? (p.width + 7) / 8 : p.width;
  std::vector<uint8_t> out(static_cast<size_t>(*stride) * p.height, 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      if (!p.ink[static_cast<size_t>(y) * p.width + x]) continue;
      uint8_t* row = out.data() + static_cast<size_t>(y) * *stride;
      if (packed) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      else row[x] = 255;
    }
  return out;
}

// Tree mode with outlines against the peer's contour tree with every point.
vkbench::Comparison ExtractTreeVsFindContours(std::shared_ptr<Page> page) {
  vkbench::Comparison c;
  c.op = "object extraction, tree and outlines";
  c.input = page->name + " 1-bit, " + std::to_string(page->width * static_cast<size_t>(page->height) / 8 / 1024) +
            " KiB page";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [page] { return ExtractInk(*page, VKIP_EXOBJ_DIAGONAL | VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE) >= 0; };
#ifdef VKIP_HAVE_OPENCV
  int stride = 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(InkBytes(*page, false, &stride));
  c.peer = peer_opencv::Init() + " findContours RETR_TREE CHAIN_APPROX_NONE";
  c.theirs = [bytes, page, stride] {
    return peer_opencv::FindContoursTree(bytes->data(), page->width, page->height, stride) >= 0;
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

// Bounds only, against the peer's component boxes; the check compares the
// count and the multiset of boxes with pixConnCompBB.
vkbench::Comparison ExtractBoundsVsConnComp(std::shared_ptr<Page> page) {
  vkbench::Comparison c;
  c.op = "object extraction, bounds";
  c.input = page->name + " 1-bit";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [page] { return ExtractInk(*page, VKIP_EXOBJ_DIAGONAL) >= 0; };
#ifdef VKIP_HAVE_LEPTONICA
  int stride = 0;
  const auto bytes = InkBytes(*page, true, &stride);
  auto lept = std::make_shared<peer_leptonica::Binary>(bytes.data(), page->width, page->height, stride, false);
  c.peer = peer_leptonica::Version() + " pixConnComp";
  c.theirs = [lept] { return lept->ConnComp() >= 0; };
  c.check = [page, lept]() -> std::string {
    std::vector<std::array<int, 4>> ours, theirs = lept->ConnCompBoxes();
    ExtractInk(*page, VKIP_EXOBJ_DIAGONAL, &ours);
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    if (ours == theirs) return "";
    return "boxes: ours " + std::to_string(ours.size()) + ", peer " + std::to_string(theirs.size());
  };
#else
  c.check = [] { return std::string(); };
#endif
  return c;
}

vkbench::Comparison ExtractBoundsVsOpenCVStats(std::shared_ptr<Page> page) {
  vkbench::Comparison c;
  c.op = "object extraction, bounds";
  c.input = page->name + " 1-bit";
  c.target = "";
  c.reset = [] {};
  c.ours = [page] { return ExtractInk(*page, VKIP_EXOBJ_DIAGONAL) >= 0; };
#ifdef VKIP_HAVE_OPENCV
  int stride = 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(InkBytes(*page, false, &stride));
  c.peer = peer_opencv::Init() + " connectedComponentsWithStats";
  c.theirs = [bytes, page, stride] {
    return peer_opencv::ConnectedComponentsWithStats(bytes->data(), page->width, page->height, stride) >= 0;
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

void RegisterPage(const std::string& tag, const std::function<std::shared_ptr<Page>()>& load) {
  auto get = vkbench::LoadOnce<Page>(load);
  vkbench::Register("object_records/" + tag, [get] { return ObjectRecordsVsLeptonica(get()); });
  vkbench::Register("component_rects/" + tag, [get] { return RectsVsLeptonica(get()); });
  vkbench::Register("component_tracer/" + tag, [get] { return TracerVsOpenCV(get()); });
  vkbench::Register("extract_objects_tree/" + tag, [get] { return ExtractTreeVsFindContours(get()); });
  vkbench::Register("extract_objects_bounds/" + tag, [get] { return ExtractBoundsVsConnComp(get()); });
  vkbench::Register("extract_objects_bounds_cv/" + tag, [get] { return ExtractBoundsVsOpenCVStats(get()); });
}

[[maybe_unused]] const bool registered = [] {
  RegisterPage("A4", A4Page);
  // The fax pages, when the corpus holds them (scripts/corpus).
  for (int i = 1; i <= 8; ++i)
    if (!vkiptest::CorpusPath("ccitt/page" + std::to_string(i) + ".png").empty())
      RegisterPage("ccitt" + std::to_string(i), [i] { return CcittPage(i); });
  return true;
}();

}  // namespace
