// The forms identifier's records and their release, and the flat exports
// that create, count and free identifiers and results.
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_forms.h"

namespace {

// Taking the pointer by reference lets it be nulled after the release, so a repeated cleanup of
// the same record does nothing.
template <typename T>
void FreeBlock(T*& p) {
  if (p) VK_FREE(p);
  p = nullptr;
}

// The zeroed memory matters: the release functions take every non-null pointer as owned, even in a
// record that was only partly filled.
template <typename T>
T* NewTracked() {
  T* p = static_cast<T*>(VK_ALLOC_ZEROED(1, sizeof(T)));
  if (p) TrackResource(VKB_TRACK_NATIVE, p, __LINE__, __FILE__);
  return p;
}

// The entry is removed from tracking before the memory goes, so the tracker does not list a freed
// address. Only the record itself is freed; whatever it owns has to be released beforehand.
template <typename T>
void DeleteTracked(T* p) {
  if (p == nullptr) return;
  UntrackResource(VKB_TRACK_NATIVE, p, __LINE__, __FILE__);
  VK_FREE(p);
}

}  // namespace

// This drops the pointers without freeing them, so FreePageFeatureData has to run first.
void ResetPageFeatureRecord(PageFeatureRecord* page) {
  if (page) std::memset(page, 0, sizeof *page);
}

