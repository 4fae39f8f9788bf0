/* Internal steps of the invoice segmenter and the text boxes that the
 * table-header code shares with it.
 *
 *   ExtractTextObjects      text lines and isolated characters of a page
 *   BuildInvoiceLines       boxes joined into lines that run across the table
 *   BuildInvoiceRowWords    one row per line, its components grouped to words
 *   ClassifyInvoiceRows     main, continuation, header and discarded rows
 *   BuildInvoiceResultRows  one result row per item, one cell per column
 *   TrimInvoiceRows         the end of the table body, hanging cells cut
 *   RemoveLongVerticalRuns  vertical rules under the header painted white
 *   AssignOmrFields         one ticked box per row and mark column
 *
 * Rectangles of boxes, objects, rows and cells are inclusive. */
#ifndef VKIPCORE_INVOICE_INTERNAL_H
#define VKIPCORE_INVOICE_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_objects.h"

/* One text box: a run of characters on a line, or an isolated character. */
struct TextObjectRecord {
  int32_t left, top, right, bottom; /* inclusive */
  int32_t charCount;                /* characters joined into the box */
  int32_t marks[7];                 /* caller marks, zero on return */
};
static_assert(sizeof(TextObjectRecord) == 48, "TextObjectRecord is twelve words");

/* The text boxes of a page. The bitmap is the caller's duplicate: it is made
 * top-left, 8-bit grey and binarized in place. *records (FreeMemory) is null
 * and *count 0 when the page has no text; *averageHeight is the mean height
 * of multi-character boxes weighted by their character counts (0 without).
 * 1; -814, -144, -789 for the bitmap; -1 memory; errors of the steps. */
int ExtractTextObjects(BitmapRecord* bitmap, int* count, TextObjectRecord** records, int* averageHeight);

/* The object records of CollectObjectRecords carry the tracer's corner box
 * (one row above the top pixel, one column past the right pixel); the table
 * code compares them with text boxes and works on the pixel box itself. */
inline void ObjectBoxesToInclusive(ObjectRecord* records, int count) {
  for (int i = 0; i < count; ++i) {
    ObjectRecord& o = records[i];
    o.top += 1;
    o.right -= 1;
    o.width = o.right - o.left + 1;
    o.height = o.bottom - o.top + 1;
    o.area = o.width * o.height;
  }
}

/* The Windows intersection of two rectangles (empty unless right > left and
 * bottom > top), into *out when it is not empty and out is given. */
inline bool MeetRects(const RECT& a, const RECT& b, RECT* out = nullptr) {
  RECT in;
  if (!IntersectRect(&in, &a, &b)) return false;
  if (out) *out = in;
  return true;
}

/* The object records of a part of the page (the whole page when width is
 * 0): CollectObjectRecords without filtering, in pixel boxes of the part.
 * *records (FreeMemory) is null when there are none. */
int CollectPixelBoxObjects(BitmapRecord* page, int left, int top, int width, int height, ObjectRecord** records,
                           int* count);

/* Invoice marks kept in TextObjectRecord::marks. */
enum { kInvoiceRightBox = 0, kInvoiceLeftBox = 1, kInvoiceMarkBox = 2 };

/* One text line of the table (bottom 0: removed). */
struct InvoiceLineRecord {
  RECT bounds;
  int32_t boxCount;
  int32_t charTotal;
  int32_t firstBox;
};

/* One word of a row: its objects are copies of the page's object records,
 * left to right. */
struct InvoiceWordRecord {
  RECT bounds;
  ObjectRecord* objects;
  int32_t objectCount;
};

/* Row states. */
enum {
  kInvoiceMainRow = 0,
  kInvoiceContinuationRow = 1,
  kInvoiceUndecidedRow = 2,
  kInvoiceHeaderRow = 3,
  kInvoiceDiscardedRow = 5
};

/* The working record of one table row. */
struct InvoiceRowRecord {
  RECT bounds;
  RECT itemBounds;             /* main rows: the bottom grows as rows are absorbed */
  InvoiceWordRecord* words;
  int32_t wordCount;
  int32_t wordCapacity;
  int32_t state;
  int32_t parent;              /* main row of a continuation row, or -1 */
  int32_t hasMainColumn;
  int32_t filledColumns;
  int32_t* columnObjectCount;  /* per column */
  int32_t* columnWordCount;    /* per column */
  int32_t** columnWords;       /* per column: the word indices */
  ObjectRecord** firstObject;  /* per column, or null */
  ObjectRecord** lastObject;   /* per column, or null */
  int32_t* boundaryMarker;     /* per column: 0, -1 text crosses, > 0 narrow gap */
  int32_t memberCount;
  int32_t* members;            /* the main row first */
  int32_t* columnUsed;         /* per column, while cells are made */
  RECT* intersections;         /* one per other row */
  int32_t intersectionCount;
};

/* Releases every array of the record (each set to null); the record itself
 * belongs to the caller. */
void FreeInvoiceRowRecord(InvoiceRowRecord* record, int columnCount);

/* Releases the arrays of every result row and the row array. */
void FreeInvoiceResult(InVoiceResultStruct* result);

int BuildInvoiceLines(int boxCount, TextObjectRecord* boxes, int* lineCount, InvoiceLineRecord** lines);
int LinkTextBoxes(TextObjectRecord* boxes, int i, int j);
int BuildInvoiceRowWords(BitmapRecord* page, int lineCount, const InvoiceLineRecord* lines,
                         InvoiceRowRecord** rows, int* rowCount);
int ClassifyInvoiceRows(BitmapRecord* page, int rowCount, InvoiceRowRecord* rows, const InVoiceTableInfo* table);
int BuildInvoiceResultRows(int rowCount, InvoiceRowRecord* rows, const InVoiceTableInfo* table,
                           InVoiceResultStruct* result);
int TrimInvoiceRows(BitmapRecord* page, int rowCount, InvoiceRowRecord* rows, const InVoiceTableInfo* table,
                    InVoiceResultStruct* result);
/* Bottoms of the frame's left and right vertical strokes at the header's
 * edges (FreeMemory each list; null when empty). */
int FindTableFrameCorners(BitmapRecord* page, const InVoiceTableInfo* table, int32_t** leftList,
                          int32_t** rightList, int* leftCount, int* rightCount);
/* Cut cells (flag 1) that line up with kept cells are kept again: 0 when
 * every cell is kept now, 3 otherwise. */
int RestoreCutCells(InVoiceRowResult& row, const InVoiceTableInfo* table, int relax);
bool HasHorizontalRuleAt(const BitmapRecord* page, int x, int y, int direction);
int RemoveLongVerticalRuns(BitmapRecord* page, const InVoiceTableInfo* table, int averageHeight);
int AssignOmrFields(TextObjectRecord* boxes, int boxCount, const InVoiceTableInfo* table,
                    InVoiceResultStruct* result);

#endif /* VKIPCORE_INVOICE_INTERNAL_H */
