/* Internal services of the medical family shared with other subsystems. */
#ifndef VKIPCORE_MEDICAL_INTERNAL_H
#define VKIPCORE_MEDICAL_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"

#ifdef __cplusplus
#include <atomic>
#endif

/* Copies every stored row of the bitmap (pixelHeight rows of rowStride
 * bytes, padding included, row 0 first) into buffer, which must hold
 * pixelHeight x rowStride bytes. 1, or the code of the first row read that
 * failed (that row of the buffer is left zero and no later row is read). */
int CopyBitmapToBuffer(BitmapRecord* bitmap, uint8_t* buffer);

/* Writes every stored row back from a buffer laid out as above. 1, or the
 * code of the first row write that failed (no later row is written). The
 * data access may already be open around it: the kernel's calls nest. */
int CopyBufferToBitmap(BitmapRecord* bitmap, const uint8_t* buffer);

#ifdef __cplusplus
/* Direct access to the stored rows of a bitmap whose stored row already is
 * the row a mode-2 reader delivers (addressable 8-bit and 16-bit grey in
 * colour order 2, 24- and 48-bit colour in order 1, B, G, R): the row
 * passes of the medical family then read and write the rows in place
 * instead of converting each through a reader. Access is opened for the
 * object's life. */
class SampleRows {
 public:
  explicit SampleRows(BitmapRecord* b) : b_(b) {
    const bool layout = (b->channelOrder == 2 && (b->bitDepth == 8 || b->bitDepth == 16)) ||
                        (b->channelOrder == 1 && (b->bitDepth == 24 || b->bitDepth == 48));
    if (layout && VkbIsAddressable(b) && BeginImageAccess(b, 0) == VKB_OK) {
      if (b->pixelData) {
        open_ = true;
      } else {
        EndImageAccess(b, 1, VKB_OK);
      }
    }
  }
  ~SampleRows() { Close(); }
  /* Ends the access (before the bitmap's data are handed over). */
  void Close() {
    if (open_) EndImageAccess(b_, 1, VKB_OK);
    open_ = false;
  }
  SampleRows(const SampleRows&) = delete;
  SampleRows& operator=(const SampleRows&) = delete;
  bool direct() const { return open_; }
  uint8_t* Row(int y) const { return b_->pixelData + static_cast<size_t>(y) * b_->rowStride; }

 private:
  BitmapRecord* b_;
  bool open_ = false;
};
#endif

/* ---- Image pyramid ----
 * Both steps work on the caller's handle: the result is built in a new
 * bitmap and handed over only when every row succeeded, so a failure leaves
 * the bitmap (data and size) as it was. Grey and colour bitmaps whose row
 * reader yields 8- or 16-bit samples (12- and 16-bit grey, 48-bit colour)
 * are accepted; every channel is treated alone. */

/* Keeps every second sample of every second row: the bitmap becomes
 * ((w + 1) / 2) x ((h + 1) / 2). No low-pass filtering. 1 or a code. */
int PyramidReduce(BitmapRecord* bitmap);

/* Enlarges to about twice the size with the five-tap weights 5, 25, 40, 25,
 * 5 per cent; output samples on a source sample keep it. The target width is
 * width clamped to 2w - 1 .. 2w (any width when w is 1), the height alike.
 * Safe to run on different bitmaps at once. 1 or a code. */
int PyramidExpand(BitmapRecord* bitmap, int width, int height);

/* The reconstruction step of a level in one pass, for plain 16-bit grey on
 * processors with AVX2: the bitmap expanded to the size of plus and minus,
 * plus added (clamped at the top) and minus subtracted (clamped at 0), the
 * samples PyramidExpand and the combinations 0x300 and 0x400 give. The
 * result is made in plus's data, which the bitmap then takes over (plus is
 * left empty). CanExpandWithDetails tells whether the three bitmaps suit;
 * PyramidExpandWithDetails answers 1 or a code, leaving the three as they
 * were on failure. */
bool CanExpandWithDetails(BitmapRecord* bitmap, BitmapRecord* plus, BitmapRecord* minus);
int PyramidExpandWithDetails(BitmapRecord* bitmap, BitmapRecord* plus, BitmapRecord* minus);

/* One source row of the expansion: 5s, 25s, 40s and s for every sample. */
struct ExpandRowRecord {
  uint32_t* m5;
  uint32_t* m25;
  uint32_t* m40;
  uint32_t* s;
};

