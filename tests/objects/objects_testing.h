// Shared helpers of the object-extraction tests: extraction data built by
// hand, list walks that check both directions, and a byte image of a list.
#ifndef VKIP_TESTS_OBJECTS_TESTING_H
#define VKIP_TESTS_OBJECTS_TESTING_H

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "vkipcore_extract.h"

namespace objtest {

// An ExObjData made with AllocExtractData and released at the end of the
// scope (unless a test released it itself).
class HandData {
 public:
  explicit HandData(uint32_t flags = 0, uint32_t results = 1, ExObjReleaseCallback release = nullptr) {
    ok_ = AllocExtractData(flags, results, release, &data_) == VKIP_OK;
  }
  ~HandData() { FreeExtractData(&data_); }
  HandData(const HandData&) = delete;
  HandData& operator=(const HandData&) = delete;

  bool ok() const { return ok_; }
  ExObjData* get() { return data_; }
  ExObjData** address() { return &data_; }
  ExtractionPools* pools() { return data_->pInternal; }
  ExObjObjectList* objects() { return data_->pHead->pObjects; }

  // A new object with the given bounds appended to list (a null list: not
  // linked anywhere).
  ExObjObject* Add(ExObjObjectList* list, int32_t left = 0, int32_t top = 0, int32_t right = 1,
                   int32_t bottom = 1) {
    ExObjObject* o = AllocExObjObject(pools());
    if (!o) return nullptr;
    o->rcTotalBounds = RECT{left, top, right, bottom};
    if (list) LinkObject(list, o, nullptr, 0);
    return o;
  }
  // A new object appended to parent's children (created when missing).
  ExObjObject* AddChild(ExObjObject* parent) {
    if (!parent->pChildren) parent->pChildren = AllocExObjObjectList(pools());
    return Add(parent->pChildren);
  }
  ExObjObject* AddSibling(ExObjObject* owner) {
    if (!owner->pSiblings) owner->pSiblings = AllocExObjObjectList(pools());
    return Add(owner->pSiblings);
  }
  // An outline of n points (positions 0..n-1 on row 0) on o.
  void GiveOutline(ExObjObject* o, int n) {
    ExtractionPools* p = pools();
    ExObjOutlinePointList* l = p->outlines.Allocate();
    if (!l) return;
    std::memset(static_cast<void*>(l), 0, sizeof *l);
    l->recordSize = VKIP_EXOBJ_OUTLINE_SIZE;
    for (int i = 0; i < n; ++i) {
      ExObjOutlinePoint* pt = p->points.Allocate();
      if (!pt) return;
      std::memset(static_cast<void*>(pt), 0, sizeof *pt);
      pt->recordSize = VKIP_EXOBJ_POINT_SIZE;
      pt->_Position = POINT{i, 0};
      pt->pPrev = l->pTail;
      if (l->pTail) l->pTail->pNext = pt;
      else l->pHead = pt;
      l->pTail = pt;
      ++l->uCount;
    }
    o->pOutline = l;
  }
  // A segment list of n one-pixel runs.
  ExObjSegmentList* NewSegments(int n) {
    ExtractionPools* p = pools();
    ExObjSegmentList* l = p->segmentLists.Allocate();
    if (!l) return nullptr;
    std::memset(static_cast<void*>(l), 0, sizeof *l);
    l->recordSize = VKIP_EXOBJ_SEGMENT_LIST_SIZE;
    for (int i = 0; i < n; ++i) {
      ExObjSegment* s = p->segments.Allocate();
      if (!s) return l;
      std::memset(static_cast<void*>(s), 0, sizeof *s);
      s->recordSize = VKIP_EXOBJ_SEGMENT_SIZE;
      s->rcSegment = RECT{i, 0, i + 1, 1};
      s->pPrev = l->pTail;
      if (l->pTail) l->pTail->pNext = s;
      else l->pHead = s;
      l->pTail = s;
      ++l->uCount;
      ++l->uTotalArea;
    }
    return l;
  }

