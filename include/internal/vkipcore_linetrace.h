/* Line traces: the records that describe ruling-line candidates traced down
 * a byte map of a 1-bit page, the lists that carry the accepted lines to
 * the zoning engines, and the collecting test that decides whether a traced
 * candidate is a line and measures it.
 *
 * A trace runs down the rows of the map; its rows array has one entry per
 * map row (indexed by the map row, not from the trace's start). The records
 * are plain C so that the 32-bit layout check can see them.
 *
 * What the zoning engines read of a line record, by meaning:
 *   position along the line's main axis  start
 *   length along the main axis           length
 *   thickness in pixels                  widthBound
 *   angle in degrees                     slant
 *   cross-axis coordinate at its start   firstCentre
 *   cross-axis coordinate at its end     lastCentre
 *   run table (one entry per position)   rows
 *   the further integer of a horizontal  removed
 *   line, copied unchanged */
#ifndef VKIPCORE_LINETRACE_H
#define VKIPCORE_LINETRACE_H

#include <stdint.h>

#include "vkipcore.h"

/* Row states. */
enum {
  LINE_ROW_NONE = 0, /* not part of the trace */
  LINE_ROW_LINE = 1, /* the ink run at the line's position is at most T wide */
  LINE_ROW_WALL = 2  /* a wider run: the line crosses other ink there */
};

typedef struct LineTraceRow {
  int32_t left;   /* first ink column of the row's run */
  int32_t right;  /* last ink column (inclusive) */
  uint32_t state; /* LINE_ROW_* */
} LineTraceRow;

typedef struct LineTrace {
  int32_t start;          /* first map row */
  int32_t length;         /* number of rows */
  int32_t stepped;        /* 1: accepted through a step in the row widths */
  int32_t stepRow;        /* row offset of that step */
  int32_t unused[3];      /* 0 */
  float slant;            /* degrees */
  int32_t widthBound;     /* largest width of a line row the test accepted (exclusive) */
  float deviation;        /* mean distance of the rows from the fitted line */
  float clusterRatio;     /* share of line rows in the dominant width cluster */
  float widthChange;      /* summed large width changes / (length - 1)^2 */
  float relativeChange;   /* mean relative width change between line rows */
  int32_t firstCentre;    /* mean centre of the first tenth of the rows */
  int32_t lastCentre;     /* mean centre of the last tenth */
  LineTraceRow* rows;     /* one entry per map row, owned by the record */
  int32_t unused2;        /* 0 */
  int32_t removed;        /* 1: the statistical removal removed it too */
} LineTrace;

typedef struct LineTraceItem {
  struct LineTraceItem* next; /* null at the end */
  LineTrace* record;          /* null in the list's first (placeholder) item */
} LineTraceItem;

/* A list of lines: its first item is an empty placeholder; the lines follow
 * it in the order they were found. */
typedef struct LineTraceList {
  uint32_t count;
  LineTraceItem* first;
  LineTraceItem* last;
} LineTraceList;

#if defined(__i386__) && defined(__cplusplus)
static_assert(sizeof(LineTraceRow) == 12, "LineTraceRow is 12 bytes");
static_assert(sizeof(LineTrace) == 72, "LineTrace is 72 bytes on 32-bit");
static_assert(sizeof(LineTraceItem) == 8, "LineTraceItem is 8 bytes on 32-bit");
static_assert(sizeof(LineTraceList) == 12, "LineTraceList is 12 bytes on 32-bit");
#endif

#ifdef __cplusplus
namespace vkip {

/* Allocates the zeroed rows of a trace (rowCount entries) and sets start and
 * length to -1. 1, or 0 when the rows cannot be allocated. */
int InitLineTrace(LineTrace* trace, int32_t rowCount);

/* A new list with its placeholder item; null without memory. */
LineTraceList* NewLineTraceList();
/* Appends a record (the list takes it over). 1, or -1 without memory (the
 * record stays the caller's). */
int AppendLineTrace(LineTraceList* list, LineTrace* record);
/* Frees every record with its rows, every item and the list itself. */
void FreeLineTraceList(LineTraceList* list);

/* Scratch arrays of the collecting test, max(page width, height) entries
 * each: row widths, width changes and segment scratch, segment values,
 * step or segment rows, width values, their counts and cluster sums. */
struct LineTraceScratch {
  int32_t* widths;
  int32_t* changes;
  float* segments;
  int32_t* steps;
  int32_t* values;
  int32_t* counts;
  int32_t* sums;
};

/* The collecting test: 1 when the trace (a copy the test may trim and
 * regularise) is a ruling line, with its measurement fields filled; else 0.
 * T is the thickness limit of the tracer. Only the page's width and height
 * are read. */
int TestLineTrace(const BitmapRecord* page, LineTrace* trace, const LineTraceScratch& scratch, int32_t T);

/* The steps of the collecting test, in the order they run. */
/* Typical width of the rows (1000 when the trace cannot be a line), the
 * number of line rows, the width change measures; trims wide ends. */
int32_t RowWidthStats(LineTrace* trace, int32_t* widths, int32_t* changes, int32_t pageWidth, int32_t* lineRows);
/* Segment split of a trace of `length` rows: *segments of *segmentLength rows. */
void WidthStepSegments(int32_t length, int32_t* segments, int32_t* segmentLength);
/* Steps in the median widths of the segments: -1 none, 1 or 2 with the
 * step rows (offsets) in steps[], or their count above 2. */
int WidthSteps(const LineTrace* trace, float* segments, int32_t* changes, int32_t* steps);
/* Joins or shortens a trace at a break where consecutive rows stop
 * overlapping. */
void SplitAtBreak(LineTrace* trace, int32_t pageWidth);
/* Fits one straight line through the rows: slant, deviation and the end
 * centres; 1 when the rows follow it closely. */
int FitStraightLine(LineTrace* trace);
/* Keeps the longest run of straight segments and cuts the trace where its
 * ends bend away; 1 when at least 60 % of the trace remains. */
int SegmentFit(LineTrace* trace, int32_t* first, int32_t* last);

}  // namespace vkip
#endif

#endif /* VKIPCORE_LINETRACE_H */
