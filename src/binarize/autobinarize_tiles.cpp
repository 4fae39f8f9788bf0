// Tile histograms of a grey page, the framed-page detector, and the small
// statistics the threshold solvers take from one histogram.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_frame.h"

namespace {

constexpr int kBackgroundTolerance = 4;

bool Addressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK);
}

// Tile-row table (already multiplied by n) and tile-column table.
bool BuildTileTables(int w, int h, int n, int32_t** rows, int32_t** cols) {
  *rows = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(h), sizeof(int32_t)));
  *cols = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(w), sizeof(int32_t)));
  if (*rows == nullptr || *cols == nullptr) {
    if (*rows) VK_FREE(*rows);
    if (*cols) VK_FREE(*cols);
    *rows = *cols = nullptr;
    return false;
  }
  for (int y = 0; y < h; ++y)
    (*rows)[y] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(y) * n / h, n - 1) * n);
  for (int x = 0; x < w; ++x)
    (*cols)[x] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(x) * n / w, n - 1));
  return true;
}

// Mean of the four corner blocks: the first five and the last six rows and
// columns.
int CornerBackground(const BitmapRecord* b) {
  const int w = b->pixelWidth, h = b->pixelHeight;
  int64_t sum = 0, count = 0;
  auto corner = [&](int y0, int y1, int x0, int x1) {
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = b->pixelData + static_cast<ptrdiff_t>(y) * b->rowStride;
      for (int x = x0; x < x1; ++x) {
        sum += row[x];
        ++count;
      }
    }
  };
  corner(0, 5, 0, 5);
  corner(0, 5, w - 6, w);
  corner(h - 6, h, 0, 5);
  corner(h - 6, h, w - 6, w);
  return static_cast<int>(sum / count);
}

// The rows at which the left and right margin runs turn lie symmetrically
// about the middle row.
bool FrameFound(const int32_t* left, const int32_t* right, int h) {
  int a = -1, b = -1, c = -1, d = -1;
  if (h - 4 > 4) {
    for (int y = 4; y <= h - 5; ++y) {
      if (a < 0 && left[y] > left[y - 1]) a = y;
      if (b < 0 && right[y] > right[y - 1]) b = y;
    }
    for (int y = h - 4; y >= 5; --y) {
      if (c < 0 && left[y] > left[y + 1]) c = y;
      if (d < 0 && right[y] > right[y + 1]) d = y;
    }
  }
  if (a == -1 && b == -1 && c == -1 && d == -1) return false;
  auto ratio = [](int p, int q) {
    return static_cast<float>(std::min(p, q)) / static_cast<float>(std::max(p, q));
  };
  const float hf = static_cast<float>(h);
  return ratio(a, h - d) > 0.95f && ratio(b, h - c) > 0.95f &&
         static_cast<float>(a - c + h) / hf > 0.95f && static_cast<float>(b - d + h) / hf > 0.95f;
}

