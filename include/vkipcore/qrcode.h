/* QR-code exports. Included by vkipcore.h. */
#ifndef VKIPCORE_QRCODE_EXPORTS_H
#define VKIPCORE_QRCODE_EXPORTS_H

/* Replaces a 1-bit picture of a QR code by an upright, square, 1-bit
 * rendering corrected for perspective, from the centres of its three finder
 * patterns: points[0] the corner finder, points[1] and points[2] the other
 * two in either order. The result has side s + 2h + 200 (s the smaller
 * distance between finder centres, h the smallest finder half size) with
 * the corner finder centred at (h + 100, h + 100).
 * Before the rendering, and kept even when a later step fails: the bitmap
 * is turned to the top-left view, flipped when the corner finder lies below
 * the others and mirrored when it lies right of them, and the points are
 * rewritten to match (points[1] the top-right finder, points[2] the
 * bottom-left one; y becomes H - y - 1 after a flip, x becomes W - x - 1
 * after a mirror).
 * 1, or: 0 a finder that cannot be measured (a centre within 3 columns of
 * the border or in no ink) or no alignment position; -13 not 1 bit per
 * pixel (after highestBit -1 became bitDepth - 1), a centre outside the
 * open picture; -814 null bitmap or points; -144; -789; -1 memory. */
VKIP_API(int) V_QRPerspectiveDeskew(BitmapRecord* bitmap, POINT* points);

#endif /* VKIPCORE_QRCODE_EXPORTS_H */
