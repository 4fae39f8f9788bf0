// Lambda connectedness: the growth against a plain labelling written out
// here, lambda 1000 joins equal neighbours only, lambda 0 one interior
// segment painted with the image mean, the border kept, tiny images, depths
// and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// The growth written out with a label for every pixel and a table of
// segment means: samples of C channels a pixel, painted copy returned.
std::vector<int64_t> LambdaReference(const std::vector<int64_t>& v, int w, int h, int C, uint32_t lambda) {
  // The root passes through float twice and is then cut to a whole number, so 7500 gives 86.6 and
  // then 86. The roundings are part of the expected result, because one unit can decide whether a
  // neighbour joins.
  auto truncated = [](int64_t squares) {
    return static_cast<int64_t>(static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(squares)))));
  };
  // Label 0 means not yet in a segment, so segments count from 1. The unused first entry of means
  // lets a label index that table directly.
  std::vector<int> label(static_cast<size_t>(w) * h, 0);
  std::vector<std::vector<int64_t>> means(1);
  int L = 0;
  // Only interior pixels start a segment. Border pixels can still be drawn into one, which is why
  // they have labels too.
  for (int sy = 1; sy <= h - 2; ++sy)
    for (int sx = 1; sx <= w - 2; ++sx) {
      if (label[sy * w + sx] != 0) continue;
      ++L;
      std::deque<int> queue{sy * w + sx};
      // A pixel is labelled when it enters the queue, not when it leaves. Otherwise several
      // neighbours could queue it and it would count more than once in the mean.
      label[sy * w + sx] = L;
      int64_t count = 0;
      std::vector<int64_t> sum(C, 0);
      while (!queue.empty()) {
        const int p = queue.front();
        queue.pop_front();
        ++count;
        for (int c = 0; c < C; ++c) sum[c] += v[p * C + c];
        const int px = p % w, py = p / w;
        // A border pixel has already been added to the sum but does not grow further. Stopping
        // here also keeps the neighbour offsets below inside the image.
        if (px < 1 || px > w - 2 || py < 1 || py > h - 2) continue;
        int64_t M = 0;
        // M is the largest value in the 3 x 3 block, centre included. For colour it is the longest
        // channel vector among all nine pixels, whatever their labels; for one channel, pixels of
        // other segments are left out.
        for (int q : {p - w - 1, p - w, p - w + 1, p - 1, p, p + 1, p + w - 1, p + w, p + w + 1}) {
          if (C == 3) {
            int64_t sq = 0;
            for (int c = 0; c < 3; ++c) sq += v[q * 3 + c] * v[q * 3 + c];
            M = std::max(M, truncated(sq));
          } else if (label[q] == 0 || label[q] == L) {
            M = std::max(M, v[q]);
          }
        }
        // The threshold is lambda thousandths of M, truncated. With M = 200 and lambda = 800 it is
        // 160, so a neighbour may differ by up to 40; at lambda 1000 it equals M and only a
        // difference of 0 passes.
        const int64_t T = static_cast<int64_t>(static_cast<float>(M) * (static_cast<float>(lambda) * 0.001f));
        for (int q : {p - w - 1, p - w, p - w + 1, p - 1, p + 1, p + w - 1, p + w, p + w + 1}) {
          // The first segment to reach a pixel keeps it, so the result depends on the scan order
          // of the seeds and on the first-in, first-out queue.
          if (label[q] != 0) continue;
          int64_t d = 0;
          if (C == 3) {
            for (int c = 0; c < 3; ++c) d += (v[q * 3 + c] - v[p * 3 + c]) * (v[q * 3 + c] - v[p * 3 + c]);
            d = truncated(d);
          } else {
            d = std::llabs(v[q] - v[p]);
          }
          if (M - d >= T) {
            label[q] = L;
            queue.push_back(q);
          }
        }
      }
      // The count is at least 1 because the seed is always included. The division truncates, and
      // each channel has its own mean.
      for (int64_t& s : sum) s /= count;
      means.push_back(sum);
    }
  // Starting from a copy of the input keeps the border samples, since only the interior is
  // painted. By then every interior pixel has a label.
  std::vector<int64_t> out = v;
  for (int y = 1; y <= h - 2; ++y)
    for (int x = 1; x <= w - 2; ++x)
      for (int c = 0; c < C; ++c) out[(y * w + x) * C + c] = means[label[y * w + x]][c];
  return out;
}

