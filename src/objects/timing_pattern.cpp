// Page geometry for OMR capture: the timing bars printed along the left
// and right margins of a sheet, and the test whether straight printed
// edges run along the sides of a rectangle.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_medical.h"
#include "vkipcore_objects.h"
#include "vkipcore_omr.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// Record bounds are inclusive, so left = right = 10 is one pixel wide.
inline int32_t W(const ObjectRecord& o) { return o.right - o.left + 1; }
inline int32_t H(const ObjectRecord& o) { return o.bottom - o.top + 1; }

// Nearly solid and wider than tall: the shape of a timing bar.
inline bool IsBarShaped(const ObjectRecord& o) { return o.density > 0.75f && 1.0f / o.aspect > 1.0f; }

// The median of v[0..n) (sorted in place); an even count takes the mean of
// the two middle values.
float Median(int16_t* v, int n) {
  // n must be at least 1: an empty range would take the even branch and read v[-1].
  std::qsort(v, static_cast<size_t>(n), sizeof(int16_t), vkip::CompareInt16);
  return (n % 2) ? static_cast<float>(v[n / 2]) : (static_cast<float>(v[n / 2 - 1]) + v[n / 2]) / 2.0f;
}

// One strip of the page cut out as its own bitmap.
int CutStrip(BitmapRecord* strip, BitmapRecord* page, int32_t left, int32_t top, int32_t width, int32_t height) {
  // Coordinates are those of the page as it is stored now, so callers turn the page first. A
  // region that came along with the crop is dropped, so that it cannot confine the later steps to
  // part of the strip.
  VKIP_TRY(vkip::Muted([&] { return CropImageCopy(strip, page, VKIP_BITMAP_RECORD_SIZE, left, top, width, height); }));
  if (ImageHasRegion(strip)) ClearImageRegion(strip);
  return VKIP_OK;
}

}  // namespace

