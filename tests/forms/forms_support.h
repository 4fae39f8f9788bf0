// Drawn form pages for the forms-identification tests: a grid of ruled
// boxes with glyph-like labels, optional handwriting-like strokes, and the
// bitmap lists the identifier takes.
#ifndef VKIP_TESTS_FORMS_SUPPORT_H
#define VKIP_TESTS_FORMS_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "image_io.h"
#include "vkipcore.h"

namespace formstest {

using vkiptest::BitmapHolder;

// The kernel's live blocks and tracked objects when made, to compare with.
struct Live {
  long blocks = VkbLiveAllocations(), tracked = VkbLiveTrackedObjects();
  bool Same() const { return VkbLiveAllocations() == blocks && VkbLiveTrackedObjects() == tracked; }
};

// A result and the filled list it was identified from, both released at
// the end of the scope.
struct Outcome {
  IntIdentificationResult r{};
  VKImageList* list = nullptr;
  ~Outcome() {
    clr_IdentifyFreeData(&r);
    DestroyImageList(list);
  }
};

struct Ink {
  int w, h;
  std::vector<uint8_t> px;  // 1 = ink
  Ink(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 0) {}
  void Box(int l, int t, int r, int b) {
    for (int y = std::max(t, 0); y <= std::min(b, h - 1); ++y)
      for (int x = std::max(l, 0); x <= std::min(r, w - 1); ++x) px[static_cast<size_t>(y) * w + x] = 1;
  }
  void Frame(int l, int t, int r, int b, int s) {
    Box(l, t, r, t + s - 1);
    Box(l, b - s + 1, r, b);
    Box(l, t, l + s - 1, b);
    Box(r - s + 1, t, r, b);
  }
};

// A label of n glyphs (outlined boxes, some with a bar) from (x, y).
inline void Label(Ink& ink, std::mt19937& rng, int x, int y, int n, int size) {
  for (int i = 0; i < n; ++i) {
    const int gw = size * 6 / 10 + static_cast<int>(rng() % (size / 3 + 1));
    ink.Frame(x, y, x + gw, y + size, 2);
    if (rng() % 2) ink.Box(x, y + size / 2, x + gw, y + size / 2 + 1);
    x += gw + size / 3;
  }
}

// Master k of three: its own grid of boxes (rows and columns of uneven
// sizes, as on real forms), labels in every box and a title.
inline Ink DrawMaster(int k, int w = 1000, int h = 1400) {
  Ink ink(w, h);
  std::mt19937 rng(101 + k);
  const int cols[3] = {4, 3, 2}, rows[3] = {6, 9, 5};
  const int top[3] = {260, 180, 420}, left[3] = {60, 110, 80};
  const int c = cols[k], r = rows[k];
  auto cuts = [&](int from, int to, int n) {
    std::vector<double> weight(static_cast<size_t>(n));
    double sum = 0;
    for (double& v : weight) sum += v = 0.6 + (rng() % 100) / 100.0;
    std::vector<int> at{from};
    double acc = 0;
    for (double v : weight) at.push_back(from + static_cast<int>((acc += v) / sum * (to - from)));
    return at;
  };
  const std::vector<int> xs = cuts(left[k], w - left[k], c), ys = cuts(top[k], h - 120, r);
  Label(ink, rng, left[k], 90 + 30 * k, 8 + 3 * k, 36);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) {
      ink.Frame(xs[j], ys[i], xs[j + 1], ys[i + 1], 3);
      Label(ink, rng, xs[j] + 12, ys[i] + 12, 2 + static_cast<int>(rng() % 5), 18);
    }
  return ink;
}

// Handwriting-like strokes: a few wavy lines 3 pixels thick.
inline void Scrawl(Ink& ink, uint32_t seed, int count) {
  std::mt19937 rng(seed);
  for (int n = 0; n < count; ++n) {
    const int x0 = 80 + static_cast<int>(rng() % static_cast<uint32_t>(ink.w - 400));
    const int y0 = 200 + static_cast<int>(rng() % static_cast<uint32_t>(ink.h - 400));
    const int len = 120 + static_cast<int>(rng() % 160);
    const double amp = 6 + rng() % 10, period = 18 + rng() % 20;
    for (int x = 0; x < len; ++x) {
      const int y = y0 + static_cast<int>(amp * std::sin(x / period * 6.2832));
      ink.Box(x0 + x, y - 1, x0 + x + 1, y + 1);
    }
  }
}

// The same strokes written in black on an 8-bit page.
inline void ScrawlOn(BitmapRecord* page, uint32_t seed, int count) {
  Ink ink(page->pixelWidth, page->pixelHeight);
  Scrawl(ink, seed, count);
  for (int y = 0; y < ink.h; ++y)
    for (int x = 0; x < ink.w; ++x)
      if (ink.px[static_cast<size_t>(y) * ink.w + x]) WritePixelColor(page, y, x, 0);
}

inline BitmapHolder ToBitmap(const Ink& ink, int bits = 8) {
  return vkiptest::MakeBitmap(ink.w, ink.h, bits, [&](int x, int y) -> uint64_t {
    const bool dark = ink.px[static_cast<size_t>(y) * ink.w + x] != 0;
    return bits == 1 ? (dark ? 0 : 1) : (dark ? 0 : 255);
  });
}

// A new list holding copies of the pages.
inline VKImageList* ListOf(std::initializer_list<const BitmapRecord*> pages) {
  return vkiptest::ImageListOf(pages);
}

// The page scaled by scale about the origin and then shifted by (dx, dy)
// with the outside image tool (white fill), as 8-bit grey; empty record
// when the tool is missing or fails.
inline BitmapHolder MovedByTool(const BitmapRecord& page, double scale, double dx, double dy,
                                const std::string& name) {
  BitmapHolder out;
  const std::string tool = vkiptest::OutsideImageTool();
  if (tool.empty()) return out;
  const std::string in = vkiptest::TempPath(name + "-in.png"), moved = vkiptest::TempPath(name + "-out.png");
  if (!vkiptest::SaveImage(in, page)) return out;
  const std::string cmd = tool + " '" + in + "' -background white -virtual-pixel white -distort SRT '0,0 " +
                          std::to_string(scale) + " 0 " + std::to_string(dx) + "," + std::to_string(dy) +
                          "' -colorspace Gray -depth 8 '" + moved + "'";
  if (std::system(cmd.c_str()) != 0) return out;
  if (!vkiptest::LoadImage(moved, out.get())) out.reset();
  return out;
}

}  // namespace formstest

#endif
