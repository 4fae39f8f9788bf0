// The corpus as scripts/corpus leaves it: the converted fax pages read back
// as 1-bit pages with the ink in the right sense, the copied pages as grey.
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"

namespace {

// Share of pixels whose palette colour is black.
double BlackShare(const BitmapRecord& b) {
  std::vector<std::uint8_t> row(static_cast<size_t>(b.rowStride));
  RGBQUAD zero = b.paletteEntries[0];
  bool zeroIsBlack = zero.rgbRed + zero.rgbGreen + zero.rgbBlue < 3 * 128;
  long black = 0;
  for (int y = 0; y < b.pixelHeight; ++y) {
    EXPECT_EQ(ReadImageRow(&b, row.data(), y, b.rowStride), 1);
    int set = 0;
    for (int x = 0; x < b.pixelWidth; ++x) set += (row[x >> 3] >> (7 - (x & 7))) & 1;
    black += zeroIsBlack ? b.pixelWidth - set : set;
  }
  return static_cast<double>(black) / (static_cast<double>(b.pixelWidth) * b.pixelHeight);
}

TEST(Corpus, FaxPagesAreBilevelWithDarkInkOnWhite) {
  for (int i = 1; i <= 8; ++i) {
    SCOPED_TRACE(i);
    VKIP_REQUIRE_CORPUS(path, "ccitt/page" + std::to_string(i) + ".png");
    vkiptest::BitmapHolder page;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &error)) << error;
    EXPECT_EQ(page->bitDepth, 1);
    EXPECT_EQ(page->pixelWidth, 1728);
    EXPECT_EQ(page->pixelHeight, 2376);
    ASSERT_EQ(page->paletteCount, 2u);
    double share = BlackShare(*page);
    EXPECT_GT(share, 0.005);
    EXPECT_LT(share, 0.5);
  }
}

TEST(Corpus, DocumentImagesLoad) {
  for (const char* rel : {"skimage/page.png", "skimage/text.png", "opencv/imageTextN.png", "opencv/imageTextR.png"}) {
    SCOPED_TRACE(rel);
    VKIP_REQUIRE_CORPUS(path, rel);
    vkiptest::BitmapHolder img;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, img.get(), &error)) << error;
    EXPECT_GT(img->pixelWidth, 100);
    EXPECT_GT(img->pixelHeight, 100);
  }
}

}  // namespace
