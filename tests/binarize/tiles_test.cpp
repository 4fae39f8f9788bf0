// Tile histograms, tile boxes, the framed-page detector and the histogram
// statistics of the document binarizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "binarize/autobinarize_tiles.cpp"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// n x n zeroed tile histograms and preset boxes.
struct Tiles {
  int n;
  std::vector<std::vector<uint32_t>> hist;
  std::vector<uint32_t*> ptrs;
  std::vector<TileBox> boxes;
  std::vector<uint32_t> page = std::vector<uint32_t>(256, 0);
  explicit Tiles(int n_) : n(n_), hist(n_ * n_, std::vector<uint32_t>(256, 0)), boxes(n_ * n_) {
    for (auto& h : hist) ptrs.push_back(h.data());
    PresetTileBoxes(boxes.data(), n * n);
  }
  int Build(BitmapRecord* b, int mode = 0, int* flag = nullptr, int32_t** l = nullptr,
            int32_t** r = nullptr) {
    return BuildTileHistograms(b, ptrs.data(), n, page.data(), boxes.data(), mode, flag, l, r);
  }
  uint32_t Total(int t) const {
    uint32_t s = 0;
    for (uint32_t c : hist[t]) s += c;
    return s;
  }
};

TEST(TileHistograms, IntegerTileMappingAtWidth100AndThreeTiles) {
  // Pixel value = column, so each tile's bins show which columns it holds.
  BitmapHolder b = MakeBitmap(100, 4, 8, [](int x, int) { return static_cast<uint64_t>(x); });
  Tiles t(3);
  ASSERT_EQ(t.Build(b.get()), 1);
  const int firstCol[3] = {0, 34, 67}, lastCol[3] = {33, 66, 99};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(t.boxes[c].minX, firstCol[c]);
    EXPECT_EQ(t.boxes[c].maxX, lastCol[c]);
    for (int v = 0; v < 100; ++v)
      EXPECT_EQ(t.hist[c][v], (v >= firstCol[c] && v <= lastCol[c]) ? 2u : 0u) << c << " " << v;
  }
  // Rows 0 and 1 in tile row 0, row 2 in tile row 1, row 3 in tile row 2.
  EXPECT_EQ(t.boxes[0].minY, 0);
  EXPECT_EQ(t.boxes[0].maxY, 1);
  EXPECT_EQ(t.boxes[3].minY, 2);
  EXPECT_EQ(t.boxes[8].maxY, 3);
  EXPECT_EQ(t.Total(4), 33u);
}

TEST(TileHistograms, SingleTileEqualsPageAndASecondCallAddsAgain) {
  BitmapHolder b = MakeBitmap(37, 23, 8, [](int x, int y) { return static_cast<uint64_t>((x * 7 + y * 13) % 256); });
  Tiles t(1);
  ASSERT_EQ(t.Build(b.get()), 1);
  EXPECT_EQ(t.hist[0], t.page);
  const std::vector<uint32_t> once = t.page;
  ASSERT_EQ(t.Build(b.get()), 1);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(t.page[v], 2 * once[v]);
    EXPECT_EQ(t.hist[0][v], 2 * once[v]);
  }
}

TEST(TileHistograms, NarrowerThanTheGridLeavesTilesEmptyAndRowStoreCountsAlike) {
  BitmapHolder b = MakeBitmap(2, 5, 8, [](int x, int y) { return static_cast<uint64_t>(x + 10 * y); });
  Tiles t(3);
  ASSERT_EQ(t.Build(b.get()), 1);
  for (int r = 0; r < 3; ++r) {
    const TileBox& empty = t.boxes[r * 3 + 2];
    EXPECT_EQ(t.Total(r * 3 + 2), 0u);
    EXPECT_EQ(empty.minX, 100000);
    EXPECT_EQ(empty.minY, 100000);
    EXPECT_EQ(empty.maxX, 0);
    EXPECT_EQ(empty.maxY, 0);
  }

  vkiptest::BitmapSpec spec{61, 17, 8};
  spec.memoryKind = VKB_KIND_ROWSTORE;
  auto fill = [](int x, int y) { return static_cast<uint64_t>((x * x + y) % 251); };
  BitmapHolder rows = MakeBitmap(spec, fill);
  BitmapHolder plain = MakeBitmap(61, 17, 8, fill);
  Tiles a(4), c(4);
  ASSERT_EQ(a.Build(rows.get()), 1);
  ASSERT_EQ(c.Build(plain.get()), 1);
  EXPECT_EQ(a.hist, c.hist);
  EXPECT_EQ(a.page, c.page);
}

