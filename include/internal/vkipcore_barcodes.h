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

#include "vkipcore_objects.h"
#include "vkipcore_platform.h"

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
 * and along columns (on a copy), and the two are merged to 0 and 255.
 * 1, or the code of the copy (-1 when memory runs out). */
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
 * of the saved page; otherwise the saved page is turned to 8-bit grey in
 * place and duplicated. 1 or the kernel's code (work then holds no data). */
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
 * *out, else 0 with *out untouched. */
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
 * page width. */
void NormalizeZoneContrast(BitmapRecord* bitmap, RECT zone);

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
 * 0 (also for a depth other than 8 or no memory). */
int RebuildBarRows(BitmapRecord* bitmap, RECT zone);

#endif /* VKIPCORE_BARCODES_H */
