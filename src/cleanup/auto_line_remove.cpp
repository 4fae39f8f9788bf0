// The automatic line remover: two directional passes over byte maps of a
// 1-bit page, the horizontal one on a full copy turned a quarter, the
// vertical one on the page itself, so that each sees the page's ink as it
// was and crossing lines are found both ways; the copy is then merged into
// the page. The passes run one after the other or as two jobs of the
// kernel's thread pool. On a plain upright page the horizontal pass turns
// the page's bits into a buffer of its own on the way into its map and back
// on the way out, instead of turning the whole bitmap twice.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __x86_64__
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_autolines.h"
#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"

namespace vkip {

namespace {

// Eight map bytes (ink 0x10 or 0) for each byte of a 1-bit row, most
// significant bit first: direct (a set bit is ink) or inverted.
struct InkTables {
  uint8_t direct[256][8];
  uint8_t inverted[256][8];
  constexpr InkTables() : direct(), inverted() {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) {
        const bool set = (b >> (7 - k)) & 1;
        direct[b][k] = set ? kMapInk : 0;
        inverted[b][k] = set ? 0 : kMapInk;
      }
  }
};
constexpr InkTables kInk;

bool Addressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK);
}

// Bit 4 of eight map bytes as one byte, the first in the most significant
// bit.
inline uint8_t GatherInk(const uint8_t* m) {
  uint64_t v;
  std::memcpy(&v, m, 8);
  return static_cast<uint8_t>((((v >> 4) & 0x0101010101010101ull) * 0x8040201008040201ull) >> 56);
}

#ifdef __x86_64__
const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// n groups of 32 pixels of a 1-bit row into map bytes: each lane gets the
// row bytes of its 16 pixels spread one to a map byte, and a map byte is
// ink where its pixel's bit is set (direct) or clear (inverted).
__attribute__((target("avx2"))) void UnpackRowAvx2(const uint8_t* bits, uint8_t* out, int32_t n, bool inverted) {
  const __m256i spread =
      _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3);
  const __m256i bit = _mm256_set1_epi64x(static_cast<int64_t>(0x0102040810204080ull));
  const __m256i ink = _mm256_set1_epi8(static_cast<char>(kMapInk));
  for (int32_t i = 0; i < n; ++i) {
    int32_t word;
    std::memcpy(&word, bits + 4 * i, 4);
    const __m256i b = _mm256_shuffle_epi8(_mm256_set1_epi32(word), spread);
    const __m256i set = _mm256_cmpeq_epi8(_mm256_and_si256(b, bit), bit);
    const __m256i m = inverted ? _mm256_andnot_si256(set, ink) : _mm256_and_si256(set, ink);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32 * i), m);
  }
}

// The ink of n groups of 32 map bytes into a 1-bit row: every 8 bytes
// reversed, so that the byte mask holds the first of them in the most
// significant bit of its byte, and the ink bit shifted to the top.
__attribute__((target("avx2"))) void PackRowAvx2(const uint8_t* m, uint8_t* out, int32_t n, uint32_t flip) {
  static_assert(kMapInk == 0x10, "the ink bit moves to the top by a shift of 3");
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1,
                                           0, 15, 14, 13, 12, 11, 10, 9, 8);
  for (int32_t i = 0; i < n; ++i) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32 * i));
    const uint32_t bits =
        static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_slli_epi16(_mm256_shuffle_epi8(v, reverse), 3))) ^ flip;
    std::memcpy(out + 4 * i, &bits, 4);
  }
}
#endif

// A 1-bit row of w pixels into w map bytes. Whole bytes go eight map bytes
// at a time: a row's last byte may write into the next row's first bytes
// (or the 8 spare ones), which the next row then overwrites.
inline void UnpackRow(const uint8_t* bits, uint8_t* out, int32_t w, const uint8_t (&table)[256][8]) {
  int32_t i = 0;
#ifdef __x86_64__
  if (kHaveAvx2) {
    i = 4 * (w / 32);
    UnpackRowAvx2(bits, out, w / 32, &table == &kInk.inverted);
  }
#endif
  for (const int32_t n = (w + 7) / 8; i < n; ++i) std::memcpy(out + 8 * i, table[bits[i]], 8);
}

