// Ruled-table detection: assembly, check boxes, stacked tables, header
// cells, erasure of the tables, and the clean-up of lines and check boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "ruled_tables_testing.h"
#include "vkipcore_platform.h"

namespace {

using ruledtest::Draw;
using ruledtest::RuledRun;
using ruledtest::Seg;

// An axis-aligned grid of rows x cols cells (rowH x colW) at (x0, y0),
// rules of t pixels.
bool Grid(int x, int y, int x0, int y0, int rows, int cols, int rowH, int colW, int t) {
  const int x1 = x0 + cols * colW, y1 = y0 + rows * rowH;
  if (x < x0 || x >= x1 + t || y < y0 || y >= y1 + t) return false;
  return (y - y0) % rowH < t || (x - x0) % colW < t;
}

long InkIn(const BitmapRecord* b, int x0, int y0, int x1, int y1) {
  long n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += static_cast<const uint8_t*>(b->pixelData)[size_t(y) * b->rowStride + x] < 128;
  return n;
}

TEST(RuledTableDetection, TwoGridsAndThePageCopy) {
  const int W = 1400, H = 1000;
  auto grey = Draw(W, H, [](int x, int y) {
    return Grid(x, y, 100, 100, 3, 4, 90, 150, 3) || Grid(x, y, 900, 500, 2, 2, 100, 160, 3) ||
           (x >= 1000 && x < 1200 && y >= 150 && y < 165);  // a word-like bar outside the tables
  });
  RuledRun run;
  ASSERT_EQ(run.FindLines(grey, W, H), VKIP_OK);
  ASSERT_EQ(run.Detect(0), VKIP_OK);
  const auto live = run.LiveTables();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[0]->cellCount + live[1]->cellCount, 16);
  EXPECT_EQ(std::max(live[0]->cellCount, live[1]->cellCount), 12);
  ASSERT_NE(run.out.pageCopy, nullptr);
  EXPECT_GT(InkIn(run.out.pageCopy, 95, 95, 710, 380), 1000);  // the copy keeps the tables
  // White inside the tables up to the centre of their outer lines.
  EXPECT_EQ(InkIn(run.work.get(), 101, 101, 701, 371), 0);
  EXPECT_EQ(InkIn(run.work.get(), 901, 501, 1221, 701), 0);
  EXPECT_EQ(InkIn(run.work.get(), 1000, 150, 1199, 164), 200 * 15);  // ink outside unchanged
  EXPECT_EQ(run.out.checkBoxCount, 0);
  EXPECT_EQ(run.out.capacity, vkip::RuledTableCapacity(run.nV, run.nH));
}

TEST(RuledTableDetection, EmptyListWritesEveryOutput) {
  RuledRun run;
  run.SetLines({{100, 400, 3, 100, 100}}, {}, std::vector<uint8_t>(600 * 400, 255), 600, 400);
  std::memset(&run.out, 0x5A, sizeof run.out);
  ASSERT_EQ(run.Detect(0), VKIP_OK);
  EXPECT_EQ(run.out.cellCount, 0);
  EXPECT_EQ(run.out.tableCount, 0);
  EXPECT_EQ(run.out.nH, 0);
  EXPECT_EQ(run.out.nV, 0);
  EXPECT_EQ(run.out.horizontalLines, nullptr);
  EXPECT_EQ(run.out.verticalLines, nullptr);
  EXPECT_EQ(run.out.capacity, 0);
  EXPECT_EQ(run.out.checkBoxes, nullptr);
  EXPECT_EQ(run.out.checkBoxCount, 0);
  EXPECT_EQ(run.out.pageCopy, nullptr);
}

TEST(RuledTableDetection, OneBoxOverMostOfThePage) {
  const int W = 800, H = 600;
  auto grey = Draw(W, H, [](int x, int y) { return Grid(x, y, 20, 20, 1, 1, 550, 750, 3); });
  RuledRun run;
  ASSERT_EQ(run.FindLines(grey, W, H), VKIP_OK);
  ASSERT_EQ(run.Detect(0), VKIP_OK);
  ASSERT_EQ(run.tableCount, 1);
  EXPECT_EQ(run.tables.data[0].dropped, 1);
  EXPECT_EQ(run.out.pageCopy, nullptr);
  EXPECT_GT(InkIn(run.work.get(), 15, 15, 780, 580), 5000);  // not erased
}

