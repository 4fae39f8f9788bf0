// Object extraction: golden pages for the tracer, an oracle on random pages,
// the engines' row sources and the post-passes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "objects_testing.h"

namespace {

using objtest::Describe;
using objtest::Extraction;
using objtest::Members;
using objtest::Options;
using objtest::Page1;

std::vector<std::string> Describe(const ExObjObjectList* list) {
  std::vector<std::string> v;
  for (const ExObjObject* o : Members(list)) v.push_back(Describe(o));
  return v;
}

struct Point {
  int x, y, d;
  bool operator==(const Point&) const = default;
};
std::vector<Point> Outline(const ExObjObject* o) {
  std::vector<Point> v;
  if (!o->pOutline) return v;
  for (const ExObjOutlinePoint* p = o->pOutline->pHead; p; p = p->pNext)
    v.push_back({p->_Position.x, p->_Position.y, p->_Direction});
  return v;
}

TEST(ExtractObjects, SinglePixelOutline) {
  std::vector<std::string> rows(12, std::string(10, '.'));
  rows[7][5] = '#';
  auto page = Page1(rows);
  Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES));
  ASSERT_EQ(e.result, 1);
  ASSERT_EQ(e.data->uCount, 1u);
  const auto objects = Members(e.objects());
  ASSERT_EQ(objects.size(), 1u);
  const ExObjObject* o = objects[0];
  EXPECT_EQ(Describe(o), "o{5,7,6,8} n=1 p=4");
  EXPECT_TRUE(objtest::operator==(o->pOutline->rcBounds, o->rcTotalBounds));
  EXPECT_EQ(Outline(o), (std::vector<Point>{{5, 7, 3}, {5, 8, 0}, {6, 8, 1}, {6, 7, 2}}));
}

