// Halftoning into 1 bit: the rotated 8 x 8 threshold screens and the cell
// patterns of n x n blocks, and the export V_HalfToneBitmap.
//
// The screen renderer reads the source row by row, turns every pixel into
// a grey byte (per depth, through a small table where it can) and compares
// it with the screen threshold at the pixel's position. The position moves
// in 14-bit fixed point: (cos a, sin a) per pixel to the right and
// (-sin a, cos a) per row down, so the rotation costs two additions with
// carries per pixel.
//
// The block worker reads each band of n rows once through a row reader
// (one sample per pixel), sums every block's samples, picks the pattern of
// the block's mean and writes the band back as 0 or the largest sample.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_halftone.h"

namespace {

using vkip::Muted;
using vkip::ScopedBlock;

// Thresholds, entry (u & 7) + 8 * (v & 7): u picks the column, v the row.
const uint8_t kClusteredScreen[64] = {
    112, 40,  72,  104, 144, 176, 208, 136,  //
    88,  8,   16,  48,  192, 232, 240, 168,  //
    56,  24,  0,   80,  160, 224, 248, 200,  //
    96,  64,  32,  120, 128, 216, 184, 152,  //
    148, 180, 212, 140, 116, 44,  76,  108,  //
    196, 236, 244, 172, 92,  12,  20,  52,   //
    164, 228, 252, 204, 60,  28,  4,   84,   //
    132, 220, 188, 156, 100, 68,  36,  124};
const uint8_t kDispersedScreen[64] = {
    0,   128, 32,  160, 8,   136, 40,  168,  //
    192, 64,  224, 96,  200, 72,  232, 104,  //
    48,  176, 16,  144, 56,  184, 24,  152,  //
    236, 112, 208, 80,  244, 120, 216, 88,   //
    12,  140, 44,  172, 4,   132, 36,  164,  //
    204, 76,  232, 108, 196, 68,  228, 100,  //
    60,  188, 28,  156, 52,  180, 20,  148,  //
    248, 124, 220, 92,  240, 116, 212, 84};

constexpr int kOne = 16384;  // 1.0 in the screen position's fractions

inline uint8_t Brightness(int r, int g, int b) { return static_cast<uint8_t>((b + 2 * r + 5 * g + 4) >> 3); }

bool IsStoredDepth(int d) {
  return (d >= 1 && d <= 8) || d == 12 || d == 16 || d == 24 || d == 32 || d == 48 || d == 64;
}

// How one source row becomes grey bytes.
struct GreyReader {
  int depth = 0;
  int order = 0;
  const uint8_t* table = nullptr;  // palette grey (depth <= 8) or mapped grey (deep grey)
  uint32_t mask = 0;
  int shift = 0;
};

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int Widen5(int c) { return (c << 3) | (c >> 2); }
inline int Widen6(int c) { return (c << 2) | (c >> 4); }

// grey[x] for x < width. The row buffer has a few spare zero bytes past
// the stored row, so packed samples may read one byte ahead.
void GreyRow(const GreyReader& g, uint8_t* row, int width, uint8_t* grey) {
  const int d = g.depth;
  if (d == 8) {
    for (int x = 0; x < width; ++x) grey[x] = g.table[row[x]];
  } else if (d < 8) {
    const uint32_t m = (1u << d) - 1u;
    for (int x = 0; x < width; ++x) {
      const size_t bit = static_cast<size_t>(x) * d;
      const uint32_t pair = (static_cast<uint32_t>(row[bit >> 3]) << 8) | row[(bit >> 3) + 1];
      grey[x] = g.table[(pair >> (16 - d - (bit & 7))) & m];
    }
  } else if (d == 12) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + 3 * (x / 2);
      const uint32_t s = (x & 1) ? (Le16(p + 1) >> 4) : (Le16(p) & 0xFFFu);
      grey[x] = g.table[(s >> g.shift) & g.mask];
    }
  } else if (d == 16) {
    for (int x = 0; x < width; ++x) {
      const uint32_t s = Le16(row + 2 * x);
      if (g.order == 2) {
        grey[x] = g.table[(s >> g.shift) & g.mask];
      } else if (g.order == 1) {
        grey[x] = Brightness(Widen5((s >> 10) & 31), Widen5((s >> 5) & 31), Widen5(s & 31));
      } else if (g.order == 0) {
        grey[x] = Brightness(Widen5(s & 31), Widen5((s >> 5) & 31), Widen5((s >> 10) & 31));
      } else {
        grey[x] = Brightness(Widen5((s >> 11) & 31), Widen6((s >> 5) & 63), Widen5(s & 31));
      }
    }
  } else if (d == 24 || d == 32) {
    const int px = d / 8;
    const bool bgr = g.order == 1 || g.order == 5;  // order 5 rows are turned to order 1 first
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * px;
      grey[x] = bgr ? Brightness(p[2], p[1], p[0]) : Brightness(p[0], p[1], p[2]);
    }
  } else {  // 48, 64: the high byte of each 16-bit sample
    const int px = d / 8;
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * px;
      grey[x] = g.order == 1 ? Brightness(p[5], p[3], p[1]) : Brightness(p[1], p[3], p[5]);
    }
  }
}

