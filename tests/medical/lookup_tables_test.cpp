// Modality and VOI tables: the descriptor rule, the linear forms with their
// sign, widening and saturation, the installed display tables, the whole
// display chain against the linear window formula, record sizes, refusals
// and injected faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::BitmapSnapshot;
using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

// A 16-bit grey bitmap using bits low..high, filled row-major from values.
void Fill(BitmapRecord* b, const std::vector<int>& values) {
  // The index runs on across rows and wraps at the end of the list, so a short list repeats: 30
  // values over 1200 samples are written 40 times. The list must not be empty, since the wrap
  // divides by its size.
  size_t i = 0;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) SetSample(b, y, x, values[i++ % values.size()]);
}

// Reads in the same row-major order as Fill writes, so out[i] belongs to values[i %
// values.size()]. The results are stored patterns; signed data have to go through Signed before
// they are compared with negative numbers.
std::vector<int> Samples(const BitmapRecord* b) {
  std::vector<int> out;
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) out.push_back(GetSample(b, y, x));
  return out;
}

// The value of a stored pattern in bits 0..high, signed as two's complement.
int Signed(int pattern, int high) {
  // Bits above high are dropped first, then the upper half of the range is moved below zero. With
  // high = 11 the pattern 0xFFF is 4095, not below 2048, and becomes 4095 - 4096 = -1. The shifts
  // are done in int, so high must stay below 30.
  const int bits = high + 1;
  pattern &= (1 << bits) - 1;
  return pattern >= (1 << (bits - 1)) ? pattern - (1 << bits) : pattern;
}

// Blue value of entry i of the installed 16-bit display table.
int Lut16(const BitmapRecord* b, int i) { return b->lut16Entries[4 * i]; }

// Ten entries stand for the sample values 100..109. They run from 200 to 245 and so fit eight bits
// too, which lets one expectation serve both depths.
TEST(ModalityTables, DescriptorRuleClampsBothEndsOnEightAndSixteenBits) {
  std::vector<uint16_t> entries(10);
  for (int k = 0; k < 10; ++k) entries[k] = static_cast<uint16_t>(200 + 5 * k);
  const LutDescriptor d = {16, 10, 100, 16};
  for (int bits : {8, 16}) {
    TestBitmap b(256, 1, bits, 2);
    std::vector<int> in(256);
    for (int x = 0; x < 256; ++x) in[x] = x;
    Fill(b.get(), in);
    ASSERT_EQ(V_ApplyModalityLUT(b.get(), entries.data(), &d, 0), VKIP_OK) << bits;
    const std::vector<int> out = Samples(b.get());
    for (int x = 0; x < 256; ++x) {
      // Index of the entry a sample should take: 100 and everything below use entry 0, 109 and
      // everything above use entry 9. Sample 104 takes entry 4 and becomes 220.
      const int k = x <= 100 ? 0 : x >= 109 ? 9 : x - 100;
      ASSERT_EQ(out[x], 200 + 5 * k) << bits << " bits, sample " << x;
    }
  }
}

// Two calls form a round trip: the first turns unsigned samples into signed ones, the second
// starts from that result and must give back the input word for word. The order matters, because
// the second call depends on the sign flag the first one leaves in the record.
TEST(ModalityTables, SignedEntriesWriteSignedSamples) {
  // Stored 0..4095 on bits 0..11 of 16-bit data; entries -2048 .. 2047.
  TestBitmap b(64, 64, 16, 2);
  b->highestBit = 11;
  std::vector<int> in(4096);
  // 64 x 64 is 4096 samples, so each 12-bit pattern occurs exactly once and out[x] is the answer
  // for stored value x.
  for (int x = 0; x < 4096; ++x) in[x] = x;
  Fill(b.get(), in);
  std::vector<uint16_t> entries(4096);
  // The cast keeps the two's complement pattern: -2048 becomes 0xF800, whose low twelve bits are
  // 0x800, and Signed reads those as -2048 again.
  for (int k = 0; k < 4096; ++k) entries[k] = static_cast<uint16_t>(k - 2048);
  const LutDescriptor d = {16, 4096, 0, 12};
  ASSERT_EQ(V_ApplyModalityLUT(b.get(), entries.data(), &d, VKIP_MODALITY_SIGNED | VKIP_MODALITY_RANGE), VKIP_OK);
  EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
  const std::vector<int> out = Samples(b.get());
  for (int x = 0; x < 4096; ++x) ASSERT_EQ(Signed(out[x], 11), x - 2048) << x;

  // Back through a signed-to-unsigned table: the stored value of each word
  // is read with its sign.
  for (int k = 0; k < 4096; ++k) entries[k] = static_cast<uint16_t>(k);
  // The first mapped value is now negative, so entry k answers for the sample k - 2048. Sample
  // -2048 finds entry 0 and 2047 finds entry 4095, which undoes the first table. Without the
  // signed flag in the call the result is marked unsigned.
  const LutDescriptor back = {16, 4096, -2048, 12};
  ASSERT_EQ(V_ApplyModalityLUT(b.get(), entries.data(), &back, 0), VKIP_OK);
  EXPECT_FALSE(b->stateFlags & VKB_STATE_SIGNED);
  EXPECT_EQ(Samples(b.get()), in);
}

