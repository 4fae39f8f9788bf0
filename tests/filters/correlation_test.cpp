// Template search over one template and over a list: thresholds, overlap,
// steps, sizes, mixed depths, regions, refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// The standard fixes the sequence mt19937 yields for a seed, and the plain remainder avoids
// library-dependent distributions, so a seed gives the same samples on every platform. 24-bit
// pixels take three samples and other depths one, with 16-bit samples using their full range.
void FillNoise(BitmapRecord* b, uint32_t seed) {
  std::mt19937 rng(seed);
  const int spp = b->bitDepth == 24 ? 3 : 1;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int s = 0; s < b->pixelWidth * spp; ++s)
      SetSample(b, y, s, static_cast<int>(rng() % (b->bitDepth == 16 ? 65536 : 256)));
}

// Writes v to every sample, so a 24-bit bitmap gets three equal channels and is a neutral grey.
void FillFlat(BitmapRecord* b, int v) {
  const int spp = b->bitDepth == 24 ? 3 : 1;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int s = 0; s < b->pixelWidth * spp; ++s) SetSample(b, y, s, v);
}

// The template: a copy of the bitmap's rectangle (x, y, w, h).
void CopyOut(BitmapRecord* from, BitmapRecord* to, int x0, int y0) {
  // The source's depth sets the samples per pixel for both bitmaps, so they must have the same
  // depth. The rectangle must lie inside the source, as nothing is clipped here. With 24 bits and
  // x0 = 20, copying starts at sample 60 of the row.
  const int spp = from->bitDepth == 24 ? 3 : 1;
  for (int y = 0; y < to->pixelHeight; ++y)
    for (int s = 0; s < to->pixelWidth * spp; ++s) SetSample(to, y, s, GetSample(from, y0 + y, x0 * spp + s));
}

using Points = std::vector<std::pair<int, int>>;

struct Found {
  int status;
  Points points;
};

// Runs a search with flags 0 and gathers the reported points in the order the call wrote them.
Found Search(BitmapRecord* b, BitmapRecord* t, int max, int xs, int ys, int threshold) {
  // At least one element, so that data() is not null when max is 0 and a null array cannot be the
  // cause of a refusal.
  std::vector<POINT> pts(static_cast<size_t>(max > 0 ? max : 1));
  // Starting at -1 means a call that returns without writing the count gives an empty list of
  // points.
  int count = -1;
  Found f;
  f.status = V_CorrelationBitmap(b, t, pts.data(), max, &count, xs, ys, threshold, 0);
  for (int i = 0; i < count; ++i) f.points.emplace_back(pts[i].x, pts[i].y);
  return f;
}

TEST(Correlation, ThresholdsFromIdenticalToEverything) {
  TestBitmap b(30, 20, 8), t(6, 4, 8);
  FillNoise(b.get(), 1);
  CopyOut(b.get(), t.get(), 7, 5);
  Found f = Search(b.get(), t.get(), 10, 1, 1, 100);
  EXPECT_EQ(f.status, VKIP_OK);
  EXPECT_EQ(f.points, (Points{{7, 5}}));

  // t = 0 accepts every window that does not touch a found one: rows 0, 4,
  // 8, 12, 16 of windows at x = 0, 6, ..., 24; up to the maximum.
  f = Search(b.get(), t.get(), 100, 1, 1, 0);
  EXPECT_EQ(f.points.size(), 25u);
  // Five windows fit in a row, so index 5 is the first window of the second row: points come out
  // row by row, left to right.
  EXPECT_EQ(f.points[5], (std::pair<int, int>{0, 4}));
  f = Search(b.get(), t.get(), 7, 1, 1, 0);
  EXPECT_EQ(f.points.size(), 7u);

  // One grey level off everywhere is close (found at 99), not identical.
  TestBitmap g(12, 8, 8), c(4, 4, 8);
  // A difference of 1 in 255 is about 0.4 %, which a threshold of 99 tolerates and 100 does not.
  // The maximum of 1 keeps only the first of the windows that match equally well.
  FillFlat(g.get(), 127);
  FillFlat(c.get(), 128);
  EXPECT_EQ(Search(g.get(), c.get(), 1, 1, 1, 99).points, (Points{{0, 0}}));
  EXPECT_TRUE(Search(g.get(), c.get(), 1, 1, 1, 100).points.empty());

  // A template as large as the bitmap: at most the one window at (0, 0).
  TestBitmap whole(9, 5, 24);
  FillNoise(whole.get(), 2);
  // The same record serves as bitmap and template, which leaves (0, 0) as the only position where
  // the template fits.
  EXPECT_EQ(Search(whole.get(), whole.get(), 5, 1, 1, 100).points, (Points{{0, 0}}));
}

