// Point operations, combining, sample conversions, bit shifting and the
// linear window of a display table.
#include "pixutil_internal.h"

#include <immintrin.h>

#include <cstdlib>

namespace {

using vkp::Layout;

size_t SampleCount(const Layout& L) { return static_cast<size_t>(L.width) * L.channels * L.height; }

uint32_t Widen8To(uint32_t v, int maxv) {
  return maxv == 255 ? v : maxv == 4095 ? ((v << 4) | (v >> 4)) : v * 257u;
}
uint32_t To16(uint32_t v, int maxv) { return maxv == 65535 ? v : maxv == 4095 ? ((v << 4) | (v >> 8)) : v * 257u; }
uint32_t From16(uint32_t w, int maxv) { return maxv == 65535 ? w : maxv == 4095 ? (w >> 4) : (w >> 8); }

// Grey level 0..255 of a pixel (signed data ordered by value).
int Level8(const Layout& L, const uint16_t* px) {
  if (L.channels == 3) return vkp::To8(vkp::Brightness(px[0], px[1], px[2]), L.maxv);
  unsigned v = px[0];
  if (L.isSigned && L.maxv == 65535) v ^= 0x8000u;
  return vkp::To8(static_cast<int>(v), L.maxv);
}

int ColourBrightness(COLORREF c) { return vkp::Brightness(GetBValue(c), GetGValue(c), GetRValue(c)); }

void PutColour(const Layout& L, uint16_t* px, COLORREF c) {
  if (L.channels == 3) {
    px[0] = static_cast<uint16_t>(Widen8To(GetBValue(c), L.maxv));
    px[1] = static_cast<uint16_t>(Widen8To(GetGValue(c), L.maxv));
    px[2] = static_cast<uint16_t>(Widen8To(GetRValue(c), L.maxv));
  } else {
    uint32_t v = Widen8To(static_cast<uint32_t>(ColourBrightness(c)), L.maxv);
    if (L.isSigned && L.maxv == 65535) v ^= 0x8000u;
    px[0] = static_cast<uint16_t>(v);
  }
}

bool KnownCombine(int op) {
  switch (op) {
    case 0: case 0x100: case 0x120: case 0x300: case 0x400: case 0x500: case 0x700: case 0x800:
    case 0x900: case 0xA00: case 0x1010: case 0x1400: return true;
    default: return false;
  }
}

inline uint32_t Combine(int op, uint32_t d, uint32_t s, uint32_t maxv) {
  switch (op) {
    case 0x100: return d > s ? d : s;
    case 0x300: return d + s > maxv ? maxv : d + s;
    case 0x400: return d > s ? d - s : 0;
    case 0x500: return s > d ? s - d : 0;
    case 0x700: return (d + s + 1) / 2;
    case 0x800: return d > s ? d - s : s - d;
    case 0x900: return static_cast<uint32_t>((static_cast<uint64_t>(d) * s) / maxv);
    case 0xA00: return d < s ? d : s;
    case 0x1400: return (d ^ s) & maxv;
    default: return s;  // 0, 0x120, 0x1010
  }
}

// ---- Direct paths on addressable data ----
// They give the bytes the plane passes give: the per-pixel work is the same
// code (index maps are built by running it on a row that holds every index
// once), only the decoding of whole images into planes is left out.

// The threshold and inversion of `pixels` decoded pixels, shared by the
// plane pass and the index maps.
void ThresholdPixels(uint16_t* p, const Layout& l, size_t pixels, int64_t level, int64_t upper, COLORREF dark,
                     COLORREF bright) {
  uint16_t dk[3], br[3];
  PutColour(l, dk, dark);
  PutColour(l, br, bright);
  for (size_t i = 0; i < pixels; ++i) {
    uint16_t* px = p + i * l.channels;
    const int64_t v = Level8(l, px);
    const uint16_t* c = (v >= level && v <= upper) ? br : dk;
    for (int k = 0; k < l.channels; ++k) px[k] = c[k];
  }
}

void InvertSamples(uint16_t* p, const Layout& l, size_t samples) {
  for (size_t i = 0; i < samples; ++i) p[i] = static_cast<uint16_t>(l.maxv - p[i]);
}

// Scoped access to the stored bytes of an addressable bitmap.
struct DirectData {
  BitmapRecord* bmp = nullptr;
  uint8_t* data = nullptr;
  size_t stride = 0;
  int Open(const BitmapRecord* b) {
    int r = BeginImageAccess(const_cast<BitmapRecord*>(b), 0);
    if (r != 1) return r;
    bmp = const_cast<BitmapRecord*>(b);
    data = bmp->pixelData;
    stride = static_cast<size_t>(bmp->rowStride);
    return data ? 1 : VKB_ERR_FAIL;
  }
  ~DirectData() {
    if (bmp) EndImageAccess(bmp, 0, 1);
  }
  uint8_t* Row(int y) const { return data + stride * static_cast<size_t>(y); }
};

// Index -> index map of a per-pixel operation on data of 1..8 bits: the
// operation runs, through the generic decoding and encoding, on one row that
// holds every index once. pixelOp(plane, layout, pixels).
template <class PixelOp>
void BuildIndexMap(const Layout& L, PixelOp pixelOp, uint8_t* map) {
  const int d = L.depth, n = 1 << d;
  Layout S = L;
  S.width = n;
  S.height = 1;
  S.stride = (n * d + 7) / 8;
  uint8_t row[256] = {}, out[256] = {};
  uint16_t plane[256 * 3];
  for (int i = 0; i < n; ++i) vkp::detail::WriteBits(row, i, d, S.stride, static_cast<unsigned>(i));
  vkp::DecodeRow<uint16_t>(S, row, 0, n, plane);
  pixelOp(plane, S, static_cast<size_t>(n));
  vkp::EncodeRow<uint16_t>(S, plane, 0, n, out);
  for (int i = 0; i < n; ++i) map[i] = static_cast<uint8_t>(vkp::detail::ReadBits(out, i, d, S.stride));
}

// Applies an index map to every region pixel of an addressable bitmap of
// 1..8 bits; whole bytes of 1, 2, 4 and 8-bit data go through a byte table.
int ApplyIndexMap(BitmapRecord* bmp, const Layout& L, const uint8_t* map) {
  const int d = L.depth;
  const bool packed = d == 1 || d == 2 || d == 4 || d == 8;
  vkp::Buf<uint8_t> table;
  if (!table.alloc(256)) return VKB_ERR_FAIL;
  const int perByte = packed ? 8 / d : 1;
  if (packed) {
    for (int v = 0; v < 256; ++v) {
      unsigned b = 0;
      for (int k = 0; k < perByte; ++k) {
        const int shift = 8 - d * (k + 1);
        b |= static_cast<unsigned>(map[(v >> shift) & ((1 << d) - 1)]) << shift;
      }
      table[static_cast<size_t>(v)] = static_cast<uint8_t>(b);
    }
  }
  DirectData img;
  int rc = img.Open(bmp);
  if (rc != 1) return rc;
  if (d == 8) {
    // Whole spans of bytes: sixteen at a time for the maps of an inversion
    // (255 - v) and of a two-level threshold (one interval of indexes takes
    // one value, all others the other), through the table otherwise.
    bool inverse = true;
    for (int i = 0; i < 256; ++i) inverse = inverse && map[i] == 255 - i;
    int lo = 0;
    while (lo < 256 && map[lo] == map[0]) ++lo;
    int hi = lo;
    while (hi < 256 && map[hi] == map[lo]) ++hi;
    int tail = hi;
    while (tail < 256 && map[tail] == map[0]) ++tail;
    if (lo == 256) { lo = 0; hi = 256; }  // one value for every index
    // Indexes in [lo, hi) take map[lo], the others map[0].
    const bool twoLevel = tail == 256;
    const uint8_t inside = map[lo & 255], outside = map[0];
    const __m128i span = _mm_set1_epi8(static_cast<char>((hi - lo - 1) ^ 0x80));
    const __m128i vin = _mm_set1_epi8(static_cast<char>(inside)), vout = _mm_set1_epi8(static_cast<char>(outside));
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80)), ones = _mm_set1_epi8(static_cast<char>(0xFF));
    const uint8_t* t = table.p;
    for (int y = 0; y < L.height; ++y) {
      uint8_t* row = img.Row(y);
      vkp::ForEachRun(bmp, y, [&](int a, int b) {
        uint8_t* p = row + a;
        uint8_t* const e = row + b;
        if (inverse || twoLevel) {
          for (; p + 16 <= e; p += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            if (inverse) {
              v = _mm_xor_si128(v, ones);
            } else {
              // v - lo <= hi - 1 - lo as unsigned bytes (signed compare after flipping the top bit).
              const __m128i off = _mm_xor_si128(_mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo))), flip);
              const __m128i out = _mm_cmpgt_epi8(off, span);
              v = _mm_or_si128(_mm_and_si128(out, vout), _mm_andnot_si128(out, vin));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
          }
        }
        for (; p < e; ++p) *p = t[*p];
      });
    }
    return 1;
  }
  for (int y = 0; y < L.height; ++y) {
    uint8_t* row = img.Row(y);
    vkp::ForEachRun(bmp, y, [&](int a, int b) {
      int x = a;
      if (packed) {
        for (; x < b && x % perByte != 0; ++x)
          vkp::detail::WriteBits(row, x, d, L.stride, map[vkp::detail::ReadBits(row, x, d, L.stride)]);
        const int wholeEnd = x + (b - x) / perByte * perByte;
        for (uint8_t* q = row + x / perByte; x < wholeEnd; x += perByte, ++q) *q = table[*q];
      }
      for (; x < b; ++x)
        vkp::detail::WriteBits(row, x, d, L.stride, map[vkp::detail::ReadBits(row, x, d, L.stride)]);
    });
  }
  return 1;
}

