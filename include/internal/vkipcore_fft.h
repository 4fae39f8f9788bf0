/* Frequency domain internals: access to the values of a FrequencyArray,
 * the twiddle tables and line transforms shared by the fast and the direct
 * transforms, the inverse's pre-scaling and output stage, and the entries
 * the Wiener filters and the managed binding call.
 *
 * The values start at byte 12 of the record and are therefore only 4-byte
 * aligned: they are always moved with memcpy (Load / Store, or whole rows),
 * and the transforms work in aligned buffers. */
#ifndef VKIPCORE_FFT_H
#define VKIPCORE_FFT_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_platform.h"

namespace vkip {
namespace fft {

struct Cx {
  double re, im;
};

/* 2 pi as the transforms use it (the tables were always built with it). */
inline constexpr double kTwoPi = 6.283185307;

inline constexpr uint32_t kDirForward = 1, kDirInverse = 2;
inline constexpr uint32_t kOutMagnitude = 0x100, kOutPhase = 0x200, kOutComplex = 0x300;
inline constexpr uint32_t kScaleClip = 0x1000, kScaleStretch = 0x2000;

/* Bytes of a record with a w x h grid; 0 when that does not fit a size_t. */
size_t RecordBytes(uint64_t w, uint64_t h);

inline uint8_t* ValuesOf(FrequencyArray* a) { return reinterpret_cast<uint8_t*>(a) + 12; }
inline const uint8_t* ValuesOf(const FrequencyArray* a) {
  return reinterpret_cast<const uint8_t*>(a) + 12;
}
inline uint8_t* RowOf(FrequencyArray* a, size_t y) { return ValuesOf(a) + 16 * y * a->ftWidth; }
inline const uint8_t* RowOf(const FrequencyArray* a, size_t y) {
  return ValuesOf(a) + 16 * y * a->ftWidth;
}
inline Cx Load(const uint8_t* p) {
  Cx c;
  std::memcpy(&c, p, sizeof c);
  return c;
}
inline void Store(uint8_t* p, Cx c) { std::memcpy(p, &c, sizeof c); }
inline Cx LoadAt(const FrequencyArray* a, size_t x, size_t y) { return Load(RowOf(a, y) + 16 * x); }
inline void StoreAt(FrequencyArray* a, size_t x, size_t y, Cx c) { Store(RowOf(a, y) + 16 * x, c); }

/* The trailer after the values. */
inline int32_t PadX(const FrequencyArray* a) {
  int32_t v;
  std::memcpy(&v, ValuesOf(a) + 16 * static_cast<size_t>(a->ftWidth) * a->ftHeight + 16, 4);
  return v;
}
inline int32_t PadY(const FrequencyArray* a) {
  int32_t v;
  std::memcpy(&v, ValuesOf(a) + 16 * static_cast<size_t>(a->ftWidth) * a->ftHeight + 20, 4);
  return v;
}
inline void SetPad(FrequencyArray* a, int32_t padX, int32_t padY) {
  uint8_t* t = ValuesOf(a) + 16 * static_cast<size_t>(a->ftWidth) * a->ftHeight + 16;
  std::memcpy(t, &padX, 4);
  std::memcpy(t + 4, &padY, 4);
}

inline bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

/* Table 0 and 1: cos and sin of k * D / w (k < w); 2 and 3 the same for h. */
void BuildTwiddleTables(double** tables, uint32_t w, uint32_t h);

/* Puts the n values of scratch into target in bit-reversed order (n a power
 * of two, at least 2); scratch may be overwritten. */
void SplitEvenOdd(Cx* scratch, Cx* target, uint32_t n, size_t bytes);

/* Rewrites every coefficient for the inverse: 0x100 magnitude / (w h),
 * 0x200 unit phasor / (w h) (0 for a zero coefficient), 0x300 z / (w h).
 * Other values leave the grid unchanged. rows[y] is grid row y. */
void PrepareInverseCoefficients(uint8_t** rows, uint32_t w, uint32_t h, uint32_t outputField);

/* Direct summation along a line of n values on the table cos/sin(k D / n)
 * (k < n), for bands: sign -1 forward (c - i s), +1 inverse (c + i s). */
class LineTransform {
 public:
  LineTransform() = default;
  ~LineTransform();
  LineTransform(const LineTransform&) = delete;
  LineTransform& operator=(const LineTransform&) = delete;
  /* Prepares for lines of n values on the given tables (kept by pointer).
   * 1, or -1 for memory. */
  int Init(uint32_t n, const double* cosTable, const double* sinTable);
  /* out[m] for the m with keep[m] set (0 elsewhere) of in, both n values,
   * keep null for all. */
  void Direct(const Cx* in, Cx* out, int sign, const uint8_t* keep) const;
  /* Direct summation over the inputs j with keepIn[j] set only: all n
   * outputs of in restricted to those inputs. */
  void DirectFrom(const Cx* in, Cx* out, int sign, const uint8_t* keepIn);
  /* The forward transform of real values (in[].re) at the frequencies with
   * keep set, 0 elsewhere; k and n - k come from one sum (the symmetry of
   * real data). */
  void DirectReal(const Cx* in, Cx* out, const uint8_t* keep);
  /* Optional, for many lines with the same keep: lays out the table values
   * of each frequency DirectReal sums (up to 256 of them) in
   * sample order, so that every line is a run of plain dot products; keep
   * must stay valid while the tables are used. 1, or -1 for memory
   * (DirectReal then reads the table directly). */
  int PrepareReal(const uint8_t* keep);
  /* After a successful PrepareReal: whether the tables were laid out. */
  bool Prepared() const { return rows_ != nullptr; }
  /* With the tables laid out: the transform of n real samples
   * (samples[j * step]) at the prepared frequencies, written as
   * coefficients (16 bytes each) into row; other entries keep their
   * values. The same sums as DirectReal. */
  void PreparedRealRow(const uint8_t* samples, size_t step, uint8_t* row) const;
  uint32_t size() const { return n_; }

