// The fast and the direct Fourier transforms against a plain row-then-column
// DFT, their round trips, bands, refusals and behaviour under faults.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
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
using Plane = std::vector<std::vector<C>>;  // [y][x]

// The standard fixes the output of mt19937 for a given seed, and the plain modulo avoids a
// distribution whose results may differ between libraries, so a failing size shows the same
// picture again. Writes one sample per pixel, so it suits 8-bit bitmaps.
void FillRandom8(BitmapRecord* b, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) SetSample(b, y, x, static_cast<int>(rng() % 256));
}

// Owns an array made by V_AllocFTArray.
struct Array {
  FrequencyArray* a = nullptr;
  Array(const BitmapRecord* b, uint32_t flags) { EXPECT_EQ(V_AllocFTArray(b, &a, 28, flags), VKIP_OK); }
  Array(int w, int h) {
    // A throwaway bitmap that supplies the sides; the array outlives it.
    TestBitmap b(w, h, 8);
    EXPECT_EQ(V_AllocFTArray(b.get(), &a, 28, 0), VKIP_OK);
  }
  ~Array() {
    if (a) V_FreeFTArray(a, 0);
  }
  FrequencyArray* get() { return a; }
  C At(uint32_t x, uint32_t y) const {
    const vkip::fft::Cx z = vkip::fft::LoadAt(a, x, y);
    return {z.re, z.im};
  }
  void Set(uint32_t x, uint32_t y, C v) { vkip::fft::StoreAt(a, x, y, {v.real(), v.imag()}); }
  // Copies the whole grid, padding included, so its shape is that of the array and not of the
  // bitmap. After an inverse it returns the computed values before they were turned into samples.
  Plane Values() const {
    Plane p(a->ftHeight, std::vector<C>(a->ftWidth));
    for (uint32_t y = 0; y < a->ftHeight; ++y)
      for (uint32_t x = 0; x < a->ftWidth; ++x) p[y][x] = At(x, y);
    return p;
  }
};

// The plain DFT of the bitmap's samples zero-padded to w x h: rows first,
// then columns, with exact 2 pi.
Plane ReferenceDft(const BitmapRecord* b, uint32_t w, uint32_t h) {
  // Positions past the bitmap's sides keep the zero they start with, which is the padding. The
  // caller passes the array's sides as w and h, and these must be no smaller than the bitmap's.
  Plane in(h, std::vector<C>(w));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) in[y][x] = GetSample(b, y, x);
  const double pi2 = 2 * std::acos(-1.0);
  Plane rows(h, std::vector<C>(w));
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t k = 0; k < w; ++k) {
      C s = 0;
      // The product is reduced modulo w so the angle stays within one turn and loses no precision
      // to large arguments. For w = 256 and x = k = 255, 65025 % 256 = 1, an angle of -2 pi / 256.
      // The 64-bit product cannot overflow before the reduction.
      for (uint32_t x = 0; x < w; ++x) s += in[y][x] * std::polar(1.0, -pi2 * ((static_cast<uint64_t>(x) * k) % w) / w);
      rows[y][k] = s;
    }
  Plane out(h, std::vector<C>(w));
  for (uint32_t k = 0; k < w; ++k)
    for (uint32_t m = 0; m < h; ++m) {
      C s = 0;
      // Summing columns over finished rows costs w * h * (w + h) steps instead of (w * h) squared:
      // for 256 x 256 about 34 million against 4.3 billion.
      for (uint32_t y = 0; y < h; ++y) s += rows[y][k] * std::polar(1.0, -pi2 * ((static_cast<uint64_t>(y) * m) % h) / h);
      out[m][k] = s;
    }
  return out;
}

// Largest difference relative to the largest magnitude of `want`.
double RelativeError(const Plane& got, const Plane& want) {
  // Needs at least one nonzero value in want, or the final division has no scale. Dividing by the
  // overall peak, not value by value, keeps tiny coefficients from turning ordinary rounding into
  // large errors.
  double diff = 0, scale = 0;
  for (size_t y = 0; y < want.size(); ++y)
    for (size_t x = 0; x < want[y].size(); ++x) {
      diff = std::max(diff, std::abs(got[y][x] - want[y][x]));
      scale = std::max(scale, std::abs(want[y][x]));
    }
  return diff / scale;
}

