// Minimum and maximum filters against a brute-force window scan.
#include "pixutil_fixture.h"

#include <algorithm>

namespace {

using pixtest::Bmp;

// Samples of a bitmap as ints per channel, read through a mode-2 reader
// (grey brightness for palettes, colour as B, G, R).
std::vector<int> Samples(BitmapRecord* b) {
  RowReader* rd = nullptr;
  EXPECT_EQ(OpenRowReader(b, &rd, 2), 1);
  const int spp = GetReaderSamplesPerPixel(rd), bps = GetReaderBitsPerSample(rd);
  std::vector<uint8_t> buf(static_cast<size_t>(GetReaderRowBytes(rd)) + 16);
  std::vector<int> out;
  for (int y = 0; y < b->pixelHeight; ++y) {
    EXPECT_EQ(ReadRow(rd, buf.data(), y, nullptr, nullptr), 1);
    // Samples wider than 8 bits arrive as two bytes, low byte first.
    for (int i = 0; i < b->pixelWidth * spp; ++i)
      out.push_back(bps == 8 ? buf[i] : (buf[2 * i] | (buf[2 * i + 1] << 8)));
  }
  CloseRowReader(rd);
  return out;
}

// Reads from the untouched input and writes to a copy, so filtered values never feed a later
// window. Pixels outside the region keep their input value.
std::vector<int> BruteForce(const std::vector<int>& in, int w, int h, int ch, int n, bool isMin,
                            const BitmapRecord& region, bool signed16) {
  std::vector<int> out = in;
  // An even size reaches one pixel further right and down than left and up: for n = 4 the window
  // runs from x - 1 to x + 2.
  const int lo = (n - 1) / 2;
  // Signed samples must be compared as signed: 0xFFFF stands for -1 and is below 0.
  auto val = [&](int v) { return signed16 ? static_cast<int16_t>(v) : v; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!pixtest::InRegion(region, x, y)) continue;
      for (int c = 0; c < ch; ++c) {
        int best = val(in[(static_cast<size_t>(y) * w + x) * ch + c]);
        // The window is cut at the edges. For a minimum or maximum this equals repeating the edge
        // pixels, because the repeated values are already in the window.
        for (int yy = std::max(0, y - lo); yy <= std::min(h - 1, y - lo + n - 1); ++yy)
          for (int xx = std::max(0, x - lo); xx <= std::min(w - 1, x - lo + n - 1); ++xx) {
            int v = val(in[(static_cast<size_t>(yy) * w + xx) * ch + c]);
            best = isMin ? std::min(best, v) : std::max(best, v);
          }
        // Turned back to the unsigned word, so that -1 is stored as 65535, the form Samples
        // returns.
        out[(static_cast<size_t>(y) * w + x) * ch + c] = signed16 ? static_cast<uint16_t>(best) : best;
      }
    }
  return out;
}

// One stored format to test. The region flag adds a two-row region and isSigned marks the samples
// as signed.
struct Format { int bits, order; uint32_t kind; bool region; bool isSigned; };

TEST(RankFilter, MatchesBruteForceOnRandomImages) {
  const Format formats[] = {
      {8, 2, VKB_KIND_CONVENTIONAL, false, false}, {8, 2, VKB_KIND_ROWSTORE, true, false},
      {1, 0, VKB_KIND_CONVENTIONAL, false, false}, {16, 2, VKB_KIND_CONVENTIONAL, true, false},
      {16, 2, VKB_KIND_CONVENTIONAL, false, true}, {24, 1, VKB_KIND_CONVENTIONAL, false, false},
      {12, 2, VKB_KIND_ROWSTORE, false, false},
  };
  std::mt19937 rng(7);
  for (const Format& f : formats) {
    for (int n = 1; n <= 15; ++n) {
      for (bool isMin : {true, false}) {
        // Pages are 1 to 23 wide and 1 to 19 high while sizes go to 15, so windows larger than the
        // page occur as well.
        const int w = 1 + static_cast<int>(rng() % 23), h = 1 + static_cast<int>(rng() % 19);
        SCOPED_TRACE(::testing::Message() << "bits " << f.bits << " n " << n << " min " << isMin << " " << w << "x" << h);
        Bmp b(w, h, f.bits, f.order, f.kind);
        b.Fill(rng);
        if (f.isSigned) b.r.stateFlags |= VKB_STATE_SIGNED;
        // max keeps the first run from being empty on a one-column page, where w / 2 is 0. The two
        // rows have different runs, so a filter using the wrong row's run would differ from the
        // scan.
        if (f.region) b.SetRegion(h / 3, {{0, std::max(1, w / 2)}, {w / 3, w}});
        // Read before filtering, as the filter works in place. The reader's delivered values are
        // compared, not the stored bytes.
        const std::vector<int> in = Samples(&b.r);
        const int ch = f.bits == 24 ? 3 : 1;
        const std::vector<int> want = BruteForce(in, w, h, ch, n, isMin, b.r, f.isSigned);
        ASSERT_EQ(isMin ? MinFilterKernel(&b.r, n) : MaxFilterKernel(&b.r, n), 1);
        ASSERT_EQ(Samples(&b.r), want);
      }
    }
  }
}

