/* Geometry exports: deskew. Included by vkipcore.h. */
#ifndef VKIPCORE_GEOMETRY_EXPORTS_H
#define VKIPCORE_GEOMETRY_EXPORTS_H

/* Measures the skew of a scanned page and, unless told to only measure,
 * turns the page straight.
 *
 * angleOut (may be null) receives the angle in hundredths of a degree: the
 * turn that straightens the page, positive clockwise as the page is seen.
 * fillColour (0x00BBGGRR) paints the corners the rotation uncovers.
 * flags:
 *   0x0000000F  1: only measure; 0: rotate
 *   0x000000F0  0x10: the corners take the page's background (white on a
 *               24-bit page)
 *   0x00000F00  document path: leave negligible skews unrotated
 *   0x0000F000  0x1000 bilinear, 0x2000 bicubic rotation
 *   0x000F0000  document path: measure on a thickened 1-bit copy
 *   0x00F00000  exactly 0x100000: 1-bit pages by the fast 1-bit rotation
 *   0x0F000000  any bit selects the document path (0x02000000 measures
 *               from ruling lines)
 *   0x10000000  document path: no border removal on the working copy
 *   0x20000000  the document path
 * Without the document path the page is measured at full size in almost any
 * pixel format by correlating each row with its neighbours; a 24-bit page is
 * measured on a binarized copy and the colour page rotated. A page without
 * skew evidence (blank, all ink) is reported as 0 and left alone.
 * 1, or: -814 null page; -789 record size; -1364 channel order 2 with 32
 * bits; -2 data not allocated; -1 memory; the code of a failing step; the
 * answer of a status callback that stopped the work. */
VKIP_API(int) V_DeskewBitmap(BitmapRecord* bitmap, int32_t* angleOut, uint32_t fillColour, uint32_t flags);

/* Measures the skew of a page within +-range (hundredths of a degree,
 * 1..4500) at the given resolution (tenths of a degree, 1..range) and,
 * unless told to only measure, turns the page straight. Rows are paired
 * with the rows a few lines further down, n columns further right, n =
 * ceil(1 / tan(resolution)); the step of the search is atan(1 / n), and
 * the reported angle never exceeds the range. flags: 0x1 only measure;
 * 0x10 corners take the page's background level; 0xF00 leave negligible
 * skews unrotated; 0x1000 / 0x2000 bilinear / bicubic rotation; 0xF0000
 * analyse the page itself instead of a two-level copy whose text is spread
 * into bars; exactly 0x100000 the fast 1-bit rotation. A page without skew
 * evidence gives 0 and is left alone.
 * 1, or: -2 null page or no data; -789; -1364; -1360 signed samples; -13
 * flags, a range above 4500, a resolution of 0 or above the range (or one
 * whose tangent needs more than 573 columns); -1 memory; the code of a
 * failing step; the answer of a status callback that stopped the work. */
VKIP_API(int) V_DeskewBitmapExt(BitmapRecord* bitmap, int32_t* angleOut, uint32_t range, uint32_t resolution,
                                uint32_t fillColour, uint32_t flags);

/* Deskew options of V_DetectBitmapDeskewOrientation (24 bytes, no
 * pointers: the same bytes on every build). */
typedef struct DeskewOptions {
  uint32_t recordSize;      /* VKIP_DESKEW_OPTIONS_SIZE */
  uint32_t deskewFlags;     /* V_DeskewBitmap's flags; with 0x04000000 V_DeskewBitmapExt's */
  int32_t angle;            /* out: the deskew angle, after the deskew ran (also when it failed) */
  uint32_t angleRange;      /* V_DeskewBitmapExt's range */
  uint32_t angleResolution; /* V_DeskewBitmapExt's resolution */
  uint32_t fillColor;       /* the deskew's fill colour */
} DeskewOptions;

/* Orientation options (12 bytes, no pointers). */
typedef struct OrientationOptions {
  uint32_t recordSize;       /* VKIP_ORIENTATION_OPTIONS_SIZE */
  uint32_t orientationFlags; /* bit 0: the quarter turn serves the deskew only; the page keeps its orientation */
  int32_t orientation;       /* out: 0 or 90, when the orientation step runs */
} OrientationOptions;

#define VKIP_DESKEW_OPTIONS_SIZE 24u
#define VKIP_ORIENTATION_OPTIONS_SIZE 12u
#ifdef __cplusplus
static_assert(sizeof(DeskewOptions) == 24, "DeskewOptions is 24 bytes");
static_assert(sizeof(OrientationOptions) == 12, "OrientationOptions is 12 bytes");
#endif

/* Decides whether the text of a page runs across it or up and down (0 or
 * 90 degrees) from the nearest neighbours of its components, turns a page
 * of upright text lines a quarter (counter-clockwise) so that they run
 * across, and deskews it with V_DeskewBitmap (or, with 0x04000000 in the
 * deskew flags, V_DeskewBitmapExt). Either record may be null: no deskew
 * options mean the classic deskew with black corners and no angle
 * returned. flags: 0x2 skips the orientation step, 0x1 stops after it. The
 * page's view is made top-left. The page is left as it was on failure.
 * 1, or: -814 null page; -789 the page's or an option record's size; -1364;
 * -1 memory; the code of a failing step. */
VKIP_API(int) V_DetectBitmapDeskewOrientation(BitmapRecord* bitmap, DeskewOptions* deskewOptions,
                                              OrientationOptions* orientationOptions, uint32_t flags);