// The ink of w map bytes into a 1-bit row; the bits past the row's last
// pixel keep their values (the map bytes read past the row end belong to
// the next row or the spare bytes; their bits are masked off).
inline void PackRow(const uint8_t* m, uint8_t* out, int32_t w, bool inkIsClear) {
  const uint8_t flip = inkIsClear ? 0xFF : 0;
  int32_t x0 = 0;
#ifdef __x86_64__
  if (kHaveAvx2) {
    x0 = 32 * (w / 32);
    PackRowAvx2(m, out, w / 32, inkIsClear ? ~0u : 0u);
  }
#endif
  for (; x0 + 8 <= w; x0 += 8) out[x0 >> 3] = static_cast<uint8_t>(GatherInk(m + x0) ^ flip);
  if (x0 < w) {
    const uint8_t used = static_cast<uint8_t>(0xFF00 >> (w - x0));
    uint8_t& o = out[x0 >> 3];
    o = static_cast<uint8_t>((o & ~used) | ((GatherInk(m + x0) ^ flip) & used));
  }
}

// The bytes of a 1-bit row of w pixels that are not all paper: span[0]
// the first pixel of the first such byte, span[1] the end of the last (0
// and 0 for a row of paper). Padding bits may widen the span, never narrow
// it.
inline void InkSpan(const uint8_t* bits, int32_t w, bool inkIsClear, int32_t* span) {
  const uint8_t paper = inkIsClear ? 0xFF : 0;
  const uint64_t paper8 = inkIsClear ? ~0ull : 0;
  auto paperWord = [&](int32_t i) {
    uint64_t v;
    std::memcpy(&v, bits + i, 8);
    return v == paper8;
  };
  const int32_t n = (w + 7) / 8;
  int32_t a = 0, b = n;
  while (a + 8 <= n && paperWord(a)) a += 8;
  while (a < n && bits[a] == paper) ++a;
  while (b - 8 >= a && paperWord(b - 8)) b -= 8;
  while (b > a && bits[b - 1] == paper) --b;
  span[0] = a < b ? 8 * a : 0;
  span[1] = a < b ? std::min(8 * b, w) : 0;
}

// Rows of the page into the map (a byte a pixel plus 8 spare bytes), and
// the ink span of each row.
int UnpackPage(BitmapRecord* page, uint8_t* map, bool inkIsClear, int32_t* spans) {
  const int32_t w = page->pixelWidth, h = page->pixelHeight, stride = page->rowStride;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (!row) return VKIP_ERR_FAIL;
  const auto& table = inkIsClear ? kInk.inverted : kInk.direct;
  const int token = BeginImageAccess(page, 0);
  int r = VKIP_OK;
  for (int32_t y = 0; y < h && r == VKIP_OK; ++y) {
    r = ReadImageRow(page, row.get(), y, stride);
    UnpackRow(row.get(), map + static_cast<size_t>(y) * w, w, table);
    InkSpan(row.get(), w, inkIsClear, spans + 2 * y);
  }
  return EndImageAccess(page, token, r);
}

// The map's ink back into the page's rows; the bits past each row's last
// pixel keep their stored values. With changedRows only the rows marked
// there are written (the others hold the page's own ink).
int PackPage(BitmapRecord* page, const uint8_t* map, bool inkIsClear, const uint8_t* changedRows) {
  const int32_t w = page->pixelWidth, h = page->pixelHeight, stride = page->rowStride;
  const bool direct = Addressable(page);
  ScopedBlock<uint8_t> buffer;
  if (!direct) {
    buffer.reset(VK_ALLOC(static_cast<size_t>(stride), 1));
    if (!buffer) return VKIP_ERR_FAIL;
  }
  const int token = BeginImageAccess(page, 0);
  int r = VKIP_OK;
  for (int32_t y = 0; y < h && r == VKIP_OK; ++y) {
    if (changedRows && !changedRows[y]) continue;
    uint8_t* out = direct ? static_cast<uint8_t*>(page->pixelData) + static_cast<size_t>(y) * stride : buffer.get();
    if (!direct) r = ReadImageRow(page, out, y, stride);
    PackRow(map + static_cast<size_t>(y) * w, out, w, inkIsClear);
    if (!direct && r == VKIP_OK) r = WriteImageRow(page, out, y, stride);
  }
  r = EndImageAccess(page, token, r);
  if (r == VKIP_OK) MarkImageChanged(page);
  return r;
}

// Transposes an 8 x 8 bit block: byte k of the word (byte 0 the most
// significant) holds row k, its most significant bit column 0; afterwards
// byte j holds column j the same way.
inline uint64_t TransposeBits8(uint64_t x) {
  uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x ^= t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x ^= t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  return x ^ t ^ (t << 28);
}

