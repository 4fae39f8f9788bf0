// Text-blur detection: blocks of 200 x 200 pixels judged by the spread of
// their second differences against their grey range.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_quality.h"

namespace vkip {

// Finds the most frequent grey level and the fraction of pixels that have it. The comparison is
// strict and levels are tried in ascending order, so a tie goes to the darker level. An area with
// no pixels gives level 0 and share 0 instead of dividing by zero.
void DominantGreyLevelOf(const uint8_t* data, size_t stride, int width, int height, int* level,
                         double* share) {
  // Four partial histograms let adjacent pixels of equal value, common on paper, bump different
  // counters, so one increment need not wait for the last.
  uint32_t part[4][256] = {};
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * stride;
    int x = 0;
    for (; x + 4 <= width; x += 4) {
      ++part[0][row[x]];
      ++part[1][row[x + 1]];
      ++part[2][row[x + 2]];
      ++part[3][row[x + 3]];
    }
    for (; x < width; ++x) ++part[0][row[x]];
  }
  int best = 0;
  uint64_t bestCount = 0;
  for (int v = 0; v < 256; ++v) {
    const uint64_t c = static_cast<uint64_t>(part[0][v]) + part[1][v] + part[2][v] + part[3][v];
    if (c > bestCount) {
      bestCount = c;
      best = v;
    }
  }
  const double pixels = static_cast<double>(static_cast<int64_t>(width) * height);
  *level = best;
  *share = pixels > 0 ? static_cast<double>(bestCount) / pixels : 0.0;
}

// Returns 1 for blurred and 0 for sharp, which the detector uses directly as a list index. The
// outermost pixels are not measured, because each second difference needs a neighbour on both
// sides.
int TextBlockBlurredOf(const uint8_t* data, size_t stride, int width, int height) {
  uint32_t hist[4][256] = {};
  int lo = 255, hi = 0;
  uint8_t measure[256];
  for (int y = 1; y < height - 1; ++y) {
    const uint8_t* up = data + static_cast<size_t>(y - 1) * stride;
    const uint8_t* mid = up + stride;
    const uint8_t* down = mid + stride;
    // Chunks of at most 256 columns keep the differences within the measure buffer.
    for (int x0 = 1; x0 < width - 1; x0 += 256) {
      const int n = std::min(256, width - 1 - x0);
      const uint8_t* c = mid + x0;
      for (int i = 0; i < n; ++i) {
        const int twice = 2 * c[i];
        const int h = std::abs(twice - c[i - 1] - c[i + 1]);
        const int v = std::abs(twice - up[x0 + i] - down[x0 + i]);
        // A second difference can reach 510, as with 255 between two zeros, so it is capped at 255
        // to fit the byte and the histogram.
        measure[i] = static_cast<uint8_t>(std::min(std::max(h, v), 255));
      }
      int i = 0;
      for (; i + 4 <= n; i += 4) {
        ++hist[0][measure[i]];
        ++hist[1][measure[i + 1]];
        ++hist[2][measure[i + 2]];
        ++hist[3][measure[i + 3]];
      }
      for (; i < n; ++i) ++hist[0][measure[i]];
      uint8_t l = 255, u = 0;
      for (int j = 0; j < n; ++j) {
        l = std::min(l, c[j]);
        u = std::max(u, c[j]);
      }
      lo = std::min<int>(lo, l);
      hi = std::max<int>(hi, u);
    }
  }
  // The limit counts (H - 4) x (W - 4) pixels, fewer than were measured.
  const int64_t limit =
      static_cast<int64_t>(0.97 * static_cast<double>(static_cast<int64_t>(height - 4) * (width - 4)));
  auto bin = [&](int k) {
    return static_cast<int64_t>(hist[0][k]) + hist[1][k] + hist[2][k] + hist[3][k];
  };
  // Walks up to the smallest k whose cumulative count exceeds the limit. A 200 x 200 block has 198
  // x 198 = 39204 measurements and a limit of 37263, so about 95% of them lie at or below k.
  int64_t total = bin(0);
  int k = 0;
  while (total <= limit && k < 255) {
    ++k;
    total += bin(k);
  }
  // With greys from 50 to 200 this is 50 + 49.5, cut to 99: the block counts as blurred if k is 99
  // or less.
  const int threshold = static_cast<int>(lo + 0.33 * (hi - lo));
  return k <= threshold ? 1 : 0;
}

int FindDominantGreyLevel(BitmapRecord* bitmap, int* level, double* share) {
  GreyPlane plane;
  VKIP_TRY(plane.Open(bitmap));
  DominantGreyLevelOf(plane.Data(), plane.Stride(), plane.Width(), plane.Height(), level, share);
  return VKIP_OK;
}

