// The table-area clean-up of the advanced zoning engine on 8-bit copies of
// generated forms and of the ruled invoice of the CCITT pages, beside a
// plain despeckle of the same copy: OpenCV's connectedComponentsWithStats
// followed by an area filter (the peer keeps no dots, accents or boxes).
// Stress pages (a speckled form, a page of 20000 components) against the
// pass on a clean page of the same size, and the dotted-line search against
// the component pass it follows.
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_cleanup.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#ifdef VKIP_HAVE_OPENCV
#include "opencv.h"
#include "opencv_tracer.h"
#endif

namespace {

// Times the table-area clean-up and the dotted-line search on forms, an invoice and a grid of
// blobs. Every source becomes a page with an untouched grey original, from which the reset step
// rebuilds our working bitmap and the peer's ink mask before each timed call. Comparison builders
// wrap such pages in closures that share ownership, so a page outlives the builder that received
// it. Registration happens during static initialisation, but pages are loaded or drawn only when a
// benchmark asks for them.
struct Page {
  std::string name;
  int w = 0, h = 0;
  std::vector<uint8_t> grey;  // 255 paper
  vkiptest::BitmapHolder work;
  std::vector<uint8_t> ink;   // the peer's copy: 255 ink
};

// The ink mask gets its size here because Reset writes it by index and never resizes it.
std::shared_ptr<Page> FromGrey(const std::string& name, int w, int h, std::vector<uint8_t> grey) {
  auto p = std::make_shared<Page>();
  p->name = name + " " + std::to_string(w) + "x" + std::to_string(h) + " 8-bit";
  p->w = w;
  p->h = h;
  p->grey = std::move(grey);
  p->ink.resize(p->grey.size());
  return p;
}

// The working copy and the peer's ink restored.
void Reset(Page& p) {
  p.work = vkiptest::MakeBitmap(p.w, p.h, 8, [&](int x, int y) -> uint64_t { return p.grey[static_cast<size_t>(y) * p.w + x]; });
  for (size_t i = 0; i < p.grey.size(); ++i) p.ink[i] = p.grey[i] < 128 ? 255 : 0;
}

bool Clean(Page& p) {
  int32_t word = 0, count = 0;
  CheckBoxRecord* boxes = nullptr;
  vkip_zoning::CleanTableAreaBitmap(p.work.get(), &word, &boxes, &count, nullptr, 0, 0, 0);
  // The clean-up's own return value is not looked at: a call counts as successful when it hands
  // back a box list, which is then released here.
  const bool ok = boxes != nullptr;
  VK_FREE(boxes);
  return ok;
}

#ifdef VKIP_HAVE_PAGEGEN
std::shared_ptr<Page> Form(std::uint32_t seed, int specks) {
  pagegen::LeaderPageOptions o = pagegen::RandomLeaderPageOptions(seed);
  o.cellBoxes = 12;
  o.specks = specks;
  // A tiny run also cuts the specks by 50, so 12000 become 240 on the smaller form.
  if (vkbench::Tiny()) o.width = 320, o.height = 460, o.leaders = 2, o.cellBoxes = 0, o.marginMarks = 0, o.specks /= 50;
  pagegen::LeaderPage g;
  pagegen::RenderLeaderPage(o, &g);
  // The label shows the speck count reported by the generator, not the number asked for.
  return FromGrey(specks ? "speckled form (" + std::to_string(g.specks) + " specks)" : "generated form", g.width,
                  g.height, g.grey);
}
#endif

std::shared_ptr<Page> Invoice() {
  const std::string path = vkiptest::CorpusPath("ccitt/page3.png");
  if (path.empty()) return nullptr;
  vkiptest::BitmapHolder b;
  if (!vkiptest::LoadImage(path, b.get()) || b->bitDepth != 1) return nullptr;
  const int w = b->pixelWidth, h = b->pixelHeight;
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride)), grey(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    ReadImageRow(b.get(), row.data(), y, b->rowStride);
    // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5. A set bit
    // becomes paper.
    for (int x = 0; x < w; ++x) grey[static_cast<size_t>(y) * w + x] = ((row[x >> 3] >> (7 - (x & 7))) & 1) ? 255 : 0;
  }
  return FromGrey("CCITT page 3 (invoice)", w, h, grey);
}

