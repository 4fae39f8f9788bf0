/* Internal steps of the table-header work: the release of descriptions,
 * the ruling lines of a page and the column separators of a header. */
#ifndef VKIPCORE_TABLE_HEADER_INTERNAL_H
#define VKIPCORE_TABLE_HEADER_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_invoice.h"

/* Releases a description in its release order (every column's labels, the
 * columns, the caller's line and word arrays, the record); *header becomes
 * null. */
void FreeTableHeader(TABLEHEADER** header);
/* Releases each record's labels and then the array; *array becomes null. */
void FreeDetectedTableHeaders(DETECTEDTABLEHEADER** array, int count);

/* One horizontal ruling line: columns [firstColumn, firstColumn + length)
 * of its row, and the bounding box of its pixels. */
struct RulingLineRecord {
  int32_t firstColumn;
  int32_t row;
  int32_t length;
  RECT bounds;
};

/* A growing array of lines (capacity grows by growthStep). */
struct RulingLineList {
  RulingLineRecord* records;  /* null after an allocation failure */
  int32_t count;
  int32_t capacity;
  int32_t growthStep;
};

/* The horizontal lines of at least 400 pixels of an 8-bit page binarized to
 * 0 and 255 in the top-left view (not changed). *list (release records, then
 * the list, with FreeMemory) is null on failure. 1, -1 or the code of the
 * 1-bit conversion or of the line engine. */
int CollectRulingLines(BitmapRecord* page, RulingLineList** list);
/* The line engine's callback: records the line in the list (user data) and
 * keeps it. 2, or -1 when the list cannot grow. */
int VKAPI CollectRulingLineCallback(HRGN region, int row, int firstColumn, int length, void* list);
/* Releases a list from CollectRulingLines; *list becomes null. */
void FreeRulingLineList(RulingLineList** list);

/* out[k] = p[k] where p jumps above the running mean of the five values
 * before it by more than 15 deviations, -1 where it drops below, else 0;
 * entries 0..4 are 0. 1, or -1 when memory runs out. */
int MarkProfileSpikes(const int32_t* profile, int n, int32_t* out);

/* One candidate vertical line of a header. */
struct ColumnSeparator {
  int32_t top, bottom;
  int32_t x;
  int32_t strength;  /* 0..100 */
  int32_t length;
  int32_t confirmed; /* 1: the table body has a line there */
  int32_t reserved;
  int32_t dropped;
};

/* The vertical ruling lines of a header from the ink of its columns
 * (colInk, changed: values below C become 0) and of the band below it
 * (belowInk), both W entries. *kept (FreeMemory, null when none) receives
 * the separators that are not dropped, left to right; *denseColumns the
 * dense columns of the header band (0: no inner ruling line, and *kept is
 * null). 1 or -1. */
int FindColumnSeparators(int32_t* colInk, const int32_t* belowInk, RECT header, int C, int W, ColumnSeparator** kept,
                         int* keptCount, int* denseColumns);

/* Grouping of the text boxes of a detection call. Link words (marks): 0
 * right link, 1 left link, 3 gap to the right link, 4 gap to the left link,
 * 5 mark; a box whose first five words are 0 is empty. */
bool IsEmptyBox(const TextObjectRecord& box);
/* Links and gaps -1, the other marks 0. */
void ResetHeaderBoxes(TextObjectRecord* boxes, int count);
/* x takes the Windows union with y and y's characters; y is emptied. */
void AbsorbHeaderBox(TextObjectRecord& x, TextObjectRecord& y);
/* Words of one label side by side (H the average text height). */
void MergeAdjacentWords(TextObjectRecord* boxes, int count, int H);
/* Blocks closer than 0.009 of the page width, chains of three or more. */
void MergeCloseBlocks(TextObjectRecord* boxes, int count, int H, const BitmapRecord* page);
/* Labels stacked on several lines, unless a ruling line (lines may be null)
 * runs between them past both. */
void MergeStackedBlocks(TextObjectRecord* boxes, int count, const RulingLineList* lines);
/* Every box linked to its nearest right neighbour on its row. */
void LinkRowNeighbours(TextObjectRecord* boxes, int count, int H, double heightFactor);

/* The value most entries agree on within the tolerance (the truncated mean
 * of the largest group, the first on ties), or -1 when that group holds
 * fewer than half of the n entries. */
int ConsensusValue(const int32_t* values, int n, int tolerance);
/* Whether the page has the stored header's vertical and horizontal ruling
 * lines at rect (clamped in place). 1, or -1 (memory; both outputs 0). */
int VerifyHeaderLines(BitmapRecord* page, RECT* rect, const TABLEHEADER* header, const RulingLineList* lines,
                      int* verticalFound, int* horizontalFound);

/* The stored geometry a row is scored against: the union of each column's
 * label boxes (a zero rectangle when it has none), the share of the labels'
 * union that the labels fill, that union's width as a share of the stored
 * page width, and the union's width itself. */
struct StoredHeaderGeometry {
  const RECT* labels;
  int columns;
  double fill, rel, unionWidth;
};
/* Score of one row of linked boxes (head its leftmost box, count its boxes,
 * bounds their union) on a page pageWidth wide: width, fill, label count
 * and gap terms; 0 for a row of fewer than two labels. */
int ScoreHeaderRow(const TextObjectRecord* boxes, int head, int count, const RECT& bounds, int pageWidth,
                   const StoredHeaderGeometry& stored);

#endif /* VKIPCORE_TABLE_HEADER_INTERNAL_H */
