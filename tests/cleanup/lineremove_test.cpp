// Line removal: lines traced, reported, gathered and erased; gaps, views,
// regions that cut bytes, the callback's answers, refusals, injected faults
// and a ruled form among the CCITT pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cleanup_testing.h"
#include "corpus.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_cleanup.h"

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::Live;
using cleanuptest::MakePage;

// A baseline for lines of 50 pixels or more; direction 1 searches horizontal lines, 2 vertical
// ones. A width limit of 1 still accepts a line two pixels wide, as the test that gathers every
// line relies on. _iGapLength stays zero unless a test sets it.
LineRemoveOptions Options(uint32_t direction, uint32_t flags = 0) {
  LineRemoveOptions o{};
  o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  o._uFlags = flags;
  o._iMinLineLength = 50;
  o._iMaxLineWidth = 1;
  o._iWall = 3;
  o._iMaxWallPercent = 10;
  o._uRemoveFlags = direction;
  return o;
}

// length runs along the line: rows for a vertical line, columns for a horizontal one.
struct Found {
  int top, left, length;
};
struct Recorder {
  std::vector<Found> lines;
  // The answer steers the search: 1 lets the line be erased, 2 leaves it and goes on, and 0 or a
  // negative value ends the call with that value.
  int answer = 1;
  std::vector<HRGN> regions;
};
// Region handles are kept when the call supplies them, and the test that asked for them deletes
// them afterwards. A null region is skipped, so the same callback serves calls with and without
// regions.
int VKAPI Record(HRGN region, int top, int left, int length, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->lines.push_back({top, left, length});
  if (region) r->regions.push_back(region);
  return r->answer;
}

TEST(LineRemove, VerticalLineErasedAndReported) {
  // Both colour orders are run because black may be stored as either bit value.
  for (bool whiteFirst : {false, true}) {
    // A one-pixel line of 100 rows and a short stroke that must stay.
    auto line = [](int x, int y) { return x == 50 && y >= 40 && y < 140; };
    // The stroke has 20 rows, under the minimum of 50, so it has to be neither reported nor
    // erased.
    auto stroke = [](int x, int y) { return x == 120 && y >= 10 && y < 30; };
    auto page = MakePage(200, 200, whiteFirst, [&](int x, int y) { return line(x, y) || stroke(x, y); });
    LineRemoveOptions o = Options(2);
    Recorder rec;
    ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
    ASSERT_EQ(rec.lines.size(), 1u);
    EXPECT_EQ(rec.lines[0].top, 40);
    EXPECT_EQ(rec.lines[0].left, 50);
    EXPECT_EQ(rec.lines[0].length, 100);
    EXPECT_EQ(DiffPicture(page.get(), stroke), "") << whiteFirst;

    // No callback: the same line goes; with flag 0x10 it is only found.
    auto again = MakePage(200, 200, whiteFirst, line);
    o._uFlags = 0x10;
    ASSERT_EQ(V_LineRemoveBitmap(again.get(), &o, nullptr, nullptr, 0), VKIP_OK);
    EXPECT_EQ(DiffPicture(again.get(), line), "");
    // The same page is used again. This works because the find-only call left the line in place,
    // and it shows that the flag alone made the difference.
    o._uFlags = 0;
    ASSERT_EQ(V_LineRemoveBitmap(again.get(), &o, nullptr, nullptr, 0), VKIP_OK);
    EXPECT_EQ(DiffPicture(again.get(), [](int, int) { return false; }), "");
  }
}

