// The grid-table step of the advanced zoning engine: grid tables found and
// refined at full size on a copy of the working page, poor tables dropped,
// the kept tables painted white on the working page and a grey copy of the
// page with its tables kept for the later steps.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vkipcore_autolines.h"
#include "vkipcore_cleanup.h"
#include "vkipcore_deskew.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_gridpath.h"

namespace vkip_zoning {

namespace {

using vkip::Muted;
using vkip::WorkingBitmap;

// Pages at least this large keep their borders for the table search.
constexpr int kBorderFreeWidth = 1100, kBorderFreeHeight = 1000;

int GridCellCount(const ZoneCandidate& t) { return t.grid ? t.grid->cellCount : 0; }

// A large frame of two or three cells whose first two cells start far
// apart: the frame around a form rather than a table. Grids of fewer cells
// have no second cell to look at.
bool IsLargeFrame(const ZoneCandidate& t, int64_t minArea) {
  const TableGrid* g = t.grid;
  if (!g || g->cellCount < 2 || g->cellCount > 3 || g->capacity < 2) return false;
  const int64_t area = static_cast<int64_t>(t.right - t.left) * (t.bottom - t.top);
  if (area < minArea) return false;
  const RECT& a = g->cells[0];
  const RECT& b = g->cells[1];
  return 2 * static_cast<int64_t>(std::abs(b.top - a.top)) > static_cast<int64_t>(a.bottom) - a.top;
}

// The clean-up of the table list: with one-cell tables not asked for, large
// frames become one cell and every table of at most one cell goes; tables
// without cells go in any case. A removal moves the last table into the
// slot, which is examined next. The release copy keeps every grid.
void DropPoorTables(ZoneCandidate* tables, int32_t* count, uint32_t options, int width, int height) {
  int32_t n = *count;
  if (!(options & kZoneOneCellTables)) {
    const int64_t minArea = static_cast<int64_t>(0.4 * width * height);
    const int32_t m = std::min<int32_t>(n, kMaxGridTables);
    for (int32_t i = 0; i < m; ++i)
      if (IsLargeFrame(tables[i], minArea)) tables[i].grid->rows = tables[i].grid->columns = tables[i].grid->cellCount = 1;
    for (int32_t i = 0; i < n;)
      if (GridCellCount(tables[i]) <= 1) RemoveCandidate(tables, &n, i);
      else ++i;
  }
  for (int32_t i = 0; i < n;)
    if (GridCellCount(tables[i]) == 0) RemoveCandidate(tables, &n, i);
    else ++i;
  *count = n;
}

int MakeTopLeft(BitmapRecord* b) {
  if (b->viewCode == 1) return VKIP_OK;
  if (b->viewCode < 1 || b->viewCode > 8) return VKIP_ERR_PARAM;
  return Muted([&] { return ChangeBitmapOrientation(nullptr, b, b->recordSize, 1); });
}

// The table copy's borders go when its edges carry ink, on pages below
// 1100 x 1000 (larger scans keep them: their edge ink is taken to be part
// of the form).
int RemoveTableCopyBorders(BitmapRecord* working, BitmapRecord* copy, int smallPage) {
  if (working->bitDepth != 1 || HasInkOnEdges(working) != 1) return VKIP_OK;
  if (working->pixelWidth >= kBorderFreeWidth && working->pixelHeight >= kBorderFreeHeight) return VKIP_OK;
  BorderRemoveOptions o;
  std::memset(&o, 0, sizeof o);
  o.recordSize = VKIP_BORDER_REMOVE_OPTIONS_SIZE;
  o._uBorderToRemove = smallPage ? 3 : 15;
  o._iBorderPercent = 20;
  o._iWhiteNoiseLength = 9;
  o._iVariance = 3;
  o._uBitmapRegionSize = VKIP_BITMAP_RECORD_SIZE;
  return RemoveWorkingCopyBorders(copy, &o);
}

// The 8-bit byte mask of a 1-bit top-left page (0 ink, 255 paper).
int MakeByteMask(BitmapRecord* page, WorkingBitmap* mask) {
  VKIP_TRY(Muted([&] {
    return CreateImage(mask->get(), VKIP_BITMAP_RECORD_SIZE, 1, page->pixelWidth, page->pixelHeight, 8, 2, nullptr,
                       page->viewCode, nullptr, 0);
  }));
  const int token = BeginImageAccess(mask->get(), 0);
  const int ok = ExpandToByteMask(page, mask->get());
  EndImageAccess(mask->get(), token, ok ? VKIP_OK : VKIP_ERR_FAIL);
  return ok ? VKIP_OK : VKIP_ERR_FAIL;
}

// Paints an inclusive rectangle of the page through a temporary region.
int FillRect(BitmapRecord* page, const RECT& r, COLORREF colour) {
  const RECT halfOpen{r.left, r.top, r.right + 1, r.bottom + 1};
  int c = SetImageRegionRect(page, nullptr, &halfOpen, VKP_COMBINE_SET);
  if (c == VKIP_OK) c = FillImage(page, colour);
  if (ImageHasRegion(page)) ClearImageRegion(page);
  return c;
}

}  // namespace

int RunGridTablePath(BitmapRecord* page, BitmapRecord* working, uint32_t options, int smallPage,
                     GridTablePath* out) {
  if (!out) return VKIP_ERR_NULL;
  std::memset(out, 0, sizeof *out);
  if (!page || !working) return VKIP_ERR_NULL;
  const bool threaded = !(options & kZoneSingleThread);

  // The table list owns the grids until the release copy is taken.
  vkip::ScopedBlock<ZoneCandidate> tables(VK_ALLOC_ZEROED(kMaxGridTables, sizeof(ZoneCandidate)));
  vkip::ScopedBlock<ZoneCandidate> release(VK_ALLOC_ZEROED(kMaxGridTables, sizeof(ZoneCandidate)));
  if (!tables || !release) return VKIP_ERR_FAIL;
  int32_t count = 0;
  {
    WorkingBitmap copy;
    VKIP_TRY(copy.Duplicate(working));
    BitmapRecord* T = copy.get();
    VKIP_TRY(RemoveTableCopyBorders(working, T, smallPage));
    VKIP_TRY(MakeTopLeft(T));
    // The byte mask serves the cell merging and snapping; the mirrored page
    // and the transposed page with their masks serve the line searches, both
    // directions searched along rows.
    WorkingBitmap bytes;
    VKIP_TRY(MakeByteMask(T, &bytes));
    OwnedSearchPages search;
    VKIP_TRY(search.Prepare(T));
    const LineSearchPages pages = search.pages();
    // A line search or a refinement that failed (memory, a worker) fails
    // the step rather than passing on tables built from part of the lines.
    int lines = VKIP_OK;
    int r = FindGridTables(page, T, tables.get(), &count, threaded ? 1 : 0, 1, 0, &lines);
    if (r == VKIP_OK) r = lines;
    for (int32_t i = 0; r == VKIP_OK && i < count; ++i)
      r = RefineTableFullSize(T, bytes.get(), pages, &tables[i], threaded ? 1 : 0);
    if (r != VKIP_OK) {
      FreeCandidateGrids(tables.get(), count);
      return r;
    }
  }
  std::memcpy(release.get(), tables.get(), sizeof(ZoneCandidate) * kMaxGridTables);
  DropPoorTables(tables.get(), &count, options, working->pixelWidth, working->pixelHeight);

  GridTablePath result;
  std::memset(&result, 0, sizeof result);
  result.tables = tables.release();
  result.releaseCopy = release.release();
  result.tableCount = count;
  if (count > 0) {
    // The grey copy is made before the erasure, so that a failure leaves the
    // working page as it came.
    int r = Muted([&] { return DuplicateImage(&result.tableBitmap, working, VKIP_BITMAP_RECORD_SIZE); });
    if (r != VKIP_OK) std::memset(&result.tableBitmap, 0, sizeof result.tableBitmap);
    if (r == VKIP_OK) r = Muted([&] { return ConvertToGray(&result.tableBitmap, 8); });
    if (r == VKIP_OK)
      r = EraseTables(working, result.tables, count, (options & kZoneOneCellTables) ? 1 : 0, 1);
    if (r != VKIP_OK) {
      ReleaseGridTablePath(&result);
      return r;
    }
  }
  *out = result;
  return VKIP_OK;
}

int FillDenseLineBlock(BitmapRecord* working, int32_t* filled) {
  if (filled) *filled = 0;
  if (!working) return VKIP_ERR_NULL;
  int32_t left = 0, top = 0, right = 0, bottom = 0, found = 0;
  VKIP_TRY(vkip::FindMainInkBlock(working, 0, &left, &top, &right, &bottom, &found));
  if (!found) return VKIP_OK;
  const RECT ring{std::max(0, left - 1), std::max(0, top - 1), std::min(working->pixelWidth - 1, right + 1),
                  std::min(working->pixelHeight - 1, bottom + 1)};
  VKIP_TRY(FillRect(working, ring, 0xFFFFFF));
  VKIP_TRY(FillRect(working, RECT{left, top, right, bottom}, 0x000000));
  if (filled) *filled = 1;
  return VKIP_OK;
}

void ReleaseGridTablePath(GridTablePath* path) {
  if (!path) return;
  FreeCandidateArrays(path->releaseCopy, path->tables);
  if (path->tableBitmap.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&path->tableBitmap);
  std::memset(path, 0, sizeof *path);
}

}  // namespace vkip_zoning
