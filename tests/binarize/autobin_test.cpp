// Automatic binarization at one global level: the percentile and rank
// levels, the pre-passes and methods the flags select, progress, views and
// depths at entry, refusals and injected faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_gridbin.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

std::vector<uint64_t> Flat(uint64_t each) { return std::vector<uint64_t>(256, each); }
std::vector<uint64_t> Bins(std::initializer_list<std::pair<int, uint64_t>> bins) {
  std::vector<uint64_t> h(256, 0);
  for (const auto& [v, c] : bins) h[v] = c;
  return h;
}

TEST(AutoBinarizeLevels, PercentileAndRank) {
  struct Percentile {
    std::vector<uint64_t> h;
    uint32_t share;
    int level;
  } percentile[] = {
      {Flat(1000), 0, 0},
      {Flat(1000), 10000, 255},
      {Flat(1000), 10001, 0},  // never reached
      {Flat(1000), 2000, 114},
      {Bins({{128, 1000}}), 2000, 153},  // a third carried down, the rest up
      {Bins({{128, 1000}}), 10000, 255},
      {Bins({{0, 300}, {255, 700}}), 2000, 51},
      {Bins({}), 2000, 0},
  };
  for (const Percentile& p : percentile)
    EXPECT_EQ(PercentileLevelFromHistogram(p.h.data(), p.share), p.level) << p.share;

  struct Rank {
    std::vector<uint64_t> h;
    int level;
  } rank[] = {
      {Flat(7), 200},
      {Bins({{90, 5000}}), 201},
      {Bins({{201, 5000}}), 0},
  };
  for (const Rank& r : rank) EXPECT_EQ(RankLevelFromHistogram(r.h.data()), r.level);
}

// Progress reports the caller's callback receives.
std::vector<int>* g_reports = nullptr;
int Record(int percent, void*) {
  if (g_reports) g_reports->push_back(percent);
  return 1;
}
struct Reports {
  std::vector<int> seen;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  Reports() {
    g_reports = &seen;
    SwapStatusCallback(Record, nullptr, &old, &oldData);
  }
  ~Reports() {
    SwapStatusCallback(old, oldData, nullptr, nullptr);
    g_reports = nullptr;
  }
};

uint64_t Ramp(int x, int y) { return static_cast<uint64_t>((x * 5 + y * 3) % 256); }

TEST(AutoBinarize, FlagsSelectPrePassAndMethod) {
  {
    // Short pre-pass, the caller's level: no filtering, below 128 -> 255.
    BitmapHolder page = MakeBitmap(64, 48, 8, Ramp);
    Reports r;
    ASSERT_EQ(V_AutoBinarizeBitmap(page.get(), 128, 0x11), 1);
    EXPECT_EQ(r.seen, (std::vector<int>{30, 99}));
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(PixelValue(*page, x, y), Ramp(x, y) < 128 ? 255u : 0u) << x << "," << y;
  }
  {
    // The same level after the long pre-pass (P = 0): filtered first.
    BitmapHolder page = MakeBitmap(64, 48, 8, Ramp);
    Reports r;
    ASSERT_EQ(V_AutoBinarizeBitmap(page.get(), 128, 0x10), 1);
    EXPECT_EQ(r.seen, (std::vector<int>{30, 60, 99}));
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_TRUE(PixelValue(*page, x, y) == 0 || PixelValue(*page, x, y) == 255);
  }
  {
    // 0x80 alone: filtered and combined, left grey.
    BitmapHolder page = MakeBitmap(64, 48, 8, Ramp);
    Reports r;
    ASSERT_EQ(V_AutoBinarizeBitmap(page.get(), 0, 0x80), 1);
    EXPECT_EQ(r.seen, (std::vector<int>{30, 60, 99}));
    int grey = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) grey += PixelValue(*page, x, y) != 0 && PixelValue(*page, x, y) != 255;
    EXPECT_GT(grey, 0);
  }
  {
    // Short pre-pass with the default method: the 20 % percentile level,
    // without the final report.
    BitmapHolder page = MakeBitmap(64, 48, 8, Ramp);
    BitmapHolder probe = MakeBitmap(64, 48, 8, Ramp);
    uint64_t h[256] = {};
    ASSERT_EQ(GetHistogram(probe.get(), h, 256, 16, 0, 0), 1);
    const int level = PercentileLevelFromHistogram(h, 2000);
    Reports r;
    ASSERT_EQ(V_AutoBinarizeBitmap(page.get(), 0, 0x01), 1);
    EXPECT_EQ(r.seen, (std::vector<int>{30}));
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        ASSERT_EQ(PixelValue(*page, x, y), static_cast<int>(Ramp(x, y)) < level ? 255u : 0u);
  }
  {
    // Methods in the order rank, percentile, value, each on the one before:
    // after the first threshold only 0 and 255 are left, so a value of 1
    // inverts the page once more.
    BitmapHolder page = MakeBitmap(64, 48, 8, Ramp);
    BitmapHolder once = MakeBitmap(64, 48, 8, Ramp);
    ASSERT_EQ(V_AutoBinarizeBitmap(page.get(), 1, 0x51), 1);
    ASSERT_EQ(V_AutoBinarizeBitmap(once.get(), 0, 0x41), 1);
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) ASSERT_EQ(PixelValue(*page, x, y), 255u - PixelValue(*once, x, y));
  }
}

