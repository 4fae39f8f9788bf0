// Cell-pattern generators of the block halftone: the properties every
// computed order must have, hand-worked fixtures and the seeded random
// order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "vkipcore_halftone.h"

namespace {

// A pattern set of side n: N + 1 patterns of N cells, all white.
struct PatternSet {
  explicit PatternSet(int n) : n(n), cells(n * n), bytes(static_cast<size_t>(cells + 1) * cells, 0xFF) {
    for (int k = 0; k <= cells; ++k) table.push_back(bytes.data() + static_cast<size_t>(k) * cells);
  }
  uint8_t** get() { return table.data(); }
  std::vector<int> Black(int k) const {
    std::vector<int> out;
    for (int i = 0; i < cells; ++i)
      if (table[k][i] == 0x00) out.push_back(i);
    return out;
  }
  int n, cells;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t*> table;
};

// What every set must satisfy: only 0x00 / 0xFF cells, pattern 0 white,
// pattern 1 the centre alone, each pattern inside the next and pattern k
// with at most k black cells.
std::string CheckNested(const PatternSet& s) {
  std::string bad;
  const int centre = s.cells / 2;
  for (uint8_t b : s.bytes)
    if (b != 0x00 && b != 0xFF) return "a cell is neither black nor white";
  if (!s.Black(0).empty()) bad += "pattern 0 is not white; ";
  if (s.Black(1) != std::vector<int>{centre}) bad += "pattern 1 is not the centre alone; ";
  for (int k = 1; k < s.cells; ++k) {
    for (int i = 0; i < s.cells; ++i)
      if (s.table[k][i] == 0x00 && s.table[k + 1][i] != 0x00)
        bad += "cell " + std::to_string(i) + " black in " + std::to_string(k) + " but not above; ";
    if (static_cast<int>(s.Black(k).size()) > k) bad += "pattern " + std::to_string(k) + " too dark; ";
  }
  return bad;
}

// For every cell, the first pattern in which it is black (0: never), row by
// row: the dot order a generator lays down.
std::vector<int> FirstBlack(const PatternSet& s) {
  std::vector<int> first(static_cast<size_t>(s.cells), 0);
  for (int i = 0; i < s.cells; ++i)
    for (int k = s.cells; k >= 1; --k)
      if (s.table[k][i] == 0x00) first[static_cast<size_t>(i)] = k;
  return first;
}

// Dot orders worked out by hand from the point sequences. A point's cell is
// c - Y n - X (c = 4 for n = 3); its counter starts at 2 after the centre.
TEST(HalftonePatterns, DotOrdersOfTheComputedTypes) {
  struct Fixture {
    const char* name;
    int (*build)(uint8_t**, int, int32_t);
    int32_t angle;
    std::vector<int> first;
  };
  const Fixture fixtures[] = {
      // Circle walk, radius 1, by decreasing angle from 0 in steps of 45
      // degrees: (1, 0) -> cell 3, (0.71, -0.71) rounds away from 0 to
      // (1, -1) -> cell 6, then 7, 8, 5, 2, 1 and (0.71, 0.71) -> cell 0 at
      // counter 9; the walk's two last points (counters 10, 11) are past N.
      {"circle walk", [](uint8_t** p, int n, int32_t) { return BuildCircleWalkPatterns(p, n); }, 0,
       {9, 8, 7,
        2, 1, 6,
        3, 4, 5}},
      // Ellipse of radii 1 and 0 (a flat spot) turned by 45 degrees. Start 0:
      // (1, 0) turned is (0.71, 0.71) -> (1, 1), cell 0; the quarter turns
      // give rho 0 (cell 4 again, counters 3 and 5) and (-1, -1), cell 8.
      // Start 45 degrees: rho 0.71 at 90, 180, 270 and 360 degrees ->
      // cells 1, 5, 7 and 3. Corners 2 and 6 are never reached.
      {"ellipse rings", [](uint8_t** p, int n, int32_t a) { return BuildEllipseRingPatterns(p, n, a); }, 4500,
       {2, 6, 0,
        9, 1, 7,
        0, 8, 4}},
      // Lines at 45 degrees. Centre line (1, 0), (-1, 0) turned: (0.71, 0.71)
      // -> cell 0 and (-0.71, -0.71) -> cell 8. Line a = 1: (0, 1), (1, 1),
      // (-1, 1) turned -> (-0.71, 0.71) cell 2, (0, 1.41) cell 1, (-1.41, 0)
      // cell 5. Line a = -1 likewise -> cells 6, 3, 7.
      {"lines", [](uint8_t** p, int n, int32_t a) { return BuildLinePatterns(p, n, a); }, 4500,
       {2, 5, 4,
        8, 1, 6,
        7, 9, 3}},
  };
  for (const Fixture& f : fixtures) {
    PatternSet s(3);
    ASSERT_EQ(f.build(s.get(), 3, f.angle), 1) << f.name;
    EXPECT_EQ(FirstBlack(s), f.first) << f.name;
    EXPECT_TRUE(s.Black(0).empty()) << f.name;
    for (uint8_t b : s.bytes) ASSERT_TRUE(b == 0x00 || b == 0xFF) << f.name;
  }
}

TEST(HalftonePatterns, RefuseNullTableAndBadSide) {
  PatternSet s(2);
  EXPECT_EQ(BuildCircleWalkPatterns(nullptr, 2), -1);
  EXPECT_EQ(BuildCircleRingPatterns(nullptr, 2), -1);
  EXPECT_EQ(BuildEllipseRingPatterns(nullptr, 2, 0), -1);
  EXPECT_EQ(BuildLinePatterns(nullptr, 2, 0), -1);
  EXPECT_EQ(BuildRandomPatterns(nullptr, 2), -1);
  EXPECT_EQ(BuildCircleWalkPatterns(s.get(), 0), -13);
  EXPECT_EQ(BuildCircleRingPatterns(s.get(), -3), -13);
  EXPECT_EQ(BuildEllipseRingPatterns(s.get(), 0, 0), -13);
  EXPECT_EQ(BuildLinePatterns(s.get(), -1, 0), -13);
  EXPECT_EQ(BuildRandomPatterns(s.get(), 0), -13);
  EXPECT_EQ(s.Black(4), std::vector<int>{}) << "a refusal changed the set";
}

// Order in which cells turn black, by pattern: pattern k holds the first k.
void ExpectOrder(const PatternSet& s, const std::vector<int>& order, const char* what) {
  for (int k = 1; k <= s.cells; ++k) {
    std::vector<int> want(order.begin(), order.begin() + std::min<size_t>(k, order.size()));
    std::sort(want.begin(), want.end());
    EXPECT_EQ(s.Black(k), want) << what << " pattern " << k;
  }
}

TEST(HalftonePatterns, HandWorkedOrders) {
  {
    // n = 3 rings: the centre (cell 4), the corners from the top left
    // (offset (1, 1) is cell 4 - 3 - 1 = 0), then the edges.
    PatternSet s(3);
    ASSERT_EQ(BuildCircleRingPatterns(s.get(), 3), 1);
    ExpectOrder(s, {4, 0, 2, 8, 6, 1, 5, 7, 3}, "rings n=3");
  }
  {
    // n = 3 ellipse at angle 0: ring 1 has radii 1 and 0, so the points of
    // the quarter angles collapse onto the row of the centre.
    PatternSet s(3);
    ASSERT_EQ(BuildEllipseRingPatterns(s.get(), 3, 0), 1);
    EXPECT_EQ(s.Black(1), std::vector<int>{4});
    EXPECT_EQ(CheckNested(s), "");
  }
  {
    // n = 4: the centre is cell 8, the first cell of row 2; offsets to its
    // left wrap into row 1 (a line at angle 0 runs along rows of the set).
    PatternSet s(4);
    ASSERT_EQ(BuildLinePatterns(s.get(), 4, 0), 1);
    EXPECT_EQ(s.Black(1), std::vector<int>{8});
    // Second point: (b, a) = (1, 0) gives i = 8 - 1 = 7, the last cell of row 1.
    EXPECT_EQ(s.Black(2), (std::vector<int>{7, 8}));
    // The line two rows above the centre (a = 2) starts at cell 0: its
    // points b = 1 and b = 2 land before cell 0 and are skipped, and no line
    // reaches the end of the last row, so pattern N keeps cells 14 and 15
    // white.
    EXPECT_EQ(s.Black(16), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  }
}

TEST(HalftonePatterns, SeededRandomOrder) {
  for (int n : {2, 3, 5, 8}) {
    PatternSet a(n), b(n), c(n);
    HalftoneRandom r1(42), r2(42), r3(7);
    ASSERT_EQ(BuildRandomPatterns(a.get(), n, &r1), 1);
    ASSERT_EQ(BuildRandomPatterns(b.get(), n, &r2), 1);
    ASSERT_EQ(BuildRandomPatterns(c.get(), n, &r3), 1);
    EXPECT_EQ(a.bytes, b.bytes) << "the same seed must give the same set";
    EXPECT_TRUE(a.Black(0).empty());
    EXPECT_EQ(static_cast<int>(a.Black(a.cells).size()), a.cells) << "pattern N is black";
    // Pattern k: the centre plus k drawn cells (one of which may be the
    // centre), each pattern inside the next.
    for (int k = 1; k <= a.cells; ++k) {
      const size_t count = a.Black(k).size();
      EXPECT_TRUE(count == static_cast<size_t>(k) || count == static_cast<size_t>(k) + 1) << n << " " << k;
      EXPECT_EQ(a.table[k][a.cells / 2], 0x00);
      for (int i = 0; i < a.cells; ++i)
        if (a.table[k - 1][i] == 0x00) {
          EXPECT_EQ(a.table[k][i], 0x00);
        }
    }
    if (n >= 3) {
      EXPECT_NE(a.bytes, c.bytes) << "another seed, another order";
    }
  }
}

}  // namespace
