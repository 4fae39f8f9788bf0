// The advanced engine's statistics and quick modes on the components of the
// component pass, linked along rows the way the engine links them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_advanced.h"
#include "vkipcore_zoning_lines.h"
#include "vkipcore_zoning_modes.h"

namespace {

using namespace vkip_zoning;

struct Ink {
  int x0, y0, x1, y1;  // inclusive
  bool outline = false;
};

// Whether r is the traced rectangle of the ink k: the tracer's boxes may
// reach one pixel past the ink on a side.
bool SameRect(const RECT& r, const Ink& k) {
  auto near = [](int a, int b) { return a - b <= 1 && b - a <= 1; };
  return near(r.left, k.x0) && near(r.top, k.y0) && near(r.right, k.x1) && near(r.bottom, k.y1);
}

// The position of the ink's rectangle in a list, or -1.
int IndexOf(const RECT* list, int count, const Ink& k) {
  for (int i = 0; i < count && list; ++i)
    if (SameRect(list[i], k)) return i;
  return -1;
}

// The average box area of what the records or rectangles describe.
int AverageArea(const ZoningComponent* c, int n) {
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += c[i].boxArea;
  return n ? static_cast<int>(sum / n) : 0;
}

// The components of an 8-bit page (white, the rectangles black), filed and
// linked along rows as the engine does before its reduced modes.
class ComponentPage {
 public:
  ComponentPage(int width, int height, const std::vector<Ink>& ink)
      : page_(vkiptest::MakeBitmap(width, height, 8, [&](int x, int y) -> uint64_t {
          for (const Ink& r : ink) {
            if (x < r.x0 || x > r.x1 || y < r.y0 || y > r.y1) continue;
            if (!r.outline || x == r.x0 || x == r.x1 || y == r.y0 || y == r.y1) return 0;
          }
          return 255;
        })),
        cells_(static_cast<size_t>((width + 15) / 16) * ((height + 15) / 16), 0) {
    PreparePageGridContext(&context_, width, height, cells_.data());
    EXPECT_EQ(BuildZoningComponents(page_.get(), &context_, {}, &pass_), VKIP_OK);
    EXPECT_EQ(CreateComponentBuckets(&store_, width, height), VKIP_OK);
    EXPECT_EQ(FileTextSizedComponents(&store_, pass_.components, pass_.count, 1, 1), VKIP_OK);
    int unused = 0;
    LinkComponentsAlongRows(&store_, width, height, &unused);
  }
  ~ComponentPage() {
    ReleaseComponentBuckets(&store_);
    FreeZoningComponentOutputs(&pass_);
  }
  BitmapRecord* page() { return page_.get(); }
  ZoningComponent* components() { return pass_.components; }
  int count() const { return pass_.count; }
  // The index of the component traced from the rectangle r, or -1.
  int Find(const Ink& r) const {
    for (int i = 0; i < pass_.count; ++i) {
      const ZoningComponent& c = pass_.components[i];
      if (SameRect(RECT{c.left, c.top, c.right, c.bottom}, r)) return i;
    }
    return -1;
  }

