/* Barcode engines: the dip binarizer and bar candidates of a page, the
 * assembly and confirmation of a linear zone, the QR finder search and the
 * redrawing of a blurred linear zone as clean bars.
 *
 * Pages are 8-bit grey with 0 for black and 255 for white unless a function
 * says otherwise. Bar and square records are ObjectRecords whose words 0..3
 * hold the component's rectangle as the component finder gives it, word 4
 * the area height x width, word 5 height = bottom - top, word 6 width =
 * right - left, word 7 the aspect height / width, word 15 a scratch reject
 * mark, word 16 the removed flag and, for nested squares, words 84..91 the
 * inner square's corners (top-left, top-right, bottom-right, bottom-left;
 * negative values stored as 0). */
#ifndef VKIPCORE_BARCODES_H
#define VKIPCORE_BARCODES_H

#include <cstdint>

#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_platform.h"

namespace vkip {

/* Pixel rows of a directly addressable bitmap with data, opened for the
 * scope; ok() is false (and nothing is opened) otherwise. */
class DirectRows {
 public:
  explicit DirectRows(BitmapRecord* b) : b_(b) {
    if (b && (b->stateFlags & VKB_STATE_ALLOCATED) && IsAddressable(b) && BeginImageAccess(b, 0) == 1)
      open_ = b->pixelData != nullptr;
  }
  ~DirectRows() {
    if (open_) EndImageAccess(b_, 0, 1);
  }
  DirectRows(const DirectRows&) = delete;
  DirectRows& operator=(const DirectRows&) = delete;
  bool ok() const { return open_; }
  uint8_t* row(int y) const { return b_->pixelData + static_cast<size_t>(y) * b_->rowStride; }
 private:
  BitmapRecord* b_;
  bool open_ = false;
};

/* Paints everything of the bitmap outside the rectangle (inclusive) white;
 * the rectangle keeps its pixels. On directly addressable 8-bit data only
 * rows [fromRow, toRow) are painted (the caller knows the others are white
 * already). 1 or the region or fill call's code. */
int PaintOutsideZoneWhite(BitmapRecord* bitmap, const RECT& zone, int fromRow = 0, int toRow = 0x7fffffff);

}  // namespace vkip

/* ---- Bar binarization and candidates ---- */

/* Frees every non-null buffer of the array, then the array; zeroes *rows. */
void FreeRowBufferArray(uint8_t*** rows, int count);

/* Along each row: a dark run (pixels of 150 or less) between two light
 * pixels, whose darkest pixel is below 120, becomes 0 and 255 at half its
 * contrast. Position 0 opens no run; other pixels keep their grey. Only
 * for directly addressable 8-bit data. */
void BinarizeRowDips(BitmapRecord* bitmap);

/* The two-direction dip binarization of an 8-bit grey page in place: the
 * narrow light gaps between bars are lifted, dips are binarized along rows
 * and along columns (on a turned copy), and the two are merged to 0 and
 * 255. 1 (also, unchanged, for data that are not directly addressable),
 * or -1 when memory runs out. */
int BinarizeBarDips(BitmapRecord* bitmap);

/* Sorts the components of a binarized page into upright bars, lying bars,
 * nested squares and large squares (each output may be null; with no
 * lying-bar output only upright bars are built). Arrays are freed by the
 * caller with FreeMemory and null when empty. mode 1 accepts bars of any
 * thickness. 1, or -1 when memory runs out (everything released). */
int CollectBarCandidates(BitmapRecord* bitmap, ObjectRecord** upright, ObjectRecord** lying,
                         ObjectRecord** nested, ObjectRecord** large, int* uprightCount, int* lyingCount,
                         int* nestedCount, int* largeCount, int mode);

/* Marks the darkest columns of a row (local minima plateaus at or below 80)
 * black, every other pixel white. mask: width bytes of scratch. */
void KeepDarkRowMinima(uint8_t* row, int width, uint8_t* mask);

/* Reduces every bar between the rectangle's top and bottom to the darkest
 * columns of a 5 x 5 mean; each result row lands two rows above its window
 * centre. 1, or 0 (not 8-bit, no memory, no data access). */
int BuildThinBarImage(BitmapRecord* bitmap, RECT zone);

/* The first byte of every pixel of a 24- or 32-bit source (blue) into the
 * 8-bit destination of the same size; an 8-bit source is copied. 1, -785
 * for another source depth, -1 without row buffers, or a row call's code. */
