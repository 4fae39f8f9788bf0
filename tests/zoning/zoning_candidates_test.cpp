// Check-box and graphic candidates of the advanced engine on hand-built
// components, candidates, tables and underlines.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_candidates.h"

namespace {

using namespace vkip_zoning;

CheckBoxRecord Box(int l, int t, int r, int b) {
  CheckBoxRecord x{};
  x.left = l;
  x.top = t;
  x.right = r;
  x.bottom = b;
  return x;
}

// A component with the fields the searches read (inclusive sides).
ZoningComponent Comp(int left, int top, int w, int h) {
  ZoningComponent c{};
  c.left = left;
  c.top = top;
  c.right = left + w - 1;
  c.bottom = top + h - 1;
  c.width = w;
  c.height = h;
  c.boxArea = w * h;
  c.aspect = static_cast<float>(h) / static_cast<float>(w);
  c.inkCount = w * h;
  c.textClass = 1;
  return c;
}

// A bucket store of the page with the components filed by top.
struct Store {
  ComponentBuckets s{};
  Store(int W, int H, std::vector<ZoningComponent>& c) {
    EXPECT_EQ(CreateComponentBuckets(&s, W, H), VKIP_OK);
    EXPECT_EQ(FileLiveComponents(&s, c.data(), static_cast<int>(c.size())), VKIP_OK);
  }
  ~Store() { ReleaseComponentBuckets(&s); }
};

struct Sources {
  std::vector<CheckBoxRecord> k[4];
  CheckBoxSources view() const {
    return CheckBoxSources{k[0].data(), static_cast<int32_t>(k[0].size()), k[1].data(),
                           static_cast<int32_t>(k[1].size()), k[2].data(), static_cast<int32_t>(k[2].size()),
                           k[3].data(), static_cast<int32_t>(k[3].size())};
  }
};

std::vector<int> Rejected(const CheckBoxList& l) {
  std::vector<int> r;
  for (int i = 0; i < l.count; ++i) r.push_back(l.records[i].isRejected);
  return r;
}

TEST(CheckBoxCandidates, GatheringAndDuplicates) {
  struct Case {
    const char* name;
    std::vector<CheckBoxRecord> k0, k1, k2, k3;
    int W, H;
    std::vector<int> kinds, rejected;
  };
  const CheckBoxRecord a = Box(100, 100, 119, 119), aNear = Box(102, 102, 121, 121);
  const CheckBoxRecord half1 = Box(0, 0, 9, 9), half2 = Box(5, 0, 14, 9);  // share 5 x 10 of 100
  const Case cases[] = {
      {"ruled-table one withdrawn (second)", {}, {a}, {aNear}, {}, 1000, 1000, {1, 2}, {0, 1}},
      {"ruled-table one withdrawn (first)", {}, {a}, {}, {aNear}, 1000, 1000, {1, 3}, {0, 1}},
      {"table-area box beats a ruled one", {a}, {}, {aNear}, {}, 1000, 1000, {0, 2}, {0, 1}},
      {"one producer's two boxes both stay", {}, {a, aNear}, {}, {}, 1000, 1000, {1, 1}, {0, 0}},
      {"table-area and component copies: the later withdrawn", {a}, {aNear}, {}, {}, 1000, 1000, {0, 1}, {0, 1}},
      {"two ruled-table producers: the later withdrawn", {Box(600, 600, 620, 620)}, {}, {a}, {aNear}, 1000, 1000,
       {0, 2, 3}, {0, 0, 1}},
      {"exactly half is no duplicate", {}, {half1}, {half2}, {}, 1000, 1000, {1, 2}, {0, 0}},
      {"two ruled-table boxes alone are dropped", {}, {}, {a}, {Box(300, 300, 320, 320)}, 1000, 1000, {}, {}},
      {"three ruled-table boxes are kept", {}, {}, {a, Box(300, 300, 320, 320)}, {Box(500, 5, 520, 25)}, 1000, 1000,
       {2, 2, 3}, {0, 0, 0}},
      {"a narrow page keeps them", {}, {}, {a}, {Box(150, 300, 170, 320)}, 200, 1000, {2, 3}, {0, 0}},
  };
  for (const Case& c : cases) {
    Sources s;
    s.k[0] = c.k0;
    s.k[1] = c.k1;
    s.k[2] = c.k2;
    s.k[3] = c.k3;
    CheckBoxList list;
    ASSERT_EQ(GatherCheckBoxCandidates(s.view(), c.W, c.H, &list), VKIP_OK) << c.name;
    RejectDuplicateCheckBoxes(&list);
    std::vector<int> kinds;
    for (int i = 0; i < list.count; ++i) kinds.push_back(list.records[i].kind);
    EXPECT_EQ(kinds, c.kinds) << c.name;
    EXPECT_EQ(Rejected(list), c.rejected) << c.name;
    VK_FREE(list.records);
  }
}

TEST(CheckBoxCandidates, SimilarSquaresAreCappedAndTakenOnce) {
  const int W = 2000, H = 2000;
  // 120 squares of the box's size on its row (distinct lefts), and two
  // candidates sharing them.
  std::vector<ZoningComponent> c;
  for (int k = 0; k < 120; ++k) c.push_back(Comp(130 + 5 * k, 100, 20, 20));
  Store store(W, H, c);
  Sources s;
  s.k[1] = {Box(100, 100, 119, 119), Box(100, 102, 119, 121)};
  CheckBoxList list;
  ASSERT_EQ(GatherCheckBoxCandidates(s.view(), W, H, &list), VKIP_OK);
  EXPECT_EQ(AppendSimilarSquares(&list, &store.s, W, H), 100);
  ASSERT_EQ(list.count, 102);
  int taken = 0;
  for (const ZoningComponent& z : c) taken += z.isCheckBox;
  EXPECT_EQ(taken, 100);
  for (int i = 2; i < list.count; ++i) EXPECT_EQ(list.records[i].kind, 4);
  // Found left to right.
  EXPECT_EQ(list.records[2].left, 130);
  EXPECT_EQ(list.records[101].left, 130 + 5 * 99);
  VK_FREE(list.records);

  // Shape and size filters: a tall one, a small one and one touching the box
  // are not taken; a square in the column band below is.
  std::vector<ZoningComponent> d = {Comp(200, 100, 20, 30), Comp(250, 100, 10, 10), Comp(119, 100, 20, 20),
                                    Comp(102, 400, 20, 20)};
  Store store2(W, H, d);
  s.k[1] = {Box(100, 100, 119, 119)};
  ASSERT_EQ(GatherCheckBoxCandidates(s.view(), W, H, &list), VKIP_OK);
  EXPECT_EQ(AppendSimilarSquares(&list, &store2.s, W, H), 1);
  ASSERT_EQ(list.count, 2);
  EXPECT_EQ(list.records[1].top, 400);
  VK_FREE(list.records);
}

TEST(CheckBoxCandidates, BandTestAtThePageBottom) {
  // A 20-pixel box ending on the last row: its band is that row alone. Two
  // text-sized components there reject it; one tall component does not.
  const int W = 300, H = 100;
  for (const bool twoSmall : {true, false}) {
    std::vector<ZoningComponent> c;
    if (twoSmall) {
      c = {Comp(5, 99, 4, 1), Comp(15, 99, 4, 1)};
    } else {
      c = {Comp(5, 99, 4, 1), Comp(15, 60, 4, 40)};
    }
    Store store(W, H, c);
    Sources s;
    s.k[1] = {Box(10, 80, 29, 99)};
    CheckBoxList list;
    ASSERT_EQ(GatherCheckBoxCandidates(s.view(), W, H, &list), VKIP_OK);
    RejectCheckBoxesOverText(&list, &store.s);
    EXPECT_EQ(list.records[0].isRejected, twoSmall ? 1 : 0);
    VK_FREE(list.records);
  }
}

TEST(CheckBoxCandidates, OutputOnlyWithTheCheckBoxSwitch) {
  const int W = 400, H = 400;
  auto page = vkiptest::MakeBitmap(W, H, 8, [](int, int) -> uint64_t { return 255; });
  std::vector<ZoningComponent> c;
  Store store(W, H, c);
  Sources s;
  s.k[1] = {Box(100, 100, 119, 119)};
  s.k[2] = {Box(102, 102, 121, 121), Box(300, 300, 319, 319)};
  for (const int options : {0, 0x10000}) {
    RECT* out = nullptr;
    int count = -7;
    ASSERT_EQ(BuildCheckBoxCandidates(s.view(), &store.s, W, H, page.get(), nullptr, 0, options, &out, &count),
              VKIP_OK);
    if (options == 0) {
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(count, -7);
    } else {
      ASSERT_EQ(count, 2);
      EXPECT_EQ(out[0].left, 100);
      EXPECT_EQ(out[1].left, 300);
    }
    VK_FREE(out);
  }
}

TEST(CheckBoxCandidates, FaultSweepLeavesNothing) {
  const int W = 400, H = 400;
  std::vector<ZoningComponent> seed;
  for (int k = 0; k < 5; ++k) seed.push_back(Comp(150 + 25 * k, 100, 20, 20));
  Sources s;
  s.k[1] = {Box(100, 100, 119, 119)};
  s.k[0] = {Box(300, 300, 319, 319)};
  bool reached = true;
  for (long n = 1; reached && n < 200; ++n) {
    auto c = seed;
    Store store(W, H, c);
    auto page = vkiptest::MakeBitmap(W, H, 8, [](int, int) -> uint64_t { return 255; });
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    RECT* out = nullptr;
    int count = -7;
    const int rc = BuildCheckBoxCandidates(s.view(), &store.s, W, H, page.get(), nullptr, 0, 0x10000, &out, &count);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_TRUE(rc == VKIP_OK || rc == VKIP_ERR_FAIL) << n;
    if (rc != VKIP_OK || !out) {
      EXPECT_EQ(count, -7) << n;
    }
    if (rc != VKIP_OK) {
      EXPECT_EQ(out, nullptr) << n;
    }
    VK_FREE(out);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  EXPECT_FALSE(reached);
}

/* ===================== graphics ===================== */

TEST(GraphicCandidates, RepeatedSquaresBecomeNonText) {
  // Heights of at least 5 % of the longer side (2000): 100 and more.
  for (const int n : {20, 21}) {
    std::vector<ZoningComponent> c;
    for (int k = 0; k < n; ++k) c.push_back(Comp(10 + 130 * (k % 10), 10 + 130 * (k / 10), 100, 100));
    c.push_back(Comp(10, 1000, 104, 103));  // within 5 % of the height, near-square
    c.push_back(Comp(300, 1000, 100, 120)); // not near-square
    c.push_back(Comp(600, 1000, 90, 90));   // too far in height
    MarkRepeatedSquares(c.data(), static_cast<int>(c.size()), 1500, 2000);
    const bool marked = n == 21;
    for (int k = 0; k <= n; ++k) {
      EXPECT_EQ(c[k].textClass, marked ? 0 : 1) << n << " " << k;
      EXPECT_EQ(c[k].isLarge, marked ? 1 : 0) << n << " " << k;
    }
    EXPECT_EQ(c[n + 1].textClass, 1);
    EXPECT_EQ(c[n + 2].textClass, 1);
  }
}

TEST(GraphicCandidates, CandidatesTablesAndUnderlines) {
  const int W = 1000, H = 1000;
  std::vector<ZoningComponent> c = {Comp(100, 100, 300, 200), Comp(500, 500, 50, 50), Comp(600, 100, 100, 100),
                                    Comp(0, 0, 1000, 900)};
  c[0].isLarge = 1;
  c[1].isSparsePair = 1;
  c[2].isLarge = 1;
  c[2].isMerged = 1;  // merged away: no candidate
  c[3].isLarge = 1;   // taller than 0.8 H: keeps its underlines
  auto table = [](int l, int t, int r, int b, int cells) {
    RuledTable x{};
    x.absorbedBy = -1;
    x.left = l;
    x.top = t;
    x.right = r;
    x.bottom = b;
    x.cellCount = cells;
    return x;
  };
  auto tableBitmap = vkiptest::MakeBitmap(W, H, 8, [](int, int) -> uint64_t { return 0; });
  UnderlineList underlines;
  vkip::InitUnderlineList(&underlines);
  ASSERT_EQ(vkip::AppendUnderline(&underlines, RECT{150, 298, 250, 300}, 0), VKIP_OK);   // across graphic 0's bottom
  ASSERT_EQ(vkip::AppendUnderline(&underlines, RECT{150, 950, 250, 952}, 0), VKIP_OK);   // free
  ASSERT_EQ(vkip::AppendUnderline(&underlines, RECT{610, 150, 690, 152}, 1), VKIP_OK);   // on the merged one
  for (const int options : {0x2, 0x400002}) {
    auto comps = c;
    std::vector<RuledTable> tables = {table(150, 150, 250, 250, 1), table(150, 150, 250, 250, 4),
                                      table(50, 50, 250, 250, 1)};
    int T = 3;
    ZoneCandidate* g = nullptr;
    int n = -1;
    ASSERT_EQ(BuildGraphicCandidates(comps.data(), static_cast<int>(comps.size()), nullptr, W, H, options,
                                     tables.data(), 3, &T, tableBitmap.get(), &underlines, &g, &n),
              VKIP_OK);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(g[0].left, 100);
    EXPECT_EQ(g[0].lineHeight, 200);
    EXPECT_EQ(g[0].width, 300);
    EXPECT_EQ(g[1].left, 500);
    EXPECT_EQ(g[2].left, 0);
    EXPECT_EQ(comps[2].isGraphicCandidate, 0);
    const bool merge = options & 0x400000;
    // Only the one-cell table lying inside a graphic is dropped.
    EXPECT_EQ(tables[0].dropped, merge ? 1 : 0);
    EXPECT_EQ(tables[1].dropped, 0);
    EXPECT_EQ(tables[2].dropped, merge ? 1 : 0);  // inside the page-sized graphic
    EXPECT_EQ(T, merge ? 1 : 3);
    EXPECT_EQ(vkiptest::PixelValue(*tableBitmap, 200, 200), merge ? 255u : 0u);
    VK_FREE(g);
  }
  std::vector<int> removed;
  for (UnderlineNode* u = &underlines.first; u != underlines.cursor; u = u->next) removed.push_back(u->removed);
  EXPECT_EQ(removed, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(underlines.liveCount, 2);
  vkip::ReleaseUnderlineList(&underlines);

  // Without 0x2 there are no candidates.
  ZoneCandidate* g = reinterpret_cast<ZoneCandidate*>(1);
  int n = -1;
  ASSERT_EQ(BuildGraphicCandidates(c.data(), static_cast<int>(c.size()), nullptr, W, H, 0, nullptr, 0, nullptr, nullptr,
                                   nullptr, &g, &n),
            VKIP_OK);
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(n, 0);
}

TEST(GraphicCandidates, FaultSweepWritesNoCandidates) {
  std::vector<ZoningComponent> seed;
  for (int k = 0; k < 25; ++k) seed.push_back(Comp(10 + 130 * (k % 10), 10 + 130 * (k / 10), 100, 100));
  bool reached = true;
  for (long n = 1; reached && n < 50; ++n) {
    auto c = seed;
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    ZoneCandidate* g = nullptr;
    int count = -1;
    const int rc = BuildGraphicCandidates(c.data(), 25, nullptr, 1500, 2000, 0x2, nullptr, 0, nullptr, nullptr,
                                          nullptr, &g, &count);
    reached = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    // The histogram's failure skips the rule; the candidates' failure is -1.
    if (n == 1) {
      EXPECT_EQ(rc, VKIP_OK);
    }
    if (n == 2) {
      EXPECT_EQ(rc, VKIP_ERR_FAIL);
    }
    if (rc != VKIP_OK) {
      EXPECT_EQ(g, nullptr);
      EXPECT_EQ(count, 0);
    }
    VK_FREE(g);
    EXPECT_EQ(VkbLiveAllocations(), live) << n;
  }
  EXPECT_FALSE(reached);
}

ZoneCandidate Graphic(int l, int t, int r, int b) {
  ZoneCandidate z{};
  z.left = l;
  z.top = t;
  z.right = r;
  z.bottom = b;
  z.lineHeight = b - t + 1;
  z.width = r - l + 1;
  return z;
}

// A 1-bit page (0 ink) with a horizontal gradient dithered in [x0, x1] x
// [y0, y1], dark on the left, fading to about one pixel in 16 on the right;
// and, when asked, text-like word blocks on lines with gaps between them.
// With bits 8 the same page in grey (0 ink, 255 paper).
vkiptest::BitmapHolder DitheredPage(int W, int H, int x0, int y0, int x1, int y1, int wordsAt, int bits = 1) {
  const uint64_t paper = bits == 1 ? 1 : 255;
  return vkiptest::MakeBitmap(W, H, bits, [=](int x, int y) -> uint64_t {
    if (x >= x0 && x <= x1 && y >= y0 && y <= y1) {
      const int v = 240 * (x - x0) / (x1 - x0 + 1);  // 0 .. 239
      return (((x * 7 + y * 13) % 16) * 16 >= v) ? 0 : paper;
    }
    // Words of 30 x 18 pixels, 8 apart, on lines 30 apart.
    if (wordsAt >= 0 && x >= wordsAt && x < wordsAt + 300 && (y - y0) % 30 < 18 && (x - wordsAt) % 38 < 30) return 0;
    return paper;
  });
}

TEST(GraphicCandidates, GrowOverTheLightPartOfADither) {
  const int W = 1600, H = 1200;  // a 10-pixel step
  struct Case {
    const char* name;
    int wordsAt;                     // text blocks beside the picture, or -1
    std::vector<ZoneCandidate> in;   // the candidates
    std::vector<ZoneCandidate> out;  // after the growth
  };
  // The picture spans [200, 899] x [300, 699]; the dense part holds the
  // traced components.
  const Case cases[] = {
      {"the dense half grows over the light half", -1, {Graphic(200, 300, 560, 699)}, {Graphic(200, 300, 899, 699)}},
      {"two parts of one picture become one", -1, {Graphic(200, 300, 450, 699), Graphic(600, 300, 700, 500)},
       {Graphic(200, 300, 899, 699)}},
      {"text lines 5 pixels beside stay out", 905, {Graphic(200, 300, 560, 699)}, {Graphic(200, 300, 899, 699)}},
      {"a candidate inside grows out on every side", -1, {Graphic(403, 405, 597, 601)},
       {Graphic(200, 300, 899, 699)}},
      {"a candidate on white paper keeps its place", -1, {Graphic(1000, 800, 1100, 900)},
       {Graphic(1000, 800, 1100, 900)}},
  };
  for (const Case& c : cases) {
    auto page = DitheredPage(W, H, 200, 300, 899, 699, c.wordsAt);
    std::vector<ZoneCandidate> g = c.in;
    g.push_back(ZoneCandidate{});
    int n = static_cast<int>(c.in.size());
    ASSERT_EQ(GrowGraphicsOverDither(page.get(), W, H, g.data(), &n), VKIP_OK) << c.name;
    ASSERT_EQ(n, static_cast<int>(c.out.size())) << c.name;
    // The light edge is reached to within a few pixels (the last strip
    // may hold too little of it), and never passed.
    for (int i = 0; i < n; ++i) {
      const ZoneCandidate &a = g[static_cast<size_t>(i)], &e = c.out[static_cast<size_t>(i)];
      EXPECT_EQ((std::vector<int>{a.left, a.top, a.bottom}), (std::vector<int>{e.left, e.top, e.bottom})) << c.name;
      EXPECT_LE(a.right, e.right) << c.name;
      EXPECT_GE(a.right, e.right - 4) << c.name;
      EXPECT_EQ(a.lineHeight, a.bottom - a.top + 1) << c.name;
      EXPECT_EQ(a.width, a.right - a.left + 1) << c.name;
    }
    // The 1-bit page is read a byte at a time, the grey one a sample at a
    // time: the same page grows the same, also with the picture and the
    // words off the byte edges.
    for (int shift : {0, 3}) {
      const int x0 = 200 + shift, x1 = 899 - shift, words = c.wordsAt >= 0 ? c.wordsAt - shift : -1;
      auto bits = DitheredPage(W, H, x0, 300 + shift, x1, 699 - shift, words);
      auto grey = DitheredPage(W, H, x0, 300 + shift, x1, 699 - shift, words, 8);
      std::vector<ZoneCandidate> a = c.in, b = c.in;
      a.push_back(ZoneCandidate{});
      b.push_back(ZoneCandidate{});
      int na = static_cast<int>(c.in.size()), nb = na;
      ASSERT_EQ(GrowGraphicsOverDither(bits.get(), W, H, a.data(), &na), VKIP_OK) << c.name;
      ASSERT_EQ(GrowGraphicsOverDither(grey.get(), W, H, b.data(), &nb), VKIP_OK) << c.name;
      ASSERT_EQ(na, nb) << c.name;
      for (int i = 0; i < na; ++i) {
        const ZoneCandidate &p = a[static_cast<size_t>(i)], &q = b[static_cast<size_t>(i)];
        EXPECT_EQ((std::vector<int>{p.left, p.top, p.right, p.bottom}),
                  (std::vector<int>{q.left, q.top, q.right, q.bottom}))
            << c.name << ", shift " << shift;
      }
    }
  }

  // No page, or a page of another depth: nothing grows.
  auto grey = vkiptest::MakeBitmap(W, H, 24, [](int, int) -> uint64_t { return 0; });
  const BitmapRecord* none = nullptr;
  for (const BitmapRecord* page : {none, static_cast<const BitmapRecord*>(grey.get())}) {
    ZoneCandidate g[2] = {Graphic(200, 300, 560, 699), {}};
    int n = 1;
    ASSERT_EQ(GrowGraphicsOverDither(page, W, H, g, &n), VKIP_OK);
    EXPECT_EQ(g[0].right, 560);
  }

  // Each failed allocation gives -1 and leaves nothing behind.
  auto page = DitheredPage(W, H, 200, 300, 899, 699, -1);
  for (long k = 1; k <= 3; ++k) {
    ZoneCandidate g[2] = {Graphic(200, 300, 560, 699), {}};
    int n = 1;
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, k);
    const int rc = GrowGraphicsOverDither(page.get(), W, H, g, &n);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(rc, VKIP_ERR_FAIL) << k;
    EXPECT_EQ(VkbLiveAllocations(), live) << k;
  }
}

TEST(GraphicCandidates, FinalMergeOfAChain) {
  // A overlaps B, B overlaps C, A and C too far apart to be near; D is far
  // from all. C comes before B, so A reaches C only once grown by B.
  const std::vector<ZoneCandidate> seed = {Graphic(100, 100, 199, 199), Graphic(900, 900, 950, 950),
                                           Graphic(300, 100, 399, 199), Graphic(180, 100, 319, 199)};
  for (const int options : {0, 0x400000}) {
    auto g = seed;
    int n = 4, comps = 10, N = 12;
    EXPECT_EQ(ApplyFinalGraphicRules(g.data(), &n, 2000, 2000, options, nullptr, 0, &comps, &N), 0);
    if (!options) {
      EXPECT_EQ(n, 4);
      continue;
    }
    ASSERT_EQ(n, 2);
    EXPECT_EQ(g[0].left, 100);
    EXPECT_EQ(g[0].right, 399);
    EXPECT_EQ(g[0].width, 300);
    EXPECT_EQ(g[0].lineHeight, 100);
    EXPECT_EQ(g[1].left, 900);
    EXPECT_EQ(comps, 10);
  }
}

TEST(GraphicCandidates, WholePageGraphic) {
  // 0.5 of the page covered by graphics; a page of short lines of few
  // components reads as a picture.
  const int W = 1000, H = 1000;
  for (const bool large : {true, false}) {
    std::vector<ZoneCandidate> g = {large ? Graphic(0, 0, 999, 499) : Graphic(0, 0, 999, 299),
                                    Graphic(0, 600, 9, 609)};
    std::vector<TextLineRecord> lines(2);
    for (TextLineRecord& l : lines) {
      l.height = 2;
      l.componentCount = 3;
    }
    int n = 2, comps = 40, N = 12;
    const int rc = ApplyFinalGraphicRules(g.data(), &n, W, H, 0x40000, lines.data(), 2, &comps, &N);
    EXPECT_EQ(rc, large ? 1 : 0);
    EXPECT_EQ(n, large ? 1 : 2);
    EXPECT_EQ(comps, large ? 0 : 40);
    EXPECT_EQ(N, large ? 0 : 12);
    EXPECT_EQ(lines[0].isAbsorbed, large ? 1 : 0);
    if (large) {
      EXPECT_EQ(g[0].right, W - 1);
      EXPECT_EQ(g[0].bottom, H - 1);
      EXPECT_EQ(g[0].lineHeight, H);
      EXPECT_EQ(g[0].width, W);
    }
  }
}

}  // namespace
