// Background removal: the pivot's decay, the curve's fixed points, order
// of tones, used bits away from bit 0, signed data, progress stops, flat
// bitmaps, refusals and injected faults.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// Writes a rising ramp in row order across the whole bitmap, from exactly lo in the first pixel to
// exactly hi in the last. The bitmap needs at least two pixels, since the step divides by n - 1.
// Equal lo and hi give a flat bitmap. The shift moves each value up to a higher lowest used bit.
void FillRamp(BitmapRecord* b, int lo, int hi, int shift = 0) {
  const int n = b->pixelWidth * b->pixelHeight;
  for (int i = 0; i < n; ++i) SetSample(b, i / b->pixelWidth, i % b->pixelWidth, (lo + (hi - lo) * i / (n - 1)) << shift);
}

// Reads in the same row order as FillRamp writes, so index i means the same pixel before and after
// a call and a ramp comes out ascending.
std::vector<int> Samples(const BitmapRecord* b) {
  std::vector<int> v;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) v.push_back(GetSample(b, y, x));
  return v;
}

TEST(RemoveBackground, PivotDecaysAndTheCurveKeepsItsFixedPoints) {
  // 12 used bits of 16-bit data, samples 100 .. 1100: range 1000, s = 1.
  TestBitmap b(50, 20, 16, 2);
  // Narrows the used range to 0..4095, which is the ceiling the mapped values are held to.
  b->highestBit = 11;
  FillRamp(b.get(), 100, 1100);
  const std::vector<int> in = Samples(b.get());
  // The second number is the pivot. The call writes the lowered value back: 0.92 x 500 = 460.
  BackgroundOptions opt = {8, 500};
  ASSERT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_OK);
  EXPECT_EQ(opt.pivot, 460u);
  const std::vector<int> out = Samples(b.get());
  const int T = 460;  // 46 % of the range
  for (size_t i = 0; i < in.size(); ++i) {
    // The ramp does contain this sample: pixel 460 holds 100 + 1000 * 460 / 999 = 560. It should
    // come out as 460, its plain distance from the minimum.
    if (in[i] == 100 + T) {
      EXPECT_NEAR(out[i], T, 1);
    }
    if (in[i] == 100) {
      EXPECT_EQ(out[i], 0);
    }
    if (in[i] == 1100) {
      EXPECT_NEAR(out[i], 2500, 1);  // min(2.5 R, 4095)
    }
    if (i > 0) {
      ASSERT_GE(out[i], out[i - 1]) << i;  // the order of tones is kept
    }
    // Below the pivot the curve may only darken: a sample of 300 lies 200 above the minimum and
    // must not come out above 200.
    if (in[i] < 100 + T) {
      EXPECT_LE(out[i], in[i] - 100);
    }
  }
  EXPECT_EQ(b->highestBit, 11);
  EXPECT_FALSE(b->stateFlags & VKB_STATE_DISPLAYWIN);
  // The same options go in again, so the decay continues from the stored pivot: 0.92 x 460 =
  // 423.2, cut to 423.
  ASSERT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_OK);
  EXPECT_EQ(opt.pivot, 423u);
}

TEST(RemoveBackground, TopLimitedToTheLargestValue) {
  TestBitmap b(40, 10, 8, 2);
  FillRamp(b.get(), 20, 220);
  BackgroundOptions opt = {8, 300};
  ASSERT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_OK);
  const std::vector<int> out = Samples(b.get());
  EXPECT_EQ(out.front(), 0);
  EXPECT_NEAR(out.back(), 255, 1);  // 2.5 x 200 is beyond 255
  for (size_t i = 1; i < out.size(); ++i) ASSERT_GE(out[i], out[i - 1]) << i;
}

TEST(RemoveBackground, UsedBitsAboveZeroAndSignedDataComeBackAsTheyWere) {
  {
    // Bits 4..15: the values are mapped at bit 0 and shifted back up.
    TestBitmap b(30, 10, 16, 2);
    b->lowestBit = 4;
    // Stored samples run from 1600 to 17600 with the low four bits clear. The top one should come
    // back near 2500 << 4 = 40000.
    FillRamp(b.get(), 100, 1100, 4);
    BackgroundOptions opt = {8, 500};
    ASSERT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_OK);
    EXPECT_EQ(b->bitDepth, 16);
    EXPECT_EQ(b->lowestBit, 4);
    EXPECT_EQ(b->highestBit, 15);
    const std::vector<int> out = Samples(b.get());
    EXPECT_EQ(out.front(), 0);
    EXPECT_NEAR(out.back() >> 4, 2500, 1);
    for (int v : out) ASSERT_EQ(v & 0xF, 0);
  }
  {
    TestBitmap b(30, 10, 16, 2);
    // The ramp 0..2000 is moved down by 1000 and cut to 16 bits, giving two's complement values
    // from -1000 (stored as 64536) to 1000. The signed flag is set only once the samples are in
    // place.
    FillRamp(b.get(), 0, 2000);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 30; ++x) SetSample(b.get(), y, x, (GetSample(b.get(), y, x) - 1000) & 0xFFFF);
    b->stateFlags |= VKB_STATE_SIGNED;
    BackgroundOptions opt = {8, 500};
    ASSERT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_OK);
    EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(b->highestBit, 15);
  }
}