// The sides come from the bitmap, so want must have at least as many rows and columns. Compares
// one sample per pixel, as Samples collects them.
int MaxSampleDifference(const BitmapRecord* a, const std::vector<std::vector<int>>& want) {
  int d = 0;
  for (int y = 0; y < a->pixelHeight; ++y)
    for (int x = 0; x < a->pixelWidth; ++x) d = std::max(d, std::abs(GetSample(a, y, x) - want[y][x]));
  return d;
}

// A copy taken before a transform, because the inverse writes its result over the bitmap's own
// samples.
std::vector<std::vector<int>> Samples(const BitmapRecord* b) {
  std::vector<std::vector<int>> s(b->pixelHeight, std::vector<int>(b->pixelWidth));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) s[y][x] = GetSample(b, y, x);
  return s;
}

TEST(FastFourier, MatchesPlainDftAndRoundTrips) {
  // The first two sizes are powers of two and need no padding. 3 x 5 goes to a 4 x 8 grid and 6 x
  // 3 to an 8 x 8 one, so the reference is computed for the array's sides and the zero padding is
  // part of what is compared.
  for (auto [w, h, flags] : {std::tuple{64, 32, 0u}, std::tuple{256, 256, 0u}, std::tuple{3, 5, 0x10000u},
                             std::tuple{6, 3, 0x20000u}}) {
    TestBitmap b(w, h, 8);
    FillRandom8(b.get(), static_cast<uint32_t>(w * 7 + h));
    const auto before = Samples(b.get());
    Array a(b.get(), flags);
    ASSERT_EQ(V_FFTBitmap(b.get(), a.get(), 0x41), VKIP_OK);
    // Must stand before the inverse call, since the reference reads the samples that the inverse
    // replaces.
    EXPECT_LT(RelativeError(a.Values(), ReferenceDft(b.get(), a.a->ftWidth, a.a->ftHeight)), 1e-8) << w << "x" << h;
    ASSERT_EQ(V_FFTBitmap(b.get(), a.get(), 0x1342), VKIP_OK);
    // One level of difference is allowed for rounding back to whole samples.
    EXPECT_LE(MaxSampleDifference(b.get(), before), 1) << w << "x" << h;
  }
}

TEST(FastFourier, ReusedPaddedRecordGivesTheFreshSpectrum) {
  TestBitmap b(3, 3, 8);
  FillRandom8(b.get(), 5);
  Array fresh(b.get(), 0x10000), reused(b.get(), 0x10000);
  ASSERT_EQ(V_FFTBitmap(b.get(), fresh.get(), 0x41), VKIP_OK);
  // Leaves stale values over the whole 4 x 4 grid. The 3 x 3 bitmap has no samples for the last
  // row and column, so a transform that did not clear them would carry this content into the
  // spectrum.
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) reused.Set(x, y, C(1000.0 + x, -7.0 * y));
  ASSERT_EQ(V_FFTBitmap(b.get(), reused.get(), 0x41), VKIP_OK);
  // Exactly zero, not merely small: the same steps on the same input must give the same values.
  EXPECT_EQ(RelativeError(reused.Values(), fresh.Values()), 0.0);
}

