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

/* Paints the card white except the characters of its text-like zones: every
 * zone that is not deleted, has at least 5 characters and more than half of
 * its counted page components as characters (or none counted) keeps each
 * character's rectangle grown by 4 pixels on every side (right and bottom
 * exclusive once grown); the rest of the bitmap becomes white. Rectangles of
 * a list with _isRotated set are mapped back from the rotated frame first
 * (H the bitmap's height: left = top, top = H - right, right = bottom,
 * bottom = H - left). The bitmap's region is removed. 1; -814 null bitmap
 * or list; -144 data not allocated; -789 record size; -13 a count without
 * a zone array; the code of a failing region or fill call (the pixels are
 * then unchanged). */
VKIP_API(int) CleanUpInBetweenNoises(BitmapRecord* bitmap, CardZoneList* zoneList);

/* Erases the frames of a filled form-field image and tells whether what
 * remains reads as text. Frames are components of a binarized copy that
 * enclose other components, are enclosed by none, and are wide (right -
 * left at least 1.5 x the field height, or wider than an eighth of the
 * field): their pixels (as grown by a 3 x 3 minimum filter, unless that
 * merges away more than half of the components) are painted white in the
 * caller's bitmap, which is turned to its top-left view and loses its
 * region. *fieldIsText is 0 when the cleaned field holds fewer than two
 * components, or when a component of clearly other height than the median
 * (ratio below 0.9 and more than 2 rows off) stands further than a third of
 * its height from every other one; 1 otherwise. Any depth the kernel turns
 * into 8-bit grey. 1; -814 null bitmap or fieldIsText; -144 data not
 * allocated; -789 record size; -1 memory; codes of the binarizer, the
 * filters and the region calls. */
VKIP_API(int) V_CleanUpFormRecognitionField(BitmapRecord* bitmap, int* fieldIsText);

/* Finds the printed flag of an identity document and the emblem in its
 * middle. The page is made 8-bit grey in place. When flag->left equals
 * flag->right the flag is searched: the page is median-filtered (7) and
 * thresholded into two classes in place, and the flag is the largest object
 * (inclusive rectangle) above 0.015 x referenceArea, at least 6 pixels from
 * the left and top, starting in the upper half, narrower than 0.8 of the
 * page and 1.1 to 2.0 times as wide as high; without one *flag is zeroed and
 * 1 returned (nothing allocated). Otherwise the given *flag is used. The
 * flag is cut out, and *emblem receives a new RECT (kernel allocator, the
 * caller frees it with FreeMemory; *emblemCount = 1) with the emblem's box
 * in the crop's coordinates, zero when none was found; the page is replaced
 * by the flag crop as binarized for the emblem search. 1; -814 a null
 * pointer; -144 data not allocated; -789 record size; -13 data not directly
 * addressable, or a flag rectangle outside the page; -1 memory; the codes of
 * the filters, the thresholds and the collector. */
VKIP_API(int) V_DetectCountryFlag(BitmapRecord* bitmap, RECT* flag, RECT** emblem, int* emblemCount,
                                  int referenceArea);

/* Turns the image of one filled ID-card field (a printed or handwritten
 * line over a printed background) into a clean line: the text line is
 * found on a binarized copy (or, without one, the darkest band of
 * expectedHeight rows), cut into character groups along the darkest value
 * of each column, every group binarized on its own above its Otsu level,
 * and the groups whose main stroke looks like writing are pasted onto a
 * white page. The bitmap becomes 8-bit grey of the same size in its
 * top-left view, white except the pasted groups; with expectedHeight above
 * 0 only the darkest expectedHeight rows (3 rows of margin) are kept.
 * expectedHeight 0 or less: not given. *value is set to 0. The caller's
 * bitmap is unchanged on failure (apart from its view). 1; -814 null bitmap
 * or value; -144 data not allocated; -789 record size; -1364 colour order 2
 * with 32 bits; -1 memory; codes of the binarizer and of the kernel. */
VKIP_API(int) V_BinarizeFilledIDCardField(BitmapRecord* bitmap, int expectedHeight, int* value);

/* The text lines of a business card as zones: a copy of the card is
 * binarized (and thinned with a 3 x 3 maximum filter when it holds more
 * than 20000 components), the card is voted upright or turned by a quarter
 * (then _isRotated is 1 and every rectangle and point is in the turned
 * frame: a bitmap rectangle (l, t, r, b) is stored as (H - b, l, H - t, r),
 * H the bitmap's height), and its components are linked into lines. Every
 * line becomes a zone with a polygon outline (x, y pairs), one character
 * per component and its height statistics; zones are merged across
 * disconnected letters, split where the font changes (the unsplit zone is
 * marked deleted and its pieces appended) and marked deleted when they do
 * not look like text. Any depth the document binarizer accepts; the bitmap
 * is turned to its top-left view in place.
 * smallestLine: at least 8 and at most H / 4; largestLine: at least H / 10
 * and below H / 2 (H the card's height in the frame zoned).
 * *medianHeight (when given) is set to 0 at entry and, unless flag 0x4 is
 * set, to the median character height of the zones that look most like
 * text lines (when they hold enough characters).
 * flags: 0x1 move overlapping lines apart: the bitmap is replaced by a
 * taller one where each zone's pixels are copied down by its
 * _verticalShift and the zones and characters move with them (not on a
 * turned card, whose zones are left as they are); 0x2 keep rejected lines
 * with a tall enough head and cut zones back to their characters of median
 * height where they nest; 0x4 no orientation vote and no skew measure
 * (_deskewRatio and _needDeskew measure the skew otherwise); 0x8 stricter
 * rules: zones of fewer than 8 characters are deleted, and lines of more
 * than 8 components need no size.
 * 1; -814 null bitmap or zone list; -144 data not allocated; -789 record
 * size; -1 memory; codes of the binarizer, the collector, the filter and
 * the untangling's kernel calls. The list is empty after every failure
 * except one of the untangling, which leaves the zones (moved so far) for
 * FreeZoneList and the caller's bitmap with the region of its last zone. */
VKIP_API(int) V_BusinessCardZoning(BitmapRecord* bitmap, int smallestLine, int largestLine, CardZoneList* zoneList,
                                   int* medianHeight, int flags);

/* Prepares a business-card image for zoning, in place: top-left view, then
 * (unless keepSize is nonzero) an image whose larger side exceeds 2000
 * pixels is resized (nearest sample) so that its shorter side is 2000; a
 * square one is left as it is; then a 3 x 3 median filter (inside the
 * bounds of the region when the size is kept; a resized image is filtered
 * whole and gets its region back scaled). Signed samples are filtered as
 * unsigned and handed back signed. 1; -814 null bitmap; -144 data not
 * allocated; -789 record size; -1364 colour order 2 with 32 bits; -1
 * memory; codes of the view change, the resize and the filter (the view
 * change stays; a resized image is only handed over once filtered). */
VKIP_API(int) V_PreprocessBusinessCard(BitmapRecord* bitmap, int keepSize);

#endif /* VKIPCORE_CARDS_FAMILY_H */
