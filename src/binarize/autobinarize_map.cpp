// The last steps of the document binarizer: every pixel against its tile's
// threshold, and the paste of a region's override mask.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_binarize.h"

namespace {

bool Addressable(const BitmapRecord* b) {
  return (b->stateFlags & VKB_STATE_ADDRESSABLE) && !(b->stateFlags & VKB_STATE_ROWMASK);
}

// One row: the segments of equal tile column share one threshold. The
// segments are listed once per page: segment i runs over columns
// starts[i] .. starts[i + 1] - 1 and belongs to tile column cols[i].
void ThresholdRow(uint8_t* page, const uint8_t* copy, int segments, const int32_t* starts,
                  const int32_t* cols, const int32_t* rowMap) {
  for (int g = 0; g < segments; ++g) {
    const int x = starts[g], end = starts[g + 1], c = cols[g];
    const int t = rowMap[c];
    // Comparisons on bytes, so that the loops run many pixels at a time:
    // v <= t is v < t + 1, always true from t 255 on, never below t 0.
    if (t < 0) {
      std::memset(page + x, 255, static_cast<size_t>(end - x));
    } else if (copy == page) {
      if (t >= 255) {
        std::memset(page + x, 0, static_cast<size_t>(end - x));
      } else {
        const uint8_t above = static_cast<uint8_t>(t);
        for (int i = x; i < end; ++i) page[i] = page[i] > above ? 255 : 0;
      }
    } else {
      // A pixel the smoothing lifted above T stays ink when its unsmoothed
      // value lies further below T than white lies above it.
      const int deep = 2 * t - 255;
      const uint8_t top = static_cast<uint8_t>(std::min(t, 255));
      const bool any = t >= 255;
      // v < deep as v < limit over bytes (limit 0: never).
      const uint8_t limit = static_cast<uint8_t>(std::clamp(deep, 0, 255));
      for (int i = x; i < end; ++i) {
        const uint8_t p = page[i], v = copy[i];
        const bool vInk = any || v <= top, pInk = any || p <= top;
        page[i] = (vInk & (pInk | (v < limit))) ? 0 : 255;
      }
    }
  }
}

}  // namespace

int ApplyTileThresholds(BitmapRecord* page, const BitmapRecord* copy, int n, const int32_t* map) {
  const int w = page->pixelWidth, h = page->pixelHeight;
  int32_t* rowTile = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(h), sizeof(int32_t)));
  int32_t* colTile = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(w), sizeof(int32_t)));
  if (rowTile == nullptr || colTile == nullptr) {
    if (rowTile) VK_FREE(rowTile);
    if (colTile) VK_FREE(colTile);
    return 0;
  }
  for (int y = 0; y < h; ++y)
    rowTile[y] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(y) * n / h, n - 1) * n);
  for (int x = 0; x < w; ++x)
    colTile[x] = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(x) * n / w, n - 1));
  // The row's segments of one tile column: at most w, their starts and the
  // end of the row after them. colTile is reused for the tile columns.
  int32_t* starts = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(w) + 1, sizeof(int32_t)));
  if (starts == nullptr) {
    VK_FREE(rowTile);
    VK_FREE(colTile);
    return 0;
  }
  int segments = 0;
  for (int x = 0; x < w; ++x)
    if (x == 0 || colTile[x] != colTile[x - 1]) {
      starts[segments] = x;
      colTile[segments++] = colTile[x];
    }
  starts[segments] = w;

  const bool same = copy == page;
  BitmapRecord* copyRec = const_cast<BitmapRecord*>(copy);
  BeginImageAccess(page, 0);
  if (!same) BeginImageAccess(copyRec, 0);
  uint8_t* pageRow = nullptr;
  uint8_t* copyRow = nullptr;
  auto finish = [&](int result) {
    if (pageRow) VK_FREE(pageRow);
    if (copyRow) VK_FREE(copyRow);
    if (!same) EndImageAccess(copyRec, 1, 1);
    EndImageAccess(page, 1, 1);
    VK_FREE(rowTile);
    VK_FREE(colTile);
    VK_FREE(starts);
    return result;
  };

  const int stride = page->rowStride;
  if (Addressable(page) && (same || Addressable(copy))) {
    for (int y = 0; y < h; ++y) {
      uint8_t* p = page->pixelData + static_cast<ptrdiff_t>(y) * stride;
      const uint8_t* c = same ? p : copy->pixelData + static_cast<ptrdiff_t>(y) * stride;
      ThresholdRow(p, c, segments, starts, colTile, map + rowTile[y]);
    }
    return finish(1);
  }

  pageRow = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (!same) copyRow = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(stride), 1));
  if (pageRow == nullptr || (!same && copyRow == nullptr)) return finish(0);
  for (int y = 0; y < h; ++y) {
    if (ReadImageRow(page, pageRow, y, stride) != VKIP_OK) return finish(0);
    if (!same && ReadImageRow(copy, copyRow, y, stride) != VKIP_OK) return finish(0);
    ThresholdRow(pageRow, same ? pageRow : copyRow, segments, starts, colTile, map + rowTile[y]);
    if (WriteImageRow(page, pageRow, y, stride) != VKIP_OK) return finish(0);
  }
  return finish(1);
}

int PasteRegionResult(BitmapRecord* bitmap, const uint8_t* mask, RECT rect) {
  if (bitmap->bitDepth != 8 || mask == nullptr) return VKIP_ERR_PARAM;
  if (rect.top >= rect.bottom || rect.left >= rect.right) return VKIP_OK;
  const int64_t maskStride = static_cast<int64_t>(rect.right) - rect.left;
  // Only the part of the rectangle inside the bitmap is written.
  const int x0 = std::max<int>(rect.left, 0), x1 = std::min<int>(rect.right, bitmap->pixelWidth);
  const int y0 = std::max<int>(rect.top, 0), y1 = std::min<int>(rect.bottom, bitmap->pixelHeight);
  if (x0 >= x1 || y0 >= y1) return VKIP_OK;

  BeginImageAccess(bitmap, 0);
  auto paste = [&](uint8_t* row, int y) {
    const uint8_t* m = mask + (y - rect.top) * maskStride;
    for (int x = x0; x < x1; ++x) {
      const uint8_t b = m[x - rect.left];
      if (b != 255) row[x] = b;
    }
  };
  if (Addressable(bitmap)) {
    for (int y = y0; y < y1; ++y) paste(bitmap->pixelData + static_cast<ptrdiff_t>(y) * bitmap->rowStride, y);
    return EndImageAccess(bitmap, 1, 1);
  }
  uint8_t* row = static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(bitmap->rowStride) + 8, 1));
  if (row == nullptr) return EndImageAccess(bitmap, 1, VKIP_ERR_FAIL);
  int result = VKIP_OK;
  for (int y = y0; y < y1 && result == VKIP_OK; ++y) {
    result = ReadImageRow(bitmap, row, y, bitmap->rowStride);
    if (result != VKIP_OK) break;
    paste(row, y);
    result = WriteImageRow(bitmap, row, y, bitmap->rowStride);
  }
  VK_FREE(row);
  return EndImageAccess(bitmap, 1, result);
}
