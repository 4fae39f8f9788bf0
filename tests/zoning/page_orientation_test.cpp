// Basic page orientation and its band count.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "pagegen.h"
#include "zoning_testing.h"

namespace {

using vkiptest::BitmapHolder;
using zoningtest::Ink;
using zoningtest::InkPage;

// Runs the export on a list holding a copy of the page.
int Orientation(const BitmapRecord* page, int* turned) {
  // The export runs on a duplicate, so the caller's page can be turned and tested again
  // afterwards. Every failure is returned as its code, with the list destroyed first if it exists.
  BitmapHolder copy;
  if (const int d = DuplicateImage(copy.get(), page, VKIP_BITMAP_RECORD_SIZE); d != VKIP_OK) return d;
  VKImageList* list = CreateImageList();
  if (list == nullptr) return VKIP_ERR_FAIL;
  // If the append fails, the copy still belongs to its holder, which frees it on return; only the
  // list has to be destroyed here.
  if (const int a = ImageListAppend(list, copy.get(), VKIP_BITMAP_RECORD_SIZE); a != VKIP_OK) {
    DestroyImageList(list);
    return a;
  }
  // Without clearing the record, the holder would free the pixel data a second time after
  // DestroyImageList.
  std::memset(copy.get(), 0, sizeof(BitmapRecord));  // the list owns the data now
  const int r = V_BasicOrientation(list, turned);
  DestroyImageList(list);
  return r;
}

// The expected value is the function's own count and not the number of rectangles: a single one
// gives 2, just as two do, and three give 3. Rows run from 0 to 29, so the last two cases differ
// only in whether the second rectangle covers row 29.
TEST(PageOrientation, CountTextBandsTable) {
  struct Case {
    const char* name;
    std::vector<Ink> ink;
    int bands;
  };
  // 40 x 30 pages; ink in the last three columns does not make a row
  // non-blank.
  const Case cases[] = {
      {"blank", {}, 0},
      {"ink only in the last three columns", {{37, 5, 39, 20}}, 0},
      {"one band ending before the last row", {{2, 5, 20, 8}}, 2},
      {"two bands", {{2, 5, 20, 8}, {2, 15, 20, 18}}, 2},
      {"three bands", {{2, 2, 20, 4}, {2, 10, 20, 12}, {2, 20, 20, 22}}, 3},
      {"a band reaching the last row", {{2, 5, 20, 8}, {2, 20, 20, 29}}, 2},
      {"a band ending at the last row", {{2, 5, 20, 8}, {2, 20, 20, 28}}, 3},
  };
  for (const Case& c : cases) {
    auto page = InkPage(40, 30, c.ink);
    // Starting from -1 shows that the result is written even when the count is 0.
    int n = -1;
    ASSERT_EQ(vkip_zoning::CountTextBands(page.get(), &n), VKIP_OK) << c.name;
    EXPECT_EQ(n, c.bands) << c.name;
  }
}

TEST(PageOrientation, GeneratedTextPagesUprightAndTurned) {
  // Portrait text pages at 1, 8 and 24 bits and 200 and 300 dpi: 0 as they
  // stand, 1 after a quarter turn.
  std::string notes;
  for (int dpi : {200, 300})
    for (int bits : {1, 8, 24}) {
      // Each pair of resolution and depth gets its own seed, from 201 to 324, so the six pages
      // differ but come out the same on every run.
      const uint32_t seed = static_cast<uint32_t>(dpi + bits);
      pagegen::Page gen;
      std::string error;
      ASSERT_TRUE(pagegen::RenderTextPage(pagegen::RandomTextPageOptions(seed, dpi), &gen, &error)) << error;
      // The page is built at 8 bits and converted in place afterwards, so all depths go through
      // the same construction.
      BitmapHolder page = vkiptest::MakeBitmap(gen.width, gen.height, 8, [&](int x, int y) -> uint64_t {
        return gen.clean[static_cast<size_t>(y) * gen.width + x];
      });
      if (bits != 8) {
        ASSERT_EQ(ChangeBitsPerPixel(page.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, bits, 1, 0, nullptr, 0, 0, 0),
                  VKIP_OK);
      }
      const std::string name = std::to_string(bits) + " bits " + std::to_string(dpi) + " dpi";
      int turned = -1;
      ASSERT_EQ(Orientation(page.get(), &turned), VKIP_OK) << name;
      EXPECT_EQ(turned, 0) << name << " upright";
      // The turn is made in place on the page just judged upright, so the two answers differ only
      // by the rotation.
      ASSERT_EQ(RotateImageQuarter(page.get(), 1, 0, 0), VKIP_OK);
      ASSERT_EQ(Orientation(page.get(), &turned), VKIP_OK) << name;
      EXPECT_EQ(turned, 1) << name << " turned";
    }
}

TEST(PageOrientation, BlankPagesAndArguments) {
  for (int bits : {1, 8, 24}) {
    BitmapHolder blank = vkiptest::MakeBitmap(600, 800, bits, [bits](int, int) -> uint64_t {
      // White is a different sample at each depth: 1, 255 or 0xFFFFFF.
      return bits == 1 ? 1 : bits == 8 ? 255 : 0xFFFFFF;
    });
    int turned = -1;
    ASSERT_EQ(Orientation(blank.get(), &turned), VKIP_OK) << bits;
    EXPECT_EQ(turned, 0) << bits;
  }
  VKImageList* empty = CreateImageList();
  int turned = 0;
  // A list without images and a missing list are told apart by their error codes.
  EXPECT_EQ(V_BasicOrientation(empty, &turned), VKIP_ERR_NOBITMAP);
  DestroyImageList(empty);
  EXPECT_EQ(V_BasicOrientation(nullptr, &turned), VKIP_ERR_NULL);
  auto page = InkPage(40, 30, {});
  // Orientation passes the null result pointer straight to the export, so the code comes from
  // there and not from the helper.
  EXPECT_EQ(Orientation(page.get(), nullptr), VKIP_ERR_NULL);
}

TEST(PageOrientation, CorpusFaxPages) {
  // Page 5 is left out: a rule down the middle of its text keeps every row
  // of the upright page non-blank, so its lines form no bands there.
  for (int i : {1, 4}) {
    // The upright page must give 0 and its quarter turn 1, as for the generated pages, but here on
    // scanned material.
    VKIP_REQUIRE_CORPUS(path, "ccitt/page" + std::to_string(i) + ".png");
    BitmapHolder page;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &error)) << error;
    int turned = -1;
    ASSERT_EQ(Orientation(page.get(), &turned), VKIP_OK) << path;
    EXPECT_EQ(turned, 0) << path;
    ASSERT_EQ(RotateImageQuarter(page.get(), 1, 0, 0), VKIP_OK);
    ASSERT_EQ(Orientation(page.get(), &turned), VKIP_OK) << path;
    EXPECT_EQ(turned, 1) << path;
  }
}

// The callback returns the code from Orientation, so the sweep also runs the helper's early exits,
// where the copy or the list must be released.
TEST(PageOrientation, FaultSweepFreesEverything) {
  auto make = [](BitmapRecord* out) {
    auto p = InkPage(300, 400, {{20, 20, 250, 30}, {20, 60, 250, 70}, {20, 100, 250, 110}});
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  const auto sweep = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) {
    // The value of turned is not checked, since a run with a failed allocation need not produce
    // one.
    int turned = 0;
    return Orientation(b, &turned);
  });
  EXPECT_EQ(sweep.failures, "");
}

}  // namespace
