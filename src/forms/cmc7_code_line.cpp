// The CMC-7 code line of a cheque: characters of seven vertical bars. The
// detection looks for bands of rows rich in vertical edges and the columns
// where their bars start and end; the reconstruction finds a band's edges,
// its bar pitch (the strongest period of its column profile) and its
// characters, and rebuilds each character as clean bars.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"

namespace {

using Pixels = std::vector<uint8_t>;

// The 8-bit page as one buffer of W x H bytes (row y at y * W).
int ReadPixels(const BitmapRecord* b, Pixels* out) {
  // The page must already hold one byte per pixel: w bytes of each row are copied and the stride
  // padding after them is dropped, so pixel (x, y) is found at y * w + x.
  const int w = b->pixelWidth, h = b->pixelHeight;
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  out->assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    const int r = ReadImageRow(b, row.data(), y, b->rowStride);
    if (r < 0) return r;
    std::memcpy(out->data() + static_cast<size_t>(y) * w, row.data(), w);
  }
  return VKIP_OK;
}

// Counterpart of ReadPixels: the buffer must hold w * h bytes for this same bitmap. The row buffer
// is zeroed so the padding after the w pixels has a fixed value. A failing row ends the copy
// early, with the rows above it already written and the image not marked as changed.
int WritePixels(BitmapRecord* b, const Pixels& in) {
  const int w = b->pixelWidth, h = b->pixelHeight;
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride), 0);
  for (int y = 0; y < h; ++y) {
    std::memcpy(row.data(), in.data() + static_cast<size_t>(y) * w, w);
    const int r = WriteImageRow(b, row.data(), y, b->rowStride);
    if (r < 0) return r;
  }
  MarkImageChanged(b);
  return VKIP_OK;
}

// ---------------------------------------------------------------- reconstruction

struct Edges {
  // Both stay -1 when no edge is found; the caller's minimum distance of 18 rows then rejects the
  // pair.
  int upper = -1, lower = -1;
};

// d(i) = r(i - 1) - r(i + 1): the lower edge is the steepest rise of the
// row profile (ink to paper going down), the upper edge the steepest fall
// above it.
Edges FindBandEdges(const std::vector<int64_t>& r) {
  Edges e;
  const int n = static_cast<int>(r.size());
  if (n < 4) return e;
  int64_t best = 0;
  for (int i = 1; i <= n - 3; ++i) {
    const int64_t d = r[i - 1] - r[i + 1];
    if (e.lower < 0 || d < best) best = d, e.lower = i;
  }
  // Searching only above the lower edge keeps upper < lower. The first candidate is taken whatever
  // its value, because best still holds the negative or zero extreme of the first loop.
  for (int i = 1; i < e.lower; ++i) {
    const int64_t d = r[i - 1] - r[i + 1];
    if (e.upper < 0 || d > best) best = d, e.upper = i;
  }
  return e;
}

// Sums of pixel values, so a row with more ink has a smaller sum.
std::vector<int64_t> RowProfile(const Pixels& p, int w, int rows) {
  std::vector<int64_t> r(std::max(rows, 0), 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < w; ++x) r[y] += p[static_cast<size_t>(y) * w + x];
  return r;
}

// Sums rows top to end - 1 for each column; bars show up as dips and the paper between them as
// peaks.
std::vector<int64_t> ColumnProfile(const Pixels& p, int w, int top, int end) {
  std::vector<int64_t> c(w, 0);
  for (int y = top; y < end; ++y)
    for (int x = 0; x < w; ++x) c[x] += p[static_cast<size_t>(y) * w + x];
  return c;
}

