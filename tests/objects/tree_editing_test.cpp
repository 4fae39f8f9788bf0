// Tree editing: add, move and remove on hand-built extraction data, the
// refusals that keep lists intact, and the fault sweep of the three exports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "objects_testing.h"

namespace {

using objtest::HandData;
using objtest::ListBytes;
using objtest::Walk;

// Checks the object list editing calls by what they return and by the state they leave behind.
// Members turns a list into a vector of pointers through Walk and fails on any problem Walk
// reports, so comparing its result checks the links as well as the order. Successful edits are
// compared with the expected member order. Refused edits must return -13 or -789 and leave the
// checked lists and counts as they were. The last test builds its own small tree for each run, so
// that a failing allocation can strike the setup, the edit or the release.
std::vector<ExObjObject*> Members(const ExObjObjectList* list) {
  std::string problem;
  std::vector<ExObjObject*> v = Walk(list, &problem);
  EXPECT_EQ(problem, "");
  return v;
}

TEST(TreeEditing, AddPositions) {
  HandData data;
  ASSERT_TRUE(data.ok());
  ExObjObjectList* list = data.objects();
  ExObjObject* a = data.Add(list);
  ExObjObject* b = data.Add(list);
  ExObjObject templ{};
  templ.recordSize = VKIP_EXOBJ_OBJECT_SIZE;
  templ.rcTotalBounds = RECT{1, 2, 3, 4};
  // Recognisable values in a rectangle, a count and a reserved byte show below that the new object
  // takes over the template's contents.
  templ.uImmediatePixelCount = 7;
  templ.reserved[31] = 0x5A;

  // Position 2 under a target without children creates the list.
  ExObjObject* c1 = nullptr;
  ExObjObject* c2 = nullptr;
  // The list argument is null because positions 2 and 3 find their list through the target: its
  // children or its siblings.
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), nullptr, &templ, a, 2, &c1), 1);
  ASSERT_NE(a->pChildren, nullptr);
  EXPECT_EQ(Members(a->pChildren), std::vector<ExObjObject*>{c1});
  EXPECT_EQ(c1->uImmediatePixelCount, 7u);
  EXPECT_EQ(c1->reserved[31], 0x5A);
  EXPECT_EQ(c1->rcTotalBounds.bottom, 4);
  // Only the low byte selects the position: 0x102 & 0xFF is 2, so this is again a child of a. It
  // goes behind c1, which shows that an existing child list is extended and not replaced.
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), nullptr, &templ, a, 0x102, &c2), 1);  // low byte 2
  EXPECT_EQ(Members(a->pChildren), (std::vector<ExObjObject*>{c1, c2}));
  ExObjObject* s = nullptr;
  // The list passed here does not receive the object; position 3 puts it in b->pSiblings, so the
  // order checked below has no s in it.
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), list, &templ, b, 3, &s), 1);
  EXPECT_EQ(Members(b->pSiblings), std::vector<ExObjObject*>{s});

  // Positions 0 and 1 without a target: tail and head; with one: after, before.
  ExObjObject *tail = nullptr, *head = nullptr, *afterA = nullptr, *beforeB = nullptr;
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), list, &templ, nullptr, 0, &tail), 1);
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), list, &templ, nullptr, 1, &head), 1);
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), list, &templ, a, 0, &afterA), 1);
  ASSERT_EQ(V_ExtractObjects_AddObject(data.get(), list, &templ, b, 1, &beforeB), 1);
  EXPECT_EQ(Members(list), (std::vector<ExObjObject*>{head, a, afterA, beforeB, b, tail}));
  // The out pointer may be null when the caller does not need the new object.
  EXPECT_EQ(V_ExtractObjects_AddObject(data.get(), list, &templ, head, 1, nullptr), 1);
  // Two objects from the setup, four positional adds and the one just made give 7. The two
  // children and the sibling belong to lists of their own and are not counted here.
  EXPECT_EQ(list->uCount, 7u);

  // Refusals: nothing is added.
  ExObjObject outlined = templ;
  // The outline has a valid record size, so the refusal can only come from the template having an
  // outline at all.
  ExObjOutlinePointList outline{};
  outline.recordSize = VKIP_EXOBJ_OUTLINE_SIZE;
  outlined.pOutline = &outline;
  ExObjObject linked = templ;
  linked.pNext = a;
  ExObjObject wrongSize = templ;
  wrongSize.recordSize = 100;
  ExObjObjectList badList{8, nullptr, nullptr, 0};
  HandData other;
  // A valid object that lives in another handle's list, so only the membership check can refuse
  // it.
  ExObjObject* foreign = other.Add(other.objects());
  struct Refusal {
    const char* what;
    ExObjObjectList* list;
    ExObjObject* templ;
    ExObjObject* target;
    int position;
    int expected;
  };
  // Record size mismatches answer -789; bad arguments, links and targets answer -13. Position 4 is
  // the first value past the valid range 0 to 3.
  const std::vector<Refusal> refusals = {
      {"position 4", list, &templ, nullptr, 4, -13},
      {"outline set", list, &outlined, nullptr, 0, -13},
      {"links set", list, &linked, nullptr, 0, -13},
      {"target is the template", list, &templ, &templ, 0, -13},
      {"child of the template", nullptr, &templ, &templ, 2, -13},
      {"template size", list, &wrongSize, nullptr, 0, -789},
      {"null template", list, nullptr, nullptr, 0, -13},
      {"no list", nullptr, &templ, nullptr, 0, -13},
      {"list size", &badList, &templ, nullptr, 0, -789},
      {"no target for a child", list, &templ, nullptr, 2, -13},
      {"target size", list, &templ, &wrongSize, 1, -789},
      {"target in another list", list, &templ, foreign, 0, -13},
  };
  const std::vector<uint8_t> before = ListBytes(list);
  // The list bytes would not show an object that was allocated and then left unlinked; the pool's
  // live count does.
  const uint32_t live = data.pools()->objects.live;
  for (const Refusal& r : refusals) {
    // Reset for each row, so a pointer written by one refused call cannot hide behind the next.
    ExObjObject* out = nullptr;
    EXPECT_EQ(V_ExtractObjects_AddObject(data.get(), r.list, r.templ, r.target, r.position, &out),
              r.expected)
        << r.what;
    EXPECT_EQ(out, nullptr) << r.what;
  }
  EXPECT_EQ(ListBytes(list), before);
  EXPECT_EQ(data.pools()->objects.live, live);
  // Kept out of the table because the loop passes a valid handle for every row.
  EXPECT_EQ(V_ExtractObjects_AddObject(nullptr, list, &templ, nullptr, 0, nullptr), -13);
}