int ExtractFirstChannel(BitmapRecord* source, BitmapRecord* destination);

/* The grey work image of a zone check into work (a cleared record). With
 * inkColourFlag 1 and a colour page under 2,048,000 pixels, the blue channel
 * of the saved page; otherwise an 8-bit grey duplicate of it. The saved
 * page is never changed. 1 or the kernel's code (work then holds no data). */
int PrepareZoneWorkImage(BitmapRecord* work, int inkColourFlag, BitmapRecord* saved);

/* ---- Linear zones ---- */

/* Merges broken bars (rewriting records and *count), finds the band of rows
 * most bars share and writes the zone spanned by the bars in it. inkFlag (3
 * bytes, may be null): bytes 0..1 zero, byte 2 = 1 when the dark pixels of
 * the zone on a colour page are not blue-tinted. mode 1 accepts 4 bars
 * instead of 5. 1 when a zone is found, else 0. */
int AssembleLinearZone(BitmapRecord* page, ObjectRecord* records, int* count, RECT* zone, float* meanOut,
                       uint8_t* inkFlag, int mode);

/* Checks a zone on an 8-bit grey page: dark and light levels, free bands
 * above and below, quiet zones at both ends; 1 with the refined zone in
 * *out, else 0 with *out untouched (-1 when its row buffer is missing). */
int ConfirmLinearZone(BitmapRecord* bitmap, RECT* out, RECT zone);

/* ---- QR finder patterns ---- */

struct QrFinderItem {
  int32_t rectangle[4]; /* left, top, right, bottom */
  int32_t topLeft[2];
  int32_t topRight[2];
  int32_t bottomRight[2];
  int32_t bottomLeft[2];
};
static_assert(sizeof(QrFinderItem) == 48, "QrFinderItem is 48 bytes");

/* Picks the finder patterns out of nested-square records of a binarized page
 * (records compacted, *count rewritten) and writes the symbol's zone.
 * items: three entries or null; exactThree (may be null) becomes 1 when
 * exactly three finders were kept. 1 when a QR zone is reported, else 0. */
int FindQrFinderTriple(BitmapRecord* bitmap, ObjectRecord* records, int* count, RECT* zone,
                       QrFinderItem* items, int* exactThree);

/* The nested-square records of a binarized page (freed by the caller with
 * FreeMemory). 1, or -1 when memory runs out. */
int CollectNestedSquares(BitmapRecord* bitmap, ObjectRecord** records, int* count);

/* ---- Bar rendering ---- */

/* Stretches the contrast of the zone's rows against a window of 5 % of the
 * page width. 1 (also when there is nothing to do), -1 memory, or a row
 * call's code. */
int NormalizeZoneContrast(BitmapRecord* bitmap, RECT zone);

/* Marks the centres of local-minimum plateaus (1) and returns their number;
 * the end pixels are never marked. */
int MarkLocalMinima(const uint8_t* row, uint8_t* marks, int width);
/* The same for local maxima. */
void MarkLocalMaxima(const uint8_t* row, uint8_t* marks, int width);

/* Redraws one smoothed row as black bars on white, each bounded half-way
 * between a valley and its peaks. minima, maxima: width bytes; edges: width
 * i32. 1 when redrawn, 0 when the row had fewer than 10 valleys (then white). */
int RebuildBarRow(uint8_t* row, int width, uint8_t* minima, uint8_t* maxima, int32_t* edges);

/* Rebuilds the zone's rows of an 8-bit page from a 5 x 3 mean; each result
 * row lands one row above its window centre. 1 when any row held bars, else
 * 0 (also for a depth other than 8); -1 memory or a row call's code. */
int RebuildBarRows(BitmapRecord* bitmap, RECT zone);

/* ---- Barcode zone detection ---- */

/* Tiles of the first binarization with the document binarizer: 30 from
 * 1,500,000 pixels on, else 50. */
int BarcodePageTiles(int width, int height);

/* ---- QR zone rectification ---- */

/* Corner table of a symbol: top-left, top-right, bottom-right, bottom-left;
 * a corner whose x is 0 is missing. */
struct QrCorners {
  float x[4], y[4];
};

/* Line (x1, y1)-(x2, y2) against line (x3, y3)-(x4, y4): 0 when parallel;
 * else 1 with the intersection truncated to integers, the parameters along
 * each line and whether each lies in [0, 1]. */
int IntersectSegments(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                      int* x, int* y, int* onFirst, int* onSecond, double* t1, double* t2);

