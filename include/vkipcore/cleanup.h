/* Document cleanup: scanner borders and ruling lines off 1-bit pages.
 *
 * Both engines share one way of telling the caller what they removed:
 *  - a callback once per item found, on the calling thread, in the order
 *    the items are found; it gets the item's own GDI region (with flag 0x8,
 *    else null), which from then on belongs to the callback;
 *  - the removed area gathered into one region (flag 0x2), returned as a GDI
 *    region in _hRgn (the caller deletes it) or, with 0x4, as the region of
 *    the caller's _bitmapRegion handle, which then receives its own copy of
 *    the page (the caller frees its data with FreeImageData).
 * Regions and positions are in the caller's page coordinates. */
#ifndef VKIPCORE_CLEANUP_H
#define VKIPCORE_CLEANUP_H

#include <stddef.h>
#include <stdint.h>

/* One line found: its region (or null), its first row, its left column and
 * its length in rows along the line. 1 removes the line, 2 keeps it, any
 * other answer stops the engine, which returns that answer. */
typedef int (VKAPI *LineCallback)(HRGN region, int topRow, int leftColumn, int length,
                                  void* userData);
/* One border found: its region (or null), its side (1 left, 2 right, 4 top,
 * 8 bottom as the caller sees the page) and its bounding box (right and
 * bottom exclusive). 1 removes it and adds it to the output region; 2 keeps
 * it (its bit is cleared from _uBorderToRemove); 0 or negative stops the
 * engine with that answer; other positive answers remove the border
 * without adding it to the output region. */
typedef int (VKAPI *BorderCallback)(HRGN region, int borderCode, RECT* bounds, void* userData);

/* Request flags shared by the cleanup engines. */
#define VKIP_CLEANUP_GATHER_REGION 0x2u  /* gather the removed area */
#define VKIP_CLEANUP_TO_BITMAP     0x4u  /* ... as the region of _bitmapRegion */
#define VKIP_CLEANUP_ITEM_REGIONS  0x8u  /* a GDI region per item for the callback */
#define VKIP_CLEANUP_FIND_ONLY     0x10u /* find and report, do not remove */

/* Options of the line-removal engine. recordSize holds
 * VKIP_LINE_REMOVE_OPTIONS_SIZE (48 on a 32-bit build).
 * _uFlags: 0x1 lengths and widths in thousandths of an inch (times the
 * page's dpi, divided by 1000); 0x2, 0x4, 0x8 as above; 0x10 without a
 * callback find lines but do not erase them; 0x200 repair wall and outlier
 * rows so that they go with the line; 0x400 use _iGapLength; 0x800 use
 * _iVariance. */
typedef struct LineRemoveOptions {
  uint32_t recordSize;
  uint32_t _uFlags;          /* no bit outside 0xE1F */
  int32_t _iMinLineLength;   /* shortest line in rows along it, at least 1 */
  int32_t _iMaxLineWidth;    /* largest mean width (right - left), 1..100 */
  int32_t _iWall;            /* widest run still part of the line */
  int32_t _iMaxWallPercent;  /* largest share of wall rows, 0..100 */
  int32_t _iGapLength;       /* rows without ink a line may bridge (0x400) */
  int32_t _iVariance;        /* largest sudden widening (0x800) */
  uint32_t _uRemoveFlags;    /* 1 horizontal lines, 2 vertical lines */
  HRGN _hRgn;                /* out: the removed area (0x2 without 0x4) */
  BitmapRecord* _bitmapRegion;   /* out handle (0x4) */
  uint32_t _uBitmapRegionSize;   /* its record size: 216 or 176 layout */
} LineRemoveOptions;

#define VKIP_LINE_REMOVE_OPTIONS_SIZE ((uint32_t)sizeof(LineRemoveOptions))

/* Options of border removal. recordSize holds
 * VKIP_BORDER_REMOVE_OPTIONS_SIZE (36 on a 32-bit build). Without a record
 * the defaults {flags 0x800, sides 15, percent 20, white noise 3, variance
 * 3} apply.
 * _uFlags: 0x2, 0x4, 0x8 as above; 0x10 find and report but never paint;
 * 0x800 use _iVariance (without it the variance is taken as 0); 0x1000
 * page-region mode (large dark objects along the sides become white; the
 * other fields are ignored). */
typedef struct BorderRemoveOptions {
  uint32_t recordSize;
  uint32_t _uFlags;            /* no bit outside 0x81E (0x1000 aside) */
  uint32_t _uBorderToRemove;   /* 1 left, 2 right, 4 top, 8 bottom */
  int32_t _iBorderPercent;     /* widest border, % of the width (>= 100: any) */
  int32_t _iWhiteNoiseLength;  /* longest white run inside a border, >= 0 */
  int32_t _iVariance;          /* largest step of a row's width, >= 0 */
  HRGN _hRgn;
  BitmapRecord* _bitmapRegion;
  uint32_t _uBitmapRegionSize;
} BorderRemoveOptions;

#define VKIP_BORDER_REMOVE_OPTIONS_SIZE ((uint32_t)sizeof(BorderRemoveOptions))

#if defined(__i386__)
#  ifdef __cplusplus
static_assert(sizeof(LineRemoveOptions) == 48, "LineRemoveOptions is 48 bytes on 32-bit");
static_assert(sizeof(BorderRemoveOptions) == 36, "BorderRemoveOptions is 36 bytes on 32-bit");
#  endif
#endif

/* Finds straight ruling lines of one direction on a 1-bit page and removes
 * them (in place, inside the page's region). flags must be 0. Pages of
 * views 5 to 8 are turned for the work and back after it.
 * 1, or: -2 null page or no data; -789 page record size, or the options'
 * size; -1364; -1360 signed samples; -814 null options; -13 flags or an
 * option out of range; -27 not 1 bit per pixel; -40 palette neither black
 * then white nor white then black; -1 memory; or the callback's or the
 * status callback's answer that stopped the search. */
VKIP_API(int) V_LineRemoveBitmap(BitmapRecord* bitmap, LineRemoveOptions* options,
                                 LineCallback callback, void* userData, int flags);

/* Removes the black bands a scanner leaves along the sides of a 1-bit page
 * (in place). options and callback may be null. flags must be 0.
 * 1, or: -13 flags or an option out of range; -2 null page or no data; -789
 * record sizes; -1364; -1360; -27; -40; -1 memory; the answer that stopped
 * the work. */
VKIP_API(int) V_BorderRemoveBitmap(BitmapRecord* bitmap, BorderRemoveOptions* options,
                                   BorderCallback callback, void* userData, int flags);

/* Removes the ruling lines of both directions from a 1-bit page in place,
 * every limit derived from the page and the lines themselves; text, boxes
 * and the places where lines cross other ink stay. A page of another depth
 * is converted to 1 bit first and stays 1-bit. Pages of views 5 to 8 are
 * turned for the work and back after it. Progress goes to the status
 * callback. 1, or: -2 null page or no data; -789 record size; -1364; -1360
 * signed samples; -40 palette neither black then white nor white then
 * black; -1 memory; the code of a failed conversion; a status callback's
 * answer other than 1. A pass that fails may leave the lines of the
 * vertical pass removed. */
VKIP_API(int) V_AutoLineRemove(BitmapRecord* bitmap);

#endif /* VKIPCORE_CLEANUP_H */