TEST(Correlation, FoundWindowsNeverOverlap) {
  // A pattern repeating every 4 columns, searched with x step 1.
  TestBitmap b(21, 3, 8), t(4, 3, 8);
  // Columns 0, 4, ..., 20 are dark. A window 4 wide can start no later than column 17, so the dark
  // column 20 begins no match and the last one starts at 16.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 21; ++x) SetSample(b.get(), y, x, x % 4 == 0 ? 0 : 200);
  CopyOut(b.get(), t.get(), 0, 0);
  EXPECT_EQ(Search(b.get(), t.get(), 20, 1, 1, 100).points, (Points{{0, 0}, {4, 0}, {8, 0}, {12, 0}, {16, 0}}));

  // With a region whose bounds start at (30, 20), points are bitmap
  // coordinates and no window is found twice.
  TestBitmap r(80, 60, 8), rt(5, 5, 8);
  FillNoise(r.get(), 3);
  CopyOut(r.get(), rt.get(), 41, 33);
  // The right and bottom edges are exclusive: the box is 40 x 30 pixels and holds 8 x 6 windows of
  // 5 x 5, the count expected at threshold 0. The template's origin (41, 33) lies inside it.
  const RECT box = {30, 20, 70, 50};
  ASSERT_EQ(SetImageRegionRect(r.get(), nullptr, &box, VKP_COMBINE_SET), VKIP_OK);
  EXPECT_EQ(Search(r.get(), rt.get(), 10, 1, 1, 100).points, (Points{{41, 33}}));
  const Found all = Search(r.get(), rt.get(), 1000, 1, 1, 0);
  EXPECT_EQ(all.points.size(), 8u * 6u);
  for (size_t i = 0; i < all.points.size(); ++i)
    for (size_t j = i + 1; j < all.points.size(); ++j) {
      // Two 5 x 5 windows are disjoint exactly when their origins differ by at least 5 in x or in
      // y. Being equal or closer in both directions means that they share pixels.
      const bool apart = std::abs(all.points[i].first - all.points[j].first) >= 5 ||
                         std::abs(all.points[i].second - all.points[j].second) >= 5;
      EXPECT_TRUE(apart) << i << " " << j;
    }
  EXPECT_EQ(all.points.front(), (std::pair<int, int>{30, 20}));
  // The search must leave the caller's region in place.
  EXPECT_NE(ImageHasRegion(r.get()), 0);
}

TEST(Correlation, MixedDepthsAndSteps) {
  // A 16-bit grey bitmap with an 8-bit template meets on grey bytes.
  TestBitmap b(16, 10, 16), t(3, 3, 8);
  // Multiplying by 257 repeats a byte in both halves of the 16-bit sample, so reducing it to 8
  // bits gives the byte back. At (9, 4) the byte is 99 + 116 = 215, stored as 55255, and the
  // template's first sample is also 215.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 16; ++x) SetSample(b.get(), y, x, ((x * 11 + y * 29) % 256) * 257);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) SetSample(t.get(), y, x, ((x + 9) * 11 + (y + 4) * 29) % 256);
  EXPECT_EQ(Search(b.get(), t.get(), 4, 1, 1, 100).points, (Points{{9, 4}}));
  // Steps of 3 in x and 2 in y only look at windows on that grid.
  EXPECT_EQ(Search(b.get(), t.get(), 4, 3, 2, 100).points, (Points{{9, 4}}));
  // With an x step of 2 only even columns are visited, so the match at column 9 is passed over.
  // The step of 3 above reaches it through 0, 3, 6, 9, and row 4 is on the y grid both times.
  EXPECT_TRUE(Search(b.get(), t.get(), 4, 2, 2, 100).points.empty());

  // Colour against grey: the colour image is made grey first.
  TestBitmap colour(10, 6, 24), grey(3, 2, 8);
  FillFlat(colour.get(), 90);
  FillFlat(grey.get(), 90);
  // Equal channels of 90 turn into grey 90, so even the threshold of 100 accepts the first window.
  EXPECT_EQ(Search(colour.get(), grey.get(), 1, 1, 1, 100).points, (Points{{0, 0}}));
}

