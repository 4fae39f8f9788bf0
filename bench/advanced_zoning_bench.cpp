// The advanced zoning engine's foundations on the eight CCITT fax pages, a
// synthetic A4 page at 300 dpi and dithered photo pages: the component pass
// against the component tracer alone and against OpenCV's components with
// statistics, and the road from the page to the first text lines against
// Leptonica's page segmentation; the line stages and text blocks against the
// component pass.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "onebitpage.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_lines.h"
#include "vkipcore_zoning_refine.h"
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_tracer.h"
#endif
#ifdef VKIP_HAVE_LEPTONICA
#include "leptonica.h"
#include "leptonica_zoning.h"
#endif

namespace {

using namespace vkip_zoning;

// One page as the engine's 8-bit working copy (0 ink, 255 paper) and as
// the peers read it.
struct Page {
  std::string name;
  int width = 0, height = 0;
  std::vector<uint8_t> ink;  // 1 where the page has ink
  vkiptest::BitmapHolder source, work;
};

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
  p->source = vkiptest::MakeBitmap(width, height, 8, [inkp, width](int x, int y) -> uint64_t {
    return inkp[static_cast<size_t>(y) * width + x] ? 0 : 255;
  });
  p->work = vkiptest::MakeBitmap(width, height, 8);
  return p;
}

// The working copy back to the page (the pre-filter rewrites it in place).
void Restore(Page& p) {
  const BitmapRecord* s = p.source.get();
  BitmapRecord* d = p.work.get();
  std::memcpy(d->pixelData, s->pixelData, static_cast<size_t>(s->rowStride) * s->pixelHeight);
}

// Fax page i (from 1) of the corpus, or null.
std::shared_ptr<Page> CcittPage(int i) {
  static const auto pages = [] {
    std::string what;
    return vkbench::CorpusFaxPages(0, &what);
  }();
  if (static_cast<size_t>(i) > pages.size()) return nullptr;
  const vkbench::OneBitPage& b = *pages[static_cast<size_t>(i - 1)];
  const uint8_t* rows = b.Rows();
  const int stride = b.Stride();
  return MakePage("CCITT page " + std::to_string(i), b.Width(), b.Height(), [&](int x, int y) {
    return !((rows[static_cast<size_t>(y) * stride + (x >> 3)] >> (7 - (x & 7))) & 1);
  });
}

std::shared_ptr<Page> A4Page() {
  const vkbench::GrayPage g = vkbench::SyntheticA4Page(300, 5);
  return MakePage(vkbench::Describe(g, "A4 300 dpi"), g.width, g.height,
                  [&](int x, int y) { return g.Row(y)[x] < 128; });
}

// A photo dithered to dots: a 2 x 2 dot in every 4 x 4 cell whose hashed
// threshold lies below the grey of a smooth field, tens of thousands of
// small components.
std::shared_ptr<Page> DitheredPhoto(int width, int height) {
  return MakePage("dithered photo " + std::to_string(width) + "x" + std::to_string(height), width, height,
                  [](int x, int y) {
                    if (x % 4 >= 2 || y % 4 >= 2) return false;
                    const uint32_t cx = static_cast<uint32_t>(x / 4), cy = static_cast<uint32_t>(y / 4);
                    uint32_t h = cx * 73856093u ^ cy * 19349663u;
                    h ^= h >> 13;
                    h *= 0x5bd1e995u;
                    h ^= h >> 15;
                    const double g = 0.55 + 0.35 * std::sin(x * 0.004) * std::cos(y * 0.003);
                    return (h & 0xFFFF) < g * 65536.0;
                  });
}

// A page of 3000 short stacked lines: six columns of figures, each line
// three digit-sized blobs, seven rows apart.
std::shared_ptr<Page> ColumnsOfFigures(int width, int height) {
  const int pitch = 7, perColumn = 500, columnWidth = width / 6;
  return MakePage("3000 lines of figures " + std::to_string(width) + "x" + std::to_string(height), width, height,
                  [=](int x, int y) {
                    const int column = x / columnWidth, line = y / pitch;
                    if (column >= 6 || line >= perColumn || y % pitch >= 5) return false;
                    const int cx = x % columnWidth - 20;
                    if (cx < 0 || cx >= 3 * 6) return false;
                    return cx % 6 < 4;
                  });
}

