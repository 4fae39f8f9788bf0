// Country flag of an identity document: the largest dark, moderately wide
// object in the upper half of the page is the flag (unless the caller gives
// it); the flag is cut out and the box of its central emblem is found among
// the pieces around its middle.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

using Objects = CardObjects;

bool IsZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

void Widen(RECT* box, const ObjectRecord& o) {
  if (IsZero(*box)) {
    *box = RECT{o.left, o.top, o.right, o.bottom};
    return;
  }
  box->left = std::min<LONG>(box->left, o.left);
  box->top = std::min<LONG>(box->top, o.top);
  box->right = std::max<LONG>(box->right, o.right);
  box->bottom = std::max<LONG>(box->bottom, o.bottom);
}

// The flag on the median-filtered, two-class page: the largest object of
// flag proportions in the upper half. False when there is none.
bool FindFlag(const Objects& objs, int W, int H, int referenceArea, RECT* flag) {
  int best = -1;
  int64_t bestArea = 0;
  for (int i = 0; i < objs.count; ++i) {
    const ObjectRecord& o = objs.recs[i];
    const int64_t area = static_cast<int64_t>(o.width) * o.height;
    if (!(static_cast<double>(area) > 0.015 * referenceArea)) continue;
    if (o.left < 6 || o.top < 6 || o.top >= H / 2) continue;
    if (!(o.width < 0.8 * W) || o.height <= 0) continue;
    const double ratio = static_cast<double>(o.width) / o.height;
    if (!(1.1 < ratio && ratio < 2.0)) continue;
    if (best < 0 || area > bestArea) {
      best = i;
      bestArea = area;
    }
  }
  if (best < 0) return false;
  const ObjectRecord& o = objs.recs[best];
  *flag = RECT{o.left, o.top, o.right, o.bottom};
  return true;
}

// First pass over the inverted, two-class crop: tall pieces centred in the
// middle third; pieces that start inside the box must have its height.
RECT FirstPass(const Objects& objs, int wc, int hc, int flagWidth) {
  RECT box{0, 0, 0, 0};
  for (int i = 0; i < objs.count; ++i) {
    const ObjectRecord& o = objs.recs[i];
    const int cx = (o.left + o.right) / 2, cy = (o.top + o.bottom) / 2;
    if (cx < wc / 3 || cx > 2 * wc / 3 || cy < hc / 3 || cy > 2 * hc / 3) continue;
    if (o.height <= hc / 6 || !(flagWidth / 2.0 > o.width)) continue;
    if (!IsZero(box) && box.left < o.left && o.left < box.right) {
      const double q = static_cast<double>(box.bottom - box.top + 1) / o.height;
      if (q < 0.9 || q > 1.1) return RECT{0, 0, 0, 0};
    }
    Widen(&box, o);
  }
  return box;
}

// Second pass over the crop binarized by zones: large pieces around the
// middle widen the box.
RECT SecondPass(const Objects& objs, int wc, int hc) {
  RECT box{0, 0, 0, 0};
  for (int i = 0; i < objs.count; ++i) {
    const ObjectRecord& o = objs.recs[i];
    const int cx = (o.left + o.right) / 2, cy = (o.top + o.bottom) / 2;
    if (cx < static_cast<int>(0.25 * wc) || cx > 2 * wc / 3 || cy < hc / 3 || cy > 2 * hc / 3) continue;
    if (!(o.height > 0.4 * hc) || !(o.width < 0.8 * wc)) continue;
    Widen(&box, o);
  }
  return box;
}

void InvertBytes(BitmapRecord* b) {
  BeginImageAccess(b, 0);
  uint8_t* p = b->pixelData;
  const size_t bytes = static_cast<size_t>(b->rowStride) * static_cast<size_t>(b->pixelHeight);
  for (size_t i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
  EndImageAccess(b, 1, 1);
}

int DetectFlag(BitmapRecord* bitmap, RECT* flag, RECT** emblem, int* emblemCount, int referenceArea) {
  VKIP_TRY(vkip::Muted([&] { return AdjustImageLevels(bitmap, 0, 50, 50, 1); }));
  if (bitmap->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  if (flag->left == flag->right) {
    VKIP_TRY(vkip::Muted([&] { return V_MedianFilterBitmap(bitmap, 7, 0); }));
    VKIP_TRY(vkip::Muted([&] { return V_OtsuThreshold(bitmap, 2); }));
    Objects page;
    VKIP_TRY(page.Collect(bitmap));
    if (!FindFlag(page, bitmap->pixelWidth, bitmap->pixelHeight, referenceArea, flag)) {
      *flag = RECT{0, 0, 0, 0};
      return VKIP_OK;
    }
  }
  WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] {
    return CropImageCopy(crop.get(), copy.get(), VKIP_BITMAP_RECORD_SIZE, flag->left, flag->top,
                         flag->right - flag->left, flag->bottom - flag->top);
  }));
  copy.reset();
  BitmapRecord* c = crop.get();
  VKIP_TRY(vkip::Muted([&] { return V_MedianFilterBitmap(c, 2, 0); }));
  // The crop is the kernel's own copy: directly addressable 8-bit rows.
  const size_t bytes = static_cast<size_t>(c->rowStride) * static_cast<size_t>(c->pixelHeight);
  ScopedBlock<uint8_t> saved(VK_ALLOC(std::max<size_t>(bytes, 1), 1));
  if (!saved) return VKIP_ERR_FAIL;
  BeginImageAccess(c, 0);
  std::memcpy(saved.get(), c->pixelData, bytes);
  EndImageAccess(c, 0, 0);
  InvertBytes(c);
  VKIP_TRY(vkip::Muted([&] { return V_OtsuThreshold(c, 2); }));
  Objects pieces;
  VKIP_TRY(pieces.Collect(c));
  const int wc = c->pixelWidth, hc = c->pixelHeight;
  RECT box = FirstPass(pieces, wc, hc, flag->right - flag->left + 1);
  if (IsZero(box)) {
    BeginImageAccess(c, 0);
    std::memcpy(c->pixelData, saved.get(), bytes);
    EndImageAccess(c, 1, 1);
    VKIP_TRY(vkip::Muted([&] { return V_MedianFilterBitmap(c, 3, 0); }));
    RECT whole{0, 0, wc, hc};
    VKIP_TRY(vkip::Muted([&] { return V_BinarizeZones(c, &whole, 1, 0); }));
    VKIP_TRY(pieces.Collect(c));
    box = SecondPass(pieces, wc, hc);
  }
  RECT* out = static_cast<RECT*>(VK_ALLOC(1, sizeof(RECT)));
  if (!out) return VKIP_ERR_FAIL;
  const int r = crop.HandOverTo(bitmap);
  if (r != VKIP_OK) {
    VK_FREE(out);
    return r;
  }
  *out = box;
  *emblem = out;
  *emblemCount = 1;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_DetectCountryFlag(BitmapRecord* bitmap, RECT* flag, RECT** emblem, int* emblemCount,
                                  int referenceArea) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckNotNull(flag));
  VKIP_TRY(vkip::CheckNotNull(emblem));
  VKIP_TRY(vkip::CheckNotNull(emblemCount));
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  if (!vkip::IsAddressable(bitmap)) return VKIP_ERR_PARAM;
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  return DetectFlag(bitmap, flag, emblem, emblemCount, referenceArea);
}
