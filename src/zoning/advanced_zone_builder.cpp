// The advanced engine's zone builder: graphic zones, table zones from the
// grid-table path or the ruled-table detector, dotted-line zones of type 3,
// the underline hand-over and the reading order.
#include <algorithm>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_builder.h"

namespace vkip_zoning {

namespace {

using vkip::ScopedBlock;

RECT RectOf(const ZoneCandidate& c) { return RECT{c.left, c.top, c.right, c.bottom}; }
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
// A cell counts as empty on its left and right alone: with both 0 it is skipped by
// WriteGridTables, whatever its top and bottom hold.
bool EmptyCell(const RECT& c) { return c.left == 0 && c.right == 0; }

template <class T>
T* AllocArray(int32_t n, bool zeroed) {
  // At least one element is asked for, so a table without cells still gets real arrays and a null
  // result means that the allocation failed.
  const size_t count = static_cast<size_t>(std::max(n, 1));
  return static_cast<T*>(zeroed ? VK_ALLOC_ZEROED(count, sizeof(T)) : VK_ALLOC(count, sizeof(T)));
}

// Hands over the live underlines. -1 when an output array cannot be had:
// the outputs then read null and 0. The list is released in every case.
int TakeUnderlines(UnderlineList* list, RECT** underlines, int* underlineCount, int** underlineTypes) {
  if (!list) return VKIP_OK;
  // With nowhere to put the underlines, or none in the list, the outputs keep whatever the caller
  // had in them.
  if (!underlines || !underlineCount || list->count == 0) {
    vkip::ReleaseUnderlineList(list);
    return VKIP_OK;
  }
  const int32_t n = list->count;
  // Sized for every node; removed ones are skipped below, so the block may be longer than the
  // count handed out.
  auto* rects = static_cast<RECT*>(VK_ALLOC(n, sizeof(RECT)));
  int* types = nullptr;
  if (rects && underlineTypes) {
    types = static_cast<int*>(VK_ALLOC_ZEROED(n, sizeof(int)));
    // Dropping the rectangles here sends both failures through the one exit below, so the caller
    // never gets rectangles without the types it asked for.
    if (!types) VK_FREE(rects), rects = nullptr;
  }
  if (!rects) {
    *underlines = nullptr;
    *underlineCount = 0;
    if (underlineTypes) *underlineTypes = nullptr;
    vkip::ReleaseUnderlineList(list);
    return VKIP_ERR_FAIL;
  }
  int32_t copied = 0;
  const UnderlineNode* node = &list->first;
  for (int32_t i = 0; i < n && node; ++i, node = node->next) {
    if (node->removed) continue;
    // The type is stored before copied moves on, so that both arrays share one index.
    if (types) types[copied] = node->kind != 0 ? 1 : 0;
    rects[copied++] = node->rect;
  }
  *underlines = rects;
  *underlineCount = copied;
  if (underlineTypes) *underlineTypes = types;
  vkip::ReleaseUnderlineList(list);
  return VKIP_OK;
}

// Many candidates of about square shape are the squares of a form rather
// than pictures: then no graphic zone is made.
int32_t GraphicZoneCount(uint32_t lowOptions, const ZoneCandidate* graphics, int32_t n) {
  if (!(lowOptions & kZoneGraphic) || !graphics || n < 1) return 0;
  if (n <= 60) return n;
  int64_t heights = 0, widths = 0;
  for (int32_t i = 0; i < n; ++i) heights += graphics[i].lineHeight, widths += graphics[i].width;
  // The test is on the mean shape, not on each candidate: 61 candidates averaging 19 by 20 give
  // 0.95 and no zones, while an average of 10 by 20 gives 0.5 and keeps all 61.
  const int64_t h = heights / n, w = widths / n;
  const int64_t small = std::min(h, w), large = std::max(h, w);
  const float ratio = large != 0 ? static_cast<float>(small) / static_cast<float>(large) : 0.0f;
  return ratio > 0.9f ? 0 : n;
}

// What every table cell is classified with.
struct CellClassifier {
  const BitmapRecord* page;  // null: no classification
  int32_t* a;
  int32_t* b;
  uint32_t lowOptions;
  int perCellFlags;
  int reducedText;