// Stored byte positions of blue, green and red in 24 and 32-bit data.
void ColourBytes(const Layout& L, int* b, int* g, int* r) {
  *g = 1;
  if (L.order == 1) { *b = 0; *r = 2; }
  else { *b = 2; *r = 0; }
}

// The patterns of the 24 and 32-bit threshold: weights of the three stored
// bytes, the bounds of the weighted sum, and per byte of a 16-byte step the
// pixel starts, the kept fourth bytes and the dark and dark ^ bright colours.
struct ThresholdPatterns {
  int16_t w[3], lo, up;
  alignas(16) uint8_t starts[16], keep[16], dark[16], flip[16];
};

// Two steps of Threshold24's 16-byte loop at a time, one in each 128-bit
// lane (the high lane starts `advance` bytes on), with the same byte
// operations in each lane. Returns where it stopped: fewer than
// advance + 18 bytes before e.
#pragma GCC push_options
#pragma GCC target("avx2")
// The lambdas below return vectors; they are only called from here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
uint8_t* ThresholdSteps256(uint8_t* q, uint8_t* const e, int bpp, const ThresholdPatterns& t) {
  const size_t advance = bpp == 3 ? 15 : 16;
  auto pattern = [](const uint8_t* b) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(b)));
  };
  const __m256i zero = _mm256_setzero_si256();
  const __m256i w0 = _mm256_set1_epi16(t.w[0]), w1 = _mm256_set1_epi16(t.w[1]), w2 = _mm256_set1_epi16(t.w[2]);
  const __m256i vlo = _mm256_set1_epi16(t.lo), vup = _mm256_set1_epi16(t.up);
  const __m256i vstarts = pattern(t.starts), vkeep = pattern(t.keep), vdark = pattern(t.dark),
                vflip = pattern(t.flip);
  auto load = [advance](const uint8_t* p) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + advance)), 1);
  };
  for (; q + advance + 18 <= e; q += 2 * advance) {
    const __m256i va = load(q), vb = load(q + 1), vc = load(q + 2);
    __m256i lv[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i x = h ? _mm256_unpackhi_epi8(va, zero) : _mm256_unpacklo_epi8(va, zero);
      const __m256i y = h ? _mm256_unpackhi_epi8(vb, zero) : _mm256_unpacklo_epi8(vb, zero);
      const __m256i z = h ? _mm256_unpackhi_epi8(vc, zero) : _mm256_unpacklo_epi8(vc, zero);
      const __m256i v = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(x, w0), _mm256_mullo_epi16(y, w1)),
                                         _mm256_mullo_epi16(z, w2));
      lv[h] = _mm256_and_si256(_mm256_cmpgt_epi16(v, vlo), _mm256_cmpgt_epi16(vup, v));
    }
    __m256i m = _mm256_and_si256(_mm256_packs_epi16(lv[0], lv[1]), vstarts);
    m = _mm256_or_si256(_mm256_or_si256(m, _mm256_slli_si256(m, 1)), _mm256_slli_si256(m, 2));
    if (bpp == 4) m = _mm256_or_si256(m, _mm256_slli_si256(m, 1));  // harmless: byte 3 is kept below
    const __m256i colour = _mm256_xor_si256(vdark, _mm256_and_si256(m, vflip));
    if (bpp == 4) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q),
                          _mm256_or_si256(_mm256_and_si256(va, vkeep), _mm256_andnot_si256(vkeep, colour)));
    } else {
      // Bytes 0..14 of each lane only, as in the 16-byte loop.
      const __m128i lo = _mm256_castsi256_si128(colour), hi = _mm256_extracti128_si256(colour, 1);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q), lo);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 7), _mm_srli_si128(lo, 7));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 15), hi);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 22), _mm_srli_si128(hi, 7));
    }
  }
  return q;
}
#pragma GCC diagnostic pop
#pragma GCC pop_options

