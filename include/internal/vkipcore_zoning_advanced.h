/* The advanced zoning engine.
 *
 * AutoZoneAdvanced zones a 1-bit working copy of the page: grid or ruled
 * tables, ruling lines and underlines, components, dotted lines, check
 * boxes and graphic candidates, text lines and text blocks; it classifies
 * the page (dithered or not, dot matrix or not), rewrites the caller's
 * bitmap and hands everything to the advanced zone builder. The same entry
 * serves the reduced modes of the option word: statistics (0x1000000),
 * quick (0x10000000) and the text verdict (0x20000000). */
#ifndef VKIPCORE_ZONING_ADVANCED_H
#define VKIPCORE_ZONING_ADVANCED_H

#include <cstdint>

#include "vkipcore_zones.h"

namespace vkip_zoning {

/* Zones `bitmap` with the advanced engine.
 *   bitmap          the page; its region is removed, its view made
 *                   top-left, it is made 1-bit and finally rewritten
 *                   (white when text is not asked)
 *   zones, zoneCount receive the zone array and its size (quick mode: one
 *                   record per component; statistics: the count only);
 *                   written only when at least one zone results
 *   options         the zoning option word
 *   callback, userData called once per zone by the zone builder
 *   ditheringType, dotMatrixType  in/out page types (reduced modes: counts)
 *   underlines, underlineCount    underline rectangles and their number
 *   tableBitmap     receives the 8-bit bitmap of the ruled tables, or null
 *   checkBoxes, checkBoxCount     check-box rectangles and their number
 *   underlineTypes  one type per underline
 *   flag            0 at entry, 1 when lines, tables or a pre-filtered
 *                   page were found
 * Every output pointer may be null; an array with its count is written
 * only when both are given. Returns 1 (verdict mode: 1 or 0) or a negative
 * code; on failure everything the call allocated is freed. */
int AutoZoneAdvanced(BitmapRecord* bitmap, VEXAZONEDATA** zones, int* zoneCount, uint32_t options,
                     ZoneCallback callback, void* userData, int* ditheringType, int* dotMatrixType, RECT** underlines,
                     int* underlineCount, BitmapRecord** tableBitmap, RECT** checkBoxes, int* checkBoxCount,
                     int** underlineTypes, int* flag);

/* The line product of a page: its horizontal times its vertical ruling
 * lines, counted four times on pages of at most 150 dpi. */
int64_t ZoningLineProduct(int64_t horizontalLines, int64_t verticalLines, int dpiX);
/* Whether a page of this line product goes to the ruled-table detector;
 * above the limit its dense area becomes one solid block instead. */
bool RuledDetectorTakes(int64_t lineProduct);

}  // namespace vkip_zoning

#endif
