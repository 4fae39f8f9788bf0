/* Ruled-table detection of the advanced zoning engine: tables drawn with
 * ruling lines, found from the two line lists of the automatic line remover
 * (one of vertical, one of horizontal lines).
 *
 * The line lists become two ordered arrays of TableLine (horizontal lines
 * top to bottom and left to right within a row, vertical lines left to
 * right and top to bottom within a column). Every pair of a horizontal and
 * a vertical line has one LineCrossing in each line's crossing buffer, at
 * the index of the other line. Crossings that are true junctions and their
 * downward links give TableCell records; cells are assembled into
 * RuledTable records. Records link to one another by index (-1 for none),
 * so growing an array never invalidates a link.
 *
 * Coordinates are page pixels; rectangles are inclusive on all four sides.
 * The working page is the engine's page of one byte per pixel. */
#ifndef VKIPCORE_RULEDTABLES_H
#define VKIPCORE_RULEDTABLES_H

#include <stdint.h>

#include "vkipcore.h"
#include "vkipcore_linetrace.h"
#include "vkipcore_underline.h"

#ifdef __cplusplus
#include "vkclasses_growablearray.h"
#endif

/* Crossing kinds. On a horizontal line's entry: the vertical line passes
 * through, ends at the horizontal line, or starts there; on a vertical
 * line's entry the same for the horizontal line. */
enum {
  CROSS_H_THROUGH = 0,
  CROSS_H_OTHER_ENDS = 1,
  CROSS_H_OTHER_STARTS = 2,
  CROSS_V_THROUGH = 3,
  CROSS_V_OTHER_ENDS = 4,
  CROSS_V_OTHER_STARTS = 5
};

/* Run-table kinds written by a join into the gap between two pieces. */
enum { RUN_JOINED_SHORT_GAP = 8, RUN_JOINED_GAP = 9 };

typedef struct CellPoint {
  int32_t x, y;
} CellPoint;

typedef struct LineCrossing {
  int32_t x, y;      /* crossing of the two supporting lines, rounded down */
  float t;           /* parameter along this line: 0 start, 1 end */
  float fromStart;   /* distance from this line's start; negative before it */
  float fromEnd;     /* distance from this line's end; negative beyond it */
  int32_t kind;      /* CROSS_* */
  int32_t next;      /* horizontal entries: next crossing along the line, -1 */
  int32_t lowerLine; /* horizontal entries: linked horizontal line below, -1 */
  int32_t resolved;  /* working flag of the downward linking */
  int32_t valid;     /* 1: a true junction of the two lines */
  float tOther;      /* parameter along the other line */
  int32_t cellRight; /* crossing at the top-right corner of the cell started here, -1 */
  int32_t cellBottom; /* that cell's bottom line, -1 */
  int32_t cellIndex; /* that cell's index, -1 */
} LineCrossing;

typedef struct TableLine {
  int32_t x0, y0, x1, y1; /* the segment from start to end */
  int32_t start, length;  /* along the main axis (kept in step with joins) */
  int32_t thickness;
  float angle;            /* degrees */
  int32_t lineTag;        /* horizontal: the line record's further integer; 0 vertical */
  int32_t otherCount;     /* lines of the other direction */
  int32_t excluded;       /* absorbed by a join, or a line at the page top */
  int32_t partner;        /* the line of a join, -1 */
  int32_t startCross, endCross;
  int32_t startAttached, endAttached; /* an end meets a perpendicular line */
  int32_t originalLength;
  int32_t startLine, endLine; /* the perpendicular line met, -1 */
  int32_t angleChanged;   /* vertical: a join changed the angle by more than 0.5 */
  LineTraceRow* runTable; /* the line record's run table (joins write into it) */
  LineCrossing* crossings; /* otherCount + 1 entries (at least 2), owned */
  int32_t hasCells;       /* the last cell attempt starting on the line was accepted */
  int32_t firstCellCrossing, lastCellCrossing;
} TableLine;

typedef struct TableCell {
  int32_t left, top, right, bottom;
  CellPoint topLeft, topRight, bottomLeft, bottomRight;
  int32_t topLine, bottomLine, leftLine, rightLine;
  int32_t area;
  int32_t removed;
  int32_t parent;
  int32_t childCount;
  int32_t* attached; /* enclosed cells (the check-box stage), owned */
} TableCell;

