// TAD and SRAD diffusion: TAD against a direct evaluation of its update,
// 16-bit samples as one channel, the kept fourth byte, constant images,
// the homogeneous rectangle, refusals, a stopping caller and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// The TAD update written out for one channel (outside neighbours add 0).
std::vector<float> TadReference(std::vector<float> cur, int w, int h, int iterations, float rate, float K,
                                int conduction) {
  // The neighbours are visited row by row, and float addition depends on order, so reordering
  // these tables can change the last bits of a sum and with them a truncated sample. Diagonal
  // neighbours weigh half as much as straight ones, and the eight weights add up to 6.
  const int dx[8] = {-1, 0, 1, -1, 1, -1, 0, 1}, dy[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
  const float wt[8] = {0.5f, 1, 0.5f, 1, 1, 0.5f, 1, 0.5f};
  // Each iteration reads only the previous state and writes to a second buffer. Updating in place
  // would let pixels later in the scan see neighbours that have already moved.
  std::vector<float> next(cur.size());
  for (int it = 0; it < iterations; ++it) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float v = cur[y * w + x];
        float flux = 0;
        for (int k = 0; k < 8; ++k) {
          const int nx = x + dx[k], ny = y + dy[k];
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const float d = cur[ny * w + nx] - v;
          if (conduction == 1) {
            // The exponential takes the difference cut to a whole number within -255..255, as a
            // table index would be, while the flux still multiplies by the full difference. With K
            // = 100 a step of 20000 gives t = 255, r = 2.55 and a factor of about 0.0015, so a
            // straight neighbour still adds about 30.
            const float t = std::clamp(std::trunc(d), -255.0f, 255.0f);
            const float r = t / K;
            flux += wt[k] * std::exp(-(r * r)) * d;
          } else {
            // Here the difference is neither truncated nor limited. With K = 100 a step of 100
            // adds 100 / 2 = 50 and a step of 300 adds 300 / 10 = 30, so flux peaks at d = K and
            // falls for stronger edges.
            flux += wt[k] * d / (1 + (d / K) * (d / K));
          }
        }
        // The result stays an unclamped float between iterations, so fractions and any overshoot
        // carry over. Rounding or clamping here would drift away from the filter after a few
        // passes.
        next[y * w + x] = v + rate * flux;
      }
    // After the swap cur holds the newest state, which is why it is the one returned, also when
    // iterations is 0.
    std::swap(cur, next);
  }
  return cur;
}

// The first pixel whose sample (a byte channel, or the whole value when
// channel is -1) differs from the reference clamped to 0..top, or "".
std::string FirstMismatch(const BitmapRecord& b, const std::vector<float>& want, float top, int channel = -1) {
  for (int y = 0; y < b.pixelHeight; ++y)
    for (int x = 0; x < b.pixelWidth; ++x) {
      uint64_t got = PixelValue(b, x, y);
      if (channel >= 0) got = (got >> (8 * channel)) & 0xFF;
      // Clamping comes before the cast because converting a negative float to an unsigned type is
      // undefined. The cast then drops the fraction, so a reference of 99.9 expects a sample of
      // 99, not 100.
      const auto expected = static_cast<uint64_t>(std::clamp(want[y * b.pixelWidth + x], 0.0f, top));
      if (got != expected)
        return "at " + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(got) + ", not " +
               std::to_string(expected);
    }
  // An empty string means every pixel matched. Callers compare with "" so that a failure prints
  // the position and both values.
  return "";
}

