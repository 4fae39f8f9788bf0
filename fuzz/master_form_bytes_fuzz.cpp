// Master-form bytes from anywhere, fed to the length-taking reader with a
// list of as many small pages as the bytes claim (one or two). What it
// accepts is read back through the rebuilt features and released.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_formsdata.h"

namespace {

VKImageList* ListOf(const BitmapRecord* page, int count) {
  VKImageList* list = CreateImageList();
  for (int i = 0; list && i < count; ++i) {
    BitmapRecord copy{};
    if (DuplicateImage(&copy, page, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK) break;
    if (ImageListAppend(list, &copy, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK) FreeImageData(&copy);
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BitmapRecord page = [] {
    BitmapRecord p{};
    CreateImage(&p, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 160, 120, 1, 0, nullptr, 1, nullptr, 0);
    return p;
  }();
  static FormsIdentifier* id = clr_FormsIdentifier();
  uint32_t claimed = 1;
  if (size >= 4) std::memcpy(&claimed, data, 4);
  VKImageList* list = ListOf(&page, claimed == 2 ? 2 : 1);
  if (AddMasterFormFromBytes(id, list, data, size) != VKIP_OK) {
    DestroyImageList(list);
    return 0;
  }
  // Touch every rebuilt array so that a wrong size shows.
  const MasterForm* m = id->masters[id->masterCount - 1];
  volatile int64_t sum = 0;
  for (uint32_t p = 0; p < m->pageCount; ++p) {
    const PageFeatureRecord* r = m->pages[p];
    for (int i = 0; i < r->profileLength; ++i) {
      sum = sum + r->rowProfile.cumulative[i] + r->columnProfile.cumulative[i] + r->columnCoverage[i] +
            r->rowCoverage[i] + static_cast<int64_t>(r->widthDistribution[i] == r->heightDistribution[i]);
    }
    for (uint32_t k = 0; k < r->objectCount; ++k) sum = sum + r->objects[k].area;
  }
  clr_free(id);
  id = clr_FormsIdentifier();
  return 0;
}
