// Linear zone rendering: the contrast of a zone stretched row by row against
// a local window, and every row redrawn as clean black bars on white, each
// bar bounded where the grey profile crosses half-way between its valley and
// the peaks beside it.
#include <algorithm>
#include <cstring>

#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"

// Squares each grey value and divides it by a local threshold, so values below the threshold sink
// and values above it rise towards 255. The threshold comes from the darkest and lightest grey of
// the 2k columns around, tracked in a histogram that slides along the row. Other depths than 8
// bits and pages narrower than 20 columns return success unchanged.
int NormalizeZoneContrast(BitmapRecord* bitmap, RECT zone) {
  if (bitmap == nullptr || bitmap->bitDepth != 8) return VKIP_OK;
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const int k = static_cast<int>(W / 1000.0 * 50);
  // Keeps k columns free on both sides, so the window from x - k to x + k - 1 stays inside the
  // row.
  const int xs = std::max<int>(k + 1, zone.left), xe = std::min<int>(W - k - 1, zone.right);
  if (xs > xe || k < 1) return VKIP_OK;
  vkip::ScopedBlock<uint8_t> a(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 1, 1));
  vkip::ScopedBlock<uint8_t> o(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 1, 1));
  if (!a || !o) return VKIP_ERR_FAIL;
  for (int y = std::max<int>(zone.top, 0); y < std::min<int>(zone.bottom, H); ++y) {
    VKIP_TRY(ReadImageRow(bitmap, a.get(), y, bitmap->rowStride));
    // Columns the loop does not reach, xs itself among them, keep their old grey through this
    // copy.
    std::memcpy(o.get(), a.get(), static_cast<size_t>(bitmap->rowStride));
    int hist[256] = {0};
    for (int x = xs - k; x < xs + k; ++x) ++hist[a[x]];
    int mx = 255, mn = 0;
    while (mx > 0 && hist[mx] == 0) --mx;
    while (mn < 255 && hist[mn] == 0) ++mn;
    for (int x = xs + 1; x < xe; ++x) {
      // For k = 50 and x = 200, column 149 leaves the window and column 249 enters it.
      const int out = a[x - k - 1], in = a[x + k - 1];
      --hist[out];
      ++hist[in];
      if (in > mx) mx = in;
      if (in < mn) mn = in;
      while (mx > 0 && hist[mx] == 0) --mx;
      while (mn < 255 && hist[mn] == 0) ++mn;
      const int M = std::max(mx, 50);
      // A window of little contrast gets the fixed threshold 100. With extremes 40 and 220 the
      // threshold is 130: grey 60 becomes 27, and grey 200 becomes 307, cut to 255.
      const int threshold = M - mn >= 80 ? (M + mn) / 2 : 100;
      o[x] = static_cast<uint8_t>(std::min(255, a[x] * a[x] / std::max(threshold, 1)));
    }
    VKIP_TRY(WriteImageRow(bitmap, o.get(), y, bitmap->rowStride));
  }
  return VKIP_OK;
}

