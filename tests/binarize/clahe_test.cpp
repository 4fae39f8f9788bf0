// Contrast-limited equalisation: argument mapping, the plain cumulative
// mapping against a reference, degenerate ranges, the display table,
// regions, 8-bit and signed callers, small and finely tiled bitmaps,
// refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "binarize/clahe.cpp"
#include "harness.h"
#include "plane_testing.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

using binarize_testing::Plane;
using binarize_testing::ReadPlane;
using binarize_testing::WritePlane;

// Indexed [y][x], with both lo and hi possible values. The fixed seed makes a failing case repeat
// on the next run.
Plane RandomPlane(int w, int h, int lo, int hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> u(lo, hi);
  Plane p(static_cast<size_t>(h), std::vector<int>(static_cast<size_t>(w)));
  for (auto& row : p)
    for (int& v : row) v = u(rng);
  return p;
}

TEST(Clahe, ArgumentsMapToTilesDistributionsAndBins) {
  // A request of 0 becomes one tile and anything above 60 becomes 60, so the count is never zero.
  struct { uint32_t in, tiles; } tiles[] = {{0, 1}, {1, 1}, {8, 8}, {60, 60}, {61, 60}, {0xFFFFFFFF, 60}};
  for (auto c : tiles) EXPECT_EQ(vkip::ClaheTiles(c.in), c.tiles) << c.in;
  // Flag values that pick none of the other distributions, such as 0x10 and 0xF, fall back to
  // Rayleigh.
  struct { uint32_t flags, dist; } dists[] = {{0, VKIP_CLAHE_RAYLEIGH},      {0x10, VKIP_CLAHE_RAYLEIGH},
                                              {0x6, VKIP_CLAHE_EXPONENTIAL}, {0xC, VKIP_CLAHE_UNIFORM},
                                              {0x8, VKIP_CLAHE_SIGMOID},     {0xF, VKIP_CLAHE_RAYLEIGH}};
  for (auto c : dists) EXPECT_EQ(vkip::ClaheDistribution(c.flags), c.dist) << c.flags;
  // The bin count is a power of two that covers 65536 levels: width 3 needs 21846 bins and gets
  // 32768, while a width of 65536 or more leaves a single bin.
  struct { uint32_t width; int bins; } bins[] = {{256, 256}, {1, 65536}, {3, 32768}, {70000, 1}, {65536, 1}};
  for (auto c : bins) EXPECT_EQ(1 << vkip::ClaheBinBits(c.width), c.bins) << c.width;
  // Width 0 has no bin count. The -1 marks it, and V_CLAHE refuses that width in the refusal test
  // below.
  EXPECT_EQ(vkip::ClaheBinBits(0), -1);
}

TEST(Clahe, DistributionTablesRunFromZeroToTheTop) {
  for (uint32_t d : {VKIP_CLAHE_RAYLEIGH, VKIP_CLAHE_EXPONENTIAL, VKIP_CLAHE_UNIFORM, VKIP_CLAHE_SIGMOID}) {
    uint32_t t[1000];
    vkip::ClaheDistributionTable(d, 0.4f, t);
    EXPECT_EQ(t[0], 0u) << d;
    // 16711680 is 255 * 65536. The last entry may miss it by a thousandth, since the curves are
    // computed in floating point.
    EXPECT_NEAR(static_cast<double>(t[999]), 16711680.0, 16711680.0 * 1e-3) << d;
    EXPECT_TRUE(std::is_sorted(t, t + 1000)) << d;
  }
  // An alpha the exponential formula cannot take fills the table with the top.
  uint32_t t[1000];
  vkip::ClaheDistributionTable(VKIP_CLAHE_EXPONENTIAL, 0.0f, t);
  EXPECT_EQ(t[500], 16711680u);
}

