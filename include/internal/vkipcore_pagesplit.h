/* Page splitting and expansion: the pieces of V_AutoPageSplitter and
 * V_ExpandPage.
 *
 *   BinarizeWholePage   view top-left, 8-bit grey, two levels by the tiled
 *                       document binarizer (50 tiles a side, 30 for pages
 *                       of 1.5 Mpx or more); with keepOneBit a 1-bit page
 *                       of pure black and white entries that the binarizer
 *                       would not smooth stays 1-bit, as the grey path's
 *                       result would come back from its conversion to
 *                       1 bit (set bits white, bits past the width clear)
 *   SplitGeometryOf     the splitter's window, middle band and central
 *                       rectangle for a page
 *   FindSplitColumn     the gutter in a smoothed column profile: split
 *                       column and gap width, both 0 without a gutter
 *   ProfileBounds       first and last nonzero entry of a profile, narrow
 *                       islands (under 6, or under 20 with a gap of 21 or
 *                       more) skipped up to `passes` times on either side;
 *                       a bound stays when no further run follows
 *   ExpandContentToPage the inclusive content box of a 1-bit page scaled
 *                       up (bicubic, on the grey levels of its samples) to
 *                       fill the page, centred on white, back as 1 bit
 *                       (white from 128 up); the box is enlarged a few rows
 *                       at a time, so no grey copy of the box or of its
 *                       enlargement is ever made */
#ifndef VKIPCORE_PAGESPLIT_H
#define VKIPCORE_PAGESPLIT_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_objects.h"

/* The tracer's list of a page's components (every component, no holes),
 * read as it comes: object records would hold four times its bytes.
 * Released with the holder. */
struct TracedComponents {
  ComponentRecord* first = nullptr;
  ComponentRecord* chain = nullptr;
  int count = 0;
  TracedComponents() = default;
  TracedComponents(const TracedComponents&) = delete;
  TracedComponents& operator=(const TracedComponents&) = delete;
  ~TracedComponents() { Release(); }
  int Trace(BitmapRecord* page) {
    Release();
    return TraceObjectList(page, 0, nullptr, nullptr, 0, &first, &chain, &count);
  }
  void Release() {
    FreeComponentRecordBlocks(chain);
    first = chain = nullptr;
    count = 0;
  }
  /* In list order: from the bottom of the page up. */
  template <class F>
  void ForEach(F f) const {
    const ComponentRecord* r = first;
    for (int i = 0; i < count && r != nullptr; ++i, r = r->next) f(*r);
  }
};

int BinarizeWholePage(BitmapRecord* page, bool keepOneBit = false);

/* Test hook: false sends every page through the grey path (default true). */
void SetOneBitShortcutForTest(bool enabled);

struct SplitGeometry {
  int window;              /* odd smoothing window */
  int bandStart, bandEnd;  /* middle 27 % of the width, inclusive */
  RECT central;            /* 10 % .. 90 % of each side */
};
SplitGeometry SplitGeometryOf(int width, int height);

void FindSplitColumn(const int32_t* profile, int width, int window, uint8_t* marks, int bandStart, int bandEnd,
                     int* split, int* gapWidth, const RECT& central);

/* The first and last nonzero entry of a profile; false when there is none. */
bool FirstLastNonZero(const int32_t* profile, int length, int* first, int* last);

void ProfileBounds(const int32_t* profile, int* first, int* last, int length, int passes);

int ExpandContentToPage(BitmapRecord* page, int left, int top, int right, int bottom);

#endif /* VKIPCORE_PAGESPLIT_H */
