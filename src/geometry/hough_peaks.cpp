// Straight-line peaks of a document edge map.
//
// Every edge pixel votes once into an accumulator of 180 whole-degree
// angles by R signed distances from the picture's centre, at the angle of
// its gradient folded into 0..179. A 7 x 7 peak-enhancing filter (a centre
// of 25 against a ring of 24, across the angle wrap: angle a at distance p
// is angle a + 180 at distance -p) sharpens the votes, a threshold relative
// to the largest cell keeps the strong cells, and these become a list of
// peaks, strongest first, each at least 6 cells from every stronger one.
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

constexpr int32_t kAngles = 180;

// The weights sum to 25 - 24 = 1, so a flat patch of votes keeps its value instead of dropping to
// zero. The interior loop of EnhanceHoughAccumulator spells out the same weights by hand, so a
// change here must be made there too.
constexpr int32_t kFilter[7][7] = {
    {-1, -1, -1, -1, -1, -1, -1}, {-1, 0, 0, 0, 0, 0, -1}, {-1, 0, 2, 3, 2, 0, -1}, {-1, 0, 3, 5, 3, 0, -1},
    {-1, 0, 2, 3, 2, 0, -1},      {-1, 0, 0, 0, 0, 0, -1}, {-1, -1, -1, -1, -1, -1, -1}};

// Opposite gradients describe the same line, so a negative direction moves up by half a turn: -90
// becomes 90. Results above 179, such as 179.6, are held at 179 rather than wrapped to 0, so the
// rounded column stays inside the accumulator.
inline float FoldDirection(float d) {
  if (d < 0.0f) d = (d + 360.0f) - 180.0f;
  if (d > 179.0f) d = 179.0f;
  return d;
}

inline float SingleSin(double t) { return static_cast<float>(std::sin(t)); }
inline float SingleCos(double t) { return static_cast<float>(std::cos(t)); }

// One vote of the pixel (x, y) at folded direction d.
inline void Vote(float* acc, int32_t rows, float diag, int32_t x, int32_t y, int32_t cx, int32_t cy, float d) {
  // The product is formed in float and only then widened; computing it in double could move a
  // borderline vote to the next row.
  const double t = static_cast<double>(d * 3.1416f / 180.0f);
  const float p = SingleSin(t) * static_cast<float>(y - cy) + SingleCos(t) * static_cast<float>(x - cx);
  // Adding diag shifts signed distances to non-negative rows. For a 3 x 4 picture diag is 5 and
  // there are 11 rows: p = -5 falls in row 0, p = 0 in row 5 and p = 5 in row 10.
  const int32_t row = static_cast<int32_t>(p - (-diag) + 0.49999f);
  const int32_t col = static_cast<int32_t>(d - 0.0f + 0.49999f);
  if (row < 0 || row >= rows || col < 0 || col >= kAngles) return;
  acc[static_cast<size_t>(row) * kAngles + col] += 1.0f;
}

// Plain and wrap distances of two cells, both at least 6.
bool FarApart(int32_t col, int32_t row, int32_t pcol, int32_t prow, int32_t mirror) {
  const float dr = static_cast<float>(row - prow), dc = static_cast<float>(col - pcol);
  if (static_cast<float>(std::sqrt(static_cast<double>(dr * dr + dc * dc))) < 6.0f) return false;
  float wc, wr;
  // Columns 0..5 and 174..179 are neighbours across the wrap, where a row has to be mirrored
  // before it is compared. Columns 2 and 178 are 180 + 2 - 178 = 4 apart.
  if (col < 6 && pcol > kAngles - 7) {
    wc = static_cast<float>(180 + col - pcol);
    wr = static_cast<float>(mirror - row - prow);
  } else if (pcol < 6 && col > kAngles - 7) {
    wc = static_cast<float>(col - pcol - 180);
    wr = static_cast<float>(row - mirror + prow);
  } else {
    return true;
  }
  return static_cast<float>(std::sqrt(static_cast<double>(wr * wr + wc * wc))) >= 6.0f;
}

}  // namespace

