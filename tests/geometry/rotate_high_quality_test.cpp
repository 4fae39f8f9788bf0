// High-quality rotation of 1-bit pages: refusals, the rotation kind handed
// to the kernel, failures in the rotation and the back conversion, the
// status callback, a real turn, and injected faults.
#include <gtest/gtest.h>

#include "geometry_testing.h"
#include "harness.h"
#include "platform_recorder.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::PlatformRecorder;
using vkiptest::TestBitmap;

// A page with one black bar across the middle.
void FillBar(BitmapRecord* b) {
  geomtest::Grid g(b->pixelHeight, std::vector<uint32_t>(b->pixelWidth, 1));
  for (int y = b->pixelHeight / 2 - 2; y <= b->pixelHeight / 2 + 2; ++y)
    for (int x = 10; x < b->pixelWidth - 10; ++x) g[y][x] = 0;
  geomtest::WriteGrid(b, g);
}

int VKAPI CountingCallback(int, void* data) {
  ++*static_cast<int*>(data);
  return 1;
}

TEST(HighQualityRotate, Refusals) {
  EXPECT_EQ(V_HighQualityRotateBitmap(nullptr, 150, 0, 0), VKIP_ERR_NULL);
  struct Case {
    int bits, order;
    bool isSigned;
    uint32_t recordSize;
    int want;
  };
  const Case cases[] = {{1, 1, false, 100, VKIP_ERR_SIZE},        {32, 2, false, 0, VKIP_ERR_ORDER32},
                        {16, 2, true, 0, VKIP_ERR_SIGNED},        {8, 1, false, 0, VKIP_ERR_DEPTH},
                        {24, 1, false, 0, VKIP_ERR_DEPTH}};
  for (const Case& c : cases) {
    TestBitmap b(40, 30, c.bits, c.order);
    vkiptest::FillRandom(b.get(), 2);
    if (c.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
    BitmapRecord call = *b.get();
    if (c.recordSize) call.recordSize = c.recordSize;
    const BitmapSnapshot before = BitmapSnapshot::Take(&call);
    EXPECT_EQ(V_HighQualityRotateBitmap(&call, 150, 0, 0), c.want) << c.bits;
    EXPECT_EQ(BitmapSnapshot::Take(&call).Diff(before), "") << c.bits;
  }
}

// The flags choose the kernel's kind (0x10 bicubic, else bilinear) and pass
// their low bits; angle 0 still goes through grey and back.
TEST(HighQualityRotate, FlagsReachTheKernelRotation) {
  struct Case {
    uint32_t flags;
    int64_t kind;
  };
  const Case cases[] = {{0x00, 2}, {0x10, 4}, {0x01, 3}, {0x11, 5}, {0x80, 4}, {0x100, 2}};
  for (const Case& c : cases) {
    TestBitmap b(64, 48, 1);
    FillBar(b.get());
    PlatformRecorder rec;
    ASSERT_EQ(V_HighQualityRotateBitmap(b.get(), 0, c.flags, 0xFFFFFF), VKIP_OK);
    const auto calls = rec.Calls();
    std::vector<std::string> order;
    for (const auto& call : calls)
      if (call.function == "ConvertToGray" || call.function == "RotateImage" || call.function == "ChangeBitsPerPixel")
        order.push_back(call.function);
    EXPECT_EQ(order, (std::vector<std::string>{"ConvertToGray", "RotateImage", "ChangeBitsPerPixel"}));
    const auto rotate = rec.Calls("RotateImage");
    ASSERT_EQ(rotate.size(), 1u);
    EXPECT_EQ(rotate[0].args[1], 0);
    EXPECT_EQ(rotate[0].args[2], c.kind) << c.flags;
    EXPECT_EQ(rotate[0].args[3], 0xFFFFFF);
    EXPECT_EQ(rec.Calls("ConvertToGray")[0].args[1], 8);
    EXPECT_EQ(rec.Calls("ChangeBitsPerPixel")[0].args[3], 1);
    EXPECT_EQ(b->bitDepth, 1);
  }
}

// A failure in the conversion, the rotation or the back conversion returns
// its code with the caller's 1-bit page as it was and the callback in place.
TEST(HighQualityRotate, FailedStepLeavesThePage) {
  for (const char* step : {"ConvertToGray", "RotateImage", "ChangeBitsPerPixel"}) {
    TestBitmap b(64, 48, 1);
    FillBar(b.get());
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int reports = 0;
    SwapStatusCallback(CountingCallback, &reports, nullptr, nullptr);
    {
      PlatformRecorder rec;
      rec.FailCall(step, 1, -77);
      EXPECT_EQ(V_HighQualityRotateBitmap(b.get(), 700, 0, 0), -77) << step;
    }
    void* data = nullptr;
    EXPECT_EQ(CurrentStatusCallback(&data), &CountingCallback) << step;
    EXPECT_EQ(data, &reports);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << step;
  }
}

// A real turn: the bar stays a bar, the page stays 1-bit, and the caller's
// callback hears the rotation only.
TEST(HighQualityRotate, TurnsThePage) {
  TestBitmap b(200, 120, 1);
  FillBar(b.get());
  int reports = 0;
  SwapStatusCallback(CountingCallback, &reports, nullptr, nullptr);
  ASSERT_EQ(V_HighQualityRotateBitmap(b.get(), 700, 0x01, 0xFFFFFF), VKIP_OK);
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  EXPECT_GT(reports, 0);
  EXPECT_EQ(b->bitDepth, 1);
  EXPECT_GT(b->pixelWidth, 200);  // kind bit 0: the turned bounding size
  const geomtest::Grid g = geomtest::ReadGrid(b.get());
  int black = 0;
  for (const auto& row : g)
    for (uint32_t v : row) black += v == 0;
  EXPECT_NEAR(black, 180 * 5, 180);
}

TEST(HighQualityRotate, FaultSweep) {
  auto make = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 90, 60, 1, 1, nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) FillBar(out);
    return r;
  };
  const vkiptest::SweepReport rep =
      vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return V_HighQualityRotateBitmap(b, 150, 0x10, 0); });
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 0);
}

}  // namespace
