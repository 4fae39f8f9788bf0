// The inverse-region pre-pass: the clean-background gate, the region
// records with their peak levels, the classification of inverse candidates,
// character-sized regions and the text-polarity test.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_grayrows.h"
#include "vkipcore_inverse.h"

using vkip::ScopedBlock;

int CompareInts(const void* a, const void* b) {
  const int32_t x = *static_cast<const int32_t*>(a), y = *static_cast<const int32_t*>(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

namespace {

int HistogramOf(BitmapRecord* b, uint64_t* bins) {
  std::memset(bins, 0, 256 * sizeof(uint64_t));
  return vkip::Muted([&] { return GetHistogram(b, bins, 256, 0, 0, 0); });
}

// The histogram of the union of four rectangles of the page; the page has
// no region afterwards.
int BandHistogram(BitmapRecord* page, const RECT (&bands)[4], uint64_t* bins) {
  for (int i = 0; i < 4; ++i) {
    const int r = SetImageRegionRect(page, nullptr, &bands[i], i == 0 ? VKP_COMBINE_SET : VKP_COMBINE_ADD);
    if (r != VKIP_OK) {
      ClearImageRegion(page);
      return r;
    }
  }
  const int r = HistogramOf(page, bins);
  ClearImageRegion(page);
  return r;
}

uint64_t Sum(const uint64_t* h, int from, int to) {
  uint64_t s = 0;
  for (int v = from; v <= to; ++v) s += h[v];
  return s;
}

int DetectCleanWhiteBackgroundOnPage(BitmapRecord* page) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  uint64_t h1[256], h2[256], h3[256];
  int r = HistogramOf(page, h1);
  if (r != VKIP_OK) return r;

  const int wt = static_cast<int>(static_cast<float>(w) * 0.1f);
  const int ht = static_cast<int>(static_cast<float>(h) * 0.1f);
  const RECT margins[4] = {{0, 0, w - 1, ht}, {0, ht, wt, h - 1}, {wt, h - ht, w - 1, h - 1}, {w - wt, ht, w - 1, h - ht}};
  r = BandHistogram(page, margins, h2);
  if (r != VKIP_OK) return r;
  const double rWhite = static_cast<double>(h2[255]) / static_cast<double>(Sum(h2, 0, 255));
  const double q = static_cast<double>(h2[254]) / static_cast<double>(h2[255]);
  if (rWhite < 0.5 || q > 0.04 || (rWhite < 0.95 && q > 0.025)) return 0;

  const RECT frame[4] = {{0, 0, w - 1, 10}, {0, 10, 10, h - 1}, {10, h - 10, w - 1, h - 1}, {w - 10, 10, w - 1, h - 10}};
  r = BandHistogram(page, frame, h3);
  if (r != VKIP_OK) return r;
  int used = 0;
  for (int v = 0; v < 256; ++v) used += h3[v] != 0;
  if (used > 4 && static_cast<float>(h3[255]) / static_cast<float>(Sum(h3, 0, 255)) < 0.993f) return 0;

  // Near-white pixels (just below pure white in one channel at least) in
  // both halves of a page whose halves are mostly pure white.
  const int bpp = page->bitDepth / 8;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
  if (!row) return VKIP_ERR_FAIL;
  uint64_t pure[2] = {0, 0}, near[2] = {0, 0};
  BeginImageAccess(page, 0);
  for (int y = 0; y < h; ++y) {
    r = ReadImageRow(page, row.get(), y, page->rowStride);
    if (r != VKIP_OK) return EndImageAccess(page, 1, r), r;
    const int half = y <= h / 2 ? 0 : 1;
    const uint8_t* p = row.get();
    for (int x = 0; x < w; ++x, p += bpp) {
      const int s = p[0] + p[1] + p[2];
      if (s == 765) ++pure[half];
      else if (s > 760 && (p[0] == 255 || p[1] == 255 || p[2] == 255)) ++near[half];
    }
  }
  EndImageAccess(page, 1, 1);
  if (near[0] != 0) {
    const float a = static_cast<float>((static_cast<int64_t>(w) * h) / 2);
    if (static_cast<float>(pure[0]) / a > 0.4f && pure[0] / near[0] < 20 && near[1] != 0 &&
        static_cast<float>(pure[1]) / a > 0.4f && pure[1] / near[1] < 20)
      return 0;
  }

  // A spike at 254 is white paper that the scanner left one step short.
  if (h1[253] != 0 && h1[252] != 0 &&
      static_cast<float>(h1[254]) / static_cast<float>(h1[253]) > 4.5f &&
      static_cast<float>(h1[253]) / static_cast<float>(h1[252]) < 3.5f) {
    const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(bpp);
    BeginImageAccess(page, 0);
    for (int y = 0; y < h; ++y) {
      r = ReadImageRow(page, row.get(), y, page->rowStride);
      if (r != VKIP_OK) return EndImageAccess(page, 1, r), r;
      uint8_t* p = row.get();
      for (size_t i = 0; i < bytes; ++i)
        if (p[i] == 254) p[i] = 255;
      r = WriteImageRow(page, row.get(), y, page->rowStride);
      if (r != VKIP_OK) return EndImageAccess(page, 1, r), r;
    }
    EndImageAccess(page, 1, 1);
    MarkImageChanged(page);
  }
  return 1;
}

}  // namespace

int DetectCleanWhiteBackground(BitmapRecord* page, uint8_t* level) {
  if (level) *level = 255;
  if (page == nullptr || (page->stateFlags & VKB_STATE_ALLOCATED) == 0) return 0;
  if (page->bitDepth != 24 && page->bitDepth != 32) return 0;
  if (std::min(page->pixelWidth, page->pixelHeight) < 1500) return 0;
  if (page->dpiX < 300 || page->dpiY < 300) return 0;
  // The page's region is scratch here: it is taken off for the work (so the
  // first histogram covers the whole page) and put back afterwards.
  vkip::ExportFrame f;
  const int aside = f.SetRegionAside(page);
  if (aside != VKIP_OK) return f.Finish(aside);
  return f.Finish(DetectCleanWhiteBackgroundOnPage(page));
}

namespace {

// Peak of a region's histogram and the steepest slopes on either side.
void AnalysePeak(RegionRecord& r) {
  const uint64_t* h = r.histogram;
  int64_t s[256], d[256];
  for (int i = 0; i < 256; ++i) {
    int64_t v = 0;
    for (int j = std::max(i - 6, 0); j <= std::min(i + 5, 255); ++j) v += static_cast<int64_t>(h[j]);
    s[i] = v;
  }
  int sp = 0, hp = 0;
  for (int i = 1; i < 256; ++i) {
    if (s[i] > s[sp]) sp = i;
    if (static_cast<int64_t>(h[i]) > static_cast<int64_t>(h[hp])) hp = i;
  }
  const int p = static_cast<int64_t>(h[hp]) > 20 * static_cast<int64_t>(h[sp]) ? hp : sp;
  r.peakLevel = p;
  for (int k = 0; k < 256; ++k)
    d[k] = (k >= 6 && k <= 249) ? std::max(std::llabs(s[k] - s[k - 5]), std::llabs(s[k] - s[k + 5])) : 0;
  if (p < 31 || p > 199) return;
  auto steepest = [&](int from, int to) {
    int at = p;
    int64_t best = 0;
    for (int k = from; k <= to; ++k)
      if (d[k] > best) best = d[k], at = k;
    return at;
  };
  const int lo = steepest(p - 20, p - 3), hi = steepest(p + 2, p + 19);
  if (2 * d[p] < d[lo] && 2 * d[p] < d[hi]) {
    r.lowEdgeLevel = lo;
    r.highEdgeLevel = hi;
  }
}

}  // namespace

int CollectRegionRecords(BitmapRecord* grey, uint8_t level, RegionRecord** records, int* count,
                         int inversion, int sideCounts, int clamp, int holeList, RECT rect) {
  GrayComponentRecord anchor;
  std::memset(&anchor, 0, sizeof anchor);
  GrayComponentRecord* cursor = &anchor;
  GrayComponentRecord* chain = nullptr;
  int n = 0;
  // A finder that ran out of memory has lost components: that is a failure,
  // not a sparse page.
  if (!FindComponentsInGrayRows(grey, &n, &cursor, &chain, level, inversion, sideCounts, clamp,
                                holeList, rect.left, rect.top, rect.right, rect.bottom)) {
    ReleaseGrayComponents(&anchor, n, chain);
    return VKIP_ERR_FAIL;
  }
  if (n == 0) {
    FreeGrayRecordBlocks(chain);
    return VKIP_OK;
  }
  auto* out = static_cast<RegionRecord*>(VK_ALLOC(static_cast<size_t>(n) + 5, sizeof(RegionRecord)));
  if (out == nullptr) {
    ReleaseGrayComponents(&anchor, n, chain);
    return VKIP_ERR_FAIL;
  }
  std::memset(out, 0, (static_cast<size_t>(n) + 5) * sizeof(RegionRecord));
  GrayComponentRecord* c = anchor.next;
  for (int i = 0; i < n; ++i, c = c->next) {
    RegionRecord& r = out[i];
    r.left = c->left, r.top = c->top, r.right = c->right, r.bottom = c->bottom;
    r.outlineSegments = c->edges;
    r.pixelCount = c->area;
    r.histogram = c->histogram;
    r.holeRects = c->holeRects;
    r.holeRectCount = c->holeRects ? c->holeCount : 0;
    c->histogram = nullptr;
    c->holeRects = nullptr;
    r.largeHoleCount = static_cast<uint32_t>(c->largeHoles);
    r.smallHoleCount = static_cast<uint32_t>(c->smallHoles);
    r.cornerCount = static_cast<uint32_t>(c->corners);
    r.holeCornerCount = static_cast<uint32_t>(c->holeCorners);
    r.junctionCount = static_cast<uint32_t>(c->junctions);
    r.outlineStartX = c->startX, r.outlineStartY = c->startY;
    r.peakLevel = r.lowEdgeLevel = r.highEdgeLevel = -1;
    r.leftSideRows = c->leftSideRows, r.rightSideRows = c->rightSideRows;
    r.bottomSideColumns = c->bottomSideColumns, r.topSideColumns = c->topSideColumns;
    r.darkLevel = c->darkLevel;
    r.verticalRunLength = c->verticalRunLength;
    r.horizontalRunLength = c->horizontalRunLength;
    if (r.histogram) AnalysePeak(r);
  }
  FreeGrayRecordBlocks(chain);
  *records = out;
  *count = n;
  return VKIP_OK;
}

int ClassifyInverseCandidates(BitmapRecord* grey, RegionRecord* records, int count) {
  const int W = grey->pixelWidth, H = grey->pixelHeight;
  ScopedBlock<int32_t> heights(VK_ALLOC_ZEROED(static_cast<size_t>(H) + 1, sizeof(int32_t)));
  ScopedBlock<int32_t> widths(VK_ALLOC_ZEROED(static_cast<size_t>(W) + 1, sizeof(int32_t)));
  if (!heights || !widths) return VKIP_ERR_FAIL;
  auto hOf = [](const RegionRecord& r) { return r.bottom - r.top + 1; };
  auto wOf = [](const RegionRecord& r) { return r.right - r.left + 1; };
  for (int i = 0; i < count; ++i) {
    heights[static_cast<size_t>(std::clamp(hOf(records[i]), 0, H))] += 1;
    widths[static_cast<size_t>(std::clamp(wOf(records[i]), 0, W))] += 1;
  }
  // Size floors: with more than 15 records of a twentieth of the page or
  // more, only the ten or so largest count.
  auto floorOf = [&](const int32_t* sizes, int limit, int from, bool wide) {
    int n = 0;
    for (int i = 0; i < count; ++i) n += (wide ? wOf(records[i]) : hOf(records[i])) >= from;
    if (n <= 15) return -1;
    for (int k = from; k <= limit; ++k) {
      n -= sizes[k];
      if (n <= 10) return k;
    }
    return -1;
  };
  const int floorH = floorOf(heights.get(), H, H / 18, false);
  const int floorW = floorOf(widths.get(), W, W / 20, true);
  const int shorter = std::min(W, H);

  for (int i = 0; i < count; ++i) {
    RegionRecord& r = records[i];
    const int h = hOf(r), w = wOf(r);
    const float fill = static_cast<float>(r.pixelCount) / (static_cast<float>(w) * static_cast<float>(h));
    if (h < (H / 18) / 2 || w < (W / 20) / 2 || (h < H / 18 && w < W / 20) || fill < 0.16f) continue;
    if (fill < 0.3f && static_cast<float>(r.pixelCount) / (static_cast<float>(W) * static_cast<float>(H)) < 0.0138f)
      continue;
    if (static_cast<float>(std::min(w, h)) / static_cast<float>(std::max(w, h)) < 0.33f) continue;
    if ((floorH >= 0 && h < floorH) || (floorW >= 0 && w < floorW)) continue;
    const uint64_t* hist = r.histogram;
    if (hist == nullptr) {
      r.inverseCandidate = 1;
      continue;
    }
    const uint64_t all = Sum(hist, 0, 255);
    const double total = static_cast<double>(all);
    int mode = -1;
    for (int k = 200; k <= 255 && mode < 0; ++k)
      if (10 * hist[k] > 9 * all) mode = k;
    if (mode >= 0) {
      // Nearly one light level plus dark ink: a light box, not a dark one.
      const double share = static_cast<double>(hist[mode]) / total;
      const double dark = static_cast<double>(Sum(hist, 0, 59)) / total;
      if (dark + share > 0.93) continue;
    }
    if (h >= shorter / 12 || w >= shorter / 12) {
      r.inverseCandidate = 1;
      continue;
    }
    if (static_cast<double>(Sum(hist, 0, 39) + Sum(hist, 241, 255)) / total > 0.7) continue;
    r.inverseCandidate = 1;
  }

  const int textLimit = static_cast<int>(static_cast<float>(H) * 0.063f);
  for (int i = 0; i < count; ++i) {
    RegionRecord& r = records[i];
    if (r.inverseCandidate != 1) continue;
    const int h = hOf(r), w = wOf(r);
    const float fill = static_cast<float>(r.pixelCount) / (static_cast<float>(w) * static_cast<float>(h));
    float light = 0.0f;
    if (r.histogram && Sum(r.histogram, 245, 255) != 0)
      light = 1.0f - static_cast<float>(static_cast<double>(Sum(r.histogram, 0, 199)) /
                                        (static_cast<double>(w) * static_cast<double>(h)));
    if (r.smallHoleCount < 20 && r.largeHoleCount < 2000) {
      // Text beside the region, or text filling it, makes it a text block.
      const int bl = r.left + w / 15, bt = r.top + h / 15, br = r.right - w / 15, bb = r.bottom - h / 15;
      bool neighbour = false;
      int inside1 = 0, inside2 = 0;
      for (int j = 0; j < count; ++j) {
        const RegionRecord& o = records[j];
        const int hj = hOf(o);
        const bool inside = o.left >= bl && o.right <= br && o.top >= bt && o.bottom <= bb;
        inside2 += inside;
        if (!(hj > 10 && (o.inverseCandidate != 1 || hj < textLimit))) continue;
        inside1 += inside;
        if (h - 1 < textLimit) {
          const int overlap = std::min(r.bottom, o.bottom) - std::max(r.top, o.top);
          const int gap = std::max(r.left, o.left) - std::min(r.right, o.right);
          if (overlap > 9 * h / 10 && -3 < gap && gap < h) neighbour = true;
        }
      }
      if (neighbour) r.inverseCandidate = 0;
      if (inside2 < 100 && ((fill < 0.89f && inside1 > 20) || inside1 > 32) && r.histogram &&
          static_cast<float>(r.histogram[232]) / static_cast<float>(r.pixelCount) < 0.74f)
        r.inverseCandidate = 0;
    } else if (r.peakLevel > 253 &&
               (light > 0.85f || (light > 0.79f && r.largeHoleCount != 0 &&
                                  static_cast<float>(r.smallHoleCount) / static_cast<float>(r.largeHoleCount) < 0.5f))) {
      // A light box full of even-sized dark marks (a form of characters).
      RegionRecord* dark = nullptr;
      int n = 0;
      const int got = CollectRegionRecords(grey, 230, &dark, &n, 0, 0, 1, 0, RECT{r.left, r.top, r.right, r.bottom});
      if (got != VKIP_OK) return got;
      ScopedBlock<int32_t> list(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(int32_t)));
      if (!list) {
        ReleaseRegionRecords(dark, n);
        return VKIP_ERR_FAIL;
      }
      int listed = 0;
      for (int j = 0; j < n; ++j)
        if (hOf(dark[j]) > 10) list[static_cast<size_t>(listed++)] = hOf(dark[j]);
      ReleaseRegionRecords(dark, n);
      if (listed > 0) {
        std::qsort(list.get(), static_cast<size_t>(listed), sizeof(int32_t), CompareInts);
        const int m = list[static_cast<size_t>(listed / 2)];
        if (m * 100 < H) {
          const int t = static_cast<int>(static_cast<float>(m) * 0.6f);
          int close = 0;
          for (int j = 0; j < listed; ++j) close += std::abs(list[static_cast<size_t>(j)] - m) < t;
          if (close * 10 > listed * 9) r.inverseCandidate = 0;
        }
      }
    }
    if (r.inverseCandidate == 1 && fill < 0.3f && r.horizontalRunLength > 4 * w) r.inverseCandidate = 0;
  }
  return VKIP_OK;
}

