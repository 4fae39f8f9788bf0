// Ruled-table detection: from the line remover's two lists to cells,
// tables, check boxes, stacked tables and header cells, with the tables
// painted white on the working page and a copy of the page taken before.
#include <algorithm>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_ruledtables.h"

namespace vkip {

namespace {

bool Live(const RuledTable& t) { return t.absorbedBy == -1; }

// Only resets the fields and frees nothing. Whoever calls it with a page copy or check boxes
// already stored must release them first, as the erase loop in DetectRuledTables does.
void ClearOutputs(RuledTableOutputs* out) {
  out->cellCount = out->tableCount = out->nV = out->nH = 0;
  out->horizontalLines = out->verticalLines = nullptr;
  out->capacity = 0;
  out->checkBoxes = nullptr;
  out->checkBoxCount = 0;
  out->pageCopy = nullptr;
}

// The table's quadrilateral widened by d, painted white. A quadrilateral
// the region call refuses leaves that table unerased; running out of
// memory (-1) is returned, so that a page keeping its table lines is not
// reported as done.
int EraseTable(BitmapRecord* page, const RuledTable& t, int32_t d) {
  const POINT quad[4] = {{t.topLeft.x - d, t.topLeft.y - d},
                         {t.topRight.x + d, t.topRight.y - d},
                         {t.bottomRight.x + d, t.bottomRight.y + d},
                         {t.bottomLeft.x - d, t.bottomLeft.y + d}};
  int r = SetImageRegionPolygon(page, nullptr, quad, 4, VKP_FILL_ALTERNATE, VKP_COMBINE_SET);
  if (r == 1) r = FillImage(page, 0xFFFFFF);
  if (ImageHasRegion(page)) ClearImageRegion(page);
  return r == VKIP_ERR_FAIL ? VKIP_ERR_FAIL : VKIP_OK;
}

}  // namespace

// Returns VKIP_OK with empty outputs if either line list is missing or empty, since cells need
// both directions. On success the line arrays, the page copy and the check boxes are handed over
// through `out`; on failure `out` is empty.
int DetectRuledTables(const BitmapRecord* page, BitmapRecord* work, LineTraceList* vertical,
                      LineTraceList* horizontal, CellArray* cells, TableArray* tables, RuledTableOutputs* out,
                      int mode) {
  ClearOutputs(out);
  if (!vertical || !horizontal || vertical->count == 0 || horizontal->count == 0) return VKIP_OK;
  const int32_t nV = static_cast<int32_t>(vertical->count), nH = static_cast<int32_t>(horizontal->count);
  const int64_t C = RuledTableCapacity(nV, nH);
  if (cells->growBy > C) cells->growBy = static_cast<int32_t>(C);
  if (tables->growBy > C) tables->growBy = static_cast<int32_t>(C);

  TableLine *h = nullptr, *v = nullptr;
  int32_t cellCount = 0, tableCount = 0;
  // Captures by reference, so each exit releases the lines and counts as they stand at that
  // moment, including null line arrays if building them failed.
  auto fail = [&](int code) {
    ReleaseRuledTableData(nullptr, nullptr, h, v, cells, nV, nH, tables, tableCount, cellCount);
    ClearOutputs(out);
    return code;
  };
  int r = BuildTableLines(work, vertical, horizontal, &h, &v);
  if (r != VKIP_OK) return fail(r);
  r = BuildTableCells(h, v, nV, nH, work, cells, &cellCount, C, mode);
  if (r != VKIP_OK) return fail(r);
  ResolveCellOverlaps(cells, &cellCount, h);
  LinkNestedCells(cells, cellCount);
  r = AssembleRuledTables(h, v, nV, nH, cells, cellCount, tables, &tableCount, C, page->pixelWidth,
                          page->pixelHeight);
  if (r != VKIP_OK) return fail(r);
  if (!GetAt(tables, 0)) return fail(VKIP_ERR_FAIL);

  int32_t live = 0, only = -1;
  for (int32_t i = 0; i < tableCount; ++i)
    if (Live(tables->data[i])) ++live, only = i;
  const int64_t workArea = static_cast<int64_t>(work->pixelWidth) * work->pixelHeight;
  bool skipErase = live == 0;
  if (live == 1) {
    RuledTable& t = tables->data[only];
    // A lone one-cell table covering over 70 % of the page is dropped and the page stays
    // unpainted. On a 1000 x 1400 page the limit is 980000, so a 900 x 1200 frame (1080000) is
    // dropped. The product is taken in double so that it can't overflow.
    if (t.cellCount == 1 && static_cast<double>(t.width) * t.height > 0.7 * static_cast<double>(workArea)) {
      t.dropped = 1;
      skipErase = true;
    }
  }
  if (!skipErase) {
    auto* copy = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    if (!copy) return fail(VKIP_ERR_FAIL);
    copy->recordSize = VKIP_BITMAP_RECORD_SIZE;
    // The copy must be taken before the painting below, as it is what keeps the table contents. A
    // failed duplication may already own pixel data, hence the flag test before the record is
    // freed.
    if (Muted([&] { return DuplicateImage(copy, work, VKIP_BITMAP_RECORD_SIZE); }) != VKIP_OK) {
      if (copy->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(copy);
      VK_FREE(copy);
      return fail(VKIP_ERR_FAIL);
    }
    out->pageCopy = copy;
    const int32_t longer = std::max(work->pixelWidth, work->pixelHeight);
    const int32_t M = longer < 1600 ? 1 : (longer < 2500 ? 3 : 5);
    // Has to come before the loop below, which paints the tables white on this same page.
    ExtractTableCheckBoxes(work, tables, tableCount, &out->checkBoxes, &out->checkBoxCount, h, mode, cells);
    for (int32_t i = 0; i < tableCount; ++i) {
      const RuledTable& t = tables->data[i];
      if (!Live(t) || t.dropped) continue;
      // Heavy rulings need a wider border to disappear: thickness 50 widens the quadrilateral by
      // 25, while 40 or less uses the margin M chosen from the page size.
      if (EraseTable(work, t, t.thickness > 40 ? t.thickness / 2 : M) != VKIP_OK) {
        // The outputs made so far go with the failure.
        FreeImageData(out->pageCopy);
        VK_FREE(out->pageCopy);
        VK_FREE(out->checkBoxes);
        return fail(VKIP_ERR_FAIL);
      }
    }
  }
  // Runs even when erasing was skipped. Absorbed and dropped tables get no relation array and stay
  // unindexed.
  for (int32_t i = 0; i < tableCount; ++i) {
    RuledTable& t = tables->data[i];
    if (!Live(t) || t.dropped) continue;
    GrowableArray<int32_t>* rel = RelationArray(&t);
    rel->growBy = static_cast<int32_t>(std::min<int64_t>(1024, C));
    rel->zeroNew = 1;
    t.indexed = 1;
    SortTableMembers(&t, cells->data);
  }
  JoinStackedTables(work, &cellCount, tables, tableCount, h, v, nV, nH, cells);
  if (mode == 0) AddOpenHeaderCells(tables, tableCount, h, v, nV, nH, work, cells, &cellCount);

  // The counts are stored only now because the join and the header step above both receive
  // cellCount by address and may change it.
  out->capacity = C;
  out->cellCount = cellCount;
  out->tableCount = tableCount;
  out->nV = nV;
  out->nH = nH;
  out->horizontalLines = h;
  out->verticalLines = v;
  return VKIP_OK;
}

}  // namespace vkip
