/* Medical imaging: services on deep grey data. */
#ifndef VKIPCORE_MEDICAL_H
#define VKIPCORE_MEDICAL_H

/* Moves signed grey data of 9 or more bits so that the smallest sample
 * becomes 0: every sample, minSample and maxSample rise by -minimum, the
 * signed flag is cleared and *shift receives -minimum. A minimum of 0 or more
 * changes nothing and gives *shift = 0. The whole bitmap is shifted (its
 * region is kept). 1, or: -814 null bitmap or null shift; -789 record size;
 * -1364 colour order 2 with 32 bits; -13 not grey, 8 bits or fewer, or
 * flags not 0; -1 memory; the code of a failed scan or row call (rows
 * already written stay shifted, the fields are then unchanged). */
VKIP_API(int) V_ShiftMinimumToZero(BitmapRecord* bitmap, int32_t* shift, uint32_t flags);

/* Undoes V_ShiftMinimumToZero: every sample, minSample and maxSample fall by
 * shift and the signed flag is set. The four values are not read. Codes as
 * V_ShiftMinimumToZero. */
VKIP_API(int) V_ShiftZeroToNegative(BitmapRecord* bitmap, int32_t shift, int32_t unused1,
                                    int32_t unused2, int32_t unused3, int32_t unused4,
                                    uint32_t flags);

/* Quantises the bitmap in place into classCount brightness classes by
 * multi-level Otsu on its grey form (8-bit working data for 8, 24 and 32
 * bits, 16-bit for 12 and 16 bits): every sample takes its class's value,
 * a brighter class a larger one. Two classes give 0 and the largest sample
 * of the working depth; with more, the sample range is cut into equal slices
 * and each slice gives one level. A bitmap with no more distinct values than
 * classCount is only converted. Colour comes back at its depth as grey
 * colours; 12-bit data stay 16-bit, signed data unsigned. 1, or: -814 null
 * bitmap; -144 data not allocated; -1364 colour order 2 with 32 bits; -13
 * classCount outside 2..255; -1541 bits per pixel not 8, 12, 16, 24 or 32;
 * -1 memory; the code of a failed conversion, colour count, row call or of
 * the caller's status callback (conversions made so far stay). */
VKIP_API(int) V_OtsuThreshold(BitmapRecord* bitmap, int classCount);

/* Multiscale contrast enhancement over an image pyramid: every detail
 * level's samples go through a power-law gain table (exponent 1 - contrast
 * / 10000; contrast above 10000, negative values included, acts as 10000),
 * and the image is rebuilt from the coarsest level. Flags: 0x3 resampling
 * (0 the library's pyramid, 1..3 the kernel's resizing with bilinear,
 * bicubic or nearest enlargement); 0x10 boosts the finest fineLevels levels
 * by up to fineGain / 100; 0x20 damps the coarsest coarseLevels levels by
 * up to coarseGain / 100; 0x40 runs everything on the calling thread. -1 in
 * fineLevels, fineGain, coarseLevels or coarseGain takes 3, 170, 5, 140.
 * Contrast 0 without 0x30 gives the image back unchanged. With a region
 * only its bounding rectangle is enhanced. Signed samples and the view come
 * back as they were. Progress: 13 per cent per level (18 or 14 for one or
 * two levels), then 100. 1, or: -814 null bitmap; -789 record size; -1364
 * colour order 2 with 32 bits; -144 data not allocated; -13 fineLevels or
 * coarseLevels 0 or above the level count under its flag; -1 memory; the
 * code of a failed kernel call or of the caller's status callback. On every
 * failure the caller's bitmap is unchanged. */
VKIP_API(int) V_MultiScaleEnhancementBitmap(BitmapRecord* bitmap, int32_t contrast, int32_t fineLevels,
                                            int32_t fineGain, int32_t coarseLevels, int32_t coarseGain,
                                            uint32_t flags);

