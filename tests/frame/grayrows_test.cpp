// Components of grey rows: the outlines against the component tracer on
// random pages, histograms with their holes, hole rectangles, side counts,
// the frame of the window and the inversion switch.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "vkipcore_grayrows.h"
#include "vkipcore_imagerects.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// The records of one call, released at the end of the scope.
struct GrayResult {
  GrayComponentRecord anchor;
  GrayComponentRecord* chain = nullptr;
  int count = 0;
  int ok = 0;
  std::vector<const GrayComponentRecord*> list;
  GrayResult() { std::memset(&anchor, 0, sizeof anchor); }
  ~GrayResult() { ReleaseGrayComponents(&anchor, count, chain); }
};

void Find(BitmapRecord* b, GrayResult& out, int level, int inversion = 0, int sides = 0,
          int clamp = 0, int holes = 1, int l = 0, int t = 0, int r = -1, int bt = -1) {
  if (r < 0) r = b->pixelWidth - 1;
  if (bt < 0) bt = b->pixelHeight - 1;
  GrayComponentRecord* cursor = &out.anchor;
  out.ok = FindComponentsInGrayRows(b, &out.count, &cursor, &out.chain, static_cast<uint8_t>(level),
                                    inversion, sides, clamp, holes, l, t, r, bt);
  for (const GrayComponentRecord* p = out.anchor.next; p; p = p->next) out.list.push_back(p);
}

uint64_t Total(const uint64_t* h) {
  uint64_t s = 0;
  for (int v = 0; v < 256; ++v) s += h[v];
  return s;
}

TEST(GrayRows, OutlinesMatchTheComponentTracerOnRandomPages) {
  // Ink 0 on paper 255: the tracer sees ink as foreground too. The page
  // border the tracer forces to background is paper here, so both see the
  // same components.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const int w = 40 + static_cast<int>(seed * 7 % 50), h = 30 + static_cast<int>(seed * 11 % 40);
    const int density = 30 + static_cast<int>(seed % 4) * 10;
    std::vector<uint8_t> ink(static_cast<size_t>(w * h));
    for (int y = 2; y < h - 2; ++y)
      for (int x = 1; x < w - 1; ++x) ink[static_cast<size_t>(y * w + x)] = static_cast<int>(rng() % 100) < density;
    auto fill = [&](int x, int y) -> uint64_t { return ink[static_cast<size_t>(y * w + x)] ? 0 : 255; };
    BitmapHolder a = MakeBitmap(w, h, 8, fill);
    BitmapHolder b = MakeBitmap(w, h, 8, fill);

    GrayResult mine;
    Find(a.get(), mine, 255);
    ASSERT_EQ(mine.ok, 1);

    TraceWorkRecord anchor;
    std::memset(&anchor, 0, sizeof anchor);
    ComponentRecord* cursor = &anchor;
    ComponentRecord* chain = nullptr;
    int n = 0;
    ASSERT_EQ(FindComponentRects(b.get(), &n, &cursor, &chain, 0, nullptr, 0, 0, nullptr, nullptr, 0, 0), 1);
    using Row = std::tuple<int, int, int, int, int, int, int, int, int, int, int>;
    std::vector<Row> theirs, ours;
    for (const ComponentRecord* r = anchor.next; r; r = r->next)
      if ((r->right - r->left) + (r->bottom - r->top) > 3)
        theirs.emplace_back(r->left, r->top, r->right, r->bottom, r->edges, r->area, r->largeHoles,
                            r->smallHoles, r->startX, r->startY, r->junctions);
    FreeComponentRecordBlocks(chain);
    for (const GrayComponentRecord* r : mine.list)
      ours.emplace_back(r->left, r->top, r->right, r->bottom, r->edges, r->area, r->largeHoles,
                        r->smallHoles, r->startX, r->startY, r->junctions);
    EXPECT_EQ(ours, theirs) << "seed " << seed;  // the same records in the same order
  }
}

