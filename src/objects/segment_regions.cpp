/* Run regions of objects: per row (horizontal) or per column (vertical) the
 * intervals an object covers, counting the objects inside its holes and
 * leaving the holes out. The runs follow from the outlines of the object,
 * its children and its siblings: each crack across the line direction is a
 * crossing (a run's first or last pixel), gathered in one sorted list per
 * line; no image access and no flood fill. */
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

/* A crossing's value: c + 1 for a start at c, -c for an end at c. */
inline bool IsStart(int32_t v) { return v > 0; }
inline int32_t Coordinate(int32_t v) { return v > 0 ? v - 1 : -v; }

/* The per-line lists of one call: grown as needed, reused across objects. */
struct CrossingLines {
  ExtractionPools* pools;
  CrossingList* lists = nullptr;
  size_t capacity = 0;
  size_t used = 0;

  ~CrossingLines() {
    for (size_t i = 0; i < used; ++i) lists[i].Clear();
    if (lists) VK_FREE(lists);
    pools->crossings.Reset();
  }
  /* n empty lists. 1 or -1. */
  int Ensure(size_t n) {
    for (size_t i = 0; i < used; ++i) lists[i].Clear();
    if (n > capacity) {
      void* grown = VK_REALLOC_KEEP(lists, capacity * sizeof(CrossingList), n * sizeof(CrossingList));
      if (!grown) {
        used = 0;
        return VKIP_ERR_FAIL;
      }
      lists = static_cast<CrossingList*>(grown);
      capacity = n;
    }
    for (size_t i = 0; i < n; ++i) lists[i].Init(&pools->crossings);
    used = n;
    return VKIP_OK;
  }
};

/* Inserts a crossing into a sorted line: an equal coordinate stays a start
 * only when both are starts, otherwise it becomes an end. */
int InsertCrossing(CrossingList& line, int32_t value) {
  const int32_t c = Coordinate(value);
  vkip::PooledNode<int32_t>* n = line.head;
  while (n && Coordinate(n->value) < c) n = n->pNext;
  if (n && Coordinate(n->value) == c) {
    if (!(IsStart(n->value) && IsStart(value))) n->value = -c;
    return VKIP_OK;
  }
  vkip::PooledNode<int32_t>* k = nullptr;
  VKIP_TRY(line.NewNode(&value, &k));
  if (!n) {
    k->pPrev = line.tail;
    if (line.tail) line.tail->pNext = k;
    else line.head = k;
    line.tail = k;
  } else {
    k->pNext = n;
    k->pPrev = n->pPrev;
    if (n->pPrev) n->pPrev->pNext = k;
    else line.head = k;
    n->pPrev = k;
  }
  ++line.count;
  return VKIP_OK;
}

/* The objects whose outlines make the region: the object and everything
 * below it through children and siblings; their bounds' union in *bounds. */
int CollectWalk(ExtractionPools* pools, ExObjObject* object, ObjectRefList* walked, RECT* bounds) {
  ObjectRefList stack;
  stack.Init(&pools->objectRefs);
  *bounds = object->rcTotalBounds;
  int r = stack.Append(object);
  while (r == VKIP_OK && !stack.Empty()) {
    ExObjObject* o = stack.PopTail();
    r = walked->Append(o);
    const RECT& b = o->rcTotalBounds;
    if (b.left < bounds->left) bounds->left = b.left;
    if (b.top < bounds->top) bounds->top = b.top;
    if (b.right > bounds->right) bounds->right = b.right;
    if (b.bottom > bounds->bottom) bounds->bottom = b.bottom;
    if (r == VKIP_OK) r = PushObjectList(o->pChildren, &stack);
    if (r == VKIP_OK) r = PushObjectList(o->pSiblings, &stack);
  }
  stack.Clear();
  return r;
}

/* Crossings of one outline: in horizontal mode its vertical cracks, in
 * vertical mode its horizontal ones, taken on the object's side of the
 * crack (kind 0) or on the background side (kind 1). */
int CollectRegionCrossings(const ExObjObject* o, CrossingLines& lines, int32_t firstLine, bool horizontal,
                           int kind) {
  if (!o->pOutline) return VKIP_OK;
  const ExObjOutlinePoint* p = o->pOutline->pHead;
  for (uint32_t i = 0; i < o->pOutline->uCount && p; ++i, p = p->pNext) {
    const int32_t x = p->_Position.x, y = p->_Position.y;
    int32_t line, value;
    if (horizontal) {
      if (p->_Direction == ExObjDown) {
        line = y;
        value = kind == 0 ? x + 1 : -(x - 1);
      } else if (p->_Direction == ExObjUp) {
        line = y - 1;
        value = kind == 0 ? -(x - 1) : x + 1;
      } else {
        continue;
      }
    } else {
      if (p->_Direction == ExObjLeft) {
        line = x - 1;
        value = kind == 0 ? y + 1 : -(y - 1);
      } else if (p->_Direction == ExObjRight) {
        line = x;
        value = kind == 0 ? -(y - 1) : y + 1;
      } else {
        continue;
      }
    }
    const int64_t index = static_cast<int64_t>(line) - firstLine;
    if (index < 0 || static_cast<size_t>(index) >= lines.used) continue;  /* an outline outside its bounds */
    VKIP_TRY(InsertCrossing(lines.lists[index], value));
  }
  return VKIP_OK;
}

