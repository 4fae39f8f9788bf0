// Salt-and-pepper repair of 8-bit grey images.
//
// Every pixel of value 0 or 255 becomes the lower median of the other
// (non-extreme) values around it: its 3 x 3 ring, or, inside the image when
// that ring is mostly extreme, its 5 x 5 window. Rows stream through a
// skewed five-row window: the sample of column x of row r sits at byte
// r + 5x, so horizontal neighbours are 5 bytes apart and vertical ones 1
// byte, and a newly read row r + 5 overwrites, at column x, the byte of row
// r at column x + 1, which is no longer needed. Repaired values go into the
// window too, so later pixels see them. A bitmap whose rows are addressed
// in place is repaired in its own rows instead (RepairInPlace), the inner
// rows 64 columns at a time or, on the 32-column path, by the list of the
// row's impulses taken 32 at a time, with the same results.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <immintrin.h>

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

// The index of the lowest set bit of m (the instruction counts trailing
// zeros, or scans for the bit where it does not: the same index). For m = 0
// the answer is of no use, and harmless: it only fills list entries written
// ahead of the count.
inline uint64_t LowestBitOrAny(uint64_t m) {
  uint64_t r;
  __asm__("tzcnt %1, %0" : "=r"(r) : "r"(m));
  return r;
}

struct RepairInPlace;
void RepairRow256(RepairInPlace* r, int y);
void RepairRow512(RepairInPlace* r, int y);

// The widest inner-row path the processor offers: 2 for 64 columns at a
// time (AVX-512 with byte operations), 1 for 32 (multi-versioned: x86-64-v3
// or the baseline). Level 0, the word-wide scan alone, is there to be chosen
// by hand.
int WidestLevel() {
  static const int level = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") ? 2 : 1;
  return level;
}

// The same rules on a bitmap addressed in place: its rows are the window
// (repaired values are written into them, so later pixels see them as the
// skewed window would show them).
struct RepairInPlace {
  int W, H;
  uint8_t* base;
  size_t stride;
  uint8_t values[24];
  int level = WidestLevel();  // the widest inner-row path used (see WidestLevel)
  // The 32-column rows' lists (W + 64 entries each, set up by Run): the
  // columns of a row's impulses, pos[-1] being 0, and the 4 bytes from
  // column x - 1 of the rows above, at and below each.
  uint32_t* positions = nullptr;
  uint32_t* above = nullptr;
  uint32_t* at = nullptr;
  uint32_t* below = nullptr;

  uint8_t At(int x, int y) const { return base[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]; }

