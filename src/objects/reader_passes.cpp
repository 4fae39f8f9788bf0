// Reader passes: a linear zone found on a local minimum / maximum
// binarization, the page cropped around it, and up to four binarized
// versions of the crop, each redrawing the bars for another assumed module
// width, handed to the caller's reader until it reports a read.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_median.h"
#include "vkpixutil.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

constexpr int kWindow = 24;  // rows and columns y - 11 .. y + 12

// One computed row: every pixel against the minimum and maximum of its
// 24 x 24 window, kept in a histogram that follows the window along the row.
void BinarizeWindowRow(const uint8_t* const* ring, int width, const uint8_t* centre, uint8_t* out) {
  // The histogram lets the extremes survive columns leaving the window without rescanning all of
  // its pixels.
  uint32_t hist[256];
  std::memset(hist, 0, sizeof hist);
  int32_t mx = -1, mn = 256;
  auto add = [&](int x) {
    for (int r = 0; r < kWindow; ++r) {
      const int v = ring[r][x];
      ++hist[v];
      if (v > mx) mx = v;
      if (v < mn) mn = v;
    }
  };
  auto remove = [&](int x) {
    bool top = false, bottom = false;
    for (int r = 0; r < kWindow; ++r) {
      const int v = ring[r][x];
      --hist[v];
      // Only a bin that has just become empty can move an extreme. The new extreme is searched
      // once the whole column is out, since the bins still change during this loop.
      if (hist[v] == 0) {
        top |= v == mx;
        bottom |= v == mn;
      }
    }
    if (top) HistogramMaxBelow(hist, mx, &mx);
    if (bottom) HistogramMinUpdate(hist, mn, &mn);
  };
  // Loads the right half of the first window, columns 0 to 12; the missing left half is not
  // replaced. The window is full from x = 11 on, and x = 12 adds column 24 and drops column 0.
  for (int x = 0; x <= std::min(12, width - 1); ++x) add(x);
  for (int x = 0; x < width; ++x) {
    if (x > 0) {
      if (x + 12 < width) add(x + 12);
      if (x - 12 >= 0) remove(x - 12);
    }
    const int c = centre[x];
    // A spread of at most 5 is treated as flat and takes one colour by its brightness. Otherwise
    // the pixel is compared with the middle of the range, doubled to avoid rounding: for 40 and
    // 201, level 120 gives 240 < 241 and turns black, while 121 turns white.
    if (mx - mn <= 5) out[x] = mx < 128 ? 0 : 255;
    else out[x] = 2 * c < mn + mx ? 0 : 255;
  }
}

struct WindowBuffers {
  ScopedBlock<uint8_t> lines;
  ScopedBlock<uint8_t> ring;
};

void FreeWindowBuffers(WindowBuffers* b) {
  b->lines.reset();
  b->ring.reset();
}

}  // namespace

