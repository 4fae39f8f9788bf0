// Ruled-table detection from the line remover's two lists: line tables,
// crossings, joins, cells, overlaps and nesting, timed beside the automatic
// line remover (zoning mode, which makes the lists) on the same page: the
// ruled invoice (CCITT page 3) and generated forms. No open library builds
// cells from ruling lines, so the line remover's own time is the reference.
// A stress grid of 700 x 700 synthetic lines checks that time and memory
// follow the crossing buffers (2 x nH x nV entries). The whole detection
// (cells, tables, check boxes, stacked tables, header cells, erasure and
// the page copy) is timed the same way, with two stress pages: a 100 x 100
// grid and 150 small tables.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkbench.h"
#include "vkipcore.h"
#include "vkipcore_autolines.h"
#include "vkipcore_platform.h"
#include "vkipcore_ruledtables.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

// A 1-bit page (restored before every line-remover call), its 8-bit working
// page and the line lists the line remover made of it.
struct Input {
  std::string name;
  vkiptest::BitmapHolder page;
  std::vector<uint8_t> rows;
  vkiptest::BitmapHolder work;
  LineTraceList* vertical = nullptr;
  LineTraceList* horizontal = nullptr;
  bool stress = false;
  ~Input() {
    vkip::FreeLineTraceList(vertical);
    vkip::FreeLineTraceList(horizontal);
  }
  void Restore() {
    for (int y = 0; y < page->pixelHeight; ++y)
      WriteImageRow(page.get(), rows.data() + static_cast<size_t>(y) * page->rowStride, y, page->rowStride);
  }
};

// The working page (255 paper, 0 ink) and the lists of a 1-bit page.
std::shared_ptr<Input> Prepare(std::shared_ptr<Input> in) {
  BitmapRecord* b = in->page.get();
  in->rows.resize(static_cast<size_t>(b->rowStride) * b->pixelHeight);
  for (int y = 0; y < b->pixelHeight; ++y)
    ReadImageRow(b, in->rows.data() + static_cast<size_t>(y) * b->rowStride, y, b->rowStride);
  RGBQUAD pal[2] = {};
  ReadImagePalette(b, 0, 2, pal);
  const int inkBit = pal[0].rgbGreen < pal[1].rgbGreen ? 0 : 1;
  in->work = vkiptest::MakeBitmap(b->pixelWidth, b->pixelHeight, 8, [&](int x, int y) -> uint64_t {
    const uint8_t byte = in->rows[static_cast<size_t>(y) * b->rowStride + x / 8];
    return ((byte >> (7 - x % 8)) & 1) == inkBit ? 0 : 255;
  });
  vkiptest::BitmapHolder copy;
  DuplicateImage(copy.get(), b, VKB_BITMAP_RECORD_SIZE);
  int32_t found = 0;
  if (vkip::AutoLineRemoveDriver(copy.get(), 0, 0, nullptr, &in->vertical, &in->horizontal,
                                 vkip::kLinesCollect | vkip::kLinesStatistical, 0, 0, &found) != VKIP_OK)
    return nullptr;
  return in;
}

// Lists to settled cells, everything released again (the lists stay).
bool Cells(const BitmapRecord* work, LineTraceList* vertical, LineTraceList* horizontal, int32_t* cellsOut = nullptr) {
  TableLine *h = nullptr, *v = nullptr;
  const int32_t nH = static_cast<int32_t>(horizontal->count), nV = static_cast<int32_t>(vertical->count);
  vkip::CellArray cells;
  vkip::InitGrowableArray(&cells);
  const int64_t C = vkip::RuledTableCapacity(nV, nH);
  if (cells.growBy > C) cells.growBy = static_cast<int32_t>(C);
  int32_t n = 0;
  int r = vkip::BuildTableLines(work, vertical, horizontal, &h, &v);
  if (r == VKIP_OK) r = vkip::BuildTableCells(h, v, nV, nH, work, &cells, &n, C, 0);
  if (r == VKIP_OK) {
    vkip::ResolveCellOverlaps(&cells, &n, h);
    vkip::LinkNestedCells(&cells, n);
  }
  int32_t live = 0;
  for (int32_t i = 0; i < n; ++i) live += cells.data[i].removed ? 0 : 1;
  if (cellsOut) *cellsOut = live;
  vkip::ReleaseRuledTableData(nullptr, nullptr, h, v, &cells, nV, nH, nullptr, 0, n);
  vkip::Release(&cells);
  return r == VKIP_OK;
}

