// The component tracer: agreement with a flood-fill labelling on random
// pages, the record fields on small fixtures, statistics, the record cap and
// failures.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "imagerects_testing.h"

namespace {

using namespace tracertest;

TEST(ComponentTracer, MatchesFloodFillLabelling) {
  const int sizes[][2] = {{8, 8}, {17, 13}, {33, 29}, {64, 64}, {5, 40}, {40, 6}};
  const double densities[] = {0.15, 0.35, 0.5, 0.65, 0.85};
  uint32_t seed = 1;
  for (const auto& sz : sizes)
    for (double d : densities)
      for (int bits : {1, 8})
        for (int holeRecords : {0, 1}) {
          ++seed;
          const ClassPage page = RandomPage(sz[0], sz[1], d, seed);
          auto bm = ToBitmap(page, bits, bits == 8 ? seed : 0);
          const TraceResult r = RunFindComponentRects(bm.get(), nullptr, holeRecords);
          ASSERT_EQ(r.ok, 1);
          EXPECT_EQ(r.count, static_cast<int>(r.records.size()));
          const auto want = Oracle(Framed(page), holeRecords != 0);
          const auto got = ToBlobs(r.records, holeRecords != 0);
          ASSERT_EQ(got, want) << "page " << sz[0] << "x" << sz[1] << " density " << d << " bits " << bits
                               << " holes " << holeRecords << " seed " << seed << "\ngot:\n"
                               << ToString(got) << "want:\n"
                               << ToString(want);
        }
}

// Rows are read from the bottom up, so the teeth of a comb hanging from its
// spine are all open outlines until the spine joins them: a small page's
// node blocks run out several times over and the list must carry on
// through the further blocks.
TEST(ComponentTracer, CombOutgrowsTheFirstNodeBlock) {
  for (int teeth : {40, 120}) {
    for (int ragged : {0, 1}) {
      ClassPage page(2 * teeth + 3, 24);
      for (int x = 1; x < 2 * teeth; ++x) page.at(x, 2) = 0;
      for (int t = 0; t < teeth; ++t)
        for (int y = 3; y < 21; ++y) page.at(1 + 2 * t + (ragged && (y + t) % 3 == 0 ? 1 : 0), y) = 0;
      for (int bits : {1, 8}) {
        auto bm = ToBitmap(page, bits);
        const TraceResult r = RunFindComponentRects(bm.get());
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(ToBlobs(r.records, false), Oracle(Framed(page), false))
            << teeth << " teeth, ragged " << ragged << ", bits " << bits;
      }
    }
  }
}

// The first two and last two rows and the last column of the page are
// background; column 0 is traced.
ClassPage Fixture(const std::vector<std::string>& rows) { return ClassPage::FromText(rows); }

TEST(ComponentTracer, FixtureRecords) {
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    // box, edges, area, large, small, word 8, word 9, junctions, start x, y
    std::vector<std::vector<int>> records;
  };
  const Case cases[] = {
      {"single pixel",
       {".....", ".....", "..#..", ".....", "....."},
       {{2, 1, 3, 2, 4, 1, 0, 0, 2, 0, 0, 2, 2}}},
      {"3x2 block",
       {"......", "......", ".###..", ".###..", "......", "......"},
       {{1, 1, 4, 3, 10, 6, 0, 0, 2, 0, 0, 1, 3}}},
      {"slash diagonal",
       {".....", ".....", "..#..", ".#...", ".....", "....."},
       {{1, 1, 3, 3, 8, 2, 0, 0, 6, 0, 1, 1, 3}}},
      {"backslash diagonal",
       {".....", ".....", ".#...", "..#..", ".....", "....."},
       {{1, 1, 3, 3, 8, 2, 0, 0, 2, 0, 0, 2, 3}}},
      {"column 0 traced",
       {"....", "....", "#...", "....", "...."},
       {{0, 1, 1, 2, 4, 1, 0, 0, 2, 0, 0, 0, 2}}},
      {"border rows and last column ignored",
       {"#####", "#####", "....#", "....#", "#####", "#####"},
       {}},
      {"ring with centre",
       {".......", ".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", ".......", "......."},
       {{3, 3, 4, 4, 4, 1, 0, 0, 2, 0, 0, 3, 4}, {1, 1, 6, 6, 20, 16, 1, 0, 2, 12, 0, 1, 6}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bm = ToBitmap(Fixture(c.rows), 1);
    const TraceResult r = RunFindComponentRects(bm.get());
    ASSERT_EQ(r.ok, 1);
    ASSERT_EQ(r.records.size(), c.records.size());
    for (size_t i = 0; i < c.records.size(); ++i) {
      const ComponentRecord& g = r.records[i];
      const std::vector<int> got = {g.left,       g.top,          g.right,         g.bottom,   g.edges,
                                    g.area,       g.largeHoles,   g.smallHoles,    g.classChanges,
                                    g.holePerimeter, g.junctions, g.startX,        g.startY};
      EXPECT_EQ(got, c.records[i]) << "record " << i;
    }
  }
}

TEST(ComponentTracer, RingWithHoleRecords) {
  auto bm = ToBitmap(Fixture({".......", ".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.",
                              ".......", "......."}),
                     8);
  const TraceResult r = RunFindComponentRects(bm.get(), nullptr, 1);
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.records.size(), 3u);
  // Closing order: centre pixel, hole, ring.
  const ComponentRecord& hole = r.records[1];
  EXPECT_EQ(hole.classChanges, 1);
  EXPECT_EQ(hole.area, 0);
  EXPECT_EQ(hole.edges, 12);
  EXPECT_EQ(std::vector<int>({hole.left, hole.top, hole.right, hole.bottom}), std::vector<int>({2, 2, 5, 5}));
  const ComponentRecord& ring = r.records[2];
  EXPECT_EQ(ring.classChanges, 0);
  EXPECT_EQ(ring.area, 16);
  EXPECT_EQ(ring.largeHoles, 1);
  EXPECT_EQ(ring.holePerimeter, 2);  // the hole's class changes
  EXPECT_EQ(r.records[0].classChanges, 0);
}

TEST(ComponentTracer, BlankPageAndInvalidInput) {
  ClassPage blank(20, 10);
  auto bm = ToBitmap(blank, 8);
  TraceWorkRecord anchor{};
  ComponentRecord* cursor = &anchor;
  ComponentRecord* chain = nullptr;
  int count = 0;
  EXPECT_EQ(FindComponentRects(bm.get(), &count, &cursor, &chain, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cursor, &anchor);
  EXPECT_EQ(anchor.next, nullptr);
  EXPECT_EQ(chain, nullptr);

  EXPECT_EQ(FindComponentRects(nullptr, &count, &cursor, &chain, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0), 0);
  BitmapRecord empty{};
  EXPECT_EQ(FindComponentRects(&empty, &count, &cursor, &chain, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0), 0);
}

TEST(ComponentTracer, TurnsAndConvertsTheCallersBitmap) {
  // A 1-bit page stored in view 3 (turned half a turn): boxes come in the
  // top-left view and the bitmap comes back as 8-bit grey in view 1.
  ClassPage p(10, 8);
  p.at(6, 4) = 0;  // displayed position after the half turn: (3, 3)
  auto bm = ToBitmap(p, 1);
  bm->viewCode = 3;
  const TraceResult r = RunFindComponentRects(bm.get());
  ASSERT_EQ(r.ok, 1);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].left, 10 - 1 - 6);
  EXPECT_EQ(r.records[0].bottom, 8 - 1 - 4);
  EXPECT_EQ(bm->viewCode, 1);
  EXPECT_EQ(bm->bitDepth, 8);
}

