// The edge-band detector of zoning: dark bands along the page edges from
// the column ink, and the columns of small components of the zoning
// engine's bucket store.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "vkipcore.h"
#include "vkipcore_autolines.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// Ink is sample 0 and paper 255, which relies on a palette running from dark to light;
// RefusedPages turns it round.
BitmapHolder Grey(int w, int h, const std::function<bool(int, int)>& ink) {
  return MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : 255; });
}

struct Bands {
  // Start values that no expected result uses, so an output left unwritten shows up. Run does not
  // restore them, so a second call on the same object starts from the first one's results.
  int32_t right = -5, left = -5, mark = -7;
  float rightEdge = -1, leftEdge = -1;
  int Run(BitmapRecord* page, ComponentBuckets* store) {
    return vkip::FindEdgeBands(page, 0, store, &right, &left, &rightEdge, &leftEdge, &mark);
  }
};

// right and bottom are inclusive: x = 500 with w = 6 gives right = 505. The ink count is that of a
// solid rectangle, and the fields not set here, touchesLarge among them, are zero.
ZoningComponent Small(int x, int y, int w, int h) {
  ZoningComponent c{};
  c.left = x;
  c.top = y;
  c.right = x + w - 1;
  c.bottom = y + h - 1;
  c.width = w;
  c.height = h;
  c.inkCount = w * h;
  return c;
}

TEST(EdgeBands, DarkShadowOnTheRight) {
  // Text rows from 10 % to 90 % of the width, a shadow over the last 8 %.
  BitmapHolder page = Grey(1000, 800, [](int x, int y) {
    return x >= 920 || (x >= 100 && x < 900 && y % 20 < 6 && x % 9 < 5);
  });
  Bands b;
  ASSERT_EQ(b.Run(page.get(), nullptr), VKIP_OK);
  EXPECT_EQ(b.right, 1);
  EXPECT_EQ(b.left, 0);
  EXPECT_FLOAT_EQ(b.rightEdge, 0.90f) << "just left of the shadow's first bin (92)";
  // 0.15 on the left and 0.85 on the right are what a side without a band reports.
  EXPECT_FLOAT_EQ(b.leftEdge, 0.15f);
  EXPECT_EQ(b.mark, -7) << "left as it was";
  // The mirror image gives the left band.
  BitmapHolder mirror = Grey(1000, 800, [](int x, int y) {
    return x < 80 || (x >= 100 && x < 900 && y % 20 < 6 && x % 9 < 5);
  });
  // Uses the same b, so right has to be written back from 1 to 0.
  ASSERT_EQ(b.Run(mirror.get(), nullptr), VKIP_OK);
  EXPECT_EQ(b.left, 1);
  EXPECT_EQ(b.right, 0);
  // The shadow ends in bin 7 (columns 70 to 79) and the edge lies two bins further in, just as
  // 0.90 lies two bins inside bin 92.
  EXPECT_FLOAT_EQ(b.leftEdge, 0.09f);
  EXPECT_FLOAT_EQ(b.rightEdge, 0.85f);
}

TEST(EdgeBands, SmallMarkColumnFromTheStore) {
  BitmapHolder page = Grey(1000, 800, [](int, int) { return false; });
  struct Case {
    int column, height, touches;
    int32_t mark;
  };
  // Only the first case yields a mark; each of the others changes one thing: the column, the
  // height or the contact with a large component.
  const Case cases[] = {{500, 8, 0, 1}, {100, 8, 0, -7}, {500, 20, 0, -7}, {500, 8, 1, -7}};
  for (const Case& k : cases) {
    std::vector<ZoningComponent> comps;
    for (int i = 0; i < 40; ++i) comps.push_back(Small(k.column, 10 + 15 * i, 6, k.height));
    for (auto& c : comps) c.touchesLarge = k.touches;
    // Added after the loop above, so its touchesLarge stays 0 in each case.
    comps.push_back(Small(900, 700, 6, 8));  // a stray mark outside the middle: 40 of 41 is above 0.93
    ComponentBuckets store{};
    ASSERT_EQ(vkip_zoning::CreateComponentBuckets(&store, 1000, 800), VKIP_OK);
    ASSERT_EQ(vkip_zoning::FileLiveComponents(&store, comps.data(), static_cast<int>(comps.size())), VKIP_OK);
    Bands b;
    ASSERT_EQ(b.Run(page.get(), &store), VKIP_OK);
    EXPECT_EQ(b.mark, k.mark) << k.column << " " << k.height << " " << k.touches;
    // The page itself is blank, so marks in the store must not be reported as dark bands.
    EXPECT_EQ(b.right + b.left, 0);
    vkip_zoning::ReleaseComponentBuckets(&store);
  }
}

