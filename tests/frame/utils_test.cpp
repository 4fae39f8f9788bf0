// Numeric and palette helpers: Otsu level, matrix inversion, palette sense,
// white fill, table search, bitmap holder.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "harness.h"
#include "vkipcore_utils.h"

namespace {

using vkiptest::TestBitmap;

TEST(OtsuLevel, Cases) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, uint32_t>> bins;
    int level;
    double lower;
  };
  // The expected level is (hi + 2 * lo) / 3 in integers, where lo and hi are the first and last
  // split with the best variance. For two spikes lo = 10 and hi = 199, giving 219 / 3 = 73. If no
  // split is ever accepted the start values 256 and -1 remain and give 511 / 3 = 170. The second
  // figure is the number of pixels at or below the split.
  const Case cases[] = {
      // Equal variances over the empty gap 10..199: a third of the way.
      {"two spikes", {{10, 300}, {200, 700}}, (199 + 20) / 3, 300},
      {"single bin", {{37, 5}}, 37, 5},
      {"single bin 0", {{0, 9}}, 0, 9},
      {"empty", {}, 170, 0},
      {"only bin 255", {{255, 4}}, 170, 0},
      // Three populated bins: the best split is between 20 and 200.
      {"three bins", {{10, 100}, {20, 100}, {200, 100}}, (199 + 40) / 3, 200},
  };
  for (const Case& c : cases) {
    uint32_t h[256] = {};
    for (auto [v, n] : c.bins) h[v] = n;
    int32_t level = -7;
    double lower = -7;
    OtsuLevelFromHistogram(h, &level, &lower);
    EXPECT_EQ(level, c.level) << c.name;
    EXPECT_EQ(lower, c.lower) << c.name;
    OtsuLevelFromHistogram(h, nullptr, nullptr);  // outputs are optional
  }
}

// The level scan bin by bin, every empty bin included.
void OtsuBinByBin(const uint32_t* h, int32_t* level, double* lower) {
  uint32_t total = 0;
  double weighted = 0;
  for (int i = 0; i < 256; ++i) {
    total += h[i];
    weighted += static_cast<double>(i) * h[i];
  }
  uint32_t w0 = 0;
  double s0 = 0, best = 0;
  bool accepted = false, atBest = false;
  // Start values that survive only if no bin from 0 to 254 holds a pixel, which leads to level
  // 170.
  int lo = 256, hi = -1;
  uint32_t bestW0 = 0;
  // Stops at 254 because a split at 255 would leave nothing above it. A histogram with pixels in
  // bin 255 alone therefore never has a split accepted.
  for (int k = 0; k < 255; ++k) {
    // An empty bin changes neither side of the split, so its variance equals that of the bin
    // before. It widens the range of best splits if that bin was the best one, and is otherwise
    // skipped.
    if (h[k] == 0 && accepted) {
      if (atBest) hi = k;
      continue;
    }
    w0 += h[k];
    s0 += static_cast<double>(k) * h[k];
    if (w0 == 0) continue;
    // Cleared at each populated bin, so that a gap following a rejected split does not move hi.
    atBest = false;
    const uint32_t w1 = total - w0;
    // At the last populated bin w1 is 0 and the remaining weight is 0 too, so the division gives
    // NaN and the variance becomes NaN.
    const double diff = (weighted - s0) / w1 - s0 / w0;
    // Keep the grouping as it is. Ties are detected by exact equality, and multiplying in another
    // order may round differently.
    const double variance = ((w0 * diff) * w1) * diff;
    // The first split is taken whatever its variance, even NaN. That is how a single bin at 37
    // yields level 37.
    if (!accepted) {
      accepted = true;
      lo = hi = k;
    } else if (!(variance >= best)) {
      continue;
    } else if (variance > best) {
      lo = hi = k;
    } else {
      hi = k;
    }
    best = variance;
    bestW0 = w0;
    // False for NaN, so the empty bins after a single populated bin do not raise hi.
    atBest = variance == variance;
  }
  *level = (hi + 2 * lo) / 3;
  *lower = bestW0;
}

TEST(OtsuLevel, SameAsTheScanOfEveryBin) {
  // Sparse and dense histograms, mirrored pairs (ties), runs of empty bins
  // up to 254 and past it, bin 255 alone at the top.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    uint32_t h[256] = {};
    // Every third round fills at most 6 bins, which leaves long gaps. The others draw up to 120
    // times, possibly hitting the same bin again.
    const int filled = 1 + static_cast<int>(rng() % (round % 3 == 0 ? 6 : 120));
    for (int i = 0; i < filled; ++i) h[rng() % 256] += 1 + rng() % (round % 2 ? 3 : 5000);
    if (round % 5 == 0) {
      // Mirroring gives splits of equal variance on both sides of the middle, which exercises the
      // tie handling.
      for (int v = 0; v < 128; ++v) h[255 - v] = h[v];
    }
    if (round % 7 == 0) h[255] += 1000;
    if (round % 11 == 0) h[254] = 0, h[253] = 0;
    // The two pairs start with different values, so an output that is not written cannot match by
    // chance.
    int32_t level = -1, expected = -2;
    double lower = -1, expectedLower = -2;
    OtsuLevelFromHistogram(h, &level, &lower);
    OtsuBinByBin(h, &expected, &expectedLower);
    ASSERT_EQ(level, expected) << "round " << round;
    ASSERT_EQ(lower, expectedLower) << "round " << round;
  }
}