// A fraction of the screen position after a step: kept strictly inside
// (-1, 1), the carry going to the integer part.
inline void Carry(int32_t& whole, int32_t& frac) {
  // Branch-free: at most one carry follows a step of at most 1.
  const int32_t up = frac >= kOne, down = frac <= -kOne;
  whole += up - down;
  frac += (down - up) * kOne;
}

// One output row: bit x is 1 where grey[x] exceeds the threshold at the
// pixel's screen position, starting at (u, fu), (v, fv).
void ScreenRow(const uint8_t* screen, const uint8_t* grey, int width, int32_t u, int32_t fu, int32_t v,
               int32_t fv, int32_t c, int32_t s, uint8_t* out) {
  uint8_t acc = 0, mask = 0x80;
  if (c == kOne && s == 0 && fu == 0) {
    // Unturned: u runs x, x + 1, ... and v stays.
    const uint8_t* line = screen + 8 * (v & 7);
    for (int x = 0; x < width; ++x) {
      if (line[(u + x) & 7] < grey[x]) acc |= mask;
      mask >>= 1;
      if (mask == 0) {
        *out++ = acc;
        acc = 0;
        mask = 0x80;
      }
    }
  } else {
    for (int x = 0; x < width; ++x) {
      if (screen[(u & 7) + 8 * (v & 7)] < grey[x]) acc |= mask;
      mask >>= 1;
      if (mask == 0) {
        *out++ = acc;
        acc = 0;
        mask = 0x80;
      }
      fu += c;
      Carry(u, fu);
      fv += s;
      Carry(v, fv);
    }
  }
  if (mask != 0x80) *out = acc;
}

// The grey table of a bitmap of 1 to 8 bits: palette entry i's grey; the
// entries past the palette stay 0. A bitmap without a palette reads as a
// grey ramp, as everywhere in the kernel.
int BuildPaletteGrey(const BitmapRecord* b, uint8_t* table) {
  std::memset(table, 0, 256);
  const int count = static_cast<int>(std::min<uint32_t>(b->paletteCount, 256u));
  if (count == 0) {
    const int top = (1 << b->bitDepth) - 1;
    for (int i = 0; i <= top; ++i) table[i] = static_cast<uint8_t>(i * 255 / top);
    return VKIP_OK;
  }
  RGBQUAD entries[256];
  if (ReadImagePalette(b, 0, count, entries) != count) return VKIP_ERR_NOBITMAP;
  for (int i = 0; i < count; ++i) table[i] = Brightness(entries[i].rgbRed, entries[i].rgbGreen, entries[i].rgbBlue);
  return VKIP_OK;
}

