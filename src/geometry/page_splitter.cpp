// The page splitter: the gutter of a two-page (book) scan.
//
// A column profile is built from the text-sized components in the central
// part of the page (each adds its height over its columns) and smoothed
// over a window of about 2.7 % of the width. The gutter is a valley of that
// profile in the middle 27 % of the width; components crossing it (a fold
// shadow, say) are erased and its columns whitened, and each page comes
// back white outside its own half.
#include <algorithm>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_pagesplit.h"
#include "vkipcore_skewrows.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int kMaxRuns = 500;

// Pixel rectangle (half-open) of a component's corner box.
RECT PixelRect(const ComponentRecord& c) { return RECT{c.left, c.top + 1, c.right, c.bottom + 1}; }

int FillWhiteInside(BitmapRecord* b) {
  const int r = vkip::Muted([&] { return FillImage(b, 0xFFFFFF); });
  ClearImageRegion(b);
  return r;
}

}  // namespace

namespace {

bool g_oneBitShortcut = true;

// Whether a 1-bit page in the top-left view would come back from the grey
// conversion and the binarizer with exactly the values 0 and 255 it had:
// its two entries are pure black or white, nothing but the palette steers
// the conversion (no display table, signed data or bit range), and the
// binarizer does not smooth it (without smoothing a page of 0 and 255 keeps
// every pixel at each of its thresholds, 128 or the Otsu level, at least 1).
bool OneBitPageStaysTwoLevel(const BitmapRecord* b, uint8_t grey[2]) {
  if (!g_oneBitShortcut || b->bitDepth != 1 || b->viewCode != 1) return false;
  if ((b->stateFlags & (VKB_STATE_ADDRESSABLE | VKB_STATE_DISPLAYWIN | VKB_STATE_SIGNED)) != VKB_STATE_ADDRESSABLE)
    return false;
  if (b->paletteEntries == nullptr || b->paletteCount != 2 || b->lowestBit != 0 ||
      (b->highestBit != -1 && b->highestBit != 0))
    return false;
  for (int i = 0; i < 2; ++i) {
    const RGBQUAD& e = b->paletteEntries[i];
    grey[i] = vkip_skew::Brightness(e.rgbRed, e.rgbGreen, e.rgbBlue);
    if (grey[i] != 0 && grey[i] != 255) return false;
  }
  return DocumentSmoothingSize(b->dpiX, b->pixelWidth, b->pixelHeight) == 0;
}

// The 1-bit page as the grey path hands it back after its conversion to
// 1 bit: a set bit is white, entry 0 black and entry 1 white, the bits
// past the width clear.
int NormaliseOneBitPage(BitmapRecord* b, const uint8_t grey[2]) {
  const int w = b->pixelWidth, bytes = (w + 7) / 8;
  // The new byte of a stored byte: each bit becomes 1 where its entry is white.
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) {
    unsigned m = 0;
    for (int k = 0; k < 8; ++k) m |= static_cast<unsigned>(grey[(v >> (7 - k)) & 1] == 255) << (7 - k);
    map[v] = static_cast<uint8_t>(m);
  }
  const uint8_t tail = w % 8 == 0 ? 0xFF : static_cast<uint8_t>(0xFF00u >> (w % 8));
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
  if (!row) return VKIP_ERR_FAIL;
  for (int y = 0; y < b->pixelHeight; ++y) {
    VKIP_TRY(ReadImageRow(b, row.get(), y, b->rowStride));
    for (int i = 0; i < bytes; ++i) row[i] = map[row[i]];
    row[bytes - 1] &= tail;
    std::memset(row.get() + bytes, 0, static_cast<size_t>(b->rowStride - bytes));
    VKIP_TRY(WriteImageRow(b, row.get(), y, b->rowStride));
  }
  b->paletteEntries[0] = RGBQUAD{0, 0, 0, 0};
  b->paletteEntries[1] = RGBQUAD{255, 255, 255, 0};
  b->channelOrder = 0;
  b->lowestBit = 0;
  b->highestBit = -1;
  MarkImageChanged(b);
  return VKIP_OK;
}

}  // namespace

void SetOneBitShortcutForTest(bool enabled) { g_oneBitShortcut = enabled; }

int BinarizeWholePage(BitmapRecord* page, bool keepOneBit) {
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(page));
  }
  uint8_t grey[2];
  if (keepOneBit && OneBitPageStaysTwoLevel(page, grey)) return NormaliseOneBitPage(page, grey);
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(page, 8); }));
  const int tiles = static_cast<int64_t>(page->pixelWidth) * page->pixelHeight >= 1500000 ? 30 : 50;
  return vkip::Muted([&] { return V_IntModAutoDocumentBinarization(page, tiles, 0, 0); });
}

