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

/* One object found by the object cleanups: its region (flag 0x8, else
 * null; it then belongs to the callback), its bounding box (right and
 * bottom exclusive), the pixels of the filled object that are not ink and
 * those that are. 1 changes the object, 2 keeps it (and leaves it out of
 * the output region), any other answer stops the run with that answer. */
typedef int (VKAPI *ObjectCallback)(HRGN region, RECT* bounds, int nonInkCount, int inkCount,
                                    void* userData);
/* One chosen punch hole: its enlarged region (flag 0x8, else null; it then
 * belongs to the callback), its traced bounds, its number (from 1) among
 * holeCount, its non-ink and ink pixels. 1 fills it, 2 leaves it, any other
 * answer leaves it and stops. */
typedef int (VKAPI *HoleCallback)(HRGN region, RECT* bounds, int holeNumber, int holeCount,
                                  int nonInkCount, int inkCount, void* userData);

/* Options of dot removal. recordSize holds VKIP_DOT_REMOVE_OPTIONS_SIZE (36
 * on a 32-bit build). _uFlags (no bit outside 0x103F): 0x1 with 0x20 the
 * sizes in thousandths of an inch; 0x2, 0x4, 0x8, 0x10 as above; 0x20 use
 * the four sizes (without it dots are 1 to 2 pixels wide and high); 0x1000
 * 8-connected objects (else 4-connected). */
typedef struct DotRemoveOptions {
  uint32_t recordSize;
  uint32_t _uFlags;
  int32_t _iMinDotWidth;
  int32_t _iMinDotHeight;
  int32_t _iMaxDotWidth;    /* not below _iMinDotWidth */
  int32_t _iMaxDotHeight;   /* not below _iMinDotHeight */
  BitmapRecord* _bitmapRegion;
  uint32_t _uBitmapRegionSize;
  HRGN _hRgn;
} DotRemoveOptions;

#define VKIP_DOT_REMOVE_OPTIONS_SIZE ((uint32_t)sizeof(DotRemoveOptions))

/* Options of inverted-text removal. recordSize holds
 * VKIP_INVERTED_TEXT_OPTIONS_SIZE (36 on a 32-bit build). _uFlags (no bit
 * outside 0x101F): 0x1 the least sizes in thousandths of an inch; 0x2, 0x4,
 * 0x8, 0x10 as above; 0x1000 8-connected blocks. */
typedef struct InvertedTextOptions {
  uint32_t recordSize;
  uint32_t _uFlags;
  int32_t _iMinInvertWidth;    /* at least 1 */
  int32_t _iMinInvertHeight;   /* at least 1 */
  int32_t _iMinBlackPercent;   /* least share of ink in a block */
  int32_t _iMaxBlackPercent;   /* greatest share, not below the least */
  BitmapRecord* _bitmapRegion;
  uint32_t _uBitmapRegionSize;
  HRGN _hRgn;
} InvertedTextOptions;

#define VKIP_INVERTED_TEXT_OPTIONS_SIZE ((uint32_t)sizeof(InvertedTextOptions))

/* Options of hole-punch removal. recordSize holds
 * VKIP_HOLE_PUNCH_OPTIONS_SIZE (48 on a 32-bit build). _uFlags: 0x1 sizes in
 * thousandths of an inch; 0x2, 0x4, 0x8, 0x10 as above; 0x20 use the four
 * sizes (else 1.47 % to 5.88 % of the shorter side, or 120 to 370
 * thousandths of an inch with 0x1); 0x40 use the counts (else 3 to 3); 0x80
 * use _iLocation (else the left side); 0x10000 the disc test measures the
 * uniformity inside a shrunken ellipse. */
typedef struct HolePunchOptions {
  uint32_t recordSize;
  uint32_t _uFlags;
  int32_t _iMinHoleCount;    /* 2 .. _iMaxHoleCount */
  int32_t _iMaxHoleCount;    /* at most 300 */
  int32_t _iMinHoleWidth;
  int32_t _iMinHoleHeight;
  int32_t _iMaxHoleWidth;
  int32_t _iMaxHoleHeight;
  int32_t _iLocation;        /* 1 left, 2 right, 3 top, 4 bottom */
  BitmapRecord* _pBitmapRegion;
  uint32_t _uBitmapRegionSize;
  HRGN _hRgn;
} HolePunchOptions;

