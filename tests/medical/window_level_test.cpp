// Window level (grey or colour result, colour order, the older record) and
// the colour-ramp count of 8- and 16-bit tables in both modes.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"
#include "vkipcore.h"

namespace {

using vkiptest::TestBitmap;

// Needs n of at least 2, since it divides by n - 1. With 16 entries the step is 255 / 15 = 17, so
// entry 5 is 85; the last entry is 255 for every valid n.
std::vector<RGBQUAD> GreyRamp(int n) {
  std::vector<RGBQUAD> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const BYTE g = static_cast<BYTE>(i * 255 / (n - 1));
    t[i] = RGBQUAD{g, g, g, 0};
  }
  return t;
}

TEST(WindowLevel, GreyTablesGiveGreyAndOneColourGivesColour) {
  {
    TestBitmap b(8, 4, 12, 2);
    vkiptest::FillRandom(b.get(), 9);
    // Every entry has equal channels, so the 12-bit bitmap comes back as 8-bit grey and keeps its
    // channel order.
    const std::vector<RGBQUAD> t = GreyRamp(16);
    ASSERT_EQ(V_WindowLevelBitmap(b.get(), 0, 11, t.data(), 16, 0, 0), VKIP_OK);
    EXPECT_EQ(b->bitDepth, 8);
    EXPECT_EQ(b->channelOrder, 2);
  }
  for (int order : {0, 1}) {
    TestBitmap b(8, 4, 12, 2);
    std::vector<RGBQUAD> t = GreyRamp(16);
    // RGBQUAD stores blue, green, red, so the third value is the red one. A single entry with
    // unequal channels among 16 is enough for a 24-bit result.
    t[5] = RGBQUAD{0, 0, 255, 0};  // one red entry
    ASSERT_EQ(V_WindowLevelBitmap(b.get(), 0, 11, t.data(), 16, order, 0), VKIP_OK) << order;
    EXPECT_EQ(b->bitDepth, 24);
    // The table-order flag (B, G, R) is passed only for order 1.
    EXPECT_EQ(b->channelOrder, order == 1 ? 1 : 0);
  }
  {
    TestBitmap b(8, 4, 16, 2);
    ASSERT_EQ(V_WindowLevelBitmapExt(b.get(), 0, 15, nullptr, 0, 2, 0), VKIP_OK);
    EXPECT_EQ(b->bitDepth, 16);
    // Each entry takes four 16-bit values, so 8 entries need 32. Index 4 * 3 + 2 = 14 is the third
    // value of entry 3; making it differ from its neighbours turns the result into 48 bits, three
    // channels of 16.
    std::vector<uint16_t> t(4 * 8, 1000);
    t[4 * 3 + 2] = 60000;  // red of entry 3
    TestBitmap c(8, 4, 16, 2);
    ASSERT_EQ(V_WindowLevelBitmapExt(c.get(), 0, 15, t.data(), 8, 1, 0), VKIP_OK);
    EXPECT_EQ(c->bitDepth, 48);
  }
}

TEST(WindowLevel, TestsInTheirOrder) {
  struct Case { const char* name; int bits, order, wlOrder; uint32_t flags; bool ext; int code; };
  // In each row, order is the bitmap's own channel order and wlOrder the argument of the call. The
  // value 2 for wlOrder is refused by the plain function but accepted by the Ext one, whose range
  // ends there.
  const Case cases[] = {
      {"flags", 12, 2, 0, 1, false, VKIP_ERR_PARAM},   {"colour", 24, 1, 0, 0, false, VKIP_ERR_PARAM},
      {"order 2", 12, 2, 2, 0, false, VKIP_ERR_PARAM}, {"order 2 ext", 16, 2, 2, 0, true, VKIP_OK},
      {"order 3 ext", 16, 2, 3, 0, true, VKIP_ERR_PARAM}, {"order -1", 12, 2, -1, 0, false, VKIP_ERR_PARAM},
  };
  for (const Case& c : cases) {
    TestBitmap b(4, 4, c.bits, c.order);
    const int r = c.ext ? V_WindowLevelBitmapExt(b.get(), 0, -1, nullptr, 0, c.wlOrder, c.flags)
                        : V_WindowLevelBitmap(b.get(), 0, -1, nullptr, 0, c.wlOrder, c.flags);
    EXPECT_EQ(r, c.code) << c.name;
    // A refused call must leave the record as it was, so a 12-bit bitmap still has highest bit 11.
    if (c.code != VKIP_OK) {
      EXPECT_EQ(b->highestBit, c.bits - 1) << c.name;
    }
  }
  EXPECT_EQ(V_WindowLevelBitmap(nullptr, 0, 7, nullptr, 0, 0, 0), VKIP_ERR_NOBITMAP);
  TestBitmap b(4, 4, 12, 2);
  // One field is spoiled at a time and put back before the next call, so each error code has a
  // single cause. The last restore also leaves the record whole for its destructor.
  b->stateFlags &= ~VKB_STATE_ALLOCATED;
  EXPECT_EQ(V_WindowLevelBitmapExt(b.get(), 0, 11, nullptr, 0, 0, 0), VKIP_ERR_NOBITMAP);
  b->stateFlags |= VKB_STATE_ALLOCATED;
  b->recordSize = 200;
  EXPECT_EQ(V_WindowLevelBitmap(b.get(), 0, 11, nullptr, 0, 0, 0), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
}

TEST(WindowLevel, FaultsLeaveTheBitmap) {
  auto make = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_ROWSTORE, 7, 5, 12, 2, nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 4);
    return r;
  };
  std::vector<RGBQUAD> t = GreyRamp(32);
  // Unequal channels make this a colour table, so the sweep covers the colour path as well as the
  // run with no table.
  t[9] = RGBQUAD{10, 200, 30, 0};
  for (bool colour : {false, true}) {
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [&](BitmapRecord* b) {
      return V_WindowLevelBitmap(b, 0, 11, colour ? t.data() : nullptr, colour ? 32 : 0, 1, 0);
    });
    EXPECT_EQ(rep.failures, "") << colour;
  }
}

