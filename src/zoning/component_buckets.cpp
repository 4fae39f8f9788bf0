// The component bucket store of the advanced zoning engine: components
// filed by page row (one bucket a row, items first-filed first) and turned
// into tables indexed by column on request.
//
// Every insertion is bounded: items whose bucket lies outside the page are
// not filed, a lookup skips items whose key lies outside the table, and a
// sorted query packs at most keyCount items, so the tables of keyCount + 1
// slots always keep room for the closing null.
#include <algorithm>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_components.h"

namespace vkip_zoning {

namespace {

// ready is set once CreateComponentBuckets has all its arrays, and filled by a component filing.
// ClearComponentBuckets drops filled but keeps ready, so a cleared store answers no query until it
// is filed again.
bool Queryable(const ComponentBuckets* s) { return s && s->ready && s->filled; }

// Also turns away the -1 by which a bucketOf function leaves an item out.
bool ValidBucket(const ComponentBuckets* s, int b) { return b >= 0 && b < s->bucketCount; }

// Any table number but 0 means lookupB. With two tables a caller can hold two results at once; a
// further query on the same table overwrites the earlier one.
ZoningComponent** TableOf(ComponentBuckets* s, int table) { return table == 0 ? s->lookupA : s->lookupB; }

void FreeLists(ComponentBuckets* s) {
  if (!s->lists) return;
  for (int b = 0; b < s->bucketCount; ++b) {
    VK_FREE(s->lists[b]);
    // ReplaceList frees whatever pointer it finds here, so a stale one would be freed twice at the
    // next filing.
    s->lists[b] = nullptr;
  }
}

// Replaces bucket b's list by one of `slots` slots. false without memory
// (the bucket then has no list and capacity 0).
bool ReplaceList(ComponentBuckets* s, int b, int slots) {
  // The old list goes before the new one is requested, so its items are lost even on failure. Use
  // this only where the bucket is about to be rewritten in full.
  VK_FREE(s->lists[b]);
  s->lists[b] = static_cast<ZoningComponent**>(VK_ALLOC(static_cast<size_t>(slots), sizeof(ZoningComponent*)));
  s->capacities[b] = s->lists[b] ? slots : 0;
  return s->lists[b] != nullptr;
}

// The refill shared by the By-row filings: count per bucket, enlarge the
// lists that are too short to count + 20 slots, then file in array order.
// bucketOf answers the bucket of an item, or -1 to leave it out.
template <typename Item, typename BucketOf, typename ComponentOf>
int Refill(ComponentBuckets* s, Item* items, int count, BucketOf bucketOf, ComponentOf componentOf) {
  // bucketOf runs once to count and once to file, and must give the same answer both times, or a
  // list could overflow.
  if (!s || !s->ready) return VKIP_ERR_FAIL;
  std::fill_n(s->itemCounts, s->bucketCount, 0);
  for (int i = 0; i < count; ++i) {
    const int b = bucketOf(items[i]);
    if (ValidBucket(s, b)) ++s->itemCounts[b];
  }
  for (int b = 0; b < s->bucketCount; ++b) {
    // A list that is long enough is reused. With 25 slots, 10 items keep the list, while 30 items
    // bring a new one of 50.
    if (s->itemCounts[b] > s->capacities[b] && !ReplaceList(s, b, s->itemCounts[b] + 20)) {
      // The counts hold this filing's totals, not what the lists contain. Left standing, they
      // would make a query read slots that were never written.
      std::fill_n(s->itemCounts, s->bucketCount, 0);
      return VKIP_ERR_FAIL;
    }
  }
  // From here the counts start again at 0 and serve as the write position of each bucket.
  std::fill_n(s->itemCounts, s->bucketCount, 0);
  for (int i = 0; i < count; ++i) {
    const int b = bucketOf(items[i]);
    if (ValidBucket(s, b)) s->lists[b][s->itemCounts[b]++] = componentOf(items[i]);
  }
  return VKIP_OK;
}

// Removes the items of bucket b for which drop answers true, keeping the
// others in order.
template <typename Drop>
void RemoveWhere(ComponentBuckets* s, int b, Drop drop) {
  // Compacts in place: kept never passes i, so no unread item is overwritten. Only pointers are
  // dropped; the components and the list's capacity stay as they are.
  ZoningComponent** list = s->lists[b];
  int kept = 0;
  for (int i = 0; i < s->itemCounts[b]; ++i)
    if (!drop(list[i])) list[kept++] = list[i];
  s->itemCounts[b] = kept;
}

// The comparators pass a 64-bit difference, since 2000000000 minus -2000000000 would overflow 32
// bits and could turn the order round.
int Sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// A component without a group counts as line left 0, so in sorted mode 2 all such components share
// one key and at most one of them survives.
int LineLeftOf(const ZoningComponent* c) { return c->group ? c->group->lineLeft : 0; }

}  // namespace

// Overwrites the store without freeing anything, so it must be given a new or a released one; a
// store in use would leak its arrays.
int CreateComponentBuckets(ComponentBuckets* store, int keyCount, int bucketCount) {
  if (!store) return VKIP_ERR_FAIL;
  *store = ComponentBuckets{};
  if (keyCount < 1 || bucketCount < 1) return VKIP_ERR_FAIL;
  const size_t n = static_cast<size_t>(bucketCount);
  // With 100 keys a table has 101 slots. Zeroed allocation makes the last one null from the start,
  // and no code here later writes anything but null to it.
  const size_t keys = static_cast<size_t>(keyCount) + 1;
  store->itemCounts = static_cast<int32_t*>(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  store->capacities = static_cast<int32_t*>(VK_ALLOC_ZEROED(n, sizeof(int32_t)));
  store->lists = static_cast<ZoningComponent***>(VK_ALLOC_ZEROED(n, sizeof(ZoningComponent**)));
  store->lookupA = static_cast<ZoningComponent**>(VK_ALLOC_ZEROED(keys, sizeof(ZoningComponent*)));
  store->lookupB = static_cast<ZoningComponent**>(VK_ALLOC_ZEROED(keys, sizeof(ZoningComponent*)));
  if (!store->itemCounts || !store->capacities || !store->lists || !store->lookupA || !store->lookupB) {
    VK_FREE(store->itemCounts);
    VK_FREE(store->capacities);
    VK_FREE(store->lists);
    VK_FREE(store->lookupA);
    VK_FREE(store->lookupB);
    *store = ComponentBuckets{};
    return VKIP_ERR_FAIL;
  }
  // The sizes and ready are set last, so a store that failed halfway is never taken for a usable
  // one.
  store->keyCount = keyCount;
  store->bucketCount = bucketCount;
  store->ready = 1;
  return VKIP_OK;
}

// Empties the store but keeps the counter arrays, both lookup tables and the sizes, so that it can
// be filed again without a new CreateComponentBuckets.
void ClearComponentBuckets(ComponentBuckets* store) {
  if (!store) return;
  store->filled = 0;
  if (!store->ready) return;
  std::fill_n(store->itemCounts, store->bucketCount, 0);
  std::fill_n(store->capacities, store->bucketCount, 0);
  FreeLists(store);
  VK_FREE(store->rects);
  store->rects = nullptr;
  store->rectCount = 0;
}

void ReleaseComponentBuckets(ComponentBuckets* store) {
  if (!store || store->ready != 1) return;
  // Must come before the frees below and the reset, because it walks lists using bucketCount.
  FreeLists(store);
  VK_FREE(store->lists);
  VK_FREE(store->itemCounts);
  VK_FREE(store->capacities);
  VK_FREE(store->lookupA);
  VK_FREE(store->lookupB);
  VK_FREE(store->rects);
  *store = ComponentBuckets{};
}

// Expects the caller to have put the wanted slots per bucket in itemCounts and the wanted
// rectangles in rectCount. On failure the whole store is cleared, so no half-allocated state
// remains.
int AllocateBucketLists(ComponentBuckets* store) {
  if (!store || !store->ready) return VKIP_ERR_FAIL;
  for (int b = 0; b < store->bucketCount; ++b) {
    if (store->itemCounts[b] != 0 && !ReplaceList(store, b, store->itemCounts[b])) {
      ClearComponentBuckets(store);
      return VKIP_ERR_FAIL;
    }
  }
  VK_FREE(store->rects);
  store->rects = nullptr;
  // No request for an empty rectangle list: an allocator may refuse 0 bytes.
  if (store->rectCount > 0) {
    store->rects = static_cast<RECT*>(VK_ALLOC(static_cast<size_t>(store->rectCount), sizeof(RECT)));
    if (!store->rects) {
      ClearComponentBuckets(store);
      return VKIP_ERR_FAIL;
    }
  }
  return VKIP_OK;
}

// row must have keyCount entries. Its non-null items replace the bucket's content in column order,
// and a row of nulls empties the bucket.
void StoreBucketRow(ComponentBuckets* store, ZoningComponent* const* row, int bucket) {
  if (!Queryable(store) || !row || !ValidBucket(store, bucket)) return;
  int n = 0;
  for (int x = 0; x < store->keyCount; ++x) n += row[x] != nullptr;
  if (n > store->capacities[bucket]) {
    // Allocated before the old list is freed, unlike in ReplaceList, so that a failure loses
    // nothing.
    auto* list = static_cast<ZoningComponent**>(VK_ALLOC(static_cast<size_t>(n) + 20, sizeof(ZoningComponent*)));
    if (!list) return;  // the bucket stays as it was
    VK_FREE(store->lists[bucket]);
    store->lists[bucket] = list;
    store->capacities[bucket] = n + 20;
  }
  int k = 0;
  for (int x = 0; x < store->keyCount; ++x)
    if (row[x]) store->lists[bucket][k++] = row[x];
  store->itemCounts[bucket] = k;
}

// Removes every item whose left equals key, not just the first.
void RemoveBucketItem(ComponentBuckets* store, int bucket, int key) {
  if (!Queryable(store) || !ValidBucket(store, bucket)) return;
  RemoveWhere(store, bucket, [key](const ZoningComponent* c) { return c->left == key; });
}

void PruneBucketMarks(ComponentBuckets* store, int marks) {
  if (!Queryable(store)) return;
  for (int b = 0; b < store->bucketCount; ++b)
    RemoveWhere(store, b, [marks](const ZoningComponent* c) {
      // Small components of markKind 1 or 4 always go; those of markKind 2 go only when marks is
      // 1, whatever their size.
      return (c->isSmall == 1 && (c->markKind == 1 || c->markKind == 4)) || (marks == 1 && c->markKind == 2);
    });
}

// Returns null only for a store that can't be queried. A bucket outside the page or an unknown
// mode gives a table of nulls. The table belongs to the store and must not be freed.
ZoningComponent** GetBucketTable(ComponentBuckets* store, int bucket, int table, int mode) {
  if (!Queryable(store)) return nullptr;
  ZoningComponent** t = TableOf(store, table);
  std::fill_n(t, store->keyCount, nullptr);
  if (!ValidBucket(store, bucket) || (mode != kBucketMostInk && mode != kBucketLastFiled)) return t;
  ZoningComponent** list = store->lists[bucket];
  for (int i = 0; i < store->itemCounts[bucket]; ++i) {
    ZoningComponent* c = list[i];
    if (c->left < 0 || c->left >= store->keyCount) continue;
    ZoningComponent*& slot = t[c->left];
    // The slot is still null for the first item of a column, so BucketItemWins must cope with a
    // null holder.
    if (BucketItemWins(mode, slot, c)) slot = c;
  }
  return t;
}

ZoningComponent** QueryBucketSorted(ComponentBuckets* store, int bucket, int table, int mode, int* count) {
  if (count) *count = 0;
  if (!Queryable(store)) return nullptr;
  ZoningComponent** t = TableOf(store, table);
  int n = 0;
  if (ValidBucket(store, bucket)) {
    // A bucket with more than keyCount items is cut in filing order, before sorting, so the
    // last-filed ones are left out.
    n = std::min(store->itemCounts[bucket], store->keyCount);
    std::copy_n(store->lists[bucket], n, t);
  }
  // Any mode other than 0 to 3 leaves compare null: the items then come back in filing order, with
  // duplicates.
  int (*compare)(const void*, const void*) = nullptr;
  if (mode == 0 || mode == 3) compare = CompareFirstWordOfTarget;
  if (mode == 1) compare = CompareGroupLeft;
  if (mode == 2) compare = CompareLineLeft;
  if (compare) {
    // The sort must be stable: items of equal key stay in filing order, which the choice between
    // neighbours below relies on.
    std::stable_sort(t, t + n, [compare](ZoningComponent* a, ZoningComponent* b) { return compare(&a, &b) < 0; });
    int i = 1;
    while (i < n) {
      ZoningComponent* a = t[i - 1];
      ZoningComponent* b = t[i];
      if (compare(&a, &b) != 0) {
        ++i;
        continue;
      }
      int drop;  // index of the neighbour removed
      // Mode 0 keeps the item with more ink, mode 3 the last filed, modes 1 and 2 the one with the
      // greater top. Except in mode 3, a tie keeps the earlier item.
      if (mode == 0) drop = b->inkCount > a->inkCount ? i - 1 : i;
      else if (mode == 3) drop = i - 1;
      else drop = b->top > a->top ? i - 1 : i;
      // Closes the gap and leaves i alone, so the survivor meets the next item. In mode 0, equal
      // keys with ink 5, 9, 7 first lose 5, then 7, leaving 9.
      std::copy(t + drop + 1, t + n, t + drop);
      --n;
    }
  }
  t[n] = nullptr;
  if (count) *count = n;
  return t;
}

int FileLinesByTop(ComponentBuckets* store, TextLineRecord* lines, int count) {
  auto bucketOf = [](const TextLineRecord& l) {
    // Left out are absorbed lines, lines without a first component and, below, lines whose single
    // component is small.
    if (l.isAbsorbed != 0 || !l.firstGroup || !l.firstGroup->component) return -1;
    if (l.componentCount == 1 && l.firstGroup->component->isSmall) return -1;
    return static_cast<int>(l.top);
  };
  return Refill(store, lines, count, bucketOf, [](TextLineRecord& l) { return l.firstGroup->component; });
}

int FileComponentsByLineTop(ComponentBuckets* store, ZoningComponent* components, int count) {
  auto bucketOf = [](const ZoningComponent& c) {
    // The bucket is the top of the component's line, not its own top, so the components of a line
    // share one bucket.
    return c.group && c.group->line ? static_cast<int>(c.group->line->top) : -1;
  };
  const int r = Refill(store, components, count, bucketOf, [](ZoningComponent& c) { return &c; });
  if (r == VKIP_OK) store->filled = 1;
  return r;
}

int FileGroupedComponents(ComponentBuckets* store, ZoningComponent* components, int count) {
  auto bucketOf = [](const ZoningComponent& c) { return c.group ? static_cast<int>(c.groupTop) : -1; };
  const int r = Refill(store, components, count, bucketOf, [](ZoningComponent& c) { return &c; });
  if (r == VKIP_OK) store->filled = 1;
  return r;
}

int FileLiveComponents(ComponentBuckets* store, ZoningComponent* components, int count) {
  // A right or bottom of 0 marks a component as not live.
  auto bucketOf = [](const ZoningComponent& c) { return c.right != 0 && c.bottom != 0 ? static_cast<int>(c.top) : -1; };
  const int r = Refill(store, components, count, bucketOf, [](ZoningComponent& c) { return &c; });
  if (r == VKIP_OK) store->filled = 1;
  return r;
}

int FileSmallComponents(ComponentBuckets* store, ZoningComponent* components, int count, int /*unused*/,
                        int textSwitch, int sizeA, int sizeB, int sizeC, int sizeD) {
  if (!store || !store->ready) return VKIP_ERR_FAIL;
  ClearComponentBuckets(store);
  auto small = [&](const ZoningComponent& c) {
    if (textSwitch) return false;
    // With sizes A 10, B 5, C 40 and D 3, boxes of 9x9, 50x4 and 12x2 are small, while 12x8 is
    // not.
    return (c.width < sizeA && c.height < sizeA) || (c.width > sizeC && c.height < sizeB) || c.height < sizeD;
  };
  auto characterLike = [](const ZoningComponent& c) {
    return c.height >= 3 && c.width >= 3 && !(c.aspect <= 0.26f && c.height < 6) && !(c.aspect > 15.0f && c.width < 8);
  };
  for (int i = 0; i < count; ++i) {
    ZoningComponent& c = components[i];
    // This counts at least every component that the second pass files, so the lists can't overflow
    // there.
    if (small(c) || !characterLike(c)) {
      c.isSmall = 1;
      if (ValidBucket(store, c.top)) ++store->itemCounts[c.top];
    }
  }
  // The sum goes into itemCounts, where AllocateBucketLists reads the size: 5 items ask for 25
  // slots, and an empty bucket still gets 20.
  for (int b = 0; b < store->bucketCount; ++b) store->capacities[b] = store->itemCounts[b] += 20;
  if (AllocateBucketLists(store) != VKIP_OK) return VKIP_ERR_FAIL;
  std::fill_n(store->itemCounts, store->bucketCount, 0);
  for (int i = 0; i < count; ++i) {
    ZoningComponent& c = components[i];
    if (small(c)) {
      if (ValidBucket(store, c.top)) store->lists[c.top][store->itemCounts[c.top]++] = &c;
    } else {
      c.isSmall = 0;
    }
  }
  store->filled = 1;
  return VKIP_OK;
}

int FileTextSizedComponents(ComponentBuckets* store, ZoningComponent* components, int count, int /*unusedA*/,
                            int /*unusedB*/) {
  if (!store || !store->ready) return VKIP_ERR_FAIL;
  ClearComponentBuckets(store);
  auto textSized = [](const ZoningComponent& c) {
    // A 2x4 box just passes, as 2 + 4 - 2 is 4; a 2x3 box gives 3 and becomes a rectangle.
    return c.width >= 2 && c.height >= 2 && c.width + c.height - 2 >= 4 && c.excludeA == 0 && c.excludeB == 0;
  };
  int rects = 0;
  for (int i = 0; i < count; ++i) {
    const ZoningComponent& c = components[i];
    // A looser test than textSized, so the lists have room for all that is filed below.
    if (c.width > 1 && c.height > 1 && ValidBucket(store, c.top)) ++store->itemCounts[c.top];
    if (!textSized(c)) ++rects;
  }
  for (int b = 0; b < store->bucketCount; ++b) store->capacities[b] = store->itemCounts[b] += 20;
  // Has to be set before AllocateBucketLists, which sizes rects by it. Both passes use the same
  // test, so the rectangles fill the array exactly.
  store->rectCount = rects;
  if (AllocateBucketLists(store) != VKIP_OK) return VKIP_ERR_FAIL;
  std::fill_n(store->itemCounts, store->bucketCount, 0);
  store->rectCount = 0;
  for (int i = 0; i < count; ++i) {
    ZoningComponent& c = components[i];
    if (textSized(c)) {
      if (ValidBucket(store, c.top)) store->lists[c.top][store->itemCounts[c.top]++] = &c;
    } else {
      store->rects[store->rectCount++] = RECT{c.left, c.top, c.right, c.bottom};
    }
  }
  store->filled = 1;
  return VKIP_OK;
}

// Takes pointers to component pointers, as qsort passes them, and orders by left. A null on either
// side compares as equal.
int CompareFirstWordOfTarget(const void* a, const void* b) {
  const auto* pa = static_cast<ZoningComponent* const*>(a);
  const auto* pb = static_cast<ZoningComponent* const*>(b);
  if (!pa || !pb || !*pa || !*pb) return 0;
  return Sign(static_cast<int64_t>((*pa)->left) - (*pb)->left);
}

int CompareGroupLeft(const void* a, const void* b) {
  const auto* pa = static_cast<ZoningComponent* const*>(a);
  const auto* pb = static_cast<ZoningComponent* const*>(b);
  if (!pa || !pb || !*pa || !*pb) return 0;
  return Sign(static_cast<int64_t>((*pa)->groupLeft) - (*pb)->groupLeft);
}

int CompareLineLeft(const void* a, const void* b) {
  const auto* pa = static_cast<ZoningComponent* const*>(a);
  const auto* pb = static_cast<ZoningComponent* const*>(b);
  if (!pa || !pb || !*pa || !*pb) return 0;
  return Sign(static_cast<int64_t>(LineLeftOf(*pa)) - LineLeftOf(*pb));
}

}  // namespace vkip_zoning
