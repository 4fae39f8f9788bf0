/* Object extraction data: the pools record, the validators every export of
 * the family runs on the records a caller hands back, and the release of
 * objects and of whole extraction data. */
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

template <class T>
inline uint32_t SizeField(const T* record) {
  return record->recordSize;
}

/* Gives every element of a doubly linked chain back, following pNext for at
 * most count elements; the next link is read before the element goes. */
template <class E>
void GiveBackChain(vkip::BufferedAllocator<E>& pool, E* head, uint32_t count) {
  E* e = head;
  for (uint32_t i = 0; i < count && e; ++i) {
    E* next = e->pNext;
    pool.GiveBack(e);
    e = next;
  }
}

// Takes the pointer by reference so that the owning object's field ends up null and a second call
// does nothing.
void ReleaseSegmentList(ExtractionPools* pools, ExObjSegmentList*& list) {
  if (!list) return;
  GiveBackChain(pools->segments, list->pHead, list->uCount);
  list->pHead = list->pTail = nullptr;
  list->uCount = 0;
  list->uTotalArea = 0;
  pools->segmentLists.GiveBack(list);
  list = nullptr;
}

/* The walk of FreeObjectChain: the objects still to release, and the last
 * of them, whose pNext the next list to release is chained onto. */
struct ReleaseWalk {
  ExObjObject* last;
  uint64_t remaining;
};

/* Hands the list's objects to the walk and gives the list record back. */
void ChainListIntoWalk(ExtractionPools* pools, ExObjObjectList*& list, ReleaseWalk& walk) {
  if (!list) return;
  // An empty list adds nothing to the walk, but its record still goes back to the pool below.
  if (list->uCount > 0 && list->pHead) {
    // Overwrites the link of the last pending object, so whatever followed it before is no longer
    // reachable from there.
    walk.last->pNext = list->pHead;
    walk.last = list->pTail ? list->pTail : list->pHead;
    walk.remaining += list->uCount;
  }
  list->pHead = list->pTail = nullptr;
  list->uCount = 0;
  pools->lists.GiveBack(list);
  list = nullptr;
}

}  // namespace

// The size written here is what ValidateExtractData and PoolsOfData compare before they use the
// pools.
void InitExtractionPools(ExtractionPools* pools) {
  std::memset(static_cast<void*>(pools), 0, sizeof *pools);
  pools->recordSize = VKIP_EXTRACTION_POOLS_SIZE;
  pools->objects.Init();
  pools->lists.Init();
  pools->points.Init();
  pools->outlines.Init();
  pools->results.Init();
  pools->segments.Init();
  pools->segmentLists.Init();
  pools->cacheNodes.Init();
  pools->workNodes.Init();
  pools->objectRefs.Init();
  pools->crossings.Init();
  pools->cracks.Init();
}

// Empties the pools but leaves the record itself allocated; FreeExtractData frees that afterwards.
// The query indexes are dropped first, while the pools still hold their records.
void DestroyExtractionPools(ExtractionPools* pools) {
  ForgetContentQueryIndexes(pools);
  pools->objects.Reset();
  pools->lists.Reset();
  pools->points.Reset();
  pools->outlines.Reset();
  pools->results.Reset();
  pools->segments.Reset();
  pools->segmentLists.Reset();
  pools->cacheNodes.Reset();
  pools->workNodes.Reset();
  pools->objectRefs.Reset();
  pools->crossings.Reset();
  pools->cracks.Reset();
}

/* ---------------------------------------------------------------- validators */

int ValidateSegmentList(const ExObjSegmentList* list) {
  if (!list) return VKIP_ERR_PARAM;
  if (SizeField(list) != VKIP_EXOBJ_SEGMENT_LIST_SIZE) return VKIP_ERR_SIZE;
  // Empty means head, tail and count are all zero. A count or tail without a head is refused on
  // the next line.
  if (list->pHead == nullptr && list->pTail == nullptr && list->uCount == 0) return VKIP_OK;
  if (!list->pHead) return VKIP_ERR_PARAM;
  if (SizeField(list->pHead) != VKIP_EXOBJ_SEGMENT_SIZE) return VKIP_ERR_SIZE;
  return VKIP_OK;
}

