// Rank filters: the running-histogram median and the three exports.
//
// The median keeps, per channel, the histogram of the n x n window and
// slides it along the row: each step removes one column of n samples and
// adds one, and the median index walks from its previous value. 8-bit
// samples use 256 bins; 16-bit samples a two-level histogram (256 groups by
// high byte, each with 256 low-byte counts and its total), so that a walk
// never scans more than 256 + 256 counters.
//
// Rows come in through a ring of n row copies, read once each: rows above
// the first row repeat row 0 and rows below the last repeat the last row.
// Directly addressable 8-bit grey, 24-bit, 16-bit grey and 48-bit bitmaps
// are read and written in place; every other storage goes through the row
// reader of the utility library. Both give the same samples, so both give
// the same output.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_median.h"
#include "vkipcore_utils.h"

// Small odd windows take a selection network instead of the histogram
// (the same medians, found without walking): compiled once for the base
// instruction set and once for AVX2, chosen when the library runs.
// Both copies are local to this file, so passing vectors by value between
// their inline helpers is no concern of any interface (the note on that is
// given at the end of the file, hence for the whole file).
#pragma GCC diagnostic ignored "-Wpsabi"
namespace {
namespace median_net_base {
#include "vkipcore_median_net.h"
}  // namespace median_net_base
#pragma GCC push_options
#pragma GCC target("avx2")
namespace median_net_avx2 {
#include "vkipcore_median_net.h"
}  // namespace median_net_avx2
#pragma GCC pop_options
}  // namespace

namespace {

using vkip::ScopedBlock;

bool UsesNetwork(int n) { return n == 3 || n == 5; }
// Column histograms for larger windows on 8-bit samples (their 16-bit
// counts hold up to 255 x 255 samples).
bool UsesColumns(int n, bool wide) { return !wide && n >= 9 && n <= 255; }

using median_net_base::ColumnHist;

template <class T>
void MedianNet(int n, T* const* rows, T* out, int s, const RECT& span) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2)
    median_net_avx2::MedianNetSpan(n, rows, out, s, static_cast<int>(span.left), static_cast<int>(span.right));
  else
    median_net_base::MedianNetSpan(n, rows, out, s, static_cast<int>(span.left), static_cast<int>(span.right));
}

// Repeats the first and last pixel of a row into its `pad` pixels before
// column 0 and after the last column.
template <class T>
void PadRow(T* row, int width, int s, int pad) {
  for (int p = 1; p <= pad; ++p)
    for (int c = 0; c < s; ++c) {
      row[-p * s + c] = row[c];
      row[(width - 1 + p) * s + c] = row[(width - 1) * s + c];
    }
}

// Largest window the core takes: a larger one only repeats edge samples
// (and its n x n counts would no longer fit the 32-bit bins).
uint32_t MaxWindow(const BitmapRecord* b) {
  const int64_t side = std::max<int64_t>(b->pixelWidth, b->pixelHeight);
  return static_cast<uint32_t>(std::min<int64_t>(2 * side + 1, 65535));
}

struct Window {
  int n;          // rows and columns
  int r;          // samples before the centre
  int e;          // 1 for even n: one more sample after the centre
  uint32_t area;  // n * n
  uint32_t t;     // rank of the median: smallest v with count(<= v) > t
};

Window MakeWindow(uint32_t n) {
  Window w;
  w.n = static_cast<int>(n);
  w.r = (w.n - 1) / 2;
  w.e = (n % 2 == 0) ? 1 : 0;
  w.area = n * n;
  w.t = w.area / 2 - static_cast<uint32_t>(w.e);
  return w;
}