/* The runs of every line as a segment list. A start that no end follows
 * (overlapping siblings only) gives no run. */
int BuildSegmentList(ExtractionPools* pools, const CrossingLines& lines, int32_t firstLine, bool horizontal,
                     ExObjSegmentList** out) {
  ExObjSegmentList* l = pools->segmentLists.Allocate();
  if (!l) return VKIP_ERR_FAIL;
  std::memset(static_cast<void*>(l), 0, sizeof *l);
  l->recordSize = VKIP_EXOBJ_SEGMENT_LIST_SIZE;
  for (size_t i = 0; i < lines.used; ++i) {
    const int32_t at = firstLine + static_cast<int32_t>(i);
    bool open = false;
    int32_t start = 0;
    for (const vkip::PooledNode<int32_t>* n = lines.lists[i].head; n; n = n->pNext) {
      const int32_t c = Coordinate(n->value);
      if (IsStart(n->value)) {
        if (!open) {
          open = true;
          start = c;
        }
        continue;
      }
      const int32_t from = open ? start : c;
      open = false;
      ExObjSegment* s = pools->segments.Allocate();
      if (!s) {
        /* Give back what this list took. */
        for (ExObjSegment* g = l->pHead; g;) {
          ExObjSegment* next = g->pNext;
          pools->segments.GiveBack(g);
          g = next;
        }
        pools->segmentLists.GiveBack(l);
        return VKIP_ERR_FAIL;
      }
      s->recordSize = VKIP_EXOBJ_SEGMENT_SIZE;
      s->pPrev = l->pTail;
      s->pNext = nullptr;
      s->rcSegment = horizontal ? RECT{from, at, c + 1, at + 1} : RECT{at, from, at + 1, c + 1};
      if (l->pTail) l->pTail->pNext = s;
      else l->pHead = s;
      l->pTail = s;
      ++l->uCount;
      l->uTotalArea += static_cast<uint32_t>(c + 1 - from);
    }
  }
  *out = l;
  return VKIP_OK;
}

/* One region of one object. */
int ComputeRegion(ExtractionPools* pools, ExObjObject* object, CrossingLines& lines, bool horizontal,
                  ExObjSegmentList** out) {
  ObjectRefList walked;
  walked.Init(&pools->objectRefs);
  RECT b{};
  int r = CollectWalk(pools, object, &walked, &b);
  const int32_t first = horizontal ? b.top : b.left;
  const int64_t n = horizontal ? static_cast<int64_t>(b.bottom) - b.top : static_cast<int64_t>(b.right) - b.left;
  if (r == VKIP_OK) r = lines.Ensure(n > 0 ? static_cast<size_t>(n) : 0);
  for (auto* k = walked.head; r == VKIP_OK && k; k = k->pNext)
    r = CollectRegionCrossings(k->value, lines, first, horizontal, object->bWhiteOnBlack ? 1 : 0);
  walked.Clear();
  if (r == VKIP_OK) r = BuildSegmentList(pools, lines, first, horizontal, out);
  return r;
}

}  // namespace

int ComputeObjectRegions(ExObjData* data, ExObjObject** objects, uint32_t count,
                         const CalcRegionOptions* options) {
  ExtractionPools* pools = data->pInternal;
  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));
  const uint32_t step = (count + 99) / 100;
  CrossingLines lines{pools};
  for (uint32_t i = 0; i < count; ++i) {
    ExObjObject* o = objects[i];
    if ((options->flags & VKIP_REGION_HORIZONTAL) && !o->pRegionHorizontal)
      VKIP_TRY(ComputeRegion(pools, o, lines, true, &o->pRegionHorizontal));
    if ((options->flags & VKIP_REGION_VERTICAL) && !o->pRegionVertical)
      VKIP_TRY(ComputeRegion(pools, o, lines, false, &o->pRegionVertical));
    if (i != 0 && i % step == 0) VKIP_TRY(ReportProgress(&progress, static_cast<int>(i / step)));
  }
  return ReportProgress(&progress, 100);
}

VKIP_API(int) V_ExtractObjects_CalcRegion(ExObjData* data, ExObjObject** objects, uint32_t count,
                                          CalcRegionOptions* options) {
  VKIP_TRY(ValidateExtractData(data));
  if (!objects || count == 0 || !options) return VKIP_ERR_PARAM;
  if (options->recordSize != VKIP_CALC_REGION_OPTIONS_SIZE) return VKIP_ERR_SIZE;
  VKIP_TRY(ValidateObject(objects[0], 1));
  if (!(options->flags & (VKIP_REGION_HORIZONTAL | VKIP_REGION_VERTICAL))) return VKIP_ERR_PARAM;
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  for (uint32_t i = 0; i < count; ++i) VKIP_TRY(ValidateOutlineTree(pools, objects[i]));
  return ComputeObjectRegions(data, objects, count, options);
}
