// Table-cell refinement: the regular grid of a table found by the grid
// finder is corrected against the page. Cells that a ruling line crosses
// inside are split, neighbours whose shared border shows no line are merged,
// every border moves onto the line found near it (cells lacking their
// borders are emptied), and the surviving cells are packed. The decisions
// rest on strip scans: ink profiles over a thin strip along a border.
#include <algorithm>
#include <cstring>

#include "ruling_lines_internal.h"
#include "vkipcore_frame.h"
#include "vkipcore_utils.h"
#include "vkipcore_zones.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

// An emptied cell stays in its slot as four zeros until CompactTableCells drops it, so the passes
// that walk the grid must skip such cells.
bool IsEmptyCell(const RECT& c) { return c.left == 0 && c.top == 0 && c.right == 0 && c.bottom == 0; }
// Wider test than IsEmptyCell: a live cell that touches the left or top page edge also matches, so
// the snapping passes leave its borders where they are.
bool HasZeroCoordinate(const RECT& c) { return c.left == 0 || c.top == 0 || c.right == 0 || c.bottom == 0; }
void Empty(RECT* c) { *c = RECT{0, 0, 0, 0}; }

double MinSide100(const BitmapRecord* page) {
  return std::min(page->pixelWidth, page->pixelHeight) / 100.0;
}

// A tenth of the table height, at least 16, applied on all four sides: a table 400 high gets 40,
// one 100 high gets 16.
int TableMargin(const ZoneCandidate& t) { return std::max(16, static_cast<int>((t.bottom - t.top) / 10)); }
// The insets shorten a strip at both ends, so that the ink of the crossing borders at the cell
// corners stays out of the profile. A height of 30 gives 3 and 29 gives 2; a width of 35 gives 7
// and 34 gives 6. In a cell too small for its insets the strip has no extent left, and ScanBorder
// then reports no line.
int InsetForHeight(int h) { return h >= 30 ? h / 10 : 2; }
int InsetForWidth(int w) { return w >= 35 ? w / 5 : 6; }

// Read access to the pixels of a page: direct when its data are
// addressable, else through row reads.
class PageRows {
 public:
  // The access calls take a non-const record, hence the cast. Access that begins without yielding
  // a pixel pointer falls back to row reads, but began_ still records it so that the destructor
  // ends it.
  explicit PageRows(const BitmapRecord* page) : page_(const_cast<BitmapRecord*>(page)) {
    if (VkbIsAddressable(page_) && BeginImageAccess(page_, 0) == VKIP_OK) {
      direct_ = page_->pixelData != nullptr;
      began_ = true;
    }
    if (!direct_) row_.reset(VK_ALLOC(static_cast<size_t>(page_->rowStride) + 8, 1));
  }
  ~PageRows() {
    if (began_) EndImageAccess(page_, 0, VKIP_OK);
  }
  // To be checked before Row: without direct access and without the row buffer there is nowhere to
  // read into.
  bool ok() const { return direct_ || row_; }
  // Row y, or null when it cannot be read.
  const uint8_t* Row(int y) {
    // The offset is computed in size_t, so that row times stride does not overflow int on a large
    // page. A direct pointer lasts as long as this object, whereas the buffered one below is
    // overwritten by the next call.
    if (direct_) return static_cast<const uint8_t*>(page_->pixelData) + static_cast<size_t>(y) * page_->rowStride;
    if (ReadImageRow(page_, row_.get(), y, page_->rowStride) != VKIP_OK) return nullptr;
    return row_.get();
  }

 private:
  BitmapRecord* page_;
  bool direct_ = false, began_ = false;
  ScopedBlock<uint8_t> row_;
};

// The strip clipped to the page; false when nothing of it is left.
bool ClipStrip(const BitmapRecord* page, int* x0, int* y0, int* x1, int* y1) {
  *x0 = std::max(*x0, 0);
  *y0 = std::max(*y0, 0);
  *x1 = std::min<int>(*x1, page->pixelWidth);
  *y1 = std::min<int>(*y1, page->pixelHeight);
  // The strip is half-open, so equal bounds mean that it is empty.
  return *x0 < *x1 && *y0 < *y1;
}

// Which pixels a scan counts as ink.
struct InkRule {
  bool byteMask;      // 8-bit page, 255 paper; else a 1-bit page by its palette
  bool clearIsInk;    // 1-bit: a clear bit is ink
  const RECT* box;    // pixels outside it are paper (inclusive), or null
  bool Ink(const uint8_t* row, int x, int y) const {
    if (box && (x < box->left || x > box->right || y < box->top || y > box->bottom)) return false;
    if (byteMask) return row[x] != 255;
    // The leftmost pixel is the high bit: x = 10 reads byte 1 with mask 0x20.
    const bool set = (row[x >> 3] & (0x80u >> (x & 7))) != 0;
    // The inequality flips the meaning of the bit: with clearIsInk a set bit is paper and a clear
    // one ink, without it the reverse.
    return set != clearIsInk;
  }
};