// One row of 8-bit medians for every channel: ring holds the n window rows
// (in any order), out receives the span's samples at their row positions.
void MedianRowKernel8(uint8_t** ring, uint8_t* out, uint32_t* hist, const Window& w, int s,
                      const RECT& span, int width) {
  const int n = w.n;
  for (int c = 0; c < s; ++c) {
    InitMedianHistogram8(ring, span.left * s + c, hist, w.r, n / 2 + 1, n,
                         static_cast<int>(w.area), width, c, s);
    uint32_t k = 0;
    int m = 0;
    while (k + hist[m] <= w.t) k += hist[m++];
    out[span.left * s + c] = static_cast<uint8_t>(m);
    for (int x = span.left + 1; x < span.right; ++x) {
      const int oo = std::max(0, x - w.r - 1) * s + c;
      const int io = std::min(width - 1, x + w.r + w.e) * s + c;
      int dk = 0;
      for (int i = 0; i < n; ++i) {
        const int vo = ring[i][oo];
        const int vi = ring[i][io];
        --hist[vo];
        ++hist[vi];
        dk += static_cast<int>(vi < m) - static_cast<int>(vo < m);
      }
      k = static_cast<uint32_t>(static_cast<int>(k) + dk);
      if (k > w.t) {
        while (k >= w.t + 1) k -= hist[--m];
      } else {
        while (k + hist[m] <= w.t) k += hist[m++];
      }
      out[x * s + c] = static_cast<uint8_t>(m);
    }
  }
}

// The same on 16-bit samples with the two-level histogram: hist holds 256
// groups of 257 counters (low-byte counts, then the group total). k counts
// the samples whose high byte is below the median's high byte g.
void MedianRowKernel16(uint16_t** ring, uint16_t* out, uint32_t* hist, const Window& w, int s,
                       const RECT& span, int width) {
  const int n = w.n;
  auto total = [hist](int g) -> uint32_t& { return hist[g * 257 + 256]; };
  auto lowByte = [hist, &w](int g, uint32_t below) {
    const uint32_t* counts = hist + g * 257;
    int l = 0;
    while (below + counts[l] <= w.t) below += counts[l++];
    return l;
  };
  for (int c = 0; c < s; ++c) {
    InitMedianHistogram16(ring, span.left * s + c, hist, w.r, n / 2 + 1, n,
                          static_cast<int>(w.area), width, c, s);
    uint32_t k = 0;
    int g = 0;
    while (k + total(g) <= w.t) k += total(g++);
    out[span.left * s + c] = static_cast<uint16_t>((g << 8) | lowByte(g, k));
    for (int x = span.left + 1; x < span.right; ++x) {
      const int oo = std::max(0, x - w.r - 1) * s + c;
      const int io = std::min(width - 1, x + w.r + w.e) * s + c;
      int dk = 0;
      for (int i = 0; i < n; ++i) {
        const int vo = ring[i][oo];
        const int vi = ring[i][io];
        const int go = vo >> 8, gi = vi >> 8;
        --hist[go * 257 + (vo & 255)];
        --total(go);
        ++hist[gi * 257 + (vi & 255)];
        ++total(gi);
        dk += static_cast<int>(gi < g) - static_cast<int>(go < g);
      }
      k = static_cast<uint32_t>(static_cast<int>(k) + dk);
      if (k > w.t) {
        while (k >= w.t + 1) k -= total(--g);
      } else {
        while (k + total(g) <= w.t) k += total(g++);
      }
      out[x * s + c] = static_cast<uint16_t>((g << 8) | lowByte(g, k));
    }
  }
}

void MedianColumns(uint8_t* out, ColumnHist* cols, const uint8_t* leaving, const uint8_t* entering, int x0, int x1,
                   const Window& w, int s, const RECT& span, int width) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  const int left = static_cast<int>(span.left), right = static_cast<int>(span.right);
  // Both copies of the header define the same record.
  auto* same = reinterpret_cast<median_net_avx2::ColumnHist*>(cols);
  if (avx2)
    median_net_avx2::MedianColumnsRow(out, same, leaving, entering, x0, x1, w.r, w.e, w.t, s, left, right, width);
  else
    median_net_base::MedianColumnsRow(out, cols, leaving, entering, x0, x1, w.r, w.e, w.t, s, left, right, width);
}