void MarkCharacterRegions(BitmapRecord* grey, RegionRecord* records, int count) {
  const int lim = static_cast<int>(static_cast<double>(std::min(grey->pixelWidth, grey->pixelHeight)) * 0.036);
  for (int i = 0; i < count; ++i) {
    RegionRecord& r = records[i];
    if (r.inverseCandidate != 0) continue;
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (2 <= w && w < lim && 11 <= h && h < lim && r.pixelCount >= 11 && r.junctionCount < 7 &&
        r.largeHoleCount < 5 && r.smallHoleCount < 10 && (r.darkLevel < 240 || r.pixelCount >= 31))
      r.characterLike = 1;
  }
}

int IsTextLighterThanBackground(BitmapRecord* page, RegionRecord* record) {
  if (page == nullptr || record == nullptr) return 0;
  const int lim = static_cast<int>(static_cast<double>(record->bottom - record->top + 1) * 0.7);
  if (lim > 200) return 0;
  RegionRecord* parts = nullptr;
  int n = 0;
  if (CollectRegionRecords(page, static_cast<uint8_t>(record->peakLevel & 0xFF), &parts, &n, 0, 1, 0, 0,
                           RECT{record->left, record->top, record->right, record->bottom}) != VKIP_OK)
    return 0;
  int64_t levels[256] = {};
  for (int i = 0; i < n; ++i) {
    const RegionRecord& c = parts[i];
    if (c.right - c.left + 1 < 2 * lim && c.bottom - c.top + 1 < lim) levels[c.darkLevel] += c.pixelCount;
  }
  ReleaseRegionRecords(parts, n);
  const int p = record->peakLevel;
  int64_t below = 0, above = 0;
  for (int v = 0; v < 256; ++v) (v < p ? below : above) += levels[v];
  return above > below ? 1 : 0;
}