TEST(LambdaConnectedness, GrowthEqualsPlainLabelling) {
  // Shaded blocks with noise give segments of many sizes; lambda 0 grows
  // one segment over the whole image, whose front outgrows the queue's
  // first block several times. A diagonal and a ring of one value are
  // segments that cover little of their bounding boxes at lambda 1000.
  const int w = 300, h = 200;
  std::mt19937 rng(17);
  std::vector<int64_t> base(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        base[(y * w + x) * 3 + c] = ((x / 37 + y / 23 + c) % 4) * 50 + 20 + static_cast<int64_t>(rng() % 25);
  auto mark = [&](int x, int y) {
    for (int c = 0; c < 3; ++c) base[(y * w + x) * 3 + c] = 250;
  };
  for (int t = 0; t < 150; ++t) mark(20 + t, 10 + t);
  // The ring is about 377 pixels around, so 2000 steps leave no gaps and its pixels touch at least
  // diagonally.
  for (int a = 0; a < 2000; ++a) {
    const double angle = a * 6.283185307179586 / 2000;
    mark(static_cast<int>(std::lround(200 + 60 * std::cos(angle))), static_cast<int>(std::lround(100 + 60 * std::sin(angle))));
  }
  for (int bits : {8, 16, 24})
    for (uint32_t lambda : {0u, 400u, 800u, 950u, 1000u}) {
      const int C = bits == 24 ? 3 : 1;
      // The factor 251 takes the largest value to 62750, which fits 16 bits and uses both bytes,
      // so reading the sample as two separate channels would fail.
      const int64_t scale = bits == 16 ? 251 : 1;
      std::vector<int64_t> v(static_cast<size_t>(w) * h * C);
      // i / C is the pixel and i % C its channel, so the one-channel depths use only the first of
      // the three base values.
      for (size_t i = 0; i < v.size(); ++i) v[i] = base[(i / C) * 3 + i % C] * scale;
      auto b = MakeBitmap(w, h, bits, [&](int x, int y) -> uint64_t {
        uint64_t p = 0;
        for (int c = 0; c < C; ++c) p |= static_cast<uint64_t>(v[(y * w + x) * C + c]) << (8 * c);
        return p;
      });
      const auto want = LambdaReference(v, w, h, C, lambda);
      ASSERT_EQ(V_LambdaConnectedness(b.get(), lambda), VKIP_OK) << bits << " " << lambda;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          uint64_t p = 0;
          for (int c = 0; c < C; ++c) p |= static_cast<uint64_t>(want[(y * w + x) * C + c]) << (8 * c);
          ASSERT_EQ(PixelValue(*b, x, y), p) << bits << " bits, lambda " << lambda << " at " << x << "," << y;
        }
    }
}

TEST(LambdaConnectedness, ThousandJoinsOnlyEqualNeighbours) {
  // Two values at random: every segment is one value, so nothing changes;
  // a smooth ramp (neighbours differ by one) stays as well.
  std::mt19937 rng(3);
  std::vector<uint64_t> v(30 * 20);
  for (auto& p : v) p = rng() % 2 ? 200 : 10;
  for (int bits : {8, 16, 24}) {
    auto noise = MakeBitmap(30, 20, bits, [&](int x, int y) -> uint64_t {
      // In colour the factor is 0x5601, so 200 becomes 0x4330C8 and 10 becomes 0x035C0A: still two
      // values, now differing in every channel. At 16 bits they become 60000 and 3000.
      return bits == 24 ? v[y * 30 + x] * 0x010203u / 3 : v[y * 30 + x] * (bits == 16 ? 300 : 1);
    });
    // Among the eight neighbours the differences are 1, 2 or 3 and never 0, so each interior pixel
    // forms its own segment and is painted with its own value.
    auto ramp = MakeBitmap(30, 20, bits, [](int x, int y) -> uint64_t { return x + 2 * y; });
    auto noiseBefore = vkiptest::BitmapSnapshot::Take(noise.get());
    auto rampBefore = vkiptest::BitmapSnapshot::Take(ramp.get());
    ASSERT_EQ(V_LambdaConnectedness(noise.get(), 1000), VKIP_OK) << bits;
    ASSERT_EQ(V_LambdaConnectedness(ramp.get(), 1000), VKIP_OK) << bits;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(noise.get()).Diff(noiseBefore), "") << bits;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(ramp.get()).Diff(rampBefore), "") << bits;
  }
}