namespace vkip {

int CompareInt16(const void* a, const void* b) {
  const int16_t x = *static_cast<const int16_t*>(a), y = *static_cast<const int16_t*>(b);
  return (x > y) - (x < y);
}

// Inverts a row-major matrix in place. Returns 0 and leaves m unchanged when the determinant is
// exactly zero.
int InvertMatrix2x2(double* m) {
  const double det = m[0] * m[3] - m[1] * m[2];
  if (det == 0.0) return 0;
  // m[0] is overwritten before m[3] is computed from it, hence the copy.
  const double a = m[0];
  m[0] = m[3] / det;
  m[3] = a / det;
  m[1] = -m[1] / det;
  m[2] = -m[2] / det;
  return 1;
}

int FitLeastSquaresLine(const int16_t* positions, int n, float* coefficients) {
  double si = 0, sii = 0, sy = 0, siy = 0, count = 0;
  for (int i = 0; i < n; ++i) {
    if (positions[i] < 0) continue;
    count += 1;
    si += i;
    sii += double(i) * i;
    sy += positions[i];
    siy += double(i) * positions[i];
  }
  double normal[4] = {count, si, si, sii};
  if (!InvertMatrix2x2(normal)) return 0;
  coefficients[0] = static_cast<float>(normal[0] * sy + normal[1] * siy);
  coefficients[1] = static_cast<float>(normal[2] * sy + normal[3] * siy);
  return 1;
}

// Fits a line through the medians of three groups of samples, so that a few stray positions hardly
// move it. Only indices with a mask above 13 take part. Returns 1 with a line, 0 without one, or
// the error code when memory runs out.
int FitResistantLine(const uint8_t* mask, const int16_t* positions, int n, float* coefficients) {
  int points = 0;
  for (int i = 0; i < n; ++i) points += mask[i] > 13;
  if (points < 6) return 0;
  ScopedBlock<int16_t> xs(VK_ALLOC(points, sizeof(int16_t)));
  ScopedBlock<int16_t> ys(VK_ALLOC(points, sizeof(int16_t)));
  if (!xs || !ys) return VKIP_ERR_FAIL;
  for (int i = 0, j = 0; i < n; ++i)
    if (mask[i] > 13) {
      xs[j] = static_cast<int16_t>(i);
      ys[j++] = positions[i];
    }
  const int k = points / 3;
  // The outer groups always have equal size: 7 points split 2, 3, 2 and 8 points split 3, 2, 3.
  // With at least 6 points no group is empty, as Median requires.
  const int sizes[3] = {points % 3 == 2 ? k + 1 : k, points % 3 == 1 ? k + 1 : k, points % 3 == 2 ? k + 1 : k};
  float mx[3], my[3];
  for (int g = 0, start = 0; g < 3; start += sizes[g], ++g) {
    // Sorting x and y separately breaks their pairing inside a group, which is harmless because
    // just the medians are used. The groups do not overlap, so one sort leaves the others intact.
    mx[g] = Median(xs.get() + start, sizes[g]);
    my[g] = Median(ys.get() + start, sizes[g]);
  }
  if (std::fabs(mx[0] - mx[2]) < 1e-5f) return 0;
  // The slope comes from the outer groups alone; the middle one only helps to set the height of
  // the line.
  const float b = (my[2] - my[0]) / (mx[2] - mx[0]);
  coefficients[0] = (my[0] + my[1] + my[2]) / 3.0f - b * (mx[0] + mx[1] + mx[2]) / 3.0f;
  coefficients[1] = b;
  return 1;
}

// Sets *flag to 1 when the strongest gradients across the strip lie along one straight line.
// pixelBuffer must hold rowStride * height bytes of 8-bit pixels, and scratch 4 bytes for each
// index along the longer side: two byte arrays, then one of 16-bit positions.
int IsStripStraightEdge(BitmapRecord* strip, uint8_t* pixelBuffer, uint8_t* scratch, int32_t* flag) {
  *flag = 0;
  const int width = strip->pixelWidth, height = strip->pixelHeight;
  // The direction follows from the shape alone; a square strip counts as vertical.
  const bool vertical = height >= width;
  const int L = vertical ? height : width;
  const int stride = strip->rowStride;
  VKIP_TRY(CopyBitmapToBuffer(strip, pixelBuffer));
  uint8_t* largest = scratch;
  uint8_t* smallest = scratch + L;
  int16_t* position = reinterpret_cast<int16_t*>(scratch + 2 * static_cast<size_t>(L));
  std::memset(largest, 0, static_cast<size_t>(L));
  std::memset(smallest, 255, static_cast<size_t>(L));
  for (int i = 0; i < L; ++i) position[i] = -1;

  // The strongest gradient across the strip at every index along it.
  auto p = [&](int y, int x) { return static_cast<int>(pixelBuffer[static_cast<size_t>(y) * stride + x]); };
  // The gradient compares pixels two steps either side, so a border of two is left out in both
  // directions. A strip under five pixels across yields no samples and ends as flat.
  for (int y = 2; y <= height - 3; ++y)
    for (int x = 2; x <= width - 3; ++x) {
      const int g = vertical ? std::abs(p(y, x + 2) - p(y, x - 2)) : std::abs(p(y + 2, x) - p(y - 2, x));
      const int index = vertical ? y : x, at = vertical ? x : y;
      // The strict comparison keeps the first of several equally strong gradients.
      if (g > largest[index]) {
        largest[index] = static_cast<uint8_t>(g);
        position[index] = static_cast<int16_t>(at);
      } else if (largest[index] == 0 && g == 0) {
        position[index] = static_cast<int16_t>(at);
      }
      smallest[index] = static_cast<uint8_t>(std::min<int>(smallest[index], g));
    }

  // A flat strip: nearly every index without any gradient. Such an index
  // holds no edge sample and stays out of the fits.
  int flat = 0;
  for (int i = 0; i < L; ++i)
    if (largest[i] == 0) {
      ++flat;
      position[i] = -1;
    }
  // The two indices at each end are never measured and count as flat. With L = 100, 91 flat
  // indices end the test here, 90 do not.
  if (flat > 0.9 * L) return VKIP_OK;

  // Counts the samples less than 3 pixels from the line, over the same indices that were measured.
  auto inliers = [&](const float* c) {
    int n = 0;
    for (int i = 2; i <= L - 3; ++i)
      if (position[i] >= 0 && std::fabs(c[0] + c[1] * static_cast<float>(i) - position[i]) < 3.0f) ++n;
    return n;
  };
  // With L = 104 the limit is 60, so at least 61 of the 100 inner indices must fit.
  const double needed = 0.6 * (L - 4);
  float c[2];
  if (L > 4 && FitLeastSquaresLine(position + 2, L - 4, c)) {
    c[0] -= 2.0f * c[1];  // the fit counted from index 2
    if (inliers(c) > needed) {
      *flag = 1;
      return VKIP_OK;
    }
  }
  // Strays can pull the least-squares line off a real edge, so the resistant fit gets a second
  // try. It starts at index 0 and needs no shift; the first two indices have gradient 0 and fail
  // its mask.
  if (L > 2) {
    const int r = FitResistantLine(largest, position, L - 2, c);
    if (r < 0) return r;
    if (r == 1 && inliers(c) > needed) *flag = 1;
  }
  return VKIP_OK;
}

// Looks for a vertical row of similar bars in a strip, which is binarized in place. VKIP_OK with a
// null list and count 0 means that no pattern was found; otherwise the caller owns the list,
// sorted by top, with inclusive coordinates relative to the strip.
int FindTimingColumn(BitmapRecord* strip, RECT** list, int32_t* count) {
  *list = nullptr;
  *count = 0;
  if (strip->bitDepth != 8) VKIP_TRY(Muted([&] { return ConvertToGray(strip, 8); }));
  VKIP_TRY(Muted([&] { return V_IntModAutoDocumentBinarization(strip, 50, 0, 0); }));
  ObjectRecord* recs = nullptr;
  int n = 0, tooMany = 0;
  VKIP_TRY(Muted([&] {
    return CollectObjectRecords(strip, &recs, &n, nullptr, nullptr, 0, nullptr, 0, &tooMany, kObjectFilterNone,
                                nullptr, nullptr, 1, 0, 0);
  }));
  ScopedBlock<ObjectRecord> owned(recs);
  if (n == 0) return VKIP_OK;

  ScopedBlock<int32_t> links(VK_ALLOC(2 * static_cast<size_t>(n), sizeof(int32_t)));
  ScopedBlock<int32_t> shaped(VK_ALLOC(n, sizeof(int32_t)));
  if (!links || !shaped) return VKIP_ERR_FAIL;
  // One block holds both link arrays; -1 means no neighbour.
  int32_t* next = links.get();
  int32_t* prev = links.get() + n;
  std::fill(next, next + 2 * static_cast<size_t>(n), -1);
  int ns = 0;
  // Filled from the highest index down, so among equally near bars below, the one with the higher
  // record index wins.
  for (int i = n - 1; i >= 0; --i)
    if (IsBarShaped(recs[i])) shaped[ns++] = i;

  // Each bar-shaped node links to the nearest similar bar below it whose
  // centre lies within its columns.
  for (int a = 0; a < ns; ++a) {
    const ObjectRecord& o = recs[shaped[a]];
    const int32_t hi = H(o), wi = W(o), cyi = (o.top + o.bottom) / 2;
    int best = -1;
    int64_t bestGap = INT64_MAX;
    for (int b = 0; b < ns; ++b) {
      if (b == a) continue;
      const ObjectRecord& q = recs[shaped[b]];
      const int32_t hj = H(q), wj = W(q), cx = (q.left + q.right) / 2;
      // Sizes may differ by less than 30 percent of the upper bar's: a bar 20 high accepts heights
      // 15 to 25.
      if (!(0.7 * hi < hj && hj < 1.3 * hi && 0.7 * wi < wj && wj < 1.3 * wi)) continue;
      if (!(o.left < cx && cx < o.right)) continue;
      const int64_t gap = int64_t((q.top + q.bottom) / 2) - cyi;
      // A link must go down by at least one pixel. This rules out cycles, without which the chain
      // walks below would not be sure to end.
      if (gap >= 1 && gap < bestGap) {
        bestGap = gap;
        best = shaped[b];
      }
    }
    if (best >= 0) {
      next[shaped[a]] = best;
      // Several bars may choose the same bar below, and prev then keeps the last. Head selection
      // only asks whether prev is -1, so that choice does not matter.
      prev[best] = shaped[a];
    }
  }

  // The longest chain of links (the first on equal lengths).
  int head = -1, length = 0;
  for (int i = 0; i < n; ++i) {
    if (prev[i] != -1) continue;
    int len = 1;
    for (int cur = i; next[cur] != -1; cur = next[cur]) {
      prev[next[cur]] = cur;
      ++len;
    }
    if (len > length) {
      length = len;
      head = i;
    }
  }
  // Five bars are the minimum; this also keeps the divisor length - 1 above zero.
  if (length < 5) return VKIP_OK;

  RECT box = {recs[head].left, recs[head].top, recs[head].right, recs[head].bottom};
  // The head counts for the box but not for the average size: a chain of five averages its lower
  // four bars.
  int64_t sumW = 0, sumH = 0;
  for (int cur = next[head]; cur != -1; cur = next[cur]) {
    const ObjectRecord& o = recs[cur];
    box.left = std::min(box.left, o.left);
    box.top = std::min(box.top, o.top);
    box.right = std::max(box.right, o.right);
    box.bottom = std::max(box.bottom, o.bottom);
    sumW += W(o);
    sumH += H(o);
  }
  const int32_t avgW = static_cast<int32_t>(sumW / (length - 1)), avgH = static_cast<int32_t>(sumH / (length - 1));

  // The bars: every component of the bars' size inside the chain's box.
  auto inRange = [](int32_t v, int32_t avg) { return 0.7 * avg - 0.05 < v && v < 1.3 * avg + 0.05; };
  // The chain only supplies the box and the size. Components that it skipped can join here, and a
  // chain member of unusual size can drop out. An average of 10 accepts 7 to 13.
  int bars = 0;
  for (int i = 0; i < n; ++i) {
    const ObjectRecord& o = recs[i];
    const int32_t cx = (o.left + o.right) / 2, cy = (o.top + o.bottom) / 2;
    if (box.left < cx && cx < box.right && box.top < cy && cy < box.bottom && inRange(H(o), avgH) && inRange(W(o), avgW))
      ++bars;
  }
  // The pitch below divides by bars - 1.
  if (bars < 2) return VKIP_OK;
  ScopedBlock<RECT> out(VK_ALLOC(bars, sizeof(RECT)));
  if (!out) return VKIP_ERR_FAIL;
  int k = 0;
  // The test must match the counting loop exactly, because out has room for just that many
  // entries.
  for (int i = n - 1; i >= 0; --i) {
    const ObjectRecord& o = recs[i];
    const int32_t cx = (o.left + o.right) / 2, cy = (o.top + o.bottom) / 2;
    if (box.left < cx && cx < box.right && box.top < cy && cy < box.bottom && inRange(H(o), avgH) && inRange(W(o), avgW))
      out[k++] = RECT{o.left, o.top, o.right, o.bottom};
  }
  // A stable exchange sort by top.
  for (int pass = 0; pass < bars - 1; ++pass)
    for (int i = 0; i < bars - 1 - pass; ++i)
      if (out[i].top > out[i + 1].top) std::swap(out[i], out[i + 1]);

  // The mean distance between tops must also fit above the first bar and below the last. Eleven
  // bars with tops from 100 to 1100 have pitch 100; if the last ends at 1110 in a strip 1200 high,
  // the 90 pixels left reject the pattern.
  const int32_t pitch = (out[bars - 1].top - out[0].top) / (bars - 1);
  if (out[0].top < pitch || strip->pixelHeight - out[bars - 1].bottom < pitch) return VKIP_OK;
  *list = out.release();
  *count = bars;
  return VKIP_OK;
}

}  // namespace vkip