TEST(GrayRows, RingHistogramHoldsItsHoleAndListsLargeHoles) {
  // A 60 x 60 ring of grey 40..99 around a hole at the level: 12 x 12 in
  // one page, 10 x 10 in the other.
  for (int hole : {12, 10}) {
    const int x0 = 20, y0 = 20, lo = x0 + 30 - hole / 2;
    auto fill = [&](int x, int y) -> uint64_t {
      const bool ring = x >= x0 && x < x0 + 60 && y >= y0 && y < y0 + 60;
      const bool inHole = x >= lo && x < lo + hole && y >= lo && y < lo + hole;
      return ring && !inHole ? static_cast<uint64_t>(40 + (x + y) % 60) : 200;
    };
    BitmapHolder page = MakeBitmap(100, 100, 8, fill);
    GrayResult res;
    Find(page.get(), res, 200);
    ASSERT_EQ(res.ok, 1);
    ASSERT_EQ(res.list.size(), 1u);
    const GrayComponentRecord& r = *res.list[0];
    EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(20, 19, 80, 79));
    EXPECT_EQ(r.area, 3600 - hole * hole);
    EXPECT_EQ(r.largeHoles, 1);
    EXPECT_EQ(r.smallHoles, 0);
    ASSERT_NE(r.histogram, nullptr);
    EXPECT_EQ(r.histogram[200], static_cast<uint64_t>(hole * hole));
    EXPECT_EQ(Total(r.histogram), 3600u);
    if (hole == 12) {
      ASSERT_EQ(r.holeCount, 1);
      ASSERT_NE(r.holeRects, nullptr);
      EXPECT_EQ(std::vector<int32_t>(r.holeRects, r.holeRects + 4), (std::vector<int32_t>{lo, lo - 1, lo + 12, lo + 11}));
    } else {
      EXPECT_EQ(r.holeCount, 0);
    }
  }
}

TEST(GrayRows, HistogramsOfLargeComponentsAreCompleteWhateverTheShape) {
  // A U (its arms meet only at the bottom), a comb whose teeth join at the
  // top, and a small blob of 50 x 20 that keeps no histogram.
  auto fill = [](int x, int y) -> uint64_t {
    const bool u = y >= 10 && y < 90 && ((x >= 10 && x < 20) || (x >= 60 && x < 70) || (y >= 80 && x >= 10 && x < 70));
    const bool comb = x >= 100 && x < 180 && y >= 10 && y < 90 && (y < 20 || (x - 100) % 16 < 5);
    const bool blob = x >= 20 && x < 70 && y >= 100 && y < 120;
    return u ? 30 + static_cast<uint64_t>(y % 7) : comb ? 90 + static_cast<uint64_t>(x % 5) : blob ? 60 : 255;
  };
  BitmapHolder page = MakeBitmap(200, 130, 8, fill);
  GrayResult res;
  Find(page.get(), res, 255);
  ASSERT_EQ(res.ok, 1);
  ASSERT_EQ(res.list.size(), 3u);
  for (const GrayComponentRecord* r : res.list) {
    if (r->right - r->left <= 50 && r->bottom - r->top <= 50) {
      EXPECT_EQ(r->histogram, nullptr);
      EXPECT_EQ(r->area, 1000);
      continue;
    }
    ASSERT_NE(r->histogram, nullptr);
    EXPECT_EQ(Total(r->histogram), static_cast<uint64_t>(r->area));
  }
}

TEST(GrayRows, SideCountsAndDarkLevel) {
  // A filled 30 x 20 rectangle on a 1600-pixel page: sides equal its height
  // and width; its dark level is where a fifth of its pixels is reached.
  auto fill = [](int x, int y) -> uint64_t {
    if (x >= 100 && x < 130 && y >= 50 && y < 70) return x < 106 ? 20 : 120;  // 120 of 600 at 20
    if (x >= 300 && x < 360 && y >= 50 && y < 55) return 70;                  // a thin bar
    return 255;
  };
  BitmapHolder page = MakeBitmap(1600, 200, 8, fill);
  BitmapHolder wide = MakeBitmap(1600, 1600, 8, fill);
  GrayResult res;
  Find(wide.get(), res, 255, 0, 1);
  ASSERT_EQ(res.ok, 1);
  ASSERT_EQ(res.list.size(), 2u);
  const GrayComponentRecord& box = res.list[0]->left == 100 ? *res.list[0] : *res.list[1];
  EXPECT_EQ(box.leftSideRows, 20);
  EXPECT_EQ(box.rightSideRows, 20);
  EXPECT_EQ(box.topSideColumns, 30);
  EXPECT_EQ(box.bottomSideColumns, 30);
  EXPECT_EQ(box.edges, 100);
  EXPECT_EQ(box.corners, 4);
  EXPECT_EQ(box.darkLevel, 20);
  const GrayComponentRecord& bar = res.list[0]->left == 100 ? *res.list[1] : *res.list[0];
  EXPECT_EQ(bar.darkLevel, 255);  // 5 rows: not character-sized

  GrayResult plain;
  Find(page.get(), plain, 255, 0, 0);
  ASSERT_EQ(plain.ok, 1);
  for (const GrayComponentRecord* r : plain.list) EXPECT_EQ(r->leftSideRows + r->topSideColumns, 0);
}

