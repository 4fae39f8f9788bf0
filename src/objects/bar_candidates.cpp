// Bar binarization and bar candidates: the dip binarizer along rows and
// columns, the shape classes of the components of a binarized page, and the
// thin-bar image of the darkest columns.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"

namespace {

using vkip::DirectRows;

// The first position from x on whose pixel is dark (150 or less), or width.
inline int SkipLightPixels(const uint8_t* row, int x, int width) {
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(150 ^ 0x80));
  for (; x + 16 <= width; x += 16) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)), bias);
    const int light = _mm_movemask_epi8(_mm_cmpgt_epi8(v, limit));
    if (light != 0xFFFF) return x + __builtin_ctz(~light & 0xFFFF);
  }
  while (x < width && row[x] > 150) ++x;
  return x;
}

void BinarizeDipsInRow(uint8_t* row, int width) {
  int start = 0, end = 0, minimum = 255;
  for (int x = 0; x < width; ++x) {
    if (minimum == 255) {
      // No dip open: a light pixel only moves the start, so a light run
      // leaves the start on its last pixel.
      const int e = SkipLightPixels(row, x, width);
      if (e > x) {
        start = e - 1;
        x = e;
        if (x >= width) break;
      }
    }
    const int p = row[x];
    if (p > 150) {
      if (minimum == 255) start = x;
      else end = x;
      if (start != 0 && end != 0) {
        const int contrast = row[start] - minimum;
        if (minimum < 120 && start < end)
          for (int i = start; i < end; ++i)
            row[i] = (row[i] - minimum > contrast / 2 && row[i] > 70) ? 255 : 0;
        start = end = 0;
        minimum = 255;
      }
    } else if (start != 0) {
      minimum = std::min(minimum, p);
    }
  }
}

// Lifts the narrow light gaps between bars that blurring darkened: a pixel
// of the row is lifted to at least 160 when it is more than 30 above some
// pixel of [x, x + 10) and of [x - 10, x), that is above the minimum of each
// window; every comparison is made on the row as it came. The lifted row
// goes to both outputs (row may be one of them). pad, m2, m10: width + 20
// bytes each.
void LiftBarGapsInRow(const uint8_t* row, int width, uint8_t* out1, uint8_t* out2, uint8_t* pad, uint8_t* m2,
                      uint8_t* m10) {
  // pad[10 + i] = row[i], white beyond the row (white never makes a pixel
  // lighter than it by 30); m2[j] = min(pad[j], pad[j + 1]) and m10[j] the
  // minimum of pad[j .. j + 9], as windows of 2 at j, j + 2, .. j + 8.
  std::memset(pad, 255, 10);
  std::memcpy(pad + 10, row, static_cast<size_t>(width));
  std::memset(pad + 10 + width, 255, 10);
  const int n = width + 20;
  int j = 0;
  for (; j + 17 <= n; j += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m2 + j),
                     _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pad + j)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(pad + j + 1))));
  for (; j + 1 < n; ++j) m2[j] = std::min(pad[j], pad[j + 1]);
  m2[n - 1] = pad[n - 1];
  auto at = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  for (j = 0; j + 24 <= n; j += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(m10 + j),
                     _mm_min_epu8(_mm_min_epu8(_mm_min_epu8(at(m2 + j), at(m2 + j + 2)),
                                               _mm_min_epu8(at(m2 + j + 4), at(m2 + j + 6))),
                                  at(m2 + j + 8)));
  for (; j + 8 < n; ++j)
    m10[j] = std::min<uint8_t>(std::min(std::min(m2[j], m2[j + 2]), std::min(m2[j + 4], m2[j + 6])), m2[j + 8]);
  const uint8_t* c = pad + 10;
  int x = 0;
  const __m128i gap = _mm_set1_epi8(30), lifted = _mm_set1_epi8(static_cast<char>(160)), zero = _mm_setzero_si128();
  for (; x + 16 <= width; x += 16) {
    const __m128i v = at(c + x);
    const __m128i right = _mm_subs_epu8(_mm_subs_epu8(v, at(m10 + x + 10)), gap);
    const __m128i left = _mm_subs_epu8(_mm_subs_epu8(v, at(m10 + x)), gap);
    // Kept where either difference is 30 or less.
    const __m128i keep = _mm_or_si128(_mm_cmpeq_epi8(right, zero), _mm_cmpeq_epi8(left, zero));
    const __m128i r = _mm_or_si128(_mm_and_si128(keep, v), _mm_andnot_si128(keep, _mm_max_epu8(v, lifted)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out1 + x), r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out2 + x), r);
  }
  for (; x < width; ++x) {
    const int v = c[x];
    const uint8_t r = v > 30 && v - m10[x + 10] > 30 && v - m10[x] > 30 ? std::max<uint8_t>(c[x], 160) : c[x];
    out1[x] = r;
    out2[x] = r;
  }
}

