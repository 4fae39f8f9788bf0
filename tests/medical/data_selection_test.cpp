// Data selection (bit fields against a threshold, both modes, grey colours,
// regions, signed sources, refusals, faults) and bit shifting with the
// source's VOI window.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;
using vkiptest::PixelBgr;

// Checks the two calls that build a new bitmap from a bit range of a grey source:
// V_SelectBitmapData, which colours the samples whose field reaches a threshold, and
// V_ShiftBitmapData, which moves the field to another bit position. Expected pixels are worked out
// by hand from a few chosen samples. Signed sources and regions are set on the source before the
// call, and snapshots show that it comes back unchanged. The fault and bad-input tests use zeroed
// destination records and free whatever a call leaves allocated.
TEST(SelectData, ModeZeroColoursExactlyTheSelectedSamples) {
  const std::vector<int> samples = {0, 2047, 2048, 3000, 4095, 100};
  TestBitmap src(6, 1, 12, 2);
  vkiptest::SetPacked12Row(src.get(), 0, samples);
  BitmapHolder dst;
  // Bits 8 to 11 are compared with 8: 2047 has the field 7 and is passed over, 2048 has 8 and is
  // selected, so the threshold itself counts as reached.
  ASSERT_EQ(V_SelectBitmapData(dst.get(), src.get(), 0x00112233, 8, 11, 8, 0, 0), VKIP_OK);
  EXPECT_EQ(dst->bitDepth, 24);
  for (size_t x = 0; x < samples.size(); ++x) {
    // A COLORREF holds red in its lowest byte, so 0x00112233 is blue 0x11, green 0x22, red 0x33.
    const std::vector<int> want = samples[x] >= 2048 ? std::vector<int>{0x11, 0x22, 0x33} : std::vector<int>{0, 0, 0};
    EXPECT_EQ(PixelBgr(dst.get(), 0, static_cast<int>(x)), want) << samples[x];
  }
  // A low bit at or above the depth: the field is 0 and the threshold 1.
  BitmapHolder none;
  // The threshold passed is 0, which a field of 0 would reach; the black result shows that it is
  // raised to 1. The high bit 20, beyond the 12-bit depth, is not refused.
  ASSERT_EQ(V_SelectBitmapData(none.get(), src.get(), 0x00FFFFFF, 12, 20, 0, 0, 0), VKIP_OK);
  for (int x = 0; x < 6; ++x) EXPECT_EQ(PixelBgr(none.get(), 0, x), (std::vector<int>{0, 0, 0})) << x;
}