// Whether the horizontal pass may turn the page itself, on its bits: a
// plain upright page in directly addressable memory with the stride a
// fresh bitmap gets, no region, and no status callback to tell of a turn.
// Its map is then the one of the page turned a quarter, and the page it
// packs is the one that turning back would give (padding bits cleared).
bool TurnsOnItsBits(const BitmapRecord* page) {
  void* userData = nullptr;
  return Addressable(page) && !(page->stateFlags & VKB_STATE_KIND4) && page->pixelData && page->viewCode == 1 &&
         !page->regionRuns && page->rowStride == VkbRowStride(page->pixelWidth, 1) &&
         !CurrentStatusCallback(&userData);
}

// One 8 x 8 block of TransposeBitRows: the n source rows from r0 (at most
// 8, the others read as 0) into the m destination rows from c0.
void TransposeBlock(const uint8_t* src, ptrdiff_t srcStep, int32_t r0, int32_t n, int32_t c0, int32_t m, uint8_t* dst,
                    ptrdiff_t dstStep) {
  uint64_t block = 0;
  for (int32_t k = 0; k < 8; ++k) block = (block << 8) | (k < n ? src[(r0 + k) * srcStep + (c0 >> 3)] : 0u);
  block = TransposeBits8(block);
  for (int32_t j = 0; j < m; ++j, block <<= 8) dst[(c0 + j) * dstStep + (r0 >> 3)] = static_cast<uint8_t>(block >> 56);
}

#ifdef __x86_64__
// 32 source rows by 64 columns of TransposeBitRows with 256-bit vectors:
// each 128-bit half does what the 16-row step below does, the low half for
// rows r0..r0 + 15 and the high half for the next 16, so that one mask
// holds four destination bytes.
__attribute__((target("avx2"))) void TransposeTile32(const uint8_t* src, ptrdiff_t srcStep, int32_t r0, int32_t c0,
                                                     uint8_t* dst, ptrdiff_t dstStep) {
  auto load = [&](int32_t r) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + r * srcStep + (c0 >> 3)));
  };
  __m256i v[16];
  for (int32_t i = 0; i < 8; ++i) {
    v[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load(r0 + 7 - i)), load(r0 + 23 - i), 1);
    v[8 + i] = _mm256_inserti128_si256(_mm256_castsi128_si256(load(r0 + 15 - i)), load(r0 + 31 - i), 1);
  }
  __m256i a[8], b[8], c[8];
  for (int32_t i = 0; i < 8; ++i) a[i] = _mm256_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
  for (int32_t i = 0; i < 4; ++i) {
    b[2 * i] = _mm256_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm256_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
  }
  for (int32_t h = 0; h < 2; ++h) {
    c[4 * h + 0] = _mm256_unpacklo_epi32(b[4 * h + 0], b[4 * h + 2]);
    c[4 * h + 1] = _mm256_unpackhi_epi32(b[4 * h + 0], b[4 * h + 2]);
    c[4 * h + 2] = _mm256_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);
    c[4 * h + 3] = _mm256_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);
  }
  for (int32_t q = 0; q < 4; ++q)
    for (int32_t e = 0; e < 2; ++e) {
      __m256i col = e == 0 ? _mm256_unpacklo_epi64(c[q], c[4 + q]) : _mm256_unpackhi_epi64(c[q], c[4 + q]);
      uint8_t* out = dst + (c0 + 8 * (2 * q + e)) * dstStep + (r0 >> 3);
      for (int32_t j = 0; j < 8; ++j, out += dstStep, col = _mm256_add_epi8(col, col)) {
        const uint32_t bits = static_cast<uint32_t>(_mm256_movemask_epi8(col));
        std::memcpy(out, &bits, 4);
      }
    }
}
#endif