TEST(ExtractObjects, RingAndHole) {
  auto page = Page1({".....", ".###.", ".#.#.", ".###.", "....."});
  {
    Extraction e(page.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
    ASSERT_EQ(e.result, 1);
    const auto top = Members(e.objects());
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(Describe(top[0]), "o{1,1,4,4} n=8 p=12 c=1");
    ASSERT_NE(top[0]->pChildren, nullptr);
    const auto kids = Members(top[0]->pChildren);
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(Describe(kids[0]), "h{2,2,3,3} n=1 p=4");
    EXPECT_EQ(Outline(kids[0]).front(), (Point{2, 2, 0}));
    EXPECT_EQ(Outline(top[0]).front(), (Point{1, 1, 3}));
  }
  Extraction flat(page.get(), Options(0));
  ASSERT_EQ(flat.result, 1);
  EXPECT_EQ(Describe(flat.objects()), (std::vector<std::string>{"h{2,2,3,3} n=1", "o{1,1,4,4} n=8"}));
}

TEST(ExtractObjects, DiagonalsNoiseAndLimit) {
  auto diagonal = Page1({"#.", ".#"});
  {
    Extraction joined(diagonal.get(), Options(VKIP_EXOBJ_DIAGONAL));
    EXPECT_EQ(Describe(joined.objects()), std::vector<std::string>{"o{0,0,2,2} n=2"});
    Extraction apart(diagonal.get(), Options(0));
    EXPECT_EQ(Describe(apart.objects()), (std::vector<std::string>{"o{0,0,1,1} n=1", "o{1,1,2,2} n=1"}));
  }
  // Small noise: both sides at most the threshold.
  auto specks = Page1({"##..###", "##..###"});
  ExtractObjectsOptions o = Options(VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_SMALL_NOISE);
  o._SmallNoiseThreshold = 2;
  {
    Extraction e(specks.get(), o);
    ASSERT_EQ(e.result, 1);
    EXPECT_EQ(Describe(e.first()->pSmallNoise), std::vector<std::string>{"o{0,0,2,2} n=4"});
    EXPECT_EQ(Describe(e.objects()), std::vector<std::string>{"o{4,0,7,2} n=6"});
    EXPECT_EQ(e.first()->pLargeNoise, nullptr);
    EXPECT_EQ(e.first()->pContainers, nullptr);
  }
  o._uFlags = VKIP_EXOBJ_SMALL_NOISE;  // dropped instead of kept
  {
    Extraction e(specks.get(), o);
    EXPECT_EQ(e.first()->pSmallNoise, nullptr);
    EXPECT_EQ(Describe(e.objects()), std::vector<std::string>{"o{4,0,7,2} n=6"});
  }
  // The first object to close is the one whose lowest row is highest.
  auto three = Page1({"#.#.#", "#.#.#", "..#.#", "....#"});
  o = Options(0);
  o._MaxObjectCount = 1;
  Extraction limited(three.get(), o);
  ASSERT_EQ(limited.result, 1);
  EXPECT_EQ(Describe(limited.objects()), std::vector<std::string>{"o{0,0,1,2} n=2"});
}

// ------------------------------------------------------------------ oracle

// Labels of a page with a one-pixel background frame around it: objects
// with their connectivity, background with the other; the frame's
// background is the outside.
struct Labels {
  int w, h;  // padded size
  std::vector<int> label;
  std::vector<uint8_t> ink;
  int count = 0;
  std::vector<int> pixels, parent;
  std::vector<RECT> bounds;
  std::vector<bool> hole;
  int at(int x, int y) const { return label[static_cast<size_t>(y) * w + x]; }
};

Labels Label(const std::vector<uint8_t>& page, int width, int height, bool diagonalObjects) {
  Labels L;
  L.w = width + 2;
  L.h = height + 2;
  L.ink.assign(static_cast<size_t>(L.w) * L.h, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) L.ink[static_cast<size_t>(y + 1) * L.w + x + 1] = page[static_cast<size_t>(y) * width + x];
  // Two passes with a union-find over the raster.
  std::vector<int> uf;
  auto find = [&uf](int a) {
    while (uf[a] != a) a = uf[a] = uf[uf[a]];
    return a;
  };
  std::vector<int> provisional(L.ink.size(), -1);
  for (int y = 0; y < L.h; ++y)
    for (int x = 0; x < L.w; ++x) {
      const size_t i = static_cast<size_t>(y) * L.w + x;
      const uint8_t v = L.ink[i];
      const bool eight = v ? diagonalObjects : !diagonalObjects;
      int mine = -1;
      const int dx[4] = {-1, 0, -1, 1}, dy[4] = {0, -1, -1, -1};
      for (int k = 0; k < (eight ? 4 : 2); ++k) {
        const int nx = x + dx[k], ny = y + dy[k];
        if (nx < 0 || ny < 0 || nx >= L.w) continue;
        const size_t j = static_cast<size_t>(ny) * L.w + nx;
        if (L.ink[j] != v) continue;
        const int other = find(provisional[j]);
        if (mine < 0) mine = other;
        else if (other != mine) {
          uf[std::max(other, mine)] = std::min(other, mine);
          mine = std::min(other, mine);
        }
      }
      if (mine < 0) {
        mine = static_cast<int>(uf.size());
        uf.push_back(mine);
      }
      provisional[i] = mine;
    }
  std::map<int, int> dense;
  L.label.assign(L.ink.size(), -1);
  for (size_t i = 0; i < L.ink.size(); ++i) {
    const int root = find(provisional[i]);
    auto it = dense.find(root);
    if (it == dense.end()) it = dense.emplace(root, static_cast<int>(dense.size())).first;
    L.label[i] = it->second;
  }
  L.count = static_cast<int>(dense.size());
  L.pixels.assign(L.count, 0);
  L.parent.assign(L.count, -2);
  L.bounds.assign(L.count, RECT{1 << 20, 1 << 20, -1, -1});
  L.hole.assign(L.count, false);
  for (int y = 0; y < L.h; ++y)
    for (int x = 0; x < L.w; ++x) {
      const int l = L.at(x, y);
      ++L.pixels[l];
      RECT& b = L.bounds[l];
      b.left = std::min<int>(b.left, x - 1);
      b.top = std::min<int>(b.top, y - 1);
      b.right = std::max<int>(b.right, x);
      b.bottom = std::max<int>(b.bottom, y);
      // The first pixel of a component in raster order: its upper neighbour
      // lies in the component around it.
      if (L.parent[l] == -2) L.parent[l] = y > 0 ? L.at(x, y - 1) : -1;
      if (!L.ink[static_cast<size_t>(y) * L.w + x]) L.hole[l] = true;
    }
  L.hole[L.at(0, 0)] = false;  // the outside is no hole
  return L;
}

// Every component but the outside, as the extraction would describe it:
// kind, bounds, pixels, outline length (cracks shared with the component
// around it) and child count.
std::vector<std::string> OracleObjects(const Labels& L) {
  const int outside = L.at(0, 0);
  std::vector<int> perimeter(L.count, 0), children(L.count, 0);
  for (int y = 0; y < L.h; ++y)
    for (int x = 0; x < L.w; ++x) {
      const int a = L.at(x, y);
      if (x + 1 < L.w) {
        const int b = L.at(x + 1, y);
        if (a != b) {
          if (L.parent[a] == b) ++perimeter[a];
          if (L.parent[b] == a) ++perimeter[b];
        }
      }
      if (y + 1 < L.h) {
        const int b = L.at(x, y + 1);
        if (a != b) {
          if (L.parent[a] == b) ++perimeter[a];
          if (L.parent[b] == a) ++perimeter[b];
        }
      }
    }
  for (int l = 0; l < L.count; ++l)
    if (l != outside && L.parent[l] >= 0 && L.parent[l] != outside) ++children[L.parent[l]];
  std::vector<std::string> v;
  for (int l = 0; l < L.count; ++l) {
    if (l == outside) continue;
    ExObjObject o{};
    o.bWhiteOnBlack = L.hole[l] ? 1 : 0;
    o.rcTotalBounds = L.bounds[l];
    o.uImmediatePixelCount = static_cast<uint64_t>(L.pixels[l]);
    o.uImmediateChildCount = static_cast<uint64_t>(children[l]);
    ExObjOutlinePointList outline{};
    outline.uCount = static_cast<uint32_t>(perimeter[l]);
    o.pOutline = &outline;
    v.push_back(Describe(&o));
  }
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<uint8_t> RandomInk(uint32_t seed, int w, int h) {
  std::mt19937 rng(seed);
  const double density = 0.3 + 0.1 * (seed % 4);
  std::bernoulli_distribution ink(density);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h);
  for (auto& p : v) p = ink(rng) ? 1 : 0;
  return v;
}

vkiptest::BitmapHolder InkPage(const std::vector<uint8_t>& ink, int w, int h,
                               uint32_t kind = VKB_KIND_CONVENTIONAL) {
  vkiptest::BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = 1;
  spec.memoryKind = kind;
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t { return ink[static_cast<size_t>(y) * w + x]; });
}

