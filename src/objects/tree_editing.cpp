/* Object tree editing: adding copies of a template, moving objects between
 * lists or under other objects, and removing objects with everything they
 * own. Every check runs before anything changes (only a missing child or
 * sibling list of a target may be created and stay empty). Besides the
 * record checks, an object must belong to the list given with it, a target
 * to the list it anchors in, and a move must not put an object into its own
 * subtree: any of these would corrupt the lists or make a cycle. */
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

/* 1 when list is one of the lists (children or siblings) at or below
 * object's own, or target one of the objects in them; 0 when not; -1 when
 * the work list cannot grow. */
int SubtreeReaches(ExtractionPools* pools, ExObjObject* object, const ExObjObjectList* list,
                   const ExObjObject* target) {
  ObjectRefList stack;
  stack.Init(&pools->objectRefs);
  int found = 0;
  if (stack.Append(object) != VKIP_OK) return VKIP_ERR_FAIL;
  while (!stack.Empty() && !found) {
    ExObjObject* o = stack.PopTail();
    for (const ExObjObjectList* l : {o->pChildren, o->pSiblings}) {
      if (!l || found) continue;
      if (list && l == list) {
        found = 1;
        break;
      }
      ExObjObject* m = l->pHead;
      for (uint32_t i = 0; i < l->uCount && m; ++i, m = m->pNext) {
        if (target && m == target) {
          found = 1;
          break;
        }
        if ((m->pChildren || m->pSiblings) && stack.Append(m) != VKIP_OK) {
          stack.Clear();
          return VKIP_ERR_FAIL;
        }
      }
    }
  }
  stack.Clear();
  return found;
}

/* -13 when the move would put object inside its own subtree. */
int CheckNotIntoOwnSubtree(ExtractionPools* pools, ExObjObject* object,
                           ExObjObjectList* destination, ExObjObject* target, uint8_t position) {
  const ExObjObjectList* list = nullptr;
  const ExObjObject* anchor = nullptr;
  if (position <= VKIP_EXOBJ_BEFORE) list = destination;
  else if (position <= VKIP_EXOBJ_AS_SIBLING) anchor = target;
  if (!list && !anchor) return VKIP_OK; /* refused later by ResolveInsertTarget */
  const int r = SubtreeReaches(pools, object, list, anchor);
  if (r < 0) return r;
  return r ? VKIP_ERR_PARAM : VKIP_OK;
}

}  // namespace

bool ListHoldsObject(const ExObjObjectList* list, const ExObjObject* object) {
  if (!list || !object) return false;
  const ExObjObject* o = list->pHead;
  for (uint32_t i = 0; i < list->uCount && o; ++i, o = o->pNext)
    if (o == object) return true;
  return false;
}

void LinkObject(ExObjObjectList* list, ExObjObject* object, ExObjObject* target, int before) {
  if (list->uCount == 0 || !list->pHead) {
    object->pPrev = object->pNext = nullptr;
    list->pHead = list->pTail = object;
    list->uCount = 1;
    return;
  }
  if (before) {
    if (!target) {
      object->pPrev = nullptr;
      object->pNext = list->pHead;
      list->pHead->pPrev = object;
      list->pHead = object;
    } else {
      object->pPrev = target->pPrev;
      object->pNext = target;
      if (target->pPrev) target->pPrev->pNext = object;
      else list->pHead = object;
      target->pPrev = object;
    }
  } else {
    if (!target) {
      object->pPrev = list->pTail;
      object->pNext = nullptr;
      list->pTail->pNext = object;
      list->pTail = object;
    } else {
      object->pNext = target->pNext;
      object->pPrev = target;
      if (target->pNext) target->pNext->pPrev = object;
      else list->pTail = object;
      target->pNext = object;
    }
  }
  ++list->uCount;
}

void UnlinkObject(ExObjObjectList* list, ExObjObject* object) {
  if (list->pHead == object) {
    list->pHead = object->pNext;
    if (list->pHead) list->pHead->pPrev = nullptr;
  } else {
    if (object->pPrev) object->pPrev->pNext = object->pNext;
    if (object->pNext) object->pNext->pPrev = object->pPrev;
  }
  if (list->pTail == object) list->pTail = object->pPrev;
  object->pPrev = object->pNext = nullptr;
  --list->uCount;
}

