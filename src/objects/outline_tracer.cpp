/* The outline tracer of object extraction: one top-to-bottom pass over rows
 * of object (0) / background (1) flags. Every boundary between an object
 * and a background pixel becomes a unit crack, oriented with the object
 * pixel on its left (y growing downward); cracks are linked into circular
 * chains while the scan goes on, and each chain that closes becomes an
 * object with its bounds, pixel count, optional outline, noise class and
 * place in the tree.
 *
 * Row state: chainEnds[x - left] holds the chain end that a vertical crack
 * of the previous row left at corner (x, y), present exactly when pixels
 * A = (x - 1, y - 1) and B = (x, y - 1) differ; the left end L is the chain
 * end the current row's horizontal cracks carry to the corner being
 * processed, present exactly when A and C = (x - 1, y) differ.
 *
 * Pixel counts are accumulated on cracks: each pixel adds to the crack that
 * begins its run (the region crack), and a closing loop hands on what its
 * cracks gathered, so no flood fill is needed. */
#include <cstddef>
#include <cstring>

#include "vkipcore_extract.h"
#include "vkipcore_frame.h"

namespace {

inline CrackRecord* NewCrack(ExtractionContext* c, int32_t x, int32_t y, int32_t sx, int32_t sy,
                             uint8_t direction) {
  CrackRecord* k = c->pools->cracks.Allocate();
  if (!k) return nullptr;
  k->prev = k->next = k;
  k->x = x;
  k->y = y;
  k->stepX = sx;
  k->stepY = sy;
  k->direction = direction;
  k->pending = nullptr;
  k->objectPixels = 0;
  k->backgroundPixels = 0;
  return k;
}

inline bool EndsAt(const CrackRecord* a, const CrackRecord* b) {
  return a->x + a->stepX == b->x && a->y + a->stepY == b->y;
}

/* The new crack goes right after the chain end when that end leads into it,
 * otherwise right before it (the new crack then ends where the chain
 * starts). Without a chain it stays a chain of its own. */
inline void LinkToChain(CrackRecord* chain, CrackRecord* k) {
  if (!chain) return;
  if (EndsAt(chain, k)) {
    k->prev = chain;
    k->next = chain->next;
    chain->next->prev = k;
    chain->next = k;
  } else {
    k->next = chain;
    k->prev = chain->prev;
    chain->prev->next = k;
    chain->prev = k;
  }
}

/* Horizontal crack on row boundary ctx->row at column ctx->column between
 * B (above) and D (below): object below runs left from the right corner,
 * object above runs right from the left corner. */
inline int AddHorizontalCrack(int d, CrackRecord* chain, ExtractionContext* c, CrackRecord** out) {
  CrackRecord* k = d == 0 ? NewCrack(c, c->column + 1, c->row, -1, 0, ExObjLeft)
                          : NewCrack(c, c->column, c->row, 1, 0, ExObjRight);
  if (!k) return VKIP_ERR_FAIL;
  LinkToChain(chain, k);
  *out = k;
  return VKIP_OK;
}

/* Vertical crack on column boundary ctx->column in row ctx->row between C
 * (left) and D (right): object right runs down, object left runs up. */
inline int AddVerticalCrack(int d, CrackRecord* chain, ExtractionContext* c, CrackRecord** out) {
  CrackRecord* k = d == 0 ? NewCrack(c, c->column, c->row, 0, 1, ExObjDown)
                          : NewCrack(c, c->column, c->row + 1, 0, -1, ExObjUp);
  if (!k) return VKIP_ERR_FAIL;
  LinkToChain(chain, k);
  *out = k;
  return VKIP_OK;
}

/* Takes every object off the crack's pending list into `to` (or, when the
 * object qualifies, into the new object's children), then gives the list
 * back. A children list that cannot be made sends the object to `to` and
 * answers -1. */
int HandOnPending(ExtractionContext* c, CrackRecord* k, ExObjObject* parent, ExObjObjectList* to) {
  ExObjObjectList* pending = k->pending;
  if (!pending) return VKIP_OK;
  int r = VKIP_OK;
  while (pending->pHead) {
    ExObjObject* o = pending->pHead;
    UnlinkObject(pending, o);
    ExObjObjectList* dest = to;
    if (parent && o->bWhiteOnBlack != parent->bWhiteOnBlack &&
        RectangleContainsRectangle(&parent->rcTotalBounds, &o->rcTotalBounds)) {
      if (!parent->pChildren) parent->pChildren = AllocExObjObjectList(c->pools);
      if (parent->pChildren) dest = parent->pChildren;
      else r = VKIP_ERR_FAIL;
    }
    if (dest) LinkObject(dest, o, nullptr, 0);
    else FreeObjectChain(c->pools, o, o, 1);
  }
  c->pools->lists.GiveBack(pending);
  k->pending = nullptr;
  return r;
}

/* A new outline point for crack k at the tail of l. */
inline int AppendPoint(ExtractionPools* p, ExObjOutlinePointList* l, const CrackRecord* k) {
  ExObjOutlinePoint* pt = p->points.Allocate();
  if (!pt) return VKIP_ERR_FAIL;
  pt->recordSize = VKIP_EXOBJ_POINT_SIZE;
  pt->pPrev = l->pTail;
  pt->pNext = nullptr;
  pt->_Position = POINT{k->x, k->y};
  pt->_Direction = k->direction;
  if (l->pTail) l->pTail->pNext = pt;
  else l->pHead = pt;
  l->pTail = pt;
  ++l->uCount;
  return VKIP_OK;
}

/* An empty outline on o. */
ExObjOutlinePointList* NewOutline(ExtractionPools* p, ExObjObject* o) {
  ExObjOutlinePointList* l = p->outlines.Allocate();
  if (!l) return nullptr;
  std::memset(static_cast<void*>(l), 0, sizeof *l);
  l->recordSize = VKIP_EXOBJ_OUTLINE_SIZE;
  o->pOutline = l;
  return l;
}

/* The outline of the loop from its start crack, one point per crack. */
int BuildOutline(ExtractionContext* c, ExObjObject* o, CrackRecord* start, uint32_t n) {
  ExtractionPools* p = c->pools;
  ExObjOutlinePointList* l = NewOutline(p, o);
  if (!l) return VKIP_ERR_FAIL;
  l->rcBounds = o->rcTotalBounds;
  CrackRecord* k = start;
  for (uint32_t i = 0; i < n; ++i, k = k->next) VKIP_TRY(AppendPoint(p, l, k));
  return VKIP_OK;
}

/* What one walk over a closed loop gathers. */
struct LoopSummary {
  uint32_t n = 0;
  uint32_t pendingLists = 0;
  CrackRecord* firstPending = nullptr;
  CrackRecord* start = nullptr;
  uint64_t objectSum = 0, backgroundSum = 0;
  RECT bounds{};
};

/* The walk over the loop from any of its cracks: length, pixel sums,
 * bounds, the start crack (smallest y, then smallest x) and the cracks with
 * pending lists. With an outline l, every crack also gets its point in loop
 * order from `any`; the point list is then turned to begin at the start
 * crack's point, which spares a second walk. */
template <bool kPoints>
int WalkLoop(ExtractionPools* p, CrackRecord* any, LoopSummary* s, ExObjOutlinePointList* l) {
  int32_t left = any->x, right = any->x, bottom = any->y;
  int32_t sx = any->x, sy = any->y;
  CrackRecord* start = any;
  ExObjOutlinePoint* startPoint = nullptr;
  uint32_t n = 0, pendingLists = 0;
  CrackRecord* firstPending = nullptr;
  uint64_t objectSum = 0, backgroundSum = 0;
  CrackRecord* k = any;
  do {
    ++n;
    const int32_t x = k->x, y = k->y;
    objectSum += k->objectPixels;
    backgroundSum += k->backgroundPixels;
    left = x < left ? x : left;
    right = x > right ? x : right;
    bottom = y > bottom ? y : bottom;
    if constexpr (kPoints) {
      VKIP_TRY(AppendPoint(p, l, k));
      if (n == 1) startPoint = l->pTail;
    }
    if (y < sy || (y == sy && x < sx)) {
      sx = x;
      sy = y;
      start = k;
      if constexpr (kPoints) startPoint = l->pTail;
    }
    if (k->pending && pendingLists++ == 0) firstPending = k;
    k = k->next;
  } while (k != any);
  if constexpr (kPoints) {
    if (startPoint != l->pHead) {
      /* Close the list into a ring and open it again before the start. */
      l->pTail->pNext = l->pHead;
      l->pHead->pPrev = l->pTail;
      l->pHead = startPoint;
      l->pTail = startPoint->pPrev;
      l->pHead->pPrev = nullptr;
      l->pTail->pNext = nullptr;
    }
  }
  *s = LoopSummary{n, pendingLists, firstPending, start, objectSum, backgroundSum, RECT{left, sy, right, bottom}};
  return VKIP_OK;
}

/* A closed loop (any of its cracks) becomes an object, or is dropped as
 * noise; its counts and waiting objects go to the enclosing region. */
int CloseOutline(CrackRecord* any, ExtractionContext* c, uint32_t* loopLength) {
  const uint32_t flags = c->flags;
  ExtractionPools* p = c->pools;
  /* When every loop is sure to be kept with its outline (no noise test can
   * drop it, or noise is kept), the object and its points are made during
   * the walk; otherwise the points follow in a second walk for the loops
   * that are kept. */
  const bool noiseTests = (flags & (VKIP_EXOBJ_SMALL_NOISE | VKIP_EXOBJ_LARGE_NOISE)) || c->minExtent > 0 ||
                          c->secondMinExtent > 0;
  const bool pointsInWalk = (flags & VKIP_EXOBJ_OUTLINES) && (!noiseTests || (flags & VKIP_EXOBJ_KEEP_NOISE));
  LoopSummary s;
  ExObjObject* o = nullptr;
  if (pointsInWalk) {
    o = AllocExObjObject(p);
    if (!o) return VKIP_ERR_FAIL;
    ExObjOutlinePointList* l = NewOutline(p, o);
    if (!l || WalkLoop<true>(p, any, &s, l) != VKIP_OK) {
      FreeObjectChain(p, o, o, 1);
      /* The loop's length still counts: its cracks go back to the pool. */
      (void)WalkLoop<false>(p, any, &s, nullptr);
      *loopLength = s.n;
      return VKIP_ERR_FAIL;
    }
    l->rcBounds = s.bounds;
  } else {
    (void)WalkLoop<false>(p, any, &s, nullptr);
  }
  *loopLength = s.n;
  const uint32_t n = s.n;
  const uint32_t pendingLists = s.pendingLists;
  CrackRecord* const firstPending = s.firstPending;
  CrackRecord* const start = s.start;
  const uint64_t objectSum = s.objectSum, backgroundSum = s.backgroundSum;
  const RECT b = s.bounds;
  CrackRecord* k;

  /* The loop turns by -4 (white on black, a hole) or +4. At its start
   * corner, the topmost-leftmost one, the loop turns in that same sense, so
   * its first crack heads right exactly on a hole. */
  const int whiteOnBlack = start->direction == ExObjRight ? 1 : 0;
  const int32_t w = b.right - b.left, h = b.bottom - b.top;
  const bool small = ((flags & VKIP_EXOBJ_SMALL_NOISE) && w <= c->smallThreshold && h <= c->smallThreshold) ||
                     (w + h < c->minExtent) || (c->secondActive && w + h < c->secondMinExtent);
  const bool large = (flags & VKIP_EXOBJ_LARGE_NOISE) && (w >= c->largeThreshold || h >= c->largeThreshold);
  const bool noise = small || large;

  if (o) {
    o->bWhiteOnBlack = whiteOnBlack;
    o->rcTotalBounds = b;
    o->uImmediatePixelCount = whiteOnBlack ? backgroundSum : objectSum;
  } else if (!noise || (flags & VKIP_EXOBJ_KEEP_NOISE)) {
    o = AllocExObjObject(p);
    if (!o) return VKIP_ERR_FAIL;
    o->bWhiteOnBlack = whiteOnBlack;
    o->rcTotalBounds = b;
    o->uImmediatePixelCount = whiteOnBlack ? backgroundSum : objectSum;
    if ((flags & VKIP_EXOBJ_OUTLINES) && BuildOutline(c, o, start, n) != VKIP_OK) {
      FreeObjectChain(p, o, o, 1);
      return VKIP_ERR_FAIL;
    }
  }

  CrackRecord* around = c->regionCrack;
  if (around) {
    if (whiteOnBlack) {
      around->objectPixels += static_cast<uint32_t>(objectSum);
      if (noise) around->backgroundPixels += static_cast<uint32_t>(backgroundSum);
    } else {
      if (noise) around->objectPixels += static_cast<uint32_t>(objectSum);
      around->backgroundPixels += static_cast<uint32_t>(backgroundSum);
    }
  }

  ExObjObjectList* target = c->result->pObjects;
  int r = VKIP_OK;
  if (flags & VKIP_EXOBJ_TREE) {
    if (!large && around) {
      if (!around->pending) around->pending = AllocExObjObjectList(p);
      if (!around->pending) {
        if (o) FreeObjectChain(p, o, o, 1);
        return VKIP_ERR_FAIL;
      }
      target = around->pending;
    }
    ExObjObject* parent = noise ? nullptr : o;
    if (pendingLists == 1) {
      r = HandOnPending(c, firstPending, parent, target);
    } else if (pendingLists > 1) {
      /* The waiting objects are handed on in the order of the loop from
       * its start crack. */
      k = start;
      do {
        if (HandOnPending(c, k, parent, target) != VKIP_OK) r = VKIP_ERR_FAIL;
        k = k->next;
      } while (k != start);
    }
    if (r != VKIP_OK) {
      if (o) FreeObjectChain(p, o, o, 1);
      return r;
    }
  }
  if (small) target = c->result->pSmallNoise;
  else if (large) target = c->result->pLargeNoise;

  if (o && target && !c->stop) {
    if (c->pfnObjectCreated) {
      const int answer = c->pfnObjectCreated(o, start);
      if (answer != VKIP_OK) {
        FreeObjectChain(p, o, o, 1);
        return answer;
      }
    }
    LinkObject(target, o, nullptr, 0);
    if (!noise) {
      if (c->remaining == 0 || (c->remaining > 0 && --c->remaining == 0)) c->stop = 1;
      if (c->secondCountdown == 0 || (c->secondCountdown > 0 && --c->secondCountdown == 0))
        c->secondActive = 1;
    }
  } else if (o) {
    FreeObjectChain(p, o, o, 1);
  }
  return VKIP_OK;
}

/* Gives a closed loop of n cracks back to the pool at once. The pool links
 * its free elements through their first word, which for a crack is its
 * prev link: the loop's prev links already chain all its cracks, so only
 * the last of them (first's next) needs the old free list. */
static_assert(offsetof(CrackRecord, prev) == 0, "the free link of a crack is its prev link");
inline void GiveBackLoop(vkip::BufferedAllocator<CrackRecord>& pool, CrackRecord* first, uint32_t n) {
  first->next->prev = pool.freeList;
  pool.freeList = first;
  pool.live -= n;
}

/* Joins two chain ends that meet at one corner; a loop that closes is
 * turned into an object and its cracks go back to the pool. */
int JoinCrackChains(CrackRecord* a, CrackRecord* b, ExtractionContext* c) {
  CrackRecord* first = a;
  CrackRecord* second = b;
  if (!EndsAt(a, b)) {
    first = b;
    second = a;
  }
  if (first->next == second) {
    uint32_t n = 0;
    const int r = CloseOutline(first, c, &n);
    ExtractionPools* p = c->pools;
    if (r != VKIP_OK) {
      /* Objects may still wait on the loop's cracks: release them. */
      CrackRecord* k = first;
      do {
        if (ExObjObjectList* pending = k->pending) {
          FreeObjectChain(p, pending->pHead, pending->pTail, pending->uCount);
          p->lists.GiveBack(pending);
          k->pending = nullptr;
        }
        k = k->next;
      } while (k != first);
    }
    GiveBackLoop(p->cracks, first, n);
    return r;
  }
  CrackRecord* secondTail = second->prev;
  CrackRecord* firstHead = first->next;
  first->next = second;
  second->prev = first;
  secondTail->next = firstHead;
  firstHead->prev = secondTail;
  return VKIP_OK;
}

}  // namespace