InkRule RuleFor(const BitmapRecord* page, const RECT* box) {
  if (page->bitDepth == 8) return InkRule{true, false, box};
  return InkRule{false, vkip_cleanup::PageSense(page) == PALETTE_SENSE_BLACK_FIRST, box};
}

// The scans differ in their profile direction, the pixels they count and
// how they break ties; the blank-unit limit and the line test follow the
// direction. lastMax: the last of equal maxima wins.
int ScanBorder(const BitmapRecord* page, int x0, int y0, int x1, int y1, const RECT* box, bool vertical,
               bool lastMax, bool solidRow, BorderScan* scan) {
  // Both extents are taken before the clipping, so the blank limits and the line test below refer
  // to the strip as requested, even when part of it lies off the page. noLine is set here but not
  // cleared, so the caller must pass a zeroed scan.
  const int rows = y1 - y0, cols = x1 - x0;
  // A strip without rows or columns holds no line.
  if (!ClipStrip(page, &x0, &y0, &x1, &y1) || rows <= 0 || cols <= 0) {
    scan->noLine = 1;
    return VKIP_OK;
  }
  // The profile has one entry per column for a vertical border and one per row for a horizontal
  // one, indexed from the clipped start of the strip.
  const int len = vertical ? x1 - x0 : y1 - y0;
  ScopedBlock<int32_t> hist(VK_ALLOC_ZEROED(static_cast<size_t>(len), sizeof(int32_t)));
  if (!hist) {
    scan->noLine = 1;
    return VKIP_ERR_FAIL;
  }
  PageRows pixels(page);
  if (!pixels.ok()) {
    scan->noLine = 1;
    return VKIP_ERR_FAIL;
  }
  const InkRule ink = RuleFor(page, box);
  const int tr = RowTolerance(page);
  if (vertical) {
    // A vertical line should ink nearly every row of its strip, so a small share of blank rows is
    // tolerated for gaps. RowTolerance is at least 8, so the divisor is not zero. With 100 rows
    // and a tolerance of 8 the limit is 12, and the thirteenth blank row ends the scan.
    const int limit = rows / tr;
    int blank = 0;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = pixels.Row(y);
      if (!row) {
        scan->noLine = 1;
        return VKIP_ERR_FAIL;
      }
      bool any = false;
      for (int x = x0; x < x1; ++x)
        if (ink.Ink(row, x, y)) {
          ++hist[x - x0];
          any = true;
        }
      if (!any && ++blank > limit) {
        scan->noLine = 1;
        // Leaving early keeps a partial profile. A position may still be computed from it below,
        // but noLine stays set and the callers test that first.
        break;
      }
    }
  } else {
    // Blank columns are counted, so the strip is read column by column from
    // its rows.
    const int limit = std::max(cols / 4, 1);
    // One flag per column, since a column can be called blank only after the whole strip has been
    // read. With 100 columns the limit above is 25, and the twenty-sixth blank column means no
    // line.
    ScopedBlock<uint8_t> inked(VK_ALLOC_ZEROED(static_cast<size_t>(x1 - x0), 1));
    if (!inked) {
      scan->noLine = 1;
      return VKIP_ERR_FAIL;
    }
    for (int y = y0; y < y1; ++y) {
      const uint8_t* row = pixels.Row(y);
      if (!row) {
        scan->noLine = 1;
        return VKIP_ERR_FAIL;
      }
      for (int x = x0; x < x1; ++x)
        if (ink.Ink(row, x, y)) {
          ++hist[y - y0];
          inked[x - x0] = 1;
        }
    }
    int blank = 0;
    for (int x = x0; x < x1; ++x)
      if (!inked[x - x0] && ++blank > limit) {
        // The scan reads whole columns; a strip whose blank columns pass
        // the limit has no line, whatever its rows show.
        scan->noLine = 1;
        break;
      }
  }
  int p = 0, hmax = hist[0];
  int64_t s = 0;
  for (int i = 0; i < len; ++i) {
    s += hist[i];
    // Without lastMax the strict comparison keeps the first of equal peaks; with it a later equal
    // entry takes over. On a line several pixels thick this chooses which of its edges becomes the
    // border.
    if (hist[i] > hmax || (lastMax && hist[i] == hmax)) {
      hmax = hist[i];
      p = i;
    }
  }
  const int across = vertical ? rows : cols;   // pixels a full line covers
  const int along = vertical ? cols : rows;    // the profile's own extent
  // A line shows as a peak well above the mean of the profile, or as an entry that covers the
  // whole strip. In a strip of 20 columns and 100 rows, two full columns give a sum of 200, a mean
  // of 10 and a peak of 100, so 10 < 50 accepts it. Even texture of 40 per column gives 40 < 20
  // and 40 >= 100, both false, so there is no line. A blank strip fails both tests too.
  if (s / along < hmax / 2 || hmax >= across) {
    // Back from the profile index to page coordinates.
    scan->position = p + (vertical ? x0 : y0);
    // With solidRow the peak must also cover more than three quarters of the columns: of 100
    // columns, 75 inked pixels are refused and 76 accepted.
    if (solidRow && !(hmax > static_cast<int>(0.75 * cols))) scan->noLine = 1;
  } else {
    scan->noLine = 1;
  }
  return VKIP_OK;
}

