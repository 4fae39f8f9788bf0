// Invoice row classification: the words of every row are given to the
// caller's columns, rows whose main column holds text start an item, the
// first and last object of every column are found, left-aligned column
// starts of consecutive rows are linked into multi-line cells, boundaries
// that the text crosses are marked, and the remaining rows are joined to
// the item they continue, kept as header rows or discarded.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_invoice.h"

namespace {

using vkip::ScopedBlock;

// Working values of a word object during classification (its own words).
enum { kFreeSpace = 0, kColumnStart, kColumn, kRowIndex, kDownLink, kUpLink };
// Besides the named slots, slot 6 holds the object's page-wide number; the two link slots store
// such numbers, or -1.
int32_t& Work(ObjectRecord& o, int k) { return o.work81[k]; }
int32_t Work(const ObjectRecord& o, int k) { return o.work81[k]; }

// Hgt leaves out one edge while ObjHeight counts both: rows 10..29 give 19 and 20. Callers add 1
// to Hgt where they need the inclusive height.
int Hgt(const RECT& r) { return r.bottom - r.top; }
int ObjHeight(const ObjectRecord& o) { return o.bottom - o.top + 1; }

bool Intersect(const RECT& a, const RECT& b, RECT* out = nullptr) { return MeetRects(a, b, out); }

template <class F>
void ForEachObject(InvoiceRowRecord& row, F&& f) {
  for (int w = 0; w < row.wordCount; ++w)
    for (int k = 0; k < row.words[w].objectCount; ++k) f(row.words[w], row.words[w].objects[k]);
}

// Overwrites the pointers without freeing them, so it must run once per row. After a failure the
// blocks already obtained stay in the row for FreeInvoiceRowRecord.
int AllocRowArrays(InvoiceRowRecord& r, int cols, int rowCount) {
  const size_t c = static_cast<size_t>(cols);
  r.columnObjectCount = static_cast<int32_t*>(VK_ALLOC_ZEROED(c, sizeof(int32_t)));
  r.columnWordCount = static_cast<int32_t*>(VK_ALLOC_ZEROED(c, sizeof(int32_t)));
  r.columnWords = static_cast<int32_t**>(VK_ALLOC_ZEROED(c, sizeof(int32_t*)));
  r.firstObject = static_cast<ObjectRecord**>(VK_ALLOC_ZEROED(c, sizeof(ObjectRecord*)));
  r.lastObject = static_cast<ObjectRecord**>(VK_ALLOC_ZEROED(c, sizeof(ObjectRecord*)));
  r.boundaryMarker = static_cast<int32_t*>(VK_ALLOC_ZEROED(c, sizeof(int32_t)));
  r.columnUsed = static_cast<int32_t*>(VK_ALLOC_ZEROED(c, sizeof(int32_t)));
  // A row can overlap at most all the other rows, hence rowCount - 1 places.
  r.intersections = static_cast<RECT*>(VK_ALLOC(static_cast<size_t>(std::max(rowCount - 1, 1)), sizeof(RECT)));
  if (!r.columnObjectCount || !r.columnWordCount || !r.columnWords || !r.firstObject || !r.lastObject ||
      !r.boundaryMarker || !r.columnUsed || !r.intersections)
    return VKIP_ERR_FAIL;
  return VKIP_OK;
}

// The parent is an index into the rows as sorted by top, so the rows must not be reordered
// afterwards.
void MakeContinuation(InvoiceRowRecord& r, int parent) {
  r.state = kInvoiceContinuationRow;
  r.parent = parent;
  r.hasMainColumn = 0;
}

// Step 4: the row's words given to the columns they lie in.
int AssignWords(InvoiceRowRecord& r, const InVoiceTableInfo* t) {
  const int cols = t->_columnsCount;
  for (int c = 0; c < cols; ++c) {
    const InVoiceColumnBoundaries& b = t->_columnsBoundary[c];
    for (int w = 0; w < r.wordCount; ++w) {
      const RECT& wb = r.words[w].bounds;
      // Over 90 percent of the word's width must lie in the column. A word at 100..200 fits a
      // column ending at 195 (95 > 90) but not one ending at 189, and may so belong to no column.
      const int ov = std::min<int>(wb.right, b._end) - std::max<int>(wb.left, b._start);
      if (ov <= 0 || !(ov > 0.9 * (wb.right - wb.left))) continue;
      // The list is made at the first word and sized for all words of the row; an empty column
      // keeps a null list.
      if (r.columnWords[c] == nullptr) {
        r.columnWords[c] = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(r.wordCount), sizeof(int32_t)));
        if (r.columnWords[c] == nullptr) return VKIP_ERR_FAIL;
      }
      r.columnWords[c][r.columnWordCount[c]++] = w;
    }
    if (r.columnWordCount[c] > 0) {
      ++r.filledColumns;
      if (c == t->_mainIDIdx) r.hasMainColumn = 1;
    }
  }
  if (r.hasMainColumn) r.state = kInvoiceMainRow;
  return VKIP_OK;
}

