/* The single-pass outline tracer and its entry families.
 *
 * The tracer follows the crack edges between pixel classes (0 foreground,
 * 8-connected; 1 background, 4-connected) of all components at once while it
 * walks the rows from the bottom up, joins boundary pieces as they meet and
 * emits a record the moment an outline closes. No label image is kept; node
 * memory follows the number of outlines open across one row.
 *
 * Coordinates: corner (X, Y) is the bottom-left corner of pixel (X, Y). The
 * outline families give corner boxes (left = first column, top = first row
 * - 1, right = last column + 1, bottom = last row); the rectangle families
 * (ComponentRect) give half-open pixel rectangles.
 *
 * Families:
 *   FindComponentRects / LinkRowRuns   ComponentRecord lists with counts,
 *                                      holes, check boxes, statistics
 *   FindComponentsWithProfiles         bars, ragged squares, square holes
 *   FindComponentRectsExt              ComponentRect boxes (and background)
 *   FindComponentsInMask               ComponentRect boxes of a byte mask
 *   FindComponentsInBits               the same of a mask in rows of bits
 *   ExpandBitsToBytes                  1-bit row -> one byte per pixel
 *
 * Every finder answers 1 on success and 0 on failure (a missing bitmap, an
 * unsupported depth, or memory); records appended before a failure stay in
 * the caller's block chain, which the caller releases in every case. */
#ifndef VKIPCORE_IMAGERECTS_H
#define VKIPCORE_IMAGERECTS_H

#include <cstddef>
#include <cstdint>

#include "vkipcore_platform.h"

/* ===================== Records ===================== */

/* One closed outline (27 words of 32 bits on a 32-bit build; the two links
 * take their natural size on 64-bit builds). */
struct ComponentRecord {
  int32_t left;          /*  0 smallest corner x = first column */
  int32_t top;           /*  1 smallest corner y = first row - 1 */
  int32_t right;         /*  2 largest corner x = last column + 1 */
  int32_t bottom;        /*  3 largest corner y = last row */
  int32_t edges;         /*  4 unit edges of the outline */
  int32_t area;          /*  5 foreground pixels (0 for a hole) */
  int32_t largeHoles;    /*  6 holes of more than one pixel */
  int32_t smallHoles;    /*  7 one-pixel holes */
  int32_t classChanges;  /*  8 class changes around the outline; with hole
                                records: 1 for a hole, 0 for a component */
  int32_t holePerimeter; /*  9 edges of the holes; with hole records: the
                                holes' class changes */
  int32_t junctions;     /* 10 "/" junctions (profile family: shape kind) */
  int32_t startX;        /* 11 start corner */
  int32_t startY;        /* 12 */
  int32_t word13;        /* 13 not set */
  ComponentRecord* next;      /* 14 next record, null after the last */
  ComponentRecord* blockLink; /* 15 first record of a block: previous block */
  int32_t checkBox;      /* 16 check-box flag */
  int32_t shape1;        /* 17 "<" deviation or the size-edge product */
  int32_t shape2;        /* 18 ">" deviation or the size-edge product */
  int32_t points[8];     /* 19..26 profile family kind 4: TL, TR, BR, BL (x, y) */
};
#if defined(__i386__)
static_assert(sizeof(ComponentRecord) == 108, "ComponentRecord is 108 bytes");
static_assert(offsetof(ComponentRecord, next) == 56, "ComponentRecord.next");
static_assert(offsetof(ComponentRecord, blockLink) == 60, "ComponentRecord.blockLink");
static_assert(offsetof(ComponentRecord, checkBox) == 64, "ComponentRecord.checkBox");
static_assert(offsetof(ComponentRecord, points) == 76, "ComponentRecord.points");
#endif

/* The anchor of a ComponentRecord list: a zero-filled record whose next
 * field receives the first record. */
typedef ComponentRecord TraceWorkRecord;

