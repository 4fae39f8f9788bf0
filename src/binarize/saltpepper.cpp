// Salt-and-pepper repair of 8-bit grey images.
//
// Every pixel of value 0 or 255 becomes the lower median of the other
// (non-extreme) values around it: its 3 x 3 ring, or, inside the image when
// that ring is mostly extreme, its 5 x 5 window. Rows stream through a
// skewed five-row window: the sample of column x of row r sits at byte
// r + 5x, so horizontal neighbours are 5 bytes apart and vertical ones 1
// byte, and a newly read row r + 5 overwrites, at column x, the byte of row
// r at column x + 1, which is no longer needed. Repaired values go into the
// window too, so later pixels see them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

inline bool IsExtreme(uint8_t v) { return v == 0 || v == 255; }

}  // namespace

namespace vkip {

// The k-th smallest (0-based) of n bytes, by partitioning around the value
// at k and narrowing to the side that holds k. Reorders the array.
uint8_t SelectKthSmallest(uint8_t* a, int n, int k) {
  if (n <= 1) return a[k];
  int l = 0, r = n - 1;
  while (l < r) {
    const uint8_t x = a[k];
    int i = l, j = r;
    do {
      while (a[i] < x) ++i;
      while (x < a[j]) --j;
      if (i <= j) {
        std::swap(a[i], a[j]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (j < k) l = i;
    if (k < i) r = j;
  }
  return a[k];
}

// The 8 neighbours of window centre c, in a fixed order: usable values are
// appended, extreme ones counted.
void GatherRingValues(const uint8_t* win, size_t c, uint8_t* values, int* extremes, int* count) {
  static const int kRing[8] = {-6, -5, -4, -1, 1, 4, 5, 6};
  for (int off : kRing) {
    const uint8_t v = win[c + off];
    if (IsExtreme(v))
      ++*extremes;
    else
      values[(*count)++] = v;
  }
}

// The 24 other positions of the 5 x 5 window around c in increasing offset
// order: usable values are appended; answers the sum of all 25 values.
int GatherWindowValues(const uint8_t* win, size_t c, uint8_t* values, int* count) {
  int sum = win[c];
  for (int off = -12; off <= 12; ++off) {
    if (off == 0) continue;
    const uint8_t v = win[c + off];
    sum += v;
    if (!IsExtreme(v)) values[(*count)++] = v;
  }
  return sum;
}

}  // namespace vkip

namespace {

// The lower median of n >= 1 values.
uint8_t LowerMedian(uint8_t* values, int n) {
  return vkip::SelectKthSmallest(values, n, (n & 1) ? n / 2 : n / 2 - 1);
}

using vkip::ScopedBlock;

struct Repair {
  int W, H;
  uint8_t* win;  // skewed window
  uint8_t ring[8];
  uint8_t window[24];

  // Repairs the extreme pixels of row y (in row, and in the window).
  void Row(int y, uint8_t* row) {
    for (int x = 0; x < W; ++x)
      if (IsExtreme(row[x])) {
        const uint8_t v = Pixel(x, y, row[x]);
        row[x] = v;
        win[static_cast<size_t>(y) + 5 * static_cast<size_t>(x)] = v;
      }
  }

  uint8_t Pixel(int x, int y, uint8_t old) {
    const int cx = std::clamp(x, 1, W - 2), cy = std::clamp(y, 1, H - 2);
    const size_t c = static_cast<size_t>(cy) + 5 * static_cast<size_t>(cx);
    int extremes = 1, count = 0;
    vkip::GatherRingValues(win, c, ring, &extremes, &count);
    const bool interior = x >= 2 && x <= W - 3 && y >= 2 && y <= H - 3;
    if (interior) {
      if (extremes <= 6) return LowerMedian(ring, count);
      int n = 0;
      const int sum = vkip::GatherWindowValues(win, c, window, &n);
      return n > 0 ? LowerMedian(window, n) : static_cast<uint8_t>(sum / 25);
    }
    return count > 0 ? LowerMedian(ring, count) : old;
  }
};

int ReadRow(BitmapRecord* b, uint8_t* buffer, int y) {
  VKIP_TRY(BeginImageAccess(b, 0));
  return EndImageAccess(b, 0, ReadImageRow(b, buffer, y, b->rowStride));
}

int WriteRow(BitmapRecord* b, const uint8_t* buffer, int y) {
  VKIP_TRY(BeginImageAccess(b, 0));
  return EndImageAccess(b, 0, WriteImageRow(b, buffer, y, b->rowStride));
}

}  // namespace

VKIP_API(int) V_RemoveSaltPepperNoise(BitmapRecord* bitmap) {
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  if (bitmap->bitDepth != 8 || vkip::IsSigned(bitmap) || bitmap->pixelWidth < 5 || bitmap->pixelHeight < 5)
    return VKIP_ERR_PARAM;
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  // Rows go through the kernel's row calls whole (rowStride bytes), so both
  // row buffers hold a stored row, not just W samples.
  const size_t stride = static_cast<size_t>(std::max(bitmap->rowStride, W));
  ScopedBlock<uint8_t> row(VK_ALLOC(stride, 1));
  if (!row) return VKIP_ERR_FAIL;
  ScopedBlock<uint8_t> incoming(VK_ALLOC(stride, 1));
  if (!incoming) return VKIP_ERR_FAIL;
  ScopedBlock<uint8_t> win(VK_ALLOC(static_cast<size_t>(H) + 5 * static_cast<size_t>(W) - 5, 1));
  if (!win) return VKIP_ERR_FAIL;

  auto intoWindow = [&](int r) -> int {
    VKIP_TRY(ReadRow(bitmap, incoming.get(), r));
    for (int x = 0; x < W; ++x) win[static_cast<size_t>(r) + 5 * static_cast<size_t>(x)] = incoming[x];
    return VKIP_OK;
  };
  Repair repair{W, H, win.get(), {}, {}};
  auto repairRow = [&](int y) -> int {
    VKIP_TRY(ReadRow(bitmap, row.get(), y));
    repair.Row(y, row.get());
    return WriteRow(bitmap, row.get(), y);
  };

  for (int r = 0; r < 4; ++r) VKIP_TRY(intoWindow(r));
  VKIP_TRY(repairRow(0));
  VKIP_TRY(repairRow(1));
  for (int y = 2; y <= H - 3; ++y) {
    VKIP_TRY(intoWindow(y + 2));
    VKIP_TRY(repairRow(y));
  }
  VKIP_TRY(repairRow(H - 2));
  VKIP_TRY(repairRow(H - 1));
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