namespace {

// Clears the mark at x and along the plateau of equal values on both sides.
void ClearPlateau(const uint8_t* row, uint8_t* marks, int width, int x) {
  const uint8_t v = row[x];
  marks[x] = 0;
  for (int i = x - 1; i >= 0 && row[i] == v; --i) marks[i] = 0;
  for (int i = x + 1; i < width && row[i] == v; ++i) marks[i] = 0;
}

// Each run of marks becomes one mark at its middle; answers their number.
int CentreRuns(uint8_t* marks, int width) {
  int n = 0;
  for (int x = 0; x < width;) {
    if (!marks[x]) {
      ++x;
      continue;
    }
    int e = x;
    while (e + 1 < width && marks[e + 1]) ++e;
    for (int i = x; i <= e; ++i) marks[i] = 0;
    // A run from 4 to 7 leaves its mark at 5; the scan resumes behind the run, so the new mark is
    // not met again.
    marks[(x + e) / 2] = 1;
    ++n;
    x = e + 1;
  }
  return n;
}

// Starts with every column marked and strikes out those with a strictly lower (minima) or higher
// (maxima) neighbour, together with their plateau. The plateaus and single pixels that remain are
// reduced to their middles.
template <bool kMinima>
int MarkExtrema(const uint8_t* row, uint8_t* marks, int width) {
  if (width <= 0) return 0;
  std::memset(marks, 1, static_cast<size_t>(width));
  for (int x = 1; x < width - 1; ++x) {
    const bool cleared = kMinima ? (row[x - 1] < row[x] || row[x + 1] < row[x])
                                 : (row[x - 1] > row[x] || row[x + 1] > row[x]);
    if (cleared) ClearPlateau(row, marks, width, x);
  }
  marks[0] = 0;
  marks[width - 1] = 0;
  return CentreRuns(marks, width);
}

// Fills the stretches of one kind of misplaced extremum (dark maxima inside
// bars, light minima inside spaces) with the smaller value of the bounding
// extrema of the other kind. True when anything was filled.
bool FlattenRuns(uint8_t* row, int width, const uint8_t* inner, const uint8_t* outer, bool darkMaxima) {
  bool filled = false;
  for (int x = 0; x < width; ++x) {
    if (!inner[x] || (darkMaxima ? row[x] > 30 : row[x] < 170)) continue;
    int last = x;
    for (int i = x + 1; i < width; ++i) {
      if (outer[i]) break;
      if (inner[i] && (darkMaxima ? row[i] <= 30 : row[i] >= 170)) last = i;
    }
    int lo = 0;
    for (int i = x - 1; i >= 0; --i)
      if (outer[i]) {
        lo = i;
        break;
      }
    int hi = width - 1;
    for (int i = last + 1; i < width; ++i)
      if (outer[i]) {
        hi = i;
        break;
      }
    // Between minima of 10 and 18, a dark maximum of 25 disappears under the value 10. The
    // bounding columns themselves are not overwritten.
    const uint8_t v = std::min(row[lo], row[hi]);
    for (int i = lo + 1; i < hi; ++i) row[i] = v;
    filled = filled || hi - lo > 1;
    x = hi - 1;
  }
  return filled;
}

}  // namespace

int MarkLocalMinima(const uint8_t* row, uint8_t* marks, int width) { return MarkExtrema<true>(row, marks, width); }
void MarkLocalMaxima(const uint8_t* row, uint8_t* marks, int width) { MarkExtrema<false>(row, marks, width); }

// Returns 1 for a redrawn row and 0 for one with fewer than 10 minima, which is made white. The
// three scratch arrays need width elements each.
int RebuildBarRow(uint8_t* row, int width, uint8_t* minima, uint8_t* maxima, int32_t* edges) {
  if (MarkLocalMinima(row, minima, width) < 10) {
    std::memset(row, 255, static_cast<size_t>(width));
    return 0;
  }
  MarkLocalMaxima(row, maxima, width);
  bool filled = FlattenRuns(row, width, maxima, minima, true);
  // The call stands first in the expression so that it runs even when the first pass already
  // filled something.
  filled = FlattenRuns(row, width, minima, maxima, false) || filled;
  if (filled) {
    MarkLocalMinima(row, minima, width);
    MarkLocalMaxima(row, maxima, width);
  }
  std::memset(edges, 0, sizeof(int32_t) * static_cast<size_t>(width));
  int p = -1;  // nearest maximum to the left
  for (int m = 0; m < width; ++m) {
    if (maxima[m]) p = m;
    if (!minima[m] || p < 0) continue;
    int q = -1;
    for (int i = m + 1; i < width; ++i)
      if (maxima[i]) {
        q = i;
        break;
      }
    if (q < 0) break;
    const int vm = row[m], vp = row[p], vq = row[q];
    int tl, tr;
    // When one peak rises at least twice as far as the other, the lower peak sets the level for
    // both sides. A valley of 20 between peaks of 220 and 100 gives 60 twice; between 200 and 160
    // it gives 110 and 90.
    const int up = vp - vm, uq = vq - vm;
    // A zero rise counts as an infinitely steep ratio on the other side.
    if (uq == 0 ? up > 0 : up / uq >= 2) {
      tl = tr = (vm + vq) / 2;
    } else if (up == 0 ? uq > 0 : uq / up >= 2) {
      tl = tr = (vm + vp) / 2;
    } else {
      tl = (vm + vp) / 2;
      tr = (vm + vq) / 2;
    }
    // The half-way column stands when no column short of the peak rises above the level.
    int le = (m + p) / 2;
    for (int i = m - 1; i > p; --i)
      if (row[i] > tl) {
        le = i;
        break;
      }
    int re = (m + q) / 2;
    for (int i = m + 1; i < q; ++i)
      if (row[i] > tr) {
        re = i;
        break;
      }
    edges[le] = 1;
    edges[re] = 1;
  }
  const int limit = width / 10;
  int open = -1;
  for (int x = 0; x < width; ++x) {
    if (!edges[x]) continue;
    if (open < 0) {
      open = x;
      continue;
    }
    // Edges are taken in pairs as the two sides of a bar, and a pair wider than a tenth of the row
    // is dropped unless it opens at column 0.
    if (x - open > limit && open != 0) edges[open] = edges[x] = 0;
    open = -1;
  }
  uint8_t colour = 255;
  for (int x = 0; x < width; ++x) {
    // The edge column already takes the new colour: edges at 4 and 7 draw columns 4 to 6 black.
    if (edges[x]) colour = colour == 255 ? 0 : 255;
    row[x] = colour;
  }
  return 1;
}

