// Cubic-spline enlargement: the output positions of both factors, constant
// and linear rows, the fixed-point spline against a double solution, row
// repetition down, clamping, colour weights, progress, refusals and faults.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "binarize/bicubic.cpp"
#include "harness.h"
#include "plane_testing.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

using binarize_testing::Plane;
using binarize_testing::ReadPlane;

// A grey source whose sample (x, y) is f(x, y).
template <class F>
void Fill(BitmapRecord* b, F f) {
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) SetSample(b, y, x, f(x, y));
}

std::vector<int> EnlargeRow(const std::vector<int>& s, int m) {
  const int n = static_cast<int>(s.size());
  std::vector<uint8_t> in(s.begin(), s.end()), out(static_cast<size_t>(m));
  std::vector<float> M(static_cast<size_t>(n));
  std::vector<int32_t> y(static_cast<size_t>(n));
  std::vector<uint8_t> k(static_cast<size_t>(n));
  vkip::ResampleRowSpline(in.data(), n, m, out.data(), M.data(), y.data(), k.data());
  return {out.begin(), out.end()};
}

TEST(SplineEnlargement, OutputPositionsOfBothFactors) {
  std::mt19937 rng(4);
  std::vector<int> s(100);
  for (int& v : s) v = static_cast<int>(rng() % 256);
  // Twice: the first sample twice, then midpoints and samples alternate.
  const std::vector<int> two = EnlargeRow(s, 200);
  EXPECT_EQ(two[0], s[0]);
  EXPECT_EQ(two[1], s[0]);
  for (int j = 0; j + 1 < 100; ++j) EXPECT_EQ(two[2 * j + 3], s[j + 1]) << j;
  // One and a half: outputs at 0, 2/3, 4/3, 2, ...; every third is a sample.
  const std::vector<int> half = EnlargeRow(s, 150);
  for (int k = 0; k < 50; ++k) EXPECT_EQ(half[3 * k], s[2 * k]) << k;
  EXPECT_NE(half[1], s[0]);
}

TEST(SplineEnlargement, ConstantAndLinearRowsInterpolateExactly) {
  EXPECT_EQ(EnlargeRow(std::vector<int>(40, 77), 80), std::vector<int>(80, 77));
  EXPECT_EQ(EnlargeRow(std::vector<int>(40, 77), 60), std::vector<int>(60, 77));
  std::vector<int> ramp(40);
  for (int i = 0; i < 40; ++i) ramp[i] = 3 * i;
  const std::vector<int> two = EnlargeRow(ramp, 80), half = EnlargeRow(ramp, 60);
  // Midpoints 3j + 1.5: rounding adds 0.49999, so halves go down.
  for (int j = 0; j + 1 < 39; ++j) EXPECT_EQ(two[2 * j + 2], 3 * j + 1) << j;
  for (int k = 0; k < 19; ++k) {
    EXPECT_EQ(half[3 * k + 1], 6 * k + 2) << k;  // at 2k + 2/3
    EXPECT_EQ(half[3 * k + 2], 6 * k + 4) << k;  // at 2k + 4/3
  }
}

TEST(SplineEnlargement, FixedPointCurvaturesFollowTheNaturalSpline) {
  std::mt19937 rng(8);
  const int n = 64;
  std::vector<uint8_t> s(n);
  for (int attempt = 0;; ++attempt) {
    for (auto& v : s) v = static_cast<uint8_t>(rng() % 256);
    bool flat = false;
    for (int i = 1; i + 1 < n; ++i) flat |= s[i - 1] - 2 * s[i] + s[i + 1] == 0;
    if (!flat) break;
    ASSERT_LT(attempt, 1000);
  }
  std::vector<float> M(n);
  std::vector<int32_t> y(n);
  std::vector<uint8_t> k(n);
  vkip::ComputeRowSpline(s.data(), n, M.data(), y.data(), k.data());
  // The same system in double precision (Thomas algorithm).
  std::vector<double> c(n, 0.0), d(n, 0.0), ref(n, 0.0);
  for (int i = 1; i + 1 < n; ++i) {
    const double rhs = 6.0 * (s[i - 1] - 2 * s[i] + s[i + 1]);
    const double denom = 4.0 - (i > 1 ? c[i - 1] : 0.0);
    c[i] = 1.0 / denom;
    d[i] = (rhs - (i > 1 ? d[i - 1] : 0.0)) / denom;
  }
  for (int i = n - 2; i >= 1; --i) ref[i] = d[i] - c[i] * ref[i + 1];
  EXPECT_EQ(M[0], 0.0f);
  EXPECT_EQ(M[n - 1], 0.0f);
  // 12-bit factors: about a thousandth of each curvature, far below what a
  // midpoint (M / 16) can show in a byte.
  for (int i = 1; i + 1 < n; ++i) EXPECT_NEAR(M[i], ref[i], 0.5 + 0.002 * std::fabs(ref[i])) << i;
}

