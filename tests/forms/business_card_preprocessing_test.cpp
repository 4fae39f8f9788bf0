/*
 * Checks V_PreprocessBusinessCard by the bitmap it leaves behind: the size it works at, the
 * removal of lone black and white pixels, and the view and signed flag of the result. Bad records
 * and injected faults go through the shared helpers of the test harness, which are given one
 * function that builds the bitmap and one that makes the call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

TEST(PreprocessBusinessCard, WorkingSize) {
  struct Case {
    int w, h, keep, outW, outH;
  } cases[] = {
      {2400, 1200, 0, 4000, 2000}, {1200, 2400, 0, 2000, 4000}, {2000, 1500, 0, 2000, 1500},
      {2100, 2100, 0, 2100, 2100}, {2400, 1200, 1, 2400, 1200},
  };
  // The 2400 x 1200 card grows by 2000 / 1200 to 4000 x 2000, and stays as it is with keep set; a
  // short side of 1500 is not raised when the long side is 2000.
  for (const Case& k : cases) {
    // Grey paper with salt and pepper: the median takes both away.
    auto bm = vkiptest::MakeBitmap(k.w, k.h, 8, [](int x, int y) {
      // The products wrap modulo 2^32, which gives a fixed scatter: roughly one pixel in 500 is
      // black or white.
      const uint32_t v = uint32_t(x) * 2654435761u ^ uint32_t(y) * 40503u;
      return uint64_t(v % 997 == 0 ? 0 : v % 991 == 0 ? 255 : 128);
    });
    ASSERT_EQ(V_PreprocessBusinessCard(bm.get(), k.keep), VKIP_OK) << k.w << "x" << k.h;
    EXPECT_EQ(bm->pixelWidth, k.outW) << k.w << "x" << k.h << " keep " << k.keep;
    EXPECT_EQ(bm->pixelHeight, k.outH) << k.w << "x" << k.h << " keep " << k.keep;
    int off = 0;
    // The outermost pixels are left out, and the steps of 97 and 13 keep the check short on up to
    // 8 million pixels.
    for (int y = 1; y < bm->pixelHeight - 1; y += 97)
      for (int x = 1; x < bm->pixelWidth - 1; x += 13) off += vkiptest::PixelValue(*bm, x, y) != 128;
    EXPECT_EQ(off, 0) << k.w << "x" << k.h;
  }
}

TEST(PreprocessBusinessCard, ViewAndSignedSamples) {
  vkiptest::BitmapSpec spec;
  spec.width = 64;
  spec.height = 40;
  spec.bits = 16;
  auto bm = vkiptest::MakeBitmap(spec, [](int x, int y) { return uint64_t((x + y) % 5 == 0 ? 0 : 30000); });
  bm->stateFlags |= VKB_STATE_SIGNED;
  ASSERT_EQ(ChangeBitmapOrientation(nullptr, bm.get(), bm->recordSize, 6), VKIP_OK);
  ASSERT_EQ(V_PreprocessBusinessCard(bm.get(), 0), VKIP_OK);
  EXPECT_EQ(bm->viewCode, 1);
  EXPECT_EQ(bm->pixelWidth, 64);
  EXPECT_NE(bm->stateFlags & VKB_STATE_SIGNED, 0u);
}

TEST(PreprocessBusinessCard, BadInputs) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = vkiptest::kSignedConverted;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_PreprocessBusinessCard(in.bitmap, 0); },
                                     vkiptest::RandomFixture(50, 30, 5), codes),
            "");
  // The filter works in place; the resized page only with failing
  // allocations (its row calls are many).
  struct Sweep {
    int w, h;
    bool rows;
  } sweeps[] = {{60, 40, true}, {2050, 1800, false}};
  for (const Sweep& k : sweeps) {
    vkiptest::SweepOptions options;
    options.pixelsMayChange = true;
    options.rowFaults = k.rows;
    const int w = k.w, ht = k.h;
    const auto sweep = vkiptest::RunFaultSweep(
        [w, ht](BitmapRecord* out) {
          auto h = vkiptest::MakeBitmap(w, ht, 8, [](int x, int y) { return uint64_t((x * 31 + y * 17) % 256); });
          *out = *h;
          // The pixels now belong to out. Clearing the record in h keeps its destructor from
          // freeing them when the lambda returns.
          std::memset(h.get(), 0, sizeof(BitmapRecord));
          return VKIP_OK;
        },
        [](BitmapRecord* b) { return V_PreprocessBusinessCard(b, 0); }, options);
    EXPECT_EQ(sweep.failures, "") << w;
  }
}

}  // namespace