// Layout of a bitmap whose stored samples are exactly what the row reader
// would deliver in mode 2, so that it can be filtered in place.
struct DirectLayout {
  int samples = 0;  // per pixel
  int bytes = 0;    // per sample
};

bool IsIdentityGreyPalette(const BitmapRecord* b) {
  if (b->paletteEntries == nullptr) return true;
  for (uint32_t i = 0; i < b->paletteCount; ++i) {
    const RGBQUAD& q = b->paletteEntries[i];
    if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
  }
  return true;
}

bool FindDirectLayout(const BitmapRecord* b, DirectLayout* d) {
  if (!vkip::IsAddressable(b)) return false;
  switch (b->bitDepth) {
    case 8:
      if (b->channelOrder != 2 && !IsIdentityGreyPalette(b)) return false;
      *d = {1, 1};
      return true;
    case 24: *d = {3, 1}; return true;
    case 16:
      if (b->channelOrder != 2) return false;
      *d = {1, 2};
      return true;
    case 48: *d = {3, 2}; return true;
    default: return false;
  }
}

// Where the rows come from and go to: the bitmap's memory or a row reader.
class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual int Read(int row, uint8_t* buffer) = 0;
  // Where the medians of a row go: the bitmap's own row when they can be
  // written there directly (then Write has nothing left to do), else null.
  virtual uint8_t* OutputRow(int) { return nullptr; }
  virtual int Write(int row, const uint8_t* buffer, const RECT& span) = 0;
};

class DirectRows final : public RowSource {
 public:
  DirectRows(BitmapRecord* b, const DirectLayout& d, int32_t* segments)
      : b_(b), pixelBytes_(d.samples * d.bytes), segments_(segments) {}
  int Read(int row, uint8_t* buffer) override {
    std::memcpy(buffer, b_->pixelData + static_cast<ptrdiff_t>(row) * b_->rowStride,
                static_cast<size_t>(b_->pixelWidth) * pixelBytes_);
    return VKIP_OK;
  }
  uint8_t* OutputRow(int row) override {
    return segments_ ? nullptr : b_->pixelData + static_cast<ptrdiff_t>(row) * b_->rowStride;
  }
  int Write(int row, const uint8_t* buffer, const RECT& span) override {
    uint8_t* dst = b_->pixelData + static_cast<ptrdiff_t>(row) * b_->rowStride;
    if (dst == buffer) return VKIP_OK;
    if (segments_ == nullptr) {
      const size_t at = static_cast<size_t>(span.left) * pixelBytes_;
      std::memcpy(dst + at, buffer + at, static_cast<size_t>(span.right - span.left) * pixelBytes_);
      return VKIP_OK;
    }
    int32_t count = 0;
    const int r = GetRegionRowSegments(b_, row, segments_, &count);
    if (r != VKIP_OK) return r;
    for (int32_t i = 0; i + 1 < count; i += 2) {
      const size_t at = static_cast<size_t>(segments_[i]) * pixelBytes_;
      std::memcpy(dst + at, buffer + at, static_cast<size_t>(segments_[i + 1] - segments_[i]) * pixelBytes_);
    }
    return VKIP_OK;
  }
 private:
  BitmapRecord* b_;
  int pixelBytes_;
  int32_t* segments_;  // null without a region
};

class ReaderRows final : public RowSource {
 public:
  explicit ReaderRows(RowReader* r) : r_(r) {}
  int Read(int row, uint8_t* buffer) override { return ReadRow(r_, buffer, row, nullptr, nullptr); }
  int Write(int row, const uint8_t* buffer, const RECT&) override {
    return WriteRow(r_, buffer, row, nullptr, 0);
  }
 private:
  RowReader* r_;
};