// Returns 1 when at least one row was redrawn with bars, 0 when none was, or an error code.
int RebuildBarRows(BitmapRecord* bitmap, RECT zone) {
  if (bitmap == nullptr || bitmap->bitDepth != 8) return 0;
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const int t = std::max<int>(zone.top, 1), b = std::min<int>(H - 1, zone.bottom);
  const size_t stride = static_cast<size_t>(bitmap->rowStride);
  if (W < 1 || t >= b) return 0;
  vkip::ScopedBlock<uint8_t> rows(VK_ALLOC(3 * stride + 1, 1));
  vkip::ScopedBlock<uint8_t> smooth(VK_ALLOC(stride + 1, 1));
  vkip::ScopedBlock<uint8_t> minima(VK_ALLOC(static_cast<size_t>(W), 1));
  vkip::ScopedBlock<uint8_t> maxima(VK_ALLOC(static_cast<size_t>(W), 1));
  vkip::ScopedBlock<int32_t> edges(VK_ALLOC(static_cast<size_t>(W), sizeof(int32_t)));
  vkip::ScopedBlock<int32_t> sums(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  if (!rows || !smooth || !minima || !maxima || !edges || !sums) return VKIP_ERR_FAIL;
  // Rows y - 1 .. y + 1 kept as read: results are written one row above the
  // centre while later windows still need the original rows.
  auto slot = [&](int y) { return rows.get() + static_cast<size_t>(y % 3) * stride; };
  for (int y = t - 1; y <= t; ++y) {
    VKIP_TRY(ReadImageRow(bitmap, slot(y), y, bitmap->rowStride));
    for (int x = 0; x < W; ++x) sums[x] += slot(y)[x];
  }
  std::memcpy(smooth.get(), slot(t), stride);
  int any = 0;
  for (int y = t; y < b; ++y) {
    VKIP_TRY(ReadImageRow(bitmap, slot(y + 1), y + 1, bitmap->rowStride));
    for (int x = 0; x < W; ++x) sums[x] += slot(y + 1)[x];
    for (int x = 3; x < W - 2; ++x)
      smooth[x] = static_cast<uint8_t>((sums[x - 2] + sums[x - 1] + sums[x] + sums[x + 1] + sums[x + 2]) / 15);
    // Row y - 1 must leave the sums now, because the next pass reads row y + 2 into the same slot.
    for (int x = 0; x < W; ++x) sums[x] -= slot(y - 1)[x];
    if (RebuildBarRow(smooth.get(), W, minima.get(), maxima.get(), edges.get()) == 1) any = 1;
    VKIP_TRY(WriteImageRow(bitmap, smooth.get(), y - 1, bitmap->rowStride));
  }
  return any;
}