/* The row kernels of the expansion. ring[0..2] are the oldest, middle and
 * newest source rows (a, b, c); odd rows use b and c. sourceWidth is the
 * source width w in pixels, width the target width. */
void ExpandEvenRow8(const ExpandRowRecord* ring, uint8_t* out, int samplesPerPixel, int width, int sourceWidth);
void ExpandEvenRow16(const ExpandRowRecord* ring, uint16_t* out, int samplesPerPixel, int width, int sourceWidth);
void ExpandOddRow8(const ExpandRowRecord* ring, uint8_t* out, int samplesPerPixel, int width, int sourceWidth);
void ExpandOddRow16(const ExpandRowRecord* ring, uint16_t* out, int samplesPerPixel, int width, int sourceWidth);

/* Test hook: true makes the kernels take one sample at a time everywhere
 * (the four-sample loops must give the same bytes). */
void SetPyramidScalarKernelsForTest(bool scalarOnly);

/* Test hook: when an observer is set, V_WatershedBitmap hands it every
 * plane it has flooded, before painting: the levels after marker masking
 * (0 on the marker lines, 20..255 elsewhere) and the labels (-1 unreached,
 * segments numbered from 0), w x h values each, row-major in view 1. A null
 * observer removes it. */
typedef void (*WatershedFloodObserver)(const uint8_t* levels, const int32_t* labels, int w, int h, void* context);
void SetWatershedFloodObserverForTest(WatershedFloodObserver observer, void* context);

/* ---- Pool jobs ----
 * Every pool job of the medical family shares three things with the thread
 * that queued it: a status that stays 1 while all succeed and keeps the first
 * failure, a pending count, and an event that the job bringing the count to
 * 0 sets. The launcher sets the count to the number of items it means to
 * queue and takes every item it does not queue off the count again, so that
 * its one wait ends when the queued items are done. */
struct PoolShared {
  int32_t status = 1;
  int32_t pending = 0;
  VKWaitEvent event;
};

/* Keeps r in the status when it is the first failure. */
inline void PoolKeepFailure(int32_t* status, int r) {
  if (r == 1) return;
  int32_t expected = 1;
  std::atomic_ref<int32_t>(*status).compare_exchange_strong(expected, r, std::memory_order_acq_rel);
}
inline int PoolStatus(int32_t* status) { return std::atomic_ref<int32_t>(*status).load(std::memory_order_acquire); }
/* Takes count items off the pending count; the call that brings it to 0
 * sets the event. Nothing of the launcher's may be touched afterwards. */
inline void PoolCountDown(int32_t* pending, VKWaitEvent* event, int32_t count = 1) {
  if (count <= 0) return;
  if (std::atomic_ref<int32_t>(*pending).fetch_sub(count, std::memory_order_acq_rel) == count) event->Set();
}

/* The work item of a pool job: the three shared pointers, the fields of its
 * use, and the job's own bitmap. */
struct MseLevelRecord;
struct PoolWorkItem {
  int32_t* status;
  int32_t* pending;
  VKWaitEvent* event;
  /* level job */
  int32_t levelIndex;
  MseLevelRecord* levelCopy; /* owned private copy of the level record */
  int32_t done;              /* release/acquire through std::atomic_ref */
  int32_t started;
  /* smoothing and enlargement bands */
  int32_t top, bottom;       /* the band's own rows in the image */
  int32_t first, end;        /* the same rows inside the band bitmap */
  double scaleX, scaleY;     /* enlargement only */
  BitmapRecord image;
  /* stent median job */
  int32_t medianSize;        /* window of the median (3) */
  BitmapRecord* crop;        /* the frame crop filtered in place */
};

/* ---- Multiscale enhancement ---- */

#define MSE_FINE_BOOST  0x10u
#define MSE_COARSE_DAMP 0x20u
#define MSE_NO_THREADS  0x40u

/* The gain table of one level: n entries mapping a detail magnitude j to
 * (n - 1) g(j / (n - 1)), g = x^(1 - contrast / 10000) raised for the finest
 * levels (MSE_FINE_BOOST) and lowered for the coarsest (MSE_COARSE_DAMP).
 * A null reference takes its default (3 levels, gain 1.7; 5 levels, 1.4). */
void BuildGainTable(uint32_t* table, uint32_t n, uint32_t contrast, uint32_t flags, uint32_t levels,
                    uint32_t level, const uint32_t* fineLevels, const uint32_t* fineGain,
                    const uint32_t* coarseLevels, const uint32_t* coarseGain);

