/* Invoice tables: the line items of an invoice whose table layout the caller
 * knows (the header row, the horizontal range of every column, the main
 * column that starts each item and the check-box columns). */
#ifndef VKIPCORE_INVOICES_H
#define VKIPCORE_INVOICES_H

#include <stddef.h>
#include <stdint.h>

/* The horizontal range of one column, in pixels of the page. */
typedef struct InVoiceColumnBoundaries {
  int32_t _start;
  int32_t _end;
} InVoiceColumnBoundaries;

/* The caller's table description; the header zone and the column ranges are
 * clamped to the page in place. 36 bytes on a 32-bit build; a binding that
 * builds the record clears VKIP_INVOICE_TABLE_INFO_SIZE bytes, never a
 * fixed count. */
typedef struct InVoiceTableInfo {
  RECT _headerZone;                          /* the header row of the table */
  int32_t _columnsCount;                     /* at least 1 */
  InVoiceColumnBoundaries* _columnsBoundary; /* _columnsCount ranges */
  int32_t* _omrFielsIndcies;                 /* column indices of the check-box columns */
  int32_t _omrFieldsCount;                   /* 0 for none */
  int32_t _mainIDIdx;                        /* index of the main column */
} InVoiceTableInfo;

/* One table item. Every array is a block of the kernel allocator (null when
 * its count is 0), released by the caller with FreeMemory. */
typedef struct InVoiceRowResult {
  RECT _bounds;           /* the union of the cells */
  int32_t _cellsCount;
  int32_t* _cellColumns;  /* column index of each cell */
  RECT* _cellRects;       /* inclusive rectangle of each cell */
  int32_t _omrCount;      /* mark fields (ticked boxes) */
  int32_t* _omrColumns;   /* column index of each mark field */
  RECT* _omrRects;        /* inclusive rectangle of each mark field */
  int32_t* _cellFlags;    /* 0 for every cell returned */
  int32_t _outsideTable;  /* 1: the row lies below the end of the table body; a
                             full 32-bit field (48 bytes in all on a 32-bit build) */
} InVoiceRowResult;

/* The items found; _rowsInfo and then the row array are released by the
 * caller with FreeMemory (each row's five arrays first). */
typedef struct InVoiceResultStruct {
  int32_t _rowsNumber;
  InVoiceRowResult* _rowsInfo;
} InVoiceResultStruct;

#define VKIP_INVOICE_TABLE_INFO_SIZE ((uint32_t)sizeof(InVoiceTableInfo))
#define VKIP_INVOICE_ROW_RESULT_SIZE ((uint32_t)sizeof(InVoiceRowResult))
#define VKIP_INVOICE_RESULT_SIZE     ((uint32_t)sizeof(InVoiceResultStruct))

#ifdef __cplusplus
static_assert(sizeof(InVoiceColumnBoundaries) == 8, "InVoiceColumnBoundaries keeps its 8 bytes");
#else
_Static_assert(sizeof(InVoiceColumnBoundaries) == 8, "InVoiceColumnBoundaries keeps its 8 bytes");
#endif

/* Segments the line items of an invoice page: one result row per item, with
 * its continuation lines, one inclusive cell per filled column (a cell spans
 * into the next column where the text crosses the boundary), one mark field
 * per ticked box of a check-box column, and rows below the table body
 * flagged outside. Long vertical rules under the header are ignored. The
 * caller's page becomes 8-bit grey. result is cleared at the start.
 * 1; 0 when no row starts an item; -814 null bitmap, table or result;
 * -144 no data; -789 record size; -13 invalid table (column count below 1,
 * null column array, main or mark column index out of range, null mark
 * array with a nonzero count); -1 memory; kernel errors. */
VKIP_API(int) V_InvoiceSegmenter(BitmapRecord* bitmap, InVoiceTableInfo* table, InVoiceResultStruct* result);

#endif /* VKIPCORE_INVOICES_H */
