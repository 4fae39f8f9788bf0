// Containers of the ruled-table code, line tables, the geometry of ruling
// lines, and the release of everything the detection makes.
#include <gtest/gtest.h>

#include <cstring>

#include "ruled_tables_testing.h"
#include "vkipcore_platform.h"

namespace {

using ruledtest::Draw;
using ruledtest::RuledRun;
using ruledtest::Seg;
using vkip::GrowableArray;
using vkip::OwnedBuffer;

std::vector<uint8_t> White(int w, int h) { return std::vector<uint8_t>(size_t(w) * h, 255); }

// ---------------------------------------------------------------- containers

TEST(RuledTableContainers, GrowthAndRelease) {
  const long base = VkbLiveAllocations();
  {  // GetAt(0) with growBy 1024: 1025 zeroed elements, the first returned.
    GrowableArray<int32_t> a;
    vkip::InitGrowableArray(&a);
    int32_t* e = vkip::GetAt(&a, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e, a.data);
    EXPECT_EQ(a.capacity, 1025u);
    EXPECT_EQ(a.count, 0);
    for (uint32_t i = 0; i < a.capacity; ++i) ASSERT_EQ(a.data[i], 0) << i;
    EXPECT_EQ(VkbLiveAllocations(), base + 1);

    // A request within capacity allocates nothing and keeps the pointer.
    a.data[7] = 42;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(vkip::EnsureCapacity(&a, 1025), a.data);
    EXPECT_EQ(vkip::GetAt(&a, 1024), a.data + 1024);
    EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ALLOC), 0);

    // A failing growth returns null; the old elements stay.
    int32_t* before = a.data;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
    EXPECT_EQ(vkip::GetAt(&a, 5000), nullptr);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(a.data, before);
    EXPECT_EQ(a.capacity, 1025u);
    EXPECT_EQ(a.data[7], 42);

    // A growth adds the increment to the request and zeroes the new part.
    a.growBy = 10;
    ASSERT_NE(vkip::EnsureCapacity(&a, 2000), nullptr);
    EXPECT_EQ(a.capacity, 2010u);
    EXPECT_EQ(a.data[7], 42);
    EXPECT_EQ(a.data[2009], 0);

    // Release twice is harmless and keeps growBy and zeroNew.
    vkip::Release(&a);
    vkip::Release(&a);
    EXPECT_EQ(a.data, nullptr);
    EXPECT_EQ(a.capacity, 0u);
    EXPECT_EQ(a.growBy, 10);
    EXPECT_EQ(a.zeroNew, 1);
    EXPECT_EQ(VkbLiveAllocations(), base);
  }
  {
    OwnedBuffer<int32_t> empty(0);
    EXPECT_EQ(empty.data, nullptr);
    EXPECT_EQ(empty.count, 0);
    OwnedBuffer<int32_t> some(16);
    EXPECT_NE(some.data, nullptr);
    EXPECT_EQ(VkbLiveAllocations(), base + 1);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
    OwnedBuffer<int32_t> failed(16);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(failed.data, nullptr);
    EXPECT_EQ(failed.count, 16);  // the request stays: users test data
  }
  EXPECT_EQ(VkbLiveAllocations(), base);
}

// ---------------------------------------------------------------- line tables