bool HaveAvx2() {
  static const bool avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return avx2;
}

// The column pass of the dip binarization on a row-major copy of the lifted
// page, all columns side by side, one row at a time from the bottom up.
// Per column: the start of the open dip, its minimum (255 while no dip is
// open) and whether a start was set (0xFF; a start at position 0 opens
// nothing). A light pixel in a column with a dip open closes it there, so
// no end needs to be kept.
struct ColumnDips {
  int32_t* start;
  uint8_t* minimum;
  uint8_t* opened;
  uint8_t* copy;
  size_t cw;
  int w, h;

  uint8_t* Pixel(int p, int x) const { return copy + static_cast<size_t>(h - 1 - p) * cw + x; }

  // The dip of column x from its start up to position p (excluded).
  void Close(int x, int p) const {
    const int s0 = start[x], mn = minimum[x];
    const int contrast = *Pixel(s0, x) - mn;
    if (mn < 120 && s0 < p)
      for (int i = s0; i < p; ++i) {
        uint8_t& q = *Pixel(i, x);
        q = (q - mn > contrast / 2 && q > 70) ? 255 : 0;
      }
  }

  // Row r at position p from column x0 on: sixteen columns at a time, then
  // one by one.
  void Row(const uint8_t* r, int p, int x0) const {
    const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i limit = _mm_set1_epi8(static_cast<char>(150 ^ 0x80));
    const __m128i ones = _mm_set1_epi8(static_cast<char>(255));
    const __m128i at = _mm_set1_epi32(p);
    const __m128i startsOpen = p != 0 ? ones : _mm_setzero_si128();
    for (; x0 + 16 <= w; x0 += 16) {
      const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + x0));
      const __m128i light = _mm_cmpgt_epi8(_mm_xor_si128(raw, bias), limit);
      __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(minimum + x0));
      const __m128i idle = _mm_cmpeq_epi8(m, ones);
      // Light in an idle column: the start moves here.
      const __m128i moves = _mm_and_si128(light, idle);
      const int mv = _mm_movemask_epi8(moves);
      if (mv == 0xFFFF) {
        // Sixteen light pixels in idle columns: only the starts move.
        for (int k = 0; k < 16; k += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(start + x0 + k), at);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(opened + x0), startsOpen);
        continue;
      }
      if (mv != 0) {
        const __m128i lo = _mm_unpacklo_epi8(moves, moves), hi = _mm_unpackhi_epi8(moves, moves);
        const __m128i sel[4] = {_mm_unpacklo_epi16(lo, lo), _mm_unpackhi_epi16(lo, lo), _mm_unpacklo_epi16(hi, hi),
                                _mm_unpackhi_epi16(hi, hi)};
        for (int k = 0; k < 4; ++k) {
          __m128i* q = reinterpret_cast<__m128i*>(start + x0 + 4 * k);
          const __m128i old = _mm_loadu_si128(q);
          _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(sel[k], at), _mm_andnot_si128(sel[k], old)));
        }
      }
      __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(opened + x0));
      o = _mm_or_si128(_mm_andnot_si128(moves, o), _mm_and_si128(moves, startsOpen));
      // Dark under an opened start: the minimum follows.
      const __m128i follows = _mm_andnot_si128(light, o);
      m = _mm_or_si128(_mm_and_si128(follows, _mm_min_epu8(m, raw)), _mm_andnot_si128(follows, m));
      // Light in a column with a dip open: the dip closes.
      const __m128i closes = _mm_andnot_si128(idle, light);
      if (int cl = _mm_movemask_epi8(closes); cl != 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(minimum + x0), m);
        for (; cl != 0; cl &= cl - 1) Close(x0 + __builtin_ctz(static_cast<unsigned>(cl)), p);
        m = _mm_or_si128(m, closes);
        o = _mm_andnot_si128(closes, o);
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(minimum + x0), m);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(opened + x0), o);
    }
    for (int x = x0; x < w; ++x) {
      const int v = r[x];
      if (v > 150) {
        if (minimum[x] == 255) {
          start[x] = p;
          opened[x] = p != 0 ? 255 : 0;
        } else {
          Close(x, p);
          minimum[x] = 255;
          opened[x] = 0;
        }
      } else if (opened[x]) {
        minimum[x] = static_cast<uint8_t>(std::min<int>(minimum[x], v));
      }
    }
  }

  // The same steps thirty-two columns at a time; answers the first column
  // left for Row.
  __attribute__((target("avx2"))) int RowWide(const uint8_t* r, int p) const {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i limit = _mm256_set1_epi8(static_cast<char>(150 ^ 0x80));
    const __m256i ones = _mm256_set1_epi8(static_cast<char>(255));
    const __m256i at = _mm256_set1_epi32(p);
    const __m256i startsOpen = p != 0 ? ones : _mm256_setzero_si256();
    int x0 = 0;
    for (; x0 + 32 <= w; x0 += 32) {
      const __m256i raw = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + x0));
      const __m256i light = _mm256_cmpgt_epi8(_mm256_xor_si256(raw, bias), limit);
      __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(minimum + x0));
      const __m256i idle = _mm256_cmpeq_epi8(m, ones);
      const __m256i moves = _mm256_and_si256(light, idle);
      const uint32_t mv = static_cast<uint32_t>(_mm256_movemask_epi8(moves));
      if (mv == 0xFFFFFFFFu) {
        for (int k = 0; k < 32; k += 8) _mm256_storeu_si256(reinterpret_cast<__m256i*>(start + x0 + k), at);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(opened + x0), startsOpen);
        continue;
      }
      if (mv != 0) {
        alignas(32) uint8_t sel[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sel), moves);
        for (int k = 0; k < 4; ++k) {
          if (((mv >> (8 * k)) & 0xFFu) == 0) continue;
          const __m256i lanes = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(sel + 8 * k)));
          __m256i* q = reinterpret_cast<__m256i*>(start + x0 + 8 * k);
          _mm256_storeu_si256(q, _mm256_blendv_epi8(_mm256_loadu_si256(q), at, lanes));
        }
      }
      __m256i o = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(opened + x0));
      o = _mm256_blendv_epi8(o, startsOpen, moves);
      const __m256i follows = _mm256_andnot_si256(light, o);
      m = _mm256_blendv_epi8(m, _mm256_min_epu8(m, raw), follows);
      const __m256i closes = _mm256_andnot_si256(idle, light);
      if (uint32_t cl = static_cast<uint32_t>(_mm256_movemask_epi8(closes)); cl != 0) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(minimum + x0), m);
        for (; cl != 0; cl &= cl - 1) Close(x0 + __builtin_ctz(cl), p);
        m = _mm256_or_si256(m, closes);
        o = _mm256_andnot_si256(closes, o);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(minimum + x0), m);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(opened + x0), o);
    }
    return x0;
  }
};

