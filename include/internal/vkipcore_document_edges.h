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
#include <type_traits>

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
  if constexpr (std::is_integral_v<T>) {
    // Rounding to float keeps the order: the extremes' floats are the
    // floats' extremes.
    T least = plane[0], most = plane[0];
    for (size_t i = 0; i < total; ++i) {
      least = plane[i] < least ? plane[i] : least;
      most = plane[i] > most ? plane[i] : most;
    }
    lo = static_cast<float>(least);
    hi = static_cast<float>(most);
  } else {
    // Eight running extremes side by side (a loop the compiler turns into
    // vector code), then combined: the same extremes but for the sign of a
    // zero, which changes no bin below.
    float los[8], his[8];
    for (int j = 0; j < 8; ++j) los[j] = his[j] = lo;
    size_t i = 0;
    for (; i + 8 <= total; i += 8)
      for (int j = 0; j < 8; ++j) {
        const float v = static_cast<float>(plane[i + j]);
        los[j] = v <= los[j] ? v : los[j];
        his[j] = v >= his[j] ? v : his[j];
      }
    for (; i < total; ++i) {
      const float v = static_cast<float>(plane[i]);
      if (v <= lo) lo = v;
      if (v >= hi) hi = v;
    }
    for (int j = 0; j < 8; ++j) {
      if (los[j] <= lo) lo = los[j];
      if (his[j] >= hi) hi = his[j];
    }
  }
  if (lo == hi) return;
  const float span = hi - lo;
  // The bins a block at a time (another loop for vector code), counted into
  // four tables in turn so that a run of one bin does not wait on itself.
  constexpr size_t kBlock = 256;
  int32_t counts[4][64] = {};
  uint8_t bins[kBlock];
  for (size_t i0 = 0; i0 < total; i0 += kBlock) {
    const size_t n = total - i0 < kBlock ? total - i0 : kBlock;
    for (size_t k = 0; k < n; ++k) {
      const int32_t bin = static_cast<int32_t>((static_cast<float>(plane[i0 + k]) - lo) * 63.0f / span + 0.5f);
      bins[k] = static_cast<uint8_t>(bin < 0 ? 0 : bin > 63 ? 63 : bin);
    }
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
      ++counts[0][bins[k]];
      ++counts[1][bins[k + 1]];
      ++counts[2][bins[k + 2]];
      ++counts[3][bins[k + 3]];
    }
    for (; k < n; ++k) ++counts[0][bins[k]];
  }
  for (int b = 0; b < 64; ++b) hist[b] += (counts[0][b] + counts[1][b]) + (counts[2][b] + counts[3][b]);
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
 * M > high, else 1. The mark plane is cleared by the caller. Answers 1.
 * The 32-bit planes (components below 2^30 in magnitude, magnitudes
 * 0..2^25, as the edge map makes them) give the marks of the same values
 * in 64-bit planes. */
int SuppressNonMaximaFixed(const int64_t* gx, const int64_t* gy, const int64_t* magnitude, int32_t w, int32_t h,
                           int64_t low, int64_t high, uint8_t* marks);
int SuppressNonMaximaFixed(const int32_t* gx, const int32_t* gy, const int32_t* magnitude, int32_t w, int32_t h,
                           int64_t low, int64_t high, uint8_t* marks);

/* Appends the interior local maxima of one direction sector (1..4) to the
 * coordinate lists ((w - 2) (h - 2) entries of room) and writes their
 * number. Answers 1. */
int CollectSectorMaxima(int sector, const float* gx, const float* gy, const float* magnitude, int32_t w,
                        int32_t h, int32_t* xs, int32_t* ys, int32_t* count);

/* The float suppression of every sector in one pass: each interior pixel
 * that CollectSectorMaxima would list gets 2 in the cleared mark plane
 * when M > high, else 1 when M > low. Answers whether a pixel got 2. */
bool MarkSectorMaxima(const float* gx, const float* gy, const float* magnitude, int32_t w, int32_t h, float low,
                      float high, uint8_t* marks);

/* MarkSectorMaxima on the row whose planes start at gx, gy and m (rows
 * above and below in the planes) for columns 1 .. up to the answer, eight
 * at a time where the processor allows (else it answers 1); *strong set
 * when a pixel got 2. */
