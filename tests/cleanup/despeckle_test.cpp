// Despeckle: the 1-bit rule against a brute-force 3 x 3 count (shapes,
// random pages of several widths, both palette senses, regions), the
// median rule at 8, 16 and 24 bits and on signed samples, refusals and
// injected faults.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;
using Bits = std::vector<std::vector<int>>;

// Copies the samples out as [y][x] ints, so a page can be kept from before a call and two pages
// compared with one ==.
Bits Read(const BitmapRecord* b) {
  Bits v(b->pixelHeight, std::vector<int>(b->pixelWidth));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) v[y][x] = static_cast<int>(PixelValue(*b, x, y));
  return v;
}

// A pixel with at most one neighbour of its own value flips; the edge rows
// and columns stand in for those beyond the page.
Bits Oracle(const Bits& in, const RECT* region = nullptr) {
  // The width comes from in[0], so the page needs at least one row.
  const int h = static_cast<int>(in.size()), w = static_cast<int>(in[0].size());
  // Flips go to a copy while the counts read the untouched input; otherwise a pixel flipped early
  // would change the count of its right and lower neighbours.
  Bits out = in;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Pixels outside the region keep their value but still count as neighbours of those inside
      // it. right and bottom are exclusive.
      if (region && !(x >= region->left && x < region->right && y >= region->top && y < region->bottom)) continue;
      int same = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (!dx && !dy) continue;
          // Clamping can land on the pixel itself, which then counts as its own neighbour. At
          // (0,0) three of the eight offsets do so, giving same = 3 and the pixel stays; at (1,0)
          // just one does, giving 1, and a lone pixel there flips. On a page one column wide, left
          // and right both land on the pixel, so nothing flips.
          const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
          same += in[yy][xx] == in[y][x];
        }
      if (same <= 1) out[y][x] = 1 - in[y][x];
    }
  return out;
}

TEST(Despeckle, BinaryShapes) {
  struct Case {
    const char* name;
    std::vector<POINT> ink;  // set bits on a clear page
    // The ink expected to survive; at all other places the field value is expected. In the line of
    // five each end has one like neighbour and goes, while the inner three have two and stay.
    std::vector<POINT> kept;
  };
  const Case cases[] = {
      {"single pixel", {{10, 10}}, {}},
      {"pair across", {{10, 10}, {11, 10}}, {}},
      {"pair down", {{10, 10}, {10, 11}}, {}},
      {"pair diagonal", {{10, 10}, {11, 11}}, {}},
      {"pair anti-diagonal", {{11, 10}, {10, 11}}, {}},
      {"2 x 2 block", {{10, 10}, {11, 10}, {10, 11}, {11, 11}}, {{10, 10}, {11, 10}, {10, 11}, {11, 11}}},
      {"line of five", {{8, 10}, {9, 10}, {10, 10}, {11, 10}, {12, 10}}, {{9, 10}, {10, 10}, {11, 10}}},
      {"corner pixel: the edges stand in for its missing neighbours", {{0, 0}}, {{0, 0}}},
      {"pixel beside the corner", {{1, 0}}, {}},
  };
  for (const Case& c : cases)
    for (int set : {1, 0}) {
      // set 0: the same shapes as clear bits in a set field.
      auto page = MakeBitmap(30, 24, 1, [&](int x, int y) -> uint64_t {
        for (const POINT& p : c.ink)
          if (p.x == x && p.y == y) return set;
        return 1 - set;
      });
      ASSERT_EQ(V_DespeckleBitmap(page.get(), 0), VKIP_OK) << c.name;
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 30; ++x) {
          bool k = false;
          for (const POINT& p : c.kept) k |= p.x == x && p.y == y;
          ASSERT_EQ(PixelValue(*page, x, y), static_cast<uint64_t>(k ? set : 1 - set))
              << c.name << " set " << set << " at " << x << "," << y;
        }
    }
}