TEST(ComponentTracer, StatisticsOfSpecksAndCells) {
  ClassPage p(40, 40);
  p.at(3, 5) = 0;                            // one-pixel speck, cell (0, 0)
  p.at(20, 20) = 0, p.at(21, 20) = 0;        // two-pixel speck, cell (1, 1)
  for (int y = 25; y < 35; ++y)
    for (int x = 5; x < 12; ++x) p.at(x, y) = 0;  // larger outline
  auto bm = ToBitmap(p, 8);
  uint8_t cells[9] = {};
  TraceStatistics st{};
  st.pageWidth = 40, st.pageHeight = 40, st.cellsAcross = 3, st.cellsDown = 3, st.cells = cells;
  st.keepTiny = 1;
  st.innerLeft = 0, st.innerRight = 40, st.innerTop = 0, st.innerBottom = 40;
  const TraceResult r = RunFindComponentRects(bm.get(), &st);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.records.size(), 3u);
  EXPECT_EQ(st.tinySpecks, 2);
  EXPECT_EQ(st.onePixel, 1);
  EXPECT_EQ(st.largerOutlines, 1);
  EXPECT_EQ(st.componentsClosed, 3);
  EXPECT_EQ(cells[0], 1);
  EXPECT_EQ(cells[4], 1);
  EXPECT_EQ(st.innerWithoutJunctions, 1);  // only the block has more than 8 edges
  // Without the small-record switch, tiny outlines are counted but dropped.
  auto bm2 = ToBitmap(p, 8);
  TraceStatistics st2 = st;
  std::memset(cells, 0, sizeof cells);
  st2.keepTiny = 0;
  st2.tinySpecks = st2.onePixel = st2.largerOutlines = st2.componentsClosed = 0;
  const TraceResult r2 = RunFindComponentRects(bm2.get(), &st2);
  ASSERT_EQ(r2.records.size(), 1u);
  EXPECT_EQ(st2.tinySpecks, 2);
}

