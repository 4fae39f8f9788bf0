// The document deskew path: the angle is measured on a working copy of the
// page, reduced for large pages and cleaned of scanner borders, and the
// caller's page is rotated at the end.
//
// Working copy: pages with both sides above 2000 pixels are measured at a
// quarter of each side, those with both above 1000 at half. With a bit of
// DESKEW_THICKEN_MASK the copy is made two-level instead and its text is
// spread by a minimum (or maximum) filter until the words of a line merge
// into bars; that copy is reduced only above 4000 and 2000 pixels.
// Search image: the copy itself when it is at least 1280 x 644, else an
// enlarged copy of it that keeps its proportions, so that the 256-column
// pairs and the 92-row reach of the search always fit.
//
// The caller's page is only read until the final rotation; a highestBit of
// -1 is the one thing written into it before (as bitDepth - 1).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_geometry.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int32_t kMinSearchWidth = 1280;
constexpr int32_t kMinSearchHeight = 644;

thread_local SearchImageObserver g_observer = nullptr;
thread_local void* g_observerData = nullptr;

// Border removal of the working copy: all four sides, any width. A failure
// drops the copy, so border removal keeps no rows to put it back.
int RemoveCopyBorders(BitmapRecord* copy) {
  BorderRemoveOptions o;
  std::memset(&o, 0, sizeof o);
  o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
  o._uFlags = 0;
  o._uBorderToRemove = 15;
  o._iBorderPercent = 200;
  o._iWhiteNoiseLength = 9;
  o._iVariance = 0;
  o._hRgn = nullptr;
  o._bitmapRegion = nullptr;
  o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  return RemoveWorkingCopyBorders(copy, &o);
}

int Resize(BitmapRecord* b, int32_t width, int32_t height) {
  return vkip::Muted([&] { return ResizeImage(b, width, height, 0); });
}

}  // namespace

void SetSearchImageObserver(SearchImageObserver observer, void* user) {
  g_observer = observer;
  g_observerData = user;
}

int IsSkewWithinTolerance(int32_t width, int32_t height, int32_t angle, uint32_t flags) {
  if (angle == 0) return 1;
  if ((flags & DESKEW_TOLERANCE_MASK) == 0) return 0;
  if (height <= 0) return 0;
  const double drift = std::fabs(std::tan(angle * 3.1415926535 / 100 / 180) * width) / height;
  return drift <= 0.005 ? 1 : 0;
}

int MeasureAndRotateSkew(BitmapRecord* C, BitmapRecord* P, int32_t* angleOut, uint32_t fillColour, uint32_t flags) {
  ScopedBlock<uint64_t> bins(VK_ALLOC(256, sizeof(uint64_t)));
  ScopedBlock<uint32_t> scores(VK_ALLOC(kSkewSearchOffsets, sizeof(uint32_t)));
  if (!bins || !scores) return VKIP_ERR_FAIL;
  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));

  // The copy's proportions, taken before the search may turn it.
  const int32_t W = C->pixelWidth, H = C->pixelHeight;
  int32_t angle = 0;
  {
    WorkingBitmap enlarged;
    BitmapRecord* S = C;
    if (W < kMinSearchWidth || H < kMinSearchHeight) {
      VKIP_TRY(vkip::Muted(
          [&] { return CopyWithOrientation(enlarged.get(), C, VKIP_BITMAP_RECORD_SIZE, C->viewCode, 0x3F); }));
      S = enlarged.get();
      VKIP_TRY(ReportProgress(&progress, 25));
      if (!(flags & DESKEW_RULING_LINES)) {
        int32_t w = static_cast<int32_t>(static_cast<int64_t>(W) * kMinSearchHeight / H);
        int32_t h = kMinSearchHeight;
        if (w < kMinSearchWidth) {
          w = kMinSearchWidth;
          h = static_cast<int32_t>(static_cast<int64_t>(H) * kMinSearchWidth / W);
        }
        VKIP_TRY(Resize(S, w, h));
      }
    }
    if (g_observer) g_observer(C, S, g_observerData);
    VKIP_TRY(SearchSkewAngle(S, scores.get(), &angle, flags, 0));
  }
  VKIP_TRY(ReportProgress(&progress, 50));
  if (angleOut) *angleOut = angle;

  if (IsSkewWithinTolerance(W, H, angle, flags)) return VKIP_OK;

  uint32_t fill = fillColour;
  bool histogramFill = false;
  if ((flags & DESKEW_MEASURE_MASK) == 0 && (flags & DESKEW_FILL_MASK) == DESKEW_AUTO_FILL) {
    VKIP_TRY(PageBackgroundFill(P, bins.get(), 34, 66, &fill));
    histogramFill = true;
  }
  const uint32_t kind = DeskewRotationKind(flags);
  VKIP_TRY(ReportProgress(&progress, 60));

  if ((flags & DESKEW_MEASURE_MASK) != 1) {
    int r;
    if ((flags & DESKEW_FAST_MASK) == DESKEW_FAST_ROTATE && P->bitDepth == 1) {
      r = FastLossyRotate(P, angle, kind, fill);
    } else {
      // About the page's own centre (the copy may be reduced).
      const float cx = static_cast<float>(P->pixelWidth * 0.5), cy = static_cast<float>(P->pixelHeight * 0.5);
      r = RotateImageWithProgress(P, angle, kind, fill, histogramFill ? 67 : 34, 100, cx, cy);
    }
    VKIP_TRY(r);
  }
  return ReportProgress(&progress, 99);
}

