/* Geometry: the angle unit, the shared Q14 sine table and the fast 1-bit
 * rotation.
 *
 * Angles are signed integers in hundredths of a degree, 36000 a full turn.
 * A positive angle turns the picture clockwise as it is seen with rows
 * running downwards; the deskew engines report the angle that straightens a
 * page in this sense.
 *
 * Sine and cosine come from the kernel's table of 9001 Q14 values
 * (entry i = round(16384 sin(i / 100 degree))), read by quadrant. Nothing in
 * the rotation evaluates a trigonometric function at run time. */
#ifndef VKIPCORE_GEOMETRY_H
#define VKIPCORE_GEOMETRY_H

#include <cstdint>

#include "vkipcore.h"

/* Rotation flags of FastLossyRotate (other bits are ignored). */
enum RotateFlags : uint32_t {
  /* The output takes the bounding box of the turned bitmap; also lets the
   * quarter-turn shortcut serve bitmaps that are not square. */
  ROTATE_ENLARGE = 0x1,
  /* The caller gives the centre of rotation; the output is enlarged as for
   * ROTATE_ENLARGE and the shortcuts for 0, 90 and 270 degrees are off. */
  ROTATE_CENTRE = 0x8
};

/* n x n box filter of a two-level bitmap, in place, over the bounding
 * rectangle of its region (the whole bitmap without one): each sample
 * counts as zero or nonzero, samples outside the bitmap repeat the nearest
 * edge. mode 0 maximum (255 where any sample of the window is nonzero),
 * 1 minimum (0 where any is zero), 2 majority (255 where more than half are
 * nonzero, else 0). The cost per pixel does not depend on n. 1, -814 null
 * bitmap, -789, -1360 signed samples, -13 n below 1 or another mode, -1
 * memory, or the code of a failing row call. */
int BinaryMinMaxFilter(BitmapRecord* bitmap, int n, int mode);

/* The angle reduced to 0..35999. */
inline int32_t ReduceAngle(int32_t angle) {
  int32_t a = angle % 36000;
  return a < 0 ? a + 36000 : a;
}

/* Entry i (0..9000) of the shared Q14 sine table. */
inline int32_t SineTableQ14(int32_t i) { return FixedSine(i); }

/* Q14 sine and cosine of an angle in 0..35999, read from the table by
 * quadrant. */
inline int32_t TableSine(int32_t angle) {
  if (angle <= 9000) return SineTableQ14(angle);
  if (angle <= 18000) return SineTableQ14(18000 - angle);
  if (angle <= 27000) return -SineTableQ14(angle - 18000);
  return -SineTableQ14(36000 - angle);
}
inline int32_t TableCosine(int32_t angle) {
  if (angle <= 9000) return SineTableQ14(9000 - angle);
  if (angle <= 18000) return -SineTableQ14(angle - 9000);
  if (angle <= 27000) return -SineTableQ14(27000 - angle);
  return SineTableQ14(angle - 27000);
}

/* Turns the point (x, y) in place by angle (0..35999) about (cx, cy), in
 * single precision from the table values. */
void RotatePointAboutCentre(float* x, float* y, int32_t angle, float cx, float cy);

/* Float bounds {left, top, right, bottom} of the four corners of the
 * rectangle (left, top, width, height) turned by angle about (cx, cy). */
void RotatedRectBounds(float left, float top, float width, float height, float cx, float cy, int32_t angle,
                       float bounds[4]);

/* Turns a 1-bit bitmap by angle without resampling: each source pixel is
 * carried to one output pixel (sometimes two) by Q14 stepping, and output
 * pixels no source pixel reaches keep the fill. fillColour 0 paints the
 * darker of the first two palette entries, any other value the brighter one.
 * The bitmap's view is folded into the angle (views 2, 3, 5..8 are rewritten
 * to 1 or 4) and the rotated data replace the caller's. Progress goes from
 * progressStart to progressEnd straight to the kernel's status callback.
 * centreX/centreY are read only with ROTATE_CENTRE.
 * 1, or: -2 null bitmap or no data; -13 not 1 bit per pixel, or a centre
 * that is not a finite number; -1 no memory; the code of a failing kernel
 * call; the answer of a status callback that stopped the work. On every
 * failure the caller's bitmap (its view included) is left as it was. */
int FastLossyRotateWithProgress(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour,
                                int progressStart, int progressEnd, float centreX, float centreY);

/* The same with progress 0 to 100 about the bitmap's centre; a recordSize
 * other than the two accepted sizes gives -789. */
int FastLossyRotate(BitmapRecord* bitmap, int32_t angle, uint32_t flags, uint32_t fillColour);

#endif /* VKIPCORE_GEOMETRY_H */
