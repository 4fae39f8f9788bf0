/* The reduced modes of the advanced zoning engine: after its component pass
 * the engine can answer page statistics instead of zones. Document cleanup
 * (the blank-page detector) reads them back to judge whether a page carries
 * content.
 *
 * Both functions take the engine's output arguments under their engine
 * names, since the modes reuse those slots for other meanings. Every output
 * pointer may be null; an output is written only when its pointer is given,
 * and the two counts in ditheringType and dotMatrixType only when both are.
 * The components are those of BuildZoningComponents after the links along
 * rows were made (nextComponent, prevCount); excludeA marks the dots of
 * dotted lines and textClass 1 the text candidates. Neither function frees
 * the engine's working state: the engine does that after the call. */
#ifndef VKIPCORE_ZONING_MODES_H
#define VKIPCORE_ZONING_MODES_H

#include <cstdint>

#include "vkipcore_platform.h"
#include "vkipcore_zoning_components.h"
#include "vkipcore/zoning.h"

namespace vkip_zoning {

/* Option bits read by the reduced modes. */
enum : uint32_t {
  kZoneStatisticsMode = 0x1000000u, /* statistics mode; cancels the three bits below */
  kZoneQuickDensity = 0x2000000u,   /* quick mode: faint unlinked components are dropped */
  kZoneQuickMode = 0x10000000u,     /* quick mode */
  kZoneKeepPage = 0x80000000u       /* quick mode: the caller's bitmap is not replaced */
};

/* Statistics mode over components[0 .. count - 1]:
 *   zoneCount      <- count;
 *   ditheringType  <- chain starts: text candidates (not dots, height +
 *                     width - 2 above 3) that no link points at and that
 *                     link to another;
 *   dotMatrixType  <- the same kind of component that a link points at;
 *   underlineCount <- the average box area (integer division, 0 without
 *                     components);
 *   checkBoxes     <- the array it held is freed, then a new array of every
 *                     component's rectangle in component order (null
 *                     without components or when the allocation fails;
 *                     the caller frees it with VK_FREE).
 * Writes no zones and does not touch the page. Answers 1. */
int RunZoningStatisticsMode(const ZoningComponent* components, int count, int* zoneCount, int* ditheringType,
                            int* dotMatrixType, int* underlineCount, RECT** checkBoxes);

/* Quick mode over components[0 .. count - 1] (their groupKind is set to 1
 * on chain starts). The height threshold T is 6, 9 or 10 as the shorter
 * side of working is under 1000, under 1300 or larger. Dots are skipped;
 * every other component goes to
 *   list C: height at most T, or not a text candidate;
 *   list B with its chain length in list A: a chain start whose next
 *           component is taller than T (one whose next is not goes
 *           nowhere);
 *   list B: any other, except with kZoneQuickDensity an unlinked one with
 *           ink below 4 x max(height, width) and density below 0.2.
 * Outputs:
 *   ditheringType  <- chains kept, dotMatrixType <- entries of list B;
 *   underlineCount <- the average box area; zoneCount <- count;
 *   checkBoxes     <- list B, underlineTypes <- list A (each slot's old
 *                     array freed first); underlines <- list C (the slot is
 *                     overwritten); checkBoxCount <- list-B entries that
 *                     start or end a link. The lists are zero-filled arrays
 *                     of count entries, used entries first (null without
 *                     components), freed by the caller with VK_FREE; a list
 *                     whose pointer is null is freed here;
 *   zones          <- count zone records, one per component: its rectangle,
 *                     type graphic, index its position, no data (release
 *                     them with V_FreeZoneData).
 * Unless options hold kZoneKeepPage, bitmap (the caller's page) is
 * replaced by a copy of working (the engine's 8-bit working page); the
 * copy is made before the old data are released, so a failure leaves the
 * caller's page as it was.
 * Answers 1; -1 when the lists cannot be allocated (nothing written) or
 * the zone records cannot (null in zones, the other outputs written);
 * the kernel's code when the page cannot be replaced (the lists handed
 * over, no zones). */
int RunZoningQuickMode(BitmapRecord* bitmap, const BitmapRecord* working, ZoningComponent* components, int count,
                       uint32_t options, VEXAZONEDATA** zones, int* zoneCount, int* ditheringType, int* dotMatrixType,
                       RECT** underlines, int* underlineCount, RECT** checkBoxes, int* checkBoxCount,
                       int** underlineTypes);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_MODES_H */