TEST(GrayRows, FrameOfTheWindowAndInversion) {
  // Pixels in the frame rows and columns are never found; with inversion
  // the components are the pixels at the level and the frame is not one.
  auto fill = [](int x, int y) -> uint64_t {
    if ((x == 0 && y == 10) || (x == 30 && y == 1) || (x == 59 && y == 20) || (x == 30 && y == 38)) return 0;
    if (x >= 1 && x < 4 && y >= 2 && y < 5) return 0;  // the corner of the real window
    return 10;
  };
  BitmapHolder page = MakeBitmap(60, 40, 8, fill);
  GrayResult res;
  Find(page.get(), res, 10);
  ASSERT_EQ(res.ok, 1);
  ASSERT_EQ(res.list.size(), 1u);
  EXPECT_EQ(std::make_tuple(res.list[0]->left, res.list[0]->top, res.list[0]->right, res.list[0]->bottom),
            std::make_tuple(1, 1, 4, 4));

  GrayResult inv;
  Find(page.get(), inv, 10, 1);
  ASSERT_EQ(inv.ok, 1);
  ASSERT_EQ(inv.list.size(), 1u);  // everything at 10 inside the frame
  EXPECT_EQ(std::make_tuple(inv.list[0]->left, inv.list[0]->top, inv.list[0]->right, inv.list[0]->bottom),
            std::make_tuple(1, 1, 59, 37));
  EXPECT_EQ(inv.list[0]->area, 58 * 36 - 9);

  // A sub-window: the rectangle's own frame hides what touches it.
  GrayResult sub;
  Find(page.get(), sub, 10, 0, 0, 0, 1, 1, 1, 20, 20);
  ASSERT_EQ(sub.ok, 1);
  ASSERT_EQ(sub.list.size(), 1u);  // column 1 and row 2 of the block are frame now
  EXPECT_EQ(std::make_tuple(sub.list[0]->left, sub.list[0]->top, sub.list[0]->right, sub.list[0]->bottom),
            std::make_tuple(2, 2, 4, 4));
}

TEST(GrayRows, ClampMakesLighterValuesBackground) {
  auto fill = [](int x, int y) -> uint64_t {
    if (x >= 10 && x < 30 && y >= 10 && y < 30) return 100;
    if (x >= 40 && x < 60 && y >= 10 && y < 30) return 240;
    return 255;
  };
  BitmapHolder page = MakeBitmap(80, 40, 8, fill);
  GrayResult res;
  Find(page.get(), res, 230, 0, 0, 1);
  ASSERT_EQ(res.ok, 1);
  ASSERT_EQ(res.list.size(), 1u);
  EXPECT_EQ(res.list[0]->left, 10);
}

// The live blocks as sorted "file:line size" lines (the kernel lists them
// in no particular order).
std::string LiveBlocks() {
  std::string s(VkbListLiveAllocations(nullptr, 0) + 1, '\0');
  VkbListLiveAllocations(s.data(), s.size());
  s.resize(std::strlen(s.c_str()));
  std::vector<std::string> lines;
  for (size_t start = 0; start < s.size();) {
    size_t end = s.find('\n', start);
    if (end == std::string::npos) end = s.size();
    lines.push_back(s.substr(start, end - start));
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(GrayRows, EveryFailingAllocationIsReportedAndReleased) {
  // A page with holes listed and histograms kept, traced with the n-th
  // allocation failing: 0 with a null cursor, and nothing left once the
  // caller releases the records it was given.
  auto fill = [](int x, int y) -> uint64_t {
    const bool ring = x >= 10 && x < 80 && y >= 10 && y < 80 && !(x >= 30 && x < 50 && y >= 30 && y < 50);
    return ring || (x % 9 < 3 && y >= 90 && y < 100) ? 40 : 255;
  };
  BitmapHolder page = MakeBitmap(120, 110, 8, fill);
  const std::string before = LiveBlocks();
  for (long n = 1;; ++n) {
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    int ok = 0;
    {
      GrayResult res;
      Find(page.get(), res, 255, 0, 1);
      ok = res.ok;
    }
    const long calls = VkbFaultCalls(VKB_FAULT_ALLOC);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(LiveBlocks(), before) << "fault at " << n;
    if (calls < n) {
      EXPECT_EQ(ok, 1);
      break;
    }
    EXPECT_EQ(ok, 0) << "fault at " << n;
  }
}

TEST(GrayRows, RefusesMissingAndNonGreyBitmaps) {
  GrayResult none;
  GrayComponentRecord* cursor = &none.anchor;
  EXPECT_EQ(FindComponentsInGrayRows(nullptr, &none.count, &cursor, &none.chain, 255, 0, 0, 0, 0, 0, 0, 9, 9), 0);
  BitmapHolder colour = MakeBitmap(20, 20, 24);
  EXPECT_EQ(FindComponentsInGrayRows(colour.get(), &none.count, &cursor, &none.chain, 255, 0, 0, 0, 0, 0, 0, 19, 19), 0);
  EXPECT_EQ(none.count, 0);
}

}  // namespace
