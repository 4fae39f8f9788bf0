// GDI region <-> run list conversions, run-list subtraction and the edge
// strips of the border remover.
#include <cstring>

#include "vkpaint_fixture.h"

namespace vkpaint_test {
namespace {

// Checks the conversions between GDI regions and run lists, the subtraction of run lists, and the
// strip regions built from a list of widths. Results are painted into pixel masks and compared
// with masks filled by hand or with what CombineRgn gives for the same shapes. The tests own the
// regions and lists they make: regions go back through DeleteObject or the tracker, lists through
// FreeRegionRunList.
class Convert : public LeakCheck {};

// A failed conversion is recorded without ending the test, and the list may then be null, so
// callers check the result before they read it. The caller frees the list.
RunList* ListOf(HRGN rgn) {
  RunList* l = nullptr;
  EXPECT_EQ(RegionToRunList(rgn, &l), VKB_OK);
  return l;
}

TEST_F(Convert, RegionToRunListShapes) {
  struct Case {
    const char* name;
    std::vector<RECT> add, cut;  // union of add minus union of cut
    RECT bounds;
  };
  const Case cases[] = {
      {"rectangle", {{3, 2, 11, 7}}, {}, {3, 2, 11, 7}},
      {"hole", {{0, 0, 12, 10}}, {{4, 3, 8, 6}}, {0, 0, 12, 10}},
      {"touching pieces join", {{2, 1, 5, 4}, {5, 1, 9, 4}, {0, 4, 3, 6}}, {}, {0, 1, 9, 6}},
      {"comb", {{0, 0, 15, 3}}, {{1, 1, 2, 2}, {4, 1, 6, 2}, {9, 1, 10, 3}}, {0, 0, 15, 3}},
      {"empty", {}, {}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // CombineRgn needs an existing destination region, so the union starts from an empty one. The
    // cuts follow after the pieces have been joined, and the mask is filled in the same order.
    HRGN rgn = CreateRectRgn(0, 0, 0, 0);
    // The shapes reach at most column 14 and row 9, so a 16 by 12 mask leaves room for a run that
    // goes one pixel too far.
    Mask want(16, 12);
    for (const RECT& r : c.add) {
      HRGN p = CreateRectRgn(r.left, r.top, r.right, r.bottom);
      CombineRgn(rgn, rgn, p, RGN_OR);
      DeleteObject(p);
      want.fillRect(r.left, r.top, r.right, r.bottom);
    }
    for (const RECT& r : c.cut) {
      HRGN p = CreateRectRgn(r.left, r.top, r.right, r.bottom);
      CombineRgn(rgn, rgn, p, RGN_DIFF);
      DeleteObject(p);
      want.fillRect(r.left, r.top, r.right, r.bottom, 0);
    }
    RunList* l = ListOf(rgn);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(MaskOfRunList(l, 16, 12), want);
    EXPECT_EQ(l->boundsLeft, c.bounds.left);
    EXPECT_EQ(l->boundsTop, c.bounds.top);
    EXPECT_EQ(l->boundsRight, c.bounds.right);
    EXPECT_EQ(l->boundsBottom, c.bounds.bottom);
    if (c.add.empty()) {
      EXPECT_EQ(l->rowIndex, nullptr);
      EXPECT_EQ(l->runs, nullptr);
    }
    DeleteObject(rgn);
    FreeRegionRunList(l);
  }
}

TEST_F(Convert, RunCountsPerRow) {
  // A rectangle: one run in every row; with a hole: two in the hole's rows.
  HRGN rgn = CreateRectRgn(0, 0, 10, 6);
  HRGN hole = CreateRectRgn(3, 2, 6, 4);
  CombineRgn(rgn, rgn, hole, RGN_DIFF);
  RunList* l = ListOf(rgn);
  ASSERT_NE(l, nullptr);
  // The index counts values, not runs: one run is 2 and two runs are 4. The region begins at row
  // 0, so y is also the index of the row.
  for (int y = 0; y < 6; ++y) EXPECT_EQ(l->rowIndex[2 * y], (y == 2 || y == 3) ? 4u : 2u) << y;
  FreeRegionRunList(l);
  DeleteObject(rgn);
  DeleteObject(hole);
}

TEST_F(Convert, RegionToRunListRefusesNull) {
  RunList* l = nullptr;
  EXPECT_EQ(RegionToRunList(nullptr, &l), VKB_ERR_PARAM);
  EXPECT_EQ(l, nullptr);
}

TEST_F(Convert, RoundTripAgainstMasks) {
  for (unsigned seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    // A fixed seed gives the same generator sequence on a rerun, and the trace names the seed that
    // failed.
    std::mt19937 rng(seed);
    const int w = 24, h = 18;
    Mask want;
    HRGN rgn = RandomRegion(rng, w, h, 1 + seed % 9, want);
    // The expected mask is taken from the region itself, with a margin of 4, because the region
    // can reach past w and h. The mask that RandomRegion fills is not used here.
    Mask wantFull = MaskOfRegion(rgn, w + 4, h + 4);  // the region is not clipped here
    RunList* l = ListOf(rgn);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(MaskOfRunList(l, w + 4, h + 4), wantFull);
    HRGN back = nullptr;
    ASSERT_EQ(RunListToRegion(l, &back), VKB_OK);
    // EqualRgn compares the whole regions, so it also catches a difference that lies beyond the
    // mask.
    EXPECT_TRUE(EqualRgn(back, rgn));
    DeleteObject(back);
    DeleteObject(rgn);
    FreeRegionRunList(l);
  }
}

TEST_F(Convert, SubtractRunLists) {
  // a: rows 2..9; b: rows 4..6. Rows of a outside b keep their runs.
  HRGN ra = CreateRectRgn(1, 2, 14, 10);
  HRGN hole = CreateRectRgn(5, 3, 7, 5);
  // The hole and b meet in row 4: a has [1, 5) and [7, 14) there, b has [0, 4) and [9, 20), and
  // the difference is [4, 5) and [7, 9).
  CombineRgn(ra, ra, hole, RGN_DIFF);
  HRGN rb = CreateRectRgn(0, 4, 4, 7);
  HRGN rb2 = CreateRectRgn(9, 4, 20, 6);
  CombineRgn(rb, rb, rb2, RGN_OR);
  RunList* a = ListOf(ra);
  RunList* b = ListOf(rb);
  ASSERT_TRUE(a && b);

  RunList* d = nullptr;
  ASSERT_EQ(SubtractRunLists(&d, a, b), VKB_OK);
  HRGN want = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(want, ra, rb, RGN_DIFF);
  EXPECT_EQ(MaskOfRunList(d, 24, 12), MaskOfRegion(want, 24, 12));
  // These rows of a have no runs in b. Index entries count from the top of their own list, so each
  // list gets its own index, and the byte offsets are divided by 4 to step through the values.
  for (int y : {2, 3, 7, 8, 9}) {
    uint32_t i = uint32_t(y - d->boundsTop), ia = uint32_t(y - a->boundsTop);
    ASSERT_EQ(d->rowIndex[2 * i], a->rowIndex[2 * ia]) << y;
    EXPECT_EQ(0, memcmp(d->runs + d->rowIndex[2 * i + 1] / 4, a->runs + a->rowIndex[2 * ia + 1] / 4,
                        4 * a->rowIndex[2 * ia]))
        << y;
  }
  FreeRegionRunList(d);

  // a minus a: no run in any row.
  d = nullptr;
  ASSERT_EQ(SubtractRunLists(&d, a, a), VKB_OK);
  // Just the run bytes are fixed here; whether an index of empty rows remains is left open.
  EXPECT_EQ(d->runBytes, 0u);
  EXPECT_EQ(MaskOfRunList(d, 24, 12).count(), 0);
  FreeRegionRunList(d);

  EXPECT_EQ(SubtractRunLists(nullptr, a, b), VKB_ERR_PARAM);
  EXPECT_EQ(SubtractRunLists(&d, nullptr, b), VKB_ERR_PARAM);
  EXPECT_EQ(SubtractRunLists(&d, a, nullptr), VKB_ERR_PARAM);
  for (HRGN r : {ra, hole, rb, rb2, want}) DeleteObject(r);
  FreeRegionRunList(a);
  FreeRegionRunList(b);
}

TEST_F(Convert, SubtractRandomAgainstMasks) {
  for (unsigned seed = 100; seed < 120; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Mask ma, mb;
    HRGN ra = RandomRegion(rng, 20, 14, 5, ma);
    HRGN rb = RandomRegion(rng, 20, 14, 5, mb);
    RunList *a = ListOf(ra), *b = ListOf(rb), *d = nullptr;
    ASSERT_EQ(SubtractRunLists(&d, a, b), VKB_OK);
    HRGN want = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(want, ra, rb, RGN_DIFF);
    // The 24 by 18 mask is 4 larger each way than the 20 by 14 given to RandomRegion, so pixels
    // past that area are compared too.
    EXPECT_EQ(MaskOfRunList(d, 24, 18), MaskOfRegion(want, 24, 18));
    for (HRGN r : {ra, rb, want}) DeleteObject(r);
    for (RunList* l : {a, b, d}) FreeRegionRunList(l);
  }
}

class EdgeStrips : public LeakCheck {
 protected:
  // Takes over the region: it is painted into a mask and then deleted through the tracker. The
  // answer 1 shows that the strip builders return regions already registered there, so a caller
  // must not delete them again.
  Mask Strips(HRGN rgn, int w, int h) {
    EXPECT_NE(rgn, nullptr);
    Mask m = MaskOfRegion(rgn, w, h);
    EXPECT_EQ(DeleteTrackedObject(rgn, __LINE__, __FILE__), 1) << "not a tracked region";
    return m;
  }
};

TEST_F(EdgeStrips, RowStrips) {
  BitmapRecord bmp;
  MakeBitmap(bmp, 10, 5);
  const int32_t widths[5] = {0, 3, 12, -1, 1};
  // Front edge: [0, w); other side: [W - w, W); widths clipped to the bitmap.
  Mask front(10, 5), back(10, 5);
  for (int y = 0; y < 5; ++y) {
    // Row 1 has width 3 and gives [0, 3) in front and [7, 10) at the back. Row 2 asks for 12, is
    // cut to 10 and fills the row on both sides; 0 and -1 give no strip.
    int w = std::min(widths[y], 10);
    if (w > 0) {
      front.fillRect(0, y, w, y + 1);
      back.fillRect(10 - w, y, 10, y + 1);
    }
  }
  EXPECT_EQ(Strips(EdgeWidthsToRegion(1, 0, nullptr, &bmp, 5, widths), 10, 5), front);
  EXPECT_EQ(Strips(EdgeWidthsToRegion(2, 0, nullptr, &bmp, 5, widths), 10, 5), back);

  // Intersected with the bitmap's region.
  RECT r{1, 0, 8, 5};
  ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &r, VKP_COMBINE_SET), VKB_OK);
  Mask clipped = front;
  // The region spans columns 1 to 7, so columns 0, 8 and 9 drop out: row 1 shrinks from [0, 3) to
  // [1, 3), and the one-pixel strip of row 4 disappears.
  for (int y = 0; y < 5; ++y) {
    clipped.set(0, y, 0);
    for (int x = 8; x < 10; ++x) clipped.set(x, y, 0);
  }
  EXPECT_EQ(Strips(EdgeWidthsToRegion(1, 0, nullptr, &bmp, 5, widths), 10, 5), clipped);

