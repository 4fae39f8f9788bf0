/* Geometry exports: point-pair transforms, keystone and perspective
 * correction, image alignment, bitmap correlation and zone mapping.
 * Included by vkipcore.h. */
#ifndef VKIPCORE_TRANSFORM_EXPORTS_H
#define VKIPCORE_TRANSFORM_EXPORTS_H

#include <stdint.h>

/* Second-order transform
 *   x' = a0 x + a1 y + a2 xy + a3 x^2 + a4 y^2 + a5
 *   y' = a6 x + a7 y + a8 xy + a9 x^2 + a10 y^2 + a11.
 * The fits of this library only produce the linear terms; every reader
 * evaluates all twelve. */
typedef struct PolynomialCoefficients {
  float a[12];
} PolynomialCoefficients;

/* Projective map X = (c0 x + c1 y + c2) / (c6 x + c7 y + 1),
 *                Y = (c3 x + c4 y + c5) / (c6 x + c7 y + 1). */
typedef struct PerspectiveCoefficients {
  float c[8];
} PerspectiveCoefficients;

/* One transform of a point-pair search: 36 floats (a 6 x 6 matrix). With
 * model sizes 1 to 3 the first twelve floats are PolynomialCoefficients, with
 * model size 4 the first eight are PerspectiveCoefficients and the rest 0.
 * The identity is all 0 with 1.0 at floats 0, 7, 14, 21, 28 and 35. */
typedef struct TransformBuffer {
  float m[36];
} TransformBuffer;

/* Source and target quadrilateral of V_ManualPerspectiveDeskew: corner i of
 * the source lands on corner i of the target. */
typedef struct ManualDeskewCorners {
  uint32_t reserved;
  POINT source[4];
  POINT target[4];
} ManualDeskewCorners;

#ifdef __cplusplus
static_assert(sizeof(PolynomialCoefficients) == 48, "PolynomialCoefficients is 48 bytes");
static_assert(sizeof(PerspectiveCoefficients) == 32, "PerspectiveCoefficients is 32 bytes");
static_assert(sizeof(TransformBuffer) == 144, "TransformBuffer is 144 bytes");
static_assert(sizeof(ManualDeskewCorners) == 68, "ManualDeskewCorners is 68 bytes");
#else
_Static_assert(sizeof(TransformBuffer) == 144, "TransformBuffer is 144 bytes");
_Static_assert(sizeof(ManualDeskewCorners) == 68, "ManualDeskewCorners is 68 bytes");
#endif

/* The polynomial applied to (x, y); each result truncated toward zero. A
 * null coefficient pointer gives the point back unchanged. */
VKIP_API(POINT) V_TransformPoint(const PolynomialCoefficients* coefficients, int32_t x, int32_t y);

/* The same on *point in place; answers the new x (0 for a null point). */
VKIP_API(int32_t) V_TransformPoint2(const PolynomialCoefficients* coefficients, POINT* point);

/* Fits the transform that carries the first points (image A) onto the
 * second (image B) from the first min(count, 20) pairs, trying every subset
 * of the model's size and keeping the one whose map fits all pairs best.
 *   requestedSize  1 per-axis scale and shift, 2 similarity, 3 affine,
 *                  4 perspective, 0 automatic (4 from seven pairs on)
 *   error1         sum of truncated distances of the winner (required)
 *   error2         sum of truncated vertical residuals (required)
 *   rect           mapped in place from A into B when found is given and a
 *                  transform was found (may be null)
 *   selectByVerticalError  1 ranks sizes 1 to 3 by error2, else by error1
 *   residuals      count pairs of ints (may be null)
 *   found          1 when a subset was chosen (may be null)
 *   angle, scaleRatio  rotation in degrees and smaller over larger axis
 *                  scale of the chosen map (may be null)
 *   transform      receives the map from A onto B (required)
 *   spreadFlag     0 when a size-1 fit found the horizontal spread of the
 *                  points unreliable (may be null)
 *   axisMode       1: the size-1 x shift is lowered so that no mapped x lies
 *                  beyond its target
 * Rotations of more than 4 degrees are not accepted. With no transform
 * found the answer is still 1 (found 0), the errors read 2^31 and the
 * rectangle is left alone.
 * 1, or -13 (count below 1, a negative size, a required pointer null),
 * -1 memory. */