ClassPage Frame(int w, int h, int ox, int oy, int side, int thick, bool filled) {
  ClassPage p(w, h);
  for (int y = oy; y < oy + side; ++y)
    for (int x = ox; x < ox + side; ++x) {
      const bool edge = x < ox + thick || x >= ox + side - thick || y < oy + thick || y >= oy + side - thick;
      if (edge || filled) p.at(x, y) = 0;
    }
  return p;
}

// A frame whose two right corners are rounded with radius `radius` outside
// (radius - thick inside), the left ones square.
ClassPage RoundedRightFrame(int w, int h, int ox, int oy, int side, int thick, int radius) {
  auto inside = [](int x, int y, int x0, int y0, int n, int r) {
    if (x < x0 || y < y0 || x >= x0 + n || y >= y0 + n) return false;
    const int cx = x0 + n - 1 - r;
    if (x <= cx || r <= 0) return true;
    for (int cy : {y0 + r, y0 + n - 1 - r}) {
      if ((cy == y0 + r && y < cy) || (cy != y0 + r && y > cy)) {
        const int dx = x - cx, dy = y - cy;
        return dx * dx + dy * dy <= r * r;
      }
    }
    return true;
  };
  ClassPage p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (inside(x, y, ox, oy, side, radius) &&
          !inside(x, y, ox + thick, oy + thick, side - 2 * thick, std::max(radius - thick, 0)))
        p.at(x, y) = 0;
  return p;
}

