// The page-block detector of zoning: one large block of ink (a form or a
// table frame) found from the projection profiles of an 8-bit grey page.
#include <algorithm>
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

}  // namespace vkip