int32_t MarkSectorMaximaRow(const float* gx, const float* gy, const float* m, int32_t w, float low, float high,
                            uint8_t* marks, bool* strong);

/* Row kernels of the float form with 9 taps, each pixel summed in the
 * order of ConvolveFloat (smoothing) and of the folded gradient:
 * horizontal smoothing of grey levels over x0..x1-1, vertical smoothing of
 * nine rows (y - 4 .. y + 4), the gradient of nine smoothed rows, and the
 * magnitudes sqrt(gx^2 + gy^2) of a plane (answers the largest). */
void SmoothRowFloat(const uint8_t* in, float* out, int32_t x0, int32_t x1, const float* taps);
void SmoothColumnsFloat(const float* const* rows, float* out, int32_t x0, int32_t x1, const float* taps);
void GradientRowFloat(const float* const* rows, float* gx, float* gy, int32_t x0, int32_t x1, const float* dx);
float MagnitudeFloat(const float* gx, const float* gy, float* out, size_t count);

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

/* The fixed form's taps for planes of 32-bit values: Fill answers whether
 * the kernels allow them (9 taps whose sums and products stay within the
 * bounds below, as for sigma 1.0) and takes the taps. With them the
 * horizontal smoothing sums of grey levels stay below 2^32, the smoothed
 * values below 2^31 and the gradient components below 2^30, while every
 * product and every sum before its shift is still formed in 64 bits: the
 * row kernels give the bits of the 64-bit computation. */
struct NarrowEdgeTaps {
  uint32_t smooth[5];        /* K[0], K[1] .. K[4] from the centre */
  uint32_t column[9];        /* K[-4] .. K[4] */
  int32_t gradient[9][4];    /* DX at row r, column 4 + d, d = 1..4 */
  bool Fill(const EdgeKernels& kernels);
};

/* Horizontal smoothing of grey levels over columns x0..x1-1 (they and 4
 * more on each side lie in the row): sum of K[j] in[x + j]. */
void SmoothRowNarrow(const uint8_t* in, uint32_t* out, int32_t x0, int32_t x1, const NarrowEdgeTaps& taps);
/* Vertical smoothing of nine horizontal rows (y - 4 .. y + 4) over
 * columns x0..x1-1: (sum of K[j] rows[j][x]) >> 25. */
void SmoothColumnsNarrow(const uint32_t* const* rows, int32_t* out, int32_t x0, int32_t x1,
                         const NarrowEdgeTaps& taps);
/* Gradient of nine smoothed rows (y - 4 .. y + 4) over columns x0..x1-1
 * (4 more on each side lie in the rows): (sum of DX S) >> 25 and its
 * transpose. */
void GradientRowNarrow(const int32_t* const* rows, int32_t* gx, int32_t* gy, int32_t x0, int32_t x1,
                       const NarrowEdgeTaps& taps);

/* SuppressNonMaximaFixed on the row of 32-bit planes that starts at gx,
 * gy and m (as SuppressNonMaximaFixed takes them; rows above and below in
 * the planes) for
 * columns 1 .. up to the answer, four at a time where the processor
 * allows (else it answers 1). */
int32_t SuppressRowNarrow(const int32_t* gx, const int32_t* gy, const int32_t* m, int32_t w, int64_t low, int64_t high,
                          uint8_t* marks);

/* Magnitudes trunc(sqrt((gx^2 + gy^2) >> 25)) of count 32-bit components
 * (the root taken of the float of the sum); answers the largest. */
int32_t MagnitudeNarrow(const int32_t* gx, const int32_t* gy, int32_t* out, size_t count);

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
 * without memory. folded (float variant, optional, w * h floats) receives
 * the folded direction of every edge pixel (other pixels unspecified), for
 * BuildCandidateLines. */
int FindHoughPeaks(const uint8_t* map, float* directions, const float* gx, const float* gy, int32_t w,
                   int32_t h, int searchMode, HoughPeak** peaks, int32_t* count, float* folded = nullptr);

/* The accumulator steps one by one (R x 180 floats), for tests and
 * benchmarks: the peak-enhancing filter (1, or -1 without memory) and the
 * threshold (answers the surviving cell count, or -1 when too many). */
int EnhanceHoughAccumulator(float* accumulator, int32_t rows);
int32_t ThresholdHoughAccumulator(float* accumulator, int32_t rows, int floatVariant, int searchMode);

