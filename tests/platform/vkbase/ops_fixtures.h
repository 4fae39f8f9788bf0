// Small fixtures for the image-operation tests: bitmaps with asymmetric
// patterns and regions, and an independent reader of stored samples.
#ifndef TESTS_VKBASE_OPS_FIXTURES_H
#define TESTS_VKBASE_OPS_FIXTURES_H

#include "vkbase.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace opsfx {

// Owns a record's data.
struct Bmp {
  // Zeroed so that the destructor has an empty record to release when a test never fills it or its
  // create call fails.
  BitmapRecord r{};
  Bmp() = default;
  // A copy would hold the same data pointers, and both destructors would release them.
  Bmp(const Bmp&) = delete;
  Bmp& operator=(const Bmp&) = delete;
  ~Bmp() { FreeImageData(&r); }
  BitmapRecord* operator->() { return &r; }
  BitmapRecord* get() { return &r; }
};

// Stored sample x of a row, read bit by bit as the formats define them.
inline uint64_t sample(const std::vector<uint8_t>& row, int x, int bpp) {
  // Two 12-bit samples share three bytes. Sample 3 starts at byte 3 + 1 = 4 and, being odd, takes
  // the upper 12 bits of the little-endian word in bytes 4 and 5; an even sample takes the lower
  // 12.
  if (bpp == 12) {
    size_t p = (size_t)x + (size_t)x / 2;
    uint32_t w = row[p] | ((uint32_t)row[p + 1] << 8);
    return (x & 1) ? (w >> 4) : (w & 0xFFF);
  }
  // Samples narrower than a byte are packed from the top bit down: at 4 bits, sample 1 covers bits
  // 4 to 7 in reading order, the low half of byte 0.
  if (bpp < 8) {
    uint64_t v = 0;
    for (int i = 0; i < bpp; ++i) {
      size_t bit = (size_t)x * bpp + i;
      v = (v << 1) | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
  }
  uint64_t v = 0;
  // Whole-byte samples are little-endian, so the bytes 10 20 30 (hex) of a 24-bit pixel read as
  // 0x302010.
  for (int i = bpp / 8 - 1; i >= 0; --i) v = (v << 8) | row[(size_t)x * (bpp / 8) + i];
  return v;
}

// The inverse of sample(). It changes only the bits of sample x, so neighbours in a shared byte
// survive, and bits of v above bpp are dropped.
inline void putSample(std::vector<uint8_t>& row, int x, int bpp, uint64_t v) {
  if (bpp == 12) {
    size_t p = (size_t)x + (size_t)x / 2;
    uint32_t w = row[p] | ((uint32_t)row[p + 1] << 8);
    // The kept nibble belongs to the neighbour: the previous sample's top bits for odd x, the next
    // sample's low bits for even x.
    if (x & 1) w = (w & 0x000F) | (uint32_t)((v & 0xFFF) << 4);
    else w = (w & 0xF000) | (uint32_t)(v & 0xFFF);
    row[p] = (uint8_t)w;
    row[p + 1] = (uint8_t)(w >> 8);
    return;
  }
  if (bpp < 8) {
    for (int i = 0; i < bpp; ++i) {
      size_t bit = (size_t)x * bpp + i;
      uint8_t m = (uint8_t)(0x80u >> (bit % 8));
      if ((v >> (bpp - 1 - i)) & 1) row[bit / 8] |= m;
      else row[bit / 8] &= (uint8_t)~m;
    }
    return;
  }
  for (int i = 0; i < bpp / 8; ++i) row[(size_t)x * (bpp / 8) + i] = (uint8_t)(v >> (8 * i));
}

// Shifting a 64-bit value by 64 is undefined in C++, so the full mask is a case of its own.
inline uint64_t maskOf(int bpp) { return bpp >= 64 ? ~0ull : ((1ull << bpp) - 1); }

// All stored samples, row-major.
inline std::vector<uint64_t> samples(const BitmapRecord* b) {
  std::vector<uint64_t> out;
  std::vector<uint8_t> row((size_t)b->rowStride + 8);
  for (int y = 0; y < b->pixelHeight; ++y) {
    ReadImageRow(b, row.data(), y, b->rowStride);
    for (int x = 0; x < b->pixelWidth; ++x) out.push_back(sample(row, x, b->bitDepth));
  }
  return out;
}

// v must hold pixelWidth * pixelHeight values, row-major. Each row is read before it is changed,
// so padding bits outside the samples are written back as they were.
inline void setSamples(BitmapRecord* b, const std::vector<uint64_t>& v) {
  std::vector<uint8_t> row((size_t)b->rowStride + 8);
  size_t k = 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    ReadImageRow(b, row.data(), y, b->rowStride);
    for (int x = 0; x < b->pixelWidth; ++x) putSample(row, x, b->bitDepth, v[k++]);
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
}

// Distinct, position-dependent samples.
inline uint64_t patternValue(int x, int y, int bpp) {
  uint64_t h = (uint64_t)(x + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t)(y + 7) * 0xC2B2AE3D27D4EB4Full;
  // The masks keep low bits, so high bits are folded into them. Without this, the lowest bit would
  // depend only on whether x and y are odd, and a 1-bit pattern would be a plain checkerboard.
  h ^= h >> 29;
  return h & maskOf(bpp);
}

// A bitmap in `view` filled with the pattern. Order 1 for colour, 2 for grey.
inline int makePattern(Bmp& b, int w, int h, int bits, int view = 1, uint32_t kind = VKB_KIND_CONVENTIONAL) {
  int order = bits == 12 || bits == 16 ? 2 : bits >= 24 ? 1 : 0;
  int r = CreateImage(b.get(), VKB_BITMAP_RECORD_SIZE, kind, w, h, bits, order, nullptr, view, nullptr, 0);
  if (r != VKB_OK) return r;
  // Unequal resolutions make a swap of the two axes visible.
  b->dpiX = 300;
  b->dpiY = 200;
  std::vector<uint64_t> v;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) v.push_back(patternValue(x, y, bits));
  setSamples(b.get(), v);
  return VKB_OK;
}

