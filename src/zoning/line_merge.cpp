// The merge sweep over the text lines of the advanced zoning engine. Every
// line is one item in the store (its first group's component, filed in the
// bucket of its top). Row by row the sweep walks the lines that start on
// the row beside the lines carried down from the row above, and compares
// each line with the line above it at its column and with the line it is
// currently inside: small lines inside another are folded into it, lines
// of nearly one height are joined, and lines that cross without sharing a
// baseline are cut into pieces.
//
// The row lists live in the store's lookup tables (keyCount + 1 slots).
// Every insertion checks the room first: a carried line or a piece that
// finds the list full is dropped from the sweep (its record stays as it
// is), so nothing is ever written past a table.
#include <algorithm>
#include <climits>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_lines.h"

namespace vkip_zoning {

namespace {

TextLineRecord* LineOf(const ZoningComponent* c) { return c && c->group ? c->group->line : nullptr; }

int KeyOf(const ZoningComponent* c) { return c ? c->group->lineLeft : INT_MAX; }

int LineWidthOf(const ZoningComponent* c) { return c->group->lineRight - c->group->lineLeft; }
int LineHeightOf(const ZoningComponent* c) { return c->group->lineBottom - c->group->lineTop; }

// A row list edited in place inside a lookup table.
struct RowList {
  ZoningComponent** slots = nullptr;
  int count = 0;
  int room = 0;  // items the table holds besides its closing null
  int pos = 0;

  ZoningComponent* At(int i) const { return slots && i < count ? slots[i] : nullptr; }
  void Close() {
    if (slots) slots[count] = nullptr;
  }
  void RemoveAt(int i) {
    if (i < 0 || i >= count) return;
    std::copy(slots + i + 1, slots + count, slots + i);
    --count;
    if (i < pos) --pos;
    Close();
  }
  int Find(const ZoningComponent* c) const {
    for (int i = 0; i < count; ++i)
      if (slots[i] == c) return i;
    return -1;
  }
  // false when the list is full (the item is dropped).
  bool InsertAt(int i, ZoningComponent* c) {
    if (!slots || count >= room) return false;
    i = std::clamp(i, 0, count);
    std::copy_backward(slots + i, slots + count, slots + count + 1);
    slots[i] = c;
    ++count;
    Close();
    return true;
  }
  // Replaces the first item of an equal key, or inserts before the first
  // greater key, or appends.
  void InsertByKey(ZoningComponent* c) {
    if (!slots) return;
    const int key = KeyOf(c);
    int i = 0;
    while (i < count && KeyOf(slots[i]) < key) ++i;
    if (i < count && KeyOf(slots[i]) == key) {
      slots[i] = c;
      return;
    }
    InsertAt(i, c);
  }
  void SkipTo(int x) {
    while (pos < count && (!slots[pos] || KeyOf(slots[pos]) < x + 1)) ++pos;
  }
};

struct MergeSweep {
  ComponentBuckets* store = nullptr;
  int pageWidth = 0;
  TextLineRecord* work = nullptr;
  TextLineRecord** pieces = nullptr;
  int pieceRoom = 0;
  int largest = 1;
  int* largestOut = nullptr;
  int used = 0;
  bool stopped = false;

  RowList cur{}, prev{};
  ZoningComponent* tracked = nullptr;

  bool SplitFits(const TextLineRecord* a, const TextLineRecord* b) const {
    const int64_t groups = static_cast<int64_t>(a->groupCount) + b->groupCount;
    return a->groupCount >= 0 && b->groupCount >= 0 && groups <= kLineWorkRecords - used && groups + 2 <= pieceRoom;
  }

  // Y absorbs X, X being the item at the current slot of cur. true when X
  // left the list.
  bool Fold(ZoningComponent* x, ZoningComponent* y) {
    TextLineRecord* xl = LineOf(x);
    TextLineRecord* yl = LineOf(y);
    yl->absorbedCount += 1;
    yl->absorbedArea += xl->area;
    if (xl->componentCount > 2) {
      cur.RemoveAt(cur.pos < cur.count && cur.slots[cur.pos] == x ? cur.pos : cur.Find(x));
      return true;
    }
    xl->isAbsorbed = 1;
    return false;
  }