int Threshold24(BitmapRecord* bmp, const Layout& L, int64_t level, int64_t upper, COLORREF dark, COLORREF bright) {
  // The three stored bytes of each colour, as the encoder writes them.
  uint8_t dk[4] = {}, br[4] = {};
  uint16_t px[3];
  Layout one = L;
  one.width = 1;
  PutColour(L, px, dark);
  vkp::EncodeRow<uint16_t>(one, px, 0, 1, dk);
  PutColour(L, px, bright);
  vkp::EncodeRow<uint16_t>(one, px, 0, 1, br);
  int ob, og, orr;
  ColourBytes(L, &ob, &og, &orr);
  const int bpp = L.depth / 8;
  // Levels are 0..255: the bounds clamped to 0..256 and -1..255 select the same.
  const int lv = level < 0 ? 0 : level > 256 ? 256 : static_cast<int>(level);
  const int up = upper < -1 ? -1 : upper > 255 ? 255 : static_cast<int>(upper);
  DirectData img;
  int rc = img.Open(bmp);
  if (rc != 1) return rc;
  // Sixteen bytes at a time: the brightness (2 r + 5 g + b + 4) >> 3 is
  // taken at every byte as if a pixel began there, with the weights of the
  // stored byte order, and the decisions of the bytes where pixels do begin
  // are spread over their pixels. 24-bit: five pixels per step (the
  // sixteenth byte is the next step's). 32-bit: four pixels, the fourth
  // byte of each kept.
  ThresholdPatterns pat;
  pat.w[ob] = 1;
  pat.w[og] = 5;
  pat.w[orr] = 2;
  // (s + 4) >> 3 in [lv, up] for the weighted sum s: 8 lv - 4 <= s < 8 up + 4.
  pat.lo = static_cast<int16_t>(8 * lv - 5);
  pat.up = static_cast<int16_t>(8 * up + 4);
  for (int j = 0; j < 16; ++j) {
    const int k = j % bpp;
    pat.starts[j] = k == 0 && (bpp == 4 || j < 15) ? 0xFF : 0;
    pat.keep[j] = k == 3 ? 0xFF : 0;
    pat.dark[j] = k < 3 ? dk[k] : 0;
    pat.flip[j] = k < 3 ? static_cast<uint8_t>(dk[k] ^ br[k]) : 0;
  }
  auto pattern = [](const uint8_t* b) { return _mm_load_si128(reinterpret_cast<const __m128i*>(b)); };
  const __m128i w0 = _mm_set1_epi16(pat.w[0]), w1 = _mm_set1_epi16(pat.w[1]), w2 = _mm_set1_epi16(pat.w[2]);
  const __m128i zero = _mm_setzero_si128();
  const __m128i vlo = _mm_set1_epi16(pat.lo), vup = _mm_set1_epi16(pat.up);
  const __m128i vstarts = pattern(pat.starts), vkeep = pattern(pat.keep), vdark = pattern(pat.dark),
                vflip = pattern(pat.flip);
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const size_t advance = bpp == 3 ? 15 : 16;
  auto levels = [&](__m128i a, __m128i b, __m128i c, bool high) {
    const __m128i x = high ? _mm_unpackhi_epi8(a, zero) : _mm_unpacklo_epi8(a, zero);
    const __m128i y = high ? _mm_unpackhi_epi8(b, zero) : _mm_unpacklo_epi8(b, zero);
    const __m128i z = high ? _mm_unpackhi_epi8(c, zero) : _mm_unpacklo_epi8(c, zero);
    const __m128i v =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x, w0), _mm_mullo_epi16(y, w1)), _mm_mullo_epi16(z, w2));
    return _mm_and_si128(_mm_cmpgt_epi16(v, vlo), _mm_cmpgt_epi16(vup, v));
  };
  for (int y = 0; y < L.height; ++y) {
    uint8_t* row = img.Row(y);
    vkp::ForEachRun(bmp, y, [&](int a, int b) {
      uint8_t* q = row + static_cast<size_t>(a) * bpp;
      uint8_t* const e = row + static_cast<size_t>(b) * bpp;
      if (avx2) {
        uint8_t* const start = q;
        q = ThresholdSteps256(q, e, bpp, pat);
        a += static_cast<int>((q - start) / bpp);
      }
      for (; q + 18 <= e; q += advance, a += static_cast<int>(advance) / bpp) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 1));
        const __m128i vc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + 2));
        __m128i m = _mm_and_si128(_mm_packs_epi16(levels(va, vb, vc, false), levels(va, vb, vc, true)), vstarts);
        m = _mm_or_si128(_mm_or_si128(m, _mm_slli_si128(m, 1)), _mm_slli_si128(m, 2));
        if (bpp == 4) m = _mm_or_si128(m, _mm_slli_si128(m, 1));  // harmless: byte 3 is kept below
        const __m128i colour = _mm_xor_si128(vdark, _mm_and_si128(m, vflip));
        if (bpp == 4) {
          _mm_storeu_si128(reinterpret_cast<__m128i*>(q),
                           _mm_or_si128(_mm_and_si128(va, vkeep), _mm_andnot_si128(vkeep, colour)));
        } else {
          const __m128i out = colour;
          // Bytes 0..14 only: a store over the sixteenth byte would stall the
          // next step's loads, which begin there.
          _mm_storel_epi64(reinterpret_cast<__m128i*>(q), out);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(q + 7), _mm_srli_si128(out, 7));
        }
      }
      for (uint8_t* p = q; a < b; ++a, p += bpp) {
        const int v = vkp::Brightness(p[ob], p[og], p[orr]);
        const uint8_t* c = (v >= lv && v <= up) ? br : dk;
        p[0] = c[0];
        p[1] = c[1];
        p[2] = c[2];
      }
    });
  }
  return 1;
}

