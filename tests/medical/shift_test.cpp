// Minimum and zero shifts: the round trip on 16- and 12-bit data, data that
// need no shift, regions, refusals and injected faults.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::TestBitmap;

// Samples as the reader's 16-bit words (12-bit data in the top 12 bits),
// read as signed values.
std::vector<int> Words(BitmapRecord* b) {
  RowReader* r = nullptr;
  // EXPECT is used because ASSERT returns without a value and compiles only in functions returning
  // void.
  EXPECT_EQ(OpenRowReader(b, &r, VKP_MODE_GRAY16), VKIP_OK);
  auto* row = static_cast<uint16_t*>(AllocRowBuffer(r));
  SetupRowReader(r);
  std::vector<int> out;
  for (int y = 0; y < b->pixelHeight; ++y) {
    ReadRow(r, row, y, nullptr, nullptr);
    // The cast gives the word its sign: 0xFF80 becomes -128. Callers that expect unsigned results
    // cast back to uint16_t.
    for (int x = 0; x < b->pixelWidth; ++x) out.push_back(static_cast<int16_t>(row[x]));
  }
  VK_FREE(row);
  CloseRowReader(r);
  return out;
}

// Writes the words row by row, in the order Words returns them. The vector must hold at least
// width times height entries, since the index is not checked against its size.
void SetWords(BitmapRecord* b, const std::vector<int>& words) {
  RowReader* r = nullptr;
  ASSERT_EQ(OpenRowReader(b, &r, VKP_MODE_GRAY16), VKIP_OK);
  auto* row = static_cast<uint16_t*>(AllocRowBuffer(r));
  SetupRowReader(r);
  size_t i = 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    for (int x = 0; x < b->pixelWidth; ++x) row[x] = static_cast<uint16_t>(words[i++]);
    WriteRow(r, row, y, nullptr, 0);
  }
  VK_FREE(row);
  CloseRowReader(r);
}

// Rises evenly from lo to hi, both ends met exactly; steps between are cut to integers. Ramp(30,
// 5, 900) starts 5, 35, as 895 / 29 gives 30. The count must be at least 2 because of the division
// by count - 1. Scaling comes last, so a scale of 16 leaves the low four bits of each word zero.
std::vector<int> Ramp(int count, int lo, int hi, int scale = 1) {
  std::vector<int> v(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) v[i] = (lo + (hi - lo) * i / (count - 1)) * scale;
  return v;
}

TEST(SampleShifts, RoundTripOnSixteenAndTwelveBits) {
  // lo, hi and shift are in sample units, while scale turns a sample into its word. The last case
  // covers the full signed range: a shift of 32768 moves 32767 to 65535, the top of the unsigned
  // range.
  struct Case { int bits, lo, hi, scale, shift; };
  // 12-bit samples arrive as words shifted left by 4: -8 is the word -128.
  const Case cases[] = {{16, -1000, 3000, 1, 1000}, {12, -8, 2000, 16, 8}, {16, -32768, 32767, 1, 32768}};
  for (const Case& c : cases) {
    TestBitmap b(10, 8, c.bits, 2);
    const std::vector<int> in = Ramp(80, c.lo, c.hi, c.scale);
    SetWords(b.get(), in);
    b->stateFlags |= VKB_STATE_SIGNED;
    b->minSample = c.lo;
    b->maxSample = c.hi;
    int32_t shift = -1;
    ASSERT_EQ(V_ShiftMinimumToZero(b.get(), &shift, 0), VKIP_OK) << c.bits;
    EXPECT_EQ(shift, c.shift);
    EXPECT_FALSE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(b->minSample, 0);
    EXPECT_EQ(b->maxSample, c.hi + c.shift);
    const std::vector<int> up = Words(b.get());
    EXPECT_EQ(static_cast<uint16_t>(up.front()), 0) << c.bits;
    // In the 12-bit case the top sample becomes 2000 + 8 = 2008, stored as the word 32128. The
    // cast matters in the full-range case, where Words returns 65535 as -1.
    EXPECT_EQ(static_cast<uint16_t>(up.back()), static_cast<uint16_t>((c.hi + c.shift) * c.scale)) << c.bits;
    // Undoes the first call with the shift it reported. In the first case the range 0 to 4000 goes
    // in, and the fields must come back as -1000 and 3000.
    ASSERT_EQ(V_ShiftZeroToNegative(b.get(), shift, b->minSample, b->maxSample, -220, 220, 0), VKIP_OK);
    EXPECT_EQ(Words(b.get()), in) << c.bits;
    EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(b->minSample, c.lo);
    EXPECT_EQ(b->maxSample, c.hi);
  }
}