// One tile and clip factor 1: nothing is clipped, every pixel goes through
// the plain cumulative mapping of the whole padded plane.
TEST(Clahe, OneUnclippedTileIsThePlainCumulativeMapping) {
  // Both sides are at least 60, so the 60 pixels of padding mirror once and stay inside the
  // bitmap.
  const int W = 75, H = 64;
  const Plane in = RandomPlane(W, H, 200, 40000, 5);
  TestBitmap b(W, H, 16);
  WritePlane(b.get(), in);
  ASSERT_EQ(V_CLAHE(b.get(), 0.4f, 1, 1.0f, 256, VKIP_CLAHE_UNIFORM), VKIP_OK);

  int lo = 65536, hi = 0;
  for (const auto& row : in)
    for (int v : row) lo = std::min(lo, v), hi = std::max(hi, v);
  const int range = hi - lo;
  // Dividing by range + 1 keeps the largest stretched value below 2^24, so shifting it right by 16
  // always gives a bin from 0 to 255.
  const float scale = 16777215.0f / static_cast<float>(range + 1);
  auto stretched = [&](int y, int x) {
    // The mirror repeats the edge pixel: with W = 75, column 75 reads column 74 and the last
    // padded column, 134, reads column 15.
    const int yy = y < H ? y : H - 1 - (y - H), xx = x < W ? x : W - 1 - (x - W);
    return static_cast<uint32_t>(static_cast<float>(in[yy][xx] - lo) * scale);
  };
  const int PW = W + 60, PH = H + 60;
  std::vector<uint64_t> cum(256, 0);
  // The histogram takes in the padding as well, 135 x 124 = 16740 pixels, and T below must be that
  // same total. Counting only the bitmap's own pixels would shift the mapping.
  for (int y = 0; y < PH; ++y)
    for (int x = 0; x < PW; ++x) ++cum[stretched(y, x) >> 16];
  for (int i = 1; i < 256; ++i) cum[i] += cum[i - 1];
  const uint64_t T = static_cast<uint64_t>(PW) * PH;
  const float rscale = static_cast<float>(range) / 65535.0f;
  const Plane out = ReadPlane(b.get());
  int wrong = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // The cumulative share picks one of the 1000 table entries. The top occupied bin has cum
      // equal to T and so reaches entry 999.
      const uint64_t idx = cum[stretched(y, x) >> 16] * 999 / T;
      // The uniform table is a straight line from 0 to 16711680. The comparison is exact, so the
      // order of the float operations and the truncating casts matter here.
      const auto map = static_cast<uint32_t>(static_cast<float>(idx) / 999.0f * 16711680.0f);
      const int want = static_cast<int>(static_cast<float>(map >> 8) * rscale + static_cast<float>(lo));
      wrong += out[y][x] != want;
    }
  EXPECT_EQ(wrong, 0);
}

TEST(Clahe, DegenerateRangesKeepTheirSamples) {
  // All samples equal: range 0, every sample stays; the display table
  // becomes a step at that value.
  TestBitmap flat(70, 66, 16);
  WritePlane(flat.get(), Plane(66, std::vector<int>(70, 5000)));
  // Attaches a display table first, so that the call has one to rewrite.
  ASSERT_EQ(SetWindowLevelLut16(flat.get(), 0, 15, nullptr, 0, 0), VKIP_OK);
  ASSERT_EQ(V_CLAHE(flat.get(), 0.4f, 8, 0.01f, 256, 0), VKIP_OK);
  EXPECT_EQ(ReadPlane(flat.get()), Plane(66, std::vector<int>(70, 5000)));
  ASSERT_NE(flat->lut16Entries, nullptr);
  // Entries 4999 and 5000 sit on either side of the step. An entry is four 16-bit values wide, of
  // which the first three are checked.
  for (uint32_t i : {0u, 4999u, 5000u, 65535u}) {
    const uint16_t want = i < 5000 ? 0 : 65535;
    for (int k = 0; k < 3; ++k) EXPECT_EQ(flat->lut16Entries[4 * i + k], want) << i;
  }
  // Two neighbouring values: no written sample reaches the maximum.
  TestBitmap pair(64, 64, 16);
  Plane p = RandomPlane(64, 64, 1000, 1001, 9);
  WritePlane(pair.get(), p);
  // The range is 1 here, and the top of the mapping is 65280 out of 65535. The highest result is
  // therefore 1000 + 0.996, which truncates to 1000, and the whole plane ends at the minimum.
  ASSERT_EQ(V_CLAHE(pair.get(), 0.4f, 4, 0.5f, 1, VKIP_CLAHE_UNIFORM), VKIP_OK);
  EXPECT_EQ(ReadPlane(pair.get()), Plane(64, std::vector<int>(64, 1000)));
}