TEST(ModalityTables, LinearFormFindsTheSignWidensOnRequestAndSaturates) {
  // Puts every 12-bit value once into a 64 x 64 bitmap. The used range is set here because each
  // block below starts from its own new bitmap.
  auto ct = [](BitmapRecord* b) {
    b->highestBit = 11;
    std::vector<int> in(4096);
    for (int x = 0; x < 4096; ++x) in[x] = x;
    Fill(b, in);
  };
  {
    // Intercept -1024 needs one more bit: with flag 0x8 the range grows to
    // 0..12 and every sample is exact.
    TestBitmap b(64, 64, 16, 2);
    ct(b.get());
    // The results run from -1024 to 3071. Twelve signed bits end at 2047 and thirteen at 4095, so
    // one added bit is enough, and it goes on top because bit 0 is already in use.
    ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), -1024, 1, VKIP_MODALITY_WIDEN | VKIP_MODALITY_RANGE), VKIP_OK);
    EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(b->lowestBit, 0);
    EXPECT_EQ(b->highestBit, 12);
    const std::vector<int> out = Samples(b.get());
    for (int x = 0; x < 4096; ++x) ASSERT_EQ(Signed(out[x], 12), x - 1024) << x;
  }
  {
    // Without it the range stays 0..11 and what 12 signed bits cannot hold
    // saturates instead of wrapping to negative values.
    TestBitmap b(64, 64, 16, 2);
    ct(b.get());
    // The limit is first met at x = 3072, where the exact result 2048 has to be stored as 2047.
    // Wrapped into twelve bits it would read as -2048, the darkest value in place of the
    // brightest.
    ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), -1024, 1, 0), VKIP_OK);
    EXPECT_TRUE(b->stateFlags & VKB_STATE_SIGNED);
    EXPECT_EQ(b->highestBit, 11);
    const std::vector<int> out = Samples(b.get());
    for (int x = 0; x < 4096; ++x) ASSERT_EQ(Signed(out[x], 11), std::min(x - 1024, 2047)) << x;
  }
  {
    // An unsigned overshoot saturates at the top of the used bits.
    TestBitmap b(64, 64, 16, 2);
    ct(b.get());
    // No result is negative, so the output stays unsigned and keeps the full 0..4095. Sample 204
    // gives 4080 exactly; from 205 on, where the product is 4100, the result is 4095.
    ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), 0, 20, 0), VKIP_OK);
    EXPECT_FALSE(b->stateFlags & VKB_STATE_SIGNED);
    const std::vector<int> out = Samples(b.get());
    for (int x = 0; x < 4096; ++x) ASSERT_EQ(out[x], std::min(20 * x, 4095)) << x;
  }
}

// Samples covering only part of the used range: every output is still
// trunc(x * slope + intercept), read in the output's sign and used bits.
TEST(ModalityTables, LinearFormOnPartOfTheRange) {
  struct Case { const char* name; int high; bool isSigned; int lo, hi; double intercept, slope; };
  const Case cases[] = {{"unsigned 12 bits, widened", 11, false, 700, 1900, -1024, 1},
                        {"signed 16 bits around 0", 15, true, -300, 300, 50, 3},
                        {"signed 12 bits, negative slope", 11, true, -2000, -100, 0, -1}};
  for (const Case& c : cases) {
    TestBitmap b(40, 30, 16, 2);
    b->highestBit = c.high;
    if (c.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
    std::vector<int> in;
    // Negative samples are stored as 16-bit patterns, so -100 becomes 0xFF9C. With only bits 0..11
    // in use this also sets the four bits above the range, which the call must not take for part
    // of the sample.
    for (int v = c.lo; v <= c.hi; v += 3) in.push_back(v & 0xFFFF);
    Fill(b.get(), in);
    ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), c.intercept, c.slope, VKIP_MODALITY_WIDEN), VKIP_OK) << c.name;
    const bool outSigned = (b->stateFlags & VKB_STATE_SIGNED) != 0;
    const std::vector<int> out = Samples(b.get());
    for (size_t i = 0; i < out.size(); ++i) {
      // The cast brings back the sign lost in the 16-bit pattern. The unsigned case is not
      // disturbed by it, as its values end below 1900.
      const int x = static_cast<int16_t>(in[i % in.size()]);
      // Sign and top bit are read from the record after the call, since the call may change both.
      // The first case shows why: 700..1900 minus 1024 is -324..876, so unsigned input comes out
      // signed.
      const int got = outSigned ? Signed(out[i], b->highestBit) : out[i] & ((1 << (b->highestBit + 1)) - 1);
      ASSERT_EQ(got, static_cast<int>(std::trunc(x * c.slope + c.intercept))) << c.name << ", sample " << x;
    }
  }
}

