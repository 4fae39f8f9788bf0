/* Document-corner detection, first stages: the edge map of a grey working
 * copy and the straight-line peaks of that map.
 *
 * Planes are w x h values, row-major, w values a row, no padding, row 0 at
 * the top; (x, y) is index y * w + x. Rectangles are inclusive on all four
 * sides; one with left == right stands for none.
 *
 * Fixed-point values are Q25: a real v is held as trunc(v * 2^25) in a
 * signed 64-bit integer. Products are 64-bit and only sums are shifted, so
 * the fixed form gives the same bits whatever the compiler does with floats.
 *
 * Neighbourhood code of a pixel: bit 3 (dx + 1) + (dy + 1) is set when the
 * pixel at (x + dx, y + dy) is nonzero, so bit 4 is the centre, bit 7 the
 * east, bit 3 the north neighbour. */
#ifndef VKIPCORE_DOCUMENT_EDGES_H
#define VKIPCORE_DOCUMENT_EDGES_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "vkipcore.h"

/* ---- Primitives ------------------------------------------------------------ */

/* The four thinning tables of the two-sub-iteration thinning, indexed by a
 * neighbourhood code: 1 where the centre is set and the condition holds. */
extern const std::array<uint8_t, 512> ThinCrossingTable;
extern const std::array<uint8_t, 512> ThinNeighbourTable;
extern const std::array<uint8_t, 512> ThinFirstPassTable;
extern const std::array<uint8_t, 512> ThinSecondPassTable;

/* Excluded rectangle of the convolutions (inclusive; left == right: none). */
struct EdgeExclusion {
  int32_t left, top, right, bottom;
};

/* Grey rows of an 8-bit bitmap into a plane (1, or -1 without memory or a
 * failing row read) and back (1 or the failing row write's code). */
int CopyRowsToBytes(BitmapRecord* bitmap, uint8_t* plane);
int CopyRowsToFloats(BitmapRecord* bitmap, float* plane);
int WriteBytesToRows(BitmapRecord* bitmap, const uint8_t* plane);

/* Adds to hist the 64-bin counts of the values (taken in single
 * precision) min/max-scaled to 0..63: bin trunc((v - min) 63 / (max - min)
 * + 0.5). A constant plane adds nothing. */
template <class T>
void AddScaledCounts64(const T* plane, size_t total, int32_t* hist) {
  if (total == 0) return;
  float lo = static_cast<float>(plane[0]), hi = lo;
  for (size_t i = 0; i < total; ++i) {
    const float v = static_cast<float>(plane[i]);
    if (v <= lo) lo = v;
    if (v >= hi) hi = v;
  }
  if (lo == hi) return;
  const float span = hi - lo;
  for (size_t i = 0; i < total; ++i) {
    const int32_t bin = static_cast<int32_t>((static_cast<float>(plane[i]) - lo) * 63.0f / span + 0.5f);
    ++hist[bin < 0 ? 0 : bin > 63 ? 63 : bin];
  }
}

/* 64 counts of the values min/max-scaled to 0..63 (all 0 for a constant
 * plane); the caller frees them with FreeMemory. Null without memory. */
int32_t* ScaledHistogram64(const float* plane, int32_t w, int32_t h);

/* Codes of the nonzero pixels of the interior (1..w-2, 1..h-2); other
 * entries of the code plane are left as they are. */
void NeighbourhoodCodes(const uint8_t* plane, int32_t* codes, int32_t w, int32_t h);

/* out = sqrt(gx^2 + gy^2) divided by the largest value; 0 (with the
 * unscaled values kept) when that is 0, else 1. */
int NormalizedMagnitude(float* out, const float* gx, const float* gy, int32_t w, int32_t h);

/* Column convolution with Q25 taps over rows half..h-1-half (half =
 * (count - 1) / 2), 0 inside the exclusion; in place through a cleared
 * temporary plane, which makes the other rows 0. 1, or -1 without memory
 * (the source unchanged). */
int ConvolveColumnsFixed(int64_t* source, int64_t* destination, const int64_t* taps, int32_t w, int32_t h,
                         int32_t count, EdgeExclusion exclusion);

/* kw x kh correlation over the pixels whose window fits, 0 inside the
 * exclusion, other pixels left as they are; in place as above. 1 or -1. */
int ConvolveFloat(float* source, float* destination, const float* kernel, int32_t w, int32_t h, int32_t kw,
                  int32_t kh, EdgeExclusion exclusion);

/* Marks the interior local maxima along the gradient with M > low: 2 when
 * M > high, else 1. The mark plane is cleared by the caller. Answers 1. */
int SuppressNonMaximaFixed(const int64_t* gx, const int64_t* gy, const int64_t* magnitude, int32_t w, int32_t h,
                           int64_t low, int64_t high, uint8_t* marks);