// Adds rows y0 .. y1 - 1 of a page, row y at first + (y - y0) stride, to
// their tiles' histograms and to grown. One tile at a time over its band of
// rows, into four interleaved counts: on flat paper most pixels share a few
// values, and one count per bin would make every increment wait for the
// previous one.
void CountTileRows(const uint8_t* first, ptrdiff_t stride, int y0, int y1, int w, const int32_t* rowTile,
                   const int32_t* colTile, uint32_t** tiles, uint64_t* grown) {
  for (int ya = y0; ya < y1;) {
    int yb = ya + 1;
    while (yb < y1 && rowTile[yb] == rowTile[ya]) ++yb;
    uint32_t** rowTiles = tiles + rowTile[ya];
    for (int x0 = 0; x0 < w;) {
      const int c = colTile[x0];
      int x1 = x0 + 1;
      while (x1 < w && colTile[x1] == c) ++x1;
      uint32_t part[4][256];
      std::memset(part, 0, sizeof part);
      const int span = x1 - x0, quads = span & ~3;
      for (int y = ya; y < yb; ++y) {
        const uint8_t* p = first + static_cast<ptrdiff_t>(y - y0) * stride + x0;
        // Rows are taken a tile's width at a time, too far apart for the
        // processor to fetch ahead by itself: ask for the row 8 below.
        if (y + 8 < yb) {
          __builtin_prefetch(p + 8 * stride);
          __builtin_prefetch(p + 8 * stride + span - 1);
        }
        int i = 0;
        for (; i < quads; i += 4) {
          ++part[0][p[i]];
          ++part[1][p[i + 1]];
          ++part[2][p[i + 2]];
          ++part[3][p[i + 3]];
        }
        for (; i < span; ++i) ++part[0][p[i]];
      }
      uint32_t* hist = rowTiles[c];
      for (int v = 0; v < 256; ++v) {
        const uint32_t add = part[0][v] + part[1][v] + part[2][v] + part[3][v];
        hist[v] += add;
        grown[v] += add;
      }
      x0 = x1;
    }
    ya = yb;
  }
}

// Every pixel of tile row r and tile column c falls into tile r n + c, so
// the boxes follow from the tables.
void FillTileBoxes(int w, int h, const int32_t* rowTile, const int32_t* colTile, TileBox* boxes) {
  for (int y = 0; y < h;) {
    int end = y + 1;
    while (end < h && rowTile[end] == rowTile[y]) ++end;
    for (int x = 0; x < w;) {
      int xe = x + 1;
      while (xe < w && colTile[xe] == colTile[x]) ++xe;
      TileBox& b = boxes[rowTile[y] + colTile[x]];
      b.minX = std::min(b.minX, x);
      b.maxX = std::max(b.maxX, xe - 1);
      b.minY = std::min(b.minY, y);
      b.maxY = std::max(b.maxY, end - 1);
      x = xe;
    }
    y = end;
  }
}

// The box mean of a size x size window, (sum + count / 2) / count with
// count = size x size, as a 16-bit multiply: (x m) >> (16 + shift) for
// every x = sum + count / 2 a window can give. Found by trying each shift
// against every such x; false when none divides exactly.
bool ExactBoxDivision(int size, uint16_t* multiplier, int* shift) {
  const uint32_t count = static_cast<uint32_t>(size) * static_cast<uint32_t>(size), half = count / 2;
  const uint32_t most = 255 * count + half;
  if (most > 65535) return false;
  for (int s = 0; s <= 8; ++s) {
    const uint32_t m = ((1u << (16 + s)) + count - 1) / count;
    if (m > 65535) break;
    bool exact = true;
    for (uint32_t x = half; x <= most && exact; ++x) exact = ((x * m) >> (16 + s)) == x / count;
    if (exact) {
      *multiplier = static_cast<uint16_t>(m);
      *shift = s;
      return true;
    }
  }
  return false;
}

// The means of the S-wide windows of a row of padded column sums, sixteen
// at a time: out[x] from sums[x .. x + S - 1]; answers where it stopped.
template <int S>
int WindowMeans(const uint16_t* sums, int w, uint8_t* out, uint16_t half, uint16_t multiplier, int shift) {
  const __m128i h = _mm_set1_epi16(static_cast<short>(half));
  const __m128i m = _mm_set1_epi16(static_cast<short>(multiplier));
  const __m128i s = _mm_cvtsi32_si128(shift);
  int x = 0;
  for (; x + 16 <= w; x += 16) {
    __m128i a = h, b = h;
    for (int d = 0; d < S; ++d) {
      a = _mm_add_epi16(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + d)));
      b = _mm_add_epi16(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + x + 8 + d)));
    }
    const __m128i qa = _mm_srl_epi16(_mm_mulhi_epu16(a, m), s), qb = _mm_srl_epi16(_mm_mulhi_epu16(b, m), s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(qa, qb));
  }
  return x;
}

