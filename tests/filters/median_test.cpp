// Rank filters: the running-histogram median against a sorting reference,
// its edges, regions and signed samples, the three exports' refusals and
// their behaviour under injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

int SamplesPerPixel(int bits) { return (bits == 24 || bits == 48) ? 3 : 1; }

// Samples of a bitmap as [y][sample index].
using Plane = std::vector<std::vector<int>>;

Plane ReadPlane(const BitmapRecord* b) {
  const int n = b->pixelWidth * SamplesPerPixel(b->bitDepth);
  Plane p(static_cast<size_t>(b->pixelHeight), std::vector<int>(static_cast<size_t>(n)));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int s = 0; s < n; ++s) p[y][s] = GetSample(b, y, s);
  return p;
}

// The median by sorting: the lower middle of the n x n window, which covers
// columns x - r .. x + r + e and rows y - r .. y + r + e (e = 1 for even
// n), clamped to the bitmap.
Plane SortedMedian(const Plane& in, int spp, int n) {
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size()) / spp;
  const int r = (n - 1) / 2, e = n % 2 == 0;
  Plane out = in;
  std::vector<int> win;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spp; ++c) {
        win.clear();
        for (int dy = -r; dy <= r + e; ++dy)
          for (int dx = -r; dx <= r + e; ++dx) {
            const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
            win.push_back(in[yy][xx * spp + c]);
          }
        std::sort(win.begin(), win.end());
        out[y][x * spp + c] = win[static_cast<size_t>(n * n / 2 - e)];
      }
  return out;
}

void FillSamples(BitmapRecord* b, uint32_t seed, int low, int high) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(low, high);
  const int n = b->pixelWidth * SamplesPerPixel(b->bitDepth);
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int s = 0; s < n; ++s) SetSample(b, y, s, u(rng));
}

TEST(MedianFilter, EqualsSortingOnRandomFixtures) {
  struct Case {
    const char* name;
    int bits, width, height, low, high;
    uint32_t kind;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {"8-bit grey", 8, 13, 11, 0, 255, VKB_KIND_CONVENTIONAL, {1, 2, 3, 4, 5, 8, 9}},
      {"8-bit few levels", 8, 9, 7, 100, 103, VKB_KIND_CONVENTIONAL, {3, 4}},
      {"24-bit per channel", 24, 10, 9, 0, 255, VKB_KIND_CONVENTIONAL, {3, 4, 5}},
      // Values on both sides of the 0x1FF / 0x200 high-byte boundary.
      {"16-bit across a high byte", 16, 12, 10, 0x1F0, 0x20F, VKB_KIND_CONVENTIONAL, {3, 5, 8}},
      {"16-bit full range", 16, 9, 8, 0, 65535, VKB_KIND_CONVENTIONAL, {2, 3, 7}},
      {"48-bit", 48, 7, 6, 0, 65535, VKB_KIND_CONVENTIONAL, {3, 4}},
      // Row storage goes through the row reader instead of memory.
      {"8-bit rows", 8, 13, 11, 0, 255, VKB_KIND_ROWSTORE, {3, 8}},
      {"24-bit rows", 24, 10, 9, 0, 255, VKB_KIND_ROWSTORE, {5}},
      {"16-bit rows", 16, 12, 10, 0x1F0, 0x20F, VKB_KIND_ROWSTORE, {3, 4}},
      // Rows long enough for whole vectors of samples in the small windows.
      {"8-bit wide rows", 8, 83, 9, 0, 255, VKB_KIND_CONVENTIONAL, {3, 5, 7, 15, 16}},
      {"24-bit wide rows", 24, 45, 7, 0, 255, VKB_KIND_CONVENTIONAL, {3, 5, 9}},
      // Rows that the larger windows walk in several stretches, in memory
      // and through the row reader.
      {"24-bit long rows", 24, 300, 12, 0, 255, VKB_KIND_CONVENTIONAL, {9, 10, 17}},
      {"8-bit long rows", 8, 300, 10, 0, 255, VKB_KIND_ROWSTORE, {9, 16}},
      {"24-bit long stored rows", 24, 261, 10, 0, 255, VKB_KIND_ROWSTORE, {11}},
      {"8-bit two levels", 8, 70, 20, 14, 17, VKB_KIND_CONVENTIONAL, {7, 12}},
      {"8-bit bright", 8, 70, 12, 200, 255, VKB_KIND_CONVENTIONAL, {7, 9}},
      {"16-bit wide rows", 16, 61, 6, 0x1F0, 0x20F, VKB_KIND_CONVENTIONAL, {3, 5}},
      {"48-bit wide rows", 48, 23, 6, 0, 65535, VKB_KIND_ROWSTORE, {3, 5}},
      // Windows larger than the bitmap, and a single row and column.
      {"tiny", 8, 3, 2, 0, 255, VKB_KIND_CONVENTIONAL, {5, 6}},
      {"one row", 8, 9, 1, 0, 255, VKB_KIND_CONVENTIONAL, {3}},
      {"one column", 16, 1, 9, 0, 65535, VKB_KIND_CONVENTIONAL, {4}},
  };
  uint32_t seed = 1;
  for (const Case& c : cases)
    for (int n : c.sizes) {
      TestBitmap b(c.width, c.height, c.bits, -1, c.kind);
      ASSERT_TRUE(b.ok()) << c.name;
      FillSamples(b.get(), seed++, c.low, c.high);
      const Plane expected = SortedMedian(ReadPlane(b.get()), SamplesPerPixel(c.bits), n);
      ASSERT_EQ(V_MedianFilterBitmap(b.get(), n, 0), VKIP_OK) << c.name << " n=" << n;
      EXPECT_EQ(ReadPlane(b.get()), expected) << c.name << " n=" << n;
    }
}

