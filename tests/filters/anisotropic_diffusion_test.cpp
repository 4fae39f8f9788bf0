// Anisotropic diffusion: smoothing along edges, flat and uniform data kept
// exactly (deep grey with its low byte, signed data with their minimum),
// write-back counts, regions, progress, refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace vkip {
bool SetWideDiffusion(bool on);
}  // namespace vkip

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

int Diffuse(BitmapRecord* b, uint32_t iterations = 1, uint32_t saveInterval = 1, uint32_t inner = 1,
            float step = 0.5f, float contrast = 1.0f) {
  return V_AnisotropicDiffusionBitmap(b, iterations, inner, step, 0.5f, 1.0f, contrast, saveInterval, 0);
}

// A vertical edge at column w / 2 between two levels, sample by sample.
void FillEdge(BitmapRecord* b, int left, int right, int spp = 1) {
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x)
      for (int c = 0; c < spp; ++c) SetSample(b, y, x * spp + c, x < b->pixelWidth / 2 ? left : right);
}

TEST(AnisotropicDiffusion, SmoothsNoiseAndKeepsTheEdge) {
  const int W = 40, H = 32;
  TestBitmap b(W, H, 24);
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 8.0);
  std::vector<int> in(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int v = std::clamp(static_cast<int>((x < W / 2 ? 60 : 190) + noise(rng)), 0, 255);
      in[static_cast<size_t>(y) * W + x] = v;
      for (int c = 0; c < 3; ++c) SetSample(b.get(), y, 3 * x + c, v);
    }
  // Each step moves a value by at most stepFactor x 6 sigma / 256; a
  // contrast scale of 16 lets the noise diffuse and the edge stay.
  ASSERT_EQ(Diffuse(b.get(), 10, 10, 2, 2.0f, 16.0f), VKIP_OK);
  auto spread = [&](bool after, int x0, int x1, double* mean) {
    double s = 0, s2 = 0;
    int n = 0;
    for (int y = 2; y < H - 2; ++y)
      for (int x = x0; x < x1; ++x) {
        const double v = after ? GetSample(b.get(), y, 3 * x) : in[static_cast<size_t>(y) * W + x];
        s += v, s2 += v * v, ++n;
      }
    *mean = s / n;
    return std::sqrt(s2 / n - *mean * *mean);
  };
  double m0, m1, a0, a1;
  const double before = spread(false, 2, W / 2 - 3, &m0) + spread(false, W / 2 + 3, W - 2, &m1);
  const double after = spread(true, 2, W / 2 - 3, &a0) + spread(true, W / 2 + 3, W - 2, &a1);
  EXPECT_LT(after, 0.6 * before);
  EXPECT_GT(a1 - a0, 0.9 * (m1 - m0));  // the edge keeps its contrast
}

// Flat areas have no velocity, and a uniform image no contrast to scale
// by: deep samples come back exactly, low byte included.
TEST(AnisotropicDiffusion, DeepGreyKeepsFlatSamplesExactly) {
  struct Case { int bits, left, right; bool isSigned; };
  const Case cases[] = {{16, 1000, 1000, false}, {16, 1000, 1003, false}, {12, 1001, 2005, false},
                        {16, -500, 700, true},   {16, -3, -3, true}};
  for (const Case& c : cases) {
    TestBitmap b(24, 12, c.bits, 2);
    if (c.bits == 12) {
      // 12-bit samples through the reader's words (sample << 4).
      RowReader* r = nullptr;
      ASSERT_EQ(OpenRowReader(b.get(), &r, VKP_MODE_GRAY16), VKIP_OK);
      auto* row = static_cast<uint16_t*>(AllocRowBuffer(r));
      SetupRowReader(r);
      for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 24; ++x) row[x] = static_cast<uint16_t>((x < 12 ? c.left : c.right) << 4);
        WriteRow(r, row, y, nullptr, 0);
      }
      VK_FREE(row);
      CloseRowReader(r);
    } else {
      FillEdge(b.get(), c.left & 0xFFFF, c.right & 0xFFFF);
    }
    if (c.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    ASSERT_EQ(Diffuse(b.get(), 2, 1), VKIP_OK) << c.bits << " " << c.left;
    const BitmapSnapshot after = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(after.bitDepth, c.bits);
    EXPECT_EQ(after.stateFlags & VKB_STATE_SIGNED, before.stateFlags & VKB_STATE_SIGNED);
    // Columns far from the edge (and every column of a uniform image):
    // 16-bit samples, or the packed bytes of 12-bit columns 0..3, 20..23.
    for (int y = 0; y < 12; ++y) {
      if (c.bits == 12) {
        for (int i : {0, 1, 2, 3, 4, 5, 30, 31, 32, 33, 34, 35})
          ASSERT_EQ(after.rows[y][i], before.rows[y][i]) << c.left << " byte " << i;
        continue;
      }
      for (int x : {0, 1, 2, 3, 20, 21, 22, 23})
        ASSERT_EQ(static_cast<int16_t>(GetSample(b.get(), y, x)), x < 12 ? c.left : c.right)
            << c.left << " " << x << "," << y;
    }
    if (c.left == c.right) {
      EXPECT_EQ(after.Diff(before), "");
    }
  }
}

