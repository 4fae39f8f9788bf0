// Binary minimum, maximum and majority: an n x n box filter for two-level
// bitmaps. Each output sample is decided from the number of nonzero samples
// in its window, kept as two running sums: per column the count over the n
// rows of the window, to which each new row is added and from which the
// oldest is taken away, and along the row a running sum of those column
// counts. Edge samples repeat outside the bitmap, so the cost per pixel
// does not depend on n.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"

using vkip::ScopedBlock;

namespace {

// out[j] = sum of in[0 .. j - 1] for j = 0 .. count, as four interleaved
// chains over the quarters of the row (one addition chain alone would hold
// the loop to its latency), then the quarters put end to end.
void PrefixSums(const uint16_t* in, int count, int32_t* out) {
  const int q = count / 4;
  out[0] = 0;
  int32_t a = 0, b = 0, c = 0, d = 0;
  for (int j = 0; j < q; ++j) {
    a += in[j];
    b += in[q + j];
    c += in[2 * q + j];
    d += in[3 * q + j];
    out[j + 1] = a;
    out[q + j + 1] = b;
    out[2 * q + j + 1] = c;
    out[3 * q + j + 1] = d;
  }
  for (int j = 4 * q; j < count; ++j) {
    d += in[j];
    out[j + 1] = d;
  }
  const int32_t offB = out[q], offC = offB + out[2 * q], offD = offC + out[3 * q];
  for (int j = q + 1; j <= 2 * q; ++j) out[j] += offB;
  for (int j = 2 * q + 1; j <= 3 * q; ++j) out[j] += offC;
  for (int j = 3 * q + 1; j <= count; ++j) out[j] += offD;
}

}  // namespace

int BinaryMinMaxFilter(BitmapRecord* bitmap, int n, int mode) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (n < 1 || n > 65535 || mode < 0 || mode > 2) return VKIP_ERR_PARAM;
  vkip::ScopedRowReader reader;
  VKIP_TRY(reader.Open(bitmap, 2));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const bool region = ImageHasRegion(bitmap) != 0;
  RECT area = region ? vkip::RegionBounds(bitmap) : RECT{0, 0, w, h};
  if (area.right <= area.left || area.bottom <= area.top) return VKIP_OK;
  const int hb = (n - 1) / 2, ha = n / 2;  // window x - hb .. x + ha
  const int left = area.left, right = area.right, span = right - left;
  // Columns the windows of the area reach (clamped to the bitmap).
  const int c0 = std::max(left - hb, 0), c1 = std::min(right + ha, w);
  const size_t cols = static_cast<size_t>(w);
  // The ring of the n source rows of the window, the column counts, the
  // row of column counts extended by the repeated edges, its prefix sums
  // and the row buffer the reader reads into and writes from.
  ScopedBlock<uint8_t> source(VK_ALLOC(cols * n, 1));
  ScopedBlock<uint16_t> column(VK_ALLOC_ZEROED(cols, sizeof(uint16_t)));
  ScopedBlock<uint16_t> extended(VK_ALLOC(static_cast<size_t>(span) + n, sizeof(uint16_t)));
  ScopedBlock<int32_t> prefix(VK_ALLOC(static_cast<size_t>(span) + n + 1, sizeof(int32_t)));
  ScopedBlock<uint8_t> buffer(AllocRowBuffer(reader.get()));
  if (!source || !column || !extended || !prefix || !buffer) return VKIP_ERR_FAIL;
  const int pass = region ? BeginRegionRowPassWithProgress(reader.get(), 0, 100) : BeginRowPass(reader.get(), 0, 100);
  if (pass != VKIP_OK) return pass;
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
  uint16_t* col = column.get();
  // Row index r of the sweep (from top - hb) goes to ring slot k mod n.
  const int first = area.top - hb;
  auto slotOf = [&](int r) { return source.get() + cols * static_cast<size_t>((r - first) % n); };
  // Source row r (clamped) enters the window.
  auto enter = [&](int r) -> int {
    uint8_t* src = slotOf(r);
    const int rr = std::min(std::max(r, 0), h - 1);
    if (direct) {
      std::memcpy(src, rowAt(rr), cols);
    } else {
      const int got = ReadRow(reader.get(), buffer.get(), rr, nullptr, nullptr);
      if (got != VKIP_OK) return got;
      std::memcpy(src, buffer.get(), cols);
    }
    for (int x = c0; x < c1; ++x) col[x] = static_cast<uint16_t>(col[x] + (src[x] != 0));
    return VKIP_OK;
  };
  auto leave = [&](int r) {
    const uint8_t* src = slotOf(r);
    for (int x = c0; x < c1; ++x) col[x] = static_cast<uint16_t>(col[x] - (src[x] != 0));
  };
  for (int r = first; r < area.top + ha; ++r) VKIP_TRY(enter(r));
  const int32_t full = n * n, half = full / 2;
  uint16_t* ext = extended.get();
  int32_t* P = prefix.get();
  for (int y = area.top; y < area.bottom; ++y) {
    VKIP_TRY(enter(y + ha));
    // Column counts over x - hb .. x + ha for the area's columns, the
    // columns outside the bitmap repeating its edge ones.
    const int extCount = span + n - 1;
    const int base = left - hb;
    const int jIn = std::max(0, -base), jOut = std::min(extCount, w - base);
    for (int j = 0; j < jIn; ++j) ext[j] = col[0];
    if (jOut > jIn) std::memcpy(ext + jIn, col + base + jIn, static_cast<size_t>(jOut - jIn) * sizeof(uint16_t));
    for (int j = std::max(jOut, jIn); j < extCount; ++j) ext[j] = col[w - 1];
    PrefixSums(ext, extCount, P);
    const uint8_t* own = slotOf(y);
    uint8_t* out = direct ? rowAt(y) : buffer.get();
    if (!direct) std::memcpy(out, own, cols);
    const int32_t* lo = P;
    const int32_t* hi = P + n;
    uint8_t* o = out + left;
    const uint8_t* s = own + left;
    if (mode == 0) {
      for (int j = 0; j < span; ++j) o[j] = hi[j] - lo[j] > 0 ? 255 : 0;
    } else if (mode == 1) {
      // A full window keeps the sample; the mask form lets the loop run on
      // vectors.
      for (int j = 0; j < span; ++j) o[j] = static_cast<uint8_t>(s[j] & -static_cast<int32_t>(hi[j] - lo[j] >= full));
    } else {
      for (int j = 0; j < span; ++j) o[j] = hi[j] - lo[j] > half ? 255 : 0;
    }
    if (direct) {
      // Outside the region (within its bounds) the samples stay.
      if (region)
        for (int x = left; x < right; ++x)
          if (!IsPointInImageRegion(bitmap, y, x)) out[x] = own[x];
    } else {
      const int wrote = WriteRow(reader.get(), out, y, nullptr, 0);
      if (wrote != VKIP_OK) return wrote;
    }
    leave(y - hb);
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
