/* Zoning: the grid-table step of the advanced engine, at full size.
 *
 * The step works on a copy of the engine's 1-bit working copy: borders are
 * removed from the copy when its edges carry ink (pages below 1100 x 1000),
 * the copy is made top-left, its byte mask and the mirrored and transposed
 * search pages are built once, FindGridTables runs at full size and every
 * table is refined (RefineTableFullSize). The table list is then cleaned:
 * tables of no cell go, and unless kZoneOneCellTables is set so do tables
 * of one cell and large two- or three-cell frames. The surviving tables are
 * painted white on the working copy, and an 8-bit grey copy of the working
 * copy taken before that (the table bitmap) is kept for the later steps. */
#ifndef VKIPCORE_ZONING_GRIDPATH_H
#define VKIPCORE_ZONING_GRIDPATH_H

#include <cstdint>

#include "vkipcore_zones.h"

namespace vkip_zoning {

/* What the grid-table step hands to the engine. A zero-filled record holds
 * nothing; ReleaseGridTablePath frees what it holds. */
struct GridTablePath {
  /* The table list: kMaxGridTables zero-filled records of which the first
   * tableCount are the kept tables (kind kKindTable, rectangle, grid,
   * corners). Its grids are the release copy's: never free them through
   * this list. */
  ZoneCandidate* tables;
  /* Byte copy of the table list taken after the refinement, before the
   * clean-up: every grid the step built, freed through it exactly once
   * (FreeCandidateArrays(releaseCopy, tables)). */
  ZoneCandidate* releaseCopy;
  int32_t tableCount;
  /* 8-bit grey duplicate of the working copy with its tables, top-left.
   * Made only when tableCount > 0; otherwise a zero record (no data). */
  BitmapRecord tableBitmap;
};

/* Runs the grid-table step.
 *   page:      the caller's page (size and resolutions for the finder);
 *   working:   the engine's 1-bit working copy, top-left; the kept tables
 *              are painted white on it (untouched when none is kept, and
 *              on every failure but one of the erasure itself);
 *   options:   the engine's option word (kZoneOneCellTables keeps one-cell
 *              tables, kZoneSingleThread searches on the calling thread);
 *   smallPage: nonzero for a page narrower than 450 or lower than 600
 *              (smaller border width);
 *   out:       receives the results; it is zero-filled first.
 * Returns 1 (VKIP_OK), -814 (a null argument), -1 (memory or a failed row
 * expansion), -13 (a working copy in a view outside 1 to 8) or the code of
 * the failing kernel call, border removal, line search (a failing worker
 * included), refinement or erasure. On failure everything the step made is
 * freed and *out is left zero-filled. */
int RunGridTablePath(BitmapRecord* page, BitmapRecord* working, uint32_t options, int smallPage,
                     GridTablePath* out);

/* The dense-lines step, for a page with very many ruling lines: the main
 * block of ink of the 8-bit working copy (FindMainInkBlock, which needs it
 * to span half the page both ways) becomes one solid block for the
 * component pass: the block grown by one pixel (clipped to the page) is
 * painted white, then the block itself black. *filled (may be null)
 * receives 1 when a block was painted, else 0. 1 or the failing call's
 * code. */
int FillDenseLineBlock(BitmapRecord* working, int32_t* filled);

/* Frees every grid (through the release copy), both candidate arrays and
 * the table bitmap, and zero-fills the record. Null is harmless. */
void ReleaseGridTablePath(GridTablePath* path);

}  // namespace vkip_zoning

#endif
