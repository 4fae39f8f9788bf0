// Range deskew: the skew of a page within an angle range chosen by the
// caller, at a chosen resolution.
//
// Every row y of the analysed bitmap is paired with row y + s for the
// shifts s = -m..m, pixel x with pixel x + n: text lines make the pair
// alike when s / n is their slope. n follows from the resolution and m from
// the range; the angle of the best shift is atan(s / n). The analysed
// bitmap is a two-level copy of the page whose text was spread into bars,
// or the page itself; pages too small for the pairs are analysed on an
// enlarged copy of the same proportions.
//
// Rows come in once each through a ring of 2m + 1 rows. 1-bit rows are
// scored as in the classic engine: paper-paper pairs = pairs - ink of U -
// ink of V + ink-ink pairs, so a row pair costs only the words of U that
// hold ink.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"
#include "vkipcore_skewrows.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;
using vkip_skew::RowForm;
using vkip_skew::SkewRowDecoder;

constexpr double kPi = 3.1415926535;
constexpr uint32_t kMaxRange = 4500;
// The finest resolution (0.1 degree) needs 573 columns between the pixels
// of a pair; resolutions whose tangent gives more are no resolution at all.
constexpr double kMaxDistance = 573;

thread_local RangeSearchObserver g_observer = nullptr;
thread_local void* g_observerData = nullptr;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The ink-ink pairs of the scored row (its ink words `a`, the indexes of
// those that are not empty) with the second pixels at vb.
__attribute__((target_clones("popcnt", "default")))
uint64_t InkPairs(const uint64_t* a, const int32_t* used, int usedCount, const uint8_t* vb) {
  uint64_t both = 0;
  for (int u = 0; u < usedCount; ++u) {
    const int32_t j = used[u];
    both += static_cast<uint64_t>(__builtin_popcountll(a[j] & Load64(vb + 8 * static_cast<size_t>(j))));
  }
  return both;
}

int CheckRangeFlags(uint32_t flags) {
  const uint32_t measure = flags & DESKEW_MEASURE_MASK, fill = flags & DESKEW_FILL_MASK;
  return (measure > 1 || (fill != 0 && fill != DESKEW_AUTO_FILL)) ? VKIP_ERR_PARAM : VKIP_OK;
}

int RotateKernel(BitmapRecord* page, int32_t angle, uint32_t kind, uint32_t fill, int start, int end) {
  const float cx = static_cast<float>(page->pixelWidth * 0.5), cy = static_cast<float>(page->pixelHeight * 0.5);
  return RotateImageWithProgress(page, angle, kind, fill, start, end, cx, cy);
}

// A 1-bit page that was its own analysed bitmap: rotated as 8-bit grey and
// brought back to 1 bit at level 200 with its own palette. The work goes to
// a copy, so that the page is either rotated or left as it was.
int RotateOneBitAsGrey(BitmapRecord* page, int32_t angle, uint32_t kind, uint32_t fill, int start, int end) {
  void* palette = CreatePaletteHandle(page);
  if (palette == nullptr) return VKIP_ERR_FAIL;
  TrackResource(VKB_TRACK_GDI, palette, __LINE__, __FILE__);
  struct Drop {
    void* p;
    ~Drop() { DeleteTrackedObject(p, __LINE__, __FILE__); }
  } drop{palette};
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(page));
  BitmapRecord* c = copy.get();
  VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(c, c, VKIP_BITMAP_RECORD_SIZE, 8, VKB_CBPP_TABLE, 0, nullptr, 0, 0, 0); }));
  VKIP_TRY(RotateKernel(c, angle, kind, fill, start, end));
  VKIP_TRY(vkip::Muted([&] { return ThresholdImage(c, 200, 255, 0x000000, 0xFFFFFF, 0); }));
  VKIP_TRY(vkip::Muted([&] {
    return ChangeBitsPerPixel(c, c, VKIP_BITMAP_RECORD_SIZE, 1, VKB_CBPP_USEHANDLE, 0, palette, 0, 0, 0);
  }));
  return copy.HandOverTo(page);
}

}  // namespace

void SetRangeSearchObserver(RangeSearchObserver observer, void* user) {
  g_observer = observer;
  g_observerData = user;
}

