// Dotted and dashed lines as groups of rectangles, and the margin column of
// equal marks, on component records filled directly.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_cleanup.h"

namespace {

using namespace vkip_zoning;

// A component of the component pass (inclusive sides) with the fields the
// searches read.
ZoningComponent Comp(int left, int top, int w, int h, bool speck = true, float density = 1.0f) {
  // Value initialisation clears the fields not set here, excludeA and excludeB among them, which
  // the tests later count as marks.
  ZoningComponent c{};
  c.left = left;
  c.top = top;
  // Sides are inclusive: a 3 wide component at left 40 ends at 42, not 43.
  c.right = left + w - 1;
  c.bottom = top + h - 1;
  c.width = w;
  c.height = h;
  c.inkCount = w * h;
  c.density = density;
  c.isSpeck = speck ? 1 : 0;
  return c;
}

// n dots of 3 x 3 at row `top`, `distance` columns apart (left of the next
// minus right of the previous).
void AddRow(std::vector<ZoningComponent>& c, int n, int left, int top, int distance, int size = 3) {
  // The step from dot to dot is size - 1 + distance. With size 3 and distance 6 it is 8, so dots
  // cover 40..42 and 48..50, and 48 - 42 gives back the 6.
  for (int i = 0; i < n; ++i) c.push_back(Comp(left + i * (size - 1 + distance), top, size, size));
}

// Scattered specks, one per row band and column band, far from each other.
void AddStrays(std::vector<ZoningComponent>& c, int n, int firstRow) {
  // The remainder applies to 31 * i alone, so the columns stay within 900..1399, right of the rows
  // and columns of dots the tests build.
  for (int i = 0; i < n; ++i) c.push_back(Comp(900 + 31 * i % 500, firstRow + 37 * i, 2, 2));
}

// A component counts once if excludeA is nonzero, whatever the value, so strays marked by mistake
// would raise the total too.
int Marked(const std::vector<ZoningComponent>& c) {
  int k = 0;
  for (const ZoningComponent& z : c) k += z.excludeA != 0;
  return k;
}

// Owns the groups a search hands back. The destructor also runs when an ASSERT leaves the test
// early, and when no group was found (null and 0).
struct Found {
  RectListZoneData* groups = nullptr;
  int32_t count = 0;
  ~Found() { FreeDottedLineGroups(groups, count); }
};

TEST(DottedLines, CasesOfTheRowSearch) {
  struct Case {
    const char* name;
    int dots, row, distance, strays, speckCount;
    int groups, marked;
  };
  // Dots are 3 high, so the spacing limit is 3 x 3 = 9, tried with 10 and 8. In each case
  // speckCount equals dots plus strays. The row 15 case shows that marking and grouping are
  // separate results: eight marks, yet no group.
  const Case cases[] = {
      {"seven dots form a group", 7, 100, 6, 3, 10, 1, 7},
      {"six dots form none", 6, 100, 6, 4, 10, 0, 0},  // the window holds 6 < 7
      {"spacing above 3 x hMax", 8, 100, 10, 2, 10, 0, 0},
      {"spacing just below 3 x hMax", 8, 100, 8, 2, 10, 1, 8},
      {"line above row 21 marked only", 8, 15, 6, 2, 10, 0, 8},
      {"nine specks: no search", 9, 100, 6, 0, 9, 0, 0},
      {"ten specks: searched", 9, 100, 6, 1, 10, 1, 9},
  };
  for (const Case& k : cases) {
    std::vector<ZoningComponent> c;
    AddRow(c, k.dots, 40, k.row, k.distance);
    AddStrays(c, k.strays, 300);
    Found f;
    // The 0 after speckCount asks for rows; the column test passes 1 there.
    FindDottedLines(c.data(), static_cast<int>(c.size()), k.speckCount, 0, &f.groups, &f.count, 1600, 1200);
    EXPECT_EQ(f.count, k.groups) << k.name;
    EXPECT_EQ(f.groups != nullptr, k.groups > 0) << k.name;
    EXPECT_EQ(Marked(c), k.marked) << k.name;
    if (k.groups == 1) {
      ASSERT_EQ(f.groups[0]._count, k.dots) << k.name;
      EXPECT_EQ(f.groups[0]._value, 0) << k.name;
      for (int i = 0; i < k.dots; ++i) {
        const RECT& r = f.groups[0]._rects[i];
        // AddRow ran before AddStrays, so component i is the i-th dot from the left, and the group
        // must list its rectangles in that order.
        EXPECT_EQ(r.left, c[static_cast<size_t>(i)].left) << k.name;
        EXPECT_EQ(r.top, k.row) << k.name;
        EXPECT_EQ(r.right, c[static_cast<size_t>(i)].right) << k.name;
        EXPECT_EQ(r.bottom, k.row + 2) << k.name;
      }
    }
  }
}

TEST(DottedLines, SixDotsAreMarkedButSegmentsNeedSeven) {
  // Six dots and, far to the right, a pair at the same spacing: the window
  // holds 8 specks at an even spacing (6 of 7 distances), so all are
  // marked, but neither segment has more than 6 components.
  std::vector<ZoningComponent> c;
  AddRow(c, 6, 40, 100, 6);
  // The sixth dot ends at column 82, so the distances are five of 6, one of 318 and one more of 6.
  // The long one cuts the row into segments of 6 and 2.
  AddRow(c, 2, 400, 100, 6);
  AddStrays(c, 2, 300);
  Found f;
  FindDottedLines(c.data(), static_cast<int>(c.size()), 10, 0, &f.groups, &f.count, 1600, 1200);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.groups, nullptr);
  EXPECT_EQ(Marked(c), 8);
}

