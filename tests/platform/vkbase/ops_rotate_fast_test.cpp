// Nearest-neighbour rotation: the block-moving rows for 1-bit and whole-byte
// depths against the per-pixel loop (switched on through the test hook).
// Both must give the same size, the same stored bytes (row padding
// included), the same progress reports and the same stops.
#include <gtest/gtest.h>

#include <functional>

#include "../../../platform/vkbase/src/vkbase_internal.h"
#include "fastpath_compare.h"
#include "ops_fixtures.h"

using namespace opsfx;

namespace {

constexpr uint32_t kSize = VKB_BITMAP_RECORD_SIZE;

// Runs op on a copy of model, with the fast rows or the per-pixel loops.
Outcome run(const BitmapRecord* model, bool generic, const std::function<int(BitmapRecord*)>& op, int stopAt = 0) {
  return runWith(vkb::SetRotateFastRows, model, generic, op, stopAt);
}

void expectSame(const BitmapRecord* model, const std::function<int(BitmapRecord*)>& op) {
  const Outcome fast = run(model, false, op), slow = run(model, true, op);
  ASSERT_EQ(slow.rc, VKB_OK);
  EXPECT_EQ(fast.rc, slow.rc);
  EXPECT_EQ(fast.w, slow.w);
  EXPECT_EQ(fast.h, slow.h);
  EXPECT_EQ(fast.percents, slow.percents);
  EXPECT_TRUE(fast.bytes == slow.bytes);
}

// Random stored bytes (every bit pattern and phase), rows written whole.
void fillRandom(BitmapRecord* b, uint32_t seed) {
  std::vector<uint8_t> row((size_t)b->rowStride);
  uint64_t st = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int y = 0; y < b->pixelHeight; ++y) {
    for (auto& v : row) {
      st = st * 6364136223846793005ull + 1442695040888963407ull;
      v = (uint8_t)(st >> 56);
    }
    WriteImageRow(b, row.data(), y, b->rowStride);
  }
}

std::vector<int> angles() {
  std::vector<int> a;
  for (int x = -1000; x <= 1000; x += 37) a.push_back(x);
  for (int x : {1, -1, 2, 4500, 13500, -4500, 9000, 27000, 3000, 6100, 17950, 20000, 31500, 35999}) a.push_back(x);
  return a;
}

const RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
const RGBQUAD kWhiteBlack[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

}  // namespace

