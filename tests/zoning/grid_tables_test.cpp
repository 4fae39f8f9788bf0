// Grid tables: crossings, groups, the size test, cell refinement and the
// erasure of the tables from a page.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "harness.h"
#include "zoning_testing.h"

namespace {

using vkip_zoning::TableGrid;
using vkip_zoning::ZoneCandidate;
using zoningtest::FoundTable;
using zoningtest::Ink;

using zoningtest::Rules;

std::vector<FoundTable> Tables(const std::vector<Ink>& ink, int w = 2000, int h = 1500) {
  auto page = zoningtest::InkPage(w, h, ink);
  std::vector<FoundTable> found;
  EXPECT_EQ(zoningtest::RunGridPipeline(page.get(), false, false, &found), VKIP_OK);
  return found;
}

TEST(GridTables, CrossingsGroupsAndTheSizeTest) {
  struct Case {
    const char* what;
    std::vector<Ink> ink;
    size_t tables;
  };
  const Case cases[] = {
      {"two crossing lines", {{200, 500, 1200, 502}, {600, 200, 602, 900}}, 0},
      {"two horizontal lines crossed by one vertical line",
       {{200, 500, 1200, 502}, {200, 800, 1200, 802}, {600, 450, 602, 850}}, 1},
      // 2000 x 1500: 14 % wide is 280 px, 19 % high 285 px; 16 % is 320, 5 % 75.
      {"14 % x 19 % refused", Rules({300, 440, 580}, {300, 585}), 0},
      {"16 % x 5 % kept", Rules({300, 460, 620}, {300, 375}), 1},
      {"a horizontal line starting at the page's left edge", Rules({0, 700, 1400}, {200, 500, 800}), 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Tables(c.ink).size(), c.tables) << c.what;
}

TEST(GridTables, MeasuresTheGridAndItsCorners) {
  const auto found = Tables(Rules({200, 600, 1000, 1400, 1800}, {300, 550, 800, 1050}));
  ASSERT_EQ(found.size(), 1u);
  const FoundTable& t = found[0];
  EXPECT_EQ(t.rows, 3);
  EXPECT_EQ(t.columns, 4);
  EXPECT_EQ(t.irregular, 0);
  ASSERT_EQ(t.cells.size(), 12u);
  EXPECT_EQ(t.cells[0].left, 200);
  EXPECT_EQ(t.cells[0].top, 300);
  EXPECT_EQ(t.cells[11].right, 1800);
  EXPECT_EQ(t.cells[11].bottom, 1050);
  const POINT want[4] = {{200, 300}, {200, 1052}, {1802, 1052}, {1802, 300}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_LE(std::abs(t.corners[k].x - want[k].x), 3) << k;
    EXPECT_LE(std::abs(t.corners[k].y - want[k].y), 3) << k;
  }
  // A missing corner piece makes the table irregular.
  auto ink = Rules({200, 600, 1000, 1400, 1800}, {300, 550, 800, 1050});
  ink[0].x1 = 1300;                                 // the top rule ends early
  ink[4 + 4] = Ink{1800, 550, 1802, 1052};          // the right rule starts at the second row
  const auto cut = Tables(ink);
  ASSERT_FALSE(cut.empty());
  EXPECT_EQ(cut[0].irregular, 1);
}

// One table candidate over a grid of cells, for the refinement stages.
struct Table {
  ZoneCandidate c{};
  explicit Table(const std::vector<RECT>& cells, int rows, int columns) {
    auto* g = static_cast<TableGrid*>(VK_ALLOC_ZEROED(1, sizeof(TableGrid)));
    g->limit = 2000 * rows * columns;
    EXPECT_EQ(vkip_zoning::ReserveGridCells(g, rows * columns), VKIP_OK);
    std::memcpy(g->cells, cells.data(), cells.size() * sizeof(RECT));
    g->rows = rows;
    g->columns = columns;
    g->cellCount = rows * columns;
    c.grid = g;
    c.kind = vkip_zoning::kKindTable;
    c.irregular = 1;
    c.left = cells.front().left;
    c.top = cells.front().top;
    c.right = cells.back().right;
    c.bottom = cells.back().bottom;
  }
  ~Table() { vkip_zoning::FreeTableGrid(c.grid); }
  std::vector<RECT> Cells() const {
    std::vector<RECT> v;
    for (int32_t i = 0; i < c.grid->rows * c.grid->columns; ++i) {
      const RECT& r = c.grid->cells[i];
      if (r.left || r.top || r.right || r.bottom) v.push_back(r);
    }
    return v;
  }
};

struct Refined {
  vkiptest::BitmapHolder page, bytes;
  vkip_zoning::OwnedSearchPages search;
  explicit Refined(int w, int h, const std::vector<Ink>& ink) : page(zoningtest::InkPage(w, h, ink)) {
    EXPECT_EQ(search.Prepare(page.get()), VKIP_OK);
    bytes = vkiptest::MakeBitmap(w, h, 8);
    EXPECT_NE(vkip_zoning::ExpandToByteMask(page.get(), bytes.get()), 0);
  }
};

TEST(GridTables, SplitsAtLinesInsideACellBeyondTheRowTolerance) {
  // 800 x 800: the row tolerance is 8. A cell 100..700 x 100..400 framed by
  // rules, with one more rule 10 (or 7) pixels below its top.
  for (int below : {10, 7}) {
    auto ink = Rules({100, 700}, {100, 400}, 2);
    ink.push_back({100, 100 + below, 701, 101 + below});
    Refined f(800, 800, ink);
    ASSERT_EQ(vkip_zoning::RowTolerance(f.page.get()), 8);
    Table t({{100, 100, 700, 400}}, 1, 1);
    ASSERT_EQ(vkip_zoning::SplitTableCells(f.page.get(), f.search.pages(), &t.c, 0), VKIP_OK);
    const auto cells = t.Cells();
    if (below == 10) {
      ASSERT_EQ(cells.size(), 2u);
      EXPECT_EQ(t.c.grid->rows, 2);
      EXPECT_EQ(cells[0].bottom, 100 + below);
      EXPECT_EQ(cells[1].top, 100 + below);
    } else {
      EXPECT_EQ(cells.size(), 1u);
    }
  }
  // At the room's limit a split is not made, and the grid stays as it was.
  auto ink = Rules({100, 700}, {100, 400}, 2);
  ink.push_back({100, 110, 701, 111});
  Refined f(800, 800, ink);
  Table t({{100, 100, 700, 400}}, 1, 1);
  t.c.grid->limit = 1;
  ASSERT_EQ(vkip_zoning::SplitTableCells(f.page.get(), f.search.pages(), &t.c, 0), VKIP_OK);
  EXPECT_EQ(t.Cells().size(), 1u);
  EXPECT_EQ(t.c.grid->rows, 1);
}

TEST(GridTables, MergesCellsWhoseBorderHasNoLineAndSnapsTheRest) {
  // Two cells side by side without the rule between them, and two below
  // them whose shared rule lies 5 pixels right of the grid's column.
  auto ink = Rules({100, 1100}, {100, 400, 700}, 3);
  ink.push_back({605, 400, 607, 702});
  Refined f(1200, 800, ink);
  Table t({{100, 100, 600, 400}, {600, 100, 1100, 400}, {100, 400, 600, 700}, {600, 400, 1100, 700}}, 2, 2);
  vkip_zoning::MergeTableCells(f.bytes.get(), &t.c);
  auto cells = t.Cells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].left, 100);  // the right cell took the left one's edge
  EXPECT_EQ(cells[0].right, 1100);
  vkip_zoning::SnapCellBorders(f.bytes.get(), &t.c);
  vkip_zoning::CompactTableCells(&t.c, 2, 2);
  EXPECT_EQ(t.c.grid->cellCount, 3);
  EXPECT_EQ(t.c.grid->cells[1].right, 605);
  EXPECT_EQ(t.c.grid->cells[2].left, 605);
}