TEST(EdgeBands, SmallComponentBandOnAnA4ShapedPage) {
  // 1300 x 1658 (height / width 1.2754): n = 104 columns per side. Text-sized
  // marks are read through the lookup tables, 1-pixel-wide ones from the
  // store's rectangle list; neither half alone passes 300.
  std::vector<ZoningComponent> comps;
  // Columns 1280 to 1283 here and 1285 below both lie in the last 104 columns, which start at
  // 1196.
  for (int i = 0; i < 200; ++i) comps.push_back(Small(1280, 4 * i, 4, 3));
  for (int i = 0; i < 200; ++i) comps.push_back(Small(1285, 4 * i, 1, 3));
  // The lowest component ends at row 798, so both heights hold the same set and only the page's
  // shape differs.
  for (int h : {1658, 1300}) {
    BitmapHolder page = Grey(1300, h, [](int, int) { return false; });
    ComponentBuckets store{};
    ASSERT_EQ(vkip_zoning::CreateComponentBuckets(&store, 1300, h), VKIP_OK);
    ASSERT_EQ(vkip_zoning::FileTextSizedComponents(&store, comps.data(), static_cast<int>(comps.size()), 1, 1),
              VKIP_OK);
    // Confirms the split: just the 1-pixel-wide half went to the rectangle list, so the band needs
    // both sources.
    ASSERT_EQ(store.rectCount, 200);
    Bands b;
    ASSERT_EQ(b.Run(page.get(), &store), VKIP_OK);
    if (h == 1658) {
      EXPECT_EQ(b.right, 1);
      EXPECT_FLOAT_EQ(b.rightEdge, 1.0f - 104.0f / 1300.0f);
    } else {
      EXPECT_EQ(b.right, 0) << "not the A4 shape";
      EXPECT_FLOAT_EQ(b.rightEdge, 0.85f);
    }
    EXPECT_EQ(b.left, 0);
    vkip_zoning::ReleaseComponentBuckets(&store);
  }
}

TEST(EdgeBands, RefusedPages) {
  Bands b;
  BitmapHolder down = Grey(200, 200, [](int, int) { return false; });
  RGBQUAD p[256];
  // Entry 0 becomes white and entry 255 black, the reverse of the order the detector accepts.
  for (int i = 0; i < 256; ++i) p[i] = {BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
  std::memcpy(down->paletteEntries, p, sizeof p);
  EXPECT_EQ(b.Run(down.get(), nullptr), VKIP_ERR_PALETTE);
  BitmapHolder one = MakeBitmap(200, 200, 1);
  EXPECT_EQ(b.Run(one.get(), nullptr), VKIP_ERR_DEPTH);
  EXPECT_EQ(b.Run(nullptr, nullptr), VKIP_ERR_NOBITMAP);
  BitmapHolder page = Grey(200, 200, [](int, int) { return false; });
  EXPECT_EQ(vkip::FindEdgeBands(page.get(), 0, nullptr, nullptr, &b.left, &b.rightEdge, &b.leftEdge, nullptr),
            VKIP_ERR_PARAM);
  // With n = 2 the first buffer already exists when the second fails, so the live count shows
  // whether it was released.
  for (long n = 1; n <= 2; ++n) {
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    const int rc = b.Run(page.get(), nullptr);
    // Switched off before the checks and the next round, so the injected fault cannot reach other
    // allocations.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(rc, VKIP_ERR_FAIL);
    EXPECT_EQ(VkbLiveAllocations(), live);
  }
}

}  // namespace
