/* The working containers of the segmentation tools and their internal
 * entry points.
 *
 *   NodeHeap<Node>    binary min-heap of node pointers keyed by node->cost;
 *                     every node keeps its slot in node->heapSlot so that a
 *                     lowered key can sift up from where it is
 *   PixelIndexList    sentinel-terminated singly linked list of pixel
 *                     indices; nodes are tracked objects of the kernel
 *   PointItemArray    growable array of (x, y, value) items, grown in
 *                     steps of 300
 *
 * Allocation failures come back as VKIP_ERR_FAIL (-1) so that the export
 * that needed the item or node can answer -1. */
#ifndef VKIPCORE_SEGMENTATION_INTERNAL_H
#define VKIPCORE_SEGMENTATION_INTERNAL_H

#include <cstdint>
#include <cstring>
#include <new>

#include "vkipcore.h"
#include "vkipcore_platform.h"
#include "vkipcore_utils.h"

/* ===================== NodeHeap ===================== */

/* Node needs a comparable `cost` and an integer `heapSlot`. */
template <class Node>
struct NodeHeap {
  uint32_t count = 0;
  uint32_t capacity = 0;
  Node** items = nullptr;

  /* Room for the largest number of nodes the owner can ever hold. */
  int Create(uint32_t slots) {
    Release();
    items = static_cast<Node**>(VK_ALLOC(slots ? slots : 1, sizeof(Node*)));
    if (items == nullptr) return VKIP_ERR_FAIL;
    count = 0;
    capacity = slots;
    return VKIP_OK;
  }
  /* A full heap drops the node; its owners size it so that it cannot be. */
  void Push(Node* node) {
    if (count == capacity) return;
    Place(node, count);
    ++count;
    SiftUp(count - 1);
  }
  Node* PopMin() {
    Node* top = items[0];
    --count;
    if (count > 0) {
      Place(items[count], 0);
      SiftDown(0);
    }
    top->heapSlot = -1;
    return top;
  }
  /* After the owner lowered node->cost of a node in the heap. */
  void KeyLowered(Node* node) { SiftUp(static_cast<uint32_t>(node->heapSlot)); }
  void Release() {
    if (items) VK_FREE(items);
    items = nullptr;
    count = capacity = 0;
  }

 private:
  void Place(Node* node, uint32_t slot) {
    items[slot] = node;
    node->heapSlot = static_cast<int32_t>(slot);
  }
  void SiftUp(uint32_t i) {
    while (i > 0) {
      const uint32_t p = (i - 1) / 2;
      if (items[p]->cost <= items[i]->cost) return;
      Node* t = items[p];
      Place(items[i], p);
      Place(t, i);
      i = p;
    }
  }
  void SiftDown(uint32_t i) {
    for (;;) {
      const uint32_t l = 2 * i + 1, r = 2 * i + 2;
      uint32_t child;
      if (r < count)
        child = items[l]->cost > items[r]->cost ? r : l;
      else if (l < count)
        child = l;
      else
        return;
      if (items[i]->cost <= items[child]->cost) return;
      Node* t = items[child];
      Place(items[i], child);
      Place(t, i);
      i = child;
    }
  }
};

/* ===================== PixelIndexList ===================== */

struct PixelIndexNode {
  int32_t value;
  PixelIndexNode* next;
};

inline constexpr int32_t kPixelListSentinel = INT32_MIN;

struct PixelIndexList {
  PixelIndexNode* head = nullptr;
  PixelIndexNode* cursor = nullptr;

  /* One sentinel node; head and cursor point to it. */
  int Create() {
    Free();
    head = NewNode(kPixelListSentinel, nullptr);
    cursor = head;
    return head ? VKIP_OK : VKIP_ERR_FAIL;
  }
  /* A new head node; a running walk does not visit it. */
  int Push(int32_t value) {
    PixelIndexNode* n = NewNode(value, head);
    if (n == nullptr) return VKIP_ERR_FAIL;
    head = n;
    return VKIP_OK;
  }
  /* Removes the pixel under a walk position: the successor's point moves
   * into this node and the successor is deleted, so the walk examines the
   * same node again. Never called on the sentinel. */
  static void RemoveAt(PixelIndexNode* node) {
    PixelIndexNode* succ = node->next;
    node->value = succ->value;
    node->next = succ->next;
    DeleteNode(succ);
  }
  static bool IsSentinel(const PixelIndexNode* node) { return node->next == nullptr; }
  void Free() {
    PixelIndexNode* n = head;
    while (n) {
      PixelIndexNode* next = n->next;
      DeleteNode(n);
      n = next;
    }
    head = cursor = nullptr;
  }

