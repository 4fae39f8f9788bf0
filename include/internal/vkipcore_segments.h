/* Text-like blocks of a binarized page (segments): 8-connected components
 * of its black pixels, joined along rows (letters into words, words into
 * titles) and kept when their size, fill and shape are plausible. */
#ifndef VKIPCORE_SEGMENTS_H
#define VKIPCORE_SEGMENTS_H

#include <cstdint>

#include "vkipcore.h"

static_assert(sizeof(SegmentRecord) == 40, "SegmentRecord is ten words");

/* The segments of an 8-bit binarized page (0 black, anything else
 * background; the page border never belongs to a segment). *segments
 * receives a new array (kernel allocator; null when none), *count its
 * length. With boundaries (ascending column ends, boundaryCount >= 1)
 * blocks join within their column and the gap ratio they imply is written
 * to *ratio; without them blocks join when their gap is below their height
 * x *ratio + 3. In order of left edge, a joined block taking the place of
 * its rightmost part. 1, 0 (no segment), -1 (memory) or a row read's code. */
int FindSegments(BitmapRecord* bitmap, SegmentRecord** segments, int* count, const int32_t* boundaries,
                 int boundaryCount, double* ratio);

/* The layout box of a list of blocks: left of the first, the smallest top,
 * the largest bottom, and the larger of the first block's right edge and
 * the other blocks' left edges. */
RECT SegmentLayoutBox(const SegmentRecord* segments, int count);

/* A header record usable for matching: at least one block, block 0 of
 * nonzero width and pixel count (the relative layout divides by them),
 * finite ratios. 1, -814 null, -13. */
int CheckSegmentHeader(const SegmentHeaderInfo* header);

/* Steps of filled processing after the segment finder: the found blocks
 * (sorted by top here, their examined flags used) searched for rows that
 * repeat at least 70 % of the header's blocks at its relative positions,
 * the best-scoring candidate's header rectangle and its score. 1, 0 (no
 * candidate), -13 (a rectangle outside the int range), -1 (memory). */
int MatchHeaderSegments(const SegmentHeaderInfo* header, SegmentRecord* found, int n, RECT* rect, double* score);

#endif /* VKIPCORE_SEGMENTS_H */
