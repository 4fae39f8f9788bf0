// 1-bit nearest resampling by whole destination bytes, 1-bit weighted
// resampling by source bytes, and 1-bit quarter turns by 8 x 8 bit-block
// transposes. Each follows the pixel loop it stands in for index by index;
// only the way bits are moved differs.
#include "ops_bitplane_fast.h"

#include "vkbase_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>

#include <immintrin.h>

namespace {

std::atomic<bool> g_bitFast{true};

constexpr std::array<uint8_t, 256> makeReverse() {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int k = 0; k < 8; ++k) r |= ((v >> k) & 1) << (7 - k);
    t[(size_t)v] = (uint8_t)r;
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReverse = makeReverse();

// Byte v of a 1-bit row as its eight pixels, 0.0f or 1.0f, first pixel first.
struct BitFloats {
  float v[256][8];
};
constexpr BitFloats makeBitFloats() {
  BitFloats t{};
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 8; ++k) t.v[v][k] = (float)((v >> (7 - k)) & 1);
  return t;
}
constexpr BitFloats kBitFloats = makeBitFloats();

inline uint32_t bitAt(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }

// The new bits of the last byte of a row of `width` pixels over the old
// byte: only the pixel bits change, the padding keeps what it held.
inline uint8_t mergeTail(uint8_t old, uint8_t bits, int pixels) {
  const uint8_t keep = (uint8_t)(0xFFu >> pixels);
  return (uint8_t)((old & keep) | (bits & ~keep));
}

// Bits c .. c+7 of a row of `stride` bytes, bit c most significant; bits
// before the row or past its bytes read 0. c may be negative.
inline uint32_t window8(const uint8_t* row, int64_t c, size_t stride) {
  const int64_t idx = c >> 3;
  const int off = (int)(c & 7);
  const uint32_t hi = idx >= 0 && (uint64_t)idx < stride ? row[idx] : 0u;
  const uint32_t lo = idx + 1 >= 0 && (uint64_t)(idx + 1) < stride ? row[idx + 1] : 0u;
  return ((((hi << 8) | lo) << off) >> 8) & 0xFFu;
}

// 8 x 8 bit matrix, row k in byte 7-k (row 0 on top), column t at bit 7-t of
// its byte; returns the transpose in the same layout.
inline uint64_t transpose8(uint64_t x) {
  uint64_t t;
  t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
  x = x ^ t ^ (t << 7);
  t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
  x = x ^ t ^ (t << 14);
  t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
  x = x ^ t ^ (t << 28);
  return x;
}

}  // namespace

namespace vkb {
void SetBitPlaneFastPaths(bool enabled) { g_bitFast.store(enabled, std::memory_order_relaxed); }
}  // namespace vkb

namespace vkbops {

bool bitPlaneFastEnabled() { return g_bitFast.load(std::memory_order_relaxed); }

namespace {

// Per destination byte q of a resized row: its picks fall in at most
// `nb` consecutive source bytes, and table b (256 entries) gives the bits
// of q that source byte b contributes. A row then costs nb look-ups a byte.
// Bytes whose picks fall alike within their source bytes share their
// tables (a reduction by a whole factor has one set for the whole row, an
// enlargement one set each period of its pattern), so that the tables a
// row reads stay in the first-level cache.
struct PickTables {
  int nb = 0;
  uint8_t* tab = nullptr;   // [set][b][256]
  uint32_t* at = nullptr;   // [q][b]: source byte read (clamped to the row)
  uint32_t* set = nullptr;  // [q]: the offset of q's tables in tab
  Block store;

