// Invoice cells and the end of the table: every item becomes one result row
// with one cell per filled column (spanning into the next column where its
// text crossed the boundary); the table body ends at the bottom corners of
// the table frame or where the geometry of the rows changes, rows after it
// are flagged outside, and cells hanging below a row are cut.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"

namespace {

using vkip::ScopedBlock;

// Positions in work81 of a word object. The link entries hold the serial of another object, and a
// negative one means no link.
enum { kDownLink = 4, kUpLink = 5, kSerial = 6 };  // word-object working values

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The object a vertical link names, found among the item's members.
const ObjectRecord* Linked(const InvoiceRowRecord* rows, const InvoiceRowRecord& main, int serial) {
  // The search covers the words of the main row and its continuation rows, so main.members must
  // have been filled before.
  if (serial < 0) return nullptr;
  for (int m = 0; m < main.memberCount; ++m) {
    const InvoiceRowRecord& r = rows[main.members[m]];
    for (int w = 0; w < r.wordCount; ++w)
      for (int k = 0; k < r.words[w].objectCount; ++k)
        if (r.words[w].objects[k].work81[kSerial] == serial) return &r.words[w].objects[k];
  }
  return nullptr;
}

// Whether the link names an object inside the row's band; a link to an
// object outside every member lies outside the row.
bool LinkInside(const InvoiceRowRecord* rows, const InvoiceRowRecord& main, int serial, const RECT& band) {
  const ObjectRecord* o = Linked(rows, main, serial);
  // The band limits rows only; a linked object may lie anywhere sideways. An object touching the
  // band's edge counts as inside.
  return o != nullptr && o->top >= band.top && o->bottom <= band.bottom;
}

}  // namespace

// Also copes with a partly built result: the row records are zeroed on allocation, so arrays that
// were not reached are null. The result structure itself stays with the caller.
void FreeInvoiceResult(InVoiceResultStruct* result) {
  if (result == nullptr) return;
  if (result->_rowsInfo) {
    for (int i = 0; i < result->_rowsNumber; ++i) {
      InVoiceRowResult& r = result->_rowsInfo[i];
      if (r._cellColumns) VK_FREE(r._cellColumns);
      if (r._cellRects) VK_FREE(r._cellRects);
      if (r._omrColumns) VK_FREE(r._omrColumns);
      if (r._omrRects) VK_FREE(r._omrRects);
      if (r._cellFlags) VK_FREE(r._cellFlags);
    }
    VK_FREE(result->_rowsInfo);
  }
  result->_rowsInfo = nullptr;
  result->_rowsNumber = 0;
}

