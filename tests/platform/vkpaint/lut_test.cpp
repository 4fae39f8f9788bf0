// Display tables: what the window-level installers leave in the record.
#include "vkpaint_fixture.h"

namespace vkpaint_test {
namespace {

class Lut : public LeakCheck {
 protected:
  void SetUp() override {
    LeakCheck::SetUp();
    MakeBitmap(bmp, 4, 4, 16);
  }
  void TearDown() override {
    FreeImageData(&bmp);  // the kernel frees the installed tables
    LeakCheck::TearDown();
  }
  BitmapRecord bmp;
};

TEST_F(Lut, Window8BitRampAndTable) {
  ASSERT_EQ(SetWindowLevelLut8(&bmp, 0, 7, nullptr, 0, 0), VKB_OK);
  ASSERT_EQ(bmp.lutCount, 256u);
  EXPECT_EQ(bmp.lutEntries[0].rgbRed, 0);
  EXPECT_EQ(bmp.lutEntries[128].rgbGreen, 128);
  EXPECT_EQ(bmp.lutEntries[255].rgbBlue, 255);
  EXPECT_EQ(bmp.stateFlags & VKB_STATE_DISPLAYWIN, 0u);

  // A 2-entry table stretched over bits 2..4 (8 entries); activate sets the
  // display-window flag.
  const RGBQUAD two[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
  ASSERT_EQ(SetWindowLevelLut8(&bmp, 2, 4, two, 2, 1), VKB_OK);
  ASSERT_EQ(bmp.lutCount, 8u);
  EXPECT_EQ(bmp.lutEntries[3].rgbRed, 30);
  EXPECT_EQ(bmp.lutEntries[4].rgbRed, 60);
  EXPECT_EQ(bmp.lutLowBit, 2);
  EXPECT_EQ(bmp.lutHighBit, 4);
  EXPECT_NE(bmp.stateFlags & VKB_STATE_DISPLAYWIN, 0u);

  EXPECT_EQ(SetWindowLevelLut8(&bmp, 5, 4, nullptr, 0, 0), VKB_ERR_PARAM);
  EXPECT_EQ(SetWindowLevelLut8(&bmp, 0, 7, two, 0, 0), VKB_ERR_PARAM);
  EXPECT_EQ(SetWindowLevelLut8(nullptr, 0, 7, nullptr, 0, 0), VKB_ERR_NULL);
}

TEST_F(Lut, Window16WritesBothCounts) {
  ASSERT_EQ(SetImageLut(&bmp, 0, 1, std::vector<RGBQUAD>(1).data()), VKB_OK);
  std::vector<uint16_t> table(4 * 4096);
  for (int i = 0; i < 4096; ++i) table[4 * i] = table[4 * i + 1] = table[4 * i + 2] = uint16_t(i * 16);
  ASSERT_EQ(SetWindowLevelLut16(&bmp, 0, 11, table.data(), 4096, 1), VKB_OK);
  EXPECT_EQ(bmp.lutCount, 4096u);
  EXPECT_EQ(bmp.lut16Count, 4096u);
  EXPECT_EQ(bmp.lut16Entries[4 * 100 + 1], 1600);
  EXPECT_EQ(bmp.lutEntries, nullptr);  // its count would no longer fit it

  // Null table: a grey ramp over the range.
  ASSERT_EQ(SetWindowLevelLut16(&bmp, 4, 15, nullptr, 0, 0), VKB_OK);
  EXPECT_EQ(bmp.lutCount, 4096u);
  EXPECT_EQ(bmp.lut16Entries[0], 0);
  EXPECT_EQ(bmp.lut16Entries[4 * 4095 + 2], 65535);

  // An unset range: low bit below 0 counts as 0, high bit -1 as depth - 1.
  ASSERT_EQ(SetWindowLevelLut16(&bmp, -1, -1, nullptr, 0, 0), VKB_OK);
  EXPECT_EQ(bmp.lut16Count, 65536u);
  EXPECT_EQ(bmp.lut16Entries[4 * 65535], 65535);

  // The older record has no 16-bit table field.
  BitmapRecord old = bmp;
  old.recordSize = VKB_BITMAP_RECORD_SIZE_OLD;
  EXPECT_EQ(SetWindowLevelLut16(&old, 0, 11, table.data(), 4096, 1), VKB_ERR_SIZE);
}

TEST_F(Lut, ImageLutHoldsEveryEntry) {
  // The caller hands all 256 entries even when it filled only a few.
  std::vector<RGBQUAD> t(256, RGBQUAD{7, 7, 7, 0});
  ASSERT_EQ(SetImageLut(&bmp, 0, 256, t.data()), VKB_OK);
  EXPECT_EQ(bmp.lutCount, 256u);
  EXPECT_EQ(bmp.lutEntries[255].rgbGreen, 7);
  EXPECT_EQ(SetImageLut(&bmp, 0, 0, t.data()), VKB_ERR_PARAM);
}

}  // namespace
}  // namespace vkpaint_test
