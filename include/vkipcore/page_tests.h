/* Page tests of document cleanup: the content rectangle of a page
 * (auto-trim), despeckle, the blank-page detector, the inverted-page test
 * and the background colour of an area. */
#ifndef VKIPCORE_PAGE_TESTS_H
#define VKIPCORE_PAGE_TESTS_H

/* The rectangle of the page (inside its region) that holds content: the
 * first row with a pixel unlike the mean colour of the top row, one past
 * the last row with a pixel unlike the bottom row's colour, and likewise
 * for the columns against the means of the rows' first and last pixels.
 * A pixel is unlike a colour c when |p - c| > threshold (8-bit samples),
 * |p - c| > 257 x threshold (16-bit samples) or, for colour, the squared
 * distance exceeds 3 x threshold^2. rect gets right and bottom exclusive.
 * 1; -144 for a page without content (rect then (0, 0, 0, 0)); -814 null
 * bitmap; -789; -1364; -1360 signed samples; -13 flags, no data, null rect
 * or a threshold outside 0..255; -1 memory; a reader's failure. */
VKIP_API(int) V_GetAutoTrimRect(BitmapRecord* bitmap, int threshold, RECT* rect, int flags);

/* Crops the page in place to V_GetAutoTrimRect's rectangle; its codes, or
 * the crop's. */
VKIP_API(int) V_AutoTrimBitmap(BitmapRecord* bitmap, int threshold, int flags);

/* Removes specks without parameters, deciding on the page as it was before
 * the call. 1 bit: a pixel with at most one neighbour of its own value among
 * its eight flips (edge rows and columns stand in for those beyond the page),
 * only inside the region. Deeper pages: a sample farther than 128 (8-bit) or
 * 32896 (16-bit) from the median of its 3 x 3 neighbourhood in its channel
 * becomes that median. Signed samples come back signed. flags must be 0.
 * 1; -2 null bitmap or no data; -789; -1364; -13 flags; -1 memory. */
VKIP_API(int) V_DespeckleBitmap(BitmapRecord* bitmap, int flags);

/* Flags of V_InvertedPageBitmap. */
#define VKIP_INVERTED_REPORT_ONLY   0x1u /* any of the low four bits: never invert */
#define VKIP_INVERTED_AREA          0x2u /* one large dark block holding the content */
#define VKIP_INVERTED_CONFIRMED     0x4u /* the area mode confirmed by the text-line test */

/* Whether a 1-bit page is inverted (white ink on a dark ground). Default
 * mode: the page's dark-level pixels outnumber its bright-level ones (the
 * levels of a two-entry grey palette, else black and white); the page is
 * then inverted in place unless one of the flag bits 0xF is set. Area mode
 * (0x2): the page is essentially one large block (over a third of the page,
 * less than 0.1 % of the content outside it) which is itself inverted; the
 * pixels are never changed. Confirmed area mode (0x4): the area mode's
 * block, then the advanced zoning engine's text-line test on a copy with
 * the block inverted: 1 when it finds text lines there (its failures
 * answer 0); the pixels are never changed. *isInverted (may be null) gets
 * 1 or 0. 1; -814 null bitmap; -789; -1364; -1360; -27 not 1 bit per
 * pixel; errors of the histogram, the copy, its region and the inversion. */
VKIP_API(int) V_InvertedPageBitmap(BitmapRecord* bitmap, int* isInverted, uint32_t flags);

/* The background colour (COLORREF) of the rectangle (left, top, right,
 * bottom inclusive; right and bottom clamped to the page) of a 1, 8, 24 or
 * 32-bit page: its most frequent colour, unless that colour is darker than
 * the next distinct colour which is frequent enough inside and dominates a
 * thin frame of bands just outside the rectangle. Rectangles under 3 pixels
 * wide or high are white. The page's view is made top-left in place. flags
 * is not used. 1; -814 null bitmap; -2 no data; -789; -1364; -1360; -13 null
 * colour or another depth; -1 memory. */
VKIP_API(int) V_BackGroundColorDetection(BitmapRecord* bitmap, int left, int top, int right, int bottom,
                                         COLORREF* colour, int flags);

/* Margins of the blank-page detector, in pixels (or thousandths of an inch
 * or of a centimetre with the unit flags). No size field. */
typedef struct BlankPageMargins {
  uint32_t _uTopMargin;
  uint32_t _uBottomMargin;
  uint32_t _uLeftMargin;
  uint32_t _uRightMargin;
} BlankPageMargins;
#ifdef __cplusplus
static_assert(sizeof(BlankPageMargins) == 16, "BlankPageMargins is 16 bytes");
#endif

/* Flags of the blank-page detector (other bits are ignored). */
#define VKIP_BLANK_GRADED        0x1u      /* stricter tests and graded confidences */
#define VKIP_BLANK_DARK_INK      0x10u     /* pages deeper than 1 bit binarized at 128 */
#define VKIP_BLANK_THIN          0x100u    /* zones: thin marks are no content; ink: lines removed */
#define VKIP_BLANK_BORDERS       0x1000u   /* zones: scanner borders removed; ink: auto-trim */
#define VKIP_BLANK_USE_MARGINS   0x10000u  /* the caller's margins (null: none) instead of the defaults */
#define VKIP_BLANK_ZONES         0x100000u /* zone-analysis mode */
#define VKIP_BLANK_MARGINS_INCH  0x400000u /* margins in thousandths of an inch */
#define VKIP_BLANK_MARGINS_CM    0x800000u /* margins in thousandths of a centimetre (before inches) */
#define VKIP_BLANK_VERTICAL_TEXT 0x1000000u /* zones: the vertical-text test decides */

/* Whether the page is blank: *isBlank 1 (blank) or 0, *confidence in
 * hundredths of a per cent (10000: certain). The level (0..100) sets how
 * little ink makes a page non-blank: at 100 three black pixels can suffice.
 * Default margins: a sixth and a half of the width left and right, an
 * eleventh of the height top and bottom; with VKIP_BLANK_USE_MARGINS and a
 * unit flag the caller's record is rewritten in pixels. The caller's pixels
 * are never changed. 1 with both outputs written; -814 null bitmap or
 * output; -789; -1364; -1360; -13 12, 16, 48 or 64 bits per pixel, a level
 * outside 0..100 or margins that do not fit the page; -11 a working copy
 * under 8 pixels; -1 memory; errors of the working steps. */
VKIP_API(int) V_BlankPageDetectorBitmapExt(BitmapRecord* bitmap, int* isBlank, int* confidence,
                                           BlankPageMargins* margins, int level, uint32_t flags);
/* The same at level 100. */
VKIP_API(int) V_BlankPageDetectorBitmap(BitmapRecord* bitmap, int* isBlank, int* confidence,
                                        BlankPageMargins* margins, uint32_t flags);

#endif /* VKIPCORE_PAGE_TESTS_H */
