// The spectrum display and the frequency filters: centring, scales, the
// values the scale cannot place, padded records, refusals and faults.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_fft.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;
using C = std::complex<double>;

// Owns one block from V_AllocFTArray and releases it in the destructor. Keep it to one owner: a
// copy would hold the same pointer and release the block a second time. The allocation is checked
// with EXPECT because gtest's ASSERT macros return from the enclosing function and cannot be used
// in a constructor.
struct Array {
  FrequencyArray* a = nullptr;
  Array(const BitmapRecord* b, uint32_t flags) { EXPECT_EQ(V_AllocFTArray(b, &a, 28, flags), VKIP_OK); }
  // The bitmap only lends its sides and is gone when the constructor ends, while the array lives
  // on. Flag 0 gives a grid of exactly w x h.
  Array(int w, int h) {
    TestBitmap b(w, h, 8);
    EXPECT_EQ(V_AllocFTArray(b.get(), &a, 28, 0), VKIP_OK);
  }
  ~Array() {
    if (a) V_FreeFTArray(a, 0);
  }
  FrequencyArray* get() { return a; }
  uint32_t w() const { return a->ftWidth; }
  uint32_t h() const { return a->ftHeight; }
  C At(uint32_t x, uint32_t y) const {
    const vkip::fft::Cx z = vkip::fft::LoadAt(a, x, y);
    return {z.re, z.im};
  }
  void Set(uint32_t x, uint32_t y, C v) { vkip::fft::StoreAt(a, x, y, {v.real(), v.imag()}); }
  // Gives each coefficient its own value, since the imaginary part tells the row and the real part
  // the column within it. The real part is at least 1, so a zero found later can only have been
  // put there by the call under test. Example: (3, 3) holds 1 + 3 + 30 = 34 and 0.5 + 3 = 3.5.
  void FillDistinct() {
    for (uint32_t y = 0; y < h(); ++y)
      for (uint32_t x = 0; x < w(); ++x) Set(x, y, C(1.0 + x + 10.0 * y, 0.5 + y));
  }
  // A copy in row order, so (x, y) is found at y * w + x. It stays as it was when the array is
  // filtered later.
  std::vector<C> Values() const {
    std::vector<C> v;
    for (uint32_t y = 0; y < h(); ++y)
      for (uint32_t x = 0; x < w(); ++x) v.push_back(At(x, y));
    return v;
  }
};

// Picture position of grid value (x, y): the halves rounded up.
int Cx(int x, int w) { return (x + w - w / 2) % w; }

TEST(SpectrumDisplay, CentringAndLinearMagnitude) {
  {
    Array a(4, 4);
    // The one nonzero coefficient is the largest magnitude, so the linear scale takes it to 255
    // and the rest to 0. On even sides the constant term sits at (2, 2).
    a.Set(0, 0, 16.0);
    TestBitmap b(4, 4, 8);
    ASSERT_EQ(V_FTDisplayBitmap(b.get(), a.get(), 0x11), VKIP_OK);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) EXPECT_EQ(GetSample(b.get(), y, x), (x == 2 && y == 2) ? 255 : 0);
  }
  // Odd sides: grid (0, 0) at (3, 2), grid column 2 in picture column 0.
  for (auto [gx, px] : {std::pair{0, 3}, std::pair{2, 0}}) {
    Array a(5, 3);
    // A purely imaginary value, so a display that looked at the real part alone would show
    // nothing. Row 0 of 3 lands in picture row (0 + 3 - 1) % 3 = 2.
    a.Set(gx, 0, C(0, 3));
    TestBitmap b(5, 3, 8);
    ASSERT_EQ(V_FTDisplayBitmap(b.get(), a.get(), 0x11), VKIP_OK);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(GetSample(b.get(), y, x), (x == px && y == 2) ? 255 : 0) << gx;
  }
}

