// The statistics and quick modes of the advanced zoning engine: counts and
// rectangle lists of the page's components instead of zones.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_modes.h"

namespace vkip_zoning {

namespace {

RECT RectOf(const ZoningComponent& c) {
  RECT r;
  r.left = c.left;
  r.top = c.top;
  r.right = c.right;
  r.bottom = c.bottom;
  return r;
}

int AverageBoxArea(const ZoningComponent* components, int count) {
  if (count <= 0) return 0;
  int64_t sum = 0;
  for (int i = 0; i < count; ++i) sum += components[i].boxArea;
  return static_cast<int>(sum / count);
}

// A component that the statistics count at all: not a dot, a text
// candidate, and more than a speck (height + width - 2 above 3).
bool CountsAsText(const ZoningComponent& c) {
  return c.excludeA != 1 && c.textClass == 1 && c.height + c.width - 2 > 3;
}

// The height threshold of the quick mode from the page's shorter side.
int QuickHeightThreshold(int width, int height) {
  const int shorter = std::min(width, height);
  if (shorter < 1000) return 6;
  if (shorter < 1300) return 9;
  return 10;
}

// Components reached from start along nextComponent, start included. The
// links come from a row sweep and do not loop back, but the walk is bounded
// by the component count all the same.
int ChainLength(const ZoningComponent* start, int count) {
  int length = 0;
  for (const ZoningComponent* c = start; c != nullptr && length < count; c = c->nextComponent) ++length;
  return length;
}

template <class T>
void ReplaceSlot(T** slot, T* list) {
  if (*slot) VK_FREE(*slot);
  *slot = list;
}

}  // namespace

int RunZoningStatisticsMode(const ZoningComponent* components, int count, int* zoneCount, int* ditheringType,
                            int* dotMatrixType, int* underlineCount, RECT** checkBoxes) {
  if (count < 0) count = 0;
  int chainStarts = 0;
  int linkedTo = 0;
  for (int i = 0; i < count; ++i) {
    const ZoningComponent& c = components[i];
    if (!CountsAsText(c)) continue;
    if (c.prevCount != 0) ++linkedTo;
    else if (c.nextComponent != nullptr) ++chainStarts;
  }
  if (ditheringType && dotMatrixType) {
    *ditheringType = chainStarts;
    *dotMatrixType = linkedTo;
  }
  if (underlineCount) *underlineCount = AverageBoxArea(components, count);
  if (zoneCount) *zoneCount = count;
  if (checkBoxes) {
    if (count == 0) {
      *checkBoxes = nullptr;
    } else {
      // A failed allocation leaves null in the slot; the statistics stand.
      RECT* rects = static_cast<RECT*>(VK_ALLOC(count, sizeof(RECT)));
      if (rects)
        for (int i = 0; i < count; ++i) rects[i] = RectOf(components[i]);
      ReplaceSlot(checkBoxes, rects);
    }
  }
  return VKIP_OK;
}

int RunZoningQuickMode(BitmapRecord* bitmap, const BitmapRecord* working, ZoningComponent* components, int count,
                       uint32_t options, VEXAZONEDATA** zones, int* zoneCount, int* ditheringType, int* dotMatrixType,
                       RECT** underlines, int* underlineCount, RECT** checkBoxes, int* checkBoxCount,
                       int** underlineTypes) {
  if (count < 0) count = 0;
  const int threshold = QuickHeightThreshold(working->pixelWidth, working->pixelHeight);
  const bool densityTest = (options & kZoneQuickDensity) != 0;

  // Lists A (chain lengths), B (kept text) and C (small or non-text), each
  // with room for every component and zero past its used entries.
  int32_t* listA = nullptr;
  RECT* listB = nullptr;
  RECT* listC = nullptr;
  if (count != 0) {
    listA = static_cast<int32_t*>(VK_ALLOC_ZEROED(count, sizeof(int32_t)));
    listB = static_cast<RECT*>(VK_ALLOC_ZEROED(count, sizeof(RECT)));
    listC = static_cast<RECT*>(VK_ALLOC_ZEROED(count, sizeof(RECT)));
    if (!listA || !listB || !listC) {
      if (listA) VK_FREE(listA);
      if (listB) VK_FREE(listB);
      if (listC) VK_FREE(listC);
      return VKIP_ERR_FAIL;
    }
  }

  int chains = 0;      // entries of list A
  int sizeB = 0;       // entries of list B
  int sizeC = 0;       // entries of list C
  int linkEntries = 0; // list-B entries that start or end a link
  for (int i = 0; i < count; ++i) {
    ZoningComponent& c = components[i];
    if (c.excludeA == 1) continue;
    if (c.height <= threshold || c.textClass != 1) {
      listC[sizeC++] = RectOf(c);
    } else if (c.prevCount == 0 && c.nextComponent != nullptr) {
      c.groupKind = 1;
      const int length = ChainLength(&c, count);
      if (c.nextComponent->height > threshold) {
        listB[sizeB++] = RectOf(c);
        listA[chains++] = length;
        ++linkEntries;
      }
    } else {
      const bool faint = densityTest && c.prevCount == 0 &&
                         c.inkCount < 4 * std::max(c.height, c.width) && c.density < 0.2f;
      if (!faint) {
        listB[sizeB++] = RectOf(c);
        if (c.prevCount != 0) ++linkEntries;
      }
    }
  }

  if (ditheringType && dotMatrixType) {
    *ditheringType = chains;
    *dotMatrixType = sizeB;
  }
  if (underlineCount) *underlineCount = AverageBoxArea(components, count);
  if (zoneCount) *zoneCount = count;
  if (checkBoxes) ReplaceSlot(checkBoxes, listB);
  else if (listB) VK_FREE(listB);
  if (underlineTypes) ReplaceSlot(underlineTypes, listA);
  else if (listA) VK_FREE(listA);
  if (underlines) *underlines = listC;
  else if (listC) VK_FREE(listC);
  if (checkBoxCount) *checkBoxCount = linkEntries;

  if ((options & kZoneKeepPage) == 0) {
    // The copy is made first and only then takes the place of the caller's
    // data, so a failed copy leaves the caller's page whole.
    vkip::WorkingBitmap copy;
    int r = copy.Duplicate(working);
    if (r == VKIP_OK) r = copy.HandOverTo(bitmap);
    if (r != VKIP_OK) return r;
  }

  if (zones) {
    *zones = nullptr;
    if (count != 0) {
      VEXAZONEDATA* records = static_cast<VEXAZONEDATA*>(VK_ALLOC_ZEROED(count, sizeof(VEXAZONEDATA)));
      if (!records) return VKIP_ERR_FAIL;
      // Complete records, so that V_FreeZoneData can release them like any
      // other zone array: graphic zones without data.
      for (int i = 0; i < count; ++i) {
        records[i]._size = VKIP_ZONE_DATA_SIZE;
        records[i]._index = i;
        records[i]._zoneType = VKIP_ZONE_GRAPHIC;
        records[i]._location = RectOf(components[i]);
        records[i]._typeData = nullptr;
      }
      *zones = records;
    }
  }
  return VKIP_OK;
}

}  // namespace vkip_zoning
