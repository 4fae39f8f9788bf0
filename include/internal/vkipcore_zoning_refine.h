/* The advanced zoning engine's judgement of its text lines and the text
 * blocks built from the lines it keeps.
 *
 * Line stages: lines lying in big components are marked and measured,
 * lines standing side by side on one row are joined, lines on or inside
 * graphics and stray lines at the page edges are withdrawn (isAbsorbed 1;
 * no record is ever removed), and the page gets its text verdict. The
 * text-block stage then turns every kept line into one ZoningComponent
 * whose rectangle is the line grown by margins that stop at graphics,
 * solid blocks, excluded components and the page's text boundaries.
 *
 * A live line is one whose isAbsorbed is 0. A component is big when it is
 * large and not merged, or a sparse pair. Rectangles are inclusive. */
#ifndef VKIPCORE_ZONING_REFINE_H
#define VKIPCORE_ZONING_REFINE_H

#include <cstdint>

#include "vkipcore_zones.h"
#include "vkipcore_zoning_components.h"

namespace vkip_zoning {

/* ----- line records ----- */

/* The working words a rebuilt line or a new piece starts with: live, not
 * split, outside big components, merge toggle and work word C at 1. */
inline void ResetLineWorkWords(TextLineRecord* line) {
  line->hasSplitMarks = 0;
  line->isAbsorbed = 0;
  line->inBigComponent = 0;
  line->workWordA = 0;
  line->mergeToggle = 1;
  line->workWordB = 0;
  line->workWordC = 1;
  line->mergedSideways = 0;
  line->meanStatC = 0;
}

/* Rebuilds a line's rectangle, sizes and sums from its head group along
 * the group chain (at most 200 groups), and resets its working words. */
void ResummarizeLine(TextLineRecord* line, ComponentGroup* head);

/* ----- line stages ----- */

/* inBigComponent of every line: 1 when more than 0.8 of the live line lies
 * inside a big component. */
void MarkLinesInBigComponents(int componentCount, const ZoningComponent* components, TextLineRecord* lines,
                              int lineCount);
/* nearestLineDistance of the live lines in big components: the least
 * distance of centres (the larger axis) to another such line, pairs of two
 * single-component lines left out; 100000 without a partner. */
void MeasureLineDistances(TextLineRecord* lines, int lineCount);
/* meanStatC of every line, then the component-weighted mean height of the
 * live lines outside big components (those of two or more components
 * first); *weight the component count behind it (0 from the fallback). */
int AverageLineHeight(TextLineRecord* lines, int lineCount, int* weight);
/* Joins live lines that stand side by side on one row; a contained line
 * with fewer components is absorbed. The switches are the text boundaries
 * found near the right and left page edges. */
void MergeSideBySideLines(int pageWidth, TextLineRecord* lines, int lineCount, int rightEdge, int leftEdge);
/* Hangs right's groups behind left's and folds right's values into left. */
void AppendLine(TextLineRecord* left, TextLineRecord* right);
/* Withdraws lines lying on big components that do not look like text; the
 * grey page (8 bits) serves the ring test. */
void DropLinesOnGraphics(const BitmapRecord* grey, int componentCount, const ZoningComponent* components,
                         TextLineRecord* lines, int lineCount, int w, int h, int averageHeight, int weight,
                         int pictureSwitch);
/* The same with the grey page made only when the first ring test needs
 * it: make(context) answers it, or null when it cannot be made (the ring
 * tests then count nothing, as when their row buffer cannot be had). A
 * page where no line reaches the ring test never holds the copy. */
struct GreyPageSource {
  const BitmapRecord* (*make)(void* context);
  void* context;
};
void DropLinesOnGraphics(const GreyPageSource& grey, int componentCount, const ZoningComponent* components,
                         TextLineRecord* lines, int lineCount, int w, int h, int averageHeight, int weight,
                         int pictureSwitch);
/* Ink bytes inside the line's rectangle and in the one-pixel ring around
 * it (rows above and below within its columns, the columns left and right
 * over the ring's rows). 1, or 0 when the page is missing or not 8 bits or
 * a row buffer cannot be allocated. */
int CountRingInk(const BitmapRecord* grey, const TextLineRecord* line, int* inside, int* above, int* left,
                 int* right, int* below);
/* Withdraws small lines inside busy big components. */
void DropLinesInsideGraphics(int componentCount, const ZoningComponent* components, TextLineRecord* lines,
                             int lineCount, int w, int h);
/* Counts short (two components or fewer) and long live lines, then trims
 * low short lines that run into the left or right page edge and drops
 * specks in the top corner band. */
void TrimEdgeLines(TextLineRecord* lines, int lineCount, int w, int h, int averageHeight, int* shortCount,
                   int* longCount);
/* The page's text verdict: 0 when its counted lines are mostly lone
 * components (then every line is withdrawn), else 1; 1 and nothing changed
 * when the working storage cannot be allocated. */
int HasTextLines(TextLineRecord* lines, int lineCount, int w, int h);

/* ----- text blocks ----- */

/* What the text-block stage needs of the page besides its lines. */
struct TextBlockInputs {
  int32_t w, h;
  int32_t averageHeight;
  int32_t trimFlag;             /* short lines outnumber long ones (TrimEdgeLines) */
  int32_t rightEdge, leftEdge;  /* text boundaries near the right and left page edges */
  float rightFraction, leftFraction;
  int32_t dithered;             /* the component pass pre-filtered the page */
  int32_t tallExemption;        /* option 0x100000 */
  const ZoneCandidate* candidates; /* graphic candidates */
  int32_t candidateCount;
  int32_t thinMode;             /* option 0x200: every live line is a block */
  const ComponentBuckets* store;   /* only rects and rectCount are read */
  int32_t uniform;              /* the boundary detector's uniform page */
  int32_t tables;               /* option 0x4 */
  const RECT* excluded;
  int32_t excludedCount;
  int32_t averageCellHeight;    /* of the ruled-table cells, 0 without */
  const RECT* solid;
  int32_t solidCount;
};

/* The page measures the text-block stage returns. */
struct TextBlockMeasures {
  int32_t blockCount;
  int32_t statCSum;       /* over the kept lines */
  int32_t statASum;       /* grows by the kept lines' statA */
  int32_t componentSum;   /* over the kept lines */
  float smallLineRatio;   /* small lines / max(big lines, 1), integer division */
};

/* Judges the live lines and writes one text block per kept line into
 * blocks (from the first record on, in line order): rectangle, sizes,
 * onBigComponent, blockComponentCount and topKept; lines it rejects get
 * isAbsorbed 1. Neither allocates nor fails. (The classic engine's
 * text-block stage of the same name lives in vkip_zoning::classic.) */
void BuildTextBlocks(TextLineRecord* lines, int lineCount, ZoningComponent* blocks, const TextBlockInputs& in,
                     TextBlockMeasures* out);

}  // namespace vkip_zoning

#endif /* VKIPCORE_ZONING_REFINE_H */
