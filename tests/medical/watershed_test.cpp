// Marker-controlled watershed: segments painted with their means, one
// seed from crossing lines, refusals, images without seeds or colours,
// many separate seeds, exact 16-bit means, and faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_medical.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

struct Lines {
  std::vector<std::vector<POINT>> lines;
  std::vector<const POINT*> pointers;
  std::vector<int32_t> counts;
  void Add(std::vector<POINT> l) { lines.push_back(std::move(l)); }
  int Run(BitmapRecord* b) {
    pointers.clear();
    counts.clear();
    for (const auto& l : lines) {
      pointers.push_back(l.data());
      counts.push_back(static_cast<int32_t>(l.size()));
    }
    return V_WatershedBitmap(b, pointers.data(), counts.data(), static_cast<int32_t>(lines.size()));
  }
};

// Left half dark with noise, right half bright with noise.
uint64_t TwoAreas(int x, int y) { return (x < 20 ? 40 : 200) + static_cast<uint64_t>((x * 7 + y * 13) % 9); }

TEST(Watershed, TwoAreasGetTheirMeans) {
  for (int bits : {8, 16, 24}) {
    const uint64_t scale = bits == 24 ? 0x010101u : (bits == 16 ? 256 : 1);
    auto b = MakeBitmap(40, 30, bits, [&](int x, int y) { return TwoAreas(x, y) * scale; });
    Lines l;
    l.Add({{5, 5}, {10, 20}});
    l.Add({{30, 5}, {34, 25}});
    ASSERT_EQ(l.Run(b.get()), VKIP_OK) << bits;
    // Away from the edge every pixel holds its area's mean.
    uint64_t left = PixelValue(*b, 2, 2), right = PixelValue(*b, 37, 27);
    EXPECT_NE(left, right);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) {
        if (x >= 17 && x <= 22) continue;
        ASSERT_EQ(PixelValue(*b, x, y), x < 20 ? left : right) << bits << " at " << x << "," << y;
      }
    // Pixels on the edge's ridge may join either side.
    EXPECT_GE(left, 40 * scale);
    EXPECT_LE(left, 60 * scale);
    EXPECT_GE(right, 190 * scale);
    EXPECT_LE(right, 208 * scale);
  }
}

TEST(Watershed, CrossingLinesAreOneSeed) {
  auto b = MakeBitmap(40, 30, 8, [](int x, int y) { return TwoAreas(x, y); });
  Lines l;
  l.Add({{5, 5}, {35, 25}});
  l.Add({{5, 25}, {35, 5}});
  ASSERT_EQ(l.Run(b.get()), VKIP_OK);
  const uint64_t v = PixelValue(*b, 0, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelValue(*b, x, y), v) << x << "," << y;
}

TEST(Watershed, ManySeedsAndExactSixteenBitMeans) {
  // 300 flat blocks in a checker of strong edges, each with a short seed
  // line at its centre: more segments than 256, each painted with its own
  // mean, near its block's value (ridge pixels join either side).
  {
    auto value = [](int x, int y) -> uint64_t {
      const int bx = x / 16, by = y / 16;
      return 1000 + 8000 * static_cast<uint64_t>((bx + by) % 2) + 100 * static_cast<uint64_t>(bx + 20 * by);
    };
    auto b = MakeBitmap(320, 240, 16, value);
    Lines l;
    for (int by = 0; by < 15; ++by)
      for (int bx = 0; bx < 20; ++bx) l.Add({{16 * bx + 7, 16 * by + 7}, {16 * bx + 8, 16 * by + 8}});
    ASSERT_EQ(l.Run(b.get()), VKIP_OK);
    std::set<uint64_t> centres;
    for (int by = 0; by < 15; ++by)
      for (int bx = 0; bx < 20; ++bx) {
        const uint64_t v = PixelValue(*b, 16 * bx + 7, 16 * by + 7), want = value(16 * bx, 16 * by);
        EXPECT_LT(v > want ? v - want : want - v, 2000u) << bx << "," << by;
        centres.insert(v);
      }
    EXPECT_EQ(centres.size(), 300u);
  }
  // One 16-bit segment of 300 x 250 pixels: its exact mean.
  {
    auto b = MakeBitmap(300, 250, 16, [](int x, int y) -> uint64_t { return 60000 + (x + 3 * y) % 5; });
    uint64_t sum = 0;
    for (int y = 0; y < 250; ++y)
      for (int x = 0; x < 300; ++x) sum += 60000 + (x + 3 * y) % 5;
    Lines l;
    l.Add({{10, 10}, {200, 100}});
    ASSERT_EQ(l.Run(b.get()), VKIP_OK);
    EXPECT_EQ(PixelValue(*b, 299, 249), sum / (300 * 250));
    EXPECT_EQ(PixelValue(*b, 0, 0), sum / (300 * 250));
  }
}