TEST(Despeckle, RandomPagesMatchTheRuleInBothSensesAndRegions) {
  std::mt19937 rng(7);
  // The widths lie below, at and just above multiples of 64, down to pages where the clamped
  // columns coincide.
  for (int w : {1, 2, 63, 64, 65, 130, 257})
    for (int density : {10, 50, 90})
      for (bool whiteFirst : {false, true})
        for (bool region : {false, true}) {
          const int h = 37;
          auto page = MakeBitmap(w, h, 1, [&](int, int) -> uint64_t { return static_cast<int>(rng() % 100) < density; });
          vkiptest::SetBilevelPalette(*page, whiteFirst);
          // Stays non-empty at the smallest widths: w = 1 gives columns 0 to 1 and w = 2 gives 0
          // to 2, right exclusive. At w = 130 it is 32 to 104, so both sides cut through the page.
          RECT r = {w / 4, 5, w - w / 5, 30};
          if (region) {
            ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
          }
          // Must be worked out before the call, which overwrites the page.
          const Bits want = Oracle(Read(page.get()), region ? &r : nullptr);
          ASSERT_EQ(V_DespeckleBitmap(page.get(), 0), VKIP_OK);
          ASSERT_EQ(Read(page.get()), want) << w << " " << density << " " << whiteFirst << " " << region;
          // Filtering must neither drop the page's region nor leave one behind where none was set.
          EXPECT_EQ(ImageHasRegion(page.get()) != 0, region);
        }
}

TEST(Despeckle, SamplesFarFromTheMedian) {
  struct Case {
    const char* name;
    int bits;
    uint64_t field, centre, want;
  };
  // All neighbours of the centre are equal, so the median is the field value and only the distance
  // decides. Per channel, the last case moves the middle byte from 0x64 to 0xFF (155, replaced)
  // and the low byte from 0x10 to 0x90 (exactly 128, kept), hence 0x106490.
  const Case cases[] = {
      {"8-bit, 155 above", 8, 100, 255, 100},
      {"8-bit, 120 above", 8, 100, 220, 220},
      {"8-bit, 129 below", 8, 130, 1, 130},
      {"16-bit, exactly 32896", 16, 0, 32896, 32896},
      {"16-bit, 32897", 16, 0, 32897, 0},
      {"24-bit, only the far channel", 24, 0x106410, 0x10FF90, 0x106490},
  };
  for (const Case& c : cases) {
    auto page = MakeBitmap(9, 7, c.bits, [&](int x, int y) { return x == 4 && y == 3 ? c.centre : c.field; });
    ASSERT_EQ(V_DespeckleBitmap(page.get(), 0), VKIP_OK) << c.name;
    EXPECT_EQ(PixelValue(*page, 4, 3), c.want) << c.name;
    EXPECT_EQ(PixelValue(*page, 0, 0), c.field) << c.name;
  }

  // A speck on the page's edge has the edge pixels stand in for the missing
  // neighbours; a texture of small steps stays as it is.
  auto edge = MakeBitmap(12, 10, 8, [](int x, int y) -> uint64_t { return x == 0 && y == 0 ? 250 : 20 + (x + y) % 5; });
  ASSERT_EQ(V_DespeckleBitmap(edge.get(), 0), VKIP_OK);
  // With clamped coordinates the window at (0,0) holds 250 four times, 21 four times and 22 once,
  // so the median is 22.
  EXPECT_LT(PixelValue(*edge, 0, 0), 30u);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x)
      if (x || y) {
        // The speck also lies in the windows of its three neighbours, which must not be pulled
        // towards it.
        EXPECT_EQ(PixelValue(*edge, x, y), static_cast<uint64_t>(20 + (x + y) % 5));
      }
}

TEST(Despeckle, InPlaceAndThroughTheReaderAgree) {
  // Conventional memory is filtered in place, row-store memory through the
  // row reader on a copy: the same samples either way.
  for (int bits : {8, 16, 24}) {
    std::mt19937 rng(bits);
    // Drawn once up front, because fill runs for several bitmaps and has to give each the same
    // picture.
    std::vector<uint64_t> values(61 * 23);
    // About one value in five has every byte at 0xF0 or above; the others have bytes from 0x10 to
    // 0x3F. The gap is at least 177 per byte, wide enough for samples to be replaced at each
    // depth.
    for (uint64_t& v : values) v = rng() % 5 == 0 ? (rng() | 0xF0F0F0) : 0x101010 + rng() % 0x30;
    const uint64_t mask = bits == 24 ? 0xFFFFFF : bits == 16 ? 0xFFFF : 0xFF;
    vkiptest::BitmapSpec spec;
    spec.width = 61, spec.height = 23, spec.bits = bits;
    auto fill = [&](int x, int y) { return values[y * 61 + x] & mask; };
    auto direct = MakeBitmap(spec, fill);
    spec.memoryKind = VKB_KIND_ROWSTORE;
    auto rows = MakeBitmap(spec, fill);
    ASSERT_EQ(V_DespeckleBitmap(direct.get(), 0), VKIP_OK);
    ASSERT_EQ(V_DespeckleBitmap(rows.get(), 0), VKIP_OK);
    const auto cmp = vkiptest::ComparePixels(*direct, *rows);
    EXPECT_TRUE(cmp.same()) << bits << ": " << cmp.message;
    // Compares with a fresh, unfiltered page: without this, two calls that changed nothing would
    // also agree.
    EXPECT_FALSE(vkiptest::ComparePixels(*direct, *MakeBitmap(spec, fill)).same()) << bits;
  }
}

