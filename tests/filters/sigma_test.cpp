// Sigma filter: against a window-by-window reference, window sizes, the
// threshold factor and minimum share, regions, depths, signed samples,
// refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "cancel_testing.h"
#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// Pixels as [y][x][channel] with channel 0 red, 1 green, 2 blue.
using Picture = std::vector<std::vector<std::array<int, 3>>>;

// A grey value goes into all three channels, so Reference can treat both depths alike: its
// luminance weights 30, 59 and 11 add up to 100, and a grey v weighs 100 * v. Any depth other than
// 8 is read as three samples a pixel.
Picture Read(const BitmapRecord* b) {
  Picture p(static_cast<size_t>(b->pixelHeight), std::vector<std::array<int, 3>>(static_cast<size_t>(b->pixelWidth)));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) {
      if (b->bitDepth == 8) {
        const int v = GetSample(b, y, x);
        p[y][x] = {v, v, v};
      } else {  // 24-bit, order 1: B, G, R
        p[y][x] = {GetSample(b, y, 3 * x + 2), GetSample(b, y, 3 * x + 1), GetSample(b, y, 3 * x)};
      }
    }
  return p;
}

// The seed fixes the picture, so a failing case can be run again. With x = 5 and y = 0 the block
// value is 37, and the three samples of a 24-bit pixel start from 37, 77 and 117 before noise and
// clamping.
void Fill(BitmapRecord* b, uint32_t seed, int spread) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-spread, spread);
  const int spp = b->bitDepth == 24 ? 3 : 1;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) {
      // Blocks of similar colours, so that the selection matters.
      const int block = ((x / 5) + 3 * (y / 4)) * 37 % 256;
      for (int c = 0; c < spp; ++c)
        SetSample(b, y, x * spp + c, std::clamp((block + 40 * c) % 256 + noise(rng), 0, 255));
    }
}

// Every pixel by its own window, as the filter is defined.
Picture Reference(const Picture& in, int n, int k, float f, bool exclude) {
  // The picture must have at least one row, and n must be odd and positive: the window spans 2 *
  // half + 1 pixels a side, while the minimum share below is taken of n * n.
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size()), half = n / 2;
  Picture out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& c = in[y][x];
      // Luminance times 100, so 0 to 25500; t and d below are on the same scale.
      const long lum = 30L * c[0] + 59L * c[1] + 11L * c[2];
      double sq[3] = {0, 0, 0};
      std::vector<std::array<int, 3>> win;
      for (int i = -half; i <= half; ++i)
        for (int j = -half; j <= half; ++j) {
          // Coordinates past an edge repeat the edge pixel, so each window holds n * n samples,
          // even in a corner, and the repeats count in the sums too.
          const auto& s = in[std::clamp(y + j, 0, h - 1)][std::clamp(x + i, 0, w - 1)];
          win.push_back(s);
          for (int ch = 0; ch < 3; ++ch) sq[ch] += static_cast<double>(c[ch] - s[ch]) * (c[ch] - s[ch]);
        }
      // The root is of the summed squares, not of their mean, and the cast drops the fraction
      // before k multiplies. A grey 3 x 3 window with one sample 10 off gives 590 + 300 + 110 =
      // 1000; with k = 1 that sample, whose d is also 1000 in size, just passes. A negative k
      // makes t negative in a window that is not flat, so that not even the centre passes.
      long t = static_cast<long>(59 * std::pow(sq[1], 0.5) + 30 * std::pow(sq[0], 0.5) + 11 * std::pow(sq[2], 0.5)) * k;
      // A bright centre has less room up to white, and t is cut to it: for grey 250 the room is
      // 255 - 250 = 5, so t = 1000 becomes 25500 - 25000 = 500.
      if (t / 100 > 255 - lum / 100) t = 25500 - lum;
      long sum[3] = {0, 0, 0}, all[3] = {0, 0, 0}, count = 0;
      for (const auto& s : win) {
        // The signed channel differences are added before the absolute value is taken, so a sample
        // of another colour but like luminance passes.
        const long d = 59L * (c[1] - s[1]) + 30L * (c[0] - s[0]) + 11L * (c[2] - s[2]);
        for (int ch = 0; ch < 3; ++ch) all[ch] += s[ch];
        if (std::labs(d) <= t) {
          for (int ch = 0; ch < 3; ++ch) sum[ch] += s[ch];
          ++count;
        }
      }
      if (exclude) {
        // The centre has d = 0, so it is in sum unless t is negative. In that case nothing was
        // added and count drops to -1 here; the test for count <= 0 below then picks the mean, and
        // sum is not used.
        for (int ch = 0; ch < 3; ++ch) sum[ch] -= c[ch], all[ch] -= c[ch];
        --count;
      }
      const long area = static_cast<long>(win.size()) - (exclude ? 1 : 0);
      // Too few accepted samples give the mean of the whole window instead. With n = 5 and f = 0.3
      // the share is 7.5, cut to 7: seven accepted samples are enough, six are not. The count <= 0
      // part also keeps a zero divisor out of the next line when the share is 0.
      const bool back = count <= 0 || count < static_cast<long>(std::trunc(static_cast<float>(n * n) * f));
      for (int ch = 0; ch < 3; ++ch) out[y][x][ch] = std::clamp(back ? all[ch] / area : sum[ch] / count, 0L, 255L);
    }
  return out;
}

