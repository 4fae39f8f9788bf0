// Image files and fixtures: what every other test builds on.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "fixtures.h"
#include "image_io.h"

using namespace vkiptest;

namespace {

// Derives a sample from its coordinates alone, so a test can recompute what it wrote instead of
// storing it. Depths below 64 keep the low bits: Pattern(1, 0, 8) has v = 0x9E3779B2 and gives
// 0xB2. Depth 64 has its own branch because shifting a 64-bit one by 64 is undefined; the
// multiplication carries bits into the upper half.
uint64_t Pattern(int x, int y, int bits) {
  const uint64_t v = (uint64_t)x * 2654435761u + (uint64_t)y * 40503u + (uint64_t)(x ^ y);
  if (bits >= 64) return v * 0x9E3779B97F4A7C15ull;
  return v & ((1ull << bits) - 1);
}

struct RoundTrip {
  const char* ext;
  int bits;
  bool minIsWhite;  // 1-bit only
};

class FileRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(FileRoundTrip, KeepsPixelsPaletteAndResolution) {
  const RoundTrip p = GetParam();
  // Odd width: padding bits and bytes must not leak into the file.
  BitmapSpec spec;
  // 37 pixels fill 4 bytes and 5 bits at depth 1, and 111 bytes at depth 24, so no such row ends
  // on a 4-byte boundary.
  spec.width = 37;
  spec.height = 11;
  spec.bits = p.bits;
  spec.dpi = 0;
  BitmapHolder src = MakeBitmap(spec, [&](int x, int y) { return Pattern(x, y, p.bits); });
  // Two different values reveal swapped axes, which the single dpi of the spec could not.
  src->dpiX = 200;
  src->dpiY = 300;
  if (p.bits == 1) SetBilevelPalette(*src, p.minIsWhite);

  // Depth and palette sense go into the name, for example rt1w.png and rt1b.png, so the cases do
  // not overwrite each other's files.
  const std::string path =
      TempPath("rt" + std::to_string(p.bits) + (p.minIsWhite ? "w" : "b") + "." + p.ext);
  std::string err;
  ASSERT_TRUE(SaveImage(path, *src, &err)) << err;
  BitmapHolder back;
  ASSERT_TRUE(LoadImage(path, back.get(), &err)) << err;

