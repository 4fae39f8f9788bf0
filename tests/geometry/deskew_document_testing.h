// Pages for the document deskew tests: 1-bit and grey pages drawn from an
// ink predicate, and a text page (word bars in lines, a few ruling lines)
// turned by a known angle about its centre.
#ifndef VKIP_TESTS_GEOMETRY_DESKEW_DOCUMENT_TESTING_H
#define VKIP_TESTS_GEOMETRY_DESKEW_DOCUMENT_TESTING_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"

namespace docdeskew {

using Ink = std::function<bool(int x, int y)>;

// Writes the ink into a 1-bit bitmap (either palette order: ink is the
// darker entry) or an 8-bit grey one (ink 0, paper 255).
inline void Draw(BitmapRecord* b, const Ink& ink) {
  RGBQUAD e[2] = {};
  if (b->bitDepth == 1) ReadImagePalette(b, 0, 2, e);
  const bool inkIsSet = b->bitDepth == 1 && e[1].rgbGreen < e[0].rgbGreen;
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(b->rowStride), 0);
    for (int x = 0; x < b->pixelWidth; ++x) {
      const bool on = ink(x, y);
      if (b->bitDepth == 1) {
        if (on == inkIsSet) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
      } else {
        row[x] = on ? 0 : 255;
      }
    }
    vkiptest::WriteRowBytes(b, y, row);
  }
}

// Ink of a text page of `width` x `height` turned by `degrees` about its
// centre (positive: the lines fall towards the right). Upright, the page has
// lines of word bars 22 rows tall every 60 rows inside a 150-pixel margin;
// every tenth line slot from the fourth holds a ruling line 3 rows thick
// instead. fall/run, when run is not 0, replaces the angle by the slope
// atan(fall / run).
struct TextPage {
  int width, height;
  double s, c;
  std::vector<std::vector<uint8_t>> words;  // per line: ink along the line
  static constexpr int kTop = 200, kPitch = 60, kTall = 22, kMargin = 150;

  TextPage(int w, int h, double degrees, int fall = 0, int run = 0) : width(w), height(h) {
    const double a = run ? std::atan2(fall, run) : degrees * 3.14159265358979 / 180;
    s = std::sin(a);
    c = std::cos(a);
    uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) & 0x7FFF;
    };
    for (int v = kTop; v + kTall < h - kTop; v += kPitch) {
      std::vector<uint8_t> line(static_cast<size_t>(w), 0);
      int u = kMargin + static_cast<int>(next() % 40);
      while (u < w - kMargin) {
        const int len = 40 + static_cast<int>(next() % 140);
        for (int x = u; x < u + len && x < w - kMargin; ++x) line[static_cast<size_t>(x)] = 1;
        u += len + 22;
      }
      words.push_back(line);
    }
  }
  static bool IsRuling(int line) { return line % 10 == 3; }
  // Upright row of the centre of ruling line slot `line`.
  static int RulingRow(int line) { return kTop + line * kPitch + 1; }

  bool operator()(int x, int y) const {
    const double dx = x - width / 2.0, dy = y - height / 2.0;
    const double u = width / 2.0 + dx * c + dy * s;
    const double v = height / 2.0 - dx * s + dy * c;
    if (v < kTop || u < kMargin || u >= width - kMargin) return false;
    const int line = static_cast<int>((v - kTop) / kPitch);
    if (line >= static_cast<int>(words.size())) return false;
    const double within = v - kTop - line * kPitch;
    if (IsRuling(line)) return within < 3;
    return within < kTall && words[static_cast<size_t>(line)][static_cast<size_t>(u)];
  }
};

}  // namespace docdeskew

#endif  // VKIP_TESTS_GEOMETRY_DESKEW_DOCUMENT_TESTING_H
