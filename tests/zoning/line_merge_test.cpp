// The merge sweep over the advanced engine's text lines and the cutting of
// lines into pieces, on hand-built lines.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vkipcore_frame.h"
#include "vkipcore_zoning_lines.h"

namespace {

using namespace vkip_zoning;

struct Rect {
  int l, t, r, b;
};

// Lines built by hand: one component and one group per rectangle, the
// groups of a line chained by next and preds, the line record summarised
// as the first line pass leaves it. The arrays are reserved up front so
// the pointers between them stay valid.
struct Page {
  static constexpr size_t kRoom = 8192;
  std::vector<ZoningComponent> comps;
  std::vector<ComponentGroup> groups;
  std::vector<TextLineRecord> lines;
  Page() {
    comps.reserve(kRoom);
    groups.reserve(kRoom);
    lines.reserve(kRoom);
  }

  TextLineRecord* Line(const std::vector<Rect>& rects, int componentsPerGroup = 1) {
    ComponentGroup* previous = nullptr;
    ComponentGroup* first = nullptr;
    TextLineRecord& l = lines.emplace_back();
    Rect u = rects[0];
    int64_t ink = 0, area = 0;
    EXPECT_LE(comps.size() + rects.size(), kRoom);
    for (const Rect& r : rects) {
      ZoningComponent& c = comps.emplace_back();
      c.left = r.l, c.top = r.t, c.right = r.r, c.bottom = r.b;
      c.width = r.r - r.l + 1, c.height = r.b - r.t + 1;
      c.boxArea = c.width * c.height;
      c.inkCount = c.boxArea / 2;
      ComponentGroup& g = groups.emplace_back();
      g.component = &c;
      c.group = &g;
      g.left = r.l, g.top = r.t, g.right = r.r, g.bottom = r.b;
      g.width = c.width, g.height = c.height;
      g.componentCount = componentsPerGroup;
      g.inkSum = c.inkCount;
      g.areaSum = c.boxArea;
      if (previous) {
        previous->next = &g;
        g.predCount = 1;
        g.preds[0] = previous;
        g.lineKind = -1;
      } else {
        first = &g;
      }
      previous = &g;
      u = Rect{std::min(u.l, r.l), std::min(u.t, r.t), std::max(u.r, r.r), std::max(u.b, r.b)};
      ink += g.inkSum;
      area += g.areaSum;
    }
    first->line = &l;
    first->lineKind = rects.size() > 1 ? 1 : 2;
    first->lastGroup = previous;
    first->lineLeft = u.l, first->lineTop = u.t, first->lineRight = u.r, first->lineBottom = u.b;
    first->lineInk = static_cast<int32_t>(ink);
    first->lineArea = static_cast<int32_t>(area);
    first->lineGroupCount = static_cast<int32_t>(rects.size());
    first->lineComponentCount = static_cast<int32_t>(rects.size()) * componentsPerGroup;
    l.firstGroup = first;
    l.lastGroup = previous;
    l.left = u.l, l.top = u.t, l.right = u.r, l.bottom = u.b;
    l.width = u.r - u.l + 1, l.height = u.b - u.t + 1;
    l.area = l.width * l.height;
    l.lineInk = first->lineInk;
    l.lineArea = first->lineArea;
    l.groupCount = first->lineGroupCount;
    l.componentCount = first->lineComponentCount;
    return &l;
  }
};

// The sweep over the page's lines; the store and the work array are freed
// on leaving.
struct Sweep {
  ComponentBuckets store{};
  TextLineRecord* work = nullptr;
  int largest = 0;
  int count = 0;
  Sweep(Page& page, int w, int h, int largestGroups = 4) {
    EXPECT_EQ(CreateComponentBuckets(&store, w, h), VKIP_OK);
    EXPECT_EQ(FileComponentsByLineTop(&store, page.comps.data(), static_cast<int>(page.comps.size())), VKIP_OK);
    count = MergeTextLines(&store, w, h, largestGroups, &work, &largest);
  }
  ~Sweep() {
    VK_FREE(work);
    ReleaseComponentBuckets(&store);
  }
};

std::vector<int> ChainLefts(const ComponentGroup* g, int limit = 20) {
  std::vector<int> out;
  for (; g && limit-- > 0; g = g->next) out.push_back(g->left);
  return out;
}

// ------------------------------------------------------------ merge sweep

TEST(MergeTextLines, OneRowPageHandsOutAnEmptyWorkArray) {
  Page page;
  page.Line({{0, 0, 10, 0}});
  Sweep s(page, 20, 1);
  EXPECT_EQ(s.count, 0);
  ASSERT_NE(s.work, nullptr);
  const TextLineRecord zero{};
  for (int i = 0; i < kLineWorkRecords; ++i) ASSERT_EQ(std::memcmp(&s.work[i], &zero, sizeof zero), 0) << i;
}

TEST(MergeTextLines, StoreNotFilledMergesNothing) {
  ComponentBuckets store{};
  ASSERT_EQ(CreateComponentBuckets(&store, 20, 20), VKIP_OK);
  TextLineRecord* work = nullptr;
  int largest = 0;
  EXPECT_EQ(MergeTextLines(&store, 20, 20, 3, &work, &largest), 0);
  EXPECT_NE(work, nullptr);
  EXPECT_EQ(largest, 3);
  VK_FREE(work);
  ReleaseComponentBuckets(&store);
}

TEST(MergeTextLines, LineInsideTheLineAboveIsFoldedIn) {
  struct Case {
    int components;
    int absorbed;
  } cases[] = {{1, 1}, {2, 1}, {3, 0}};
  for (const Case& k : cases) {
    Page page;
    TextLineRecord* above = page.Line({{0, 0, 100, 30}, {110, 0, 200, 30}});
    TextLineRecord* inner = page.Line({{0, 5, 50, 14}}, k.components);
    Sweep s(page, 220, 40);
    EXPECT_EQ(inner->isAbsorbed, k.absorbed) << k.components;
    EXPECT_EQ(above->absorbedCount, 1) << k.components;
    EXPECT_EQ(above->absorbedArea, inner->area) << k.components;
    EXPECT_EQ(above->isAbsorbed, 0);
  }
}

TEST(MergeTextLines, ContainedLineIsJoinedWhenNearlyAsTallElseFolded) {
  // T's line is 10 rows high: a contained line of 9 is joined (9 > 8), one
  // of 8 folded. The contained line's group starts where T's second group
  // does: the current line's group comes first on the tie.
  for (int height : {9, 8}) {
    Page page;
    TextLineRecord* t = page.Line({{0, 0, 20, 9}, {40, 0, 60, 9}, {80, 0, 100, 9}});
    TextLineRecord* c = page.Line({{40, 10 - height, 45, 9}});
    ComponentGroup* cg = c->firstGroup;
    ComponentGroup* t0 = t->firstGroup;
    ComponentGroup* t1 = t0->next;
    Sweep s(page, 120, 20);
    EXPECT_EQ(c->isAbsorbed, 1) << height;
    if (height == 9) {
      EXPECT_EQ(ChainLefts(t0), (std::vector<int>{0, 40, 40, 80}));
      EXPECT_EQ(t0->next, cg);
      EXPECT_EQ(cg->next, t1);
      EXPECT_EQ(cg->lineKind, 0);
      EXPECT_EQ(cg->predCount, 1);
      EXPECT_EQ(cg->preds[0], t0);
      EXPECT_EQ(t1->preds[0], cg);
      EXPECT_EQ(t->absorbedCount, 0);
    } else {
      EXPECT_EQ(ChainLefts(t0), (std::vector<int>{0, 40, 80}));
      EXPECT_EQ(t->absorbedCount, 1);
      EXPECT_EQ(t->absorbedArea, c->area);
    }
  }
}

TEST(MergeTextLines, TrackedLineNearlyInsideIsAbsorbedWhenSmall) {
  for (int components : {3, 4}) {
    Page page;
    TextLineRecord* t = page.Line({{0, 0, 99, 19}}, components);
    TextLineRecord* c = page.Line({{5, 1, 60, 25}, {64, 1, 120, 25}});
    Sweep s(page, 140, 30);
    EXPECT_EQ(t->isAbsorbed, components < 4 ? 1 : 0) << components;
    EXPECT_EQ(c->absorbedCount, components < 4 ? 1 : 0) << components;
    EXPECT_EQ(c->absorbedArea, components < 4 ? t->area : 0) << components;
  }
}

TEST(MergeTextLines, RefusedSplitTogglesMergeToggle) {
  // Two misaligned lines that start on the last row and share no gap: the
  // split gives nothing, so the tracked line's toggle flips.
  struct Case {
    int before, after;
  } cases[] = {{0, 1}, {1, 0}, {7, 0}};
  for (const Case& k : cases) {
    Page page;
    TextLineRecord* t = page.Line({{0, 5, 48, 24}, {50, 5, 100, 24}});
    TextLineRecord* c = page.Line({{50, 5, 120, 34}, {122, 5, 200, 34}});
    t->mergeToggle = k.before;
    Sweep s(page, 220, 6);
    EXPECT_EQ(s.count, 0);
    EXPECT_EQ(t->mergeToggle, k.after) << k.before;
    EXPECT_EQ(c->mergeToggle, 0);
  }
}

TEST(MergeTextLines, CrossingLinesAreCutIntoPieces) {
  // A tall heading line and a small text line that cross each other: each
  // is cut where a group of the other reaches in between its groups, and
  // the first pieces come back as work records.
  Page page;
  TextLineRecord* small = page.Line({{0, 10, 30, 19}, {60, 10, 90, 19}, {94, 10, 120, 19}});
  TextLineRecord* tall = page.Line({{40, 4, 50, 40}, {130, 4, 160, 40}});
  Sweep s(page, 170, 50);
  ASSERT_EQ(s.count, 2);
  int groups = 0;
  for (int i = 0; i < s.count; ++i) {
    const TextLineRecord& r = s.work[i];
    ASSERT_NE(r.firstGroup, nullptr);
    EXPECT_EQ(r.firstGroup->line, &r);
    EXPECT_EQ(r.isReshaped, 1);
    EXPECT_EQ(r.nearestLineDistance, 0);
    EXPECT_EQ(r.statB, 0);
    groups += r.groupCount;
  }
  groups += small->groupCount + tall->groupCount;
  EXPECT_EQ(groups, 5);
  const TextLineRecord zero{};
  for (int i = s.count; i < kLineWorkRecords; ++i) ASSERT_EQ(std::memcmp(&s.work[i], &zero, sizeof zero), 0) << i;
}

TEST(MergeTextLines, ColumnOfFiguresStaysInsideTheTables) {
  // Three thousand short stacked lines, overlapping in rows and starting
  // at twice as many columns as the store has keys: the lines carried down
  // and the lines starting on a row are more than a row table holds.
  Page page;
  const int w = 12;
  for (int i = 0; i < 3000; ++i) {
    const int left = (i * 7) % (2 * w), top = i / 2;
    page.Line({{left, top, left + 2, top + 20 + i % 5}}, 1 + i % 3);
  }
  Sweep s(page, w, 1530);
  EXPECT_GE(s.count, 0);
  EXPECT_LE(s.count, kLineWorkRecords);
}

TEST(MergeTextLines, FaultSweepLeavesNothingBehind) {
  bool reached = true;
  for (long n = 1; reached && n < 100; ++n) {
    Page page;
    TextLineRecord* heading = page.Line({{40, 4, 50, 40}, {130, 4, 160, 40}});
    page.Line({{0, 10, 30, 19}, {60, 10, 90, 19}, {94, 10, 120, 19}});
    page.Line({{0, 41, 100, 50}, {104, 41, 200, 50}});
    page.Line({{0, 42, 50, 49}});
    ComponentBuckets store{};
    ASSERT_EQ(CreateComponentBuckets(&store, 220, 60), VKIP_OK);
    ASSERT_EQ(FileComponentsByLineTop(&store, page.comps.data(), static_cast<int>(page.comps.size())), VKIP_OK);
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    TextLineRecord* work = nullptr;
    int largest = 0;
    const int k = MergeTextLines(&store, 220, 60, heading->groupCount, &work, &largest);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_TRUE(k >= 0 && k <= kLineWorkRecords);
    if (!work) {
      EXPECT_EQ(k, 0);
    }
    VK_FREE(work);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
    ReleaseComponentBuckets(&store);
  }
  EXPECT_FALSE(reached);
}


// ------------------------------------------------------------ splitting

std::vector<int> Marks(const TextLineRecord* l) {
  std::vector<int> out;
  const ComponentGroup* g = l->firstGroup;
  for (int i = 0; g && i < l->groupCount; ++i, g = g->next) out.push_back(g->splitMark);
  return out;
}

TEST(SplitLinePair, CommonGapMarks) {
  struct Case {
    const char* what;
    std::vector<Rect> a, b;
    std::vector<int> marksA, marksB;
  };
  const int h = 10;
  const std::vector<Case> cases = {
      {"two single groups: med 1000", {{0, 0, 50, h - 1}}, {{0, 20, 50, 20 + h - 1}}, {0}, {0}},
      // A gap of 24 columns in both lines, beside groups 10 high: marked.
      {"wide common gap",
       {{0, 0, 29, 9}, {32, 0, 59, 9}, {62, 0, 89, 9}, {115, 0, 150, 9}},
       {{0, 20, 29, 29}, {32, 20, 59, 29}, {62, 20, 89, 29}, {115, 20, 150, 29}},
       {0, 0, 1, 0},
       {0, 0, 1, 0}},
      // The same gap beside groups 20 high: floor(1.5 x 20) = 30 > 26.
      {"gap narrower than 1.5 x the height",
       {{0, 0, 29, 19}, {32, 0, 59, 19}, {62, 0, 89, 19}, {115, 0, 150, 19}},
       {{0, 30, 29, 49}, {32, 30, 59, 49}, {62, 30, 89, 49}, {115, 30, 150, 49}},
       {0, 0, 0, 0},
       {0, 0, 0, 0}},
      // Line a's gap 90..114 is wide, but line b has ink at 95..110 there;
      // the common gap 200..229 sets the threshold.
      {"gap covered by the other line",
       {{0, 0, 29, 9}, {32, 0, 59, 9}, {62, 0, 89, 9}, {115, 0, 199, 9}, {230, 0, 260, 9}},
       {{0, 20, 29, 29}, {32, 20, 94, 29}, {95, 20, 110, 29}, {113, 20, 199, 29}, {230, 20, 260, 29}},
       {0, 0, 0, 1, 0},
       {0, 0, 0, 1, 0}},
  };
  for (const Case& k : cases) {
    Page page;
    TextLineRecord* a = page.Line(k.a);
    TextLineRecord* b = page.Line(k.b);
    const int expected = [&] {
      int n = 0;
      for (int m : k.marksA) n += m;
      for (int m : k.marksB) n += m;
      return n;
    }();
    EXPECT_EQ(FindCommonGaps(a, b, 300), expected) << k.what;
    EXPECT_EQ(Marks(a), k.marksA) << k.what;
    EXPECT_EQ(Marks(b), k.marksB) << k.what;
    EXPECT_EQ(a->hasSplitMarks, expected > 0 ? 1 : 0) << k.what;
  }
}

TEST(SplitLinePair, TwoMarksGiveThreePieces) {
  Page page;
  TextLineRecord* l = page.Line({{0, 0, 9, 9}, {20, 2, 29, 11}, {40, 0, 59, 9}, {70, 0, 79, 9}});
  ComponentGroup* g[4];
  g[0] = l->firstGroup;
  for (int i = 1; i < 4; ++i) g[i] = g[i - 1]->next;
  g[0]->splitMark = 1;
  g[2]->splitMark = 1;
  l->hasSplitMarks = 1;
  std::vector<TextLineRecord> work(6);
  std::memset(work.data(), 0xAB, work.size() * sizeof(TextLineRecord));  // fresh, unwritten memory
  ASSERT_EQ(SplitLineAtMarks(l, work.data(), 3), 2);
  const TextLineRecord& p0 = work[3];
  const TextLineRecord& p1 = work[4];
  EXPECT_EQ(p0.firstGroup, g[0]);
  EXPECT_EQ(p0.lastGroup, g[0]);
  EXPECT_EQ(p0.groupCount, 1);
  EXPECT_EQ(p0.isReshaped, 1);
  EXPECT_EQ((std::vector<int>{p0.nextPieceLeft, p0.nextPieceTop, p0.nextPieceRight, p0.nextPieceBottom}),
            (std::vector<int>{20, 2, 29, 11}));
  EXPECT_EQ(g[0]->lineKind, 1);  // a piece of one group
  EXPECT_EQ(g[0]->next, nullptr);
  EXPECT_EQ(p1.firstGroup, g[1]);
  EXPECT_EQ(p1.lastGroup, g[2]);
  EXPECT_EQ((std::vector<int>{p1.left, p1.top, p1.right, p1.bottom}), (std::vector<int>{20, 0, 59, 11}));
  EXPECT_EQ(p1.width, 40);
  EXPECT_EQ(p1.height, 12);
  EXPECT_EQ(p1.area, 480);
  EXPECT_EQ(p1.isReshaped, 1);
  EXPECT_EQ(p1.nextPieceLeft, 70);
  EXPECT_EQ(g[1]->predCount, 0);
  EXPECT_EQ(g[1]->preds[0], nullptr);
  EXPECT_EQ(g[1]->line, &p1);
  EXPECT_EQ(l->firstGroup, g[3]);
  EXPECT_EQ(l->isReshaped, 0);
  EXPECT_EQ(l->groupCount, 1);
  EXPECT_EQ(l->hasSplitMarks, 0);
  for (const TextLineRecord* r : {&p0, &p1}) {
    EXPECT_EQ(r->isAbsorbed, 0);
    EXPECT_EQ(r->hasSplitMarks, 0);
    EXPECT_EQ(r->aboveCount, 0);
    for (TextLineRecord* above : r->aboveLines) EXPECT_EQ(above, nullptr);
    EXPECT_EQ(r->workWordA, 0);
    EXPECT_EQ(r->mergeToggle, 1);
    EXPECT_EQ(r->workWordB, 0);
    EXPECT_EQ(r->workWordC, 1);
    EXPECT_EQ(r->mergedSideways, 0);
    EXPECT_EQ(r->inBigComponent, 0);
    EXPECT_EQ(r->meanStatC, 0);
    EXPECT_EQ(r->absorbedCount, 0);
  }
  // Records past the two written stay as they were.
  const uint32_t poison = 0xABABABABu;
  uint32_t word;
  std::memcpy(&word, &work[5], sizeof word);
  EXPECT_EQ(word, poison);
}

TEST(SplitLinePair, AbsorbedCountsAreSharedByArea) {
  Page page;
  TextLineRecord* l = page.Line({{0, 0, 3, 9}, {4, 0, 9, 9}});  // areas 40 and 60 of 100
  l->absorbedCount = 3;
  l->absorbedArea = 50;
  l->firstGroup->splitMark = 1;
  TextLineRecord work[1];
  ASSERT_EQ(SplitLineAtMarks(l, work, 0), 1);
  EXPECT_EQ(work[0].absorbedCount, 1);
  EXPECT_EQ(l->absorbedCount, 1);
  EXPECT_EQ(work[0].absorbedArea, 20);
  EXPECT_EQ(l->absorbedArea, 30);
}

TEST(SplitLinePair, CrossingSplitsForLinesOfVeryDifferentHeights) {
  // No common gap; the tall line is more than twice as high, and its group
  // reaches in between the small line's groups.
  Page page;
  TextLineRecord* small = page.Line({{0, 10, 30, 19}, {60, 10, 90, 19}, {94, 10, 120, 19}});
  TextLineRecord* tall = page.Line({{40, 4, 50, 40}, {130, 4, 160, 40}});
  std::vector<TextLineRecord> work(8);
  std::vector<TextLineRecord*> pieces(2 + small->groupCount + tall->groupCount);
  const int k = SplitLinePair(small->firstGroup->component, tall->firstGroup->component, 170, work.data(), 0,
                              pieces.data());
  ASSERT_EQ(k, 2);
  EXPECT_EQ(pieces[0], small);
  EXPECT_EQ(pieces[1], tall);
  EXPECT_EQ(pieces[2], &work[0]);
  EXPECT_EQ(work[0].firstGroup->left, 0);
  EXPECT_EQ(work[0].right, 30);  // the first piece ends before the tall group
  EXPECT_EQ(work[1].firstGroup->left, 40);
  EXPECT_EQ(work[1].groupCount, 1);
  EXPECT_EQ(small->left, 60);
  EXPECT_EQ(tall->left, 130);
}

}  // namespace
