// RunRows: the row-of-runs working form and its set operations.
#include "run_rows.h"

#include <algorithm>
#include <climits>
#include <new>

namespace vkpaint {

// Does region arithmetic on rows of sorted, half-open column runs. Run lists, GDI regions and
// rectangles become RunRows, are combined row by row and are turned back into a run list or a
// region. Results are built through appendRow in increasing y, and Combine, Clip, Scale and
// FromRunList rely on CombineRow, whose sweep over run ends can also normalise a single row.
// ApplyShape does not clip, so any scaling by ApplyTransform has to come before it; InstallRows
// then replaces the bitmap's run list.
void RunRows::appendRow(int32_t y, const int32_t* values, size_t n) {
  if (n == 0) return;  // empty rows are implied by offs_
  if (offs_.size() == 1) {
    top_ = y;
  } else {
    // Fill the rows between the last one and y with empty entries.
    while (bottom() < y) offs_.push_back(static_cast<uint32_t>(vals_.size()));
  }
  vals_.insert(vals_.end(), values, values + n);
  // This offset ends row y and starts the next one, so offs_ holds one entry more than there are
  // rows. Appending row 8 after row 5 finds bottom() at 6, adds two empty rows for 6 and 7, then
  // this entry.
  offs_.push_back(static_cast<uint32_t>(vals_.size()));
}

void RunRows::trim() {
  // appendRow never creates leading or trailing empty rows; only an empty
  // set needs its top reset.
  if (vals_.empty()) clear();
}

RECT RunRows::bounds() const {
  RECT r{0, 0, 0, 0};
  if (empty()) return r;
  int32_t left = INT32_MAX, right = INT32_MIN;
  for (int32_t i = 0; i < rowCount(); ++i) {
    uint32_t b = offs_[i], e = offs_[i + 1];
    // An empty row must be skipped: vals_[b] and vals_[e - 1] would belong to its neighbours or
    // lie outside the array.
    if (b == e) continue;
    left = std::min(left, vals_[b]);
    right = std::max(right, vals_[e - 1]);
  }
  r.left = left;
  r.top = top_;
  r.right = right;
  r.bottom = bottom();
  return r;
}

uint64_t RunRows::area() const {
  uint64_t sum = 0;
  // Rows hold whole pairs, so the values can be walked straight through without offs_. The
  // difference is taken in 64 bits because a run may be wider than int32_t can hold.
  for (size_t i = 0; i + 1 < vals_.size(); i += 2)
    sum += static_cast<uint64_t>(static_cast<int64_t>(vals_[i + 1]) - vals_[i]);
  return sum;
}

static bool Apply(SetOp op, bool a, bool b) {
  switch (op) {
    case SetOp::And: return a && b;
    case SetOp::Or: return a || b;
    case SetOp::Xor: return a != b;
    case SetOp::Diff: return a && !b;
  }
  return false;
}

// Each side's runs must be in ascending order, and out must not be the storage behind a or b,
// since it is cleared before they are read. Every operation gives false outside both sides, so the
// last open run is closed at the final boundary.
void CombineRow(std::span<const int32_t> a, std::span<const int32_t> b, SetOp op,
                std::vector<int32_t>& out) {
  out.clear();
  // Sweep the run boundaries of both rows; each boundary toggles the side
  // it belongs to, so touching and empty runs cancel out.
  size_t i = 0, j = 0;
  // An odd last value is ignored; it would leave its side switched on to the end of the sweep.
  const size_t na = a.size() & ~size_t(1), nb = b.size() & ~size_t(1);
  bool inA = false, inB = false, cur = false;
  int32_t start = 0;
  while (i < na || j < nb) {
    int32_t x = INT32_MAX;
    if (i < na) x = a[i];
    if (j < nb) x = std::min(x, b[j]);
    // All boundaries at x are consumed before the operation is evaluated. For 2,5,5,9 combined by
    // Or with an empty row, the two toggles at 5 cancel and the output is the single run 2,9.
    while (i < na && a[i] == x) { inA = !inA; ++i; }
    while (j < nb && b[j] == x) { inB = !inB; ++j; }
    bool v = Apply(op, inA, inB);
    if (v != cur) {
      if (v) {
        start = x;
      } else {
        out.push_back(start);
        out.push_back(x);
      }
      cur = v;
    }
  }
}

RunRows Combine(const RunRows& a, const RunRows& b, SetOp op) {
  RunRows out;
  if (a.empty() && b.empty()) return out;
  int32_t top, bottom;
  // An empty operand has top and bottom 0, so the And range then contains no rows. Or and Xor
  // treat it separately below, because its top of 0 would stretch the loop to row 0. Operands may
  // cover different rows, as row() answers an empty span outside its range.
  if (op == SetOp::And) {
    top = std::max(a.top(), b.top());
    bottom = std::min(a.bottom(), b.bottom());
  } else if (op == SetOp::Diff) {
    top = a.top();
    bottom = a.bottom();
  } else if (a.empty()) {
    top = b.top();
    bottom = b.bottom();
  } else if (b.empty()) {
    top = a.top();
    bottom = a.bottom();
  } else {
    top = std::min(a.top(), b.top());
    bottom = std::max(a.bottom(), b.bottom());
  }
  std::vector<int32_t> row;
  for (int32_t y = top; y < bottom; ++y) {
    CombineRow(a.row(y), b.row(y), op, row);
    out.appendRow(y, row.data(), row.size());
  }
  out.trim();
  return out;
}

RunRows RectRows(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  RunRows out;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left == right || top == bottom) return out;
  const int32_t run[2] = {left, right};
  for (int32_t y = top; y < bottom; ++y) out.appendRow(y, run, 2);
  return out;
}