TEST(LineRemove, GapJoinedOnlyWithGapFlag) {
  // 48 rows, 3 white rows, 49 rows: no part alone reaches 50 rows.
  auto line = [](int x, int y) { return x == 60 && y >= 40 && y < 140 && (y < 88 || y > 90); };
  for (bool useGap : {false, true}) {
    auto page = MakePage(150, 180, false, line);
    // The gap length is 3 in both rounds, so the flag decides whether it has any effect.
    LineRemoveOptions o = Options(2, useGap ? 0x400 : 0);
    o._iGapLength = 3;
    Recorder rec;
    ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
    if (useGap) {
      ASSERT_EQ(rec.lines.size(), 1u);
      EXPECT_EQ(rec.lines[0].top, 40);
      // The bridged rows count towards the length: 48 + 3 + 49 = 100.
      EXPECT_EQ(rec.lines[0].length, 100);
      EXPECT_EQ(DiffPicture(page.get(), [](int, int) { return false; }), "");
    } else {
      EXPECT_TRUE(rec.lines.empty());
      EXPECT_EQ(DiffPicture(page.get(), line), "");
    }
  }
}

TEST(LineRemove, FollowsAStepAndStopsAtWalls) {
  // Vertical lines are searched on the mirrored page: page column 39 is the
  // first column searched. The line moves one column in halfway down.
  auto stepped = [](int x, int y) { return y >= 10 && y < 110 && x == (y < 60 ? 39 : 38); };
  auto page = MakePage(40, 130, false, stepped);
  LineRemoveOptions o = Options(2);
  Recorder rec;
  ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  // Each half has 50 rows and would qualify by itself, so a single report of 100 rows proves that
  // the trace followed the step instead of starting again.
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(rec.lines[0].length, 100);
  // The reported column belongs to the line's first row. The lower half stands at column 38.
  EXPECT_EQ(rec.lines[0].left, 39);
  EXPECT_EQ(DiffPicture(page.get(), [](int, int) { return false; }), "");

  // A negative wall makes every row a wall: nothing is a line.
  auto line = [](int x, int y) { return x == 20 && y >= 10 && y < 110; };
  auto walls = MakePage(40, 130, false, line);
  // Even a single pixel is wider than a limit of -1, so no row can count as part of a line.
  o._iWall = -1;
  ASSERT_EQ(V_LineRemoveBitmap(walls.get(), &o, nullptr, nullptr, 0), VKIP_OK);
  EXPECT_EQ(DiffPicture(walls.get(), line), "");

  // The last column searched and the last row are never part of a line:
  // page column 0 for vertical lines, the last page row for horizontal ones.
  auto edge = [](int x, int y) { return (x == 0 && y < 120) || (y == 129 && x < 40); };
  auto last = MakePage(40, 130, false, edge);
  // The options are built afresh because the case above left _iWall at -1, which would keep these
  // lines for the wrong reason.
  o = Options(2);
  ASSERT_EQ(V_LineRemoveBitmap(last.get(), &o, nullptr, nullptr, 0), VKIP_OK);
  o._uRemoveFlags = 1;
  // The bottom row is 40 pixels long. With the usual minimum of 50 it would stay for being too
  // short, so the minimum drops to 30 and the edge rule is what is tested.
  o._iMinLineLength = 30;
  ASSERT_EQ(V_LineRemoveBitmap(last.get(), &o, nullptr, nullptr, 0), VKIP_OK);
  EXPECT_EQ(DiffPicture(last.get(), edge), "");
}

