// Grid binarizer: a threshold per tile of an N x N grid, borrowed from a
// neighbour where the tile cannot decide for itself, then every pixel
// against its tile's threshold.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_frame.h"
#include "vkipcore_gridbin.h"
#include "vkipcore_utils.h"

namespace {

// Neighbour offsets in the order they are tried: right, left, below, above,
// below right, above left, below left, above right (dx, dy).
constexpr int kNeighbourDx[8] = {1, -1, 0, 0, 1, -1, -1, 1};
constexpr int kNeighbourDy[8] = {0, 0, 1, -1, 1, -1, 1, -1};

// The index of neighbour k of tile i, or -1 when it lies off the grid (the
// grid never wraps from one edge to the other).
inline int Neighbour(int i, int k, int n) {
  const int col = i % n + kNeighbourDx[k], row = i / n + kNeighbourDy[k];
  if (col < 0 || col >= n || row < 0 || row >= n) return -1;
  return row * n + col;
}

// The single-precision constants the light-tile rule compares against.
constexpr double kLightShareHigh = static_cast<double>(0.8f);
constexpr double kLightShareMid = static_cast<double>(0.65f);

}  // namespace

int ComputeGridThresholds(uint32_t** tiles, int n, int32_t* thresholds, int32_t* levels) {
  const size_t k = static_cast<size_t>(n) * static_cast<size_t>(n);
  vkip::ScopedBlock<int32_t> dark(VK_ALLOC(k, sizeof(int32_t)));
  vkip::ScopedBlock<int32_t> bright(VK_ALLOC(k, sizeof(int32_t)));
  vkip::ScopedBlock<double> fraction(VK_ALLOC(k, sizeof(double)));
  vkip::ScopedBlock<double> spread(VK_ALLOC(k, sizeof(double)));
  if (!dark || !bright || !fraction || !spread) return 0;
  int32_t* T = thresholds;
  int32_t* L = levels;
  int32_t* m0 = dark.get();
  int32_t* m1 = bright.get();
  double* f0 = fraction.get();
  double* s = spread.get();

  for (size_t i = 0; i < k; ++i) {
    OtsuLevelFromHistogram(tiles[i], &L[i], nullptr);
    double dev0 = 0.0, dev1 = 0.0;
    HistogramClassStatistics(tiles[i], L[i], &m0[i], &dev0, &m1[i], &dev1, &f0[i]);
    s[i] = HistogramSpread(tiles[i], L[i]);
    const int separation = std::abs(m0[i] - m1[i]);
    // A tile without pixels has no spread (NaN); its separation of 0 makes
    // it flat.
    if (s[i] < 10.0 || separation < 15)
      T[i] = kGridFlat;
    else if (s[i] < 15.0 || separation < 40)
      T[i] = kGridWeak;
    else if ((f0[i] > kLightShareHigh && m0[i] > 110) || (f0[i] > kLightShareMid && m0[i] > 130) ||
             (f0[i] > 0.5 && m0[i] > 150))
      T[i] = kGridLight;
    else
      T[i] = L[i];
  }

  // Paper tiles (even the darker class is light) take the level of an
  // ink-on-paper neighbour whose paper matches theirs.
  const int count = static_cast<int>(k);
  for (int i = 0; i < count; ++i) {
    if (m0[i] <= 170) continue;
    for (int d = 0; d < 8; ++d) {
      const int j = Neighbour(i, d, n);
      if (j < 0) continue;
      if (T[j] > 0 && m0[j] < 30 && m1[j] > 170 && std::abs(m1[j] - m0[i]) < 10) {
        L[i] = L[j];
        T[i] = T[j];
        break;
      }
    }
  }

  // Undecided tiles borrow from the neighbour with the clearest separation;
  // a borrowed value is seen by the tiles after it in the same pass.
  for (int pass = 0; pass < 10; ++pass) {
    for (int i = 0; i < count; ++i) {
      if (T[i] >= 0) continue;
      int best = -1;
      for (int d = 0; d < 8; ++d) {
        const int j = Neighbour(i, d, n);
        if (j < 0) continue;
        const int separation = std::abs(m0[j] - m1[j]);
        if (!(T[j] > 0 && s[j] > 10.0 && separation > 25)) continue;
        if (best < 0 || separation >= m1[best] - m0[best]) best = j;
      }
      if (best >= 0) T[i] = T[best];
    }
  }

  for (int i = 0; i < count; ++i) {
    if (T[i] == kGridFlat)
      T[i] = 2;
    else if (T[i] < 0)
      T[i] = L[i];
  }
  return 1;
}

