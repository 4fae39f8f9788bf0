/* Barcodes: the presence of a QR code on a page.
 *
 * V_DetectQRBarcode binarizes a copy of the page in 30 x 30 tiles, takes
 * the square rings with a nested inner square, and reports a QR code when
 * exactly three of them survive the size and shape filters, their union is
 * not a sliver, and their centres form a right angle whose two legs agree
 * within 0.85 of their squared lengths. */
#ifndef VKIPCORE_BARCODES_PUBLIC_H
#define VKIPCORE_BARCODES_PUBLIC_H

#include <stdint.h>

/* zone (may be null): the union of the three finder rectangles when found,
 * else zeros. found (may be null): 1 when a QR code is present, else 0.
 * reserved is not read. The caller's bitmap is turned to the top-left view
 * and left so; its pixels are not changed. 1, or: -814 null bitmap; -144 no
 * data; -789 record size; -1 memory; the code of the view turn, the copy or
 * the binarization. */
VKIP_API(int) V_DetectQRBarcode(BitmapRecord* bitmap, RECT* zone, int* found, void* reserved);

#endif /* VKIPCORE_BARCODES_PUBLIC_H */