TEST(SelectData, TintModeAndGreyColour) {
  TestBitmap src(3, 1, 8, 2);
  SetSample(src.get(), 0, 0, 200);
  SetSample(src.get(), 0, 1, 10);
  SetSample(src.get(), 0, 2, 100);
  struct Case { COLORREF colour; uint32_t mode; std::vector<int> p0, p1, p2; };
  // In mode 1 the colour is added to the grey and held at 255: 200 + 128 gives 255 and 100 + 128
  // gives 228, while unselected samples keep their grey. In mode 0 the colour replaces the sample
  // and unselected ones turn black.
  const Case cases[] = {
      // threshold 100 on the whole byte: 200 and 100 selected, 10 stays grey
      {0x000000FF, 1, {200, 200, 255}, {10, 10, 10}, {100, 100, 255}},
      // bit 0x04000000: grey of the second byte (128), other bytes ignored
      {0x04AB80CD, 1, {255, 255, 255}, {10, 10, 10}, {228, 228, 228}},
      {0x04AB80CD, 0, {128, 128, 128}, {0, 0, 0}, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    BitmapHolder dst;
    // A high bit of 0xFFFFFFFF is cut to the depth, so the field is the whole byte; the sample
    // equal to the threshold, 100, is selected.
    ASSERT_EQ(V_SelectBitmapData(dst.get(), src.get(), c.colour, 0, 0xFFFFFFFFu, 100, c.mode, 0), VKIP_OK);
    EXPECT_EQ(PixelBgr(dst.get(), 0, 0), c.p0) << c.colour << " mode " << c.mode;
    EXPECT_EQ(PixelBgr(dst.get(), 0, 1), c.p1) << c.colour << " mode " << c.mode;
    EXPECT_EQ(PixelBgr(dst.get(), 0, 2), c.p2) << c.colour << " mode " << c.mode;
  }
}

TEST(SelectData, RegionSignedSourceAndRefusals) {
  TestBitmap src(5, 3, 16, 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) SetSample(src.get(), y, x, 0x9000);
  const RECT rc = {1, 1, 3, 2};
  ASSERT_EQ(SetImageRegionRect(src.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  src->stateFlags |= VKB_STATE_SIGNED;
  // Taken after the region and the signed flag are set, so that both belong to the state the call
  // has to leave behind.
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(src.get());
  BitmapHolder dst;
  // Signed 0x9000 is worked as unsigned 0x1000: bit 12 set, bit 15 clear.
  ASSERT_EQ(V_SelectBitmapData(dst.get(), src.get(), 0x0000FF00, 12, 12, 1, 0, 0), VKIP_OK);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(src.get()).Diff(before), "");  // still signed, same samples
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const bool inside = y == 1 && x >= 1 && x < 3;
      // Inside, bit 12 is 1 and meets the threshold 1, giving green. Outside, the pixel is the
      // high byte of 0x1000, grey 0x10, and not the black that mode 0 gives to unselected samples.
      const std::vector<int> want = inside ? std::vector<int>{0, 255, 0} : std::vector<int>{0x10, 0x10, 0x10};
      EXPECT_EQ(PixelBgr(dst.get(), y, x), want) << x << "," << y;
    }
  BitmapHolder none;
  // Bit 15 tells the two forms apart: it is set in the stored 0x9000 and clear in the unsigned
  // 0x1000, so a selection on the raw bits would come out green.
  ASSERT_EQ(V_SelectBitmapData(none.get(), src.get(), 0x0000FF00, 15, 15, 1, 0, 0), VKIP_OK);
  EXPECT_EQ(PixelBgr(none.get(), 1, 1), (std::vector<int>{0, 0, 0}));

  // High below low: -13, the destination's allocated flag cleared, no bitmap.
  BitmapRecord rec;
  std::memset(&rec, 0, sizeof rec);
  // The flag is set by hand with no pixel storage behind it, so that its clearing by the refused
  // call can be seen.
  rec.stateFlags = VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_SelectBitmapData(&rec, src.get(), 0, 9, 8, 1, 0, 0), VKIP_ERR_PARAM);
  EXPECT_FALSE(rec.stateFlags & VKB_STATE_ALLOCATED);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(src.get()).Diff(before), "");
  TestBitmap colour(4, 4, 24, 1);
  EXPECT_EQ(V_SelectBitmapData(&rec, colour.get(), 0, 0, 7, 1, 0, 0), VKIP_ERR_NEEDGRAY);
  // Only the header fields are altered to form the refused combination of 32 bits and order 2; the
  // pixels are still those of a 24-bit bitmap. Both fields are put back below, before the holder
  // releases it.
  colour->channelOrder = 2;
  colour->bitDepth = 32;
  EXPECT_EQ(V_SelectBitmapData(&rec, colour.get(), 0, 0, 7, 1, 0, 0), VKIP_ERR_ORDER32);
  EXPECT_EQ(V_ShiftBitmapData(&rec, colour.get(), 0, 7, 0, 32, 0), VKIP_ERR_ORDER32);
  colour->channelOrder = 1;
  colour->bitDepth = 24;
  EXPECT_EQ(V_SelectBitmapData(&rec, src.get(), 0, 0, 7, 1, 0, 4), VKIP_ERR_PARAM);
  // The two nulls have different codes here: a missing destination is VKIP_ERR_NOBITMAP, a missing
  // source VKIP_ERR_NULL. V_ShiftBitmapData answers VKIP_ERR_NULL for both.
  EXPECT_EQ(V_SelectBitmapData(nullptr, src.get(), 0, 0, 7, 1, 0, 0), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_SelectBitmapData(&rec, nullptr, 0, 0, 7, 1, 0, 0), VKIP_ERR_NULL);
}

TEST(SelectData, FaultsLeaveTheSourceAndFreeTheDestination) {
  auto make = [](BitmapRecord* out) {
    int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 6, 5, 16, 2, nullptr, 1, nullptr, 0);
    if (r != VKIP_OK) return r;
    vkiptest::FillRandom(out, 8);
    // A signed source with a region makes the sweep run through the handling of both, where an
    // injected fault could leave the source changed.
    out->stateFlags |= VKB_STATE_SIGNED;
    const RECT rc = {1, 1, 5, 4};
    return SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [](BitmapRecord* src) {
    BitmapRecord dst;
    std::memset(&dst, 0, sizeof dst);
    const int r = V_SelectBitmapData(&dst, src, 0xFF, 4, 11, 100, 1, 0);
    if (dst.stateFlags & VKB_STATE_ALLOCATED) {
      // -999 marks a failed call that still left a bitmap, so that it is not taken for an ordinary
      // error code.
      if (r != VKIP_OK) return -999;
      FreeImageData(&dst);
    }
    return r;
  });
  EXPECT_EQ(rep.failures, "");
}