struct Context {
  std::vector<uint8_t> cells;
  PageGridContext ctx{};
  explicit Context(const BitmapRecord* page) {
    cells.assign(static_cast<size_t>((page->pixelWidth + 15) / 16) * ((page->pixelHeight + 15) / 16), 0);
    PreparePageGridContext(&ctx, page->pixelWidth, page->pixelHeight, cells.data());
  }
};

int ComponentPass(Page& p) {
  Context c(p.work.get());
  ZoningComponentPass out;
  const int rc = BuildZoningComponents(p.work.get(), &c.ctx, {}, &out);
  const int n = out.count;
  FreeZoningComponentOutputs(&out);
  return rc == VKIP_OK ? n : -1;
}

int TracerAlone(Page& p) {
  Context c(p.work.get());
  TraceWorkRecord anchor{};
  ComponentRecord *cur = &anchor, *chain = nullptr;
  int n = 0;
  const int ok = FindComponentRects(p.work.get(), &n, &cur, &chain, 0, &c.ctx, 1, 0, nullptr, nullptr, 0, 0);
  FreeComponentRecordBlocks(chain);
  return ok == 1 ? n : -1;
}

// The page to its first text lines: components, the text-sized filing,
// every text component standing alone as a group, the row linking, one
// predecessor each, the line summaries and records, the line filing.
struct LineState {
  ZoningComponentPass out{};
  ComponentBuckets store{};
  std::vector<ComponentGroup> groups;
  std::vector<TextLineRecord> records;
  int multi = -1, largest = 1;

  int Build(Page& p) {
    Release();
    Context c(p.work.get());
    if (BuildZoningComponents(p.work.get(), &c.ctx, {}, &out) != VKIP_OK) return -1;
    if (CreateComponentBuckets(&store, p.width, p.height) != VKIP_OK ||
        FileTextSizedComponents(&store, out.components, out.count, 1, 1) != VKIP_OK)
      return -1;
    int heads = 0;
    for (int i = 0; i < out.count; ++i) {
      ZoningComponent& z = out.components[i];
      z.groupKind = !z.isSmall && !z.isLarge && !z.isGraphic && z.textClass != 0 ? 2 : 0;
      heads += z.groupKind == 2;
    }
    groups.assign(static_cast<size_t>(std::max(heads, 1)), ComponentGroup{});
    BuildComponentGroups(groups.data(), out.components, out.count);
    if (FileGroupedComponents(&store, out.components, out.count) != VKIP_OK) return -1;
    LinkGroupsAlongRows(&store, p.width, p.height);
    KeepBestPredecessor(groups.data(), heads);
    int single = 0;
    SummarizeTextLines(groups.data(), heads, &multi, &single);
    records.assign(static_cast<size_t>(std::max(multi + single, 1)), TextLineRecord{});
    largest = BuildTextLines(records.data(), groups.data(), heads);
    if (FileComponentsByLineTop(&store, out.components, out.count) != VKIP_OK) return -1;
    return multi;
  }
  void Release() {
    ReleaseComponentBuckets(&store);
    FreeZoningComponentOutputs(&out);
  }
  ~LineState() { Release(); }
};

int FirstTextLines(Page& p) {
  LineState s;
  return s.Build(p);
}

// The merge sweep with its splits over the first lines of a page.
int MergeSweep(Page& p, LineState& s) {
  TextLineRecord* work = nullptr;
  int largest = 0;
  const int n = MergeTextLines(&s.store, p.width, p.height, s.largest, &work, &largest);
  const bool handedOut = work != nullptr;
  VK_FREE(work);
  return handedOut ? n : -1;
}

// The line stages and the text blocks over the first lines of a page, in
// the engine's order: lines in big components and their distances, the
// mean height, side-by-side joins, lines on and inside graphics, the edge
// trim, the text verdict and the blocks. They run whatever the page holds
// (the engine skips the graphic stages on pages without big components).
int LineStagesAndBlocks(Page& p, LineState& s, std::vector<ZoningComponent>& blocks) {
  const int w = p.width, h = p.height, n = s.out.count;
  const ZoningComponent* c = s.out.components;
  TextLineRecord* lines = s.records.data();
  const int count = static_cast<int>(s.records.size());
  MarkLinesInBigComponents(n, c, lines, count);
  MeasureLineDistances(lines, count);
  int weight = 0;
  const int hA = AverageLineHeight(lines, count, &weight);
  MergeSideBySideLines(w, lines, count, 0, 0);
  DropLinesOnGraphics(p.source.get(), n, c, lines, count, w, h, hA, weight, 0);
  DropLinesInsideGraphics(n, c, lines, count, w, h);
  int shorts = 0, longs = 0;
  TrimEdgeLines(lines, count, w, h, hA, &shorts, &longs);
  const int verdict = HasTextLines(lines, count, w, h);
  blocks.assign(static_cast<size_t>(count), ZoningComponent{});
  TextBlockInputs in{};
  in.w = w;
  in.h = h;
  in.averageHeight = hA;
  in.trimFlag = shorts > 500 && shorts > 10 * longs ? 1 : 0;
  in.store = &s.store;
  TextBlockMeasures m{};
  BuildTextBlocks(lines, count, blocks.data(), in, &m);
  return verdict < 0 ? -1 : m.blockCount;
}