TEST(MedianFilter, WindowShapeAndEdges) {
  // Ranks 0..63 on an 8 x 8 grid: at (3, 3) the even window of 8 covers
  // rows and columns 0..7 (three before, four after), i.e. all 64 values,
  // and takes the 32nd smallest.
  TestBitmap b(8, 8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) SetSample(b.get(), y, x, y * 8 + x);
  ASSERT_EQ(V_MedianFilterBitmap(b.get(), 8, 0), VKIP_OK);
  EXPECT_EQ(GetSample(b.get(), 3, 3), 31);

  // A 1 x 1 window leaves every sample as it was.
  TestBitmap one(7, 5, 24);
  vkiptest::FillRandom(one.get(), 5);
  const BitmapSnapshot before = BitmapSnapshot::Take(one.get());
  ASSERT_EQ(V_MedianFilterBitmap(one.get(), 1, 0), VKIP_OK);
  EXPECT_EQ(BitmapSnapshot::Take(one.get()).Diff(before), "");

  // n = 3 removes a single bright pixel, also on the first row, where the
  // window uses row 0 twice.
  for (int y : {0, 2}) {
    TestBitmap spot(5, 5, 8);
    SetSample(spot.get(), y, 2, 255);
    ASSERT_EQ(V_MedianFilterBitmap(spot.get(), 3, 0), VKIP_OK);
    for (int yy = 0; yy < 5; ++yy)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(GetSample(spot.get(), yy, x), 0) << y;
  }
  // Two bright rows at the top edge survive n = 3 there (row 0 counts twice).
  TestBitmap edge(4, 4, 8);
  for (int x = 0; x < 4; ++x) SetSample(edge.get(), 0, x, 200);
  ASSERT_EQ(V_MedianFilterBitmap(edge.get(), 3, 0), VKIP_OK);
  EXPECT_EQ(GetSample(edge.get(), 0, 1), 200);
  EXPECT_EQ(GetSample(edge.get(), 1, 1), 0);
}

// 1-bit pages: the median of the greys of the two palette entries, so the
// window's majority, with the rank of the lower grey; a white-first palette
// turns the rank round for even windows. The page filtered through the
// general path (a region over the whole page) must give the same pixels.
// Palette indices of a 1-bit bitmap, most significant bit first.
Plane ReadBits(const BitmapRecord* b) {
  Plane p(static_cast<size_t>(b->pixelHeight), std::vector<int>(static_cast<size_t>(b->pixelWidth)));
  for (int y = 0; y < b->pixelHeight; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    for (int x = 0; x < b->pixelWidth; ++x) p[y][x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
  }
  return p;
}

void FillBits(BitmapRecord* b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b->pixelHeight; ++y) {
    std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    for (int x = 0; x < b->pixelWidth; ++x)
      if (rng() & 1) row[x >> 3] = static_cast<uint8_t>(row[x >> 3] | (0x80u >> (x & 7)));
      else row[x >> 3] = static_cast<uint8_t>(row[x >> 3] & ~(0x80u >> (x & 7)));
    vkiptest::WriteRowBytes(b, y, row);
  }
}