/* Splits a two-page (book) scan at its gutter: a valley, in the middle 27 %
 * of the width, of the column profile of the text-sized components.
 * Components crossing the gutter are erased and its columns whitened. The
 * page comes back binarized at 1 bit (view top-left); with a gutter, pages
 * (two consecutive records, or null) receive copies of it, each white
 * outside its own half (the caller frees their data with FreeImageData),
 * and *splitColumn (or null) the gutter's column; without one *splitColumn
 * is 0 and both records are marked as holding no data (nothing freed).
 * 1, or: -814 null page; -144 no data; -789; -1 memory; the code of a
 * failing step (the page is then left as it was). */
VKIP_API(int) V_AutoPageSplitter(BitmapRecord* bitmap, BitmapRecord* pages, int* splitColumn);

/* Scales the content of a page (the box of its text-sized components) up
 * to fill the page, keeping its proportions, and centres it; the page comes
 * back binarized at 1 bit (view top-left), an inverted page inverted again.
 * A page of more than 40,000 components, or without any text-sized one, is
 * only binarized (8-bit grey, 0 and 255).
 * 1, or: -814 null page; -144 no data; -789; -1 memory; the code of a
 * failing step (the page is then left as it was). */
VKIP_API(int) V_ExpandPage(BitmapRecord* bitmap);
/* Method codes of V_SizeBitmapInterpolate. */
enum ResizeMethod {
  RESIZE_KERNEL_NEAREST = 0,   /* 0, 2, 4: the kernel's own resize, given the code */
  RESIZE_KERNEL_BILINEAR = 2,
  RESIZE_KERNEL_BICUBIC = 4,
  RESIZE_TRIANGLE = 5,         /* 5..16: separable filter kernels */
  RESIZE_HERMITE = 6,
  RESIZE_BELL = 7,
  RESIZE_QUADRATIC_BSPLINE = 8,
  RESIZE_CUBIC_BSPLINE = 9,
  RESIZE_BOX = 10,
  RESIZE_LANCZOS3 = 11,
  RESIZE_MITCHELL = 12,
  RESIZE_RAISED_COSINE = 13,
  RESIZE_CATMULL_ROM = 14,
  RESIZE_INTERPOLATING_QUADRATIC = 15,
  RESIZE_SIX_POINT_CUBIC = 16,
  RESIZE_BILINEAR_AREA = 17,   /* linear growth, area and box shrinking */
  RESIZE_STEPPING = 18         /* integer stepping: sampling, one blend per repeat */
};

/* Resizes the bitmap in place to width x height (as seen top-left) with a
 * ResizeMethod code. The view is kept, and a region comes back scaled to the
 * new size (unchanged when the resize fails). The same size answers 1 at
 * once, whatever the method. 1, or: -789 record size; -13 width or height
 * below 1 (tested before the null test), methods 1, 3, negative or above 18;
 * -2 null bitmap or data not allocated; -1 memory; the code of a failing
 * kernel or row call. On failure the caller's data are as they were. */
VKIP_API(int) V_SizeBitmapInterpolate(BitmapRecord* bitmap, int32_t width, int32_t height, int32_t method);

/* Turns a 1-bit page by angle (hundredths of a degree) through 8-bit grey.
 * flags: the low four bits go to the kernel's rotation unchanged (bit 0: the
 * page takes the turned bounding size); any bit of 0xF0 turns bicubically,
 * none bilinearly. fillColour (0x00BBGGRR) paints the uncovered area. The
 * caller's status callback sees the rotation's progress. 1, or: -814 null
 * bitmap; -789 record size; -1364 channel order 2 with 32 bits; -1360
 * signed samples; -27 not 1 bit per pixel; the code of a failing kernel
 * call, the page then left as it was. */
VKIP_API(int) V_HighQualityRotateBitmap(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour);

/* ---- Page slicing ---- */

/* Options of V_SliceBitmap (16 bytes). */
typedef struct SliceOptions {
  uint32_t size;         /* VKIP_SLICE_OPTIONS_SIZE */
  int32_t largestAngle;  /* largest deskew angle, 1/100 degree */
  uint32_t fillColour;   /* COLORREF for the area the deskew uncovers */
  uint32_t flags;        /* VKIP_SLICE_... */
} SliceOptions;
#define VKIP_SLICE_OPTIONS_SIZE 16u
#ifdef __cplusplus
static_assert(sizeof(SliceOptions) == 16, "SliceOptions is 16 bytes");
#endif
#define VKIP_SLICE_NO_DESKEW 0x1u
#define VKIP_SLICE_CROP      0x100u

/* One slice: its bitmap (with VKIP_SLICE_CROP, else null; it then belongs
 * to the callee, a region-memory block holding a full bitmap record: free
 * its data, then the block), its rectangle on the (deskewed) page (right,
 * bottom exclusive, inside the page), the deskew angle and the caller's
 * data. 1 goes on; any other answer stops the slicing with that answer. */
typedef int (VKAPI* SliceCallback)(BitmapRecord* slice, RECT* rect, int32_t angle, void* userData);

/* The separate pieces scanned together on one sheet, found on a grey copy
 * reduced to 540 pixels on its longer side and, unless VKIP_SLICE_NO_DESKEW,
 * after a deskew clamped to +-largestAngle (written to *angle when given);
 * each is handed to the callback. The caller's bitmap is never changed.
 * 1; -814 null bitmap or options; -789 record or option size; -1364; -13
 * reserved not 0; -2 data not allocated; -1 memory; the callback's or a
 * progress report's stopping answer; a kernel code. */
VKIP_API(int) V_SliceBitmap(BitmapRecord* bitmap, SliceOptions* options, int32_t* angle, SliceCallback callback,
                            void* userData, int32_t reserved);

#endif /* VKIPCORE_GEOMETRY_EXPORTS_H */