TEST(TileHistograms, BackgroundRunsAtTheRowEnds) {
  // Background 200 (the corner blocks); row 20 is background up to column
  // 36 and dark at its last pixel; row 21 is background edge to edge.
  const int w = 60, h = 40;
  BitmapHolder b = MakeBitmap(w, h, 8, [](int x, int y) -> uint64_t {
    if (y == 20) return (x >= 37 && x < 45) || x == 59 ? 10 : 201;
    if (y >= 10 && y < 30 && y != 21 && x >= 15 && x < 45) return 10;
    return 197;
  });
  Tiles t(2);
  int flag = 1;  // set: the runs are handed out even without a frame
  int32_t* left = nullptr;
  int32_t* right = nullptr;
  ASSERT_EQ(t.Build(b.get(), 1, &flag, &left, &right), 1);
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(left[20], 37);
  EXPECT_EQ(right[20], 0);
  EXPECT_EQ(left[21], 0);
  EXPECT_EQ(right[21], w);
  EXPECT_EQ(left[15], 15);
  EXPECT_EQ(right[15], 15);
  VK_FREE(left);
  VK_FREE(right);

  // Without a frame and with the flag clear, the runs stay inside.
  int clear = 0;
  int32_t* l2 = reinterpret_cast<int32_t*>(0x1);
  int32_t* r2 = reinterpret_cast<int32_t*>(0x1);
  const long live = VkbLiveAllocations();
  ASSERT_EQ(t.Build(b.get(), 1, &clear, &l2, &r2), 1);
  EXPECT_EQ(clear, 0);
  EXPECT_EQ(l2, reinterpret_cast<int32_t*>(0x1));
  EXPECT_EQ(VkbLiveAllocations(), live);
}

TEST(TileHistograms, SkewedPageOnUniformBackgroundIsFramedAndPaintedAfterCounting) {
  // A dark shape whose left and right edges turn at the middle row, on a
  // uniform background: the margins narrow towards the middle row.
  const int w = 400, h = 101;
  auto margin = [](int y) { return 10 + 2 * std::abs(y - 50); };
  auto fill = [&](int x, int y) -> uint64_t { return (x >= margin(y) && x < w - margin(y)) ? 30 : 200; };
  BitmapHolder b = MakeBitmap(w, h, 8, fill);
  Tiles t(4);
  int flag = 0;
  int32_t* left = nullptr;
  int32_t* right = nullptr;
  ASSERT_EQ(t.Build(b.get(), 1, &flag, &left, &right), 1);
  ASSERT_EQ(flag, 1);
  ASSERT_NE(left, nullptr);
  for (int y = 0; y < h; ++y) {
    EXPECT_EQ(left[y], margin(y));
    EXPECT_EQ(right[y], margin(y));
  }
  VK_FREE(left);
  VK_FREE(right);
  // Counted before the painting: the background is still at 200.
  uint64_t background = 0;
  for (int y = 0; y < h; ++y) background += 2 * margin(y);
  EXPECT_EQ(t.page[200], background);
  EXPECT_EQ(t.page[0], 0u);
  for (int y = 0; y < h; y += 10) {
    EXPECT_EQ(PixelValue(*b, 0, y), 0u);
    EXPECT_EQ(PixelValue(*b, w - 1, y), 0u);
    EXPECT_EQ(PixelValue(*b, w / 2, y), 30u);
  }

  // Margins of equal width in every row: no frame, nothing painted.
  BitmapHolder straight = MakeBitmap(w, h, 8, [&](int x, int) -> uint64_t { return x >= 30 && x < w - 30 ? 30 : 200; });
  Tiles s(4);
  int none = 0;
  ASSERT_EQ(s.Build(straight.get(), 1, &none, nullptr, nullptr), 1);
  EXPECT_EQ(none, 0);
  EXPECT_EQ(PixelValue(*straight, 0, 50), 200u);
}

