// V_HalfToneBitmap: the rotated screens on every depth, the block patterns
// with their partial edge blocks, user patterns, refusals, regions, older
// records, the status callback and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_halftone.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSnapshot;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

const uint8_t kClustered[64] = {112, 40,  72,  104, 144, 176, 208, 136, 88,  8,   16,  48,  192, 232, 240, 168,
                                56,  24,  0,   80,  160, 224, 248, 200, 96,  64,  32,  120, 128, 216, 184, 152,
                                148, 180, 212, 140, 116, 44,  76,  108, 196, 236, 244, 172, 92,  12,  20,  52,
                                164, 228, 252, 204, 60,  28,  4,   84,  132, 220, 188, 156, 100, 68,  36,  124};
const uint8_t kDispersed[64] = {0,   128, 32,  160, 8,   136, 40,  168, 192, 64,  224, 96,  200, 72,  232, 104,
                                48,  176, 16,  144, 56,  184, 24,  152, 236, 112, 208, 80,  244, 120, 216, 88,
                                12,  140, 44,  172, 4,   132, 36,  164, 204, 76,  232, 108, 196, 68,  228, 100,
                                60,  188, 28,  156, 52,  180, 20,  148, 248, 124, 220, 92,  240, 116, 212, 84};

using Bits = std::vector<std::vector<int>>;

Bits BitsOf(const BitmapRecord& b) {
  EXPECT_EQ(b.bitDepth, 1);
  Bits out(static_cast<size_t>(b.pixelHeight), std::vector<int>(static_cast<size_t>(b.pixelWidth)));
  for (int y = 0; y < b.pixelHeight; ++y)
    for (int x = 0; x < b.pixelWidth; ++x) out[y][x] = static_cast<int>(PixelValue(b, x, y));
  return out;
}

