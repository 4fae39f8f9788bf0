// Point-pair transforms: the four-point perspective solver, the model the
// search chooses, exact fits of one and two pairs, the angle limit, ties,
// and the exported point and rectangle mappers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_transform.h"

namespace {

using vkip::PointF;

// Holds the outputs of one search. The scalars start at -1, a value that the tests use to see
// whether a call wrote to them. Run passes the size of P as the count unless n is given, and a
// smaller n limits the search to the leading pairs.
struct Search {
  TransformBuffer toFirst{}, toSecond{};
  float e1 = -1, e2 = -1, angle = -1, ratio = -1;
  int model = -1, found = -1, spread = -1;
  int Run(const std::vector<PointF>& P, const std::vector<PointF>& Q, int requested, int strict = 0, int n = -1) {
    return EstimateBestTransform(P.data(), Q.data(), n < 0 ? static_cast<int>(P.size()) : n, requested, &toFirst,
                                 &toSecond, &e1, &e2, &model, 0, nullptr, &found, &angle, &ratio, &spread, 0, strict);
  }
};

PointF Poly(const TransformBuffer& t, PointF p) { return vkip::ApplyPolynomial(t.m, p.x, p.y); }

TEST(PerspectiveSolver, MapsRandomConvexQuadrilateralsOntoTheirTargets) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-120.0f, 120.0f);
  const int order[4] = {0, 1, 2, 3};
  for (int trial = 0; trial < 200; ++trial) {
    // A jittered rectangle stays convex with this much jitter.
    PointF first[4] = {{100 + jitter(rng), 100 + jitter(rng)},
                       {1200 + jitter(rng), 100 + jitter(rng)},
                       {1200 + jitter(rng), 900 + jitter(rng)},
                       {100 + jitter(rng), 900 + jitter(rng)}};
    // Three coordinates stay fixed at the origin's axes and one corner at (800, 600), so these
    // targets vary less than the first set.
    PointF second[4] = {{0, 0}, {800 + jitter(rng), 0}, {800, 600}, {0, 600 + jitter(rng)}};
    float c[8];
    ASSERT_EQ(ComputePerspectiveMatrix(first, second, c, order), 1);
    for (int i = 0; i < 4; ++i) {
      // The coefficients lead from the second set to the first, so they are applied to the second
      // corners and must return the first ones.
      const PointF m = vkip::ApplyPerspective(c, second[i].x, second[i].y);
      EXPECT_NEAR(m.x, first[i].x, 1e-3) << "trial " << trial << " corner " << i;
      EXPECT_NEAR(m.y, first[i].y, 1e-3) << "trial " << trial << " corner " << i;
    }
  }
  // Three points on one line: singular, the output untouched.
  const PointF line[4] = {{0, 0}, {100, 0}, {200, 0}, {100, 100}};
  const PointF target[4] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  float c[8];
  // Fills the coefficients with a recognisable pattern, so the byte comparison after the failing
  // call shows any write, even a partial one.
  std::memset(c, 0x5A, sizeof c);
  float before[8];
  std::memcpy(before, c, sizeof c);
  // The collinear points are passed as the second set, the side that the map starts from, where
  // they make the equations singular.
  EXPECT_EQ(ComputePerspectiveMatrix(target, line, c, order), 0);
  EXPECT_EQ(std::memcmp(c, before, sizeof c), 0);
}

// A request of 0 lets the pair count decide: two pairs give model 2, three give model 3, and six
// or seven give model 4. Larger requests are cut to 4, and a request that needs more pairs than
// there are falls back, as with one pair and size 4. No pairs or a negative request is refused.
TEST(PointPairSearch, ModelSizeFollowsThePairCountAndTheRequest) {
  struct Case {
    int n, requested, model, result;
  } cases[] = {{6, 0, 4, 1}, {7, 0, 4, 1}, {3, 0, 3, 1}, {2, 0, 2, 1}, {6, 5, 4, 1},
               {6, 6, 4, 1}, {6, 3, 3, 1}, {1, 4, 1, 1}, {0, 0, -1, -13}, {5, -1, -1, -13}};
  // A perspective-free layout that no subset finds singular.
  const std::vector<PointF> P = {{10, 20}, {300, 40}, {280, 310}, {30, 290}, {150, 170}, {200, 90}, {70, 200}};
  std::vector<PointF> Q;
  // A pure shift fits whatever model is chosen, so the error must be exactly zero in each accepted
  // case.
  for (const PointF& p : P) Q.push_back({p.x + 5, p.y - 3});
  for (const Case& c : cases) {
    Search s;
    EXPECT_EQ(s.Run(P, Q, c.requested, 0, c.n), c.result) << c.n << " pairs, size " << c.requested;
    EXPECT_EQ(s.model, c.model) << c.n << " pairs, size " << c.requested;
    if (c.result == 1) {
      EXPECT_EQ(s.found, 1);
      EXPECT_EQ(s.e1, 0.0f);
      EXPECT_NEAR(s.angle, 0.0, 1e-4);
    } else {
      // Only the entry values are written.
      EXPECT_EQ(s.angle, 0.0f);
      EXPECT_EQ(s.ratio, 1.0f);
      EXPECT_EQ(s.spread, 1);
      EXPECT_EQ(s.found, -1);
    }
  }
}