  uint8_t Pixel(int x, int y, uint8_t old) {
    const int cx = std::clamp(x, 1, W - 2), cy = std::clamp(y, 1, H - 2);
    int count = 0;
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy) {
        if (dx == 0 && dy == 0) continue;
        const uint8_t v = At(cx + dx, cy + dy);
        values[count] = v;
        count += !IsExtreme(v);
      }
    const bool interior = x >= 2 && x <= W - 3 && y >= 2 && y <= H - 3;
    if (!interior) return count > 0 ? SmallLowerMedian(values, count) : old;
    if (count >= 3) return SmallLowerMedian(values, count);
    count = 0;
    int sum = 0;
    for (int dx = -2; dx <= 2; ++dx)
      for (int dy = -2; dy <= 2; ++dy) {
        const uint8_t v = At(x + dx, y + dy);
        sum += v;
        if ((dx || dy) && !IsExtreme(v)) values[count++] = v;
      }
    return count > 0 ? LowerMedian(values, count) : static_cast<uint8_t>(sum / 25);
  }

  // The lower median of at most 8 ring values (the same value as the
  // selection): the list is padded with 255 above its end and sorted by a
  // branch-free 19-comparator network.
  static uint8_t SmallLowerMedian(const uint8_t* v, int n) {
    int a0 = v[0], a1 = n > 1 ? v[1] : 255, a2 = n > 2 ? v[2] : 255, a3 = n > 3 ? v[3] : 255;
    int a4 = n > 4 ? v[4] : 255, a5 = n > 5 ? v[5] : 255, a6 = n > 6 ? v[6] : 255, a7 = n > 7 ? v[7] : 255;
    // Exchanges by masks, so that the compiler cannot turn them into
    // branches (which the random data would mispredict).
    auto cs = [](int& x, int& y) {
      const int d = (x ^ y) & -static_cast<int>(y < x);
      x ^= d;
      y ^= d;
    };
    cs(a0, a2), cs(a1, a3), cs(a4, a6), cs(a5, a7);
    cs(a0, a4), cs(a1, a5), cs(a2, a6), cs(a3, a7);
    cs(a0, a1), cs(a2, a3), cs(a4, a5), cs(a6, a7);
    cs(a2, a4), cs(a3, a5);
    cs(a1, a4), cs(a3, a6);
    cs(a1, a2), cs(a3, a4), cs(a5, a6);
    const int sorted[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
    return static_cast<uint8_t>(sorted[(n & 1) ? n / 2 : n / 2 - 1]);
  }

  // The high bit of every byte of w that is 0 or 255 (exact per byte: no
  // carry crosses a byte).
  static uint64_t ExtremeBytes(uint64_t w) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Full, highs = 0x8080808080808080ull;
    auto zeros = [](uint64_t v) { return ~(((v & low7) + low7) | v) & highs; };
    return zeros(w) | zeros(~w);
  }

  // VKIP_OK, or VKIP_ERR_FAIL (nothing changed) without memory for the lists.
  int Run() {
    // The interior of inner rows (columns 2 .. W - 3) 64 or 32 columns at a
    // time, the first and last two columns by the scalar rules around them.
    const int block = level >= 2 && W >= 68 ? 64 : level >= 1 && W >= 36 ? 32 : 0;
    const size_t entries = static_cast<size_t>(W) + 64;
    ScopedBlock<uint8_t> lists(block == 32 ? VK_ALLOC_ZEROED(entries, 16) : nullptr);
    if (block == 32) {
      if (!lists) return VKIP_ERR_FAIL;
      positions = reinterpret_cast<uint32_t*>(lists.get()) + 1;
      above = reinterpret_cast<uint32_t*>(lists.get()) + entries;
      at = above + entries;
      below = at + entries;
    }
    for (int y = 0; y < H; ++y) {
      if (y >= 2 && y <= H - 3 && block > 0) {
        uint8_t* row = base + static_cast<size_t>(y) * stride;
        for (int x = 0; x < 2; ++x)
          if (IsExtreme(row[x])) row[x] = Pixel(x, y, row[x]);
        if (block == 64)
          RepairRow512(this, y);
        else
          RepairRow256(this, y);
        for (int x = W - 2; x < W; ++x)
          if (IsExtreme(row[x])) row[x] = Pixel(x, y, row[x]);
        continue;
      }
      uint8_t* row = base + static_cast<size_t>(y) * stride;
      int x0 = 0;
      // Most pixels are not extreme: 8 bytes at a time are tested at once,
      // and only the extreme ones are visited.
      const bool innerRow = y >= 2 && y <= H - 3;
      const uint8_t* up = innerRow ? row - stride : row;
      const uint8_t* down = innerRow ? row + stride : row;
      for (; x0 + 8 <= W; x0 += 8) {
        uint64_t w;
        std::memcpy(&w, row + x0, 8);
        for (uint64_t m = ExtremeBytes(w); m != 0; m &= m - 1) {
          const int x = x0 + (__builtin_ctzll(m) >> 3);
          if (innerRow && x >= 2 && x <= W - 3) {
            // The usual case: an interior pixel whose ring decides.
            const uint8_t ring[8] = {up[x - 1], row[x - 1], down[x - 1], up[x],
                                     down[x],   up[x + 1], row[x + 1], down[x + 1]};
            int count = 0;
            for (uint8_t v : ring) {
              values[count] = v;
              count += !IsExtreme(v);
            }
            if (count >= 3) {
              row[x] = SmallLowerMedian(values, count);
              continue;
            }
          }
          row[x] = Pixel(x, y, row[x]);
        }
      }
      for (int x = x0; x < W; ++x)
        if (IsExtreme(row[x])) row[x] = Pixel(x, y, row[x]);
    }
    positions = nullptr, above = at = below = nullptr;
    return VKIP_OK;
  }
};

