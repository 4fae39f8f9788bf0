/* Content bounds: for each caller rectangle, the smallest rectangle holding
 * the outline pixels of the extracted objects inside it, optionally snapped
 * to a single object's bounds. The objects are indexed in a partition tree
 * (two sub-trees per node) that a caller may keep between calls; the
 * queries read a copy of the tree's objects in grids and of their outlines,
 * which a kept tree keeps beside it until it is released. */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  else cutY = static_cast<int64_t>(node->bounds.bottom) - node->bounds.top >
              static_cast<int64_t>(node->bounds.right) - node->bounds.left;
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

/* A rectangle as the query reads it: left, top, and the complements of
 * right and bottom. It meets a query (their intersection is not empty, as
 * the kernel's IntersectRectangles answers) when each of its four values is
 * below the query's right, bottom, ~left and ~top; an empty one holds the
 * largest values and meets none. */
struct alignas(16) TestBox {
  int32_t v[4];
};
inline TestBox ToTest(const RECT& r) {
  if (r.left >= r.right || r.top >= r.bottom) return TestBox{{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}};
  return TestBox{{r.left, r.top, ~r.right, ~r.bottom}};
}
inline RECT FromTest(const TestBox& b) { return RECT{b.v[0], b.v[1], ~b.v[2], ~b.v[3]}; }
/* The query form of a rectangle that is not empty. */
inline TestBox QueryOf(const RECT& r) { return TestBox{{r.right, r.bottom, ~r.left, ~r.top}}; }
/* Whether a rectangle meets a query that is not empty. */
inline bool MeetsQuery(const TestBox& b, const TestBox& query) {
#ifdef __SSE2__
  const __m128i below = _mm_cmplt_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(b.v)),
                                        _mm_load_si128(reinterpret_cast<const __m128i*>(query.v)));
  return _mm_movemask_ps(_mm_castsi128_ps(below)) == 0xF;
#else
  return b.v[0] < query.v[0] && b.v[1] < query.v[1] && b.v[2] < query.v[2] && b.v[3] < query.v[3];
#endif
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

/* The query form of a partition tree: its objects in arrays, ordered by
 * grid cell, and for every object the outline pixels of it and its siblings in
 * outline order, cut into runs of at most kChunk consecutive pixels, with
 * the box of every run and of every kChunksPerGroup runs. Consecutive
 * pixels are neighbours, so the boxes are small: a query adds a box that
 * lies inside it whole, skips one outside it, and walks only the pixels of
 * the runs its edges cross. A run spans less than 256 pixels each way, so
 * its pixels are kept as byte offsets from its box's corner. The pixels of
 * an outline are gathered the first time a query needs them; the answers
 * are those of walking the outlines point by point. As the content is a
 * union, a query passes over whatever can only add pixels inside the
 * content it has found, unless it must tell whether a single object has
 * pixels inside. */
class QueryIndex {
 public:
  static constexpr uint32_t kChunk = 16, kChunksPerGroup = 32;
  static constexpr uint32_t kNone = UINT32_MAX;
  static constexpr uint32_t kMinShift = 6;

  explicit QueryIndex(ExtractionPools* pools) : pools_(pools) {}
  ExtractionPools* pools() const { return pools_; }