// Box means of the rows of a grey page whose samples are their grey levels,
// one row at a time from the top, edges replicated as SmoothFilterKernel
// replicates them: each column's sum over the window's rows moves down a
// row by one added and one taken row, and the row of column sums, its ends
// repeated, gives the windows' sums.
class RowMeans {
 public:
  RowMeans(const BitmapRecord* page, int size, uint16_t multiplier, int shift)
      : page_(page), size_(size), lo_((size - 1) / 2), hi_(size - 1 - lo_), multiplier_(multiplier),
        shift_(shift), half_(static_cast<uint16_t>(size * size / 2)) {}
  // The padded column sums: lo + w + hi + 8 entries.
  size_t Entries() const { return static_cast<size_t>(page_->pixelWidth) + static_cast<size_t>(size_) + 8; }
  void Attach(uint16_t* sums) { padded_ = sums; }
  // Row y's means into out (w bytes); rows are asked for in order from 0.
  void Row(int y, uint8_t* out) {
    const int w = page_->pixelWidth, h = page_->pixelHeight;
    uint16_t* col = padded_ + lo_;
    if (y == 0) {
      for (int x = 0; x < w; ++x) col[x] = 0;
      for (int k = -lo_; k <= hi_; ++k) AddRow(col, Source(std::clamp(k, 0, h - 1)), w);
    } else {
      const int in = std::min(y + hi_, h - 1), away = std::max(y - 1 - lo_, 0);
      if (in != away) Move(col, Source(in), Source(away), w);
    }
    for (int i = 0; i < lo_; ++i) padded_[i] = col[0];
    for (int i = 0; i < hi_ + 8; ++i) col[w + i] = col[w - 1];
    using Means = int (*)(const uint16_t*, int, uint8_t*, uint16_t, uint16_t, int);
    static constexpr Means kBySize[15] = {WindowMeans<2>,  WindowMeans<3>,  WindowMeans<4>,  WindowMeans<5>,
                                          WindowMeans<6>,  WindowMeans<7>,  WindowMeans<8>,  WindowMeans<9>,
                                          WindowMeans<10>, WindowMeans<11>, WindowMeans<12>, WindowMeans<13>,
                                          WindowMeans<14>, WindowMeans<15>, WindowMeans<16>};
    int x = kBySize[size_ - 2](padded_, w, out, half_, multiplier_, shift_);
    for (; x < w; ++x) {
      uint32_t sum = half_;
      for (int d = 0; d < size_; ++d) sum += padded_[x + d];
      out[x] = static_cast<uint8_t>((sum * multiplier_) >> (16 + shift_));
    }
  }

 private:
  const uint8_t* Source(int y) const { return page_->pixelData + static_cast<ptrdiff_t>(y) * page_->rowStride; }
  static void AddRow(uint16_t* col, const uint8_t* row, int w) {
    for (int x = 0; x < w; ++x) col[x] = static_cast<uint16_t>(col[x] + row[x]);
  }
  static void Move(uint16_t* col, const uint8_t* in, const uint8_t* away, int w) {
    const __m128i zero = _mm_setzero_si128();
    int x = 0;
    for (; x + 16 <= w; x += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(away + x));
      __m128i* c = reinterpret_cast<__m128i*>(col + x);
      const __m128i c0 = _mm_loadu_si128(c), c1 = _mm_loadu_si128(c + 1);
      _mm_storeu_si128(c, _mm_sub_epi16(_mm_add_epi16(c0, _mm_unpacklo_epi8(a, zero)), _mm_unpacklo_epi8(b, zero)));
      _mm_storeu_si128(c + 1,
                       _mm_sub_epi16(_mm_add_epi16(c1, _mm_unpackhi_epi8(a, zero)), _mm_unpackhi_epi8(b, zero)));
    }
    for (; x < w; ++x) col[x] = static_cast<uint16_t>(col[x] + in[x] - away[x]);
  }

  const BitmapRecord* page_;
  int size_, lo_, hi_;
  uint16_t multiplier_;
  int shift_;
  uint16_t half_;
  uint16_t* padded_ = nullptr;
};

}  // namespace