std::vector<std::string> InOrder(const Extraction& e) {
  std::vector<std::string> v;
  for (const ExObjObject* o : Members(e.objects())) {
    std::string s = Describe(o);
    for (const Point& p : Outline(o)) s += " " + std::to_string(p.x) + "," + std::to_string(p.y) + "," + std::to_string(p.d);
    v.push_back(s);
  }
  return v;
}

TEST(ExtractObjects, RandomPagesAgainstLabelling) {
  constexpr int kW = 64, kH = 64;
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    const std::vector<uint8_t> ink = RandomInk(seed, kW, kH);
    auto page = InkPage(ink, kW, kH);
    for (bool diagonal : {false, true}) {
      const uint32_t flags = VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE | VKIP_EXOBJ_FLATTEN |
                             (diagonal ? VKIP_EXOBJ_DIAGONAL : 0u);
      Extraction e(page.get(), Options(flags));
      ASSERT_EQ(e.result, 1) << seed;
      std::vector<std::string> got = Describe(e.objects());
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, OracleObjects(Label(ink, kW, kH, diagonal))) << "seed " << seed << " diagonal " << diagonal;
      for (const ExObjObject* o : Members(e.objects())) ASSERT_EQ(o->pChildren, nullptr);
      if (seed % 10 == 0) {
        // The same page stored row by row gives the same objects in the same order.
        auto rows = InkPage(ink, kW, kH, VKB_KIND_ROWSTORE);
        Extraction again(rows.get(), Options(flags));
        ASSERT_EQ(again.result, 1);
        EXPECT_EQ(InOrder(again), InOrder(e)) << seed;
      }
    }
  }
}

// The turning sum of an outline: +4 around an object, -4 around a hole.
int Turning(const ExObjObject* o) {
  const std::vector<Point> pts = Outline(o);
  int sum = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    int d = pts[i].d - pts[(i + pts.size() - 1) % pts.size()].d;
    if (d > 2) d -= 4;
    if (d < -2) d += 4;
    sum += d;
  }
  return sum;
}

