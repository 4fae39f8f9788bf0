// Orientation: view changes, view turns, quarter turns, mirror and flip,
// with the region following the pixels.
#include <gtest/gtest.h>

#include "ops_fixtures.h"

using namespace opsfx;

namespace {

// Displayed picture of a stored bitmap by the TIFF orientation meanings:
// D(y, x) = S(...) per view, written out independently of the library.
std::vector<uint64_t> displayed(const std::vector<uint64_t>& s, int W, int H, int view, int* dw, int* dh) {
  // Views 5 to 8 exchange rows and columns, so the displayed size is the stored size with its
  // sides swapped.
  const bool t = view >= 5;
  *dw = t ? H : W;
  *dh = t ? W : H;
  std::vector<uint64_t> d;
  for (int y = 0; y < *dh; ++y)
    for (int x = 0; x < *dw; ++x) {
      // Each displayed pixel looks up its stored one. For a 4 x 3 bitmap in view 6, D(0, 0) is
      // S(2, 0) and D(3, 2) is S(0, 3). A view outside 1 to 8 matches no case and repeats S(0, 0).
      int sy = 0, sx = 0;
      switch (view) {
        case 1: sy = y; sx = x; break;
        case 2: sy = y; sx = W - 1 - x; break;
        case 3: sy = H - 1 - y; sx = W - 1 - x; break;
        case 4: sy = H - 1 - y; sx = x; break;
        case 5: sy = x; sx = y; break;
        case 6: sy = H - 1 - x; sx = y; break;
        case 7: sy = H - 1 - x; sx = W - 1 - y; break;
        case 8: sy = x; sx = W - 1 - y; break;
      }
      d.push_back(s[(size_t)sy * W + sx]);
    }
  return d;
}

std::vector<uint64_t> displayedOf(const BitmapRecord* b, int* dw, int* dh) {
  // Uses the bitmap's own size and view code, so equal results before and after a call mean that
  // pixels, size and code changed in step.
  return displayed(samples(b), b->pixelWidth, b->pixelHeight, b->viewCode, dw, dh);
}

// The region as a "sample" picture, displayed the same way.
std::vector<uint64_t> displayedRegion(const BitmapRecord* b) {
  // The mask bytes are widened to the sample type so that the same mapping serves pixels and
  // region. A region that did not follow the pixels then shows as a difference.
  std::vector<uint8_t> m = regionPixels(b);
  std::vector<uint64_t> v(m.begin(), m.end());
  int dw, dh;
  return displayed(v, b->pixelWidth, b->pixelHeight, b->viewCode, &dw, &dh);
}

}  // namespace

TEST(OpsOrientation, EveryViewToOneAndBackIsExact) {
  for (int bits : {1, 4, 8, 12, 24, 48}) {
    for (int view = 1; view <= 8; ++view) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " view " << view);
      Bmp b;
      // Eleven pixels do not fill whole bytes at 1 bit, and the unequal sides expose swapped width
      // and height.
      ASSERT_EQ(makePattern(b, 11, 3, bits, view), VKB_OK);
      addRegion(b);
      const Snapshot before(b.get());
      int dw, dh;
      const auto pic = displayedOf(b.get(), &dw, &dh);
      const auto reg = displayedRegion(b.get());

      ASSERT_EQ(ChangeBitmapOrientation(nullptr, b.get(), VKB_BITMAP_RECORD_SIZE, 1), VKB_OK);
      EXPECT_EQ(b->viewCode, 1);
      EXPECT_EQ(b->pixelWidth, dw);
      EXPECT_EQ(b->pixelHeight, dh);
      // The two resolutions belong to the axes: when a view from 5 to 8 is made upright, width and
      // height trade places, and so do 300 and 200.
      EXPECT_EQ(b->dpiX, view >= 5 ? 200 : 300);
      int w2, h2;
      EXPECT_EQ(displayedOf(b.get(), &w2, &h2), pic);
      EXPECT_EQ(displayedRegion(b.get()), reg);

      // Source and destination are the same record, so this converts in place. Going back to the
      // first view must restore everything the snapshot holds, not just the displayed picture.
      ASSERT_EQ(CopyWithOrientation(b.get(), b.get(), VKB_BITMAP_RECORD_SIZE, view, 0), VKB_OK);
      EXPECT_TRUE(Snapshot(b.get()) == before);
    }
  }
}

