/* Shared numeric, palette and 1-bit pixel helpers of the library.
 *
 * Everything here is inline so that every engine (and every test program)
 * gets the same code without linking against hidden library symbols:
 *
 *   ReleaseBitmapHolder          free a heap-held working bitmap
 *   InvertMatrixFloat            n x n inverse (Gauss-Jordan, partial pivoting)
 *   OtsuLevelFromHistogram       Otsu level of a 256-bin histogram
 *   GetBitonalPaletteKind        palette sense by exact colours
 *   CompareBitonalPaletteEntries palette sense by channel comparison
 *   FillBitmapWhite              white fill with the status callback muted
 *   FindLastAbove64              last entry of a 64-bit table above a value
 *   PixelAccessor family         1-bit get/set/clear/toggle/is-white forms
 *   RowRunAccessor family        1-bit run writers and tests on a row
 *   InitBitExpandTables          the two byte -> 8 values tables
 *   HalftoneRandom               the seeded pseudo-random source
 *
 * Bit order of 1-bit rows: pixel x is bit 7 - (x mod 8) of byte x / 8. */
#ifndef VKIPCORE_UTILS_H
#define VKIPCORE_UTILS_H

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <emmintrin.h>
#include <mutex>

#include "vkipcore_platform.h"

/* ===================== Pseudo-random numbers ===================== */

/* The library's pseudo-random source: a 64-bit mix generator. Seed() fixes
 * the sequence; Next(m) answers a value in [0, m), Next15() one in
 * 0..32767 (the range the segmentation tools divide by 32767.0). The
 * default seed is the clock; the k-means draws use one shared instance
 * with a fixed seed (SharedRandom15), which only tests reseed. */