int TraceRow(ExtractionContext* c, int left, int right, int y, const uint8_t* flags,
             CrackRecord** ends) {
  if (c->stop) return VKIP_OK;
  const int K = (c->flags & VKIP_EXOBJ_DIAGONAL) ? 1 : 0;
  c->row = y;
  c->regionCrack = nullptr;
  CrackRecord* L = nullptr;
  CrackRecord* lastVertical = nullptr;
  int above = 1; /* the value of A, then of B, from the left edge */
  int C = 1;
  const int w = right - left;
  for (int x = left; x < right; ++x) {
    int i = x - left;
    if (!ends[i] && flags[i] == C && C == above) {
      /* A stretch where nothing changes (no chain end from the row above,
       * pixels equal to their left and upper neighbours): only the pixel
       * count of the region grows. Eight pixels at a time while possible. */
      const int start = i;
      const uint64_t same = 0x0101010101010101ull * static_cast<uint8_t>(C);
      ++i;
      while (i + 8 <= w) {
        uint64_t eight;
        std::memcpy(&eight, flags + i, 8);
        if (eight != same) break;
        uintptr_t any = 0;
        for (int k = 0; k < 8; ++k) any |= reinterpret_cast<uintptr_t>(ends[i + k]);
        if (any) break;
        i += 8;
      }
      while (i < w && !ends[i] && flags[i] == C) ++i;
      if (CrackRecord* r = c->regionCrack) {
        if (C == 0) r->objectPixels += static_cast<uint32_t>(i - start);
        else r->backgroundPixels += static_cast<uint32_t>(i - start);
      }
      x = left + i - 1;
      continue;
    }
    const int D = flags[i];
    CrackRecord* E = ends[i];
    if (E) above ^= 1;
    const int B = above;
    c->column = x;
    CrackRecord* h = nullptr;
    CrackRecord* v = nullptr;
    if (E) {
      if (C != D) {
        if (D != B) {
          if (D != K) { /* saddle, A and D in one region */
            VKIP_TRY(AddHorizontalCrack(D, E, c, &h));
            VKIP_TRY(AddVerticalCrack(D, L, c, &v));
          } else {      /* saddle, A and D apart */
            ends[i] = nullptr;
            VKIP_TRY(JoinCrackChains(L, E, c));
            VKIP_TRY(AddHorizontalCrack(D, nullptr, c, &h));
            VKIP_TRY(AddVerticalCrack(D, h, c, &v));
          }
          ends[i] = v;
          L = h;
        } else {
          VKIP_TRY(AddVerticalCrack(D, E, c, &v));
          ends[i] = v;
        }
      } else if (D == B) {
        ends[i] = nullptr;
        CrackRecord* left = L;
        L = nullptr;
        VKIP_TRY(JoinCrackChains(left, E, c));
        c->regionCrack = lastVertical;
      } else {
        VKIP_TRY(AddHorizontalCrack(D, E, c, &h));
        L = h;
        ends[i] = nullptr;
        c->regionCrack = lastVertical;
      }
    } else if (C != D) {
      VKIP_TRY(AddVerticalCrack(D, L, c, &v));
      ends[i] = v;
      if (D != B) {
        VKIP_TRY(AddHorizontalCrack(D, v, c, &h));
        L = h;
      } else {
        L = nullptr;
      }
    } else if (D != B) {
      VKIP_TRY(AddHorizontalCrack(D, L, c, &h));
      L = h;
    }
    if (v) {
      lastVertical = v;
      c->regionCrack = v;
    }
    if (CrackRecord* r = c->regionCrack) {
      if (D == 0) ++r->objectPixels;
      else ++r->backgroundPixels;
    }
    C = D;
  }
  /* The corner at the right edge, with background beyond it. */
  c->column = right;
  CrackRecord* E = ends[w];
  if (L && E) {
    ends[w] = nullptr;
    VKIP_TRY(JoinCrackChains(L, E, c));
  } else if (L || E) {
    CrackRecord* v = nullptr;
    VKIP_TRY(AddVerticalCrack(1, L ? L : E, c, &v));
    ends[w] = v;
  }
  return VKIP_OK;
}

void FlushOpenChains(ExtractionContext* c, CrackRecord** ends, int count, int move) {
  if (!ends) return;
  ExtractionPools* p = c->pools;
  for (int i = 0; i < count; ++i) {
    CrackRecord* first = ends[i];
    if (!first) continue;
    CrackRecord* k = first;
    do {
      if (ExObjObjectList* pending = k->pending) {
        if (move && c->result && c->result->pObjects) {
          SpliceObjectList(pending, c->result->pObjects, nullptr);
        }
        FreeObjectChain(p, pending->pHead, pending->pTail, pending->uCount);
        pending->pHead = pending->pTail = nullptr;
        pending->uCount = 0;
        p->lists.GiveBack(pending);
        k->pending = nullptr;
      }
      k = k->next;
    } while (k != first);
  }
}
