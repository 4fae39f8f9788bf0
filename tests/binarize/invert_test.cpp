// Byte inversion: whole blocks and the tail, lengths that touch nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vkipcore.h"

namespace {

TEST(InvertBitmapData, InvertsBlocksAndTailAndNothingPastTheLength) {
  for (int32_t n : {1, 63, 64, 65, 130, 1000}) {
    std::vector<uint8_t> bytes(static_cast<size_t>(n) + 8);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 5);
    const std::vector<uint8_t> before = bytes;
    // An unaligned start, so that the blocks cannot rely on alignment.
    ASSERT_EQ(InvertBitmapData(bytes.data() + 1, n), VKIP_OK);
    for (size_t i = 0; i < bytes.size(); ++i) {
      const bool inside = i >= 1 && i <= static_cast<size_t>(n);
      EXPECT_EQ(bytes[i], inside ? static_cast<uint8_t>(~before[i]) : before[i]) << n << " at " << i;
    }
  }
}

TEST(InvertBitmapData, EmptyLengthsTouchNothingAndNullIsRefused) {
  std::vector<uint8_t> bytes(16, 0x5A);
  EXPECT_EQ(InvertBitmapData(bytes.data(), 0), VKIP_OK);
  EXPECT_EQ(InvertBitmapData(bytes.data(), -5), VKIP_OK);
  EXPECT_EQ(bytes, std::vector<uint8_t>(16, 0x5A));
  EXPECT_EQ(InvertBitmapData(nullptr, 0), VKIP_OK);
  EXPECT_EQ(InvertBitmapData(nullptr, 4), VKIP_ERR_NULL);
}

}  // namespace
