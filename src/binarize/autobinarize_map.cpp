// The last steps of the document binarizer: every pixel against its tile's
// threshold, and the paste of a region's override mask.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_frame.h"

namespace {

bool Addressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK);
}

// One row: the segments of equal tile column share one threshold. The
// segments are listed once per page: segment i runs over columns
// starts[i] .. starts[i + 1] - 1 and belongs to tile column cols[i].
void ThresholdRow(uint8_t* page, const uint8_t* copy, int segments, const int32_t* starts,
                  const int32_t* cols, const int32_t* rowMap) {
  for (int g = 0; g < segments; ++g) {
    const int x = starts[g], end = starts[g + 1], c = cols[g];
    const int t = rowMap[c];
    // Comparisons on bytes, so that the loops run many pixels at a time:
    // v <= t is v < t + 1, always true from t 255 on, never below t 0.
    if (t < 0) {
      std::memset(page + x, 255, static_cast<size_t>(end - x));
    } else if (copy == page) {
      if (t >= 255) {
        std::memset(page + x, 0, static_cast<size_t>(end - x));
      } else {
        const uint8_t above = static_cast<uint8_t>(t);
        for (int i = x; i < end; ++i) page[i] = page[i] > above ? 255 : 0;
      }
    } else {
      // A pixel the smoothing lifted above T stays ink when its unsmoothed
      // value lies further below T than white lies above it.
      const int deep = 2 * t - 255;
      const uint8_t top = static_cast<uint8_t>(std::min(t, 255));
      const bool any = t >= 255;
      // v < deep as v < limit over bytes (limit 0: never).
      const uint8_t limit = static_cast<uint8_t>(std::clamp(deep, 0, 255));
      for (int i = x; i < end; ++i) {
        const uint8_t p = page[i], v = copy[i];
        const bool vInk = any || v <= top, pInk = any || p <= top;
        page[i] = (vInk & (pInk | (v < limit))) ? 0 : 255;
      }
    }
  }
}

// The tile-row table (multiplied by n) of a page and its row segments of
// one tile column: at most w, their starts and the end of the row after
// them, and their tile columns. Released together.
struct Segments {
  int32_t* rowTile = nullptr;
  int32_t* cols = nullptr;
  int32_t* starts = nullptr;
  int count = 0;
  Segments() = default;
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;
  ~Segments() {
    if (rowTile) VK_FREE(rowTile);
    if (cols) VK_FREE(cols);
    if (starts) VK_FREE(starts);
  }
  bool Build(int w, int h, int n) {
    rowTile = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(h), sizeof(int32_t)));
    cols = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(w), sizeof(int32_t)));
    starts = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(w) + 1, sizeof(int32_t)));
    if (rowTile == nullptr || cols == nullptr || starts == nullptr) return false;
    for (int y = 0; y < h; ++y)
      rowTile[y] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(y) * n / h, n - 1) * n);
    // cols holds the tile column of every pixel first, then of every segment.
    for (int x = 0; x < w; ++x)
      cols[x] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(x) * n / w, n - 1));
    count = 0;
    for (int x = 0; x < w; ++x)
      if (x == 0 || cols[x] != cols[x - 1]) {
        starts[count] = x;
        cols[count++] = cols[x];
      }
    starts[count] = w;
    return true;
  }
};

// The sums of the size x size windows around pixels x0 .. x1 - 1 of a row,
// into sums[0 .. x1 - x0 - 1]: rows[k] are the window's rows, top down, and
// columns outside 0 .. w - 1 repeat the edge column. columns holds x1 - x0 +
// size - 1 scratch sums. Sums reach 255 x size x size at most, within 16
// bits for sizes up to 16.
void WindowSums(const uint8_t* const* rows, int size, int w, int x0, int x1, uint16_t* columns, uint16_t* sums) {
  const int lo = (size - 1) / 2;
  const int span = x1 - x0 + size - 1;
  // Column a + i of the page is columns[i]; the page columns a .. b - 1 are
  // summed, the ones outside repeat the edges.
  const int first = x0 - lo;
  const int a = std::max(first, 0), b = std::min(first + span, w);
  uint16_t* inner = columns + (a - first);
  const int n = b - a;
  for (int i = 0; i < n; ++i) inner[i] = rows[0][a + i];
  for (int k = 1; k < size; ++k) {
    const uint8_t* r = rows[k] + a;
    for (int i = 0; i < n; ++i) inner[i] = static_cast<uint16_t>(inner[i] + r[i]);
  }
  for (int i = 0; i < a - first; ++i) columns[i] = inner[0];
  for (int i = b - first; i < span; ++i) columns[i] = inner[n - 1];
  const int count = x1 - x0;
  for (int j = 0; j < count; ++j) sums[j] = columns[j];
  for (int k = 1; k < size; ++k)
    for (int j = 0; j < count; ++j) sums[j] = static_cast<uint16_t>(sums[j] + columns[j + k]);
}

