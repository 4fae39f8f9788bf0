// Sauvola binarization: glyphs on a gradient, the window and size rules,
// the mirrored edges against a brute-force window, other depths and
// storage kinds, refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

SauvolaOptions Options(int w, double k, int r) {
  SauvolaOptions o;
  o.size = sizeof(SauvolaOptions);
  o._nWSize = w;
  o._dKFactor = k;
  o._nRFactor = r;
  return o;
}

std::vector<uint8_t> Plane(const BitmapRecord& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.pixelHeight; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(&b, y);
    out.insert(out.end(), row.begin(), row.begin() + b.pixelWidth);
  }
  return out;
}

// The result written out plainly: a padded copy built row by row and
// mirrored as the binarizer defines it, window sums taken one by one, and
// the threshold in the same precisions.
std::vector<uint8_t> Reference(const std::vector<uint8_t>& page, int W, int H, int wSize, double kIn, int R) {
  const int w = wSize < 2 ? 2 : wSize, p = w + 1, K = 2 * w + 1;
  const double k = kIn < 0.0 ? 0.0 : kIn;
  const int PW = W + 2 * p, PH = H + 2 * p;
  std::vector<int> P(static_cast<size_t>(PW) * PH, -1);
  auto at = [&](int r, int c) -> int& { return P[static_cast<size_t>(r) * PW + c]; };
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) at(y + p, x + p) = page[static_cast<size_t>(y) * W + x];
    for (int d = 1; d <= p; ++d) {
      at(y + p, p - d) = page[static_cast<size_t>(y) * W + d];
      at(y + p, p + W - 1 + d) = page[static_cast<size_t>(y) * W + W - d];
    }
  }
  for (int d = 1; d <= p; ++d)
    for (int c = 0; c < PW; ++c) at(p - d, c) = at(p + d, c);
  for (int d = 1; d <= p; ++d)
    for (int c = 0; c < PW; ++c) at(p + H - 1 + d, c) = at(p + H - d, c);
  std::vector<uint8_t> out(page.size());
  const uint64_t N = static_cast<uint64_t>(K) * K;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      uint64_t s = 0, s2 = 0;
      for (int r = y + 1; r <= y + K; ++r)
        for (int c = x + 1; c <= x + K; ++c) {
          const uint64_t v = static_cast<uint64_t>(at(r, c));
          s += v;
          s2 += v * v;
        }
      const uint32_t m = static_cast<uint32_t>(s / N), msq = static_cast<uint32_t>(s2 / N);
      const int32_t var = static_cast<int32_t>(msq - m * m);
      const float sd = static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(var))));
      const float q = sd / static_cast<float>(R) - 1.0f;
      const double t = (static_cast<double>(q) * k + 1.0) * m;
      int T = 0;
      if (!std::isnan(t) && t > -2147483649.0 && t < 2147483648.0) T = static_cast<int32_t>(t);
      T = T < 0 ? 0 : (T > 255 ? 255 : T);
      const uint8_t v = page[static_cast<size_t>(y) * W + x];
      out[static_cast<size_t>(y) * W + x] = v < T ? 0 : 255;
    }
  return out;
}

TEST(Sauvola, GlyphsOnAGradientAreAllInk) {
  // Dark strokes on paper that runs from 90 to 230 across the page: every
  // stroke pixel must come out 0 and nearly all the paper 255.
  const int w = 400, h = 160;
  auto stroke = [](int x, int y) { return (y % 40 >= 12 && y % 40 < 28 && x % 20 < 3) || (y % 40 == 20 && x % 20 < 12); };
  auto paper = [](int x) { return 90 + x * 140 / 399; };
  BitmapHolder page = MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t {
    return stroke(x, y) ? paper(x) * 2 / 5 : paper(x) + ((x * 7 + y * 13) % 5) - 2;
  });
  SauvolaOptions o = Options(15, 0.2, 128);
  ASSERT_EQ(V_SauvolaBinarize(page.get(), &o, 0), 1);
  long inkMissed = 0, paperBlack = 0, paperCount = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint64_t v = PixelValue(*page, x, y);
      ASSERT_TRUE(v == 0 || v == 255);
      if (stroke(x, y)) inkMissed += v != 0;
      else {
        ++paperCount;
        paperBlack += v == 0;
      }
    }
  EXPECT_EQ(inkMissed, 0);
  EXPECT_LT(paperBlack, paperCount / 50);
}

