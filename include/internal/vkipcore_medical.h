/* Internal services of the medical family shared with other subsystems. */
#ifndef VKIPCORE_MEDICAL_INTERNAL_H
#define VKIPCORE_MEDICAL_INTERNAL_H

#include <cstdint>

#include "vkipcore_platform.h"

/* Copies every stored row of the bitmap (pixelHeight rows of rowStride
 * bytes, padding included, row 0 first) into buffer, which must hold
 * pixelHeight x rowStride bytes. 1, or the code of the first row read that
 * failed (that row of the buffer is left zero and no later row is read). */
int CopyBitmapToBuffer(BitmapRecord* bitmap, uint8_t* buffer);

/* Writes every stored row back from a buffer laid out as above. 1, or the
 * code of the first row write that failed (no later row is written). The
 * data access may already be open around it: the kernel's calls nest. */
int CopyBufferToBitmap(BitmapRecord* bitmap, const uint8_t* buffer);

/* Widens the used bit range low..high of a sample of `bits` bits by
 * `extra` bits, first downward (while low is above 0) and then upward,
 * all or nothing: when the bits cannot all be found the range stays as it
 * was. 1, -814 null outputs, -13 a bad range. */
int WidenBitRange(int bits, int low, int high, int* outLow, int* outHigh, int extra);

/* For the linear mapping x * slope + intercept over the data range
 * [minimum, maximum] of the bitmap's used bits: whether the output needs
 * signed samples (*isSigned) and how many bits beyond the used range it
 * needs (*extra); *narrow (may be null) is set when the extra bits come
 * only from the size of the shift of the lower end. highestBit -1 is
 * resolved. 1, or -13 for a null bitmap or output, data not allocated or a
 * bad bit range. */
int LinearModalityRange(BitmapRecord* bitmap, int* isSigned, int64_t minimum, int64_t maximum, int* extra,
                        int* narrow, double intercept, double slope);

#endif /* VKIPCORE_MEDICAL_INTERNAL_H */
