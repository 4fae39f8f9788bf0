// Digital subtraction of a mask image from a live image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "medical_recorder.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSnapshot;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

using vkiptest::SetRegionRect;

// Checks V_DigitalSubtractBitmap, which replaces the live image by its difference from the mask,
// in place. One pass halves the difference around mid-grey; flag 0x2 first finds the extremes of
// the difference and then stretches that range over the full depth. Expected values come from
// small hand-worked cases and from the same formulas applied to copies of the samples, needed
// because the live image is overwritten. Further tests cover the rectangle formed from both
// regions, the state after refusals, progress with the extra step of flag 0x1, and injected
// faults.
TEST(DigitalSubtract, SinglePassAndTwoPassValues) {
  // The result is (live - mask + maximum) >> 1. For 100 over 40 that is (60 + 255) >> 1 = 157;
  // equal samples give 127 at 8 bits and 32767 at 16.
  struct Case { uint64_t live, mask, out; int bits; } single[] = {
      {255, 0, 255, 8}, {0, 255, 0, 8}, {100, 40, 157, 8}, {90, 90, 127, 8}, {5000, 5000, 32767, 16}};
  for (const Case& c : single) {
    auto live = MakeBitmap(6, 3, c.bits, [&](int, int) { return c.live; });
    auto mask = MakeBitmap(6, 3, c.bits, [&](int, int) { return c.mask; });
    ASSERT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), 0), VKIP_OK);
    EXPECT_EQ(PixelValue(*live, 3, 1), c.out) << c.live << " over " << c.mask;
  }
  // Two-pass: equal images give 0 (no difference: scale 0); a channel with
  // differences -20 .. +60 is stretched with scale 52224.
  auto live = MakeBitmap(3, 2, 8, [](int x, int) -> uint64_t { return 100 + (x == 0 ? -20 : x == 1 ? 0 : 60); });
  auto mask = MakeBitmap(3, 2, 8, [](int, int) -> uint64_t { return 100; });
  // The largest negative difference is 20 and the largest positive 60, so the scale is 255 / 80 *
  // 16384 = 52224. The middle pixel is 0 + 20 = 20 steps above the lowest: (20 * 52224 + 8192) >>
  // 14 = 64. The ends come out as 0 and 255.
  ASSERT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), 0x2), VKIP_OK);
  EXPECT_EQ(PixelValue(*live, 0, 0), 0u);
  EXPECT_EQ(PixelValue(*live, 1, 0), 64u);
  EXPECT_EQ(PixelValue(*live, 2, 0), 255u);
  // The same record is passed as live and mask, so this also covers a call whose two images are
  // one.
  ASSERT_EQ(V_DigitalSubtractBitmap(mask.get(), mask.get(), 0x2), VKIP_OK);
  for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelValue(*mask, x, 1), 0u);
}

