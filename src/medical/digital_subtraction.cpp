// Digital subtraction of a mask image from a live image of the same size.
//
// Single pass: the halved signed difference around mid-grey,
//   live = (live - mask + max) >> 1.
// Two-pass method: the first pass splits the difference into a positive
// plane (kept in the live image) and a negative plane (a temporary bitmap of
// the work rectangle) and finds each channel's extremes; the second pass
// stretches the signed difference of each channel over 0 .. max with a
// fixed-point factor of 14 fraction bits.
//
// The work rectangle bounds the region the two images carry between them:
// the mask's region is joined to the live image's for the call, and the
// live image gets exactly its own region back at the end.
#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"

namespace {

using vkip::ScopedBlock;
using vkip::ScopedGdiRegion;
using vkip::ScopedRowReader;

constexpr int kMaxChannels = 3;

// (l - m + max) >> 1 is floor((l + ~m) / 2): the rounding-up average of l
// and ~m less the lost low bit, sixteen bytes or eight words at a time.
inline __m128i HalvedDifference8(__m128i l, __m128i m) {
  const __m128i nm = _mm_xor_si128(m, _mm_set1_epi8(-1));
  return _mm_sub_epi8(_mm_avg_epu8(l, nm), _mm_and_si128(_mm_xor_si128(l, nm), _mm_set1_epi8(1)));
}
inline __m128i HalvedDifference16(__m128i l, __m128i m) {
  const __m128i nm = _mm_xor_si128(m, _mm_set1_epi16(-1));
  return _mm_sub_epi16(_mm_avg_epu16(l, nm), _mm_and_si128(_mm_xor_si128(l, nm), _mm_set1_epi16(1)));
}

inline __m128i LoadVector(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void StoreVector(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

template <class T>
void HalveDifferenceRow(const T* mask, T* live, int from, int to, int maxVal) {
  int i = from;
  // Full-range samples only (8 bits in bytes, 16 bits in words).
  if (maxVal == static_cast<int>(static_cast<T>(~T(0)))) {
    constexpr int kStep = 16 / sizeof(T);
    for (; i + kStep <= to; i += kStep) {
      const __m128i l = LoadVector(live + i), m = LoadVector(mask + i);
      StoreVector(live + i, sizeof(T) == 1 ? HalvedDifference8(l, m) : HalvedDifference16(l, m));
    }
  }
  for (; i < to; ++i) live[i] = static_cast<T>((live[i] - mask[i] + maxVal) >> 1);
}

// One grey row split into its saturated differences l - m and m - l, with
// their running maxima: sixteen bytes or eight words at a time.
template <class T>
int SplitGreyVectors(const T* mask, T* live, T* neg, int from, int to, uint32_t* negMax, uint32_t* posMax) {
  constexpr int kStep = 16 / sizeof(T);
  int i = from;
  if (to - from < kStep) return i;
  __m128i pmax = _mm_setzero_si128(), nmax = _mm_setzero_si128();
  for (; i + kStep <= to; i += kStep) {
    const __m128i l = LoadVector(live + i), m = LoadVector(mask + i);
    if constexpr (sizeof(T) == 1) {
      const __m128i p = _mm_subs_epu8(l, m), n = _mm_subs_epu8(m, l);
      pmax = _mm_max_epu8(pmax, p);
      nmax = _mm_max_epu8(nmax, n);
      StoreVector(live + i, p);
      StoreVector(neg + (i - from), n);
    } else {
      const __m128i p = _mm_subs_epu16(l, m), n = _mm_subs_epu16(m, l);
      // The unsigned maximum of words: max(a, b) = (a - b, saturated) + b.
      pmax = _mm_add_epi16(_mm_subs_epu16(pmax, p), p);
      nmax = _mm_add_epi16(_mm_subs_epu16(nmax, n), n);
      StoreVector(live + i, p);
      StoreVector(neg + (i - from), n);
    }
  }
  alignas(16) T lanes[2][kStep];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[0]), pmax);
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes[1]), nmax);
  for (int k = 0; k < kStep; ++k) {
    posMax[0] = std::max<uint32_t>(posMax[0], lanes[0][k]);
    negMax[0] = std::max<uint32_t>(negMax[0], lanes[1][k]);
  }
  return i;
}

