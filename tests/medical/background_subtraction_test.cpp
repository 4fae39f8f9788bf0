// Rolling-ball background subtraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "medical_recorder.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

using vkiptest::SetRegionRect;

TEST(SubtractBackground, Refusals) {
  struct Case { uint32_t radius, shrink, gain, flags; } bad[] = {
      {5001, 0, 100, 0}, {50, 5, 100, 0}, {50, 0, 401, 0}, {50, 0, 100, 0x2}, {50, 0, 100, 0x20}, {50, 0, 100, 0x100}};
  for (const Case& c : bad) {
    auto b = MakeBitmap(40, 40, 8);
    EXPECT_EQ(V_SubtractBackgroundBitmap(b.get(), c.radius, c.shrink, c.gain, c.flags), VKIP_ERR_PARAM) << c.flags;
  }
  auto narrow = MakeBitmap(40, 60, 8);
  SetRegionRect(narrow.get(), 5, 5, 2, 40);
  EXPECT_EQ(V_SubtractBackgroundBitmap(narrow.get(), 50, 0, 100, 0), VKIP_ERR_PARAM);
}

// The planned pass's step count shows the shrink level and the ball:
// W + Hs 2^L + (Hs + 2m - 2) 2m + 2H.
TEST(SubtractBackground, ShrinkAndBallFromTheRadius) {
  struct Case { int w, h, left, top, rw, rh; uint32_t radius, shrink; int steps; } cases[] = {
      // radius 50: factor 4, r 12, q 3, m 9.
      {64, 64, 0, 0, 64, 64, 50, 0, 64 + 16 * 4 + (16 + 16) * 18 + 128},
      // An 8 x 40 region is not shrunk: r 50, q 16, m 34.
      {30, 60, 4, 6, 8, 40, 50, 0, 8 + 40 + (40 + 66) * 68 + 80},
      // 12 x 30 with shrink 4 (factor 8) keeps a 4 x 4 grid at factor 2:
      // r 10, q 2, m 8.
      {12, 30, 0, 0, 12, 30, 20, 4, 12 + 15 * 2 + (15 + 14) * 16 + 60},
  };
  for (const Case& c : cases) {
    auto b = MakeBitmap(c.w, c.h, 8, [](int x, int y) -> uint64_t { return 90 + (x * 7 + y * 3) % 40; });
    if (c.rw != c.w || c.rh != c.h) SetRegionRect(b.get(), c.left, c.top, c.rw, c.rh);
    vkiptest::CallRecorder calls;
    ASSERT_EQ(V_SubtractBackgroundBitmap(b.get(), c.radius, c.shrink, 100, 0), VKIP_OK) << c.w;
    const auto rec = calls.Calls();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].name, "BeginRowPassPlanned");
    EXPECT_EQ(rec[0].args, (std::vector<int>{0, 100, c.top, c.steps})) << c.w << "x" << c.h;
  }
}

TEST(SubtractBackground, FlatImagesGainAndPeaks) {
  for (int bits : {8, 16, 24}) {
    const uint64_t maxValue = bits == 16 ? 65535 : 255;
    const uint64_t unit = bits == 24 ? 0x010101u : 1;
    auto flat = MakeBitmap(40, 30, bits, [&](int, int) -> uint64_t { return maxValue / 3 * unit; });
    ASSERT_EQ(V_SubtractBackgroundBitmap(flat.get(), 20, 0, 100, 0), VKIP_OK);
    auto light = MakeBitmap(40, 30, bits, [&](int, int) -> uint64_t { return maxValue * 4 / 5 * unit; });
    ASSERT_EQ(V_SubtractBackgroundBitmap(light.get(), 20, 0, 100, 0x1), VKIP_OK);
    auto kept = MakeBitmap(40, 30, bits, [&](int, int) -> uint64_t { return maxValue / 3 * unit; });
    ASSERT_EQ(V_SubtractBackgroundBitmap(kept.get(), 20, 0, 100, 0x10), VKIP_OK);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        ASSERT_EQ(PixelValue(*flat, x, y), 0u) << bits;
        ASSERT_EQ(PixelValue(*light, x, y), maxValue * unit) << bits;
        ASSERT_EQ(PixelValue(*kept, x, y), maxValue / 3 * unit) << bits;
      }
  }
  // A ramp under narrow peaks: the ramp goes, the peaks stay; gain 0 is
  // black, gain 200 doubles and clamps.
  auto scene = [](int x, int y) -> uint64_t {
    const int ramp = x;
    const bool peak = (x % 20 == 10 && y % 20 == 10) || (x % 20 == 11 && y % 20 == 10);
    const bool tall = peak && x > 60;
    return ramp + (peak ? (tall ? 150 : 60) : 0);
  };
  for (uint32_t gain : {0u, 100u, 200u}) {
    auto b = MakeBitmap(100, 60, 8, scene);
    ASSERT_EQ(V_SubtractBackgroundBitmap(b.get(), 8, 0, gain, 0), VKIP_OK);
    for (int y = 5; y < 55; ++y)
      for (int x = 5; x < 95; ++x) {
        const uint64_t v = PixelValue(*b, x, y);
        const uint64_t above = scene(x, y) - x;
        if (gain == 0) {
          ASSERT_EQ(v, 0u);
        } else if (above == 0) {
          ASSERT_LE(v, gain / 20 + 2) << x << "," << y;
        } else {
          const uint64_t expected = std::min<uint64_t>(above * gain / 100, 255);
          ASSERT_NEAR(static_cast<double>(v), static_cast<double>(expected), gain * 6 / 100.0) << x << "," << y;
        }
      }
  }
}

