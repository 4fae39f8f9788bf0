// The advanced engine's component pass, bucket store, groups, text lines
// and line relations.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_components.h"

namespace {

using namespace vkip_zoning;

// Runs the zoning stages on small synthetic inputs, from tracing ink components to relating text
// lines, and compares the results with hand-computed values. The component tests paint a page,
// wrap it in a Context and pass both to BuildZoningComponents; the later tests skip the page and
// fill component records directly. Stages communicate through pointers: buckets and groups refer
// to components, components refer to groups, and groups refer to lines. The vectors that own these
// records therefore have to keep their addresses while a stage is using them. Two sweeps repeat a
// whole run, failing one allocation at a time, to check that errors release everything.
struct Box {
  int x0, y0, x1, y1;  // inclusive ink rectangle
};

// An 8-bit page, white (255) with the boxes black (0); hollow boxes are
// frames `frame` pixels thick.
vkiptest::BitmapHolder GreyPage(int w, int h, const std::vector<Box>& solid, const std::vector<Box>& hollow = {},
                                int frame = 2) {
  return vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
    // Bounds are inclusive, so a box from 20 to 60 paints 41 columns. A pixel that no solid box
    // covers still goes on to the hollow boxes, so overlapping shapes simply merge.
    for (const Box& b : solid)
      if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) return 0;
    // With x0 = 120, x1 = 150 and a frame of 2, columns 120, 121, 149 and 150 are black. Interior
    // pixels fail the edge test and fall through to white.
    for (const Box& b : hollow)
      if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1 &&
          (x < b.x0 + frame || x > b.x1 - frame || y < b.y0 + frame || y > b.y1 - frame))
        return 0;
    return 255;
  });
}

// The page statistics with their cell grid, as the engine prepares them.
struct Context {
  // Backing memory for the grid, which is handed over as a raw pointer; as a member it lives as
  // long as the context does.
  std::vector<uint8_t> cells;
  PageGridContext ctx{};
  explicit Context(const BitmapRecord* page) {
    // One byte per 16 x 16 cell, with partial cells rounded up: a 240 x 200 page needs 15 x 13 =
    // 195 bytes. Rounding down would leave the last rows without cells.
    cells.assign(static_cast<size_t>((page->pixelWidth + 15) / 16) * ((page->pixelHeight + 15) / 16), 0);
    PreparePageGridContext(&ctx, page->pixelWidth, page->pixelHeight, cells.data());
  }
};

int ListLength(const ComponentListNode* n) {
  // Counts the nodes that have a successor, so the closing node with its null component is not
  // counted: three nodes give 2. A null list and a lone closing node both give 0.
  int k = 0;
  for (; n && n->next; n = n->next) ++k;
  return k;
}

// ------------------------------------------------------------ component pass

TEST(ComponentPass, RecordsAreTheTracersInReverseOrder) {
  const std::vector<Box> boxes = {{20, 20, 60, 45}, {100, 30, 104, 90}, {150, 150, 151, 151}, {30, 120, 90, 124}};
  auto page = GreyPage(240, 200, boxes, {{160, 20, 220, 80}}, 3);
  // A second identical page lets the direct tracer run and the pass under test work independently,
  // so neither can see what the other did to its bitmap or context.
  auto oracle = GreyPage(240, 200, boxes, {{160, 20, 220, 80}}, 3);
  Context oc(oracle.get());
  TraceWorkRecord anchor{};
  // The cursor starts on a stack record that holds no component, so the first traced record hangs
  // from anchor.next. The blocks in chain are freed separately from the anchor.
  ComponentRecord* cursor = &anchor;
  ComponentRecord* chain = nullptr;
  int traced = 0;
  ASSERT_EQ(FindComponentRects(oracle.get(), &traced, &cursor, &chain, 0, &oc.ctx, 1, 0, nullptr, nullptr, 0, 0), 1);
  std::vector<ComponentRecord> want;
  // The records are copied by value before their blocks are freed. The next pointers inside the
  // copies dangle afterwards, so the comparison below reads just the measured fields.
  for (const ComponentRecord* r = anchor.next; r; r = r->next) want.push_back(*r);
  FreeComponentRecordBlocks(chain);

  Context c(page.get());
  ZoningComponentPass out;
  ASSERT_EQ(BuildZoningComponents(page.get(), &c.ctx, {}, &out), VKIP_OK);
  ASSERT_EQ(out.count, traced);
  // Four solid boxes and one frame; none of them touch, so each becomes one component.
  ASSERT_EQ(out.count, 5);
  EXPECT_EQ(out.capacity, traced + 100);
  EXPECT_EQ(out.preFiltered, 0);
  int64_t ink = 0;
  for (int i = 0; i < out.count; ++i) {
    // The pass stores the traced records back to front: with five records, component 0 matches
    // want[4] and component 4 matches want[0].
    const ComponentRecord& r = want[static_cast<size_t>(traced - 1 - i)];
    const ZoningComponent& z = out.components[i];
    EXPECT_EQ(z.left, r.left);
    EXPECT_EQ(z.top, r.top);
    EXPECT_EQ(z.right, r.right);
    EXPECT_EQ(z.bottom, r.bottom);
    EXPECT_EQ(z.width, r.right - r.left + 1);
    EXPECT_EQ(z.height, r.bottom - r.top + 1);
    EXPECT_EQ(z.boxArea, z.width * z.height);
    EXPECT_EQ(z.inkCount, r.area);
    EXPECT_EQ(z.innerCountA, r.largeHoles);
    EXPECT_EQ(z.innerCountB, r.smallHoles);
    EXPECT_EQ(z.tracerValueC, r.classChanges);
    EXPECT_EQ(z.tracerValueD, r.holePerimeter);
    EXPECT_EQ(z.holeCount, r.junctions);
    EXPECT_EQ(z.originalLeft, r.left);
    EXPECT_EQ(z.originalBottom, r.bottom);
    EXPECT_EQ(z.savedWidth, z.width);
    EXPECT_EQ(z.savedHeight, z.height);
    // The divisor is (width - 1) * (height - 1), not the box area, so a full block comes out above
    // 1: the 41 x 26 block has 1066 pixels over 40 * 25 = 1000, which gives 1.066. Each shape here
    // is at least 2 pixels in both directions, so the divisor is not zero.
    EXPECT_FLOAT_EQ(z.density, static_cast<float>(r.area) / ((z.width - 1) * (z.height - 1)));
    ink += z.inkCount;
  }
  EXPECT_EQ(out.inkTotal, ink);
  // The solid 41 x 26 block: solid, text candidate; the 2 x 2 dot: a small speck.
  int solid = 0, specks = 0;
  for (int i = 0; i < out.count; ++i) {
    solid += out.components[i].isSolid;
    specks += out.components[i].isSpeck;
  }
  EXPECT_EQ(out.solidCount, solid);
  EXPECT_EQ(out.speckCount, specks);
  EXPECT_GE(solid, 1);
  EXPECT_GE(specks, 1);
  // The 100 spare records behind the found ones have to be blank; a zero width stands for that
  // here, since a found component has a width of at least 1.
  for (int i = out.count; i < out.capacity; ++i) EXPECT_EQ(out.components[i].width, 0);
  FreeZoningComponentOutputs(&out);
}