float HoughDiagonal(int32_t w, int32_t h) {
  // The squares are summed in 64 bits because a side above 46340 would overflow a 32-bit product.
  const float sum = static_cast<float>(static_cast<int64_t>(w) * w + static_cast<int64_t>(h) * h);
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

int32_t HoughRows(float diag) { return static_cast<int32_t>((diag - (-diag)) + 1.0f + 0.5f); }

// Bottom-up merge sort, ascending by the float at the start of each record. The temporary buffer
// must hold count records and must not overlap them; with a count of 0 or 1 nothing is touched.
void MergeSortByKey(int32_t count, void* records, void* temporary, size_t size) {
  uint8_t* a = static_cast<uint8_t*>(records);
  uint8_t* t = static_cast<uint8_t*>(temporary);
  auto key = [size](const uint8_t* base, int32_t i) {
    float k;
    std::memcpy(&k, base + static_cast<size_t>(i) * size, sizeof(float));
    return k;
  };
  for (int32_t width = 1; width < count; width *= 2) {
    for (int32_t k = 0; k < count; k += 2 * width) {
      // Both bounds are clipped to count, so a last run without a partner has mid == end and is
      // simply copied.
      const int32_t mid = k + width < count ? k + width : count;
      const int32_t end = k + 2 * width < count ? k + 2 * width : count;
      int32_t i = k, j = mid, o = k;
      while (i < mid && j < end) {
        // Ties take the left record, which keeps equal keys in their input order.
        if (key(a, j) >= key(a, i))
          std::memcpy(t + static_cast<size_t>(o++) * size, a + static_cast<size_t>(i++) * size, size);
        else
          std::memcpy(t + static_cast<size_t>(o++) * size, a + static_cast<size_t>(j++) * size, size);
      }
      if (i < mid) std::memcpy(t + static_cast<size_t>(o) * size, a + static_cast<size_t>(i) * size, (mid - i) * size), o += mid - i;
      if (j < end) std::memcpy(t + static_cast<size_t>(o) * size, a + static_cast<size_t>(j) * size, (end - j) * size);
    }
    // Each pass reads from the records, so the merged runs go back before the width doubles; the
    // result therefore always ends in the caller's buffer.
    std::memcpy(a, t, static_cast<size_t>(count) * size);
  }
}

// Both work and peaks need room for capacity records, since every positive cell may turn out to be
// a peak. Positive cells beyond capacity are dropped in scan order, whatever their strength. The
// wrap tests in FarApart assume that width equals kAngles.
int CollectHoughPeaks(const float* map, int32_t width, int32_t height, HoughPeak* work, int32_t capacity,
                      int32_t /*radius*/, HoughPeak* peaks, int32_t* count) {
  std::memset(work, 0, static_cast<size_t>(capacity) * sizeof(HoughPeak));
  int32_t cells = 0;
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c) {
      const float v = map[static_cast<size_t>(r) * width + c];
      if (v > 0.0f && cells < capacity) work[cells++] = {v, c, r};
    }
  *count = 0;
  if (cells == 0) return VKIP_OK;
  ScopedBlock<HoughPeak> temporary(VK_ALLOC(static_cast<size_t>(capacity), sizeof(HoughPeak)));
  if (!temporary) return VKIP_ERR_FAIL;
  MergeSortByKey(cells, work, temporary.get());
  temporary.reset();

  // Accepted peaks are flagged in a grid of the map, so that each record
  // is tested only against the peaks that can lie closer than 6 cells: the
  // 11 x 11 cells around it and, near the angle wrap, around its mirror.
  ScopedBlock<uint8_t> taken(VK_ALLOC_ZEROED(static_cast<size_t>(width) * height, 1));
  if (!taken) return VKIP_ERR_FAIL;
  const int32_t mirror = 2 * (height / 2);
  auto near = [&](int32_t col, int32_t row) {
    // A cell 6 or more away along either axis is already far enough, so offsets up to 5 cover
    // every possible conflict.
    for (int32_t r = row - 5; r <= row + 5; ++r) {
      if (r < 0 || r >= height) continue;
      for (int32_t c = col - 5; c <= col + 5; ++c)
        if (c >= 0 && c < width && taken[static_cast<size_t>(r) * width + c] && !FarApart(col, row, c, r, mirror))
          return true;
    }
    if (col < 6 || col > width - 7) {
      const int32_t c0 = col < 6 ? width - 7 + 1 : 0, c1 = col < 6 ? width - 1 : 5;
      // With mirror 100, a record at column 1, row 40 searches columns 174..179 in rows 55..65. A
      // peak accepted at column 178, row 61 is 3 columns and 1 row away, so the record is
      // rejected.
      const int32_t mr = mirror - row;
      for (int32_t r = mr - 5; r <= mr + 5; ++r) {
        if (r < 0 || r >= height) continue;
        for (int32_t c = c0; c <= c1; ++c)
          if (taken[static_cast<size_t>(r) * width + c] && !FarApart(col, row, c, r, mirror)) return true;
      }
    }
    return false;
  };
  int32_t n = 0;
  // The sort is ascending, so walking backwards visits the strongest first, and among equal values
  // the one scanned last. Rejected records are not flagged and so suppress nothing.
  for (int32_t k = cells - 1; k >= 0; --k) {
    const HoughPeak& p = work[k];
    if (n > 0 && near(p.angleIndex, p.distanceIndex)) continue;
    peaks[n++] = p;
    taken[static_cast<size_t>(p.distanceIndex) * width + p.angleIndex] = 1;
  }
  *count = n;
  return VKIP_OK;
}

