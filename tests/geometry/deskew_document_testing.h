// Pages for the document deskew tests: 1-bit and grey pages drawn from an
// ink predicate, and a text page (word bars in lines, a few ruling lines)
// turned by a known angle about its centre.
#ifndef VKIP_TESTS_GEOMETRY_DESKEW_DOCUMENT_TESTING_H
#define VKIP_TESTS_GEOMETRY_DESKEW_DOCUMENT_TESTING_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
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


// An upright 8-bit grey page (255 paper), rows of `width` bytes.
struct GreyPage {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

// The grey page enlarged by `scale` and turned by `degrees` (positive: its
// lines fall towards the right) about the centre of the bitmaps, which all
// have one size, sampled bilinearly (coordinates in 1/256 pixel); outside
// the page lies paper, or with `repeat` the page again, repeated in both
// directions. Into each bitmap by its depth: 1 bit two levels at 128, ink
// the darker palette entry; 8 bits the grey; 24 bits the grey in all three
// bytes.
inline void DrawTurned(std::initializer_list<BitmapRecord*> bitmaps, const GreyPage& page, double degrees,
                       double scale = 1, bool repeat = false) {
  const BitmapRecord* first = *bitmaps.begin();
  const int W = first->pixelWidth, H = first->pixelHeight, pw = page.width, ph = page.height;
  const double a = degrees * 3.14159265358979 / 180;
  const double s = std::sin(a) / scale, c = std::cos(a) / scale;
  // Source steps along a row, in 1/256 pixel; the page's size in the same unit.
  const int64_t su = std::llround(c * 256), sv = std::llround(-s * 256);
  const int64_t spanU = int64_t{pw} * 256, spanV = int64_t{ph} * 256;
  auto wrap = [](int64_t v, int64_t span) { return ((v % span) + span) % span; };
  std::vector<uint8_t> grey(static_cast<size_t>(W));
  for (int y = 0; y < H; ++y) {
    const double dy = y + 0.5 - H / 2.0, dx = 0.5 - W / 2.0;
    int64_t u = std::llround((pw / 2.0 + dx * c + dy * s - 0.5) * 256);
    int64_t v = std::llround((ph / 2.0 - dx * s + dy * c - 0.5) * 256);
    if (repeat) u = wrap(u, spanU), v = wrap(v, spanV);
    for (int x = 0; x < W; ++x) {
      int u0 = static_cast<int>(u >> 8), v0 = static_cast<int>(v >> 8);
      const int fu = static_cast<int>(u & 255), fv = static_cast<int>(v & 255);
      int u1 = u0 + 1, v1 = v0 + 1;
      if (repeat) {
        if (u1 == pw) u1 = 0;
        if (v1 == ph) v1 = 0;
      }
      auto at = [&](int px, int py) -> int {
        return px < 0 || py < 0 || px >= pw || py >= ph ? 255 : page.px[static_cast<size_t>(py) * pw + px];
      };
      const int top = at(u0, v0) * (256 - fu) + at(u1, v0) * fu, bottom = at(u0, v1) * (256 - fu) + at(u1, v1) * fu;
      grey[static_cast<size_t>(x)] = static_cast<uint8_t>((top * (256 - fv) + bottom * fv + 32768) >> 16);
      u += su, v += sv;
      if (repeat) {
        if (u < 0) u += spanU;
        if (u >= spanU) u -= spanU;
        if (v < 0) v += spanV;
        if (v >= spanV) v -= spanV;
      }
    }
    for (BitmapRecord* b : bitmaps) {
      std::vector<uint8_t> row(static_cast<size_t>(b->rowStride), 0);
      if (b->bitDepth == 1) {
        RGBQUAD e[2] = {};
        ReadImagePalette(b, 0, 2, e);
        const bool inkIsSet = e[1].rgbGreen < e[0].rgbGreen;
        for (int x = 0; x < W; ++x)
          if ((grey[static_cast<size_t>(x)] < 128) == inkIsSet) row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80u >> (x & 7));
      } else if (b->bitDepth == 8) {
        std::copy(grey.begin(), grey.end(), row.begin());
      } else {
        for (int x = 0; x < W; ++x) std::fill_n(row.begin() + 3 * x, 3, grey[static_cast<size_t>(x)]);
      }
      vkiptest::WriteRowBytes(b, y, row);
    }
  }
}

}  // namespace docdeskew

#endif  // VKIP_TESTS_GEOMETRY_DESKEW_DOCUMENT_TESTING_H