TEST(RankFilter, WidePagesMatchBruteForce) {
  // Pages of 16 columns or more, 8-bit grey without a region, take the
  // in-place path (span doubling up to 64, 16-row strips above): widths
  // around multiples of 16, heights around strips.
  std::mt19937 rng(11);
  // Its run list is null, so InRegion accepts every pixel.
  const BitmapRecord noRegion{};
  for (int w : {16, 17, 31, 33, 61}) {
    // The sizes lie on and around powers of two and on both sides of 64, where the method changes.
    for (int n : {2, 3, 4, 5, 7, 8, 9, 13, 15, 16, 17, 64, 65, 66, 80}) {
      for (bool isMin : {true, false}) {
        // Heights are 1 to 40, or 41 to 80 for sizes above 64, so those large windows get pages
        // spanning several strips.
        const int h = 1 + static_cast<int>(rng() % 40) + (n > 64 ? 40 : 0);
        SCOPED_TRACE(::testing::Message() << w << "x" << h << " n " << n << " min " << isMin);
        Bmp b(w, h, 8, 2);
        b.Fill(rng);
        const std::vector<int> in = Samples(&b.r);
        const std::vector<int> want = BruteForce(in, w, h, 1, n, isMin, noRegion, false);
        ASSERT_EQ(isMin ? MinFilterKernel(&b.r, n) : MaxFilterKernel(&b.r, n), 1);
        ASSERT_EQ(Samples(&b.r), want);
      }
    }
  }
}

TEST(RankFilter, MinimumThickensBlackStrokesWhateverThePalette) {
  for (const RGBQUAD* pal : {static_cast<const RGBQUAD*>(nullptr), pixtest::WhiteBlack()}) {
    Bmp b(5, 5, 1, 0, VKB_KIND_CONVENTIONAL, pal);
    // Five pixels fill the top five bits. Without a palette a set bit is white: 0xF8 is all white,
    // and 0xD8, 11011000, has pixel 2 black. With the palette the meaning is reversed, giving 0x00
    // and 0x20.
    const uint8_t white = pal ? 0x00 : 0xF8, black = pal ? 0x20 : 0xD8;  // pixel 2 black
    for (int y = 0; y < 5; ++y) b.SetRow(y, {y == 2 ? black : white});
    ASSERT_EQ(MinFilterKernel(&b.r, 3), 1);
    // Compared as brightness, so both palettes must give the same picture: the black dot at (2, 2)
    // grows to the 3 x 3 block around it and the rest stays 255.
    const std::vector<int> s = Samples(&b.r);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x)
        EXPECT_EQ(s[static_cast<size_t>(y) * 5 + x], (y >= 1 && y <= 3 && x >= 1 && x <= 3) ? 0 : 255) << x << "," << y;
  }
}

TEST(RankFilter, RefusesBadSizes) {
  Bmp b(4, 4, 8, 2);
  EXPECT_EQ(MinFilterKernel(&b.r, 0), VKB_ERR_PARAM);
  EXPECT_EQ(MaxFilterKernel(nullptr, 3), VKB_ERR_NULL);
}

}  // namespace