class HalftoneRandom {
 public:
  HalftoneRandom() : state_(static_cast<uint64_t>(std::time(nullptr))) {}
  explicit HalftoneRandom(uint64_t seed) : state_(seed) {}
  void Seed(uint64_t seed) { state_ = seed; }
  uint32_t Next(uint32_t m) {
    const uint64_t z = Mix();
    return m == 0 ? 0 : static_cast<uint32_t>(z % m);
  }
  int Next15() { return static_cast<int>(Mix() >> 49); }
 private:
  uint64_t Mix() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

/* ===================== Bitmap holder ===================== */

/* A heap-allocated BitmapRecord or null. Frees the data when the record has
 * them (stateFlags 0x1), then the record, and nulls the pointer. A null
 * pointer (or a null holder) is left alone. */
inline void ReleaseBitmapHolder(BitmapRecord** holder) {
  if (holder == nullptr || *holder == nullptr) return;
  if ((*holder)->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(*holder);
  VK_FREE(*holder);
  *holder = nullptr;
}

/* ===================== Matrix inversion ===================== */

/* inverse = matrix^-1 for an n x n row-major float matrix, worked in double.
 * 1 inverted, 0 singular (also when the pivot product underflows to 0),
 * -1 no memory, -13 n outside 2..16. Ties between pivot candidates keep the
 * upper row. */
inline int InvertMatrixFloat(const float* matrix, float* inverse, int n) {
  if (n < 2 || n > 16) return -13;
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  double* copy = static_cast<double*>(VK_ALLOC(cells, sizeof(double)));
  double* a = static_cast<double*>(VK_ALLOC(cells, sizeof(double)));
  double* r = static_cast<double*>(VK_ALLOC(cells, sizeof(double)));
  auto release = [&]() {
    if (copy) VK_FREE(copy);
    if (a) VK_FREE(a);
    if (r) VK_FREE(r);
  };
  if (copy == nullptr || a == nullptr || r == nullptr) {
    release();
    return -1;
  }
  for (size_t i = 0; i < cells; ++i) copy[i] = static_cast<double>(matrix[i]);
  std::memcpy(a, copy, cells * sizeof(double));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r[i * n + j] = (i == j) ? 1.0 : 0.0;

  double d = 1.0;
  for (int c = 0; c < n; ++c) {
    int p = c;
    double best = std::fabs(a[c * n + c]);
    for (int row = c + 1; row < n; ++row) {
      const double m = std::fabs(a[row * n + c]);
      if (m > best) {
        best = m;
        p = row;
      }
    }
    if (p != c) {
      for (int j = 0; j < n; ++j) {
        const double t = r[p * n + j];
        r[p * n + j] = r[c * n + j];
        r[c * n + j] = t;
      }
      for (int j = c; j < n; ++j) {
        const double t = a[p * n + j];
        a[p * n + j] = a[c * n + j];
        a[c * n + j] = t;
      }
    }
    const double pivot = a[c * n + c];
    d = d * pivot;
    if (d == 0.0) {
      release();
      return 0;
    }
    for (int j = 0; j < n; ++j) r[c * n + j] /= pivot;
    for (int j = c; j < n; ++j) a[c * n + j] /= pivot;
    for (int row = 0; row < n; ++row) {
      if (row == c) continue;
      const double f = a[row * n + c];
      for (int j = 0; j < n; ++j) {
        a[row * n + j] -= f * a[c * n + j];
        r[row * n + j] -= f * r[c * n + j];
      }
    }
  }
  for (size_t i = 0; i < cells; ++i) inverse[i] = static_cast<float>(r[i]);
  release();
  return 1;
}

/* ===================== Otsu level ===================== */

/* Otsu level of 256 bins by the between-class variance. Levels whose
 * variance equals the best one form a tie range [lo, hi] (a run of empty
 * bins gives equal variances); the level is the point a third of the way
 * from lo to hi, (hi + 2 lo) / 3. lowerCount receives the lower-class pixel
 * count at the last accepted level. With no candidate at all (empty
 * histogram, or only bin 255 filled) the level is 170 and the count 0.
 * Either output may be null. */
inline void OtsuLevelFromHistogram(const uint32_t* histogram, int32_t* level, double* lowerCount) {
  /* The weighted sums add whole numbers far below 2^53: summed as integers
   * and converted, they are the very doubles a running double sum gives. */
  uint32_t total = 0;
  uint64_t weightedSum = 0;
  for (uint32_t i = 0; i < 256; ++i) {
    total += histogram[i];
    weightedSum += static_cast<uint32_t>(i * histogram[i]);
  }
  /* Bits of the occupied candidate bins 0 .. 254, four bins at a time. */
  uint64_t occupied[4] = {0, 0, 0, 0};
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 256; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(histogram + i));
    const int empty = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, zero)));
    occupied[i >> 6] |= static_cast<uint64_t>(~empty & 0xF) << (i & 63);
  }
  occupied[3] &= ~(uint64_t{1} << 63);
  const double weighted = static_cast<double>(weightedSum);
  uint32_t w0 = 0;
  uint64_t s0Sum = 0;
  bool accepted = false;
  double best = 0.0;
  int lo = 256, hi = -1;
  uint32_t bestW0 = 0;
  /* An empty bin repeats the previous level's variance exactly: it extends
   * the tie range when that level was at the best, and is passed over
   * otherwise. Only the occupied bins are visited (no branch per bin on
   * sparse, noisy histograms); the empty run after one at the best moves
   * the range's end to the run's last bin. */
  bool atBest = false;
  int previous = -1;
  for (int word = 0; word < 4; ++word) {
    for (uint64_t bits = occupied[word]; bits != 0; bits &= bits - 1) {
      const int k = word * 64 + __builtin_ctzll(bits);
      if (atBest && k - 1 > previous) hi = k - 1;
      previous = k;
      w0 += histogram[k];
      s0Sum += static_cast<uint32_t>(static_cast<uint32_t>(k) * histogram[k]);
      atBest = false;
      const double s0 = static_cast<double>(s0Sum);
      const uint32_t w1 = total - w0;
      const double m0 = s0 / static_cast<double>(w0);
      const double diff = (weighted - s0) / static_cast<double>(w1) - m0;
      const double variance =
          ((static_cast<double>(w0) * diff) * static_cast<double>(w1)) * diff;
      if (!accepted) {
        accepted = true;
        lo = hi = k;
      } else if (!(variance >= best)) {
        continue; /* below the best, or not a number */
      } else if (variance > best) {
        lo = hi = k;
      } else {
        hi = k;
      }
      best = variance;
      bestW0 = w0;
      atBest = variance == variance; /* a first level without variance ties nothing */
    }
  }
  if (atBest && previous < 254) hi = 254;
  if (level) *level = (hi + 2 * lo) / 3;
  if (lowerCount) *lowerCount = static_cast<double>(bestW0);
}

