/* vkbase image operations: depth and format conversions, palettes,
 * orientation, rotation, resampling, cropping and filling.
 *
 * Conventions every operation here follows:
 * - Results: 1 on success, else VKB_ERR_SIZE (-789) for a record size other
 *   than VKB_BITMAP_RECORD_SIZE / VKB_BITMAP_RECORD_SIZE_OLD, VKB_ERR_DEPTH
 *   (-27), VKB_ERR_FAIL (-1, no memory), VKB_ERR_PARAM (-13),
 *   VKB_ERR_NOBITMAP (-2, no bitmap or no data).
 * - A failing operation leaves the bitmap exactly as it was: results are
 *   built in new data and handed over at the end.
 * - Brightness of a colour is (2*R + 5*G + B + 4) >> 3. ConvertToGray and
 *   every colour-to-grey step use it on 8-bit channels for 8-bit grey and on
 *   16-bit channels for 12-bit (then >> 4) and 16-bit grey.
 * - Sample scaling: a d-bit value widens to 16 bits by bit replication and
 *   narrows by dropping low bits, so a widening and back is exact.
 * - Stored colour orders: 24/32 bits B,G,R(,x) for order 1, R,G,B(,x) for
 *   every other order (0, 4, 5); 48/64 bits the same with 16-bit words;
 *   16 bits order 2 grey, order 1 5-5-5 (red high), order 0 5-5-5 (blue
 *   high), other orders 5-6-5. 12 bits: two samples in three bytes.
 * - A bitmap of 1 to 8 bits without a palette reads as a grey ramp (so a
 *   1-bit bitmap without a palette shows a set bit as white).
 * - Under stateFlags VKB_STATE_DISPLAYWIN with a display table installed,
 *   colour and grey conversions read samples through the table. The table
 *   is indexed by bits lutLowBit..lutHighBit of the sample (lowestBit..
 *   highestBit when both are 0); the 16-bit table is used when present,
 *   else the 8-bit one. After such a conversion the flag is cleared.
 * - Orientation: view codes 1..8 as the TIFF orientation tag. Regions
 *   (regionRuns) follow the pixels exactly through every orientation
 *   change, mirror and flip, are clipped by crops, and are dropped by
 *   ResizeImage, ResizeImageInto and RotateImage at angles that are not
 *   multiples of 9000. */
#ifndef VKBASE_OPS_H
#define VKBASE_OPS_H

#include "vkbase.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Depth, grey and colour order ---- */

/* ChangeBitsPerPixel flags */
#define VKB_CBPP_PLAIN     0x1u   /* B,G,R order for colour; threshold 128 to 1 bit */
#define VKB_CBPP_PALETTE   0x2u   /* 8 bits with a built palette; error diffusion to 1 bit */
#define VKB_CBPP_TABLE     0x4u   /* through the display table (B,G,R order for colour) */
#define VKB_CBPP_USEHANDLE 0x100u /* map to the palette of the given palette handle */

/* Converts src into dst (dst == src or dst == 0: in place) at `bits`
 * (1, 8, 12, 16, 24, 32, 48 or 64).
 * - 1 bit: brightness >= 128 is white (palette black, white); with flag 2 by
 *   error diffusion; with 0x100 the nearest entry of the handle's palette.
 * - 8 bits: grey content gives an 8-bit grey ramp (channelOrder 2); colour
 *   gives an exact palette (<= 256 colours, in order of first use) or a
 *   6x6x6 cube; with 0x100 the handle's palette.
 * - 12 bits: grey (channelOrder 2). 16 bits: grey for grey content, else
 *   5-5-5 in order 1 (flags 1 or 4) or 0.
 * - 24, 32, 48, 64 bits: order 1 (B,G,R) with flags 1 or 4, else order 0.
 * With a separate destination, dst receives a new bitmap with its own data
 * (the source's region copied) and src is untouched; dst is overwritten
 * without being read. Unused arguments are reserved and ignored. */
VKB_EXPORT int ChangeBitsPerPixel(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize,
                                  int bits, uint32_t flags, int reserved6, void* paletteHandle,
                                  int reserved8, int reserved9, int reserved10);

/* In place to grey of 8, 12 or 16 bits (channelOrder 2; 8 bits with a grey
 * ramp palette). Through the display table under VKB_STATE_DISPLAYWIN. A
 * grey bitmap already at that depth is left as it is. Other depths are
 * accepted too, so that a caller can go back to a saved depth: 1 to 7 bits
 * give a grey ramp of that depth (1 bit: threshold at 128), 24 to 64 bits
 * colour samples with R = G = B = brightness (channelOrder 1). */
VKB_EXPORT int ConvertToGray(BitmapRecord* bitmap, int bits);

