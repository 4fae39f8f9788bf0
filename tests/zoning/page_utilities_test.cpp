// Zoning page utilities: corner thinning, the grey pre-filter, the content
// class and text direction of a cell, and the release helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zoning_testing.h"

namespace {

using zoningtest::Ink;

// An 8-bit page (grey ramp: 0 ink, 255 paper) with the rectangles dark.
vkiptest::BitmapHolder GreyPage(int w, int h, const std::vector<Ink>& ink, uint8_t dark = 0,
                                uint32_t kind = VKB_KIND_CONVENTIONAL) {
  vkiptest::BitmapSpec spec;
  spec.width = w;
  spec.height = h;
  spec.bits = 8;
  spec.memoryKind = kind;
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    for (const Ink& r : ink)
      if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) return dark;
    return 255;
  });
}

int Sample(const BitmapRecord* b, int x, int y) { return vkiptest::GetSample(b, y, x); }

TEST(PageUtilities, ThinPageCornersClearsInkOnlyInTheCorners) {
  // 140 x 140: the corner rectangles reach 2 pixels in. Ink blocks with two
  // paper pixels on a diagonal leave an ink pixel between them whose NW and
  // SE neighbours are paper: the thinning clears it in a corner and
  // nowhere else, and never turns paper dark.
  const int w = 140, h = 140;
  auto notch = [](int x0, int y0) { return std::vector<std::pair<int, int>>{{x0 + 1, y0 + 1}, {x0 + 3, y0 + 3}}; };
  std::vector<std::pair<int, int>> paper;
  for (auto [x0, y0] : {std::pair{0, 0}, std::pair{60, 60}})
    for (auto p : notch(x0, y0)) paper.push_back(p);
  auto ink = [&](int x, int y) {
    for (auto [px, py] : paper)
      if (x == px && y == py) return false;
    return (x < 10 && y < 10) || (x >= 60 && x < 70 && y >= 60 && y < 70);
  };
  for (bool kind1 : {false, true}) {
    // kind 1 (palette entry 0 black, entry 1 white): bytes of 128 and above
    // are the ink and clearing writes 0.
    const uint8_t inkByte = kind1 ? 255 : 0, paperByte = kind1 ? 0 : 255;
    vkiptest::BitmapHolder page = vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
      return ink(x, y) ? inkByte : paperByte;
    });
    if (kind1) {
      RGBQUAD pal[256];
      ReadImagePaletteAll(page.get(), 0, 256, pal);
      pal[1] = RGBQUAD{255, 255, 255, 0};
      std::memcpy(page->paletteEntries, pal, sizeof pal);
    }
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    vkip_zoning::ThinPageCorners(page.get());
    const auto after = vkiptest::BitmapSnapshot::Take(page.get());
    std::vector<std::pair<int, int>> cleared;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (before.rows[y][x] != after.rows[y][x]) {
          EXPECT_EQ(before.rows[y][x], inkByte) << x << "," << y;
          EXPECT_EQ(after.rows[y][x], paperByte) << x << "," << y;
          cleared.push_back({x, y});
        }
    EXPECT_EQ(cleared, (std::vector<std::pair<int, int>>{{2, 2}})) << kind1;
  }
}

TEST(PageUtilities, PrefilterRemovesSpecksAndGrowsStrokesBack) {
  // A 1-pixel speck disappears; a 4-pixel stroke loses its edges to the
  // 3 x 3 maximum and grows back from the unfiltered page.
  auto page = GreyPage(60, 60, {{10, 10, 10, 10}, {30, 5, 33, 50}});
  vkip_zoning::PrefilterGrayPage(page.get(), 0);
  EXPECT_EQ(Sample(page.get(), 10, 10), 255);
  for (int x = 29; x <= 34; ++x) EXPECT_EQ(Sample(page.get(), x, 25), (x >= 30 && x <= 33) ? 0 : 255) << x;
  // A page 3751 high with the large-page switch takes the 5 x 5 maximum:
  // the 4-pixel stroke goes entirely; without the switch it stays.
  for (int large : {1, 0}) {
    auto tall = GreyPage(40, 3751, {{10, 100, 13, 3000}});
    vkip_zoning::PrefilterGrayPage(tall.get(), large);
    EXPECT_EQ(Sample(tall.get(), 11, 1500), large ? 255 : 0) << large;
  }
}