RunRows Clip(const RunRows& a, int32_t width, int32_t height) {
  RunRows out;
  if (a.empty() || width <= 0 || height <= 0) return out;
  const int32_t full[2] = {0, width};
  std::vector<int32_t> row;
  int32_t top = std::max(a.top(), 0), bottom = std::min(a.bottom(), height);
  for (int32_t y = top; y < bottom; ++y) {
    CombineRow(a.row(y), full, SetOp::And, row);
    out.appendRow(y, row.data(), row.size());
  }
  out.trim();
  return out;
}

// Division rounded down, not toward zero, and saturated to int32_t: -7 / 2 gives -3 with a
// remainder, which is corrected to -4. Coordinates on both sides of 0 are thus rounded in the same
// direction. d must not be 0.
static int32_t FloorDiv(int64_t n, int64_t d) {
  int64_t q = n / d;
  if ((n % d != 0) && ((n < 0) != (d < 0))) --q;
  if (q > INT32_MAX) return INT32_MAX;
  if (q < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(q);
}

// Needs positive factors and divisors, which ApplyTransform checks: a zero divisor cannot be
// divided by, and a negative factor would reverse the order of the run ends. Columns are not
// clipped here.
RunRows Scale(const RunRows& a, const ScaleRegionRecord& t, int32_t height) {
  RunRows out;
  std::vector<int32_t> scaled, cur, merged;
  // INT64_MIN means that no output row is pending, so the first flush appends nothing.
  int64_t curY = INT64_MIN;
  auto flush = [&]() {
    if (curY != INT64_MIN) out.appendRow(static_cast<int32_t>(curY), cur.data(), cur.size());
  };
  for (int32_t y = a.top(); y < a.bottom(); ++y) {
    auto src = a.row(y);
    if (src.empty()) continue;
    scaled.clear();
    for (size_t i = 0; i + 1 < src.size(); i += 2) {
      // Both ends are rounded the same way, so touching runs still touch after scaling. At 3/2
      // with dx 0, the run 1,3 becomes 1,4.
      scaled.push_back(FloorDiv(int64_t(src[i]) * t.xNum, t.xDen) + t.dx);
      scaled.push_back(FloorDiv(int64_t(src[i + 1]) * t.xNum, t.xDen) + t.dx);
    }
    CombineRow(scaled, {}, SetOp::Or, merged);  // drops runs that collapsed
    if (merged.empty()) continue;
    // The span of source row y ends where that of y + 1 begins, so enlarging leaves no gaps. At
    // 3/2 with dy 0, row 0 covers output row 0 and row 1 covers rows 1 and 2.
    int64_t y0 = int64_t(FloorDiv(int64_t(y) * t.yNum, t.yDen)) + t.dy;
    int64_t y1 = int64_t(FloorDiv(int64_t(y + 1) * t.yNum, t.yDen)) + t.dy;
    y0 = std::max<int64_t>(y0, 0);
    y1 = std::min<int64_t>(y1, height);
    for (int64_t Y = y0; Y < y1; ++Y) {
      if (Y == curY) {
        CombineRow(cur, merged, SetOp::Or, scaled);
        cur.swap(scaled);
      } else {
        flush();
        curY = Y;
        cur = merged;
      }
    }
  }
  // The loop writes a row only when the next one starts, so the last one is still pending here.
  flush();
  out.trim();
  return out;
}

RunRows FromRunList(const RunList* list) {
  RunRows out;
  if (!list || !list->rowIndex || !list->runs) return out;
  int64_t rows = int64_t(list->boundsBottom) - list->boundsTop;
  // The row index takes 8 bytes per row, a value count and a byte offset into runs. Rows beyond
  // the index are left out, and reversed bounds give a negative count and no rows.
  rows = std::min<int64_t>(rows, list->rowIndexBytes / 8);
  const uint32_t totalValues = list->runBytes / 4;
  std::vector<int32_t> row;
  for (int64_t i = 0; i < rows; ++i) {
    uint32_t count = list->rowIndex[2 * i];
    uint32_t offset = list->rowIndex[2 * i + 1];
    if (count == 0 || (offset & 3) != 0) continue;
    uint32_t first = offset / 4;
    // Comparing with the remainder avoids an overflow in first + count. With 10 values in total,
    // first 8 and count 4 fail because only 2 remain. A bad row is left empty and the others are
    // still read.
    if (first > totalValues || count > totalValues - first) continue;  // malformed row
    // Normalise: a list built elsewhere may hold touching runs.
    CombineRow({list->runs + first, count}, {}, SetOp::Or, row);
    out.appendRow(static_cast<int32_t>(list->boundsTop + i), row.data(), row.size());
  }
  out.trim();
  return out;
}

// True with an empty out means that the region, or its part inside clip, has no pixels; false
// means it could not be read, and out is empty then too.
bool FromRegion(HRGN region, RunRows& out, const RECT* clip) {
  out.clear();
  if (!region) return false;
  DWORD need = GetRegionData(region, 0, nullptr);
  if (need < sizeof(RGNDATAHEADER)) return false;
  // Storage in 64-bit units gives the RGNDATA header suitable alignment; the byte count is rounded
  // up.
  std::vector<uint64_t> storage((need + 7) / 8);
  RGNDATA* data = reinterpret_cast<RGNDATA*>(storage.data());
  if (GetRegionData(region, need, data) != need) return false;
  size_t n = data->rdh.nCount;
  if (sizeof(RGNDATAHEADER) + n * sizeof(RECT) > need) return false;
  const RECT* src = reinterpret_cast<const RECT*>(data->Buffer);

  // Sweep over the horizontal slabs between rectangle edges: the active
  // rectangles of a slab, merged by x, are the runs of each of its rows.
  // This does not rely on the rectangles being banded or sorted.
  std::vector<RECT> rects;
  rects.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    RECT r = src[i];
    if (clip) {
      r.left = std::max(r.left, clip->left);
      r.top = std::max(r.top, clip->top);
      r.right = std::min(r.right, clip->right);
      r.bottom = std::min(r.bottom, clip->bottom);
    }
    // Clipping a rectangle that lies outside clip leaves its edges reversed or equal, and it is
    // dropped here.
    if (r.left < r.right && r.top < r.bottom) rects.push_back(r);
  }
  if (rects.empty()) return true;
  std::sort(rects.begin(), rects.end(), [](const RECT& a, const RECT& b) { return a.top < b.top; });
  std::vector<int32_t> edges;
  edges.reserve(rects.size() * 2);
  for (const RECT& r : rects) {
    edges.push_back(r.top);
    edges.push_back(r.bottom);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

  std::vector<RECT> active;
  std::vector<int32_t> runs;
  size_t next = 0;
  // Rectangles with columns 0..5 in rows 0..10 and columns 3..8 in rows 5..15 give edges 0, 5, 10,
  // 15 and the runs 0,5 then 0,8 then 3,8.
  for (size_t k = 0; k + 1 < edges.size(); ++k) {
    int32_t y0 = edges[k], y1 = edges[k + 1];
    active.erase(std::remove_if(active.begin(), active.end(),
                                [y0](const RECT& r) { return r.bottom <= y0; }),
                 active.end());
    bool added = false;
    // Every top is also an edge and rects is sorted by top, so next never falls behind the slabs.
    while (next < rects.size() && rects[next].top == y0) {
      active.push_back(rects[next++]);
      added = true;
    }
    // Removal keeps the order of the remaining rectangles, so sorting is needed only after an
    // addition.
    if (added)
      std::sort(active.begin(), active.end(),
                [](const RECT& a, const RECT& b) { return a.left < b.left; });
    runs.clear();
    for (const RECT& r : active) {
      if (!runs.empty() && r.left <= runs.back()) {
        // The maximum matters for nested rectangles: 2..4 after 0..10 must not shorten the run to
        // 4.
        runs.back() = std::max(runs.back(), r.right);
      } else {
        runs.push_back(r.left);
        runs.push_back(r.right);
      }
    }
    if (runs.empty()) continue;
    for (int32_t y = y0; y < y1; ++y) out.appendRow(y, runs.data(), runs.size());
  }
  out.trim();
  return true;
}

// An empty set gives an empty region, so null is left to mean failure. The caller owns the
// returned region.
HRGN ToRegion(const RunRows& rows) {
  if (rows.empty()) return CreateRectRgn(0, 0, 0, 0);
  // One rectangle per run of each band of consecutive identical rows.
  std::vector<RECT> rects;
  int32_t y = rows.top();
  while (y < rows.bottom()) {
    auto r = rows.row(y);
    int32_t y1 = y + 1;
    while (y1 < rows.bottom()) {
      auto n = rows.row(y1);
      if (n.size() != r.size() || !std::equal(r.begin(), r.end(), n.begin())) break;
      ++y1;
    }
    // A band of empty rows has no pairs and adds no rectangle, so gaps need no special case.
    for (size_t i = 0; i + 1 < r.size(); i += 2) rects.push_back(RECT{r[i], y, r[i + 1], y1});
    y = y1;
  }
  size_t bytes = sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT);
  if (bytes > UINT32_MAX) return nullptr;
  std::vector<uint64_t> storage((bytes + 7) / 8);
  RGNDATA* data = reinterpret_cast<RGNDATA*>(storage.data());
  data->rdh.dwSize = sizeof(RGNDATAHEADER);
  data->rdh.iType = RDH_RECTANGLES;
  data->rdh.nCount = static_cast<DWORD>(rects.size());
  data->rdh.nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
  data->rdh.rcBound = rows.bounds();
  std::copy(rects.begin(), rects.end(), reinterpret_cast<RECT*>(data->Buffer));
  return ExtCreateRegion(nullptr, static_cast<DWORD>(bytes), data);
}