// Columns 2 .. W - 3 of inner row y (W >= 36), with the same results as the
// scalar rules in raster order (x86-64-v3 where the processor has it). Most
// columns hold no impulse, so the row's impulses are listed first, in
// column order, and the rings of those alone are gathered: three 4-byte
// records per impulse, from column x - 1 of the rows above, at and below.
// The row above is final and the row below untouched, as the raster order
// has them; the left neighbour is the one value that may still change. The
// impulses then go 32 at a time through the ring medians described with
// RingMedians512 below, the records regrouped so that each of the eight
// neighbours fills one vector (in an interleaved lane order, undone for the
// results). An impulse listed right after its left neighbour takes that
// neighbour's repaired value into its median (held between lo and hi),
// once more for every further impulse before it in a run; the first of a
// batch finds its neighbour's value among the results of the batch before.
// A batch with an impulse whose ring has fewer than three usable values is
// left to the scalar rules, in column order, for those and the held ones.
// Columns 0 and 1 must be repaired before the call.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void RepairRow256(RepairInPlace* r, int y) {
  typedef uint8_t V __attribute__((vector_size(32)));
  typedef uint32_t U __attribute__((vector_size(32)));
  typedef uint64_t Q __attribute__((vector_size(32)));
  const int W = r->W;
  const size_t stride = r->stride;
  uint8_t* row = r->base + static_cast<size_t>(y) * stride;
  const uint8_t* up = row - stride;
  const uint8_t* down = row + stride;
  uint32_t* pos = r->positions;  // pos[-1] is 0, a column never listed
  uint32_t* above = r->above;
  uint32_t* at = r->at;
  uint32_t* below = r->below;
#define VKIP_SP_LOAD(dst, src) std::memcpy(&(dst), (src), sizeof(V))
#define VKIP_SP_MASK(out, v)                                                           \
  do {                                                                                 \
    __m128i lo_, hi_;                                                                  \
    std::memcpy(&lo_, &(v), 16);                                                       \
    std::memcpy(&hi_, reinterpret_cast<const char*>(&(v)) + 16, 16);                   \
    (out) = static_cast<uint32_t>(_mm_movemask_epi8(lo_)) |                            \
            (static_cast<uint32_t>(_mm_movemask_epi8(hi_)) << 16);                     \
  } while (0)
#define VKIP_SP_CS(a, b)                 \
  do {                                   \
    const V lo_ = (a) < (b) ? (a) : (b); \
    (b) = (a) < (b) ? (b) : (a);         \
    (a) = lo_;                           \
  } while (0)
  // Bytes 0, 1 and 2 of 32 records (four vectors of eight) as one vector
  // each. Every half first gathers byte k of its four records into dword k;
  // dwords, then quadwords, are interleaved across the vectors, which leaves
  // the records in the order that `natural` below undoes.
#define VKIP_SP_REGROUP(r0, r1, r2, r3, b0, b1, b2)                                                       \
  do {                                                                                                    \
    const U g0_ = reinterpret_cast<U>(__builtin_shuffle(reinterpret_cast<V>(r0), group));                \
    const U g1_ = reinterpret_cast<U>(__builtin_shuffle(reinterpret_cast<V>(r1), group));                \
    const U g2_ = reinterpret_cast<U>(__builtin_shuffle(reinterpret_cast<V>(r2), group));                \
    const U g3_ = reinterpret_cast<U>(__builtin_shuffle(reinterpret_cast<V>(r3), group));                \
    const Q lo01_ = reinterpret_cast<Q>(__builtin_shuffle(g0_, g1_, lowDwords));                          \
    const Q lo23_ = reinterpret_cast<Q>(__builtin_shuffle(g2_, g3_, lowDwords));                          \
    (b0) = reinterpret_cast<V>(__builtin_shuffle(lo01_, lo23_, lowQwords));                               \
    (b1) = reinterpret_cast<V>(__builtin_shuffle(lo01_, lo23_, highQwords));                              \
    const Q hi01_ = reinterpret_cast<Q>(__builtin_shuffle(g0_, g1_, highDwords));                         \
    const Q hi23_ = reinterpret_cast<Q>(__builtin_shuffle(g2_, g3_, highDwords));                         \
    (b2) = reinterpret_cast<V>(__builtin_shuffle(hi01_, hi23_, lowQwords));                               \
  } while (0)
  typedef uint8_t Index __attribute__((vector_size(32)));
  const Index group = {0,  4,  8,  12, 1,  5,  9,  13, 2,  6,  10, 14, 3,  7,  11, 15,
                       16, 20, 24, 28, 17, 21, 25, 29, 18, 22, 26, 30, 19, 23, 27, 31};
  const U lowDwords = {0, 8, 1, 9, 4, 12, 5, 13}, highDwords = {2, 10, 3, 11, 6, 14, 7, 15};
  const Q lowQwords = {0, 4, 2, 6}, highQwords = {1, 5, 3, 7};
  // Dword j of a regrouped vector holds the bytes of records 4 * k .. 4 * k
  // + 3 for k = 0, 2, 4, 6, 1, 3, 5, 7: this puts them back in order.
  const U natural = {0, 4, 1, 5, 2, 6, 3, 7};
  // Lanes moved up one: lane 0 from the last lane of the first operand.
  const Index toLeft = {31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                        47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62};
  const V lanes = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                   16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  const V zero = {}, one = zero + 1, keyLimit = zero + 253;

  // The impulses of columns 2 .. W - 3 in column order, 64 or 32 columns
  // at a time; the last block ends at column W - 3 and keeps only the
  // columns it does not share with the one before. A fixed number of
  // entries is written whether found or not (the count moves by the number
  // found), so that the usual block takes no branch. Row y + 2 is fetched
  // ahead for the next row.
  int n = 0;
