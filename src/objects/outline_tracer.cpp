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
 * Beside each chain end sits the state of its chain (ChainState): crack
 * count, bounds, start crack, pixel sums and pending lists, brought up to
 * date with every crack and merged when two chains join, so that a loop
 * closes without walking its cracks. Each state knows the two slots that
 * hold its ends (an index of chainEnds, or w + 1 for L), which a join needs
 * to hand the merged state to the far end.
 *
 * Pixel counts are accumulated on chains: each pixel adds to the chain of
 * the crack that begins its run (the region crack), and a closing loop
 * hands on what it gathered, so no flood fill is needed. */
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

/* Records a new crack of the chain with state s. */
inline void Grow(ChainState* s, CrackRecord* k) {
  ++s->cracks;
  const int32_t x = k->x, y = k->y;
  s->left = x < s->left ? x : s->left;
  s->right = x > s->right ? x : s->right;
  s->bottom = y > s->bottom ? y : s->bottom;
  if (y < s->top || (y == s->top && x < s->startX)) {
    s->top = y;
    s->startX = x;
    s->start = k;
    s->startDirection = k->direction;
  }
}

/* The state of a new chain made of crack k alone (its ends not yet held). */
inline ChainState* NewChain(vkip::BufferedAllocator<ChainState>* pool, CrackRecord* k) {
  ChainState* s = pool->Allocate();
  if (!s) return nullptr;
  s->start = k;
  s->firstPending = nullptr;
  s->objectPixels = 0;
  s->backgroundPixels = 0;
  s->left = s->right = s->startX = k->x;
  s->top = s->bottom = k->y;
  s->cracks = 1;
  s->pendingLists = 0;
  s->slots[0] = s->slots[1] = -1;
  s->startDirection = k->direction;
  return s;
}

/* One end of the chain with state s moves from slot `from` to slot `to`. */
inline void MoveEnd(ChainFrontier* f, ChainState* s, int from, int to) {
  s->slots[s->slots[0] == from ? 0 : 1] = to;
  f->states[to] = s;
}

/* A chain end that a new crack or a join has made inner. When closed loops
 * need no cracks, it goes back to the pool at once, while still in the
 * cache: the pool then holds only the cracks of the chain ends. */
inline void Retire(ExtractionContext* c, CrackRecord* k) {
  if (!c->keepCracks) c->pools->cracks.GiveBack(k);
}

/* Horizontal crack on row boundary ctx->row at column ctx->column between
 * B (above) and D (below): object below runs left from the right corner,
 * object above runs right from the left corner. It joins chain (state s)
 * when there is one. */
inline int AddHorizontalCrack(int d, CrackRecord* chain, ChainState* s, ExtractionContext* c,
                              CrackRecord** out) {
  CrackRecord* k = d == 0 ? NewCrack(c, c->column + 1, c->row, -1, 0, ExObjLeft)
                          : NewCrack(c, c->column, c->row, 1, 0, ExObjRight);
  if (!k) return VKIP_ERR_FAIL;
  if (c->keepCracks) LinkToChain(chain, k);
  if (s) Grow(s, k);
  *out = k;
  return VKIP_OK;
}

/* Vertical crack on column boundary ctx->column in row ctx->row between C
 * (left) and D (right): object right runs down, object left runs up. */
