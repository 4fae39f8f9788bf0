// Draws the sample page samples/page.png: an 8-bit grey 600 x 800 page at
// 100 dpi with a heading, paragraphs of word-like bars, a ruled table, a
// footer, a slight skew, uneven paper and scanner noise. Everything comes
// from a fixed seed, so the page is the same on every run.
//   vkip_samplepage [out.png]   (default samples/page.png)
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"

namespace {

constexpr int kWidth = 600, kHeight = 800, kDpi = 100;
constexpr int kScale = 2;                 // the layout is drawn at twice the resolution
constexpr double kSkewDegrees = 1.2;      // clockwise page skew

// xorshift64*: a small generator whose sequence does not depend on the
// standard library.
struct Random {
  uint64_t s = 0x5DEECE66Dull;
  uint64_t Next() {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    return s * 2685821657736338717ull;
  }
  int Range(int lo, int hi) { return lo + (int)(Next() % (uint64_t)(hi - lo + 1)); }
  double Unit() { return (double)(Next() >> 11) / 9007199254740992.0; }
};

// Ink coverage of the unskewed page at kScale times its size.
struct Layout {
  int w = kWidth * kScale, h = kHeight * kScale;
  std::vector<float> ink = std::vector<float>((size_t)w * h, 0.0f);

  // Rectangle in page pixels (fractions allowed).
  void Box(double left, double top, double right, double bottom, float density = 1.0f) {
    const int x0 = std::max(0, (int)std::lround(left * kScale));
    const int x1 = std::min(w, (int)std::lround(right * kScale));
    const int y0 = std::max(0, (int)std::lround(top * kScale));
    const int y1 = std::min(h, (int)std::lround(bottom * kScale));
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) ink[(size_t)y * w + x] = std::max(ink[(size_t)y * w + x], density);
  }

  // One line of words from left to at most right; words have an x-height
  // body and now and then an ascender or descender stroke.
  void TextLine(Random& rnd, double left, double right, double baseline, double xHeight,
                double ragged) {
    double x = left;
    const double end = right - rnd.Unit() * ragged;
    while (true) {
      const double word = xHeight * (1.5 + rnd.Unit() * 5.5);
      if (x + word > end) break;
      Box(x, baseline - xHeight, x + word, baseline);
      const int strokes = rnd.Range(0, 2);
      for (int i = 0; i < strokes; ++i) {
        const double sx = x + rnd.Unit() * (word - 2);
        if (rnd.Range(0, 1))
          Box(sx, baseline - xHeight * 1.6, sx + 1.5, baseline);       // ascender
        else
          Box(sx, baseline - xHeight, sx + 1.5, baseline + xHeight * 0.5);  // descender
      }
      x += word + xHeight * (0.7 + rnd.Unit() * 0.5);
    }
  }

  void Paragraph(Random& rnd, double top, int lines, double indent) {
    for (int i = 0; i < lines; ++i) {
      const bool last = i == lines - 1;
      TextLine(rnd, 60 + (i == 0 ? indent : 0), last ? 300 + rnd.Unit() * 150 : 540,
               top + 14.0 * i + 8, 6, last ? 0 : 12);
    }
  }

  // A ruled table: outer frame 2 px, inner rules 1 px, a word or two per cell.
  void Table(Random& rnd, double left, double top, double right, double bottom, int rows,
             int cols) {
    const double t = 2, r = 1;
    Box(left, top, right, top + t);
    Box(left, bottom - t, right, bottom);
    Box(left, top, left + t, bottom);
    Box(right - t, top, right, bottom);
    const double rowH = (bottom - top) / rows, colW = (right - left) / cols;
    for (int i = 1; i < rows; ++i) Box(left, top + i * rowH, right, top + i * rowH + r);
    for (int j = 1; j < cols; ++j) Box(left + j * colW, top, left + j * colW + r, bottom);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) {
        const double cx = left + j * colW + 8, cy = top + i * rowH + rowH / 2 + 3;
        TextLine(rnd, cx, cx + colW * (0.4 + rnd.Unit() * 0.45), cy, i == 0 ? 7 : 6, 0);
      }
  }

  float At(double x, double y) const {  // bilinear, in drawing pixels
    if (x < 0 || y < 0 || x >= w - 1 || y >= h - 1) return 0.0f;
    const int ix = (int)x, iy = (int)y;
    const double fx = x - ix, fy = y - iy;
    const float* p = &ink[(size_t)iy * w + ix];
    return (float)((p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[w] * (1 - fx) + p[w + 1] * fx) * fy);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "samples/page.png";
  Random rnd;
  Layout page;
  // Heading, a rule under it, three paragraphs, the table, a footer.
  page.TextLine(rnd, 60, 380, 62, 11, 0);
  page.Box(60, 76, 540, 78);
  page.Paragraph(rnd, 100, 7, 24);
  page.Paragraph(rnd, 214, 5, 24);
  page.Paragraph(rnd, 300, 6, 24);
  page.Table(rnd, 60, 420, 540, 620, 5, 3);
  page.Paragraph(rnd, 650, 3, 0);
  page.TextLine(rnd, 230, 370, 760, 5, 0);

  const double a = kSkewDegrees * 3.14159265358979323846 / 180.0;
  const double ca = std::cos(a), sa = std::sin(a);
  const double cx = kWidth / 2.0, cy = kHeight / 2.0;
  std::vector<uint8_t> grey((size_t)kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // 2 x 2 samples per pixel, each mapped back onto the unskewed layout.
      double ink = 0;
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          const double px = x + 0.25 + 0.5 * sx - cx, py = y + 0.25 + 0.5 * sy - cy;
          const double ux = ca * px + sa * py + cx, uy = -sa * px + ca * py + cy;
          ink += page.At(ux * kScale, uy * kScale) / 4.0;
        }
      // Paper a little darker towards the lower right, toner not quite black.
      const double paper = 246.0 - 10.0 * (x + y) / (kWidth + kHeight);
      const double noise = (rnd.Unit() + rnd.Unit() + rnd.Unit() - 1.5) * 7.0;
      const double v = paper * (1 - ink) + 28.0 * ink + noise;
      grey[(size_t)y * kWidth + x] = (uint8_t)std::clamp((int)std::lround(v), 0, 255);
    }
  }
  // Specks: small dark dots scattered over the page.
  for (int i = 0; i < 40; ++i) {
    const int x = rnd.Range(5, kWidth - 8), y = rnd.Range(5, kHeight - 8), s = rnd.Range(1, 3);
    for (int dy = 0; dy < s; ++dy)
      for (int dx = 0; dx < s; ++dx) grey[(size_t)(y + dy) * kWidth + x + dx] = (uint8_t)rnd.Range(40, 110);
  }

  vkiptest::BitmapSpec spec;
  spec.width = kWidth;
  spec.height = kHeight;
  spec.bits = 8;
  spec.dpi = kDpi;
  vkiptest::BitmapHolder bmp = vkiptest::MakeBitmap(
      spec, [&](int x, int y) { return (uint64_t)grey[(size_t)y * kWidth + x]; });
  std::string err;
  if (!vkiptest::SavePng(out, *bmp, &err)) {
    std::fprintf(stderr, "vkip_samplepage: %s\n", err.c_str());
    return 1;
  }
  std::printf("wrote %s (%dx%d, 8-bit grey, %d dpi)\n", out.c_str(), kWidth, kHeight, kDpi);
  return 0;
}