TEST(FastFourier, ConstantImageAndColourChannel) {
  TestBitmap b(8, 4, 24);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // SetSample counts single samples along a row, so pixel x owns 3x to 3x + 2. The three
      // constants differ, so a wrong choice of sample would show in the constant term.
      SetSample(b.get(), y, 3 * x, 10);
      SetSample(b.get(), y, 3 * x + 1, 200);
      SetSample(b.get(), y, 3 * x + 2, 30);
    }
  Array a(b.get(), 0);
  ASSERT_EQ(V_FFTBitmap(b.get(), a.get(), 0x21), VKIP_OK);  // the second sample: green
  // The forward transform is a plain sum with no division: 32 pixels of 200 give 6400. The other
  // coefficients of a constant picture cancel to zero, apart from the rounding allowed below.
  EXPECT_NEAR(a.At(0, 0).real(), 200.0 * 32, 1e-9);
  double rest = 0;
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 8; ++x)
      if (x || y) rest = std::max(rest, std::abs(a.At(x, y)));
  EXPECT_LT(rest, 1e-6);
  // Back into the red sample with the stretch: all values equal give 0;
  // the other samples keep theirs.
  ASSERT_EQ(V_FFTBitmap(b.get(), a.get(), 0x2332), VKIP_OK);
  for (int x = 0; x < 8; ++x) {
    EXPECT_EQ(GetSample(b.get(), 1, 3 * x), 10);
    EXPECT_EQ(GetSample(b.get(), 1, 3 * x + 1), 200);
    EXPECT_EQ(GetSample(b.get(), 1, 3 * x + 2), 0);
  }
}

TEST(FastFourier, PhaseOnlyInverseIgnoresZeroCoefficients) {
  TestBitmap b(16, 16, 8);
  FillRandom8(b.get(), 9);
  Array a(b.get(), 0);
  ASSERT_EQ(V_FFTBitmap(b.get(), a.get(), 0x41), VKIP_OK);
  // A whole row of coefficients without a phase. Dividing such a value by its own magnitude would
  // be 0 / 0, and the NaN would spread through the sums over the output.
  for (uint32_t x = 0; x < 16; ++x) a.Set(x, 3, 0.0);
  // The result is read from the array and not from the bitmap, because conversion to samples could
  // hide a value that is not finite.
  ASSERT_EQ(V_FFTBitmap(b.get(), a.get(), 0x2242), VKIP_OK);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) ASSERT_TRUE(std::isfinite(a.At(x, y).real()));
}

// Refusals leave the bitmap (data, view, region) and, before any work, the
// array as they were.
TEST(FourierTransforms, RefusalsLeaveEverythingAsItWas) {
  struct Case {
    const char* name;
    int w, h;
    uint32_t allocFlags;
    bool dft;
    uint32_t flags;
  };
  // The rows differ from an accepted call mainly in one point. 0x1442 changes one digit of the
  // working 0x1342, and 0x41 for the direct transform lacks the 0x10000 that asks for the whole
  // grid. The direct transform also refuses a padded array, here 8 x 4 for a 5 x 3 bitmap,
  // although its flags are good.
  const Case cases[] = {
      {"3x3 unpadded", 3, 3, 0, false, 0x41},  {"width 1", 1, 8, 0, false, 0x41},
      {"direction 3", 8, 8, 0, false, 0x43},   {"channel 0x50", 8, 8, 0, false, 0x51},
      {"output 0x400", 8, 8, 0, false, 0x1442}, {"scaling 0", 8, 8, 0, false, 0x342},
      {"dft padded", 5, 3, 0x10000, true, 0x10041}, {"dft direction 3", 5, 3, 0, true, 0x10043},
      {"dft no grid mode", 5, 3, 0, true, 0x41},   {"dft output 0", 5, 3, 0, true, 0x11042},
  };
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
    FillRandom8(b.get(), 3);
    RECT r = {0, 0, 1, 1};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, 1), VKIP_OK);
    Array a(b.get(), c.allocFlags);
    // A marker in the constant term. A forward transform would replace it with the sum of the
    // samples, so finding it again shows that the refusal came before the array was touched.
    a.Set(0, 0, C(5, 6));
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    const int got = c.dft ? V_DFTBitmap(b.get(), a.get(), nullptr, c.flags) : V_FFTBitmap(b.get(), a.get(), c.flags);
    EXPECT_EQ(got, VKIP_ERR_PARAM) << c.name;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.name;
    EXPECT_EQ(a.At(0, 0), C(5, 6)) << c.name;
  }
}

