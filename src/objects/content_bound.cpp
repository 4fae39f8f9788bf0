/* Content bounds: for each caller rectangle, the smallest rectangle holding
 * the outline pixels of the extracted objects inside it, optionally snapped
 * to a single object's bounds. The objects are indexed in a partition tree
 * (two sub-trees per node) that a caller may keep between calls; the
 * queries read a flat copy of the tree and of the outlines, which a kept
 * tree keeps beside it until it is released. */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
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

/* The query form of a partition tree: its nodes and their objects in
 * arrays, and for every object the outline pixels of it and its siblings in
 * outline order, cut into runs of at most kChunk consecutive pixels, with
 * the box of every run and of every kChunksPerGroup runs. Consecutive
 * pixels are neighbours, so the boxes are small: a query adds a box that
 * lies inside it whole, skips one outside it, and walks only the pixels of
 * the runs its edges cross. A run spans less than 256 pixels each way, so
 * its pixels are kept as byte offsets from its box's corner. The pixels of
 * an outline are gathered the first time a query needs them; the answers
 * are those of walking the outlines point by point. */
class QueryIndex {
 public:
  static constexpr uint32_t kChunk = 16, kChunksPerGroup = 32;
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kSmallSubtree = 16;

  explicit QueryIndex(ExtractionPools* pools) : pools_(pools) {}
  ExtractionPools* pools() const { return pools_; }

  /* Copies the tree, depth first (no allocation from the pools). Throws
   * bad_alloc. */
  void Build(const ContentCacheNode* root) {
    // Each pending node with the slot of its parent's link to it.
    struct Pending {
      const ContentCacheNode* node;
      uint32_t parent;
      bool low;
    };
    std::vector<Pending> pending{{root, kNone, false}};
    while (!pending.empty()) {
      const Pending p = pending.back();
      pending.pop_back();
      const uint32_t at = static_cast<uint32_t>(nodes_.size());
      if (p.parent != kNone) (p.low ? nodes_[p.parent].low : nodes_[p.parent].high) = at;
      nodes_.push_back(Node{p.node->bounds, {0, 0, 0, 0}, kNone, kNone, static_cast<uint32_t>(objects_.size()), 0, 0});
      bool first = true;
      for (auto* k = p.node->objects.head; k; k = k->pNext) {
        AddObject(k->value);
        Include(&nodes_[at].own, k->value->rcTotalBounds, first);
        first = false;
      }
      nodes_[at].objectCount = static_cast<uint32_t>(objects_.size()) - nodes_[at].firstObject;
      if (p.node->high) pending.push_back(Pending{p.node->high, at, false});
      if (p.node->low) pending.push_back(Pending{p.node->low, at, true});
    }
    // In depth-first order a sub-tree's objects follow one another.
    for (size_t i = nodes_.size(); i-- > 0;) {
      Node& n = nodes_[i];
      n.subtreeEnd = n.firstObject + n.objectCount;
      if (n.low != kNone) n.subtreeEnd = std::max(n.subtreeEnd, nodes_[n.low].subtreeEnd);
      if (n.high != kNone) n.subtreeEnd = std::max(n.subtreeEnd, nodes_[n.high].subtreeEnd);
    }
  }

