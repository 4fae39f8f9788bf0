// Binary minimum, maximum and majority: an n x n box filter for two-level
// bitmaps. Each output sample is decided from the number of nonzero samples
// in its window, kept as two running sums: per source row a horizontal
// count for every column, and the sum of the n rows of counts of the
// window, to which each new row is added and from which the oldest is
// taken away. Edge samples repeat outside the bitmap.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"

using vkip::ScopedBlock;

int BinaryMinMaxFilter(BitmapRecord* bitmap, int n, int mode) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (n < 1 || mode < 0 || mode > 2) return VKIP_ERR_PARAM;
  vkip::ScopedRowReader reader;
  VKIP_TRY(reader.Open(bitmap, 2));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  RECT area = vkip::RegionBounds(bitmap);
  if (!ImageHasRegion(bitmap)) area = RECT{0, 0, w, h};
  if (area.right <= area.left || area.bottom <= area.top) return VKIP_OK;
  const int hb = (n - 1) / 2, ha = n / 2;  // window x - hb .. x + ha
  // The ring of n rows of horizontal counts, the window sums, the ring of
  // the n source rows (for the kept samples of the minimum) and the row
  // buffer the reader reads into and writes from.
  const size_t cols = static_cast<size_t>(w);
  ScopedBlock<int32_t> counts(VK_ALLOC_ZEROED(cols * (n + 1), sizeof(int32_t)));
  ScopedBlock<uint8_t> source(VK_ALLOC(cols * n, 1));
  ScopedBlock<uint8_t> buffer(AllocRowBuffer(reader.get()));
  if (!counts || !source || !buffer) return VKIP_ERR_FAIL;
  int32_t* sums = counts.get() + cols * n;
  const int pass = ImageHasRegion(bitmap) ? BeginRegionRowPassWithProgress(reader.get(), 0, 100)
                                          : BeginRowPass(reader.get(), 0, 100);
  if (pass != VKIP_OK) return pass;
  const int left = area.left, right = area.right;
  auto clampRow = [h](int r) { return std::min(std::max(r, 0), h - 1); };
  // Horizontal counts of source row r into ring slot r mod n (by the row
  // index within the sweep, so a repeated edge row takes its own slot).
  // 8-bit data that can be addressed are read and written in place; other
  // formats go through the reader's byte rows.
  const bool direct = bitmap->bitDepth == 8 && vkip::IsAddressable(bitmap) && BeginImageAccess(bitmap, 0) == VKIP_OK;
  struct AccessEnd {
    BitmapRecord* b;
    bool on;
    ~AccessEnd() {
      if (on) EndImageAccess(b, 1, VKIP_OK);
    }
  } accessEnd{bitmap, direct};
  auto rowAt = [&](int y) { return static_cast<uint8_t*>(bitmap->pixelData) + static_cast<size_t>(y) * bitmap->rowStride; };
  // Source row r (clamped) into ring slot `slot`, its horizontal counts over
  // columns x - hb .. x + ha (clamped) added to the window sums.
  auto load = [&](int r, int slot) -> int {
    uint8_t* src = source.get() + cols * slot;
    const int rr = clampRow(r);
    if (direct) {
      std::memcpy(src, rowAt(rr), cols);
    } else {
      const int got = ReadRow(reader.get(), buffer.get(), rr, nullptr, nullptr);
      if (got != VKIP_OK) return got;
      std::memcpy(src, buffer.get(), cols);
    }
    int32_t* c = counts.get() + cols * slot;
    auto at = [&](int x) -> int32_t { return src[std::min(std::max(x, 0), w - 1)] != 0; };
    int32_t run = 0;
    for (int k = -hb; k <= ha; ++k) run += at(left + k);
    int x = left;
    // Near the edges the columns are clamped; in between they are not.
    const int safeFrom = std::max(left, hb), safeTo = std::min(right, w - ha - 1);
    for (; x < right && x < safeFrom; ++x) {
      c[x] = run;
      run += at(x + ha + 1) - at(x - hb);
    }
    for (; x < safeTo; ++x) {
      c[x] = run;
      run += (src[x + ha + 1] != 0) - (src[x - hb] != 0);
    }
    for (; x < right; ++x) {
      c[x] = run;
      run += at(x + ha + 1) - at(x - hb);
    }
    for (x = left; x < right; ++x) sums[x] += c[x];
    return VKIP_OK;
  };
  const int full = n * n;
  // Prime the window of output row top: rows top - hb .. top + ha - 1.
  for (int r = area.top - hb; r < area.top + ha; ++r) {
    const int slot = ((r - (area.top - hb)) % n + n) % n;
    VKIP_TRY(load(r, slot));
  }
  for (int y = area.top; y < area.bottom; ++y) {
    // Row y + ha enters the window.
    const int in = y + ha;
    const int inSlot = (in - (area.top - hb)) % n;
    VKIP_TRY(load(in, inSlot));
    const uint8_t* own = source.get() + cols * ((y - (area.top - hb)) % n);
    uint8_t* out = direct ? rowAt(y) : buffer.get();
    if (!direct) std::memcpy(out, own, cols);
    const int32_t* sum = sums;
    if (mode == 0) {
      for (int x = left; x < right; ++x) out[x] = sum[x] > 0 ? 255 : 0;
    } else if (mode == 1) {
      for (int x = left; x < right; ++x) out[x] = sum[x] < full ? 0 : own[x];
    } else {
      const int32_t half = full / 2;
      for (int x = left; x < right; ++x) out[x] = sum[x] > half ? 255 : 0;
    }
    if (direct) {
      // Outside the region (within its bounds) the samples stay.
      if (ImageHasRegion(bitmap))
        for (int x = left; x < right; ++x)
          if (!IsPointInImageRegion(bitmap, y, x)) out[x] = own[x];
    } else {
      const int wrote = WriteRow(reader.get(), out, y, nullptr, 0);
      if (wrote != VKIP_OK) return wrote;
    }
    // Row y - hb leaves the window.
    const int outSlot = (y - hb - (area.top - hb)) % n;
    const int32_t* c = counts.get() + cols * outSlot;
    for (int x = left; x < right; ++x) sums[x] -= c[x];
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