TEST(SigmaFilter, MatchesTheWindowReference) {
  struct Case {
    int bits, width, height, n, k;
    float f;
    bool exclude;
  };
  const Case cases[] = {
      {24, 13, 9, 3, 1, 0.0f, false},  {24, 13, 9, 5, 2, 0.3f, true},   {24, 7, 6, 7, 1, 0.5f, false},
      {8, 37, 9, 3, 1, 0.0f, false},   {8, 37, 9, 5, 2, 0.3f, true},    {8, 40, 7, 7, 3, 0.2f, false},
      {8, 21, 5, 17, 1, 0.1f, true},   {24, 6, 4, 9, -1, 0.0f, false},  {8, 33, 6, 5, 0, 0.0f, true},
      {8, 35, 7, 5, -2, 0.1f, false},  {8, 9, 5, 3, 1, 0.0f, false},
  };
  uint32_t seed = 3;
  for (const Case& c : cases) {
    TestBitmap b(c.width, c.height, c.bits);
    Fill(b.get(), seed++, 12);
    // Worked out before the call, since the filter writes its result over the picture it reads.
    const Picture expected = Reference(Read(b.get()), c.n, c.k, c.f, c.exclude);
    ASSERT_EQ(V_SigmaFilterBitmap(b.get(), c.n, c.k, c.f, c.exclude, 0), VKIP_OK);
    EXPECT_EQ(b->bitDepth, c.bits);
    EXPECT_TRUE(Read(b.get()) == expected) << c.bits << " bits n=" << c.n << " k=" << c.k;
  }
}

// A grey page: a flat paper band, a noisy one, dark strokes and a bright
// corner, so that rows mix windows that qualify whole, windows near strokes
// and windows under the bright-centre lowering, and flat stretches follow
// rows where the same pixels needed a walk.
void FillPage(BitmapRecord* b, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  const int w = b->pixelWidth, band = b->pixelHeight / 2;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < w; ++x) {
      int v = y < band ? 235 : std::clamp(225 + noise(rng), 0, 255);
      // Dark values of 30 to 54: slanted strokes three pixels wide that move two columns left with
      // each row, and a one-pixel upright line every 31 columns. The right half of the flat upper
      // band gets none.
      if ((y >= band || x < w / 2) && ((x + 2 * y) % 23 < 3 || x % 31 == 7)) v = 30 + (x * 7 + y) % 25;
      // Comes last so that it replaces strokes too: the final 18 columns of the top three rows get
      // 250 to 255, with 60 in every third column to give the windows there a large t for the
      // lowering to cut.
      if (x > w - 19 && y < 3) v = x % 3 ? 250 + (x + y) % 6 : 60;
      SetSample(b, y, x, v);
    }
}