// Where no noise test can drop a loop, the outline is made during the
// closing walk and the hole test reads the start crack; with a noise test
// that drops nothing the points come from a second walk. Both give the same
// objects, points and order, and every hole is the loop that turns by -4.
TEST(ExtractObjects, OutlinesMadeInTheClosingWalkMatchTheSecondWalk) {
  constexpr int kW = 48, kH = 40;
  for (uint32_t seed = 300; seed < 340; ++seed) {
    const std::vector<uint8_t> ink = RandomInk(seed, kW, kH);
    auto page = InkPage(ink, kW, kH);
    for (uint32_t extra : {0u, VKIP_EXOBJ_DIAGONAL}) {
      const uint32_t flags = VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE | VKIP_EXOBJ_FLATTEN | extra;
      Extraction one(page.get(), Options(flags));
      Extraction two(page.get(), Options(flags | VKIP_EXOBJ_SMALL_NOISE));  // threshold 0: nothing is small
      ASSERT_EQ(one.result, 1);
      ASSERT_EQ(two.result, 1);
      ASSERT_EQ(InOrder(one), InOrder(two)) << seed;
      for (const ExObjObject* o : Members(one.objects())) {
        ASSERT_EQ(Turning(o), o->bWhiteOnBlack ? -4 : 4) << seed << " " << Describe(o);
        // The point list is linked both ways from head to tail.
        const ExObjOutlinePoint* last = nullptr;
        uint32_t n = 0;
        for (const ExObjOutlinePoint* p = o->pOutline->pHead; p; last = p, p = p->pNext, ++n)
          ASSERT_EQ(p->pPrev, last);
        ASSERT_EQ(last, o->pOutline->pTail);
        ASSERT_EQ(n, o->pOutline->uCount);
      }
    }
  }
}

// A sparse page of frames, bars and specks on wide blank rows, so that
// stretches without change run past sixteen pixels and chains merge below
// combs of bars.
std::vector<uint8_t> SparseInk(uint32_t seed, int w, int h) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(static_cast<size_t>(w) * h, 0);
  auto set = [&](int x, int y) {
    if (x >= 0 && y >= 0 && x < w && y < h) v[static_cast<size_t>(y) * w + x] = 1;
  };
  for (int k = 0; k < 12; ++k) {
    const int x0 = static_cast<int>(rng() % w), y0 = static_cast<int>(rng() % h);
    const int bw = 2 + static_cast<int>(rng() % 30), bh = 2 + static_cast<int>(rng() % 20);
    const int kind = static_cast<int>(rng() % 3);
    for (int y = y0; y < y0 + bh; ++y)
      for (int x = x0; x < x0 + bw; ++x) {
        const bool edge = x == x0 || y == y0 || x == x0 + bw - 1 || y == y0 + bh - 1;
        if (kind == 0 ? edge : kind == 1 ? ((x - x0) % 3 == 0 || y == y0 + bh - 1) : true) set(x, y);
      }
  }
  for (int k = 0; k < 40; ++k) set(static_cast<int>(rng() % w), static_cast<int>(rng() % h));
  return v;
}

// An object callback that answers 1 when the handle is the loop's start
// crack (its topmost, then leftmost corner, where the outline begins).
int VKAPI CheckStart(ExObjObject* o, void* handle) {
  const auto* k = static_cast<const CrackRecord*>(handle);
  const RECT& b = o->rcTotalBounds;
  if (k->y != b.top || k->x < b.left || k->x >= b.right) return 99;
  if (o->pOutline) {
    const ExObjOutlinePoint* first = o->pOutline->pHead;
    if (first->_Position.x != k->x || first->_Position.y != k->y || first->_Direction != k->direction) return 98;
    for (const ExObjOutlinePoint* p = first; p; p = p->pNext)
      if (p->_Position.y < k->y || (p->_Position.y == k->y && p->_Position.x < k->x)) return 97;
  }
  return 1;
}

