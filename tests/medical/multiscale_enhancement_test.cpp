// Multiscale enhancement: gain tables, the identity at contrast 0, form and
// region, threads, progress and failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSnapshot;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// A radiograph-like test image: smooth density plus fine structure.
uint64_t Radiograph(int x, int y, int maxValue) {
  const int v = (x * 7 + y * 3) % 97 + ((x / 9 + y / 5) % 3) * 40 + (x * y) % 13;
  // v is at most 96 + 80 + 12 = 188, so a sample reaches at most 188 * 255 / 240 = 199 of 255. The
  // image keeps headroom below white before it is enhanced.
  return static_cast<uint64_t>(v) * maxValue / 240 % (maxValue + 1);
}

// The samples depend only on position and depth, so two calls with the same arguments give equal
// images. The tests build a second one as the untouched original or the reference. At 24 bits the
// 8-bit value is repeated in the three bytes, so 100 becomes 0x646464, a grey.
BitmapHolder MakeRadiograph(int w, int h, int bits) {
  const int maxValue = bits == 12 ? 4095 : bits == 16 ? 65535 : 255;
  return MakeBitmap(w, h, bits, [&](int x, int y) -> uint64_t {
    const uint64_t v = Radiograph(x, y, maxValue);
    return bits == 24 ? v * 0x010101u : v;
  });
}

// Holds a core count for one scope. The destructor passes -1 and not the count found before, so
// scopes must follow one another; an inner one would end the outer one's setting early.
class CoreCount {
 public:
  explicit CoreCount(int n) { VkbSetCoreCountForTest(n); }
  ~CoreCount() { VkbSetCoreCountForTest(-1); }
};

std::vector<uint32_t> Table(uint32_t n, uint32_t contrast, uint32_t flags, uint32_t L, uint32_t i) {
  std::vector<uint32_t> t(n);
  BuildGainTable(t.data(), n, contrast, flags, L, i, nullptr, nullptr, nullptr, nullptr);
  return t;
}

TEST(MultiScaleEnhancement, GainTables) {
  // The expected entries fit 255 * (j / 255) ^ (1 - contrast / 10000). Contrast 5000 is then a
  // square root: entry 64 is sqrt(64 * 255) = 127.7, rounded to 128. Contrast 10000 has exponent 0
  // and fills the table with 255, entry 0 included, and contrast 0 returns the index itself.
  const auto half = Table(256, 5000, 0, 0, 0);
  const uint32_t in[] = {0, 1, 64, 128, 255}, out[] = {0, 16, 128, 181, 255};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(half[in[k]], out[k]) << in[k];
  for (uint32_t v : Table(256, 10000, 0, 0, 0)) ASSERT_EQ(v, 255u);
  const auto identity = Table(4096, 0, 0, 0, 0);
  for (uint32_t j = 0; j < 4096; ++j) ASSERT_EQ(identity[j], j);

  // Contrast 0 leaves the curve at the identity, so a row shows the factor of its flag alone.
  // Level 0 is the finest: the boost turns 100 into 170 there, 119 at level 2 and nothing more at
  // level 3. The damping is strongest at the coarsest level, 100 to 71 at level 8 of 9, and does
  // not touch the levels tested with L = 4.
  struct Case { uint32_t flags, L, level, in, out; } cases[] = {
      {MSE_FINE_BOOST, 9, 0, 10, 17},    {MSE_FINE_BOOST, 9, 0, 100, 170}, {MSE_FINE_BOOST, 9, 0, 150, 255},
      {MSE_FINE_BOOST, 9, 2, 100, 119},  {MSE_FINE_BOOST, 9, 3, 100, 100}, {MSE_COARSE_DAMP, 9, 8, 100, 71},
      {MSE_COARSE_DAMP, 9, 8, 255, 182}, {MSE_COARSE_DAMP, 9, 4, 255, 238}, {MSE_COARSE_DAMP, 9, 3, 255, 255},
      {MSE_COARSE_DAMP, 4, 3, 255, 255}, {MSE_COARSE_DAMP, 4, 0, 100, 100},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Table(256, 0, c.flags, c.L, c.level)[c.in], c.out) << c.flags << " L " << c.L << " level " << c.level;

  // Tables of 16-bit samples are built in bands: the entries of one pass.
  const uint32_t both = MSE_FINE_BOOST | MSE_COARSE_DAMP;
  std::vector<uint32_t> serial;
  {
    // The inner block ends the one-core setting before the loop below sets its own counts.
    CoreCount one(1);
    serial = Table(65536, 5000, both, 12, 1);
  }
  // 65536 entries cannot be shared equally among 3 cores but can among 8, so a lost or doubled
  // entry at an uneven split would show.
  for (int n : {3, 8}) {
    CoreCount cores(n);
    EXPECT_EQ(Table(65536, 5000, both, 12, 1), serial) << n << " cores";
  }

  // Integer division lets a small range of shares pass: 18 needs a share from 90 to 94, 14 one
  // from 70 to 74, 13 one from 65 to 69. ProgressAndStop expects this same 13 from the nine-level
  // image.
  EXPECT_EQ(20 * FinestLevelShare(1, 90) / 100, 18);
  EXPECT_EQ(20 * FinestLevelShare(2, 90) / 100, 14);
  for (int L : {3, 9, 13}) EXPECT_EQ(20 * FinestLevelShare(L, 90) / 100, 13) << L;
}