TEST(FourierTransforms, TransposedViewOfAnotherShapeIsRefused) {
  // Stored 8 x 4 in view 6: 4 x 8 once turned to view 1, which the array
  // made for the stored sides does not fit.
  for (bool dft : {false, true}) {
    TestBitmap b(8, 4, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 6);
    FillRandom8(b.get(), 1);
    // View 6 has to be turned before the sides can be compared, so the refusal comes after the
    // bitmap has a reason to change. The snapshot checks that the caller still gets it back as it
    // was.
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    Array a(b.get(), 0);
    EXPECT_EQ(dft ? V_DFTBitmap(b.get(), a.get(), nullptr, 0x10041) : V_FFTBitmap(b.get(), a.get(), 0x41),
              VKIP_ERR_PARAM);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
}

TEST(FourierTransforms, ViewAndRegionComeBack) {
  for (bool dft : {false, true}) {
    // A view other than 1 together with a region, so both have to be restored after a successful
    // forward transform.
    TestBitmap b(16, 8, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 3);
    FillRandom8(b.get(), 4);
    RECT r = {2, 1, 9, 5};
    ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &r, 1), VKIP_OK);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    // Counted before the array is made and compared while it is still alive, so the test also
    // relies on frequency arrays not being tracked objects.
    const long tracked = VkbLiveTrackedObjects();
    Array a(b.get(), 0);
    ASSERT_EQ(dft ? V_DFTBitmap(b.get(), a.get(), nullptr, 0x10041) : V_FFTBitmap(b.get(), a.get(), 0x41), VKIP_OK);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << dft;
    EXPECT_EQ(VkbLiveTrackedObjects(), tracked);
  }
}

TEST(DirectFourier, MatchesPlainDftAndRoundTrips) {
  // Prime sides up to 61 go through the mixed radix, 67 and 73 through the
  // chirp form.
  for (auto [w, h] : {std::pair{100, 37}, std::pair{37, 100}, std::pair{31, 17}, std::pair{1, 7}, std::pair{67, 6},
                      std::pair{9, 146}}) {
    TestBitmap b(w, h, 8);
    FillRandom8(b.get(), static_cast<uint32_t>(w + 3 * h));
    const auto before = Samples(b.get());
    Array a(b.get(), 0);
    ASSERT_EQ(V_DFTBitmap(b.get(), a.get(), nullptr, 0x10041), VKIP_OK);
    EXPECT_LT(RelativeError(a.Values(), ReferenceDft(b.get(), w, h)), 1e-8) << w << "x" << h;
    ASSERT_EQ(V_DFTBitmap(b.get(), a.get(), nullptr, 0x11342), VKIP_OK);
    // The bitmap now holds the inverse's output, which is why the original samples were copied
    // first.
    EXPECT_LE(MaxSampleDifference(b.get(), before), 1) << w << "x" << h;
  }
}

