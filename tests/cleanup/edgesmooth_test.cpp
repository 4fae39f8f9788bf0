// Smoothing of 1-bit edges: bumps and nicks along a straight edge in both
// palette senses, the order of adjacent runs, long runs, the callback and
// the output region, refusals and injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cleanup_testing.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::Live;
using cleanuptest::MakePage;

SmoothOptions Smooth(uint32_t flags = 0, int length = 1) {
  SmoothOptions o{};
  o.recordSize = VKIP_SMOOTH_OPTIONS_SIZE;
  o._uFlags = flags;
  o._iLength = length;
  return o;
}

struct SeenRun {
  int kind, row, column, length, vertical;
  bool operator==(const SeenRun& r) const {
    return kind == r.kind && row == r.row && column == r.column && length == r.length && vertical == r.vertical;
  }
};
struct Recorder {
  std::vector<SeenRun> runs;
  std::vector<int> percents;
  int answer = 1;
};
int VKAPI Record(int kind, int row, int column, int length, int vertical, void* user) {
  auto* r = static_cast<Recorder*>(user);
  r->runs.push_back({kind, row, column, length, vertical});
  return r->answer;
}

// A black block from row 20 down, columns 10..49, on a 60 x 40 page.
bool Block(int x, int y) { return x >= 10 && x < 50 && y >= 20 && y < 35; }

