// Wiener restoration: the blur kernels, deconvolution of a known blur and
// the local-statistics filter against a plain per-pixel computation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkpaint.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;
using Plane = std::vector<std::vector<int>>;

// A 24-bit row yields three samples per pixel, so a 37-pixel row becomes 111 entries; any other
// depth yields one per pixel.
Plane Samples(const BitmapRecord* b) {
  const int n = b->pixelWidth * (b->bitDepth == 24 ? 3 : 1);
  Plane p(b->pixelHeight, std::vector<int>(n));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int s = 0; s < n; ++s) p[y][s] = GetSample(b, y, s);
  return p;
}
// The loops follow the plane's own size, so the plane must not have more rows or samples per row
// than the bitmap.
void Put(BitmapRecord* b, const Plane& p) {
  for (size_t y = 0; y < p.size(); ++y)
    for (size_t s = 0; s < p[y].size(); ++s) SetSample(b, static_cast<int>(y), static_cast<int>(s), p[y][s]);
}
// The loops take their bounds from a, so b must be at least as large in both directions.
int MaxDiff(const Plane& a, const Plane& b) {
  int d = 0;
  for (size_t y = 0; y < a.size(); ++y)
    for (size_t s = 0; s < a[y].size(); ++s) d = std::max(d, std::abs(a[y][s] - b[y][s]));
  return d;
}
// The total shows whether a page as a whole moved closer to another, where MaxDiff would report
// just the worst sample.
long SumDiff(const Plane& a, const Plane& b) {
  long d = 0;
  for (size_t y = 0; y < a.size(); ++y)
    for (size_t s = 0; s < a[y].size(); ++s) d += std::abs(a[y][s] - b[y][s]);
  return d;
}

// A page of dark word-like strokes on white.
Plane TextPage(int w, int h, uint32_t seed) {
  // The standard fixes the output sequence of mt19937, and the raw values are reduced with %
  // instead of a distribution, so a seed gives the same page with every standard library.
  std::mt19937 rng(seed);
  Plane p(h, std::vector<int>(w, 235));
  // Lines are 6 rows high at a pitch of 10, and one that would touch the bottom edge is dropped:
  // with h = 48 they start at 4, 14, 24 and 34, since 44 + 6 is past the page.
  for (int line = 4; line + 6 < h; line += 10)
    for (int x = 3; x + 2 < w;) {
      // Words are 2 to 7 columns wide, and the step below adds a gap of 2 to 4 columns.
      const int len = 2 + static_cast<int>(rng() % 6);
      for (int i = 0; i < len && x + i < w - 2; ++i)
        for (int y = line; y < line + 6; ++y)
          if (rng() % 4) p[y][x + i] = 20;
      x += len + 2 + static_cast<int>(rng() % 3);
    }
  return p;
}

// Owns the filter that V_CreatePreDefinedFilter stores in k and frees it at the end of the scope,
// also when an ASSERT leaves the test early. It must not be copied, as both copies would free the
// same pointer.
struct Kernel {
  PredefinedFilter* k = nullptr;
  ~Kernel() {
    if (k) V_FreePredefinedFilter(k);
  }
  // The weights lie row by row, so with 11 columns the entry (1, 2) is data[13].
  double At(uint32_t r, uint32_t c) const { return k->data[r * k->columns + c]; }
  double Sum() const {
    double s = 0;
    for (uint32_t i = 0; i < k->rows * k->columns; ++i) s += k->data[i];
    return s;
  }
};

