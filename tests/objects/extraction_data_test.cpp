// Element pools, the validators of extraction records and the release of
// objects and extraction data.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>

#include "objects_testing.h"

namespace {

using objtest::HandData;

// While an element is given back, the pool keeps its free link in the first words, so the tests
// can expect only the words after a pointer's size to keep their values.
struct Element {
  uint32_t words[9]; // an odd size, like the tracer's records
};

// Pointers are reduced to set or null because addresses differ between runs, while the counters
// must match exactly. used counts slots taken in the newest block only; capacity and live cover
// the whole pool.
struct PoolState {
  bool blocks;
  uint32_t used;
  bool freeList;
  uint32_t capacity;
  uint32_t live;
  bool operator==(const PoolState&) const = default;
};
template <class T>
PoolState StateOf(const vkip::BufferedAllocator<T>& p) {
  return {p.blocks != nullptr, p.used, p.freeList != nullptr, p.capacity, p.live};
}

TEST(ElementPool, BlocksFreeListAndReset) {
  // Other code may hold allocations already, so the leak checks compare with this count and not
  // with zero.
  const long baseline = VkbLiveAllocations();
  vkip::BufferedAllocator<Element> pool;
  pool.Init();
  // With no block yet, used already reads 1024, the mark of a full block, so the first Allocate
  // opens a block by the same path as a full one does.
  EXPECT_EQ(StateOf(pool), (PoolState{false, 1024, false, 0, 0}));

  Element* first = pool.Allocate();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(StateOf(pool), (PoolState{true, 1, false, 1024, 1}));
  for (uint32_t w : first->words) EXPECT_EQ(w, 0u);  // fresh blocks are zeroed

  std::vector<Element*> all{first};
  for (int i = 1; i < 1024; ++i) all.push_back(pool.Allocate());
  // Filling the last slot opens nothing: capacity stays 1024 until one more element is asked for.
  EXPECT_EQ(StateOf(pool), (PoolState{true, 1024, false, 1024, 1024}));
  Element* second = pool.Allocate();  // the 1025th
  ASSERT_NE(second, nullptr);
  // used starts again at 1 for the new block while live runs on to 1025.
  EXPECT_EQ(StateOf(pool), (PoolState{true, 1, false, 2048, 1025}));
  EXPECT_EQ(baseline + 4, VkbLiveAllocations());  // two blocks, two descriptors

  // A given-back element comes back first, with its contents beyond the
  // free link, and no block is opened.
  Element* e = all[500];
  // All nine words are filled so that the check after recycling can tell kept contents from zeroed
  // ones.
  for (auto& w : e->words) w = 0xA5A5A5A5u;
  pool.GiveBack(e);
  EXPECT_EQ(pool.live, 1024u);
  // Position 0 lets every call succeed; it only starts the count that is read after the
  // allocation.
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(pool.Allocate(), e);
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ALLOC), 0);
  // With 8-byte pointers the loop starts at word 2, since words 0 and 1 held the link.
  for (size_t i = sizeof(void*) / 4; i < 9; ++i) EXPECT_EQ(e->words[i], 0xA5A5A5A5u);
  // The state equals the one before GiveBack: a recycled slot raises live but neither used nor
  // capacity.
  EXPECT_EQ(StateOf(pool), (PoolState{true, 1, false, 2048, 1025}));

  // This leaves one element on the free list and 1024 still out, so Reset is tested with both
  // present. It must drop the list too, as its links point into the released blocks.
  pool.GiveBack(second);
  pool.Reset();
  EXPECT_EQ(StateOf(pool), (PoolState{false, 1024, false, 0, 0}));
  EXPECT_EQ(VkbLiveAllocations(), baseline);
}

