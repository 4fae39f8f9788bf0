// Rotation, resampling, cropping, filling, progress and failure paths of
// the image operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "ops_fixtures.h"

using namespace opsfx;

namespace {

// Record size handed to the calls below that take one; the older, shorter size has a test of its
// own among the orientation tests.
constexpr uint32_t kSize = VKB_BITMAP_RECORD_SIZE;

// Shared state between a test and its callback. A stopAt of 0 never stops the work, because the
// count is raised to at least 1 before it is compared.
struct CallbackScript {
  int calls = 0;
  int stopAt = 0;  // answer 0 on this call (1-based), 1 otherwise
  int last = -1;
};

int VKAPI scripted(int percent, void* data) {
  auto* s = static_cast<CallbackScript*>(data);
  s->last = percent;
  // The count goes up before the comparison, which makes stopAt 1-based: with stopAt 3 the answers
  // run 1, 1, 0. Later calls would get 1 again, so a test that expects calls == 3 also proves that
  // nothing was reported after the stop.
  return ++s->calls == s->stopAt ? 0 : 1;
}

// Installs a status callback for the scope.
struct CallbackScope {
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  // The previous callback and its data are saved here and put back by the destructor, which also
  // runs when a failed ASSERT leaves the test early. Declare the script before the scope: locals
  // die in reverse order, so the callback is removed while its script still exists.
  explicit CallbackScope(CallbackScript* s) { SwapStatusCallback(scripted, s, &old, &oldData); }
  ~CallbackScope() { SwapStatusCallback(old, oldData, nullptr, nullptr); }
};

}  // namespace

// Angles are in hundredths of a degree. Each multiple of 90 degrees must give the same samples as
// repeated RotateImageQuarter calls, so no interpolation may blur a pixel.
TEST(OpsGeometry, QuarterAnglesAreExactPixelMoves) {
  for (int bits : {1, 8}) {
    for (int angle : {0, 9000, 18000, 27000, -9000, 36000}) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " angle " << angle);
      // Turned size (kind 1) on a non-square page against quarter turns:
      // clockwise is direction 1.
      Bmp b, q;
      ASSERT_EQ(makePattern(b, 7, 3, bits), VKB_OK);
      ASSERT_EQ(DuplicateImage(q.get(), b.get(), kSize), VKB_OK);
      ASSERT_EQ(RotateImage(b.get(), angle, 1, 0), VKB_OK);
      // Brings the angle to 0..3 clockwise quarter turns. The remainder keeps the sign of the
      // dividend in C++, hence the added 4: -9000 gives -1, then 3, then 3, while 36000 gives 4,
      // then 0.
      int quarters = ((angle / 9000) % 4 + 4) % 4;
      for (int i = 0; i < quarters; ++i) ASSERT_EQ(RotateImageQuarter(q.get(), 1, 0, 0), VKB_OK);
      EXPECT_EQ(b->pixelWidth, q->pixelWidth);
      EXPECT_EQ(samples(b.get()), samples(q.get()));
      // Kept size on a square page, every interpolation kind.
      for (uint32_t kind : {0u, 2u, 4u}) {
        // The page has to be square here: with the size kept, a quarter turn of a 7 x 3 page would
        // push pixels off the edge, and the result could not match RotateImageQuarter, which swaps
        // width and height.
        Bmp s, t;
        ASSERT_EQ(makePattern(s, 5, 5, bits), VKB_OK);
        ASSERT_EQ(DuplicateImage(t.get(), s.get(), kSize), VKB_OK);
        ASSERT_EQ(RotateImage(s.get(), angle, kind, 0xFFFFFF), VKB_OK);
        for (int i = 0; i < quarters; ++i) ASSERT_EQ(RotateImageQuarter(t.get(), 1, 0, 0), VKB_OK);
        EXPECT_EQ(samples(s.get()), samples(t.get())) << kind;
      }
    }
  }
}