// Transposes a bit matrix of `rows` rows of `cols` bits (most significant
// bit first; row r at src + r * srcStep): destination row c (at dst + c *
// dstStep) receives bit c of every source row, bits past the last row 0.
// Steps may be negative (rows taken or written bottom up). With `wanted`
// (a byte a group of 8 source rows) only the groups marked there are
// written. The columns go in bands of 256, so that the destination rows
// being filled stay in the first-level cache.
void TransposeBitRows(const uint8_t* src, ptrdiff_t srcStep, int32_t rows, int32_t cols, uint8_t* dst,
                      ptrdiff_t dstStep, const uint8_t* wanted = nullptr) {
  for (int32_t band = 0; band < cols; band += 256) {
    const int32_t bandEnd = std::min(band + 256, cols);
    int32_t r0 = 0;
#ifdef __x86_64__
    if (kHaveAvx2)
      for (; r0 + 32 <= rows; r0 += 32) {
        if (wanted && !(wanted[r0 >> 3] | wanted[(r0 >> 3) + 1] | wanted[(r0 >> 3) + 2] | wanted[(r0 >> 3) + 3]))
          continue;
        int32_t c0 = band;
        for (; c0 + 64 <= bandEnd; c0 += 64) TransposeTile32(src, srcStep, r0, c0, dst, dstStep);
        for (; c0 < bandEnd; c0 += 8)
          for (int32_t k = 0; k < 32; k += 8)
            TransposeBlock(src, srcStep, r0 + k, 8, c0, std::min(8, cols - c0), dst, dstStep);
      }
#endif
#ifdef __SSE2__
    // 16 rows by 64 columns at a time: the rows' bytes regrouped into one
    // vector a source byte, then its bits taken off one column at a time.
    for (; r0 + 16 <= rows; r0 += 16) {
      if (wanted && !wanted[r0 >> 3] && !wanted[(r0 >> 3) + 1]) continue;
      int32_t c0 = band;
      for (; c0 + 64 <= bandEnd; c0 += 64) {
        // Row r0 + 7 - i in lane i and r0 + 15 - i in lane 8 + i, so that
        // the byte masks come out with the first row in the most
        // significant bit.
        __m128i v[16];
        for (int32_t i = 0; i < 8; ++i) {
          v[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r0 + 7 - i) * srcStep + (c0 >> 3)));
          v[8 + i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + (r0 + 15 - i) * srcStep + (c0 >> 3)));
        }
        __m128i a[8], b[8], c[8];
        for (int32_t i = 0; i < 8; ++i) a[i] = _mm_unpacklo_epi8(v[2 * i], v[2 * i + 1]);
        for (int32_t i = 0; i < 4; ++i) {
          b[2 * i] = _mm_unpacklo_epi16(a[2 * i], a[2 * i + 1]);
          b[2 * i + 1] = _mm_unpackhi_epi16(a[2 * i], a[2 * i + 1]);
        }
        // b[0], b[2]: lanes 0-3 and 4-7, bytes 0-3; b[1], b[3]: bytes 4-7
        // (likewise b[4..7] for lanes 8-15).
        for (int32_t h = 0; h < 2; ++h) {
          c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h + 0], b[4 * h + 2]);  // bytes 0, 1
          c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h + 0], b[4 * h + 2]);  // bytes 2, 3
          c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);  // bytes 4, 5
          c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);  // bytes 6, 7
        }
        for (int32_t q = 0; q < 4; ++q)
          for (int32_t e = 0; e < 2; ++e) {
            // All 16 lanes of source byte 2q + e.
            __m128i col = e == 0 ? _mm_unpacklo_epi64(c[q], c[4 + q]) : _mm_unpackhi_epi64(c[q], c[4 + q]);
            uint8_t* out = dst + (c0 + 8 * (2 * q + e)) * dstStep + (r0 >> 3);
            for (int32_t j = 0; j < 8; ++j, out += dstStep, col = _mm_add_epi8(col, col)) {
              const uint16_t bits = static_cast<uint16_t>(_mm_movemask_epi8(col));
              std::memcpy(out, &bits, 2);
            }
          }
      }
      for (; c0 < bandEnd; c0 += 8) {
        TransposeBlock(src, srcStep, r0, 8, c0, std::min(8, cols - c0), dst, dstStep);
        TransposeBlock(src, srcStep, r0 + 8, 8, c0, std::min(8, cols - c0), dst, dstStep);
      }
    }
#endif
    for (; r0 < rows; r0 += 8)
      for (int32_t c0 = band; c0 < bandEnd && (!wanted || wanted[r0 >> 3]); c0 += 8)
        TransposeBlock(src, srcStep, r0, std::min(8, rows - r0), c0, std::min(8, cols - c0), dst, dstStep);
  }
}

// The bits of a W x H page turned a quarter: turned row r (H bits in
// `turnedStride` bytes) holds page column W - 1 - r from the top row down.
void TurnBits(const uint8_t* page, size_t stride, int32_t W, int32_t H, uint8_t* turned, size_t turnedStride) {
  const auto ts = static_cast<ptrdiff_t>(turnedStride);
  TransposeBitRows(page, static_cast<ptrdiff_t>(stride), H, W, turned + (W - 1) * ts, -ts);
}