TEST(DigitalSubtract, RandomRowsEqualTheFormulas) {
  // Rows long enough for whole vectors and a tail, random samples at both
  // depths, the whole image and a rectangle not starting at column 0.
  const int w = 53, h = 7;
  for (int bits : {8, 16})
    for (bool twoPass : {false, true})
      for (bool region : {false, true}) {
        const int maxVal = bits == 8 ? 255 : 65535;
        // The seed depends on the case, so a failure can be repeated while the eight cases use
        // different samples.
        std::mt19937 rng(bits + 2 * twoPass + region);
        std::vector<int> l(w * h), m(w * h);
        for (int k = 0; k < w * h; ++k) {
          l[k] = static_cast<int>(rng() % (maxVal + 1));
          // Every fifth sample is made equal in both images, because a difference of 0 would be
          // rare in random 16-bit data.
          m[k] = k % 5 == 0 ? l[k] : static_cast<int>(rng() % (maxVal + 1));
        }
        auto live = MakeBitmap(w, h, bits, [&](int x, int y) { return static_cast<uint64_t>(l[y * w + x]); });
        auto mask = MakeBitmap(w, h, bits, [&](int x, int y) { return static_cast<uint64_t>(m[y * w + x]); });
        const RECT r = region ? RECT{5, 1, 50, 6} : RECT{0, 0, w, h};
        // The region is set on the mask alone, which is enough to limit the work on the live
        // image.
        if (region) SetRegionRect(mask.get(), r.left, r.top, r.right - r.left, r.bottom - r.top);
        ASSERT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), twoPass ? 0x2 : 0), VKIP_OK);
        // The extremes are gathered over the work rectangle only. Samples outside it must not
        // affect the stretch, or the scale computed here would differ from the one used by the
        // call.
        int negMax = 0, posMax = 0;
        for (int y = r.top; y < r.bottom; ++y)
          for (int x = r.left; x < r.right; ++x) {
            const int d = l[y * w + x] - m[y * w + x];
            (d < 0 ? negMax : posMax) = std::max(d < 0 ? negMax : posMax, std::abs(d));
          }
        const int sum = negMax + posMax;
        // The scale has 14 fractional bits and is rounded to nearest. A sum of 0 means that there
        // is no difference at all, and is kept away from the division.
        const int64_t scale = sum == 0 ? 0 : static_cast<int64_t>(static_cast<double>(maxVal) / sum * 16384.0 + 0.5);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            const int d = l[y * w + x] - m[y * w + x];
            const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
            // The upper limit matters at 16 bits: the sum can approach 131070, and half a unit of
            // rounding in the scale then adds nearly 4 levels at the top. The halved form needs no
            // limit, since d + maxVal lies between 0 and twice maxVal.
            const int64_t want = !inside ? l[y * w + x]
                                 : twoPass ? std::min<int64_t>(((d + negMax) * scale + 8192) >> 14, maxVal)
                                           : (d + maxVal) >> 1;
            ASSERT_EQ(PixelValue(*live, x, y), static_cast<uint64_t>(want))
                << bits << "-bit, two-pass " << twoPass << ", region " << region << " at " << x << "," << y;
          }
      }
}

// A real shifted pair: with the shift undone by cropping, the halved
// difference is mid-grey wherever the two agree, and the halved signed
// difference everywhere.
TEST(DigitalSubtract, RealShiftedPair) {
  VKIP_REQUIRE_CORPUS(base, "itk/BrainProtonDensitySlice.png");
  VKIP_REQUIRE_CORPUS(moved, "itk/BrainProtonDensitySliceShifted13x17y.png");
  BitmapHolder a, b;
  ASSERT_TRUE(vkiptest::LoadImage(base, a.get()));
  ASSERT_TRUE(vkiptest::LoadImage(moved, b.get()));
  // The shifted slice sits on a larger canvas: find where the slice lies
  // in it.
  const int w = a->pixelWidth, h = a->pixelHeight;
  std::vector<std::vector<uint8_t>> ra(h), rb(b->pixelHeight);
  // Rows are read once into memory because the search below goes over them again for each offset.
  // One byte is taken as one sample.
  for (int y = 0; y < h; ++y) ra[y] = vkiptest::ReadRowBytes(a.get(), y);
  for (int y = 0; y < b->pixelHeight; ++y) rb[y] = vkiptest::ReadRowBytes(b.get(), y);
  // Starting below 0 lets the first offset be accepted even if nothing agrees there.
  long best = -1;
  int bx = 0, by = 0;
  for (int dy = 0; dy + h <= b->pixelHeight; ++dy)
    for (int dx = 0; dx + w <= b->pixelWidth; ++dx) {
      long agree = 0;
      // Every second row and column is compared, a quarter of the samples, to keep the search
      // short. The count required below is therefore in compared positions and not in pixels of
      // the slice.
      for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) agree += ra[y][x] == rb[y + dy][x + dx];
      // The strict comparison keeps the first of several equally good offsets, so the result does
      // not depend on ties.
      if (agree > best) best = agree, bx = dx, by = dy;
    }
  // The shifted slice was resampled: even at the best offset only part of
  // it agrees sample for sample, which is enough to see mid-grey there.
  ASSERT_GT(best, 500);
  BitmapHolder mask, live;
  ASSERT_EQ(DuplicateImage(mask.get(), a.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  // The loops tried only offsets at which the whole slice fits, so this crop stays within the
  // larger canvas and has the mask's size.
  ASSERT_EQ(CropImageCopy(live.get(), b.get(), VKIP_BITMAP_RECORD_SIZE, bx, by, w, h), VKIP_OK);
  // The subtraction writes over the live image, so its samples are kept here for the comparison.
  BitmapHolder original;
  ASSERT_EQ(DuplicateImage(original.get(), live.get(), VKIP_BITMAP_RECORD_SIZE), VKIP_OK);
  ASSERT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), 0), VKIP_OK);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint64_t l = PixelValue(*original, x, y), m = PixelValue(*mask, x, y);
      // The samples are unsigned, so l - m may wrap, and adding 255 brings it back into 0 to 510:
      // 40 and 100 give 195 >> 1 = 97. Equal samples give 127.
      ASSERT_EQ(PixelValue(*live, x, y), (l - m + 255) >> 1) << x << "," << y;
    }
}