// Phase 0 is pinned to 128 and the two signs are scaled apart: positive phases spread over 128 to
// 255 up to the largest, negative ones over 128 to 0 down to the smallest. Hence -pi/4, half of
// the smallest -pi/2, shows as 64. A single line from -pi/2 to pi would have put phase 0 at 85
// instead.
TEST(SpectrumDisplay, PhaseScale) {
  Array a(4, 4);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) a.Set(x, y, 1.0 + x + y);
  // The imaginary part must be +0: with -0 the angle of -1 would be -pi, which would then be the
  // smallest phase and change the expected bytes.
  a.Set(1, 0, C(-1, 0));   // pi, the largest: 255
  a.Set(2, 1, C(0, -1));   // -pi/2, the smallest: 0
  a.Set(3, 3, C(1, -1));   // -pi/4: 64
  TestBitmap b(4, 4, 8);
  ASSERT_EQ(V_FTDisplayBitmap(b.get(), a.get(), 0x02), VKIP_OK);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      int want = 128;
      if (x == 1 && y == 0) want = 255;
      if (x == 2 && y == 1) want = 0;
      if (x == 3 && y == 3) want = 64;
      EXPECT_EQ(GetSample(b.get(), Cx(y, 4), Cx(x, 4)), want) << x << "," << y;
    }
}

// Values the scales cannot place show defined bytes.
TEST(SpectrumDisplay, UnplaceableValues) {
  struct Case {
    uint32_t flags;
    C value, others;
    int wantValue, wantOthers;
  };
  // In these rows one coefficient gets value and the other eight get others. The last row shows
  // that the negative side keeps its own scale when there is no positive phase: -pi/2 gives 0 and
  // -pi/4 gives 64, as in the test above.
  const Case cases[] = {
      {0x21, C(100, 0), C(0, 0), 255, 0},   // logarithm of 0: 0
      {0x21, C(0.5, 0), C(0.25, 0), 0, 0},  // every logarithm below 0
      {0x11, C(0, 0), C(0, 0), 0, 0},       // all magnitudes 0
      {0x02, C(0, 0), C(0, 0), 128, 128},   // only phase 0
      {0x02, C(0, -1), C(1, -1), 0, 64},    // no positive phase: -pi/2 .. -pi/4
  };
  for (const Case& c : cases) {
    Array a(3, 3);
    for (uint32_t y = 0; y < 3; ++y)
      for (uint32_t x = 0; x < 3; ++x) a.Set(x, y, c.others);
    a.Set(0, 0, c.value);
    TestBitmap b(3, 3, 8);
    ASSERT_EQ(V_FTDisplayBitmap(b.get(), a.get(), c.flags), VKIP_OK);
    EXPECT_EQ(GetSample(b.get(), 2, 2), c.wantValue) << c.flags;  // the constant term
    // Picture (0, 0) shows grid (1, 1), because (1 + 3 - 1) % 3 = 0, so this reads one of the
    // other coefficients.
    EXPECT_EQ(GetSample(b.get(), 0, 0), c.wantOthers) << c.flags;
  }
}

// A padded array no longer matches the 100 x 37 colour bitmap, so the call has to turn the
// caller's record into a 128 x 64 gray one. The region must survive that change, and the count of
// tracked objects must come out as it was, so the replaced data are not left behind.
TEST(SpectrumDisplay, PaddedRecordShowsTheWholeGrid) {
  TestBitmap b(100, 37, 24);
  RECT r = {3, 4, 20, 30};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, 1), VKIP_OK);
  Array a(b.get(), 0x10000);
  a.Set(0, 0, 4.0);
  // The far corner of the grid goes to column (127 + 64) % 128 = 63 and row (63 + 32) % 64 = 31,
  // next to the constant term at (64, 32). Its magnitude is half the largest, and 127.5 is cut to
  // 127.
  a.Set(127, 63, 2.0);
  const long tracked = VkbLiveTrackedObjects();
  ASSERT_EQ(V_FTDisplayBitmap(b.get(), a.get(), 0x11), VKIP_OK);
  EXPECT_EQ(b->pixelWidth, 128);
  EXPECT_EQ(b->pixelHeight, 64);
  EXPECT_EQ(b->bitDepth, 8);
  EXPECT_NE(IsGrayImage(b.get()), 0);
  EXPECT_EQ(GetSample(b.get(), 32, 64), 255);
  EXPECT_EQ(GetSample(b.get(), 31, 63), 127);
  EXPECT_NE(ImageHasRegion(b.get()), 0);
  EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
}