TEST(Correlation, RefusalsAndFaults) {
  TestBitmap b(10, 8, 8), t(3, 3, 8), big(11, 3, 8);
  POINT pts[4];
  // A start value other than 0 shows that the call itself writes the count. A maximum of 0 is a
  // success with no points, not a refusal.
  int count = 7;
  EXPECT_EQ(V_CorrelationBitmap(b.get(), t.get(), pts, 0, &count, 1, 1, 50, 0), VKIP_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(V_CorrelationBitmap(b.get(), t.get(), nullptr, 4, &count, 1, 1, 50, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CorrelationBitmap(b.get(), t.get(), pts, 4, nullptr, 1, 1, 50, 0), VKIP_ERR_PARAM);
  for (auto steps : {std::pair<int, int>{0, 1}, {1, 0}, {-1, 1}})
    EXPECT_EQ(V_CorrelationBitmap(b.get(), t.get(), pts, 4, &count, steps.first, steps.second, 50, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CorrelationBitmap(b.get(), t.get(), pts, 4, &count, 1, 1, 101, 0), VKIP_ERR_PARAM);
  // The template is 11 wide against a bitmap of 10, so it is refused although its height fits.
  EXPECT_EQ(V_CorrelationBitmap(b.get(), big.get(), pts, 4, &count, 1, 1, 50, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CorrelationBitmap(nullptr, t.get(), pts, 4, &count, 1, 1, 50, 0), VKIP_ERR_NOBITMAP);
  t->recordSize = 200;
  EXPECT_EQ(V_CorrelationBitmap(b.get(), t.get(), pts, 4, &count, 1, 1, 50, 0), VKIP_ERR_SIZE);
  t->recordSize = VKIP_BITMAP_RECORD_SIZE;

  vkiptest::BadInputCodes codes;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  // This entry point has its own expectation for signed samples, whereas the list search below
  // must answer VKIP_ERR_SIGNED.
  codes.signedSamples = vkiptest::kSignedConverted;
  codes.reservedFlags = VKIP_ERR_PARAM;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 9, 7, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
    return r;
  };
  const std::string bad = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) {
        BitmapRecord* b = in.bitmap;
        // The bitmap is also its own template, so a defect in the record reaches both arguments at
        // once.
        POINT p[4];
        int n = 0;
        return V_CorrelationBitmap(b, b, p, 4, &n, 1, 1, 80, in.flags);
      },
      make, codes);
  EXPECT_TRUE(bad.empty() || bad.find("highestBit") != std::string::npos) << bad;

  struct Case {
    int bits, view;
    bool region, isSigned;
  };
  for (const Case& c : {Case{8, 1, true, false}, Case{24, 3, false, false}, Case{16, 1, false, true}}) {
    auto fixture = [c](BitmapRecord* out) {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 12, 9, c.bits,
                          vkiptest::DefaultOrder(c.bits), nullptr, c.view, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 4);
      // The flag is set after filling, so the stored bits stay the same and only their
      // interpretation changes.
      if (c.isSigned) out->stateFlags |= VKB_STATE_SIGNED;
      if (c.region) {
        const RECT box = {2, 1, 10, 8};
        r = SetImageRegionRect(out, nullptr, &box, VKP_COMBINE_SET);
      }
      return r;
    };
    // The template lives outside the fixture, so all runs of the sweep share it while the searched
    // bitmap is made by the fixture.
    TestBitmap tp(3, 3, c.bits);
    vkiptest::FillRandom(tp.get(), 9);
    BitmapRecord* tr = tp.get();
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(fixture, [tr](BitmapRecord* bm) {
      POINT p[8];
      int n = 0;
      return V_CorrelationBitmap(bm, tr, p, 8, &n, 1, 1, 10, 0);
    });
    EXPECT_EQ(rep.failures, "") << c.bits << " bits";
    // Without at least one allocation point, an empty failure text would prove nothing about
    // failed allocations.
    EXPECT_GT(rep.allocPoints, 0);
  }
}