bool FirstLastNonZero(const int32_t* p, int n, int* first, int* last) {
  int i = 0;
  while (i < n && p[i] == 0) ++i;
  if (i == n) return false;
  int j = n - 1;
  while (p[j] == 0) --j;
  *first = i;
  *last = j;
  return true;
}

SplitGeometry SplitGeometryOf(int W, int H) {
  SplitGeometry g;
  const int k = static_cast<int>(0.027f * static_cast<float>(W));
  g.window = 2 * (k / 2) + 1;
  const int c = (W - 1) / 2;
  const int half = static_cast<int>(0.27 * W) / 2;
  g.bandStart = c - half;
  g.bandEnd = c + half;
  g.central = RECT{static_cast<LONG>(0.1 * W), static_cast<LONG>(0.1 * H), static_cast<LONG>(0.9 * W),
                   static_cast<LONG>(0.9 * H)};
  return g;
}

void FindSplitColumn(const int32_t* P, int W, int win, uint8_t* marks, int lo, int hi, int* split, int* gapWidth,
                     const RECT& central) {
  *split = 0;
  *gapWidth = 0;
  int first = 0, last = 0;
  if (!FirstLastNonZero(P, W, &first, &last)) first = last = 0;
  const int a = std::max(static_cast<int>(central.left) + win, first);
  const int b = std::min(static_cast<int>(central.right) - win, last);
  if (b < a) return;
  // The tops of the first climbs from either side.
  int s = a;
  for (int i = a; i < b; ++i)
    if (P[i] > P[i + 1]) {
      s = i;
      break;
    }
  int e = b;
  for (int j = b - 1; j >= s && j >= 1; --j)
    if (P[j] > P[j - 1]) {
      e = j;
      break;
    }
  int32_t mn = P[s], mx = P[s];
  for (int i = s; i < e; ++i) mn = std::min(mn, P[i]), mx = std::max(mx, P[i]);
  const float T = static_cast<float>(mx - mn) * 0.1f + static_cast<float>(mn);
  std::memset(marks, 0, static_cast<size_t>(W));
  for (int i = s; i < e; ++i) marks[i] = static_cast<float>(P[i]) < T;

  struct Run {
    int rs, re;
  };
  std::vector<Run> runs;
  for (int i = s; i < e && static_cast<int>(runs.size()) < kMaxRuns; ++i) {
    if (!marks[i]) continue;
    int j = i;
    while (j + 1 < e && marks[j + 1]) ++j;
    runs.push_back({i, j});
    i = j;
  }
  // Each run narrowed to its floor.
  for (Run& r : runs) {
    int32_t m = P[r.rs];
    for (int i = r.rs; i <= r.re; ++i) m = std::min(m, P[i]);
    int atMin = 0;
    for (int i = r.rs; i <= r.re; ++i) atMin += P[i] == m;
    const int32_t v = atMin >= 11 ? m : static_cast<int32_t>(static_cast<float>(m) + (T - static_cast<float>(m)) * 0.1f);
    int f = r.re, l = r.rs;
    for (int i = r.rs; i <= r.re; ++i)
      if (P[i] <= v) f = std::min(f, i), l = std::max(l, i);
    r = Run{f, l};
  }
  auto inBand = [&](const Run& r) { return std::min(r.re, hi) - std::max(r.rs, lo) > 0; };
  const Run* chosen = nullptr;
  if (runs.size() == 1) {
    if (inBand(runs[0])) chosen = &runs[0];
  } else {
    double bestMean = 0;
    for (const Run& r : runs) {
      if (!inBand(r)) continue;
      int64_t sum = 0;
      for (int i = r.rs; i <= r.re; ++i) sum += P[i];
      const double mean = static_cast<double>(sum) / (r.re - r.rs + 1);
      if (chosen == nullptr || mean < bestMean) chosen = &r, bestMean = mean;
    }
  }
  if (chosen == nullptr) return;
  *split = (chosen->rs + chosen->re) / 2;
  *gapWidth = chosen->re - chosen->rs;
}