// The per-table line search: vertical lines in the mirrored frame (on a
// worker when threaded), horizontal lines in the transposed frame on the
// calling thread.
struct TableLines {
  ScopedBlock<RulingLine> vertical, horizontal;
  int32_t nv = 0, nh = 0;
};

// The caller must look at both lists as well as at the returned code: either can be null when an
// allocation or the start of the worker failed, and a failed horizontal search can still leave
// both lists present.
int FindTableLines(const LineSearchPages& search, const ZoneCandidate& t, int threaded, TableLines* out) {
  const int m = TableMargin(t);
  const int W = search.verticalMask->pixelWidth, H = search.verticalMask->pixelHeight;
  // The sums are made in 64 bits and clamped to valid pixel indices, so that a margin reaching
  // past the page cannot produce a coordinate outside it.
  auto cx = [&](int64_t x) { return static_cast<LONG>(std::clamp<int64_t>(x, 0, W - 1)); };
  auto cy = [&](int64_t y) { return static_cast<LONG>(std::clamp<int64_t>(y, 0, H - 1)); };
  // Mirroring maps x to W - 1 - x, so the right side of the table becomes the left side of the
  // rectangle. With W = 1000, a table from 100 to 300 and a margin of 16, the rectangle runs from
  // 999 - 316 = 683 to 999 - 84 = 915.
  const RECT vRect{W - 1 - cx(int64_t{t.right} + m), cy(int64_t{t.top} - m), W - 1 - cx(int64_t{t.left} - m),
                   cy(int64_t{t.bottom} + m)};
  // In the transposed frame the axes change places: page y values fill left and right, page x
  // values fill top and bottom.
  const RECT hRect{cy(int64_t{t.top} - m), cx(int64_t{t.left} - m), cy(int64_t{t.bottom} + m),
                   cx(int64_t{t.right} + m)};
  // One output record per direction, since the two searches may run at the same time.
  BitmapRecord outputs[2];
  auto prepare = [&](LineFinderTask* task, LineFinderContext* ctx, bool horizontal, RulingLine* list,
                     const RECT* rect) {
    BitmapRecord* page = horizontal ? search.horizontalPage : search.verticalPage;
    BitmapRecord* mask = horizontal ? search.horizontalMask : search.verticalMask;
    *ctx = LineFinderContext{0, horizontal ? 1 : 0, page, mask, list, rect};
    std::memset(task, 0, sizeof *task);
    task->options = RulingLineOptions(horizontal ? LineSearchKind::TableHorizontal : LineSearchKind::TableVertical, W,
                                      H, &outputs[horizontal ? 1 : 0]);
    task->context = ctx;
    task->bitmap = page;
    task->mask = mask;
    task->table = 1;
  };
  out->vertical.reset(VK_ALLOC(kMaxRulingLines, sizeof(RulingLine)));
  if (!out->vertical) return VKIP_ERR_FAIL;
  LineFinderContext vctx, hctx;
  LineFinderTask vtask, htask;
  prepare(&vtask, &vctx, false, out->vertical.get(), &vRect);
  if (threaded) {
    // A worker that did not start needs no join, so returning at once is allowed here and leaves
    // the horizontal list null.
    const int q = StartLineWorker(&vtask);
    if (q != VKIP_OK) return q;
  } else {
    RunLineSearchHere(&vtask);
  }
  // From here to the join there must be no return: a running worker uses the task, the context and
  // the output record, which live on this stack frame. A failed allocation is therefore only noted
  // in r.
  int r = VKIP_OK;
  out->horizontal.reset(VK_ALLOC(kMaxRulingLines, sizeof(RulingLine)));
  if (!out->horizontal) {
    r = VKIP_ERR_FAIL;
  } else {
    prepare(&htask, &hctx, true, out->horizontal.get(), &hRect);
    r = RunLineSearchHere(&htask);
    out->nh = hctx.count;
  }
  if (threaded) JoinLineWorker(&vtask);
  // The count is read after the join, when the worker has finished writing it.
  out->nv = vctx.count;
  return r;
}