// Without outlines, tree or callback the tracer keeps no cracks of closed
// loops; with a callback it keeps them. Both give the same objects, noise
// lists and order, and the callback's handle is each loop's start crack.
TEST(ExtractObjects, LoopsClosedWithoutTheirCracksMatchKeptCracks) {
  constexpr int kW = 160, kH = 60;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    const std::vector<uint8_t> ink = seed % 3 == 0 ? RandomInk(seed, kW, kH) : SparseInk(seed, kW, kH);
    auto page = InkPage(ink, kW, kH);
    for (uint32_t extra : {0u, VKIP_EXOBJ_DIAGONAL, VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_SMALL_NOISE | VKIP_EXOBJ_LARGE_NOISE,
                           VKIP_EXOBJ_DIAGONAL | VKIP_EXOBJ_SMALL_NOISE}) {
      ExtractObjectsOptions o = Options(extra);
      o._SmallNoiseThreshold = 2;
      o._LargeNoiseThreshold = 25;
      Extraction lean(page.get(), o);
      ASSERT_EQ(lean.result, 1);
      for (uint32_t outlines : {0u, VKIP_EXOBJ_OUTLINES}) {
        ExtractObjectsInternalOptions in{};
        in.recordSize = VKIP_EXOBJ_INTERNAL_OPTIONS_SIZE;
        in._Options = o;
        in._Options._uFlags |= outlines;
        in.pfnObjectCreated = CheckStart;
        Extraction kept;
        kept.result = V_ExtractObjectsBitmap_Internal(page.get(), &in, &kept.data);
        ASSERT_EQ(kept.result, 1) << "seed " << seed << " flags " << in._Options._uFlags;
        const ExObjResult* a = lean.first();
        const ExObjResult* b = kept.first();
        auto plain = [](const ExObjObjectList* l) {
          std::vector<std::string> v = Describe(l);
          for (std::string& s : v) s = s.substr(0, s.find(" p="));
          return v;
        };
        EXPECT_EQ(Describe(a->pObjects), plain(b->pObjects)) << seed;
        EXPECT_EQ(Describe(a->pSmallNoise), plain(b->pSmallNoise)) << seed;
        EXPECT_EQ(Describe(a->pLargeNoise), plain(b->pLargeNoise)) << seed;
      }
      if (extra == 0 && seed % 3 != 0) {
        EXPECT_GT(Members(lean.objects()).size(), 5u);
      }
    }
  }
}

// ------------------------------------------------------------------ engines

TEST(ExtractObjects, RegionNotOnAByteBoundary) {
  constexpr int kW = 64, kH = 40;
  const std::vector<uint8_t> ink = RandomInk(77, kW, kH);
  auto page = InkPage(ink, kW, kH);
  RECT roi{13, 5, 50, 35};
  ExtractObjectsOptions o = Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE);
  o._ROI = &roi;
  Extraction inRegion(page.get(), o);
  ASSERT_EQ(inRegion.result, 1);
  const int w = roi.right - roi.left, h = roi.bottom - roi.top;
  std::vector<uint8_t> shifted(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) shifted[static_cast<size_t>(y) * w + x] = ink[static_cast<size_t>(y + roi.top) * kW + x + roi.left];
  auto copy = InkPage(shifted, w, h);
  Extraction atZero(copy.get(), Options(VKIP_EXOBJ_OUTLINES | VKIP_EXOBJ_TREE));
  ASSERT_EQ(atZero.result, 1);
  // Shift the region's objects back to column 0 and compare everything.
  std::vector<std::string> a, b = InOrder(atZero);
  for (ExObjObject* obj : Members(inRegion.objects())) {
    OffsetRectangle(&obj->rcTotalBounds, -roi.left, -roi.top);
    for (ExObjOutlinePoint* p = obj->pOutline->pHead; p; p = p->pNext) {
      p->_Position.x -= roi.left;
      p->_Position.y -= roi.top;
    }
  }
  a = InOrder(inRegion);
  EXPECT_EQ(a, b);
  EXPECT_GT(a.size(), 10u);
}

TEST(ExtractObjects, GreyThresholdsAndSignedSamples) {
  struct Case {
    int bits;
    uint64_t background, pixel;
    size_t objects;
  };
  for (const Case& c : {Case{8, 255, 127, 1}, Case{8, 255, 128, 0}, Case{16, 65535, 32767, 1},
                        Case{16, 65535, 32768, 0}}) {
    vkiptest::BitmapSpec spec;
    spec.width = 9;
    spec.height = 6;
    spec.bits = c.bits;
    auto page = vkiptest::MakeBitmap(spec, [&](int x, int y) { return x == 4 && y == 3 ? c.pixel : c.background; });
    Extraction e(page.get(), Options(0));
    ASSERT_EQ(e.result, 1);
    EXPECT_EQ(Members(e.objects()).size(), c.objects) << c.bits << " " << c.pixel;
  }
  // Signed 16-bit samples: -32768 is the darkest; the page comes back signed
  // and unchanged.
  vkiptest::BitmapSpec spec;
  spec.width = 7;
  spec.height = 5;
  spec.bits = 16;
  auto page = vkiptest::MakeBitmap(spec, [](int x, int y) -> uint64_t { return x == 2 && y == 1 ? 0x8000 : 0x7FFF; });
  page->stateFlags |= VKB_STATE_SIGNED;
  const auto before = vkiptest::ReadRowBytes(page.get(), 1);
  Extraction e(page.get(), Options(0));
  ASSERT_EQ(e.result, 1);
  EXPECT_EQ(Describe(e.objects()), std::vector<std::string>{"o{2,1,3,2} n=1"});
  EXPECT_TRUE(page->stateFlags & VKB_STATE_SIGNED);
  EXPECT_EQ(vkiptest::ReadRowBytes(page.get(), 1), before);
}