// Four hundred pairs have 1,050,739,900 subsets of four, far too many to try, so the call is
// refused before it searches.
TEST(PointPairSearch, CountsBeyondTheBudgetAreRefused) {
  std::vector<PointF> P, Q;
  for (int i = 0; i < 400; ++i) {
    P.push_back({static_cast<float>(i % 20) * 10, static_cast<float>(i / 20) * 10});
    Q.push_back(P.back());
  }
  Search s;
  EXPECT_EQ(s.Run(P, Q, 4), -13);
  // The size-1 model has one candidate whatever the count.
  EXPECT_EQ(s.Run(P, Q, 1), 1);
  EXPECT_EQ(s.found, 1);
}

TEST(PointPairSearch, OnePairIsAShiftAndTwoPairsTheExactSimilarity) {
  Search one;
  ASSERT_EQ(one.Run({{40, 70}}, {{52, 61}}, 0), 1);
  EXPECT_EQ(one.model, 1);
  EXPECT_EQ(one.toSecond.m[0], 1.0f);
  EXPECT_EQ(one.toSecond.m[7], 1.0f);
  // The constant terms sit at indices 5 and 11, and the x and y factors at 0 and 7. The shift is
  // 52 - 40 = 12 and 61 - 70 = -9, with the signs reversed in the other direction.
  EXPECT_EQ(one.toSecond.m[5], 12.0f);
  EXPECT_EQ(one.toSecond.m[11], -9.0f);
  EXPECT_EQ(one.toFirst.m[5], -12.0f);
  EXPECT_EQ(one.toFirst.m[11], 9.0f);

  // Q = 1.5 * rotation(3 degrees) * P + (20, -7).
  const double t = 3.0 * M_PI / 180.0;
  auto map = [&](PointF p) {
    return PointF{static_cast<float>(1.5 * (std::cos(t) * p.x - std::sin(t) * p.y) + 20),
                  static_cast<float>(1.5 * (std::sin(t) * p.x + std::cos(t) * p.y) - 7)};
  };
  const std::vector<PointF> P = {{10, 10}, {400, 60}};
  const std::vector<PointF> Q = {map(P[0]), map(P[1])};
  Search two;
  // Run with the shape test on, which a rotation of 3 degrees passes.
  ASSERT_EQ(two.Run(P, Q, 0, 1), 1);
  EXPECT_EQ(two.model, 2);
  EXPECT_EQ(two.found, 1);
  EXPECT_NEAR(two.angle, 3.0, 1e-3);
  // The ratio stays at 1 although the map enlarges by 1.5, so it does not report the overall
  // scale.
  EXPECT_NEAR(two.ratio, 1.0, 1e-5);
  for (int i = 0; i < 2; ++i) {
    const PointF q = Poly(two.toSecond, P[i]), p = Poly(two.toFirst, Q[i]);
    EXPECT_NEAR(q.x, Q[i].x, 1e-3);
    EXPECT_NEAR(q.y, Q[i].y, 1e-3);
    EXPECT_NEAR(p.x, P[i].x, 1e-3);
    EXPECT_NEAR(p.y, P[i].y, 1e-3);
  }
}

