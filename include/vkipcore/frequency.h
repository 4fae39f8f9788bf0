/* Frequency domain: the frequency array, the fast and the direct Fourier
 * transforms of one channel, the spectrum display, the frequency filters,
 * and the Wiener restoration filters with their blur kernels. */
#ifndef VKIPCORE_FREQUENCY_H
#define VKIPCORE_FREQUENCY_H

#include <stddef.h>
#include <stdint.h>

/* A grid of w x h complex values (two doubles, real then imaginary), rows
 * back to back, in the natural order of a discrete Fourier transform: value
 * (0, 0) is the constant term, the highest frequencies lie in the middle.
 * One block of 36 + 16 * w * h bytes, packed to 4 bytes on every build:
 *    0  ftSize     28 marks a valid record
 *    4  ftWidth    w
 *    8  ftHeight   h
 *   12  values     value (x, y) at byte 12 + 16 * (y * w + x)
 *   12 + 16wh      one spare complex slot (never read)
 *   28 + 16wh      i32 padX: w minus the width of the bitmap it was made for
 *   32 + 16wh      i32 padY: h minus that bitmap's height
 * The struct below is the fixed part (28 bytes); ftValues[0], ftValues[1]
 * are the first value, the others and the trailer follow it. A record that
 * a caller builds itself must have the whole block and its trailer. */
#pragma pack(push, 4)
typedef struct FrequencyArray {
  uint32_t ftSize;
  uint32_t ftWidth;
  uint32_t ftHeight;
  double   ftValues[2];
} FrequencyArray;
#pragma pack(pop)

#define VKIP_FT_ARRAY_SIZE 28u

#ifdef __cplusplus
static_assert(sizeof(FrequencyArray) == 28, "FrequencyArray layout");
static_assert(offsetof(FrequencyArray, ftValues) == 12, "FrequencyArray layout");
#else
_Static_assert(sizeof(FrequencyArray) == 28, "FrequencyArray layout");
_Static_assert(offsetof(FrequencyArray, ftValues) == 12, "FrequencyArray layout");
#endif

/* A blur kernel: rows x columns doubles, row-major. 16 bytes on a 32-bit
 * build (the data pointer at 12). Made by V_CreatePreDefinedFilter, released
 * by V_FreePredefinedFilter; passed by value to V_BitmapWienerFilter. */
typedef struct PredefinedFilter {
  uint32_t recordSize; /* sizeof(PredefinedFilter) */
  uint32_t rows;
  uint32_t columns;
  double*  data;
} PredefinedFilter;

/* Allocates a zeroed frequency array for the bitmap. flags: 0 the bitmap's
 * size; 0x10000 each side rounded up to a power of two; 0x20000 rounded and
 * then made square. recordSize must be 28. 1, or -814 null bitmap, -789
 * record size (bitmap or argument), -1364, -1360 signed, -13 null out, an
 * empty bitmap or a grid beyond the bound of bounded work (vkipcore.h),
 * -2 data not allocated, -1 memory. */
VKIP_API(int) V_AllocFTArray(const BitmapRecord* bitmap, FrequencyArray** out,
                             uint32_t recordSize, uint32_t flags);
/* Frees an array. 1, -814 null, -789 not a valid record, -13 flags not 0. */
VKIP_API(int) V_FreeFTArray(FrequencyArray* array, uint32_t flags);

/* Radix-2 transform of one channel; both sides of the array powers of two,
 * the array made for this bitmap's size. flags: direction 1 forward, 2
 * inverse; channel 0x10, 0x20, 0x30 (blue, green, red sample) or 0x40 grey;
 * inverse only: 0x100 magnitude, 0x200 phase, 0x300 complex, and 0x1000
 * clip or 0x2000 stretch to 0..255. The inverse leaves the spatial result
 * in the array. */
VKIP_API(int) V_FFTBitmap(BitmapRecord* bitmap, FrequencyArray* array, uint32_t flags);

/* Discrete transform of any size; the array has exactly the bitmap's size.
 * flags as V_FFTBitmap, plus 0x10000 whole grid, or 0x20000 a band given by
 * range (inclusive grid indices): 0x100000 horizontal inside (else outside)
 * and 0x1000000 vertical inside (else outside); at least one of 0x100000,
 * 0x200000, 0x1000000, 0x2000000 must be set. range may be null for the
 * whole grid. */
VKIP_API(int) V_DFTBitmap(BitmapRecord* bitmap, FrequencyArray* array, const RECT* range,
                          uint32_t flags);

/* Shows the array as 8-bit grey with the constant term in the middle:
 * flags 0x11 magnitude, 0x21 logarithm of the magnitude, 0x02 phase. A
 * padded array re-creates a bitmap of another size at the grid's size. */
VKIP_API(int) V_FTDisplayBitmap(BitmapRecord* bitmap, const FrequencyArray* array, uint32_t flags);

/* Keeps the coefficients whose row and column are kept and zeroes the rest:
 * rows 0x10 top..bottom or 0x20 outside it; columns 1 left..right or 2
 * outside it. */
VKIP_API(int) V_FrqFilterBitmap(FrequencyArray* array, const RECT* rect, uint32_t flags);
/* Lays a grey mask of the grid's size over the centred grid (as the display
 * shows it): gate 0 weights every coefficient by mask / 255, otherwise keeps
 * those under non-black pixels. flags must be 0. */
VKIP_API(int) V_FrqFilterMaskBitmap(BitmapRecord* mask, FrequencyArray* array, int gate,
                                    uint32_t flags);

/* Wiener deconvolution of an 8-bit grey or 24-bit bitmap by the kernel;
 * K is the noise-to-signal constant (its absolute value is used). */
VKIP_API(int) V_BitmapWienerFilter(BitmapRecord* bitmap, PredefinedFilter kernel, double k,
                                   uint32_t flags);
/* A normalised kernel: type 1 Gaussian (length x length, parameter sigma),
 * type 2 motion streak (parameter: angle in degrees, 0 <= angle < 180).
 * -13 also for a kernel of more than 2^24 values (a Gaussian longer than
 * 4096). */
VKIP_API(int) V_CreatePreDefinedFilter(PredefinedFilter** out, double length, double parameter,
                                       uint32_t type);
VKIP_API(int) V_FreePredefinedFilter(PredefinedFilter* kernel);
/* Local-statistics Wiener filter of an 8-bit bitmap: window size (below 2
 * means 5), noise (0 or less: the mean local variance). */
VKIP_API(int) V_BitmapAdaptiveWienerFilter(BitmapRecord* bitmap, int windowSize, double noise,
                                           uint32_t flags);

#endif