TEST(RuledTableLines, OrderAndFreshCrossings) {
  struct Case {
    int pageW;
    int yRight, yLeft;  // the right piece comes first in the list
    bool leftFirst;     // expected: the left piece is line 0
  };
  const Case cases[] = {
      {1500, 100, 108, true},   // 8 apart, T 10: one row, left to right
      {1500, 108, 100, true},   // the left one higher: left first either way
      {1500, 100, 115, false},  // 15 apart: top to bottom
      {2000, 100, 115, true},   // T 20 from 2000 px
      {1999, 100, 115, false},
  };
  for (const Case& c : cases) {
    RuledRun run;
    run.SetLines({{600, 300, 3, c.yRight, c.yRight}, {100, 300, 3, c.yLeft, c.yLeft}},
                 {{50, 200, 3, 200, 200}, {50, 200, 3, 700, 700}, {300, 100, 3, 1000, 1000}}, White(c.pageW, 400),
                 c.pageW, 400);
    ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
    run.nH = 2;
    run.nV = 3;
    EXPECT_EQ(run.h[0].x0 == 100, c.leftFirst) << c.pageW << " " << c.yRight << " " << c.yLeft;
    EXPECT_EQ(run.v[0].x0, 200);
    EXPECT_EQ(run.v[2].x0, 1000);
    // Every crossing, the spare one included, starts as no junction.
    for (int i = 0; i < 2; ++i)
      for (int k = 0; k <= 3; ++k) {
        const LineCrossing& x = run.h[i].crossings[k];
        EXPECT_EQ(x.kind, CROSS_H_THROUGH);
        EXPECT_EQ(x.valid, 0);
        EXPECT_EQ(x.next, -1);
        EXPECT_EQ(x.lowerLine, -1);
        EXPECT_EQ(x.cellRight, -1);
        EXPECT_EQ(x.cellBottom, -1);
        EXPECT_EQ(x.cellIndex, -1);
      }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(run.v[k].crossings[2].kind, CROSS_V_THROUGH);
    EXPECT_EQ(run.h[0].otherCount, 3);
    EXPECT_EQ(run.v[0].otherCount, 2);
    EXPECT_EQ(run.v[0].partner, -1);
  }
}

TEST(RuledTableLines, FieldsFromTheRecords) {
  RuledRun run;
  run.SetLines({{100, 400, 4, 200, 206, 0.8f, 7}}, {{50, 300, 2, 120, 118, 0.3f, 9}}, White(800, 600), 800, 600);
  ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
  run.nH = run.nV = 1;
  const TableLine& h = run.h[0];
  EXPECT_EQ(h.x0, 100);
  EXPECT_EQ(h.y0, 200);
  EXPECT_EQ(h.x1, 500);
  EXPECT_EQ(h.y1, 206);
  EXPECT_EQ(h.thickness, 4);
  EXPECT_FLOAT_EQ(h.angle, 0.8f);
  EXPECT_EQ(h.lineTag, 7);
  EXPECT_EQ(h.originalLength, 400);
  const TableLine& v = run.v[0];
  EXPECT_EQ(v.x0, 120);
  EXPECT_EQ(v.y0, 50);
  EXPECT_EQ(v.x1, 118);
  EXPECT_EQ(v.y1, 350);
  EXPECT_EQ(v.lineTag, 0);  // vertical lines carry no tag
  EXPECT_EQ(v.runTable[60].left, 119);
}

// ---------------------------------------------------------------- geometry

// A horizontal line h (x0..x1 at y) and a vertical line v (y0..y1 at x).
struct Pair {
  TableLine h{}, v{};
  LineCrossing hc[2]{}, vc[2]{};
  Pair(int hx0, int hx1, int hy, int vy0, int vy1, int vx) {
    h.x0 = hx0, h.x1 = hx1, h.y0 = h.y1 = hy, h.length = hx1 - hx0, h.thickness = 3;
    v.x0 = v.x1 = vx, v.y0 = vy0, v.y1 = vy1, v.length = vy1 - vy0, v.thickness = 3;
    h.crossings = hc;
    v.crossings = vc;
    vkip::IntersectTableLines(&h, &v, 0, 0);
  }
};

