// Fast 1-bit rotation by forward mapping.
//
// Every source pixel is carried to the output pixel whose centre lies within
// half a pixel of its own turned centre. The position is followed in Q14
// fixed point: a whole column and row plus a fraction in (-8192, 8192] each,
// stepped by the table cosine and sine per source column and by -sine and
// cosine per source row. When the column fraction is positive the pixel to
// the right is written as well, which closes most of the holes that forward
// mapping leaves. Output pixels no source pixel reaches keep the fill.
//
// The output rows are kept in memory (the new bitmap's own rows when they
// are addressable), each filled with the fill byte just before the mapping
// first reaches it, and written to the new bitmap once at the end. A source byte equal to the fill
// byte writes nothing, so runs of paper are passed over in one step.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"

namespace {

using vkip::ScopedBlock;

constexpr int32_t kOne = 16384;
constexpr int32_t kHalf = 8192;

// One step of a Q14 position: the fraction takes delta and wraps into
// (-8192, 8192] by at most one whole pixel.
inline void Step(int32_t& whole, int32_t& fraction, int32_t delta) {
  fraction += delta;
  if (fraction > kHalf) {
    ++whole;
    fraction -= kOne;
  } else if (fraction <= -kHalf) {
    --whole;
    fraction += kOne;
  }
}

inline bool Settled(int32_t fraction) { return fraction > -kHalf && fraction <= kHalf; }

// n steps at once. From a settled fraction each single step keeps it
// settled, and a settled position has one form only, so adding n deltas and
// settling once gives what n single steps give.
inline void Steps(int32_t& whole, int32_t& fraction, int64_t delta, int64_t n) {
  const int64_t total = fraction + delta * n;
  const int64_t wraps = (total + (kHalf - 1)) >> 14;  // floor division
  whole += static_cast<int32_t>(wraps);
  fraction = static_cast<int32_t>(total - wraps * kOne);
}

// Brightness of a palette entry.
inline int Brightness(const RGBQUAD& q) { return (2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3; }

// Progress of the mapping: one report per source row, a whole step plus a
// carried remainder.
struct RowProgress {
  VKStatusCallback callback = nullptr;
  void* userData = nullptr;
  int percent = 0;
  uint32_t remainder = 0;
  int step = 0;
  uint32_t remainderStep = 0;
  uint32_t divisor = 1;
  int result = VKIP_OK;
};

// Output rows, pre-filled with the fill byte: the new bitmap's own rows
// when its data are directly addressable, otherwise one block of memory
// written to the bitmap row by row at the end. `end` bounds the word
// writes.
struct RowBuffers {
  ScopedBlock<uint8_t> block;
  ScopedBlock<uint8_t*> rows;
  const uint8_t* end = nullptr;
  bool direct = false;
  uint8_t fill = 0;
  size_t stride = 0;
  int32_t height = 0;
  int32_t filledLo = 0, filledHi = 0;
};

void FreeRowBuffers(RowBuffers& rows) {
  rows.rows.reset();
  rows.block.reset();
}

int AllocRowBuffers(RowBuffers& out, BitmapRecord* output, uint8_t fill) {
  const int32_t height = output->pixelHeight, stride = output->rowStride;
  const size_t bytes = static_cast<size_t>(height) * static_cast<size_t>(stride);
  out.rows.reset(VK_ALLOC(static_cast<size_t>(height), sizeof(uint8_t*)));
  if (!out.rows) return VKIP_ERR_FAIL;
  uint8_t* base = nullptr;
  out.direct = VkbIsAddressable(output) && output->pixelData != nullptr;
  if (out.direct) {
    base = output->pixelData;
    out.end = base + bytes;
  } else {
    out.block.reset(VK_ALLOC(bytes + 8, 1));
    if (!out.block) {
      FreeRowBuffers(out);
      return VKIP_ERR_FAIL;
    }
    base = out.block.get();
    out.end = base + bytes + 8;
  }
  // The fill is laid down later, band by band, just before the mapping
  // first reaches a row (see FillRows), so that each row is still in the
  // cache when the spans are merged into it.
  out.fill = fill;
  out.stride = static_cast<size_t>(stride);
  out.height = height;
  out.filledLo = out.filledHi = 0;
  for (int32_t j = 0; j < height; ++j) out.rows[j] = base + static_cast<size_t>(j) * stride;
  return VKIP_OK;
}

// Makes sure rows lo..hi (clipped to the bitmap) hold the fill before any
// pixel is written to them. The filled rows always form one band
// [filledLo, filledHi) that only grows, so every row is filled exactly once
// and never after a pixel has been written to it.
void FillRows(RowBuffers& rows, int32_t lo, int32_t hi) {
  lo = std::max(lo, 0);
  hi = std::min(hi + 1, rows.height);
  if (lo >= hi) return;
  if (rows.filledLo == rows.filledHi) {
    std::memset(rows.rows[lo], rows.fill, static_cast<size_t>(hi - lo) * rows.stride);
    rows.filledLo = lo;
    rows.filledHi = hi;
    return;
  }
  if (lo < rows.filledLo) {
    std::memset(rows.rows[lo], rows.fill, static_cast<size_t>(rows.filledLo - lo) * rows.stride);
    rows.filledLo = lo;
  }
  if (hi > rows.filledHi) {
    std::memset(rows.rows[rows.filledHi], rows.fill, static_cast<size_t>(hi - rows.filledHi) * rows.stride);
    rows.filledHi = hi;
  }
}

// Where the centre of source pixel (0, 0) lands, as whole pixels and Q14
// fractions.
struct MapStart {
  int32_t x, xf, y, yf;
};

inline uint64_t LoadLittleEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline uint64_t LoadBigEndian(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}
inline void StoreBigEndian(uint8_t* p, uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// 0xFF for every byte of the word that differs from the fill byte.
inline uint64_t NonFillBytes(uint64_t word, uint64_t fillWord) {
  const uint64_t t = word ^ fillWord;
  const uint64_t high = (t | ((t & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full)) & 0x8080808080808080ull;
  return (high >> 7) * 0xFF;
}

// The top n bits of a word (n in 0..64).
inline uint64_t TopBits(int n) { return n <= 0 ? 0 : n >= 64 ? ~0ull : ~(~0ull >> n); }

// Pixels of a span: consecutive source pixels that land on consecutive
// output columns of one output row. Source pixel i + k goes to column x + k
// (and, for the first `second` of them, to x + k + 1 as well); a pixel in a
// byte equal to the fill byte writes nothing. Later writes win, as they do
// pixel by pixel: a column takes pixel k when k writes, else the second
// write of pixel k - 1.
inline void WriteSpan(uint8_t* row, const uint8_t* end, int32_t OW, const uint8_t* in, int32_t i, int n, int second,
                      int32_t x, uint64_t fillWord) {
  const int sh = i & 7;
  const uint64_t word = LoadBigEndian(in + (i >> 3));
  const uint64_t v = word << sh;
  const uint64_t written = (NonFillBytes(word, fillWord) << sh) & TopBits(n);
  const uint64_t doubled = (written & TopBits(second)) >> 1;
  uint64_t mask = written | doubled;
  uint64_t value = (v & written) | ((v >> 1) & doubled & ~written);
  // An empty mask stores the bytes back unchanged; that costs less than a
  // branch that text makes hard to foresee.
  if (x < 0) {
    if (x <= -64) return;
    mask <<= -x;
    value <<= -x;
    x = 0;
  }
  const int32_t room = OW - x;
  if (room <= 0) return;
  if (room < 64) mask &= TopBits(room);
  const int s = x & 7;
  uint8_t* p = row + (x >> 3);
  const uint64_t m = mask >> s, w = value >> s;
  if (p + 8 <= end) {
    StoreBigEndian(p, (LoadBigEndian(p) & ~m) | (w & m));
    return;
  }
  for (int k = 0; k < 8 && p + k < end; ++k) {
    const uint8_t mb = static_cast<uint8_t>(m >> (56 - 8 * k)), wb = static_cast<uint8_t>(w >> (56 - 8 * k));
    p[k] = static_cast<uint8_t>((p[k] & ~mb) | (wb & mb));
  }
}

// What the segment mapping of a source row needs besides the row itself.
struct SegmentMap {
  uint8_t* base;  // output row 0; the rows follow each other at stride
  size_t stride;
  const uint8_t* end;
  int32_t OW, OH;
  int32_t W;
  int32_t C, S;
  uint32_t absS, qStep, rStep;
  uint64_t fillWord;
  uint8_t fillByte;
  uint8_t* written;  // per source byte: 0xFF where it differs from the fill
};

// 0xFF for every byte of in[from..to] that differs from the fill byte, 0
// for the others.
void MarkWrittenBytes(uint8_t* marks, const uint8_t* in, int32_t from, int32_t to, uint8_t fillByte,
                      uint64_t fillWord) {
  int32_t b = from;
#if defined(__SSE2__)
  const __m128i fill = _mm_set1_epi8(static_cast<char>(fillByte));
  const __m128i ones = _mm_set1_epi8(-1);
  for (; b + 16 <= to + 1; b += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(marks + b), _mm_xor_si128(_mm_cmpeq_epi8(v, fill), ones));
  }
#endif
  for (; b + 8 <= to + 1; b += 8) {
    const uint64_t m = NonFillBytes(LoadLittleEndian(in + b), fillWord);
    std::memcpy(marks + b, &m, sizeof m);
  }
  for (; b <= to; ++b) marks[b] = in[b] != fillByte ? 0xFF : 0x00;
}

// Where the segment mapping of a row stands: the output row cy of the
// current pixel, the next pixel iy on another row and the remainder of the
// division that placed it.
struct RowState {
  int32_t cy, iy;
  uint32_t ryRem;
};

// The source pixels [j, jEnd) of a stretch in which the column steps by one
// per pixel and each pixel is written to its right neighbour as well
// (kDoubling) or not at all; ox is the column of pixel j. Each chunk is at
// most 56 pixels of one output row, merged into it with one word: written
// pixels take their own value, a doubled pixel's neighbour the pixel's
// value unless the neighbour is written itself. With kClip the rows and
// columns are checked chunk by chunk; without it the caller has made sure
// that they all lie inside.
template <bool kClip, bool kDoubling>
inline void MapStretch(const SegmentMap& m, const uint8_t* in, int32_t j, int32_t jEnd, int32_t ox, RowState& st) {
  // Everything in locals: the stores into the rows may alias any memory,
  // so fields read through a reference would be loaded again every time.
  const uint8_t* const marks = m.written;
  uint8_t* const base = m.base;
  const size_t stride = m.stride;
  const int32_t ySign = m.S > 0 ? 1 : -1;
  const int32_t qStep = static_cast<int32_t>(m.qStep);
  const uint32_t rStep = m.rStep, absS = m.absS;
  const uint32_t rowLimit = static_cast<uint32_t>(m.OH);
  const int32_t OW = m.OW;
  const uint32_t safeBound = OW >= 58 ? static_cast<uint32_t>(OW - 57) : 0;
  const uint8_t* const end = m.end;
  const uint64_t fillWord = m.fillWord;
  int32_t cy = st.cy, iy = st.iy;
  uint32_t ryRem = st.ryRem;
  // The offset of row cy, followed in unsigned arithmetic so that it may
  // pass outside the output before it is used.
  const size_t rowStep = m.S > 0 ? stride : 0 - stride;
  size_t rowOffset = static_cast<size_t>(static_cast<ptrdiff_t>(cy)) * stride;
  while (j < jEnd) {
    const int32_t e = std::min(std::min(iy, jEnd), j + 56);
    const int n = e - j;
    if (!kClip || static_cast<uint32_t>(cy) < rowLimit) {
      uint8_t* const row = base + rowOffset;
      if (!kClip || static_cast<uint32_t>(ox) < safeBound) {
        const int sh = j & 7;
        const uint64_t v = LoadBigEndian(in + (j >> 3)) << sh;
        const uint64_t written = (LoadBigEndian(marks + (j >> 3)) << sh) & ~(~0ull >> n);
        const int s = ox & 7;
        uint64_t value, mask;
        if (kDoubling) {
          value = (((v ^ (v >> 1)) & written) ^ (v >> 1)) >> s;
          mask = (written | (written >> 1)) >> s;
        } else {
          value = v >> s;
          mask = written >> s;
        }
        uint8_t* p = row + (ox >> 3);
        const uint64_t old = LoadBigEndian(p);
        StoreBigEndian(p, old ^ ((old ^ value) & mask));
      } else {
        WriteSpan(row, end, OW, in, j, n, kDoubling ? n : 0, ox, fillWord);
      }
    }
    ox += n;
    j = e;
    if (j == iy) {
      cy += ySign;
      rowOffset += rowStep;
      iy += qStep;
      ryRem += rStep;
      if (ryRem >= absS) {
        ryRem -= absS;
        ++iy;
      }
    }
  }
  st.cy = cy;
  st.iy = iy;
  st.ryRem = ryRem;
}

// Settled whole and fraction of an absolute Q14 position.
inline int32_t WholeOf(int64_t a) { return static_cast<int32_t>((a + (kHalf - 1)) >> 14); }

// The pixels j0.. of one source row, pixel j0 at the settled position (x,
// xf, y, yf), for turns within 30 degrees of upright (see
// ForwardMapBitonal). The row falls apart into segments: pixels that land
// on one output row at columns that step by one. A segment ends where the
// row changes (every 16384 / |S| pixels or so, carried by quotient and
// remainder steps) or where the column stalls (every 16384 / (16384 - C)
// pixels, never where the cosine is 16384). Between two stalls the column
// fraction falls by 16384 - C per pixel, so the pixels that are also
// written to their right neighbour form a prefix of that stretch. Only the
// pixels from the first to the last source byte that differs from the fill
// are visited; bytes equal to the fill write nothing, which the chunk masks
// express.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void MapRowSegments(const SegmentMap& m,
                                                                               const uint8_t* in, int32_t j0,
                                                                               int32_t x, int32_t xf, int32_t y,
                                                                               int32_t yf) {
  const uint64_t fillWord = m.fillWord;
  const int32_t lastByte = (m.W - 1) >> 3;
  int32_t first = j0 >> 3;
  while (first + 8 <= lastByte + 1 && LoadLittleEndian(in + first) == fillWord) first += 8;
  while (first <= lastByte && in[first] == m.fillByte) ++first;
  if (first > lastByte) return;
  int32_t last = lastByte;
  while (last - 8 >= first && LoadLittleEndian(in + last - 7) == fillWord) last -= 8;
  while (in[last] == m.fillByte) --last;
  MarkWrittenBytes(m.written, in, first, last, m.fillByte, fillWord);
  std::memset(m.written + last + 1, 0, 8);
  const int32_t jEnd = std::min(m.W, last * 8 + 8);
  int32_t j = std::max(j0, first * 8);

  const int32_t C = m.C, S = m.S, D = kOne - C;
  // Absolute positions of the row's pixel 0 (pixel j lies j steps on).
  const int64_t X0 = static_cast<int64_t>(x) * kOne + xf - static_cast<int64_t>(j0) * C;
  const int64_t Y0 = static_cast<int64_t>(y) * kOne + yf - static_cast<int64_t>(j0) * S;
  const int64_t X = X0 + static_cast<int64_t>(j) * C, Y = Y0 + static_cast<int64_t>(j) * S;
  int32_t cx = WholeOf(X);
  int32_t cxf = static_cast<int32_t>(X - static_cast<int64_t>(cx) * kOne);
  RowState st;
  st.cy = WholeOf(Y);
  const int32_t cyf = static_cast<int32_t>(Y - static_cast<int64_t>(st.cy) * kOne);
  // iy: the next pixel on another row, with the remainder of its division.
  st.iy = INT32_MAX;
  st.ryRem = 0;
  if (S != 0) {
    const uint32_t num = static_cast<uint32_t>(S > 0 ? kHalf - cyf : cyf + kHalf - 1);
    st.iy = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(j) + num / m.absS + 1, INT32_MAX));
    st.ryRem = num % m.absS;
  }