TEST(TADDiffusion, SixteenBitUpdateEqualsTheFormula) {
  // Steps of 300 and 20000 between neighbours: conduction 1 reads the last
  // table entry for them. One 16-bit channel, not two byte channels.
  const int w = 7, h = 5;
  // The left three columns hold 1000; to their right the top two rows hold 1300 and the rows below
  // 21000. This gives differences of 300, 19700 and 20000, all beyond the 255 limit in the
  // reference.
  auto value = [](int x, int y) -> uint64_t { return x < 3 ? 1000 : (y < 2 ? 1300 : 21000); };
  for (int conduction : {1, 2})
    for (int kappa : {1, 40, 100}) {
      auto b = MakeBitmap(w, h, 16, value);
      std::vector<float> in(w * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[y * w + x] = static_cast<float>(value(x, y));
      // The filter takes its rate in hundredths, so 0.25 here has to match the 25 passed below.
      // Both runs start from the same samples, since the reference works on its own copy.
      const auto want = TadReference(in, w, h, 30, 0.25f, static_cast<float>(kappa), conduction);
      ASSERT_EQ(V_TADAnisotropicDiffusion(b.get(), 30, 25, kappa, conduction), VKIP_OK);
      EXPECT_EQ(FirstMismatch(*b, want, 65535.0f), "") << conduction << " kappa " << kappa;
    }
}

TEST(TADDiffusion, EightBitNoiseEqualsTheFormula) {
  const int w = 13, h = 9;
  std::mt19937 rng(8);
  std::vector<float> in(w * h);
  // The noise is made of whole numbers from a fixed seed, so the cast to a sample loses nothing
  // and a failure can be reproduced.
  for (float& v : in) v = static_cast<float>(rng() % 256);
  for (int conduction : {1, 2}) {
    auto b = MakeBitmap(w, h, 8, [&](int x, int y) { return static_cast<uint64_t>(in[y * w + x]); });
    const auto want = TadReference(in, w, h, 10, 0.2f, 20.0f, conduction);
    ASSERT_EQ(V_TADAnisotropicDiffusion(b.get(), 10, 20, 20, conduction), VKIP_OK);
    EXPECT_EQ(FirstMismatch(*b, want, 255.0f), "") << conduction;
  }
}

TEST(TADDiffusion, RowStreamEqualsTheFormula) {
  // Enough rows for the iterations to run as one pass over the rows: each
  // channel of a 24-bit image and one 16-bit channel, 1 to 6 iterations.
  // Rows of 23 pixels take two groups of eight and a few single pixels.
  const int w = 23, h = 40;
  std::mt19937 rng(21);
  // The three channels lie one after another as planes of w * h values. The bitmap takes plane 0
  // as its low byte, which is the order FirstMismatch uses for its channel number.
  std::vector<float> in(3 * w * h);
  for (float& v : in) v = static_cast<float>(rng() % 256);
  for (int iterations : {1, 6})
    for (int conduction : {1, 2}) {
      auto b = MakeBitmap(w, h, 24, [&](int x, int y) {
        const size_t k = static_cast<size_t>(y * w + x);
        return static_cast<uint64_t>(in[k]) | static_cast<uint64_t>(in[w * h + k]) << 8 |
               static_cast<uint64_t>(in[2 * w * h + k]) << 16;
      });
      ASSERT_EQ(V_TADAnisotropicDiffusion(b.get(), iterations, 20, 20, conduction), VKIP_OK);
      for (int c = 0; c < 3; ++c) {
        // Each channel is expected to diffuse on its own, so the reference runs once per plane.
        // Any mixing between channels shows up as a mismatch in at least one of them.
        const std::vector<float> plane(in.begin() + c * w * h, in.begin() + (c + 1) * w * h);
        const auto want = TadReference(plane, w, h, iterations, 0.2f, 20.0f, conduction);
        EXPECT_EQ(FirstMismatch(*b, want, 255.0f, c), "")
            << iterations << " iterations, conduction " << conduction << ", channel " << c;
      }
    }
  std::vector<float> plane(w * h);
  // Scaling by 250 keeps the largest value at 63750, within 16 bits, and makes unequal neighbours
  // start at least 250 apart. The same factor must be used for the bitmap below.
  for (int k = 0; k < w * h; ++k) plane[k] = in[k] * 250;
  for (int conduction : {1, 2}) {
    auto wide = MakeBitmap(w, h, 16, [&](int x, int y) { return static_cast<uint64_t>(in[y * w + x]) * 250; });
    const auto want = TadReference(plane, w, h, 4, 0.25f, 60.0f, conduction);
    ASSERT_EQ(V_TADAnisotropicDiffusion(wide.get(), 4, 25, 60, conduction), VKIP_OK);
    EXPECT_EQ(FirstMismatch(*wide, want, 65535.0f), "") << conduction;
  }
}

TEST(TADDiffusion, SixteenBitRampStaysMonotone) {
  // Columns rise by 256 and odd rows lie 40 higher, so the largest sample is 65320 and still fits.
  // A rise of 256 changes only the high byte, so smoothing the two bytes separately would break
  // the order.
  auto b = MakeBitmap(256, 8, 16, [](int x, int y) -> uint64_t { return x * 256 + (y % 2) * 40; });
  ASSERT_EQ(V_TADAnisotropicDiffusion(b.get(), 20, 20, 30, 2), VKIP_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 1; x < 256; ++x) {
      ASSERT_GE(PixelValue(*b, x, y), PixelValue(*b, x - 1, y)) << x << "," << y;
      // Inside the ramp the pulls from left and right cancel, but the end columns have a neighbour
      // on one side only. There a straight neighbour first pulls by 0.2 * 256 / (1 + (256 /
      // 30)^2), about 0.7, so 20 iterations stay well inside the limit of 300.
      ASSERT_LE(std::llabs(static_cast<long long>(PixelValue(*b, x, y)) - x * 256), 300) << x << "," << y;
    }
}

// Both wrappers share one signature so that the tests can loop over the two filters. CallSrad
// passes no rectangle, so its images must be larger than 20 x 20, where the default one is empty.
int CallTad(BitmapRecord* b) { return V_TADAnisotropicDiffusion(b, 3, 20, 20, 1); }
int CallSrad(BitmapRecord* b) { return V_SRADAnisotropicDiffusion(b, 3, 50, nullptr); }

TEST(AnisotropicDiffusion, ConstantImagesFourthByteAndNoise) {
  for (auto call : {CallTad, CallSrad})
    for (int bits : {8, 16, 24, 32}) {
      // Constant: comes back unchanged (no division of a zero range).
      const uint64_t c = bits == 8 ? 77 : bits == 16 ? 40000 : bits == 24 ? 0x336699 : 0x5A336699;
      auto flat = MakeBitmap(30, 24, bits, [&](int, int) { return c; });
      ASSERT_EQ(call(flat.get()), VKIP_OK) << bits;
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) ASSERT_EQ(PixelValue(*flat, x, y), c) << bits;
    }
  // Noise on a 32-bit image: the fourth byte stays, the rest is smoothed.
  std::mt19937 rng(2);
  std::vector<uint64_t> v(40 * 30);
  // The three colour bytes are equal and lie in 128..167, so adding the noise never carries into
  // the next byte. The fourth byte is independent noise, which would reveal any smoothing applied
  // to it.
  for (auto& p : v) p = (static_cast<uint64_t>(rng() % 256) << 24) | (0x808080 + (rng() % 40) * 0x010101);
  for (auto call : {CallTad, CallSrad}) {
    auto b = MakeBitmap(40, 30, 32, [&](int x, int y) { return v[y * 40 + x]; });
    ASSERT_EQ(call(b.get()), VKIP_OK);
    // Roughness is the sum of squared differences between horizontal neighbours in the low byte,
    // taken before and after the call. It has to fall by more than a fifth.
    double before = 0, after = 0;
    for (int y = 1; y < 29; ++y)
      for (int x = 1; x < 39; ++x) {
        const uint64_t p = PixelValue(*b, x, y);
        ASSERT_EQ(p >> 24, v[y * 40 + x] >> 24);
        // The samples are unsigned, so they become double before the subtraction; a falling step
        // would otherwise wrap to a huge number.
        const double d0 = static_cast<double>(v[y * 40 + x] & 0xFF) - static_cast<double>(v[y * 40 + x - 1] & 0xFF);
        const double d1 = static_cast<double>(p & 0xFF) - static_cast<double>(PixelValue(*b, x - 1, y) & 0xFF);
        before += d0 * d0;
        after += d1 * d1;
      }
    EXPECT_LT(after, before * 0.8);
  }
}

