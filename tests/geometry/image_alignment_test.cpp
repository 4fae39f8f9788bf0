// Image alignment: identity, a shifted frame, the fill, depth refusals,
// pairs without a transform, injected faults and a real shifted pair.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

struct Output {
  BitmapRecord rec{};
  ~Output() {
    if (rec.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec);
  }
};

BitmapHolder Texture(int w, int h, int bits = 8, int seed = 0) {
  return MakeBitmap(w, h, bits, [bits, seed](int x, int y) -> uint64_t {
    const uint64_t g = 40 + static_cast<uint64_t>((x * 13 + y * 7 + seed) % 200);
    return bits == 24 ? (g | ((255 - g) << 8) | (((g * 3) & 255) << 16)) : g;
  });
}

TEST(AlignImages, IdenticalImagesGiveTheReference) {
  for (int bits : {8, 24}) {
    BitmapHolder ref = Texture(120, 90, bits), tmpl = Texture(120, 90, bits);
    const POINT a[1] = {{40, 30}};
    Output out;
    ASSERT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, a, a, 1, 0), 1) << bits;
    EXPECT_TRUE(vkiptest::ComparePixels(out.rec, *ref).same()) << bits;
  }
}

TEST(AlignImages, ShiftedTemplateWidensTheFrame) {
  BitmapHolder ref = Texture(100, 80), tmpl = Texture(100, 80, 8, 91);
  const POINT r[1] = {{50, 50}}, t[1] = {{60, 50}};
  Output out;
  ASSERT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, r, t, 1, 0), 1);
  ASSERT_EQ(out.rec.pixelWidth, 110);
  ASSERT_EQ(out.rec.pixelHeight, 80);
  const int fill = 40;  // the darkest sample of both
  for (int y = 1; y < 79; y += 7) {
    EXPECT_EQ(PixelValue(out.rec, 0, y), static_cast<uint64_t>(fill)) << y;
    for (int x = 1; x <= 9; ++x)  // the template alone: output x shows template x + 1 - ... column x
      EXPECT_EQ(PixelValue(out.rec, x, y), PixelValue(*tmpl, x, y)) << x << "," << y;
    for (int x = 10; x < 99; x += 11) {
      const uint64_t a = PixelValue(*ref, x - 10, y), b = PixelValue(*tmpl, x, y);
      EXPECT_EQ(PixelValue(out.rec, x, y), (a + b) >> 1) << x << "," << y;
    }
  }
}

TEST(AlignImages, FillIsTheDarkestSample) {
  BitmapHolder ref = MakeBitmap(60, 50, 8, [](int x, int y) -> uint64_t { return x == 5 && y == 5 ? 30 : 120; });
  BitmapHolder tmpl = MakeBitmap(60, 50, 8, [](int, int) -> uint64_t { return 200; });
  const POINT r[1] = {{20, 20}}, t[1] = {{20, 30}};
  Output out;
  ASSERT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, r, t, 1, 0), 1);
  EXPECT_EQ(out.rec.pixelHeight, 60);
  EXPECT_EQ(PixelValue(out.rec, 0, 0), 30u);
}

TEST(AlignImages, Refusals) {
  const POINT p[3] = {{10, 10}, {20, 20}, {30, 30}};
  {
    BitmapHolder ref = Texture(50, 40, 8), tmpl = Texture(50, 40, 24);
    Output out;
    EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, p, p, 1, 0), -13);
    EXPECT_EQ(ref->bitDepth, 8);
    EXPECT_EQ(tmpl->bitDepth, 24);
  }
  BitmapHolder ref = Texture(50, 40), tmpl = Texture(50, 40);
  Output out;
  // Collinear pairs: every affine subset singular, no transform.
  EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, p, p, 3, 0), -13);
  EXPECT_FALSE(out.rec.stateFlags & VKB_STATE_ALLOCATED);
  EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), nullptr, p, p, 1, 0), -13);
  EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, p, p, 0, 0), -13);
  EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, p, p, 2, -1), -13);
  EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, nullptr, p, 2, 0), -13);
  EXPECT_EQ(V_AlignImages(nullptr, tmpl.get(), &out.rec, p, p, 1, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_AlignImages(ref.get(), nullptr, &out.rec, p, p, 1, 0), VKIP_ERR_NULL);
  // A count whose subsets exceed the search budget.
  std::vector<POINT> many;
  for (int i = 0; i < 500; ++i) many.push_back({i % 50, i / 50 + (i % 7)});
  EXPECT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, many.data(), many.data(), 500, 0), -13);
  vkiptest::BitmapSpec deep;
  deep.width = 50;
  deep.height = 40;
  deep.bits = 12;
  BitmapHolder r12 = MakeBitmap(deep), t12 = MakeBitmap(deep);
  EXPECT_EQ(V_AlignImages(r12.get(), t12.get(), &out.rec, p, p, 1, 0), VKIP_ERR_DEPTH);
}