// A level count is checked only under its own flag: 0 and 10 are refused for nine levels when the
// flag is set, yet the last row passes both with flags 0. -1 asks for the default and is accepted.
TEST(MultiScaleEnhancement, LevelCountsUnderTheirFlags) {
  // 300 x 200 has 9 levels.
  struct Case { int fine, coarse; uint32_t flags; int expected; } cases[] = {
      {0, -1, MSE_FINE_BOOST, VKIP_ERR_PARAM}, {10, -1, MSE_FINE_BOOST, VKIP_ERR_PARAM},
      {9, -1, MSE_FINE_BOOST, VKIP_OK},        {-1, 0, MSE_COARSE_DAMP, VKIP_ERR_PARAM},
      {-1, 10, MSE_COARSE_DAMP, VKIP_ERR_PARAM}, {-1, -1, MSE_FINE_BOOST | MSE_COARSE_DAMP, VKIP_OK},
      {0, 10, 0, VKIP_OK},
  };
  for (const Case& c : cases) {
    auto b = MakeRadiograph(300, 200, 8);
    EXPECT_EQ(V_MultiScaleEnhancementBitmap(b.get(), 3000, c.fine, -1, c.coarse, -1, c.flags), c.expected)
        << c.fine << " " << c.coarse << " " << c.flags;
  }
  // -1 takes 3 fine levels even when the image has fewer (4 x 4: 2 levels).
  auto small = MakeRadiograph(4, 4, 8);
  EXPECT_EQ(V_MultiScaleEnhancementBitmap(small.get(), 3000, -1, -1, -1, -1, MSE_FINE_BOOST), VKIP_OK);
}

