// Ruled-table cells from the line remover's lists: generated forms, the
// cell passes, overlaps and nesting.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "ruled_tables_testing.h"
#include "vkipcore_platform.h"

namespace {

using ruledtest::Draw;
using ruledtest::RuledRun;
using ruledtest::Seg;

// A grid: rows of `rowH` from y0, columns of `colW` from x0, rules of t.
bool Grid(int x, int y, int x0, int y0, int rows, int cols, int rowH, int colW, int t) {
  const int x1 = x0 + cols * colW, y1 = y0 + rows * rowH;
  if (x < x0 || x >= x1 + t || y < y0 || y >= y1 + t) return false;
  return (y - y0) % rowH < t || (x - x0) % colW < t;
}

std::vector<uint8_t> White(int w, int h) { return std::vector<uint8_t>(size_t(w) * h, 255); }

// Cells of a run that have no line on one side (extension cells).
int CountCells(const RuledRun& run, const std::function<bool(const TableCell&)>& pick) {
  int n = 0;
  for (const TableCell& c : run.LiveCells()) n += pick(c) ? 1 : 0;
  return n;
}

TEST(RuledTableCells, GridFromTheLineRemover) {
  const int W = 1200, H = 900;
  auto grey = Draw(W, H, [](int x, int y) { return Grid(x, y, 100, 100, 3, 4, 80, 150, 3); });
  RuledRun run;
  ASSERT_EQ(run.FindLines(grey, W, H), VKIP_OK);
  ASSERT_EQ(run.BuildCells(), VKIP_OK);
  const std::vector<TableCell> cells = run.LiveCells();
  ASSERT_EQ(cells.size(), 12u);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      const TableCell& cell = cells[size_t(r * 4 + c)];
      EXPECT_NEAR(cell.left, 101 + 150 * c, 2) << r << "," << c;
      EXPECT_NEAR(cell.top, 101 + 80 * r, 2) << r << "," << c;
      EXPECT_NEAR(cell.right, 251 + 150 * c, 2) << r << "," << c;
      EXPECT_NEAR(cell.bottom, 181 + 80 * r, 2) << r << "," << c;
      EXPECT_EQ(cell.parent, -1);
    }
}

// Two rows of two cells: top line y 100, middle y 250, the bottom row
// open or closed; column lines at x 100, 300 and 500.
TEST(RuledTableCells, MissingBottomLine) {
  struct Case {
    const char* what;
    int leftEnd, middleEnd, rightEnd;  // bottom y of the three column lines
    int rightEndX;                      // x of the right column line's bottom end
    int bottomCells;                    // cells of the second row
  };
  const Case cases[] = {
      {"columns end together", 400, 400, 400, 500, 2},
      {"right column 25 px lower", 400, 400, 425, 500, 1},
      {"right column 19 px lower", 400, 400, 419, 500, 2},
      // The right column line leans in: the second row's top edge is 170
      // (190) long, its bottom 140 (180).
      {"bottom edge of 0.82 of the top edge", 400, 400, 400, 440, 1},
      {"bottom edge of 0.95 of the top edge", 400, 400, 400, 480, 2},
  };
  for (const Case& c : cases) {
    RuledRun run;
    run.SetLines({{100, 400, 3, 100, 100}, {100, 400, 3, 250, 250}},
                 {{100, c.leftEnd - 100, 3, 100, 100}, {100, c.middleEnd - 100, 3, 300, 300},
                  {100, c.rightEnd - 100, 3, 500, c.rightEndX}},
                 White(1000, 700), 1000, 700);
    ASSERT_EQ(run.BuildCells(1), VKIP_OK) << c.what;  // mode 1: no extension cells
    EXPECT_EQ(CountCells(run, [](const TableCell& t) { return t.bottomLine == -1; }), c.bottomCells) << c.what;
    EXPECT_EQ(CountCells(run, [](const TableCell& t) { return t.bottomLine == 1; }), 2) << c.what;
  }
}

TEST(RuledTableCells, BrokenBottomLineJoinsUnderACell) {
  // The bottom line is in two pieces 6 px apart in height with text between
  // them, so the first join pass keeps them apart; the closed-cell pass
  // joins them under the cell (100..500).
  auto grey = Draw(1000, 700, [](int x, int y) { return x >= 260 && x < 330 && y >= 380 && y < 420 && x % 5 < 2; });
  RuledRun run;
  run.SetLines({{100, 400, 3, 100, 100}, {100, 160, 3, 400, 400}, {330, 170, 3, 406, 406}},
               {{100, 300, 3, 100, 100}, {100, 306, 3, 500, 500}}, grey, 1000, 700);
  ASSERT_EQ(run.BuildCells(1), VKIP_OK);
  ASSERT_EQ(run.LiveCells().size(), 1u);
  EXPECT_EQ(run.h[1].excluded, 1);
  EXPECT_EQ(run.h[2].partner, 1);
  const TableCell c = run.LiveCells()[0];
  EXPECT_EQ(c.bottomLine, 2);
  EXPECT_EQ(run.h[2].x0, 100);
}