TEST(ModalityTables, WidenBitRangeIsAllOrNothing) {
  struct Case { int bits, low, high, extra, wantLow, wantHigh; };
  // Spare bits below the range are taken first and the rest above it. For 2..11 plus 4 in 16 bits,
  // two come from below and two from above, giving 0..13. For 0..11 plus 5 only four bits are
  // spare, so the range is returned unchanged instead of growing by four.
  const Case cases[] = {
      {16, 0, 11, 1, 0, 12}, {16, 4, 11, 2, 2, 11}, {16, 2, 11, 4, 0, 13},
      {16, 0, 15, 1, 0, 15}, {16, 0, 11, 5, 0, 11}, {12, 0, 11, 0, 0, 11},
  };
  for (const Case& c : cases) {
    // Both start at -1, a value no case expects, so an output that was not written is noticed even
    // where the range stays as it was.
    int lo = -1, hi = -1;
    ASSERT_EQ(WidenBitRange(c.bits, c.low, c.high, &lo, &hi, c.extra), VKIP_OK);
    EXPECT_EQ(lo, c.wantLow) << c.low << ".." << c.high << " + " << c.extra;
    EXPECT_EQ(hi, c.wantHigh) << c.low << ".." << c.high << " + " << c.extra;
  }
  int lo, hi;
  // Three refusals: a range whose low end is above its high end, a high bit equal to the bit count
  // (the last bit of 16 is 15), and a missing output pointer.
  EXPECT_EQ(WidenBitRange(16, 5, 4, &lo, &hi, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(WidenBitRange(16, 0, 16, &lo, &hi, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(WidenBitRange(16, 0, 4, nullptr, &hi, 1), VKIP_ERR_NULL);
}

TEST(ModalityTables, RefusalsLeaveTheSamples) {
  const uint16_t entries[4] = {1, 2, 3, 4};
  struct Case { const char* name; int bits, order; LutDescriptor d; bool nullTable; int code; };
  const Case cases[] = {
      {"entry bits 0", 16, 2, {16, 4, 0, 0}, false, VKIP_ERR_PARAM},
      {"entry bits 17", 16, 2, {16, 4, 0, 17}, false, VKIP_ERR_PARAM},
      {"no entries", 16, 2, {16, 0, 0, 16}, false, VKIP_ERR_PARAM},
      {"descriptor size", 16, 2, {12, 4, 0, 16}, false, VKIP_ERR_SIZE},
      {"null table", 16, 2, {16, 4, 0, 16}, true, VKIP_ERR_NULL},
      {"colour", 24, 1, {16, 4, 0, 16}, false, VKIP_ERR_PARAM},
      {"order 2 with 32 bits", 32, 2, {16, 4, 0, 16}, false, VKIP_ERR_ORDER32},
  };
  for (const Case& c : cases) {
    TestBitmap b(8, 4, c.bits, c.order);
    vkiptest::FillRandom(b.get(), 3);
    // The snapshot is taken after the random fill and compared after the call, so a refusal that
    // comes too late, with something already changed, fails the test even if its code is right.
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(V_ApplyModalityLUT(b.get(), c.nullTable ? nullptr : entries, &c.d, 0), c.code) << c.name;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.name;
  }
  TestBitmap b(8, 4, 24, 1);
  vkiptest::FillRandom(b.get(), 3);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  EXPECT_EQ(V_ApplyLinearModalityLUT(b.get(), -1024, 1, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_ApplyLinearModalityLUT(b.get(), NAN, 1, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_ApplyLinearVOILUT(b.get(), 100, 50, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  const LutDescriptor d = {16, 4, 0, 16};
  // The missing descriptor is answered ahead of the colour refusal: the same kind of 24-bit bitmap
  // with a descriptor present gives VKIP_ERR_PARAM in the cases above.
  EXPECT_EQ(V_ApplyModalityLUT(b.get(), entries, nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_ApplyVOILUT(b.get(), entries, &d, 0), VKIP_ERR_PARAM);  // 24 used bits
  // The linear form answers a null bitmap with VKIP_ERR_PARAM, while the table form uses
  // VKIP_ERR_NULL for it; callers that tell the codes apart have to know which form they called.
  EXPECT_EQ(V_ApplyLinearModalityLUT(nullptr, 0, 1, 0), VKIP_ERR_PARAM);
}

// Plain 16-bit grey rows are mapped where they lie, through a table of
// stored words (over the words present on small pictures); row-store data
// still go through the reader's row copies. Both must store the same words,
// with the bits outside the used range kept, and the same record fields.
TEST(ModalityTables, InPlaceWordsMatchTheRowCopies) {
  std::vector<uint16_t> ramp(4096), steep(300);
  // Multiplying by an odd number modulo 65536 maps different k to different words, so all 4096
  // entries differ and a sample that takes a neighbouring entry gives a visible mismatch.
  for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = static_cast<uint16_t>((k * 7919u) & 0xFFFFu);
  for (size_t k = 0; k < steep.size(); ++k) steep[k] = static_cast<uint16_t>(65535u - 200u * k);
  struct Case {
    const char* name;
    int size, low, high;
    bool isSigned;
    int spread;  // 0: every stored byte random; n: samples -n..n as 16-bit words
    const std::vector<uint16_t>* table;
    LutDescriptor d;
    uint32_t flags;
  };
  // Most tables are shorter than the sample range, so clamping is covered as well. In the third
  // case 300 entries from -150 answer for -150..149 while the samples run from -300 to 300, and
  // both ends clamp. The last case has 262144 samples, more than there are 16-bit words; the
  // others have 9216.
  const Case cases[] = {
      {"bits 0..11, random words", 96, 0, 11, false, 0, &ramp, {16, 4096, 0, 12}, 0},
      {"bits 3..12, widened", 96, 3, 12, false, 0, &ramp, {16, 4096, -50, 14}, VKIP_MODALITY_WIDEN},
      {"signed around zero, signed entries", 96, 0, 15, true, 300, &steep, {16, 300, -150, 16}, VKIP_MODALITY_SIGNED},
      {"signed bits 0..11, whole words", 96, 0, 11, true, 2000, &ramp, {16, 4096, -2048, 12},
       VKIP_MODALITY_FULLWORD | VKIP_MODALITY_RANGE},
      {"large picture, every word", 512, 2, 13, false, 0, &steep, {16, 300, 1000, 16}, VKIP_MODALITY_RANGE},
  };
  for (const Case& c : cases) {
    TestBitmap direct(c.size, c.size, 16, 2), copied(c.size, c.size, 16, 2, VKB_KIND_ROWSTORE);
    ASSERT_TRUE(direct.ok() && copied.ok()) << c.name;
    // The comparison means something only if the two bitmaps take different routes, so the test
    // insists that one is addressable and the other is not.
    ASSERT_TRUE(VkbIsAddressable(direct.get()) && !VkbIsAddressable(copied.get())) << c.name;
    vkiptest::FillRandom(direct.get(), 17);
    if (c.spread) {
      uint32_t seed = 5;
      for (int y = 0; y < c.size; ++y)
        for (int x = 0; x < c.size; ++x) {
          // A fixed seed makes the samples the same on each run. The shift leaves 24 bits, so the
          // cast to int cannot turn negative and the remainder lies in 0..2n; taking off n gives
          // -n..n.
          seed = seed * 1664525u + 1013904223u;
          SetSample(direct.get(), y, x, (static_cast<int>(seed >> 8) % (2 * c.spread + 1) - c.spread) & 0xFFFF);
        }
    }
    // Copied as raw row bytes before either bitmap is mapped, so both start from identical words,
    // including the bits outside the used range.
    for (int y = 0; y < c.size; ++y) vkiptest::WriteRowBytes(copied.get(), y, vkiptest::ReadRowBytes(direct.get(), y));
    for (BitmapRecord* b : {direct.get(), copied.get()}) {
      b->lowestBit = c.low;
      b->highestBit = c.high;
      if (c.isSigned) b->stateFlags |= VKB_STATE_SIGNED;
      ASSERT_EQ(V_ApplyModalityLUT(b, c.table->data(), &c.d, c.flags), VKIP_OK) << c.name;
    }
    for (int y = 0; y < c.size; ++y)
      ASSERT_EQ(vkiptest::ReadRowBytes(direct.get(), y), vkiptest::ReadRowBytes(copied.get(), y))
          << c.name << ", row " << y;
    EXPECT_EQ(direct->lowestBit, copied->lowestBit) << c.name;
    EXPECT_EQ(direct->highestBit, copied->highestBit) << c.name;
    EXPECT_EQ(direct->minSample, copied->minSample) << c.name;
    EXPECT_EQ(direct->maxSample, copied->maxSample) << c.name;
    EXPECT_EQ(direct->stateFlags & VKB_STATE_SIGNED, copied->stateFlags & VKB_STATE_SIGNED) << c.name;
  }
}

TEST(VoiTables, LinearWindowEdgesSignAndPalette) {
  {
    // Width 1: a step just above trunc(centre - 0.5).
    TestBitmap b(4, 4, 16, 2);
    b->highestBit = 11;
    // trunc(100.7 - 0.5) is 100, so 100 is the last black entry and 101 the first white one.
    // Twelve used bits give the 4096 entries.
    ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), 100.7, 1.0, 0), VKIP_OK);
    ASSERT_EQ(b->lutCount, 4096u);
    for (int v : {0, 99, 100}) EXPECT_EQ(Lut16(b.get(), v), 0) << v;
    for (int v : {101, 102, 4095}) EXPECT_EQ(Lut16(b.get(), v), 65535) << v;
    EXPECT_EQ(b->lutLowBit, 0);
    EXPECT_EQ(b->lutHighBit, 11);
  }
  {
    // Width 0.5 is refused, highestBit -1 already stored as 15.
    TestBitmap b(4, 4, 16, 2);
    ASSERT_EQ(b->highestBit, -1);
    EXPECT_EQ(V_ApplyLinearVOILUT(b.get(), 100, 0.5, 0), VKIP_ERR_PARAM);
    EXPECT_EQ(b->highestBit, 15);
    EXPECT_EQ(b->lut16Entries, nullptr);
  }
  for (bool isSigned : {false, true}) {
    // A step at 0: signed data keep -1 at index 4095, below the step.
    TestBitmap b(4, 4, 16, 2);
    b->highestBit = 11;
    if (isSigned) b->stateFlags |= VKB_STATE_SIGNED;
    // Here the step lies at trunc(0.5 - 0.5) = 0. The table is indexed by stored pattern, so for
    // signed data entries 2048..4095 stand for -2048..-1 and fall below the step, while for
    // unsigned data they are the largest values and lie above it.
    ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), 0.5, 1.0, 0), VKIP_OK);
    ASSERT_EQ(b->lutCount, 4096u);
    EXPECT_EQ(Lut16(b.get(), 1), 65535);
    EXPECT_EQ(Lut16(b.get(), 2047), 65535);
    EXPECT_EQ(Lut16(b.get(), 2048), isSigned ? 0 : 65535);
    EXPECT_EQ(Lut16(b.get(), 4095), isSigned ? 0 : 65535);
  }
  {
    // Flags: inversion, the window's edges as the sample range.
    TestBitmap b(4, 4, 16, 2);
    b->highestBit = 11;
    // The middle is 1000.5 - 0.5 = 1000 and the half width (201 - 1) / 2 = 100, hence the edges
    // 900 and 1100. Inversion turns the ramp round: 900 is white, 1101 black, and the middle is
    // 65535 less the truncated half, 32767.
    ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), 1000.5, 201, VKIP_VOI_INVERT | VKIP_VOI_SETRANGE), VKIP_OK);
    EXPECT_EQ(b->minSample, 900);
    EXPECT_EQ(b->maxSample, 1100);
    EXPECT_EQ(Lut16(b.get(), 900), 65535);
    EXPECT_EQ(Lut16(b.get(), 1000), 65535 - 32767);
    EXPECT_EQ(Lut16(b.get(), 1101), 0);
  }
  // An 8-bit bitmap whose palette runs from white to black.
  RGBQUAD pal[256];
  for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{BYTE(255 - i), BYTE(255 - i), BYTE(255 - i), 0};
  for (uint32_t flags : {0u, VKIP_VOI_KEEPORDER}) {
    TestBitmap b(4, 4, 8, 1, VKB_KIND_CONVENTIONAL, pal);
    ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), 128, 256, flags), VKIP_OK);
    ASSERT_EQ(b->lutCount, 256u);
    // With no flag the ramp follows the palette, so entry 0 is the brighter end; with
    // VKIP_VOI_KEEPORDER it must not be.
    EXPECT_EQ(Lut16(b.get(), 0) > Lut16(b.get(), 255), flags == 0) << flags;
    // Byte colours scaled to 16 bits: the top of the ramp is 255 * 256.
    EXPECT_EQ(std::max(Lut16(b.get(), 0), Lut16(b.get(), 255)), 65280);
  }
}

