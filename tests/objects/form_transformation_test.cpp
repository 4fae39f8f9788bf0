// Form transformation: the parameters from three mark pairs, their undoing
// on the page, and a round trip through a page moved by an outside tool.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

struct Params {
  int32_t tx = -7, ty = -7, angle = -7, sx = -7, sy = -7;
};

int Get(BitmapRecord* b, const POINT* ref, const POINT* found, Params* p) {
  return V_GetTransformationParameters(b, ref, found, &p->tx, &p->ty, &p->angle, &p->sx, &p->sy, 0);
}

TEST(FormTransformation, ParameterTable) {
  BitmapHolder page = MakeBitmap(1000, 800, 8);
  const POINT ref[3] = {{10000, 10000}, {90000, 12000}, {15000, 70000}};  // hundredths

  Params same;
  ASSERT_EQ(Get(page.get(), ref, ref, &same), VKIP_OK);
  EXPECT_EQ(same.tx, 0);
  EXPECT_EQ(same.ty, 0);
  EXPECT_EQ(same.angle, 0);
  EXPECT_EQ(same.sx, 100);
  EXPECT_EQ(same.sy, 100);

  // The reference points turned by 1 degree about the page centre.
  POINT turned[3];
  const double a = 1.0 * 3.14159265358979 / 180, cx = 500, cy = 400;
  for (int k = 0; k < 3; ++k) {
    const double x = ref[k].x / 100.0 - cx, y = ref[k].y / 100.0 - cy;
    turned[k] = {static_cast<LONG>(std::lround((x * std::cos(a) - y * std::sin(a) + cx) * 100)),
                 static_cast<LONG>(std::lround((x * std::sin(a) + y * std::cos(a) + cy) * 100))};
  }
  Params rot;
  ASSERT_EQ(Get(page.get(), ref, turned, &rot), VKIP_OK);
  EXPECT_EQ(rot.angle, 100);
  EXPECT_EQ(rot.sx, 100);
  EXPECT_EQ(rot.sy, 100);
  EXPECT_LE(std::abs(rot.tx), 1);
  EXPECT_LE(std::abs(rot.ty), 1);

  // A shift of (3.5, -2) px and scales of 110 % and 95 %.
  POINT moved[3];
  for (int k = 0; k < 3; ++k)
    moved[k] = {static_cast<LONG>(std::lround(((ref[k].x / 100.0 - cx) * 1.10 + cx + 3.5) * 100)),
                static_cast<LONG>(std::lround(((ref[k].y / 100.0 - cy) * 0.95 + cy - 2.0) * 100))};
  Params m;
  ASSERT_EQ(Get(page.get(), ref, moved, &m), VKIP_OK);
  // Hundredths are truncated toward zero after adding 0.005, so a value a
  // hair below a whole number falls a hundredth short.
  EXPECT_LE(std::abs(m.tx - 350), 1);
  EXPECT_LE(std::abs(m.ty + 200), 1);
  EXPECT_EQ(m.sx, 110);
  EXPECT_EQ(m.sy, 95);
  EXPECT_EQ(m.angle, 0);

  // Collinear reference or found points: 0, outputs unwritten.
  const POINT line[3] = {{100, 100}, {200, 200}, {400, 400}};
  const POINT flat[3] = {{100, 500}, {300, 500}, {900, 500}};
  for (const POINT* refs : {line, ref}) {
    Params p;
    EXPECT_EQ(Get(page.get(), refs, refs == line ? ref : flat, &p), VKIP_FALSE);
    EXPECT_EQ(p.tx, -7);
    EXPECT_EQ(p.sx, -7);
    EXPECT_EQ(p.angle, -7);
  }
  Params p;
  EXPECT_EQ(Get(page.get(), nullptr, ref, &p), VKIP_ERR_PARAM);
  EXPECT_EQ(V_GetTransformationParameters(page.get(), ref, ref, &p.tx, nullptr, &p.angle, &p.sx, &p.sy, 0),
            VKIP_ERR_PARAM);
  EXPECT_EQ(V_GetTransformationParameters(page.get(), ref, ref, &p.tx, &p.ty, &p.angle, &p.sx, &p.sy, 1),
            VKIP_ERR_PARAM);
  EXPECT_EQ(Get(nullptr, ref, ref, &p), VKIP_ERR_NOBITMAP);
}