TEST(ComponentPass, SizeLevelsSwitchAtTheirBounds) {
  struct Case {
    int m, small, speck;
  };
  // Most rows come in pairs, one just below a bound and one on it, so a comparison that is off by
  // one fails. At 2000 just the small level moves, from 4 to 5, while speck stays at 10.
  const Case cases[] = {{999, 3, 4},   {1000, 4, 7},   {1499, 4, 7},   {1500, 4, 10},  {1999, 4, 10},
                        {2000, 5, 10}, {2999, 5, 10},  {3000, 10, 12}, {3999, 10, 12}, {4000, 15, 15}};
  for (const Case& c : cases) {
    // The longer side is 500 more and swaps places between the two calls. Equal results show that
    // the shorter side selects the level, whatever the orientation.
    const ZoningSizeLevels portrait = ComputeZoningSizeLevels(c.m, c.m + 500, 0);
    const ZoningSizeLevels landscape = ComputeZoningSizeLevels(c.m + 500, c.m, 0);
    EXPECT_EQ(portrait.small, c.small) << c.m;
    EXPECT_EQ(portrait.speck, c.speck) << c.m;
    EXPECT_EQ(landscape.small, c.small) << c.m;
    EXPECT_EQ(landscape.speck, c.speck) << c.m;
  }
  // Large area: floor of 1000000 unless thin; graphic area at least 2000.
  EXPECT_EQ(ComputeZoningSizeLevels(500, 600, 0).largeArea, 1000000 / 36);
  // The last argument selects thin mode, which drops the floor and divides by 45: 500 * 600 / 45
  // gives 6666, against 27777 for the same page without it.
  EXPECT_EQ(ComputeZoningSizeLevels(500, 600, 1).largeArea, 300000 / 45);
  // The page area over 600 would be just 500 here, so the minimum of 2000 applies; the larger page
  // below gives 14499 and is not raised.
  EXPECT_EQ(ComputeZoningSizeLevels(500, 600, 0).graphicArea, 2000);
  EXPECT_EQ(ComputeZoningSizeLevels(2480, 3508, 0).graphicArea, 2480 * 3508 / 600);
}

TEST(ComponentPass, OnePixelHighRecordIsInfinitelyDenseButNeverSolid) {
  // A width or height of 1 makes the divisor zero, and the floating-point division yields
  // infinity. Callers therefore have to expect an infinite density for one-pixel rules.
  EXPECT_TRUE(std::isinf(ComponentDensity(40, 1, 40)));
  EXPECT_TRUE(std::isinf(ComponentDensity(40, 40, 1)));
  EXPECT_FLOAT_EQ(ComponentDensity(12, 4, 5), 1.0f);
  // A rule 7000 x 1 on a page of 1000 x 1000 (Q / 4 = 6944): dense by the
  // infinite density, so large by the area rule, but not solid.
  const ZoningSizeLevels levels = ComputeZoningSizeLevels(1000, 1000, 0);
  ZoningComponentSwitches sw{};
  // Without this exemption a low record counts as small, as the 30 x 2 case in ClassificationRules
  // shows. Setting it lets the one-pixel rule reach the large and rule tests.
  sw.tallExemption = 1;
  ZoningComponent c{};
  c.width = 7000;
  c.height = 1;
  c.boxArea = 7000;
  c.inkCount = 7000;
  c.aspect = 1.0f / 7000.0f;
  c.density = ComponentDensity(c.inkCount, c.width, c.height);
  // The classifier works on a preset class and lowers it to 0 or raises it to 2 where a rule
  // applies. Left at 0, the record would not show whether a text candidate had been kept.
  c.textClass = 1;
  const int flags = ClassifyZoningComponent(&c, levels, sw);
  EXPECT_EQ(c.isSolid, 0);
  EXPECT_EQ(c.isLarge, 1);
  EXPECT_EQ(c.isSmall, 0);
  EXPECT_EQ(c.textClass, 2);  // a rule: aspect below 1/15 and height below 40
  EXPECT_TRUE(flags & kComponentLarge);
  EXPECT_FALSE(flags & kComponentSolid);
}

TEST(ComponentPass, ClassificationRules) {
  const ZoningSizeLevels levels = ComputeZoningSizeLevels(1000, 1000, 0);
  // Inputs come first and the four expected flags last. The switches are filled by position, the
  // third being the tall exemption, so reordering the fields of ZoningComponentSwitches would
  // silently change what these cases test.
  struct Case {
    const char* name;
    int width, height, ink, innerA, innerB;
    ZoningComponentSwitches sw;
    int small, textClass, large, graphic;
  };
  const Case cases[] = {
      {"narrow is small", 2, 30, 40, 0, 0, {}, 1, 1, 0, 0},
      {"low is small", 30, 2, 40, 0, 0, {}, 1, 1, 0, 0},
      {"low with the tall exemption", 40, 2, 40, 0, 0, {0, 0, 1, 0, 0, 0}, 0, 2, 0, 0},
      {"letter", 20, 30, 200, 1, 0, {}, 0, 1, 0, 0},
      {"many holes: not text, graphic", 200, 200, 5000, 41, 0, {}, 0, 0, 1, 1},
      {"many holes in thin mode", 200, 200, 5000, 41, 0, {1, 0, 0, 0, 0, 0}, 0, 0, 0, 0},
      {"heavy ink is large", 300, 300, 60000, 0, 0, {}, 0, 1, 1, 1},
      {"large rule, wide dense block", 200, 100, 19000, 0, 0, {0, 0, 0, 1, 0, 0}, 0, 0, 1, 1},
  };
  for (const Case& k : cases) {
    ZoningComponent c{};
    c.width = k.width;
    c.height = k.height;
    c.boxArea = k.width * k.height;
    c.inkCount = k.ink;
    c.innerCountA = k.innerA;
    c.innerCountB = k.innerB;
    // Aspect is height over width, so flat shapes have small values: the 40 x 2 case gives 0.05,
    // below 1/15, and becomes class 2 once the exemption keeps it from being small.
    c.aspect = static_cast<float>(k.height) / static_cast<float>(k.width);
    c.density = ComponentDensity(c.inkCount, c.width, c.height);
    c.textClass = 1;
    ClassifyZoningComponent(&c, levels, k.sw);
    EXPECT_EQ(c.isSmall, k.small) << k.name;
    EXPECT_EQ(c.textClass, k.textClass) << k.name;
    EXPECT_EQ(c.isLarge, k.large) << k.name;
    EXPECT_EQ(c.isGraphic, k.graphic) << k.name;
  }
}

