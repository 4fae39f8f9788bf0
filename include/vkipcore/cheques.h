/* Cheques and pages: the point path of a cubic Bezier curve and the
 * unwarping of a page between two curved edges, the text-or-picture test of
 * a page, the CMC-7 code line of a cheque and the cleaning of a cheque. */
#ifndef VKIPCORE_CHEQUES_H
#define VKIPCORE_CHEQUES_H

/* The integer point path of the cubic Bezier curve that runs from points[0]
 * to points[3] through points[1] and points[2] (at a third and two thirds of
 * its parameter). Consecutive points differ. *path receives a block released
 * with V_FreeBezierPath, *count its number of points. flags is not read.
 * 1; -13 null argument; -1 memory (*path null, *count not written). */
VKIP_API(int) V_BezierPath(const POINT* points, POINT** path, int* count, int flags);
VKIP_API(void) V_FreeBezierPath(POINT* path);

/* Resamples the area between the curved top edge (corners 0 and 1 through
 * points 4 and 5) and the curved bottom edge (corners 3 and 2 through points
 * 6 and 7) of an 8, 24, 32 or 1-bit page into a new bitmap (*result, released
 * with V_FreeUnWarpBitmap in every case once it is set), nearest pixel. The
 * page is left in the top-left view (and 1 bit again). value is not read.
 * 1; -13 null bitmap, no data, null result or points, an empty height or a
 * one-point top edge; -27 other depths; -1 memory; kernel errors. */
VKIP_API(int) V_UnWarp(BitmapRecord* bitmap, BitmapRecord** result, const POINT* edgePoints, int value);
VKIP_API(void) V_FreeUnWarpBitmap(BitmapRecord* handle);

/* Whether the page is a text document: *isDocument 1 when its two-level
 * score (the share of pixels at the ink or the paper level after a filter
 * that pulls pixels towards them) exceeds 0.99 (flags bit 0: 0.75). A 1-bit
 * page is a document; a colourful 24 or 32-bit page (11 coloured pixels or
 * more; level 80, or 100 with bit 0) is not. The page is not changed.
 * 1; -814 null bitmap or isDocument; -144 no data; -789; -1 memory or a
 * refused pool submission; kernel errors. */
VKIP_API(int) V_DocumentSegmentBitmap(BitmapRecord* bitmap, int* isDocument, int flags);

/* Whether the page is a picture: *isFigure 1 when its two-level score is
 * below 0.4; a 1-bit page never is. Codes as V_DocumentSegmentBitmap. */
VKIP_API(int) V_IsFigureImage(BitmapRecord* bitmap, int* isFigure);

/* Finds the CMC-7 code line of a cheque: *rect (may be null) receives the
 * band of the lowest qualifying line, and is left as it is when there is
 * none. The page is turned to the top-left view and made 8-bit grey in
 * place. flags is not used. 1 (also for pages of fewer than 3 rows);
 * -814 null bitmap; -144 no data; -789; -1 memory; kernel errors. */
VKIP_API(int) V_CMC7Detection(BitmapRecord* bitmap, RECT* rect, int flags);

/* Rebuilds one code band in place as clean bars: finds the band's upper
 * and lower edges, its bar pitch and its characters, and reports the mean
 * character width, the character count and the band height (each pointer
 * may be null; count 0 and mean width 0 when no character is found). A
 * 1-bit band comes back 1-bit, any other as 8-bit grey holding only 0 and
 * 255. flags is not used. Codes as V_CMC7Detection. */
VKIP_API(int) V_ReconstructCMC7(BitmapRecord* bitmap, double* meanWidth, int* count, int* bandHeight, int flags);

/* Cleans a cheque in place for reading: the text lines of the dominant
 * height stay (their lower halves and the gaps between neighbouring lines
 * on one row are protected); specks, the outer rows and columns and every
 * lower line that touches no protected area are painted white through the
 * bitmap's region (a region the caller had set is lost). The page is
 * turned to the top-left view and made 8-bit grey. 1; -814 null bitmap;
 * -144 no data; -789; -1 memory; kernel errors. */
VKIP_API(int) V_CleanImageForBankChecks(BitmapRecord* bitmap);

#endif /* VKIPCORE_CHEQUES_H */