TEST(WienerKernels, MotionAndGaussian) {
  {
    Kernel m;
    ASSERT_EQ(V_CreatePreDefinedFilter(&m.k, 9, 0, 2), VKIP_OK);
    ASSERT_EQ(m.k->rows, 3u);
    ASSERT_EQ(m.k->columns, 11u);
    // The streak fills the whole middle row, ends included, with equal weights of 1/11, and the
    // rows above and below it are zero.
    for (uint32_t r = 0; r < 3; ++r)
      for (uint32_t c = 0; c < 11; ++c) EXPECT_DOUBLE_EQ(m.At(r, c), r == 1 ? 1.0 / 11 : 0.0);
  }
  {
    Kernel m;  // a vertical streak
    ASSERT_EQ(V_CreatePreDefinedFilter(&m.k, 9, 90, 2), VKIP_OK);
    ASSERT_EQ(m.k->rows, 11u);
    ASSERT_EQ(m.k->columns, 3u);
    for (uint32_t r = 0; r < 11; ++r) {
      // The rotated streak has the horizontal one's shape with rows and columns swapped, but its
      // weights are held to 1e-6 here, not to near-exact equality; the sum below still has to be
      // tight.
      EXPECT_NEAR(m.At(r, 1), 1.0 / 11, 1e-6);
      EXPECT_NEAR(m.At(r, 0) + m.At(r, 2), 0.0, 1e-6);
    }
    EXPECT_NEAR(m.Sum(), 1.0, 1e-12);
  }
  {
    Kernel m;  // a diagonal keeps its point symmetry and sum
    ASSERT_EQ(V_CreatePreDefinedFilter(&m.k, 7, 45, 2), VKIP_OK);
    EXPECT_NEAR(m.Sum(), 1.0, 1e-12);
    for (uint32_t r = 0; r < m.k->rows; ++r)
      for (uint32_t c = 0; c < m.k->columns; ++c)
        EXPECT_DOUBLE_EQ(m.At(r, c), m.At(m.k->rows - 1 - r, m.k->columns - 1 - c));
  }
  {
    Kernel g;
    ASSERT_EQ(V_CreatePreDefinedFilter(&g.k, 5, 1, 1), VKIP_OK);
    ASSERT_EQ(g.k->rows, 5u);
    ASSERT_EQ(g.k->columns, 5u);
    EXPECT_NEAR(g.Sum(), 1.0, 1e-12);
    // Taking a ratio cancels the normalization. With a sigma of 1, the centre against a neighbour
    // one step away gives exp(1 / (2 * 1 * 1)) = exp(0.5).
    EXPECT_NEAR(g.At(2, 2) / g.At(2, 3), std::exp(0.5), 1e-12);
    // Seen from the centre (2, 2) these entries are at offsets (-2, -1) and (1, 2). Both have a
    // squared distance of 5, so a round Gaussian gives them the same weight.
    EXPECT_DOUBLE_EQ(g.At(0, 1), g.At(3, 4));
  }
}

TEST(WienerKernels, Refusals) {
  struct Case {
    double length, parameter;
    uint32_t type;
  };
  // The first two cases put a streak's angle just outside 0 <= angle < 180, the next two give a
  // Gaussian a spread that is not positive, and the last four have a length that is too small,
  // zero, negative or too large.
  const Case cases[] = {{9, 180, 2}, {9, -1, 2}, {5, 0, 1}, {5, -1, 1}, {0.5, 1, 1},
                        {0, 10, 2},  {-3, 1, 1}, {1e12, 1, 1}};
  for (const Case& c : cases) {
    // The pointer starts as a non-null dummy that is never dereferenced, so the nullptr check
    // below proves that a refused call clears its output.
    PredefinedFilter* k = reinterpret_cast<PredefinedFilter*>(0x1);
    EXPECT_EQ(V_CreatePreDefinedFilter(&k, c.length, c.parameter, c.type), VKIP_ERR_PARAM) << c.length << " " << c.parameter;
    EXPECT_EQ(k, nullptr);
  }
  EXPECT_EQ(V_CreatePreDefinedFilter(nullptr, 5, 1, 1), VKIP_ERR_PARAM);
  PredefinedFilter* k = nullptr;
  EXPECT_EQ(V_CreatePreDefinedFilter(&k, 5, 1, 3), VKIP_ERR_PARAM);
  // Freeing null is reported as an error, unlike with the C library's free.
  EXPECT_EQ(V_FreePredefinedFilter(nullptr), VKIP_ERR_NULL);
}