/* Nonzero for grey formats: 12 bits, 16 bits in channelOrder 2, and 1 to 8
 * bits in channelOrder 2, without a palette or with only grey entries.
 * Colour depths (24 bits and more) answer 0 whatever their content. */
VKB_EXPORT int IsGrayImage(const BitmapRecord* bitmap);

/* Reduction of deep grey samples: v = (s >> *shift) & *mask keeps the top
 * min(target, used) bits of the used range lowestBit..highestBit (highest
 * -1 means depth - 1, lowest below 0 means 0). *bits receives that width.
 * 1, or -13 for a depth or target below 1, or an empty range. */
VKB_EXPORT int GetGrayMapping(int bitDepth, int target, int lowestBit, int highestBit,
                              int* bits, uint32_t* mask, int* shift);

/* Converts a row in place between colour orders at one depth (24, 32, 48,
 * 64): R and B change places when exactly one of the orders is 1. 1, -27
 * for other depths or srcBits != dstBits, -13 for a null row. */
VKB_EXPORT int ConvertRowColorOrder(void* row, int width, int srcBits, int dstBits,
                                    int srcOrder, int dstOrder, int reserved7, int reserved8);

/* 256 entries: the number of set bits of each byte value. */
VKB_EXPORT const uint8_t* GetBitCountTable(void);

/* Number of distinct colours (distinct samples for grey). 1 or a code. */
VKB_EXPORT int CountImageColors(const BitmapRecord* bitmap, uint32_t* count, int reserved);

/* ---- Palette handles ----
 * A palette handle is a heap object whose first 32-bit word is
 * VKB_PALETTE_TAG; DeletePaletteHandle frees it (the tracker's
 * DeleteTrackedObject calls it for objects carrying the tag). The handle is
 * not registered with the tracker by CreatePaletteHandle. */
#define VKB_PALETTE_TAG 0x4C504B56u /* "VKPL" */

typedef struct VKPaletteObject {
  uint32_t tag;        /* VKB_PALETTE_TAG while alive */
  uint32_t count;      /* entries in use, 1..256 */
  RGBQUAD  entries[256];
} VKPaletteObject;

/* A palette handle made of the bitmap's colours (1 to 8 bits: its palette,
 * or the grey ramp without one); null for deeper bitmaps or no memory. */
VKB_EXPORT void* CreatePaletteHandle(const BitmapRecord* bitmap);
/* Copies up to count entries from `first`; answers the number copied. */
VKB_EXPORT int GetPaletteHandleEntries(void* handle, uint32_t first, uint32_t count, RGBQUAD* entries);
/* Nonzero when the object carries VKB_PALETTE_TAG. */
VKB_EXPORT int IsPaletteHandle(const void* object);
/* Frees a palette handle: 1, or -13 for an object that is not one. */
VKB_EXPORT int DeletePaletteHandle(void* handle);

/* ---- Orientation ---- */

/* Rewrites the stored data into `view` (1..8) with the displayed picture
 * unchanged; width/height and dpiX/dpiY exchange when the transposition
 * changes. dst 0 or dst == src: in place. Otherwise dst receives a copy in
 * that view and src is untouched. */
VKB_EXPORT int ChangeBitmapOrientation(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int view);
/* The same through the copying entry; flags are accepted (0x3F copies
 * everything, as does every other value). */
VKB_EXPORT int CopyWithOrientation(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize,
                                   int view, uint32_t flags);
/* Turns the stored data a quarter: 90 and -270 clockwise, -90 and 270
 * counter-clockwise; the view code changes so that the displayed picture is
 * unchanged (views 5..8 become 1..4). The negated angle restores exactly. */
VKB_EXPORT int TurnImageView(BitmapRecord* bitmap, int angle);
/* Turns the displayed picture a quarter, keeping the view code: direction 0
 * counter-clockwise (on a view-1 page turned(r, c) = page(c, W-1-r)),
 * direction 1 clockwise (undoes 0). Progress from progressStart to
 * progressEnd through the current status callback when end > start. */
VKB_EXPORT int RotateImageQuarter(BitmapRecord* bitmap, int direction, int progressStart, int progressEnd);
/* Stored columns reversed (x -> W-1-x) / stored rows reversed (y -> H-1-y). */
VKB_EXPORT int MirrorImage(BitmapRecord* bitmap);
VKB_EXPORT int FlipImageVertically(BitmapRecord* bitmap);

/* Maps a point of the picture displayed from a width x height stored
 * bitmap in `view` to its stored coordinates, in place. 1 or -13. */
VKB_EXPORT int ConvertPointByView(POINT* point, int view, int width, int height);
/* A rectangle (right, bottom exclusive) given in the bitmap's displayed
 * coordinates, converted in place to stored coordinates. 1 or a code. */