int Invert24(BitmapRecord* bmp, const Layout& L) {
  const int bpp = L.depth / 8;
  DirectData img;
  int rc = img.Open(bmp);
  if (rc != 1) return rc;
  for (int y = 0; y < L.height; ++y) {
    uint8_t* row = img.Row(y);
    vkp::ForEachRun(bmp, y, [&](int a, int b) {
      // Every byte of a 24-bit run, the first three of each 32-bit pixel.
      uint8_t* p = row + static_cast<size_t>(a) * bpp;
      uint8_t* const e = row + static_cast<size_t>(b) * bpp;
      const __m128i mask = bpp == 3 ? _mm_set1_epi8(static_cast<char>(0xFF)) : _mm_set1_epi32(0x00FFFFFF);
      for (; p + 16 <= e; p += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), mask));
      for (int k = 0; p < e; ++p, ++k)
        if (bpp == 3 || k % 4 != 3) *p = static_cast<uint8_t>(255 - *p);
    });
  }
  return 1;
}

// An addressable 8-bit grey bitmap seen through its index <-> level tables.
struct Grey8 {
  uint8_t dec[256];  // stored index -> grey level (as DecodeRow gives it)
  uint8_t enc[256];  // grey level -> stored index (as EncodeRow writes it)
  bool plain = true;     // both tables are the identity
  bool roundTrip = true; // enc[dec[i]] == i for every index
};

bool GetGrey8(const BitmapRecord* b, const Layout& L, Grey8* g) {
  if (L.depth != 8 || L.channels != 1 || !VkbIsAddressable(b)) return false;
  for (int i = 0; i < 256; ++i) {
    g->dec[i] = !L.indexed ? static_cast<uint8_t>(i) : i < L.paletteCount ? L.palette[i].rgbRed : 0;
    g->enc[i] = L.indexed ? L.nearestGrey[i] : static_cast<uint8_t>(i);
    if (g->dec[i] != i || g->enc[i] != i) g->plain = false;
  }
  for (int i = 0; i < 256; ++i)
    if (g->enc[g->dec[i]] != i) g->roundTrip = false;
  return true;
}

// Combining spans of 8-bit levels, sixteen at a time.
inline __m128i Combine16(int op, __m128i d, __m128i s) {
  switch (op) {
    case 0x100: return _mm_max_epu8(d, s);
    case 0x300: return _mm_adds_epu8(d, s);
    case 0x400: return _mm_subs_epu8(d, s);
    case 0x500: return _mm_subs_epu8(s, d);
    case 0x700: return _mm_avg_epu8(d, s);
    case 0x800: return _mm_or_si128(_mm_subs_epu8(d, s), _mm_subs_epu8(s, d));
    case 0x900: {
      // floor(t / 255) for t = d * s <= 65025 as (t + 1 + ((t + 1) >> 8)) >> 8.
      const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
      __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)), one);
      __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero)), one);
      lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
      hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
      return _mm_packus_epi16(lo, hi);
    }
    case 0xA00: return _mm_min_epu8(d, s);
    case 0x1400: return _mm_xor_si128(d, s);
    default: return s;
  }
}

template <int Op>
void CombineSpanPlain(uint8_t* d, const uint8_t* s, int n) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), Combine16(Op, a, b));
  }
  for (; i < n; ++i) d[i] = static_cast<uint8_t>(Combine(Op, d[i], s[i], 255));
}

using SpanFn = void (*)(uint8_t*, const uint8_t*, int);

SpanFn PlainSpan(int op) {
  switch (op) {
    case 0x100: return CombineSpanPlain<0x100>;
    case 0x300: return CombineSpanPlain<0x300>;
    case 0x400: return CombineSpanPlain<0x400>;
    case 0x500: return CombineSpanPlain<0x500>;
    case 0x700: return CombineSpanPlain<0x700>;
    case 0x800: return CombineSpanPlain<0x800>;
    case 0x900: return CombineSpanPlain<0x900>;
    case 0xA00: return CombineSpanPlain<0xA00>;
    case 0x1400: return CombineSpanPlain<0x1400>;
    default: return [](uint8_t* d, const uint8_t* s, int n) { std::memmove(d, s, static_cast<size_t>(n)); };
  }
}