// Contrast 0 gives the image back bit for bit, for every resampling choice.
TEST(MultiScaleEnhancement, ContrastZeroIsTheIdentity) {
  std::vector<BitmapHolder> images;
  for (const char* name : {"itk/BrainProtonDensitySlice.png", "itk/FatMRISlice.png"}) {
    const std::string path = vkiptest::CorpusPath(name);
    // Corpus files are optional: an empty path skips the image, while a file that is found must
    // load. The generated images below keep the test meaningful without them.
    if (path.empty()) continue;
    BitmapHolder b;
    ASSERT_TRUE(vkiptest::LoadImage(path, b.get())) << path;
    images.push_back(std::move(b));
  }
  // Both sides are odd, so the image cannot be halved evenly.
  for (int bits : {12, 16, 24}) images.push_back(MakeRadiograph(61, 43, bits));
  for (auto& img : images) {
    for (uint32_t flags = 0; flags < 4; ++flags) {
      BitmapHolder b;
      // The call works in place, so a fresh duplicate keeps a change made under one flag value out
      // of the next comparison.
      ASSERT_EQ(DuplicateImage(b.get(), img.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
      ASSERT_EQ(V_MultiScaleEnhancementBitmap(b.get(), 0, -1, -1, -1, -1, flags), VKIP_OK);
      const auto cmp = vkiptest::ComparePixels(*b, *img);
      EXPECT_TRUE(cmp.same()) << img->bitDepth << " bits, flags " << flags << ": " << cmp.message;
    }
  }
  // The enhancement itself does change the image.
  auto b = MakeRadiograph(61, 43, 16);
  // Without this check the identity test would also pass if the function did nothing.
  auto original = MakeRadiograph(61, 43, 16);
  ASSERT_EQ(V_MultiScaleEnhancementBitmap(b.get(), 5000, -1, -1, -1, -1, MSE_FINE_BOOST | MSE_COARSE_DAMP), VKIP_OK);
  EXPECT_FALSE(vkiptest::ComparePixels(*b, *original).same());
}

TEST(MultiScaleEnhancement, SignViewAndRegionComeBack) {
  // Signed 16-bit grey in bottom-left view: both come back, also on failure.
  for (bool fail : {false, true}) {
    auto b = MakeRadiograph(40, 30, 16);
    b->stateFlags |= VKB_STATE_SIGNED;
    b->viewCode = 4;
    const auto before = BitmapSnapshot::Take(b.get());
    // Makes the twelfth counted allocation fail. The call must therefore make at least twelve for
    // this image; with fewer the fault would not fire and the expectation on r would break.
    if (fail) VkbFaultInjectAt(VKB_FAULT_ALLOC, 12);
    const int r = V_MultiScaleEnhancementBitmap(b.get(), 4000, -1, -1, -1, -1, 0);
    // Disarmed before the checks, so that a leftover fault cannot hit the snapshot.
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(r == VKIP_OK, !fail);
    EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(b->viewCode, 4);
    // Samples are compared only after a failure, since a successful call is meant to change them.
    if (fail) {
      EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
    }
  }

  // With a region only its bounding rectangle changes, and the region stays.
  auto b = MakeRadiograph(50, 40, 8);
  auto original = MakeRadiograph(50, 40, 8);
  // Rows are {left, right} with the right end excluded, so the region covers y 8 to 19 and x 10 to
  // 29. Row 5, at y = 13, is narrower: the pixel (25, 13) lies outside the region but inside its
  // bounding rectangle, and may change.
  std::vector<std::vector<int32_t>> rows(12, std::vector<int32_t>{10, 30});
  rows[5] = {12, 20};
  b->regionRuns = RunListFromRows(8, rows);
  ASSERT_NE(b->regionRuns, nullptr);
  const auto before = BitmapSnapshot::Take(b.get());
  ASSERT_EQ(V_MultiScaleEnhancementBitmap(b.get(), 6000, -1, -1, -1, -1, 0), VKIP_OK);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).regionRows, before.regionRows);
  int changed = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 50; ++x) {
      const bool inside = y >= 8 && y < 20 && x >= 10 && x < 30;
      if (PixelValue(*b, x, y) != PixelValue(*original, x, y)) {
        ++changed;
        EXPECT_TRUE(inside) << x << "," << y;
      }
    }
  // Guards against an empty pass: a call that changed no pixel would satisfy the loop above.
  EXPECT_GT(changed, 0);
}

// Every core count gives the same bytes; the pool sees the level jobs and
// band workers the core count asks for, and a refused item changes nothing.
TEST(MultiScaleEnhancement, ThreadsGiveTheSameBytes) {
  // The larger side adds a middle term, so 4200 expects 19 submissions on eight cores and 12 on
  // five, where 600 expects 7 and 4.
  struct Size { int side; long submissions8, submissions5; } sizes[] = {{600, 4 + 3, 2 + 2}, {4200, 4 + 4 * 3 + 3, 2 + 4 * 2 + 2}};
  for (const Size& s : sizes) {
    auto reference = MakeRadiograph(s.side, s.side, 8);
    // The reference differs from the runs below only in MSE_NO_THREADS, so a mismatch points at
    // the threading.
    ASSERT_EQ(V_MultiScaleEnhancementBitmap(reference.get(), 5000, -1, -1, -1, -1,
                                            MSE_NO_THREADS | MSE_FINE_BOOST | MSE_COARSE_DAMP),
              VKIP_OK);
    // refuse is the number of the submission to turn down, 0 for none. A refused one still counts,
    // so {8, 2} expects as many as {8, 0}, and its work must be done all the same because the call
    // has to succeed with equal bytes. One core submits nothing.
    struct Run { int cores; long refuse; long submissions; } runs[] = {
        {1, 0, 0}, {2, 0, 1}, {5, 0, s.submissions5}, {8, 0, s.submissions8}, {8, 2, s.submissions8}, {5, 3, s.submissions5}};
    for (const Run& run : runs) {
      CoreCount cores(run.cores);
      auto b = MakeRadiograph(s.side, s.side, 8);
      // Set even when refuse is 0, because the count read below has to cover this run alone.
      VkbFaultInjectAt(VKB_FAULT_POOL, run.refuse);
      ASSERT_EQ(V_MultiScaleEnhancementBitmap(b.get(), 5000, -1, -1, -1, -1, MSE_FINE_BOOST | MSE_COARSE_DAMP),
                VKIP_OK);
      EXPECT_EQ(VkbFaultCalls(VKB_FAULT_POOL), run.submissions) << s.side << " cores " << run.cores;
      VkbFaultInjectAt(VKB_FAULT_POOL, 0);
      const auto cmp = vkiptest::ComparePixels(*b, *reference);
      EXPECT_TRUE(cmp.same()) << s.side << " cores " << run.cores << " refuse " << run.refuse << ": " << cmp.message;
    }
  }
}