/* ---- Line segments ----------------------------------------------------------- */

/* One stretch of a candidate line between two end points on the line. A
 * segment along x (orientation 1) has p1 = (x1, y1) at its left end, one
 * along y (orientation 0) at its top end. */
struct LineSegment {
  int32_t x1, y1, x2, y2;
  float slope;          /* dy/dx along x, dx/dy along y */
  int32_t orientation;  /* 1 for a near-horizontal line (45 < angle < 135) */
  int32_t span;         /* trunc(|p1 - p2|) */
  int32_t pieces;       /* traced stretches merged into this one (fixed form) */
  int32_t longestPiece; /* the longest of them (fixed form) */
  int32_t merged;       /* 1: merged into another segment, or dropped */
};

/* One peak turned into a line: the edge pixels it claimed, split into
 * segments. The table owns every segment array. */
struct CandidateLine {
  float angle;     /* degrees, 0..179 */
  float distance;  /* signed, from the point (w / 2, h / 2) */
  int32_t pixels;
  int32_t segmentCount;
  int32_t rejected;
  int32_t totalSpan;
  int32_t bestSpan;
  int32_t bestIndex;
  LineSegment* segments;
};

/* The segments of one line from the claimed pixels of a box (mask bytes 0
 * claimed, 1 elsewhere; boxWidth * boxHeight bytes plus one spare byte, its
 * frame made background): one segment per 8-connected piece, its ends on
 * the line. Writes the count and an AllocMemory array; 1, or -1 (nothing
 * written) without memory. */
int TraceLineSegments(uint8_t* boxMask, int32_t boxWidth, int32_t boxHeight, float angle, int32_t boxX,
                      int32_t boxY, int32_t cx, int32_t cy, int32_t* segmentCount, LineSegment** segments,
                      float distance);
/* The same with the box given as rows of class bits (FindComponentsInBits:
 * class 1 elsewhere, 0 claimed; its frame made background). */
int TraceLineSegmentsInBits(uint64_t* boxRows, int32_t boxWidth, int32_t boxHeight, float angle, int32_t boxX,
                            int32_t boxY, int32_t cx, int32_t cy, int32_t* segmentCount, LineSegment** segments,
                            float distance);

/* Spans, slopes and orientations of the traced segments, then the joins of
 * collinear segments across small gaps (two passes), the short ones
 * dropped, each line's best segment chosen and the lines without enough
 * support rejected. fixedForm keeps pieces and longest pieces and limits
 * the join gap by them. */
void RefineLineSegments(CandidateLine* lines, int32_t count, bool fixedForm);

/* The same, comparing every segment of a line with every other in the
 * joins (RefineLineSegments looks only at the segments near enough to
 * join; the results are the same). */
void RefineLineSegmentsPairwise(CandidateLine* lines, int32_t count, bool fixedForm);

/* The candidate line of every peak, strongest first (lines holds peakCount
 * records, zero-filled): the edge pixels (edgeMap 0) within 11 pixels of
 * the peak's line whose direction agrees with its angle are claimed, each
 * by the first line that reaches it, and traced into segments. Fixed form:
 * directions is the folded plane, claims are marked 1 in edgeMap, the band
 * is walked row by row and the direction tolerance is 11 degrees. Float
 * form: the directions come from gx and gy, edgeMap is only read, the band
 * is the perpendicular distance and the tolerance 6 degrees; folded
 * (optional) holds the folded directions that FindHoughPeaks left, read
 * instead of computing them again. 1, or -1 without memory (also inside
 * the tracing of a line). */
int BuildCandidateLines(uint8_t* edgeMap, const float* directions, const float* gx, const float* gy, int32_t w,
                        int32_t h, const HoughPeak* peaks, int32_t peakCount, CandidateLine* lines,
                        const float* folded = nullptr);

/* Releases the segment arrays of count lines (the table itself stays). */
void FreeLineSegments(CandidateLine* lines, int32_t count);

/* ---- Sides and corners ----------------------------------------------------------- */

/* Side lists: 0 top, 1 bottom, 2 left, 3 right. */
enum DocumentSide { kSideTop = 0, kSideBottom = 1, kSideLeft = 2, kSideRight = 3 };

/* Appends every line that is not rejected to a side list by its position
 * against the splits: near-horizontal lines above hs to the top list, the
 * others to the bottom; near-vertical lines by the side of vs they lie on,
 * counting distances of angles of 135 and above the other way. */