TEST(LineRemove, HorizontalLineOnTurnedViewInCallerCoordinates) {
  // On view 1 a stored row is horizontal; on view 6 (stored columns shown
  // as rows) a stored column is. Positions come back in the caller's
  // stored coordinates either way.
  struct Case {
    int view, w, h;
    cleanuptest::Ink line;
    int top, left;
  };
  const Case cases[] = {
      {1, 260, 120, [](int x, int y) { return y == 70 && x >= 30 && x < 230; }, 70, 30},
      {6, 120, 260, [](int x, int y) { return x == 70 && y >= 30 && y < 230; }, 30, 70},
  };
  // The dot is too short to be a line. It must survive, and at the right place, which shows that
  // the page was turned back correctly after the search.
  auto dot = [](int x, int y) { return x == 5 && y == 5; };
  for (const Case& c : cases) {
    auto page = MakePage(c.w, c.h, true, [&](int x, int y) { return c.line(x, y) || dot(x, y); }, c.view);
    LineRemoveOptions o = Options(1, 0x2 | 0x8);
    Recorder rec;
    ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK) << c.view;
    // A horizontal search works on a turned page, so the view and width are checked to be the
    // caller's again.
    EXPECT_EQ(page->viewCode, c.view);
    EXPECT_EQ(page->pixelWidth, c.w);
    ASSERT_EQ(rec.lines.size(), 1u) << c.view;
    EXPECT_EQ(rec.lines[0].top, c.top) << c.view;
    EXPECT_EQ(rec.lines[0].left, c.left) << c.view;
    EXPECT_EQ(rec.lines[0].length, 200) << c.view;
    EXPECT_EQ(DiffPicture(page.get(), dot), "") << c.view;
    ASSERT_EQ(rec.regions.size(), 1u);
    // The region given to the callback and the one gathered in the options must both match the
    // line pixel for pixel, in stored coordinates. The dot at (5, 5) must be in neither.
    for (HRGN r : {rec.regions[0], o._hRgn})
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) ASSERT_EQ(PtInRegion(r, x, y) != 0, c.line(x, y)) << c.view;
    // These are two separate handles, and the caller owns both.
    DeleteObject(rec.regions[0]);
    DeleteObject(o._hRgn);
  }
}

TEST(LineRemove, FindOnlyCallbackGathersEveryLine) {
  auto lines = [](int x, int y) {
    return (x == 20 && y >= 10 && y < 90) || ((x == 60 || x == 61) && y >= 5 && y < 105);
  };
  // The counts are taken before the page is made. The page therefore has to be released before
  // they are compared at the end.
  Live live;
  auto page = MakePage(100, 120, false, lines);
  LineRemoveOptions o = Options(2, 0x2 | 0x8);
  Recorder rec;
  // With 2 the lines stay on the page but still go into the gathered region.
  rec.answer = 2;
  ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  EXPECT_EQ(DiffPicture(page.get(), lines), "");
  ASSERT_EQ(rec.lines.size(), 2u);
  ASSERT_NE(o._hRgn, nullptr);
  // The gathered region is the union of both lines, including the one that is two columns wide.
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 100; ++x)
      ASSERT_EQ(PtInRegion(o._hRgn, x, y) != 0, lines(x, y)) << x << "," << y;
  DeleteObject(o._hRgn);
  for (HRGN r : rec.regions) DeleteObject(r);
  // A callback answering 0 ends the call with 0 and hands nothing over.
  o._hRgn = nullptr;
  // The fresh recorder forgets the earlier region handles, so they have to be deleted before this
  // point.
  rec = Recorder{};
  rec.answer = 0;
  EXPECT_EQ(V_LineRemoveBitmap(page.get(), &o, Record, &rec, 0), 0);
  // The page still holds both lines, so one report means the search stopped at once.
  EXPECT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(o._hRgn, nullptr);
  for (HRGN r : rec.regions) DeleteObject(r);
  page.reset();
  EXPECT_TRUE(live.Same());
}

// user points to a counter. The first line gets the answer 1 and is erased, despite the callback's
// name; the second gets -1, which becomes the result of the call.
int VKAPI KeepFirstStopSecond(HRGN, int, int, int, void* user) {
  return ++*static_cast<int*>(user) == 1 ? 1 : -1;
}

TEST(LineRemove, StopAfterAnEraseKeepsWhatWasErasedForVerticalLines) {
  // Vertical lines are searched from the right: the line at column 60 comes first.
  auto left = [](int x, int y) { return x == 20 && y >= 10 && y < 90; };
  auto right = [](int x, int y) { return x == 60 && y >= 10 && y < 90; };
  auto page = MakePage(100, 120, false, [&](int x, int y) { return left(x, y) || right(x, y); });
  // A gathered region is asked for so that the test can check it is withheld. One line has been
  // erased by the time the search stops, yet _hRgn stays null.
  LineRemoveOptions o = Options(2, 0x2);
  int calls = 0;
  EXPECT_EQ(V_LineRemoveBitmap(page.get(), &o, KeepFirstStopSecond, &calls, 0), -1);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(o._hRgn, nullptr);
  // The erasure is not rolled back: column 60 is gone and column 20, where the stop came, is
  // untouched.
  EXPECT_EQ(DiffPicture(page.get(), left), "");
}