/* Tissue equalisation of a radiograph by one of two recipes (mode 1 or 2):
 * large density differences are evened out and the detail on top lifted,
 * with two multiscale enhancements. Signed data with a negative minimum are
 * shifted to a minimum of 0 first and stay unsigned. The image comes back
 * at its depth (12- and 16-bit grey are worked on as 16-bit grey, 8-bit
 * grey as 24-bit colour in mode 1 and as 8-bit grey in mode 2). Progress:
 * 0, 10, 20, 30, 35, 50, 55, 70, 85, (90 in mode 1,) 95, 100. 1, or: -13
 * mode not 1 or 2 (tested first); -2 null bitmap; -1364 mode 1 with colour
 * order 2 and 32 bits; -1 memory; the code of a failed step or of the
 * caller's status callback (the caller's image then stays in place, with
 * the sign and depth conversions made). */
VKIP_API(int) V_TissueEqualizeBitmap(BitmapRecord* bitmap, int32_t mode);

/* Rolling-ball background subtraction inside the region's bounding
 * rectangle (or the whole bitmap): radius 0..5000, shrink 0 (chosen from the
 * radius) or 1..4 (factor 1, 2, 4, 8), gain 0..400 per cent on the result.
 * Flags: 0x1 light background (the result is image + background of the
 * inverted image, towards white), 0x10 the background (in the inverted
 * scale under 0x1) replaces the image, without gain. 1, or: -814 null
 * bitmap; -789 record size; -1364 colour order 2 with 32 bits; -1360 signed
 * samples; -13 a value out of range, other flags, or a work area narrower
 * or lower than 3 pixels; -1 memory; the code of a failed row call or of the
 * caller's status callback. */
VKIP_API(int) V_SubtractBackgroundBitmap(BitmapRecord* bitmap, uint32_t radius, uint32_t shrink, uint32_t gain,
                                         uint32_t flags);

/* Subtracts the mask image from the live image inside the bounding
 * rectangle of the regions the two carry (the live image keeps its own
 * region). Flags: 0x2 two-pass method (each channel's signed difference
 * stretched over the full sample range) instead of the halved difference
 * around mid-grey; 0x1 a neutral level step after it, with progress 75..100
 * (the passes report 0..75). Signed images are worked on unsigned and come
 * back signed. 1, or: -789 record size; -1364 colour order 2 with 32 bits;
 * -2 no live image, its data not allocated, or no mask; -11 sizes differ;
 * -12 bits per sample or samples per pixel differ, or more than three
 * samples per pixel; -1 memory; the code of a failed row call, conversion or
 * of the caller's status callback. */
VKIP_API(int) V_DigitalSubtractBitmap(BitmapRecord* liveBitmap, BitmapRecord* maskBitmap, uint32_t flags);
/* ---- Modality and VOI lookup tables ------------------------------------ */

/* Describes a caller's lookup table of n unsigned 16-bit entries: entry k
 * maps stored value firstMapped + k. A stored value at or below firstMapped
 * takes entry 0, one at or above firstMapped + n - 1 the last entry. */
typedef struct LutDescriptor {
  uint32_t structSize;                   /* 16 */
  uint32_t _uNumberOfEntries;            /* n */
  int32_t  _nFirstStoredPixelValueMapped;/* first stored value mapped */
  uint32_t _uEntryBits;                  /* significant bits of an entry */
} LutDescriptor;
#define VKIP_LUT_DESCRIPTOR_SIZE 16u
#ifdef __cplusplus
static_assert(sizeof(LutDescriptor) == 16, "LutDescriptor is four 32-bit words");
#else
_Static_assert(sizeof(LutDescriptor) == 16, "LutDescriptor is four 32-bit words");
#endif

/* Flags of the modality exports. */
#define VKIP_MODALITY_SIGNED   0x1u /* entries are signed; the output is signed */
#define VKIP_MODALITY_RANGE    0x2u /* store the new sample range in minSample/maxSample */
#define VKIP_MODALITY_FULLWORD 0x4u /* map whole 16-bit words for the pass */
#define VKIP_MODALITY_WIDEN    0x8u /* widen the used bit range when the output needs it */

