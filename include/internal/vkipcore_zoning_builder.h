/* The advanced engine's zone builder: turns the engine's graphic
 * candidates, grid tables or ruled tables and dotted-line groups into the
 * caller's zone array (graphic zones first, then table zones, then zones of
 * type 3), hands over the underlines with their types, calls the zone
 * callback and numbers the zones in reading order. It never makes text
 * zones. */
#ifndef VKIPCORE_ZONING_BUILDER_H
#define VKIPCORE_ZONING_BUILDER_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_ruledtables.h"
#include "vkipcore_underline.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

/* Writes the zone array.
 *   zones, zoneCount      outputs: the array (null when nothing was made or
 *                         on failure) and the number of zones written;
 *                         with no zone at all neither is touched
 *   lowOptions            the option word's low four bits (0x2: graphics)
 *   callback, userData    called with (location, type, userData) once per
 *                         graphic and table zone; may be null
 *   graphics, graphicCount   graphic candidates (rectangle, lineHeight and
 *                         width are read); they stay with the engine
 *   releaseCopy, gridTables, gridTableCount   the grid-table path's release
 *                         copy (not read) and its table list with their
 *                         TableGrid cells; a cell emptied or dropped here is
 *                         written back into the grid, whose cellCount becomes
 *                         the kept count; the arrays stay with the engine
 *   pageWidth, pageHeight the page size for the reading order
 *   underlineList         the line remover's underlines; always released
 *   underlines, underlineCount, underlineTypes   outputs (types may be null):
 *                         an array of the live underlines and its length,
 *                         their types (1 kind nonzero, 0 otherwise); written
 *                         only when the list holds nodes
 *   tableBitmap           the 8-bit table bitmap for the cell classification,
 *                         or null (then every cell gets type 0, flag 1)
 *   ruledTables, ruledTableRecords   the ruled-table records and their number
 *   ruledTableCount       live tables that are not dropped (the zones made)
 *   ruledPage             1: tables come from ruledTables, 0: from gridTables
 *   cells, cellCount      the ruled tables' cells (member and nested indices
 *                         index this array)
 *   perCellFlags          1 with option 0x100000: cells whose text runs in
 *                         columns get flag 0
 *   reducedText           1 with option 0x200: every cell type is 0
 *   dottedGroupCount, dottedGroups   dotted-line groups; each group's
 *                         rectangle array moves into its zone (the group is
 *                         cleared), a group without rectangles is freed and
 *                         makes no zone
 * Returns 1, or -1 when memory runs out: the partial array is released and
 * *zones is null; when the underline copy fails the underline outputs are
 * null and 0. */
int BuildZonesAdvanced(VEXAZONEDATA** zones, uint32_t lowOptions, int* zoneCount, ZoneCallback callback,
                       void* userData, const ZoneCandidate* graphics, int32_t graphicCount,
                       const ZoneCandidate* releaseCopy, ZoneCandidate* gridTables, int32_t gridTableCount,
                       int pageWidth, int pageHeight, UnderlineList* underlineList, RECT** underlines,
                       int* underlineCount, const BitmapRecord* tableBitmap, const RuledTable* ruledTables,
                       int32_t ruledTableRecords, int32_t ruledTableCount, int ruledPage, const TableCell* cells,
                       int32_t cellCount, int** underlineTypes, int perCellFlags, int reducedText,
                       int32_t dottedGroupCount, RectListZoneData* dottedGroups);

/* The rectangles to draw for n ruled cells into bounds (n entries): cells
 * of a type other than 1 snap to the clustered row and column lines of the
 * table; type-1 cells keep their own rectangles. types may be null (all
 * cells snap). Without working memory the bounds are plain copies. */
void ComputeBoundsToDraw(int32_t n, const RECT* cells, RECT* bounds, const int32_t* types);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_BUILDER_H */
