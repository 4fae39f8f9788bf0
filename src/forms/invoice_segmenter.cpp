// Invoice segmentation: the line items of an invoice table whose header,
// columns, main column and check-box columns the caller knows. A working
// copy of the page gives the text boxes; long vertical rules under the
// header are painted out so they cannot join neighbouring columns; boxes
// become lines, lines rows of words, rows items with one cell per column,
// and the ticked boxes of the check-box columns their mark fields.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"

namespace {

using vkip::ScopedBlock;

// Runs before ClampTable and Segment, which index _columnsBoundary without checks of their own, so
// the main column and each check-box column must be a valid index into that array.
int CheckTable(const InVoiceTableInfo* t) {
  if (t->_columnsCount <= 0 || t->_columnsBoundary == nullptr) return VKIP_ERR_PARAM;
  if (t->_mainIDIdx < 0 || t->_mainIDIdx >= t->_columnsCount) return VKIP_ERR_PARAM;
  if (t->_omrFieldsCount < 0) return VKIP_ERR_PARAM;
  // A null index list is accepted as long as the count is zero.
  if (t->_omrFieldsCount > 0 && t->_omrFielsIndcies == nullptr) return VKIP_ERR_PARAM;
  for (int k = 0; k < t->_omrFieldsCount; ++k)
    if (t->_omrFielsIndcies[k] < 0 || t->_omrFielsIndcies[k] >= t->_columnsCount) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// Works on the caller's own table, so the clamped limits are still there after the call.
void ClampTable(InVoiceTableInfo* t, int width, int height) {
  RECT& h = t->_headerZone;
  h.left = std::max<LONG>(h.left, 0);
  h.top = std::max<LONG>(h.top, 0);
  h.right = std::min<LONG>(h.right, width - 1);
  h.bottom = std::min<LONG>(h.bottom, height - 1);
  for (int c = 0; c < t->_columnsCount; ++c) {
    InVoiceColumnBoundaries& b = t->_columnsBoundary[c];
    b._start = std::min(std::max(b._start, 0), width - 1);
    b._end = std::min(std::max(b._end, 0), width - 1);
    // A column whose limits clamp to the same position gets a width of one: 0 and 0 become 0 and
    // 1.
    if (b._start == b._end) b._end = b._start + 1;
  }
}

// Every row record and the row array.
struct RowSet {
  InvoiceRowRecord* rows = nullptr;
  int count = 0;
  // The destructor passes this to FreeInvoiceRowRecord for each row, so it has to be set before
  // the rows are built.
  int columns = 0;
  ~RowSet() {
    if (rows == nullptr) return;
    for (int i = 0; i < count; ++i) FreeInvoiceRowRecord(&rows[i], columns);
    VK_FREE(rows);
  }
};

}  // namespace

// Scans the page once in row order while three small arrays hold the state of the open run in each
// pixel column. A run is painted when a white pixel ends it and it is longer than twice L. With a
// header 40 pixels high, a run of 80 stays and one of 81 goes.
int RemoveLongVerticalRuns(BitmapRecord* page, const InVoiceTableInfo* t, int averageHeight) {
  const RECT& h = t->_headerZone;
  int L = h.bottom - h.top;
  // A header under 10 pixels high is no usable measure, so the average text height takes its
  // place, or the width of the first column if that is zero.
  if (L < 10) {
    if (averageHeight != 0) L = averageHeight;
    else if (t->_columnsCount > 0) L = t->_columnsBoundary[0]._end - t->_columnsBoundary[0]._start;
    else L = 0;
  }
  // A page that cannot be scanned is left as it is and counts as success, so segmentation goes on.
  if (L == 0 || page->bitDepth != 8 || !vkip::IsAddressable(page)) return VKIP_OK;
  const int W = page->pixelWidth, H = page->pixelHeight;
  const int x0 = std::max<int>(h.left - 4, 0), x1 = std::min<int>(W - 1, h.right + 4);
  const int y0 = std::max<int>(h.bottom, 0);
  if (x1 <= x0 || y0 >= H) return VKIP_OK;
  const size_t n = static_cast<size_t>(x1 - x0);
  ScopedBlock<int32_t> first(VK_ALLOC(n, sizeof(int32_t)));
  ScopedBlock<int32_t> last(VK_ALLOC(n, sizeof(int32_t)));
  // Only the lengths need to start at zero: first and last are written when a run opens, before
  // anything reads them.
  ScopedBlock<int32_t> length(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  if (!first || !last || !length) return VKIP_ERR_FAIL;
  VKIP_TRY(BeginImageAccess(page, 0));
  uint8_t* data = page->pixelData;
  const int64_t stride = page->rowStride;
  for (int y = y0; y < H; ++y) {
    uint8_t* row = data + y * stride;
    for (int x = x0; x < x1; ++x) {
      const size_t c = static_cast<size_t>(x - x0);
      if (row[x] != 255) {
        if (length[c] == 0) first[c] = y;
        last[c] = y;
        ++length[c];
        continue;
      }
      if (length[c] > 2 * L)
        for (int yy = first[c]; yy < last[c]; ++yy) data[yy * stride + x] = 255;
      length[c] = 0;
    }
  }
  MarkImageChanged(page);
  return EndImageAccess(page, 0, VKIP_OK);
}

// Gives each row at most one box per check-box column, the flagged box that covers most of the
// cell. Segment must have set the flags before. A column without a match adds no entry, so
// _omrColumns tells which column each entry belongs to.
int AssignOmrFields(TextObjectRecord* boxes, int boxCount, const InVoiceTableInfo* t, InVoiceResultStruct* result) {
  const int marks = t->_omrFieldsCount;
  if (marks == 0) return VKIP_OK;
  for (int i = 0; i < result->_rowsNumber; ++i) {
    InVoiceRowResult& row = result->_rowsInfo[i];
    if (row._outsideTable) continue;
    for (int k = 0; k < marks; ++k) {
      const int col = t->_omrFielsIndcies[k];
      const InVoiceColumnBoundaries& b = t->_columnsBoundary[col];
      const RECT band{b._start, row._bounds.top, b._end, row._bounds.bottom};
      int best = -1;
      int64_t bestArea = 0;
      for (int j = 0; j < boxCount; ++j) {
        const TextObjectRecord& x = boxes[j];
        if (x.marks[kInvoiceMarkBox] != 1) continue;
        const RECT in{std::max<LONG>(band.left, x.left), std::max<LONG>(band.top, x.top),
                      std::min<LONG>(band.right, x.right), std::min<LONG>(band.bottom, x.bottom)};
        if (in.right <= in.left || in.bottom <= in.top) continue;
        // Limits count as inclusive here, so an overlap from 10 to 19 by 5 to 14 has area 100. On
        // equal areas the earlier box stays.
        const int64_t area = static_cast<int64_t>(in.right - in.left + 1) * (in.bottom - in.top + 1);
        if (best < 0 || area > bestArea) {
          best = j;
          bestArea = area;
        }
      }
      if (best < 0) continue;
      // Allocated at the first match only. One entry per check-box column is the most a row can
      // add in this loop, so marks entries are enough.
      if (row._omrRects == nullptr) {
        row._omrRects = static_cast<RECT*>(VK_ALLOC_ZEROED(static_cast<size_t>(marks), sizeof(RECT)));
        row._omrColumns = static_cast<int32_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(marks), sizeof(int32_t)));
        if (row._omrRects == nullptr || row._omrColumns == nullptr) return VKIP_ERR_FAIL;
      }
      TextObjectRecord& x = boxes[best];
      row._omrRects[row._omrCount] = RECT{x.left, x.top, x.right, x.bottom};
      row._omrColumns[row._omrCount] = col;
      ++row._omrCount;
      // Clearing the flag uses the box up, so a box that reaches into two rows goes to the earlier
      // one only.
      x.marks[kInvoiceMarkBox] = 0;
    }
  }
  return VKIP_OK;
}