// Merge of one row: with d the row pass's pixel and c the column pass's,
// d = 0 takes c's white, d = 255 stays white, and any other d takes c when
// c is 0 or 255, else itself; above 70 is white. That is white exactly where
// c is 255, d is 255, or c is not 0 and d is above 70.
void MergeRow(uint8_t* br, const uint8_t* cr, int w) {
  int x = 0;
  const __m128i white = _mm_set1_epi8(static_cast<char>(255)), zero = _mm_setzero_si128();
  const __m128i above70 = _mm_set1_epi8(71);
  for (; x + 16 <= w; x += 16) {
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(br + x));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr + x));
    const __m128i light = _mm_andnot_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(_mm_max_epu8(d, above70), d));
    const __m128i out = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(c, white), _mm_cmpeq_epi8(d, white)), light);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(br + x), out);
  }
  for (; x < w; ++x) {
    const int d = br[x], cv = cr[x];
    br[x] = (cv == 255 || d == 255 || (cv != 0 && d > 70)) ? 255 : 0;
  }
}

}  // namespace

void FreeRowBufferArray(uint8_t*** rows, int count) {
  if (rows == nullptr || *rows == nullptr) return;
  for (int i = 0; i < count; ++i)
    if ((*rows)[i]) VK_FREE((*rows)[i]);
  VK_FREE(*rows);
  *rows = nullptr;
}