TEST(PointPairSearch, TheShapeTestRejectsRotationsBeyondFourDegrees) {
  const double t = 5.0 * M_PI / 180.0;
  const std::vector<PointF> P = {{0, 0}, {300, 0}, {0, 200}};
  std::vector<PointF> Q;
  for (const PointF& p : P)
    Q.push_back({static_cast<float>(std::cos(t) * p.x - std::sin(t) * p.y),
                 static_cast<float>(std::sin(t) * p.x + std::cos(t) * p.y)});
  Search strict;
  // A marker that the search would overwrite if it accepted a candidate.
  strict.toSecond.m[0] = 42.0f;
  // The return value is 1 even though no candidate passed; found alone tells the two outcomes
  // apart, so callers must test both before using the transform.
  EXPECT_EQ(strict.Run(P, Q, 0, 1), 1);
  EXPECT_EQ(strict.found, 0);
  EXPECT_EQ(strict.toSecond.m[0], 42.0f);  // nothing written
  Search loose;
  EXPECT_EQ(loose.Run(P, Q, 0, 0), 1);
  EXPECT_EQ(loose.found, 1);
  EXPECT_NEAR(loose.angle, 5.0, 1e-2);
}

// Later candidates must be strictly better to replace the current one, which makes the result
// depend on the order of the pairs.
TEST(PointPairSearch, EqualErrorsKeepTheEarlierSubset) {
  // Every similarity through two of these pairs fits all three within a
  // pixel (error 0 after truncation); the winner is the fit of pairs 0, 1.
  const std::vector<PointF> P = {{0, 0}, {100, 0}, {0, 100}};
  const std::vector<PointF> Q = {{0, 0}, {100, 0}, {0.5f, 100}};
  Search s, first;
  ASSERT_EQ(s.Run(P, Q, 2), 1);
  EXPECT_EQ(s.e1, 0.0f);
  // The count of 2 restricts this run to pairs 0 and 1, giving the fit that has to win above. The
  // comparison is byte for byte.
  ASSERT_EQ(first.Run(P, Q, 2, 0, 2), 1);
  EXPECT_EQ(std::memcmp(&s.toSecond, &first.toSecond, sizeof first.toSecond), 0);
  // The last subset's fit is another map.
  Search last;
  // Without a different map from pairs 1 and 2, the equality above would not show which subset was
  // kept.
  ASSERT_EQ(last.Run({P[1], P[2]}, {Q[1], Q[2]}, 2), 1);
  EXPECT_NE(std::memcmp(&s.toSecond, &last.toSecond, sizeof last.toSecond), 0);
}

TEST(PointPairSearch, PerspectiveModelLeavesAngleAndRatioAndSignsTheVerticalError) {
  const std::vector<PointF> P = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {50, 50}};
  // Four pairs fit exactly; the fifth lies 3.5 px too high.
  const std::vector<PointF> Q = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {50, 46.5f}};
  Search s;
  std::vector<POINT> residuals(5);
  // Called directly because Run has no way to pass a residual array. The null argument also shows
  // that the spread may be omitted.
  ASSERT_EQ(EstimateBestTransform(P.data(), Q.data(), 5, 4, &s.toFirst, &s.toSecond, &s.e1, &s.e2, &s.model, 0,
                                  residuals.data(), &s.found, &s.angle, &s.ratio, nullptr, 0, 0),
            1);
  EXPECT_EQ(s.found, 1);
  EXPECT_EQ(s.angle, 0.0f);
  EXPECT_EQ(s.ratio, 1.0f);
  EXPECT_EQ(s.e1, 3.0f);
  // Measured in the first set's frame, with its sign: 46.5 - 50.
  EXPECT_EQ(s.e2, -3.0f);
  // Residuals in the second set's frame; the horizontal one a magnitude.
  EXPECT_EQ(residuals[4].y, 3);
  EXPECT_EQ(residuals[4].x, 0);
  // The perspective model needs eight coefficients, and the rest of this range must be zero.
  for (int i = 8; i < 36; ++i) EXPECT_EQ(s.toSecond.m[i], 0.0f) << i;
}

