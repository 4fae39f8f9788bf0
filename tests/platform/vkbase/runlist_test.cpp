// Run-list builder and run-list helpers.
#include "vkbase.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Drives the run-list builder by hand and checks the list it leaves in b.header. Runs are pushed
// into the current row, AppendRunRow closes that row, and ShrinkRunList finishes the list before
// its bounds, index and runs are read. An index entry is a value count and a byte offset, so
// rowsOf divides the offset by 4 to turn a list back into plain rows. Live-allocation counts show
// that lists are released on success and on failure.
std::vector<std::vector<int32_t>> rowsOf(const RunList* l) {
  std::vector<std::vector<int32_t>> out;
  for (uint32_t i = 0; i < l->rowIndexBytes / 8; ++i) {
    const uint32_t count = l->rowIndex[2 * i], off = l->rowIndex[2 * i + 1];
    out.emplace_back(l->runs + off / 4, l->runs + off / 4 + count);
  }
  return out;
}

void bounds(const RunList* l, int left, int top, int right, int bottom) {
  EXPECT_EQ(l->boundsLeft, left);
  EXPECT_EQ(l->boundsTop, top);
  EXPECT_EQ(l->boundsRight, right);
  EXPECT_EQ(l->boundsBottom, bottom);
}

// Writes the half-open run [s, e) at the end of the open row without a capacity check, so a test
// may push no more values than the row capacity: a width of 7 gives (7 + 1) & ~1 = 8 values, or
// four runs.
void push(RunListBuilder& b, int32_t s, int32_t e) {
  b.runs[b.rowFirstValue + b.rowValues++] = s;
  b.runs[b.rowFirstValue + b.rowValues++] = e;
}

TEST(VkbRunList, RectangleRowsAndBounds) {
  const long base = VkbLiveAllocations();
  RECT r{2, 3, 7, 6};
  RunListBuilder b;
  ASSERT_EQ(InitRunList(&b, &r), 1);
  EXPECT_EQ(b.rowCapacityBytes, 24u);  // (5 + 1) & ~1 values of 4 bytes
  EXPECT_EQ(b.growStep, 16368u);       // largest multiple of 24 up to 16384
  for (int y = 3; y < 6; ++y) {
    push(b, 2, 7);
    ASSERT_EQ(AppendRunRow(&b), 1);
  }
  ShrinkRunList(&b);
  RunList* l = b.header;
  bounds(l, 2, 3, 7, 6);
  // Three rows of 8-byte index entries give 24 bytes; the runs also take 24, from 3 rows of 2
  // values of 4 bytes.
  EXPECT_EQ(l->rowIndexBytes, 24u);
  EXPECT_EQ(l->runBytes, 24u);
  EXPECT_EQ(rowsOf(l), (std::vector<std::vector<int32_t>>{{2, 7}, {2, 7}, {2, 7}}));
  for (uint32_t w : l->reserved) EXPECT_EQ(w, 0u);
  FreeRunList(&l);
  EXPECT_EQ(VkbLiveAllocations(), base);
}

TEST(VkbRunList, LeadingEmptyRowsGapsAndEmptyList) {
  RECT r{0, 0, 10, 5};
  RunListBuilder b;
  ASSERT_EQ(InitRunList(&b, &r), 1);
  ASSERT_EQ(AppendRunRow(&b), 1);  // row 0 empty: not indexed
  push(b, 4, 6);
  push(b, 8, 9);
  ASSERT_EQ(AppendRunRow(&b), 1);  // row 1
  ASSERT_EQ(AppendRunRow(&b), 1);  // row 2 empty inside
  push(b, 1, 5);
  ASSERT_EQ(AppendRunRow(&b), 1);  // row 3
  ASSERT_EQ(AppendRunRow(&b), 1);  // row 4 empty after the last
  ShrinkRunList(&b);
  // Left 1 comes from row 3 and right 9 from row 1. Top is the first row with runs, and bottom is
  // one past the last such row, 3 + 1 = 4, so the trailing empty row is dropped.
  bounds(b.header, 1, 1, 9, 4);
  EXPECT_EQ(rowsOf(b.header), (std::vector<std::vector<int32_t>>{{4, 6, 8, 9}, {}, {1, 5}}));
  FreeRunList(&b.header);

  // No runs at all: bounds 0, 0, 0, 0 and no buffers.
  RECT e{5, 5, 9, 9};
  ASSERT_EQ(InitRunList(&b, &e), 1);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(AppendRunRow(&b), 1);
  ShrinkRunList(&b);
  bounds(b.header, 0, 0, 0, 0);
  EXPECT_EQ(b.header->rowIndex, nullptr);
  EXPECT_EQ(b.header->runs, nullptr);
  FreeRunList(&b.header);

  // An empty bounds rectangle gives no buffers from the start.
  RECT z{0, 0, 0, 0};
  ASSERT_EQ(InitRunList(&b, &z), 1);
  EXPECT_EQ(b.runs, nullptr);
  EXPECT_EQ(b.rowIndex, nullptr);
  ShrinkRunList(&b);
  bounds(b.header, 0, 0, 0, 0);
  FreeRunList(&b.header);
}