// Each black run of a row becomes one black pixel at its middle; a centre
// much nearer to one neighbour centre than to the other is joined to it.
void FillNarrowBarGaps(Pixels* copy, int w, int h) {
  std::vector<int> centres;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = copy->data() + static_cast<size_t>(y) * w;
    const Pixels original(row, row + w);
    centres.clear();
    for (int x = 0; x < w;) {
      if (original[x] != 0) {
        ++x;
        continue;
      }
      int end = x;
      while (end < w && original[end] == 0) ++end;
      if (end >= w) break;  // a run reaching the row's end is left
      centres.push_back((x + end) / 2);
      x = end;
    }
    // Joins are drawn on a copy while the runs come from the original row, so one join can't
    // create or lengthen a run for the next. Black is only added; the runs themselves stay whole.
    Pixels out(original);
    for (size_t i = 1; i + 1 < centres.size(); ++i) {
      const int dl = centres[i] - centres[i - 1], dr = centres[i + 1] - centres[i];
      const int mn = std::min(dl, dr), mx = std::max(dl, dr);
      // With h = 60, centres 4 and 10 columns from their neighbours give a ratio of 0.4 and a
      // distance below 20, so the 4-column side is filled. Ratios up to 0.15, distances of h / 3
      // or more and equal distances add nothing.
      if (mx == 0 || static_cast<double>(mn) / mx <= 0.15 || mn >= h / 3) continue;
      if (dr < dl)
        for (int x = centres[i]; x < centres[i + 1]; ++x) out[x] = 0;
      else if (dl < dr)
        for (int x = centres[i] - dl + 1; x <= centres[i]; ++x) out[x] = 0;
    }
    std::memcpy(row, out.data(), w);
  }
}

// A stretch of columns over which the smoothed profile only falls or only rises, level parts
// included. It ends at start + length, the column where the next run starts.
struct Run {
  int length, start;
};

// Flattens the profile into steps, then cuts it wherever its direction turns. Rising columns at
// the left are skipped, so even indices are falling runs (paper into bar) and odd ones rising runs
// (bar into paper); the caller's pairing depends on this. A profile that never falls gives no
// runs.
std::vector<Run> FindBarRuns(const std::vector<int64_t>& c, int h) {
  std::vector<Run> runs;
  const int w = static_cast<int>(c.size());
  if (w < 2) return runs;
  const int64_t cMax = *std::max_element(c.begin(), c.end()), cMin = *std::min_element(c.begin(), c.end());
  const int64_t t = static_cast<int64_t>(0.1 * static_cast<double>(cMax - cMin));
  std::vector<int64_t> s(w);
  s[0] = c[0];
  const bool contrasted = cMax > 225LL * h && cMin < 128LL * h;
  for (int x = 1; x < w; ++x) {
    if (contrasted) {
      s[x] = std::llabs(c[x] - s[x - 1]) > t / 2 ? c[x] : s[x - 1];
    } else if (std::llabs(c[x] - s[x - 1]) > t) {
      // A drift away from the held value isn't enough here: the raw profile must also jump between
      // these two columns, or the old value is held on.
      s[x] = std::llabs(c[x] - c[x - 1]) > t / 2 ? c[x] : s[x - 1];
    } else {
      s[x] = s[x - 1];
    }
  }
  int x = 1;
  while (x < w && s[x] >= s[x - 1]) ++x;
  if (x >= w) return runs;
  int start = x - 1;
  bool falling = true;
  for (; x < w; ++x) {
    const bool breaks = falling ? s[x] > s[x - 1] : s[x] < s[x - 1];
    if (breaks) {
      // Steps 9 9 5 5 9 9 5 give the runs {2, 1}, {2, 3} and {1, 5} as {length, start}: the
      // turning column ends one run and starts the next, so the lengths add up without gaps.
      runs.push_back({x - 1 - start, start});
      start = x - 1;
      falling = !falling;
    }
  }
  runs.push_back({w - 1 - start, start});
  return runs;
}

