// Components of grey rows: the components of one grey level (or of all the
// other levels) inside a framed window of an 8-bit page, each with its grey
// histogram, the rectangles of its larger holes, side counts, stroke runs
// and a dark-level estimate.
//
// The window is labelled in two passes (8-connected foreground, 4-connected
// background, union-find over provisional labels); every background region
// that does not reach the frame is a hole of the component above its first
// pixel. Outlines are then walked on the label grid, edge by edge in the
// corner grid of the outline tracer (foreground on the right, outer
// outlines clockwise), so edge counts, corners, start corners, side counts
// and stroke runs are those of the tracer's rings. A component's histogram
// and hole list are complete whatever the shape: every pixel of the
// component and every pixel of its holes is counted once.
#include <algorithm>
#include <climits>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_grayrows.h"

namespace {

// A kernel block that grows by doubling and is freed at the end of scope.
template <class T>
struct GrowBlock {
  T* p = nullptr;
  size_t n = 0, cap = 0;
  GrowBlock() = default;
  GrowBlock(const GrowBlock&) = delete;
  GrowBlock& operator=(const GrowBlock&) = delete;
  ~GrowBlock() {
    if (p) VK_FREE(p);
  }
  bool Reserve(size_t c) {
    if (c <= cap) return true;
    void* q = p ? VK_REALLOC(p, c * sizeof(T)) : VK_ALLOC(c, sizeof(T));
    if (q == nullptr) return false;
    p = static_cast<T*>(q);
    cap = c;
    return true;
  }
  bool Push(const T& v) {
    if (n == cap && !Reserve(cap ? cap * 2 : 256)) return false;
    p[n++] = v;
    return true;
  }
  T& operator[](size_t i) { return p[i]; }
};

template <class T>
struct FixedBlock {
  T* p = nullptr;
  explicit FixedBlock(size_t count, bool zeroed = false)
      : p(static_cast<T*>(zeroed ? VK_ALLOC_ZEROED(count, sizeof(T)) : VK_ALLOC(count, sizeof(T)))) {}
  FixedBlock(const FixedBlock&) = delete;
  FixedBlock& operator=(const FixedBlock&) = delete;
  ~FixedBlock() {
    if (p) VK_FREE(p);
  }
  T& operator[](size_t i) { return p[i]; }
};

struct Component {
  int minX, maxX, minY, maxY;  // grid coordinates of its pixels
  int area;
  int startX;                  // leftmost pixel of the bottom row
  int closeX;                  // rightmost pixel of the top row
  int junctions;
  int largeHoles, smallHoles, holeCorners;
  uint64_t* histogram;
  int32_t* holes;
  int holeCount, holeCapacity;
};

struct Region {
  int minX, maxX, minY, maxY;
  int pixels;
  int firstX, firstY;  // first pixel in row order
  int closeX;
  int owner;           // enclosing component, -1 for the outer background
};

struct Edge {
  int32_t x, y;  // start corner, page coordinates
  int32_t dir;   // 0 west, 1 north, 2 east, 3 south
};

constexpr int kDx[4] = {-1, 0, 1, 0};
constexpr int kDy[4] = {0, -1, 0, 1};

int Find(int32_t* parent, int a) {
  while (parent[a] != a) {
    parent[a] = parent[parent[a]];
    a = parent[a];
  }
  return a;
}

void Unite(int32_t* parent, int a, int b) {
  a = Find(parent, a);
  b = Find(parent, b);
  if (a == b) return;
  if (a < b) parent[b] = a;
  else parent[a] = b;
}

// The owner of a grid of labels: fg component k is k + 1, background region
// j is -(j + 1) (region 0 is the outer background).
struct LabelGrid {
  const int32_t* g;
  int gw;
  int32_t At(int x, int y) const { return g[static_cast<size_t>(y) * gw + x]; }
};

// Walks the outline of the set of grid cells labelled `label`, starting on
// point (u0, v0) in direction d0, with the set on the right of the walk.
// kEight: the set is 8-connected (foreground), else 4-connected (a hole).
// Edges go into out as page corners (offset ox, oy). False on memory.
template <bool kEight>
bool WalkOutline(const LabelGrid& grid, int32_t label, int u0, int v0, int d0, int ox, int oy,
                 GrowBlock<Edge>& out) {
  out.n = 0;
  int u = u0, v = v0, d = d0;
  auto in = [&](int x, int y) { return grid.At(x, y) == label; };
  do {
    if (!out.Push(Edge{u + ox, v - 1 + oy, d})) return false;
    u += kDx[d];
    v += kDy[d];
    int alx, aly, arx, ary;
    switch (d) {
      case 1: alx = u - 1, aly = v - 1, arx = u, ary = v - 1; break;
      case 2: alx = u, aly = v - 1, arx = u, ary = v; break;
      case 3: alx = u, aly = v, arx = u - 1, ary = v; break;
      default: alx = u - 1, aly = v, arx = u - 1, ary = v - 1; break;
    }
    if (kEight) {
      if (in(alx, aly)) d = (d + 3) & 3;
      else if (!in(arx, ary)) d = (d + 1) & 3;
    } else {
      if (!in(arx, ary)) d = (d + 1) & 3;
      else if (in(alx, aly)) d = (d + 3) & 3;
    }
  } while (!(u == u0 && v == v0 && d == d0));
  return true;
}

int CountCorners(const GrowBlock<Edge>& e) {
  const size_t n = e.n;
  int corners = 0;
  int prev = e.p[0].dir;
  for (size_t k = 1; k <= n; ++k) {
    const int d = e.p[k % n].dir;
    corners += d != prev;
    prev = d;
  }
  return corners;
}

bool AppendHole(Component& c, const int32_t rect[4]) {
  if (c.holeCount == c.holeCapacity) {
    const int capacity = c.holeCapacity + 20;
    void* q = c.holes ? VK_REALLOC(c.holes, static_cast<size_t>(capacity) * 16)
                      : VK_ALLOC(static_cast<size_t>(capacity), 16);
    if (q == nullptr) return false;
    c.holes = static_cast<int32_t*>(q);
    c.holeCapacity = capacity;
  }
  std::memcpy(c.holes + 4 * c.holeCount, rect, 16);
  ++c.holeCount;
  return true;
}

// The components' histograms and hole lists not handed to a record.
struct ComponentSet {
  Component* c = nullptr;
  int n = 0;
  ~ComponentSet() {
    for (int i = 0; i < n; ++i) {
      if (c[i].histogram) VK_FREE(c[i].histogram);
      if (c[i].holes) VK_FREE(c[i].holes);
    }
    if (c) VK_FREE(c);
  }
};

}  // namespace