/* ===================== Palette sense ===================== */

/* Which palette entry of a 1-bit bitmap is ink. */
enum PaletteSense {
  PALETTE_SENSE_NONE = 0,        /* neither: callers fail with -40 */
  PALETTE_SENSE_BLACK_FIRST = 1, /* entry 0 black: a clear bit is ink */
  PALETTE_SENSE_WHITE_FIRST = 2  /* entry 0 white: a set bit is ink */
};

/* Sense by exact colours: (0,0,0) then (255,255,255) gives 1, the reverse 2,
 * anything else (or fewer than two entries) 0. The reserved byte is not
 * looked at. */
inline int GetBitonalPaletteKind(const BitmapRecord* bitmap) {
  RGBQUAD e[2] = {};
  if (ReadImagePalette(bitmap, 0, 2, e) < 2) return PALETTE_SENSE_NONE;
  auto is = [](const RGBQUAD& q, BYTE v) {
    return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v;
  };
  if (is(e[0], 0) && is(e[1], 255)) return PALETTE_SENSE_BLACK_FIRST;
  if (is(e[0], 255) && is(e[1], 0)) return PALETTE_SENSE_WHITE_FIRST;
  return PALETTE_SENSE_NONE;
}

/* Sense by comparison: entry 0 darker than entry 1 in all of red, green and
 * blue gives 1, lighter in all three 2, anything else 0. */
inline int CompareBitonalPaletteEntries(const BitmapRecord* bitmap) {
  RGBQUAD e[2] = {};
  if (ReadImagePalette(bitmap, 0, 2, e) < 2) return PALETTE_SENSE_NONE;
  if (e[0].rgbRed < e[1].rgbRed && e[0].rgbGreen < e[1].rgbGreen && e[0].rgbBlue < e[1].rgbBlue)
    return PALETTE_SENSE_BLACK_FIRST;
  if (e[0].rgbRed > e[1].rgbRed && e[0].rgbGreen > e[1].rgbGreen && e[0].rgbBlue > e[1].rgbBlue)
    return PALETTE_SENSE_WHITE_FIRST;
  return PALETTE_SENSE_NONE;
}

/* ===================== White fill and table search ===================== */

/* Fills the bitmap (inside its region when it has one) with white while the
 * status callback is muted. The fill's result is not returned. */
inline void FillBitmapWhite(BitmapRecord* bitmap) {
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(nullptr, nullptr, &old, &oldData);
  FillImage(bitmap, 0xFFFFFFu);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
}

/* The largest index i in 1..255 whose entry is strictly above the value
 * (given as its low and high 32-bit halves), or 0. Entry 0 is not looked
 * at. */
inline int FindLastAbove64(const uint64_t* entries, uint32_t valueLow, uint32_t valueHigh) {
  const uint64_t value = (static_cast<uint64_t>(valueHigh) << 32) | valueLow;
  int result = 0;
  for (int i = 1; i < 256; ++i)
    if (entries[i] > value) result = i;
  return result;
}

/* ===================== 1-bit pixel accessors ===================== */

/* (bitmap, row pointer, y, x). Bitmap forms address row y through
 * pixelData + y * rowStride (the data must be accessed and directly
 * addressable) and ignore the row pointer; row forms use the row pointer and
 * the bitmap only for their region or bounds test. Reading forms answer 0 or
 * 1; the answer of writing forms carries no meaning. */