void PresetTileBoxes(TileBox* boxes, int count) {
  std::memset(boxes, 0, sizeof(TileBox) * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    boxes[i].minX = 100000;
    boxes[i].minY = 100000;
  }
}

int BuildTileHistograms(BitmapRecord* bitmap, uint32_t** tiles, int n, uint32_t* pageHistogram,
                        TileBox* boxes, int mode, int* frameFlag, int32_t** leftRuns,
                        int32_t** rightRuns) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int k = n * n;
  int32_t* rowTile = nullptr;
  int32_t* colTile = nullptr;
  if (!BuildTileTables(w, h, n, &rowTile, &colTile)) return 0;

  BeginImageAccess(bitmap, 0);
  const bool direct = Addressable(bitmap);
  uint8_t* buffer = nullptr;
  int32_t* left = nullptr;
  int32_t* right = nullptr;
  auto finish = [&](int result) {
    if (buffer) VK_FREE(buffer);
    if (left) VK_FREE(left);
    if (right) VK_FREE(right);
    VK_FREE(rowTile);
    VK_FREE(colTile);
    EndImageAccess(bitmap, 1, 1);
    return result;
  };
  if (!direct) {
    buffer = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(bitmap->rowStride), 1));
    if (buffer == nullptr) return finish(0);
  }
  // The detector needs the corner blocks (its caller only asks on pages whose
  // shorter side exceeds 100).
  const bool frame = mode == 1 && frameFlag != nullptr && direct && w >= 11 && h >= 11;
  int background = 0;
  if (frame) {
    left = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(h), sizeof(int32_t)));
    right = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(h), sizeof(int32_t)));
    if (left == nullptr || right == nullptr) return finish(0);
    background = CornerBackground(bitmap);
  }

  // The page histogram is the growth of the tile histograms over this call:
  // summed as the tiles are counted on addressable rows, else from the
  // tiles before and after.
  uint64_t before[256] = {}, grown[256] = {};
  if (pageHistogram && !direct)
    for (int t = 0; t < k; ++t)
      for (int v = 0; v < 256; ++v) before[v] += tiles[t][v];

  if (direct) CountTileRows(bitmap->pixelData, bitmap->rowStride, 0, h, w, rowTile, colTile, tiles, grown);

  for (int y = 0; y < h && (frame || !direct); ++y) {
    const uint8_t* row;
    if (direct) {
      row = bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride;
    } else {
      if (ReadImageRow(bitmap, buffer, y, bitmap->rowStride) != VKIP_OK) return finish(0);
      row = buffer;
      uint32_t** rowTiles = tiles + rowTile[y];
      // Walk the row one tile column at a time.
      int x = 0;
      while (x < w) {
        const int c = colTile[x];
        int end = x + 1;
        while (end < w && colTile[end] == c) ++end;
        uint32_t* hist = rowTiles[c];
        for (int i = x; i < end; ++i) ++hist[row[i]];
        x = end;
      }
    }
    if (frame) {
      int start = -1;
      for (int i = 0; i < w; ++i) {
        const int p = row[i];
        if (p >= background - kBackgroundTolerance && p <= background + kBackgroundTolerance) {
          if (start < 0) start = i;
        } else if (start >= 0) {
          if (start == 0) left[y] = i;
          start = -1;
        }
      }
      if (start >= 0) right[y] = w - start;
    }
  }

  if (pageHistogram) {
    if (!direct)
      for (int t = 0; t < k; ++t)
        for (int v = 0; v < 256; ++v) grown[v] += tiles[t][v];
    for (int v = 0; v < 256; ++v) pageHistogram[v] += static_cast<uint32_t>(grown[v] - before[v]);
  }

  if (boxes) FillTileBoxes(w, h, rowTile, colTile, boxes);

  if (frame && FrameFound(left, right, h)) {
    *frameFlag = 1;
    const int limit = w * 9 / 10;
    for (int y = 0; y < h; ++y) {
      uint8_t* row = bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride;
      if (left[y] > 0 && left[y] < limit) std::memset(row, 0, static_cast<size_t>(left[y]));
      if (right[y] > 0 && right[y] < limit)
        std::memset(row + (w - right[y]), 0, static_cast<size_t>(right[y]));
    }
  }

  if (leftRuns && rightRuns && (frameFlag == nullptr || *frameFlag != 0)) {
    *leftRuns = left;
    *rightRuns = right;
    left = right = nullptr;
  }
  return finish(1);
}