// Works in place on 8-bit bitmaps, computing every third row and writing it to that row and the
// next two. An empty bitmap is a success.
int BinarizeLocalMinMax(BitmapRecord* bitmap) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  if (!vkip::IsAcceptedRecordSize(bitmap->recordSize)) return VKIP_ERR_SIZE;
  if (bitmap->bitDepth != 8) return VKIP_ERR_PARAM;
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  if (W < 1 || H < 1) return VKIP_OK;
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  WindowBuffers buf;
  buf.lines.reset(VK_ALLOC(3, stride + 4));
  buf.ring.reset(VK_ALLOC(kWindow, stride));
  if (!buf.lines || !buf.ring) return VKIP_ERR_FAIL;
  uint8_t* out = buf.lines.get();
  // Slot s of the ring holds page row r with r mod 24 = s; a window row
  // outside the page reads row 0 or H - 1.
  auto slot = [&](int r) { return buf.ring.get() + static_cast<size_t>(r % kWindow) * stride; };
  int loaded = -1;  // rows 0..loaded are (or were) in the ring
  int r = VKIP_OK;
  for (int y = 0; y < H && r == VKIP_OK; y += 3) {
    // Rows up to y + 12 are read before rows y to y + 2 are overwritten, so the ring holds
    // original levels. The 24 window rows fill the 24 slots exactly, so loading further ahead
    // would destroy rows still needed.
    const int last = std::min(y + 12, H - 1);
    while (loaded < last && r == VKIP_OK) {
      ++loaded;
      r = ReadImageRow(bitmap, slot(loaded), loaded, static_cast<int32_t>(stride));
    }
    if (r != VKIP_OK) break;
    const uint8_t* rows[kWindow];
    for (int k = 0; k < kWindow; ++k) {
      // Near the page edge one row stands in several times, as at y = 0, where k = 0 to 11 all
      // give row 0. Repeats do not affect a minimum or maximum.
      const int row = std::min(std::max(y - 11 + k, 0), H - 1);
      rows[k] = slot(row);
    }
    BinarizeWindowRow(rows, W, slot(y), out);
    for (int k = 0; k < 3 && y + k < H && r == VKIP_OK; ++k)
      r = WriteImageRow(bitmap, out, y + k, static_cast<int32_t>(stride));
  }
  FreeWindowBuffers(&buf);
  return r;
}

// Success does not mean that a zone was found: without one the rectangle is all zero and VKIP_OK
// is returned, so callers test left against right.
int FindLinearZoneOnBinary(BitmapRecord* bitmap, RECT* zone, int mode) {
  ObjectRecord* raw = nullptr;
  int count = 0;
  VKIP_TRY(CollectBarCandidates(bitmap, &raw, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, 1));
  ScopedBlock<ObjectRecord> bars(raw);
  *zone = RECT{0, 0, 0, 0};
  RECT z = {0, 0, 0, 0};
  const int found = AssembleLinearZone(bitmap, bars.get(), &count, &z, nullptr, nullptr, mode);
  bars.reset();
  if (found != 1) return VKIP_OK;
  *zone = z;
  // The zone is stored first because ConfirmLinearZone gets its address together with the
  // assembled rectangle; only mode 0 takes this step.
  if (mode == 0 && ConfirmLinearZone(bitmap, zone, z) < 0) return VKIP_ERR_FAIL;
  return VKIP_OK;
}