TEST(OpsGeometry, RotationSenseSizeAndFill) {
  // A single dark pixel right of the centre goes below it at +90 degrees
  // with the size kept (the general path on a non-square page).
  Bmp b;
  // On a 9 x 7 page the centre is row 3, column 4. The dark pixel sits at column 6, two to the
  // right, so a clockwise quarter turn puts it two below, at row 5, column 4.
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 9, 7, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  ASSERT_EQ(FillImage(b.get(), 0xFFFFFF), VKB_OK);
  ASSERT_EQ(WritePixelColor(b.get(), 3, 6, 0), VKB_OK);  // row 3 is the centre row
  ASSERT_EQ(RotateImage(b.get(), 9000, 0, RGB(100, 100, 100)), VKB_OK);
  EXPECT_EQ(b->pixelWidth, 9);
  EXPECT_EQ(ReadPixelColor(b.get(), 5, 4), 0u);
  // The turned 9 x 7 picture is 7 wide and centred in 9 columns, so it covers columns 1 to 7.
  // Columns 0 and 8 have no source and take the fill colour.
  EXPECT_EQ(ReadPixelColor(b.get(), 0, 0), RGB(100, 100, 100));  // uncovered corner

  // 45 degrees with the turned size: the bounding box, corners filled.
  Bmp c;
  ASSERT_EQ(CreateImage(c.get(), kSize, 1, 20, 10, 24, 1, nullptr, 1, nullptr, 0), VKB_OK);
  ASSERT_EQ(FillImage(c.get(), RGB(0, 0, 255)), VKB_OK);
  // Bit 1 asks for the turned size and bit 2 for bilinear interpolation. The bounding box of 20 x
  // 10 at 45 degrees measures (20 + 10) * 0.7071 = 21.2 on both sides, which rounds up to 22.
  ASSERT_EQ(RotateImage(c.get(), 4500, 1 | 2, RGB(0, 255, 0)), VKB_OK);
  EXPECT_EQ(c->pixelWidth, 22);
  EXPECT_EQ(c->pixelHeight, 22);
  EXPECT_EQ(ReadPixelColor(c.get(), 0, 0), RGB(0, 255, 0));
  EXPECT_EQ(ReadPixelColor(c.get(), 11, 11), RGB(0, 0, 255));

  // 1-bit: the fill maps to the nearest palette entry.
  Bmp one;
  ASSERT_EQ(CreateImage(one.get(), kSize, 1, 16, 16, 1, 0, nullptr, 1, nullptr, 0), VKB_OK);
  // Ten degrees with the size kept leaves the corners uncovered, so sample 0 shows the fill. The
  // light grey 250 is nearer to white than to black and becomes index 1.
  ASSERT_EQ(RotateImage(one.get(), 1000, 4, RGB(250, 250, 250)), VKB_OK);
  EXPECT_EQ(samples(one.get())[0], 1u);
}

// Both bitmaps show the same picture, one stored plainly and one mirrored. Turning each by 20
// degrees and bringing the second back to view 1 must give equal samples, which works only if the
// rotation takes the view code into account.
TEST(OpsGeometry, MirroredViewsTurnTheDisplayedPictureClockwise) {
  // In view 2 the stored data turn the other way round.
  Bmp v1, v2;
  ASSERT_EQ(makePattern(v1, 6, 6, 8, 1), VKB_OK);
  ASSERT_EQ(DuplicateImage(v2.get(), v1.get(), kSize), VKB_OK);
  ASSERT_EQ(ChangeBitmapOrientation(nullptr, v2.get(), kSize, 2), VKB_OK);
  ASSERT_EQ(RotateImage(v1.get(), 2000, 0, 0), VKB_OK);
  ASSERT_EQ(RotateImage(v2.get(), 2000, 0, 0), VKB_OK);
  // Samples are compared as stored, so the mirrored copy has to return to view 1 first; otherwise
  // even a correct turn would differ by the mirroring.
  ASSERT_EQ(ChangeBitmapOrientation(nullptr, v2.get(), kSize, 1), VKB_OK);
  EXPECT_EQ(samples(v2.get()), samples(v1.get()));
}

TEST(OpsGeometry, ProgressAndStoppingLeaveTheBitmapAlone) {
  Bmp b;
  ASSERT_EQ(makePattern(b, 40, 30, 8), VKB_OK);
  addRegion(b);
  // Taken after the region is added, so the comparisons cover the region as well as the pixels.
  // The three stopped operations share this one snapshot, since each must leave the bitmap as it
  // found it.
  const Snapshot before(b.get());
  {
    CallbackScript s{0, 3, -1};
    CallbackScope scope(&s);
    // A stop is reported as 0, which is not VKB_OK. The result must therefore not be written into
    // the bitmap before the last progress call that can still refuse it.
    EXPECT_EQ(RotateImageWithProgress(b.get(), 1234, 2, 0, 67, 100, 20.0f, 15.0f), 0);
    EXPECT_EQ(s.calls, 3);
    EXPECT_TRUE(Snapshot(b.get()) == before);
  }
  {
    CallbackScript s{0, 2, -1};
    CallbackScope scope(&s);
    // The plain call takes no progress arguments but still asks the installed callback, and it can
    // be stopped in the same way.
    EXPECT_EQ(RotateImage(b.get(), 500, 1, 0), 0);
    EXPECT_TRUE(Snapshot(b.get()) == before);
  }
  {
    CallbackScript s{0, 2, -1};
    CallbackScope scope(&s);
    EXPECT_EQ(RotateImageQuarter(b.get(), 0, 40, 49), 0);
    EXPECT_TRUE(Snapshot(b.get()) == before);
  }
  {
    // With stopAt 0 the same rotation runs to its end. This shows that the earlier zeros came from
    // the callback and not from the arguments, and that the last percentage reported is the end of
    // the requested range, 100.
    CallbackScript s{0, 0, -1};
    CallbackScope scope(&s);
    ASSERT_EQ(RotateImageWithProgress(b.get(), 1234, 2, 0, 67, 100, 0.0f, 0.0f), VKB_OK);
    EXPECT_GT(s.calls, 2);
    EXPECT_EQ(s.last, 100);
  }
}