/* Rewrites every sample through the caller's table (the whole bitmap, the
 * region is not read). 8-bit data go through a 256-entry table; deeper grey
 * data (12, 16 bits, or 48/64-bit colour) through a 65536-entry table on
 * the used bits lowestBit..highestBit (at most 16 of them), the entries
 * placed in that range: unsigned data keep the entry's value, signed data
 * (stateFlags 0x200) have it rescaled from _uEntryBits to the range. After
 * the pass stateFlags 0x200 follows flag 0x1. highestBit -1 is resolved
 * and kept. 1, or: -814 null bitmap, descriptor or table; -789 record size
 * or descriptor size; -1364 colour order 2 with 32 bits; -13 no entries,
 * _uEntryBits 0 or above 16 (deep data), not grey, a bit range the
 * samples cannot hold; -1 memory; the code of a failed row call (rows
 * already written stay mapped). */
VKIP_API(int) V_ApplyModalityLUT(BitmapRecord* bitmap, const uint16_t* table,
                                 const LutDescriptor* descriptor, uint32_t flags);

/* Rewrites every sample x as trunc(x * slope + intercept). The output is
 * signed when the mapped range needs it (stateFlags 0x200 then set); a
 * value the used bits cannot hold saturates. Flag 0x8 lets the used bit
 * range grow into free bits of the sample when the output needs more;
 * flag 0x2 stores the new sample range. 1, or: -13 null bitmap, data not
 * allocated, non-finite slope or intercept, a bit range of more than 16
 * bits; -1364; -1 memory; the codes of V_ApplyModalityLUT and of the
 * sample scan. */
VKIP_API(int) V_ApplyLinearModalityLUT(BitmapRecord* bitmap, double intercept, double slope,
                                       uint32_t flags);

/* Flags of the VOI exports. */
#define VKIP_VOI_SETRANGE   0x1u /* store the window's (table's) range in minSample/maxSample */
#define VKIP_VOI_INVERT     0x2u /* 65535 - value (a MONOCHROME1 display) */
#define VKIP_VOI_INACTIVE   0x4u /* install the table without switching the display to it */
#define VKIP_VOI_KEEPORDER  0x8u /* do not reverse the table of a bright-to-dark palette */

/* Installs the linear window (centre, width) as the bitmap's 16-bit display
 * table over its used bits (signed data: the b-bit two's complement index);
 * the samples stay as they are. lutLowBit and lutHighBit receive the bit
 * range on success. 1, or: -814 null bitmap; -789 a record size other than
 * the current one (the table needs the full record); -1364; -13 width
 * below 1 or not a number, a bad bit range or one of more than 16 bits,
 * minSample above maxSample; -1 memory; the display library's code. */
VKIP_API(int) V_ApplyLinearVOILUT(BitmapRecord* bitmap, double centre, double width, uint32_t flags);

/* Installs the caller's VOI table, scaled to the display range, as the
 * bitmap's display table: 16-bit entries for data above 8 bits, 256 8-bit
 * entries otherwise. 1, or: -814 null bitmap, descriptor or table; -789 a
 * record size not accepted, or the older record for data above 8 bits;
 * -1364; -13 lowestBit above highestBit, no entries, more than 16 used
 * bits; -1 memory; the display library's code. */
VKIP_API(int) V_ApplyVOILUT(BitmapRecord* bitmap, const uint16_t* table, const LutDescriptor* descriptor,
                            uint32_t flags);

/* Signed samples to unsigned and back (the image-utility conversions). */
VKIP_API(int) V_ConvertBitmapSignedToUnsigned(BitmapRecord* bitmap, int type, uint32_t flags);
VKIP_API(int) V_ConvertBitmapUnsignedToSigned(BitmapRecord* bitmap, int type);
/* The linear window (centre, width) of the installed display table. flags
 * is not read. */
VKIP_API(int) V_GetLinearVOILUT(BitmapRecord* bitmap, double* centre, double* width, uint32_t flags);