TEST(ExtractObjects, ColourModeResultsAndLimit) {
  // Red marks on the left, blue marks on the right, white elsewhere.
  vkiptest::BitmapSpec spec;
  spec.width = 20;
  spec.height = 8;
  spec.bits = 24;
  auto page = vkiptest::MakeBitmap(spec, [](int x, int y) -> uint64_t {
    if (y % 2 == 1 && x % 3 == 0) return x < 10 ? 0xFF0000 : 0x0000FF;  // 0xRRGGBB
    return 0xFFFFFF;
  });
  ExObjColorInfo colours[2] = {{VKIP_EXOBJ_COLOR_SIZE, RGB(255, 0, 0), 10},
                               {VKIP_EXOBJ_COLOR_SIZE, RGB(0, 0, 255), 10}};
  ExtractObjectsOptions o = Options(VKIP_EXOBJ_COLOR);
  o._ColorInfo = colours;
  o._ColorCount = 2;
  {
    Extraction e(page.get(), o);
    ASSERT_EQ(e.result, 1);
    ASSERT_EQ(e.data->uCount, 2u);
    const ExObjResult* red = e.data->pHead;
    const ExObjResult* blue = red->pNext;
    ASSERT_EQ(blue, e.data->pTail);
    EXPECT_EQ(blue->pPrev, red);
    const auto r = Members(red->pObjects), b = Members(blue->pObjects);
    ASSERT_EQ(r.size(), 16u);  // columns 0, 3, 6, 9 in rows 1, 3, 5, 7
    ASSERT_EQ(b.size(), 12u);  // columns 12, 15, 18
    for (const ExObjObject* x : r) EXPECT_LT(x->rcTotalBounds.left, 10);
    for (const ExObjObject* x : b) EXPECT_GE(x->rcTotalBounds.left, 10);
  }
  o._MaxObjectCount = 5;
  {
    Extraction e(page.get(), o);
    ASSERT_EQ(e.result, 1);
    EXPECT_EQ(Members(e.data->pHead->pObjects).size() + Members(e.data->pTail->pObjects).size(), 5u);
  }
  // A 1-bit page with one colour entry equal to palette entry 0 (black):
  // the pixels of index 0 are the objects, through the 1-bit engine.
  auto bilevel = Page1({"####", "#..#", "####"});
  ExObjColorInfo black{VKIP_EXOBJ_COLOR_SIZE, RGB(0, 0, 0), 0};
  o = Options(VKIP_EXOBJ_COLOR);
  o._ColorInfo = &black;
  o._ColorCount = 1;
  {
    Extraction e(bilevel.get(), o);
    ASSERT_EQ(e.result, 1);
    EXPECT_EQ(Describe(e.objects()), std::vector<std::string>{"o{1,1,3,2} n=2"});
  }
  ExObjColorInfo white{VKIP_EXOBJ_COLOR_SIZE, RGB(255, 255, 255), 0};
  o._ColorInfo = &white;
  {
    Extraction e(bilevel.get(), o);
    EXPECT_EQ(Describe(e.objects()), (std::vector<std::string>{"h{1,1,3,2} n=2", "o{0,0,4,3} n=10"}));
  }
  // Without a colour list: one class per palette entry.
  o._ColorInfo = nullptr;
  o._ColorCount = 0;
  {
    Extraction e(bilevel.get(), o);
    ASSERT_EQ(e.result, 1);
    ASSERT_EQ(e.data->uCount, 2u);
    EXPECT_EQ(Describe(e.data->pHead->pObjects), std::vector<std::string>{"o{1,1,3,2} n=2"});
  }
}