namespace {

int Segment(BitmapRecord* bitmap, InVoiceTableInfo* t, InVoiceResultStruct* result) {
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  int boxCount = 0, average = 0;
  TextObjectRecord* rawBoxes = nullptr;
  VKIP_TRY(ExtractTextObjects(work.get(), &boxCount, &rawBoxes, &average));
  ScopedBlock<TextObjectRecord> boxes(rawBoxes);
  for (int i = 0; i < boxCount; ++i) boxes[i].marks[kInvoiceMarkBox] = 0;
  for (int k = 0; k < t->_omrFieldsCount; ++k) {
    const InVoiceColumnBoundaries& b = t->_columnsBoundary[t->_omrFielsIndcies[k]];
    for (int i = 0; i < boxCount; ++i) {
      TextObjectRecord& x = boxes[i];
      // A tick candidate is a box of one character below the header and strictly between the
      // column's limits.
      if (x.charCount == 1 && x.top > t->_headerZone.bottom && x.left > b._start && x.right < b._end)
        x.marks[kInvoiceMarkBox] = 1;
    }
  }
  // The text boxes are already taken at this point; the painted page serves the row building and
  // classification that follow.
  VKIP_TRY(RemoveLongVerticalRuns(work.get(), t, average));
  int lineCount = 0;
  InvoiceLineRecord* rawLines = nullptr;
  VKIP_TRY(BuildInvoiceLines(boxCount, boxes.get(), &lineCount, &rawLines));
  ScopedBlock<InvoiceLineRecord> lines(rawLines);
  RowSet rows;
  // Set before the build, so the destructor has the right column count even when a later step
  // fails.
  rows.columns = t->_columnsCount;
  VKIP_TRY(BuildInvoiceRowWords(work.get(), lineCount, lines.get(), &rows.rows, &rows.count));
  lines.reset();
  const int classified = ClassifyInvoiceRows(work.get(), rows.count, rows.rows, t);
  if (classified != VKIP_OK) return classified;
  VKIP_TRY(BuildInvoiceResultRows(rows.count, rows.rows, t, result));
  // Trimming gets the caller's bitmap, not the working copy in which the rules were painted out.
  VKIP_TRY(TrimInvoiceRows(bitmap, rows.count, rows.rows, t, result));
  return AssignOmrFields(boxes.get(), boxCount, t, result);
}

}  // namespace

VKIP_API(int) V_InvoiceSegmenter(BitmapRecord* bitmap, InVoiceTableInfo* table, InVoiceResultStruct* result) {
  if (bitmap == nullptr || table == nullptr || result == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(CheckTable(table));
  // Emptied before any step that can fail, so FreeInvoiceResult below never meets the caller's
  // uninitialised fields. The parameter checks above return without touching the result.
  result->_rowsNumber = 0;
  result->_rowsInfo = nullptr;
  vkip::FixHighBit(bitmap);
  ClampTable(table, bitmap->pixelWidth, bitmap->pixelHeight);
  vkip::CallbackMute mute;
  const int r = Segment(bitmap, table, result);
  if (r != VKIP_OK) FreeInvoiceResult(result);
  return r;
}