// An older, shorter caller record is rewritten only within its own size.
TEST(SpectrumDisplay, ShortRecordWrittenWithinItsSize) {
  // The record lives in a byte buffer of the full current size, filled with a pattern, so that a
  // write past the older record's end stays inside the buffer and can be noticed.
  std::vector<uint8_t> raw(sizeof(BitmapRecord), 0xAB);
  auto* rec = reinterpret_cast<BitmapRecord*>(raw.data());
  ASSERT_EQ(CreateImage(rec, VKIP_BITMAP_RECORD_SIZE_OLD, 1, 5, 3, 8, 2, nullptr, 1, nullptr, 0), VKIP_OK);
  // Taken after CreateImage, so the comparison judges the display call alone.
  const std::vector<uint8_t> tail(raw.begin() + VKIP_BITMAP_RECORD_SIZE_OLD, raw.end());
  // Rounds 5 x 3 up to 8 x 4, which forces the record to be rewritten; the width of 8 below proves
  // that this happened.
  Array a(rec, 0x10000);
  a.Set(0, 0, 1.0);
  ASSERT_EQ(V_FTDisplayBitmap(rec, a.get(), 0x11), VKIP_OK);
  EXPECT_EQ(rec->recordSize, VKIP_BITMAP_RECORD_SIZE_OLD);
  EXPECT_EQ(rec->pixelWidth, 8);
  EXPECT_EQ(std::vector<uint8_t>(raw.begin() + VKIP_BITMAP_RECORD_SIZE_OLD, raw.end()), tail);
  // No TestBitmap owns this record, so its image data must be released by hand; the record's own
  // bytes belong to the vector.
  FreeImageData(rec);
}

TEST(SpectrumDisplay, RefusalsLeaveTheBitmap) {
  struct Case {
    int bw, bh;
    uint32_t alloc;
    int aw, ah;  // array made for this size
    uint32_t flags;
  };
  // The first three rows have an array that fits and flags that are refused. The fourth has good
  // flags but a grid of another size without padding. The last two pair a 4 x 4 padded grid with
  // bad flags: re-creating the bitmap first would destroy the caller's picture before the error is
  // returned.
  const Case cases[] = {
      {6, 4, 0, 6, 4, 0x31},   {6, 4, 0, 6, 4, 0x101}, {6, 4, 0, 6, 4, 0x00},
      {6, 4, 0, 5, 4, 0x11},   // unpadded, other size
      {6, 4, 0x10000, 3, 3, 0x31},  // padded: refused before any re-creation
      {6, 4, 0x10000, 3, 3, 0x103},
  };
  for (const Case& c : cases) {
    TestBitmap b(c.bw, c.bh, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 2);
    vkiptest::FillRandom(b.get(), 3);
    RECT r = {0, 0, 2, 2};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, 1), VKIP_OK);
    // The array is made from a second bitmap so that its sides can differ from those of the bitmap
    // under test.
    TestBitmap model(c.aw, c.ah, 8);
    Array a(model.get(), c.alloc);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_FTDisplayBitmap(b.get(), a.get(), c.flags), VKIP_ERR_PARAM) << c.flags;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.flags;
  }
}

TEST(SpectrumDisplay, ViewRegionBadInputsAndFaults) {
  {
    // Here the grid fits the bitmap. View code 3 and the region must both be there after the
    // display.
    TestBitmap b(6, 4, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
    RECT r = {1, 1, 4, 3};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, 1), VKIP_OK);
    Array a(b.get(), 0);
    a.Set(0, 0, 1.0);
    const long tracked = VkbLiveTrackedObjects();
    ASSERT_EQ(V_FTDisplayBitmap(b.get(), a.get(), 0x11), VKIP_OK);
    EXPECT_EQ(b->viewCode, 3);
    EXPECT_NE(ImageHasRegion(b.get()), 0);
    EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
  }
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 4, bits, vkiptest::DefaultOrder(bits), nullptr, 1,
                       nullptr, 0);
  };
  Array a(6, 4);
  a.FillDistinct();
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_SIGNED;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) { return V_FTDisplayBitmap(in.bitmap, a.get(), 0x11); }, make, codes),
            "");
  TestBitmap b(6, 4, 8);
  EXPECT_EQ(V_FTDisplayBitmap(b.get(), nullptr, 0x11), VKIP_ERR_NULL);
  // The right size has to come back before the fixture ends, because V_FreeFTArray refuses a
  // record whose ftSize is 0 and the block would then not be released.
  a.a->ftSize = 0;
  EXPECT_EQ(V_FTDisplayBitmap(b.get(), a.get(), 0x11), VKIP_ERR_SIZE);
  a.a->ftSize = 28;

  TestBitmap model(3, 3, 8);
  Array padded(model.get(), 0x20000);
  padded.FillDistinct();
  // Runs the sweep over both kinds of array: one with the bitmap's own 6 x 4 grid, and one padded
  // from 3 x 3 to 4 x 4, which makes the call change the bitmap's sides.
  for (FrequencyArray* arr : {a.get(), padded.get()}) {
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        [](BitmapRecord* out) {
          const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 4, 24, 1, nullptr, 4, nullptr, 0);
          if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
          return r;
        },
        [arr](BitmapRecord* bm) { return V_FTDisplayBitmap(bm, arr, 0x21); });
    EXPECT_EQ(rep.failures, "");
    // Guards against an empty success: a sweep that met hardly any allocations would report no
    // failures either.
    EXPECT_GT(rep.allocPoints, 2);
  }
}

