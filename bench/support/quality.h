// Helpers of the binarization benchmarks: the synthetic page written into our
// bitmaps or copied for the peers in colour, and for the quality rows grey
// pages held as plain planes, loaded from the degraded page set and scored
// against their ground truth.
#ifndef VKIP_BENCH_QUALITY_H
#define VKIP_BENCH_QUALITY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vkbench.h"
#include "vkipcore.h"

namespace vkbench {

// An 8-bit grey image in rows of exactly `width` bytes.
struct Plane {
  int width = 0, height = 0;
  std::vector<std::uint8_t> px;  // rows of width bytes
  std::uint8_t& at(int x, int y) { return px[static_cast<std::size_t>(y) * width + x]; }
  std::uint8_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * width + x]; }
};

// Loads an image file as 8-bit grey (converting other depths); false when it
// cannot be read or converted.
bool LoadGrey(const std::string& path, Plane* out);

// F-measure of the ink and PSNR of a binarized page against its truth.
struct Score {
  double f = 0, psnr = 0;
};

// Ink is below 128 in `truth` and exactly 0 in `got`; a result of another
// size (a failed call) scores 0.
Score Rate(const Plane& truth, const Plane& got);

// The page as 24-bit B, G, R rows (each sample in all three channels), rows
// padded to 4 bytes; their stride goes to *stride.
std::vector<std::uint8_t> ColourCopy(const GrayPage& page, int* stride);

// Writes the page into rec, a bitmap of its size: 8-bit (bits 8) grey rows
// as they stand, else 24-bit rows with each sample in all three channels.
void WritePage(BitmapRecord* rec, const GrayPage& page, int bits);

}  // namespace vkbench

#endif