TEST(Sauvola, MatchesTheBruteForceWindowAtEveryEdge) {
  struct Case {
    int W, H, w;
    double k;
    int R;
    uint32_t seed;
  } cases[] = {
      {23, 19, 3, 0.3, 128, 1},    // mirrored rows and columns at all four edges
      {7, 9, 2, 0.5, 64, 2},       // the smallest page for the smallest window
      {7, 7, 0, 0.2, 128, 3},      // w = 0 works as 2
      {12, 30, 1, 0.1, 100, 4},    // w = 1 works as 2
      {40, 25, 9, 0.0, 128, 5},    // k = 0: the local mean
      {31, 31, 5, -0.7, 128, 6},   // negative k counts as 0
      {16, 16, 4, 0.5, 0, 7},      // R = 0: thresholds of division by zero
      {64, 48, 20, 0.34, 128, 8},  // window close to the page
  };
  for (const Case& c : cases) {
    BitmapHolder page = MakeBitmap(c.W, c.H, 8);
    vkiptest::FillRandom(page.get(), c.seed);
    const std::vector<uint8_t> before = Plane(*page);
    SauvolaOptions o = Options(c.w, c.k, c.R);
    ASSERT_EQ(V_SauvolaBinarize(page.get(), &o, 0), 1) << c.W << " x " << c.H;
    EXPECT_EQ(Plane(*page), Reference(before, c.W, c.H, c.w, c.k, c.R))
        << c.W << " x " << c.H << " w " << c.w << " k " << c.k << " R " << c.R;
  }
}

TEST(Sauvola, LocalMeanWithoutFactorAndFlatPages) {
  // k = 0: a pixel below its window's mean becomes 0, at or above it 255.
  BitmapHolder steps = MakeBitmap(11, 11, 8, [](int x, int) -> uint64_t { return x < 5 ? 50 : 150; });
  SauvolaOptions o = Options(2, 0.0, 128);
  ASSERT_EQ(V_SauvolaBinarize(steps.get(), &o, 0), 1);
  EXPECT_EQ(PixelValue(*steps, 4, 5), 0u);    // 50 below a mean of 110
  EXPECT_EQ(PixelValue(*steps, 5, 5), 255u);  // 150 above a mean of 90
  EXPECT_EQ(PixelValue(*steps, 0, 5), 255u);  // 50 equals its flat window's mean

  // All black: the mean 0 gives threshold 0, and every pixel is white.
  BitmapHolder black = MakeBitmap(20, 20, 8);
  SauvolaOptions o2 = Options(4, 0.2, 128);
  ASSERT_EQ(V_SauvolaBinarize(black.get(), &o2, 0), 1);
  for (uint8_t v : Plane(*black)) ASSERT_EQ(v, 255);
}

TEST(Sauvola, WindowAndPageSizes) {
  struct Case {
    int W, H, w, result;
  } cases[] = {
      {20, 20, 9, -13},         // needs 21
      {20, 20, 8, 1},
      {21, 200, 9, 1},
      {200, 20, 9, -13},
      {6, 6, 0, -13},           // w = 0 works as 2: needs 7
      {7, 7, 1, 1},
      {100, 100, 1 << 30, -13}, // a half window whose window size would wrap in 32 bits
      {100, 100, 0x7FFFFFFF, -13},
  };
  for (const Case& c : cases) {
    BitmapHolder page = MakeBitmap(c.W, c.H, 8, [](int x, int y) -> uint64_t { return (x * 37 + y * 11) % 256; });
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
    SauvolaOptions o = Options(c.w, 0.3, 128);
    EXPECT_EQ(V_SauvolaBinarize(page.get(), &o, 0), c.result) << c.W << " x " << c.H << " w " << c.w;
    if (c.result != 1) {
      EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
    }
  }

  // A 1-bit page smaller than the window comes back unchanged with 1, even
  // before the option record is looked at.
  BitmapHolder bits = MakeBitmap(5, 5, 1, [](int x, int) -> uint64_t { return x & 1; });
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(bits.get());
  SauvolaOptions o = Options(15, 0.3, 128);
  EXPECT_EQ(V_SauvolaBinarize(bits.get(), &o, 0), 1);
  EXPECT_EQ(V_SauvolaBinarize(bits.get(), nullptr, 0), 1);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bits.get()).Diff(before), "");

  BitmapHolder grey = MakeBitmap(30, 30, 8);
  EXPECT_EQ(V_SauvolaBinarize(grey.get(), nullptr, 0), -814);
}

