// Ruling lines: the page searches on workers and on the calling thread,
// the per-line rules, and failures of workers and of the thread service.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cmath>
#include <vector>

#include "zoning/ruling_lines_internal.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#include "zoning_testing.h"

namespace {

using vkip_zoning::RulingLine;
using zoningtest::Ink;

// A 2000 x 1500 page with a 3 x 4 grid (4 horizontal and 5 vertical rules,
// 3 pixels thick) and words in its cells and below it (text-like specks
// without the page generator).
vkiptest::BitmapHolder GridPage() {
#ifdef VKIP_HAVE_PAGEGEN
  pagegen::GridFormOptions o;
  o.width = 2000;
  o.height = 1500;
  o.grids = {pagegen::GridSpec{pagegen::Box{200, 300, 1603, 753}, 3, 4, 3}};
  pagegen::Page g;
  std::string error;
  if (pagegen::RenderGridForm(o, &g, &error)) return zoningtest::PageFromGrey(g.width, g.height, g.clean);
  ADD_FAILURE() << error;
#endif
  std::vector<Ink> ink;
  for (int r = 0; r < 4; ++r) ink.push_back({200, 300 + 250 * r, 1800, 302 + 250 * r});
  for (int c = 0; c < 5; ++c) ink.push_back({200 + 400 * c, 300, 202 + 400 * c, 1052});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 6; ++k) ink.push_back({250 + 400 * c + 40 * k, 400 + 250 * r, 275 + 400 * c + 40 * k, 430 + 250 * r});
  return zoningtest::InkPage(2000, 1500, ink);
}

std::vector<RulingLine> Sorted(const std::vector<RulingLine>& in, int n) {
  std::vector<RulingLine> v(in.begin(), in.begin() + n);
  std::sort(v.begin(), v.end(), [](const RulingLine& a, const RulingLine& b) {
    return std::tie(a.horizontal, a.x1, a.y1) < std::tie(b.horizontal, b.x1, b.y1);
  });
  return v;
}

int Threads() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

TEST(RulingLines, ThreadedAndSingleThreadedSearchesAgree) {
  auto page = GridPage();
  std::vector<RulingLine> a(vkip_zoning::kMaxRulingLines), b(vkip_zoning::kMaxRulingLines);
  int32_t na = -1, nb = -1;
  ASSERT_EQ(vkip_zoning::FindRulingLinesThreaded(page.get(), a.data(), &na, 1), VKIP_OK);
  ASSERT_EQ(vkip_zoning::FindRulingLines(page.get(), b.data(), &nb, 1), VKIP_OK);
  ASSERT_EQ(na, 9);
  ASSERT_EQ(nb, 9);
  for (int i = 0; i < na; ++i) EXPECT_EQ(a[i].index, i);
  const auto sa = Sorted(a, na), sb = Sorted(b, nb);
  int horizontal = 0;
  for (int i = 0; i < 9; ++i) {
    horizontal += sa[i].horizontal;
    EXPECT_EQ(sa[i].horizontal, sb[i].horizontal);
    EXPECT_LE(std::abs(sa[i].x1 - sb[i].x1), 2) << i;
    EXPECT_LE(std::abs(sa[i].y1 - sb[i].y1), 2) << i;
    EXPECT_LE(std::abs(sa[i].x2 - sb[i].x2), 2) << i;
    EXPECT_LE(std::abs(sa[i].y2 - sb[i].y2), 2) << i;
  }
  EXPECT_EQ(horizontal, 4);
}