TEST(OpsRotateFast, OneBitSmallPagesMatchThePerPixelLoop) {
  const COLORREF fills[] = {0xFFFFFF, 0x000000, RGB(140, 140, 140)};
  const std::vector<int> as = angles();
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    for (int w = 1; w <= 70; w += 2) {
      const int h = 1 + (w * 7) % 23;
      Bmp b;
      ASSERT_EQ(CreateImage(b.get(), kSize, 1, w, h, 1, 0, pal, 1, nullptr, 0), VKB_OK);
      fillRandom(b.get(), (uint32_t)w);
      for (size_t k = 0; k < as.size(); ++k) {
        for (uint32_t kind : {0u, 1u}) {
          const int angle = as[k];
          const COLORREF fill = fills[(k + (size_t)w) % 3];
          SCOPED_TRACE(testing::Message() << "w " << w << " h " << h << " angle " << angle << " kind " << kind
                                          << " palette " << (pal == kBlackWhite ? "black-white" : "white-black"));
          expectSame(b.get(), [&](BitmapRecord* r) { return RotateImage(r, angle, kind, fill); });
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(OpsRotateFast, RowStoresViewsAndOtherDepthsMatch) {
  const std::vector<int> as = angles();
  struct Case { int bits; int w, h; uint32_t memKind; int view; uint32_t kind; };
  const Case cases[] = {
      {1, 37, 29, VKB_KIND_ROWSTORE, 1, 1}, {1, 64, 20, 1, 2, 0},  {1, 65, 66, 1, 5, 1},
      {8, 1, 9, 1, 1, 1},                   {8, 31, 17, 1, 1, 0},  {8, 40, 41, VKB_KIND_ROWSTORE, 1, 1},
      {16, 13, 11, 1, 1, 1},                {24, 21, 9, 1, 1, 0},  {24, 9, 21, 1, 2, 1},
      {32, 17, 17, 1, 1, 1},                {48, 7, 12, 1, 1, 1},  {64, 6, 5, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Bmp b;
    ASSERT_EQ(makePattern(b, c.w, c.h, c.bits, c.view, c.memKind), VKB_OK);
    for (int angle : as) {
      SCOPED_TRACE(testing::Message() << "bits " << c.bits << " w " << c.w << " angle " << angle);
      expectSame(b.get(), [&](BitmapRecord* r) { return RotateImage(r, angle, c.kind, RGB(10, 200, 30)); });
      if (HasFailure()) return;
    }
  }
  // A colour palette turns bilinear and bicubic into nearest as well.
  RGBQUAD pal[256];
  for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{(uint8_t)(i * 37), (uint8_t)(255 - i), (uint8_t)(i * 11), 0};
  Bmp p;
  ASSERT_EQ(CreateImage(p.get(), kSize, 1, 23, 19, 8, 0, pal, 1, nullptr, 0), VKB_OK);
  fillRandom(p.get(), 5);
  for (uint32_t kind : {2u, 3u, 4u, 5u})
    for (int angle : {-700, 250, 4500, 13500}) {
      SCOPED_TRACE(testing::Message() << "palette kind " << kind << " angle " << angle);
      expectSame(p.get(), [&](BitmapRecord* r) { return RotateImage(r, angle, kind, RGB(250, 0, 0)); });
    }
}

// Grey bilinear and bicubic rotation: the vector rows (sixteen or eight
// pixels a step, from loaded rows or gathers) against the scalar rows, on
// pages wide enough for whole vector steps, odd strides and the source's
// last rows and columns.
TEST(OpsRotateFast, GreyInterpolatedVectorRowsMatch) {
  struct Size { int w, h; };
  for (Size z : {Size{203, 157}, Size{64, 301}, Size{17, 16}, Size{1, 40}, Size{613, 35}}) {
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, z.w, z.h, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
    fillRandom(b.get(), (uint32_t)(z.w * 7 + z.h));
    for (int angle : angles())
      for (uint32_t kind : {2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(testing::Message() << z.w << " x " << z.h << " angle " << angle << " kind " << kind);
        expectSame(b.get(), [&](BitmapRecord* r) { return RotateImage(r, angle, kind, RGB(90, 90, 90)); });
        if (HasFailure()) return;
      }
  }
}

TEST(OpsRotateFast, CentresProgressAndStopsMatch) {
  Bmp b;
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 53, 47, 1, 0, nullptr, 1, nullptr, 0), VKB_OK);
  fillRandom(b.get(), 9);
  struct Centre { float x, y; };
  const Centre centres[] = {{26.5f, 23.5f}, {-3.25f, 7.5f}, {63.75f, 15.0f}, {1e6f, -2e5f}, {0.1f, 46.9f}};
  for (const Centre& ce : centres)
    for (int angle : {-950, -37, 150, 4500, 13500})
      for (uint32_t kind : {8u, 9u}) {
        SCOPED_TRACE(testing::Message() << "centre " << ce.x << "," << ce.y << " angle " << angle << " kind " << kind);
        expectSame(b.get(), [&](BitmapRecord* r) {
          return RotateImageWithProgress(r, angle, kind, 0xFFFFFF, 34, 100, ce.x, ce.y);
        });
      }
  // A stop on any report: the same answer, the bitmap untouched.
  for (int stop = 1; stop <= 21; ++stop) {
    SCOPED_TRACE(stop);
    auto op = [](BitmapRecord* r) { return RotateImageWithProgress(r, 150, 1, 0, 67, 100, 0.0f, 0.0f); };
    const Outcome fast = run(b.get(), false, op, stop), slow = run(b.get(), true, op, stop);
    EXPECT_EQ(fast.rc, 0);
    EXPECT_TRUE(fast == slow);
    EXPECT_EQ(fast.w, b->pixelWidth);
    EXPECT_EQ(fast.bytes, storedBytes(b.get()));
  }
}

TEST(OpsRotateFast, FaxPageMatches) {
  for (const RGBQUAD* pal : {kBlackWhite, kWhiteBlack}) {
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, 1728, 2376, 1, 0, pal, 1, nullptr, 0), VKB_OK);
    fillRandom(b.get(), 77);
    for (int angle : {150, -73, 1, -2500})
      for (uint32_t kind : {0u, 1u}) {
        SCOPED_TRACE(testing::Message() << "angle " << angle << " kind " << kind);
        expectSame(b.get(), [&](BitmapRecord* r) { return RotateImage(r, angle, kind, 0xFFFFFF); });
      }
  }
}