// The page's bits back from TurnBits' layout, for the page bytes marked in
// `wanted` (a byte for each 8 columns; the other bytes hold the same bits
// already); the bits and bytes past each row's last pixel become 0.
void UnturnBits(const uint8_t* turned, size_t turnedStride, int32_t W, int32_t H, uint8_t* page, size_t stride,
                const uint8_t* wanted) {
  const auto ts = static_cast<ptrdiff_t>(turnedStride);
  TransposeBitRows(turned + (W - 1) * ts, -ts, W, H, page, static_cast<ptrdiff_t>(stride), wanted);
  const size_t used = static_cast<size_t>((W + 7) / 8);
  const uint8_t lastBits = static_cast<uint8_t>(0xFF00 >> (W - 8 * (static_cast<int32_t>(used) - 1)));
  for (int32_t y = 0; y < H; ++y) {
    uint8_t* row = page + static_cast<size_t>(y) * stride;
    row[used - 1] &= lastBits;
    std::memset(row + used, 0, stride - used);
  }
}

// The page turned a quarter into the map (H wide, W high) by way of its
// turned bits, and the ink span of each map row.
int UnpackTurned(BitmapRecord* page, uint8_t* map, bool inkIsClear, uint8_t* turned, int32_t* spans) {
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  const size_t turnedStride = static_cast<size_t>((H + 7) / 8);
  const int token = BeginImageAccess(page, 0);
  TurnBits(static_cast<const uint8_t*>(page->pixelData), static_cast<size_t>(page->rowStride), W, H, turned,
           turnedStride);
  const int r = EndImageAccess(page, token, VKIP_OK);
  const auto& table = inkIsClear ? kInk.inverted : kInk.direct;
  for (int32_t y = 0; y < W; ++y) {
    UnpackRow(turned + y * turnedStride, map + static_cast<size_t>(y) * H, H, table);
    InkSpan(turned + y * turnedStride, H, inkIsClear, spans + 2 * y);
  }
  return r;
}

// The turned map back into the page: the map rows marked in changedRows go
// into the turned bits (the others hold the page's own ink), and the page
// bytes holding their columns are turned back. `turned` has (W + 7) / 8
// spare bytes after the turned rows for the marks of those bytes.
int PackTurned(BitmapRecord* page, const uint8_t* map, bool inkIsClear, const uint8_t* changedRows, uint8_t* turned) {
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  const size_t turnedStride = static_cast<size_t>((H + 7) / 8);
  uint8_t* wanted = turned + turnedStride * static_cast<size_t>(W);
  std::memset(wanted, 0, static_cast<size_t>((W + 7) / 8));
  for (int32_t y = 0; y < W; ++y)
    if (changedRows[y]) {
      PackRow(map + static_cast<size_t>(y) * H, turned + y * turnedStride, H, inkIsClear);
      wanted[(W - 1 - y) >> 3] = 1;  // turned row y is page column W - 1 - y
    }
  const int token = BeginImageAccess(page, 0);
  UnturnBits(turned, turnedStride, W, H, static_cast<uint8_t*>(page->pixelData), static_cast<size_t>(page->rowStride),
             wanted);
  const int r = EndImageAccess(page, token, VKIP_OK);
  if (r == VKIP_OK) MarkImageChanged(page);
  return r;
}

// The page a quarter turn for the horizontal pass (direction 0) or back (1).
int TurnForLinePass(BitmapRecord* bitmap, int direction, int progressStart, int progressEnd) {
  if (bitmap->stateFlags & VKB_STATE_KIND4) {
    // Data of this storage kind move into a plain bitmap first.
    BitmapRecord fresh;
    std::memset(&fresh, 0, sizeof fresh);
    int r = CreateImage(&fresh, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, bitmap->pixelWidth,
                        bitmap->pixelHeight, bitmap->bitDepth, 2, nullptr, bitmap->viewCode, nullptr, 0);
    if (r == VKIP_OK) r = CopyImageData(&fresh, bitmap);
    if (r != VKIP_OK) {
      if (fresh.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&fresh);
      return r;
    }
    const uint32_t size = bitmap->recordSize;
    FreeImageData(bitmap);
    CopyImageRecord(bitmap, &fresh, size);
    bitmap->recordSize = size;
  }
  return RotateQuarterByView(bitmap, direction, progressStart, progressEnd);
}

// The working memory of a pass over a w x h map, carved from one block:
// the map (a byte a pixel and 8 spare bytes), two ink-span values and a
// changed mark for each map row, and last the turned bits with the marks of
// their page bytes (only a pass that turns the page's bits uses them). Each
// part starts on a cache line of its own. With a null base only the sizes
// are set.
struct PassMemory {
  uint8_t* map;
  int32_t* spans;
  uint8_t* changed;
  uint8_t* turned;
  size_t bytes;          // all of it
  size_t untransposed;  // without the turned bits
};

