// Linear barcode zones: merging broken bars, the band of rows most bars
// share and the ink colour of the zone; then the confirmation of a zone on a
// grey page by its levels, the free bands above and below and the quiet
// zones at both ends.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

// Sets the flag from the means of the dark (red and green below 70) pixels
// of the zone: neutral unless blue dominates both other channels by 2.5.
void TestInkColour(BitmapRecord* page, const RECT& z, uint8_t* flag) {
  const int bpp = page->bitDepth / 8;
  if ((bpp != 3 && bpp != 4) || !vkip::IsAddressable(page) || BeginImageAccess(page, 0) != 1) return;
  uint64_t sb = 0, sg = 0, sr = 0, n = 0;
  const int t = std::max<int>(z.top, 0), b = std::min<int>(z.bottom, page->pixelHeight);
  const int l = std::max<int>(z.left, 0), r = std::min<int>(z.right, page->pixelWidth);
  for (int y = t; y < b; ++y) {
    const uint8_t* row = page->pixelData + static_cast<size_t>(y) * page->rowStride;
    for (int x = l; x < r; ++x) {
      const uint8_t* p = row + x * bpp;
      if (p[2] < 70 && p[1] < 70) {
        sb += p[0];
        sg += p[1];
        sr += p[2];
        ++n;
      }
    }
  }
  EndImageAccess(page, 0, 1);
  if (n == 0) return;
  // Blue below 2.5 times the smaller of green and red is neutral ink; an
  // all-black mean counts as neutral too.
  const double mb = static_cast<double>(sb) / n, mg = static_cast<double>(sg) / n, mr = static_cast<double>(sr) / n;
  // Means of blue 60, green 30 and red 20 compare 60 with 50 and give 0; a blue mean of 40 gives
  // 1.
  flag[2] = (mb == 0 || mb < 2.5 * std::min(mg, mr)) ? 1 : 0;
}

}  // namespace

// Returns 1 once enough bars share a band. The records are merged and packed in place even when
// the result is 0. Bars outside the band stay in the list with removed set to 1.
int AssembleLinearZone(BitmapRecord* page, ObjectRecord* records, int* count, RECT* zone, float* meanOut,
                       uint8_t* inkFlag, int mode) {
  if (meanOut) *meanOut = 0;
  if (inkFlag) std::memset(inkFlag, 0, 3);
  if (records == nullptr || count == nullptr || zone == nullptr) return 0;
  const int minimum = mode == 1 ? 4 : 5;
  if (*count < minimum) return 0;
  const int total = *count;
  // Pieces of one bar (overlapping columns, the first starting above the
  // other's end) merge into the union of their rectangles.
  for (int i = 0; i < total; ++i) {
    ObjectRecord& a = records[i];
    if (a.removed) continue;
    for (int j = 0; j < total; ++j) {
      ObjectRecord& b = records[j];
      if (j == i || b.removed) continue;
      // The vertical gap does not matter: columns 10 to 14, rows 0 to 40, and columns 11 to 15,
      // rows 50 to 90, become one bar of rows 0 to 90. Columns that only touch stay apart. Later
      // records meet the grown union.
      if (a.top < b.bottom && std::min(a.right, b.right) - std::max(a.left, b.left) > 0) {
        a.left = std::min(a.left, b.left);
        a.top = std::min(a.top, b.top);
        a.right = std::max(a.right, b.right);
        a.bottom = std::max(a.bottom, b.bottom);
        b.removed = 1;
      }
    }
  }
  int n = 0;
  for (int i = 0; i < total; ++i) {
    if (records[i].removed) continue;
    // Only the first 32 bytes move down, so a field beyond them keeps the value of the slot's
    // earlier record.
    if (n != i) std::memcpy(&records[n], &records[i], 8 * sizeof(int32_t));
    records[n].removed = 0;
    ++n;
  }
  *count = n;
  vkip::ScopedBlock<int32_t> tops(VK_ALLOC(static_cast<size_t>(n) + 1, sizeof(int32_t)));
  vkip::ScopedBlock<int32_t> bottoms(VK_ALLOC(static_cast<size_t>(n) + 1, sizeof(int32_t)));
  if (!tops || !bottoms) {
    *zone = RECT{0, 0, 0, 0};
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    tops[i] = records[i].top;
    bottoms[i] = records[i].bottom;
  }
  // Sorted apart, so the two medians may come from different bars and one stray bar hardly moves
  // the band.
  std::sort(tops.get(), tops.get() + n);
  std::sort(bottoms.get(), bottoms.get() + n);
  const int T = tops[n / 2], Bt = bottoms[n / 2];
  zone->top = T;
  zone->bottom = Bt;
  const int h = Bt - T;
  int left = page ? std::max(page->pixelWidth, page->pixelHeight) : 0x7fffffff, right = 0, inBand = 0;
  for (int i = 0; i < n; ++i) {
    ObjectRecord& r = records[i];
    // With T at 100 and Bt at 180, a bar must start below row 80, end above row 200 and be taller
    // than 53 rows.
    if (r.top > T - h / 4 && r.bottom < Bt + h / 4 && r.bottom - r.top > 2 * h / 3) {
      left = std::min(left, r.left);
      right = std::max(right, r.right);
      ++inBand;
    } else {
      r.removed = 1;
    }
  }
  // With a minimum of 5, 12 bars need 6 in the band, 13 need 5 and 30 need 10. A list that merging
  // left below the minimum fails here.
  const int required = n > 12 ? std::max(minimum, n / 3) : std::max(minimum, n / 2);
  if (inBand < required) return 0;
  *zone = RECT{left, T, right, Bt};
  if (inkFlag && page) TestInkColour(page, *zone, inkFlag);
  return 1;
}