/* ---- Window level and LUT colours -------------------------------------- */

/* Installs the window-level table for bits lowBit..highBit (a null table: a
 * grey ramp) and bakes it into the grey bitmap: 8-bit grey when every entry
 * is grey, 24-bit colour otherwise (B, G, R order for order 1). 1, or: -2
 * null bitmap or data not allocated; -789; -13 flags, not grey, order not
 * 0 or 1; -1364; the display library's or conversion's code. */
VKIP_API(int) V_WindowLevelBitmap(BitmapRecord* bitmap, int lowBit, int highBit, const RGBQUAD* table,
                                  uint32_t count, int order, uint32_t flags);
/* The same with 16-bit entries (B, G, R, reserved): 16-bit grey or 48-bit
 * colour. Orders 0, 1 and 2; the older record size gives -789 after the
 * order test. */
VKIP_API(int) V_WindowLevelBitmapExt(BitmapRecord* bitmap, int lowBit, int highBit, const uint16_t* table,
                                     uint32_t count, int order, uint32_t flags);

/* Where the colour ramp of a table starts (*first) and how many entries it
 * spans (*count), the constant runs at both ends left out. mode 1: unsigned
 * data; mode 2: signed data (entries N/2 .. N-1 stand for -N/2 .. -1, and
 * *first is a signed value). A constant table gives count 1 with the last
 * position (mode 1) or -N/2 (mode 2). 1, or -13 for a null pointer, no
 * entries or another mode (the outputs are then not written). */
VKIP_API(int) V_CountLUTColors(const RGBQUAD* table, uint32_t entries, int32_t* count, int32_t* first,
                               uint32_t mode);
/* The same on 16-bit entries (four unsigned 16-bit values each). */
VKIP_API(int) V_CountLUTColorsExt(const uint16_t* table, uint32_t entries, int32_t* count, int32_t* first,
                                  uint32_t mode);

/* ---- Sample ranges ------------------------------------------------------ */

/* The smallest and largest sample inside the region (signed data give
 * signed values). 1, or -13 for flags, or the image-utility scan's code. */
VKIP_API(int) V_GetMinMaxVal(BitmapRecord* bitmap, int32_t* minimum, int32_t* maximum, uint32_t flags);
/* The image-utility library's piecewise range state (vkpixutil.h). */
typedef struct MinMaxState MinMaxState;
/* The same over samples that arrive in pieces: start, process each piece
 * (count samples of 8 or 16 bits), stop for the range. The image-utility
 * library's piecewise range service, passed on unchanged. */
VKIP_API(int) V_StartGetMinMaxVal(MinMaxState* state, int isSigned);
VKIP_API(int) V_ProcessGetMinMaxVal(MinMaxState* state, const void* samples, int count, int bitsPerSample);
VKIP_API(int) V_StopGetMinMaxVal(MinMaxState* state, int32_t* minimum, int32_t* maximum);

/* The lowest and highest bit any sample inside the region sets, within the
 * used bits lowestBit..highestBit (packed 12-bit rows read as they are).
 * No bit set anywhere gives 0 and 0. Either output may be null; they are
 * written on every path once the rows are being read. 1, or: -2 null
 * bitmap or data not allocated; -789; -1364; -13 flags or not grey; -1
 * memory; -144 or a reader's code. */
VKIP_API(int) V_GetMinMaxBits(BitmapRecord* bitmap, int32_t* lowBit, int32_t* highBit, uint32_t flags);

/* ---- Grey colourisation ------------------------------------------------- */

/* One entry of a colour table: samples up to threshold (compared signed for
 * signed data) take this colour; the entries rise by threshold. */
typedef struct ColorizeEntry {
  uint32_t structSize; /* 12, tested on the first entry */
  uint8_t  _rgbBlue;
  uint8_t  _rgbGreen;
  uint8_t  _rgbRed;
  uint8_t  reserved;
  uint32_t _uThreshold;
} ColorizeEntry;
#define VKIP_COLORIZE_ENTRY_SIZE 12u
#ifdef __cplusplus
static_assert(sizeof(ColorizeEntry) == 12, "ColorizeEntry is 12 bytes");
#else
_Static_assert(sizeof(ColorizeEntry) == 12, "ColorizeEntry is 12 bytes");
#endif