int DeskewThickenedCopy(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags) {
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(page));
  BitmapRecord* c = copy.get();
  const int32_t W0 = c->pixelWidth, H0 = c->pixelHeight;
  if (H0 > 4000 && W0 > 4000) {
    VKIP_TRY(Resize(c, W0 / 4, H0 / 4));
  } else if (H0 > 2000 && W0 > 2000) {
    VKIP_TRY(Resize(c, W0 / 2, H0 / 2));
  }
  VKIP_TRY(ThickenTextIntoBars(c));
  return MeasureAndRotateSkew(c, page, angleOut, fillColour, flags);
}

namespace {

// The thickened copy of a 1-bit page in directly addressable memory with a
// black and white palette and no region, made on its packed rows: the same
// pixels as the grey, threshold and rank-filter steps give, at a small part
// of their cost. The minimum filter of size n spreads black over the window
// x - (n - 1) / 2 .. x + n / 2 (clipped to the page), the maximum filter
// spreads white; both are a dilation of one colour's bits, 64 pixels at a
// time, first along the rows and then down the columns.
bool ThickenablePackedPage(const BitmapRecord* c) {
  return c->bitDepth == 1 && vkip::IsAddressable(c) && c->regionRuns == nullptr && c->pixelWidth > 0 &&
         c->pixelHeight > 0 && GetBitonalPaletteKind(c) != PALETTE_SENSE_NONE;
}

int ThickenPackedPage(BitmapRecord* c) {
  const int W = c->pixelWidth, H = c->pixelHeight;
  const size_t words = (static_cast<size_t>(W) + 63) / 64;
  ScopedBlock<uint64_t> block(VK_ALLOC_ZEROED(words * (static_cast<size_t>(H) + 1), sizeof(uint64_t)));
  if (!block) return VKIP_ERR_FAIL;
  VKIP_TRY(BeginImageAccess(c, 0));
  const bool whiteFirst = GetBitonalPaletteKind(c) == PALETTE_SENSE_WHITE_FIRST;
  const uint64_t tail = (W & 63) ? ~uint64_t(0) << (64 - (W & 63)) : ~uint64_t(0);
  uint64_t* rows = block.get();
  // Set bits white, as the two-level copy has them; the bits past the
  // width stay clear.
  uint64_t white = 0;
  for (int y = 0; y < H; ++y) {
    uint64_t* w = rows + words * y;
    std::memcpy(w, c->pixelData + static_cast<ptrdiff_t>(y) * c->rowStride, (static_cast<size_t>(W) + 7) / 8);
    for (size_t i = 0; i < words; ++i) {
      w[i] = __builtin_bswap64(w[i]);
      if (whiteFirst) w[i] = ~w[i];
    }
    w[words - 1] &= tail;
    for (size_t i = 0; i < words; ++i) white += static_cast<uint64_t>(__builtin_popcountll(w[i]));
  }
  const uint64_t total = static_cast<uint64_t>(W) * H, b = total - white;
  const int black = static_cast<int>(1000.0 * static_cast<double>(b) / static_cast<double>(total));
  const int whiteShare = static_cast<int>(1000.0 * static_cast<double>(white) / static_cast<double>(total));
  const double Wd = W, Hd = H;
  const double D = std::trunc(std::sqrt(Wd * Wd + Hd * Hd));
  int k = static_cast<int>(D / 1200 * 15);
  k = k < 5 ? 5 : k > 15 ? 15 : k;
  int n = (1000 - (black < whiteShare ? black : whiteShare)) * k / 900;
  n = n < 5 ? 5 : n > 15 ? 15 : n;
  const bool spreadWhite = black > whiteShare;  // the maximum filter
  const int lo = (n - 1) / 2, hi = n - 1 - lo;

  // The colour spread, as set bits.
  if (!spreadWhite)
    for (int y = 0; y < H; ++y) {
      uint64_t* w = rows + words * y;
      for (size_t i = 0; i < words; ++i) w[i] = ~w[i];
      w[words - 1] &= tail;
    }
  // Along the rows: bit x gets the OR of bits x - lo .. x + hi.
  uint64_t* tmp = rows + words * H;
  for (int y = 0; y < H; ++y) {
    uint64_t* w = rows + words * y;
    for (size_t i = 0; i < words; ++i) {
      const uint64_t prev = i ? w[i - 1] : 0, next = i + 1 < words ? w[i + 1] : 0;
      uint64_t v = w[i];
      for (int d = 1; d <= lo; ++d) v |= (w[i] >> d) | (prev << (64 - d));
      for (int d = 1; d <= hi; ++d) v |= (w[i] << d) | (next >> (64 - d));
      tmp[i] = v;
    }
    std::memcpy(w, tmp, words * sizeof(uint64_t));
    w[words - 1] &= tail;
  }
  // Down the columns, written into the page with the palette black, white.
  std::vector<uint64_t> acc(words);
  for (int y = 0; y < H; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int yy = std::max(0, y - lo); yy <= std::min(H - 1, y + hi); ++yy) {
      const uint64_t* w = rows + words * yy;
      for (size_t i = 0; i < words; ++i) acc[i] |= w[i];
    }
    uint8_t* out = c->pixelData + static_cast<ptrdiff_t>(y) * c->rowStride;
    for (size_t i = 0; i < words; ++i) {
      const uint64_t bits = __builtin_bswap64(spreadWhite ? acc[i] : ~acc[i]);
      const size_t at = i * 8, room = std::min<size_t>(8, static_cast<size_t>(c->rowStride) - std::min<size_t>(at, c->rowStride));
      std::memcpy(out + at, &bits, room);
    }
  }
  c->paletteEntries[0] = RGBQUAD{0, 0, 0, 0};
  c->paletteEntries[1] = RGBQUAD{255, 255, 255, 0};
  MarkImageChanged(c);
  return EndImageAccess(c, 0, VKIP_OK);
}

}  // namespace