// The grey of deep grey samples: v = (s >> shift) & mask, then through the
// display table when it is in force, else widened to 8 bits.
int BuildMappedGrey(const BitmapRecord* b, GreyReader* g, ScopedBlock<uint8_t>& table) {
  const bool useLut = b->lutEntries != nullptr && (b->stateFlags & VKB_STATE_DISPLAYWIN) != 0;
  int bits = 0;
  VKIP_TRY(GetGrayMapping(b->bitDepth, useLut ? b->bitDepth : 8, b->lowestBit, b->highestBit, &bits, &g->mask,
                          &g->shift));
  const size_t entries = static_cast<size_t>(g->mask) + 1;
  table.reset(VK_ALLOC(entries, 1));
  if (!table) return VKIP_ERR_FAIL;
  for (size_t v = 0; v < entries; ++v) {
    if (useLut) {
      // Values past the display table take its last entry.
      const size_t i = std::min<size_t>(v, b->lutCount ? b->lutCount - 1 : 0);
      const RGBQUAD& q = b->lutEntries[i];
      table[v] = b->lutCount ? Brightness(q.rgbRed, q.rgbGreen, q.rgbBlue) : 0;
    } else {
      table[v] = static_cast<uint8_t>(g->mask < 0xFF ? v << (8 - bits) : v);
    }
  }
  g->table = table.get();
  return VKIP_OK;
}

// The new 1-bit bitmap of a halftone: the source's size, view and
// resolution; row-store data unless the source's are conventional (or
// row-store data cannot be had). -1 when it cannot be made.
int PrepareOneBitResult(const BitmapRecord* source, vkip::WorkingBitmap* result) {
  BitmapRecord* nb = result->get();
  if (PrepareImageRecord(nb, VKIP_BITMAP_RECORD_SIZE, source->pixelWidth, source->pixelHeight, 1) != VKIP_OK)
    return VKIP_ERR_FAIL;
  const bool conventional = (source->stateFlags & VKB_STATE_ROWMASK) == 0 && (source->stateFlags & VKB_STATE_ADDRESSABLE);
  if (conventional || AllocImageData(nb, VKB_KIND_ROWSTORE) != VKIP_OK) {
    if (AllocImageData(nb, VKB_KIND_CONVENTIONAL) != VKIP_OK) return VKIP_ERR_FAIL;
  }
  nb->viewCode = source->viewCode;
  nb->dpiX = source->dpiX;
  nb->dpiY = source->dpiY;
  InitImageDefaults(nb);
  CopyImageSettings(nb, source);
  return VKIP_OK;
}

}  // namespace

