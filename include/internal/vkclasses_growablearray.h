/* Two small containers of the zoning engine, on the kernel's tracked
 * allocator and without exceptions (failure is a null pointer):
 *
 * OwnedBuffer<T>: a fixed buffer allocated once at construction (contents
 * not zeroed) and freed at destruction. When the allocation fails `data` is
 * null while `count` keeps the request: users test data, never count.
 *
 * GrowableArray<T>: an array that grows on demand by a fixed increment: a
 * request for n elements beyond the capacity reallocates to n + growBy
 * elements (never a doubling), so an array holds at most its last request
 * plus growBy. `count` belongs to the user; the array's own operations
 * change it only on Release. With zeroNew set every element gained by a
 * growth reads as zero bytes. Elements that own memory are released by the
 * user before the array. A failed growth returns null and leaves the array
 * exactly as it was (the old block stays owned). Pointers into the array are
 * invalid after any growth. */
#ifndef VKCLASSES_GROWABLEARRAY_H
#define VKCLASSES_GROWABLEARRAY_H

#include <cstdint>
#include <cstring>

#include "vkipcore_platform.h"

namespace vkip {

template <class T>
struct OwnedBuffer {
  T* data;
  int32_t count;

  explicit OwnedBuffer(int32_t n) : data(nullptr), count(n) {
    if (n > 0) data = static_cast<T*>(VK_ALLOC(static_cast<size_t>(n), sizeof(T)));
    if (n <= 0) count = 0;
  }
  ~OwnedBuffer() {
    if (data) VK_FREE(data);
  }
  OwnedBuffer(const OwnedBuffer&) = delete;
  OwnedBuffer& operator=(const OwnedBuffer&) = delete;
};

template <class T>
struct GrowableArray {
  T* data;
  int32_t count;
  uint32_t capacity;
  int32_t growBy;
  int32_t zeroNew;
};

/* The arrays of the zoning engine start empty, growing by 1024 zeroed
 * elements. */
template <class T>
inline void InitGrowableArray(GrowableArray<T>* a, int32_t growBy = 1024, int32_t zeroNew = 1) {
  a->data = nullptr;
  a->count = 0;
  a->capacity = 0;
  a->growBy = growBy;
  a->zeroNew = zeroNew;
}

/* Room for at least n elements: the data pointer, or null (array unchanged). */
template <class T>
inline T* EnsureCapacity(GrowableArray<T>* a, int64_t n) {
  if (a->data && static_cast<int64_t>(a->capacity) >= n) return a->data;
  const int64_t wanted = static_cast<int64_t>(a->growBy) + n;
  if (wanted <= 0 || wanted > 0x7FFFFFFF) return nullptr;
  const size_t newCapacity = static_cast<size_t>(wanted);
  T* grown = static_cast<T*>(VK_REALLOC(a->data, newCapacity * sizeof(T)));
  if (!grown) return nullptr;
  const size_t old = a->data ? a->capacity : 0;
  a->data = grown;
  if (a->zeroNew && newCapacity > old) std::memset(static_cast<void*>(grown + old), 0, (newCapacity - old) * sizeof(T));
  a->capacity = static_cast<uint32_t>(newCapacity);
  return grown;
}

/* Pointer to element index, growing the array when needed; null when it
 * cannot grow. The count is not changed. */
template <class T>
inline T* GetAt(GrowableArray<T>* a, int64_t index) {
  T* d = EnsureCapacity(a, index + 1);
  return d ? d + index : nullptr;
}

/* Frees the storage; growBy and zeroNew stay, so the array can be used again. */
template <class T>
inline void Release(GrowableArray<T>* a) {
  if (a->data) VK_FREE(a->data);
  a->data = nullptr;
  a->count = 0;
  a->capacity = 0;
}

}  // namespace vkip

#endif /* VKCLASSES_GROWABLEARRAY_H */
