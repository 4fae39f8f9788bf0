// Mean-shift filter: the YIQ round trip, edge keeping, depths and views,
// progress, refusals and injected faults.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "cancel_testing.h"
#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// Shared by Record and Reports, because the callback ignores its data pointer and has nowhere else
// to put the percentages.
std::vector<int> g_reports;
int VKAPI Record(int percent, void*) {
  g_reports.push_back(percent);
  return 1;
}

// Progress reported by one call.
template <class F>
std::vector<int> Reports(F&& call) {
  // Drops the percentages of an earlier call, so the returned list holds this call's reports
  // alone.
  g_reports.clear();
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(&Record, nullptr, &old, &oldData);
  // A non-fatal check, so a failing call still reaches the swap below that puts the previous
  // callback and its data back.
  EXPECT_EQ(call(), VKIP_OK);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  return g_reports;
}

// With radius 0 a pixel has no neighbours to average with, so what differs afterwards comes from
// the trip to YIQ and back.
TEST(MeanShift, RadiusZeroKeepsEveryColourUpToTruncation) {
  TestBitmap b(11, 7, 24);
  vkiptest::FillRandom(b.get(), 12);
  std::vector<int> before;
  for (int y = 0; y < 7; ++y)
    for (int s = 0; s < 33; ++s) before.push_back(GetSample(b.get(), y, s));
  ASSERT_EQ(V_MeanShiftFilterBitmap(b.get(), 0, 20, 0), VKIP_OK);
  int changed = 0;
  // The index i runs on across rows, in the order in which before was filled: 7 rows of 33
  // samples, 11 pixels of 3 channels.
  for (int y = 0, i = 0; y < 7; ++y)
    for (int s = 0; s < 33; ++s, ++i) {
      const int d = std::abs(GetSample(b.get(), y, s) - before[i]);
      EXPECT_LE(d, 1) << "x " << s / 3 << " y " << y;
      changed += d != 0;
    }
  // A strict bound: of the 231 samples at least one must come back exactly, so a shift of the
  // whole image by one level fails even though each difference passes.
  EXPECT_LT(changed, 33 * 7);
}

TEST(MeanShift, SmoothsNoiseAndKeepsEdges) {
  // Left half red-ish, right half blue-ish, each with a little noise.
  TestBitmap b(24, 12, 24);
  // Samples lie in the order blue, green, red, hence red at 3 * x + 2.
  auto put = [&](int x, int y, int r, int g, int bl) {
    SetSample(b.get(), y, 3 * x, bl);
    SetSample(b.get(), y, 3 * x + 1, g);
    SetSample(b.get(), y, 3 * x + 2, r);
  };
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 24; ++x) {
      // Ranges from -2 to 2: at (0, 0) the remainder 0 gives -2, at (3, 1) 34 % 5 = 4 gives 2.
      const int noise = ((x * 7 + y * 13) % 5) - 2;
      if (x < 12)
        put(x, y, 200 + noise, 40, 40);
      else
        put(x, y, 30, 40, 180 + noise);
    }
  // Radius 3 reaches over the border between columns 11 and 12, where red steps by about 170 and
  // blue by about 140. Mixing the halves there would push the results far outside the tolerance of
  // 1 checked below.
  ASSERT_EQ(V_MeanShiftFilterBitmap(b.get(), 3, 20, 0), VKIP_OK);
  // The two top and two bottom rows are left unchecked, but each column is checked, including
  // those beside the border.
  for (int y = 2; y < 10; ++y)
    for (int x = 0; x < 24; ++x) {
      const int red = GetSample(b.get(), y, 3 * x + 2), blue = GetSample(b.get(), y, 3 * x);
      if (x < 12) {
        EXPECT_NEAR(red, 200, 1) << x << "," << y;  // the noise is gone
        EXPECT_NEAR(blue, 40, 1);
      } else {
        EXPECT_NEAR(red, 30, 1) << x << "," << y;
        EXPECT_NEAR(blue, 180, 1);
      }
    }
}