void FreePageFeatureData(PageFeatureRecord* page) {
  if (page == nullptr) return;
  if (page->pageBitmap) {
    // Image data is released only when the record is flagged as holding its own allocation. The
    // record itself is freed either way, so pageBitmap must point to a heap block, never to a
    // local variable.
    if (page->pageBitmap->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(page->pageBitmap);
    page->pageBitmap->stateFlags &= ~VKB_STATE_ALLOCATED;
    FreeBlock(page->pageBitmap);
  }
  FreeBlock(page->objects);
  FreeBlock(page->separateObjects);
  FreeBlock(page->widthDistribution);
  FreeBlock(page->heightDistribution);
  FreeBlock(page->columnCoverage);
  FreeBlock(page->rowCoverage);
  FreeBlock(page->rowProfile.cumulative);
  FreeBlock(page->columnProfile.cumulative);
  FreeBlock(page->fieldRowProfile.cumulative);
  FreeBlock(page->fieldColumnProfile.cumulative);
  FreeBlock(page->columnCoverageSquares);
  FreeBlock(page->rowCoverageSquares);
  FreeBlock(page->containedIndex);
  // The loop variable is a reference to the pointer, so FreeBlock nulls the array's own element
  // and not a copy.
  for (int32_t*& a : page->spareArrays) FreeBlock(a);
  FreeBlock(page->workProfile);
  FreeBlock(page->workDifferences);
  FreeBlock(page->fieldRects);
}

PageFeatureRecord* NewPageFeatureRecord() { return NewTracked<PageFeatureRecord>(); }
void DeletePageFeatureRecord(PageFeatureRecord* page) { DeleteTracked(page); }
MasterForm* NewMasterForm() { return NewTracked<MasterForm>(); }
void DeleteMasterForm(MasterForm* form) { DeleteTracked(form); }

// Frees what the form holds but not the form, so DeleteMasterForm must follow. Page records go in
// the order data, reset, record.
void FreeMasterForm(MasterForm* form) {
  if (form == nullptr) return;
  if (form->pages) {
    for (uint32_t i = 0; i < form->pageCount; ++i) {
      PageFeatureRecord* p = form->pages[i];
      if (p == nullptr) continue;
      FreePageFeatureData(p);
      ResetPageFeatureRecord(p);
      DeletePageFeatureRecord(p);
      form->pages[i] = nullptr;
    }
    FreeBlock(form->pages);
  }
  // The form is taken as the list's owner here. A holder that only borrows the list has to null
  // this pointer first, as ReleaseFilledForm does.
  if (form->bitmapList) {
    DestroyImageList(form->bitmapList);
    form->bitmapList = nullptr;
  }
}

// Works on a half-built identifier too, since each table is checked and its unfilled entries are
// null from the zeroed allocation. The inner blocks go before the table that leads to them.
void FreeFormsIdentifierData(FormsIdentifier* identifier) {
  if (identifier == nullptr) return;
  FreeBlock(identifier->reservedPairs);
  FreeBlock(identifier->coarseMatches);
  FreeBlock(identifier->otherCandidates);
  FreeBlock(identifier->otherCandidatesIfFailed);
  if (identifier->matchTable) {
    for (int i = 0; i < kFormsMaxMasters; ++i) FreeBlock(identifier->matchTable[i]);
    FreeBlock(identifier->matchTable);
  }
  if (identifier->masters) {
    for (int i = 0; i < kFormsMaxMasters; ++i) {
      MasterForm* m = identifier->masters[i];
      if (m == nullptr) continue;
      FreeMasterForm(m);
      std::memset(m, 0, sizeof *m);
      DeleteMasterForm(m);
      identifier->masters[i] = nullptr;
    }
    FreeBlock(identifier->masters);
  }
  identifier->masterCount = 0;
  // With ready at 0, clr_AddMasterForm refuses and IdentifyForm returns before it touches the
  // freed tables.
  identifier->ready = 0;
}

// Only the four per-page arrays belong to the result. The candidate arrays and pMasterForm are the
// identifier's, and the result structure stays the caller's.
int FreeIdentificationResult(IntIdentificationResult* result) {
  if (result == nullptr) return 0;
  FreeBlock(result->IsAlignmentFound);
  FreeBlock(result->Scale);
  FreeBlock(result->HorizShift);
  FreeBlock(result->VertShift);
  return 1;
}

// Null comes back only when the identifier itself cannot be allocated. If a later table fails, the
// caller still gets an identifier, with ready at 0 and its tables released, and must pass it to
// clr_free.
VKIP_EXTERN_C VKIP_EXPORT FormsIdentifier* clr_FormsIdentifier(void) {
  FormsIdentifier* id = static_cast<FormsIdentifier*>(VK_ALLOC_ZEROED(1, sizeof(FormsIdentifier)));
  if (id == nullptr) return nullptr;
  id->reservedSwitch = 1;
  id->alignSwitch = 1;
  id->masters = static_cast<MasterForm**>(VK_ALLOC_ZEROED(kFormsMaxMasters, sizeof(MasterForm*)));
  id->reservedPairs = static_cast<uint8_t*>(VK_ALLOC_ZEROED(kFormsMaxMasters, 8));
  id->coarseMatches = static_cast<CoarseMatch*>(VK_ALLOC_ZEROED(kFormsMaxMasters, sizeof(CoarseMatch)));
  id->otherCandidates = static_cast<uint8_t*>(VK_ALLOC_ZEROED(kFormsMaxMasters, 1));
  id->otherCandidatesIfFailed = static_cast<uint8_t*>(VK_ALLOC_ZEROED(kFormsMaxMasters, 1));
  bool ok = id->masters && id->reservedPairs && id->coarseMatches && id->otherCandidates &&
            id->otherCandidatesIfFailed;
  if (ok) {
    id->matchTable = static_cast<MasterMatchRecord**>(VK_ALLOC_ZEROED(kFormsMaxMasters, sizeof(MasterMatchRecord*)));
    ok = id->matchTable != nullptr;
    // The loop stops at the first failed block, and the remaining entries stay null for the
    // cleanup.
    for (int i = 0; ok && i < kFormsMaxMasters; ++i) {
      id->matchTable[i] =
          static_cast<MasterMatchRecord*>(VK_ALLOC_ZEROED(kFormsMaxPages, sizeof(MasterMatchRecord)));
      ok = id->matchTable[i] != nullptr;
    }
  }
  if (ok) id->ready = 1;
  else FreeFormsIdentifierData(id);
  // Tracking happens on both outcomes because clr_free untracks in both.
  TrackResource(VKB_TRACK_NATIVE, id, __LINE__, __FILE__);
  return id;
}

VKIP_API(void) clr_free(FormsIdentifier* identifier) {
  if (identifier == nullptr) return;
  FreeFormsIdentifierData(identifier);
  UntrackResource(VKB_TRACK_NATIVE, identifier, __LINE__, __FILE__);
  // By now all pointers are null, so this second call frees nothing more.
  FreeFormsIdentifierData(identifier);
  VK_FREE(identifier);
}

VKIP_API(int) clr_GetMasterformsNumber(FormsIdentifier* identifier) {
  return identifier ? static_cast<int>(identifier->masterCount) : 0;
}

VKIP_API(int) clr_IdentifyFreeData(IntIdentificationResult* result) {
  if (result == nullptr) return 0;
  return FreeIdentificationResult(result);
}