/* Relation-array storage of a table (layout of GrowableArray<int32_t>). */
typedef struct TableRelations {
  int32_t* data;
  int32_t count;
  uint32_t capacity;
  int32_t growBy;
  int32_t zeroNew;
} TableRelations;

typedef struct RuledTable {
  int32_t* cells;    /* member cell indices */
  int32_t absorbedBy; /* -1 live, else the absorbing table */
  int32_t left, top, right, bottom;
  CellPoint topLeft, topRight, bottomLeft, bottomRight;
  int32_t width, height;
  int32_t thickness;
  int32_t cellCount;
  int32_t topLine, bottomLine, leftLine, rightLine;
  int32_t indexed;
  int32_t isolated;
  TableRelations relations;
  int32_t dropped;
  int32_t notMergedAcross, notMergedDown;
} RuledTable;

/* A check-box candidate. */
typedef struct CheckBoxRecord {
  int32_t left, top, right, bottom;
  int32_t work;
  int32_t kind; /* 0 table-area pass, 1 component pass, 2 and 3 ruled tables, 4 square search */
  int32_t isRejected;
  int32_t boxWidth, boxHeight;
  int32_t seedX, seedY;
} CheckBoxRecord;

#if defined(__i386__) && defined(__cplusplus)
static_assert(sizeof(LineCrossing) == 56, "LineCrossing is 56 bytes on 32-bit");
static_assert(sizeof(TableLine) == 100, "TableLine is 100 bytes on 32-bit");
static_assert(sizeof(TableCell) == 84, "TableCell is 84 bytes on 32-bit");
static_assert(sizeof(RuledTable) == 128, "RuledTable is 128 bytes on 32-bit");
#endif
#ifdef __cplusplus
static_assert(sizeof(LineCrossing) == 56, "LineCrossing has no pointer");
static_assert(sizeof(CheckBoxRecord) == 44, "CheckBoxRecord is 44 bytes");
#endif