TEST(AnisotropicDiffusion, WritesBackAfterEverySaveIntervalAndAtTheEnd) {
  // A 24-bit bitmap is worked as it is: every row call is the filter's own
  // (one read of each row, then a read and a write of each row per
  // write-back).
  struct Case { uint32_t iterations, save, writes; };
  const Case cases[] = {{3, 3, 1}, {3, 1, 4}, {3, 2, 2}, {0, 0, 0}, {1, 1, 1}};
  const int H = 7;
  for (const Case& c : cases) {
    TestBitmap b(9, H, 24);
    vkiptest::FillRandom(b.get(), 9);
    VkbFaultInjectAt(VKB_FAULT_ROW, 0);
    ASSERT_EQ(Diffuse(b.get(), c.iterations, c.save), VKIP_OK);
    EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ROW), H + 2 * H * static_cast<long>(c.writes))
        << c.iterations << "/" << c.save;
  }
}

// Without a region the bitmap is turned to view 1 and left so, with the
// displayed picture unchanged.
TEST(AnisotropicDiffusion, TheWholeBitmapIsLeftInViewOne) {
  TestBitmap b(6, 4, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
  vkiptest::FillRandom(b.get(), 6);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  ASSERT_EQ(Diffuse(b.get(), 0, 0), VKIP_OK);
  EXPECT_EQ(b->viewCode, 1);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(GetSample(b.get(), 3 - y, 5 - x), before.rows[y][x]) << x << "," << y;
}

TEST(AnisotropicDiffusion, NoIterationsLeaveThePixels) {
  for (int bits : {8, 24, 16}) {
    TestBitmap b(11, 9, bits, bits == 16 ? 2 : -1);
    vkiptest::FillRandom(b.get(), 4);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    ASSERT_EQ(Diffuse(b.get(), 0, 0), VKIP_OK);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << bits;
  }
}

// Also in other views: the region's box is worked in the stored layout and
// pasted back in place.
TEST(AnisotropicDiffusion, OnlyRegionPixelsChange) {
  for (int view : {1, 3, 6}) {
    TestBitmap b(30, 20, 24, -1, VKB_KIND_CONVENTIONAL, nullptr, view);
    vkiptest::FillRandom(b.get(), 12);
    const RECT rc = {5, 4, 22, 15};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    ASSERT_EQ(Diffuse(b.get(), 2, 1), VKIP_OK);
    const BitmapSnapshot after = BitmapSnapshot::Take(b.get());
    int inside = 0, outside = 0;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        bool same = true;
        for (int c = 0; c < 3; ++c) same &= after.rows[y][3 * x + c] == before.rows[y][3 * x + c];
        (x >= 5 && x < 22 && y >= 4 && y < 15 ? inside : outside) += !same;
      }
    EXPECT_EQ(outside, 0) << view;
    EXPECT_GT(inside, 0) << view;
    EXPECT_EQ(after.regionRows, before.regionRows) << view;
    EXPECT_EQ(after.viewCode, view);
  }
}

struct Reports {
  std::vector<int> seen;
  int stopAt = -1;
};
int VKAPI Record(int percent, void* data) {
  auto* r = static_cast<Reports*>(data);
  r->seen.push_back(percent);
  return percent == r->stopAt ? 9 : 1;
}

TEST(AnisotropicDiffusion, ReportsProgressAndStopsOnRequest) {
  Reports reports;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(&Record, &reports, &old, &oldData);
  TestBitmap b(12, 10, 8);
  vkiptest::FillRandom(b.get(), 2);
  ASSERT_EQ(Diffuse(b.get(), 4, 2), VKIP_OK);
  EXPECT_EQ(reports.seen, (std::vector<int>{0, 10, 31, 52, 73, 95, 100}));
  // A stop in the middle: its value is the result, and the bitmap is back
  // at its depth.
  reports = Reports{{}, 52};
  EXPECT_EQ(Diffuse(b.get(), 4, 2), 9);
  EXPECT_EQ(b->bitDepth, 8);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
}

