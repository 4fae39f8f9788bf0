// Side masks and quarter turns through the view, rectangle union, nearness
// and touching.
#include <gtest/gtest.h>

#include "harness.h"
#include "vkipcore_rects.h"

namespace {

// The mask functions are tested on a zeroed record with nothing but the view filled in, so no
// pixels need to be allocated.
BitmapRecord WithView(int view) {
  BitmapRecord b{};
  b.viewCode = view;
  return b;
}

TEST(SideMasks, ByView) {
  // Bit 0 of the mask lands on: view 1 bit 0, 2 bit 1, 3 bit 1, 4 bit 0,
  // 5 bit 2, 6 bit 2 (switch 0) or 3, 7 bit 3, 8 bit 2 (switch not 0) or 3.
  const int bit0To[9][2] = {{0, 0}, {1, 1}, {2, 2}, {2, 2}, {1, 1}, {4, 4}, {4, 8}, {8, 8}, {8, 4}};
  for (int view = 1; view <= 8; ++view)
    for (int sw : {0, 1}) {
      const BitmapRecord b = WithView(view);
      EXPECT_EQ(MapSideMaskByView(&b, 1, sw), bit0To[view][sw]) << view << " " << sw;
      // A full mask must come back full, which shows that the mapping moves bits without losing or
      // merging them.
      EXPECT_EQ(MapSideMaskByView(&b, 15, sw), 15);
    }
  // Bit 2 in the swapped views.
  const BitmapRecord v6 = WithView(6), v8 = WithView(8);
  // The switch affects the other pair as well. In view 6 bit 2 goes to bit 1 with switch 0 and to
  // bit 0 with switch 1.
  EXPECT_EQ(MapSideMaskByView(&v6, 4, 0), 1 << 1);
  EXPECT_EQ(MapSideMaskByView(&v6, 4, 1), 1 << 0);
  EXPECT_EQ(MapSideMaskByView(&v8, 4, 1), 1 << 1);
  // Views outside 1 to 8 give an empty mask, even for a full input.
  for (int view : {0, 9, -1}) {
    const BitmapRecord b = WithView(view);
    EXPECT_EQ(MapSideMaskByView(&b, 15, 0), 0);
    EXPECT_EQ(MapSidePairByView(&b, 15, 0), 0);
  }
}

TEST(SideMasks, PairMoves) {
  struct Case {
    int view, mask, which, result;
  };
  // With which = 0 bits 0 and 1 move up to bits 2 and 3, and with which = 1 the upper pair moves
  // down. Views 1, 3 and 8 keep the order within the pair (bit 0 to bit 2), while views 2, 5 and 7
  // cross it (bit 0 to bit 3). The last two cases have bits only in the pair that was not
  // selected, so nothing is left.
  const Case cases[] = {
      {1, 0b0001, 0, 0b0100}, {1, 0b0010, 0, 0b1000}, {8, 0b0100, 1, 0b0001}, {3, 0b1000, 1, 0b0010},
      {2, 0b0001, 0, 0b1000}, {2, 0b0010, 0, 0b0100}, {5, 0b1000, 1, 0b0001}, {7, 0b0100, 1, 0b0010},
      {1, 0b1100, 0, 0},      {4, 0b0011, 1, 0},
  };
  for (const auto& c : cases) {
    const BitmapRecord b = WithView(c.view);
    EXPECT_EQ(MapSidePairByView(&b, c.mask, c.which), c.result) << c.view << " " << c.mask << " " << c.which;
  }
}

TEST(QuarterTurns, DirectionFollowsTheView) {
  // A 3 x 2 page with one dark pixel; turning counter-clockwise in view 1 is
  // turning clockwise in view 2 (mirrored).
  for (int view : {1, 2}) {
    vkiptest::TestBitmap b(3, 2, 8, 2, VKB_KIND_CONVENTIONAL, nullptr, view);
    ASSERT_TRUE(b.ok());
    // Three pixels and one padding byte. A single marked corner on a page that is not square makes
    // the two turning directions give different results.
    vkiptest::WriteRowBytes(b.get(), 0, {9, 0, 0, 0});
    vkiptest::TestBitmap ref(3, 2, 8, 2, VKB_KIND_CONVENTIONAL, nullptr, view);
    vkiptest::WriteRowBytes(ref.get(), 0, {9, 0, 0, 0});
    ASSERT_EQ(RotateQuarterByView(b.get(), 0, 0, 0), 1);
    // The reference has the same view and pixels but is turned by an explicit direction, 0 for
    // view 1 and 1 for view 2.
    ASSERT_EQ(RotateImageQuarter(ref.get(), view == 1 ? 0 : 1, 0, 0), 1);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(vkiptest::BitmapSnapshot::Take(ref.get())), "");
  }
  vkiptest::TestBitmap b(3, 2, 8, 2);
  b->viewCode = 0;
  const auto before = vkiptest::BitmapSnapshot::Take(b.get());
  // An unknown view returns 0 and must leave the bitmap exactly as it was.
  EXPECT_EQ(RotateQuarterByView(b.get(), 0, 0, 0), 0);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(b.get()).Diff(before), "");
}

