// QR finder patterns: the nested squares of a binarized page that hold an
// inner square of the right size, filtered by size and shape into the three
// finders of a symbol, and the QR presence test built on them.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_gridbin.h"

namespace {

// Position of the inner square's edge met from one side: the first dark
// pixel of four in a row after a white one, or the centre coordinate.
template <class Pixel>
int ScanToInnerEdge(int from, int centre, int step, Pixel pixel) {
  int s = 0, recorded = centre;
  for (int p = from; step < 0 ? p > centre : p < centre; p += step) {
    if (pixel(p) == 255) {
      s = 1;
    } else if (s > 0) {
      if (s == 1) recorded = p;
      if (s > 3) return recorded;
      ++s;
    }
  }
  return centre;
}

// Marks (word 15 = 2) the records whose inner square covers less than 0.1 or
// more than 0.75 of their area.
void TestInnerSquares(BitmapRecord* b, ObjectRecord* records, int count) {
  if (b->bitDepth != 8 || !vkip::IsAddressable(b) || BeginImageAccess(b, 0) != 1) return;
  const int W = b->pixelWidth, H = b->pixelHeight;
  auto at = [&](int x, int y) -> int {
    if (x < 0 || y < 0 || x >= W || y >= H) return 0;
    return b->pixelData[static_cast<size_t>(y) * b->rowStride + x];
  };
  for (int i = 0; i < count; ++i) {
    ObjectRecord& r = records[i];
    r.word15 = 0;
    const int cx = (r.left + r.right) >> 1, cy = (r.top + r.bottom) >> 1;
    const int right = ScanToInnerEdge(r.right, cx, -1, [&](int x) { return at(x, cy); });
    const int left = ScanToInnerEdge(r.left, cx, 1, [&](int x) { return at(x, cy); });
    const int bottom = ScanToInnerEdge(r.bottom, cy, -1, [&](int y) { return at(cx, y); });
    const int top = ScanToInnerEdge(r.top, cy, 1, [&](int y) { return at(cx, y); });
    const double ratio = r.area != 0 ? static_cast<double>(bottom - top) * (right - left) / r.area : 0.0;
    if (ratio < 0.1 || ratio > 0.75) r.word15 = 2;
  }
  EndImageAccess(b, 0, 1);
}

template <class Keep>
int Compact(ObjectRecord* records, int count, Keep keep) {
  int n = 0;
  for (int i = 0; i < count; ++i) {
    if (!keep(records[i])) continue;
    if (n != i) records[n] = records[i];
    records[n].word15 = 0;
    for (int k = 84; k < 92; ++k) SetObjectWord(records[n], k, std::max(ObjectWord(records[n], k), 0));
    ++n;
  }
  return n;
}

RECT Union(const ObjectRecord* r, int n) {
  RECT z{r[0].left, r[0].top, r[0].right, r[0].bottom};
  for (int i = 1; i < n; ++i) {
    z.left = std::min<LONG>(z.left, r[i].left);
    z.top = std::min<LONG>(z.top, r[i].top);
    z.right = std::max<LONG>(z.right, r[i].right);
    z.bottom = std::max<LONG>(z.bottom, r[i].bottom);
  }
  return z;
}

}  // namespace

