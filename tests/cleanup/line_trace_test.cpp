// Line trace records and the collecting test of traced line candidates,
// on hand-made traces of a 2000 x 2000 page (thickness limit 12).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_linetrace.h"

namespace {

constexpr int32_t kT = 12;
constexpr int32_t kPage = 2000;

// A trace over the rows of a kPage-row map and the test's scratch arrays.
struct Fixture {
  BitmapRecord page;
  std::vector<LineTraceRow> rows = std::vector<LineTraceRow>(kPage);
  std::vector<int32_t> ints[6];
  std::vector<float> floats = std::vector<float>(kPage);
  vkip::LineTraceScratch scratch;
  LineTrace trace;

  Fixture() {
    std::memset(&page, 0, sizeof page);
    EXPECT_EQ(PrepareImageRecord(&page, VKIP_BITMAP_RECORD_SIZE, kPage, kPage, 1), VKIP_OK);
    for (auto& v : ints) v.assign(kPage, 0);
    scratch = {ints[0].data(), ints[1].data(), floats.data(), ints[2].data(),
               ints[3].data(), ints[4].data(), ints[5].data()};
    std::memset(&trace, 0, sizeof trace);
    trace.rows = rows.data();
  }
  // Rows start .. start + n - 1 from a function of the row offset giving
  // (left, right); the state follows the width against T.
  void Rows(int32_t start, int32_t n, const std::function<std::pair<int, int>(int)>& extent) {
    trace.start = start;
    trace.length = n;
    for (int32_t i = 0; i < n; ++i) {
      auto [l, r] = extent(i);
      rows[start + i] = {l, r, r - l + 1 <= kT ? 1u : 2u};
    }
  }
  int Test() { return vkip::TestLineTrace(&page, &trace, scratch, kT); }
};

// A straight run of width w centred on column c.
std::function<std::pair<int, int>(int)> Straight(int c, int w) {
  return [=](int) { return std::pair<int, int>{c - w / 2, c - w / 2 + w - 1}; };
}

// ---------------------------------------------------------------- records

TEST(LineTraceRecords, InitAndLists) {
  LineTrace t;
  std::memset(&t, 0x5A, sizeof t);
  ASSERT_EQ(vkip::InitLineTrace(&t, 30), 1);
  EXPECT_EQ(t.start, -1);
  EXPECT_EQ(t.length, -1);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(t.rows[i].left | t.rows[i].right | (int)t.rows[i].state, 0);
  VK_FREE(t.rows);

  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(vkip::InitLineTrace(&t, 30), 0);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);

  const long before = VkbLiveAllocations();
  LineTraceList* list = vkip::NewLineTraceList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->first, list->last);
  EXPECT_EQ(list->first->record, nullptr);
  for (int k = 0; k < 3; ++k) {
    auto* rec = static_cast<LineTrace*>(VK_ALLOC_ZEROED(1, sizeof(LineTrace)));
    ASSERT_EQ(vkip::InitLineTrace(rec, 100), 1);
    rec->start = k;
    ASSERT_EQ(vkip::AppendLineTrace(list, rec), VKIP_OK);
  }
  EXPECT_EQ(list->count, 3u);
  int order = 0;
  for (LineTraceItem* it = list->first->next; it; it = it->next) EXPECT_EQ(it->record->start, order++);
  vkip::FreeLineTraceList(list);
  EXPECT_EQ(VkbLiveAllocations(), before);
}

// ---------------------------------------------------------------- the test

