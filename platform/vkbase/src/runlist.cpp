// Run lists: the kernel's form of a bitmap's region, and their builder.
#include "vkbase.h"
#include "vkbase_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// Stores a region as rows of half-open start/end pairs packed into one value array, with an index
// of two words per row: value count, then byte offset. A builder is set up by InitRunList, filled
// by writing a row's values past rowFirstValue and calling AppendRunRow once per row from the top
// down, then trimmed by ShrinkRunList, after which its header is the finished list.
// RunListFromRows drives that sequence for rows held in vectors, and ClipRunList reads rows
// through RunListRow and feeds them back to it.
constexpr uint32_t kMaxStep = 16384;

void releaseList(RunList* h) {
  if (!h) return;
  VK_REGION_FREE(h->rowIndex);
  VK_REGION_FREE(h->runs);
  VK_REGION_FREE(h);
}

// Releases everything the builder holds and clears it.
void releaseBuilder(RunListBuilder* b) {
  // The header holds the same two array pointers, so they are freed through the builder only;
  // calling releaseList on the header as well would free them twice.
  VK_REGION_FREE(b->rowIndex);
  VK_REGION_FREE(b->runs);
  VK_REGION_FREE(b->header);
  std::memset(b, 0, sizeof *b);
}

}  // namespace

namespace vkb {

uint32_t RunListRow(const RunList* list, int32_t y, const int32_t** values) {
  *values = nullptr;
  if (!list || !list->rowIndex || !list->runs || y < list->boundsTop) return 0;
  uint32_t i = static_cast<uint32_t>(y - list->boundsTop);
  // Entry i takes bytes 8i to 8i+7, so row boundsTop + 3 needs an index of at least 32 bytes. Rows
  // below the last indexed one end here as empty.
  if (static_cast<uint64_t>(i) * 8 + 8 > list->rowIndexBytes) return 0;
  uint32_t count = list->rowIndex[2 * i];
  uint32_t offset = list->rowIndex[2 * i + 1];
  if (!count || static_cast<uint64_t>(offset) + 4ull * count > list->runBytes) return 0;
  *values = list->runs + offset / 4;
  return count;
}

RunList* ClipRunList(const RunList* list, int32_t left, int32_t top, int32_t width, int32_t height) {
  std::vector<std::vector<int32_t>> rows;
  int32_t y0 = std::max(top, list->boundsTop);
  int32_t y1 = std::min(top + height, list->boundsBottom);
  int32_t right = left + width;
  try {
    for (int32_t y = y0; y < y1; ++y) {
      std::vector<int32_t> row;
      const int32_t* v;
      uint32_t n = RunListRow(list, y, &v);
      // An empty row gives n = 0 and a null v, which this condition never reads.
      for (uint32_t k = 0; k + 1 < n; k += 2) {
        int32_t s = std::max(v[k], left), e = std::min(v[k + 1], right);
        if (s < e) {
          row.push_back(s - left);
          row.push_back(e - left);
        }
      }
      // Empty rows are pushed too, because a row's position in the vector is its y.
      rows.push_back(std::move(row));
    }
  } catch (...) {
    return nullptr;
  }
  return RunListFromRows(y0 < y1 ? y0 - top : 0, rows);
}

}  // namespace vkb