// Slides a window along the row, derives two thresholds from each position and lets every window
// vote on its pixels. Clear majorities become 0 or 255, while undecided pixels keep their grey
// level for RegenerateRowBars to redraw.
int VoteRowLevels(uint8_t* row, int width, int reserved, const ReaderPassParams* params, int coarseStep) {
  (void)reserved;
  if (width < 1) return VKIP_OK;
  int n = params->window;
  if (n < 1) n = width / 10;
  // The coarse step trades votes for speed: a window of 100 pixels moves by 20, so an inner pixel
  // gets five votes instead of about a hundred.
  const int step = coarseStep == 1 ? std::max(n / 5, 1) : 1;
  ScopedBlock<int32_t> votes(VK_ALLOC_ZEROED(3 * static_cast<size_t>(width), sizeof(int32_t)));
  if (!votes) return VKIP_ERR_FAIL;
  int32_t* dark = votes.get();
  int32_t* mid = dark + width;
  int32_t* light = mid + width;
  uint32_t hist[256];
  std::memset(hist, 0, sizeof hist);
  int64_t sum = 0;
  int winStart = 0, winEnd = 0;  // the histogram holds [winStart, winEnd)
  // A window of fewer than ten pixels still averages its darkest and
  // lightest pixel.
  const int q = std::max(1, n / 10);
  for (int start = 0; start < width - n || (n == 0 && start < width); start += step) {
    const int end = std::min(width, start + n);
    while (winEnd < end) {
      ++hist[row[winEnd]];
      sum += row[winEnd++];
    }
    while (winStart < start) {
      --hist[row[winStart]];
      sum -= row[winStart++];
    }
    const int count = end - start;
    if (count <= 0) return 0;
    int64_t acc = 0, got = 0;
    // Whole histogram bins are taken until at least q pixels are in, so more than q may be
    // averaged. With q = 10, four pixels of 20 and eight of 30 give 320 / 12 = 26. The light end
    // below works the same way.
    for (int v = 0; v < 256 && got < q; ++v) acc += static_cast<int64_t>(hist[v]) * v, got += hist[v];
    const int dk = static_cast<int>(acc / got);
    acc = got = 0;
    for (int v = 255; v >= 0 && got < q; --v) acc += static_cast<int64_t>(hist[v]) * v, got += hist[v];
    const int lt = static_cast<int>(acc / got);
    const int mean = static_cast<int>(sum / count);
    int lo, hi;
    // A mostly light or a dim window: for lt = 200, dk = 40 and mean = 170, lo is 320 / 4 = 80 and
    // hi is 150.
    if (mean >= 0.8 * lt || lt < 128) {
      lo = (lt + 3 * dk) / 4;
      hi = 3 * lt / 4;
    } else if (lt > 128 && std::abs(mean - (lt + dk) / 2) < 15) {
      lo = (lt + 3 * dk) / 4;
      hi = (mean + lt) / 2;
    } else {
      // lt is at least 128 here, so t runs from 1 at 128 down to 0 at 255 and blends two pairs of
      // thresholds. For lt = 255, dk = 30 and mean = 90, t is 0, lo = 210 / 3 = 70 and hi = 435 /
      // 3 = 145.
      const double t = (255 - lt) / 127.0;
      lo = static_cast<int>(t * ((mean + 2 * dk) / 3) + (1 - t) * ((dk + 2 * mean) / 3));
      hi = static_cast<int>(t * ((mean + 2 * lt) / 3) + (1 - t) * ((lt + 2 * mean) / 3));
    }
    for (int x = start; x < end; ++x) {
      const int p = row[x];
      if (p < lo) ++dark[x];
      else if (p <= hi) ++mid[x];
      else ++light[x];
    }
  }
  for (int x = 0; x < width; ++x) {
    const int d = dark[x], m = mid[x], l = light[x];
    // Light wins with more votes than dark and no fewer than undecided, or in a tie with dark that
    // beats undecided. Dark needs a real lead over light. A pixel without votes matches neither
    // test and is left alone.
    if ((l > d && l >= m) || (l == d && l > m)) row[x] = 255;
    else if (d > l && d >= m) row[x] = 0;
  }
  return VKIP_OK;
}