/* Colours a grey bitmap of 8, 12 or 16 bits into destination, a new 24-bit
 * bitmap (B, G, R) with the source's view and region: pixels inside the
 * region take the colour of the first entry whose threshold is not below
 * their sample (the last entry when none), or without a table a colour of
 * a built-in table of 2^bitDepth colours; the other pixels stay grey. The
 * destination is overwritten without being read. 1, or: -814 null source;
 * -789 a source record size, or a first entry size other than 12; -2 null
 * destination; -13 flags or a table of 0 entries; -1364 on either bitmap;
 * -12 colour or another depth; -1 memory; a kernel or reader code (the
 * destination then holds no data). */
VKIP_API(int) V_ColorizeGrayBitmap(BitmapRecord* destination, BitmapRecord* source, const ColorizeEntry* table,
                                   uint32_t count, uint32_t flags);

/* ---- Data selection and bit shifting ------------------------------------ */

/* Colour of the selection: a COLORREF (red in the low byte), or with bit
 * 0x04000000 the grey of its second byte. */
#define VKIP_SELECT_GREY_COLOUR 0x04000000u

/* Builds destination, a new 24-bit bitmap (B, G, R) with the source's view
 * and region, showing the pixels inside the region whose bit field
 * (sample >> lowBit, highBit - lowBit + 1 bits) reaches threshold: mode 0
 * paints them in colour and the others black; other modes add the colour
 * to their grey and leave the others grey. Pixels outside the region stay
 * grey. highBit -1 means bitDepth - 1. Signed sources are read in their
 * unsigned form (the sample plus 2^(depth-1)) and stay untouched. 1, or:
 * -814 null source; -789; -2 null destination; -1364 on either bitmap; -13 flags or highBit below lowBit
 * (no bitmap made); -12 colour or another depth; -1 memory; a reader or
 * kernel code. */
VKIP_API(int) V_SelectBitmapData(BitmapRecord* destination, BitmapRecord* source, COLORREF colour,
                                 uint32_t lowBit, uint32_t highBit, uint32_t threshold, uint32_t mode,
                                 uint32_t flags);

/* Shifts the source's bits lowBit..highBit by shift (left when positive)
 * into destination (ShiftBitmapDataBits; destination may be the source)
 * and gives it the source's linear VOI window and display flag 0x800 when
 * the source has such a window. 1, or: -814 a null bitmap; -789; -1364;
 * -13 flags; the shift's code. */
VKIP_API(int) V_ShiftBitmapData(BitmapRecord* destination, BitmapRecord* source, int32_t lowBit, int32_t highBit,
                                int32_t shift, int32_t bitsPerPixel, uint32_t flags);

/* ---- Stent markers ------------------------------------------------------ */

/* The two markers of a stent: pixel positions x1, y1 (marker 1), x2, y2. */
typedef struct MarkerPair {
  int32_t x1, y1, x2, y2;
} MarkerPair;
#ifdef __cplusplus
static_assert(sizeof(MarkerPair) == 16, "MarkerPair is four 32-bit words");
#else
_Static_assert(sizeof(MarkerPair) == 16, "MarkerPair is four 32-bit words");
#endif

/* Finds the two dark stent markers of frame `index` of the list inside the
 * hint rectangle (inclusive sides, inset by 5 % and clipped to the frame):
 * marker 1 is the deepest dark spot (the bottom-most, then left-most pixel
 * of its black top-hat peak), marker 2 the deepest outside a square around
 * marker 1 that scales with the hint. Positions are those of the frame
 * turned to view 1; (0, 0) for both when no pair was found. 1, or: -814
 * null hint or points; the list's code for a bad index. */
