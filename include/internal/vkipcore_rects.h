/* Rectangle and view-orientation helpers.
 *
 * Side masks hold one pair of opposite sides in bits 0 and 1 and the other
 * pair in bits 2 and 3; the view routines translate a mask or a quarter-turn
 * direction through the bitmap's viewCode (1..8; any other view answers 0).
 * Rectangles are RECTs with w = right - left and h = bottom - top. */
#ifndef VKIPCORE_RECTS_H
#define VKIPCORE_RECTS_H

#include "vkipcore_platform.h"

int MapSideMaskByView(const BitmapRecord* bitmap, int mask, int swap);
int MapSidePairByView(const BitmapRecord* bitmap, int mask, int whichPair);
int RotateQuarterByView(BitmapRecord* bitmap, int direction, int progressStart, int progressEnd);

void UnionRectInPlace(RECT* a, const RECT* b);
int RectsOverlapOrNear(const RECT* a, const RECT* b, float fraction);
int RectsOverlapOrTouch(const RECT* a, const RECT* b);

#endif /* VKIPCORE_RECTS_H */
