/* The tiled document binarizer's internals: tile histograms and their
 * statistics, the per-tile threshold solver, the threshold map and the
 * region paste, the tile-count and smoothing choices of the driver, and the
 * seam of the inverse-region pre-pass.
 *
 * Tiles: N x N per page, numbered t = row x N + column from the top left.
 * Pixel (x, y) of a W x H page lies in tile row min(y N / H, N - 1) and tile
 * column min(x N / W, N - 1) (integer division). */
#ifndef VKIPCORE_BINARIZE_H
#define VKIPCORE_BINARIZE_H

#include <cstdint>

#include "vkipcore_platform.h"

/* ===================== Region records of the pre-pass ===================== */

/* One region (grey component) found by the inverse-region pre-pass. The
 * rectangle is in corner coordinates: left = first column, top = first
 * row - 1, right = last column + 1, bottom = last row. The pre-pass owns
 * the construction; the driver reads the rectangle, pixelCount, the three
 * flags, the three levels, overrideMask and darkLevel, writes
 * selectedForTiles and textLighter, and frees histogram, holeRects and
 * overrideMask of every record and then the array (ReleaseRegionRecords). */
struct RegionRecord {
  int32_t left, top, right, bottom;
  int32_t outlineSegments;
  int32_t pixelCount;
  uint64_t* histogram;      /* 256 counts, or null */
  int32_t* holeRects;       /* holeRectCount x (left, top, right, bottom), or null */
  int32_t holeRectCount;
  uint32_t largeHoleCount;
  uint32_t smallHoleCount;
  uint32_t cornerCount;
  uint32_t holeCornerCount;
  uint32_t junctionCount;
  int32_t outlineStartX, outlineStartY;
  int32_t inverseCandidate;
  int32_t inverseConfirmed;
  int32_t characterLike;
  int32_t selectedForTiles;
  int32_t textLighter;
  int32_t peakLevel;
  int32_t lowEdgeLevel, highEdgeLevel;
  int32_t leftSideRows, rightSideRows;
  int32_t bottomSideColumns, topSideColumns;
  uint8_t* overrideMask;    /* (right - left) x (bottom - top) bytes in use, or null */
  RegionRecord* leftLink;
  RegionRecord* rightLink;
  RegionRecord* chainTail;
  int32_t chainCharCount;
  int32_t chainAccepted;
  uint8_t darkLevel;
  int32_t verticalRunLength;
  int32_t horizontalRunLength;
};

/* Frees each record's histogram, hole rectangles and override mask, then the
 * array. Null records are accepted. */
void ReleaseRegionRecords(RegionRecord* records, int count);

/* ===================== Pre-pass seam ===================== */

/* What the pre-pass hands to the driver: its region records (null, 0 when
 * it found none) and whether the framed-page detector is to run (1 when the
 * page's shorter side exceeds 100 and the inverse regions cover more than
 * half of it). The driver takes a record's (left, top, right, bottom) as
 * given, as a Windows rectangle, for the tile lists, the elongated-page
 * histogram and the paste of its override mask. */
struct InversePrepassResult {
  RegionRecord* records = nullptr;
  int count = 0;
  int frameMode = 0;
};

/* RunInversePrepass answers this when the page is not for the pre-pass
 * (the clean-background gate refused it, or no pre-pass is built in). */
constexpr int kInversePrepassSkipped = 0;

/* The page pixels of a record's override mask as a Windows rectangle: the
 * mask's row y is the region's pixel row top + 1 + y (see
 * vkipcore_inverse.h), so it is pasted over rows top + 1 .. bottom. */
inline RECT OverrideMaskRect(const RegionRecord& r) {
  return RECT{r.left, r.top + 1, r.right, r.bottom + 1};
}