VKIP_API(int) V_MapRect(const POINT* firstPoints, const POINT* secondPoints, int32_t count, float* error1,
                        float* error2, RECT* rect, int32_t selectByVerticalError, POINT* residuals,
                        int32_t* found, float* angle, float* scaleRatio, TransformBuffer* transform,
                        int32_t requestedSize, int32_t* spreadFlag, int32_t axisMode);

/* Makes a photographed page upright: the quadrilateral of the four corners
 * (x0, y0 ... x3, y3 in cyclic order, any starting corner) is warped into a
 * rectangle whose proportions are estimated from the corners by projective
 * geometry. The caller's bitmap is converted in place to 24-bit colour or
 * 8-bit grey and turned to the top-left view; the corrected page is created
 * in *output, pixels outside the quadrilateral black.
 * 1, or: -13 null output or corners, corners that cross or fold over, an
 * output side out of reach; 0 three corners on one line; -814, -144, -789
 * the bitmap's tests; -1 memory; a conversion's code. */
VKIP_API(int) V_Keystone(BitmapRecord* bitmap, const int32_t corners[8], BitmapRecord* output);

/* The forward map from picture positions into the card-deskewed picture of
 * the corners (target of aspect 1.545, or its reciprocal when taller than
 * wide). width and height are not read. 1, 0 degenerate corners, -13 null
 * pointers or crossing corners, -1 memory. */
VKIP_API(int) V_GetKeyStoneMatrix(int32_t width, int32_t height, const int32_t corners[8],
                                  PerspectiveCoefficients* matrix);

/* Finds the four corners of a document (page, form or card) photographed or
 * scanned against a background: corners receives top-left, top-right,
 * bottom-right, bottom-left as x then y (all 0 when none is found) and
 * *found (may be null) 1 or 0. The caller's page is turned to the top-left
 * view and converted to 8-bit grey in place, whether or not corners are
 * found. With a reference bitmap and a search rectangle (left != right and
 * top != bottom), the reference is converted to 8-bit grey in place too;
 * when it matches the page (more than 80 % of its pixels within 15 grey
 * levels) only the rectangle widened by a quarter each way is searched.
 * reserved is not read.
 * 1 (also when nothing is found), or: -814 null bitmap or corners (or, in
 * V_DocumentDetection2, a null rectangle); -144 no data; -789 record size;
 * -27 depth other than 8, 24 or 32; -1 memory; a failed reduction's code. */
VKIP_API(int) V_DocumentDetection(BitmapRecord* bitmap, BitmapRecord* reference, RECT searchRect, int32_t* corners,
                                  int32_t* found, int32_t reserved);
VKIP_API(int) V_DocumentDetection2(BitmapRecord* bitmap, BitmapRecord* reference, const RECT* searchRect,
                                   int32_t* corners, int32_t* found, int32_t reserved);

/* Looks for a card inside the search rectangle (left == right: the whole
 * page) and, when one of plausible size and shape is found, replaces the
 * page by the card made upright (aspect 1.545, or its reciprocal) and writes
 * the eight coefficients mapping page positions into it. c0 and c4 are set
 * to 1.0 first; when nothing is found the other six keep the caller's
 * values, and with a rectangle the page is cut in place to the rectangle
 * widened crosswise by a quarter, with c2 = -left and c5 = -top of the cut
 * (so that with c1 = c3 = c6 = c7 = 0 the coefficients map page positions
 * into the cut). angle (hundredths of a degree) blanks what lies outside a
 * page turned by it. reserved is not read.
 * 1, or: -814 null bitmap, coefficients or (BC2) rectangle; -144; -789;
 * -27; -13 a rectangle empty once kept 3 pixels inside the page; -1
 * memory; a failed step's code. */