TEST(SigmaFilter, GreyPagesOfManyBlocksMatchTheWindowReference) {
  struct Case {
    int width, n, k;
    float f;
    bool exclude;
  };
  // Widths with whole and partial blocks of 16 and 32 pixels.
  const Case cases[] = {
      {97, 5, 2, 0.3f, false}, {97, 5, 2, 0.3f, true},  {70, 3, 1, 0.0f, false}, {70, 7, 2, 0.3f, true},
      {81, 15, 1, 0.2f, false}, {64, 5, 0, 0.0f, true}, {66, 5, -1, 0.1f, false}, {97, 5, 3, 1.0f, true},
      {48, 9, 2, 5.0f, false},
  };
  uint32_t seed = 40;
  // In two of the cases the share is out of reach, so that each pixel takes the mean: n = 5, f =
  // 1.0 without the centre has 24 samples where 25 are asked for, and n = 9, f = 5.0 asks for 405
  // out of 81.
  for (const Case& c : cases) {
    TestBitmap b(c.width, 20, 8, 2);  // grey order: filtered on its samples
    FillPage(b.get(), seed++);
    const Picture expected = Reference(Read(b.get()), c.n, c.k, c.f, c.exclude);
    ASSERT_EQ(V_SigmaFilterBitmap(b.get(), c.n, c.k, c.f, c.exclude, 0), VKIP_OK);
    EXPECT_TRUE(Read(b.get()) == expected) << c.width << " wide, n=" << c.n << " k=" << c.k << " f=" << c.f;
  }
}

TEST(SigmaFilter, GreyAsItsOwnSamplesOrAsColourGivesTheSame) {
  TestBitmap grey(45, 11, 8), colour(45, 11, 24);
  Fill(grey.get(), 9, 20);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 45; ++x)
      for (int c = 0; c < 3; ++c) SetSample(colour.get(), y, 3 * x + c, GetSample(grey.get(), y, x));
  ASSERT_EQ(V_SigmaFilterBitmap(grey.get(), 5, 2, 0.25f, 0, 0), VKIP_OK);
  ASSERT_EQ(V_SigmaFilterBitmap(colour.get(), 5, 2, 0.25f, 0, 0), VKIP_OK);
  EXPECT_TRUE(Read(grey.get()) == Read(colour.get()));
}

TEST(SigmaFilter, WindowSizesShareAndFactor) {
  TestBitmap src(17, 9, 24);
  Fill(src.get(), 21, 15);
  // Each run gets a fresh copy of src, as the filter works in place. The check inside is an EXPECT
  // because the fatal ASSERT form returns without a value, which does not compile in a lambda that
  // returns one.
  auto filtered = [&](int n, int k, float f) {
    TestBitmap b(17, 9, 24);
    for (int y = 0; y < 9; ++y) vkiptest::WriteRowBytes(b.get(), y, vkiptest::ReadRowBytes(src.get(), y));
    EXPECT_EQ(V_SigmaFilterBitmap(b.get(), n, k, f, 0, 0), VKIP_OK);
    return Read(b.get());
  };
  const Picture three = filtered(3, 2, 0.2f), five = filtered(5, 2, 0.2f);
  // Sizes below 3 act as 3, and an even size as the odd one below it: 4 gives the picture of 3,
  // and 6 that of 5.
  for (int n : {0, 1, 2, 4, -1, -6}) EXPECT_TRUE(filtered(n, 2, 0.2f) == three) << n;
  EXPECT_TRUE(filtered(6, 2, 0.2f) == five);
  // k = 0 with f = 0: only equal luminance counts, so a grey picture keeps
  // every pixel.
  TestBitmap grey(19, 8, 8);
  Fill(grey.get(), 4, 30);
  const Picture before = Read(grey.get());
  ASSERT_EQ(V_SigmaFilterBitmap(grey.get(), 5, 0, 0.0f, 0, 0), VKIP_OK);
  EXPECT_TRUE(Read(grey.get()) == before);
  // f = 1 is the plain window mean wherever a sample differs.
  ASSERT_EQ(V_SigmaFilterBitmap(grey.get(), 3, 0, 1.0f, 0, 0), VKIP_OK);
  const Picture mean = Reference(before, 3, 0, 1.0f, false);
  EXPECT_TRUE(Read(grey.get()) == mean);
  EXPECT_NE(mean, before);
}