TEST(MedianFilter, OneBitPagesTakeTheMedianGrey) {
  const RGBQUAD blackFirst[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  const RGBQUAD whiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
  struct Case {
    const char* name;
    int width, height;
    uint32_t kind;
    const RGBQUAD* palette;
    std::vector<int> sizes;
  };
  const Case cases[] = {
      {"black first", 37, 23, VKB_KIND_CONVENTIONAL, blackFirst, {1, 2, 3, 4, 5, 8, 9, 16, 33}},
      {"white first", 37, 23, VKB_KIND_CONVENTIONAL, whiteFirst, {2, 3, 4, 7, 10}},
      {"stored rows", 41, 12, VKB_KIND_ROWSTORE, whiteFirst, {3, 6}},
      {"one byte a row", 8, 9, VKB_KIND_CONVENTIONAL, blackFirst, {3, 4, 17}},
      {"one column", 1, 9, VKB_KIND_CONVENTIONAL, blackFirst, {2, 3}},
      {"one row", 70, 1, VKB_KIND_CONVENTIONAL, whiteFirst, {3, 4}},
  };
  uint32_t seed = 500;
  for (const Case& c : cases)
    for (int n : c.sizes) {
      TestBitmap b(c.width, c.height, 1, -1, c.kind, c.palette);
      TestBitmap general(c.width, c.height, 1, -1, c.kind, c.palette);
      ASSERT_TRUE(b.ok() && general.ok()) << c.name;
      FillBits(b.get(), seed);
      FillBits(general.get(), seed++);
      // The reference in greys: index -> palette grey, sort, grey -> index.
      Plane greys = ReadBits(b.get());
      for (auto& row : greys)
        for (int& v : row) v = c.palette[v].rgbRed;
      Plane expected = SortedMedian(greys, 1, n);
      for (auto& row : expected)
        for (int& v : row) v = v == c.palette[0].rgbRed ? 0 : 1;
      const RECT all = {0, 0, c.width, c.height};
      ASSERT_EQ(SetImageRegionRect(general.get(), nullptr, &all, VKP_COMBINE_SET), 1);
      ASSERT_EQ(V_MedianFilterBitmap(b.get(), n, 0), VKIP_OK) << c.name << " n=" << n;
      ASSERT_EQ(V_MedianFilterBitmap(general.get(), n, 0), VKIP_OK) << c.name << " n=" << n;
      EXPECT_EQ(ReadBits(b.get()), expected) << c.name << " n=" << n;
      EXPECT_EQ(ReadBits(general.get()), expected) << c.name << " n=" << n;
    }
}

TEST(MedianFilter, OnlyRegionPixelsInsideItsBoundsChange) {
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE})
  for (int n : {3, 4, 9}) {
    TestBitmap b(12, 10, 8, -1, kind);
    FillSamples(b.get(), 77, 0, 255);
    const RECT r1 = {2, 1, 6, 4}, r2 = {4, 5, 11, 9};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r1, VKP_COMBINE_SET), 1);
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r2, VKP_COMBINE_ADD), 1);
    const Plane in = ReadPlane(b.get());
    const Plane filtered = SortedMedian(in, 1, n);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    const long tracked = VkbLiveTrackedObjects();
    ASSERT_EQ(V_MedianFilterBitmap(b.get(), n, 0), VKIP_OK);
    const Plane out = ReadPlane(b.get());
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 12; ++x) {
        const bool inside = IsPointInImageRegion(b.get(), y, x) != 0;
        EXPECT_EQ(out[y][x], inside ? filtered[y][x] : in[y][x]) << kind << " n=" << n << " " << x << "," << y;
      }
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).regionRows, before.regionRows);
    EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
  }
}

TEST(MedianFilter, SignedSamplesComeBackSigned) {
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    TestBitmap b(9, 8, 16, -1, kind);
    FillSamples(b.get(), 9, 0, 65535);
    b->stateFlags |= VKB_STATE_SIGNED;
    // In the signed domain the order is that of the samples with the sign
    // bit flipped.
    Plane flipped = ReadPlane(b.get());
    for (auto& row : flipped)
      for (int& v : row) v ^= 0x8000;
    Plane expected = SortedMedian(flipped, 1, 3);
    for (auto& row : expected)
      for (int& v : row) v ^= 0x8000;
    const long blocks = VkbLiveAllocations();
    ASSERT_EQ(V_MedianFilterBitmap(b.get(), 3, 0), VKIP_OK);
    EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(ReadPlane(b.get()), expected) << kind;
    EXPECT_EQ(VkbLiveAllocations(), blocks);
  }
}

int MakeGrey(BitmapRecord* out, int bits) {
  const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 9, 7, bits,
                            vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
  if (r == VKIP_OK) vkiptest::FillRandom(out, static_cast<uint32_t>(bits));
  return r;
}