TEST(RuledTableDetection, NestedCellsStayApartAndCheckBoxesGo) {
  // A 2 x 3 grid with a box inside one cell, five small squares in a row, a
  // small flat box.
  const int W = 1400, H = 1000;
  auto grey = Draw(W, H, [](int x, int y) {
    const bool nested = x >= 160 && x < 260 && y >= 130 && y < 200 &&
                        (x < 163 || x >= 257 || y < 133 || y >= 197);
    bool squares = false;
    for (int k = 0; k < 5; ++k) squares |= Grid(x, y, 100 + 120 * k, 600, 1, 1, 40, 40, 2);
    const bool flat = Grid(x, y, 900, 600, 1, 1, 18, 80, 2);
    return Grid(x, y, 100, 100, 2, 3, 150, 220, 3) || nested || squares || flat;
  });
  for (int mode : {0, 1}) {
    RuledRun run;
    ASSERT_EQ(run.FindLines(grey, W, H), VKIP_OK);
    ASSERT_EQ(run.Detect(mode), VKIP_OK);
    const auto live = run.LiveTables();
    // The grid and the nested box apart; without check boxes asked the
    // small one-cell table (area below 10000) is dropped.
    ASSERT_EQ(live.size(), mode == 0 ? 2u : 1u) << mode;
    EXPECT_EQ(live[0]->cellCount, 6) << mode;
    if (mode == 0) {
      EXPECT_EQ(live[1]->cellCount, 1);
    }
    if (mode == 0) {
      ASSERT_EQ(run.out.checkBoxCount, 5);
      for (int k = 0; k < 5; ++k) {
        const CheckBoxRecord& b = run.out.checkBoxes[k];
        EXPECT_NEAR(b.left, 100 + 120 * k, 3);
        EXPECT_NEAR(b.top, 600, 3);
        EXPECT_EQ(b.boxWidth, b.right - b.left + 1);
        EXPECT_EQ(b.seedX, 0);
      }
    } else {
      EXPECT_EQ(run.out.checkBoxCount, 0);
      EXPECT_EQ(run.out.checkBoxes, nullptr);
    }
  }
}

// ---------------------------------------------------------------- assembly

TEST(RuledTableAssembly, RemovedCellAndParents) {
  // Three cells side by side sharing lines (0..2), the middle one removed;
  // then two cells with different parents.
  RuledRun run;
  run.SetLines({{100, 600, 3, 100, 100}, {100, 600, 3, 300, 300}},
               {{100, 200, 3, 100, 100}, {100, 200, 3, 300, 300}, {100, 200, 3, 500, 500}, {100, 200, 3, 700, 700}},
               std::vector<uint8_t>(900 * 500, 255), 900, 500);
  ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
  run.nH = 2, run.nV = 4;
  auto cell = [](int l, int r, int left, int right) {
    TableCell c{};
    c.left = l, c.top = 100, c.right = r, c.bottom = 300;
    c.topLeft = {l, 100}, c.topRight = {r, 100}, c.bottomLeft = {l, 300}, c.bottomRight = {r, 300};
    c.topLine = 0, c.bottomLine = 1, c.leftLine = left, c.rightLine = right;
    c.area = (r - l + 1) * 201;
    c.parent = -1;
    return c;
  };
  for (int variant = 0; variant < 3; ++variant) {
    run.Free();
    run.SetLines({{100, 600, 3, 100, 100}, {100, 600, 3, 300, 300}},
                 {{100, 200, 3, 100, 100}, {100, 200, 3, 300, 300}, {100, 200, 3, 500, 500}, {100, 200, 3, 700, 700}},
                 std::vector<uint8_t>(900 * 500, 255), 900, 500);
    ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
    run.nH = 2, run.nV = 4;
    TableCell c[3] = {cell(100, 300, 0, 1), cell(300, 500, 1, 2), cell(500, 700, 2, 3)};
    if (variant == 1) c[1].removed = 1;
    if (variant == 2) c[2].parent = 0;  // a first member with another parent
    for (int k = 0; k < 3; ++k) *vkip::GetAt(&run.cells, k) = c[k];
    run.cellCount = 3;
    ASSERT_EQ(vkip::AssembleRuledTables(run.h, run.v, 4, 2, &run.cells, 3, &run.tables, &run.tableCount, 96, 900, 500),
              VKIP_OK);
    ASSERT_EQ(run.tableCount, 3);
    const RuledTable* t = run.tables.data;
    if (variant == 0) {  // shared lines: one table at once
      EXPECT_EQ(t[0].cellCount, 3);
      EXPECT_EQ(t[1].absorbedBy, 0);
      EXPECT_EQ(t[2].absorbedBy, 0);
      EXPECT_EQ(t[0].notMergedAcross, 0);
      EXPECT_EQ(t[0].right, 700);
    } else if (variant == 1) {  // the removed cell's table: dropped, never merged
      EXPECT_EQ(t[1].dropped, 1);
      EXPECT_EQ(t[1].absorbedBy, -1);
      EXPECT_EQ(t[1].cellCount, 1);
      EXPECT_EQ(t[0].cellCount, 1);
      EXPECT_EQ(t[2].absorbedBy, -1);
    } else {  // different parents never merge
      EXPECT_EQ(t[0].cellCount, 2);
      EXPECT_EQ(t[2].absorbedBy, -1);
      EXPECT_EQ(t[2].cellCount, 1);
    }
  }
}