// Row-major product of two n x n matrices. Sums are kept in double so that rounding in the check
// adds little to the error being measured. The result must start at zero because the loop
// accumulates into it.
std::vector<double> Multiply(const std::vector<float>& a, const std::vector<float>& b, int n) {
  std::vector<double> p(static_cast<size_t>(n * n), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) p[i * n + j] += static_cast<double>(a[i * n + k]) * b[k * n + j];
  return p;
}

TEST(InvertMatrixFloat, RefusalsAndSingular) {
  // Large enough for the refused size 17, so the buffers match the size passed even there. Sizes 1
  // and 17 are refused, while 2 and 16 are accepted in these tests.
  float m[17 * 17] = {}, inv[17 * 17] = {};
  EXPECT_EQ(InvertMatrixFloat(m, inv, 1), -13);
  EXPECT_EQ(InvertMatrixFloat(m, inv, 17), -13);
  // The count is compared at the end to show that a singular matrix, reported as 0, leaves no work
  // memory behind.
  const long blocks = VkbLiveAllocations();
  // A zero column.
  const float z[9] = {1, 0, 2, 3, 0, 4, 5, 0, 6};
  EXPECT_EQ(InvertMatrixFloat(z, inv, 3), 0);
  // Dependent rows.
  const float d[4] = {1, 2, 2, 4};
  EXPECT_EQ(InvertMatrixFloat(d, inv, 2), 0);
  EXPECT_EQ(VkbLiveAllocations(), blocks);
}

TEST(InvertMatrixFloat, IdentityKnownAndRandom) {
  float id[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, inv[16];
  ASSERT_EQ(InvertMatrixFloat(id, inv, 4), 1);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(inv[i], id[i]);

  // Needs a row swap (zero first pivot).
  const float a[4] = {0, 2, 4, 0};
  ASSERT_EQ(InvertMatrixFloat(a, inv, 2), 1);
  EXPECT_FLOAT_EQ(inv[0], 0.0f);
  EXPECT_FLOAT_EQ(inv[1], 0.25f);
  EXPECT_FLOAT_EQ(inv[2], 0.5f);
  EXPECT_FLOAT_EQ(inv[3], 0.0f);

  std::mt19937 rng(8);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  for (int n : {3, 8, 16}) {
    std::vector<float> m(static_cast<size_t>(n * n)), r(m.size());
    for (auto& v : m) v = u(rng);
    for (int i = 0; i < n; ++i) m[i * n + i] += 25.0f;  // well conditioned
    ASSERT_EQ(InvertMatrixFloat(m.data(), r.data(), n), 1) << n;
    const std::vector<double> p = Multiply(m, r, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) EXPECT_NEAR(p[i * n + j], i == j ? 1.0 : 0.0, 1e-5) << n;
  }
}

TEST(InvertMatrixFloat, AllocationFailureReleasesEverything) {
  // The determinant is 1 * 4 - 2 * 3 = -2, so the matrix is invertible and the failure can only
  // come from the allocation.
  const float m[4] = {1, 2, 3, 4};
  float inv[4];
  const long blocks = VkbLiveAllocations();
  // Each of the first three allocations fails in turn, so the later rounds check that blocks
  // already obtained are given back.
  for (long k = 1; k <= 3; ++k) {
    VkbFaultInjectAt(VKB_FAULT_ALLOC, k);
    EXPECT_EQ(InvertMatrixFloat(m, inv, 2), -1) << k;
    // Switches the injection off before anything else runs, so it cannot carry over into the next
    // round or another test.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(VkbLiveAllocations(), blocks) << k;
  }
}

TEST(PaletteSense, ExactAndByComparison) {
  struct Case {
    RGBQUAD e0, e1;  // blue, green, red, reserved
    int exact, compared;
  };
  // The exact form accepts pure black and pure white only: 1 for black first, 2 for white first.
  // The comparing form needs blue, green and red all to differ in the same direction, so
  // 255,255,254 against black gives 2, but one equal channel gives 0.
  const Case cases[] = {
      {{0, 0, 0, 0}, {255, 255, 255, 0}, 1, 1},
      {{255, 255, 255, 0}, {0, 0, 0, 0}, 2, 2},
      {{0, 0, 0, 9}, {255, 255, 255, 7}, 1, 1},          // reserved byte ignored
      {{255, 255, 254, 0}, {0, 0, 0, 0}, 0, 2},          // near white first
      {{0, 0, 0, 0}, {255, 255, 254, 0}, 0, 1},          // (0,0,0) then (254,255,255)
      {{10, 10, 10, 0}, {10, 200, 200, 0}, 0, 0},        // equal blue
      {{200, 10, 200, 0}, {10, 200, 10, 0}, 0, 0},       // mixed
      {{128, 128, 128, 0}, {128, 128, 128, 0}, 0, 0},    // equal
  };
  for (const Case& c : cases) {
    const RGBQUAD pal[2] = {c.e0, c.e1};
    TestBitmap b(8, 2, 1, -1, VKB_KIND_CONVENTIONAL, pal);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(GetBitonalPaletteKind(b.get()), c.exact)
        << int(c.e0.rgbRed) << "," << int(c.e1.rgbRed);
    EXPECT_EQ(CompareBitonalPaletteEntries(b.get()), c.compared)
        << int(c.e0.rgbRed) << "," << int(c.e1.rgbRed);
  }
  // Fewer than two entries readable: 0 from both.
  TestBitmap b(8, 2, 1);
  ASSERT_TRUE(b.ok());
  b->paletteCount = 1;
  EXPECT_EQ(GetBitonalPaletteKind(b.get()), 0);
  EXPECT_EQ(CompareBitonalPaletteEntries(b.get()), 0);
  // The entry count is put back before the holder releases the bitmap.
  b->paletteCount = 2;
}

// Counts its calls through the data pointer, so the test needs no global.
int VKAPI CountingCallback(int, void* data) {
  ++*static_cast<int*>(data);
  return 1;
}

TEST(FillBitmapWhite, RegionOnlyAndCallbackRestored) {
  TestBitmap b(6, 4, 8);
  ASSERT_TRUE(b.ok());
  // Right and bottom are exclusive, so the region is the four pixels in columns and rows 1 to 2.
  const RECT r = {1, 1, 3, 3};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, VKP_COMBINE_SET), 1);
  int calls = 0;
  VKStatusCallback old;
  void* oldData;
  // Installed before the fill to check two things: the fill reports nothing to the caller's
  // callback, and afterwards both the callback and its data pointer are in place again.
  SwapStatusCallback(&CountingCallback, &calls, &old, &oldData);
  FillBitmapWhite(b.get());
  void* data = nullptr;
  EXPECT_EQ(CurrentStatusCallback(&data), &CountingCallback);
  EXPECT_EQ(data, &calls);
  // Must happen before the test returns, because the installed data pointer refers to the local
  // counter.
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  EXPECT_EQ(calls, 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(vkiptest::GetSample(b.get(), y, x), (x >= 1 && x < 3 && y >= 1 && y < 3) ? 255 : 0)
          << x << "," << y;
}