// ---- list ----

struct ListFound {
  // The two vectors run in parallel: indexes[i] is the list position of the template found at
  // points[i].
  int status;
  Points points;
  std::vector<uint32_t> indexes;
};

class List {
 public:
  List() : list_(CreateImageList()) {}
  ~List() { DestroyImageList(list_); }
  // Takes the bitmap's data over.
  void Add(TestBitmap& b) {
    // If the append fails, ASSERT_EQ returns from Add before the flag is cleared, so the bitmap
    // keeps its data. Clearing it after a success prevents a second free.
    ASSERT_EQ(ImageListAppend(list_, b.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    b->stateFlags &= ~VKB_STATE_ALLOCATED;  // the list frees it now
  }
  VKImageList* get() { return list_; }

 private:
  VKImageList* list_;
};

// Searches with steps of 1 and flags 0. Unlike Search, it sizes its arrays from max directly, so
// max must be positive.
ListFound SearchList(BitmapRecord* b, VKImageList* list, int max, int threshold) {
  std::vector<POINT> pts(static_cast<size_t>(max));
  std::vector<uint32_t> idx(static_cast<size_t>(max));
  int count = -1;
  ListFound f;
  f.status = V_CorrelationListBitmap(b, list, pts.data(), idx.data(), max, &count, 1, 1, threshold, 0);
  for (int i = 0; i < count; ++i) {
    f.points.emplace_back(pts[i].x, pts[i].y);
    f.indexes.push_back(idx[i]);
  }
  return f;
}

TEST(CorrelationList, BestTemplateWins) {
  TestBitmap b(24, 12, 8);
  FillNoise(b.get(), 5);
  {
    List one;
    TestBitmap t(5, 4, 8);
    CopyOut(b.get(), t.get(), 11, 6);
    one.Add(t);
    const ListFound f = SearchList(b.get(), one.get(), 4, 100);
    EXPECT_EQ(f.status, VKIP_OK);
    EXPECT_EQ(f.points, (Points{{11, 6}}));
    EXPECT_EQ(f.indexes, (std::vector<uint32_t>{0}));
  }
  // Two templates within the limit at one window: the smaller difference
  // wins; on equal differences the earlier one.
  TestBitmap flat(8, 4, 8);
  FillFlat(flat.get(), 100);
  // Against the flat 100, the first set differs by 4, 1 and 3, so index 1 wins. The second differs
  // by 2, 2 and 3, and the tie goes to index 0. A winner that is not first in the list shows that
  // the search does not stop at the first acceptable template.
  const std::pair<std::vector<int>, uint32_t> cases[] = {{{104, 101, 103}, 1}, {{102, 98, 103}, 0}};
  for (const auto& [levels, winner] : cases) {
    List l;
    std::vector<std::unique_ptr<TestBitmap>> ts;
    for (int v : levels) {
      ts.push_back(std::make_unique<TestBitmap>(4, 4, 8));
      FillFlat(ts.back()->get(), v);
      l.Add(*ts.back());
    }
    const ListFound f = SearchList(flat.get(), l.get(), 1, 90);
    ASSERT_EQ(f.points.size(), 1u);
    EXPECT_EQ(f.indexes[0], winner) << levels[0];
  }
}

TEST(CorrelationList, RegionsSizesAndRefusals) {
  TestBitmap b(40, 30, 24);
  FillNoise(b.get(), 8);
  const RECT box = {10, 8, 35, 28};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &box, VKP_COMBINE_SET), VKIP_OK);
  List l;
  TestBitmap t0(4, 3, 24), t1(4, 3, 24);
  // This template matches exactly at (2, 2), so a search that ignored the region would report
  // index 0 as well.
  CopyOut(b.get(), t0.get(), 2, 2);  // outside the search area
  CopyOut(b.get(), t1.get(), 20, 15);
  l.Add(t0);
  l.Add(t1);
  ListFound f = SearchList(b.get(), l.get(), 4, 100);
  EXPECT_EQ(f.points, (Points{{20, 15}}));
  EXPECT_EQ(f.indexes, (std::vector<uint32_t>{1}));

