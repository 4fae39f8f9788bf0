// Zone records: their release, the reading order of zones and the candidate
// and grid helpers every zoning stage shares.
#include <algorithm>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace {

template <class T>
void FreeAndClear(T*& p) {
  if (p) VK_FREE(p);
  p = nullptr;
}

void FreeTableData(TABLEZONEDATA* t) {
  FreeAndClear(t->_cells);
  FreeAndClear(t->_cellTypes);
  FreeAndClear(t->_insideCellsNumber);
  FreeAndClear(t->_boundsToDraw);
  FreeAndClear(t->_cellFlags);
  if (t->_insideCells) {
    for (int32_t i = 0; i < t->_cellsCount; ++i) FreeAndClear(t->_insideCells[i]);
    FreeAndClear(t->_insideCells);
  }
}

}  // namespace

VKIP_API(int) V_FreeZoneData(VEXAZONEDATA* zones, int count) {
  if (count < 0) return VKIP_ERR_PARAM;
  if (zones == nullptr) return VKIP_OK;
  for (int i = 0; i < count; ++i) {
    VEXAZONEDATA& z = zones[i];
    // Every type's data pointer is tested: a zero-filled record (quick-mode
    // zones, say) carries none.
    if (z._typeData == nullptr) continue;
    switch (z._zoneType) {
      case VKIP_ZONE_TEXT:
        FreeAndClear(static_cast<TEXTZONEDATA*>(z._typeData)->_pieces);
        break;
      case VKIP_ZONE_RECTLIST:
        FreeAndClear(static_cast<RectListZoneData*>(z._typeData)->_rects);
        break;
      case VKIP_ZONE_TABLE:
        FreeTableData(static_cast<TABLEZONEDATA*>(z._typeData));
        break;
      default:
        break;
    }
    FreeAndClear(z._typeData);
  }
  VK_FREE(zones);
  return VKIP_OK;
}

VKIP_API(int) V_IntFreeZoneData(VEXAZONEDATA* zones) {
  if (zones) VK_FREE(zones);
  return VKIP_OK;
}

namespace vkip_zoning {

int NextZoneInReadingOrderForSize(int width, int height, const VEXAZONEDATA* zones, int count) {
  // The row-major position of the top-left corner, in 64 bits so that large
  // pages cannot overflow; the order is that of the 32-bit key wherever that
  // one does not overflow. Among equal keys the later zone wins.
  const int64_t w = width;
  int64_t best = (static_cast<int64_t>(height) + 1) * w;
  int at = -1;
  for (int i = 0; i < count; ++i) {
    const int64_t key = static_cast<int64_t>(zones[i]._location.top) * w + zones[i]._location.left;
    if (key <= best && zones[i]._index == count + 1) {
      best = key;
      at = i;
    }
  }
  return at;
}

int NextZoneInReadingOrder(const BitmapRecord* page, const VEXAZONEDATA* zones, int count) {
  return NextZoneInReadingOrderForSize(page->pixelWidth, page->pixelHeight, zones, count);
}

void NumberZonesInReadingOrder(int width, int height, VEXAZONEDATA* zones, int count) {
  if (count < 1) return;
  // Picking the next zone count times walks the array count times. The
  // picks give the zones in ascending key order, the later zone first among
  // equal keys, as long as every key lies within the page limit; once no
  // zone is left within it the array positions stand for all zones. So one
  // sort gives the same numbering.
  const int64_t w = width;
  const int64_t limit = (static_cast<int64_t>(height) + 1) * w;
  auto key = [&](int i) { return static_cast<int64_t>(zones[i]._location.top) * w + zones[i]._location.left; };
  for (int i = 0; i < count; ++i) {
    if (key(i) > limit) {
      for (int k = 0; k < count; ++k) zones[k]._index = k;
      return;
    }
  }
  auto* order = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(count), sizeof(int32_t)));
  if (order) {
    for (int i = 0; i < count; ++i) order[i] = i;
    std::sort(order, order + count, [&](int32_t a, int32_t b) {
      const int64_t ka = key(a), kb = key(b);
      return ka < kb || (ka == kb && a > b);
    });
    for (int k = 0; k < count; ++k) zones[order[k]]._index = k;
    VK_FREE(order);
    return;
  }
  // Without memory for the order: one pick per zone.
  for (int i = 0; i < count; ++i) zones[i]._index = count + 1;
  for (int i = 0; i < count; ++i) {
    const int next = NextZoneInReadingOrderForSize(width, height, zones, count);
    if (next < 0) {
      for (int k = 0; k < count; ++k) zones[k]._index = k;
      return;
    }
    zones[next]._index = i;
  }
}

void RemoveCandidate(ZoneCandidate* list, int32_t* count, int32_t i) {
  if (i < 0 || i >= *count) return;
  const int32_t last = *count - 1;
  if (i != last) list[i] = list[last];
  *count = last;
}

int ReserveGridCells(TableGrid* grid, int64_t n) {
  if (n <= grid->capacity) return VKIP_OK;
  if (n > grid->limit) return VKIP_ERR_FAIL;
  // Doubling keeps the number of moves logarithmic in the splits.
  int64_t want = grid->capacity > 0 ? grid->capacity : 16;
  while (want < n) want *= 2;
  if (want > grid->limit) want = grid->limit;
  void* grown = VK_REALLOC_KEEP(grid->cells, static_cast<size_t>(grid->capacity) * sizeof(RECT),
                                static_cast<size_t>(want) * sizeof(RECT));
  if (!grown) return VKIP_ERR_FAIL;
  grid->cells = static_cast<RECT*>(grown);
  grid->capacity = static_cast<int32_t>(want);
  return VKIP_OK;
}

void FreeTableGrid(TableGrid* grid) {
  if (!grid) return;
  if (grid->cells) VK_FREE(grid->cells);
  VK_FREE(grid);
}

void FreeCandidateGrids(ZoneCandidate* candidates, int count) {
  for (int i = 0; i < count; ++i) {
    FreeTableGrid(candidates[i].grid);
    candidates[i].grid = nullptr;
  }
}

void EmptyCoveredCells(ZoneCandidate* tables, int32_t n) {
  auto area = [](const RECT& r) {
    return static_cast<float>(r.right - r.left + 1) * static_cast<float>(r.bottom - r.top + 1);
  };
  auto empty = [](const RECT& r) { return r.left == 0 && r.right == 0; };
  for (int32_t a = 0; a < n; ++a) {
    TableGrid* ga = tables[a].grid;
    for (int32_t i = 0; ga && i < ga->cellCount; ++i) {
      RECT& c = ga->cells[i];
      if (empty(c)) continue;
      float covered = 0;
      for (int32_t b = 0; b < n; ++b) {
        const TableGrid* gb = tables[b].grid;
        for (int32_t j = 0; gb && j < gb->cellCount; ++j) {
          const RECT& d = gb->cells[j];
          if ((gb == ga && j == i) || empty(d)) continue;
          const int l = std::max(c.left, d.left), r = std::min(c.right, d.right);
          const int t = std::max(c.top, d.top), bt = std::min(c.bottom, d.bottom);
          // An intersection without width or height covers nothing.
          if (r <= l || bt <= t) continue;
          covered += static_cast<float>(r - l + 1) * static_cast<float>(bt - t + 1);
        }
      }
      if (covered > 0.9f * area(c)) c.left = c.right = 0;
    }
  }
}

}  // namespace vkip_zoning