TEST(WienerFilter, DeltaKernelKeepsTheImage) {
  PredefinedFilter delta{sizeof(PredefinedFilter), 3, 3, nullptr};
  // The single 1 is at index 4, row 1 and column 1, the centre of the 3 x 3 kernel. Such a kernel
  // has a transform of magnitude 1 at every frequency, so with a constant of 0 the filter has
  // nothing to undo and only rounding may move a sample, hence the tolerance of 1.
  double d[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
  // The weights are a local array, so this filter must not be passed to V_FreePredefinedFilter.
  delta.data = d;
  for (int bits : {8, 24}) {
    TestBitmap b(37, 20, bits);
    vkiptest::FillRandom(b.get(), 3);
    const Plane before = Samples(b.get());
    ASSERT_EQ(V_BitmapWienerFilter(b.get(), delta, 0.0, 0), VKIP_OK);
    EXPECT_LE(MaxDiff(Samples(b.get()), before), 1) << bits;
  }
  // A negative constant acts as its absolute value.
  TestBitmap p(24, 18, 8), q(24, 18, 8);
  // The same seed fills both bitmaps alike, so any difference at the end can come only from the
  // sign of the constant.
  vkiptest::FillRandom(p.get(), 4);
  vkiptest::FillRandom(q.get(), 4);
  Kernel g;
  ASSERT_EQ(V_CreatePreDefinedFilter(&g.k, 3, 1, 1), VKIP_OK);
  ASSERT_EQ(V_BitmapWienerFilter(p.get(), *g.k, -0.01, 0), VKIP_OK);
  ASSERT_EQ(V_BitmapWienerFilter(q.get(), *g.k, 0.01, 0), VKIP_OK);
  EXPECT_EQ(MaxDiff(Samples(p.get()), Samples(q.get())), 0);
}

TEST(WienerFilter, RestoresABlurredPage) {
  const int w = 64, h = 48;
  const Plane page = TextPage(w, h, 1);
  Kernel g;
  ASSERT_EQ(V_CreatePreDefinedFilter(&g.k, 5, 1, 1), VKIP_OK);
  // The blur the filter models: circular convolution with the kernel.
  Plane blurred(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0;
      // Adding h or w before % keeps the index from going negative: for y = 0 and r = 4 the row is
      // (0 - 4 + 2 + 48) % 48 = 46, wrapped round from the bottom. The 2 is the centre of the 5 x
      // 5 kernel.
      for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) s += g.At(r, c) * page[(y - r + 2 + h) % h][(x - c + 2 + w) % w];
      // Rounding to whole samples loses detail for good, so the page cannot be expected back
      // exactly.
      blurred[y][x] = static_cast<int>(std::lround(s));
    }
  TestBitmap b(w, h, 8);
  Put(b.get(), blurred);
  ASSERT_EQ(V_BitmapWienerFilter(b.get(), *g.k, 0.002, 0), VKIP_OK);
  const long before = SumDiff(blurred, page), after = SumDiff(Samples(b.get()), page);
  // The restored page has to lose more than a third of the total error: from an error of 3000 it
  // must get below 2000.
  EXPECT_LT(after, before * 2 / 3) << before << " -> " << after;
}

TEST(WienerFilter, RefusalsBadInputsAndFaults) {
  double d[25] = {};
  d[12] = 1;
  // The kernels share d and differ in their stated shape. The refusals must come from the shape
  // alone, before the weights are read, since 3 x 9 claims 27 weights and d holds 25.
  auto kernel = [&](uint32_t rows, uint32_t cols) { return PredefinedFilter{16, rows, cols, d}; };
  TestBitmap b(8, 6, 8);
  vkiptest::FillRandom(b.get(), 2);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  // Even sizes have no centre entry and are refused in either direction.
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), kernel(2, 3), 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), kernel(3, 2), 0, 0), VKIP_ERR_PARAM);
  // The next two are odd but exceed the 8 x 6 bitmap, one with 7 rows and the other with 9
  // columns.
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), kernel(7, 3), 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), kernel(3, 9), 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), PredefinedFilter{16, 3, 3, nullptr}, 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_BitmapWienerFilter(nullptr, kernel(3, 3), 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  TestBitmap wide(8, 6, 16);
  EXPECT_EQ(V_BitmapWienerFilter(wide.get(), kernel(3, 3), 0, 0), VKIP_ERR_PARAM);
  b->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), kernel(3, 3), 0, 0), VKIP_ERR_SIGNED);
  // Each flag is put back after its call, so that the next refusal has a single cause.
  b->stateFlags &= ~VKB_STATE_SIGNED;
  b->stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_BitmapWienerFilter(b.get(), kernel(3, 3), 0, 0), VKIP_ERR_PARAM);
  b->stateFlags |= VKB_STATE_ALLOCATED;

  Kernel g;
  ASSERT_EQ(V_CreatePreDefinedFilter(&g.k, 3, 0.8, 1), VKIP_OK);
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 5, bits, vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_PARAM;
  codes.notAllocated = VKIP_ERR_PARAM;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_PARAM;  // 16 bits: the depth is refused first
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) { return V_BitmapWienerFilter(in.bitmap, *g.k, 0.01, 0); }, make,
                codes),
            "");
  for (int bits : {8, 24}) {
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        [bits](BitmapRecord* out) {
          const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 5, bits, 1, nullptr, 7, nullptr, 0);
          // The region lies inside the 6 x 5 bitmap, so the sweep also covers calls on a bitmap
          // that carries one.
          RECT rr = {1, 1, 4, 4};
          if (r == VKIP_OK) {
            vkiptest::FillRandom(out, 9);
            SetImageRegionRect(out, nullptr, &rr, 1);
          }
          return r;
        },
        [&](BitmapRecord* bm) { return V_BitmapWienerFilter(bm, *g.k, 0.01, 0); });
    EXPECT_EQ(rep.failures, "") << bits;
    // Without a minimum count the sweep would pass even if no allocation had been made to fail.
    EXPECT_GT(rep.allocPoints, 5);
  }
}