// Lanes D .. D + 7 of the 16-bit lanes of a followed by those of b.
template <int D>
inline __m128i LanesFrom(__m128i a, __m128i b) {
  if constexpr (D == 0) return a;
  else if constexpr (D == 8) return b;
  else return _mm_or_si128(_mm_srli_si128(a, 2 * D), _mm_slli_si128(b, 16 - 2 * D));
}

// For the sixteen pixels whose S x S windows start at column from of
// rows[0 .. S - 1] (the window rows, top down; columns from .. from + 31
// inside the rows): 0xFF where the window's sum is at most most (sixteen
// 16-bit lanes), else 0. The column sums stay in registers, so that the
// window sums need no store and reload.
template <int S, int... D>
inline __m128i BlockWindowInk(const uint8_t* const* rows, int from, __m128i most,
                              std::integer_sequence<int, D...>) {
  const __m128i zero = _mm_setzero_si128();
  __m128i v0 = zero, v1 = zero, v2 = zero, v3 = zero;
  for (int k = 0; k < S; ++k) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + from));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + from + 16));
    v0 = _mm_add_epi16(v0, _mm_unpacklo_epi8(a, zero));
    v1 = _mm_add_epi16(v1, _mm_unpackhi_epi8(a, zero));
    v2 = _mm_add_epi16(v2, _mm_unpacklo_epi8(b, zero));
    v3 = _mm_add_epi16(v3, _mm_unpackhi_epi8(b, zero));
  }
  __m128i s0 = zero, s1 = zero;
  ((s0 = _mm_add_epi16(s0, D < 8 ? LanesFrom<D % 8>(v0, v1) : LanesFrom<D % 8>(v1, v2)),
    s1 = _mm_add_epi16(s1, D < 8 ? LanesFrom<D % 8>(v1, v2) : LanesFrom<D % 8>(v2, v3))),
   ...);
  // sum <= most: the saturated difference is 0.
  const __m128i i0 = _mm_cmpeq_epi16(_mm_subs_epu16(s0, most), zero);
  const __m128i i1 = _mm_cmpeq_epi16(_mm_subs_epu16(s1, most), zero);
  return _mm_packs_epi16(i0, i1);
}

template <int S>
__m128i BlockWindowInkOf(const uint8_t* const* rows, int from, __m128i most) {
  return BlockWindowInk<S>(rows, from, most, std::make_integer_sequence<int, S>{});
}

// The same for window sizes 2 to 16.
__m128i BlockWindowInk(const uint8_t* const* rows, int size, int from, __m128i most) {
  using Fn = __m128i (*)(const uint8_t* const*, int, __m128i);
  static constexpr Fn kBySize[15] = {
      BlockWindowInkOf<2>,  BlockWindowInkOf<3>,  BlockWindowInkOf<4>,  BlockWindowInkOf<5>,  BlockWindowInkOf<6>,
      BlockWindowInkOf<7>,  BlockWindowInkOf<8>,  BlockWindowInkOf<9>,  BlockWindowInkOf<10>, BlockWindowInkOf<11>,
      BlockWindowInkOf<12>, BlockWindowInkOf<13>, BlockWindowInkOf<14>, BlockWindowInkOf<15>, BlockWindowInkOf<16>};
  return kBySize[size - 2](rows, from, most);
}

}  // namespace

