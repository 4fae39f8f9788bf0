/* Colour filters, template search, colour-type classification and bitmap
 * comparison. */
#ifndef VKIPCORE_COLOUR_PUBLIC_H
#define VKIPCORE_COLOUR_PUBLIC_H

/* Edge-keeping smoothing in YIQ: every pixel takes the mean colour of the
 * samples of the disc of spatialRadius around it whose colour lies within
 * colorRadius (0..255) of a colour refined until it stops moving. Works on
 * a 24-bit form; the result comes back at the bitmap's own depth (grey as
 * grey, colour as colour), in the top-left view. flags are not examined.
 * 1, or: -13 spatialRadius below 0 or beyond the bound of bounded work
 * (vkipcore.h), colorRadius above 255; -2 null
 * bitmap; -1 memory; a progress answer other than 1; codes of the kernel
 * calls. On failure the bitmap is left as it was. */
VKIP_API(int) V_MeanShiftFilterBitmap(BitmapRecord* bitmap, int spatialRadius, uint32_t colorRadius,
                                      uint32_t flags);

/* Sigma filter: each pixel becomes the mean of the samples of its
 * windowSize x windowSize window whose luminance-weighted difference from
 * it stays within a threshold of k times the window's colour spread; when
 * fewer than windowSize^2 x minShare qualify, the plain window mean. Even
 * sizes are reduced by 1, sizes below 3 become 3. With a region only the
 * pixels of the region change (the region's box is filtered as a picture of
 * its own). The bitmap comes back at its depth and signedness, in the
 * top-left view. flags are not examined.
 * 1, or: -13 minShare below 0 or a window beyond the bound of bounded work
 * (vkipcore.h); -2 null bitmap; -1364 colour order 2 with
 * 32 bits; -1 memory; a progress answer other than 1; codes of the kernel
 * calls. On failure the bitmap is left as it was. */
VKIP_API(int) V_SigmaFilterBitmap(BitmapRecord* bitmap, int windowSize, int k, float minShare,
                                  int excludeCenter, uint32_t flags);

/* Finds the top-left corners (bitmap coordinates) of the windows of the
 * template's size, stepped by xStep and yStep inside the bitmap's region
 * bounds, whose sum of absolute sample differences to the template stays
 * within the threshold (0..100 per cent of likeness; 100 identical only, 0
 * every window). A window overlapping one already found is skipped. At most
 * maxPoints points; *count receives their number. flags must be 0.
 * 1, or: -13 flags, zero step, threshold outside 0..100, null points or
 * count, a template larger than the search area; -789 record size; -1364
 * colour order 2 with 32 bits; -2 no data; -1 memory; a progress answer
 * other than 1; codes of the kernel calls. */
VKIP_API(int) V_CorrelationBitmap(BitmapRecord* bitmap, BitmapRecord* templ, POINT* points, int maxPoints,
                                  int* count, int xStep, int yStep, int threshold, uint32_t flags);

/* The same search for a list of equally sized templates: at every window
 * the template with the smallest difference within the threshold wins (the
 * earlier on equal differences) and its index goes to indexes beside the
 * point. flags must be 0. Codes as V_CorrelationBitmap, and -1360 for
 * signed samples, -13 for an empty list or templates of different sizes. */
VKIP_API(int) V_CorrelationListBitmap(BitmapRecord* bitmap, VKImageList* templates, POINT* points,
                                      uint32_t* indexes, int maxPoints, int* count, int xStep, int yStep,
                                      int threshold, uint32_t flags);

/* What kind of picture the bitmap holds: *type 1 two-tone, 2 grey, 3
 * colour; *value (when given) grades the decision, 50..100. flags bit 0
 * lowers the colour limit, bit 1 the share of extreme levels a two-tone
 * page needs. The bitmap is not changed.
 * 1, or: -789 record size; -13 null type; codes of the kernel calls. */
VKIP_API(int) V_GetBitmapColorType(BitmapRecord* bitmap, uint32_t* type, int32_t* value, uint32_t flags);

/* Options of V_CompareBitmap: colours are COLORREF (0x00BBGGRR). */
typedef struct CompareOptions {
  uint32_t size;                  /* 48 */
  uint32_t _uThreshold;           /* largest RGB distance of equal colours */
  COLORREF _crReferenceBackground;
  COLORREF _crReferenceForeground;
  COLORREF _crModifiedBackground;
  COLORREF _crModifiedForeground;
  COLORREF _crOutputExternal;     /* outside both bitmaps */
  COLORREF _crOutputBackground;   /* background in both */
  COLORREF _crOutputMatch;        /* the same ink, or the same colour */
  COLORREF _crOutputAddition;     /* only in the modified bitmap */
  COLORREF _crOutputDeletion;     /* only in the reference */
  COLORREF _crOutputChange;       /* ink in both, of different colours */
} CompareOptions;

#define VKIP_COMPARE_OPTIONS_SIZE 48u

#ifdef __cplusplus
static_assert(sizeof(CompareOptions) == 48, "CompareOptions is 48 bytes");
#endif

/* Compares modified (placed on the reference through matrix, null: the
 * identity) with reference and writes a new 3-bit bitmap of their union
 * into output, one palette entry per class: external, background, match,
 * addition, deletion, change, black, black. output's previous contents are
 * overwritten, not released; its recordSize must be the current or the
 * older record size (that many bytes are written).
 * 1, or: -13 a null bitmap, output or options, an invalid matrix, a
 * union beyond the bound of bounded work (vkipcore.h); -789 a
 * record size (both bitmaps need the current one), an options size; -1
 * memory; a progress answer other than 1; codes of the kernel calls. */
VKIP_API(int) V_CompareBitmap(BitmapRecord* reference, BitmapRecord* modified, BitmapRecord* output,
                              const V_MATRIX* matrix, const CompareOptions* options);

#endif