  /* The content of one input: the box of the outline pixels inside it, the
   * count of objects whose bounds meet it and of objects with a pixel
   * inside, and the last of each. Throws bad_alloc. */
  void Query(const RECT& input, RECT* content, uint32_t* intersecting, const ExObjObject** lastIntersecting,
             uint32_t* contributing, const ExObjObject** lastContributor) {
    PixelBox all;
    uint32_t lastMeeting = kNone;
    walks_.clear();
    stack_.clear();
    stack_.push_back(0);
    while (!stack_.empty()) {
      const Node& n = nodes_[stack_.back()];
      stack_.pop_back();
      if (!Meets(n.bounds, input)) continue;
      // A small sub-tree is read as one run of objects.
      uint32_t end = n.subtreeEnd;
      if (end - n.firstObject > kSmallSubtree) {
        if (n.high != kNone) stack_.push_back(n.high);
        if (n.low != kNone) stack_.push_back(n.low);
        if (n.objectCount == 0 || !Meets(n.own, input)) continue;
        end = n.firstObject + n.objectCount;
      }
      for (uint32_t i = n.firstObject; i < end; ++i) {
        const Object& o = objects_[i];
        if (!Meets(o.bounds, input)) continue;
        ++*intersecting;
        lastMeeting = i;
        if (o.alone && Holds(input, o.bounds)) {
          AddBounds(o.bounds, &all);
          Contributes(i, contributing, lastContributor);
        } else {
          // Walked once the tree is done, so that the reads of the
          // outlines' records overlap.
          __builtin_prefetch(&members_[o.firstMember]);
          walks_.push_back(i);
        }
      }
    }
    for (const uint32_t i : walks_) {
      const Object& o = objects_[i];
      for (uint32_t m = o.firstMember; m < o.firstMember + o.memberCount; ++m) {
        const Member& member = members_[m];
        if (member.gathered && member.chunkCount > 0) {
          __builtin_prefetch(groups_.data() + member.firstGroup);
          __builtin_prefetch(chunks_.data() + member.firstChunk);
        }
      }
    }
    for (const uint32_t i : walks_) {
      PixelBox found;
      AccumulateContent(objects_[i], input, &found);
      if (found.x0 <= found.x1) {
        Contributes(i, contributing, lastContributor);
        all.Add(found);
      }
    }
    if (lastMeeting != kNone) *lastIntersecting = tops_[lastMeeting];
    *content = all.x0 <= all.x1 ? RECT{all.x0, all.y0, all.x1 + 1, all.y1 + 1} : RECT{0, 0, 0, 0};
  }

 private:
  /* Counts the object of entry i as a contributor (once while it is the
   * last one). */
  void Contributes(uint32_t i, uint32_t* contributing, const ExObjObject** lastContributor) const {
    if (*lastContributor != tops_[i]) {
      *lastContributor = tops_[i];
      ++*contributing;
    }
  }

  struct Node {
    RECT bounds;        /* of its sub-tree */
    RECT own;           /* of the objects it holds itself */
    uint32_t low, high; /* node indexes or kNone */
    uint32_t firstObject, objectCount;
    uint32_t subtreeEnd; /* after the last object of its sub-tree */
  };
  /* An object the tree stores, with the members its content is made of:
   * itself and, through the pSiblings lists, its siblings. */
  struct Object {
    RECT bounds;
    uint32_t firstMember;
    uint32_t memberCount : 31;
    uint32_t alone : 1; /* no siblings, and its bounds stand for its pixels */
  };
  struct Member {
    RECT bounds;
    const ExObjObject* object;
    bool boundsSuffice; /* bounds not empty and an outline with points */
    bool hasOutline;
    bool gathered;      /* the runs below filled */
    PixelBox box;       /* of all its outline pixels */
    uint32_t firstChunk, chunkCount, firstGroup;
  };
  struct Chunk {
    PixelBox box;
    uint32_t firstPixel, pixelCount;
  };
  struct Offset {
    uint8_t dx, dy;
  };

  void AddObject(const ExObjObject* top) {
    Object o{top->rcTotalBounds, static_cast<uint32_t>(members_.size()), 0, 0};
    pending_.assign(1, top);
    while (!pending_.empty()) {
      const ExObjObject* m = pending_.back();
      pending_.pop_back();
      const RECT& b = m->rcTotalBounds;
      Member flat{};
      flat.bounds = b;
      flat.object = m;
      flat.hasOutline = m->pOutline != nullptr;
      flat.boundsSuffice = m->pOutline && m->pOutline->uCount > 0 && b.right > b.left && b.bottom > b.top;
      members_.push_back(flat);
      if (const ExObjObjectList* s = m->pSiblings)
        for (const ExObjObject* x = s->pHead; x; x = x->pNext) pending_.push_back(x);
    }
    o.memberCount = static_cast<uint32_t>(members_.size()) - o.firstMember;
    o.alone = o.memberCount == 1 && members_[o.firstMember].boundsSuffice;
    objects_.push_back(o);
    tops_.push_back(top);
  }

  /* Closes the run being gathered (pixels from `first` on in the scratch
   * list) and starts a group every kChunksPerGroup runs. */
  void CloseChunk(Member& m, size_t first, const PixelBox& box) {
    Chunk c{box, static_cast<uint32_t>(offsets_.size()), static_cast<uint32_t>(scratch_.size() - first)};
    for (size_t i = first; i < scratch_.size(); ++i)
      offsets_.push_back(Offset{static_cast<uint8_t>(scratch_[i].first - box.x0),
                                static_cast<uint8_t>(scratch_[i].second - box.y0)});
    if (m.chunkCount % kChunksPerGroup == 0) groups_.emplace_back();
    groups_.back().Add(box);
    chunks_.push_back(c);
    m.box.Add(box);
    ++m.chunkCount;
  }

