/* vkpaint: the display library. A bitmap's region (the RunList in
 * BitmapRecord.regionRuns), its conversions to and from GDI regions, the
 * region setters and the display (window-level) tables.
 * C and C++ compatible.
 *
 * Conventions:
 * - Every call answers 1 (VKB_OK) on success or a negative code of the
 *   library's table: -814 a required pointer is null, -13 a bad argument,
 *   -1 memory, -144 the bitmap's data are not allocated (only where pixels
 *   are read), -27 a depth that cannot be read, -789 a record too small for
 *   what is written. Predicates answer 1 or 0.
 * - Rectangles are Windows rectangles: right and bottom exclusive. Inverted
 *   rectangles are normalised (coordinates swapped) as GDI does.
 * - A bitmap's region is always clipped to (0, 0, pixelWidth, pixelHeight).
 *   "No region" (regionRuns null) and "an empty region" are distinct.
 * - GDI regions handed out by CopyImageRegionOut, RunListToRegion and
 *   KernelValueToRegion are plain, untracked regions owned by the caller
 *   (DeleteObject, or TrackResource(3, ...) then DeleteTrackedObject).
 *   EdgeWidthsToRegion answers a region registered with the tracker
 *   (kind 3), deleted with DeleteTrackedObject.
 * - Run lists are built with the kernel's region memory and run-list
 *   builder, so the kernel can free them (FreeRunList, FreeImageData). */
#ifndef VKPAINT_H
#define VKPAINT_H

#include "vkbase.h"

#define VKPAINT_EXPORT VKW_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Combine modes of the region setters ---------------------------------
 * How a shape S joins the bitmap's current region R. A bitmap without a
 * region combines as if R were empty. Modes 5 and 7 are not defined (-13). */
enum {
  VKP_COMBINE_AND     = 0, /* R and S */
  VKP_COMBINE_SET     = 1, /* S */
  VKP_COMBINE_XOR     = 2, /* R xor S: with the whole bitmap, the rest of it */
  VKP_COMBINE_EXCLUDE = 3, /* R minus S */
  VKP_COMBINE_ADD     = 4, /* R or S */
  VKP_COMBINE_OUTSIDE = 6  /* the bitmap minus S (R is dropped) */
};

/* Polygon fill rules of SetImageRegionPolygon. */
enum {
  VKP_FILL_ALTERNATE = 0, /* even-odd */
  VKP_FILL_WINDING   = 1  /* nonzero winding */
};

/* A scaling applied to a shape before it is combined:
 * x' = floor(x * xNum / xDen) + dx, y' = floor(y * yNum / yDen) + dy,
 * on the half-open run and row ends (so doubling covers the doubled area).
 * kind must be 1 and the denominators and numerators positive. */
typedef struct ScaleRegionRecord {
  int32_t kind;
  int32_t xNum, xDen;
  int32_t yNum, yDen;
  int32_t dx, dy;
} ScaleRegionRecord;
#if defined(__cplusplus)
static_assert(sizeof(ScaleRegionRecord) == 28, "ScaleRegionRecord is seven 32-bit words");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(ScaleRegionRecord) == 28, "ScaleRegionRecord is seven 32-bit words");
#endif

/* Wand tolerance flag: the low 16 bits are one tolerance on 16-bit grey
 * samples (otherwise a COLORREF-like per-channel tolerance). */
#define VKP_WAND_TOL16 0x04000000u

/* ---- GDI region <-> run list ---------------------------------------------- */

/* A GDI region as a new run list (rows probed one at a time). 1; -13 when
 * the region's box cannot be read; -1 when memory or a GDI object cannot be
 * had. *out is written only on success. */
VKPAINT_EXPORT int RegionToRunList(HRGN region, RunList** out);
/* *out = a minus b, row by row. 1; -13 when any pointer is null; -1. */
VKPAINT_EXPORT int SubtractRunLists(RunList** out, const RunList* a, const RunList* b);
/* A new plain (untracked) GDI region covering the run list; a null list
 * gives an empty region. 1, -814 null out, -1. */
VKPAINT_EXPORT int RunListToRegion(const RunList* list, HRGN* out);
/* Per-row edge strips [0, w) (side 1) or [W - w, W) (other sides) for row
 * i with widths[i] = w > 0, clipped to the bitmap, united, then intersected
 * with the bitmap's region when it has one. turned != 0 defers to
 * EdgeWidthsToRegionTurned with savedRegion. Answers a new tracked region,
 * or null when widths or bitmap is null or memory runs out. */