namespace {
/* The checks an object's own records get: outline size and both regions. */
int ValidateObjectRecords(const ExObjObject* o) {
  // Missing outlines and regions are acceptable; only those present are checked.
  if (o->pOutline && SizeField(o->pOutline) != VKIP_EXOBJ_OUTLINE_SIZE) return VKIP_ERR_SIZE;
  if (o->pRegionHorizontal) VKIP_TRY(ValidateSegmentList(o->pRegionHorizontal));
  if (o->pRegionVertical) VKIP_TRY(ValidateSegmentList(o->pRegionVertical));
  return VKIP_OK;
}
}  // namespace

// Looks at the head object alone, so the cost does not grow with the list. Neither later objects
// nor the head's own children are examined.
int ValidateObjectList(const ExObjObjectList* list) {
  if (!list) return VKIP_ERR_PARAM;
  if (SizeField(list) != VKIP_EXOBJ_LIST_SIZE) return VKIP_ERR_SIZE;
  if (list->pHead == nullptr && list->pTail == nullptr && list->uCount == 0) return VKIP_OK;
  if (!list->pHead) return VKIP_ERR_PARAM;
  if (SizeField(list->pHead) != VKIP_EXOBJ_OBJECT_SIZE) return VKIP_ERR_SIZE;
  return ValidateObjectRecords(list->pHead);
}

// The nested lists are looked at only on request, and then just one level down. A children list,
// when present, decides the result.
int ValidateObject(const ExObjObject* object, int checkLists) {
  if (!object) return VKIP_ERR_PARAM;
  if (SizeField(object) != VKIP_EXOBJ_OBJECT_SIZE) return VKIP_ERR_SIZE;
  VKIP_TRY(ValidateObjectRecords(object));
  if (checkLists) {
    if (object->pChildren) return ValidateObjectList(object->pChildren);
    if (object->pSiblings) return ValidateObjectList(object->pSiblings);
  }
  return VKIP_OK;
}

int ValidateExtractData(const ExObjData* data) {
  if (!data) return VKIP_ERR_PARAM;
  if (SizeField(data) != VKIP_EXOBJ_DATA_SIZE) return VKIP_ERR_SIZE;
  // Data without results is valid even when it has no pools, so this test has to precede the
  // pInternal check.
  if (!data->pHead && !data->pTail && data->uCount == 0) return VKIP_OK;
  if (!data->pInternal) return VKIP_ERR_PARAM;
  if (data->pInternal->recordSize != VKIP_EXTRACTION_POOLS_SIZE) return VKIP_ERR_SIZE;
  if (data->uCount == 0) return VKIP_OK;
  const ExObjResult* r = data->pHead;
  if (!r) return VKIP_ERR_PARAM;
  if (SizeField(r) != VKIP_EXOBJ_RESULT_SIZE || r->uReserved != 0) return VKIP_ERR_SIZE;
  // Only the first result is examined. Its lists may be null, as those for noise and containers
  // are unless they were asked for.
  for (const ExObjObjectList* l : {r->pObjects, r->pSmallNoise, r->pLargeNoise, r->pContainers})
    if (l) VKIP_TRY(ValidateObjectList(l));
  return VKIP_OK;
}

namespace {
int CheckOutline(const ExObjObject* o) {
  if (!o || !o->pOutline || !o->pOutline->pHead || o->pOutline->uCount == 0) return VKIP_ERR_PARAM;
  return VKIP_OK;
}
}  // namespace

