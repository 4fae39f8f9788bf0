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

// The tracer's list is read and released here: its records come in blocks
// of this many rather than four, so a page of thousands of components takes
// a few allocations.
constexpr int kRecordBlock = 256;

// Words 0..14, 18 and 19 (both arrays) of a zeroed record.
inline void FillCommon(ObjectRecord& o, const ComponentRecord& r) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  o.left = r.left;
  o.top = r.top;
  o.right = r.right;
  o.bottom = r.bottom;
  o.area = w * h;
  o.height = h;
  o.width = w;
  o.aspect = static_cast<float>(h) / static_cast<float>(w);
  o.pixelCount = r.area;
  o.edges = r.edges;
  o.density = static_cast<float>(r.area) / static_cast<float>(w * h);
  o.largeHoles = r.largeHoles;
  o.smallHoles = r.smallHoles;
  o.holeFlag = r.classChanges;
  o.holePerimeter = r.holePerimeter;
  o.workWidth = w;
  o.workHeight = h;
}

// Brightness of a palette colour as the grey conversion computes it.
inline int Brightness(const RGBQUAD& q) { return (2 * q.rgbRed + 5 * q.rgbGreen + q.rgbBlue + 4) >> 3; }

}  // namespace

// The arrays come zero-filled from the allocator: a record only gets the
// words that are not zero.
void FillObjectFromComponent(ObjectRecord& o, const ComponentRecord& r) {
  FillCommon(o, r);
  SetObjectWord(o, 26, 0x7FFFFFFF);
  SetObjectWord(o, 27, 0x7FFFFFFF);
  o.checkBox = r.checkBox;
  o.chevronLeft = r.shape1;
  o.chevronRight = r.shape2;
  o.seedX = r.startX;
  o.seedY = r.startY;
}

void FillHoleFromComponent(ObjectRecord& o, const ComponentRecord& r) {
  FillCommon(o, r);
  SetObjectWord(o, 26, 0x7FFFFFFF);
  o.checkBox = r.checkBox;
}


int TraceObjectList(BitmapRecord* bitmap, int holes, int32_t* columnProfile, int32_t* rowProfile, int chevron,
                    ComponentRecord** first, ComponentRecord** chain, int* traced) {
  *first = nullptr;
  *chain = nullptr;
  *traced = 0;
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
  ComponentRecord* cursor = &anchor;
  int ok = 0;

  // A 1-bit page in the top-left view is read as it is: its two palette
  // entries give the classes the grey conversion of a copy would give.
  RGBQUAD pal[2] = {};
  if (bitmap->bitDepth == 8) {
    ok = vkip_trace::TraceBitmap(bitmap, traced, &cursor, chain, &stats, 1, holes, columnProfile, rowProfile, 0,
                                 chevron, kRecordBlock);
  } else if (bitmap->bitDepth == 1 && bitmap->viewCode == 1 && !(bitmap->stateFlags & VKB_STATE_DISPLAYWIN) &&
             ReadImagePalette(bitmap, 0, 2, pal) == 2) {
    const int c0 = Brightness(pal[0]) < 128 ? 0 : 1, c1 = Brightness(pal[1]) < 128 ? 0 : 1;
    vkip_trace::RowSource src{bitmap, vkip_trace::RowSource::kBits1, c0 == 1, c0};
    if (c0 == c1) src.kind = vkip_trace::RowSource::kConstant;
    ok = vkip_trace::TracePage(src, traced, &cursor, chain, &stats, 1, holes, columnProfile, rowProfile, 0, chevron,
                               kRecordBlock);
  } else {
    BitmapRecord copy;
    std::memset(&copy, 0, sizeof copy);
    const int rc = DuplicateImage(&copy, bitmap, VKB_BITMAP_RECORD_SIZE);
    if (rc != 1) {
      VK_FREE(cells);
      return rc;
    }
    ok = vkip_trace::TraceBitmap(&copy, traced, &cursor, chain, &stats, 1, holes, columnProfile, rowProfile, 0,
                                 chevron, kRecordBlock);
    FreeImageData(&copy);
  }
  VK_FREE(cells);
  if (!ok) {
    FreeComponentRecordBlocks(*chain);
    *chain = nullptr;
    *traced = 0;
    return VKIP_ERR_FAIL;
  }
  *first = anchor.next;
  return VKIP_OK;
}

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
  const int holesOn = holes != nullptr ? holeSwitch : 0;
  ComponentRecord* list = nullptr;
  ComponentRecord* chain = nullptr;
  int traced = 0;
  const int rc = TraceObjectList(bitmap, holesOn, columnProfile, rowProfile, chevron, &list, &chain, &traced);
  if (rc != VKIP_OK) return rc;
  if (traced > 20000) *tooMany = 1;
  if (traced == 0) {
    FreeComponentRecordBlocks(chain);
    return VKIP_OK;
  }

  // The list runs from the bottom of the page up; the arrays from the top
  // down. A first pass counts what is kept, the second fills the arrays
  // from their ends.
  const int m = std::min(width, height);
  const int limit = m < 500 ? 200 : m / 14;
  auto isHole = [&](const ComponentRecord& r) { return holesOn && r.classChanges == 1; };
  auto keepObject = [&](const ComponentRecord& r) {
    if (keepAll) return true;
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    if (h < 5 && filterMode != kObjectFilterNone) return false;
    if (std::max(w, h) > limit && filterMode == kObjectFilterSize) return false;
    return true;
  };
  auto keepHole = [&](const ComponentRecord& r) {
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    return w >= 60 || h >= 60 || keepSmallHoles != 0;
  };
  int kept = 0, keptHoles = 0, total = 0;
  {
    const ComponentRecord* r = list;
    for (int i = 0; i < traced && r != nullptr; ++i, r = r->next) {
      if (isHole(*r)) {
        keptHoles += keepHole(*r);
      } else if (keepObject(*r)) {
        ++kept;
        if (!keepAll) total += r->area;
      }
    }
  }
  ObjectRecord* first =
      kept > 0 ? static_cast<ObjectRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(kept), sizeof(ObjectRecord)))
               : nullptr;
  ObjectRecord* second =
      keptHoles > 0
          ? static_cast<ObjectRecord*>(VK_ALLOC_ZEROED(static_cast<size_t>(keptHoles), sizeof(ObjectRecord)))
          : nullptr;
  if ((kept > 0 && first == nullptr) || (keptHoles > 0 && second == nullptr)) {
    if (first) VK_FREE(first);
    if (second) VK_FREE(second);
    FreeComponentRecordBlocks(chain);
    return VKIP_ERR_FAIL;
  }
  {
    int o = kept, hl = keptHoles;
    const ComponentRecord* r = list;
    for (int i = 0; i < traced && r != nullptr; ++i, r = r->next) {
      if (isHole(*r)) {
        if (keepHole(*r)) FillHoleFromComponent(second[--hl], *r);
      } else if (keepObject(*r)) {
        FillObjectFromComponent(first[--o], *r);
      }
    }
  }
  FreeComponentRecordBlocks(chain);
  *records = first;
  *count = kept;
  if (holes) *holes = second;
  if (holeCount) *holeCount = keptHoles;
  if (pixelTotal) *pixelTotal = total;
  return VKIP_OK;
}