TEST(Clahe, EightBitCallersAreWorkedAtSixteenBits) {
  const Plane in = RandomPlane(67, 61, 0, 255, 3);
  // In place (addressable) and through the grey conversions of a working
  // copy (row storage) alike.
  TestBitmap b8(67, 61, 8), rows8(67, 61, 8, -1, VKB_KIND_ROWSTORE);
  WritePlane(b8.get(), in);
  WritePlane(rows8.get(), in);
  TestBitmap b16(67, 61, 16);
  // Multiplying by 257 spreads 0..255 over the full 0..65535, and the high byte is still the
  // original sample: 200 becomes 51400, and 51400 >> 8 is 200.
  Plane wide = in;
  for (auto& row : wide)
    for (int& v : row) v *= 257;
  WritePlane(b16.get(), wide);
  for (BitmapRecord* b : {b8.get(), rows8.get(), b16.get()})
    ASSERT_EQ(V_CLAHE(b, 0.6f, 3, 0.02f, 16, 0x2), VKIP_OK);
  EXPECT_EQ(b8->bitDepth, 8);
  EXPECT_EQ(rows8->bitDepth, 8);
  const Plane o8 = ReadPlane(b8.get()), o16 = ReadPlane(b16.get());
  int wrong = 0;
  for (int y = 0; y < 61; ++y)
    for (int x = 0; x < 67; ++x) wrong += o8[y][x] != o16[y][x] >> 8;
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(ReadPlane(rows8.get()), o8);
  // Without this, a call that changed nothing would pass every comparison above, because the
  // widened input also shifts back to the 8-bit one.
  EXPECT_NE(o8, in);
}

TEST(Clahe, SignedSamplesComeBackUnsigned) {
  const Plane in = RandomPlane(64, 62, 0, 65535, 4);
  TestBitmap s(64, 62, 16), u(64, 62, 16);
  WritePlane(s.get(), in);
  // Adding 32768 modulo 65536 turns signed order into unsigned order: the pattern 0x8000 (-32768)
  // becomes 0, 0 becomes 32768 and 0xFFFF (-1) becomes 32767.
  Plane shifted = in;
  for (auto& row : shifted)
    for (int& v : row) v = (v + 32768) & 0xFFFF;
  WritePlane(u.get(), shifted);
  // Only the flag differs in how the stored bits are read, so it is set after the plane is
  // written.
  s->stateFlags |= VKB_STATE_SIGNED;
  ASSERT_EQ(V_CLAHE(s.get(), 0.4f, 4, 0.05f, 256, 0), VKIP_OK);
  ASSERT_EQ(V_CLAHE(u.get(), 0.4f, 4, 0.05f, 256, 0), VKIP_OK);
  EXPECT_FALSE(s->stateFlags & VKB_STATE_SIGNED);
  EXPECT_EQ(ReadPlane(s.get()), ReadPlane(u.get()));
}

TEST(Clahe, OnlyRegionPixelsChange) {
  const Plane in = RandomPlane(80, 72, 0, 60000, 6);
  TestBitmap b(80, 72, 16);
  WritePlane(b.get(), in);
  // Right and bottom are exclusive: the region covers columns 20 to 49 and rows 10 to 39, as the
  // inside test below assumes.
  const RECT rc = {20, 10, 50, 40};
  ASSERT_EQ(SetImageRegionRect(b.get(), nullptr, &rc, VKP_COMBINE_SET), VKIP_OK);
  ASSERT_EQ(V_CLAHE(b.get(), 0.4f, 4, 0.05f, 256, 0), VKIP_OK);
  const Plane out = ReadPlane(b.get());
  int outsideChanged = 0, insideChanged = 0;
  for (int y = 0; y < 72; ++y)
    for (int x = 0; x < 80; ++x) {
      const bool inside = x >= 20 && x < 50 && y >= 10 && y < 40;
      (inside ? insideChanged : outsideChanged) += out[y][x] != in[y][x];
    }
  EXPECT_EQ(outsideChanged, 0);
  // Guards against a call that leaves the whole bitmap alone, which would satisfy the outside
  // count too.
  EXPECT_GT(insideChanged, 0);
  EXPECT_TRUE(ImageHasRegion(b.get()));
}

