// The flat exports that add master forms built from bitmap lists and
// identify filled forms.
#include "vkipcore.h"
#include "vkipcore_forms.h"

namespace {

int ListCount(const VKImageList* list) {
  int32_t n = 0;
  return list != nullptr && ImageListCount(list, &n) == VKIP_OK ? n : -1;
}

}  // namespace

VKIP_API(int) clr_AddMasterForm(FormsIdentifier* identifier, VKImageList* list, int fieldFlag,
                                const RECT* fieldRects, int fieldCount) {
  if (identifier == nullptr || !identifier->ready || identifier->masterCount >= kFormsMaxMasters) {
    return VKIP_ERR_FAIL;
  }
  // A master of more pages than a match block covers is refused before
  // anything is built.
  const int pages = ListCount(list);
  if (pages < 0 || pages > kFormsMaxPages) return VKIP_ERR_FAIL;
  MasterForm* form = NewMasterForm();
  if (form == nullptr) return VKIP_ERR_FAIL;
  CreateMasterForm(form, list, 1, fieldFlag, fieldRects, fieldCount);
  if (!form->isValid) {
    FreeMasterForm(form);  // the list is not held: it stays the caller's
    DeleteMasterForm(form);
    return VKIP_ERR_FAIL;
  }
  identifier->masters[identifier->masterCount++] = form;
  return VKIP_OK;
}

VKIP_API(void) clr_Identify(FormsIdentifier* identifier, VKImageList* list, IntIdentificationResult* result) {
  if (identifier == nullptr || result == nullptr) return;
  IdentifyForm(identifier, list, result);
}