// Searches the outer tenth of the page width on each side. A side without a pattern gets a null
// list and count 0, and the call still succeeds. Rectangles are in pixels of the page's top-left
// view.
VKIP_API(int) V_DetectOMRTimingPattern(BitmapRecord* bitmap, TimingPatternResult** result) {
  VKIP_TRY(vkip::CheckOmrPage(bitmap, result != nullptr));
  vkip::ExportFrame frame;
  VKIP_TRY(frame.TurnToTopLeftAndKeep(bitmap));
  ScopedBlock<TimingPatternResult> res(VK_ALLOC_ZEROED(1, sizeof(TimingPatternResult)));
  if (!res) {
    *result = nullptr;
    return VKIP_ERR_FAIL;
  }
  const int32_t pw = bitmap->pixelWidth, ph = bitmap->pixelHeight;
  // A page 2550 wide gives strips of 255, the right one starting at 2295.
  const int32_t s = static_cast<int32_t>(0.1 * pw);
  RECT* lists[2] = {nullptr, nullptr};
  int32_t counts[2] = {0, 0};
  int r = VKIP_OK;
  for (int side = 0; side < 2 && r == VKIP_OK; ++side) {
    WorkingBitmap strip;
    r = CutStrip(strip.get(), bitmap, side == 0 ? 0 : pw - s, 0, s, ph);
    if (r == VKIP_OK) r = vkip::FindTimingColumn(strip.get(), &lists[side], &counts[side]);
  }
  if (r != VKIP_OK) {
    // The left list may already exist when the right side fails, and nothing else owns it yet.
    for (RECT* l : lists)
      if (l) VK_FREE(l);
    *result = nullptr;
    return r;
  }
  // Strips span the full height, so only x needs moving from strip to page coordinates.
  for (int32_t i = 0; i < counts[1]; ++i) {
    lists[1][i].left += pw - s;
    lists[1][i].right += pw - s;
  }
  // From here the result owns both lists.
  res.get()->leftPattern = lists[0];
  res.get()->rightPattern = lists[1];
  res.get()->leftCount = counts[0];
  res.get()->rightCount = counts[1];
  *result = res.release();
  return VKIP_OK;
}