TEST(DigitalSubtract, RefusalsLeaveBothImages) {
  // The first mask is both too narrow and of the wrong depth, and the answer is VKIP_ERR_TOOSMALL:
  // the size is judged before the depth.
  struct Case { int maskWidth, maskBits; int code; } cases[] = {{30, 16, VKIP_ERR_TOOSMALL}, {40, 16, VKIP_ERR_NEEDGRAY}};
  for (const Case& c : cases) {
    auto live = MakeBitmap(40, 10, 8, [](int x, int) -> uint64_t { return x; });
    auto mask = MakeBitmap(c.maskWidth, 10, c.maskBits);
    // Both images get a region, and different ones, so that a refusal which left either region
    // changed would show in the snapshots.
    SetRegionRect(live.get(), 2, 2, 5, 5);
    SetRegionRect(mask.get(), 10, 1, 5, 5);
    const auto before = BitmapSnapshot::Take(live.get());
    const auto maskBefore = BitmapSnapshot::Take(mask.get());
    EXPECT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), 0), c.code);
    EXPECT_EQ(BitmapSnapshot::Take(live.get()).Diff(before), "");
    EXPECT_EQ(BitmapSnapshot::Take(mask.get()).Diff(maskBefore), "");
  }
  auto live = MakeBitmap(4, 4, 8);
  EXPECT_EQ(V_DigitalSubtractBitmap(live.get(), nullptr, 0), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_DigitalSubtractBitmap(nullptr, live.get(), 0), VKIP_ERR_NOBITMAP);

  // Signed images end signed, also when the mask is refused.
  for (int maskWidth : {8, 6}) {
    auto sl = MakeBitmap(8, 4, 16, [](int x, int) -> uint64_t { return 1000 + x; });
    auto sm = MakeBitmap(maskWidth, 4, 16, [](int, int) -> uint64_t { return 1000; });
    sl->stateFlags |= VKB_STATE_SIGNED;
    sm->stateFlags |= VKB_STATE_SIGNED;
    // Taken with the signed flag already set, so a refusal that left the samples in unsigned form
    // would differ here even if the flag were right.
    const auto before = BitmapSnapshot::Take(sl.get());
    const int r = V_DigitalSubtractBitmap(sl.get(), sm.get(), 0);
    EXPECT_EQ(r, maskWidth == 8 ? VKIP_OK : VKIP_ERR_TOOSMALL);
    EXPECT_TRUE(sl->stateFlags & VKB_STATE_SIGNED);
    EXPECT_TRUE(sm->stateFlags & VKB_STATE_SIGNED);
    if (r != VKIP_OK) {
      EXPECT_EQ(BitmapSnapshot::Take(sl.get()).Diff(before), "");
    }
  }
}

// The work rectangle bounds the regions of both; the live image ends with
// its own region (or none); outside the rectangle nothing changes.
TEST(DigitalSubtract, RegionsOfBoth) {
  for (bool liveRegion : {false, true}) {
    auto live = MakeBitmap(30, 20, 8, [](int, int) -> uint64_t { return 200; });
    auto mask = MakeBitmap(30, 20, 8, [](int, int) -> uint64_t { return 100; });
    // The last two arguments are width and height: columns 12 to 15 and rows 10 to 12.
    SetRegionRect(mask.get(), 12, 10, 4, 3);
    if (liveRegion) SetRegionRect(live.get(), 2, 3, 4, 2);
    const auto regionBefore = BitmapSnapshot::Take(live.get()).regionRows;
    ASSERT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), 0), VKIP_OK);
    EXPECT_EQ(BitmapSnapshot::Take(live.get()).regionRows, regionBefore);
    EXPECT_EQ(ImageHasRegion(live.get()) != 0, liveRegion);
    // With both regions the work area is the rectangle around the two, from (2, 3) to (16, 13)
    // exclusive. Pixels lying between the regions and in neither of them are therefore changed as
    // well.
    const RECT r = liveRegion ? RECT{2, 3, 16, 13} : RECT{12, 10, 16, 13};
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 30; ++x) {
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        // 200 over 100 gives (100 + 255) >> 1 = 177.
        ASSERT_EQ(PixelValue(*live, x, y), inside ? 177u : 200u) << liveRegion << " " << x << "," << y;
      }
  }
}

