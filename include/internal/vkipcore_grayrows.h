/* Components of one grey level (or of everything but one grey level) inside
 * a rectangle of an 8-bit page, with a grey histogram per component, the
 * rectangles of its larger holes, side and stroke measures and a dark-level
 * estimate.
 *
 * Pixel classes: with inversion 0 the pixels equal to the level are
 * background and all others foreground; with inversion 1 the pixels equal
 * to the level are foreground. Foreground is 8-connected, background
 * 4-connected, as in the outline tracer. The window is framed with
 * background: rows top, top + 1, bottom - 1 and bottom and the columns up
 * to left and from right on never hold foreground, so the components found
 * lie in columns left + 1 .. right - 1 and rows top + 2 .. bottom - 2.
 *
 * Records come in the order in which the bottom-up tracer closes their
 * outlines: by their first row from the bottom of the page up, and within a
 * row from left to right by the column where the outline closes (the right
 * end of the component's rightmost run in that row). */
#ifndef VKIPCORE_GRAYROWS_H
#define VKIPCORE_GRAYROWS_H

#include <cstddef>
#include <cstdint>

#include "vkipcore_platform.h"

/* One component (25 words of 32 bits on a 32-bit build). The rectangle is
 * in corner coordinates: left = first column, top = first row - 1,
 * right = last column + 1, bottom = last row. */
struct GrayComponentRecord {
  int32_t left, top, right, bottom; /*  0..3 */
  int32_t edges;                    /*  4 unit edges of the outer outline */
  int32_t area;                     /*  5 foreground pixels */
  uint64_t* histogram;              /*  6 256 counts (owned) when the larger of
                                            right - left and bottom - top
                                            exceeds 50, else null */
  int32_t* holeRects;               /*  7 holeCount x (left, top, right,
                                            bottom) (owned), or null */
  int32_t holeCount;                /*  8 */
  int32_t largeHoles;               /*  9 holes with more than 4 edges */
  int32_t smallHoles;               /* 10 holes with 4 edges (one pixel) */
  int32_t corners;                  /* 11 direction changes around the outline */
  int32_t holeCorners;              /* 12 sum of the holes' corner counts */
  int32_t junctions;                /* 13 "/" junctions of the outer outline */
  int32_t startX, startY;           /* 14, 15 start corner */
  int32_t leftSideRows;             /* 16 side counts (0 unless requested) */
  int32_t rightSideRows;            /* 17 */
  int32_t bottomSideColumns;        /* 18 */
  int32_t topSideColumns;           /* 19 */
  int32_t verticalRunLength;        /* 20 long vertical runs of the outline */
  int32_t horizontalRunLength;      /* 21 long horizontal runs */
  uint8_t darkLevel;                /* 22 255 when not measured */
  uint8_t pad[3];
  GrayComponentRecord* next;        /* 23 next record, null after the last */
  GrayComponentRecord* blockLink;   /* 24 first record of a block: previous block */
};
#if defined(__i386__)
static_assert(sizeof(GrayComponentRecord) == 100, "GrayComponentRecord is 100 bytes");
static_assert(offsetof(GrayComponentRecord, histogram) == 24, "GrayComponentRecord.histogram");
static_assert(offsetof(GrayComponentRecord, leftSideRows) == 64, "GrayComponentRecord.sides");
static_assert(offsetof(GrayComponentRecord, darkLevel) == 88, "GrayComponentRecord.darkLevel");
static_assert(offsetof(GrayComponentRecord, next) == 92, "GrayComponentRecord.next");
#endif

/* Finds the components of an 8-bit bitmap (its view turned to top-left in
 * place) inside the rectangle left..right, top..bottom (columns and rows,
 * inclusive; clipped to the bitmap) and appends one record per component
 * behind *cursor (the anchor, a zero-filled record, on entry; the last
 * record on return). Records come four to a block; *blockChain receives the
 * newest block.
 *   clamp 1: values above the level are lowered to the level first.
 *   sideCounts: measure words 16..19.   holeList 1: collect the rectangles
 *   of the holes wider or taller than 10 pixels.
 * count is increased per record. 1 on success; 0 for a missing or
 * unallocated bitmap, another depth than 8 bits, or memory (then *cursor is
 * null; the records appended so far, count of them, stay in the caller's
 * chain with what they own). */
int FindComponentsInGrayRows(BitmapRecord* bitmap, int* count, GrayComponentRecord** cursor,
                             GrayComponentRecord** blockChain, uint8_t level, int inversion,
                             int sideCounts, int clamp, int holeList, int left, int top, int right,
                             int bottom);

/* Releases record blocks from the newest one along the block links (until a
 * null link or a block that links to itself). */
void FreeGrayRecordBlocks(GrayComponentRecord* newest);

/* Releases the histograms and hole rectangles of the count records behind
 * anchor, then the record blocks. */
void ReleaseGrayComponents(GrayComponentRecord* anchor, int count, GrayComponentRecord* newest);

#endif /* VKIPCORE_GRAYROWS_H */