// A page with one black pixel at (x, y) on white.
BitmapHolder Dot(int w, int h, int x, int y, int bits = 8) {
  const uint64_t white = bits == 1 ? 1 : 255;
  return MakeBitmap(w, h, bits, [=](int px, int py) -> uint64_t { return px == x && py == y ? 0 : white; });
}

TEST(FormTransformation, ApplyShiftsAndScales) {
  // Translation (150, -250) hundredths: the content moves one pixel left and
  // two down, uncovered pixels take colour 0.
  BitmapHolder page = MakeBitmap(20, 10, 8, [](int x, int y) -> uint64_t { return (x == 10 && y == 4) ? 0 : 200; });
  ASSERT_EQ(V_ApplyTransformationParameters(page.get(), 150, -250, 0, 100, 100, 1), VKIP_OK);
  EXPECT_EQ(PixelValue(*page, 9, 6), 0u);
  EXPECT_EQ(PixelValue(*page, 10, 4), 200u);
  EXPECT_EQ(PixelValue(*page, 19, 5), 0u);  // the uncovered last column
  EXPECT_EQ(PixelValue(*page, 5, 0), 0u);   // and the first two rows
  EXPECT_EQ(PixelValue(*page, 5, 2), 200u);

  // Scale 50: the content doubles about the centre.
  BitmapHolder sq = MakeBitmap(40, 40, 8, [](int x, int y) -> uint64_t {
    return (x >= 15 && x < 25 && y >= 15 && y < 25) ? 0 : 255;
  });
  ASSERT_EQ(V_ApplyTransformationParameters(sq.get(), 0, 0, 0, 50, 50, 1), VKIP_OK);
  int left = 40, right = -1;
  for (int x = 0; x < 40; ++x)
    if (PixelValue(*sq, x, 20) == 0) left = std::min(left, x), right = std::max(right, x);
  EXPECT_EQ(left, 10);
  EXPECT_EQ(right, 29);

  for (int scale : {0, -5}) {
    BitmapHolder b = MakeBitmap(8, 8, 8);
    EXPECT_EQ(V_ApplyTransformationParameters(b.get(), 0, 0, 0, scale, 100, 1), VKIP_ERR_PARAM);
    EXPECT_EQ(V_ApplyTransformationParameters(b.get(), 0, 0, 0, 100, scale, 1), VKIP_ERR_PARAM);
  }
  BitmapHolder b = MakeBitmap(8, 8, 8);
  for (uint32_t flags : {0u, 4u, 0xFu}) EXPECT_EQ(V_ApplyTransformationParameters(b.get(), 0, 0, 0, 100, 100, flags), VKIP_ERR_PARAM);
}

TEST(FormTransformation, BadInputsAndFaults) {
  auto fixture = [](BitmapRecord* out, int bits) {
    BitmapHolder p = MakeBitmap(40, 30, bits);
    return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  const POINT ref[3] = {{100, 100}, {3000, 200}, {500, 2500}};
  Params p;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  return V_GetTransformationParameters(in.bitmap, ref, ref, &p.tx, &p.ty, &p.angle, &p.sx, &p.sy,
                                                       in.flags);
                },
                fixture, codes),
            "");
  codes.reservedFlags.reset();
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  return V_ApplyTransformationParameters(in.bitmap, 120, 0, 150, 90, 110, 2);
                },
                fixture, codes),
            "");
  for (int bits : {1, 8, 24}) {
    SCOPED_TRACE(bits);
    const auto sweep = vkiptest::RunFaultSweep(
        [bits](BitmapRecord* out) {
          BitmapHolder d = Dot(40, 30, 12, 9, bits);
          int r = DuplicateImage(out, d.get(), VKIP_BITMAP_RECORD_SIZE);
          RECT rc = {2, 2, 30, 20};
          if (r == VKIP_OK) r = SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
          out->viewCode = 2;
          return r;
        },
        [](BitmapRecord* b) { return V_ApplyTransformationParameters(b, 120, -330, 150, 90, 110, 0x12); });
    EXPECT_EQ(sweep.failures, "");
  }
}