// Requires a non-empty outline on the object and on all its descendants. An explicit stack
// replaces recursion, so deep nesting does not use up the call stack.
int ValidateOutlineTree(ExtractionPools* pools, const ExObjObject* object) {
  VKIP_TRY(CheckOutline(object));
  if (!object->pChildren) return VKIP_OK;
  /* Every descendant through the children lists, with a pooled stack. */
  ObjectRefList stack;
  // The stack draws its entries from the objectRefs pool, so the pools passed in must be
  // initialised.
  stack.Init(&pools->objectRefs);
  int r = PushObjectList(object->pChildren, &stack);
  while (r == VKIP_OK && !stack.Empty()) {
    ExObjObject* o = stack.PopTail();
    r = CheckOutline(o);
    if (r == VKIP_OK && o->pChildren) r = PushObjectList(o->pChildren, &stack);
  }
  // Needed after a failure too, because a bad outline ends the loop with entries still stacked.
  stack.Clear();
  return r;
}

// Expects a non-null data pointer, and writes the output only on success.
int PoolsOfData(ExObjData* data, ExtractionPools** pools) {
  if (!data->pInternal) return VKIP_ERR_PARAM;
  if (data->pInternal->recordSize != VKIP_EXTRACTION_POOLS_SIZE) return VKIP_ERR_SIZE;
  *pools = data->pInternal;
  return VKIP_OK;
}

/* ---------------------------------------------------------------- allocation */

ExObjObject* AllocExObjObject(ExtractionPools* pools) {
  ExObjObject* o = pools->objects.Allocate();
  if (!o) return nullptr;
  // FreeObjectChain tests the outline, region, list and user data pointers for null, so a new
  // object must start with all of them cleared.
  std::memset(static_cast<void*>(o), 0, sizeof *o);
  o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
  return o;
}

ExObjObjectList* AllocExObjObjectList(ExtractionPools* pools) {
  ExObjObjectList* l = pools->lists.Allocate();
  if (!l) return nullptr;
  std::memset(static_cast<void*>(l), 0, sizeof *l);
  l->recordSize = VKIP_EXOBJ_LIST_SIZE;
  return l;
}

// Builds the handle, its pools and a chain of results, each with its empty lists. The output is
// written only on success; on failure everything made so far is released.
int AllocExtractData(uint32_t flags, uint32_t resultCount, ExObjReleaseCallback release,
                     ExObjData** out) {
  auto* data = static_cast<ExObjData*>(VK_ALLOC_ZEROED(1, sizeof(ExObjData)));
  if (!data) return VKIP_ERR_FAIL;
  data->recordSize = VKIP_EXOBJ_DATA_SIZE;
  auto* pools = static_cast<ExtractionPools*>(VK_ALLOC_ZEROED(1, sizeof(ExtractionPools)));
  if (!pools) {
    VK_FREE(data);
    return VKIP_ERR_FAIL;
  }
  InitExtractionPools(pools);
  pools->pfnReleaseUserData = release;
  // Attached before the loop so that FreeExtractData can release a partly built handle.
  data->pInternal = pools;
  const bool keep = (flags & VKIP_EXOBJ_KEEP_NOISE) != 0;
  for (uint32_t i = 0; i < resultCount; ++i) {
    ExObjResult* r = pools->results.Allocate();
    if (!r) {
      FreeExtractData(&data);
      return VKIP_ERR_FAIL;
    }
    std::memset(static_cast<void*>(r), 0, sizeof *r);
    r->recordSize = VKIP_EXOBJ_RESULT_SIZE;
    // Appending at the tail keeps the results in creation order, which the colour engine relies on
    // when it pairs the k-th result with the k-th colour. Linking comes before the list
    // allocations, so the failure path finds this result as well.
    r->pPrev = data->pTail;
    if (data->pTail) data->pTail->pNext = r;
    else data->pHead = r;
    data->pTail = r;
    ++data->uCount;
    bool ok = (r->pObjects = AllocExObjObjectList(pools)) != nullptr;
    // The extra lists exist only when noise is kept and their own flag is set. Keep-noise with
    // small noise alone gives pObjects and pSmallNoise, and leaves the other two null.
    if (ok && keep && (flags & VKIP_EXOBJ_SMALL_NOISE))
      ok = (r->pSmallNoise = AllocExObjObjectList(pools)) != nullptr;
    if (ok && keep && (flags & VKIP_EXOBJ_LARGE_NOISE))
      ok = (r->pLargeNoise = AllocExObjObjectList(pools)) != nullptr;
    if (ok && keep && (flags & VKIP_EXOBJ_CONTAINERS))
      ok = (r->pContainers = AllocExObjObjectList(pools)) != nullptr;
    if (!ok) {
      FreeExtractData(&data);
      return VKIP_ERR_FAIL;
    }
  }
  *out = data;
  return VKIP_OK;
}

