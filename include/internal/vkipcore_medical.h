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

#endif /* VKIPCORE_MEDICAL_INTERNAL_H */