// Works in two rounds. The first lists the members of each main row and clears their column marks;
// the second turns the members' columns into cells. The lists must be complete first, because the
// link tests search them.
int BuildInvoiceResultRows(int rowCount, InvoiceRowRecord* rows, const InVoiceTableInfo* t, InVoiceResultStruct* result) {
  const int cols = t->_columnsCount;
  result->_rowsNumber = 0;
  result->_rowsInfo = nullptr;
  int mains = 0;
  for (int i = 0; i < rowCount; ++i) {
    InvoiceRowRecord& r = rows[i];
    if (r.state != kInvoiceMainRow) continue;
    ++mains;
    // Starts at 1 for the main row itself; the continuation rows naming it as parent are added,
    // which gives the exact size of the member list.
    int n = 1;
    for (int j = 0; j < rowCount; ++j) n += rows[j].state == kInvoiceContinuationRow && rows[j].parent == i;
    if (r.members) VK_FREE(r.members);
    r.members = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(n), sizeof(int32_t)));
    if (r.members == nullptr) return VKIP_ERR_FAIL;
    r.memberCount = 0;
    // The main row has to be the first member, since the bounds are later started from it and
    // extended from member 1 onwards.
    r.members[r.memberCount++] = i;
    for (int j = 0; j < rowCount; ++j)
      if (rows[j].state == kInvoiceContinuationRow && rows[j].parent == i) r.members[r.memberCount++] = j;
    for (int m = 0; m < r.memberCount; ++m)
      std::memset(rows[r.members[m]].columnUsed, 0, sizeof(int32_t) * static_cast<size_t>(cols));
  }
  if (mains == 0) return VKIP_OK;
  result->_rowsInfo = static_cast<InVoiceRowResult*>(VK_ALLOC_ZEROED(static_cast<size_t>(mains), sizeof(InVoiceRowResult)));
  if (result->_rowsInfo == nullptr) return VKIP_ERR_FAIL;
  // Set as soon as the array exists, so that FreeInvoiceResult can release whatever was built
  // before a later failure.
  result->_rowsNumber = mains;
  int out = 0;
  for (int i = 0; i < rowCount; ++i) {
    const InvoiceRowRecord& main = rows[i];
    if (main.state != kInvoiceMainRow) continue;
    InVoiceRowResult& res = result->_rowsInfo[out++];
    res._bounds = main.bounds;
    for (int m = 1; m < main.memberCount; ++m) res._bounds = Union(res._bounds, rows[main.members[m]].bounds);
    // A member yields at most one cell per column, so 6 columns and 3 members need room for 18 and
    // the writes below need no further check.
    const size_t room = static_cast<size_t>(cols) * static_cast<size_t>(main.memberCount);
    res._cellColumns = static_cast<int32_t*>(VK_ALLOC_ZEROED(room, sizeof(int32_t)));
    res._cellRects = static_cast<RECT*>(VK_ALLOC_ZEROED(room, sizeof(RECT)));
    res._cellFlags = static_cast<int32_t*>(VK_ALLOC_ZEROED(room, sizeof(int32_t)));
    if (!res._cellColumns || !res._cellRects || !res._cellFlags) return VKIP_ERR_FAIL;
    for (int m = 0; m < main.memberCount; ++m) {
      InvoiceRowRecord& mem = rows[main.members[m]];
      for (int c = 0; c < cols; ++c) {
        if (mem.columnUsed[c] != 0 || mem.firstObject[c] == nullptr || mem.lastObject[c] == nullptr) continue;
        const ObjectRecord* first = mem.firstObject[c];
        // The cell takes its sides from the text but its top and bottom from the member row, so
        // cells of one member share the same height.
        RECT cell{first->left, mem.bounds.top, mem.lastObject[c]->right, mem.bounds.bottom};
        mem.columnUsed[c] = 1;
        // Text crossing into the next column is followed only in items that have continuation
        // rows; in a single row each filled column becomes its own cell.
        if (mem.boundaryMarker[c] != 0 && main.memberCount > 1) {
          for (int k = c + 1; k < cols; ++k) {
            const int before = mem.boundaryMarker[k - 1];
            const int colEnd = t->_columnsBoundary[k]._end;
            // Column k joins the cell if it has a marker itself or the column before it has one of
            // the listed values. With markers 2, 0, 0 the second column joins because of the 2,
            // while the third has to pass the link test below.
            if (mem.boundaryMarker[k] != 0 || before == -1 || (before >= 1 && before <= 3)) {
              // Marking the column as used keeps it from producing a cell of its own when the
              // outer loop gets there.
              mem.columnUsed[k] = 1;
              cell.right = mem.lastObject[k] ? mem.lastObject[k]->right : colEnd;
              continue;
            }
            const bool firstLinked = LinkInside(rows, main, first->work81[kDownLink], res._bounds) ||
                                     LinkInside(rows, main, first->work81[kUpLink], res._bounds);
            const ObjectRecord* next = mem.firstObject[k];
            const bool nextFree = next != nullptr && !LinkInside(rows, main, next->work81[kDownLink], res._bounds) &&
                                  !LinkInside(rows, main, next->work81[kUpLink], res._bounds);
            // Without a marker the cell grows on only if its first object is linked to another
            // within the item while the next column's first object exists and has no such link.
            // The first column that fails ends the cell.
            if (!(firstLinked && nextFree && k < mem.filledColumns)) break;
            cell.right = mem.lastObject[k] ? mem.lastObject[k]->right : colEnd;
            mem.columnUsed[k] = 1;
          }
        }
        res._cellColumns[res._cellsCount] = c;
        res._cellRects[res._cellsCount] = cell;
        ++res._cellsCount;
      }
    }
  }
  return VKIP_OK;
}