TEST(OpsOrientation, CopyIntoNewRecordLeavesSourceAlone) {
  Bmp b, c;
  ASSERT_EQ(makePattern(b, 7, 4, 8, 1), VKB_OK);
  addRegion(b);
  const Snapshot before(b.get());
  ASSERT_EQ(CopyWithOrientation(c.get(), b.get(), VKB_BITMAP_RECORD_SIZE, 6, 0x3F), VKB_OK);
  EXPECT_TRUE(Snapshot(b.get()) == before);
  EXPECT_EQ(c->viewCode, 6);
  // The 7 x 4 page is shown 7 wide, and view 6 displays stored columns as rows, so the copy is
  // stored 4 wide and 7 high.
  EXPECT_EQ(c->pixelWidth, 4);
  int w1, h1, w2, h2;
  EXPECT_EQ(displayedOf(c.get(), &w1, &h1), displayedOf(b.get(), &w2, &h2));
  EXPECT_EQ(displayedRegion(c.get()), displayedRegion(b.get()));
  EXPECT_NE(c->pixelData, b->pixelData);
}

TEST(OpsOrientation, TurnImageViewKeepsPictureAndNegationRestores) {
  for (int bits : {1, 8, 24}) {
    for (int view = 1; view <= 8; ++view) {
      for (int angle : {90, -90, 270, -270}) {
        SCOPED_TRACE(testing::Message() << "bits " << bits << " view " << view << " angle " << angle);
        Bmp b;
        ASSERT_EQ(makePattern(b, 5, 3, bits, view), VKB_OK);
        addRegion(b);
        const Snapshot before(b.get());
        int dw, dh, w2, h2;
        const auto pic = displayedOf(b.get(), &dw, &dh);
        const auto reg = displayedRegion(b.get());
        // The stored data turn while the view code changes to make up for it, so the displayed
        // picture and region stay as they were.
        ASSERT_EQ(TurnImageView(b.get(), angle), VKB_OK);
        // A quarter turn swaps the stored axes, so a view that exchanged rows and columns has to
        // become one that does not.
        if (view >= 5) {
          EXPECT_GE(b->viewCode, 1);
          EXPECT_LE(b->viewCode, 4);
        }
        EXPECT_EQ(displayedOf(b.get(), &w2, &h2), pic);
        EXPECT_EQ(displayedRegion(b.get()), reg);
        ASSERT_EQ(TurnImageView(b.get(), -angle), VKB_OK);
        EXPECT_TRUE(Snapshot(b.get()) == before);
      }
    }
  }
  Bmp b;
  ASSERT_EQ(makePattern(b, 5, 3, 8, 6), VKB_OK);
  // Half turns are refused; only odd multiples of 90 degrees are accepted above.
  EXPECT_EQ(TurnImageView(b.get(), 180), VKB_ERR_PARAM);
}

TEST(OpsOrientation, TurnImageViewClockwiseSense) {
  // 90 turns the stored data clockwise: new(r, c) = old(H-1-c, r).
  Bmp b;
  ASSERT_EQ(makePattern(b, 3, 2, 8, 6), VKB_OK);
  const auto old = samples(b.get());
  ASSERT_EQ(TurnImageView(b.get(), 90), VKB_OK);
  ASSERT_EQ(b->pixelWidth, 2);
  const auto now = samples(b.get());
  // H is 2, so the old row is 1 - c: new (0, 0) is old (1, 0), the bottom left pixel, and new (0,
  // 1) is old (0, 0).
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(now[(size_t)r * 2 + c], old[(size_t)(1 - c) * 3 + r]);
  EXPECT_EQ(b->viewCode, 1);  // view 6 shows exactly the clockwise turn
}