TEST(ComponentPass, CheckBoxSwitchDropsBoxFlaggedRecords) {
  const std::vector<Box> text = {{20, 30, 40, 60}, {50, 30, 70, 60}};
  const std::vector<Box> boxes = {{120, 30, 150, 61}};
  // Both settings run on the same drawing, so the switch alone accounts for the different record
  // count.
  for (int sw : {0, 1}) {
    auto page = GreyPage(220, 120, text, boxes, 2);
    Context c(page.get());
    ZoningComponentSwitches s{};
    s.checkBoxes = sw;
    ZoningComponentPass out;
    ASSERT_EQ(BuildZoningComponents(page.get(), &c.ctx, s, &out), VKIP_OK);
    // Checked for both settings: with the switch off, an empty check box list then means that the
    // flagged frame was kept as a component, not that the tracer missed it.
    ASSERT_EQ(c.ctx.checkBoxes, 1) << "the tracer flags the frame";
    bool frameRecord = false;
    // Column 120 is the left edge of the frame and of no other box, so it identifies the record
    // whatever the output order.
    for (int i = 0; i < out.count; ++i) frameRecord = frameRecord || out.components[i].left == 120;
    if (sw == 1) {
      EXPECT_EQ(out.count, 2);
      EXPECT_FALSE(frameRecord);
      ASSERT_EQ(out.checkBoxCount, 1);
      EXPECT_EQ(out.checkBoxes[0].left, 120);
      // The last ink column is 150, so the right edge of a check box lies one past the ink.
      // Component records are different: their right edge is inclusive, as width = right - left +
      // 1 shows.
      EXPECT_EQ(out.checkBoxes[0].right, 151);
    } else {
      EXPECT_EQ(out.count, 3);
      EXPECT_TRUE(frameRecord);
      EXPECT_EQ(out.checkBoxCount, 0);
      EXPECT_EQ(out.checkBoxes, nullptr);
    }
    FreeZoningComponentOutputs(&out);
  }
}

TEST(ComponentPass, PageSizedComponentStandsTwiceInTheGraphicList) {
  // A closed border 20 columns and 22 rows thick: all four sides join, so the tracer sees one
  // component whose box is the whole page.
  auto page = vkiptest::MakeBitmap(1000, 1000, 8, [](int x, int y) -> uint64_t {
    return x < 20 || x > 979 || y < 22 || y > 977 ? 0 : 255;
  });
  Context c(page.get());
  ZoningComponentPass out;
  ASSERT_EQ(BuildZoningComponents(page.get(), &c.ctx, {}, &out), VKIP_OK);
  ASSERT_EQ(out.count, 1);
  // The count is of list entries, not of distinct components. Code that walks the list meets the
  // same record twice and has to tolerate that.
  EXPECT_EQ(out.graphicCount, 2);
  EXPECT_EQ(ListLength(out.graphicList), 2);
  EXPECT_EQ(out.graphicList->component, &out.components[0]);
  EXPECT_EQ(out.graphicList->next->component, &out.components[0]);
  // The closing node is a real node with a null component, so a walk has to stop on a missing
  // next, as ListLength does, and not expect every node to carry a component.
  EXPECT_EQ(out.graphicList->next->next->component, nullptr);
  EXPECT_EQ(out.components[0].isGraphic, 1);
  FreeZoningComponentOutputs(&out);
}

TEST(ComponentPass, EmptyPageGivesOneHundredZeroedRecords) {
  auto page = GreyPage(300, 200, {});
  Context c(page.get());
  ZoningComponentPass out;
  ASSERT_EQ(BuildZoningComponents(page.get(), &c.ctx, {}, &out), VKIP_OK);
  EXPECT_EQ(out.count, 0);
  EXPECT_EQ(out.capacity, 100);
  ASSERT_NE(out.components, nullptr);
  // Comparing raw bytes covers every field and the padding too, so the whole array must be zeroed,
  // not just the fields that a later stage happens to read.
  std::vector<unsigned char> zero(100 * sizeof(ZoningComponent), 0);
  EXPECT_EQ(std::memcmp(out.components, zero.data(), zero.size()), 0);
  // An empty list is a single closing node rather than a null pointer, so walkers can read next
  // without testing the head first.
  ASSERT_NE(out.largeList, nullptr);
  EXPECT_EQ(out.largeList->next, nullptr);
  EXPECT_EQ(out.graphicList->next, nullptr);
  EXPECT_EQ(out.largeCount + out.graphicCount + out.preFiltered, 0);
  FreeZoningComponentOutputs(&out);
}

TEST(ComponentPass, TracerOverflowForcesThePrefilter) {
  // 2 x 2 dots every 4 pixels: over 40000 components, all gone after a
  // maximum filter of 3.
  auto dots = [](int x, int y) -> uint64_t { return (x % 4 < 2 && y % 4 < 2) ? 0 : 255; };
  for (int minMax : {0, 1}) {
    auto page = vkiptest::MakeBitmap(900, 900, 8, [&](int x, int y) -> uint64_t {
      // The 40 x 30 block is wider than the filter's reach, so its core stays black after
      // filtering. The 8-pixel white margin below keeps the dots away from the page edge.
      if (x >= 300 && x < 340 && y >= 300 && y < 330) return 0;  // a block that survives
      return x < 8 || y < 8 || x > 891 || y > 891 ? 255 : dots(x, y);
    });
    Context c(page.get());
    ZoningComponentSwitches s{};
    s.minMaxFilter = minMax;
    ZoningComponentPass out;
    ASSERT_EQ(BuildZoningComponents(page.get(), &c.ctx, s, &out), VKIP_OK);
    EXPECT_EQ(out.preFiltered, 1);
    ASSERT_NE(out.greyCopy, nullptr);
    EXPECT_EQ(out.greyCopy->bitDepth, 8u);
    // Pixel (100, 100) belongs to a dot, since 100 % 4 is 0. A maximum filter of 3 would turn it
    // white, because each pixel of a 2 x 2 dot has a white neighbour, so black proves that the
    // copy predates the filter.
    EXPECT_EQ(vkiptest::PixelValue(*out.greyCopy, 100, 100), 0u) << "the copy keeps the unfiltered page";
    EXPECT_EQ(c.ctx.rejected, 0);
    // The grid holds about 221 x 221 dots, so a count below 100 can come only from tracing again
    // after the filter.
    EXPECT_LT(out.count, 100) << minMax;
    FreeZoningComponentOutputs(&out);
  }
}