extern "C" {

VKB_EXPORT int InitRunList(RunListBuilder* b, const RECT* bounds) {
  if (!b || !bounds) return VKB_ERR_FAIL;
  std::memset(b, 0, sizeof *b);
  b->header = static_cast<RunList*>(VK_REGION_ALLOC_ZEROED(sizeof(RunList), 1));
  if (!b->header) return VKB_ERR_FAIL;
  b->currentY = bounds->top;
  int64_t rows = std::max<int64_t>(0, static_cast<int64_t>(bounds->bottom) - bounds->top);
  if (rows > 0) {
    if (rows * 8 > UINT32_MAX) {
      releaseBuilder(b);
      return VKB_ERR_FAIL;
    }
    b->rowIndex = static_cast<uint32_t*>(VK_REGION_ALLOC_ZEROED(8, static_cast<size_t>(rows)));
    if (!b->rowIndex) {
      releaseBuilder(b);
      return VKB_ERR_FAIL;
    }
  }
  int64_t w = std::max<int64_t>(0, static_cast<int64_t>(bounds->right) - bounds->left + 1);
  // Separate runs need a gap, so width W holds at most W + 1 values, rounded down to even: width 5
  // gives 6 values (24 bytes), width 4 gives 4 (16 bytes).
  int64_t r = (w & ~int64_t(1)) * 4;
  if (r > UINT32_MAX / 2) {
    releaseBuilder(b);
    return VKB_ERR_FAIL;
  }
  b->rowCapacityBytes = static_cast<uint32_t>(r);
  if (r > 0) {
    // The step is the largest multiple of a row's room within kMaxStep, or one row if that is
    // larger: 24 bytes gives 682 * 24 = 16368.
    uint32_t step = static_cast<uint32_t>(r) >= kMaxStep ? static_cast<uint32_t>(r)
                                                         : (kMaxStep / static_cast<uint32_t>(r)) * static_cast<uint32_t>(r);
    b->growStep = step;
    b->capacityBytes = step;
    b->runs = static_cast<int32_t*>(VK_REGION_ALLOC(step, 1));
    if (!b->runs) {
      releaseBuilder(b);
      return VKB_ERR_FAIL;
    }
  }
  b->header->rowIndex = b->rowIndex;
  b->header->runs = b->runs;
  return VKB_OK;
}

// On failure the builder is released and cleared, header included, so the caller has nothing left
// to free.
VKB_EXPORT int AppendRunRow(RunListBuilder* b) {
  if (!b || !b->header) return VKB_ERR_FAIL;
  RunList* h = b->header;
  if (b->rowValues == 0) {
    b->currentY += 1;
    // Empty rows before the first filled one get no entry, so boundsTop lands on the first filled
    // row. Later ones skip an entry, which stays zero from the allocation and reads as count 0.
    if (b->rowsDone > 0) {
      b->rowsDone += 1;
      b->indexBytes += 8;
    }
    return VKB_OK;
  }
  // A row with values must have an index entry and stay inside one row's room.
  uint32_t entry = b->indexBytes;  // byte offset of this row's entry
  if (b->rowsDone == 0) entry = 0;
  // The heap knows the row index's allocated size.
  if (entry + 8 > vkb::BlockSize(b->rowIndex) || b->rowValues * 4u > b->rowCapacityBytes) {
    releaseBuilder(b);
    return VKB_ERR_FAIL;
  }
  const int32_t* v = b->runs + b->rowFirstValue;
  if (b->rowsDone == 0) {
    h->boundsTop = b->currentY;
    h->boundsLeft = v[0];
    // Only the first and last values are looked at, so a row's values must ascend.
    h->boundsRight = v[b->rowValues - 1];
  } else {
    h->boundsLeft = std::min(h->boundsLeft, v[0]);
    h->boundsRight = std::max(h->boundsRight, v[b->rowValues - 1]);
  }
  h->boundsBottom = b->currentY + 1;
  b->currentY += 1;
  b->rowIndex[entry / 4] = b->rowValues;
  b->rowIndex[entry / 4 + 1] = b->rowFirstValue * 4;
  b->rowsDone += 1;
  b->indexBytes = entry + 8;
  // Copied to the header only for filled rows, which keeps trailing empty rows out of the list.
  h->rowIndexBytes = b->indexBytes;
  h->runBytes += 4 * b->rowValues;
  b->rowFirstValue += b->rowValues;
  b->rowValues = 0;
  // The caller writes the next row before this function sees it, so room for one full row must
  // already lie behind the stored values.
  if (b->capacityBytes < b->rowCapacityBytes + h->runBytes) {
    uint32_t cap = h->runBytes + b->growStep;
    auto* p = static_cast<int32_t*>(VK_REGION_REALLOC(b->runs, cap));
    if (!p) {
      releaseBuilder(b);
      return VKB_ERR_FAIL;
    }
    b->runs = p;
    b->capacityBytes = cap;
    // Reallocation may move the block, so the header's copy of the pointer has to follow.
    h->runs = p;
  }
  return VKB_OK;
}

VKB_EXPORT void ShrinkRunList(RunListBuilder* b) {
  if (!b || !b->header) return;
  RunList* h = b->header;
  if (h->rowIndexBytes == 0) {
    VK_REGION_FREE(b->rowIndex);
    b->rowIndex = nullptr;
  } else if (auto* p = static_cast<uint32_t*>(VK_REGION_REALLOC(b->rowIndex, h->rowIndexBytes))) {
    b->rowIndex = p;
  }
  if (h->runBytes == 0) {
    VK_REGION_FREE(b->runs);
    b->runs = nullptr;
    b->capacityBytes = 0;
  } else if (auto* p = static_cast<int32_t*>(VK_REGION_REALLOC(b->runs, h->runBytes))) {
    b->runs = p;
    b->capacityBytes = h->runBytes;
  }
  h->rowIndex = b->rowIndex;
  h->runs = b->runs;
  if (b->rowsDone == 0 || h->boundsLeft >= h->boundsRight || h->boundsTop >= h->boundsBottom) {
    h->boundsLeft = h->boundsTop = h->boundsRight = h->boundsBottom = 0;
  }
}

// The caller's pointer is not cleared and must not be used afterwards.
VKB_EXPORT void FreeRunList(RunList** list) {
  if (list) releaseList(*list);
}

VKB_EXPORT int FreeRegionRunList(RunList* list) {
  releaseList(list);
  return VKB_OK;
}

VKB_EXPORT RunList* DuplicateRunList(const RunList* list) {
  if (!list) return nullptr;
  auto* h = static_cast<RunList*>(VK_REGION_ALLOC(sizeof(RunList), 1));
  if (!h) return nullptr;
  std::memcpy(h, list, sizeof *h);
  // The copied pointers still belong to the source; cleared here, a failed allocation below cannot
  // make releaseList free the source's arrays.
  h->rowIndex = nullptr;
  h->runs = nullptr;
  if (list->rowIndex && list->rowIndexBytes) {
    h->rowIndex = static_cast<uint32_t*>(VK_REGION_ALLOC(list->rowIndexBytes, 1));
    if (!h->rowIndex) {
      releaseList(h);
      return nullptr;
    }
    std::memcpy(h->rowIndex, list->rowIndex, list->rowIndexBytes);
  } else {
    h->rowIndexBytes = 0;
  }
  if (list->runs && list->runBytes) {
    h->runs = static_cast<int32_t*>(VK_REGION_ALLOC(list->runBytes, 1));
    if (!h->runs) {
      releaseList(h);
      return nullptr;
    }
    std::memcpy(h->runs, list->runs, list->runBytes);
  } else {
    h->runBytes = 0;
  }
  return h;
}

}  // extern "C"