// The check-box rules, one case each: a square frame with a large hole; a
// filled square (no hole); rounded right corners (the hole scores 50, the
// frame 0), while slightly rounded ones still pass; a frame whose hole is
// small against its box (box over hole of 3 or more), which passes only in
// low-resolution mode below 150 dpi; hole-record mode, where the test does
// not run and the statistics count no check box.
TEST(ComponentTracer, CheckBoxRules) {
  struct Case {
    const char* name;
    ClassPage page;
    int dpi, lowResolution, holeRecords;
    int checkBox;
  };
  const Case cases[] = {
      {"square frame", Frame(100, 100, 20, 20, 30, 2, false), 300, 0, 0, 1},
      {"filled square", Frame(100, 100, 20, 20, 30, 2, true), 300, 0, 0, 0},
      {"rounded right corners", RoundedRightFrame(100, 100, 20, 20, 30, 2, 5), 300, 0, 0, 0},
      {"slightly rounded right corners", RoundedRightFrame(100, 100, 20, 20, 30, 2, 3), 300, 0, 0, 1},
      {"small hole", Frame(100, 100, 20, 20, 24, 6, false), 300, 0, 0, 0},
      {"small hole, low resolution mode at 300 dpi", Frame(100, 100, 20, 20, 24, 6, false), 300, 1, 0, 0},
      {"small hole, low resolution mode at 100 dpi", Frame(100, 100, 20, 20, 24, 6, false), 100, 1, 0, 1},
      {"square frame, hole records", Frame(100, 100, 20, 20, 30, 2, false), 300, 0, 1, 0},
  };
  for (const Case& c : cases) {
    auto bm = ToBitmap(c.page, 8);
    bm->dpiX = bm->dpiY = c.dpi;
    TraceStatistics st{};
    st.pageWidth = 100, st.pageHeight = 100;
    st.keepTiny = 1;
    TraceWorkRecord anchor{};
    ComponentRecord* cursor = &anchor;
    ComponentRecord* chain = nullptr;
    int count = 0;
    ASSERT_EQ(FindComponentRects(bm.get(), &count, &cursor, &chain, 0, &st, 0, c.holeRecords, nullptr, nullptr,
                                 c.lowResolution, 0), 1) << c.name;
    int flagged = 0, outer = -1;
    for (const ComponentRecord* r = anchor.next; r != nullptr; r = r->next) {
      flagged += r->checkBox;
      if (outer < 0 && r->area > 0) outer = r->checkBox;
      if (r == cursor) break;
    }
    FreeComponentRecordBlocks(chain);
    EXPECT_EQ(outer, c.checkBox) << c.name;
    EXPECT_EQ(flagged, c.checkBox) << c.name;
    EXPECT_EQ(st.checkBoxes, c.checkBox) << c.name;
    // One component whatever the mode; hole-record mode adds the frame's
    // hole as a record of its own.
    EXPECT_EQ(st.componentsClosed, 1) << c.name;
    EXPECT_EQ(count, c.holeRecords ? 2 : 1) << c.name;
  }
}

TEST(ComponentTracer, CheckBoxFlag) {
  TraceStatistics st{};
  st.pageWidth = 100, st.pageHeight = 100;
  st.keepTiny = 1;
  {
    auto bm = ToBitmap(Frame(100, 100, 20, 20, 30, 2, false), 8);
    const TraceResult r = RunFindComponentRects(bm.get(), &st);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].checkBox, 1);
    EXPECT_EQ(st.checkBoxes, 1);
  }
  {
    auto bm = ToBitmap(Frame(100, 100, 20, 20, 30, 2, true), 8);
    const TraceResult r = RunFindComponentRects(bm.get(), &st);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].checkBox, 0);
  }
  {
    // The chevron measure replaces the test: a frame is far from both figures.
    auto bm = ToBitmap(Frame(100, 100, 20, 20, 30, 2, false), 8);
    const TraceResult r = RunFindComponentRects(bm.get(), nullptr, 0, 0, 1);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].checkBox, 0);
    EXPECT_GT(r.records[0].shape1, 0);
    EXPECT_GT(r.records[0].shape2, 0);
  }
}

TEST(ComponentTracer, RecordCapWithEarlyStopClosesEveryOutline) {
  // 40,602 one-pixel dots (every other pixel of every other row) beside a
  // bar down the left edge that is still open when the cap is reached.
  const int w = 412, h = 412;
  ClassPage p(w, h);
  for (int y = 8; y < h - 2; y += 2)
    for (int x = 8; x < w - 2; x += 2) p.at(x, y) = 0;
  for (int y = 2; y < h - 2; ++y)
    for (int x = 0; x < 6; ++x) p.at(x, y) = 0;
  auto bm = ToBitmap(p, 1);
  TraceStatistics st{};
  st.pageWidth = w, st.pageHeight = h, st.keepTiny = 1;
  const TraceResult r = RunFindComponentRects(bm.get(), &st, 0, 1);
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(r.count, 40002);  // the cap, then the bar, which is large enough
  EXPECT_EQ(st.rejected, 1);  // the walk stops at the first rejection
  ASSERT_EQ(static_cast<int>(r.records.size()), r.count);
  // The early stop walks row 0 next, which closes the bar there.
  const ComponentRecord& last = r.records.back();
  EXPECT_EQ(std::vector<int>({last.left, last.top, last.right, last.bottom}), std::vector<int>({0, 0, 6, h - 3}));
}

