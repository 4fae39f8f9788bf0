// Window level: a display table baked into a grey bitmap; and the colour
// ramp of such a table, its constant ends left out.
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

// Blue, green and red of an 8-bit (RGBQUAD) or 16-bit (four words) entry;
// the fourth value is never looked at.
struct Entry8 {
  const RGBQUAD* t;
  bool Same(uint32_t i, uint32_t j) const {
    return t[i].rgbBlue == t[j].rgbBlue && t[i].rgbGreen == t[j].rgbGreen && t[i].rgbRed == t[j].rgbRed;
  }
  bool Grey(uint32_t i) const { return t[i].rgbBlue == t[i].rgbGreen && t[i].rgbGreen == t[i].rgbRed; }
};
struct Entry16 {
  const uint16_t* t;
  bool Same(uint32_t i, uint32_t j) const {
    const uint16_t* a = t + 4 * size_t{i};
    const uint16_t* b = t + 4 * size_t{j};
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
  }
  bool Grey(uint32_t i) const {
    const uint16_t* a = t + 4 * size_t{i};
    return a[0] == a[1] && a[1] == a[2];
  }
};

// The opening tests both window-level exports share.
int OpenWindowLevel(BitmapRecord* b, uint32_t flags, int order, int lastOrder) {
  VKIP_TRY(vkip::CheckBitmap(b, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(b);
  VKIP_TRY(vkip::CheckReserved(flags));
  if (b->channelOrder != 2) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckFormat(b));
  if (order < 0 || order > lastOrder) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

template <class E>
bool AllGrey(const E& e, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i)
    if (!e.Grey(i)) return false;
  return true;
}

template <class E>
void CountUnsigned(const E& e, uint32_t n, int32_t* count, int32_t* first) {
  if (n == 1) {
    *count = 1;
    *first = 0;
    return;
  }
  uint32_t f = 0;
  while (f < n - 1 && e.Same(f + 1, f)) ++f;
  if (f == n - 1) {
    *count = 1;
    *first = static_cast<int32_t>(n - 1);
    return;
  }
  uint32_t last = f;
  for (uint32_t i = f; i + 1 < n; ++i)
    if (!e.Same(i + 1, i)) last = i + 1;
  *first = static_cast<int32_t>(f);
  *count = static_cast<int32_t>(last - f + 1);
}

// Entries N/2 .. N-1 stand for -N/2 .. -1, entries 0 .. N/2-1 for 0 ..
// N/2-1: the walk goes through the negative half, the step from -1 to 0
// and the non-negative half. A table without a change answers count 1 at
// its lowest value, -N/2.
template <class E>
void CountSigned(const E& e, uint32_t n, int32_t* count, int32_t* first) {
  if (n == 1) {
    *count = 1;
    *first = 0;
    return;
  }
  const int64_t N = n;
  int64_t lo = -(N / 2), hi = -(N / 2);
  bool seen = false;
  for (int64_t i = N / 2; i + 1 < N; ++i) {
    if (e.Same(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i))) continue;
    hi = i + 1 - N;
    if (!seen) lo = i - N;
    seen = true;
  }
  if (!e.Same(0, n - 1)) {
    hi = 0;
    if (!seen) lo = -1;
    seen = true;
  }
  for (int64_t i = 0; i < (N - 1) / 2; ++i) {
    if (e.Same(static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i))) continue;
    hi = i + 1;
    if (!seen) lo = i;
    seen = true;
  }
  *first = static_cast<int32_t>(lo);
  *count = static_cast<int32_t>(hi - lo + 1);
}

template <class E>
int CountColors(const E& e, const void* table, uint32_t n, int32_t* count, int32_t* first, uint32_t mode) {
  if (!table || !count || !first || n == 0) return VKIP_ERR_PARAM;
  if (mode == 1) CountUnsigned(e, n, count, first);
  else if (mode == 2) CountSigned(e, n, count, first);
  else return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// Installs the table on a copy (install answers 1 for an all-grey table, 0
// for one with colours, or an error) and bakes it: grey of 8 or 16 bits, or
// colour of 24 or 48 bits. Working on a copy leaves the caller's bitmap and
// its display table as they were when a conversion fails.
template <class Install>
int Bake(BitmapRecord* bitmap, int order, bool wide, Install install) {
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  BitmapRecord* b = copy.get();
  const int grey = install(b);
  if (grey < 0) return grey;
  VKIP_TRY(vkip::Muted([&] {
    return grey ? ConvertToGray(b, wide ? 16 : 8)
                : ChangeBitsPerPixel(b, b, b->recordSize, wide ? 48 : 24, order == 1 ? VKB_CBPP_TABLE : 0u, 0,
                                     nullptr, 0, 0, 0);
  }));
  return copy.HandOverTo(bitmap);
}

}  // namespace

VKIP_API(int) V_WindowLevelBitmap(BitmapRecord* bitmap, int lowBit, int highBit, const RGBQUAD* table,
                                  uint32_t count, int order, uint32_t flags) {
  VKIP_TRY(OpenWindowLevel(bitmap, flags, order, 1));
  return Bake(bitmap, order, false, [&](BitmapRecord* b) {
    VKIP_TRY(SetWindowLevelLut8(b, lowBit, highBit, table, count, 1));
    return !b->lutEntries || AllGrey(Entry8{b->lutEntries}, b->lutCount) ? 1 : 0;
  });
}

VKIP_API(int) V_WindowLevelBitmapExt(BitmapRecord* bitmap, int lowBit, int highBit, const uint16_t* table,
                                     uint32_t count, int order, uint32_t flags) {
  VKIP_TRY(OpenWindowLevel(bitmap, flags, order, 2));
  // The 16-bit display table lives in the part of the record the older
  // layout does not have.
  VKIP_TRY(vkip::CheckRecordSize(bitmap, true));
  return Bake(bitmap, order, true, [&](BitmapRecord* b) {
    VKIP_TRY(SetWindowLevelLut16(b, lowBit, highBit, table, count, 1));
    return !b->lut16Entries || AllGrey(Entry16{b->lut16Entries}, b->lutCount) ? 1 : 0;
  });
}

VKIP_API(int) V_CountLUTColors(const RGBQUAD* table, uint32_t entries, int32_t* count, int32_t* first,
                               uint32_t mode) {
  return CountColors(Entry8{table}, table, entries, count, first, mode);
}

VKIP_API(int) V_CountLUTColorsExt(const uint16_t* table, uint32_t entries, int32_t* count, int32_t* first,
                                  uint32_t mode) {
  return CountColors(Entry16{table}, table, entries, count, first, mode);
}