// The whole detection on a fresh working page, everything released again.
bool Detect(const BitmapRecord* page, const BitmapRecord* work, LineTraceList* vertical, LineTraceList* horizontal) {
  vkiptest::BitmapHolder scratch;
  if (DuplicateImage(scratch.get(), work, VKB_BITMAP_RECORD_SIZE) != VKIP_OK) return false;
  vkip::CellArray cells;
  vkip::TableArray tables;
  vkip::InitGrowableArray(&cells);
  vkip::InitGrowableArray(&tables);
  vkip::RuledTableOutputs out{};
  const int r = vkip::DetectRuledTables(page, scratch.get(), vertical, horizontal, &cells, &tables, &out, 0);
  vkip::ReleaseRuledTableData(nullptr, nullptr, out.horizontalLines, out.verticalLines, &cells, out.nV, out.nH,
                              &tables, out.tableCount, out.cellCount);
  vkip::Release(&cells);
  vkip::Release(&tables);
  if (out.checkBoxes) VK_FREE(out.checkBoxes);
  if (out.pageCopy) {
    FreeImageData(out.pageCopy);
    VK_FREE(out.pageCopy);
  }
  return r == VKIP_OK;
}

vkbench::Comparison PageCase(std::shared_ptr<Input> in, bool whole = false) {
  vkbench::Comparison c;
  if (!in) {
    c.op = "ruled-table cells (page not prepared)";
    c.ours = [] { return false; };
    return c;
  }
  c.op = whole ? "ruled-table detection from the line lists" : "ruled-table cells from the line lists";
  c.input = in->name;
  c.peer = "automatic line remover, zoning mode, same page (ours)";
  c.target = whole ? (in->stress ? "<= 3.0" : "<= 0.5") : "<= 0.5";
  c.reset = [in] { in->Restore(); };
  if (whole)
    c.ours = [in] { return Detect(in->page.get(), in->work.get(), in->vertical, in->horizontal); };
  else
    c.ours = [in] { return Cells(in->work.get(), in->vertical, in->horizontal); };
  c.theirs = [in] {
    LineTraceList *v = nullptr, *h = nullptr;
    int32_t found = 0;
    const int r = vkip::AutoLineRemoveDriver(in->page.get(), 0, 0, nullptr, &v, &h,
                                             vkip::kLinesCollect | vkip::kLinesStatistical, 0, 0, &found);
    vkip::FreeLineTraceList(v);
    vkip::FreeLineTraceList(h);
    return r == VKIP_OK;
  };
  c.check = [] { return std::string(); };
  return c;
}

std::shared_ptr<Input> Invoice() {
  const std::string path = vkiptest::CorpusPath("ccitt/page3.png");
  if (path.empty()) return nullptr;
  auto in = std::make_shared<Input>();
  if (!vkiptest::LoadImage(path, in->page.get()) || in->page->bitDepth != 1) return nullptr;
  in->name = "CCITT page 3 (ruled invoice) 1728x2376 1-bit";
  return Prepare(in);
}

#ifdef VKIP_HAVE_PAGEGEN
std::shared_ptr<Input> Form(uint32_t seed) {
  pagegen::RuledFormOptions o = pagegen::RandomRuledFormOptions(seed);
  o.width = vkbench::Scaled(o.width);
  o.height = vkbench::Scaled(o.height);
  if (vkbench::Tiny()) o.tables = 1, o.maxRows = o.maxCols = 2, o.features = false;
  pagegen::RuledForm form;
  pagegen::RenderRuledForm(o, &form);
  auto in = std::make_shared<Input>();
  in->page = vkiptest::MakeBitmap(form.width, form.height, 1, [&](int x, int y) -> uint64_t {
    return form.grey[static_cast<size_t>(y) * form.width + x] < 128 ? 0 : 1;
  });
  int cells = 0;
  for (const auto& t : form.tables) cells += static_cast<int>(t.cells.size());
  in->name = "generated form " + std::to_string(form.width) + "x" + std::to_string(form.height) + ", " +
             std::to_string(form.tables.size()) + " tables, " + std::to_string(cells) + " cells, skew " +
             std::to_string(o.skewDeg).substr(0, 5);
  return Prepare(in);
}
#endif

