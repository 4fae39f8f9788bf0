/* Post-passes of an extraction result: the container search (objects that
 * merely enclose many others, such as frames and boxes, move to pContainers
 * and what they held is promoted), the table test of table mode, and the
 * finishing of the lists (child counts, flattening, reading order). All
 * walks use pooled work lists: deep trees cannot exhaust the stack. */
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

void SpliceObjectList(ExObjObjectList* source, ExObjObjectList* destination, ExObjObject* object) {
  if (!source || source == destination || source->uCount == 0 || !source->pHead) return;
  if (destination->uCount == 0 || !destination->pHead) {
    destination->pHead = source->pHead;
    destination->pTail = source->pTail;
    destination->uCount = source->uCount;
  } else if (!object || object == destination->pTail) {
    destination->pTail->pNext = source->pHead;
    source->pHead->pPrev = destination->pTail;
    destination->pTail = source->pTail;
    destination->uCount += source->uCount;
  } else {
    ExObjObject* after = object->pNext;
    object->pNext = source->pHead;
    source->pHead->pPrev = object;
    source->pTail->pNext = after;
    after->pPrev = source->pTail;
    destination->uCount += source->uCount;
  }
  source->pHead = source->pTail = nullptr;
  source->uCount = 0;
}

int PushObjectList(const ExObjObjectList* list, ObjectRefList* work) {
  if (!list) return VKIP_OK;
  ExObjObject* o = list->pHead;
  for (uint32_t i = 0; i < list->uCount && o; ++i, o = o->pNext)
    if (work->Append(o) != VKIP_OK) return VKIP_ERR_FAIL;
  return VKIP_OK;
}

namespace {

/* A container goes to pContainers when the result keeps them, else it is
 * released (with whatever children it still has). */
void StoreContainer(ExtractionContext* c, ExObjObject* o) {
  if (ExObjObjectList* keep = c->result->pContainers) LinkObject(keep, o, nullptr, 0);
  else FreeObjectChain(c->pools, o, o, 1);
}

/* Moves all children of o to the end of list and drops o's children list. */
void PromoteChildren(ExtractionContext* c, ExObjObject* o, ExObjObjectList* list) {
  if (!o->pChildren) return;
  SpliceObjectList(o->pChildren, list, nullptr);
  c->pools->lists.GiveBack(o->pChildren);
  o->pChildren = nullptr;
}

/* Descendants of o, counted breadth-wise until the count reaches limit.
 * -1 when the work list cannot grow. */
int64_t CountDescendants(ExtractionContext* c, ExObjObject* o, uint32_t limit) {
  ObjectRefList work;
  work.Init(&c->pools->objectRefs);
  if (work.Append(o) != VKIP_OK) return -1;
  uint64_t count = 0;
  while (!work.Empty() && count < limit) {
    ExObjObject* e = work.PopTail();
    if (!e->pChildren) continue;
    count += e->pChildren->uCount;
    if (PushObjectList(e->pChildren, &work) != VKIP_OK) {
      work.Clear();
      return -1;
    }
  }
  work.Clear();
  return static_cast<int64_t>(count);
}

bool IsTable(const ExtractionContext* c, const ExObjObject* o) {
  const RECT& b = o->rcTotalBounds;
  const int64_t w = static_cast<int64_t>(b.right) - b.left, h = static_cast<int64_t>(b.bottom) - b.top;
  if (c->tableSizeThreshold != -1 && (w < c->tableSizeThreshold || h < c->tableSizeThreshold)) return false;
  const int64_t area = w * h;
  if (area <= 0) return false;
  int64_t covered = 0;
  if (const ExObjObjectList* cells = o->pChildren) {
    const ExObjObject* k = cells->pHead;
    for (uint32_t i = 0; i < cells->uCount && k; ++i, k = k->pNext) {
      const RECT& r = k->rcTotalBounds;
      covered += (static_cast<int64_t>(r.right) - r.left) * (static_cast<int64_t>(r.bottom) - r.top);
    }
  }
  const double freeShare = static_cast<double>(area - covered) / static_cast<double>(area);
  return c->tableMaxBorder >= freeShare;
}

/* Stable merge sort of a list by (top, left) along the next links, then
 * the back links and the tail rebuilt. */
bool Before(const ExObjObject* a, const ExObjObject* b) {
  if (a->rcTotalBounds.top != b->rcTotalBounds.top) return a->rcTotalBounds.top < b->rcTotalBounds.top;
  return a->rcTotalBounds.left < b->rcTotalBounds.left;
}

void SortReadingOrder(ExObjObjectList* list) {
  ExObjObject* head = list->pHead;
  list->pTail->pNext = nullptr;
  for (uint64_t width = 1;; width *= 2) {
    ExObjObject* rest = head;
    ExObjObject* newHead = nullptr;
    ExObjObject* tail = nullptr;
    int merges = 0;
    while (rest) {
      ++merges;
      ExObjObject* a = rest;
      uint64_t na = 0;
      ExObjObject* b = rest;
      while (b && na < width) {
        b = b->pNext;
        ++na;
      }
      uint64_t nb = width;
      while (na > 0 || (nb > 0 && b)) {
        ExObjObject* take;
        if (na == 0) {
          take = b;
          b = b->pNext;
          --nb;
        } else if (nb == 0 || !b || !Before(b, a)) {
          take = a;
          a = a->pNext;
          --na;
        } else {
          take = b;
          b = b->pNext;
          --nb;
        }
        if (tail) tail->pNext = take;
        else newHead = take;
        tail = take;
      }
      rest = b;
    }
    tail->pNext = nullptr;
    head = newHead;
    if (merges <= 1) break;
  }
  ExObjObject* prev = nullptr;
  for (ExObjObject* o = head; o; o = o->pNext) {
    o->pPrev = prev;
    prev = o;
  }
  list->pHead = head;
  list->pTail = prev;
}

}  // namespace

