/* Removal of objects from one list by the size of their bounds: too small
 * or too large objects, or, inverted, everything between the two limits.
 * Removed objects are released or handed back in a new list. */
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

struct FilterContext {
  uint32_t flags;
  ExtractionPools* pools;
  ExObjObjectList* removed; /* null: release what goes */
  int32_t small;            /* -1: no limit */
  int32_t large;
};

int FilterObjectListBySize(ExObjObjectList* list, const FilterContext& f) {
  if (f.small < 0 && f.large < 0 && !(f.flags & VKIP_FILTER_INVERT_RANGE)) return VKIP_OK;
  ExObjObject* o = list->pHead;
  while (o) {
    ExObjObject* next = o->pNext;
    const RECT& b = o->rcTotalBounds;
    const int64_t w = static_cast<int64_t>(b.right) - b.left, h = static_cast<int64_t>(b.bottom) - b.top;
    const bool small = f.small >= 0 && w <= f.small && h <= f.small;
    const bool large = f.large >= 0 && (w > f.large || h > f.large);
    const bool out = (f.flags & VKIP_FILTER_INVERT_RANGE) ? !(small || large) : (small || large);
    if (out) {
      UnlinkObject(list, o);
      if (f.removed) LinkObject(f.removed, o, nullptr, 0);
      else FreeObjectChain(f.pools, o, o, 1);
    }
    o = next;
  }
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_ExtractObjects_FilterList(ExObjData* data, ExObjObjectList* list,
                                          FilterListOptions* options) {
  VKIP_TRY(ValidateExtractData(data));
  if (!list) return VKIP_ERR_PARAM;
  VKIP_TRY(ValidateObjectList(list));
  VKIP_TRY(vkip::CheckOptionRecord(options, VKIP_FILTER_LIST_OPTIONS_SIZE, VKIP_ERR_PARAM));
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  /* The holder record the filter's context lives in. */
  ExObjResult* holder = pools->results.Allocate();
  if (!holder) return VKIP_ERR_FAIL;
  std::memset(static_cast<void*>(holder), 0, sizeof *holder);
  holder->recordSize = VKIP_EXOBJ_RESULT_SIZE;
  FilterContext f{options->flags, pools, nullptr,
                  options->_SmallObjectThreshold < 0 ? -1 : options->_SmallObjectThreshold,
                  options->_LargeObjectThreshold < 0 ? -1 : options->_LargeObjectThreshold};
  int r = VKIP_OK;
  if (f.small >= 0 && f.large >= 0 && f.large < f.small) r = VKIP_ERR_PARAM;
  if (r == VKIP_OK && (f.flags & VKIP_FILTER_REPORT_REMOVED)) {
    f.removed = AllocExObjObjectList(pools);
    if (!f.removed) r = VKIP_ERR_FAIL;
  }
  if (r == VKIP_OK) r = FilterObjectListBySize(list, f);
  if (r == VKIP_OK && f.removed) options->_RemovedObjects = f.removed;
  else if (f.removed) pools->lists.GiveBack(f.removed);
  pools->results.GiveBack(holder);
  return r;
}