TEST(SigmaFilter, RegionBoxFilteredOnItsOwnAndOnlyTheRegionWritten) {
  struct Case {
    int bits, order, width, height;
    RECT r1, r2;  // the region; its box is (r1.left, r1.top) - (r2.right, r2.bottom)
  };
  // Grey order 2 is filtered on its samples, order 1 the 24-bit way; the
  // wide grey box has whole vector blocks.
  const Case cases[] = {{8, 1, 20, 14, {3, 2, 9, 7}, {6, 5, 15, 11}},
                        {24, 1, 20, 14, {3, 2, 9, 7}, {6, 5, 15, 11}},
                        {8, 2, 20, 14, {3, 2, 9, 7}, {6, 5, 15, 11}},
                        {8, 2, 90, 16, {5, 1, 40, 9}, {30, 6, 83, 15}}};
  for (const Case& c : cases) {
    TestBitmap b(c.width, c.height, c.bits, c.order);
    if (c.width > 20)
      FillPage(b.get(), 31);
    else
      Fill(b.get(), 30 + c.bits, 25);
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &c.r1, VKP_COMBINE_SET), VKIP_OK);
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &c.r2, VKP_COMBINE_ADD), VKIP_OK);
    const Picture in = Read(b.get());
    // The region's box as a picture of its own.
    const int left = c.r1.left, top = c.r1.top;
    // The two rectangles do not fill this box, which is 12 x 9 in the small cases, from (3, 2) to
    // (15, 11). Pixels in its uncovered corners feed the windows of region pixels yet must not be
    // written, while pixels outside the box have no say, since Reference repeats the box's own
    // edge.
    Picture box(static_cast<size_t>(c.r2.bottom - top),
                std::vector<std::array<int, 3>>(static_cast<size_t>(c.r2.right - left)));
    for (size_t y = 0; y < box.size(); ++y)
      for (size_t x = 0; x < box[0].size(); ++x) box[y][x] = in[y + top][x + left];
    const Picture filteredBox = Reference(box, 5, 2, 0.3f, false);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    // Counted after the region is set, so that its storage is part of the baseline and only what
    // the filter leaves behind shows.
    const long tracked = VkbLiveTrackedObjects(), blocks = VkbLiveAllocations();
    ASSERT_EQ(V_SigmaFilterBitmap(b.get(), 5, 2, 0.3f, 0, 0), VKIP_OK);
    const Picture out = Read(b.get());
    int changed = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const bool inside = IsPointInImageRegion(b.get(), y, x) != 0;
        const auto want = inside ? filteredBox[y - top][x - left] : in[y][x];
        EXPECT_EQ(out[y][x], want) << c.bits << " bits order " << c.order << ": " << x << "," << y;
        changed += out[y][x] != in[y][x];
      }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(b->bitDepth, c.bits);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).regionRows, before.regionRows);
    EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
    EXPECT_EQ(VkbLiveAllocations(), blocks);
  }
}

TEST(SigmaFilter, DepthsViewsAndSignedSamples) {
  // 8-bit grey with a grey palette but colour order 1 goes the 24-bit way
  // and comes back grey.
  TestBitmap g(12, 8, 8, 1);
  Fill(g.get(), 2, 10);
  ASSERT_EQ(V_SigmaFilterBitmap(g.get(), 3, 1, 0.0f, 0, 0), VKIP_OK);
  EXPECT_EQ(g->bitDepth, 8);
  EXPECT_NE(IsGrayImage(g.get()), 0);

  // Another view: the result is in the top-left view.
  TestBitmap v(9, 7, 24, -1, VKB_KIND_CONVENTIONAL, nullptr, 5);
  Fill(v.get(), 3, 10);
  ASSERT_EQ(V_SigmaFilterBitmap(v.get(), 3, 1, 0.0f, 0, 0), VKIP_OK);
  EXPECT_EQ(v->viewCode, 1);
  // Made 9 wide and 7 high in view 5; in view 1 the sides have changed places.
  EXPECT_EQ(v->pixelWidth, 7);

  // Signed 16-bit grey comes back signed, with a flat page unchanged.
  TestBitmap s(10, 6, 16);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) SetSample(s.get(), y, x, 0xF000);  // -4096 signed
  s->stateFlags |= VKB_STATE_SIGNED;
  ASSERT_EQ(V_SigmaFilterBitmap(s.get(), 5, 2, 0.0f, 0, 0), VKIP_OK);
  EXPECT_TRUE(s->stateFlags & VKB_STATE_SIGNED);
  EXPECT_EQ(s->bitDepth, 16);
  // Only the high byte is compared, so the low one may differ; 0xF0 there shows that the value
  // kept its sign and its size to within 256.
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(GetSample(s.get(), y, x) >> 8, 0xF0) << x << "," << y;
}