TEST(RuledTableAssembly, MembersByTopThenLeftOnOneLine) {
  // Rows of cells on lines 0..4 (tops 100 r + a small wobble), shuffled;
  // both the short (insertion) and the long (merge) path.
  for (int count : {12, 200}) {
    std::vector<TableCell> cells(static_cast<size_t>(count));
    std::vector<int32_t> members(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      const int row = (i * 7) % 5, col = (i * 13) % 41;
      cells[size_t(i)].topLine = row;
      cells[size_t(i)].top = 100 * row + (col % 3 == 0 ? 1 : 0);
      cells[size_t(i)].left = 20 * col;
      members[size_t(i)] = i;
    }
    RuledTable t{};
    t.cells = members.data();
    t.cellCount = count;
    vkip::SortTableMembers(&t, cells.data());
    for (int i = 0; i + 1 < count; ++i) {
      const TableCell& a = cells[size_t(members[size_t(i)])];
      const TableCell& b = cells[size_t(members[size_t(i) + 1])];
      ASSERT_LE(a.topLine, b.topLine) << count << " " << i;
      if (a.topLine == b.topLine && a.top == b.top) {
        EXPECT_LE(a.left, b.left) << count << " " << i;
      }
    }
  }
}

TEST(RuledTableAssembly, PagesThatDropEveryTable) {
  EXPECT_TRUE(vkip::DropsEveryTable(1652, 1950, 57));
  EXPECT_TRUE(vkip::DropsEveryTable(1728, 2199, 8));
  EXPECT_FALSE(vkip::DropsEveryTable(1652, 1950, 56));
  EXPECT_FALSE(vkip::DropsEveryTable(1728, 2200, 8));
}

// ---------------------------------------------------------------- clean-up

TEST(RuledTableCleanup, NestTableCells) {
  TableCell cells[4] = {};
  auto set = [](TableCell& c, int l, int t, int r, int b) { c.left = l, c.top = t, c.right = r, c.bottom = b; };
  set(cells[0], 0, 0, 100, 100);    // equal to cell 1
  set(cells[1], 0, 0, 100, 100);
  set(cells[2], 300, 0, 500, 200);  // encloses cell 3
  set(cells[3], 350, 50, 400, 100);
  ASSERT_EQ(vkip::NestTableCells(4, cells), 1);
  // Equal areas: i counts as the smaller in each ordered pair.
  EXPECT_EQ(cells[0].parent, 1);
  EXPECT_EQ(cells[1].parent, 0);
  EXPECT_EQ(cells[3].parent, 2);
  EXPECT_EQ(cells[2].parent, -1);
  ASSERT_EQ(cells[2].childCount, 1);
  EXPECT_EQ(cells[2].attached[0], 3);
  EXPECT_EQ(cells[3].childCount, 0);
  EXPECT_EQ(cells[3].area, 51 * 51);
  for (TableCell& c : cells)
    if (c.attached) VK_FREE(c.attached);
}

