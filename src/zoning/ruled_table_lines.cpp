// Ruled-table line tables: the two line lists of the automatic line
// remover become ordered TableLine arrays with their crossing buffers, and
// everything the detection allocates is released in one place.
#include <algorithm>
#include <cstring>
#include <utility>

#include "vkipcore_ruledtables.h"

namespace vkip {

namespace {

// A crossing that is no junction: kind "through", no links, no cell, and
// distances that no junction test accepts. Pairs whose segments are
// parallel keep these values (nothing else is ever written for them).
void ClearCrossings(LineCrossing* c, int32_t n, int32_t kind) {
  for (int32_t i = 0; i < n; ++i) {
    // This reset has to come first, since it overwrites the whole record and would wipe the marker
    // values written after it.
    c[i] = LineCrossing{};
    c[i].t = c[i].tOther = -1000.0f;
    c[i].fromStart = c[i].fromEnd = -1.0e6f;
    c[i].kind = kind;
    // The index fields use -1 for "none" because 0 is a real line or cell index;
    // AddOpenHeaderCells, for one, tests cellIndex and cellRight with < 0.
    c[i].next = c[i].lowerLine = c[i].cellRight = c[i].cellBottom = c[i].cellIndex = -1;
  }
}

// Turns a trace, stored as a start and length along its own direction plus the centre at each end,
// into page coordinates. Start 100, length 50 and centres 30 and 32 give (100,30)-(150,32) for a
// horizontal line and (30,100)-(32,150) for a vertical one. The crossings pointer is left alone,
// so the buffer allocated earlier survives.
void FillLine(TableLine* line, const LineTrace* rec, bool horizontal, int32_t otherCount) {
  line->start = rec->start;
  line->length = rec->length;
  line->thickness = rec->widthBound;
  line->angle = rec->slant;
  line->lineTag = horizontal ? rec->removed : 0;
  line->otherCount = otherCount;
  line->partner = -1;
  line->startCross = rec->firstCentre;
  line->endCross = rec->lastCentre;
  line->originalLength = rec->length;
  line->startLine = line->endLine = -1;
  line->runTable = rec->rows;
  line->firstCellCrossing = line->lastCellCrossing = -1;
  if (horizontal) {
    line->x0 = rec->start;
    line->y0 = rec->firstCentre;
    line->x1 = rec->start + rec->length;
    line->y1 = rec->lastCentre;
  } else {
    line->x0 = rec->firstCentre;
    line->y0 = rec->start;
    line->x1 = rec->lastCentre;
    line->y1 = rec->start + rec->length;
  }
}

// Swaps two line records (their crossing buffers travel with them).
void SwapLines(TableLine* a, TableLine* b) { std::swap(*a, *b); }

// Main-axis sort, then lines of one row (column) in order along it:
// `along` reads the coordinate along the row, `across` the row's position.
template <class Along0, class Along1, class Across>
void OrderLines(TableLine* lines, int32_t n, int32_t T, Along0 along0, Along1 along1, Across across) {
  // A bubble sort on the row position. The strict comparison leaves lines at equal positions in
  // their order: 30, 10, 20 becomes 10, 20, 30 after one pass.
  for (int32_t pass = 0; pass < n; ++pass)
    for (int32_t k = 0; k + 1 < n; ++k)
      if (across(lines[k + 1]) < across(lines[k])) SwapLines(&lines[k], &lines[k + 1]);
  for (int32_t i = 0; i < n; ++i)
    for (int32_t j = 0; j < n; ++j) {
      // Each pair comes up twice, as (i,j) and (j,i); min and max below make sure that e is the
      // one stored earlier both times.
      if (i == j) continue;
      TableLine* e = &lines[std::min(i, j)];
      TableLine* l = &lines[std::max(i, j)];
      // Swaps two pieces of one row when the earlier stored one begins past the end of the other,
      // less T. With T = 10, a piece at x 300..500, y 100 stored before one at x 50..290, y 104 is
      // swapped, as 300 > 280 and 4 < 10. Within a row this order wins over the exact row
      // position.
      if (along0(*e) > along1(*l) - T && std::abs(across(*e) - across(*l)) < T) SwapLines(e, l);
    }
}

}  // namespace

// On success the caller owns both arrays and each line's crossing buffer. If a crossing buffer
// can't be allocated, the arrays are already in the output pointers and must still go through
// ReleaseRuledTableData; if an array itself fails, both outputs stay null.
int BuildTableLines(const BitmapRecord* page, const LineTraceList* vertical, const LineTraceList* horizontal,
                    TableLine** horizontalLines, TableLine** verticalLines) {
  *horizontalLines = nullptr;
  *verticalLines = nullptr;
  const int32_t nH = static_cast<int32_t>(horizontal->count), nV = static_cast<int32_t>(vertical->count);
  // At least one element is requested, so an empty list doesn't ask for zero bytes and a null
  // result can be read as failure.
  auto* h = static_cast<TableLine*>(VK_ALLOC(static_cast<size_t>(std::max(1, nH)), sizeof(TableLine)));
  auto* v = static_cast<TableLine*>(VK_ALLOC(static_cast<size_t>(std::max(1, nV)), sizeof(TableLine)));
  if (!h || !v) {
    if (h) VK_FREE(h);
    if (v) VK_FREE(v);
    return VKIP_ERR_FAIL;
  }
  *horizontalLines = h;
  *verticalLines = v;
  // Zeroing makes every crossings pointer null, which lets the release code skip the lines that a
  // failed allocation below never reached.
  std::memset(static_cast<void*>(h), 0, static_cast<size_t>(std::max(1, nH)) * sizeof(TableLine));
  std::memset(static_cast<void*>(v), 0, static_cast<size_t>(std::max(1, nV)) * sizeof(TableLine));
  for (int32_t i = 0; i < nH; ++i) {
    // One slot per vertical line plus a spare, and never fewer than two: 5 vertical lines give 6
    // slots, none gives 2. Slots are addressed by the index of the crossing line.
    const int32_t n = std::max(2, nV + 1);
    h[i].crossings = static_cast<LineCrossing*>(VK_ALLOC(static_cast<size_t>(n), sizeof(LineCrossing)));
    if (!h[i].crossings) return VKIP_ERR_FAIL;
    ClearCrossings(h[i].crossings, n, CROSS_H_THROUGH);
  }
  for (int32_t i = 0; i < nV; ++i) {
    const int32_t n = std::max(2, nH + 1);
    v[i].crossings = static_cast<LineCrossing*>(VK_ALLOC(static_cast<size_t>(n), sizeof(LineCrossing)));
    if (!v[i].crossings) return VKIP_ERR_FAIL;
    ClearCrossings(v[i].crossings, n, CROSS_V_THROUGH);
  }
  int32_t k = 0;
  // The walk starts after the list's first item, which is not converted. Items without a record
  // take no slot, and the k < nH test keeps a longer list from writing past the array.
  for (const LineTraceItem* it = horizontal->first ? horizontal->first->next : nullptr; it && k < nH; it = it->next)
    if (it->record) FillLine(&h[k++], it->record, true, nV);
  k = 0;
  for (const LineTraceItem* it = vertical->first ? vertical->first->next : nullptr; it && k < nV; it = it->next)
    if (it->record) FillLine(&v[k++], it->record, false, nH);

  // The row tolerance follows the longer page side: 1999 pixels give 10, 2000 give 20.
  const int32_t T = std::max(page->pixelWidth, page->pixelHeight) >= 2000 ? 20 : 10;
  // Sorting here, while all crossing buffers of one direction are the same size and still cleared,
  // means that no stored index has to be renumbered.
  OrderLines(h, nH, T, [](const TableLine& l) { return l.x0; }, [](const TableLine& l) { return l.x1; },
             [](const TableLine& l) { return l.y0; });
  OrderLines(v, nV, T, [](const TableLine& l) { return l.y0; }, [](const TableLine& l) { return l.y1; },
             [](const TableLine& l) { return l.x0; });
  return VKIP_OK;
}

// Null is accepted for each pointer. The line arrays and trace lists are freed whole, while for
// tables and cells only the buffers hanging on their records are freed, not the record storage
// itself.
void ReleaseRuledTableData(LineTraceList* vertical, LineTraceList* horizontal, TableLine* horizontalLines,
                           TableLine* verticalLines, CellArray* cells, int32_t nV, int32_t nH, TableArray* tables,
                           int32_t tableCount, int32_t cellCount) {
  if (tables && tables->data) {
    // The count is capped by the capacity so that the loop stays inside the storage that was
    // really allocated.
    const int32_t n = std::min<int64_t>(tableCount, tables->capacity);
    for (int32_t i = 0; i < n; ++i) {
      RuledTable& t = tables->data[i];
      if (t.cells) VK_FREE(t.cells);
      t.cells = nullptr;
      Release(RelationArray(&t));
    }
  }
  // The crossing pointers live inside the line records, so they have to be freed before the arrays
  // that hold them.
  if (verticalLines)
    for (int32_t i = 0; i < nV; ++i)
      if (verticalLines[i].crossings) VK_FREE(verticalLines[i].crossings), verticalLines[i].crossings = nullptr;
  if (horizontalLines)
    for (int32_t i = 0; i < nH; ++i)
      if (horizontalLines[i].crossings) VK_FREE(horizontalLines[i].crossings), horizontalLines[i].crossings = nullptr;
  if (horizontalLines) VK_FREE(horizontalLines);
  if (verticalLines) VK_FREE(verticalLines);
  if (cells && cells->data) {
    const int32_t n = std::min<int64_t>(cellCount, cells->capacity);
    for (int32_t i = 0; i < n; ++i)
      if (cells->data[i].attached) VK_FREE(cells->data[i].attached), cells->data[i].attached = nullptr;
  }
  if (vertical) FreeLineTraceList(vertical);
  if (horizontal) FreeLineTraceList(horizontal);
}

}  // namespace vkip