namespace {

enum PixelClass { kDark = 0, kUndecided = 1, kLight = 2 };
// Only the exact values 0 and 255 are decided; any grey level left by the vote counts as
// undecided.
inline int ClassOf(uint8_t v) { return v == 255 ? kLight : v == 0 ? kDark : kUndecided; }

// Runs of equal class no longer than `limit` are filled with the value of
// the pixel that ends them when the runs around them agree (or none comes
// before), else with 128; the last run of the row stays.
void CleanShortRuns(uint8_t* row, uint8_t* copy, int width, int limit) {
  // Classes are read from this copy, so filling one run does not alter how the following runs are
  // judged.
  std::memcpy(copy, row, static_cast<size_t>(width));
  int prevClass = -1;
  for (int s = 0; s < width;) {
    const int c = ClassOf(copy[s]);
    int e = s + 1;
    while (e < width && ClassOf(copy[e]) == c) ++e;
    if (e >= width) break;
    if (e - s <= limit) {
      const int next = ClassOf(copy[e]);
      // With limit 2, two dark pixels between light runs become 255, while two undecided ones
      // between a dark and a light run become 128.
      const uint8_t v = (prevClass < 0 || prevClass == next) ? copy[e] : 128;
      std::memset(row + s, v, static_cast<size_t>(e - s));
    }
    prevClass = c;
    s = e;
  }
}

// One cell of length c from position a: white for its first quarter, black
// up to three quarters, white for the rest.
void DrawCell(uint8_t* row, int a, int c, int limit) {
  // A cell of 8 pixels gets two white, four black and two white. The quarters are truncated, so a
  // cell of one pixel comes out white.
  const int q1 = a + c / 4, q3 = a + 3 * c / 4, e = std::min(a + c, limit);
  for (int x = a; x < e; ++x) row[x] = (x >= q1 && x < q3) ? 0 : 255;
}

void Fill(uint8_t* row, int from, int to, uint8_t v) {
  // Rounded bounds may meet or cross, and such a range draws nothing.
  if (to > from) std::memset(row + from, v, static_cast<size_t>(to - from));
}

// Draws cells j = 0.. of length `cell` from start + offset while the cell
// starts below `bound` (and at most maxCells); answers where they ended.
int DrawCells(uint8_t* row, int start, double cell, double offset, int maxCells, int bound, int limit) {
  int pos = start + static_cast<int>(offset);
  for (int j = 0; j < maxCells; ++j) {
    // Both ends come from the cell number and not from the previous end, so rounding does not add
    // up and neighbours meet without a gap: cells of 7.5 pixels begin at 0, 7, 15 and 22.
    const int a = start + static_cast<int>(j * cell + offset), b = start + static_cast<int>((j + 1) * cell + offset);
    if (a >= bound) break;
    DrawCell(row, a, b - a, limit);
    pos = std::min(b, limit);
  }
  return pos;
}

// Replaces the grey run [s, e) by regular bars of about u pixels per cell, bar and space together.
// The neighbours decide how it starts and ends: light ones allow whole cells, and a dark one means
// that half a bar must continue it. If a neighbour is neither 0 nor 255, no case may apply and the
// run stays grey.
void RedrawUndecidedRun(uint8_t* row, int width, int s, int e, int u) {
  const int n = e - s;
  // The ends of the row count as light.
  const bool leftLight = s == 0 || row[s - 1] == 255, leftDark = s > 0 && row[s - 1] == 0;
  const bool rightLight = e >= width - 1 || row[e] == 255, rightDark = e < width && row[e] == 0;
  if (leftLight && rightLight) {
    // The cell count is rounded and the cell then stretched to fit: 23 pixels with u = 8 give 3
    // cells of 7.67.
    const int m = std::max(static_cast<int>(static_cast<double>(n) / u + 0.5), 1);
    const int pos = DrawCells(row, s, static_cast<double>(n) / m, 0, m, e, e);
    if (pos < e) row[pos] = 255;
    return;
  }
  if ((leftDark && rightLight) || (leftLight && rightDark)) {
    // Counts half cells. For n = 20 and u = 8 there are 5, so one half cell of c = 4 continues the
    // dark neighbour with two black and two white pixels, and two cells of 8 fill the rest. An
    // even count has no half cell and c is 0.
    const int m2 = static_cast<int>(2.0 * n / u + 0.5);
    double c;
    int p;
    if ((m2 & 1) || m2 < 1) {
      c = static_cast<double>(n) / std::max(m2, 1);
      p = std::max(m2, 1) - 1;
    } else {
      c = 0;
      p = m2;
    }
    const int cells = p / 2;
    const double cell = cells > 0 ? static_cast<double>(n - static_cast<int>(c)) / cells : 0;
    if (leftDark) {
      Fill(row, s, s + static_cast<int>(c / 2), 0);
      Fill(row, s + static_cast<int>(c / 2), s + static_cast<int>(c), 255);
      int pos = s + static_cast<int>(c);
      if (cells > 0) pos = DrawCells(row, s, cell, c, cells, e, e);
      if (pos < e) row[pos] = 255;
    } else {
      // The mirror: cells from the start, the bar's half at the end.
      const int tail = e - static_cast<int>(c);
      if (cells > 0) DrawCells(row, s, cell, 0, cells, tail, tail);
      Fill(row, tail, e - static_cast<int>(c / 2), 255);
      Fill(row, e - static_cast<int>(c / 2), e, 0);
    }
    return;
  }
  if (leftDark && rightDark) {
    int m = static_cast<int>(static_cast<double>(n) / u + 0.5);
    // A short run is split in two only if it exceeds u by more than a third: with u = 9, a run of
    // 13 gets two cells and a run of 12 one.
    if (m == 0 || m == 1) m = (n - u > u / 3) ? 2 : 1;
    const double c = static_cast<double>(n) / m;
    Fill(row, s, s + static_cast<int>(c / 4), 0);
    Fill(row, s + static_cast<int>(c / 4), s + static_cast<int>(c / 2), 255);
    const int bound = e - static_cast<int>(c / 2);
    // Half a cell at each end joins the dark neighbours, which leaves m - 1 whole cells between.
    // For n = 24 and u = 8 that is 4 pixels, two cells of 8, and 4 pixels.
    int pos = DrawCells(row, s, c, c / 2, m - 1, bound, bound);
    pos = std::max(pos, s + static_cast<int>(c / 2));
    Fill(row, pos, e - static_cast<int>(c / 4), 255);
    Fill(row, std::max(pos, e - static_cast<int>(c / 4)), e, 0);
  }
}

}  // namespace

