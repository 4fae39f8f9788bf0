// Object extraction's element pools against the standard library's
// single-threaded pool resource: allocate/give-back pairs of object records,
// and the build and release of an object tree.
#include <memory>
#include <memory_resource>
#include <string>
#include <vector>

#include "vkipcore_extract.h"
#include "vkbench.h"

namespace {

constexpr int kBatch = 1000;

// 10^6 pairs: batches of 1000 records taken, then all given back.
vkbench::Comparison PoolPairs() {
  const int rounds = vkbench::Scaled(1000);
  struct State {
    vkip::BufferedAllocator<ExObjObject> pool;
    std::pmr::unsynchronized_pool_resource peer;
    std::vector<void*> slots = std::vector<void*>(kBatch);
  };
  auto s = std::make_shared<State>();
  s->pool.Init();
  vkbench::Comparison c;
  c.op = "element pool allocate/give back";
  c.input = std::to_string(rounds * kBatch) + " pairs of 104-byte records";
  c.peer = "std::pmr::unsynchronized_pool_resource";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [s, rounds] {
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        ExObjObject* o = s->pool.Allocate();
        if (!o) return false;
        o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
        s->slots[i] = o;
      }
      for (int i = 0; i < kBatch; ++i) s->pool.GiveBack(static_cast<ExObjObject*>(s->slots[i]));
    }
    s->pool.Reset();
    return true;
  };
  c.theirs = [s, rounds] {
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kBatch; ++i) {
        auto* o = static_cast<ExObjObject*>(s->peer.allocate(sizeof(ExObjObject), alignof(ExObjObject)));
        o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
        s->slots[i] = o;
      }
      for (int i = 0; i < kBatch; ++i) s->peer.deallocate(s->slots[i], sizeof(ExObjObject), alignof(ExObjObject));
    }
    s->peer.release();
    return true;
  };
  c.check = [] { return std::string(); };
  return c;
}

// 100 000 objects: 10 000 top-level objects with 9 children each, then the
// whole tree released.
vkbench::Comparison TreeBuildRelease() {
  const int tops = vkbench::Scaled(10000);
  constexpr int kChildren = 9;
  vkbench::Comparison c;
  c.op = "object tree build and release";
  c.input = std::to_string(tops * (kChildren + 1)) + " objects";
  c.peer = "std::pmr::unsynchronized_pool_resource";
  c.target = "<= 1.0";
  c.reset = [] {};
  c.ours = [tops] {
    ExObjData* d = nullptr;
    if (AllocExtractData(0, 1, nullptr, &d) != VKIP_OK) return false;
    ExtractionPools* p = d->pInternal;
    ExObjObjectList* top = d->pHead->pObjects;
    for (int t = 0; t < tops; ++t) {
      ExObjObject* o = AllocExObjObject(p);
      ExObjObjectList* kids = AllocExObjObjectList(p);
      if (!o || !kids) break;
      o->pChildren = kids;
      LinkObject(top, o, nullptr, 0);
      for (int k = 0; k < kChildren; ++k) {
        ExObjObject* ch = AllocExObjObject(p);
        if (!ch) break;
        LinkObject(kids, ch, nullptr, 0);
      }
    }
    const bool ok = top->uCount == static_cast<uint32_t>(tops);
    FreeExtractData(&d);
    return ok;
  };
  c.theirs = [tops] {
    std::pmr::unsynchronized_pool_resource pool;
    ExObjObjectList top{VKIP_EXOBJ_LIST_SIZE, nullptr, nullptr, 0};
    auto newObject = [&pool] {
      auto* o = static_cast<ExObjObject*>(pool.allocate(sizeof(ExObjObject), alignof(ExObjObject)));
      *o = ExObjObject{};
      o->recordSize = VKIP_EXOBJ_OBJECT_SIZE;
      return o;
    };
    for (int t = 0; t < tops; ++t) {
      ExObjObject* o = newObject();
      auto* kids = static_cast<ExObjObjectList*>(pool.allocate(sizeof(ExObjObjectList), alignof(ExObjObjectList)));
      *kids = ExObjObjectList{VKIP_EXOBJ_LIST_SIZE, nullptr, nullptr, 0};
      o->pChildren = kids;
      LinkObject(&top, o, nullptr, 0);
      for (int k = 0; k < kChildren; ++k) LinkObject(kids, newObject(), nullptr, 0);
    }
    // Released object by object, as the extraction's release walk does.
    for (ExObjObject* o = top.pHead; o;) {
      ExObjObject* next = o->pNext;
      for (ExObjObject* ch = o->pChildren->pHead; ch;) {
        ExObjObject* n = ch->pNext;
        pool.deallocate(ch, sizeof(ExObjObject), alignof(ExObjObject));
        ch = n;
      }
      pool.deallocate(o->pChildren, sizeof(ExObjObjectList), alignof(ExObjObjectList));
      pool.deallocate(o, sizeof(ExObjObject), alignof(ExObjObject));
      o = next;
    }
    pool.release();
    return true;
  };
  c.check = [] { return std::string(); };
  return c;
}

[[maybe_unused]] const bool registered = [] {
  vkbench::Register("element_pool/pairs", PoolPairs);
  vkbench::Register("element_pool/tree", TreeBuildRelease);
  return true;
}();

}  // namespace