#define VKIP_SP_FOUND(found, xs)                             \
  do {                                                       \
    V c_;                                                    \
    VKIP_SP_LOAD(c_, row + (xs));                            \
    const V extreme_ = reinterpret_cast<V>(c_ + one <= one); \
    VKIP_SP_MASK(found, extreme_);                           \
  } while (0)
#define VKIP_SP_LIST64(xs)                                                  \
  do {                                                                      \
    __builtin_prefetch(down + stride + (xs));                               \
    uint32_t low_, high_;                                                   \
    VKIP_SP_FOUND(low_, xs);                                                \
    VKIP_SP_FOUND(high_, (xs) + 32);                                        \
    uint64_t m_ = low_ | static_cast<uint64_t>(high_) << 32;                \
    uint32_t* q_ = pos + n;                                                 \
    n += __builtin_popcountll(m_);                                          \
    for (int k_ = 0; k_ < 6; ++k_, m_ &= m_ - 1)                            \
      q_[k_] = (xs) + static_cast<uint32_t>(LowestBitOrAny(m_));            \
    for (int k_ = 6; m_ != 0; ++k_, m_ &= m_ - 1) q_[k_] = (xs) + __builtin_ctzll(m_); \
  } while (0)
#define VKIP_SP_LIST32(xs, keep)                                            \
  do {                                                                      \
    __builtin_prefetch(down + stride + (xs));                               \
    uint32_t found_;                                                        \
    VKIP_SP_FOUND(found_, xs);                                              \
    found_ &= (keep);                                                       \
    uint32_t* q_ = pos + n;                                                 \
    n += __builtin_popcount(found_);                                        \
    uint32_t m_ = found_;                                                   \
    for (int k_ = 0; k_ < 4; ++k_, m_ &= m_ - 1)                            \
      q_[k_] = (xs) + static_cast<uint32_t>(LowestBitOrAny(m_));            \
    for (int k_ = 4; m_ != 0; ++k_, m_ &= m_ - 1) q_[k_] = (xs) + __builtin_ctz(m_); \
  } while (0)
  int x = 2;
  for (; x + 64 <= W - 2; x += 64) VKIP_SP_LIST64(x);
  for (; x + 32 <= W - 2; x += 32) VKIP_SP_LIST32(x, ~0u);
  if (x < W - 2) VKIP_SP_LIST32(W - 34, ~0u << (x - (W - 34)));