TEST(GridTables, HalfSizeSnapWorksOnTheHalvedTable) {
  // The half page has 2-pixel rules one and two pixels off the cells'
  // halved borders; the last of equal maxima wins. The
  // table's rectangle comes in page coordinates and is halved with the
  // cells, so the strips stay on the half page (far right of it they would
  // start outside it and find nothing).
  auto ink = Rules({501, 701, 901}, {201, 401}, 2);
  auto half = zoningtest::InkPage(1000, 600, ink);
  Table t({{1000, 400, 1400, 800}, {1400, 400, 1800, 800}}, 1, 2);
  const RECT before{t.c.left, t.c.top, t.c.right, t.c.bottom};
  ASSERT_EQ(vkip_zoning::RefineTableHalfSize(half.get(), &t.c), VKIP_OK);
  EXPECT_EQ(t.c.left, before.left);
  EXPECT_EQ(t.c.right, before.right);
  const auto cells = t.Cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].left, 1004);
  EXPECT_EQ(cells[0].top, 404);
  EXPECT_EQ(cells[1].left, 1404);
  EXPECT_EQ(cells[0].right, 1404);
}

TEST(GridTables, EraseTables) {
  EXPECT_EQ(vkip_zoning::TableLineMargin(zoningtest::InkPage(3000, 2000, {}).get()), 13);
  EXPECT_EQ(vkip_zoning::TableLineMargin(zoningtest::InkPage(200, 200, {}).get()), 2);
  auto unknown = zoningtest::InkPage(600, 300, {}, 0);
  unknown->dpiX = 0;
  unknown->dpiY = 200;  // an unknown resolution counts as equal
  EXPECT_EQ(vkip_zoning::TableLineMargin(unknown.get()), 2);
  RECT cell{0, 0, 600, 30};
  auto big = zoningtest::InkPage(1000, 1000, {});
  RECT grown{100, 100, 700, 130};
  vkip_zoning::GrowRectForSkew(big.get(), &grown);
  EXPECT_EQ(grown.left, 94);
  EXPECT_EQ(grown.right, 706);
  EXPECT_EQ(grown.top, 95);
  EXPECT_EQ(grown.bottom, 135);
  (void)cell;

  // A clean table is painted white as one polygon through its corner
  // points, content included (what lies outside the polygon of the outer
  // rules is left to the line removal).
  {
    auto ink = Rules({200, 600, 1000, 1400, 1800}, {300, 550, 800, 1050});
    ink.push_back({300, 400, 500, 430});
    auto page = zoningtest::InkPage(2000, 1500, ink);
    vkip::WorkingBitmap work;
    ASSERT_EQ(work.Duplicate(page.get()), VKIP_OK);
    std::vector<ZoneCandidate> c(vkip_zoning::kMaxGridTables);
    int32_t n = 0;
    ASSERT_EQ(vkip_zoning::FindGridTables(page.get(), work.get(), c.data(), &n, 0, 1, 0), VKIP_OK);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(c[0].irregular, 0);
    ASSERT_EQ(vkip_zoning::EraseTables(page.get(), c.data(), n, 0, 0), VKIP_OK);
    const long before = zoningtest::InkIn(work.get(), 0, 0, 1999, 1499);
    EXPECT_EQ(zoningtest::InkIn(page.get(), 204, 304, 1798, 1048), 0);
    EXPECT_LT(zoningtest::InkIn(page.get(), 0, 0, 1999, 1499) * 2, before);
    EXPECT_EQ(ImageHasRegion(page.get()), 0);
    vkip_zoning::FreeCandidateGrids(c.data(), n);
  }
  // A one-cell table loses its frame only, unless one-cell tables are asked
  // for; a cell with bottom 0 is not painted.
  for (int oneCell : {0, 1}) {
    auto ink = Rules({200, 1200}, {200, 900}, 3);
    ink.push_back({500, 500, 700, 540});
    auto page = zoningtest::InkPage(1400, 1100, ink);
    Table t({{200, 200, 1200, 900}}, 1, 1);
    t.c.right = 1202;  // the box of the rules' end points
    t.c.bottom = 902;
    ASSERT_EQ(vkip_zoning::EraseTables(page.get(), &t.c, 1, oneCell, 0), VKIP_OK);
    EXPECT_EQ(zoningtest::InkIn(page.get(), 500, 500, 700, 540), oneCell ? 0 : 201 * 41);
    EXPECT_EQ(zoningtest::InkIn(page.get(), 0, 0, 1399, 499), 0) << oneCell;
    EXPECT_EQ(zoningtest::InkIn(page.get(), 0, 541, 1399, 1099), 0) << oneCell;
  }
  {
    auto page = zoningtest::InkPage(400, 400, {{100, 100, 200, 200}});
    Table t({{90, 90, 210, 0}, {0, 0, 0, 0}}, 1, 2);
    ASSERT_EQ(vkip_zoning::EraseTables(page.get(), &t.c, 1, 0, 0), VKIP_OK);
    EXPECT_EQ(zoningtest::InkIn(page.get(), 100, 100, 200, 200), 101 * 101);
  }
}