TEST(ShiftData, ShiftsAndCarriesTheSourceWindow) {
  TestBitmap src(4, 2, 16, 2);
  for (int x = 0; x < 4; ++x) SetSample(src.get(), 0, x, 0x0ABC + x);
  // Declares the samples as 12 bits in a 16-bit word, matching the range 0 to 11 shifted below.
  src->highestBit = 11;
  ASSERT_EQ(V_ApplyLinearVOILUT(src.get(), 2000.5, 1001, 0), VKIP_OK);
  ASSERT_TRUE(src->stateFlags & VKB_STATE_DISPLAYWIN);
  BitmapHolder dst;
  // Bits 0 to 11 move up to start at bit 4: the second sample, 0x0ABD, becomes 0xABD0.
  ASSERT_EQ(V_ShiftBitmapData(dst.get(), src.get(), 0, 11, 4, 16, 0), VKIP_OK);
  EXPECT_EQ(GetSample(dst.get(), 0, 1), 0xABD0);
  EXPECT_TRUE(dst->stateFlags & VKB_STATE_DISPLAYWIN);
  double centre = 0, width = 0;
  ASSERT_EQ(V_GetLinearVOILUT(dst.get(), &centre, &width, 0), VKIP_OK);
  // The window comes back in the source's values. Had it been shifted with the samples, the centre
  // would be near 32000. The tolerances take up the half and the one by which the window's limits
  // differ from the given centre and width.
  EXPECT_NEAR(centre, 2000, 1);
  EXPECT_NEAR(width, 1000, 2);

  // Without a window on the source (signed data have none): 1, no window.
  TestBitmap plain(4, 2, 16, 2);
  plain->stateFlags |= VKB_STATE_SIGNED;
  TestBitmap out(4, 2, 16, 2);
  // The destination already holds a bitmap here, unlike the fresh holder above.
  ASSERT_EQ(V_ShiftBitmapData(out.get(), plain.get(), 0, 15, 0, 16, 0), VKIP_OK);
  EXPECT_EQ(out->lut16Entries, nullptr);
  EXPECT_FALSE(out->stateFlags & VKB_STATE_DISPLAYWIN);

  EXPECT_EQ(V_ShiftBitmapData(out.get(), plain.get(), 0, 15, 0, 16, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_ShiftBitmapData(out.get(), plain.get(), 0, 15, 0, 8, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_ShiftBitmapData(nullptr, plain.get(), 0, 15, 0, 16, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_ShiftBitmapData(out.get(), nullptr, 0, 15, 0, 16, 0), VKIP_ERR_NULL);
  plain->recordSize = 200;
  EXPECT_EQ(V_ShiftBitmapData(out.get(), plain.get(), 0, 15, 0, 16, 0), VKIP_ERR_SIZE);
  // Restored before the bitmap goes out of scope, so that its release sees a valid record size.
  plain->recordSize = VKIP_BITMAP_RECORD_SIZE;
}

}  // namespace

namespace {

// The bad-input table on the source of the three bitmap-to-bitmap exports
// (the destination a fresh record, freed after a call that made one).
TEST(SelectData, BadInputsOfTheSourceExports) {
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 5, 4, bits, bits == 16 ? 2 : 1, nullptr, 1,
                       nullptr, 0);
  };
  auto intoFresh = [](auto call) {
    // The callable is captured by copy because the returned lambda outlives the parameter it came
    // from.
    return [call](const vkiptest::CallInput& in) {
      BitmapRecord dst;
      std::memset(&dst, 0, sizeof dst);
      const int r = call(&dst, in);
      // Freed whatever the result code, so that inputs which succeed leave nothing behind for the
      // next one.
      if (dst.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&dst);
      return r;
    };
  };
  vkiptest::BadInputCodes codes;
  codes.bits = 16;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.reservedFlags = VKIP_ERR_PARAM;
  EXPECT_EQ(vkiptest::CheckBadInputs(intoFresh([](BitmapRecord* d, const vkiptest::CallInput& in) {
                                       return V_SelectBitmapData(d, in.bitmap, 0xFF, 0, 15, 9, 0, in.flags);
                                     }),
                                     make, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(intoFresh([](BitmapRecord* d, const vkiptest::CallInput& in) {
                                       return V_ColorizeGrayBitmap(d, in.bitmap, nullptr, 0, in.flags);
                                     }),
                                     make, codes),
            "");
  // The same codes object serves all three checks, so this change has to come after the two that
  // expect VKIP_ERR_NOTALLOC.
  codes.notAllocated = {};  // the shift's own code, whatever the library answers, is covered above
  EXPECT_EQ(vkiptest::CheckBadInputs(intoFresh([](BitmapRecord* d, const vkiptest::CallInput& in) {
                                       return V_ShiftBitmapData(d, in.bitmap, 0, 15, 0, 16, in.flags);
                                     }),
                                     make, codes),
            "");
}

}  // namespace
