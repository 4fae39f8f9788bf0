/* Table headers: the row of column labels at the top of a table. A host
 * marks a header once on a page and keeps its description, which describes
 * the header's columns, labels and ruling lines for finding it on other
 * pages. Rectangles are in pixels of the page in the top-left view; label
 * boxes are inclusive. */
#ifndef VKIPCORE_TABLE_HEADERS_H
#define VKIPCORE_TABLE_HEADERS_H

#include <stddef.h>
#include <stdint.h>

/* One column of a header. The managed binding builds this record as 112
 * bytes on a 32-bit build, with two words after _nWordsCount that neither
 * side reads: they are kept here so that both lay the doubles out alike. */
typedef struct InternalTABLEHEADERCOLUMN {
  RECT _bounds;            /* left to right boundary, over the header's rows */
  RECT* _pWordBounds;      /* the labels inside the column, or null */
  int32_t _nWordsCount;
  int32_t _reserved[2];    /* not read */
  double _dWidthRatioToOriginal;  /* label union width / header width */
  double _dHeightRatioToOriginal; /* label union height / header height */
  double _dNextColumnRatio;       /* 0 */
  double _dPrevColumnRatio;       /* 0 */
  double _dTopWordRatio;          /* label top / header top */
  double _dLeftWordRatio;         /* label left / header left */
  double _dBottomWordRatio;       /* label bottom / header bottom */
  double _dRightWordRatio;        /* label right / header right */
  int32_t _bIsNoisy;              /* 0 */
  int32_t _bIsCapitalLetterWords; /* 0 */
  int32_t _bEstimatedBounds;      /* 1: boundaries placed between labels */
  int32_t _bVerticalLinesDetected; /* 1: bounded by vertical ruling lines */
} InternalTABLEHEADERCOLUMN;

/* The description of one header. Its column array and each column's label
 * array are blocks of the kernel allocator; release them with FreeMemory:
 * every column's _pWordBounds, then _pTableColumns, then _pLineBounds and
 * _pWordBounds when the caller set them itself, then the record. */
typedef struct TABLEHEADER {
  RECT _bounds;                               /* clamped to the page */
  InternalTABLEHEADERCOLUMN* _pTableColumns;  /* left to right */
  int32_t _nTableColumnsCount;
  RECT* _pLineBounds;       /* the caller's; written null, never read */
  int32_t _nLinesCount;     /* written 0 */
  RECT* _pWordBounds;       /* the caller's; written null, never read */
  int32_t _nWordsCount;     /* written 0 */
  int32_t _bSingleLineHeader;  /* 1: the labels stand on one text line */
  int32_t _bInverted;          /* 1: printed light on dark */
  int32_t _nTextAlignment;     /* the caller's; written 0 */
  int32_t _nUpperHorizontalLine; /* page row, -1 none */
  int32_t _nLowerHorizontalLine; /* page row, -1 none */
  int32_t _nBitmapWidth;
  int32_t _nBitmapHeight;
} TABLEHEADER;

/* One header row found on a page. _pWordBounds (FreeMemory) holds its label
 * boxes left to right. */
typedef struct DETECTEDTABLEHEADER {
  RECT _bounds;
  int32_t _nConfidence; /* higher is better; 0 or below: rejected */
  RECT* _pWordBounds;
  int32_t _nWordsCount;
} DETECTEDTABLEHEADER;

#define VKIP_TABLE_HEADER_COLUMN_SIZE ((uint32_t)sizeof(InternalTABLEHEADERCOLUMN))
#define VKIP_TABLE_HEADER_SIZE        ((uint32_t)sizeof(TABLEHEADER))
#define VKIP_DETECTED_TABLE_HEADER_SIZE ((uint32_t)sizeof(DETECTEDTABLEHEADER))

/* Describes the table header marked by *rect on the page: whether it is
 * light on dark, its upper and lower ruling lines, its columns from the
 * vertical rules under and inside it (or, without inner rules, from its
 * labels: boundaries at the labels' left with alignment 1, at their right
 * with 3, half way otherwise) and per column the ratios that place its
 * labels. *rect is clamped to the page in place; the page is turned to the
 * top-left view and otherwise unchanged. *header receives a new description
 * (see TABLEHEADER for its release), or null when the rectangle holds less
 * than 3 % ink or no label. The four reserved ints are not read.
 * 1; -814 null bitmap, rect or header; -144 no data; -13 data not directly
 * addressable; -789 record size; -1 memory; kernel errors. */
VKIP_API(int) V_ExtractTableHeaderData(BitmapRecord* bitmap, RECT* rect, int reserved1, int reserved2,
                                       int reserved3, int reserved4, TABLEHEADER** header, int alignment);

/* Finds the rows of the page that repeat a stored header: *headers
 * receives them (each record's _pWordBounds, then the array, released with
 * FreeMemory) best first, *count their number; count 0 and null when none
 * matches. The page is turned to the top-left view; flags is not read.
 * 1; -814 null bitmap, header, headers or count; -144 no data; -13 data not
 * directly addressable, or a stored header without columns, with a null
 * column array or a null label array with labels; -789 record size; -1
 * memory; kernel errors. *headers is null after every failure. */
VKIP_API(int) V_TableHeaderDetection(BitmapRecord* bitmap, const TABLEHEADER* header, DETECTEDTABLEHEADER** headers,
                                     int* count, int flags);

#endif /* VKIPCORE_TABLE_HEADERS_H */