TEST(TileHistograms, StripwiseSmoothingCountsTheSmoothedPage) {
  // The counts, the page histogram and the boxes equal those of the page
  // smoothed whole, for each window size, for pages of one strip, of less
  // than a strip with its margins, and of several strips with a short last
  // one, pages narrower and lower than the window, and samples of the whole
  // range (every mean of a window must round as the box smoothing rounds it);
  // the page itself is left as it was.
  auto fill = [](int x, int y) {
    if ((x % 23) < 4 && (y % 19) < 11) return static_cast<uint64_t>(20 + (x + y) % 30);
    return static_cast<uint64_t>(180 + (x * 7 + y * 13) % 70);
  };
  auto noise = [](int x, int y) {
    const uint32_t v = static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u;
    return static_cast<uint64_t>(((v >> 13) ^ v) & 255u);
  };
  struct Case {
    int w, h, size, n;
    bool fullRange;
  } cases[] = {{97, 5, 3, 3, false},  {64, 140, 4, 5, false}, {150, 301, 5, 7, false}, {33, 256, 3, 50, false},
               {40, 389, 2, 4, false}, {5, 3, 5, 2, false},    {70, 40, 16, 3, false},  {203, 170, 3, 4, true},
               {131, 150, 5, 3, true}, {90, 60, 16, 2, true}};
  for (const Case& c : cases) {
    const vkiptest::PixelFill f = c.fullRange ? vkiptest::PixelFill(noise) : vkiptest::PixelFill(fill);
    BitmapHolder page = MakeBitmap(c.w, c.h, 8, f);
    BitmapHolder smoothed = MakeBitmap(c.w, c.h, 8, f);
    ASSERT_EQ(SmoothFilterKernel(smoothed.get(), c.size), 1);
    Tiles whole(c.n), strips(c.n);
    ASSERT_EQ(whole.Build(smoothed.get()), 1);
    ASSERT_EQ(BuildSmoothedTileHistograms(page.get(), c.size, strips.ptrs.data(), c.n, strips.page.data(),
                                          strips.boxes.data()),
              1)
        << c.h;
    EXPECT_EQ(strips.hist, whole.hist) << c.w << " x " << c.h << " size " << c.size;
    EXPECT_EQ(strips.page, whole.page) << c.h;
    for (size_t t = 0; t < whole.boxes.size(); ++t) {
      EXPECT_EQ(std::memcmp(&strips.boxes[t], &whole.boxes[t], sizeof(TileBox)), 0) << c.h << " tile " << t;
    }
    long changed = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) changed += PixelValue(*page, x, y) != f(x, y);
    EXPECT_EQ(changed, 0) << c.h;
  }

  // Row-store pages are not taken; every failing allocation answers 0 and
  // leaves nothing behind.
  vkiptest::BitmapSpec spec{40, 300, 8};
  spec.memoryKind = VKB_KIND_ROWSTORE;
  BitmapHolder rows = MakeBitmap(spec, fill);
  Tiles t(3);
  EXPECT_EQ(BuildSmoothedTileHistograms(rows.get(), 3, t.ptrs.data(), 3, t.page.data(), t.boxes.data()), 0);
  BitmapHolder b = MakeBitmap(40, 300, 8, fill);
  for (long point = 1;; ++point) {
    Tiles u(3);
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, point);
    const int r = BuildSmoothedTileHistograms(b.get(), 3, u.ptrs.data(), 3, u.page.data(), u.boxes.data());
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(VkbLiveAllocations(), live) << point;
    if (r == 1) break;
    ASSERT_LT(point, 100);
  }
}

