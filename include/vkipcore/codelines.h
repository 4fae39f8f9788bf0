/* Code lines of identity documents: the machine-readable zone of a
 * passport, visa or identity card. Rectangles are Windows RECTs in pixels of
 * the page in its top-left view; an empty zone is (0, 0, 0, 0). */
#ifndef VKIPCORE_CODELINES_H
#define VKIPCORE_CODELINES_H

#include <stdint.h>

/* The record of V_MRZDetectionExt (48 bytes, no pointers). size and uFlags
 * are not read; bVerticallyFlipped is never written. nOrientationAngle
 * (0, 90, 180 or 270) is written only when a zone is found. */
typedef struct MrzDetectionRecord {
  uint32_t size;
  uint32_t uFlags;
  RECT rcROI;
  RECT rcMRZZone;
  int32_t nOrientationAngle;
  int32_t bVerticallyFlipped;
} MrzDetectionRecord;
#ifdef __cplusplus
static_assert(sizeof(MrzDetectionRecord) == 48, "MrzDetectionRecord is 48 bytes");
#endif

/* Finds the machine-readable zone inside the search rectangle. The caller's
 * bitmap is turned to the top-left view in place (the search rectangle
 * follows it) and, when it is neither 8, 24 nor 32 bits deep, converted to
 * 8-bit grey; it is left so. 1 (zone (0, 0, 0, 0) when none was found), or:
 * -814 null bitmap, search rectangle or zone; -144 data not allocated;
 * -789 record size; -1 memory; the code of a failed conversion, copy,
 * binarization or object collection. */
VKIP_API(int) V_MRZDetection(BitmapRecord* bitmap, RECT search, RECT* zone);
VKIP_API(int) V_MRZDetection2(BitmapRecord* bitmap, const RECT* search, RECT* zone);
/* The same with the record's fields and the orientation angle; -13 when
 * reserved is not 0, -814 for a null record, nothing done. */
VKIP_API(int) V_MRZDetectionExt(BitmapRecord* bitmap, MrzDetectionRecord* record, int reserved);

#endif /* VKIPCORE_CODELINES_H */