TEST(PageUtilities, ClassifyRectContent) {
  std::vector<int32_t> a(4000), b(4000);
  auto classify = [&](BitmapRecord* p, int l, int t, int r, int bt, int single = 0) {
    return vkip_zoning::ClassifyRectContent(p, a.data(), b.data(), single, l, t, r, bt);
  };
  // A solid square filling the cell: graphic.
  auto solid = GreyPage(1200, 1200, {{100, 100, 400, 400}});
  EXPECT_EQ(classify(solid.get(), 100, 100, 400, 400), 1);
  // A cell of text (rows of short strokes): not graphic.
  std::vector<Ink> text;
  for (int row = 0; row < 4; ++row)
    for (int k = 0; k < 20; ++k) text.push_back({110 + 14 * k, 120 + 40 * row, 116 + 14 * k, 140 + 40 * row});
  auto words = GreyPage(1200, 1200, text);
  EXPECT_EQ(classify(words.get(), 100, 100, 400, 300), 0);
  // 29 % dark on a 999 x 2000 page: not graphic before any texture test.
  std::vector<Ink> stripes;
  for (int y = 0; y < 100; y += 10) stripes.push_back({0, 100 + y, 999, 102 + y});
  auto narrow = GreyPage(999, 2000, stripes);
  EXPECT_EQ(classify(narrow.get(), 100, 100, 400, 200), 0);
  // A dithered picture filling the cell: graphic.
  auto dither = vkiptest::MakeBitmap(1200, 1200, 8, [](int x, int y) -> uint64_t {
    const bool inside = x >= 100 && x <= 400 && y >= 100 && y <= 400;
    return inside && ((x * 7 + y * 13) % 5 < 2) ? 0 : 255;
  });
  EXPECT_EQ(classify(dither.get(), 100, 100, 400, 400), 1);
  // Data kept by rows: nothing is read.
  auto rows = GreyPage(1200, 1200, {{100, 100, 400, 400}}, 0, VKB_KIND_ROWSTORE);
  EXPECT_EQ(classify(rows.get(), 100, 100, 400, 400), 0);
}

TEST(PageUtilities, ColumnTextCells) {
  // Square glyphs in a row (horizontal text) and in a column (vertical).
  std::vector<Ink> across, down;
  for (int k = 0; k < 8; ++k) {
    across.push_back({20 + 30 * k, 40, 40 + 30 * k, 60});
    down.push_back({40, 20 + 30 * k, 60, 40 + 30 * k});
  }
  auto h = zoningtest::InkPage(300, 300, across);
  auto v = zoningtest::InkPage(300, 300, down);
  EXPECT_EQ(vkip_zoning::IsColumnTextCell(h.get(), 0, 0, 299, 299), 0);
  EXPECT_EQ(vkip_zoning::IsColumnTextCell(v.get(), 0, 0, 299, 299), 1);
}

TEST(PageUtilities, ReleaseHelpersLeaveNothingBehind) {
  const long before = VkbLiveAllocations();
  for (int which = 0; which < 3; ++which) {
    auto* copy = which == 1 ? nullptr
                            : static_cast<vkip_zoning::ZoneCandidate*>(
                                  VK_ALLOC_ZEROED(vkip_zoning::kMaxGridTables, sizeof(vkip_zoning::ZoneCandidate)));
    auto* list = which == 2 ? nullptr
                            : static_cast<vkip_zoning::ZoneCandidate*>(
                                  VK_ALLOC_ZEROED(vkip_zoning::kMaxGridTables, sizeof(vkip_zoning::ZoneCandidate)));
    if (copy) {
      for (int i : {0, 7}) {
        auto* g = static_cast<vkip_zoning::TableGrid*>(VK_ALLOC_ZEROED(1, sizeof(vkip_zoning::TableGrid)));
        g->limit = 100;
        ASSERT_EQ(vkip_zoning::ReserveGridCells(g, 4), VKIP_OK);
        copy[i].grid = g;
        if (list) list[i].grid = g;  // the same grids: freed once
      }
    }
    vkip_zoning::FreeCandidateArrays(copy, list);
    EXPECT_EQ(VkbLiveAllocations(), before) << which;
  }
  void** array = static_cast<void**>(VK_ALLOC_ZEROED(4, sizeof(void*)));
  array[0] = VK_ALLOC(8, 1);
  array[2] = VK_ALLOC(8, 1);
  vkip_zoning::ReleasePointerArray(&array, 4);
  EXPECT_EQ(array, nullptr);
  vkip_zoning::ReleasePointerArray(&array, 4);  // null: nothing
  EXPECT_EQ(VkbLiveAllocations(), before);
  auto* bmp = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  ASSERT_EQ(CreateImage(bmp, VKIP_BITMAP_RECORD_SIZE, 1, 10, 10, 8, 2, nullptr, 1, nullptr, 0), VKIP_OK);
  vkip_zoning::ReleaseWorkBitmap(&bmp);
  EXPECT_EQ(bmp, nullptr);
  vkip_zoning::ReleaseWorkBitmap(&bmp);
  EXPECT_EQ(VkbLiveAllocations(), before);
}

}  // namespace
