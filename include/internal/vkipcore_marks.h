/* The registration-mark detector: skeleton points, their clean-up, and the
 * size and shape tests of a T mark, shared by the mark exports. */
#ifndef VKIPCORE_MARKS_INTERNAL_H
#define VKIPCORE_MARKS_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace vkip {

/* A point of an analysed bitmap. */
struct MarkPoint {
  int32_t x;
  int32_t y;
};

/* Lists are kernel region memory (FreeRegionMemory); an empty list is a
 * null pointer with count 0. */
void FreeMarkPoints(MarkPoint* points);

/* End and branch points of the one-pixel skeleton read through a mode-130
 * row reader (nonzero samples are skeleton), inside the bounds of the
 * bitmap's region, in scan order. An end point has one run of one or two
 * neighbours, a branch point three runs of at most two. 1, -2, -13 (a null
 * output), -1, or the reader's code. */
int FindMarkPoints(BitmapRecord* bitmap, MarkPoint** ends, uint32_t* endCount, MarkPoint** branches,
                   uint32_t* branchCount);

/* A branch point with exactly two end points closer than distanceTimes10 / 10
 * pixels becomes one end point at its own place (a short spur). New lists;
 * 1, -13, -1. */
int MergeSpurs(const MarkPoint* ends, const MarkPoint* branches, uint32_t endCount, uint32_t branchCount,
               MarkPoint** newEnds, MarkPoint** newBranches, uint32_t* newEndCount, uint32_t* newBranchCount,
               uint32_t distanceTimes10);

/* Every end and branch point closer to each other than the distance go.
 * New lists; 1, -13, -1. */
int RemoveClosePairs(const MarkPoint* ends, const MarkPoint* branches, uint32_t endCount, uint32_t branchCount,
                     MarkPoint** newEnds, MarkPoint** newBranches, uint32_t* newEndCount,
                     uint32_t* newBranchCount, uint32_t distanceTimes10);

/* The bitmap's region (bounds given, right and bottom exclusive) has the
 * size, aspect and thin fill of a mark: 1 pass, 0 fail. */
int CheckMarkRegionSize(const BitmapRecord* bitmap, uint32_t minSize, uint32_t maxSize, uint32_t W, uint32_t H,
                        const RECT& bounds);

/* The bitmap's region holds a T of the expected proportions: 1, else 0.
 * The bitmap (a work copy) is changed. */
int CheckTShape(BitmapRecord* bitmap, uint32_t W, uint32_t H);

/* Searches one area bitmap for up to `wanted` marks; `points` receives them
 * (area coordinates), *found their number. The area comes back as it was.
 * Progress is reported through `progress` as base + step (k + 1) / n. */
int SearchMarksInRect(BitmapRecord* area, uint32_t minSize, uint32_t maxSize, uint32_t W, uint32_t H,
                      uint32_t wanted, uint32_t* found, POINT* points, ProgressState* progress, int step,
                      int base);

/* 1 when the padded area (a one-pixel frame of colour 0 around the tested
 * pixels) holds a mark, 0 when not, -2, -1, or a progress answer. */
int IsRegMarkCore(BitmapRecord* paddedArea, uint32_t minSize, uint32_t maxSize, uint32_t W, uint32_t H);

}  // namespace vkip

#endif /* VKIPCORE_MARKS_INTERNAL_H */
