// Forms identification: drawn masters told apart with scale and shift,
// real pages identified as themselves, the outcomes of the identification
// rules, and what the identifier owns and releases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "corpus.h"
#include "forms_support.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_forms.h"

namespace {

using formstest::BitmapHolder;
using formstest::Live;
using formstest::Outcome;
using formstest::Ink;
using formstest::ListOf;

// An identifier with the given one-page masters.
FormsIdentifier* WithMasters(const std::vector<const BitmapRecord*>& pages) {
  FormsIdentifier* id = clr_FormsIdentifier();
  for (const BitmapRecord* p : pages) EXPECT_EQ(clr_AddMasterForm(id, ListOf({p}), 0, nullptr, 0), VKIP_OK);
  return id;
}

void Identify(FormsIdentifier* id, VKImageList* list, Outcome* o) {
  o->list = list;
  clr_Identify(id, list, &o->r);
}

TEST(FormsIdentification, DrawnMastersGiveTheScaledShiftedCopysMasterAndItsMove) {
  BitmapHolder m[3] = {formstest::ToBitmap(formstest::DrawMaster(0)), formstest::ToBitmap(formstest::DrawMaster(1)),
                       formstest::ToBitmap(formstest::DrawMaster(2))};
  Ink filledInk = formstest::DrawMaster(1);
  formstest::Scrawl(filledInk, 7, 6);
  BitmapHolder filled = formstest::ToBitmap(filledInk);
  BitmapHolder moved = formstest::MovedByTool(*filled, 1.03, 12, -8, "drawn");
  if (!(moved->stateFlags & VKB_STATE_ALLOCATED)) GTEST_SKIP() << "ImageMagick not available";

  const Live live;
  {
    FormsIdentifier* id = WithMasters({m[0].get(), m[1].get(), m[2].get()});
    Outcome o;
    Identify(id, ListOf({moved.get()}), &o);
    ASSERT_NE(o.r.pMasterForm, nullptr);
    EXPECT_EQ(o.r.MasterFormIdx, 1);
    ASSERT_NE(o.r.IsAlignmentFound, nullptr);
    EXPECT_EQ(o.r.IsAlignmentFound[0], 1);
    EXPECT_LT(o.r.MatchCost, 0x7FFFFFFF);
    // Filled x = 1.03 j + 12 for master x = j: j = x / 1.03 - 12 / 1.03.
    EXPECT_NEAR(o.r.Scale[0], 1 / 1.03, 0.01);
    EXPECT_NEAR(o.r.HorizShift[0], 12 / 1.03, 4);
    EXPECT_NEAR(o.r.VertShift[0], -8 / 1.03, 4);
    clr_free(id);
  }
  EXPECT_TRUE(live.Same());
}

// The eight CCITT pages as eight one-page masters; each page rescaled and
// shifted by the outside tool and written over identifies as itself.
TEST(FormsIdentification, RealPagesIdentifyAsThemselves) {
  std::vector<BitmapHolder> pages(8);
  for (int i = 0; i < 8; ++i) {
    VKIP_REQUIRE_CORPUS(path, "ccitt/page" + std::to_string(i + 1) + ".png");
    ASSERT_TRUE(vkiptest::LoadImage(path, pages[static_cast<size_t>(i)].get()));
  }
  if (vkiptest::OutsideImageTool().empty()) GTEST_SKIP() << "ImageMagick not available";
  std::vector<const BitmapRecord*> masters;
  for (auto& p : pages) masters.push_back(p.get());
  FormsIdentifier* id = WithMasters(masters);
  ASSERT_EQ(clr_GetMasterformsNumber(id), 8);
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const double scale = i % 2 ? 1.03 : 0.97;
    BitmapHolder moved = formstest::MovedByTool(*pages[static_cast<size_t>(i)], scale, 10 - 3 * i, 2 * i - 6,
                                                "ccitt" + std::to_string(i));
    ASSERT_TRUE(moved->stateFlags & VKB_STATE_ALLOCATED);
    formstest::ScrawlOn(moved.get(), 30 + i, 6);
    Outcome o;
    Identify(id, ListOf({moved.get()}), &o);
    ASSERT_NE(o.r.pMasterForm, nullptr);
    EXPECT_EQ(o.r.MasterFormIdx, i);
    EXPECT_EQ(o.r.IsAlignmentFound[0], 1);
    EXPECT_NEAR(o.r.Scale[0], 1 / scale, 0.01);
  }
  clr_free(id);
}

