// Auto-trim: each side against its own edge colour, the threshold at every
// depth, regions, the crop, refusals and injected faults.
#include <gtest/gtest.h>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::MakeBitmap;

// Both bounds are inclusive, so the block covers 100 x 100 pixels, while the rectangle expected
// for it ends one past them, at 200 and 150.
bool InBlock(int x, int y) { return x >= 100 && x <= 199 && y >= 50 && y <= 149; }

// Returns an AssertionResult rather than a bool so that a failed EXPECT_TRUE prints the rectangle
// actually found.
testing::AssertionResult SameRect(const RECT& r, const RECT& want) {
  if (r.left == want.left && r.top == want.top && r.right == want.right && r.bottom == want.bottom)
    return testing::AssertionSuccess();
  return testing::AssertionFailure() << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

TEST(AutoTrim, BlockOnWhiteIsFoundAndCropped) {
  auto page = MakeBitmap(320, 240, 8, [](int x, int y) -> uint64_t { return InBlock(x, y) ? 0 : 255; });
  RECT r{};
  ASSERT_EQ(V_GetAutoTrimRect(page.get(), 128, &r, 0), VKIP_OK);
  EXPECT_TRUE(SameRect(r, {100, 50, 200, 150}));

  // The crop works on the page itself. Black at both (0,0) and (99,99) shows that the block's own
  // corners became the page's corners; the size alone would also fit a shifted crop.
  ASSERT_EQ(V_AutoTrimBitmap(page.get(), 128, 0), VKIP_OK);
  EXPECT_EQ(page->pixelWidth, 100);
  EXPECT_EQ(page->pixelHeight, 100);
  EXPECT_EQ(vkiptest::PixelValue(*page, 0, 0), 0u);
  EXPECT_EQ(vkiptest::PixelValue(*page, 99, 99), 0u);
}

TEST(AutoTrim, EachSideAgainstItsOwnEdgeColour) {
  // White paper, a grey strip down the left side and one black dot. The
  // left colour is the strip's, so the strip is no content for the left
  // side; the top and bottom rows' means lie between grey and white, so
  // every pixel differs from them; the right colour is white.
  for (int bits : {8, 24})
    for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
      vkiptest::BitmapSpec spec;
      spec.width = 200, spec.height = 100, spec.bits = bits, spec.memoryKind = kind;
      // 0x80 is 128, so the strip has the same grey at both depths and one threshold serves both.
      const uint64_t grey = bits == 8 ? 128 : 0x808080, white = bits == 8 ? 255 : 0xFFFFFF;
      auto page = MakeBitmap(spec, [&](int x, int y) -> uint64_t {
        if (x == 120 && y == 30) return 0;
        return x < 20 ? grey : white;
      });
      RECT r{};
      ASSERT_EQ(V_GetAutoTrimRect(page.get(), 10, &r, 0), VKIP_OK);
      // The left side stops at column 20, the first white one; the right side stops at the dot in
      // column 120, giving 121. A top row averages (20 * 128 + 180 * 255) / 200, about 242, so
      // white is some 13 away and passes the threshold of 10. A threshold of 13 or more would no
      // longer count white as content there.
      EXPECT_TRUE(SameRect(r, {20, 0, 121, 100})) << bits << " kind " << kind;
    }
}

TEST(AutoTrim, UniformPageHasNoContent) {
  for (int bits : {1, 8, 24}) {
    auto page = MakeBitmap(64, 48, bits, [bits](int, int) -> uint64_t { return bits == 24 ? 0x336699 : 1; });
    // Starts with non-zero values so that the check below proves the failing call cleared the
    // rectangle.
    RECT r{1, 2, 3, 4};
    EXPECT_EQ(V_GetAutoTrimRect(page.get(), 0, &r, 0), VKIP_ERR_NOTALLOC) << bits;
    EXPECT_TRUE(SameRect(r, {0, 0, 0, 0})) << bits;
    EXPECT_EQ(V_AutoTrimBitmap(page.get(), 0, 0), VKIP_ERR_NOTALLOC) << bits;
    // A crop that finds no content must leave the page's size as it was.
    EXPECT_EQ(page->pixelWidth, 64);
  }
}