int RenderHalfToneScreen(BitmapRecord* bitmap, int mode, int32_t angle) {
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  // Depths the renderer cannot read are refused before anything changes
  // (12 bits only as grey).
  const int depth = bitmap->bitDepth;
  if (!IsStoredDepth(depth) || (depth == 12 && bitmap->channelOrder != 2)) return VKIP_ERR_DEPTH;

  int64_t a = (-static_cast<int64_t>(angle)) % 36000;
  if (a < 0) a += 36000;
  const int view = bitmap->viewCode;
  if (view == 2 || view == 4 || view == 5 || view == 7) a = 36000 - a;

  const uint8_t* screen;
  if (mode == 0)
    screen = kClusteredScreen;
  else if (mode == 1)
    screen = kDispersedScreen;
  else
    return VKIP_ERR_PARAM;

  GreyReader g;
  g.depth = depth;
  g.order = bitmap->channelOrder;
  uint8_t paletteGrey[256];
  ScopedBlock<uint8_t> mapped;
  if (depth <= 8) {
    VKIP_TRY(BuildPaletteGrey(bitmap, paletteGrey));
    g.table = paletteGrey;
  } else if (depth == 12 || (depth == 16 && g.order == 2)) {
    VKIP_TRY(BuildMappedGrey(bitmap, &g, mapped));
  }

  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  ScopedBlock<uint8_t> row(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(bitmap->rowStride, 0)) + 8, 1));
  if (!row) return VKIP_ERR_FAIL;
  vkip::WorkingBitmap result;
  BitmapRecord* nb = result.get();
  VKIP_TRY(PrepareOneBitResult(bitmap, &result));
  const int outBytes = nb->rowStride;
  ScopedBlock<uint8_t> out(VK_ALLOC(static_cast<size_t>(outBytes), 1));
  ScopedBlock<uint8_t> grey(VK_ALLOC(static_cast<size_t>(width) + 1, 1));
  if (!out || !grey) return VKIP_ERR_FAIL;

  int r = BeginImageAccess(bitmap, 0);
  if (r != VKIP_OK) return r;
  r = BeginImageAccess(nb, 0);
  if (r != VKIP_OK) return EndImageAccess(bitmap, 0, r);

  const int32_t c = FixedCosine(static_cast<int32_t>(a));
  const int32_t s = FixedSine(static_cast<int32_t>(a));

  void* userData = nullptr;
  const VKStatusCallback cb = CurrentStatusCallback(&userData);
  const uint32_t h = static_cast<uint32_t>(height);
  uint32_t q = 0, rest = 0, percent = 0, carried = 0;
  if (cb != nullptr) {
    q = 100u / h;
    rest = 100u % h;
    r = cb(0, userData);
  }

  int32_t us = 0, fus = 0, vs = 0, fvs = 0;
  for (int y = 0; r == VKIP_OK && y < height; ++y) {
    r = ReadImageRow(bitmap, row.get(), y, bitmap->rowStride);
    if (r != VKIP_OK) break;
    if (depth == 24 && g.order == 5) {
      r = ConvertRowColorOrder(row.get(), width, 24, 24, 5, 1, 0, 0);
      if (r != VKIP_OK) break;
    }
    GreyRow(g, row.get(), width, grey.get());
    std::memset(out.get(), 0, static_cast<size_t>(outBytes));
    ScreenRow(screen, grey.get(), width, us, fus, vs, fvs, c, s, out.get());
    r = WriteImageRow(nb, out.get(), y, outBytes);
    if (r != VKIP_OK) break;
    fus -= s;
    Carry(us, fus);
    fvs += c;
    Carry(vs, fvs);
    if (cb != nullptr) {
      carried += rest;
      percent += q;
      if (carried >= h) {
        ++percent;
        carried -= h;
        r = cb(static_cast<int>(percent), userData);
      } else if (q != 0) {
        r = cb(static_cast<int>(percent), userData);
      }
    }
  }

  const int r1 = EndImageAccess(bitmap, 0, r);
  const int r2 = EndImageAccess(nb, 0, r1);
  if (r2 != VKIP_OK) return r2;  // the new data go with `result`
  // The caller's record takes the new data (never more than its own record
  // size is written; its region stays); the old data are freed after.
  return result.HandOverTo(bitmap);
}

int LoadUserPatterns(uint8_t** patterns, int n, VKImageList* list) {
  if (patterns == nullptr) return VKIP_ERR_FAIL;
  if (n < 1) return VKIP_ERR_PARAM;
  const int cells = n * n;
  BitmapRecord item;
  ScopedBlock<uint8_t> row;
  int rowCapacity = 0;
  for (int i = 0; i <= cells; ++i) {
    std::memset(&item, 0, sizeof item);
    VKIP_TRY(ImageListGet(list, i, &item, VKIP_BITMAP_RECORD_SIZE));  // a shallow view of the item
    vkip::WorkingBitmap copy;
    VKIP_TRY(copy.Duplicate(&item));
    VKIP_TRY(Muted([&] { return ResizeImage(copy.get(), n, n, 2); }));
    vkip::ScopedRowReader reader;
    VKIP_TRY(reader.Open(copy.get(), VKP_MODE_GRAY8));
    const int rowBytes = GetReaderRowBytes(reader.get());
    if (rowBytes < n) return VKIP_ERR_FAIL;
    if (rowBytes > rowCapacity) {
      row.reset(VK_ALLOC(static_cast<size_t>(rowBytes), 1));
      if (!row) return VKIP_ERR_FAIL;
      rowCapacity = rowBytes;
    }
    uint8_t* pattern = patterns[cells - i];
    for (int y = 0; y < n; ++y) {
      VKIP_TRY(ReadRow(reader.get(), row.get(), y, nullptr, nullptr));
      for (int x = 0; x < n; ++x) pattern[y * n + x] = row[x] < 0x80 ? 0x00 : 0xFF;
    }
  }
  return VKIP_OK;
}

