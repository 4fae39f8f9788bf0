/* Rank filters: the library's running-histogram median, called by the
 * export and directly by later engines (without the export's signed-sample
 * conversion). */
#ifndef VKIPCORE_MEDIAN_H
#define VKIPCORE_MEDIAN_H

#include <cstdint>

#include "vkbase.h"

/* Median of the n x n window, in place on the bitmap, every channel, 8- or
 * 16-bit samples. The window of pixel (x, y) covers columns x - r .. x + r + e
 * and rows y - r .. y + r + e, r = (n - 1) / 2, e = 1 for even n (the lower
 * of the two middle samples is taken); coordinates outside the bitmap are
 * clamped to the edge. Only the pixels of the bitmap's region, inside its
 * bounds, are rewritten. 1; -789 record size; -1364 colour order 2 with 32
 * bits; -13 window below 1 or larger than the bitmap can use (above
 * 2 max(width, height) + 1, or above 65535); -1 memory; row-access codes as
 * they come. */
int MedianFilterCore(BitmapRecord* bitmap, uint32_t windowSize);

#endif /* VKIPCORE_MEDIAN_H */
