// V_HalfTonePatternBitmap: refusals, the back and fore colours on grey and
// colour pages of 8 and 16 bits, the frequency, regions, progress and
// injected faults.
#include <gtest/gtest.h>

#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_halftone.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSnapshot;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

constexpr COLORREF kBlack = 0x000000, kWhite = 0xFFFFFF;

BitmapHolder Grey(int w, int h, int bits, uint32_t value) {
  BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = bits;
  spec.order = 2;
  return MakeBitmap(spec, [value](int, int) { return value; });
}

TEST(HalftonePatternBitmap, Refusals) {
  for (int type : {0, 5, -1}) {
    BitmapHolder b = Grey(6, 4, 8, 200);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_HalfTonePatternBitmap(b.get(), 100, 0, 0, 0, 0, kBlack, kWhite, type), VKIP_ERR_PARAM) << type;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_SIGNED;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  return V_HalfTonePatternBitmap(in.bitmap, 100, 500, 0, 0, 0, kBlack, 0x336699, 3);
                },
                [](BitmapRecord* out, int bits) {
                  const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 5, bits,
                                            vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
                  if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
                  return r;
                },
                codes),
            "");
  // Colour order 2 with 32 bits (this export leaves highestBit as it is).
  BitmapSpec spec;
  spec.width = 4;
  spec.height = 3;
  spec.bits = 32;
  spec.order = 2;
  BitmapHolder b = MakeBitmap(spec, [](int x, int) { return 0x01020304u * x; });
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  EXPECT_EQ(V_HalfTonePatternBitmap(b.get(), 100, 0, 0, 0, 0, kBlack, kWhite, 1), VKIP_ERR_ORDER32);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before, false), "");
}

// With amplitude 0 the field is the back colour everywhere; the blend then
// gives back * m / M + fore * (M - m) / M for the pixel's grey m.
TEST(HalftonePatternBitmap, AmplitudeZeroShowsTheBackColour) {
  struct Case {
    const char* name;
    int bits;
    uint32_t page;  // grey sample
    COLORREF fore, back;
    uint32_t want;
  };
  const Case cases[] = {
      // An 8-bit grey page: colours enter as their grey and stay 8-bit.
      {"8-bit white page", 8, 255, kBlack, 0x808080, 128},
      {"8-bit black page", 8, 0, 0x808080, kWhite, 128},
      {"8-bit red back", 8, 255, kBlack, 0x0000FF, (2 * 255 + 4) >> 3},
      {"8-bit white on white", 8, 255, kWhite, kWhite, 255},
      {"8-bit half grey", 8, 102, kBlack, kWhite, 102},
      // 16-bit grey: colours scaled by 257, white is 65535.
      {"16-bit white on white", 16, 65535, kWhite, kWhite, 65535},
      {"16-bit white page", 16, 65535, kBlack, 0x808080, 128 * 257},
      {"16-bit black page", 16, 0, 0x404040, kWhite, 64 * 257},
  };
  for (const Case& c : cases)
    for (int type = 1; type <= 4; ++type) {
      BitmapHolder b = Grey(9, 6, c.bits, c.page);
      ASSERT_EQ(V_HalfTonePatternBitmap(b.get(), 0, 700, 0, 3, 0, c.fore, c.back, type), VKIP_OK) << c.name;
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(PixelValue(*b, x, y), c.want) << c.name << " type " << type;
    }
}

TEST(HalftonePatternBitmap, ColourPagesKeepTheirChannels) {
  // A white 24-bit page (B, G, R) with a red back colour comes back red.
  BitmapHolder b = MakeBitmap(5, 4, 24, [](int, int) { return 0xFFFFFF; });
  ASSERT_EQ(V_HalfTonePatternBitmap(b.get(), 0, 0, 0, 0, 0, kBlack, 0x0000FF, 2), VKIP_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelValue(*b, x, y), 0xFF0000u);  // 0xRRGGBB
  // A black page takes the fore colour.
  BitmapHolder k = MakeBitmap(5, 4, 48, [](int, int) { return 0; });
  ASSERT_EQ(V_HalfTonePatternBitmap(k.get(), 100, 0, 0, 0, 0, 0x00FF00, kWhite, 3), VKIP_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(PixelValue(*k, x, y), 0x0000FFFF0000ull);
}

TEST(HalftonePatternBitmap, FieldFollowsTheFrequency) {
  // Lines (type 2) at amplitude 100 on a white page, back black and fore
  // white: the output is the field value itself. Frequency 9900 gives
  // f = 100, so on 100 rows cos(y f pi / H) alternates between +1 and -1:
  // rows alternate between (nearly) white and black.
  BitmapHolder b = Grey(3, 100, 8, 255);
  ASSERT_EQ(V_HalfTonePatternBitmap(b.get(), 100, 9900, 0, 0, 0, kWhite, kBlack, 2), VKIP_OK);
  for (int y = 0; y < 100; ++y) {
    const uint64_t v = PixelValue(*b, 1, y);
    if (y % 2 == 0)
      EXPECT_GE(v, 250u) << y;
    else
      EXPECT_LE(v, 5u) << y;
  }
  // Frequency 0 (f = 1): half a cosine period over the page, falling from
  // white at the top to black at the bottom.
  BitmapHolder s = Grey(3, 100, 8, 255);
  ASSERT_EQ(V_HalfTonePatternBitmap(s.get(), 100, 0, 0, 0, 0, kWhite, kBlack, 2), VKIP_OK);
  EXPECT_EQ(PixelValue(*s, 0, 0), 255u);
  for (int y = 1; y < 100; ++y) EXPECT_LE(PixelValue(*s, 0, y), PixelValue(*s, 0, y - 1)) << y;
  EXPECT_LE(PixelValue(*s, 0, 99), 2u);
}

TEST(HalftonePatternBitmap, RingsAndSpokes) {
  // Rings are symmetric about the centre column; spokes add values outside
  // the rings' disc and break that symmetry.
  BitmapHolder r = MakeBitmap(31, 21, 8, [](int, int) { return 255; });
  ASSERT_EQ(V_HalfTonePatternBitmap(r.get(), 80, 300, 0, 0, 0, kWhite, kBlack, 3), VKIP_OK);
  for (int y = 0; y < 21; ++y)
    for (int dx = 1; dx <= 15; ++dx) ASSERT_EQ(PixelValue(*r, 15 - dx, y), PixelValue(*r, 15 + dx, y)) << y;
  BitmapHolder s = MakeBitmap(31, 21, 8, [](int, int) { return 255; });
  ASSERT_EQ(V_HalfTonePatternBitmap(s.get(), 80, 300, 100, 5, 1000, kWhite, kBlack, 4), VKIP_OK);
  BitmapHolder e = MakeBitmap(31, 21, 8, [](int, int) { return 255; });
  ASSERT_EQ(V_HalfTonePatternBitmap(e.get(), 80, 300, 0, 5, 1000, kWhite, kBlack, 4), VKIP_OK);
  int brighter = 0;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 31; ++x) {
      ASSERT_GE(PixelValue(*s, x, y), PixelValue(*e, x, y));
      brighter += PixelValue(*s, x, y) > PixelValue(*e, x, y);
    }
  EXPECT_GT(brighter, 0);
}