// Bits of the unturned screen on a page of greys g(x, y).
template <class Grey>
Bits ScreenAtZero(const uint8_t* screen, int w, int h, Grey&& g) {
  Bits out(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out[y][x] = screen[(x & 7) + 8 * (y & 7)] < g(x, y) ? 1 : 0;
  return out;
}

uint8_t Hash(int x, int y) { return static_cast<uint8_t>((x * 73 + y * 151 + x * y * 7) & 0xFF); }

TEST(HalftoneScreen, AngleZeroComparesEveryPixelWithTheScreen) {
  for (int mode : {0, 1}) {
    BitmapHolder b = MakeBitmap(21, 13, 8, [](int x, int y) { return Hash(x, y); });
    b->dpiX = 200;
    b->dpiY = 150;
    ASSERT_EQ(V_HalfToneBitmap(b.get(), mode, 0, 0, nullptr, 0), VKIP_OK);
    EXPECT_EQ(b->pixelWidth, 21);
    EXPECT_EQ(b->dpiX, 200);
    EXPECT_EQ(b->dpiY, 150);
    EXPECT_EQ(BitsOf(*b), ScreenAtZero(mode ? kDispersed : kClustered, 21, 13, Hash)) << "mode " << mode;
  }
}

// The grey of one pixel for every depth and colour order: a uniform page
// through the unturned clustered screen must give exactly the bits of that
// grey.
TEST(HalftoneScreen, EveryDepthReadsItsGrey) {
  struct Case {
    const char* name;
    int bits, order;
    uint64_t value;
    int grey;  // -1: the grey of the bitmap's palette entry `value`
  };
  const Case cases[] = {
      {"1-bit white", 1, -1, 1, -1},
      {"2-bit", 2, -1, 2, -1},
      {"4-bit", 4, -1, 9, -1},
      {"8-bit", 8, -1, 77, -1},
      {"12-bit grey", 12, 2, 0xABC, 0xAB},
      {"16-bit grey", 16, 2, 0x1234, 0x12},
      {"16-bit 5-5-5 red high", 16, 1, 0x7C00, 64},
      {"16-bit 5-5-5 blue high", 16, 0, 0x001F, 64},
      {"16-bit 5-6-5 green", 16, 4, 0x07E0, 159},
      {"24-bit B,G,R", 24, 1, 0x0000FF, 32},
      {"24-bit R,G,B", 24, 0, 0x0000FF, 64},
      {"24-bit order 5", 24, 5, 0x0000FF, 64},
      {"32-bit B,G,R,x", 32, 1, 0xFF00FF00, 159},
      {"48-bit B,G,R", 48, 1, 0x800000000000ull, 32},
      {"64-bit R,G,B,x", 64, 0, 0xFFFF00000000FF00ull, 64},
  };
  for (const Case& c : cases) {
    BitmapSpec spec;
    spec.width = 16;
    spec.height = 8;
    spec.bits = c.bits;
    spec.order = c.order;
    BitmapHolder b = MakeBitmap(spec, [&c](int, int) { return c.value; });
    int grey = c.grey;
    if (grey < 0) {
      const RGBQUAD& q = b->paletteEntries[c.value];
      grey = (q.rgbBlue + 2 * q.rgbRed + 5 * q.rgbGreen + 4) >> 3;
    }
    ASSERT_EQ(V_HalfToneBitmap(b.get(), 0, 0, 0, nullptr, 0), VKIP_OK) << c.name;
    EXPECT_EQ(BitsOf(*b), ScreenAtZero(kClustered, 16, 8, [grey](int, int) { return grey; })) << c.name;
  }
}

TEST(HalftoneScreen, IndexesWithoutPaletteEntries) {
  // Index 9 of a 4-bit page whose palette holds 8 entries has no grey: it
  // reads as 0 (black) whatever the screen.
  BitmapHolder b = MakeBitmap(16, 8, 4, [](int x, int) { return (x & 1) ? 9 : 7; });
  b->paletteCount = 8;
  ASSERT_EQ(V_HalfToneBitmap(b.get(), 0, 0, 0, nullptr, 0), VKIP_OK);
  const Bits bits = BitsOf(*b);
  const int grey7 = 7 * 255 / 15;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(bits[y][x], (x & 1) ? 0 : (kClustered[(x & 7) + 8 * (y & 7)] < grey7)) << x;
  // An 8-bit page without palette entries reads as grey samples.
  BitmapHolder g = MakeBitmap(16, 8, 8, [](int x, int y) { return Hash(x, y); });
  g->paletteCount = 0;
  ASSERT_EQ(V_HalfToneBitmap(g.get(), 1, 0, 0, nullptr, 0), VKIP_OK);
  EXPECT_EQ(BitsOf(*g), ScreenAtZero(kDispersed, 16, 8, Hash));
}

TEST(HalftoneScreen, UniformPages) {
  for (int mode : {0, 1})
    for (int angle : {0, 4500, 1234}) {
      BitmapHolder white = MakeBitmap(16, 16, 8, [](int, int) { return 255; });
      BitmapHolder black = MakeBitmap(16, 16, 8, [](int, int) { return 0; });
      ASSERT_EQ(V_HalfToneBitmap(white.get(), mode, angle, 0, nullptr, 0), VKIP_OK);
      ASSERT_EQ(V_HalfToneBitmap(black.get(), mode, angle, 0, nullptr, 0), VKIP_OK);
      EXPECT_EQ(BitsOf(*white), Bits(16, std::vector<int>(16, 1))) << mode << " " << angle;
      EXPECT_EQ(BitsOf(*black), Bits(16, std::vector<int>(16, 0))) << mode << " " << angle;
    }
  // 232 exceeds 58 of the dispersed thresholds (232 itself appears twice).
  BitmapHolder b = MakeBitmap(16, 16, 8, [](int, int) { return 232; });
  ASSERT_EQ(V_HalfToneBitmap(b.get(), 1, 0, 0, nullptr, 0), VKIP_OK);
  const Bits bits = BitsOf(*b);
  for (int ty = 0; ty < 16; ty += 8)
    for (int tx = 0; tx < 16; tx += 8) {
      int ones = 0;
      for (int y = ty; y < ty + 8; ++y)
        for (int x = tx; x < tx + 8; ++x) ones += bits[y][x];
      EXPECT_EQ(ones, 58);
    }
}

TEST(HalftoneScreen, AngleNormalisedAndMirroredViews) {
  auto run = [](int angle, int view) {
    BitmapHolder b = MakeBitmap(24, 20, 8, [](int x, int y) { return Hash(x, y); });
    b->viewCode = view;
    EXPECT_EQ(V_HalfToneBitmap(b.get(), 0, angle, 0, nullptr, 0), VKIP_OK);
    EXPECT_EQ(b->viewCode, view);
    return BitsOf(*b);
  };
  const Bits at4500 = run(4500, 1);
  EXPECT_EQ(run(-31500, 1), at4500);
  EXPECT_EQ(run(4500 + 36000 * 3, 1), at4500);
  EXPECT_NE(run(0, 1), at4500);
  // A mirrored view turns the other way: view 2 at 4500 is view 1 at -4500.
  for (int view : {2, 4, 5, 7}) EXPECT_EQ(run(4500, view), run(-4500, 1)) << view;
  EXPECT_EQ(run(4500, 3), at4500);
}

TEST(HalftoneScreen, FourBitSamplesComeInNibbles) {
  // Bytes 0x0F: pixels alternate between palette entries 0 (black) and 15
  // (white), so the bits alternate whatever the screen says.
  BitmapHolder b = MakeBitmap(16, 8, 4, [](int x, int) { return (x & 1) ? 15 : 0; });
  ASSERT_EQ(vkiptest::ReadRowBytes(b.get(), 0)[0], 0x0F);
  ASSERT_EQ(V_HalfToneBitmap(b.get(), 1, 1500, 0, nullptr, 0), VKIP_OK);
  for (int y = 0; y < 8; ++y) EXPECT_EQ(vkiptest::ReadRowBytes(b.get(), y)[0], 0x55) << y;
}

struct Calls {
  std::vector<int> percents;
  int stopAt = -1;  // index of the report answered with 0
};
int VKAPI Record(int percent, void* data) {
  Calls* c = static_cast<Calls*>(data);
  c->percents.push_back(percent);
  return static_cast<int>(c->percents.size()) - 1 == c->stopAt ? 0 : 1;
}

TEST(HalftoneScreen, StatusCallback) {
  {
    Calls calls;
    SwapStatusCallback(&Record, &calls, nullptr, nullptr);
    BitmapHolder b = MakeBitmap(10, 7, 8, [](int x, int y) { return Hash(x, y); });
    EXPECT_EQ(V_HalfToneBitmap(b.get(), 0, 0, 0, nullptr, 0), VKIP_OK);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    // 0 first, then once per row (14 each, the remainder spread), ending at 100.
    ASSERT_EQ(calls.percents.size(), 8u);
    EXPECT_EQ(calls.percents.front(), 0);
    EXPECT_EQ(calls.percents.back(), 100);
  }
  for (int stop : {0, 3}) {
    Calls calls;
    calls.stopAt = stop;
    BitmapHolder b = MakeBitmap(10, 7, 8, [](int x, int y) { return Hash(x, y); });
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    SwapStatusCallback(&Record, &calls, nullptr, nullptr);
    const long blocks = VkbLiveAllocations();
    EXPECT_EQ(V_HalfToneBitmap(b.get(), 1, 3000, 0, nullptr, 0), 0);
    EXPECT_EQ(VkbLiveAllocations(), blocks);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << stop;
  }
}

TEST(HalftoneScreen, OlderRecordKeepsItsSize) {
  // The 1-bit result of a screen and of a block type goes into a record of
  // the older size without touching the bytes past it.
  for (int type : {0, 3}) {
    BitmapSpec spec;
    spec.width = 12;
    spec.height = 5;
    spec.recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
    BitmapHolder b = MakeBitmap(spec, [](int x, int y) { return Hash(x, y); });
    const size_t tail = sizeof(BitmapRecord) - VKIP_BITMAP_RECORD_SIZE_OLD;
    uint8_t* past = reinterpret_cast<uint8_t*>(b.get()) + VKIP_BITMAP_RECORD_SIZE_OLD;
    std::memset(past, 0xA5, tail);
    ASSERT_EQ(V_HalfToneBitmap(b.get(), type, 0, 2, nullptr, 0), VKIP_OK);
    EXPECT_EQ(b->recordSize, VKIP_BITMAP_RECORD_SIZE_OLD);
    EXPECT_EQ(b->bitDepth, 1);
    for (size_t i = 0; i < tail; ++i) ASSERT_EQ(past[i], 0xA5) << type << " byte " << VKIP_BITMAP_RECORD_SIZE_OLD + i;
    std::memset(past, 0, tail);
  }
}

// ---------------------------------------------------------------- blocks

// Expected bits of the block halftone: every n x n block (the last ones
// partial) takes pattern N - mean * N / M of the pixels it holds.
Bits BlockBits(const std::vector<std::vector<uint32_t>>& page, int n, uint32_t maxSample,
               const std::vector<uint8_t*>& patterns) {
  const int h = static_cast<int>(page.size()), w = static_cast<int>(page[0].size());
  const uint64_t cells = static_cast<uint64_t>(n) * n;
  Bits out(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
  for (int by = 0; by < h; by += n)
    for (int bx = 0; bx < w; bx += n) {
      uint64_t sum = 0, count = 0;
      for (int y = by; y < std::min(by + n, h); ++y)
        for (int x = bx; x < std::min(bx + n, w); ++x) sum += page[y][x], ++count;
      const uint8_t* p = patterns[cells - (sum / count) * cells / maxSample];
      for (int y = by; y < std::min(by + n, h); ++y)
        for (int x = bx; x < std::min(bx + n, w); ++x) out[y][x] = p[(x - bx) + (y - by) * n] ? 1 : 0;
    }
  return out;
}

struct Set {
  explicit Set(int n) : bytes(static_cast<size_t>(n * n + 1) * n * n, 0xFF) {
    for (int k = 0; k <= n * n; ++k) table.push_back(bytes.data() + static_cast<size_t>(k) * n * n);
  }
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> table;
};

TEST(HalftoneBlocks, PartialEdgeBlocksAverageWhatTheyHold) {
  // 10 x 10 with n = 4: blocks of 4, 4 and 2 columns (and rows).
  std::vector<std::vector<uint32_t>> page(10, std::vector<uint32_t>(10));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) page[y][x] = Hash(x, y);
  Set set(4);
  ASSERT_EQ(BuildCircleRingPatterns(set.table.data(), 4), 1);
  BitmapHolder b = MakeBitmap(10, 10, 8, [&page](int x, int y) { return page[y][x]; });
  ASSERT_EQ(V_HalfToneBitmap(b.get(), 3, 0, 4, nullptr, 0), VKIP_OK);
  EXPECT_EQ(BitsOf(*b), BlockBits(page, 4, 255, set.table));
}

TEST(HalftoneBlocks, SixteenBitSamplesUseTheFullRange) {
  // Blocks of one value each, v * 257 on the 16-bit page: both depths must
  // pick the same patterns, and the 16-bit page comes out black and white
  // (samples 0 and 65535 before the 1-bit step).
  const int n = 3;
  std::vector<std::vector<uint32_t>> page(7, std::vector<uint32_t>(8));
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 8; ++x) page[y][x] = Hash(x / n, y / n);
  Set set(n);
  ASSERT_EQ(BuildLinePatterns(set.table.data(), n, 1500), 1);
  const Bits want = BlockBits(page, n, 255, set.table);
  BitmapHolder b8 = MakeBitmap(8, 7, 8, [&page](int x, int y) { return page[y][x]; });
  BitmapHolder b16 = MakeBitmap(8, 7, 16, [&page](int x, int y) { return page[y][x] * 257; });
  ASSERT_EQ(V_HalfToneBitmap(b8.get(), 6, 1500, n, nullptr, 0), VKIP_OK);
  ASSERT_EQ(V_HalfToneBitmap(b16.get(), 6, 1500, n, nullptr, 0), VKIP_OK);
  EXPECT_EQ(BitsOf(*b8), want);
  EXPECT_EQ(BitsOf(*b16), want);
}