TEST(ComponentTracer, Profiles) {
  ClassPage p(6, 7);
  p.at(0, 3) = 0, p.at(2, 3) = 0, p.at(2, 4) = 0;
  p.at(1, 0) = 0;  // profiles see the border rows too
  auto bm = ToBitmap(p, 8);
  std::vector<int32_t> col(6, 0), row(7, 0);
  const TraceResult r = RunFindComponentRects(bm.get(), nullptr, 0, 0, 0, col.data(), row.data());
  ASSERT_EQ(r.ok, 1);
  EXPECT_EQ(col, std::vector<int32_t>({1, 2, 4, 4, 4, 4}));
  EXPECT_EQ(row, std::vector<int32_t>({1, 1, 1, 3, 4, 4, 4}));
}

TEST(ComponentTracer, DirectRowWalkClosesAtTheRightEdge) {
  // The row walk driven directly on rows whose last pixel is foreground: the
  // outline is closed along the right edge.
  const int w = 4;
  const uint8_t rows[][w] = {{1, 1, 1, 1}, {1, 1, 0, 0}, {1, 1, 0, 0}, {1, 1, 1, 1}};
  OutlineNode* ends[w + 1] = {};
  OutlineNode* freeList = nullptr;
  OutlineNode* nodes = nullptr;
  ASSERT_NE(AllocComponentNodeBlock(&nodes, &freeList), nullptr);
  TraceWorkRecord anchor{};
  ComponentRecord* cursor = &anchor;
  ComponentRecord* chain = nullptr;
  int count = 0;
  for (int y = 3; y >= 0; --y) {
    cursor = LinkRowRuns(rows[y], y, w, ends, &freeList, &count, cursor, &nodes, &chain, 0, 0, nullptr, 1,
                         300, 0, 0);
    ASSERT_NE(cursor, nullptr);
  }
  FreeComponentNodeBlocks(nodes);
  ASSERT_EQ(count, 1);
  const ComponentRecord& c = *anchor.next;
  EXPECT_EQ(std::vector<int>({c.left, c.top, c.right, c.bottom, c.edges, c.area}),
            std::vector<int>({2, 0, 4, 2, 8, 4}));
  FreeComponentRecordBlocks(chain);
}

TEST(ComponentTracer, RowWalkReportsMemoryFailure) {
  // The first row of a fresh trace needs a node block: without memory the
  // walk answers null and leaves the caller's heads as they were.
  const uint8_t row[6] = {1, 0, 0, 1, 0, 1};
  OutlineNode* ends[7] = {};
  OutlineNode* freeList = nullptr;
  OutlineNode* nodes = nullptr;
  TraceWorkRecord anchor{};
  ComponentRecord* chain = nullptr;
  int count = 0;
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(AllocComponentNodeBlock(&nodes, &freeList), nullptr);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 2);  // the row buffers pass, the node block fails
  EXPECT_EQ(LinkRowRuns(row, 3, 6, ends, &freeList, &count, &anchor, &nodes, &chain, 0, 0, nullptr, 1, 300, 0, 0),
            nullptr);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(nodes, nullptr);
  EXPECT_EQ(freeList, nullptr);
  FreeComponentNodeBlocks(nodes);
}

TEST(ComponentTracer, FaultSweep) {
  const ClassPage page = RandomPage(48, 40, 0.4, 99);
  const auto report = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        auto bm = ToBitmap(page, 8);
        return DuplicateImage(out, bm.get(), VKB_BITMAP_RECORD_SIZE);
      },
      [](BitmapRecord* b) {
        TraceWorkRecord anchor{};
        ComponentRecord* cursor = &anchor;
        ComponentRecord* chain = nullptr;
        int count = 0;
        const int ok = FindComponentRects(b, &count, &cursor, &chain, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0);
        FreeComponentRecordBlocks(chain);
        return ok == 1 ? 1 : -1;
      });
  EXPECT_EQ(report.failures, "");
  EXPECT_GT(report.allocPoints, 2);
}

}  // namespace