// A4 at 150 dpi: 20000 small blobs (3 x 3 to 5 x 6) on a grid, or blank.
std::shared_ptr<Page> Blobs(bool blank) {
  const int w = vkbench::Scaled(1240), h = vkbench::Scaled(1754), n = vkbench::Tiny() ? 200 : 20000;
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h, 255);
  const int across = w / 9;
  for (int i = 0; !blank && i < n; ++i) {
    // Blobs are at most 5 wide and 6 high on a pitch of 9 x 11, so they never touch and each
    // remains a component of its own. At full size 137 fit across, and 20000 take 146 rows, ending
    // above row 1754.
    const int x0 = 4 + (i % across) * 9, y0 = 4 + (i / across) * 11, bw = 3 + i % 3, bh = 3 + i % 4;
    for (int y = y0; y < y0 + bh && y < h; ++y)
      for (int x = x0; x < x0 + bw && x < w; ++x) grey[static_cast<size_t>(y) * w + x] = 0;
  }
  return FromGrey(blank ? "blank page" : std::to_string(n) + " components", w, h, grey);
}

// Stands in for a comparison whose page could not be made. Its timed call fails at once, so the
// benchmark ends with an error instead of reporting a time for nothing.
vkbench::Comparison Missing(const std::string& what) {
  vkbench::Comparison c;
  c.op = "table-area clean-up (" + what + " not available)";
  c.ours = [] { return false; };
  return c;
}

vkbench::Comparison AgainstDespeckle(std::shared_ptr<Page> p) {
  if (!p) return Missing("page");
  vkbench::Comparison c;
  c.op = "table-area clean-up";
  c.input = p->name;
  c.target = "<= 1.5";
  c.reset = [p] { Reset(*p); };
  c.ours = [p] { return Clean(*p); };
#ifdef VKIP_HAVE_OPENCV
  c.peer = peer_opencv::Init() + " connectedComponentsWithStats + area filter (5 x 5)";
  // The peer works on the ink mask, not on the bitmap; a negative result is taken as failure.
  c.theirs = [p] { return peer_opencv::RemoveSmallComponents(p->ink.data(), p->w, p->h, p->w, 5, 5) >= 0; };
#endif
  return c;
}

// The pass on a hard page against the pass on a clean page of its size.
vkbench::Comparison AgainstCleanPage(std::shared_ptr<Page> p, std::shared_ptr<Page> clean) {
  if (!p || !clean) return Missing("page");
  vkbench::Comparison c;
  c.op = "table-area clean-up, stress";
  c.input = p->name;
  c.target = "<= 2.0";
  // Each side has its own page and working copy, so both must be restored. The clean page may be
  // shared with another benchmark, which is harmless because every call starts from a reset.
  c.reset = [p, clean] {
    Reset(*p);
    Reset(*clean);
  };
  c.ours = [p] { return Clean(*p); };
  c.peer = "vkipcore, the same on " + clean->name;
  c.theirs = [clean] { return Clean(*clean); };
  return c;
}

