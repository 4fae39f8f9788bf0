// Clean-up after ruled-table detection: the ruling lines that bound cells
// are erased from the table-area copy (only the cell contents stay), the
// underlines that are table lines are marked, and accepted check boxes are
// wiped from the page copies (whole, or only their frames).
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vkipcore_ruledtables.h"
#include "vkipcore_utils.h"

namespace vkip {

namespace {

// The empty-pixel value for this palette sense. ClassifyGapInk reads the same sense: under
// PALETTE_SENSE_BLACK_FIRST it counts bytes from 128 up as ink, so 0x00 is background there.
uint8_t Background(const BitmapRecord* b) { return GetBitonalPaletteKind(b) == PALETTE_SENSE_BLACK_FIRST ? 0x00 : 0xFF; }

// Paints [x0, x1] x [y0, y1] (clipped to the page) with the byte.
void Paint(BitmapRecord* b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t fill) {
  // Callers rely on the clipping: a run that ends at the page edge asks for x0 = W with x1 = W -
  // 1, and the inverted range paints nothing.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, b->pixelWidth - 1), y1 = std::min(y1, b->pixelHeight - 1);
  if (x0 > x1 || y0 > y1) return;
  auto* data = static_cast<uint8_t*>(b->pixelData);
  for (int32_t y = y0; y <= y1; ++y) std::fill(data + static_cast<size_t>(y) * b->rowStride + x0,
                                                data + static_cast<size_t>(y) * b->rowStride + x1 + 1, fill);
}

// The run entry at a position, kept inside the run table.
const LineTraceRow& Entry(const LineTraceRow* runs, int32_t p, int32_t size) {
  return runs[std::max(0, std::min(p, size - 1))];
}

// The peak of a 50-bin histogram: the bin 1..48 with the largest sum over
// itself and its neighbours (ties: the larger own count).
int32_t Peak(const int32_t* bins, int32_t* sum) {
  // The sum starts at -1, so bin 1 is taken even when the histogram is empty. Bins 0 and 49
  // collect clamped values and count only as neighbours.
  int32_t best = 1;
  *sum = -1;
  for (int32_t b = 1; b <= 48; ++b) {
    const int32_t s = bins[b - 1] + bins[b] + bins[b + 1];
    if (s > *sum || (s == *sum && bins[b] > bins[best])) *sum = s, best = b;
  }
  return best;
}

}  // namespace

// The run table is indexed by page column, not by offset from `start`, and for a horizontal line
// `left` and `right` hold the top and bottom row of the ink in that column. Besides the run
// itself, up to five columns beyond each end are painted: start 100 and length 50 also clear
// columns 95 to 99 and 150 to 154.
void EraseHorizontalRun(BitmapRecord* bitmap, const LineTraceRow* runs, int32_t start, int32_t length) {
  if (!DirectlyAddressable(bitmap) || !runs || length <= 0) return;
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const uint8_t fill = Background(bitmap);
  const int token = BeginImageAccess(bitmap, 0);
  const int32_t end = std::min(start + length, W);
  const LineTraceRow& last = Entry(runs, end - 1, W);
  Paint(bitmap, end, last.left - 1, std::min(end + 4, W - 1), std::min(last.right, H - 1), fill);
  const LineTraceRow& first = Entry(runs, start, W);
  Paint(bitmap, std::max(start - 5, 0), first.left - 2, start - 1, first.right + 1, fill);
  for (int32_t x = std::max(start, 0); x < end; ++x) {
    const LineTraceRow& e = runs[x];
    // An entry with left above right records no ink in this column, so whatever crosses there
    // stays.
    if (e.left > e.right) continue;
    Paint(bitmap, x, e.left - 1, x, e.right, fill);
  }
  EndImageAccess(bitmap, token, VKIP_OK);
}

// Erases row by row from the recorded edges plus a margin. On small low-resolution pages with
// checkBoxes set, the margin drops to 0, and one fixed column span replaces the rows' own edges if
// they agree well enough.
void EraseVerticalRun(BitmapRecord* bitmap, const LineTraceRow* runs, int32_t start, int32_t length, int checkBoxes) {
  if (!DirectlyAddressable(bitmap) || !runs || length <= 0) return;
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const uint8_t fill = Background(bitmap);
  const int32_t end = std::min(start + length, H);
  int32_t margin = 2;
  bool fixed = false;
  int32_t spanLeft = 0, spanRight = 0;
  if (checkBoxes && std::max(W, H) < 3000 && bitmap->dpiX < 150) {
    margin = 0;
    int32_t minFirst = 0x7FFFFFFF;
    // Edges are binned relative to the leftmost one, which lands in bin 5. An edge 44 or more
    // columns further right falls into the clamped bin 49.
    for (int32_t y = std::max(start, 0); y < end; ++y) minFirst = std::min(minFirst, runs[y].left);
    int32_t widths[50] = {}, firsts[50] = {}, lasts[50] = {};
    auto bin = [](int64_t v) { return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(v, 49))); };
    for (int32_t y = std::max(start, 0); y < end; ++y) {
      ++widths[bin(runs[y].right - runs[y].left)];
      ++firsts[bin(static_cast<int64_t>(runs[y].left) - minFirst + 5)];
      ++lasts[bin(static_cast<int64_t>(runs[y].right) - minFirst + 5)];
    }
    int32_t sw, sf, sl;
    Peak(widths, &sw);
    const int32_t pf = Peak(firsts, &sf), pl = Peak(lasts, &sl);
    // Each peak covers three bins, so values one pixel off still agree. For a length of 200, more
    // than 140 rows must share a width and more than 190 a left or a right edge.
    if (sw > 0.7f * length && (sf > 0.95f * length || sl > 0.95f * length)) {
      fixed = true;
      // Undoes the binning shift: a peak in bin 7 with minFirst 300 gives column 302.
      spanLeft = pf - 5 + minFirst;
      spanRight = pl - 5 + minFirst;
    }
  }
  const int token = BeginImageAccess(bitmap, 0);
  const LineTraceRow& past = Entry(runs, end, H);
  Paint(bitmap, past.left - margin, end, past.right + margin, std::min(end + 4, H - 1), fill);
  const LineTraceRow& first = Entry(runs, start, H);
  Paint(bitmap, first.left - margin, std::max(start - 5, 0), first.right + margin, start - 1, fill);
  for (int32_t y = std::max(start, 0); y < end; ++y) {
    if (fixed) {
      // The fixed span is painted even in rows whose own entry is empty, which closes gaps in the
      // trace.
      Paint(bitmap, spanLeft, y, spanRight, y, fill);
    } else if (runs[y].left <= runs[y].right) {
      Paint(bitmap, runs[y].left - margin, y, runs[y].right + margin, y, fill);
    }
  }
  EndImageAccess(bitmap, token, VKIP_OK);
}

