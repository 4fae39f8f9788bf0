// Helpers of the resize tests: bitmaps of 8-bit, 16-bit (signed or not) and
// 24-bit samples read and written as sample grids, and plain double
// references of the resize mappings.
#ifndef VKIP_TESTS_GEOMETRY_RESIZE_TESTING_H
#define VKIP_TESTS_GEOMETRY_RESIZE_TESTING_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "harness.h"
#include "vkipcore.h"

namespace resizetest {

// Samples as [y][s], s the sample index in the row (three per pixel for 24
// bits); signed 16-bit values read as signed.
using Samples = std::vector<std::vector<int>>;

inline int SamplesPerRow(const BitmapRecord* b) { return b->pixelWidth * (b->bitDepth == 24 ? 3 : 1); }
inline bool Wide(const BitmapRecord* b) { return b->bitDepth == 16; }

inline Samples Read(const BitmapRecord* b) {
  Samples out(static_cast<size_t>(b->pixelHeight));
  const bool isSigned = (b->stateFlags & VKB_STATE_SIGNED) != 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    for (int s = 0; s < SamplesPerRow(b); ++s) {
      int v = Wide(b) ? row[2 * s] | (row[2 * s + 1] << 8) : row[s];
      if (Wide(b) && isSigned && v >= 32768) v -= 65536;
      out[y].push_back(v);
    }
  }
  return out;
}

inline void Write(BitmapRecord* b, const Samples& v) {
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(b->rowStride), 0);
    for (int s = 0; s < SamplesPerRow(b); ++s) {
      const int x = v[y][s];
      if (Wide(b)) {
        row[2 * s] = static_cast<uint8_t>(x & 0xFF);
        row[2 * s + 1] = static_cast<uint8_t>((x >> 8) & 0xFF);
      } else {
        row[s] = static_cast<uint8_t>(x);
      }
    }
    vkiptest::WriteRowBytes(b, y, row);
  }
}

// Sample formats of the tests.
struct Format {
  int bits;
  bool isSigned;
  const char* name;
  int low() const { return isSigned ? -32768 : 0; }
  int high() const { return bits == 16 ? (isSigned ? 32767 : 65535) : 255; }
};
inline const Format kFormats[] = {{8, false, "grey 8"}, {24, false, "colour 24"}, {16, false, "grey 16"},
                                  {16, true, "signed 16"}};

// A bitmap of the format, filled from v (rows of samples).
class FormatBitmap : public vkiptest::TestBitmap {
 public:
  FormatBitmap(int w, int h, const Format& f) : TestBitmap(w, h, f.bits) {
    if (f.isSigned) get()->stateFlags |= VKB_STATE_SIGNED;
  }
};

inline Samples Uniform(int w, int h, int channels, int value) {
  return Samples(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w * channels), value));
}

inline Samples Random(int w, int h, int channels, int low, int high, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(low, high);
  Samples s(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w * channels)));
  for (auto& row : s)
    for (auto& v : row) v = d(rng);
  return s;
}

// A separable mapping given per axis as weights: out[k] = sum over (j, w)
// of w * in[j] (already normalised).
using AxisWeights = std::vector<std::vector<std::pair<int, double>>>;

// Applies a horizontal then a vertical mapping in double precision; low and
// high clamp after each pass when clamp is set; truncateRows stores the
// horizontal results truncated toward zero, as an engine that keeps them at
// the sample width does.
inline std::vector<std::vector<double>> ApplySeparable(const Samples& in, int channels, const AxisWeights& hx,
                                                       const AxisWeights& vy, bool clamp = false, double low = 0,
                                                       double high = 0, bool truncateRows = false) {
  auto c = [&](double v) { return clamp ? std::min(high, std::max(low, v)) : v; };
  auto stored = [&](double v) { return truncateRows ? std::trunc(c(v)) : c(v); };
  std::vector<std::vector<double>> rows;
  for (const auto& row : in) {
    std::vector<double> r(hx.size() * channels, 0.0);
    for (size_t k = 0; k < hx.size(); ++k)
      for (int ch = 0; ch < channels; ++ch) {
        double s = 0;
        for (const auto& [j, w] : hx[k]) s += w * row[static_cast<size_t>(j) * channels + ch];
        r[k * channels + ch] = stored(s);
      }
    rows.push_back(r);
  }
  std::vector<std::vector<double>> out(vy.size(), std::vector<double>(hx.size() * channels, 0.0));
  for (size_t k = 0; k < vy.size(); ++k)
    for (size_t i = 0; i < out[k].size(); ++i) {
      double s = 0;
      for (const auto& [j, w] : vy[k]) s += w * rows[static_cast<size_t>(j)][i];
      out[k][i] = c(s);
    }
  return out;
}

// Largest |got - want| over all samples.
inline double MaxDifference(const Samples& got, const std::vector<std::vector<double>>& want) {
  double most = 0;
  for (size_t y = 0; y < want.size(); ++y)
    for (size_t i = 0; i < want[y].size(); ++i) most = std::max(most, std::abs(got[y][i] - want[y][i]));
  return most;
}

}  // namespace resizetest

#endif  // VKIP_TESTS_GEOMETRY_RESIZE_TESTING_H