TEST(FindLastAbove64, Cases) {
  uint64_t e[256] = {};
  // A result of 0 means that no entry was found. It cannot be confused with a match at index 0,
  // since that entry is not examined.
  EXPECT_EQ(FindLastAbove64(e, 0, 0), 0);
  for (auto& v : e) v = 77;
  EXPECT_EQ(FindLastAbove64(e, 77, 0), 0);  // all equal to the value
  e[0] = 1000;                               // entry 0 is never examined
  e[5] = 78;
  e[200] = 0x100000000ull;  // above only through the high half
  // Entry 200 exceeds the value by one, but its low 32 bits are 0, so a 32-bit comparison would
  // miss it.
  EXPECT_EQ(FindLastAbove64(e, 0xFFFFFFFFu, 0), 200);
  // Every entry is above 0 here, yet a nonzero last argument makes the result 0.
  EXPECT_EQ(FindLastAbove64(e, 0, 1), 0);
  // Entry 5 is above 77 as well, but the highest matching index wins.
  EXPECT_EQ(FindLastAbove64(e, 77, 0), 200);
  e[255] = 79;
  EXPECT_EQ(FindLastAbove64(e, 77, 0), 255);
}

TEST(ReleaseBitmapHolder, FreesDataAndRecord) {
  const long blocks = VkbLiveAllocations();
  // The record itself must come from the library's allocator, since the release frees it along
  // with its pixels.
  BitmapRecord* h = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(CreateImage(h, VKIP_BITMAP_RECORD_SIZE, 1, 5, 5, 8, 1, nullptr, 1, nullptr, 0), 1);
  ReleaseBitmapHolder(&h);
  // The caller's pointer is cleared, which makes the second release below harmless.
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(VkbLiveAllocations(), blocks);
  ReleaseBitmapHolder(&h);  // null pointer: nothing
  ReleaseBitmapHolder(nullptr);
  // A record without data: only the record goes.
  h = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  ReleaseBitmapHolder(&h);
  EXPECT_EQ(VkbLiveAllocations(), blocks);
}

}  // namespace
