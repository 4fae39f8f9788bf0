/* Page-quality detectors (text blur, noise, glare, brightness) and the
 * binarization of caller zones. Rectangles are Windows RECTs (right and
 * bottom exclusive) in the stored rows of the top-left view. */
#ifndef VKIPCORE_QUALITY_H
#define VKIPCORE_QUALITY_H

#include <stdint.h>

/* Cuts the page into blocks of 200 x 200 pixels (a last column or row of
 * blocks narrower than 5 pixels joins its neighbour), leaves out blocks of
 * plain paper and judges every other block sharp or blurred by its second
 * differences. *sharp and *blurred receive arrays of block rectangles in
 * visiting order (rows from the top, left to right), null with count 0 when
 * empty; the caller frees them with V_TextBlurFree (or FreeMemory on each).
 * *extent is the bounding box of the judged blocks, (0, 0, W - 1, H - 1)
 * when none was judged. The outputs are written only on success. 1, or:
 * -814 null bitmap or output; -144 data not allocated; -789 record size;
 * -1 memory; the code of a failed copy or conversion. */
VKIP_API(int) V_TextBlurDetector(BitmapRecord* bitmap, RECT** sharp, int* sharpCount, RECT** blurred,
                                 int* blurredCount, RECT* extent);
/* Frees the two lists of V_TextBlurDetector; either may be null. 1. */
VKIP_API(int) V_TextBlurFree(RECT* sharp, RECT* blurred);

/* The page's noise in decibels, 10 log10(signal / noise): the grey page
 * against its 5 x 5 box mean, over the pixels of columns 10 .. W - 11 that
 * lie in locally flat parts of their row (all of them when none is flat).
 * Zero noise gives 0.0. The bitmap is left in the top-left view. 1, or:
 * -814 null bitmap or output; -144 data not allocated; -789 record size;
 * -1 memory; the code of a failed copy, conversion, smoothing or row read. */
VKIP_API(int) V_SignalToNoiseRatio(BitmapRecord* bitmap, float* ratio);

/* Looks for glare: the brightest of eight Otsu classes of the grey page,
 * when it covers less than 6 % of the page, gives the rectangle of its
 * largest blob widened by the blobs that overlap it. That rectangle becomes
 * the bitmap's region when at least 1 % of its pixels reach grey 230;
 * otherwise the bitmap ends without a region. A page of a single grey value
 * keeps its region. The bitmap is left in the top-left view. 1, or: -814
 * null bitmap; -144 data not allocated; -789 record size; -1 memory; the
 * code of a failed copy, conversion, quantisation or histogram (the region
 * is then as it was). */
VKIP_API(int) V_GlareDetection(BitmapRecord* bitmap);

/* The mean grey level of the page (0 black .. 255 white). flags must be 0.
 * The bitmap is only read. 1, or: -814 null bitmap or output; -13 flags;
 * -144 data not allocated; -789 record size; -1 memory; the code of a
 * failed copy, conversion or row read. */
VKIP_API(int) V_BrightnessDetection(BitmapRecord* bitmap, float* level, int flags);

/* How much text a preview holds, light on dark as well as dark on light:
 * the page is made 8-bit grey and zoned twice as a business card (flags 8,
 * line heights max(H / 130, 15) to H / 8), once as it is (on a copy) and
 * once inverted, each time after a 30 x 30 grid binarization. The
 * polarity with more zones counts in full, the other adds its zones of
 * more than 7 characters (on equal counts the inverted one counts in
 * full): *zoneCount receives the zones that are not deleted, *charCount
 * their characters. The caller's bitmap is working storage: after a
 * successful call it holds the grid-binarized inverse of the page as 8-bit
 * grey in its top-left view (already grey when a later step fails). The
 * outputs are written only on success. 1, or: -814 null bitmap or output;
 * -144 data not allocated; -789 record size; the codes of the grey
 * conversion, the binarizer and the zoning. */
VKIP_API(int) V_PreviewTextDetection(BitmapRecord* bitmap, uint32_t* zoneCount, uint32_t* charCount);

/* Binarizes the page inside the zones with a local threshold from the
 * window mean and deviation, the edge strength and the zone's darkest
 * value, and paints everything outside the binarized zones white. The
 * bitmap becomes 8-bit grey in the top-left view holding only 0 (ink) and
 * 255; a 1-bit bitmap is returned unchanged. Zones whose centre lies inside
 * another zone are emptied in the array (left, top, right 0) and skipped;
 * zones of 2 pixels or less across either side stay white. The bitmap's
 * region is kept. flags are not used. 1, or: -814 null bitmap or zones;
 * -13 count below 1 or data not directly addressable; -144 data not
 * allocated; -789 record size; -1 memory; the code of a failed conversion
 * or row call. */
VKIP_API(int) V_BinarizeZones(BitmapRecord* bitmap, RECT* zones, int count, int flags);

#endif /* VKIPCORE_QUALITY_H */