PassMemory CarvePassMemory(uint8_t* base, int32_t w, int32_t h) {
  auto line = [](size_t n) { return (n + 63) & ~size_t{63}; };
  const size_t mapBytes = line(static_cast<size_t>(w) * h + 8);
  const size_t spanBytes = line(static_cast<size_t>(h) * 2 * sizeof(int32_t));
  const size_t changedBytes = line(static_cast<size_t>(h));
  const size_t turnedBytes = line(static_cast<size_t>((w + 7) / 8) * h + (h + 7) / 8);
  PassMemory m = {nullptr, nullptr, nullptr, nullptr, 0, mapBytes + spanBytes + changedBytes};
  m.bytes = m.untransposed + turnedBytes;
  if (base) {
    m.map = base;
    m.spans = reinterpret_cast<int32_t*>(base + mapBytes);
    m.changed = base + mapBytes + spanBytes;
    m.turned = base + m.untransposed;
  }
  return m;
}

// One job of the pool: a pass with shared status and pending counter.
struct LinePassJob {
  std::atomic<int>* status;
  std::atomic<int>* pending;
  VKWaitEvent* event;
  BitmapRecord* bitmap;
  const LineRemoveOptions* record;
  UnderlineList* underlines;
  LineTraceList* lines;
  uint32_t flags;
  int32_t crossingFlag;
  uint8_t* memory;  // the pass's working memory
  // Set by whoever runs the pass: its pool item, or the waiting caller.
  std::atomic<int> claimed{0};
};

// Takes one job off the pending counter; the last one sets the event.
void Done(LinePassJob* job) {
  if (job->pending->fetch_sub(1) == 1) job->event->Set();
}

// Runs the job's pass unless someone already took it.
void RunUnclaimed(LinePassJob* job) {
  if (job->claimed.exchange(1) != 0 || job->status->load() != VKIP_OK) return;
  const int r = RemoveLinesInDirection(job->bitmap, job->record, job->underlines, job->lines, job->flags,
                                       &job->crossingFlag, job->memory);
  if (r != VKIP_OK) {
    int expected = VKIP_OK;
    job->status->compare_exchange_strong(expected, r);  // the first failure wins
  }
}

// A pool item always counts itself off, also when the caller ran its pass:
// the caller waits for every item, so none touches the jobs after it returns.
unsigned VKAPI RunLinePassJob(void* context) {
  auto* job = static_cast<LinePassJob*>(context);
  RunUnclaimed(job);
  Done(job);
  return 0;
}

// Merges the copy of the horizontal pass into the page: a pixel whitened by
// either pass is white.
int MergePasses(BitmapRecord* page, BitmapRecord* copy) {
  const bool orMerge = GetBitonalPaletteKind(page) == PALETTE_SENSE_BLACK_FIRST;
  const size_t stride = static_cast<size_t>(page->rowStride);
  const int tp = BeginImageAccess(page, 0), tc = BeginImageAccess(copy, 0);
  int r = VKIP_OK;
  // Eight bytes at a time (the two blocks may not overlap).
  auto combine = [orMerge](uint8_t* a, const uint8_t* b, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t x, y;
      std::memcpy(&x, a + i, 8);
      std::memcpy(&y, b + i, 8);
      x = orMerge ? x | y : x & y;
      std::memcpy(a + i, &x, 8);
    }
    for (; i < n; ++i) a[i] = static_cast<uint8_t>(orMerge ? a[i] | b[i] : a[i] & b[i]);
  };
  if (Addressable(page) && Addressable(copy)) {
    combine(static_cast<uint8_t*>(page->pixelData), static_cast<const uint8_t*>(copy->pixelData),
            stride * static_cast<size_t>(page->pixelHeight));
  } else {
    ScopedBlock<uint8_t> a(VK_ALLOC(stride, 1)), b(VK_ALLOC(stride, 1));
    if (!a || !b) {
      r = VKIP_ERR_FAIL;
    } else {
      for (int32_t y = 0; y < page->pixelHeight && r == VKIP_OK; ++y) {
        r = ReadImageRow(page, a.get(), y, static_cast<int>(stride));
        if (r == VKIP_OK) r = ReadImageRow(copy, b.get(), y, static_cast<int>(stride));
        if (r == VKIP_OK) {
          combine(a.get(), b.get(), stride);
          r = WriteImageRow(page, a.get(), y, static_cast<int>(stride));
        }
      }
    }
  }
  const int rc = EndImageAccess(copy, tc, VKIP_OK);
  r = EndImageAccess(page, tp, r);
  if (r == VKIP_OK && rc != VKIP_OK) r = rc;
  if (r == VKIP_OK) MarkImageChanged(page);
  return r;
}

}  // namespace