TEST(AnisotropicDiffusion, RefusalsRectangleAndStop) {
  auto b = MakeBitmap(20, 20, 8, [](int x, int y) -> uint64_t { return x * 10 + y; });
  const auto before = vkiptest::BitmapSnapshot::Take(b.get());
  struct Tad { int it, lambda, kappa, conduction; };
  // Each case puts one argument just outside its range and keeps the others valid, so an error can
  // be tied to that argument: iterations 0 and 301, lambda 0 and 26, kappa 0 and 101, conduction 0
  // and 3.
  for (const Tad& t : {Tad{0, 10, 10, 1}, Tad{301, 10, 10, 1}, Tad{5, 0, 10, 1}, Tad{5, 26, 10, 1},
                       Tad{5, 10, 0, 1}, Tad{5, 10, 101, 1}, Tad{5, 10, 10, 0}, Tad{5, 10, 10, 3}})
    EXPECT_EQ(V_TADAnisotropicDiffusion(b.get(), t.it, t.lambda, t.kappa, t.conduction), VKIP_ERR_PARAM)
        << t.it << " " << t.lambda << " " << t.kappa << " " << t.conduction;
  for (auto [it, lambda] : {std::pair{0, 50}, std::pair{301, 50}, std::pair{5, 0}, std::pair{5, 101}})
    EXPECT_EQ(V_SRADAnisotropicDiffusion(b.get(), it, lambda, nullptr), VKIP_ERR_PARAM) << it << " " << lambda;
  // 20 x 20 without a rectangle: the inset one is empty; so is one outside.
  EXPECT_EQ(V_SRADAnisotropicDiffusion(b.get(), 5, 50, nullptr), VKIP_ERR_PARAM);
  const RECT outside{25, 0, 40, 10};
  EXPECT_EQ(V_SRADAnisotropicDiffusion(b.get(), 5, 50, &outside), VKIP_ERR_PARAM);
  // One comparison covers all the refused calls above, so none of them may have touched the
  // bitmap.
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
  auto one = MakeBitmap(8, 8, 1);
  EXPECT_EQ(V_TADAnisotropicDiffusion(one.get(), 5, 10, 10, 1), VKIP_ERR_OTSUDEPTH);
  EXPECT_EQ(V_TADAnisotropicDiffusion(nullptr, 5, 10, 10, 1), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_SRADAnisotropicDiffusion(nullptr, 5, 10, nullptr), VKIP_ERR_NULL);

  // A caller that stops the work at its third report: nothing is written.
  static int reports;
  // Returning 1 lets the work go on. The 9 is an arbitrary stop value that must come back as the
  // result of the filter.
  auto stop = [](int, void*) -> int { return ++reports == 3 ? 9 : 1; };
  // SRAD needs an explicit rectangle here, since without one this 20 x 20 image is refused before
  // any work is reported.
  const RECT inside{2, 2, 18, 18};
  for (int which = 0; which < 2; ++which) {
    reports = 0;
    VKStatusCallback old = nullptr;
    void* oldData = nullptr;
    SwapStatusCallback(+stop, nullptr, &old, &oldData);
    const int r = which == 0 ? V_TADAnisotropicDiffusion(b.get(), 5, 10, 10, 1)
                             : V_SRADAnisotropicDiffusion(b.get(), 5, 50, &inside);
    // The previous callback goes back in before the checks, so later tests do not run with the
    // stopping one.
    SwapStatusCallback(old, oldData, nullptr, nullptr);
    EXPECT_EQ(r, 9) << which;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "") << which;
  }
}

TEST(AnisotropicDiffusion, BadInputsAndFaults) {
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(30, 24, 4);
  for (auto call : {CallTad, CallSrad}) {
    vkiptest::BadInputCodes codes;
    // The two filters answer a null bitmap with different codes, so the expected code depends on
    // which one is being run.
    codes.nullBitmap = call == CallTad ? VKIP_ERR_NOBITMAP : VKIP_ERR_NULL;
    codes.notAllocated = VKIP_ERR_NOBITMAP;
    codes.order32 = VKIP_ERR_ORDER32;
    EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes), "");
    for (int bits : {8, 24, 32}) {
      // A failed row write leaves the rows written before it.
      vkiptest::SweepOptions o;
      o.pixelsMayChange = true;
      const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); }, call, o);
      EXPECT_EQ(r.failures, "") << bits;
    }
  }
}

}  // namespace
