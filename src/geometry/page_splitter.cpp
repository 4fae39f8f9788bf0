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
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_pagesplit.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int kMaxRuns = 500;

// Pixel rectangle (half-open) of an object record's corner box.
RECT PixelRect(const ObjectRecord& o) { return RECT{o.left, o.top + 1, o.right, o.bottom + 1}; }

int FillWhiteInside(BitmapRecord* b) {
  const int r = vkip::Muted([&] { return FillImage(b, 0xFFFFFF); });
  ClearImageRegion(b);
  return r;
}

}  // namespace

int BinarizeWholePage(BitmapRecord* page) {
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(page));
  }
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
  VKIP_TRY(BinarizeWholePage(b));

  ObjectRecord* records = nullptr;
  int count = 0, tooMany = 0;
  const int collected = vkip::Muted([&] {
    return CollectObjectRecords(b, &records, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany, 0, nullptr, nullptr,
                                0, 0, 0);
  });
  ScopedBlock<ObjectRecord> holdRecords(records);
  VKIP_TRY(collected);

  const int W = b->pixelWidth, H = b->pixelHeight;
  const SplitGeometry g = SplitGeometryOf(W, H);
  ScopedBlock<int32_t> profile(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  ScopedBlock<int32_t> smoothed(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  ScopedBlock<uint8_t> marks(VK_ALLOC_ZEROED(static_cast<size_t>(W), 1));
  if (!profile || !smoothed || !marks) return VKIP_ERR_FAIL;
  for (int i = 0; i < count; ++i) {
    const ObjectRecord& o = records[i];
    if (o.height <= 0 || o.width <= 0 || o.width >= W / 6 || !(o.aspect < 4.0f)) continue;
    const RECT r = PixelRect(o);
    if (r.left < g.central.left || r.top < g.central.top || r.right > g.central.right || r.bottom > g.central.bottom)
      continue;
    for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, W); ++x) profile[x] += o.height;
  }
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
    for (int i = 0; i < count; ++i) {
      const RECT r = PixelRect(records[i]);
      if (r.right <= g0 || r.left > g1) continue;
      VKIP_TRY(SetImageRegionWand(b, records[i].seedX, records[i].seedY, 0, 0x808080, VKP_COMBINE_SET));
      VKIP_TRY(FillWhiteInside(b));
    }
    ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
    if (row) {
      for (int y = 0; y < H; ++y) {
        VKIP_TRY(ReadImageRow(b, row.get(), y, b->rowStride));
        std::memset(row.get() + std::max(g0, 0), 255, static_cast<size_t>(std::max(0, std::min(g1, W) - std::max(g0, 0))));
        VKIP_TRY(WriteImageRow(b, row.get(), y, b->rowStride));
      }
    }
  }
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
