// Page features of the forms identifier: a bitmap list becomes a master or
// filled form, each page binarized to 1 bit in the form's own copy and
// traced into objects with cumulative row and column profiles; master pages
// also get their object features.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_forms.h"
#include "vkipcore_frame.h"

namespace {

// A count of 0 still allocates one element, so callers can treat null purely as a failed
// allocation.
template <typename T>
T* AllocArray(size_t n, bool zeroed = true) {
  const size_t count = std::max<size_t>(n, 1);
  return static_cast<T*>(zeroed ? VK_ALLOC_ZEROED(count, sizeof(T)) : VK_ALLOC(count, sizeof(T)));
}

}  // namespace

// Takes over bitmap at once, even when it fails later, so the caller must release it through the
// page record and not separately. The steps depend on each other: binarizing comes before tracing,
// tracing fills the objects and cumulative profiles, and the percentiles, index and object
// features are derived from those.
int BuildPageFeatures(PageFeatureRecord* page, BitmapRecord* bitmap, int isMaster, int fieldFlag,
                      const RECT* fieldRects, int fieldCount) {
  ResetPageFeatureRecord(page);
  // The copy is the record's from here on, so that every failure below
  // releases it with the record.
  page->pageBitmap = bitmap;
  ClearImageRegion(bitmap);
  // A bitmap already at 1 bit is used as it stands. Otherwise it is binarized and then converted
  // to 1 bit in place, so the caller's bitmap record itself changes.
  if (bitmap->bitDepth != 1) {
    VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(bitmap, 0, 0, 0); }));
    VKIP_TRY(vkip::Muted(
        [&] { return ChangeBitsPerPixel(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  }
  page->width = bitmap->pixelWidth;
  page->height = bitmap->pixelHeight;
  // One length serves all profile arrays, whichever axis they follow. A page of 1700 by 2200 gets
  // 4400 entries, of which the unscaled profiles use only the first 1700 or 2200.
  page->profileLength = 2 * std::max(page->width, page->height);
  const size_t len = static_cast<size_t>(page->profileLength);
  if (!isMaster) {
    page->workProfile = AllocArray<int32_t>(len);
    page->workDifferences = AllocArray<int32_t>(len);
    if (!page->workProfile || !page->workDifferences) return VKIP_ERR_FAIL;
  }
  page->rowProfile.cumulative = AllocArray<int32_t>(len);
  page->columnProfile.cumulative = AllocArray<int32_t>(len);
  if (!page->rowProfile.cumulative || !page->columnProfile.cumulative) return VKIP_ERR_FAIL;

  int count = 0, separate = 0;
  // Both cumulative arrays are handed over here to be filled, so they have to be allocated before
  // this call.
  VKIP_TRY(CollectObjectRecords(bitmap, &page->objects, &count, &page->separateObjects, &separate, 0,
                                &page->keptInk, 1, &page->tooManyObjects, kObjectFilterSize,
                                page->columnProfile.cumulative, page->rowProfile.cumulative, 0, 0, 0));
  page->objectCount = static_cast<uint32_t>(count);
  page->separateCount = static_cast<uint32_t>(separate);

  // The profile is cumulative, so its last column holds the ink of the whole page. The same total
  // serves for the rows.
  page->totalInk = page->columnProfile.cumulative[page->width - 1];
  page->columnProfile.length = page->width;
  page->rowProfile.length = page->height;
  SetProfilePercentiles(&page->columnProfile, page->totalInk);
  SetProfilePercentiles(&page->rowProfile, page->totalInk);
  // Compares the spans between the 12.5 and 87.5 percent marks, not the page sizes, so blank
  // margins don't affect it. Extents of 900 and 1200 give 0.75.
  page->aspect = static_cast<float>(page->columnProfile.extent) / static_cast<float>(page->rowProfile.extent);

  if (fieldFlag != 0 && fieldRects != nullptr && fieldCount > 0) {
    ProfileGroup* groups[2] = {&page->fieldRowProfile, &page->fieldColumnProfile};
    for (ProfileGroup* g : groups) {
      g->cumulative = AllocArray<int32_t>(len);
      if (g->cumulative == nullptr) return VKIP_ERR_FAIL;
    }
    page->fieldRowProfile.length = page->height;
    page->fieldColumnProfile.length = page->width;
    // With a total of 0 and zeroed entries no value lies above or below a threshold, so all four
    // marks and the extent come out 0.
    SetProfilePercentiles(&page->fieldRowProfile, 0);
    SetProfilePercentiles(&page->fieldColumnProfile, 0);
    page->fieldTotalInk = page->fieldColumnProfile.cumulative[page->width - 1];
    page->fieldAspect = page->aspect;
  }

  page->containedIndex = AllocArray<int32_t>(static_cast<size_t>(count) + 1);
  if (page->containedIndex == nullptr) return VKIP_ERR_FAIL;
  // The pointer is passed by address because the index may be moved to a larger array.
  IndexContainedObjects(page->objects, count, page->separateObjects, separate, &page->containedIndex);

  if (isMaster) {
    for (int32_t*& a : page->spareArrays) {
      a = AllocArray<int32_t>(static_cast<size_t>(separate) + 1, false);
      if (a == nullptr) return VKIP_ERR_FAIL;
    }
  }
  page->widthDistribution = AllocArray<float>(len);
  page->heightDistribution = AllocArray<float>(len);
  page->columnCoverage = AllocArray<int32_t>(len);
  page->rowCoverage = AllocArray<int32_t>(len);
  page->columnCoverageSquares = AllocArray<int32_t>(len);
  page->rowCoverageSquares = AllocArray<int32_t>(len);
  if (!page->widthDistribution || !page->heightDistribution || !page->columnCoverage || !page->rowCoverage ||
      !page->columnCoverageSquares || !page->rowCoverageSquares) {
    return VKIP_ERR_FAIL;
  }
  // For a filled form the arrays above stay zeroed, as only masters have them computed here.
  if (isMaster) {
    BuildObjectFeatures(page);
    page->fieldFlag = fieldFlag;
    if (fieldRects != nullptr && fieldCount > 0) {
      page->fieldRects = AllocArray<RECT>(static_cast<size_t>(fieldCount), false);
      if (page->fieldRects == nullptr) return VKIP_ERR_FAIL;
      // The rectangles are copied, so the caller keeps ownership of its own array.
      std::memcpy(page->fieldRects, fieldRects, sizeof(RECT) * static_cast<size_t>(fieldCount));
      page->fieldCount = static_cast<uint32_t>(fieldCount);
    }
  }
  // Set only after every step has succeeded, since CreateMasterForm reads it to decide whether to
  // go on.
  page->isValid = 1;
  return VKIP_OK;
}

// Returns the form it was given in every case, so callers must check isValid rather than the
// pointer. An empty list gives a valid form with no pages, while a null list or one page that
// fails leaves the form invalid.
MasterForm* CreateMasterForm(MasterForm* form, VKImageList* list, int isMaster, int fieldFlag,
                             const RECT* fieldRects, int fieldCount) {
  form->isValid = 0;
  form->pages = nullptr;
  form->bitmapList = nullptr;
  form->isMaster = isMaster;
  form->pageCount = 0;
  int32_t count = 0;
  if (list == nullptr || ImageListCount(list, &count) != VKIP_OK || count < 0) return form;
  // The slots start out null, and pageCount is set to the full count before any page exists, so
  // after an early stop the unreached slots are null and not garbage.
  form->pages = AllocArray<PageFeatureRecord*>(static_cast<size_t>(count));
  if (form->pages == nullptr) return form;
  form->pageCount = static_cast<uint32_t>(count);
  bool ok = true;
  for (int32_t i = 0; i < count && ok; ++i) {
    BitmapRecord item;
    std::memset(&item, 0, sizeof item);
    BitmapRecord* copy = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    // The page is built on a duplicate because binarizing rewrites the bitmap, and the list's own
    // image must stay as it was.
    if (copy == nullptr || ImageListGet(list, i, &item, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK ||
        DuplicateImage(copy, &item, VKIP_BITMAP_RECORD_SIZE) != VKIP_OK) {
      if (copy) VK_FREE(copy);
      ok = false;
      break;
    }
    PageFeatureRecord* page = NewPageFeatureRecord();
    if (page == nullptr) {
      // No page record has taken over the copy yet, so its pixels and then its record are released
      // here.
      FreeImageData(copy);
      VK_FREE(copy);
      ok = false;
      break;
    }
    if (BuildPageFeatures(page, copy, isMaster, fieldFlag, fieldRects, fieldCount) != VKIP_OK) {
      FreePageFeatureData(page);
      ResetPageFeatureRecord(page);
    }
    // A failed page is stored as well, so that it hangs on the form when FreeMasterForm runs.
    form->pages[i] = page;
    ok = page->isValid != 0;
  }
  if (!ok) {
    // A failed build keeps nothing of the list: it stays the caller's.
    FreeMasterForm(form);
    form->pageCount = 0;
    return form;
  }
  // The list is attached only on success, so bitmapList is still null during the cleanup above.
  form->bitmapList = list;
  form->isValid = 1;
  return form;
}