// The rows of a combine of one grey sample width on directly addressed data
// (the rectangle already clipped: rows y0..y1, columns x0..x1 relative to
// it); span(dp, sp, n) combines n samples. A source sharing the
// destination's data is copied first, so that it is seen with its old
// samples. Only destination pixels inside its region change.
template <class T, class Span>
int CombineGreyRows(BitmapRecord* dst, const BitmapRecord* src, long x, long y, long sourceX, long sourceY, long x0,
                    long y0, long x1, long y1, Span span) {
  DirectData di, si;
  int rc = di.Open(dst);
  if (rc != 1) return rc;
  rc = si.Open(src);
  if (rc != 1) return rc;
  const size_t cols = static_cast<size_t>(x1 - x0), rows = static_cast<size_t>(y1 - y0);
  const uint8_t* dEnd = di.data + di.stride * static_cast<size_t>(dst->pixelHeight);
  const uint8_t* sEnd = si.data + si.stride * static_cast<size_t>(src->pixelHeight);
  const bool shared = si.data < dEnd && di.data < sEnd;
  auto sourceRow = [&](long r) {  // source row of rectangle row r, at column x0
    return reinterpret_cast<const T*>(si.Row(static_cast<int>(r + sourceY))) + (x0 + sourceX);
  };
  vkp::Buf<T> copy;
  if (!copy.alloc(shared ? cols * rows : 1)) return VKB_ERR_FAIL;
  if (shared)
    for (long r = y0; r < y1; ++r) std::memcpy(copy.p + cols * static_cast<size_t>(r - y0), sourceRow(r), cols * sizeof(T));
  const long left = x0 + x, right = x1 + x;  // destination columns
  // Each row stands alone (a shared source was copied above): row bands.
  const int count = static_cast<int>(rows);
  VkbForEachRowBand(count, vkp::BandsFor(count, cols), [&](int, int top, int bottom) {
    for (long r = y0 + top; r < y0 + bottom; ++r) {
      T* drow = reinterpret_cast<T*>(di.Row(static_cast<int>(r + y)));
      const T* srow = shared ? copy.p + cols * static_cast<size_t>(r - y0) : sourceRow(r);  // at column `left`
      vkp::ForEachRun(dst, static_cast<int>(r + y), [&](int a, int b) {
        const long st = a > left ? a : left, e = b < right ? b : right;
        if (st < e) span(drow + st, srow + (st - left), static_cast<int>(e - st));
      });
    }
  });
  return 1;
}

int Combine16(BitmapRecord* dst, const BitmapRecord* src, long x, long y, long sourceX, long sourceY, long x0,
              long y0, long x1, long y1, int op) {
  return CombineGreyRows<uint16_t>(dst, src, x, y, sourceX, sourceY, x0, y0, x1, y1,
                                   [op](uint16_t* dp, const uint16_t* sp, int n) {
    switch (op) {
      case 0x300:
        for (int i = 0; i < n; ++i) dp[i] = static_cast<uint16_t>(std::min<uint32_t>(dp[i] + sp[i], 65535));
        break;
      case 0x400:
        for (int i = 0; i < n; ++i) dp[i] = static_cast<uint16_t>(dp[i] > sp[i] ? dp[i] - sp[i] : 0);
        break;
      case 0x500:
        for (int i = 0; i < n; ++i) dp[i] = static_cast<uint16_t>(sp[i] > dp[i] ? sp[i] - dp[i] : 0);
        break;
      case 0: case 0x120: case 0x1010:
        std::memcpy(dp, sp, static_cast<size_t>(n) * sizeof(uint16_t));
        break;
      default:
        for (int i = 0; i < n; ++i) dp[i] = static_cast<uint16_t>(Combine(op, dp[i], sp[i], 65535));
    }
  });
}

// CombineImages on two 8-bit grey bitmaps with direct data; the rectangle
// is already clipped (rows y0..y1, columns x0..x1 relative to it).
int Combine8(BitmapRecord* dst, const Grey8& gd, const BitmapRecord* src, const Grey8& gs, long x, long y,
             long sourceX, long sourceY, long x0, long y0, long x1, long y1, int op) {
  const SpanFn plain = gd.plain && gs.plain ? PlainSpan(op) : nullptr;
  return CombineGreyRows<uint8_t>(dst, src, x, y, sourceX, sourceY, x0, y0, x1, y1,
                                  [&](uint8_t* dp, const uint8_t* sp, int n) {
    if (plain) {
      plain(dp, sp, n);
      return;
    }
    for (int i = 0; i < n; ++i) dp[i] = gd.enc[Combine(op, gd.dec[dp[i]], gs.dec[sp[i]], 255)];
  });
}

// Combining spans of 24-bit (sample bytes 3 * n) or 32-bit pixels (4 * n
// bytes, the fourth byte of each destination pixel kept) stored in the same
// colour order on both sides.
template <int Op, int Bpp>
void CombineColourSpan(uint8_t* d, const uint8_t* s, int n) {
  const size_t len = static_cast<size_t>(n) * Bpp;
  const __m128i keep = Bpp == 4 ? _mm_set1_epi32(static_cast<int>(0xFF000000u)) : _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= len; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i v = Combine16(Op, a, b);
    if (Bpp == 4) v = _mm_or_si128(_mm_and_si128(a, keep), _mm_andnot_si128(keep, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), v);
  }
  for (; i < len; ++i)
    if (Bpp == 3 || i % 4 != 3) d[i] = static_cast<uint8_t>(Combine(Op, d[i], s[i], 255));
}

template <int Bpp>
SpanFn ColourSpan(int op) {
  switch (op) {
    case 0x100: return CombineColourSpan<0x100, Bpp>;
    case 0x300: return CombineColourSpan<0x300, Bpp>;
    case 0x400: return CombineColourSpan<0x400, Bpp>;
    case 0x500: return CombineColourSpan<0x500, Bpp>;
    case 0x700: return CombineColourSpan<0x700, Bpp>;
    case 0x800: return CombineColourSpan<0x800, Bpp>;
    case 0x900: return CombineColourSpan<0x900, Bpp>;
    case 0xA00: return CombineColourSpan<0xA00, Bpp>;
    case 0x1400: return CombineColourSpan<0x1400, Bpp>;
    default: return CombineColourSpan<0, Bpp>;
  }
}

