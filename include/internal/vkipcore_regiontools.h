/* Internal parts of the region tools shared between their sources. */
#ifndef VKIPCORE_REGIONTOOLS_INTERNAL_H
#define VKIPCORE_REGIONTOOLS_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"

/* The engine behind V_StartFastMagicWandEngine: a copy of the bitmap, the
 * vertical and horizontal mark planes (set when a vertical or horizontal run
 * scan took the pixel; never cleared), and the pixel queue of 2 x width x
 * height entries. Each plane is laid out along its scans: markPlaneV[x][y]
 * (one array per column), markPlaneH[y][x] (one array per row). */
struct FastMagicWandEngine {
  BitmapRecord* copy;
  uint32_t** markPlaneV;
  uint32_t** markPlaneH;
  int32_t* queueX;
  int32_t* queueY;
  int32_t bitsPerPixel;
};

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