TEST(AnisotropicDiffusion, RefusesBadParametersBeforeAnyChange) {
  EXPECT_EQ(V_AnisotropicDiffusionBitmap(nullptr, 1, 1, 1, 1, 1, 1, 1, 0), VKIP_ERR_NOBITMAP);
  struct Case { uint32_t it, save; float step, p, q, k; };
  const float nan = std::nanf("");
  const Case cases[] = {{1, 1, 0, 1, 1, 1},  {1, 1, 1, -1, 1, 1}, {1, 1, 1, 1, 0, 1}, {1, 1, 1, 1, 1, 0},
                        {1, 1, nan, 1, 1, 1}, {1, 2, 1, 1, 1, 1}, {3, 0, 1, 1, 1, 1}};
  for (const Case& c : cases) {
    TestBitmap b(8, 6, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
    vkiptest::FillRandom(b.get(), 1);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_AnisotropicDiffusionBitmap(b.get(), c.it, 1, c.step, c.p, c.q, c.k, c.save, 0), VKIP_ERR_PARAM);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
  TestBitmap b(8, 6, 8);
  b->recordSize = 200;
  EXPECT_EQ(Diffuse(b.get()), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
}

// Without a conversion every failure leaves the bitmap at its depth with
// its region; with one, a failure of the back conversion or of the shift
// back itself cannot be undone, but nothing leaks and the callback is
// restored on every path.
TEST(AnisotropicDiffusion, InjectedFaultsLeakNothing) {
  struct Case { int bits; bool isSigned, region; };
  for (const Case c : {Case{24, false, true}, Case{8, false, true}, Case{16, true, false}}) {
    auto make = [c](BitmapRecord* out) -> int {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 6, c.bits,
                          vkiptest::DefaultOrder(c.bits), nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 8);
      if (c.isSigned) out->stateFlags |= VKB_STATE_SIGNED;
      if (!c.region) return VKIP_OK;
      const RECT rc = {1, 1, 6, 5};
      return SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
    };
    if (c.bits == 24) {
      // A failure after a write-back leaves that write-back's pixels.
      vkiptest::SweepOptions options;
      options.pixelsMayChange = true;
      const vkiptest::SweepReport rep =
          vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return Diffuse(b, 2, 1); }, options);
      EXPECT_EQ(rep.failures, "");
      EXPECT_GT(rep.allocPoints, 0);
      continue;
    }
    for (int kind : {VKB_FAULT_ALLOC, VKB_FAULT_ROW}) {
      for (long n = 1;; ++n) {
        ASSERT_LT(n, 5000);
        const long blocks = VkbLiveAllocations(), tracked = VkbLiveTrackedObjects();
        BitmapRecord b{};
        ASSERT_EQ(make(&b), VKIP_OK);
        VkbFaultInjectAt(kind, n);
        const int r = Diffuse(&b, 2, 1);
        const bool reached = VkbFaultCalls(kind) >= n;
        VkbFaultInjectAt(kind, 0);
        EXPECT_EQ(CurrentStatusCallback(nullptr), nullptr);
        FreeImageData(&b);
        EXPECT_EQ(VkbLiveAllocations(), blocks) << c.bits << " fault " << kind << ":" << n;
        EXPECT_EQ(VkbLiveTrackedObjects(), tracked) << c.bits << " fault " << kind << ":" << n;
        if (!reached) {
          EXPECT_EQ(r, VKIP_OK);
          break;
        }
      }
    }
  }
}

}  // namespace

// The wide paths (several pixels at a time) give the plain results to the
// last bit: noisy colour pictures of widths around the vector lengths, deep
// channels, one and several inner steps, the usual and other exponents.
TEST(AnisotropicDiffusion, WidePathsGiveThePlainResults) {
  struct Case { int w, h, bits, order; uint32_t iterations, inner; float p, q, contrast; };
  const Case cases[] = {{37, 23, 48, -1, 3, 2, 0.5f, 1.0f, 1.0f}, {64, 17, 24, -1, 2, 1, 1.0f, 0.5f, 4.0f},
                        {29, 31, 48, 0, 2, 1, 0.5f, 0.5f, 0.5f},  {9, 12, 24, -1, 2, 1, 0.5f, 1.0f, 1.0f},
                        {41, 11, 24, 0, 2, 3, 0.7f, 1.3f, 2.0f}};
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.bits << " p " << c.p << " q " << c.q);
    TestBitmap plain(c.w, c.h, c.bits, c.order), wide(c.w, c.h, c.bits, c.order);
    const int top = c.bits == 48 ? 65535 : 255;
    for (int y = 0; y < c.h; ++y)
      for (int s = 0; s < 3 * c.w; ++s) {
        // Blocks of two levels with noise, so that edges and flat parts mix.
        const int level = ((s / 3 / 5 + y / 4) & 1) ? top / 4 : 3 * top / 4;
        const int v = std::clamp(level + static_cast<int>(rng() % (top / 8 + 1)) - top / 16, 0, top);
        SetSample(plain.get(), y, s, v);
        SetSample(wide.get(), y, s, v);
      }
    const bool was = vkip::SetWideDiffusion(false);
    const int rPlain = V_AnisotropicDiffusionBitmap(plain.get(), c.iterations, c.inner, 0.5f, c.p, c.q, c.contrast,
                                                    1, 0);
    vkip::SetWideDiffusion(true);
    const int rWide = V_AnisotropicDiffusionBitmap(wide.get(), c.iterations, c.inner, 0.5f, c.p, c.q, c.contrast,
                                                   1, 0);
    vkip::SetWideDiffusion(was);
    ASSERT_EQ(rPlain, VKIP_OK);
    ASSERT_EQ(rWide, VKIP_OK);
    EXPECT_EQ(BitmapSnapshot::Take(wide.get()).Diff(BitmapSnapshot::Take(plain.get())), "");
  }
}
