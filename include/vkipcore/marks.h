/* Registration marks and form transformation.
 *
 * A registration mark is a T of two thin strokes: a bar of length H (the
 * mark height) and, from the bar's middle, a perpendicular stem of length W
 * (the mark width) pointing toward increasing x. The search finds such marks
 * inside caller rectangles; the transformation exports compare three marks of
 * a master form with the same three marks of a filled page and undo the
 * page's shift, turn and scale.
 *
 * Every export restores the caller's view on every exit. */
#ifndef VKIPCORE_MARKS_H
#define VKIPCORE_MARKS_H

#include <stdint.h>

/* One search rectangle of V_SearchRegMarksBitmap. recordSize holds
 * VKIP_REGMARK_SEARCH_RECORD_SIZE (52 on a 32-bit build); only the first
 * record of an array is checked. The size range of the search is
 * min(W, H) x _uMinScale / 100 .. max(W, H) x _uMaxScale / 100 pixels. */
typedef struct RegMarkSearchRecord {
  uint32_t recordSize;
  uint32_t _uType;            /* 0: the T mark (the only type) */
  uint32_t _uWidth;           /* mark width W (stem length), pixels, >= 1 */
  uint32_t _uHeight;          /* mark height H (bar length), pixels, >= 1 */
  uint32_t _uMinScale;        /* smallest accepted scale, per cent */
  uint32_t _uMaxScale;        /* largest accepted scale, per cent (>= _uMinScale) */
  RECT _rcRect;               /* search rectangle, top-left page coordinates */
  uint32_t _uSearchMarkCount; /* marks wanted, >= 1 */
  POINT* points;              /* caller array of _uSearchMarkCount entries; out:
                                 the marks found in page coordinates, or
                                 (-1, -1) in the first entry when none */
  uint32_t _uMarkDetectedCount; /* out: marks found */
} RegMarkSearchRecord;

#define VKIP_REGMARK_SEARCH_RECORD_SIZE ((uint32_t)sizeof(RegMarkSearchRecord))

#if defined(__i386__) && defined(__cplusplus)
static_assert(sizeof(RegMarkSearchRecord) == 52, "RegMarkSearchRecord is 52 bytes on 32-bit");
#endif

/* Searches each record's rectangle for up to _uSearchMarkCount T marks.
 * Progress runs over the records (99 / count per record), then 100. flags
 * must be 0. 1, or: -2 null page or no data, or a rectangle that holds no
 * pixel of the page; -13 flags, null records, count 0 or above 99, an empty
 * rectangle, null points, a wanted count of 0, a width or height of 0,
 * minimum above maximum scale, a type other than 0; -789 the page's or the
 * first record's size; -1364 colour order 2 with 32 bits; -1360 signed
 * samples; -1 memory; a progress answer other than 1. A record refused stops
 * the search there; earlier records keep their results. */
VKIP_API(int) V_SearchRegMarksBitmap(BitmapRecord* bitmap, RegMarkSearchRecord* records, uint32_t count,
                                     uint32_t flags);

/* 1 when the bitmap (or the bounding rectangle of its region) holds one T
 * mark of the given width, height and scale range, 0 when not; an area
 * outside the size range is 0 whatever the type. flags must be 0. Errors:
 * -13 flags, minimum above maximum scale, a width or height of 0, a type
 * other than 0; -2 null bitmap or no data; -789 record size; -1364 colour
 * order 2 with 32 bits; -1360 signed samples; -1 memory. */
VKIP_API(int) V_IsRegMarkBitmap(BitmapRecord* bitmap, uint32_t type, uint32_t minScale, uint32_t maxScale,
                                uint32_t width, uint32_t height, uint32_t flags);

/* For each of the count rough positions in marks, the centre of mass
 * (rounded) of the pixels connected to it whose colour lies within 50 per
 * channel of its own, in centres. The bitmap ends without a region. flags
 * must be 0. 1, or: -13 flags or null arrays; -2 null bitmap or no data;
 * -789 record size; -1364 colour order 2 with 32 bits; -1360 signed samples;
 * the code of a failed region growing (a position outside the page: -13). */
VKIP_API(int) V_GetMarksCenterMassBitmap(BitmapRecord* bitmap, const POINT* marks, POINT* centres,
                                         uint32_t count, uint32_t flags);

/* From three reference marks (the master) and the same three marks found on
 * the page, both in hundredths of a pixel, the similarity that carries the
 * reference onto the found marks about the page centre: translations in
 * hundredths of a pixel, the angle in hundredths of a degree (positive turns
 * the displayed page clockwise), scales in per cent. 1; 0 when the reference
 * or the found points are collinear (outputs unwritten); -2 null bitmap or no
 * data; -789 record size; -1364 colour order 2 with 32 bits; -13 flags, a
 * null array or output, or results outside the 32-bit range; -1360 signed
 * samples. The bitmap is only read. */
VKIP_API(int) V_GetTransformationParameters(BitmapRecord* bitmap, const POINT* reference, const POINT* found,
                                            int32_t* xTranslation, int32_t* yTranslation, int32_t* angle,
                                            int32_t* xScale, int32_t* yScale, uint32_t flags);

/* Undoes the parameters of V_GetTransformationParameters on the page, in
 * place: shift, then turn, then scale about the centre, uncovered pixels
 * filled with colour 0. flags: bits 0..3 the resampling (1 nearest, 2
 * bilinear, 3 bicubic); for a 1-bit page 0x10 or 0x20 resizes by area
 * averaging with a threshold, 0x20 with the page inverted around the resize.
 * Progress 33, 66, 100 after the three stages. 1, or: -2 null bitmap or no
 * data; -789 record size; -1364 colour order 2 with 32 bits; -1360 signed
 * samples; -13 a scale of 0 or less, or another resampling code; -1 memory;
 * the code of a failed stage. The stages work on a copy: on failure the page
 * is as it was. */
VKIP_API(int) V_ApplyTransformationParameters(BitmapRecord* bitmap, int32_t xTranslation, int32_t yTranslation,
                                              int32_t angle, int32_t xScale, int32_t yScale, uint32_t flags);

#endif /* VKIPCORE_MARKS_H */