// The local-statistics filter computed plainly, window by window.
Plane AdaptiveReference(const Plane& p, int windowSize, double noise) {
  const int h = static_cast<int>(p.size()), w = static_cast<int>(p[0].size());
  // Sizes 0 and 1 fall back to a half of 2, a 5 x 5 window. Even sizes act as the next odd one: 4
  // gives half 2 and 6 gives half 3, a 7 x 7 window.
  const int half = windowSize > 1 ? windowSize / 2 : 2;
  std::vector<double> mean(w * h), var(w * h);
  double total = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0, q = 0, n = 0;
      // Windows are cut at the page edges and n counts only the samples inside: with half = 2 a
      // corner averages 9 samples, not 25.
      for (int yy = std::max(0, y - half); yy <= std::min(h - 1, y + half); ++yy)
        for (int xx = std::max(0, x - half); xx <= std::min(w - 1, x + half); ++xx) {
          s += p[yy][xx];
          q += p[yy][xx] * p[yy][xx];
          ++n;
        }
      mean[y * w + x] = s / n;
      var[y * w + x] = q / n - (s / n) * (s / n);
      total += var[y * w + x];
    }
  // Written as !(noise > 0) so that zero, negative and NaN all select the estimate, the mean of
  // the local variances. The max drops a tiny negative result of rounding.
  if (!(noise > 0)) noise = std::max(total / (w * h), 0.0);
  Plane out = p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double v = var[y * w + x], m = mean[y * w + x];
      // Where the variance does not exceed the noise the pixel becomes the plain mean, which also
      // avoids dividing by zero on flat areas. With v = 400 and noise = 300 the gain is 0.25, so a
      // pixel of 140 over a mean of 100 becomes 110.
      const double f = v > noise ? (v - noise) / v : 0.0;
      // The shift by 10 must stay: the addition can round a value just under an integer up to it,
      // which a bare trunc would miss, and the results are compared for exact equality.
      const double t = std::trunc(m + f * (p[y][x] - m) + 10.0) - 10.0;
      out[y][x] = static_cast<int>(std::clamp(t, 0.0, 255.0));
    }
  return out;
}

TEST(AdaptiveWiener, MatchesThePlainComputation) {
  const Plane page = TextPage(41, 33, 5);
  struct Case {
    int window;
    double noise;
    int actsAs;
  };
  // The last column is the window size the reference gets. Zero and negative noise take the
  // estimate, 300 is used as given, and a window of 1000 covers the whole page from any pixel.
  const Case cases[] = {{0, 0, 5}, {1, 0, 5}, {4, 0, 5}, {5, 0, 5}, {6, 0, 7},
                        {7, 300.0, 7}, {15, -1, 15}, {1000, 0, 1000}};
  for (const Case& c : cases) {
    TestBitmap b(41, 33, 8);
    Put(b.get(), page);
    ASSERT_EQ(V_BitmapAdaptiveWienerFilter(b.get(), c.window, c.noise, 0), VKIP_OK);
    EXPECT_EQ(Samples(b.get()), AdaptiveReference(page, c.actsAs, c.noise)) << c.window;
  }
  TestBitmap u(9, 7, 8);
  // On a flat page each variance is zero and so is the estimated noise, where a gain of (v -
  // noise) / v would be 0 / 0. The page must come back unchanged.
  Put(u.get(), Plane(7, std::vector<int>(9, 77)));
  ASSERT_EQ(V_BitmapAdaptiveWienerFilter(u.get(), 5, 0, 0), VKIP_OK);
  EXPECT_EQ(Samples(u.get()), Plane(7, std::vector<int>(9, 77)));
}

TEST(AdaptiveWiener, RefusalsAndFaults) {
  TestBitmap wide(5, 5, 16);
  EXPECT_EQ(V_BitmapAdaptiveWienerFilter(wide.get(), 5, 0, 0), VKIP_ERR_PARAM);
  TestBitmap b(5, 5, 8);
  b->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(V_BitmapAdaptiveWienerFilter(b.get(), 5, 0, 0), VKIP_ERR_SIGNED);
  b->stateFlags &= ~VKB_STATE_SIGNED;
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 5, bits, vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
  };
  vkiptest::BadInputCodes codes;
  // The codes for a null and an unallocated bitmap differ from those of V_BitmapWienerFilter,
  // which answers VKIP_ERR_PARAM to both.
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_PARAM;  // 16 bits: the depth is refused first
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) { return V_BitmapAdaptiveWienerFilter(in.bitmap, 5, 0, 0); }, make,
                codes),
            "");
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) {
        // A row-store bitmap gives the sweep row accesses to fail, and the rowPoints check below
        // proves that it reached them.
        const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 7, 6, 8, 2, nullptr, 1, nullptr, 0);
        if (r == VKIP_OK) vkiptest::FillRandom(out, 11);
        return r;
      },
      [](BitmapRecord* bm) { return V_BitmapAdaptiveWienerFilter(bm, 3, 0, 0); });
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.rowPoints, 5);
}

}  // namespace