TEST(OpsGeometry, ResizeMethods) {
  struct Case { int method; int w, h; };
  // Enlarging, reducing and mixed targets for an 8 x 6 page; method 5 to 17 x 3, for instance,
  // stretches the width while it halves the height.
  const Case cases[] = {{0, 13, 7}, {1, 3, 2}, {2, 20, 11}, {4, 9, 19}, {3, 5, 5}, {5, 17, 3}};
  for (int bits : {1, 8, 12, 16, 24, 48}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "bits " << bits << " method " << c.method);
      // A constant page stays constant whatever the kernel.
      Bmp b;
      ASSERT_EQ(CreateImage(b.get(), kSize, 1, 8, 6, bits, bits >= 24 ? 1 : bits > 8 ? 2 : 0, nullptr, 1, nullptr, 0),
                VKB_OK);
      // White gives 1-bit pages sample 1, so a result left at all zeros would not pass for a
      // constant page.
      ASSERT_EQ(FillImage(b.get(), bits == 1 ? 0xFFFFFF : RGB(90, 90, 90)), VKB_OK);
      // The stored value of the grey depends on depth and palette, so it is read back instead of
      // being worked out. Kernel weights that do not sum to exactly one, also at the page edges,
      // would shift it.
      const uint64_t v = samples(b.get())[0];
      addRegion(b);
      ASSERT_EQ(ResizeImage(b.get(), c.w, c.h, c.method), VKB_OK);
      EXPECT_EQ(b->pixelWidth, c.w);
      EXPECT_EQ(b->pixelHeight, c.h);
      // A resize drops the region: the run list added above must be gone, not scaled.
      EXPECT_EQ(b->regionRuns, nullptr);
      for (uint64_t s : samples(b.get())) ASSERT_EQ(s, v);
    }
  }
  // Nearest doubling replicates; area halving averages.
  Bmp n;
  // The three resizes below work on the same bitmap in turn. Doubling 10, 200 gives two rows of 10
  // 10 200 200; area reduction then averages equal 2 x 2 blocks back to 10, 200; the last step
  // gives (10 + 200) / 2 = 105.
  ASSERT_EQ(CreateImage(n.get(), kSize, 1, 2, 1, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  setSamples(n.get(), {10, 200});
  ASSERT_EQ(ResizeImage(n.get(), 4, 2, 0), VKB_OK);
  EXPECT_EQ(samples(n.get()), (std::vector<uint64_t>{10, 10, 200, 200, 10, 10, 200, 200}));
  ASSERT_EQ(ResizeImage(n.get(), 2, 1, 1), VKB_OK);
  EXPECT_EQ(samples(n.get()), (std::vector<uint64_t>{10, 200}));
  ASSERT_EQ(ResizeImage(n.get(), 1, 1, 1), VKB_OK);
  EXPECT_EQ(samples(n.get()), (std::vector<uint64_t>{105}));
  // 1 bit with bit 0: averaged then thresholded.
  Bmp one;
  ASSERT_EQ(CreateImage(one.get(), kSize, 1, 4, 1, 1, 0, nullptr, 1, nullptr, 0), VKB_OK);
  // Three of the four pixels are set, so the average is 0.75 and the threshold makes it 1.
  setSamples(one.get(), {1, 1, 1, 0});
  ASSERT_EQ(ResizeImage(one.get(), 1, 1, 3), VKB_OK);
  EXPECT_EQ(samples(one.get()), (std::vector<uint64_t>{1}));
}

// Grey bytes take a row loop of their own; 12-bit grey holding the same
// values goes through the general one, which must give the same samples
// (up to the byte clamp: cubic lobes overshoot).
TEST(OpsGeometry, ByteRowsResampleLikeTheGeneralLoop) {
  std::vector<uint64_t> values(37 * 23);
  uint32_t seed = 5;
  // A linear congruential generator with a fixed seed, so each run sees the same page. The
  // unsigned product wraps by definition, and the shift keeps the top byte, giving values 0 to 255
  // that fit both depths.
  for (auto& v : values) v = (seed = seed * 1103515245u + 12345u) >> 24;
  struct Size { int w, h; };
  for (int method : {1, 2, 3, 4, 5})
    for (Size z : {Size{90, 61}, Size{11, 9}, Size{36, 24}}) {
      SCOPED_TRACE(testing::Message() << "method " << method << " " << z.w << " x " << z.h);
      Bmp a, b;
      ASSERT_EQ(CreateImage(a.get(), kSize, 1, 37, 23, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
      // The values are stored unscaled in 12 bits. The range above 255 stays free, so an overshoot
      // that the byte page has to clamp is still visible here.
      ASSERT_EQ(CreateImage(b.get(), kSize, 1, 37, 23, 12, 2, nullptr, 1, nullptr, 0), VKB_OK);
      setSamples(a.get(), values);
      setSamples(b.get(), values);
      ASSERT_EQ(ResizeImage(a.get(), z.w, z.h, method), VKB_OK);
      ASSERT_EQ(ResizeImage(b.get(), z.w, z.h, method), VKB_OK);
      std::vector<uint64_t> wide = samples(b.get());
      // Only the upper end differs between the depths, since neither can hold a negative sample.
      // An overshoot to 270, for example, stays 270 in 12 bits but is 255 in a byte.
      for (auto& v : wide) v = std::min<uint64_t>(v, 255);
      ASSERT_EQ(samples(a.get()), wide);
    }
}

// Rotation of grey bytes has loops of its own: bilinear in fixed point,
// within one level of the general floating-point loop (12-bit grey holding
// the same values), bicubic with the general loop's arithmetic (the same
// samples up to the byte clamp); both fill the same pixels.
TEST(OpsGeometry, ByteBilinearRotationFollowsTheGeneralLoop) {
  std::vector<uint64_t> values(41 * 29);
  uint32_t seed = 9;
  for (auto& v : values) v = (seed = seed * 1103515245u + 12345u) >> 24;
  // Small, middling, negative and more than quarter-turn angles, none a multiple of 90 degrees, so
  // the exact pixel moves do not stand in for the interpolating loops.
  for (int angle : {120, 1750, 4500, -3330, 13500})
    for (uint32_t kind : {2u, 3u, 4u, 5u}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " kind " << kind);
      Bmp a, b;
      ASSERT_EQ(CreateImage(a.get(), kSize, 1, 41, 29, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
      ASSERT_EQ(CreateImage(b.get(), kSize, 1, 41, 29, 12, 2, nullptr, 1, nullptr, 0), VKB_OK);
      setSamples(a.get(), values);
      setSamples(b.get(), values);
      ASSERT_EQ(RotateImage(a.get(), angle, kind, RGB(0, 0, 0)), VKB_OK);
      ASSERT_EQ(RotateImage(b.get(), angle, kind, RGB(0, 0, 0)), VKB_OK);
      const std::vector<uint64_t> x = samples(a.get());
      std::vector<uint64_t> y = samples(b.get());
      ASSERT_EQ(x.size(), y.size());
      // Bit 4 selects bicubic, which must match exactly; kinds 2 and 3 are bilinear and may differ
      // by one level through fixed-point rounding. Bit 1, the turned size, has no influence on the
      // tolerance.
      const uint64_t tolerance = kind & 4 ? 0 : 1;
      for (size_t i = 0; i < x.size(); ++i) {
        y[i] = std::min<uint64_t>(y[i], 255);
        // The smaller value is taken from the larger because the samples are unsigned: 99 - 100
        // would wrap to a huge number instead of giving a distance of 1.
        ASSERT_LE(x[i] > y[i] ? x[i] - y[i] : y[i] - x[i], tolerance) << "pixel " << i;
      }
    }
}

TEST(OpsGeometry, HugeOrBadSizesFailCleanly) {
  Bmp b;
  ASSERT_EQ(makePattern(b, 8, 8, 24), VKB_OK);
  const Snapshot before(b.get());
  // At three bytes a pixel this asks for 1.2e19 bytes, beyond a signed 64-bit integer. The next
  // size needs 3e10 bytes, which would wrap in 32 bits. Both must be refused as failures before
  // anything is written, not shortened to a small buffer.
  EXPECT_EQ(ResizeImage(b.get(), 2000000000, 2000000000, 4), VKB_ERR_FAIL);
  EXPECT_EQ(ResizeImage(b.get(), 100000, 100000, 0), VKB_ERR_FAIL);
  EXPECT_EQ(ResizeImage(b.get(), 0, 5, 0), VKB_ERR_PARAM);
  // The origin (10, 10) lies outside the 8 x 8 page, so nothing is left after clipping. An empty
  // result is a parameter error, as is the zero width below.
  EXPECT_EQ(CropImage(b.get(), 10, 10, 5, 5), VKB_ERR_PARAM);
  EXPECT_EQ(CropImage(b.get(), 0, 0, 0, 5), VKB_ERR_PARAM);
  EXPECT_TRUE(Snapshot(b.get()) == before);
  Bmp d;
  ASSERT_EQ(CreateImage(d.get(), kSize, 1, 4, 4, 8, 2, nullptr, 1, nullptr, 0), VKB_OK);
  // The source comes first and the prepared destination second. A 24-bit source is not converted
  // to the 8-bit destination on the way.
  EXPECT_EQ(ResizeImageInto(b.get(), d.get(), 2), VKB_ERR_DEPTH);
}

TEST(OpsGeometry, ResizeIntoAPreparedBitmap) {
  Bmp b, d;
  ASSERT_EQ(makePattern(b, 16, 8, 1), VKB_OK);
  ASSERT_EQ(CreateImage(d.get(), kSize, 1, 8, 4, 1, 0, nullptr, 1, nullptr, 0), VKB_OK);
  ASSERT_EQ(ResizeImageInto(b.get(), d.get(), 0), VKB_OK);
  const auto s = samples(b.get());
  const auto t = samples(d.get());
  // Nearest sampling takes the source pixel under the centre of each result pixel: (x + 0.5) * 2 =
  // 2x + 1. Result (0, 0) therefore reads source (1, 1), and result row 3 reads source row 7.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(t[(size_t)y * 8 + x], s[(size_t)(2 * y + 1) * 16 + 2 * x + 1]);
}

TEST(OpsGeometry, CropClipsPixelsAndRegion) {
  for (int bits : {1, 4, 12, 24}) {
    Bmp b;
    ASSERT_EQ(makePattern(b, 10, 5, bits), VKB_OK);
    addRegion(b);
    const auto s = samples(b.get());
    const auto m = regionPixels(b.get());
    // The arguments are left, top, width and height. Rows -2 to 1 are asked for, so two of the
    // four fall off the top. At 1 and 4 bits, column 3 starts inside a byte and the samples have
    // to be shifted.
    ASSERT_EQ(CropImage(b.get(), 3, -2, 50, 4), VKB_OK);  // clipped to x 3..9, y 0..1
    ASSERT_EQ(b->pixelWidth, 7);
    ASSERT_EQ(b->pixelHeight, 2);
    const auto s2 = samples(b.get());
    const auto m2 = regionPixels(b.get());
    ASSERT_EQ(m2.size(), 14u);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(s2[(size_t)y * 7 + x], s[(size_t)y * 10 + x + 3]) << bits;
        EXPECT_EQ(m2[(size_t)y * 7 + x], m[(size_t)y * 10 + x + 3]) << bits;
      }
  }
}

TEST(OpsGeometry, FillMapsTheColourAndHonoursTheRegion) {
  struct Case { int bits, order; COLORREF c; uint64_t want; };
  // White must reach the top value of each depth, such as 0xFFF for 12 bits. A COLORREF holds red
  // in its low byte, so RGB(1, 2, 3) is 0x030201, the value expected for order 0.
  const Case cases[] = {{1, 0, 0xFFFFFF, 1}, {1, 0, 0, 0}, {8, 2, 0xFFFFFF, 255}, {24, 1, 0x010101, 0x010101},
                        {24, 0, RGB(1, 2, 3), 0x030201}, {16, 2, 0xFFFFFF, 0xFFFF}, {12, 2, 0xFFFFFF, 0xFFF}};
  for (const Case& c : cases) {
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, 5, 3, c.bits, c.order, nullptr, 1, nullptr, 0), VKB_OK);
    ASSERT_EQ(FillImage(b.get(), c.c), VKB_OK);
    for (uint64_t s : samples(b.get())) ASSERT_EQ(s, c.want) << c.bits;
  }
  Bmp b;
  ASSERT_EQ(CreateImage(b.get(), kSize, 1, 9, 3, 1, 0, nullptr, 1, nullptr, 0), VKB_OK);
  addRegion(b);
  ASSERT_EQ(FillImage(b.get(), 0xFFFFFF), VKB_OK);
  const auto m = regionPixels(b.get());
  const auto s = samples(b.get());
  // White is 1 inside the region and the created page is 0 elsewhere, so the samples must equal
  // the region mask itself.
  for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(s[i], (uint64_t)m[i]) << i;
}

TEST(OpsGeometry, FillOfPackedSamplesTouchesOnlyTheRegionsRuns) {
  // Runs starting and ending at every bit offset, within one byte and across
  // several, on a page of mixed samples that must stay outside the runs.
  for (int bits : {1, 2, 4}) {
    const int w = 45, h = 24;
    const uint64_t top = (1u << bits) - 1;
    Bmp b;
    ASSERT_EQ(CreateImage(b.get(), kSize, 1, w, h, bits, 0, nullptr, 1, nullptr, 0), VKB_OK);
    std::vector<uint64_t> before((size_t)w * h);
    // Neighbouring samples differ, so a fill that spills over a run's edge into the rest of a byte
    // is noticed.
    for (size_t i = 0; i < before.size(); ++i) before[i] = (i * 7 + i / 5) % (top + 1);
    setSamples(b.get(), before);
    std::vector<std::vector<int32_t>> rows;
    for (int y = 0; y < h; ++y) {
      // Runs are half-open pairs. Row 10 has s = 1 and e = 2 + 50 % 30 = 22, giving 1..22 and
      // 24..27. The largest e is 8 + 1 + 25 = 34, so the second run ends at 40 at the latest,
      // inside the 45 columns. Keep that bound if these formulas change.
      const int s = y % 9, e = s + 1 + (y * 5) % 30;
      rows.push_back({s, e, e + 2, e + 3 + y % 4});
    }
    b->regionRuns = RunListFromRows(0, rows);
    // Without a run list the fill would take the whole page, and the comparison below would mean
    // nothing.
    ASSERT_NE(b->regionRuns, nullptr);
    // The 1-bit page is cleared inside the runs and the other two are set to their top value, so
    // partial bytes are tested both for clearing and for setting bits.
    const COLORREF colour = bits == 1 ? 0 : RGB(255, 255, 255);
    const uint64_t value = bits == 1 ? 0 : top;
    ASSERT_EQ(FillImage(b.get(), colour), VKB_OK);
    const auto m = regionPixels(b.get());
    const auto s = samples(b.get());
    ASSERT_EQ(m.size(), s.size());
    for (size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], m[i] ? value : before[i]) << bits << " " << i;
  }
}

