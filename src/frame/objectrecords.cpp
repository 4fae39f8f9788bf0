// Object records: the components of a page as one flat array of 452-byte
// records, optionally filtered by size, with the holes in a second array.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_objects.h"
#include "vkipcore_tracewalk.h"
#include "vkipcore_utils.h"

namespace {

// Component words 0..12 and 16..18 of one traced outline.
struct ObjectItem {
  int32_t word[13];
  int32_t checkBox, shape1, shape2;
};
static_assert(sizeof(ObjectItem) == 64, "ObjectItem is 64 bytes");

void ToItem(const ComponentRecord& r, ObjectItem& it) {
  const int32_t w[13] = {r.left,     r.top,          r.right,         r.bottom, r.edges,
                         r.area,     r.largeHoles,   r.smallHoles,    r.classChanges,
                         r.holePerimeter, r.junctions, r.startX,       r.startY};
  std::memcpy(it.word, w, sizeof w);
  it.checkBox = r.checkBox;
  it.shape1 = r.shape1;
  it.shape2 = r.shape2;
}

// Words 0..14, 18 and 19 (both arrays).
void FillCommon(ObjectRecord& o, const ObjectItem& it) {
  const int w = it.word[2] - it.word[0] + 1, h = it.word[3] - it.word[1] + 1;
  o.left = it.word[0];
  o.top = it.word[1];
  o.right = it.word[2];
  o.bottom = it.word[3];
  o.area = w * h;
  o.height = h;
  o.width = w;
  o.aspect = static_cast<float>(h) / static_cast<float>(w);
  o.pixelCount = it.word[5];
  o.edges = it.word[4];
  o.density = static_cast<float>(it.word[5]) / static_cast<float>(w * h);
  o.largeHoles = it.word[6];
  o.smallHoles = it.word[7];
  o.holeFlag = it.word[8];
  o.holePerimeter = it.word[9];
  o.workWidth = w;
  o.workHeight = h;
}

void FillObject(ObjectRecord& o, const ObjectItem& it) {
  FillCommon(o, it);
  o.removed = 0;
  SetObjectWord(o, 26, 0x7FFFFFFF);
  SetObjectWord(o, 27, 0x7FFFFFFF);
  o.checkBox = it.checkBox;
  o.chevronLeft = it.shape1;
  o.chevronRight = it.shape2;
  o.seedX = it.word[11];
  o.seedY = it.word[12];
}

void FillHole(ObjectRecord& o, const ObjectItem& it) {
  FillCommon(o, it);
  SetObjectWord(o, 26, 0x7FFFFFFF);
  o.checkBox = it.checkBox;
}

// Brightness of a palette colour as the grey conversion computes it.
inline int Brightness(const RGBQUAD& q) { return (2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3; }

}  // namespace

int CollectObjectRecords(BitmapRecord* bitmap, ObjectRecord** records, int* count, ObjectRecord** holes,
                         int* holeCount, int /*reserved*/, int* pixelTotal, int holeSwitch, int* tooMany,
                         int filterMode, int32_t* columnProfile, int32_t* rowProfile, int keepAll,
                         int keepSmallHoles, int chevron) {
  if (records) *records = nullptr;
  if (count) *count = 0;
  if (holes) *holes = nullptr;
  if (holeCount) *holeCount = 0;
  if (records == nullptr || count == nullptr || tooMany == nullptr) return VKIP_ERR_PARAM;
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOTALLOC;

  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  TraceStatistics stats;
  std::memset(&stats, 0, sizeof stats);
  stats.cellsAcross = static_cast<int32_t>(std::ceil(static_cast<float>(width) * 0.0625f));
  stats.cellsDown = static_cast<int32_t>(std::ceil(static_cast<float>(height) * 0.0625f));
  const size_t cellCount = static_cast<size_t>(std::max(stats.cellsAcross, 0)) *
                           static_cast<size_t>(std::max(stats.cellsDown, 0));
  uint8_t* cells = static_cast<uint8_t*>(VK_ALLOC_ZEROED(std::max<size_t>(cellCount, 1), 1));
  if (cells == nullptr) return VKIP_ERR_FAIL;
  stats.pageWidth = width;
  stats.pageHeight = height;
  stats.lastCell = static_cast<int32_t>(cellCount) - 1;
  stats.cells = cells;
  stats.keepTiny = 1;

  TraceWorkRecord anchor;
  std::memset(&anchor, 0, sizeof anchor);
  const int holesOn = holes != nullptr ? holeSwitch : 0;
  ComponentRecord* cursor = &anchor;
  ComponentRecord* chain = nullptr;
  int traced = 0;
  int ok = 0;

  // A 1-bit page in the top-left view is read as it is: its two palette
  // entries give the classes the grey conversion of a copy would give.
  RGBQUAD pal[2] = {};
  if (bitmap->bitDepth == 8) {
    ok = FindComponentRects(bitmap, &traced, &cursor, &chain, 0, &stats, 1, holesOn, columnProfile,
                            rowProfile, 0, chevron);
  } else if (bitmap->bitDepth == 1 && bitmap->viewCode == 1 && !(bitmap->stateFlags & VKB_STATE_DISPLAYWIN) &&
             ReadImagePalette(bitmap, 0, 2, pal) == 2) {
    const int c0 = Brightness(pal[0]) < 128 ? 0 : 1, c1 = Brightness(pal[1]) < 128 ? 0 : 1;
    vkip_trace::RowSource src{bitmap, vkip_trace::RowSource::kBits1, c0 == 1, c0};
    if (c0 == c1) src.kind = vkip_trace::RowSource::kConstant;
    ok = vkip_trace::TracePage(src, &traced, &cursor, &chain, &stats, 1, holesOn, columnProfile, rowProfile,
                               0, chevron);
  } else {
    BitmapRecord copy;
    std::memset(&copy, 0, sizeof copy);
    const int rc = DuplicateImage(&copy, bitmap, VKB_BITMAP_RECORD_SIZE);
    if (rc != 1) {
      VK_FREE(cells);
      return rc;
    }
    ok = FindComponentRects(&copy, &traced, &cursor, &chain, 0, &stats, 1, holesOn, columnProfile,
                            rowProfile, 0, chevron);
    FreeImageData(&copy);
  }
  VK_FREE(cells);
  if (!ok) {
    FreeComponentRecordBlocks(chain);
    return VKIP_ERR_FAIL;
  }
  if (traced > 20000) *tooMany = 1;
  if (traced == 0) {
    FreeComponentRecordBlocks(chain);
    return VKIP_OK;
  }

  ObjectItem* items = static_cast<ObjectItem*>(VK_ALLOC(static_cast<size_t>(traced) + 5, sizeof(ObjectItem)));
  if (items == nullptr) {
    FreeComponentRecordBlocks(chain);
    return VKIP_ERR_FAIL;
  }
  // The list runs from the bottom of the page up; the items from the top down.
  const ComponentRecord* r = anchor.next;
  for (int i = traced - 1; i >= 0 && r != nullptr; --i, r = r->next) ToItem(*r, items[i]);
  FreeComponentRecordBlocks(chain);

  int objects = 0, holeItems = 0;
  for (int i = 0; i < traced; ++i) {
    if (holesOn && items[i].word[8] == 1) ++holeItems;
    else ++objects;
  }
  ObjectRecord* first = objects > 0
                            ? static_cast<ObjectRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(objects), sizeof(ObjectRecord)))
                            : nullptr;
  if (objects > 0 && first == nullptr) {
    VK_FREE(items);
    return VKIP_ERR_FAIL;
  }
  ObjectRecord* second = nullptr;
  if (holesOn && holeItems > 0) {
    second = static_cast<ObjectRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(holeItems), sizeof(ObjectRecord)));
    if (second == nullptr) {
      if (first) VK_FREE(first);
      VK_FREE(items);
      return VKIP_ERR_FAIL;
    }
  }

  const int m = std::min(width, height);
  const int limit = m < 500 ? 200 : m / 14;
  int kept = 0, total = 0;
  for (int i = 0; i < traced; ++i) {
    const ObjectItem& it = items[i];
    if (holesOn && it.word[8] == 1) continue;
    if (!keepAll) {
      const int w = it.word[2] - it.word[0] + 1, h = it.word[3] - it.word[1] + 1;
      if (h < 5 && filterMode != kObjectFilterNone) continue;
      if (std::max(w, h) > limit && filterMode == kObjectFilterSize) continue;
      total += it.word[5];
    }
    FillObject(first[kept++], it);
  }
  int keptHoles = 0;
  if (second) {
    for (int i = 0; i < traced; ++i) {
      const ObjectItem& it = items[i];
      if (it.word[8] != 1) continue;
      const int w = it.word[2] - it.word[0] + 1, h = it.word[3] - it.word[1] + 1;
      if (w >= 60 || h >= 60 || keepSmallHoles) FillHole(second[keptHoles++], it);
    }
  }
  VK_FREE(items);
  if (kept == 0 && first) {
    VK_FREE(first);
    first = nullptr;
  }
  if (keptHoles == 0 && second) {
    VK_FREE(second);
    second = nullptr;
  }
  *records = first;
  *count = kept;
  if (holes) *holes = second;
  if (holeCount) *holeCount = keptHoles;
  if (pixelTotal) *pixelTotal = total;
  return VKIP_OK;
}