int ResolveInsertTarget(ExtractionPools* pools, ExObjObjectList** list, ExObjObject* object,
                        ExObjObject* target, uint8_t* position) {
  if (!list || !position) return VKIP_ERR_PARAM;
  VKIP_TRY(ValidateObject(object, 1));
  if (*position > VKIP_EXOBJ_AS_SIBLING) return VKIP_ERR_PARAM;
  if (*position <= VKIP_EXOBJ_BEFORE) {
    if (!*list) return VKIP_ERR_PARAM;
    if ((*list)->recordSize != VKIP_EXOBJ_LIST_SIZE) return VKIP_ERR_SIZE;
    if (target) {
      if (target->recordSize != VKIP_EXOBJ_OBJECT_SIZE) return VKIP_ERR_SIZE;
      if (target == object) return VKIP_ERR_PARAM;
      /* An anchor outside the list would splice the two lists together. */
      if (!ListHoldsObject(*list, target)) return VKIP_ERR_PARAM;
    }
    return VKIP_OK;
  }
  if (!target) return VKIP_ERR_PARAM;
  if (target->recordSize != VKIP_EXOBJ_OBJECT_SIZE) return VKIP_ERR_SIZE;
  if (target == object) return VKIP_ERR_PARAM;
  ExObjObjectList*& own = *position == VKIP_EXOBJ_AS_CHILD ? target->pChildren : target->pSiblings;
  if (!own) {
    own = AllocExObjObjectList(pools);
    if (!own) return VKIP_ERR_FAIL;
  }
  VKIP_TRY(ValidateObjectList(own));
  *list = own;
  *position = VKIP_EXOBJ_AFTER;
  return VKIP_OK;
}

VKIP_API(int) V_ExtractObjects_AddObject(ExObjData* data, ExObjObjectList* list,
                                         ExObjObject* templ, ExObjObject* target, int position,
                                         ExObjObject** created) {
  VKIP_TRY(ValidateExtractData(data));
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  uint8_t pos = static_cast<uint8_t>(position & 0xFF);
  ExObjObject* anchor = pos <= VKIP_EXOBJ_BEFORE ? target : nullptr;
  VKIP_TRY(ResolveInsertTarget(pools, &list, templ, target, &pos));
  if (templ->pPrev || templ->pNext || templ->pOutline || templ->pRegionHorizontal ||
      templ->pRegionVertical || templ->pChildren || templ->pSiblings)
    return VKIP_ERR_PARAM;
  ExObjObject* o = pools->objects.Allocate();
  if (!o) return VKIP_ERR_FAIL;
  std::memcpy(static_cast<void*>(o), templ, sizeof *o);
  LinkObject(list, o, anchor, (position & 0xFF) == VKIP_EXOBJ_BEFORE);
  if (created) *created = o;
  return VKIP_OK;
}

VKIP_API(int) V_ExtractObjects_MoveObject(ExObjData* data, ExObjObjectList* source,
                                          ExObjObject* object, ExObjObjectList* destination,
                                          ExObjObject* target, int position) {
  VKIP_TRY(ValidateExtractData(data));
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  VKIP_TRY(ValidateObjectList(source));
  VKIP_TRY(ValidateObject(object, 1));
  if (!ListHoldsObject(source, object)) return VKIP_ERR_PARAM;
  uint8_t pos = static_cast<uint8_t>(position & 0xFF);
  VKIP_TRY(CheckNotIntoOwnSubtree(pools, object, destination, target, pos));
  ExObjObject* anchor = pos <= VKIP_EXOBJ_BEFORE ? target : nullptr;
  VKIP_TRY(ResolveInsertTarget(pools, &destination, object, target, &pos));
  UnlinkObject(source, object);
  LinkObject(destination, object, anchor, (position & 0xFF) == VKIP_EXOBJ_BEFORE);
  return VKIP_OK;
}

VKIP_API(int) V_ExtractObjects_RemoveObject(ExObjData* data, ExObjObjectList* list,
                                            ExObjObject* object) {
  VKIP_TRY(ValidateExtractData(data));
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  VKIP_TRY(ValidateObjectList(list));
  if (!ListHoldsObject(list, object)) return VKIP_ERR_PARAM;
  UnlinkObject(list, object);
  FreeObjectChain(pools, object, object, 1);
  return VKIP_OK;
}
