// The image pyramid's halving and five-tap doubling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <tuple>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "medical_recorder.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// Indexed [y][x], with the channels of a colour pixel packed in one value. The vectors carry the
// dimensions too, so comparing two results also catches a wrong size.
std::vector<std::vector<uint64_t>> Pixels(const BitmapRecord& b) {
  std::vector<std::vector<uint64_t>> rows(b.pixelHeight, std::vector<uint64_t>(b.pixelWidth));
  for (int y = 0; y < b.pixelHeight; ++y)
    for (int x = 0; x < b.pixelWidth; ++x) rows[y][x] = PixelValue(b, x, y);
  return rows;
}

// The expansion written straight from its definition on one channel:
// output (X, Y) from the source grid s with clamped coordinates.
uint32_t ExpectedExpand(const std::vector<std::vector<uint32_t>>& s, int X, int Y) {
  const int h = static_cast<int>(s.size()), w = static_cast<int>(s[0].size());
  // Takes column k, then row m. Coordinates outside the grid repeat the edge sample, which is how
  // a one-row or one-column source still has neighbours.
  auto at = [&](int k, int m) { return s[std::clamp(m, 0, h - 1)][std::clamp(k, 0, w - 1)]; };
  // The source position at or before the output sample: X = 3 gives k = 1, halfway between columns
  // 1 and 2. Even X and Y fall exactly on a source sample, which is copied without rounding.
  const int k = X / 2, m = Y / 2;
  if (Y % 2 == 0) {
    if (X % 2 == 0) return at(k, m);
    uint32_t sum = 0;
    // The two columns carry 5 + 40 + 5 each, so the weights add up to 100, and adding 50 before
    // the division rounds to nearest. The largest sum, 100 * 65535 + 50, fits 32 bits.
    for (int kk : {k, k + 1}) sum += 5 * at(kk, m - 1) + 40 * at(kk, m) + 5 * at(kk, m + 1);
    return (sum + 50) / 100;
  }
  uint32_t sum = 0;
  if (X % 2 == 0) {
    // The same weights turned by a quarter: two rows, with the five-weights to the left and right.
    for (int mm : {m, m + 1}) sum += 5 * at(k - 1, mm) + 40 * at(k, mm) + 5 * at(k + 1, mm);
  } else {
    // At the centre of four source samples each weighs 25, again 100 in total.
    for (int mm : {m, m + 1}) sum += 25 * at(k, mm) + 25 * at(k + 1, mm);
  }
  return (sum + 50) / 100;
}

TEST(PyramidReduce, KeepsEverySecondSampleOfEverySecondRow) {
  auto one = MakeBitmap(1, 1, 8, [](int, int) -> uint64_t { return 77; });
  ASSERT_EQ(PyramidReduce(one.get()), VKIP_OK);
  EXPECT_EQ(one->pixelWidth, 1);
  EXPECT_EQ(one->pixelHeight, 1);
  EXPECT_EQ(PixelValue(*one, 0, 0), 77u);

  for (int bits : {8, 16, 24}) {
    // The value tells where a sample came from: output (2, 1) must hold source (4, 2), 10 * 2 + 4
    // + 1 = 25. Odd sides round up, 5 x 3 to 3 x 2, so the last column and row survive.
    auto b = MakeBitmap(5, 3, bits, [](int x, int y) -> uint64_t { return 10 * y + x + 1; });
    ASSERT_EQ(PyramidReduce(b.get()), VKIP_OK) << bits;
    ASSERT_EQ(b->pixelWidth, 3);
    ASSERT_EQ(b->pixelHeight, 2);
    EXPECT_EQ(b->bitDepth, bits);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelValue(*b, x, y), 10u * (2 * y) + 2 * x + 1) << bits;
  }
}

