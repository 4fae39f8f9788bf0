// Small bitmaps for the image-utility tests.
#ifndef PIXUTIL_FIXTURE_H
#define PIXUTIL_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "vkpixutil.h"

namespace pixtest {

// Owns the record's pixel data and frees it on destruction. Copying is deleted because two
// destructors would release the same data.
struct Bmp {
  BitmapRecord r{};
  Bmp(int w, int h, int bits, int order, uint32_t kind = VKB_KIND_CONVENTIONAL, const RGBQUAD* palette = nullptr) {
    // EXPECT rather than ASSERT, since a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(CreateImage(&r, VKB_BITMAP_RECORD_SIZE, kind, w, h, bits, order, palette, 1, nullptr, 0), 1);
  }
  ~Bmp() { FreeImageData(&r); }
  Bmp(const Bmp&) = delete;
  Bmp& operator=(const Bmp&) = delete;
  // Returns the full stride, padding included, so comparisons of whole rows also catch changed
  // padding. Three 8-bit pixels come back as four bytes.
  std::vector<uint8_t> Row(int y) const {
    std::vector<uint8_t> v(static_cast<size_t>(r.rowStride));
    EXPECT_GE(ReadImageRow(&r, v.data(), y, r.rowStride), 1);
    return v;
  }
  // Short input is filled up with zeros to the stride and longer input is cut, so tests can give
  // just the pixel bytes.
  void SetRow(int y, std::vector<uint8_t> v) {
    v.resize(static_cast<size_t>(r.rowStride));
    EXPECT_GE(WriteImageRow(&r, v.data(), y, r.rowStride), 1);
  }
  std::vector<std::vector<uint8_t>> Rows() const {
    std::vector<std::vector<uint8_t>> all;
    for (int y = 0; y < r.pixelHeight; ++y) all.push_back(Row(y));
    return all;
  }
  // 8-bit sample access (depth 8 only).
  uint8_t At(int x, int y) const { return Row(y)[static_cast<size_t>(x)]; }
  // Region from per-row (start, end) values starting at row top.
  void SetRegion(int top, const std::vector<std::vector<int32_t>>& rows) {
    if (r.regionRuns) FreeRegionRunList(r.regionRuns);
    r.regionRuns = RunListFromRows(top, rows);
    ASSERT_NE(r.regionRuns, nullptr);
  }
  void SetRectRegion(int l, int t, int rt, int b) {
    SetRegion(t, std::vector<std::vector<int32_t>>(static_cast<size_t>(b - t), std::vector<int32_t>{l, rt}));
  }
  // Randomises the padding bytes as well as the pixels.
  void Fill(std::mt19937& rng) {
    for (int y = 0; y < r.pixelHeight; ++y) {
      std::vector<uint8_t> v(static_cast<size_t>(r.rowStride));
      for (auto& b : v) b = static_cast<uint8_t>(rng());
      SetRow(y, v);
    }
  }
};

// A bitmap without a run list counts as wholly inside.
inline bool InRegion(const BitmapRecord& b, int x, int y) {
  const RunList* rl = b.regionRuns;
  if (!rl) return true;
  if (y < rl->boundsTop || y >= rl->boundsBottom) return false;
  // Each row has two index entries: how many values it holds and the byte offset of the first.
  // Dividing by 4 turns the offset into an index, so 8 means runs[2].
  uint32_t n = rl->rowIndex[2 * (y - rl->boundsTop)], off = rl->rowIndex[2 * (y - rl->boundsTop) + 1];
  for (uint32_t i = 0; i + 1 < n; i += 2)
    if (x >= rl->runs[off / 4 + i] && x < rl->runs[off / 4 + i + 1]) return true;
  return false;
}

// Entry 0 is white, so a clear bit is white and a set bit black. The array is static and outlives
// the returned pointer.
inline const RGBQUAD* WhiteBlack() {
  static const RGBQUAD p[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  return p;
}

}  // namespace pixtest

#endif