TEST(TransformPoint, TruncatesTowardZero) {
  PolynomialCoefficients c = {};
  c.a[0] = 0.5f;
  c.a[7] = 0.5f;
  // 1.5 and 2 become 1 and 2. The negative point below gives -1.5 and -2.5, which become -1 and
  // -2, where rounding down would give -2 and -3.
  const POINT p = V_TransformPoint(&c, 3, 4);
  EXPECT_EQ(p.x, 1);
  EXPECT_EQ(p.y, 2);
  const POINT n = V_TransformPoint(&c, -3, -5);
  EXPECT_EQ(n.x, -1);
  EXPECT_EQ(n.y, -2);
  POINT q = {7, -9};
  c.a[2] = 0.1f;  // xy term
  // Returns the new x and also rewrites the point. The sum is -2.8, which truncates to -2, and y
  // goes from -4.5 to -4.
  EXPECT_EQ(V_TransformPoint2(&c, &q), -2);  // 3.5 - 6.3
  EXPECT_EQ(q.x, -2);
  EXPECT_EQ(q.y, -4);
}

// Wraps V_MapRect for the tests. The count comes from A, so B must hold at least as many points.
// Clearing withFound passes a null pointer instead of the found flag.
struct MapRectCall {
  float e1 = 0, e2 = 0, angle = 0, ratio = 0;
  int found = -1;
  TransformBuffer t{};
  int Run(const std::vector<POINT>& A, const std::vector<POINT>& B, RECT* r, bool withFound = true, int size = 0) {
    return V_MapRect(A.data(), B.data(), static_cast<int>(A.size()), &e1, &e2, r, 0, nullptr,
                     withFound ? &found : nullptr, &angle, &ratio, &t, size, nullptr, 0);
  }
};

TEST(MapRect, MapsThroughTheFirstTwentyPairs) {
  std::vector<POINT> A, B;
  for (int i = 0; i < 30; ++i) {
    A.push_back({37 * i % 500, 53 * i % 400 + i});
    // The first 20 pairs are shifted by (-600, 10); the rest are wild.
    B.push_back(i < 20 ? POINT{A.back().x - 600, A.back().y + 10} : POINT{9000 - 77 * i, 13 * i});
  }
  MapRectCall m;
  RECT r = {100, 50, 200, 80};
  ASSERT_EQ(m.Run(A, B, &r), 1);
  EXPECT_EQ(m.found, 1);
  // An error of zero shows that the ten wild pairs took no part, since the shift could not fit
  // them.
  EXPECT_EQ(m.e1, 0.0f);
  // Mapped to negative x: right stays negative.
  EXPECT_EQ(r.left, -500);
  EXPECT_EQ(r.right, -400);
  EXPECT_EQ(r.top, 60);
  EXPECT_EQ(r.bottom, 90);

  // Without a found pointer the rectangle stays, the transform is filled.
  MapRectCall quiet;
  RECT kept = {100, 50, 200, 80};
  ASSERT_EQ(quiet.Run(A, B, &kept, false), 1);
  EXPECT_EQ(kept.left, 100);
  EXPECT_EQ(kept.right, 200);
  EXPECT_NE(quiet.t.m[0], 0.0f);
}

TEST(MapRect, RefusalsAndNothingFound) {
  MapRectCall m;
  RECT r = {1, 2, 3, 4};
  EXPECT_EQ(m.Run({}, {}, &r), -13);
  EXPECT_EQ(m.Run({{0, 0}}, {{1, 1}}, &r, true, -2), -13);
  EXPECT_EQ(V_MapRect(nullptr, nullptr, 3, &m.e1, &m.e2, &r, 0, nullptr, &m.found, nullptr, nullptr, &m.t, 0,
                      nullptr, 0),
            -13);
  EXPECT_EQ(V_MapRect(nullptr, nullptr, 3, &m.e1, &m.e2, &r, 0, nullptr, &m.found, nullptr, nullptr, nullptr, 0,
                      nullptr, 0),
            -13);

  // A 5-degree rotation: no candidate passes the shape test.
  const std::vector<POINT> A = {{0, 0}, {1000, 0}, {0, 1000}};
  const std::vector<POINT> B = {{0, 0}, {996, 87}, {-87, 996}};
  // Points 1000 px out and rounded to whole pixels still turn by about 4.99 degrees, clearly above
  // the limit. The call succeeds, found is 0, both errors hold 2^31, which a float represents
  // exactly, and the rectangle keeps its values.
  ASSERT_EQ(m.Run(A, B, &r, true, 3), 1);
  EXPECT_EQ(m.found, 0);
  EXPECT_EQ(m.e1, 2147483648.0f);
  EXPECT_EQ(m.e2, 2147483648.0f);
  EXPECT_EQ(r.left, 1);
  EXPECT_EQ(r.bottom, 4);
}

}  // namespace
