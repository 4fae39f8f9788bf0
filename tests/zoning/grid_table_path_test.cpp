// The advanced engine's grid-table step: which pages lose their borders
// first, which tables survive the clean-up, the table bitmap and the
// erasure, the dense-lines block, and the step's failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "harness.h"
#include "vkipcore_autolines.h"
#include "vkipcore_zoning_gridpath.h"
#include "zoning_testing.h"

namespace {

using vkip_zoning::GridTablePath;
using zoningtest::Ink;
using zoningtest::Rules;

constexpr uint32_t kOneCell = vkip_zoning::kZoneOneCellTables;

// One run of the step on a working copy of page.
struct PathRun {
  // Declared before path, so it outlives it: the destructor body releases path first, and the
  // working copy goes afterwards.
  vkip::WorkingBitmap working;
  GridTablePath path{};
  int result = 0;
  // Fatal gtest assertions cannot be used in a constructor, so the step's status is stored and
  // each test asserts on it.
  PathRun(BitmapRecord* page, uint32_t options) {
    EXPECT_EQ(working.Duplicate(page), VKIP_OK);
    // The pages run through this helper are at least 1000 wide and 999 high, so the flag is 0 for
    // them.
    const int small = page->pixelWidth < 450 || page->pixelHeight < 600;
    result = vkip_zoning::RunGridTablePath(page, working.get(), options, small, &path);
  }
  ~PathRun() { vkip_zoning::ReleaseGridTablePath(&path); }
  bool HasTableBitmap() const { return (path.tableBitmap.stateFlags & VKB_STATE_ALLOCATED) != 0; }
  // -1 tells a table without a grid from one with no cells. i must be below tableCount.
  int Cells(int i) const { return path.tables[i].grid ? path.tables[i].grid->cellCount : -1; }
};

TEST(GridTablePath, EdgeInkIsRemovedOnlyBelowTheSizeLimit) {
  // A three by three grid whose frame lies on the page's edges keeps its
  // nine cells unless the border removal takes the frame away first.
  struct Case {
    int w, h;
    bool bordersRemoved;
  } cases[] = {{1100, 1000, false}, {1099, 1000, true}, {1100, 999, true}};
  // The frame stays only when the width reaches 1100 and the height 1000; one pixel less on either
  // side is enough to lose it.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    // For a width of 1100 the vertical rules start at 0, 366, 733 and 1097, so the outer ones lie
    // on the page's edges.
    auto page = zoningtest::InkPage(c.w, c.h, Rules({0, c.w / 3, 2 * c.w / 3, c.w - 3}, {0, c.h / 3, 2 * c.h / 3, c.h - 3}));
    // With one-cell tables kept, a grid that shrinks to a single cell stays in the list, and its
    // cell count can show the loss.
    PathRun run(page.get(), kOneCell);
    ASSERT_EQ(run.result, VKIP_OK);
    ASSERT_EQ(run.path.tableCount, 1);
    if (c.bordersRemoved) EXPECT_LT(run.Cells(0), 9);
    else EXPECT_EQ(run.Cells(0), 9);
  }
}