// Every allocation failing in turn: an error, the bitmap as it was, no leak.
TEST(OpsGeometry, AllocationFailuresLeaveBitmapAndHeapAsTheyWere) {
  // One operation to try, with the depth of the page it starts from; run passes on the library's
  // answer.
  struct Op { const char* name; int bits; std::function<int(BitmapRecord*)> run; };
  const Op ops[] = {
      {"orientation", 8, [](BitmapRecord* b) { return ChangeBitmapOrientation(nullptr, b, kSize, 6); }},
      {"quarter", 1, [](BitmapRecord* b) { return RotateImageQuarter(b, 0, 0, 0); }},
      {"turn", 12, [](BitmapRecord* b) { return TurnImageView(b, 90); }},
      {"to 24", 8, [](BitmapRecord* b) { return ChangeBitsPerPixel(b, b, kSize, 24, 1, 0, nullptr, 0, 0, 0); }},
      {"to 8 palette", 24, [](BitmapRecord* b) { return ChangeBitsPerPixel(b, b, kSize, 8, 2, 0, nullptr, 0, 0, 0); }},
      {"to 1 diffused", 8, [](BitmapRecord* b) { return ChangeBitsPerPixel(b, b, kSize, 1, 2, 0, nullptr, 0, 0, 0); }},
      {"grey", 48, [](BitmapRecord* b) { return ConvertToGray(b, 8); }},
      {"rotate", 24, [](BitmapRecord* b) { return RotateImage(b, 3000, 1 | 4, 0); }},
      {"resize", 8, [](BitmapRecord* b) { return ResizeImage(b, 5, 9, 2); }},
      {"crop", 1, [](BitmapRecord* b) { return CropImage(b, 1, 1, 4, 2); }},
      {"copy", 8, [](BitmapRecord* b) {
         // The copy is freed only on success. After a failure anything still held by d shows up in
         // the live allocation count.
         BitmapRecord d{};
         int r = CopyWithOrientation(&d, b, kSize, 5, 0x3F);
         if (r == VKB_OK) FreeImageData(&d);
         return r;
       }},
  };
  for (const Op& op : ops) {
    SCOPED_TRACE(op.name);
    bool completed = false;
    int failures = 0;
    // Each round fails the n-th allocation, until the operation needs fewer than n. With three
    // allocations, rounds 1 to 3 are hit and round 4 completes. The limit of 200 only keeps the
    // loop finite.
    for (long n = 1; n < 200 && !completed; ++n) {
      // A fresh bitmap for each round, because an operation that absorbs the failure succeeds and
      // changes it.
      Bmp b;
      ASSERT_EQ(makePattern(b, 7, 5, op.bits, 1), VKB_OK);
      addRegion(b);
      const Snapshot before(b.get());
      const long live = VkbLiveAllocations();
      VkbFaultInjectAt(VKB_FAULT_ALLOC, n);
      const int r = op.run(b.get());
      // The call count is read before the injection is switched off, and it is switched off before
      // the checks, so what they allocate plays no part in the experiment.
      const bool hit = VkbFaultCalls(VKB_FAULT_ALLOC) >= n;
      VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
      if (!hit) {
        ASSERT_EQ(r, VKB_OK) << n;
        completed = true;
      } else if (r != VKB_OK) {
        // (A hit may also be absorbed, e.g. a buffer trim that keeps the old block.)
        ++failures;
        EXPECT_TRUE(Snapshot(b.get()) == before) << "allocation " << n;
        EXPECT_EQ(VkbLiveAllocations(), live) << "allocation " << n;
      }
    }
    // Guards the test itself: the loop must have reached a round without a hit, and at least one
    // injected failure must have come through as an error.
    EXPECT_TRUE(completed);
    EXPECT_GE(failures, 1);
  }
}