// The done flags of the split passes, grown with the cells, up to limit.
class DoneFlags {
 public:
  explicit DoneFlags(int64_t limit) : limit_(limit) {}
  // Makes flags 0 to n - 1 usable, or returns false with the present flags kept. The size doubles,
  // with at least 64 entries and at most limit_: asking for 65 when there are 64 gives 128. Added
  // flags are not set here; SplitPass clears each one as it fills the matching cell.
  bool Reserve(int64_t n) {
    if (n <= size_) return true;
    if (n > limit_) return false;
    int64_t want = std::max<int64_t>(size_ * 2, std::max<int64_t>(n, 64));
    want = std::min(want, limit_);
    void* grown = VK_REALLOC_KEEP(flags_.get(), static_cast<size_t>(size_), static_cast<size_t>(want));
    if (!grown) return false;
    // The old pointer is given up before the new one is taken, because the reallocation has
    // already replaced that block and reset must not free it a second time.
    flags_.release();
    flags_.reset(grown);
    size_ = want;
    return true;
  }
  void Clear() {
    if (size_) std::memset(flags_.get(), 0, static_cast<size_t>(size_));
  }
  uint8_t& operator[](int64_t i) { return flags_[static_cast<size_t>(i)]; }
  int64_t Limit() const { return limit_; }

 private:
  int64_t limit_, size_ = 0;
  ScopedBlock<uint8_t> flags_;
};

// One split pass. horizontal: rows are split by horizontal lines.
// Splitting stops at the limits of the flags and the cells; -1 when they
// cannot grow for lack of memory (the splits made so far stay).
int SplitPass(TableGrid* g, const RulingLine* lines, int32_t n, bool horizontal, int tol, DoneFlags* done,
              int64_t* N) {
  // Flags from the pass in the other direction would hide cells that this direction can still
  // split.
  done->Clear();
  int64_t c = 0;
  while (c < *N) {
    RECT& cell = g->cells[c];
    if (IsEmptyCell(cell) || (*done)[c]) {
      ++c;
      continue;
    }
    int at = -1;
    // The first line in list order that fits decides the split; others get their turn when the
    // pieces are examined again.
    for (int32_t i = 0; i < n && at < 0; ++i) {
      const RulingLine& l = lines[i];
      if (horizontal) {
        // Both ends must lie strictly between the borders, so a slanted line that leaves the cell
        // through its top or bottom does not split it.
        if (!(cell.top < l.y1 && l.y1 < cell.bottom && cell.top < l.y2 && l.y2 < cell.bottom)) continue;
        // Any shared stretch is enough: an end of the line within the cell, or a cell side within
        // the line. The line need not cross the full width, as a split without a line behind it
        // can be undone by MergeTableCells.
        const bool overlap = (l.x1 >= cell.left && l.x1 <= cell.right) || (l.x2 >= cell.left && l.x2 <= cell.right) ||
                             (cell.left >= l.x1 && cell.left <= l.x2) || (cell.right >= l.x1 && cell.right <= l.x2);
        const int ym = static_cast<int>((static_cast<int64_t>(l.y1) + l.y2) / 2);
        // Each piece must keep at least tol, which prevents slivers beside a border and makes the
        // splitting end. In a cell from 100 to 200 with a tolerance of 8, a line at 106 is ignored
        // and one at 108 splits.
        if (overlap && std::abs(ym - cell.top) >= tol && std::abs(cell.bottom - ym) >= tol) at = ym;
      } else {
        if (!(cell.left < l.x1 && l.x1 < cell.right && cell.left < l.x2 && l.x2 < cell.right)) continue;
        const bool overlap = (l.y1 >= cell.top && l.y1 <= cell.bottom) || (l.y2 >= cell.top && l.y2 <= cell.bottom) ||
                             (cell.top >= l.y1 && cell.top <= l.y2) || (cell.bottom >= l.y1 && cell.bottom <= l.y2);
        const int xm = static_cast<int>((static_cast<int64_t>(l.x1) + l.x2) / 2);
        if (overlap && std::abs(xm - cell.left) >= tol && std::abs(cell.right - xm) >= tol) at = xm;
      }
    }
    // No line fits this cell, and the lines do not change during the pass, so it need not be
    // looked at again.
    if (at < 0) {
      (*done)[c] = 1;
      ++c;
      continue;
    }
    // A split beyond the room of the flags or the cells is not made.
    const int64_t all = static_cast<int64_t>(g->rows) * g->columns;
    // When every slot of the grid is in use a whole row of slots is added, otherwise the next free
    // slot is taken. A grid of 3 by 4 with 12 cells asks for 16; the split after that asks for 14.
    const int64_t need = *N == all ? all + g->columns : *N + 1;
    if (need > done->Limit() || need > g->limit) return VKIP_OK;  // splitting stops at the limits
    if (!done->Reserve(need) || ReserveGridCells(g, need) != VKIP_OK) return VKIP_ERR_FAIL;
    if (*N == all) {
      // The row count grows only to keep rows times columns equal to the slots in use by the grid
      // walks. The added slots are emptied so that those left unfilled are skipped.
      g->rows += 1;
      for (int64_t k = *N; k < *N + g->columns; ++k) Empty(&g->cells[k]);
    }
    // Fetched again because reserving may have moved the cell array, which would leave the earlier
    // reference dangling.
    RECT& c0 = g->cells[c];
    RECT copy = c0;
    // The first piece keeps its slot and the second goes to the end. Both take the same coordinate
    // as their common border, which is what the neighbour tests of the later passes compare.
    if (horizontal) {
      copy.top = at;
      c0.bottom = at;
    } else {
      copy.left = at;
      c0.right = at;
    }
    g->cells[*N] = copy;
    (*done)[*N] = 0;
    ++*N;
    // Starting over lets both pieces be tried against all lines again; cells already marked done
    // are passed over quickly.
    c = 0;
  }
  return VKIP_OK;
}

