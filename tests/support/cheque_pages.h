// A drawn cheque for tests and benchmarks: a code line of 30 characters
// drawn from the CMC-7 glyph grid (every character is seven bars separated
// by six gaps, two of them wide; the wide gaps' positions pick the
// character) near the bottom of a 2400 x 1100 page, with lines of printed
// text above it.
#ifndef VKIP_TEST_CHEQUE_PAGES_H
#define VKIP_TEST_CHEQUE_PAGES_H

#include "fixtures.h"

namespace vkiptest {

struct ChequeLayout {
  static constexpr int kWidth = 2400, kHeight = 1100;
  static constexpr int kBar = 3, kNarrow = 3, kWide = 7, kSpace = 14, kChars = 30;
  static constexpr int kCharWidth = 7 * kBar + 4 * kNarrow + 2 * kWide;
  static constexpr int kPitch = kCharWidth + kSpace;
  static constexpr int kLineLeft = 300, kLineTop = 950, kLineHeight = 40;
};

// Ink of the code line, and of the printed text, at page pixel (x, y).
bool InCodeLine(int x, int y);
bool InChequeText(int x, int y);

// The cheque as an 8-bit grey page (ink 0, paper 255).
BitmapHolder MakeCheque();

}  // namespace vkiptest

#endif
