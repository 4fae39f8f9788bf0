// The colours of a page: whether a 1-bit page is inverted (white ink on a
// dark ground), and the background colour of a rectangle.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_pages.h"
#include "vkipcore_zoning_advanced.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// Any of these four low bits makes InvertedPageCore answer without changing the page.
constexpr uint32_t kReportOnly = 0xF;
// The zoning engine's verdict mode: text, graphics and tables analysed up to
// the text lines, then only the answer whether they read as text.
constexpr uint32_t kTextLineTest = 0x2000A007u;

bool IsGreyEntry(const RGBQUAD& q) { return q.rgbRed == q.rgbGreen && q.rgbGreen == q.rgbBlue; }

// A weighted sum with green counted twice, from 0 to 1020, cut to a multiple of 4. (200, 201, 200)
// gives 802 and so 800, which hides tiny differences. Only comparisons between two results matter.
int Brightness(const RGBQUAD& q) { return (q.rgbRed + 2 * q.rgbGreen + q.rgbBlue) & ~3; }

// Releases the tracer's rectangle blocks at the end of the scope.
struct RectBlocks {
  ComponentRect* chain = nullptr;
  ~RectBlocks() {
    if (chain) FreeComponentRectBlocks(chain);
  }
};

}  // namespace

// Compares the counts of the dark and bright pixels and, unless a report-only bit is set, inverts
// the page in place. isInverted may be null, and it is left untouched when a step fails.
int InvertedPageCore(BitmapRecord* bitmap, int* isInverted, uint32_t flags) {
  uint64_t bins[256];
  const int h = GetHistogram(bitmap, bins, 256, 0x11, 0, 0);
  if (h != VKIP_OK) return h;
  int dark = 0, bright = 255;
  RGBQUAD pal[2] = {};
  if (bitmap->paletteCount >= 2 && ReadImagePalette(bitmap, 0, 2, pal) == 2 && IsGreyEntry(pal[0]) &&
      IsGreyEntry(pal[1])) {
    // With two grey palette entries, the counts are looked up at their grey levels instead of 0
    // and 255: entries 30 and 220 compare bins 30 and 220. Taking the minimum and maximum makes
    // the palette order irrelevant.
    dark = std::min(pal[0].rgbRed, pal[1].rgbRed);
    bright = std::max(pal[0].rgbRed, pal[1].rgbRed);
  }
  // Equal counts are taken as not inverted.
  const int inverted = bins[dark] > bins[bright] ? 1 : 0;
  if (inverted && !(flags & kReportOnly)) {
    const int r = vkip::Muted([&] { return InvertImage(bitmap); });
    if (r != VKIP_OK) return r;
  }
  if (isInverted) *isInverted = inverted;
  return VKIP_OK;
}