 private:
  static PixelIndexNode* NewNode(int32_t value, PixelIndexNode* next) {
    PixelIndexNode* n = new (std::nothrow) PixelIndexNode{value, next};
    if (n) TrackResource(VKB_TRACK_NATIVE, n, __LINE__, __FILE__);
    return n;
  }
  static void DeleteNode(PixelIndexNode* n) {
    UntrackResource(VKB_TRACK_NATIVE, n, __LINE__, __FILE__);
    delete n;
  }
};

/* ===================== PointItemArray ===================== */

struct PointItem {
  int32_t x, y, value;
};

inline constexpr uint32_t kPointItemStep = 300;

struct PointItemArray {
  uint32_t count = 0;
  uint32_t capacity = 0;
  PointItem* items = nullptr;

  /* A block of n items holding the first min(n, count) old ones. On
   * failure the array is unchanged and -1 comes back. */
  int ReserveItems(uint32_t n) {
    if (items == nullptr) count = capacity = 0;
    PointItem* block = static_cast<PointItem*>(VK_ALLOC(n ? n : 1, sizeof(PointItem)));
    if (block == nullptr) return VKIP_ERR_FAIL;
    const uint32_t keep = n < count ? n : count;
    if (keep) std::memcpy(block, items, keep * sizeof(PointItem));
    capacity = n;
    if (items) VK_FREE(items);
    items = block;
    return VKIP_OK;
  }
  int Append(int32_t x, int32_t y, int32_t value = 0) {
    if (items == nullptr) count = capacity = 0;
    if (count >= capacity) {
      const int r = ReserveItems(capacity + kPointItemStep);
      if (r != VKIP_OK) return r;
    }
    items[count++] = PointItem{x, y, value};
    return VKIP_OK;
  }
  void ReleaseItems() {
    if (items) VK_FREE(items);
    items = nullptr;
  }
};

/* ===================== Entry points ===================== */

namespace vkip {

/* The shared source of k-means' random starts (fixed seed; tests reseed). */
HalftoneRandom& SegmentationRandom();

}  // namespace vkip

/* The k-means engine behind V_KMeansBitmapSegmentation (its arguments
 * reordered), also called by the managed binding. */
int KMeansSegment(BitmapRecord* bitmap, int clusterCount, int initMode, int32_t** centres,
                  const int32_t* initialCentres, int32_t* centreCount);

/* The lambda-connectedness workers by depth (8-bit grey, 16-bit grey,
 * 24-bit colour): 1 or -1. */
int LambdaSegment8(BitmapRecord* bitmap, uint32_t lambda);
int LambdaSegment16(BitmapRecord* bitmap, uint32_t lambda);
int LambdaSegment24(BitmapRecord* bitmap, uint32_t lambda);

/* ===================== Live wire ===================== */

/* One pixel of a live-wire tool. Costs are 64-bit: a long path over dear
 * links (a 1000 x 1000 image corner to corner costs about 3.1e9) would wrap
 * in 32 bits. heapSlot, the queue's back link, fills the gap before the
 * 64-bit cost, so that a node takes 64 bytes. */
struct GWireNode {
  int32_t x, y;
  int32_t linkCost[8];  /* E, NE, N, NW, W, SW, S, SE (y grows downward) */
  int32_t state;        /* 0 unvisited, 1 queued, 2 done */
  int32_t heapSlot;
  int64_t cost;
  GWireNode* pred;
};
#ifdef __x86_64__
static_assert(sizeof(GWireNode) == 64, "a live-wire node fills one cache line");
#endif

/* The tool the caller holds between V_GWireInit and V_DestroyGWireHandle.
 * The gradient and edge arrays live only while the tool is built. */
struct GWireHandle {
  int32_t busy;
  GWireNode* nodes;
  int32_t seedAllowed;
  BitmapRecord* bitmap;
  int32_t* gradX;
  int32_t* gradY;
  int32_t* gradMag;
  uint8_t* edgeMap;
  int32_t minMag, maxMag;
  int32_t gradWeight, edgeWeight;
  int32_t width, height;
  int32_t curvatureWeight, linkWeight;
};

#endif /* VKIPCORE_SEGMENTATION_INTERNAL_H */