int FindQrFinderTriple(BitmapRecord* bitmap, ObjectRecord* records, int* count, RECT* zone,
                       QrFinderItem* items, int* exactThree) {
  if (exactThree) *exactThree = 0;
  if (bitmap == nullptr || records == nullptr || count == nullptr || zone == nullptr || *count < 1) return 0;
  TestInnerSquares(bitmap, records, *count);
  int n = *count = Compact(records, *count, [](const ObjectRecord& r) { return r.word15 != 2; });
  if (n == 0) return 0;
  const int pageArea = static_cast<int>(static_cast<double>(bitmap->pixelWidth) * bitmap->pixelHeight * 0.06);
  if (n > 3) n = *count = Compact(records, n, [&](const ObjectRecord& r) { return r.area < pageArea; });
  int largest = 0;
  if (n > 3) {
    n = *count = Compact(records, n, [](const ObjectRecord& r) { return r.aspect > 0.91f && r.aspect < 1.1f; });
    for (int i = 0; i < n; ++i) largest = std::max(largest, records[i].area);
  }
  if (n > 3 && largest != 0) {
    const int floor = static_cast<int>(largest * 0.75);
    n = *count = Compact(records, n, [&](const ObjectRecord& r) { return r.area > floor; });
  }
  if (n > 3) {
    *zone = Union(records, n);
    return 1;
  }
  if (n == 3) {
    int mn = records[0].area, mx = records[0].area;
    for (int i = 1; i < 3; ++i) mn = std::min(mn, records[i].area), mx = std::max(mx, records[i].area);
    if (mx == 0 || static_cast<double>(mn) / mx < 0.6) return 0;
    *zone = Union(records, 3);
    if (items)
      for (int i = 0; i < 3; ++i) {
        const ObjectRecord& r = records[i];
        QrFinderItem& it = items[i];
        it.rectangle[0] = r.left, it.rectangle[1] = r.top, it.rectangle[2] = r.right, it.rectangle[3] = r.bottom;
        int32_t* pts[4] = {it.topLeft, it.topRight, it.bottomRight, it.bottomLeft};
        for (int k = 0; k < 4; ++k) {
          pts[k][0] = ObjectWord(r, 84 + 2 * k);
          pts[k][1] = ObjectWord(r, 85 + 2 * k);
        }
      }
    if (exactThree) *exactThree = 1;
    return 1;
  }
  if (n == 2) {
    const ObjectRecord &a = records[0], &b = records[1];
    const int mn = std::min(a.area, b.area), mx = std::max(a.area, b.area);
    if (mx == 0 || static_cast<double>(mn) / mx < 0.6) return 0;
    const int dh = std::abs(a.right - b.right) + std::abs(a.left - b.left);
    const int dv = std::abs(a.bottom - b.bottom) + std::abs(a.top - b.top);
    if (dh < 3 * a.width && dv < 3 * a.height) return 0;
    if (dh > 3 * a.width && dv > 3 * a.height) *zone = Union(records, 2);
    else *zone = RECT{10, 10, bitmap->pixelWidth - 10, bitmap->pixelHeight - 10};
    return 1;
  }
  return 0;
}

namespace {

// Three finders at the corners of a right angle: the two legs' squared
// lengths (the two shorter centre distances) within 0.85 of each other.
bool IsRightAngle(const QrFinderItem* f) {
  long cx[3], cy[3];
  for (int i = 0; i < 3; ++i) {
    cx[i] = (f[i].rectangle[0] + f[i].rectangle[2]) / 2;
    cy[i] = (f[i].rectangle[1] + f[i].rectangle[3]) / 2;
  }
  long d[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    d[i] = (cx[i] - cx[j]) * (cx[i] - cx[j]) + (cy[i] - cy[j]) * (cy[i] - cy[j]);
  }
  std::sort(d, d + 3);
  if (d[0] <= 0 || d[1] <= 0) return false;
  return static_cast<double>(d[0]) / static_cast<double>(d[1]) > 0.85;
}

}  // namespace

VKIP_API(int) V_DetectQRBarcode(BitmapRecord* bitmap, RECT* zone, int* found, void* reserved) {
  (void)reserved;
  if (zone) *zone = RECT{0, 0, 0, 0};
  if (found) *found = 0;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  if (bitmap->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  VKIP_TRY(vkip::Muted([&] { return GridBinarize(copy.get(), 30); }));
  ObjectRecord* raw = nullptr;
  int count = 0;
  VKIP_TRY(CollectNestedSquares(copy.get(), &raw, &count));
  vkip::ScopedBlock<ObjectRecord> records(raw);
  if (count == 0) return VKIP_OK;
  RECT z{0, 0, 0, 0};
  QrFinderItem items[3];
  int exact = 0;
  if (FindQrFinderTriple(copy.get(), records.get(), &count, &z, items, &exact) != 1 || exact != 1) return VKIP_OK;
  const long w = z.right - z.left, h = z.bottom - z.top;
  if (static_cast<double>(std::min(w, h) + 1) / static_cast<double>(std::max(w, h) + 1) <= 0.022) return VKIP_OK;
  if (!IsRightAngle(items)) return VKIP_OK;
  if (found) *found = 1;
  if (zone) *zone = z;
  return VKIP_OK;
}
