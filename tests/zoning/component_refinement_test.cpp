// The advanced engine's component refinement stages.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_zoning_lines.h"

namespace {

using namespace vkip_zoning;

// Builds a component with inclusive edges, so the sizes carry a + 1: Comp(0, 0, 49, 19) is 50 x 20
// with a box area of 1000, an ink count of 500 and an aspect (height over width) of 0.4. The
// derived fields are filled in because the stages read them directly; a test that changes one by
// hand has to keep the others in step.
ZoningComponent Comp(int l, int t, int r, int b, int textClass = 1) {
  ZoningComponent c{};
  c.left = l, c.top = t, c.right = r, c.bottom = b;
  c.width = r - l + 1, c.height = b - t + 1;
  c.boxArea = c.width * c.height;
  c.savedWidth = c.width;  // the component pass keeps copies of the sizes
  c.savedHeight = c.height;
  c.inkCount = c.boxArea / 2;
  c.density = 0.5f;
  c.aspect = static_cast<float>(c.height) / static_cast<float>(c.width);
  c.textClass = textClass;
  return c;
}

// Reads one whole row into a buffer of one byte per pixel, so it suits 8-bit pages and needs x
// inside the page.
uint8_t Pixel(const BitmapRecord* page, int x, int y) {
  std::vector<uint8_t> row(static_cast<size_t>(page->pixelWidth));
  EXPECT_EQ(ReadImageRow(page, row.data(), y, page->pixelWidth), 1);
  return row[static_cast<size_t>(x)];
}

TEST(ComponentRefinement, ClassifyLargeComponents) {
  // A page of 1000 x 1000: A / 125 = 8000.
  struct Case {
    const char* what;
    // A flagged component stays large only with at least 16 outlines and a box area strictly above
    // 8000; otherwise it becomes text marked as a candidate graphic. An unflagged one becomes text
    // even if it came in as class 0, but class 2 is left alone.
    int flagged, inner, box, textClass;
    int isLarge, expectText, isGraphic;
  } cases[] = {
      {"many outlines over A / 125: graphic", 1, 16, 8001, 1, 1, 0, 0},
      {"many outlines at A / 125: candidate graphic", 1, 16, 8000, 1, 0, 1, 1},
      {"fifteen outlines: candidate graphic", 1, 15, 9000, 1, 0, 1, 1},
      {"unflagged: text", 0, 40, 90000, 0, 0, 1, 0},
      {"unflagged rule stays rule-like", 0, 0, 100, 2, 0, 2, 0},
  };
  for (const Case& k : cases) {
    ZoningComponent c = Comp(0, 0, 99, k.box / 100 - 1, k.textClass);
    // The area is set by hand because the box is built from whole rows of 100 pixels: 8001 / 100
    // gives 80 rows, or 8000, and the case just above the limit would be lost.
    c.boxArea = k.box;
    c.inkCount = k.box / 10;
    c.density = 0.1f;
    c.innerCountA = k.inner;
    c.isLarge = k.flagged;
    ClassifyLargeComponents(1, &c, 1000, 1000, 0);
    EXPECT_EQ(c.isLarge, k.isLarge) << k.what;
    EXPECT_EQ(c.textClass, k.expectText) << k.what;
    EXPECT_EQ(c.isGraphic, k.isGraphic) << k.what;
  }
  // Inner items and touches are counted for the flagged component only.
  std::vector<ZoningComponent> c = {Comp(0, 0, 200, 200), Comp(10, 10, 20, 20), Comp(200, 50, 220, 60),
                                    Comp(500, 500, 510, 510)};
  // The second component lies inside the flagged one. The third starts at column 200, the flagged
  // one's last column, so it touches without being an inner item. That gives one inner item but
  // two touches.
  c[0].isLarge = 1;
  ClassifyLargeComponents(4, c.data(), 1000, 1000, 0);
  EXPECT_EQ(c[0].innerItems, 1);
  EXPECT_EQ(c[0].touchCount, 2);
  EXPECT_EQ(c[1].touchesLarge, 1);
  EXPECT_EQ(c[2].touchesLarge, 1);
  EXPECT_EQ(c[3].touchesLarge, 0);
}

TEST(ComponentRefinement, LinkAdjacentComponents) {
  struct Case {
    const char* what;
    ZoningComponent a, b;
    bool linked;
    // The return value does not say whether a link was made: it is 0 both for a linked pair and
    // for a gap that is too wide, and 1 when height or class rules the pair out.
    int result;
  } cases[] = {
      {"gap 9 beside height 20", Comp(0, 0, 49, 19), Comp(58, 0, 90, 19), true, 0},
      {"gap 10 beside height 20", Comp(0, 0, 49, 19), Comp(59, 0, 90, 19), false, 0},
      {"3.5 times taller", Comp(0, 50, 49, 69), Comp(54, 0, 90, 69), false, 1},
      {"rule-like never", Comp(0, 0, 49, 19, 2), Comp(52, 0, 90, 19, 0), false, 1},
  };
  // The cases are not const because a link is written into both components: forward in
  // nextComponent, backward in prevComponents with its count. The gap is the second left edge
  // minus the first right edge, so 58 - 49 = 9 links and 59 - 49 = 10 does not.
  for (Case& k : cases) {
    EXPECT_EQ(LinkAdjacentComponents(&k.a, &k.b), k.result) << k.what;
    EXPECT_EQ(k.a.nextComponent == &k.b, k.linked) << k.what;
    EXPECT_EQ(k.b.prevCount, k.linked ? 1 : 0) << k.what;
    if (k.linked) {
      EXPECT_EQ(k.b.prevComponents[0], &k.a) << k.what;
    }
  }
  EXPECT_EQ(LinkAdjacentComponents(nullptr, &cases[0].b), 0);
}

TEST(ComponentRefinement, LinkComponentsAlongRows) {
  // Three words on one baseline, filed by their top.
  std::vector<ZoningComponent> c = {Comp(0, 2, 20, 21), Comp(25, 0, 45, 19), Comp(50, 1, 70, 20)};
  ComponentBuckets store{};
  // The store has to be created for the page size and filled before linking. The links themselves
  // are written into the components, so they can be read from the array directly.
  ASSERT_EQ(CreateComponentBuckets(&store, 80, 30), VKIP_OK);
  ASSERT_EQ(FileLiveComponents(&store, c.data(), 3), VKIP_OK);
  int out = 7;
  LinkComponentsAlongRows(&store, 80, 30, &out);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(c[0].nextComponent, &c[1]);
  EXPECT_EQ(c[1].nextComponent, &c[2]);
  EXPECT_EQ(c[2].nextComponent, nullptr);
  EXPECT_EQ(c[2].prevCount, 1);
  ReleaseComponentBuckets(&store);
}

TEST(ComponentRefinement, EraseEdgeStrips) {
  EXPECT_EQ(EdgeStripWidth(2000), 10);
  EXPECT_EQ(EdgeStripWidth(4000), 15);
  EXPECT_EQ(EdgeStripWidth(100), 0);
  for (int innerHeight : {30, 20}) {
    // The page is wholly black, so a pixel that reads 255 can only have been erased.
    auto page = vkiptest::MakeBitmap(2000, 40, 8, [](int, int) -> uint64_t { return 0; });
    // The two edge components are 5 rows high, while the inner one is 30 or 20 rows high depending
    // on the round.
    std::vector<ZoningComponent> c = {Comp(0, 5, 3, 9), Comp(1995, 10, 1999, 14), Comp(500, 2, 520, 1 + innerHeight)};
    EraseEdgeStrips(c.data(), 3, page.get());
    // Integer division makes 30 / 5 = 6, which passes the limit of 4, and 20 / 5 = 4, which does
    // not. So the strips are erased in the first round and kept in the second.
    const uint8_t erased = innerHeight / 5 > 4 ? 255 : 0;
    // Row 20 lies outside both edge components, so the strip is cleared beyond their own boxes.
    // With a strip of 10, columns 12 and 1986 already lie outside it.
    EXPECT_EQ(Pixel(page.get(), 4, 20), erased) << innerHeight;
    EXPECT_EQ(Pixel(page.get(), 1995, 20), erased) << innerHeight;
    EXPECT_EQ(Pixel(page.get(), 12, 20), 0) << innerHeight;
    EXPECT_EQ(Pixel(page.get(), 1986, 20), 0) << innerHeight;
  }
}

TEST(ComponentRefinement, CountComponentGroups) {
  auto page = vkiptest::MakeBitmap(100, 40, 8, [](int, int) -> uint64_t { return 0; });
  std::vector<ZoningComponent> c = {Comp(0, 20, 9, 29), Comp(12, 18, 20, 30), Comp(22, 20, 30, 29),
                                    Comp(10, 5, 60, 7, 2), Comp(70, 20, 80, 30)};
  // The chain is linked by hand in both directions, the same fields that LinkAdjacentComponents
  // sets. The fourth component is rule-like and counts neither as a chain nor as a single.
  c[0].nextComponent = &c[1];
  c[1].prevCount = 1, c[1].prevComponents[0] = &c[0], c[1].nextComponent = &c[2];
  c[2].prevCount = 1, c[2].prevComponents[0] = &c[1];
  int chains = 0, singles = 0;
  CountComponentGroups(page.get(), c.data(), 5, &chains, &singles);
  EXPECT_EQ(chains, 1);
  EXPECT_EQ(singles, 1);
  // The head of a chain carries the figures for the whole group, while later members and rule-like
  // components get -1. A component on its own gets 2.
  EXPECT_EQ(c[0].groupKind, 1);
  EXPECT_EQ(c[0].groupComponentCount, 3);
  EXPECT_EQ((std::vector<int>{c[0].groupLeft, c[0].groupTop, c[0].groupRight, c[0].groupBottom}),
            (std::vector<int>{0, 18, 30, 30}));
  EXPECT_EQ(c[0].groupStatB, 13);
  EXPECT_EQ(c[0].groupInk, c[0].inkCount + c[1].inkCount + c[2].inkCount);
  // The group box spans columns 0 to 30 and rows 18 to 30, which is 31 x 13 with inclusive edges.
  EXPECT_EQ(c[0].groupArea, 31 * 13);
  EXPECT_EQ(c[1].groupKind, -1);
  EXPECT_EQ(c[3].groupKind, -1);
  EXPECT_EQ(c[4].groupKind, 2);
  EXPECT_EQ(c[4].groupArea, 121);
  // The lone rule-like component is painted out, the rest of the page not.
  EXPECT_EQ(Pixel(page.get(), 30, 6), 255);
  EXPECT_EQ(Pixel(page.get(), 30, 20), 0);
  EXPECT_EQ(Pixel(page.get(), 75, 25), 0);
}

TEST(ComponentRefinement, SplitOverlappingComponents) {
  // The vector is larger than the three components in use because cut-off parts are appended
  // behind them; its size is the capacity passed to the call.
  std::vector<ZoningComponent> c(20);
  c[0] = Comp(10, 5, 50, 50);
  c[1] = Comp(20, 20, 30, 30);  // wholly inside
  c[2] = Comp(0, 0, 20, 20);    // reaches out to the left and the top
  const int n = SplitOverlappingComponents(c.data(), 3, 20);
  EXPECT_EQ(n, 4);
  // A component wholly inside another is emptied to four zeros but keeps its slot, so the indices
  // of the others do not shift.
  EXPECT_EQ((std::vector<int>{c[1].left, c[1].top, c[1].right, c[1].bottom}), (std::vector<int>{0, 0, 0, 0}));
  // The part left of column 10 stays in the slot at full height, and the part above row 5, columns
  // 10 to 20, is appended as the fourth component. Sizes are worked out anew: 0 to 9 is 10 wide.
  EXPECT_EQ((std::vector<int>{c[2].left, c[2].top, c[2].right, c[2].bottom}), (std::vector<int>{0, 0, 9, 20}));
  EXPECT_EQ(c[2].width, 10);
  EXPECT_EQ((std::vector<int>{c[3].left, c[3].top, c[3].right, c[3].bottom}), (std::vector<int>{10, 0, 20, 4}));
  EXPECT_EQ(c[3].height, 5);
  EXPECT_EQ((std::vector<int>{c[0].left, c[0].top, c[0].right, c[0].bottom}), (std::vector<int>{10, 5, 50, 50}));
  // Without room for five more nothing is cut.
  c[0] = Comp(10, 5, 50, 50);
  c[1] = Comp(20, 20, 30, 30);
  // A cut needs count + 5 < capacity. Here 2 + 5 is not below 7, so even the component wholly
  // inside is left as it is.
  EXPECT_EQ(SplitOverlappingComponents(c.data(), 2, 7), 2);
  EXPECT_EQ(c[1].right, 30);
}

TEST(ComponentRefinement, DrawComponentImageKeepsOnlySurvivors) {
  auto page = vkiptest::MakeBitmap(16, 6, 8, [](int, int) -> uint64_t { return 0; });
  auto bitmap = vkiptest::MakeBitmap(16, 6, 1, [](int, int) -> uint64_t { return 0; });
  std::vector<ZoningComponent> c = {Comp(2, 1, 5, 3), Comp(10, 2, 10, 4), Comp(8, 0, 12, 3)};
  ComponentBuckets store{};
  ASSERT_EQ(CreateComponentBuckets(&store, 16, 6), VKIP_OK);
  ASSERT_EQ(FileLiveComponents(&store, c.data(), 3), VKIP_OK);
  ASSERT_EQ(DrawComponentImage(&store, 16, 6, page.get(), bitmap.get()), 1);
  // Background (255) packs to set bits; the ink of the surviving component
  // (columns 2..5, rows 1..3) stays clear. The one-column component and the
  // one on row 0 are dropped.
  const uint8_t golden[6][2] = {{0xFF, 0xFF}, {0xC3, 0xFF}, {0xC3, 0xFF}, {0xC3, 0xFF}, {0xFF, 0xFF}, {0xFF, 0xFF}};
  for (int r = 0; r < 6; ++r) {
    uint8_t row[2];
    ASSERT_EQ(ReadImageRow(bitmap.get(), row, r, 2), 1);
    EXPECT_EQ(row[0], golden[r][0]) << r;
    EXPECT_EQ(row[1], golden[r][1]) << r;
  }
  bool reached = true;
  // Round n makes the nth allocation fail. The loop ends with the first round in which the call
  // makes fewer than n allocations, when each of its failure points has been tried; 20 is a stop
  // in case that does not happen.
  for (long n = 1; reached && n < 20; ++n) {
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    const int rc = DrawComponentImage(&store, 16, 6, page.get(), bitmap.get());
    // The call counter is read before the injection is switched off, and it is switched off before
    // the checks so that no other allocation is hit.
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    if (reached) {
      EXPECT_EQ(rc, -1) << n;
    }
    // The live count has to be unchanged after success and failure alike, so a failing call has to
    // release what it had already allocated.
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  ReleaseComponentBuckets(&store);
}

TEST(ComponentRefinement, IsPicturePage) {
  // Builds n equal lines and then makes the first tiny of them 4 high. With 8 tiny lines out of 10
  // the page counts as a picture although the lines have 12 components each.
  auto lines = [](int n, int components, int height, int tiny = 0) {
    std::vector<TextLineRecord> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      v[i].componentCount = components;
      v[i].height = i < tiny ? 4 : height;
    }
    return v;
  };
  struct Case {
    const char* what;
    std::vector<TextLineRecord> lines;
    int picture;
  } cases[] = {
      {"real text lines", lines(10, 12, 30), 0},
      {"no line of 7 components (a dithered photo)", lines(10, 6, 30), 1},
      {"mostly tiny lines", lines(10, 12, 30, 8), 1},
      {"no lines", {}, 1},
  };
  for (Case& k : cases)
    EXPECT_EQ(IsPicturePage(k.lines.data(), static_cast<int>(k.lines.size()), 1000), k.picture) << k.what;
  // Absorbed lines do not count.
  std::vector<TextLineRecord> v = lines(10, 6, 30);
  // A line of 40 components would pass as real text if it counted. Since it is marked as absorbed,
  // the nine lines of 6 decide and the page stays a picture.
  v[0].componentCount = 40;
  v[0].isAbsorbed = 1;
  EXPECT_EQ(IsPicturePage(v.data(), 10, 1000), 1);
}

TEST(ComponentRefinement, ClassifyBigComponentsAndMarkGroups) {
  std::vector<ZoningComponent> c = {Comp(0, 0, 99, 79), Comp(90, 10, 199, 89, 0), Comp(300, 0, 309, 9),
                                    Comp(400, 0, 459, 59)};
  c[0].innerCountA = 8;  // a tall text-like component with many outlines
  c[3].innerCountA = 8;
  c[3].prevCount = 1;  // linked from a neighbour: left as text
  const int big = ClassifyBigComponents(c.data(), 4, 1000, 1000, 0);
  EXPECT_EQ(c[0].textClass, 0);
  EXPECT_EQ(c[0].isLarge, 1);
  EXPECT_EQ(c[1].isLarge, 1);
  EXPECT_EQ(c[3].textClass, 1);
  // The two big neighbours merge into one: the survivor takes the union.
  EXPECT_EQ(c[0].isMerged + c[1].isMerged, 1);
  const ZoningComponent& kept = c[0].isMerged ? c[1] : c[0];
  EXPECT_EQ((std::vector<int>{kept.left, kept.top, kept.right, kept.bottom}), (std::vector<int>{0, 0, 199, 89}));
  EXPECT_EQ(big, 1);
  // With the thin switch a text-like component is only examined as a
  // candidate graphic.
  ZoningComponent thin = Comp(0, 0, 99, 79);
  thin.innerCountA = 8;
  ClassifyBigComponents(&thin, 1, 1000, 1000, 1);
  EXPECT_EQ(thin.textClass, 1);

  std::vector<ComponentGroup> g(3);
  auto place = [](ComponentGroup& x, int l, int t, int r, int b) { x.left = l, x.top = t, x.right = r, x.bottom = b; };
  place(g[0], 10, 10, 50, 30);     // inside
  place(g[1], 180, 10, 219, 30);   // half outside
  place(g[2], 500, 500, 520, 520);  // elsewhere
  g[2].groupClass = 1;
  // This relies on the classification above: the groups are compared with the big component that
  // now spans columns 0 to 199. The second group has 20 of its 40 columns on it, which is not
  // enough, and the third loses the class it came in with.
  MarkGroupsOnGraphics(4, c.data(), g.data(), 3, 1000, 1000);
  EXPECT_EQ(g[0].groupClass, 1);
  EXPECT_EQ(g[1].groupClass, 0);
  EXPECT_EQ(g[2].groupClass, 0);
}

TEST(ComponentRefinement, SumCoarseInkAndReleaseList) {
  std::vector<uint8_t> cells(4 * 3, 1);
  // The 64 x 48 page has 4 x 3 cells of 16 pixels stored row by row, so index 5 is row 1, column
  // 1.
  cells[5] = 10;  // cell (1, 1)
  PageGridContext ctx{};
  PreparePageGridContext(&ctx, 64, 48, cells.data());
  // Cells are rounded: 8 .. 24 maps to cells 1 .. 2, 8 .. 23 to cell 1
  // alone. The last component runs past the grid and is clamped to cell
  // (3, 2).
  std::vector<ZoningComponent> c = {Comp(8, 8, 24, 24), Comp(8, 8, 23, 23), Comp(40, 30, 200, 200)};
  EXPECT_EQ(SumCoarseInk(c.data(), 1, &ctx), 10 + 1 + 1 + 1);
  // The sums of the components are added up, so a cell covered by two of them counts twice: cell
  // (1, 1) with its 10 enters for the first and for the second. The total is 24.
  EXPECT_EQ(SumCoarseInk(c.data(), 3, &ctx), 13 + 10 + 1);

  const long live = VkbLiveAllocations();
  ComponentListNode* head = nullptr;
  for (int i = 0; i < 4; ++i) {
    auto* n = static_cast<ComponentListNode*>(VK_ALLOC_ZEROED(1, sizeof(ComponentListNode)));
    ASSERT_NE(n, nullptr);
    n->next = head;
    head = n;
  }
  // Four nodes are released with an argument of 3 and the live count has to return to its start,
  // so the argument must not be read as the number of nodes.
  ReleaseComponentList(head, 3);
  EXPECT_EQ(VkbLiveAllocations(), live);
}

TEST(ComponentRefinement, SplitOverlappingComponentsMatchesThePlainPairwiseOrder) {
  // The cuts found through the cell index are those of the plain loop over
  // every ordered pair, in the same order (a page of scattered, partly
  // overlapping boxes, some across many cells, with room running out).
  auto plain = [](std::vector<ZoningComponent> c, int count, int capacity) {
    for (int i = 0; i < count && count + 5 < capacity; ++i)
      for (int j = 0; j < count && count + 5 < capacity; ++j) {
        if (i == j) continue;
        ZoningComponent& a = c[i];
        ZoningComponent& b = c[j];
        auto dead = [](const ZoningComponent& x) { return !x.left && !x.top && !x.right && !x.bottom; };
        const RECT ra{a.left, a.top, a.right, a.bottom}, rb{b.left, b.top, b.right, b.bottom};
        if (dead(a) || dead(b) || !RectsOverlapOrTouch(&ra, &rb)) continue;
        // A call on the pair alone makes the one cut of that pair.
        std::vector<ZoningComponent> two(9);
        two[0] = a;
        two[1] = b;
        const int n = SplitOverlappingComponents(two.data(), 2, 100);
        // The pair is copied back into its own slots and the extra parts go to the end in the
        // order in which they were made. The comparison below goes slot by slot, so that order
        // matters.
        a = two[0];
        b = two[1];
        for (int k = 2; k < n; ++k) c[count++] = two[k];
      }
    c.resize(static_cast<size_t>(count));
    return c;
  };
  std::vector<ZoningComponent> c(400);
  uint32_t seed = 12345;
  // A fixed seed and unsigned arithmetic, which wraps in a defined way, give the same boxes on
  // each run. The low 8 bits are dropped because they repeat quickly in this kind of generator.
  auto next = [&seed](int range) {
    seed = seed * 1103515245u + 12345u;
    return static_cast<int>((seed >> 8) % static_cast<uint32_t>(range));
  };
  const int n = 150;
  for (int i = 0; i < n; ++i) {
    // One box in ten is up to 300 pixels wide and high, the others up to 40, which mixes boxes
    // across many cells with small ones.
    const int x = next(900), y = next(900), w = 1 + next(i % 10 == 0 ? 300 : 40), h = 1 + next(i % 10 == 0 ? 300 : 40);
    c[i] = Comp(x, y, x + w, y + h);
  }
  // The second capacity makes the room run out: starting from 150, cutting goes on only while
  // count + 5 is below 170, so it stops once 165 components are reached.
  for (int capacity : {400, 170}) {
    std::vector<ZoningComponent> fast = c;
    const int count = SplitOverlappingComponents(fast.data(), n, capacity);
    const std::vector<ZoningComponent> reference = plain(c, n, capacity);
    ASSERT_EQ(count, static_cast<int>(reference.size())) << capacity;
    for (int i = 0; i < count; ++i)
      ASSERT_EQ((std::vector<int>{fast[i].left, fast[i].top, fast[i].right, fast[i].bottom}),
                (std::vector<int>{reference[i].left, reference[i].top, reference[i].right, reference[i].bottom}))
          << capacity << " " << i;
  }
}

}  // namespace
