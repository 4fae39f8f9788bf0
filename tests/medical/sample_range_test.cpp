// Sample ranges: the value range at once and in pieces, and the bits the
// samples use (16-bit words, packed 12-bit rows, regions, refusals).
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::SetSample;
using vkiptest::TestBitmap;

// Checks V_GetMinMaxBits, which reports the lowest and highest bit the samples use, and
// V_GetMinMaxVal, which reports the smallest and largest value, against small bitmaps whose
// answers are known. Pixels are written first, and record fields, flags or a region are then
// altered before the call. The value range is also built with a MinMaxState that goes through
// start, one process call per row, and stop, and both ways must agree. Row-read faults are armed
// through shared harness state, so a test that arms one also turns it off.
TEST(SampleRange, BitsTheSamplesUse) {
  struct Case { const char* name; int bits; std::vector<int> samples; int low, high; };
  // The four samples fill each row, and the expected bits are those of all samples joined by OR.
  // 16 and 4080 join to 0xFF0, bits 4 to 11; 6 and 12 join to binary 1110, bits 1 to 3. All-zero
  // data has no used bit and answers 0 and 0.
  const Case cases[] = {
      {"16 and 4080", 16, {16, 4080, 16, 4080}, 4, 11},
      {"all zero", 16, {0, 0, 0, 0}, 0, 0},
      {"top bit", 16, {0x8000, 0x8000, 0x8000, 0x8000}, 15, 15},
      {"packed 12-bit", 12, {0x001, 0x800, 0, 0}, 0, 11},
      {"packed 12-bit odd column", 12, {0, 0x010, 0, 0x400}, 4, 10},
      {"8-bit", 8, {6, 12, 0, 0}, 1, 3},
  };
  for (const Case& c : cases) {
    TestBitmap b(4, 3, c.bits, 2);
    for (int y = 0; y < 3; ++y) {
      // 12-bit samples are packed across byte borders, so the row is written as a whole. The cases
      // put set bits in even and odd columns because the two are unpacked differently.
      if (c.bits == 12) {
        vkiptest::SetPacked12Row(b.get(), y, c.samples);
      } else {
        for (int x = 0; x < 4; ++x) SetSample(b.get(), y, x, c.samples[x]);
      }
    }
    // -9 is no bit number, so outputs left unwritten fail the comparison, even in the case that
    // expects 0 and 0.
    int32_t low = -9, high = -9;
    ASSERT_EQ(V_GetMinMaxBits(b.get(), &low, &high, 0), VKIP_OK) << c.name;
    EXPECT_EQ(low, c.low) << c.name;
    EXPECT_EQ(high, c.high) << c.name;
  }
  // Only the used bits count, and the high bit is limited to highestBit;
  // outputs may be left out.
  TestBitmap b(2, 1, 16, 2);
  // 0xF00F has bits 0 to 3 and 12 to 15 set. Between lowestBit 2 and highestBit 13 only bits 2, 3,
  // 12 and 13 remain, hence 2 and 13.
  SetSample(b.get(), 0, 0, 0xF00F);
  b->lowestBit = 2;
  b->highestBit = 13;
  int32_t low = 0, high = 0;
  ASSERT_EQ(V_GetMinMaxBits(b.get(), &low, &high, 0), VKIP_OK);
  EXPECT_EQ(low, 2);
  EXPECT_EQ(high, 13);
  EXPECT_EQ(V_GetMinMaxBits(b.get(), nullptr, nullptr, 0), VKIP_OK);
}

TEST(SampleRange, BitsInsideTheRegionOnly) {
  TestBitmap b(6, 4, 16, 2);
  SetSample(b.get(), 0, 0, 0x8000);  // outside the region
  SetSample(b.get(), 2, 3, 0x0100);
  SetSample(b.get(), 2, 4, 0x0040);
  // Right and bottom are exclusive: columns 2 to 4 of rows 1 and 2. The samples inside use bits 8
  // and 6; had the corner sample counted, high would be 15.
  const RECT rc = {2, 1, 5, 3};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  int32_t low = 0, high = 0;
  ASSERT_EQ(V_GetMinMaxBits(b.get(), &low, &high, 0), VKIP_OK);
  EXPECT_EQ(low, 6);
  EXPECT_EQ(high, 8);
}