// Marks first and erases afterwards, because neighbouring cells share lines and one line would
// otherwise be painted several times. If a mark array can't be allocated, it returns before any
// pixel or underline is changed.
int EraseRuledTableLines(BitmapRecord* bitmap, TableLine* h, TableLine* v, int32_t nH, int32_t nV,
                         UnderlineList* underlines, int checkBoxes) {
  auto* used = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(nH, 1)), 1));
  auto* eraseH = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(nH, 1)), 1));
  auto* eraseV = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(nV, 1)), 1));
  if (!used || !eraseH || !eraseV) {
    for (uint8_t* p : {used, eraseH, eraseV})
      if (p) VK_FREE(p);
    return VKIP_ERR_FAIL;
  }
  // The last horizontal line can't be the top of a cell, so it is reached only as some cell's
  // cellBottom.
  for (int32_t i = 0; i + 1 < nH; ++i) {
    const TableLine& l = h[i];
    if (l.excluded || !l.hasCells) continue;
    used[i] = 1;
    // A line with a non-zero lineTag counts as used, so its underlines are still marked below, but
    // its pixels are kept.
    if (l.lineTag == 0) eraseH[i] = 1;
    for (int32_t k = 0; k + 1 < l.otherCount && k < nV; ++k) {
      const LineCrossing& c = l.crossings[k];
      if (c.cellBottom >= 0 && c.cellBottom < nH) {
        used[c.cellBottom] = 1;
        if (h[c.cellBottom].lineTag == 0) eraseH[c.cellBottom] = 1;
      }
      // A crossing with a cell index is that cell's top left corner, so vertical line k is its
      // left side and cellRight its right side.
      if (c.cellIndex >= 0) eraseV[k] = 1;
      if (c.cellRight >= 0 && c.cellRight < nV) eraseV[c.cellRight] = 1;
    }
  }
  if (underlines)
    for (int32_t i = 0; i < nH; ++i) {
      if (!used[i]) continue;
      const TableLine& l = h[i];
      UnderlineNode* node = &underlines->first;
      for (int32_t k = 0; k < underlines->count && node; ++k, node = node->next) {
        const int32_t mid = (node->rect.top + node->rect.bottom) / 2;
        const int32_t overlap = std::min(node->rect.right, l.start + l.length) - std::max(node->rect.left, l.start);
        // An underline is the same stroke if its middle row is within 14 rows of the line's start
        // and the two share some columns. A middle of 412 against a startCross of 400 matches.
        if (std::abs(mid - l.startCross) < 15 && overlap > 0) MarkUnderlineRemoved(underlines, node);
      }
    }
  for (int32_t i = 0; i < nH; ++i)
    if (eraseH[i]) EraseHorizontalRun(bitmap, h[i].runTable, h[i].start, h[i].length);
  for (int32_t i = 0; i < nV; ++i)
    if (eraseV[i]) EraseVerticalRun(bitmap, v[i].runTable, v[i].start, v[i].length, checkBoxes);
  VK_FREE(used);
  VK_FREE(eraseH);
  VK_FREE(eraseV);
  return VKIP_OK;
}