namespace {

// Column maxima of rows [y0, y1) over columns [l, r): the smallest maximum
// and the mean maximum.
void BandMaxima(const BitmapRecord* b, int y0, int y1, int l, int r, uint8_t* buf, int* minv, int* mean) {
  // A column's maximum is its lightest pixel, so a bar crossing every row keeps it dark while a
  // shorter speck does not. The mean needs r greater than l.
  std::memset(buf + l, 0, static_cast<size_t>(r - l));
  for (int y = y0; y < y1; ++y) {
    const uint8_t* row = b->pixelData + static_cast<size_t>(y) * b->rowStride;
    for (int x = l; x < r; ++x) buf[x] = std::max(buf[x], row[x]);
  }
  int mn = 255;
  long sum = 0;
  for (int x = l; x < r; ++x) {
    mn = std::min<int>(mn, buf[x]);
    sum += buf[x];
  }
  *minv = mn;
  *mean = static_cast<int>(sum / (r - l));
}

// With D 40 and L 200, no column maximum may be below 80, and the mean must exceed 160 or
// lightLimit.
bool BandIsFree(int minv, int mean, int D, int L, int lightLimit) {
  return minv - D >= 40 && (std::abs(L - mean) < 40 || mean > L || mean > lightLimit);
}

}  // namespace