template <class T>
void SplitDifferenceRow(const T* mask, T* live, T* neg, int from, int to, int spp, uint32_t* negMax,
                        uint32_t* posMax) {
  if (spp == 1) {
    const int done = SplitGreyVectors(mask, live, neg, from, to, negMax, posMax);
    neg += done - from;
    from = done;
  }
  for (int i = from, c = 0; i < to; ++i, c = (c + 1 == spp) ? 0 : c + 1) {
    const int d = static_cast<int>(live[i]) - mask[i];
    if (d >= 0) {
      live[i] = static_cast<T>(d);
      neg[i - from] = 0;
      posMax[c] = std::max<uint32_t>(posMax[c], d);
    } else {
      neg[i - from] = static_cast<T>(-d);
      live[i] = 0;
      negMax[c] = std::max<uint32_t>(negMax[c], -d);
    }
  }
}

template <class T>
void StretchDifferenceRow(T* live, const T* neg, int from, int to, int spp, const int64_t* scale,
                          const uint32_t* negMax, int maxVal) {
  // After the split at most one of live and neg is not 0, so the difference
  // is live - neg. Shifted by the largest negative one it lies in
  // 0 .. sum, and sum * scale stays below 2^31: 32-bit arithmetic is exact.
  if (spp == 1) {
    const uint32_t shift = negMax[0], k = static_cast<uint32_t>(scale[0]), top = static_cast<uint32_t>(maxVal);
    for (int i = from; i < to; ++i) {
      const uint32_t t = static_cast<uint32_t>(live[i]) + shift - neg[i - from];
      live[i] = static_cast<T>(std::min<uint32_t>((t * k + 8192) >> 14, top));
    }
    return;
  }
  for (int i = from, c = 0; i < to; ++i, c = (c + 1 == spp) ? 0 : c + 1) {
    const int64_t d = neg[i - from] != 0 ? -static_cast<int64_t>(neg[i - from]) : live[i];
    const int64_t v = ((d + negMax[c]) * scale[c] + 8192) >> 14;
    live[i] = static_cast<T>(std::min<int64_t>(v, maxVal));
  }
}

// The live image's region for the call: the mask's joined to it, and its
// own put back (from a kept copy of its run list, which cannot fail) at
// the end.
class JoinedRegion {
 public:
  explicit JoinedRegion(BitmapRecord* live) : live_(live) {}
  ~JoinedRegion() {
    if (joined_) {
      ClearImageRegion(live_);
      live_->regionRuns = own_;
      own_ = nullptr;
    }
    if (own_) FreeRegionRunList(own_);
  }
  JoinedRegion(const JoinedRegion&) = delete;
  JoinedRegion& operator=(const JoinedRegion&) = delete;

  int Join(const BitmapRecord* mask) {
    if (!ImageHasRegion(mask)) return VKIP_OK;
    const bool hadRegion = ImageHasRegion(live_) != 0;
    if (hadRegion) {
      own_ = DuplicateRunList(live_->regionRuns);
      if (!own_) return VKIP_ERR_FAIL;
    }
    ScopedGdiRegion maskRegion;
    VKIP_TRY(CopyImageRegionOut(mask, 0, maskRegion.out()));
    VKIP_TRY(SetImageRegionFromGdi(live_, nullptr, maskRegion.get(), hadRegion ? 4 : 1));
    joined_ = true;
    return VKIP_OK;
  }

 private:
  BitmapRecord* live_;
  RunList* own_ = nullptr;
  bool joined_ = false;
};

// The rows of one pass: read in place where both images' stored rows are
// the reader's rows (the live reader then only counts the row for the
// progress), else through the readers.
template <class T>
class PassRows {
 public:
  PassRows(RowReader* maskReader, RowReader* liveReader, uint8_t* maskBuf, uint8_t* liveBuf, BitmapRecord* mask,
           BitmapRecord* live)
      : mr_(maskReader), lr_(liveReader), mb_(maskBuf), lb_(liveBuf), mask_(mask), live_(live) {
    direct_ = mask_.direct() && live_.direct();
  }
  bool direct() const { return direct_; }
  int Read(int y, T** m, T** l) {
    if (direct_) {
      *m = reinterpret_cast<T*>(mask_.Row(y));
      *l = reinterpret_cast<T*>(live_.Row(y));
      return AdvanceRowPass(lr_);
    }
    VKIP_TRY(ReadRow(mr_, mb_, y, nullptr, nullptr));
    *m = reinterpret_cast<T*>(mb_);
    *l = reinterpret_cast<T*>(lb_);
    return ReadRow(lr_, lb_, y, nullptr, nullptr);
  }
  int ReadLive(int y, T** l) {
    if (direct_) {
      *l = reinterpret_cast<T*>(live_.Row(y));
      return AdvanceRowPass(lr_);
    }
    *l = reinterpret_cast<T*>(lb_);
    return ReadRow(lr_, lb_, y, nullptr, nullptr);
  }
  int Write(int y) { return direct_ ? VKIP_OK : WriteRow(lr_, lb_, y, nullptr, 0); }

