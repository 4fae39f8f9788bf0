// The staple-removal check, DespeckleN against a brute-force rule, and
// DotFill with another page or the page itself as the reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "cleanup_testing.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::MakePage;
using Grid = std::vector<std::vector<bool>>;

// Every field but recordSize and the flags starts at zero, so a case sets just the fields it is
// about and a refusal can be traced to them.
StapleOptions Staple(uint32_t flags = 0) {
  StapleOptions o{};
  o.recordSize = VKIP_STAPLE_OPTIONS_SIZE;
  o._uFlags = flags;
  return o;
}

TEST(StapleCheck, AValidRequestIsAnsweredMinus16AndChangesNothing) {
  // Being static, the record is zero-filled without an initialiser. The cases need a non-null
  // address for _bitmapRegion.
  static BitmapRecord handle;
  struct Case {
    const char* name;
    StapleOptions o;
    int want;
  };
  auto with = [](uint32_t flags, int minSize, int maxSize, int location, BitmapRecord* h) {
    StapleOptions o = Staple(flags);
    o._iMinSize = minSize;
    o._iMaxSize = maxSize;
    o._iLocation = location;
    o._bitmapRegion = h;
    return o;
  };
  // 0xBF is the low byte with every bit set except 0x40, which the next row shows is refused on
  // its own. The remaining rows each switch on one check and give it a value it must reject; 0x6
  // is 0x4 with the 0x2 it depends on.
  const Case cases[] = {
      {"valid", Staple(0), VKIP_ERR_STAPLE},
      {"valid with every check", with(0xBF, 0, 5, 4, &handle), VKIP_ERR_STAPLE},
      {"flag 0x40", Staple(0x40), VKIP_ERR_PARAM},
      {"0x4 without 0x2", with(0x4, 0, 0, 0, &handle), VKIP_ERR_PARAM},
      {"0x4 without a handle", with(0x6, 0, 0, 0, nullptr), VKIP_ERR_PARAM},
      {"negative size", with(0x20, -1, 5, 0, nullptr), VKIP_ERR_PARAM},
      {"sizes inverted", with(0x20, 6, 5, 0, nullptr), VKIP_ERR_PARAM},
      {"location 0", with(0x80, 0, 0, 0, nullptr), VKIP_ERR_PARAM},
  };
  for (const Case& c : cases) {
    // The diagonal puts 20 black pixels on the page, so the snapshot has ink that an unwanted
    // removal would disturb.
    auto page = MakePage(30, 20, false, [](int x, int y) { return x == y; });
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    StapleOptions o = c.o;
    // The copy is taken before the call, so a write into the caller's options shows up in the
    // memcmp whichever code comes back.
    const StapleOptions kept = o;
    EXPECT_EQ(V_StapleRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), c.want) << c.name;
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
    EXPECT_EQ(std::memcmp(&o, &kept, sizeof o), 0) << c.name;
  }
  const vkiptest::BadInputCodes codes = cleanuptest::OneBitCleanupCodes(VKIP_ERR_SIZE);
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  StapleOptions o = Staple(0);
                  // The delta is signed. Converted to unsigned it wraps, and the addition wraps
                  // back, so a delta of -4 makes the record four bytes smaller.
                  o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
                  return V_StapleRemoveBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
                },
                [](BitmapRecord* out, int bits) { return cleanuptest::MakeOneBitFixture(out, bits, 20, 20, [](int, int) { return false; }); },
                codes),
            "");
  auto colour = vkiptest::MakeBitmap(8, 8, 24);
  StapleOptions o = Staple(0);
  EXPECT_EQ(V_StapleRemoveBitmap(colour.get(), &o, nullptr, nullptr, 0), VKIP_ERR_DEPTH);
  // This call has two faults, a 24-bit page and null options. The answer fixes their order: the
  // options pointer is tested before the depth.
  EXPECT_EQ(V_StapleRemoveBitmap(colour.get(), nullptr, nullptr, nullptr, 0), VKIP_ERR_NULL);
}

// Black pixels with no other black pixel within n along the eight rays,
// at least n from every edge.
Grid BruteDespeckle(const Grid& g, int n) {
  const int h = static_cast<int>(g.size()), w = static_cast<int>(g[0].size());
  // Tests read g and removals go to out, so each pixel is judged on the untouched picture. Working
  // in one grid would let an early removal make a later neighbour look alone.
  Grid out = g;
  // Rows n to h - n - 1 can be cleared. With h 6 and n 3 that would be rows 3 to 2, so there is no
  // inner area and the page stays as it is.
  if (n >= h - n || n >= w - n) return out;
  // The margin of n also keeps y + dy * k and x + dx * k inside the grid for every k up to n,
  // which is why the ray reads need no bounds test.
  for (int y = n; y < h - n; ++y)
    for (int x = n; x < w - n; ++x) {
      if (!g[y][x]) continue;
      bool alone = true;
      for (int k = 1; k <= n && alone; ++k)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if ((dx || dy) && g[y + dy * k][x + dx * k]) alone = false;
      if (alone) out[y][x] = false;
    }
  return out;
}

