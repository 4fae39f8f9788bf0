/* The automatic line remover: ruling lines off a 1-bit page in both
 * directions, every limit derived from the page and from the lines, with
 * what the zoning engines take from it (the line lists, the underlines, the
 * crossing flag), and the page-block detector of zoning. */
#ifndef VKIPCORE_AUTOLINES_H
#define VKIPCORE_AUTOLINES_H

#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_linetrace.h"
#include "vkipcore_underline.h"
#include "vkipcore_zoning_components.h"

namespace vkip {

/* Byte map of a pass: a byte a pixel; ink and the tracer's visited mark. */
enum : uint8_t { kMapInk = 0x10, kMapVisited = 0x01 };

/* Driver and core flags. */
enum : uint32_t {
  kLinesRemoveAccepted = 0x1, /* remove what the collecting test accepts (and nothing else) */
  kLinesCollect = 0x2,        /* collect accepted lines into the pass's list */
  kLinesStatistical = 0x4,    /* the statistical removal */
  kLinesDoubleLength = 0x8    /* double the minimum line length */
};

/* The limits of a pass over a w x h map: the thickness limit T, the
 * minimum line length and the minimum collected length. */
struct LineLimits {
  int32_t thickness;
  int32_t minLength;
  int32_t minCollected;
};
LineLimits ComputeLineLimits(int32_t w, int32_t h, uint32_t removeFlags, uint32_t flags);

/* The core of one pass: traces every candidate down the map, collects and
 * removes lines. changedRows, when given, holds one byte per map row: the
 * rows of every removed candidate are set to 1 (the other rows keep their
 * ink as it was). inkSpans, when given, holds two values per map row, the
 * first column and the end of the columns that may hold ink (no ink lies
 * outside them); the search for starts looks only there. 1, -1, or a
 * status callback's answer other than 1. */
int LineCandidateCore(const BitmapRecord* page, LineRemoveOptions* record, const RECT& rect, int progressStart,
                      int progressEnd, uint8_t* map, UnderlineList* underlines, LineTraceList* lines,
                      uint32_t flags, int32_t* crossingFlag, uint8_t* changedRows = nullptr,
                      const int32_t* inkSpans = nullptr);

/* One candidate traced down from (x, y); its length (0: a start refused
 * because its run is wider than T; *rejectedRun, when given, then receives
 * the run's ink pixels right of x). */
int32_t TraceLineCandidate(int32_t width, int32_t gap, int32_t T, int32_t x, int32_t y, const RECT& rect,
                           LineTrace* trace, uint8_t* map, int32_t* rejectedRun = nullptr);

/* Clears the trace's line rows from the map; appends a nearly straight line
 * to the underlines (when given) with `value`; wall rows set the flag.
 * 1, or -1 when the underline cannot be added. */
int RemoveTracedLine(const BitmapRecord* page, const LineTrace* trace, uint8_t* map, UnderlineList* underlines,
                     int32_t value, int32_t* crossingFlag);

/* Bytes of working memory a pass over a width x height page needs: the
 * vertical pass, or a horizontal one in either form; a multiple of 64. */
size_t LinePassMemoryBytes(int32_t width, int32_t height, bool vertical);

/* One directional pass (record's _uRemoveFlags 1 horizontal, 2 vertical).
 * memory, when given, holds LinePassMemoryBytes of the page's size for the
 * pass's byte map and marks; else the pass allocates its own. */
int RemoveLinesInDirection(BitmapRecord* bitmap, const LineRemoveOptions* record, UnderlineList* underlines,
                           LineTraceList* lines, uint32_t flags, int32_t* crossingFlag, uint8_t* memory = nullptr);

/* Both passes, sequentially or as two pool jobs, merged into the page.
 * listMode 0 creates the two lists (when both outputs are given), 1 forbids
 * lists and the pool, other values forbid the lists only. */
int AutoLineRemoveDriver(BitmapRecord* bitmap, int threadsAllowed, int listMode, UnderlineList* underlines,
                         LineTraceList** verticalLines, LineTraceList** horizontalLines, uint32_t flags,
                         int reserved, int doubleMinLength, int32_t* crossingFlag);

/* 1 or 2 for an 8-bit palette starting (0,0,0), (1,1,1) or (1,1,1), (0,0,0);
 * else 0. */
int GetGrayRampKind(const BitmapRecord* page);

/* The page's main block of ink from its projection profiles: found 1 when
 * it spans at least half the page both ways (rectangle in pixels). */
int FindMainInkBlock(BitmapRecord* page, int value, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                     int32_t* found);

/* Dark bands along the left and right edges of an 8-bit grey page, from
 * its column ink and the zoning engine's filed components: the band flags,
 * the edges to keep zones inside (fractions of the width; 0.15 and 0.85
 * without a band) and, when given, markColumn set to 1 when one narrow
 * column holds nearly all small components. 1 or a check's code. */
int FindEdgeBands(BitmapRecord* page, int value, ComponentBuckets* store, int32_t* rightBand, int32_t* leftBand,
                  float* rightEdge, float* leftEdge, int32_t* markColumn);

}  // namespace vkip

#endif /* VKIPCORE_AUTOLINES_H */