/* RunInversePrepass (src/binarize/autobinarize_prepass.cpp) and
 * IsTextLighterThanBackground (src/binarize/inverseregion.cpp).
 *
 * The pre-pass stage of V_IntModAutoDocumentBinarization, called on the
 * top-left page before its grey conversion when the pre-pass switch is on.
 * Answers VKIP_OK with *result filled (the driver owns the records from then
 * on), kInversePrepassSkipped with *result left empty, or a failure code
 * after releasing everything it allocated (the driver returns that code).
 * It must not change the page. */
int RunInversePrepass(BitmapRecord* page, InversePrepassResult* result);

/* The answer of the pre-pass's text-polarity test for a dense block: 1 when
 * the block's text is lighter than its background, else 0. */
int IsTextLighterThanBackground(BitmapRecord* page, RegionRecord* record);

/* ===================== Tile histograms and statistics ===================== */

/* The per-tile box of pixels and the corrections the driver attaches. */
struct TileBox {
  int32_t minX, minY, maxX, maxY;  /* inclusive; preset 100000, 100000, 0, 0 */
  int32_t blockLevel;              /* level of a dense block over the tile, or -1 */
  int32_t blockTextLighter;        /* 1 when that block's text is lighter */
  int32_t regionIndex[5];          /* records over the tile, by darkLevel */
  int32_t regionCount;
};
static_assert(sizeof(TileBox) == 48, "TileBox is twelve 32-bit fields");

/* Presets a box array for BuildTileHistograms (100000, 100000, 0, 0; the
 * other fields 0). */
void PresetTileBoxes(TileBox* boxes, int count);

/* Adds every pixel of an 8-bit top-left grey bitmap to its tile's 256-bin
 * histogram (tiles[t], K = n x n of them) and, when given, to the page
 * histogram; lowers and raises the boxes when given. Counts are only added
 * to. Frame mode (mode 1 with frameFlag given, directly addressable data,
 * both sides at least 11): the background runs at the row ends are measured,
 * and a skewed page on a uniform background is detected (frameFlag becomes
 * 1) and its background painted 0 after the counting. The run arrays are
 * handed to the caller (FreeMemory) when both out pointers are given and
 * either frameFlag is null or it is set; otherwise they are freed here.
 * 1, or 0 when memory or a row call fails. */
int BuildTileHistograms(BitmapRecord* bitmap, uint32_t** tiles, int n, uint32_t* pageHistogram,
                        TileBox* boxes, int mode, int* frameFlag, int32_t** leftRuns,
                        int32_t** rightRuns);

/* BuildTileHistograms without frame mode on the page box-smoothed with a
 * size x size window (SmoothFilterKernel), without smoothing the page: the
 * smoothed rows are worked out a band at a time into a small buffer and
 * counted from there (pages whose samples are their grey levels, sizes up
 * to 16), or else a strip of rows at a time is smoothed in a small scratch
 * bitmap with the page's palette; the counts are those of the smoothed
 * page. For directly addressable 8-bit pages and sizes of 2 or more. 1, or
 * 0 when memory or the smoothing fails or the page does not qualify
 * (counts then partly added). */
int BuildSmoothedTileHistograms(BitmapRecord* bitmap, int size, uint32_t** tiles, int n,
                                uint32_t* pageHistogram, TileBox* boxes);

/* Releases, each when given: the extra block (FreeMemory); the working
 * bitmap's data (when allocated) and its heap handle; the K tile
 * histograms and their pointer array; the page histogram. */
void FreeTileHistograms(uint32_t** tiles, int n, uint32_t* pageHistogram, BitmapRecord* working,
                        void* extra);

/* Mean grey, truncated; 0 for an empty histogram. */
int32_t HistogramMean(const uint32_t* histogram);

/* The dark class v < level and the bright class v >= level: truncated means,
 * deviations about those means, and the dark fraction (0/0 = NaN for an
 * empty histogram). An empty class has mean 0 and deviation 0.0. */
void HistogramClassStatistics(const uint32_t* histogram, int level, int32_t* darkMean,
                              double* darkDeviation, int32_t* brightMean,
                              double* brightDeviation, double* darkFraction);