// State shared by a test and its callback. stopAt is the number of a report counted from 1, not a
// percentage, so the default 0 matches none. The vector has no lock and relies on reports arriving
// one at a time.
struct Reports {
  std::vector<int> seen;
  int stopAt = 0;
  int stopValue = -77;
};
int VKAPI Record(int percent, void* data) {
  auto* r = static_cast<Reports*>(data);
  // Stored before the comparison, so the first report already sees size 1. Returning 1 lets the
  // operation go on; stopValue ends it and becomes its result.
  r->seen.push_back(percent);
  return static_cast<int>(r->seen.size()) == r->stopAt ? r->stopValue : 1;
}

TEST(MultiScaleEnhancement, ProgressAndStop) {
  CoreCount cores(8);
  Reports all;
  SwapStatusCallback(Record, &all, nullptr, nullptr);
  auto b = MakeRadiograph(300, 200, 8);
  ASSERT_EQ(V_MultiScaleEnhancementBitmap(b.get(), 5000, -1, -1, -1, -1, 0), VKIP_OK);
  // Nine reports of 13, as many as the image has levels, then a single 100.
  std::vector<int> expected(9, 13);
  expected.push_back(100);
  EXPECT_EQ(all.seen, expected);

  // A stop at the third report: the callback's value, the caller's bitmap
  // (size, view, sign, samples), callback and allocations as they were.
  Reports stop;
  stop.stopAt = 3;
  SwapStatusCallback(Record, &stop, nullptr, nullptr);
  auto s = MakeRadiograph(300, 200, 16);
  s->stateFlags |= VKB_STATE_SIGNED;
  s->viewCode = 4;
  const auto before = BitmapSnapshot::Take(s.get());
  // Counted after the bitmap and the snapshot exist, so a difference later can only come from the
  // stopped call.
  const long blocks = VkbLiveAllocations();
  EXPECT_EQ(V_MultiScaleEnhancementBitmap(s.get(), 5000, -1, -1, -1, -1, 0), -77);
  EXPECT_EQ(BitmapSnapshot::Take(s.get()).Diff(before), "");
  EXPECT_EQ(VkbLiveAllocations(), blocks);
  void* data = nullptr;
  EXPECT_EQ(CurrentStatusCallback(&data), Record);
  EXPECT_EQ(data, &stop);
  // The callback data points at a local variable, so it is removed before the test returns.
  SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
}

TEST(MultiScaleEnhancement, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.signedSamples = vkiptest::kSignedConverted;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 20, 12, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  // The checker's own flags are passed on, so the cases that vary them reach the
                  // function.
                  return V_MultiScaleEnhancementBitmap(in.bitmap, 5000, -1, -1, -1, -1, in.flags);
                },
                make, codes),
            "");
  // On one core and on eight (failures inside level jobs then reach the
  // engine through the shared status): every failure leaves the caller's
  // bitmap and nothing behind.
  for (int cores : {1, 8}) {
    // Declared in the outer loop, so the grey and the colour sweep both run at this count.
    CoreCount c(cores);
    for (int bits : {8, 24}) {
      const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                             [](BitmapRecord* b) {
                                               return V_MultiScaleEnhancementBitmap(b, 5000, -1, -1, -1, -1,
                                                                                    MSE_FINE_BOOST);
                                             });
      EXPECT_EQ(r.failures, "") << cores << " cores, " << bits << " bits";
    }
  }
}

}  // namespace
