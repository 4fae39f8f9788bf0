// The corner index: page objects found by the top-left corner of their box,
// one sorted run of columns per row instead of a pointer per page position.
#include <algorithm>

#include "vkipcore.h"
#include "vkipcore_codelines.h"

// Frees the elements before the array that holds them, then nulls the caller's pointer, so a
// second call returns at once. Null elements are skipped.
void FreePointerArray(void*** array, int count) {
  if (array == nullptr || *array == nullptr) return;
  void** a = *array;
  for (int i = 0; i < count; ++i) {
    if (a[i]) {
      VK_FREE(a[i]);
      a[i] = nullptr;
    }
  }
  VK_FREE(a);
  *array = nullptr;
}

namespace vkip {

CornerIndex::~CornerIndex() { Release(); }

// Setting height_ to 0 makes Span reject each row, so lookups after a release or a failed Build
// find nothing instead of reading freed arrays.
void CornerIndex::Release() {
  if (rowStart_) VK_FREE(rowStart_);
  if (columns_) VK_FREE(columns_);
  if (objects_) VK_FREE(objects_);
  rowStart_ = columns_ = objects_ = nullptr;
  height_ = 0;
}

int CornerIndex::Build(const CornerBox* boxes, int count, int width, int height) {
  Release();
  if (height < 0) height = 0;
  const size_t n = static_cast<size_t>(std::max(count, 0));
  rowStart_ = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(height) + 1, sizeof(int32_t)));
  columns_ = static_cast<int32_t*>(VK_ALLOC(std::max<size_t>(n, 1), sizeof(int32_t)));
  objects_ = static_cast<int32_t*>(VK_ALLOC(std::max<size_t>(n, 1), sizeof(int32_t)));
  if (!rowStart_ || !columns_ || !objects_) {
    Release();
    return VKIP_ERR_FAIL;
  }
  height_ = height;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    const CornerBox& b = boxes[i];
    // Skipped boxes still use up their number: objects_ holds positions in the caller's array, not
    // in the kept set.
    if (b.left < 0 || b.left >= width || b.top < 0 || b.top >= height) continue;
    objects_[kept++] = static_cast<int32_t>(i);
  }
  // Row, column, then the larger pixel count and the earlier object first:
  // the first of each cell is the one the cell keeps.
  std::sort(objects_, objects_ + kept, [boxes](int32_t a, int32_t b) {
    const CornerBox &p = boxes[a], &q = boxes[b];
    if (p.top != q.top) return p.top < q.top;
    if (p.left != q.left) return p.left < q.left;
    if (p.pixelCount != q.pixelCount) return p.pixelCount > q.pixelCount;
    return a < b;
  });
  // Compacts in place: out never passes i, so no unread entry is overwritten.
  size_t out = 0;
  for (size_t i = 0; i < kept; ++i) {
    const CornerBox& b = boxes[objects_[i]];
    if (out > 0) {
      const CornerBox& last = boxes[objects_[out - 1]];
      if (last.top == b.top && last.left == b.left) continue;
    }
    objects_[out] = objects_[i];
    columns_[out] = b.left;
    // Counted one slot late, so that the running sum turns counts into starts: rows with 2, 0 and
    // 1 columns give 0, 2, 0, 1, then 0, 2, 2, 3, and row 1 is the empty run 2 to 2.
    ++rowStart_[b.top + 1];
    ++out;
  }
  for (int y = 0; y < height; ++y) rowStart_[y + 1] += rowStart_[y];
  return VKIP_OK;
}

// Covers columns x0 to x1 - 1. In a first row holding 3, 7, 9, the range 4 to 9 sets first to 1
// and returns 1. The position is valid in both columns_ and objects_, but only when the count is
// above 0.
int CornerIndex::Span(int y, int x0, int x1, int* first) const {
  *first = 0;
  if (y < 0 || y >= height_ || x1 <= x0) return 0;
  const int32_t* begin = columns_ + rowStart_[y];
  const int32_t* end = columns_ + rowStart_[y + 1];
  const int32_t* a = std::lower_bound(begin, end, x0);
  const int32_t* b = std::lower_bound(a, end, x1);
  *first = static_cast<int>(a - columns_);
  return static_cast<int>(b - a);
}

int CornerIndex::At(int x, int y) const {
  int first = 0;
  return Span(y, x, x + 1, &first) > 0 ? objects_[first] : -1;
}

}  // namespace vkip