  /* The outline pixels of a member, in runs with their boxes. */
  void Gather(Member& m) {
    m.firstChunk = static_cast<uint32_t>(chunks_.size());
    m.firstGroup = static_cast<uint32_t>(groups_.size());
    m.chunkCount = 0;
    const ExObjOutlinePointList* outline = m.object->pOutline;
    const bool hole = m.object->bWhiteOnBlack != 0;
    scratch_.clear();
    size_t first = 0;
    PixelBox box;
    const ExObjOutlinePoint* p = outline->pHead;
    for (uint32_t i = 0; i < outline->uCount && p; ++i, p = p->pNext) {
      int32_t x, y;
      OutlinePixel(p, hole, &x, &y);
      PixelBox grown = box;
      grown.Add(x, y);
      const bool full = scratch_.size() - first == kChunk;
      const bool wide = static_cast<int64_t>(grown.x1) - grown.x0 > 255 || static_cast<int64_t>(grown.y1) - grown.y0 > 255;
      if (scratch_.size() > first && (full || wide)) {
        CloseChunk(m, first, box);
        first = scratch_.size();
        grown = PixelBox{};
        grown.Add(x, y);
      }
      box = grown;
      scratch_.emplace_back(x, y);
    }
    if (scratch_.size() > first) CloseChunk(m, first, box);
    m.gathered = true;
  }

  /* Adds the outline pixels of the object and of its siblings that lie in
   * the input. Children are not visited (they lie inside the outline). */
  void AccumulateContent(const Object& o, const RECT& input, PixelBox* found) {
    for (uint32_t m = o.firstMember; m < o.firstMember + o.memberCount; ++m) AddMember(members_[m], input, found);
  }

  static bool Holds(const RECT& input, const RECT& b) {
    return b.left >= input.left && b.top >= input.top && b.right <= input.right && b.bottom <= input.bottom;
  }
  static void AddBounds(const RECT& b, PixelBox* found) {
    found->Add(b.left, b.top);
    found->Add(b.right - 1, b.bottom - 1);
  }

  /* Adds what one member has inside the input. An ordinary outline reaches
   * every side of its object's bounds, so a member inside the input whole
   * adds its bounds without a walk. */
  void AddMember(Member& m, const RECT& input, PixelBox* found) {
    if (m.boundsSuffice && Holds(input, m.bounds)) {
      AddBounds(m.bounds, found);
      return;
    }
    if (!m.hasOutline) return;
    if (!m.gathered) Gather(m);
    if (m.chunkCount == 0 || Outside(m.box, input)) return;
    if (Inside(m.box, input)) {
      found->Add(m.box);
      return;
    }
    const uint32_t groupCount = (m.chunkCount + kChunksPerGroup - 1) / kChunksPerGroup;
    for (uint32_t g = 0; g < groupCount; ++g) {
      const PixelBox& gb = groups_[m.firstGroup + g];
      if (Outside(gb, input)) continue;
      if (Inside(gb, input)) {
        found->Add(gb);
        continue;
      }
      const uint32_t lastChunk = std::min(m.chunkCount, (g + 1) * kChunksPerGroup);
      for (uint32_t c = g * kChunksPerGroup; c < lastChunk; ++c) {
        const Chunk& chunk = chunks_[m.firstChunk + c];
        if (Outside(chunk.box, input)) continue;
        if (Inside(chunk.box, input)) {
          found->Add(chunk.box);
          continue;
        }
        // The input in the run's offsets: the run meets it, so these lie
        // within 0 .. 256.
        const int32_t x0 = chunk.box.x0, y0 = chunk.box.y0;
        const int32_t left = std::max(input.left, x0) - x0, top = std::max(input.top, y0) - y0;
        const int32_t right = std::min(input.right, chunk.box.x1 + 1) - x0;
        const int32_t bottom = std::min(input.bottom, chunk.box.y1 + 1) - y0;
        // Without branches: pixels on both sides of an edge alternate.
        const uint32_t width = static_cast<uint32_t>(right - left), height = static_cast<uint32_t>(bottom - top);
        int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
        const Offset* px = offsets_.data() + chunk.firstPixel;
        for (uint32_t i = 0; i < chunk.pixelCount; ++i) {
          const int32_t dx = px[i].dx, dy = px[i].dy;
          const bool in = (static_cast<uint32_t>(dx - left) < width) & (static_cast<uint32_t>(dy - top) < height);
          bx0 = in ? std::min(bx0, dx) : bx0;
          by0 = in ? std::min(by0, dy) : by0;
          bx1 = in ? std::max(bx1, dx) : bx1;
          by1 = in ? std::max(by1, dy) : by1;
        }
        if (bx0 <= bx1) {
          found->Add(x0 + bx0, y0 + by0);
          found->Add(x0 + bx1, y0 + by1);
        }
      }
    }
  }