  // The content class of the cell (0 without a page).
  int Classify(const RECT& c, int singleCell) const {
    if (!page) return 0;
    return ClassifyRectContent(page, a, b, singleCell, c.left, c.top, c.right, c.bottom);
  }
  // Without a page the class is 0, so no cell is dropped then, whatever the options say.
  bool Drops(int cls) const { return cls == 1 && !(lowOptions & kZoneGraphic); }
  int32_t Type(int cls) const { return reducedText || cls == 0 ? 0 : 1; }
  // 1 is the default; 0 needs a page, per-cell flags switched on and a positive answer from
  // IsColumnTextCell.
  int32_t Flag(const RECT& c) const {
    if (!page || !perCellFlags) return 1;
    return IsColumnTextCell(page, c.left, c.top, c.right, c.bottom) != 0 ? 0 : 1;
  }
};

// Fills the zone array from the front and keeps the count. It does not check the array's length,
// so the caller must size it for every Open. Open and Done are separate so that the callback runs
// only once the zone's data is filled in.
class ZoneWriter {
 public:
  ZoneWriter(VEXAZONEDATA* zones, ZoneCallback callback, void* userData)
      : zones_(zones), callback_(callback), userData_(userData) {}

  // The zone counts as made from here on, before its data is complete. That lets the failure path
  // in BuildZonesAdvanced pass a half-filled zone to V_FreeZoneData along with the finished ones.
  VEXAZONEDATA* Open(int type, const RECT& location, void* data) {
    VEXAZONEDATA& z = zones_[made_];
    z._size = VKIP_ZONE_DATA_SIZE;
    z._index = made_;
    z._zoneType = type;
    z._location = location;
    z._typeData = data;
    ++made_;
    return &z;
  }
  void Done(VEXAZONEDATA* z) const {
    if (callback_) callback_(&z->_location, z->_zoneType, userData_);
  }
  int made() const { return made_; }
  VEXAZONEDATA* at(int i) const { return &zones_[i]; }