/* Root-mean-square distance of the pixels from level (NaN when empty). */
double HistogramSpread(const uint32_t* histogram, int level);

/* ===================== Threshold solver ===================== */

/* One threshold per tile into map[K] from the tile histograms: the tile's
 * Otsu level (at most 250), the optional three-peak correction, the block
 * and region corrections, the tile classes, and ten passes in which tiles
 * that cannot trust their own level borrow a neighbour's (falling back to
 * globalLevel). levels[K] is working storage. records may be null when no
 * box lists a region. 1, or 0 when memory runs out. */
int ComputeTileThresholds(uint32_t** tiles, int n, int32_t* map, int globalLevel,
                          int32_t* levels, int peakSwitch, const TileBox* boxes,
                          const RegionRecord* records);

/* ===================== Threshold map and paste ===================== */

/* Rewrites the page to 0 and 255 with each pixel's tile threshold T, taking
 * p from the page and c from the copy (the page before smoothing; copy may
 * be the page itself): 0 when c <= T and (p <= T or T - c > 255 - T), else
 * 255. Both 8-bit grey, top-left, same size. 1, or 0 when memory or a row
 * call fails (memory failures come before any pixel is changed). */
int ApplyTileThresholds(BitmapRecord* page, const BitmapRecord* copy, int n, const int32_t* map);

/* ApplyTileThresholds with p from the page box-smoothed with a size x size
 * window (SmoothFilterKernel, grey ramp) and c from the page itself,
 * without a smoothed copy of the page: p is taken from the window's sum for
 * the pixels whose result it decides. Same bytes. For directly addressable
 * 8-bit pages whose samples are their grey levels, sizes of 2 to 16. 1, or
 * 0 when memory runs out or the page does not qualify (nothing changed). */
int ApplySmoothedTileThresholds(BitmapRecord* page, int size, int n, const int32_t* map);

/* Copies a region's mask over columns left..right-1 and rows top..bottom-1
 * of an 8-bit bitmap: a byte other than 255 replaces the pixel. The mask has
 * right - left bytes per row. Pixels of the rectangle outside the bitmap are
 * skipped. 1; -13 not 8 bits or null mask; -1 no memory (or the row call's
 * code). */
int PasteRegionResult(BitmapRecord* bitmap, const uint8_t* mask, RECT rect);

/* ===================== Driver choices ===================== */

/* Whether the driver thresholds a W x H page: one whose shorter side is 4
 * or less comes back grey. */
inline bool DocumentPageIsThresholded(int width, int height) {
  return (width < height ? width : height) > 4;
}

/* Tiles per side for a W x H page and the caller's request (0 = 50). */
inline int DocumentTileCount(int width, int height, int requested) {
  const int lo = width < height ? width : height;
  const int hi = width < height ? height : width;
  if (lo < 50) return 2;
  if (hi < 500) return 10;
  if (hi > 6500) return 32;
  return requested == 0 ? 50 : requested;
}

/* Box-smoothing size for large fine scans (0: none). */
inline int DocumentSmoothingSize(int dpiX, int width, int height) {
  const int hi = width < height ? height : width;
  if (dpiX < 300 || hi <= 4000) return 0;
  if (hi < 5000) return 3;
  if (hi < 6000) return 4;
  if (hi < 10000) return 5;
  return 0;
}

/* No palette, or the grey ramp: each sample of an 8-bit page is its grey
 * level. */
inline bool SamplesAreGreyLevels(const BitmapRecord* b) {
  if (b->paletteEntries == nullptr || b->paletteCount == 0) return true;
  if (b->paletteCount != 256) return false;
  for (int i = 0; i < 256; ++i) {
    const RGBQUAD& e = b->paletteEntries[i];
    if (e.rgbRed != i || e.rgbGreen != i || e.rgbBlue != i) return false;
  }
  return true;
}

/* Largest tiles-per-side request the driver accepts. */
constexpr int kMaxTilesPerSide = 1024;

#endif /* VKIPCORE_BINARIZE_H */