// State shared with StopAt: the percentage to stop at, and each report received. An at of -1
// matches no report, so the call runs to its end.
struct Stop {
  int at;
  std::vector<int> seen;
};
int VKAPI StopAt(int percent, void* data) {
  auto* s = static_cast<Stop*>(data);
  s->seen.push_back(percent);
  // 1 lets the work go on. The 7 is distinct from VKIP_OK, so the test can tell that the
  // callback's own answer came back.
  return percent == s->at ? 7 : 1;
}

TEST(RemoveBackground, ProgressStopsReturnTheCallbacksAnswer) {
  // 80 is the last report of a full run, yet a stop there must still be honoured.
  for (int at : {30, 70, 80, -1}) {
    TestBitmap b(20, 10, 16, 2);
    b->highestBit = 11;
    FillRamp(b.get(), 0, 3000);
    BackgroundOptions opt = {8, 500};
    Stop stop{at, {}};
    SwapStatusCallback(StopAt, &stop, nullptr, nullptr);
    // Counted after the bitmap and its samples exist, so that only blocks left behind by the call
    // itself show up in the difference.
    const long blocks = VkbLiveAllocations();
    const int r = V_RemoveBackground(b.get(), &opt, 0);
    void* data = nullptr;
    // The call must leave the caller's callback installed, even when stopped. It is then removed
    // before stop, which it points to, goes out of scope.
    EXPECT_EQ(CurrentStatusCallback(&data), StopAt) << at;
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, at < 0 ? VKIP_OK : 7) << at;
    // The table is freed on every path (only the display window stays).
    EXPECT_LE(VkbLiveAllocations(), blocks + 1) << at;
    EXPECT_EQ(stop.seen.back(), at < 0 ? 80 : at);
  }
}

TEST(RemoveBackground, RefusalsAndFlatBitmapsChangeNothing) {
  TestBitmap b(10, 10, 16, 2);
  FillRamp(b.get(), 0, 900);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  BackgroundOptions opt = {8, 1087};  // 0.92 x 1087 reaches 1000
  EXPECT_EQ(V_RemoveBackground(b.get(), &opt, 0), VKIP_ERR_PARAM);
  // A refused call must not lower the pivot, or repeated refusals would drift into the accepted
  // range.
  EXPECT_EQ(opt.pivot, 1087u);
  EXPECT_EQ(V_RemoveBackground(b.get(), nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_RemoveBackground(nullptr, &opt, 0), VKIP_ERR_NULL);
  // One snapshot covers the three refusals above, two of which were given this bitmap.
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  struct Case { int bits, order; int code; };
  for (const Case& c : {Case{24, 1, VKIP_ERR_PARAM}, Case{32, 2, VKIP_ERR_ORDER32}, Case{1, 0, VKIP_ERR_PARAM}}) {
    TestBitmap other(8, 8, c.bits, c.order);
    BackgroundOptions o = {8, 500};
    EXPECT_EQ(V_RemoveBackground(other.get(), &o, 0), c.code) << c.bits;
  }
  RGBQUAD pal[256];
  // The first and third channels run in opposite directions and are never equal (i against 255 -
  // i), so no entry is grey. Depth alone does not decide: the 8-bit bitmap without this palette is
  // accepted above.
  for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{BYTE(i), 0, BYTE(255 - i), 0};
  TestBitmap colour8(8, 8, 8, 1, VKB_KIND_CONVENTIONAL, pal);
  BackgroundOptions o = {8, 500};
  EXPECT_EQ(V_RemoveBackground(colour8.get(), &o, 0), VKIP_ERR_PARAM);

  TestBitmap flat(10, 10, 16, 2);
  // With a range of 0 there is nothing to stretch, so the call succeeds and leaves the record and
  // pixels as they were.
  FillRamp(flat.get(), 700, 700);
  const BitmapSnapshot flatBefore = BitmapSnapshot::Take(flat.get());
  ASSERT_EQ(V_RemoveBackground(flat.get(), &o, 0), VKIP_OK);
  EXPECT_EQ(BitmapSnapshot::Take(flat.get()).Diff(flatBefore), "");
}

TEST(RemoveBackground, RowStoreDataAndFaults) {
  auto make = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 12, 6, 16, 2, nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) {
      out->highestBit = 11;
      // The range is 2950, and 2.5 times that is beyond 12 bits, so the last pixel is expected at
      // the 4095 ceiling.
      FillRamp(out, 50, 3000);
    }
    return r;
  };
  vkiptest::BitmapHolder h;
  ASSERT_EQ(make(h.get()), VKIP_OK);
  BackgroundOptions opt = {8, 500};
  ASSERT_EQ(V_RemoveBackground(h.get(), &opt, 0), VKIP_OK);
  EXPECT_EQ(GetSample(h.get(), 0, 0), 0);
  EXPECT_NEAR(GetSample(h.get(), 5, 11), 4095, 1);
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;  // rows mapped before a failing row call stay mapped
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    // Fresh options for each run: the call lowers the pivot, so shared ones would give later runs
    // a different curve.
    BackgroundOptions o = {8, 500};
    return V_RemoveBackground(b, &o, 0);
  }, options);
  EXPECT_EQ(rep.failures, "");
}

}  // namespace

namespace {

TEST(RemoveBackground, BadInputs) {
  vkiptest::BadInputCodes codes;
  codes.bits = 16;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;  // order 2 with 32 bits: see the refusals above
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  BackgroundOptions o = {8, 500};
                  return V_RemoveBackground(in.bitmap, &o, in.flags);
                },
                [](BitmapRecord* out, int bits) {
                  return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 5, 4, bits,
                                     bits == 16 ? 2 : 1, nullptr, 1, nullptr, 0);
                },
                codes),
            "");
}

}  // namespace
