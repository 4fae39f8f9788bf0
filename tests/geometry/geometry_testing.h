// Helpers of the geometry tests: 1-bit pages read and written as bit grids,
// and pages of thin text-like bars falling by a known number of rows.
#ifndef VKIP_TESTS_GEOMETRY_TESTING_H
#define VKIP_TESTS_GEOMETRY_TESTING_H

#include <cstdint>
#include <functional>
#include <vector>

#include "harness.h"
#include "vkipcore.h"

namespace geomtest {

// Pixels as [y][x], 0 or 1 for 1 bit, the stored value for 8 bits, 0xRRGGBB
// for 24 bits (channel order 1).
using Grid = std::vector<std::vector<uint32_t>>;

inline Grid ReadGrid(const BitmapRecord* b) {
  Grid g(static_cast<size_t>(b->pixelHeight), std::vector<uint32_t>(static_cast<size_t>(b->pixelWidth)));
  for (int y = 0; y < b->pixelHeight; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    for (int x = 0; x < b->pixelWidth; ++x) {
      switch (b->bitDepth) {
        case 1: g[y][x] = (row[x >> 3] >> (7 - (x & 7))) & 1; break;
        case 8: g[y][x] = row[x]; break;
        case 24: g[y][x] = row[3 * x] | (row[3 * x + 1] << 8) | (static_cast<uint32_t>(row[3 * x + 2]) << 16); break;
        default: g[y][x] = 0; break;
      }
    }
  }
  return g;
}

inline void WriteGrid(BitmapRecord* b, const Grid& g) {
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(b->rowStride), 0);
    for (int x = 0; x < b->pixelWidth; ++x) {
      const uint32_t v = g[y][x];
      switch (b->bitDepth) {
        case 1: if (v) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7)); break;
        case 8: row[x] = static_cast<uint8_t>(v); break;
        case 24:
          row[3 * x] = static_cast<uint8_t>(v);
          row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
          row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
          break;
        default: break;
      }
    }
    vkiptest::WriteRowBytes(b, y, row);
  }
}

// Ink of a page of dashed bars, one pixel thick, every `spacing` rows from
// row `first`, running from column `left` to width - left and falling by
// `fall` rows over 128 columns (positive: lower towards the right) about
// the middle column.
inline std::function<bool(int, int)> BarInk(int width, int height, int fall, int spacing = 60, int first = 100,
                                            int left = 100) {
  return [=](int x, int y) {
    if (x < left || x >= width - left) return false;
    if ((x / 13) % 4 == 3) return false;  // gaps between the "words"
    const int dx = x - width / 2;
    const int lineY = y - (dx * fall + (dx >= 0 ? 64 : -64)) / 128;  // rounded fall
    if (lineY < first || lineY > height - first) return false;
    return (lineY - first) % spacing == 0;
  };
}

}  // namespace geomtest

#endif  // VKIP_TESTS_GEOMETRY_TESTING_H