int ApplyTileThresholds(BitmapRecord* page, const BitmapRecord* copy, int n, const int32_t* map) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  Segments seg;
  if (!seg.Build(w, h, n)) return 0;
  const int32_t* rowTile = seg.rowTile;
  const int32_t* colTile = seg.cols;
  const int32_t* starts = seg.starts;
  const int segments = seg.count;

  const bool same = copy == page;
  BitmapRecord* copyRec = const_cast<BitmapRecord*>(copy);
  BeginImageAccess(page, 0);
  if (!same) BeginImageAccess(copyRec, 0);
  uint8_t* pageRow = nullptr;
  uint8_t* copyRow = nullptr;
  auto finish = [&](int result) {
    if (pageRow) VK_FREE(pageRow);
    if (copyRow) VK_FREE(copyRow);
    if (!same) EndImageAccess(copyRec, 1, 1);
    EndImageAccess(page, 1, 1);
    return result;
  };

  const int stride = page->rowStride;
  if (Addressable(page) && (same || Addressable(copy))) {
    for (int y = 0; y < h; ++y) {
      uint8_t* p = page->pixelData + static_cast<ptrdiff_t>(y) * stride;
      const uint8_t* c = same ? p : copy->pixelData + static_cast<ptrdiff_t>(y) * stride;
      ThresholdRow(p, c, segments, starts, colTile, map + rowTile[y]);
    }
    return finish(1);
  }

  pageRow = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (!same) copyRow = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (pageRow == nullptr || (!same && copyRow == nullptr)) return finish(0);
  for (int y = 0; y < h; ++y) {
    if (ReadImageRow(page, pageRow, y, stride) != VKIP_OK) return finish(0);
    if (!same && ReadImageRow(copy, copyRow, y, stride) != VKIP_OK) return finish(0);
    ThresholdRow(pageRow, same ? pageRow : copyRow, segments, starts, colTile, map + rowTile[y]);
    if (WriteImageRow(page, pageRow, y, stride) != VKIP_OK) return finish(0);
  }
  return finish(1);
}

int ApplySmoothedTileThresholds(BitmapRecord* page, int size, int n, const int32_t* map) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  if (!Addressable(page) || page->bitDepth != 8 || size < 2 || size > 16) return 0;
  Segments seg;
  if (!seg.Build(w, h, n)) return 0;
  // The smoothed value p decides only for pixels with T - 255 + T <= c <= T
  // (see ThresholdRow), a few on a page of paper and ink: it is taken from
  // the window's sums, only for the runs of sixteen pixels that hold such
  // pixels, with the page's edges replicated as the box smoothing
  // replicates them. Rows above the current one are already written, so the
  // last lo rows and the current one are kept unsmoothed in a ring.
  const int lo = (size - 1) / 2, hi = size - 1 - lo;
  const int ringRows = lo + 1;
  const size_t bytes = static_cast<size_t>(w);
  vkip::ScopedBlock<uint8_t> ring(VK_ALLOC(static_cast<size_t>(ringRows) * bytes, 1));
  vkip::ScopedBlock<const uint8_t*> rows(VK_ALLOC(static_cast<size_t>(size), sizeof(const uint8_t*)));
  vkip::ScopedBlock<uint16_t> columns(VK_ALLOC(bytes + static_cast<size_t>(size), sizeof(uint16_t)));
  vkip::ScopedBlock<uint16_t> sums(VK_ALLOC(bytes, sizeof(uint16_t)));
  if (!ring || !rows || !columns || !sums) return 0;
  BeginImageAccess(page, 0);
  auto pageRow = [&](int y) { return page->pixelData + static_cast<ptrdiff_t>(y) * page->rowStride; };
  const uint32_t count = static_cast<uint32_t>(size) * static_cast<uint32_t>(size), half = count / 2;
  for (int y = 0; y < h; ++y) {
    uint8_t* out = pageRow(y);
    uint8_t* saved = ring.get() + static_cast<size_t>(y % ringRows) * bytes;
    std::memcpy(saved, out, bytes);
    for (int k = -lo; k <= hi; ++k) {
      const int r = std::clamp(y + k, 0, h - 1);
      rows[static_cast<size_t>(k + lo)] = r <= y ? ring.get() + static_cast<size_t>(r % ringRows) * bytes : pageRow(r);
    }
    const int32_t* rowMap = map + seg.rowTile[y];
    for (int g = 0; g < seg.count; ++g) {
      const int x0 = seg.starts[g], x1 = seg.starts[g + 1], t = rowMap[seg.cols[g]];
      if (t < 0) {
        std::memset(out + x0, 255, static_cast<size_t>(x1 - x0));
      } else if (t >= 255) {
        std::memset(out + x0, 0, static_cast<size_t>(x1 - x0));
      } else {
        // Every pixel by c (ink when c <= T), sixteen at a time; where some
        // of them are open to p (c <= T but not below 2 T - 255) their
        // window sums decide those: the mean (sum + half) / count is at
        // most T exactly when the sum is at most (T + 1) count - half - 1.
        const uint8_t top = static_cast<uint8_t>(t), low = static_cast<uint8_t>(std::max(2 * t - 255, 0));
        const uint32_t most = (static_cast<uint32_t>(t) + 1) * count - half - 1;
        const __m128i vTop = _mm_set1_epi8(static_cast<char>(top)), vLow = _mm_set1_epi8(static_cast<char>(low));
        const __m128i vMost = _mm_set1_epi16(static_cast<short>(most)), ones = _mm_set1_epi8(-1);
        // A segment of sixteen pixels or more is worked in runs of sixteen,
        // the last one ending at the segment's end (over pixels already
        // done, which come out the same: every input is read from the ring
        // and the rows below).
        auto run = [&](int x) {
          const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(saved + x));
          __m128i ink = _mm_cmpeq_epi8(_mm_min_epu8(c, vTop), c);  // c <= T
          const __m128i open = _mm_and_si128(ink, _mm_cmpeq_epi8(_mm_max_epu8(c, vLow), c));
          if (_mm_movemask_epi8(open) == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(ink, ones));
            return;
          }
          const int from = x - lo;
          if (from >= 0 && from + 32 <= w) {
            const __m128i pInk = BlockWindowInk(rows.get(), size, from, vMost);
            ink = _mm_and_si128(ink, _mm_or_si128(_mm_andnot_si128(open, ones), pInk));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(ink, ones));
            return;
          }
          // Near the page's sides the windows repeat the edge columns.
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_andnot_si128(ink, ones));
          WindowSums(rows.get(), size, w, x, x + 16, columns.get(), sums.get());
          for (int i = 0; i < 16; ++i) {
            const uint8_t v = saved[x + i];
            if (v <= top && v >= low) out[x + i] = sums[static_cast<size_t>(i)] <= most ? 0 : 255;
          }
        };
        if (x1 - x0 >= 16) {
          int x = x0;
          for (; x + 16 <= x1; x += 16) run(x);
          if (x < x1) run(x1 - 16);
          continue;
        }
        const int x = x0;
        unsigned need = 0;
        for (int i = x; i < x1; ++i) {
          const uint8_t c = saved[i];
          out[i] = c > top ? 255 : 0;
          need |= static_cast<unsigned>(c <= top) & static_cast<unsigned>(c >= low);
        }
        if (need == 0) continue;
        WindowSums(rows.get(), size, w, x, x1, columns.get(), sums.get());
        for (int i = x; i < x1; ++i) {
          const uint8_t c = saved[i];
          if (c <= top && c >= low) out[i] = sums[static_cast<size_t>(i - x)] <= most ? 0 : 255;
        }
      }
    }
  }
  EndImageAccess(page, 1, 1);
  return 1;
}

