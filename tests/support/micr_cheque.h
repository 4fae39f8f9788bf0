// A drawn cheque with a magnetic-ink code line, for tests and benchmarks:
// a code line built in 4-pixel units (digits 8 x 9 units, a pitch of 11
// units, the transit, on-us, amount and dash symbols as stacked bars and
// squares) near the bottom of a 2400 x 1100 page (or a wider one), with
// printed text, a scrawled signature and an amount field set apart at the
// right.
#ifndef VKIP_TEST_MICR_CHEQUE_H
#define VKIP_TEST_MICR_CHEQUE_H

#include <cstdint>
#include <vector>

#include "fixtures.h"

namespace vkiptest {

struct MicrLayout {
  static constexpr int kWidth = 2400, kHeight = 1100, kUnit = 4, kPitch = 11 * kUnit, kDigitHeight = 9 * kUnit;
  static constexpr int kLineTop = 960;
};

struct MicrCheque {
  int width = MicrLayout::kWidth;
  std::vector<uint8_t> ink;                 // 1 where ink, rows of width
  std::vector<RECT> glyphs;                 // inclusive boxes of the code line's glyphs
  int touchingLeft = -1, touchingTop = -1;  // the touching pair
};

// plainDigits 0: the cheque's code line of 30 glyphs; otherwise a line of
// that many digits without any symbol. even: the code line's narrow ones
// become digits and one digit sits 2 pixels early, so that the gaps beside
// digits are 11 to 15 pixels and the smallest of them over the largest is
// 11 / 13.
MicrCheque MakeMicrCheque(int plainDigits = 0, int width = MicrLayout::kWidth, bool even = false);

// The cheque as an 8-bit grey page (ink 0, paper 255).
BitmapHolder MicrChequeBitmap(const MicrCheque& c);

}  // namespace vkiptest

#endif
