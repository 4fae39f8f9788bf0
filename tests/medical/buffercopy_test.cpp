// Whole-bitmap copies to a flat buffer and back: padding kept, failed row
// calls reported.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

TEST(BufferCopy, RoundTripKeepsEveryByteAndFailuresAreReported) {
  for (int bits : {1, 8, 24}) {
    vkiptest::TestBitmap b(13, 7, bits);  // rows with padding bytes
    ASSERT_TRUE(b.ok());
    vkiptest::FillRandom(b.get(), 5u + bits);
    const size_t stride = static_cast<size_t>(b->rowStride);
    std::vector<uint8_t> before;
    for (int y = 0; y < b->pixelHeight; ++y) {
      const auto row = vkiptest::ReadRowBytes(b.get(), y);
      before.insert(before.end(), row.begin(), row.end());
    }
    std::vector<uint8_t> buffer(stride * b->pixelHeight, 0xEE);
    ASSERT_EQ(CopyBitmapToBuffer(b.get(), buffer.data()), VKIP_OK);
    EXPECT_EQ(buffer, before) << bits;
    vkiptest::FillRandom(b.get(), 99);
    ASSERT_EQ(CopyBufferToBitmap(b.get(), buffer.data()), VKIP_OK);
    std::vector<uint8_t> after;
    for (int y = 0; y < b->pixelHeight; ++y) {
      const auto row = vkiptest::ReadRowBytes(b.get(), y);
      after.insert(after.end(), row.begin(), row.end());
    }
    EXPECT_EQ(after, before) << bits;

    // The third row read fails: its code comes back and the row is not
    // left holding stale bytes.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    VkbFaultInjectAt(VKB_FAULT_ROW, 3);
    EXPECT_EQ(CopyBitmapToBuffer(b.get(), buffer.data()), VKIP_ERR_FAIL);
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 2 * stride, buffer.begin() + 3 * stride),
              std::vector<uint8_t>(stride, 0));
    VkbFaultInjectAt(VKB_FAULT_ROW, 2);
    EXPECT_EQ(CopyBufferToBitmap(b.get(), before.data()), VKIP_ERR_FAIL);
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
  }
}

}  // namespace