// ------------------------------------------------------------------ post-passes

TEST(ExtractObjects, ContainersPromoteWhatTheyHold) {
  auto page = Page1({
      "..........",
      ".########.",
      ".#......#.",
      ".#.#..#.#.",
      ".#......#.",
      ".#.#..#.#.",
      ".#......#.",
      ".########.",
      "..........",
  });
  ExtractObjectsOptions o = Options(VKIP_EXOBJ_TREE | VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_CONTAINERS);
  o._ContainerMinCount = 3;
  Extraction e(page.get(), o);
  ASSERT_EQ(e.result, 1);
  // The hole holds the four marks and is a container: the marks go up to
  // the frame. The frame, then holding four objects, is one too: the marks
  // end at the top level.
  EXPECT_EQ(Describe(e.first()->pContainers),
            (std::vector<std::string>{"h{2,2,8,7} n=26", "o{1,1,9,8} n=26"}));
  // (In the order of the hole's outline walk, which passes the lower row
  // of marks first.)
  EXPECT_EQ(Describe(e.objects()), (std::vector<std::string>{"o{3,5,4,6} n=1", "o{6,5,7,6} n=1",
                                                              "o{3,3,4,4} n=1", "o{6,3,7,4} n=1"}));
  // With a minimum of 5 nothing is a container and the tree stays.
  o._ContainerMinCount = 5;
  Extraction kept(page.get(), o);
  EXPECT_EQ(Describe(kept.objects()), std::vector<std::string>{"o{1,1,9,8} n=26 c=1"});
  EXPECT_EQ(kept.first()->pContainers->uCount, 0u);
  // Without 0x8 containers are released.
  o = Options(VKIP_EXOBJ_TREE | VKIP_EXOBJ_CONTAINERS);
  o._ContainerMinCount = 3;
  Extraction dropped(page.get(), o);
  EXPECT_EQ(dropped.first()->pContainers, nullptr);
  EXPECT_EQ(Members(dropped.objects()).size(), 4u);
}

TEST(ExtractObjects, RuledGridKeepsItsCells) {
  // A 3 x 3 grid of 8 x 8 cells with 1-pixel rules, a 2 x 2 mark in each cell.
  constexpr int kCell = 9, kSize = 3 * kCell + 1;
  std::vector<std::string> rows(kSize + 2, std::string(kSize + 2, '.'));
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const bool rule = y % kCell == 0 || x % kCell == 0;
      const bool mark = (y % kCell == 3 || y % kCell == 4) && (x % kCell == 3 || x % kCell == 4);
      if (rule || mark) rows[y + 1][x + 1] = '#';
    }
  auto page = Page1(rows);
  ExtractObjectsOptions o = Options(VKIP_EXOBJ_TREE | VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_CONTAINERS |
                                    VKIP_EXOBJ_TABLE_MODE | VKIP_EXOBJ_TABLES);
  o._ContainerMinCount = 3;
  o._TableMaxBorderPercent = 0.3;  // cells cover 576 of 784 pixels: 26.5 % free
  o._TableSizeThreshold = -1;
  Extraction e(page.get(), o);
  ASSERT_EQ(e.result, 1);
  const auto containers = Members(e.first()->pContainers);
  ASSERT_EQ(containers.size(), 1u);
  EXPECT_EQ(Describe(containers[0]), "o{1,1,29,29} n=208 c=9");
  const auto cells = Members(containers[0]->pChildren);
  ASSERT_EQ(cells.size(), 9u);
  for (const ExObjObject* cell : cells) {
    EXPECT_EQ(cell->bWhiteOnBlack, 1);
    EXPECT_EQ(cell->pChildren, nullptr);
  }
  EXPECT_EQ(Members(e.objects()).size(), 9u);  // the marks
  // A stricter border limit: no table; the grid is still a container and
  // its cells, holding one mark each, come up to the top level.
  o._TableMaxBorderPercent = 0.2;
  Extraction noTable(page.get(), o);
  ASSERT_EQ(noTable.result, 1);
  EXPECT_EQ(Members(noTable.first()->pContainers).size(), 1u);
  const auto promoted = Members(noTable.objects());
  ASSERT_EQ(promoted.size(), 9u);  // the cells, each keeping its mark
  for (const ExObjObject* cell : promoted) EXPECT_EQ(Describe(cell->pChildren).size(), 1u);
}