namespace {

// 1 when a rule runs from (x, y), 0 when not, or the code of a failed row read.
int RuleAt(const BitmapRecord* page, int x, int y, int direction) {
  // The window is 8 rows high, from y - 4 to y + 3, and runs 30 columns to the right for direction
  // 1, or from x - 30 to x otherwise. Pixels are read as single bytes, so the page must have 8
  // bits per pixel.
  const int W = page->pixelWidth, H = page->pixelHeight;
  const int y0 = std::max(y - 4, 0), y1 = std::min(y + 4, H);
  int x0 = direction == 1 ? x : x - 30, x1 = direction == 1 ? x + 29 : x;
  x0 = std::max(x0, 0);
  x1 = std::min(x1, W - 1);
  if (x1 < x0 || y1 <= y0) return 0;
  ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(std::max(page->rowStride, 1)), 1));
  ScopedBlock<uint8_t> dark(VK_ALLOC_ZEROED(static_cast<size_t>(x1 - x0 + 1), 1));
  if (!row || !dark) return VKIP_ERR_FAIL;
  for (int yy = y0; yy < y1; ++yy) {
    VKIP_TRY(ReadImageRow(page, row.get(), yy, page->rowStride));
    for (int xx = x0; xx <= x1; ++xx)
      if (row[xx] < 100) dark[xx - x0] = 1;
  }
  int count = 0;
  for (int xx = x0; xx <= x1; ++xx) count += dark[xx - x0];
  // At least 28 dark columns are needed, which tolerates 2 light ones out of 30 or 3 out of 31. A
  // window clipped at the page border to fewer than 28 columns therefore gives 0.
  return count > 27 ? 1 : 0;
}

}  // namespace

bool HasHorizontalRuleAt(const BitmapRecord* page, int x, int y, int direction) {
  // A failed read counts as no rule here, whereas StrokeBottoms passes the error on.
  return RuleAt(page, x, y, direction) == 1;
}

namespace {

// The bottoms of thin upright strokes at one edge of the header that end
// on a horizontal rule.
int StrokeBottoms(BitmapRecord* page, int edge, int w, double maxRatio, int direction, int32_t** list, int* count) {
  *list = nullptr;
  *count = 0;
  // The strip reaches w + 1 columns to both sides of the edge and stays 2 columns off the page
  // border; edge 100 with w = 10 gives 89 to 111.
  const int x0 = std::max(edge - w - 1, 2), x1 = std::min(edge + w + 1, page->pixelWidth - 2);
  if (x1 <= x0) return VKIP_OK;
  ObjectRecord* raw = nullptr;
  int n = 0;
  VKIP_TRY(CollectPixelBoxObjects(page, x0, 0, x1 - x0, page->pixelHeight, &raw, &n));
  ScopedBlock<ObjectRecord> objs(raw);
  if (n == 0) return VKIP_OK;
  // Marks objects whose rows lie within those of another. Objects already marked no longer count
  // as the other one, so of two with identical rows one survives.
  ScopedBlock<uint8_t> gone(VK_ALLOC_ZEROED(static_cast<size_t>(n), 1));
  ScopedBlock<int32_t> out(VK_ALLOC(static_cast<size_t>(n), sizeof(int32_t)));
  if (!gone || !out) return VKIP_ERR_FAIL;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (j != i && !gone[j] && objs[j].top <= objs[i].top && objs[i].bottom <= objs[j].bottom) {
        gone[i] = 1;
        break;
      }
  int k = 0;
  for (int i = 0; i < n; ++i) {
    if (gone[i]) continue;
    const ObjectRecord& o = objs[i];
    // Width over height: a stroke 3 wide and 60 high gives 0.05 and passes, while a letter is
    // usually far too wide for its height.
    const double ratio = static_cast<double>(o.right - o.left + 1) / (o.bottom - o.top + 1);
    if (!(ratio < maxRatio)) continue;
    // The object's columns are relative to the strip, hence the added x0; its rows already match
    // the page because the strip starts at row 0.
    const int rule = RuleAt(page, o.left + x0, o.bottom, direction);
    if (rule < 0) return rule;
    if (rule == 1) out[k++] = o.bottom;
  }
  // The caller takes over the list only if a bottom was found; otherwise it keeps null and 0, and
  // the scratch array is released here.
  if (k > 0) {
    *list = out.release();
    *count = k;
  }
  return VKIP_OK;
}

}  // namespace