void BinarizeRowDips(BitmapRecord* bitmap) {
  if (bitmap == nullptr || bitmap->bitDepth != 8) return;
  DirectRows d(bitmap);
  if (!d.ok()) return;
  for (int y = 0; y < bitmap->pixelHeight; ++y) BinarizeDipsInRow(d.row(y), bitmap->pixelWidth);
}

int BinarizeBarDips(BitmapRecord* bitmap) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (bitmap->bitDepth != 8 || w < 1 || h < 1) return VKIP_OK;
  DirectRows b(bitmap);
  if (!b.ok()) return VKIP_OK;
  // The column pass reads each column from the bottom up, as the rows of
  // the page turned a quarter clockwise; it runs on a copy of the lifted
  // page, all columns side by side, one row at a time.
  const size_t cw = static_cast<size_t>(w);
  vkip::ScopedBlock<uint8_t> copy(VK_ALLOC(cw, static_cast<size_t>(h)));
  vkip::ScopedBlock<uint8_t> buffers(VK_ALLOC(3 * (cw + 20), 1));
  vkip::ScopedBlock<int32_t> state(VK_ALLOC(cw, sizeof(int32_t)));
  if (!copy || !buffers || !state) return VKIP_ERR_FAIL;
  uint8_t* pad = buffers.get();
  uint8_t* m2 = pad + w + 20;
  uint8_t* m10 = m2 + w + 20;
  auto crow = [&](int y) { return copy.get() + static_cast<size_t>(y) * cw; };
  // Each lifted row is copied for the column pass and then binarized along
  // itself.
  for (int y = 0; y < h; ++y) {
    LiftBarGapsInRow(b.row(y), w, b.row(y), crow(y), pad, m2, m10);
    BinarizeDipsInRow(b.row(y), w);
  }
  // Positions along a column count from the bottom row: position p is row
  // h - 1 - p.
  vkip::ScopedBlock<uint8_t> flagsBlock(VK_ALLOC(2 * cw + 64, 1));
  if (!flagsBlock) return VKIP_ERR_FAIL;
  ColumnDips c{state.get(), flagsBlock.get(), flagsBlock.get() + cw + 32, copy.get(), cw, w, h};
  std::fill(c.start, c.start + w, 0);
  std::memset(c.minimum, 255, cw);
  std::memset(c.opened, 0, cw);
  const bool wide = HaveAvx2();
  for (int p = 0; p < h; ++p) {
    const uint8_t* r = crow(h - 1 - p);
    c.Row(r, p, wide ? c.RowWide(r, p) : 0);
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* br = b.row(y);
    const uint8_t* cr = crow(y);
    MergeRow(br, cr, w);
  }
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