int BuildSmoothedTileHistograms(BitmapRecord* bitmap, int size, uint32_t** tiles, int n,
                                uint32_t* pageHistogram, TileBox* boxes) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (!Addressable(bitmap) || bitmap->bitDepth != 8 || size < 2) return 0;
  int32_t* rowTile = nullptr;
  int32_t* colTile = nullptr;
  if (!BuildTileTables(w, h, n, &rowTile, &colTile)) return 0;
  vkip::ScopedBlock<int32_t> rows(rowTile), cols(colTile);
  uint16_t multiplier = 0;
  int shift = 0;
  if (SamplesAreGreyLevels(bitmap) && ExactBoxDivision(size, &multiplier, &shift)) {
    // The means are worked out here a row at a time into a band of rows and
    // counted from there.
    constexpr int kBandRows = 128;
    RowMeans means(bitmap, size, multiplier, shift);
    const size_t stride = (static_cast<size_t>(w) + 15) & ~static_cast<size_t>(15);
    vkip::ScopedBlock<uint16_t> sums(VK_ALLOC(means.Entries(), sizeof(uint16_t)));
    vkip::ScopedBlock<uint8_t> band(VK_ALLOC(stride * static_cast<size_t>(std::min(h, kBandRows)), 1));
    if (!sums || !band) return 0;
    means.Attach(sums.get());
    BeginImageAccess(bitmap, 0);
    uint64_t grown[256] = {};
    for (int y0 = 0; y0 < h; y0 += kBandRows) {
      const int y1 = std::min(y0 + kBandRows, h);
      for (int y = y0; y < y1; ++y) means.Row(y, band.get() + static_cast<size_t>(y - y0) * stride);
      CountTileRows(band.get(), static_cast<ptrdiff_t>(stride), y0, y1, w, rowTile, colTile, tiles, grown);
    }
    EndImageAccess(bitmap, 1, 1);
    if (pageHistogram)
      for (int v = 0; v < 256; ++v) pageHistogram[v] += static_cast<uint32_t>(grown[v]);
    if (boxes) FillTileBoxes(w, h, rowTile, colTile, boxes);
    return 1;
  }
  // Strips of kStripRows page rows, each smoothed with `size` rows of the
  // page above and below it: a row's window then lies inside its strip, and
  // at the page's ends the strip's ends are the page's, so every row gets
  // the mean the whole page would give it.
  constexpr int kStripRows = 128;
  const int halo = size;
  vkip::WorkingBitmap strip;
  const int stripHeight = std::min(h, kStripRows + 2 * halo);
  // The strip's palette is the page's, so that it is smoothed as the page
  // would be (a grey ramp when the page has none).
  const RGBQUAD* palette = bitmap->paletteEntries != nullptr && bitmap->paletteCount == 256 ? bitmap->paletteEntries
                                                                                           : nullptr;
  if (CreateImage(strip.get(), VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, stripHeight, 8, 2, palette, 1,
                  nullptr, 0) != VKIP_OK) {
    strip.reset();
    return 0;
  }
  BeginImageAccess(bitmap, 0);
  BeginImageAccess(strip.get(), 0);
  auto finish = [&](int result) {
    strip->pixelHeight = stripHeight;
    EndImageAccess(strip.get(), 1, 1);
    EndImageAccess(bitmap, 1, 1);
    return result;
  };
  uint64_t grown[256] = {};
  for (int y0 = 0; y0 < h; y0 += kStripRows) {
    const int y1 = std::min(y0 + kStripRows, h);
    const int from = std::max(y0 - halo, 0), to = std::min(y1 + halo, h);
    strip->pixelHeight = to - from;
    for (int y = from; y < to; ++y)
      std::memcpy(strip->pixelData + static_cast<ptrdiff_t>(y - from) * strip->rowStride,
                  bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride, static_cast<size_t>(w));
    if (vkip::Muted([&] { return SmoothFilterKernel(strip.get(), size); }) != VKIP_OK) return finish(0);
    CountTileRows(strip->pixelData + static_cast<ptrdiff_t>(y0 - from) * strip->rowStride, strip->rowStride, y0, y1,
                  w, rowTile, colTile, tiles, grown);
  }
  if (pageHistogram)
    for (int v = 0; v < 256; ++v) pageHistogram[v] += static_cast<uint32_t>(grown[v]);
  if (boxes) FillTileBoxes(w, h, rowTile, colTile, boxes);
  return finish(1);
}

