// Picture binarization: the grid passes for landscape and portrait pages,
// sharpening of blurred pictures, the view it leaves, refusals and the
// caller's status callback after failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_gridbin.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

// Text on paper that darkens toward one corner, with a little noise, and a
// band of grey ramps whose tile levels depend on the tile size.
uint64_t Picture(int x, int y) {
  if (y >= 40 && y < 120) return static_cast<uint64_t>((x * 9 + y * 2) % 256);
  const bool ink = (y % 26 >= 8 && y % 26 < 18 && x % 11 < 2) || (y % 26 == 13 && x % 11 < 7);
  const int paper = 235 - (x + y) / 14;
  const int noise = static_cast<int>((static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) % 9) - 4;
  return static_cast<uint64_t>(std::clamp((ink ? paper / 4 : paper) + noise, 0, 255));
}

// The same picture under a 5 x 5 box blur, so that it reads as blurred.
uint64_t Blurred(int x, int y) {
  int s = 0;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) s += static_cast<int>(Picture(std::max(x + dx, 0), std::max(y + dy, 0)));
  return static_cast<uint64_t>(s / 25);
}

bool Same(const BitmapRecord& a, const BitmapRecord& b) { return vkiptest::ComparePixels(a, b).same(); }

bool IsBlurred(BitmapRecord* b) {
  uint32_t flag = 0;
  EXPECT_EQ(V_BlurDetection(b, &flag, nullptr), 1);
  return flag != 0;
}

TEST(PictureBinarization, GridPassesFollowThePageShape) {
  struct Case {
    int w, h;
    bool twoPasses;
  } cases[] = {{800, 600, true}, {600, 800, false}, {640, 640, false}};
  for (const Case& c : cases) {
    BitmapHolder page = MakeBitmap(c.w, c.h, 8, Picture);
    ASSERT_FALSE(IsBlurred(page.get()));
    BitmapHolder coarseFine = MakeBitmap(c.w, c.h, 8, Picture);
    ASSERT_EQ(GridBinarize(coarseFine.get(), 30), 1);
    ASSERT_EQ(GridBinarize(coarseFine.get(), 50), 1);
    BitmapHolder fine = MakeBitmap(c.w, c.h, 8, Picture);
    ASSERT_EQ(GridBinarize(fine.get(), 50), 1);
    ASSERT_FALSE(Same(*coarseFine, *fine)) << "the fixture must tell the two apart";

    ASSERT_EQ(V_AutoPictureBinarization(page.get(), 0x5A), 1) << c.w << " x " << c.h;
    EXPECT_EQ(page->bitDepth, 8);
    EXPECT_TRUE(Same(*page, c.twoPasses ? *coarseFine : *fine)) << c.w << " x " << c.h;
  }
}

TEST(PictureBinarization, BlurredPicturesAreSharpenedFirst) {
  BitmapHolder page = MakeBitmap(600, 800, 8, Blurred);
  ASSERT_TRUE(IsBlurred(page.get()));
  BitmapHolder sharpened = MakeBitmap(600, 800, 8, Blurred);
  ASSERT_EQ(SharpenImage(sharpened.get(), 250, 25, 0, 1, 0), 1);
  ASSERT_EQ(GridBinarize(sharpened.get(), 50), 1);
  BitmapHolder plain = MakeBitmap(600, 800, 8, Blurred);
  ASSERT_EQ(GridBinarize(plain.get(), 50), 1);
  ASSERT_FALSE(Same(*sharpened, *plain));

  ASSERT_EQ(V_AutoPictureBinarization(page.get(), 0), 1);
  EXPECT_TRUE(Same(*page, *sharpened));
}

TEST(PictureBinarization, ViewDepthAndShortcuts) {
  // 24-bit in view 3: 8-bit grey 0/255 in view 1 afterwards.
  BitmapHolder colour = MakeBitmap(300, 200, 24, [](int x, int y) { return Picture(x, y) * 0x010101u; });
  colour->viewCode = 3;
  ASSERT_EQ(V_AutoPictureBinarization(colour.get(), 0), 1);
  EXPECT_EQ(colour->bitDepth, 8);
  EXPECT_EQ(colour->viewCode, 1);
  for (int y = 0; y < colour->pixelHeight; ++y)
    for (int x = 0; x < colour->pixelWidth; ++x) {
      const uint64_t v = vkiptest::PixelValue(*colour, x, y);
      ASSERT_TRUE(v == 0 || v == 255);
    }

  // 1-bit: unchanged, view included.
  BitmapHolder bits = MakeBitmap(30, 20, 1, [](int x, int) -> uint64_t { return x & 1; });
  bits->viewCode = 3;
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(bits.get());
  EXPECT_EQ(V_AutoPictureBinarization(bits.get(), 0), 1);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bits.get()).Diff(before), "");
}

TEST(PictureBinarization, RefusalsAndFaults) {
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 64, 48, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 9);
    return r;
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = -814;
  codes.notAllocated = -144;
  codes.wrongRecordSize = -789;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_AutoPictureBinarization(in.bitmap, 0); },
                                     make, codes),
            "");
  // Every failing stage (blur test, sharpening, either grid pass) returns
  // its code with the caller's callback back in place. A blurred landscape
  // page goes through all of them.
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  const vkiptest::SweepReport r = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) {
        const int c = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 80, 60, 8, 2, nullptr, 1, nullptr, 0);
        if (c != VKIP_OK) return c;
        for (int y = 0; y < 60; ++y)
          for (int x = 0; x < 80; ++x) vkiptest::SetSample(out, y, x, static_cast<int>(Blurred(x, y)));
        return c;
      },
      [](BitmapRecord* b) { return V_AutoPictureBinarization(b, 0); }, options);
  EXPECT_EQ(r.failures, "");
  EXPECT_GT(r.allocPoints, 0);
}

}  // namespace
