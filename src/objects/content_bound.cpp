/* Content bounds: for each caller rectangle, the smallest rectangle holding
 * the outline pixels of the extracted objects inside it, optionally snapped
 * to a single object's bounds. The objects are indexed in a partition tree
 * (two sub-trees per node) that a caller may keep between calls. */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

ContentCacheNode* NewNode(ExtractionPools* pools) {
  ContentCacheNode* n = pools->cacheNodes.Allocate();
  if (!n) return nullptr;
  std::memset(static_cast<void*>(n), 0, sizeof *n);
  n->recordSize = VKIP_CONTENT_CACHE_NODE_SIZE;
  n->objects.Init(&pools->objectRefs);
  SetRectangleEmpty(&n->bounds);
  return n;
}

void Include(RECT* into, const RECT& r, bool first) {
  if (first) *into = r;
  else UnionRectangles(into, into, &r);
}

/* Splits one node at the mean centre of its objects, across the axis that
 * cuts fewer of them. A node is left whole when one side would take all its
 * objects (objects with empty bounds could otherwise be split off again and
 * again). */
int SplitNode(ExtractionPools* pools, ContentCacheNode* node, CacheWorkList* stack) {
  const uint32_t n = node->objects.count;
  if (n < 2) return VKIP_OK;
  int64_t sx = 0, sy = 0;
  for (auto* k = node->objects.head; k; k = k->pNext) {
    const RECT& b = k->value->rcTotalBounds;
    sx += static_cast<int64_t>(b.left) + b.right;
    sy += static_cast<int64_t>(b.top) + b.bottom;
  }
  const int64_t cx = sx / (2 * static_cast<int64_t>(n)), cy = sy / (2 * static_cast<int64_t>(n));
  uint32_t nx = 0, ny = 0;
  for (auto* k = node->objects.head; k; k = k->pNext) {
    const RECT& b = k->value->rcTotalBounds;
    if (b.left <= cx && cx < b.right) ++nx;
    if (b.top <= cy && cy < b.bottom) ++ny;
  }
  bool cutY;
  if (ny < nx) cutY = true;
  else if (nx < ny) cutY = false;
  else cutY = (node->bounds.bottom - node->bounds.top) > (node->bounds.right - node->bounds.left);
  auto side = [&](const RECT& b) {  /* -1 low, 1 high, 0 stays */
    if (cutY) return b.bottom <= cy ? -1 : (b.top > cy ? 1 : 0);
    return b.right <= cx ? -1 : (b.left > cx ? 1 : 0);
  };
  uint32_t lows = 0, highs = 0;
  for (auto* k = node->objects.head; k; k = k->pNext) {
    const int s = side(k->value->rcTotalBounds);
    lows += s < 0;
    highs += s > 0;
  }
  if (lows == n || highs == n || lows + highs == 0) return VKIP_OK;
  ContentCacheNode* low = lows ? NewNode(pools) : nullptr;
  ContentCacheNode* high = highs ? NewNode(pools) : nullptr;
  if ((lows && !low) || (highs && !high)) {
    if (low) pools->cacheNodes.GiveBack(low);
    if (high) pools->cacheNodes.GiveBack(high);
    return VKIP_ERR_FAIL;
  }
  /* Move the nodes of the list over (no allocation). The node keeps its
   * rectangle, which covers its sub-trees. */
  ObjectRefList& list = node->objects;
  bool firstLow = true, firstHigh = true;
  for (auto* k = list.head; k;) {
    auto* next = k->pNext;
    const RECT& b = k->value->rcTotalBounds;
    const int s = side(b);
    if (s != 0) {
      if (k->pPrev) k->pPrev->pNext = k->pNext;
      else list.head = k->pNext;
      if (k->pNext) k->pNext->pPrev = k->pPrev;
      else list.tail = k->pPrev;
      --list.count;
      ContentCacheNode* to = s < 0 ? low : high;
      ObjectRefList& dest = to->objects;
      k->pPrev = dest.tail;
      k->pNext = nullptr;
      if (dest.tail) dest.tail->pNext = k;
      else dest.head = k;
      dest.tail = k;
      ++dest.count;
      Include(&to->bounds, b, s < 0 ? firstLow : firstHigh);
      (s < 0 ? firstLow : firstHigh) = false;
    }
    k = next;
  }
  node->low = low;
  node->high = high;
  if (low && stack->Append(low) != VKIP_OK) return VKIP_ERR_FAIL;
  if (high && stack->Append(high) != VKIP_OK) return VKIP_ERR_FAIL;
  return VKIP_OK;
}

