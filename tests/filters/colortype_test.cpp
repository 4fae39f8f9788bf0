// Colour-type classification: two-tone, grey and colour pages, the grades,
// the flags and the refusals.
#include <gtest/gtest.h>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::SetSample;
using vkiptest::TestBitmap;

struct Kind {
  int status;
  uint32_t type;
  int32_t value;
};

Kind Classify(BitmapRecord* b, uint32_t flags = 0) {
  Kind k{0, 0, -1};
  k.status = V_GetBitmapColorType(b, &k.type, &k.value, flags);
  return k;
}

void SetRgb(BitmapRecord* b, int x, int y, int r, int g, int bl) {
  SetSample(b, y, 3 * x + 0, bl);  // channel order 1: B, G, R
  SetSample(b, y, 3 * x + 1, g);
  SetSample(b, y, 3 * x + 2, r);
}

TEST(ColorType, GreyPages) {
  // Only black and white: two-tone, every pixel at an extreme.
  TestBitmap bw(16, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) SetSample(bw.get(), y, x, (x + y) % 3 ? 255 : 0);
  Kind k = Classify(bw.get());
  EXPECT_EQ(k.status, VKIP_OK);
  EXPECT_EQ(k.type, 1u);
  EXPECT_EQ(k.value, 100);

  // Flat mid-grey: grey, and no pixel at 0 or 255 grades 100.
  TestBitmap mid(16, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) SetSample(mid.get(), y, x, 128);
  k = Classify(mid.get());
  EXPECT_EQ(k.type, 2u);
  EXPECT_EQ(k.value, 100);

  // 80 % extremes: grey by default, two-tone once flags bit 1 lowers the
  // share to 75 %; a null grade output is allowed.
  TestBitmap mostly(10, 10, 8);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) SetSample(mostly.get(), y, x, x < 8 ? 255 : 128);
  EXPECT_EQ(Classify(mostly.get()).type, 2u);
  k = Classify(mostly.get(), 2);
  EXPECT_EQ(k.type, 1u);
  EXPECT_EQ(k.value, 80);
  uint32_t type = 0;
  EXPECT_EQ(V_GetBitmapColorType(mostly.get(), &type, nullptr, 0), VKIP_OK);
  EXPECT_EQ(type, 2u);

  // A 16-bit grey page is judged on its 8-bit form.
  TestBitmap deep(8, 4, 16);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) SetSample(deep.get(), y, x, x % 2 ? 65535 : 0);
  k = Classify(deep.get());
  EXPECT_EQ(k.type, 1u);
  EXPECT_EQ(k.value, 100);
}

TEST(ColorType, ColourRunsAndTints) {
  // Runs of saturated colour: colour, graded 100.
  TestBitmap colour(20, 10, 24);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) SetRgb(colour.get(), x, y, 200, 40, 40);
  Kind k = Classify(colour.get());
  EXPECT_EQ(k.type, 3u);
  EXPECT_EQ(k.value, 100);

  // Lone coloured pixels inside grey rows count nothing: the histogram
  // decides (mid-grey, so grey with 100).
  TestBitmap lone(20, 10, 24);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) {
      if (x % 2 == 1 && x < 19)
        SetRgb(lone.get(), x, y, 250, 0, 0);
      else
        SetRgb(lone.get(), x, y, 128, 128, 128);
    }
  k = Classify(lone.get());
  EXPECT_EQ(k.type, 2u);
  EXPECT_EQ(k.value, 100);

  // A faint tint (spread 20 in runs covering a small share): not colour at
  // the default limit, colour with value 50 under flags bit 0.
  TestBitmap tint(40, 10, 24);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 40; ++x) SetRgb(tint.get(), x, y, 128, 128, 128);
  for (int x = 0; x < 5; ++x) SetRgb(tint.get(), 10 + x, 3, 140, 120, 130);  // one run of 5 pixels
  k = Classify(tint.get());
  EXPECT_EQ(k.type, 2u);
  k = Classify(tint.get(), 1);
  EXPECT_EQ(k.type, 3u);
  EXPECT_EQ(k.value, 50);
}

TEST(ColorType, LeavesTheBitmapAndRefusesBadArguments) {
  TestBitmap b(12, 9, 24);
  vkiptest::FillRandom(b.get(), 4);
  const RECT rc = {2, 2, 8, 6};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(b.get());
  const long blocks = VkbLiveAllocations();
  EXPECT_EQ(Classify(b.get()).status, VKIP_OK);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
  EXPECT_EQ(VkbLiveAllocations(), blocks);

  // A null type output is refused before anything is copied.
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(V_GetBitmapColorType(b.get(), nullptr, nullptr, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(VkbFaultCalls(VKB_FAULT_ALLOC), 0);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);

  vkiptest::BadInputCodes codes;
  codes.bits = 24;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto call = [](const vkiptest::CallInput& in) {
    uint32_t type = 0;
    int32_t value = 0;
    return V_GetBitmapColorType(in.bitmap, &type, &value, 0);
  };
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 9, 7, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, make, codes), "");
  uint32_t type = 0;
  EXPECT_LT(V_GetBitmapColorType(nullptr, &type, nullptr, 0), 0);

  for (int bits : {8, 24}) {
    auto fixture = [bits](BitmapRecord* out) {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 9, 7, bits,
                                vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 8);
      const RECT box = {1, 1, 6, 5};
      return SetImageRegionRect(out, nullptr, &box, VKP_COMBINE_SET);
    };
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(fixture, [](BitmapRecord* bm) {
      uint32_t t = 0;
      int32_t v = 0;
      return V_GetBitmapColorType(bm, &t, &v, 0);
    });
    EXPECT_EQ(rep.failures, "") << bits;
  }
}

}  // namespace