namespace {

// A stain or a smudge fades out into the paper: its outermost pixels are
// within a few grey levels of the paper, and so is the page four pixels
// further in. A printed block drops from the paper to its dark level within a
// few pixels (even blurred by a scanner's optics), and so do letters, also
// where they touch a stain.
constexpr int kFadeLevels = 8;
constexpr int kEdgeReach = 4;
constexpr int kEdgeDrop = 32;

// 1 when the region's edges are sharp, 0 when they fade out along a quarter
// of its rectangle's perimeter or more: its boundary pixels (its pixels
// beside a background pixel, outside it or in a hole) that are within
// kFadeLevels of the background with no pixel kEdgeDrop levels below the
// background within kEdgeReach pixels. A negative code when a row read or an
// allocation failed. The region is the 8-connected component of
// non-background pixels through its bottom row's leftmost pixel (the
// finder's outline start).
int HasSharpEdges(BitmapRecord* grey, const RegionRecord& rec, uint8_t background) {
  const int R = kEdgeReach;
  const int W = rec.right - rec.left, H = rec.bottom - rec.top;
  if (W <= 0 || H <= 0) return 1;
  const int PW = W + 2 * R, PH = H + 2 * R;
  const size_t area = static_cast<size_t>(PW) * static_cast<size_t>(PH);
  // The region's rectangle with a margin of R pixels, background beyond
  // the page; then 1 for the region's pixels in a second plane.
  ScopedBlock<uint8_t> pix(VK_ALLOC(area, 1));
  ScopedBlock<uint8_t> mine(VK_ALLOC_ZEROED(area, 1));
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(grey->rowStride) + 8, 1));
  if (!pix || !mine || !row) return VKIP_ERR_FAIL;
  std::memset(pix.get(), background, area);
  const int x0 = rec.left - R, y0 = rec.top + 1 - R;
  const int cx0 = std::max(x0, 0), cx1 = std::min(x0 + PW, grey->pixelWidth);
  BeginImageAccess(grey, 0);
  for (int py = 0; py < PH; ++py) {
    const int y = y0 + py;
    if (y < 0 || y >= grey->pixelHeight || cx1 <= cx0) continue;
    const int r = ReadImageRow(grey, row.get(), y, grey->rowStride);
    if (r != VKIP_OK) return EndImageAccess(grey, 1, r), r;
    std::memcpy(pix.get() + static_cast<size_t>(py) * PW + (cx0 - x0), row.get() + cx0, static_cast<size_t>(cx1 - cx0));
  }
  EndImageAccess(grey, 1, 1);
  auto at = [&](int x, int y) { return static_cast<size_t>(y) * PW + x; };
  auto fg = [&](int x, int y) { return pix[at(x, y)] != background; };

  // Seed: the leftmost region pixel of the bottom row.
  const int by = PH - 1 - R;
  int seed = -1;
  for (int x = R; x < R + W && seed < 0; ++x)
    if (fg(x, by) && x >= rec.outlineStartX - x0 - 1) seed = x;
  if (seed < 0) return 1;

  // Scanline fill inside the rectangle. Each run is pushed at most once per
  // touching run of the rows beside it, so twice the number of runs bounds
  // the stack.
  size_t runs = 0;
  for (int y = R; y < R + H; ++y)
    for (int x = R; x < R + W; ++x) runs += fg(x, y) && (x == R || !fg(x - 1, y));
  struct Seed {
    int32_t x, y;
  };
  ScopedBlock<Seed> stack(VK_ALLOC(2 * runs + 2, sizeof(Seed)));
  if (!stack) return VKIP_ERR_FAIL;
  size_t top = 0;
  stack[top++] = Seed{seed, by};
  while (top > 0) {
    const Seed s = stack[--top];
    if (mine[at(s.x, s.y)]) continue;
    int l = s.x, r = s.x;
    while (l > R && fg(l - 1, s.y)) --l;
    while (r + 1 < R + W && fg(r + 1, s.y)) ++r;
    std::memset(mine.get() + at(l, s.y), 1, static_cast<size_t>(r - l + 1));
    for (int ny : {s.y - 1, s.y + 1}) {
      if (ny < R || ny >= R + H) continue;
      const int a = std::max(l - 1, R), b = std::min(r + 1, R + W - 1);
      for (int x = a; x <= b; ++x) {
        if (!fg(x, ny) || mine[at(x, ny)] || (x > a && fg(x - 1, ny))) continue;
        if (top < 2 * runs + 2) stack[top++] = Seed{x, ny};
      }
    }
  }

  const int deep = static_cast<int>(background) - kEdgeDrop;
  const int faint = static_cast<int>(background) - kFadeLevels;
  int64_t faded = 0;
  for (int y = R; y < R + H; ++y)
    for (int x = R; x < R + W; ++x) {
      if (!mine[at(x, y)] || pix[at(x, y)] < faint) continue;
      if (fg(x - 1, y) && fg(x + 1, y) && fg(x, y - 1) && fg(x, y + 1)) continue;
      bool drop = false;
      for (int dy = -R; dy <= R && !drop; ++dy) {
        const uint8_t* p = pix.get() + at(x - R, y + dy);
        for (int dx = 0; dx <= 2 * R; ++dx) drop |= p[dx] <= deep;
      }
      faded += !drop;
    }
  return 2 * faded >= static_cast<int64_t>(W) + H ? 0 : 1;
}

}  // namespace