TEST(RankFilterExports, RefuseBadInputs) {
  using Export = int (*)(BitmapRecord*, int, int);
  struct Case {
    const char* name;
    Export fn;
    bool median;
  };
  const Case cases[] = {{"median", &V_MedianFilterBitmap, true},
                        {"minimum", &V_MinFilterBitmap, false},
                        {"maximum", &V_MaxFilterBitmap, false}};
  for (const Case& c : cases) {
    vkiptest::BadInputCodes codes;
    codes.nullBitmap = VKIP_ERR_NULL;
    codes.reservedFlags = VKIP_ERR_PARAM;
    codes.signedSamples = vkiptest::kSignedConverted;
    if (c.median) {
      codes.wrongRecordSize = VKIP_ERR_SIZE;
      codes.order32 = VKIP_ERR_ORDER32;  // and highestBit -1 comes back as 31
    }
    Export fn = c.fn;
    EXPECT_EQ(vkiptest::CheckBadInputs(
                  [fn](const vkiptest::CallInput& in) { return fn(in.bitmap, 3, static_cast<int>(in.flags)); },
                  MakeGrey, codes),
              "")
        << c.name;
    // Window sizes below 1 are refused before anything is touched.
    for (int size : {0, -1, -1000000}) {
      TestBitmap b(5, 5, 8);
      EXPECT_EQ(fn(b.get(), size, 0), VKIP_ERR_PARAM) << c.name << " " << size;
    }
  }
  // A window the bitmap cannot use (more than twice its longer side, plus 1).
  TestBitmap b(5, 4, 8);
  EXPECT_EQ(V_MedianFilterBitmap(b.get(), 11, 0), VKIP_OK);
  EXPECT_EQ(V_MedianFilterBitmap(b.get(), 12, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_MedianFilterBitmap(b.get(), 0x7FFFFFFF, 0), VKIP_ERR_PARAM);
}

TEST(RankFilterExports, MinimumAndMaximumKeepSignedness) {
  TestBitmap b(7, 7, 16);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) SetSample(b.get(), y, x, 0x0100);  // +256 signed
  SetSample(b.get(), 3, 3, 0xFF00);                                  // -256 signed
  b->stateFlags |= VKB_STATE_SIGNED;
  ASSERT_EQ(V_MinFilterBitmap(b.get(), 3, 0), VKIP_OK);
  EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
  // The negative sample is the smallest and spreads over its 3 x 3 block.
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x)
      EXPECT_EQ(GetSample(b.get(), y, x), (std::abs(x - 3) <= 1 && std::abs(y - 3) <= 1) ? 0xFF00 : 0x0100);
  ASSERT_EQ(V_MaxFilterBitmap(b.get(), 3, 0), VKIP_OK);
  EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
  EXPECT_EQ(GetSample(b.get(), 3, 3), 0xFF00);  // only the centre stays negative
  EXPECT_EQ(GetSample(b.get(), 2, 3), 0x0100);
}

TEST(RankFilterExports, SurviveEveryInjectedFault) {
  using Export = int (*)(BitmapRecord*, int, int);
  struct Case {
    const char* name;
    Export fn;
    int bits;
    uint32_t kind;
    bool region, isSigned;
    int size;
  };
  const Case cases[] = {
      {"median 8-bit with a region", &V_MedianFilterBitmap, 8, VKB_KIND_CONVENTIONAL, true, false, 3},
      {"median 8-bit, large window", &V_MedianFilterBitmap, 8, VKB_KIND_CONVENTIONAL, true, false, 9},
      {"median 24-bit rows", &V_MedianFilterBitmap, 24, VKB_KIND_ROWSTORE, true, false, 4},
      {"median signed 16-bit", &V_MedianFilterBitmap, 16, VKB_KIND_CONVENTIONAL, true, true, 3},
      {"minimum 8-bit", &V_MinFilterBitmap, 8, VKB_KIND_CONVENTIONAL, true, false, 3},
      {"minimum signed 16-bit", &V_MinFilterBitmap, 16, VKB_KIND_CONVENTIONAL, false, true, 3},
      {"maximum 24-bit", &V_MaxFilterBitmap, 24, VKB_KIND_CONVENTIONAL, true, false, 3},
      {"maximum signed 16-bit rows", &V_MaxFilterBitmap, 16, VKB_KIND_ROWSTORE, false, true, 3},
  };
  for (const Case& c : cases) {
    auto make = [&c](BitmapRecord* out) {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, c.kind, 8, 6, c.bits, vkiptest::DefaultOrder(c.bits),
                          nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 21);
      if (c.region) {
        const RECT rc = {1, 1, 6, 5};
        r = SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
      }
      if (c.isSigned) out->stateFlags |= VKB_STATE_SIGNED;
      return r;
    };
    Export fn = c.fn;
    const int size = c.size;
    const vkiptest::SweepReport rep =
        vkiptest::RunFaultSweep(make, [fn, size](BitmapRecord* b) { return fn(b, size, 0); });
    EXPECT_EQ(rep.failures, "") << c.name;
    EXPECT_GT(rep.allocPoints, 0) << c.name;
  }
}

}  // namespace
