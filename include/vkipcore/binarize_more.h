/* More binarizers and a sharpness test for pages: one global level after an
 * optional background-evening pre-pass, Sauvola's local threshold, picture
 * binarization through a grid of tiles, and blur detection. */
#ifndef VKIPCORE_BINARIZE_MORE_H
#define VKIPCORE_BINARIZE_MORE_H

#include <stddef.h>
#include <stdint.h>

/* Options of V_SauvolaBinarize: 20 bytes, packed to 4 bytes on every build.
 *    0  size        20 (not examined)
 *    4  _nWSize     half window w: the window is 2w + 1 square (below 2: 2)
 *    8  _dKFactor   k (below 0: 0)
 *   16  _nRFactor   R, the deviation that counts as full contrast */
#pragma pack(push, 4)
typedef struct SauvolaOptions {
  uint32_t size;
  int32_t  _nWSize;
  double   _dKFactor;
  int32_t  _nRFactor;
} SauvolaOptions;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(SauvolaOptions) == 20, "SauvolaOptions layout");
static_assert(offsetof(SauvolaOptions, _dKFactor) == 8, "SauvolaOptions layout");
static_assert(offsetof(SauvolaOptions, _nRFactor) == 16, "SauvolaOptions layout");
#else
_Static_assert(sizeof(SauvolaOptions) == 20, "SauvolaOptions layout");
_Static_assert(offsetof(SauvolaOptions, _dKFactor) == 8, "SauvolaOptions layout");
_Static_assert(offsetof(SauvolaOptions, _nRFactor) == 16, "SauvolaOptions layout");
#endif

/* Thresholds the page in place at one global level. flags & 0x0F picks the
 * pre-pass: 0 or 0x02 the long one (the page filtered over a window of a
 * tenth of its shorter side and combined with itself), 0x01 or 0x08 the
 * short one (none); 0x04 adds a brightness/contrast preparation and makes
 * the default level the 20 % percentile. flags & 0xF0 picks the levels,
 * applied in the order 0x40, 0x20, 0x10: 0x40 the rank level of the
 * histogram, 0x20 the percentile level with value as share (hundredths of a
 * percent), 0x10 value itself; 0x80 alone stops after the pre-pass. Pixels
 * below the level become 255 and the others 0. The page comes back in its
 * depth and view at entry. Progress: 30, 60 (long pre-pass) and 99.
 * 1, or: -814 null bitmap; -789 record size; -1364; -1360 signed; the code
 * of a failing kernel call or progress report. */
VKIP_API(int) V_AutoBinarizeBitmap(BitmapRecord* bitmap, uint32_t value, uint32_t flags);

/* Sauvola binarization in place: every pixel against T = m (1 + k (s / R -
 * 1)) of the mean m and deviation s of its window (edges mirrored); below T
 * it becomes 0, else 255. The page becomes 8-bit grey. flags is not
 * examined. 1 (also for a 1-bit page, unchanged), or: -814 null bitmap or
 * options; -144 data not allocated; -789 record size; -13 a side shorter
 * than 2w + 3; -1 memory; the code of the grey conversion. */
VKIP_API(int) V_SauvolaBinarize(BitmapRecord* bitmap, SauvolaOptions* options, uint32_t flags);

/* Whether the page is blurred (*blurred 1) or sharp (0), from the level
 * below which 99.9 % of its second differences lie, compared with a grey
 * level a quarter up its range. For a blurred page *grade (when given)
 * receives 1 - level / 255 of the half-size page (larger: more blurred);
 * *grade is 0.0 otherwise. Only reads the page. 1, or -13 null bitmap, data
 * not allocated or null flag, or the code of a failing kernel call. */
VKIP_API(int) V_BlurDetection(BitmapRecord* bitmap, uint32_t* blurred, double* grade);

/* The same over the pixels strictly inside the zones (left, top, right,
 * bottom in stored pixel coordinates), taken together; a null array or a
 * count below 1 means the whole page. *grade is written only for a blurred
 * verdict. */
VKIP_API(int) V_BlurDetectionZones(BitmapRecord* bitmap, uint32_t* blurred, double* grade,
                                   const RECT* zones, int zoneCount);

/* Binarizes a picture of a page in place: sharpened first when it is
 * blurred, then thresholded through a grid of tiles (a coarse and then a
 * fine grid on a landscape page, the fine one otherwise). The page comes
 * back top-left, 8-bit grey, 0 ink and 255 paper. flags is not examined.
 * 1 (also for a 1-bit page, unchanged), or: -814 null bitmap; -144 data not
 * allocated; -789 record size; the first failing stage's code. */
VKIP_API(int) V_AutoPictureBinarization(BitmapRecord* bitmap, uint32_t flags);

#endif
