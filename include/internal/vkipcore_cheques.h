/* Internal entry points of the cheque and page family, for its tests. */
#ifndef VKIPCORE_CHEQUES_INTERNAL_H
#define VKIPCORE_CHEQUES_INTERNAL_H

#include "vkipcore.h"

namespace vkip {

/* The two-level score of an 8-bit grey page: *score (1.0 when the filtered
 * page has no ink or no paper peak) and *passed = score > threshold / 100.
 * Directly addressable pages are filtered in bands on the kernel's pool. */
int ScoreTwoLevelContent(BitmapRecord* page, int* passed, int threshold, float* score);

}  // namespace vkip

#endif /* VKIPCORE_CHEQUES_INTERNAL_H */