// Three horizontal lines (y0, y0 + rowH, y0 + 2 rowH) from xStart to xEnd
// over three columns from xFirst to xLast.
struct ExtensionGrid {
  RuledRun run;
  ExtensionGrid(int pageW, int pageH, int y0, int rowH, int xStart, int xEnd, int xFirst, int xLast,
                int firstEnd = -1) {
    const int cols[] = {xFirst, (xFirst + xLast) / 2, xLast};
    std::vector<Seg> hs, vs;
    for (int r = 0; r < 3; ++r) {
      const int end = r == 0 && firstEnd > 0 ? firstEnd : xEnd;
      hs.push_back({xStart, end - xStart, 3, y0 + r * rowH, y0 + r * rowH});
    }
    for (int x : cols) vs.push_back({y0, 2 * rowH, 3, x, x});
    run.SetLines(hs, vs, White(pageW, pageH), pageW, pageH);
    EXPECT_EQ(run.BuildCells(0), VKIP_OK);
  }
  int Right() { return CountCells(run, [](const TableCell& c) { return c.rightLine == -1; }); }
  int Left() { return CountCells(run, [](const TableCell& c) { return c.leftLine == -1; }); }
};

TEST(RuledTableCells, ExtensionCells) {
  struct Case {
    const char* what;
    int pageW, pageH, y0, rowH, xStart, xEnd, xFirst, xLast;
    int left, right;
  };
  const Case cases[] = {
      {"lines end at the columns", 800, 700, 100, 150, 100, 500, 100, 500, 0, 0},
      {"lines run 60 px past both outer columns", 800, 700, 100, 150, 40, 560, 100, 500, 2, 2},
      {"height eight times the width", 800, 700, 100, 150, 100, 517, 100, 500, 0, 0},
      {"height seven times the width", 800, 700, 100, 150, 100, 520, 100, 500, 0, 2},
      {"line end at 2193, 1305: no cell there", 2400, 1800, 1305, 150, 1600, 2193, 1600, 2100, 0, 1},
      {"line end at 2198, 1305", 2400, 1800, 1305, 150, 1600, 2198, 1600, 2100, 0, 2},
  };
  for (const Case& c : cases) {
    ExtensionGrid g(c.pageW, c.pageH, c.y0, c.rowH, c.xStart, c.xEnd, c.xFirst, c.xLast);
    EXPECT_EQ(g.Left(), c.left) << c.what;
    EXPECT_EQ(g.Right(), c.right) << c.what;
    EXPECT_EQ(CountCells(g.run, [](const TableCell& t) { return t.leftLine >= 0 && t.rightLine >= 0; }), 4) << c.what;
  }
  // Only the first line runs past the left column: nothing closes a cell.
  RuledRun run;
  run.SetLines({{40, 460, 3, 100, 100}, {100, 400, 3, 250, 250}, {100, 400, 3, 400, 400}},
               {{100, 300, 3, 100, 100}, {100, 300, 3, 300, 300}, {100, 300, 3, 500, 500}}, White(800, 700), 800, 700);
  ASSERT_EQ(run.BuildCells(0), VKIP_OK);
  EXPECT_EQ(CountCells(run, [](const TableCell& t) { return t.leftLine == -1; }), 0);
  EXPECT_FALSE(vkip::IsRightExtensionExcluded(2188, 1305));
  EXPECT_TRUE(vkip::IsRightExtensionExcluded(2197, 1311));
  EXPECT_FALSE(vkip::IsRightExtensionExcluded(2190, 1312));
}

// ---------------------------------------------------------------- overlaps and nesting

// A cell from its rectangle (corners at the rectangle's corners).
TableCell Cell(int l, int t, int r, int b, int lines = 0) {
  TableCell c{};
  c.topLeft = {l, t}, c.topRight = {r, t}, c.bottomLeft = {l, b}, c.bottomRight = {r, b};
  c.left = l, c.top = t, c.right = r, c.bottom = b;
  c.area = (r - l + 1) * (b - t + 1);
  c.topLine = c.bottomLine = c.leftLine = c.rightLine = lines;
  c.parent = -1;
  return c;
}