TEST(LambdaConnectedness, ZeroPaintsTheInteriorWithTheMean) {
  // Every pixel joins (border pixels count in the mean, but keep their
  // values); for colour with equal channels as well.
  for (int bits : {8, 16, 24}) {
    // Equal colour channels matter at lambda 0. Two colours of length 100 at right angles are
    // about 141 apart, more than M, and would not join; for greys the distance never exceeds the
    // longer vector.
    const uint64_t scale = bits == 24 ? 0x010101u : (bits == 16 ? 250 : 1);
    auto fill = [&](int x, int y) -> uint64_t { return static_cast<uint64_t>((x * 37 + y * 11) % 200) * scale; };
    auto b = MakeBitmap(17, 9, bits, fill);
    uint64_t sum = 0;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) sum += (x * 37 + y * 11) % 200;
    const uint64_t mean = sum / (17 * 9);
    ASSERT_EQ(V_LambdaConnectedness(b.get(), 0), VKIP_OK) << bits;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 17; ++x) {
        const bool border = x == 0 || y == 0 || x == 16 || y == 8;
        // The 16-bit mean is truncated after scaling, so it needs its own formula: a mean of 99.5
        // gives 24875, while truncating first would give 99 * 250 = 24750.
        ASSERT_EQ(PixelValue(*b, x, y), border ? fill(x, y) : (bits == 16 ? sum * 250 / 153 : mean * scale))
            << bits << " at " << x << "," << y;
      }
  }
}

TEST(LambdaConnectedness, SmallImagesDepthsAndRefusals) {
  // With a side of 1 or 2 pixels there is no interior, so no segment starts. The call must still
  // succeed and leave the image as it was.
  for (auto [w, h] : {std::pair{2, 9}, std::pair{9, 2}, std::pair{1, 1}}) {
    auto b = MakeBitmap(w, h, 8, [](int x, int y) -> uint64_t { return x * 50 + y; });
    auto before = vkiptest::BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_LambdaConnectedness(b.get(), 0), VKIP_OK);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "") << w << "x" << h;
  }
  auto deep = MakeBitmap(6, 6, 12, [](int x, int) -> uint64_t { return x * 100; });
  deep->viewCode = 3;
  EXPECT_EQ(V_LambdaConnectedness(deep.get(), 500), VKIP_ERR_PARAM);
  // The view code is back at 1 although the depth was refused, so a failed call can still change
  // this field of the record.
  EXPECT_EQ(deep->viewCode, 1);
  auto b = MakeBitmap(6, 6, 8);
  EXPECT_EQ(V_LambdaConnectedness(b.get(), 1001), VKIP_ERR_PARAM);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  // A bitmap without pixel storage gives the general parameter error here, not a code of its own.
  codes.notAllocated = VKIP_ERR_PARAM;
  codes.order32 = VKIP_ERR_ORDER32;
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(20, 12, 3);
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_LambdaConnectedness(in.bitmap, 300); },
                                     make, codes),
            "");
  for (int bits : {8, 16, 24}) {
    vkiptest::SweepOptions o;
    // The means are painted into the caller's bitmap, so a fault in the middle of writing may
    // leave some rows already changed.
    o.pixelsMayChange = true;
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                           [](BitmapRecord* bm) { return V_LambdaConnectedness(bm, 300); }, o);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