TEST(MeanShift, DepthsComeBackAsTheyWere) {
  // 8-bit grey in another view: 8-bit grey in the top-left view.
  TestBitmap g(9, 6, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) SetSample(g.get(), y, x, 90);
  // The image is a uniform 90, so the sample checks hold however the change of view rearranges the
  // pixels.
  ASSERT_EQ(V_MeanShiftFilterBitmap(g.get(), 2, 10, 0), VKIP_OK);
  EXPECT_EQ(g->bitDepth, 8);
  EXPECT_EQ(g->viewCode, 1);
  // Depth 8 alone would also fit a colour palette, so greyness is checked separately.
  EXPECT_NE(IsGrayImage(g.get()), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_NEAR(GetSample(g.get(), y, x), 90, 1);

  // 32-bit colour stays colour.
  TestBitmap c(8, 5, 32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      // Three different channel values expose a swap or a collapse to grey; the fourth sample of
      // each pixel is neither set nor checked.
      SetSample(c.get(), y, 4 * x, 20);
      SetSample(c.get(), y, 4 * x + 1, 120);
      SetSample(c.get(), y, 4 * x + 2, 220);
    }
  ASSERT_EQ(V_MeanShiftFilterBitmap(c.get(), 1, 10, 0), VKIP_OK);
  EXPECT_EQ(c->bitDepth, 32);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) {
      EXPECT_NEAR(GetSample(c.get(), y, 4 * x), 20, 1);
      EXPECT_NEAR(GetSample(c.get(), y, 4 * x + 1), 120, 1);
      EXPECT_NEAR(GetSample(c.get(), y, 4 * x + 2), 220, 1);
    }
}


using filters_testing::ExpectCancelLeavesBitmap;

TEST(MeanShift, StoppedAtAnyReportLeavesTheBitmap) {
  ExpectCancelLeavesBitmap(
      [](BitmapRecord* b) {
        const int r = CreateImage(b, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 6, 8, 2, nullptr, 1, nullptr, 0);
        vkiptest::FillRandom(b, 3);
        return r;
      },
      [](BitmapRecord* b) { return V_MeanShiftFilterBitmap(b, 1, 20, 0); });
}

TEST(MeanShift, ProgressInFifths) {
  TestBitmap six(6, 6, 24), five(5, 5, 24);
  // Comparing whole vectors fixes the order and number of reports as well as their values. Six
  // rows give each step of 20, while five rows go from 60 straight to 100.
  EXPECT_EQ(Reports([&] { return V_MeanShiftFilterBitmap(six.get(), 1, 10, 0); }),
            (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(Reports([&] { return V_MeanShiftFilterBitmap(five.get(), 1, 10, 0); }),
            (std::vector<int>{0, 20, 40, 60, 100}));
}

TEST(MeanShift, RefusalsAndFaults) {
  TestBitmap b(6, 4, 24);
  EXPECT_EQ(V_MeanShiftFilterBitmap(b.get(), -1, 10, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_MeanShiftFilterBitmap(nullptr, 1, 10, 0), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_MeanShiftFilterBitmap(b.get(), 1, 256, 0), VKIP_ERR_PARAM);
  // 255 is the largest accepted value of this argument, the neighbour of the 256 refused above.
  EXPECT_EQ(V_MeanShiftFilterBitmap(b.get(), 1, 255, 0), VKIP_OK);

  vkiptest::BadInputCodes codes;
  codes.bits = 24;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 5, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) { return V_MeanShiftFilterBitmap(in.bitmap, 2, 20, 0); }, make,
                codes),
            "");

  struct Case {
    int bits, view;
    uint32_t kind;
  };
  // The three cases vary storage, depth and view: 24-bit in memory, 8-bit in row storage, and
  // 24-bit in a view other than 1.
  for (const Case& c : {Case{24, 1, VKB_KIND_CONVENTIONAL}, Case{8, 1, VKB_KIND_ROWSTORE}, Case{24, 6, VKB_KIND_CONVENTIONAL}}) {
    auto fixture = [c](BitmapRecord* out) {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, c.kind, 7, 5, c.bits, vkiptest::DefaultOrder(c.bits),
                                nullptr, c.view, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 6);
      // Right and bottom are exclusive in a RECT, so the region spans 4 x 3 pixels and leaves a
      // border of the image outside it.
      const RECT box = {1, 1, 5, 4};
      return SetImageRegionRect(out, nullptr, &box, VKP_COMBINE_SET);
    };
    const vkiptest::SweepReport rep =
        vkiptest::RunFaultSweep(fixture, [](BitmapRecord* bm) { return V_MeanShiftFilterBitmap(bm, 2, 30, 0); });
    EXPECT_EQ(rep.failures, "") << c.bits << " view " << c.view;
    // Without this a sweep that met no allocation at all would pass with nothing tested.
    EXPECT_GT(rep.allocPoints, 0);
  }
}

}  // namespace