#ifdef __cplusplus
namespace vkip {

using CellArray = GrowableArray<TableCell>;
using TableArray = GrowableArray<RuledTable>;

/* The relation array of a table seen as the container it is. */
inline GrowableArray<int32_t>* RelationArray(RuledTable* t) {
  static_assert(sizeof(TableRelations) == sizeof(GrowableArray<int32_t>), "same layout");
  return reinterpret_cast<GrowableArray<int32_t>*>(&t->relations);
}

/* Detection capacity C = 2 x (nV + 4) x (nH + 4). */
inline int64_t RuledTableCapacity(int32_t nV, int32_t nH) {
  return 2 * (static_cast<int64_t>(nV) + 4) * (static_cast<int64_t>(nH) + 4);
}

/* ---- line tables and release ---- */

/* The two ordered line arrays from the line lists, each line with its
 * crossing buffer (every entry set to "no junction": kind through, indices
 * -1). 1, or -1 without memory (the caller releases what was made). */
int BuildTableLines(const BitmapRecord* page, const LineTraceList* vertical, const LineTraceList* horizontal,
                    TableLine** horizontalLines, TableLine** verticalLines);

/* Frees every buffer of the detection (per table its member list and
 * relation storage, per line its crossings, both line arrays, every cell's
 * attached buffer) and, for each list given, the list with its nodes,
 * records and run tables. The cell and table arrays' own storage stays. */
void ReleaseRuledTableData(LineTraceList* vertical, LineTraceList* horizontal, TableLine* horizontalLines,
                           TableLine* verticalLines, CellArray* cells, int32_t nV, int32_t nH, TableArray* tables,
                           int32_t tableCount, int32_t cellCount);

/* ---- geometry of ruling lines ---- */

/* Line-set view used by the geometry and cell passes. */
struct RuledLines {
  TableLine* h;
  TableLine* v;
  int32_t nH, nV;
};

void IntersectTableLines(TableLine* h, TableLine* v, int32_t hIndex, int32_t vIndex);
float StartDistance(const TableLine* a, const TableLine* b, int32_t aIndex, int32_t bIndex);
float EndDistance(const TableLine* a, const TableLine* b, int32_t aIndex, int32_t bIndex);
int LinesOverlapInParallel(const TableLine* a, const TableLine* b, int32_t* lo, int32_t* hi, int small);
/* Ink in a gap rectangle: 0 empty, 1 keep apart, 2 a line in the gap. */
int ClassifyGapInk(const BitmapRecord* page, int32_t* counts, int32_t l, int32_t t, int32_t r, int32_t b,
                   int direction);
int TestHorizontalJoin(const BitmapRecord* page, const RuledLines& lines, int32_t i, int32_t j, int* mode,
                       int32_t* counts);
int TestVerticalJoin(const BitmapRecord* page, const RuledLines& lines, int32_t i, int32_t j, int* mode,
                     int32_t* counts);
void JoinHorizontalLines(const BitmapRecord* page, const RuledLines& lines, int32_t keep, int32_t absorbed, int mode,
                         int strict);
void JoinVerticalLines(const BitmapRecord* page, const RuledLines& lines, int32_t keep, int32_t absorbed, int mode);
void FindHorizontalLineEnds(const RuledLines& lines, int32_t i);
void FindVerticalLineEnds(const RuledLines& lines, int32_t i);
void ValidateCrossings(const BitmapRecord* page, const RuledLines& lines, int32_t i);
void LinkCrossingsDown(const RuledLines& lines, int32_t i, int small);

/* ---- cells ---- */

int BuildTableCells(TableLine* horizontalLines, TableLine* verticalLines, int32_t nV, int32_t nH,
                    const BitmapRecord* page, CellArray* cells, int32_t* cellCount, int64_t capacity, int mode);
int ExtendCellsLeft(TableLine* horizontalLines, int32_t nH, const BitmapRecord* page, CellArray* cells,
                    int32_t* cellCount, int32_t nV);
int ExtendCellsRight(TableLine* horizontalLines, int32_t nH, const BitmapRecord* page, CellArray* cells,
                     int32_t* cellCount, int32_t nV);
/* The one page position where a right-extension cell is never added. */
bool IsRightExtensionExcluded(int32_t x, int32_t y);

/* ---- overlaps and nesting ---- */

int ResolveCellOverlaps(CellArray* cells, int32_t* cellCount, TableLine* horizontalLines);
void LinkNestedCells(CellArray* cells, int32_t cellCount);

/* Rectangle intersection of two inclusive rectangles with the rule of the
 * ruled-table stages: an intersection of zero width or height is empty. */
bool IntersectCellRects(const RECT& a, const RECT& b, RECT* out);

inline RECT CellRect(const TableCell& c) { return RECT{c.left, c.top, c.right, c.bottom}; }

/* A cell with every field defined: rectangle, corners, lines, its area,
 * not removed, no parent, no children. */
inline TableCell MakeTableCell(const RECT& r, CellPoint tl, CellPoint tr, CellPoint bl, CellPoint br, int32_t topLine,
                               int32_t bottomLine, int32_t leftLine, int32_t rightLine) {
  TableCell c{};
  c.left = r.left, c.top = r.top, c.right = r.right, c.bottom = r.bottom;
  c.topLeft = tl, c.topRight = tr, c.bottomLeft = bl, c.bottomRight = br;
  c.topLine = topLine, c.bottomLine = bottomLine, c.leftLine = leftLine, c.rightLine = rightLine;
  c.area = (r.right - r.left + 1) * (r.bottom - r.top + 1);
  c.parent = -1;
  return c;
}

/* Whether a page's pixels can be read and written directly. */
inline bool DirectlyAddressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK) && b->pixelData;
}
inline RECT TableRect(const RuledTable& t) { return RECT{t.left, t.top, t.right, t.bottom}; }

/* ---- assembly and check boxes ---- */

/* Relation bits of table P to table Q. */
enum : int32_t {
  REL_SAME_LEFT = 0x1, REL_SAME_RIGHT = 0x2, REL_SAME_TOP = 0x4, REL_SAME_BOTTOM = 0x8,
  REL_LEFT_OF = 0x10, REL_RIGHT_OF = 0x20, REL_ABOVE = 0x40, REL_BELOW = 0x80,
  REL_ALIGNED = 0x100 /* times one of the four side bits; 0x1000 times an adjacency bit */
};