  // The whole row inside the output (rows and columns only grow or only
  // shrink along it): no clipping chunk by chunk.
  const int64_t XL = X0 + static_cast<int64_t>(jEnd - 1) * C, YL = Y0 + static_cast<int64_t>(jEnd - 1) * S;
  const int32_t cyL = WholeOf(YL);
  const bool inside = cx >= 0 && static_cast<int64_t>(WholeOf(XL)) + 58 <= m.OW &&
                      static_cast<uint32_t>(st.cy) < static_cast<uint32_t>(m.OH) &&
                      static_cast<uint32_t>(cyL) < static_cast<uint32_t>(m.OH);

  while (j < jEnd) {
    // The stretch up to the next stall, split where the doubling ends.
    int32_t is = INT32_MAX, io = cxf > 0 ? INT32_MAX : j;
    if (D != 0) {
      is = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(j) + (cxf + kHalf - 1) / D + 1, INT32_MAX));
      if (cxf > 0) io = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(j) + (cxf - 1) / D + 1, is));
    }
    const int32_t e1 = std::min(io, jEnd), e2 = std::min(is, jEnd);
    if (inside) {
      if (j < e1) MapStretch<false, true>(m, in, j, e1, cx, st);
      if (e1 < e2) MapStretch<false, false>(m, in, e1, e2, cx + (e1 - j), st);
    } else {
      if (j < e1) MapStretch<true, true>(m, in, j, e1, cx, st);
      if (e1 < e2) MapStretch<true, false>(m, in, e1, e2, cx + (e1 - j), st);
    }
    j = e2;
    if (j < jEnd) {
      // The stall: pixel j keeps the column of the one before it.
      const int64_t Xs = X0 + static_cast<int64_t>(j) * C;
      cx = WholeOf(Xs);
      cxf = static_cast<int32_t>(Xs - static_cast<int64_t>(cx) * kOne);
    }
  }
}