int ApplyGridThresholds(BitmapRecord* bitmap, int n, const int32_t* thresholds) {
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  const int k = n * n;
  vkip::ScopedBlock<int32_t> columns(VK_ALLOC(static_cast<size_t>(w), sizeof(int32_t)));
  if (!columns) return 0;
  const float stepX = static_cast<float>(n) / static_cast<float>(w);
  const float stepY = static_cast<float>(n) / static_cast<float>(h);
  const float last = static_cast<float>(n - 1);
  float acc = 0.0f;
  for (int x = 0; x < w; ++x) {
    columns[x] = static_cast<int32_t>(std::min(acc, last));
    acc += stepX;
  }

  BeginImageAccess(bitmap, 0);
  const bool direct = vkip::IsAddressable(bitmap);
  vkip::ScopedBlock<uint8_t> buffer;
  if (!direct) {
    buffer.reset(VK_ALLOC(static_cast<size_t>(bitmap->rowStride), 1));
    if (!buffer) {
      EndImageAccess(bitmap, 1, 1);
      return 0;
    }
  }
  // Each row runs over its tiles one tile column at a time, so the inner
  // loop is a plain compare against one threshold.
  float rowAcc = 0.0f;
  int result = 1;
  for (int y = 0; y < h; ++y) {
    const int tileRow = static_cast<int>(rowAcc);
    uint8_t* row;
    if (direct) {
      row = bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride;
    } else {
      if (ReadImageRow(bitmap, buffer.get(), y, bitmap->rowStride) != VKIP_OK) {
        result = 0;
        break;
      }
      row = buffer.get();
    }
    int x = 0;
    while (x < w) {
      const int c = columns[x];
      int end = x + 1;
      while (end < w && columns[end] == c) ++end;
      int t = tileRow * n + c;
      if (!direct) t = std::min(t, k - 1);
      const int32_t threshold = thresholds[t];
      for (int i = x; i < end; ++i) row[i] = row[i] > threshold ? 255 : 0;
      x = end;
    }
    if (!direct && WriteImageRow(bitmap, row, y, bitmap->rowStride) != VKIP_OK) {
      result = 0;
      break;
    }
    rowAcc = std::min(last, rowAcc + stepY);
  }
  EndImageAccess(bitmap, 1, 1);
  return result;
}

int GridBinarize(BitmapRecord* bitmap, int n) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  if (bitmap->bitDepth == 1) return VKIP_OK;
  if (std::min(bitmap->pixelWidth, bitmap->pixelHeight) <= 4) return VKIP_OK;
  if (n < 1) return VKIP_ERR_PARAM;

  if (bitmap->viewCode != 1) {
    const int r = vkip::Muted(
        [&] { return ChangeBitmapOrientation(nullptr, bitmap, bitmap->recordSize, 1); });
    if (r != VKIP_OK) return r;
  }
  const bool plainGrey = bitmap->bitDepth == 8 && IsGrayImage(bitmap) &&
                         (bitmap->paletteEntries == nullptr || bitmap->paletteCount == 0);
  if (!plainGrey) {
    const int r = vkip::Muted([&] { return ConvertToGray(bitmap, 8); });
    if (r != VKIP_OK) return r;
  }

  // The histograms lie in one block; BuildTileHistograms takes a pointer
  // per tile.
  const size_t k = static_cast<size_t>(n) * static_cast<size_t>(n);
  vkip::ScopedBlock<uint32_t> counts(VK_ALLOC_ZEROED(k * 256, sizeof(uint32_t)));
  vkip::ScopedBlock<uint32_t*> tiles(VK_ALLOC(k, sizeof(uint32_t*)));
  if (!counts || !tiles) return VKIP_ERR_FAIL;
  for (size_t i = 0; i < k; ++i) tiles[i] = counts.get() + i * 256;
  if (BuildTileHistograms(bitmap, tiles.get(), n, nullptr, nullptr, 0, nullptr, nullptr, nullptr) == 0)
    return VKIP_ERR_FAIL;

  vkip::ScopedBlock<int32_t> thresholds(VK_ALLOC(k, sizeof(int32_t)));
  vkip::ScopedBlock<int32_t> levels(VK_ALLOC_ZEROED(k, sizeof(int32_t)));
  if (!thresholds || !levels) return VKIP_ERR_FAIL;
  if (ComputeGridThresholds(tiles.get(), n, thresholds.get(), levels.get()) == 0) return VKIP_ERR_FAIL;
  if (ApplyGridThresholds(bitmap, n, thresholds.get()) == 0) return VKIP_ERR_FAIL;
  MarkImageChanged(bitmap);
  return VKIP_OK;
}