VKIP_API(int) V_PerspectiveDeskewBC(BitmapRecord* bitmap, RECT searchRect, PerspectiveCoefficients* coefficients,
                                    int32_t angle, int32_t reserved);
VKIP_API(int) V_PerspectiveDeskewBC2(BitmapRecord* bitmap, const RECT* searchRect,
                                     PerspectiveCoefficients* coefficients, int32_t angle, int32_t reserved);

/* Finds the document on the whole page (on a colour page trying the first
 * byte of each pixel, then the third, the second and the grey level) and
 * replaces the page by its keystone correction (see V_Keystone). A page
 * without a document is left as it is (turned to the top-left view).
 * 1, or: -814; -144; -789; -27 depth other than 8, 24 or 32; -1 memory; a
 * failed step's code. */
VKIP_API(int) V_PerspectiveDeskew(BitmapRecord* bitmap);

/* Warps the source quadrilateral of `corners` onto its target; the output
 * (largest target x + 1 by largest target y + 1) is allocated by the library
 * and released with V_FreeManualPerspectiveDeskewBitmap. Equal source and
 * target corners give an exact copy of the bitmap as it is. Otherwise the
 * bitmap is converted and turned as by V_Keystone.
 * 1, or: -13 null record or output address, negative targets, an output
 * side out of reach, crossing corners; 0 degenerate corners; -814, -144,
 * -789; -1 memory; a conversion's code. *output is null on failure. */
VKIP_API(int) V_ManualPerspectiveDeskew(BitmapRecord* bitmap, const ManualDeskewCorners* corners,
                                        BitmapRecord** output);

/* Releases a bitmap of V_ManualPerspectiveDeskew; null is ignored. */
VKIP_API(void) V_FreeManualPerspectiveDeskewBitmap(BitmapRecord* bitmap);

/* Brings the template into the reference's frame from count pairs of marks
 * (reference point i <-> template point i): the transform is fitted as by
 * V_MapRect (requestedSize 0 automatic, no angle limit), the output made
 * large enough for both (at most five reference sizes each way), the
 * reference placed unchanged, the template warped on bilinearly and the two
 * averaged where both are present; the rest takes the darkest sample of
 * either image. Both bitmaps are converted in place to a common depth (8 or
 * 16-bit grey, 24-bit colour) and turned to the top-left view.
 * 1, or: -13 null output or points, count below 1, a negative size,
 * different depths, no transform found; -814, -144, -789; -27 12-bit grey;
 * -1 memory; a conversion's code. */
VKIP_API(int) V_AlignImages(BitmapRecord* reference, BitmapRecord* templ, BitmapRecord* output,
                            const POINT* referencePoints, const POINT* templatePoints, int32_t count,
                            int32_t requestedSize);

/* Compares two pictures of the same size after making both 8-bit grey in
 * place: correlation = (rho + 1) / 2 of their correlation coefficient (0.5
 * when either is uniform), similarity = the share of pixels whose grey
 * levels differ by at most 35.
 * 1, or: -13 a null output, different sizes; -814, -144, -789 either
 * bitmap's tests; -1 memory; a conversion's code. Both outputs are 0 on
 * failure. */
VKIP_API(int) V_FindBitmapsCorrelation(BitmapRecord* a, BitmapRecord* b, float* correlation, float* similarity);

/* Maps the rectangle's corners through the perspective map and replaces it
 * by the rectangle of the mapped sides. Answers the truncated mapped y of the
 * lower-left corner; a corner without an image (denominator 0, a result out
 * of integer range) leaves the rectangle unchanged and answers INT32_MIN, as
 * do null pointers. */
VKIP_API(int32_t) V_MapTextZone2(RECT* rect, const PerspectiveCoefficients* coefficients);

/* The same from four values into *out (cleared first; the given rectangle
 * when a corner has no image). Answers out. */
VKIP_API(RECT*) V_MapTextZone(RECT* out, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              const PerspectiveCoefficients* coefficients);

#endif /* VKIPCORE_TRANSFORM_EXPORTS_H */
