/* Internal parts of the region tools shared between their sources. */
#ifndef VKIPCORE_REGIONTOOLS_INTERNAL_H
#define VKIPCORE_REGIONTOOLS_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"

/* One run of an object found by the magic wand: columns x0 .. x1 of row y. */
struct WandSpan {
  int32_t y;
  int32_t x0;
  int32_t x1;
};

/* The engine behind V_StartFastMagicWandEngine: a copy of the bitmap, one
 * mark bit per pixel (set once a wand call took the pixel; never cleared),
 * rows of markWords 64-bit words, bit x & 63 of word x >> 6 for column x,
 * and the span list a wand call fills, kept (and grown) across calls. */
struct FastMagicWandEngine {
  BitmapRecord* copy;
  uint64_t* marks;
  int32_t markWords;
  int32_t bitsPerPixel;
  WandSpan* spans;
  size_t spanCapacity;
};

/* Whether an earlier wand call on the engine took pixel (x, y). */
inline bool WandTookPixel(const FastMagicWandEngine* e, int32_t x, int32_t y) {
  return (e->marks[static_cast<size_t>(y) * static_cast<size_t>(e->markWords) + (static_cast<uint32_t>(x) >> 6)] >>
          (x & 63)) & 1u;
}

/* The tuned region grow of V_SetKaufmannRgnBitmap after its record tests. */
int SetKaufmannRegion(BitmapRecord* bitmap, BitmapRecord* grayBitmap, int32_t radius, int32_t lower, int32_t upper,
                      int32_t tolerance, int32_t regionOp, uint32_t* area, int32_t combineMode, int32_t x, int32_t y);

/* Leaves on copy the region of the object it shows (see V_AutoSegmentBitmap).
 * 1, -2 null copy, -1 memory, or the code of a failed step. */
int ShrinkRegionToObject(BitmapRecord* copy);

/* Releases the working copy (its region, data and record) and the GDI
 * region, each when given. */
void FreeAutoSegmentTemps(BitmapRecord* copy, HRGN region);

#endif /* VKIPCORE_REGIONTOOLS_INTERNAL_H */
