// Helpers on a bitmap's region.
#include "pixutil_internal.h"

#include <new>
#include <vector>

extern "C" {

// Fills holes in a bitmap's region, lists its pixels and computes its centroid. The three
// functions work independently, and each walks the region row by row through ForEachRun, whose
// runs are half-open column ranges. Only the hole filling changes the bitmap: it floods the
// outside from the border and rebuilds the run list from whatever the flood did not reach.
int FillRegionHoles(BitmapRecord* bitmap) {
  if (!bitmap) return VKB_ERR_NULL;
  if (!VkbValidRecordSize(bitmap->recordSize)) return VKB_ERR_SIZE;
  if (!bitmap->regionRuns) return 1;
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  if (w < 1 || h < 1) return VKB_ERR_PARAM;
  vkp::Buf<uint8_t> mask;  // 1 region, 2 outside reached from the border
  vkp::Buf<int32_t> stack;
  const size_t total = static_cast<size_t>(w) * h;
  if (!mask.alloc(total, true) || !stack.alloc(total)) return VKB_ERR_FAIL;
  for (int y = 0; y < h; ++y)
    vkp::ForEachRun(bitmap, y, [&](int a, int b) { std::memset(mask.p + static_cast<size_t>(y) * w + a, 1, b - a); });
  size_t top = 0;
  auto push = [&](int x, int y) {
    size_t i = static_cast<size_t>(y) * w + x;
    // Marking before stacking means a pixel is stacked at most once, so total entries are enough.
    if (mask.p[i] == 0) { mask.p[i] = 2; stack.p[top++] = static_cast<int32_t>(i); }
  };
  for (int x = 0; x < w; ++x) { push(x, 0); push(x, h - 1); }
  for (int y = 0; y < h; ++y) { push(0, y); push(w - 1, y); }
  while (top > 0) {
    int32_t i = stack.p[--top];
    int x = i % w, y = i / w;
    if (x > 0) push(x - 1, y);
    if (x + 1 < w) push(x + 1, y);
    if (y > 0) push(x, y - 1);
    if (y + 1 < h) push(x, y + 1);
  }
  RunList* filled = nullptr;
  try {
    std::vector<std::vector<int32_t>> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
      const uint8_t* m = mask.p + static_cast<size_t>(y) * w;
      for (int x = 0; x < w;) {
        // Anything but 2 is kept: region pixels and the zeros the flood could not reach.
        if (m[x] == 2) { ++x; continue; }
        int s = x;
        while (x < w && m[x] != 2) ++x;
        rows[static_cast<size_t>(y)].push_back(s);
        rows[static_cast<size_t>(y)].push_back(x);
      }
    }
    filled = RunListFromRows(0, rows);
  } catch (const std::bad_alloc&) {
    return VKB_ERR_FAIL;
  }
  if (!filled) return VKB_ERR_FAIL;
  // The old list goes only after the new one exists, so a failure leaves the region as it was.
  FreeRegionRunList(bitmap->regionRuns);
  bitmap->regionRuns = filled;
  return 1;
}

int GetRegionPoints(const BitmapRecord* bitmap, POINT** points, int32_t* count) {
  if (!bitmap || !points || !count) return VKB_ERR_NULL;
  *points = nullptr;
  *count = 0;
  if (!VkbValidRecordSize(bitmap->recordSize)) return VKB_ERR_SIZE;
  uint64_t n = 0;
  for (int y = 0; y < bitmap->pixelHeight; ++y) vkp::ForEachRun(bitmap, y, [&](int a, int b) { n += b - a; });
  if (n > 0x7FFFFFFF) return VKB_ERR_FAIL;
  // An empty region still gets a one-element block, so success gives a non-null list, which the
  // caller owns.
  POINT* list = static_cast<POINT*>(VK_ALLOC(n ? n : 1, sizeof(POINT)));
  if (!list) return VKB_ERR_FAIL;
  size_t k = 0;
  for (int y = 0; y < bitmap->pixelHeight; ++y)
    vkp::ForEachRun(bitmap, y, [&](int a, int b) {
      for (int x = a; x < b; ++x) list[k++] = POINT{x, y};
    });
  *points = list;
  *count = static_cast<int32_t>(n);
  return 1;
}

int GetRegionCenterOfMass(const BitmapRecord* bitmap, double* x, double* y) {
  if (!bitmap || !x || !y) return VKB_ERR_NULL;
  if (!VkbValidRecordSize(bitmap->recordSize)) return VKB_ERR_SIZE;
  double sx = 0, sy = 0, n = 0;
  for (int r = 0; r < bitmap->pixelHeight; ++r)
    vkp::ForEachRun(bitmap, r, [&](int a, int b) {
      double len = b - a;
      n += len;
      // Sum of columns a to b - 1: for a = 2, b = 5 it is 6 * 3 / 2 = 9 = 2 + 3 + 4.
      sx += (static_cast<double>(a) + b - 1) * len / 2.0;
      sy += static_cast<double>(r) * len;
    });
  if (n == 0) return VKB_ERR_PARAM;
  *x = sx / n;
  *y = sy / n;
  return 1;
}

}  // extern "C"