TEST(VoiTables, CallerTableScaledToTheDisplayRange) {
  {
    // A table topping at 1000 scales by 65535 / 1023.
    TestBitmap b(4, 4, 16, 2);
    b->highestBit = 11;
    std::vector<uint16_t> t(1001);
    for (int k = 0; k <= 1000; ++k) t[k] = static_cast<uint16_t>(k);
    const LutDescriptor d = {16, 1001, 0, 12};
    ASSERT_EQ(V_ApplyVOILUT(b.get(), t.data(), &d, VKIP_VOI_SETRANGE), VKIP_OK);
    ASSERT_EQ(b->lutCount, 4096u);
    // The scale comes from the largest entry, not from the descriptor's 12 bits: 1000 needs ten
    // bits, so the divisor is 1023. The product is formed before the division, giving 32030 for
    // entry 500. Entry 4000 lies past the table and repeats the last value.
    EXPECT_EQ(Lut16(b.get(), 500), 500 * 65535 / 1023);
    EXPECT_EQ(Lut16(b.get(), 1000), 1000 * 65535 / 1023);
    EXPECT_EQ(Lut16(b.get(), 4000), 1000 * 65535 / 1023);
    EXPECT_EQ(b->minSample, 0);
    EXPECT_EQ(b->maxSample, 1000);
    EXPECT_EQ(b->lutHighBit, 11);
  }
  {
    // Descriptor F = 100, n = 10 on the display table of 16-bit data.
    TestBitmap b(4, 4, 16, 2);
    b->highestBit = 11;
    std::vector<uint16_t> t(10);
    for (int k = 0; k < 10; ++k) t[k] = static_cast<uint16_t>(100 * k + 100);
    const LutDescriptor d = {16, 10, 100, 16};
    ASSERT_EQ(V_ApplyVOILUT(b.get(), t.data(), &d, 0), VKIP_OK);
    const int m = 1023;
    // Index 50 lies before the first mapped value and takes t[0] = 100, index 104 takes t[4] =
    // 500, and index 200 lies past the end and takes t[9] = 1000.
    EXPECT_EQ(Lut16(b.get(), 50), 100 * 65535 / m);
    EXPECT_EQ(Lut16(b.get(), 104), 500 * 65535 / m);
    EXPECT_EQ(Lut16(b.get(), 200), 1000 * 65535 / m);
  }
  {
    // Four used bits of 8-bit data: 256 entries, the tail repeating entry 15.
    TestBitmap b(4, 4, 8, 2);
    b->highestBit = 3;
    std::vector<uint16_t> t(16);
    for (int k = 0; k < 16; ++k) t[k] = static_cast<uint16_t>(k);
    const LutDescriptor d = {16, 16, 0, 4};
    ASSERT_EQ(V_ApplyVOILUT(b.get(), t.data(), &d, 0), VKIP_OK);
    ASSERT_EQ(b->lutCount, 256u);
    EXPECT_EQ(b->lutEntries[15].rgbBlue, 255);
    // Entries 0..15 are stretched to 0..255, a factor of 17, so entry 7 becomes 119.
    EXPECT_EQ(b->lutEntries[7].rgbBlue, 7 * 255 / 15);
    for (int i = 16; i < 256; ++i) ASSERT_EQ(b->lutEntries[i].rgbBlue, 255) << i;
  }
}