using filters_testing::ExpectCancelLeavesBitmap;

TEST(SigmaFilter, ProgressAndStops) {
  std::vector<int> seen;
  // The callback has to be a plain function pointer, so record can capture nothing; a static
  // pointer is visible to it without a capture and leads to the local vector.
  static std::vector<int>* sink;
  sink = &seen;
  auto record = [](int p, void*) -> int {
    sink->push_back(p);
    return 1;
  };
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  TestBitmap plain(6, 6, 8), regioned(12, 8, 24);
  const RECT box = {2, 2, 9, 7};
  ASSERT_EQ(SetImageRegionRect(regioned.get(), nullptr, &box, VKP_COMBINE_SET), VKIP_OK);
  SwapStatusCallback(+record, nullptr, &old, &oldData);
  EXPECT_EQ(V_SigmaFilterBitmap(plain.get(), 3, 1, 0.0f, 0, 0), VKIP_OK);
  const std::vector<int> fifths = seen;
  seen.clear();
  EXPECT_EQ(V_SigmaFilterBitmap(regioned.get(), 3, 1, 0.0f, 0, 0), VKIP_OK);
  // Restored before seen goes out of scope, because sink would otherwise point at a dead vector
  // when a later call reported progress.
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  EXPECT_EQ(fifths, (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(seen, (std::vector<int>{0, 90, 100}));

  ExpectCancelLeavesBitmap(
      [](BitmapRecord* b) {
        const int r = CreateImage(b, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 6, 16, 2, nullptr, 1, nullptr, 0);
        vkiptest::FillRandom(b, 3);
        b->stateFlags |= VKB_STATE_SIGNED;
        return r;
      },
      [](BitmapRecord* b) { return V_SigmaFilterBitmap(b, 3, 1, 0.2f, 0, 0); });
}

TEST(SigmaFilter, RefusalsAndFaults) {
  TestBitmap b(6, 5, 24);
  EXPECT_EQ(V_SigmaFilterBitmap(b.get(), 3, 1, -0.5f, 0, 0), VKIP_ERR_PARAM);
  // An ordered comparison with NaN is false, so a test for f < 0 alone would let it through.
  EXPECT_EQ(V_SigmaFilterBitmap(b.get(), 3, 1, std::nanf(""), 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_SigmaFilterBitmap(nullptr, 3, 1, 0.0f, 0, 0), VKIP_ERR_NOBITMAP);

  vkiptest::BadInputCodes codes;
  codes.bits = 24;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = vkiptest::kSignedConverted;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 7, 5, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
    return r;
  };
  const std::string bad = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) { return V_SigmaFilterBitmap(in.bitmap, 3, 1, 0.0f, 0, 0); }, make, codes);
  // The order-32 fixture keeps its highest-bit fix; the export has no
  // high-bit step of its own.
  EXPECT_TRUE(bad.empty() || bad.find("highestBit") != std::string::npos) << bad;

  struct Case {
    int bits;
    uint32_t kind;
    bool region, isSigned;
  };
  for (const Case& c : {Case{24, VKB_KIND_CONVENTIONAL, false, false}, Case{8, VKB_KIND_ROWSTORE, true, false},
                        Case{24, VKB_KIND_CONVENTIONAL, true, false}, Case{16, VKB_KIND_CONVENTIONAL, false, true}}) {
    auto fixture = [c](BitmapRecord* out) {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, c.kind, 8, 6, c.bits, vkiptest::DefaultOrder(c.bits), nullptr,
                          1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 6);
      if (c.isSigned) out->stateFlags |= VKB_STATE_SIGNED;
      if (c.region) {
        const RECT box = {1, 1, 6, 5};
        r = SetImageRegionRect(out, nullptr, &box, VKP_COMBINE_SET);
      }
      return r;
    };
    const vkiptest::SweepReport rep =
        vkiptest::RunFaultSweep(fixture, [](BitmapRecord* bm) { return V_SigmaFilterBitmap(bm, 3, 2, 0.2f, 1, 0); });
    EXPECT_EQ(rep.failures, "") << c.bits << " bits";
    // With no allocation to fail, the empty failure text above would prove little.
    EXPECT_GT(rep.allocPoints, 0);
  }
}

}  // namespace
