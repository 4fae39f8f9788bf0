/* Element pools for the many small records of object extraction.
 *
 * BufferedAllocator<T> hands out elements of one type from blocks of 1024
 * elements taken from the kernel allocator (zero-filled), recycles given-back
 * elements through a free list (the first bytes of a free element hold the
 * next one) and returns its memory only on Reset. The kernel is called once
 * per block plus once per block descriptor. An element from a fresh block is
 * all zero; one from the free list keeps its old contents apart from the
 * link, so every caller initialises what it takes.
 *
 * PooledList<V> is a small doubly linked list of values whose nodes come from
 * such a pool: the work lists (used as stacks or queues) and caches of the
 * extraction family.
 *
 * No locking: one pool is used by one thread at a time. */
#ifndef VKCLASSES_BUFFEREDALLOCATOR_H
#define VKCLASSES_BUFFEREDALLOCATOR_H

#include <cstdint>
#include <cstring>

#include "vkipcore_platform.h"

namespace vkip {

inline constexpr uint32_t kPoolBlockElements = 1024;

template <class T>
struct BlockDescriptor {
  BlockDescriptor* next; /* older descriptor */
  T* data;               /* kPoolBlockElements elements */
};

template <class T>
struct BufferedAllocator {
  BlockDescriptor<T>* blocks; /* newest block first */
  uint32_t used;              /* slots handed out from the newest block */
  T* freeList;                /* most recently given-back element */
  uint32_t capacity;          /* slots of all blocks */
  uint32_t live;              /* elements handed out and not given back */

  /* The empty pool: no blocks, used at the block size so that the first
   * allocation opens a block. */
  void Init() {
    blocks = nullptr;
    used = kPoolBlockElements;
    freeList = nullptr;
    capacity = 0;
    live = 0;
  }

  /* An element, or null when memory runs out (nothing changed then). */
  T* Allocate() {
    if (freeList) {
      T* e = freeList;
      std::memcpy(&freeList, e, sizeof freeList);
      ++live;
      return e;
    }
    if (used >= kPoolBlockElements) {
      auto* d = static_cast<BlockDescriptor<T>*>(
          AllocMemoryZeroed(1, sizeof(BlockDescriptor<T>), __LINE__, __FILE__));
      if (!d) return nullptr;
      d->data = static_cast<T*>(AllocMemoryZeroed(kPoolBlockElements, sizeof(T), __LINE__, __FILE__));
      if (!d->data) {
        /* Give the descriptor back too, so that a failure leaves the pool
         * exactly as it was and its capacity counts only real slots. */
        FreeMemory(d, __LINE__, __FILE__);
        return nullptr;
      }
      d->next = blocks;
      blocks = d;
      capacity += kPoolBlockElements;
      used = 0;
    }
    T* e = blocks->data + used;
    ++used;
    ++live;
    return e;
  }

  /* Pushes e onto the free list. Nothing is freed. */
  void GiveBack(T* e) {
    if (!e) return;
    std::memcpy(e, &freeList, sizeof freeList);
    freeList = e;
    --live;
  }

  /* Frees every block and descriptor; every element becomes invalid. */
  void Reset() {
    BlockDescriptor<T>* d = blocks;
    while (d) {
      BlockDescriptor<T>* older = d->next;
      if (d->data) FreeMemory(d->data, __LINE__, __FILE__);
      FreeMemory(d, __LINE__, __FILE__);
      d = older;
    }
    Init();
  }
};

template <class V>
struct PooledNode {
  PooledNode* pPrev;
  PooledNode* pNext;
  V value;
};

template <class V>
struct PooledList {
  PooledNode<V>* head;
  PooledNode<V>* tail;
  uint32_t count;
  BufferedAllocator<PooledNode<V>>* pool;

  void Init(BufferedAllocator<PooledNode<V>>* nodes) {
    head = tail = nullptr;
    count = 0;
    pool = nodes;
  }
  bool Empty() const { return count == 0; }

  /* A node holding *value (or a zero value), not linked anywhere.
   * 1, -13 for a null out pointer, -1 when the pool is exhausted. */
  int NewNode(const V* value, PooledNode<V>** out) {
    if (!out) return -13;
    PooledNode<V>* n = pool->Allocate();
    if (!n) return -1;
    n->pPrev = n->pNext = nullptr;
    if (value) n->value = *value;
    else std::memset(static_cast<void*>(&n->value), 0, sizeof n->value);
    *out = n;
    return 1;
  }

  /* Appends a node with *value (or a zero value) at the tail. 1 or -1. */
  int Append(const V* value) {
    PooledNode<V>* n = nullptr;
    const int r = NewNode(value, &n);
    if (r != 1) return r;
    n->pPrev = tail;
    if (tail) tail->pNext = n;
    else head = n;
    tail = n;
    ++count;
    return 1;
  }
  int Append(V value) { return Append(&value); }

  /* Takes the tail (stack use); the node goes back to the pool at once. */
  V PopTail() {
    PooledNode<V>* n = tail;
    V v = n->value;
    tail = n->pPrev;
    if (tail) tail->pNext = nullptr;
    else head = nullptr;
    --count;
    pool->GiveBack(n);
    return v;
  }
  /* Takes the head (queue use). */
  V PopHead() {
    PooledNode<V>* n = head;
    V v = n->value;
    head = n->pNext;
    if (head) head->pPrev = nullptr;
    else tail = nullptr;
    --count;
    pool->GiveBack(n);
    return v;
  }

  /* Gives every node back (along the forward links) and empties the list. */
  void Clear() {
    PooledNode<V>* n = head;
    while (n) {
      PooledNode<V>* next = n->pNext;
      pool->GiveBack(n);
      n = next;
    }
    head = tail = nullptr;
    count = 0;
  }
};

/* The free functions under the names the extraction family uses. */
template <class V>
inline int AppendPooledList(PooledList<V>* list, const V* value) { return list->Append(value); }
template <class V>
inline int NewPooledNode(PooledList<V>* list, const V* value, PooledNode<V>** out) {
  return list->NewNode(value, out);
}
template <class V>
inline void ClearPooledList(PooledList<V>* list) { list->Clear(); }

}  // namespace vkip

#endif /* VKCLASSES_BUFFEREDALLOCATOR_H */