  bool build(const int32_t* mx, int32_t dstWidth, int32_t srcWidth) {
    const size_t nq = ((size_t)dstWidth + 7) / 8;
    for (size_t q = 0; q < nq; ++q) {
      const size_t k1 = std::min<size_t>((size_t)dstWidth, 8 * q + 8) - 1;
      const int32_t span = mx[k1] - (mx[8 * q] & ~7);
      nb = std::max(nb, span / 8 + 1);
    }
    if (nb > 3) return false;
    const size_t entries = nq * (size_t)nb;
    if (entries * 256 > ((size_t)1 << 20)) return false;
    // The picks of every byte as its contributions, and a hash of them
    // (open addressing, twice as many slots as bytes) to find equal ones.
    size_t slots = 16;
    while (slots < 2 * nq) slots *= 2;
    store.p = VK_ALLOC(entries * (256 + sizeof(uint32_t)) + nq * (sizeof(uint32_t) + 24) + slots * sizeof(uint32_t), 1);
    if (!store.p) return false;
    at = store.as<uint32_t>();
    set = at + entries;
    uint32_t* slot = set + nq;
    uint8_t* contribs = reinterpret_cast<uint8_t*>(slot + slots);
    tab = contribs + nq * 24;
    std::fill(slot, slot + slots, UINT32_MAX);
    const uint32_t lastByte = (uint32_t)((srcWidth - 1) >> 3);
    uint32_t sets = 0;
    for (size_t q = 0; q < nq; ++q) {
      const int32_t base = mx[8 * q] & ~7;
      uint8_t* contrib = contribs + q * 24;
      std::memset(contrib, 0, 24);
      for (size_t k = 8 * q; k < std::min<size_t>((size_t)dstWidth, 8 * q + 8); ++k)
        contrib[mx[k] - base] |= (uint8_t)(0x80u >> (k - 8 * q));
      for (int b = 0; b < nb; ++b) at[q * nb + b] = std::min<uint32_t>((uint32_t)(base >> 3) + (uint32_t)b, lastByte);
      uint64_t h = 1469598103934665603ull;
      for (int i = 0; i < 24; ++i) h = (h ^ contrib[i]) * 1099511628211ull;
      size_t i = (size_t)(h ^ (h >> 29)) & (slots - 1);
      // The first byte with the same picks; the tables of a new set are
      // those of q.
      while (slot[i] != UINT32_MAX && std::memcmp(contribs + (size_t)slot[i] * 24, contrib, 24) != 0)
        i = (i + 1) & (slots - 1);
      if (slot[i] != UINT32_MAX) {
        set[q] = set[slot[i]];
        continue;
      }
      slot[i] = (uint32_t)q;
      set[q] = sets * (uint32_t)nb * 256;
      for (int b = 0; b < nb; ++b) {
        uint8_t* t = tab + (size_t)set[q] + (size_t)b * 256;
        t[0] = 0;
        for (int v = 1; v < 256; ++v) t[v] = t[v & (v - 1)] | contrib[b * 8 + 7 - __builtin_ctz((unsigned)v)];
      }
      ++sets;
    }
    return true;
  }

  template <int NB>
  void row(const uint8_t* in, uint8_t* out, size_t whole, int tail) const {
    const uint32_t* a = at;
    const uint32_t* s = set;
    auto byte = [&]() {
      const uint8_t* t = tab + *s++;
      uint32_t v = t[in[a[0]]];
      if constexpr (NB > 1) v |= t[256 + in[a[1]]];
      if constexpr (NB > 2) v |= t[512 + in[a[2]]];
      a += NB;
      return (uint8_t)v;
    };
    for (size_t q = 0; q < whole; ++q) out[q] = byte();
    if (tail) out[whole] = mergeTail(out[whole], byte(), tail);
  }
};

// Where the processor has a fast bit extract and deposit, a row is built
// from chunks of G destination bits, each taken out of one 64-bit window of
// the source row (eight bytes from the chunk's first source byte, the first
// pixel in the top bit): the extract takes the distinct picks, in order;
// where picks repeat (enlargements) the deposit spreads them over the first
// places of their runs and the repeats copy the pixel before them.
struct ChunkPlan {
  uint64_t take;    // the distinct picks in the window
  uint32_t first;   // chunk places (bit G-1 = first pixel) of the first pick of each run
  uint32_t repeat;  // the other places
  uint32_t byte;    // first source byte of the window
  uint32_t pad;
};

struct PextPlan {
  int G = 0;          // destination bits a chunk: 8, 16, 24 or 32
  int runs = 0;       // longest run of equal picks, minus one
  size_t chunks = 0;  // whole chunks of a row (the rest is gathered bit by bit)
  size_t inRow = 0;   // the first chunks, whose windows lie inside the source row
  ChunkPlan* plan = nullptr;

  static bool available() {
    static const bool fast = __builtin_cpu_supports("bmi2") &&
                             (__builtin_cpu_is("intel") || __builtin_cpu_supports("avx512f"));
    return fast;
  }