// Takes a row after VoteRowLevels and redraws its undecided stretches as bars. It cleans specks,
// finds the quiet zones, estimates the cell width from the undecided runs, splits wide dark runs
// again with the grey levels in source, and finally draws. Source must hold the same row as it was
// before the vote.
int RegenerateRowBars(uint8_t* row, int width, const uint8_t* source, const ReaderPassParams* params) {
  if (width < 1) return VKIP_OK;
  ScopedBlock<uint8_t> copy(VK_ALLOC(static_cast<size_t>(width), 1));
  if (!copy) return VKIP_ERR_FAIL;
  const int k = params->unit >= 1 ? params->unit : std::min(width / 100, 8);
  CleanShortRuns(row, copy.get(), width, k / 4);

  // Quiet zones: the longest light run of each half (of equal ones, the
  // one nearer the middle).
  const int half = width / 2;
  // Bars are looked for in [leftBound, rightBound), between the inner ends of the two quiet zones.
  // A half without any light pixel leaves its bound at the end of the row.
  int leftBound = 0, rightBound = width, best = 0;
  for (int x = std::min(half, width - 1); x >= 0;) {
    if (row[x] != 255) {
      --x;
      continue;
    }
    int a = x;
    while (a > 0 && row[a - 1] == 255) --a;
    if (x - a + 1 > best) best = x - a + 1, leftBound = x + 1;
    x = a - 1;
  }
  best = 0;
  for (int x = half + 1; x < width;) {
    if (row[x] != 255) {
      ++x;
      continue;
    }
    int b = x;
    while (b + 1 < width && row[b + 1] == 255) ++b;
    if (b - x + 1 > best) best = b - x + 1, rightBound = x;
    x = b + 1;
  }

  const int k2 = std::min(params->unit >= 1 ? params->unit : width / 100, 8);
  auto runEnd = [&](int s) {
    const int c = ClassOf(row[s]);
    int e = s + 1;
    while (e < rightBound && ClassOf(row[e]) == c) ++e;
    return e;
  };
  // Mean dark run and the undecided runs between light pixels.
  double darkSum = 0;
  int darkRuns = 0, shortest = 0;
  for (int s = leftBound; s < rightBound;) {
    const int e = runEnd(s), c = ClassOf(row[s]);
    // Dark runs under three pixels are kept out of the mean.
    if (c == kDark && e - s >= 3 && e < width && row[e] != 0) darkSum += e - s, ++darkRuns;
    // Only undecided runs with light or the row's end on the right and light on the left are
    // measured, because these hold whole cells.
    if (c == kUndecided && e - s >= k2 && s > 0 && row[s - 1] == 255 && (e >= width || row[e] == 255))
      shortest = shortest == 0 ? e - s : std::min(shortest, e - s);
    s = e;
  }
  // Without such a run there is no cell width to estimate, and the whole row is turned white.
  if (shortest == 0) {
    std::memset(row, 255, static_cast<size_t>(width));
    return VKIP_OK;
  }
  const double md = darkRuns > 0 ? darkSum / darkRuns : 0.0;
  double gapSum = 0;
  int gaps = 0;
  for (int s = leftBound; s < rightBound;) {
    const int e = runEnd(s), c = ClassOf(row[s]);
    // Longer runs probably hold several cells, so only those under one and a half times the
    // shortest enter the mean: up to 14 pixels when the shortest has 10.
    if (c == kUndecided && e - s >= k2 && s > 0 && row[s - 1] == 255 && (e >= width || row[e] == 255) &&
        e - s < 1.5 * shortest)
      gapSum += e - s, ++gaps;
    s = e;
  }
  if (gaps == 0) return VKIP_OK;
  const double mg = gapSum / gaps;
  // The grey mean is used while it is below twice the dark mean. With 12 and 7 it is, and a factor
  // of 0.8 gives u = 9. With no dark run counted md is 0, so u is 0 and the row is left as
  // cleaned.
  const double b = mg < 2 * md ? mg : md;
  const int u = static_cast<int>(b * params->factor);
  // A module below one pixel cannot be drawn: the row stays as cleaned.
  if (u < 1) return VKIP_OK;

  // Dark runs several modules wide are thresholded again on the grey row.
  bool changed = false;
  for (int s = 0; s < width;) {
    int e = s + 1;
    if (row[s] == 0) {
      while (e < width && row[e] == 0) ++e;
      if (static_cast<double>(e - s) / u >= 2.4) {
        int mn = 255, mx = 0;
        for (int x = s; x < e; ++x) mn = std::min<int>(mn, source[x]), mx = std::max<int>(mx, source[x]);
        // The threshold lies two thirds up the run's own range: 60 for levels 20 to 80. Lighter
        // pixels get their grey level back and so become undecided, which lets bars that merged in
        // the vote be redrawn below.
        const int t = (mn + 2 * mx) / 3;
        for (int x = s; x < e; ++x) row[x] = source[x] < t ? 0 : source[x];
        changed = true;
      }
    }
    s = e;
  }
  // The new threshold can leave fresh specks, so the row is cleaned again, now with a limit taken
  // from u.
  if (changed) CleanShortRuns(row, copy.get(), width, u / 4);

  for (int s = leftBound; s < rightBound;) {
    int e = s + 1;
    if (ClassOf(row[s]) == kUndecided) {
      while (e < rightBound && ClassOf(row[e]) == kUndecided) ++e;
      RedrawUndecidedRun(row, width, s, e, u);
    }
    s = e;
  }
  return VKIP_OK;
}