TEST(PyramidExpand, SmallCasesFromTheDefinition) {
  auto one = MakeBitmap(1, 1, 8, [](int, int) -> uint64_t { return 201; });
  ASSERT_EQ(PyramidExpand(one.get(), 2, 2), VKIP_OK);
  EXPECT_EQ(Pixels(*one), (std::vector<std::vector<uint64_t>>{{201, 201}, {201, 201}}));
  // A one-pixel source takes any size.
  for (int bits : {8, 16}) {
    // 40 x 3 is far beyond twice the source, which a larger source would not be given.
    auto wide = MakeBitmap(1, 1, bits, [](int, int) -> uint64_t { return 201; });
    ASSERT_EQ(PyramidExpand(wide.get(), 40, 3), VKIP_OK);
    EXPECT_EQ(Pixels(*wide), (std::vector<std::vector<uint64_t>>(3, std::vector<uint64_t>(40, 201)))) << bits;
  }

  auto row = MakeBitmap(2, 1, 8, [](int x, int) -> uint64_t { return x * 100; });
  ASSERT_EQ(PyramidExpand(row.get(), 4, 2), VKIP_OK);
  // Row 1 shows the clamping. At X = 0 both source rows are row 0, and each adds 5 * 0 + 40 * 0 +
  // 5 * 100 = 500, so (1000 + 50) / 100 = 10. At X = 2 the sum is 2 * (5 * 0 + 40 * 100 + 5 * 100)
  // = 9000, which gives 90.
  EXPECT_EQ(Pixels(*row), (std::vector<std::vector<uint64_t>>{{0, 50, 100, 100}, {10, 50, 90, 100}}));

  // The target side is clamped to 2w - 1 .. 2w.
  struct Case { int asked, expected; } cases[] = {{13, 12}, {9, 11}, {12, 12}, {11, 11}};
  for (const Case& c : cases) {
    // A request out of range is adjusted and still succeeds: for side 6, 13 becomes 12 and 9
    // becomes 11.
    auto b = MakeBitmap(6, 6, 8);
    ASSERT_EQ(PyramidExpand(b.get(), c.asked, c.asked), VKIP_OK);
    EXPECT_EQ(b->pixelWidth, c.expected) << c.asked;
    EXPECT_EQ(b->pixelHeight, c.expected) << c.asked;
  }

  // Full white must stay exact: the weights sum to 100, so rounding cannot lift it past 65535, and
  // a sum that overflowed would show at once.
  auto flat = MakeBitmap(7, 5, 16, [](int, int) -> uint64_t { return 65535; });
  ASSERT_EQ(PyramidExpand(flat.get(), 14, 10), VKIP_OK);
  for (const auto& r : Pixels(*flat))
    for (uint64_t v : r) ASSERT_EQ(v, 65535u);
}