  // Chunk places: bit G-1-k for pixel k of the chunk.
  bool build(const int32_t* mx, int32_t dstWidth, size_t srcStride, ChunkPlan* store) {
    const size_t whole = (size_t)dstWidth >> 3;
    for (int g = 32; g >= 8; g -= 8) {
      const size_t n = whole * 8 / (size_t)g;
      bool fits = true;
      for (size_t c = 0; c < n && fits; ++c) {
        const int32_t p0 = (int32_t)(c * (size_t)g);
        if (mx[p0 + g - 1] - (mx[p0] & ~7) > 63) fits = false;
      }
      if (!fits) continue;
      G = g;
      chunks = n;
      inRow = n;
      plan = store;
      int longest = 0, run = 0;
      for (size_t c = 0; c < n; ++c) {
        const int32_t p0 = (int32_t)(c * (size_t)g);
        const int32_t base = mx[p0] & ~7;
        ChunkPlan& q = plan[c];
        q = ChunkPlan{0, 0, 0, (uint32_t)(base >> 3), 0};
        if ((size_t)(base >> 3) + 8 > srcStride && inRow == n) inRow = c;
        for (int k = 0; k < g; ++k) {
          const int32_t m = mx[p0 + k];
          const uint32_t place = 1u << (g - 1 - k);
          if (k > 0 && m == mx[p0 + k - 1]) {
            q.repeat |= place;
            longest = std::max(longest, ++run);
          } else {
            q.first |= place;
            q.take |= 1ull << (63 - (m - base));
            run = 0;
          }
        }
      }
      runs = longest;
      return runs <= 7;
    }
    return false;
  }
};

// One chunk from the window w (first pixel in the lowest byte's top bit).
template <int G, bool Repeats>
__attribute__((target("bmi2"))) inline void pextChunk(const ChunkPlan& q, int runs, uint64_t w, uint8_t* o) {
  uint64_t v = _pext_u64(__builtin_bswap64(w), q.take);
  if constexpr (Repeats) {
    v = _pdep_u64(v, q.first);
    for (int r = 0; r < runs; ++r) v |= (v >> 1) & q.repeat;
  }
  if constexpr (G == 32) {
    const uint32_t be = __builtin_bswap32((uint32_t)v);
    std::memcpy(o, &be, 4);
  } else if constexpr (G == 16) {
    const uint16_t be = __builtin_bswap16((uint16_t)v);
    std::memcpy(o, &be, 2);
  } else {
    for (int j = 0; j < G / 8; ++j) o[j] = (uint8_t)(v >> (G - 8 - 8 * j));
  }
}

template <int G, bool Repeats>
__attribute__((target("bmi2"))) void pextRowOf(const PextPlan& p, const uint8_t* in, size_t stride, uint8_t* out) {
  size_t c = 0;
  const ChunkPlan* q = p.plan;
  for (; c < p.inRow; ++c) {
    uint64_t w;
    std::memcpy(&w, in + q[c].byte, 8);
    pextChunk<G, Repeats>(q[c], p.runs, w, out + c * (size_t)(G / 8));
  }
  // Windows that reach past the row read its last bytes and zeros (never picked).
  for (; c < p.chunks; ++c) {
    uint8_t pad[8] = {};
    const size_t b = q[c].byte;
    std::memcpy(pad, in + b, std::min<size_t>(8, stride - b));
    uint64_t w;
    std::memcpy(&w, pad, 8);
    pextChunk<G, Repeats>(q[c], p.runs, w, out + c * (size_t)(G / 8));
  }
}

template <bool Repeats>
void pextRowRepeats(const PextPlan& p, const uint8_t* in, size_t stride, uint8_t* out) {
  switch (p.G) {
    case 32: pextRowOf<32, Repeats>(p, in, stride, out); break;
    case 24: pextRowOf<24, Repeats>(p, in, stride, out); break;
    case 16: pextRowOf<16, Repeats>(p, in, stride, out); break;
    default: pextRowOf<8, Repeats>(p, in, stride, out); break;
  }
}

void pextRow(const PextPlan& p, const uint8_t* in, size_t stride, uint8_t* out) {
  if (p.runs) {
    pextRowRepeats<true>(p, in, stride, out);
  } else {
    pextRowRepeats<false>(p, in, stride, out);
  }
}

}  // namespace

int resizeNearestBits(const Plane& src, const Plane& dst) {
  const size_t xsBytes = ((size_t)dst.width * sizeof(int32_t) + 7) & ~(size_t)7;
  const size_t whole = (size_t)dst.width >> 3;
  const int tail = dst.width & 7;
  const bool pext = PextPlan::available();
  Block xs(xsBytes + (pext ? whole * sizeof(ChunkPlan) : 0));
  if (!xs.p) return VKB_ERR_FAIL;
  int32_t* mx = xs.as<int32_t>();
  for (int32_t j = 0; j < dst.width; ++j)
    mx[j] = (int32_t)(((2 * (int64_t)j + 1) * src.width) / (2 * (int64_t)dst.width));
  PextPlan words;
  const bool useWords =
      pext && dst.height >= 16 &&
      words.build(mx, dst.width, src.stride, reinterpret_cast<ChunkPlan*>(static_cast<uint8_t*>(xs.p) + xsBytes));
  const size_t wordBytes = useWords ? words.chunks * (size_t)words.G / 8 : 0;
  // Tables pay off over enough rows; without them (wide spans, short
  // memory) the picks are gathered bit by bit.
  PickTables tables;
  if (useWords || dst.height < 16 || !tables.build(mx, dst.width, src.width)) tables.nb = 0;
  int32_t prevSy = -1;
  const uint8_t* prev = nullptr;
  for (int32_t i = 0; i < dst.height; ++i) {
    const int32_t sy = (int32_t)(((2 * (int64_t)i + 1) * src.height) / (2 * (int64_t)dst.height));
    uint8_t* out = dst.row(i);
    if (sy == prevSy) {  // a repeated source row gives the same bits
      std::memcpy(out, prev, whole);
      if (tail) out[whole] = mergeTail(out[whole], prev[whole], tail);
      continue;
    }
    const uint8_t* in = src.row(sy);
    prevSy = sy;
    prev = out;
    if (tables.nb == 1) { tables.row<1>(in, out, whole, tail); continue; }
    if (tables.nb == 2) { tables.row<2>(in, out, whole, tail); continue; }
    if (tables.nb == 3) { tables.row<3>(in, out, whole, tail); continue; }
    if (useWords) pextRow(words, in, src.stride, out);
    const int32_t* m = mx + 8 * wordBytes;
    for (size_t q = wordBytes; q < whole; ++q, m += 8) {
      out[q] = (uint8_t)((bitAt(in, m[0]) << 7) | (bitAt(in, m[1]) << 6) | (bitAt(in, m[2]) << 5) |
                         (bitAt(in, m[3]) << 4) | (bitAt(in, m[4]) << 3) | (bitAt(in, m[5]) << 2) |
                         (bitAt(in, m[6]) << 1) | bitAt(in, m[7]));
    }
    if (tail) {
      uint32_t v = 0;
      for (int k = 0; k < tail; ++k) v |= bitAt(in, m[k]) << (7 - k);
      out[whole] = mergeTail(out[whole], (uint8_t)v, tail);
    }
  }
  return VKB_OK;
}

namespace {

// Whether taps [first, first + count) sum to at least 0.75 with little
// cancellation: then a sum over bits that are all 1 stays far above one
// half whatever the float rounding.
bool fullWeight(const float* wt, int32_t first, int32_t count) {
  double sum = 0, mag = 0;
  for (int32_t k = first; k < first + count; ++k) {
    sum += wt[k];
    mag += std::fabs((double)wt[k]);
  }
  return count > 0 && sum >= 0.75 && mag <= 4.0;
}

bool cpuHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

// The column taps of every destination pixel padded to one count (up to
// 6): a pad tap repeats the pixel's last index with weight 0, and adding
// its +-0 leaves the sum as it is (up to the sign of a zero sum, which the
// threshold does not see), so each sum keeps its value.
struct ColumnTaps {
  int taps = 0;  // 0: counts differ too much, the plain loop
  const TapSpan* tx = nullptr;
  int32_t* idx = nullptr;
  float* wt = nullptr;
  // Per pixel: its first source column, and the top bits of an 8-bit
  // window from there that cover all its columns (0: wider than 8, the
  // sum is always taken); bit 0 set when its weights are full.
  int32_t* lo = nullptr;
  uint8_t* mask = nullptr;
  // The padded taps by output byte for eight lanes: [byte][tap][lane]
  // (lanes past the row's end read the byte's first pixel with weight 0).
  int32_t* laneIdx = nullptr;
  float* laneWt = nullptr;
  Block store, pixels, lanes;