// The bar pitch from the column profile's spectrum; 0 without a bin in
// the period range.
double FindPitch(const std::vector<int64_t>& c, int h) {
  const int w = static_cast<int>(c.size());
  const int half = w / 2;
  if (half < 3) return 0.0;
  // Tables of one full turn: the angle for bin k at column x is entry k * x mod w. Since k is at
  // most w / 2, a single subtraction keeps the index in range.
  std::vector<double> cosT(w), sinT(w);
  for (int i = 0; i < w; ++i) {
    cosT[i] = std::cos(-2.0 * M_PI * i / w);
    sinT[i] = std::sin(-2.0 * M_PI * i / w);
  }
  std::vector<double> power(half + 1, 0.0);
  for (int k = 3; k <= half; ++k) {
    double re = 0, im = 0;
    int64_t idx = 0;
    for (int x = 0; x < w; ++x) {
      re += c[x] * cosT[idx];
      im += c[x] * sinT[idx];
      idx += k;
      if (idx >= w) idx -= w;
    }
    power[k] = re * re + im * im;
  }
  const auto period = [&](int k) { return static_cast<double>(2 * half + 2) / k; };
  // Periods from 7 columns to 1.6 times the image height are accepted as a pitch.
  const int maxPeriod = static_cast<int>(1.6 * h);
  int b = -1;
  for (int k = 3; k <= half; ++k)
    if (period(k) >= 7 && period(k) <= maxPeriod && (b < 0 || power[k] > power[b])) b = k;
  if (b < 0) return 0.0;
  const int first = b / 15, last = std::min(2 * b, half);
  std::vector<std::pair<double, int>> peaks;
  // Bins that aren't local peaks get power 0, so the slopes beside a strong peak don't fill the
  // ranking below.
  for (int k = first; k <= last; ++k) {
    const bool larger = (k > first && power[k - 1] > power[k]) || (k < last && power[k + 1] > power[k]);
    peaks.push_back({larger ? 0.0 : power[k], k});
  }
  // Largest power first, lower bins first on ties.
  std::sort(peaks.begin(), peaks.end(), [](const std::pair<double, int>& a, const std::pair<double, int>& z) {
    return a.first != z.first ? a.first > z.first : a.second < z.second;
  });
  // The strongest bin may be a harmonic of the real pitch. For w = 1200 and b = 60 the period is
  // about 20; if one of the next four entries is bin 30, its period of about 40 is returned
  // instead. An entry near twice b and more than 15 bins away settles the matter for b.
  for (size_t e = 1; e < peaks.size() && e <= 4; ++e) {
    const int bin = peaks[e].second;
    if (bin == 0) continue;
    const double r = static_cast<double>(bin) / b;
    if (r > 0.4 && r < 0.6 && period(bin) < maxPeriod && std::abs(b - bin) > 6) return period(bin);
    if (1.0 / r > 0.45 && 1.0 / r < 0.55 && std::abs(b - bin) > 15) break;
  }
  return period(b);
}

// Columns of one character, both ends inclusive.
struct Box {
  int left, right;
};

// Blackens horizontal gaps between dark pixels within one character's columns, leaving the top and
// bottom three rows alone. Two-valued pages are filled directly; gray ones are darkened first and
// then split into black and white at the Otsu level of this character alone.
void CloseCharacterGaps(Pixels* p, int w, int h, int left, int right, bool twoValued) {
  // The reach is 23% of the width before clipping to the page: a character of 30 columns gives 6.
  // On two-valued pages, widths under 18 give less than 4 and are left as they are.
  const int k = static_cast<int>(0.23 * (right - left + 1));
  left = std::max(left, 0);
  right = std::min(right, w - 1);
  if (right < left) return;
  if (twoValued && k < 4) return;
  uint32_t histogram[256] = {};
  std::vector<uint8_t> old(static_cast<size_t>(right - left + 1));
  for (int y = 3; y < h - 3; ++y) {
    uint8_t* row = p->data() + static_cast<size_t>(y) * w;
    // Neighbours are read from this copy; reading the row being changed would let each filled
    // pixel extend the reach of the next.
    std::memcpy(old.data(), row + left, old.size());
    const auto at = [&](int x) { return static_cast<int>(old[x - left]); };
    for (int x = left; x <= right; ++x) {
      if (twoValued) {
        bool before = false, after = false;
        for (int i = std::max(left, x - k); i < x && !before; ++i) before = at(i) == 0;
        for (int i = x + 1; i <= std::min(right, x + k) && !after; ++i) after = at(i) == 0;
        if (before && after) {
          // A white pixel is filled only if the pixel to its left is black by now, so a gap is
          // closed whole or not at all. With k = 4, a gap of 6 has a third pixel within reach of
          // both sides, but its first pixel isn't, and the gap stays open.
          if (!(at(x) != 0 && x > left && row[x - 1] != 0)) row[x] = 0;
        }
      } else {
        int mb = 256, ma = 256;
        for (int i = std::max(left, x - k); i < x; ++i) mb = std::min(mb, at(i));
        for (int i = x + 1; i <= std::min(right, x + k); ++i) ma = std::min(ma, at(i));
        // The pixel takes the lighter of the two sides' darkest values if that is darker than
        // itself: 200 between 30 and 50 becomes 50. A side without pixels counts as 256, which
        // leaves the value unchanged.
        row[x] = static_cast<uint8_t>(std::min(at(x), std::max(mb, ma)));
        ++histogram[row[x]];
      }
    }
  }
  if (twoValued) return;
  int32_t level = 0;
  OtsuLevelFromHistogram(histogram, &level, nullptr);
  for (int y = 3; y < h - 3; ++y) {
    uint8_t* row = p->data() + static_cast<size_t>(y) * w;
    for (int x = left; x <= right; ++x) row[x] = row[x] <= level ? 0 : 255;
  }
}