namespace {

// Fills the set by type. 1, or the generator's code.
int FillPatterns(uint8_t** patterns, int type, int n, int32_t angle, VKImageList* list, HalftoneRandom* random) {
  const int cells = n * n;
  switch (type) {
    case 2: return BuildCircleWalkPatterns(patterns, n);
    case 3: return BuildCircleRingPatterns(patterns, n);
    case 4: return BuildEllipseRingPatterns(patterns, n, angle);
    case 5: return BuildRandomPatterns(patterns, n, random);
    case 6: return BuildLinePatterns(patterns, n, angle);
    case 7: {
      if (list == nullptr) return VKIP_ERR_PARAM;
      int32_t count = 0;
      VKIP_TRY(ImageListCount(list, &count));
      if (count < cells + 1) return VKIP_ERR_PATTERNLIST;
      return LoadUserPatterns(patterns, n, list);
    }
    default: return VKIP_ERR_PARAM;
  }
}

// Rows of one sample per pixel, read and written in place: straight from
// memory for addressable grey pages whose stored samples are what the
// reader would deliver (8-bit grey, 8-bit with the identity grey palette,
// 16-bit grey), else through a row reader in mode 130.
template <class T>
class SampleRows {
 public:
  SampleRows(BitmapRecord* b, RowReader* reader, T* buffer) : b_(b), reader_(reader), buffer_(buffer) {}
  int Read(int y, T** row) {
    if (reader_ == nullptr) {
      *row = reinterpret_cast<T*>(b_->pixelData + static_cast<ptrdiff_t>(y) * b_->rowStride);
      return VKIP_OK;
    }
    *row = buffer_;
    return ReadRow(reader_, buffer_, y, nullptr, nullptr);
  }
  // Row y from the band's patterns: 0 for a black cell, else maxSample.
  int Emit(int y, const uint8_t* const* columnCell, int offset, int width, T maxSample) {
    T* row = reader_ ? buffer_ : reinterpret_cast<T*>(b_->pixelData + static_cast<ptrdiff_t>(y) * b_->rowStride);
    for (int x = 0; x < width; ++x) row[x] = columnCell[x][offset] == 0x00 ? T(0) : maxSample;
    return reader_ ? WriteRow(reader_, row, y, nullptr, 0) : VKIP_OK;
  }
 private:
  BitmapRecord* b_;
  RowReader* reader_;  // null: in memory
  T* buffer_;
};

// Rows of the new 1-bit bitmap: bit 1 (white) for a white cell.
class OneBitRows {
 public:
  OneBitRows(BitmapRecord* nb, uint8_t* buffer) : nb_(nb), buffer_(buffer) {}
  template <class T>
  int Emit(int y, const uint8_t* const* columnCell, int offset, int width, T) {
    uint8_t* out = buffer_;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
      uint8_t acc = 0;
      for (int i = 0; i < 8; ++i) acc = static_cast<uint8_t>((acc << 1) | (columnCell[x + i][offset] != 0x00));
      *out++ = acc;
    }
    if (x < width) {
      uint8_t acc = 0;
      for (int i = 0; x + i < width; ++i) acc |= static_cast<uint8_t>((columnCell[x + i][offset] != 0x00) << (7 - i));
      *out = acc;
    }
    return WriteImageRow(nb_, buffer_, y, nb_->rowStride);
  }
 private:
  BitmapRecord* nb_;
  uint8_t* buffer_;
};