#undef VKIP_SP_LIST32
#undef VKIP_SP_LIST64
#undef VKIP_SP_FOUND
  {
    const uint8_t* upLeft = up - 1;
    const uint8_t* left = row - 1;
    const uint8_t* downLeft = down - 1;
#pragma GCC unroll 4
    for (int i = 0; i < n; ++i) {
      const uint32_t x = pos[i];
      std::memcpy(above + i, upLeft + x, 4);
      std::memcpy(at + i, left + x, 4);
      std::memcpy(below + i, downLeft + x, 4);
    }
  }

  V before = zero;  // lane 31: the repaired value of the impulse before the batch
  for (int b = 0; b < n; b += 32) {
    const int count = std::min(n - b, 32);
    U r0, r1, r2, r3;
    V a0, a1, a2, a3, a4, a5, a6, a7, centre;
    VKIP_SP_LOAD(r0, above + b), VKIP_SP_LOAD(r1, above + b + 8);
    VKIP_SP_LOAD(r2, above + b + 16), VKIP_SP_LOAD(r3, above + b + 24);
    VKIP_SP_REGROUP(r0, r1, r2, r3, a0, a3, a5);
    VKIP_SP_LOAD(r0, at + b), VKIP_SP_LOAD(r1, at + b + 8);
    VKIP_SP_LOAD(r2, at + b + 16), VKIP_SP_LOAD(r3, at + b + 24);
    VKIP_SP_REGROUP(r0, r1, r2, r3, a1, centre, a6);
    VKIP_SP_LOAD(r0, below + b), VKIP_SP_LOAD(r1, below + b + 8);
    VKIP_SP_LOAD(r2, below + b + 16), VKIP_SP_LOAD(r3, below + b + 24);
    VKIP_SP_REGROUP(r0, r1, r2, r3, a2, a4, a7);
    (void)centre;
    // Held: listed right after the impulse one column to the left.
    U p0, p1, p2, p3, l0, l1, l2, l3;
    VKIP_SP_LOAD(p0, pos + b), VKIP_SP_LOAD(p1, pos + b + 8);
    VKIP_SP_LOAD(p2, pos + b + 16), VKIP_SP_LOAD(p3, pos + b + 24);
    VKIP_SP_LOAD(l0, pos + b - 1), VKIP_SP_LOAD(l1, pos + b + 7);
    VKIP_SP_LOAD(l2, pos + b + 15), VKIP_SP_LOAD(l3, pos + b + 23);
    V heldLanes, unused1, unused2;
    VKIP_SP_REGROUP(l0 + 1 == p0, l1 + 1 == p1, l2 + 1 == p2, l3 + 1 == p3, heldLanes, unused1, unused2);
    (void)unused1, (void)unused2;
    a0 -= one, a1 -= one, a2 -= one, a3 -= one, a4 -= one, a5 -= one, a6 -= one, a7 -= one;
    VKIP_SP_CS(a0, a2); VKIP_SP_CS(a1, a3); VKIP_SP_CS(a4, a6); VKIP_SP_CS(a5, a7);
    VKIP_SP_CS(a0, a4); VKIP_SP_CS(a1, a5); VKIP_SP_CS(a2, a6); VKIP_SP_CS(a3, a7);
    VKIP_SP_CS(a0, a1); VKIP_SP_CS(a2, a3); VKIP_SP_CS(a4, a5); a6 = a6 < a7 ? a6 : a7;
    VKIP_SP_CS(a2, a4); VKIP_SP_CS(a3, a5);
    VKIP_SP_CS(a1, a4); VKIP_SP_CS(a3, a6);
    VKIP_SP_CS(a1, a2); VKIP_SP_CS(a3, a4); VKIP_SP_CS(a5, a6);
    const V four = reinterpret_cast<V>(a3 <= keyLimit), five = reinterpret_cast<V>(a4 <= keyLimit);
    const V six = reinterpret_cast<V>(a5 <= keyLimit), seven = reinterpret_cast<V>(a6 <= keyLimit);
#define VKIP_SP_NATURAL(v) reinterpret_cast<V>(__builtin_shuffle(reinterpret_cast<U>(v), natural))
    const V median = VKIP_SP_NATURAL((seven ? a3 : five ? a2 : a1) + one);
    const V valid = reinterpret_cast<V>(lanes < zero + static_cast<uint8_t>(count));
    const V few = VKIP_SP_NATURAL(reinterpret_cast<V>(a2 > keyLimit)) & valid;
    V stale = VKIP_SP_NATURAL(heldLanes) & valid;
    uint32_t F, S;
    VKIP_SP_MASK(F, few);
    if (F != 0) {
      VKIP_SP_MASK(S, stale);
      S |= F;
      for (int i = 0; i < count; ++i) {
        const int x = static_cast<int>(pos[b + i]);
        row[x] = (S >> i) & 1 ? r->Pixel(x, y, row[x]) : median[i];
      }
      before = zero + row[pos[b + count - 1]];
      continue;
    }
    // Most batches hold an impulse right after another: the first pass
    // (which changes nothing without one) is taken whatever, and settles
    // all but the later impulses of runs.
    V out = median;
    const V lo = VKIP_SP_NATURAL(six ? a2 : four ? a1 : a0);
    const V hi = VKIP_SP_NATURAL(six ? a3 : four ? a2 : a1);
    for (;;) {
      const V key = __builtin_shuffle(before, out, toLeft) - one;
      const V held = (lo < key ? (key < hi ? key : hi) : lo) + one;
      out = stale ? held : out;
      stale &= __builtin_shuffle(zero, stale, toLeft);
      VKIP_SP_MASK(S, stale);
      if (S == 0) break;
    }
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) row[pos[b + i]] = out[i];
    before = out;
  }