typedef int (*PixelAccessor)(const BitmapRecord* bitmap, uint8_t* row, int y, int x);
/* Row-only forms of border removal. */
typedef int (*RowBitTest)(const uint8_t* row, int x);
typedef void (*RowRunWriter)(uint8_t* row, int first, int last);

namespace vkip_bits {
inline uint8_t Mask(int x) { return static_cast<uint8_t>(0x80u >> (x & 7)); }
inline uint8_t* RowOf(const BitmapRecord* b, int y) {
  return b->pixelData + static_cast<ptrdiff_t>(y) * b->rowStride;
}
inline bool Outside(const BitmapRecord* b, int y, int x) {
  return y < 0 || x < 0 || y >= b->pixelHeight || x >= b->pixelWidth;
}
inline bool InRegion(const BitmapRecord* b, int y, int x) {
  return IsPointInImageRegion(b, y, x) != 0;
}
}  // namespace vkip_bits

/* Unguarded reads and writes. */
inline int GetBit(const BitmapRecord* b, int y, int x) {
  return (vkip_bits::RowOf(b, y)[x >> 3] & vkip_bits::Mask(x)) != 0;
}
inline int GetRowBit(const BitmapRecord*, uint8_t* row, int, int x) {
  return (row[x >> 3] & vkip_bits::Mask(x)) != 0;
}
inline int SetBit(const BitmapRecord* b, uint8_t*, int y, int x) {
  vkip_bits::RowOf(b, y)[x >> 3] |= vkip_bits::Mask(x);
  return 1;
}
inline int SetRowBit(const BitmapRecord*, uint8_t* row, int, int x) {
  row[x >> 3] |= vkip_bits::Mask(x);
  return 1;
}
inline int ClearBit(const BitmapRecord* b, uint8_t*, int y, int x) {
  vkip_bits::RowOf(b, y)[x >> 3] &= static_cast<uint8_t>(~vkip_bits::Mask(x));
  return 1;
}
inline int ClearRowBit(const BitmapRecord*, uint8_t* row, int, int x) {
  row[x >> 3] &= static_cast<uint8_t>(~vkip_bits::Mask(x));
  return 1;
}
inline int ToggleRowBit(const BitmapRecord*, uint8_t* row, int, int x) {
  row[x >> 3] ^= vkip_bits::Mask(x);
  return 1;
}

/* Region-guarded writes: nothing outside the region. */
inline int ToggleBitInRegion(const BitmapRecord* b, uint8_t*, int y, int x) {
  if (vkip_bits::InRegion(b, y, x)) vkip_bits::RowOf(b, y)[x >> 3] ^= vkip_bits::Mask(x);
  return 1;
}
inline int SetBitInRegion(const BitmapRecord* b, uint8_t* row, int y, int x) {
  if (vkip_bits::InRegion(b, y, x)) SetBit(b, row, y, x);
  return 1;
}
inline int SetRowBitInRegion(const BitmapRecord* b, uint8_t* row, int y, int x) {
  if (vkip_bits::InRegion(b, y, x)) SetRowBit(b, row, y, x);
  return 1;
}
inline int ClearBitInRegion(const BitmapRecord* b, uint8_t* row, int y, int x) {
  if (vkip_bits::InRegion(b, y, x)) ClearBit(b, row, y, x);
  return 1;
}
inline int ClearRowBitInRegion(const BitmapRecord* b, uint8_t* row, int y, int x) {
  if (vkip_bits::InRegion(b, y, x)) ClearRowBit(b, row, y, x);
  return 1;
}

/* Bounds-guarded reads: outside the bitmap reads as 0 (get) or 1 (is
 * clear), without touching memory. */