// CombineImages on two 24 or 32-bit colour bitmaps with direct data: every
// colour byte of the destination meets the source byte of the same colour
// (the fourth byte of 32-bit pixels is kept). The rectangle is already
// clipped (rows y0..y1, columns x0..x1 relative to it).
int CombineColour(BitmapRecord* dst, const Layout& Ld, const BitmapRecord* src, const Layout& Ls, long x, long y,
                  long sourceX, long sourceY, long x0, long y0, long x1, long y1, int op) {
  DirectData di, si;
  int rc = di.Open(dst);
  if (rc != 1) return rc;
  rc = si.Open(src);
  if (rc != 1) return rc;
  const size_t db = static_cast<size_t>(Ld.depth / 8), sb = static_cast<size_t>(Ls.depth / 8);
  // A source sharing the destination's data is copied first, so that it is
  // seen with its old samples.
  const size_t cols = static_cast<size_t>(x1 - x0), rows = static_cast<size_t>(y1 - y0);
  const uint8_t* dBegin = di.data;
  const uint8_t* dEnd = di.data + di.stride * static_cast<size_t>(dst->pixelHeight);
  const uint8_t* sBegin = si.data;
  const uint8_t* sEnd = si.data + si.stride * static_cast<size_t>(src->pixelHeight);
  const bool shared = sBegin < dEnd && dBegin < sEnd;
  const size_t rowBytes = cols * sb;
  vkp::Buf<uint8_t> copy;
  if (!copy.alloc(shared ? rowBytes * rows : 1)) return VKB_ERR_FAIL;
  auto srcRow = [&](long r) -> const uint8_t* {  // source row of rectangle row r, at column x0
    if (shared) return copy.p + rowBytes * static_cast<size_t>(r - y0);
    return si.Row(static_cast<int>(r + sourceY)) + static_cast<size_t>(x0 + sourceX) * sb;
  };
  if (shared)
    for (long r = y0; r < y1; ++r)
      std::memcpy(copy.p + rowBytes * static_cast<size_t>(r - y0),
                  si.Row(static_cast<int>(r + sourceY)) + static_cast<size_t>(x0 + sourceX) * sb, rowBytes);
  // Stored byte of each destination colour byte in a source pixel.
  int map[3];
  const bool sameOrder = (Ld.order == 1) == (Ls.order == 1);
  for (int k = 0; k < 3; ++k) map[k] = sameOrder ? k : 2 - k;
  const SpanFn span = !sameOrder || db != sb ? nullptr : db == 3 ? ColourSpan<3>(op) : ColourSpan<4>(op);
  const long left = x0 + x, right = x1 + x;  // destination columns
  // Each row stands alone (a shared source was copied above): row bands.
  const int count = static_cast<int>(rows);
  VkbForEachRowBand(count, vkp::BandsFor(count, cols * db), [&](int, int top, int bottom) {
  for (long r = y0 + top; r < y0 + bottom; ++r) {
    uint8_t* drow = di.Row(static_cast<int>(r + y));
    const uint8_t* srow = srcRow(r);  // at destination column `left`
    vkp::ForEachRun(dst, static_cast<int>(r + y), [&](int a, int b) {
      const long s = a > left ? a : left, e = b < right ? b : right;
      if (s >= e) return;
      uint8_t* dp = drow + static_cast<size_t>(s) * db;
      const uint8_t* sp = srow + static_cast<size_t>(s - left) * sb;
      const int n = static_cast<int>(e - s);
      if (span) {
        span(dp, sp, n);
        return;
      }
      for (int i = 0; i < n; ++i, dp += db, sp += sb)
        for (int k = 0; k < 3; ++k) dp[k] = static_cast<uint8_t>(Combine(op, dp[k], sp[map[k]], 255));
    });
  }
  });
  return 1;
}

int LevelsOp(BitmapRecord* bitmap, int brightness, int contrast) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (brightness < 0 || brightness > 100 || contrast < 0 || contrast > 100) return VKB_ERR_PARAM;
  if (brightness == 50 && contrast == 50) return 1;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const int64_t mx = l.maxv, mid = (mx + 1) / 2;
    const int64_t shift = (static_cast<int64_t>(brightness) - 50) * mx / 50;
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) {
      int64_t v = mid + (static_cast<int64_t>(p[i]) - mid) * contrast / 50 + shift;
      p[i] = static_cast<uint16_t>(v < 0 ? 0 : (v > mx ? mx : v));
    }
    return 1;
  });
}

int TableOp(BitmapRecord* bitmap, const uint32_t* table, int count, bool only8) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!table) return VKB_ERR_NULL;
  if (count < 2) return VKB_ERR_PARAM;
  if (only8 && L.maxv != 255) return VKB_ERR_DEPTH;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) {
      uint32_t s = p[i];
      uint32_t v = table[s < static_cast<uint32_t>(count) ? s : static_cast<uint32_t>(count - 1)];
      p[i] = static_cast<uint16_t>(v > static_cast<uint32_t>(l.maxv) ? static_cast<uint32_t>(l.maxv) : v);
    }
    return 1;
  });
}

// Grey data whose samples a sign offset applies to: depth 8, 12 or 16.
int SignLayout(const BitmapRecord* bitmap, Layout* L) {
  int rc = vkp::GetLayout(bitmap, L);
  if (rc != 1) return rc;
  if (L->channels != 1 || L->indexed || (L->depth != 8 && L->depth != 12 && L->depth != 16)) return VKB_ERR_DEPTH;
  return 1;
}

int AddSignOffset(BitmapRecord* bitmap, const Layout& L, bool add) {
  const uint32_t half = static_cast<uint32_t>(L.maxv / 2 + 1);
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    const uint32_t m = static_cast<uint32_t>(l.maxv);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>((add ? p[i] + half : p[i] + m + 1 - half) & m);
    return 1;
  }, true);
}

}  // namespace

extern "C" {

int ThresholdImage(BitmapRecord* bitmap, int64_t level, int64_t upper, COLORREF colourA, COLORREF colourB, int reserved) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (reserved != 0) return VKB_ERR_PARAM;
  // Pixels in [level, upper] take colour B, all others colour A.
  const COLORREF dark = colourA;
  const COLORREF bright = colourB;
  auto pixelOp = [&](uint16_t* p, const Layout& l, size_t pixels) {
    ThresholdPixels(p, l, pixels, level, upper, dark, bright);
  };
  if (VkbIsAddressable(bitmap)) {
    if (L.depth <= 8) {
      uint8_t map[256];
      BuildIndexMap(L, pixelOp, map);
      return ApplyIndexMap(bitmap, L, map);
    }
    if (L.depth == 24 || L.depth == 32) return Threshold24(bitmap, L, level, upper, dark, bright);
  }
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    pixelOp(p, l, static_cast<size_t>(l.width) * l.height);
    return 1;
  });
}