// Stress pages for the whole detection, drawn as 1-bit pages: a grid of
// 100 x 100 cells of 24 px, or 150 small tables of 2 x 3 cells.
std::shared_ptr<Input> StressPage(bool grid) {
  const int n = vkbench::Tiny() ? 10 : 100;
  const int W = grid ? 24 * n + 100 : vkbench::Scaled(2400), H = grid ? 24 * n + 100 : vkbench::Scaled(3300);
  auto in = std::make_shared<Input>();
  in->stress = true;
  in->page = vkiptest::MakeBitmap(W, H, 1, [&](int x, int y) -> uint64_t {
    if (grid) {
      const int gx = x - 50, gy = y - 50;
      const bool inside = gx >= 0 && gy >= 0 && gx <= 24 * n + 1 && gy <= 24 * n + 1;
      return inside && (gx % 24 < 2 || gy % 24 < 2) ? 0 : 1;
    }
    // 10 columns x 15 rows of tables, each 3 columns of 60 x 2 rows of 40.
    const int tx = (x - 40) % 230, ty = (y - 40) % 215;
    const int col = (x - 40) / 230, row = (y - 40) / 215;
    if (x < 40 || y < 40 || col >= 10 || row >= 15) return 1;
    const bool inside = tx <= 181 && ty <= 81;
    return inside && (tx % 60 < 2 || ty % 40 < 2) ? 0 : 1;
  });
  in->name = grid ? std::to_string(n) + " x " + std::to_string(n) + " grid " + std::to_string(W) + "x" +
                        std::to_string(H) + " 1-bit"
                  : "150 small tables " + std::to_string(W) + "x" + std::to_string(H) + " 1-bit";
  return Prepare(in);
}

// n x n synthetic lines 4 px apart (page 4n + 8 square): every pair
// crosses, no cell is large enough to keep.
struct Stress {
  int n;
  vkiptest::BitmapHolder work;
  LineTraceList* vertical = nullptr;
  LineTraceList* horizontal = nullptr;
  ~Stress() {
    vkip::FreeLineTraceList(vertical);
    vkip::FreeLineTraceList(horizontal);
  }
};

LineTraceList* StressList(int n, int size) {
  LineTraceList* list = vkip::NewLineTraceList();
  for (int i = 0; i < n && list; ++i) {
    auto* rec = static_cast<LineTrace*>(VK_ALLOC_ZEROED(1, sizeof(LineTrace)));
    vkip::InitLineTrace(rec, size);
    rec->start = 4;
    rec->length = 4 * n;
    rec->widthBound = 2;
    rec->firstCentre = rec->lastCentre = 4 + 4 * i;
    for (int p = 4; p < 4 + 4 * n && p < size; ++p) rec->rows[p] = {4 + 4 * i, 4 + 4 * i, 1};
    vkip::AppendLineTrace(list, rec);
  }
  return list;
}

vkbench::Comparison StressCase(int n) {
  auto s = std::make_shared<Stress>();
  s->n = vkbench::Tiny() ? std::max(8, n / 10) : n;
  const int size = 4 * s->n + 8;
  s->work = vkiptest::MakeBitmap(size, size, 8, [](int, int) -> uint64_t { return 255; });
  s->vertical = StressList(s->n, size);
  s->horizontal = StressList(s->n, size);
  vkbench::Comparison c;
  const double crossingMb = 2.0 * s->n * s->n * sizeof(LineCrossing) / (1024.0 * 1024.0);
  c.op = "ruled-table cells, stress grid";
  c.input = std::to_string(s->n) + " x " + std::to_string(s->n) + " lines, crossing buffers " +
            std::to_string(crossingMb).substr(0, 6) + " MB";
  c.reset = [] {};
  c.ours = [s] { return Cells(s->work.get(), s->vertical, s->horizontal); };
  c.check = [] { return std::string(); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  if (!vkiptest::CorpusPath("ccitt/page3.png").empty()) {
    vkbench::Register("ruled_table_cells/ccitt3", [] { return PageCase(Invoice()); });
    vkbench::Register("ruled_table_detection/ccitt3", [] { return PageCase(Invoice(), true); });
  }
#ifdef VKIP_HAVE_PAGEGEN
  for (uint32_t seed : {16u, 30u}) {
    vkbench::Register("ruled_table_cells/form" + std::to_string(seed), [seed] { return PageCase(Form(seed)); });
    vkbench::Register("ruled_table_detection/form" + std::to_string(seed),
                      [seed] { return PageCase(Form(seed), true); });
  }
#endif
  vkbench::Register("ruled_table_detection/grid100", [] { return PageCase(StressPage(true), true); });
  vkbench::Register("ruled_table_detection/tables150", [] { return PageCase(StressPage(false), true); });
  for (int n : {350, 700}) vkbench::Register("ruled_table_cells/stress" + std::to_string(n), [n] { return StressCase(n); });
  return true;
}();

}  // namespace