namespace {

void FillRecord(ObjectRecord& r, const ComponentRecord& c) {
  std::memset(&r, 0, sizeof r);
  r.left = c.left;
  r.top = c.top;
  r.right = c.right;
  r.bottom = c.bottom;
  r.height = c.bottom - c.top;
  r.width = c.right - c.left;
  r.area = r.height * r.width;
  r.aspect = static_cast<float>(r.height) / static_cast<float>(r.width);
  r.removed = 0;
}

void FillPoints(ObjectRecord& r, const ComponentRecord& c) {
  for (int i = 0; i < 8; ++i) SetObjectWord(r, 84 + i, std::max(c.points[i], 0));
}

// The component list of a page, its blocks released on scope exit.
struct ComponentList {
  TraceWorkRecord head{};
  ComponentRecord* chain = nullptr;
  int count = 0;
  ~ComponentList() { FreeComponentRecordBlocks(chain); }
  // strict: a failing component finder is -1 rather than no components.
  int Find(BitmapRecord* bitmap, int mode, int verticalOnly, bool strict) {
    const int h = bitmap->pixelHeight, w = bitmap->pixelWidth;
    if (h < 1 || w < 1) return 1;
    uint8_t** rows = static_cast<uint8_t**>(VK_ALLOC_ZEROED(static_cast<size_t>(h) + 1, sizeof(uint8_t*)));
    if (!rows) return -1;
    for (int y = 0; y < h; ++y) {
      rows[y] = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(w) + 8, 1));
      if (!rows[y]) {
        FreeRowBufferArray(&rows, h);
        return -1;
      }
    }
    ComponentRecord* cursor = &head;
    if (vkip::Muted([&] {
          return FindComponentsWithProfiles(bitmap, &count, &cursor, &chain, rows, mode, verticalOnly);
        }) != 1) {
      count = 0;
      if (strict) {
        FreeRowBufferArray(&rows, h);
        return -1;
      }
    }
    FreeRowBufferArray(&rows, h);
    return 1;
  }
};

}  // namespace

int CollectBarCandidates(BitmapRecord* bitmap, ObjectRecord** upright, ObjectRecord** lying,
                         ObjectRecord** nested, ObjectRecord** large, int* uprightCount, int* lyingCount,
                         int* nestedCount, int* largeCount, int mode) {
  ObjectRecord** outs[4] = {upright, lying, nested, large};
  int* counts[4] = {uprightCount, lyingCount, nestedCount, largeCount};
  for (int i = 0; i < 4; ++i) {
    if (outs[i]) *outs[i] = nullptr;
    if (counts[i]) *counts[i] = 0;
  }
  if (bitmap == nullptr) return -1;
  ComponentList list;
  if (list.Find(bitmap, mode, lying == nullptr ? 1 : 0, false) != 1) return -1;
  if (list.count < 1) return 1;
  const int arrays = lying ? 4 : 1;
  ObjectRecord* a[4] = {nullptr, nullptr, nullptr, nullptr};
  int n[4] = {0, 0, 0, 0};
  for (int i = 0; i < arrays; ++i) {
    a[i] = static_cast<ObjectRecord*>(VK_ALLOC(static_cast<size_t>(list.count), sizeof(ObjectRecord)));
    if (!a[i]) {
      for (int k = 0; k < arrays; ++k)
        if (a[k]) VK_FREE(a[k]);
      return -1;
    }
  }
  // Array index of each shape class: upright, lying, large square, nested square.
  static const int kSlot[5] = {-1, 0, 1, 3, 2};
  const ComponentRecord* c = list.head.next;
  for (int i = 0; i < list.count && c; ++i, c = c->next) {
    const int kind = c->junctions;
    if (kind < 1 || kind > 4) continue;
    const int s = kSlot[kind];
    if (s >= arrays) continue;
    ObjectRecord& r = a[s][n[s]++];
    FillRecord(r, *c);
    if (kind == kShapeSquareHole) FillPoints(r, *c);
  }
  for (int i = 0; i < arrays; ++i) {
    if (n[i] == 0) {
      VK_FREE(a[i]);
      a[i] = nullptr;
    }
    if (outs[i]) *outs[i] = a[i];
    else if (a[i]) VK_FREE(a[i]);
    if (counts[i]) *counts[i] = n[i];
  }
  return 1;
}