VKB_EXPORT RunList* RunListFromRows(int32_t top, const std::vector<std::vector<int32_t>>& rows) {
  // Touching runs are joined so that a row never needs more room than its width.
  std::vector<std::vector<int32_t>> joined;
  try {
    joined.reserve(rows.size());
    for (const auto& r : rows) {
      std::vector<int32_t> j;
      for (size_t k = 0; k + 1 < r.size(); k += 2) {
        // {2,5, 5,9} becomes {2,9}.
        if (!j.empty() && r[k] == j.back()) j.back() = r[k + 1];
        else {
          j.push_back(r[k]);
          j.push_back(r[k + 1]);
        }
      }
      if (r.size() % 2) j.push_back(0);  // odd count: refused below
      joined.push_back(std::move(j));
    }
  } catch (...) {
    return nullptr;
  }
  bool any = false;
  int32_t lo = 0, hi = 0;
  for (const auto& r : joined) {
    if (r.size() % 2) return nullptr;
    for (size_t k = 0; k + 1 < r.size(); k += 2) {
      if (r[k] >= r[k + 1] || (k && r[k] < r[k - 1])) return nullptr;
      if (!any || r[k] < lo) lo = r[k];
      if (!any || r[k + 1] > hi) hi = r[k + 1];
      any = true;
    }
  }
  RECT bounds{0, 0, 0, 0};
  // Filled rows {2,9} and {4,6} at y 11 and 13, with top 10 and empty rows at 10 and 12, give
  // builder bounds 2,10,9,14. The finished list starts at 11, with entries (2,0), (0,0), (2,8) and
  // 16 bytes of runs.
  if (any) bounds = RECT{lo, top, hi, top + static_cast<LONG>(rows.size())};
  RunListBuilder b;
  if (InitRunList(&b, &bounds) != VKB_OK) return nullptr;
  // Without any run no row is appended, and the result is an empty list with zero bounds, not
  // null.
  if (any) {
    for (const auto& r : joined) {
      for (int32_t v : r) b.runs[b.rowFirstValue + b.rowValues++] = v;
      if (AppendRunRow(&b) != VKB_OK) return nullptr;
    }
  }
  ShrinkRunList(&b);
  return b.header;
}