int EnhanceHoughAccumulator(float* acc, int32_t rows) {
  const size_t cells = static_cast<size_t>(rows) * kAngles;
  ScopedBlock<float> copy(VK_ALLOC(cells, sizeof(float)));
  if (!copy) return VKIP_ERR_FAIL;
  const float* B = copy.get();
  // The filter writes its result in place, so neighbours must be read from a copy of the
  // unfiltered votes.
  std::memcpy(copy.get(), acc, cells * sizeof(float));
  const int32_t mirror = 2 * (rows / 2);
  // The first and last three rows have no full neighbourhood and keep their raw votes.
  for (int32_t r = 3; r <= rows - 4; ++r) {
    float* out = acc + static_cast<size_t>(r) * kAngles;
    // Interior: centre, edge and diagonal neighbours and the 24-cell ring.
    for (int32_t c = 3; c <= kAngles - 4; ++c) {
      const float* m = B + static_cast<size_t>(r) * kAngles + c;
      const float* u1 = m - kAngles;
      const float* d1 = m + kAngles;
      float ring = 0.0f;
      const float* u3 = m - 3 * kAngles;
      const float* d3 = m + 3 * kAngles;
      for (int32_t j = -3; j <= 3; ++j) ring += u3[j] + d3[j];
      // The corners are already in the two outer rows, so the sides add only five cells each: 14 +
      // 10 = 24.
      for (int32_t i = -2; i <= 2; ++i) ring += m[i * kAngles - 3] + m[i * kAngles + 3];
      const float sum = 5.0f * m[0] + 3.0f * (m[-1] + m[1] + u1[0] + d1[0]) + 2.0f * (u1[-1] + u1[1] + d1[-1] + d1[1]) - ring;
      // Negative responses become zero, so a cell outweighed by its ring cannot become a peak.
      out[c] = sum > 0.0f ? sum : 0.0f;
    }
    // The three columns at each end read across the angle wrap.
    for (int32_t c : {0, 1, 2, kAngles - 3, kAngles - 2, kAngles - 1}) {
      float sum = 0.0f;
      for (int32_t i = 0; i < 7; ++i) {
        for (int32_t j = 0; j < 7; ++j) {
          if (kFilter[i][j] == 0) continue;
          int32_t rr = r + i - 3, cc = c + j - 3;
          if (cc < 0 || cc > kAngles - 1) {
            cc += cc < 0 ? kAngles : -kAngles;
            rr = mirror - rr;
            if (rr < 0 || rr > rows - 1) {
              // With an even row count, row 0 mirrors to row number rows, one past the end, and
              // the last row is read instead. The column is already in range after the wrap.
              cc = cc < 0 ? 0 : cc > kAngles - 1 ? kAngles - 1 : cc;
              rr = rr < 0 ? 0 : rows - 1;
            }
          }
          sum += static_cast<float>(kFilter[i][j]) * B[static_cast<size_t>(rr) * kAngles + cc];
        }
      }
      out[c] = sum > 0.0f ? sum : 0.0f;
    }
  }
  return VKIP_OK;
}

