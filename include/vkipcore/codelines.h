/* Code lines: the magnetic-ink code line of a bank cheque and the
 * machine-readable zone of a passport, visa or identity card. Rectangles are
 * in pixels of the page in its top-left view; an empty one is (0, 0, 0, 0).
 * Zones are Windows RECTs; code lines are inclusive. */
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

/* Finds the magnetic-ink code line inside *search (it must lie wholly
 * inside and end left of its right edge) and writes it to *line (inclusive;
 * zero when none; with line null no line is searched). When candidates and
 * candidateCount are both given and look-alike lines were found, *candidates
 * receives an array of room for 20 RECTs (free it with FreeMemory) and
 * *candidateCount their number; none of them meets the code line.
 * The caller's bitmap is left in the top-left view, and touching glyph
 * pairs of the line get a white cut as wide as the line's median gap.
 * flags is not read. 1, or: -814 null bitmap or search; -144 data not
 * allocated; -789 record size; -1 memory; the code of a failed copy,
 * conversion, binarization or object collection. */
VKIP_API(int) V_MICRDetectionEXT(BitmapRecord* bitmap, const RECT* search, RECT* line, RECT** candidates,
                                 int* candidateCount, int flags);
VKIP_API(int) V_MICRDetection2(BitmapRecord* bitmap, const RECT* search, RECT* line, int flags);
VKIP_API(int) V_MICRDetection(BitmapRecord* bitmap, RECT search, RECT* line, int flags);

#endif /* VKIPCORE_CODELINES_H */