RECT SearchBox(const BitmapRecord* page, const ZoneCandidate& t) {
  const int m = TableMargin(t);
  return RECT{std::max<LONG>(0, t.left - m), std::max<LONG>(0, t.top - m),
              std::min<LONG>(page->pixelWidth, t.right + m), std::min<LONG>(page->pixelHeight, t.bottom + m)};
}

// Multiplied in 64 bits. This counts slots, emptied ones included, not surviving cells.
int64_t GridCells(const TableGrid* g) { return static_cast<int64_t>(g->rows) * g->columns; }

}  // namespace

// About three quarters of a percent of the shorter page side, at least 8. A side of 1700 gives
// (25.5 + 2) / 2 = 13.75, cut to 13.
int RowTolerance(const BitmapRecord* page) {
  const double d = MinSide100(page);
  return std::max(8, static_cast<int>((1.5 * d + 2.0) * 0.5));
}

// Five times about half a percent of the shorter side. A side of 1700 gives 5 * 9 = 45, and the
// inner floor of 6 keeps the result at 30 or more.
int ColumnTolerance(const BitmapRecord* page) {
  const double d = MinSide100(page);
  return std::max(26, 5 * std::max(6, static_cast<int>((d + 2.0) * 0.5)));
}

// Scans of the byte page ignore ink outside the box, and the leftmost or topmost of equal peaks
// wins.
int FindVerticalBorder(const BitmapRecord* page, int x0, int y0, int x1, int y1, const RECT& box, BorderScan* scan) {
  return ScanBorder(page, x0, y0, x1, y1, &box, true, false, false, scan);
}
int FindHorizontalBorder(const BitmapRecord* page, int x0, int y0, int x1, int y1, const RECT& box,
                         BorderScan* scan) {
  return ScanBorder(page, x0, y0, x1, y1, &box, false, false, false, scan);
}
// The half-size scans count ink wherever the strip lies, and the last of equal peaks wins.
int FindVerticalBorderHalf(const BitmapRecord* page, int x0, int y0, int x1, int y1, BorderScan* scan) {
  return ScanBorder(page, x0, y0, x1, y1, nullptr, true, true, false, scan);
}
// Unlike the vertical scan, this one also demands the three-quarter coverage of solidRow.
int FindHorizontalBorderHalf(const BitmapRecord* page, int x0, int y0, int x1, int y1, BorderScan* scan) {
  return ScanBorder(page, x0, y0, x1, y1, nullptr, false, true, true, scan);
}

int SplitTableCells(BitmapRecord* page, const LineSearchPages& search, ZoneCandidate* table, int threaded) {
  TableLines lines;
  const int r = FindTableLines(search, *table, threaded, &lines);
  // A missing list stops the stage. A search that failed but left both lists does not: the lines
  // found are still used and its code is returned at the end.
  if (!lines.horizontal || !lines.vertical) return r == VKIP_OK ? VKIP_ERR_FAIL : r;
  TableGrid* g = table->grid;
  const int64_t n0 = GridCells(g);
  // Caps the splitting at a thousand times the original number of slots, besides the limit the
  // grid has itself.
  DoneFlags done(1000 * n0);
  if (!done.Reserve(n0)) return VKIP_ERR_FAIL;
  int64_t N = n0;
  VKIP_TRY(SplitPass(g, lines.horizontal.get(), lines.nh, true, RowTolerance(page), &done, &N));
  // N carries over from the row pass, so the pieces made there are split by the vertical lines as
  // well.
  VKIP_TRY(SplitPass(g, lines.vertical.get(), lines.nv, false, ColumnTolerance(page), &done, &N));
  return r;
}