  /* Copies the objects of the tree (no allocation from the pools) into
   * grids by size: an object goes to the first grid whose cell side is
   * not below its width and height, in the cell of its top left corner,
   * and the entries are ordered by grid, row and column. Objects with empty
   * bounds meet no input and are left out. Throws bad_alloc. */
  void Build(const ContentCacheNode* root) {
    std::vector<const ContentCacheNode*> pending{root};
    std::vector<const ExObjObject*> tops;
    int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
    while (!pending.empty()) {
      const ContentCacheNode* n = pending.back();
      pending.pop_back();
      for (auto* k = n->objects.head; k; k = k->pNext) {
        const RECT& b = k->value->rcTotalBounds;
        if (b.left >= b.right || b.top >= b.bottom) continue;
        tops.push_back(k->value);
        x0 = std::min<int64_t>(x0, b.left);
        y0 = std::min<int64_t>(y0, b.top);
        x1 = std::max<int64_t>(x1, b.right);
        y1 = std::max<int64_t>(y1, b.bottom);
      }
      if (n->high) pending.push_back(n->high);
      if (n->low) pending.push_back(n->low);
    }
    if (tops.empty()) return;
    // The finest cells are 1 << kMinShift pixels wide (a printed glyph
    // fits) or wider, so that a grid keeps to a few cells per object; each
    // next grid has cells twice as wide, up to what the largest object needs.
    const int64_t width = x1 - x0, height = y1 - y0;
    const int64_t cellLimit = std::max<int64_t>(4096, 4 * static_cast<int64_t>(tops.size()));
    uint32_t shift = kMinShift;
    while (((width - 1) >> shift) + 1 > cellLimit / (((height - 1) >> shift) + 1)) ++shift;
    struct Placed {
      uint32_t level, cell, index;
    };
    std::vector<Placed> placed(tops.size());
    for (uint32_t i = 0; i < tops.size(); ++i) {
      const RECT& b = tops[i]->rcTotalBounds;
      const int64_t size = std::max<int64_t>(static_cast<int64_t>(b.right) - b.left, static_cast<int64_t>(b.bottom) - b.top);
      uint32_t level = 0;
      while (size > (int64_t{1} << (shift + level))) ++level;
      while (levels_.size() <= level) {
        const uint32_t s = shift + static_cast<uint32_t>(levels_.size());
        levels_.push_back(Level{x0, y0, s, static_cast<uint32_t>(((width - 1) >> s) + 1),
                                static_cast<uint32_t>(((height - 1) >> s) + 1), 0});
      }
      const Level& l = levels_[level];
      const uint32_t cx = static_cast<uint32_t>((b.left - x0) >> l.shift), cy = static_cast<uint32_t>((b.top - y0) >> l.shift);
      placed[i] = Placed{level, cy * l.cols + cx, i};
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
      return a.level != b.level ? a.level < b.level : a.cell != b.cell ? a.cell < b.cell : a.index < b.index;
    });
    for (Level& l : levels_) {
      l.firstCell = static_cast<uint32_t>(cellStarts_.size());
      cellStarts_.resize(cellStarts_.size() + static_cast<size_t>(l.cols) * l.rows + 1, 0);
    }
    // Each cell starts where the entries of the cells before it end.
    for (uint32_t k = 0; k < placed.size(); ++k) {
      AddObject(tops[placed[k].index]);
      const Level& l = levels_[placed[k].level];
      ++cellStarts_[l.firstCell + placed[k].cell + 1];
    }
    uint32_t start = 0;
    for (const Level& l : levels_) {
      uint32_t* cells = &cellStarts_[l.firstCell];
      cells[0] = start;
      for (size_t c = 1; c <= static_cast<size_t>(l.cols) * l.rows; ++c) cells[c] += cells[c - 1];
      start = cells[static_cast<size_t>(l.cols) * l.rows];
    }
  }

  /* The content of one input: the box of the outline pixels inside it, the
   * count of objects whose bounds meet it and of objects with a pixel
   * inside, and the last of each. The contributors only matter for snapping
   * to a single object, so they are counted only with `countContributors`,
   * and exactly only until two are found among several meeting objects:
   * until then every walked object is followed whole. Otherwise a member,
   * group or run whose pixels inside the input can only lie within the
   * content found so far is skipped (the content is a union, so the box is
   * the same). Throws bad_alloc. */
  void Query(const RECT& input, bool countContributors, RECT* content, uint32_t* intersecting,
             const ExObjObject** lastIntersecting, uint32_t* contributing, const ExObjObject** lastContributor) {
    PixelBox all;
    uint32_t lastMeeting = kNone;
    *content = RECT{0, 0, 0, 0};
    if (input.left >= input.right || input.top >= input.bottom) return;  // meets nothing
    const TestBox query = QueryOf(input);
    walks_.clear();
    // The objects of [first, end) whose bounds meet the input.
    auto scan = [&](uint32_t first, uint32_t end) {
      for (uint32_t i = first; i < end; ++i) {
        if (!MeetsQuery(objectBounds_[i], query)) continue;
        const RECT b = FromTest(objectBounds_[i]);
        ++*intersecting;
        lastMeeting = i;
        if (Alone(i) && Holds(input, b)) {
          AddBounds(b, &all);
          if (countContributors) Contributes(i, contributing, lastContributor);
        } else {
          // Walked once the grids are read, so that the reads of the
          // outlines' records overlap.
          __builtin_prefetch(&objects_[i]);
          walks_.push_back(i);
        }
      }
    };
    // A grid's objects are no wider or higher than its cells, so those
    // meeting the input start in the cells from one cell side before its
    // left and top on; each row of those cells is one run of entries.
    for (const Level& l : levels_) {
      const int64_t side = int64_t{1} << l.shift;
      const int64_t cols = l.cols, rows = l.rows;
      const int64_t cx0 = std::max<int64_t>(0, (static_cast<int64_t>(input.left) - side + 1 - l.x0) >> l.shift);
      const int64_t cy0 = std::max<int64_t>(0, (static_cast<int64_t>(input.top) - side + 1 - l.y0) >> l.shift);
      const int64_t right = static_cast<int64_t>(input.right) - 1 - l.x0, bottom = static_cast<int64_t>(input.bottom) - 1 - l.y0;
      if (right < 0 || bottom < 0) continue;
      const int64_t cx1 = std::min(cols - 1, right >> l.shift), cy1 = std::min(rows - 1, bottom >> l.shift);
      const uint32_t* cells = &cellStarts_[l.firstCell];
      for (int64_t cy = cy0; cy <= cy1 && cx0 <= cx1; ++cy) scan(cells[cy * cols + cx0], cells[cy * cols + cx1 + 1]);
    }
    if (lastMeeting != kNone) *lastIntersecting = tops_[lastMeeting];
    const bool exact = countContributors && *intersecting >= 2;
    // An alone object's pixels lie in its bounds: once the content holds
    // what its bounds have inside the input, it adds nothing.
    auto covered = [&](uint32_t i) { return Alone(i) && Covers(all, Clip(BoxOf(FromTest(objectBounds_[i])), input)); };
    if (!exact) walks_.erase(std::remove_if(walks_.begin(), walks_.end(), covered), walks_.end());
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
      const Object& o = objects_[i];
      if (!exact || *contributing >= 2) {
        if (covered(i)) continue;
        AccumulateContent(o, input, &all, true);
        continue;
      }
      PixelBox found;
      AccumulateContent(o, input, &found, false);
      if (found.x0 <= found.x1) {
        Contributes(i, contributing, lastContributor);
        all.Add(found);
      }
    }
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

  /* A grid of the objects of one range of sizes. */
  struct Level {
    int64_t x0, y0;      /* the corner of its first cell */
    uint32_t shift;      /* its cells are 1 << shift pixels wide and high */
    uint32_t cols, rows;
    uint32_t firstCell;  /* in cellStarts_ */
  };
  /* An object of the tree, with the members its content is made of:
   * itself and, through the pSiblings lists, its siblings. */
  struct Object {
    uint32_t firstMember, memberCount;
  };
  /* Whether entry i has no siblings and its bounds stand for its pixels. */
  bool Alone(uint32_t i) const { return (alone_[i / 64] >> (i % 64)) & 1; }
  struct Member {
    RECT bounds;
    const ExObjObject* object;
    bool boundsSuffice; /* bounds not empty and an outline with points */
    bool hasOutline;
    bool gathered;      /* the runs below filled */
    PixelBox box;       /* of all its outline pixels */
    uint32_t firstChunk, chunkCount, firstGroup;
  };
  /* The pixels of one run as offsets from its box's corner, the x offsets
   * and then the y ones; a shorter run repeats its first pixel. */
  struct Run {
    uint8_t dx[kChunk], dy[kChunk];
  };

  void AddObject(const ExObjObject* top) {
    Object o{static_cast<uint32_t>(members_.size()), 0};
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
    const size_t at = objects_.size();
    if (at % 64 == 0) alone_.push_back(0);
    if (o.memberCount == 1 && members_[o.firstMember].boundsSuffice) alone_.back() |= uint64_t{1} << (at % 64);
    objects_.push_back(o);
    objectBounds_.push_back(ToTest(top->rcTotalBounds));
    tops_.push_back(top);
  }

  /* Closes the run being gathered (pixels from `first` on in the scratch
   * list) and starts a group every kChunksPerGroup runs. */
  void CloseChunk(Member& m, size_t first, const PixelBox& box) {
    Run run;
    for (uint32_t i = 0; i < kChunk; ++i) {
      const auto& p = scratch_[first + (first + i < scratch_.size() ? i : 0)];
      run.dx[i] = static_cast<uint8_t>(p.first - box.x0);
      run.dy[i] = static_cast<uint8_t>(p.second - box.y0);
    }
    if (m.chunkCount % kChunksPerGroup == 0) groups_.emplace_back();
    groups_.back().Add(box);
    chunks_.push_back(box);
    blocks_.push_back(run);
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
  void AccumulateContent(const Object& o, const RECT& input, PixelBox* found, bool skipCovered) {
    for (uint32_t m = o.firstMember; m < o.firstMember + o.memberCount; ++m)
      AddMember(members_[m], input, found, skipCovered);
  }

  static bool Holds(const RECT& input, const RECT& b) {
    return b.left >= input.left && b.top >= input.top && b.right <= input.right && b.bottom <= input.bottom;
  }
  static void AddBounds(const RECT& b, PixelBox* found) {
    found->Add(b.left, b.top);
    found->Add(b.right - 1, b.bottom - 1);
  }
  static PixelBox BoxOf(const RECT& r) { return PixelBox{r.left, r.top, r.right - 1, r.bottom - 1}; }
  /* The part of a box that meets the input inside it. */
  static PixelBox Clip(const PixelBox& b, const RECT& input) {
    return PixelBox{std::max(b.x0, input.left), std::max(b.y0, input.top), std::min(b.x1, input.right - 1),
                    std::min(b.y1, input.bottom - 1)};
  }
  /* Whether box a holds box b (never when a is empty). */
  static bool Covers(const PixelBox& a, const PixelBox& b) {
    return a.x0 <= b.x0 && a.y0 <= b.y0 && a.x1 >= b.x1 && a.y1 >= b.y1;
  }

  /* Adds what one member has inside the input; with `skipCovered`, parts
   * that can only add pixels inside `found` are passed over. An ordinary
   * outline reaches every side of its object's bounds, so a member inside
   * the input whole adds its bounds without a walk. */
  void AddMember(Member& m, const RECT& input, PixelBox* found, bool skipCovered) {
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
    if (skipCovered && Covers(*found, Clip(m.box, input))) return;
    const uint32_t groupCount = (m.chunkCount + kChunksPerGroup - 1) / kChunksPerGroup;
    for (uint32_t g = 0; g < groupCount; ++g) {
      const PixelBox& gb = groups_[m.firstGroup + g];
      if (Outside(gb, input)) continue;
      if (Inside(gb, input)) {
        found->Add(gb);
        continue;
      }
      if (skipCovered && Covers(*found, Clip(gb, input))) continue;
      const uint32_t lastChunk = std::min(m.chunkCount, (g + 1) * kChunksPerGroup);
      for (uint32_t c = m.firstChunk + g * kChunksPerGroup; c < m.firstChunk + lastChunk; ++c) {
        const PixelBox& cb = chunks_[c];
        if (Outside(cb, input)) continue;
        if (Inside(cb, input)) {
          found->Add(cb);
          continue;
        }
        if (skipCovered && Covers(*found, Clip(cb, input))) continue;
        ScanRun(blocks_[c], cb, input, found);
      }
    }
  }

  /* Adds the pixels of one run that lie in the input, which its box meets
   * without holding it. */
  static void ScanRun(const Run& run, const PixelBox& box, const RECT& input, PixelBox* found) {
    // The input in the run's offsets, edges included: the run's box meets
    // it, so these lie within 0 .. 255.
    const int32_t x0 = box.x0, y0 = box.y0;
    const int32_t left = std::max(input.left, x0) - x0, top = std::max(input.top, y0) - y0;
    const int32_t right = std::min(input.right - 1, box.x1) - x0, bottom = std::min(input.bottom - 1, box.y1) - y0;
#ifdef __SSE2__
    const __m128i dx = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.dx));
    const __m128i dy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run.dy));
    const __m128i inX = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(dx, _mm_set1_epi8(static_cast<char>(left))), dx),
                                      _mm_cmpeq_epi8(_mm_min_epu8(dx, _mm_set1_epi8(static_cast<char>(right))), dx));
    const __m128i inY = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(dy, _mm_set1_epi8(static_cast<char>(top))), dy),
                                      _mm_cmpeq_epi8(_mm_min_epu8(dy, _mm_set1_epi8(static_cast<char>(bottom))), dy));
    const __m128i in = _mm_and_si128(inX, inY);
    if (_mm_movemask_epi8(in) == 0) return;
    // Pixels outside become 255 for the minima and 0 for the maxima; the
    // x values reduce in the low half, the y values in the high half.
    const __m128i out = _mm_cmpeq_epi8(in, _mm_setzero_si128());
    const __m128i lowX = _mm_or_si128(dx, out), lowY = _mm_or_si128(dy, out);
    const __m128i highX = _mm_and_si128(dx, in), highY = _mm_and_si128(dy, in);
    __m128i lo = _mm_min_epu8(_mm_unpacklo_epi64(lowX, lowY), _mm_unpackhi_epi64(lowX, lowY));
    __m128i hi = _mm_max_epu8(_mm_unpacklo_epi64(highX, highY), _mm_unpackhi_epi64(highX, highY));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 32));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 32));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 16));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 16));
    lo = _mm_min_epu8(lo, _mm_srli_epi64(lo, 8));
    hi = _mm_max_epu8(hi, _mm_srli_epi64(hi, 8));
    found->Add(x0 + (_mm_cvtsi128_si32(lo) & 0xFF), y0 + (_mm_extract_epi16(lo, 4) & 0xFF));
    found->Add(x0 + (_mm_cvtsi128_si32(hi) & 0xFF), y0 + (_mm_extract_epi16(hi, 4) & 0xFF));