TEST(DespeckleN, MatchesTheRuleOnRandomPages) {
  // The fixed seed gives the same pages on each run, so the round number in a failure message is
  // enough to reproduce it.
  std::mt19937 rng(12);
  for (int round = 0; round < 40; ++round) {
    // Widths run from 3 to 72 and heights from 3 to 52. That takes in widths that end inside a
    // byte and pages too small to have an inner area: 3 columns with n 2 leave none.
    const int w = 3 + static_cast<int>(rng() % 70), h = 3 + static_cast<int>(rng() % 50);
    Grid g(h, std::vector<bool>(w));
    // The ink share cycles through 3, 7, 11 and 15 percent with the round, giving both pages full
    // of lone pixels and pages where many have neighbours.
    for (auto& row : g)
      for (size_t x = 0; x < row.size(); ++x) row[x] = rng() % 100 < 3 + static_cast<unsigned>(round % 4) * 4;
    for (bool whiteFirst : {false, true})
      for (int n : {1, 2, 3}) {
        auto page = MakePage(w, h, whiteFirst, [&](int x, int y) { return g[y][x]; });
        ASSERT_EQ(V_DespeckleN(page.get(), n), VKIP_OK);
        const Grid want = BruteDespeckle(g, n);
        ASSERT_EQ(DiffPicture(page.get(), [&](int x, int y) { return want[y][x]; }), "")
            << "round " << round << " n " << n << " white first " << whiteFirst;
      }
  }
}

TEST(DespeckleN, NeighboursEdgesRegionAndRefusals) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> ink;
    int n;
    std::vector<std::pair<int, int>> left;
  };
  // A ray is a row, a column or a diagonal. From (10, 10), the pixel (12, 12) is two steps along a
  // diagonal and counts with n 2, while (12, 11) is on no ray. In the last case, n 2 on a 20 x 16
  // page limits removal to columns 2 to 17 and rows 2 to 13, and all five pixels lie outside that.
  const Case cases[] = {
      {"a lone pixel goes", {{10, 10}}, 1, {}},
      {"a diagonal neighbour keeps both", {{10, 10}, {11, 11}}, 1, {{10, 10}, {11, 11}}},
      {"two apart, n 1: both go", {{10, 10}, {12, 10}}, 1, {}},
      {"two apart, n 2: both stay", {{10, 10}, {12, 12}}, 2, {{10, 10}, {12, 12}}},
      {"off the rays, n 2: both go", {{10, 10}, {12, 11}}, 2, {}},
      {"the outer rows and columns stay", {{0, 5}, {5, 0}, {19, 7}, {7, 15}, {1, 1}}, 2, {{0, 5}, {5, 0}, {19, 7}, {7, 15}, {1, 1}}},
  };
  for (const Case& c : cases) {
    auto ink = [&](int x, int y) {
      for (auto [px, py] : c.ink)
        if (px == x && py == y) return true;
      return false;
    };
    auto page = MakePage(20, 16, false, ink);
    ASSERT_EQ(V_DespeckleN(page.get(), c.n), VKIP_OK) << c.name;
    EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) {
                for (auto [px, py] : c.left)
                  if (px == x && py == y) return true;
                return false;
              }),
              "")
        << c.name;
  }
  // Only pixels in the region change.
  auto page = MakePage(20, 16, true, [](int x, int y) { return (x == 4 && y == 4) || (x == 14 && y == 10); });
  // The region covers columns 0 to 9. Both pixels are alone, so the one at (14, 10) can owe its
  // survival to nothing but the region.
  RECT r{0, 0, 10, 16};
  ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &r, VKP_COMBINE_SET), VKIP_OK);
  ASSERT_EQ(V_DespeckleN(page.get(), 1), VKIP_OK);
  EXPECT_EQ(DiffPicture(page.get(), [](int x, int y) { return x == 14 && y == 10; }), "");

  for (int n : {0, -1}) {
    auto p = MakePage(20, 16, false, [](int x, int y) { return x == 8 && y == 8; });
    const auto before = vkiptest::BitmapSnapshot::Take(p.get());
    EXPECT_EQ(V_DespeckleN(p.get(), n), VKIP_ERR_PARAM);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(p.get()).Diff(before), "");
  }
  vkiptest::BadInputCodes codes = cleanuptest::OneBitCleanupCodes(VKIP_ERR_SIZE);
  // V_DespeckleN takes neither flags nor an options record, so the expectations for those two
  // kinds of bad input are dropped from the shared set.
  codes.reservedFlags.reset();
  codes.optionSize.reset();
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return V_DespeckleN(in.bitmap, 1); },
                                     [](BitmapRecord* out, int bits) {
                                       return cleanuptest::MakeOneBitFixture(out, bits, 20, 20, [](int x, int y) { return x == 9 && y == 9; });
                                     },
                                     codes),
            "");
  auto grey = vkiptest::MakeBitmap(8, 8, 8);
  EXPECT_EQ(V_DespeckleN(grey.get(), 1), VKIP_ERR_DEPTH);
}