TEST(Sauvola, OtherDepthsAndStorageGiveTheGreyResult) {
  const int W = 37, H = 29;
  auto grey = [](int x, int y) -> int { return 10 + (x * x * 3 + y * 17 + (x ^ y) * 5) % 231; };
  BitmapHolder reference = MakeBitmap(W, H, 8, [&](int x, int y) -> uint64_t { return grey(x, y); });
  SauvolaOptions o = Options(4, 0.3, 128);
  ASSERT_EQ(V_SauvolaBinarize(reference.get(), &o, 0), 1);

  // Colour with R = G = B, 16-bit grey, and rows reached only by row calls.
  BitmapHolder colour = MakeBitmap(W, H, 24, [&](int x, int y) -> uint64_t {
    return static_cast<uint64_t>(grey(x, y)) * 0x010101u;
  });
  BitmapSpec wide{W, H, 16};
  BitmapHolder deep = MakeBitmap(wide, [&](int x, int y) -> uint64_t { return static_cast<uint64_t>(grey(x, y)) * 257; });
  BitmapSpec rows{W, H, 8};
  rows.memoryKind = VKB_KIND_ROWSTORE;
  BitmapHolder stored = MakeBitmap(rows, [&](int x, int y) -> uint64_t { return grey(x, y); });
  for (BitmapHolder* b : {&colour, &deep, &stored}) {
    ASSERT_EQ(V_SauvolaBinarize(b->get(), &o, 0), 1) << (*b)->bitDepth;
    EXPECT_EQ((*b)->bitDepth, 8);
    EXPECT_TRUE(vkiptest::ComparePixels(**b, *reference).same()) << vkiptest::ComparePixels(**b, *reference).message;
  }

  // An 8-bit palette colour page is binarized by its colours' brightness,
  // not by the palette indices: index i shows a tint of brightness 255 - i.
  std::vector<RGBQUAD> inverse(256);
  for (int i = 0; i < 256; ++i) {
    const int v = std::clamp(255 - i, 8, 251);
    inverse[i] = RGBQUAD{static_cast<BYTE>(v - 8), static_cast<BYTE>(v), static_cast<BYTE>(v + 4), 0};
  }
  vkiptest::TestBitmap pal(W, H, 8, -1, VKB_KIND_CONVENTIONAL, inverse.data());
  ASSERT_TRUE(pal.ok());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) vkiptest::SetSample(pal.get(), y, x, 255 - grey(x, y));
  ASSERT_EQ(V_SauvolaBinarize(pal.get(), &o, 0), 1);
  EXPECT_TRUE(vkiptest::ComparePixels(*pal.get(), *reference).same()) << vkiptest::ComparePixels(*pal.get(), *reference).message;
}

TEST(Sauvola, BadInputsAndFaults) {
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 40, 30, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, static_cast<uint32_t>(bits));
    return r;
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = -814;
  codes.notAllocated = -144;
  codes.wrongRecordSize = -789;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  SauvolaOptions o = Options(3, 0.3, 128);
                  return V_SauvolaBinarize(in.bitmap, &o, in.flags);
                },
                make, codes),
            "");
  for (int bits : {8, 24}) {
    const vkiptest::SweepReport r = vkiptest::RunFaultSweep(
        [&](BitmapRecord* out) { return make(out, bits); },
        [](BitmapRecord* b) {
          SauvolaOptions o = Options(3, 0.3, 128);
          return V_SauvolaBinarize(b, &o, 0);
        });
    EXPECT_EQ(r.failures, "") << bits;
    EXPECT_GT(r.allocPoints, 0);
  }
}

}  // namespace
