/* Check-box and graphic candidates of the advanced zoning engine.
 *
 * Three blocks that the engine calls at fixed points:
 *  - BuildCheckBoxCandidates, after the components are filed in the bucket
 *    store: gathers the check-box candidates of the four producers, drops
 *    duplicates, adds same-size squares found beside them, wipes the boxes
 *    from the page copies and, when asked, hands the rectangles out;
 *  - BuildGraphicCandidates, after the line and column stages: repeated
 *    squares become non-text, large components become graphic candidates,
 *    small ruled tables inside a graphic are dropped, underlines touching a
 *    graphic are removed;
 *  - ApplyFinalGraphicRules, at the end of the text analysis: merges
 *    overlapping graphic candidates and applies the whole-page graphic rule.
 *
 * Rectangles are inclusive; areas are (right - left + 1) x (bottom - top + 1).
 * Every neighbourhood search reads the bucket store row by row. */
#ifndef VKIPCORE_ZONING_CANDIDATES_H
#define VKIPCORE_ZONING_CANDIDATES_H

#include <cstdint>

#include "vkipcore_ruledtables.h"
#include "vkipcore_underline.h"
#include "vkipcore_zones.h"
#include "vkipcore_zoning_components.h"

namespace vkip_zoning {

/* Option bits read by these blocks (the engine's option word). */
constexpr int32_t kCandidateGraphics = 0x2;          /* graphic candidates are built */
constexpr int32_t kCandidateBandTest = 0x200;        /* band test of the check boxes */
constexpr int32_t kCandidateCheckBoxes = 0x10000;    /* check-box handling and output */
constexpr int32_t kCandidateWholePage = 0x40000;     /* whole-page graphic rule */
constexpr int32_t kCandidateMergeGraphics = 0x400000; /* small tables in graphics dropped, graphics merged */

/* The check-box candidates of the four producers, each an array and its
 * count (null with 0 when the producer gave none); the records' own kinds
 * are not read, the kind is the producer's. */
struct CheckBoxSources {
  const CheckBoxRecord* tableArea;   /* kind 0: the table-area pass */
  int32_t tableAreaCount;
  const CheckBoxRecord* components;  /* kind 1: the component pass */
  int32_t componentCount;
  const CheckBoxRecord* ruledTables; /* kind 2: the ruled-table detector */
  int32_t ruledTableCount;
  const CheckBoxRecord* tableBoxes;  /* kind 3: the check boxes extracted from table cells */
  int32_t tableBoxCount;
};

/* The working list of check-box candidates (owned, VK_FREE on `records`). */
struct CheckBoxList {
  CheckBoxRecord* records; /* room for the four counts + 100 */
  int32_t count;
  int32_t capacity;
};

/* ----- the check-box block ----- */

/* The whole check-box block.
 *  sources        the four producers' candidates;
 *  store          the bucket store with the components filed by top;
 *  pageWidth/Height  W and H of the working page;
 *  workingPage    the working page (8-bit grey), wiped of the boxes;
 *  tableBitmap    the ruled tables' bitmap, or null;
 *  ruledTableCount  T: live ruled tables that are not dropped;
 *  options        the engine's option word (0x200, 0x10000 read);
 *  checkBoxes, checkBoxCount  optional outputs (both or neither): with
 *                 0x10000 a VK_ALLOC'ed array of the accepted rectangles
 *                 and their number (null and count untouched when that
 *                 allocation fails); otherwise not written.
 * Sets isCheckBox of the components taken as squares. 1, or -1 when the
 * candidate list cannot be allocated (nothing left allocated). */
int BuildCheckBoxCandidates(const CheckBoxSources& sources, ComponentBuckets* store, int pageWidth, int pageHeight,
                            BitmapRecord* workingPage, BitmapRecord* tableBitmap, int ruledTableCount, int options,
                            RECT** checkBoxes, int* checkBoxCount);

/* The steps of the block, in the order it runs them. */

/* Allocates the list and copies kinds 0 and 1, then 2 and 3 when the rule
 * allows (kinds 0/1 present, 3 or more ruled-table boxes, or a page side of
 * at most 200). 1 (an empty list when every count is 0), or -1 without
 * memory. */
int GatherCheckBoxCandidates(const CheckBoxSources& sources, int pageWidth, int pageHeight, CheckBoxList* list);
/* Of two candidates that share more than half of the smaller area: a
 * ruled-table one (kind 2 or 3) gives way to one of kind 0 or 1, and of two
 * from different producers of the same side the later in list order gives
 * way; two of one producer both stay. */
void RejectDuplicateCheckBoxes(CheckBoxList* list);
/* Rejects a candidate with two or more text-sized components in the band
 * below it (from its bottom down half its height, rows clipped to the page). */
void RejectCheckBoxesOverText(CheckBoxList* list, ComponentBuckets* store);
/* Appends, as kind 4, at most 100 components of the same size and shape
 * found in the row and column bands of the kind-1 candidates (isCheckBox
 * marks them taken). Skipped without memory. The number appended. */
int AppendSimilarSquares(CheckBoxList* list, ComponentBuckets* store, int pageWidth, int pageHeight);

/* ----- the graphic block ----- */

/* The whole graphic block.
 *  components, componentCount   the component array;
 *  page           the 8-bit working page the graphic candidates grow over
 *                 (GrowGraphicsOverDither), or null;
 *  pageWidth/Height  W and H;
 *  options        the engine's option word (0x2, 0x400000 read);
 *  tables, tableCount  the ruled tables (null with 0 when there are none);
 *  ruledTableCount  in/out: T, lowered by each small table dropped;
 *  tableBitmap    the ruled tables' bitmap, or null (dropped tables are
 *                 painted white in it);
 *  underlines     the underline list, or null;
 *  graphics, graphicCount  out: a VK_ALLOC'ed array of graphic candidates
 *                 (room for one more than the count) and their number; null
 *                 and 0 without option 0x2.
 * Sets textClass/isLarge of repeated squares and isGraphicCandidate of
 * every component (with 0x2). 1, or -1 when the candidates cannot be
 * allocated (null and 0 written). */
int BuildGraphicCandidates(ZoningComponent* components, int componentCount, const BitmapRecord* page, int pageWidth,
                           int pageHeight, int options, RuledTable* tables, int tableCount, int* ruledTableCount,
                           BitmapRecord* tableBitmap, UnderlineList* underlines, ZoneCandidate** graphics,
                           int* graphicCount);

/* Grows each of the n graphic candidates side by side, a speck size at a
 * time, over the strips of the 8-bit page beside it in which ink lies in
 * nine of ten speck-sized cells: the light part of a dithered picture
 * breaks into specks too small to be traced, and this joins it to the zone
 * of the dense part. A candidate that then lies wholly inside a grown one
 * leaves the list (the others keep their order) and n is lowered. Nothing
 * grows without a page (null, or not 8-bit). 1, or -1 without memory. */
int GrowGraphicsOverDither(const BitmapRecord* page, int pageWidth, int pageHeight, ZoneCandidate* graphics,
                           int* graphicCount);

/* Repeated squares: with more than 20 components, every height of at least
 * 5 % of the longer page side held by more than 20 near-square components
 * makes the near-square components of about that height non-text
 * (textClass 0, isLarge 1). Skipped without memory. */
void MarkRepeatedSquares(ZoningComponent* components, int componentCount, int pageWidth, int pageHeight);

/* ----- the final graphic rules ----- */

/* The final rules on the graphic candidates.
 *  graphics, graphicCount  in/out: the candidates (merged in place with
 *                 0x400000; the count shrinks);
 *  pageWidth/Height  W and H;
 *  options        the engine's option word (0x40000, 0x400000 read);
 *  lines, lineCount  the text lines (the first one is absorbed when the
 *                 page becomes one graphic);
 *  componentCount  in/out: set to 0 when the page becomes one graphic;
 *  averageLineHeight  in/out: N, set to 0 when the page becomes one
 *                 graphic and there are text lines.
 * Returns 1 when the page became one graphic, else 0. */
int ApplyFinalGraphicRules(ZoneCandidate* graphics, int* graphicCount, int pageWidth, int pageHeight, int options,
                           TextLineRecord* lines, int lineCount, int* componentCount, int* averageLineHeight);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_CANDIDATES_H */
