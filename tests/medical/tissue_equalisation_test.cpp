// Tissue equalisation: refusals, the two recipes' steps and percentages,
// depths and sign, the pool job, stops and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "medical_recorder.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::RecordedCall;

// Each pixel adds a fine ramp of 0..49 to a step of 30 for every 12 columns, so the sum peaks at
// 139 and the samples stay below full scale: 139 * 255 / 200 = 177 at 8 bits. For 24 bits the
// multiplication copies the byte into all three channels, 177 becoming 0xB1B1B1. Equal arguments
// give equal pixels, which the comparisons below rely on.
BitmapHolder Radiograph(int bits, int offset = 0) {
  const int maxValue = bits == 12 ? 4095 : bits == 16 ? 65535 : 255;
  return MakeBitmap(48, 40, bits, [&](int x, int y) -> uint64_t {
    const uint64_t v = static_cast<uint64_t>(((x * 5 + y * 3) % 50 + (x / 12) * 30) * maxValue / 200 + offset);
    return bits == 24 ? v * 0x010101u : v;
  });
}

// The mode is tested before the bitmap: a null bitmap with mode 0 gives the parameter error, and
// the missing bitmap is reported once the mode is 1 or 2.
TEST(TissueEqualize, Refusals) {
  for (int mode : {0, 3, -1}) EXPECT_EQ(V_TissueEqualizeBitmap(nullptr, mode), VKIP_ERR_PARAM) << mode;
  for (int mode : {1, 2}) EXPECT_EQ(V_TissueEqualizeBitmap(nullptr, mode), VKIP_ERR_NOBITMAP) << mode;
  auto b = MakeBitmap(20, 16, 32);
  // Channel order 2 at 32 bits is refused by mode 1 alone. Mode 2 then runs on the same bitmap and
  // must keep its depth.
  b->channelOrder = 2;
  EXPECT_EQ(V_TissueEqualizeBitmap(b.get(), 1), VKIP_ERR_ORDER32);
  EXPECT_EQ(V_TissueEqualizeBitmap(b.get(), 2), VKIP_OK);
  EXPECT_EQ(b->bitDepth, 32);
}