  ExtractionPools* pools_;
  std::vector<Node> nodes_;
  std::vector<Object> objects_;
  std::vector<const ExObjObject*> tops_; /* the object of each entry above */
  std::vector<Member> members_;
  std::vector<Chunk> chunks_;
  std::vector<PixelBox> groups_;
  std::vector<Offset> offsets_;
  std::vector<uint32_t> stack_;
  std::vector<uint32_t> walks_; /* entries of one query that need their outlines */
  std::vector<const ExObjObject*> pending_;
  std::vector<std::pair<int32_t, int32_t>> scratch_;
};

/* The query forms of the trees callers keep, by root node, until the tree
 * is released or its pools are reset. */
class KeptIndexes {
 public:
  static KeptIndexes& Get() {
    static KeptIndexes* kept = new KeptIndexes;  // never destroyed: pools may be reset at exit
    return *kept;
  }
  QueryIndex* Find(const ContentCacheNode* root) {
    std::lock_guard<std::mutex> hold(lock_);
    auto at = indexes_.find(root);
    return at == indexes_.end() ? nullptr : at->second.get();
  }
  /* Throws bad_alloc (the index is released then). */
  QueryIndex* Keep(const ContentCacheNode* root, std::unique_ptr<QueryIndex> index) {
    std::lock_guard<std::mutex> hold(lock_);
    auto& slot = indexes_[root];
    slot = std::move(index);
    return slot.get();
  }
  void Forget(const ContentCacheNode* root) {
    std::lock_guard<std::mutex> hold(lock_);
    indexes_.erase(root);
  }
  void ForgetPools(const ExtractionPools* pools) {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto at = indexes_.begin(); at != indexes_.end();)
      at = at->second->pools() == pools ? indexes_.erase(at) : std::next(at);
  }
  bool Empty() {
    std::lock_guard<std::mutex> hold(lock_);
    return indexes_.empty();
  }

 private:
  std::mutex lock_;
  std::unordered_map<const ContentCacheNode*, std::unique_ptr<QueryIndex>> indexes_;
};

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
  if (node) KeptIndexes::Get().Forget(node);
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
  int r = VKIP_OK;
  try {
    // A kept tree keeps its query form too; a tree of one call has its own.
    std::unique_ptr<QueryIndex> own;
    QueryIndex* index = keep && !built ? KeptIndexes::Get().Find(root) : nullptr;
    if (index == nullptr) {
      own = std::make_unique<QueryIndex>(pools);
      own->Build(root);
      index = keep ? KeptIndexes::Get().Keep(root, std::move(own)) : own.get();
    }
    for (uint32_t i = 0; i < count; ++i) {
      ContentBoundRecord& rec = records[i];
      RECT content{0, 0, 0, 0};
      uint32_t intersecting = 0, contributing = 0;
      const ExObjObject* lastIntersecting = nullptr;
      const ExObjObject* lastContributor = nullptr;
      index->Query(rec._Input, &content, &intersecting, &lastIntersecting, &contributing, &lastContributor);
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
  } catch (const std::bad_alloc&) {
    if (keep) KeptIndexes::Get().Forget(root);
    r = VKIP_ERR_FAIL;
  }
  if (r == VKIP_OK && keep) {
    options->_InternalCache = root;
  } else if (built) {
    FreeContentCacheTree(pools, root);
  }
  return r;
}

void ForgetContentQueryIndexes(const ExtractionPools* pools) {
  KeptIndexes& kept = KeptIndexes::Get();
  if (!kept.Empty()) kept.ForgetPools(pools);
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