vkbench::Comparison LineStagesVsPass(std::shared_ptr<Page> page) {
  vkbench::Comparison c;
  c.op = "zoning line stages and text blocks";
  c.input = page->name + " 8-bit";
  c.peer = "our zoning component pass on the same page";
  c.target = "<= 1.0";
  auto lines = std::make_shared<LineState>();
  auto blocks = std::make_shared<std::vector<ZoningComponent>>();
  Restore(*page);
  lines->Build(*page);
  // The stages edit the lines and their groups: built again, untimed.
  c.reset = [page, lines] {
    Restore(*page);
    lines->Build(*page);
  };
  c.ours = [page, lines, blocks] { return LineStagesAndBlocks(*page, *lines, *blocks) >= 0; };
  c.theirs = [page] { return ComponentPass(*page) >= 0; };
  c.check = [] { return std::string(); };
  return c;
}

// The component refinement stages on a copy of the page's components:
// classification, row links, big components, groups (painting lone rules
// on the working page), the overlap cuts and the drawing into a 1-bit page.
struct RefineState {
  ZoningComponentPass out{};
  std::vector<ZoningComponent> components;
  ComponentBuckets store{};
  vkiptest::BitmapHolder bitmap;

  bool Prepare(Page& p) {
    Context c(p.work.get());
    if (BuildZoningComponents(p.work.get(), &c.ctx, {}, &out) != VKIP_OK) return false;
    bitmap = vkiptest::MakeBitmap(p.width, p.height, 1);
    return CreateComponentBuckets(&store, p.width, p.height) == VKIP_OK;
  }
  void Reset() {
    components.assign(out.components, out.components + out.capacity);
  }
  bool Run(Page& p) {
    const int w = p.width, h = p.height;
    ZoningComponent* c = components.data();
    int n = out.count;
    ClassifyLargeComponents(n, c, w, h, 0);
    if (FileLiveComponents(&store, c, n) != VKIP_OK) return false;
    int word = 0;
    LinkComponentsAlongRows(&store, w, h, &word);
    ClassifyBigComponents(c, n, w, h, 0);
    int chains = 0, singles = 0;
    CountComponentGroups(p.work.get(), c, n, &chains, &singles);
    n = SplitOverlappingComponents(c, n, static_cast<int>(components.size()));
    if (FileLiveComponents(&store, c, n) != VKIP_OK) return false;
    return DrawComponentImage(&store, w, h, p.work.get(), bitmap.get()) == 1;
  }
  ~RefineState() {
    ReleaseComponentBuckets(&store);
    FreeZoningComponentOutputs(&out);
  }
};

vkbench::Comparison StagesVsPass(std::shared_ptr<Page> page, bool merge) {
  vkbench::Comparison c;
  c.op = merge ? "zoning text-line merge sweep and splits" : "zoning component refinement stages";
  c.input = page->name + " 8-bit";
  c.peer = "our zoning component pass on the same page";
  c.target = "<= 1.0";
  auto lines = std::make_shared<LineState>();
  auto refine = std::make_shared<RefineState>();
  Restore(*page);
  if (merge) lines->Build(*page);
  else refine->Prepare(*page);
  c.reset = [page, lines, refine, merge] {
    Restore(*page);
    // The sweep edits the lines: they are built again, untimed.
    if (merge) lines->Build(*page);
    else refine->Reset();
  };
  if (merge) c.ours = [page, lines] { return MergeSweep(*page, *lines) >= 0; };
  else c.ours = [page, refine] { return refine->Run(*page); };
  c.theirs = [page] { return ComponentPass(*page) >= 0; };
  c.check = [] { return std::string(); };
  return c;
}

