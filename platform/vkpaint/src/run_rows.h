// Working form of a region inside vkpaint: consecutive rows of sorted,
// half-open [start, end) column runs. Set operations, clipping, scaling and
// the conversions to and from RunList and GDI regions all go through it.
#ifndef VKPAINT_RUN_ROWS_H
#define VKPAINT_RUN_ROWS_H

#include "vkpaint.h"

#include <cstdint>
#include <span>
#include <vector>

namespace vkpaint {

class RunRows {
 public:
  // Rows [top, top + rowCount()); row i's values are vals_[offs_[i] .. offs_[i+1]).
  int32_t top() const { return top_; }
  int32_t bottom() const { return top_ + rowCount(); }
  int32_t rowCount() const { return static_cast<int32_t>(offs_.size()) - 1; }
  bool empty() const { return vals_.empty(); }
  size_t valueCount() const { return vals_.size(); }

  std::span<const int32_t> row(int32_t y) const {
    if (y < top_ || y >= bottom()) return {};
    size_t i = static_cast<size_t>(y - top_);
    return {vals_.data() + offs_[i], vals_.data() + offs_[i + 1]};
  }

  // Appends the values (start, end pairs, sorted, maximal) of row y. Rows
  // must come in increasing order; skipped rows stay empty.
  void appendRow(int32_t y, const int32_t* values, size_t n);
  // Drops empty rows at both ends (an empty set becomes top 0, no rows).
  void trim();
  void clear() {
    top_ = 0;
    offs_.assign(1, 0);
    vals_.clear();
  }
  // Bounding box (right, bottom exclusive); (0, 0, 0, 0) when empty.
  RECT bounds() const;
  uint64_t area() const;

 private:
  int32_t top_ = 0;
  std::vector<uint32_t> offs_ = std::vector<uint32_t>(1, 0);
  std::vector<int32_t> vals_;
};

enum class SetOp { And, Or, Xor, Diff };

// Merges two rows of runs with a set operation; the output runs are sorted
// and maximal. Touching or empty input runs are accepted.
void CombineRow(std::span<const int32_t> a, std::span<const int32_t> b, SetOp op,
                std::vector<int32_t>& out);
RunRows Combine(const RunRows& a, const RunRows& b, SetOp op);
RunRows RectRows(int32_t left, int32_t top, int32_t right, int32_t bottom);
RunRows Clip(const RunRows& a, int32_t width, int32_t height);
// Scales by a ScaleRegionRecord; rows outside [0, height) are dropped.
RunRows Scale(const RunRows& a, const ScaleRegionRecord& t, int32_t height);

// Conversions. The From* functions answer false when the source cannot be
// read; allocation failures throw std::bad_alloc (callers catch them).
RunRows FromRunList(const RunList* list);
// With clip, only the part inside the clip rectangle is kept.
bool FromRegion(HRGN region, RunRows& out, const RECT* clip = nullptr);
// A new run list in kernel region memory: 1 or -1.
int ToRunList(const RunRows& rows, RunList** out);
// A new plain GDI region (one rectangle per run and band of equal rows).
HRGN ToRegion(const RunRows& rows);

// The bitmap's region as rows (empty without a region), and the install of
// new rows as the bitmap's region (the old run list is freed on success).
RunRows BitmapRows(const BitmapRecord* bitmap);
int InstallRows(BitmapRecord* bitmap, const RunRows& rows);

// Combines a shape (already clipped to the bitmap) with the bitmap's
// region by a combine mode and installs the result. -13 for a bad mode.
int ApplyShape(BitmapRecord* bitmap, const RunRows& shape, int mode);
bool ValidMode(int mode);
// Scales the shape when a transform is given; false for a bad record.
bool ApplyTransform(const ScaleRegionRecord* transform, const BitmapRecord* bitmap,
                    RunRows& shape);

}  // namespace vkpaint

#endif  // VKPAINT_RUN_ROWS_H