// A table line at y 200 (x 100..500) that bounds a cell, as the detection
// leaves it, on an 8-bit page with the line drawn.
struct LinePage {
  RuledRun run;
  explicit LinePage(int tag, int W = 800, int H = 600, int hx0 = 100, int hlen = 400, int vy0 = 200, int vlen = 200) {
    auto grey = Draw(W, H, [&](int x, int y) {
      return (y >= 199 && y <= 201 && x >= hx0 && x < hx0 + hlen) ||
             ((std::abs(x - 300) <= 1 || std::abs(x - 450) <= 1) && y >= vy0 && y < vy0 + vlen);
    });
    run.SetLines({{hx0, hlen, 3, 200, 200, 0, tag}, {hx0, hlen, 3, 400, 400}},
                 {{vy0, vlen, 3, 300, 300}, {vy0, vlen, 3, 450, 450}}, grey, W, H);
    EXPECT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
    run.nH = 2, run.nV = 2;
    run.h[0].hasCells = 1;
    run.h[0].crossings[0].cellIndex = 0;
    run.h[0].crossings[0].cellRight = 1;
    run.h[0].crossings[0].cellBottom = 1;
  }
};

TEST(RuledTableCleanup, UnderlinesNearTableLines) {
  struct Case {
    int tag, underlineMid;
    bool marked, erased;
  };
  const Case cases[] = {{0, 214, true, true}, {0, 215, false, true}, {0, 186, true, true}, {7, 205, true, false}};
  for (const Case& c : cases) {
    LinePage p(c.tag);
    ASSERT_TRUE(vkip::AppendUnderline(&p.run.underlines, RECT{150, c.underlineMid - 1, 300, c.underlineMid + 1}, 1) ==
                VKIP_OK);
    ASSERT_EQ(vkip::EraseRuledTableLines(p.run.work.get(), p.run.h, p.run.v, 2, 2, &p.run.underlines, 0), VKIP_OK);
    EXPECT_EQ(p.run.underlines.first.removed, c.marked ? 1 : 0) << c.underlineMid;
    EXPECT_EQ(p.run.underlines.liveCount, c.marked ? 0 : 1) << c.underlineMid;
    EXPECT_EQ(InkIn(p.run.work.get(), 100, 199, 499, 201) == 0, c.erased) << c.tag;
    EXPECT_EQ(InkIn(p.run.work.get(), 299, 200, 301, 399), 0);  // both column lines go
    EXPECT_EQ(InkIn(p.run.work.get(), 449, 200, 451, 399), 0);
  }
}

TEST(RuledTableCleanup, RunsAtThePageEdge) {
  // A horizontal line reaching the right edge and a vertical one reaching
  // the bottom: nothing is written outside the page or read past the run
  // tables (the sanitizer build checks both).
  LinePage p(0, 500, 400, 100, 400, 200, 200);
  p.run.h[0].length = 400;
  vkip::EraseHorizontalRun(p.run.work.get(), p.run.h[0].runTable, 100, 400);
  vkip::EraseVerticalRun(p.run.work.get(), p.run.v[0].runTable, 200, 200, 0);
  vkip::EraseVerticalRun(p.run.work.get(), p.run.v[0].runTable, 200, 200, 1);
  EXPECT_EQ(InkIn(p.run.work.get(), 100, 199, 499, 201), 0);
  EXPECT_EQ(InkIn(p.run.work.get(), 299, 200, 301, 399), 0);
}

TEST(RuledTableCleanup, EraseCheckBoxes) {
  // A 30 x 30 box with a mark in the middle; kinds 1 (component pass) and
  // 2 (ruled tables).
  auto grey = Draw(400, 300, [](int x, int y) {
    const bool frame = Grid(x, y, 100, 100, 1, 1, 30, 30, 2);
    const bool mark = x >= 112 && x < 120 && y >= 112 && y < 120;
    return frame || mark;
  });
  struct Case {
    int checkBoxes, mode, kind;
    bool frameGone, markGone;
  };
  const Case cases[] = {
      {1, 0, 2, true, true},    // boxes asked: wiped whole
      {0, 0, 2, true, false},   // frames only
      {0, 1, 2, false, false},  // ruled-table records are not the component pass's
      {0, 1, 1, true, false},
  };
  for (const Case& c : cases) {
    vkiptest::BitmapHolder page = ruledtest::WorkingPage(grey, 400, 300);
    CheckBoxRecord box{};
    box.left = 100, box.top = 100, box.right = 131, box.bottom = 131, box.kind = c.kind;
    vkip::EraseCheckBoxes(&box, 1, page.get(), c.checkBoxes, c.mode);
    EXPECT_EQ(InkIn(page.get(), 100, 100, 130, 101) == 0, c.frameGone) << c.checkBoxes << c.mode << c.kind;
    EXPECT_EQ(InkIn(page.get(), 112, 112, 119, 119) == 0, c.markGone) << c.checkBoxes << c.mode << c.kind;
    EXPECT_FALSE(ImageHasRegion(page.get()));
  }
  CheckBoxRecord seeds[2] = {};
  seeds[0].seedX = 5, seeds[1].seedY = 7;
  vkiptest::BitmapHolder page = ruledtest::WorkingPage(grey, 400, 300);
  vkip::ClearCheckBoxSeeds(seeds, 2, page.get(), nullptr);
  EXPECT_EQ(seeds[0].seedX, 0);
  EXPECT_EQ(seeds[1].seedY, 0);
}

}  // namespace