// Judges the whole bitmap as a single block, without the plain-paper test of the detector.
int IsTextBlockBlurred(BitmapRecord* bitmap, int* flag) {
  GreyPlane plane;
  VKIP_TRY(plane.Open(bitmap));
  *flag = TextBlockBlurredOf(plane.Data(), plane.Stride(), plane.Width(), plane.Height());
  return VKIP_OK;
}

}  // namespace vkip

namespace {

constexpr int kBlock = 200;
// A last block column or row narrower than this would be judged on too few
// pixels (its limit is not positive): it joins its neighbour instead.
constexpr int kMinSliver = 5;

// Block starts along one side: every kBlock pixels, the last block taking a
// sliver remainder.
int BlockCount(int side) {
  // A side of 403 rounds up to 3 blocks, but the last would be 3 wide, so 2 remain and the second
  // takes 203. A side of 405 keeps 3. A side below the sliver size still gets its one block.
  int n = (side + kBlock - 1) / kBlock;
  if (n > 1 && side - (n - 1) * kBlock < kMinSliver) --n;
  return n;
}
// The count must come from BlockCount for the same side, or the blocks will not cover it exactly.
int BlockSize(int index, int count, int side) {
  return index + 1 < count ? kBlock : side - index * kBlock;
}

// Appends one rectangle to a list grown one entry at a time.
bool Append(RECT** list, int* count, const RECT& r) {
  // The result goes to a temporary so that on failure the list pointer and count stay as they were
  // and the caller can still release the list.
  void* grown = VK_REALLOC(*list, static_cast<size_t>(*count + 1) * sizeof(RECT));
  if (grown == nullptr) return false;
  *list = static_cast<RECT*>(grown);
  (*list)[(*count)++] = r;
  return true;
}

}  // namespace

// Sorts the blocks that are not plain paper into sharp and blurred rectangles and reports the box
// around them. The outputs are written only on success; the caller then owns both lists and
// releases them with V_TextBlurFree. A list without entries is null with count 0.
VKIP_API(int) V_TextBlurDetector(BitmapRecord* bitmap, RECT** sharp, int* sharpCount, RECT** blurred,
                                 int* blurredCount, RECT* extent) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  if (!sharp || !sharpCount || !blurred || !blurredCount || !extent) return VKIP_ERR_NULL;

  vkip::GreyPlane plane;
  VKIP_TRY(plane.Open(bitmap));
  const int width = plane.Width(), height = plane.Height();
  const uint8_t* data = plane.Data();
  const size_t stride = plane.Stride();

  int page = 0;
  double pageShare = 0.0;
  // The dominant level of the whole page serves as the paper colour for the block test.
  vkip::DominantGreyLevelOf(data, stride, width, height, &page, &pageShare);

  RECT* lists[2] = {nullptr, nullptr};  // sharp, blurred
  int counts[2] = {0, 0};
  // Starts inverted, so the first rectangle replaces all four sides.
  RECT box = {width, height, 0, 0};
  const int rows = BlockCount(height), columns = BlockCount(width);
  for (int r = 0; r < rows; ++r) {
    const int y0 = r * kBlock, bh = BlockSize(r, rows, height);
    for (int c = 0; c < columns; ++c) {
      const int x0 = c * kBlock, bw = BlockSize(c, columns, width);
      const uint8_t* block = data + static_cast<size_t>(y0) * stride + x0;
      int level = 0;
      double share = 0.0;
      vkip::DominantGreyLevelOf(block, stride, bw, bh, &level, &share);
      // Both conditions must hold: on a page of level 240, a uniform block at 232 is skipped, but
      // one at 200 is still judged.
      if (share >= 0.95 && std::abs(level - page) <= 10) continue;  // plain paper
      const RECT rect = {x0, y0, x0 + bw, y0 + bh};
      box.left = std::min(box.left, rect.left);
      box.top = std::min(box.top, rect.top);
      box.right = std::max(box.right, rect.right);
      box.bottom = std::max(box.bottom, rect.bottom);
      const int which = vkip::TextBlockBlurredOf(block, stride, bw, bh);
      if (!Append(&lists[which], &counts[which], rect)) {
        if (lists[0]) VK_FREE(lists[0]);
        if (lists[1]) VK_FREE(lists[1]);
        return VKIP_ERR_FAIL;
      }
    }
  }
  // The box is still inverted if every block was plain paper; the extent then falls back to the
  // page.
  if (!(box.top < box.bottom && box.left < box.right)) box = RECT{0, 0, width - 1, height - 1};
  *sharp = lists[0];
  *sharpCount = counts[0];
  *blurred = lists[1];
  *blurredCount = counts[1];
  *extent = box;
  return VKIP_OK;
}

VKIP_API(int) V_TextBlurFree(RECT* sharp, RECT* blurred) {
  if (sharp) VK_FREE(sharp);
  if (blurred) VK_FREE(blurred);
  return VKIP_OK;
}