TEST(DespeckleN, FaultSweep) {
  auto make = [](BitmapRecord* out) {
    // No two black pixels of this pattern lie within two steps on a ray: the steps change the sum
    // by 2, 3, 4, 5, 6, 8, 10 or 16, never by a multiple of 17. The call therefore has pixels to
    // remove when a fault strikes.
    auto p = MakePage(40, 30, true, [](int x, int y) { return (x * 5 + y * 3) % 17 == 0; });
    return cleanuptest::HandOver(p, out);
  };
  const auto report = vkiptest::RunFaultSweep(make, [](BitmapRecord* b) { return V_DespeckleN(b, 2); });
  EXPECT_EQ(report.failures, "");
  // Without an allocation to fail, the sweep would pass without having tested a failure path.
  EXPECT_GE(report.allocPoints, 1);
}

TEST(DotFill, FillsWhereThreeOrFourAxisNeighboursAreBlack) {
  // A cross of reference ink around (5, 5): four neighbours; around
  // (12, 5) three; around (5, 12) two.
  auto refInk = [](int x, int y) {
    auto at = [&](int cx, int cy, int skip) {
      const int dx = x - cx, dy = y - cy;
      // The neighbours are numbered right 0, left 1, below 2, above 3, and anything else, the
      // centre included, is -1. skip drops the lowest numbers: 1 leaves out the right one, 2
      // leaves just the two above and below.
      const int k = dx == 1 && dy == 0 ? 0 : dx == -1 && dy == 0 ? 1 : dx == 0 && dy == 1 ? 2 : dx == 0 && dy == -1 ? 3 : -1;
      return k >= 0 && k >= skip;
    };
    return at(5, 5, 0) || at(12, 5, 1) || at(5, 12, 2);
  };
  for (bool whiteFirst : {false, true}) {
    // The two pages get opposite colour orders, so black has to be worked out for each page
    // separately. Comparing raw bits would fail here.
    auto reference = MakePage(20, 16, !whiteFirst, refInk);
    auto page = MakePage(20, 16, whiteFirst, [](int, int) { return false; });
    ASSERT_EQ(V_DotFill(reference.get(), page.get()), VKIP_OK);
    EXPECT_EQ(DiffPicture(page.get(), [](int x, int y) { return (x == 5 && y == 5) || (x == 12 && y == 5); }), "");
    // The reference is only read.
    EXPECT_EQ(DiffPicture(reference.get(), refInk), "");
  }
  // The page as its own reference: a pixel filled counts for the next one.
  // Row 1 has black above and below on columns 1..4 and a black pixel at
  // column 0: each white pixel of row 1 then has three black neighbours in
  // turn, so the stretch fills from the left (read from the page as it
  // came, only column 1 would).
  auto self = MakePage(8, 3, false, [](int x, int y) { return (y != 1 && x < 5) || (y == 1 && x == 0); });
  ASSERT_EQ(V_DotFill(self.get(), self.get()), VKIP_OK);
  // Column 5 of row 1 has one black neighbour, the pixel just filled on its left, so the chain
  // ends there.
  EXPECT_EQ(DiffPicture(self.get(), [](int x, int) { return x < 5; }), "");
}

TEST(DotFill, RefusesMissingDeepOrMismatchedPages) {
  auto page = MakePage(20, 16, false, [](int, int) { return false; });
  auto other = MakePage(21, 16, false, [](int, int) { return false; });
  auto grey = vkiptest::MakeBitmap(20, 16, 8);
  EXPECT_EQ(V_DotFill(nullptr, page.get()), VKIP_ERR_NULL);
  EXPECT_EQ(V_DotFill(page.get(), nullptr), VKIP_ERR_NOBITMAP);
  EXPECT_EQ(V_DotFill(grey.get(), page.get()), VKIP_ERR_DEPTH);
  EXPECT_EQ(V_DotFill(page.get(), grey.get()), VKIP_ERR_DEPTH);
  EXPECT_EQ(V_DotFill(other.get(), page.get()), VKIP_ERR_PARAM);
  page->recordSize = 100;
  // other is still one column wider than page, yet the answer is the size code and not the
  // mismatch code: record sizes are checked before dimensions. The palette and missing-pixel
  // checks below win over the mismatch in the same way.
  EXPECT_EQ(V_DotFill(other.get(), page.get()), VKIP_ERR_SIZE);
  page->recordSize = VKB_BITMAP_RECORD_SIZE;
  other->recordSize = 100;
  EXPECT_EQ(V_DotFill(other.get(), page.get()), VKIP_ERR_SIZE);
  other->recordSize = VKB_BITMAP_RECORD_SIZE;
  RGBQUAD pal[2] = {page->paletteEntries[0], page->paletteEntries[1]};
  page->paletteEntries[1] = pal[0];
  EXPECT_EQ(V_DotFill(other.get(), page.get()), VKIP_ERR_PALETTE);
  // The palette is put back before the next step, so that the freed pixels of other are the one
  // new fault in the last call.
  page->paletteEntries[1] = pal[1];
  FreeImageData(other.get());
  EXPECT_EQ(V_DotFill(other.get(), page.get()), VKIP_ERR_NOBITMAP);
}

}  // namespace