// Region rows as (start, end) pairs per stored row (all rows of the bitmap).
inline std::vector<std::vector<int32_t>> regionRows(const BitmapRecord* b) {
  std::vector<std::vector<int32_t>> rows((size_t)b->pixelHeight);
  const RunList* l = b->regionRuns;
  if (!l || !l->rowIndex) return rows;
  // Each indexed row takes eight bytes: the number of int32 values, then the byte offset of the
  // first one in runs. Entry i describes bitmap row boundsTop + i.
  for (uint32_t i = 0; i < l->rowIndexBytes / 8; ++i) {
    int y = l->boundsTop + (int)i;
    if (y < 0 || y >= b->pixelHeight) continue;
    const int32_t* v = reinterpret_cast<const int32_t*>(reinterpret_cast<const uint8_t*>(l->runs) + l->rowIndex[2 * i + 1]);
    rows[(size_t)y].assign(v, v + l->rowIndex[2 * i]);
  }
  return rows;
}

// Region membership as a per-pixel vector (row-major), empty without one.
inline std::vector<uint8_t> regionPixels(const BitmapRecord* b) {
  std::vector<uint8_t> m;
  if (!b->regionRuns) return m;
  m.assign((size_t)b->pixelWidth * b->pixelHeight, 0);
  auto rows = regionRows(b);
  for (int y = 0; y < b->pixelHeight; ++y)
    for (size_t k = 0; k + 1 < rows[(size_t)y].size(); k += 2)
      for (int x = rows[(size_t)y][k]; x < rows[(size_t)y][k + 1]; ++x) m[(size_t)y * b->pixelWidth + x] = 1;
  return m;
}

// Gives b an irregular region: in row y the runs [y % 2, 2 + y % 2) and the
// last column, except in row 1 which stays empty.
inline void addRegion(Bmp& b) {
  std::vector<std::vector<int32_t>> rows;
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<int32_t> r;
    if (y != 1) {
      r = {y % 2, 2 + y % 2};
      // At width 3 the run [1, 3) of an odd row already covers the last column, so a separate run
      // would overlap it. At width 5, row 3 gets [1, 3) and [4, 5).
      if (b->pixelWidth > 3) { r.push_back(b->pixelWidth - 1); r.push_back(b->pixelWidth); }
    }
    rows.push_back(r);
  }
  // The old pointer is overwritten, not released, so b must not have a region yet.
  b->regionRuns = RunListFromRows(0, rows);
}

// Everything a failed operation must leave as it was.
struct Snapshot {
  int w, h, bits, view, order, dpiX, dpiY;
  uint32_t flags, paletteCount;
  std::vector<RGBQUAD> palette;
  std::vector<uint64_t> pixels;
  std::vector<std::vector<int32_t>> region;
  // regionRows gives the same empty rows for no region and for an empty one; this flag tells them
  // apart.
  bool hasRegion;
  explicit Snapshot(const BitmapRecord* b)
      : w(b->pixelWidth), h(b->pixelHeight), bits(b->bitDepth), view(b->viewCode), order(b->channelOrder),
        dpiX(b->dpiX), dpiY(b->dpiY), flags(b->stateFlags), paletteCount(b->paletteCount),
        palette(b->paletteEntries ? std::vector<RGBQUAD>(b->paletteEntries, b->paletteEntries + b->paletteCount)
                                  : std::vector<RGBQUAD>()),
        pixels(samples(b)), region(regionRows(b)), hasRegion(b->regionRuns != nullptr) {}
  bool operator==(const Snapshot& o) const {
    if (palette.size() != o.palette.size()) return false;
    for (size_t i = 0; i < palette.size(); ++i)
      if (std::memcmp(&palette[i], &o.palette[i], sizeof(RGBQUAD)) != 0) return false;
    return w == o.w && h == o.h && bits == o.bits && view == o.view && order == o.order && dpiX == o.dpiX &&
           dpiY == o.dpiY && flags == o.flags && paletteCount == o.paletteCount && pixels == o.pixels &&
           region == o.region && hasRegion == o.hasRegion;
  }
};

}  // namespace opsfx

#endif  // TESTS_VKBASE_OPS_FIXTURES_H