int FindTableFrameCorners(BitmapRecord* page, const InVoiceTableInfo* t, int32_t** leftList, int32_t** rightList,
                          int* leftCount, int* rightCount) {
  *leftList = *rightList = nullptr;
  *leftCount = *rightCount = 0;
  // The page itself is converted, so the caller has a gray page afterwards. RuleAt depends on this
  // because it reads one byte per pixel.
  if (page->bitDepth != 8) {
    vkip::CallbackMute mute;
    VKIP_TRY(ConvertToGray(page, 8));
  }
  if (t->_columnsCount < 2) return VKIP_OK;
  // A twentieth of the first column's width, held between 6 and 15: a width of 200 gives 10, one
  // of 60 gives 6.
  const int w = std::min(std::max((t->_columnsBoundary[0]._end - t->_columnsBoundary[0]._start) / 20, 6), 15);
  // At the left edge the rule is sought to the right of the stroke and at the right edge to the
  // left, so in both cases it has to run into the table.
  VKIP_TRY(StrokeBottoms(page, t->_headerZone.left, w, 0.2, 1, leftList, leftCount));
  const int r = StrokeBottoms(page, t->_headerZone.right, w, 0.3, 0, rightList, rightCount);
  // If the right side fails, the left list is dropped too, so an error comes back with nothing to
  // release.
  if (r != VKIP_OK) {
    if (*leftList) VK_FREE(*leftList);
    *leftList = nullptr;
    *leftCount = 0;
  }
  return r;
}

namespace {

// Measures of one result row. The three arrays run in parallel in order of cell top, and order
// leads back to the cell's index in the result row, which is needed to set its flag.
struct RowStats {
  int32_t* tops;
  int32_t* bottoms;
  int32_t* order;  // cell indices sorted by top
  int spread;
  int meanHeight;
  int filledColumns;
  int overflow;
  int mainOverflow;
  int innerCells;
};

int FillStats(const InVoiceRowResult& r, const InVoiceTableInfo* t, RowStats& s, int32_t* columnCounts) {
  const int n = r._cellsCount;
  // Clearing first lets FreeStats run on a record whose allocations failed halfway.
  std::memset(&s, 0, sizeof s);
  const size_t room = static_cast<size_t>(std::max(n, 1));
  s.tops = static_cast<int32_t*>(VK_ALLOC(room, sizeof(int32_t)));
  s.bottoms = static_cast<int32_t*>(VK_ALLOC(room, sizeof(int32_t)));
  s.order = static_cast<int32_t*>(VK_ALLOC(room, sizeof(int32_t)));
  if (!s.tops || !s.bottoms || !s.order) return VKIP_ERR_FAIL;
  for (int i = 0; i < n; ++i) {
    s.order[i] = i;
    s.tops[i] = r._cellRects[i].top;
    s.bottoms[i] = r._cellRects[i].bottom;
  }
  for (int i = 1; i < n; ++i)  // stable, tops, bottoms and indices together
    for (int k = i; k > 0 && s.tops[k - 1] > s.tops[k]; --k) {
      std::swap(s.tops[k - 1], s.tops[k]);
      std::swap(s.bottoms[k - 1], s.bottoms[k]);
      std::swap(s.order[k - 1], s.order[k]);
    }
  int64_t heights = 0;
  for (int i = 0; i < n; ++i) heights += r._cellRects[i].bottom - r._cellRects[i].top + 1;
  s.meanHeight = n > 0 ? static_cast<int>(heights / n) : 0;
  int largest = 0;
  for (int i = 1; i < n; ++i) largest = std::max(largest, s.tops[i] - s.tops[i - 1]);
  // The largest step between successive tops less the mean height. Tops 100, 130 and 190 with mean
  // height 20 give 40; cells with equal tops give -20, so a negative value means they stand side
  // by side.
  s.spread = largest - s.meanHeight;
  std::memset(columnCounts, 0, sizeof(int32_t) * static_cast<size_t>(t->_columnsCount));
  bool mainSeen = false;
  for (int i = 0; i < n; ++i) {
    const int c = r._cellColumns[i];
    const InVoiceColumnBoundaries& b = t->_columnsBoundary[c];
    // Counts a column once, however many cells it has; the counters are cleared for every row.
    if (columnCounts[c]++ == 0) ++s.filledColumns;
    if (r._cellRects[i].right > b._end) s.overflow = 1;
    // The first cell in the main column decides, and later cells there do not change the result.
    if (c == t->_mainIDIdx && !mainSeen) {
      mainSeen = true;
      s.mainOverflow = r._cellRects[i].right > b._end ? 1 : 0;
    }
    // Depends on the row bounds already being the union of the cells, which TrimInvoiceRows sees
    // to before it calls this.
    if (r._cellRects[i].left > b._start + 5 && b._end > r._bounds.right + 5) ++s.innerCells;
  }
  return VKIP_OK;
}

void FreeStats(RowStats& s) {
  if (s.tops) VK_FREE(s.tops);
  if (s.bottoms) VK_FREE(s.bottoms);
  if (s.order) VK_FREE(s.order);
  s.tops = s.bottoms = s.order = nullptr;
}

}  // namespace