// Returns 1 or 0, not a VKIP code. The first call votes on each row and stores the outcome in the
// cache; later calls skip the vote and only redraw with the new factor. The cache therefore fits
// only calls with the same grey content, rectangle and window settings.
int BinarizeReaderPass(BitmapRecord* work, int coarseStep, const ReaderPassParams* params, uint8_t** cache,
                       RECT rect, size_t* cacheSize) {
  if (work == nullptr || work->bitDepth != 8 || cache == nullptr || cacheSize == nullptr) return 0;
  const int W = work->pixelWidth, H = work->pixelHeight;
  const size_t stride = static_cast<size_t>(work->rowStride);
  ScopedBlock<uint8_t> rows(VK_ALLOC(2, stride));
  ScopedBlock<int32_t> columns(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(W, 1)), sizeof(int32_t)));
  if (!rows || !columns) return 0;
  uint8_t* row = rows.get();
  uint8_t* source = row + stride;
  const int y0 = std::max<int>(rect.top, 2), y1 = std::min<int>(H - 2, rect.bottom);
  // A failure in the first pass discards the partly filled cache, so that a later call cannot take
  // it for a complete one.
  auto drop = [&] {
    if (*cache) VK_FREE(*cache);
    *cache = nullptr;
    *cacheSize = 0;
    return 0;
  };
  if (*cache == nullptr) {
    const size_t count = static_cast<size_t>(std::max(y1 - y0, 1));
    *cache = static_cast<uint8_t*>(VK_ALLOC(count, stride));
    if (*cache == nullptr) return 0;
    *cacheSize = count * stride;
    for (int y = y0; y < y1; ++y) {
      if (ReadImageRow(work, row, y, static_cast<int32_t>(stride)) != VKIP_OK) return drop();
      // The grey row must be saved before the vote overwrites it, since RegenerateRowBars needs
      // both.
      std::memcpy(source, row, stride);
      if (VoteRowLevels(row, W, 0, params, coarseStep) != VKIP_OK) return drop();
      std::memcpy(*cache + static_cast<size_t>(y - y0) * stride, row, stride);
      if (RegenerateRowBars(row, W, source, params) != VKIP_OK) return drop();
      if (WriteImageRow(work, row, y, static_cast<int32_t>(stride)) != VKIP_OK) return drop();
    }
  } else {
    for (int y = y0; y < y1; ++y) {
      // Here work has to be a fresh copy of the grey image, because source is read from it while
      // the voted row comes from the cache.
      if (ReadImageRow(work, source, y, static_cast<int32_t>(stride)) != VKIP_OK) return 0;
      std::memcpy(row, *cache + static_cast<size_t>(y - y0) * stride, stride);
      if (RegenerateRowBars(row, W, source, params) != VKIP_OK) return 0;
      if (WriteImageRow(work, row, y, static_cast<int32_t>(stride)) != VKIP_OK) return 0;
    }
  }
  {
    const bool isSigned = vkip::IsSigned(work);
    if (isSigned && ConvertSignedToUnsigned(work, 0, 0) != VKIP_OK) return 0;
    const int m = MedianFilterCore(work, 3);
    // Converted back before the filter's result is checked, so a failed filter does not leave the
    // bitmap in unsigned form.
    if (isSigned && ConvertUnsignedToSigned(work, 1, 0) != VKIP_OK) return 0;
    if (m != VKIP_OK) return 0;
  }
  // Blocks of 20 rows: each column black where its mean over the block is
  // below 128.
  vkip::DirectRows direct(work);
  for (int b0 = 0; b0 < H; b0 += 20) {
    const int b1 = std::min(b0 + 20, H);
    std::fill(columns.get(), columns.get() + W, 0);
    for (int y = b0; y < b1; ++y) {
      if (direct.ok()) std::memcpy(row, direct.row(y), static_cast<size_t>(W));
      else if (ReadImageRow(work, row, y, static_cast<int32_t>(stride)) != VKIP_OK) return 0;
      for (int x = 0; x < W; ++x) columns[x] += row[x];
    }
    const int n = b1 - b0;
    // Comparing the sum with 128 * n avoids a division and suits a short last block: the limit is
    // 2560 for 20 rows and 1280 for 10.
    for (int x = 0; x < W; ++x) row[x] = columns[x] < 128 * n ? 0 : 255;
    for (int y = b0; y < b1; ++y) {
      if (direct.ok()) std::memcpy(direct.row(y), row, static_cast<size_t>(W));
      else if (WriteImageRow(work, row, y, static_cast<int32_t>(stride)) != VKIP_OK) return 0;
    }
  }
  return 1;
}

