/* Page slicing (src/geometry/page_slicing.cpp): the stages of V_SliceBitmap
 * on the reduced page, for the tests.
 *
 * SliceRecord: a rectangle of the reduced page (inclusive extents), its
 * origin (0 a whole object, 1 a piece of a split wide object; 1 or 2 for
 * group records), its top, bottom, left and right margins and its kind
 * (0 slice candidate, 1 row group, 2 column group). */
#ifndef VKIPCORE_SLICING_H
#define VKIPCORE_SLICING_H

#include <cstdint>
#include <vector>

#include "vkipcore.h"

namespace vkip_slicing {

struct SliceRecord {
  RECT rect;
  int origin;
  int top, bottom, left, right;
  int kind;
};

/* An 8-bit plane of samples; nonzero samples are object pixels. */
struct SlicePlane {
  int width = 0, height = 0;
  std::vector<uint8_t> px;
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * width + x]; }
};

/* Reads an 8-bit bitmap into a plane. 1 or the row reader's code. */
int LoadSlicePlane(const BitmapRecord* b, SlicePlane* plane);

/* Flood fill (8-connected) from the seed, erasing what it reaches: the
 * extent of the reached pixels (left, top the smallest, right, bottom the
 * largest x and y; it starts as (width, height, 0, 0), so a lone pixel
 * leaves it empty) and the density flag (reached x 100 / area >= 35).
 * 1, or -13 for a seed outside the plane. */
int SeedObjectExtent(SlicePlane& plane, int x, int y, RECT* extent, int* dense);

/* The number of non-empty extents of the plane (erased). */
int CountObjectExtents(SlicePlane& plane);

/* The kind-0 candidates of a prepared page (8-bit, objects nonzero): dense
 * objects of at least a quarter percent of the page, an object much wider
 * than the page's proportions split into equal pieces. 1 or a code. */
int CollectSliceCandidates(const BitmapRecord* page, std::vector<SliceRecord>* list);

/* Row groups (columns: the axes exchanged) of the candidate rectangles:
 * overlapping records whose heights lie within a ratio of 0.33 .. 3.3 merge
 * while their union meets no other active record. */
void GroupRects(const std::vector<RECT>& rects, bool columns, std::vector<RECT>* groups);

/* The dominant near-horizontal (orientation 0) or near-vertical (1) line
 * of an 8-bit bitmap by a ten-angle Hough transform: its row at the first
 * column (its column at the first row). 1, -2 null bitmap, -1 memory. */
int FindDominantLine(const BitmapRecord* bitmap, int* position, int orientation);

}  // namespace vkip_slicing

#endif /* VKIPCORE_SLICING_H */
