// Table-header description: from a header marked on a page, whether it is
// light on dark, its upper and lower ruling lines, its columns from the
// vertical rules inside and under it (or, without rules, between its
// labels), and per column the ratios that place its labels in the header.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_extract.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"
#include "vkipcore_table_header.h"

namespace {

using vkip::ScopedBlock;

// Link words of the header boxes.
enum { kRight = 0, kLeft = 1, kRightGap = 3, kLeftGap = 4 };

// Box bounds are inclusive, so rows 10 to 19 give 10. An emptied box still measures 1, which is
// why the loops below test Empty before they measure.
int Hgt(const TextObjectRecord& b) { return b.bottom - b.top + 1; }
int Wid(const TextObjectRecord& b) { return b.right - b.left + 1; }
bool Empty(const TextObjectRecord& b) { return IsEmptyBox(b); }

// x spans both boxes and takes y's characters; y is emptied.
void Span(TextObjectRecord& x, TextObjectRecord& y) {
  x.left = std::min(x.left, y.left);
  x.top = std::min(x.top, y.top);
  x.right = std::max(x.right, y.right);
  x.bottom = std::max(x.bottom, y.bottom);
  x.charCount += y.charCount;
  // All five fields must be zero, since that is the state IsEmptyBox tests for. The emptied box
  // keeps its slot, so link indices to other boxes stay valid.
  y.left = y.top = y.right = y.bottom = y.charCount = 0;
}

void Absorb(TextObjectRecord& x, TextObjectRecord& y) { AbsorbHeaderBox(x, y); }

// Follows the right links from i, absorbing every box reached.
void AbsorbChain(TextObjectRecord* boxes, int n, int i) {
  // A box that was emptied earlier ends the walk. With links 2 to 1 to 0, box 1 takes 0 first; box
  // 2 then takes 1 and stops at the empty 0, so no characters count twice. The step limit ends a
  // walk that runs into a cycle.
  int cur = boxes[i].marks[kRight];
  for (int steps = 0; cur >= 0 && cur != i && steps < n && !Empty(boxes[cur]); ++steps) {
    const int next = boxes[cur].marks[kRight];
    Absorb(boxes[i], boxes[cur]);
    cur = next;
  }
}

// Sizes are compared with the header's size, but edges are divided by the header's own page
// coordinates, not measured from its corner. A label from x 120 to 159 in a header from 100 to 299
// has width ratio 40/200 = 0.2 and left ratio 120/100 = 1.2.
void Ratios(InternalTABLEHEADERCOLUMN& c, const RECT& L, const RECT& R) {
  const double w = R.right - R.left + 1, h = R.bottom - R.top + 1;
  c._dWidthRatioToOriginal = (L.right - L.left + 1) / w;
  c._dHeightRatioToOriginal = (L.bottom - L.top + 1) / h;
  c._dTopWordRatio = static_cast<double>(L.top) / R.top;
  c._dLeftWordRatio = static_cast<double>(L.left) / R.left;
  c._dBottomWordRatio = static_cast<double>(L.bottom) / R.bottom;
  c._dRightWordRatio = static_cast<double>(L.right) / R.right;
}

RECT BoxRect(const TextObjectRecord& b) { return RECT{b.left, b.top, b.right, b.bottom}; }

// The column's labels (count boxes of idx) and its ratios.
int SetLabels(InternalTABLEHEADERCOLUMN& c, const TextObjectRecord* boxes, const int* idx, int count, const RECT& R) {
  if (count == 0) return VKIP_OK;
  // The array belongs to the column and is released by FreeTableHeader, also when a later step of
  // Describe fails.
  c._pWordBounds = static_cast<RECT*>(VK_ALLOC(static_cast<size_t>(count), sizeof(RECT)));
  if (c._pWordBounds == nullptr) return VKIP_ERR_FAIL;
  RECT L = BoxRect(boxes[idx[0]]);
  for (int k = 0; k < count; ++k) {
    const RECT b = BoxRect(boxes[idx[k]]);
    c._pWordBounds[k] = b;
    L = RECT{std::min(L.left, b.left), std::min(L.top, b.top), std::max(L.right, b.right), std::max(L.bottom, b.bottom)};
  }
  c._nWordsCount = count;
  Ratios(c, L, R);
  return VKIP_OK;
}

struct Profiles {
  ScopedBlock<int32_t> colInk, rowDense, belowInk;
};

// Ink of the header's rows per column and, per row, the columns with ink in
// that row or a neighbour.
void InkPass(const uint8_t* data, int64_t stride, int W, int Hp, int t, int b, int32_t* colInk, int32_t* rowDense,
             int64_t* total) {
  // Row b itself is left out, and x runs over the full bitmap width, so colInk is indexed by page
  // column. One byte is one pixel, and 0 is ink.
  for (int y = t; y < b; ++y) {
    const uint8_t* row = data + y * stride;
    for (int x = 0; x < W; ++x)
      if (row[x] == 0) {
        ++colInk[x];
        if (total) ++*total;
      }
    // The neighbour rows must exist. Rows at the very top and bottom of the page keep a count of 0
    // and so cannot become ruling lines.
    if (y > 2 && y < Hp - 2) {
      const uint8_t* up = row - stride;
      const uint8_t* down = row + stride;
      // Taking three rows together keeps a slightly slanted line whole: one that steps from row 50
      // to 51 halfway across fills row 50's count completely, where row 50 alone would give half.
      for (int x = 0; x < W; ++x) rowDense[y] += (up[x] == 0 || row[x] == 0 || down[x] == 0);
    }
  }
}

// Returns VKIP_OK with *out untouched when there is nothing to describe: an empty rectangle, too
// little ink, no objects or no usable label. Callers must therefore test the pointer as well as
// the status.
int Describe(BitmapRecord* copy, const RECT& R, int alignment, TABLEHEADER** out) {
  const int W = copy->pixelWidth, Hp = copy->pixelHeight;
  const int l = R.left, t = R.top, r = R.right, b = R.bottom;
  const int w = r - l + 1, h = b - t + 1;
  if (w <= 0 || h <= 0) return VKIP_OK;
  Profiles p;
  p.colInk.reset(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  p.rowDense.reset(VK_ALLOC_ZEROED(static_cast<size_t>(Hp), sizeof(int32_t)));
  p.belowInk.reset(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
  if (!p.colInk || !p.rowDense || !p.belowInk) return VKIP_ERR_FAIL;
  int64_t ink = 0;
  VKIP_TRY(BeginImageAccess(copy, 0));
  InkPass(copy->pixelData, copy->rowStride, W, Hp, t, b, p.colInk.get(), p.rowDense.get(), &ink);
  // Less than 3% ink counts as blank: for 500 by 40 pixels, fewer than 600 black ones.
  const bool empty = static_cast<float>(ink) / static_cast<float>(static_cast<int64_t>(w) * h) < 0.03f;
  if (!empty) {
    // Looks half a header height further down, where the column rules may continue. With t = 100
    // and b = 140 these are rows 140 to 159, cut off at the page end.
    for (int y = b; y < b + (b - t) / 2 && y < Hp; ++y) {
      const uint8_t* row = copy->pixelData + y * static_cast<int64_t>(copy->rowStride);
      for (int x = 0; x < W; ++x) p.belowInk[x] += row[x] == 0;
    }
  }
  VKIP_TRY(EndImageAccess(copy, 0, VKIP_OK));
  // The return waits until here so that image access is closed first.
  if (empty) return VKIP_OK;

  int64_t headerInk = 0;
  // The total from InkPass covers the whole bitmap width, so the ink between the header's own
  // sides is summed again.
  for (int x = l; x < r; ++x) headerInk += p.colInk[x];
  const int64_t paper = static_cast<int64_t>(w) * h - headerInk;
  // Light on dark means paper below 60% of the area. Of 20000 pixels with 9000 black, 11000 are
  // paper, under the limit of 12000, so the header counts as inverted.
  const bool inverted = 0.6 * w * h > static_cast<double>(paper);
  if (inverted) {
    vkip::WorkingBitmap cut;
    vkip::CallbackMute mute;
    VKIP_TRY(CropImageCopy(cut.get(), copy, VKIP_BITMAP_RECORD_SIZE, l, t, r - l, b - t));
    VKIP_TRY(InvertImage(cut.get()));
    // The inverted crop goes back to where it was cut, so the second InkPass and the object and
    // text extraction below see dark labels on light.
    VKIP_TRY(CombineImages(copy, l, t, r - l, b - t, cut.get(), 0, 0, 0x120));
    // Column counts can be flipped by arithmetic: 30 black of 40 become 10. Row counts merge three
    // rows each and cannot, so they are cleared and counted again from the pixels.
    for (int x = 0; x < W; ++x) p.colInk[x] = h - p.colInk[x];
    std::memset(p.rowDense.get(), 0, sizeof(int32_t) * static_cast<size_t>(Hp));
    // Takes the column counts the second pass also produces; adding them to colInk would spoil the
    // flipped values.
    ScopedBlock<int32_t> scratch(VK_ALLOC_ZEROED(static_cast<size_t>(W), sizeof(int32_t)));
    if (!scratch) return VKIP_ERR_FAIL;
    VKIP_TRY(BeginImageAccess(copy, 0));
    InkPass(copy->pixelData, copy->rowStride, W, Hp, t, b, scratch.get(), p.rowDense.get(), nullptr);
    VKIP_TRY(EndImageAccess(copy, 0, VKIP_OK));
  }
  int upper = -1, lower = -1;
  for (int y = t; y <= b && y < Hp; ++y) {
    // A ruling line needs ink in more than 80% of the header width. The second must lie over half
    // the header height below the first, so the remaining rows of a thick line are passed over:
    // with h = 40 and the first at 102, the next can start at 123.
    if (!(static_cast<float>(p.rowDense[y]) / static_cast<float>(w) > 0.8f)) continue;
    if (upper < 0) upper = y;
    else if (y - upper > 0.5 * h) {
      lower = y;
      break;
    }
  }
  // A single line found in the last 30% of the height is the lower one. With t = 100 and h = 40, a
  // line at 130 is 30 rows down, more than 28, and changes sides.
  if (upper >= 0 && lower < 0 && upper - t > 0.7 * h) {
    lower = upper;
    upper = -1;
  }

  // The typical character height of the labels.
  int C = 0;
  {
    vkip::WorkingBitmap cut;
    {
      vkip::CallbackMute mute;
      VKIP_TRY(CropImageCopy(cut.get(), copy, VKIP_BITMAP_RECORD_SIZE, l, t, r - l, b - t));
    }
    ExtractObjectsOptions eo{};
    eo.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
    eo._uFlags = VKIP_EXOBJ_DIAGONAL;
    ExObjData* data = nullptr;
    VKIP_TRY(V_ExtractObjectsBitmap(cut.get(), &eo, &data));
    int objects = 0, counted = 0;
    int64_t sum = 0;
    const ExObjObjectList* list = data->pHead ? data->pHead->pObjects : nullptr;
    for (const ExObjObject* o = list ? list->pHead : nullptr; o != nullptr; o = o->pNext) {
      ++objects;
      if (o->bWhiteOnBlack) continue;
      const int oh = o->rcTotalBounds.bottom - o->rcTotalBounds.top + 1;
      const int ow = o->rcTotalBounds.right - o->rcTotalBounds.left + 1;
      const float q = static_cast<float>(oh) / static_cast<float>(h);
      // Only upright shapes between 20% and 90% of the header height count, which keeps specks,
      // dashes and ruling lines out of the mean.
      if (q > 0.2f && q < 0.9f && ow < oh) {
        ++counted;
        sum += oh;
      }
    }
    V_ExtractObjects_FreeData(&data);
    if (objects == 0) return VKIP_OK;
    // The mean is cut to a whole number, and is 0 when no object qualified.
    C = counted > 0 ? static_cast<int>(sum / counted) : 0;
  }

  ColumnSeparator* rawKept = nullptr;
  int kept = 0, dense = 0;
  VKIP_TRY(FindColumnSeparators(p.colInk.get(), p.belowInk.get(), R, C, W, &rawKept, &kept, &dense));
  ScopedBlock<ColumnSeparator> seps(rawKept);
  p.colInk.reset();
  p.rowDense.reset();
  p.belowInk.reset();

  TABLEHEADER* d = static_cast<TABLEHEADER*>(VK_ALLOC_ZEROED(1, sizeof(TABLEHEADER)));
  if (d == nullptr) return VKIP_ERR_FAIL;
  // Frees the partly built header on each early return from here on. This relies on the zeroed
  // allocation, since FreeTableHeader decides by null pointers what to release.
  struct Guard {
    TABLEHEADER* d;
    ~Guard() {
      if (d) FreeTableHeader(&d);
    }
  } guard{d};
  d->_bounds = R;
  d->_bInverted = inverted ? 1 : 0;
  d->_nUpperHorizontalLine = upper;
  d->_nLowerHorizontalLine = lower;
  d->_nBitmapWidth = W;
  d->_nBitmapHeight = Hp;

  int n = 0, H = 0;
  TextObjectRecord* rawBoxes = nullptr;
  VKIP_TRY(ExtractTextObjects(copy, &n, &rawBoxes, &H));
  ScopedBlock<TextObjectRecord> boxes(rawBoxes);
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const TextObjectRecord& x = boxes[i];
    // Boxes wholly inside the header move to the front of the same array; m never passes i, so no
    // unread box is overwritten. Links are indices into the compacted array and start at -1,
    // because 0 is a valid index.
    if (x.left >= l && x.right <= r && x.top >= t && x.bottom <= b) {
      boxes[m] = x;
      boxes[m].marks[kRight] = boxes[m].marks[kLeft] = -1;
      boxes[m].marks[kRightGap] = boxes[m].marks[kLeftGap] = -1;
      ++m;
    }
  }
  n = m;
  // Words of one label side by side.
  for (int i = 0; i < n; ++i) {
    TextObjectRecord& a = boxes[i];
    if (a.marks[kRight] >= 0) continue;
    for (int j = 0; j < n; ++j) {
      if (j == i) continue;
      const TextObjectRecord& c = boxes[j];
      const int gap = c.left - a.right;
      const int off = std::min(std::abs(c.top - a.top), std::abs(c.bottom - a.bottom));
      const float q1 = static_cast<float>(Hgt(a)) / static_cast<float>(Hgt(c));
      const float q2 = static_cast<float>(Hgt(c)) / static_cast<float>(Hgt(a));
      // With H = 20 the gap may run from -3 to 9 pixels, and tops or bottoms must differ by less
      // than 4. Either height quotient may pass, so heights up to just under twice each other are
      // accepted. The first match is taken, not the nearest.
      if (gap > -0.2 * H && gap < 0.5 * H && off < 0.2 * H && Hgt(c) < 1.5 * H &&
          ((q1 > 0.5f && q1 < 1.9f) || (q2 > 0.5f && q2 < 1.9f))) {
        a.marks[kRight] = j;
        boxes[j].marks[kLeft] = i;
        break;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (!Empty(boxes[i])) AbsorbChain(boxes.get(), n, i);

  // At least one element is requested, so a header without boxes does not depend on what a
  // zero-size allocation returns.
  ScopedBlock<int> idx(VK_ALLOC(static_cast<size_t>(std::max(n, 1)), sizeof(int)));
  if (!idx) return VKIP_ERR_FAIL;
  // Three separators bound two columns; with fewer, the columns are worked out from the labels
  // instead.
  if (kept > 2) {
    // Ruled layout: the columns between the kept separators.
    const int columns = kept - 1;
    d->_pTableColumns = static_cast<InternalTABLEHEADERCOLUMN*>(
        VK_ALLOC_ZEROED(static_cast<size_t>(columns), sizeof(InternalTABLEHEADERCOLUMN)));
    if (d->_pTableColumns == nullptr) return VKIP_ERR_FAIL;
    d->_nTableColumnsCount = columns;
    int started = 0;
    bool open = false;
    // Each separator closes the open column and starts the next, unless it lies within 15 pixels
    // of the right edge. In a header from 100 to 400, separators at 100, 200, 300 and 395 give
    // 100-200, 200-300 and 300-395.
    for (int s = 0; s < kept; ++s) {
      const int x = seps[s].x;
      if (open) {
        d->_pTableColumns[started - 1]._bounds.right = x;
        open = false;
      }
      if (std::abs(x - r) <= 15 || started == columns) break;
      InternalTABLEHEADERCOLUMN& c = d->_pTableColumns[started++];
      c._bounds = RECT{x, t, 0, b};
      open = true;
    }
    if (open) d->_pTableColumns[started - 1]._bounds.right = r;
    for (int c = 0; c < started; ++c) {
      InternalTABLEHEADERCOLUMN& col = d->_pTableColumns[c];
      int k = 0;
      for (int i = 0; i < n; ++i) {
        const TextObjectRecord& x = boxes[i];
        // A label must fit between both separators; one that crosses a rule goes to neither
        // column.
        if (!Empty(x) && x.left >= col._bounds.left && x.right <= col._bounds.right && x.top >= t && x.bottom <= b)
          idx[k++] = i;
      }
      if (k == 0) continue;
      col._bEstimatedBounds = 0;
      col._bVerticalLinesDetected = 1;
      VKIP_TRY(SetLabels(col, boxes.get(), idx.get(), k, R));
    }
    *out = d;
    guard.d = nullptr;
    return VKIP_OK;
  }

  // Single-row layout.
  d->_bSingleLineHeader = 1;
  for (int i = 0; i < n; ++i) {
    TextObjectRecord& a = boxes[i];
    if (Empty(a)) continue;
    for (int j = 0; j < n; ++j) {
      TextObjectRecord& c = boxes[j];
      if (j == i || Empty(c)) continue;
      const double wi = Wid(a);
      const float q = static_cast<float>(Hgt(c)) / static_cast<float>(Hgt(a));
      // Joins stacked lines whose left and right edges each agree within half of a's width. The
      // vertical test limits only how far c lies below a, so c may also lie above. The width is
      // taken anew for each pair because a grows as it absorbs.
      if (std::abs(a.left - c.left) < 0.5 * wi && std::abs(a.right - c.right) < 0.5 * wi && c.top - a.bottom <= 0.2 * h &&
          q > 0.7f && q < 1.3f) {
        Span(a, c);
        d->_bSingleLineHeader = 0;
      }
    }
  }
  // The word links have served their purpose and may point to emptied boxes, so linking starts
  // afresh.
  for (int i = 0; i < n; ++i) boxes[i].marks[kRight] = boxes[i].marks[kLeft] = -1;
  for (int i = 0; i < n; ++i) {
    TextObjectRecord& a = boxes[i];
    if (Empty(a)) continue;
    int best = INT_MAX;
    for (int j = 0; j < n; ++j) {
      TextObjectRecord& c = boxes[j];
      if (j == i || Empty(c)) continue;
      const int gap = c.left - a.right;
      // Keeps the nearest label to the right: after a gap of 30, one of 12 replaces the link. Low
      // or narrow boxes are left out. A left link from a replaced candidate may remain, but only
      // right links are followed from here on.
      if (gap >= 0 && gap < best && Hgt(a) >= 0.5 * H && Hgt(c) >= 0.5 * H && Wid(a) >= 1.2 * Hgt(a) &&
          Wid(c) >= 1.2 * Hgt(c)) {
        a.marks[kRight] = j;
        c.marks[kLeft] = i;
        a.marks[kRightGap] = gap;
        c.marks[kLeftGap] = gap;
        best = gap;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    TextObjectRecord& a = boxes[i];
    if (Empty(a)) continue;
    // Labels closer than 1% of the header width are one label: under 5 pixels for a width of 500.
    // The absorbed box hands over its right link and gap, so the test continues from the new right
    // end.
    for (int steps = 0; a.marks[kRight] >= 0 && a.marks[kRight] != i && steps < n &&
                        static_cast<float>(a.marks[kRightGap]) / static_cast<float>(w) < 0.01f;
         ++steps) {
      TextObjectRecord& c = boxes[a.marks[kRight]];
      // Must be read before the links of c are cleared below.
      const int nextRight = c.marks[kRight], nextGap = c.marks[kRightGap];
      Absorb(a, c);
      c.marks[kRight] = c.marks[kLeft] = c.marks[kRightGap] = c.marks[kLeftGap] = -1;
      a.marks[kRight] = nextRight;
      a.marks[kRightGap] = nextGap;
    }
  }
  // The longest chain of right links gives one label per column.
  int head = -1, longest = 0;
  for (int i = 0; i < n; ++i) {
    if (Empty(boxes[i])) continue;
    int len = 1;
    for (int c = boxes[i].marks[kRight]; c >= 0 && c != i && len < n && !Empty(boxes[c]); c = boxes[c].marks[kRight])
      ++len;
    // Among chains of equal length the one with the lowest starting index wins.
    if (len > longest) {
      longest = len;
      head = i;
    }
  }
  if (head < 0) return VKIP_OK;
  d->_pTableColumns = static_cast<InternalTABLEHEADERCOLUMN*>(
      VK_ALLOC_ZEROED(static_cast<size_t>(longest), sizeof(InternalTABLEHEADERCOLUMN)));
  if (d->_pTableColumns == nullptr) return VKIP_ERR_FAIL;
  d->_nTableColumnsCount = longest;
  int prev = -1, at = head;
  for (int k = 0; k < longest; ++k) {
    InternalTABLEHEADERCOLUMN& col = d->_pTableColumns[k];
    // Starts as the whole header; each border between neighbours then trims both sides, so the
    // first column keeps l and the last keeps r.
    col._bounds = RECT{l, t, r, b};
    if (k > 0) {
      const TextObjectRecord &P = boxes[prev], &X = boxes[at];
      const int g = P.marks[kRightGap];
      // Puts the border near the edge the labels align to. With P.right = 200, X.left = 240 and a
      // gap of 40, alignment 1 gives 236, alignment 3 gives 204 and other values give the middle,
      // 220.
      const int beta = alignment == 1   ? X.left - static_cast<int>(0.1 * g)
                       : alignment == 3 ? P.right - static_cast<int>(-0.1 * g)
                                        : P.right + g / 2;
      d->_pTableColumns[k - 1]._bounds.right = beta;
      col._bounds.left = beta;
    }
    col._bEstimatedBounds = 1;
    col._bVerticalLinesDetected = 0;
    idx[0] = at;
    VKIP_TRY(SetLabels(col, boxes.get(), idx.get(), 1, R));
    prev = at;
    at = boxes[at].marks[kRight];
  }
  *out = d;
  // Ownership has passed to the caller; a guard still armed would free the header just handed out.
  guard.d = nullptr;
  return VKIP_OK;
}

}  // namespace

void FreeTableHeader(TABLEHEADER** header) {
  if (header == nullptr || *header == nullptr) return;
  TABLEHEADER* d = *header;
  // Accepts a header that is only partly filled: columns without labels have a null array, and the
  // count is read only when the column array exists.
  if (d->_pTableColumns) {
    for (int c = 0; c < d->_nTableColumnsCount; ++c)
      if (d->_pTableColumns[c]._pWordBounds) VK_FREE(d->_pTableColumns[c]._pWordBounds);
    VK_FREE(d->_pTableColumns);
  }
  if (d->_pLineBounds) VK_FREE(d->_pLineBounds);
  if (d->_pWordBounds) VK_FREE(d->_pWordBounds);
  VK_FREE(d);
  *header = nullptr;
}

void FreeDetectedTableHeaders(DETECTEDTABLEHEADER** array, int count) {
  if (array == nullptr || *array == nullptr) return;
  for (int i = 0; i < count; ++i)
    if ((*array)[i]._pWordBounds) VK_FREE((*array)[i]._pWordBounds);
  VK_FREE(*array);
  *array = nullptr;
}

VKIP_API(int) V_ExtractTableHeaderData(BitmapRecord* bitmap, RECT* rect, int /*reserved1*/, int /*reserved2*/,
                                       int /*reserved3*/, int /*reserved4*/, TABLEHEADER** header, int alignment) {
  // Cleared before the checks, so a failed call leaves no stale pointer for the caller to free.
  if (header != nullptr) *header = nullptr;
  if (bitmap == nullptr || rect == nullptr || header == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  if (!(bitmap->stateFlags & VKB_STATE_ADDRESSABLE)) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  vkip::FixHighBit(bitmap);
  vkip::CallbackMute mute;
  // Works on the caller's bitmap, before the copy is taken. Gray conversion, binarization and
  // inversion then touch only the copy.
  VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, VKIP_BITMAP_RECORD_SIZE, 1));
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  // InkPass reads one byte per pixel, so the copy must have 8 bits before it is binarized.
  if (copy->bitDepth != 8) VKIP_TRY(ConvertToGray(copy.get(), 8));
  VKIP_TRY(V_IntModAutoDocumentBinarization(copy.get(), 0, 1, 0));
  // The clamped values are written back to the caller's rectangle and keep the profile indices
  // inside the page. A rectangle wholly off the page ends up with no width or height: on a page
  // 800 wide, 900 to 950 becomes 900 to 799, and Describe returns without a header.
  rect->left = std::max<LONG>(rect->left, 0);
  rect->top = std::max<LONG>(rect->top, 0);
  rect->right = std::min<LONG>(rect->right, copy->pixelWidth - 1);
  rect->bottom = std::min<LONG>(rect->bottom, copy->pixelHeight - 1);
  return Describe(copy.get(), *rect, alignment, header);
}