void SortLinesIntoSides(const CandidateLine* lines, int32_t count, int32_t counts[4], int32_t* lists[4], float hs,
                        float vs);

/* Side lists of whole-image mode: split at the centre, and once more with
 * the split moved by 50 pixels when exactly three lists are filled and the
 * empty side's opposite holds more than three lines. */
void ClassifyLinesWholeImage(const CandidateLine* lines, int32_t count, int32_t counts[4], int32_t* lists[4]);

/* Whether a search rectangle puts the sides stage into search-rectangle
 * mode: given (left != right) and wider and higher than the limit (50 for
 * the fixed form, 100 for the float form). */
bool IsSearchRectangleMode(RECT searchRect, int32_t limit);

/* The float form's refusal of one corner layout: with the top-left corner
 * (x0, y0) and the top-right corner (x1, y1), x1 * y0 + y1 * x0 equal to
 * 162580. */
bool IsRefusedCornerLayout(const int32_t corners[8]);

/* The document's four sides in the edge data and their intersections,
 * top-left, top-right, bottom-right, bottom-left, x then y (corners is
 * written only when four sides are chosen). Fixed form: directions in
 * degrees, folded in place; claimed pixels are marked 1 in edgeMap. Float
 * form: the directions come from gx and gy; edgeMap is not changed.
 * lineCount receives the number of peaks; reserved is set to 0; spare is
 * not read. 1 found (also three sides in whole-image mode, corners as the
 * caller set them), 0 not found, -1 without memory. */
int FindSidesAndCorners(uint8_t* edgeMap, float* directions, int32_t width, int32_t height, int32_t* lineCount,
                        int32_t* reserved, int32_t corners[8], int32_t spare, RECT searchRect);
int FindSidesAndCornersFromGradients(const uint8_t* edgeMap, const float* gx, const float* gy, int32_t width,
                                     int32_t height, int32_t* lineCount, int32_t* reserved, int32_t corners[8],
                                     int32_t spare, RECT searchRect);

/* Bound of the side combinations scored by the sides stage: more give
 * "not found". */
constexpr int64_t kMaxSideCombinations = int64_t{1} << 24;

/* ---- Corner detection drivers ------------------------------------------------------ */

/* The detector of the card deskew: 8-bit grey working copy, bright-page
 * shortcut, reduction, fixed edge map and sides. Corners in the caller's
 * coordinates; 1, or the code of a failed step (0 not found). */
int DetectCardCorners(BitmapRecord* bitmap, int32_t corners[8], int32_t angle, RECT searchRect);

/* The detector of the page deskew: the grey copy (or one byte of each
 * colour pixel, channel >= 0), reduction, float edge map and sides. */
int DetectDocumentCorners(BitmapRecord* bitmap, int32_t corners[8], int32_t channel, RECT searchRect);

/* V_PerspectiveDeskew with another detector (for tests). */
using DocumentCornerDetector = int (*)(BitmapRecord* bitmap, int32_t corners[8], int32_t channel, RECT searchRect);
int PerspectiveDeskewWith(BitmapRecord* bitmap, DocumentCornerDetector detect);

/* The angle at corner between the directions to first and second, in
 * degrees (pi taken as 3.141); 0 when a direction is shorter than 0.01. */
float CornerAngle(const int32_t first[2], const int32_t corner[2], const int32_t second[2]);

/* The quadrilateral tests of the drivers on corners (TL, TR, BR, BL):
 * side balance, opposite sides, parallel sides; the card size against a
 * rectangle of rectW x rectH. A zero divisor fails the test. */
bool QuadSideBalance(const int32_t corners[8]);
bool QuadOppositeSides(const int32_t corners[8]);
bool QuadParallelSides(const int32_t corners[8]);
bool QuadCardSize(const int32_t corners[8], int32_t rectW, int32_t rectH);

/* Share of the reference's pixels whose grey level matches the page's at
 * the same place within 15 (both 8-bit grey, top-left view); reference
 * pixels beyond the page count as different. 1, or -1 without memory. */
int ReferenceMatchScore(const BitmapRecord* reference, const BitmapRecord* bitmap, float* score);

#endif /* VKIPCORE_DOCUMENT_EDGES_H */