// Random images of several widths and layouts against the definition, with
// the four-sample loops and with one sample at a time.
TEST(PyramidExpand, MatchesTheDefinitionOnEveryLayout) {
  // A fixed seed makes a failing case repeatable.
  std::mt19937 rng(5);
  struct Layout { int bits, channels, maxValue; } layouts[] = {{8, 1, 255}, {16, 1, 65535}, {24, 3, 255}, {48, 3, 65535}};
  for (const Layout& l : layouts) {
    // Widths 1 to 3 are shorter than one group of four, 8 fills whole groups, and the others leave
    // a remainder for the end of the row.
    for (int w : {1, 2, 3, 5, 8, 13, 37, 70}) {
      for (bool odd : {false, true}) {
        const int h = 5;
        std::vector<std::vector<std::vector<uint32_t>>> src(
            l.channels, std::vector<std::vector<uint32_t>>(h, std::vector<uint32_t>(w)));
        for (auto& c : src)
          for (auto& r : c)
            for (auto& v : r) v = rng() % (l.maxValue + 1);
        // Packs channel c at bit shift * c: 8 bits apart at 24 bits, 16 apart at 48. The cast
        // comes before the shift because channel 2 of a 48-bit pixel starts at bit 32, beyond a
        // 32-bit value.
        auto fill = [&](int x, int y) -> uint64_t {
          uint64_t v = 0;
          const int shift = l.bits / l.channels;
          for (int c = 0; c < l.channels; ++c) v |= static_cast<uint64_t>(src[c][y][x]) << (shift * c);
          return v;
        };
        const int W = odd ? 2 * w - 1 : 2 * w, H = odd ? 2 * h - 1 : 2 * h;
        // The vector loops on addressable rows, one sample at a time on
        // row-store data through the row reader, and the vector loops on
        // row-store data.
        struct Variant { bool scalar; int memoryKind; } variants[] = {
            {false, VKB_KIND_CONVENTIONAL}, {true, VKB_KIND_ROWSTORE}, {false, VKB_KIND_ROWSTORE}};
        std::vector<std::vector<uint64_t>> results[3];
        for (int k = 0; k < 3; ++k) {
          // The switch is global, so it is set for each variant and turned off again after the
          // three runs.
          SetPyramidScalarKernelsForTest(variants[k].scalar);
          vkiptest::BitmapSpec spec;
          spec.width = w;
          spec.height = h;
          spec.bits = l.bits;
          spec.memoryKind = variants[k].memoryKind;
          auto b = MakeBitmap(spec, fill);
          ASSERT_EQ(PyramidExpand(b.get(), W, H), VKIP_OK);
          ASSERT_EQ(b->pixelWidth, W);
          results[k] = Pixels(*b);
        }
        SetPyramidScalarKernelsForTest(false);
        // Only results[0] is checked against the definition below; the other two variants are
        // covered by being equal to it.
        EXPECT_EQ(results[0], results[1]) << l.bits << " bits, width " << w;
        EXPECT_EQ(results[0], results[2]) << l.bits << " bits, width " << w;
        const int shift = l.bits / l.channels;
        const uint64_t mask = (uint64_t{1} << shift) - 1;
        for (int Y = 0; Y < H; ++Y)
          for (int X = 0; X < W; ++X)
            for (int c = 0; c < l.channels; ++c)
              ASSERT_EQ((results[0][Y][X] >> (shift * c)) & mask, ExpectedExpand(src[c], X, Y))
                  << l.bits << " bits, width " << w << " at " << X << "," << Y << " channel " << c;
      }
    }
  }
}

TEST(PyramidExpand, TwelveBitGreyTakesTheWordPath) {
  auto b = MakeBitmap(4, 3, 12, [](int x, int y) -> uint64_t { return 4095 * ((x + y) % 2); });
  ASSERT_EQ(PyramidExpand(b.get(), 8, 6), VKIP_OK);
  EXPECT_EQ(b->bitDepth, 12);
  EXPECT_EQ(PixelValue(*b, 0, 0), 0u);
  EXPECT_EQ(PixelValue(*b, 2, 0), 4095u);
  // Between 0 and 4095: neither extreme, and no 8-bit truncation.
  const uint64_t mid = PixelValue(*b, 1, 1);
  // Output (1, 1) lies between 0, 4095, 4095 and 0, so the definition gives (25 * 8190 + 50) / 100
  // = 2048.
  EXPECT_GT(mid, 255u);
  EXPECT_LT(mid, 4095u);
}