TEST(OpsOrientation, QuarterTurnDirectionZeroMapping) {
  // 3 x 2 view-1 page: turned(r, c) = page(c, W-1-r), a 2 x 3 result.
  Bmp b;
  ASSERT_EQ(CreateImage(b.get(), VKB_BITMAP_RECORD_SIZE, 1, 3, 2, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  setSamples(b.get(), {1, 2, 3, 4, 5, 6});
  // One list of half-open pairs per row: {2, 3} marks column 2 alone, and the empty list leaves
  // row 1 without a region.
  b->regionRuns = RunListFromRows(0, {{2, 3}, {}});  // page pixel (0, 2)
  ASSERT_EQ(RotateImageQuarter(b.get(), 0, 0, 0), VKB_OK);
  EXPECT_EQ(b->pixelWidth, 2);
  EXPECT_EQ(b->pixelHeight, 3);
  EXPECT_EQ(b->viewCode, 1);
  // The page is 1 2 3 over 4 5 6. Its last column, 3 6, becomes the first row, so direction 0
  // turns counter-clockwise. The marked pixel held the 3 and moves with it to (0, 0).
  EXPECT_EQ(samples(b.get()), (std::vector<uint64_t>{3, 6, 2, 5, 1, 4}));
  EXPECT_EQ(regionPixels(b.get()), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0}));
  ASSERT_EQ(RotateImageQuarter(b.get(), 1, 0, 0), VKB_OK);
  EXPECT_EQ(samples(b.get()), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(regionPixels(b.get()), (std::vector<uint8_t>{0, 0, 1, 0, 0, 0}));
}

TEST(OpsOrientation, QuarterTurnsTurnTheDisplayedPictureInEveryView) {
  for (int bits : {1, 12, 24}) {
    for (int view = 1; view <= 8; ++view) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " view " << view);
      Bmp b;
      ASSERT_EQ(makePattern(b, 5, 3, bits, view), VKB_OK);
      addRegion(b);
      const Snapshot before(b.get());
      int dw, dh, w2, h2;
      const auto pic = displayedOf(b.get(), &dw, &dh);
      ASSERT_EQ(RotateImageQuarter(b.get(), 0, 0, 0), VKB_OK);
      // Unlike TurnImageView, this keeps the view code and turns what is seen. In mirrored views
      // the stored data must therefore turn the other way.
      EXPECT_EQ(b->viewCode, view);
      const auto turned = displayedOf(b.get(), &w2, &h2);
      ASSERT_EQ(w2, dh);
      // Row r of the turned picture is column dw - 1 - r of the old one, read downwards. In view 1
      // with dw = 5, turned (0, 0) is the old top right pixel (0, 4).
      for (int r = 0; r < h2; ++r)
        for (int c = 0; c < w2; ++c)
          EXPECT_EQ(turned[(size_t)r * w2 + c], pic[(size_t)c * dw + (dw - 1 - r)]);
      ASSERT_EQ(RotateImageQuarter(b.get(), 1, 0, 0), VKB_OK);
      EXPECT_TRUE(Snapshot(b.get()) == before);
    }
  }
}

TEST(OpsOrientation, MirrorAndFlipMoveStoredPixelsAndRegion) {
  Bmp b;
  // At 1 bit a row of nine pixels takes one full byte and one bit of the next, so mirroring cannot
  // be done by reversing whole bytes.
  ASSERT_EQ(makePattern(b, 9, 4, 1), VKB_OK);
  addRegion(b);
  const Snapshot before(b.get());
  const auto s = samples(b.get());
  const auto m = regionPixels(b.get());
  ASSERT_EQ(MirrorImage(b.get()), VKB_OK);
  const auto s2 = samples(b.get());
  const auto m2 = regionPixels(b.get());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(s2[(size_t)y * 9 + x], s[(size_t)y * 9 + 8 - x]);
      EXPECT_EQ(m2[(size_t)y * 9 + x], m[(size_t)y * 9 + 8 - x]);
    }
  ASSERT_EQ(MirrorImage(b.get()), VKB_OK);
  EXPECT_TRUE(Snapshot(b.get()) == before);
  // The second mirroring has restored the page, so the flipped rows can be compared with the
  // samples read at the start.
  ASSERT_EQ(FlipImageVertically(b.get()), VKB_OK);
  const auto s3 = samples(b.get());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(s3[(size_t)y * 9 + x], s[(size_t)(3 - y) * 9 + x]);
  ASSERT_EQ(FlipImageVertically(b.get()), VKB_OK);
  EXPECT_TRUE(Snapshot(b.get()) == before);
}

TEST(OpsOrientation, RowStoreBitmapsTurnToo) {
  Bmp b;
  ASSERT_EQ(makePattern(b, 6, 3, 24, 5, VKB_KIND_ROWSTORE), VKB_OK);
  const Snapshot before(b.get());
  // Passing the record itself or null as the first argument both convert in place; the call below
  // uses null. The row-store state must survive the conversion.
  ASSERT_EQ(ChangeBitmapOrientation(b.get(), b.get(), VKB_BITMAP_RECORD_SIZE, 1), VKB_OK);
  EXPECT_TRUE(b->stateFlags & VKB_STATE_ROWMASK);
  ASSERT_EQ(ChangeBitmapOrientation(nullptr, b.get(), VKB_BITMAP_RECORD_SIZE, 5), VKB_OK);
  EXPECT_TRUE(Snapshot(b.get()) == before);
}