VKIP_API(int) V_AutoPageSplitter(BitmapRecord* bitmap, BitmapRecord* pages, int* splitColumn) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);

  // The work goes to a copy that replaces the caller's page at the end.
  WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  BitmapRecord* b = work.get();
  if (b->regionRuns) ClearImageRegion(b);
  // A black-and-white page stays 1-bit: its grey copy would be binarized to
  // itself, and the tracer, the wand and the fill read it alike.
  VKIP_TRY(BinarizeWholePage(b, true));
  const bool packed = b->bitDepth == 1;

  // The tracer's records are read as they come: the page's object records
  // would hold four times their bytes, and only their boxes and seeds
  // matter here.
  TracedComponents list;
  VKIP_TRY(vkip::Muted([&] { return list.Trace(b); }));

  const int W = b->pixelWidth, H = b->pixelHeight;
  const SplitGeometry g = SplitGeometryOf(W, H);
  ScopedBlock<int32_t> profile(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  ScopedBlock<int32_t> smoothed(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  ScopedBlock<uint8_t> marks(VK_ALLOC_ZEROED(static_cast<size_t>(W), 1));
  if (!profile || !smoothed || !marks) return VKIP_ERR_FAIL;
  list.ForEach([&](const ComponentRecord& c) {
    const int w = c.right - c.left + 1, h = c.bottom - c.top + 1;
    if (h <= 0 || w <= 0 || w >= W / 6 || !(static_cast<float>(h) / static_cast<float>(w) < 4.0f)) return;
    const RECT r = PixelRect(c);
    if (r.left < g.central.left || r.top < g.central.top || r.right > g.central.right || r.bottom > g.central.bottom)
      return;
    for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, W); ++x) profile[x] += h;
  });
  const int hw = g.window / 2;
  int64_t sum = 0;
  for (int x = 0; x < std::min(W, g.window - 1); ++x) sum += profile[x];
  for (int x = hw; x <= W - hw - 1; ++x) {
    sum += profile[x + hw];
    smoothed[x] = static_cast<int32_t>(sum);
    sum -= profile[x - hw];
  }
  int split = 0, gap = 0;
  FindSplitColumn(smoothed.get(), W, g.window, marks.get(), g.bandStart, g.bandEnd, &split, &gap, g.central);

  if (split != 0) {
    // Components crossing the gutter go, then the gutter's columns.
    const int g0 = split - gap / 2, g1 = split + gap / 2;
    // Their seeds, erased from the top of the page down.
    std::vector<POINT> seeds;
    list.ForEach([&](const ComponentRecord& c) {
      const RECT r = PixelRect(c);
      if (r.right > g0 && r.left <= g1) seeds.push_back(POINT{c.startX, c.startY});
    });
    for (size_t i = seeds.size(); i-- > 0;) {
      VKIP_TRY(SetImageRegionWand(b, seeds[i].x, seeds[i].y, 0, 0x808080, VKP_COMBINE_SET));
      VKIP_TRY(FillWhiteInside(b));
    }
    const int c0 = std::max(g0, 0), c1 = std::min(g1, W);
    ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
    if (row) {
      for (int y = 0; y < H; ++y) {
        VKIP_TRY(ReadImageRow(b, row.get(), y, b->rowStride));
        if (packed)
          for (int x = c0; x < c1; ++x) row[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        else
          std::memset(row.get() + c0, 255, static_cast<size_t>(std::max(0, c1 - c0)));
        VKIP_TRY(WriteImageRow(b, row.get(), y, b->rowStride));
      }
    }
  }
  // The records are done with: the two pages are made without them.
  list.Release();
  if (!packed)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));

  // The two pages, each white outside its half.
  const bool found = split != 0 && gap != 0;
  WorkingBitmap halves[2];
  if (found && pages) {
    const RECT keep[2] = {{0, 0, split, H}, {split, 0, W, H}};
    for (int i = 0; i < 2; ++i) {
      VKIP_TRY(halves[i].Duplicate(b));
      VKIP_TRY(SetImageRegionRect(halves[i].get(), nullptr, &keep[i], VKP_COMBINE_OUTSIDE));
      VKIP_TRY(FillWhiteInside(halves[i].get()));
    }
  }
  VKIP_TRY(work.HandOverTo(bitmap));
  if (splitColumn) *splitColumn = found ? split : 0;
  if (pages) {
    for (int i = 0; i < 2; ++i) {
      if (found) {
        std::memcpy(&pages[i], halves[i].get(), sizeof(BitmapRecord));
        std::memset(halves[i].get(), 0, sizeof(BitmapRecord));
      } else {
        pages[i].stateFlags &= ~static_cast<uint32_t>(VKB_STATE_ALLOCATED);
      }
    }
  }
  return VKIP_OK;
}