  // Merges the group chain of C's line into T's line by group left.
  void Join(ZoningComponent* c, ZoningComponent* t) {
    TextLineRecord* cl = LineOf(c);
    TextLineRecord* tl = LineOf(t);
    ComponentGroup* a = cl->firstGroup;
    ComponentGroup* b = tl->firstGroup;
    if (!a || !b) return;
    int leftA = cl->groupCount, leftB = tl->groupCount;
    ComponentGroup* head;
    if (b->left < a->left) {
      head = b;
      b = b->next;
      --leftB;
    } else {
      head = a;
      a = a->next;
      --leftA;
    }
    ComponentGroup* taken = head;
    const int steps = tl->groupCount + cl->groupCount - 1;
    for (int i = 0; i < steps; ++i) {
      const bool hasA = a && leftA > 0, hasB = b && leftB > 0;
      if (!hasA && !hasB) break;
      const bool fromA = hasA && (!hasB || a->left <= b->left);
      ComponentGroup* g = fromA ? a : b;
      if (fromA) {
        a = a->next;
        --leftA;
      } else {
        b = b->next;
        --leftB;
      }
      g->lineKind = 0;
      g->predCount = 1;
      g->preds[0] = taken;
      taken->next = g;
      taken = g;
    }
    ResummarizeLine(tl, head);
    tl->absorbedCount += cl->absorbedCount;
    tl->absorbedArea += cl->absorbedArea;
    if (tl->groupCount > largest) {
      largest = tl->groupCount;
      *largestOut = largest;
      const size_t room = 2 * static_cast<size_t>(largest) + 4;
      auto* grown = static_cast<TextLineRecord**>(VK_ALLOC_ZEROED(room, sizeof(TextLineRecord*)));
      VK_FREE(pieces);
      pieces = grown;
      pieceRoom = grown ? static_cast<int>(room) : 0;
      if (!grown) stopped = true;
    }
    cl->isAbsorbed = 1;
  }

  // Files the k + 2 pieces of the last split back into the sweep.
  void Reregister(int k, int y, int x, bool phaseOne, ZoningComponent** c) {
    for (int i = 0; i < k + 2; ++i) {
      TextLineRecord* p = pieces[i];
      if (!p || !p->firstGroup || !p->firstGroup->component) continue;
      ZoningComponent* item = p->firstGroup->component;
      if (item->group != p->firstGroup) continue;
      const int r = RegisterLinePiece(item, y, x, store);
      if (p->top == y) cur.InsertByKey(item);
      else if (p->top == y - 1) prev.InsertByKey(item);
      if (r != 1) continue;
      if (!phaseOne) {
        tracked = item;
      } else if (cur.At(cur.pos) == item) {
        *c = item;
      } else if (*c && cur.pos < cur.count) {
        cur.slots[cur.pos] = item;
        *c = item;
      } else if (cur.InsertAt(cur.pos, item)) {
        *c = item;
      }
    }
  }

  // Puts P into cur at the current slot (over C when C is there).
  void Carry(ZoningComponent* p, ZoningComponent** c) {
    if (p->rowCountdown == 0) return;
    if (*c && cur.At(cur.pos) == *c) cur.slots[cur.pos] = p;
    else if (!cur.InsertAt(cur.pos, p)) return;
    *c = p;
    p->rowCountdown -= 1;
    p->spanCountdown = LineWidthOf(p);
  }

  void Row(int y) {
    tracked = nullptr;
    int lastX = 0;
    cur.pos = prev.pos = 0;
    while (!stopped && (cur.pos < cur.count || prev.pos < prev.count)) {
      ZoningComponent* c = cur.At(cur.pos);
      ZoningComponent* p = prev.At(prev.pos);
      const int cx = KeyOf(c), px = KeyOf(p);
      int x;
      if (cx < px) {
        p = nullptr;
        x = cx;
      } else if (px < cx) {
        c = nullptr;
        x = px;
      } else {
        x = cx;
      }
      if (tracked && x > lastX) {
        if (tracked->spanCountdown > x - lastX) tracked->spanCountdown -= x - lastX;
        else tracked = nullptr;
      }
      lastX = x;
      if (c && (!LineOf(c) || LineOf(c)->isAbsorbed == 1)) {
        cur.RemoveAt(cur.pos);
        c = nullptr;
      }
      if (p && (!LineOf(p) || LineOf(p)->isAbsorbed == 1)) {
        prev.RemoveAt(prev.pos);
        p = nullptr;
      }
      PhaseOne(y, x, p, &c);
      if (tracked) {
        if (tracked->spanCountdown == 0) tracked = nullptr;
        else tracked->spanCountdown -= 1;
      }
      if (c && !stopped) PhaseTwo(y, x, c);
      cur.SkipTo(x);
      prev.SkipTo(x);
    }
  }

  void PhaseOne(int y, int x, ZoningComponent* p, ZoningComponent** c) {
    if (!p) {
      if (*c) {
        (*c)->spanCountdown = LineWidthOf(*c);
        (*c)->rowCountdown = LineHeightOf(*c);
      }
      return;
    }
    if (y == 1) {
      p->spanCountdown = LineWidthOf(p);
      p->rowCountdown = LineHeightOf(p) - 1;
    }
    if (!*c) {
      Carry(p, c);
      return;
    }
    if (LineContains(p, *c) == 1 || LineDominates(*c, p) == 1) {
      if (Fold(*c, p)) *c = nullptr;
      Carry(p, c);
      return;
    }
    (*c)->rowCountdown = LineHeightOf(*c);
    (*c)->spanCountdown = LineWidthOf(*c);
    if (LinesMisaligned(*c, p) == 1 && SplitFits(LineOf(*c), LineOf(p))) {
      const int k = SplitLinePair(*c, p, pageWidth, work, used, pieces);
      if (k > 0) {
        cur.RemoveAt(cur.Find(*c));
        prev.RemoveAt(prev.Find(p));
        *c = nullptr;
        Reregister(k, y, x, true, c);
        used += k;
      }
    }
  }