// An older 176-byte record with a canary after its end: the 16-bit display
// table must never be written there.
struct OldRecord {
  BitmapRecord rec;
  OldRecord(int bits) {
    // The pattern must be laid down before the image is created: the bytes past the old record
    // size then keep it unless some call writes beyond the size it was told.
    std::memset(&rec, 0xA5, sizeof rec);
    rec.recordSize = VKIP_BITMAP_RECORD_SIZE_OLD;
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(CreateImage(&rec, VKIP_BITMAP_RECORD_SIZE_OLD, VKB_KIND_CONVENTIONAL, 4, 4, bits, 2, nullptr, 1,
                          nullptr, 0),
              VKIP_OK);
  }
  ~OldRecord() { FreeImageData(&rec); }
  bool CanaryIntact() const {
    const auto* p = reinterpret_cast<const uint8_t*>(&rec);
    for (size_t i = VKIP_BITMAP_RECORD_SIZE_OLD; i < sizeof rec; ++i)
      if (p[i] != 0xA5) return false;
    return true;
  }
};

TEST(VoiTables, OlderRecordGetsNoSixteenBitTable) {
  const uint16_t t[4] = {0, 10, 20, 30};
  const LutDescriptor d = {16, 4, 0, 16};
  {
    OldRecord old(16);
    EXPECT_EQ(V_ApplyLinearVOILUT(&old.rec, 100, 50, 0), VKIP_ERR_SIZE);
    EXPECT_EQ(V_ApplyVOILUT(&old.rec, t, &d, 0), VKIP_ERR_SIZE);
    // The sixth argument 3 is refused before the record size is looked at; with 0 in its place the
    // same call gets as far as the size check.
    EXPECT_EQ(V_WindowLevelBitmapExt(&old.rec, 0, 15, nullptr, 0, 3, 0), VKIP_ERR_PARAM);
    EXPECT_EQ(V_WindowLevelBitmapExt(&old.rec, 0, 15, nullptr, 0, 0, 0), VKIP_ERR_SIZE);
    EXPECT_TRUE(old.CanaryIntact());
  }
  {
    OldRecord old(8);  // 8-bit data take an 8-bit table, which the record holds
    EXPECT_EQ(V_ApplyVOILUT(&old.rec, t, &d, 0), VKIP_OK);
    EXPECT_EQ(old.rec.lutCount, 256u);
    EXPECT_TRUE(old.CanaryIntact());
  }
}