int MergeTableCells(const BitmapRecord* bytePage, ZoneCandidate* table) {
  TableGrid* g = table->grid;
  const RECT box = SearchBox(bytePage, *table);
  const int tr = RowTolerance(bytePage), tc = ColumnTolerance(bytePage);
  const int64_t n = GridCells(g);
  RECT* cells = g->cells;
  // The first scan that failed (a scan without memory reports no line, and
  // the stage goes on).
  int r = VKIP_OK;
  auto keep = [&](int c) {
    if (r == VKIP_OK) r = c;
  };
  for (int64_t a = 0; a < n; ++a) {
    for (int64_t b = 0; b < n; ++b) {
      RECT& A = cells[a];
      RECT& B = cells[b];
      // B must be the left neighbour with exactly the same top and bottom; otherwise the union
      // would not be a rectangle.
      if (b == a || A.right == 0 || B.right != A.left || B.top != A.top || B.bottom != A.bottom) continue;
      // The strip reaches at most halfway into either cell, so that it does not take in their far
      // borders. With a tolerance of 45, a B 100 wide and an A 30 wide, it runs from 22 pixels
      // left of the border to 15 right of it.
      const int wa = A.right - A.left, wb = B.right - B.left, e = InsetForHeight(A.bottom - A.top);
      BorderScan s{0, 0};
      keep(FindVerticalBorder(bytePage, B.right - std::min(tc / 2, wb / 2), A.top + e,
                              A.left + std::min(tc, wa / 2), A.bottom - e, box, &s));
      if (s.noLine) {
        // A grows over B and B is emptied. The restart is needed because the wider A may now
        // border on a cell that was already passed over.
        A.left = B.left;
        Empty(&B);
        b = -1;  // the partner search starts again
      }
    }
  }
  // Runs on the cells as widened above, so rows whose cells were joined sideways can now match in
  // left and right and be joined upwards.
  for (int64_t a = 0; a < n; ++a) {
    for (int64_t b = 0; b < n; ++b) {
      RECT& A = cells[a];
      RECT& B = cells[b];
      if (b == a || A.right == 0 || B.bottom != A.top || B.left != A.left || B.right != A.right) continue;
      const int ha = A.bottom - A.top, hb = B.bottom - B.top, f = InsetForWidth(A.right - A.left);
      BorderScan s{0, 0};
      keep(FindHorizontalBorder(bytePage, A.left + f, B.bottom - std::min(tr, hb / 2), A.right - f,
                                A.top + std::min(tr, ha / 2), box, &s));
      if (s.noLine) {
        A.top = B.top;
        Empty(&B);
        b = -1;
      }
    }
  }
  return r;
}

