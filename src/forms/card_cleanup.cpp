// Clean-up around text: everything of a zoned card but the characters of
// its text-like zones is painted white, and frames (large components that
// enclose others) are erased from a filled form field, which is then judged
// as text or not from the heights and gaps of what remains.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkpaint.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// A zone whose characters are kept: not deleted, at least 5 characters and
// more than half of the page components counted for it (none counted is
// taken as a ratio above one half).
bool KeepsCharacters(const IDCardZoneInfo& z) {
  if (z._isDeleted || z._charsCount < 5 || z._chars == nullptr) return false;
  if (z._allBlobsCount == 0) return true;
  return static_cast<float>(z._charsCount) / static_cast<float>(z._allBlobsCount) > 0.5f;
}

// The cut-out of one character: its rectangle (mapped back from the rotated
// frame when the list is rotated) grown by 4 on every side.
RECT KeptRect(const RECT& rc, bool rotated, int h) {
  RECT r = rc;
  if (rotated) r = RECT{rc.top, h - rc.right, rc.bottom, h - rc.left};
  return RECT{r.left - 4, r.top - 4, r.right + 4, r.bottom + 4};
}

// The area to whiten is the whole bitmap minus every kept cut-out. It is
// drawn into a 1-bit mask (set bits white: the region) and handed to the
// bitmap as its region in one call, rather than cut out rectangle by
// rectangle.
int CleanUpZones(BitmapRecord* bitmap, const CardZoneList* list) {
  VKIP_TRY(ClearImageRegion(bitmap));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  vkip::WorkingBitmap mask;
  VKIP_TRY(CreateImage(mask.get(), VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, 1, 0, nullptr, 1, nullptr, 0));
  BeginImageAccess(mask.get(), 0);
  uint8_t* bits = mask->pixelData;
  const size_t stride = static_cast<size_t>(mask->rowStride);
  std::memset(bits, 0xFF, stride * static_cast<size_t>(h));
  const bool rotated = list->_isRotated != 0;
  for (int z = 0; z < list->_outRCCount; ++z) {
    const IDCardZoneInfo& zone = list->zones[z];
    if (!KeepsCharacters(zone)) continue;
    for (int c = 0; c < zone._charsCount; ++c) {
      const RECT r = KeptRect(zone._chars[c]._rc, rotated, h);
      const int x0 = std::max<int>(r.left, 0), x1 = std::min<int>(r.right, w);
      const int y0 = std::max<int>(r.top, 0), y1 = std::min<int>(r.bottom, h);
      for (int y = y0; y < y1; ++y) {
        uint8_t* row = bits + static_cast<size_t>(y) * stride;
        for (int x = x0; x < x1; ++x) row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
      }
    }
  }
  EndImageAccess(mask.get(), 1, 1);
  VKIP_TRY(SetImageRegionMask(bitmap, nullptr, mask.get(), VKP_COMBINE_SET));
  mask.reset();
  // Everything kept: an empty region, nothing to whiten.
  if (!ImageHasRegion(bitmap)) return VKIP_OK;
  return vkip::Muted([&] { return FillImage(bitmap, 0xFFFFFF); });
}

// ------------------------------------------------------------ form fields

// A copy of source made 8-bit grey and binarized as the field analysis
// needs it.
int BinarizedCopy(const BitmapRecord* source, WorkingBitmap* copy) {
  VKIP_TRY(copy->Duplicate(source));
  if (copy->get()->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy->get(), 8); }));
  return vkip::Muted([&] { return V_IntModAutoDocumentBinarization(copy->get(), 2, 0, 0); });
}

bool CornerInside(int x, int y, const ObjectRecord& b) {
  return b.left < x && x < b.right && b.top < y && y < b.bottom;
}