/* ---------------------------------------------------------------- release */

void FreeObjectChain(ExtractionPools* pools, ExObjObject* first, ExObjObject* last,
                     uint64_t count) {
  // Releases objects with everything below them in one loop, without recursion. Neighbours outside
  // the chain and the owning list's head, tail and count are not adjusted; that is left to the
  // caller.
  if (!pools || !first || count == 0) return;
  ReleaseWalk walk{last ? last : first, count};
  ExObjObject* o = first;
  // For a chain A, B where A has children C and D, handling A links B to C, makes D the last and
  // raises remaining from 2 to 4. The loop then releases A, B, C and D in turn.
  while (o && walk.remaining > 0) {
    if (o->pUserData) {
      // Called while the object still has its outline, regions and lists, so the callback receives
      // it whole.
      if (pools->pfnReleaseUserData) pools->pfnReleaseUserData(o);
      o->pUserData = nullptr;
    }
    if (ExObjOutlinePointList* outline = o->pOutline) {
      GiveBackChain(pools->points, outline->pHead, outline->uCount);
      outline->pHead = outline->pTail = nullptr;
      outline->uCount = 0;
      pools->outlines.GiveBack(outline);
      o->pOutline = nullptr;
    }
    ReleaseSegmentList(pools, o->pRegionHorizontal);
    ReleaseSegmentList(pools, o->pRegionVertical);
    /* When o is the walk's last object its own pNext takes the lists' head,
     * so the walk goes on into them either way. */
    ChainListIntoWalk(pools, o->pChildren, walk);
    ChainListIntoWalk(pools, o->pSiblings, walk);
    // Read after the lists are chained on, which may have changed pNext, and before the object
    // goes back to the pool. At zero the link is not followed, so a chain that continues past
    // count is left alone.
    ExObjObject* next = --walk.remaining > 0 ? o->pNext : nullptr;
    pools->objects.GiveBack(o);
    o = next;
  }
}

// Accepts a null pointer or an already released handle, and nulls the caller's pointer at the end.
void FreeExtractData(ExObjData** data) {
  if (!data || !*data) return;
  ExObjData* d = *data;
  if (ExtractionPools* pools = d->pInternal) {
    /* Resetting the pools releases every record at once; the walk that
     * gives the objects back one by one is needed only to hand their user
     * data to the release callback. */
    for (ExObjResult* r = pools->pfnReleaseUserData ? d->pHead : nullptr; r; r = r->pNext) {
      // The result records stay in their pool during this walk, which is why the loop can still
      // read r->pNext after the lists are gone.
      for (ExObjObjectList** l : {&r->pContainers, &r->pLargeNoise, &r->pObjects, &r->pSmallNoise}) {
        ExObjObjectList* list = *l;
        if (!list) continue;
        FreeObjectChain(pools, list->pHead, list->pTail, list->uCount);
        list->pHead = list->pTail = nullptr;
        list->uCount = 0;
        pools->lists.GiveBack(list);
        *l = nullptr;
      }
    }
    // Has to follow the walk, since the objects, their outlines and the results all live in these
    // pools.
    DestroyExtractionPools(pools);
    VK_FREE(pools);
  }
  VK_FREE(d);
  *data = nullptr;
}

VKIP_API(int) V_ExtractObjects_FreeData(ExObjData** data) {
  if (!data) return VKIP_ERR_PARAM;
  // A null handle is an error here, unlike in FreeExtractData. When validation fails, nothing is
  // released and the caller's pointer is unchanged.
  VKIP_TRY(ValidateExtractData(*data));
  FreeExtractData(data);
  return VKIP_OK;
}