int PasteRegionResult(BitmapRecord* bitmap, const uint8_t* mask, RECT rect) {
  if (bitmap->bitDepth != 8 || mask == nullptr) return VKIP_ERR_PARAM;
  if (rect.top >= rect.bottom || rect.left >= rect.right) return VKIP_OK;
  const int64_t maskStride = static_cast<int64_t>(rect.right) - rect.left;
  // Only the part of the rectangle inside the bitmap is written.
  const int x0 = std::max<int>(rect.left, 0), x1 = std::min<int>(rect.right, bitmap->pixelWidth);
  const int y0 = std::max<int>(rect.top, 0), y1 = std::min<int>(rect.bottom, bitmap->pixelHeight);
  if (x0 >= x1 || y0 >= y1) return VKIP_OK;

  BeginImageAccess(bitmap, 0);
  auto paste = [&](uint8_t* row, int y) {
    const uint8_t* m = mask + (y - rect.top) * maskStride;
    for (int x = x0; x < x1; ++x) {
      const uint8_t b = m[x - rect.left];
      if (b != 255) row[x] = b;
    }
  };
  if (Addressable(bitmap)) {
    for (int y = y0; y < y1; ++y) paste(bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride, y);
    return EndImageAccess(bitmap, 1, 1);
  }
  uint8_t* row = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 8, 1));
  if (row == nullptr) return EndImageAccess(bitmap, 1, VKIP_ERR_FAIL);
  int result = VKIP_OK;
  for (int y = y0; y < y1 && result == VKIP_OK; ++y) {
    result = ReadImageRow(bitmap, row, y, bitmap->rowStride);
    if (result != VKIP_OK) break;
    paste(row, y);
    result = WriteImageRow(bitmap, row, y, bitmap->rowStride);
  }
  VK_FREE(row);
  return EndImageAccess(bitmap, 1, result);
}