  const int32_t zeros[5] = {0, 0, 0, 0, 0};
  HRGN none = EdgeWidthsToRegion(1, 0, nullptr, &bmp, 5, zeros);
  RECT box;
  // Widths that are all zero still give a region, an empty one that has to be released. A null
  // width array gives no region at all.
  EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);
  DeleteTrackedObject(none, __LINE__, __FILE__);
  EXPECT_EQ(EdgeWidthsToRegion(1, 0, nullptr, &bmp, 5, nullptr), nullptr);
  FreeImageData(&bmp);
}

TEST_F(EdgeStrips, TurnedColumnStrips) {
  // The turned page is W = 6 wide and H = 4 high; entry i is a column of the
  // unturned page (4 wide, 6 high).
  BitmapRecord bmp;
  MakeBitmap(bmp, 6, 4);
  const int32_t widths[4] = {2, 0, 6, 1};
  struct Case { int view, side; bool reversed, front; };
  // For views 1 and 6 the entries run from the right column to the left; for 2, 5 and 7 they run
  // left to right. The side picks the end of the column, and the same side can mean opposite ends:
  // side 1 starts at the top in view 1 but ends at the bottom in view 2.
  const Case cases[] = {
      {1, 1, true, true}, {1, 2, true, false}, {6, 1, true, true},
      {2, 1, false, false}, {5, 2, false, true}, {7, 1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "view " << c.view << " side " << c.side);
    bmp.viewCode = c.view;
    Mask want(4, 6);
    for (int i = 0; i < 4; ++i) {
      int w = widths[i];
      if (w <= 0) continue;
      // Reversed, entry 0 lands in column 4 - 0 - 1 = 3 and entry 3 in column 0. A width of 2
      // covers rows 0 and 1 at the front, or 4 and 5 at the back.
      int x = c.reversed ? 4 - i - 1 : i;
      want.fillRect(x, c.front ? 0 : 6 - w, x + 1, c.front ? w : 6);
    }
    EXPECT_EQ(Strips(EdgeWidthsToRegion(c.side, 1, nullptr, &bmp, 4, widths), 4, 6), want);
  }

  // With a region on the (turned) page, the saved unturned region decides.
  bmp.viewCode = 1;
  RECT all{0, 0, 6, 4};
  ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &all, VKP_COMBINE_SET), VKB_OK);
  // The saved region leaves out row 0 while the bitmap's own region covers the whole page, so the
  // result shows which of the two was used.
  HRGN savedRgn = CreateRectRgn(0, 1, 4, 6);
  RunList* saved = ListOf(savedRgn);
  Mask want(4, 6);
  want.fillRect(3, 1, 4, 2);  // entry 0, column 3, rows [0, 2) cut to row 1
  want.fillRect(1, 1, 2, 6);  // entry 2, column 1, rows [0, 6) cut to 1..5
  // entry 3 (column 0, row 0) lies outside the saved region
  EXPECT_EQ(Strips(EdgeWidthsToRegionTurned(1, saved, &bmp, 4, widths), 4, 6), want);
  EXPECT_NE(bmp.regionRuns, saved);  // the bitmap keeps its own region
  // The call only reads the saved list, which still belongs to the test.
  FreeRegionRunList(saved);
  DeleteObject(savedRgn);
  FreeImageData(&bmp);
}

}  // namespace
}  // namespace vkpaint_test