// ---------------------------------------------------------------- filters

TEST(FrequencyFilter, RectangleBands) {
  const uint32_t w = 9, h = 7;
  struct Case {
    RECT r;
    uint32_t flags;
  };
  // The rectangle's edges belong to it, so {0, 0, 0, 0} is one coefficient. In the flags 0x10
  // keeps rows inside and 0x20 rows outside, while 1 and 2 do the same for columns. Outside {1, 1,
  // 7, 5} on a 9 x 7 grid lie columns 0 and 8 and rows 0 and 6, which leaves the corners.
  const Case cases[] = {
      {{0, 0, 0, 0}, 0x11},                  // the constant term only
      {{1, 1, 7, 5}, 0x22},                  // the four corners
      {{3, 2, 5, 4}, 0x11},                  // a block round the middle
      {{2, 1, 4, 3}, 0x12},                  // rows 1..3 except columns 2..4
      {{2, 1, 4, 3}, 0x21},                  // columns 2..4 except rows 1..3
      {{2, 1, 4, 3}, 0xF0000 | 0x11},        // bits above the low 16 are not tested
  };
  for (const Case& c : cases) {
    Array a(w, h);
    a.FillDistinct();
    const std::vector<C> before = a.Values();
    ASSERT_EQ(V_FrqFilterBitmap(a.get(), &c.r, c.flags), VKIP_OK);
    const bool rowsIn = (c.flags & 0xF0) == 0x10, colsIn = (c.flags & 0xF) == 1;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        // Both directions must agree for a coefficient to stay. With 0x12 and {2, 1, 4, 3}, (3, 2)
        // has a good row but a column inside 2..4, so it goes to zero, while (0, 2) stays.
        const bool keep = ((static_cast<int>(y) >= c.r.top && static_cast<int>(y) <= c.r.bottom) == rowsIn) &&
                          ((static_cast<int>(x) >= c.r.left && static_cast<int>(x) <= c.r.right) == colsIn);
        EXPECT_EQ(a.At(x, y), keep ? before[y * w + x] : C(0, 0)) << c.flags << " " << x << "," << y;
      }
  }
  Array a(w, h);
  a.FillDistinct();
  // On a 9 x 7 grid the last column is 8, so a right edge of 9 is one too far; high starts above
  // row 0.
  const RECT ok = {1, 1, 2, 2}, wide = {1, 1, 9, 2}, high = {1, -1, 2, 2};
  for (uint32_t f : {0x13u, 0x30u, 0x111u, 0x0u}) EXPECT_EQ(V_FrqFilterBitmap(a.get(), &ok, f), VKIP_ERR_PARAM);
  EXPECT_EQ(V_FrqFilterBitmap(a.get(), nullptr, 0x11), VKIP_ERR_PARAM);
  EXPECT_EQ(V_FrqFilterBitmap(a.get(), &wide, 0x11), VKIP_ERR_PARAM);
  EXPECT_EQ(V_FrqFilterBitmap(a.get(), &high, 0x11), VKIP_ERR_PARAM);
  EXPECT_EQ(V_FrqFilterBitmap(nullptr, &ok, 0x11), VKIP_ERR_NULL);
  // Grid (3, 3) lies outside the rectangles used above, so a refused call that had filtered anyway
  // under 0x11 would have zeroed it.
  EXPECT_EQ(a.At(3, 3), C(34, 3.5));
}