TEST(HalftoneBlocks, DimensionOneConvertsStraight) {
  for (int type : {2, 5, 7, 9}) {
    BitmapHolder b = MakeBitmap(9, 4, 8, [](int x, int y) { return Hash(x, y); });
    ASSERT_EQ(V_HalfToneBitmap(b.get(), type, 0, 1, nullptr, 0), VKIP_OK) << type;
    const Bits bits = BitsOf(*b);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 9; ++x) EXPECT_EQ(bits[y][x], Hash(x, y) >= 128 ? 1 : 0) << type;
  }
}

TEST(HalftoneBlocks, RandomOrderKeepsWhiteAndBlack) {
  for (uint32_t v : {0u, 255u}) {
    BitmapHolder b = MakeBitmap(9, 9, 8, [v](int, int) { return v; });
    ASSERT_EQ(V_HalfToneBitmap(b.get(), 5, 0, 3, nullptr, 0), VKIP_OK);
    EXPECT_EQ(BitsOf(*b), Bits(9, std::vector<int>(9, v ? 1 : 0)));
  }
}

TEST(HalftoneBlocks, RegionComesBackAndEveryPixelIsHalftoned) {
  auto make = [] { return MakeBitmap(12, 9, 8, [](int x, int y) { return Hash(x, y); }); };
  BitmapHolder plain = make();
  ASSERT_EQ(V_HalfToneBitmap(plain.get(), 4, 2000, 4, nullptr, 0), VKIP_OK);
  BitmapHolder b = make();
  const RECT rc = {2, 1, 7, 5};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  const long objects = VkbLiveTrackedObjects();
  ASSERT_EQ(V_HalfToneBitmap(b.get(), 4, 2000, 4, nullptr, 0), VKIP_OK);
  EXPECT_EQ(VkbLiveTrackedObjects(), objects);
  const BitmapSnapshot after = BitmapSnapshot::Take(b.get());
  EXPECT_TRUE(after.hasRegion);
  EXPECT_EQ(after.regionRows, before.regionRows);
  EXPECT_EQ(BitsOf(*b), BitsOf(*plain));
}