int DropSoftEdgedCandidates(BitmapRecord* grey, RegionRecord* records, int* count, uint8_t background) {
  const int n = *count;
  if (records == nullptr || n <= 0) return VKIP_OK;
  // Every candidate is judged before any record moves, so a failure leaves
  // the records as they were.
  ScopedBlock<uint8_t> soft(VK_ALLOC_ZEROED(static_cast<size_t>(n), 1));
  if (!soft) return VKIP_ERR_FAIL;
  for (int i = 0; i < n; ++i) {
    const RegionRecord& r = records[i];
    if (r.inverseCandidate != 1 || r.histogram == nullptr) continue;
    const int sharp = HasSharpEdges(grey, r, background);
    if (sharp < 0) return sharp;
    soft[static_cast<size_t>(i)] = sharp == 0;
  }
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    RegionRecord& r = records[i];
    if (soft[static_cast<size_t>(i)]) {
      if (r.histogram) VK_FREE(r.histogram);
      if (r.holeRects) VK_FREE(r.holeRects);
      if (r.overrideMask) VK_FREE(r.overrideMask);
      continue;
    }
    if (kept != i) records[kept] = r;
    ++kept;
  }
  for (int i = kept; i < n; ++i) std::memset(&records[i], 0, sizeof(RegionRecord));
  *count = kept;
  return VKIP_OK;
}