#else
    int32_t bx0 = INT32_MAX, by0 = INT32_MAX, bx1 = INT32_MIN, by1 = INT32_MIN;
    for (uint32_t i = 0; i < kChunk; ++i) {
      const int32_t dx = run.dx[i], dy = run.dy[i];
      const bool in = dx >= left && dx <= right && dy >= top && dy <= bottom;
      bx0 = in ? std::min(bx0, dx) : bx0;
      by0 = in ? std::min(by0, dy) : by0;
      bx1 = in ? std::max(bx1, dx) : bx1;
      by1 = in ? std::max(by1, dy) : by1;
    }
    if (bx0 <= bx1) {
      found->Add(x0 + bx0, y0 + by0);
      found->Add(x0 + bx1, y0 + by1);
    }
#endif
  }

  ExtractionPools* pools_;
  std::vector<Level> levels_;
  std::vector<uint32_t> cellStarts_; /* per grid, the first entry of each cell and the end */
  std::vector<Object> objects_;
  std::vector<TestBox> objectBounds_;    /* the bounds of each entry above */
  std::vector<uint64_t> alone_;          /* a bit for each entry above, see Alone() */
  std::vector<const ExObjObject*> tops_; /* the object of each entry above */
  std::vector<Member> members_;
  std::vector<PixelBox> chunks_; /* the box of every run */
  std::vector<PixelBox> groups_;
  std::vector<Run> blocks_;      /* the pixels of every run */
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
      index->Query(rec._Input, options->_FullObjectMargin != 0, &content, &intersecting, &lastIntersecting, &contributing, &lastContributor);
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