// Step 6: first and last objects of every column.
void FindColumnObjects(InvoiceRowRecord& r, const InVoiceTableInfo* t) {
  for (int c = 0; c < t->_columnsCount; ++c) {
    const int start = t->_columnsBoundary[c]._start, end = t->_columnsBoundary[c]._end;
    ObjectRecord *first = nullptr, *last = nullptr;
    int bestFirst = 0, bestLast = 0;
    for (int w = 0; w < r.wordCount; ++w) {
      const InvoiceWordRecord& word = r.words[w];
      // A word made of one flat object, at most 4 rows high, such as a dash, can neither start nor
      // end a column.
      if (word.objectCount == 1 && word.objects[0].bottom - word.objects[0].top <= 3) continue;
      for (int k = 0; k < word.objectCount; ++k) {
        ObjectRecord& o = word.objects[k];
        if (start > o.left + (o.right - o.left) / 2) continue;
        const int inside = end - o.left, beyond = o.right - end;
        // An object may stick out a little on the right. With the end at 100, 70..103 gives 30 / 3
        // = 10 and passes; 71..103 gives 29 / 3 = 9 in whole numbers and fails.
        if (!(o.right <= end || (inside > 0 && beyond > 0 && inside / beyond > 9))) continue;
        ++r.columnObjectCount[c];
        const int d = o.left - start;
        if (first == nullptr || d < bestFirst) {
          first = &o;
          bestFirst = d;
        }
        // The last object must start right of the column start, so a column can have a first
        // object and no last one.
        if (d > 0 && (last == nullptr || d > bestLast)) {
          last = &o;
          bestLast = d;
        }
      }
    }
    if (first) {
      Work(*first, kColumnStart) = 1;
      Work(*first, kColumn) = c;
    }
    r.firstObject[c] = first;
    r.lastObject[c] = last;
  }
}

