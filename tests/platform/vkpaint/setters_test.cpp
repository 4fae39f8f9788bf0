// The bitmap region: queries, save and restore, and the setters with every
// combine mode, against pixel masks.
#include <cmath>
#include <cstring>

#include "vkpaint_fixture.h"

namespace vkpaint_test {
namespace {

// Sets the region of a bitmap through the different setters and compares the outcome with pixel
// masks worked out by simple rules. The region is kept as a run list in regionRuns, and a bitmap
// without a region is a different state from one whose region is empty. The tests read a region
// back through the run list, the query functions, a GDI copy or a mask image. A fresh 20 by 14
// bitmap is made for each test; extra bitmaps are freed by the test that makes them.
class Region : public LeakCheck {
 protected:
  void SetUp() override {
    LeakCheck::SetUp();
    MakeBitmap(bmp, W, H);
  }
  // Teardown mirrors the setup: the bitmap goes first, and the base class finishes last.
  void TearDown() override {
    FreeImageData(&bmp);
    LeakCheck::TearDown();
  }
  static constexpr int W = 20, H = 14;
  BitmapRecord bmp;
};

Mask RectMask(int w, int h, RECT r) {
  Mask m(w, h);
  m.fillRect(r.left, r.top, r.right, r.bottom);
  return m;
}

// Pixel model of the combine modes: 0 keeps the overlap, 1 replaces, 2 takes pixels in exactly one
// of the two, 3 cuts the shape out, 4 joins, and 6 takes everything outside the shape whatever the
// old region was. A missing region counts as empty, so modes 0 and 3 then give an empty result,
// and 2 and 4 give the shape.
Mask Apply(const Mask& cur, bool hasRegion, const Mask& shape, int mode) {
  Mask out(cur.w, cur.h);
  for (size_t i = 0; i < out.px.size(); ++i) {
    bool r = hasRegion && cur.px[i], s = shape.px[i];
    bool v = false;
    switch (mode) {
      case 0: v = r && s; break;
      case 1: v = s; break;
      case 2: v = r != s; break;
      case 3: v = r && !s; break;
      case 4: v = r || s; break;
      case 6: v = !s; break;
    }
    out.px[i] = v;
  }
  return out;
}

TEST_F(Region, QueriesWithoutRegion) {
  EXPECT_EQ(ImageHasRegion(&bmp), 0);
  RECT r;
  ASSERT_EQ(ImageRegionBounds(&bmp, 0, &r), VKB_OK);
  // Without a region both box queries answer with the whole bitmap, and the area below is 20 * 14
  // = 280.
  EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == W && r.bottom == H);
  ASSERT_EQ(ImageRegionBox(&bmp, 0, &r), VKB_OK);
  EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == W && r.bottom == H);
  uint32_t area = 0;
  ASSERT_EQ(ImageRegionArea(&bmp, &area), VKB_OK);
  EXPECT_EQ(area, uint32_t(W * H));
  // The row comes before the column in this call, so the test asks for the last pixel; the next
  // one asks for column 20, one past the edge.
  EXPECT_EQ(IsPointInImageRegion(&bmp, H - 1, W - 1), 1);
  EXPECT_EQ(IsPointInImageRegion(&bmp, 0, W), 0);
  EXPECT_EQ(IsPointInImageRegion(&bmp, -1, 0), 0);
  EXPECT_EQ(ImageRegionBounds(nullptr, 0, &r), VKB_ERR_NULL);
  EXPECT_EQ(ImageRegionArea(&bmp, nullptr), VKB_ERR_NULL);
}

