/*
 * Draws the page from coordinates alone: MakeCheque asks the two predicates about each pixel and
 * writes 0 where either reports ink, else 255, so repeated calls give the same page.
 */
#include "cheque_pages.h"

#include <cstdint>

namespace vkiptest {

bool InCodeLine(int x, int y) {
  using L = ChequeLayout;
  if (y < L::kLineTop || y >= L::kLineTop + L::kLineHeight || x < L::kLineLeft) return false;
  const int c = (x - L::kLineLeft) / L::kPitch;
  if (c >= L::kChars) return false;
  int offset = (x - L::kLineLeft) % L::kPitch;
  // Since c is at most 29, c / 6 is at most 4 and the two wide gaps can't coincide. Character 7
  // gets gaps 1 and 3: 7 % 6 = 1, then (1 + 1 + 1) % 6 = 3.
  const int wideA = c % 6, wideB = (c / 6 + wideA + 1) % 6;
  for (int bar = 0; bar < 7; ++bar) {
    if (offset < L::kBar) return true;
    offset -= L::kBar;
    if (bar == 6) return false;
    const int gap = (bar == wideA || bar == wideB) ? L::kWide : L::kNarrow;
    if (offset < gap) return false;
    offset -= gap;
  }
  return false;
}

// Lines of small glyph blocks in the upper part of the cheque.
bool InChequeText(int x, int y) {
  if (y < 150 || y > 700 || x < 150 || x > 2000) return false;
  const int line = (y - 150) % 90, column = (x - 150) % 23;
  return line < 28 && column < 14 && ((x / 23) * 7 + y / 90) % 9 != 0 && (column < 3 || line < 4 || line > 24);
}

BitmapHolder MakeCheque() {
  return MakeBitmap(ChequeLayout::kWidth, ChequeLayout::kHeight, 8,
                    [](int x, int y) -> uint64_t { return InCodeLine(x, y) || InChequeText(x, y) ? 0 : 255; });
}

}  // namespace vkiptest