namespace {

// A 2 x 4 grid (rows 100, columns 150 from x 100, top line y 200) whose
// column lines rise `rise` pixels above the top line.
std::vector<uint8_t> RaisedGrid(int W, int H, int rise) {
  return Draw(W, H, [rise](int x, int y) {
    const bool grid = Grid(x, y, 100, 200, 2, 4, 100, 150, 3);
    const bool column = (x - 100) % 150 < 3 && x >= 100 && x < 703 && y >= 200 - rise && y < 200;
    return grid || column;
  });
}

TEST(RuledTableDetection, HeaderRowAboveRisingColumns) {
  for (int rise : {60, 30}) {
    RuledRun run;
    ASSERT_EQ(run.FindLines(RaisedGrid(1000, 700, rise), 1000, 700), VKIP_OK);
    ASSERT_EQ(run.Detect(0), VKIP_OK);
    const auto live = run.LiveTables();
    ASSERT_EQ(live.size(), 1u) << rise;
    EXPECT_EQ(live[0]->cellCount, rise > 40 ? 12 : 8) << rise;
    if (rise > 40) {
      EXPECT_EQ(live[0]->topLine, -1);
      EXPECT_LE(live[0]->top, 200 - rise + 4);
      int headers = 0;
      for (const TableCell& c : run.LiveCells())
        if (c.topLine == -1 && c.bottomLine >= 0) {
          ++headers;
          EXPECT_NEAR(c.bottom, 201, 3);
          EXPECT_NEAR(c.top, 200 - rise - 4, 6);
        }
      EXPECT_EQ(headers, 4);
      EXPECT_EQ(InkIn(run.work.get(), 104, 200 - rise + 6, 696, 196), 0);  // the header row is erased
    }
  }
  // Mode 1 adds no header cells.
  RuledRun run;
  ASSERT_EQ(run.FindLines(RaisedGrid(1000, 700, 60), 1000, 700), VKIP_OK);
  ASSERT_EQ(run.Detect(1), VKIP_OK);
  ASSERT_EQ(run.LiveTables().size(), 1u);
  EXPECT_EQ(run.LiveTables()[0]->cellCount, 8);
}

TEST(RuledTableDetection, StackedTablesJoinWithoutExtraCells) {
  // A 2 x 3 table (columns 160) on a 2 x 5 table below it: the same left
  // line, the lower table's top line is the upper table's bottom line.
  auto grey = Draw(1200, 900, [](int x, int y) {
    return Grid(x, y, 100, 100, 2, 3, 90, 160, 3) || Grid(x, y, 100, 280, 2, 5, 90, 160, 3);
  });
  RuledRun run;
  ASSERT_EQ(run.FindLines(grey, 1200, 900), VKIP_OK);
  ASSERT_EQ(run.Detect(0), VKIP_OK);
  const auto live = run.LiveTables();
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0]->cellCount, 16);
  EXPECT_EQ(run.LiveCells().size(), 16u);
  EXPECT_NEAR(live[0]->right, 901, 3);
}

TEST(RuledTableDetection, AddedCellsAreFullyDefined) {
  // The cell array's storage is poisoned: every cell the detection adds
  // (the header cells among them) must be written whole.
  RuledRun run;
  ASSERT_EQ(run.FindLines(RaisedGrid(1000, 700, 60), 1000, 700), VKIP_OK);
  run.cells.zeroNew = 0;
  ASSERT_NE(vkip::EnsureCapacity(&run.cells, 4096), nullptr);
  std::memset(static_cast<void*>(run.cells.data), 0xAB, run.cells.capacity * sizeof(TableCell));
  ASSERT_EQ(run.Detect(0), VKIP_OK);
  ASSERT_GE(run.cellCount, 12);
  for (int32_t i = 0; i < run.cellCount; ++i) {
    const TableCell& c = run.cells.data[i];
    EXPECT_EQ(c.attached, nullptr) << i;
    EXPECT_TRUE(c.removed == 0 || c.removed == 1) << i;
    EXPECT_GE(c.parent, -1) << i;
    EXPECT_LT(c.parent, run.cellCount) << i;
    if (!c.removed) {
      EXPECT_EQ(c.area, (c.right - c.left + 1) * (c.bottom - c.top + 1)) << i;
    }
  }
}