TEST(ComponentPass, FaultSweepLeavesNothingBehind) {
  auto make = [] {
    return vkiptest::MakeBitmap(400, 300, 8, [](int x, int y) -> uint64_t {
      // Three shapes exercise different outputs in one run: a rule 80 x 2, a row of 12-pixel bars
      // with 12-pixel gaps, and a 32 x 32 frame with 2-pixel sides for the check box list.
      if (x >= 300 && x < 380 && y >= 40 && y < 42) return 0;
      if ((x / 12) % 2 == 0 && x < 280 && y >= 40 && y < 60) return 0;
      return x >= 100 && x <= 131 && y >= 150 && y <= 181 && (x < 102 || x > 129 || y < 152 || y > 179) ? 0 : 255;
    });
  };
  ZoningComponentSwitches s{};
  s.checkBoxes = 1;
  bool reached = true;
  // n is the number of the allocation that fails. The sweep goes on until a run makes fewer than n
  // allocations, and the limit of 400 merely stops an endless loop.
  for (long n = 1; reached && n < 400; ++n) {
    // Each round draws a new page, so nothing that an aborted run did to the bitmap carries over.
    auto page = make();
    Context c(page.get());
    // Taken after the page and the context exist, so both are in the baseline and the difference
    // at the end belongs to the pass alone.
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    ZoningComponentPass out;
    const int rc = BuildZoningComponents(page.get(), &c.ctx, s, &out);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_TRUE(rc == VKIP_OK || rc == VKIP_ERR_FAIL) << n;
    if (rc != VKIP_OK) {
      EXPECT_EQ(out.components, nullptr) << n;
    }
    // Called after failures as well, so the release has to cope with outputs that were never
    // filled.
    FreeZoningComponentOutputs(&out);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  // Tells a complete sweep from one that stopped at the limit: it must end because no allocation
  // was left to fail.
  EXPECT_FALSE(reached);
}

TEST(ComponentPass, BlankBitmapWhitensThePage) {
  auto page = GreyPage(50, 40, {{5, 5, 30, 30}});
  BlankBitmap(page.get());
  EXPECT_EQ(vkiptest::PixelValue(*page, 10, 10), 255u);
  EXPECT_EQ(ImageHasRegion(page.get()), 0);
}

// ------------------------------------------------------------ bucket store

ZoningComponent Comp(int left, int top, int right, int bottom, int ink = 10) {
  // Zeroing first leaves flags, class, links and group empty, so each test sets just what it
  // needs. Coordinates are inclusive: 5 to 9 is a width of 5.
  ZoningComponent c{};
  c.left = left;
  c.top = top;
  c.right = right;
  c.bottom = bottom;
  c.width = right - left + 1;
  c.height = bottom - top + 1;
  c.boxArea = c.width * c.height;
  c.aspect = static_cast<float>(c.height) / static_cast<float>(c.width);
  c.inkCount = ink;
  return c;
}

// Ties a bucket store to a scope: the destructor releases it even when a failed ASSERT leaves the
// test early. The constructor uses EXPECT because a fatal assertion returns from its function,
// which a constructor does not allow.
struct Store {
  ComponentBuckets s{};
  Store(int w, int h) { EXPECT_EQ(CreateComponentBuckets(&s, w, h), VKIP_OK); }
  ~Store() { ReleaseComponentBuckets(&s); }
};

TEST(ComponentBuckets, LookupModesKeepOneItemPerColumn) {
  // Three items share row 2 and column 5 with inks 10, 30 and 30, which sets up both a larger
  // value and a tie. The last item has the most ink but lies in row 4 and must not show up.
  std::vector<ZoningComponent> c = {Comp(5, 2, 9, 8, 10), Comp(5, 2, 7, 6, 30), Comp(5, 2, 8, 9, 30),
                                    Comp(12, 2, 14, 5, 1), Comp(3, 4, 6, 7, 99)};
  Store st(20, 10);
  ASSERT_EQ(FileLiveComponents(&st.s, c.data(), static_cast<int>(c.size())), VKIP_OK);
  struct Case {
    int mode;
    const ZoningComponent* at5;
  };
  // On the tie at 30 the most-ink mode keeps the item filed first, c[1], while the last-filed mode
  // ends on c[2].
  for (const Case& k : {Case{kBucketMostInk, &c[1]}, Case{kBucketLastFiled, &c[2]}}) {
    // The table has one slot per page column and is indexed by the item's left edge; a null slot
    // means that nothing starts there.
    ZoningComponent** t = GetBucketTable(&st.s, 2, 1, k.mode);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t[5], k.at5) << k.mode;
    EXPECT_EQ(t[12], &c[3]);
    EXPECT_EQ(t[3], nullptr) << "another row";
  }
  ZoningComponent** t = GetBucketTable(&st.s, 2, 0, 7);
  for (int x = 0; x < 20; ++x) EXPECT_EQ(t[x], nullptr) << "other modes leave the table empty";
  // Sorted queries: mode 0 keeps the larger ink (the earlier on ties),
  // mode 3 one item per left.
  int n = -1;
  ZoningComponent** q = QueryBucketSorted(&st.s, 2, 0, 0, &n);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(q[0], &c[1]);
  EXPECT_EQ(q[1], &c[3]);
  // The count leaves out the closing null, so the result can be walked either by n or up to the
  // null.
  EXPECT_EQ(q[2], nullptr);
  q = QueryBucketSorted(&st.s, 2, 0, 3, &n);
  ASSERT_EQ(n, 2);
  // Just the column is checked here: which of the three items at column 5 stays in mode 3 is left
  // open.
  EXPECT_EQ(q[0]->left, 5);
  EXPECT_EQ(q[1], &c[3]);
  q = QueryBucketSorted(&st.s, 7, 1, 0, &n);
  EXPECT_EQ(n, 0);
  // An empty row in a filled store gives a valid list that ends at once. Null is kept for a store
  // that cannot be queried, as the next test shows.
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q[0], nullptr);
}

TEST(ComponentBuckets, QueriesNeedAReadyFilledStore) {
  ComponentBuckets none{};
  // A nonzero start value proves that a refused query still writes 0, so a caller that reads the
  // count alone does not walk a null list.
  int n = 5;
  EXPECT_EQ(GetBucketTable(&none, 0, 0, 0), nullptr);
  EXPECT_EQ(QueryBucketSorted(&none, 0, 0, 0, &n), nullptr);
  EXPECT_EQ(n, 0);
  Store st(10, 10);
  EXPECT_EQ(GetBucketTable(&st.s, 0, 0, 0), nullptr) << "created but never filed";
  std::vector<ZoningComponent> c = {Comp(1, 1, 3, 3)};
  ASSERT_EQ(FileLiveComponents(&st.s, c.data(), 1), VKIP_OK);
  EXPECT_NE(GetBucketTable(&st.s, 1, 0, 0), nullptr);
  // Clearing takes the store back to the state before any filing, so lookups are refused again
  // until something is filed.
  ClearComponentBuckets(&st.s);
  EXPECT_EQ(GetBucketTable(&st.s, 1, 0, 0), nullptr);
  ComponentBuckets bad{};
  EXPECT_EQ(CreateComponentBuckets(&bad, 0, 10), VKIP_ERR_FAIL);
  EXPECT_EQ(FileLiveComponents(&bad, c.data(), 1), VKIP_ERR_FAIL);
}