inline int GetBitChecked(const BitmapRecord* b, uint8_t*, int y, int x) {
  return vkip_bits::Outside(b, y, x) ? 0 : GetBit(b, y, x);
}
inline int GetRowBitChecked(const BitmapRecord* b, uint8_t* row, int y, int x) {
  return vkip_bits::Outside(b, y, x) ? 0 : GetRowBit(b, row, y, x);
}
inline int IsBitClearChecked(const BitmapRecord* b, uint8_t*, int y, int x) {
  return vkip_bits::Outside(b, y, x) ? 1 : !GetBit(b, y, x);
}
inline int IsRowBitClearChecked(const BitmapRecord* b, uint8_t* row, int y, int x) {
  return vkip_bits::Outside(b, y, x) ? 1 : !GetRowBit(b, row, y, x);
}

/* Region-guarded reads: outside the region reads as 0 (get) or 1 (is
 * clear). */
inline int GetBitInRegion(const BitmapRecord* b, uint8_t*, int y, int x) {
  return vkip_bits::InRegion(b, y, x) ? GetBit(b, y, x) : 0;
}
inline int GetRowBitInRegion(const BitmapRecord* b, uint8_t* row, int y, int x) {
  return vkip_bits::InRegion(b, y, x) ? GetRowBit(b, row, y, x) : 0;
}
inline int IsBitClearInRegion(const BitmapRecord* b, uint8_t*, int y, int x) {
  return vkip_bits::InRegion(b, y, x) ? !GetBit(b, y, x) : 1;
}
inline int IsRowBitClearInRegion(const BitmapRecord* b, uint8_t* row, int y, int x) {
  return vkip_bits::InRegion(b, y, x) ? !GetRowBit(b, row, y, x) : 1;
}

/* Run accessors: bits first..last inclusive; nothing when first > last. */
namespace vkip_bits {
template <bool kSet>
inline void WriteRun(uint8_t* row, int first, int last) {
  if (first > last) return;
  int fb = first >> 3, lb = last >> 3;
  const uint8_t head = static_cast<uint8_t>(0xFFu >> (first & 7));
  const uint8_t tail = static_cast<uint8_t>(0xFFu << (7 - (last & 7)));
  auto apply = [row](int i, uint8_t m) {
    if (kSet) row[i] |= m;
    else row[i] &= static_cast<uint8_t>(~m);
  };
  if (fb == lb) {
    apply(fb, static_cast<uint8_t>(head & tail));
    return;
  }
  apply(fb, head);
  for (int i = fb + 1; i < lb; ++i) row[i] = kSet ? 0xFF : 0x00;
  apply(lb, tail);
}
}  // namespace vkip_bits

inline void ClearRowBits(uint8_t* row, int first, int last) { vkip_bits::WriteRun<false>(row, first, last); }
inline void SetRowBits(uint8_t* row, int first, int last) { vkip_bits::WriteRun<true>(row, first, last); }
inline int TestRowBit(const uint8_t* row, int x) { return (row[x >> 3] & vkip_bits::Mask(x)) != 0; }
inline int TestRowBitClear(const uint8_t* row, int x) { return (row[x >> 3] & vkip_bits::Mask(x)) == 0; }

/* ===================== Bit-expansion tables ===================== */

/* g_bitExpandDirect[b][k] = bit 7 - k of byte b; g_bitExpandInverted[b][k]
 * = 1 - that bit. Filled once, on the first InitBitExpandTables call (every
 * reader calls it first). The guard is a function-local static: concurrent
 * first calls wait for the one that fills the tables, and, unlike
 * std::call_once, it leaves no default-visibility symbol in the shared
 * library (a unique symbol would keep dlclose from unloading it). */
inline uint8_t g_bitExpandDirect[256][8];
inline uint8_t g_bitExpandInverted[256][8];

inline void InitBitExpandTables() {
  static const bool filled = [] {
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) {
        const uint8_t bit = static_cast<uint8_t>((b >> (7 - k)) & 1);
        g_bitExpandDirect[b][k] = bit;
        g_bitExpandInverted[b][k] = static_cast<uint8_t>(1 - bit);
      }
    return true;
  }();
  (void)filled;
}

#endif /* VKIPCORE_UTILS_H */