// Zeroes the cells below the threshold and returns how many reach it, or -1 with the accumulator
// unchanged when more than 3000 remain. Only the variant with given directions has that limit.
int32_t ThresholdHoughAccumulator(float* acc, int32_t rows, int floatVariant, int searchMode) {
  const size_t cells = static_cast<size_t>(rows) * kAngles;
  float largest = 0.0f;
  for (size_t i = 0; i < cells; ++i)
    if (acc[i] > largest) largest = acc[i];
  auto surviving = [&](float t) {
    int64_t n = 0;
    for (size_t i = 0; i < cells; ++i) n += acc[i] >= t ? 1 : 0;
    return n;
  };
  float t = largest * (floatVariant ? 0.04f : 0.05f);
  int64_t n = surviving(t);
  if (!floatVariant) {
    // Search mode allows up to three raises by half, taking the threshold from 5% of the largest
    // cell to 7.5%, 11.25% and about 16.9%.
    const int levels = searchMode ? 4 : 1;
    for (int level = 1; level < levels && n > 3000; ++level) {
      t = t * 1.5f;
      n = surviving(t);
    }
    if (n > 3000) return -1;
  }
  for (size_t i = 0; i < cells; ++i)
    if (acc[i] < t) acc[i] = 0.0f;
  return static_cast<int32_t>(n);
}

// A null directions pointer selects the float variant, which derives angles from gx and gy;
// otherwise those two are not read and directions is folded in place at the edge pixels. On
// success the caller owns the list in peaks. When there are no peaks, or too many cells, peaks
// stays null and count 0.
int FindHoughPeaks(const uint8_t* map, float* directions, const float* gx, const float* gy, int32_t w,
                   int32_t h, int searchMode, HoughPeak** peaks, int32_t* count, float* folded) {
  *peaks = nullptr;
  *count = 0;
  const size_t total = static_cast<size_t>(w) * h;
  const int32_t cx = w / 2, cy = h / 2;
  const float diag = HoughDiagonal(w, h);
  const int32_t rows = HoughRows(diag);
  const bool floatVariant = directions == nullptr;
  ScopedBlock<float> accumulator(VK_ALLOC_ZEROED(static_cast<size_t>(rows) * kAngles, sizeof(float)));
  if (!accumulator) return VKIP_ERR_FAIL;
  float* acc = accumulator.get();

  if (!floatVariant) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const size_t i = static_cast<size_t>(y) * w + x;
        if (map[i] != 0) continue;
        const float d = FoldDirection(directions[i]);
        directions[i] = d;
        Vote(acc, rows, diag, x, y, cx, cy, d);
      }
  } else {
    // Only the edge pixels' directions are formed and read.
    ScopedBlock<float> own;
    // A caller's buffer receives the folded directions; without one a local block serves. Entries
    // of pixels off the edges are never written.
    float* dir = folded;
    if (!dir) {
      own.reset(VK_ALLOC(total, sizeof(float)));
      if (!own) return VKIP_ERR_FAIL;
      dir = own.get();
    }
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = map + static_cast<size_t>(y) * w;
      // A zero byte marks an edge pixel, so memchr jumps from one to the next. After a match in
      // the last column the remaining length is 0 and the search ends the row.
      for (const uint8_t* at = row; (at = static_cast<const uint8_t*>(std::memchr(at, 0, static_cast<size_t>(row + w - at)))); ++at) {
        const int32_t x = static_cast<int32_t>(at - row);
        const size_t i = static_cast<size_t>(y) * w + x;
        dir[i] = FoldDirection(
            static_cast<float>(std::atan2(static_cast<double>(gy[i]), static_cast<double>(gx[i]))) * 180.0f / 3.1416f);
        Vote(acc, rows, diag, x, y, cx, cy, dir[i]);
      }
    }
  }

  if (EnhanceHoughAccumulator(acc, rows) != VKIP_OK) return VKIP_ERR_FAIL;
  const int32_t n = ThresholdHoughAccumulator(acc, rows, floatVariant ? 1 : 0, searchMode);
  if (n < 0) return 0;
  // The threshold step counted the surviving cells, so n records are enough for both lists; the
  // minimum of 1 avoids an empty allocation.
  ScopedBlock<HoughPeak> work(VK_ALLOC(static_cast<size_t>(n > 0 ? n : 1), sizeof(HoughPeak)));
  ScopedBlock<HoughPeak> list(VK_ALLOC(static_cast<size_t>(n > 0 ? n : 1), sizeof(HoughPeak)));
  if (!work || !list) return VKIP_ERR_FAIL;
  int32_t found = 0;
  if (CollectHoughPeaks(acc, kAngles, rows, work.get(), n, 6, list.get(), &found) != VKIP_OK) return VKIP_ERR_FAIL;
  if (found == 0) return 0;
  *peaks = list.release();
  *count = found;
  return VKIP_OK;
}