int InvertImage(BitmapRecord* bitmap) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (VkbIsAddressable(bitmap)) {
    if (L.depth <= 8) {
      uint8_t map[256];
      BuildIndexMap(L, [](uint16_t* p, const Layout& l, size_t pixels) { InvertSamples(p, l, pixels * l.channels); },
                    map);
      return ApplyIndexMap(bitmap, L, map);
    }
    if (L.depth == 24 || L.depth == 32) return Invert24(bitmap, L);
  }
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [](uint16_t* p, const Layout& l) {
    InvertSamples(p, l, SampleCount(l));
    return 1;
  });
}

int CombineImages(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source,
                  int sourceX, int sourceY, int operation) {
  if (operation == 0x900)
    vkp::RecordCall("CombineImages", destination, source, {x, y, width, height, sourceX, sourceY, operation});
  Layout Ld, Ls;
  int rc = vkp::GetLayout(destination, &Ld);
  if (rc != 1) return rc;
  rc = vkp::GetLayout(source, &Ls);
  if (rc != 1) return rc;
  if (!KnownCombine(operation) || width < 0 || height < 0) return VKB_ERR_PARAM;
  // Clip the rectangle to both bitmaps.
  long x0 = 0, y0 = 0, x1 = width, y1 = height;
  auto clip = [](long& a0, long& a1, long off, long size) {
    if (a0 + off < 0) a0 = -off;
    if (a1 + off > size) a1 = size - off;
  };
  clip(x0, x1, x, Ld.width);
  clip(x0, x1, sourceX, Ls.width);
  clip(y0, y1, y, Ld.height);
  clip(y0, y1, sourceY, Ls.height);
  if (x0 >= x1 || y0 >= y1) return 1;
  {
    // 8-bit grey on both sides, with a destination whose unchanged pixels
    // would come back from the plane pass as they are.
    Grey8 gd, gs;
    if (GetGrey8(destination, Ld, &gd) && gd.roundTrip && GetGrey8(source, Ls, &gs))
      return Combine8(destination, gd, source, gs, x, y, sourceX, sourceY, x0, y0, x1, y1, operation);
  }
  // 16-bit grey on both sides: the rectangle is combined in place.
  if (vkp::IsPlainGrey16(destination, Ld) && vkp::IsPlainGrey16(source, Ls))
    return Combine16(destination, source, x, y, sourceX, sourceY, x0, y0, x1, y1, operation);
  if ((Ld.depth == 24 || Ld.depth == 32) && (Ls.depth == 24 || Ls.depth == 32) && VkbIsAddressable(destination) &&
      VkbIsAddressable(source))
    return CombineColour(destination, Ld, source, Ls, x, y, sourceX, sourceY, x0, y0, x1, y1, operation);
  // The whole source is read before anything is written, so a source that
  // is the destination itself sees its own old samples.
  vkp::Buf<uint16_t> src;
  rc = vkp::LoadPlane16(source, Ls, &src);
  if (rc != 1) return rc;
  return vkp::RunPlaneOp<uint16_t>(destination, Ld, [&](uint16_t* p, const Layout& l) {
    const uint32_t maxv = static_cast<uint32_t>(l.maxv);
    for (long r = y0; r < y1; ++r) {
      const uint16_t* srow = src.p + static_cast<size_t>(r + sourceY) * Ls.width * Ls.channels;
      uint16_t* drow = p + static_cast<size_t>(r + y) * l.width * l.channels;
      for (long c = x0; c < x1; ++c) {
        const uint16_t* sp = srow + static_cast<size_t>(c + sourceX) * Ls.channels;
        uint16_t* dp = drow + static_cast<size_t>(c + x) * l.channels;
        uint32_t sv[3];
        if (Ls.channels == l.channels) {
          for (int k = 0; k < l.channels; ++k) sv[k] = sp[k];
        } else if (l.channels == 1) {
          sv[0] = static_cast<uint32_t>(vkp::Brightness(sp[0], sp[1], sp[2]));
        } else {
          sv[0] = sv[1] = sv[2] = sp[0];
        }
        for (int k = 0; k < l.channels; ++k) {
          uint32_t s = Ls.maxv == l.maxv ? sv[k] : From16(To16(sv[k], Ls.maxv), l.maxv);
          dp[k] = static_cast<uint16_t>(Combine(operation, dp[k], s, maxv));
        }
      }
    }
    return 1;
  });
}

int CombineImagesExt(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source,
                     int sourceX, int sourceY, int operation) {
  return CombineImages(destination, x, y, width, height, source, sourceX, sourceY, operation);
}

int PreprocessImage(BitmapRecord* bitmap, int, int brightness, int contrast, int) {
  return LevelsOp(bitmap, brightness, contrast);
}
int AdjustImageLevels(BitmapRecord* bitmap, int, int brightness, int contrast, int) {
  return LevelsOp(bitmap, brightness, contrast);
}
int ImageOp55(BitmapRecord* bitmap, int channel, int brightness, int contrast, int mode) {
  vkp::RecordCall("ImageOp55", bitmap, nullptr, {channel, brightness, contrast, mode});
  return LevelsOp(bitmap, brightness, contrast);
}

int ImageOp4(BitmapRecord* bitmap, int channel, int brightness, int contrast, int mode, int progressStart,
             int progressEnd) {
  vkp::RecordCall("ImageOp4", bitmap, nullptr, {channel, brightness, contrast, mode, progressStart, progressEnd});
  vkp::ProgressSink sink;
  sink.Capture();
  int rc = sink.Report(progressStart);
  if (rc != 1) return rc;
  rc = LevelsOp(bitmap, brightness, contrast);
  if (rc != 1) return rc;
  return sink.Report(progressEnd);
}

int ConditionImage(BitmapRecord* bitmap, int, int, int, int) {
  Layout L;
  return vkp::GetLayout(bitmap, &L);
}