// *out is written only on success.
int ToRunList(const RunRows& rows, RunList** out) {
  RECT bounds = rows.bounds();
  RunListBuilder b;
  if (InitRunList(&b, &bounds) != VKB_OK) return VKB_ERR_FAIL;
  if (!rows.empty()) {
    // Empty rows inside the bounds are appended too, because FromRunList takes entry i as row
    // boundsTop + i.
    for (int32_t y = bounds.top; y < bounds.bottom; ++y) {
      auto r = rows.row(y);
      // Maximal runs inside the bounds never exceed the builder's row room.
      for (int32_t v : r) b.runs[b.rowFirstValue + b.rowValues++] = v;
      if (AppendRunRow(&b) != VKB_OK) return VKB_ERR_FAIL;  // released by the builder
    }
  }
  ShrinkRunList(&b);
  *out = b.header;
  return VKB_OK;
}

// A bitmap without a run list counts as an empty set here, not as fully selected. In ApplyShape,
// And and Exclude then give an empty region, while Add and Xor give the shape itself.
RunRows BitmapRows(const BitmapRecord* bitmap) {
  return FromRunList(bitmap ? bitmap->regionRuns : nullptr);
}

// The new list is complete before the old one is freed, so a failure leaves the bitmap's region as
// it was. An empty set is installed as a run list as well, not as null.
int InstallRows(BitmapRecord* bitmap, const RunRows& rows) {
  RunList* list = nullptr;
  int rc = ToRunList(rows, &list);
  if (rc != VKB_OK) return rc;
  if (bitmap->regionRuns) FreeRegionRunList(bitmap->regionRuns);
  bitmap->regionRuns = list;
  return VKB_OK;
}