TEST(DottedLines, SegmentsSplitAtLongGaps) {
  // One row, two leaders of 8 and 9 dots 200 columns apart: two groups.
  std::vector<ZoningComponent> c;
  AddRow(c, 8, 40, 200, 5);
  AddRow(c, 9, 400, 200, 5);
  AddStrays(c, 3, 400);
  Found f;
  FindDottedLines(c.data(), static_cast<int>(c.size()), static_cast<int>(c.size()), 0, &f.groups, &f.count, 1600,
                  1200);
  ASSERT_EQ(f.count, 2);
  // Groups of the same row are expected from left to right, the leader at column 40 first.
  EXPECT_EQ(f.groups[0]._count, 8);
  EXPECT_EQ(f.groups[1]._count, 9);
  EXPECT_EQ(f.groups[1]._rects[0].left, 400);
}

TEST(DottedLines, ColumnsComeBackInPageOrientation) {
  std::vector<ZoningComponent> c;
  // Dot i covers rows 100 + 9i to 103 + 9i, so the next one starts 6 rows after its end (109 -
  // 103), an accepted spacing.
  for (int i = 0; i < 8; ++i) c.push_back(Comp(300, 100 + i * 9, 3, 4));
  AddStrays(c, 3, 500);
  // The search works on the records in place, so their geometry is copied first for the comparison
  // at the end.
  const std::vector<ZoningComponent> before = c;
  Found f;
  FindDottedLines(c.data(), static_cast<int>(c.size()), static_cast<int>(c.size()), 1, &f.groups, &f.count, 1200,
                  1600);
  ASSERT_EQ(f.count, 1);
  EXPECT_EQ(f.groups[0]._value, 1);
  ASSERT_EQ(f.groups[0]._count, 8);
  for (int i = 0; i < 8; ++i) {
    const RECT& r = f.groups[0]._rects[i];
    EXPECT_EQ(r.left, 300);
    EXPECT_EQ(r.top, 100 + i * 9);
    EXPECT_EQ(r.right, 302);
    EXPECT_EQ(r.bottom, 103 + i * 9);
  }
  for (size_t i = 0; i < c.size(); ++i) {  // rectangles transposed back
    EXPECT_EQ(c[i].left, before[i].left);
    EXPECT_EQ(c[i].top, before[i].top);
    EXPECT_EQ(c[i].width, before[i].width);
    EXPECT_EQ(c[i].height, before[i].height);
  }
}

TEST(DottedLines, EngineSearchRunsColumnsOnlyWhenManySpecksRemain) {
  // Horizontal leader of 8 dots and a vertical one of 8.
  auto page = [](int strays) {
    std::vector<ZoningComponent> c;
    AddRow(c, 8, 40, 100, 5);
    // Each of these dots has a row band of its own (300..302, 309..311 and so on), so the row
    // search finds no run among them and they remain for the column search.
    for (int i = 0; i < 8; ++i) c.push_back(Comp(600, 300 + i * 9, 3, 3));
    AddStrays(c, strays, 700);
    return c;
  };
  {
    // 8 + 8 + 2 specks: 10 remain after the rows, not above 13.
    auto c = page(2);
    // The limit is floor(0.75 x 18) = 13. The row search takes 8 of the 18 specks, and with 10
    // left the vertical leader must stay unfound.
    Found f;
    // The flat rectangle list is a second result beside the groups. Found does not release it, so
    // the test does.
    RECT* dots = nullptr;
    int32_t dotCount = 0;
    ASSERT_EQ(FindDottedLineGroups(c.data(), static_cast<int>(c.size()), static_cast<int>(c.size()), 1600, 1200,
                                   &f.groups, &f.count, &dots, &dotCount),
              VKIP_OK);
    ASSERT_EQ(f.count, 1);
    EXPECT_EQ(f.groups[0]._value, 0);
    EXPECT_EQ(dotCount, 8);
    VK_FREE(dots);
  }
  {
    // 8 + 8 + 24 specks: 32 remain, above floor(0.75 x 40) = 30.
    auto c = page(24);
    Found f;
    RECT* dots = nullptr;
    int32_t dotCount = 0;
    ASSERT_EQ(FindDottedLineGroups(c.data(), static_cast<int>(c.size()), static_cast<int>(c.size()), 1600, 1200,
                                   &f.groups, &f.count, &dots, &dotCount),
              VKIP_OK);
    ASSERT_EQ(f.count, 2);
    EXPECT_EQ(f.groups[0]._value, 0);  // horizontal groups first
    EXPECT_EQ(f.groups[1]._value, 1);
    EXPECT_EQ(f.groups[1]._rects[0].left, 600);
    ASSERT_EQ(dotCount, 16);
    // The flat list joins the groups in group order: entries 0 to 7 are the horizontal leader, and
    // entry 8 opens the vertical one.
    EXPECT_EQ(dots[8].left, 600);
    VK_FREE(dots);
  }
}