 private:
  uint32_t n_ = 0;
  const double* c_ = nullptr;
  const double* s_ = nullptr;
  uint32_t* idx_ = nullptr; /* n: selected inputs of DirectFrom */
  uint32_t* cur_ = nullptr; /* n: their running table indices */
  double* rows_ = nullptr;  /* PrepareReal: per group of four frequencies, n x (4 cosines, 4 sines) */
  const uint8_t* keep_ = nullptr; /* the keep PrepareReal laid out */
  bool sum0_ = false;             /* frequency 0 kept, but summed apart */
  uint32_t rowCount_ = 0;
};

/* Eight lines at once: lines laid side by side, n x 8 real and n x 8
 * imaginary parts (value i of lane j at [i * 8 + j]), so that every
 * butterfly works on the eight lanes with one twiddle. That keeps column
 * passes in whole cache lines and lets the compiler use vector arithmetic;
 * each lane computes exactly what a one-line transform would. */
inline constexpr uint32_t kLanes = 8;

/* Radix-2 tables of one axis (n a power of two): the bit-reversal
 * permutation and, per stage of half-length `half`, the twiddles at
 * [half + k] = table[k * n / (2 half)]. */
struct Axis {
  uint32_t n = 0;
  uint32_t* rev = nullptr; /* n */
  double* c = nullptr;     /* n */
  double* s = nullptr;     /* n */
};
void BuildAxis(Axis& a, uint32_t n, const double* cosTable, const double* sinTable);
/* The butterflies of eight lines held bit-reversed in re/im. Forward:
 * t = v (c - i s); inverse: t = v (c + i s). No scaling. */
void Butterflies(double* __restrict re, double* __restrict im, const Axis& a, bool inverse);

/* The whole transform of eight lines of any length n (natural order in
 * and out, unscaled): radix 2 for a power of two; mixed radix (factors 4,
 * 2, then the odd primes) on the table when no prime factor exceeds 61;
 * otherwise the chirp form, a circular convolution of length M >= 2n - 1
 * (a power of two) done with the radix-2 butterflies. */
class BlockTransform {
 public:
  BlockTransform() = default;
  ~BlockTransform();
  BlockTransform(const BlockTransform&) = delete;
  BlockTransform& operator=(const BlockTransform&) = delete;
  /* cosTable, sinTable: cos/sin(k D / n), k < n (used for a power of two).
   * 1, or -1 for memory. */
  int Init(uint32_t n, const double* cosTable, const double* sinTable);
  /* sign -1 forward, +1 inverse; re, im: n x 8. */
  void Run(double* re, double* im, int sign);
  uint32_t size() const { return n_; }