TEST(RuledTableGeometry, CrossingKinds) {
  struct Case {
    int hx0, hx1, hy, vy0, vy1, vx;
    int hKind, vKind;
  };
  const Case cases[] = {
      {100, 500, 300, 100, 500, 300, CROSS_H_THROUGH, CROSS_V_THROUGH},
      {100, 500, 300, 302, 700, 300, CROSS_H_OTHER_STARTS, CROSS_V_THROUGH},  // v starts at h
      {100, 500, 300, 0, 299, 300, CROSS_H_OTHER_ENDS, CROSS_V_THROUGH},      // v ends at h
      {300, 700, 300, 100, 500, 299, CROSS_H_THROUGH, CROSS_V_OTHER_STARTS},  // h starts at v
      {100, 302, 300, 100, 500, 300, CROSS_H_THROUGH, CROSS_V_OTHER_ENDS},    // h ends at v
      // t below 0.05 but both ends farther than 20 pixels: through.
      {100, 500, 330, 300, 1000, 300, CROSS_H_THROUGH, CROSS_V_THROUGH},
  };
  for (const Case& c : cases) {
    Pair p(c.hx0, c.hx1, c.hy, c.vy0, c.vy1, c.vx);
    EXPECT_EQ(p.hc[0].kind, c.hKind) << c.hx0 << "," << c.vy0;
    EXPECT_EQ(p.vc[0].kind, c.vKind) << c.hx0 << "," << c.vy0;
  }
  // The point, the parameters and the signed distances.
  Pair p(100, 500, 300, 320, 720, 200);
  EXPECT_EQ(p.hc[0].x, 200);
  EXPECT_EQ(p.hc[0].y, 300);
  EXPECT_FLOAT_EQ(p.hc[0].t, 0.25f);
  EXPECT_FLOAT_EQ(p.hc[0].tOther, -0.05f);
  EXPECT_FLOAT_EQ(p.vc[0].fromStart, -20.0f);  // before v's start
  EXPECT_FLOAT_EQ(p.vc[0].fromEnd, 420.0f);
  EXPECT_EQ(p.hc[0].cellIndex, -1);
  // Parallel segments write nothing.
  TableLine a{}, b{};
  LineCrossing ac[1]{}, bc[1]{};
  ac[0].kind = bc[0].kind = 77;
  a.x1 = b.x1 = 10;
  a.crossings = ac, b.crossings = bc;
  vkip::IntersectTableLines(&a, &b, 0, 0);
  EXPECT_EQ(ac[0].kind, 77);
  EXPECT_EQ(bc[0].kind, 77);
}

// Two horizontal pieces at height 100 (thickness t1, t2), the first ending
// at x 400 and the second starting `gap` pixels later, with one vertical
// line far away, on a page of pageW x 300 drawn from `ink`.
struct JoinCase {
  RuledRun run;
  JoinCase(int gap, int pageW, int t1, int t2, const std::function<bool(int, int)>& ink) {
    run.SetLines({{100, 300, t1, 100, 100}, {400 + gap, 300, t2, 100, 100}}, {{10, 280, 3, 20, 20}},
                 Draw(pageW, 300, ink), pageW, 300);
    EXPECT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
    run.nH = 2;
    run.nV = 1;
    for (int i = 0; i < 2; ++i) vkip::IntersectTableLines(&run.h[i], &run.v[0], i, 0);
  }
  int Test(int* mode) {
    std::vector<int32_t> counts(size_t(std::max(run.work->pixelWidth, run.work->pixelHeight)));
    return vkip::TestHorizontalJoin(run.work.get(), vkip::RuledLines{run.h, run.v, run.nH, run.nV}, 1, 0, mode,
                                    counts.data());
  }
};