// Maps every source pixel into the row buffers and, when all rows are
// mapped, writes them into the output bitmap.
//
// Where the turn is within 30 degrees of upright (cosine above one half,
// sine below it), most steps move one column on and stay in the row: from
// the first pixel whose position is settled on, the row is mapped by
// segments (MapRowSegments). Other turns, and the pixels before that one,
// go pixel by pixel, passing over runs of paper bytes. The result is that
// of the pixel-by-pixel rule in every case.
int ForwardMapBitonal(BitmapRecord* output, BitmapRecord* source, const MapStart& start, int32_t cosQ14,
                      int32_t sinQ14, uint8_t fillByte, RowBuffers& rows, RowProgress progress) {
  const int32_t W = source->pixelWidth, H = source->pixelHeight;
  const int32_t OW = output->pixelWidth, OH = output->pixelHeight;
  // The source row buffer, followed by the marks of its written bytes.
  const size_t lineBytes = static_cast<size_t>(source->rowStride) + 16;
  ScopedBlock<uint8_t> line(VK_ALLOC(2 * lineBytes, 1));
  if (!line) return VKIP_ERR_FAIL;
  std::memset(line.get(), fillByte, lineBytes);
  int r = BeginImageAccess(source, 0);
  if (r != VKIP_OK) return r;
  const bool directSource = VkbIsAddressable(source) && source->pixelData != nullptr;
  const int32_t C = cosQ14, S = sinQ14;
  const bool spans = C > kHalf && S > -kHalf && S < kHalf;
  const uint64_t fillWord = 0x0101010101010101ull * fillByte;
  const int32_t fullBytes = W >> 3;
  uint8_t* const* out = rows.rows.get();
  MapStart rowStart = start;
  SegmentMap segments;
  segments.base = out[0];
  segments.stride = rows.stride;
  segments.end = rows.end;
  segments.OW = OW;
  segments.OH = OH;
  segments.W = W;
  segments.C = C;
  segments.S = S;
  segments.absS = static_cast<uint32_t>(S < 0 ? -S : S);
  segments.qStep = S != 0 ? static_cast<uint32_t>(kOne) / segments.absS : 0;
  segments.rStep = S != 0 ? static_cast<uint32_t>(kOne) % segments.absS : 0;
  segments.fillWord = fillWord;
  segments.fillByte = fillByte;
  segments.written = line.get() + lineBytes;
  for (int32_t sy = 0; sy < H; ++sy) {
    // Rows of addressable data are read where they are, as long as the
    // word reads past a row's end stay inside the data.
    const uint8_t* in = line.get();
    const int64_t stride = source->rowStride;
    if (directSource && (sy + 1) * stride + 8 <= static_cast<int64_t>(H) * stride) {
      in = source->pixelData + static_cast<size_t>(sy) * static_cast<size_t>(source->rowStride);
    } else {
      r = ReadImageRow(source, line.get(), sy, source->rowStride);
      if (r != VKIP_OK) return EndImageAccess(source, 0, r);
    }
    int32_t x = rowStart.x, xf = rowStart.xf, y = rowStart.y, yf = rowStart.yf;
    {
      // The output rows this source row can reach: its row position moves
      // by (W - 1) * S in Q14 from the first pixel to the last; one row of
      // margin each side covers the rounding of the settled fractions.
      const int64_t reach = (static_cast<int64_t>(W - 1) * S) >> 14;
      const int64_t a = y, b = static_cast<int64_t>(y) + reach;
      const int64_t lo = std::min(a, b) - 2, hi = std::max(a, b) + 2;
      if (hi >= 0 && lo < OH) FillRows(rows, static_cast<int32_t>(std::max<int64_t>(lo, 0)),
                                       static_cast<int32_t>(std::min<int64_t>(hi, OH - 1)));
    }
    int32_t i = 0;
    while (i < W) {
      const bool settled = Settled(xf) && Settled(yf);
      if (spans && settled) {
        // The rest of the row by segments.
        MapRowSegments(segments, in, i, x, xf, y, yf);
        break;
      }
      const int32_t byteIndex = i >> 3;
      const uint8_t b = in[byteIndex];
      if (b == fillByte && (i & 7) == 0 && byteIndex < fullBytes && settled) {
        // A run of paper bytes: nothing to write, only the position moves.
        int32_t end = byteIndex + 1;
        while (end < fullBytes) {
          const uint64_t diff = LoadLittleEndian(in + end) ^ fillWord;
          if (diff != 0) {
            end += __builtin_ctzll(diff) >> 3;
            break;
          }
          end += 8;
        }
        end = std::min(end, fullBytes);
        const int64_t n = static_cast<int64_t>(end - byteIndex) * 8;
        Steps(x, xf, C, n);
        Steps(y, yf, S, n);
        i = end * 8;
        continue;
      }
      if (b != fillByte && y >= 0 && y < OH) {
        uint8_t* o = out[y];
        const bool v = (b >> (7 - (i & 7))) & 1;
        if (x >= 0 && x < OW) {
          const uint8_t m = static_cast<uint8_t>(0x80u >> (x & 7));
          o[x >> 3] = v ? static_cast<uint8_t>(o[x >> 3] | m) : static_cast<uint8_t>(o[x >> 3] & ~m);
        }
        const int32_t x1 = x + 1;
        if (xf > 0 && x1 >= 0 && x1 < OW) {
          const uint8_t m = static_cast<uint8_t>(0x80u >> (x1 & 7));
          o[x1 >> 3] = v ? static_cast<uint8_t>(o[x1 >> 3] | m) : static_cast<uint8_t>(o[x1 >> 3] & ~m);
        }
      }
      Step(x, xf, C);
      Step(y, yf, S);
      ++i;
    }
    Step(rowStart.x, rowStart.xf, -S);
    Step(rowStart.y, rowStart.yf, C);
    if (progress.callback) {
      progress.remainder += progress.remainderStep;
      progress.percent += progress.step;
      bool report = progress.step != 0;
      if (progress.remainder >= progress.divisor) {
        ++progress.percent;
        progress.remainder -= progress.divisor;
        report = true;
      }
      if (report) {
        const int answer = progress.callback(progress.percent, progress.userData);
        if (answer != VKIP_OK) return EndImageAccess(source, 0, answer);
      }
    }
  }
  FillRows(rows, 0, OH - 1);
  for (int32_t j = 0; j < OH && !rows.direct; ++j) {
    r = WriteImageRow(output, out[j], j, output->rowStride);
    if (r != VKIP_OK) return EndImageAccess(source, 0, r);
  }
  return EndImageAccess(source, 0, VKIP_OK);
}