TEST(AlignImages, FaultSweep) {
  const POINT r[4] = {{10, 10}, {60, 12}, {58, 40}, {12, 44}};
  const POINT t[4] = {{14, 9}, {63, 13}, {62, 41}, {15, 43}};
  BitmapHolder tmpl = Texture(70, 50, 8, 5);
  std::vector<std::vector<uint8_t>> reference;
  auto make = [](BitmapRecord* out) {
    const int rc = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 70, 50, 8, 2, nullptr, 1, nullptr, 0);
    if (rc == VKIP_OK) vkiptest::FillRandom(out, 3);
    return rc;
  };
  auto call = [&](BitmapRecord* b) {
    Output out;
    const int rc = V_AlignImages(b, tmpl.get(), &out.rec, r, t, 4, 0);
    if (rc != VKIP_OK) return rc;
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < out.rec.pixelHeight; ++y) rows.push_back(vkiptest::ReadRowBytes(&out.rec, y));
    if (reference.empty()) reference = rows;
    return rows == reference ? rc : -99999;
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, call);
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 0);
  EXPECT_GT(rep.rowPoints, 0);
}

// The shifted slice is the reference moved by (13, 17) inside a border of
// 20 pixels, so a reference pixel (x, y) shows at (x + 33, y + 37); its grey
// levels differ from the reference by up to 10 (it was saved apart), so the
// test checks that every overlapping pixel is the exact mean of the two
// registered samples, and that the mean stays within a grey level or two.
TEST(AlignImages, RealShiftedSliceLandsOnTheReference) {
  VKIP_REQUIRE_CORPUS(refPath, "itk/BrainProtonDensitySlice.png");
  VKIP_REQUIRE_CORPUS(tmplPath, "itk/BrainProtonDensitySliceShifted13x17y.png");
  BitmapHolder ref, tmpl;
  ASSERT_TRUE(vkiptest::LoadImage(refPath, ref.get()));
  ASSERT_TRUE(vkiptest::LoadImage(tmplPath, tmpl.get()));
  constexpr int dx = 33, dy = 37;
  const POINT r[4] = {{30, 40}, {150, 35}, {140, 190}, {40, 180}};
  POINT t[4];
  for (int i = 0; i < 4; ++i) t[i] = {r[i].x + dx, r[i].y + dy};
  Output out;
  // The per-axis model fits a pure shift exactly.
  ASSERT_EQ(V_AlignImages(ref.get(), tmpl.get(), &out.rec, r, t, 4, 1), 1);
  ASSERT_EQ(out.rec.bitDepth, 8);
  const int ox = dx, oy = dy;  // the template's frame starts 33 columns and 37 rows earlier
  ASSERT_EQ(out.rec.pixelWidth, tmpl->pixelWidth);
  long compared = 0, spread = 0;
  for (int y = 1; y < ref->pixelHeight - 1; ++y)
    for (int x = 1; x < ref->pixelWidth - 1; ++x) {
      const int a = static_cast<int>(PixelValue(*ref, x, y));
      const int b = static_cast<int>(PixelValue(*tmpl, x + dx, y + dy));
      if (a == 0 || b == 0) continue;  // content in both
      ++compared;
      const int o = static_cast<int>(PixelValue(out.rec, x + ox, y + oy));
      ASSERT_EQ(o, (a + b) >> 1) << x << "," << y;
      spread += std::abs(o - a);
    }
  EXPECT_GT(compared, 30000);
  EXPECT_LT(static_cast<double>(spread) / compared, 1.5);
}

}  // namespace
