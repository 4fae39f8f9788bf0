/* Region tools: a tuned region grow, the fast magic-wand engine, the shrink
 * wrap, the object counter and the automatic seed segmentation. */
#ifndef VKIPCORE_REGION_TOOLS_H
#define VKIPCORE_REGION_TOOLS_H

/* An object found by V_FastMagicWand: inclusive bounds, then right - left + 1
 * column arrays of bottom - top + 1 values; columns[x - left][y - top] is 1
 * for a pixel of the object. Released with V_DeleteObjectInfo. */
typedef struct ObjectInfo {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
  uint32_t** columns;
} ObjectInfo;

/* The magic-wand engine: a copy of the bitmap and the marks of the pixels
 * its wand calls took, kept from one call to the next. Opaque to the caller. */
typedef struct FastMagicWandEngine FastMagicWandEngine;

/* Object callback of V_ObjectCounter: inclusive bounds, the object's column
 * arrays (as ObjectInfo, valid during the call) and the user data. */
typedef int (VKAPI* VObjectCallback)(int32_t left, int32_t top, int32_t right, int32_t bottom,
                                      uint32_t** columns, void* userData);

/* Grows a region from the seed (x, y) on a grey working copy of the bitmap
 * and combines it into the bitmap's region with combineMode (1 replaces it).
 * The copy is grey at 8 bits (12 or 16 for 12- and 16-bit grey), smoothed by
 * a box mean of the radius when radius is above 1, and windowed from
 * [lower, upper] onto its output range when the window is narrower than that
 * range; the grow takes the pixels within tolerance of the seed's grey.
 * regionOp nonzero fills the region's holes. area (or null) receives the
 * bitmap's region area; grayBitmap (or null) receives the working copy with
 * the grown region (its record is overwritten, the caller frees its data).
 * 1, or: -814 null bitmap; -789 record size of bitmap or grayBitmap; -1364
 * colour order 2 with 32 bits; -13 flags not 0, tolerance below 0 or above
 * the output maximum, lower or upper above it, upper - lower below 2, a seed
 * outside the bitmap; the code of a failed step (the caller's samples are
 * never changed; its region only from the combine on). */
VKIP_API(int) V_SetKaufmannRgnBitmap(BitmapRecord* bitmap, BitmapRecord* grayBitmap, int32_t radius,
                                     int32_t lower, int32_t upper, int32_t tolerance, int32_t x, int32_t y,
                                     int32_t regionOp, uint32_t* area, int32_t combineMode, uint32_t flags);
/* The same with the seed by pointer (null: -814). */
VKIP_API(int) V_SetKaufmannRgnBitmap2(BitmapRecord* bitmap, BitmapRecord* grayBitmap, int32_t radius,
                                      int32_t lower, int32_t upper, int32_t tolerance, const POINT* seed,
                                      int32_t regionOp, uint32_t* area, int32_t combineMode, uint32_t flags);

/* Starts an engine on a copy of the bitmap (the bitmap is turned to view 1
 * and stays so). 1, or: -814 null engine pointer; -2 null bitmap or data not
 * allocated; -1 memory; the kernel's code. */
VKIP_API(int) V_StartFastMagicWandEngine(FastMagicWandEngine** engine, BitmapRecord* bitmap, uint32_t flags);
/* Grows the 4-connected object of the pixels whose colour lies within
 * tolerance of the seed's (per channel |S - C| < tolerance or equal; the
 * grey level for 8-bit bitmaps; exact colour for other depths than 8, 24
 * and 32), not running through pixels earlier calls on the engine took.
 * Fills info. 1, or: -13 null engine or a seed outside the bitmap; -814
 * null info; -2 engine without its parts; -1 memory. */
VKIP_API(int) V_FastMagicWand(FastMagicWandEngine* engine, int32_t tolerance, int32_t x, int32_t y,
                              ObjectInfo* info, uint32_t flags);
/* Frees the object's columns and nulls the pointer (a second call is
 * harmless). 1, or -814 null info. */
VKIP_API(int) V_DeleteObjectInfo(ObjectInfo* info, uint32_t flags);
/* Frees the engine. 1, or -13 null engine. */
VKIP_API(int) V_EndFastMagicWandEngine(FastMagicWandEngine* engine, uint32_t flags);

/* Shrinks a rectangle (flags 0x8) or ellipse (0x10) of radius around (x, y)
 * onto the object the magic wand finds from the point with the threshold:
 * the object's part inside the shape joins the bitmap's region by the
 * combine mode flags & 7 (1 replaces it; without an earlier region the
 * object is set alone). The bitmap is left in view 1. 1, or: -814 null
 * bitmap; -2 data not allocated; -13 threshold above 255, no shape bit, a
 * point outside the bitmap, radius below 1 or beyond the diagonal; the code
 * of a failed step. */
VKIP_API(int) V_ShrinkWrapTool(BitmapRecord* bitmap, uint32_t threshold, int32_t x, int32_t y, int32_t radius,
                               uint32_t flags);
/* The same with the point by pointer (null: -814). */
VKIP_API(int) V_ShrinkWrapTool2(BitmapRecord* bitmap, uint32_t threshold, const POINT* point, int32_t radius,
                                uint32_t flags);

/* Counts the black 4-connected objects of a 1-bit bitmap (inside its
 * region, with coordinates relative to the region's bounding box): the
 * callback (or null) is called once per object, and *count receives the
 * number of objects wider and higher than 5 pixels. flags are not read.
 * 1, or: -814 null bitmap or count; -27 not 1 bit; the code of a failed
 * step (count then untouched). */
VKIP_API(int) V_ObjectCounter(BitmapRecord* bitmap, int32_t* count, VObjectCallback callback, void* userData,
                              uint32_t flags);

/* Segments the object inside the seed rectangle (columns left .. right - 1,
 * rows top .. bottom - 1): a copy of it is tissue-equalised, stretched,
 * smoothed and binarized, the border majority gives the background, and the
 * object pixels inside the outline become the bitmap's region (any earlier
 * region is replaced). The bitmap comes back at its depth and sign, in view
 * 1. flags are not read. 1, or: -814 null bitmap or rectangle; -144 data not
 * allocated; -13 rectangle outside the bitmap (right or bottom beyond the
 * last column or row), empty or inverted; -1364 colour order 2 with 32
 * bits; -1 memory; the code of a failed step. */
VKIP_API(int) V_AutoSegmentBitmap(BitmapRecord* bitmap, const RECT* seedRect, uint32_t flags);

#endif /* VKIPCORE_REGION_TOOLS_H */
