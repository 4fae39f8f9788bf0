// Bitmap lists: an opaque handle owning shallow copies of its items.
#include "vkbase.h"
#include "vkbase_internal.h"

#include <cstring>
#include <new>
#include <vector>

// Keeps bitmap records in a vector without copying their pixels, so an item still points at the
// blocks of the record it came from. Items go in and out through size-limited copies that handle
// both record layouts. Destroying the list releases the data of its items, so a caller that has
// appended a record must not free the same blocks through its own copy.
struct VKImageList {
  std::vector<BitmapRecord> items;
};

namespace {
BitmapRecord shallow(const BitmapRecord* item, uint32_t size) {
  BitmapRecord r;
  // Clearing first leaves the fields that a shorter record lacks as zero or null.
  std::memset(&r, 0, sizeof r);
  std::memcpy(&r, item, size);
  r.recordSize = size;
  return r;
}
int checkItem(const BitmapRecord* item, uint32_t size) {
  if (!item) return VKB_ERR_PARAM;
  // The record's own size is checked too, because callers use it afterwards as a copy limit.
  if (!vkb::RecordBytes(size) || !vkb::RecordBytes(item->recordSize)) return VKB_ERR_SIZE;
  return VKB_OK;
}
}  // namespace

extern "C" {

VKB_EXPORT VKImageList* CreateImageList(void) {
  // Heap block of the kernel so that a list that is never destroyed shows up
  // in the live-allocation count.
  void* p = VK_ALLOC(1, sizeof(VKImageList));
  // The block is raw memory, so the vector is constructed in place; DestroyImageList must
  // therefore run the destructor itself.
  return p ? new (p) VKImageList : nullptr;
}

VKB_EXPORT int ImageListAppend(VKImageList* list, const BitmapRecord* item, uint32_t size) {
  if (!list) return VKB_ERR_PARAM;
  int r = checkItem(item, size);
  if (r != VKB_OK) return r;
  // Taking the smaller size avoids reading past the end of a shorter record.
  if (size > item->recordSize) size = item->recordSize;
  // A failed vector growth throws, and the exception must not leave a C interface.
  try {
    list->items.push_back(shallow(item, size));
  } catch (...) {
    return VKB_ERR_FAIL;
  }
  return VKB_OK;
}

VKB_EXPORT int ImageListCount(const VKImageList* list, int32_t* count) {
  if (!list) return VKB_ERR_PARAM;
  if (!count) return VKB_ERR_NULL;
  *count = static_cast<int32_t>(list->items.size());
  return VKB_OK;
}

VKB_EXPORT int ImageListGet(const VKImageList* list, int32_t index, BitmapRecord* out, uint32_t size) {
  if (!list || !out) return VKB_ERR_PARAM;
  if (!vkb::RecordBytes(size)) return VKB_ERR_SIZE;
  if (index < 0 || static_cast<size_t>(index) >= list->items.size()) return VKB_ERR_PARAM;
  const BitmapRecord& it = list->items[static_cast<size_t>(index)];
  uint32_t n = size < it.recordSize ? size : it.recordSize;
  std::memcpy(out, &it, n);
  // The recorded size tells the caller how many bytes were filled. Its pointers are still shared
  // with the list.
  out->recordSize = n;
  return VKB_OK;
}

VKB_EXPORT int ImageListSet(VKImageList* list, int32_t index, const BitmapRecord* item, uint32_t size) {
  if (!list) return VKB_ERR_PARAM;
  int r = checkItem(item, size);
  if (r != VKB_OK) return r;
  if (index < 0 || static_cast<size_t>(index) > list->items.size()) return VKB_ERR_PARAM;
  if (size > item->recordSize) size = item->recordSize;
  // An index equal to the count appends; a larger one was refused above, so no gaps arise.
  if (static_cast<size_t>(index) == list->items.size()) return ImageListAppend(list, item, size);
  list->items[static_cast<size_t>(index)] = shallow(item, size);
  return VKB_OK;
}

VKB_EXPORT int DestroyImageList(VKImageList* list) {
  if (!list) return VKB_OK;
  // Item data goes first, while the vector still exists, then the vector, then the block holding
  // it.
  for (BitmapRecord& it : list->items) FreeImageData(&it);
  list->~VKImageList();
  VK_FREE(list);
  return VKB_OK;
}

}  // extern "C"