TEST(ComponentBuckets, FilingsChooseTheirItems) {
  // One ordinary item, then four edge cases: an all-zero rectangle, a right edge of 0, a top of 50
  // on a page of 10 rows, and a left edge of -3. Filing checks the row but not the column, so the
  // last one is accepted.
  std::vector<ZoningComponent> c = {Comp(1, 1, 3, 3), Comp(0, 0, 0, 0), Comp(4, 2, 0, 5), Comp(2, 50, 4, 52),
                                    Comp(-3, 2, 2, 4)};
  Store st(10, 10);
  ASSERT_EQ(FileLiveComponents(&st.s, c.data(), static_cast<int>(c.size())), VKIP_OK);
  EXPECT_EQ(st.s.itemCounts[1], 1);
  EXPECT_EQ(st.s.itemCounts[0], 0) << "a zero rectangle is left out";
  EXPECT_EQ(st.s.itemCounts[2], 1) << "zero right: left out; the item keyed outside the page is filed";
  int total = 0;
  for (int b = 0; b < 10; ++b) total += st.s.itemCounts[b];
  EXPECT_EQ(total, 2) << "the bucket below the page is not filed";
  ZoningComponent** t = GetBucketTable(&st.s, 2, 0, 0);
  // The item filed in row 2 has column -3. The lookup has to skip it, since writing that slot
  // would land in front of the table.
  for (int x = 0; x < 10; ++x) EXPECT_EQ(t[x], nullptr) << "a key outside the table is skipped";

  // Text-sized filing: the others go to rects; none of them asks for an
  // empty block.
  std::vector<ZoningComponent> text = {Comp(1, 1, 4, 4), Comp(5, 1, 8, 4)};
  ASSERT_EQ(FileTextSizedComponents(&st.s, text.data(), 2, 1, 1), VKIP_OK);
  EXPECT_EQ(st.s.rectCount, 0);
  EXPECT_EQ(st.s.rects, nullptr);
  // An excluded item does not vanish: its rectangle moves to rects, where later stages can still
  // see the area it occupies.
  text[1].excludeB = 1;
  // This item is one column wide and joins the excluded one in rects. The push_back may also move
  // the vector, so the pointers filed above count as stale until the next filing replaces them.
  text.push_back(Comp(2, 6, 2, 9));
  ASSERT_EQ(FileTextSizedComponents(&st.s, text.data(), 3, 1, 1), VKIP_OK);
  EXPECT_EQ(st.s.itemCounts[1], 1);
  ASSERT_EQ(st.s.rectCount, 2);
  EXPECT_EQ(st.s.rects[0].left, 5);
  EXPECT_EQ(st.s.rects[1].bottom, 9);

  // Small filing: the text switch files nothing and clears every isSmall.
  std::vector<ZoningComponent> small = {Comp(1, 1, 2, 2), Comp(3, 3, 9, 3), Comp(1, 5, 6, 9)};
  for (auto& s : small) s.isSmall = 1;
  ASSERT_EQ(FileSmallComponents(&st.s, small.data(), 3, 0, 1, 4, 3, 5, 2), VKIP_OK);
  for (int b = 0; b < 10; ++b) EXPECT_EQ(st.s.itemCounts[b], 0);
  for (auto& s : small) EXPECT_EQ(s.isSmall, 0);
  // The previous call cleared every flag, so the values checked below were set by this one from
  // the sizes: 2 x 2 and 7 x 1 are small, 6 x 5 is not.
  ASSERT_EQ(FileSmallComponents(&st.s, small.data(), 3, 0, 0, 4, 3, 5, 2), VKIP_OK);
  EXPECT_EQ(small[0].isSmall, 1);
  EXPECT_EQ(small[1].isSmall, 1);
  EXPECT_EQ(small[2].isSmall, 0);
  EXPECT_EQ(st.s.itemCounts[1] + st.s.itemCounts[3], 2);
}

TEST(ComponentBuckets, RowEditsKeepTheLists) {
  std::vector<ZoningComponent> c = {Comp(1, 2, 3, 3), Comp(4, 2, 6, 3), Comp(4, 2, 8, 3)};
  c[0].isSmall = 1;
  c[0].markKind = 1;
  c[1].markKind = 2;
  Store st(10, 5);
  ASSERT_EQ(FileLiveComponents(&st.s, c.data(), 3), VKIP_OK);
  ZoningComponent** list = st.s.lists[2];
  const int capacity = st.s.capacities[2];
  // A row has one slot per page column. Storing an all-null row empties the bucket but keeps its
  // list and capacity, so a later store can reuse the memory.
  std::vector<ZoningComponent*> row(10, nullptr);
  StoreBucketRow(&st.s, row.data(), 2);
  EXPECT_EQ(st.s.itemCounts[2], 0);
  EXPECT_EQ(st.s.lists[2], list);
  EXPECT_EQ(st.s.capacities[2], capacity);
  // The slots are filled out of order on purpose: the list follows the slot index. c[2] sits in
  // slot 7 although its left edge is 4, and so comes last.
  row[7] = &c[2];
  row[1] = &c[0];
  row[4] = &c[1];
  StoreBucketRow(&st.s, row.data(), 2);
  ASSERT_EQ(st.s.itemCounts[2], 3);
  EXPECT_EQ(st.s.lists[2][0], &c[0]);
  EXPECT_EQ(st.s.lists[2][2], &c[2]);
  // With the switch at 0 just c[0] goes, which is small and has mark kind 1. c[1] with mark kind 2
  // stays until the call with 1.
  PruneBucketMarks(&st.s, 0);
  ASSERT_EQ(st.s.itemCounts[2], 2) << "the small dot goes";
  PruneBucketMarks(&st.s, 1);
  ASSERT_EQ(st.s.itemCounts[2], 1) << "the mark goes with the switch";
  // The item is found by its own left edge, 4, and not by slot 7, from which it was stored.
  RemoveBucketItem(&st.s, 2, 4);
  EXPECT_EQ(st.s.itemCounts[2], 0);
}