// The row loop shared by both sources.
int FilterRows(RowSource& rows, uint8_t** ring, uint8_t* out, size_t outBytes, uint32_t* hist,
               ColumnHist* cols, bool wide, const Window& w, int s, const RECT& span, int width, int height) {
  int u = span.top - w.r;  // unclamped source row of the next read
  int q = std::max(0, u);  // the row read
  int slot = 0, reads = 0;
  int y = span.top;
  // Pixel columns the window reaches.
  const int x0 = std::max(0, static_cast<int>(span.left) - w.r - 1);
  const int x1 = std::min(width, static_cast<int>(span.right) + w.r + w.e + 1);
  while (y < span.bottom) {
    // With column histograms, a read that completes a window goes to the
    // spare row ring[n]: the output row's walk moves the columns from the
    // row it replaces to it, and then the two rows swap places.
    const int filled = slot;
    const bool walked = cols && reads + 1 >= w.n;
    int r = rows.Read(q, walked ? ring[w.n] : ring[slot]);
    if (r != VKIP_OK) return r;
    if (cols && !walked) median_net_base::ColumnReplace(cols, nullptr, ring[slot], s, width, x0, x1);
    const bool net = UsesNetwork(w.n);
    if (net && wide)
      PadRow(reinterpret_cast<uint16_t*>(ring[slot]), width, s, w.r);
    else if (net)
      PadRow(ring[slot], width, s, w.r);
    slot = (slot + 1) % w.n;
    ++reads;
    if (u >= 0 && u < height - 1) ++q;
    ++u;
    if (reads < w.n) continue;
    uint8_t* target = rows.OutputRow(y);
    if (target == nullptr) {
      target = out;
      std::memset(out, 0, outBytes);
    }
    if (net && wide) {
      MedianNet(w.n, reinterpret_cast<uint16_t* const*>(ring), reinterpret_cast<uint16_t*>(target), s, span);
    } else if (net) {
      MedianNet(w.n, ring, target, s, span);
    } else if (cols) {
      MedianColumns(target, cols, reads > w.n ? ring[filled] : nullptr, ring[w.n], x0, x1, w, s, span, width);
      std::swap(ring[filled], ring[w.n]);
    } else if (wide) {
      MedianRowKernel16(reinterpret_cast<uint16_t**>(ring), reinterpret_cast<uint16_t*>(target), hist, w, s,
                        span, width);
    } else {
      MedianRowKernel8(ring, target, hist, w, s, span, width);
    }
    r = rows.Write(y, target, span);
    if (r != VKIP_OK) return r;
    ++y;
  }
  return VKIP_OK;
}

// 1-bit pages without a region: the median of two values is the one that
// holds the majority, so the window's count of set bits decides. Each
// column keeps the count of set bits in the window's rows (n row updates a
// row, from a ring of the original packed rows), and a running sum of n
// column counts gives the window's count, with the same repeated edge rows
// and columns as the histogram path.
//
// Through the row reader a 1-bit page reads as the grey of its palette
// entries (0 / 255 without a palette) and a median grey is written back as
// its entry: the output pixel is the entry of the lower grey when more than
// t window samples have it, else the other entry. Palettes whose entries
// are not two distinct greys stay on the general path.
bool OneBitGreys(const BitmapRecord* b, int* lowIndex) {
  if (b->bitDepth != 1) return false;
  if (b->paletteEntries == nullptr) {
    *lowIndex = 0;
    return true;
  }
  if (b->paletteCount < 2) return false;
  const RGBQUAD& p0 = b->paletteEntries[0];
  const RGBQUAD& p1 = b->paletteEntries[1];
  if (p0.rgbRed != p0.rgbGreen || p0.rgbRed != p0.rgbBlue || p1.rgbRed != p1.rgbGreen || p1.rgbRed != p1.rgbBlue ||
      p0.rgbRed == p1.rgbRed)
    return false;
  *lowIndex = p0.rgbRed < p1.rgbRed ? 0 : 1;
  return true;
}