VKPAINT_EXPORT HRGN EdgeWidthsToRegion(int side, int turned, const RunList* savedRegion,
                                   BitmapRecord* bitmap, int count, const int32_t* widths);
/* The same for widths measured on a copy turned a quarter: entry i is a
 * column strip (views 1, 3, 6, 8: column H - 1 - i, rows [0, w) for side 1
 * else [W - w, W); other views: column i, rows [W - w, W) for side 1 else
 * [0, w)), W and H the given bitmap's width and height. When the bitmap has
 * a region the strips are intersected with savedRegion (the unturned
 * page's region) instead, or with nothing when savedRegion is null. */
VKPAINT_EXPORT HRGN EdgeWidthsToRegionTurned(int side, const RunList* savedRegion,
                                         BitmapRecord* bitmap, int count, const int32_t* widths);

/* ---- Queries --------------------------------------------------------------- */

VKPAINT_EXPORT int ImageHasRegion(const BitmapRecord* bitmap);
/* Bounds of the region (right, bottom exclusive; (0, 0, 0, 0) when empty),
 * the whole bitmap without a region. reserved is not read. */
VKPAINT_EXPORT int ImageRegionBounds(const BitmapRecord* bitmap, int reserved, RECT* rect);
VKPAINT_EXPORT int ImageRegionBox(const BitmapRecord* bitmap, int reserved, RECT* rect);
/* Pixels of the region; width x height without a region. */
VKPAINT_EXPORT int ImageRegionArea(const BitmapRecord* bitmap, uint32_t* area);
/* Nonzero when pixel (column, row) lies in the region; without a region
 * every pixel of the bitmap is inside. Note the order: row first. */
VKPAINT_EXPORT int IsPointInImageRegion(const BitmapRecord* bitmap, int row, int column);

/* Row segment lists (GetRowSegmentCapacity, GetRegionRowSegments) are
 * vkpixutil's, next to the row readers that use them. */

/* ---- Save, restore, copy --------------------------------------------------- */

/* *out = a new plain, untracked GDI region equal to the bitmap's region (an
 * empty one without a region). The caller owns it: TrackResource(3, rgn)
 * then DeleteTrackedObject(rgn), or DeleteObject(rgn). */
VKPAINT_EXPORT int CopyImageRegionOut(const BitmapRecord* bitmap, int reserved, HRGN* out);
/* The bitmap has no region afterwards (its run list is freed). */
VKPAINT_EXPORT int ClearImageRegion(BitmapRecord* bitmap);
/* destination gets a copy of source's region clipped to itself, or no
 * region when source has none. The reserved words are not read. */
VKPAINT_EXPORT int CopyImageRegion(BitmapRecord* destination, const BitmapRecord* source,
                               int reserved1, int reserved2);
VKPAINT_EXPORT int CopyRegionBetweenImages(BitmapRecord* destination, const BitmapRecord* source,
                                       int reserved1, int reserved2);
/* *out = a deep copy of the bitmap's run list (null without a region);
 * release it with the kernel's FreeRegionRunList. */
VKPAINT_EXPORT int CopyRegionRunList(const BitmapRecord* bitmap, RunList** out);

/* ---- Setters (mode: VKP_COMBINE_*) ------------------------------------------ */

/* The GDI region stays the caller's. */
VKPAINT_EXPORT int SetImageRegionFromGdi(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                     HRGN region, int mode);
VKPAINT_EXPORT int SetImageRegionRect(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                  const RECT* rect, int mode);
/* The white pixels of a 1-bit mask (pixel (x, y) of the mask over pixel
 * (x, y) of the bitmap). The mask stays the caller's. */
VKPAINT_EXPORT int SetImageRegionMask(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                  const BitmapRecord* mask, int mode);
/* The ellipse inscribed in the rectangle (pixel centres inside). */
VKPAINT_EXPORT int SetImageRegionEllipse(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                     const RECT* rect, int mode);
/* The polygon's inside (pixel centres), fill VKP_FILL_*. */
VKPAINT_EXPORT int SetImageRegionPolygon(BitmapRecord* bitmap, const ScaleRegionRecord* transform,
                                     const POINT* points, int count, int fillMode, int mode);