struct ViewFold {
  int32_t added;
  int32_t view;
};

ViewFold FoldView(int32_t view) {
  switch (view) {
    case 1: return {0, 1};
    case 2: return {18000, 4};
    case 3: return {18000, 1};
    case 4: return {0, 4};
    case 5: return {9000, 4};
    case 6: return {9000, 1};
    case 7: return {27000, 4};
    case 8: return {27000, 1};
    default: return {0, view};
  }
}

// The new bitmap: a kernel record modelled on the source, its data freed
// and the record released at the end of the scope unless committed.
class NewBitmap {
 public:
  ~NewBitmap() {
    if (rec_) {
      if (rec_->stateFlags & VKB_STATE_ALLOCATED) FreeImageDataWithFlags(rec_, 0x41);
      VK_FREE(rec_);
    }
  }
  bool Alloc() {
    rec_ = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    return rec_ != nullptr;
  }
  BitmapRecord* get() const { return rec_; }
  // The caller's record takes this one's contents (within its own size);
  // the caller's old data are freed first.
  void CommitTo(BitmapRecord* caller) {
    const uint32_t size = caller->recordSize;
    FreeImageDataWithFlags(caller, 0x41);
    if (size < VKIP_BITMAP_RECORD_SIZE && rec_->lut16Entries) {
      VK_FREE(rec_->lut16Entries);
      rec_->lut16Entries = nullptr;
      rec_->lut16Count = 0;
    }
    std::memcpy(caller, rec_, size);
    caller->recordSize = size;
    MarkImageChanged(caller);
    VK_FREE(rec_);
    rec_ = nullptr;
  }