/* Page statistics that the tracer adds to (24 words on a 32-bit build). */
struct TraceStatistics {
  int32_t tinyHoles;        /*  0 class-1 outlines with span product <= 4 */
  int32_t tinySpecks;       /*  1 class-0 outlines with span product <= 4 */
  int32_t largerOutlines;   /*  2 outlines with span product > 4 */
  int32_t pageWidth;        /*  3 caller */
  int32_t pageHeight;       /*  4 caller */
  int32_t cellsAcross;      /*  5 caller: 16 x 16 cells */
  int32_t cellsDown;        /*  6 caller */
  int32_t lastCell;         /*  7 caller: cell count - 1 (not read) */
  int32_t maxJunctions;     /*  8 */
  int32_t sumJunctions;     /*  9 */
  int32_t innerWithJunctions;    /* 10 */
  int32_t innerWithoutJunctions; /* 11 */
  int32_t innerLeft;        /* 12 caller */
  int32_t innerRight;       /* 13 caller */
  int32_t innerTop;         /* 14 caller */
  int32_t innerBottom;      /* 15 caller */
  int32_t rejected;         /* 16 outlines rejected by the record cap */
  int32_t componentsClosed; /* 17 class-0 outlines closed */
  int32_t smallOrElongated; /* 18 */
  int32_t word19;           /* 19 not used by the tracer */
  uint8_t* cells;           /* 20 caller: one byte per cell, zero-filled */
  int32_t keepTiny;         /* 21 caller: 1 = keep tiny records while none rejected */
  int32_t onePixel;         /* 22 one-pixel components */
  int32_t checkBoxes;       /* 23 outlines with the check-box flag */
};
#if defined(__i386__)
static_assert(sizeof(TraceStatistics) == 96, "TraceStatistics is 96 bytes");
static_assert(offsetof(TraceStatistics, cells) == 80, "TraceStatistics.cells");
#endif

/* One unit edge of an outline, or a straight run of len unit edges of one
 * class (start corner and step of its first unit; a ring's start node is
 * always a single edge or a run starting at its start corner). Nodes come
 * in blocks (at most 2000 to a block, fewer for a small page), each block
 * on a 64-byte boundary, so a node is exactly two cache lines: the first
 * holds what the row walk reads at every column (links, corner, step, and
 * the ring data it updates most), the second the rest of the ring data.
 * The blocks are chained in a header in front of each block
 * (AllocComponentNodeBlock / FreeComponentNodeBlocks). */
struct alignas(64) OutlineNode {
  OutlineNode* start;     /* towards the start node (start node: itself) */
  OutlineNode* enclosing; /* an edge of the enclosing outline (on start nodes) */
  OutlineNode* prev;
  OutlineNode* next;
  int32_t cls;          /* class of the pixel right of (vertical) / above (horizontal) */
  int32_t x, y;         /* start corner */
  int32_t len;          /* unit edges */
  int8_t stepX, stepY, direction, pad;
  /* Kept on the start node for its whole ring (every field from edges on):
   * what the walk counted into the outline, and its edges, corner box and
   * class changes (adjacent edges of different classes; while a chain is
   * open, the pair its two ends form is left out). */
  int32_t edges, minY, area;
  /* second cache line */
  int32_t minX, maxX, maxY;
  int32_t holeArea, classChanges, largeHoles, smallHoles, holePerimeter;
  int32_t junctions, squareScore, scoredHoles, scoredHoleSize, checkBox;
  int32_t shape1, shape2, spanProduct;
};
static_assert(sizeof(void*) != 8 || sizeof(OutlineNode) == 128, "OutlineNode is two cache lines");
static_assert(sizeof(void*) != 8 || offsetof(OutlineNode, minX) == 64, "OutlineNode hot line");

enum { kComponentNodeBlock = 2000, kComponentRecordCap = 40000 };

/* ===================== Component tracer ===================== */

/* Traces the bitmap (turned to the top-left view and converted to 8-bit
 * grey in place) and appends one record per closed outline behind *cursor
 * (the anchor on entry; the last record on return). *blockChain receives the
 * newest record block. 1, or 0 on failure (*cursor then null). */
int FindComponentRects(BitmapRecord* bitmap, int* count, ComponentRecord** cursor,
                       ComponentRecord** blockChain, int reserved, TraceStatistics* stats,
                       int earlyStop, int holeRecords, int32_t* columnProfile, int32_t* rowProfile,
                       int lowResolution, int chevron);

