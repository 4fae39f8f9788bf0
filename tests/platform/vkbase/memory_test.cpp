// Tracked heap and fault injection.
#include "vkbase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(VkbMemory, BlocksAreCountedAndReallocKeepsContents) {
  const long base = VkbLiveAllocations();
  auto* a = static_cast<unsigned char*>(VK_ALLOC(4, 3));
  auto* z = static_cast<unsigned char*>(VK_ALLOC_ZEROED(16, 1));
  ASSERT_TRUE(a && z);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  std::memset(a, 0xAB, 12);
  a = static_cast<unsigned char*>(VK_REALLOC(a, 4096));
  ASSERT_TRUE(a);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(a[i], 0xAB);

  // The grown tail of ReallocMemoryKeep is zero; a null block allocates.
  auto* k = static_cast<unsigned char*>(VK_REALLOC_KEEP(nullptr, 0, 8));
  ASSERT_TRUE(k);
  std::memset(k, 7, 8);
  k = static_cast<unsigned char*>(VK_REALLOC_KEEP(k, 8, 64));
  ASSERT_TRUE(k);
  EXPECT_EQ(k[7], 7);
  for (int i = 8; i < 64; ++i) EXPECT_EQ(k[i], 0) << i;

  // Region memory shares the heap: a region block grows with ReallocMemory.
  void* r = VK_REGION_ALLOC(16, 4);
  ASSERT_TRUE(r);
  r = VK_REALLOC(r, 128);
  ASSERT_TRUE(r);
  EXPECT_EQ(VkbLiveAllocations(), base + 4);

  std::string listing(VkbListLiveAllocations(nullptr, 0) + 1, '\0');
  VkbListLiveAllocations(listing.data(), listing.size());
  EXPECT_NE(listing.find("memory_test.cpp:"), std::string::npos);

  EXPECT_EQ(VK_FREE(a), 1);
  EXPECT_EQ(VK_FREE(z), 1);
  EXPECT_EQ(VK_FREE(k), 1);
  EXPECT_EQ(VK_REGION_FREE(r), 1);
  EXPECT_EQ(VK_FREE(nullptr), 1);
  EXPECT_EQ(VkbLiveAllocations(), base);
}

TEST(VkbMemory, BytesInUseAndTheirPeak) {
  const size_t base = VkbLiveAllocationBytes();
  VkbResetPeakAllocationBytes();
  EXPECT_EQ(VkbPeakAllocationBytes(), base);

  void* a = VK_ALLOC(10, 100);
  void* b = VK_REGION_ALLOC_ZEROED(1, 500);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(VkbLiveAllocationBytes(), base + 1500);
  a = VK_REALLOC(a, 3000);  // counts its new size only
  ASSERT_TRUE(a);
  EXPECT_EQ(VkbLiveAllocationBytes(), base + 3500);
  a = VK_REALLOC_KEEP(a, 3000, 200);
  ASSERT_TRUE(a);
  EXPECT_EQ(VK_FREE(b), 1);
  EXPECT_EQ(VkbLiveAllocationBytes(), base + 200);
  EXPECT_EQ(VkbPeakAllocationBytes(), base + 3500);

  // A failed reallocation keeps the old block and its bytes; a foreign
  // block changes nothing.
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(VK_REALLOC(a, 1 << 20), nullptr);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  int foreign = 0;
  EXPECT_EQ(VK_FREE(&foreign), 0);
  EXPECT_EQ(VkbLiveAllocationBytes(), base + 200);

  // The reset starts the peak from what is in use now.
  VkbResetPeakAllocationBytes();
  EXPECT_EQ(VkbPeakAllocationBytes(), base + 200);
  EXPECT_EQ(VK_FREE(a), 1);
  EXPECT_EQ(VkbLiveAllocationBytes(), base);
  EXPECT_EQ(VkbPeakAllocationBytes(), base + 200);
}

TEST(VkbMemory, OverflowingRequestFails) {
  EXPECT_EQ(VK_ALLOC(SIZE_MAX / 2, 4), nullptr);
  EXPECT_EQ(AllocRegionMemoryZeroed(4, SIZE_MAX / 2, __LINE__, __FILE__), nullptr);
}

TEST(VkbFault, FailsExactlyTheNthCallOnce) {
  void* keep = VK_ALLOC(1, 32);
  ASSERT_TRUE(keep);
  std::memset(keep, 5, 32);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 3);
  void* p1 = VK_ALLOC(1, 8);
  void* p2 = VK_ALLOC_ZEROED(1, 8);
  void* p3 = VK_REALLOC(keep, 1 << 20);  // the third call fails
  void* p4 = VK_REGION_ALLOC(1, 8);
  EXPECT_TRUE(p1 && p2 && p4);
  EXPECT_EQ(p3, nullptr);
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ALLOC), 4);
  // A failed reallocation keeps the old block.
  EXPECT_EQ(static_cast<unsigned char*>(keep)[31], 5);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  VK_FREE(p1);
  VK_FREE(p2);
  VK_FREE(p4);
  VK_FREE(keep);

  // Kinds are independent.
  VkbFaultInjectAt(VKB_FAULT_ROW, 1);
  void* q = VK_ALLOC(1, 1);
  EXPECT_TRUE(q);
  VK_FREE(q);
  EXPECT_TRUE(VkbFaultHit(VKB_FAULT_ROW));
  EXPECT_FALSE(VkbFaultHit(VKB_FAULT_ROW));
  VkbFaultInjectAt(VKB_FAULT_ROW, 0);
}

}  // namespace