TEST(VoiTables, FailedInstallLeavesTheRecordFields) {
  for (uint32_t flags : {0u, VKIP_VOI_SETRANGE}) {
    TestBitmap b(4, 4, 16, 2);
    b->highestBit = 11;
    // The values 3, 9, 10 and 20 differ from what a successful install would store, so any field
    // written too early shows up.
    b->lutLowBit = 3;
    b->lutHighBit = 9;
    b->minSample = 10;
    b->maxSample = 20;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 2);  // the display library's table
    EXPECT_EQ(V_ApplyLinearVOILUT(b.get(), 1000, 100, flags), VKIP_ERR_FAIL);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(b->lutLowBit, 3);
    EXPECT_EQ(b->lutHighBit, 9);
    // The linear form is expected to have stored the window edges before the install fails: 999.5
    // - 49.5 = 950 and 999.5 + 49.5 = 1049. The table form below must leave the range alone, even
    // with the same flag.
    EXPECT_EQ(b->minSample, flags ? 950 : 10);
    EXPECT_EQ(b->maxSample, flags ? 1049 : 20);

    const uint16_t t[3] = {5, 6, 7};
    const LutDescriptor d = {16, 3, 0, 16};
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 2);
    // Reset because the linear call may have moved the range to 950..1049; the checks after the
    // second call need known values.
    b->minSample = 10;
    b->maxSample = 20;
    EXPECT_EQ(V_ApplyVOILUT(b.get(), t, &d, flags), VKIP_ERR_FAIL);
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(b->lutLowBit, 3);
    EXPECT_EQ(b->minSample, 10);
    EXPECT_EQ(b->maxSample, 20);
  }
}

