/* The row walk of the outline tracer, shared by its entry families (the
 * component tracer with its region tracker and pixel accounting, and the
 * shape-classifying family without them). Private to src/frame. */
#ifndef VKIPCORE_TRACEWALK_H
#define VKIPCORE_TRACEWALK_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore_imagerects.h"

namespace vkip_trace {

/* What one trace shares between its rows. */
struct TraceContext {
  OutlineNode** freeList;
  OutlineNode** nodeChain;
  int* count;
  ComponentRecord** recordChain;
  TraceStatistics* stats;
  int holeRecords;
  int resolution;
  int lowResolution;
  int chevron;
  bool failed;            /* a node or record block could not be had */
  const void* profile;    /* the shape family's state, or null */
  int recordBlock = 4;    /* records per block taken when the list runs out */
  int nodeBlock = kComponentNodeBlock; /* nodes per block taken when the free list runs out */
};

/* One unit edge of a ring: a node and the unit within its run. */
struct Unit {
  OutlineNode* n;
  int i;
  int x() const { return n->x + i * n->stepX; }
  int y() const { return n->y + i * n->stepY; }
  int cls() const { return n->cls; }
  void Next() {
    if (++i >= n->len) n = n->next, i = 0;
  }
  bool operator==(const Unit& o) const { return n == o.n && i == o.i; }
};

/* ---- blocks ---- */

/* A block of N nodes threaded onto the front of the free list; its first
 * node keeps the previous block. Null when memory ran out (heads kept). */
template <class Node, int N>
Node* AllocNodeBlock(Node** chain, Node** freeList) {
  Node* block = static_cast<Node*>(VK_ALLOC(N, sizeof(Node)));
  if (block == nullptr) return nullptr;
  for (int i = 0; i < N; ++i) {
    block[i].next = i + 1 < N ? &block[i + 1] : *freeList;
    block[i].prev = i > 0 ? &block[i - 1] : nullptr;
  }
  block[0].blockLink = *chain;
  *chain = block;
  *freeList = block;
  return block;
}

/* Frees blocks along blockLink until a null link or a block linking to
 * itself. */
template <class Block>
void FreeBlocks(Block* newest) {
  while (newest != nullptr) {
    Block* older = newest->blockLink;
    VK_FREE(newest);
    if (older == newest) break;
    newest = older;
  }
}

/* Where a trace reads its rows from: an 8-bit bitmap (class 1 from level
 * 128 up) or a 1-bit bitmap (class 1 = the stored bit), either with the
 * classes exchanged when invert is set, or one class for every pixel. */
struct RowSource {
  enum Kind { kGray8, kBits1, kConstant };
  BitmapRecord* bitmap;
  Kind kind;
  bool invert;
  int constantClass;
};

/* ---- rows as bits ----
 * A row of pixel classes: pixel 64 k + i is bit 63 - i of word k (the
 * first pixel in the most significant bit, as in a 1-bit row read as
 * big-endian words), set for class 1. The walk visits only the columns
 * where something happens. */

inline int RowWords(int width) { return (width + 63) >> 6; }
inline uint64_t PixelMask(int i) { return uint64_t{1} << (63 - i); }
/* The first pixel set in a nonzero word. */
inline int FirstPixel(uint64_t w) { return __builtin_clzll(w); }
/* The pixels 0 .. n - 1 of a word (n in 1..64). */
inline uint64_t LeadingPixels(int n) { return ~uint64_t{0} << (64 - n); }
inline int ClassBit(const uint64_t* r, int x) { return static_cast<int>((r[x >> 6] >> (63 - (x & 63))) & 1u); }
inline void SetClassBit(uint64_t* r, int x, int v) {
  const uint64_t m = PixelMask(x & 63);
  r[x >> 6] = v ? (r[x >> 6] | m) : (r[x >> 6] & ~m);
}
inline void FillClassBits(uint64_t* r, int width, int v) {
  std::memset(r, v ? 0xFF : 0, static_cast<size_t>(RowWords(width)) * 8);
}

/* Class bytes (nonzero = class 1). */
void PackClassBytes(const uint8_t* bytes, int width, uint64_t* out);
/* Grey levels: class 1 from 128 up (below 128 when invert). */
void PackGrayLevels(const uint8_t* grey, int width, bool invert, uint64_t* out);
/* 1-bit pixels, most significant bit first: class 1 = the bit (its
 * complement when invert). */
void PackPackedBits(const uint8_t* bits, int width, bool invert, uint64_t* out);
/* The columns of row y where the walk decides something: a class change in
 * the row or in the row below (where an open end waits). Between two such
 * columns the pixels either match the row below (nothing happens) or all
 * differ from it (a run of horizontal edges). Answers zero when the row
 * has no such column. */
inline uint64_t WorkMask(const uint64_t* cur, const uint64_t* below, int width, uint64_t* work) {
  const int words = RowWords(width);
  uint64_t cc = 1, cb = 1;  // the virtual class-1 pixel left of column 0
  uint64_t any = 0;
  for (int k = 0; k < words; ++k) {
    const uint64_t c = cur[k], b = below[k];
    uint64_t m = (c ^ ((c >> 1) | (cc << 63))) | (b ^ ((b >> 1) | (cb << 63)));
    if (k + 1 == words && (width & 63)) m &= LeadingPixels(width & 63);
    work[k] = m;
    any |= m;
    cc = c & 1;
    cb = b & 1;
  }
  return any;
}

/* The page walk of FindComponentRects on a prepared source: buffers, the
 * optional cumulative profiles, the rows from the bottom up with the two
 * top rows, the two bottom rows and the last column as background, the
 * early stop. New record blocks hold recordBlock records (a caller that
 * releases the list itself may ask for larger blocks than the four of
 * FindComponentRects). 1, or 0 on failure (*cursor then null). */
int TracePage(const RowSource& source, int* count, ComponentRecord** cursor,
              ComponentRecord** blockChain, TraceStatistics* stats, int earlyStop, int holeRecords,
              int32_t* columnProfile, int32_t* rowProfile, int lowResolution, int chevron,
              int recordBlock = 4);
/* FindComponentRects with the record block size of TracePage. */
int TraceBitmap(BitmapRecord* bitmap, int* count, ComponentRecord** cursor, ComponentRecord** blockChain,
                TraceStatistics* stats, int earlyStop, int holeRecords, int32_t* columnProfile,
                int32_t* rowProfile, int lowResolution, int chevron, int recordBlock);

/* ---- start nodes ---- */

__attribute__((always_inline)) inline OutlineNode* Root(OutlineNode* n) {
  // Nearly every node is a start node or points straight at one (the paths
  // are compressed): one test covers both.
  OutlineNode* r = n->start;
  if (__builtin_expect(r->start == r, 1)) return r;
  while (r->start != r) r = r->start;
  while (n->start != r) {
    OutlineNode* up = n->start;
    n->start = r;
    n = up;
  }
  return r;
}
inline OutlineNode* RootOrNull(OutlineNode* n) { return n ? Root(n) : nullptr; }

/* ---- closing (defined by the families) ---- */

int MeasureOutline(OutlineNode** startNode, POINT* topLeft, POINT* bottomRight, int sizeThreshold,
                   int holeRecords, int resolution, int lowResolution, int chevron);
ComponentRecord* CloseOutline(OutlineNode* s, TraceContext& ctx, ComponentRecord* cursor,
                              OutlineNode* enclosing);
bool FindSquareCorners(OutlineNode* s, int n, int dw, int dh, int refXY[8], int cornerXY[8]);
ComponentRecord* CloseProfileOutline(OutlineNode* s, TraceContext& ctx, ComponentRecord* cursor);

/* ---- edges ---- */

/* A new unit edge: horizontal at column x on line y, or vertical at
 * boundary x in row y; d > 0 / d < 0 orients it as the corner grid says.
 * Linked next to the neighbour (before it when the new edge ends where the
 * neighbour starts, else after it), or a ring of its own. */
/* A node from the free list, whose head the row walk keeps in a local
 * (fl) and stores back when it leaves the row; a new block when the list is
 * empty. Null (ctx.failed set) when memory ran out. */
__attribute__((always_inline)) inline OutlineNode* TakeNode(OutlineNode*& fl, TraceContext& ctx) {
  OutlineNode* e = fl;
  if (__builtin_expect(e == nullptr, 0)) {
    OutlineNode* fresh = nullptr;
    if (AllocComponentNodeBlock(ctx.nodeChain, &fresh, ctx.nodeBlock) == nullptr) {
      ctx.failed = true;
      return nullptr;
    }
    e = fresh;
  }
  fl = e->next;
  __builtin_prefetch(fl, 1);  // the next edge's node
  return e;
}

template <bool kHorizontal, bool kAtOpenEnd = false>
__attribute__((always_inline)) inline OutlineNode* AddEdge(int x, int y, int d, int cls, OutlineNode* nb,
                                                          OutlineNode*& fl, TraceContext& ctx) {
  OutlineNode* e = TakeNode(fl, ctx);
  if (e == nullptr) return nullptr;
  e->cls = cls;
  e->len = 1;
  if (kHorizontal) {
    if (d > 0) {
      e->x = x + 1, e->y = y, e->stepX = -1, e->stepY = 0, e->direction = 0;
    } else {
      e->x = x, e->y = y, e->stepX = 1, e->stepY = 0, e->direction = 2;
    }
  } else {
    if (d > 0) {
      e->x = x, e->y = y - 1, e->stepX = 0, e->stepY = 1, e->direction = 3;
    } else {
      e->x = x, e->y = y, e->stepX = 0, e->stepY = -1, e->direction = 1;
    }
  }
  // Counts are read on start nodes only: a new ring's are zeroed, an edge
  // that becomes a start node takes the ring's, any other edge's are never
  // read.
  if (nb == nullptr) {
    e->area = e->holeArea = e->largeHoles = e->smallHoles = e->classChanges = e->holePerimeter = 0;
    e->junctions = e->squareScore = e->scoredHoles = e->scoredHoleSize = e->checkBox = 0;
    e->prev = e->next = e;
    e->start = e;
    e->enclosing = nullptr;
    e->edges = 1;
    e->minX = e->maxX = e->x;
    e->minY = e->maxY = e->y;
    return e;
  }
  // Next to an open vertical end the new edge continues from the end's top
  // corner: it goes before an end that starts there (steps down) and after
  // one that ends there. Deciding by the end's direction rather than by
  // comparing corners keeps the rings right when rows were skipped.
  const bool before = kAtOpenEnd ? nb->stepY > 0 : (e->x + e->stepX == nb->x && e->y + e->stepY == nb->y);
  OutlineNode* a = before ? nb->prev : nb;
  OutlineNode* b = before ? nb : nb->next;
  e->prev = a;
  e->next = b;
  a->next = e;
  b->prev = e;
  OutlineNode* s = Root(nb);
  s->edges += 1;
  // The corner box of a closed ring is that of its start corners; its
  // leftmost and rightmost corners are on vertical edges, its top and bottom
  // ones on horizontal edges. So a horizontal edge adds to the rows of the
  // box and a vertical edge to its columns only.
  if (kHorizontal) {
    s->minY = std::min(s->minY, e->y);
    s->maxY = std::max(s->maxY, e->y);
  } else {
    s->minX = std::min(s->minX, e->x);
    s->maxX = std::max(s->maxX, e->x);
  }
  // The new edge goes on the open side of nb, an end of its chain: the pair
  // it forms with nb stays, the one with the chain's other end is the open
  // pair (counted when the ring closes).
  s->classChanges += nb->cls ^ cls;
  if (s->y < e->y || (s->y == e->y && e->x <= s->x)) {
    // The new edge is the start node now: it takes over the ring's data
    // (every field from edges on).
    std::memcpy(&e->edges, &s->edges, sizeof(OutlineNode) - offsetof(OutlineNode, edges));
    e->start = e;
    e->enclosing = s->enclosing;
    s->start = e;
  } else {
    e->start = s;
    e->enclosing = nullptr;
  }
  return e;
}

/* The loser's ring joins the winner's: its data move to the winner. With
 * the tracker, the pixels of a foreground piece that joins a hole's ring
 * belong to the outline enclosing the hole. */
template <bool kTrack>
__attribute__((always_inline)) inline void MergeRoots(OutlineNode* winner, OutlineNode* loser) {
  loser->start = winner;
  if (kTrack && winner->cls == 1 && loser->cls == 0 && loser->area != 0) {
    OutlineNode* to = RootOrNull(winner->enclosing);
    (to ? to : winner)->area += loser->area;
  } else {
    winner->area += loser->area;
  }
  winner->holeArea += loser->holeArea;
  winner->largeHoles += loser->largeHoles;
  winner->smallHoles += loser->smallHoles;
  winner->classChanges += loser->classChanges;
  winner->holePerimeter += loser->holePerimeter;
  winner->junctions += loser->junctions;
  winner->squareScore += loser->squareScore;
  winner->scoredHoles += loser->scoredHoles;
  if (winner->scoredHoleSize == 0) winner->scoredHoleSize = loser->scoredHoleSize;
  winner->edges += loser->edges;
  winner->minX = std::min(winner->minX, loser->minX);
  winner->maxX = std::max(winner->maxX, loser->maxX);
  winner->minY = std::min(winner->minY, loser->minY);
  winner->maxY = std::max(winner->maxY, loser->maxY);
}

/* Horizontal edges for columns x0..x1 of line y after h, the horizontal
 * edge (or run) of column x0 - 1 with the same orientation d and class.
 * When none of them can become the start node (their ring started lower or
 * further left) they are one straight run: h grows by them, or, when h is
 * the start node (whose start corner stays put), a new run node follows it.
 * Answers the walk's new horizontal end, or null when memory ran out. */
__attribute__((always_inline)) inline OutlineNode* AddHorizontalRun(int x0, int x1, int y, int d, int cls,
                                                                   OutlineNode* h, OutlineNode*& fl,
                                                                   TraceContext& ctx) {
  OutlineNode* s = Root(h);
  const int firstStart = d > 0 ? x0 + 1 : x0;
  if (s->y == y && firstStart <= s->x) {
    for (int x = x0; x <= x1 && h; ++x) h = AddEdge<true>(x, y, d, cls, h, fl, ctx);
    return h;
  }
  const int n = x1 - x0 + 1;
  if (h != s) {
    // The units of a run follow one another around the ring: a run to the
    // left starts at its rightmost corner, so its start moves with it.
    h->len += n;
    if (d > 0) h->x += n;
  } else {
    OutlineNode* e = TakeNode(fl, ctx);
    if (e == nullptr) return nullptr;
    e->cls = cls;
    e->len = n;
    e->y = y;
    e->stepY = 0;
    e->start = s;
    e->enclosing = nullptr;
    if (d > 0) {  // runs left: before the edge of the column before
      e->x = x1 + 1, e->stepX = -1, e->direction = 0;
      e->next = h;
      e->prev = h->prev;
      h->prev->next = e;
      h->prev = e;
    } else {
      e->x = x0, e->stepX = 1, e->direction = 2;
      e->prev = h;
      e->next = h->next;
      h->next->prev = e;
      h->next = e;
    }
    h = e;
  }
  s->edges += n;
  s->minY = std::min(s->minY, y);
  s->maxY = std::max(s->maxY, y);
  return h;
}

/* Joins the walk's horizontal end h with the open vertical end e meeting
 * it, given the start nodes rh and re of their rings. Splices two chains
 * into one, or closes the outline when they are the two ends of one chain
 * (its ring then goes back to the free list). f is the end that runs into
 * the other: h when e starts at its top corner. *joined receives the start
 * node of the ring after the join. */
template <bool kTrack>
__attribute__((always_inline)) inline ComponentRecord* JoinOutlineEnds(OutlineNode* h, OutlineNode* e,
                                                                       OutlineNode* rh, OutlineNode* re,
                                                                       OutlineNode*& fl, TraceContext& ctx,
                                                                       ComponentRecord* cursor,
                                                                       OutlineNode* enclosing, bool* closed,
                                                                       OutlineNode** joined) {
  const bool hFirst = e->stepY > 0;
  OutlineNode* f = hFirst ? h : e;
  OutlineNode* g = hFirst ? e : h;
  OutlineNode* rf = hFirst ? rh : re;
  OutlineNode* rg = hFirst ? re : rh;
  // One ring has one start node: the two ends of one chain never merge.
  OutlineNode* s = rf;
  if (rf != rg) {
    const bool fWins = rf->y > rg->y || (rf->y == rg->y && rf->x < rg->x);
    s = fWins ? rf : rg;
    MergeRoots<kTrack>(s, fWins ? rg : rf);
  }
  *joined = s;
  if (f->next != g) {
    OutlineNode* gp = g->prev;
    OutlineNode* fn = f->next;
    s->classChanges += f->cls ^ g->cls;  // gp and fn form the open pair now
    gp->next = fn;
    fn->prev = gp;
    f->next = g;
    g->prev = f;
    *closed = false;
    return cursor;
  }
  *closed = true;
  s->classChanges += f->cls ^ g->cls;  // the open pair closes
  ComponentRecord* r = kTrack ? CloseOutline(s, ctx, cursor, enclosing) : CloseProfileOutline(s, ctx, cursor);
  // Open the ring behind f and hang the old free list behind it.
  f->next = fl;
  fl = g;
  return r;
}

/* ---- the row walk ----
 * The walk's pieces are forced inline: the row walk is too large for the
 * compiler to inline all of them, and a single call left out of line keeps
 * the walk's state (its ends, tracker, last column) in memory for the whole
 * row instead of in registers. */

/* One row of pixel classes (cur) above the row walked before it (below),
 * visiting the columns of work (WorkMask). kTrack keeps the region tracker,
 * enclosing links and pixel accounting. */
template <bool kTrack>
__attribute__((always_inline)) inline ComponentRecord* WalkRowWith(const uint64_t* cur, const uint64_t* below,
                                                                   const uint64_t* work, int y, int width,
                                                                   OutlineNode** ends, OutlineNode*& fl,
                                                                   TraceContext& ctx, ComponentRecord* cursor) {
  int p = 1;
  OutlineNode* h = nullptr;
  // Region tracker: start node of the innermost outline. From the start of
  // a visit (account, run) to the first edge it adds, t is a start node or
  // null.
  OutlineNode* t = nullptr;
  int last = 0;              // pixels last.. are of class p and not yet counted
  int lastBelow = 1;         // the class below column last

  auto cross = [&](OutlineNode* v) __attribute__((always_inline)) {
    if (t) t = Root(t);
    OutlineNode* s = Root(v);
    if (s == t) {
      OutlineNode* l = RootOrNull(s->enclosing);
      t = l;
      s->enclosing = l;
    } else {
      s->enclosing = t;
      t = s;
    }
  };
  // A join of h with e, with the tracker and area fix-ups.
  auto join = [&](OutlineNode* e) __attribute__((always_inline)) -> bool {
    bool closed = false;
    OutlineNode* e1 = Root(h);
    OutlineNode* e2 = Root(e);
    OutlineNode* n = nullptr;
    if (!kTrack) {
      cursor = JoinOutlineEnds<false>(h, e, e1, e2, fl, ctx, cursor, nullptr, &closed, &n);
      return !ctx.failed;
    }
    // The enclosing outlines matter only to a tracker that is set.
    OutlineNode* q1 = t ? RootOrNull(e1->enclosing) : nullptr;
    OutlineNode* q2 = t ? RootOrNull(e2->enclosing) : nullptr;
    cursor = JoinOutlineEnds<true>(h, e, e1, e2, fl, ctx, cursor, t, &closed, &n);
    if (ctx.failed) return false;
    if (closed) {
      // The walk is never inside an outline that closes here; should the
      // tracker point into it all the same, step out rather than keep a
      // node that is back in the pool.
      if (t == e1 || t == e2) t = e1 == t ? q1 : q2;
      return true;
    }
    // The areas moved with the merge (MergeRoots); n is the joined ring's
    // start node.
    if (t) {
      t = Root(t);
      if (t == e1 || t == e2) t = n;
      if (t == q1 || t == q2) t = RootOrNull(n->enclosing);
    }
    return true;
  };
  // Pixels last..x-1 share class p and the tracker (set only after a visit
  // in this row, so last < x then).
  auto account = [&](int x) __attribute__((always_inline)) {
    if (kTrack && t) {
      OutlineNode* r = Root(t);
      t = r;
      if (p == 0) {
        OutlineNode* to = r->cls == 0 ? r : RootOrNull(r->enclosing);
        if (to) to->area += x - last;
      } else if (r->cls == 1) {
        r->holeArea -= x - last;
      }
    }
  };

  // Columns last + 1 .. x - 1 all differ from the row below when h is
  // open: one horizontal edge each.
  auto run = [&](int x) __attribute__((always_inline)) -> bool {
    if (h == nullptr || x <= last + 1) return true;
    h = AddHorizontalRun(last + 1, x - 1, y, lastBelow - p, p, h, fl, ctx);
    if (kTrack && t) t = Root(t);  // the run may have moved a start node
    return h != nullptr;
  };

  const int words = RowWords(width);
  for (int k = 0; k < words; ++k) {
    const uint64_t curWord = cur[k], belowWord = below[k];
    for (uint64_t w = work[k]; w != 0;) {
      const int j = 63 ^ FirstPixel(w);  // the pixel's bit, counted from the low end
      w ^= uint64_t{1} << j;
      const int x = (k << 6) + 63 - j;
      account(x);
      if (!run(x)) return nullptr;
      const int c = static_cast<int>((curWord >> j) & 1u);
      const int b = static_cast<int>((belowWord >> j) & 1u);
      last = x;
      lastBelow = b;
      OutlineNode* e = ends[x];
      if (e) {
        OutlineNode* es = Root(e);
        // An enclosing link that points at an outline of the same class is
        // stale (that outline turned out to be a piece of another): it moves
        // one level out. A boundary that only goes on up reads the link only
        // when the walk leaves the outline there.
        auto cleanUp = [&]() __attribute__((always_inline)) {
          if (kTrack && es->enclosing) {
            OutlineNode* l = Root(es->enclosing);
            es->enclosing = l->cls == es->cls ? RootOrNull(l->enclosing) : l;
          }
        };
        if (!(c != p && c == b)) cleanUp();
        if (c == p) {
          if (c == b) {  // A: two ends meet
            if (!join(e)) return nullptr;
            h = nullptr;
          } else {  // B: the boundary turns along the row
            h = AddEdge<true, true>(x, y, b - c, c, e, fl, ctx);
            if (!h) return nullptr;
          }
          ends[x] = nullptr;
        } else if (c == b) {  // C1: the vertical boundary goes on up
          // The run e grows by the unit of this row (its start moves up when
          // it runs down); it is never its ring's start node then.
          const int down = e->stepY > 0;
          e->len += 1;
          e->y -= down;
          es->edges += 1;
          if (kTrack) {
            if (es == t) {
              cleanUp();  // leaves a start node or null in es->enclosing
              t = es->enclosing;
            } else {
              es->enclosing = t;
              t = es;
            }
          }
        } else if (c == 1) {  // C2a: "\" saddle, the foreground below and left joins
          if (!join(e)) return nullptr;
          OutlineNode* v = AddEdge<false>(x, y, 1 - p, 1, nullptr, fl, ctx);
          if (!v) return nullptr;
          OutlineNode* hz = AddEdge<true>(x, y, b - 1, 1, v, fl, ctx);
          if (!hz) return nullptr;
          ends[x] = v;
          h = hz;
          if (kTrack) cross(v);
        } else {  // C2b: "/" saddle, the continuations exchange
          OutlineNode* hz = AddEdge<true, true>(x, y, b - c, 0, e, fl, ctx);
          if (!hz) return nullptr;
          OutlineNode* v = AddEdge<false>(x, y, c - p, 0, h, fl, ctx);
          if (!v) return nullptr;
          ends[x] = v;
          if (kTrack) cross(v);
          h = hz;
          if (kTrack) Root(hz)->junctions += 1;
        }
      } else {
        bool d1 = false;
        if (c != p) {  // D1
          OutlineNode* v = AddEdge<false>(x, y, c - p, c, h, fl, ctx);
          if (!v) return nullptr;
          h = v;
          ends[x] = v;
          if (kTrack) cross(v);
          d1 = true;
        }
        if (c != b) {  // D2
          OutlineNode* hz = AddEdge<true>(x, y, b - c, c, h, fl, ctx);
          if (!hz) return nullptr;
          h = hz;
          if (kTrack && d1) t = Root(hz);
        } else {
          h = nullptr;
        }
      }
      p = c;
    }
  }
  account(width);
  if (!run(width)) return nullptr;

  // End of the row: the pixel beyond the last one counts as the opposite
  // class of the last pixel.
  const int d = 1 - 2 * p;
  OutlineNode* e = ends[width];
  if (h && e) {
    bool closed = false;
    OutlineNode* joined = nullptr;
    cursor = JoinOutlineEnds<kTrack>(h, e, Root(h), Root(e), fl, ctx, cursor, nullptr, &closed, &joined);
    if (ctx.failed) return nullptr;
    ends[width] = nullptr;
  } else if (h) {
    OutlineNode* v = AddEdge<false>(width, y, d, 1 - p, h, fl, ctx);
    if (!v) return nullptr;
    ends[width] = v;
  } else if (e) {
    OutlineNode* v = AddEdge<false, true>(width, y, d, 1 - p, e, fl, ctx);
    if (!v) return nullptr;
    ends[width] = v;
  }
  return cursor;
}

/* The row walk with the free-list head held in a local for the row. */
template <bool kTrack>
ComponentRecord* WalkRow(const uint64_t* cur, const uint64_t* below, const uint64_t* work, int y, int width,
                         OutlineNode** ends, TraceContext& ctx, ComponentRecord* cursor) {
  OutlineNode* fl = *ctx.freeList;
  ComponentRecord* r = WalkRowWith<kTrack>(cur, below, work, y, width, ends, fl, ctx, cursor);
  *ctx.freeList = fl;
  return r;
}

}  // namespace vkip_trace

#endif /* VKIPCORE_TRACEWALK_H */
