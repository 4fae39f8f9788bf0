// The page detectors of zoning on an 8-bit grey page: one large block of
// ink (a form or a table frame) found from the projection profiles, and the
// dark bands along the left and right page edges.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "vkipcore.h"
#include "vkipcore_autolines.h"
#include "vkipcore_frame.h"

namespace vkip {

namespace {

// The checks of the zoning page detectors, in their order.
int CheckDetectorPage(const BitmapRecord* page) {
  VKIP_TRY(CheckBitmap(page, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  VKIP_TRY(CheckFormat(page));
  if (!IsAddressable(page)) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(CheckUnsigned(page));
  VKIP_TRY(CheckDepth(page, {8}));
  return GetGrayRampKind(page) == 0 ? VKIP_ERR_PALETTE : VKIP_OK;
}

// Sums of a profile over 200 bins of n / 200 entries (bounds accumulated
// in single precision).
void Bin200(const uint32_t* profile, int32_t n, uint64_t* bins) {
  const float step = n / 200.0f;
  float from = 0;
  for (int k = 0; k < 200; ++k) {
    const float to = from + step;
    const uint32_t a = static_cast<uint32_t>(from), b = static_cast<uint32_t>(std::min(static_cast<float>(n), to));
    uint64_t s = 0;
    for (uint32_t i = a; i < b; ++i) s += profile[i];
    bins[k] = s;
    from = to;
  }
}

// The longest run of bins above a fifth of the largest: its first and last
// bin. False when there is none or it reaches back to bin 0.
bool LongestRun(uint64_t* bins, int32_t* first, int32_t* last) {
  const uint64_t top = *std::max_element(bins, bins + 200);
  const uint64_t threshold = static_cast<uint64_t>(top * 0.2);
  for (int k = 0; k < 200; ++k)
    if (bins[k] < threshold) bins[k] = 0;
  int32_t best = 0, bestEnd = -1;
  for (int32_t k = 0, run = 0; k < 200; ++k) {
    run = bins[k] ? run + 1 : 0;
    if (run > best) best = run, bestEnd = k;
  }
  if (best == 0) return false;
  int32_t s = bestEnd;
  while (s > 0 && bins[s - 1]) --s;
  if (s == 0) return false;
  *first = s;
  *last = bestEnd;
  return true;
}

}  // namespace

int GetGrayRampKind(const BitmapRecord* page) {
  RGBQUAD e[2] = {};
  if (ReadImagePalette(page, 0, 2, e) != 2) return 0;
  auto is = [](const RGBQUAD& q, BYTE v) { return q.rgbRed == v && q.rgbGreen == v && q.rgbBlue == v; };
  if (is(e[0], 0) && is(e[1], 1)) return 1;
  if (is(e[0], 1) && is(e[1], 0)) return 2;
  return 0;
}

int FindMainInkBlock(BitmapRecord* page, int value, int32_t* left, int32_t* top, int32_t* right, int32_t* bottom,
                     int32_t* found) {
  (void)value;
  VKIP_TRY(CheckDetectorPage(page));
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  const bool ascending = GetGrayRampKind(page) == 1;
  ScopedBlock<uint32_t> cols(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(uint32_t)));
  ScopedBlock<uint32_t> rows(VK_ALLOC_ZEROED(static_cast<size_t>(H), sizeof(uint32_t)));
  if (!cols || !rows) return VKIP_ERR_FAIL;
  const int token = BeginImageAccess(page, 0);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(page->pixelData) + static_cast<size_t>(y) * page->rowStride;
    for (int32_t x = 0; x < W; ++x)
      if ((p[x] < 128) == ascending) ++cols[x], ++rows[y];
  }
  EndImageAccess(page, token, VKIP_OK);
  uint64_t colBin[200], rowBin[200];
  Bin200(cols.get(), W, colBin);
  Bin200(rows.get(), H, rowBin);
  int32_t sc = 0, ec = 0, sr = 0, er = 0;
  *found = 0;
  if (!LongestRun(colBin, &sc, &ec) || !LongestRun(rowBin, &sr, &er)) return VKIP_OK;
  *left = static_cast<int32_t>(static_cast<uint32_t>(sc) * static_cast<uint32_t>(W - 1) / 199);
  *right = static_cast<int32_t>(static_cast<uint32_t>(ec) * static_cast<uint32_t>(W - 1) / 199);
  *top = static_cast<int32_t>(static_cast<uint32_t>(sr) * static_cast<uint32_t>(H - 1) / 199);
  *bottom = static_cast<int32_t>(static_cast<uint32_t>(er) * static_cast<uint32_t>(H - 1) / 199);
  *found = (*right - *left < 0.5 * W || *bottom - *top < 0.5 * H) ? 0 : 1;
  return VKIP_OK;
}

int FindEdgeBands(BitmapRecord* page, int value, ComponentBuckets* store, int32_t* rightBand, int32_t* leftBand,
                  float* rightEdge, float* leftEdge, int32_t* markColumn) {
  (void)value;
  VKIP_TRY(CheckDetectorPage(page));
  if (!rightBand || !leftBand || !rightEdge || !leftEdge) return VKIP_ERR_PARAM;
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  const bool ascending = GetGrayRampKind(page) == 1;
  ScopedBlock<uint32_t> inkCol(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(uint32_t)));
  ScopedBlock<uint32_t> smallCol(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(uint32_t)));
  if (!inkCol || !smallCol) return VKIP_ERR_FAIL;
  const int token = BeginImageAccess(page, 0);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(page->pixelData) + static_cast<size_t>(y) * page->rowStride;
    for (int32_t x = 0; x < W; ++x) inkCol[x] += (p[x] < 128) == ascending;
  }
  EndImageAccess(page, token, VKIP_OK);

  // Small components not touching a large one, by the column they start at
  // (of two starting at one column, the one with more ink).
  const int32_t keys = store ? std::min(W, store->keyCount) : 0;
  for (int32_t b = 0; b < H && keys > 0; ++b)
    vkip_zoning::ForEachBucketTableItem(store, b, 0, kBucketMostInk, [&](const ZoningComponent* c) {
      if (c->left < keys && c->height < 20 && c->touchesLarge == 0) ++smallCol[c->left];
    });

  // 100 bins of W / 100 columns; the last W mod 100 columns are left out.
  const int32_t binW = W / 100;
  uint64_t inkBin[100] = {}, smallBin[100] = {};
  for (int k = 0; k < 100; ++k)
    for (int32_t x = k * binW; x < std::min((k + 1) * binW, W); ++x) {
      inkBin[k] += inkCol[x];
      smallBin[k] += smallCol[x];
    }

  uint64_t total = 0;
  for (uint64_t s : smallBin) total += s;
  int pairAt = 0;
  for (int k = 1; k < 99; ++k)
    if (smallBin[k] + smallBin[k + 1] > smallBin[pairAt] + smallBin[pairAt + 1]) pairAt = k;
  const uint64_t pair = smallBin[pairAt] + smallBin[pairAt + 1];
  if (markColumn && total != 0 && pairAt >= 21 && pairAt <= 79 &&
      static_cast<float>(pair) / static_cast<float>(total) > 0.93f)
    *markColumn = 1;

  // Reference darkness of the middle, and the darkest bins of both bands.
  auto band = [&](int from, int to, uint64_t* maxValue, int* maxBin) {
    uint64_t sum = 0, n = 0;
    *maxValue = 0;
    *maxBin = from;
    for (int k = from; k <= to; ++k) {
      if (inkBin[k] > *maxValue) *maxValue = inkBin[k], *maxBin = k;
      if (inkBin[k] > 1) sum += inkBin[k], ++n;
    }
    return n ? sum / n : 0;
  };
  uint64_t midSum = 0, midCount = 0;
  for (int k = 11; k <= 89; ++k) {
    midSum += inkBin[k];
    midCount += inkBin[k] > 1;
  }
  uint64_t leftMax, rightMax;
  int leftMaxBin, rightMaxBin;
  const uint64_t leftMean = band(0, 14, &leftMax, &leftMaxBin);
  const uint64_t rightMean = band(85, 99, &rightMax, &rightMaxBin);
  uint64_t ref = 0;
  if (midCount) ref = std::max({midSum / midCount, leftMax / 40, rightMax / 40});
  int32_t right = 0, left = 0;
  if (ref) {
    right = static_cast<float>(rightMean) / static_cast<float>(ref) > 3.3f;
    left = static_cast<float>(leftMean) / static_cast<float>(ref) > 3.3001f;
  }
  float leftAt = 0.15f, rightAt = 0.85f;
  if (left)
    for (int k = leftMaxBin; k <= 14; ++k)
      if (inkBin[k] < ref) {
        leftAt = k / 100.0f + 0.01f;
        break;
      }
  if (right)
    for (int k = rightMaxBin; k >= 85; --k)
      if (inkBin[k] < ref) {
        rightAt = k / 100.0f - 0.01f;
        break;
      }

  // Pages of the A4 shape without a dark band: a band of small components
  // (from the store's rectangle list too) packed against one edge.
  if (!left && !right && std::fabs(static_cast<float>(H) / static_cast<float>(W) - 1.275f) < 0.02f && store) {
    for (int32_t i = 0; i < store->rectCount; ++i) {
      const int32_t x = store->rects[i].left;
      if (x >= 0 && x < W) ++smallCol[x];
    }
    const int32_t n = static_cast<int32_t>(std::floor(W * 0.08));
    if (n > 100) {
      uint64_t sumL = 0, sumR = 0;
      for (int32_t x = 0; x < n; ++x) sumL += smallCol[x], sumR += smallCol[W - n + x];
      const int side = (sumR > 100 * sumL && sumR > 300) ? 1 : (sumL > 100 * sumR && sumL > 300) ? -1 : 0;
      if (side != 0) {
        const uint32_t* cols = smallCol.get() + (side > 0 ? W - n : 0);
        const uint64_t sideTotal = side > 0 ? sumR : sumL;
        const uint32_t top = *std::max_element(cols, cols + n);
        uint64_t window = 0;
        for (int32_t x = 0; x < 70; ++x) window += cols[x];
        if (top > 15 && n > 70 && static_cast<double>(window) / static_cast<double>(sideTotal) < 0.5) {
          // The window moves on one column at a time, column 70 entering first.
          for (int32_t x = 70; x < n; ++x) {
            window += cols[x];
            window -= cols[x - 70];
            if (static_cast<double>(window) > 0.7 * static_cast<double>(sideTotal)) {
              if (side > 0) right = 1, rightAt = 1.0f - static_cast<float>(n) / static_cast<float>(W);
              else left = 1, leftAt = static_cast<float>(n) / static_cast<float>(W);
              break;
            }
          }
        }
      }
    }
  }
  *rightBand = right;
  *leftBand = left;
  *rightEdge = rightAt;
  *leftEdge = leftAt;
  return VKIP_OK;
}

}  // namespace vkip