TEST(SampleShifts, DataWithoutNegativeSamplesAreLeftAlone) {
  TestBitmap b(6, 5, 16, 2);
  SetWords(b.get(), Ramp(30, 5, 900));
  b->stateFlags |= VKB_STATE_SIGNED;
  b->minSample = 5;
  b->maxSample = 900;
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  // Starts at 77 so that the expected 0 must have been written by the call.
  int32_t shift = 77;
  ASSERT_EQ(V_ShiftMinimumToZero(b.get(), &shift, 0), VKIP_OK);
  EXPECT_EQ(shift, 0);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  EXPECT_EQ(b->minSample, 5);
  EXPECT_EQ(b->maxSample, 900);
}

TEST(SampleShifts, TheWholeBitmapShiftsAndKeepsItsRegion) {
  TestBitmap b(8, 6, 16, 2);
  SetWords(b.get(), std::vector<int>(48, -50));
  // minSample is not set here, yet a shift of 50 is expected: the minimum is taken from the
  // samples themselves.
  b->stateFlags |= VKB_STATE_SIGNED;
  const RECT rc = {2, 2, 5, 4};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  // Compared after the call to show that no tracked object it created stays alive.
  const long tracked = VkbLiveTrackedObjects();
  int32_t shift = 0;
  ASSERT_EQ(V_ShiftMinimumToZero(b.get(), &shift, 0), VKIP_OK);
  EXPECT_EQ(shift, 50);
  // All 48 samples must be 0, including those outside the region, which is kept but does not limit
  // the shift.
  EXPECT_EQ(Words(b.get()), std::vector<int>(48, 0));
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).regionRows, before.regionRows);
  EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
}

TEST(SampleShifts, RefuseBeforeTouchingAnything) {
  int32_t shift = 0;
  EXPECT_EQ(V_ShiftMinimumToZero(nullptr, &shift, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_ShiftZeroToNegative(nullptr, 1, 0, 0, 0, 0, 0), VKIP_ERR_NULL);
  struct Case { int bits, order; uint32_t size, flags; int code; };
  const Case cases[] = {
      {16, 2, VKIP_BITMAP_RECORD_SIZE, 1, VKIP_ERR_PARAM},  // flags
      {8, 2, VKIP_BITMAP_RECORD_SIZE, 0, VKIP_ERR_PARAM},   // 8 bits
      {24, 1, VKIP_BITMAP_RECORD_SIZE, 0, VKIP_ERR_PARAM},  // colour
      {32, 2, VKIP_BITMAP_RECORD_SIZE, 0, VKIP_ERR_ORDER32},
      {16, 2, 200, 0, VKIP_ERR_SIZE},
  };
  for (const Case& c : cases) {
    TestBitmap b(6, 4, c.bits, c.order);
    vkiptest::FillRandom(b.get(), 5);
    // Random signed words include negative ones, so a shift that slipped past the refusal would
    // change pixels and show in the comparison.
    b->stateFlags |= c.bits == 16 ? VKB_STATE_SIGNED : 0;
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    // Altered after the first snapshot and restored before the second, so that the wrong size
    // neither reaches the snapshot code nor shows up as a difference.
    b->recordSize = c.size;
    EXPECT_EQ(V_ShiftMinimumToZero(b.get(), &shift, c.flags), c.code) << c.bits;
    EXPECT_EQ(V_ShiftZeroToNegative(b.get(), 3, 0, 0, 0, 0, c.flags), c.code) << c.bits;
    b->recordSize = VKIP_BITMAP_RECORD_SIZE;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.bits;
  }
  TestBitmap b(6, 4, 16, 2);
  EXPECT_EQ(V_ShiftMinimumToZero(b.get(), nullptr, 0), VKIP_ERR_NULL);
}

TEST(SampleShifts, InjectedFaultsLeaveTheFieldsAndRegion) {
  // Builds a fresh bitmap for the sweep, with negative samples so that there is something to
  // shift, and with a region whose survival can be checked. The region comes last, after the
  // pixels are written.
  auto make = [](BitmapRecord* out) -> int {
    int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 5, 4, 16, 2, nullptr, 1, nullptr, 0);
    if (r != VKIP_OK) return r;
    SetWords(out, Ramp(20, -300, 300));
    out->stateFlags |= VKB_STATE_SIGNED;
    const RECT rc = {1, 1, 4, 3};
    return SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
  };
  // Rows already written stay shifted; everything else is as it was.
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  for (int which = 0; which < 2; ++which) {
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        make,
        [which](BitmapRecord* b) {
          int32_t shift = 0;
          // 300 matches the ramp's lowest value of -300, so both directions move the samples by
          // the same amount.
          return which == 0 ? V_ShiftMinimumToZero(b, &shift, 0) : V_ShiftZeroToNegative(b, 300, 0, 0, 0, 0, 0);
        },
        options);
    EXPECT_EQ(rep.failures, "") << which;
    // A sweep that found no place to inject a fault would report no failures either, so both kinds
    // of fault must have been reached.
    EXPECT_GT(rep.allocPoints, 0);
    EXPECT_GT(rep.rowPoints, 0);
  }
}

}  // namespace