int MedianOneBit(BitmapRecord* b, const Window& w, int lowIndex) {
  const int width = b->pixelWidth, height = b->pixelHeight, n = w.n;
  const size_t stride = static_cast<size_t>(b->rowStride);
  const int bytes = (width + 7) / 8;
  // Ring of the n + 1 original rows the windows of one output row and of the
  // next one read (the row leaving is still needed when it is removed).
  const int ringRows = std::min(n + 1, height);
  const size_t slotBytes = stride + 8u;
  ScopedBlock<uint8_t> ring(VK_ALLOC(static_cast<size_t>(ringRows), slotBytes));
  // Column counts with the window's repeated edge columns on both sides
  // (r before column 0, r + e after the last one).
  const size_t padded = static_cast<size_t>(bytes) * 8u + static_cast<size_t>(n) + 8u;
  ScopedBlock<uint16_t> counts(VK_ALLOC_ZEROED(padded, sizeof(uint16_t)));
  // One byte per pixel, 1 where the output bit is set, then packed.
  ScopedBlock<uint8_t> decided(VK_ALLOC_ZEROED(static_cast<size_t>(bytes) * 8u, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC_ZEROED(slotBytes, 1));
  if (!ring || !counts || !decided || !out) return VKIP_ERR_FAIL;
  InitBitExpandTables();
  auto slot = [&](int row) { return ring.get() + static_cast<size_t>(row % ringRows) * slotBytes; };
  int loaded = 0;  // rows 0 .. loaded - 1 have been read into the ring
  auto load = [&](int row) -> int {
    while (loaded <= row) {
      VKIP_TRY(ReadImageRow(b, slot(loaded), loaded, static_cast<int32_t>(stride)));
      ++loaded;
    }
    return VKIP_OK;
  };
  uint16_t* const column = counts.get() + w.r;  // column 0's count
  // Adds or removes one original row's bits to the column counts.
  auto add = [&](int row) {
    const uint8_t* bits = slot(row);
    uint16_t* c = column;
    for (int i = 0; i < bytes; ++i, c += 8) {
      const uint8_t* e = g_bitExpandDirect[bits[i]];
      for (int k = 0; k < 8; ++k) c[k] = static_cast<uint16_t>(c[k] + e[k]);
    }
  };
  auto remove = [&](int row) {
    const uint8_t* bits = slot(row);
    uint16_t* c = column;
    for (int i = 0; i < bytes; ++i, c += 8) {
      const uint8_t* e = g_bitExpandDirect[bits[i]];
      for (int k = 0; k < 8; ++k) c[k] = static_cast<uint16_t>(c[k] - e[k]);
    }
  };
  auto clampRow = [&](int row) { return std::min(std::max(row, 0), height - 1); };

  // The window of output row 0: rows -r .. r + e.
  VKIP_TRY(load(clampRow(w.r + w.e)));
  for (int i = -w.r; i <= w.r + w.e; ++i) add(clampRow(i));
  // A set output bit: the set bits' grey is the lower one (lowIndex 1) and
  // more than t window samples are set, or it is the higher one and at most
  // t samples are clear, that is at least area - t are set.
  const uint32_t setAbove = lowIndex == 1 ? w.t : w.area - w.t - 1;
  uint16_t* const c = counts.get();
  for (int y = 0; y < height; ++y) {
    if (y > 0) {
      const int entering = clampRow(y + w.r + w.e);
      VKIP_TRY(load(entering));
      remove(clampRow(y - 1 - w.r));
      add(entering);
    }
    for (int i = 0; i < w.r; ++i) c[i] = column[0];
    for (int i = 0; i <= w.r + w.e; ++i) column[width + i] = column[width - 1];
    // The window at column x sums padded counts x .. x + n - 1.
    uint32_t ones = 0;
    for (int i = 0; i < n; ++i) ones += c[i];
    uint8_t* d = decided.get();
    for (int x = 0; x < width; ++x) {
      d[x] = static_cast<uint8_t>(ones > setAbove);
      ones = ones + c[x + n] - c[x];
    }
    for (int x = width; x < bytes * 8; ++x) d[x] = 0;
    // Eight decisions a byte, the first pixel in the most significant bit.
    uint8_t* o = out.get();
    for (int i = 0; i < bytes; ++i) {
      uint64_t v;
      std::memcpy(&v, d + 8 * i, 8);
      o[i] = static_cast<uint8_t>((v * 0x8040201008040201ull) >> 56);
    }
    VKIP_TRY(WriteImageRow(b, out.get(), y, static_cast<int32_t>(stride)));
  }
  return VKIP_OK;
}

}  // namespace