// The whole grid (mixed radix, chirp) against direct summation: a band of
// every column and every row but one (which the band leaves zero), and for
// the inverse a band of every frequency.
TEST(DirectFourier, MixedRadixMatchesDirectSummation) {
  for (auto [w, h] : {std::pair{120, 90}, std::pair{64, 48}, std::pair{49, 125}, std::pair{2, 3}, std::pair{22, 13},
                      std::pair{134, 71}}) {
    TestBitmap b(w, h, 8);
    FillRandom8(b.get(), static_cast<uint32_t>(w * h));
    // Both rectangles span the full width. allButRow1 is used with the outside mode for rows, so
    // it names the one row that is left out.
    const RECT all = {0, 0, w - 1, h - 1}, allButRow1 = {0, 1, w - 1, 1};
    Array fast(b.get(), 0), direct(b.get(), 0);
    ASSERT_EQ(V_DFTBitmap(b.get(), fast.get(), nullptr, 0x10041), VKIP_OK);
    // The rectangle's columns are taken inside and its rows outside, so the result should be the
    // full spectrum with row 1 empty; want is edited to match.
    ASSERT_EQ(V_DFTBitmap(b.get(), direct.get(), &allButRow1, 0x2120041), VKIP_OK);
    Plane want = fast.Values();
    for (C& v : want[1]) v = 0.0;
    EXPECT_LT(RelativeError(direct.Values(), want), 1e-9) << w << "x" << h;
    // Refills the array with the complete spectrum, since the inverse below needs row 1 as well.
    ASSERT_EQ(V_DFTBitmap(b.get(), direct.get(), &all, 0x1120041), VKIP_OK);
    // The inverse's values are sums of terms as large as the coefficients'
    // mean magnitude: that is the scale its rounding is measured on.
    double l1 = 0;
    // Has to run before the inverse calls, which replace the spectrum in fast with their own
    // values.
    for (const auto& row : fast.Values())
      for (const C& v : row) l1 += std::abs(v);
    l1 /= static_cast<double>(w) * h;
    // The second inverse goes to its own bitmap, so the two sets of samples can be compared
    // instead of one overwriting the other.
    TestBitmap c(w, h, 8);
    ASSERT_EQ(V_DFTBitmap(b.get(), fast.get(), nullptr, 0x12342), VKIP_OK);
    ASSERT_EQ(V_DFTBitmap(c.get(), direct.get(), &all, 0x1122342), VKIP_OK);
    double worst = 0;
    // After an inverse the arrays hold its unrounded values, a much finer comparison than the
    // 8-bit samples allow.
    const Plane pf = fast.Values(), pd = direct.Values();
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) worst = std::max(worst, std::abs(pf[y][x] - pd[y][x]));
    EXPECT_LT(worst / l1, 1e-9) << w << "x" << h;
    EXPECT_LE(MaxSampleDifference(c.get(), Samples(b.get())), 1);
  }
}

// A band keeps exactly its frequencies, with the whole grid's values.
TEST(DirectFourier, BandsHoldOnlyTheirFrequencies) {
  struct Case {
    int w, h;
    RECT r;
    uint32_t modes;
  };
  // 0x100000 takes columns inside the rectangle and 0x200000 outside; 0x1000000 and 0x2000000 do
  // the same for rows. The last row leaves the row field at 0, which acts like outside: of 33 x 20
  // it keeps columns 0..4 and 10..32 in rows 0, 1 and 7..19.
  const Case cases[] = {
      {64, 64, {30, 30, 34, 34}, 0x1100000},  // centred 5 x 5 block
      {64, 64, {3, 0, 7, 63}, 0x1100000},     // columns 3..7, all rows
      {40, 64, {3, 10, 7, 20}, 0x2100000},    // columns 3..7 outside rows 10..20
      {64, 40, {3, 10, 7, 20}, 0x1200000},    // outside columns 3..7, rows 10..20
      {33, 20, {5, 2, 9, 6}, 0x200000},       // vertical field unset: outside both
  };
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, 8);
    FillRandom8(b.get(), 11);
    Array whole(b.get(), 0), band(b.get(), 0);
    ASSERT_EQ(V_DFTBitmap(b.get(), whole.get(), nullptr, 0x10041), VKIP_OK);
    ASSERT_EQ(V_DFTBitmap(b.get(), band.get(), &c.r, 0x20041 | c.modes), VKIP_OK);
    // An unset row field makes vin false, which is how the expectation treats it as outside.
    const bool hin = (c.modes & 0xF00000) == 0x100000, vin = (c.modes & 0xF000000) == 0x1000000;
    // The samples are not negative, so the constant term, their plain sum, is at least as large in
    // magnitude as the other coefficients and serves as the scale.
    double worst = 0, scale = std::abs(whole.At(0, 0));
    int wrong = 0;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool xs = (x >= c.r.left && x <= c.r.right) == hin;
        const bool ys = (y >= c.r.top && y <= c.r.bottom) == vin;
        if (xs && ys)
          worst = std::max(worst, std::abs(band.At(x, y) - whole.At(x, y)));
        else if (band.At(x, y) != C(0, 0))
          ++wrong;
      }
    EXPECT_EQ(wrong, 0) << c.w << "x" << c.h << " " << c.modes;
    EXPECT_LT(worst / scale, 1e-9);
  }
}