int CollectNestedSquares(BitmapRecord* bitmap, ObjectRecord** records, int* count) {
  if (records) *records = nullptr;
  if (count) *count = 0;
  if (bitmap == nullptr || records == nullptr || count == nullptr) return -1;
  ComponentList list;
  if (list.Find(bitmap, 1, 0, true) != 1) return -1;
  if (list.count < 1) return 1;
  ObjectRecord* a = static_cast<ObjectRecord*>(VK_ALLOC(static_cast<size_t>(list.count), sizeof(ObjectRecord)));
  if (!a) return -1;
  int n = 0;
  const ComponentRecord* c = list.head.next;
  for (int i = 0; i < list.count && c; ++i, c = c->next) {
    if (c->junctions != kShapeSquareHole) continue;
    FillRecord(a[n], *c);
    FillPoints(a[n], *c);
    ++n;
  }
  if (n == 0) {
    VK_FREE(a);
    a = nullptr;
  }
  *records = a;
  *count = n;
  return 1;
}

void KeepDarkRowMinima(uint8_t* row, int width, uint8_t* mask) {
  // A pixel above 80 becomes white whatever its mark. A pixel of 80 or less
  // keeps its mark unless its plateau (the run of its value) is cleared:
  // some centre x in [1, width - 2] of the plateau has a lower neighbour,
  // which can only be the pixel before the plateau's first one or after its
  // last one. The result is built in mask and copied back.
  if (width <= 0) return;
  const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i limit = _mm_set1_epi8(static_cast<char>(80 ^ 0x80));
  int x = 0;
  while (x < width) {
    // Pixels above 80, sixteen at a time.
    int e = x;
    for (; e + 16 <= width; e += 16) {
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + e)), bias);
      const int light = _mm_movemask_epi8(_mm_cmpgt_epi8(v, limit));
      if (light != 0xFFFF) {
        e += __builtin_ctz(~light & 0xFFFF);
        break;
      }
    }
    while (e < width && row[e] > 80) ++e;
    std::memset(mask + x, 255, static_cast<size_t>(e - x));
    if (e >= width) break;
    const uint8_t v = row[e];
    int b = e;
    while (b + 1 < width && row[b + 1] == v) ++b;
    const bool cleared = (e >= 1 && e <= width - 2 && row[e - 1] < v) || (b >= 1 && b <= width - 2 && row[b + 1] < v);
    std::memset(mask + e, cleared ? 255 : 0, static_cast<size_t>(b - e + 1));
    x = b + 1;
  }
  std::memcpy(row, mask, static_cast<size_t>(width));
}