TEST(LineTraceTest, HandMadeTraces) {
  {
    SCOPED_TRACE("straight 3-px line of 500 rows");
    Fixture f;
    f.Rows(300, 500, Straight(700, 3));
    ASSERT_EQ(f.Test(), 1);
    EXPECT_FLOAT_EQ(f.trace.clusterRatio, 1.0f);
    EXPECT_EQ(f.trace.widthBound, 6);
    EXPECT_EQ(f.trace.slant, 0.0f);
    EXPECT_EQ(f.trace.stepped, 0);
    EXPECT_EQ(f.trace.firstCentre, 700);
    EXPECT_EQ(f.trace.lastCentre, 700);
  }
  {
    SCOPED_TRACE("rows 3 to 6 px wide");
    Fixture f;
    f.Rows(100, 600, [](int i) {
      const int w = i % 10 < 6 ? 4 : 3 + i % 4;  // most rows 4 wide
      return std::pair<int, int>{500, 500 + w - 1};
    });
    ASSERT_EQ(f.Test(), 1);
    EXPECT_FLOAT_EQ(f.trace.clusterRatio, 1.0f);
    EXPECT_EQ(f.trace.widthBound, 4 + 3);
    EXPECT_EQ(f.trace.stepped, 0);
  }
  {
    SCOPED_TRACE("160 rows 3 px wide, then 240 rows 7 px wide");
    Fixture f;
    f.Rows(200, 400, [](int i) { return i < 160 ? std::pair<int, int>{401, 403} : std::pair<int, int>{399, 405}; });
    ASSERT_EQ(f.Test(), 1);
    EXPECT_EQ(f.trace.stepped, 1);
    EXPECT_EQ(f.trace.stepRow, 160);
    EXPECT_EQ(f.trace.widthBound, 10);
  }
  for (double degrees : {2.0, 5.0}) {
    SCOPED_TRACE(degrees);
    Fixture f;
    const double slope = std::tan(degrees * 3.14159265358979 / 180);
    f.Rows(100, 150, [=](int i) {
      const int c = 300 + static_cast<int>(std::lround(i * slope));
      return std::pair<int, int>{c - 1, c + 1};
    });
    if (degrees == 2.0) {
      ASSERT_EQ(f.Test(), 1);
      EXPECT_NEAR(f.trace.slant, 2.0, 0.4);
    } else {
      EXPECT_EQ(f.Test(), 0);
    }
  }
  for (int length : {150, 400}) {
    SCOPED_TRACE("a drift of 2 px over " + std::to_string(length) + " rows");
    for (int sign : {1, -1}) {
      Fixture f;
      f.Rows(100, length, [=](int i) {
        const int c = 300 + sign * (i * 2 / length);
        return std::pair<int, int>{c - 1, c + 1};
      });
      ASSERT_EQ(f.Test(), 1);
      const int drift = f.trace.lastCentre - f.trace.firstCentre;
      EXPECT_EQ(drift, sign);  // the end tenths' mean centres differ by a pixel
      const float full = static_cast<float>(std::fabs(std::atan(static_cast<double>(drift) / length) * 57.32484));
      if (length < 200) EXPECT_EQ(f.trace.slant, 0.0f);
      else EXPECT_NEAR(f.trace.slant, full / 2, 1e-4);
    }
  }
  {
    SCOPED_TRACE("a line slanting toward lower columns keeps its whole slant");
    Fixture f;
    f.Rows(100, 1000, [](int i) {
      const int c = 600 - i / 20;
      return std::pair<int, int>{c - 1, c + 1};
    });
    ASSERT_EQ(f.Test(), 1);
    const int drift = f.trace.lastCentre - f.trace.firstCentre;
    EXPECT_LT(drift, -3);
    EXPECT_NEAR(f.trace.slant, std::fabs(std::atan(drift / 1000.0) * 57.32484), 1e-4);
  }
  {
    SCOPED_TRACE("more than half of the rows not line rows");
    Fixture f;
    f.Rows(100, 400, [](int i) { return i % 3 == 0 ? std::pair<int, int>{300, 302} : std::pair<int, int>{280, 320}; });
    int32_t lineRows = 0;
    LineTrace copy = f.trace;
    EXPECT_EQ(vkip::RowWidthStats(&copy, f.scratch.widths, f.scratch.changes, kPage, &lineRows), 1000);
    EXPECT_EQ(f.Test(), 0);
  }
  {
    SCOPED_TRACE("shorter than h / 85 after the row filter");
    Fixture f;
    f.Rows(100, 22, Straight(300, 3));  // 2000 / 85 = 23
    EXPECT_EQ(f.Test(), 0);
    Fixture g;
    g.Rows(100, 24, Straight(300, 3));
    EXPECT_EQ(g.Test(), 1);
  }
  {
    SCOPED_TRACE("a long line whose top end hooks sideways");
    Fixture f;
    // Rows 0..99 come in from the right, one column a row; from row 100 on
    // the line is straight.
    f.Rows(300, 1000, [](int i) {
      const int c = 800 + (i < 100 ? 100 - i : 0);
      return std::pair<int, int>{c - 1, c + 1};
    });
    ASSERT_EQ(f.Test(), 1);
    EXPECT_GE(f.trace.start, 300 + 95);   // cut before the hook ...
    EXPECT_LE(f.trace.start, 300 + 100);  // ... and not far into the line
    EXPECT_EQ(f.trace.start + f.trace.length, 1300);
    EXPECT_EQ(f.trace.firstCentre, 800 + std::max(0, 100 - (f.trace.start - 300)));
    EXPECT_EQ(f.trace.slant, 0.0f);
  }
}

TEST(LineTraceTest, RowWidthWindowAndChanges) {
  // A trace whose head is wide for three rows: the window starts after it
  // (3 / 500 < 0.05) and the trimmed trace begins at the first narrow row.
  Fixture f;
  f.Rows(100, 500, [](int i) { return i < 3 ? std::pair<int, int>{280, 320} : std::pair<int, int>{300, 302}; });
  int32_t lineRows = 0;
  EXPECT_EQ(vkip::RowWidthStats(&f.trace, f.scratch.widths, f.scratch.changes, kPage, &lineRows), 3);
  EXPECT_EQ(f.trace.start, 103);
  EXPECT_EQ(f.trace.length, 497);

  // Width changes between line rows above 0.1 of the squared length refuse
  // the trace.
  Fixture g;
  g.Rows(100, 20, [](int i) { return std::pair<int, int>{300, 300 + (i % 2 ? 2 : 9)}; });
  EXPECT_EQ(vkip::RowWidthStats(&g.trace, g.scratch.widths, g.scratch.changes, kPage, &lineRows), 1000);
  EXPECT_GT(g.trace.widthChange, 0.1f);
}