TEST(DigitalSubtract, PostStepSplitsTheProgress) {
  for (uint32_t flags : {0u, 0x1u, 0x3u}) {
    auto live = MakeBitmap(20, 50, 8, [](int x, int) -> uint64_t { return x * 3; });
    auto mask = MakeBitmap(20, 50, 8);
    // Both recorders are set up before the call so that they catch its first report.
    vkiptest::PercentRecorder progress;
    vkiptest::CallRecorder calls;
    ASSERT_EQ(V_DigitalSubtractBitmap(live.get(), mask.get(), flags), VKIP_OK);
    const auto rec = calls.Calls();
    ASSERT_FALSE(progress.seen.empty());
    if (flags & 0x1) {
      ASSERT_EQ(rec.size(), 1u);
      // The recorded arguments include the image height, 50, and end with 75 and 100, the part of
      // the progress left to the extra step.
      EXPECT_EQ(rec[0].args, (std::vector<int>{0, 50, 50, 2, 75, 100}));
      EXPECT_EQ(progress.seen.back(), 100);
      // The last two reports come after the subtraction's own, so its final one is third from the
      // end and has to be 75.
      const int before = progress.seen[progress.seen.size() - 3];
      EXPECT_EQ(before, 75);
    } else {
      EXPECT_TRUE(rec.empty());
      EXPECT_EQ(progress.seen.back(), 100);
    }
    // Written as i + 2 < size because size() - 2 would wrap to a huge value for a list of fewer
    // than two reports. The last two are left out since they may pass 75.
    for (size_t i = 0; i + 2 < progress.seen.size(); ++i) EXPECT_LE(progress.seen[i], flags & 0x1 ? 75 : 100);
  }
}

TEST(DigitalSubtract, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  // An unallocated record gets the same code as a null one here.
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 20, 12, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [&](const vkiptest::CallInput& in) {
                  // The mask is made anew for each input, so one call cannot influence the next
                  // through it.
                  BitmapHolder mask;
                  make(mask.get(), 8);
                  return V_DigitalSubtractBitmap(in.bitmap, mask.get(), 0);
                },
                make, codes),
            "");
  // Addressable rows are worked on in place; row-store data go through the
  // readers, whose every row call can fail.
  auto makeKind = [](BitmapRecord* out, int bits, uint32_t kind) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, kind, 20, 12, bits, vkiptest::DefaultOrder(bits), nullptr,
                              1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 5);
    return r;
  };
  // 0x3 joins the two-pass stretch with the extra step, so a fault can strike in either pass or in
  // the step after them.
  for (uint32_t flags : {0u, 0x3u}) {
    // The 48-bit case has three 16-bit channels and takes the sweep beyond grey data.
    for (int bits : {8, 48}) {
      for (uint32_t kind : {VKB_KIND_CONVENTIONAL, VKB_KIND_ROWSTORE}) {
        BitmapHolder mask;
        // The mask is built before the sweep and shared by its runs. It has the same depth and
        // kind as the live image, so the pair passes the checks and the faults reach the row work.
        makeKind(mask.get(), bits, kind);
        vkiptest::SweepOptions o;
        o.pixelsMayChange = true;  // rows already written stay written
        const auto r = vkiptest::RunFaultSweep(
            [&](BitmapRecord* out) { return makeKind(out, bits, kind); },
            [&](BitmapRecord* b) { return V_DigitalSubtractBitmap(b, mask.get(), flags); }, o);
        EXPECT_EQ(r.failures, "") << flags << " " << bits << " " << kind;
      }
    }
  }
}

}  // namespace