int GrayscaleWithWeights(BitmapRecord* bitmap, int weightRed, int weightGreen, int weightBlue) {
  Layout L;
  int rc = vkp::GetLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (weightRed < 0 || weightGreen < 0 || weightBlue < 0) return VKB_ERR_PARAM;
  const int64_t sum = static_cast<int64_t>(weightRed) + weightGreen + weightBlue;
  if (sum <= 0) return VKB_ERR_PARAM;
  if (L.channels == 1) return 1;
  return vkp::RunPlaneOp<uint16_t>(bitmap, L, [&](uint16_t* p, const Layout& l) {
    const size_t pixels = static_cast<size_t>(l.width) * l.height;
    for (size_t i = 0; i < pixels; ++i) {
      uint16_t* px = p + 3 * i;
      int64_t g = (weightBlue * static_cast<int64_t>(px[0]) + weightGreen * static_cast<int64_t>(px[1]) +
                   weightRed * static_cast<int64_t>(px[2]) + sum / 2) / sum;
      px[0] = px[1] = px[2] = static_cast<uint16_t>(g);
    }
    return 1;
  });
}

int PreparePatternSource(BitmapRecord* bitmap, int, int, int, int) {
  Layout L;
  return vkp::GetLayout(bitmap, &L);
}

int ApplySampleTable(BitmapRecord* bitmap, const uint32_t* table, int count, int, int, int) {
  return TableOp(bitmap, table, count, true);
}

int ApplyLookupTable(BitmapRecord* bitmap, const uint32_t* table, int count, int, int, int) {
  return TableOp(bitmap, table, count, false);
}

int ConvertSignedToUnsigned(BitmapRecord* bitmap, int, int) {
  Layout L;
  int rc = SignLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!(bitmap->stateFlags & VKB_STATE_SIGNED)) return 1;
  rc = AddSignOffset(bitmap, L, true);
  if (rc == 1) bitmap->stateFlags &= ~VKB_STATE_SIGNED;
  return rc;
}

int ConvertUnsignedToSigned(BitmapRecord* bitmap, int, int) {
  Layout L;
  int rc = SignLayout(bitmap, &L);
  if (rc != 1) return rc;
  rc = AddSignOffset(bitmap, L, false);
  if (rc == 1) bitmap->stateFlags |= VKB_STATE_SIGNED;
  return rc;
}

int MakeSamplesUnsigned(BitmapRecord* bitmap, int) {
  Layout L;
  int rc = SignLayout(bitmap, &L);
  if (rc != 1) return rc;
  if (!(bitmap->stateFlags & VKB_STATE_SIGNED)) return 1;
  return AddSignOffset(bitmap, L, true);
}

int ShiftBitmapDataBits(BitmapRecord* destination, const BitmapRecord* source, int low, int high, int shift,
                        int bitsPerPixel) {
  if (!destination || !source) return VKB_ERR_NULL;
  Layout Ls;
  int rc = SignLayout(source, &Ls);
  if (rc != 1) return rc;
  const int top = Ls.depth - 1;
  if (bitsPerPixel != Ls.depth || low < 0 || high < low || high > top || shift < -top || shift > top)
    return VKB_ERR_PARAM;
  if (destination != source) {
    if (!(destination->stateFlags & VKB_STATE_ALLOCATED)) {
      rc = DuplicateImage(destination, source, VKB_BITMAP_RECORD_SIZE);
      if (rc != 1) return rc;
    } else if (destination->pixelWidth != source->pixelWidth || destination->pixelHeight != source->pixelHeight ||
               destination->bitDepth != source->bitDepth) {
      return VKB_ERR_PARAM;
    }
  }
  vkp::Buf<uint16_t> src;
  rc = vkp::LoadPlane16(source, Ls, &src);
  if (rc != 1) return rc;
  Layout Ld;
  rc = SignLayout(destination, &Ld);
  if (rc != 1) return rc;
  const uint32_t mask = ((high >= 31 ? 0xFFFFFFFFu : ((1u << (high + 1)) - 1u))) & ~((1u << low) - 1u);
  return vkp::RunPlaneOp<uint16_t>(destination, Ld, [&](uint16_t* p, const Layout& l) {
    const size_t n = SampleCount(l);
    for (size_t i = 0; i < n; ++i) {
      uint32_t v = src.p[i] & mask;
      v = shift >= 0 ? (v << shift) : (v >> -shift);
      p[i] = static_cast<uint16_t>(v & static_cast<uint32_t>(l.maxv));
    }
    return 1;
  }, true);
}

int GetLinearVoiLut(const BitmapRecord* bitmap, double* centre, double* width) {
  if (!bitmap || !centre || !width) return VKB_ERR_NULL;
  if (!VkbValidRecordSize(bitmap->recordSize)) return VKB_ERR_SIZE;
  if (bitmap->stateFlags & VKB_STATE_SIGNED) return VKB_ERR_PARAM;
  // The blue value of every entry of the installed table.
  const bool has16 = bitmap->recordSize == VKB_BITMAP_RECORD_SIZE && bitmap->lut16Entries;
  uint32_t n = 0;
  if (has16) n = bitmap->lut16Count ? bitmap->lut16Count : bitmap->lutCount;
  else if (bitmap->lutEntries) n = bitmap->lutCount;
  if (n < 2) return VKB_ERR_PARAM;
  auto value = [&](uint32_t i) -> uint32_t {
    return has16 ? bitmap->lut16Entries[4 * static_cast<size_t>(i)] : bitmap->lutEntries[i].rgbBlue;
  };
  const uint32_t first = value(0), last = value(n - 1);
  if (first == last) return VKB_ERR_PARAM;
  uint32_t a = 0;
  while (a + 1 < n && value(a + 1) == first) ++a;
  uint32_t b = n - 1;
  while (b > 0 && value(b - 1) == last) --b;
  if (b <= a) return VKB_ERR_PARAM;
  *centre = (static_cast<double>(a) + static_cast<double>(b)) / 2.0;
  *width = static_cast<double>(b) - static_cast<double>(a);
  return 1;
}

}  // extern "C"