// Erases the frames of the field: components that enclose others (at least
// two corners of the enclosed one strictly inside) and are themselves
// enclosed by nothing, as long as they are wide for the field.
int EraseFrames(BitmapRecord* bitmap) {
  WorkingBitmap copy;
  VKIP_TRY(BinarizedCopy(bitmap, &copy));
  CardObjects first;
  VKIP_TRY(first.Collect(copy.get()));
  const int n = first.count;
  ScopedBlock<int> contained(VK_ALLOC_ZEROED(std::max(n, 1), sizeof(int)));
  ScopedBlock<int> container(VK_ALLOC(std::max(n, 1), sizeof(int)));
  if (!contained || !container) return VKIP_ERR_FAIL;
  for (int a = 0; a < n; ++a) {
    container[a] = -1;
    const ObjectRecord& A = first.recs[a];
    for (int b = 0; b < n; ++b) {
      if (b == a) continue;
      const ObjectRecord& B = first.recs[b];
      const int inside = CornerInside(A.left, A.top, B) + CornerInside(A.right, A.top, B) +
                         CornerInside(A.left, A.bottom, B) + CornerInside(A.right, A.bottom, B);
      if (inside >= 2) {
        container[a] = b;
        contained[b] += 1;
        break;
      }
    }
  }
  VKIP_TRY(ClearImageRegion(bitmap));
  VKIP_TRY(ClearImageRegion(copy.get()));
  {
    // A thickened copy replaces the first one unless thickening merged
    // away more than half of the components.
    WorkingBitmap thick;
    VKIP_TRY(thick.Duplicate(copy.get()));
    VKIP_TRY(vkip::Muted([&] { return V_MinFilterBitmap(thick.get(), 3, 0); }));
    CardObjects second;
    VKIP_TRY(second.Collect(thick.get()));
    if (second.count > n / 2) {
      copy.reset();
      VKIP_TRY(copy.Duplicate(thick.get()));
    }
  }
  if (n == 0) return VKIP_OK;
  const int W = copy->pixelWidth, H = copy->pixelHeight;
  bool any = false;
  for (int i = 0; i < n; ++i) {
    const ObjectRecord& o = first.recs[i];
    if (contained[i] == 0 || container[i] != -1) continue;
    if (!(o.right - o.left >= 3 * H / 2 || static_cast<double>(o.right - o.left + 1) > W * 0.125)) continue;
    const int mode = any ? VKP_COMBINE_ADD : VKP_COMBINE_SET;
    VKIP_TRY(SetImageRegionWand(copy.get(), o.seedX, o.seedY, 0, 0x808080, mode));
    any = true;
  }
  if (!any) return VKIP_OK;
  VKIP_TRY(vkip::Muted([&] {
    return ChangeBitsPerPixel(copy.get(), copy.get(), VKIP_BITMAP_RECORD_SIZE, copy->bitDepth, 1, 0, nullptr, 0, 0, 0);
  }));
  VKIP_TRY(CopyRegionBetweenImages(bitmap, copy.get(), 0, 0));
  const int filled = vkip::Muted([&] { return FillImage(bitmap, 0xFFFFFF); });
  ClearImageRegion(bitmap);
  ClearImageRegion(copy.get());
  return filled;
}

// Whether the components of the cleaned field read as a line of text: no
// component of clearly other height than the median stands far from all
// the others.
int JudgeField(BitmapRecord* bitmap, int* fieldIsText) {
  WorkingBitmap copy;
  VKIP_TRY(BinarizedCopy(bitmap, &copy));
  CardObjects objs;
  VKIP_TRY(objs.Collect(copy.get()));
  if (objs.count < 2) {
    *fieldIsText = 0;
    return VKIP_OK;
  }
  const int W = copy->pixelWidth;
  const int T = copy->pixelHeight > 30 ? 10 : 6;
  ScopedBlock<const ObjectRecord*> taken(VK_ALLOC(objs.count, sizeof(const ObjectRecord*)));
  if (!taken) return VKIP_ERR_FAIL;
  int m = 0;
  for (int i = 0; i < objs.count; ++i)
    if (objs.recs[i].height > T && objs.recs[i].width >= 5) taken[m++] = &objs.recs[i];
  if (m == 0) return VKIP_OK;
  // Stable: equal heights keep the collector's order.
  for (int i = 1; i < m; ++i)
    for (int k = i; k > 0 && taken[k - 1]->height > taken[k]->height; --k) std::swap(taken[k - 1], taken[k]);
  const int median = taken[m / 2]->height;
  for (int i = 0; i < m; ++i) {
    const ObjectRecord& a = *taken[i];
    const int h = a.height;
    const float ratio = static_cast<float>(std::min(h, median)) / static_cast<float>(std::max(h, median));
    if (!(ratio < 0.9f && std::abs(h - median) > 2)) continue;
    int gap = W;
    for (int j = 0; j < m; ++j) {
      if (j == i) continue;
      const ObjectRecord& b = *taken[j];
      gap = std::min(gap, a.left < b.left ? b.left - a.right : a.left - b.right);
    }
    if (gap > h / 3) {
      *fieldIsText = 0;
      return VKIP_OK;
    }
  }
  *fieldIsText = 1;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) CleanUpInBetweenNoises(BitmapRecord* bitmap, CardZoneList* zoneList) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(vkip::CheckNotNull(zoneList));
  if (zoneList->_outRCCount > 0 && zoneList->zones == nullptr) return VKIP_ERR_PARAM;
  const int r = CleanUpZones(bitmap, zoneList);
  if (r != VKIP_OK) {
    ClearImageRegion(bitmap);
    return r;
  }
  return ClearImageRegion(bitmap);
}

VKIP_API(int) V_CleanUpFormRecognitionField(BitmapRecord* bitmap, int* fieldIsText) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckNotNull(fieldIsText));
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }
  *fieldIsText = 1;
  VKIP_TRY(EraseFrames(bitmap));
  return JudgeField(bitmap, fieldIsText);
}