TEST(RuledTableGeometry, JoinTests) {
  auto none = [](int, int) { return false; };
  auto black = [](int, int) { return true; };
  auto band = [](int, int y) { return y >= 99 && y <= 100; };            // a faint line in the gap
  auto text = [](int x, int) { return x % 6 < 2; };                      // strokes across the gap
  struct Case {
    const char* what;
    int gap, pageW, t1, t2;
    std::function<bool(int, int)> ink;
    int result, mode;
  };
  const Case cases[] = {
      {"8 px: joined without reading the page", 8, 1500, 3, 3, black, 1, 2},
      {"12 px on a page of 3000: the ink decides", 12, 3000, 3, 3, none, 1, 0},
      {"12 px above 3000 px: no ink test", 12, 3001, 3, 3, black, 1, 2},
      {"faint band in the gap", 30, 1500, 3, 3, band, 1, 2},
      {"text across the gap", 30, 1500, 3, 3, text, 1, 1},
      {"thickness ratio 1.3", 8, 1500, 13, 10, none, 0, -1},
      {"thickness ratio below 1.3", 8, 1500, 12, 10, none, 1, 2},
      {"gap as long as a piece", 300, 1500, 3, 3, none, 1, 1},
  };
  for (const Case& c : cases) {
    JoinCase j(c.gap, c.pageW, c.t1, c.t2, c.ink);
    int mode = -1;
    EXPECT_EQ(j.Test(&mode), c.result) << c.what;
    if (c.result == 1) {
      EXPECT_EQ(mode, c.mode) << c.what;
    }
  }
}

TEST(RuledTableGeometry, JoinBridgesTheGap) {
  JoinCase j(20, 1500, 3, 3, [](int, int) { return false; });
  const vkip::RuledLines lines{j.run.h, j.run.v, j.run.nH, j.run.nV};
  vkip::JoinHorizontalLines(j.run.work.get(), lines, 1, 0, 2, 0);
  EXPECT_EQ(j.run.h[0].excluded, 1);
  EXPECT_EQ(j.run.h[0].partner, 1);
  EXPECT_EQ(j.run.h[1].partner, 0);
  EXPECT_EQ(j.run.h[1].x0, 100);
  EXPECT_EQ(j.run.h[1].length, 620);
  EXPECT_EQ(j.run.h[1].originalLength, 300);
  const LineTraceRow* runs = j.run.h[1].runTable;
  EXPECT_EQ(runs[150].left, 99);  // copied from the absorbed piece
  for (int x = 400; x < 420; ++x) {
    EXPECT_EQ(runs[x].state, uint32_t(RUN_JOINED_SHORT_GAP)) << x;
    EXPECT_EQ(runs[x].left, 99) << x;
    EXPECT_EQ(runs[x].right, 101) << x;
  }
  EXPECT_EQ(j.run.h[1].crossings[0].x, 20);  // crossings recomputed
}

TEST(RuledTableGeometry, Junctions) {
  // Page 1000 x 800; a frame of two horizontal lines (y 100, 400) from x 100
  // to 500 and two vertical lines; the right one stands 3 px past the
  // horizontal lines' ends.
  RuledRun run;
  run.SetLines({{100, 400, 3, 100, 100}, {100, 400, 3, 400, 400}}, {{100, 300, 3, 100, 100}, {100, 300, 3, 503, 503}},
               White(1000, 800), 1000, 800);
  ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
  run.nH = run.nV = 2;
  ASSERT_EQ(run.BuildCells(), VKIP_OK);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 2; ++k) EXPECT_EQ(run.h[i].crossings[k].valid, 1) << i << "," << k;
  EXPECT_EQ(run.h[0].crossings[0].lowerLine, 1);
  EXPECT_EQ(run.h[0].crossings[1].lowerLine, 1);
  EXPECT_EQ(run.h[0].endAttached, 1);
  EXPECT_EQ(run.h[0].endLine, 1);
  ASSERT_EQ(run.LiveCells().size(), 1u);
  const TableCell c = run.LiveCells()[0];
  EXPECT_EQ(c.left, 100);
  EXPECT_EQ(c.top, 100);
  EXPECT_EQ(c.right, 503);
  EXPECT_EQ(c.bottom, 400);
}