// With the pool refusing the background job, its work runs on the calling
// thread where the recipe waits for it, so the order of all steps is fixed.
TEST(TissueEqualize, RecipesStepsAndPercentages) {
  const std::vector<RecordedCall> combine = {{"CombineImages", {0, 0, 48, 40, 0, 0, 0x900}}};
  // Joins the step lists end to end, so the repeated combine step is written once and listed as
  // often as a recipe runs it: twice in mode 1, three times in mode 2.
  auto seq = [&](std::vector<std::vector<RecordedCall>> parts) {
    std::vector<RecordedCall> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // Indexed by mode - 1. The comparison is exact, so an added, dropped or reordered step fails, as
  // does a changed argument.
  const std::vector<RecordedCall> expected[2] = {
      seq({{{"ImageOp55", {0, 50, 50, 2}}, {"ImageOp97", {10, 0}}, {"ImageOp97", {1000, 0}}},
           combine,
           combine,
           {{"ImageOp99", {9, 255, 1}}, {"ImageOp97", {66, 0}}, {"ImageOp55", {0, 50, 50, 2}},
            {"ImageOp98", {87, 70, 0, 1, 0}}}}),
      seq({{{"ImageOp97", {10, 0}}, {"ImageOp97", {1000, 0}}},
           combine,
           combine,
           combine,
           {{"ImageOp55", {0, 50, 50, 2}}, {"ImageOp98", {135, 41, 0, 1, 0}}}}),
  };
  // The lists differ near the end: mode 1 reports 90 between 85 and 95, mode 2 goes straight from
  // 85 to 95.
  const std::vector<int> percents[2] = {{0, 10, 20, 30, 35, 50, 55, 70, 85, 90, 95, 100},
                                        {0, 10, 20, 30, 35, 50, 55, 70, 85, 95, 100}};
  for (int mode : {1, 2}) {
    auto b = Radiograph(8);
    vkiptest::PercentRecorder progress;
    vkiptest::CallRecorder calls;
    VkbFaultInjectAt(VKB_FAULT_POOL, 1);
    ASSERT_EQ(V_TissueEqualizeBitmap(b.get(), mode), VKIP_OK);
    VkbFaultInjectAt(VKB_FAULT_POOL, 0);
    EXPECT_EQ(calls.Calls(), expected[mode - 1]) << mode << ": " << vkiptest::Describe(calls.Calls());
    EXPECT_EQ(progress.seen, percents[mode - 1]) << mode;
  }
}

TEST(TissueEqualize, DepthsSignAndPool) {
  for (int mode : {1, 2}) {
    for (int bits : {8, 12, 16, 24}) {
      auto b = Radiograph(bits);
      ASSERT_EQ(V_TissueEqualizeBitmap(b.get(), mode), VKIP_OK) << mode << " " << bits;
      EXPECT_EQ(b->bitDepth, bits) << mode;
      // The same with the pool refusing the background job.
      auto refused = Radiograph(bits);
      // Both bitmaps start with the same pixels, so a difference afterwards can come only from
      // where the background job ran.
      VkbFaultInjectAt(VKB_FAULT_POOL, 1);
      ASSERT_EQ(V_TissueEqualizeBitmap(refused.get(), mode), VKIP_OK);
      VkbFaultInjectAt(VKB_FAULT_POOL, 0);
      EXPECT_TRUE(vkiptest::ComparePixels(*b, *refused).same()) << mode << " " << bits;
    }
    // Signed samples down to -500 are worked on shifted up by 500 and come
    // back unsigned.
    auto sign = Radiograph(16);
    // The lowest sample is 0 / 2 - 500 = -500, stored as 0xFE0C. The highest is 45546 / 2 - 500 =
    // 22273, which still fits a signed 16-bit sample.
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 48; ++x)
        vkiptest::SetSample(sign.get(), y, x, (vkiptest::GetSample(sign.get(), y, x) / 2 - 500) & 0xFFFF);
    sign->stateFlags |= VKB_STATE_SIGNED;
    BitmapHolder shifted;
    // The copy must be taken before the equalisation, which overwrites its bitmap in place.
    ASSERT_EQ(DuplicateImage(shifted.get(), sign.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    int32_t shift = 0;
    ASSERT_EQ(V_ShiftMinimumToZero(shifted.get(), &shift, 0), VKIP_OK);
    EXPECT_EQ(shift, 500);
    ASSERT_EQ(V_TissueEqualizeBitmap(sign.get(), mode), VKIP_OK);
    ASSERT_EQ(V_TissueEqualizeBitmap(shifted.get(), mode), VKIP_OK);
    EXPECT_FALSE(sign->stateFlags & VKB_STATE_SIGNED);
    EXPECT_TRUE(vkiptest::ComparePixels(*sign, *shifted).same()) << mode;
  }
}

TEST(TissueEqualize, StopsAndFailuresKeepTheCallersImage) {
  for (int mode : {1, 2}) {
    auto b = Radiograph(24);
    const auto before = vkiptest::BitmapSnapshot::Take(b.get());
    // Counted once the fixture and its snapshot exist, so an equal count after the stop means the
    // run released what it had allocated.
    const long blocks = VkbLiveAllocations();
    {
      // Both recipes report 50, so the stop comes midway with work in progress, and the recorder's
      // own code -55 must come back unchanged.
      vkiptest::PercentRecorder progress(50, -55);
      EXPECT_EQ(V_TissueEqualizeBitmap(b.get(), mode), -55);
    }
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
    EXPECT_EQ(VkbLiveAllocations(), blocks);
    const auto r = vkiptest::RunFaultSweep(
        [](BitmapRecord* out) {
          const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 20, 12, 24, 1, nullptr, 1,
                                    nullptr, 0);
          // Filled only if creation succeeded; otherwise there are no pixels to write and the
          // error code is passed on.
          if (r == VKIP_OK) vkiptest::FillRandom(out, 4);
          return r;
        },
        [mode](BitmapRecord* bm) { return V_TissueEqualizeBitmap(bm, mode); });
    EXPECT_EQ(r.failures, "") << mode;
  }
}

}  // namespace
