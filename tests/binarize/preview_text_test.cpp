#include <gtest/gtest.h>

#include <cstring>

#include "../forms/card_support.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_quality.h"

namespace {

using cardtest::BlockLine;
using cardtest::Canvas;
using cardtest::Evenly;

struct Counts {
  int rc;
  uint32_t zones, chars;
};

Counts Detect(const Canvas& c, int bits = 8) {
  auto bm = c.Bitmap(bits);
  Counts out{0, 12345, 12345};
  out.rc = V_PreviewTextDetection(bm.get(), &out.zones, &out.chars);
  return out;
}

// Lines of blocks (ink 0) on a 600 x 400 page; dark pages swap paper and ink.
Canvas TextPage(const std::vector<int>& lineLengths, bool dark) {
  Canvas c(600, 400, dark ? 0 : 255);
  int y = 40;
  for (int n : lineLengths) {
    BlockLine(c, 30, y, 29, Evenly(n, 16, 8), dark ? 255 : 0);
    y += 70;
  }
  return c;
}

// Both polarities are counted; the richer one in full, the other's zones
// of more than 7 characters on top. Zones of 7 characters or fewer are
// deleted by the strict zoning and never count.
TEST(PreviewTextDetection, CountsBothPolarities) {
  struct Case {
    const char* name;
    Canvas page;
    uint32_t zones, chars;
  } cases[] = {
      {"blank", Canvas(600, 400), 0, 0},
      {"dark text on light", TextPage({10, 12}, false), 2, 22},
      {"light text on dark", TextPage({10, 12}, true), 2, 22},
      {"seven characters", TextPage({7}, false), 0, 0},
  };
  for (Case& t : cases) {
    const Counts got = Detect(t.page);
    EXPECT_EQ(got.rc, VKIP_OK) << t.name;
    EXPECT_EQ(got.zones, t.zones) << t.name;
    EXPECT_EQ(got.chars, t.chars) << t.name;
  }
}

// The left half dark on light, the right half light on dark: equal zone
// counts take the inverse pass in full and the first pass's big zones.
TEST(PreviewTextDetection, EqualCountsFavourTheInversePass) {
  Canvas c(900, 300);
  c.Block(450, 0, 450, 300, 0);
  BlockLine(c, 30, 100, 29, Evenly(10, 16, 8), 0);   // first pass: 10 characters
  BlockLine(c, 500, 100, 29, Evenly(14, 16, 8), 255);  // inverse pass: 14 characters
  const Counts got = Detect(c);
  ASSERT_EQ(got.rc, VKIP_OK);
  EXPECT_EQ(got.zones, 2u);
  EXPECT_EQ(got.chars, 24u);
  int z = 0, ch = 0, bz = 0, bc = 0;
  auto bm = c.Bitmap();
  ASSERT_EQ(CountPreviewTextZones(bm.get(), &z, &ch, &bz, &bc), VKIP_OK);
  EXPECT_EQ(z, 1);
  EXPECT_EQ(ch, 10);
  EXPECT_EQ(bz, 1);
  EXPECT_EQ(bc, 10);
}

// The smallest line height follows the page height: max(H / 130, 15). A
// line of 8 characters 20 pixels high counts only where it is above it.
TEST(PreviewTextDetection, SmallestLineFollowsThePageHeight) {
  for (int height : {1950, 2600}) {
    Canvas c(400, height);
    BlockLine(c, 30, 200, 19, Evenly(8, 12, 6));
    const Counts got = Detect(c);
    ASSERT_EQ(got.rc, VKIP_OK) << height;
    EXPECT_EQ(got.zones, height == 1950 ? 1u : 0u) << height;
  }
}

// The caller's page is working storage: it ends 8-bit grey in its top-left
// view, binarized and inverted.
TEST(PreviewTextDetection, LeavesTheInvertedBinarizedPage) {
  Canvas c = TextPage({10}, false);
  auto bm = c.Bitmap(24);
  bm->viewCode = 4;  // stored bottom-up: the call turns it
  uint32_t zones = 0, chars = 0;
  ASSERT_EQ(V_PreviewTextDetection(bm.get(), &zones, &chars), VKIP_OK);
  EXPECT_EQ(bm->bitDepth, 8);
  EXPECT_EQ(bm->viewCode, 1);
  long black = 0, white = 0, other = 0;
  for (int y = 0; y < bm->pixelHeight; ++y)
    for (int x = 0; x < bm->pixelWidth; ++x) {
      const uint64_t v = vkiptest::PixelValue(*bm, x, y);
      if (v == 0) ++black;
      else if (v == 255) ++white;
      else ++other;
    }
  EXPECT_EQ(other, 0);
  EXPECT_EQ(white, 10L * 16 * 29);  // the ink, now white
  EXPECT_EQ(vkiptest::PixelValue(*bm, 5, 5), 0u);
}

TEST(PreviewTextDetection, ErrorsAndLeaks) {
  Canvas c = TextPage({10}, false);
  uint32_t zones = 7, chars = 7;
  EXPECT_EQ(V_PreviewTextDetection(nullptr, &zones, &chars), VKIP_ERR_NULL);
  auto bm = c.Bitmap();
  EXPECT_EQ(V_PreviewTextDetection(bm.get(), nullptr, &chars), VKIP_ERR_NULL);
  EXPECT_EQ(V_PreviewTextDetection(bm.get(), &zones, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(zones, 7u);
  EXPECT_EQ(chars, 7u);

  const long before = VkbLiveAllocations();
  {
    auto page = c.Bitmap();
    const int h = page->pixelHeight;
    CardZoneList list;
    std::memset(&list, 0, sizeof list);
    ASSERT_EQ(V_BusinessCardZoning(page.get(), std::max(h / 130, 15), h / 8, &list, nullptr, 8), VKIP_OK);
    EXPECT_GT(list._outRCCount, 0);
    FreeZoneList(&list);
    ASSERT_EQ(V_PreviewTextDetection(page.get(), &zones, &chars), VKIP_OK);
  }
  EXPECT_EQ(VkbLiveAllocations(), before);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  // A small page for the sweep: one line of 16-pixel characters.
  Canvas small(300, 160);
  BlockLine(small, 20, 60, 16, Evenly(10, 10, 5));
  auto make = [&](BitmapRecord* out, int) {
    auto h = small.Bitmap();
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  auto call = [](BitmapRecord* b) {
    uint32_t z = 99, ch = 99;
    const int r = V_PreviewTextDetection(b, &z, &ch);
    if (r != VKIP_OK && (z != 99 || ch != 99)) return 12345;  // outputs only on success
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes),
            "");
  vkiptest::SweepOptions opts;
  opts.pixelsMayChange = true;  // the page is working storage
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 8); }, call, opts);
  EXPECT_EQ(sweep.failures, "");
}

}  // namespace