TEST(Despeckle, SignedSamplesComeBackSigned) {
  // Stored signed values: -1000 everywhere, one of 32000.
  auto page = MakeBitmap(8, 8, 16, [](int x, int y) -> uint64_t {
    // The cast through uint16_t stops the sign from spreading into the upper bits: -1000 is stored
    // as 64536.
    return static_cast<uint16_t>(x == 3 && y == 3 ? int16_t(32000) : int16_t(-1000));
  });
  page->stateFlags |= VKB_STATE_SIGNED;
  // The signed distance is 33000, above the 32896 that is still kept, so the sample is replaced.
  // Taken as raw unsigned values, 32000 and 64536 are only 32536 apart and it would stay, so the
  // result shows that the sign was honoured.
  ASSERT_EQ(V_DespeckleBitmap(page.get(), 0), VKIP_OK);
  EXPECT_TRUE(page->stateFlags & VKB_STATE_SIGNED);
  EXPECT_EQ(static_cast<int16_t>(PixelValue(*page, 3, 3)), -1000);
  EXPECT_EQ(static_cast<int16_t>(PixelValue(*page, 0, 0)), -1000);
}

int MakeFixture(BitmapRecord* out, int bits) {
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 16, 16, bits, bits == 32 || bits == 16 ? 2 : 1, nullptr, 1, nullptr, 0);
}

TEST(Despeckle, RefusesBadInputs) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NOBITMAP;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.order32 = VKIP_ERR_ORDER32;
  // Signed samples are expected to be processed here, not refused, in line with
  // SignedSamplesComeBackSigned.
  codes.signedSamples = vkiptest::kSignedConverted;
  codes.reservedFlags = VKIP_ERR_PARAM;
  auto call = [](const vkiptest::CallInput& in) { return V_DespeckleBitmap(in.bitmap, static_cast<int>(in.flags)); };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");
  // The 1-bit rule is separate from the median rule, so the same codes are checked again at that
  // depth.
  codes.bits = 1;
  EXPECT_EQ(vkiptest::CheckBadInputs(call, MakeFixture, codes), "");
}

TEST(Despeckle, FaultSweep) {
  // 1 bit in a region, and 24 bits in row-store memory: both go through a
  // copy. 24 bits in conventional memory are filtered in place, where only
  // the buffers can fail.
  struct Case {
    int bits;
    uint32_t kind;
    // The least number of allocations the sweep has to meet; a lower count would mean the intended
    // path was not taken.
    long points;
  };
  for (const Case& c : {Case{1, VKB_KIND_CONVENTIONAL, 3}, Case{24, VKB_KIND_ROWSTORE, 3}, Case{24, VKB_KIND_CONVENTIONAL, 1}}) {
    auto make = [c](BitmapRecord* out) {
      vkiptest::BitmapSpec spec;
      spec.width = 70, spec.height = 20, spec.bits = c.bits, spec.memoryKind = c.kind;
      // No two zero samples touch, even diagonally, since steps of 7, 3, 10 and 4 are not
      // multiples of 11. Each is a lone speck, so the filter has work to do.
      auto p = MakeBitmap(spec, [](int x, int y) -> uint64_t { return (x * 7 + y * 3) % 11 == 0 ? 0 : 0xFFFFFF; });
      if (c.bits == 1) {
        RECT r = {5, 2, 60, 18};
        SetImageRegionRect(p.get(), nullptr, &r, VKP_COMBINE_SET);
      }
      *out = *p.get();
      *p.get() = BitmapRecord{};
      // The record was copied to out and the holder's own one blanked, leaving a single record
      // that refers to the data.
      return VKIP_OK;
    };
    const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return V_DespeckleBitmap(b, 0); });
    EXPECT_EQ(report.failures, "") << c.bits << " kind " << c.kind;
    EXPECT_GE(report.allocPoints, c.points) << c.bits << " kind " << c.kind;
  }
}

}  // namespace