TEST(ElementPool, FailedBlockLeavesThePoolAsItWas) {
  const long baseline = VkbLiveAllocations();
  // Call 1 is the block descriptor, call 2 the block itself.
  for (long failing : {1L, 2L}) {
    // Each pass takes a new pool, so the second failure also meets one that has never held a
    // block.
    vkip::BufferedAllocator<Element> pool;
    pool.Init();
    // At position 2 the descriptor already exists when the block fails, so it has to be released
    // again; the live count below would show it left behind.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, failing);
    EXPECT_EQ(pool.Allocate(), nullptr) << failing;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(StateOf(pool), (PoolState{false, 1024, false, 0, 0})) << failing;
    EXPECT_EQ(VkbLiveAllocations(), baseline) << failing;
    // used still reads 1024 after the failure, so this call tries to open a block again instead of
    // handing out a slot from none.
    EXPECT_NE(pool.Allocate(), nullptr) << failing;
    EXPECT_EQ(StateOf(pool), (PoolState{true, 1, false, 1024, 1})) << failing;
    // The next pass compares with the same baseline, so this block has to be gone first.
    pool.Reset();
  }
}

TEST(ElementPool, KernelIsCalledOncePerBlockAndDescriptor) {
  vkip::BufferedAllocator<ExObjObject> pool;
  pool.Init();
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  for (int i = 0; i < 5000; ++i) {
    ExObjObject* o = pool.Allocate();
    ASSERT_NE(o, nullptr);
    if (i % 3 == 0) pool.GiveBack(o);  // recycled at once by the next call
  }
  // 5000 allocations, a third of them recycled: 3334 distinct slots, 4 blocks.
  EXPECT_EQ(pool.capacity, 4096u);
  // Each of the four blocks costs two calls, one for the descriptor and one for the block;
  // recycled elements cost none.
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ALLOC), 8);
  pool.Reset();
}

TEST(ElementPool, PooledListAsStackAndQueue) {
  vkip::BufferedAllocator<vkip::PooledNode<int32_t>> nodes;
  nodes.Init();
  vkip::PooledList<int32_t> list;
  list.Init(&nodes);
  // The list becomes 1, 2, 3, 4 and then 0 from the null append. The three pops take 0, 1 and 4,
  // which leaves 2 and 3 linked and two nodes live.
  for (int32_t v = 1; v <= 4; ++v) ASSERT_EQ(vkip::AppendPooledList(&list, &v), 1);
  ASSERT_EQ(vkip::AppendPooledList<int32_t>(&list, nullptr), 1);  // zero value
  EXPECT_EQ(list.count, 5u);
  EXPECT_EQ(list.PopTail(), 0);
  EXPECT_EQ(list.PopHead(), 1);
  EXPECT_EQ(list.PopTail(), 4);
  EXPECT_EQ(nodes.live, 2u);
  vkip::PooledNode<int32_t>* loose = nullptr;
  // Without a place to store the node the call is refused, as the caller could never give the node
  // back.
  EXPECT_EQ(vkip::NewPooledNode<int32_t>(&list, nullptr, nullptr), -13);
  int32_t nine = 9;
  ASSERT_EQ(vkip::NewPooledNode(&list, &nine, &loose), 1);
  EXPECT_EQ(loose->value, 9);
  EXPECT_EQ(list.count, 2u);  // not linked
  // Clearing returns the nodes 2 and 3 to the pool; the loose node is unknown to the list and
  // stays out.
  vkip::ClearPooledList(&list);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(nodes.live, 1u);  // only the loose node is out

  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  vkip::BufferedAllocator<vkip::PooledNode<int32_t>> empty;
  empty.Init();
  // The list may change pools here only because it is empty; linked nodes would later go back to
  // the wrong pool.
  list.Init(&empty);
  EXPECT_EQ(list.Append(7), -1);
  EXPECT_EQ(list.count, 0u);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  // Reset also releases the block that holds the loose node, so loose must not be used after this.
  nodes.Reset();
  empty.Reset();
}

// ------------------------------------------------------------------ validators