// Cut cells (flag 1) that align with kept cells are kept again. 0 when every
// cell is kept now, 3 otherwise.
int RestoreCutCells(InVoiceRowResult& row, const InVoiceTableInfo* t, int relax) {
  const int n = row._cellsCount;
  // A cell restored here serves at once as an anchor for the cells after it, so restoring can
  // spread through the row. Cells of the main column are left to the second sweep.
  for (int i = 0; i < n; ++i) {
    if (row._cellFlags[i] == 0 || row._cellColumns[i] == t->_mainIDIdx) continue;
    const RECT& a = row._cellRects[i];
    for (int j = 0; j < n; ++j) {
      if (row._cellFlags[j] != 0) continue;
      const RECT& b = row._cellRects[j];
      const int hj = b.bottom - b.top;
      // Despite its name, a set relax shortens the reach: for a cell with hj = 20 the tops may
      // differ by less than 42 instead of 84.
      const int limit = relax ? 2 * hj + 2 : 4 * hj + 4;
      if (std::abs(a.left - b.left) < (hj + 1) / 2 && a.right < t->_columnsBoundary[row._cellColumns[i]]._end &&
          std::abs(a.top - b.top) < limit) {
        row._cellFlags[i] = 0;
        break;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    if (row._cellFlags[i] == 0) continue;
    const RECT& a = row._cellRects[i];
    for (int j = 0; j < n; ++j) {
      if (row._cellFlags[j] != 0) continue;
      const RECT& b = row._cellRects[j];
      const int hj = b.bottom - b.top;
      const int ov = std::min(a.bottom, b.bottom) - std::max(a.top, b.top);
      // A cut cell also returns when it shares more than half the height of a kept cell or lies
      // entirely above one, since a cut is meant to remove what hangs below.
      if (ov > (hj + 1) / 2 || a.bottom < b.top) {
        row._cellFlags[i] = 0;
        break;
      }
    }
  }
  // The caller stores this value as its state: 3 puts the following rows outside the table, 0 lets
  // the scan go on.
  for (int i = 0; i < n; ++i)
    if (row._cellFlags[i] != 0) return 3;
  return 0;
}

// Shrinks the rows to their cells, looks for the table bottom in the frame, then walks down the
// rows comparing each with those before it. Cells are merely flagged during the walk and removed
// at the end. In state s the values 1, 3 and 5 end the table, while 2 rejects a single row.
int TrimInvoiceRows(BitmapRecord* page, int /*rowCount*/, InvoiceRowRecord* /*rows*/, const InVoiceTableInfo* t,
                    InVoiceResultStruct* result) {
  const int count = result->_rowsNumber;
  InVoiceRowResult* res = result->_rowsInfo;
  auto unionOfCells = [](InVoiceRowResult& r) {
    // A row without cells keeps the bounds it had.
    if (r._cellsCount == 0) return;
    RECT u = r._cellRects[0];
    for (int i = 1; i < r._cellsCount; ++i) u = Union(u, r._cellRects[i]);
    r._bounds = u;
  };
  for (int i = 0; i < count; ++i) unionOfCells(res[i]);

  int32_t *lefts = nullptr, *rights = nullptr;
  int nl = 0, nr = 0;
  VKIP_TRY(FindTableFrameCorners(page, t, &lefts, &rights, &nl, &nr));
  ScopedBlock<int32_t> leftList(lefts), rightList(rights);
  bool haveBottom = false;
  int tableBottom = 0;
  // One header height below the header's bottom: a header on rows 100 to 139 gives 179. Corners at
  // or above it belong to the header, not to the table's end.
  const int floor = 2 * t->_headerZone.bottom - t->_headerZone.top + 1;
  for (int i = 0; i < nl && !haveBottom; ++i) {
    if (lefts[i] <= floor) continue;
    for (int j = 0; j < nr; ++j)
      if (std::abs(lefts[i] - rights[j]) < 8) {
        haveBottom = true;
        tableBottom = std::max(lefts[i], rights[j]);
        break;
      }
  }
  if (count == 0) return VKIP_OK;

  ScopedBlock<RowStats> stats(VK_ALLOC_ZEROED(static_cast<size_t>(count), sizeof(RowStats)));
  ScopedBlock<int32_t> columnCounts(VK_ALLOC(static_cast<size_t>(t->_columnsCount), sizeof(int32_t)));
  if (!stats || !columnCounts) return VKIP_ERR_FAIL;
  // Releases the row arrays on every way out. The records start zeroed, so rows not yet measured
  // are harmless, and this object is destroyed before the stats block it points into.
  struct Release {
    RowStats* s;
    int n;
    ~Release() {
      for (int i = 0; i < n; ++i) FreeStats(s[i]);
    }
  } release{stats.get(), count};
  for (int i = 0; i < count; ++i) VKIP_TRY(FillStats(res[i], t, stats[i], columnCounts.get()));

  // R is the greatest height of the rows passed so far, G the greatest spread and n their number.
  // Contrary to its name, tall counts the rows lower than twice their mean cell height.
  int s = 0, R = 0, G = 0, n = 0, tall = 0;
  bool firstOverflow = false;
  const int pageHeight = page->pixelHeight;
  for (int i = 0; i < count; ++i) {
    InVoiceRowResult& row = res[i];
    RowStats& st = stats[i];
    if (s == 1 || s == 3 || s == 5) {
      row._outsideTable = 1;
      continue;
    }
    if (i > 0) {
      ++n;
      R = std::max<int>(R, res[i - 1]._bounds.bottom - res[i - 1]._bounds.top + 1);
      if (i == 1) G = stats[0].meanHeight / 2;
      G = std::max(G, stats[i - 1].spread);
    }
    // A row entirely below the frame is outside; one that crosses it loses just the cells reaching
    // below. Either way the table ends here.
    if (haveBottom && row._bounds.bottom > tableBottom) {
      if (row._bounds.top > tableBottom) {
        row._outsideTable = 1;
      } else {
        for (int c = 0; c < row._cellsCount; ++c)
          if (row._cellRects[c].bottom > tableBottom) row._cellFlags[c] = 1;
      }
      s = 1;
      continue;
    }
    if (i > 0) {
      const InVoiceRowResult& prev = res[i - 1];
      const int gap = row._bounds.top - prev._bounds.bottom;
      // The distance must exceed four times the previous row's height, 80 for a row of 20, and the
      // row must have at least two fewer filled columns or inner cells. State 2 does not end the
      // table, so the next row is examined again.
      if (gap > 4 * (prev._bounds.bottom - prev._bounds.top) + 4 &&
          (st.filledColumns < stats[i - 1].filledColumns - 1 || st.innerCells < stats[i - 1].innerCells - 1)) {
        row._outsideTable = 1;
        s = 2;
        continue;
      }
    }
    // In tables of more than 20 rows, a last row holding a single cell in the lowest 4 percent of
    // the page, well apart from the row above, is not part of the table.
    if (i == count - 1 && count > 20 && row._bounds.top > static_cast<int>(0.96 * pageHeight) && row._cellsCount == 1 &&
        i > 0 && row._bounds.top - res[i - 1]._bounds.bottom > (3 * G) / 2) {
      row._outsideTable = 1;
      s = 3;
      continue;
    }
    if (G == 0) G = (3 * st.meanHeight) / 2;
    // If the main cell of the first row already crosses its column's end, this is normal for the
    // table, and crossing is no sign of the end in later rows.
    if (i == 0 && st.mainOverflow) firstOverflow = true;
    if (!firstOverflow && i > 0 && st.mainOverflow) {
      row._outsideTable = 1;
      s = 5;
    }
    const int h = row._bounds.bottom - row._bounds.top + 1;
    // Rows of ordinary height need no cutting. Their number later shows whether everything above
    // was regular.
    if (h < 2 * st.meanHeight) {
      ++tall;
      continue;
    }
    if (st.spread < st.meanHeight) {
      // The cells follow closely, so the height must tell: after more than 5 rows, one over twice
      // as high as any before has probably swallowed text below the table. It is cut at the usual
      // height, but not above the main cell's bottom plus 5.
      if (n > 5 && h > 2 * R) {
        int limit = row._bounds.top + R;
        for (int c = 0; c < row._cellsCount; ++c)
          if (row._cellColumns[c] == t->_mainIDIdx) {
            limit = std::max(limit, row._cellRects[c].bottom + 5);
            break;
          }
        bool cutting = false;
        for (int k = 0; k < row._cellsCount; ++k) {
          // From the first cell in top order that passes the limit, the remaining ones are cut as
          // well, even if they would fit.
          if (st.bottoms[k] > limit) cutting = true;
          if (cutting) row._cellFlags[st.order[k]] = 1;
        }
        s = RestoreCutCells(row, t, 0);
      }
    } else if (st.spread > G || i == 0) {
      // Set when more than three rows came before and each of them was of ordinary height;
      // RestoreCutCells then uses the shorter reach.
      const int relax = (n > 3 && tall == i) ? 1 : 0;
      for (int k = 0; k + 1 < row._cellsCount; ++k) {
        // Cuts at the first clear break between cells in top order. With G = 40, a distance of 55
        // cuts everything below it and 54 does not.
        if (st.tops[k + 1] - st.bottoms[k] > 1.35 * G) {
          for (int m = k + 1; m < row._cellsCount; ++m) row._cellFlags[st.order[m]] = 1;
          // When the frame gave the bottom, the cut stands and the following rows are still
          // judged. Without it, state 4 asks for the restoring step, whose result decides whether
          // the table ends.
          if (!haveBottom) s = 4;
          break;
        }
      }
      if (s == 4) s = RestoreCutCells(row, t, relax);
    }
  }
  // The kept cells move to the front in their old order; k never passes c, so the arrays can be
  // compacted in place. The bounds then shrink to what is left.
  for (int i = 0; i < count; ++i) {
    InVoiceRowResult& row = res[i];
    int k = 0;
    for (int c = 0; c < row._cellsCount; ++c) {
      if (row._cellFlags[c] != 0) continue;
      row._cellRects[k] = row._cellRects[c];
      row._cellColumns[k] = row._cellColumns[c];
      row._cellFlags[k] = 0;
      ++k;
    }
    row._cellsCount = k;
    unionOfCells(row);
  }
  return VKIP_OK;
}