TEST_F(Region, CombineModesAgainstMasks) {
  // Existing region (two rectangles) or none, each mode, rectangles partly
  // outside the bitmap and inverted ones.
  const RECT shapes[] = {{4, 2, 15, 9}, {-3, 10, 8, 30}, {18, 12, 12, 5}, {5, 5, 5, 9}};
  for (bool hasRegion : {false, true}) {
    for (const RECT& s : shapes) {
      for (int mode : {0, 1, 2, 3, 4, 6}) {
        SCOPED_TRACE(testing::Message() << "region " << hasRegion << " mode " << mode << " shape "
                                        << s.left << "," << s.top << "," << s.right << "," << s.bottom);
        // Drops the region left by the previous round, so the cases without a region really start
        // without one.
        ClearImageRegion(&bmp);
        Mask cur(W, H);
        if (hasRegion) {
          // The two rectangles do not touch, so the old region has gaps inside its bounds. With
          // the first shape, mode 0 keeps 3 * 4 = 12 pixels of a and 5 * 5 = 25 of b, 37 in all.
          RECT a{0, 0, 7, 6}, b{10, 4, 20, 12};
          ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &a, 1), VKB_OK);
          ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &b, 4), VKB_OK);
          cur.fillRect(0, 0, 7, 6);
          cur.fillRect(10, 4, 20, 12);
        }
        // The model needs ordered corners, while the setter gets the rectangle as it stands: {18,
        // 12, 12, 5} has to act like {12, 5, 18, 12}.
        RECT n{std::min(s.left, s.right), std::min(s.top, s.bottom), std::max(s.left, s.right),
               std::max(s.top, s.bottom)};
        Mask want = Apply(cur, hasRegion, RectMask(W, H, n), mode);
        ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &s, mode), VKB_OK);
        ASSERT_EQ(ImageHasRegion(&bmp), 1);  // present even when empty
        EXPECT_EQ(MaskOfRunList(bmp.regionRuns, W, H), want);
        EXPECT_EQ(MaskOfBitmap(&bmp), want);
        uint32_t area = 0;
        ASSERT_EQ(ImageRegionArea(&bmp, &area), VKB_OK);
        EXPECT_EQ(long(area), want.count());
      }
    }
  }
  RECT r{0, 0, 4, 4};
  // The gap at 5 and the first value past 6 are refused as modes.
  EXPECT_EQ(SetImageRegionRect(&bmp, nullptr, &r, 5), VKB_ERR_PARAM);
  EXPECT_EQ(SetImageRegionRect(&bmp, nullptr, &r, 7), VKB_ERR_PARAM);
  EXPECT_EQ(SetImageRegionRect(&bmp, nullptr, nullptr, 1), VKB_ERR_NULL);
}

TEST_F(Region, EmptyRegionIsNotNoRegion) {
  // Left equals right, so the rectangle holds no pixel, yet setting it succeeds and leaves a
  // region present.
  RECT r{3, 3, 3, 8};
  ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &r, 1), VKB_OK);
  EXPECT_EQ(ImageHasRegion(&bmp), 1);
  RECT b;
  ASSERT_EQ(ImageRegionBounds(&bmp, 0, &b), VKB_OK);
  // An empty region reports zero bounds, not the whole bitmap as a missing region does.
  EXPECT_TRUE(b.left == 0 && b.top == 0 && b.right == 0 && b.bottom == 0);
  EXPECT_EQ(IsPointInImageRegion(&bmp, 4, 3), 0);
  // Starts at 7 so that the 0 expected below must have been written by the call.
  uint32_t area = 7;
  ASSERT_EQ(ImageRegionArea(&bmp, &area), VKB_OK);
  EXPECT_EQ(area, 0u);
  EXPECT_EQ(ClearImageRegion(&bmp), VKB_OK);
  EXPECT_EQ(ImageHasRegion(&bmp), 0);
}