// Byte images take narrower working values than word images; with the
// same samples (no inversion, identity gain) both give the same result.
// Random texture with dark holes, grey and colour (each channel its own),
// radii of several shrink classes, a ball larger than the image, and widths
// off the vector lengths.
TEST(SubtractBackground, ByteAndWordImagesAgree) {
  struct Case { int w, h; uint32_t radius, shrink; } cases[] = {
      {100, 70, 50, 0}, {333, 101, 50, 0}, {61, 47, 8, 0}, {90, 64, 25, 0}, {30, 24, 40, 1}, {129, 80, 120, 0}};
  for (const Case& c : cases) {
    for (int channels : {1, 3}) {
      auto sample = [&](int x, int y, int ch) -> uint64_t {
        const uint32_t h = static_cast<uint32_t>(x * 73856093u ^ y * 19349663u ^ ch * 83492791u);
        return (h % 17 == 0) ? h % 40 : 120 + (x + y) % 90 + h % 30;
      };
      auto packed = [&](int shift) {
        return [&, shift](int x, int y) -> uint64_t {
          uint64_t v = 0;
          for (int ch = 0; ch < channels; ++ch) v |= sample(x, y, ch) << (shift * ch);
          return v;
        };
      };
      auto bytes = MakeBitmap(c.w, c.h, 8 * channels, packed(8));
      auto words = MakeBitmap(c.w, c.h, 16 * channels, packed(16));
      ASSERT_EQ(V_SubtractBackgroundBitmap(bytes.get(), c.radius, c.shrink, 100, 0), VKIP_OK) << c.w;
      ASSERT_EQ(V_SubtractBackgroundBitmap(words.get(), c.radius, c.shrink, 100, 0), VKIP_OK) << c.w;
      int differences = 0;
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          for (int ch = 0; ch < channels; ++ch)
            differences += ((PixelValue(*bytes, x, y) >> (8 * ch)) & 0xFF) != ((PixelValue(*words, x, y) >> (16 * ch)) & 0xFFFF);
      EXPECT_EQ(differences, 0) << c.w << "x" << c.h << " radius " << c.radius << ", " << channels << " channels";
    }
  }
}

// A real page under uneven light: the light goes, the text stays darker
// than the paper.
TEST(SubtractBackground, UnevenlyLitPage) {
  VKIP_REQUIRE_CORPUS(path, "skimage/page.png");
  BitmapHolder page;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get())) << path;
  ASSERT_EQ(page->bitDepth, 8);
  BitmapHolder before;
  ASSERT_EQ(DuplicateImage(before.get(), page.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  ASSERT_EQ(V_SubtractBackgroundBitmap(page.get(), 50, 0, 100, 0x1), VKIP_OK);
  // Ink-free 16 x 16 blocks: little spread inside the block before.
  double loB = 1e9, hiB = -1e9, loA = 1e9, hiA = -1e9;
  double ink = 0, inkCount = 0, paper = 0, paperCount = 0;
  for (int by = 0; by + 16 <= page->pixelHeight; by += 16)
    for (int bx = 0; bx + 16 <= page->pixelWidth; bx += 16) {
      uint64_t lo = 255, hi = 0;
      double sumB = 0, sumA = 0;
      for (int y = by; y < by + 16; ++y)
        for (int x = bx; x < bx + 16; ++x) {
          const uint64_t v = PixelValue(*before, x, y);
          lo = std::min(lo, v);
          hi = std::max(hi, v);
          sumB += v;
          sumA += PixelValue(*page, x, y);
        }
      sumB /= 256;
      sumA /= 256;
      if (hi - lo <= 24) {
        loB = std::min(loB, sumB), hiB = std::max(hiB, sumB);
        loA = std::min(loA, sumA), hiA = std::max(hiA, sumA);
        paper += sumA, ++paperCount;
      } else {
        // Ink: the block's darkest pixels after.
        uint64_t dark = 255;
        for (int y = by; y < by + 16; ++y)
          for (int x = bx; x < bx + 16; ++x) dark = std::min(dark, PixelValue(*page, x, y));
        ink += dark, ++inkCount;
      }
    }
  ASSERT_GT(paperCount, 20);
  ASSERT_GT(inkCount, 20);
  EXPECT_GE(hiB - loB, 4 * (hiA - loA)) << "spread before " << hiB - loB << ", after " << hiA - loA;
  EXPECT_LT(ink / inkCount, paper / paperCount - 40);
}

TEST(SubtractBackground, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  codes.badFlags = 0x4;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 24, 20, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 7);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) { return V_SubtractBackgroundBitmap(in.bitmap, 12, 0, 100, in.flags); },
                make, codes),
            "");
  // Addressable rows are worked on in place; row-store data go through the
  // readers, whose every row call can fail.
  for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
    for (uint32_t flags : {0u, 0x10u}) {
      vkiptest::SweepOptions o;
      o.pixelsMayChange = flags == 0;  // rows already written stay written
      const auto r = vkiptest::RunFaultSweep(
          [&](BitmapRecord* out) {
            const int rc = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, kind, 24, 20, 24, 1, nullptr, 1, nullptr, 0);
            if (rc == VKIP_OK) vkiptest::FillRandom(out, 7);
            return rc;
          },
          [flags](BitmapRecord* b) { return V_SubtractBackgroundBitmap(b, 12, 0, 150, flags); }, o);
      EXPECT_EQ(r.failures, "") << flags << " " << kind;
    }
  }
}

}  // namespace