// The inverse of a band equals the whole inverse of the spectrum with the
// other coefficients zeroed.
TEST(DirectFourier, InverseBandReconstructsFromTheBandAlone) {
  TestBitmap b(30, 24, 8);
  FillRandom8(b.get(), 21);
  // Used with the outside mode for columns and the inside mode for rows: what stays is rows 3..10
  // without columns 2..8.
  const RECT r = {2, 3, 8, 10};
  Array full(b.get(), 0), band(b.get(), 0);
  ASSERT_EQ(V_DFTBitmap(b.get(), full.get(), nullptr, 0x10041), VKIP_OK);
  ASSERT_EQ(V_DFTBitmap(b.get(), band.get(), nullptr, 0x10041), VKIP_OK);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 30; ++x) {
      const bool in = !(x >= r.left && x <= r.right) && (y >= r.top && y <= r.bottom);
      // Cuts down one of two equal spectra by hand. The other keeps its coefficients, so the
      // banded inverse has to pass over those outside the band by itself.
      if (!in) full.Set(x, y, 0.0);
    }
  TestBitmap c(30, 24, 8);
  // Both spectra must exist by now, because this call overwrites the picture they were made from.
  ASSERT_EQ(V_DFTBitmap(b.get(), full.get(), nullptr, 0x12342), VKIP_OK);
  ASSERT_EQ(V_DFTBitmap(c.get(), band.get(), &r, 0x1222342), VKIP_OK);
  EXPECT_LT(RelativeError(band.Values(), full.Values()), 1e-9);
  EXPECT_LE(MaxSampleDifference(c.get(), Samples(b.get())), 1);
}

TEST(DirectFourier, BandRefusals) {
  TestBitmap b(16, 12, 8);
  FillRandom8(b.get(), 2);
  Array a(b.get(), 0);
  a.Set(1, 1, C(3, 4));
  const RECT ok = {1, 1, 4, 4}, wide = {1, 1, 16, 4}, neg = {-1, 1, 4, 4}, flipped = {4, 1, 1, 4};
  EXPECT_EQ(V_DFTBitmap(b.get(), a.get(), &ok, 0x20041), VKIP_ERR_PARAM);  // no mode
  // Checked at once, because the refusals that follow do clear the grid. A band without a mode is
  // turned away earlier than one with a bad rectangle.
  EXPECT_EQ(a.At(1, 1), C(3, 4));
  EXPECT_EQ(V_DFTBitmap(b.get(), a.get(), nullptr, 0x1120041), VKIP_ERR_PARAM);
  // On a 16 x 12 grid these are a right edge one past the last column, a left edge below 0, and a
  // left edge greater than the right.
  for (const RECT* r : {&wide, &neg, &flipped}) EXPECT_EQ(V_DFTBitmap(b.get(), a.get(), r, 0x1120041), VKIP_ERR_PARAM);
  // The forward band zeroes the grid before it looks at the rectangle.
  EXPECT_EQ(a.At(1, 1), C(0, 0));
}

// The transform of an array's own complex values, at a power of two, a
// mixed size and a prime.
TEST(DirectFourier, ArrayTransformOfComplexValues) {
  {
    Array a(4, 4);
    // A single 1 at the origin contains each frequency equally, so every coefficient must be 1.
    // Swapped or misplaced factors would show at once.
    a.Set(0, 0, 1.0);
    ASSERT_EQ(vkip::fft::ArrayForwardDft(a.get()), VKIP_OK);
    for (uint32_t y = 0; y < 4; ++y)
      for (uint32_t x = 0; x < 4; ++x) EXPECT_LT(std::abs(a.At(x, y) - C(1, 0)), 1e-12);
  }
  for (auto [w, h] : {std::pair{8, 16}, std::pair{12, 10}, std::pair{11, 13}}) {
    Array a(w, h);
    std::mt19937 rng(static_cast<uint32_t>(w * h));
    Plane in(h, std::vector<C>(w));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) a.Set(x, y, in[y][x] = C(rng() % 100, static_cast<double>(rng() % 100) - 50));
    ASSERT_EQ(vkip::fft::ArrayForwardDft(a.get()), VKIP_OK);
    const double pi2 = 2 * std::acos(-1.0);
    Plane want(h, std::vector<C>(w));
    for (int m = 0; m < h; ++m)
      for (int k = 0; k < w; ++k)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            want[m][k] += in[y][x] * std::polar(1.0, -pi2 * (static_cast<double>((x * k) % w) / w +
                                                              static_cast<double>((y * m) % h) / h));
    EXPECT_LT(RelativeError(a.Values(), want), 1e-9) << w << "x" << h;
  }
}