size_t LinePassMemoryBytes(int32_t width, int32_t height, bool vertical) {
  const PassMemory a = CarvePassMemory(nullptr, width, height), b = CarvePassMemory(nullptr, height, width);
  return vertical ? a.untransposed : std::max(a.bytes, b.bytes);
}

int RemoveLinesInDirection(BitmapRecord* bitmap, const LineRemoveOptions* record, UnderlineList* underlines,
                           LineTraceList* lines, uint32_t flags, int32_t* crossingFlag, uint8_t* memory) {
  VKIP_TRY(CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  VKIP_TRY(CheckFormat(bitmap));
  VKIP_TRY(CheckUnsigned(bitmap));
  VKIP_TRY(CheckOptionRecord(record, VKIP_LINE_REMOVE_OPTIONS_SIZE));
  VKIP_TRY(CheckDepth(bitmap, {1}));
  const int kind = GetBitonalPaletteKind(bitmap);
  if (kind == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  LineRemoveOptions rec = *record;
  const bool horizontal = rec._uRemoveFlags == 1;
  const bool inkIsClear = kind == PALETTE_SENSE_BLACK_FIRST;
  if (bitmap->stateFlags & (VKB_STATE_ROWSTORE1 | VKB_STATE_ROWSTORE3))
    if (MakeImageConventional(bitmap) != VKIP_OK) return VKIP_ERR_FAIL;
  // The turned page the core sees: the page itself turned, or only the
  // turned size when the pass turns the page's bits on its own.
  const bool onBits = horizontal && TurnsOnItsBits(bitmap);
  // (The core reads only the size of its page; the caller's record may be
  // a short one.)
  BitmapRecord turnedSize;
  std::memset(&turnedSize, 0, sizeof turnedSize);
  turnedSize.recordSize = VKIP_BITMAP_RECORD_SIZE;
  turnedSize.pixelWidth = bitmap->pixelHeight;
  turnedSize.pixelHeight = bitmap->pixelWidth;
  if (horizontal && !onBits) VKIP_TRY(TurnForLinePass(bitmap, 0, 0, 10));
  const bool turnedPage = horizontal && !onBits;
  const BitmapRecord* corePage = onBits ? &turnedSize : bitmap;
  auto turnBack = [&] { return Muted([&] { return TurnForLinePass(bitmap, 1, 91, 100); }); };

  const int32_t w = corePage->pixelWidth, h = corePage->pixelHeight;
  ScopedBlock<uint8_t> own;
  if (!memory) {
    own.reset(VK_ALLOC(LinePassMemoryBytes(w, h, !horizontal), 1));
    memory = own.get();
  }
  const PassMemory mem = CarvePassMemory(memory, w, h);
  int r = !memory ? VKIP_ERR_FAIL
          : onBits ? UnpackTurned(bitmap, mem.map, inkIsClear, mem.turned, mem.spans)
                   : UnpackPage(bitmap, mem.map, inkIsClear, mem.spans);
  if (r != VKIP_OK) {
    if (turnedPage) turnBack();
    return r;
  }
  std::memset(mem.map + static_cast<size_t>(w) * h, 0, 8);
  // The rows a removal touched: only they go back into the page.
  std::memset(mem.changed, 0, static_cast<size_t>(h));
  int core = VKIP_OK;
  if (w > 1 && h > 1) {
    const RECT rect = {0, 0, w - 1, h - 1};
    core = LineCandidateCore(corePage, &rec, rect, horizontal ? 11 : 0, horizontal ? 90 : 100, mem.map,
                             horizontal ? underlines : nullptr, lines, flags, crossingFlag, mem.changed, mem.spans);
  }
  if (horizontal && core != VKIP_OK) {
    if (turnedPage) turnBack();
    return core;
  }
  const int packed = onBits ? PackTurned(bitmap, mem.map, inkIsClear, mem.changed, mem.turned)
                           : PackPage(bitmap, mem.map, inkIsClear, mem.changed);
  own.reset();
  if (turnedPage) {
    const int back = TurnForLinePass(bitmap, 1, 91, 100);
    return packed != VKIP_OK ? packed : back;
  }
  return packed != VKIP_OK ? packed : core;
}

int AutoLineRemoveDriver(BitmapRecord* bitmap, int threadsAllowed, int listMode, UnderlineList* underlines,
                         LineTraceList** verticalLines, LineTraceList** horizontalLines, uint32_t flags,
                         int reserved, int doubleMinLength, int32_t* crossingFlag) {
  (void)reserved;
  if (doubleMinLength == 1) flags |= kLinesDoubleLength;
  ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.TurnQuarterViews(bitmap));

  LineRemoveOptions base;
  std::memset(&base, 0, sizeof base);
  base.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
  base._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  LineRemoveOptions horizontalRecord = base, verticalRecord = base;
  horizontalRecord._uRemoveFlags = 1;
  verticalRecord._uRemoveFlags = 2;

  LineTraceList* vertical = nullptr;
  LineTraceList* horizontalList = nullptr;
  if (listMode == 0 && verticalLines && horizontalLines) {
    vertical = NewLineTraceList();
    horizontalList = NewLineTraceList();
    if (!vertical || !horizontalList) {
      FreeLineTraceList(vertical);
      FreeLineTraceList(horizontalList);
      return frame.Finish(VKIP_ERR_FAIL);
    }
    *verticalLines = vertical;
    *horizontalLines = horizontalList;
  }

  const int cores = VADevozeDuridErazido::GetCoreCount();
  const bool pool = cores != 0 && cores != 1 && listMode != 1 && threadsAllowed != 0 && !(flags & kLinesRemoveAccepted);

  // The passes' working memory is taken here, on the calling thread, for
  // both of them at once: a pool worker allocating its own would get fresh
  // pages from its thread's heap on every call and pay a page fault for
  // each of them before its pass could start.
  const size_t passBytes = LinePassMemoryBytes(bitmap->pixelWidth, bitmap->pixelHeight, false);
  const size_t verticalBytes = LinePassMemoryBytes(bitmap->pixelWidth, bitmap->pixelHeight, true);
  ScopedBlock<uint8_t> memory(VK_ALLOC(pool ? passBytes + verticalBytes : passBytes, 1));
  if (!memory) return frame.Finish(VKIP_ERR_FAIL);
  WorkingBitmap copy;
  int result = VKIP_OK;
  int32_t crossH = 0, crossV = 0;
  if (!pool) {
    VKIP_FRAME_TRY(frame, copy.Duplicate(bitmap));
    result = RemoveLinesInDirection(copy.get(), &horizontalRecord, underlines, horizontalList, flags, &crossH,
                                    memory.get());
    if (result == VKIP_OK)
      result = RemoveLinesInDirection(bitmap, &verticalRecord, nullptr, vertical, flags, &crossV, memory.get());
  } else {
    VKWaitEvent event;
    VKIP_FRAME_TRY(frame, event.Create(0, 0));
    std::atomic<int> status{VKIP_OK}, pending{2};
    VKIP_FRAME_TRY(frame, copy.Duplicate(bitmap));
    LinePassJob job1 = {&status, &pending, &event, copy.get(), &horizontalRecord, underlines, horizontalList, flags,
                        0, memory.get()};
    LinePassJob job2 = {&status,   &pending,       &event, bitmap, &verticalRecord, nullptr, vertical, flags, 0,
                        memory.get() + passBytes};
    const int q1 = VKThreadPool::QueueUserWorkItem(RunLinePassJob, &job1, 0);
    if (q1 != VKIP_OK) {
      result = q1;
    } else {
      const int q2 = VKThreadPool::QueueUserWorkItem(RunLinePassJob, &job2, 0);
      if (q2 != VKIP_OK) {
        Done(&job2);  // only job 1's end releases the wait
      } else {
        // Rather than sleep, the caller runs a pass no worker has started
        // yet (the last queued first). A busy or small machine then never
        // runs both passes one after the other on a worker while the
        // caller's core idles. Its progress stays muted as on a worker.
        CallbackMute mute;
        RunUnclaimed(&job2);
        RunUnclaimed(&job1);
      }
      event.WaitOne(0xFFFFFFFFu);
      result = q2 != VKIP_OK ? q2 : status.load();
      crossH = job1.crossingFlag;
      crossV = job2.crossingFlag;
    }
  }
  if (crossingFlag && (crossH || crossV)) *crossingFlag = 1;
  if (result == VKIP_OK) result = MergePasses(bitmap, copy.get());
  return frame.Finish(result);
}

}  // namespace vkip

VKIP_API(int) V_AutoLineRemove(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (bitmap->bitDepth != 1)
    VKIP_TRY(vkip::Muted([&] {
      return ChangeBitsPerPixel(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0);
    }));
  if (GetBitonalPaletteKind(bitmap) == PALETTE_SENSE_NONE) return VKIP_ERR_PALETTE;
  return vkip::AutoLineRemoveDriver(bitmap, 0, 0, nullptr, nullptr, nullptr, vkip::kLinesStatistical, 0, 0, nullptr);
}