// A list of count 2 x 2 grey bitmaps; item i from cells(i).
VKImageList* MakeList(int count, const std::function<std::vector<uint32_t>(int)>& cells) {
  VKImageList* list = CreateImageList();
  for (int i = 0; i < count; ++i) {
    const std::vector<uint32_t> c = cells(i);
    BitmapHolder item = MakeBitmap(2, 2, 8, [&c](int x, int y) { return c[y * 2 + x]; });
    EXPECT_EQ(ImageListAppend(list, item.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    std::memset(item.get(), 0, sizeof(BitmapRecord));  // the list owns the data now
  }
  return list;
}

TEST(HalftoneBlocks, UserPatterns) {
  // Item 0 serves black blocks, item 4 white ones; below 128 is black.
  auto cells = [](int i) -> std::vector<uint32_t> {
    if (i == 0) return {127, 128, 128, 127};
    if (i == 4) return {0, 255, 255, 255};
    return {100, 100, 100, 100};
  };
  VKImageList* shortList = MakeList(4, cells);
  VKImageList* list = MakeList(5, cells);
  {
    BitmapHolder b = MakeBitmap(4, 4, 8, [](int, int) { return 0; });
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_HalfToneBitmap(b.get(), 7, 0, 2, shortList, 0), VKIP_ERR_PATTERNLIST);
    EXPECT_EQ(V_HalfToneBitmap(b.get(), 7, 0, 2, nullptr, 0), VKIP_ERR_PARAM);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
    ASSERT_EQ(V_HalfToneBitmap(b.get(), 7, 0, 2, list, 0), VKIP_OK);
    EXPECT_EQ(BitsOf(*b), (Bits{{0, 1, 0, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 1, 0}}));
  }
  {
    BitmapHolder b = MakeBitmap(4, 2, 8, [](int, int) { return 255; });
    ASSERT_EQ(V_HalfToneBitmap(b.get(), 7, 0, 2, list, 0), VKIP_OK);
    EXPECT_EQ(BitsOf(*b), (Bits{{0, 1, 0, 1}, {1, 1, 1, 1}}));
  }
  DestroyImageList(shortList);
  DestroyImageList(list);
}

TEST(HalftoneBlocks, UserPatternThatCannotLoad) {
  // Item 2 has no data: its copy fails, the call answers that code and the
  // page is untouched.
  VKImageList* list = CreateImageList();
  for (int i = 0; i < 5; ++i) {
    BitmapHolder item = MakeBitmap(2, 2, 8, [](int, int) { return 200; });
    if (i == 2) FreeImageData(item.get());
    ASSERT_EQ(ImageListAppend(list, item.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    std::memset(item.get(), 0, sizeof(BitmapRecord));
  }
  BitmapHolder b = MakeBitmap(4, 4, 8, [](int x, int y) { return Hash(x, y); });
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  const long blocks = VkbLiveAllocations();
  const int r = V_HalfToneBitmap(b.get(), 7, 0, 2, list, 0);
  EXPECT_LT(r, 0);
  EXPECT_EQ(VkbLiveAllocations(), blocks);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  DestroyImageList(list);
}

TEST(HalftoneExport, Refusals) {
  struct Case {
    const char* name;
    int type, dimension;
    uint32_t flags;
    int want;
  };
  const Case cases[] = {
      {"flags", 0, 0, 1, VKIP_ERR_PARAM},     {"type 8", 8, 4, 0, VKIP_ERR_PARAM},
      {"type -1", -1, 4, 0, VKIP_ERR_PARAM},  {"dimension 300", 3, 300, 0, VKIP_ERR_PARAM},
      {"dimension 65", 2, 65, 0, VKIP_ERR_PARAM}, {"dimension -2", 4, -2, 0, VKIP_ERR_PARAM},
      {"type 7 without list", 7, 2, 0, VKIP_ERR_PARAM},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int type = 2; type <= 7; ++type) all.push_back({"dimension 0", type, 0, 0, VKIP_ERR_PARAM});
  for (const Case& c : all) {
    BitmapHolder b = MakeBitmap(6, 5, 8, [](int x, int y) { return Hash(x, y); });
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_HalfToneBitmap(b.get(), c.type, 0, c.dimension, nullptr, c.flags), c.want) << c.name << " " << c.type;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.name;
  }
  // The screens ignore dimension and list.
  for (int type : {0, 1}) {
    BitmapHolder b = MakeBitmap(6, 5, 8);
    EXPECT_EQ(V_HalfToneBitmap(b.get(), type, 0, 0, nullptr, 0), VKIP_OK);
    EXPECT_EQ(b->bitDepth, 1);
  }
}

TEST(HalftoneExport, DepthsItCannotReadChangeNothing) {
  // A 10-bit record and 12-bit colour: -27 for the screens and the blocks.
  for (int type : {0, 1, 3}) {
    BitmapHolder b = MakeBitmap(8, 4, 16, [](int x, int y) { return Hash(x, y) * 3; });
    b->bitDepth = 10;
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_HalfToneBitmap(b.get(), type, 0, 2, nullptr, 0), VKIP_ERR_DEPTH) << type;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
    b->bitDepth = 16;
  }
  BitmapSpec spec;
  spec.width = 8;
  spec.height = 4;
  spec.bits = 12;
  spec.order = 1;
  BitmapHolder c = MakeBitmap(spec);
  EXPECT_EQ(V_HalfToneBitmap(c.get(), 0, 0, 0, nullptr, 0), VKIP_ERR_DEPTH);
  EXPECT_EQ(c->bitDepth, 12);
}

int MakeFixture(BitmapRecord* out, int bits) {
  const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 9, 7, bits,
                            vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
  if (r == VKIP_OK) vkiptest::FillRandom(out, static_cast<uint32_t>(bits));
  return r;
}

TEST(HalftoneExport, BadInputsAndInjectedFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  for (int type : {0, 3})
    EXPECT_EQ(vkiptest::CheckBadInputs(
                  [type](const vkiptest::CallInput& in) {
                    return V_HalfToneBitmap(in.bitmap, type, 4500, 3, nullptr, in.flags);
                  },
                  MakeFixture, codes),
              "")
        << type;

  VKImageList* list = MakeList(10, [](int i) { return std::vector<uint32_t>{20u * i, 255, 0, 128}; });
  struct Case {
    int type, bits;
    uint32_t kind;
    bool region;
  };
  const Case cases[] = {{0, 8, VKB_KIND_CONVENTIONAL, true}, {1, 24, VKB_KIND_ROWSTORE, false},
                        {0, 16, VKB_KIND_CONVENTIONAL, false}, {3, 8, VKB_KIND_CONVENTIONAL, true},
                        {5, 16, VKB_KIND_CONVENTIONAL, false}, {7, 8, VKB_KIND_CONVENTIONAL, false}};
  for (const Case& c : cases) {
    auto make = [&c](BitmapRecord* out) {
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, c.kind, 8, 6, c.bits, vkiptest::DefaultOrder(c.bits),
                          nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 5);
      if (c.region) {
        const RECT rc = {1, 1, 6, 5};
        r = SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
      }
      return r;
    };
    vkiptest::SweepOptions options;
    // Every type builds its 1-bit result in new data: a failure leaves the
    // caller's page exactly as it was.
    // A row-store page gets row-store 1-bit data, or conventional data when
    // those cannot be had: the same pixels in another storage kind, which
    // the sweep would count as a different result. The other cases cover
    // the allocations.
    options.allocFaults = c.kind != VKB_KIND_ROWSTORE;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        make, [&c, list](BitmapRecord* b) { return V_HalfToneBitmap(b, c.type, 3000, 3, list, 0); }, options);
    EXPECT_EQ(rep.failures, "") << "type " << c.type << " bits " << c.bits;
    EXPECT_GT(rep.allocPoints + rep.rowPoints, 0);
  }
  DestroyImageList(list);
}

}  // namespace