/* Whether the intersection of a and b is not empty (as the kernel's
 * IntersectRectangles answers). */
inline bool Meets(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

/* Grows the content by the rectangle r (the content may be empty). */
inline void Grow(RECT* content, const RECT& r) {
  if (content->right <= content->left || content->bottom <= content->top) {
    *content = r;
    return;
  }
  content->left = std::min(content->left, r.left);
  content->top = std::min(content->top, r.top);
  content->right = std::max(content->right, r.right);
  content->bottom = std::max(content->bottom, r.bottom);
}

/* The pixel an outline point stands for: its corner moved by its direction
 * (the other way round on a hole's outline). */
inline void OutlinePixel(const ExObjOutlinePoint* p, bool hole, int32_t* px, int32_t* py) {
  int32_t x = p->_Position.x, y = p->_Position.y;
  switch (p->_Direction) {
    case ExObjRight: if (!hole) --y; break;
    case ExObjUp: if (hole) --y; else { --x; --y; } break;
    case ExObjLeft: if (hole) { --x; --y; } else --x; break;
    default: if (hole) --x; break;
  }
  *px = x;
  *py = y;
}

/* The smallest and largest coordinates of the outline pixels inside the
 * input found so far (none while x0 > x1). */
struct PixelBox {
  int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
  void Add(int32_t x, int32_t y) {
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  void Add(const PixelBox& b) {
    x0 = std::min(x0, b.x0);
    y0 = std::min(y0, b.y0);
    x1 = std::max(x1, b.x1);
    y1 = std::max(y1, b.y1);
  }
};

inline bool Inside(const PixelBox& b, const RECT& r) {
  return b.x0 >= r.left && b.x1 < r.right && b.y0 >= r.top && b.y1 < r.bottom;
}
inline bool Outside(const PixelBox& b, const RECT& r) {
  return b.x1 < r.left || b.x0 >= r.right || b.y1 < r.top || b.y0 >= r.bottom;
}

/* A long outline's pixels in outline order, with the box of every run of
 * kChunk consecutive pixels and of every run of kChunksPerGroup runs.
 * Consecutive pixels are neighbours, so the boxes are small; a query adds
 * a box that lies inside it whole, skips one outside it, and walks only the
 * pixels of the runs its edges cross. The answer is the walk's. */
struct OutlineIndex {
  static constexpr size_t kChunk = 32, kChunksPerGroup = 32;
  std::vector<int32_t> xs, ys;
  std::vector<PixelBox> chunks, groups;

  void Build(const ExObjOutlinePointList* outline, bool hole) {
    const ExObjOutlinePoint* p = outline->pHead;
    for (uint32_t i = 0; i < outline->uCount && p; ++i, p = p->pNext) {
      int32_t x, y;
      OutlinePixel(p, hole, &x, &y);
      xs.push_back(x);
      ys.push_back(y);
    }
    for (size_t c = 0; c * kChunk < xs.size(); ++c) {
      PixelBox b;
      for (size_t i = c * kChunk; i < std::min(xs.size(), (c + 1) * kChunk); ++i) b.Add(xs[i], ys[i]);
      if (c % kChunksPerGroup == 0) groups.emplace_back();
      groups.back().Add(b);
      chunks.push_back(b);
    }
  }

  void Query(const RECT& input, PixelBox* found) const {
    for (size_t g = 0; g < groups.size(); ++g) {
      if (Outside(groups[g], input)) continue;
      if (Inside(groups[g], input)) {
        found->Add(groups[g]);
        continue;
      }
      for (size_t c = g * kChunksPerGroup; c < std::min(chunks.size(), (g + 1) * kChunksPerGroup); ++c) {
        if (Outside(chunks[c], input)) continue;
        if (Inside(chunks[c], input)) {
          found->Add(chunks[c]);
          continue;
        }
        for (size_t i = c * kChunk; i < std::min(xs.size(), (c + 1) * kChunk); ++i)
          if (xs[i] >= input.left && xs[i] < input.right && ys[i] >= input.top && ys[i] < input.bottom)
            found->Add(xs[i], ys[i]);
      }
    }
  }
};

/* The indexes of one call's long outlines, built when an outline is first
 * walked. An index that cannot be built leaves its outline to the plain
 * walk (same answer). */
class OutlineIndexes {
 public:
  static constexpr uint32_t kMinPoints = 64;

  const OutlineIndex* Find(const ExObjOutlinePointList* outline, bool hole) {
    if (outline->uCount < kMinPoints) return nullptr;
    try {
      auto [at, added] = indexes_.try_emplace(outline);
      if (added) {
        try {
          at->second = std::make_unique<OutlineIndex>();
          at->second->Build(outline, hole);
        } catch (const std::bad_alloc&) {
          at->second.reset();
        }
      }
      return at->second.get();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

 private:
  std::unordered_map<const ExObjOutlinePointList*, std::unique_ptr<OutlineIndex>> indexes_;
};

/* Adds the outline pixels of the object, and of its siblings, that lie in
 * the input to the content. The outline's pixels reach every side of the
 * object's bounds, so an object wholly inside the input adds its bounds
 * without a walk. */
int AccumulateContent(ExtractionPools* pools, const RECT& input, RECT* content, const ExObjObject** last,
                      uint32_t* contributing, const ExObjObject* top, OutlineIndexes* indexes) {
  ObjectRefList stack;
  stack.Init(&pools->objectRefs);
  int r = stack.Append(const_cast<ExObjObject*>(top));
  while (r == VKIP_OK && !stack.Empty()) {
    const ExObjObject* o = stack.PopTail();
    const bool hole = o->bWhiteOnBlack != 0;
    const RECT& b = o->rcTotalBounds;
    bool any = false;
    RECT found{0, 0, 0, 0};
    if (o->pOutline && o->pOutline->uCount > 0 && b.right > b.left && b.bottom > b.top &&
        b.left >= input.left && b.top >= input.top && b.right <= input.right && b.bottom <= input.bottom) {
      found = b;
      any = true;
    } else if (o->pOutline) {
      PixelBox box;
      if (const OutlineIndex* index = indexes->Find(o->pOutline, hole)) {
        index->Query(input, &box);
      } else {
        const ExObjOutlinePoint* p = o->pOutline->pHead;
        for (uint32_t i = 0; i < o->pOutline->uCount && p; ++i, p = p->pNext) {
          int32_t x, y;
          OutlinePixel(p, hole, &x, &y);
          if (x < input.left || x >= input.right || y < input.top || y >= input.bottom) continue;
          box.Add(x, y);
        }
      }
      if (box.x0 <= box.x1) {
        found = RECT{box.x0, box.y0, box.x1 + 1, box.y1 + 1};
        any = true;
      }
    }
    if (any) {
      if (*last != top) {
        *last = top;
        ++*contributing;
      }
      Grow(content, found);
    }
    r = PushObjectList(o->pSiblings, &stack);
  }
  stack.Clear();
  return r;
}

int CheckSearchObject(ExtractionPools* pools, const ExObjObject* o) {
  return ValidateOutlineTree(pools, o);
}

}  // namespace

int BuildContentCache(ExObjData* data, ExObjObject** objects, uint32_t count, ContentCacheNode** out) {
  ExtractionPools* pools = data->pInternal;
  ContentCacheNode* root = NewNode(pools);
  if (!root) return VKIP_ERR_FAIL;
  int r = VKIP_OK;
  if (objects) {
    for (uint32_t i = 0; i < count && r == VKIP_OK; ++i) r = root->objects.Append(objects[i]);
  } else {
    for (ExObjResult* res = data->pHead; res && r == VKIP_OK; res = res->pNext)
      r = PushObjectList(res->pObjects, &root->objects);
  }
  bool first = true;
  for (auto* k = root->objects.head; r == VKIP_OK && k; k = k->pNext) {
    Include(&root->bounds, k->value->rcTotalBounds, first);
    first = false;
  }
  CacheWorkList stack;
  stack.Init(&pools->workNodes);
  if (r == VKIP_OK) r = stack.Append(root);
  while (r == VKIP_OK && !stack.Empty()) r = SplitNode(pools, stack.PopTail(), &stack);
  stack.Clear();
  if (r != VKIP_OK) {
    FreeContentCacheTree(pools, root);
    return r;
  }
  *out = root;
  return VKIP_OK;
}

void FreeContentCacheTree(ExtractionPools* pools, ContentCacheNode* node) {
  while (node) {
    if (ContentCacheNode* low = node->low) {
      /* Rotate the low sub-tree up: the node becomes its high child. */
      node->low = low->high;
      low->high = node;
      node = low;
    } else {
      ContentCacheNode* high = node->high;
      node->objects.Clear();
      pools->cacheNodes.GiveBack(node);
      node = high;
    }
  }
}

int ComputeContentBounds(ExObjData* data, ContentBoundRecord* records, uint32_t count,
                         ContentBoundOptions* options) {
  ExtractionPools* pools = data->pInternal;
  const bool keep = (options->flags & VKIP_CONTENT_OPTIMIZED) != 0;
  ContentCacheNode* root = keep ? options->_InternalCache : nullptr;
  const bool built = root == nullptr;
  if (built) VKIP_TRY(BuildContentCache(data, options->_Objects, options->_ObjectCount, &root));
  CacheWorkList queue;
  queue.Init(&pools->workNodes);
  OutlineIndexes indexes;
  int r = VKIP_OK;
  for (uint32_t i = 0; i < count && r == VKIP_OK; ++i) {
    ContentBoundRecord& rec = records[i];
    RECT content{0, 0, 0, 0};
    uint32_t intersecting = 0, contributing = 0;
    const ExObjObject* lastIntersecting = nullptr;
    const ExObjObject* lastContributor = nullptr;
    r = queue.Append(root);
    while (r == VKIP_OK && !queue.Empty()) {
      ContentCacheNode* n = queue.PopHead();
      if (!Meets(n->bounds, rec._Input)) continue;
      if (n->low) r = queue.Append(n->low);
      if (r == VKIP_OK && n->high) r = queue.Append(n->high);
      for (auto* k = n->objects.head; r == VKIP_OK && k; k = k->pNext) {
        const ExObjObject* o = k->value;
        if (!Meets(o->rcTotalBounds, rec._Input)) continue;
        ++intersecting;
        lastIntersecting = o;
        r = AccumulateContent(pools, rec._Input, &content, &lastContributor, &contributing, o, &indexes);
      }
    }
    queue.Clear();
    if (r != VKIP_OK) break;
    const int margin = options->_FullObjectMargin;
    if (margin != 0 && (intersecting == 1 || contributing == 1)) {
      const ExObjObject* single = intersecting == 1 ? lastIntersecting : lastContributor;
      if (margin == -1) {
        content = single->rcTotalBounds;
      } else {
        RECT grown = content;
        InflateRectangle(&grown, margin, margin);
        if (RectangleContainsRectangle(&grown, &single->rcTotalBounds)) content = single->rcTotalBounds;
      }
    }
    rec._Content = content;
  }
  if (r == VKIP_OK && keep) {
    options->_InternalCache = root;
  } else if (built) {
    FreeContentCacheTree(pools, root);
  }
  return r;
}

VKIP_API(int) V_ExtractObjects_CalcContentBound(ExObjData* data, ContentBoundRecord* records,
                                                uint32_t count, ContentBoundOptions* options) {
  VKIP_TRY(ValidateExtractData(data));
  if (!records || count == 0) return VKIP_ERR_PARAM;
  if (records[0].recordSize != VKIP_CONTENT_BOUND_RECORD_SIZE) return VKIP_ERR_SIZE;
  VKIP_TRY(vkip::CheckOptionRecord(options, VKIP_CONTENT_BOUND_OPTIONS_SIZE, VKIP_ERR_PARAM));
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  const bool keep = (options->flags & VKIP_CONTENT_OPTIMIZED) != 0;
  if (keep && options->_InternalCache) {
    if (options->_InternalCache->recordSize != VKIP_CONTENT_CACHE_NODE_SIZE) return VKIP_ERR_SIZE;
  } else {
    if ((options->_Objects == nullptr) != (options->_ObjectCount == 0)) return VKIP_ERR_PARAM;
    if (options->_Objects) {
      VKIP_TRY(ValidateObject(options->_Objects[0], 1));
      for (uint32_t i = 0; i < options->_ObjectCount; ++i)
        VKIP_TRY(CheckSearchObject(pools, options->_Objects[i]));
    } else {
      for (ExObjResult* res = data->pHead; res; res = res->pNext)
        for (ExObjObject* o = res->pObjects ? res->pObjects->pHead : nullptr; o; o = o->pNext)
          VKIP_TRY(CheckSearchObject(pools, o));
    }
  }
  return ComputeContentBounds(data, records, count, options);
}

VKIP_API(int) V_ExtractObjects_ClearInternalCache(ExObjData* data, ContentBoundOptions* options) {
  VKIP_TRY(ValidateExtractData(data));
  VKIP_TRY(vkip::CheckOptionRecord(options, VKIP_CONTENT_BOUND_OPTIONS_SIZE, VKIP_ERR_PARAM));
  if (!options->_InternalCache) return VKIP_OK;
  if (options->_InternalCache->recordSize != VKIP_CONTENT_CACHE_NODE_SIZE) return VKIP_ERR_SIZE;
  ExtractionPools* pools = nullptr;
  VKIP_TRY(PoolsOfData(data, &pools));
  FreeContentCacheTree(pools, options->_InternalCache);
  options->_InternalCache = nullptr;
  return VKIP_OK;
}