int SnapCellBorders(const BitmapRecord* bytePage, ZoneCandidate* table) {
  TableGrid* g = table->grid;
  const RECT box = SearchBox(bytePage, *table);
  const int tr = RowTolerance(bytePage), tc = ColumnTolerance(bytePage);
  const int W = bytePage->pixelWidth, H = bytePage->pixelHeight;
  const int64_t n = GridCells(g);
  int r = VKIP_OK;
  auto keep = [&](int code) {
    if (r == VKIP_OK) r = code;
  };
  // The four borders are handled in turn and each found position is stored at once, so the strips
  // for the later borders start from the corrected cell.
  for (int64_t i = 0; i < n; ++i) {
    RECT& c = g->cells[i];
    if (HasZeroCoordinate(c)) continue;
    bool missLeft = false, missRight = false, missTop = false, missBottom = false;
    {
      const int a = std::min(tc, static_cast<int>(c.right - c.left) / 2);
      int x0 = std::max<int>(table->left, c.left - a);
      // At the edge of the table the strip is extended outwards, since the outer line may lie
      // outside the table rectangle. With the table at 200, a cell at 210 and a tolerance of 45,
      // the start is first held at 200 and then moved to 155.
      if (x0 == table->left) x0 = table->left - tc;
      x0 = std::max(0, x0);
      const int x1 = std::min<int>(table->right, c.left + a);
      const int e = InsetForHeight(c.bottom - c.top);
      BorderScan s{0, 0};
      keep(FindVerticalBorder(bytePage, x0, c.top + e, x1, c.bottom - e, box, &s));
      // Without a line the border keeps its old coordinate and only the miss is counted.
      if (s.noLine) missLeft = true;
      else c.left = s.position;
    }
    {
      const int a = std::min(tc, static_cast<int>(c.right - c.left) / 2);
      const int x0 = std::max<int>(table->left, c.right - a);
      int x1 = c.right + a < table->right ? c.right + a : table->right + tc;
      x1 = std::min(W - 1, x1);
      const int e = InsetForHeight(c.bottom - c.top);
      BorderScan s{0, 0};
      keep(FindVerticalBorder(bytePage, x0, c.top + e, x1, c.bottom - e, box, &s));
      if (s.noLine) missRight = true;
      else c.right = s.position;
    }
    {
      const int b = std::min(tr, static_cast<int>(c.bottom - c.top) / 2);
      int y0 = std::max<int>(table->top, c.top - b);
      if (y0 == table->top) y0 = table->top - tr;
      y0 = std::max(0, y0);
      const int y1 = c.top + b;
      const int f = InsetForWidth(c.right - c.left);
      BorderScan s{0, 0};
      keep(FindHorizontalBorder(bytePage, c.left + f, y0, c.right - f, y1, box, &s));
      if (s.noLine) missTop = true;
      else c.top = s.position;
    }
    {
      const int b = std::min(tr, static_cast<int>(c.bottom - c.top) / 2);
      const int y0 = c.bottom - b;
      int y1 = c.bottom + b < table->bottom ? c.bottom + b : table->bottom + tr;
      y1 = std::min(H - 1, y1);
      const int f = InsetForWidth(c.right - c.left);
      BorderScan s{0, 0};
      keep(FindHorizontalBorder(bytePage, c.left + f, y0, c.right - f, y1, box, &s));
      if (s.noLine) missBottom = true;
      else c.bottom = s.position;
    }
    const int missing = missLeft + missRight + missTop + missBottom;
    // A cell survives one missing border, or two opposite ones, as in a table ruled in one
    // direction. Two missing borders that meet at a corner, or three, empty it.
    if (missing > 2 || (missing == 2 && (missLeft || missRight) && (missTop || missBottom))) Empty(&c);
  }
  return r;
}

// Packs the survivors to the front in their order and puts back the row and column counts given by
// the caller. It has to come last, as the other stages walk rows times columns slots and splitting
// may have raised the row count; afterwards cellCount tells how many cells there are.
int CompactTableCells(ZoneCandidate* table, int32_t rows, int32_t columns) {
  TableGrid* g = table->grid;
  const int64_t n = GridCells(g);
  int64_t to = 0;
  for (int64_t i = 0; i < n; ++i) {
    if (IsEmptyCell(g->cells[i])) continue;
    // Without this test a cell already in place would be copied onto itself and then emptied.
    if (to != i) {
      g->cells[to] = g->cells[i];
      Empty(&g->cells[i]);
    }
    ++to;
  }
  g->cellCount = static_cast<int32_t>(to);
  g->rows = rows;
  g->columns = columns;
  return VKIP_OK;
}