// One source row of a grey bitmap enlarged down: t steps by height ratio.
TEST(SplineEnlargement, DownwardTheFirstRowIsRepeatedThenRowsAlternate) {
  TestBitmap src(6, 100, 8), dst(12, 200, 8);
  Fill(src.get(), [](int, int y) { return (y * 37) % 251; });
  ASSERT_EQ(V_IntBicubicResampleBitmap(src.get(), dst.get()), VKIP_OK);
  const Plane out = ReadPlane(dst.get());
  EXPECT_EQ(out[0], std::vector<int>(12, 0));
  EXPECT_EQ(out[1], out[0]);
  for (int j = 1; j < 99; ++j) EXPECT_EQ(out[2 * j + 1], std::vector<int>(12, (j * 37) % 251)) << j;
  // A vertical ramp is interpolated linearly between rows away from the top.
  TestBitmap ramp(4, 30, 8), big(8, 45, 8);
  Fill(ramp.get(), [](int, int y) { return 6 * y; });
  ASSERT_EQ(V_IntBicubicResampleBitmap(ramp.get(), big.get()), VKIP_OK);
  const Plane r = ReadPlane(big.get());
  for (int ty = 6; ty < 36; ++ty) {
    const double pos = ty * 30.0 / 45.0;
    EXPECT_NEAR(r[ty][2], 6.0 * pos, 1.0) << ty;
  }
}

TEST(SplineEnlargement, OvershootIsClampedAndColourIsWeighted) {
  // A hard edge makes the spline overshoot on both sides.
  TestBitmap edge(20, 3, 8), wide(40, 6, 8);
  Fill(edge.get(), [](int x, int) { return x < 10 ? 0 : 255; });
  ASSERT_EQ(V_IntBicubicResampleBitmap(edge.get(), wide.get()), VKIP_OK);
  const Plane e = ReadPlane(wide.get());
  for (int x = 0; x < 40; ++x) {
    if (x == 20) continue;
    EXPECT_EQ(e[3][x], x < 20 ? 0 : 255) << x;
  }
  EXPECT_GT(e[3][20], 100);  // the midpoint of the edge itself
  EXPECT_LT(e[3][20], 155);

  // Bytes 10, 100, 200 weighted 1, 5, 2 in colour order 1, else 2, 5, 1.
  for (int order : {1, 0}) {
    TestBitmap colour(8, 4, 24, order), grey(12, 6, 8);
    for (int y = 0; y < 4; ++y) {
      std::vector<uint8_t> row = vkiptest::ReadRowBytes(colour.get(), y);
      for (int x = 0; x < 8; ++x) row[3 * x] = 10, row[3 * x + 1] = 100, row[3 * x + 2] = 200;
      vkiptest::WriteRowBytes(colour.get(), y, row);
    }
    ASSERT_EQ(V_IntBicubicResampleBitmap(colour.get(), grey.get()), VKIP_OK);
    const int want = order == 1 ? (500 + 400 + 10 + 4) >> 3 : (500 + 20 + 200 + 4) >> 3;
    EXPECT_EQ(ReadPlane(grey.get()), Plane(6, std::vector<int>(12, want))) << order;
  }
}

struct Calls {
  std::vector<int> seen;
  int stopAt = -1;
};
int VKAPI Record(int percent, void* data) {
  Calls* c = static_cast<Calls*>(data);
  c->seen.push_back(percent);
  return c->stopAt >= 0 && percent >= c->stopAt ? 7 : 1;
}

