/* Page tests of document cleanup: the entry points other parts of the
 * library call.
 *
 *   GetAutoTrimRectCore      V_GetAutoTrimRect after its checks
 *   DespeckleBinary          despeckle of a 1-bit page (in place)
 *   DespeckleMultiBit        despeckle of a deeper page (in place)
 *   InvertedPageCore         V_InvertedPageBitmap's default mode after its
 *                            checks (flags: any of 0xF reports only)
 *   FindInvertedArea         1 when the page is essentially one large
 *                            inverted block; its inclusive bounding box in
 *                            *area whenever the block qualifies by size and
 *                            coverage. Never an error: failures answer 0.
 *   HistogramOfRect          256 bins of an 8-bit bitmap over the half-open
 *                            rectangle; -13 for other depths, -1 memory
 *   MostFrequentDistinctColor  the most frequent bin whose palette colour
 *                            lies farther than distance from the reference
 *                            bin's colour (reference -1: none excluded);
 *                            lowest index on ties, 0 when none qualifies */
#ifndef VKIPCORE_PAGES_H
#define VKIPCORE_PAGES_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"

int GetAutoTrimRectCore(BitmapRecord* bitmap, int threshold, RECT* rect);

int DespeckleBinary(BitmapRecord* bitmap);
int DespeckleMultiBit(BitmapRecord* bitmap);

int InvertedPageCore(BitmapRecord* bitmap, int* isInverted, uint32_t flags);
int FindInvertedArea(BitmapRecord* bitmap, RECT* area);

int HistogramOfRect(const BitmapRecord* bitmap, uint64_t* histogram, const RECT& rect);
int MostFrequentDistinctColor(const uint64_t* histogram, int reference, const RGBQUAD* palette, int distance);

#endif /* VKIPCORE_PAGES_H */