TEST(GridTablePath, CleanUpKeepsRealTablesOnly) {
  struct Case {
    const char* name;
    std::vector<Ink> ink;
    uint32_t options;
    int tables;
    int firstCells;  // cells of the first kept table
  };
  auto two = [](std::vector<Ink> a, const std::vector<Ink>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A frame gives (x positions - 1) x (y positions - 1) cells: {100, 900} by {100, 500, 900} is
  // one column of two. Two stacked cells need the option to survive, while two side by side do
  // not.
  const Case cases[] = {
      {"large frame of two stacked cells", Rules({100, 900}, {100, 500, 900}), 0, 0, 0},
      {"the same with one-cell tables kept", Rules({100, 900}, {100, 500, 900}), kOneCell, 1, 2},
      {"large frame of two cells side by side", Rules({100, 500, 900}, {100, 900}), 0, 1, 2},
      {"large one-cell frame", Rules({100, 900}, {100, 900}), 0, 0, 0},
      {"large one-cell frame kept", Rules({100, 900}, {100, 900}), kOneCell, 1, 1},
      {"two one-cell frames in a row", two(Rules({100, 400}, {100, 400}), Rules({500, 900}, {500, 900})), 0, 0, 0},
      {"two one-cell frames kept", two(Rules({100, 400}, {100, 400}), Rules({500, 900}, {500, 900})), kOneCell, 2, 1},
      {"small three by three grid", Rules({200, 300, 400, 500}, {200, 300, 400, 500}), 0, 1, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = zoningtest::InkPage(1000, 1000, c.ink);
    // Baseline for the working copy, taken from the page before the step runs and erases tables.
    const long inkBefore = zoningtest::InkIn(page.get(), 0, 0, 999, 999);
    PathRun run(page.get(), c.options);
    ASSERT_EQ(run.result, VKIP_OK);
    ASSERT_EQ(run.path.tableCount, c.tables);
    // Expected in every case, including those that keep no table.
    ASSERT_NE(run.path.releaseCopy, nullptr);
    const long inkAfter = zoningtest::InkIn(run.working.get(), 0, 0, 999, 999);
    if (c.tables == 0) {
      // Nothing painted and no table bitmap.
      EXPECT_FALSE(run.HasTableBitmap());
      EXPECT_EQ(inkAfter, inkBefore);
      continue;
    }
    EXPECT_EQ(run.Cells(0), c.firstCells);
    for (int i = 0; i < c.tables; ++i) EXPECT_EQ(run.path.tables[i].kind, vkip_zoning::kKindTable);
    // The table bitmap is the page with its tables, in 8-bit grey; the
    // working copy has lost them.
    ASSERT_TRUE(run.HasTableBitmap());
    EXPECT_EQ(run.path.tableBitmap.bitDepth, 8);
    EXPECT_EQ(run.path.tableBitmap.pixelWidth, 1000);
    long greyInk = 0;
    // Samples the top left pixel of each rule, row before column. In the cases that get here every
    // rule belongs to a kept table, so all of them must be dark.
    for (const Ink& r : c.ink) greyInk += vkiptest::GetSample(&run.path.tableBitmap, r.y0, r.x0) < 128;
    EXPECT_EQ(greyInk, static_cast<long>(c.ink.size()));
    EXPECT_LT(inkAfter, inkBefore);
  }
}

TEST(GridTablePath, SingleThreadedRunFindsTheSameCells) {
  auto page = zoningtest::InkPage(1200, 1000, Rules({150, 450, 750, 1050}, {200, 400, 600, 800}));
  // Each run gets its own working copy, so what the first one erases cannot influence the second.
  PathRun threaded(page.get(), 0), single(page.get(), vkip_zoning::kZoneSingleThread);
  ASSERT_EQ(threaded.result, VKIP_OK);
  ASSERT_EQ(single.result, VKIP_OK);
  ASSERT_EQ(threaded.path.tableCount, 1);
  ASSERT_EQ(single.path.tableCount, 1);
  const vkip_zoning::TableGrid* a = threaded.path.tables[0].grid;
  const vkip_zoning::TableGrid* b = single.path.tables[0].grid;
  EXPECT_EQ(a->rows, 3);
  EXPECT_EQ(a->columns, 3);
  // Asserted before the comparison below, which takes its length from a's count and reads as much
  // from b.
  ASSERT_EQ(a->cellCount, b->cellCount);
  // A byte comparison demands the same order of cells as well as the same coordinates.
  EXPECT_EQ(std::memcmp(a->cells, b->cells, sizeof(RECT) * a->cellCount), 0);
}

TEST(GridTablePath, RefusedInputs) {
  auto page = zoningtest::InkPage(600, 600, Rules({100, 300, 500}, {100, 300, 500}));
  GridTablePath path;
  // Filled with a nonzero pattern, so a null tables pointer afterwards proves that the refused
  // call itself cleared it.
  std::memset(&path, 0xA5, sizeof path);
  EXPECT_EQ(vkip_zoning::RunGridTablePath(page.get(), nullptr, 0, 0, &path), VKIP_ERR_NULL);
  EXPECT_EQ(path.tables, nullptr);
  EXPECT_EQ(vkip_zoning::RunGridTablePath(page.get(), page.get(), 0, 0, nullptr), VKIP_ERR_NULL);
  // A working copy whose view cannot be made top-left.
  const long blocks = VkbLiveAllocations();
  vkip::WorkingBitmap working;
  ASSERT_EQ(working.Duplicate(page.get()), VKIP_OK);
  working->viewCode = 9;
  EXPECT_EQ(vkip_zoning::RunGridTablePath(page.get(), working.get(), 0, 0, &path), VKIP_ERR_PARAM);
  EXPECT_EQ(path.tables, nullptr);
  EXPECT_EQ(path.tableCount, 0);
  // The working copy is freed before the count, so any block still live would have been left by
  // the refused step.
  working.reset();
  EXPECT_EQ(VkbLiveAllocations(), blocks);
}

TEST(GridTablePath, FaultSweep) {
  auto ink = Rules({100, 300, 500, 700}, {100, 250, 400}, 2);
  // A mark inside the first cell, which spans 100..300 by 100..250, gives the table some content
  // besides its rules.
  ink.push_back({120, 150, 180, 170});
  auto call = [](BitmapRecord* page) {
    GridTablePath path;
    // The page serves as its own working copy, so the erasure falls on the bitmap the sweep handed
    // in.
    const int r = vkip_zoning::RunGridTablePath(page, page, 0, 0, &path);
    // A failed step must hand back nothing. If tables, the release copy or pixels remain, this
    // value replaces the step's own code. The check reads path after a failure, so the step has to
    // set these fields even then.
    if (r != VKIP_OK && (path.tables || path.releaseCopy || path.tableBitmap.pixelData)) return 12345;
    vkip_zoning::ReleaseGridTablePath(&path);
    return r;
  };
  // A failing worker of the line searches fails the step too.
  long allocPoints = 0, workers = 0;
  EXPECT_EQ(zoningtest::SweepGridStage(800, 500, ink, call, &allocPoints, &workers), "");
  // Lower bounds on the sweep's reach: a step that gave up early would have few allocations to
  // fail and would pass without testing much.
  EXPECT_GT(allocPoints, 20);
  EXPECT_GE(workers, 4);
}

TEST(GridTablePath, DenseLinesBecomeOneSolidBlock) {
  // An 8-bit page ruled every 10 pixels over most of its area, and a page
  // with a single mark.
  auto grey = [](bool dense) {
    vkiptest::BitmapSpec spec;
    spec.width = 800;
    spec.height = 600;
    spec.bits = 8;
    return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
      // Each 10 x 10 tile inside the ruled area has 19 dark pixels (10 + 10 - 1), so 81 of 100 are
      // still white before the fill.
      if (dense) return (x >= 100 && x <= 700 && y >= 100 && y <= 500 && (x % 10 == 0 || y % 10 == 0)) ? 0 : 255;
      return (x >= 390 && x <= 410 && y >= 290 && y <= 310) ? 0 : 255;
    });
  };
  {
    auto page = grey(true);
    // Starts at -1, so both 0 and 1 show that the call wrote its answer.
    int32_t filled = -1;
    ASSERT_EQ(vkip_zoning::FillDenseLineBlock(page.get(), &filled), VKIP_OK);
    EXPECT_EQ(filled, 1);
    int32_t l = 0, t = 0, r = 0, b = 0, found = 0;
    // The filled block is located by searching the page again, and its inclusive bounds drive the
    // checks below.
    ASSERT_EQ(vkip::FindMainInkBlock(page.get(), 0, &l, &t, &r, &b, &found), VKIP_OK);
    ASSERT_EQ(found, 1);
    long white = 0;
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x) white += vkiptest::GetSample(page.get(), y, x) >= 128;
    EXPECT_EQ(white, 0);
    // The pixels just left of and just below the block must be light, so a fill that spilled over
    // the whole page would fail.
    EXPECT_GE(vkiptest::GetSample(page.get(), (t + b) / 2, l - 1), 128);
    EXPECT_GE(vkiptest::GetSample(page.get(), b + 1, (l + r) / 2), 128);
    EXPECT_FALSE(ImageHasRegion(page.get()));
  }
  {
    auto page = grey(false);
    // A page without dense lines has to come back unchanged, so the whole bitmap is compared and
    // not just its ink.
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
    int32_t filled = -1;
    ASSERT_EQ(vkip_zoning::FillDenseLineBlock(page.get(), &filled), VKIP_OK);
    EXPECT_EQ(filled, 0);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
}

}  // namespace