TEST(SampleRange, RefusalsReadNoRow) {
  struct Case { const char* name; int bits, order; uint32_t flags, size; int code; };
  const Case cases[] = {
      {"flags", 16, 2, 1, VKIP_BITMAP_RECORD_SIZE, VKIP_ERR_PARAM},
      {"colour", 24, 1, 0, VKIP_BITMAP_RECORD_SIZE, VKIP_ERR_PARAM},
      {"order 2 with 32 bits", 32, 2, 0, VKIP_BITMAP_RECORD_SIZE, VKIP_ERR_ORDER32},
      {"record size", 16, 2, 0, 200, VKIP_ERR_SIZE},
  };
  for (const Case& c : cases) {
    TestBitmap b(4, 4, c.bits, c.order);
    b->recordSize = c.size;
    int32_t low = 5, high = 6;
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    EXPECT_EQ(V_GetMinMaxBits(b.get(), &low, &high, c.flags), c.code) << c.name;
    EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ROW), 0) << c.name;
    // A refused call leaves the caller's value alone, unlike a failed row read, which still writes
    // the outputs.
    EXPECT_EQ(low, 5) << c.name;
    b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  }
  EXPECT_EQ(V_GetMinMaxBits(nullptr, nullptr, nullptr, 0), VKIP_ERR_NOBITMAP);
  TestBitmap b(4, 4, 16, 2);
  // Clearing the flag alone makes the bitmap count as missing, with the same code as a null
  // pointer. It is set again below before the bitmap is used further.
  b->stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_GetMinMaxBits(b.get(), nullptr, nullptr, 0), VKIP_ERR_NOBITMAP);
  b->stateFlags |= VKB_STATE_ALLOCATED;
  int32_t mn = 0, mx = 0;
  EXPECT_EQ(V_GetMinMaxVal(b.get(), &mn, &mx, 2), VKIP_ERR_PARAM);
}

TEST(SampleRange, FailedRowReadStillWritesTheOutputs) {
  auto make = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 5, 6, 16, 2, nullptr, 1, nullptr, 0);
    // 0x0030 sets bits 4 and 5 in row 0, the only sample written here, so a run that stops after
    // that row already knows the full answer.
    if (r == VKIP_OK) SetSample(out, 0, 0, 0x0030);
    return r;
  };
  EXPECT_EQ(vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
              int32_t low = 0, high = 0;
              return V_GetMinMaxBits(b, &low, &high, 0);
            }).failures,
            "");
  vkiptest::BitmapHolder holder;
  ASSERT_EQ(make(holder.get()), VKIP_OK);
  VkbFaultInjectAt(VKB_FAULT_ROW, 3);  // the second row's read
  int32_t low = -5, high = -5;
  EXPECT_EQ(V_GetMinMaxBits(holder.get(), &low, &high, 0), VKIP_ERR_FAIL);
  // Turned off at once, so the armed fault cannot hit row reads made after this call.
  VkbFaultInjectAt(VKB_FAULT_ROW, 0);
  EXPECT_EQ(low, 4);  // what row 0 showed
  EXPECT_EQ(high, 5);
}

TEST(SampleRange, ValueRangeAtOnceAndInPieces) {
  for (bool isSigned : {false, true}) {
    TestBitmap b(50, 20, 16, 2);
    vkiptest::FillRandom(b.get(), isSigned ? 11 : 12);
    // Set after the fill, so the stored bits stay the same and only their reading changes: 0x8000
    // becomes -32768 instead of 32768.
    if (isSigned) b->stateFlags |= VKB_STATE_SIGNED;
    int32_t mn = 0, mx = 0;
    ASSERT_EQ(V_GetMinMaxVal(b.get(), &mn, &mx, 0), VKIP_OK);
    MinMaxState state;
    // The signedness is fixed here for the whole run, since the process calls receive only raw row
    // bytes, a sample count and a bit depth.
    ASSERT_EQ(V_StartGetMinMaxVal(&state, isSigned), VKIP_OK);
    for (int y = 0; y < b->pixelHeight; ++y) {
      const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b.get(), y);
      ASSERT_EQ(V_ProcessGetMinMaxVal(&state, row.data(), b->pixelWidth, 16), VKIP_OK);
    }
    int32_t pmn = 1, pmx = 1;
    ASSERT_EQ(V_StopGetMinMaxVal(&state, &pmn, &pmx), VKIP_OK);
    EXPECT_EQ(pmn, mn) << isSigned;
    EXPECT_EQ(pmx, mx) << isSigned;
    // Agreement alone would also hold if both ways misread the sign. Over 1000 random samples the
    // minimum must come near the bottom of the range, which is -32768 for signed data and 0 for
    // unsigned.
    EXPECT_LT(mn, isSigned ? -30000 : 2000);
  }
}

TEST(SampleRange, BadInputs) {
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 5, 4, bits, bits == 16 ? 2 : 1, nullptr,
                       1, nullptr, 0);
  };
  vkiptest::BadInputCodes codes;
  codes.bits = 16;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.reservedFlags = VKIP_ERR_PARAM;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  int32_t low = 0, high = 0;
                  return V_GetMinMaxBits(in.bitmap, &low, &high, in.flags);
                },
                make, codes),
            "");
  // V_GetMinMaxVal answers a null or unallocated bitmap with codes of its own; the codes for
  // record size and flags set above apply to both functions.
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  int32_t mn = 0, mx = 0;
                  return V_GetMinMaxVal(in.bitmap, &mn, &mx, in.flags);
                },
                make, codes),
            "");
}

}  // namespace