namespace {

// The caller's side of a row-streamed resize: source rows served from a
// buffer (reads logged), result rows collected in order.
struct StreamLog {
  // Borrowed, not copied: the source vector must outlive the stream call. Both row sizes are in
  // bytes without padding.
  const std::vector<uint8_t>* source = nullptr;
  size_t sourceRow = 0, resultRow = 0;
  std::vector<int32_t> reads;
  std::vector<uint8_t> result;
  int32_t written = 0;
  bool outOfOrder = false;
  // Rows count from 0, so -1 never matches and no failure is played.
  int32_t failReadAt = -1, failWriteAt = -1;
  int answer = -7;
};

int VKAPI streamRead(void* context, int32_t row, uint8_t* buffer) {
  auto* s = static_cast<StreamLog*>(context);
  // Logged before the failure check, so the failing row is the last entry in reads.
  s->reads.push_back(row);
  if (row == s->failReadAt) return s->answer;
  std::memcpy(buffer, s->source->data() + (size_t)row * s->sourceRow, s->sourceRow);
  return VKB_OK;
}

int VKAPI streamWrite(void* context, int32_t row, const uint8_t* samples) {
  auto* s = static_cast<StreamLog*>(context);
  // The number of rows written so far is also the next row expected. A failing write returns
  // before the count goes up, so a failure at row 4 leaves written at 4, for rows 0 to 3.
  if (row != s->written) s->outOfOrder = true;
  if (row == s->failWriteAt) return s->answer;
  s->result.insert(s->result.end(), samples, samples + s->resultRow);
  ++s->written;
  return VKB_OK;
}

uint64_t fnv(uint64_t h, const std::vector<uint8_t>& bytes) {
  // One FNV-1a step per byte: xor first, then multiply, wrapping at 64 bits. Passing the previous
  // result in as h chains several images into one hash, which then depends on their order.
  for (uint8_t v : bytes) h = (h ^ v) * 1099511628211ull;
  return h;
}

// The pixel bytes of every row (no padding).
std::vector<uint8_t> pixelBytes(const BitmapRecord* b) {
  // Works for whole-byte depths only: 24 bits give 3 bytes a pixel, but a depth below 8 would give
  // 0 and an empty result. The row buffer still needs the full stride, because that is the length
  // passed to ReadImageRow.
  const size_t n = (size_t)b->pixelWidth * (b->bitDepth / 8);
  std::vector<uint8_t> all, row((size_t)b->rowStride);
  for (int y = 0; y < b->pixelHeight; ++y) {
    ReadImageRow(b, row.data(), y, b->rowStride);
    all.insert(all.end(), row.begin(), row.begin() + (long)n);
  }
  return all;
}

}  // namespace