/* One row of pixel classes (bytes 0 or 1, width of them) joined into the
 * trace. ends holds width + 1 open vertical ends, zero-filled before the
 * first row and kept between rows. Answers the new record cursor, or null
 * when memory ran out. */
ComponentRecord* LinkRowRuns(const uint8_t* row, int y, int width, OutlineNode** ends,
                             OutlineNode** freeList, int* count, ComponentRecord* cursor,
                             OutlineNode** nodeChain, ComponentRecord** recordChain, int sequence,
                             int reserved, TraceStatistics* stats, int holeRecords, int resolution,
                             int lowResolution, int chevron);

/* Threads a new block of count nodes onto the free list. Answers the block,
 * or null when memory ran out (both heads then unchanged). */
OutlineNode* AllocComponentNodeBlock(OutlineNode** nodeChain, OutlineNode** freeList,
                                     int count = kComponentNodeBlock);
/* Releases the node blocks from the newest one (null is accepted). */
void FreeComponentNodeBlocks(OutlineNode* newest);
/* Releases ComponentRecord blocks from the newest one along the block links
 * (until a null link or a block that links to itself). */
void FreeComponentRecordBlocks(ComponentRecord* newest);

/* ===================== Shape-classified components ===================== */

/* Kinds in word 10 of the records of FindComponentsWithProfiles. */
enum { kShapeTallBar = 1, kShapeWideBar = 2, kShapeRaggedSquare = 3, kShapeSquareHole = 4 };

/* rows: height pointers to caller rows of at least max(8 * ceil(width / 8),
 * width + 1) bytes, which receive the pixel classes. Records come 100 to a
 * block. 1, or 0 on failure (*cursor null after a failure in the walk). */
int FindComponentsWithProfiles(BitmapRecord* bitmap, int* count, ComponentRecord** cursor,
                               ComponentRecord** blockChain, uint8_t** rows, int thinBars,
                               int verticalOnly);

/* ===================== Component rectangles ===================== */

/* Half-open rectangle of one component (six words on a 32-bit build). */
struct ComponentRect {
  int32_t left, top, right, bottom;
  ComponentRect* next;      /* 4 */
  ComponentRect* blockLink; /* 5 first record of a block: previous block */
};
#if defined(__i386__)
static_assert(sizeof(ComponentRect) == 24, "ComponentRect is 24 bytes");
#endif

/* Boxes of the components of a 1- or 8-bit bitmap (its view turned to
 * top-left in place) and, when bgCount, bgCursor and bgChain are all given,
 * of the background regions (the page-spanning one included). largeCount
 * counts boxes with width + height >= 10. capRows: once a count exceeds
 * 30000 the remaining rows are taken as background. 1, or 0 on failure. */
int FindComponentRectsExt(BitmapRecord* bitmap, int* count, ComponentRect** cursor,
                          ComponentRect** blockChain, int* largeCount, int* bgCount,
                          ComponentRect** bgCursor, ComponentRect** bgChain, int* bgLargeCount,
                          int capRows);

/* Boxes of the components of a class mask (width x height bytes plus one
 * spare byte; framed with background in place). 1, or 0 on failure. */
int FindComponentsInMask(uint8_t* mask, int width, int height, int* count, ComponentRect** cursor,
                         ComponentRect** blockChain, int* largeCount);

/* The same for a mask given as rows of class bits (vkip_trace order: height
 * rows of RowWords(width) words, pixel 64 k + i in bit 63 - i of word k, set
 * for class 1, the bits past the width clear); framed in place like the
 * byte mask. 1, or 0 on failure. */
int FindComponentsInBits(uint64_t* rows, int width, int height, int* count, ComponentRect** cursor,
                         ComponentRect** blockChain, int* largeCount);

/* Releases ComponentRect blocks from the newest one. */
void FreeComponentRectBlocks(ComponentRect* newest);

/* Writes 8 * ceil(count / 8) bytes: table entry b for every source byte b.
 * Short rows (1 to 7 pixels) are expanded too; nothing for count <= 0. */
void ExpandBitsToBytes(const uint8_t* source, uint8_t* target, int count,
                       const uint8_t (*table)[8]);

#endif /* VKIPCORE_IMAGERECTS_H */