TEST(HalftonePatternBitmap, OnlyTheRegionsBoxChanges) {
  BitmapHolder b = Grey(10, 8, 8, 255);
  const RECT rc = {2, 3, 7, 6};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  ASSERT_EQ(V_HalfTonePatternBitmap(b.get(), 0, 0, 0, 0, 0, kBlack, 0x808080, 1), VKIP_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      const bool inside = x >= 2 && x < 7 && y >= 3 && y < 6;
      EXPECT_EQ(PixelValue(*b, x, y), inside ? 128u : 255u) << x << "," << y;
    }
  EXPECT_TRUE(ImageHasRegion(b.get()));
}

struct Calls {
  std::vector<int> percents;
  int stopAt = -1;
};
int VKAPI Record(int percent, void* data) {
  Calls* c = static_cast<Calls*>(data);
  c->percents.push_back(percent);
  return static_cast<int>(c->percents.size()) - 1 == c->stopAt ? 0 : 1;
}

TEST(HalftonePatternBitmap, Progress) {
  {
    // Reading 31..35, the field 35..60, writing 60..100.
    Calls calls;
    SwapStatusCallback(&Record, &calls, nullptr, nullptr);
    BitmapHolder b = Grey(4, 5, 8, 90);
    EXPECT_EQ(V_HalfTonePatternBitmap(b.get(), 50, 100, 0, 0, 0, kBlack, kWhite, 1), VKIP_OK);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls.percents, (std::vector<int>{32, 33, 34, 35, 41, 47, 53, 60, 70, 80, 90, 100}));
  }
  {
    // One row: no report at all.
    Calls calls;
    SwapStatusCallback(&Record, &calls, nullptr, nullptr);
    BitmapHolder b = Grey(4, 1, 8, 90);
    EXPECT_EQ(V_HalfTonePatternBitmap(b.get(), 50, 100, 0, 0, 0, kBlack, kWhite, 1), VKIP_OK);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(calls.percents.empty());
  }
  {
    Calls calls;
    calls.stopAt = 0;
    SwapStatusCallback(&Record, &calls, nullptr, nullptr);
    BitmapHolder b = Grey(4, 5, 8, 90);
    const long blocks = VkbLiveAllocations();
    EXPECT_EQ(V_HalfTonePatternBitmap(b.get(), 50, 100, 0, 0, 0, kBlack, kWhite, 1), 0);
    EXPECT_EQ(VkbLiveAllocations(), blocks);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
  }
}

TEST(HalftonePatternBitmap, InjectedFaults) {
  struct Case {
    int bits, type;
    bool region;
  };
  for (const Case& c : {Case{8, 1, false}, Case{16, 3, true}, Case{24, 4, false}}) {
    auto make = [&c](BitmapRecord* out) {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 6, c.bits,
                          vkiptest::DefaultOrder(c.bits), nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 9);
      if (c.region) {
        const RECT rc = {1, 1, 5, 4};
        r = SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
      }
      return r;
    };
    vkiptest::SweepOptions options;
    options.pixelsMayChange = true;  // in place: the grey step comes first
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        make,
        [&c](BitmapRecord* b) { return V_HalfTonePatternBitmap(b, 70, 800, 50, 4, 0, 0x2040FF, 0xFFEE00, c.type); },
        options);
    EXPECT_EQ(rep.failures, "") << c.bits;
    EXPECT_GT(rep.allocPoints, 0);
  }
}

}  // namespace
