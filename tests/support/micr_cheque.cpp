/*
 * Draws a synthetic cheque into a byte mask and records where the code line's glyphs lie.
 * MakeMicrCheque lays out text, a signature and the code line; Glyph turns each symbol into
 * rectangles, and Box clips and fills them. Glyph returns the next pitch position, so the line is
 * built by passing x from call to call. MicrChequeBitmap then turns the mask into grey.
 */
#include "micr_cheque.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace vkiptest {

namespace {

constexpr int kH = MicrLayout::kHeight, kU = MicrLayout::kUnit, kPitch = MicrLayout::kPitch,
              kDigitH = MicrLayout::kDigitHeight;

// All four edges are inclusive and are clipped to the page, so a shape partly outside it is cut
// off rather than written out of bounds.
void Box(MicrCheque& c, int l, int t, int r, int b) {
  for (int y = std::max(t, 0); y <= std::min(b, kH - 1); ++y)
    for (int x = std::max(l, 0); x <= std::min(r, c.width - 1); ++x) c.ink[static_cast<size_t>(y) * c.width + x] = 1;
}

enum Kind { kDigit, kOne, kTransit, kOnUs, kAmount, kDash, kPair };

// One glyph at pitch position x, its top at y; returns the next position.
int Glyph(MicrCheque& c, Kind k, int x, int y) {
  const int s = 6;  // stroke
  RECT box{x, y, x, y + kDigitH - 1};
  switch (k) {
    case kDigit:
    case kPair: {
      const int n = k == kPair ? 2 : 1;
      for (int i = 0; i < n; ++i) {
        const int l = x + i * kPitch, r = l + 8 * kU - 1;
        Box(c, l, y, r, y + s - 1);
        Box(c, l, y + kDigitH - s, r, y + kDigitH - 1);
        Box(c, l, y, l + s - 1, y + kDigitH - 1);
        Box(c, r - s + 1, y, r, y + kDigitH - 1);
      }
      if (k == kPair) {
        // The bridge spans columns x + 32 to x + 44, the second digit's left edge, and so joins
        // the two. Each digit still gets its own box: the first is pushed here, the second after
        // the switch.
        Box(c, x + 8 * kU, y + 14, x + kPitch, y + 20);  // the bridge
        c.touchingLeft = x;
        c.touchingTop = y;
        c.glyphs.push_back(RECT{x, y, x + 8 * kU - 1, y + kDigitH - 1});
        box.left = x + kPitch;
      }
      box.right = box.left + 8 * kU - 1;
      break;
    }
    case kOne:
      Box(c, x + 2 * kU, y, x + 6 * kU - 1, y + kDigitH - 1);
      box.left = x + 2 * kU;
      box.right = x + 6 * kU - 1;
      break;
    case kTransit:  // a bar, two squares stacked to its right
    case kAmount:   // the same mirrored
    case kOnUs: {   // a bar between two squares
      const int bar = k == kTransit ? x : k == kAmount ? x + 6 * kU : x + 3 * kU;
      const int sq = k == kTransit ? x + 3 * kU : k == kAmount ? x : x + 5 * kU;
      Box(c, bar, y + 5, bar + 5, y + 30);
      Box(c, sq, y, sq + 11, y + 11);
      Box(c, sq, y + 24, sq + 11, y + 35);
      box.right = x + 8 * kU - 1;
      break;
    }
    case kDash:
      Box(c, x, y + 10, x + 8 * kU - 1, y + 15);
      Box(c, x, y + 20, x + 8 * kU - 1, y + 25);
      box.right = x + 8 * kU - 1;
      break;
  }
  c.glyphs.push_back(box);
  return x + (k == kPair ? 2 : 1) * kPitch;
}

}  // namespace

MicrCheque MakeMicrCheque(int plainDigits, int width, bool even) {
  MicrCheque c;
  c.width = width;
  c.ink.assign(static_cast<size_t>(width) * kH, 0);
  // The fixed seed makes repeated calls draw the same text.
  std::mt19937 rng(3);
  for (int row = 0; row < 6; ++row) {  // printed text
    int x = 150;
    const int t = 120 + row * 60;
    while (x < 1500) {
      const int w = 8 + static_cast<int>(rng() % 22), h = 16 + static_cast<int>(rng() % 16);
      Box(c, x, t + 32 - h, x + w, t + 32);
      x += w + 4 + static_cast<int>(rng() % 5) + (rng() % 5 == 0 ? 30 : 0);
    }
  }
  for (int x = 1600; x < 2200; ++x) {  // signature
    const int y = 700 + static_cast<int>(40 * std::sin(x / 23.0) + 25 * std::sin(x / 7.0));
    Box(c, x, y, x + 3, y + 5);
  }
  const int y = MicrLayout::kLineTop;
  int x = 260;
  if (plainDigits > 0) {
    // Every seventh glyph is a one, at i = 3, 10, 17 and so on. This line has no pair, so
    // touchingLeft stays -1.
    for (int i = 0; i < plainDigits; ++i) x = Glyph(c, i % 7 == 3 ? kOne : kDigit, x, y);
    return c;
  }
  x = Glyph(c, kTransit, x, y);
  for (int i = 0; i < 9; ++i) {
    if (even && i == 5) {
      // Drawn 2 pixels early while x still moves a full pitch, so later glyphs keep the grid. From
      // right edge to next left edge the distance is 13 normally, 11 before this digit and 15
      // after it.
      Glyph(c, kDigit, x - 2, y);
      x += kPitch;
    } else {
      x = Glyph(c, i == 4 && !even ? kOne : kDigit, x, y);
    }
  }
  x = Glyph(c, kTransit, x, y);
  for (int i = 0; i < 9; ++i) x = Glyph(c, i == 2 && !even ? kOne : kDigit, x, y);
  x = Glyph(c, kOnUs, x, y);
  x = Glyph(c, kDash, x, y);
  x += 300;  // the amount field
  x = Glyph(c, kAmount, x, y);
  x = Glyph(c, kDigit, x, y);
  x = Glyph(c, kPair, x, y);
  x = Glyph(c, kOne, x, y);
  x = Glyph(c, kDigit, x, y);
  x = Glyph(c, kDigit, x, y);
  Glyph(c, kAmount, x, y);
  return c;
}

BitmapHolder MicrChequeBitmap(const MicrCheque& c) {
  return MakeBitmap(c.width, kH, 8, [&](int x, int y) -> uint64_t {
    return c.ink[static_cast<size_t>(y) * c.width + x] ? 0 : 255;
  });
}

}  // namespace vkiptest