int ThickenTextIntoBars(BitmapRecord* c) {
  if (ThickenablePackedPage(c)) return ThickenPackedPage(c);
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(c, 8); }));
  // Levels 128..255 become white, the rest black: the colours go in this
  // order so that dark ink stays black.
  VKIP_TRY(vkip::Muted([&] { return ThresholdImage(c, 128, 255, 0x000000, 0xFFFFFF, 0); }));
  VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(c, c, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));

  ScopedBlock<uint64_t> bins(VK_ALLOC(256, sizeof(uint64_t)));
  if (!bins) return VKIP_ERR_FAIL;
  if (vkip::Muted([&] { return GetHistogramWide(c, bins.get(), 0, 0, 100); }) != VKIP_OK) return VKIP_ERR_FAIL;
  const double b = static_cast<double>(bins[0]), w = static_cast<double>(bins[255]);
  const int black = b + w > 0 ? static_cast<int>(1000 * b / (b + w)) : 0;
  const int white = b + w > 0 ? static_cast<int>(1000 * w / (b + w)) : 0;

  // Filter size from the diagonal and from the share of the minority colour.
  const double W = c->pixelWidth, H = c->pixelHeight;
  const double D = std::trunc(std::sqrt(W * W + H * H));
  int k = static_cast<int>(D / 1200 * 15);
  k = k < 5 ? 5 : k > 15 ? 15 : k;
  int size = (1000 - (black < white ? black : white)) * k / 900;
  size = size < 5 ? 5 : size > 15 ? 15 : size;
  if (black > white) return vkip::Muted([&] { return MaxFilterKernel(c, size); });
  return vkip::Muted([&] { return MinFilterKernel(c, size); });
}

int PageBackgroundFill(BitmapRecord* page, uint64_t* bins, int progressStart, int progressEnd, uint32_t* fill) {
  RunList* region = page->regionRuns;
  page->regionRuns = nullptr;
  const int r = GetHistogramWide(page, bins, 0, progressStart, progressEnd);
  page->regionRuns = region;
  VKIP_TRY(r);
  const uint64_t zero = bins[0];
  const int level = FindLastAbove64(bins, static_cast<uint32_t>(zero), static_cast<uint32_t>(zero >> 32));
  *fill = static_cast<uint32_t>(level) * 0x010101u;
  return VKIP_OK;
}

int DocumentDeskew(BitmapRecord* page, int32_t* angleOut, uint32_t fillColour, uint32_t flags) {
  if (page == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(page));
  vkip::FixHighBit(page);
  VKIP_TRY(vkip::CheckUnsigned(page));
  const uint32_t fillMode = flags & DESKEW_FILL_MASK, measure = flags & DESKEW_MEASURE_MASK;
  if ((fillMode != 0 && fillMode != DESKEW_AUTO_FILL) || measure > 1) return VKIP_ERR_PARAM;

  if (flags & DESKEW_THICKEN_MASK) return DeskewThickenedCopy(page, angleOut, fillColour, flags);

  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(page));
  BitmapRecord* c = copy.get();
  if (c->bitDepth == 1 && !(flags & DESKEW_NO_BORDER_REMOVAL) && HasInkOnEdges(c) == 1)
    VKIP_TRY(RemoveCopyBorders(c));

  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  if (H > 2000 && W > 2000) {
    VKIP_TRY(Resize(c, c->pixelWidth / 4, c->pixelHeight / 4));
  } else if (H > 1000 && W > 1000) {
    VKIP_TRY(Resize(c, c->pixelWidth / 2, c->pixelHeight / 2));
  }
  return MeasureAndRotateSkew(c, page, angleOut, fillColour, flags);
}