// The pipeline for the fault sweep: the tables found on a copy of the page,
// refined, then erased from the caller's page; the first failure of any
// step is the answer.
int Pipeline(BitmapRecord* page) {
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(page));
  vkip_zoning::OwnedSearchPages search;
  VKIP_TRY(search.Prepare(work.get()));
  vkip::WorkingBitmap bytes;
  VKIP_TRY(CreateImage(bytes.get(), VKIP_BITMAP_RECORD_SIZE, 1, page->pixelWidth, page->pixelHeight, 8, 2, nullptr,
                       1, nullptr, 0));
  if (!vkip_zoning::ExpandToByteMask(work.get(), bytes.get())) return VKIP_ERR_FAIL;
  vkip::ScopedBlock<ZoneCandidate> c(VK_ALLOC_ZEROED(vkip_zoning::kMaxGridTables, sizeof(ZoneCandidate)));
  if (!c) return VKIP_ERR_FAIL;
  int32_t n = 0;
  int lines = VKIP_OK;
  const vkip_zoning::LineSearchPages pages = search.pages();
  int r = vkip_zoning::FindGridTables(page, work.get(), c.get(), &n, 1, 1, 0, &lines);
  if (r == VKIP_OK) r = lines;
  for (int32_t i = 0; r == VKIP_OK && i < n; ++i)
    r = vkip_zoning::RefineTableFullSize(work.get(), bytes.get(), pages, &c[i], 1);
  if (r == VKIP_OK) r = vkip_zoning::EraseTables(page, c.get(), n, 0, 0);
  vkip_zoning::FreeCandidateGrids(c.get(), n);
  return r;
}

TEST(GridTables, FaultSweepOverThePipeline) {
  auto ink = Rules({100, 300, 500, 700}, {100, 250, 400}, 2);
  ink.push_back({120, 150, 180, 170});
  ink[0].x1 = 400;  // irregular: erased cell by cell
  long allocPoints = 0, workers = 0;
  EXPECT_EQ(zoningtest::SweepGridStage(800, 500, ink, Pipeline, &allocPoints, &workers), "");
  EXPECT_GT(allocPoints, 20);
  EXPECT_GE(workers, 4);  // four page searches and one per table
}

}  // namespace