TEST_F(Region, SaveAndRestoreThroughGdi) {
  for (unsigned seed = 7; seed < 27; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Mask want;
    HRGN src = RandomRegion(rng, W, H, 1 + seed % 6, want);  // reaches past the bitmap
    ASSERT_EQ(SetImageRegionFromGdi(&bmp, nullptr, src, 1), VKB_OK);
    // The setter has made its own run list, so the source region can go before the result is read.
    DeleteObject(src);
    EXPECT_EQ(MaskOfRunList(bmp.regionRuns, W, H), want);

    // The frame's save / work / restore, with the tracker releasing the copy.
    HRGN saved = nullptr;
    ASSERT_EQ(CopyImageRegionOut(&bmp, 0, &saved), VKB_OK);
    // The copy is painted into a mask 4 larger each way, and the expected mask is padded with
    // unset pixels. That shows the saved region stops at the bitmap's edge although the source
    // went past it.
    EXPECT_EQ(MaskOfRegion(saved, W + 4, H + 4), [&] {
      Mask m(W + 4, H + 4);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) m.set(x, y, want.at(x, y));
      return m;
    }());
    ASSERT_EQ(ClearImageRegion(&bmp), VKB_OK);
    ASSERT_EQ(SetImageRegionFromGdi(&bmp, nullptr, saved, 1), VKB_OK);
    // The copy is a plain GDI region until it is registered here; only then can the tracked delete
    // answer 1 for it.
    EXPECT_EQ(TrackResource(3, saved, __LINE__, __FILE__), 1);
    EXPECT_EQ(DeleteTrackedObject(saved, __LINE__, __FILE__), 1);
    EXPECT_EQ(MaskOfBitmap(&bmp), want);

    RECT bounds, box;
    ASSERT_EQ(ImageRegionBounds(&bmp, 0, &bounds), VKB_OK);
    ASSERT_EQ(ImageRegionBox(&bmp, 0, &box), VKB_OK);
    EXPECT_EQ(bounds.left, bmp.regionRuns->boundsLeft);
    EXPECT_EQ(bounds.bottom, bmp.regionRuns->boundsBottom);
    // The two box queries have to agree with each other as well as with the bounds stored in the
    // list.
    EXPECT_TRUE(EqualRect(&bounds, &box));
  }
  // Without a region the copy is an empty region.
  ClearImageRegion(&bmp);
  HRGN none = nullptr;
  // A missing region is copied out as an empty region, neither null nor the whole bitmap.
  // Restoring such a copy would therefore leave an empty region where there was none.
  ASSERT_EQ(CopyImageRegionOut(&bmp, 0, &none), VKB_OK);
  RECT box;
  EXPECT_EQ(GetRgnBox(none, &box), NULLREGION);
  DeleteObject(none);
}

TEST_F(Region, ScaledRestoreCoversDoubledArea) {
  HRGN src = CreateRectRgn(1, 2, 4, 5);
  // Both axes are doubled: columns [1, 4) become [2, 8) and rows [2, 5) become [4, 10). A zero in
  // the first field is refused below.
  ScaleRegionRecord twice{1, 2, 1, 2, 1, 0, 0};
  ASSERT_EQ(SetImageRegionFromGdi(&bmp, &twice, src, 1), VKB_OK);
  EXPECT_EQ(MaskOfBitmap(&bmp), RectMask(W, H, RECT{2, 4, 8, 10}));
  ScaleRegionRecord bad{0, 2, 1, 2, 1, 0, 0};
  EXPECT_EQ(SetImageRegionFromGdi(&bmp, &bad, src, 1), VKB_ERR_PARAM);
  EXPECT_EQ(SetImageRegionFromGdi(&bmp, nullptr, nullptr, 1), VKB_ERR_NULL);
  DeleteObject(src);
}

TEST_F(Region, CopiesBetweenBitmaps) {
  BitmapRecord small;
  MakeBitmap(small, 8, 6);
  RECT r{5, 3, 18, 12};
  ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &r, 1), VKB_OK);
  // The source rectangle {5, 3, 18, 12} meets the 8 by 6 destination in {5, 3, 8, 6}.
  ASSERT_EQ(CopyImageRegion(&small, &bmp, 0, 0), VKB_OK);  // clipped to the destination
  EXPECT_EQ(MaskOfBitmap(&small), RectMask(8, 6, RECT{5, 3, 8, 6}));

  RunList* copy = nullptr;
  ASSERT_EQ(CopyRegionRunList(&bmp, &copy), VKB_OK);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, bmp.regionRuns);
  EXPECT_EQ(MaskOfRunList(copy, W, H), MaskOfBitmap(&bmp));
  FreeRegionRunList(copy);

  ClearImageRegion(&bmp);
  // Copying from a bitmap without a region removes the region the destination had.
  ASSERT_EQ(CopyImageRegion(&small, &bmp, 0, 0), VKB_OK);
  EXPECT_EQ(ImageHasRegion(&small), 0);
  // A non-null marker that is not dereferenced: it shows that the call writes null itself when
  // there is no region to copy.
  copy = reinterpret_cast<RunList*>(1);
  ASSERT_EQ(CopyRegionRunList(&bmp, &copy), VKB_OK);
  EXPECT_EQ(copy, nullptr);
  FreeImageData(&small);
}