 private:
  VEXAZONEDATA* zones_;
  ZoneCallback callback_;
  void* userData_;
  int made_ = 0;
};

// Looks for exactly the same rectangle among the cells kept by the tables written before the open
// one; made() - 1 leaves the open zone out. Every zone from firstTableZone on must be a table, or
// the cast of its data would be wrong.
bool HeldByEarlierTable(const ZoneWriter& w, int firstTableZone, const RECT& c) {
  for (int zi = firstTableZone; zi < w.made() - 1; ++zi) {
    const auto* td = static_cast<const TABLEZONEDATA*>(w.at(zi)->_typeData);
    for (int32_t q = 0; q < td->_cellsCount; ++q)
      if (SameRect(td->_cells[q], c)) return true;
  }
  return false;
}

int WriteGridTables(ZoneWriter& w, ZoneCandidate* tables, int32_t count, const CellClassifier& cls) {
  EmptyCoveredCells(tables, count);
  const int firstTableZone = w.made();
  for (int32_t i = 0; i < count; ++i) {
    ZoneCandidate& t = tables[i];
    TableGrid* g = t.grid;
    auto* data = static_cast<TABLEZONEDATA*>(VK_ALLOC_ZEROED(1, sizeof(TABLEZONEDATA)));
    if (!data) return VKIP_ERR_FAIL;
    // Opened before the arrays are allocated, so that a failed allocation below leaves the data
    // reachable from the zone array.
    VEXAZONEDATA* z = w.Open(VKIP_ZONE_TABLE, RectOf(t), data);
    // A candidate without a grid still becomes a table zone, with 0 cells.
    const int32_t n = g ? g->cellCount : 0;
    if (g) data->_rows = g->rows, data->_columns = g->columns;
    data->_cells = AllocArray<RECT>(n, false);
    data->_cellTypes = AllocArray<int32_t>(n, true);
    data->_insideCellsNumber = AllocArray<int32_t>(n, true);
    data->_cellFlags = AllocArray<int32_t>(n, true);
    if (!data->_cells || !data->_cellTypes || !data->_insideCellsNumber || !data->_cellFlags) return VKIP_ERR_FAIL;
    for (int32_t k = 0; k < n; ++k) {
      const RECT c = g->cells[k];
      if (EmptyCell(c) || HeldByEarlierTable(w, firstTableZone, c)) continue;
      const int cl = cls.Classify(c, n == 1 ? 1 : 0);
      if (cls.Drops(cl)) continue;
      data->_cellTypes[data->_cellsCount] = cls.Type(cl);
      data->_cellFlags[data->_cellsCount] = cls.Flag(c);
      // _cellsCount is also the write position, so it moves on last. Kept cells close up: if the
      // second of four is skipped, the others land in slots 0, 1 and 2, and a slot no longer tells
      // the row and column.
      data->_cells[data->_cellsCount++] = c;
    }
    if (g) g->cellCount = data->_cellsCount;
    w.Done(z);
  }
  return VKIP_OK;
}

int WriteRuledTable(ZoneWriter& w, const RuledTable& t, const TableCell* cells, int32_t cellCount,
                    const CellClassifier& cls) {
  auto* data = static_cast<TABLEZONEDATA*>(VK_ALLOC_ZEROED(1, sizeof(TABLEZONEDATA)));
  if (!data) return VKIP_ERR_FAIL;
  VEXAZONEDATA* z = w.Open(VKIP_ZONE_TABLE, RECT{t.left, t.top, t.right, t.bottom}, data);
  // Member indices outside the cell array are not taken.
  int32_t n = 0;
  // Counted with the same test as the fill loop below, so that the arrays hold exactly the members
  // that loop writes.
  for (int32_t k = 0; k < t.cellCount && t.cells; ++k) n += t.cells[k] >= 0 && t.cells[k] < cellCount;
  data->_cells = AllocArray<RECT>(n, true);
  data->_cellTypes = AllocArray<int32_t>(n, true);
  data->_insideCellsNumber = AllocArray<int32_t>(n, true);
  data->_cellFlags = AllocArray<int32_t>(n, true);
  data->_insideCells = AllocArray<RECT*>(n, true);
  if (!data->_cells || !data->_cellTypes || !data->_insideCellsNumber || !data->_cellFlags || !data->_insideCells)
    return VKIP_ERR_FAIL;
  // Rows and columns stay 0: a ruled table has no regular grid.
  data->_cellsCount = n;
  int32_t at = 0;
  for (int32_t k = 0; k < t.cellCount && t.cells; ++k) {
    const int32_t ci = t.cells[k];
    if (ci < 0 || ci >= cellCount) continue;
    const TableCell& c = cells[ci];
    const RECT r{c.left, c.top, c.right, c.bottom};
    // The slot is taken before the cell is classified, so a dropped cell keeps its place here,
    // unlike in WriteGridTables.
    const int32_t slot = at++;
    data->_cells[slot] = r;
    data->_cellFlags[slot] = 1;
    const int cl = cls.Classify(r, n == 1 ? 1 : 0);
    // A graphic cell while graphics are not asked keeps only its rectangle.
    if (cls.Drops(cl)) continue;
    data->_cellTypes[slot] = cls.Type(cl);
    data->_cellFlags[slot] = cls.Flag(r);
    if (c.childCount < 1 || !c.attached) continue;
    RECT* inside = static_cast<RECT*>(VK_ALLOC(c.childCount, sizeof(RECT)));
    if (!inside) return VKIP_ERR_FAIL;
    // Stored before it is filled, so the table owns the block at once. It stays in place even if
    // every attached cell is skipped and the number is 0.
    data->_insideCells[slot] = inside;
    int32_t kept = 0;
    for (int32_t q = 0; q < c.childCount; ++q) {
      const int32_t j = c.attached[q];
      if (j < 0 || j >= cellCount || cells[j].removed) continue;
      inside[kept++] = RECT{cells[j].left, cells[j].top, cells[j].right, cells[j].bottom};
    }
    data->_insideCellsNumber[slot] = kept;
  }
  // Without room for them the table simply has no bounds to draw.
  data->_boundsToDraw = static_cast<RECT*>(VK_ALLOC(std::max(n, 1), sizeof(RECT)));
  if (data->_boundsToDraw) ComputeBoundsToDraw(n, data->_cells, data->_boundsToDraw, data->_cellTypes);
  w.Done(z);
  return VKIP_OK;
}

int WriteDottedGroups(ZoneWriter& w, RectListZoneData* groups, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    RectListZoneData& g = groups[i];
    // An empty group makes no zone; its block is freed here and the record cleared, so nothing is
    // left pointing at it.
    if (g._count < 1 || !g._rects) {
      if (g._rects) VK_FREE(g._rects);
      g = RectListZoneData{};
      continue;
    }
    auto* data = static_cast<RectListZoneData*>(VK_ALLOC(1, sizeof(RectListZoneData)));
    if (!data) return VKIP_ERR_FAIL;
    RECT u = g._rects[0];
    for (int32_t k = 1; k < g._count; ++k) {
      const RECT& r = g._rects[k];
      u.left = std::min(u.left, r.left), u.top = std::min(u.top, r.top);
      u.right = std::max(u.right, r.right), u.bottom = std::max(u.bottom, r.bottom);
    }
    *data = g;
    // The zone's data now owns the rectangle block. Clearing the group leaves a single owner.
    g = RectListZoneData{};
    // Zones of type 3 get no callback: the callback reports the graphic and
    // table zones only.
    w.Open(VKIP_ZONE_RECTLIST, u, data);
  }
  return VKIP_OK;
}

}  // namespace

