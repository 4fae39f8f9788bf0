// Background colour of rectangles of a 1-bit page.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zoning_testing.h"

namespace {

using zoningtest::InkPage;

struct Case {
  const char* name;
  RECT rect;
  int code;
  uint32_t colour;  // low three bytes, when code is 1
};

TEST(BackgroundColour, RectangleTable) {
  // 40 x 30 white page with a black block over (0, 0) .. (9, 9).
  const Case cases[] = {
      {"whole page, right = width", {0, 0, 40, 30}, VKIP_OK, 0xFFFFFF},
      {"the black block", {0, 0, 10, 10}, VKIP_OK, 0x000000},
      {"mostly black", {0, 0, 12, 10}, VKIP_OK, 0x000000},
      {"right = left", {5, 5, 5, 10}, VKIP_ERR_RECT, 0},
      {"bottom = top", {5, 5, 10, 5}, VKIP_ERR_RECT, 0},
      {"negative left", {-1, 0, 10, 10}, VKIP_ERR_RECT, 0},
      {"negative top", {0, -1, 10, 10}, VKIP_ERR_RECT, 0},
      {"right past width", {0, 0, 41, 30}, VKIP_ERR_RECT, 0},
      {"bottom past height", {0, 0, 40, 31}, VKIP_ERR_RECT, 0},
  };
  for (const Case& c : cases) {
    auto page = InkPage(40, 30, {{0, 0, 9, 9}});
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    const long live = VkbLiveAllocations();
    RECT r = c.rect;
    uint32_t out = 0xAB123456u;
    EXPECT_EQ(V_GetBitmapBackgroundColor(page.get(), &r, 1, &out, 0), c.code) << c.name;
    if (c.code == VKIP_OK) EXPECT_EQ(out, 0xAB000000u | c.colour) << c.name << ": the fourth byte stays";
    else EXPECT_EQ(out, 0xAB123456u) << c.name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    EXPECT_EQ(VkbLiveAllocations(), live) << c.name;
  }
}

TEST(BackgroundColour, ArgumentsAndDepth) {
  auto page = InkPage(20, 20, {});
  RECT r{0, 0, 20, 20};
  uint32_t out = 0;
  EXPECT_EQ(V_GetBitmapBackgroundColor(nullptr, &r, 1, &out, 0), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_GetBitmapBackgroundColor(page.get(), nullptr, 1, &out, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_GetBitmapBackgroundColor(page.get(), &r, 1, nullptr, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_GetBitmapBackgroundColor(page.get(), &r, 0, &out, 0), VKIP_OK);
  auto grey = vkiptest::MakeBitmap(20, 20, 8);
  EXPECT_EQ(V_GetBitmapBackgroundColor(grey.get(), &r, 1, &out, 0), VKIP_ERR_DEPTH);
}

TEST(BackgroundColour, ReportsTheCallersPaletteColours) {
  // White-then-black palette: index 0 is white, so a page of index 0 with
  // a small block of index 1 is mostly white and reports entry 0 (white).
  // A coloured palette reports the caller's own colours.
  auto page = vkiptest::MakeBitmap(30, 30, 1, [](int x, int y) -> uint64_t { return x < 5 && y < 5 ? 1 : 0; });
  vkiptest::SetBilevelPalette(*page, true);
  RECT rects[2] = {{0, 0, 30, 30}, {0, 0, 5, 5}};
  uint32_t out[2] = {};
  ASSERT_EQ(V_GetBitmapBackgroundColor(page.get(), rects, 2, out, 0), VKIP_OK);
  EXPECT_EQ(out[0], 0xFFFFFFu);
  EXPECT_EQ(out[1], 0x000000u);
  page->paletteEntries[0] = RGBQUAD{0x10, 0x20, 0x30, 0};
  page->paletteEntries[1] = RGBQUAD{0x40, 0x50, 0x60, 0};
  ASSERT_EQ(V_GetBitmapBackgroundColor(page.get(), rects, 2, out, 0), VKIP_OK);
  EXPECT_EQ(out[0], 0x302010u);  // bytes blue, green, red
  EXPECT_EQ(out[1], 0x605040u);
}

TEST(BackgroundColour, RotatedViewRewritesTheRectangles) {
  // Shown upside down (view 3): the displayed top-left 10 x 10 is the stored
  // bottom-right corner, which holds the black block.
  auto page = InkPage(40, 30, {{30, 20, 39, 29}});
  page->viewCode = 3;
  RECT r{0, 0, 10, 10};
  uint32_t out = 0xFFFFFF;
  ASSERT_EQ(V_GetBitmapBackgroundColor(page.get(), &r, 1, &out, 0), VKIP_OK);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 40);
  EXPECT_EQ(r.bottom, 30);
  EXPECT_EQ(out, 0x000000u);
}

TEST(BackgroundColour, FaultSweepFreesEverything) {
  auto make = [](BitmapRecord* out) {
    auto p = InkPage(60, 40, {{0, 0, 20, 20}});
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const auto sweep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    RECT rects[2] = {{0, 0, 60, 40}, {0, 0, 20, 20}};
    uint32_t out[2] = {};
    return V_GetBitmapBackgroundColor(b, rects, 2, out, 0);
  });
  EXPECT_EQ(sweep.failures, "");
}

}  // namespace
