/* Optical mark reading: the state of caller-given mark zones, the marks of
 * an OMR sheet, the validity of estimated mark fields, specky fields, the
 * timing bars of a sheet's margins and the printed edges of a rectangle.
 *
 * Every export works on the page in the top-left view: the exports that
 * read the caller's page turn it there in place and leave it so. */
#ifndef VKIPCORE_OPTICAL_MARKS_H
#define VKIPCORE_OPTICAL_MARKS_H

#include <stdint.h>

/* One zone of V_IntOMR / V_OMR, updated in place. recordSize holds
 * VKIP_OMR_ZONE_RECORD_SIZE (28); only the first record of an array is
 * checked. */
typedef struct OmrZoneRecord {
  uint32_t recordSize;
  RECT _rcBounds;         /* the zone (right and bottom exclusive), grown in
                             place by min(width, |height|) / 15 before it is
                             read, clamped to the page */
  int32_t _nState;        /* out: 1 filled, 0 empty */
  uint32_t _uConfidence;  /* out: 0..100 */
} OmrZoneRecord;

#define VKIP_OMR_ZONE_RECORD_SIZE 28u

#ifdef __cplusplus
static_assert(sizeof(OmrZoneRecord) == 28, "OmrZoneRecord is 28 bytes");
#endif

/* Flags word of one zone: the reading mode in bits 0..3 and the fill level
 * in bits 4..7. */
enum {
  VKIP_OMR_MODE_SHAPE = 0,      /* 0 and 2: the shape reading */
  VKIP_OMR_MODE_INK = 1,        /* the black fraction of the zone decides */
  VKIP_OMR_MODE_SHAPE_TRIM = 3, /* 3..15: the shape reading without the
                                   all-white shortcut */
  VKIP_OMR_LEVEL_LOW = 0x10,
  VKIP_OMR_LEVEL_MEDIUM = 0x20,
  VKIP_OMR_LEVEL_HIGH = 0x40
};

/* Reads every zone, in array order, on its own cropped copy of the page
 * (thresholded at 181 and reduced to 1 bit): flags[k] is zone k's flags
 * word. The caller's pixels are never changed; the page is left in the
 * top-left view. Progress 99 x (k + 1) / count after zone k, then 100; an
 * answer other than 1 stops the call with that answer (later zones stay
 * untouched). Count 0 reports 100 and answers 1. 1, or: -2 null bitmap or
 * no data; -13 null zones or flags; -789 the page's or the first zone's
 * record size; -1 memory; the first failing kernel call of a zone (a zone
 * outside the page: -13; an all-white zone in modes 3..15: the auto-trim's
 * -144). */
VKIP_API(int) V_IntOMR(BitmapRecord* bitmap, OmrZoneRecord* zones, uint32_t count, const int32_t* flags);

/* V_IntOMR with one flags word for every zone; answers what V_IntOMR
 * answered, -1 when the flags array cannot be allocated. */
VKIP_API(int) V_OMR(BitmapRecord* bitmap, OmrZoneRecord* zones, uint32_t count, int32_t value);

/* The marks of an OMR sheet: printed empty bubbles or boxes (an ink ring
 * around a hole) and, unless isMaster, filled marks of their size. The
 * typical mark size comes from the hole-and-ring pairs, so a sheet without
 * holes gives none. Marks touching the page edge, crowded marks and marks
 * with a character of their height beside them are dropped. *rects gets a
 * new array of *count inclusive rectangles (release it with FreeMemory);
 * with no mark *count is 0 and *rects is not written. useMinFilter spreads
 * the ink with a 3 x 3 minimum filter first. The page is left in the
 * top-left view. 1, or: -814 null bitmap, rects or count; -144 no data;
 * -13 data not directly addressable; -789 record size; -1 memory; the code
 * of the binarizer or the component collector. */
VKIP_API(int) V_DetectOmrMarks(BitmapRecord* bitmap, RECT** rects, int32_t* count, int32_t useMinFilter,
                               int32_t isMaster);

/* One field of V_CheckEstimatedOmrValidity. 20 bytes. */
typedef struct EstimatedOmrField {
  RECT _rect;      /* inclusive; in: the estimate, out: grown over the
                      components that overlap it */
  int32_t _valid;  /* out: 1 valid, 0 not */
} EstimatedOmrField;

#ifdef __cplusplus
static_assert(sizeof(EstimatedOmrField) == 20, "EstimatedOmrField is 20 bytes");
#endif

/* Tests estimated mark fields on a binarized duplicate of the page (the
 * caller's page is only read): a field is invalid when ink covers 12 per
 * cent of it or less, when a component as tall as 0.7 of it stands beside
 * it, or when growing it over the components it overlaps makes it more
 * than 1.4 times as wide or tall. Grown rectangles come back whatever the
 * verdict. 1, or: -814 null bitmap; -144 no data; -13 data not directly
 * addressable, null fields or count 0; -789 record size; -1 memory; the
 * code of a kernel call, the binarizer or the component collector. */
VKIP_API(int) V_CheckEstimatedOmrValidity(BitmapRecord* bitmap, EstimatedOmrField* fields, uint32_t count);

/* Flags fields (inclusive rectangles) dominated by specks on a black and
 * white page: *flags gets a new array of count ints (1 noisy; release it
 * with FreeMemory), or null when the page holds no component of character
 * size. The page is left in the top-left view. 1, or: -814 null bitmap or
 * flags; -144 no data; -13 data not directly addressable, null fields or
 * count 0; -789 record size; -1 memory; the collector's code. */
VKIP_API(int) V_DetectNoisyFields(BitmapRecord* bitmap, const RECT* fields, uint32_t count, int32_t** flags);

/* The timing bars of the two margins: allocated by
 * V_DetectOMRTimingPattern, zeroed; the caller releases the two lists and
 * the record with FreeMemory. 32 bytes on a 32-bit build. */
typedef struct TimingPatternResult {
  int32_t reserved0;
  RECT* leftPattern;   /* inclusive page rectangles, top to bottom, or null */
  RECT* rightPattern;
  int32_t reserved3;
  int32_t reserved4;
  int32_t leftCount;
  int32_t rightCount;
  int32_t reserved7;
} TimingPatternResult;

/* Finds a column of evenly spaced solid bars, wider than tall, in the left
 * and the right tenth of the page, each with a full pitch of margin above
 * and below. *result always gets a new record; a side without a pattern
 * has a null list and count 0. The page is left in the top-left view. 1,
 * or: -814 null bitmap or result; -144 no data; -13 data not directly
 * addressable or a page narrower than 10 pixels; -789 record size; -1
 * memory; the code of a kernel call, the binarizer or the collector
 * (*result is then null). */
VKIP_API(int) V_DetectOMRTimingPattern(BitmapRecord* bitmap, TimingPatternResult** result);

/* For each side of the inclusive rectangle (left, top, right, bottom),
 * whether a straight edge runs along it: edges[0..3] = left, top, right,
 * bottom, 1 or 0. Each side is tested in a strip about it of half-width
 * (4 + (0.08 H + 0.04 W) / 2) / 2 pixels. The page is left in 8-bit grey
 * and the top-left view. 1, or: -814 null bitmap or edges; -144 no data;
 * -13 data not directly addressable, left and right both 0, or a strip
 * with no pixel on the page; -789 record size; -1 memory; a kernel call's
 * code (edges then all 0). */
VKIP_API(int) IsRectsAligned(BitmapRecord* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                             int32_t* edges);

#endif /* VKIPCORE_OPTICAL_MARKS_H */