TEST_F(Region, Ellipse) {
  // A 9 x 7 box: pixel centres inside the inscribed ellipse.
  RECT r{2, 3, 11, 10};
  ASSERT_EQ(SetImageRegionEllipse(&bmp, nullptr, &r, 1), VKB_OK);
  Mask want(W, H);
  // Centre and radii of the box: (2 + 11) / 2 = 6.5 and (11 - 2) / 2 = 4.5 across, (3 + 10) / 2 =
  // 6.5 and (10 - 3) / 2 = 3.5 down. Column 2 of row 6 gives about 0.79 and is inside; the corner
  // at column 2, row 3 gives about 1.52 and is outside.
  const double cx = 6.5, cy = 6.5, rx = 4.5, ry = 3.5;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
      if (dx * dx + dy * dy <= 1.0) want.set(x, y);
    }
  EXPECT_EQ(MaskOfBitmap(&bmp), want);
  // Partly outside the bitmap: clipped; combine mode 6 gives the rest.
  RECT big{-10, -10, 10, 10};
  ASSERT_EQ(SetImageRegionEllipse(&bmp, nullptr, &big, 6), VKB_OK);
  EXPECT_EQ(IsPointInImageRegion(&bmp, 0, 0), 0);
  // The shape is a circle of radius 10 around the origin. The pixel centre (9.5, 9.5) is about
  // 13.4 away, so it belongs to the rest.
  EXPECT_EQ(IsPointInImageRegion(&bmp, 9, 9), 1);
  EXPECT_EQ(IsPointInImageRegion(&bmp, 13, 19), 1);
}

TEST_F(Region, Polygons) {
  // A square equals the rectangle; a pentagram's centre is a hole with the
  // even-odd rule and filled with the winding rule.
  const POINT square[] = {{3, 2}, {12, 2}, {12, 9}, {3, 9}};
  ASSERT_EQ(SetImageRegionPolygon(&bmp, nullptr, square, 4, 0, 1), VKB_OK);
  // The right and bottom edges are left out, as for a rectangle: columns 3 to 11 and rows 2 to 8.
  EXPECT_EQ(MaskOfBitmap(&bmp), RectMask(W, H, RECT{3, 2, 12, 9}));

  const POINT star[] = {{10, 0}, {16, 13}, {2, 5}, {18, 5}, {4, 13}};
  ASSERT_EQ(SetImageRegionPolygon(&bmp, nullptr, star, 5, VKP_FILL_ALTERNATE, 1), VKB_OK);
  // The outline goes around the centre twice, an even count, so the alternate rule leaves it out.
  // The arm tested next is enclosed once and stays in.
  EXPECT_EQ(IsPointInImageRegion(&bmp, 7, 10), 0) << MaskOfBitmap(&bmp);
  EXPECT_EQ(IsPointInImageRegion(&bmp, 3, 10), 1) << MaskOfBitmap(&bmp);
  uint32_t alt = 0, wind = 0;
  ImageRegionArea(&bmp, &alt);
  ASSERT_EQ(SetImageRegionPolygon(&bmp, nullptr, star, 5, VKP_FILL_WINDING, 1), VKB_OK);
  EXPECT_EQ(IsPointInImageRegion(&bmp, 7, 10), 1);
  ImageRegionArea(&bmp, &wind);
  // Both rules fill the arms, but only the winding rule adds the centre, so its area must be
  // larger.
  EXPECT_GT(wind, alt);

  // Mode 6: everything outside the square.
  ASSERT_EQ(SetImageRegionPolygon(&bmp, nullptr, square, 4, 0, 6), VKB_OK);
  Mask rest = RectMask(W, H, RECT{0, 0, W, H});
  rest.fillRect(3, 2, 12, 9, 0);
  EXPECT_EQ(MaskOfBitmap(&bmp), rest);
  EXPECT_EQ(SetImageRegionPolygon(&bmp, nullptr, square, 4, 2, 1), VKB_ERR_PARAM);
  EXPECT_EQ(SetImageRegionPolygon(&bmp, nullptr, nullptr, 4, 0, 1), VKB_ERR_NULL);
}

