// Unstructured fields on the master: the page's text extent from its
// segments, and the field's size and offset as ratios of that extent.
#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_segments.h"

VKIP_API(int) UnStructuredField_MasterProcessing(BitmapRecord* bitmap, int fieldLeft, int fieldTop, int fieldRight,
                                                 int fieldBottom, int referenceLeft, int /*referenceTop*/,
                                                 int /*referenceRight*/, int /*referenceBottom*/,
                                                 FieldRatioRecord** record) {
  if (record == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  const int64_t fieldWidth = static_cast<int64_t>(fieldRight) - fieldLeft;
  const int64_t fieldHeight = static_cast<int64_t>(fieldBottom) - fieldTop;
  // The ratios divide by the field's width (the offset) and height.
  if (fieldWidth == 0 || fieldHeight == 0) return VKIP_ERR_PARAM;
  // The page is binarized and made 8-bit grey for the caller too, but on a
  // copy handed over only when everything succeeded: a failure leaves the
  // caller's page as it was.
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  BitmapRecord* page = work.get();
  if (page->bitDepth != 1) VKIP_TRY(vkip::Muted([&] { return V_AutoDocumentBinarization(page); }));
  if (page->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(page, 8); }));
  SegmentRecord* segments = nullptr;
  int count = 0;
  double ratio = 1.0;
  VKIP_TRY(FindSegments(page, &segments, &count, nullptr, 0, &ratio));
  const RECT e = SegmentLayoutBox(segments, count);
  VK_FREE(segments);
  const double ew = static_cast<double>(e.right - e.left), eh = static_cast<double>(e.bottom - e.top);
  if (ew == 0 || eh == 0) return VKIP_ERR_PARAM;
  FieldRatioRecord* r = static_cast<FieldRatioRecord*>(VK_ALLOC(1, sizeof(FieldRatioRecord)));
  if (r == nullptr) return VKIP_ERR_FAIL;
  r->heightRatio = static_cast<double>(fieldHeight) / eh;
  r->widthRatio = static_cast<double>(fieldWidth) / ew;
  r->offsetRatio = static_cast<double>(referenceLeft) / static_cast<double>(fieldWidth);
  r->leftMargin = e.left / ew;
  r->rightMargin = (page->pixelWidth - e.right - 1) / ew;
  r->topMargin = e.top / eh;
  r->bottomMargin = (page->pixelHeight - e.bottom - 1) / eh;
  const int handed = work.HandOverTo(bitmap);
  if (handed != VKIP_OK) {
    VK_FREE(r);
    return handed;
  }
  *record = r;
  return VKIP_OK;
}

VKIP_API(int) UnStructuredField_MasterProcessing2(BitmapRecord* bitmap, const RECT* field, const RECT* reference,
                                                  FieldRatioRecord** record) {
  if (field == nullptr || reference == nullptr) return VKIP_ERR_NULL;
  return UnStructuredField_MasterProcessing(bitmap, field->left, field->top, field->right, field->bottom,
                                            reference->left, reference->top, reference->right, reference->bottom,
                                            record);
}
