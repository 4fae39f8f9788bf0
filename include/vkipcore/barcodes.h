/* Barcodes: the presence of a QR code on a page, and the barcode zone of a
 * page prepared for a reader.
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

/* The reader callback of V_AnalyzeBarcode2 (flag 0x4): one binarized
 * version of the barcode zone and the zone in its pixels. The image's data
 * are freed right after the call, so it must not be kept. Answer 2 when the
 * code was read (the passes end), anything else for the next version. */
typedef int (VKAPI *BarcodeZoneCallback)(BitmapRecord* image, RECT* zone, void* userData);

/* Looks for one barcode on the page. *type: 0 none, 1 linear, 2 QR; *zone:
 * the zone in pixels of the page in its top-left view (for a linear zone
 * that was found but not confirmed, zeros; without a barcode the whole
 * page, (0, 0, width - 1, height - 1)). The page is left in the top-left
 * view and, when a barcode was found, becomes the reader-ready 8-bit image:
 * the zone binarized (a QR code also straightened), everything else white.
 * Without a barcode the page comes back as it was (in the top-left view; a
 * depth other than 8, 24 or 32 bits as 8-bit grey); a 1-bit page is not
 * touched.
 * flags: 0x2 the first binarization is the document binarizer; 0x4 instead
 * of one image, up to four binarized versions of the zone are handed to the
 * callback until it answers 2 (the page becomes 8-bit grey, *type 1, and
 * the result is the callback's last answer, 1 when no zone was found); 0x8
 * coarser window steps in those versions. Other bits are not read.
 * 1, or: -814 null type or zone (nothing changed); -144 data not allocated;
 * -789 record size; -13 flag 0x4 without a callback; -1 memory; or the code
 * of a failing conversion, copy, binarization or turn. */
VKIP_API(int) V_AnalyzeBarcode2(BitmapRecord* bitmap, int* type, RECT* zone, BarcodeZoneCallback callback,
                                void* userData, uint32_t flags);

/* V_AnalyzeBarcode2 without a callback (flag 0x4 therefore gives -13). */
VKIP_API(int) V_AnalyzeBarcode(BitmapRecord* bitmap, int* type, RECT* zone, uint32_t flags);

#endif /* VKIPCORE_BARCODES_PUBLIC_H */