// The dotted-line search after the component pass, against that pass.
vkbench::Comparison DottedAgainstComponentPass(std::shared_ptr<Page> p) {
  if (!p) return Missing("page");
  struct State {
    std::vector<uint8_t> cells;
    PageGridContext ctx{};
    vkip_zoning::ZoningComponentPass pass{};
    std::vector<ZoningComponent> records;
    // The closures below share this state, so the pass outputs are released when the last of them
    // goes.
    ~State() { vkip_zoning::FreeZoningComponentOutputs(&pass); }
  };
  auto s = std::make_shared<State>();
  auto runPass = [p, s] {
    // This runs once per iteration, so the outputs of the previous pass are released before new
    // ones are stored.
    vkip_zoning::FreeZoningComponentOutputs(&s->pass);
    // One cell per 16 x 16 pixels, rounded up so that partial cells at the edges count: 1240 x
    // 1754 needs 78 x 110. The context is given a pointer into this vector, so it is prepared
    // again after each assign.
    s->cells.assign(static_cast<size_t>((p->w + 15) / 16) * ((p->h + 15) / 16), 0);
    vkip_zoning::PreparePageGridContext(&s->ctx, p->w, p->h, s->cells.data());
    return vkip_zoning::BuildZoningComponents(p->work.get(), &s->ctx, {}, &s->pass) == VKIP_OK;
  };
  vkbench::Comparison c;
  c.op = "dotted lines and margin marks";
  c.input = p->name;
  c.target = "<= 0.2";
  c.reset = [p, s, runPass] {
    Reset(*p);
    // The search needs components before the peer has ever run, so the first reset makes them
    // untimed; later resets reuse what the latest pass left.
    if (!s->pass.components && !runPass()) return;
    // The search gets a fresh copy each time, so whatever it does to the records cannot reach the
    // next call.
    s->records.assign(s->pass.components, s->pass.components + s->pass.count);
    // Restored a second time because the pass above may just have used the bitmap that the timed
    // pass is about to read.
    Reset(*p);
  };
  c.ours = [s] {
    RectListZoneData* groups = nullptr;
    int32_t groupCount = 0;
    RECT* dots = nullptr;
    int32_t dotCount = 0;
    const int rc = vkip_zoning::FindDottedLineGroups(s->records.data(), static_cast<int>(s->records.size()),
                                                     s->pass.speckCount, s->ctx.pageWidth, s->ctx.pageHeight, &groups,
                                                     &groupCount, &dots, &dotCount);
    // Groups are released together with their count, while the dots are a separate plain
    // allocation; both go before the result is judged.
    vkip_zoning::FreeDottedLineGroups(groups, groupCount);
    VK_FREE(dots);
    return rc == VKIP_OK;
  };
  c.peer = "vkipcore, the component pass before it";
  c.theirs = runPass;
  return c;
}

// The initialiser exists for its side effect: it registers the benchmarks before main starts, and
// the bool merely gives it something to initialise.
[[maybe_unused]] const bool registered = [] {
  auto cached = [](std::function<std::shared_ptr<Page>()> load) { return vkbench::LoadOnce<Page>(std::move(load)); };
#ifdef VKIP_HAVE_PAGEGEN
  for (std::uint32_t seed : {1u, 2u}) {
    // Both benchmarks of a seed hold the same getter, so the form is drawn once for the two.
    auto form = cached([seed] { return Form(seed, 0); });
    vkbench::Register("table_area/form" + std::to_string(seed), [form] { return AgainstDespeckle(form()); });
    vkbench::Register("dotted_lines/form" + std::to_string(seed), [form] { return DottedAgainstComponentPass(form()); });
  }
  auto speckled = cached([] { return Form(1, 12000); });
  auto plain = cached([] { return Form(1, 0); });
  vkbench::Register("table_area_stress/speckled", [speckled, plain] { return AgainstCleanPage(speckled(), plain()); });
#endif
  // Without the file these two are not registered at all, rather than failing at run time.
  if (!vkiptest::CorpusPath("ccitt/page3.png").empty()) {
    auto invoice = cached(Invoice);
    vkbench::Register("table_area/invoice", [invoice] { return AgainstDespeckle(invoice()); });
    vkbench::Register("dotted_lines/invoice", [invoice] { return DottedAgainstComponentPass(invoice()); });
  }
  auto blobs = cached([] { return Blobs(false); });
#ifdef VKIP_HAVE_PAGEGEN
  auto clean = plain;  // the generated form is A4 at 150 dpi as well
#else
  auto clean = cached([] { return Blobs(true); });
#endif
  vkbench::Register("table_area_stress/components20000", [blobs, clean] { return AgainstCleanPage(blobs(), clean()); });
  return true;
}();

}  // namespace
