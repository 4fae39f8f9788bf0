// The segmentation tools' containers: the min-heap against a sorted
// reference (ties and lowered keys included), removal during a list walk,
// and growth and reuse of the point array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "vkipcore_segmentation.h"

namespace {

// Drives the three containers through filling, changing and emptying, and compares them with plain
// vectors or known values. The heap works on pointers to the caller's nodes and records each
// node's position in its heapSlot, so nodes must stay in place while they are queued. A cost is
// lowered in the node first and KeyLowered is called afterwards to restore the order.
struct TestNode {
  int64_t cost;
  int32_t heapSlot;
  int id;
};

void ExpectHeapOrder(const NodeHeap<TestNode>& h) {
  // The parent of slot i is (i - 1) / 2, so slots 5 and 6 both compare with slot 2. The root has
  // no parent, hence the start at 1.
  for (uint32_t i = 1; i < h.count; ++i)
    ASSERT_LE(h.items[(i - 1) / 2]->cost, h.items[i]->cost) << "slot " << i;
  for (uint32_t i = 0; i < h.count; ++i) ASSERT_EQ(h.items[i]->heapSlot, static_cast<int32_t>(i));
}

TEST(SegmentationContainers, HeapPopsInCostOrderWithTiesAndLoweredKeys) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const int n = 1 + static_cast<int>(rng() % 200);
    // Sized once, because growing the vector later would move the nodes whose addresses the heap
    // holds.
    std::vector<TestNode> nodes(n);
    NodeHeap<TestNode> heap;
    ASSERT_EQ(heap.Create(static_cast<uint32_t>(n)), VKIP_OK);
    for (int i = 0; i < n; ++i) {
      nodes[i] = TestNode{static_cast<int64_t>(rng() % 16), -1, i};  // many ties
      heap.Push(&nodes[i]);
      ExpectHeapOrder(heap);
    }
    // A full heap drops a further node.
    TestNode extra{-5, -1, -1};
    // Its cost of -5 lies below all queued costs, 0 to 15, so it would come out first if it were
    // wrongly accepted.
    heap.Push(&extra);
    EXPECT_EQ(heap.count, static_cast<uint32_t>(n));
    for (int i = 0; i < n; i += 3) {
      nodes[i].cost -= static_cast<int64_t>(rng() % 20);
      heap.KeyLowered(&nodes[i]);
      ExpectHeapOrder(heap);
    }
    std::vector<int64_t> want;
    // Taken after the lowering, so it holds the final costs. Only costs are compared, as the order
    // among equal ones is left open.
    for (const TestNode& t : nodes) want.push_back(t.cost);
    std::sort(want.begin(), want.end());
    std::vector<int64_t> got;
    while (heap.count > 0) {
      got.push_back(heap.PopMin()->cost);
      ExpectHeapOrder(heap);
    }
    EXPECT_EQ(got, want) << "round " << round;
    heap.Release();
    EXPECT_EQ(heap.items, nullptr);
  }
}

TEST(SegmentationContainers, ListWalkRemovesEveryPixel) {
  PixelIndexList list;
  ASSERT_EQ(list.Create(), VKIP_OK);
  for (int32_t v = 0; v < 50; ++v) ASSERT_EQ(list.Push(v), VKIP_OK);
  // One walk removes the odd values, a second one everything.
  std::vector<int32_t> kept;
  // The loop has no step of its own: after RemoveAt, n already stands for the next element, and
  // advancing again would skip one.
  for (PixelIndexNode* n = list.head; !PixelIndexList::IsSentinel(n);) {
    if (n->value % 2) {
      PixelIndexList::RemoveAt(n);
    } else {
      kept.push_back(n->value);
      n = n->next;
    }
  }
  EXPECT_EQ(kept.size(), 25u);
  // The list runs from the newest value to the oldest: 49 is removed, so 48 is the first one kept.
  EXPECT_EQ(kept.front(), 48);
  for (PixelIndexNode* n = list.head; !PixelIndexList::IsSentinel(n);) PixelIndexList::RemoveAt(n);
  EXPECT_TRUE(PixelIndexList::IsSentinel(list.head));
  EXPECT_EQ(list.head->value, kPixelListSentinel);
  list.Free();
  EXPECT_EQ(list.head, nullptr);
}

TEST(SegmentationContainers, PointArrayGrowsInOrderAndRestartsEmpty) {
  PointItemArray a;
  for (int i = 0; i < 650; ++i) ASSERT_EQ(a.Append(i, -i), VKIP_OK);
  EXPECT_EQ(a.count, 650u);
  // 650 items need three blocks of 300.
  EXPECT_EQ(a.capacity, 900u);
  for (int i = 0; i < 650; ++i) {
    ASSERT_EQ(a.items[i].x, i);
    ASSERT_EQ(a.items[i].y, -i);
    ASSERT_EQ(a.items[i].value, 0);
  }
  a.ReleaseItems();
  ASSERT_EQ(a.ReserveItems(300), VKIP_OK);
  EXPECT_EQ(a.count, 0u);
  EXPECT_EQ(a.capacity, 300u);
  ASSERT_EQ(a.Append(7, 8), VKIP_OK);
  EXPECT_EQ(a.items[0].x, 7);
  a.ReleaseItems();
}

}  // namespace