/* The finest level's share of total: min(trunc(total 4^(L-1) / (4^0 + ... +
 * 4^(L-1)) + 0.5), total). */
int FinestLevelShare(int levels, int total);

/* The engine behind V_MultiScaleEnhancementBitmap, on a top-left bitmap
 * with unsigned samples, changed in place. On failure the bitmap may hold a
 * partly processed image: the export runs it on a copy. */
int MultiScaleEngine(BitmapRecord* bitmap, int32_t contrast, int32_t fineLevels, int32_t fineGain,
                     int32_t coarseLevels, int32_t coarseGain, uint32_t flags);

/* V_MultiScaleEnhancementBitmap on a working bitmap of the caller's own,
 * changed in place without a copy: the same checks and the same result,
 * but on failure the bitmap may hold a partly processed image. */
int MultiScaleEnhanceInPlace(BitmapRecord* bitmap, int32_t contrast, int32_t fineLevels, int32_t fineGain,
                             int32_t coarseLevels, int32_t coarseGain, uint32_t flags);

/* ---- Tissue equalisation, background and digital subtraction ---- */

/* The mode-2 recipe of V_TissueEqualizeBitmap (no mode or null test). On 1
 * the handle holds an image of its size and depth; signed data whose
 * minimum was negative have been shifted to 0 and are unsigned. */
int TissueEqualizeMode2(BitmapRecord* bitmap);

/* The rolling ball behind V_SubtractBackgroundBitmap, without its bitmap
 * tests (null, record size, format, sign). */
int SubtractBackgroundCore(BitmapRecord* bitmap, uint32_t radius, uint32_t shrink, uint32_t gain, uint32_t flags);

/* The subtraction behind V_DigitalSubtractBitmap, on unsigned images whose
 * record sizes and formats were tested; converts no samples. */
int SubtractMaskBitmap(BitmapRecord* live, BitmapRecord* mask, uint32_t flags);
/* Widens the used bit range low..high of a sample of `bits` bits by
 * `extra` bits, first downward (while low is above 0) and then upward,
 * all or nothing: when the bits cannot all be found the range stays as it
 * was. 1, -814 null outputs, -13 a bad range. */
int WidenBitRange(int bits, int low, int high, int* outLow, int* outHigh, int extra);

/* For the linear mapping x * slope + intercept over the data range
 * [minimum, maximum] of the bitmap's used bits: whether the output needs
 * signed samples (*isSigned) and how many bits beyond the used range it
 * needs (*extra); *narrow (may be null) is set when the extra bits come
 * only from the size of the shift of the lower end. highestBit -1 is
 * resolved. 1, or -13 for a null bitmap or output, data not allocated or a
 * bad bit range. */
int LinearModalityRange(BitmapRecord* bitmap, int* isSigned, int64_t minimum, int64_t maximum, int* extra,
                        int* narrow, double intercept, double slope);

/* A destination bitmap that a worker creates: its data are freed when the
 * scope ends without Keep() (declare it before the readers on it, so that
 * they are closed first). */
class DestinationGuard {
 public:
  explicit DestinationGuard(BitmapRecord* b) : b_(b) {}
  ~DestinationGuard() {
    if (!kept_ && b_ && (b_->stateFlags & VKB_STATE_ALLOCATED)) FreeImageData(b_);
  }
  DestinationGuard(const DestinationGuard&) = delete;
  DestinationGuard& operator=(const DestinationGuard&) = delete;
  void Keep() { kept_ = true; }
 private:
  BitmapRecord* b_;
  bool kept_ = false;
};

/* Colours a grey source of 8, 12 or 16 bits into destination, a new 24-bit
 * bitmap (see V_ColorizeGrayBitmap), without the export's record tests.
 * 1, or: -2 null destination; -13 a table of 0 entries; -12 colour or
 * another depth; -1 memory; a kernel or reader code. */
int ColorizeGrayWorker(BitmapRecord* destination, BitmapRecord* source, const ColorizeEntry* table, uint32_t count);

/* The selection of V_SelectBitmapData, without the export's record tests
 * (signed samples are read in their unsigned form). The destination's allocated flag is cleared first
 * (its old data are not read or freed). 1, or: -2 null destination; -12
 * colour or another depth; -13 highBit below lowBit; -1 memory; a kernel or
 * reader code. */