// The row-streaming resize is the loop ResizeImage runs on byte samples:
// fed the rows of a bitmap it gives ResizeImage's bytes, reading each row at
// most once and in order (a strong area reduction holds a window of about
// a hundred rows, a strong bicubic one skips rows), and ResizeImage gives
// the bytes its whole-image loop gave before it streamed (the hashes).
TEST(OpsGeometry, RowStreamResizeGivesResizeImageBytes) {
  struct Size { int w, h, W, H; };
  const Size sizes[] = {{37, 23, 90, 61}, {37, 23, 11, 9},   {37, 23, 36, 24},  {53, 41, 160, 7},  {53, 41, 5, 1},
                        {1, 9, 4, 20},    {40, 300, 41, 3},  {620, 410, 930, 615}, {620, 410, 207, 137}};
  struct Depth { int bits; uint64_t hash; };
  const Depth depths[] = {{8, 0x4706c51a69dc8093ull}, {24, 0x7ebfda29f8c48aa9ull}, {32, 0xa6446b38d9739acfull}};
  // Setting this variable prints the computed hashes in the form of the table above.
  const bool print = std::getenv("VKIP_PRINT_HASHES") != nullptr;
  // The seed is set once and runs on through all depths, methods and sizes. Adding, removing or
  // reordering a case changes the noise of those after it, and with it the expected hashes, even
  // those of later depths.
  uint32_t seed = 11;
  for (const Depth& d : depths) {
    const int spp = d.bits / 8;
    uint64_t h = 1469598103934665603ull;
    for (int method : {1, 2, 4})
      for (const Size& z : sizes) {
        SCOPED_TRACE(testing::Message() << d.bits << " bits, method " << method << ", " << z.w << " x " << z.h
                                        << " to " << z.W << " x " << z.H);
        Bmp b;
        ASSERT_EQ(CreateImage(b.get(), kSize, 1, z.w, z.h, d.bits, d.bits == 8 ? 2 : 1, nullptr, 1, nullptr, 0), VKB_OK);
        std::vector<uint8_t> source((size_t)z.w * spp * z.h), row((size_t)b->rowStride);
        for (int y = 0; y < z.h; ++y) {
          for (size_t i = 0; i < (size_t)z.w * spp; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Smooth bands between noisy ones: interpolation and the clamp of the cubic lobes.
            row[i] = (y / 4) & 1 ? (uint8_t)(seed >> 24) : (uint8_t)(i * 5 + y * 3);
          }
          std::memcpy(source.data() + (size_t)y * z.w * spp, row.data(), (size_t)z.w * spp);
          ASSERT_EQ(WriteImageRow(b.get(), row.data(), y, b->rowStride), VKB_OK);
        }
        StreamLog log;
        log.source = &source;
        log.sourceRow = (size_t)z.w * spp;
        log.resultRow = (size_t)z.W * spp;
        ASSERT_EQ(ResizeRowStream(z.w, z.h, z.W, z.H, spp, method, streamRead, streamWrite, &log), VKB_OK);
        EXPECT_EQ(log.written, z.H);
        EXPECT_FALSE(log.outOfOrder);
        // Strictly rising row numbers rule out both a second read and a step back, but allow gaps
        // such as 0, 1, 3.
        for (size_t k = 1; k < log.reads.size(); ++k) ASSERT_LT(log.reads[k - 1], log.reads[k]);
        ASSERT_EQ(ResizeImage(b.get(), z.W, z.H, method), VKB_OK);
        const std::vector<uint8_t> whole = pixelBytes(b.get());
        EXPECT_TRUE(whole == log.result);
        h = fnv(h, whole);
      }
    if (print) std::printf("    {%d, 0x%016llxull},\n", d.bits, (unsigned long long)h);
    EXPECT_EQ(h, d.hash) << d.bits << " bits";
  }
}