 private:
  ExObjData* data_ = nullptr;
  bool ok_ = false;
};

// The list's objects head to tail; "" in *problem when the backward walk,
// the count, the head's pPrev and the tail's pNext all agree.
inline std::vector<ExObjObject*> Walk(const ExObjObjectList* list, std::string* problem) {
  std::vector<ExObjObject*> forward, backward;
  *problem = "";
  for (ExObjObject* o = list->pHead; o && forward.size() <= list->uCount + 1; o = o->pNext)
    forward.push_back(o);
  for (ExObjObject* o = list->pTail; o && backward.size() <= list->uCount + 1; o = o->pPrev)
    backward.insert(backward.begin(), o);
  if (forward.size() != list->uCount) problem->append("forward walk differs from uCount; ");
  if (forward != backward) problem->append("backward walk differs; ");
  if (list->pHead && list->pHead->pPrev) problem->append("head has pPrev; ");
  if (list->pTail && list->pTail->pNext) problem->append("tail has pNext; ");
  return forward;
}

// The list record's bytes and the bytes of every member reachable from its
// head (at most uCount + 1 of them), to see that a refused edit changed
// nothing.
inline std::vector<uint8_t> ListBytes(const ExObjObjectList* list) {
  std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t*>(list),
                             reinterpret_cast<const uint8_t*>(list) + sizeof *list);
  size_t n = 0;
  for (const ExObjObject* o = list->pHead; o && n <= list->uCount; o = o->pNext, ++n)
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(o),
                 reinterpret_cast<const uint8_t*>(o) + sizeof *o);
  return bytes;
}

// A 1-bit page from rows of text: '#' is an object pixel (palette index 1),
// anything else background.
inline vkiptest::BitmapHolder Page1(const std::vector<std::string>& rows, int width = -1,
                                   uint32_t memoryKind = VKB_KIND_CONVENTIONAL) {
  int w = width;
  if (w < 0)
    for (const std::string& r : rows) w = std::max<int>(w, static_cast<int>(r.size()));
  vkiptest::BitmapSpec spec;
  spec.width = w;
  spec.height = static_cast<int>(rows.size());
  spec.bits = 1;
  spec.memoryKind = memoryKind;
  return vkiptest::MakeBitmap(spec, [&rows](int x, int y) -> uint64_t {
    return x < static_cast<int>(rows[y].size()) && rows[y][x] == '#' ? 1 : 0;
  });
}

// Options with the given flags, everything else zero.
inline ExtractObjectsOptions Options(uint32_t flags) {
  ExtractObjectsOptions o{};
  o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
  o._uFlags = flags;
  return o;
}

// An extraction released at the end of the scope.
struct Extraction {
  ExObjData* data = nullptr;
  int result = 0;
  Extraction() = default;
  Extraction(BitmapRecord* b, ExtractObjectsOptions o) { result = V_ExtractObjectsBitmap(b, &o, &data); }
  ~Extraction() {
    if (data) V_ExtractObjects_FreeData(&data);
  }
  Extraction(const Extraction&) = delete;
  Extraction& operator=(const Extraction&) = delete;
  ExObjResult* first() const { return data ? data->pHead : nullptr; }
  ExObjObjectList* objects() const { return data->pHead->pObjects; }
};

// The members of a list in order (forward links only).
inline std::vector<ExObjObject*> Members(const ExObjObjectList* list) {
  std::vector<ExObjObject*> v;
  if (!list) return v;
  for (ExObjObject* o = list->pHead; o && v.size() < list->uCount; o = o->pNext) v.push_back(o);
  return v;
}

inline bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// One object as text: "o{l,t,r,b} n=pixels" (h for holes), with the outline
// length and child count when asked.
inline std::string Describe(const ExObjObject* o) {
  const RECT& b = o->rcTotalBounds;
  std::string s = (o->bWhiteOnBlack ? "h{" : "o{") + std::to_string(b.left) + "," +
                  std::to_string(b.top) + "," + std::to_string(b.right) + "," +
                  std::to_string(b.bottom) + "} n=" + std::to_string(o->uImmediatePixelCount);
  if (o->pOutline) s += " p=" + std::to_string(o->pOutline->uCount);
  if (o->uImmediateChildCount) s += " c=" + std::to_string(o->uImmediateChildCount);
  return s;
}

}  // namespace objtest

#endif  // VKIP_TESTS_OBJECTS_TESTING_H