VKIP_API(int) V_DetectFirstMarkers(VKImageList* list, int32_t index, const RECT* hint, POINT* point1,
                                   POINT* point2);

/* The result of one frame of a stent enhancement: its marker pair relative
 * to the region's top-left corner and found, 1 when the frame was tracked
 * (or is the reference frame) and counted in the average, 0 when its
 * tracked markers failed the checks and the pair holds a fresh detection. */
typedef struct StentFrameRecord {
  int32_t x1, y1, x2, y2;
  int32_t found;
} StentFrameRecord;
#ifdef __cplusplus
static_assert(sizeof(StentFrameRecord) == 20, "StentFrameRecord is five 32-bit words");
#else
_Static_assert(sizeof(StentFrameRecord) == 20, "StentFrameRecord is five 32-bit words");
#endif

/* Registers the frames of the list (8- or 16-bit grey, one size) on their
 * two stent markers and averages them inside the region (right and bottom
 * exclusive) into output, which receives a copy of frame referenceIndex
 * (its old data are not freed). point1 and point2 are the reference
 * markers relative to the region's top-left corner; they are refined in
 * place to the darkest pixel near each. Every other frame is tracked from
 * the reference outwards; a frame whose markers fail the checks is left out
 * of the average. With two frames or more the call hands back, allocated
 * with AllocMemory (the caller frees them with FreeMemory): one record per
 * frame, one flag per frame (1 counted, 0 left out), and the W x H sums and
 * counts of the region; with one frame none are written. Progress goes up
 * to 95 per cent. 1, or: -2 null output or a reference frame without
 * data; -814 null list, region, points or array pointers; -13 a region
 * outside the reference frame or empty, frames other than 8- or 16-bit, or
 * refined markers that coincide; -1 memory (when the arrays cannot be had
 * all four pointers are set to null); a list, crop or duplication code; a
 * cancelled progress report's answer. On failure the output is left as it
 * came. */
VKIP_API(int) V_StentEnhancement2(BitmapRecord* output, VKImageList* list, const RECT* region,
                                  StentFrameRecord** frameRecords, uint32_t** sums, uint32_t** counts,
                                  uint32_t** frameFlags, POINT* point1, POINT* point2, int32_t referenceIndex);

/* Re-registers one frame of a stent enhancement with corrected markers:
 * output gets the source's data, the frame's old contribution (old pair,
 * when removeOld is nonzero) is taken out of the sums and counts of the
 * region (W x H entries each, row-major), the new pair's is added, and the
 * average is rendered into the region of the output. Pairs are relative to
 * the region's top-left corner; a pair whose markers coincide changes
 * nothing. 1, or: -814 a null pointer; -13 an empty region or one outside
 * the output or the frame; -1 memory; a kernel code. */
VKIP_API(int) V_UpdateStentImage(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame,
                                 const MarkerPair* oldPair, const MarkerPair* newPair, uint32_t* sums,
                                 uint32_t* counts, RECT region, const MarkerPair* referencePair, int removeOld);
/* The same with the region passed by pointer. */
VKIP_API(int) V_UpdateStentImage2(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame,
                                  const MarkerPair* oldPair, const MarkerPair* newPair, uint32_t* sums,
                                  uint32_t* counts, const RECT* region, const MarkerPair* referencePair,
                                  int removeOld);
/* Takes one frame's contribution out (flag 1) or adds it (any other flag)
 * and renders again; codes as V_UpdateStentImage. A removal never takes a
 * count below 0. */
VKIP_API(int) V_UnSelectFrame(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame, const MarkerPair* pair,
                              uint32_t* sums, uint32_t* counts, RECT region, const MarkerPair* referencePair,
                              int flag);
VKIP_API(int) V_UnSelectFrame2(BitmapRecord* output, BitmapRecord* source, BitmapRecord* frame,
                               const MarkerPair* pair, uint32_t* sums, uint32_t* counts, const RECT* region,
                               const MarkerPair* referencePair, int flag);

#endif /* VKIPCORE_MEDICAL_H */
