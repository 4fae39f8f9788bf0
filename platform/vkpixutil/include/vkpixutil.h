/* vkpixutil: image utilities on kernel bitmaps. Progress objects, row
 * readers and writers, histograms and sample ranges, filter kernels, point
 * and combine operations, sample conversions and a few region helpers.
 * C and C++ compatible.
 *
 * Conventions shared by every call:
 * - The answer is 1 for success or one of the kernel's codes (VKB_ERR_*).
 * - A call that fails leaves the bitmap as it was and frees what it took.
 * - Pixel coordinates are stored coordinates (row 0 is the first stored
 *   row); nothing here turns views.
 * - "Inside the region" means inside the bitmap's regionRuns when it has
 *   one (an empty run list then selects nothing), the whole bitmap when
 *   regionRuns is null.
 * - Sample classes. Every bitmap is seen as pixels of 1 channel (grey) or
 *   3 channels (blue, green, red):
 *     depth 1..8 with a palette and channelOrder other than 2: the palette
 *       colour of the index; 1 channel when every used palette entry is grey
 *       (B = G = R), else 3. Written values go to the nearest palette entry.
 *     depth 1..8 otherwise: grey, the index scaled to 0..255.
 *     12: packed grey, 0..4095.  16 with channelOrder 2: grey 0..65535
 *       (two's complement when stateFlags has VKB_STATE_SIGNED).
 *     16 other orders: 5-5-5 / 5-6-5 colour, channels widened to 0..255.
 *     24, 32: 8-bit colour.  48, 64: 16-bit colour.
 * - Brightness of a colour pixel is (2 R + 5 G + B + 4) >> 3.
 * - Windows of the size-n kernels cover columns x - r .. x + n - 1 - r and
 *   rows y - r .. y + n - 1 - r with r = (n - 1) / 2 (so n = 2 covers x, x+1),
 *   clipped to the bitmap (equivalent to replicating the edge pixels). */
#ifndef VKPIXUTIL_H
#define VKPIXUTIL_H

#include "vkbase.h"

#define VKP_EXPORT VKB_EXPORT

