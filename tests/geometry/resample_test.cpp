// Resampling resize engines (methods 5 to 16): contribution tables, kernel
// values, uniform bitmaps, the box average, clamping, a double reference of
// the separable sums (window and spare slot included), wide accumulators,
// and injected faults on both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "harness.h"
#include "resize_testing.h"
#include "vkipcore.h"
#include "vkipcore_resize.h"

// Entries compare and print by their two fields.
static bool operator==(const ContributionEntry& a, const ContributionEntry& b) {
  return a.index == b.index && a.weight == b.weight;
}
[[maybe_unused]] static void PrintTo(const ContributionEntry& e, std::ostream* os) {
  *os << "{" << e.index << ", " << e.weight << "}";
}

namespace {

using resizetest::Format;
using resizetest::FormatBitmap;
using resizetest::Read;
using resizetest::Samples;
using resizetest::Write;

struct Built {
  std::vector<int32_t> count, sum, last;
  std::vector<ContributionEntry> entries;
  int stride;
  std::vector<ContributionEntry> Of(int i) const {
    return {entries.begin() + i * stride, entries.begin() + i * stride + count[i]};
  }
};

Built Build(int n, int source, int method, int step = 1) {
  Built b;
  b.stride = 2 * source + 8;
  b.count.resize(n);
  b.sum.resize(n);
  b.entries.resize(static_cast<size_t>(n) * b.stride);
  BuildContributions(n, step, b.stride, source, 0, 0, method, b.count.data(), b.sum.data(), nullptr,
                     b.entries.data(), 0, ResampleSupport(method));
  return b;
}

TEST(ResampleTables, ContributionCases) {
  // x2 with method 5: inner pixels 768 and 256, the first pixel 768 alone.
  const Built up = Build(20, 10, RESIZE_TRIANGLE, 3);
  EXPECT_EQ(up.Of(0), (std::vector<ContributionEntry>{{0, 768}}));
  EXPECT_EQ(up.Of(1), (std::vector<ContributionEntry>{{0, 768}, {3, 256}}));
  EXPECT_EQ(up.Of(2), (std::vector<ContributionEntry>{{0, 256}, {3, 768}}));
  for (int i = 1; i < 19; ++i) EXPECT_EQ(up.sum[i], 1024) << i;
  // /2 with method 10: sources 2i and 2i + 1 at 1024 each.
  const Built down = Build(5, 10, RESIZE_BOX);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(down.Of(i), (std::vector<ContributionEntry>{{2 * i, 1024}, {2 * i + 1, 1024}})) << i;
    EXPECT_EQ(down.sum[i], 2048);
  }
  // Method 9 at scale 1: nothing at |x| = 2, so three entries inside.
  const Built spline = Build(12, 12, RESIZE_CUBIC_BSPLINE);
  EXPECT_EQ(spline.Of(5), (std::vector<ContributionEntry>{{4, 170}, {5, 682}, {6, 170}}));
  EXPECT_EQ(ResampleKernel(RESIZE_CUBIC_BSPLINE, 2.0), 0.0);
  EXPECT_EQ(ResampleKernel(RESIZE_CUBIC_BSPLINE, -2.0), 0.0);
  // The raised cosine with pi as 3.142 is about 4e-8 at 1: no entry.
  EXPECT_GT(ResampleKernel(RESIZE_RAISED_COSINE, 1.0), 0.0);
  EXPECT_EQ(Build(12, 12, RESIZE_RAISED_COSINE).Of(5), (std::vector<ContributionEntry>{{5, 1024}}));
  // No stored weight is 0, for any method and scale.
  for (int method = 5; method <= 16; ++method)
    for (int n : {4, 9, 25, 31}) {
      const Built b = Build(n, 10, method);
      for (int i = 0; i < n; ++i) {
        EXPECT_GT(b.count[i], 0) << method << " " << n;
        for (const ContributionEntry& e : b.Of(i)) EXPECT_NE(e.weight, 0) << method << " " << n;
      }
    }
}