inline int AddVerticalCrack(int d, CrackRecord* chain, ChainState* s, ExtractionContext* c,
                            CrackRecord** out) {
  CrackRecord* k = d == 0 ? NewCrack(c, c->column, c->row, 0, 1, ExObjDown)
                          : NewCrack(c, c->column, c->row + 1, 0, -1, ExObjUp);
  if (!k) return VKIP_ERR_FAIL;
  if (c->keepCracks) LinkToChain(chain, k);
  if (s) Grow(s, k);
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

/* A closed loop (its chain's state) becomes an object, or is dropped as
 * noise; its counts and waiting objects go to the enclosing region. The
 * state holds everything but the outline points, so only an outline or
 * waiting objects on several cracks take a walk over the loop. */
int CloseOutline(const ChainState* s, ExtractionContext* c) {
  const uint32_t flags = c->flags;
  ExtractionPools* p = c->pools;
  const uint32_t n = s->cracks;
  const uint32_t pendingLists = s->pendingLists;
  CrackRecord* const firstPending = s->firstPending;
  CrackRecord* const start = s->start;
  const uint64_t objectSum = s->objectPixels, backgroundSum = s->backgroundPixels;
  const RECT b{s->left, s->top, s->right, s->bottom};
  CrackRecord* k;

  /* The loop turns by -4 (white on black, a hole) or +4. At its start
   * corner, the topmost-leftmost one, the loop turns in that same sense, so
   * its first crack heads right exactly on a hole. */
  const int whiteOnBlack = s->startDirection == ExObjRight ? 1 : 0;
  const int32_t w = b.right - b.left, h = b.bottom - b.top;
  const bool small = ((flags & VKIP_EXOBJ_SMALL_NOISE) && w <= c->smallThreshold && h <= c->smallThreshold) ||
                     (w + h < c->minExtent) || (c->secondActive && w + h < c->secondMinExtent);
  const bool large = (flags & VKIP_EXOBJ_LARGE_NOISE) && (w >= c->largeThreshold || h >= c->largeThreshold);
  const bool noise = small || large;

  ExObjObject* o = nullptr;
  if (!noise || (flags & VKIP_EXOBJ_KEEP_NOISE)) {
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
  ChainState* aroundState = c->regionState;
  if (around) {
    if (whiteOnBlack) {
      aroundState->objectPixels += objectSum;
      if (noise) aroundState->backgroundPixels += backgroundSum;
    } else {
      if (noise) aroundState->objectPixels += objectSum;
      aroundState->backgroundPixels += backgroundSum;
    }
  }

  ExObjObjectList* target = c->result->pObjects;
  int r = VKIP_OK;
  if (flags & VKIP_EXOBJ_TREE) {
    if (!large && around) {
      if (!around->pending) {
        around->pending = AllocExObjObjectList(p);
        if (!around->pending) {
          if (o) FreeObjectChain(p, o, o, 1);
          return VKIP_ERR_FAIL;
        }
        if (aroundState->pendingLists++ == 0) aroundState->firstPending = around;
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

/* Joins the chain ends a and b, held at slots slotA and slotB, that meet at
 * one corner; a loop that closes is turned into an object and its cracks
 * go back to the pool. Two chains become one: the first state takes in the
 * second and the other ends of both. */
int JoinCrackChains(ChainFrontier* f, CrackRecord* a, int slotA, CrackRecord* b, int slotB,
                    ExtractionContext* c) {
  ChainState* sa = f->states[slotA];
  ChainState* sb = f->states[slotB];
  CrackRecord* first = a;
  CrackRecord* second = b;
  if (!EndsAt(a, b)) {
    first = b;
    second = a;
  }
  if (!c->keepCracks) {
    Retire(c, a);
    Retire(c, b);
  }
  if (sa == sb) {
    const int r = CloseOutline(sa, c);
    ExtractionPools* p = c->pools;
    if (!c->keepCracks) {
      f->pool->GiveBack(sa);
      return r;
    }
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
    GiveBackLoop(p->cracks, first, sa->cracks);
    f->pool->GiveBack(sa);
    return r;
  }
  if (c->keepCracks) {
    CrackRecord* secondTail = second->prev;
    CrackRecord* firstHead = first->next;
    first->next = second;
    second->prev = first;
    secondTail->next = firstHead;
    firstHead->prev = secondTail;
  }

  sa->cracks += sb->cracks;
  sa->objectPixels += sb->objectPixels;
  sa->backgroundPixels += sb->backgroundPixels;
  sa->left = sb->left < sa->left ? sb->left : sa->left;
  sa->right = sb->right > sa->right ? sb->right : sa->right;
  sa->bottom = sb->bottom > sa->bottom ? sb->bottom : sa->bottom;
  if (sb->top < sa->top || (sb->top == sa->top && sb->startX < sa->startX)) {
    sa->top = sb->top;
    sa->startX = sb->startX;
    sa->start = sb->start;
    sa->startDirection = sb->startDirection;
  }
  if (!sa->firstPending) sa->firstPending = sb->firstPending;
  sa->pendingLists += sb->pendingLists;
  const int otherA = sa->slots[0] == slotA ? sa->slots[1] : sa->slots[0];
  const int otherB = sb->slots[0] == slotB ? sb->slots[1] : sb->slots[0];
  sa->slots[0] = otherA;
  sa->slots[1] = otherB;
  f->states[otherB] = sa;
  if (c->regionState == sb) c->regionState = sa;
  f->pool->GiveBack(sb);
  return VKIP_OK;
}

}  // namespace

int TraceRow(ExtractionContext* c, int left, int right, int y, const uint8_t* flags,
             ChainFrontier* f) {
  if (c->stop) return VKIP_OK;
  const int K = (c->flags & VKIP_EXOBJ_DIAGONAL) ? 1 : 0;
  CrackRecord** const ends = f->ends;
  ChainState** const states = f->states;
  uint8_t* const upper = f->above;
  c->row = y;
  c->regionCrack = nullptr;
  c->regionState = nullptr;
  c->keepCracks = (c->flags & (VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE)) || c->pfnObjectCreated;
  CrackRecord* L = nullptr;
  CrackRecord* lastVertical = nullptr;
  int lastSlot = 0;
  int above = 1; /* the value of A, then of B, from the left edge */
  int C = 1;
  const int w = right - left;
  const int slotL = w + 1; /* the state slot of L */
  for (int x = left; x < right; ++x) {
    int i = x - left;
    if (!ends[i] && flags[i] == C && C == above) {
      /* A stretch where nothing changes (no chain end from the row above,
       * pixels equal to their left and upper neighbours): only the pixel
       * count of the region grows. While the row and the row above both
       * hold C, no chain end can lie between them (an end marks a change
       * in the row above), and the stretch ends at the first pixel where
       * either row leaves C: sixteen pixels of both rows are compared at a
       * time, and the lowest differing byte tells where. */
      const int start = i;
      const uint64_t same = 0x0101010101010101ull * static_cast<uint8_t>(C);
      ++i;
      uint64_t d0 = 0, d1 = 0;
      while (i + 16 <= w) {
        uint64_t r0, r1, a0, a1;
        std::memcpy(&r0, flags + i, 8);
        std::memcpy(&r1, flags + i + 8, 8);
        std::memcpy(&a0, upper + i, 8);
        std::memcpy(&a1, upper + i + 8, 8);
        d0 = (r0 ^ same) | (a0 ^ same);
        d1 = (r1 ^ same) | (a1 ^ same);
        if ((d0 | d1) != 0) break;
        i += 16;
      }
      if (d0 != 0) i += __builtin_ctzll(d0) >> 3;
      else if (d1 != 0) i += 8 + (__builtin_ctzll(d1) >> 3);
      else
        while (i < w && flags[i] == C && upper[i] == C) ++i;
      if (ChainState* r = c->regionState) {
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
      ChainState* es = states[i];
      if (C != D) {
        if (D != B) {
          if (D != K) { /* saddle, A and D in one region: the two ends swap slots */
            ChainState* ls = states[slotL];
            VKIP_TRY(AddHorizontalCrack(D, E, es, c, &h));
            VKIP_TRY(AddVerticalCrack(D, L, ls, c, &v));
            MoveEnd(f, es, i, slotL);
            MoveEnd(f, ls, slotL, i);
            Retire(c, E);
            Retire(c, L);
          } else {      /* saddle, A and D apart */
            ends[i] = nullptr;
            VKIP_TRY(JoinCrackChains(f, L, slotL, E, i, c));
            VKIP_TRY(AddHorizontalCrack(D, nullptr, nullptr, c, &h));
            ChainState* s = NewChain(f->pool, h);
            if (!s) return VKIP_ERR_FAIL;
            VKIP_TRY(AddVerticalCrack(D, h, s, c, &v));
            s->slots[0] = slotL;
            s->slots[1] = i;
            states[slotL] = states[i] = s;
          }
          ends[i] = v;
          L = h;
        } else {
          VKIP_TRY(AddVerticalCrack(D, E, es, c, &v));
          Retire(c, E);
          ends[i] = v;
        }
      } else if (D == B) {
        ends[i] = nullptr;
        CrackRecord* l = L;
        L = nullptr;
        VKIP_TRY(JoinCrackChains(f, l, slotL, E, i, c));
        c->regionCrack = lastVertical;
        c->regionState = lastVertical ? states[lastSlot] : nullptr;
      } else {
        VKIP_TRY(AddHorizontalCrack(D, E, es, c, &h));
        MoveEnd(f, es, i, slotL);
        Retire(c, E);
        L = h;
        ends[i] = nullptr;
        c->regionCrack = lastVertical;
        c->regionState = lastVertical ? states[lastSlot] : nullptr;
      }
    } else if (C != D) {
      ChainState* s = L ? states[slotL] : nullptr;
      VKIP_TRY(AddVerticalCrack(D, L, s, c, &v));
      if (s) {
        MoveEnd(f, s, slotL, i);
        Retire(c, L);
      } else {
        s = NewChain(f->pool, v);
        if (!s) return VKIP_ERR_FAIL;
        s->slots[0] = i;
        s->slots[1] = slotL;
        states[i] = s;
      }
      ends[i] = v;
      if (D != B) {
        VKIP_TRY(AddHorizontalCrack(D, v, s, c, &h));
        states[slotL] = s;
        L = h;
      } else {
        L = nullptr;
      }
    } else if (D != B) {
      VKIP_TRY(AddHorizontalCrack(D, L, states[slotL], c, &h));
      Retire(c, L);
      L = h;
    }
    if (v) {
      lastVertical = v;
      lastSlot = i;
      c->regionCrack = v;
      c->regionState = states[i];
    }
    if (ChainState* r = c->regionState) {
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
    VKIP_TRY(JoinCrackChains(f, L, slotL, E, w, c));
  } else if (L) {
    CrackRecord* v = nullptr;
    VKIP_TRY(AddVerticalCrack(1, L, states[slotL], c, &v));
    MoveEnd(f, states[slotL], slotL, w);
    Retire(c, L);
    ends[w] = v;
  } else if (E) {
    CrackRecord* v = nullptr;
    VKIP_TRY(AddVerticalCrack(1, E, states[w], c, &v));
    Retire(c, E);
    ends[w] = v;
  }
  std::memcpy(upper, flags, static_cast<size_t>(w));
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