TEST(ExtractObjects, FlattenAndReadingOrder) {
  auto nested = Page1({
      "#####..###",
      "#...#..#.#",
      "#.#.#..###",
      "#...#.....",
      "#####.....",
  });
  Extraction flat(nested.get(), Options(VKIP_EXOBJ_TREE | VKIP_EXOBJ_FLATTEN));
  ASSERT_EQ(flat.result, 1);
  EXPECT_EQ(Describe(flat.objects()), (std::vector<std::string>{"o{7,0,10,3} n=8 c=1", "h{8,1,9,2} n=1",
                                                                 "o{0,0,5,5} n=16 c=1", "h{1,1,4,4} n=8 c=1",
                                                                 "o{2,2,3,3} n=1"}));
  for (const ExObjObject* x : Members(flat.objects())) EXPECT_EQ(x->pChildren, nullptr);

  // Tops 10 and 10 with lefts 50 and 20 sort as 20, 50; two boxes with the
  // same top-left keep the order in which they closed.
  std::vector<std::string> rows(16, std::string(60, '.'));
  rows[10].replace(20, 3, "###");        // A: closes first
  rows[10][50] = '#';                    // the 50 object: closes second
  rows[10][26] = '#';                    // B: from (26, 10) down and left to (20, 14)
  for (int y = 11; y <= 14; ++y) rows[y][26] = '#';
  rows[14].replace(20, 7, "#######");
  auto page = Page1(rows);
  Extraction unsorted(page.get(), Options(0));
  EXPECT_EQ(Describe(unsorted.objects()), (std::vector<std::string>{"o{20,10,23,11} n=3", "o{50,10,51,11} n=1",
                                                                     "o{20,10,27,15} n=11"}));
  Extraction sorted(page.get(), Options(VKIP_EXOBJ_SORT));
  const auto s = Members(sorted.objects());
  EXPECT_EQ(Describe(sorted.objects()), (std::vector<std::string>{"o{20,10,23,11} n=3", "o{20,10,27,15} n=11",
                                                                   "o{50,10,51,11} n=1"}));
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(sorted.objects()->pTail, s[2]);
  EXPECT_EQ(s[2]->pPrev, s[1]);
  EXPECT_EQ(s[1]->pPrev, s[0]);
  EXPECT_EQ(s[0]->pPrev, nullptr);
}

// 1000 concentric rings nest 2000 levels deep (ring, hole, ring, ...):
// extraction, container search, finishing and release on a 64 KiB stack,
// which any walk recursing once per level would overflow.
TEST(ExtractObjects, ConcentricRingsWithoutStackGrowth) {
  constexpr int kRings = 1000, kSize = 4 * kRings + 2;
  vkiptest::BitmapSpec spec;
  spec.width = kSize;
  spec.height = kSize;
  spec.bits = 1;
  auto page = vkiptest::MakeBitmap(spec, [](int x, int y) -> uint64_t {
    const int d = std::min(std::min(x, y), std::min(kSize - 1 - x, kSize - 1 - y));
    return d % 2 == 1 && d < 2 * kRings ? 1 : 0;
  });
  const long baseline = VkbLiveAllocations();
  struct Run {
    BitmapRecord* page;
    int result = 0, depth = 0, freed = 0;
  } run{page.get()};
  auto body = [](void* arg) -> void* {
    Run* r = static_cast<Run*>(arg);
    ExtractObjectsOptions o{};
    o.recordSize = VKIP_EXOBJ_OPTIONS_SIZE;
    o._uFlags = VKIP_EXOBJ_TREE | VKIP_EXOBJ_CONTAINERS | VKIP_EXOBJ_KEEP_NOISE | VKIP_EXOBJ_SORT;
    o._ContainerMinCount = 5;  // walked, but none is a container
    ExObjData* d = nullptr;
    r->result = V_ExtractObjectsBitmap(r->page, &o, &d);
    if (r->result != 1) return nullptr;
    for (const ExObjObject* x = d->pHead->pObjects->pHead; x && x->pChildren; x = x->pChildren->pHead) ++r->depth;
    r->freed = V_ExtractObjects_FreeData(&d);
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, &attr, body, &run), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(run.result, 1);
  EXPECT_EQ(run.depth, 2 * kRings - 1);
  EXPECT_EQ(run.freed, 1);
  EXPECT_EQ(VkbLiveAllocations(), baseline);
}

}  // namespace