// The flood observer sees level 0 exactly on the drawn pixels (a line's
// start point is not drawn), every other level in 20..255, and the labels
// that the painting then uses.
TEST(Watershed, FloodObserverSeesLevelsAndLabels) {
  struct Seen {
    std::vector<uint8_t> levels;
    std::vector<int32_t> labels;
    int w = 0, h = 0, calls = 0;
  } seen;
  auto observe = [](const uint8_t* levels, const int32_t* labels, int w, int h, void* context) {
    auto* s = static_cast<Seen*>(context);
    s->levels.assign(levels, levels + w * h);
    s->labels.assign(labels, labels + w * h);
    s->w = w;
    s->h = h;
    ++s->calls;
  };
  auto b = MakeBitmap(40, 30, 8, [](int x, int y) { return TwoAreas(x, y); });
  Lines l;
  l.Add({{5, 5}, {5, 20}});
  l.Add({{30, 5}, {34, 5}});
  SetWatershedFloodObserverForTest(observe, &seen);
  const int r = l.Run(b.get());
  SetWatershedFloodObserverForTest(nullptr, nullptr);
  ASSERT_EQ(r, VKIP_OK);
  ASSERT_EQ(seen.calls, 1);
  ASSERT_EQ(seen.w, 40);
  ASSERT_EQ(seen.h, 30);
  const int32_t left = seen.labels[0], right = seen.labels[39];
  ASSERT_NE(left, right);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      const size_t i = static_cast<size_t>(y) * 40 + x;
      const bool drawn = (x == 5 && y >= 6 && y <= 20) || (y == 5 && x >= 31 && x <= 34);
      ASSERT_EQ(seen.levels[i] == 0, drawn) << x << "," << y;
      ASSERT_TRUE(drawn || seen.levels[i] >= 20) << x << "," << y;
      ASSERT_TRUE(seen.labels[i] == left || seen.labels[i] == right) << x << "," << y;
      if (x < 15 || x > 25) {
        ASSERT_EQ(seen.labels[i], x < 15 ? left : right) << x << "," << y;
      }
      ASSERT_EQ(PixelValue(*b, x, y), PixelValue(*b, seen.labels[i] == left ? 0 : 39, 0)) << x << "," << y;
    }
  // Without an observer nothing is called.
  b = MakeBitmap(40, 30, 8, [](int x, int y) { return TwoAreas(x, y); });
  ASSERT_EQ(l.Run(b.get()), VKIP_OK);
  EXPECT_EQ(seen.calls, 1);
}

TEST(Watershed, NoSeedsOneColourRampAndRefusals) {
  // No polylines, or one-point polylines: no seeds, values kept.
  auto b = MakeBitmap(30, 20, 8, [](int x, int y) { return TwoAreas(x, y); });
  const auto before = vkiptest::BitmapSnapshot::Take(b.get());
  EXPECT_EQ(V_WatershedBitmap(b.get(), nullptr, nullptr, 0), VKIP_OK);
  Lines single;
  single.Add({{3, 3}});
  EXPECT_EQ(single.Run(b.get()), VKIP_OK);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
  // One colour: nothing happens, even with a point outside.
  auto flat = MakeBitmap(30, 20, 24, [](int, int) -> uint64_t { return 0x123456; });
  Lines outside;
  outside.Add({{3, 3}, {30, 5}});
  EXPECT_EQ(outside.Run(flat.get()), VKIP_OK);
  EXPECT_EQ(outside.Run(b.get()), VKIP_ERR_PARAM);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
  // A linear ramp has a constant gradient: one level for all, one segment.
  auto ramp = MakeBitmap(30, 20, 8, [](int x, int) -> uint64_t { return 3 * x; });
  Lines l;
  l.Add({{2, 2}, {5, 5}});
  ASSERT_EQ(l.Run(ramp.get()), VKIP_OK);
  EXPECT_EQ(PixelValue(*ramp, 29, 19), PixelValue(*ramp, 0, 0));
  EXPECT_EQ(V_WatershedBitmap(b.get(), nullptr, nullptr, -1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_WatershedBitmap(b.get(), nullptr, nullptr, 1), VKIP_ERR_NULL);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.order32 = VKIP_ERR_ORDER32;
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(20, 12, 3);
  auto call = [](BitmapRecord* bm) {
    static const POINT line[2] = {{2, 2}, {10, 8}};
    const POINT* lines[1] = {line};
    const int32_t counts[1] = {2};
    return V_WatershedBitmap(bm, lines, counts, 1);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes), "");
  for (int bits : {8, 16, 24, 32}) {
    vkiptest::SweepOptions o;
    o.pixelsMayChange = true;
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); }, call, o);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
