// Conversions between GDI regions and run lists, run-list subtraction and
// the edge-strip regions of the border remover.
#include "run_rows.h"

#include <algorithm>
#include <new>

using vkpaint::RunRows;

namespace {

// Row y of a run list: its values and their count (0 outside the rows).
void ListRow(const RunList* list, int32_t y, const int32_t*& values, uint32_t& count) {
  values = nullptr;
  count = 0;
  if (!list || !list->rowIndex || !list->runs) return;
  if (y < list->boundsTop || y >= list->boundsBottom) return;
  uint64_t i = static_cast<uint64_t>(int64_t(y) - list->boundsTop);
  if ((i + 1) * 8 > list->rowIndexBytes) return;
  uint32_t n = list->rowIndex[2 * i], offset = list->rowIndex[2 * i + 1];
  uint32_t total = list->runBytes / 4;
  if ((offset & 3) != 0 || offset / 4 > total || n > total - offset / 4) return;
  values = list->runs + offset / 4;
  count = n & ~1u;
}

// Appends [s, e) to the builder's current row, joining it to a run that
// ends at s. false when the row has no room left.
bool PushRun(RunListBuilder& b, int32_t s, int32_t e) {
  if (b.rowValues >= 2 && b.runs[b.rowFirstValue + b.rowValues - 1] == s) {
    b.runs[b.rowFirstValue + b.rowValues - 1] = e;
    return true;
  }
  if ((b.rowValues + 2) * 4 > b.rowCapacityBytes) return false;
  b.runs[b.rowFirstValue + b.rowValues++] = s;
  b.runs[b.rowFirstValue + b.rowValues++] = e;
  return true;
}

void DeleteAll(HRGN a, HRGN b, HRGN c) {
  if (a) DeleteTrackedObject(a, __LINE__, __FILE__);
  if (b) DeleteTrackedObject(b, __LINE__, __FILE__);
  if (c) DeleteTrackedObject(c, __LINE__, __FILE__);
}

// A tracked GDI region of the rows (null on failure).
HRGN TrackedRegion(const RunRows& rows) {
  HRGN rgn = vkpaint::ToRegion(rows);
  if (rgn) TrackResource(VKB_TRACK_GDI, rgn, __LINE__, __FILE__);
  return rgn;
}

}  // namespace

extern "C" int RegionToRunList(HRGN region, RunList** out) {
  if (!region || !out) return VKB_ERR_PARAM;
  RECT box;
  if (GetRgnBox(region, &box) == ERROR) return VKB_ERR_PARAM;
  RunListBuilder b;
  if (InitRunList(&b, &box) != VKB_OK) return VKB_ERR_FAIL;

  HRGN probe = CreateRectRegion(box.left, box.top, box.right, box.top + 1, __LINE__, __FILE__);
  HRGN cut = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
  HRGN work = CreateRectRegion(0, 0, 0, 0, __LINE__, __FILE__);
  if (!probe || !cut || !work) {
    DeleteAll(probe, cut, work);
    FreeRunList(&b.header);
    return VKB_ERR_FAIL;
  }
  bool failed = false;
  for (int32_t y = box.top; y < box.bottom && !failed; ++y) {
    // cut = this row of the region.
    int kind = CombineRgn(cut, probe, region, RGN_AND);
    RECT cb;
    if (kind == SIMPLEREGION) {
      GetRgnBox(cut, &cb);
      if (cb.left < cb.right && !PushRun(b, cb.left, cb.right)) failed = true;
    } else if (kind == COMPLEXREGION) {
      // Walk the row's runs: a run from s ends at the left edge of what
      // [s, e) minus the row leaves; the next run starts at the left edge of
      // [e, right) within the row.
      GetRgnBox(cut, &cb);
      int32_t s = cb.left, e = cb.right;
      while (s < e && !failed) {
        RECT rb;
        SetRectRgn(work, s, y, e, y + 1);
        int left = CombineRgn(work, work, cut, RGN_DIFF);
        if (left == ERROR) { failed = true; break; }
        if (left != NULLREGION) {
          GetRgnBox(work, &rb);
          e = rb.left;
        }
        if (s < e && !PushRun(b, s, e)) { failed = true; break; }
        SetRectRgn(work, e, y, cb.right, y + 1);
        int next = CombineRgn(work, work, cut, RGN_AND);
        if (next == ERROR) { failed = true; break; }
        if (next != NULLREGION) {
          GetRgnBox(work, &rb);
          s = rb.left;
        } else {
          s = cb.right;
        }
        e = cb.right;
      }
    } else if (kind == ERROR) {
      failed = true;
    }
    if (failed) break;
    OffsetRgn(probe, 0, 1);
    if (AppendRunRow(&b) != VKB_OK) {  // the builder released the run list
      DeleteAll(probe, cut, work);
      return VKB_ERR_FAIL;
    }
  }
  DeleteAll(probe, cut, work);
  if (failed) {
    FreeRunList(&b.header);
    return VKB_ERR_FAIL;
  }
  ShrinkRunList(&b);
  *out = b.header;
  return VKB_OK;
}