// A data handle with every list, and in pObjects two objects, the first
// with an outline, both regions and a children list.
struct ValidatorFixture {
  // The flags give each result its noise and container lists beside pObjects, and the 2 asks for
  // two results, so that rows can spoil a list or the second result.
  HandData data{VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_SMALL_NOISE | VKIP_EXOBJ_LARGE_NOISE |
                    VKIP_EXOBJ_CONTAINERS,
                2};
  ExObjObject* head = nullptr;
  ExObjObject* second = nullptr;
  ExObjObject* child = nullptr;
  ValidatorFixture() {
    head = data.Add(data.objects());
    second = data.Add(data.objects());
    data.GiveOutline(head, 4);
    head->pRegionHorizontal = data.NewSegments(2);
    head->pRegionVertical = data.NewSegments(1);
    child = data.AddChild(head);
    data.AddSibling(second);
  }
};

TEST(ExtractionValidators, EveryRecordAndField) {
  using F = ValidatorFixture;
  // One row is one damage to a valid fixture and the code it must give: 1 for accepted, -13 for a
  // missing record, -789 for a wrong size or reserved word.
  struct Row {
    const char* what;
    std::function<void(F&)> spoil;
    int expected;
    std::function<int(F&)> check;  // empty: ValidateExtractData
  };
  // The 1 makes ValidateObject look into the children or sibling lists as well; with 0 a damaged
  // children list passes.
  auto object = [](F& f) { return ValidateObject(f.head, 1); };
  // The "not examined" rows fix how far validation goes: only the head of a chain is checked, so
  // damage in the second result or second object still gives 1.
  const std::vector<Row> rows = {
      {"valid", [](F&) {}, 1, {}},
      {"valid object", [](F&) {}, 1, object},
      {"data size", [](F& f) { f.data.get()->recordSize += 4; }, -789, {}},
      {"pools missing", [](F& f) { f.data.get()->pInternal = nullptr; }, -13, {}},
      {"pools size", [](F& f) { f.data.pools()->recordSize -= 4; }, -789, {}},
      {"no results counted", [](F& f) { f.data.get()->uCount = 0; }, 1, {}},
      {"head result missing", [](F& f) { f.data.get()->pHead = nullptr; }, -13, {}},
      {"result size", [](F& f) { f.data.get()->pHead->recordSize = 28; }, -789, {}},
      {"result reserved word", [](F& f) { f.data.get()->pHead->uReserved = 1; }, -789, {}},
      {"second result not examined", [](F& f) { f.data.get()->pHead->pNext->recordSize = 0; }, 1, {}},
      {"objects list size", [](F& f) { f.data.get()->pHead->pObjects->recordSize = 8; }, -789, {}},
      {"small-noise list size", [](F& f) { f.data.get()->pHead->pSmallNoise->recordSize = 8; }, -789, {}},
      {"large-noise list size", [](F& f) { f.data.get()->pHead->pLargeNoise->recordSize = 8; }, -789, {}},
      {"containers list size", [](F& f) { f.data.get()->pHead->pContainers->recordSize = 8; }, -789, {}},
      {"list head missing", [](F& f) { f.data.objects()->pHead = nullptr; }, -13, {}},
      {"head object size", [](F& f) { f.head->recordSize = 100; }, -789, {}},
      {"second object not examined", [](F& f) { f.second->recordSize = 0; }, 1, {}},
      {"outline size", [](F& f) { f.head->pOutline->recordSize = 0; }, -789, {}},
      {"horizontal region size", [](F& f) { f.head->pRegionHorizontal->recordSize = 0; }, -789, {}},
      {"vertical region head", [](F& f) { f.head->pRegionVertical->pHead = nullptr; }, -13, {}},
      {"segment size", [](F& f) { f.head->pRegionVertical->pHead->recordSize = 0; }, -789, {}},
      {"object size", [](F& f) { f.head->recordSize = 0; }, -789, object},
      {"object outline size", [](F& f) { f.head->pOutline->recordSize = 0; }, -789, object},
      {"children list with lists", [](F& f) { f.head->pChildren->recordSize = 0; }, -789, object},
      {"children list without lists", [](F& f) { f.head->pChildren->recordSize = 0; }, 1,
       [](F& f) { return ValidateObject(f.head, 0); }},
      {"children head object", [](F& f) { f.child->recordSize = 0; }, -789, object},
      {"siblings when no children", [](F& f) { f.second->pSiblings->recordSize = 0; }, -789,
       [](F& f) { return ValidateObject(f.second, 1); }},
  };
  for (const Row& row : rows) {
    // A new fixture for each row keeps one row's damage out of the next.
    F f;
    ASSERT_TRUE(f.data.ok());
    // Saved before the damage, because one row sets the handle's pointer to null.
    ExtractionPools* pools = f.data.pools();
    row.spoil(f);
    EXPECT_EQ(row.check ? row.check(f) : ValidateExtractData(f.data.get()), row.expected) << row.what;
    f.data.get()->pInternal = pools;  // so that the fixture releases everything
  }

  // Null records, and the empty handle whatever its pools word says.
  EXPECT_EQ(ValidateExtractData(nullptr), -13);
  EXPECT_EQ(ValidateObjectList(nullptr), -13);
  EXPECT_EQ(ValidateObject(nullptr, 1), -13);
  EXPECT_EQ(ValidateSegmentList(nullptr), -13);
  // Address 8 holds no record, so reading through it would fault. The answer 1 shows that a handle
  // counting no results is accepted before its pools are touched.
  ExObjData empty{VKIP_EXOBJ_DATA_SIZE, reinterpret_cast<ExtractionPools*>(uintptr_t{8}), nullptr,
                  nullptr, 0};
  EXPECT_EQ(ValidateExtractData(&empty), 1);
  empty.pInternal = nullptr;
  EXPECT_EQ(ValidateExtractData(&empty), 1);
  // A null head is valid only with a count of 0; the row "list head missing" has the same null
  // with objects counted.
  ExObjObjectList emptyList{VKIP_EXOBJ_LIST_SIZE, nullptr, nullptr, 0};
  EXPECT_EQ(ValidateObjectList(&emptyList), 1);
}