#undef VKIP_SP_NATURAL
#undef VKIP_SP_REGROUP
#undef VKIP_SP_CS
#undef VKIP_SP_MASK
#undef VKIP_SP_LOAD
}

#define VKIP_SP_AVX512 __attribute__((target("avx512f,avx512bw")))

// The ring medians of the 64 columns from p (of an inner row whose rows
// above and below are p - stride and p + stride), the left neighbours given.
// The eight neighbours, less one (so that 0 and 255 become 255 and 254,
// above every usable value), go through a 19-comparator sorting network
// (less the exchange halves whose output is never read) to keys s0 <= ..
// <= s7, of which the first n are usable; the lower median is s[(n - 1) / 2]:
// s1 for 3 or 4, s2 for 5 or 6, s3 for 7 or 8. For a column whose left
// neighbour was extreme and is then repaired to a usable value v, the
// lower median of the n + 1 values is rank n / 2 of the merged list, that
// is v held between the keys of ranks n / 2 - 1 and n / 2 of the n found
// (lo and hi, for n >= 3): s0 and s1 for 3, s1 and s2 for 4 or 5, s2 and s3
// for 6 or 7. few flags the columns with fewer than three usable values.
struct Medians512 {
  __m512i median, lo, hi;
  uint64_t few;
};

VKIP_SP_AVX512 inline __attribute__((always_inline)) Medians512 RingMedians512(const uint8_t* p, size_t stride,
                                                                               __m512i left) {
  const __m512i one = _mm512_set1_epi8(1), keyLimit = _mm512_set1_epi8(static_cast<char>(253));
  const uint8_t* up = p - stride;
  const uint8_t* down = p + stride;
  __m512i a0 = _mm512_sub_epi8(_mm512_loadu_si512(up - 1), one);
  __m512i a1 = _mm512_sub_epi8(left, one);
  __m512i a2 = _mm512_sub_epi8(_mm512_loadu_si512(down - 1), one);
  __m512i a3 = _mm512_sub_epi8(_mm512_loadu_si512(up), one);
  __m512i a4 = _mm512_sub_epi8(_mm512_loadu_si512(down), one);
  __m512i a5 = _mm512_sub_epi8(_mm512_loadu_si512(up + 1), one);
  __m512i a6 = _mm512_sub_epi8(_mm512_loadu_si512(p + 1), one);
  __m512i a7 = _mm512_sub_epi8(_mm512_loadu_si512(down + 1), one);
#define VKIP_SP_CS(a, b)                             \
  do {                                               \
    const __m512i lo_ = _mm512_min_epu8((a), (b));   \
    (b) = _mm512_max_epu8((a), (b));                 \
    (a) = lo_;                                       \
  } while (0)
  VKIP_SP_CS(a0, a2); VKIP_SP_CS(a1, a3); VKIP_SP_CS(a4, a6); VKIP_SP_CS(a5, a7);
  VKIP_SP_CS(a0, a4); VKIP_SP_CS(a1, a5); VKIP_SP_CS(a2, a6); VKIP_SP_CS(a3, a7);
  VKIP_SP_CS(a0, a1); VKIP_SP_CS(a2, a3); VKIP_SP_CS(a4, a5); a6 = _mm512_min_epu8(a6, a7);
  VKIP_SP_CS(a2, a4); VKIP_SP_CS(a3, a5);
  VKIP_SP_CS(a1, a4); VKIP_SP_CS(a3, a6);
  VKIP_SP_CS(a1, a2); VKIP_SP_CS(a3, a4); VKIP_SP_CS(a5, a6);
#undef VKIP_SP_CS
  const __mmask64 four = _mm512_cmple_epu8_mask(a3, keyLimit), five = _mm512_cmple_epu8_mask(a4, keyLimit);
  const __mmask64 six = _mm512_cmple_epu8_mask(a5, keyLimit), seven = _mm512_cmple_epu8_mask(a6, keyLimit);
  Medians512 m;
  m.median = _mm512_add_epi8(_mm512_mask_mov_epi8(_mm512_mask_mov_epi8(a1, five, a2), seven, a3), one);
  m.lo = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(a0, four, a1), six, a2);
  m.hi = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(a1, four, a2), six, a3);
  m.few = _cvtmask64_u64(_mm512_cmpgt_epu8_mask(a2, keyLimit));
  return m;
}

