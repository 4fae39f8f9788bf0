/*
 * Checks the rectangle helpers against small hand-computed tables and a chain of in-place edits.
 * Rectangles are half-open: the right and bottom edges lie outside, and one whose right is not
 * beyond its left, or bottom not beyond its top, is empty. The tables pair a return value with the
 * expected contents, since an empty result is reported as FALSE and still written out as zeros.
 */
#include <gtest/gtest.h>

#include "vkwin32.h"

namespace {

bool same(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; }

TEST(Win32Rect, IntersectAndUnionTable) {
  struct Case {
    RECT a, b;
    BOOL interOk;
    RECT inter;
    BOOL unionOk;
    RECT uni;
  };
  // In the first row the larger left and top edges give 5,5 and the smaller right and bottom ones
  // 10,10; the union takes the opposite choices, so it also spans pixels found in neither input.
  const Case cases[] = {
      // overlapping
      {{0, 0, 10, 10}, {5, 5, 15, 15}, TRUE, {5, 5, 10, 10}, TRUE, {0, 0, 15, 15}},
      // touching edges: no common pixel
      {{0, 0, 10, 10}, {10, 0, 20, 10}, FALSE, {0, 0, 0, 0}, TRUE, {0, 0, 20, 10}},
      // disjoint
      {{0, 0, 5, 5}, {20, 20, 30, 30}, FALSE, {0, 0, 0, 0}, TRUE, {0, 0, 30, 30}},
      // one empty (zero width): ignored by the union
      {{50, 50, 50, 60}, {1, 2, 3, 4}, FALSE, {0, 0, 0, 0}, TRUE, {1, 2, 3, 4}},
      // inverted counts as empty on both sides
      {{1, 2, 3, 4}, {9, 9, 0, 0}, FALSE, {0, 0, 0, 0}, TRUE, {1, 2, 3, 4}},
      // both empty
      {{5, 5, 5, 5}, {7, 8, 7, 1}, FALSE, {0, 0, 0, 0}, FALSE, {0, 0, 0, 0}},
      // containment: the intersection is the inner rectangle
      {{-10, -10, 10, 10}, {-2, 3, 4, 5}, TRUE, {-2, 3, 4, 5}, TRUE, {-10, -10, 10, 10}},
  };
  for (const Case& c : cases) {
    // The 99s are a marker: a call that returned FALSE without writing its result would leave them
    // behind and fail the comparison.
    RECT out{99, 99, 99, 99};
    EXPECT_EQ(IntersectRect(&out, &c.a, &c.b), c.interOk);
    EXPECT_TRUE(same(out, c.inter)) << out.left << "," << out.top << "," << out.right << ","
                                    << out.bottom;
    out = RECT{99, 99, 99, 99};
    EXPECT_EQ(UnionRect(&out, &c.a, &c.b), c.unionOk);
    EXPECT_TRUE(same(out, c.uni)) << out.left << "," << out.top << "," << out.right << ","
                                  << out.bottom;
    // both are symmetric
    EXPECT_EQ(IntersectRect(&out, &c.b, &c.a), c.interOk);
    EXPECT_EQ(UnionRect(&out, &c.b, &c.a), c.unionOk);
  }
  // the destination may be an input
  RECT a{0, 0, 10, 10}, b{5, 5, 15, 15};
  EXPECT_TRUE(IntersectRect(&a, &a, &b));
  EXPECT_TRUE(same(a, RECT{5, 5, 10, 10}));
}

TEST(Win32Rect, EmptinessAndPointsAreHalfOpen) {
  struct Case {
    RECT r;
    BOOL empty;
  };
  const Case cases[] = {{{0, 0, 1, 1}, FALSE}, {{0, 0, 0, 1}, TRUE}, {{0, 0, 1, 0}, TRUE},
                        {{5, 0, 4, 9}, TRUE},  {{0, 9, 9, 8}, TRUE}, {{-3, -3, -2, -2}, FALSE}};
  for (const Case& c : cases) EXPECT_EQ(IsRectEmpty(&c.r), c.empty);
  EXPECT_TRUE(IsRectEmpty(nullptr));

  RECT r{2, 3, 5, 7};
  struct P {
    POINT pt;
    BOOL in;
  };
  // For x in [2, 5) and y in [3, 7), the corner 2,3 is inside and 4,6 is the last pixel; 5,3 and
  // 2,7 sit on the excluded edges.
  const P pts[] = {{{2, 3}, TRUE},  {{4, 6}, TRUE},  {{5, 3}, FALSE},
                   {{2, 7}, FALSE}, {{1, 4}, FALSE}, {{3, 2}, FALSE}};
  for (const P& p : pts) EXPECT_EQ(PtInRect(&r, p.pt), p.in) << p.pt.x << "," << p.pt.y;
}

TEST(Win32Rect, SettersAndMoves) {
  RECT r;
  EXPECT_TRUE(SetRect(&r, 1, 2, 3, 4));
  EXPECT_TRUE(same(r, RECT{1, 2, 3, 4}));
  EXPECT_TRUE(InflateRect(&r, 1, 2));
  EXPECT_TRUE(same(r, RECT{0, 0, 4, 6}));
  // The width of 4 loses 2 on each side and the height of 6 loses 3, which leaves the point 2,3
  // with no area.
  EXPECT_TRUE(InflateRect(&r, -2, -3));  // shrinking past the centre inverts
  EXPECT_TRUE(same(r, RECT{2, 3, 2, 3}));
  // A rectangle without area keeps its position and still moves: 2 - 5 = -3 and 3 + 10 = 13.
  EXPECT_TRUE(OffsetRect(&r, -5, 10));
  EXPECT_TRUE(same(r, RECT{-3, 13, -3, 13}));
  RECT c;
  EXPECT_TRUE(CopyRect(&c, &r));
  EXPECT_TRUE(same(c, r));
  EXPECT_TRUE(SetRectEmpty(&c));
  EXPECT_TRUE(same(c, RECT{0, 0, 0, 0}));
  EXPECT_FALSE(EqualRect(&c, nullptr));
  EXPECT_FALSE(SetRect(nullptr, 0, 0, 1, 1));
}

}  // namespace
