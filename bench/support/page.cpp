// Synthetic document pages for the benchmarks: cheap to build, deterministic,
// and with the mix of flat background, dark strokes and noise that the
// document operations meet on scans.
#include "vkbench.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "image_io.h"

namespace vkbench {

namespace {
// Draws repeatable grey test pages from a seed, loads a photo as a page of the same kind, and
// compares pixel buffers. One xorshift generator is threaded through the text, noise and speck
// steps in turn, so an added, removed or reordered draw changes everything drawn after it. Shapes
// go through a clipping rectangle fill, which lets the layout code run past the page edges.
struct Rng {
  std::uint32_t s;
  explicit Rng(std::uint32_t seed) : s(seed ? seed : 0x9e3779b9u) {}
  std::uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  // Both ends are included: Range(0, 9) takes Next() % 10. hi must not be below lo, since hi = lo
  // - 1 would divide by zero.
  int Range(int lo, int hi) { return lo + static_cast<int>(Next() % static_cast<std::uint32_t>(hi - lo + 1)); }
};

void Fill(GrayPage& p, int x0, int y0, int x1, int y1, std::uint8_t v) {
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  x1 = std::min(p.width, x1);
  y1 = std::min(p.height, y1);
  // A rectangle wholly to the right of the page has x1 clamped below x0; the max turns that into
  // an empty range instead of a reversed one.
  for (int y = y0; y < y1; ++y) std::fill(p.Row(y) + x0, p.Row(y) + std::max(x0, x1), v);
}
}  // namespace

GrayPage SyntheticPage(int width, int height, std::uint32_t seed) {
  GrayPage p;
  p.width = std::max(1, width);
  p.height = std::max(1, height);
  // Rounds up to a multiple of 4: width 2481 gives 2484, and 2480 stays.
  p.stride = (p.width + 3) & ~3;
  p.pixels.assign(static_cast<size_t>(p.stride) * p.height, 0);
  Rng rng(seed);

  // Background: light paper, a little darker towards one corner.
  for (int y = 0; y < p.height; ++y) {
    std::uint8_t* row = p.Row(y);
    for (int x = 0; x < p.width; ++x)
      row[x] = static_cast<std::uint8_t>(238 - (20 * x) / p.width - (16 * y) / p.height);
  }

  // Text: lines of words made of letter-sized strokes. Sizes follow the page
  // width so that a tiny page still has text on it.
  int unit = std::max(1, p.width / 200);  // about 12 px at A4 300 dpi
  int margin = 12 * unit;
  int lineHeight = 4 * unit;
  int xHeight = 2 * unit;
  // `base` is the baseline. At width 2480 the unit is 12, so lines are 60 rows apart and the
  // tallest letters, 36 rows, cannot reach the line above.
  for (int base = margin + lineHeight; base + unit < p.height - margin; base += lineHeight + unit) {
    if (rng.Range(0, 9) == 0) continue;  // paragraph gap
    int x = margin;
    while (x < p.width - margin) {
      int letters = rng.Range(2, 9);
      for (int i = 0; i < letters && x < p.width - margin; ++i) {
        int w = std::max(1, rng.Range(unit, 2 * unit));
        int stem = std::max(1, unit / 4);
        // About one letter in four rises to three units, like an ascender; the others stop at the
        // x-height.
        int top = base - (rng.Range(0, 3) == 0 ? 3 * unit : xHeight);
        std::uint8_t ink = static_cast<std::uint8_t>(rng.Range(20, 60));
        Fill(p, x, top, x + stem, base, ink);              // stem
        Fill(p, x, base - stem, x + w, base, ink);         // foot
        if (rng.Range(0, 1)) Fill(p, x + w - stem, base - xHeight, x + w, base, ink);
        x += w + std::max(1, unit / 3);
      }
      x += rng.Range(unit, 2 * unit);  // word gap
    }
  }

  // A ruled box in the lower third.
  int line = std::max(1, unit / 4);
  int bx0 = margin, bx1 = p.width - margin;
  // On a very short page the margin pulls by1 to by0 or above it, and the box is left out: height
  // 30 gives by0 = 20 and by1 = 18.
  int by0 = p.height * 2 / 3, by1 = std::min(p.height - margin, by0 + p.height / 6);
  if (by1 > by0) {
    Fill(p, bx0, by0, bx1, by0 + line, 0);
    Fill(p, bx0, by1 - line, bx1, by1, 0);
    Fill(p, bx0, by0, bx0 + line, by1, 0);
    Fill(p, bx1 - line, by0, bx1, by1, 0);
  }

  // Sensor noise: +-6 on every sample, and a sprinkle of specks.
  for (int y = 0; y < p.height; ++y) {
    std::uint8_t* row = p.Row(y);
    for (int x = 0; x < p.width; ++x) {
      // The remainder 0..12 less 6 gives -6..6. Paper stays at 198 or more and text ink at 66 or
      // less, so a threshold of 128 still separates them.
      int v = row[x] + static_cast<int>(rng.Next() % 13) - 6;
      row[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  // One speck per 5000 pixels, 1739 on a 2480 x 3508 page. They come after the noise so that they
  // stay exactly 0.
  size_t specks = static_cast<size_t>(p.width) * p.height / 5000;
  for (size_t i = 0; i < specks; ++i) p.Row(rng.Range(0, p.height - 1))[rng.Range(0, p.width - 1)] = 0;
  return p;
}

GrayPage SyntheticA4Page(int dpi, std::uint32_t seed) {
  // 210 x 297 mm.
  int w = static_cast<int>(std::lround(210.0 / 25.4 * dpi));
  int h = static_cast<int>(std::lround(297.0 / 25.4 * dpi));
  return SyntheticPage(Scaled(w), Scaled(h), seed);
}

std::string Describe(const GrayPage& page, const char* what) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%s %dx%d", what, page.width, page.height);
  return buf;
}

std::size_t CountDifferences(const std::uint8_t* a, int strideA, const std::uint8_t* b, int strideB,
                             int width, int height, std::string* where) {
  std::size_t count = 0;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* ra = a + static_cast<size_t>(y) * strideA;
    const std::uint8_t* rb = b + static_cast<size_t>(y) * strideB;
    for (int x = 0; x < width; ++x) {
      // Only `width` bytes of a row are compared, so padding cannot count as a difference. *where
      // is left untouched when the buffers agree.
      if (ra[x] != rb[x]) {
        if (count == 0 && where) {
          char buf[96];
          std::snprintf(buf, sizeof buf, "%d,%d (%d vs %d)", x, y, ra[x], rb[x]);
          *where = buf;
        }
        ++count;
      }
    }
  }
  return count;
}

GrayPage SudokuPage() {
  const char* env = std::getenv("VKIP_SUDOKU");
  const std::string path = env && *env ? env : "/usr/share/doc/opencv-doc/examples/data/sudoku.png";
  GrayPage page;
  BitmapRecord b{};
  if (!vkiptest::LoadImage(path, &b)) return page;
  // The depth is tested again after the conversion because the copy below takes one byte per
  // pixel. On failure the page stays empty, and the bitmap is freed either way.
  if ((b.bitDepth == 8 || ConvertToGray(&b, 8) == VKB_OK) && b.bitDepth == 8) {
    page.width = b.pixelWidth;
    page.height = b.pixelHeight;
    page.stride = (page.width + 3) & ~3;
    page.pixels.assign(static_cast<size_t>(page.stride) * page.height, 0);
    for (int y = 0; y < page.height; ++y) ReadImageRow(&b, page.Row(y), y, page.width);
  }
  FreeImageData(&b);
  return page;
}

}  // namespace vkbench