 private:
  RowReader* mr_;
  RowReader* lr_;
  uint8_t* mb_;
  uint8_t* lb_;
  SampleRows mask_, live_;
  bool direct_ = false;
};

template <class T>
int Passes(RowReader* maskReader, RowReader* liveReader, uint8_t* maskBuf, uint8_t* liveBuf, BitmapRecord* mask,
           BitmapRecord* live, const RECT& rect, int spp, int maxVal, bool twoPass) {
  const int from = rect.left * spp, to = rect.right * spp;
  PassRows<T> rows(maskReader, liveReader, maskBuf, liveBuf, mask, live);
  T* m = nullptr;
  T* l = nullptr;
  if (!twoPass) {
    for (int y = rect.top; y < rect.bottom; ++y) {
      VKIP_TRY(rows.Read(y, &m, &l));
      HalveDifferenceRow(m, l, from, to, maxVal);
      VKIP_TRY(rows.Write(y));
    }
    return VKIP_OK;
  }
  uint32_t kind = 0;
  VKIP_TRY(QueryImageState(live, &kind, nullptr, nullptr, nullptr, nullptr, nullptr));
  RGBQUAD palette[256];
  ReadImagePaletteAll(live, 0, 256, palette);
  vkip::WorkingBitmap temp;
  VKIP_TRY(CreateImage(temp.get(), VKIP_BITMAP_RECORD_SIZE, kind, rect.right - rect.left, rect.bottom - rect.top,
                       live->bitDepth, live->channelOrder, palette, live->viewCode, nullptr, 0));
  ScopedRowReader tempReader;
  VKIP_TRY(tempReader.Open(temp.get(), VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> negBuf(AllocRowBuffer(tempReader.get()));
  if (!negBuf) return VKIP_ERR_FAIL;
  SampleRows tempRows(temp.get());
  const bool tempDirect = rows.direct() && tempRows.direct();
  auto negRow = [&](int t) { return reinterpret_cast<T*>(tempDirect ? tempRows.Row(t) : negBuf.get()); };
  uint32_t negMax[kMaxChannels] = {0, 0, 0}, posMax[kMaxChannels] = {0, 0, 0};
  for (int y = rect.top; y < rect.bottom; ++y) {
    VKIP_TRY(rows.Read(y, &m, &l));
    T* neg = negRow(y - rect.top);
    SplitDifferenceRow(m, l, neg, from, to, spp, negMax, posMax);
    VKIP_TRY(rows.Write(y));
    if (!tempDirect) VKIP_TRY(WriteRow(tempReader.get(), negBuf.get(), y - rect.top, nullptr, 0));
  }
  // A channel without any difference gets scale 0: all its samples 0.
  int64_t scale[kMaxChannels] = {0, 0, 0};
  for (int c = 0; c < spp; ++c) {
    const uint32_t sum = posMax[c] + negMax[c];
    scale[c] = sum == 0 ? 0 : static_cast<int64_t>(static_cast<double>(maxVal) / sum * 16384.0 + 0.5);
  }
  for (int y = rect.top; y < rect.bottom; ++y) {
    if (!tempDirect) VKIP_TRY(ReadRow(tempReader.get(), negBuf.get(), y - rect.top, nullptr, nullptr));
    VKIP_TRY(rows.ReadLive(y, &l));
    StretchDifferenceRow(l, negRow(y - rect.top), from, to, spp, scale, negMax, maxVal);
    VKIP_TRY(rows.Write(y));
  }
  return VKIP_OK;
}

}  // namespace

int SubtractMaskBitmap(BitmapRecord* live, BitmapRecord* mask, uint32_t flags) {
  if (!live || !(live->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  if (!mask) return VKIP_ERR_NOBITMAP;
  ScopedRowReader maskReader;
  VKIP_TRY(maskReader.Open(mask, VKP_MODE_SAMPLES));
  JoinedRegion region(live);
  VKIP_TRY(region.Join(mask));
  ScopedRowReader liveReader;
  VKIP_TRY(liveReader.Open(live, VKP_MODE_SAMPLES));
  ScopedBlock<uint8_t> maskBuf(AllocRowBuffer(maskReader.get()));
  ScopedBlock<uint8_t> liveBuf(AllocRowBuffer(liveReader.get()));
  if (!maskBuf || !liveBuf) return VKIP_ERR_FAIL;
  if (mask->pixelWidth != live->pixelWidth || mask->pixelHeight != live->pixelHeight) return VKIP_ERR_TOOSMALL;
  const int bps = GetReaderBitsPerSample(liveReader.get());
  const int spp = GetReaderSamplesPerPixel(liveReader.get());
  if (bps != GetReaderBitsPerSample(maskReader.get()) || spp != GetReaderSamplesPerPixel(maskReader.get()) ||
      spp > kMaxChannels)
    return VKIP_ERR_NEEDGRAY;
  const bool post = (flags & 0x1) != 0, twoPass = (flags & 0x2) != 0;
  const RECT rect = vkip::RegionBounds(live);
  // Progress runs from 0 to the end percentage over the rows the live
  // reader passes (twice in the two-pass method).
  RowReader* lr = liveReader.get();
  const int keptFirst = lr->firstRow, keptEnd = lr->endRow;
  lr->firstRow = rect.top;
  lr->endRow = twoPass ? 2 * rect.bottom - rect.top : rect.bottom;
  const int begun = BeginRowPass(lr, 0, post ? 75 : 100);
  lr->firstRow = keptFirst;
  lr->endRow = keptEnd;
  VKIP_TRY(begun);
  const int maxVal = (1 << bps) - 1;
  if (bps == 8) {
    VKIP_TRY(Passes<uint8_t>(maskReader.get(), lr, maskBuf.get(), liveBuf.get(), mask, live, rect, spp, maxVal,
                             twoPass));
  } else {
    VKIP_TRY(Passes<uint16_t>(maskReader.get(), lr, maskBuf.get(), liveBuf.get(), mask, live, rect, spp, maxVal,
                              twoPass));
  }
  if (post) VKIP_TRY(ImageOp4(live, 0, 50, 50, 2, 75, 100));
  MarkImageChanged(live);
  return VKIP_OK;
}

VKIP_API(int) V_DigitalSubtractBitmap(BitmapRecord* liveBitmap, BitmapRecord* maskBitmap, uint32_t flags) {
  auto test = [](BitmapRecord* b) -> int {
    if (!b) return VKIP_OK;
    VKIP_TRY(vkip::CheckRecordSize(b));
    vkip::FixHighBit(b);
    return vkip::CheckFormat(b);
  };
  VKIP_TRY(test(liveBitmap));
  const bool liveSigned = liveBitmap && vkip::IsSigned(liveBitmap);
  if (liveSigned) VKIP_TRY(ConvertSignedToUnsigned(liveBitmap, 0, 0));
  auto liveBack = [&](int r) -> int {
    if (liveSigned) ConvertUnsignedToSigned(liveBitmap, 1, 0);
    return r;
  };
  int r = test(maskBitmap);
  if (r != VKIP_OK) return liveBack(r);
  const bool maskSigned = maskBitmap && maskBitmap != liveBitmap && vkip::IsSigned(maskBitmap);
  if (maskSigned) {
    r = ConvertSignedToUnsigned(maskBitmap, 0, 0);
    if (r != VKIP_OK) return liveBack(r);
  }
  r = SubtractMaskBitmap(liveBitmap, maskBitmap, flags);
  const int rl = liveSigned ? ConvertUnsignedToSigned(liveBitmap, 1, 0) : VKIP_OK;
  const int rm = maskSigned ? ConvertUnsignedToSigned(maskBitmap, 1, 1) : VKIP_OK;
  if (r != VKIP_OK) return r;
  return rl != VKIP_OK ? rl : rm;
}