  bool build(const TapSpan& t, int32_t width) {
    tx = &t;
    pixels.p = VK_ALLOC((size_t)width, sizeof(int32_t) + 1);
    if (!pixels.p) return false;
    lo = pixels.as<int32_t>();
    mask = reinterpret_cast<uint8_t*>(lo + width);
    int most = 0;
    for (int32_t j = 0; j < width; ++j) {
      most = std::max(most, (int)t.count[j]);
      int32_t a = INT32_MAX, b = -1;
      for (int32_t k = t.first[j]; k < t.first[j] + t.count[j]; ++k) {
        a = std::min(a, t.idx[k]);
        b = std::max(b, t.idx[k]);
      }
      const int32_t n = b - a + 1;
      lo[j] = b < 0 ? 0 : a;
      mask[j] = b < 0 || n > 7 ? 0 : (uint8_t)((0xFF00u >> n) & 0xFEu);
      if (fullWeight(t.wt, t.first[j], t.count[j])) mask[j] |= 1;
    }
    if (most < 2 || most > 6) return true;  // the plain loop needs no padded taps
    store.p = VK_ALLOC((size_t)width * most, sizeof(int32_t) + sizeof(float));
    if (!store.p) return false;
    idx = store.as<int32_t>();
    wt = reinterpret_cast<float*>(idx + (size_t)width * most);
    for (int32_t j = 0; j < width; ++j) {
      const int32_t f = t.first[j], c = t.count[j];
      for (int k = 0; k < most; ++k) {
        idx[(size_t)j * most + k] = k < c ? t.idx[f + k] : c ? t.idx[f + c - 1] : 0;
        wt[(size_t)j * most + k] = k < c ? t.wt[f + k] : 0.0f;
      }
    }
    taps = most;
    if (cpuHasAvx2()) {
      const size_t nq = ((size_t)width + 7) / 8;
      lanes.p = VK_ALLOC(nq * most * 8, sizeof(int32_t) + sizeof(float));
      if (!lanes.p) return false;
      laneIdx = lanes.as<int32_t>();
      laneWt = reinterpret_cast<float*>(laneIdx + nq * most * 8);
      for (size_t q = 0; q < nq; ++q)
        for (int k = 0; k < most; ++k)
          for (int l = 0; l < 8; ++l) {
            const size_t j = 8 * q + (size_t)l, at = (q * most + k) * 8 + (size_t)l;
            const bool in = j < (size_t)width;
            laneIdx[at] = idx[(in ? j : 8 * q) * most + (size_t)k];
            laneWt[at] = in ? wt[j * most + (size_t)k] : 0.0f;
          }
    }
    return true;
  }