// ------------------------------------------------------------------ release

int g_released = 0;
// The callback is a plain function, so it counts through a global that each test sets back to 0.
// It also checks that the user data is still in place when the object is released.
void VKAPI CountRelease(ExObjObject* o) {
  ++g_released;
  EXPECT_NE(o->pUserData, nullptr);
}

TEST(ExtractionRelease, RemovedObjectTakesItsTreeAndCallsTheCallbackForUserData) {
  g_released = 0;
  HandData data(0, 1, CountRelease);
  ASSERT_TRUE(data.ok());
  ExObjObject* keep = data.Add(data.objects());
  ExObjObject* outer = data.Add(data.objects());
  data.GiveOutline(outer, 12);
  outer->pRegionHorizontal = data.NewSegments(3);
  ExObjObject* hole = data.AddChild(outer);
  hole->bWhiteOnBlack = 1;
  ExObjObject* a = data.AddChild(hole);
  ExObjObject* b = data.AddChild(hole);
  data.GiveOutline(b, 4);
  ExObjObject* attached = data.AddSibling(a);
  int tag = 0;
  // Object a gets no user data, so five objects are removed but the callback runs four times.
  for (ExObjObject* o : {outer, hole, b, attached}) o->pUserData = &tag;
  keep->pUserData = &tag;

  ExtractionPools* p = data.pools();
  EXPECT_EQ(p->objects.live, 6u);
  EXPECT_EQ(V_ExtractObjects_RemoveObject(data.get(), data.objects(), outer), 1);
  EXPECT_EQ(p->objects.live, 1u);  // outer, hole, a, b and a's sibling went
  EXPECT_EQ(g_released, 4);
  EXPECT_EQ(p->points.live, 0u);
  EXPECT_EQ(p->outlines.live, 0u);
  EXPECT_EQ(p->segments.live, 0u);
  EXPECT_EQ(p->segmentLists.live, 0u);
  // The children lists of outer and hole and the sibling list of a went back with their objects.
  EXPECT_EQ(p->lists.live, 1u);  // only pObjects
  std::string problem;
  EXPECT_EQ(objtest::Walk(data.objects(), &problem), std::vector<ExObjObject*>{keep});
  EXPECT_EQ(problem, "");

  g_released = 0;
  const long before = VkbLiveAllocations();
  EXPECT_EQ(V_ExtractObjects_FreeData(data.address()), 1);
  EXPECT_EQ(data.get(), nullptr);
  EXPECT_EQ(g_released, 1);
  // Removal emptied the pools but kept their blocks, so seven pools still return a block and a
  // descriptor each: 14 allocations, plus 2 makes 16.
  EXPECT_EQ(VkbLiveAllocations(), before - 2 * 7 - 2);  // 7 pools with one block, pools, handle
}