 private:
  vkiptest::BitmapHolder page_;
  std::vector<uint8_t> cells_;
  PageGridContext context_{};
  ZoningComponentPass pass_{};
  ComponentBuckets store_{};
};


// A word of four letters on one row, then a lone mark far below it.
const std::vector<Ink> kWordAndMark = {{100, 100, 111, 115}, {116, 100, 127, 115}, {132, 100, 143, 115},
                                       {148, 100, 159, 115}, {400, 300, 419, 319}};

TEST(ZoningModes, StatisticsCountChainsLinksAndAreas) {
  ComponentPage p(600, 400, kWordAndMark);
  ASSERT_EQ(p.count(), 5);
  for (const Ink& k : kWordAndMark) ASSERT_GE(p.Find(k), 0);
  ASSERT_NE(p.components()[p.Find(kWordAndMark[0])].nextComponent, nullptr);

  const long before = VkbLiveAllocations();
  int n = -1, a = -1, b = -1, average = -1;
  RECT* rects = static_cast<RECT*>(VK_ALLOC(3, sizeof(RECT)));  // a previous list is released
  ASSERT_EQ(RunZoningStatisticsMode(p.components(), p.count(), &n, &a, &b, &average, &rects), VKIP_OK);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(a, 1);  // the word's first letter starts the only chain
  EXPECT_EQ(b, 3);  // the letters a link points at
  EXPECT_EQ(average, AverageArea(p.components(), 5));
  EXPECT_GT(average, 200);
  ASSERT_NE(rects, nullptr);
  for (int i = 0; i < n; ++i) {
    const ZoningComponent& c = p.components()[i];
    EXPECT_TRUE(rects[i].left == c.left && rects[i].top == c.top && rects[i].right == c.right &&
                rects[i].bottom == c.bottom)
        << i;
  }
  VK_FREE(rects);
  EXPECT_EQ(VkbLiveAllocations(), before);

  // The counts are a pair: with one pointer missing neither is written.
  a = -1;
  ASSERT_EQ(RunZoningStatisticsMode(p.components(), p.count(), nullptr, &a, nullptr, nullptr, nullptr), VKIP_OK);
  EXPECT_EQ(a, -1);

  // A failed list allocation leaves null; the statistics still stand.
  rects = nullptr;
  n = -1;
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  const int r = RunZoningStatisticsMode(p.components(), p.count(), &n, &a, &b, &average, &rects);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(r, VKIP_OK);
  EXPECT_EQ(rects, nullptr);
  EXPECT_EQ(n, 5);
}

TEST(ZoningModes, EmptyPageGivesZerosAndNull) {
  ComponentPage p(300, 200, {});
  ASSERT_EQ(p.count(), 0);
  int n = -1, a = -1, b = -1, average = -1;
  RECT* rects = nullptr;
  ASSERT_EQ(RunZoningStatisticsMode(p.components(), 0, &n, &a, &b, &average, &rects), VKIP_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(average, 0);
  EXPECT_EQ(rects, nullptr);

  VEXAZONEDATA* zones = reinterpret_cast<VEXAZONEDATA*>(1);
  RECT *big = nullptr, *small = reinterpret_cast<RECT*>(1);
  int* lengths = nullptr;
  int chains = -1, bigCount = -1, links = -1;
  n = average = -1;
  ASSERT_EQ(RunZoningQuickMode(p.page(), p.page(), p.components(), 0, kZoneKeepPage, &zones, &n, &chains, &bigCount,
                               &small, &average, &big, &links, &lengths),
            VKIP_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(average, 0);
  EXPECT_EQ(chains, 0);
  EXPECT_EQ(bigCount, 0);
  EXPECT_EQ(links, 0);
  EXPECT_EQ(zones, nullptr);
  EXPECT_EQ(small, nullptr);
  EXPECT_EQ(big, nullptr);
  EXPECT_EQ(lengths, nullptr);
}

// What the quick mode hands back, owned by the test.
struct QuickResult {
  int code = 0;
  VEXAZONEDATA* zones = nullptr;
  int n = -1, chains = -1, bigCount = -1, average = -1, links = -1;
  RECT *small = nullptr, *big = nullptr;
  int* lengths = nullptr;
  ~QuickResult() { Release(); }
  // The records free as zones, the lists with the kernel's free.
  void Release() {
    if (zones) V_FreeZoneData(zones, n);
    if (small) VK_FREE(small);
    if (big) VK_FREE(big);
    if (lengths) VK_FREE(lengths);
    zones = nullptr;
    small = big = nullptr;
    lengths = nullptr;
  }
  int SmallCount() const {
    int k = 0;
    while (k < n && (small[k].right != 0 || small[k].bottom != 0)) ++k;
    return k;
  }
};

void RunQuick(ComponentPage& p, uint32_t options, QuickResult* q) {
  q->code = RunZoningQuickMode(p.page(), p.page(), p.components(), p.count(), options | kZoneKeepPage, &q->zones,
                               &q->n, &q->chains, &q->bigCount, &q->small, &q->average, &q->big, &q->links,
                               &q->lengths);
}

TEST(ZoningModes, QuickHeightThresholdFollowsTheShorterSide) {
  struct Case {
    int width, height, threshold;
  } cases[] = {{999, 1200, 6}, {1200, 1000, 9}, {1299, 1400, 9}, {1300, 1400, 10}};
  for (const Case& k : cases) {
    // Two lone marks traced T and T + 1 high (the tracer's box takes one
    // row more than the ink), far apart.
    const int t = k.threshold;
    const Ink low{100, 100, 119, 100 + t - 2}, tall{500, 600, 519, 600 + t - 1};
    ComponentPage p(k.width, k.height, {low, tall});
    ASSERT_EQ(p.count(), 2) << k.width;
    ASSERT_EQ(p.components()[p.Find(low)].height, t);
    ASSERT_EQ(p.components()[p.Find(tall)].height, t + 1);
    QuickResult q;
    RunQuick(p, 0, &q);
    ASSERT_EQ(q.code, VKIP_OK);
    ASSERT_EQ(q.SmallCount(), 1) << k.width;
    EXPECT_TRUE(SameRect(q.small[0], low)) << k.width;
    ASSERT_EQ(q.bigCount, 1) << k.width;
    EXPECT_TRUE(SameRect(q.big[0], tall)) << k.width;
    EXPECT_EQ(q.chains, 0);
    EXPECT_EQ(q.links, 0);
  }
}

TEST(ZoningModes, QuickListsChainsAndZoneRecords) {
  std::vector<Ink> ink = kWordAndMark;
  ink.push_back({100, 300, 102, 302});  // a speck: list C
  ComponentPage p(600, 400, ink);
  ASSERT_EQ(p.count(), 6);
  const long before = VkbLiveAllocations();
  {
    QuickResult q;
    RunQuick(p, 0, &q);
    ASSERT_EQ(q.code, VKIP_OK);
    EXPECT_EQ(q.n, 6);
    EXPECT_EQ(q.chains, 1);
    ASSERT_NE(q.lengths, nullptr);
    EXPECT_EQ(q.lengths[0], 4);
    EXPECT_EQ(q.lengths[1], 0);
    // The chain start, its three followers and the lone mark.
    EXPECT_EQ(q.bigCount, 5);
    EXPECT_EQ(q.links, 4);
    EXPECT_EQ(q.SmallCount(), 1);
    EXPECT_TRUE(SameRect(q.small[0], ink[5]));
    EXPECT_EQ(p.components()[p.Find(ink[0])].groupKind, 1);
    EXPECT_EQ(q.average, AverageArea(p.components(), 6));
    ASSERT_NE(q.zones, nullptr);
    for (int i = 0; i < q.n; ++i) {
      const VEXAZONEDATA& z = q.zones[i];
      const ZoningComponent& c = p.components()[i];
      EXPECT_EQ(z._size, VKIP_ZONE_DATA_SIZE);
      EXPECT_EQ(z._index, i);
      EXPECT_EQ(z._zoneType, VKIP_ZONE_GRAPHIC);
      EXPECT_EQ(z._typeData, nullptr);
      EXPECT_TRUE(z._location.left == c.left && z._location.top == c.top && z._location.right == c.right &&
                  z._location.bottom == c.bottom);
    }
  }
  EXPECT_EQ(VkbLiveAllocations(), before);

  // A chain start whose next component is not taller than T goes to no list.
  {
    ZoningComponent* start = &p.components()[p.Find(ink[0])];
    const int savedHeight = start->nextComponent->height;
    start->nextComponent->height = 6;
    QuickResult q;
    RunQuick(p, 0, &q);
    start->nextComponent->height = savedHeight;
    EXPECT_EQ(q.chains, 0);
    EXPECT_EQ(q.bigCount, 1 + 3 - 1);  // the mark and the two taller followers
    EXPECT_EQ(q.SmallCount(), 2);
  }

  // Output pointers left null: nothing written, nothing leaked.
  int n = -1;
  EXPECT_EQ(RunZoningQuickMode(p.page(), p.page(), p.components(), p.count(), kZoneKeepPage, nullptr, &n, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            VKIP_OK);
  EXPECT_EQ(n, 6);
  EXPECT_EQ(VkbLiveAllocations(), before);
}

TEST(ZoningModes, QuickDensityTestDropsFaintLoneComponents) {
  // A one-pixel outline of 30 x 30: 116 ink pixels, below 4 x 30 and at a
  // density of 0.14.
  const Ink outline{100, 100, 129, 129, true}, solid{300, 100, 329, 129};
  ComponentPage p(600, 400, {outline, solid});
  ASSERT_EQ(p.count(), 2);
  for (uint32_t options : {0u, static_cast<uint32_t>(kZoneQuickDensity)}) {
    QuickResult q;
    RunQuick(p, options, &q);
    ASSERT_EQ(q.code, VKIP_OK);
    ASSERT_EQ(q.bigCount, options ? 1 : 2) << options;
    EXPECT_GE(IndexOf(q.big, q.bigCount, solid), 0) << options;
    EXPECT_EQ(IndexOf(q.big, q.bigCount, outline) >= 0, options == 0) << options;
  }
}

TEST(ZoningModes, QuickReplacesTheCallersPageUnlessKept) {
  ComponentPage p(300, 200, kWordAndMark);
  for (uint32_t options : {0u, static_cast<uint32_t>(kZoneKeepPage)}) {
    auto caller = vkiptest::MakeBitmap(300, 200, 1, [](int, int) -> uint64_t { return 1; });
    int n = 0;
    ASSERT_EQ(RunZoningQuickMode(caller.get(), p.page(), p.components(), p.count(), options, nullptr, &n, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              VKIP_OK);
    if (options) {
      EXPECT_EQ(caller->bitDepth, 1);
    } else {
      ASSERT_EQ(caller->bitDepth, 8);
      EXPECT_EQ(vkiptest::PixelValue(*caller, 100, 100), 0u);
      EXPECT_EQ(vkiptest::PixelValue(*caller, 99, 100), 255u);
    }
  }
}

TEST(ZoningModes, QuickAllocationFailures) {
  ComponentPage p(300, 200, kWordAndMark);
  const long before = VkbLiveAllocations();
  // Each allocation in turn: the lists, the page copy and the zone records.
  for (int k = 1;; ++k) {
    auto caller = vkiptest::MakeBitmap(300, 200, 1, [](int, int) -> uint64_t { return 1; });
    const long callerBlocks = VkbLiveAllocations();
    QuickResult q;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, k);
    q.code = RunZoningQuickMode(caller.get(), p.page(), p.components(), p.count(), 0, &q.zones, &q.n, &q.chains,
                                &q.bigCount, &q.small, &q.average, &q.big, &q.links, &q.lengths);
    const bool reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= k;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    if (!reached) {
      EXPECT_EQ(q.code, VKIP_OK);
      break;
    }
    EXPECT_LT(q.code, 0) << k;
    EXPECT_EQ(q.zones, nullptr) << k;
    if (q.code != VKIP_OK && q.big == nullptr) {
      EXPECT_EQ(VkbLiveAllocations(), callerBlocks) << k;  // the lists failed: nothing kept
    }
    if (caller->bitDepth == 1) {
      EXPECT_EQ(vkiptest::PixelValue(*caller, 100, 100), 1u) << k;  // untouched when not replaced
    }
    ASSERT_LT(k, 50);
  }
  EXPECT_EQ(VkbLiveAllocations(), before);
}

}  // namespace

// ---------------------------------------------------------------- through the engine

namespace engine {

// A white 1-bit page with the rectangles black.
vkiptest::BitmapHolder InkPage(int width, int height, const std::vector<Ink>& ink) {
  vkiptest::BitmapSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bits = 1;
  spec.dpi = 300;
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    for (const Ink& r : ink)
      if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return 0;
    return 1;
  });
}

TEST(ZoningModesContract, QuickModeThroughTheEngine) {
  struct Page {
    int width, height, threshold;
  } pages[] = {{999, 1400, 6}, {1000, 1400, 9}, {1300, 1400, 10}};
  for (const Page& pg : pages) {
    const int t = pg.threshold;
    // A word of four letters, a lone mark T high and one T + 1 high.
    const std::vector<Ink> ink = {{100, 100, 111, 123}, {116, 100, 127, 123}, {132, 100, 143, 123},
                                  {148, 100, 159, 123}, {300, 500, 319, 500 + t - 2}, {600, 800, 619, 800 + t - 1}};
    for (uint32_t options : {0x10008001u, 0x90008001u, 0x12008001u, 0x92008001u}) {
      SCOPED_TRACE(testing::Message() << pg.width << " x " << pg.height << " options 0x" << std::hex << options);
      auto page = InkPage(pg.width, pg.height, ink);
      const long before = VkbLiveAllocations();
      QuickResult q;
      q.code = vkip_zoning::AutoZoneAdvanced(page.get(), &q.zones, &q.n, options, nullptr, nullptr, &q.chains,
                                             &q.bigCount, &q.small, &q.average, nullptr, &q.big, &q.links,
                                             &q.lengths, nullptr);
      ASSERT_EQ(q.code, VKIP_OK);
      ASSERT_EQ(q.n, 6);
      EXPECT_EQ(IndexOf(q.small, q.SmallCount(), ink[4]), 0);  // height T: small
      EXPECT_EQ(q.SmallCount(), 1);
      EXPECT_GE(IndexOf(q.big, q.bigCount, ink[5]), 0);  // T + 1: kept
      EXPECT_EQ(q.chains, 1);
      ASSERT_NE(q.lengths, nullptr);
      EXPECT_EQ(q.lengths[0], 4);
      EXPECT_EQ(q.bigCount, 5);
      EXPECT_EQ(q.links, 4);
      // The average box area is that of the records' rectangles.
      long sum = 0;
      for (int i = 0; i < q.n; ++i) {
        const RECT& r = q.zones[i]._location;
        sum += long(r.right - r.left + 1) * (r.bottom - r.top + 1);
      }
      EXPECT_EQ(q.average, sum / q.n);
      // The caller's page: the engine's 8-bit working page, or kept 1-bit.
      EXPECT_EQ(page->bitDepth, (options & 0x80000000u) ? 1 : 8);
      EXPECT_EQ(vkiptest::PixelValue(*page, 100, 100), 0u);  // ink stays ink either way
      q.Release();
      EXPECT_EQ(VkbLiveAllocations(), before);
    }
  }
}

TEST(ZoningModesContract, StatisticsThroughTheEngine) {
  auto page = InkPage(600, 400, kWordAndMark);
  int n = -1, a = -1, b = -1, average = -1;
  RECT* list = nullptr;
  ASSERT_EQ(vkip_zoning::AutoZoneAdvanced(page.get(), nullptr, &n, 0x11008001u, nullptr, nullptr, &a, &b, nullptr,
                                          &average, nullptr, &list, nullptr, nullptr, nullptr),
            VKIP_OK);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 3);
  ASSERT_NE(list, nullptr);
  long sum = 0;
  for (const Ink& k : kWordAndMark) EXPECT_GE(IndexOf(list, n, k), 0);
  for (int i = 0; i < n; ++i) sum += long(list[i].right - list[i].left + 1) * (list[i].bottom - list[i].top + 1);
  EXPECT_EQ(average, sum / n);
  VK_FREE(list);
  EXPECT_EQ(page->bitDepth, 1);
}

}  // namespace engine