  // Pixels j0 .. j0+n-1 as the top n bits of a byte. A pixel whose source
  // bits are all 0 is 0, one whose bits are all 1 (with full weights) is
  // 1; the others take their sums.
  template <int T>
  uint32_t byteOf(const float* acc, const uint8_t* allSet, const uint8_t* anySet, bool rowFull, int32_t j0,
                  int n) const {
    uint32_t v = 0;
    for (int t = 0; t < n; ++t) {
      const int32_t j = j0 + t;
      const uint32_t m = mask[j] & 0xFEu;
      if (m) {
        // Both rows hold one byte more than the source row (0), so the
        // window's second byte is always there.
        const uint32_t b = (uint32_t)lo[j] >> 3, sh = (uint32_t)lo[j] & 7;
        if (!((((uint32_t)anySet[b] << 8 | anySet[b + 1]) << sh >> 8) & m)) continue;
        if (rowFull && (mask[j] & 1) && ((((uint32_t)allSet[b] << 8 | allSet[b + 1]) << sh >> 8) & m) == m) {
          v |= 1u << (7 - t);
          continue;
        }
      }
      float x = 0.0f;
      if constexpr (T == 0) {
        for (int32_t k = tx->first[j]; k < tx->first[j] + tx->count[j]; ++k) x += tx->wt[k] * acc[tx->idx[k]];
      } else {
        const int32_t* ix = idx + (size_t)j * T;
        const float* w = wt + (size_t)j * T;
        for (int k = 0; k < T; ++k) x += w[k] * acc[ix[k]];
      }
      v |= (x >= 0.5f ? 1u : 0u) << (7 - t);
    }
    return v;
  }
};

// Source bytes [b0, b1) of a row into the column sums: acc += w * bit, or
// acc = 0.0f + w * bit for the first row tap.
// Four lanes at a time: each lane rounds its product and its sum as the
// scalar code does.
template <bool First>
void sumRun(float* acc, const uint8_t* in, float w, uint32_t b0, uint32_t b1) {
  const __m128 wv = _mm_set1_ps(w);
  for (uint32_t b = b0; b < b1; ++b) {
    const float* e = kBitFloats.v[in[b]];
    float* a = acc + 8 * (size_t)b;
    const __m128 p0 = _mm_mul_ps(wv, _mm_loadu_ps(e)), p1 = _mm_mul_ps(wv, _mm_loadu_ps(e + 4));
    if constexpr (First) {
      _mm_storeu_ps(a, _mm_add_ps(_mm_setzero_ps(), p0));
      _mm_storeu_ps(a + 4, _mm_add_ps(_mm_setzero_ps(), p1));
    } else {
      _mm_storeu_ps(a, _mm_add_ps(_mm_loadu_ps(a), p0));
      _mm_storeu_ps(a + 4, _mm_add_ps(_mm_loadu_ps(a + 4), p1));
    }
  }
}

// The eight pixels of output byte q in eight lanes: lane by lane the same
// products and sums, in the same order, as the scalar loop.
template <int T>
__attribute__((target("avx2"))) uint32_t laneByte(const float* acc, const int32_t* ix, const float* w) {
  __m256 v = _mm256_setzero_ps();
  for (int k = 0; k < T; ++k) {
    const __m256 a = _mm256_i32gather_ps(acc, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ix + 8 * k)), 4);
    v = _mm256_add_ps(v, _mm256_mul_ps(_mm256_loadu_ps(w + 8 * k), a));
  }
  return kReverse[(uint32_t)_mm256_movemask_ps(_mm256_cmp_ps(v, _mm256_set1_ps(0.5f), _CMP_GE_OQ))];
}

template <int T>
__attribute__((target("avx2"))) void laneRow(const ColumnTaps& c, const float* acc, const uint8_t* kinds,
                                              uint8_t* out, size_t whole, int tail) {
  const size_t outBytes = whole + (tail ? 1 : 0);
  for (size_t q = 0; q < outBytes; ++q) {
    uint32_t v = kinds[q] == 0 ? 0u : 0xFFu;
    if (kinds[q] == 2) v = laneByte<T>(acc, c.laneIdx + q * T * 8, c.laneWt + q * T * 8);
    out[q] = q < whole ? (uint8_t)v : mergeTail(out[q], (uint8_t)v, tail);
  }
}