int SelectBitmapDataCore(BitmapRecord* destination, BitmapRecord* source, COLORREF colour, uint32_t lowBit,
                         uint32_t highBit, uint32_t threshold, uint32_t mode);

/* Black top-hat in place inside rectangle (inclusive sides, clipped to the
 * bitmap; null: the whole bitmap): every sample s becomes c - s, c its 9 x 9
 * closing, so that a dark spot narrower than the window becomes a peak as
 * high as it is deep. 8- and 16-bit grey. 1, -1 memory, or the answer of a
 * failed duplication or filter. */
int MarkerTopHat(BitmapRecord* bitmap, const RECT* rectangle);

/* The two markers of a frame inside the hint (see V_DetectFirstMarkers).
 * pair is written only when both were found; the frame is not changed. */
void DetectMarkerPair(const BitmapRecord* frame, MarkerPair* pair, const RECT* hint);

/* The similarity X = a x + b y + tx, Y = -b x + a y + ty (a = s cos t,
 * b = s sin t) that carries a frame's marker pair onto the reference pair. */
struct SimilarityParams {
  float a, b, tx, ty;
};

/* Solves the similarity from the frame's pair (x1, y1, x2, y2) onto the
 * reference pair (X1, Y1, X2, Y2). 1, or 0 with nothing written for a null
 * output or markers that coincide (no solution). */
int SimilarityFromMarkers(SimilarityParams* out, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t X1,
                          int32_t Y1, int32_t X2, int32_t Y2);

/* Resamples a frame's region (a W x H crop, 8- or 16-bit grey) onto the
 * reference through params: bilinear in 1/128-pixel fixed point, sampled
 * half a pixel in; mask[i] = 1 and values[i] set where the cell lies inside
 * the frame (W x H entries each, left as they are elsewhere). 1, 0 for a
 * null frame or params, data not allocated, another depth or a transform
 * that cannot be inverted, -1 memory, or a failed row read. */
int WarpToReference(const BitmapRecord* frame, const SimilarityParams* params, uint8_t* mask, int32_t* values);

/* Adds (remove false) or removes one warped frame from the sums and counts
 * of its region (n entries): only where mask is set, and a removal skips a
 * pixel whose count is already 0, so the tables never wrap. */
void AccumulateFrame(uint32_t* sum, uint32_t* count, const uint8_t* mask, const int32_t* values, size_t n,
                     bool remove);

/* Writes sum / count over the region of the output, stretched to the
 * output's own sample range there: the pixels covered by the most frames
 * (with a nonzero average) set the stretch, the others are clamped; when no
 * pixel qualifies the averages are written clamped to the range. Pixels
 * outside the region keep their samples. 1, or (the output as it was):
 * -814 null pointers; -13 a region outside the output or a depth other
 * than 8 or 16 bits; -1 memory; a failed row read (a failed row write
 * leaves the rows before it written). */
int RenderStentImage(BitmapRecord* output, const uint32_t* count, const RECT* region, const uint32_t* sum);

/* ---- Marker candidates and pair selection ---- */

/* One bright peak of a feature image: position, sample value, then two
 * fields that stay 0. */
struct MarkerPeak {
  int32_t x, y, value, reserved1, reserved2;
};
static_assert(sizeof(MarkerPeak) == 20, "MarkerPeak is five 32-bit words");

/* A pair of peaks: the peak given to marker 1 and to marker 2 (indices into
 * the peak list), the sum of their values, the assignment cost against the
 * previous pair and the distance ratio in percent. */
struct PairCandidate {
  int32_t marker1, marker2, valueSum, cost, ratio;
};
static_assert(sizeof(PairCandidate) == 20, "PairCandidate is five 32-bit words");

/* The score of a chosen pair (the first two fields are not written by the
 * pair choice); valueSum, cost and ratio start at -1. */
struct PairScore {
  int32_t reserved1, reserved2, valueSum, cost, ratio;
};
static_assert(sizeof(PairScore) == 20, "PairScore is five 32-bit words");

/* The appearance of one marker: the full-frame position of its darkest
 * pixel, the 15 x 15 window centred there row by row, the 64-bit sum of
 * squares and sum of those values and the mean of the 3 x 3 block. Packed
 * on 4 bytes so that it has the bytes of the 32-bit build. */