TEST(TileHistograms, MemoryFailuresReturnZeroAndLeakNothing) {
  BitmapHolder b = MakeBitmap(120, 120, 8, [](int x, int) { return static_cast<uint64_t>(x); });
  for (long point = 1; point <= 4; ++point) {
    Tiles t(3);
    int flag = 0;
    int32_t* l = nullptr;
    int32_t* r = nullptr;
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, point);
    EXPECT_EQ(t.Build(b.get(), 1, &flag, &l, &r), 0) << point;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(VkbLiveAllocations(), live) << point;
  }
}

TEST(TileHistograms, FreeReleasesEveryGivenPart) {
  const long live = VkbLiveAllocations();
  FreeTileHistograms(nullptr, 1000, nullptr, nullptr, nullptr);
  const int n = 3;
  auto** tiles = static_cast<uint32_t**>(VK_ALLOC_ZEROED(n * n, sizeof(uint32_t*)));
  for (int i = 0; i < n * n; i += 2) tiles[i] = static_cast<uint32_t*>(VK_ALLOC_ZEROED(256, 4));
  auto* page = static_cast<uint32_t*>(VK_ALLOC_ZEROED(256, 4));
  auto* working = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  ASSERT_EQ(CreateImage(working, VKB_BITMAP_RECORD_SIZE, 1, 10, 10, 8, 2, nullptr, 1, nullptr, 0), 1);
  FreeTileHistograms(tiles, n, page, working, VK_ALLOC(16, 1));
  EXPECT_EQ(VkbLiveAllocations(), live);
}

TEST(HistogramStatistics, MeansDeviationsFractionAndSpread) {
  std::vector<uint32_t> h(256, 0);
  h[20] = 10;
  h[220] = 10;
  int32_t m0, m1;
  double sd0, sd1, f0;
  HistogramClassStatistics(h.data(), 120, &m0, &sd0, &m1, &sd1, &f0);
  EXPECT_EQ(m0, 20);
  EXPECT_EQ(m1, 220);
  EXPECT_EQ(sd0, 0.0);
  EXPECT_EQ(sd1, 0.0);
  EXPECT_EQ(f0, 0.5);
  EXPECT_EQ(HistogramSpread(h.data(), 120), 100.0);
  EXPECT_EQ(HistogramMean(h.data()), 120);

  HistogramClassStatistics(h.data(), 0, &m0, &sd0, &m1, &sd1, &f0);
  EXPECT_EQ(m0, 0);
  EXPECT_EQ(sd0, 0.0);
  EXPECT_EQ(f0, 0.0);
  EXPECT_EQ(m1, 120);

  // Means are truncated and deviations taken about the truncated mean.
  std::vector<uint32_t> pair(256, 0);
  pair[0] = 1;
  pair[1] = 1;
  HistogramClassStatistics(pair.data(), 100, &m0, &sd0, &m1, &sd1, &f0);
  EXPECT_EQ(m0, 0);
  EXPECT_DOUBLE_EQ(sd0, std::sqrt(0.5));
  EXPECT_EQ(HistogramMean(pair.data()), 0);

  std::vector<uint32_t> empty(256, 0);
  EXPECT_EQ(HistogramMean(empty.data()), 0);
  HistogramClassStatistics(empty.data(), 100, &m0, &sd0, &m1, &sd1, &f0);
  EXPECT_TRUE(std::isnan(f0));
  EXPECT_TRUE(std::isnan(HistogramSpread(empty.data(), 100)));
}

}  // namespace