TEST(LineTraceTest, WidthSteps) {
  struct SegCase {
    int32_t length, segments, segLen;
  };
  for (const SegCase c : {SegCase{100, 5, 20}, SegCase{999, 49, 20}, SegCase{1000, 50, 20}, SegCase{5000, 50, 100}}) {
    int32_t n = 0, len = 0;
    vkip::WidthStepSegments(c.length, &n, &len);
    EXPECT_EQ(n, c.segments) << c.length;
    EXPECT_EQ(len, c.segLen) << c.length;
  }
  auto steps = [](int32_t length, int32_t at) {
    Fixture f;
    f.Rows(0, length, [=](int i) { return i < at ? std::pair<int, int>{100, 102} : std::pair<int, int>{100, 106}; });
    return vkip::WidthSteps(&f.trace, f.scratch.segments, f.scratch.changes, f.scratch.steps);
  };
  EXPECT_EQ(steps(99, 40), -1);
  EXPECT_EQ(steps(1000, 400), 1);  // one step at 40 %
  EXPECT_EQ(steps(1000, 100), -1); // at 10 %
  Fixture f;
  f.Rows(0, 1000, [](int i) { return i < 400 ? std::pair<int, int>{100, 102} : std::pair<int, int>{100, 106}; });
  ASSERT_EQ(vkip::WidthSteps(&f.trace, f.scratch.segments, f.scratch.changes, f.scratch.steps), 1);
  EXPECT_EQ(f.scratch.steps[0], 400);
}

TEST(LineTraceTest, SplitAtBreak) {
  // Rows before k are at columns 100..110, after it at a column range that
  // overlaps by `overlap` (negative: a gap).
  auto make = [](Fixture& f, int32_t n, int32_t k, int overlap) {
    f.Rows(0, n, [=](int i) {
      return i <= k ? std::pair<int, int>{100, 110} : std::pair<int, int>{110 - overlap, 120 - overlap};
    });
  };
  {
    Fixture f;
    make(f, 100, 3, -20);  // 3 rows before the break
    vkip::SplitAtBreak(&f.trace, kPage);
    EXPECT_EQ(f.trace.start, 0);
    EXPECT_EQ(f.trace.length, 100);
  }
  {
    Fixture f;
    make(f, 500, 6, -20);  // ratio 493 / 6 > 40: the longer part stays
    vkip::SplitAtBreak(&f.trace, kPage);
    EXPECT_EQ(f.trace.start, 7);
    EXPECT_EQ(f.trace.length, 492);
  }
  {
    Fixture f;
    make(f, 100, 29, -10);  // ratio 70 / 29 <= 10, overlap -10: extents copied
    vkip::SplitAtBreak(&f.trace, kPage);
    EXPECT_EQ(f.trace.length, 100);
    EXPECT_EQ(f.rows[0].left, 120);  // the shorter first part took row 30's extent
    EXPECT_EQ(f.rows[29].right, 130);
    EXPECT_EQ(f.rows[30].left, 120);
  }
}

// Invalid segments beside valid ones, and traces of 1 to 12 rows: every
// walk stays inside the trace (the sanitizer build watches) and short
// traces answer 0.
TEST(LineTraceTest, SegmentFitStaysInsideTheTrace) {
  for (int32_t n = 1; n <= 12; ++n) {
    std::vector<LineTraceRow> rows(n);
    for (int32_t i = 0; i < n; ++i) rows[i] = {10, 12, 1};
    LineTrace t;
    std::memset(&t, 0, sizeof t);
    t.rows = rows.data();
    t.length = n;
    int32_t first[10], last[10];
    EXPECT_EQ(vkip::SegmentFit(&t, first, last), n < 10 ? 0 : 1) << n;
  }
  // A trace of 300 rows exactly as long as its row array, whose segments
  // alternate between empty (state 0) and straight.
  std::vector<LineTraceRow> rows(300);
  for (int32_t i = 0; i < 300; ++i) rows[i] = {50, 52, (i / 30) % 2 ? 1u : 0u};
  LineTrace t;
  std::memset(&t, 0, sizeof t);
  t.rows = rows.data();
  t.length = 300;
  int32_t first[10], last[10];
  vkip::SegmentFit(&t, first, last);
  EXPECT_GE(t.start, 0);
  EXPECT_LE(t.start + t.length, 300);
}

}  // namespace