TEST(TreeEditing, MoveKeepsBothListsWalkable) {
  HandData data(VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_SMALL_NOISE);
  ASSERT_TRUE(data.ok());
  ExObjObjectList* from = data.objects();
  // The second list is the handle's small noise list, so both lists belong to the same data and
  // objects can move between them.
  ExObjObjectList* to = data.get()->pHead->pSmallNoise;
  std::vector<ExObjObject*> src, dst;
  for (int i = 0; i < 5; ++i) src.push_back(data.Add(from));
  for (int i = 0; i < 3; ++i) dst.push_back(data.Add(to));

  // Before a middle target; the moved object was the source's head.
  ASSERT_EQ(V_ExtractObjects_MoveObject(data.get(), from, src[0], to, dst[1], 1), 1);
  // The source must get a new head, src[1], and the destination must be linked on both sides of
  // the inserted object.
  EXPECT_EQ(Members(from), (std::vector<ExObjObject*>{src[1], src[2], src[3], src[4]}));
  EXPECT_EQ(Members(to), (std::vector<ExObjObject*>{dst[0], src[0], dst[1], dst[2]}));
  // The source's tail after the destination's tail, then a middle one to the front.
  ASSERT_EQ(V_ExtractObjects_MoveObject(data.get(), from, src[4], to, dst[2], 0), 1);
  // With a null target, position 1 means the front of the destination, just as it does for adding.
  ASSERT_EQ(V_ExtractObjects_MoveObject(data.get(), from, src[2], to, nullptr, 1), 1);
  EXPECT_EQ(Members(from), (std::vector<ExObjObject*>{src[1], src[3]}));
  EXPECT_EQ(Members(to), (std::vector<ExObjObject*>{src[2], dst[0], src[0], dst[1], dst[2], src[4]}));
  // Within one list, and under another object.
  ASSERT_EQ(V_ExtractObjects_MoveObject(data.get(), to, src[4], to, src[2], 1), 1);
  // Source and destination are the same list here, so the object has to be unlinked before it is
  // linked again; the old tail becomes the head.
  EXPECT_EQ(Members(to).front(), src[4]);
  // A null destination list with position 2 moves the object into the target's children, creating
  // that list as src[1] had none.
  ASSERT_EQ(V_ExtractObjects_MoveObject(data.get(), from, src[3], nullptr, src[1], 2), 1);
  EXPECT_EQ(Members(from), std::vector<ExObjObject*>{src[1]});
  EXPECT_EQ(Members(src[1]->pChildren), std::vector<ExObjObject*>{src[3]});
}