// Exact agreement of the two searches on grids whose rules lie at, just
// before and just after the middle row and column of the page, and dense
// grids whose rules cross every row and column band of the page.
TEST(RulingLines, ThreadedSearchMatchesTheCallingThreadAroundItsSplits) {
  struct GridCase {
    const char* what;
    int width, height;
    int x0, pitchX, columns;  // vertical rules at x0 + pitchX * c
    int y0, pitchY, rows;     // horizontal rules at y0 + pitchY * r
    int rule;
  };
  // Half of an A4 300-dpi page (the classic engine's table page) is
  // 1240 x 1754: its middle row is 877 and its middle column 620.
  std::vector<GridCase> cases = {
      {"a 3 x 3 grid with its third rule 2 rows below the middle", 1240, 1754, 150, 300, 3, 789, 45, 3, 2},
      {"dense grid over the whole page", 1240, 1754, 40, 61, 19, 30, 37, 45, 2},
      {"dense grid of thick rules", 1240, 1754, 25, 83, 14, 20, 53, 32, 4},
      {"dense grid of single-pixel rules, full size", 2480, 3508, 60, 170, 14, 50, 97, 35, 1},
  };
  for (int d : {-3, -2, -1, 0, 1, 2, 3}) {
    cases.push_back({"rules at the middle row and column", 1240, 1754, 620 + d - 200, 200, 2, 877 + d - 90, 90, 2, 1 + (d & 1) + (d == 0)});
  }
  for (const GridCase& c : cases) {
    std::vector<int> xs, ys;
    for (int i = 0; i <= c.columns; ++i) xs.push_back(c.x0 + c.pitchX * i);
    for (int i = 0; i <= c.rows; ++i) ys.push_back(c.y0 + c.pitchY * i);
    auto page = zoningtest::InkPage(c.width, c.height, zoningtest::Rules(xs, ys, c.rule));
    for (int fullSize : {0, 1}) {
      std::vector<RulingLine> a(vkip_zoning::kMaxRulingLines), b(vkip_zoning::kMaxRulingLines);
      int32_t na = -1, nb = -1;
      ASSERT_EQ(vkip_zoning::FindRulingLinesThreaded(page.get(), a.data(), &na, fullSize), VKIP_OK) << c.what;
      ASSERT_EQ(vkip_zoning::FindRulingLines(page.get(), b.data(), &nb, fullSize), VKIP_OK) << c.what;
      const std::string at = std::string(c.what) + " (x0 " + std::to_string(c.x0) + ", y0 " + std::to_string(c.y0) +
                             ", full size " + std::to_string(fullSize) + ")";
      EXPECT_EQ(nb, static_cast<int>(xs.size() + ys.size())) << at;
      ASSERT_EQ(na, nb) << at;
      const auto sa = Sorted(a, na), sb = Sorted(b, nb);
      for (int i = 0; i < na; ++i) {
        EXPECT_EQ(sa[i].horizontal, sb[i].horizontal) << at << " line " << i;
        EXPECT_EQ(std::tie(sa[i].x1, sa[i].y1, sa[i].x2, sa[i].y2, sa[i].length),
                  std::tie(sb[i].x1, sb[i].y1, sb[i].x2, sb[i].y2, sb[i].length))
            << at << " line " << i << ": (" << sa[i].x1 << "," << sa[i].y1 << ")-(" << sa[i].x2 << "," << sa[i].y2
            << ") against (" << sb[i].x1 << "," << sb[i].y1 << ")-(" << sb[i].x2 << "," << sb[i].y2 << ")";
      }
    }
  }
}

TEST(RulingLines, HalfSizeSearchesDoubleTheLines) {
  // (10, 20) to (110, 21) on a half-size page comes back doubled.
  auto page = zoningtest::InkPage(300, 200, {{10, 20, 110, 21}});
  std::vector<RulingLine> a(vkip_zoning::kMaxRulingLines), b(vkip_zoning::kMaxRulingLines);
  int32_t na = 0, nb = 0;
  ASSERT_EQ(vkip_zoning::FindRulingLinesThreaded(page.get(), a.data(), &na, 0), VKIP_OK);
  ASSERT_EQ(vkip_zoning::FindRulingLines(page.get(), b.data(), &nb, 0), VKIP_OK);
  for (const auto* l : {&a[0], &b[0]}) {
    EXPECT_EQ(l->x1, 20);
    EXPECT_EQ(l->y1, 40);
    EXPECT_EQ(l->x2, 220);
    EXPECT_EQ(l->y2, 42);
    EXPECT_EQ(l->length, 202);
    EXPECT_EQ(l->horizontal, 1);
  }
  EXPECT_EQ(na, 1);
  EXPECT_EQ(nb, 1);
}

TEST(RulingLines, NoHorizontalLineMeansNoVerticalSearchOnTheCallingThread) {
  auto page = zoningtest::InkPage(400, 400, {{100, 20, 102, 380}});
  std::vector<RulingLine> a(vkip_zoning::kMaxRulingLines);
  int32_t n = -1;
  ASSERT_EQ(vkip_zoning::FindRulingLines(page.get(), a.data(), &n, 1), VKIP_OK);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(vkip_zoning::FindRulingLinesThreaded(page.get(), a.data(), &n, 1), VKIP_OK);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(a[0].horizontal, 0);
}

// The per-line rules, on the callback itself: a line's far end and
// inclination from its region's box.
struct CallbackCase {
  const char* what;
  bool table, horizontal;
  int top, left, length;
  RECT box;  // inclusive
  bool kept;
  double inclination;
};