// Records each report and asks to stop from 50 percent on. The nonzero 1 means carry on, and the
// odd value 7 can be recognised when the transform hands it back as its result.
int VKAPI StopAt(int percent, void* data) {
  auto* seen = static_cast<std::vector<int>*>(data);
  seen->push_back(percent);
  return percent >= 50 ? 7 : 1;
}

TEST(FourierTransforms, ProgressAndCancel) {
  for (bool dft : {false, true}) {
    TestBitmap b(32, 16, 8, -1, VKB_KIND_CONVENTIONAL, nullptr, 2);
    FillRandom8(b.get(), 8);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    Array a(b.get(), 0);
    std::vector<int> seen;
    // The callback is shared state and points at the local vector. It is removed before the ASSERT
    // below, which could leave the test early and let later calls write to a vector that no longer
    // exists.
    SwapStatusCallback(StopAt, &seen, nullptr, nullptr);
    const int r = dft ? V_DFTBitmap(b.get(), a.get(), nullptr, 0x10041) : V_FFTBitmap(b.get(), a.get(), 0x41);
    void* data = nullptr;
    // A transform must leave the caller's callback installed, even when that callback has stopped
    // it.
    EXPECT_EQ(CurrentStatusCallback(&data), StopAt);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 7) << dft;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 2);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // Reports may skip values, so the last one need not be exactly 50.
    EXPECT_GE(seen.back(), 50);
    // Cancelling takes the same way out as success as far as the bitmap is concerned: samples,
    // view and region are back.
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
}

// A forward band zeroes the rows as it reaches them; cancelled after its
// row pass, it leaves no coefficient behind, inside the band or out.
TEST(DirectFourier, CancelledBandLeavesTheGridZero) {
  // Runs a wide and a tall grid, 32 x 12 and 12 x 32, so neither direction is tried just as the
  // longer side.
  for (const bool tall : {false, true}) {
    TestBitmap b(tall ? 12 : 32, tall ? 32 : 12, 8);
    FillRandom8(b.get(), 11);
    Array a(b.get(), 0);
    const uint32_t w = a.a->ftWidth, h = a.a->ftHeight;
    // Fills the grid with nonzero values, so a coefficient that was not cleared before the stop is
    // still counted.
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) a.Set(x, y, C(1.0 + x, 2.0 + y));
    // Columns 0..4 over the full height: seven columns or more lie outside the band in both
    // shapes, so leftovers can show on either side of its edge. The cast to LONG avoids a
    // narrowing conversion inside the braces.
    const RECT band = {0, 0, 4, static_cast<LONG>(h) - 1};
    std::vector<int> seen;
    SwapStatusCallback(StopAt, &seen, nullptr, nullptr);
    const int r = V_DFTBitmap(b.get(), a.get(), &band, 0x1120041);
    SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(r, 7) << tall;
    int left = 0;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) left += a.At(x, y) != C(0, 0);
    EXPECT_EQ(left, 0) << tall;
  }
}

using Transform = std::function<int(BitmapRecord*, FrequencyArray*, uint32_t)>;