int SnapCellBordersHalf(BitmapRecord* halfPage, ZoneCandidate* table) {
  TableGrid* g = table->grid;
  const int64_t n = GridCells(g);
  // Neighbours are matched by equal coordinates in the unchanged cells, while moved borders go to
  // this copy. Writing in place would break the matches for cells handled later.
  ScopedBlock<RECT> copy(VK_ALLOC(static_cast<size_t>(std::max<int64_t>(n, 1)), sizeof(RECT)));
  if (!copy) return 0;
  std::memcpy(copy.get(), g->cells, static_cast<size_t>(n) * sizeof(RECT));
  if (halfPage->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return CopyWithOrientation(nullptr, halfPage, halfPage->recordSize, 1, 0); }));
  if (ImageHasRegion(halfPage)) ClearImageRegion(halfPage);
  const int tr = RowTolerance(halfPage), tc = ColumnTolerance(halfPage);
  const RECT* cells = g->cells;
  for (int64_t i = 0; i < n; ++i) {
    const RECT& c = cells[i];
    if (HasZeroCoordinate(c)) continue;
    const int wc = c.right - c.left, hc = c.bottom - c.top;
    // Left border, against the left neighbour when there is one.
    int64_t left = -1;
    // The left neighbour shares the whole border: its right side equals this left side, with the
    // same top and bottom. The first match is taken.
    for (int64_t k = 0; k < n && left < 0; ++k)
      if (k != i && cells[k].right == c.left && cells[k].top == c.top && cells[k].bottom == c.bottom) left = k;
    {
      // With a neighbour the strip reaches back to its middle, not limited by the tolerance;
      // without one it is limited by the tolerance, half the cell width and the table edge.
      int x0 = left >= 0 ? c.left - (cells[left].right - cells[left].left) / 2
                         : std::max<int>(table->left, c.left - std::min(tc, wc / 2));
      const int x1 = std::min<int>(table->right, c.left + std::min(tc, wc / 2));
      if (x0 == table->left) x0 = table->left - tc;
      x0 = std::max(0, x0);
      const int e = InsetForHeight(hc);
      BorderScan s{0, 0};
      FindVerticalBorderHalf(halfPage, x0, c.top + e, x1, c.bottom - e, &s);
      if (!s.noLine && s.position != c.left) {
        copy[i].left = s.position;
        // Both sides of the shared border move together. Only left and top borders are searched,
        // so a right or bottom border moves through the neighbour beyond it, and one without such
        // a neighbour stays as it was.
        if (left >= 0) copy[left].right = s.position;
      }
    }
    int64_t up = -1;
    for (int64_t k = 0; k < n && up < 0; ++k)
      if (k != i && cells[k].bottom == c.top && cells[k].left == c.left && cells[k].right == c.right) up = k;
    {
      int y0 = up >= 0 ? c.top - (cells[up].bottom - cells[up].top) / 2
                       : std::max<int>(table->top, c.top - std::min(tr, hc / 2));
      const int y1 = c.top + std::min(tr, hc / 2);
      const int f = InsetForWidth(wc);
      if (y0 == table->top) y0 = table->top - tr;
      y0 = std::max(0, y0);
      BorderScan s{0, 0};
      FindHorizontalBorderHalf(halfPage, c.left + f, y0, c.right - f, y1, &s);
      if (!s.noLine) {
        copy[i].top = s.position;
        if (up >= 0) copy[up].bottom = s.position;
      }
    }
  }
  std::memcpy(g->cells, copy.get(), static_cast<size_t>(n) * sizeof(RECT));
  return VKIP_OK;
}

int RefineTableFullSize(BitmapRecord* page, const BitmapRecord* bytePage, const LineSearchPages& search,
                        ZoneCandidate* table, int threaded) {
  TableGrid* g = table->grid;
  if (!g) return VKIP_OK;
  g->cellCount = g->rows * g->columns;
  // Kept before the split, which may raise the row count, and handed to CompactTableCells to
  // restore.
  const int32_t rows = g->rows, columns = g->columns;
  // The first stage that failed is answered; the stages after it still run,
  // as the engines run them.
  int r = SplitTableCells(page, search, table, threaded);
  // Merging must precede snapping: it needs neighbours with exactly equal coordinates, which
  // snapping may shift cell by cell. It also removes shared borders without a line, which snapping
  // would count as missing.
  const int merged = MergeTableCells(bytePage, table);
  const int snapped = SnapCellBorders(bytePage, table);
  CompactTableCells(table, rows, columns);
  if (r == VKIP_OK) r = merged;
  if (r == VKIP_OK) r = snapped;
  return r;
}

int RefineTableHalfSize(BitmapRecord* halfPage, ZoneCandidate* table) {
  TableGrid* g = table->grid;
  if (!g) return VKIP_OK;
  g->cellCount = g->rows * g->columns;
  const int64_t n = GridCells(g);
  // The table's rectangle is halved with its cells, so that the clamps of
  // the half-size pass stay on the half-size page.
  const RECT kept{table->left, table->top, table->right, table->bottom};
  // Halving drops the odd pixel, so a coordinate of 101 returns as 100 when no line moves it.
  // Emptied cells stay zero both ways, and a coordinate of 1 becomes 0, which makes the half-size
  // pass skip that cell.
  auto scale = [&](bool half) {
    for (int64_t i = 0; i < n; ++i) {
      RECT& c = g->cells[i];
      if (half) c = RECT{c.left / 2, c.top / 2, c.right / 2, c.bottom / 2};
      else c = RECT{c.left * 2, c.top * 2, c.right * 2, c.bottom * 2};
    }
  };
  scale(true);
  table->left /= 2;
  table->top /= 2;
  table->right /= 2;
  table->bottom /= 2;
  const int r = SnapCellBordersHalf(halfPage, table);
  // Done whatever the pass returned, so that the cells are back at full scale on failure too. The
  // table rectangle comes from the kept copy and so loses no odd pixel.
  scale(false);
  table->left = kept.left;
  table->top = kept.top;
  table->right = kept.right;
  table->bottom = kept.bottom;
  return r;
}

}  // namespace vkip_zoning