TEST(Rectangles, Union) {
  RECT a{5, 5, 10, 10};
  const RECT empty{20, 20, 20, 20};
  // The corners are merged without a test for emptiness, so the empty rectangle at 20,20 still
  // stretches the result to 20. The Windows UnionRect function would ignore it.
  UnionRectInPlace(&a, &empty);
  EXPECT_EQ(std::vector<LONG>({a.left, a.top, a.right, a.bottom}), std::vector<LONG>({5, 5, 20, 20}));
}

TEST(Rectangles, OverlapOrNear) {
  struct Case {
    const char* name;
    RECT a, b;
    float f;
    int result;
  };
  // With a tolerance of 0, tall pairs still count as near up to a gap of 6: the right edge at 9
  // and the left edge at 15 pass, 9 and 16 do not. The pair of height 10 fails with a gap of only
  // 3, so this allowance depends on size.
  const Case cases[] = {
      {"overlap", {0, 0, 10, 10}, {5, 5, 15, 15}, 0.0f, 1},
      {"tall pair, gap 3", {0, 0, 9, 100}, {12, 0, 21, 100}, 0.0f, 1},
      {"tall pair, gap 6", {0, 0, 9, 100}, {15, 0, 24, 100}, 0.0f, 1},
      {"tall pair, gap 7", {0, 0, 9, 100}, {16, 0, 25, 100}, 0.0f, 0},
      {"short pair", {0, 0, 9, 10}, {12, 0, 21, 10}, 0.0f, 0},
      {"near within tolerance", {0, 0, 10, 20}, {12, 0, 22, 20}, 0.5f, 1},
      {"beyond tolerance", {0, 0, 10, 20}, {40, 0, 50, 20}, 0.05f, 0},
      {"diagonal apart", {0, 0, 10, 10}, {12, 12, 22, 22}, 0.5f, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RectsOverlapOrNear(&c.a, &c.b, c.f), c.result) << c.name;
}

TEST(Rectangles, OverlapOrTouch) {
  struct Case {
    const char* name;
    RECT a, b;
    int result;
  };
  // The result depends on the argument order. The first two cases hold the same rectangles
  // exchanged and give 0 and 1, so callers must not swap them freely. Touching at a corner alone
  // does not count, and neither does a gap of 1.
  const Case cases[] = {
      {"shared edge part, a taller", {0, 0, 10, 100}, {10, 40, 20, 60}, 0},
      {"the same, exchanged", {10, 40, 20, 60}, {0, 0, 10, 100}, 1},
      {"corner only", {0, 0, 10, 10}, {10, 10, 20, 20}, 0},
      {"stacked", {0, 0, 10, 10}, {5, 10, 15, 20}, 1},
      {"apart", {0, 0, 10, 10}, {11, 0, 20, 10}, 0},
      {"overlap", {0, 0, 10, 10}, {9, 9, 20, 20}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(RectsOverlapOrTouch(&c.a, &c.b), c.result) << c.name;
}

}  // namespace
