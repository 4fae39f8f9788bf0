// Planes, page loading and scoring for the binarization quality rows.
#include "quality.h"

#include <algorithm>
#include <cmath>

#include "fixtures.h"
#include "image_io.h"
#include "vkipcore.h"

namespace vkbench {

// Moves grey pages between bitmaps, packed planes and colour rows, and scores a binarized plane
// against its truth. Planes carry no row padding, which lets the scoring walk both as flat arrays
// with one index; bitmap rows are padded and go through a row buffer where the layouts differ.
bool LoadGrey(const std::string& path, Plane* out) {
  vkiptest::BitmapHolder b;
  if (!vkiptest::LoadImage(path, b.get())) return false;
  if (b->bitDepth != 8 && ConvertToGray(b.get(), 8) != 1) return false;
  out->width = b->pixelWidth;
  out->height = b->pixelHeight;
  out->px.resize(static_cast<size_t>(out->width) * out->height);
  // The buffer holds a whole padded row, as the read is given the full stride; only the first
  // `width` bytes go on to the plane.
  std::vector<std::uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < out->height; ++y) {
    ReadImageRow(b.get(), row.data(), y, b->rowStride);
    std::copy(row.begin(), row.begin() + out->width, out->px.begin() + static_cast<ptrdiff_t>(y) * out->width);
  }
  return true;
}

Score Rate(const Plane& truth, const Plane& got) {
  if (got.px.size() != truth.px.size()) return Score{0, 0};
  int64_t tp = 0, fp = 0, fn = 0;
  for (size_t i = 0; i < truth.px.size(); ++i) {
    const bool ink = truth.px[i] < 128, said = got.px[i] == 0;
    tp += ink && said;
    fp += !ink && said;
    fn += ink && !said;
  }
  // An empty denominator gives 0 rather than a division by zero. With tp = 8, fp = 2 and fn = 2,
  // both p and r are 0.8, and so is F.
  const double p = tp + fp ? static_cast<double>(tp) / (tp + fp) : 0, r = tp + fn ? static_cast<double>(tp) / (tp + fn) : 0;
  // Pixels count as 0 or 1, so the squared error is the share of wrong ones: 1 in 100 gives 20 dB.
  // A perfect match would be infinite and is reported as 99.
  const double mse = static_cast<double>(fp + fn) / static_cast<double>(truth.px.size());
  return Score{p + r > 0 ? 2 * p * r / (p + r) : 0, mse > 0 ? 10.0 * std::log10(1.0 / mse) : 99.0};
}

std::vector<std::uint8_t> ColourCopy(const GrayPage& page, int* stride) {
  *stride = (3 * page.width + 3) & ~3;
  std::vector<std::uint8_t> colour(static_cast<size_t>(*stride) * page.height, 0);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x)
      for (int c = 0; c < 3; ++c) colour[static_cast<size_t>(y) * *stride + 3 * x + c] = page.Row(y)[x];
  return colour;
}

void WritePage(BitmapRecord* rec, const GrayPage& page, int bits) {
  std::vector<std::uint8_t> row(static_cast<size_t>(rec->rowStride));
  for (int y = 0; y < page.height; ++y) {
    const std::uint8_t* g = page.Row(y);
    if (bits == 8) {
      WriteImageRow(rec, g, y, page.width);
      continue;
    }
    for (int x = 0; x < page.width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = g[x];
    WriteImageRow(rec, row.data(), y, rec->rowStride);
  }
}

}  // namespace vkbench