TEST(AutoTrim, ThresholdAtEveryDepth) {
  struct Case {
    const char* name;
    int bits;
    uint64_t paper, ink;
    int threshold;
    bool content;
  };
  // The cases come in pairs around the limit, where a difference equal to it is still paper. For
  // colour and t 10 the limit is 3 * 100 = 300: 0x8A8A8A is 10 off in each sample, 100 + 100 + 100
  // = 300, no content; 0x8A8A8B gives 100 + 100 + 121 = 321, content.
  const Case cases[] = {
      {"8-bit, difference t", 8, 200, 200 - 40, 40, false},
      {"8-bit, difference t + 1", 8, 200, 200 - 41, 40, true},
      {"8-bit, t 255 takes everything as paper", 8, 255, 0, 255, false},
      {"16-bit, difference 257 t", 16, 60000, 60000 - 2570, 10, false},
      {"16-bit, difference 257 t + 1", 16, 60000, 60000 - 2571, 10, true},
      {"colour, squared distance 3 t^2", 24, 0x808080, 0x8A8A8A, 10, false},
      {"colour, squared distance above 3 t^2", 24, 0x808080, 0x8A8A8B, 10, true},
      {"colour, one sample 17 off (289 <= 300)", 24, 0x808080, 0x809180, 10, false},
      {"colour, t 0 and one step in one sample", 24, 0x808080, 0x808081, 0, true},
  };
  // Pages in conventional memory are read in place, row-store pages
  // through the row reader: both must agree.
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE})
  for (const Case& c : cases) {
    vkiptest::BitmapSpec spec;
    spec.width = 90, spec.height = 70, spec.bits = c.bits, spec.memoryKind = kind;
    // The ink patch touches no page edge, so each side's edge colour is exactly the paper value
    // and the differences in the table hold without averaging.
    auto page = MakeBitmap(spec, [&](int x, int y) { return x >= 40 && x < 50 && y >= 30 && y < 35 ? c.ink : c.paper; });
    RECT r{};
    const int got = V_GetAutoTrimRect(page.get(), c.threshold, &r, 0);
    if (c.content) {
      EXPECT_EQ(got, VKIP_OK) << c.name;
      EXPECT_TRUE(SameRect(r, {40, 30, 50, 35})) << c.name;
    } else {
      EXPECT_EQ(got, VKIP_ERR_NOTALLOC) << c.name;
    }
  }
}

TEST(AutoTrim, RegionLimitsTheSearch) {
  // Ink in two places; the region holds only the second one and lies over
  // white paper, so its edges are white.
  auto page = MakeBitmap(200, 160, 8, [](int x, int y) -> uint64_t {
    if (x >= 10 && x < 20 && y >= 10 && y < 20) return 0;
    if (x >= 120 && x < 130 && y >= 100 && y < 110) return 0;
    return 255;
  });
  RECT region = {100, 80, 180, 150};
  ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &region, VKP_COMBINE_SET), VKIP_OK);
  RECT r{};
  ASSERT_EQ(V_GetAutoTrimRect(page.get(), 128, &r, 0), VKIP_OK);
  // The result is in page coordinates, not relative to the region's corner at (100, 80).
  EXPECT_TRUE(SameRect(r, {120, 100, 130, 110}));
}

int MakeFixture(BitmapRecord* out, int bits) {
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 16, bits, bits == 32 || bits == 16 ? 2 : 1, nullptr, 1, nullptr, 0);
}

TEST(AutoTrim, RefusesBadInputs) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_PARAM;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  // The threshold and the rectangle are valid here, so a refusal can come only from the bitmap or
  // the flags under test.
  auto rect = [](const vkiptest::CallInput& in) {
    RECT r{};
    return V_GetAutoTrimRect(in.bitmap, 128, &r, static_cast<int>(in.flags));
  };
  auto crop = [](const vkiptest::CallInput& in) { return V_AutoTrimBitmap(in.bitmap, 128, static_cast<int>(in.flags)); };
  EXPECT_EQ(vkiptest::CheckBadInputs(rect, MakeFixture, codes), "");
  EXPECT_EQ(vkiptest::CheckBadInputs(crop, MakeFixture, codes), "");

  auto page = MakeBitmap(20, 20, 8);
  RECT r{};
  // 256 and -1 lie just outside the accepted 0 to 255; 1 << 30 is a value whose square does not
  // fit in 32 bits.
  for (int t : {256, -1, 1 << 30}) {
    EXPECT_EQ(V_GetAutoTrimRect(page.get(), t, &r, 0), VKIP_ERR_PARAM) << t;
    EXPECT_EQ(V_AutoTrimBitmap(page.get(), t, 0), VKIP_ERR_PARAM) << t;
  }
  EXPECT_EQ(V_GetAutoTrimRect(page.get(), 128, nullptr, 0), VKIP_ERR_PARAM);
}

// Hands the page over by copying the record and then blanking the holder's, so the pixels have one
// owner, the caller, when the holder goes out of scope.
int MakeSweepPage(BitmapRecord* out) {
  vkiptest::BitmapSpec spec;
  spec.width = 60, spec.height = 40, spec.bits = 24, spec.memoryKind = VKB_KIND_ROWSTORE;
  auto p = MakeBitmap(spec, [](int x, int y) -> uint64_t { return x > 20 && x < 30 && y > 10 && y < 30 ? 0x102030 : 0xF0F0F0; });
  *out = *p.get();
  *p.get() = BitmapRecord{};
  return VKIP_OK;
}

TEST(AutoTrim, FaultSweep) {
  auto rect = [](BitmapRecord* b) {
    RECT r{};
    return V_GetAutoTrimRect(b, 20, &r, 0);
  };
  auto crop = [](BitmapRecord* b) { return V_AutoTrimBitmap(b, 20, 0); };
  // The two lambdas have different types; wrapping both in std::function lets one loop run them.
  for (const auto& call : {std::function<int(BitmapRecord*)>(rect), std::function<int(BitmapRecord*)>(crop)}) {
    const auto report = vkiptest::RunFaultSweep(MakeSweepPage, call);
    EXPECT_EQ(report.failures, "");
    // Guards against an empty sweep, which would report no failures without having tested an
    // allocation.
    EXPECT_GT(report.allocPoints, 2);
  }
}

}  // namespace