// The block pass over all rows: each band of n rows is read once (sums of
// every block), then emitted from the chosen patterns.
template <class T, class Sink>
int RenderBlocks(SampleRows<T>& rows, Sink& sink, uint8_t* const* patterns, int n, int width, int height,
                 uint64_t* sums, uint32_t* counts, const uint8_t** columnCell, uint32_t maxSample) {
  const uint64_t cells = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
  const int blocks = (width - 1 + n) / n;
  for (int y0 = 0; y0 < height; y0 += n) {
    const int y1 = std::min(y0 + n, height);
    std::memset(sums, 0, sizeof(uint64_t) * static_cast<size_t>(blocks));
    std::memset(counts, 0, sizeof(uint32_t) * static_cast<size_t>(blocks));
    for (int y = y0; y < y1; ++y) {
      T* row = nullptr;
      VKIP_TRY(rows.Read(y, &row));
      for (int b = 0, x = 0; b < blocks; ++b) {
        const int end = std::min(x + n, width);
        uint64_t sum = 0;
        for (; x < end; ++x) sum += row[x];
        sums[b] += sum;
        counts[b] += static_cast<uint32_t>(end - b * n);
      }
    }
    // A block's pattern: N - mean * N / M, so white takes pattern 0 and
    // black pattern N. columnCell[x] is the cell of column x in row 0 of
    // the block's pattern.
    for (int b = 0, x = 0; b < blocks; ++b) {
      const uint64_t mean = sums[b] / counts[b];
      const uint8_t* pattern = patterns[cells - mean * cells / maxSample];
      const int end = std::min(x + n, width);
      for (int cx = 0; x < end; ++x, ++cx) columnCell[x] = pattern + cx;
    }
    for (int y = y0; y < y1; ++y)
      VKIP_TRY(sink.Emit(y, columnCell, (y - y0) * n, width, static_cast<T>(maxSample)));
  }
  return VKIP_OK;
}