TEST(SmoothEdges, BumpAndNickOnATopEdgeInBothSenses) {
  auto bumpy = [](int x, int y) { return (Block(x, y) && !(x == 30 && y == 20)) || (x == 20 && y == 19); };
  for (bool whiteFirst : {true, false}) {
    auto page = MakePage(60, 40, whiteFirst, bumpy);
    Recorder rec;
    SmoothOptions o = Smooth(0, 1);
    ASSERT_EQ(V_SmoothBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
    EXPECT_EQ(DiffPicture(page.get(), Block), "") << "white first " << whiteFirst;
    ASSERT_EQ(rec.runs.size(), 2u) << "white first " << whiteFirst;
    // Sense 2 (a set bit is ink): the top edge is seen going down; sense 1
    // going up. The bump turns white (0), the nick black (1).
    const SeenRun bump{0, 19, 20, 1, 0}, nick{1, 20, 30, 1, 0};
    EXPECT_TRUE((rec.runs[0] == bump && rec.runs[1] == nick) || (rec.runs[0] == nick && rec.runs[1] == bump));
  }
  // Which pass: with a callback stopping at the first run, the page of
  // sense 2 is smoothed in the downward pass, that of sense 1 upward: the
  // progress reached tells them apart.
  for (bool whiteFirst : {true, false}) {
    auto page = MakePage(60, 40, whiteFirst, bumpy);
    static int lastPercent;
    lastPercent = -1;
    VKStatusCallback oldCb = nullptr;
    void* oldData = nullptr;
    SwapStatusCallback([](int p, void*) { lastPercent = p; return 1; }, nullptr, &oldCb, &oldData);
    Recorder rec;
    rec.answer = 0;
    SmoothOptions o = Smooth(0, 1);
    const int r = V_SmoothBitmap(page.get(), &o, Record, &rec, 0);
    SwapStatusCallback(oldCb, oldData, nullptr, nullptr);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(DiffPicture(page.get(), bumpy), "");  // the stopped row is not written
    if (whiteFirst) EXPECT_LT(lastPercent, 20);
    else EXPECT_GE(lastPercent, 20);
  }
}

TEST(SmoothEdges, AdjacentRunsOrderAndLength) {
  // On the row above the block's top edge: a bump of 1 at column 20 and,
  // right after, on the edge row itself... both on row 19: a 1-pixel bump
  // at 20 followed by a 2-pixel white gap and a 2-pixel bump: bump (20),
  // nick (21, 22), bump (23, 24) are adjacent runs of row 19.
  auto ink = [](int x, int y) { return Block(x, y) || (y == 19 && (x == 20 || x == 23 || x == 24 || x == 25)); };
  // Row 19: 0..0 1 0 0 1 1 1 0..: runs bump[20,21) len 1, nick[21,23) len 2, bump[23,26) len 3.
  struct Case {
    uint32_t flags;
    SeenRun first;
  };
  const Case cases[] = {{0, {0, 19, 20, 1, 0}}, {0x100, {0, 19, 23, 3, 0}}};
  for (const Case& c : cases) {
    auto page = MakePage(60, 40, true, ink);
    Recorder rec;
    SmoothOptions o = Smooth(c.flags, 3);
    ASSERT_EQ(V_SmoothBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
    ASSERT_FALSE(rec.runs.empty());
    EXPECT_TRUE(rec.runs[0] == c.first) << "flags " << c.flags << ": " << rec.runs[0].column;
    // The nick next to the winner was cancelled and never reported.
    for (const SeenRun& r : rec.runs) EXPECT_FALSE(r.row == 19 && r.column == 21) << "flags " << c.flags;
  }
  // A run of 300 is reported with its full length.
  auto wide = [](int x, int y) { return (x >= 5 && x < 395 && y >= 20 && y < 30) || (y == 19 && x >= 50 && x < 350); };
  auto page = MakePage(400, 40, true, wide);
  Recorder rec;
  SmoothOptions o = Smooth(0x10, 400);
  ASSERT_EQ(V_SmoothBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  bool found = false;
  for (const SeenRun& r : rec.runs) found |= r.row == 19 && r.column == 50 && r.length == 300;
  EXPECT_TRUE(found);
}

TEST(SmoothEdges, FindOnlyRegionAndAnswers) {
  auto bumpy = [](int x, int y) { return (Block(x, y) && !(x == 30 && y == 20)) || (x == 20 && y == 19); };
  for (int view : {1, 6}) {
    Live live;
    {
      auto page = MakePage(60, 40, true, bumpy, view);
      SmoothOptions o = Smooth(0x2 | 0x10, 1);
      ASSERT_EQ(V_SmoothBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
      EXPECT_EQ(DiffPicture(page.get(), bumpy), "");
      ASSERT_NE(o._hRgn, nullptr);
      EXPECT_TRUE(PtInRegion(o._hRgn, 20, 19));
      EXPECT_TRUE(PtInRegion(o._hRgn, 30, 20));
      EXPECT_FALSE(PtInRegion(o._hRgn, 25, 25));
      cleanuptest::DeleteCallerRegion(o._hRgn);
    }
    EXPECT_TRUE(live.Same());
  }
  // Answer 2 keeps every run; the output handle gets its own copy and keeps
  // its record size.
  auto page = MakePage(60, 40, true, bumpy);
  Recorder rec;
  rec.answer = 2;
  BitmapRecord handle{};
  handle.recordSize = VKB_BITMAP_RECORD_SIZE_OLD;
  SmoothOptions o = Smooth(0x2 | 0x4, 1);
  o._bitmapRegion = &handle;
  o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE_OLD;
  ASSERT_EQ(V_SmoothBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  EXPECT_EQ(DiffPicture(page.get(), bumpy), "");
  EXPECT_EQ(handle.recordSize, VKB_BITMAP_RECORD_SIZE_OLD);
  EXPECT_NE(handle.pixelData, page->pixelData);
  FreeImageData(&handle);
}

TEST(SmoothEdges, RefusalsAndSmallPages) {
  static BitmapRecord handle;
  struct Case {
    const char* name;
    SmoothOptions o;
    int want;
  };
  auto with = [](uint32_t flags, int length, BitmapRecord* h) {
    SmoothOptions o = Smooth(flags, length);
    o._bitmapRegion = h;
    o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
    return o;
  };
  const Case cases[] = {
      {"length 0", Smooth(0, 0), VKIP_ERR_PARAM},
      {"flag 0x8", Smooth(0x8, 1), VKIP_ERR_PARAM},
      {"0x4 without 0x2", with(0x4, 1, &handle), VKIP_ERR_PARAM},
      {"0x4 without a handle", with(0x6, 1, nullptr), VKIP_ERR_PARAM},
  };
  for (const Case& c : cases) {
    auto page = MakePage(30, 20, false, Block);
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    SmoothOptions o = c.o;
    EXPECT_EQ(V_SmoothBitmap(page.get(), &o, nullptr, nullptr, 0), c.want) << c.name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
  }
  // A 2 x 2 page is done before the options are looked at.
  auto tiny = MakePage(2, 2, false, [](int x, int) { return x == 0; });
  SmoothOptions bad = Smooth(0x8, 0);
  EXPECT_EQ(V_SmoothBitmap(tiny.get(), &bad, nullptr, nullptr, 0), VKIP_OK);
  // A region fewer than three rows high: the row passes have no rows.
  auto page = MakePage(60, 40, true, [](int x, int y) { return Block(x, y) || (x == 20 && y == 19); });
  RECT r{0, 18, 60, 20};
  ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
  SmoothOptions o = Smooth(0, 1);
  EXPECT_EQ(V_SmoothBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);

  vkiptest::BadInputCodes codes = cleanuptest::OneBitCleanupCodes(VKIP_ERR_SIZE);
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  SmoothOptions o = Smooth(0, 1);
                  o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
                  return V_SmoothBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
                },
                [](BitmapRecord* out, int bits) { return cleanuptest::MakeOneBitFixture(out, bits, 30, 20, Block); },
                codes),
            "");
}

TEST(SmoothEdges, FaultSweep) {
  auto make = [](BitmapRecord* out) {
    auto p = MakePage(40, 30, true, [](int x, int y) {
      return (x >= 5 && x < 35 && y >= 10 && y < 25 && !(x == 12 && y == 10)) || (x == 20 && y == 9) || (x == 4 && y == 15);
    });
    return cleanuptest::HandOver(p, out);
  };
  vkiptest::SweepOptions so;
  so.pixelsMayChange = true;  // passes done before a failure stay done
  const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    SmoothOptions o = Smooth(0x2, 1);
    const int r = V_SmoothBitmap(b, &o, nullptr, nullptr, 0);
    if (o._hRgn) DeleteObject(o._hRgn);
    return r;
  }, so);
  EXPECT_EQ(report.failures, "");
  EXPECT_GT(report.allocPoints, 3);
}

}  // namespace