// Moves box edges outward to blank columns, by at most 15 columns between characters and as far as
// the page edge at both ends of the line. An edge with no blank column in reach stays put. blank
// must be the sum of an all-white column over the same rows as snap.
void SnapCharacterEdges(std::vector<Box>* boxes, const std::vector<int64_t>& snap, int64_t blank, int w) {
  const int n = static_cast<int>(boxes->size());
  // The column and up to two more on its outer side must be blank; columns past the bound aren't
  // asked for.
  const auto isBlank = [&](int x, int bound, int dir) {
    for (int i = 0; i < 3; ++i) {
      const int c = x - dir * i;
      if ((dir > 0 && c < bound) || (dir < 0 && c > bound)) break;
      if (snap[c] != blank) return false;
    }
    return true;
  };
  for (int i = 0; i < n; ++i) {
    Box& b = (*boxes)[i];
    // The previous box's right edge has already been moved, so starting one column after it keeps
    // the boxes from overlapping.
    const int lo = i == 0 ? 0 : std::max(b.left - 15, (*boxes)[i - 1].right + 1);
    for (int x = lo; x <= b.left; ++x)
      if (isBlank(x, lo, 1)) {
        b.left = x;
        break;
      }
    const int hi = i == n - 1 ? w - 1 : std::min(b.right + 15, (*boxes)[i + 1].left - 1);
    for (int x = hi; x >= b.right; --x)
      if (isBlank(x, hi, -1)) {
        b.right = x;
        break;
      }
  }
}

}  // namespace