#define VKIP_HOLE_PUNCH_OPTIONS_SIZE ((uint32_t)sizeof(HolePunchOptions))

/* A staple-removal request. recordSize holds VKIP_STAPLE_OPTIONS_SIZE (32
 * on a 32-bit build). _uFlags: no bit outside 0xBF; 0x4 needs 0x2 and a
 * handle; 0x20 the sizes are checked; 0x80 the location is checked. */
typedef struct StapleOptions {
  uint32_t recordSize;
  uint32_t _uFlags;
  int32_t _iMinSize;    /* with 0x20: at least 0 */
  int32_t _iMaxSize;    /* with 0x20: not below _iMinSize */
  int32_t _iLocation;   /* with 0x80: 1 to 4 */
  BitmapRecord* _bitmapRegion;
  uint32_t _uBitmapRegionSize;
  HRGN _hRgn;
} StapleOptions;

#define VKIP_STAPLE_OPTIONS_SIZE ((uint32_t)sizeof(StapleOptions))

/* One run about to be smoothed: kind 1 when it turns black, 0 white; its
 * first pixel (row, column of the caller's page); its length; vertical 1 in
 * the passes over columns. 1 changes it, 2 leaves it, any other answer
 * leaves the rest of the row, and 0 or below ends the smoothing. */
typedef int (VKAPI *SmoothCallback)(int kind, int row, int column, int length, int vertical,
                                    void* userData);

/* Options of edge smoothing. recordSize holds VKIP_SMOOTH_OPTIONS_SIZE (24
 * on a 32-bit build). _uFlags (no bit outside 0x116): 0x2, 0x4, 0x10 as
 * above (0x10: find and report only); 0x100 longer runs first within a row. */
typedef struct SmoothOptions {
  uint32_t recordSize;
  uint32_t _uFlags;
  int32_t _iLength;   /* longest bump or nick smoothed, at least 1 */
  BitmapRecord* _bitmapRegion;
  uint32_t _uBitmapRegionSize;
  HRGN _hRgn;
} SmoothOptions;

#define VKIP_SMOOTH_OPTIONS_SIZE ((uint32_t)sizeof(SmoothOptions))

/* One rake (comb mark) found: its region (spine and side teeth; it belongs
 * to the callback) and its spine's length. 1 erases it, 2 keeps it, any
 * other answer stops with that answer. */
typedef int (VKAPI *RakeCallback)(HRGN region, int length, void* userData);

/* Options of rake removal, all in pixels unless said otherwise. */
typedef struct RakeRemoveOptions {
  int32_t nMinLength;           /* shortest spine, 5 .. page width (50) */
  int32_t nMaxWidth;            /* thickest spine, 1 .. 20 (3) */
  int32_t nMinWallHeight;       /* wall thickness of the line search, >= 1 (10) */
  int32_t nMaxWallPercent;      /* largest wall share, 1 .. 100 (25) */
  int32_t nMaxSideteethLength;  /* tallest side tooth, % of the spine, >= 1 (60) */
  int32_t nMaxMidteethLength;   /* a middle tooth is lower than this, >= 1 (50) */
  int32_t nTeethSpacing;        /* spine pixels between middle-teeth probes, >= 4 (5) */
  int32_t nGaps;                /* gap the line search bridges, >= 0 (1) */
  int32_t nVariance;            /* variance of the line search, >= 0 (1) */
} RakeRemoveOptions;