TEST(VkbRunList, GrowsPastOneStepAndFailsCleanly) {
  // 3000 rows of the widest row: the run buffer is reallocated several times.
  RECT r{0, 0, 7, 3000};
  RunListBuilder b;
  ASSERT_EQ(InitRunList(&b, &r), 1);
  for (int y = 0; y < 3000; ++y) {
    push(b, 0, 1);
    push(b, 2, 3);
    push(b, 4, 5);
    push(b, 6, 7);
    ASSERT_EQ(AppendRunRow(&b), 1) << y;
  }
  ShrinkRunList(&b);
  EXPECT_EQ(b.header->runBytes, 3000u * 32);
  // With 8 values a row, this is the last value of the last row, which shows that the contents
  // survived the reallocations.
  EXPECT_EQ(b.header->runs[2999 * 8 + 7], 7);
  FreeRunList(&b.header);

  const long base = VkbLiveAllocations();
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 3);  // the run buffer of InitRunList
  EXPECT_EQ(InitRunList(&b, &r), VKB_ERR_FAIL);
  EXPECT_EQ(VkbLiveAllocations(), base);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 4);  // the first growth
  ASSERT_EQ(InitRunList(&b, &r), 1);
  int result = 1;
  // One 8-byte run a row comes to 24000 bytes over 3000 rows, enough to force a growth. The loop
  // stops at the first failure because the builder has no list to push into after it.
  for (int y = 0; y < 3000 && result == 1; ++y) {
    push(b, 0, 7);
    result = AppendRunRow(&b);
  }
  EXPECT_EQ(result, VKB_ERR_FAIL);
  EXPECT_EQ(b.header, nullptr);
  EXPECT_EQ(VkbLiveAllocations(), base);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
}

TEST(VkbRunList, RowPastTheBoundsIsRefused) {
  const long base = VkbLiveAllocations();
  RECT r{0, 0, 4, 1};
  RunListBuilder b;
  ASSERT_EQ(InitRunList(&b, &r), 1);
  push(b, 0, 4);
  ASSERT_EQ(AppendRunRow(&b), 1);
  push(b, 0, 4);
  EXPECT_EQ(AppendRunRow(&b), VKB_ERR_FAIL);  // no index entry left
  // There is no FreeRunList call here: the refused append has released the list itself.
  EXPECT_EQ(VkbLiveAllocations(), base);
}

TEST(VkbRunList, FromRowsAndDuplicate) {
  // The first row is y = 10 and is empty, so the bounds start at 11; the last row with runs is 12,
  // which gives bottom 13.
  RunList* l = RunListFromRows(10, {{}, {3, 5, 5, 8}, {0, 2}, {}});
  ASSERT_TRUE(l);
  bounds(l, 0, 11, 8, 13);
  EXPECT_EQ(rowsOf(l), (std::vector<std::vector<int32_t>>{{3, 8}, {0, 2}}));  // touching runs joined
  RunList* d = DuplicateRunList(l);
  ASSERT_TRUE(d);
  EXPECT_NE(d->runs, l->runs);
  EXPECT_EQ(rowsOf(d), rowsOf(l));
  bounds(d, 0, 11, 8, 13);
  EXPECT_EQ(RunListFromRows(0, {{5, 3}}), nullptr);  // inverted run
  RunList* e = RunListFromRows(4, {{}, {}});
  ASSERT_TRUE(e);
  // Rows without runs leave zero bounds; the starting row 4 does not show up in them.
  bounds(e, 0, 0, 0, 0);
  FreeRegionRunList(l);
  FreeRegionRunList(d);
  FreeRegionRunList(e);
  EXPECT_EQ(FreeRegionRunList(nullptr), 1);
}

}  // namespace