int AssembleRuledTables(TableLine* horizontalLines, TableLine* verticalLines, int32_t nV, int32_t nH,
                        CellArray* cells, int32_t cellCount, TableArray* tables, int32_t* tableCount,
                        int64_t capacity, int32_t pageWidth, int32_t pageHeight);
int TablesAdjoinHorizontally(const RuledTable& a, const RuledTable& b, int32_t G);
int TablesAdjoinVertically(const RuledTable& a, const RuledTable& b, int32_t G);
int MergeRuledTables(TableArray* tables, int32_t keep, int32_t absorbed, const TableLine* horizontalLines,
                     const TableLine* verticalLines, int32_t nV, int32_t nH, int32_t tableCount, int direction,
                     int lower, const CellArray* cells);
void SortTableMembers(RuledTable* table, const TableCell* cells);
int ComputeTableRelation(TableArray* tables, int32_t p, int32_t q);
void MarkIsolatedTables(TableArray* tables, int32_t count);
/* Appends a cell index to a table's member list (grown as needed). */
int AddTableMember(RuledTable* table, int32_t cell);
void ExtractTableCheckBoxes(const BitmapRecord* page, TableArray* tables, int32_t tableCount,
                            CheckBoxRecord** boxes, int32_t* boxCount, TableLine* horizontalLines, int mode,
                            const CellArray* cells);
/* The two pages on which every ruled table is dropped. */
bool DropsEveryTable(int32_t pageWidth, int32_t pageHeight, int32_t tableCount);

/* ---- stacked tables and header cells ---- */

int RectOverlapsTable(const TableArray* tables, int32_t count, const RECT& rect);
void FindRelatedTable(TableArray* tables, int32_t t, int32_t count, int32_t* found, int32_t* unique, int32_t mask,
                      int32_t reference);
void EraseRect(BitmapRecord* page, const RECT& rect);
int JoinStackedTables(BitmapRecord* page, int32_t* cellCount, TableArray* tables, int32_t tableCount,
                      TableLine* horizontalLines, TableLine* verticalLines, int32_t nV, int32_t nH, CellArray* cells);
void AddOpenHeaderCells(TableArray* tables, int32_t tableCount, TableLine* horizontalLines, TableLine* verticalLines,
                        int32_t nV, int32_t nH, BitmapRecord* page, CellArray* cells, int32_t* cellCount);

/* ---- detection ---- */

struct RuledTableOutputs {
  int32_t cellCount, tableCount, nV, nH;
  TableLine* horizontalLines;
  TableLine* verticalLines;
  int64_t capacity;
  CheckBoxRecord* checkBoxes;
  int32_t checkBoxCount;
  BitmapRecord* pageCopy;
};

/* Tables drawn with ruling lines, from the line remover's two lists, erased
 * from the working page (one byte per pixel); the page copy is taken before
 * the erasure (a new handle, freed by the caller with FreeImageData and
 * FreeMemory). mode 1: check boxes not asked. Every output is written on
 * every exit. 1 or an error code. */
int DetectRuledTables(const BitmapRecord* page, BitmapRecord* workingPage, LineTraceList* vertical,
                      LineTraceList* horizontal, CellArray* cells, TableArray* tables, RuledTableOutputs* out,
                      int mode);

/* ---- check boxes and clean-up ---- */

/* Every cell's enclosing cell and the list of cells it encloses. 1, or 0
 * when a child buffer cannot be allocated. */
int NestTableCells(int32_t cellCount, TableCell* cells);
int EraseRuledTableLines(BitmapRecord* bitmap, TableLine* horizontalLines, TableLine* verticalLines, int32_t nH,
                         int32_t nV, UnderlineList* underlines, int checkBoxes);
void EraseHorizontalRun(BitmapRecord* bitmap, const LineTraceRow* runs, int32_t start, int32_t length);
void EraseVerticalRun(BitmapRecord* bitmap, const LineTraceRow* runs, int32_t start, int32_t length, int checkBoxes);
void ClearCheckBoxSeeds(CheckBoxRecord* boxes, int32_t count, BitmapRecord* bitmap, BitmapRecord* second);
void EraseCheckBoxes(const CheckBoxRecord* boxes, int32_t count, BitmapRecord* bitmap, int checkBoxes, int sourceMode);

}  // namespace vkip
#endif

#endif /* VKIPCORE_RULEDTABLES_H */