  List mixed, empty;
  // The two templates differ only in width, and a list of mixed sizes is refused, as is an empty
  // one.
  TestBitmap m0(4, 3, 8), m1(3, 3, 8);
  mixed.Add(m0);
  mixed.Add(m1);
  EXPECT_EQ(SearchList(b.get(), mixed.get(), 4, 50).status, VKIP_ERR_PARAM);
  EXPECT_EQ(SearchList(b.get(), empty.get(), 4, 50).status, VKIP_ERR_PARAM);
  // The same list has just been searched successfully, so the refusal comes from the signed flag
  // alone.
  b->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(SearchList(b.get(), l.get(), 4, 50).status, VKIP_ERR_SIGNED);
  b->stateFlags &= ~VKB_STATE_SIGNED;

  auto fixture = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 12, 9, 8, 2, nullptr, 6, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 4);
    return r;
  };
  List sweepList;
  TestBitmap s0(3, 3, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3), s1(3, 3, 8);
  vkiptest::FillRandom(s0.get(), 1);
  vkiptest::FillRandom(s1.get(), 2);
  sweepList.Add(s0);
  sweepList.Add(s1);
  VKImageList* sl = sweepList.get();
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(fixture, [sl](BitmapRecord* bm) {
    POINT p[8];
    uint32_t idx[8];
    int n = 0;
    return V_CorrelationListBitmap(bm, sl, p, idx, 8, &n, 1, 1, 20, 0);
  });
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 0);
}

}  // namespace

namespace {

TEST(CorrelationList, Progress) {
  TestBitmap b(20, 30, 8);
  FillNoise(b.get(), 6);
  VKImageList* list = CreateImageList();
  for (int i = 0; i < 4; ++i) {
    TestBitmap t(3, 3, 8);
    FillNoise(t.get(), 40 + i);
    ASSERT_EQ(ImageListAppend(list, t.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    // The list owns the data now, so t must not free it when it goes out of scope at the end of
    // each round.
    t->stateFlags &= ~VKB_STATE_ALLOCATED;
  }
  // A lambda can become a plain function pointer only without captures, so the reports go to a
  // static vector. It outlives the test and is cleared first in case the test is repeated in one
  // process.
  static std::vector<int> seen;
  seen.clear();
  auto record = [](int p, void*) -> int {
    seen.push_back(p);
    // Returning 1 lets the work continue.
    return 1;
  };
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(+record, nullptr, &old, &oldData);
  POINT p[4];
  uint32_t idx[4];
  int n = 0;
  EXPECT_EQ(V_CorrelationListBitmap(b.get(), list, p, idx, 4, &n, 1, 1, 100, 0), VKIP_OK);
  // The previous callback is put back before any check, so a failing assertion cannot leave this
  // one installed for later tests.
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  DestroyImageList(list);
  // 16 i / 4 while the templates are read, then 18, 20, the rows and 100.
  ASSERT_GE(seen.size(), 6u);
  // For i = 1, 2, 3 the formula gives 4, 8 and 12; neither 0 nor 16 is expected. The size check
  // above makes begin() + 5 valid.
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.begin() + 5), (std::vector<int>{4, 8, 12, 18, 20}));
  EXPECT_EQ(seen.back(), 100);
  // Progress may repeat a value but must not go back.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(CorrelationList, BadInputs) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  VKImageList* list = CreateImageList();
  TestBitmap t(3, 3, 8);
  ASSERT_EQ(ImageListAppend(list, t.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  t->stateFlags &= ~VKB_STATE_ALLOCATED;  // the list owns the data now
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 9, 7, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
    return r;
  };
  const std::string bad = vkiptest::CheckBadInputs(
      [list](const vkiptest::CallInput& in) {
        POINT p[4];
        uint32_t idx[4];
        int n = 0;
        return V_CorrelationListBitmap(in.bitmap, list, p, idx, 4, &n, 1, 1, 80, in.flags);
      },
      make, codes);
  // EXPECT rather than ASSERT lets the test go on to destroy the list when the check fails.
  EXPECT_TRUE(bad.empty() || bad.find("highestBit") != std::string::npos) << bad;
  DestroyImageList(list);
}

}  // namespace
