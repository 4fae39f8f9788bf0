/*
 * Measures the biggest connected patch of result ink that lies away from any true ink. The truth's
 * ink is first grown into a mask by a row pass and a column pass, which together cover a square of
 * side 2 * margin + 1 around each ink pixel. Result ink outside the mask is then flood filled with
 * an explicit stack, and the largest fill is returned, 0 if there is none.
 */
#include "ink_blobs.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vkiptest {

long LargestInkAreaOnBlankPaper(const uint8_t* truth, const uint8_t* result, int width, int height,
                                int margin) {
  const size_t w = static_cast<size_t>(width), n = w * static_cast<size_t>(height);
  // Ink of the truth grown by `margin` along the rows, then down the columns.
  std::vector<uint8_t> across(n, 0), near(n, 0);
  for (int y = 0; y < height; ++y) {
    const uint8_t* t = truth + y * w;
    uint8_t* a = across.data() + y * w;
    // Far enough left that x - last exceeds margin until the first ink is seen.
    int last = -margin - 1;  // the last ink column seen
    for (int x = 0; x < width; ++x) {
      if (t[x] < 128) {
        last = x;
        for (int b = std::max(0, x - margin); b < x; ++b) a[b] = 1;
      }
      if (x - last <= margin) a[x] = 1;
    }
  }
  for (int x = 0; x < width; ++x) {
    int last = -margin - 1;
    for (int y = 0; y < height; ++y) {
      if (across[y * w + x]) {
        last = y;
        for (int b = std::max(0, y - margin); b < y; ++b) near[b * w + x] = 1;
      }
      if (y - last <= margin) near[y * w + x] = 1;
    }
  }
  // 0: not a blot pixel or already counted; 1: blot pixel still to count.
  std::vector<uint8_t> open(n);
  for (size_t i = 0; i < n; ++i) open[i] = result[i] == 0 && !near[i];
  long largest = 0;
  std::vector<size_t> stack;
  for (size_t start = 0; start < n; ++start) {
    if (!open[start]) continue;
    open[start] = 0;
    stack.assign(1, start);
    long area = 0;
    while (!stack.empty()) {
      const size_t i = stack.back();
      stack.pop_back();
      ++area;
      const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
          const size_t j = static_cast<size_t>(yy) * w + static_cast<size_t>(xx);
          if (open[j]) {
            // Cleared when pushed, not when popped, so no pixel is stacked or counted twice.
            open[j] = 0;
            stack.push_back(j);
          }
        }
    }
    largest = std::max(largest, area);
  }
  return largest;
}

}  // namespace vkiptest