// Finds the zone on a filtered copy, crops around it and calls the reader with up to four versions
// of the crop. The page itself is not binarized, since each stage works on a duplicate. Unless a
// step fails or no zone is found, the result is that of the last callback.
int RunReaderPasses(BitmapRecord* page, RECT* zone, int coarseStep, BarcodeZoneCallback callback, void* userData) {
  if (callback == nullptr) return VKIP_ERR_PARAM;
  RECT z = {0, 0, 0, 0};
  {
    WorkingBitmap local;
    VKIP_TRY(local.Duplicate(page));
    ClearImageRegion(local.get());
    const bool isSigned = vkip::IsSigned(local.get());
    if (isSigned) VKIP_TRY(ConvertSignedToUnsigned(local.get(), 0, 0));
    VKIP_TRY(MedianFilterCore(local.get(), 8));
    if (isSigned) VKIP_TRY(ConvertUnsignedToSigned(local.get(), 1, 0));
    VKIP_TRY(BinarizeLocalMinMax(local.get()));
    VKIP_TRY(FindLinearZoneOnBinary(local.get(), &z, 1));
  }
  // Equal left and right mean that no zone was found; the callback is then not called at all.
  if (z.left == z.right) {
    *zone = z;
    return VKIP_OK;
  }
  const int W = page->pixelWidth, H = page->pixelHeight;
  const int hz = z.bottom - z.top + 1, wz = z.right - z.left + 1;
  WorkingBitmap crop;
  BitmapRecord* work = page;
  // A zone taller than seven tenths of the page is not worth cropping, so the page itself is used.
  // Otherwise a zone 70 high and 200 wide gets 10 more rows above and below and 60 more columns on
  // each side, kept within the page.
  if (hz <= static_cast<int>(H * 0.7)) {
    const int m = std::max(hz / 7, 4), s = static_cast<int>(wz * 0.3);
    const int top = std::max<int>(z.top - m, 1), bottom = std::min<int>(z.bottom + m, H - 2);
    const int left = std::max<int>(z.left - s, 1), right = std::min<int>(z.right + s, W - 2);
    VKIP_TRY(vkip::Muted([&] {
      return CropImageCopy(crop.get(), page, VKIP_BITMAP_RECORD_SIZE, left, top, right - left, bottom - top);
    }));
    ClearImageRegion(crop.get());
    work = crop.get();
  }
  const int ww = work->pixelWidth, wh = work->pixelHeight;
  const RECT whole = {0, 0, ww - 1, wh - 1};
  RECT passZone = whole;
  ReaderPassParams params = {1, ww / 10, 1.0, ww / 100};
  static const double kFactors[4] = {1.0, 0.8, 0.5, 2.0};
  uint8_t* cacheRaw = nullptr;
  size_t cacheSize = 0;
  // Keeps the address and not the value, as the cache is allocated later, inside the first pass;
  // it is freed on every way out.
  struct CacheHold {
    uint8_t** p;
    ~CacheHold() {
      if (*p) VK_FREE(*p);
    }
  } hold{&cacheRaw};
  int result = VKIP_OK;
  for (int pass = 0; pass < 4; ++pass) {
    params.factor = kFactors[pass];
    WorkingBitmap local;
    // Each pass overwrites its bitmap, so it needs a new grey copy; only the voted rows in the
    // cache carry over.
    VKIP_TRY(local.Duplicate(work));
    if (BinarizeReaderPass(local.get(), coarseStep, &params, &cacheRaw, whole, &cacheSize) == 0) return VKIP_ERR_FAIL;
    // The zone is located once and reused by the later passes. It grows by its own size on every
    // side: 100 to 300 becomes 10 to at most 500, since ten pixels at the border are kept out. If
    // nothing is found, the whole crop serves as the zone.
    if (pass == 0) {
      VKIP_TRY(FindLinearZoneOnBinary(local.get(), &passZone, 0));
      if (passZone.left == passZone.right) passZone = whole;
      const LONG dx = passZone.right - passZone.left, dy = passZone.bottom - passZone.top;
      passZone.left = std::max<LONG>(passZone.left - dx, 10);
      passZone.right = std::min<LONG>(passZone.right + dx, ww - 10);
      passZone.top = std::max<LONG>(passZone.top - dy, 10);
      passZone.bottom = std::min<LONG>(passZone.bottom + dy, wh - 10);
    }
    VKIP_TRY(vkip::PaintOutsideZoneWhite(local.get(), passZone));
    // The callback gets its own copy of the rectangle, so changes it makes do not reach the next
    // pass.
    RECT handed = passZone;
    result = callback(local.get(), &handed, userData);
    local.reset();
    // A result of 2 ends the passes early; any other value lets the next factor be tried.
    if (result == 2) break;
  }
  return result;
}