struct CellSet {
  vkip::CellArray cells;
  int32_t n = 0;
  explicit CellSet(const std::vector<TableCell>& list) {
    vkip::InitGrowableArray(&cells);
    for (const TableCell& c : list) *vkip::GetAt(&cells, n++) = c;
  }
  ~CellSet() { vkip::Release(&cells); }
  const TableCell& operator[](int i) const { return cells.data[i]; }
};

TEST(RuledTableCells, OverlapsAndNesting) {
  {  // A duplicate covering more than 0.8 of the larger cell: the larger stays.
    CellSet s({Cell(0, 0, 100, 90), Cell(0, 0, 100, 100)});
    ASSERT_EQ(vkip::ResolveCellOverlaps(&s.cells, &s.n, nullptr), VKIP_OK);
    EXPECT_EQ(s[0].removed, 1);
    EXPECT_EQ(s[1].removed, 0);
  }
  {  // A cell inside a larger one gets it as parent.
    CellSet s({Cell(0, 0, 300, 300), Cell(100, 100, 160, 160), Cell(400, 0, 500, 100)});
    vkip::LinkNestedCells(&s.cells, s.n);
    EXPECT_EQ(s[1].parent, 0);
    EXPECT_EQ(s[0].parent, -1);
    EXPECT_EQ(s[2].parent, -1);
    EXPECT_EQ(s[0].removed, 0);
  }
  {  // More than half covered by three smaller cells that are not its
     // children: removed; by two: kept.
    for (int covering : {2, 3}) {
      std::vector<TableCell> list = {Cell(0, 0, 299, 99)};
      for (int k = 0; k < covering; ++k) list.push_back(Cell(100 * k, -50, 100 * k + 99, 149));
      if (covering == 2) list.push_back(Cell(200, 0, 215, 99));  // too narrow to count
      CellSet s(list);
      vkip::LinkNestedCells(&s.cells, s.n);
      EXPECT_EQ(s[0].removed, covering == 3 ? 1 : 0) << covering;
      EXPECT_EQ(s[1].parent, -1) << covering;
    }
  }
  {  // After an early stop duplicates of equal area may remain: they are
     // never linked, and the parent walk ends.
    CellSet s({Cell(0, 0, 100, 100), Cell(0, 0, 100, 100), Cell(-20, -20, 200, 200)});
    vkip::LinkNestedCells(&s.cells, s.n);
    EXPECT_EQ(s[0].parent, 2);
    EXPECT_EQ(s[1].parent, 2);
    EXPECT_EQ(s[2].parent, -1);
  }
  {  // A parent chain that already loops does not stop the walk from ending.
    CellSet s({Cell(0, 0, 100, 100), Cell(10, 10, 90, 90), Cell(20, 20, 80, 80)});
    s.cells.data[0].parent = 1;
    s.cells.data[1].parent = 0;
    vkip::LinkNestedCells(&s.cells, s.n);
    EXPECT_EQ(s[2].parent, 0);  // the last link found wins
  }
}

TEST(RuledTableCells, CandidateIndexMatchesTheFullScan) {
  // Random overlapping and nested cells, settled twice: with the bucket
  // index, and with its first allocation failing (every pair scanned).
  uint32_t seed = 12345;
  auto next = [&seed](int n) {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 8) % uint32_t(n));
  };
  std::vector<TableCell> list;
  for (int k = 0; k < 400; ++k) {
    const int l = next(1500), t = next(1500), w = 12 + next(k % 7 == 0 ? 600 : 150), h = 12 + next(150);
    TableCell c = Cell(l, t, l + w, t + h, -1);
    if (next(3) == 0) c.leftLine = c.rightLine = 0;
    list.push_back(c);
  }
  std::vector<TableCell> results[2];
  for (int full = 0; full < 2; ++full) {
    CellSet s(list);
    if (full) VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
    ASSERT_EQ(vkip::ResolveCellOverlaps(&s.cells, &s.n, nullptr), VKIP_OK);
    if (full) VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
    vkip::LinkNestedCells(&s.cells, s.n);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    results[full].assign(s.cells.data, s.cells.data + s.n);
  }
  ASSERT_EQ(results[0].size(), results[1].size());
  int removed = 0, nested = 0;
  for (size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i].removed, results[1][i].removed) << i;
    EXPECT_EQ(results[0][i].parent, results[1][i].parent) << i;
    removed += results[0][i].removed;
    nested += results[0][i].parent >= 0;
  }
  EXPECT_GT(removed, 10);
  EXPECT_GT(nested, 10);
}