TEST(LineRemove, RegionEdgeInsideAByteKeepsPixelsOutside) {
  // A 4-pixel wide line at columns 10..13 and a stripe at column 8; the
  // region starts at column 12, in the middle of byte 8..15.
  auto ink = [](int x, int y) { return y >= 10 && y < 110 && (x == 8 || (x >= 10 && x <= 13)); };
  for (bool whiteFirst : {false, true}) {
    auto page = MakePage(64, 130, whiteFirst, ink);
    // Inside the region the line is just columns 12 and 13, narrow enough for the width limit of
    // 1.
    RECT keep = {12, 0, 64, 130};
    ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &keep, VKP_COMBINE_SET), VKIP_OK);
    LineRemoveOptions o = Options(2);
    ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
    // Columns 8, 10 and 11 share a byte with the erased 12 and 13, so the erase has to mask bits
    // at the region's edge. Clearing whole bytes would take them too.
    EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return ink(x, y) && x < 12; }), "") << whiteFirst;
    EXPECT_TRUE(ImageHasRegion(page.get()));
  }
}

TEST(LineRemove, OutputBitmapHoldsItsOwnCopy) {
  auto line = [](int x, int y) { return x == 30 && y >= 5 && y < 95; };
  for (int view : {1, 6}) {
    Live live;
    {
      auto page = MakePage(60, 100, false, line, view);
      vkiptest::BitmapHolder out;
      // The output record is set to the older size, and the options below state the same size. The
      // call has to fill a record of that size and leave recordSize as it was.
      out->recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
      // A stored column shows as a row on view 6.
      LineRemoveOptions o = Options(view == 1 ? 2 : 1, 0x2 | 0x4 | 0x8);
      o._bitmapRegion = out.get();
      o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE_OLD;
      ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
      EXPECT_EQ(out->recordSize, VKIP_BITMAP_RECORD_SIZE_OLD);
      // The output must own its pixels. With a shared buffer the two holders would both free it.
      EXPECT_NE(out->pixelData, page->pixelData);
      EXPECT_EQ(out->viewCode, view);
      ASSERT_TRUE(ImageHasRegion(out.get()));
      uint32_t area = 0;
      ImageRegionArea(out.get(), &area);
      // The line covers rows 5 to 94 in one column, which makes 90 pixels.
      EXPECT_EQ(area, 90u);
      // The copy shows the page after the erasure, so the line lives on in its region and not in
      // its pixels.
      EXPECT_EQ(DiffPicture(out.get(), [](int, int) { return false; }), "");
    }
    // Both holders have gone out of scope by now, so anything still counted was left behind by the
    // call.
    EXPECT_TRUE(live.Same()) << view;
  }
}