TEST_F(Region, MaskWhitePixels) {
  BitmapRecord mask;
  // The mask is smaller than the bitmap. Pixels the mask does not reach stay out of the region,
  // both here and with the swapped palette, where the inverse covers just 12 by 9.
  MakeBitmap(mask, 12, 9, 1);
  Mask want(W, H);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x)
      if ((x * 3 + y * 5) % 7 < 3) {
        ASSERT_EQ(WritePixelColor(&mask, y, x, 0xFFFFFF), VKB_OK);
        want.set(x, y);
      }
  ASSERT_EQ(SetImageRegionMask(&bmp, nullptr, &mask, 1), VKB_OK);
  EXPECT_EQ(MaskOfBitmap(&bmp), want);
  // A white-then-black palette: the zero bits are the white ones.
  std::swap(mask.paletteEntries[0], mask.paletteEntries[1]);
  ASSERT_EQ(SetImageRegionMask(&bmp, nullptr, &mask, 1), VKB_OK);
  Mask inverse(W, H);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 12; ++x) inverse.set(x, y, !want.at(x, y));
  EXPECT_EQ(MaskOfBitmap(&bmp), inverse);
  // With the flag off the mask counts as having no pixel data and is refused. The flag goes back
  // on before the free, since the data is still there.
  mask.stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(SetImageRegionMask(&bmp, nullptr, &mask, 1), VKB_ERR_NOTALLOC);
  mask.stateFlags |= VKB_STATE_ALLOCATED;
  FreeImageData(&mask);
}

TEST_F(Region, WandGrowsEightConnected) {
  // Dark pixels on white along a diagonal: 20 (seed), 20, 40 join (within 30
  // of 20, 8-connected); 60 does not and cuts off the 20 beyond it.
  BitmapRecord img;
  MakeBitmap(img, 10, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) WritePixelColor(&img, y, x, 0xFFFFFF);
  Mask want(10, 8);
  const int diag[] = {20, 20, 40, 60, 20};
  for (int i = 0; i < 5; ++i) {
    WritePixelColor(&img, 1 + i, 1 + i, RGB(diag[i], diag[i], diag[i]));
    if (i < 3) want.set(1 + i, 1 + i);
  }
  WritePixelColor(&img, 6, 8, RGB(20, 20, 20));  // apart
  // The tolerance is measured from the seed's colour, which gives 0 to 50 around 20 after the
  // lower end stops at 0. The 20 at (5, 5) has a matching colour but is reachable only through the
  // 60.
  ASSERT_EQ(SetImageRegionWand(&img, 1, 1, RGB(30, 30, 30), RGB(30, 30, 30), 1), VKB_OK);
  EXPECT_EQ(MaskOfBitmap(&img), want);

  // Mode 4 joins the lone pixel; a seed outside the bitmap is refused.
  ASSERT_EQ(SetImageRegionWand(&img, 8, 6, 0, 0, 4), VKB_OK);
  // The wand takes the column before the row, while WritePixelColor takes the row first: the lone
  // pixel written at row 6, column 8 is the seed 8, 6. Zero tolerance is enough to select it
  // alone.
  want.set(8, 6);
  EXPECT_EQ(MaskOfBitmap(&img), want);
  EXPECT_EQ(SetImageRegionWand(&img, 10, 0, 0, 0, 1), VKB_ERR_PARAM);
  FreeImageData(&img);
}