  void PhaseTwo(int y, int x, ZoningComponent* c) {
    ZoningComponent* t = tracked;
    if (!t || c == t || LineOf(c)->isAbsorbed == 1 || !LineOf(t) || LineOf(t)->isAbsorbed == 1) {
      tracked = c;
      return;
    }
    TextLineRecord* cl = LineOf(c);
    TextLineRecord* tl = LineOf(t);
    const int rc = LineContains(t, c);
    const int rn = LineNearlyContains(t, c);
    bool keep = false;
    if (rc == 1) {
      if (cl->height > static_cast<int>(0.8 * tl->height)) Join(c, t);
      else Fold(c, t);
      keep = true;
    } else if (rc == 2) {
    } else if (rn == 1) {
      if (tl->componentCount < 4 || tl->inBigComponent == 1) {
        tl->isAbsorbed = 1;
        cl->absorbedCount += 1;
        cl->absorbedArea += tl->area;
      }
    } else if (rn == 2) {
      if (cl->componentCount < 4 || cl->inBigComponent == 1) {
        cl->isAbsorbed = 1;
        tl->absorbedCount += 1;
        tl->absorbedArea += cl->area;
        keep = true;
      }
    } else if (rn == 3) {
    } else if (LineDominates(t, c) == 1) {
    } else if (LineDominates(c, t) == 1) {
      keep = true;
    } else if (LinesMisaligned(c, t) == 1) {
      int k = 0;
      if (SplitFits(cl, tl)) k = SplitLinePair(c, t, pageWidth, work, used, pieces);
      if (k > 0) {
        cur.RemoveAt(cur.Find(t));
        cur.RemoveAt(cur.Find(c));
        Reregister(k, y, x, false, nullptr);
        used += k;
        return;
      }
      tl->mergeToggle = tl->mergeToggle == 0 ? 1 : 0;
      keep = tl->mergeToggle == 1;
    }
    if (!keep) tracked = c;
  }
};

}  // namespace

int RegisterLinePiece(ZoningComponent* item, int y, int x, ComponentBuckets* store) {
  if (!item || !item->group) return 0;
  const ComponentGroup* g = item->group;
  int r = 0;
  if (g->lineTop <= y && y < g->lineBottom) {
    item->rowCountdown = g->lineBottom - y - 1;
    item->spanCountdown = g->lineRight - x - 1;
    r = g->lineLeft <= x && x < g->lineRight ? 1 : 0;
  }
  const int b = g->lineTop;
  if (store && store->ready && store->filled && b >= 0 && b < store->bucketCount && store->lists[b] &&
      store->itemCounts[b] < store->capacities[b])
    store->lists[b][store->itemCounts[b]++] = item;
  return r;
}

int MergeTextLines(ComponentBuckets* store, int pageWidth, int pageHeight, int largestGroups,
                   TextLineRecord** work, int* largest) {
  int largestLocal = largestGroups;
  if (!largest) largest = &largestLocal;
  *largest = largestGroups;
  if (work) *work = nullptr;
  const int m = std::max(largestGroups, 1);
  // Zeroed, so the fields the splits do not write are defined in every piece.
  auto* records = static_cast<TextLineRecord*>(VK_ALLOC_ZEROED(kLineWorkRecords, sizeof(TextLineRecord)));
  const size_t room = 2 * static_cast<size_t>(m) + 4;
  auto* pieces = static_cast<TextLineRecord**>(VK_ALLOC_ZEROED(room, sizeof(TextLineRecord*)));
  if (!records || !pieces) {
    VK_FREE(records);
    VK_FREE(pieces);
    return 0;
  }
  MergeSweep s;
  s.store = store;
  s.pageWidth = pageWidth;
  s.work = records;
  s.pieces = pieces;
  s.pieceRoom = static_cast<int>(room);
  s.largest = m;
  s.largestOut = largest;
  if (store && store->ready && store->filled && pageWidth > 0) {
    s.prev.slots = QueryBucketSorted(store, 0, 0, kBucketLineLeft, &s.prev.count);
    s.prev.room = store->keyCount;
    for (int y = 1; y < pageHeight && !s.stopped; ++y) {
      s.cur = RowList{};
      s.cur.slots = QueryBucketSorted(store, y, y & 1, kBucketLineLeft, &s.cur.count);
      s.cur.room = store->keyCount;
      s.Row(y);
      s.prev = s.cur;
    }
  }
  VK_FREE(s.pieces);
  if (work) *work = records;
  else VK_FREE(records);
  return s.used;
}

}  // namespace vkip_zoning
