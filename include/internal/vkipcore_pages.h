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
 *                            lowest index on ties, 0 when none qualifies
 *
 * The blank-page detector (blank_page.cpp):
 *   DetectBlankPage          the engine of both exports (and of the managed
 *                            binding): checks, margins, then the zone
 *                            analysis or the quick statistics and the ink
 *                            chain; 1 with both outputs written
 *   ResolveBlankPageMargins  the margins in pixels (the caller's record
 *                            rewritten with a unit flag); -13 when they do
 *                            not fit the page
 *   QuickStatisticsCopy      the page the quick statistics read: a copy of
 *                            the whole page, or from 1048576 pixels on the
 *                            page reduced to 1024 pixels across (area
 *                            average) and cropped to its scaled margins
 *   QuickStatisticsVerdict   the verdict of the zoning statistics: 1 when
 *                            decided (outputs written), 0 when open
 *   BlankPageInkChain        the ink measurements on the page cropped to
 *                            its margins; always decides
 *   DecideBlankByZones       one zone-analysis pass on the 1-bit copy;
 *                            ZoneVerdictFromStatistics its verdict from the
 *                            engine's statistics (state 0: undecided)
 *   EstimateTextOrientation  *angle 90 when the components' nearest
 *                            neighbours lie mostly above and below each
 *                            other, 0 or left otherwise; -1 memory
 *   MeasureInkRatio          black (bin 0) and white (bin 255, at least 1)
 *                            counts and black / white x 100 of a 1-bit page;
 *                            the histogram's error */
#ifndef VKIPCORE_PAGES_H
#define VKIPCORE_PAGES_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace vkip {
class WorkingBitmap;
}

int GetAutoTrimRectCore(BitmapRecord* bitmap, int threshold, RECT* rect);

int DespeckleBinary(BitmapRecord* bitmap);
int DespeckleMultiBit(BitmapRecord* bitmap);

int InvertedPageCore(BitmapRecord* bitmap, int* isInverted, uint32_t flags);
int FindInvertedArea(BitmapRecord* bitmap, RECT* area);

int HistogramOfRect(const BitmapRecord* bitmap, uint64_t* histogram, const RECT& rect);
int MostFrequentDistinctColor(const uint64_t* histogram, int reference, const RGBQUAD* palette, int distance);

/* The zoning engine's statistics as DecideBlankByZones reads them. */
struct ZoneStatistics {
  VEXAZONEDATA* zones;   /* one record a component, only its rectangle used */
  int32_t chainCount;    /* chains kept */
  int32_t bigCount;      /* big-list entries */
  int32_t* chainLengths; /* one a kept chain */
  int32_t componentCount;
  int32_t smallCount;    /* used entries of smallRects */
  RECT* bigRects;
  RECT* smallRects;      /* componentCount entries, used ones first */
  int32_t widthThreshold;
  int32_t* widths;       /* widths of the big-list rectangles */
  int32_t undecided;
  int32_t meanArea;
  int32_t linkedCount;   /* big-list entries that start or end a link */
};
/* Frees the arrays and clears their pointers. */
void FreeZoneStatistics(ZoneStatistics* statistics);

struct ZoneVerdictParams {
  int32_t secondPass;   /* 0 first pass, 1 the turned pass */
  int32_t thinIgnore;   /* thin small marks are no content */
  int32_t verticalText; /* the vertical-text test decides */
  int32_t graded;       /* the thin, large and width tests */
};
struct ZoneVerdict {
  int32_t state; /* 0 undecided */
  int32_t isBlank;
  int32_t confidence;
};

int DetectBlankPage(BitmapRecord* bitmap, int* isBlank, int* confidence, BlankPageMargins* margins, int level,
                    uint32_t flags);
int ResolveBlankPageMargins(const BitmapRecord* page, BlankPageMargins* margins, uint32_t flags,
                            BlankPageMargins* out);
int QuickStatisticsCopy(const BitmapRecord* page, const BlankPageMargins& margins, vkip::WorkingBitmap* copy);
int QuickStatisticsVerdict(int componentCount, int chainStarts, int followers, int meanArea, int64_t pageArea,
                           uint32_t flags, int* isBlank, int* confidence);
int BlankPageInkChain(const BitmapRecord* page, const BlankPageMargins& margins, int level, uint32_t flags,
                      int* isBlank, int* confidence);
int DecideBlankByZones(BitmapRecord* copy, const BitmapRecord* page, const ZoneVerdictParams& params,
                       ZoneStatistics* statistics, ZoneVerdict* verdict);
int ZoneVerdictFromStatistics(const BitmapRecord* copy, const BitmapRecord* page, const ZoneVerdictParams& params,
                              ZoneStatistics* statistics, ZoneVerdict* verdict);
int EstimateTextOrientation(const BitmapRecord* page, const VEXAZONEDATA* zones, int count, int* angle);
int MeasureInkRatio(const BitmapRecord* bitmap, uint64_t* black, uint64_t* white, double* ratio);

#endif /* VKIPCORE_PAGES_H */