int FindContainers(ExtractionContext* c) {
  ExObjObjectList* top = c->result->pObjects;
  if (!top || top->uCount == 0 || !top->pHead) return VKIP_OK;
  const uint32_t minimum = static_cast<uint32_t>(c->containerMinCount);
  ObjectRefList stack;
  stack.Init(&c->pools->objectRefs);
  int r = VKIP_OK;
  if (stack.Append(top->pHead) != VKIP_OK) return VKIP_ERR_FAIL;
  while (!stack.Empty()) {
    ExObjObject* e = stack.PopTail();
    if (e) {
      /* Open it: its first child (or the end marker) is examined first. */
      ExObjObject* first = e->pChildren ? e->pChildren->pHead : nullptr;
      if (stack.Append(e) != VKIP_OK || stack.Append(first) != VKIP_OK) {
        r = VKIP_ERR_FAIL;
        break;
      }
      continue;
    }
    if (stack.Empty()) break;
    ExObjObject* o = stack.PopTail(); /* its children are done */
    ExObjObjectList* holding = stack.Empty() ? top : stack.tail->value->pChildren;
    const bool container = o->pChildren ? o->pChildren->uCount >= minimum : minimum == 0;
    ExObjObject* next;
    if (container) {
      PromoteChildren(c, o, holding);
      next = o->pNext;
      UnlinkObject(holding, o);
      StoreContainer(c, o);
    } else {
      next = o->pNext;
    }
    if (stack.Append(next) != VKIP_OK) {
      r = VKIP_ERR_FAIL;
      break;
    }
  }
  stack.Clear();
  return r;
}

int FindContainersAndTables(ExtractionContext* c) {
  ExObjObjectList* top = c->result->pObjects;
  if (!top || top->uCount == 0) return VKIP_OK;
  const uint32_t minimum = static_cast<uint32_t>(c->containerMinCount);
  ObjectRefList work;
  work.Init(&c->pools->objectRefs);
  int r = PushObjectList(top, &work);
  while (r == VKIP_OK && !work.Empty()) {
    ExObjObject* o = work.PopTail();
    if (!o->pChildren) {
      if (minimum == 0) {
        UnlinkObject(top, o);
        StoreContainer(c, o);
      }
      continue;
    }
    const int64_t count = CountDescendants(c, o, minimum);
    if (count < 0) {
      r = VKIP_ERR_FAIL;
      break;
    }
    if (static_cast<uint64_t>(count) < minimum) continue;
    UnlinkObject(top, o);
    if ((c->flags & VKIP_EXOBJ_TABLES) && IsTable(c, o)) {
      /* The table keeps its cells; what the cells hold is promoted. */
      ExObjObject* cell = o->pChildren->pHead;
      for (uint32_t i = 0, n = o->pChildren->uCount; i < n && cell; ++i, cell = cell->pNext) {
        if (!cell->pChildren) continue;
        if (PushObjectList(cell->pChildren, &work) != VKIP_OK) {
          r = VKIP_ERR_FAIL;
          break;
        }
        PromoteChildren(c, cell, top);
      }
    } else {
      if (PushObjectList(o->pChildren, &work) != VKIP_OK) r = VKIP_ERR_FAIL;
      else PromoteChildren(c, o, top);
    }
    StoreContainer(c, o);
  }
  work.Clear();
  return r;
}

void FinishObjectList(ExtractionContext* c, ExObjObjectList* list) {
  if (!list) return;
  if (c->flags & VKIP_EXOBJ_TREE) {
    for (ExObjObject* o = list->pHead; o; o = o->pNext) {
      if (!o->pChildren) continue;
      o->uImmediateChildCount = o->pChildren->uCount;
      if (c->flags & VKIP_EXOBJ_FLATTEN) {
        SpliceObjectList(o->pChildren, list, o);
        c->pools->lists.GiveBack(o->pChildren);
        o->pChildren = nullptr;
      }
    }
  }
  if ((c->flags & VKIP_EXOBJ_SORT) && list->uCount >= 2) SortReadingOrder(list);
}

void FinishResult(ExtractionContext* c) {
  ExObjResult* res = c->result;
  FinishObjectList(c, res->pContainers);
  FinishObjectList(c, res->pLargeNoise);
  FinishObjectList(c, res->pObjects);
  FinishObjectList(c, res->pSmallNoise);
}