  EXPECT_EQ(back->recordSize, VKB_BITMAP_RECORD_SIZE);
  const PixelComparison c = ComparePixels(*src, *back);
  EXPECT_TRUE(c.same()) << c.message;
  EXPECT_EQ(back->dpiX, 200);
  EXPECT_EQ(back->dpiY, 300);
  if (p.bits == 1) {
    // Fatal, because the next two lines index the entries. Red of entry 0 and green of entry 1
    // must be opposite: 255 and 0 for min-is-white, 0 and 255 otherwise.
    ASSERT_GE(back->paletteCount, 2u);
    EXPECT_EQ(back->paletteEntries[0].rgbRed, p.minIsWhite ? 255 : 0);
    EXPECT_EQ(back->paletteEntries[1].rgbGreen, p.minIsWhite ? 0 : 255);
  }
  EXPECT_EQ(back->channelOrder, p.bits == 1 ? 0 : p.bits == 24 ? 1 : 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FileRoundTrip,
    ::testing::Values(RoundTrip{"png", 1, false}, RoundTrip{"png", 1, true},
                      RoundTrip{"png", 8, false}, RoundTrip{"png", 16, false},
                      RoundTrip{"png", 24, false}, RoundTrip{"tif", 1, false},
                      RoundTrip{"tif", 1, true}, RoundTrip{"tif", 8, false},
                      RoundTrip{"tif", 16, false}, RoundTrip{"tif", 24, false}),
    [](const auto& info) {
      return std::string(info.param.ext) + "_" + std::to_string(info.param.bits) +
             (info.param.minIsWhite ? "_minwhite" : "");
    });

// Files written by libtiff directly (not by us): the photometric decides the
// palette of a 1-bit page and the sense of grey samples.
TEST(TiffLoad, PhotometricOfForeignFiles) {
  struct Case {
    uint16_t bps, photometric, compression;
    uint8_t stored;    // every byte of the file's rows
    // Depth 1 keeps the stored bit under either photometric, since only the palette changes: 0xF0
    // begins with a 1 both times. Min-is-white grey is inverted instead: 255 - 10 = 245.
    uint64_t pixel;    // expected value of pixel (0, 0)
    int palette0Red;   // expected palette entry 0 (1-bit only), else -1
  } cases[] = {
      {1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, 0xF0, 1, 255},
      {1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4, 0xF0, 1, 0},
      {1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, 0x0F, 0, 255},
      {8, PHOTOMETRIC_MINISWHITE, COMPRESSION_LZW, 10, 245, -1},
      {8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, 10, 10, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string path = TempPath("foreign" + std::to_string(n++) + ".tif");
    const int w = 16, h = 4;
    {
      TIFF* t = TIFFOpen(path.c_str(), "w");
      ASSERT_NE(t, nullptr);
      // TIFFSetField is variadic and checks no argument types, so each value must have the type
      // libtiff expects for its tag. The layout tags have to be set before the first scanline is
      // written.
      TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
      TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
      TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, c.bps);
      TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, c.photometric);
      TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
      TIFFSetField(t, TIFFTAG_XRESOLUTION, 80.0f);
      TIFFSetField(t, TIFFTAG_YRESOLUTION, 40.0f);
      TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
      TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_BOTRIGHT);
      std::vector<uint8_t> row((size_t)w * c.bps / 8, c.stored);
      for (int y = 0; y < h; ++y) ASSERT_EQ(TIFFWriteScanline(t, row.data(), (uint32_t)y, 0), 1);
      // Closing writes the directory, without which LoadTiff would find no page.
      TIFFClose(t);
    }
    BitmapHolder b;
    std::string err;
    ASSERT_TRUE(LoadTiff(path, b.get(), 0, &err)) << err;
    EXPECT_EQ(b->bitDepth, c.bps);
    // All rows are alike, so the row does not matter, but the column does: 0xF0 starts with 1 and
    // ends with 0, so a 1 at x = 0 shows that the columns were not mirrored. The orientation tag
    // is expected in viewCode instead.
    EXPECT_EQ(PixelValue(*b, 0, h - 1), c.pixel);
    // 80 * 2.54 = 203.2 gives 203, while 40 * 2.54 = 101.6 gives 102, so the conversion must round
    // and not truncate.
    EXPECT_EQ(b->dpiX, 203);  // 80 per cm
    EXPECT_EQ(b->dpiY, 102);
    EXPECT_EQ(b->viewCode, 3);
    if (c.palette0Red >= 0) {
      EXPECT_EQ(b->paletteEntries[0].rgbRed, c.palette0Red);
    }
  }
}

// The pages differ in size and depth, so a loader that returns the wrong page cannot pass.
TEST(TiffLoad, PagesOfAMultiPageFile) {
  BitmapHolder a = MakeBitmap(20, 10, 1, [](int x, int) { return (uint64_t)(x % 3 == 0); });
  BitmapHolder b = MakeBitmap(8, 6, 8, [](int x, int y) { return (uint64_t)(x * 30 + y); });
  const std::string path = TempPath("pages.tif");
  std::string err;
  ASSERT_TRUE(SaveTiffPages(path, {a.get(), b.get()}, TiffCompression::Auto, &err)) << err;
  EXPECT_EQ(TiffPageCount(path), 2);
  BitmapHolder second;
  ASSERT_TRUE(LoadImage(path, second.get(), &err, 1)) << err;
  EXPECT_TRUE(ComparePixels(*b, *second).same());
  BitmapHolder none;
  // Page numbers start at 0, so 2 is one past the last page; the failed load must leave recordSize
  // at 0.
  EXPECT_FALSE(LoadTiff(path, none.get(), 2, &err));
  EXPECT_EQ(none->recordSize, 0u);
}