int ScoreRowShifts(BitmapRecord* A, uint32_t* scores, int32_t* angleOut, int n, int m) {
  if (A == nullptr || !(A->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOBITMAP;
  const int32_t W = A->pixelWidth, H = A->pixelHeight;
  SkewRowDecoder dec;
  bool whiteIsZero = false;
  VKIP_TRY(vkip_skew::SetupSkewRowDecoder(A, dec, whiteIsZero));
  const bool packed = dec.form == RowForm::Packed;
  const int shifts = 2 * m + 1;
  std::fill(scores, scores + shifts, 0u);

  // Pairs: 1 bit and 4 bits round n down to whole bytes.
  const int32_t distance = dec.bits == 4 ? 2 * (n >> 1) : n;
  const int32_t pairs = W > n ? W - n : 0;
  const int32_t byteShift = n >> 3;
  const int32_t units = pairs >> 3;
  const int partialBits = pairs & 7;
  const uint8_t partialMask = partialBits ? static_cast<uint8_t>(0xFF << (8 - partialBits)) : 0;
  const uint64_t pairBits = static_cast<uint64_t>(pairs);

  const size_t stride = static_cast<size_t>(A->rowStride);
  constexpr size_t kHeader = vkip_skew::kSkewSlotHeader;
  const size_t slot = (packed ? kHeader + stride : static_cast<size_t>(W)) + 32;
  ScopedBlock<uint8_t> ringBlock(VK_ALLOC_ZEROED(slot, static_cast<size_t>(shifts)));
  if (!ringBlock) return VKIP_ERR_FAIL;
  ScopedBlock<uint8_t> line;
  ScopedBlock<uint64_t> inkA;
  ScopedBlock<int32_t> used;
  const int32_t inkWords = (units + 1 + 7) / 8;
  if (packed) {
    inkA.reset(VK_ALLOC_ZEROED(static_cast<size_t>(inkWords) + 1, sizeof(uint64_t)));
    used.reset(VK_ALLOC(static_cast<size_t>(inkWords) + 1, sizeof(int32_t)));
    if (!inkA || !used) return VKIP_ERR_FAIL;
  } else {
    line.reset(VK_ALLOC_ZEROED(stride + 16, 1));
    if (!line) return VKIP_ERR_FAIL;
  }
  auto slotOf = [&](int32_t row) { return ringBlock.get() + slot * static_cast<size_t>(row % shifts); };
  vkip_skew::PackedPairs packedPairs;
  packedPairs.shiftBytes = byteShift;
  packedPairs.units = units;
  packedPairs.partialMask = partialMask;
  packedPairs.exist = pairs > 0;
  auto readRow = [&](int32_t row) {
    return vkip_skew::ReadSkewRow(A, dec, whiteIsZero, packedPairs, row, slotOf(row), line.get());
  };

  int r = BeginImageAccess(A, 0);
  if (r != VKIP_OK) return r;
  const bool scoring = pairs > 0 && dec.form != RowForm::None;
  std::vector<uint64_t> sums(static_cast<size_t>(shifts), 0);
  for (int32_t row = 0; row < std::min(H, 2 * m); ++row) {
    r = readRow(row);
    if (r != VKIP_OK) return EndImageAccess(A, 0, r);
  }
  for (int32_t y = m; y <= H - m - 1; ++y) {
    r = readRow(y + m);
    if (r != VKIP_OK) return EndImageAccess(A, 0, r);
    if (!scoring) continue;
    const uint8_t* U = slotOf(y);
    if (packed) {
      uint64_t inkOfU = 0;
      const int usedCount = vkip_skew::CollectInkWords(U, packedPairs, inkA.get(), inkWords, used.get(), &inkOfU);
      for (int k = 0; k < shifts; ++k) {
        const uint8_t* V = slotOf(y + k - m);
        uint64_t inkOfV;
        std::memcpy(&inkOfV, V, sizeof inkOfV);
        const uint64_t both = usedCount ? InkPairs(inkA.get(), used.get(), usedCount, V + kHeader + byteShift) : 0;
        sums[k] += pairBits - inkOfU - inkOfV + both;
      }
    } else {
      for (int k = 0; k < shifts; ++k)
        sums[k] += vkip_skew::ScoreBrightness(U, slotOf(y + k - m) + distance, pairs);
    }
  }
  EndImageAccess(A, 0, VKIP_OK);
  for (int k = 0; k < shifts; ++k) scores[k] = static_cast<uint32_t>(std::min<uint64_t>(sums[k], UINT32_MAX));

  // Each sum becomes the mean of itself and its neighbours (the ends
  // repeated); the first largest wins. A page on which every shift scores
  // alike (blank paper, all ink) shows no skew: shift 0.
  std::vector<uint64_t> smooth(static_cast<size_t>(shifts));
  for (int k = 0; k < shifts; ++k) {
    const uint64_t a = sums[std::max(k - 1, 0)], b = sums[k], c = sums[std::min(k + 1, shifts - 1)];
    smooth[k] = (a + b + c) / 3;
  }
  int best = 0;
  for (int k = 1; k < shifts; ++k)
    if (smooth[k] > smooth[best]) best = k;
  const bool flat = std::all_of(sums.begin(), sums.end(), [&](uint64_t v) { return v == sums[0]; });
  const int s = flat ? 0 : best - m;
  const int32_t angle = static_cast<int32_t>(std::atan(static_cast<double>(s) / n) * 180 / kPi * 100);
  *angleOut = ShownTurnForStoredSkew(angle, A->viewCode);
  return VKIP_OK;
}

int RangeDeskewCore(BitmapRecord* A, BitmapRecord* P, int32_t* angleOut, uint32_t fillColour, uint32_t flags, int m,
                    int n, int divisor, int base, uint32_t range) {
  VKIP_TRY(vkip::CheckRecordSize(A));
  VKIP_TRY(vkip::CheckUnsigned(A));
  VKIP_TRY(CheckRangeFlags(flags));
  ScopedBlock<uint32_t> scores(VK_ALLOC(static_cast<size_t>(2 * m + 1), sizeof(uint32_t)));
  ScopedBlock<uint64_t> bins(VK_ALLOC(256, sizeof(uint64_t)));
  if (!scores || !bins) return VKIP_ERR_FAIL;

  const int32_t W = A->pixelWidth, H = A->pixelHeight;
  int32_t angle = 0;
  {
    vkip::CallbackMute mute;
    WorkingBitmap enlarged;
    BitmapRecord* S = A;
    if (W < 4 * n || H < 15 * m) {
      VKIP_TRY(CopyWithOrientation(enlarged.get(), A, VKIP_BITMAP_RECORD_SIZE, A->viewCode, 0x3F));
      S = enlarged.get();
      const int64_t w15 = static_cast<int64_t>(W) * 15 * m / H;
      int64_t w = std::max<int64_t>(4 * n, w15), h = 15 * m;
      if (4 * n > w15) h = static_cast<int64_t>(H) * 4 * n / W;
      VKIP_TRY(ResizeImage(S, static_cast<int>(w), static_cast<int>(std::max<int64_t>(h, 1)), 0));
    }
    if (g_observer) g_observer(A, S, n, m, g_observerData);
    VKIP_TRY(ScoreRowShifts(S, scores.get(), &angle, n, m));
  }
  // Never more than the range asked for.
  const int32_t limit = static_cast<int32_t>(range);
  angle = std::clamp(angle, -limit, limit);
  if (angleOut) *angleOut = angle;

  if (IsSkewWithinTolerance(W, H, angle, flags)) return VKIP_OK;
  if ((flags & DESKEW_MEASURE_MASK) == 1) return VKIP_OK;

  uint32_t fill = fillColour;
  const bool background = (flags & DESKEW_FILL_MASK) == DESKEW_AUTO_FILL;
  if (background) {
    vkip::CallbackMute mute;
    VKIP_TRY(PageBackgroundFill(P, bins.get(), base + 34 / divisor, base + 66 / divisor, &fill));
  }
  const uint32_t kind = DeskewRotationKind(flags);
  const int start = base + (background ? 67 : 34) / divisor, end = base + 100 / divisor;
  if (A == P && P->bitDepth == 1) return RotateOneBitAsGrey(P, angle, kind, fill, start, end);
  if ((flags & DESKEW_FAST_MASK) == DESKEW_FAST_ROTATE && P->bitDepth == 1 && A->bitDepth == 1) {
    const float cx = static_cast<float>(P->pixelWidth * 0.5), cy = static_cast<float>(P->pixelHeight * 0.5);
    return FastLossyRotateWithProgress(P, angle, kind, fill, start, end, cx, cy);
  }
  return RotateKernel(P, angle, kind, fill, start, end);
}

int RangeDeskewPreparedCopy(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags, int m, int n,
                            uint32_t range) {
  WorkingBitmap copy;
  {
    vkip::CallbackMute mute;
    VKIP_TRY(copy.Duplicate(page));
    if (copy->regionRuns) ClearImageRegion(copy.get());
    VKIP_TRY(ThickenTextIntoBars(copy.get()));
  }
  return RangeDeskewCore(copy.get(), page, angleOut, fillColour, flags, m, n, 2, 50, range);
}

int RangeDeskewParameters(int32_t width, int32_t height, uint32_t range, uint32_t resolution, int* n, int* m) {
  const double W = width, H = height;
  const uint32_t capA = static_cast<uint32_t>(std::atan2(W, H / kPi) * 18000);
  const uint32_t capB = static_cast<uint32_t>(std::atan2(H, W / kPi) * 18000);
  const uint32_t capped = std::min({range, capA, capB});
  const double nd = std::ceil(1 / std::fabs(std::tan(resolution * kPi / 1800)));
  if (!(nd >= 1 && nd <= kMaxDistance)) return VKIP_ERR_PARAM;
  *n = static_cast<int>(nd);
  *m = static_cast<int>(std::ceil(std::fabs(std::tan(capped * kPi / 18000)) * nd));
  return VKIP_OK;
}

VKIP_API(int) V_DeskewBitmapExt(BitmapRecord* bitmap, int32_t* angleOut, uint32_t range, uint32_t resolution,
                                uint32_t fillColour, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(CheckRangeFlags(flags));
  if (range > kMaxRange || resolution > range || resolution == 0) return VKIP_ERR_PARAM;
  if (bitmap->pixelWidth < 1 || bitmap->pixelHeight < 1) return VKIP_ERR_PARAM;
  int n = 0, m = 0;
  VKIP_TRY(RangeDeskewParameters(bitmap->pixelWidth, bitmap->pixelHeight, range, resolution, &n, &m));
  if (flags & DESKEW_THICKEN_MASK)
    return RangeDeskewCore(bitmap, bitmap, angleOut, fillColour, flags, m, n, 1, 0, range);
  return RangeDeskewPreparedCopy(bitmap, angleOut, fillColour, flags, m, n, range);
}