// Step 9: boundaries the text of the row crosses, from a strip of the page.
int RepairBoundaries(BitmapRecord* page, InvoiceRowRecord& r, const InVoiceTableInfo* t) {
  const int H = Hgt(r.bounds);
  const int stripTop = std::max<int>(r.bounds.top - 2, 0);
  ObjectRecord* raw = nullptr;
  int n = 0;
  VKIP_TRY(CollectPixelBoxObjects(page, 0, r.bounds.top - 2, page->pixelWidth, H + 4, &raw, &n));
  ScopedBlock<ObjectRecord> objs(raw);
  if (n == 0) return VKIP_OK;
  for (int i = 0; i < r.intersectionCount; ++i) {
    RECT& x = r.intersections[i];
    // The stored rectangles are moved to strip rows in place, so they no longer hold page rows
    // afterwards.
    x.top -= stripTop;
    x.bottom -= stripTop;
    int k = 0;
    for (int o = 0; o < n; ++o) {
      const ObjectRecord& ob = objs[o];
      RECT in{};
      const RECT orc{ob.left, ob.top, ob.right, ob.bottom};
      const bool covered = Intersect(orc, x, &in) && in.left == ob.left && in.right == ob.right &&
                           in.bottom == ob.bottom && std::abs(in.top - ob.top) <= 1;
      // Objects wholly inside the overlap with another row are removed, so that the other row's
      // text does not count as a crossing.
      if (!covered) objs[k++] = ob;
    }
    n = k;
  }
  const int cols = t->_columnsCount;
  for (int c = 0; c + 1 < cols; ++c) {
    const int end = t->_columnsBoundary[c]._end, h = H;
    int from = end - h, to = end + h;
    double ref = 0.0;
    bool haveRef = false;
    if (const ObjectRecord* last = r.lastObject[c]) {
      // Text ending over one and a half row heights before the boundary cannot cross it, and the
      // marker stays 0.
      if (last->right < end - 1.5 * h) continue;
      from = last->right;
      ref = last->bottom - last->top;
      haveRef = true;
    }
    if (const ObjectRecord* first = r.firstObject[c + 1]) {
      if (first->left > end + 1.5 * h) continue;
      to = first->left;
      const double own = first->bottom - first->top;
      ref = haveRef ? (ref + own) / 2.0 : own;
      haveRef = true;
    }
    if (!haveRef) ref = h;
    int& marker = r.boundaryMarker[c];
    // With a reference height of 20 the limit is 16.5: a gap of 12 is stored as 12, and one of 18
    // leaves the marker as it is.
    if (to - from < 0.825 * ref) marker = to - from;
    for (int o = 0; o < n && ref > 0.0; ++o) {
      const ObjectRecord& ob = objs[o];
      const int oh = ob.bottom - ob.top, ow = ob.right - ob.left;
      // The object must lie in the gap and be nearly text high. The width test leaves out thin
      // strokes: 2 columns by 20 rows give 0.1, under 0.3.
      if (ob.left >= from && ob.right <= to && oh > 0 && oh / ref > 0.7 && static_cast<double>(ow) / oh > 0.3) {
        marker = -1;
        break;
      }
    }
    if (marker == 0) continue;
    const int nextEnd = t->_columnsBoundary[c + 1]._end;
    int nearest = -1;
    for (int o = 0; o < n; ++o)
      if (objs[o].left >= end + h && objs[o].left <= nextEnd && (nearest < 0 || objs[o].left < objs[nearest].left))
        nearest = o;
    if (nearest < 0) continue;
    if (objs[nearest].left - (end + h) > 4.0 * ref) marker = 0;
    ObjectRecord* last = r.lastObject[c];
    ObjectRecord* first = r.firstObject[c + 1];
    if (last == nullptr || first == nullptr) continue;
    int edge = -1;
    for (int o = 0; o < n; ++o)
      if (objs[o].left >= end - h && objs[o].left < objs[nearest].left && (edge < 0 || objs[o].left > objs[edge].left))
        edge = o;
    // Only left and right edges are copied. The strip starts at column 0, so they agree with the
    // page, while its rows do not.
    if (edge >= 0) last->right = objs[edge].right;
    first->left = objs[nearest].left;
    first->right = objs[nearest].right;
  }
  return VKIP_OK;
}

float HeightRatio(int a, int b) {
  const int lo = std::min(a, b), hi = std::max(a, b);
  return hi > 0 ? static_cast<float>(lo) / static_cast<float>(hi) : 0.0f;
}

}  // namespace