TEST(LineRemove, SearchMaskAndRectangle) {
  // The zoning path: the page stands in the search frame, the mask's zero
  // bytes are ink, and only the rectangle is searched.
  auto page = MakePage(80, 120, true, [](int, int) { return false; });
  // A two-pixel line along the rectangle's right edge: outside the
  // rectangle nothing is ink, whatever the palette, so it stays a line.
  vkiptest::BitmapHolder mask = vkiptest::MakeBitmap(80, 120, 8, [](int x, int y) -> uint64_t {
    return ((x == 20 || x == 71 || x == 72) && y >= 10 && y < 110) ? 0 : 255;
  });
  LineRemoveOptions o = Options(2);
  const RECT rect = {40, 0, 72, 119};
  Recorder rec;
  ASSERT_EQ(LineRemoveBitmapInternal(page.get(), &o, Record, &rec, 0, 1, 1, mask.get(), &rect), VKIP_OK);
  ASSERT_EQ(rec.lines.size(), 1u);
  // The mask is in the search frame and positions are mirrored back: the line's right end at
  // column 72 becomes 80 - 1 - 72 = 7. The line at column 20 lies left of the rectangle and is not
  // reported.
  EXPECT_EQ(rec.lines[0].left, 80 - 1 - 72);
  EXPECT_EQ(rec.lines[0].top, 10);
  // The rectangle is inclusive: a line on its last column is searched too.
  const RECT last = {40, 0, 71, 119};
  Recorder edge;
  // With the rectangle ending at 71, the line at columns 71 and 72 is cut to one column and its
  // reported left end moves from 7 to 8.
  ASSERT_EQ(LineRemoveBitmapInternal(page.get(), &o, Record, &edge, 0, 1, 1, mask.get(), &last), VKIP_OK);
  ASSERT_EQ(edge.lines.size(), 1u);
  EXPECT_EQ(edge.lines[0].left, 80 - 1 - 71);
  // The calls above pass 0 for the argument after the user pointer. A 1 there must be refused.
  EXPECT_EQ(LineRemoveBitmapInternal(page.get(), &o, Record, &rec, 1, 0, 0, nullptr, nullptr), VKIP_ERR_PARAM);
}

struct Progress {
  std::vector<int> seen;
  int stopAt = -1;  // answer 7 at this report
};
int VKAPI OnProgress(int percent, void* user) {
  auto* p = static_cast<Progress*>(user);
  p->seen.push_back(percent);
  // The report is stored first, so size() - 1 is its own zero-based index. The default stopAt of
  // -1 never matches, which lets a run go to its end.
  return static_cast<int>(p->seen.size()) - 1 == p->stopAt ? 7 : 1;
}

TEST(LineRemove, ProgressAndStops) {
  auto line = [](int x, int y) { return x == 30 && y >= 5 && y < 95; };
  for (uint32_t direction : {1u, 2u}) {
    // For the horizontal direction the coordinates are swapped. That line starts at column 5 and
    // is cut off by the page edge at 60, which still leaves more than the required 50 pixels.
    auto page = MakePage(60, 100, false, [&](int x, int y) { return direction == 2 ? line(x, y) : line(y, x); });
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    Progress p;
    VKStatusCallback old = nullptr;
    void* oldData = nullptr;
    // The callback keeps a pointer to p, so p is reset in place between runs. The old callback has
    // to go back at the end of the round, before p disappears.
    SwapStatusCallback(OnProgress, &p, &old, &oldData);
    LineRemoveOptions o = Options(direction);
    EXPECT_EQ(V_LineRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
    // Rising from 0 to 100, the remainder carried so that the search's end
    // is reached exactly. The horizontal search runs from 11 to 90 between
    // the shares of the quarter turns: 0 and 10 before it, 91 and 100 after.
    ASSERT_GE(p.seen.size(), 4u);
    EXPECT_EQ(p.seen.front(), 0);
    EXPECT_EQ(p.seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(p.seen.begin(), p.seen.end()));
    if (direction == 1) {
      const size_t n = p.seen.size();
      EXPECT_EQ(std::vector<int>(p.seen.begin(), p.seen.begin() + 3), (std::vector<int>{0, 10, 11}));
      EXPECT_EQ(std::vector<int>(p.seen.end() - 3, p.seen.end()), (std::vector<int>{90, 91, 100})) << n;
    }
    // The number of reports is kept so that a later run on an equal page can be stopped at exactly
    // the last one.
    const size_t reports = p.seen.size();
    const auto done = vkiptest::BitmapSnapshot::Take(page.get());

    // A stop on the way: its answer comes back; a horizontal search leaves
    // the pixels, a vertical one has not met the line yet either.
    auto again = MakePage(60, 100, false, [&](int x, int y) { return direction == 2 ? line(x, y) : line(y, x); });
    p = Progress{};
    // Report 2 of a horizontal run is the 11 that opens the search, after the page has been
    // turned. For a vertical run, report 1 is the first one after the opening 0.
    p.stopAt = direction == 1 ? 2 : 1;
    EXPECT_EQ(V_LineRemoveBitmap(again.get(), &o, nullptr, nullptr, 0), 7);
    // For the horizontal direction this also shows that a stopped search still turns the page
    // back, since the snapshot would otherwise differ.
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(again.get()).Diff(before), "");
    // A stopped search's turn back reports nothing.
    if (direction == 1) {
      EXPECT_EQ(p.seen, (std::vector<int>{0, 10, 11}));
    }

    // A stop at the last report, after the lines went: its answer comes
    // back and no region is handed over.
    auto late = MakePage(60, 100, false, [&](int x, int y) { return direction == 2 ? line(x, y) : line(y, x); });
    p = Progress{};
    p.stopAt = static_cast<int>(reports) - 1;
    LineRemoveOptions withRegion = Options(direction);
    withRegion._uFlags |= 0x2;
    EXPECT_EQ(V_LineRemoveBitmap(late.get(), &withRegion, nullptr, nullptr, 0), 7);
    EXPECT_EQ(withRegion._hRgn, nullptr);
    // The pixels equal those of the completed run: a stop at the last report changes the answer
    // and withholds the region but does not bring the lines back.
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(late.get()).Diff(done), "");
    SwapStatusCallback(old, oldData, nullptr, nullptr);
  }
}