// Measures on a copy and rebuilds in the image itself: band edges, column profile, runs and pitch
// give the character boxes, then each box is closed and the result written back in black and
// white. The three outputs may be null; the mean width is a whole number taken before the edges
// are snapped.
VKIP_API(int) V_ReconstructCMC7(BitmapRecord* bitmap, double* meanWidth, int* count, int* bandHeight, int /*flags*/) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  const int entryDepth = bitmap->bitDepth;
  if (entryDepth != 8 || !IsGrayImage(bitmap)) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  Pixels img;
  VKIP_TRY(ReadPixels(bitmap, &img));
  Pixels copy(img);
  const bool twoValued = std::all_of(img.begin(), img.end(), [](uint8_t v) { return v == 0 || v == 255; });
  if (twoValued) FillNarrowBarGaps(&copy, w, h);

  Edges e = FindBandEdges(RowProfile(copy, w, h - 1));
  // A believable band is at least 18 rows high and spans the middle of the image; otherwise the
  // middle third is used, rows 30 to 60 for a height of 90.
  if (e.lower - e.upper < 18 || e.upper > h / 2 || e.lower < h / 2) e = {h / 3, 2 * h / 3};
  const int height = e.lower - e.upper;
  const std::vector<int64_t> c = ColumnProfile(copy, w, e.upper, e.lower);
  copy.clear();

  const std::vector<Run> runs = FindBarRuns(c, h);
  const double pitch = FindPitch(c, h);
  std::vector<Box> boxes;
  if (pitch > 0) {
    // Each step takes a falling and a rising run, one bar with the gap after it, until the widths
    // reach 85% of the pitch. With a pitch of 40, pairs of 8, 8, 9 and 10 columns make 35 and
    // close a character.
    for (size_t i = 0; i + 1 < runs.size() || i < runs.size();) {
      const size_t first = i;
      int width = 0;
      size_t last = i;
      do {
        width += runs[i].length + (i + 1 < runs.size() ? runs[i + 1].length : 0);
        last = i;
        i += 2;
      } while (width < 0.85 * pitch && i < runs.size());
      // The start of the last rising run is the last dark column, so the gap after the character
      // counts towards the pitch but not towards the box. A last run without a partner ends the
      // box at its own start.
      const int right = last + 1 < runs.size() ? runs[last + 1].start : runs.back().start;
      boxes.push_back({runs[first].start, right});
    }
  }
  int mean = 0;
  if (!boxes.empty()) {
    int64_t sum = 0;
    for (const Box& b : boxes) sum += b.right - b.left + 1;
    mean = static_cast<int>(sum / static_cast<int64_t>(boxes.size()));
  }
  if (twoValued && !boxes.empty())
    SnapCharacterEdges(&boxes, ColumnProfile(img, w, 0, h - 1), 255LL * (h - 1), w);
  if (meanWidth) *meanWidth = mean;
  if (count) *count = static_cast<int>(boxes.size());
  if (bandHeight) *bandHeight = height;

  // The usual space between characters, rounded; it sets the inner limits of the first and last
  // boxes.
  const int gap = static_cast<int>(pitch - mean + 0.5);
  const int n = static_cast<int>(boxes.size());
  for (int i = 0; i < n; ++i) {
    int left = boxes[i].left, right = boxes[i].right;
    if (n > 1) {
      if (i == 0) {
        right = boxes[1].left - gap / 2;
      } else if (i == n - 1) {
        left = boxes[i - 1].right + gap / 2;
      } else {
        // Inner boxes are widened halfway to their neighbours: 100 to 130, between boxes ending at
        // 90 and starting at 140, becomes 95 to 135.
        right = std::max(boxes[i].right + 1, (boxes[i + 1].left + boxes[i].right) / 2);
        left = std::min(boxes[i].left - 1, (boxes[i - 1].right + boxes[i].left) / 2);
      }
    }
    CloseCharacterGaps(&img, w, h, left, right, twoValued);
  }
  // Gray left outside the boxes and in the untouched top and bottom rows turns white; only pure
  // black stays.
  for (uint8_t& v : img)
    if (v) v = 255;
  VKIP_TRY(WritePixels(bitmap, img));
  // A page that came in with 1 bit per pixel is returned to that depth; other depths stay 8-bit
  // gray.
  if (entryDepth == 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  return VKIP_OK;
}

