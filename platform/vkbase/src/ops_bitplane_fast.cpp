// 1-bit nearest resampling by whole destination bytes, and 1-bit quarter
// turns by 8 x 8 bit-block transposes. Both follow the pixel loops they
// stand in for index by index; only the way bits are moved differs.
#include "ops_bitplane_fast.h"

#include "vkbase_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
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
struct PickTables {
  int nb = 0;
  uint8_t* tab = nullptr;   // [q][b][256]
  uint32_t* at = nullptr;   // [q][b]: source byte read (clamped to the row)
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
    store.p = VK_ALLOC(entries * (256 + sizeof(uint32_t)), 1);
    if (!store.p) return false;
    at = store.as<uint32_t>();
    tab = reinterpret_cast<uint8_t*>(at + entries);
    const uint32_t lastByte = (uint32_t)((srcWidth - 1) >> 3);
    for (size_t q = 0; q < nq; ++q) {
      const int32_t base = mx[8 * q] & ~7;
      uint8_t contrib[24] = {};
      for (size_t k = 8 * q; k < std::min<size_t>((size_t)dstWidth, 8 * q + 8); ++k)
        contrib[mx[k] - base] |= (uint8_t)(0x80u >> (k - 8 * q));
      for (int b = 0; b < nb; ++b) {
        at[q * nb + b] = std::min<uint32_t>((uint32_t)(base >> 3) + (uint32_t)b, lastByte);
        uint8_t* t = tab + (q * nb + b) * 256;
        t[0] = 0;
        for (int v = 1; v < 256; ++v) t[v] = t[v & (v - 1)] | contrib[b * 8 + 7 - __builtin_ctz((unsigned)v)];
      }
    }
    return true;
  }

  template <int NB>
  void row(const uint8_t* in, uint8_t* out, size_t whole, int tail) const {
    const uint8_t* t = tab;
    const uint32_t* a = at;
    auto byte = [&]() {
      uint32_t v = t[in[a[0]]];
      if constexpr (NB > 1) v |= t[256 + in[a[1]]];
      if constexpr (NB > 2) v |= t[512 + in[a[2]]];
      t += NB * 256;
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
    for (size_t q = 0; q <= whole; ++q) {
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
