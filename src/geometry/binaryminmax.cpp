// Binary minimum, maximum and majority: an n x n box filter for two-level
// bitmaps. Each output sample is decided from the number of nonzero samples
// in its window. Per column a running count over the n rows of the window
// is kept: each new row is added and the oldest taken away. The majority
// adds those counts along the row with prefix sums; the maximum and the
// minimum only ask whether a column holds any (or only) nonzero samples,
// so they turn the counts into a byte mask and combine n neighbouring
// masks by doubling (log2 n vector passes over the row). Edge samples
// repeat outside the bitmap.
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

// r[j] = op of in[j .. j + n - 1] for j = 0 .. span - 1, where in holds
// span + n - 1 masks and is overwritten. Windows of length k double until
// the largest power of two p <= n; two windows of length p, at j and at
// j + n - p, then cover the whole window. The minimum passes the row's own
// samples as `keep`: a full window keeps the sample.
template <bool kAny>
void CombineWindow(uint8_t* in, int span, int n, uint8_t* r, const uint8_t* keep = nullptr) {
  int valid = span + n - 1;  // in[j] covers in[j .. j + k - 1] for j < valid
  int k = 1;
  while (2 * k <= n) {
    valid -= k;
    for (int j = 0; j < valid; ++j) in[j] = kAny ? (in[j] | in[j + k]) : (in[j] & in[j + k]);
    k *= 2;
  }
  const int shift = n - k;
  if (kAny)
    for (int j = 0; j < span; ++j) r[j] = in[j] | in[j + shift];
  else
    for (int j = 0; j < span; ++j) r[j] = in[j] & in[j + shift] & keep[j];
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
  // The majority sums column counts along the row; the maximum and the
  // minimum combine byte masks (the same block, smaller elements).
  const bool majority = mode == 2;
  ScopedBlock<uint16_t> extended(VK_ALLOC(static_cast<size_t>(span) + n, sizeof(uint16_t)));
  ScopedBlock<int32_t> prefix(majority ? VK_ALLOC(static_cast<size_t>(span) + n + 1, sizeof(int32_t)) : nullptr);
  ScopedBlock<uint8_t> buffer(AllocRowBuffer(reader.get()));
  if (!source || !column || !extended || (majority && !prefix) || !buffer) return VKIP_ERR_FAIL;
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
  // Counts fit a byte when the window has at most 255 rows; the maximum
  // and minimum then run on twice as many columns per vector.
  const bool narrow = !majority && n <= 255;
  uint16_t* col = column.get();
  uint8_t* col8 = reinterpret_cast<uint8_t*>(column.get());
  // Row index r of the sweep (from top - hb) goes to ring slot k mod n.
  const int first = area.top - hb;
  auto slotOf = [&](int r) { return source.get() + cols * static_cast<size_t>((r - first) % n); };
  // Source row r (clamped) enters the window; when `leaving` is set the row
  // r - n leaves it in the same pass (it holds the ring slot r takes).
  auto enter = [&](int r, bool leaving) -> int {
    uint8_t* slot = slotOf(r);
    const int rr = std::min(std::max(r, 0), h - 1);
    const uint8_t* src = direct ? rowAt(rr) : buffer.get();
    if (!direct) {
      const int got = ReadRow(reader.get(), buffer.get(), rr, nullptr, nullptr);
      if (got != VKIP_OK) return got;
    }
    if (narrow) {
      if (leaving)
        for (int x = c0; x < c1; ++x) col8[x] = static_cast<uint8_t>(col8[x] + (src[x] != 0) - (slot[x] != 0));
      else
        for (int x = c0; x < c1; ++x) col8[x] = static_cast<uint8_t>(col8[x] + (src[x] != 0));
    } else {
      if (leaving)
        for (int x = c0; x < c1; ++x) col[x] = static_cast<uint16_t>(col[x] + (src[x] != 0) - (slot[x] != 0));
      else
        for (int x = c0; x < c1; ++x) col[x] = static_cast<uint16_t>(col[x] + (src[x] != 0));
    }
    std::memcpy(slot, src, cols);
    return VKIP_OK;
  };
  for (int r = first; r < area.top + ha; ++r) VKIP_TRY(enter(r, false));
  const int32_t half = n * n / 2;
  uint16_t* ext = extended.get();
  int32_t* P = prefix.get();
  // Per column 0xFF when it holds any nonzero sample (maximum) or only
  // nonzero samples (minimum).
  auto columnMask = [&](int x) -> uint8_t {
    const int c = narrow ? col8[x] : col[x];
    return (mode == 0 ? c != 0 : c == n) ? 0xFF : 0;
  };
  for (int y = area.top; y < area.bottom; ++y) {
    VKIP_TRY(enter(y + ha, y > area.top));
    // Column values over x - hb .. x + ha for the area's columns, the
    // columns outside the bitmap repeating its edge ones.
    const int extCount = span + n - 1;
    const int base = left - hb;
    const int jIn = std::max(0, -base), jOut = std::min(extCount, w - base);
    const uint8_t* own = slotOf(y);
    uint8_t* out = direct ? rowAt(y) : buffer.get();
    if (!direct) std::memcpy(out, own, cols);
    uint8_t* o = out + left;
    const uint8_t* s = own + left;
    if (majority) {
      for (int j = 0; j < jIn; ++j) ext[j] = col[0];
      if (jOut > jIn) std::memcpy(ext + jIn, col + base + jIn, static_cast<size_t>(jOut - jIn) * sizeof(uint16_t));
      for (int j = std::max(jOut, jIn); j < extCount; ++j) ext[j] = col[w - 1];
      PrefixSums(ext, extCount, P);
      const int32_t* lo = P;
      const int32_t* hi = P + n;
      for (int j = 0; j < span; ++j) o[j] = hi[j] - lo[j] > half ? 255 : 0;
    } else {
      uint8_t* m = reinterpret_cast<uint8_t*>(ext);
      const uint8_t firstMask = columnMask(0), lastMask = columnMask(w - 1);
      for (int j = 0; j < jIn; ++j) m[j] = firstMask;
      if (narrow) {
        const uint8_t* cb = col8 + base;
        const uint8_t rows = static_cast<uint8_t>(n);
        if (mode == 0)
          for (int j = jIn; j < jOut; ++j) m[j] = cb[j] != 0 ? 0xFF : 0;
        else
          for (int j = jIn; j < jOut; ++j) m[j] = cb[j] == rows ? 0xFF : 0;
      } else {
        for (int j = jIn; j < jOut; ++j) m[j] = columnMask(base + j);
      }
      for (int j = std::max(jOut, jIn); j < extCount; ++j) m[j] = lastMask;
      // Then the same test across n columns.
      if (mode == 0)
        CombineWindow<true>(m, span, n, o);
      else
        CombineWindow<false>(m, span, n, o, s);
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
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