// The display chain (linear modality, linear VOI, 8-bit render through the
// installed table) against the linear window of the medical imaging
// standard, computed here in floating point.
TEST(DisplayChain, RendersTheLinearWindowWithinOneGreyLevel) {
  struct Case { double intercept, slope, centre, width; bool invert; };
  const Case cases[] = {{-1024, 1, 40, 400, false}, {0, 1, 600, 1600, false}, {0, 1, 600, 1600, true},
                        {-1024, 2, -300, 1500, false}};
  for (const Case& c : cases) {
    TestBitmap b(64, 64, 16, 2);
    b->highestBit = 11;
    std::vector<int> in(4096);
    for (int x = 0; x < 4096; ++x) in[x] = x;
    Fill(b.get(), in);
    ASSERT_EQ(V_ApplyLinearModalityLUT(b.get(), c.intercept, c.slope, VKIP_MODALITY_WIDEN), VKIP_OK);
    ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), c.centre, c.width, c.invert ? VKIP_VOI_INVERT : 0), VKIP_OK);
    ASSERT_EQ(ConvertToGray(b.get(), 8), VKIP_OK);
    ASSERT_EQ(b->bitDepth, 8);
    int worst = 0;
    for (int x = 0; x < 4096; ++x) {
      const double m = std::trunc(x * c.slope + c.intercept);
      // For centre 40 and width 400 the edges are 39.5 - 199.5 = -160 and 39.5 + 199.5 = 239. At
      // 239 the ramp formula gives (0.5 + 0.5) * 255 = 255, so it meets the white part without a
      // jump.
      const double lo = c.centre - 0.5 - (c.width - 1) / 2, hi = c.centre - 0.5 + (c.width - 1) / 2;
      double want = m <= lo ? 0 : m > hi ? 255 : ((m - (c.centre - 0.5)) / (c.width - 1) + 0.5) * 255;
      if (c.invert) want = 255 - want;
      // Rounding the difference up keeps the limit strict: a deviation of 1.2 counts as 2 and
      // fails, where truncation would let it pass as 1.
      worst = std::max(worst, static_cast<int>(std::ceil(std::fabs(GetSample(b.get(), x / 64, x % 64) - want))));
    }
    EXPECT_LE(worst, 1) << c.centre << "/" << c.width;
  }
}