#pragma pack(push, 4)
struct MarkerTemplate {
  int32_t x, y;
  uint32_t values[225];
  uint64_t sumSquares;
  uint64_t sum;
  int32_t mean3;
};
#pragma pack(pop)
static_assert(sizeof(MarkerTemplate) == 928, "MarkerTemplate keeps its 32-bit bytes");
static_assert(offsetof(MarkerTemplate, sumSquares) == 908 && offsetof(MarkerTemplate, mean3) == 924,
              "MarkerTemplate offsets");

/* Feature image of 8-bit frames: the black top-hat c - s of the whole
 * bitmap (c its 9 x 9 closing), stored as it is so that it never wraps.
 * The filters report progress. 1, -1 memory, or the answer of a failed
 * duplication or filter. */
int TopHatWhole(BitmapRecord* bitmap);

/* Second feature image of 8-bit frames: a 3 x 3 sharpening (-1 -2 -1 /
 * -2 13 -2 / -1 -2 -1, neighbours outside the bitmap left out), clamped and
 * inverted, then a muted 3 x 3 median (signed samples converted around
 * it). The median's answer, -1 memory, a failed conversion's answer, or -13
 * for samples other than 8 or 16 bits. */
int SharpenInvertMedian(BitmapRecord* bitmap);

/* The two feature images of 16-bit frames, written into A and B (two copies
 * of the frame's region, same size): A holds ring-shaped dark spots (the
 * blob response, scaled into 16 bits), B 1000 x the larger normalised
 * correlation with the two templates (a flat template correlates 0).
 * pooled: the region already median-filtered, or null (A is then filtered
 * here); its data are taken over. 1 (also for a bitmap below 35 x 35, left
 * as it is), 0 when no pixel is darker than its surroundings (A and B left
 * unwritten) or the first block cannot be had, -1 memory, -13 an inverted
 * region box, A and B of different formats or samples other than 16 bits,
 * or a failed filter or duplication. */
int FeatureImages16(BitmapRecord* A, BitmapRecord* B, BitmapRecord* pooled, const MarkerTemplate* t1,
                    const MarkerTemplate* t2);

/* Working blocks that a sequence pass keeps from frame to frame, so that
 * the feature images of every frame do not take fresh memory (whose first
 * touch costs as much as the arithmetic). Zero-initialised; released with
 * FreeFeatureScratch. */
struct FeatureScratch {
  static constexpr int kSlots = 12;
  void* blocks[kSlots];
  size_t bytes[kSlots];
};
void FreeFeatureScratch(FeatureScratch* scratch);

/* FeatureImages16 with its blocks taken from scratch (null: its own). */
int FeatureImages16(BitmapRecord* A, BitmapRecord* B, BitmapRecord* pooled, const MarkerTemplate* t1,
                    const MarkerTemplate* t2, FeatureScratch* scratch);

/* Sorts n records by value (their third field), ascending and stable: a
 * bottom-up merge sort through temporary, which holds n records. */
void SortPeaksByValue(size_t n, MarkerPeak* records, MarkerPeak* temporary);
void SortPeaksByValue(size_t n, PairCandidate* records, PairCandidate* temporary);

/* Lists the nonzero samples of the window x0 <= x < x1, y0 <= y < y1
 * (clipped to the bitmap) into buffer (at most capacity records) and puts
 * into best up to 10 of them, strongest first, each at least 20 pixels
 * from the ones before it; count receives their number (unchanged when
 * memory fails). Samples are bytes for 8 to 15 bits, 16-bit words
 * otherwise. */
void FindPeaks(const BitmapRecord* bitmap, MarkerPeak* buffer, size_t capacity, MarkerPeak* best, int32_t* count,
               int32_t x0, int32_t x1, int32_t y0, int32_t y1);

/* The peaks FindPeaks puts into best for the whole bitmap, without the
 * list of every nonzero sample: the samples are taken strongest first in
 * bands of a few thousand until ten peaks stand apart. 1, or -1 memory
 * (count then unchanged). */
int FindStrongestPeaks(const BitmapRecord* bitmap, MarkerPeak* best, int32_t* count);

/* Chooses on a feature image the pair of peaks that best continues the
 * previous pair (all positions relative to the image). pair is
 * (-1, -1, -1, -1) when there is none; a chosen pair is put in the order
 * of the previous markers. 1 when a pair was chosen and its distance lies
 * within 15 % of the previous one, 0 otherwise (also for a previous pair
 * whose markers are closer than 1 pixel), -1 memory. */
int SelectMarkerPair(const BitmapRecord* image, const MarkerPair* previous, MarkerPair* pair, PairScore* score);

