// The advanced engine's line stages and text blocks on hand-built lines:
// which lines are withdrawn, joined or trimmed, the page's text verdict and
// the blocks grown from the kept lines.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_refine.h"

using namespace vkip_zoning;

namespace {

// Lines (and their groups and components) with stable addresses.
struct Page {
  std::deque<ZoningComponent> comps;
  std::deque<ComponentGroup> groups;
  // Unlike the deques, a vector moves its elements when it grows, so the references handed out by
  // Line and Box and the groups' line pointers hold only while the reserved capacity is not
  // exceeded.
  std::vector<TextLineRecord> lines;

  // A test that adds more than 64 lines must pass a larger capacity, or earlier line references
  // dangle.
  explicit Page(size_t capacity = 64) { lines.reserve(capacity); }

  // Edges are inclusive, as in every box of these tests: columns 100 to 160 make a width of 61.
  ZoningComponent* Component(int l, int t, int r, int b) {
    ZoningComponent c{};
    c.left = l, c.top = t, c.right = r, c.bottom = b;
    c.width = r - l + 1, c.height = b - t + 1, c.boxArea = c.width * c.height;
    comps.push_back(c);
    return &comps.back();
  }
  // The group's ink is half its box area in integer division. The count cc is only a number: one
  // component record is attached whatever cc says.
  ComponentGroup* Group(int l, int t, int r, int b, int cc = 1) {
    ComponentGroup g{};
    g.left = l, g.top = t, g.right = r, g.bottom = b;
    g.width = r - l + 1, g.height = b - t + 1, g.componentCount = cc;
    g.inkSum = g.width * g.height / 2, g.areaSum = g.width * g.height;
    g.component = Component(l, t, r, b);
    groups.push_back(g);
    return &groups.back();
  }
  // A line of the given groups (each a rectangle of one component), chained.
  TextLineRecord& Line(std::vector<RECT> parts, int componentsPerGroup = 1) {
    TextLineRecord l{};
    ComponentGroup* prev = nullptr;
    for (const RECT& p : parts) {
      ComponentGroup* g = Group(p.left, p.top, p.right, p.bottom, componentsPerGroup);
      // Links run both ways, forward through next and back through preds[0], because a join of
      // lines is checked later through the back link.
      if (prev) {
        prev->next = g;
        g->predCount = 1;
        g->preds[0] = prev;
      } else {
        l.firstGroup = g;
      }
      prev = g;
    }
    l.lastGroup = prev;
    // The box and totals of the line come from its chain of groups, so the chain must be complete
    // before this call. The reshaped flag is then cleared, so that the line starts out as an
    // untouched one.
    ResummarizeLine(&l, l.firstGroup);
    l.isReshaped = 0;
    lines.push_back(l);
    // The groups must point at the record stored in the vector, not at the local l, so this runs
    // after the push.
    for (ComponentGroup* g = lines.back().firstGroup; g; g = g->next) g->line = &lines.back();
    return lines.back();
  }
  // A line without groups, for the stages that read only its words.
  TextLineRecord& Box(int l, int t, int r, int b, int cc, int groups = 1) {
    TextLineRecord x{};
    x.left = l, x.top = t, x.right = r, x.bottom = b;
    x.width = r - l + 1, x.height = b - t + 1, x.area = x.width * x.height;
    x.componentCount = cc, x.groupCount = groups;
    // The ratio repeats lineInk over lineArea, so a test that sets inkRatio by hand changes the
    // ratio but not the two sums. firstGroup stays null here.
    x.lineInk = x.area / 3, x.lineArea = x.area, x.inkRatio = 1.0f / 3;
    lines.push_back(x);
    return lines.back();
  }
  int n() const { return static_cast<int>(lines.size()); }
};

// The flags come back in line order, so one comparison checks which lines were withdrawn and that
// no others were.
std::vector<int> Absorbed(const Page& p) {
  std::vector<int> v;
  for (const TextLineRecord& l : p.lines) v.push_back(l.isAbsorbed);
  return v;
}

// The first line ends at column 300 and is 20 rows high. Only the first case meets every
// condition, and each of the others breaks one: the offset of the tops, the gap (0, or 66 columns)
// or the right limit.
TEST(LineStages, SideBySideJoinNeedsAlignmentGapAndSpace) {
  struct Case {
    const char* name;
    int secondTop, secondLeft, rightEdge;
    bool joined;
  };
  const Case cases[] = {
      {"tops two rows apart, gap 40", 2, 340, 0, true},
      {"tops three rows apart", 3, 340, 0, false},
      {"touching at a column", 2, 300, 0, false},
      {"gap of three heights", 2, 300 + 3 * 22, 0, false},
      {"right line ends beyond 0.9 of the width", 2, 340, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    TextLineRecord& a = p.Line({{100, 100, 160, 119}, {180, 100, 300, 119}}, 2);
    TextLineRecord& b = p.Line({{c.secondLeft, 100 + c.secondTop, c.secondLeft + 560, 119 + c.secondTop}}, 4);
    const int width = c.rightEdge ? 1000 : 2000;  // 0.9 x 1000 = 900 lies inside b
    MergeSideBySideLines(width, p.lines.data(), p.n(), c.rightEdge, 0);
    EXPECT_EQ(b.isAbsorbed, c.joined ? 1 : 0);
    EXPECT_EQ(a.mergedSideways, c.joined ? 1 : 0);
    // On a join the left line survives and takes over the right one: 2 groups of 2 components plus
    // 1 group of 4 give 8 components in 3 groups, and the right end moves to that of b.
    if (c.joined) {
      EXPECT_EQ(a.right, b.right);
      EXPECT_EQ(a.componentCount, 8);
      EXPECT_EQ(a.groupCount, 3);
      EXPECT_EQ(a.lastGroup, b.lastGroup);
      // The absorbed line's first group is now chained behind the group that ends at column 300,
      // the last one of a.
      EXPECT_EQ(b.firstGroup->preds[0]->right, 300);
      EXPECT_EQ(b.firstGroup->lineKind, 0);
    }
  }
}

// The second box lies wholly within the first, columns 300 to 340 inside 100 to 700 and rows 105
// to 125 inside 100 to 130, and has 3 components against 9.
TEST(LineStages, ContainedLineWithFewerComponentsIsAbsorbed) {
  Page p;
  p.Box(100, 100, 700, 130, 9);
  p.Box(300, 105, 340, 125, 3);
  MergeSideBySideLines(2000, p.lines.data(), p.n(), 0, 0);
  EXPECT_EQ(Absorbed(p), (std::vector<int>{0, 1}));
}

TEST(LineStages, AppendListsAtMostNineLinesAboveWithoutRepeats) {
  Page p(32);
  // These pointers go into the vector of the page, so all 14 lines must fit the reserved 32.
  std::vector<TextLineRecord*> above;
  for (int k = 0; k < 12; ++k) above.push_back(&p.Box(10 * k, 0, 10 * k + 5, 5, 1));
  TextLineRecord& L = p.Box(0, 100, 50, 120, 3);
  TextLineRecord& R = p.Box(60, 100, 120, 120, 3);
  for (int k = 0; k < 4; ++k) L.aboveLines[k] = above[k];
  L.aboveCount = 4;
  for (int k = 0; k < 8; ++k) R.aboveLines[k] = above[2 + k];  // 2 and 3 already listed
  R.aboveCount = 8;
  // The lists hold 4 and 8 entries, of which above[2] and above[3] occur twice. That leaves ten
  // different lines, above[0] to above[9], and the limit of nine drops the last one.
  AppendLine(&L, &R);
  ASSERT_EQ(L.aboveCount, 9);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(L.aboveLines[k], above[k]) << k;
}

TEST(LineStages, DistancesSkipPairsOfSingleComponentLines) {
  Page p;
  p.Box(0, 0, 10, 10, 1).inBigComponent = 1;
  p.Box(100, 0, 110, 10, 1).inBigComponent = 1;
  p.Box(0, 300, 10, 310, 3).inBigComponent = 1;
  p.Box(20, 0, 30, 10, 3);  // not in a big component: not a candidate
  // A planted value shows that the stage leaves a line alone when it is no candidate.
  p.lines[3].nearestLineDistance = 7;
  MeasureLineDistances(p.lines.data(), p.n());
  EXPECT_EQ(p.lines[0].nearestLineDistance, 300);
  EXPECT_EQ(p.lines[1].nearestLineDistance, 300);
  EXPECT_EQ(p.lines[2].nearestLineDistance, 300);
  EXPECT_EQ(p.lines[3].nearestLineDistance, 7);
  p.lines[2].isAbsorbed = 1;
  MeasureLineDistances(p.lines.data(), p.n());
  EXPECT_EQ(p.lines[0].nearestLineDistance, 100000);
}

TEST(LineStages, AverageHeightPrefersLinesOfSeveralComponents) {
  Page p;
  p.Box(0, 0, 100, 19, 4);     // 20 x 4
  p.Box(0, 50, 100, 79, 2);    // 30 x 2
  p.Box(0, 100, 100, 199, 1);  // left out while others count
  p.lines[0].statC = 9;
  int weight = -1;
  EXPECT_EQ(AverageLineHeight(p.lines.data(), p.n(), &weight), (20 * 4 + 30 * 2) / 6);
  EXPECT_EQ(weight, 6);
  // The statC of 9 spread over 4 components gives 2, with the fraction dropped.
  EXPECT_EQ(p.lines[0].meanStatC, 2);
  Page q;
  q.Box(0, 0, 100, 9, 1);
  q.Box(0, 50, 100, 69, 1);
  // When every line has a single component, the plain mean of the heights 10 and 20 is taken. The
  // weight of 0 tells the caller that no line of several components stood behind it.
  EXPECT_EQ(AverageLineHeight(q.lines.data(), q.n(), &weight), 15);
  EXPECT_EQ(weight, 0);
}

TEST(LineStages, TrimEdgeLinesCutsLowLinesAtThePageEdges) {
  Page p;
  p.Line({{3, 500, 8, 509}, {11, 500, 15, 509}});      // both groups start within 15 columns: withdrawn
  p.Line({{5, 600, 9, 609}, {40, 600, 46, 609}});      // the first group goes, the second stays
  p.Line({{1900, 700, 1940, 709}, {1990, 700, 1999, 709}});  // the second runs past w - 15
  p.Line({{500, 1, 530, 20}});                         // a speck in the top band
  p.Line({{3, 800, 8, 839}, {11, 800, 15, 839}});      // not low: kept
  int shorts = 0, longs = 0;
  TrimEdgeLines(p.lines.data(), p.n(), 2000, 3000, 20, &shorts, &longs);
  // All five lines count as short, the withdrawn and the untouched ones too, so this is not the
  // number of lines trimmed.
  EXPECT_EQ(shorts, 5);
  EXPECT_EQ(longs, 0);
  EXPECT_EQ(Absorbed(p), (std::vector<int>{1, 0, 0, 1, 0}));
  // Once an edge group is cut, the box and counts of the line must shrink to the remaining group:
  // the left end moves from 5 to 40, and below the right end moves from 1999 to 1940.
  EXPECT_EQ(p.lines[1].left, 40);
  EXPECT_EQ(p.lines[1].groupCount, 1);
  EXPECT_EQ(p.lines[2].right, 1940);
  EXPECT_EQ(p.lines[2].componentCount, 1);
}

// A dithered photo (one big component full of short specks of lines)
// with a caption of real words below it; the caption is the last line.
vkiptest::BitmapHolder PhotoPage(Page& p, std::vector<ZoningComponent>& big) {
  auto grey = vkiptest::MakeBitmap(1200, 1000, 8, [](int x, int y) -> uint64_t {
    // In any five neighbouring columns of a row exactly one pixel is dark. Over 600 x 500 pixels
    // that makes 60000 dark ones, which is the inkCount and the density of 0.2 set on the
    // component below. Change the pattern and these must follow.
    if (x >= 100 && x < 700 && y >= 100 && y < 600) return (x * 7 + y * 13) % 5 == 0 ? 0 : 200;
    // The caption's strokes are 18 dark columns out of every 27, in the same rows 620 to 639 that
    // its line covers.
    if (y >= 620 && y < 640 && x >= 100 && x < 500 && (x / 9) % 3 != 0) return 0;
    return 255;
  });
  ZoningComponent* photo = p.Component(100, 100, 699, 599);
  photo->isLarge = 1;
  photo->touchCount = 3500;
  photo->inkCount = 60000;
  photo->density = 0.2f;
  // The component is copied, so the stages work on the vector's record and not on the one in the
  // page.
  big.assign(photo, photo + 1);
  // Each speck is 21 x 4 pixels with one component, and the last one ends at column 570 and row
  // 453, still inside the photo.
  for (int k = 0; k < 6; ++k) p.Line({{150 + 80 * k, 200 + 50 * k, 170 + 80 * k, 203 + 50 * k}});
  p.Line({{160, 300, 200, 320}, {210, 300, 260, 320}});
  // Three groups of 3 components give the caption 9. It has to stay the last line, because the
  // tests find it through lines.back().
  p.Line({{100, 620, 200, 639}, {210, 620, 320, 639}, {330, 620, 499, 639}}, 3);
  return grey;
}

// The line stages in the engine's order, then the verdict and the blocks.
int RunLineStages(const BitmapRecord* grey, Page& p, std::vector<ZoningComponent>& big,
                  std::vector<ZoningComponent>& blocks) {
  const int nb = static_cast<int>(big.size());
  // The order matters: the distances are measured only for lines marked as inside a big component,
  // and the average height and its weight are inputs of the later stages.
  MarkLinesInBigComponents(nb, big.data(), p.lines.data(), p.n());
  MeasureLineDistances(p.lines.data(), p.n());
  int weight = 0;
  const int hA = AverageLineHeight(p.lines.data(), p.n(), &weight);
  MergeSideBySideLines(1200, p.lines.data(), p.n(), 0, 0);
  DropLinesOnGraphics(grey, nb, big.data(), p.lines.data(), p.n(), 1200, 1000, hA, weight, 0);
  DropLinesInsideGraphics(nb, big.data(), p.lines.data(), p.n(), 1200, 1000);
  int shorts = 0, longs = 0;
  TrimEdgeLines(p.lines.data(), p.n(), 1200, 1000, hA, &shorts, &longs);
  const int verdict = HasTextLines(p.lines.data(), p.n(), 1200, 1000);
  // One slot per line is enough, as a block starts from a single line.
  blocks.assign(p.lines.size(), ZoningComponent{});
  TextBlockInputs in{};
  in.w = 1200, in.h = 1000, in.averageHeight = hA;
  TextBlockMeasures m{};
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  // Verdict and block count are packed into one number: 101 means text with one block. With the
  // eight lines of the photo page the count cannot spill into the hundreds.
  return verdict * 100 + m.blockCount;
}

TEST(LineStages, GraphicStagesDropLinesInsideAPhotoAndKeepItsCaption) {
  Page p;
  std::vector<ZoningComponent> big, blocks;
  auto grey = PhotoPage(p, big);
  EXPECT_EQ(RunLineStages(grey.get(), p, big, blocks), 101);
  const TextLineRecord& caption = p.lines.back();
  for (int i = 0; i + 1 < p.n(); ++i) EXPECT_EQ(p.lines[i].isAbsorbed, 1) << i;
  EXPECT_EQ(caption.isAbsorbed, 0);
  EXPECT_EQ(caption.inBigComponent, 0);
  EXPECT_EQ(blocks[0].blockComponentCount, 9);
}

TEST(LineStages, GreyPageOfTheRingTestIsMadeOnceAndOnlyWhenAsked) {
  // The photo page's lines judged with the grey page given, and with it
  // made on demand: the same verdicts, the page made at most once, and not
  // at all without big components.
  struct Lazy {
    const BitmapRecord* page;
    int made;
  };
  // Runs the stages up to the ring test. A source takes precedence over grey, so each call
  // exercises just one of the two overloads.
  auto judge = [](Page& p, std::vector<ZoningComponent>& big, const GreyPageSource* source, const BitmapRecord* grey) {
    const int nb = static_cast<int>(big.size());
    MarkLinesInBigComponents(nb, big.data(), p.lines.data(), p.n());
    MeasureLineDistances(p.lines.data(), p.n());
    int weight = 0;
    const int hA = AverageLineHeight(p.lines.data(), p.n(), &weight);
    if (source) DropLinesOnGraphics(*source, nb, big.data(), p.lines.data(), p.n(), 1200, 1000, hA, weight, 0);
    else DropLinesOnGraphics(grey, nb, big.data(), p.lines.data(), p.n(), 1200, 1000, hA, weight, 0);
    return Absorbed(p);
  };
  auto make = [](void* context) -> const BitmapRecord* {
    auto* l = static_cast<Lazy*>(context);
    ++l->made;
    return l->page;
  };
  for (const bool withBig : {true, false}) {
    SCOPED_TRACE(withBig ? "photo" : "no big component");
    Page given, asked;
    std::vector<ZoningComponent> big1, big2;
    auto grey = PhotoPage(given, big1);
    // Judging changes the lines, so each way needs a page of its own. The second bitmap is
    // identical to the first and is dropped; lazy hands out the first.
    PhotoPage(asked, big2);
    if (!withBig) big1.clear(), big2.clear();
    Lazy lazy{grey.get(), 0};
    const GreyPageSource source{make, &lazy};
    EXPECT_EQ(judge(asked, big2, &source, nullptr), judge(given, big1, nullptr, grey.get()));
    EXPECT_EQ(lazy.made, withBig ? 1 : 0);
  }
}

// Each round makes the n-th allocation fail. The sweep ends with the first run that makes fewer
// than n allocations, since by then every allocation has failed once.
TEST(LineStages, FaultSweepLeavesNothingBehind) {
  bool reached = true;
  for (long n = 1; reached && n < 100; ++n) {
    Page p;
    std::vector<ZoningComponent> big, blocks;
    auto grey = PhotoPage(p, big);
    // The baseline is taken after the page is built and before the fault is armed, so only the
    // line stages are measured.
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    RunLineStages(grey.get(), p, big, blocks);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
    EXPECT_EQ(p.lines.back().isAbsorbed, 0) << n;  // the caption stays whatever fails
  }
  // If reached were still true, the bound of 100 rounds would have ended the sweep before a run
  // got through without a fault.
  EXPECT_FALSE(reached);
}

// The ring is one pixel wide around the box of columns 10 to 20 and rows 10 to 15. Its corners
// belong to the side columns: the dark pixel at column 9, row 9 counts to the left, giving 8, and
// not to the top, which stays at 11.
TEST(LineStages, RingInkCountsEachSideOfTheLine) {
  auto grey = vkiptest::MakeBitmap(40, 30, 8, [](int x, int y) -> uint64_t {
    if (y == 9 && x >= 10 && x <= 20) return 0;               // above: 11
    if (x == 9 && y >= 9 && y <= 16) return 0;                // left column, ring rows: 8
    if (y >= 10 && y <= 15 && x >= 12 && x <= 13) return 0;   // inside: 12
    return 255;
  });
  Page p;
  TextLineRecord& l = p.Box(10, 10, 20, 15, 1);
  int in = -1, up = -1, left = -1, right = -1, down = -1;
  ASSERT_EQ(CountRingInk(grey.get(), &l, &in, &up, &left, &right, &down), 1);
  EXPECT_EQ(in, 12);
  EXPECT_EQ(up, 11);
  EXPECT_EQ(left, 8);
  EXPECT_EQ(right, 0);
  EXPECT_EQ(down, 0);
  // A page that is not grey cannot be counted, and neither can a null one; both return 0 instead
  // of 1.
  auto oneBit = vkiptest::MakeBitmap(40, 30, 1, [](int, int) -> uint64_t { return 1; });
  EXPECT_EQ(CountRingInk(oneBit.get(), &l, &in, &up, &left, &right, &down), 0);
  EXPECT_EQ(CountRingInk(nullptr, &l, &in, &up, &left, &right, &down), 0);
}

// A line counts only if it is higher than the floor for the page's shorter side: on a side of 999
// the floor is 5, so height 6 counts, while on a side of 1000 the floor is 10 and height 10 does
// not. If no line counts, the verdict stays at text.
TEST(TextVerdict, PagesAndHeightFloors) {
  struct Case {
    const char* name;
    int shorter, height, componentsPerGroup;
    int verdict;
  };
  const Case cases[] = {
      {"text lines", 2400, 30, 4, 1},
      {"isolated marks above the floor", 2400, 30, 1, 0},
      {"nothing counted", 2400, 12, 1, 1},
      {"floor 5 below 1000", 999, 6, 1, 0},   {"floor 10 at 1000", 1000, 10, 1, 1},
      {"floor 10 below 2000", 1999, 11, 1, 0}, {"floor 12 at 2000", 2000, 12, 1, 1},
      {"floor 12 below 3000", 2999, 13, 1, 0}, {"floor 17 at 3000", 3000, 17, 1, 1},
      {"floor 17 below 4000", 3999, 18, 1, 0}, {"floor 20 at 4000", 4000, 20, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Page p;
    for (int k = 0; k < 10; ++k) p.Box(100, 100 + 50 * k, 900, 100 + 50 * k + c.height - 1, 2 * c.componentsPerGroup, 2);
    p.Box(100, 900, 120, 905, 1).isAbsorbed = 1;
    EXPECT_EQ(HasTextLines(p.lines.data(), p.n(), c.shorter + 500, c.shorter), c.verdict);
    // A verdict of 0 withdraws every line. Otherwise only the last one, absorbed beforehand,
    // carries the flag.
    for (const TextLineRecord& l : p.lines) EXPECT_EQ(l.isAbsorbed, c.verdict == 0 ? 1 : (&l == &p.lines.back()));
  }
}

TEST(TextVerdict, FailedStorageAnswersTextAndChangesNothing) {
  Page p;
  for (int k = 0; k < 5; ++k) p.Box(100, 100 + 50 * k, 900, 129 + 50 * k, 1);
  const long live = VkbLiveAllocations();
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  const int verdict = HasTextLines(p.lines.data(), p.n(), 2480, 3508);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(Absorbed(p), std::vector<int>(5, 0));
  EXPECT_EQ(VkbLiveAllocations(), live);
  // Without the fault the same lines are judged as no text. That proves the 1 above came from the
  // failed allocation, and the repeat is valid because that call left the lines unchanged.
  EXPECT_EQ(HasTextLines(p.lines.data(), p.n(), 2480, 3508), 0);
}

// For the default width of 2000 the fractions put the side limits at columns 1700 and 300.
TextBlockInputs Inputs(int w = 2000, int h = 2800, int hA = 20) {
  TextBlockInputs in{};
  in.w = w, in.h = h, in.averageHeight = hA;
  in.rightFraction = 0.85f, in.leftFraction = 0.15f;
  return in;
}

TEST(TextBlocks, ThinModeMakesEveryLiveLineABlock) {
  Page p;
  p.Box(100, 100, 103, 102, 1).inkRatio = 0.99f;  // would fail every test
  p.Box(100, 200, 900, 229, 9);
  p.Box(100, 300, 900, 329, 9).isAbsorbed = 1;
  TextBlockInputs in = Inputs();
  in.thinMode = 1;
  in.uniform = 1;
  std::vector<ZoningComponent> blocks(3);
  TextBlockMeasures m{};
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  EXPECT_EQ(m.blockCount, 2);
  // The two live lines bring 1 + 9 components. Blocks are packed without holes, so blocks[1]
  // belongs to the second live line.
  EXPECT_EQ(m.componentSum, 10);
  EXPECT_EQ(blocks[1].blockComponentCount, 9);
}

TEST(TextBlocks, SmallLineRatioWithoutBigLinesIsTheSmallLineCount) {
  Page p;
  for (int k = 0; k < 3; ++k) p.Box(100, 100 + 40 * k, 900, 107 + 40 * k, 9);
  TextBlockInputs in = Inputs();
  in.thinMode = 1;
  std::vector<ZoningComponent> blocks(3);
  TextBlockMeasures m{};
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  // All three lines are 8 rows high and so count as small despite their 9 components. With no big
  // line to divide by, the ratio is the count itself.
  EXPECT_EQ(m.smallLineRatio, 3.0f);
}

TEST(TextBlocks, InkAndAspectTestsOfOneComponentLines) {
  Page p;
  p.Box(100, 100, 129, 129, 1).inkRatio = 0.9f;  // square and solid: dropped
  p.Box(100, 200, 900, 229, 9);
  TextBlockInputs in = Inputs();
  std::vector<ZoningComponent> blocks(2);
  TextBlockMeasures m{};
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  EXPECT_EQ(Absorbed(p), (std::vector<int>{1, 0}));
  EXPECT_EQ(m.blockCount, 1);
  // Small lines (under 10 high or of fewer than 4 components) over big ones.
  EXPECT_EQ(m.smallLineRatio, 1.0f);
}

// The same line is grown three times: with free space around it, next to a solid block that the
// full margins would touch, and with a graphic candidate that overlaps the line itself.
TEST(TextBlocks, GrowthStopsAtSolidBlocksAndCandidates) {
  Page p;
  TextLineRecord& L = p.Box(400, 400, 1000, 419, 12);
  TextBlockInputs in = Inputs();
  std::vector<ZoningComponent> blocks(1);
  TextBlockMeasures m{};
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  ASSERT_EQ(m.blockCount, 1);
  // Margins: half the height left, 1.3 times that right, 0.4 of it on top.
  EXPECT_EQ(blocks[0].left, 390);
  EXPECT_EQ(blocks[0].right, 1013);
  EXPECT_EQ(blocks[0].top, 392);
  EXPECT_EQ(blocks[0].bottom, 419);
  EXPECT_EQ(blocks[0].topKept, 1);

  const RECT solid{1005, 380, 1100, 440};
  in.solid = &solid;
  in.solidCount = 1;
  L.isAbsorbed = 0;
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  // The full right margin would reach 1013, past the solid block's left edge at 1005. The block
  // falls back to 2 pixels on each side and ends at 1002.
  EXPECT_EQ(blocks[0].left, 398);
  EXPECT_EQ(blocks[0].top, 398);
  EXPECT_EQ(blocks[0].right, 1002);
  EXPECT_EQ(blocks[0].bottom, 421);

  ZoneCandidate graphic{};
  graphic.left = 900, graphic.top = 410, graphic.right = 1200, graphic.bottom = 800;
  in.solidCount = 0;
  in.candidates = &graphic;
  in.candidateCount = 1;
  BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
  // The candidate begins at column 900, inside the line, so no margin is given and the block keeps
  // the line's own box.
  EXPECT_EQ(blocks[0].left, 400);
  EXPECT_EQ(blocks[0].right, 1000);
  EXPECT_EQ(blocks[0].top, 400);
}

// The raised top reaches row 392, and the second line sits in rows 393 to 396, between it and the
// original top at 400. Although absorbed, that line still counts: 3 components leave the raise in
// place, 30 against the block's own 12 undo it.
TEST(TextBlocks, CrowdedRaisedTopGoesBack) {
  struct Case {
    int aboveComponents;
    int topKept;
  };
  for (const Case c : {Case{3, 1}, Case{30, 0}}) {
    SCOPED_TRACE(c.aboveComponents);
    Page p;
    p.Box(400, 400, 1000, 419, 12);
    p.Box(600, 393, 700, 396, c.aboveComponents).isAbsorbed = 1;  // meets only the raised top
    std::vector<ZoningComponent> blocks(1);
    TextBlockMeasures m{};
    BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), Inputs(), &m);
    ASSERT_EQ(m.blockCount, 1);
    EXPECT_EQ(blocks[0].topKept, c.topKept);
    EXPECT_EQ(blocks[0].top, c.topKept ? 392 : 400);
  }
}

// All lines start at column 1750, beyond the limit of 0.85 x 2000 = 1700. Up to 20 of them are
// dropped as edge matter; the 21st makes them a column, and all are kept.
TEST(TextBlocks, AColumnBeyondTheRightLimitSwitchesTheLimitOff) {
  for (const int count : {20, 21}) {
    SCOPED_TRACE(count);
    Page p;
    for (int k = 0; k < count; ++k) p.Box(1750, 100 + 40 * k, 1950, 114 + 40 * k, 12);
    TextBlockInputs in = Inputs();
    in.rightEdge = 1;
    std::vector<ZoningComponent> blocks(count);
    TextBlockMeasures m{};
    BuildTextBlocks(p.lines.data(), p.n(), blocks.data(), in, &m);
    EXPECT_EQ(m.blockCount, count > 20 ? count : 0);
  }
}

}  // namespace