int MedianFilterCore(BitmapRecord* bitmap, uint32_t windowSize) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  if (!vkip::IsAcceptedRecordSize(bitmap->recordSize)) return VKIP_ERR_SIZE;
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (windowSize < 1 || windowSize > MaxWindow(bitmap)) return VKIP_ERR_PARAM;

  const RECT span = vkip::RegionBounds(bitmap);
  if (span.left >= span.right || span.top >= span.bottom) return VKIP_OK;
  const Window w = MakeWindow(windowSize);
  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  const bool hasRegion = ImageHasRegion(bitmap) != 0;
  int lowIndex = 0;
  if (!hasRegion && OneBitGreys(bitmap, &lowIndex)) {
    VKIP_TRY(MedianOneBit(bitmap, w, lowIndex));
    MarkImageChanged(bitmap);
    return VKIP_OK;
  }

  DirectLayout direct;
  const bool inPlace = FindDirectLayout(bitmap, &direct);
  vkip::ScopedRowReader reader;
  int s = 0;
  bool wide = false;
  size_t rowBytes = 0;
  if (inPlace) {
    s = direct.samples;
    wide = direct.bytes == 2;
    rowBytes = static_cast<size_t>(width) * s * direct.bytes;
  } else {
    VKIP_TRY(reader.Open(bitmap, VKP_MODE_SAMPLES));
    s = GetReaderSamplesPerPixel(reader.get());
    wide = GetReaderBitsPerSample(reader.get()) == 16;
    rowBytes = static_cast<size_t>(GetReaderRowBytes(reader.get()));
  }
  // Room for the reader's row plus 4 bytes per sample per pixel.
  const size_t bufferBytes = rowBytes + 4u * static_cast<size_t>(s) + 8u;

  ScopedBlock<uint32_t> hist(VK_ALLOC_ZEROED(wide ? 256u * 257u : 256u, sizeof(uint32_t)));
  ScopedBlock<uint8_t> out(VK_ALLOC(bufferBytes, 1));
  // Ring rows of the network carry r repeated pixels on either side.
  const size_t padBytes =
      UsesNetwork(w.n) ? static_cast<size_t>(w.r) * s * (wide ? 2 : 1) : 0;
  const size_t ringRowBytes = padBytes + std::max(bufferBytes, rowBytes + padBytes);
  // Column histograms take one spare row after the n of the window.
  const int ringCount = w.n + (UsesColumns(w.n, wide) ? 1 : 0);
  ScopedBlock<uint8_t*> ring(VK_ALLOC(static_cast<size_t>(ringCount), sizeof(uint8_t*)));
  ScopedBlock<uint8_t> ringRows(VK_ALLOC(static_cast<size_t>(ringCount), ringRowBytes));
  ScopedBlock<ColumnHist> cols;
  if (UsesColumns(w.n, wide)) {
    cols.reset(VK_ALLOC_ZEROED(static_cast<size_t>(width) * s, sizeof(ColumnHist)));
    if (!cols) return VKIP_ERR_FAIL;
  }
  if (!hist || !out || !ring || !ringRows) return VKIP_ERR_FAIL;
  for (int i = 0; i < ringCount; ++i) ring[i] = ringRows.get() + static_cast<size_t>(i) * ringRowBytes + padBytes;

  int r;
  if (inPlace) {
    ScopedBlock<int32_t> segments;
    if (hasRegion) {
      int32_t capacity = 0;
      VKIP_TRY(GetRowSegmentCapacity(bitmap, &capacity));
      segments.reset(VK_ALLOC(static_cast<size_t>(std::max(capacity, 2)), sizeof(int32_t)));
      if (!segments) return VKIP_ERR_FAIL;
    }
    VKIP_TRY(BeginImageAccess(bitmap, 0));
    DirectRows rows(bitmap, direct, segments.get());
    r = FilterRows(rows, ring.get(), out.get(), bufferBytes, hist.get(), cols.get(), wide, w, s, span, width, height);
    r = EndImageAccess(bitmap, 0, r);
  } else {
    VKIP_TRY(hasRegion ? BeginRegionRowPass(reader.get()) : SetupRowReader(reader.get()));
    ReaderRows rows(reader.get());
    r = FilterRows(rows, ring.get(), out.get(), bufferBytes, hist.get(), cols.get(), wide, w, s, span, width, height);
  }
  if (r != VKIP_OK) return r;
  MarkImageChanged(bitmap);
  return VKIP_OK;
}

