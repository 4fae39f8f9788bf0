/* Clean-up passes of the advanced zoning engine around its component pass:
 * the table-area copy of the page (check boxes found among and beside the
 * box-flagged components, small noise erased while dots, accents and
 * punctuation stay), the margin column of equal marks that zoning leaves
 * out, and dotted or dashed lines returned as groups of rectangles.
 *
 * Rectangles are inclusive on all four sides. */
#ifndef VKIPCORE_ZONING_CLEANUP_H
#define VKIPCORE_ZONING_CLEANUP_H

#include <cstdint>

#include "vkipcore_ruledtables.h"
#include "vkipcore_zoning_components.h"
#include "vkipcore/zoning.h"

namespace vkip_zoning {

/* ----- table-area clean-up ----- */

/* Cleans the 8-bit table-area copy in place: on a speckled page it is
 * grey-pre-filtered, on an ordinary page its small noise components are
 * erased (only when its data are directly addressable). *boxes receives a
 * check-box array with room for the box-flagged count + 100 records that
 * belongs to the caller even when *boxCount is 0 (null only when memory ran
 * out); *outWord is set to 0. Every allocation failure ends the pass
 * quietly with the boxes found so far. */
void CleanTableAreaBitmap(BitmapRecord* bitmap, int32_t* outWord, CheckBoxRecord** boxes, int32_t* boxCount,
                          const CheckBoxRecord* known, int32_t knownCount, int thinMode, int tracerValue);

/* 1 when b is a mark (markKind 2) of about a's size: ink ratio a / b
 * strictly between 0.83 and 1.2, heights and widths each less than 3 apart. */
int IsSameSizeMark(const ZoningComponent* a, const ZoningComponent* b);

/* ----- margin marks and dotted lines ----- */

/* Looks for a column of 10 to 29 equal, tall, solid marks in the left
 * (side 1) or right (side 0) margin spaced at multiples of one distance;
 * sets excludeB of its marks. 1 when it marked a column, else 0. */
int FindMarginMarkColumn(ZoningComponent* components, int count, int pageWidth, int pageHeight, int side);

/* Looks for rows (direction 0) or columns (direction 1) of at least 7
 * evenly spaced specks among the first speckCount components with isSpeck
 * set; sets excludeA of the evenly spaced ones and appends a group (its
 * rectangles in page orientation) per line. along / across: the page's
 * extent along and across the lines. The outputs stay as the caller set
 * them when no group is made; otherwise *groups is an allocated array
 * (each group's _rects allocated too, _value the direction). */
void FindDottedLines(ZoningComponent* components, int count, int speckCount, int direction,
                     RectListZoneData** groups, int32_t* groupCount, int along, int across);

/* The engine's search after the component pass: the margin column (left,
 * then right), the horizontal dotted lines with speckCount and, when more
 * than floor(0.75 x speckCount) unmarked specks remain, the vertical ones
 * with that number. *groups receives one zero-filled array of both
 * directions' groups (horizontal first) or null, *dots the rectangles of
 * every component with excludeA set or null. 1, or -1 when memory runs out
 * (both outputs then null and 0). */
int FindDottedLineGroups(ZoningComponent* components, int count, int speckCount, int pageWidth, int pageHeight,
                         RectListZoneData** groups, int32_t* groupCount, RECT** dots, int32_t* dotCount);

/* Frees a group array with its rectangle arrays. */
void FreeDottedLineGroups(RectListZoneData* groups, int32_t count);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_CLEANUP_H */