template <bool First>
__attribute__((target("avx2"))) void sumRunAvx2(float* acc, const uint8_t* in, float w, uint32_t b0, uint32_t b1) {
  const __m256 wv = _mm256_set1_ps(w);
  for (uint32_t b = b0; b < b1; ++b) {
    const __m256 p = _mm256_mul_ps(wv, _mm256_loadu_ps(kBitFloats.v[in[b]]));
    float* a = acc + 8 * (size_t)b;
    _mm256_storeu_ps(a, _mm256_add_ps(First ? _mm256_setzero_ps() : _mm256_loadu_ps(a), p));
  }
}

}  // namespace

int resizeWeightedBits(const Plane& src, const Plane& dst, const TapSpan& tx, const TapSpan& ty) {
  // One row of column sums, a whole number of source bytes long (the
  // padding pixels of the last byte are summed too and never read), and
  // the AND and OR of the tap rows' bytes.
  const size_t srcBytes = ((size_t)src.width + 7) >> 3;
  const size_t whole = (size_t)dst.width >> 3;
  const int tail = dst.width & 7;
  const size_t outBytes = whole + (tail ? 1 : 0);
  Block store(srcBytes * (8 * sizeof(float) + 2) + 2 + outBytes * (4 * sizeof(uint32_t) + 2));
  if (!store.p) return VKB_ERR_FAIL;
  float* acc = store.as<float>();
  uint32_t* span = reinterpret_cast<uint32_t*>(acc + srcBytes * 8);  // per output byte: first, last source byte
  uint8_t* allSet = reinterpret_cast<uint8_t*>(span + 4 * outBytes);
  uint8_t* anySet = allSet + srcBytes + 1;
  uint32_t* runs = span + 2 * outBytes;  // source byte runs summed in the current row
  uint8_t* full = anySet + srcBytes + 1;  // per output byte: full column weights
  uint8_t* kinds = full + outBytes;                                  // per output byte, in the current row
  ColumnTaps cols;
  if (!cols.build(tx, dst.width)) return VKB_ERR_FAIL;
  const bool avx2 = cpuHasAvx2();
  // An output byte whose source bytes (every tap of its pixels) are all 0
  // is 0: each pixel's sum is +-0. Where they are all 1, each sum is the
  // product of the row and column weight sums, rounded: with full weights
  // on both sides it is 1 (0.5 at the least). Other bytes take the sums.
  for (size_t q = 0; q < outBytes; ++q) {
    const int32_t j0 = (int32_t)(8 * q), j1 = std::min<int32_t>(dst.width, j0 + 8);
    uint32_t lo = UINT32_MAX, hi = 0;
    bool f = true;
    for (int32_t j = j0; j < j1; ++j) {
      f = f && fullWeight(tx.wt, tx.first[j], tx.count[j]);
      for (int32_t k = tx.first[j]; k < tx.first[j] + tx.count[j]; ++k) {
        lo = std::min(lo, (uint32_t)tx.idx[k] >> 3);
        hi = std::max(hi, (uint32_t)tx.idx[k] >> 3);
      }
    }
    full[q] = f;
    span[2 * q] = lo;
    span[2 * q + 1] = hi;
  }
  for (int32_t i = 0; i < dst.height; ++i) {
    const int32_t k0 = ty.first[i], k1 = k0 + ty.count[i];
    const bool rowFull = fullWeight(ty.wt, k0, ty.count[i]);
    std::memset(allSet, k0 == k1 ? 0 : 0xFF, srcBytes);
    std::memset(anySet, 0, srcBytes + 1);
    allSet[srcBytes] = 0;
    for (int32_t k = k0; k < k1; ++k) {
      const uint8_t* in = src.row(ty.idx[k]);
      for (size_t b = 0; b < srcBytes; ++b) {
        allSet[b] &= in[b];
        anySet[b] |= in[b];
      }
    }
    // Column sums over the row taps, term by term as the per-pixel loop
    // adds them (its sums start at 0.0f), for the mixed output bytes only.
    uint8_t* out = dst.row(i);
    if (src.width & 7) {  // the padding pixels of the last byte count as neither
      const uint8_t pad = (uint8_t)(0xFFu >> (src.width & 7));
      allSet[srcBytes - 1] |= pad;
      anySet[srcBytes - 1] &= (uint8_t)~pad;
    }
    auto kind = [&](size_t q) {  // 0: all 0, 1: all 1, 2: mixed
      const uint32_t lo = span[2 * q], hi = span[2 * q + 1];
      if (lo > hi) return 0;  // no taps: every sum is 0
      uint32_t all = 0xFF, any = 0;
      for (uint32_t b = lo; b <= hi; ++b) {
        all &= allSet[b];
        any |= anySet[b];
      }
      return !any ? 0 : (all == 0xFF && rowFull && full[q]) ? 1 : 2;
    };
    bool mixed = false;
    for (size_t q = 0; q < outBytes; ++q) {
      kinds[q] = (uint8_t)kind(q);
      mixed = mixed || kinds[q] == 2;
    }
    if (mixed) {
      // The source bytes the mixed output bytes read, as runs (the spans
      // only grow along the row), are the only ones summed.
      size_t nRuns = 0;
      for (size_t q = 0; q < outBytes; ++q) {
        if (kinds[q] != 2) continue;
        if (nRuns && span[2 * q] <= runs[2 * nRuns - 1]) {
          runs[2 * nRuns - 1] = std::max(runs[2 * nRuns - 1], span[2 * q + 1] + 1);
        } else {
          runs[2 * nRuns] = span[2 * q];
          runs[2 * nRuns + 1] = span[2 * q + 1] + 1;
          ++nRuns;
        }
      }
      for (int32_t k = k0; k < k1; ++k) {
        const uint8_t* in = src.row(ty.idx[k]);
        const float w = ty.wt[k];
        for (size_t r = 0; r < nRuns; ++r) {
          if (avx2) {
            if (k == k0) sumRunAvx2<true>(acc, in, w, runs[2 * r], runs[2 * r + 1]);
            else sumRunAvx2<false>(acc, in, w, runs[2 * r], runs[2 * r + 1]);
          } else if (k == k0) {
            sumRun<true>(acc, in, w, runs[2 * r], runs[2 * r + 1]);
          } else {
            sumRun<false>(acc, in, w, runs[2 * r], runs[2 * r + 1]);
          }
        }
      }
    }
    // Column taps of the mixed bytes, then the threshold at one half.
    if (cols.laneIdx) {
      switch (cols.taps) {
        case 2: laneRow<2>(cols, acc, kinds, out, whole, tail); continue;
        case 3: laneRow<3>(cols, acc, kinds, out, whole, tail); continue;
        case 4: laneRow<4>(cols, acc, kinds, out, whole, tail); continue;
        case 5: laneRow<5>(cols, acc, kinds, out, whole, tail); continue;
        default: laneRow<6>(cols, acc, kinds, out, whole, tail); continue;
      }
    }
    for (size_t q = 0; q < outBytes; ++q) {
      uint32_t v = kinds[q] == 0 ? 0u : 0xFFu;
      if (kinds[q] == 2) {
        const int32_t j0 = (int32_t)(8 * q), n = q < whole ? 8 : tail;
        switch (cols.taps) {
          case 2: v = cols.byteOf<2>(acc, allSet, anySet, rowFull, j0, n); break;
          case 3: v = cols.byteOf<3>(acc, allSet, anySet, rowFull, j0, n); break;
          case 4: v = cols.byteOf<4>(acc, allSet, anySet, rowFull, j0, n); break;
          case 5: v = cols.byteOf<5>(acc, allSet, anySet, rowFull, j0, n); break;
          case 6: v = cols.byteOf<6>(acc, allSet, anySet, rowFull, j0, n); break;
          default: v = cols.byteOf<0>(acc, allSet, anySet, rowFull, j0, n); break;
        }
      }
      out[q] = q < whole ? (uint8_t)v : mergeTail(out[q], (uint8_t)v, tail);
    }
  }
  return VKB_OK;
}