// The edge-band detector's reading of the store: the rectangle list and its
// count as the first two words, and the lookup that keeps the record with
// the larger ninth word.
TEST(ComponentBuckets, ContractOfTheEdgeBandDetector) {
  std::vector<ZoningComponent> c = {Comp(3, 1, 4, 1), Comp(6, 2, 9, 5), Comp(6, 2, 7, 6), Comp(2, 3, 8, 4)};
  // The values are written at byte 32 by memcpy, past the field names, so moving a field in
  // ZoningComponent breaks this test even if everything still compiles. c[2] gets 8 and has to win
  // over c[1] with 5.
  const int32_t nine[2] = {5, 8};
  std::memcpy(reinterpret_cast<unsigned char*>(&c[1]) + 8 * 4, &nine[0], 4);
  std::memcpy(reinterpret_cast<unsigned char*>(&c[2]) + 8 * 4, &nine[1], 4);
  c[0].excludeA = 1;  // not filed: its rectangle goes to the list
  Store st(12, 8);
  ASSERT_EQ(FileTextSizedComponents(&st.s, c.data(), 4, 1, 1), VKIP_OK);
  const auto* words = reinterpret_cast<const unsigned char*>(&st.s);
  const int32_t* items;
  int32_t count;
  std::memcpy(&items, words, sizeof items);
  // The count is read directly behind the pointer, so no field may be inserted before or between
  // the first two members of ComponentBuckets.
  std::memcpy(&count, words + sizeof(void*), sizeof count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(items[0], 3) << "column first";
  EXPECT_EQ(items[1], 1);
  EXPECT_EQ(items[2], 4);
  EXPECT_EQ(items[3], 1);
  ZoningComponent** t = GetBucketTable(&st.s, 2, 0, 0);
  ASSERT_NE(t, nullptr);
  int32_t word0, word8;
  std::memcpy(&word0, t[6], 4);
  std::memcpy(&word8, reinterpret_cast<const unsigned char*>(t[6]) + 32, 4);
  EXPECT_EQ(word0, 6);
  EXPECT_EQ(word8, 8);
  // Both calls return the same address: the table is a buffer that the store reuses, so a caller
  // must not free it or treat it as a private copy.
  EXPECT_EQ(GetBucketTable(&st.s, 2, 1, 3), GetBucketTable(&st.s, 2, 1, 3));
  EXPECT_EQ(GetBucketTable(&st.s, 2, 1, 3)[6], &c[2]);
}

TEST(ComponentBuckets, FaultSweepLeavesNothingBehind) {
  std::vector<ZoningComponent> c;
  // Every third item is one column wide and so goes to rects in the text-sized filing, which
  // brings that list's allocation into the sweep as well.
  for (int i = 0; i < 30; ++i) c.push_back(Comp(i * 3, i % 7, i * 3 + (i % 3), i % 7 + 3));
  bool reached = true;
  for (long n = 1; reached && n < 200; ++n) {
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    ComponentBuckets s{};
    int rc = CreateComponentBuckets(&s, 100, 10);
    // Each stage runs only if the one before succeeded, so an injected failure stops the chain at
    // that point and the release below meets a store in every stage of completion.
    if (rc == VKIP_OK) rc = FileTextSizedComponents(&s, c.data(), 30, 1, 1);
    if (rc == VKIP_OK) rc = FileSmallComponents(&s, c.data(), 30, 0, 0, 3, 3, 5, 2);
    if (rc == VKIP_OK) rc = FileLiveComponents(&s, c.data(), 30);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_TRUE(rc == VKIP_OK || rc == VKIP_ERR_FAIL);
    ReleaseComponentBuckets(&s);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  EXPECT_FALSE(reached);
}

// ------------------------------------------------------------ groups and lines

// Stand-alone components grouped and linked into lines as the engine runs
// the stages.
struct Lines {
  std::vector<ZoningComponent> comps;
  std::vector<ComponentGroup> groups;
  std::vector<TextLineRecord> lines;
  int largest = 0;
  void Run(int w, int h) {
    // There is room for one group per component, because the number that qualify is known only
    // after grouping.
    groups.assign(comps.size(), ComponentGroup{});
    BuildComponentGroups(groups.data(), comps.data(), static_cast<int>(comps.size()));
    int n = 0;
    for (const auto& c : comps) n += c.group != nullptr;
    // Excluded components have no group, so the unused tail is cut off. Shrinking a vector does
    // not reallocate, so the group pointers held by the components stay valid.
    groups.resize(static_cast<size_t>(n));
    Store st(w, h);
    ASSERT_EQ(FileGroupedComponents(&st.s, comps.data(), static_cast<int>(comps.size())), VKIP_OK);
    LinkGroupsAlongRows(&st.s, w, h);
    // Linking can leave several predecessors on a group. They are thinned to one before lines are
    // counted, so that a line is a simple chain from first to last group.
    KeepBestPredecessor(groups.data(), n);
    int multi = 0, single = 0;
    SummarizeTextLines(groups.data(), n, &multi, &single);
    // The summary counts chains of several groups and lone groups separately. Both get a record,
    // so the sum is exactly the room that BuildTextLines needs.
    lines.assign(static_cast<size_t>(multi + single), TextLineRecord{});
    largest = BuildTextLines(lines.data(), groups.data(), n);
  }
};

// A component ready for grouping: groupKind 2 qualifies it, whereas 0 yields no group. The ink is
// half of (width - 1) * (height - 1), for example 900 for a word from 100 to 160 and 200 to 230.
ZoningComponent Word(int left, int top, int right, int bottom) {
  ZoningComponent c = Comp(left, top, right, bottom, (right - left) * (bottom - top) / 2);
  c.groupKind = 2;
  return c;
}

TEST(TextLines, WordsOnABaselineMakeOneLine) {
  Lines l;
  // With words 60 wide, the gaps are 30, 10, 60, 10 and 50, and the tops differ by up to 10 over a
  // common bottom. Uneven spacing and uneven heights must still give a single line.
  const int lefts[] = {100, 190, 260, 380, 450, 560};
  const int tops[] = {200, 205, 200, 210, 200, 205};
  for (int i = 0; i < 6; ++i) l.comps.push_back(Word(lefts[i], tops[i], lefts[i] + 60, 230));
  l.Run(800, 400);
  ASSERT_EQ(l.lines.size(), 1u);
  const TextLineRecord& t = l.lines[0];
  EXPECT_EQ(t.groupCount, 6);
  EXPECT_EQ(t.componentCount, 6);
  EXPECT_EQ(t.left, 100);
  EXPECT_EQ(t.top, 200);
  EXPECT_EQ(t.right, 620);
  EXPECT_EQ(t.bottom, 230);
  EXPECT_EQ(t.width, 521);
  EXPECT_EQ(t.area, 521 * 31);
  EXPECT_EQ(l.largest, 6);
  EXPECT_EQ(t.firstGroup->component, &l.comps[0]);
  EXPECT_EQ(t.lastGroup->component, &l.comps[5]);
  EXPECT_EQ(t.firstGroup->line, &t);
  // The gap is the next left edge minus this right edge, here 30. Both edges are inclusive, so 29
  // blank columns lie between the words.
  EXPECT_EQ(t.firstGroup->gapToNext, 190 - 160);
}

TEST(TextLines, StackedLinesStayApartAndExcludedComponentsGetNoGroup) {
  Lines l;
  for (int i = 0; i < 4; ++i) l.comps.push_back(Word(100 + 80 * i, 100, 160 + 80 * i, 130));
  for (int i = 0; i < 4; ++i) l.comps.push_back(Word(100 + 80 * i, 145, 160 + 80 * i, 175));
  // This word would continue the first row with the same gap of 20, so if its exclusion were
  // ignored that line would count five groups instead of four.
  l.comps.push_back(Word(420, 100, 480, 130));
  l.comps.back().excludeA = 1;
  l.comps.back().groupKind = 1;
  l.comps.push_back(Word(500, 100, 560, 130));
  l.comps.back().groupKind = 0;
  l.Run(800, 300);
  EXPECT_EQ(l.comps[8].group, nullptr);
  EXPECT_EQ(l.comps[9].group, nullptr);
  ASSERT_EQ(l.lines.size(), 2u);
  EXPECT_EQ(l.lines[0].groupCount, 4);
  EXPECT_EQ(l.lines[1].groupCount, 4);
  EXPECT_EQ(l.lines[0].bottom, 130);
  EXPECT_EQ(l.lines[1].top, 145);
}

TEST(TextLines, NoMultiGroupLineGivesOne) {
  Lines l;
  l.comps.push_back(Word(100, 100, 160, 130));
  l.comps.push_back(Word(500, 300, 560, 330));
  l.Run(800, 400);
  ASSERT_EQ(l.lines.size(), 2u);
  EXPECT_EQ(l.largest, 1);
  EXPECT_EQ(l.lines[0].groupCount, 1);
  // A lone group is a line of its own whose first and last group coincide; code that walks a line
  // must handle that without expecting a next link.
  EXPECT_EQ(l.lines[0].lastGroup, l.lines[0].firstGroup);
}

TEST(TextLines, PredecessorsAreCappedAndThinnedToTheBest) {
  std::vector<ZoningComponent> comps;
  comps.push_back(Word(400, 100, 460, 130));  // the target
  // All seven end at column 380, 20 before the target, so they compete for the same link. The
  // first is 29 rows high, the rest 28 or fewer, against 31 for the target.
  for (int i = 0; i < 7; ++i) comps.push_back(Word(330 - i, 100 + i, 380, 130 - (i == 3 ? 0 : 2)));
  std::vector<ComponentGroup> groups(comps.size());
  BuildComponentGroups(groups.data(), comps.data(), static_cast<int>(comps.size()));
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(LinkAdjacentGroups(&comps[i], &comps[0], 800, 0), 0);
    // The forward link is set even when the target's five predecessor slots are full, so next may
    // point to a group that does not list this one among its preds.
    EXPECT_EQ(groups[i].next, &groups[0]);
    EXPECT_LE(groups[0].predCount, 5);
  }
  EXPECT_EQ(groups[0].predCount, 5);
  KeepBestPredecessor(groups.data(), static_cast<int>(groups.size()));
  EXPECT_EQ(groups[0].predCount, 1);
  int linked = 0;
  for (int i = 1; i <= 7; ++i) linked += groups[i].next == &groups[0];
  EXPECT_EQ(linked, 3) << "the kept one and the two that found no room";
  EXPECT_EQ(groups[0].preds[0], &groups[1]) << "the best height match";
  EXPECT_EQ(groups[0].preds[1], nullptr);
}

TEST(TextLines, AHigherCandidateTakesTheLinkOver) {
  std::vector<ZoningComponent> comps = {Word(100, 200, 160, 230), Word(180, 210, 240, 232), Word(180, 195, 240, 228),
                                        Word(180, 211, 240, 231)};
  std::vector<ComponentGroup> groups(comps.size());
  BuildComponentGroups(groups.data(), comps.data(), 4);
  LinkAdjacentGroups(&comps[0], &comps[1], 800, 0);
  EXPECT_EQ(groups[0].next, &groups[1]);
  LinkAdjacentGroups(&comps[0], &comps[3], 800, 0);
  EXPECT_EQ(groups[0].next, &groups[1]) << "lower: the link stays";
  LinkAdjacentGroups(&comps[0], &comps[2], 800, 0);
  EXPECT_EQ(groups[0].next, &groups[2]) << "higher: takes it over";
  // Moving the link also removes the entry from the old target; otherwise group 1 would still
  // claim a predecessor that now leads elsewhere.
  EXPECT_EQ(groups[1].predCount, 0);
  EXPECT_EQ(groups[2].predCount, 1);
  // Close but misaligned: 1, no link.
  std::vector<ZoningComponent> pair = {Word(100, 200, 160, 230), Word(170, 225, 200, 260)};
  std::vector<ComponentGroup> g2(2);
  BuildComponentGroups(g2.data(), pair.data(), 2);
  // A made link returns 0, and so does the null input below, so the return value does not say
  // whether a link exists; next has to be checked.
  EXPECT_EQ(LinkAdjacentGroups(&pair[0], &pair[1], 800, 0), 1);
  EXPECT_EQ(g2[0].next, nullptr);
  EXPECT_EQ(LinkAdjacentGroups(nullptr, &pair[1], 800, 0), 0);
}

TEST(TextLines, JoinStackedPredecessors) {
  // g (two components) preceded by the two dots of a colon, both after p0.
  std::vector<ZoningComponent> comps = {Word(10, 100, 60, 130), Word(70, 105, 76, 111), Word(70, 122, 76, 128),
                                        Word(90, 100, 150, 130)};
  std::vector<ComponentGroup> g(4);
  BuildComponentGroups(g.data(), comps.data(), 4);
  // Set by hand, because grouping starts from single components and this case needs a group that
  // already holds two.
  g[3].componentCount = 2;
  g[1].preds[0] = g[2].preds[0] = &g[0];
  g[1].predCount = g[2].predCount = 1;
  g[3].preds[0] = &g[1];
  g[3].preds[1] = &g[2];
  g[3].predCount = 2;
  EXPECT_EQ(JoinStackedPredecessors(&g[3]), 0) << "one predecessor left";
  EXPECT_EQ(g[2].isAbsorbed, 1);
  EXPECT_EQ(g[2].right, 0);
  EXPECT_EQ(g[1].top, 105);
  EXPECT_EQ(g[1].bottom, 128);
  EXPECT_EQ(comps[1].bottom, 128);
  // The area becomes that of the joined box, 7 columns by rows 105 to 128, which is 168, and not
  // the sum of the two dots, 49 + 49 = 98. The component's bottom edge moves along with the
  // group's.
  EXPECT_EQ(g[1].areaSum, 7 * 24);
  EXPECT_EQ(g[3].predCount, 1);

  // Two full-height predecessors stay apart and are chained instead: the
  // left one before the right one, which stays the only predecessor.
  std::vector<ZoningComponent> two = {Word(10, 100, 60, 130), Word(70, 100, 80, 130), Word(90, 100, 150, 130)};
  std::vector<ComponentGroup> h(3);
  BuildComponentGroups(h.data(), two.data(), 3);
  h[2].componentCount = 2;
  // The predecessors are listed right before left, so the chain expected below has to come from
  // their positions and not from the list order.
  h[2].preds[0] = &h[1];
  h[2].preds[1] = &h[0];
  h[2].predCount = 2;
  h[0].next = h[1].next = &h[2];
  EXPECT_EQ(JoinStackedPredecessors(&h[2]), 1);
  EXPECT_EQ(h[0].next, &h[1]);
  EXPECT_EQ(h[1].predCount, 1);
  EXPECT_EQ(h[1].preds[0], &h[0]);
  EXPECT_EQ(h[2].predCount, 1);
  EXPECT_EQ(h[2].preds[0], &h[1]);
  EXPECT_EQ(h[1].lineKind, -1);
  EXPECT_EQ(h[2].lineKind, -1);
}

// ------------------------------------------------------------ line relations

// A component whose group has the given line rectangle.
struct LineComp {
  ComponentGroup g{};
  ZoningComponent c{};
  LineComp(int l, int t, int r, int b, int area = 0) {
    g.lineLeft = l;
    g.lineTop = t;
    g.lineRight = r;
    g.lineBottom = b;
    // An area of 0 means the inclusive box area; any other value overrides it, so a test can
    // choose area ratios that do not follow from the box.
    g.lineArea = area ? area : (r - l + 1) * (b - t + 1);
    g.lineGroupCount = 3;
    // The component points to the group inside the same object, so a LineComp must not be copied
    // or moved: the copy's component would still refer to the original's group.
    c.group = &g;
    c.left = l;
    c.top = t;
    c.right = r;
    c.bottom = b;
    c.width = r - l + 1;
    c.height = b - t + 1;
    c.aspect = static_cast<float>(c.height) / c.width;
  }
};

TEST(LineRelations, Predicates) {
  LineComp a(10, 10, 100, 30), same(10, 10, 100, 30), inner(20, 12, 90, 28), other(200, 10, 300, 30);
  // Equal rectangles count as containment. The result names the outer line: 1 for the first
  // argument, 2 for the second, 0 for neither.
  EXPECT_EQ(LineContains(&a.c, &same.c), 1);
  EXPECT_EQ(LineContains(&a.c, &inner.c), 1);
  EXPECT_EQ(LineContains(&inner.c, &a.c), 2);
  EXPECT_EQ(LineContains(&a.c, &other.c), 0);
  LineComp near(14, 11, 98, 29), deep(30, 14, 80, 26);
  EXPECT_EQ(LineNearlyContains(&a.c, &near.c), 3);
  // The codes run the other way round from LineContains: 2 means that the second line lies in the
  // first, 1 the reverse. Two nearly equal rectangles give 3.
  EXPECT_EQ(LineNearlyContains(&a.c, &deep.c), 2);
  EXPECT_EQ(LineNearlyContains(&deep.c, &a.c), 1);
  EXPECT_EQ(LineNearlyContains(&a.c, &other.c), 0);
  // Vertical overlap of 3 shared rows never counts; 6 rows with centres 5 apart do.
  LineComp low3(10, 28, 100, 48), low(10, 15, 100, 35), lowNear(10, 12, 100, 32);
  EXPECT_EQ(LinesMisaligned(&a.c, &low3.c), 0);
  // The centres are at rows 20 and 25, which is too far apart, while lowNear has its centre at 22
  // and counts as aligned.
  EXPECT_EQ(LinesMisaligned(&a.c, &low.c), 1);
  EXPECT_EQ(LinesMisaligned(&a.c, &lowNear.c), 0);
  // Domination by line area.
  LineComp tiny(10, 10, 14, 14, 20), big(0, 0, 400, 60, 2500), mid(0, 0, 100, 40, 1500);
  // The result is 1 when the second line dominates: its area of 2500 is 125 times the 20 of the
  // first. Against 1500 the ratio is below 2, so neither size nor position matters.
  EXPECT_EQ(LineDominates(&tiny.c, &big.c), 1);
  EXPECT_EQ(LineDominates(&big.c, &tiny.c), 0);
  EXPECT_EQ(LineDominates(&mid.c, &big.c), 0);
  LineComp small(0, 0, 40, 30, 40);
  EXPECT_EQ(LineDominates(&small.c, &big.c), 1) << "between 50 and 100 times: the lower line";
  // The second rectangle covers about half of the first, columns 5 to 9 of 0 to 9, so it passes
  // the 30 percent test and fails the 80 percent one.
  EXPECT_EQ(IntersectionExceeds30Percent(RECT{0, 0, 9, 9}, RECT{5, 0, 20, 9}), 1);
  EXPECT_EQ(IntersectionExceeds80Percent(RECT{0, 0, 9, 9}, RECT{5, 0, 20, 9}), 0);
  EXPECT_EQ(IntersectionExceeds30Percent(RECT{0, 0, 9, 9}, RECT{9, 0, 20, 9}), 0) << "left = right: empty";
  const int32_t x = 3, y = 7;
  EXPECT_EQ(CompareInt(&x, &y), -1);
  EXPECT_EQ(CompareInt(&y, &x), 1);
  EXPECT_EQ(CompareInt(&x, &x), 0);
  EXPECT_EQ(CompareInt(nullptr, &x), 0);
}

TEST(LineRelations, PruneComponentLinks) {
  for (bool landscape : {false, true}) {
    std::vector<ZoningComponent> c(4);
    for (auto& k : c) k = Comp(0, 0, 20, 20);
    // Links are kept in both directions: each next pointer needs a matching predecessor entry and
    // count on the other side. This builds the chain 0, 1, 2, 3.
    for (int i = 0; i < 3; ++i) {
      c[i].nextComponent = &c[i + 1];
      c[i + 1].prevComponents[0] = &c[i];
      c[i + 1].prevCount = 1;
    }
    c[1].textClass = 0;
    c[2].textClass = 0;
    c[3].textClass = 0;
    c[0].textClass = 1;
    // The two runs differ only in page orientation, so the different outcomes below follow from
    // width against height alone.
    PruneComponentLinks(c.data(), 4, landscape ? 800 : 600, landscape ? 600 : 800);
    if (landscape) {
      // Three of four not text, each linked to at least two: text again.
      for (int i = 1; i < 4; ++i) EXPECT_EQ(c[i].textClass, 1);
      EXPECT_EQ(c[0].nextComponent, &c[1]);
    } else {
      for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(c[i].textClass, 0);
        EXPECT_EQ(c[i].nextComponent, nullptr);
        EXPECT_EQ(c[i].prevComponents[0], nullptr);
      }
      // c[0] is text itself, yet it loses its link because the link led to a component that is not
      // text.
      EXPECT_EQ(c[0].nextComponent, nullptr);
      // The predecessor's own count went down: c[0] had none, c[1] lost its
      // link from c[0] and the one it held.
      EXPECT_EQ(c[0].prevCount, -1);
    }
  }
}

