/* Automatic zoning: the zone records a zoning call hands back and their
 * release.
 *
 * A zoning call answers an array of VEXAZONEDATA, one per zone, allocated
 * with the kernel's allocator together with every type-data record and array
 * hanging from it; all of it belongs to the caller and is released with
 * V_FreeZoneData (everything) or V_IntFreeZoneData (the array only). The
 * _index field, not the array position, gives the reading order: zones are
 * read top to bottom by their top edges and left to right along equal tops. */
#ifndef VKIPCORE_ZONING_PUBLIC_H
#define VKIPCORE_ZONING_PUBLIC_H

#include <stddef.h>
#include <stdint.h>

/* Zone types. */
#define VKIP_ZONE_TEXT     0
#define VKIP_ZONE_GRAPHIC  1
#define VKIP_ZONE_TABLE    2
#define VKIP_ZONE_RECTLIST 3

/* Data of a text zone: the rectangles of its text lines. */
typedef struct TEXTZONEDATA {
  RECT* _pieces;
  int32_t _count;
} TEXTZONEDATA;

/* Data of a table zone (zero-filled when created). The classic engine
 * leaves the last four pointers null. */
typedef struct TABLEZONEDATA {
  RECT* _cells;                /* _cellsCount kept cells */
  int32_t _rows;               /* rows of the table grid */
  int32_t _columns;            /* columns of the table grid */
  int32_t _cellsCount;         /* cells kept (at most _rows x _columns) */
  int32_t* _cellTypes;         /* per cell: 0 text, 1 graphic */
  int32_t* _insideCellsNumber; /* per cell: cells nested inside it */
  RECT** _insideCells;         /* per cell: _insideCellsNumber[i] rectangles */
  RECT* _boundsToDraw;         /* per cell: the rectangle to draw */
  int32_t* _cellFlags;         /* per cell: one flag */
} TABLEZONEDATA;

/* Data of a zone of type 3: a list of rectangles whose union is the zone. */
typedef struct RectListZoneData {
  RECT* _rects;
  int32_t _count;
  int32_t _value;
} RectListZoneData;

/* One zone. _typeData is a TEXTZONEDATA* for type 0, TABLEZONEDATA* for
 * type 2, RectListZoneData* for type 3 and null for type 1. */
typedef struct VEXAZONEDATA {
  uint32_t _size;      /* VKIP_ZONE_DATA_SIZE */
  int32_t _index;      /* position in reading order, 0 .. count - 1 */
  int32_t _zoneType;   /* VKIP_ZONE_... */
  RECT _location;      /* the zone's rectangle in page pixels */
  void* _typeData;
} VEXAZONEDATA;

#define VKIP_ZONE_DATA_SIZE       ((uint32_t)sizeof(VEXAZONEDATA))
#define VKIP_TEXT_ZONE_DATA_SIZE  ((uint32_t)sizeof(TEXTZONEDATA))
#define VKIP_TABLE_ZONE_DATA_SIZE ((uint32_t)sizeof(TABLEZONEDATA))
#define VKIP_RECTLIST_DATA_SIZE   ((uint32_t)sizeof(RectListZoneData))

/* Called once for every zone as soon as its record is complete, in array
 * order: the zone's rectangle inside its VEXAZONEDATA, its type and the
 * caller's data. The answer is ignored. */
typedef int (VKAPI* ZoneCallback)(RECT* location, int zoneType, void* userData);

/* Releases count zones and everything they hold (each pointer freed is
 * cleared in its record), then the array. 1; -13 for a negative count
 * (nothing freed). A null array gives 1. */
VKIP_API(int) V_FreeZoneData(VEXAZONEDATA* zones, int count);
/* Releases the array only (null is harmless); the type data stay. 1. */
VKIP_API(int) V_IntFreeZoneData(VEXAZONEDATA* zones);

/* Divides the page into zones: text zones (type 0) with their text lines,
 * graphic zones (1) and grid-table zones (2) with classified cells, each
 * reported to the callback (may be null) in array order, numbered in
 * reading order. Options: 0x1 text, 0x2 graphics, 0x4 tables (at least one
 * of 0x10007); 0x10..0x80 skip the extra merge passes; 0x100 widens the
 * small-page joins; 0x1000 keeps one-cell tables; 0x4000 prepares the table
 * page first; 0x80000000 keeps the line searches on the calling thread.
 * Options with any of 0x2000, 0x8000 or 0x10000 ask for the advanced
 * engine, which this build does not hold: they answer -1.
 * *zones and *count are written only when a zone results (set them to null
 * and 0 before the call); on failure they are null and 0. The caller's
 * pixels are unchanged, its region is removed. 1; -2 null bitmap or no
 * data; -13 options without 0x10007, a null zone or count pointer; -11 a
 * page under 8 pixels either way; -789 record size; -1364 colour order 2 at
 * 32 bits; -1360 signed samples; -1 memory. */
VKIP_API(int) V_AutoZoneBitmap(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* count, uint32_t options,
                               ZoneCallback callback, void* userData);
/* The same with the further outputs of the advanced engine. The classic
 * route sets, whatever it answers, each of these that is given: underline
 * count 0, result bitmap null, dithering type 0, dot-matrix type 1; it
 * leaves the other outputs alone. */
VKIP_API(int) V_IntAutoZoneBitmap(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* count, uint32_t options,
                                  ZoneCallback callback, void* userData, int* ditheringType, int* dotMatrixType,
                                  RECT** underlines, int* underlineCount, BitmapRecord** resultBitmap,
                                  RECT** checkBoxes, int* checkBoxCount, int** underlineTypes, int* flag);
/* ---- Small page operations built on the zoning code ---- */

/* Whether the first page of the list lies on its side: a reduced 1-bit copy
 * (borders removed when its edges carry ink) is cut into bands of text rows
 * before and after a quarter turn; *turned is 1 when the turned copy shows
 * more bands. 1; -2 for an empty list; -814 for a null list or output;
 * the failing step's code otherwise. */
VKIP_API(int) V_BasicOrientation(const VKImageList* list, int* turned);

/* For each of count rectangles (right and bottom exclusive) of a 1-bit page,
 * the palette colour that is its background: entry 0's colour when the
 * rectangle is mostly of entry 0's pixels, else entry 1's. The first three
 * bytes of colors[i] receive blue, green and red in that order; the fourth
 * is not written. On a page whose view is not top-left each rectangle is
 * rewritten in place to stored coordinates. reserved is not read.
 * 1; -2 null bitmap; -13 null rects or colors; -27 not 1 bit per pixel;
 * -1238 a rectangle outside the page or empty (negative left or top
 * included); -1 memory; a kernel code. */
VKIP_API(int) V_GetBitmapBackgroundColor(BitmapRecord* bitmap, RECT* rects, uint32_t count, uint32_t* colors,
                                         int reserved);

/* From an image and a second bitmap laid over it at (0, 0): a transparency
 * mask into mask (its pure-white pixels marked 0x010101) and a pre-processed
 * copy of the image into preprocessed. With dilate nonzero, and when the
 * course taken asks for it, the mask is grown by a maximum filter of 9 over
 * its marked pixels. The outputs' old data are freed only once their new
 * data exist. flags is not read.
 * 1; -814 for a null bitmap; -2 for an image or second bitmap without
 * data; the first failing step's code. */
VKIP_API(int) V_CreateTransparencyMaskAndPreProcessedBitmap(const BitmapRecord* image, const BitmapRecord* second,
                                                            BitmapRecord* mask, BitmapRecord* preprocessed,
                                                            int32_t dilate, int32_t flags);

#endif /* VKIPCORE_ZONING_PUBLIC_H */