TEST(LineRemove, KeepWorkingViewLeavesTheSearchFrame) {
  auto dot = [](int x, int y) { return x == 3 && y == 10; };
  LineRemoveOptions o = Options(2);
  auto mirrored = MakePage(40, 30, false, dot);
  // The dot is no line, so nothing is erased and the result shows the frame alone. Mirroring takes
  // column 3 to 40 - 1 - 3 = 36.
  ASSERT_EQ(LineRemoveCore(mirrored.get(), &o, nullptr, nullptr, 1, 1, nullptr, nullptr), VKIP_OK);
  EXPECT_EQ(DiffPicture(mirrored.get(), [](int x, int y) { return x == 36 && y == 10; }), "");
  o._uRemoveFlags = 1;
  auto transposed = MakePage(40, 30, false, dot);
  ASSERT_EQ(LineRemoveCore(transposed.get(), &o, nullptr, nullptr, 1, 1, nullptr, nullptr), VKIP_OK);
  // Transposing swaps the coordinates, so the page is now 30 wide and the dot moves from (3, 10)
  // to (10, 3).
  EXPECT_EQ(transposed->pixelWidth, 30);
  EXPECT_EQ(DiffPicture(transposed.get(), [](int x, int y) { return x == 10 && y == 3; }), "");
}

// ------------------------------------------------------------- refusals

int MakeFixture(BitmapRecord* out, int bits) {
  // The one-bit fixture holds a column of 70 black rows, long enough to be removed, so a call that
  // should have been refused would leave a visible change. Its record is copied to out and the
  // holder is then blanked, so out alone owns the pixels.
  if (bits == 1) {
    auto p = MakePage(40, 80, false, [](int x, int y) { return x == 10 && y < 70; });
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  }
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 16, bits, bits == 32 ? 2 : 1, nullptr, 1, nullptr, 0);
}