TEST(RuledTableCells, SplitsAndShortensAroundASmallerCell) {
  // Lines: top y 100 and bottom y 300 from x 100 to 500; columns 100, 200, 500.
  RuledRun run;
  run.SetLines({{100, 400, 3, 100, 100}, {100, 400, 3, 300, 300}},
               {{100, 200, 3, 100, 100}, {100, 200, 3, 200, 200}, {100, 200, 3, 500, 500}}, White(800, 600), 800,
               600);
  ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
  run.nH = 2;
  run.nV = 3;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 3; ++k) vkip::IntersectTableLines(&run.h[i], &run.v[k], i, k);
  auto lined = [](TableCell c, int l, int r) {
    c.topLine = 0, c.bottomLine = 1, c.leftLine = l, c.rightLine = r;
    return c;
  };
  {  // The small cell at the big one's left: the rest becomes a cell.
    CellSet s({lined(Cell(100, 100, 500, 300), 0, 2), lined(Cell(100, 100, 200, 300), 0, 1)});
    ASSERT_EQ(vkip::ResolveCellOverlaps(&s.cells, &s.n, run.h), VKIP_OK);
    ASSERT_EQ(s.n, 3);
    EXPECT_EQ(s[2].left, 200);
    EXPECT_EQ(s[2].right, 500);
    EXPECT_EQ(s[2].leftLine, 1);
    EXPECT_EQ(run.h[0].crossings[1].cellIndex, 2);
    EXPECT_EQ(run.h[0].crossings[1].valid, 1);
  }
  {  // At its right: the big cell is shortened to the small one's left line.
    CellSet s({lined(Cell(100, 100, 500, 300), 0, 2), lined(Cell(200, 100, 500, 300), 1, 2)});
    ASSERT_EQ(vkip::ResolveCellOverlaps(&s.cells, &s.n, run.h), VKIP_OK);
    ASSERT_EQ(s.n, 2);
    EXPECT_EQ(s[0].right, 200);
    EXPECT_EQ(s[0].rightLine, 1);
    EXPECT_EQ(run.h[0].crossings[0].cellRight, 1);
  }
}

}  // namespace

#ifdef VKIP_HAVE_PAGEGEN
#include "ruled_forms_score.h"
namespace {

// 30 generated forms (1 to 4 tables, 2 x 2 to 10 x 12 cells, lines of 1 to 5
// pixels, skew up to 1 degree) through the line remover.
TEST(RuledTableCells, GeneratedForms) {
  ruledtest::CellScore all4, all2, flat2;
  auto add = [](ruledtest::CellScore& a, const ruledtest::CellScore& s) {
    a.truth += s.truth, a.found += s.found, a.extra += s.extra, a.nested += s.nested, a.nestedRight += s.nestedRight;
  };
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    const pagegen::RuledFormOptions o = pagegen::RandomRuledFormOptions(seed);
    pagegen::RuledForm form;
    pagegen::RenderRuledForm(o, &form);
    RuledRun run;
    ASSERT_EQ(run.FindLines(form.grey, form.width, form.height), VKIP_OK);
    ASSERT_EQ(run.BuildCells(), VKIP_OK);
    const ruledtest::CellScore s4 = ruledtest::ScoreCells(form.cells, run.cells.data, run.cellCount, 4);
    const ruledtest::CellScore s2 = ruledtest::ScoreCells(form.cells, run.cells.data, run.cellCount, 2);
    add(all4, s4);
    add(all2, s2);
    if (std::abs(o.skewDeg) <= 0.25) add(flat2, s2);
    EXPECT_GE(s4.found * 100, s4.truth * 90) << "seed " << seed << s4.misses;
  }
  // Within 4 px on every form; within 2 px on the nearly straight ones (the
  // line records give the mean cross position of their first and last
  // tenth, which moves a line's ends by up to 2 px at a skew of 1 degree).
  EXPECT_GE(all4.found * 100, all4.truth * 97) << all4.found << "/" << all4.truth;
  EXPECT_LE(all4.extra * 100, all4.truth) << all4.extra;
  EXPECT_GE(flat2.found * 100, flat2.truth * 97) << flat2.found << "/" << flat2.truth;
  EXPECT_GT(all4.nested, 4);
  EXPECT_EQ(all4.nestedRight, all4.nested);
  std::printf("cells within 4 px %d/%d, within 2 px %d/%d (skew up to 0.25: %d/%d), extra %d, nested %d/%d\n",
              all4.found, all4.truth, all2.found, all2.truth, flat2.found, flat2.truth, all4.extra, all4.nestedRight,
              all4.nested);
}

}  // namespace
#endif