[[maybe_unused]] std::vector<uint8_t> PeerBytes(const Page& p, bool packed, int* stride) {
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

// target: "" on the photo pages, where the pass also filters the page and
// traces it again while the tracer alone stops at its overflow.
vkbench::Comparison PassVsTracer(std::shared_ptr<Page> page, const std::string& target) {
  vkbench::Comparison c;
  c.op = "zoning component pass";
  c.input = page->name + " 8-bit";
  c.peer = "our component tracer alone (page statistics, early stop)";
  c.target = target;
  c.reset = [page] { Restore(*page); };
  c.ours = [page] { return ComponentPass(*page) >= 0; };
  c.theirs = [page] { return TracerAlone(*page) >= 0; };
  c.check = [] { return std::string(); };
  return c;
}

vkbench::Comparison PassVsOpenCV(std::shared_ptr<Page> page) {
  vkbench::Comparison c;
  c.op = "zoning component pass";
  c.input = page->name + " 8-bit";
  c.target = "";
  c.reset = [page] { Restore(*page); };
  c.ours = [page] { return ComponentPass(*page) >= 0; };
#ifdef VKIP_HAVE_OPENCV
  int stride = 0;
  auto bytes = std::make_shared<std::vector<uint8_t>>(PeerBytes(*page, false, &stride));
  c.peer = peer_opencv::Init() + " connectedComponentsWithStats";
  c.theirs = [bytes, page, stride] {
    return peer_opencv::ConnectedComponentsWithStats(bytes->data(), page->width, page->height, stride) >= 0;
  };
#endif
  c.check = [] { return std::string(); };
  return c;
}

vkbench::Comparison LinesVsLeptonica(std::shared_ptr<Page> page) {
  vkbench::Comparison c;
  c.op = "page to first text lines (advanced zoning)";
  c.input = page->name + " 8-bit";
  c.target = "<= 1.0";
  c.reset = [page] { Restore(*page); };
  c.ours = [page] { return FirstTextLines(*page) >= 0; };
#ifdef VKIP_HAVE_LEPTONICA
  int stride = 0;
  const auto bytes = PeerBytes(*page, true, &stride);
  auto lept = std::make_shared<peer_leptonica::PageRegions>(bytes.data(), page->width, page->height, stride, false);
  c.peer = peer_leptonica::Version() + " pixGetRegionsBinary";
  c.theirs = [lept] { return lept->Run() >= 0; };
#endif
  c.check = [] { return std::string(); };
  return c;
}

// stages: the refinement stages, the merge sweep and the line stages too (left out on the
// largest photo page, where the quadratic stages take seconds).
void RegisterPage(const std::string& tag, const std::function<std::shared_ptr<Page>()>& load, bool text,
                  bool stages = true) {
  auto get = vkbench::LoadOnce<Page>(load);
  const std::string target = text ? "<= 1.3" : "";
  vkbench::Register("zoning_component_pass/" + tag, [get, target] { return PassVsTracer(get(), target); });
  vkbench::Register("zoning_component_pass_cv/" + tag, [get] { return PassVsOpenCV(get()); });
  if (text) vkbench::Register("zoning_first_lines/" + tag, [get] { return LinesVsLeptonica(get()); });
  if (!stages) return;
  vkbench::Register("zoning_refine_stages/" + tag, [get] { return StagesVsPass(get(), false); });
  vkbench::Register("zoning_merge_sweep/" + tag, [get] { return StagesVsPass(get(), true); });
  vkbench::Register("zoning_line_stages/" + tag, [get] { return LineStagesVsPass(get()); });
}

[[maybe_unused]] const bool registered = [] {
  RegisterPage("A4", A4Page, true);
  const size_t fax = vkiptest::CorpusFiles("ccitt", ".png").size();
  for (int i = 1; i <= static_cast<int>(std::min<size_t>(fax, vkbench::Tiny() ? 1 : 8)); ++i)
    RegisterPage("ccitt" + std::to_string(i), [i] { return CcittPage(i); }, true);
  // Stress: dithered photo pages (over 40000 components: the pass filters
  // them first), at two sizes for the growth of the time.
  const int w = vkbench::Scaled(1240), h = vkbench::Scaled(1754);
  RegisterPage("photo_half", [w, h] { return DitheredPhoto(w, h); }, false);
  const int fw = vkbench::Scaled(2480), fh = std::max(vkbench::Scaled(3508), 3500);
  RegisterPage("figures3000", [fw, fh] { return ColumnsOfFigures(fw, fh); }, true);
  RegisterPage("photo_full", [w, h] { return DitheredPhoto(w, 2 * h); }, false, false);
  return true;
}();

}  // namespace