TEST_F(Region, WandToleranceForms) {
  struct Case {
    int bits;
    uint32_t lower, upper;
    int seed;
    std::vector<int> values;  // one row; the expected run from column 0
    // One past the last column of the run. In both cases column 3 is out of tolerance and column 4
    // would match again, so an end of 3 also shows that the wand does not jump over a gap.
    int expectEnd;
  };
  const Case cases[] = {
      // 24-bit: per-channel tolerance, only red may rise by 10.
      {24, 0, RGB(10, 0, 0), 0, {}, 3},
      // 16-bit grey with the 16-bit flag: tolerance 1000 on the samples.
      {16, VKP_WAND_TOL16 | 1000, VKP_WAND_TOL16 | 1000, 0, {5000, 5900, 4100, 3900, 5000}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    BitmapRecord img;
    MakeBitmap(img, 5, 1, c.bits);
    BeginImageAccess(&img, 0);
    if (c.bits == 24) {
      // B, G, R order: red +5, red +10, green +1, red +5.
      const uint8_t px[5][3] = {{50, 60, 70}, {50, 60, 75}, {50, 60, 80}, {50, 61, 70}, {50, 60, 75}};
      for (int x = 0; x < 5; ++x) memcpy(img.pixelData + 3 * x, px[x], 3);
    } else {
      // The image has a single row, so the samples can be written from pixelData on without a row
      // stride.
      uint16_t* p = reinterpret_cast<uint16_t*>(img.pixelData);
      for (int x = 0; x < 5; ++x) p[x] = uint16_t(c.values[x]);
    }
    EndImageAccess(&img, 0, 1);
    ASSERT_EQ(SetImageRegionWand(&img, c.seed, 0, c.lower, c.upper, 1), VKB_OK);
    EXPECT_EQ(MaskOfBitmap(&img), RectMask(5, 1, RECT{0, 0, c.expectEnd, 1}));
    FreeImageData(&img);
  }
}

TEST_F(Region, KernelValueRoundTrip) {
  HRGN rgn = CreateRectRgn(2, 3, 9, 7);
  HRGN hole = CreateRectRgn(4, 4, 5, 5);
  CombineRgn(rgn, rgn, hole, RGN_DIFF);
  uint32_t value = 0;
  ASSERT_EQ(RegionToKernelValue(rgn, &value, 0), VKB_OK);
  EXPECT_NE(value, 0u);
  EXPECT_LT(value, 0x80000000u);  // positive when sign-extended
  // A second copy is kept for comparison, because the region handed to the call is deleted before
  // the value is turned back.
  HRGN copy = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(copy, rgn, nullptr, RGN_COPY);
  // The value owns its own copy: the caller deletes the region at once.
  TrackResource(3, rgn, __LINE__, __FILE__);
  DeleteTrackedObject(rgn, __LINE__, __FILE__);
  HRGN back = nullptr;
  ASSERT_EQ(KernelValueToRegion(value, &back), VKB_OK);
  EXPECT_TRUE(EqualRgn(back, copy));
  DeleteObject(back);

  uint32_t second = 0;
  ASSERT_EQ(RegionToKernelValue(copy, &second, 0), VKB_OK);
  // The first value is still held here, so the second has to differ from it.
  EXPECT_NE(second, value);
  EXPECT_EQ(ReleaseKernelValue(value), VKB_OK);
  // A value can be released once. After that, releasing it again and turning it into a region are
  // both refused.
  EXPECT_EQ(ReleaseKernelValue(value), VKB_ERR_PARAM);
  EXPECT_EQ(KernelValueToRegion(value, &back), VKB_ERR_PARAM);
  uint32_t reused = 0;  // a slot used again gives a different value
  ASSERT_EQ(RegionToKernelValue(copy, &reused, 0), VKB_OK);
  EXPECT_NE(reused, value);
  EXPECT_EQ(ReleaseKernelValue(reused), VKB_OK);
  EXPECT_EQ(ReleaseKernelValue(second), VKB_OK);
  EXPECT_EQ(RegionToKernelValue(nullptr, &value, 0), VKB_ERR_NULL);
  DeleteObject(copy);
  DeleteObject(hole);
}

TEST_F(Region, MemoryFailuresKeepTheRegion) {
  // Every allocation of a join failing in turn: either the join is complete
  // or it answers -1 with the old region in place (and nothing leaked).
  RECT a{1, 1, 9, 9}, b{5, 0, 15, 12};
  ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &a, 1), VKB_OK);
  const Mask before = MaskOfBitmap(&bmp);
  Mask joined = before;
  joined.fillRect(5, 0, 15, 12);
  int failures = 0;
  // Allocation n of the join fails; once n is beyond the allocations the join makes, it succeeds.
  // The injection is switched off before the checks so that it cannot hit their own calls.
  for (long n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
    int rc = SetImageRegionRect(&bmp, nullptr, &b, 4);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    if (rc == VKB_OK) {
      EXPECT_EQ(MaskOfBitmap(&bmp), joined);
      // Puts the first rectangle back so that the next round starts from the same region. After a
      // failure this is not needed, as the region must be unchanged.
      ASSERT_EQ(SetImageRegionRect(&bmp, nullptr, &a, 1), VKB_OK);
    } else {
      ++failures;
      EXPECT_EQ(rc, VKB_ERR_FAIL);
      EXPECT_EQ(MaskOfBitmap(&bmp), before);
    }
  }
  // Guards against a loop in which no injected failure took effect and the failure branch was not
  // tested.
  EXPECT_GT(failures, 0);
}