void FreeGrayRecordBlocks(GrayComponentRecord* newest) {
  while (newest != nullptr) {
    GrayComponentRecord* older = newest->blockLink;
    VK_FREE(newest);
    if (older == newest) break;
    newest = older;
  }
}

void ReleaseGrayComponents(GrayComponentRecord* anchor, int count, GrayComponentRecord* newest) {
  GrayComponentRecord* r = anchor ? anchor->next : nullptr;
  for (int i = 0; i < count && r != nullptr; ++i, r = r->next) {
    if (r->histogram) VK_FREE(r->histogram);
    if (r->holeRects) VK_FREE(r->holeRects);
    r->histogram = nullptr;
    r->holeRects = nullptr;
  }
  FreeGrayRecordBlocks(newest);
}

int FindComponentsInGrayRows(BitmapRecord* bitmap, int* count, GrayComponentRecord** cursor,
                             GrayComponentRecord** blockChain, uint8_t level, int inversion,
                             int sideCounts, int clamp, int holeList, int left, int top, int right,
                             int bottom) {
  if (bitmap == nullptr || (bitmap->stateFlags & VKB_STATE_ALLOCATED) == 0 || cursor == nullptr ||
      *cursor == nullptr || count == nullptr || blockChain == nullptr)
    return 0;
  if (bitmap->viewCode != 1 &&
      ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1) != VKIP_OK)
    return 0;
  if (bitmap->bitDepth != 8) return 0;
  GrayComponentRecord* last = *cursor;
  auto fail = [&]() {
    *cursor = nullptr;
    return 0;
  };
  const int width = bitmap->pixelWidth, height = bitmap->pixelHeight;
  const int pageSize = std::min(width, height);
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, width - 1);
  bottom = std::min(bottom, height - 1);
  // The frame leaves columns left + 1 .. right - 1 and rows top + 2 ..
  // bottom - 2 to be classified.
  const int x0 = left + 1, x1 = right - 1, y0 = top + 2, y1 = bottom - 2;
  if (x1 < x0 || y1 < y0) {
    last->next = nullptr;
    return 1;
  }
  const int ww = x1 - x0 + 1, wh = y1 - y0 + 1;
  const int gw = ww + 2, gh = wh + 2;
  const size_t cells = static_cast<size_t>(gw) * static_cast<size_t>(gh);

  // Grey values and classes on a grid with a background border.
  FixedBlock<uint8_t> grey(cells);
  FixedBlock<uint8_t> cls(cells);
  FixedBlock<int32_t> label(cells);
  FixedBlock<uint8_t> row(static_cast<size_t>(bitmap->rowStride) + 8);
  if (!grey.p || !cls.p || !label.p || !row.p) return fail();
  std::memset(cls.p, 1, cells);
  BeginImageAccess(bitmap, 0);
  for (int y = y0; y <= y1; ++y) {
    if (ReadImageRow(bitmap, row.p, y, bitmap->rowStride) != VKIP_OK) {
      EndImageAccess(bitmap, 1, 0);
      return fail();
    }
    uint8_t* g = grey.p + static_cast<size_t>(y - y0 + 1) * gw + 1;
    uint8_t* c = cls.p + static_cast<size_t>(y - y0 + 1) * gw + 1;
    for (int x = 0; x < ww; ++x) {
      uint8_t v = row.p[x0 + x];
      if (clamp == 1 && v > level) v = level;
      g[x] = v;
      const bool atLevel = v == level;
      c[x] = inversion == 1 ? (atLevel ? 0 : 1) : (atLevel ? 1 : 0);
    }
  }
  EndImageAccess(bitmap, 1, 1);

  // First pass: provisional labels. Label 0 is the border (background).
  GrowBlock<int32_t> parent;
  GrowBlock<uint8_t> kind;
  if (!parent.Push(0) || !kind.Push(1)) return fail();
  for (size_t i = 0; i < static_cast<size_t>(gw); ++i) label[i] = 0, label[cells - 1 - i] = 0;
  for (int y = 1; y <= wh; ++y) {
    const size_t rowStart = static_cast<size_t>(y) * gw;
    label[rowStart] = 0;
    label[rowStart + gw - 1] = 0;
    for (int x = 1; x <= ww; ++x) {
      const size_t i = rowStart + x;
      const uint8_t c = cls[i];
      size_t nb[4];
      int k = 0;
      if (c == 1) {
        nb[k++] = i - 1;
        nb[k++] = i - gw;
      } else {
        nb[k++] = i - 1;
        nb[k++] = i - gw - 1;
        nb[k++] = i - gw;
        nb[k++] = i - gw + 1;
      }
      int32_t l = -1;
      for (int j = 0; j < k; ++j) {
        if (cls[nb[j]] != c) continue;
        const int32_t o = label[nb[j]];
        if (l < 0) l = o;
        else if (o != l) Unite(parent.p, l, o);
      }
      // The right and bottom frame are met only here: background next to
      // them joins the outer background.
      if (c == 1 && (x == ww || y == wh)) {
        if (l < 0) l = 0;
        else if (l != 0) Unite(parent.p, l, 0);
      }
      if (l < 0) {
        l = static_cast<int32_t>(parent.n);
        if (!parent.Push(l) || !kind.Push(c)) return fail();
      }
      label[i] = l;
    }
  }

  // Compact ids: component k -> k + 1, region j -> -(j + 1).
  const size_t labels = parent.n;
  FixedBlock<int32_t> code(labels);
  if (!code.p) return fail();
  int components = 0, regions = 0;
  for (size_t l = 0; l < labels; ++l) {
    const int r = Find(parent.p, static_cast<int>(l));
    if (static_cast<size_t>(r) == l) code[l] = kind[l] == 0 ? ++components : -(++regions);
  }
  for (size_t l = 0; l < labels; ++l) code[l] = code[static_cast<size_t>(Find(parent.p, static_cast<int>(l)))];
  for (size_t i = 0; i < cells; ++i) label[i] = code[label[i]];

  ComponentSet set;
  set.c = static_cast<Component*>(VK_ALLOC_ZEROED(static_cast<size_t>(std::max(components, 1)), sizeof(Component)));
  FixedBlock<Region> reg(static_cast<size_t>(regions), true);
  if (!set.c || !reg.p) return fail();
  set.n = components;
  for (int k = 0; k < components; ++k) {
    Component& c = set.c[k];
    c.minX = c.minY = INT_MAX;
    c.maxX = c.maxY = -1;
  }
  for (int j = 0; j < regions; ++j) {
    Region& r = reg[j];
    r.minX = r.minY = INT_MAX;
    r.maxX = r.maxY = -1;
    r.owner = -1;
  }

  // Boxes, areas, start and closing pixels, hole owners.
  for (int y = 1; y <= wh; ++y) {
    for (int x = 1; x <= ww; ++x) {
      const int32_t l = label[static_cast<size_t>(y) * gw + x];
      if (l > 0) {
        Component& c = set.c[l - 1];
        if (c.minY == INT_MAX) c.minY = y;
        if (y == c.minY) c.closeX = x;
        if (y > c.maxY) c.maxY = y, c.startX = x;
        c.minX = std::min(c.minX, x);
        c.maxX = std::max(c.maxX, x);
        ++c.area;
      } else {
        Region& r = reg[-l - 1];
        if (r.minY == INT_MAX) {
          r.minY = y, r.firstX = x, r.firstY = y;
          const int32_t above = label[static_cast<size_t>(y - 1) * gw + x];
          if (l != -1 && above > 0) r.owner = above - 1;
        }
        if (y == r.minY) r.closeX = x;
        r.maxY = std::max(r.maxY, y);
        r.minX = std::min(r.minX, x);
        r.maxX = std::max(r.maxX, x);
        ++r.pixels;
      }
    }
  }
  // "/" junctions: foreground below-left and above-right of a corner, the
  // two background pixels apart; counted on the outline of the background
  // below-right, which is the component's own outline unless it is a hole.
  for (int y = 1; y <= wh; ++y) {
    for (int x = 1; x <= ww; ++x) {
      const size_t i = static_cast<size_t>(y) * gw + x;
      const int32_t l = label[i];
      if (l <= 0 || label[i + gw - 1] != l || label[i - 1] > 0 || label[i + gw] > 0) continue;
      if (reg[-label[i + gw] - 1].owner != l - 1) set.c[l - 1].junctions += 1;
    }
  }

  // Histograms of the components whose larger side exceeds 50 pixels: their
  // pixels, and their holes' pixels at the level when the level is the
  // background.
  auto spans = [&](const Component& c) { return std::max(c.maxX - c.minX + 1, c.maxY - c.minY + 1); };
  for (int k = 0; k < components; ++k) {
    if (spans(set.c[k]) <= 50) continue;
    set.c[k].histogram = static_cast<uint64_t*>(VK_ALLOC_ZEROED(256, sizeof(uint64_t)));
    if (!set.c[k].histogram) return fail();
  }
  for (int y = 1; y <= wh; ++y) {
    for (int x = 1; x <= ww; ++x) {
      const size_t i = static_cast<size_t>(y) * gw + x;
      const int32_t l = label[i];
      if (l > 0) {
        if (uint64_t* h = set.c[l - 1].histogram) h[grey[i]] += 1;
      } else if (inversion == 0 && l != -1) {
        const int owner = reg[-l - 1].owner;
        if (owner >= 0 && set.c[owner].histogram) set.c[owner].histogram[level] += 1;
      }
    }
  }

  const LabelGrid grid{label.p, gw};
  const int ox = x0 - 1, oy = y0 - 1;  // grid -> page
  GrowBlock<Edge> edges;

  // Holes, in the order their outlines close, into their owners.
  GrowBlock<int32_t> holeOrder;
  for (int j = 1; j < regions; ++j)
    if (reg[j].owner >= 0 && !holeOrder.Push(j)) return fail();
  std::sort(holeOrder.p, holeOrder.p + holeOrder.n, [&](int32_t a, int32_t b) {
    if (reg[a].minY != reg[b].minY) return reg[a].minY > reg[b].minY;
    return reg[a].closeX < reg[b].closeX;
  });
  for (size_t q = 0; q < holeOrder.n; ++q) {
    const Region& r = reg[holeOrder[q]];
    Component& c = set.c[r.owner];
    if (r.pixels > 1) c.largeHoles += 1;
    else c.smallHoles += 1;
    if (!WalkOutline<false>(grid, -(holeOrder[q] + 1), r.firstX, r.firstY, 2, ox, oy, edges)) return fail();
    c.holeCorners += CountCorners(edges);
    const int32_t rect[4] = {r.minX + ox, r.minY - 1 + oy, r.maxX + 1 + ox, r.maxY + oy};
    if (holeList == 1 && (rect[2] - rect[0] > 10 || rect[3] - rect[1] > 10) && !AppendHole(c, rect))
      return fail();
  }

  // Components in the order their outlines close.
  FixedBlock<int32_t> order(static_cast<size_t>(std::max(components, 1)));
  if (!order.p) return fail();
  for (int k = 0; k < components; ++k) order[k] = k;
  std::sort(order.p, order.p + components, [&](int32_t a, int32_t b) {
    if (set.c[a].minY != set.c[b].minY) return set.c[a].minY > set.c[b].minY;
    return set.c[a].closeX < set.c[b].closeX;
  });

  const int charLimit = static_cast<int>(pageSize * 0.036);
  for (int q = 0; q < components; ++q) {
    const int k = order[q];
    Component& c = set.c[k];
    const int32_t bl = c.minX + ox, bt = c.minY - 1 + oy, br = c.maxX + 1 + ox, bb = c.maxY + oy;
    const int dw = br - bl, dh = bb - bt;
    // Tiny outlines and, past the record cap, small ones get no record.
    const bool tiny = dw + dh <= 3;
    const bool capped = !(*count <= 40000 || (dh >= 5 && dw >= 5));
    if (tiny || capped) {
      if (c.histogram) VK_FREE(c.histogram), c.histogram = nullptr;
      if (c.holes) VK_FREE(c.holes), c.holes = nullptr;
      continue;
    }
    if (!WalkOutline<true>(grid, k + 1, c.startX, c.maxY + 1, 1, ox, oy, edges)) return fail();
    const int n = static_cast<int>(edges.n);
    const int W = dw + 1, H = dh + 1;

    // Long straight runs of sparse, squarish, large outlines (a frame).
    int32_t vTotal = 0, hTotal = 0;
    const int t = pageSize / 15;
    const float fill = static_cast<float>(c.area) / (static_cast<float>(W) * static_cast<float>(H));
    const float squareness = static_cast<float>(std::min(W, H)) / static_cast<float>(std::max(W, H));
    if (fill < 0.3f && squareness > 0.33f && H > t / 2 && W > t / 2 && (H > t || W > t)) {
      int hRun = 0, vRun = 0;
      for (int e = 1; e <= n; ++e) {
        const int d = edges.p[e % n].dir;
        if (d & 1) {
          if (hRun > W / 7) hTotal += hRun;
          hRun = 0;
          ++vRun;
        } else {
          if (vRun > H / 7) vTotal += vRun;
          vRun = 0;
          ++hRun;
        }
      }
    }

    // Side counts: rows (columns) in which the outline runs within 5 pixels
    // of a side of its box.
    int32_t sides[4] = {0, 0, 0, 0};  // left, right, bottom, top
    if (sideCounts != 0) {
      int lastY = INT_MIN, lastX = INT_MIN;
      for (int e = 0; e < n; ++e) {
        const Edge& a = edges.p[e];
        const Edge& b = edges.p[(e + 1) % n];
        if (a.x - bl <= 5 && b.y != lastY) sides[0] += 1, lastY = b.y;
        else if (br - a.x <= 5 && b.y != lastY) sides[1] += 1, lastY = b.y;
        if (a.y - bt <= 5 && b.x != lastX) sides[3] += 1, lastX = b.x;
        else if (bb - a.y <= 5 && b.x != lastX) sides[2] += 1, lastX = b.x;
      }
      sides[0] = std::min(sides[0], dh);
      sides[1] = std::min(sides[1], dh);
      sides[2] = std::min(sides[2], dw);
      sides[3] = std::min(sides[3], dw);
    }

    // Dark level of character-sized components: where the cumulative count
    // reaches a fifth of the area.
    uint8_t dark = 255;
    if (1 < W && W < 2 * charLimit && 10 < H && H < charLimit && c.area > 10 && c.junctions < 7 &&
        c.largeHoles < 5 && c.smallHoles < 10) {
      uint64_t local[256];
      const uint64_t* h = c.histogram;
      if (h == nullptr) {
        std::memset(local, 0, sizeof local);
        for (int y = c.minY; y <= c.maxY; ++y)
          for (int x = c.minX; x <= c.maxX; ++x) {
            const size_t i = static_cast<size_t>(y) * gw + x;
            const int32_t l = label[i];
            if (l == k + 1) local[grey[i]] += 1;
            else if (inversion == 0 && l < -1 && reg[-l - 1].owner == k) local[level] += 1;
          }
        h = local;
      }
      const uint64_t goal = static_cast<uint64_t>(c.area / 5);
      uint64_t sum = 0;
      for (int v = 0; v < 256; ++v) {
        sum += h[v];
        if (sum >= goal) {
          dark = static_cast<uint8_t>(v);
          break;
        }
      }
    }

    GrayComponentRecord* slot = last->next;
    if (slot == nullptr) {
      slot = static_cast<GrayComponentRecord*>(VK_ALLOC_ZEROED(4, sizeof(GrayComponentRecord)));
      if (slot == nullptr) return fail();
      for (int i = 0; i < 3; ++i) slot[i].next = &slot[i + 1];
      slot[0].blockLink = *blockChain;
      *blockChain = slot;
      last->next = slot;
    }
    slot->left = bl, slot->top = bt, slot->right = br, slot->bottom = bb;
    slot->edges = n;
    slot->area = c.area;
    slot->histogram = c.histogram;
    slot->holeRects = c.holes;
    slot->holeCount = c.holes ? c.holeCount : 0;
    c.histogram = nullptr;
    c.holes = nullptr;
    slot->largeHoles = c.largeHoles;
    slot->smallHoles = c.smallHoles;
    slot->corners = CountCorners(edges);
    slot->holeCorners = c.holeCorners;
    slot->junctions = c.junctions;
    slot->startX = edges.p[0].x;
    slot->startY = edges.p[0].y;
    slot->leftSideRows = sides[0];
    slot->rightSideRows = sides[1];
    slot->bottomSideColumns = sides[2];
    slot->topSideColumns = sides[3];
    slot->verticalRunLength = vTotal;
    slot->horizontalRunLength = hTotal;
    slot->darkLevel = dark;
    ++*count;
    last = slot;
  }
  last->next = nullptr;
  *cursor = last;
  return 1;
}