 private:
  BitmapRecord* rec_ = nullptr;
};

int RotateFolded(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour, int progressStart,
                 int progressEnd, float cx, float cy) {
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const bool centreGiven = (flags & ROTATE_CENTRE) != 0;

  if (!centreGiven) {
    if (angle == 0) {
      void* data = nullptr;
      VKStatusCallback callback = CurrentStatusCallback(&data);
      if (!callback) return VKIP_OK;
      const int r = callback(progressStart, data);
      if (r != VKIP_OK || progressEnd == progressStart) return r;
      return callback(progressEnd, data);
    }
    // The kernel's quarter turn keeps the sense of the mapping below:
    // 9000 turns the picture clockwise.
    if ((angle == 9000 || angle == 27000) && ((flags & ROTATE_ENLARGE) || W == H))
      return RotateImageQuarter(bitmap, angle == 9000 ? 1 : 0, progressStart, progressEnd);
    cx = static_cast<float>(W / 2.0);
    cy = static_cast<float>(H / 2.0);
  } else if (!std::isfinite(cx) || !std::isfinite(cy)) {
    return VKIP_ERR_PARAM;
  }

  // Output geometry.
  int32_t OW = W, OH = H;
  float ncx = static_cast<float>(W / 2.0), ncy = static_cast<float>(H / 2.0);
  if (flags & (ROTATE_ENLARGE | ROTATE_CENTRE)) {
    float bounds[4];
    RotatedRectBounds(0.0f, 0.0f, static_cast<float>(W), static_cast<float>(H), cx, cy, angle, bounds);
    const double ow = std::trunc(static_cast<double>(bounds[2] - bounds[0]) + 0.6);
    const double oh = std::trunc(static_cast<double>(bounds[3] - bounds[1]) + 0.6);
    if (!(ow >= 1.0 && oh >= 1.0 && ow < 2147483647.0 && oh < 2147483647.0)) return VKIP_ERR_FAIL;
    OW = static_cast<int32_t>(ow);
    OH = static_cast<int32_t>(oh);
    ncx = cx - bounds[0];
    ncy = cy - bounds[1];
  }

  // A bottom-left page shows its rows mirrored, so its stored data turn the
  // other way.
  if (bitmap->viewCode == 4) angle = ReduceAngle(36000 - angle);
  const int32_t C = TableCosine(angle), S = TableSine(angle);

  NewBitmap created;
  uint32_t kindBits = bitmap->stateFlags & (VKB_STATE_ROWSTORE1 | VKB_STATE_ROWSTORE3);
  if (kindBits) {
    PrepareImageStorage(bitmap, 0);
    const uint32_t after = bitmap->stateFlags & kindBits;
    if (!created.Alloc()) return VKIP_ERR_FAIL;
    bitmap->stateFlags |= kindBits;
    const int r = CreateScaledImage(created.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, OW, OH, 1, 0x41);
    bitmap->stateFlags = (bitmap->stateFlags & ~kindBits) | after;
    if (r != VKIP_OK) return r;
  } else {
    if (!created.Alloc()) return VKIP_ERR_FAIL;
    const int r = CreateScaledImage(created.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, OW, OH, 1, 0x41);
    if (r != VKIP_OK) return r;
  }
  BitmapRecord* output = created.get();

  if (bitmap->dpiX != 0 && bitmap->dpiY != 0) {
    const double as = std::abs(S), ac = std::abs(C);
    const double w = W, h = H, dx = bitmap->dpiX, dy = bitmap->dpiY;
    output->dpiX = static_cast<int32_t>(std::trunc((w * ac + h * as) / (w * ac / dx + h * as / dy) + 0.5));
    output->dpiY = static_cast<int32_t>(std::trunc((w * as + h * ac) / (w * as / dx + h * ac / dy) + 0.5));
  }

  int r = BeginImageAccess(bitmap, 0);
  if (r != VKIP_OK) return r;
  r = BeginImageAccess(output, 0);
  if (r != VKIP_OK) return EndImageAccess(bitmap, 0, r);

  RGBQUAD entries[2] = {};
  ReadImagePaletteAll(bitmap, 0, 2, entries);
  uint8_t fillByte = fillColour != 0 ? 0xFF : 0x00;
  if (Brightness(entries[0]) > Brightness(entries[1])) fillByte = static_cast<uint8_t>(~fillByte);

  RowBuffers rows;
  r = AllocRowBuffers(rows, output, fillByte);
  if (r == VKIP_OK) {
    RowProgress progress;
    progress.callback = CurrentStatusCallback(&progress.userData);
    if (progress.callback) {
      const uint32_t span = static_cast<uint32_t>(progressEnd - progressStart);
      progress.percent = progressStart;
      progress.step = static_cast<int>(span / static_cast<uint32_t>(H));
      progress.remainderStep = span % static_cast<uint32_t>(H);
      progress.divisor = static_cast<uint32_t>(H);
      r = progress.callback(progressStart, progress.userData);
    }
    if (r == VKIP_OK) {
      const float c = static_cast<float>(C) / 16384.0f, s = static_cast<float>(S) / 16384.0f;
      const float X0 = (0.5f - cx) * c - (0.5f - cy) * s + ncx;
      const float Y0 = (0.5f - cx) * s + (0.5f - cy) * c + ncy;
      MapStart start;
      start.x = static_cast<int32_t>(std::trunc(X0));
      start.xf = static_cast<int32_t>(std::trunc((X0 - (static_cast<float>(start.x) + 0.5f)) * 16384.0f));
      start.y = static_cast<int32_t>(std::trunc(Y0));
      start.yf = static_cast<int32_t>(std::trunc((Y0 - (static_cast<float>(start.y) + 0.5f)) * 16384.0f));
      r = ForwardMapBitonal(output, bitmap, start, C, S, fillByte, rows, progress);
    }
  }
  FreeRowBuffers(rows);
  r = EndImageAccess(output, 0, r);
  r = EndImageAccess(bitmap, 0, r);
  if (r == VKIP_OK) created.CommitTo(bitmap);
  return r;
}

}  // namespace