#ifdef __cplusplus
extern "C" {
#endif

/* ======================================================================
 * Progress
 * ====================================================================== */

/* 32 bytes, zero-filled by the caller. StartProgress stores the kernel's
 * current status callback (CurrentStatusCallback) and its user data in the
 * first two fields; every report goes to that pair, even when the kernel's
 * callback was muted or swapped afterwards. */
typedef struct ProgressState {
  VKStatusCallback callback;   /* word 0 */
  void*            userData;   /* word 1 */
  int32_t          started;    /* 1 after StartProgress */
  int32_t          lastPercent;/* last percentage reported, -1 before any */
  uint8_t          reserved[32 - 2 * sizeof(void*) - 8];
} ProgressState;
#define VKP_PROGRESS_STATE_SIZE 32

/* 1, or VKB_ERR_NULL for a null state. */
VKP_EXPORT int StartProgress(ProgressState* state);
/* Calls the saved callback with (percent, userData) and returns its answer;
 * 1 without a callback or for a state never started. Percent is clamped to
 * 0..100. Deciding when to report (only changed percentages, not for the
 * first row) is the caller's. */
VKP_EXPORT int ReportProgress(ProgressState* state, int percent);
/* For an operation that ends before its state was started: nothing to undo;
 * answers 1. */
VKP_EXPORT int CancelProgress(void);

/* ======================================================================
 * Row readers and writers
 * ====================================================================== */

/* Reader modes: what one delivered (and written) row holds. Colour is always
 * delivered as blue, green, red, whatever the stored order.
 *   0       as 2 (a reader that is only opened and closed).
 *   2       grey: one byte per pixel for 1..8-bit data (palette grey or the
 *           index scaled to 0..255, so 1-bit pages give 0 / 255), one 16-bit
 *           word for 12-bit (sample << 4) and 16-bit data (the sample);
 *           colour: 3 bytes per pixel, or 3 words for 48/64-bit data.
 *   3       3 bytes per pixel B, G, R for every format (grey replicated).
 *   8       raw samples: 12-bit rows packed (sample x at byte x + x / 2, low
 *           12 bits of the little-endian word for even x, word >> 4 for odd
 *           x); otherwise one 16-bit word per sample holding the value in
 *           the sample class (1..8-bit: the palette grey or scaled index;
 *           colour: 3 words).
 *   18      one grey byte per pixel (colour: its brightness; 12-bit >> 4,
 *           16-bit >> 8).
 *   32      as 2, except that 48/64-bit colour comes as 3 bytes.
 *   66      3 words per pixel B, G, R (8-bit channels as v * 257, 12-bit
 *           grey as v << 4, replicated).
 *   130     (0x82) one sample per pixel (colour: brightness): a byte for
 *           data of 8-bit channels, else a 16-bit word w = floor(v * 65535 /
 *           M), M (readerSampleScale) 4095 for 12-bit and 65535 for 16-bit
 *           data; written words go back as round(w * M / 65535), exact for
 *           every v. Signed 16-bit data come as their raw bit pattern.
 *   258     (0x102) one 16-bit word per pixel: 12-bit data << 4, 16-bit as
 *           stored, 1..8-bit grey and brightness of colour as v * 257.
 * Written rows are converted back the same way (grey to colour replicates,
 * colour to grey takes the brightness, palettes take the nearest entry). */
enum {
  VKP_MODE_NONE = 0, VKP_MODE_SAMPLES = 2, VKP_MODE_BGR = 3, VKP_MODE_RAW = 8,
  VKP_MODE_GRAY8 = 18, VKP_MODE_SEGMENTS = 32, VKP_MODE_COLOR16 = 66,
  VKP_MODE_SCALED = 130, VKP_MODE_GRAY16 = 258
};

/* A reader on one bitmap. Published so that callers may adjust the fields
 * marked "caller may set"; everything else is the reader's.
 *
 * BUFFER OWNERSHIP: a buffer from AllocRowBuffer belongs to the caller, who
 * releases it with FreeMemory (VK_FREE). CloseRowReader never frees such a
 * buffer; it frees the reader and what the reader allocated itself (its
 * stored-row buffer and segmentList). */
typedef struct RowReader {
  BitmapRecord* bitmap;
  int32_t  mode;              /* caller may set (e.g. 18 -> 2 with 16 bits) */
  int32_t  bitsPerSample;     /* 8 or 16; caller may set */
  int32_t  samplesPerPixel;   /* 1 or 3 */
  int32_t  rowBytes;          /* bytes of one delivered row; caller may set */
  int32_t  firstRow;          /* row span of a pass: first row; caller may set */
  int32_t  endRow;            /* and end row (exclusive); caller may set */
  RECT     bounds;            /* region bounds, or the whole bitmap */
  int32_t* segmentList;       /* capacity segmentCapacity ints, for the caller */
  int32_t  segmentCapacity;
  int32_t  readerSampleScale; /* M: stored value that word 65535 stands for */
  int32_t  readerLowBit;      /* bit range worked on (SetReaderBitRange) */
  int32_t  readerHighBit;
  /* pass state (the reader's) */
  int32_t  setUp;             /* SetupRowReader / a Begin*Pass was called */
  int32_t  regionPass;        /* writes change only region pixels */
  int32_t  passActive;
  int32_t  progressStart, progressEnd, lastPercent;
  int64_t  stepsDone, stepCount;
  VKStatusCallback passCallback;
  void*    passUserData;
  int32_t  pendingStatus;     /* answer kept for FinishRowPass */
  uint8_t* storedRow;         /* one stored row (rowStride bytes + 8) */
} RowReader;

/* Opens a reader. *reader is null on failure. Answers 1, VKB_ERR_NULL (null
 * arguments), VKB_ERR_NOTALLOC (no data), VKB_ERR_SIZE, VKB_ERR_ORDER32,
 * VKB_ERR_DEPTH (a depth the reader cannot take), VKB_ERR_PARAM (unknown
 * mode) or VKB_ERR_FAIL (memory). */
VKP_EXPORT int OpenRowReader(BitmapRecord* bitmap, RowReader** reader, int mode);
/* Prepares for whole-row reads and writes; answers 1. */
VKP_EXPORT int SetupRowReader(RowReader* reader);
/* Like SetupRowReader, but later WriteRow calls change only the pixels
 * inside the bitmap's region (the others keep their stored values). */
VKP_EXPORT int BeginRegionRowPass(RowReader* reader);
VKP_EXPORT int BeginRegionRowPassWithProgress(RowReader* reader, int progressStart, int progressEnd);
/* A zero-filled buffer of rowBytes + 4 bytes per sample per pixel (+ 8),
 * owned by the caller (FreeMemory); null without memory. */
VKP_EXPORT void* AllocRowBuffer(RowReader* reader);
VKP_EXPORT int GetReaderBitsPerSample(const RowReader* reader);
VKP_EXPORT int GetReaderSamplesPerPixel(const RowReader* reader);
VKP_EXPORT int GetReaderRowBytes(const RowReader* reader);
/* bounds: the region bounds, or (0, 0, width, height); right, bottom
 * exclusive. */
VKP_EXPORT int GetReaderBounds(const RowReader* reader, RECT* bounds);
/* Bytes of a delivered row of `width` pixels: packed 12-bit rows for
 * bitsPerSample 12, else width * samples * bitsPerSample / 8. */
VKP_EXPORT int ComputeRowBytes(int width, int bitsPerSample, int samplesPerPixel);
/* Restricts mode-130 samples to bits low..high of the stored value: the
 * reader then delivers ((v >> low) & mask) and M becomes 2^(high-low+1) - 1. */
VKP_EXPORT int SetReaderBitRange(RowReader* reader, int low, int high);

/* Starts a pass over rows firstRow .. endRow - 1 that reports progress to the
 * kernel's current callback (taken now): each ReadRow, WriteRow or
 * AdvanceRowPass of the pass counts one step; the percentage runs linearly
 * from progressStart to progressEnd and is reported when it changes. A
 * report that answers other than 1 is returned by the step. */
VKP_EXPORT int BeginRowPass(RowReader* reader, int progressStart, int progressEnd);
/* One step of the pass; 1 to go on. Without a pass answers 1. */
VKP_EXPORT int AdvanceRowPass(RowReader* reader);
/* Planned pass: plan[0] first row, plan[1] total number of steps; steps are
 * added with ReportRowProgress. */
typedef struct RowPassPlan { int32_t firstRow; int32_t stepCount; int32_t reserved[6]; } RowPassPlan;
VKP_EXPORT int BeginRowPassPlanned(RowReader* reader, int progressStart, int progressEnd, const RowPassPlan* plan);
VKP_EXPORT int ReportRowProgress(RowReader* reader, int count);
/* The readers never answer 2, so these answer 1. */
VKP_EXPORT int FinishRowPass(RowReader* reader);
VKP_EXPORT int ResolveReaderStatus(void);

/* Row calls of the reader read and write stored rows through the kernel's
 * ReadImageRow / WriteImageRow (so they work on every storage kind) and
 * count one VKB_FAULT_ROW call each (VkbFaultHit).
 * Reads stored row `row` in the mode's format.
 * segments null: the whole row from column 0.
 * segments given: the row from bounds.left to bounds.right, and the row's
 * [start, end) pairs inside the region, relative to bounds.left, with
 * *segmentCount set to the number of ints (a whole row without a region;
 * 0 for a row without region pixels). segments must hold
 * GetRowSegmentCapacity ints. */
VKP_EXPORT int ReadRow(RowReader* reader, void* buffer, int row, int32_t* segments, int32_t* segmentCount);
/* Row `row` where it is stored, without a copy, when the stored samples are
 * those ReadRow would deliver for the whole row and the bitmap's data are
 * directly addressable, with a row buffer's worth of bytes (AllocRowBuffer)
 * from the row's start inside the data: *data then points at the row (read
 * only, valid while the bitmap's data are), the call counts as a ReadRow
 * (its VKB_FAULT_ROW call and pass step) and answers 1. Answers 0 with
 * *data null, counting nothing, when the row must be read with ReadRow;
 * ReadRow's error codes otherwise. */
VKP_EXPORT int ReadRowInPlace(RowReader* reader, int row, const void** data);
/* Writes row `row` from a buffer in the mode's format. segments null: the
 * whole row (only region pixels after BeginRegionRowPass). segments given:
 * only the columns of the `segmentCount` ints of [start, end) pairs (absolute
 * columns; the buffer is a whole row from column 0). */
VKP_EXPORT int WriteRow(RowReader* reader, const void* buffer, int row, const int32_t* segments, int32_t segmentCount);
/* Where row `row` is stored, for writing it there without a copy, when the
 * row ReadRow delivers in the writer's mode is the stored row itself (the
 * bitmap's data directly addressable, no region pass): *data then points at
 * the row's first byte, the call counts as a WriteRow of the whole row (its
 * VKB_FAULT_ROW call and pass step) and answers 1. The caller writes the
 * pixels' bytes (GetReaderRowBytes) and leaves the padding as it is. Answers
 * 0 with *data null, counting nothing, when the row must be written with
 * WriteRow; WriteRow's error codes otherwise. */
VKP_EXPORT int WriteRowInPlace(RowReader* reader, int row, void** data);
/* Writes a row of B, G, R bytes (mode 3) into any bitmap; palettised
 * bitmaps take the nearest palette entry of each colour. */
VKP_EXPORT int WriteRowConverted(RowReader* reader, const void* buffer, int row);
VKP_EXPORT int WritePassRow(RowReader* reader, const void* buffer, int row, const int32_t* segments, int32_t segmentCount);
VKP_EXPORT int WritePassRowExt(RowReader* reader, const void* buffer, int row, const int32_t* segments, int32_t segmentCount, int reserved);
/* Pixel x of the row at buffer position x + 1, the edge pixels replicated
 * into positions 0 and width + 1. samplesPerPixel and bitsPerSample must be
 * the reader's. */
VKP_EXPORT int ReadRowWithBorder(RowReader* reader, void* buffer, int width, int row, int samplesPerPixel, int bitsPerSample);
/* Frees the reader (null accepted); answers 1. Row buffers stay the caller's. */
VKP_EXPORT int CloseRowReader(RowReader* reader);

/* *count = ints one row's segment list needs (at least 2). */
VKP_EXPORT int GetRowSegmentCapacity(const BitmapRecord* bitmap, int32_t* count);
/* The row's [start, end) pairs inside the region (absolute columns), the
 * whole row without a region; *count in ints. */
VKP_EXPORT int GetRegionRowSegments(const BitmapRecord* bitmap, int row, int32_t* segments, int32_t* count);

/* ======================================================================
 * Histograms and sample ranges
 * ====================================================================== */

/* 256 unsigned 64-bit bins of the pixels inside the region. binCount must
 * be 256. channel 0, 16 (0x10) and 17 (0x11): the grey level of each pixel
 * (palette grey, so a black/white 1-bit page counts at 0 and 255; 12-bit
 * v >> 4; 16-bit the high byte, of v + 32768 for signed data; colour:
 * brightness). 1, 2, 3: blue, green,
 * red channel of colour pixels (the grey level for grey pixels). reserved1
 * and reserved2 are ignored. */
VKP_EXPORT int GetHistogram(const BitmapRecord* bitmap, uint64_t* bins, int binCount, int channel, int reserved1, int reserved2);
/* The same (channel 0) with progress from progressStart to progressEnd to
 * the kernel's current callback (reported per row when it changes). */
VKP_EXPORT int GetHistogramWide(const BitmapRecord* bitmap, uint64_t* bins, int channel, int progressStart, int progressEnd);
/* Smallest / largest sample inside the region (stored values; signed data
 * give signed values; colour: over all channels). Either output may be null.
 * No pixel in the region: both 0. */
VKP_EXPORT int ScanSampleRange(const BitmapRecord* bitmap, int32_t* minimum, int32_t* maximum);

/* Min-max over samples that arrive in pieces. */
typedef struct MinMaxState { int32_t count; int32_t minimum; int32_t maximum; int32_t isSigned; } MinMaxState;
/* isSigned: samples are read as int16 when 16-bit. */
VKP_EXPORT int StartMinMaxValue(MinMaxState* state, int isSigned);
/* samples: count values of bitsPerSample 8 or 16 bits (unsigned, or signed
 * 16 when the state is signed). */
VKP_EXPORT int ProcessMinMaxValue(MinMaxState* state, const void* samples, int count, int bitsPerSample);
/* Outputs (each may be null); no sample seen gives 0, 0. */
VKP_EXPORT int StopMinMaxValue(MinMaxState* state, int32_t* minimum, int32_t* maximum);

/* Median window histograms: rows[0..n-1] point at the n rows of the window
 * (samples interleaved, samplesPerPixel per pixel, 8-bit or 16-bit);
 * offset is the byte offset (8-bit) or sample offset (16-bit) of the span's
 * first sample of the channel, i.e. x * samplesPerPixel + channel. The
 * histogram is cleared and filled with the n x n window of that pixel,
 * columns clamped to 0..width-1 (window x - r .. x + r + e, e = 1 for
 * even n). half and area are (n / 2) + 1 and n * n (not needed here). The
 * 16-bit histogram is 256 groups of 257 counts: counts by low byte and the
 * group total at index 256. */
VKP_EXPORT int InitMedianHistogram8(uint8_t** rows, int offset, uint32_t* histogram, int r, int half, int n, int area, int width, int channel, int samplesPerPixel);
VKP_EXPORT int InitMedianHistogram16(uint16_t** rows, int offset, uint32_t* histogram, int r, int half, int n, int area, int width, int channel, int samplesPerPixel);

/* ======================================================================
 * Filter kernels, in place, only region pixels written
 * ====================================================================== */

/* Minimum / maximum of the size x size window, per channel, on brightness
 * for palettes (so black strokes of a 1-bit page thicken under the
 * minimum whatever the palette order); signed 16-bit samples by value.
 * Sizes 1..1000 (1 leaves the bitmap unchanged); every depth and storage
 * kind; only region pixels are written. The cost per pixel is bounded
 * independently of the size (van Herk / Gil-Werman). */
VKP_EXPORT int MinFilterKernel(BitmapRecord* bitmap, int size);
VKP_EXPORT int MaxFilterKernel(BitmapRecord* bitmap, int size);
/* Box mean of the size x size window: (sum + count / 2) / count with count =
 * size * size (edges replicated), per channel. Sizes 1..255. */
VKP_EXPORT int SmoothFilterKernel(BitmapRecord* bitmap, int size);
/* SmoothFilterKernel(bitmap, 3): reads one row above and below. size must
 * be 3 (or 1: unchanged). */
VKP_EXPORT int SmoothImage(BitmapRecord* bitmap, int size);
/* The same box mean for windows 1..255. */
VKP_EXPORT int WindowFilterKernel(BitmapRecord* bitmap, int size);
/* Unsharp mask on the 3x3 box mean m: s' = s + amount * (s - m) / 100
 * (rounded toward zero) where |s - m| > threshold, clamped; radius, mode and
 * reserved are ignored. */
VKP_EXPORT int SharpenImage(BitmapRecord* bitmap, int amount, int radius, int threshold, int mode, int reserved);

/* ======================================================================
 * Point and combine operations
 * ====================================================================== */

/* Two levels in place, every pixel inside the region. v is the pixel's grey
 * level 0..255 (as GetHistogram channel 0 counts it). level <= v <= upper
 * takes colour B, every other pixel colour A: (0, 0xFFFFFF) makes ink below
 * the level black and the rest white, (0xFFFFFF, 0) the reverse. The order
 * is the caller's choice and is honoured as given; callers that want black
 * ink pass black first. Colours are COLORREF, their brightness written on
 * grey data (0 -> 0, 0xFFFFFF -> the largest sample), the nearest entry on
 * palettes. A reserved argument other than 0 gives VKB_ERR_PARAM. */
VKP_EXPORT int ThresholdImage(BitmapRecord* bitmap, int64_t level, int64_t upper, COLORREF colourA, COLORREF colourB, int reserved);
/* v -> max - v per channel inside the region (palettes: the pixel's colour
 * inverted, nearest entry; so a 1-bit page inverts whatever its palette). */
VKP_EXPORT int InvertImage(BitmapRecord* bitmap);

/* Combines the source rectangle (sourceX, sourceY, width, height) into the
 * destination at (x, y), sample by sample, clipped to both bitmaps, writing
 * only destination pixels inside the destination's region. Source may be
 * the destination (overlap handled). Samples meet as grey levels (or
 * channels) in the destination's sample class: a source of another class is
 * converted (grey <-> colour, 8 <-> 16 bits scaled). Operations on d
 * (destination) and s (source), max = the largest sample:
 *   0x120 s (replace)               0x100 max(d, s) (lighten)
 *   0x300 min(d + s, max)           0x400 max(d - s, 0)
 *   0x500 max(s - d, 0)             0xA00 min(d, s) (darken)
 *   0     s (copy)                  0x700 (d + s + 1) / 2 (average)
 *   0x800 |d - s|                   0x900 d * s / max (multiply)
 *   0x1010 s (paste)                0x1400 d XOR s
 * Other codes: VKB_ERR_PARAM. */
VKP_EXPORT int CombineImages(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source, int sourceX, int sourceY, int operation);
VKP_EXPORT int CombineImagesExt(BitmapRecord* destination, int x, int y, int width, int height, const BitmapRecord* source, int sourceX, int sourceY, int operation);

/* Brightness and contrast in percent, 50 neutral, on each sample inside the
 * region: v' = clamp(mid + (v - mid) * contrast / 50 + (brightness - 50) *
 * max / 50), mid = (max + 1) / 2. channel (0 all) and mode are ignored, so
 * (0, 50, 50, n) leaves the bitmap unchanged. */
VKP_EXPORT int PreprocessImage(BitmapRecord* bitmap, int channel, int brightness, int contrast, int mode);
VKP_EXPORT int AdjustImageLevels(BitmapRecord* bitmap, int channel, int brightness, int contrast, int mode);
VKP_EXPORT int ImageOp55(BitmapRecord* bitmap, int channel, int brightness, int contrast, int mode);
/* The same, reporting progressStart and then progressEnd to the kernel's
 * current callback. */
VKP_EXPORT int ImageOp4(BitmapRecord* bitmap, int channel, int brightness, int contrast, int mode, int progressStart, int progressEnd);
/* Prepares a working copy: leaves size and samples as they are (answers 1
 * for a valid bitmap). */
VKP_EXPORT int ConditionImage(BitmapRecord* bitmap, int dpi, int a, int b, int c);
/* Colour pixels become grey (v = (wB B + wG G + wR R + s/2) / s, s = wR + wG
 * + wB) in all three channels; format kept; grey bitmaps unchanged.
 * Argument order: red, green, blue weights. */
VKP_EXPORT int GrayscaleWithWeights(BitmapRecord* bitmap, int weightRed, int weightGreen, int weightBlue);
/* Pre-step of the pattern halftone: leaves the bitmap unchanged; answers 1. */
VKP_EXPORT int PreparePatternSource(BitmapRecord* bitmap, int level, int a, int b, int c);

/* Every sample s of the bitmap (inside the region) becomes table[s];
 * count entries (a sample at or beyond count takes the last entry), values
 * clamped to the sample range. 8-bit data for ApplySampleTable (count 256),
 * any grey or colour data for ApplyLookupTable (count >= 2). */
VKP_EXPORT int ApplySampleTable(BitmapRecord* bitmap, const uint32_t* table, int count, int a, int b, int c);
VKP_EXPORT int ApplyLookupTable(BitmapRecord* bitmap, const uint32_t* table, int count, int a, int b, int c);

/* ---- Operations with a fixed simple definition ----
 * Grey level below means the pixel's level 0..255 as GetHistogram channel 0
 * counts it. Unless said otherwise they work on every channel of the pixels
 * inside the region, in place on the bitmap's own storage, and the unnamed
 * integer arguments are reserved and ignored. */

/* Unsharp mask with amount, threshold as SharpenImage (radius, mode ignored). */
VKP_EXPORT int ImageOp98(BitmapRecord* bitmap, int amount, int radius, int threshold, int mode, int reserved);
/* Blend toward the 3x3 box mean m: v' = v + (m - v) * p / 100, p = percent
 * clamped to 0..100 (rounded toward zero). */
VKP_EXPORT int ImageOp97(BitmapRecord* bitmap, int percent, int reserved);
/* Clamp to [low, high] given as grey levels (scaled to the sample class). */
VKP_EXPORT int ImageOp99(BitmapRecord* bitmap, int low, int high, int mode);
/* Linear stretch of the region's sample range [min, max] (over all channels)
 * to [0, max sample]; a constant region is left alone. */
VKP_EXPORT int ImageOp102(BitmapRecord* bitmap, int a, int b, int c, int d);
/* Validates the bitmap and leaves it unchanged. */
VKP_EXPORT int ImageOp28(BitmapRecord* bitmap, int reserved);
/* Box mean of the (2 radius + 1) square (SmoothFilterKernel). */
VKP_EXPORT int ImageOp61(BitmapRecord* bitmap, int radius);
VKP_EXPORT int RadiusFilterImage(BitmapRecord* bitmap, int radius);
/* Makes the region solid: FillRegionHoles (no region: 1, unchanged). */
VKP_EXPORT int ImageOp66(BitmapRecord* bitmap);

/* Intensity window: 21 int32 words, [0] = 84 (else VKB_ERR_SIZE), [1], [2]
 * input low, high (stored sample values), [3], [4] output low, high,
 * [5] = 100, the rest unused. v' = outLow + (v - inLow) * (outHigh - outLow)
 * / (inHigh - inLow) (toward zero), inputs clamped to [inLow, inHigh], the
 * result clamped to the sample range. inLow >= inHigh: VKB_ERR_PARAM. */
VKP_EXPORT int ImageOp58(BitmapRecord* bitmap, const int32_t* window, int flags);

/* Edge strength |s(x+1) - s(x-1)| + |s(y+1) - s(y-1)| (edges replicated),
 * clamped to the sample range; the other arguments are ignored. */
VKP_EXPORT int EdgeDetectImage(BitmapRecord* bitmap, int a, int b, int c, int d, int e);
/* Mean of `length` samples on a line through the pixel at `angle` (1/100
 * degree, counter-clockwise from the +x axis, y growing downward): offsets
 * t = -(length-1)/2 .. length/2 at (x + round(t cos), y - round(t sin)),
 * coordinates clamped; the mean rounded half up. length 1..1000. */
VKP_EXPORT int DirectionalBlur(BitmapRecord* bitmap, int length, int angle, int reserved);
/* Validates the bitmap and the filter code (0..0xFFFF) and leaves the
 * bitmap unchanged. */
VKP_EXPORT int ApplyImageFilter(BitmapRecord* bitmap, int filterCode, int flags);
/* Tone curve through (0, 0), (64, low[0]), (128, mid[0]), (192, high[0]),
 * (255, 255) on grey levels, linear between the points (toward zero),
 * applied per channel on 8-bit channels (and on v >> shift for deeper
 * samples, written back scaled). Values clamped to 0..255; mode ignored. */
VKP_EXPORT int ToneAdjustImage(BitmapRecord* bitmap, const int32_t* low, const int32_t* mid, const int32_t* high, int mode);
/* Two levels: T = the smallest grey level whose cumulative count reaches
 * percent % of the region's pixels (percent 0..100); pixels with level < T
 * become black, the others white (as ThresholdImage). */
VKP_EXPORT int AutoBinarizeImage(BitmapRecord* bitmap, int percent, int a, int b);
/* Thinning of the ink (grey level below `level`) to 8-connected strokes one
 * pixel wide, by the two-subiteration Zhang-Suen scheme until nothing
 * changes. Only pixels inside the region count as ink (the rest of the
 * bitmap is background). Afterwards stroke pixels hold the largest sample
 * (white, a nonzero sample) and every other pixel of the bitmap, inside the
 * region or not, 0. */
VKP_EXPORT int ThinImage(BitmapRecord* bitmap, int level);

/* Levels of a 256-bin histogram (32-bit counts) for a moving window.
 * *level = -1 when no bin qualifies. */
VKP_EXPORT int HistogramMaxLevel(const uint32_t* histogram, int32_t* level);          /* highest nonzero bin */
VKP_EXPORT int HistogramMinLevel(const uint32_t* histogram, int32_t* level);          /* lowest nonzero bin */
VKP_EXPORT int HistogramMaxBelow(const uint32_t* histogram, int below, int32_t* level); /* highest nonzero bin < below */
VKP_EXPORT int HistogramMinUpdate(const uint32_t* histogram, int from, int32_t* level); /* lowest nonzero bin >= from */

/* ======================================================================
 * Sample conversion, bit shifting, VOI
 * ====================================================================== */

/* Signed grey samples of 8, 12 or 16 bits <-> unsigned, in place, on the
 * whole bitmap (the region is ignored). Forward adds 2^(bitDepth-1) modulo
 * 2^bitDepth to every sample (32768 for 16 bits: -32768 -> 0, 32767 ->
 * 65535) and clears VKB_STATE_SIGNED; it does nothing (answer 1) when the
 * flag is clear. Back subtracts the same offset and sets the flag, always
 * (so it also undoes MakeSamplesUnsigned, which leaves the flag set).
 * direction and mode are accepted with any value (callers pass (0,0),
 * (0,1), (3,0), (1,1), (type,1)); the round trip is exact. Colour,
 * palettised or other depths: VKB_ERR_DEPTH. */
VKP_EXPORT int ConvertSignedToUnsigned(BitmapRecord* bitmap, int direction, int mode);
VKP_EXPORT int ConvertUnsignedToSigned(BitmapRecord* bitmap, int direction, int mode);
/* As ConvertSignedToUnsigned but VKB_STATE_SIGNED stays set (the caller
 * tests it to convert back with ConvertUnsignedToSigned). */
VKP_EXPORT int MakeSamplesUnsigned(BitmapRecord* bitmap, int reserved);

/* destination samples = (source sample masked to bits low..high) shifted
 * left by `shift` (right when negative), masked to bitsPerPixel bits.
 * destination may be the source; otherwise it must have the source's size
 * and depth. bitsPerPixel must be the source's bitDepth (grey 8, 12, 16). */
VKP_EXPORT int ShiftBitmapDataBits(BitmapRecord* destination, const BitmapRecord* source, int low, int high, int shift, int bitsPerPixel);

/* The linear window of the installed display table (lut16Entries with
 * lut16Count or else lutCount, otherwise lutEntries with lutCount; blue
 * values): a = last index still holding the first entry's value, b = first
 * index holding the last entry's value; centre = (a + b) / 2, width = b - a
 * (table indexes). Answers 1, VKB_ERR_NULL, VKB_ERR_SIZE, or VKB_ERR_PARAM
 * when there is no table, it is constant, or the data are signed. */
VKP_EXPORT int GetLinearVoiLut(const BitmapRecord* bitmap, double* centre, double* width);

/* ======================================================================
 * Region helpers
 * ====================================================================== */

/* Adds to the region every pixel not in it that cannot reach the bitmap
 * border through 4-connected non-region pixels. No region: 1, unchanged. */
VKP_EXPORT int FillRegionHoles(BitmapRecord* bitmap);
/* The region's pixels in row-major order as a new array of POINTs (caller
 * frees it with FreeMemory); no region: the whole bitmap. */
VKP_EXPORT int GetRegionPoints(const BitmapRecord* bitmap, POINT** points, int32_t* count);
/* Mean column and row of the region's pixels (whole bitmap without one);
 * VKB_ERR_PARAM for an empty region. */
VKP_EXPORT int GetRegionCenterOfMass(const BitmapRecord* bitmap, double* x, double* y);

/* ======================================================================
 * Test hook
 * ====================================================================== */

/* When set, ImageOp4, ImageOp55, ImageOp58 (the window's first six words,
 * then the flags), ImageOp61, ImageOp66, ImageOp97, ImageOp98, ImageOp99,
 * CombineImages and CombineImagesExt with operation 0x900, and
 * BeginRowPassPlanned call the recorder once per call, before their work,
 * with their name, their bitmap (the destination; the reader's bitmap),
 * the combine's source (else null) and their integer arguments in order
 * (BeginRowPassPlanned: progressStart, progressEnd, plan firstRow, plan
 * stepCount). The recorder may be called from several threads at once.
 * Null removes it. For tests only. */
typedef void (*VkpCallRecorder)(void* user, const char* name, const BitmapRecord* bitmap,
                                const BitmapRecord* source, const int32_t* args, int count);
VKP_EXPORT void VkpSetCallRecorderForTest(VkpCallRecorder recorder, void* user);

#ifdef __cplusplus
}
#endif

#endif /* VKPIXUTIL_H */
