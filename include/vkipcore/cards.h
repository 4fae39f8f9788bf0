/* Card zoning: the text lines of identity cards as zones with their
 * characters, and the number line of payment cards.
 *
 * A zoning call fills a CardZoneList the caller owns (usually on its stack,
 * zeroed before the call); the zone array and the arrays of every zone come
 * from the kernel allocator and are released with FreeZoneList. Rectangles
 * of zones and characters are inclusive on all four sides, in the pixel
 * frame of the bitmap in its top-left view (the tracer's corner boxes: left
 * and bottom on the ink, top one row above it, right one column after it).
 *
 * The records hold pointers: on x86-64 they take their natural layout and
 * the VKIP_CARD_*_SIZE constants hold sizeof; a 32-bit build has the byte
 * layout of the interface (20, 100 and 44 bytes). */
#ifndef VKIPCORE_CARDS_FAMILY_H
#define VKIPCORE_CARDS_FAMILY_H

#include <stddef.h>
#include <stdint.h>

/* One character of a zone: one component of the page. */
typedef struct IDCardCharInfo {
  RECT _rc;                             /* the component, inclusive */
  void* _component;                     /* working reference of business card zoning;
                                           meaningless after the call */
  int32_t _height;                      /* bottom - top + 1 */
  int32_t _width;                       /* right - left + 1 */
  float _w2HRatio;                      /* _width / _height */
  int32_t _isAroundTextLineMedianHeight;
  int32_t _fontWidth;                   /* estimated stroke width (business cards) */
  int32_t _status;                      /* 0 ordinary, 1 wide blob of merged letters,
                                           2 disconnected letter, 3 clipped to its band */
} IDCardCharInfo;

/* One text-line zone. */
typedef struct IDCardZoneInfo {
  RECT _mainRC;                         /* the zone, inclusive */
  RECT _mainRCExcludeOddCharsHeights;   /* business cards */
  int32_t _charsCount;
  int32_t _estimatedCharsNumbers_plusMerged;
  int32_t _mergedLettersCount;
  int32_t _disconnectedLettersCount;
  int32_t _allBlobsCount;
  int32_t _isDeleted;                   /* 1: the zone failed a test; it stays in the array */
  int32_t _overlapedZone;               /* business cards */
  IDCardCharInfo* _chars;               /* _charsCount characters, owned by the zone */
  int32_t* _polygonPoints;              /* x, y pairs, owned by the zone (business cards) */
  int32_t _polygonPointSCount;
  int32_t _verticalShift;
  int32_t _minH;
  int32_t _maxH;
  float _oneCharsHightRatio;
  int32_t _charsCountAroundMedian;
  int32_t _medianCharHeights;
  int32_t _oddCharsHeight;
} IDCardZoneInfo;

/* The zones of one zoning call. */
typedef struct CardZoneList {
  IDCardZoneInfo* zones;                /* null when empty; may hold zeroed spare
                                           records beyond the count */
  int32_t _outRCCount;                  /* zones in use, deleted ones included */
  int32_t _needDeskew;                  /* business cards */
  int32_t _isRotated;                   /* business cards */
  float _deskewRatio;                   /* business cards */
} CardZoneList;

#define VKIP_CARD_ZONE_LIST_SIZE ((uint32_t)sizeof(CardZoneList))
#define VKIP_CARD_ZONE_SIZE      ((uint32_t)sizeof(IDCardZoneInfo))
#define VKIP_CARD_CHAR_SIZE      ((uint32_t)sizeof(IDCardCharInfo))

/* The text lines of an 8-bit card image (ink: samples below 128) as zones.
 * smallestLine and largestLine bound the line heights kept (smallestLine at
 * least 8 and at most height / 6; largestLine at least height / 12 and at
 * most height / 4). With boxSwitch 1 and a boxRect, boxRect receives the
 * upper-left box (a large, slightly wide component in the upper left of the
 * card, such as a photo), or (0, 0, 0, 0) when none qualifies.
 * reservedSwitch is not consulted. The bitmap is left in its top-left view.
 * 1 (also when nothing is found); -814 null zone list or bitmap, -144 data
 * not allocated, -789 record size, -13 depth other than 8, -1 memory; the
 * list is empty after every failure. */
VKIP_API(int) V_IDCardZoning(BitmapRecord* bitmap, int smallestLine, int largestLine, int boxSwitch,
                             int reservedSwitch, CardZoneList* zoneList, RECT* boxRect);

/* The number line of a payment card in grey or colour (8, 12, 16, 24 or 32
 * bits). The bitmap is quantised to eight grey levels and made 8-bit grey;
 * level by level from dark to bright a binarized copy is zoned, and the
 * first level with a zone of 15 to 21 characters and no merged letters
 * wins: numberRect receives the tallest such zone's rectangle (inclusive)
 * and the bitmap is replaced by that level's binarized image. Without a
 * number line numberRect is untouched and the bitmap stays quantised.
 * reserved is not consulted. 1 whether or not a line was found; -13 null
 * numberRect; the codes of V_OtsuThreshold; -1 memory. */
VKIP_API(int) V_CreditCardDetection(BitmapRecord* bitmap, RECT* numberRect, int reserved);

#endif /* VKIPCORE_CARDS_FAMILY_H */
