// Stent marker detection: a black top-hat turns the small dark markers of
// an X-ray frame into bright peaks, and the two highest peaks inside a hint
// rectangle are the markers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;

// Inclusive bounds clipped to the bitmap; false when nothing is left.
bool ClipInclusive(const BitmapRecord* b, RECT* r) {
  r->left = std::max<LONG>(r->left, 0);
  r->top = std::max<LONG>(r->top, 0);
  r->right = std::min<LONG>(r->right, b->pixelWidth - 1);
  r->bottom = std::min<LONG>(r->bottom, b->pixelHeight - 1);
  return r->left <= r->right && r->top <= r->bottom;
}

// The region setters take right and bottom exclusive.
RECT Exclusive(const RECT& r) { return RECT{r.left, r.top, r.right + 1, r.bottom + 1}; }

inline uint32_t Sample(const uint8_t* row, int x, bool bytes) {
  if (bytes) return row[x];
  uint16_t w;
  std::memcpy(&w, row + 2 * static_cast<size_t>(x), 2);
  return w;
}
inline void SetSampleAt(uint8_t* row, int x, bool bytes, uint32_t v) {
  if (bytes) {
    row[x] = static_cast<uint8_t>(v);
  } else {
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(row + 2 * static_cast<size_t>(x), &w, 2);
  }
}

// The bottom-most row of the search rectangle that holds `maximum`, and in
// it the left-most column.
bool FindMaximum(const BitmapRecord* b, const RECT& s, uint32_t maximum, uint8_t* row, int32_t* x, int32_t* y) {
  const bool bytes = b->bitDepth == 8;
  bool found = false;
  for (int yy = s.top; yy <= s.bottom; ++yy) {
    if (ReadImageRow(b, row, yy, b->rowStride) != VKIP_OK) return false;
    for (int xx = s.left; xx <= s.right; ++xx) {
      if (Sample(row, xx, bytes) == maximum) {
        *x = xx;
        *y = yy;
        found = true;
        break;
      }
    }
  }
  return found;
}

}  // namespace

int MarkerTopHat(BitmapRecord* bitmap, const RECT* rectangle) {
  RECT r = rectangle ? *rectangle : RECT{0, 0, bitmap->pixelWidth - 1, bitmap->pixelHeight - 1};
  if (!ClipInclusive(bitmap, &r)) return VKIP_OK;
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  {
    vkip::CallbackMute mute;
    const RECT region = Exclusive(r);
    SetImageRegionRect(copy.get(), nullptr, &region, VKP_COMBINE_SET);
    // The 9 x 9 closing (signed samples are converted around each filter).
    VKIP_TRY(V_MaxFilterBitmap(copy.get(), 9, 0));
    VKIP_TRY(V_MinFilterBitmap(copy.get(), 9, 0));
    ClearImageRegion(copy.get());
  }
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  ScopedBlock<uint8_t> row(VK_ALLOC(stride + 8, 1));
  ScopedBlock<uint8_t> closed(VK_ALLOC(stride + 8, 1));
  if (!row || !closed) return VKIP_ERR_FAIL;
  const bool bytes = bitmap->bitDepth == 8;
  const uint32_t mask = bytes ? 0xFFu : 0xFFFFu;
  // The closing never lies below the samples, so c - s is the top-hat,
  // 0 up to the sample range: stored as it is, it never wraps.
  for (int y = r.top; y <= r.bottom; ++y) {
    VKIP_TRY(ReadImageRow(bitmap, row.get(), y, bitmap->rowStride));
    VKIP_TRY(ReadImageRow(copy.get(), closed.get(), y, bitmap->rowStride));
    for (int x = r.left; x <= r.right; ++x)
      SetSampleAt(row.get(), x, bytes, (Sample(closed.get(), x, bytes) - Sample(row.get(), x, bytes)) & mask);
    VKIP_TRY(WriteImageRow(bitmap, row.get(), y, bitmap->rowStride));
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

void DetectMarkerPair(const BitmapRecord* frame, MarkerPair* pair, const RECT* hint) {
  if (!frame || !pair || !hint) return;
  vkip::WorkingBitmap copy;
  if (copy.Duplicate(frame) != VKIP_OK) return;
  BitmapRecord* c = copy.get();
  if (vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, c, VKIP_BITMAP_RECORD_SIZE, 1); }) != VKIP_OK) return;
  if (c->bitDepth != 8 && c->bitDepth != 16) return;
  ClearImageRegion(c);

  // The hint inset by 5 % on every side, then clipped to the frame.
  const RECT& h = *hint;
  RECT s = {h.left + (h.right - h.left) * 5 / 100, h.top + (h.bottom - h.top) * 5 / 100,
            h.right + (h.left - h.right) * 5 / 100, h.bottom + (h.top - h.bottom) * 5 / 100};
  if (!ClipInclusive(c, &s)) return;
  if (MarkerTopHat(c, &s) != VKIP_OK) return;
  // The top-hat's peaks are unsigned heights whatever the frame's samples.
  c->stateFlags &= ~(VKB_STATE_DISPLAYWIN | VKB_STATE_SIGNED);

  vkip::CallbackMute mute;
  const RECT region = Exclusive(s);
  int32_t minimum = 0, maximum = 0;
  if (SetImageRegionRect(c, nullptr, &region, VKP_COMBINE_SET) != VKIP_OK) return;
  if (ScanSampleRange(c, &minimum, &maximum) != VKIP_OK) return;
  if (ClearImageRegion(c) != VKIP_OK) return;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(c->rowStride) + 8, 1));
  if (!row) return;
  MarkerPair found = {0, 0, 0, 0};
  if (!FindMaximum(c, s, static_cast<uint32_t>(maximum), row.get(), &found.x1, &found.y1)) return;

  // Blank a square around marker 1 (its half size scales with the hint),
  // clipped to the frame.
  const int half = static_cast<int>(static_cast<float>(((h.right - h.left) + (h.bottom - h.top)) / 2) * 0.35f / 3.0f);
  RECT blank = {found.x1 - half, found.y1 - half, found.x1 + half, found.y1 + half};
  if (ClipInclusive(c, &blank)) {
    const bool bytes = c->bitDepth == 8;
    for (int y = blank.top; y <= blank.bottom; ++y) {
      if (ReadImageRow(c, row.get(), y, c->rowStride) != VKIP_OK) return;
      for (int x = blank.left; x <= blank.right; ++x) SetSampleAt(row.get(), x, bytes, static_cast<uint32_t>(minimum));
      if (WriteImageRow(c, row.get(), y, c->rowStride) != VKIP_OK) return;
    }
  }
  if (SetImageRegionRect(c, nullptr, &region, VKP_COMBINE_SET) != VKIP_OK) return;
  if (ScanSampleRange(c, nullptr, &maximum) != VKIP_OK) return;
  if (!FindMaximum(c, s, static_cast<uint32_t>(maximum), row.get(), &found.x2, &found.y2)) return;
  *pair = found;
}

VKIP_API(int) V_DetectFirstMarkers(VKImageList* list, int32_t index, const RECT* hint, POINT* point1,
                                   POINT* point2) {
  if (!hint || !point1 || !point2) return VKIP_ERR_NULL;
  BitmapRecord frame;
  std::memset(&frame, 0, sizeof frame);
  VKIP_TRY(ImageListGet(list, index, &frame, VKIP_BITMAP_RECORD_SIZE));
  MarkerPair pair = {0, 0, 0, 0};
  DetectMarkerPair(&frame, &pair, hint);
  *point1 = POINT{pair.x1, pair.y1};
  *point2 = POINT{pair.x2, pair.y2};
  return VKIP_OK;
}
