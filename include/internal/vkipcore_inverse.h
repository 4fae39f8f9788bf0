/* The inverse-region pre-pass of the tiled document binarizer.
 *
 * On colour pages of fine scans with clean white margins the pre-pass finds
 * the large non-white regions of a grey copy of the page (RegionRecord, in
 * vkipcore_binarize.h), decides which of them come out solid black (inverse
 * candidates), and builds per candidate an override mask that keeps the
 * binarizer's result where framed boxes, grids and text lines are and puts
 * white into its large holes.
 *
 * Rectangles of the records are in corner coordinates (left = first column,
 * top = first row - 1, right = last column + 1, bottom = last row). The
 * finder rectangles below are inclusive column and row bounds.
 *
 * Override mask of a record: right - left bytes per row and bottom - top
 * rows; byte (x, y) belongs to page pixel (left + x, top + 1 + y), so the
 * mask covers exactly the region's pixel rows top + 1 .. bottom
 * (OverrideMaskRect gives it as a Windows rectangle). 0 = black, 254 =
 * white, 255 = the binarizer's result. The block has (right - left + 1) x
 * (bottom - top + 1) bytes. */
#ifndef VKIPCORE_INVERSE_H
#define VKIPCORE_INVERSE_H

#include <cstdint>

#include "vkipcore_binarize.h"
#include "vkipcore_platform.h"

/* 1 when the page (24 or 32 bits, shorter side at least 1500, 300 dpi or
 * more both ways) has pure white margins with hardly any near-white pixels,
 * 0 when not; a negative code when a histogram, region or row call or an
 * allocation failed. *level is 255 in every case. May rewrite the page's
 * bytes 254 as 255 (a spike at 254 in the page histogram). The page's
 * region is used as scratch and put back as it was. */
int DetectCleanWhiteBackground(BitmapRecord* page, uint8_t* level);

/* The components of an 8-bit grey bitmap inside rect (inclusive bounds)
 * as a RegionRecord array (count + 5 records, the last five unused) with
 * their peak and edge levels. Options as FindComponentsInGrayRows. 1; with
 * no component the outputs are left alone; -1 when memory runs out (outputs
 * left alone, everything released). */
int CollectRegionRecords(BitmapRecord* grey, uint8_t level, RegionRecord** records, int* count,
                         int inversion, int sideCounts, int clamp, int holeList, RECT rect);

/* Sets inverseCandidate on the records that are to come out solid. 1, or
 * -1 when memory runs out (no flag changed when the work arrays fail). */
int ClassifyInverseCandidates(BitmapRecord* grey, RegionRecord* records, int count);

/* Takes out of the records the inverse candidates whose edges fade out
 * (stains, smudges): a quarter of their rectangle's perimeter or more in
 * boundary pixels within 8 grey levels of the background, with no pixel 32
 * levels below the background within four pixels. Printed blocks, and
 * letters touching a stain, drop within a few pixels. Their histograms and
 * holes are freed and the records after them move up; *count is the new
 * count. 1, or a row call's code or -1 when memory runs out (records as
 * they were). */
int DropSoftEdgedCandidates(BitmapRecord* grey, RegionRecord* records, int* count, uint8_t background);

/* Builds the override masks of the candidates and sets inverseConfirmed.
 * *total (when given) receives the candidates' pixel count. 1; -13 for a
 * bitmap that is not 8-bit; -1 no memory; a nested call's code. The grey
 * bitmap ends without a region. */
int ProcessInverseRegions(BitmapRecord* grey, RegionRecord* records, int count, uint8_t background,
                          int64_t* total);

/* 1 when the records look like a grid of framed boxes of similar heights. */
int IsBoxGrid(const RegionRecord* records, int count, int pageWidth, int pageHeight);

/* Sets characterLike on the character-sized records that are no candidates. */
void MarkCharacterRegions(BitmapRecord* grey, RegionRecord* records, int count);

/* Ascending order of two int32 values for qsort. */
int CompareInts(const void* a, const void* b);

#endif /* VKIPCORE_INVERSE_H */
