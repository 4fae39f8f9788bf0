/* The advanced zoning engine's line sweep and component refinement: the
 * merging of text lines that belong together, the cutting of lines that
 * run across each other, and the stages that classify, link, group, cut
 * and draw the components themselves. */
#ifndef VKIPCORE_ZONING_LINES_H
#define VKIPCORE_ZONING_LINES_H

#include <cstdint>

#include "vkipcore_zoning_components.h"
#include "vkipcore_zoning_refine.h"

namespace vkip_zoning {

/* Records of the work array the merge sweep hands out. */
constexpr int kLineWorkRecords = 1024;

/* ----- the merge sweep ----- */

/* ResummarizeLine (vkipcore_zoning_refine.h) rebuilds a joined line. */

/* One sweep over the rows of a store filed with FileComponentsByLineTop:
 * folds small lines into the lines that hold them, joins lines of nearly
 * one height, and cuts lines that cross each other. The new pieces are
 * records of *work (kLineWorkRecords, zeroed, the caller's to free) from
 * index 0; the result is their number. *largest takes the largest group
 * count seen. Without memory for the work array the result is 0 and *work
 * null. */
int MergeTextLines(ComponentBuckets* store, int pageWidth, int pageHeight, int largestGroups,
                   TextLineRecord** work, int* largest);
/* Sets the item's countdowns for row y and column x and files it in the
 * bucket of its line's top when that bucket has a free slot. 1 when the
 * line covers row y and column x, else 0. */
int RegisterLinePiece(ZoningComponent* item, int y, int x, ComponentBuckets* store);

/* ----- line splitting ----- */

/* Three values per gap between two consecutive groups of a line. */
struct GapRecord {
  int32_t start; /* right of the group before + 1 */
  int32_t end;   /* left of the group after - 1 */
  int32_t span;  /* end - start */
};
static_assert(sizeof(GapRecord) == 12, "GapRecord is three words");

/* Cuts the lines of items a and b at their common wide gaps and, for lines
 * of very different heights or classified groups, where one line reaches
 * in between the groups of the other. The new records go to work[first]
 * onward (their number is the result); the pieces of both lines are the
 * first result + 2 entries of pieces, which must hold 2 + both group
 * counts. */
int SplitLinePair(ZoningComponent* a, ZoningComponent* b, int pageWidth, TextLineRecord* work, int first,
                  TextLineRecord** pieces);
int FindCommonGaps(TextLineRecord* la, TextLineRecord* lb, int pageWidth);
int BuildLineProfile(const TextLineRecord* line, GapRecord* gaps, uint8_t* profile, int pageWidth);
int MarkCommonGaps(TextLineRecord* la, TextLineRecord* lb, const GapRecord* gapsA, const GapRecord* gapsB,
                   const uint8_t* profileA, const uint8_t* profileB, int pageWidth);
int MarkWideGaps(TextLineRecord* line, const GapRecord* gaps, const uint8_t* combined, int pageWidth, float threshold);
int MarkCrossingSplits(TextLineRecord* la, TextLineRecord* lb);
int SplitLineAtMarks(TextLineRecord* line, TextLineRecord* work, int index);


/* ----- component refinement ----- */

/* Counts what lies inside and touches the large and graphic components,
 * then sorts every component into text, graphic or candidate graphic.
 * pictureSwitch: the engine's option 0x400000. */
void ClassifyLargeComponents(int count, ZoningComponent* components, int width, int height, int pictureSwitch);
/* Links each component to its right neighbour on the same text line, one
 * bucket row at a time; *out is set to 0. */
void LinkComponentsAlongRows(ComponentBuckets* store, int width, int height, int* out);
/* Links b after a when they sit on one line close enough; 1 when the pair
 * ends the current run of the sweep, else 0. */
int LinkAdjacentComponents(ZoningComponent* a, ZoningComponent* b);
/* Paints the two page-edge strips white when the components inside them
 * are much smaller than the others. */
void EraseEdgeStrips(const ZoningComponent* components, int count, BitmapRecord* page);
/* The width of the edge strips on a page of this width. */
int EdgeStripWidth(int pageWidth);
/* Sums each chain of linked components into its head (and each lone text
 * component into itself), paints lone rule-like components white, and
 * counts chains and singles. */
void CountComponentGroups(BitmapRecord* page, ZoningComponent* components, int count, int* chains, int* singles);
/* 1 when the page's text lines look like those of a picture (few
 * components per line, or mostly tiny lines); 0 otherwise or without
 * memory. */
int IsPicturePage(const TextLineRecord* lines, int count, int pageHeight);
/* Cuts every overlapping smaller component into its parts outside the
 * larger one (appended while count + 5 < capacity); the new count. */
int SplitOverlappingComponents(ZoningComponent* components, int count, int capacity);
/* Keeps only the pixels of the surviving components of the store (by
 * bucket row) on the 8-bit page and packs it into the caller's 1-bit
 * bitmap of the same size. 1, or -1 without memory (nothing drawn). */
int DrawComponentImage(ComponentBuckets* store, int width, int height, BitmapRecord* page, BitmapRecord* bitmap);

/* Turns big text-like components into graphics, pairs sparse overlapping
 * ones, and merges the big components that lie in or near each other (four
 * passes). thinSwitch: option 0x200. The big components of the last pass. */
int ClassifyBigComponents(ZoningComponent* components, int count, int width, int height, int thinSwitch);
/* groupClass 1 on the groups that lie mostly on a big component (one not
 * nearly as large as the page), 0 on the others. */
void MarkGroupsOnGraphics(int count, const ZoningComponent* components, ComponentGroup* groups, int groupCount,
                          int width, int height);
/* The sum of the coarse grid's bytes under every component rectangle. */
int64_t SumCoarseInk(const ZoningComponent* components, int count, const PageGridContext* context);
/* Frees count nodes of a component list and the node after them. */
void ReleaseComponentList(ComponentListNode* first, int count);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_LINES_H */