TEST(FourierTransforms, BadInputsAndFaults) {
  // Three transforms behind one signature, so the same checks run on each. The caller passes the
  // direction and sample bits, and the wrappers add what the direct form needs: 0x10000 for the
  // whole grid, or 0x1220000 for a band of rows 0..2 without columns 1..3.
  const Transform fft = [](BitmapRecord* b, FrequencyArray* a, uint32_t f) { return V_FFTBitmap(b, a, f); };
  const Transform dft = [](BitmapRecord* b, FrequencyArray* a, uint32_t f) {
    return V_DFTBitmap(b, a, nullptr, f | 0x10000);
  };
  const Transform band = [](BitmapRecord* b, FrequencyArray* a, uint32_t f) {
    const RECT r = {1, 0, 3, 2};
    return V_DFTBitmap(b, a, &r, f | 0x1220000);
  };
  for (const Transform& t : {fft, dft, band}) {
    auto make = [](BitmapRecord* out, int bits) {
      return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 8, 4, bits, vkiptest::DefaultOrder(bits), nullptr, 1,
                         nullptr, 0);
    };
    vkiptest::BadInputCodes codes;
    codes.nullBitmap = VKIP_ERR_NULL;
    codes.notAllocated = VKIP_ERR_NOBITMAP;
    codes.wrongRecordSize = VKIP_ERR_SIZE;
    codes.signedSamples = VKIP_ERR_SIGNED;
    // A valid array for the fixture's size (made from a separate bitmap).
    TestBitmap model(8, 4, 8);
    Array a(model.get(), 0);
    EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return t(in.bitmap, a.get(), 0x41); },
                                       make, codes),
              "");
    // Null array, and a record whose size field is wrong.
    TestBitmap b(8, 4, 8);
    EXPECT_EQ(t(b.get(), nullptr, 0x41), VKIP_ERR_NULL);
    // Restored to 28 two lines on, since releasing the array needs the right size in its record.
    a.a->ftSize = 27;
    EXPECT_EQ(t(b.get(), a.get(), 0x41), VKIP_ERR_SIZE);
    a.a->ftSize = 28;

    // Builds the same bitmap on each call, with a fixed pattern, view 3 and a region, so a faulted
    // run can be compared with its starting state.
    auto fixture = [](BitmapRecord* out) {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 8, 4, 8, 2, nullptr, 3, nullptr, 0);
      RECT rr = {1, 1, 3, 3};
      if (r == VKIP_OK) SetImageRegionRect(out, nullptr, &rr, 1);
      for (int y = 0; y < 4 && r == VKIP_OK; ++y)
        for (int x = 0; x < 8; ++x) SetSample(out, y, x, (x * 37 + y * 11) % 256);
      return r;
    };
    // Forward only reads the bitmap: every failure leaves it unchanged.
    const vkiptest::SweepReport forward = vkiptest::RunFaultSweep(fixture, [&](BitmapRecord* bm) {
      // The array is allocated inside the operation, so its own allocation can be made to fail as
      // well. It is released whichever way the transform ends.
      FrequencyArray* arr = nullptr;
      int r = V_AllocFTArray(bm, &arr, 28, 0);
      if (r == VKIP_OK) r = t(bm, arr, 0x41);
      if (arr) V_FreeFTArray(arr, 0);
      return r;
    });
    EXPECT_EQ(forward.failures, "");
    // Requires enough allocation points for the sweep to mean something; without them an empty
    // failure text would prove little.
    EXPECT_GT(forward.allocPoints, 3);
    // The inverse writes rows: a failure may leave rows written.
    vkiptest::SweepOptions opt;
    opt.pixelsMayChange = true;
    const vkiptest::SweepReport inverse = vkiptest::RunFaultSweep(
        fixture,
        [&](BitmapRecord* bm) {
          FrequencyArray* arr = nullptr;
          int r = V_AllocFTArray(bm, &arr, 28, 0);
          // The inverse runs only on a spectrum that was completed, and the first error is the one
          // returned.
          if (r == VKIP_OK) r = t(bm, arr, 0x41);
          if (r == VKIP_OK) r = t(bm, arr, 0x1342);
          if (arr) V_FreeFTArray(arr, 0);
          return r;
        },
        opt);
    EXPECT_EQ(inverse.failures, "");
  }
}

}  // namespace