/* Moves *point (x, y) from the finder's inner corner at the given table
 * corner out along the inner diagonal to the pattern's outer corner: the
 * walk stops at the fourth light pixel in a row once two dark ones were
 * met. 1 when moved, else 0 (point kept). */
int FindFinderOuterCorner(BitmapRecord* page, float point[2], const QrFinderItem& item, int corner);

/* Fills the missing corner of the table by completing the parallelogram of
 * the right-angle corner (the corner of finder 0) and scanning the
 * symbol's edges near the estimate. 1 when filled, else 0. */
int LocateQrFourthCorner(BitmapRecord* page, QrCorners* corners, const int finderAtCorner[4],
                         const int cornerOfFinder[3]);

/* Inward pull in pixels of the target point of the corner found from an
 * alignment square, for a symbol side of `side` pixels. */
int QrTargetPull(int side);

/* Locates the symbol's corners from three finders (right-angle finder
 * first) and plans its square. 0 no plan; 2 a refined quadrilateral in
 * *corners (pages under 1,500,000 pixels); 3 finder inner corners and an
 * alignment square's centre in *corners, the target square and its half
 * side. records: the page's nested squares (may be null). */
int PlanQrRectification(BitmapRecord* page, QrCorners* corners, const ObjectRecord* records, int recordCount,
                        QrCorners* target, int* half, const QrFinderItem items[3]);

/* Warps the 8-bit 0/255 page in place so that the source corners land on
 * the target square; only the target square plus margin is drawn, the rest
 * of the page becomes white. 1, or 0 (singular map, no memory; page
 * unchanged). */
int WarpQrToTargetSquare(BitmapRecord* page, const QrCorners& source, const QrCorners& target, int margin);
/* The same onto the upright square of the quadrilateral's longest side,
 * centred on its diagonal, with a margin of 10 pixels. */
int WarpQrQuadToSquare(BitmapRecord* page, const QrCorners& corners);

/* Straightens the QR symbol of three finders in the binarized page in
 * place. 2 or 3 when a warp was made, 0 otherwise (page unchanged). */
int RectifyQrZone(BitmapRecord* page, const QrFinderItem items[3], const ObjectRecord* records, int recordCount);

/* ---- Reader passes ---- */

/* Parameters of one reader pass. */
struct ReaderPassParams {
  int32_t levelMode; /* 1 */
  int32_t window;    /* work width / 10 */
  double factor;     /* 1.0, 0.8, 0.5, 2.0 */
  int32_t unit;      /* work width / 100 */
};

/* 24 x 24 local minimum / maximum binarization of an 8-bit page in place
 * (each computed row written to three rows). 1, -789 record size, -1
 * memory, or a row call's code. */
int BinarizeLocalMinMax(BitmapRecord* bitmap);

/* Upright bars of a binarized page assembled into a zone (mode 1: 4 bars
 * suffice, no confirmation; mode 0: 5 bars, confirmed when possible). 1
 * with *zone (zeros when none), or the code of the bar collection. */
int FindLinearZoneOnBinary(BitmapRecord* bitmap, RECT* zone, int mode);

/* Votes each pixel of a row dark (0), light (255) or undecided (grey kept)
 * over sliding windows. 1, 0 when a window is empty, -1 memory. */
int VoteRowLevels(uint8_t* row, int width, int reserved, const ReaderPassParams* params, int coarseStep);

/* Redraws a voted row as bars of the measured module times the factor;
 * source: the row's grey values. 1, or -1 memory. */
int RegenerateRowBars(uint8_t* row, int width, const uint8_t* source, const ReaderPassParams* params);

/* One binarized version of the 8-bit work image in place over the rows of
 * the rectangle; *cache keeps the voted rows between passes (allocated on
 * the first, freed by the caller with FreeMemory). 1, or 0. */
int BinarizeReaderPass(BitmapRecord* work, int coarseStep, const ReaderPassParams* params, uint8_t** cache,
                       RECT rect, size_t* cacheSize);

/* The reader-pass path of V_AnalyzeBarcode2 on the 8-bit grey page: a zone
 * found on a local binarization, the page cropped around it and up to four
 * versions handed to the callback until it answers 2. The callback's last
 * answer; 1 without a zone (*zone zeros); -13 without a callback; -1 when a
 * pass fails; kernel codes. */
int RunReaderPasses(BitmapRecord* page, RECT* zone, int coarseStep, BarcodeZoneCallback callback, void* userData);

#endif /* VKIPCORE_BARCODES_H */