// The levels D and L decide which bands are free; the distance between those bands then sets how
// long a quiet zone must be. *out is written only on success, and a failed allocation returns
// VKIP_ERR_FAIL rather than 0.
int ConfirmLinearZone(BitmapRecord* bitmap, RECT* out, RECT zone) {
  if (bitmap == nullptr || out == nullptr || bitmap->bitDepth != 8 || !vkip::IsAddressable(bitmap)) return 0;
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const int l = std::max<int>(zone.left, 0), t = std::max<int>(zone.top, 0);
  const int r = std::min<int>(zone.right, W), b = std::min<int>(zone.bottom, H);
  if (l >= r || t >= b) return 0;
  vkip::ScopedBlock<uint8_t> buf(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 1, 1));
  if (!buf) return VKIP_ERR_FAIL;
  if (BeginImageAccess(bitmap, 0) != 1) return 0;
  struct Access {
    BitmapRecord* b;
    ~Access() { EndImageAccess(b, 0, 1); }
  } access{bitmap};
  auto px = [&](int x, int y) { return bitmap->pixelData[static_cast<size_t>(y) * bitmap->rowStride + x]; };
  uint32_t hist[256] = {0}, s[256] = {0};
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) ++hist[px(x, y)];
  // Each level sums 13 neighbours; the bounds keep k within 0 to 255 and leave s at 0 outside 6 to
  // 249.
  for (int j = 6; j <= 249; ++j)
    for (int k = j - 6; k <= j + 6; ++k) s[j] += hist[k];
  int32_t T = 0;
  OtsuLevelFromHistogram(s, &T, nullptr);
  auto peak = [&](int j) {
    // A peak of 500 needs less than 400 ten levels away on both sides. A zone of 100 pixels or
    // fewer cannot have one.
    return s[j] > s[std::max(0, j - 10)] + 100 && s[j] > s[std::min(j + 10, 255)] + 100;
  };
  int D = -1, L = -1;
  for (int j = 0; j < T && j < 256; ++j)
    if (peak(j)) {
      D = j;
      break;
    }
  for (int j = 255; j > T && j >= 0; --j)
    if (peak(j)) {
      L = j;
      break;
    }
  auto largestUp = [&](int hi) {  // first largest over [0, hi)
    int best = -1;
    uint32_t v = 0;
    for (int j = 0; j < std::min(hi, 256); ++j)
      if (s[j] > v) v = s[j], best = j;
    return best;
  };
  auto largestDown = [&](int lo) {  // first largest from 255 down to above lo
    int best = -1;
    uint32_t v = 0;
    for (int j = 255; j > lo && j >= 0; --j)
      if (s[j] > v) v = s[j], best = j;
    return best;
  };
  // Without a dark peak the tallest level serves, sought first in a narrower range: levels 0 to 79
  // when T is 120.
  if (D < 0) {
    D = largestUp(std::max(T - 40, 60));
    if (D < 0) D = largestUp(T);
    if (D < 0) return 0;
  }
  if (L < 0) {
    L = largestDown(std::min(T + 40, 160));
    if (L < 0) L = largestDown(T);
    if (L < 0) return 0;
  }
  int R = 0, run = 0;
  for (int y = t; y < b; ++y)
    for (int x = l; x < r; ++x) {
      if (px(x, y) <= D + 20) R = std::max(R, ++run);
      else run = 0;
    }
  const int margin = H / 50;
  int top = 0, bottom = 0, minv = 0, mean = 0;
  // Bands of up to 50 rows climb in steps of 25. With c at 300, rows 251 to 300 are tested and a
  // free band puts top at 275. A top of 0 means none was found.
  for (int c = (t + b) / 2; c > margin; c -= 25) {
    const int lo = std::max(margin, c - 50) + 1;
    if (lo > c) continue;
    BandMaxima(bitmap, lo, c + 1, l, r, buf.get(), &minv, &mean);
    if (BandIsFree(minv, mean, D, L, 170)) {
      top = c - 25;
      break;
    }
  }
  for (int c = (t + b) / 2; c < H - margin; c += 25) {
    const int hi = std::min(H - margin, c + 50);
    if (hi <= c) continue;
    BandMaxima(bitmap, c, hi, l, r, buf.get(), &minv, &mean);
    if (BandIsFree(minv, mean, D, L, 160)) {
      bottom = c + 25;
      break;
    }
  }
  // D 40 and L 200 give light 150 and dark 90; levels from 90 to 150 break both a light run and a
  // dark run.
  const int light = L >= 128 ? std::min(D + 140, L - 50) : L - 10;
  const int dark = std::max(L - 140, D + 50);
  const int h = bottom - top, h3 = h / 3;
  int left = 0, right = 0;
  const int scanRows[3] = {(top + bottom) / 2, top + h / 5, bottom - h / 5};
  const int xMargin = W / 50;
  for (int k = 0; k < 3 && (left == 0 || right == 0); ++k) {
    const int y = scanRows[k];
    if (y < 0 || y >= H) continue;
    for (int side = 0; side < 2; ++side) {
      int& end = side == 0 ? left : right;
      if (end != 0) continue;
      const int step = side == 0 ? -1 : 1;
      int white = 0, darkRun = 0, g = 0, candidate = 0;
      for (int x = (l + r) / 2; side == 0 ? x > xMargin : x < W - xMargin; x += step) {
        const int p = px(x, y);
        if (p > light) {
          ++white;
          darkRun = 0;
        } else {
          // The candidate is the first light pixel of the widest gap so far, so this comparison
          // must come before g takes in the new width.
          if (white > g) candidate = x - step * white;
          g = std::max(g, white);
          white = 0;
          darkRun = p < dark ? darkRun + 1 : 0;
        }
        if (white >= h3) {
          // This is the last pixel before the light run: going right with h3 at 30, light pixels
          // 501 to 530 give 500.
          end = x - step * white;
          break;
        }
        if (darkRun > 3 * R && g < h3 / 2) {
          end = x - step * darkRun;
          break;
        }
      }
      // Without a full quiet zone, a gap of half h3 is enough: 15 pixels when h3 is 30.
      if (end == 0 && g >= h3 / 2) end = candidate;
    }
  }
  if (top == 0 || bottom == 0 || left == 0 || right == 0 || left >= right || top >= bottom) return 0;
  // Each side grows by a tenth: 100 to 500 becomes 60 to 540, held 5 pixels inside the page.
  const int dx = (right - left) / 10, dy = (bottom - top) / 10;
  *out = RECT{std::max(left - dx, 5), std::max(top - dy, 5), std::min(right + dx, W - 5), std::min(bottom + dy, H - 5)};
  return 1;
}