// Tables of equal-channel entries from values.
std::vector<RGBQUAD> Table8(const std::vector<int>& v) {
  // The fourth byte is x * 7, so it differs from the channels for the nonzero values used here: 3
  // gives 3, 3, 3, 21.
  std::vector<RGBQUAD> t;
  for (int x : v) t.push_back(RGBQUAD{BYTE(x), BYTE(x), BYTE(x), BYTE(x * 7)});
  return t;
}
// Multiplying by 300 gives values beyond 8 bits, such as 1500 for 5, while equal inputs stay
// equal. The same first and count are therefore expected from both table widths. Values above 218
// would wrap.
std::vector<uint16_t> Table16(const std::vector<int>& v) {
  std::vector<uint16_t> t;
  for (int x : v) t.insert(t.end(), {uint16_t(x * 300), uint16_t(x * 300), uint16_t(x * 300), uint16_t(x)});
  return t;
}

TEST(LutColours, CountsTheRampBetweenConstantEnds) {
  struct Case { const char* name; std::vector<int> values; uint32_t mode; int first, count; };
  std::vector<int> constant(256, 9);
  // The range runs from the last entry of the leading constant run to the first entry of the
  // trailing one. In "ramp" that is indices 2 to 5, holding 0 1 2 3, so first is 2 and count 4.
  // Mode 2 reads the upper half of the table as negative indices, placed before 0. A constant
  // table counts 1, with first at the last index in mode 1 (255) and at the lowest in mode 2
  // (-128). Flat stretches between two changes are counted too, hence 6 in the last case.
  const Case cases[] = {
      {"ramp", {0, 0, 0, 1, 2, 3, 3, 3}, 1, 2, 4},
      {"one entry", {5}, 1, 0, 1},
      {"one entry signed", {5}, 2, 0, 1},
      {"constant", constant, 1, 255, 1},
      {"constant signed", constant, 2, -128, 1},
      {"signed step -1 to 0", {1, 1, 0, 0}, 2, -1, 2},
      // Value order -4..3: 0 0 | 0 5 || 6 7 | 7 7 : first change at -2.
      {"signed ramp", {6, 7, 7, 7, 0, 0, 0, 5}, 2, -2, 4},
      {"changes at both ends", {1, 2, 2, 2, 2, 3}, 1, 0, 6},
  };
  for (const Case& c : cases) {
    const std::vector<RGBQUAD> t8 = Table8(c.values);
    const std::vector<uint16_t> t16 = Table16(c.values);
    const uint32_t n = static_cast<uint32_t>(c.values.size());
    // No case expects -7, so an output left unwritten shows up. Both are reset before the second
    // call, or it could pass on the first call's results.
    int32_t count = -7, first = -7;
    ASSERT_EQ(V_CountLUTColors(t8.data(), n, &count, &first, c.mode), VKIP_OK) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
    count = first = -7;
    ASSERT_EQ(V_CountLUTColorsExt(t16.data(), n, &count, &first, c.mode), VKIP_OK) << c.name;
    EXPECT_EQ(first, c.first) << c.name;
    EXPECT_EQ(count, c.count) << c.name;
  }
  // The fourth value is never compared.
  std::vector<RGBQUAD> t = Table8({4, 4, 4});
  // The channels are constant, so the expected result is count 1 at the last index, 2. Comparing
  // the fourth value would make entry 1 look like a change.
  t[1].rgbReserved = 99;
  int32_t count = 0, first = 0;
  ASSERT_EQ(V_CountLUTColors(t.data(), 3, &count, &first, 1), VKIP_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(first, 2);
}

TEST(LutColours, RefusalsWriteNothing) {
  const std::vector<RGBQUAD> t = Table8({1, 2, 3});
  // The outputs are checked once at the end, so they must survive all the refused calls, including
  // those where just one of the two pointers is null.
  int32_t count = 42, first = 43;
  EXPECT_EQ(V_CountLUTColors(nullptr, 3, &count, &first, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CountLUTColors(t.data(), 0, &count, &first, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CountLUTColors(t.data(), 3, nullptr, &first, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CountLUTColors(t.data(), 3, &count, nullptr, 1), VKIP_ERR_PARAM);
  // Mode 3 is refused as well, so 1 and 2 cannot be combined as flags.
  for (uint32_t mode : {0u, 3u}) EXPECT_EQ(V_CountLUTColors(t.data(), 3, &count, &first, mode), VKIP_ERR_PARAM);
  EXPECT_EQ(V_CountLUTColorsExt(nullptr, 3, &count, &first, 2), VKIP_ERR_PARAM);
  EXPECT_EQ(count, 42);
  EXPECT_EQ(first, 43);
}

}  // namespace

namespace {

TEST(WindowLevel, BadInputs) {
  vkiptest::BadInputCodes codes;
  codes.bits = 16;
  // A null bitmap and an unallocated one share a code in both functions.
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  codes.reservedFlags = VKIP_ERR_PARAM;
  auto make = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 5, 4, bits, bits == 16 ? 2 : 1, nullptr, 1,
                       nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  // The flags come from the harness, so its reserved-flags case reaches the
                  // function; a fixed 0 here would hide it.
                  return V_WindowLevelBitmap(in.bitmap, 0, -1, nullptr, 0, 0, in.flags);
                },
                make, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  return V_WindowLevelBitmapExt(in.bitmap, 0, -1, nullptr, 0, 1, in.flags);
                },
                make, codes),
            "");
}

}  // namespace