/* The 8-connected pixels around (x, y) whose colour c satisfies, per
 * channel, seed - lower <= c <= seed + upper. Tolerances are COLORREF-like
 * (red in the low byte), or VKP_WAND_TOL16 | t for one tolerance on 16-bit
 * samples. Depths 1, 4, 8, 16, 24, 32. A seed outside the bitmap: -13. */
VKPAINT_EXPORT int SetImageRegionWand(BitmapRecord* bitmap, int x, int y,
                                  uint32_t lowerTolerance, uint32_t upperTolerance, int mode);

/* The pixels of exactly that colour (COLORREF, red in the low byte). */
VKPAINT_EXPORT int SetImageRegionColor(BitmapRecord* bitmap, COLORREF color, int mode);
/* The pixels whose channels all lie within [low, high] (per channel). */
VKPAINT_EXPORT int SetImageRegionColorRange(BitmapRecord* bitmap, COLORREF low, COLORREF high,
                                        int mode);
/* mask (overwritten, never read) becomes a new 1-bit bitmap of the bitmap's
 * size, palette black then white, whose region pixels are white (set bits);
 * every pixel is white without a region. Free it with FreeImageData. */
VKPAINT_EXPORT int CreateRegionMaskImage(const BitmapRecord* bitmap, BitmapRecord* mask);

/* ---- Kernel region value ---------------------------------------------------- */

/* *value = a nonzero 32-bit id standing for an independent copy of the
 * region (the GDI region may be deleted right after). reserved is not read. */
VKPAINT_EXPORT int RegionToKernelValue(HRGN region, uint32_t* value, int reserved);
/* *out = a new plain GDI region equal to the value's region; -13 for an
 * unknown or released value. */
VKPAINT_EXPORT int KernelValueToRegion(uint32_t value, HRGN* out);
/* Releases the value; -13 when unknown. */
VKPAINT_EXPORT int ReleaseKernelValue(uint32_t value);
/* Values not yet released (for leak tests). */
VKPAINT_EXPORT long KernelValueCount(void);

/* ---- Display tables ---------------------------------------------------------
 * The bitmap owns its tables: they are allocated with AllocMemory and a
 * table they replace is freed with FreeMemory. */

/* Installs an 8-bit window-level table of 2^(highBit - lowBit + 1) entries
 * (at most 65536) in lutEntries/lutCount, with lutLowBit/lutHighBit (a
 * negative lowBit counts as 0, highBit -1 as bitDepth - 1). A null
 * table gives a linear grey ramp; a table of count entries is copied, or
 * stretched when count differs. activate != 0 sets VKB_STATE_DISPLAYWIN.
 * A 16-bit table the bitmap had is dropped (it would take precedence). */
VKPAINT_EXPORT int SetWindowLevelLut8(BitmapRecord* bitmap, int lowBit, int highBit,
                                  const RGBQUAD* table, uint32_t count, int activate);
/* The same with 16-bit entries (B, G, R, reserved) in lut16Entries; the
 * count goes to both lut16Count and lutCount, so an 8-bit table the bitmap
 * had is dropped. Needs a full-size record (-789 for the older layout,
 * which has no lut16Entries). */
VKPAINT_EXPORT int SetWindowLevelLut16(BitmapRecord* bitmap, int lowBit, int highBit,
                                   const uint16_t* table, uint32_t count, int activate);
/* Installs count 8-bit display entries at index first (entries below first
 * are zero) in lutEntries/lutCount. */
VKPAINT_EXPORT int SetImageLut(BitmapRecord* bitmap, uint32_t first, uint32_t count,
                           const RGBQUAD* table);

/* ---- Test hook ---------------------------------------------------------------- */

/* When set, SetImageRegionWand calls the recorder once per call, before its
 * work, with its name and its integer arguments in order (x, y, lower and
 * upper tolerance, mode). Null removes it. For tests only. */
typedef void (*VkpaintCallRecorder)(void* user, const char* name, const int32_t* args, int count);
VKPAINT_EXPORT void VkpaintSetCallRecorderForTest(VkpaintCallRecorder recorder, void* user);

#ifdef __cplusplus
}
#endif

#endif /* VKPAINT_H */