void RotatePointAboutCentre(float* x, float* y, int32_t angle, float cx, float cy) {
  const float c = static_cast<float>(TableCosine(angle)) * (1.0f / 16384.0f);
  const float s = static_cast<float>(TableSine(angle)) * (1.0f / 16384.0f);
  const float dx = *x - cx, dy = *y - cy;
  *x = cx + c * dx + s * dy;
  *y = cy - s * dx + c * dy;
}

void RotatedRectBounds(float left, float top, float width, float height, float cx, float cy, int32_t angle,
                       float bounds[4]) {
  const float xs[4] = {left, left + width, left + width, left};
  const float ys[4] = {top, top, top + height, top + height};
  for (int k = 0; k < 4; ++k) {
    float x = xs[k], y = ys[k];
    RotatePointAboutCentre(&x, &y, angle, cx, cy);
    if (k == 0 || x < bounds[0]) bounds[0] = x;
    if (k == 0 || y < bounds[1]) bounds[1] = y;
    if (k == 0 || x > bounds[2]) bounds[2] = x;
    if (k == 0 || y > bounds[3]) bounds[3] = y;
  }
}

int FastLossyRotateWithProgress(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour,
                                int progressStart, int progressEnd, float centreX, float centreY) {
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  if (bitmap->bitDepth != 1) return VKIP_ERR_PARAM;
  const int32_t keptView = bitmap->viewCode;
  const ViewFold fold = FoldView(keptView);
  bitmap->viewCode = fold.view;
  const int32_t a = ReduceAngle(static_cast<int32_t>((static_cast<int64_t>(angle) % 36000 + fold.added) % 36000));
  const int r = RotateFolded(bitmap, a, flags, fillColour, progressStart, progressEnd, centreX, centreY);
  if (r != VKIP_OK) bitmap->viewCode = keptView;
  return r;
}

int FastLossyRotate(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour) {
  if (bitmap != nullptr && !vkip::IsAcceptedRecordSize(bitmap->recordSize)) return VKIP_ERR_SIZE;
  return FastLossyRotateWithProgress(bitmap, angle, flags, fillColour, 0, 100, 0.0f, 0.0f);
}