// Answers 1 when a single box dominates the page and is mostly dark inside, and 0 in every other
// case, failures included. The area may already be written when the answer is 0, so callers must
// go by the answer.
int FindInvertedArea(BitmapRecord* bitmap, RECT* area) {
  if (bitmap == nullptr) return 0;
  // A list head on the stack: the boxes found start at anchor.next, while the blocks that hold
  // them are released by RectBlocks on return.
  ComponentRect anchor{};
  ComponentRect* cursor = &anchor;
  RectBlocks blocks;
  int count = 0;
  if (!vkip::Muted([&] {
        return FindComponentRectsExt(bitmap, &count, &cursor, &blocks.chain, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0);
      }))
    return 0;
  // The largest box (the first found on ties).
  const ComponentRect* largest = nullptr;
  int64_t largestArea = 0;
  for (const ComponentRect* c = anchor.next; c; c = c->next) {
    const int64_t a = int64_t(c->right - c->left) * (c->bottom - c->top);
    if (a > largestArea) {
      largestArea = a;
      largest = c;
    }
  }
  if (largest == nullptr) return 0;
  const double pageArea = double(bitmap->pixelWidth) * bitmap->pixelHeight;
  // The box must cover more than about a third of the page. On 1000 x 1000 pixels, 600 x 600
  // passes with 360000.
  if (largestArea <= 0.3333 * pageArea) return 0;
  int64_t outside = 0;
  for (const ComponentRect* c = anchor.next; c; c = c->next) {
    const int64_t a = int64_t(c->right - c->left) * (c->bottom - c->top);
    const int64_t iw = std::min(c->right, largest->right) - std::max(c->left, largest->left);
    const int64_t ih = std::min(c->bottom, largest->bottom) - std::max(c->top, largest->top);
    // Adds the part of each box that lies outside the largest, which itself adds 0. A 100 x 20 box
    // half covered adds 1000, and on a page of 1000 x 1000 that alone reaches the limit of 0.001
    // and ends the search with 0.
    outside += a - (iw > 0 && ih > 0 ? iw * ih : 0);
  }
  if (outside >= 0.001 * pageArea) return 0;
  *area = RECT{largest->left, largest->top, largest->right - 1, largest->bottom - 1};
  WorkingBitmap block;
  if (vkip::Muted([&] {
        return CropImageCopy(block.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, largest->left, largest->top,
                             largest->right - largest->left, largest->bottom - largest->top);
      }) != VKIP_OK)
    return 0;
  int answer = 0;
  // The flag 0x1 is a report-only bit, so the cropped block is just measured.
  if (InvertedPageCore(block.get(), &answer, 0x1) != VKIP_OK) return 0;
  return answer;
}

VKIP_API(int) V_InvertedPageBitmap(BitmapRecord* bitmap, int* isInverted, uint32_t flags) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckDepth(bitmap, {1}));
  // Takes precedence when both area flags are given. The page is not changed, and a search that
  // fails also reports 0 with VKIP_OK.
  if (flags & VKIP_INVERTED_AREA) {
    RECT area{};
    const int answer = FindInvertedArea(bitmap, &area);
    if (isInverted) *isInverted = answer;
    return VKIP_OK;
  }
  if (flags & VKIP_INVERTED_CONFIRMED) {
    RECT area{};
    if (FindInvertedArea(bitmap, &area) != 1) {
      if (isInverted) *isInverted = 0;
      return VKIP_OK;
    }
    // The block inverted on a copy must read as text lines for the zoning
    // engine; whatever else it answers (errors included) means no.
    WorkingBitmap copy;
    VKIP_TRY(copy.Duplicate(bitmap));
    // A region copied from the page is dropped first, so that the block alone decides what is
    // inverted.
    if (copy->regionRuns) ClearImageRegion(copy.get());
    // FindInvertedArea reports the last column and row inside the block, while the region wants
    // the ones just past it, hence the + 1.
    const RECT block{area.left, area.top, area.right + 1, area.bottom + 1};
    VKIP_TRY(SetImageRegionRect(copy.get(), nullptr, &block, VKP_COMBINE_SET));
    VKIP_TRY(vkip::Muted([&] { return InvertImage(copy.get()); }));
    // The region limited the inversion to the block. It must go before the zoning call, which is
    // meant to read the whole page.
    VKIP_TRY(ClearImageRegion(copy.get()));
    const int verdict = vkip::Muted([&] {
      return vkip_zoning::AutoZoneAdvanced(copy.get(), nullptr, nullptr, kTextLineTest, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    if (isInverted) *isInverted = verdict == 1 ? 1 : 0;
    return VKIP_OK;
  }
  // With neither area flag the whole page is judged, and inverted in place if no report-only bit
  // is set.
  return InvertedPageCore(bitmap, isInverted, flags);
}

// ---------------------------------------------------------------- background colour

int HistogramOfRect(const BitmapRecord* bitmap, uint64_t* histogram, const RECT& rect) {
  std::memset(histogram, 0, 256 * sizeof(uint64_t));
  if (bitmap->bitDepth != 8) return VKIP_ERR_PARAM;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 8, 1));
  if (!row) return VKIP_ERR_FAIL;
  const int x0 = std::max<int>(rect.left, 0), x1 = std::min<int>(rect.right, bitmap->pixelWidth);
  const int y0 = std::max<int>(rect.top, 0), y1 = std::min<int>(rect.bottom, bitmap->pixelHeight);
  BitmapRecord* b = const_cast<BitmapRecord*>(bitmap);
  int r = BeginImageAccess(b, 0);
  if (r != VKIP_OK) return r;
  for (int y = y0; y < y1 && x0 < x1; ++y) {
    r = ReadImageRow(bitmap, row.get(), y, bitmap->rowStride);
    if (r != VKIP_OK) break;
    for (int x = x0; x < x1; ++x) ++histogram[row[x]];
  }
  // Access is closed even after a failed row, and that row's error is passed along.
  return EndImageAccess(b, 0, r);
}

