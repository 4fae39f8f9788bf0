// Grey colourisation: threshold tables, the built-in table (signed data
// included), regions, refusals and injected faults.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// Runs V_ColorizeGrayBitmap on small grey bitmaps and compares the 24-bit result pixel by pixel. A
// test builds its source, marks it signed by setting a state flag over the same stored bits, then
// calls with a table of entries or with null for the built-in one. Colours are given blue, green,
// red, the order in which PixelBgr returns them. The destination starts without a bitmap, so its
// allocated flag tells after a call whether one was made.
ColorizeEntry Entry(uint8_t b, uint8_t g, uint8_t r, uint32_t threshold) {
  return ColorizeEntry{VKIP_COLORIZE_ENTRY_SIZE, b, g, r, 0, threshold};
}

TEST(Colorize, ThresholdTablePicksTheFirstEntryNotBelow) {
  TestBitmap src(4, 1, 16, 2);
  const int samples[4] = {50, 150, 250, 1000};
  for (int x = 0; x < 4; ++x) SetSample(src.get(), 0, x, samples[x]);
  // Thresholds ascend and act as upper limits: 50 stops at 100, 150 passes 100 and stops at 200,
  // 250 stops at 300.
  const ColorizeEntry t[3] = {Entry(1, 2, 3, 100), Entry(4, 5, 6, 200), Entry(7, 8, 9, 300)};
  BitmapHolder dst;
  ASSERT_EQ(V_ColorizeGrayBitmap(dst.get(), src.get(), t, 3, 0), VKIP_OK);
  EXPECT_EQ(dst->bitDepth, 24);
  EXPECT_EQ(dst->channelOrder, 1);
  EXPECT_EQ(vkiptest::PixelBgr(dst.get(), 0, 0), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(vkiptest::PixelBgr(dst.get(), 0, 1), (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(vkiptest::PixelBgr(dst.get(), 0, 2), (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(vkiptest::PixelBgr(dst.get(), 0, 3), (std::vector<int>{7, 8, 9}));  // none reaches it: the last
  // Signed data compare with their sign.
  src->stateFlags |= VKB_STATE_SIGNED;
  SetSample(src.get(), 0, 0, 0xFF00);  // -256
  // The threshold field is unsigned, so -100 is stored as 4294967196. Pixel 0 fails if the sample
  // is read as 65280, which would run past both entries to the last; pixel 1 fails if the
  // threshold is read unsigned, since 150 would then stop at the first entry.
  const ColorizeEntry st[2] = {Entry(10, 10, 10, static_cast<uint32_t>(-100)), Entry(20, 20, 20, 500)};
  BitmapHolder dst2;
  ASSERT_EQ(V_ColorizeGrayBitmap(dst2.get(), src.get(), st, 2, 0), VKIP_OK);
  EXPECT_EQ(vkiptest::PixelBgr(dst2.get(), 0, 0), (std::vector<int>{10, 10, 10}));
  EXPECT_EQ(vkiptest::PixelBgr(dst2.get(), 0, 1), (std::vector<int>{20, 20, 20}));
}

TEST(Colorize, BuiltInTableOneColourPerValue) {
  // 12-bit (packed) unsigned and signed: the built-in table's 17 x 17 x 17
  // counters, blue innermost.
  auto expect = [](int i) {
    const int k = 16;
    // Multiplying before dividing keeps the precision: entry 1000 has counters 14, 7 and 3, giving
    // 223, 111 and 47. The red counter has no modulo, so the formula holds up to entry 4912,
    // enough for 12-bit data.
    return std::vector<int>{(i % 17) * 255 / k, (i / 17 % 17) * 255 / k, (i / 289) * 255 / k};
  };
  struct Case { bool isSigned; int sample; int entry; };
  // A signed sample is looked up at its value plus 2048, so -2048 (0x800) takes entry 0, -1
  // (0xFFF) takes 2047 and 0 takes 2048.
  const Case cases[] = {{false, 4095, 4095}, {false, 0, 0}, {false, 1000, 1000},
                        {true, 0x800, 0}, {true, 0x7FF, 4095}, {true, 0xFFF, 2047}, {true, 0, 2048}};
  for (const Case& c : cases) {
    TestBitmap src(2, 1, 12, 2);
    std::vector<uint8_t> row = vkiptest::ReadRowBytes(src.get(), 0);
    // The low eight bits go into the first byte and the top four into the low half of the second.
    // That second byte is overwritten whole, which is why pixel 0 alone is compared.
    row[0] = static_cast<uint8_t>(c.sample);
    row[1] = static_cast<uint8_t>(c.sample >> 8);
    vkiptest::WriteRowBytes(src.get(), 0, row);
    if (c.isSigned) src->stateFlags |= VKB_STATE_SIGNED;
    BitmapHolder dst;
    ASSERT_EQ(V_ColorizeGrayBitmap(dst.get(), src.get(), nullptr, 0, 0), VKIP_OK);
    EXPECT_EQ(vkiptest::PixelBgr(dst.get(), 0, 0), expect(c.entry)) << c.sample << (c.isSigned ? " signed" : "");
  }
  // 16-bit signed extremes stay inside the 65536 entries.
  TestBitmap src(2, 1, 16, 2);
  // With an offset of 32768 the two extremes land on indexes 0 and 65535, the ends of the table;
  // index 0 is black.
  SetSample(src.get(), 0, 0, 0x8000);
  SetSample(src.get(), 0, 1, 0x7FFF);
  src->stateFlags |= VKB_STATE_SIGNED;
  BitmapHolder dst;
  ASSERT_EQ(V_ColorizeGrayBitmap(dst.get(), src.get(), nullptr, 0, 0), VKIP_OK);
  EXPECT_EQ(vkiptest::PixelBgr(dst.get(), 0, 0), (std::vector<int>{0, 0, 0}));
}

TEST(Colorize, OutsideTheRegionStaysGrey) {
  TestBitmap src(6, 4, 8, 2);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) SetSample(src.get(), y, x, 40 + x);
  // Right and bottom are exclusive: the region covers columns 1 to 3 and rows 1 to 2.
  const RECT rc = {1, 1, 4, 3};
  ASSERT_EQ(SetImageRegionRect(src.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  // A threshold of 255 takes in every 8-bit sample, so a pixel that is not red was left out by the
  // region and not by the table.
  const ColorizeEntry t[1] = {Entry(0, 0, 255, 255)};
  BitmapHolder dst;
  // Counted after the region is set, so that the source's own objects are in the baseline and a
  // difference comes from the call.
  const long tracked = VkbLiveTrackedObjects();
  ASSERT_EQ(V_ColorizeGrayBitmap(dst.get(), src.get(), t, 1, 0), VKIP_OK);
  EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool inside = x >= 1 && x < 4 && y >= 1 && y < 3;
      const std::vector<int> want = inside ? std::vector<int>{0, 0, 255} : std::vector<int>{40 + x, 40 + x, 40 + x};
      EXPECT_EQ(vkiptest::PixelBgr(dst.get(), y, x), want) << x << "," << y;
    }
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(dst.get()).regionRows,
            vkiptest::BitmapSnapshot::Take(src.get()).regionRows);
}

TEST(Colorize, RefusalsMakeNoBitmap) {
  const ColorizeEntry t[1] = {Entry(1, 1, 1, 10)};
  ColorizeEntry bad = t[0];
  bad.structSize = 16;
  struct Case { const char* name; int bits, order; const ColorizeEntry* table; uint32_t count, flags; int code; };
  // The 12-bit row passes a real table with a count of 0, which is refused; the built-in table is
  // chosen by a null pointer.
  const Case cases[] = {
      {"colour", 24, 1, t, 1, 0, VKIP_ERR_NEEDGRAY},       {"12-bit no entries", 12, 2, t, 0, 0, VKIP_ERR_PARAM},
      {"entry size", 16, 2, &bad, 1, 0, VKIP_ERR_SIZE},    {"flags", 16, 2, t, 1, 1, VKIP_ERR_PARAM},
      {"32 bits order 2", 32, 2, t, 1, 0, VKIP_ERR_ORDER32},
  };
  for (const Case& c : cases) {
    TestBitmap src(4, 4, c.bits, c.order);
    BitmapHolder dst;
    EXPECT_EQ(V_ColorizeGrayBitmap(dst.get(), src.get(), c.table, c.count, c.flags), c.code) << c.name;
    EXPECT_FALSE(dst->stateFlags & VKB_STATE_ALLOCATED) << c.name;
  }
  TestBitmap src(4, 4, 16, 2);
  EXPECT_EQ(V_ColorizeGrayBitmap(nullptr, src.get(), t, 1, 0), VKIP_ERR_NOBITMAP);
  BitmapHolder dst;
  EXPECT_EQ(V_ColorizeGrayBitmap(dst.get(), nullptr, t, 1, 0), VKIP_ERR_NULL);
  EXPECT_EQ(ColorizeGrayWorker(nullptr, src.get(), t, 1), VKIP_ERR_NOBITMAP);
}

TEST(Colorize, FaultsLeakNothing) {
  auto make = [](BitmapRecord* out) {
    int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 6, 5, 16, 2, nullptr, 1, nullptr, 0);
    if (r != VKIP_OK) return r;
    vkiptest::FillRandom(out, 7);
    const RECT rc = {1, 1, 5, 4};
    return SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
  };
  const ColorizeEntry t[2] = {Entry(1, 2, 3, 30000), Entry(4, 5, 6, 65535)};
  for (bool builtIn : {false, true}) {
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [&](BitmapRecord* src) {
      BitmapRecord dst;
      std::memset(&dst, 0, sizeof dst);
      // The count stays 2 when the table is null, so this also checks that a null pointer selects
      // the built-in table whatever the count says.
      const int r = V_ColorizeGrayBitmap(&dst, src, builtIn ? nullptr : t, 2, 0);
      // The record is a plain struct with no destructor, so a bitmap made by a successful call has
      // to be freed here or it would show up as a leak.
      if (dst.stateFlags & VKB_STATE_ALLOCATED) {
        if (r != VKIP_OK) return -999;  // a failure must free the destination
        FreeImageData(&dst);
      }
      return r;
    });
    EXPECT_EQ(rep.failures, "") << builtIn;
    // Guards against an empty sweep, which would report no failures without having tested
    // anything.
    EXPECT_GT(rep.allocPoints, 2);
  }
}

}  // namespace
