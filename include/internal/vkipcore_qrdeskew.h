/* Measuring side of the QR-code perspective correction: a tracer of the ink
 * components and enclosed background regions (holes) of a small window, the
 * measurement of a finder pattern (dark core in a light ring in a dark
 * ring) and the search for the alignment pattern. */
#ifndef VKIPCORE_QRDESKEW_H
#define VKIPCORE_QRDESKEW_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_objects.h"

/* One finder pattern: the centre (input), the rectangles of its core, light
 * ring and outer ring (left, top, right, bottom), the smallest extent from
 * the centre to the pattern's outer edge and the core's mean side. Callers
 * zero core, ring and outer before a measurement. */
struct QrFinderMeasure {
  int32_t x, y;
  int32_t core[4];
  int32_t ring[4];
  int32_t outer[4];
  int32_t halfSize;
  int32_t coreSide;
};
static_assert(sizeof(QrFinderMeasure) == 64, "QrFinderMeasure is 64 bytes");

/* Traces rows top..bottom (inclusive) of the bitmap, its first two and last
 * two rows of the window taken as background and every column outside
 * left..right as background too. *ink and *holes receive arrays of object
 * records (free them with VK_FREE; null for a count of 0), in the reverse of
 * the tracer's list order. With both profile outputs given, *rowProfile
 * receives the traced classes (1 background, 0 ink) of row profileY (width
 * bytes) and *columnProfile those of column profileX for the window's rows
 * (height bytes). 1, 0 when the window holds no component (all outputs
 * null or 0), -1 memory. */
int TraceWindowComponents(BitmapRecord* bitmap, ObjectRecord** ink, ObjectRecord** holes, int* inkCount,
                          int* holeCount, uint8_t** rowProfile, uint8_t** columnProfile, int profileX, int profileY,
                          int left, int top, int right, int bottom);

/* Twice the light run met walking the profile from start to end (both
 * included): at the second consecutive 0 at p, 2 |start - p| - 2; 0 when the
 * walk ends first. */
int32_t MeasureRingGap(const uint8_t* profile, int start, int end);

/* Measures the finder pattern around measure->x, y in a window of `half`
 * pixels each way. 1, 0 (centre within 3 columns of the border, an empty
 * window, or no ink component around the centre), -1 memory. */
int MeasureQrFinder(BitmapRecord* bitmap, QrFinderMeasure* measure, int half);

/* The alignment pattern nearest (xe, ye) in the window: a light ring of
 * 0.6 to 1.6 times the mean finder core side m with a dark centre, or
 * failing that the first nearly square dark component of m / 4 to 0.9 m.
 * 1 with *point set, 0 when nothing qualifies, -1 memory. */
int FindQrAlignmentPattern(BitmapRecord* bitmap, POINT* point, int m, RECT window, int xe, int ye);

/* Renders the code whose corner, top-right and bottom-left finder centres
 * and alignment centre are the quadrilateral (clockwise from the top-left)
 * onto a new square 8-bit bitmap of side s + 2h + 200, the corner finder
 * centred at (h + 100, h + 100); h is the assumed finder half size, s the
 * side between finder centres. The finder drawn in the corner corrects h
 * (at most twice), and below s = 300 the finders drawn at the other two
 * corners place the alignment point's target. The source is converted to
 * 8-bit grey in place. 1 with *out set (free with ReleaseBitmapHolder), or
 * the failing step's code with *out null (0 for a singular map). */
int RenderDeskewedQr(BitmapRecord* source, const POINT quadrilateral[4], int h, int s, BitmapRecord** out);

#endif /* VKIPCORE_QRDESKEW_H */