TEST(LineRelations, ElevenLinesAboveCountNine) {
  std::vector<ComponentGroup> g(12);
  std::vector<TextLineRecord> lines(12);
  std::vector<ZoningComponent> c(12);
  // Builds a full ring for one line: the line knows its first group, the group its component and
  // its line, the component its group. The three vectors have their final size beforehand, so
  // these addresses hold.
  auto make = [&](int i, int l, int t, int r, int b) {
    c[i] = Comp(l, t, r, b);
    lines[i].left = l;
    lines[i].top = t;
    lines[i].right = r;
    lines[i].bottom = b;
    lines[i].width = r - l + 1;
    lines[i].height = b - t + 1;
    lines[i].componentCount = 3;
    lines[i].firstGroup = &g[i];
    g[i].component = &c[i];
    g[i].line = &lines[i];
    c[i].group = &g[i];
  };
  // Eleven lines side by side, each 10 columns wide with 10 columns between them, all above one
  // wide line that spans columns 0 to 300.
  for (int i = 0; i < 11; ++i) make(i, 10 + 20 * i, 10, 19 + 20 * i, 20);
  make(11, 0, 50, 300, 60);
  Store st(320, 80);
  std::vector<ZoningComponent> seed = {Comp(1, 1, 2, 2)};
  ASSERT_EQ(FileLiveComponents(&st.s, seed.data(), 1), VKIP_OK);  // filled, as after the earlier filings
  ASSERT_EQ(FileLinesByTop(&st.s, lines.data(), 12), VKIP_OK);
  LinkLinesVertically(&st.s, 320, 80);
  const TextLineRecord& below = lines[11];
  // The count stops at 9, but one further slot is still written: each later line overwrites it, so
  // lines[9] is lost and lines[10] stays. Code that loops up to aboveCount does not see that slot.
  EXPECT_EQ(below.aboveCount, 9);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(below.aboveLines[i], &lines[i]) << i;
  EXPECT_EQ(below.aboveLines[9], &lines[10]) << "the last line met";
  for (int i = 0; i < 11; ++i) EXPECT_EQ(lines[i].aboveCount, 0);
}

}  // namespace