// Black 6 x 6 squares at three places of a white A5-like page.
BitmapHolder MarkedPage(const POINT* centres, int bits) {
  return MakeBitmap(1200, 900, bits, [=](int x, int y) -> uint64_t {
    for (int k = 0; k < 3; ++k)
      if (std::abs(x - centres[k].x) <= 4 && std::abs(y - centres[k].y) <= 4) return 0;
    return bits == 1 ? 1 : 255;
  });
}

// Centres of mass of the three dots (hundredths), found by the library.
void DotCentres(BitmapRecord* page, const POINT* rough, POINT* hundredths) {
  POINT c[3];
  ASSERT_EQ(V_GetMarksCenterMassBitmap(page, rough, c, 3, 0), VKIP_OK);
  for (int k = 0; k < 3; ++k) hundredths[k] = {c[k].x * 100, c[k].y * 100};
}

// The master moved by an outside tool (shift, turn and scale about the
// centre), its marks measured and the move undone.
TEST(FormTransformation, RoundTripThroughAnOutsideWarp) {
  const std::string tool = vkiptest::OutsideImageTool();
  if (tool.empty()) GTEST_SKIP() << "ImageMagick not installed";

  const POINT marks[3] = {{150, 140}, {1050, 160}, {170, 760}};
  BitmapHolder master = MarkedPage(marks, 8);
  const std::string in = vkiptest::TempPath("regmark-master.png"), out = vkiptest::TempPath("regmark-moved.png");
  ASSERT_TRUE(vkiptest::SaveImage(in, *master));
  // Scale 1.02 and a turn of 1 degree about the centre (600, 450), then a
  // shift of (+1.5, -2.5) px.
  const std::string cmd = tool + " '" + in + "' -virtual-pixel white -distort SRT '600,450 1.02 1.0 601.5,447.5' '" +
                          out + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  BitmapHolder moved;
  ASSERT_TRUE(vkiptest::LoadImage(out, moved.get()));
  ASSERT_EQ(ConvertToGray(moved.get(), 8), VKIP_OK);

  // Where the marks went: the same map applied to their centres.
  POINT rough[3];
  const double a = 3.14159265358979 / 180;
  for (int k = 0; k < 3; ++k) {
    const double x = (marks[k].x - 600) * 1.02, y = (marks[k].y - 450) * 1.02;
    rough[k] = {static_cast<LONG>(std::lround(x * std::cos(a) - y * std::sin(a) + 601.5)),
                static_cast<LONG>(std::lround(x * std::sin(a) + y * std::cos(a) + 447.5))};
  }
  POINT ref[3], found[3];
  DotCentres(master.get(), marks, ref);
  DotCentres(moved.get(), rough, found);
  Params p;
  ASSERT_EQ(Get(moved.get(), ref, found, &p), VKIP_OK);
  EXPECT_LE(std::abs(p.tx - 150), 50) << p.tx;
  EXPECT_LE(std::abs(p.ty + 250), 50) << p.ty;
  EXPECT_LE(std::abs(p.angle - 100), 10) << p.angle;
  EXPECT_LE(std::abs(p.sx - 102), 1) << p.sx;
  EXPECT_LE(std::abs(p.sy - 102), 1) << p.sy;

  struct Case {
    int bits;
    uint32_t flags;
  };
  for (const Case c : {Case{8, 1}, Case{8, 2}, Case{8, 3}, Case{1, 0x11}, Case{1, 0x21}, Case{1, 0x12}}) {
    SCOPED_TRACE(c.flags);
    BitmapHolder page;
    ASSERT_EQ(DuplicateImage(page.get(), moved.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    if (c.bits == 1) {
      ASSERT_EQ(ChangeBitsPerPixel(page.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0),
                VKIP_OK);
    }
    ASSERT_EQ(V_ApplyTransformationParameters(page.get(), p.tx, p.ty, p.angle, p.sx, p.sy, c.flags), VKIP_OK);
    POINT back[3];
    DotCentres(page.get(), marks, back);
    for (int k = 0; k < 3; ++k) {
      EXPECT_LE(std::abs(back[k].x / 100 - marks[k].x), 2) << k;
      EXPECT_LE(std::abs(back[k].y / 100 - marks[k].y), 2) << k;
    }
  }
}

}  // namespace