/* The smallest value on the square ring at distance 12 from the centre of a
 * 27 x 27 window (rows and columns 1 and 25), never above cap + 1, into
 * minimum. Answers 30. */
int RingMinimum(const int32_t* window, int32_t cap, int32_t* minimum);

/* ---- Marker tracking over a frame sequence ---- */

/* What one enhancement call tracks: the two marker templates, the last
 * accepted pair, the region (right and bottom exclusive), the output
 * (holding the reference frame), the fixed reference pair, the W x H
 * tables (sum, mask, values, count), one record per frame,
 * the reference marker distance D and the reference index. Pairs are
 * relative to the region's top-left corner. */
struct StentTracker {
  MarkerTemplate template1, template2;
  MarkerPair previous;
  RECT region;
  BitmapRecord* output;
  MarkerPair reference;
  uint32_t* sum;
  uint8_t* mask;
  int32_t* values;
  uint32_t* count;
  StentFrameRecord* records;
  int32_t distance;
  int32_t referenceIndex;
  int32_t frameCount;
  FeatureScratch scratch;  // the 16-bit feature images' blocks, kept from frame to frame
};

/* Fills a template around full-frame (x, y) of an 8-bit (16-bit) bitmap:
 * the darkest pixel of the 15 x 15 window around it (clipped to the
 * bitmap), the 15 x 15 window and the 3 x 3 mean around that pixel (edge
 * pixels repeated past the bitmap). A failure leaves the template as it
 * was. */
void BuildMarkerTemplate8(BitmapRecord* bitmap, MarkerTemplate* t, int32_t x, int32_t y);
void BuildMarkerTemplate16(BitmapRecord* bitmap, MarkerTemplate* t, int32_t x, int32_t y);

/* The mean of the four samples at columns x - 1, x of rows y - 1, y;
 * -10000 when x < 2, y < 2, the block lies past the bitmap or a read
 * fails. */
int32_t BlockMean2x2(BitmapRecord* bitmap, int32_t x, int32_t y);

/* Median-filters the bitmap (3 x 3, muted, signed samples converted around
 * it) and moves each region-relative marker to the darkest pixel of the
 * 15 x 15 window around it (clipped to the bitmap). The 8-bit form takes one
 * marker per call; a failed filter leaves the markers as they were. */
void RefineMarker8(BitmapRecord* bitmap, POINT* marker, const RECT* region);
void RefineMarkers16(BitmapRecord* bitmap, POINT* marker1, POINT* marker2, const RECT* region);

/* MedianFilterCore with signed samples converted to unsigned around it
 * (the back conversion's failure counts only when the filter succeeded).
 * The status callback is left as it is. */
int MedianUnsignedAround(BitmapRecord* bitmap, uint32_t size);

/* Pool job: a 3 x 3 median of item->crop unless the shared status already
 * holds a failure; keeps its own failure and counts itself off. It does not
 * touch the status callback (the launcher mutes it around the whole pool
 * phase). Answers 0. */
unsigned VKAPI MedianJob(void* item);

/* Median-filters the crops in chunks of at most `workers` items on the
 * pool. A refused item and the rest of its chunk stay unfiltered (they are
 * taken off the pending count); a chunk whose items cannot be allocated
 * stays unfiltered. Null entries are skipped. */
void MedianFilterCrops(BitmapRecord** crops, int32_t count, int32_t workers);

/* Prepares the tracker on the output (turned to view 1): the tables, the
 * reference frame's region counted once, the templates of the reference
 * markers from a median-filtered copy. 1, -1 memory, or a crop or
 * duplication code. Release with FreeStentTracker. */
int InitStentTracker(StentTracker* tracker, BitmapRecord* output, int32_t frameCount, int32_t referenceIndex,
                     const RECT* region, const MarkerPair* reference);
void FreeStentTracker(StentTracker* tracker);

/* Tracks frame i (pooled: its region already median-filtered, or null): 1
 * when accepted and added to the tables (or the reference frame), 0 when
 * its markers failed the checks and were detected afresh (recorded found
 * 0, not added), -2 a null frame or tracker output, -13 a frame whose
 * region differs in size or depth from the reference's, or a crop,
 * duplication, orientation or warp code. */
int TrackFrame(StentTracker* tracker, BitmapRecord* frame, BitmapRecord* pooled, int32_t i);

#endif /* VKIPCORE_MEDICAL_INTERNAL_H */