 private:
  void Release();
  void Mixed(const double* inR, const double* inI, size_t stride, double* outR, double* outI, uint32_t len,
             uint32_t tstep, int f, int sign);
  uint32_t n_ = 0, m_ = 0;
  int mode_ = 0; /* 0 radix 2, 1 mixed radix, 2 chirp */
  const double* c_ = nullptr;
  const double* s_ = nullptr;
  uint32_t factors_[40] = {};
  double* tmpR_ = nullptr; /* largest factor x 8 */
  double* tmpI_ = nullptr;
  Axis axis_;
  void* blocks_[8] = {};
  double* wr_ = nullptr; /* work, m x 8 */
  double* wi_ = nullptr;
  double* chirpRe_ = nullptr; /* n: exp(-i pi k^2 / n) */
  double* chirpIm_ = nullptr;
  double* filterRe_ = nullptr; /* m: transform of the conjugate chirp, / m */
  double* filterIm_ = nullptr;
};

/* Two real lines travel as one complex line: lane j of re/im (n x 8) holds
 * line a in its real and line b in its imaginary parts. After the
 * transform, StorePackedPair writes A = (Z(k) + conj Z(n-k)) / 2 to rowA and
 * B = (Z(k) - conj Z(n-k)) / 2i to rowB (when not null), n values each, or
 * only the first `count` of them (a caller that fills the rest from the
 * symmetry of real lines). */
void StorePackedPair(const double* re, const double* im, uint32_t n, uint32_t lane, uint8_t* rowA, uint8_t* rowB,
                     uint32_t count = UINT32_MAX);

/* Forward, unscaled transform of the array's own values in place. 1, -1
 * for memory, or a progress report's value. */
int ArrayForwardDft(FrequencyArray* array);

/* The renderer behind V_FTDisplayBitmap (no region handling). */
int DisplaySpectrum(BitmapRecord* bitmap, const FrequencyArray* array, uint32_t flags);

/* Display values at their centred positions and the extremes. kind 1
 * magnitude (option 0x10 linear, 0x20 logarithm), 2 phase. */
void ComputeSpectrumValues(double** display, const uint8_t* const* grid, uint32_t w, uint32_t h,
                           int kind, uint32_t option, double* smallest, double* largest);

/* The inverse's output stage, shared by both transforms: the real parts of
 * the grid's first pixelHeight rows and pixelWidth columns into the channel
 * at byte offset `offset` (every byte when s = 1), clipped or stretched to
 * 0..255. Progress 90..100 on progress; the status callback is muted
 * except around the reports. */
int WriteInverseOutput(RowReader* reader, uint8_t* buffer, uint8_t** rows, const BitmapRecord* b,
                       int s, int offset, uint32_t scaling, double smallest, double largest,
                       ProgressState* progress);

/* The caller's bitmap as the transforms see it: rows in view 1. Reading
 * needs no change of the caller's bitmap: a bitmap in another view is read
 * through a turned copy. Writing goes into a copy (turned to view 1 when
 * needed) that replaces the caller's data only at the end, turned back to
 * the caller's view; the caller keeps its region. So every failure leaves
 * the caller's bitmap as it was. */
class ViewOne {
 public:
  /* forWriting: always work on a copy. 1 or the kernel's code. */
  int Make(BitmapRecord* caller, bool forWriting) {
    caller_ = caller;
    view_ = caller->viewCode;
    if (view_ == 1 && !forWriting) return VKIP_OK;
    if (view_ == 1) return copy_.Duplicate(caller);
    const int r = Muted([&] {
      return CopyWithOrientation(copy_.get(), caller, VKIP_BITMAP_RECORD_SIZE, 1, 0);
    });
    if (r != VKIP_OK) copy_.reset();
    return r;
  }
  BitmapRecord* get() { return copy_.HasData() ? copy_.get() : caller_; }
  /* Turns the copy back to the caller's view and hands it over. */
  int Commit() {
    if (view_ != 1) {
      BitmapRecord* c = copy_.get();
      VKIP_TRY(Muted([&] { return CopyWithOrientation(nullptr, c, VKIP_BITMAP_RECORD_SIZE, view_, 0); }));
    }
    return copy_.HandOverTo(caller_);
  }

 private:
  BitmapRecord* caller_ = nullptr;
  int view_ = 1;
  WorkingBitmap copy_;
};

/* Whether a bitmap's stored rows already are the samples a grey reader
 * delivers: 8 bits a pixel, unsigned, no display table, the whole bit
 * range, and no palette other than the identity. */
inline bool StoredRowsAreGrey8(const BitmapRecord* b) {
  if (b->bitDepth != 8) return false;
  if (b->stateFlags & (VKB_STATE_SIGNED | VKB_STATE_DISPLAYWIN)) return false;
  if (b->lowestBit > 0 || (b->highestBit != -1 && b->highestBit != 7)) return false;
  if (b->channelOrder != 2 && b->paletteEntries != nullptr)
    for (uint32_t i = 0; i < b->paletteCount && i < 256; ++i) {
      const RGBQUAD& q = b->paletteEntries[i];
      if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
    }
  return true;
}

/* One row of samples into buffer: the stored row itself when `stored`
 * (one sample a pixel), otherwise through the reader. */
inline int ReadSamples(RowReader* reader, const BitmapRecord* b, bool stored, uint8_t* buffer, int y) {
  if (stored) return ReadImageRow(b, buffer, y, b->pixelWidth);
  return ReadRow(reader, buffer, y, nullptr, nullptr);
}

/* Checks of a FrequencyArray argument: -814 null, -789 size field. */
inline int CheckArray(const FrequencyArray* a) {
  if (a == nullptr) return VKIP_ERR_NULL;
  return a->ftSize == VKIP_FT_ARRAY_SIZE ? VKIP_OK : VKIP_ERR_SIZE;
}

/* Sample offset of a channel field (0x10 .. 0x40) in a reader's pixel. */
inline int ChannelOffset(uint32_t channel) {
  return channel == 0x20 ? 1 : channel == 0x30 ? 2 : 0;
}

}  // namespace fft
}  // namespace vkip

#endif /* VKIPCORE_FFT_H */