int BuildZonesAdvanced(VEXAZONEDATA** zones, uint32_t lowOptions, int* zoneCount, ZoneCallback callback,
                       void* userData, const ZoneCandidate* graphics, int32_t graphicCount,
                       const ZoneCandidate* /*releaseCopy*/, ZoneCandidate* gridTables, int32_t gridTableCount,
                       int pageWidth, int pageHeight, UnderlineList* underlineList, RECT** underlines,
                       int* underlineCount, const BitmapRecord* tableBitmap, const RuledTable* ruledTables,
                       int32_t ruledTableRecords, int32_t ruledTableCount, int ruledPage, const TableCell* cells,
                       int32_t cellCount, int** underlineTypes, int perCellFlags, int reducedText,
                       int32_t dottedGroupCount, RectListZoneData* dottedGroups) {
  const int32_t tableCount = std::max(ruledPage ? ruledTableCount : gridTableCount, 0);
  const int32_t G = GraphicZoneCount(lowOptions, graphics, graphicCount);
  // Done before the zones are counted, so the underlines are delivered and their list released
  // even on a page without zones.
  if (TakeUnderlines(underlineList, underlines, underlineCount, underlineTypes) != VKIP_OK) {
    if (zones) *zones = nullptr;
    return VKIP_ERR_FAIL;
  }
  const int32_t groups = dottedGroups ? std::max(dottedGroupCount, 0) : 0;
  const int64_t total = static_cast<int64_t>(tableCount) + G + groups;
  // With nothing to build, zones and zoneCount are left as the caller set them.
  if (total < 1) return VKIP_OK;
  *zones = nullptr;
  // Zero-filled: the spare records past the final count stay defined.
  auto* array = static_cast<VEXAZONEDATA*>(VK_ALLOC_ZEROED(static_cast<size_t>(total), sizeof(VEXAZONEDATA)));
  if (!array) return VKIP_ERR_FAIL;
  *zones = array;
  *zoneCount = static_cast<int>(total);

  ZoneWriter w(array, callback, userData);
  // Frees the zones opened so far together with the array. Underlines already handed over stay
  // with the caller, and callbacks already made are not taken back.
  auto fail = [&] {
    V_FreeZoneData(array, w.made());
    *zones = nullptr;
    *zoneCount = 0;
    return VKIP_ERR_FAIL;
  };
  for (int32_t i = 0; i < G; ++i) w.Done(w.Open(VKIP_ZONE_GRAPHIC, RectOf(graphics[i]), nullptr));

  ScopedBlock<int32_t> A, B;
  if (tableBitmap) {
    // Each work array gets one entry per pixel of the longer page side.
    const int work = std::max(tableBitmap->pixelWidth, tableBitmap->pixelHeight);
    A.reset(VK_ALLOC(std::max(work, 1), sizeof(int32_t)));
    B.reset(VK_ALLOC(std::max(work, 1), sizeof(int32_t)));
    if (!A || !B) return fail();
  }
  const CellClassifier cls{tableBitmap, A.get(), B.get(), lowOptions, perCellFlags, reducedText};
  if (!ruledPage) {
    if (tableCount > 0 && gridTables && WriteGridTables(w, gridTables, tableCount, cls) != VKIP_OK) return fail();
  } else if (ruledTables) {
    // One zone per live table that is not dropped, no more than were counted.
    int32_t written = 0;
    // The second bound keeps the writer inside the array, which has room for tableCount tables
    // only.
    for (int32_t i = 0; i < ruledTableRecords && written < tableCount; ++i) {
      const RuledTable& t = ruledTables[i];
      if (t.absorbedBy != -1 || t.dropped) continue;
      if (WriteRuledTable(w, t, cells, cellCount, cls) != VKIP_OK) return fail();
      ++written;
    }
  }
  if (WriteDottedGroups(w, dottedGroups, groups) != VKIP_OK) return fail();

  // Groups without rectangles leave spare records past the count.
  const int made = w.made();
  *zoneCount = made;
  NumberZonesInReadingOrder(pageWidth, pageHeight, array, made);
  return VKIP_OK;
}