TEST(ResampleTables, KernelConstants) {
  EXPECT_DOUBLE_EQ(ResampleKernel(RESIZE_MITCHELL, 0.0), 5.333333 / 6.0);
  EXPECT_DOUBLE_EQ(ResampleKernel(RESIZE_MITCHELL, 1.0), (12.0 - 2.3333333 - 20.0 + 10.666666) / 6.0);
  EXPECT_DOUBLE_EQ(ResampleKernel(RESIZE_LANCZOS3, 0.5), std::sin(3.142 * 0.5) / (3.142 * 0.5) *
                                                             std::sin(3.142 * 0.5 / 3) / (3.142 * 0.5 / 3));
  EXPECT_NEAR(ResampleKernel(RESIZE_SIX_POINT_CUBIC, 2.5),
              0.0833333333 * 15.625 - 0.666666666 * 6.25 + 1.75 * 2.5 - 1.5, 1e-12);
  EXPECT_EQ(ResampleKernel(RESIZE_LANCZOS3, 3.0), 0.0);
  EXPECT_EQ(ResampleKernel(RESIZE_BOX, 0.5), 1.0);
  EXPECT_EQ(ResampleKernel(RESIZE_BELL, 1.5), 0.0);
  EXPECT_EQ(ResampleKernel(RESIZE_INTERPOLATING_QUADRATIC, 1.0), 0.0);
}

int Resample(BitmapRecord* b, int W, int H, int method) {
  return method <= RESIZE_BOX ? MiddleSpeedResize(b, W, H, method) : SlowSpeedResize(b, W, H, method);
}

struct Scale {
  const char* name;
  int w, h, W, H;
};
const Scale kScales[] = {{"x2.5", 8, 6, 20, 15}, {"/3", 18, 15, 6, 5}, {"2 rows to 1", 7, 2, 7, 1}};

// A bitmap of the format filled with one pixel stays exactly that pixel,
// borders included, with its size, depth and colour order.
void ExpectUniform(const Format& f, const Scale& z, const std::vector<int>& pixel, int method) {
  FormatBitmap b(z.w, z.h, f);
  Samples in(z.h);
  for (auto& row : in)
    for (int x = 0; x < z.w; ++x) row.insert(row.end(), pixel.begin(), pixel.end());
  Write(b.get(), in);
  const int order = b->channelOrder;
  ASSERT_EQ(Resample(b.get(), z.W, z.H, method), VKIP_OK) << f.name << " " << z.name << " " << method;
  EXPECT_EQ(b->pixelWidth, z.W);
  EXPECT_EQ(b->pixelHeight, z.H);
  EXPECT_EQ(b->bitDepth, f.bits);
  EXPECT_EQ(b->channelOrder, order);
  EXPECT_EQ((b->stateFlags & VKB_STATE_SIGNED) != 0, f.isSigned);
  int wrong = 0;
  for (const auto& row : Read(b.get()))
    for (size_t i = 0; i < row.size(); ++i) wrong += row[i] != pixel[i % pixel.size()];
  EXPECT_EQ(wrong, 0) << f.name << " " << z.name << " " << method << " pixel " << pixel[0];
}

// Methods 5 to 16 for every format and scale.
TEST(ResampleResize, UniformStaysUniform) {
  for (const Format& f : resizetest::kFormats) {
    const std::vector<int> pixel = f.bits == 24 ? std::vector<int>{10, 128, 250}
                                   : f.isSigned ? std::vector<int>{-1234}
                                                : std::vector<int>{f.bits == 16 ? 40000 : 201};
    for (const Scale& z : kScales)
      for (int method = 5; method <= 16; ++method) ExpectUniform(f, z, pixel, method);
  }
}