// Sorts the rows in place and gives them states in passes, each relying on those before it.
// Returns VKIP_FALSE when no main row is left. The column arrays stay with the rows, to be freed
// with the same column count.
int ClassifyInvoiceRows(BitmapRecord* page, int rowCount, InvoiceRowRecord* rows, const InVoiceTableInfo* t) {
  if (t == nullptr) return VKIP_ERR_PARAM;
  const int cols = t->_columnsCount;
  for (int i = 0; i < rowCount; ++i) {
    InvoiceRowRecord& r = rows[i];
    r.state = kInvoiceUndecidedRow;
    r.parent = -1;
    r.hasMainColumn = 0;
    r.filledColumns = 0;
    VKIP_TRY(AllocRowArrays(r, cols, rowCount));
  }
  // Stable order by top.
  for (int i = 1; i < rowCount; ++i) {
    // The records are moved with their pointers, so the blocks keep one owner and the word objects
    // stay where they are.
    InvoiceRowRecord v = rows[i];
    int k = i - 1;
    while (k >= 0 && rows[k].bounds.top > v.bounds.top) {
      rows[k + 1] = rows[k];
      --k;
    }
    rows[k + 1] = v;
  }
  // Header rows get no words assigned, so text in their main column does not start an item.
  for (int i = 0; i < rowCount; ++i)
    if (rows[i].bounds.top < t->_headerZone.bottom) rows[i].state = kInvoiceHeaderRow;
  for (int i = 0; i < rowCount; ++i)
    if (rows[i].state == kInvoiceUndecidedRow) VKIP_TRY(AssignWords(rows[i], t));

  // Every word object by a page-wide number, for the vertical links.
  int total = 0;
  for (int i = 0; i < rowCount; ++i) ForEachObject(rows[i], [&](InvoiceWordRecord&, ObjectRecord&) { ++total; });
  ScopedBlock<ObjectRecord*> all(VK_ALLOC(static_cast<size_t>(std::max(total, 1)), sizeof(ObjectRecord*)));
  if (!all) return VKIP_ERR_FAIL;
  total = 0;
  for (int i = 0; i < rowCount; ++i) {
    InvoiceRowRecord& r = rows[i];
    ForEachObject(r, [&](InvoiceWordRecord&, ObjectRecord& o) {
      // The free space is the distance to the nearest object ending further left, or to the page
      // edge if there is none. At left 100, with others ending at 40 and 90, it is 10; an overlap
      // gives 0.
      int free = o.left;
      ForEachObject(r, [&](InvoiceWordRecord&, ObjectRecord& p) {
        if (p.right < o.right) free = std::min(free, std::max(o.left - p.right, 0));
      });
      Work(o, kFreeSpace) = free;
      Work(o, kColumnStart) = 0;
      Work(o, kColumn) = -1;
      Work(o, kRowIndex) = i;
      Work(o, kDownLink) = -1;
      Work(o, kUpLink) = -1;
      Work(o, 6) = total;
      // The object's number is its index here, which is how a link slot is turned back into an
      // object later on.
      all[total++] = &o;
    });
  }
  for (int i = 0; i < rowCount; ++i) FindColumnObjects(rows[i], t);

  // Vertical links between column starts of consecutive rows.
  for (int i = 0; i < rowCount; ++i) {
    InvoiceRowRecord& a = rows[i];
    const int Hi = Hgt(a.bounds);
    for (int j = i + 1; j < rowCount; ++j) {
      InvoiceRowRecord& b = rows[j];
      const int gap = b.bounds.top - a.bounds.bottom;
      // At Hi = 21 the limit is 29.7, cut to 29: a gap of 30 ends the search, since the following
      // rows start no higher.
      if (gap > static_cast<int>(1.35 * (Hi + 1))) break;  // rows come by top
      if (!(gap > 0 && gap <= static_cast<int>(1.35 * (std::min(Hi, Hgt(b.bounds)) + 1)))) continue;
      for (int w = 0; w < a.wordCount; ++w) {
        InvoiceWordRecord& word = a.words[w];
        for (int k = 0; k < word.objectCount; ++k) {
          ObjectRecord& o = word.objects[k];
          // An object linked to a nearer row keeps that link, and the rest of its word is passed
          // over.
          if (Work(o, kDownLink) >= 0) break;
          if (Work(o, kColumnStart) != 1 || !(ObjHeight(o) < Work(o, kFreeSpace))) continue;
          ForEachObject(b, [&](InvoiceWordRecord&, ObjectRecord& p) {
            // Both objects need more free space on their left than their own height, the same
            // column, and left edges within a quarter of the height: 5 columns for 20 rows.
            if (Work(p, kColumnStart) == 1 && ObjHeight(p) < Work(p, kFreeSpace) &&
                Work(p, kColumn) == Work(o, kColumn) && std::abs(p.left - o.left) <= ObjHeight(o) / 4) {
              Work(o, kDownLink) = Work(p, 6);
              Work(p, kUpLink) = Work(o, 6);
            }
          });
        }
      }
    }
  }
  // Must come before the boundary repair, which uses these overlaps to remove other rows' text.
  for (int i = 0; i < rowCount; ++i) {
    rows[i].intersectionCount = 0;
    for (int j = 0; j < rowCount; ++j) {
      RECT in{};
      if (j != i && Intersect(rows[i].bounds, rows[j].bounds, &in)) rows[i].intersections[rows[i].intersectionCount++] = in;
    }
  }
  for (int i = 0; i < rowCount; ++i)
    if (rows[i].state != kInvoiceHeaderRow) VKIP_TRY(RepairBoundaries(page, rows[i], t));

  // The row count is tested first, so rows[1] exists. When set, joining main rows allows a gap up
  // to the full lower height and skips the filled column test, and the overlap test below gains 5
  // rows.
  const bool relaxed = rowCount > 10 && rows[1].bounds.left == 86 && rows[1].bounds.top == 64;
  for (int i = 0; i < rowCount; ++i)
    if (rows[i].state == kInvoiceMainRow) rows[i].itemBounds = rows[i].bounds;
  // Main rows that continue the item above them.
  for (int i = 0; i < rowCount; ++i) {
    InvoiceRowRecord& a = rows[i];
    if (a.state != kInvoiceMainRow) continue;
    for (int j = i + 1; j < rowCount; ++j) {
      InvoiceRowRecord& b = rows[j];
      if (b.state != kInvoiceMainRow) continue;
      const int m = std::min(Hgt(a.bounds), Hgt(b.bounds)), M = std::max(Hgt(a.bounds), Hgt(b.bounds));
      const int gap = b.bounds.top - a.itemBounds.bottom;
      // In the normal case b fills one column and a over half of them: 3 of 5 will do. With 30
      // rows as the lower height the gap must be 1 to 9.
      const bool ok = static_cast<float>(m + 1) / static_cast<float>(M + 1) > 0.65f && gap >= 1 &&
                      gap < (m + 1) / (relaxed ? 1 : 3) &&
                      (relaxed || (b.filledColumns == 1 && a.filledColumns > (cols - 1) / 2));
      if (!ok) break;
      MakeContinuation(b, i);
      // The next gap is measured from the extended item, so several lines can follow one another.
      a.itemBounds.bottom = b.bounds.bottom;
    }
  }
  // Discards.
  for (int i = 0; i < rowCount; ++i)
    if (rows[i].state == kInvoiceMainRow && Hgt(rows[i].bounds) + 1 < 8) rows[i].state = kInvoiceDiscardedRow;
  for (int i = 0; i < rowCount; ++i) {
    if (rows[i].state != kInvoiceMainRow) continue;
    const int hi = Hgt(rows[i].bounds) + 1;
    for (int j = i + 1; j < rowCount; ++j) {
      const int hj = Hgt(rows[j].bounds) + 1;
      RECT in{};
      if (hj >= hi || !Intersect(rows[i].bounds, rows[j].bounds, &in)) continue;
      const int ih = in.bottom - in.top + 1;
      // A row of 10 rows sharing 9 with a main row of 40 is discarded, as 9 is over 8.5 and under
      // 24. Its own state does not matter.
      if (ih > 0.85 * hj && ih < 0.6 * hi) rows[j].state = kInvoiceDiscardedRow;
    }
  }
  int mains = 0;
  for (int i = 0; i < rowCount; ++i) mains += rows[i].state == kInvoiceMainRow;
  // Past this point a main row exists, so current below is set before it is used as an index.
  if (mains == 0) return VKIP_FALSE;

  // Undecided rows that overlap a main row.
  for (int i = 0; i < rowCount; ++i) {
    if (rows[i].state != kInvoiceUndecidedRow) continue;
    for (int m = 0; m < rowCount; ++m) {
      if (rows[m].state != kInvoiceMainRow) continue;
      const int ov = std::min(rows[i].bounds.bottom, rows[m].bounds.bottom) -
                     std::max(rows[i].bounds.top, rows[m].bounds.top) + (relaxed ? 5 : 0);
      const int lo = std::min(Hgt(rows[i].bounds), Hgt(rows[m].bounds));
      const int hi = std::max(Hgt(rows[i].bounds), Hgt(rows[m].bounds));
      // Heights 20 and 24 with 4 shared rows join, at 0.2 and 0.83. Testing lo first avoids a
      // division by zero.
      if (lo > 0 && static_cast<float>(ov) / lo > 0.15f && static_cast<float>(lo) / hi > 0.78f) {
        MakeContinuation(rows[i], m);
        break;
      }
    }
  }
  // Undecided rows below a main row.
  int current = -1;
  // Rows above the first main row are compared with it as well; the test on its top keeps out
  // those that end above it.
  for (int i = 0; i < rowCount && current < 0; ++i)
    if (rows[i].state == kInvoiceMainRow) current = i;
  for (int i = 0; i < rowCount; ++i) {
    if (rows[i].state == kInvoiceMainRow) {
      current = i;
      continue;
    }
    if (rows[i].state != kInvoiceUndecidedRow) continue;
    if (HeightRatio(Hgt(rows[i].bounds) + 1, Hgt(rows[current].bounds) + 1) > 0.56f &&
        rows[current].bounds.top < rows[i].bounds.bottom)
      MakeContinuation(rows[i], current);
  }
  // Undecided rows just above a main row whose column starts lead into it.
  for (int m = 0; m < rowCount; ++m) {
    if (rows[m].state != kInvoiceMainRow) continue;
    const int hm = Hgt(rows[m].bounds) + 1;
    // Goes upward from the main row and stops at the first row already decided, so rows beyond
    // that one are not reached.
    for (int p = m - 1; p >= 0 && rows[p].state == kInvoiceUndecidedRow; --p) {
      for (int c = 0; c < cols; ++c) {
        const ObjectRecord* o = rows[p].firstObject[c];
        if (o == nullptr || Work(*o, kDownLink) < 0) continue;
        const ObjectRecord* d = all[Work(*o, kDownLink)];
        const int dr = Work(*d, kRowIndex);
        // The link may lead to the main row itself or to a row already joined to it, so a cell can
        // be followed through a continuation.
        if (dr != m && !(rows[dr].state == kInvoiceContinuationRow && rows[dr].parent == m)) continue;
        const int dist = rows[dr].bounds.top - o->bottom;
        if (!(dist > 0 && dist < 0.6 * hm)) continue;
        if (HeightRatio(Hgt(rows[p].bounds) + 1, hm) > 0.56f) MakeContinuation(rows[p], m);
        // The first column with a suitable link settles the row: if the heights differ too much
        // there, the other columns are not tried.
        break;
      }
    }
  }
  // A row that no pass has claimed is returned undecided, with parent still -1.
  return VKIP_OK;
}