// A negative reference switches the distance test off. Ties go to the lowest index, and an index
// with no pixels can be returned when nothing else is far enough away; if no colour is, the result
// is 0.
int MostFrequentDistinctColor(const uint64_t* histogram, int reference, const RGBQUAD* palette, int distance) {
  int best = -1;
  for (int i = 0; i < 256; ++i) {
    if (reference >= 0) {
      const int dr = palette[i].rgbRed - palette[reference].rgbRed;
      const int dg = palette[i].rgbGreen - palette[reference].rgbGreen;
      const int db = palette[i].rgbBlue - palette[reference].rgbBlue;
      // The distance is cut to a whole number before the test. With a limit of 40, greys 23 levels
      // apart give 39.8, so 39, and are skipped; 24 levels give 41.6, so 41, and count as
      // distinct.
      if (static_cast<int>(std::sqrt(double(dr * dr + dg * dg + db * db))) <= distance) continue;
    }
    if (best < 0 || histogram[i] > histogram[best]) best = i;
  }
  return best < 0 ? 0 : best;
}

VKIP_API(int) V_BackGroundColorDetection(BitmapRecord* bitmap, int left, int top, int right, int bottom,
                                         COLORREF* colour, int flags) {
  (void)flags;
  // Every test runs on the caller's page before anything is changed.
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(bitmap);
  VKIP_TRY(vkip::CheckFormat(bitmap));
  if (colour == nullptr) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  VKIP_TRY(vkip::CheckDepth(bitmap, {1, 8, 24, 32}, VKIP_ERR_PARAM));

  // The rectangle is in the page as displayed (views 5..8 exchange width and
  // height).
  const bool across = bitmap->viewCode >= 5 && bitmap->viewCode <= 8;
  const int W = across ? bitmap->pixelHeight : bitmap->pixelWidth;
  const int H = across ? bitmap->pixelWidth : bitmap->pixelHeight;
  // Both corners are inclusive, so the largest valid values are W - 1 and H - 1, and the width
  // below needs its + 1.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, W - 1);
  bottom = std::min(bottom, H - 1);
  const int w = right - left + 1, h = bottom - top + 1;
  // A rectangle this small, or one lying off the page, yields white as a normal result.
  if (w < 3 || h < 3) {
    *colour = 0xFFFFFF;
    return VKIP_OK;
  }
  // A third of the size, but at least 6 pixels: 300 wide gives a margin of 100, 9 wide gives 6.
  // This leaves room for the bands of up to 5 pixels examined later, except at the page's edge.
  const int mx = std::max(w / 3, 6), my = std::max(h / 3, 6);
  {
    vkip::ExportFrame view;
    // From here on the caller's page is turned, so its stored rows and columns agree with the
    // displayed coordinates used for the crop.
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }

  // The rectangle widened by the margins, from column and row 0 on.
  const int cl = std::max(left - mx, 0), cr = std::min(right + mx, W - 1);
  const int ct = std::max(top - my, 0), cb = std::min(bottom + my, H - 1);
  WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] {
    return CropImageCopy(crop.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, cl, ct, cr - cl + 1, cb - ct + 1);
  }));
  if (crop->regionRuns) ClearImageRegion(crop.get());
  const int cw = crop->pixelWidth, ch = crop->pixelHeight;
  // The rectangle's place within the crop. With left 100 and a margin of 100 the crop starts at 0
  // and x0 is 100; with left 10 it also starts at 0, and x0 is 10.
  const int x0 = std::max(left - cl, 0), y0 = std::max(top - ct, 0);
  const int x1 = std::min(x0 + w - 1, cw - 1), y1 = std::min(y0 + h - 1, ch - 1);

  // To 8 bits with a table of 256 colours.
  RGBQUAD table[256];
  // A grey ramp, which stays in use whenever the crop is grey; only a coloured crop replaces it
  // with its own palette.
  for (int i = 0; i < 256; ++i)
    table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
  if (crop->bitDepth == 1) {
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(crop.get(), 8); }));
  } else if (crop->bitDepth == 8) {
    if (!IsGrayImage(crop.get())) VKIP_TRY(ReadImagePaletteAll(crop.get(), 0, 256, table));
  } else {
    VKIP_TRY(vkip::Muted([&] {
      return ChangeBitsPerPixel(crop.get(), crop.get(), VKIP_BITMAP_RECORD_SIZE, 8, VKB_CBPP_PALETTE, 0, nullptr, 0,
                                0, 0);
    }));
    if (!IsGrayImage(crop.get())) VKIP_TRY(ReadImagePaletteAll(crop.get(), 0, 256, table));
  }

  uint64_t inside[256];
  VKIP_TRY(HistogramOfRect(crop.get(), inside, RECT{x0, y0, x1, y1}));
  int M = 0;
  for (int i = 1; i < 256; ++i)
    if (inside[i] > inside[M]) M = i;
  // M is the most frequent colour and S the most frequent one clearly different from it. M is kept
  // unless S is brighter, has more than a quarter of M's pixels, and also dominates around the
  // rectangle.
  const int S = MostFrequentDistinctColor(inside, M, table, 40);
  int chosen = M;
  if (Brightness(table[M]) < Brightness(table[S])) {
    const float rho = inside[M] ? static_cast<float>(inside[S]) / static_cast<float>(inside[M]) : 0.0f;
    if (rho > 0.25f) {
      // The frame of bands just outside the rectangle.
      const int t = std::clamp((y1 - y0 + 1) / 6, 3, 5);
      // Since HistogramOfRect leaves out right and bottom edges, the bands at x1 and y1 start
      // exactly where the inner count stopped, and no pixel is counted in both.
      const RECT bands[4] = {{std::max(x0 - t, 0), y0, x0, y1},
                             {x1, y0, std::min(x1 + t, cw - 1), y1},
                             {x0, std::max(y0 - t, 0), x1, y0},
                             {x0, y1, x1, std::min(y1 + t, ch - 1)}};
      uint64_t frame[256] = {}, band[256];
      for (const RECT& b : bands) {
        VKIP_TRY(HistogramOfRect(crop.get(), band, b));
        for (int i = 0; i < 256; ++i) frame[i] += band[i];
      }
      // With 100 pixels of M in the bands, S needs more than 400, or more than 300 if it also has
      // over half of M's count inside.
      if (frame[S] > 4 * frame[M] || (frame[S] > 3 * frame[M] && rho > 0.5f)) chosen = S;
    }
  }
  const RGBQUAD& c = table[chosen];
  *colour = static_cast<COLORREF>(c.rgbRed) | (static_cast<COLORREF>(c.rgbGreen) << 8) |
            (static_cast<COLORREF>(c.rgbBlue) << 16);
  return VKIP_OK;
}
