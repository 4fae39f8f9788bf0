// The master-form bytes of a bitmap list: the master is computed from the
// images, each page written as its blob, and the blobs joined in page order.
#include <algorithm>
#include <cstring>
#include <limits>

#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_formsdata.h"

namespace {

template <typename T>
T* Zeroed(uint64_t n) {
  return static_cast<T*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max<uint64_t>(n, 1)), sizeof(T)));
}

}  // namespace

int GetMasterFormBytes(VKImageList* list, int fieldFlag, const RECT* fieldRects, int fieldCount, uint8_t** bytes,
                       int32_t* length) {
  if (bytes == nullptr || length == nullptr) return VKIP_ERR_NULL;
  *bytes = nullptr;
  *length = 0;
  // From here on the list is handed over on every path, so that a caller
  // never has to tell one -1 from another. A master of more pages than the
  // reader takes is refused.
  int32_t count = 0;
  MasterForm* form = nullptr;
  if (list == nullptr || ImageListCount(list, &count) != VKIP_OK || count > kFormsMaxPages ||
      (form = NewMasterForm()) == nullptr) {
    DestroyImageList(list);
    return VKIP_ERR_FAIL;
  }
  CreateMasterForm(form, list, 1, fieldFlag, fieldRects, fieldCount);
  if (!form->isValid) {
    FreeMasterForm(form);
    DeleteMasterForm(form);
    DestroyImageList(list);
    return VKIP_ERR_FAIL;
  }
  const uint32_t pages = form->pageCount;
  uint8_t** blobs = Zeroed<uint8_t*>(pages);
  uint32_t* sizes = Zeroed<uint32_t>(pages);
  bool ok = blobs != nullptr && sizes != nullptr && pages <= static_cast<uint32_t>(kFormsMaxPages);
  uint64_t total = 0;
  for (uint32_t i = 0; ok && i < pages; ++i) {
    blobs[i] = WritePageFeatureBlob(form->pages[i], pages, &sizes[i]);
    ok = blobs[i] != nullptr;
    total += sizes[i];
  }
  FreeMasterForm(form);
  DeleteMasterForm(form);
  ok = ok && total <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
  uint8_t* out = ok ? static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(std::max<uint64_t>(total, 1)), 1)) : nullptr;
  if (out != nullptr) {
    uint64_t pos = 0;
    for (uint32_t i = 0; i < pages; ++i) {
      std::memcpy(out + pos, blobs[i], sizes[i]);
      pos += sizes[i];
    }
  }
  for (uint32_t i = 0; blobs && i < pages; ++i)
    if (blobs[i]) VK_FREE(blobs[i]);
  if (blobs) VK_FREE(blobs);
  if (sizes) VK_FREE(sizes);
  if (out == nullptr) return VKIP_ERR_FAIL;
  *bytes = out;
  *length = static_cast<int32_t>(total);
  return VKIP_OK;
}

VKIP_API(int) clr_GetMasterInfoAsByteArray(int /*reserved*/, VKImageList* list, int fieldFlag, const RECT* fieldRects,
                                           int fieldCount, uint8_t** bytes, int32_t* length) {
  return GetMasterFormBytes(list, fieldFlag, fieldRects, fieldCount, bytes, length);
}