BitmapHolder Drawn(int k) { return formstest::ToBitmap(formstest::DrawMaster(k)); }

void ExpectNothingIdentified(const IntIdentificationResult& r) {
  EXPECT_EQ(r.pMasterForm, nullptr);
  EXPECT_EQ(r.MatchCost, 0x7FFFFFFF);
}

TEST(FormsIdentification, NothingIdentifiedWithoutMastersOrReadyTables) {
  BitmapHolder page = Drawn(0);
  const Live live;
  {
    FormsIdentifier* empty = clr_FormsIdentifier();
    Outcome o;
    Identify(empty, ListOf({page.get()}), &o);
    ExpectNothingIdentified(o.r);
    EXPECT_EQ(o.r.IsAlignmentFound, nullptr);
    EXPECT_EQ(o.r.Scale, nullptr);
    clr_free(empty);
  }
  {
    // The master table cannot be allocated: the identifier comes back not
    // ready and refuses everything but its release.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 2);
    FormsIdentifier* id = clr_FormsIdentifier();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->ready, 0);
    VKImageList* list = ListOf({page.get()});
    EXPECT_EQ(clr_AddMasterForm(id, list, 0, nullptr, 0), VKIP_ERR_FAIL);
    EXPECT_EQ(clr_GetMasterformsNumber(id), 0);
    Outcome o;
    Identify(id, list, &o);
    ExpectNothingIdentified(o.r);
    EXPECT_EQ(o.r.IsAlignmentFound, nullptr);
    clr_free(id);
  }
  EXPECT_TRUE(live.Same());
}

TEST(FormsIdentification, OutcomesOfTheRules) {
  BitmapHolder m0 = Drawn(0), m1 = Drawn(1), m2 = Drawn(2);
  const Live live;
  {
    // Two identical masters: the first wins, the second is a near candidate.
    FormsIdentifier* id = WithMasters({m1.get(), m1.get(), m0.get()});
    Ink filled = formstest::DrawMaster(1);
    formstest::Scrawl(filled, 3, 4);
    BitmapHolder f = formstest::ToBitmap(filled);
    Outcome o;
    Identify(id, ListOf({f.get()}), &o);
    ASSERT_NE(o.r.pMasterForm, nullptr);
    EXPECT_EQ(o.r.MasterFormIdx, 0);
    EXPECT_EQ(o.r.OtherCandidates, id->otherCandidates);
    EXPECT_EQ(o.r.OtherCandidates[0], 0);
    EXPECT_EQ(o.r.OtherCandidates[1], 1);
    EXPECT_EQ(o.r.OtherCandidates[2], 0);
    EXPECT_EQ(id->candidateCount, 0u);
    EXPECT_NEAR(o.r.Scale[0], 1.0, 0.01);
    EXPECT_LE(std::abs(o.r.HorizShift[0]) + std::abs(o.r.VertShift[0]), 4);

    // A two-page form against one-page masters: no fallback, no near misses.
    Outcome two;
    Identify(id, ListOf({f.get(), f.get()}), &two);
    ExpectNothingIdentified(two.r);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(two.r.OtherCandidates_IfFailed[i], 0);

    // A blank page has no extents (aspect not a number): nothing, no crash.
    BitmapHolder blank = formstest::ToBitmap(Ink(1000, 1400));
    Outcome b;
    Identify(id, ListOf({blank.get()}), &b);
    ExpectNothingIdentified(b.r);
    clr_free(id);
  }
  {
    // Two-page masters only: the one-page form finds nothing in pass 1 and
    // is identified by the fallback against page 0 of each master.
    FormsIdentifier* id = clr_FormsIdentifier();
    ASSERT_EQ(clr_AddMasterForm(id, ListOf({m0.get(), m2.get()}), 0, nullptr, 0), VKIP_OK);
    ASSERT_EQ(clr_AddMasterForm(id, ListOf({m1.get(), m2.get()}), 0, nullptr, 0), VKIP_OK);
    Outcome o;
    Identify(id, ListOf({m1.get()}), &o);
    ASSERT_NE(o.r.pMasterForm, nullptr);
    EXPECT_EQ(o.r.MasterFormIdx, 1);
    EXPECT_EQ(o.r.IsAlignmentFound[0], 1);
    // The band profile served this identification only.
    const PageFeatureRecord* B = id->masters[1]->pages[0];
    EXPECT_EQ(B->totalInk, B->columnProfile.cumulative[B->width - 1]);
    EXPECT_EQ(B->columnProfile.length, B->width);
    clr_free(id);
  }
  {
    // A master page far larger than the filled page: the profiles are
    // compared at scales near 1.9 and every index stays inside the arrays.
    BitmapHolder big = formstest::ToBitmap(formstest::DrawMaster(0, 1900, 2660));
    FormsIdentifier* id = WithMasters({big.get()});
    Outcome o;
    Identify(id, ListOf({m0.get()}), &o);
    EXPECT_EQ(o.r.pMasterForm == nullptr, o.r.MatchCost == 0x7FFFFFFF);
    clr_free(id);
  }
  EXPECT_TRUE(live.Same());
}