int BuildThinBarImage(BitmapRecord* bitmap, RECT zone) {
  if (bitmap == nullptr || bitmap->bitDepth != 8) return 0;
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int top = std::max<int>(zone.top, 2), bottom = std::min<int>(h - 2, zone.bottom);
  if (w < 1 || top >= bottom) return 1;
  vkip::ScopedBlock<int32_t> sums(VK_ALLOC_ZEROED(static_cast<size_t>(w), sizeof(int32_t)));
  vkip::ScopedBlock<uint8_t> result(VK_ALLOC(static_cast<size_t>(w), 1));
  vkip::ScopedBlock<uint8_t> mask(VK_ALLOC(static_cast<size_t>(w), 1));
  if (!sums || !result || !mask) return 0;
  DirectRows d(bitmap);
  if (!d.ok()) return 0;
  // The window rows y - 2 .. y + 2 are read from a snapshot, since results
  // are written two rows above the centre while later windows still need
  // the original rows.
  vkip::ScopedBlock<uint8_t> ring(VK_ALLOC(5 * static_cast<size_t>(w), 1));
  if (!ring) return 0;
  auto slot = [&](int y) { return ring.get() + static_cast<size_t>(y % 5) * w; };
  for (int y = top - 2; y <= top + 1; ++y) {
    std::memcpy(slot(y), d.row(y), static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) sums[x] += slot(y)[x];
  }
  std::memcpy(result.get(), slot(top + 1), static_cast<size_t>(w));
  for (int y = top; y < bottom; ++y) {
    std::memcpy(slot(y + 2), d.row(y + 2), static_cast<size_t>(w));
    for (int x = 0; x < w; ++x) sums[x] += slot(y + 2)[x];
    for (int x = 3; x < w - 2; ++x)
      result[x] = static_cast<uint8_t>((sums[x - 2] + sums[x - 1] + sums[x] + sums[x + 1] + sums[x + 2]) / 25);
    for (int x = 0; x < w; ++x) sums[x] -= slot(y - 2)[x];
    KeepDarkRowMinima(result.get(), w, mask.get());
    std::memcpy(d.row(y - 2), result.get(), static_cast<size_t>(w));
  }
  return 1;
}

int ExtractFirstChannel(BitmapRecord* source, BitmapRecord* destination) {
  if (source == nullptr || destination == nullptr) return VKIP_ERR_NULL;
  if (source->bitDepth == 8) return vkip::Muted([&] { return CopyImageData(destination, source); });
  if (source->bitDepth != 24 && source->bitDepth != 32) return VKIP_ERR_CHANNELDEPTH;
  if (destination->bitDepth != 8 || destination->pixelWidth != source->pixelWidth ||
      destination->pixelHeight != source->pixelHeight)
    return VKIP_ERR_PARAM;
  const int w = source->pixelWidth, step = source->bitDepth / 8;
  vkip::ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(source->rowStride) + 1, 1));
  vkip::ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(destination->rowStride) + 1, 1));
  if (!in || !out) return VKIP_ERR_FAIL;
  for (int y = 0; y < source->pixelHeight; ++y) {
    VKIP_TRY(ReadImageRow(source, in.get(), y, source->rowStride));
    for (int x = 0; x < w; ++x) out[x] = in[static_cast<size_t>(x) * step];
    VKIP_TRY(WriteImageRow(destination, out.get(), y, destination->rowStride));
  }
  return VKIP_OK;
}

int PrepareZoneWorkImage(BitmapRecord* work, int inkColourFlag, BitmapRecord* saved) {
  if (work == nullptr || saved == nullptr) return VKIP_ERR_NULL;
  const double pixels = static_cast<double>(saved->pixelWidth) * saved->pixelHeight;
  if (inkColourFlag == 1 && pixels < 2048000.0 && saved->bitDepth != 8) {
    VKIP_TRY(vkip::Muted([&] { return DuplicateImage(work, saved, VKIP_BITMAP_RECORD_SIZE); }));
    int r = vkip::Muted([&] { return ConvertToGray(work, 8); });
    if (r == VKIP_OK) r = ExtractFirstChannel(saved, work);
    if (r != VKIP_OK) FreeImageData(work);
    return r;
  }
  // The grey copy is made from a duplicate: the saved page stays as it was,
  // so that a page without a barcode can be put back in its own colours.
  VKIP_TRY(vkip::Muted([&] { return DuplicateImage(work, saved, VKIP_BITMAP_RECORD_SIZE); }));
  if (work->bitDepth == 8) return VKIP_OK;
  const int r = vkip::Muted([&] { return ConvertToGray(work, 8); });
  if (r != VKIP_OK) FreeImageData(work);
  return r;
}
