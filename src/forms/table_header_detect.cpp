// Table-header detection: the page's text boxes are grouped into labels
// and rows, every row of two labels or more is scored against a stored
// header's width, fill, label count and gaps, the header's rectangle is
// estimated from the stored label ratios, the stored ruling lines are
// looked for there, and the rows that match come back ranked.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"
#include "vkipcore_table_header.h"

namespace {

using vkip::ScopedBlock;

// Slots in a box's marks: the indices of its right and left neighbours, negative when there is
// none, the gap to the right neighbour, and the flag that the box already belongs to a candidate
// row.
enum { kRight = 0, kLeft = 1, kRightGap = 3, kMark = 5 };

// One row of linked boxes. Only the index of its leftmost box is kept; the others are reached
// through their right links.
struct Candidate {
  RECT bounds;
  int head;
  int boxCount;
  int score;
};

// The limit lies below the int32_t maximum, so a value that passes can be cast without overflow.
bool Finite(double v) { return std::isfinite(v) && std::fabs(v) < 2.0e9; }

// The stored description is host data: everything detection divides by or
// indexes with must hold.
int CheckStoredHeader(const TABLEHEADER* h) {
  // At least one column is required, because the column count is a divisor in the scoring. A
  // column without words may have a null pointer.
  if (h->_nTableColumnsCount < 1 || h->_pTableColumns == nullptr) return VKIP_ERR_PARAM;
  for (int c = 0; c < h->_nTableColumnsCount; ++c) {
    const InternalTABLEHEADERCOLUMN& col = h->_pTableColumns[c];
    if (col._nWordsCount < 0 || (col._nWordsCount > 0 && col._pWordBounds == nullptr)) return VKIP_ERR_PARAM;
  }
  return VKIP_OK;
}

// UnionRect ignores an empty rectangle, so a union can be built up from {0, 0, 0, 0}. When both
// are empty the result is set to zeros.
RECT Unite(const RECT& a, const RECT& b) {
  RECT u;
  if (!UnionRect(&u, &a, &b)) u = RECT{0, 0, 0, 0};
  return u;
}

RECT BoxRect(const TextObjectRecord& b) { return RECT{b.left, b.top, b.right, b.bottom}; }


// Borrowed pointers shared by the Finish calls; Detect owns what they point to and must outlive
// this.
struct Work {
  BitmapRecord* copy;
  const TABLEHEADER* stored;
  RulingLineList* lines;
  TextObjectRecord* boxes;
  int count;
  int H;
};

// Label boxes of one record, the estimates and the deviation; the record's
// confidence takes the rectangle and line checks.
int Finish(Work& w, const Candidate& cand, DETECTEDTABLEHEADER& rec, bool vExpected, bool hExpected, int64_t* deviation) {
  const TABLEHEADER& S = *w.stored;
  const int N = S._nTableColumnsCount;
  const int Wp = w.copy->pixelWidth, Hp = w.copy->pixelHeight;
  rec._bounds = cand.bounds;
  rec._nConfidence = cand.score;
  rec._nWordsCount = cand.boxCount;
  // Belongs to the record from here on; when a later step fails, the guard in Detect frees it with
  // the list.
  rec._pWordBounds = static_cast<RECT*>(VK_ALLOC_ZEROED(static_cast<size_t>(cand.boxCount), sizeof(RECT)));
  if (rec._pWordBounds == nullptr) return VKIP_ERR_FAIL;
  const TextObjectRecord* boxes = w.boxes;
  rec._pWordBounds[0] = BoxRect(boxes[cand.head]);
  const double span = cand.bounds.right - cand.bounds.left + 1;
  int e = 1;
  // The step limit ends the walk even if the links should form a loop, and the test on e keeps it
  // inside the array.
  for (int x = boxes[cand.head].marks[kRight], steps = 0; x >= 0 && e < cand.boxCount && steps < w.count; ++steps) {
    RECT label = BoxRect(boxes[x]);
    int next = boxes[x].marks[kRight];
    const int gap = boxes[x].marks[kRightGap];
    // A neighbour closer than 10 pixels and 1.2 % of the row width is taken as part of the same
    // label. In a row 600 wide the limit is 7.2, so a gap of 7 joins and one of 8 does not.
    if (next >= 0 && gap < 10 && gap < 0.012 * span) {
      label = Unite(label, BoxRect(boxes[next]));
      next = boxes[next].marks[kRight];
    }
    rec._pWordBounds[e++] = label;
    x = next;
  }
  // Estimates of the header's edges and size from each label.
  ScopedBlock<int32_t> est(VK_ALLOC(static_cast<size_t>(6 * N), sizeof(int32_t)));
  // Both tables hold six rows of N entries, read as [k * N + c]: k is left, top, right, bottom,
  // width or height, and c the column. An est entry has a value only where have is 1.
  ScopedBlock<uint8_t> have(VK_ALLOC_ZEROED(static_cast<size_t>(6 * N), 1));
  ScopedBlock<int32_t> list(VK_ALLOC(static_cast<size_t>(N), sizeof(int32_t)));
  if (!est || !have || !list) return VKIP_ERR_FAIL;
  int used = 0;
  // Labels and stored columns are paired by position, left to right, as far as both exist.
  for (int c = 0; c < N && c < rec._nWordsCount; ++c) {
    ++used;
    const RECT& l = rec._pWordBounds[c];
    const InternalTABLEHEADERCOLUMN& col = S._pTableColumns[c];
    const double num[6] = {static_cast<double>(l.left), static_cast<double>(l.top), static_cast<double>(l.right),
                           static_cast<double>(l.bottom), static_cast<double>(l.right - l.left + 1),
                           static_cast<double>(l.bottom - l.top + 1)};
    const double ratio[6] = {col._dLeftWordRatio, col._dTopWordRatio, col._dRightWordRatio, col._dBottomWordRatio,
                             col._dWidthRatioToOriginal, col._dHeightRatioToOriginal};
    for (int k = 0; k < 6; ++k) {
      if (ratio[k] == 0.0 || !std::isfinite(ratio[k])) continue;
      // The stored ratio is the label's measure over the header's, so dividing gives the header's
      // own: a label 50 wide with ratio 0.1 stands for a header 500 wide.
      const double q = num[k] / ratio[k];
      if (!Finite(q)) continue;
      est[k * N + c] = static_cast<int32_t>(q);
      have[k * N + c] = 1;
    }
  }
  if (used == 0) {
    rec._nConfidence = 0;
    *deviation = INT64_MAX;
    return VKIP_OK;
  }
  const int tolerance = Wp > 1000 ? 20 : 10;
  double value[6];
  for (int k = 0; k < 6; ++k) {
    int n = 0;
    for (int c = 0; c < used; ++c)
      if (have[k * N + c]) list[n++] = est[k * N + c];
    // One value from all the labels' estimates for this measure; -1 is read below as no agreement.
    value[k] = ConsensusValue(list.get(), n, tolerance);
  }
  // These are references into value, so the repair below also changes what the deviation is
  // measured against.
  double &L = value[0], &T = value[1], &R = value[2], &B = value[3], &Wd = value[4], &Hh = value[5];
  // Repair for a header whose left edge is agreed but whose right edge and width are not, tried
  // only if top, bottom and height fit together. Right-edge and width estimates that support each
  // other within 0.9 % of the page width, 9 pixels on a page of 1000, supply the averages.
  if (L != -1 && R == -1 && Wd == -1 && std::fabs(B - T - Hh) < 0.5 * w.H) {
    double sumR = 0, sumW = 0;
    int pairs = 0;
    for (int c = 0; c < used; ++c)
      for (int j = 0; j < used; ++j)
        if (have[2 * N + c] && have[4 * N + j] && have[4 * N + c] &&
            std::fabs(est[2 * N + c] - L - est[4 * N + j]) < 0.009 * Wp) {
          sumR += est[2 * N + c];
          sumW += est[4 * N + c];
          ++pairs;
        }
    if (pairs > 0) {
      R = sumR / pairs;
      Wd = sumW / pairs;
    }
  }
  int64_t D = 0;
  const int order[6] = {4, 0, 1, 2, 3, 5};
  for (int c = 0; c < used; ++c)
    for (int k : order)
      if (have[k * N + c]) D += static_cast<int64_t>(std::fabs(est[k * N + c] - value[k]));
  // Missing labels make the fit less certain: with two missing the deviation doubles.
  if (used < N) D *= (N - used);
  *deviation = D;

  RECT E{Finite(L) ? static_cast<LONG>(L) : -1, Finite(T) ? static_cast<LONG>(T) : -1,
         Finite(R) ? static_cast<LONG>(R) : -1, Finite(B) ? static_cast<LONG>(B) : -1};
  // The estimate replaces the row's own bounds only when all four edges lie on the page.
  if (L >= 0 && L < Wp && R > 0 && R < Wp && T >= 0 && T < Hp - 1 && B > 0 && B < Hp - 1) {
    rec._bounds = E;
    const float a = static_cast<float>(S._bounds.right - S._bounds.left + 1) /
                    static_cast<float>(S._bounds.bottom - S._bounds.top + 1);
    const float ee = static_cast<float>(E.right - E.left + 1) / static_cast<float>(E.bottom - E.top + 1);
    // Compares the shapes: a stored 1000 x 50 header has ratio 20, an estimate of 1000 x 40 has
    // 25, which is 25 % off and costs 50 points.
    if (std::fabs(a - ee) / a > 0.2f) rec._nConfidence -= 50;
  }
  const int ew = E.right - E.left + 1;
  // Without a usable width there is no place to look for lines, so a header that should have them
  // is rejected.
  if (ew <= 0 || ew >= Wp - 1) {
    if (vExpected || hExpected) rec._nConfidence = 0;
    return VKIP_OK;
  }
  int vFound = 0, hFound = 0;
  // A failed line check counts as no lines found and does not end the detection.
  if (VerifyHeaderLines(w.copy, &E, &S, w.lines, &vFound, &hFound) != VKIP_OK) vFound = hFound = 0;
  // A row scored 180 with both kinds expected and only the vertical ones found ends at 180 + 100 -
  // 50 = 230.
  if (vExpected) rec._nConfidence += vFound ? 100 : -50;
  if (hExpected) rec._nConfidence += hFound ? 100 : -50;
  if (vExpected && hExpected && !vFound && !hFound) rec._nConfidence = 0;
  return VKIP_OK;
}

int Detect(BitmapRecord* bitmap, const TABLEHEADER* S, DETECTEDTABLEHEADER** out, int* outCount) {
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  if (copy->bitDepth != 8) VKIP_TRY(ConvertToGray(copy.get(), 8));
  VKIP_TRY(V_IntModAutoDocumentBinarization(copy.get(), 0, 1, 0));
  RulingLineList* lines = nullptr;
  // The lines are taken from the page before the inversion below, the text objects after it.
  VKIP_TRY(CollectRulingLines(copy.get(), &lines));
  struct LinesGuard {
    // Keeps the address of the variable, not its value, so it acts on whatever lines holds when
    // Detect returns.
    RulingLineList** l;
    ~LinesGuard() { FreeRulingLineList(l); }
  } linesGuard{&lines};
  if (lines->count == 0) FreeRulingLineList(&lines);
  if (S->_bInverted) VKIP_TRY(InvertImage(copy.get()));
  int n = 0, H = 0;
  TextObjectRecord* raw = nullptr;
  VKIP_TRY(ExtractTextObjects(copy.get(), &n, &raw, &H));
  ScopedBlock<TextObjectRecord> boxes(raw);
  // No text is a success without a match: out and outCount keep the null and 0 set by the caller.
  if (n == 0) return VKIP_OK;
  ResetHeaderBoxes(boxes.get(), n);
  // Boxes less than 7 pixels high are zeroed in place and not removed, so the indices of the
  // others stay valid.
  for (int i = 0; i < n; ++i)
    if (boxes[i].bottom - boxes[i].top < 7) boxes[i].left = boxes[i].top = boxes[i].right = boxes[i].bottom = boxes[i].charCount = 0;

  const int N = S->_nTableColumnsCount;
  ScopedBlock<RECT> labels(VK_ALLOC_ZEROED(static_cast<size_t>(N), sizeof(RECT)));
  if (!labels) return VKIP_ERR_FAIL;
  RECT U{0, 0, 0, 0};
  for (int c = 0; c < N; ++c) {
    const InternalTABLEHEADERCOLUMN& col = S->_pTableColumns[c];
    for (int k = 0; k < col._nWordsCount; ++k) labels[c] = Unite(labels[c], col._pWordBounds[k]);
    U = Unite(U, labels[c]);
  }
  // If no column has words, U stays zero and Uw is 1, so the divisions by it still hold.
  const double Uw = U.right - U.left + 1;

  MergeAdjacentWords(boxes.get(), n, H);
  MergeCloseBlocks(boxes.get(), n, H, copy.get());
  MergeStackedBlocks(boxes.get(), n, lines);
  ResetHeaderBoxes(boxes.get(), n);
  // Linked only after the merging, so that neighbours are whole labels and not single words.
  LinkRowNeighbours(boxes.get(), n, H, 0.6);
  for (int i = 0; i < n; ++i) boxes[i].marks[kMark] = 0;

  ScopedBlock<Candidate> cands(VK_ALLOC_ZEROED(static_cast<size_t>(n), sizeof(Candidate)));
  if (!cands) return VKIP_ERR_FAIL;
  int m = 0;
  for (int i = 0; i < n && m < n; ++i) {
    if (IsEmptyBox(boxes[i]) || boxes[i].marks[kMark]) continue;
    int head = i;
    // Goes to the leftmost box and marks those passed, so that a row gives one candidate whichever
    // of its boxes comes first.
    for (int steps = 0; boxes[head].marks[kLeft] >= 0 && steps < n; ++steps) {
      head = boxes[head].marks[kLeft];
      boxes[head].marks[kMark] = 1;
    }
    boxes[head].marks[kMark] = 1;
    // A box without a right neighbour is no row, so each candidate has at least two boxes.
    if (boxes[head].marks[kRight] < 0) continue;
    Candidate& c = cands[m++];
    c.head = head;
    c.bounds = BoxRect(boxes[head]);
    c.boxCount = 1;
    for (int x = boxes[head].marks[kRight], steps = 0; x >= 0 && steps < n; x = boxes[x].marks[kRight], ++steps) {
      boxes[x].marks[kMark] = 1;
      c.bounds = Unite(c.bounds, BoxRect(boxes[x]));
      ++c.boxCount;
    }
  }
  double fill = 0;
  for (int c = 0; c < N; ++c)
    if (labels[c].right != 0 || labels[c].left != 0) fill += labels[c].right - labels[c].left + 1;
  // Share of the header's width covered by labels: widths of 100, 150 and 50 in 600 give 0.5.
  fill /= Uw;
  const double rel = Uw / S->_nBitmapWidth;
  Work w{copy.get(), S, lines, boxes.get(), n, H};
  int best = -1;
  const StoredHeaderGeometry geometry{labels.get(), N, fill, rel, Uw};
  for (int i = 0; i < m; ++i) {
    cands[i].score = ScoreHeaderRow(boxes.get(), cands[i].head, cands[i].boxCount, cands[i].bounds,
                                    copy->pixelWidth, geometry);
    best = std::max(best, cands[i].score);
  }
  if (best <= 50) return VKIP_OK;
  bool vExpected = false;
  for (int c = 0; c < N; ++c)
    if (S->_pTableColumns[c]._bEstimatedBounds == 0 && S->_pTableColumns[c]._bVerticalLinesDetected == 1)
      vExpected = true;
  const bool hExpected = S->_nUpperHorizontalLine != -1 || S->_nLowerHorizontalLine != -1;
  std::stable_sort(cands.get(), cands.get() + m, [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  // The list is sorted by score, so the rows with positive scores come first. There is at least
  // one, since best is above 50 here.
  int records = 0;
  while (records < m && cands[records].score > 0) ++records;
  DETECTEDTABLEHEADER* found =
      static_cast<DETECTEDTABLEHEADER*>(VK_ALLOC_ZEROED(static_cast<size_t>(records), sizeof(DETECTEDTABLEHEADER)));
  if (found == nullptr) return VKIP_ERR_FAIL;
  // Frees the records on each return before the list is handed over, including the one for
  // rejected rows only.
  struct FoundGuard {
    DETECTEDTABLEHEADER** f;
    int n;
    ~FoundGuard() { FreeDetectedTableHeaders(f, n); }
  } foundGuard{&found, records};
  int64_t smallest = INT64_MAX;
  int closest = -1;
  for (int r = 0; r < records; ++r) {
    int64_t D = INT64_MAX;
    VKIP_TRY(Finish(w, cands[r], found[r], vExpected, hExpected, &D));
    if (D < smallest) {
      smallest = D;
      closest = r;
    }
  }
  // The row that agrees best with the stored ratios gets a bonus. A deviation of 0 earns none, as
  // a row without any estimate has it too. This must come before the sort, which makes closest
  // stale.
  if (closest >= 0 && smallest != 0) found[closest]._nConfidence += 200;
  std::stable_sort(found, found + records,
                   [](const DETECTEDTABLEHEADER& a, const DETECTEDTABLEHEADER& b) { return a._nConfidence > b._nConfidence; });
  const double storedFraction =
      static_cast<double>(S->_bounds.right - S->_bounds.left + 1) / static_cast<double>(S->_nBitmapWidth);
  bool any = false;
  for (int r = 0; r < records; ++r) {
    const double fraction = static_cast<double>(found[r]._bounds.right - found[r]._bounds.left + 1) / copy->pixelWidth;
    // A header that filled 80 % of its page must fill at least 48 % of this one. A rejected row
    // stays in the list with confidence 0.
    if (fraction < 0.6 * storedFraction) found[r]._nConfidence = 0;
    // A confidence of 0 or below is a rejected row: a list of rejected rows
    // only is no match.
    any = any || found[r]._nConfidence > 0;
  }
  if (!any) return VKIP_OK;
  *out = found;
  *outCount = records;
  // The caller now has the list, so the guard must find nothing to free.
  found = nullptr;
  return VKIP_OK;
}

}  // namespace

// Adds up to 100 points each for width and fill, takes some off for a wrong label count, then adds
// points for matching gaps. With four columns, an exact repeat gets 100 + 100 + 3 * 25 + 100 =
// 375.
int ScoreHeaderRow(const TextObjectRecord* boxes, int head, int count, const RECT& bounds, int pageWidth,
                   const StoredHeaderGeometry& g) {
  const int N = g.columns;
  if (count < 2 || boxes[head].marks[kRight] < 0) return 0;
  const double span = bounds.right - bounds.left + 1;
  const double Wp = pageWidth;
  double widths = 0;
  for (int x = head, steps = 0; x >= 0 && steps < count; x = boxes[x].marks[kRight], ++steps)
    widths += boxes[x].right - boxes[x].left + 1;
  int s = 0;
  const double dW = std::fabs(g.rel - span / Wp) / g.rel;
  // The bracket is negative, so this adds points: a width 5 % off gives 95, and one 15 % off or
  // more gives none.
  if (dW < 0.15) s -= static_cast<int>(100 * dW - 100);
  const double dF = std::fabs(g.fill - widths / span) / g.fill;
  if (dF < 0.15) s -= static_cast<int>(100 * dF - 100);
  const double dC = std::fabs(static_cast<double>(count - N)) / N;
  // Five labels against four columns cost 25 points.
  if (dC > 0) s -= static_cast<int>(100 * dC);
  if (s > 0) {
    const int q = 100 / N;
    int matched = 0, current = head;
    for (int k = 0; k <= N - 2 && boxes[current].marks[kRight] >= 0; ++k) {
      const int x = boxes[current].marks[kRight];
      // Each gap is a fraction of its own row's width, so the page's scale drops out. A gap 10 %
      // off with q = 25 adds 22 points.
      const double sg = (g.labels[k + 1].left - g.labels[k].right) / g.unionWidth;
      const double rg = (boxes[x].left - boxes[current].right) / span;
      const double dev = std::fabs(sg - rg) / sg;
      if (dev < 0.15) {
        ++matched;
        s -= static_cast<int>((dev - 1) * q);
      }
      current = x;
    }
    // The extra 100 needs every gap between neighbouring columns to match.
    if (matched == N - 1) s += 100;
    if (count < N) s -= 50;
  }
  return s;
}

VKIP_API(int) V_TableHeaderDetection(BitmapRecord* bitmap, const TABLEHEADER* header, DETECTEDTABLEHEADER** headers,
                                     int* count, int /*flags*/) {
  // Cleared before the tests, so a caller finds null after any failure; count is written only on
  // success.
  if (headers != nullptr) *headers = nullptr;
  if (bitmap == nullptr || header == nullptr || headers == nullptr || count == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  if (!(bitmap->stateFlags & VKB_STATE_ADDRESSABLE)) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(CheckStoredHeader(header));
  vkip::FixHighBit(bitmap);
  vkip::CallbackMute mute;
  // Done before Detect duplicates the bitmap, so the copy it searches has the same orientation as
  // the bitmap the caller keeps.
  VKIP_TRY(ChangeBitmapOrientation(nullptr, bitmap, VKIP_BITMAP_RECORD_SIZE, 1));
  int found = 0;
  DETECTEDTABLEHEADER* out = nullptr;
  VKIP_TRY(Detect(bitmap, header, &out, &found));
  *headers = out;
  *count = found;
  return VKIP_OK;
}