TEST(RulingLines, LineCallbackKeepsLinesBelowTheirLimits) {
  const CallbackCase cases[] = {
      // horizontal: slope (y2 - y1) / (x1 - x2)
      {"8.9 degrees kept", false, true, 0, 0, 10001, {0, 0, 10000, 1566}, true, -8.9008},
      {"9.0 degrees dropped", false, true, 0, 0, 10001, {0, 0, 10000, 1584}, false, 0},
      {"midway: the far end takes the box bottom", false, true, 5, 0, 101, {0, 0, 100, 10}, true, -2.862},
      // vertical: slope (x1 - x2) / (y2 - y1) towards the box right
      {"table: 6 degrees at 99 pixels dropped", true, false, 0, 0, 99, {0, 0, 105, 999}, false, 0},
      {"table: 6 degrees at 100 pixels kept", true, false, 0, 0, 100, {0, 0, 105, 999}, true, -6.0},
      {"table: a 6-degree horizontal line kept whatever its length", true, true, 0, 0, 20, {0, 0, 999, 105}, true,
       -6.0},
      {"page: 6 degrees at 99 pixels kept", false, false, 0, 0, 99, {0, 0, 105, 999}, true, -6.0},
      {"midway: the far end takes the box right", false, false, 0, 5, 101, {0, 0, 10, 100}, true, -2.862},
  };
  for (const CallbackCase& c : cases) {
    std::vector<RulingLine> list(vkip_zoning::kMaxRulingLines);
    vkip_zoning::LineFinderContext ctx{0, c.horizontal ? 1 : 0, nullptr, nullptr, list.data(), nullptr};
    HRGN region = CreateRectRegion(c.box.left, c.box.top, c.box.right + 1, c.box.bottom + 1, __LINE__, __FILE__);
    UntrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
    const int r = c.table ? vkip_zoning::RecordTableLine(region, c.top, c.left, c.length, &ctx)
                          : vkip_zoning::RecordPageLine(region, c.top, c.left, c.length, &ctx);
    EXPECT_EQ(r, 2) << c.what;
    ASSERT_EQ(ctx.count, c.kept ? 1 : 0) << c.what;
    if (!c.kept) continue;
    EXPECT_NEAR(list[0].inclination, c.inclination, 0.01) << c.what;
    if (c.horizontal) EXPECT_EQ(list[0].x2, c.box.right) << c.what;
    else EXPECT_EQ(list[0].y2, c.box.bottom) << c.what;
    if (std::string(c.what).rfind("midway", 0) == 0) {
      if (c.horizontal) EXPECT_EQ(list[0].y2, c.box.bottom) << c.what;
      else EXPECT_EQ(list[0].x2, c.box.right) << c.what;
    }
  }
  EXPECT_EQ(VkbLiveTrackedObjects(), 0);
}

TEST(RulingLines, ListsStopAtTheirLimit) {
  std::vector<RulingLine> list(vkip_zoning::kMaxRulingLines);
  vkip_zoning::LineFinderContext ctx{vkip_zoning::kMaxRulingLines, 1, nullptr, nullptr, list.data(), nullptr};
  HRGN region = CreateRectRegion(0, 0, 100, 2, __LINE__, __FILE__);
  UntrackResource(VKB_TRACK_GDI, region, __LINE__, __FILE__);
  EXPECT_EQ(vkip_zoning::RecordPageLine(region, 0, 0, 100, &ctx), 2);
  EXPECT_EQ(ctx.count, vkip_zoning::kMaxRulingLines);
}

TEST(RulingLines, FailuresOfWorkersAndOfTheThreadServiceFailTheSearch) {
  auto page = GridPage();
  std::vector<RulingLine> a(vkip_zoning::kMaxRulingLines);
  const long blocks = VkbLiveAllocations();
  const int threads = Threads();
  // Every allocation and every queued worker in turn: an error code, the
  // count written as 0, nothing left allocated and no thread left running.
  for (int kind : {VKB_FAULT_ALLOC, VKB_FAULT_POOL, VKB_FAULT_ROW}) {
    // Row calls are many (every page row each search reads): every 97th.
    const long step = kind == VKB_FAULT_ROW ? 97 : 1;
    for (long n = 1;; n += step) {
      int32_t count = -7;
      VkbFaultInjectAt(kind, n);
      const int r = vkip_zoning::FindRulingLinesThreaded(page.get(), a.data(), &count, 1);
      const long calls = VkbFaultCalls(kind);
      VkbFaultInjectAt(kind, 0);
      if (calls < n) {
        EXPECT_EQ(r, VKIP_OK);
        EXPECT_EQ(count, 9);
        break;
      }
      // A failure the engine absorbs (a region built another way) gives
      // the fault-free result.
      if (r == VKIP_OK) EXPECT_EQ(count, 9) << kind << " " << n;
      else EXPECT_EQ(count, 0) << kind << " " << n;
      EXPECT_TRUE(r == VKIP_OK || r < 0) << kind << " " << n;
      EXPECT_EQ(VkbLiveAllocations(), blocks) << kind << " " << n;
      // A joined worker's thread may take a moment to leave the process.
      for (int wait = 0; wait < 200 && Threads() != threads; ++wait) usleep(5000);
      EXPECT_EQ(Threads(), threads) << kind << " " << n;
      ASSERT_LT(n, 20000);
    }
  }
  // The calling-thread search starts no thread.
  VkbFaultInjectAt(VKB_FAULT_POOL, 0);
  std::vector<zoningtest::FoundTable> found;
  ASSERT_EQ(zoningtest::RunGridPipeline(page.get(), false, false, &found), VKIP_OK);
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_POOL), 0);
  EXPECT_EQ(found.size(), 1u);
}

}  // namespace