namespace {

// Clusters a sorted list in place into its lines: a new cluster starts where
// a value exceeds the previous one by more than tol; a line is the mean of
// its cluster's first and last values. Returns the number of lines.
int32_t ClusterLines(int32_t* v, int32_t n, int32_t tol) {
  // The list must be ascending. With tol 4, the values 10, 12, 13, 50, 52 become 11 and 51. Only
  // neighbours are compared, so a cluster can grow wider than tol: 0, 4, 8 is one line at 4. The
  // step at i == n closes the last cluster.
  int32_t lines = 0, first = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (i < n && v[i] - v[i - 1] <= tol) continue;
    v[lines++] = (v[first] + v[i - 1]) / 2;
    first = i;
  }
  return lines;
}

// The line nearest to x; the first of equal distances wins.
int32_t Nearest(const int32_t* lines, int32_t n, int32_t x) {
  const int32_t* p = std::lower_bound(lines, lines + n, x);
  if (p == lines + n) return lines[n - 1];
  if (p == lines) return *p;
  const int64_t below = static_cast<int64_t>(x) - p[-1], above = static_cast<int64_t>(*p) - x;
  return below <= above ? p[-1] : *p;
}

}  // namespace

void ComputeBoundsToDraw(int32_t n, const RECT* cells, RECT* bounds, const int32_t* types) {
  if (n < 1) return;
  // The plain cells are copied first, so that a failed allocation below still leaves usable
  // bounds, only not aligned.
  std::memcpy(bounds, cells, static_cast<size_t>(n) * sizeof(RECT));
  ScopedBlock<int32_t> rows(VK_ALLOC(2 * static_cast<size_t>(n), sizeof(int32_t)));
  ScopedBlock<int32_t> cols(VK_ALLOC(2 * static_cast<size_t>(n), sizeof(int32_t)));
  if (!rows || !cols) return;
  int32_t top = cells[0].top, bottom = cells[0].bottom, left = cells[0].left, right = cells[0].right;
  for (int32_t i = 0; i < n; ++i) {
    const RECT& c = cells[i];
    rows[2 * i] = c.top, rows[2 * i + 1] = c.bottom;
    cols[2 * i] = c.left, cols[2 * i + 1] = c.right;
    top = std::min(top, c.top), bottom = std::max(bottom, c.bottom);
    left = std::min(left, c.left), right = std::max(right, c.right);
  }
  // Half a percent of the table's extent, but at least 4: a height of 1000 gives 5, a height of
  // 600 gives 3 and so 4.
  const int32_t rowTol = std::max(4, (bottom - top) / 200), colTol = std::max(4, (right - left) / 200);
  std::sort(rows.get(), rows.get() + 2 * n);
  std::sort(cols.get(), cols.get() + 2 * n);
  const int32_t nr = ClusterLines(rows.get(), 2 * n, rowTol);
  const int32_t nc = ClusterLines(cols.get(), 2 * n, colTol);
  const int32_t firstRow = rows[0], lastRow = rows[nr - 1], lastCol = cols[nc - 1];
  for (int32_t i = 0; i < n; ++i) {
    // Cells of type 1 keep their own rectangle, though their edges did take part in finding the
    // lines.
    if (types && types[i] == 1) continue;
    RECT& b = bounds[i];
    b.top = Nearest(rows.get(), nr, b.top);
    b.bottom = Nearest(rows.get(), nr, b.bottom);
    b.left = Nearest(cols.get(), nc, b.left) - 2;
    b.right = Nearest(cols.get(), nc, b.right) - 2;
    if (b.top == firstRow) b.top -= 2;
    if (b.bottom == lastRow) b.bottom += 2;
    // The edge has already been moved by 2, hence the comparison with lastCol - 2.
    if (b.right == lastCol - 2) b.right = lastCol + 2;
  }
}

}  // namespace vkip_zoning
