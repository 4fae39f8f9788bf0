/* Halftoning: 1-bit print halftones through rotated screens or cell
 * patterns, and the two-colour pattern halftone. */
#ifndef VKIPCORE_HALFTONE_PUBLIC_H
#define VKIPCORE_HALFTONE_PUBLIC_H

/* Turns the bitmap into a 1-bit halftone, in place.
 * halftoneType: 0 clustered-dot screen, 1 dispersed-dot screen (8 x 8,
 * turned by angle); 2 circle walk, 3 circle rings, 4 rotated ellipse rings,
 * 5 random order, 6 rotated lines (every dimension x dimension block becomes
 * the cell pattern of its mean grey), 7 patterns from the caller's bitmaps
 * (patternList holds at least dimension^2 + 1 bitmaps; item 0 is used for
 * black blocks, the last needed item for white ones).
 * angle: hundredths of a degree (types 0, 1, 4 and 6). dimension: the cell
 * side, 1..64 (types 2..7; 1 converts straight to 1 bit). flags must be 0.
 * A region of the bitmap is kept; every pixel is halftoned.
 * 1, or: -814 null bitmap; -789 record size; -13 flags, dimension, type or a
 * missing list; -1360 signed samples; -92 list too short; -27 depth; -2 no
 * data; -1 memory; a status-callback answer other than 1; codes of the
 * kernel calls. */
VKIP_API(int) V_HalfToneBitmap(BitmapRecord* bitmap, int halftoneType, int angle, int dimension,
                               VKImageList* patternList, uint32_t flags);

/* Renders the bitmap in place as a two-colour print pattern: the image is
 * made grey, a periodic field (patternType 1 grid of spots, 2 horizontal
 * lines, 3 rings, 4 ellipses; amplitude and frequency in hundredths, radial
 * spokes outside the rings of types 3 and 4 when spokeAmplitude is not 0)
 * is coloured between backColor and foreColor, and dark image areas take
 * the fore colour while light ones show the field. Works inside the
 * bounding rectangle of the bitmap's region, on 8- or 16-bit samples.
 * 1, or: -814 null bitmap; -789 record size; -1364 colour order 2 with 32
 * bits; -1360 signed samples; -13 pattern type; -27 depth; -1 memory; a
 * progress answer other than 1; codes of the nested calls. */
VKIP_API(int) V_HalfTonePatternBitmap(BitmapRecord* bitmap, uint32_t amplitude, uint32_t frequency,
                                      uint32_t spokeAmplitude, uint32_t spokeCount, int spokeAngle,
                                      COLORREF foreColor, COLORREF backColor, int patternType);

#endif
