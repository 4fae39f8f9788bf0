// Frequency arrays: sizes, padding, the trailer, the record layout and the
// refusals of allocation and release.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_fft.h"

namespace {

using vkiptest::TestBitmap;

// The size an array's block should have, worked out here from the record's two sides, so it can be
// set against the byte counts in the table below. For 3 x 5 it gives 36 + 16 * 15 = 276, with 16
// bytes for the two doubles of one coefficient. The cast makes the product a size_t before the
// second side multiplies in.
size_t BlockBytes(const FrequencyArray* a) { return 36 + 16 * static_cast<size_t>(a->ftWidth) * a->ftHeight; }

// The 28 here is also the size that callers pass to V_AllocFTArray and that ftSize must hold. With
// the values at offset 12, 16 bytes remain, which is one coefficient inside the record itself. A
// change of packing would shift these offsets and break callers built against them.
TEST(FrequencyArray, LayoutIsPacked) {
  EXPECT_EQ(sizeof(FrequencyArray), 28u);
  EXPECT_EQ(offsetof(FrequencyArray, ftWidth), 4u);
  EXPECT_EQ(offsetof(FrequencyArray, ftHeight), 8u);
  EXPECT_EQ(offsetof(FrequencyArray, ftValues), 12u);
}

TEST(FrequencyArray, SizesAndPadding) {
  struct Case {
    int bw, bh;
    uint32_t flags;
    uint32_t w, h;
    int padX, padY;
    size_t bytes;
  };
  // Flag 0 keeps the sides, 0x10000 rounds each side up to a power of two, and 0x20000 makes a
  // square of the larger rounded side. So 3 x 5 becomes 4 x 8 or 8 x 8. With both bits set the
  // square wins: 5 x 3 gives 8 x 8, not 8 x 4. The padding is the new side less the old, as in 128
  // - 100 = 28.
  const Case cases[] = {
      {3, 5, 0, 3, 5, 0, 0, 276},           {3, 5, 0x10000, 4, 8, 1, 3, 548},
      {3, 5, 0x20000, 8, 8, 5, 3, 1060},    {6, 3, 0x20000, 8, 8, 2, 5, 1060},
      {1, 1, 0x10000, 1, 1, 0, 0, 52},      {1, 1, 0x20000, 1, 1, 0, 0, 52},
      {64, 32, 0x10000, 64, 32, 0, 0, 36 + 16 * 64 * 32},
      {100, 37, 0x10000, 128, 64, 28, 27, 36 + 16 * 128 * 64},
      {5, 3, 0x30000, 8, 8, 3, 5, 1060},
  };
  for (const Case& c : cases) {
    TestBitmap b(c.bw, c.bh, 8);
    FrequencyArray* a = nullptr;
    ASSERT_EQ(V_AllocFTArray(b.get(), &a, 28, c.flags), VKIP_OK);
    EXPECT_EQ(a->ftSize, 28u);
    EXPECT_EQ(a->ftWidth, c.w) << c.bw << "x" << c.bh << " " << c.flags;
    EXPECT_EQ(a->ftHeight, c.h) << c.bw << "x" << c.bh << " " << c.flags;
    EXPECT_EQ(vkip::fft::PadX(a), c.padX);
    EXPECT_EQ(vkip::fft::PadY(a), c.padY);
    EXPECT_EQ(BlockBytes(a), c.bytes);
    // A fresh array must be zero over the whole grid, padding included, not just where the bitmap
    // has pixels.
    bool zero = true;
    for (uint32_t y = 0; y < a->ftHeight; ++y)
      for (uint32_t x = 0; x < a->ftWidth; ++x) {
        const vkip::fft::Cx z = vkip::fft::LoadAt(a, x, y);
        zero = zero && z.re == 0.0 && z.im == 0.0;
      }
    EXPECT_TRUE(zero);
    EXPECT_EQ(V_FreeFTArray(a, 0), VKIP_OK);
  }
}

TEST(FrequencyArray, Refusals) {
  TestBitmap b(3, 5, 8);
  // A marker address that is compared but not dereferenced. The check after the refusals would
  // catch a call that stored null as well as one that stored a block.
  FrequencyArray* a = reinterpret_cast<FrequencyArray*>(0x1);
  // Each refusal leaves the out pointer alone.
  EXPECT_EQ(V_AllocFTArray(nullptr, &a, 28, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_AllocFTArray(b.get(), nullptr, 28, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_AllocFTArray(b.get(), &a, 27, 0), VKIP_ERR_SIZE);
  // A larger size is refused as well as a smaller one, so the size argument is not treated as a
  // minimum.
  EXPECT_EQ(V_AllocFTArray(b.get(), &a, 216, 0), VKIP_ERR_SIZE);
  // The fields changed on b are put back after use, because the same bitmap serves the next check
  // and a leftover fault could answer in place of the one under test.
  b->stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_AllocFTArray(b.get(), &a, 28, 0), VKIP_ERR_NOBITMAP);
  b->stateFlags |= VKB_STATE_ALLOCATED;
  // The signed test comes before the out pointer's.
  b->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(V_AllocFTArray(b.get(), nullptr, 28, 0), VKIP_ERR_SIGNED);
  b->stateFlags &= ~VKB_STATE_SIGNED;
  b->recordSize = 200;
  EXPECT_EQ(V_AllocFTArray(b.get(), &a, 28, 0), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  // A bitmap without pixels cannot be sized (nor rounded up forever).
  const int32_t width = b->pixelWidth;
  b->pixelWidth = 0;
  EXPECT_EQ(V_AllocFTArray(b.get(), &a, 28, 0x20000), VKIP_ERR_PARAM);
  b->pixelWidth = width;
  EXPECT_EQ(a, reinterpret_cast<FrequencyArray*>(0x1));

  // A separate 32-bit bitmap, since the channel order has a refusal code of its own at this depth.
  TestBitmap c(32, 32, 32);
  c->channelOrder = 2;
  EXPECT_EQ(V_AllocFTArray(c.get(), &a, 28, 0), VKIP_ERR_ORDER32);
}

TEST(FrequencyArray, HugeSidesFailCleanly) {
  // Rounded sides whose block cannot be had give -1 instead of a short block.
  TestBitmap b(3, 3, 8);
  // One more than 2^30, so each side rounds up to 2^31. At 16 bytes a coefficient the block would
  // need 2^66 bytes, which overflows a 64-bit size. Just the record's fields are changed; the
  // pixels stay those of a 3 x 3 bitmap.
  b->pixelWidth = 0x40000001;
  b->pixelHeight = 0x40000001;
  FrequencyArray* a = nullptr;
  EXPECT_EQ(V_AllocFTArray(b.get(), &a, 28, 0x20000), VKIP_ERR_FAIL);
  EXPECT_EQ(a, nullptr);
  // The true sides go back before the fixture is destroyed, so its cleanup sees the record it
  // created.
  b->pixelWidth = b->pixelHeight = 3;
}

TEST(FrequencyArray, Free) {
  TestBitmap b(4, 4, 8);
  FrequencyArray* a = nullptr;
  ASSERT_EQ(V_AllocFTArray(b.get(), &a, 28, 0), VKIP_OK);
  EXPECT_EQ(V_FreeFTArray(nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_FreeFTArray(a, 1), VKIP_ERR_PARAM);
  // A refused release must leave the block alive: the record is still written here, and the last
  // call can succeed only once ftSize is 28 again.
  a->ftSize = 0;
  EXPECT_EQ(V_FreeFTArray(a, 0), VKIP_ERR_SIZE);
  a->ftSize = 28;
  EXPECT_EQ(V_FreeFTArray(a, 0), VKIP_OK);
}

TEST(FrequencyArray, BadInputsAndFaults) {
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 6, 5, bits, vkiptest::DefaultOrder(bits), nullptr, 1,
                       nullptr, 0);
  };
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = VKIP_ERR_SIGNED;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  FrequencyArray* a = nullptr;
                  const int r = V_AllocFTArray(in.bitmap, &a, 28, 0x10000);
                  // Tests the pointer rather than the result, so a block handed out alongside an
                  // error code would be released too.
                  if (a) V_FreeFTArray(a, 0);
                  return r;
                },
                make, codes),
            "");
  // The operation releases its own array on success, so a run without a fault leaves nothing
  // allocated behind. The 6 x 5 bitmap gets an 8 x 8 grid under this flag.
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
      [&](BitmapRecord* b) { return make(b, 8); },
      [](BitmapRecord* b) {
        FrequencyArray* a = nullptr;
        const int r = V_AllocFTArray(b, &a, 28, 0x20000);
        if (r == VKIP_OK) V_FreeFTArray(a, 0);
        return r;
      });
  EXPECT_EQ(rep.failures, "");
}

}  // namespace
