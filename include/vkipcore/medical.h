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

#endif /* VKIPCORE_MEDICAL_H */