TEST(LineRemove, RefusesBadInputsWithoutTouchingThePage) {
  vkiptest::BadInputCodes codes;
  codes.bits = 1;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  codes.optionSize = VKIP_ERR_SIZE;
  auto call = [](const vkiptest::CallInput& in) {
    LineRemoveOptions o = Options(2);
    o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
    return V_LineRemoveBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");

  struct Case {
    const char* name;
    // Each function damages one thing in an otherwise valid call. A null pointer stands for the
    // case where no options are passed at all.
    void (*spoil)(LineRemoveOptions*, BitmapRecord*);
    int want;
  };
  // The lambdas below capture nothing, as conversion to a plain function pointer demands. They can
  // still use this record because it is static.
  static BitmapRecord handle;
  // The gap and variance rows also set flags 0x400 and 0x800, so the negative value is in use. The
  // width and wall share rows probe just outside their ranges: 0 and 101 for a width of 1 to 100,
  // -1 and 101 for a share of 0 to 100.
  const Case cases[] = {
      {"null options", nullptr, VKIP_ERR_NULL},
      {"flag outside the mask", [](LineRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x20; }, VKIP_ERR_PARAM},
      {"length 0", [](LineRemoveOptions* o, BitmapRecord*) { o->_iMinLineLength = 0; }, VKIP_ERR_PARAM},
      {"width 0", [](LineRemoveOptions* o, BitmapRecord*) { o->_iMaxLineWidth = 0; }, VKIP_ERR_PARAM},
      {"width 101", [](LineRemoveOptions* o, BitmapRecord*) { o->_iMaxLineWidth = 101; }, VKIP_ERR_PARAM},
      {"wall share -1", [](LineRemoveOptions* o, BitmapRecord*) { o->_iMaxWallPercent = -1; }, VKIP_ERR_PARAM},
      {"wall share 101", [](LineRemoveOptions* o, BitmapRecord*) { o->_iMaxWallPercent = 101; }, VKIP_ERR_PARAM},
      {"negative gap", [](LineRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x400; o->_iGapLength = -1; }, VKIP_ERR_PARAM},
      {"negative variance", [](LineRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x800; o->_iVariance = -1; }, VKIP_ERR_PARAM},
      {"direction 3", [](LineRemoveOptions* o, BitmapRecord*) { o->_uRemoveFlags = 3; }, VKIP_ERR_PARAM},
      {"direction 0", [](LineRemoveOptions* o, BitmapRecord*) { o->_uRemoveFlags = 0; }, VKIP_ERR_PARAM},
      {"0x4 without 0x2", [](LineRemoveOptions* o, BitmapRecord*) {
         o->_uFlags = 0x4; o->_bitmapRegion = &handle; o->_uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE; }, VKIP_ERR_PARAM},
      {"0x4 without a handle", [](LineRemoveOptions* o, BitmapRecord*) { o->_uFlags = 0x6; }, VKIP_ERR_PARAM},
      {"0x4 with a bad handle size", [](LineRemoveOptions* o, BitmapRecord*) {
         o->_uFlags = 0x6; o->_bitmapRegion = &handle; o->_uBitmapRegionSize = 300; }, VKIP_ERR_PARAM},
      {"8 bits", [](LineRemoveOptions*, BitmapRecord* b) { b->bitDepth = 8; }, VKIP_ERR_DEPTH},
      {"grey palette", [](LineRemoveOptions*, BitmapRecord* b) {
         b->paletteEntries[0] = b->paletteEntries[1] = RGBQUAD{128, 128, 128, 0}; }, VKIP_ERR_PALETTE},
  };
  for (const Case& c : cases) {
    auto page = MakePage(40, 80, false, [](int x, int y) { return x == 10 && y < 70; });
    LineRemoveOptions o = Options(2);
    const BitmapRecord saved = *page.get();
    const RGBQUAD pal[2] = {page->paletteEntries[0], page->paletteEntries[1]};
    if (c.spoil) c.spoil(&o, page.get());
    // The snapshot follows the damage, so the comparison covers what the call did and not what the
    // case did.
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    EXPECT_EQ(V_LineRemoveBitmap(page.get(), c.spoil ? &o : nullptr, nullptr, nullptr, 0), c.want) << c.name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    // The depth and palette are restored before the holder releases the page at the end of the
    // round.
    page->bitDepth = saved.bitDepth;
    page->paletteEntries[0] = pal[0];
    page->paletteEntries[1] = pal[1];
  }
}

TEST(LineRemove, FaultSweep) {
  auto make = [](BitmapRecord* out) {
    // The picture has a vertical line of 80 rows, a horizontal one of 60 columns that crosses it,
    // and a small block that is no line. Both directions thus have something to erase and gather
    // when an allocation fails.
    auto p = MakePage(64, 90, false, [](int x, int y) {
      return (x == 10 && y < 80) || (y == 40 && x < 60) || (x > 30 && x < 34 && y > 20 && y < 26);
    });
    // The region starts at column 3, inside a byte, and leaves 57 columns of the horizontal line,
    // still above the minimum of 40 set below.
    RECT r = {3, 0, 64, 90};
    SetImageRegionRect(p.get(), nullptr, &r, VKP_COMBINE_SET);
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  for (uint32_t direction : {1u, 2u}) {
    auto call = [direction](BitmapRecord* b) {
      LineRemoveOptions o = Options(direction, 0x2 | 0x8);
      o._iMinLineLength = 40;
      const int r = V_LineRemoveBitmap(b, &o, nullptr, nullptr, 0);
      // A successful round hands over a region. It is deleted here so that it does not outlive the
      // round.
      if (o._hRgn) DeleteObject(o._hRgn);
      return r;
    };
    const auto report = vkiptest::RunFaultSweep(make, call);
    EXPECT_EQ(report.failures, "") << direction;
    // Several allocation points must be reached, or the sweep would hardly have tried the paths it
    // is meant to cover.
    EXPECT_GT(report.allocPoints, 3);
  }
}

// ------------------------------------------------------------- real page

long InkIn(const std::vector<std::vector<bool>>& p, int x0, int y0, int x1, int y1) {
  // The right and bottom bounds are exclusive, so passing the width and height covers the whole
  // page.
  long n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += p[y][x];
  return n;
}

TEST(LineRemove, RuledFormLosesItsLinesButKeepsItsText) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  vkiptest::BitmapHolder page;
  std::string err;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &err)) << err;
  const auto before = cleanuptest::Picture(page.get());
  const int w = page->pixelWidth, h = page->pixelHeight;
  // Both directions run on the same page one after the other, so the vertical search sees what the
  // horizontal one left.
  for (uint32_t direction : {1u, 2u}) {
    LineRemoveOptions o = Options(direction, 0x200 | 0x400);
    o._iMinLineLength = 150;
    o._iMaxLineWidth = 6;
    o._iWall = 8;
    o._iMaxWallPercent = 40;
    o._iGapLength = 2;
    ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
  }
  const auto after = cleanuptest::Picture(page.get());
  // Long horizontal runs (ruling) mostly gone; ink between them largely kept.
  auto longRuns = [&](const std::vector<std::vector<bool>>& p) {
    long n = 0;
    for (int y = 0; y < h; ++y) {
      int run = 0;
      // The loop goes one step past the last column. Without that step a run reaching the right
      // edge would never be closed and counted.
      for (int x = 0; x <= w; ++x) {
        if (x < w && p[y][x]) { ++run; continue; }
        // Runs under 300 pixels are taken as text or small marks and do not count as ruling.
        if (run >= 300) n += run;
        run = 0;
      }
    }
    return n;
  };
  const long ruledBefore = longRuns(before), ruledAfter = longRuns(after);
  // The page must hold plenty of ruling to begin with, or the next check would say little.
  ASSERT_GT(ruledBefore, 10000);
  EXPECT_LT(ruledAfter, ruledBefore / 10);
  const long inkBefore = InkIn(before, 0, 0, w, h), inkAfter = InkIn(after, 0, 0, w, h);
  // Ruling is taken off first, since it is supposed to go. With 100000 black pixels, 40000 of them
  // ruling, more than 42000 must remain, which is 70 percent of the other 60000.
  EXPECT_GT(inkAfter, (inkBefore - ruledBefore) * 7 / 10);
}

}  // namespace
