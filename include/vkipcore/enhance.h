/* Grey enhancement and restoration: contrast-limited adaptive histogram
 * equalisation, impulse repair, spline enlargement, edge-preserving
 * diffusion and byte inversion. */
#ifndef VKIPCORE_ENHANCE_H
#define VKIPCORE_ENHANCE_H

/* Target distributions of V_CLAHE (the lowest of these bits that is set
 * counts; none of them: Rayleigh). */
#define VKIP_CLAHE_RAYLEIGH    0x1u
#define VKIP_CLAHE_EXPONENTIAL 0x2u
#define VKIP_CLAHE_UNIFORM     0x4u
#define VKIP_CLAHE_SIGMOID     0x8u

/* Local contrast equalisation of an 8- or 16-bit bitmap in place, inside its
 * region (every pixel counts in the tile histograms). tiles per side 1..60
 * (0 is taken as 1, more than 60 as 60); clipFactor 0 clips each histogram
 * bin at the mean count plus one, 1 clips nothing; the histograms have
 * 65536 / binWidth bins rounded up to a power of two; alpha shapes the
 * target distribution. The bitmap keeps its depth; signed samples come back
 * unsigned; a 16-bit display table is rebuilt as a ramp over the output
 * range. 1, or: -814 null bitmap; -144 data not allocated; -789 record size;
 * -13 depth other than 8 and 16, binWidth 0 or a clip factor that is not a
 * number; -1 memory; or the code of a kernel conversion. On failure the
 * bitmap is as it was. */
VKIP_API(int) V_CLAHE(BitmapRecord* bitmap, float alpha, uint32_t tiles, float clipFactor,
                      uint32_t binWidth, uint32_t flags);

/* Repairs 0 and 255 pixels of an 8-bit grey bitmap in place: each becomes
 * the lower median of the other values around it (3 x 3, or 5 x 5 inside the
 * image when the 3 x 3 ring is mostly extreme); repaired values count for
 * later pixels. 1, or: -2 null bitmap; -13 depth other than 8, signed
 * samples, width or height below 5; -1 memory; the code of a failed row
 * read or write (rows already written stay repaired). */
VKIP_API(int) V_RemoveSaltPepperNoise(BitmapRecord* bitmap);

/* Enlarges the grey content of source by 2 or by 1.5 across (natural cubic
 * spline per row) and by the height ratio down (cubic between rows) into
 * target, an allocated 8-bit bitmap of the wanted size. The source must be
 * 8, 24 or 32 bits with at least 3 rows and 2 columns. 1, or: -2 either
 * bitmap missing or not allocated; -789 record size; -27 a source depth
 * other than 8, 24, 32 or a target depth other than 8; -13 fewer than 3
 * source rows, fewer than 2 columns, or a width ratio other than 2 and 1.5;
 * -1 memory; a row call's code; the status callback's stop value. */
VKIP_API(int) V_IntBicubicResampleBitmap(BitmapRecord* source, BitmapRecord* target);

/* Tensor-driven edge-preserving diffusion of the colour channels, in place
 * (inside the region when the bitmap has one). Deep grey (12, 16 bits) and
 * deep colour are worked with 16-bit channels, everything else at 24 bits;
 * the bitmap comes back at its depth, signed data come back signed. Without
 * a region the bitmap is left in view 1. The pixels are written back after
 * every saveInterval-th iteration and after the last one.
 * 1, or: -2 null bitmap; -789 record size; -13 stepFactor, either exponent
 * or contrastScale not above 0, saveInterval above iterations, or
 * saveInterval 0 with iterations above 0; -1 memory; the code of a kernel
 * call or the status callback's stop value. flags is not read. */
VKIP_API(int) V_AnisotropicDiffusionBitmap(BitmapRecord* bitmap, uint32_t iterations,
                                           uint32_t innerSteps, float stepFactor,
                                           float alongEdgeExponent, float acrossEdgeExponent,
                                           float contrastScale, uint32_t saveInterval,
                                           uint32_t flags);

/* Inverts length bytes (bitwise not). A length of 0 or less touches
 * nothing. 1, or -814 for null bytes with a positive length. */
VKIP_API(int) InvertBitmapData(uint8_t* bytes, int32_t length);

/* Options of V_RemoveBackground (only these fields are read). */
typedef struct BackgroundOptions {
  uint32_t recordSize; /* not examined */
  uint32_t pivot;      /* pivot level in thousandths of the sample range; each
                          call first lowers it to trunc(0.92 x pivot) and
                          uses that value */
} BackgroundOptions;
#ifdef __cplusplus
static_assert(sizeof(BackgroundOptions) == 8, "BackgroundOptions is two 32-bit words");
#else
_Static_assert(sizeof(BackgroundOptions) == 8, "BackgroundOptions is two 32-bit words");
#endif

/* Reshapes the tones of an 8-, 12- or 16-bit grey bitmap in place with an
 * exponential curve through the pivot: the occupied range [min, max] of the
 * used bits becomes 0 .. min(2.5 x range, largest value), samples below the
 * pivot pushed down, above it lifted. The used bits, depth, sign and
 * highestBit are kept; a display window for the used bits is installed and
 * stateFlags 0x800 cleared. A bitmap of one value is left as it is.
 * Progress is reported at 30, 70 and 80 per cent. 1, or: -814 null bitmap
 * or options; -789; -1364; -13 another depth, not grey, a pivot that would
 * fall outside 0..999 (nothing changed, pivot kept); -1 memory; a kernel
 * code or the status callback's stop value (the samples mapped so far
 * stay). flags is not read. */
VKIP_API(int) V_RemoveBackground(BitmapRecord* bitmap, BackgroundOptions* options, uint32_t flags);

#endif /* VKIPCORE_ENHANCE_H */