// Each PNM form as a user's converter writes it: 3 x 2 pixels, plain and raw.
TEST(PnmLoad, EveryFormGivesItsDepthAndSamples) {
  struct Case {
    const char* name;
    std::string bytes;
    int bits;
    std::vector<uint64_t> values;  // row by row
  };
  // The explicit lengths keep the zero bytes, which would otherwise end the string.
  const std::string raw8 = std::string("\x00\x80\xFF\x10\x20\x30", 6);
  const std::string raw16 = std::string("\x00\x01\x0F\xFF\x02\x34\x00\x00\x00\x02\x00\x03", 12);
  // Depth 8 scales samples to 255 (maxval 15: 5 * 255 / 15 = 85), but the samples with maxval 4095
  // stay as they are at depth 16. Raw PBM rows are padded to a byte: 0xA0 is 101, 0x60 is 011.
  const Case cases[] = {
      // A set PBM bit is black; the palette says so (entry 1 black).
      {"plain.pbm", "P1\n# comment\n3 2\n1 0 1\n011\n", 1, {1, 0, 1, 0, 1, 1}},
      {"raw.pbm", std::string("P4 3 2\n\xA0\x60", 9), 1, {1, 0, 1, 0, 1, 1}},
      {"plain.pgm", "P2 3 2 15\n0 15 5\n1 2 3\n", 8, {0, 255, 85, 17, 34, 51}},
      {"raw.pgm", "P5 3 2 255\n" + raw8, 8, {0, 0x80, 0xFF, 0x10, 0x20, 0x30}},
      {"deep.pgm", "P5 3 2 4095\n" + raw16, 16, {1, 0x0FFF, 0x0234, 0, 2, 3}},
      {"plain.ppm", "P3 3 2 255\n255 0 0  0 255 0  0 0 255\n1 2 3  4 5 6  7 8 9\n", 24,
       {0xFF0000, 0x00FF00, 0x0000FF, 0x010203, 0x040506, 0x070809}},
      {"raw.ppm", "P6 3 2 255\n" + std::string(18, '\x40'), 24,
       {0x404040, 0x404040, 0x404040, 0x404040, 0x404040, 0x404040}},
  };
  for (const Case& c : cases) {
    const std::string path = TempPath(c.name);
    // The temporary stream is closed at the end of this statement, so the data is on file before
    // the load.
    std::ofstream(path, std::ios::binary) << c.bytes;
    BitmapHolder b;
    std::string err;
    ASSERT_TRUE(LoadImage(path, b.get(), &err)) << c.name << ": " << err;
    EXPECT_EQ(b->bitDepth, c.bits) << c.name;
    ASSERT_EQ(b->pixelWidth, 3) << c.name;
    ASSERT_EQ(b->pixelHeight, 2) << c.name;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(PixelValue(*b, i % 3, i / 3), c.values[(size_t)i]) << c.name << " pixel " << i;
    if (c.bits == 1) {
      EXPECT_EQ(b->paletteEntries[1].rgbRed, 0) << c.name;
    }
  }
  // Short data, a sample above maxval and a bad header are refused.
  for (const std::string& bad : {std::string("P5 3 2 255\n\x01\x02", 13), std::string("P2 2 1 10\n3 11\n"),
                                std::string("P5 0 2 255\n\x01\x02\x03\x04", 14), std::string("P3 1 1\n")}) {
    const std::string path = TempPath("bad.pgm");
    std::ofstream(path, std::ios::binary) << bad;
    BitmapHolder b;
    EXPECT_FALSE(LoadImage(path, b.get())) << bad;
    EXPECT_FALSE(b->stateFlags & VKB_STATE_ALLOCATED);
  }
}