// Reports in edges, as left, top, right, bottom, whether a straight edge runs along each side of
// the inclusive rectangle. The bitmap itself becomes 8-bit gray in view 1 and stays so; the
// rectangle refers to that view.
VKIP_API(int) IsRectsAligned(BitmapRecord* bitmap, int32_t left, int32_t top, int32_t right, int32_t bottom,
                             int32_t* edges) {
  VKIP_TRY(vkip::CheckOmrPage(bitmap, edges != nullptr));
  if (left == 0 && right == 0) return VKIP_ERR_PARAM;

  vkip::CallbackMute mute;
  if (bitmap->bitDepth != 8 || !IsGrayImage(bitmap)) VKIP_TRY(ConvertToGray(bitmap, 8));
  if (bitmap->viewCode != 1) VKIP_TRY(ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1));

  const int64_t w = int64_t(right) - left + 1, h = int64_t(bottom) - top + 1;
  // Half the strip thickness, with height weighing twice as much as width. A rectangle 1000 wide
  // and 500 high gives (4 + 40) / 2 = 22, so strips are 45 pixels across before clipping.
  const int64_t m = (4 + static_cast<int64_t>(0.5 * (0.08 * static_cast<double>(h) + 0.04 * static_cast<double>(w)))) / 2;
  const int64_t pw = bitmap->pixelWidth, ph = bitmap->pixelHeight;
  // Inclusive bounds in 64 bits, so that moving a side by m cannot overflow before clipping.
  struct Strip {
    int64_t l, t, r, b;
  };
  Strip strips[4] = {{left - m, top, left + m, bottom},
                     {right - m, top, right + m, bottom},
                     {left, top - m, right, top + m},
                     {left, bottom - m, right, bottom + m}};
  int64_t bufferBytes = 1, longest = 1;
  for (Strip& s : strips) {
    s.l = std::max<int64_t>(s.l, 0);
    s.t = std::max<int64_t>(s.t, 0);
    s.r = std::min(s.r, pw - 1);
    s.b = std::min(s.b, ph - 1);
    // One strip wholly off the page fails the call, before edges is written.
    if (s.r < s.l || s.b < s.t) return VKIP_ERR_PARAM;
    const int64_t sw = s.r - s.l + 1, sh = s.b - s.t + 1;
    // Both buffers are sized for the largest strip and reused for all four.
    bufferBytes = std::max<int64_t>(bufferBytes, int64_t(VkbRowStride(static_cast<int32_t>(sw), 8)) * sh);
    longest = std::max(longest, std::max(sw, sh));
  }
  std::memset(edges, 0, 4 * sizeof(int32_t));
  ScopedBlock<uint8_t> pixels(VK_ALLOC(static_cast<size_t>(bufferBytes), 1));
  ScopedBlock<uint8_t> scratch(VK_ALLOC(4 * static_cast<size_t>(longest), 1));
  if (!pixels || !scratch) return VKIP_ERR_FAIL;

  int32_t found[4] = {0, 0, 0, 0};
  for (int k = 0; k < 4; ++k) {
    const Strip& s = strips[k];
    WorkingBitmap strip;
    VKIP_TRY(CutStrip(strip.get(), bitmap, static_cast<int32_t>(s.l), static_cast<int32_t>(s.t),
                      static_cast<int32_t>(s.r - s.l + 1), static_cast<int32_t>(s.b - s.t + 1)));
    // The copy into pixels is given no buffer size, so the real stride of the crop is checked
    // first.
    if (int64_t(strip->rowStride) * strip->pixelHeight > bufferBytes) return VKIP_ERR_FAIL;
    VKIP_TRY(vkip::IsStripStraightEdge(strip.get(), pixels.get(), scratch.get(), &found[k]));
  }
  // Strips run left, right, top, bottom, while edges wants top second, so the middle two swap.
  edges[0] = found[0];
  edges[1] = found[2];
  edges[2] = found[1];
  edges[3] = found[3];
  return VKIP_OK;
}