// The samples of q moved up one byte, the last byte of before in front.
VKIP_SP_AVX512 inline __attribute__((always_inline)) __m512i LeftNeighbours512(__m512i before, __m512i q) {
  return _mm512_alignr_epi8(q, _mm512_maskz_alignr_epi64(0xFF, q, before, 6), 15);
}

// Columns 2 .. W - 3 of inner row y (W >= 68), 64 columns at a time, with
// the same results as the scalar rules in raster order. The row above is
// final and the row below untouched, as the raster order has them; the left
// neighbour is the one value that may have changed. Rings are taken with
// the left neighbours as loaded, so that no block waits for the one before
// it. A column whose left neighbour in the block was an impulse then takes
// that neighbour's repaired value into its median (held between lo and hi),
// once more for every further impulse before it in a run. A block with an
// impulse whose ring has fewer than three usable values, or whose first
// column follows an impulse of the block before, is left to the scalar
// rules, taken in column order. The last block ends at column W - 3 and
// may overlap the one before it: its columns already taken are masked out,
// and the first one it takes finds its left neighbour, as repaired, among
// the samples loaded. Columns 0 and 1 must be repaired before the call.
VKIP_SP_AVX512 void RepairRow512(RepairInPlace* r, int y) {
  const int W = r->W;
  const size_t stride = r->stride;
  uint8_t* row = r->base + static_cast<size_t>(y) * stride;
  const __m512i one = _mm512_set1_epi8(1);
  __m512i before = _mm512_set1_epi8(static_cast<char>(row[1]));
  uint64_t carry = 0;  // column 1 is repaired already
  for (int x = 2; x < W - 2; x += 64) {
    const int xs = std::min(x, W - 66);
    uint8_t* p = row + xs;
    const __m512i c = _mm512_loadu_si512(p);
    const uint64_t extreme = _cvtmask64_u64(_mm512_cmple_epu8_mask(_mm512_add_epi8(c, one), one));
    const uint64_t E = extreme & (~0ull << (x - xs));
    const Medians512 m = RingMedians512(p, stride, LeftNeighbours512(before, c));
    const uint64_t stale = E & ((E << 1) | carry);
    before = c;
    carry = extreme >> 63;
    if (((E & m.few) | (stale & 1)) != 0) {
      // Impulses whose left neighbour was an impulse too, or whose ring has
      // too few usable values, by the scalar rules; the others as found.
      const uint64_t S = stale | (E & m.few);
      alignas(64) uint8_t tmp[64];
      _mm512_store_si512(tmp, m.median);
      for (uint64_t k = E; k != 0; k &= k - 1) {
        const int lane = __builtin_ctzll(k);
        const int xx = xs + lane;
        row[xx] = (S >> lane) & 1 ? r->Pixel(xx, y, row[xx]) : tmp[lane];
      }
      continue;
    }
    __m512i out = _mm512_mask_mov_epi8(c, _cvtu64_mask64(E), m.median);
    for (uint64_t again = stale; again != 0; again &= again << 1) {
      const __m512i key = _mm512_sub_epi8(LeftNeighbours512(c, out), one);
      const __m512i held = _mm512_max_epu8(m.lo, _mm512_min_epu8(key, m.hi));
      out = _mm512_mask_mov_epi8(out, _cvtu64_mask64(again), _mm512_add_epi8(held, one));
    }
    _mm512_storeu_si512(p, out);
  }
}

#undef VKIP_SP_AVX512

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
  if (vkip::IsAddressable(bitmap)) {
    VKIP_TRY(BeginImageAccess(bitmap, 0));
    if (bitmap->pixelData) {
      RepairInPlace repair{W, H, bitmap->pixelData, static_cast<size_t>(bitmap->rowStride), {}};
      const int rc = repair.Run();
      EndImageAccess(bitmap, 0, rc);
      if (rc != VKIP_OK) return rc;
      MarkImageChanged(bitmap);
      return VKIP_OK;
    }
    EndImageAccess(bitmap, 0, VKIP_OK);
  }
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
