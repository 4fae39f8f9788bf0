// The in-place passes and combines that run in row bands against the
// row-by-row plane passes: the same content in conventional memory (which
// the bands take once the image is large enough) and in a row store (which
// keeps the plane pass) must come out byte for byte the same at every core
// count, also when a window reaches over several thin bands.
#include "pixutil_fixture.h"

#include <functional>
#include <string>

namespace {

using pixtest::Bmp;

// Random samples with rows of the extreme values.
void Fill(Bmp& a, unsigned seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < a.r.pixelHeight; ++y) {
    std::vector<uint8_t> row(static_cast<size_t>(a.r.rowStride));
    for (auto& v : row) v = y % 7 == 1 ? 0 : y % 7 == 2 ? 255 : static_cast<uint8_t>(rng());
    a.SetRow(y, row);
  }
}

// A region of a few runs per row, some rows empty.
void Region(Bmp& a) {
  const int w = a.r.pixelWidth, h = a.r.pixelHeight;
  std::vector<std::vector<int32_t>> rows;
  for (int y = 0; y < h - 1; ++y) {
    if (y % 5 == 3) rows.push_back({});
    else rows.push_back({y % 11, w / 3, w / 2 + y % 7, w - 1});
  }
  a.SetRegion(1, rows);
}

struct Case {
  const char* name;
  int bits, order;
  std::function<int(BitmapRecord*)> op;
};

TEST(RowBands, InPlacePassesAndCombinesMatchThePlanePass) {
  const Case cases[] = {
      {"box 3", 16, 2, [](BitmapRecord* b) { return SmoothFilterKernel(b, 3); }},
      {"box 4", 16, 2, [](BitmapRecord* b) { return SmoothFilterKernel(b, 4); }},
      {"box 9", 16, 2, [](BitmapRecord* b) { return SmoothFilterKernel(b, 9); }},
      {"8 box 3", 8, 2, [](BitmapRecord* b) { return SmoothFilterKernel(b, 3); }},
      {"8 box 31", 8, 2, [](BitmapRecord* b) { return SmoothFilterKernel(b, 31); }},
      {"24 box 9", 24, 1, [](BitmapRecord* b) { return SmoothFilterKernel(b, 9); }},
      {"32 box 4", 32, 1, [](BitmapRecord* b) { return SmoothFilterKernel(b, 4); }},
      {"sharpen", 16, 2, [](BitmapRecord* b) { return SharpenImage(b, 150, 0, 300, 1, 0); }},
      {"blend", 16, 2, [](BitmapRecord* b) { return ImageOp97(b, 60, 0); }},
      {"clamp", 16, 2, [](BitmapRecord* b) { return ImageOp99(b, 60, 190, 1); }},
      // A source sharing the destination's data, shifted down and up.
      {"16 self multiply", 16, 2,
       [](BitmapRecord* b) { return CombineImages(b, 0, 3, b->pixelWidth, b->pixelHeight, b, 2, 0, 0x900); }},
      {"16 self subtract", 16, 2,
       [](BitmapRecord* b) { return CombineImages(b, 1, 0, b->pixelWidth, b->pixelHeight, b, 0, 5, 0x400); }},
      {"8 self add", 8, 2,
       [](BitmapRecord* b) { return CombineImages(b, 0, 2, b->pixelWidth, b->pixelHeight, b, 3, 0, 0x300); }},
      {"24 self difference", 24, 1,
       [](BitmapRecord* b) { return CombineImages(b, 0, 0, b->pixelWidth, b->pixelHeight, b, 1, 4, 0x800); }},
  };
  // 733 x 719 splits into bands of about 90 rows at 8 cores; 20000 x 30
  // into bands of 3 or 4 rows, thinner than the 9 x 9 window.
  const struct { int w, h; } sizes[] = {{733, 719}, {20000, 30}};
  for (const auto& size : sizes) {
    for (const Case& c : cases) {
      for (bool region : {false, true}) {
        const unsigned seed = static_cast<unsigned>(size.w + c.bits);
        Bmp plane(size.w, size.h, c.bits, c.order, VKB_KIND_ROWSTORE);
        Fill(plane, seed);
        if (region) Region(plane);
        ASSERT_EQ(c.op(&plane.r), 1) << c.name;
        const auto expected = plane.Rows();
        for (int cores : {1, 2, 3, 8}) {
          const std::string what = std::string(c.name) + " " + std::to_string(size.w) + "x" +
                                   std::to_string(size.h) + (region ? " region" : "") + ", " +
                                   std::to_string(cores) + " cores";
          Bmp b(size.w, size.h, c.bits, c.order);
          Fill(b, seed);
          if (region) Region(b);
          VkbSetCoreCountForTest(cores);
          VkbFaultInjectAt(VKB_FAULT_POOL, 0);
          const long live = VkbLiveAllocations();
          const int r = c.op(&b.r);
          EXPECT_EQ(VkbLiveAllocations(), live) << what;
          EXPECT_EQ(VkbFaultCalls(VKB_FAULT_POOL), 0) << what << ": bands are no pool submissions";
          VkbSetCoreCountForTest(-1);
          EXPECT_EQ(r, 1) << what;
          const auto got = b.Rows();
          for (size_t y = 0; y < got.size(); ++y) ASSERT_EQ(got[y], expected[y]) << what << " row " << y;
        }
      }
    }
  }
}

}  // namespace
