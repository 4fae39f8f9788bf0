// 1-bit nearest resampling by whole destination bytes, and 1-bit quarter
// turns by 8 x 8 bit-block transposes. Both follow the pixel loops they
// stand in for index by index; only the way bits are moved differs.
#include "ops_bitplane_fast.h"

#include "vkbase_internal.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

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

}  // namespace

int resizeNearestBits(const Plane& src, const Plane& dst) {
  Block xs((size_t)dst.width * sizeof(int32_t));
  if (!xs.p) return VKB_ERR_FAIL;
  int32_t* mx = xs.as<int32_t>();
  for (int32_t j = 0; j < dst.width; ++j)
    mx[j] = (int32_t)(((2 * (int64_t)j + 1) * src.width) / (2 * (int64_t)dst.width));
  const size_t whole = (size_t)dst.width >> 3;
  const int tail = dst.width & 7;
  // Tables pay off over enough rows; without them (wide spans, short
  // memory) the picks are gathered bit by bit.
  PickTables tables;
  if (dst.height < 16 || !tables.build(mx, dst.width, src.width)) tables.nb = 0;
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
    const int32_t* m = mx;
    for (size_t q = 0; q < whole; ++q, m += 8) {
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
  Block strip((size_t)H + 8);
  if (!strip.p) return false;
  uint8_t* g = strip.as<uint8_t>();
  const size_t whole = (size_t)nw >> 3;
  const int tail = nw & 7;
  for (int32_t ny0 = y0; ny0 < y1; ny0 += 8) {
    const int nt = std::min<int32_t>(8, y1 - ny0);
    // g[oy]: bit 7-t holds source (oy, ox(ny0 + t)).
    if (a.a10 > 0) {
      const int64_t c = (int64_t)ny0 + b1;
      if ((c & 7) == 0) {
        const size_t byte = (size_t)(c >> 3);
        for (int32_t sy = 0; sy < H; ++sy) g[sy] = src.row(sy)[byte];
      } else {
        for (int32_t sy = 0; sy < H; ++sy) g[sy] = (uint8_t)window8(src.row(sy), c, src.stride);
      }
    } else {
      const int64_t c = (int64_t)b1 - ny0 - 7;
      if (c >= 0 && (c & 7) == 0) {
        const size_t byte = (size_t)(c >> 3);
        for (int32_t sy = 0; sy < H; ++sy) g[sy] = kReverse[src.row(sy)[byte]];
      } else {
        for (int32_t sy = 0; sy < H; ++sy) g[sy] = kReverse[window8(src.row(sy), c, src.stride)];
      }
    }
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