// Either bitmap may be null. No pixel is changed; the accesses are closed in reverse order of
// opening.
void ClearCheckBoxSeeds(CheckBoxRecord* boxes, int32_t count, BitmapRecord* bitmap, BitmapRecord* second) {
  const int t1 = bitmap ? BeginImageAccess(bitmap, 0) : 0;
  const int t2 = second ? BeginImageAccess(second, 0) : 0;
  for (int32_t i = 0; i < count; ++i) boxes[i].seedX = boxes[i].seedY = 0;
  if (second) EndImageAccess(second, t2, VKIP_OK);
  if (bitmap) EndImageAccess(bitmap, t1, VKIP_OK);
}

// With checkBoxes set, each box is wiped whole, rejected ones included. Otherwise rejected boxes
// and kinds that don't fit sourceMode are passed over, and only the frame goes.
void EraseCheckBoxes(const CheckBoxRecord* boxes, int32_t count, BitmapRecord* bitmap, int checkBoxes, int sourceMode) {
  const int32_t W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  const int32_t longer = std::max(W, H);
  const int32_t m = longer < 1600 ? 1 : (longer < 2500 ? 3 : 5);
  for (int32_t i = 0; i < count; ++i) {
    const CheckBoxRecord& b = boxes[i];
    if (!checkBoxes) {
      if (b.isRejected) continue;
      const bool fits = sourceMode == 1 ? (b.kind != 0 && b.kind != 2 && b.kind != 3) : (b.kind != 1 && b.kind != 4);
      if (!fits) continue;
    }
    const RECT grown = {std::max(b.left - m, 1), std::max(b.top - m, 1), std::min(b.right + m, W - 1),
                        std::min(b.bottom + m, H - 1)};
    if (SetImageRegionRect(bitmap, nullptr, &grown, VKP_COMBINE_SET) != 1) continue;
    bool ok = true;
    if (!checkBoxes) {
      // Only the frame: the inner rectangle is taken out of the region.
      const int32_t dx = static_cast<int32_t>(std::floor(0.2f * (b.right - b.left)));
      const int32_t dy = static_cast<int32_t>(std::floor(0.2f * (b.bottom - b.top)));
      const RECT inner = {b.left + dx, b.top + dy, b.right - dx, b.bottom - dy};
      ok = SetImageRegionRect(bitmap, nullptr, &inner, VKP_COMBINE_EXCLUDE) == 1;
    }
    // If the inner part couldn't be excluded, filling would wipe the mark too, so the box is left
    // as it is. The region is cleared either way, so that it doesn't limit later work on the page.
    if (ok) FillImage(bitmap, 0xFFFFFF);
    if (ImageHasRegion(bitmap)) ClearImageRegion(bitmap);
  }
}

}  // namespace vkip