// An object that is not in the list given with it, or a move into the
// object's own subtree, is refused before anything changes.
TEST(TreeEditing, ForeignObjectsAndCyclesAreRefused) {
  HandData data(VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_SMALL_NOISE);
  ASSERT_TRUE(data.ok());
  ExObjObjectList* list = data.objects();
  ExObjObjectList* noise = data.get()->pHead->pSmallNoise;
  ExObjObject* top = data.Add(list);
  ExObjObject* other = data.Add(list);
  // The tree is top, child, grandchild, with attached in the grandchild's sibling list; other
  // stands beside top, and inNoise is in the second list.
  ExObjObject* child = data.AddChild(top);
  ExObjObject* grandchild = data.AddChild(child);
  ExObjObject* attached = data.AddSibling(grandchild);
  ExObjObject* inNoise = data.Add(noise);

  const std::vector<uint8_t> listBefore = ListBytes(list), noiseBefore = ListBytes(noise),
                             childrenBefore = ListBytes(top->pChildren);
  struct Case {
    const char* what;
    std::function<int()> call;
  };
  ExObjData* d = data.get();
  // The first three cases name a list that does not hold the object. The next four would place top
  // inside its own subtree, which would cut the tree off from its root and close a loop. One of
  // them reaches the subtree through a sibling link, so the search has to follow siblings as well
  // as children. In the last, the target is not in the destination list.
  const std::vector<Case> cases = {
      {"remove from the wrong list", [&] { return V_ExtractObjects_RemoveObject(d, list, inNoise); }},
      {"remove a child from the top list", [&] { return V_ExtractObjects_RemoveObject(d, list, child); }},
      {"move from the wrong list", [&] { return V_ExtractObjects_MoveObject(d, list, inNoise, noise, nullptr, 0); }},
      {"move under its own grandchild", [&] { return V_ExtractObjects_MoveObject(d, list, top, nullptr, grandchild, 2); }},
      {"move beside its grandchild's sibling", [&] { return V_ExtractObjects_MoveObject(d, list, top, nullptr, attached, 3); }},
      {"move into its children list", [&] { return V_ExtractObjects_MoveObject(d, list, top, top->pChildren, nullptr, 0); }},
      {"move after an object of its subtree", [&] { return V_ExtractObjects_MoveObject(d, list, top, top->pChildren, child, 0); }},
      {"move after a target of another list", [&] { return V_ExtractObjects_MoveObject(d, list, other, noise, top, 0); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -13) << c.what;
    EXPECT_EQ(ListBytes(list), listBefore) << c.what;
    EXPECT_EQ(ListBytes(noise), noiseBefore) << c.what;
    EXPECT_EQ(ListBytes(top->pChildren), childrenBefore) << c.what;
  }
  // A refused move under the grandchild must not leave an empty child list behind; the snapshots
  // above do not cover this pointer.
  EXPECT_EQ(grandchild->pChildren, nullptr);

  // Moving the grandchild up under its grandparent's neighbour is fine, and
  // the tree still releases completely.
  EXPECT_EQ(V_ExtractObjects_MoveObject(d, child->pChildren, grandchild, nullptr, other, 2), 1);
  EXPECT_EQ(Members(other->pChildren), std::vector<ExObjObject*>{grandchild});
  const uint32_t live = data.pools()->objects.live;
  EXPECT_EQ(V_ExtractObjects_RemoveObject(d, list, other), 1);
  // Removing other releases three objects: other itself, the grandchild now under it, and
  // attached, which travelled along as the grandchild's sibling.
  EXPECT_EQ(data.pools()->objects.live, live - 3);
}

TEST(TreeEditing, RecordChecks) {
  HandData data;
  ASSERT_TRUE(data.ok());
  ExObjObject* o = data.Add(data.objects());
  ExObjData* d = data.get();
  ExObjObjectList badList{12, nullptr, nullptr, 0};
  EXPECT_EQ(V_ExtractObjects_RemoveObject(nullptr, data.objects(), o), -13);
  EXPECT_EQ(V_ExtractObjects_RemoveObject(d, nullptr, o), -13);
  EXPECT_EQ(V_ExtractObjects_RemoveObject(d, &badList, o), -789);
  EXPECT_EQ(V_ExtractObjects_RemoveObject(d, data.objects(), nullptr), -13);
  EXPECT_EQ(V_ExtractObjects_MoveObject(d, &badList, o, data.objects(), nullptr, 0), -789);
  // An object cannot be its own target, even though it is in both lists given.
  EXPECT_EQ(V_ExtractObjects_MoveObject(d, data.objects(), o, data.objects(), o, 0), -13);
  EXPECT_EQ(V_ExtractObjects_MoveObject(d, data.objects(), o, data.objects(), nullptr, 5), -13);
  // One byte too many is enough for -789. The object is in the list, so nothing else could refuse
  // the call, and the size is put back at once for the rest of the test.
  d->recordSize += 1;
  EXPECT_EQ(V_ExtractObjects_RemoveObject(d, data.objects(), o), -789);
  d->recordSize -= 1;
  // An empty handle validates but has no pools to edit with.
  ExObjData empty{VKIP_EXOBJ_DATA_SIZE, nullptr, nullptr, nullptr, 0};
  ExObjObject templ{};
  templ.recordSize = VKIP_EXOBJ_OBJECT_SIZE;
  EXPECT_EQ(V_ExtractObjects_AddObject(&empty, data.objects(), &templ, nullptr, 0, nullptr), -13);
  // None of the refused calls removed the object or added another.
  EXPECT_EQ(data.objects()->uCount, 1u);
}

// Every failing allocation of an editing call (and of the data it edits)
// ends in an error with nothing left allocated.
TEST(TreeEditing, FaultSweep) {
  auto fixture = [](BitmapRecord* out) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 4, 4, 1, 0, nullptr, 1,
                       nullptr, 0);
  };
  // Builds a small tree, runs one edit, releases the data.
  auto edit = [](int which) {
    // The number is captured by value because the sweep calls the returned function after edit has
    // returned.
    return [which](BitmapRecord*) -> int {
      ExObjData* d = nullptr;
      int r = AllocExtractData(0, 1, nullptr, &d);
      // Nothing is released on this path, so AllocExtractData has to clean up after its own
      // failure for the sweep to pass.
      if (r != VKIP_OK) return r;
      ExtractionPools* p = d->pInternal;
      ExObjObject* a = AllocExObjObject(p);
      ExObjObject* b = AllocExObjObject(p);
      // Either object may exist without the other, and neither is linked yet, so releasing the
      // handle has to reclaim them without help from a list.
      if (!a || !b) {
        FreeExtractData(&d);
        return VKIP_ERR_FAIL;
      }
      LinkObject(d->pHead->pObjects, a, nullptr, 0);
      LinkObject(d->pHead->pObjects, b, nullptr, 0);
      ExObjObject templ{};
      templ.recordSize = VKIP_EXOBJ_OBJECT_SIZE;
      if (which == 0) r = V_ExtractObjects_AddObject(d, nullptr, &templ, a, 2, nullptr);
      else if (which == 1) r = V_ExtractObjects_MoveObject(d, d->pHead->pObjects, b, nullptr, a, 3);
      else r = V_ExtractObjects_RemoveObject(d, d->pHead->pObjects, a);
      // The data is released even when the edit failed. The edit's error is reported first; the
      // result of the release counts only after a successful edit.
      const int freed = V_ExtractObjects_FreeData(&d);
      return r == VKIP_OK ? freed : r;
    };
  };
  for (int which = 0; which < 3; ++which) {
    vkiptest::SweepOptions o;
    // The edit ignores the bitmap it is given, so there are no row accesses to fail.
    o.rowFaults = false;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(fixture, edit(which), o);
    EXPECT_EQ(rep.failures, "") << which;
    // Guards against a sweep that passes only because it met hardly any allocations.
    EXPECT_GT(rep.allocPoints, 2) << which;
  }
}

}  // namespace
