// 1-bit pixel accessors, run accessors and the bit-expansion tables.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "harness.h"
#include "vkipcore_utils.h"

namespace {

using vkiptest::TestBitmap;

// A 1-bit bitmap with its data accessed for the bitmap forms.
struct Bits {
  TestBitmap b{13, 3, 1};
  Bits() { BeginImageAccess(b.get(), 0); }
  ~Bits() { EndImageAccess(b.get(), 0, 1); }
  uint8_t* Row(int y) { return b->pixelData + y * b->rowStride; }
};

TEST(PixelAccessor, BitOrderAndBothReachForms) {
  Bits t;
  ASSERT_TRUE(t.b.ok());
  BitmapRecord* b = t.b.get();
  // Bitmap forms write through pixelData; x = 9 is bit 6 of byte 1.
  SetBit(b, nullptr, 1, 9);
  EXPECT_EQ(t.Row(1)[1], 0x40);
  EXPECT_EQ(GetBit(b, 1, 9), 1);
  EXPECT_EQ(GetBit(b, 1, 8), 0);
  ClearBit(b, nullptr, 1, 9);
  EXPECT_EQ(t.Row(1)[1], 0);
  ToggleBitInRegion(b, nullptr, 2, 0);  // no region: every pixel is inside
  EXPECT_EQ(t.Row(2)[0], 0x80);

  // Row forms ignore the bitmap's rows and work on the given pointer.
  uint8_t row[2] = {0, 0};
  SetRowBit(b, row, 0, 0);
  SetRowBit(b, row, 0, 15);
  EXPECT_EQ(row[0], 0x80);
  EXPECT_EQ(row[1], 0x01);
  EXPECT_EQ(GetRowBit(b, row, 0, 15), 1);
  ToggleRowBit(b, row, 0, 15);
  ClearRowBit(b, row, 0, 0);
  EXPECT_EQ(row[0], 0);
  EXPECT_EQ(row[1], 0);
  EXPECT_EQ(t.Row(0)[0], 0);  // the bitmap's row 0 was never touched
}

TEST(PixelAccessor, BoundsFormsReadNothingOutside) {
  // No data at all: any read outside the bounds would fault.
  BitmapRecord b = {};
  b.recordSize = VKIP_BITMAP_RECORD_SIZE;
  b.pixelWidth = 16;
  b.pixelHeight = 4;
  b.rowStride = 4;
  b.pixelData = nullptr;
  const int outside[][2] = {{0, 16}, {-1, 0}, {4, 0}, {0, -1}};
  for (auto [y, x] : outside) {
    EXPECT_EQ(GetBitChecked(&b, nullptr, y, x), 0);
    EXPECT_EQ(IsBitClearChecked(&b, nullptr, y, x), 1);
    EXPECT_EQ(GetRowBitChecked(&b, nullptr, y, x), 0);
    EXPECT_EQ(IsRowBitClearChecked(&b, nullptr, y, x), 1);
  }
  Bits t;
  t.Row(2)[1] = 0x80;  // x = 8
  EXPECT_EQ(GetBitChecked(t.b.get(), nullptr, 2, 8), 1);
  EXPECT_EQ(IsBitClearChecked(t.b.get(), nullptr, 2, 8), 0);
  EXPECT_EQ(IsBitClearChecked(t.b.get(), nullptr, 2, 7), 1);
  uint8_t row[2] = {0, 0x40};
  EXPECT_EQ(GetRowBitChecked(t.b.get(), row, 0, 9), 1);
  EXPECT_EQ(IsRowBitClearChecked(t.b.get(), row, 0, 9), 0);
}

TEST(PixelAccessor, RegionFormsTouchOnlyRegionPixels) {
  Bits t;
  BitmapRecord* b = t.b.get();
  const RECT r = {2, 1, 5, 2};  // row 1, columns 2..4
  ASSERT_EQ(SetImageRegionRect(b, nullptr, &r, VKP_COMBINE_SET), 1);
  // Writes: every pixel through each form; only the region changes.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x) SetBitInRegion(b, nullptr, y, x);
  EXPECT_EQ(t.Row(0)[0], 0);
  EXPECT_EQ(t.Row(1)[0], 0x38);
  EXPECT_EQ(t.Row(2)[0], 0);
  ClearBitInRegion(b, nullptr, 1, 2);
  ClearBitInRegion(b, nullptr, 0, 0);
  EXPECT_EQ(t.Row(1)[0], 0x18);
  ToggleBitInRegion(b, nullptr, 1, 0);  // outside: nothing
  EXPECT_EQ(t.Row(1)[0], 0x18);

  uint8_t row[2] = {0xFF, 0xFF};
  ClearRowBitInRegion(b, row, 1, 3);
  ClearRowBitInRegion(b, row, 0, 3);  // row 0 is outside
  EXPECT_EQ(row[0], 0xEF);
  uint8_t row2[2] = {0, 0};
  SetRowBitInRegion(b, row2, 1, 4);
  SetRowBitInRegion(b, row2, 1, 5);
  EXPECT_EQ(row2[0], 0x08);

  // Reads: outside the region reads as paper for both senses.
  t.Row(0)[0] = 0xFF;
  EXPECT_EQ(GetBitInRegion(b, nullptr, 0, 0), 0);
  EXPECT_EQ(IsBitClearInRegion(b, nullptr, 0, 0), 1);
  EXPECT_EQ(GetBitInRegion(b, nullptr, 1, 3), 1);
  EXPECT_EQ(IsBitClearInRegion(b, nullptr, 1, 2), 1);
  EXPECT_EQ(IsBitClearInRegion(b, nullptr, 1, 3), 0);
  uint8_t full[2] = {0xFF, 0xFF};
  EXPECT_EQ(GetRowBitInRegion(b, full, 1, 4), 1);
  EXPECT_EQ(GetRowBitInRegion(b, full, 1, 5), 0);
  EXPECT_EQ(IsRowBitClearInRegion(b, full, 1, 1), 1);
  EXPECT_EQ(IsRowBitClearInRegion(b, full, 1, 2), 0);
}

TEST(RowRunAccessor, RunsAndTests) {
  struct Case {
    int first, last;
    std::vector<uint8_t> set;  // bytes after SetRowBits on zero
  };
  const Case cases[] = {
      {3, 10, {0x1F, 0xE0, 0x00}},
      {0, 7, {0xFF, 0x00, 0x00}},
      {2, 2, {0x20, 0x00, 0x00}},
      {5, 20, {0x07, 0xFF, 0xF8}},
      {10, 3, {0x00, 0x00, 0x00}},  // first > last: nothing
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row(3, 0);
    SetRowBits(row.data(), c.first, c.last);
    EXPECT_EQ(row, c.set) << c.first << ".." << c.last;
    std::vector<uint8_t> cleared(3, 0xFF);
    ClearRowBits(cleared.data(), c.first, c.last);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(cleared[i], static_cast<uint8_t>(~c.set[i])) << c.first;
  }
  const uint8_t row[2] = {0x01, 0x80};
  EXPECT_EQ(TestRowBit(row, 7), 1);
  EXPECT_EQ(TestRowBit(row, 8), 1);
  EXPECT_EQ(TestRowBit(row, 6), 0);
  EXPECT_EQ(TestRowBitClear(row, 6), 1);
  EXPECT_EQ(TestRowBitClear(row, 7), 0);
}

TEST(BitExpandTables, ContentsAndRepeatedFill) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([] { InitBitExpandTables(); });
  for (auto& th : threads) th.join();
  const uint8_t d80[8] = {1, 0, 0, 0, 0, 0, 0, 0}, i80[8] = {0, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(0, std::memcmp(g_bitExpandDirect[0x80], d80, 8));
  EXPECT_EQ(0, std::memcmp(g_bitExpandInverted[0x80], i80, 8));
  for (int b = 0; b < 256; ++b)
    for (int k = 0; k < 8; ++k) {
      ASSERT_EQ(g_bitExpandDirect[b][k], (b >> (7 - k)) & 1) << b << "," << k;
      ASSERT_EQ(g_bitExpandDirect[b][k] + g_bitExpandInverted[b][k], 1);
    }
  uint8_t before[256][8];
  std::memcpy(before, g_bitExpandDirect, sizeof before);
  InitBitExpandTables();
  EXPECT_EQ(0, std::memcmp(before, g_bitExpandDirect, sizeof before));
}

}  // namespace