namespace {

// A candidate band: rows and columns are inclusive, and span is bottom - top, one less than the
// number of rows. The last four fields are filled from a trial reconstruction.
struct CodeBandRecord {
  int top, bottom, left, right, span, valid;
  double meanWidth, widthRatio;
  int bandHeight, charCount;
};

// The edge map of the page (rows of |p(x - 1) - p(x + 1)| above their Otsu
// level) and its row profile rescaled to 0..255.
std::vector<int64_t> BuildRowEdgeProfile(Pixels* p, int w, int h) {
  // Rows 1 to h - 2 of p are overwritten by their edges, while the first and last rows keep their
  // pixels; FindBandBarExtent stays at least five rows away from both.
  std::vector<int64_t> profile(h, 0);
  std::vector<uint8_t> e(w);
  for (int y = 1; y < h - 1; ++y) {
    uint8_t* row = p->data() + static_cast<size_t>(y) * w;
    uint32_t histogram[256] = {};
    e[0] = 0;
    e[w - 1] = 0;
    for (int x = 1; x < w - 1; ++x) {
      e[x] = static_cast<uint8_t>(std::abs(row[x - 1] - row[x + 1]));
      ++histogram[e[x]];
    }
    int32_t level = 0;
    OtsuLevelFromHistogram(histogram, &level, nullptr);
    int64_t sum = 0;
    for (int x = 0; x < w; ++x) {
      if (e[x] < level) e[x] = 0;
      sum += e[x];
    }
    std::memcpy(row, e.data(), w);
    profile[y] = sum;
  }
  const int64_t mx = *std::max_element(profile.begin(), profile.end() - 1);
  const int64_t mn = *std::min_element(profile.begin(), profile.end() - 1);
  for (int y = 0; y < h - 1; ++y) profile[y] = mx > mn ? (profile[y] - mn) * 255 / (mx - mn) : 0;
  return profile;
}

// Finds the first and last bar columns of a band from the edge sums in its rows and half a span
// above and below. Marks the band invalid if either end is missing.
void FindBandBarExtent(const Pixels& edges, int w, int h, CodeBandRecord* band) {
  const int s = band->span;
  const int top = std::max(5, band->top - s / 2), end = std::min(h - 5, band->bottom + s / 2);
  std::vector<int64_t> col(w, 0);
  for (int x = 5; x <= w - 6; ++x)
    for (int y = top; y < end; ++y) col[x] += edges[static_cast<size_t>(y) * w + x];
  const int64_t mx = *std::max_element(col.begin(), col.end());
  const double scale = mx > 1022 ? 1022.0 / mx : 1.0;
  std::vector<int> histogram(1024, 0);
  for (int x = 5; x <= w - 6; ++x) ++histogram[std::min(1023, static_cast<int>(col[x] * scale))];
  // L is about the strength of the 31st strongest column, so a few extreme columns can't set the
  // scale. An L of 1000 accepts ends from 400 up to, but not including, 1300; an L of 0 leaves
  // that range empty and the band becomes invalid.
  int L = 0, counted = 0;
  for (int bin = 1023; bin >= 0; --bin) {
    counted += histogram[bin];
    if (counted > 30) {
      L = static_cast<int>(bin / scale);
      break;
    }
  }
  const int64_t lo = 2 * L / 5, hi = 13 * L / 10;
  // Keep only the peak columns of every run above lo.
  for (int x = 5; x <= w - 6;) {
    if (col[x] <= lo) {
      ++x;
      continue;
    }
    int end2 = x;
    int64_t peak = 0;
    while (end2 <= w - 6 && col[end2] > lo) peak = std::max(peak, col[end2++]);
    if (end2 <= w - 6)
      for (int i = x; i < end2; ++i)
        if (col[i] != peak) col[i] = 0;
    x = end2;
  }
  for (int x = 0; x < w; ++x)
    if (col[x] <= lo) col[x] = 0;
  // Groups of columns at most 2s/3 apart.
  struct Group {
    std::vector<int> columns;
  };
  std::vector<Group> groups;
  int previous = -1 << 30;
  for (int x = 5; x <= w - 6; ++x) {
    if (!col[x]) continue;
    if (groups.empty() || x - previous > 2 * s / 3) groups.push_back({});
    groups.back().columns.push_back(x);
    previous = x;
  }
  const auto inRange = [&](int x) { return col[x] >= lo && col[x] < hi; };
  int left = -1, right = -1;
  for (const Group& g : groups) {
    // Groups of six columns or fewer are too small to be a code line and can't set either end. The
    // two ends may come from different groups.
    if (g.columns.size() <= 6) continue;
    for (int x : g.columns)
      if (inRange(x)) {
        left = x;
        break;
      }
    if (left >= 0) break;
  }
  for (auto g = groups.rbegin(); g != groups.rend(); ++g) {
    if (g->columns.size() <= 6) continue;
    for (auto x = g->columns.rbegin(); x != g->columns.rend(); ++x)
      if (inRange(*x)) {
        right = *x;
        break;
      }
    if (right >= 0) break;
  }
  band->left = left;
  band->right = right;
  if (left < 0 || right < 0) band->valid = 0;
}

// Adds a band height above and below and half of one at each side. Rows 100 to 129 and columns 200
// to 800 give left 185, top 70, right 815, bottom 159 on a large enough page; callers take right -
// left and bottom - top as the size.
RECT Inflate(const CodeBandRecord& b, int w, int h) {
  const int hh = b.bottom - b.top + 1;
  return RECT{std::max(2, b.left - hh / 2), std::max(2, b.top - hh), std::min(w, b.right + hh / 2),
              std::min(h, b.bottom + hh)};
}

}  // namespace