bool IsIdentityGreyPalette(const BitmapRecord* b) {
  if (b->paletteEntries == nullptr) return false;
  if (b->paletteCount != 256) return false;
  for (uint32_t i = 0; i < 256; ++i) {
    const RGBQUAD& q = b->paletteEntries[i];
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

// Grey pages whose stored samples are the ones mode 130 delivers: 1 or 2
// bytes a sample; 0 when the rows must go through a reader.
int DirectSampleBytes(const BitmapRecord* b) {
  if (!vkip::IsAddressable(b)) return 0;
  if (b->bitDepth == 8 && (b->channelOrder == 2 || IsIdentityGreyPalette(b))) return 1;
  if (b->bitDepth == 16 && b->channelOrder == 2) return 2;
  return 0;
}

// The block halftone of types 2..7 on the caller's bitmap. oneBit: the
// result goes into a new 1-bit bitmap that replaces the caller's data at
// the end (nothing changes on failure); otherwise the samples are rewritten
// in place to 0 or the largest sample.
int BlockHalftone(BitmapRecord* bitmap, int halftoneType, int32_t angle, int n, VKImageList* patternList,
                  HalftoneRandom* random, bool oneBit) {
  const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n);
  ScopedBlock<uint8_t*> patterns(VK_ALLOC(cells + 1, sizeof(uint8_t*)));
  ScopedBlock<uint8_t> set(VK_ALLOC(cells + 1, cells));
  if (!patterns || !set) return VKIP_ERR_FAIL;
  std::memset(set.get(), 0xFF, (cells + 1) * cells);
  for (size_t k = 0; k <= cells; ++k) patterns[k] = set.get() + k * cells;
  VKIP_TRY(FillPatterns(patterns.get(), halftoneType, n, angle, patternList, random));

  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  const int direct = DirectSampleBytes(bitmap);
  vkip::ScopedRowReader reader;
  bool wide = direct == 2;
  size_t rowBytes = static_cast<size_t>(width) * (wide ? 2 : 1);
  if (direct == 0) {
    VKIP_TRY(reader.Open(bitmap, VKP_MODE_SCALED));
    (void)GetReaderSamplesPerPixel(reader.get());
    rowBytes = std::max(rowBytes, static_cast<size_t>(std::max(GetReaderRowBytes(reader.get()), 0)));
    wide = GetReaderBitsPerSample(reader.get()) == 16;
    rowBytes = std::max(rowBytes, static_cast<size_t>(width) * (wide ? 2 : 1));
  }
  const size_t blocks = static_cast<size_t>((width - 1 + n) / n);
  ScopedBlock<uint64_t> sums(VK_ALLOC_ZEROED(blocks, sizeof(uint64_t)));
  ScopedBlock<uint32_t> counts(VK_ALLOC_ZEROED(blocks, sizeof(uint32_t)));
  ScopedBlock<const uint8_t*> columnCell(VK_ALLOC_ZEROED(static_cast<size_t>(width), sizeof(uint8_t*)));
  ScopedBlock<uint8_t> row(VK_ALLOC_ZEROED(rowBytes + 8, 1));
  if (!sums || !counts || !columnCell || !row) return VKIP_ERR_FAIL;
  vkip::WorkingBitmap result;
  ScopedBlock<uint8_t> bits;
  if (oneBit) {
    VKIP_TRY(PrepareOneBitResult(bitmap, &result));
    bits.reset(VK_ALLOC_ZEROED(static_cast<size_t>(result->rowStride), 1));
    if (!bits) return VKIP_ERR_FAIL;
  }
  if (direct == 0)
    VKIP_TRY(SetupRowReader(reader.get()));
  else
    VKIP_TRY(BeginImageAccess(bitmap, 0));

  auto run = [&](auto sample, uint32_t maxSample) {
    using T = decltype(sample);
    SampleRows<T> rows(bitmap, reader.get(), reinterpret_cast<T*>(row.get()));
    if (oneBit) {
      OneBitRows sink(result.get(), bits.get());
      return RenderBlocks<T>(rows, sink, patterns.get(), n, width, height, sums.get(), counts.get(), columnCell.get(),
                             maxSample);
    }
    return RenderBlocks<T>(rows, rows, patterns.get(), n, width, height, sums.get(), counts.get(), columnCell.get(),
                           maxSample);
  };
  int r = wide ? run(uint16_t{0}, 65535u) : run(uint8_t{0}, 255u);
  if (direct != 0) r = EndImageAccess(bitmap, 0, r);
  if (r != VKIP_OK) return r;
  if (oneBit) return result.HandOverTo(bitmap);
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

// The worker's opening: 1 when the block pass is to run, else the result.
int OpenWorker(BitmapRecord* bitmap, int halftoneType, int dimension, bool* done) {
  *done = true;
  if (bitmap == nullptr || !(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  if (!IsStoredDepth(bitmap->bitDepth)) return VKIP_ERR_DEPTH;
  if (halftoneType == 0 || halftoneType == 1) {
    *done = false;
    return VKIP_OK;
  }
  // The pattern set grows as n^4: the side is bounded so that every size
  // stays far inside 64 bits and memory.
  if (dimension < 1 || dimension > kHalftoneMaxDimension) return VKIP_ERR_PARAM;
  if (dimension == 1) {
    return Muted([&] { return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, 1, 1, 0, nullptr, 0, 0, 0); });
  }
  if (halftoneType < 2 || halftoneType > 7) return VKIP_ERR_PARAM;
  *done = false;
  return VKIP_OK;
}

}  // namespace

int HalfToneBitmapWorker(BitmapRecord* bitmap, int halftoneType, int32_t angle, int dimension,
                         VKImageList* patternList, HalftoneRandom* random) {
  bool done = false;
  const int r = OpenWorker(bitmap, halftoneType, dimension, &done);
  if (done) return r;
  if (halftoneType == 0 || halftoneType == 1) return RenderHalfToneScreen(bitmap, halftoneType, angle);
  return BlockHalftone(bitmap, halftoneType, angle, dimension, patternList, random, false);
}

VKIP_API(int) V_HalfToneBitmap(BitmapRecord* bitmap, int halftoneType, int angle, int dimension,
                               VKImageList* patternList, uint32_t flags) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  int r;
  {
    // The whole bitmap is halftoned; its region comes back afterwards.
    vkip::ExportFrame frame;
    VKIP_FRAME_TRY(frame, frame.SetRegionAside(bitmap));
    // The block types write their 1-bit result straight into new data
    // (the same pixels as halftoning the samples in place and converting
    // them), so that a failure leaves the caller's page as it was.
    bool done = false;
    r = OpenWorker(bitmap, halftoneType, dimension, &done);
    if (!done)
      r = halftoneType <= 1 ? RenderHalfToneScreen(bitmap, halftoneType, angle)
                            : BlockHalftone(bitmap, halftoneType, angle, dimension, patternList, nullptr, true);
    r = frame.Finish(r);
  }
  if (r != VKIP_OK) return r;
  // A no-op for the 1-bit results above; kept as the last step so that
  // every path ends in the same 1-bit form.
  return Muted([&] { return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, 1, 1, 0, nullptr, 0, 0, 0); });
}