TEST(FormsIdentification, CountsCapacityAndNullReleases) {
  BitmapHolder m0 = Drawn(0), m1 = Drawn(1), m2 = Drawn(2);
  BitmapHolder tiny = vkiptest::MakeBitmap(40, 40, 1, [](int x, int y) { return (x / 8 + y / 8) % 2; });
  const Live live;
  clr_free(nullptr);
  EXPECT_EQ(clr_IdentifyFreeData(nullptr), 0);
  EXPECT_EQ(clr_GetMasterformsNumber(nullptr), 0);
  EXPECT_EQ(clr_AddMasterForm(nullptr, nullptr, 0, nullptr, 0), VKIP_ERR_FAIL);
  FormsIdentifier* id = clr_FormsIdentifier();
  EXPECT_EQ(clr_GetMasterformsNumber(id), 0);
  for (const BitmapHolder* m : {&m0, &m1, &m2}) EXPECT_EQ(clr_AddMasterForm(id, ListOf({m->get()}), 0, nullptr, 0), 1);
  EXPECT_EQ(clr_GetMasterformsNumber(id), 3);

  // Failed adds keep the count, and the list stays the caller's.
  EXPECT_EQ(clr_AddMasterForm(id, nullptr, 0, nullptr, 0), VKIP_ERR_FAIL);
  VKImageList* list = ListOf({m0.get()});
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 5);
  EXPECT_EQ(clr_AddMasterForm(id, list, 0, nullptr, 0), VKIP_ERR_FAIL);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(clr_GetMasterformsNumber(id), 3);
  int32_t n = 0;
  EXPECT_EQ(ImageListCount(list, &n), VKIP_OK);
  EXPECT_EQ(n, 1);
  DestroyImageList(list);

  // A master of 401 pages exceeds a match block and is refused untouched.
  VKImageList* long401 = CreateImageList();
  for (int i = 0; i < 401; ++i) {
    BitmapRecord c{};
    ASSERT_EQ(DuplicateImage(&c, tiny.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    ASSERT_EQ(ImageListAppend(long401, &c, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  }
  EXPECT_EQ(clr_AddMasterForm(id, long401, 0, nullptr, 0), VKIP_ERR_FAIL);
  {
    // And a filled form of 401 pages identifies nothing.
    Outcome o;
    Identify(id, long401, &o);
    ExpectNothingIdentified(o.r);
    EXPECT_EQ(o.r.IsAlignmentFound, nullptr);
  }

  while (clr_GetMasterformsNumber(id) < 400) ASSERT_EQ(clr_AddMasterForm(id, ListOf({tiny.get()}), 0, nullptr, 0), 1);
  list = ListOf({tiny.get()});
  EXPECT_EQ(clr_AddMasterForm(id, list, 0, nullptr, 0), VKIP_ERR_FAIL);
  EXPECT_EQ(clr_GetMasterformsNumber(id), 400);
  DestroyImageList(list);
  clr_free(id);
  EXPECT_TRUE(live.Same());
}

// The caller's filled list comes back with the accepted pages replaced by
// their 1-bit copies; the master's list is the one reported.
TEST(FormsIdentification, FilledListComesBackWithAcceptedPagesBinarized) {
  BitmapHolder m0 = Drawn(0), m2 = Drawn(2);
  const Live live;
  {
    FormsIdentifier* id = clr_FormsIdentifier();
    VKImageList* masterList = ListOf({m0.get(), m2.get()});
    ASSERT_EQ(clr_AddMasterForm(id, masterList, 0, nullptr, 0), VKIP_OK);
    Ink blankInk(1000, 1400);
    BitmapHolder blank = formstest::ToBitmap(blankInk);
    {
      Outcome o;
      Identify(id, ListOf({m0.get(), m2.get()}), &o);
      ASSERT_EQ(o.r.pMasterForm, masterList);
      for (int p = 0; p < 2; ++p) {
        BitmapRecord item{};
        ASSERT_EQ(ImageListGet(o.list, p, &item, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
        EXPECT_EQ(o.r.IsAlignmentFound[p], 1);
        EXPECT_EQ(item.bitDepth, 1) << p;
      }
    }
    {
      // A page without ink fails pass 1: nothing identified, the caller's
      // pages come back as they were.
      Outcome o;
      Identify(id, ListOf({m0.get(), blank.get()}), &o);
      ExpectNothingIdentified(o.r);
      const BitmapRecord* given[2] = {m0.get(), blank.get()};
      for (int p = 0; p < 2; ++p) {
        BitmapRecord item{};
        ASSERT_EQ(ImageListGet(o.list, p, &item, VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
        EXPECT_EQ(o.r.IsAlignmentFound[p], 0);
        EXPECT_TRUE(vkiptest::ComparePixels(item, *given[p]).same()) << p;
      }
    }
    clr_free(id);
  }
  EXPECT_TRUE(live.Same());
}

// Every failing allocation and row call of an add or an identification:
// -1 or nothing identified, lists as documented, nothing left behind.
TEST(FormsIdentification, FaultSweepOverAddAndIdentify) {
  auto page = [](BitmapRecord* out) {
    Ink ink = formstest::DrawMaster(2, 300, 420);
    BitmapHolder b = formstest::ToBitmap(ink);
    return DuplicateImage(out, b.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  auto add = [](BitmapRecord* b) {
    FormsIdentifier* id = clr_FormsIdentifier();
    VKImageList* list = ListOf({b});
    int r = id && id->ready && list ? clr_AddMasterForm(id, list, 1, nullptr, 0) : VKIP_ERR_FAIL;
    if (r != VKIP_OK) DestroyImageList(list);  // a failed add leaves it with us
    if (r == VKIP_OK && clr_GetMasterformsNumber(id) != 1) r = -99;
    clr_free(id);
    return r;
  };
  vkiptest::SweepReport a = vkiptest::RunFaultSweep(page, add);
  EXPECT_EQ(a.failures, "");
  EXPECT_GT(a.allocPoints, 10);

  auto identify = [](BitmapRecord* b) {
    FormsIdentifier* id = clr_FormsIdentifier();
    VKImageList* list = ListOf({b});
    int r = id && id->ready && list ? clr_AddMasterForm(id, list, 0, nullptr, 0) : VKIP_ERR_FAIL;
    if (r != VKIP_OK) DestroyImageList(list);
    IntIdentificationResult res{};
    VKImageList* filled = ListOf({b});
    if (r == VKIP_OK) {
      clr_Identify(id, filled, &res);
      if (res.pMasterForm == nullptr) r = VKIP_ERR_FAIL;
      else if (res.pMasterForm != list || res.MatchCost == 0x7FFFFFFF) r = -99;
    }
    clr_IdentifyFreeData(&res);
    DestroyImageList(filled);
    clr_free(id);
    return r;
  };
  vkiptest::SweepReport s = vkiptest::RunFaultSweep(page, identify);
  EXPECT_EQ(s.failures, "");
  EXPECT_GT(s.allocPoints, 20);
}

}  // namespace