// Bitmaps under 60 px mirror past their own width, many tiles give blocks
// one pixel wide, and clip factors below 0 cannot place all the excess: all
// must stay inside the data and end.
TEST(Clahe, SmallBitmapsFineGridsAndLowClipLimitsStayInBounds) {
  struct Case { int w, h; uint32_t tiles; float clip; uint32_t binWidth; };
  // The fourth value is the clip factor and the fifth the bin width. The last case, with width
  // 70000, works with a single bin.
  const Case cases[] = {{40, 40, 8, 0.02f, 256}, {5, 3, 2, 0.5f, 1}, {10, 10, 60, 0.0f, 256},
                        {33, 17, 30, 1.0f, 4096}, {40, 40, 4, -3.0f, 256}, {40, 40, 4, 5.0f, 70000}};
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, 16);
    const Plane in = RandomPlane(c.w, c.h, 100, 9000, 8);
    WritePlane(b.get(), in);
    ASSERT_EQ(V_CLAHE(b.get(), 0.4f, c.tiles, c.clip, c.binWidth, 0), VKIP_OK) << c.w << "x" << c.h;
    // The mapping scales back into the input's own range, so a result outside 100..9000 shows a
    // read beyond the data or an overflow.
    for (const auto& row : ReadPlane(b.get()))
      for (int v : row) ASSERT_TRUE(v >= 100 && v <= 9000) << c.w << "x" << c.h << " " << v;
  }
}

TEST(Clahe, SpreadingEndsWhenOnlyUnvisitedBinsHaveRoom) {
  // After the first pass only bin 0 is below the limit, and later passes
  // start at 1: the rest still has to be placed.
  uint32_t h[4] = {0, 10, 10, 10};
  ClipHistogram(h, 4, 5);
  for (uint32_t v : h) EXPECT_EQ(v, 5u);
  uint32_t single[1] = {100};
  // With one bin there is nowhere to move the excess: 60 of the 100 counts are lost.
  ClipHistogram(single, 1, 40);
  EXPECT_EQ(single[0], 40u);
}

TEST(Clahe, RefusesBadInputsBeforeTouchingAnything) {
  struct { int bits; } depths[] = {{1}, {12}, {24}};
  for (auto c : depths) {
    TestBitmap b(64, 64, c.bits);
    vkiptest::FillRandom(b.get(), 2);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_CLAHE(b.get(), 0.4f, 8, 0.01f, 256, 0), VKIP_ERR_PARAM) << c.bits;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.bits;
  }
  TestBitmap b(64, 64, 16);
  EXPECT_EQ(V_CLAHE(b.get(), 0.4f, 8, 0.01f, 0, 0), VKIP_ERR_PARAM);
  // NaN compares false with every number, so ordinary range checks on the clip factor would let it
  // through.
  EXPECT_EQ(V_CLAHE(b.get(), 0.4f, 8, std::numeric_limits<float>::quiet_NaN(), 256, 0), VKIP_ERR_PARAM);

  vkiptest::BadInputCodes codes;
  // The bitmaps are built at 16 bits, a depth V_CLAHE accepts, so that a refusal comes from the
  // damaged input and not from the depth.
  codes.bits = 16;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_PARAM;
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 64, 64, bits,
                       vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) { return V_CLAHE(in.bitmap, 0.4f, 8, 0.01f, 256, in.flags); },
                make, codes),
            "");
}

// Every failure leaves the caller's bitmap as it was: an 8-bit caller never
// stays at 16 bits, a signed one keeps its samples.
TEST(Clahe, InjectedFaultsLeaveTheCallerAsItWas) {
  for (int bits : {8, 16}) {
    auto make = [bits](BitmapRecord* out) {
      // The 8-bit run uses addressable memory and the 16-bit run row storage, so the two runs
      // cover different depths and storage kinds.
      int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, bits == 8 ? VKB_KIND_CONVENTIONAL : VKB_KIND_ROWSTORE, 13,
                          9, bits, 2, nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      vkiptest::FillRandom(out, 31);
      // The flag goes on after the random fill, so a fault that strikes once the samples have been
      // shifted to unsigned would show up as changed pixels or a lost flag.
      if (bits == 16) out->stateFlags |= VKB_STATE_SIGNED;
      const RECT rc = {2, 1, 11, 8};
      return SetImageRegionRect(out, nullptr, &rc, VKP_COMBINE_SET);
    };
    const vkiptest::SweepReport rep =
        vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return V_CLAHE(b, 0.4f, 2, 0.01f, 256, 0); });
    EXPECT_EQ(rep.failures, "") << bits;
    // An empty failure list means little unless the sweep found at least one allocation to fail.
    EXPECT_GT(rep.allocPoints, 0) << bits;
  }
}

}  // namespace
