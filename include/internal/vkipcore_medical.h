/* Internal services of the medical family shared with other subsystems. */
#ifndef VKIPCORE_MEDICAL_INTERNAL_H
#define VKIPCORE_MEDICAL_INTERNAL_H

#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_platform.h"

/* Copies every stored row of the bitmap (pixelHeight rows of rowStride
 * bytes, padding included, row 0 first) into buffer, which must hold
 * pixelHeight x rowStride bytes. 1, or the code of the first row read that
 * failed (that row of the buffer is left zero and no later row is read). */
int CopyBitmapToBuffer(BitmapRecord* bitmap, uint8_t* buffer);

/* Writes every stored row back from a buffer laid out as above. 1, or the
 * code of the first row write that failed (no later row is written). The
 * data access may already be open around it: the kernel's calls nest. */
int CopyBufferToBitmap(BitmapRecord* bitmap, const uint8_t* buffer);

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

#endif /* VKIPCORE_MEDICAL_INTERNAL_H */