TEST(OpsGeometry, RowStreamResizeRefusesAndStops) {
  const std::vector<uint8_t> source(30 * 20 * 3, 100);
  // Fills in the log's row sizes from the arguments, so a test only sets the failure it wants to
  // play.
  auto run = [&](StreamLog& log, int w, int h, int W, int H, int spp, int method) {
    log.source = &source;
    log.sourceRow = (size_t)w * spp;
    log.resultRow = (size_t)W * spp;
    return ResizeRowStream(w, h, W, H, spp, method, streamRead, streamWrite, &log);
  };
  struct Refusal { const char* what; int w, h, W, H, spp, method; };
  // Each entry spoils one argument of a reduction from 30 x 20 to 10 x 10. The method -4 matters
  // because its bit 4 is set in two's complement, so looking at that bit alone would take it for
  // bicubic.
  const Refusal refusals[] = {{"no source rows", 30, 0, 10, 10, 1, 4}, {"no result columns", 30, 20, 0, 10, 1, 4},
                              {"nearest", 30, 20, 10, 10, 1, 0},       {"negative method", 30, 20, 10, 10, 1, -4},
                              {"two samples a pixel", 30, 20, 10, 10, 2, 4}};
  for (const Refusal& r : refusals) {
    StreamLog log;
    EXPECT_EQ(run(log, r.w, r.h, r.W, r.H, r.spp, r.method), VKB_ERR_PARAM) << r.what;
    EXPECT_TRUE(log.reads.empty()) << r.what;
  }
  // The context is null as well, so a call to the remaining callback would crash: the refusal has
  // to come before any row is moved.
  EXPECT_EQ(ResizeRowStream(30, 20, 10, 10, 1, 4, nullptr, streamWrite, nullptr), VKB_ERR_PARAM);
  EXPECT_EQ(ResizeRowStream(30, 20, 10, 10, 1, 4, streamRead, nullptr, nullptr), VKB_ERR_PARAM);

  // The answer of a failing reader or writer ends the work and comes back.
  for (bool same : {false, true}) {
    // Runs both the copying case, where the size stays the same, and an enlargement by about one
    // half, as both must stop on an answer from the callbacks.
    const int W = same ? 30 : 45, H = same ? 20 : 31;
    StreamLog reading;
    reading.failReadAt = 6;
    EXPECT_EQ(run(reading, 30, 20, W, H, 3, 4), -7) << same;
    EXPECT_EQ(reading.reads.back(), 6) << same;
    EXPECT_LT(reading.written, H) << same;
    StreamLog writing;
    writing.failWriteAt = 4;
    // Zero must stop the work just as -7 does: anything but VKB_OK ends it and is returned
    // unchanged.
    writing.answer = 0;
    EXPECT_EQ(run(writing, 30, 20, W, H, 3, 4), 0) << same;
    EXPECT_EQ(writing.written, 4) << same;
    // Result row 4 needs only the first few source rows, so the last one, 19, must not have been
    // read when the writer stops.
    EXPECT_LT(writing.reads.back(), 19) << same;
  }
  // The same size passes the rows through unchanged.
  StreamLog through;
  ASSERT_EQ(run(through, 30, 20, 30, 20, 3, 2), VKB_OK);
  EXPECT_TRUE(through.result == source);
}