/* Appends the interior local maxima of one direction sector (1..4) to the
 * coordinate lists ((w - 2) (h - 2) entries of room) and writes their
 * number. Answers 1. */
int CollectSectorMaxima(int sector, const float* gx, const float* gy, const float* magnitude, int32_t w,
                        int32_t h, int32_t* xs, int32_t* ys, int32_t* count);

/* ---- Edge map ---------------------------------------------------------------- */

/* Smoothing and derivative kernels for a scale sigma (0 counts as 1.0):
 * half-width n, size m = 2n + 1, the m smoothing taps and the m x m
 * x-derivative kernel (the y kernel is its transpose), in float and Q25. */
struct EdgeKernels {
  int32_t n = 0, m = 0;
  float smooth[61] = {};
  int64_t smoothFixed[61] = {};
  float dx[61 * 61] = {};
  int64_t dxFixed[61 * 61] = {};
};
/* Builds the kernels of sigma (0 counts as 1.0). */
void MakeEdgeKernels(float sigma, EdgeKernels* kernels);
/* The kernels of sigma 1.0, the scale every caller passes, built once. */
const EdgeKernels& UnitEdgeKernels();

/* The fixed-point edge map of an 8-bit grey top-left bitmap. wide holds
 * w * h * 8 bytes of work space whose first w * h floats receive the
 * gradient directions in degrees (0.0 off the edges); map receives the
 * edge map (0 edge, 255 none), which also replaces the bitmap's pixels.
 * angle in hundredths of a degree blanks what lies outside an upright page
 * turned by it (0: none); searchRect marks a zone inside the document.
 * 1; 0 for a gradient too weak or edges too dense; -1 without memory. */
int BuildEdgeMapFixed(BitmapRecord* bitmap, float low, float high, float sigma, uint8_t* wide, uint8_t* map,
                      int32_t angle, RECT searchRect);

/* The float edge map: the edge image replaces the bitmap's pixels; the
 * normalised magnitude, GX and GY go to the caller's planes when given
 * (GX and GY only as a pair). 1 (also for a picture without gradient,
 * which is then left as it was); -1 without memory. */
int BuildEdgeMapFloat(BitmapRecord* bitmap, float low, float high, float sigma, float* magnitude, float* gx,
                      float* gy, RECT searchRect);

/* ---- Line peaks ------------------------------------------------------------- */

/* One peak of the line accumulator: the line (x - cx) cos a + (y - cy) sin a
 * = distanceIndex - diag, a = angleIndex degrees, cx = w / 2, cy = h / 2. */
struct HoughPeak {
  float strength;
  int32_t angleIndex;
  int32_t distanceIndex;
};
static_assert(sizeof(HoughPeak) == 12, "HoughPeak is three 32-bit words");

/* diag and the accumulator's row count R for a w x h map. */
float HoughDiagonal(int32_t w, int32_t h);
int32_t HoughRows(float diag);

/* Stable ascending bottom-up merge sort by the first (float) field of
 * records of recordSize bytes; temporary holds count records. */
void MergeSortByKey(int32_t count, void* records, void* temporary, size_t recordSize);
inline void MergeSortByKey(int32_t count, HoughPeak* records, HoughPeak* temporary) {
  MergeSortByKey(count, records, temporary, sizeof(HoughPeak));
}

/* The separated peaks of a width x height float map, strongest first:
 * cells above 0, sorted, each kept when it lies 6 cells or more from every
 * peak kept before, across the angle wrap too. work and peaks hold
 * capacity records. 1, or -1 without memory. radius is not read. */
int CollectHoughPeaks(const float* map, int32_t width, int32_t height, HoughPeak* work, int32_t capacity,
                      int32_t radius, HoughPeak* peaks, int32_t* count);

/* Votes, filter, threshold and peaks of an edge map (0 on edges).
 * Integer variant: directions (degrees) are read and folded in place, gx
 * and gy are null. Float variant: directions is null and the direction of
 * each edge pixel comes from gx and gy. searchMode chooses the four
 * threshold levels of the integer variant. On 1 *peaks is a list of *count
 * records from AllocMemory (the caller frees it; null when empty); 0 when
 * the integer variant keeps too many cells (or no peak is found); -1
 * without memory. */
int FindHoughPeaks(const uint8_t* map, float* directions, const float* gx, const float* gy, int32_t w,
                   int32_t h, int searchMode, HoughPeak** peaks, int32_t* count);

/* The accumulator steps one by one (R x 180 floats), for tests and
 * benchmarks: the peak-enhancing filter (1, or -1 without memory) and the
 * threshold (answers the surviving cell count, or -1 when too many). */
int EnhanceHoughAccumulator(float* accumulator, int32_t rows);
int32_t ThresholdHoughAccumulator(float* accumulator, int32_t rows, int floatVariant, int searchMode);

#endif /* VKIPCORE_DOCUMENT_EDGES_H */