namespace {

// Destination bytes q .. q + 3 of the nt rows of one strip, 32 pixels at
// once: the column bytes of the 32 source rows the pixels read (g[i] for
// pixel i, in destination order after the load's reordering) give one
// destination row each through the mask of one of their bits.
__attribute__((target("avx2"))) void turnStripAvx2(const uint8_t* g, int32_t b0, bool ascending, size_t whole,
                                                   int nt, uint8_t* const* rows, size_t* done) {
  // Within each group of eight pixels the first goes to the top bit of its
  // byte, which the mask takes from the last byte of the group.
  const __m256i flip = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                        7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  size_t q = 0;
  for (; q + 4 <= whole; q += 4) {
    const int64_t n0 = (int64_t)q * 8;
    __m256i v;
    if (ascending) {
      v = _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + n0 + b0)), flip);
    } else {
      // Pixel i reads g[b0 - n0 - i]: the groups of eight come in reverse
      // order and each group's bytes already stand last pixel first.
      v = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + (b0 - n0 - 31))), 0x1B);
    }
    for (int t = 0; t < nt; ++t) {
      const uint32_t m = (uint32_t)_mm256_movemask_epi8(_mm256_slli_epi16(v, t));
      std::memcpy(rows[t] + q, &m, 4);
    }
  }
  *done = q;
}

}  // namespace