extern "C" int SubtractRunLists(RunList** out, const RunList* a, const RunList* bl) {
  if (!out || !a || !bl) return VKB_ERR_PARAM;
  RECT bounds{a->boundsLeft, a->boundsTop, a->boundsRight, a->boundsBottom};
  RunListBuilder b;
  if (InitRunList(&b, &bounds) != VKB_OK) return VKB_ERR_FAIL;
  if (a->boundsTop < a->boundsBottom) {
    for (int32_t y = a->boundsTop; y < a->boundsBottom; ++y) {
      const int32_t *av, *bv;
      uint32_t na, nb;
      ListRow(a, y, av, na);
      ListRow(bl, y, bv, nb);
      // Each a run against the gaps between b's runs; the gap before the
      // first b run starts at a's left bound, the one after the last ends at
      // a's right bound.
      uint32_t ai = 0, bi = 0;
      while (ai < na) {
        int32_t s = av[ai], e = av[ai + 1];
        int32_t g0 = bi == 0 ? a->boundsLeft : bv[bi - 1];
        int32_t g1 = bi < nb ? bv[bi] : a->boundsRight;
        int32_t lo = std::max(s, g0), hi = std::min(e, g1);
        if (lo < hi && !PushRun(b, lo, hi)) {
          FreeRunList(&b.header);
          return VKB_ERR_FAIL;
        }
        if (bi >= nb || e < g1) {
          ai += 2;
        } else if (e == g1) {
          ai += 2;
          bi += 2;
        } else {
          bi += 2;
        }
      }
      if (AppendRunRow(&b) != VKB_OK) return VKB_ERR_FAIL;
    }
  }
  ShrinkRunList(&b);
  *out = b.header;
  return VKB_OK;
}

extern "C" int RunListToRegion(const RunList* list, HRGN* out) {
  if (!out) return VKB_ERR_NULL;
  try {
    HRGN rgn = vkpaint::ToRegion(vkpaint::FromRunList(list));
    if (!rgn) return VKB_ERR_FAIL;
    *out = rgn;
    return VKB_OK;
  } catch (const std::bad_alloc&) {
    return VKB_ERR_FAIL;
  }
}

namespace {

// Rows of per-row strips: row y gets the columns of every vertical segment
// covering it. Segments arrive in column order (ascending or descending).
RunRows ColumnStrips(int32_t rows, const std::vector<std::vector<int32_t>>& cols) {
  RunRows out;
  std::vector<int32_t> runs;
  for (int32_t y = 0; y < rows; ++y) {
    std::vector<int32_t> c = cols[y];
    if (c.empty()) continue;
    std::sort(c.begin(), c.end());
    runs.clear();
    for (int32_t x : c) {
      if (!runs.empty() && runs.back() >= x) {
        runs.back() = std::max(runs.back(), x + 1);
      } else {
        runs.push_back(x);
        runs.push_back(x + 1);
      }
    }
    out.appendRow(y, runs.data(), runs.size());
  }
  return out;
}

}  // namespace

extern "C" HRGN EdgeWidthsToRegion(int side, int turned, const RunList* savedRegion,
                                   BitmapRecord* bitmap, int count, const int32_t* widths) {
  if (turned) return EdgeWidthsToRegionTurned(side, savedRegion, bitmap, count, widths);
  if (!widths || !bitmap) return nullptr;
  try {
    const int32_t W = bitmap->pixelWidth;
    RunRows strips;
    int32_t rows = std::min(count, bitmap->pixelHeight);
    for (int32_t i = 0; i < rows; ++i) {
      int32_t w = std::min(widths[i], W);
      if (w <= 0) continue;
      const int32_t run[2] = {side == 1 ? 0 : W - w, side == 1 ? w : W};
      strips.appendRow(i, run, 2);
    }
    if (bitmap->regionRuns)
      strips = vkpaint::Combine(strips, vkpaint::BitmapRows(bitmap), vkpaint::SetOp::And);
    return TrackedRegion(strips);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

extern "C" HRGN EdgeWidthsToRegionTurned(int side, const RunList* savedRegion,
                                         BitmapRecord* bitmap, int count, const int32_t* widths) {
  if (!widths || !bitmap) return nullptr;
  try {
    // The unturned page is H wide and W high.
    const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
    if (W <= 0 || H <= 0) return TrackedRegion(RunRows());
    const int v = bitmap->viewCode;
    const bool mirroredOrder = v == 1 || v == 3 || v == 6 || v == 8;
    std::vector<std::vector<int32_t>> cols(static_cast<size_t>(W));
    int32_t n = std::min(count, H);
    for (int32_t i = 0; i < n; ++i) {
      int32_t w = std::min(widths[i], W);
      if (w <= 0) continue;
      int32_t x, r0, r1;
      bool front = mirroredOrder ? side == 1 : side != 1;
      x = mirroredOrder ? H - i - 1 : i;
      r0 = front ? 0 : W - w;
      r1 = front ? w : W;
      for (int32_t y = r0; y < r1; ++y) cols[y].push_back(x);
    }
    RunRows strips = ColumnStrips(W, cols);
    if (bitmap->regionRuns && savedRegion)
      strips = vkpaint::Combine(strips, vkpaint::FromRunList(savedRegion), vkpaint::SetOp::And);
    return TrackedRegion(strips);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