TEST(ImageFiles, FailuresAreReported) {
  std::string err;
  BitmapHolder b;
  EXPECT_FALSE(LoadImage(TempPath("missing.png"), b.get(), &err));
  EXPECT_NE(err.find("cannot open"), std::string::npos);

  const std::string junk = TempPath("junk.png");
  std::ofstream(junk) << "this is not an image at all";
  EXPECT_FALSE(LoadImage(junk, b.get(), &err));
  // A PNG signature followed by garbage goes through libpng's error path.
  const std::string cut = TempPath("cut.png");
  std::ofstream(cut, std::ios::binary) << "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDRgarbage";
  EXPECT_FALSE(LoadImage(cut, b.get(), &err));
  EXPECT_FALSE(err.empty());

  BitmapHolder empty;  // no data
  EXPECT_FALSE(SavePng(TempPath("empty.png"), *empty, &err));
  BitmapHolder grey = MakeBitmap(4, 4, 8);
  EXPECT_FALSE(SaveImage(TempPath("x.bmp"), *grey, &err));
  // G4 codes bilevel images only, so an 8-bit bitmap must be refused.
  EXPECT_FALSE(SaveTiff(TempPath("g4.tif"), *grey, TiffCompression::G4, &err));
}

TEST(Fixtures, ValuesAtEveryDepthReadBackAsWritten) {
  // 13 pixels end inside a byte at depths 1, 3, 4 and 12, where packing errors would show.
  for (int bits : {1, 3, 4, 8, 12, 16, 24, 32, 48, 64}) {
    SCOPED_TRACE(bits);
    BitmapHolder b = MakeBitmap(13, 5, bits, [&](int x, int y) { return Pattern(x, y, bits); });
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) ASSERT_EQ(PixelValue(*b, x, y), Pattern(x, y, bits));
  }
  BitmapHolder colour = MakeBitmap(1, 1, 24, [](int, int) { return 0x112233u; });
  uint8_t row[4] = {};
  ASSERT_GE(ReadImageRow(colour.get(), row, 0, 4), 1);
  EXPECT_EQ(row[0], 0x33);  // B, G, R
  EXPECT_EQ(row[2], 0x11);
  EXPECT_THROW(PixelValue(*colour, 1, 0), std::out_of_range);
}

TEST(Fixtures, ComparisonFindsTheFirstDifferenceWithinTolerance) {
  BitmapHolder a = MakeBitmap(10, 10, 24, [](int, int) { return 0x808080u; });
  BitmapHolder b = MakeBitmap(10, 10, 24, [](int x, int y) {
    return (x == 3 && y == 7) || (x == 9 && y == 9) ? 0x808083u : 0x808080u;
  });
  PixelComparison c = ComparePixels(*a, *b);
  EXPECT_FALSE(c.same());
  EXPECT_EQ(c.differing, 2);
  EXPECT_EQ(c.firstX, 3);
  EXPECT_EQ(c.firstY, 7);
  // The differing samples are 0x83 - 0x80 = 3 apart, so the tolerance is inclusive.
  EXPECT_TRUE(ComparePixels(*a, *b, 3).same());
  EXPECT_FALSE(ComparePixels(*a, *MakeBitmap(10, 9, 24)).sameGeometry);
}

TEST(Fixtures, HolderReleasesEverything) {
  // The inner scope ends before the second count, so every holder has been destroyed by then.
  const long before = VkbLiveAllocations();
  {
    BitmapHolder a = MakeBitmap(50, 50, 8);
    BitmapHolder b = std::move(a);
    EXPECT_EQ(a->stateFlags & VKB_STATE_ALLOCATED, 0u);
    BitmapHolder c = MakeBitmap(5, 5, 1);
    // c already owns a bitmap here, so the assignment has to release that one too or the count
    // would stay higher.
    c = std::move(b);
    EXPECT_EQ(c->pixelWidth, 50);
  }
  EXPECT_EQ(VkbLiveAllocations(), before);
}

}  // namespace