bool turnQuarterBits(const Plane& src, const Plane& dst, const Dihedral& a, int32_t y0, int32_t y1) {
  if (!bitPlaneFastEnabled() || a.a00 != 0 || src.bpp != 1 || dst.bpp != 1) return false;
  if (dst.width != src.height || dst.height != src.width || !src.data || !dst.data || y0 < 0) return false;
  if (y1 < 0 || y1 > dst.height) y1 = dst.height;
  if (y0 >= y1) return true;
  // Destination pixel (nx, ny) reads source (oy, ox) = (a01 * nx + b0, a10 * ny + b1).
  const int32_t b0 = a.a01 < 0 ? src.height - 1 : 0;
  const int32_t b1 = a.a10 < 0 ? src.width - 1 : 0;
  const int32_t H = src.height, nw = dst.width;
  // Eight strips of eight destination rows at a time: one 64-bit window of
  // every source row gives the column bytes of all eight.
  const size_t gs = (size_t)H + 8;
  Block strip(8 * gs);
  if (!strip.p) return false;
  uint8_t* gAll = strip.as<uint8_t>();
  const size_t whole = (size_t)nw >> 3;
  const int tail = nw & 7;
  for (int32_t ny0 = y0; ny0 < y1; ny0 += 8) {
    const int nt = std::min<int32_t>(8, y1 - ny0);
    const int slot = (int)(((ny0 - y0) >> 3) & 7);
    if (slot == 0) {
      // gAll[t * gs + oy]: bit 7-k holds source (oy, ox(ny0 + 8t + k)).
      const int32_t strips = std::min<int32_t>(8, (y1 - ny0 + 7) >> 3);
      // The window's first column: strip 0's (ascending) or strip 7's (descending).
      const int64_t c = a.a10 > 0 ? (int64_t)ny0 + b1 : (int64_t)b1 - ny0 - 63;
      const int64_t idx = c >> 3;
      const int off = (int)(c & 7);
      const size_t stride = src.stride;
      if (idx >= 0 && (uint64_t)idx + 9 <= stride) {
        for (int32_t sy = 0; sy < H; ++sy) {
          const uint8_t* r = src.row(sy) + idx;
          uint64_t w;
          std::memcpy(&w, r, 8);
          w = __builtin_bswap64(w);
          if (off) w = (w << off) | (uint64_t)(r[8] >> (8 - off));
          if (a.a10 > 0) {
            for (int t = 0; t < strips; ++t) gAll[(size_t)t * gs + (size_t)sy] = (uint8_t)(w >> (56 - 8 * t));
          } else {
            for (int t = 0; t < strips; ++t) gAll[(size_t)t * gs + (size_t)sy] = kReverse[(uint8_t)(w >> (8 * t))];
          }
        }
      } else {
        for (int32_t sy = 0; sy < H; ++sy) {
          const uint8_t* r = src.row(sy);
          for (int t = 0; t < strips; ++t) {
            gAll[(size_t)t * gs + (size_t)sy] =
                a.a10 > 0 ? (uint8_t)window8(r, c + 8 * t, stride) : kReverse[window8(r, c + 56 - 8 * t, stride)];
          }
        }
      }
    }
    const uint8_t* g = gAll + (size_t)slot * gs;
    uint8_t* rows[8];
    for (int t = 0; t < nt; ++t) rows[t] = dst.row(ny0 + t);
    // Destination byte q of these rows: the 8 x 8 block of source rows
    // oy(8q .. 8q+7), transposed.
    size_t q0 = 0;
    if (cpuHasAvx2()) turnStripAvx2(g, b0, a.a01 > 0, whole, nt, rows, &q0);
    for (size_t q = q0; q <= whole; ++q) {
      const int kmax = q < whole ? 8 : tail;
      if (kmax == 0) break;
      uint64_t x = 0;
      const int64_t n0 = (int64_t)q * 8;
      if (kmax == 8 && a.a01 > 0) {
        std::memcpy(&x, g + n0 + b0, 8);
        x = __builtin_bswap64(x);
      } else if (kmax == 8) {
        std::memcpy(&x, g + (b0 - n0 - 7), 8);  // descending rows: little-endian order
      } else {
        for (int k = 0; k < kmax; ++k) x |= (uint64_t)g[a.a01 * (n0 + k) + b0] << (56 - 8 * k);
      }
      x = transpose8(x);
      if (kmax == 8) {
        for (int t = 0; t < nt; ++t) rows[t][q] = (uint8_t)(x >> (56 - 8 * t));
      } else {
        for (int t = 0; t < nt; ++t) rows[t][q] = mergeTail(rows[t][q], (uint8_t)(x >> (56 - 8 * t)), kmax);
      }
    }
  }
  return true;
}

}  // namespace vkbops