// The one-pass reconstruction step equals the expansion followed by the
// two combinations, at even and odd target sizes, with details that clamp
// at both ends.
TEST(PyramidExpand, WithDetailsEqualsExpandAndCombine) {
  std::mt19937 rng(12);
  // About a quarter of the samples lie within 63 of the top, so that sums with the details often
  // run past the range.
  auto random = [&](int, int) -> uint64_t { return rng() % 4 == 0 ? 65535 - rng() % 64 : rng() % 65536; };
  for (auto [w, h, W, H] : {std::tuple{37, 11, 74, 22}, {37, 11, 73, 21}, {1, 1, 2, 2}, {20, 3, 39, 6}}) {
    auto source = MakeBitmap(w, h, 16, random);
    auto plus = MakeBitmap(W, H, 16, random);
    auto minus = MakeBitmap(W, H, 16, random);
    vkiptest::BitmapHolder expected;
    // The expected image is made first, from a copy, because the one-pass step overwrites its
    // source.
    ASSERT_EQ(DuplicateImage(expected.get(), source.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
    ASSERT_EQ(PyramidExpand(expected.get(), W, H), VKIP_OK);
    ASSERT_EQ(CombineImages(expected.get(), 0, 0, W, H, plus.get(), 0, 0, 0x300), VKIP_OK);
    ASSERT_EQ(CombineImages(expected.get(), 0, 0, W, H, minus.get(), 0, 0, 0x400), VKIP_OK);
    // The step may be called only after this query agrees. GTEST_SKIP leaves the whole test,
    // including the refusals after the loop.
    if (!CanExpandWithDetails(source.get(), plus.get(), minus.get())) GTEST_SKIP() << "no AVX2";
    // No size is passed: the source grows in place to the size of the two detail images.
    ASSERT_EQ(PyramidExpandWithDetails(source.get(), plus.get(), minus.get()), VKIP_OK);
    ASSERT_EQ(source->pixelWidth, W);
    ASSERT_EQ(source->pixelHeight, H);
    EXPECT_EQ(Pixels(*source), Pixels(*expected)) << w << "x" << h << " to " << W << "x" << H;
  }
  // Other layouts, sizes and regions keep the separate steps.
  auto grey8 = MakeBitmap(5, 4, 8), plus8 = MakeBitmap(10, 8, 8), minus8 = MakeBitmap(10, 8, 8);
  EXPECT_FALSE(CanExpandWithDetails(grey8.get(), plus8.get(), minus8.get()));
  auto source = MakeBitmap(5, 4, 16), plus = MakeBitmap(10, 8, 16), minus = MakeBitmap(10, 8, 16);
  auto wrong = MakeBitmap(12, 8, 16);
  // The target would be 12 wide, but a 5-wide source doubles to 9 or 10.
  EXPECT_FALSE(CanExpandWithDetails(source.get(), wrong.get(), minus.get()));
  // Set last, because the region stays on plus and would otherwise be a second reason for the
  // refusal above.
  vkiptest::SetRegionRect(plus.get(), 1, 1, 4, 4);
  EXPECT_FALSE(CanExpandWithDetails(source.get(), plus.get(), minus.get()));
}

// Large grey doublings make their row pairs in bands: at every core count
// they give the bytes of the row-by-row path (row-store data) and of the
// separate steps, at even and odd target sizes.
TEST(PyramidExpand, BandsGiveTheBytesOfTheRowPath) {
  std::mt19937 rng(21);
  for (int bits : {8, 16}) {
    const uint64_t top = bits == 8 ? 255 : 65535;
    // A quarter of the values lie within 7 of the top, to make the combinations clamp at both
    // depths.
    auto random = [&](int, int) -> uint64_t { return rng() % 4 == 0 ? top - rng() % 8 : rng() % (top + 1); };
    for (auto [W, H] : {std::pair{602, 500}, {601, 499}}) {
      vkiptest::BitmapSpec spec{301, 250, bits};
      auto master = MakeBitmap(spec, random);
      // Changed only after master is made, so master keeps the default memory kind.
      spec.memoryKind = VKB_KIND_ROWSTORE;
      // Copied from master sample by sample; calling random again would draw other values.
      auto rows = MakeBitmap(spec, [&](int x, int y) { return PixelValue(*master, x, y); });
      ASSERT_EQ(PyramidExpand(rows.get(), W, H), VKIP_OK);
      const auto expected = Pixels(*rows);
      auto plus = MakeBitmap(W, H, bits, random);
      auto minus = MakeBitmap(W, H, bits, random);
      vkiptest::BitmapHolder combined;
      ASSERT_EQ(DuplicateImage(combined.get(), master.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
      // Runs at the default core count, before the loop sets any, and serves as the reference for
      // the step with details.
      ASSERT_EQ(PyramidExpand(combined.get(), W, H), VKIP_OK);
      ASSERT_EQ(CombineImages(combined.get(), 0, 0, W, H, plus.get(), 0, 0, 0x300), VKIP_OK);
      ASSERT_EQ(CombineImages(combined.get(), 0, 0, W, H, minus.get(), 0, 0, 0x400), VKIP_OK);
      for (int cores : {1, 2, 3, 8}) {
        VkbSetCoreCountForTest(cores);
        vkiptest::BitmapHolder b;
        // Expansion replaces the bitmap, so every core count starts from its own copy of master.
        ASSERT_EQ(DuplicateImage(b.get(), master.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
        ASSERT_EQ(PyramidExpand(b.get(), W, H), VKIP_OK);
        EXPECT_EQ(Pixels(*b), expected) << bits << " bits to " << W << "x" << H << ", " << cores << " cores";
        // The step with details takes 16-bit grey only and may be unavailable on this processor;
        // the plain expansion above is checked either way.
        if (bits == 16 && CanExpandWithDetails(master.get(), plus.get(), minus.get())) {
          vkiptest::BitmapHolder source, p, q;
          ASSERT_EQ(DuplicateImage(source.get(), master.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
          // The details are copied too, so that each core count gets the same input whatever the
          // step does to them.
          ASSERT_EQ(DuplicateImage(p.get(), plus.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
          ASSERT_EQ(DuplicateImage(q.get(), minus.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
          ASSERT_EQ(PyramidExpandWithDetails(source.get(), p.get(), q.get()), VKIP_OK);
          EXPECT_EQ(Pixels(*source), Pixels(*combined)) << "with details to " << W << "x" << H << ", " << cores
                                                        << " cores";
        }
        VkbSetCoreCountForTest(-1);
      }
    }
  }
}

TEST(Pyramid, FailuresLeaveTheBitmapAsItWas) {
  // Row-store data go through the row reader (addressable rows are read in
  // place), so that every row call can fail.
  vkiptest::BitmapSpec spec;
  spec.width = 9;
  spec.height = 7;
  spec.memoryKind = VKB_KIND_ROWSTORE;
  for (int step = 0; step < 2; ++step) {
    // Step 0 reduces and step 1 expands. Both must make at least three row calls on this 9 x 7
    // image, or the fault would not fire and the call would succeed.
    for (long n : {1L, 2L, 3L}) {
      auto b = MakeBitmap(spec, [](int x, int y) -> uint64_t { return x * 20 + y; });
      const auto before = vkiptest::BitmapSnapshot::Take(b.get());
      const long blocks = VkbLiveAllocations();
      VkbFaultInjectAt(VKB_FAULT_ROW, n);
      const int r = step == 0 ? PyramidReduce(b.get()) : PyramidExpand(b.get(), 18, 14);
      // Disarmed before the snapshot below, which reads the rows again.
      VkbFaultInjectAt(VKB_FAULT_ROW, 0);
      EXPECT_NE(r, VKIP_OK) << step << " " << n;
      EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "") << step << " " << n;
      EXPECT_EQ(VkbLiveAllocations(), blocks);
    }
  }
  for (int step = 0; step < 2; ++step) {
    const auto r = vkiptest::RunFaultSweep(
        [step](BitmapRecord* out) {
          // The sweep reduces a conventional bitmap and expands a row-store one, so the
          // expansion's row calls can fail as well.
          const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, step ? VKB_KIND_ROWSTORE : VKB_KIND_CONVENTIONAL,
                                    11, 6, 24, 1, nullptr, 1, nullptr, 0);
          if (r == VKIP_OK) vkiptest::FillRandom(out, 9);
          return r;
        },
        [step](BitmapRecord* b) { return step == 0 ? PyramidReduce(b) : PyramidExpand(b, 22, 12); });
    EXPECT_EQ(r.failures, "") << step;
  }
}

}  // namespace