VKB_EXPORT int AdjustRectForView(const BitmapRecord* bitmap, RECT* rect);
/* direction 1: displayed to stored (as AdjustRectForView); 0: stored to
 * displayed. 1 or a code. */
VKB_EXPORT int MapRectToView(const BitmapRecord* bitmap, int direction, RECT* rect);

/* ---- Rotation ----
 * angle in 1/100 degree, positive turns the displayed picture clockwise.
 * kind: bit 0 gives the bitmap the turned bounding size (else the size is
 * kept); kind & 6 == 2 bilinear, 4 bicubic, 0 nearest; bit 3 makes
 * RotateImageWithProgress turn about (cx, cy) in stored pixel coordinates
 * (else about the bitmap centre). fill: COLORREF mapped to the depth
 * (palette: nearest entry). Multiples of 9000 move pixels exactly. Progress
 * through the current status callback (RotateImage: 0..100); an answer
 * other than 1 stops the rotation, leaves the bitmap unchanged and is
 * returned. */
VKB_EXPORT int RotateImage(BitmapRecord* bitmap, int angle, uint32_t kind, COLORREF fill);
VKB_EXPORT int RotateImageWithProgress(BitmapRecord* bitmap, int angle, uint32_t kind, COLORREF fill,
                                       int progressStart, int progressEnd, float cx, float cy);
/* The rectangle (left, top, width, height; clipped to the bitmap, empty
 * after clipping: -13) of the page RotateImage(copy, angle, kind, fill)
 * turns a copy of src into, the copy's region dropped, made into dst as
 * CropImageCopy cuts it from that turned copy: the same record, tables,
 * row padding and pixels, without turning the whole page. Working memory:
 * the rectangle (plus a copy of it for data reached through the row calls);
 * quarter turns of a square page and half turns, which move the whole page,
 * take a turned copy. The size is kept: kind bit 0 gives -13, bit 3 is not
 * read. No progress. dst may be src (its old data are then freed);
 * otherwise dst is never read or freed but for its size word, and on
 * failure it is left as it was. */
VKB_EXPORT int RotateImageWindow(BitmapRecord* dst, const BitmapRecord* src, uint32_t recordSize, int angle,
                                 uint32_t kind, COLORREF fill, int32_t left, int32_t top, int32_t width,
                                 int32_t height);

/* ---- Resampling, cropping, filling ----
 * ResizeImage methods: 0 nearest, 1 area average, 2 bilinear, 4 bicubic;
 * bit 0 with 2 or 4, and method 1 on a 1-bit bitmap, average the area and
 * threshold at one half. Palettised colour bitmaps are resampled nearest.
 * A size that cannot be allocated answers -1. */
VKB_EXPORT int ResizeImage(BitmapRecord* bitmap, int width, int height, int method);
/* Resamples src into dst's allocated geometry (same depth and colour
 * order as src, else -27). */
VKB_EXPORT int ResizeImageInto(const BitmapRecord* src, BitmapRecord* dst, int method);
/* ResizeImage's area, bilinear and bicubic resampling of byte samples (8-bit
 * grey: samplesPerPixel 1; 24- and 32-bit colour: 3 and 4) one row at a
 * time, for sources and results that are never whole in memory: the same
 * arithmetic, so the same bytes, as ResizeImage of a bitmap holding the
 * source rows. read fills buffer with source row `row` (srcWidth *
 * samplesPerPixel bytes); rows are asked for in ascending order, each at
 * most once, and rows no result row uses are skipped. write receives the
 * result rows 0 .. height - 1 in order (width * samplesPerPixel bytes,
 * valid during the call). An answer of either other than 1 stops the work
 * and is returned. Working memory: the rows one result row reads (4 for
 * bicubic, more for a strong area reduction), one float row and the
 * weights. The same sizes pass the rows through unchanged. 1, -13 for
 * sizes below 1, method 0 (nearest), other sample counts or null
 * functions, -1 without memory. */
typedef int (VKAPI *VkbResizeRowReader)(void* context, int32_t row, uint8_t* buffer);
typedef int (VKAPI *VkbResizeRowWriter)(void* context, int32_t row, const uint8_t* samples);
VKB_EXPORT int ResizeRowStream(int32_t srcWidth, int32_t srcHeight, int32_t width, int32_t height,
                               int samplesPerPixel, int method, VkbResizeRowReader read,
                               VkbResizeRowWriter write, void* context);
/* In place to the rectangle clipped to the bitmap; -13 when nothing is left. */
VKB_EXPORT int CropImage(BitmapRecord* bitmap, int left, int top, int width, int height);
/* Fills with the colour mapped to the depth: the whole bitmap, or only the
 * runs of its region when regionRuns is set. */
VKB_EXPORT int FillImage(BitmapRecord* bitmap, COLORREF color);

#ifdef __cplusplus
}
#endif

#endif /* VKBASE_OPS_H */