TEST(OpsOrientation, ArgumentErrors) {
  Bmp b;
  ASSERT_EQ(makePattern(b, 4, 3, 8), VKB_OK);
  // 100 bytes is shorter than even the older 176-byte record.
  EXPECT_EQ(ChangeBitmapOrientation(nullptr, b.get(), 100, 1), VKB_ERR_SIZE);
  EXPECT_EQ(ChangeBitmapOrientation(nullptr, b.get(), VKB_BITMAP_RECORD_SIZE, 9), VKB_ERR_PARAM);
  EXPECT_EQ(ChangeBitmapOrientation(nullptr, nullptr, VKB_BITMAP_RECORD_SIZE, 1), VKB_ERR_NOBITMAP);
  EXPECT_EQ(RotateImageQuarter(b.get(), 2, 0, 0), VKB_ERR_PARAM);
  BitmapRecord empty{};
  // With a valid record size the refusal must come from the missing pixels, not from the size
  // check.
  empty.recordSize = VKB_BITMAP_RECORD_SIZE;
  EXPECT_EQ(MirrorImage(&empty), VKB_ERR_NOBITMAP);
}

TEST(OpsOrientation, PointAndRectangleMapping) {
  // A 4 x 3 stored bitmap in view 6 is displayed 3 wide, 4 high:
  // D(y, x) = S(H-1-x, y).
  struct Case { int view; POINT in; POINT out; };
  // Points go from displayed to stored coordinates, with the stored size passed in. In view 5 the
  // displayed x = 2, y = 1 becomes x = 1, y = 2; in view 7 the origin lands on the far corner (3,
  // 2).
  const Case cases[] = {
      {1, {1, 2}, {1, 2}}, {2, {0, 0}, {3, 0}}, {3, {0, 0}, {3, 2}}, {5, {2, 1}, {1, 2}},
      {6, {0, 0}, {0, 2}}, {7, {0, 0}, {3, 2}}, {8, {0, 0}, {3, 0}},
  };
  for (const Case& c : cases) {
    POINT p = c.in;
    ASSERT_EQ(ConvertPointByView(&p, c.view, 4, 3), VKB_OK);
    EXPECT_EQ(p.x, c.out.x) << c.view;
    EXPECT_EQ(p.y, c.out.y) << c.view;
  }
  Bmp b;
  ASSERT_EQ(makePattern(b, 4, 3, 8, 6), VKB_OK);
  RECT r{0, 0, 2, 1};  // displayed pixels (0,0) and (0,1) -> stored (2,0), (1,0)
  ASSERT_EQ(AdjustRectForView(b.get(), &r), VKB_OK);
  // Right and bottom are exclusive. Displayed left maps to the lower stored row, 2, and the next
  // pixel to row 1, so the edges have to be put in order again to give rows 1 to 3 and not an
  // inverted rectangle.
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 1);
  EXPECT_EQ(r.top, 1);
  EXPECT_EQ(r.bottom, 3);
  // The opposite direction: the stored rectangle must come back as the displayed one it was made
  // from.
  ASSERT_EQ(MapRectToView(b.get(), 0, &r), VKB_OK);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, 2);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.bottom, 1);
}

TEST(OpsOrientation, OlderRecordsAreWrittenOnlyWithinTheirSize) {
  // A 176-byte record: nothing past its end may be touched.
  BitmapRecord r;
  std::memset(&r, 0xA5, sizeof r);
  ASSERT_EQ(CreateImage(&r, VKB_BITMAP_RECORD_SIZE_OLD, 1, 6, 4, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  // The tail is filled again after creation, so the final check covers the three operations that
  // follow. They change the orientation, the depth and the size, and so rewrite much of the
  // record.
  std::memset(reinterpret_cast<uint8_t*>(&r) + VKB_BITMAP_RECORD_SIZE_OLD, 0xA5,
              sizeof r - VKB_BITMAP_RECORD_SIZE_OLD);
  ASSERT_EQ(ChangeBitmapOrientation(nullptr, &r, VKB_BITMAP_RECORD_SIZE_OLD, 7), VKB_OK);
  ASSERT_EQ(ChangeBitsPerPixel(&r, &r, VKB_BITMAP_RECORD_SIZE_OLD, 24, 1, 0, nullptr, 0, 0, 0), VKB_OK);
  ASSERT_EQ(RotateImage(&r, 1500, 1, 0), VKB_OK);
  EXPECT_EQ(r.recordSize, VKB_BITMAP_RECORD_SIZE_OLD);
  const uint8_t* tail = reinterpret_cast<const uint8_t*>(&r) + VKB_BITMAP_RECORD_SIZE_OLD;
  // Any byte past the older size that is no longer 0xA5 means that an operation wrote the record
  // at its full current size.
  for (size_t i = 0; i < sizeof r - VKB_BITMAP_RECORD_SIZE_OLD; ++i) ASSERT_EQ(tail[i], 0xA5) << i;
  FreeImageData(&r);
}