TEST(RuledTableGeometry, EndOfAVerticalLineMeetsOneLine) {
  // The vertical line ends at y 300 on line 1; line 2, 6 px lower and
  // overlapping it, is no junction with it.
  RuledRun run;
  run.SetLines({{100, 400, 3, 100, 100}, {100, 400, 3, 300, 300}, {290, 210, 3, 306, 306}},
               {{100, 200, 3, 300, 300}}, White(1000, 800), 1000, 800);
  ASSERT_EQ(vkip::BuildTableLines(run.work.get(), run.vertical, run.horizontal, &run.h, &run.v), VKIP_OK);
  run.nH = 3;
  run.nV = 1;
  const vkip::RuledLines lines{run.h, run.v, 3, 1};
  for (int i = 0; i < 3; ++i) vkip::IntersectTableLines(&run.h[i], &run.v[0], i, 0);
  for (int i = 0; i < 3; ++i) vkip::FindHorizontalLineEnds(lines, i);
  vkip::FindVerticalLineEnds(lines, 0);
  for (int i = 0; i < 3; ++i) vkip::ValidateCrossings(run.work.get(), lines, i);
  EXPECT_EQ(run.v[0].endLine, 1);
  EXPECT_EQ(run.h[1].crossings[0].valid, 1);
  EXPECT_EQ(run.h[2].crossings[0].valid, 0);
}

// ---------------------------------------------------------------- release

TEST(RuledTableRelease, WithAndWithoutLists) {
  const long base = VkbLiveAllocations();
  for (bool withLists : {true, false}) {
    RuledRun run;
    run.SetLines({{100, 400, 3, 100, 100}, {100, 400, 3, 300, 300}}, {{100, 200, 3, 100, 100}, {100, 200, 3, 500, 500}},
                 White(800, 600), 800, 600);
    ASSERT_EQ(run.BuildCells(), VKIP_OK);
    ASSERT_EQ(run.cellCount, 1);
    run.cells.data[0].attached = static_cast<int32_t*>(VK_ALLOC(4, sizeof(int32_t)));
    vkip::ReleaseRuledTableData(withLists ? run.vertical : nullptr, withLists ? run.horizontal : nullptr, run.h,
                                run.v, &run.cells, run.nV, run.nH, &run.tables, 0, run.cellCount);
    if (!withLists) {
      vkip::FreeLineTraceList(run.vertical);
      vkip::FreeLineTraceList(run.horizontal);
    }
    run.vertical = run.horizontal = nullptr;
    run.h = run.v = nullptr;
    run.nH = run.nV = 0;
    run.cellCount = 0;
    vkip::Release(&run.cells);
    run.work.reset();
    EXPECT_EQ(VkbLiveAllocations(), base) << withLists;
  }
}

TEST(RuledTableRelease, FaultSweep) {
  // A 2 x 3 grid whose bottom line is broken: lines, joins, cells, the
  // extensions and the settling all allocate.
  const long base = VkbLiveAllocations();
  int reached = 0;
  for (long n = 1; n < 200; ++n) {
    RuledRun run;
    run.SetLines({{100, 600, 3, 100, 100}, {100, 600, 3, 250, 250}, {100, 250, 3, 400, 400}, {356, 344, 3, 400, 400}},
                 {{100, 300, 3, 100, 100}, {100, 300, 3, 300, 300}, {100, 300, 3, 500, 500}, {100, 300, 3, 700, 700}},
                 White(900, 600), 900, 600);
    const long before = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    const int r = run.BuildCells();
    const long calls = VkbFaultCalls(VKB_FAULT_ALLOC);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    if (calls < n) {  // the fault was not reached: the run is complete
      EXPECT_EQ(r, VKIP_OK);
      EXPECT_EQ(run.LiveCells().size(), 6u);
      reached = 1;
      (void)before;
      break;
    }
    EXPECT_TRUE(r == VKIP_ERR_FAIL || r == VKIP_OK) << n;
    run.Free();
    run.work.reset();
    EXPECT_EQ(VkbLiveAllocations(), base) << n;
  }
  EXPECT_EQ(reached, 1);
  EXPECT_EQ(VkbLiveAllocations(), base);
}

}  // namespace
