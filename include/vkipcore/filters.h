/* Classic filters: rank (median, minimum, maximum) and their relatives. */
#ifndef VKIPCORE_FILTERS_H
#define VKIPCORE_FILTERS_H

/* Median, minimum and maximum of the size x size window, in place on the
 * bitmap (inside its region, when it has one). Signed samples are converted
 * to unsigned for the work and back afterwards. flags must be 0.
 * 1, or: -13 flags not 0 or size below 1; -814 null bitmap; -789 record
 * size; -1364 colour order 2 with 32 bits; -1 memory; or the code of the
 * sample conversion or of the minimum / maximum kernel. */
VKIP_API(int) V_MedianFilterBitmap(BitmapRecord* bitmap, int size, int flags);
VKIP_API(int) V_MinFilterBitmap(BitmapRecord* bitmap, int size, int flags);
VKIP_API(int) V_MaxFilterBitmap(BitmapRecord* bitmap, int size, int flags);

#endif