// n marks of 8 x 20 down the margin at x, the gaps between them in order.
std::vector<ZoningComponent> MarkColumn(int x, const std::vector<int>& gaps) {
  // The column has one mark more than there are gaps. A gap counts the white rows between marks,
  // so with gaps of 30 the tops are 100, 150, 200.
  std::vector<ZoningComponent> c;
  int top = 100;
  c.push_back(Comp(x, top, 8, 20, false));
  for (int g : gaps) {
    top += 20 + g;
    c.push_back(Comp(x, top, 8, 20, false));
  }
  return c;
}

TEST(MarginMarks, CountsAndSpacing) {
  // n must be at least 1, because n - 1 is converted to an unsigned size.
  auto even = [](int n) { return std::vector<int>(static_cast<size_t>(n - 1), 30); };
  struct Case {
    const char* name;
    std::vector<int> gaps;
    int x, side, found;
  };
  // Accepted counts run from 10 to 29. Side 1 is the left margin and side 0 the right one. Gaps of
  // 60 and 90 pass as two and three times the median 30.
  const std::vector<Case> cases = {
      {"9 marks", even(9), 10, 1, 0},
      {"10 marks", even(10), 10, 1, 1},
      {"29 marks", even(29), 10, 1, 1},
      {"30 marks", even(30), 10, 1, 0},
      {"right margin", even(12), 960, 0, 1},
      {"right margin searched on the left", even(12), 960, 1, 0},
      {"gaps at multiples of the median", {30, 30, 60, 30, 30, 90, 30, 30, 30, 30}, 10, 1, 1},
      // 6 of 10 marks at the median distance: not above 0.6.
      {"too many gaps off the multiples", {30, 30, 30, 30, 30, 44, 44, 44, 44}, 10, 1, 0},
  };
  for (const Case& k : cases) {
    auto c = MarkColumn(k.x, k.gaps);
    // Even 30 marks end at row 1569 of the 2000, so that case fails on its count and not by
    // leaving the page.
    const int found = FindMarginMarkColumn(c.data(), static_cast<int>(c.size()), 1000, 2000, k.side);
    EXPECT_EQ(found, k.found) << k.name;
    int marked = 0;
    for (const ZoningComponent& z : c) marked += z.excludeB;
    // Marking is all or nothing: a refused column must leave excludeB at zero throughout, even
    // where some marks fitted.
    EXPECT_EQ(marked, k.found ? static_cast<int>(c.size()) : 0) << k.name;
  }
}

TEST(MarginMarks, OnlyTallSolidMarksCount) {
  auto c = MarkColumn(10, std::vector<int>(11, 30));
  // The twelve marks have an accepted count and spacing, so the density alone decides the result.
  for (ZoningComponent& z : c) z.density = 0.78f;  // not above 0.78
  EXPECT_EQ(FindMarginMarkColumn(c.data(), static_cast<int>(c.size()), 1000, 2000, 1), 0);
}

TEST(DottedLines, FaultSweepKeepsNothingAndTransposesBack) {
  std::vector<ZoningComponent> seed;
  AddRow(seed, 8, 40, 100, 5);
  for (int i = 0; i < 8; ++i) seed.push_back(Comp(600, 300 + i * 9, 3, 3));
  AddStrays(seed, 24, 700);
  bool reached = true;
  // Pass n makes the n-th allocation fail. The loop ends with the first run that needs fewer than
  // n allocations, and so finishes undisturbed.
  for (long n = 1; reached && n < 200; ++n) {
    auto c = seed;
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    RectListZoneData* groups = nullptr;
    int32_t count = 0;
    RECT* dots = nullptr;
    int32_t dotCount = 0;
    const int rc = FindDottedLineGroups(c.data(), static_cast<int>(c.size()), static_cast<int>(c.size()), 1600, 1200,
                                        &groups, &count, &dots, &dotCount);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_TRUE(rc == VKIP_OK || rc == VKIP_ERR_FAIL) << n;
    if (rc != VKIP_OK) {
      EXPECT_EQ(groups, nullptr) << n;
      EXPECT_EQ(dots, nullptr) << n;
    }
    // The column search transposes the records in place, so a failure in the middle of it must
    // still restore them. A column dot left transposed would show its top, 300 or more, in place
    // of 600.
    for (size_t i = 0; i < c.size(); ++i) EXPECT_EQ(c[i].left, seed[i].left) << n;
    FreeDottedLineGroups(groups, count);
    VK_FREE(dots);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  // Ending at the cap of 200 would leave later allocations untried, so the sweep must have ended
  // by itself.
  EXPECT_FALSE(reached);
}

}  // namespace