namespace {

// The shared opening of the three exports: flags, null bitmap, window size.
int OpenRankFilter(BitmapRecord* bitmap, int size, int flags) {
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(flags)));
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  if (size < 1) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// Runs a rank filter so that a failure leaves the caller's bitmap as it
// was. A filter that cannot fail once it has started writing runs in place
// on unsigned samples. Otherwise (signed samples, whose conversion back may
// fail after the filter succeeded, or storage reached row by row) it runs
// on a working copy: the samples of the copy are made unsigned, filtered and
// made signed again, and only then does the copy replace the caller's data.
// The filter's error wins, else the back conversion's.
template <class Filter>
int RunRankFilter(BitmapRecord* bitmap, int mode, bool atomicInPlace, Filter&& filter) {
  if (!vkip::IsSigned(bitmap) && atomicInPlace) return filter(bitmap);
  vkip::WorkingBitmap copy;  // outlives the frame, whose step acts on it
  VKIP_TRY(copy.Duplicate(bitmap));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.ConvertSigned(copy.get(), mode));
  VKIP_TRY(f.Finish(filter(copy.get())));
  return copy.HandOverTo(bitmap);
}

}  // namespace

VKIP_API(int) V_MedianFilterBitmap(BitmapRecord* bitmap, int size, int flags) {
  VKIP_TRY(OpenRankFilter(bitmap, size, flags));
  // The record is checked before anything is copied or converted.
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (static_cast<uint32_t>(size) > MaxWindow(bitmap)) return VKIP_ERR_PARAM;
  DirectLayout direct;
  return RunRankFilter(bitmap, 0, FindDirectLayout(bitmap, &direct), [size](BitmapRecord* b) {
    return MedianFilterCore(b, static_cast<uint32_t>(size));
  });
}

// The utility library's kernels leave the bitmap as it was when they fail.
VKIP_API(int) V_MinFilterBitmap(BitmapRecord* bitmap, int size, int flags) {
  VKIP_TRY(OpenRankFilter(bitmap, size, flags));
  return RunRankFilter(bitmap, 1, true, [size](BitmapRecord* b) { return MinFilterKernel(b, size); });
}

VKIP_API(int) V_MaxFilterBitmap(BitmapRecord* bitmap, int size, int flags) {
  VKIP_TRY(OpenRankFilter(bitmap, size, flags));
  return RunRankFilter(bitmap, 1, true, [size](BitmapRecord* b) { return MaxFilterKernel(b, size); });
}