void FreeTileHistograms(uint32_t** tiles, int n, uint32_t* pageHistogram, BitmapRecord* working,
                        void* extra) {
  if (extra) VK_FREE(extra);
  if (working) {
    if (working->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(working);
    VK_FREE(working);
  }
  if (tiles) {
    const int k = n * n;
    for (int t = 0; t < k; ++t)
      if (tiles[t]) VK_FREE(tiles[t]);
    VK_FREE(tiles);
  }
  if (pageHistogram) VK_FREE(pageHistogram);
}

int32_t HistogramMean(const uint32_t* histogram) {
  int64_t sum = 0, count = 0;
  for (int v = 0; v < 256; ++v) {
    sum += static_cast<int64_t>(v) * histogram[v];
    count += histogram[v];
  }
  return count == 0 ? 0 : static_cast<int32_t>(sum / count);
}

void HistogramClassStatistics(const uint32_t* histogram, int level, int32_t* darkMean,
                              double* darkDeviation, int32_t* brightMean,
                              double* brightDeviation, double* darkFraction) {
  const int split = std::clamp(level, 0, 256);
  auto classStats = [histogram](int lo, int hi, int32_t* mean, double* dev) -> int64_t {
    int64_t sum = 0, count = 0;
    for (int v = lo; v < hi; ++v) {
      sum += static_cast<int64_t>(v) * histogram[v];
      count += histogram[v];
    }
    if (count == 0) {
      *mean = 0;
      *dev = 0.0;
      return 0;
    }
    const int64_t m = sum / count;
    int64_t sq = 0;
    for (int v = lo; v < hi; ++v) sq += static_cast<int64_t>(histogram[v]) * (v - m) * (v - m);
    *mean = static_cast<int32_t>(m);
    *dev = std::sqrt(static_cast<double>(sq) / static_cast<double>(count));
    return count;
  };
  const int64_t dark = classStats(0, split, darkMean, darkDeviation);
  const int64_t bright = classStats(split, 256, brightMean, brightDeviation);
  *darkFraction = static_cast<double>(dark) / static_cast<double>(dark + bright);
}

double HistogramSpread(const uint32_t* histogram, int level) {
  int64_t sq = 0, count = 0;
  for (int v = 0; v < 256; ++v) {
    const int64_t d = v - level;
    sq += static_cast<int64_t>(histogram[v]) * d * d;
    count += histogram[v];
  }
  return std::sqrt(static_cast<double>(sq) / static_cast<double>(count));
}