// 8-bit pages wide enough for the vector row loops, enlarged and reduced up
// to 40 times (the quotients change from a multiplication by the divisor's
// reciprocal to an integer one near a reduction of 16): every sum of a
// uniform page is an exact multiple of its divisor, the case where a
// quotient taken from a reciprocal would fall one short.
TEST(ResampleResize, UniformStaysUniformOnWideRowsAndStrongReductions) {
  const Scale scales[] = {{"x2.5", 40, 6, 100, 15},  {"/3", 96, 6, 32, 2},     {"/15", 480, 30, 32, 2},
                          {"/16", 512, 32, 32, 2},   {"/17", 544, 34, 32, 2},  {"/40", 1280, 80, 32, 2}};
  const Format grey = resizetest::kFormats[0], colour = resizetest::kFormats[1];
  const std::vector<int> pixels[] = {{255}, {1}, {255, 1, 254}, {7, 255, 128}};
  for (const Scale& z : scales)
    for (int method = 5; method <= 16; ++method)
      for (const std::vector<int>& pixel : pixels) ExpectUniform(pixel.size() == 3 ? colour : grey, z, pixel, method);
}

TEST(ResampleResize, BoxAtAThirdAveragesBlocks) {
  for (const Format& f : resizetest::kFormats) {
    const int ch = f.bits == 24 ? 3 : 1;
    const Samples in = resizetest::Random(18, 15, ch, f.low(), f.high(), 21);
    FormatBitmap b(18, 15, f);
    Write(b.get(), in);
    ASSERT_EQ(MiddleSpeedResize(b.get(), 6, 5, RESIZE_BOX), VKIP_OK);
    const Samples out = Read(b.get());
    // Along the rows, then down the columns, each an integer division.
    for (int ky = 0; ky < 5; ++ky)
      for (int kx = 0; kx < 6; ++kx)
        for (int c = 0; c < ch; ++c) {
          int column = 0;
          for (int y = 3 * ky; y < 3 * ky + 3; ++y) {
            int row = 0;
            for (int x = 3 * kx; x < 3 * kx + 3; ++x) row += in[y][x * ch + c];
            column += row / 3;
          }
          EXPECT_EQ(out[ky][kx * ch + c], column / 3) << f.name << " " << kx << "," << ky;
        }
  }
}

// Methods 12 and 14 overshoot on a step; the results are clamped to the
// sample range, so that a row across the step never falls back, and
// negative signed values come through both passes.
TEST(ResampleResize, NegativeLobesAreClamped) {
  for (const Format& f : resizetest::kFormats) {
    if (f.bits == 24) continue;
    for (int method : {RESIZE_MITCHELL, RESIZE_CATMULL_ROM}) {
      Samples in(6, std::vector<int>(8));
      for (auto& row : in)
        for (int x = 0; x < 8; ++x) row[x] = x < 4 ? f.low() : f.high();
      FormatBitmap b(8, 6, f);
      Write(b.get(), in);
      ASSERT_EQ(SlowSpeedResize(b.get(), 20, 15, method), VKIP_OK);
      for (const auto& row : Read(b.get())) {
        EXPECT_TRUE(std::is_sorted(row.begin(), row.end())) << f.name << " " << method;
        EXPECT_EQ(row.front(), f.low()) << f.name;
        EXPECT_EQ(row.back(), f.high()) << f.name;
      }
    }
  }
}

// The double reference: the same weights (kernel x 1024, truncated) over the
// same source windows, the rows stored at the sample width, the columns
// summed and divided without rounding.
resizetest::AxisWeights ResampleAxis(int n, int m, int method) {
  resizetest::AxisWeights a(static_cast<size_t>(m));
  const double scale = double(m) / n, r = ResampleSupport(method);
  const double s = scale >= 1 ? r : r / scale;
  for (int i = 0; i < m; ++i) {
    const double centre = (i + 0.5) / scale;
    const int left = std::max(0, static_cast<int>(std::floor(centre - s)));
    const int right = std::min(n - 1, static_cast<int>(std::ceil(centre + s)));
    double total = 0;
    for (int j = left; j <= right; ++j) {
      const double x = (centre - j - 0.5) * (scale <= 1 ? scale : 1.0);
      const int w = static_cast<int>(ResampleKernel(method, x) * 1024.0);
      if (w == 0) continue;
      a[i].push_back({j, double(w)});
      total += w;
    }
    for (auto& e : a[i]) e.second /= total;
  }
  return a;
}