TEST(AutoBinarize, DepthViewAndShortcuts) {
  // 1-bit: 1 unchanged, no report.
  BitmapHolder bits = MakeBitmap(20, 10, 1, [](int x, int) -> uint64_t { return x & 1; });
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(bits.get());
  {
    Reports r;
    EXPECT_EQ(V_AutoBinarizeBitmap(bits.get(), 128, 0x11), 1);
    EXPECT_TRUE(r.seen.empty());
  }
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bits.get()).Diff(before), "");

  // A 16-bit page is worked in 8 bits and comes back 16-bit.
  BitmapSpec deep{30, 20, 16};
  BitmapHolder wide = MakeBitmap(deep, [](int x, int) -> uint64_t { return static_cast<uint64_t>(x * 8) << 8; });
  ASSERT_EQ(V_AutoBinarizeBitmap(wide.get(), 100, 0x11), 1);
  EXPECT_EQ(wide->bitDepth, 16);
  EXPECT_EQ(PixelValue(*wide, 5, 3), 65535u);  // 40 < 100
  EXPECT_EQ(PixelValue(*wide, 20, 3), 0u);     // 160

  // Views 5..8 are worked in view 1 and come back turned: the displayed
  // result is that of the same picture in view 1, on the short and on the
  // long pre-pass (whose last combination needs page and copy in one view).
  for (uint32_t flags : {0x01u, 0x00u, 0x02u}) {
    BitmapSpec s{40, 56, 8};
    s.dpi = 300;
    BitmapHolder upright = MakeBitmap(s, [](int x, int y) -> uint64_t { return (x * 7 + y * y) % 256; });
    // The same picture stored transposed in view 6 (rows of the stored data
    // are the displayed columns).
    vkiptest::BitmapHolder turned = MakeBitmap(s, [](int x, int y) -> uint64_t { return (x * 7 + y * y) % 256; });
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, turned.get(), VKIP_BITMAP_RECORD_SIZE, 6), 1);
    ASSERT_EQ(V_AutoBinarizeBitmap(upright.get(), 0, flags), 1);
    ASSERT_EQ(V_AutoBinarizeBitmap(turned.get(), 0, flags), 1);
    EXPECT_EQ(turned->viewCode, 6);
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, turned.get(), VKIP_BITMAP_RECORD_SIZE, 1), 1);
    EXPECT_TRUE(vkiptest::ComparePixels(*turned, *upright).same())
        << "flags " << flags << ": " << vkiptest::ComparePixels(*turned, *upright).message;
  }
}

TEST(AutoBinarize, BadInputsAndFaults) {
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 33, 27, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, static_cast<uint32_t>(bits) + 3);
    return r;
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = -814;
  codes.wrongRecordSize = -789;
  codes.order32 = -1364;
  codes.signedSamples = -1360;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_AutoBinarizeBitmap(in.bitmap, 0, 0); },
                                     make, codes),
            "");
  // A failing histogram, filter or combination ends the call with its code.
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  for (uint32_t flags : {0x00u, 0x01u, 0x41u, 0x26u, 0x80u}) {
    const vkiptest::SweepReport r = vkiptest::RunFaultSweep(
        [&](BitmapRecord* out) { return make(out, 8); },
        [flags](BitmapRecord* b) { return V_AutoBinarizeBitmap(b, 3000, flags); }, options);
    EXPECT_EQ(r.failures, "") << "flags " << flags;
  }
}

}  // namespace