// Leaves the bitmap reoriented and in gray, and rect refers to that state. When no band is valid,
// rect keeps the caller's value and the result is still VKIP_OK.
VKIP_API(int) V_CMC7Detection(BitmapRecord* bitmap, RECT* rect, int /*flags*/) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  if (bitmap->pixelHeight < 3) return VKIP_OK;
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  Pixels page;
  VKIP_TRY(ReadPixels(bitmap, &page));
  Pixels copy(page), before(page);
  // Each pass spreads dark pixels one row up and down, so three passes close breaks of up to six
  // rows in a vertical bar. Reading from before limits the spread to one row per pass.
  for (int pass = 0; pass < 3; ++pass) {
    before = copy;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        copy[i] = std::min({before[i - w], before[i], before[i + w]});
      }
  }
  before.clear();
  std::vector<int64_t> profile = BuildRowEdgeProfile(&copy, w, h);
  profile[0] = 0;
  profile[h - 1] = 0;
  for (int64_t& v : profile)
    if (v < 160) v = 0;
  std::vector<CodeBandRecord> bands;
  int start = -1;
  for (int y = 0; y <= h - 2; ++y) {
    if (profile[y]) {
      if (start < 0) start = y;
    } else if (start >= 0) {
      // Runs under 12 rows are dropped. A run from 100 to 129 ends at y = 130 and gets span 29.
      if (y - start >= 12) bands.push_back({start, y - 1, 0, 0, y - 1 - start, 1, 0, 0, 0, 0});
      start = -1;
    }
  }
  // A run still open at the bottom of the page is used only when no other band was found.
  if (bands.empty() && start >= 0 && h - 1 - start >= 11) bands.push_back({start, h - 1, 0, 0, h - 1 - start, 1, 0, 0, 0, 0});

  for (CodeBandRecord& b : bands) FindBandBarExtent(copy, w, h, &b);
  for (CodeBandRecord& b : bands) {
    if (!b.valid) continue;
    const RECT r = Inflate(b, w, h);
    vkip::WorkingBitmap crop;
    VKIP_TRY(vkip::Muted([&] {
      return CropImageCopy(crop.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, r.left, r.top, r.right - r.left, r.bottom - r.top);
    }));
    // The reconstruction works on the crop, so the page's own pixels stay as they are and only the
    // measurements are kept.
    const int rc = V_ReconstructCMC7(crop.get(), &b.meanWidth, &b.charCount, &b.bandHeight, 0);
    if (rc != VKIP_OK) return rc;
    b.widthRatio = b.bandHeight ? b.meanWidth / b.bandHeight : 0.0;
    // With several candidates, each must measure like a code line: a mean width of 24 in a band of
    // 30 rows gives 0.8 and passes, if the character count fits too. A single candidate is
    // accepted without this test.
    if (bands.size() > 1 &&
        !(b.widthRatio >= 0.6 && b.widthRatio <= 1.0 && b.charCount >= 18 && b.charCount <= 60 && b.bandHeight >= 10))
      b.valid = 0;
  }
  const CodeBandRecord* kept = nullptr;
  for (const CodeBandRecord& b : bands)
    if (b.valid) kept = &b;  // the lowest valid band on the page
  if (kept && rect) *rect = Inflate(*kept, w, h);
  return VKIP_OK;
}