TEST(LookupTables, ForwardersPassOn) {
  TestBitmap b(4, 2, 16, 2);
  Fill(b.get(), {0, 1, 32767, 65535});
  b->stateFlags |= VKB_STATE_SIGNED;
  EXPECT_EQ(V_ConvertBitmapSignedToUnsigned(b.get(), 0, 1), VKIP_ERR_PARAM);
  ASSERT_EQ(V_ConvertBitmapSignedToUnsigned(b.get(), 0, 0), VKIP_OK);
  // Signed to unsigned moves zero to the middle of the 16-bit range, 32768; the opposite call then
  // has to bring it back to 0.
  EXPECT_EQ(Samples(b.get())[0], 32768);
  ASSERT_EQ(V_ConvertBitmapUnsignedToSigned(b.get(), 0), VKIP_OK);
  EXPECT_EQ(Samples(b.get())[0], 0);
  // The window below is meant for plain unsigned 12-bit data, so the sign flag left by the
  // conversion is cleared and the used range narrowed first.
  b->stateFlags &= ~VKB_STATE_SIGNED;
  b->highestBit = 11;
  ASSERT_EQ(V_ApplyLinearVOILUT(b.get(), 2000.5, 1001, 0), VKIP_OK);
  double centre = 0, width = 0;
  ASSERT_EQ(V_GetLinearVOILUT(b.get(), &centre, &width, 77), VKIP_OK);
  EXPECT_NEAR(centre, 2000, 1);
  EXPECT_NEAR(width, 1000, 2);
}

TEST(LookupTables, BadInputsAndFaultSweeps) {
  const uint16_t t[4] = {0, 100, 200, 300};
  auto sixteen = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 6, 5, bits, bits == 16 ? 2 : 1, nullptr,
                              1, nullptr, 0);
    if (r == VKIP_OK && bits == 16) {
      out->highestBit = 11;
      std::vector<int> v(30);
      // The largest sample is 29 * 130 = 3770, which fits the used bits 0..11.
      for (int i = 0; i < 30; ++i) v[i] = i * 130;
      Fill(out, v);
    }
    return r;
  };
  using vkiptest::BadInputCodes;
  using vkiptest::CallInput;
  struct Export { const char* name; vkiptest::ExportCall call; BadInputCodes codes; };
  const LutDescriptor d = {16, 4, 0, 16};
  using Code = std::optional<int>;
  auto codes = [](Code null, Code notAllocated, Code size, Code order32) {
    BadInputCodes c;
    c.bits = 16;
    c.nullBitmap = null;
    c.notAllocated = notAllocated;
    c.wrongRecordSize = size;
    c.order32 = order32;
    return c;
  };
  // Some lambdas hold t and d by reference; both are locals of this test and outlive the list.
  const std::vector<Export> exports = {
      {"modality", [&](const CallInput& in) { return V_ApplyModalityLUT(in.bitmap, t, &d, 0); },
       codes(VKIP_ERR_NULL, VKIP_ERR_NOTALLOC, VKIP_ERR_SIZE, Code())},
      {"linear modality", [](const CallInput& in) { return V_ApplyLinearModalityLUT(in.bitmap, -1024, 1, 0); },
       codes(VKIP_ERR_PARAM, VKIP_ERR_PARAM, VKIP_ERR_SIZE, Code())},
      {"linear voi", [](const CallInput& in) { return V_ApplyLinearVOILUT(in.bitmap, 1000, 400, 0); },
       codes(VKIP_ERR_NULL, Code(), VKIP_ERR_SIZE, Code())},
      {"voi", [&](const CallInput& in) { return V_ApplyVOILUT(in.bitmap, t, &d, 0); },
       codes(VKIP_ERR_NULL, Code(), VKIP_ERR_SIZE, VKIP_ERR_ORDER32)},
  };
  for (const Export& e : exports) {
    EXPECT_EQ(vkiptest::CheckBadInputs(e.call, sixteen, e.codes), "") << e.name;
    vkiptest::SweepOptions options;
    options.pixelsMayChange = true;  // rows written before a failing row call stay mapped
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(
        [&](BitmapRecord* out) { return sixteen(out, 16); },
        [&](BitmapRecord* b) {
          CallInput in;
          in.bitmap = b;
          return e.call(in);
        },
        options);
    EXPECT_EQ(rep.failures, "") << e.name;
    // A sweep that met no allocation would report no failures without having tested one, so at
    // least one is required.
    EXPECT_GT(rep.allocPoints, 0) << e.name;
  }
}

}  // namespace