TEST(RuledTableDetection, FaultSweepLeavesNothing) {
  auto grey = Draw(1000, 700, [](int x, int y) {
    return Grid(x, y, 100, 200, 2, 4, 100, 150, 3) || Grid(x, y, 100, 500, 1, 1, 40, 40, 2) ||
           ((x - 100) % 150 < 3 && x >= 100 && x < 703 && y >= 140 && y < 200);
  });
  const long base = VkbLiveAllocations();
  bool complete = false;
  for (long n = 1; n < 400 && !complete; ++n) {
    {
      RuledRun run;
      ASSERT_EQ(run.FindLines(grey, 1000, 700), VKIP_OK);
      ASSERT_TRUE(vkip::AppendUnderline(&run.underlines, RECT{10, 10, 50, 12}, 1) == VKIP_OK);
      VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
      const int r = run.Detect(0);
      const long calls = VkbFaultCalls(VKB_FAULT_ALLOC);
      VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
      complete = calls < n;
      EXPECT_TRUE(r == VKIP_OK || r == VKIP_ERR_FAIL) << n;
      if (r != VKIP_OK) {
        EXPECT_EQ(run.out.pageCopy, nullptr) << n;
        EXPECT_EQ(run.out.tableCount, 0) << n;
        EXPECT_EQ(run.out.checkBoxCount, 0) << n;
      }
      if (complete) {
        EXPECT_EQ(run.LiveTables().size(), 1u);
      }
    }
    EXPECT_EQ(VkbLiveAllocations(), base) << n;
  }
  EXPECT_TRUE(complete);
}

}  // namespace

#ifdef VKIP_HAVE_PAGEGEN
#include "ruled_forms_score.h"
namespace {

// 30 generated forms with stacked tables, check boxes, underlines and
// header rows: every truth table group comes back as one live table.
TEST(RuledTableDetection, GeneratedForms) {
  int groups = 0, whole = 0, truthCells = 0, foundCells = 0, boxes = 0, boxesFound = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    pagegen::RuledFormOptions o = pagegen::RandomRuledFormOptions(seed);
    o.extras = true;
    pagegen::RuledForm form;
    pagegen::RenderRuledForm(o, &form);
    RuledRun run;
    ASSERT_EQ(run.FindLines(form.grey, form.width, form.height), VKIP_OK);
    ASSERT_EQ(run.Detect(0), VKIP_OK);
    // Which live table holds each detected cell.
    std::vector<int> owner(size_t(run.cellCount), -1);
    for (int32_t t = 0; t < run.tableCount; ++t) {
      const RuledTable& T = run.tables.data[t];
      if (T.absorbedBy != -1 || T.dropped) continue;
      for (int32_t m = 0; m < T.cellCount; ++m) owner[size_t(T.cells[m])] = t;
    }
    int lastGroup = -1;
    for (const pagegen::RuledTableTruth& t : form.tables) {
      if (t.group == lastGroup) continue;
      lastGroup = t.group;
      ++groups;
      int cellsOfGroup = 0, matched = 0, table = -2;
      bool one = true;
      for (const pagegen::RuledTableTruth& u : form.tables) {
        if (u.group != t.group) continue;
        for (int ci : u.cells) {
          ++cellsOfGroup;
          const pagegen::RuledCell& c = form.cells[size_t(ci)];
          for (int32_t i = 0; i < run.cellCount; ++i) {
            if (owner[size_t(i)] < 0 || !ruledtest::SameCell(run.cells.data[i], c, 4)) continue;
            ++matched;
            // A nested box is a table of its own (its cell has another parent).
            if (c.parent < 0) {
              if (table == -2) table = owner[size_t(i)];
              one = one && table == owner[size_t(i)];
            }
            break;
          }
        }
      }
      truthCells += cellsOfGroup;
      foundCells += matched;
      if (one && matched * 100 >= cellsOfGroup * 97) ++whole;
    }
    boxes += int(form.checkBoxes.size());
    const double a = o.skewDeg * 3.14159265358979323846 / 180.0, cx = form.width / 2.0, cy = form.height / 2.0;
    for (const pagegen::RuledCheckBox& b : form.checkBoxes) {
      // The box's centre after the skew.
      const double dx = b.box.x + b.box.w / 2.0 - cx, dy = b.box.y + b.box.h / 2.0 - cy;
      const double X = cx + dx * std::cos(a) + dy * std::sin(a), Y = cy - dx * std::sin(a) + dy * std::cos(a);
      for (int32_t k = 0; k < run.out.checkBoxCount; ++k)
        if (std::abs((run.out.checkBoxes[k].left + run.out.checkBoxes[k].right) / 2.0 - X) <= 4 &&
            std::abs((run.out.checkBoxes[k].top + run.out.checkBoxes[k].bottom) / 2.0 - Y) <= 4) {
          ++boxesFound;
          break;
        }
    }
  }
  std::printf("tables whole %d/%d, cells within 4 px %d/%d, check boxes %d/%d\n", whole, groups, foundCells,
              truthCells, boxesFound, boxes);
  // Header cells on the lower side of a skewed table overlap the table's
  // own rectangle by more than a tenth and are not added: such tables
  // miss a few header cells.
  EXPECT_GE(whole * 100, groups * 65);
  EXPECT_GE(foundCells * 100, truthCells * 97);
  EXPECT_GE(boxesFound * 100, boxes * 75);
}

}  // namespace
#endif

