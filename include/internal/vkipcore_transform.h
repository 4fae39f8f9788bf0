/* Point-pair transform search, the four-point perspective solver, the
 * perspective warps and the checks shared by the keystone, alignment and
 * correlation exports. */
#ifndef VKIPCORE_TRANSFORM_H
#define VKIPCORE_TRANSFORM_H

#include <cmath>
#include <cstdint>

#include "vkipcore.h"

namespace vkip {

/* A point of the transform code: two floats. */
struct PointF {
  float x, y;
};

/* Truncation toward zero that stays defined: NaN gives 0, values beyond the
 * int range saturate. */
inline int32_t TruncToInt(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

/* The polynomial map of the first twelve floats of c at (x, y). */
inline PointF ApplyPolynomial(const float* a, float x, float y) {
  const float xy = x * y, xx = x * x, yy = y * y;
  return {a[0] * x + a[1] * y + a[2] * xy + a[3] * xx + a[4] * yy + a[5],
          a[6] * x + a[7] * y + a[8] * xy + a[9] * xx + a[10] * yy + a[11]};
}

/* The perspective map of eight floats at (x, y). */
inline PointF ApplyPerspective(const float* c, float x, float y) {
  const float d = c[6] * x + c[7] * y + 1.0f;
  return {(c[0] * x + c[1] * y + c[2]) / d, (c[3] * x + c[4] * y + c[5]) / d};
}

}  // namespace vkip

/* The identity buffer: all 0, 1.0 at floats 0, 7, 14, 21, 28, 35. */
void ResetTransformBuffer(TransformBuffer* buffer);

/* The map carrying second[order[i]] onto first[order[i]] for i = 0..3, as
 * eight PerspectiveCoefficients. 1, 0 singular system, -1 memory; out is
 * written only on 1. */
int ComputePerspectiveMatrix(const vkip::PointF* first, const vkip::PointF* second, float out[8],
                             const int order[4]);

/* The exhaustive point-pair search (pair i is first[i] <-> second[i]).
 * toFirst maps second-set coordinates onto the first set, toSecond the
 * reverse. Outputs 5 to 9 are required, the others may be null. Subset
 * counts whose work exceeds the search budget are refused with -13, as are
 * n below 1 and negative sizes. 1, -13, -1 memory. */
int EstimateBestTransform(const vkip::PointF* first, const vkip::PointF* second, int n, int requestedSize,
                          TransformBuffer* toFirst, TransformBuffer* toSecond, float* error1, float* error2,
                          int* modelSize, int selectByVerticalError, POINT* residuals, int* found, float* angle,
                          float* scaleRatio, int* spreadFlag, int axisMode, int strictShape);

/* The warp of V_Keystone with the target of an identification card (aspect
 * 1.545, or its reciprocal for a quadrilateral taller than wide); same
 * arguments, conversions and codes as V_Keystone. */
int PerspectiveDeskewCard(BitmapRecord* bitmap, const int32_t corners[8], BitmapRecord* output);

/* Inverse-mapping warps of source into the zeroed destination: each
 * destination pixel (x, y) takes the bilinear sample of the source at
 * coefficients(x, y); positions within 0.01 of the source border, beyond
 * it, or where the map has no image stay 0. Both bitmaps must have the same
 * bytes per pixel (8, 24 or 32 bits). The fixed-point form runs in 64-bit
 * integers with 20 fraction bits, the float form in single precision.
 * 1, -13 not directly addressable or different depths, -1 memory. */
int WarpPerspectiveFixedPoint(const BitmapRecord* source, BitmapRecord* destination, const float coefficients[8]);
/* The fixed-point form with the four-pixel rows (AVX2) allowed or not:
 * the same bits either way. */
int WarpPerspectiveFixedPointWith(const BitmapRecord* source, BitmapRecord* destination,
                                  const float coefficients[8], bool wide);
int WarpPerspectiveFloat(const BitmapRecord* source, BitmapRecord* destination, const float coefficients[8]);

/* The opening check of the preview-text detection and the bitmap
 * correlation: -814 null, -144 no data, -789 record size; highestBit -1 is
 * fixed; the bitmap is then converted in place to 8-bit grey and the
 * conversion's code returned (1 done). */
int CheckPreviewBitmap(BitmapRecord* bitmap);

#endif /* VKIPCORE_TRANSFORM_H */