// With gate 0 a mask level is a weight, level / 255, so 51 scales by 0.2. With gate 1 a nonzero
// level lets the coefficient through unchanged. Level 0 removes it either way. The mask is
// uniform, so the centring plays no part here.
TEST(FrequencyFilter, MaskWeightsAndGates) {
  for (int gate : {0, 1}) {
    for (int level : {255, 0, 51}) {
      Array a(6, 5);
      a.FillDistinct();
      const std::vector<C> before = a.Values();
      TestBitmap m(6, 5, 8);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) SetSample(m.get(), y, x, level);
      ASSERT_EQ(V_FrqFilterMaskBitmap(m.get(), a.get(), gate, 0), VKIP_OK);
      const double f = level == 0 ? 0.0 : (gate ? 1.0 : level / 255.0);
      const std::vector<C> after = a.Values();
      // An exact comparison: the weight must be formed first and then multiplied in. Multiplying
      // by the level and dividing afterwards could differ in the last bit.
      for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] * f) << gate << " " << level;
    }
  }
}

// On odd sides every mask pixel governs the coefficient that the display
// shows under it.
TEST(FrequencyFilter, MaskFollowsTheDisplay) {
  for (auto [w, h] : {std::pair{5, 3}, std::pair{4, 7}}) {
    Array a(w, h);
    a.FillDistinct();
    TestBitmap picture(w, h, 8);
    ASSERT_EQ(V_FTDisplayBitmap(picture.get(), a.get(), 0x11), VKIP_OK);
    for (int py = 0; py < h; ++py)
      for (int px = 0; px < w; ++px) {
        // A fresh array for each mask pixel, because the filter writes its result into the array
        // it is given.
        Array b(w, h);
        b.FillDistinct();
        TestBitmap m(w, h, 8);
        // One black pixel in a white mask, with the gate on, must remove exactly one coefficient.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) SetSample(m.get(), y, x, (x == px && y == py) ? 0 : 255);
        ASSERT_EQ(V_FrqFilterMaskBitmap(m.get(), b.get(), 1, 0), VKIP_OK);
        TestBitmap after(w, h, 8);
        ASSERT_EQ(V_FTDisplayBitmap(after.get(), b.get(), 0x11), VKIP_OK);
        int zeros = 0;
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            if (b.At(x, y) == C(0, 0)) {
              ++zeros;
              // Looks up where the removed coefficient is shown and expects the black mask pixel
              // there. On odd sides, moving by w / 2 or by w - w / 2 gives different places: for w
              // = 5, column 0 would go to 2 instead of 3.
              EXPECT_EQ(Cx(x, w), px);
              EXPECT_EQ(Cx(y, h), py);
            }
        EXPECT_EQ(zeros, 1);
        EXPECT_EQ(GetSample(after.get(), py, px), 0);
      }
  }
}

TEST(FrequencyFilter, MaskRefusalsBadInputsAndFaults) {
  Array a(6, 4);
  a.FillDistinct();
  const std::vector<C> before = a.Values();
  // One column narrower than the array. The mask is not stretched to fit; another size is refused.
  TestBitmap other(5, 4, 8);
  EXPECT_EQ(V_FrqFilterMaskBitmap(other.get(), a.get(), 0, 0), VKIP_ERR_PARAM);
  TestBitmap m(6, 4, 8);
  // Makes the bitmap faulty in its format while the next call also has a bad flags argument, so
  // the code returned shows which test comes first.
  m->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(V_FrqFilterMaskBitmap(m.get(), a.get(), 0, 1), VKIP_ERR_PARAM);  // flags before format
  EXPECT_EQ(V_FrqFilterMaskBitmap(m.get(), a.get(), 0, 0), VKIP_ERR_SIGNED);
  m->stateFlags &= ~VKB_STATE_SIGNED;
  EXPECT_EQ(V_FrqFilterMaskBitmap(m.get(), nullptr, 0, 0), VKIP_ERR_NULL);
  EXPECT_EQ(a.Values(), before);

  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 4, bits, vkiptest::DefaultOrder(bits), nullptr, 1,
                       nullptr, 0);
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_SIGNED;
  codes.reservedFlags = VKIP_ERR_PARAM;
  // The same array serves each probe and may be weighted repeatedly on the way; only the return
  // codes count here.
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) { return V_FrqFilterMaskBitmap(in.bitmap, a.get(), 0, in.flags); },
                make, codes),
            "");
  // The mask is only read, also in a transposed view.
  Array square(6, 6);
  square.FillDistinct();
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) {
        const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 6, 8, 2, nullptr, 5, nullptr, 0);
        if (r == VKIP_OK) vkiptest::FillRandom(out, 7);
        return r;
      },
      [&](BitmapRecord* bm) { return V_FrqFilterMaskBitmap(bm, square.get(), 0, 0); });
  EXPECT_EQ(rep.failures, "");
}

}  // namespace