#include "corpus.h"
#include "image_io.h"

namespace {

// The ruled invoice (CCITT page 3): the closed cells marked by hand on the
// page (centre lines of their rules): the code-client box at the top, the
// two rows of the goods table and the cost table below it.
TEST(RuledTableDetection, RuledInvoice) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  vkiptest::BitmapHolder page;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get()));
  const int W = page->pixelWidth, H = page->pixelHeight;
  std::vector<uint8_t> grey(size_t(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) grey[size_t(y) * W + x] = vkiptest::PixelValue(*page, x, y) ? 255 : 0;
  std::vector<RECT> marked = {{812, 182, 1140, 257}};
  const int goodsTop[] = {62, 394, 1128, 1293, 1458, 1624};
  for (int k = 0; k + 1 < 6; ++k) marked.push_back({goodsTop[k], 995, goodsTop[k + 1], 1233});
  const int goods[] = {62, 230, 394, 1128, 1293, 1458, 1624};
  for (int k = 0; k + 1 < 7; ++k) marked.push_back({goods[k], 1233, goods[k + 1], 1999});
  const int rows[] = {1999, 2041, 2085, 2127, 2169, 2212, 2255, 2301};
  const int costs[] = {872, 1129, 1294, 1459, 1624};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k) marked.push_back({costs[k], rows[r], costs[k + 1], rows[r + 1]});
  for (int r = 4; r < 7; ++r) {
    marked.push_back({872, rows[r], 1129, rows[r + 1]});
    marked.push_back({1129, rows[r], 1624, rows[r + 1]});
  }
  RuledRun run;
  ASSERT_EQ(run.FindLines(grey, W, H), VKIP_OK);
  ASSERT_EQ(run.Detect(0), VKIP_OK);
  int found = 0;
  for (const RECT& m : marked)
    for (const TableCell& c : run.LiveCells())
      if (std::abs(c.left - m.left) <= 4 && std::abs(c.top - m.top) <= 4 && std::abs(c.right - m.right) <= 4 &&
          std::abs(c.bottom - m.bottom) <= 4) {
        ++found;
        break;
      }
  std::printf("hand-marked cells found within 4 px: %d/%zu\n", found, marked.size());
  // The first row of the goods table is found as one cell: its inner column
  // lines begin 10 to 13 px below the row's top line, beyond the junction
  // tolerance of 10 px.
  EXPECT_GE(found * 100, int(marked.size()) * 75);
  // The text outside the tables stays: the sender's block at the top left.
  long before = 0, after = 0;
  for (int y = 100; y < 300; ++y)
    for (int x = 80; x < 620; ++x) {
      before += grey[size_t(y) * W + x] < 128;
      after += static_cast<const uint8_t*>(run.work->pixelData)[size_t(y) * run.work->rowStride + x] < 128;
    }
  EXPECT_GT(before, 1000);
  EXPECT_EQ(after, before);
}

}  // namespace