// Accepts the same modes that the switch in ApplyShape handles; a new mode has to be added to
// both.
bool ValidMode(int mode) {
  return mode == VKP_COMBINE_AND || mode == VKP_COMBINE_SET || mode == VKP_COMBINE_XOR ||
         mode == VKP_COMBINE_EXCLUDE || mode == VKP_COMBINE_ADD || mode == VKP_COMBINE_OUTSIDE;
}

int ApplyShape(BitmapRecord* bitmap, const RunRows& shape, int mode) {
  const int32_t w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  switch (mode) {
    case VKP_COMBINE_SET:
      return InstallRows(bitmap, shape);
    case VKP_COMBINE_OUTSIDE:
      // Outside ignores the current region and subtracts the shape from the whole bitmap. The
      // sizes are raised to 0 because RectRows swaps reversed corners and would turn a width of -5
      // into columns -5..0.
      return InstallRows(bitmap, Combine(RectRows(0, 0, std::max(w, 0), std::max(h, 0)), shape,
                                         SetOp::Diff));
    case VKP_COMBINE_AND:
      return InstallRows(bitmap, Combine(BitmapRows(bitmap), shape, SetOp::And));
    case VKP_COMBINE_XOR:
      return InstallRows(bitmap, Combine(BitmapRows(bitmap), shape, SetOp::Xor));
    case VKP_COMBINE_EXCLUDE:
      return InstallRows(bitmap, Combine(BitmapRows(bitmap), shape, SetOp::Diff));
    case VKP_COMBINE_ADD:
      return InstallRows(bitmap, Combine(BitmapRows(bitmap), shape, SetOp::Or));
    default:
      return VKB_ERR_PARAM;
  }
}

// Without a transform the shape is left as it is, not even clipped; a rejected record leaves it
// unchanged too.
bool ApplyTransform(const ScaleRegionRecord* t, const BitmapRecord* bitmap, RunRows& shape) {
  if (!t) return true;
  if (t->kind != 1 || t->xNum <= 0 || t->xDen <= 0 || t->yNum <= 0 || t->yDen <= 0) return false;
  // Scale limits only the rows, so Clip is still needed to cut the columns to the bitmap's width.
  shape = Clip(Scale(shape, *t, bitmap->pixelHeight), bitmap->pixelWidth, bitmap->pixelHeight);
  return true;
}

}  // namespace vkpaint