TEST(SplineEnlargement, ProgressRunsToOneHundredAndCanStop) {
  TestBitmap src(10, 30, 8), dst(20, 60, 8);
  Calls calls;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(&Record, &calls, &old, &oldData);
  EXPECT_EQ(V_IntBicubicResampleBitmap(src.get(), dst.get()), VKIP_OK);
  ASSERT_FALSE(calls.seen.empty());
  EXPECT_EQ(calls.seen.front(), 0);
  EXPECT_EQ(calls.seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(calls.seen.begin(), calls.seen.end()));
  calls = Calls{{}, 50};
  EXPECT_EQ(V_IntBicubicResampleBitmap(src.get(), dst.get()), 7);
  EXPECT_GE(calls.seen.back(), 50);
  EXPECT_LT(calls.seen.back(), 53);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
}

TEST(SplineEnlargement, RefusesWhatItCannotEnlarge) {
  TestBitmap src(10, 6, 8), dst(20, 12, 8);
  EXPECT_EQ(V_IntBicubicResampleBitmap(nullptr, dst.get()), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_IntBicubicResampleBitmap(src.get(), nullptr), VKIP_ERR_NOBITMAP);
  struct Case { int sw, sh, sbits, tw, th, tbits, code; };
  const Case cases[] = {
      {10, 2, 8, 20, 4, 8, VKIP_ERR_PARAM},    // two source rows
      {10, 6, 8, 20, 12, 1, VKIP_ERR_DEPTH},   // 1-bit target
      {10, 6, 8, 20, 12, 24, VKIP_ERR_DEPTH},  // colour target
      {10, 6, 64, 15, 9, 8, VKIP_ERR_DEPTH},   // 64-bit source
      {10, 6, 1, 20, 12, 8, VKIP_ERR_DEPTH},   // 1-bit source
      {10, 6, 16, 20, 12, 8, VKIP_ERR_DEPTH},  // 16-bit source
      {10, 6, 8, 30, 18, 8, VKIP_ERR_PARAM},   // factor 3
      {10, 6, 8, 10, 12, 8, VKIP_ERR_PARAM},   // factor 1
      {1, 6, 8, 2, 12, 8, VKIP_ERR_PARAM},     // one column
  };
  for (const Case& c : cases) {
    TestBitmap s(c.sw, c.sh, c.sbits), t(c.tw, c.th, c.tbits);
    vkiptest::FillRandom(t.get(), 3);
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(t.get());
    EXPECT_EQ(V_IntBicubicResampleBitmap(s.get(), t.get()), c.code) << c.sbits << " " << c.tbits << " " << c.tw;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(t.get()).Diff(before), "");
  }
  BitmapRecord bare{};
  bare.recordSize = VKIP_BITMAP_RECORD_SIZE;
  EXPECT_EQ(V_IntBicubicResampleBitmap(&bare, dst.get()), VKIP_ERR_NOBITMAP);
  const uint32_t kept = src->recordSize;
  src->recordSize = 200;
  EXPECT_EQ(V_IntBicubicResampleBitmap(src.get(), dst.get()), VKIP_ERR_SIZE);
  src->recordSize = kept;
}

TEST(SplineEnlargement, InjectedFaultsReturnTheirCodeAndLeakNothing) {
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    TestBitmap src(9, 7, 24, 1, kind);
    vkiptest::FillRandom(src.get(), 17);
    auto make = [kind](BitmapRecord* out) {
      return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, kind, 18, 14, 8, 2, nullptr, 1, nullptr, 0);
    };
    BitmapRecord* source = src.get();
    // Target rows already written stay written.
    vkiptest::SweepOptions options;
    options.pixelsMayChange = true;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        make, [source](BitmapRecord* t) { return V_IntBicubicResampleBitmap(source, t); }, options);
    EXPECT_EQ(rep.failures, "") << kind;
    EXPECT_GT(rep.allocPoints, 0);
    EXPECT_GT(rep.rowPoints, 0);
  }
}

}  // namespace