TEST(ResampleResize, AgreesWithDoubleReferenceOnRandomData) {
  const Scale sizes[] = {{"x2.5", 8, 6, 20, 15}, {"/3", 21, 18, 7, 6},   {"mixed", 17, 13, 7, 29},
                         {"tall", 5, 40, 9, 11}, {"2 rows", 9, 2, 4, 1}, {"one row", 6, 1, 11, 3}};
  for (const Format& f : resizetest::kFormats) {
    const int ch = f.bits == 24 ? 3 : 1;
    for (const Scale& z : sizes)
      for (int method = 5; method <= 16; ++method) {
        const Samples in = resizetest::Random(z.w, z.h, ch, f.low(), f.high(), 31 + method);
        FormatBitmap b(z.w, z.h, f);
        Write(b.get(), in);
        ASSERT_EQ(Resample(b.get(), z.W, z.H, method), VKIP_OK);
        const bool clamp = method > RESIZE_BOX;
        const auto want = resizetest::ApplySeparable(in, ch, ResampleAxis(z.w, z.W, method),
                                                     ResampleAxis(z.h, z.H, method), clamp, f.low(), f.high(),
                                                     true);
        EXPECT_LE(resizetest::MaxDifference(Read(b.get()), want), 2.0) << f.name << " " << z.name << " " << method;
      }
  }
  // A strong 16-bit reduction, whose sums need more than 32 bits.
  const Format grey16{16, false, "grey 16"};
  const Samples in = resizetest::Random(4000, 10, 1, 0, 65535, 5);
  FormatBitmap b(4000, 10, grey16);
  Write(b.get(), in);
  ASSERT_EQ(MiddleSpeedResize(b.get(), 50, 10, RESIZE_CUBIC_BSPLINE), VKIP_OK);
  const auto want = resizetest::ApplySeparable(in, 1, ResampleAxis(4000, 50, RESIZE_CUBIC_BSPLINE),
                                               ResampleAxis(10, 10, RESIZE_CUBIC_BSPLINE), false, 0, 0, true);
  EXPECT_LE(resizetest::MaxDifference(Read(b.get()), want), 2.0);
}

TEST(ResampleResize, WrongMethodForTheEngine) {
  vkiptest::TestBitmap b(8, 6, 8);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(b.get());
  EXPECT_EQ(MiddleSpeedResize(b.get(), 4, 4, RESIZE_LANCZOS3), VKIP_ERR_PARAM);
  EXPECT_EQ(SlowSpeedResize(b.get(), 4, 4, RESIZE_BOX), VKIP_ERR_PARAM);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
}

// Both engines called directly: every failure leaves the bitmap as it was.
TEST(ResampleResize, FaultSweep) {
  struct Case {
    int bits, W, H, method;
  };
  const Case cases[] = {{8, 20, 4, RESIZE_TRIANGLE}, {24, 4, 20, RESIZE_LANCZOS3}, {16, 3, 3, RESIZE_BOX},
                        {16, 25, 17, RESIZE_MITCHELL}};
  for (const Case& c : cases) {
    auto make = [c](BitmapRecord* out) {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 10, 8, c.bits, vkiptest::DefaultOrder(c.bits),
                                nullptr, 1, nullptr, 0);
      if (r == VKIP_OK) vkiptest::FillRandom(out, 6);
      return r;
    };
    const vkiptest::SweepReport rep =
        vkiptest::RunFaultSweep(make, [c](BitmapRecord* b) { return Resample(b, c.W, c.H, c.method); });
    EXPECT_EQ(rep.failures, "") << c.method;
    EXPECT_GT(rep.allocPoints, 0);
    EXPECT_GT(rep.rowPoints, 0);
  }
}

}  // namespace