TEST(ExtractionRelease, FreeDataRefusesNullsAndBadSizes) {
  EXPECT_EQ(V_ExtractObjects_FreeData(nullptr), -13);
  ExObjData* none = nullptr;
  EXPECT_EQ(V_ExtractObjects_FreeData(&none), -13);
  // The record lies on the stack, so the size has to be refused before anything is freed; the
  // pointer must also stay unchanged.
  ExObjData bad{VKIP_EXOBJ_DATA_SIZE + 1, nullptr, nullptr, nullptr, 0};
  ExObjData* badPtr = &bad;
  EXPECT_EQ(V_ExtractObjects_FreeData(&badPtr), -789);
  EXPECT_EQ(badPtr, &bad);

  // An empty handle without pools is freed as it is.
  const long baseline = VkbLiveAllocations();
  // The handle comes from the library's allocator because FreeData releases it there.
  auto* d = static_cast<ExObjData*>(VK_ALLOC_ZEROED(1, sizeof(ExObjData)));
  d->recordSize = VKIP_EXOBJ_DATA_SIZE;
  EXPECT_EQ(V_ExtractObjects_FreeData(&d), 1);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(VkbLiveAllocations(), baseline);
}

// Runs fn on a thread with a small stack.
void OnSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t t;
  // A lambda without captures converts to the function pointer that pthread_create takes. fn is
  // passed by address, which holds because the join comes before the return.
  auto call = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, call, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(ExtractionRelease, DeepChainsReleaseWithoutStackGrowth) {
  const long baseline = VkbLiveAllocations();
  OnSmallStack([] {
    // 20000 levels of children, each level also with a sibling: a recursive
    // release would need far more than the thread's stack.
    HandData data;
    ASSERT_TRUE(data.ok());
    ExObjObject* o = data.Add(data.objects());
    // Each pass adds a sibling and a child, so the total is 1 + 2 * 20000 = 40001. A stack of
    // 131072 bytes leaves under 7 bytes a level, too little for any call frame.
    for (int depth = 0; depth < 20000; ++depth) {
      data.AddSibling(o);
      o = data.AddChild(o);
    }
    EXPECT_EQ(data.pools()->objects.live, 40001u);
    FreeObjectChain(data.pools(), data.objects()->pHead, data.objects()->pTail, 1);
    EXPECT_EQ(data.pools()->objects.live, 0u);
    EXPECT_EQ(data.pools()->lists.live, 1u);  // pObjects alone
    // FreeObjectChain leaves the list's own pointers as they were. They are cleared by hand so
    // that the release of data does not walk freed objects.
    data.objects()->pHead = data.objects()->pTail = nullptr;
    data.objects()->uCount = 0;
  });
  EXPECT_EQ(VkbLiveAllocations(), baseline);
}

}  // namespace