TEST_F(Region, ColourSetters) {
  // 24-bit: pure white, light grey, a colour within a range on red only.
  BitmapRecord img;
  MakeBitmap(img, 4, 1, 24);
  const COLORREF px[4] = {0xFFFFFF, RGB(210, 210, 210), RGB(250, 100, 100), RGB(199, 230, 230)};
  for (int x = 0; x < 4; ++x) WritePixelColor(&img, 0, x, px[x]);
  struct Case { COLORREF lo, hi; int want[4]; };
  // A pixel is in range only when all three channels are. The last pixel misses 0xC8C8C8 by one,
  // with red 199 against 200, and the third passes the last range with 250, 100, 100 inside 240 to
  // 255 and 0 to 110 twice.
  const Case cases[] = {
      {0xFFFFFF, 0xFFFFFF, {1, 0, 0, 0}},
      {0xC8C8C8, 0xFFFFFF, {1, 1, 0, 0}},
      {RGB(240, 0, 0), RGB(255, 110, 110), {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(SetImageRegionColorRange(&img, c.lo, c.hi, 1), VKB_OK);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(IsPointInImageRegion(&img, 0, x), c.want[x]) << x;
  }
  ASSERT_EQ(SetImageRegionColor(&img, RGB(250, 100, 100), 1), VKB_OK);
  EXPECT_EQ(MaskOfBitmap(&img), RectMask(4, 1, RECT{2, 0, 3, 1}));
  FreeImageData(&img);
}

TEST_F(Region, MaskImageRoundTrip) {
  std::mt19937 rng(3);
  Mask want;
  HRGN src = RandomRegion(rng, W, H, 6, want);
  ASSERT_EQ(SetImageRegionFromGdi(&bmp, nullptr, src, 1), VKB_OK);
  DeleteObject(src);
  BitmapRecord mask;
  ASSERT_EQ(CreateRegionMaskImage(&bmp, &mask), VKB_OK);
  EXPECT_EQ(mask.bitDepth, 1);
  // The region is removed first, so what is read back at the end can come only from the mask
  // image.
  ClearImageRegion(&bmp);
  ASSERT_EQ(SetImageRegionMask(&bmp, nullptr, &mask, 1), VKB_OK);
  EXPECT_EQ(MaskOfBitmap(&bmp), want);
  FreeImageData(&mask);
}

}  // namespace
}  // namespace vkpaint_test
