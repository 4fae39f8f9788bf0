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

#endif /* VKIPCORE_GEOMETRY_EXPORTS_H */
