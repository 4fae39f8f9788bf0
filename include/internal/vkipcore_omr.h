/* Optical mark reading: the zone reader and its mark classifier, the
 * typical-width search of the sheet analysis, the timing-column search and
 * the straight-edge test of a strip with its two line fits. */
#ifndef VKIPCORE_OMR_INTERNAL_H
#define VKIPCORE_OMR_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

namespace vkip {

/* The opening tests of the page-analysis exports: the bitmap and the
 * required out pointers before anything is read (-814), then the data
 * (-144), direct addressing (-13) and the record size (-789). */
inline int CheckOmrPage(const BitmapRecord* b, bool outsGiven = true) {
  if (b == nullptr || !outsGiven) return VKIP_ERR_NULL;
  VKIP_TRY(CheckAllocated(b));
  if (!IsAddressable(b)) return VKIP_ERR_PARAM;
  return CheckRecordSize(b);
}

/* The largest component of a trimmed zone copy: its pixel count and its
 * rectangle (right and bottom exclusive) in the copy's coordinates. */
struct OmrMarkCandidate {
  int32_t index;
  int32_t pixelCount;
  int32_t left, top, right, bottom;
};

/* Reads one zone (its grown rectangle) of a top-left page into _nState and
 * _uConfidence. The status callback stays muted throughout. 1 or the code
 * of the first failing step. */
int ReadOmrZone(BitmapRecord* bitmap, OmrZoneRecord* zone, int32_t flags);

/* State and confidence from the candidate inside the 1-bit copy (whose
 * region it replaces); fillLevel is flags & 0xF0. 1 or a region or
 * histogram code. */
int ClassifyOmrMark(BitmapRecord* copy, OmrZoneRecord* zone, const OmrMarkCandidate& candidate, int fillLevel);

/* Index of the record whose right - left has the most records (itself
 * included) within 3 pixels of it; the first on ties; -1 when n is 0. */
int FindMostCommonWidth(const ObjectRecord* records, int n);

/* The timing bars of one strip (any depth; made 8-bit grey and binarized
 * in place): *list gets a new array of *count inclusive rectangles sorted
 * by top, or null and 0 when the strip holds no pattern. 1 or an error. */
int FindTimingColumn(BitmapRecord* strip, RECT** list, int32_t* count);

/* Sets *flag to 1 when the 8-bit grey strip holds a straight edge along its
 * long side, else 0. pixelBuffer holds the strip's stored rows, scratch
 * 4 x the long side bytes. 1 or the row copy's code. */
int IsStripStraightEdge(BitmapRecord* strip, uint8_t* pixelBuffer, uint8_t* scratch, int32_t* flag);

/* position = a + b x i through the points (i, positions[i]), i = 0..n-1,
 * whose position is not negative (-1 marks an index without an edge
 * sample); coefficients = (a, b). 1, or 0 when the normal matrix is
 * singular (fewer than two points). */
int FitLeastSquaresLine(const int16_t* positions, int n, float* coefficients);

/* The three-group resistant line through the points (i, positions[i]) whose
 * mask value exceeds 13, i = 0..n-1. 1, or 0 with fewer than six points or
 * when the outer groups share their median index; -1 memory. */
int FitResistantLine(const uint8_t* mask, const int16_t* positions, int n, float* coefficients);

/* Inverts a 2 x 2 matrix (row order) in place: 1, or 0 when singular. */
int InvertMatrix2x2(double* m);

/* Order of i16 values for the standard sort. */
int CompareInt16(const void* a, const void* b);

}  // namespace vkip

#endif /* VKIPCORE_OMR_INTERNAL_H */
