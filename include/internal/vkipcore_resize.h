/* Resizing engines behind V_SizeBitmapInterpolate.
 *
 * Rows travel through row readers in mode 2: 8- or 16-bit samples, one or
 * three a pixel. 16-bit rows of one sample are signed when the source has
 * the signed flag; three-sample rows are always unsigned.
 *
 * - Bilinear and area engine (method 17): a growing axis is interpolated
 *   linearly, a shrinking one averaged by area (weights of 1/1024 with a
 *   carried remainder) or, at half the length or less, by whole boxes.
 * - Stepping engines (method 18): a shrinking axis is point-sampled, a
 *   growing one repeats each pixel or row with one half-and-half blend with
 *   the next in each repeated run. Integer stepping only.
 *   Both families take (source, new bitmap of the new size, W, H), read
 *   every source row they need and write every new row once, in order, and
 *   change neither record.
 * - Resampling engines (methods 5 to 16): separable filter kernels with
 *   contribution tables, a window of horizontally resampled rows, and the
 *   caller's bitmap replaced on success (left as it was on failure). */
#ifndef VKIPCORE_RESIZE_H
#define VKIPCORE_RESIZE_H

#include <cstdint>

#include "vkipcore.h"

/* ---------------- Direction of a resize (methods 17 and 18) ---------------- */

enum ResizeDirection {
  RESIZE_GROW = 0,            /* W >= w, H >= h */
  RESIZE_WIDER_SHORTER = 1,   /* W > w, H < h */
  RESIZE_SHRINK = 2,          /* W <= w, H <= h (not both equal) */
  RESIZE_NARROWER_TALLER = 3  /* W < w, H > h */
};

/* The engine case for old size w x h and new size W x H. */
ResizeDirection ChooseResizeDirection(int32_t w, int32_t h, int32_t W, int32_t H);

/* ---------------- Bilinear and area engine ---------------- */

int BilinearResizeGrow(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);
int BilinearResizeShrink(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);
int BilinearResizeWiderShorter(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);
int BilinearResizeNarrowerTaller(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);

/* Area tables of a shrinking axis of n samples to m (m <= n). half is
 * trunc(n / 2); step is m / n in moderate mode (m > half), n / m in box mode.
 * E: m ints, the last source sample of each destination sample. Moderate
 * mode only: A, n ints, the part of each source sample falling into the
 * destination sample ending at or after it; C, m ints zeroed by the caller,
 * the part of source sample E[k - 1] carried into destination sample k.
 * Weights in 1/1024. */
void BuildAreaTables(int32_t m, int32_t n, int32_t half, int32_t* E, int32_t* A, int32_t* C, double step);

/* Positions of a growing axis of n samples to m: P[i] = i * step summed in
 * double precision, the last one set to m - 1 exactly; n = 1 gives the two
 * entries 0 and m - 1. P holds max(n, 2) doubles. Returns the step. */
double BuildGrowPositions(int32_t n, int32_t m, double* P);

/* Weights of the upper row for each of the m destination rows of a growing
 * axis of n rows (U holds m ints, 1/1024). */
void BuildUpperRowWeights(int32_t* U, int32_t n, double step, const double* P);

/* ---------------- Stepping engines ---------------- */

int BresenhamGrowBoth(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);
int BresenhamGrowHeight(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);
int BresenhamGrowWidth(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);
int BresenhamShrinkBoth(BitmapRecord* source, BitmapRecord* destination, int32_t W, int32_t H);

/* ---------------- Resampling engines ---------------- */

/* One contribution: the source index (sample offset in a row, or window
 * slot) and its weight in 1/1024. */
struct ContributionEntry {
  int32_t index;
  int32_t weight;
};

/* The kernel of a resampling method (5..16) at x; 0 for other methods. */
double ResampleKernel(int method, double x);
/* The support radius an engine passes for a method (5..16); 0 otherwise. */
double ResampleSupport(int method);

/* Fills the table of one axis for n destination samples from a source of
 * sourceSize: count[i] entries of destination i start at entries[i * stride];
 * sum[i] is their weight sum. step multiplies the source index (samples per
 * pixel in the horizontal table). windowMode 1 builds the vertical table:
 * indexes are window slots (source row minus the rows the window has moved
 * on, -1 becoming spareSlot, with firstWindowRow the last row preloaded) and
 * last[i] the last source row destination row i needs. */
void BuildContributions(int32_t n, int32_t step, int32_t stride, int32_t sourceSize, int windowMode,
                        int32_t firstWindowRow, int method, int32_t* count, int32_t* sum, int32_t* last,
                        ContributionEntry* entries, int32_t spareSlot, double support);

/* Methods 5..10 (kernels without negative lobes) and 11..16 (clamped to the
 * sample range). On success the caller's record describes the resized
 * bitmap (same depth and colour order); on failure it is as it was. 1, -1
 * memory, or the code of a failing kernel or row call; -13 for a method of
 * the other engine. */
int MiddleSpeedResize(BitmapRecord* bitmap, int32_t width, int32_t height, int method);
int SlowSpeedResize(BitmapRecord* bitmap, int32_t width, int32_t height, int method);

#endif /* VKIPCORE_RESIZE_H */