#if defined(__i386__)
#  ifdef __cplusplus
static_assert(sizeof(LineRemoveOptions) == 48, "LineRemoveOptions is 48 bytes on 32-bit");
static_assert(sizeof(BorderRemoveOptions) == 36, "BorderRemoveOptions is 36 bytes on 32-bit");
static_assert(sizeof(DotRemoveOptions) == 36, "DotRemoveOptions is 36 bytes on 32-bit");
static_assert(sizeof(InvertedTextOptions) == 36, "InvertedTextOptions is 36 bytes on 32-bit");
static_assert(sizeof(HolePunchOptions) == 48, "HolePunchOptions is 48 bytes on 32-bit");
static_assert(sizeof(StapleOptions) == 32, "StapleOptions is 32 bytes on 32-bit");
static_assert(sizeof(SmoothOptions) == 24, "SmoothOptions is 24 bytes on 32-bit");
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
/* Removes the dots (objects whose size lies in the range) of a 1-bit page:
 * they become paper, inside the page's region. flags must be 0; views 5 to
 * 8 are turned for the work and back. 1 after a completed run, or: -13
 * flags or an option out of range (also the unit flag on a page without a
 * resolution); -2; -789; -1364; -1360; -814; -27; -40; -1; or the answer
 * (callback or status callback) that stopped the run. */
VKIP_API(int) V_DotRemoveBitmap(BitmapRecord* bitmap, DotRemoveOptions* options,
                                ObjectCallback callback, void* userData, int flags);

/* Inverts, within their outline, the blocks of a 1-bit page whose share of
 * ink lies in the percentage range (white text on black becomes black on
 * white). flags must be 0. Results as V_DotRemoveBitmap. */
VKIP_API(int) V_InvertedTextBitmap(BitmapRecord* bitmap, InvertedTextOptions* options,
                                   ObjectCallback callback, void* userData, int flags);

/* Finds a row of punched holes along one side of a 1-bit page and fills
 * them white (each over its traced area enlarged by a tenth). flags must be
 * 0. Results as V_DotRemoveBitmap. */
VKIP_API(int) V_HolePunchRemoveBitmap(BitmapRecord* bitmap, HolePunchOptions* options,
                                      HoleCallback callback, void* userData, int flags);

/* Checks a staple-removal request (page and record) and answers -16 when
 * it is valid: staples are not removed. Otherwise -2, -789, -13 (flags or
 * a record field), -1364, -1360, -814, -27 or -40. */
VKIP_API(int) V_StapleRemoveBitmap(BitmapRecord* bitmap, StapleOptions* options, void* callback,
                                   void* userData, int flags);

/* Turns white the black pixels of a 1-bit page with no other black pixel
 * within n pixels along the eight axis and diagonal directions; the outer
 * n rows and columns are left as they are, and only pixels inside the
 * page's region change. 1, or -2, -789, -1364, -1360, -27, -40, -13 (n
 * below 1). */
VKIP_API(int) V_DespeckleN(BitmapRecord* bitmap, int n);

/* Turns black the white pixels of the 1-bit bitmap (inside its region)
 * whose four axis neighbours in the reference are black at three or four
 * places; pixels outside the reference count as white. The reference may
 * be the bitmap itself (the fill then grows as it goes). 1, or -2 (no
 * bitmap or data), -814 (no reference), -789, -1364, -1360, -27, -40, -13
 * (sizes differ). */
VKIP_API(int) V_DotFill(BitmapRecord* reference, BitmapRecord* bitmap);

/* Straightens the edges of a 1-bit page: along horizontal and vertical
 * edges, runs of at most _iLength pixels that stick out (bumps) or cut in
 * (nicks) take the other colour. flags must be 0. 1, a callback's answer
 * that ended it, or -2, -789, -13, -1364, -1360, -814, -27, -1. */
VKIP_API(int) V_SmoothBitmap(BitmapRecord* bitmap, SmoothOptions* options, SmoothCallback callback,
                             void* userData, int flags);

/* Finds rakes (a horizontal spine with a tooth at each end and small teeth
 * along it) on a 1-bit page and erases them, on the whole page or inside
 * the areas (columns left .. right - 1, rows top .. bottom - 1; right and
 * bottom below the width and height). useDefaults takes the default
 * values (given options are still checked). The page is left in view 1
 * with its region. 1, a callback's answer that stopped it, or -814, -789,
 * -13, -27, -37 (an empty, inverted or outside area), -1. */
VKIP_API(int) V_RakeRemoveBitmap(BitmapRecord* bitmap, int useDefaults, RakeRemoveOptions* options,
                                 RECT* areas, int areaCount, RakeCallback callback, void* userData,
                                 int flags);

#endif /* VKIPCORE_CLEANUP_H */
