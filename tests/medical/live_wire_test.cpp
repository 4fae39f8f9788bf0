// Live wire: path costs against a brute-force shortest path over the same
// link costs, path shape, the call-order states, 64-bit costs on a large
// uniform image, refusals, progress stops and faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_segmentation.h"

namespace {

using vkiptest::MakeBitmap;

constexpr int kDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

struct Tool {
  GWireHandle* h = nullptr;
  ~Tool() { V_DestroyGWireHandle(h); }
};

struct Path {
  POINT* points = nullptr;
  int32_t count = 0;
  ~Path() { V_FreeGWirePath(points); }
  int Get(GWireHandle* h, int x, int y) {
    V_FreeGWirePath(points);
    return V_GWireGetMinPath(h, x, y, &points, &count);
  }
};

// The link costs the tool should hold, from the documented features: Sobel
// magnitudes of the grey samples and the kernel's edge image.
std::vector<int64_t> ExpectedLinks(BitmapRecord* b) {
  const int w = b->pixelWidth, h = b->pixelHeight;
  std::vector<int> mag(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int gx = 0, gy = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          if (x + dx < 0 || x + dx >= w || y + dy < 0 || y + dy >= h) continue;
          const int v = static_cast<int>(vkiptest::PixelValue(*b, x + dx, y + dy));
          gx += dx * (dy == 0 ? 2 : 1) * v;
          gy -= dy * (dx == 0 ? 2 : 1) * v;
        }
      mag[y * w + x] = static_cast<int>(std::sqrt(double(gx) * gx + double(gy) * gy));
    }
  auto edges = MakeBitmap(w, h, 8, [&](int x, int y) { return vkiptest::PixelValue(*b, x, y); });
  EXPECT_EQ(EdgeDetectImage(edges.get(), 15, 35, 5, 0, 0), VKIP_OK);
  int lo = 10000000, hi = -100000;
  for (int m : mag) lo = std::min(lo, m), hi = std::max(hi, m);
  std::vector<int64_t> links(static_cast<size_t>(w) * h * 8, -1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int d = 0; d < 8; ++d) {
        const int nx = x + kDx[d], ny = y + kDy[d];
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        const int edge = ((255 - static_cast<int>(vkiptest::PixelValue(*edges, nx, ny))) * 100 / 255) * 21;
        const int grad = hi != lo ? ((lo - mag[ny * w + nx]) * 100 / (hi - lo) + 100) * 43 : 100;
        links[(static_cast<size_t>(y) * w + x) * 8 + d] = (grad + edge) * (kDx[d] && kDy[d] ? 14 : 10);
      }
  return links;
}

// Cost of a path from the seed by the tool's rule: link x weight plus the
// bending term of every step after the first.
int64_t PathCost(const std::vector<int64_t>& links, int w, POINT seed, const Path& p, int weight) {
  int64_t cost = 0;
  POINT prev = seed, before{-1, -1};
  for (int i = 0; i < p.count; ++i) {
    const POINT c = p.points[i];
    int d = 0;
    while (kDx[d] != c.x - prev.x || kDy[d] != c.y - prev.y) ++d;
    cost += int64_t{weight} * links[(static_cast<size_t>(prev.y) * w + prev.x) * 8 + d];
    if (i > 0 && weight != 100) {
      const int64_t a = before.y - 2 * prev.y + c.y, b = before.x - 2 * prev.x + c.x;
      cost += (a * a + b * b) * (100 - weight) * 10000;
    }
    before = prev;
    prev = c;
  }
  return cost;
}

TEST(LiveWire, PathsAreCheapestAndWellFormed) {
  auto b = MakeBitmap(6, 6, 8, [](int x, int y) -> uint64_t { return (x * 37 + y * 91 + x * y * 13) % 256; });
  const std::vector<int64_t> links = ExpectedLinks(b.get());
  const POINT seed{2, 3};
  // Bellman-Ford over the links (no bending): the truth at weight 100.
  std::vector<int64_t> best(36, INT64_MAX);
  best[seed.y * 6 + seed.x] = 0;
  for (int round = 0; round < 36; ++round)
    for (int i = 0; i < 36; ++i)
      for (int d = 0; d < 8 && best[i] != INT64_MAX; ++d)
        if (links[i * 8 + d] >= 0) {
          const int n = (i / 6 + kDy[d]) * 6 + i % 6 + kDx[d];
          best[n] = std::min(best[n], best[i] + 100 * links[i * 8 + d]);
        }
  for (int weight : {0, 50, 100}) {
    SCOPED_TRACE(testing::Message() << "weight " << weight);
    Tool t;
    ASSERT_EQ(V_GWireInit(b.get(), &t.h, weight), VKIP_OK);
    for (int target = 0; target < 36; ++target) {
      const int x = target % 6, y = target / 6;
      if (x == seed.x && y == seed.y) continue;
      ASSERT_EQ(V_GWireSetSeedPoint(t.h, seed.x, seed.y), VKIP_OK) << target;
      Path p;
      ASSERT_EQ(p.Get(t.h, x, y), VKIP_OK) << target;
      ASSERT_GE(p.count, std::max(std::abs(x - seed.x), std::abs(y - seed.y)));
      POINT prev = seed;
      for (int i = 0; i < p.count; ++i) {
        ASSERT_LE(std::abs(p.points[i].x - prev.x), 1);
        ASSERT_LE(std::abs(p.points[i].y - prev.y), 1);
        ASSERT_FALSE(p.points[i].x == prev.x && p.points[i].y == prev.y);
        prev = p.points[i];
      }
      EXPECT_EQ(prev.x, x);
      EXPECT_EQ(prev.y, y);
      const int64_t cost = t.h->nodes[target].cost;
      EXPECT_EQ(PathCost(links, 6, seed, p, weight), cost) << target;
      if (weight == 100) {
        EXPECT_EQ(cost, best[target]) << target;
      }
    }
  }
}

TEST(LiveWire, PathFollowsABrightRing) {
  auto b = MakeBitmap(64, 64, 8, [](int x, int y) -> uint64_t {
    const double r = std::hypot(x - 32, y - 32);
    return std::fabs(r - 20) <= 1.0 ? 230 : 20;
  });
  Tool t;
  ASSERT_EQ(V_GWireInit(b.get(), &t.h, 80), VKIP_OK);
  ASSERT_EQ(V_GWireSetSeedPoint(t.h, 52, 32), VKIP_OK);
  Path p;
  ASSERT_EQ(p.Get(t.h, 32, 12), VKIP_OK);
  // The straight chord would cut through the dark inside; the path keeps
  // to the ring's edges instead.
  for (int i = 0; i < p.count; ++i)
    EXPECT_NEAR(std::hypot(p.points[i].x - 32, p.points[i].y - 32), 20.0, 3.0) << i;
}

TEST(LiveWire, CallOrderStates) {
  auto b = MakeBitmap(8, 7, 8, [](int x, int y) -> uint64_t { return (x * 29 + y * 17) % 200; });
  Tool t;
  ASSERT_EQ(V_GWireInit(b.get(), &t.h, 50), VKIP_OK);
  Path p;
  struct Step {
    const char* what;
    int x, y;
    bool seed;
    int answer;
    int allowed;  // seedAllowed afterwards
  };
  const Step steps[] = {
      {"seed outside", -1, 2, true, VKIP_ERR_PARAM, 1},
      {"seed at x = width", 8, 2, true, VKIP_ERR_PARAM, 1},
      {"seed", 3, 3, true, VKIP_OK, 0},
      {"second seed after an expansion", 1, 1, true, 2, 0},
      {"query on the seed", 3, 3, false, VKIP_FALSE, 0},
      {"seed still refused", 1, 1, true, 2, 0},
      {"query outside", 8, 0, false, VKIP_FALSE, 0},
      {"query found", 6, 5, false, VKIP_OK, 1},
      {"seed allowed again", 0, 0, true, VKIP_OK, 0},
      {"neighbour of the seed", 1, 1, false, VKIP_OK, 1},
  };
  for (const Step& s : steps) {
    const int r = s.seed ? V_GWireSetSeedPoint(t.h, s.x, s.y) : p.Get(t.h, s.x, s.y);
    EXPECT_EQ(r, s.answer) << s.what;
    EXPECT_EQ(t.h->seedAllowed, s.allowed) << s.what;
    EXPECT_EQ(t.h->busy, 0) << s.what;
    if (!s.seed && r != VKIP_OK) {
      EXPECT_EQ(p.points, nullptr) << s.what;
    }
  }
  ASSERT_EQ(p.count, 1);  // the target's predecessor is the seed
  EXPECT_EQ(p.points[0].x, 1);
  EXPECT_EQ(p.points[0].y, 1);

  // A busy tool turns a query away and stops seeds.
  t.h->busy = 1;
  EXPECT_EQ(p.Get(t.h, 2, 2), VKIP_ERR_PARAM);
  EXPECT_EQ(V_GWireSetSeedPoint(t.h, 2, 2), 2);
  t.h->busy = 0;
  // Before any seed every query finds nothing.
  Tool fresh;
  ASSERT_EQ(V_GWireInit(b.get(), &fresh.h, 50), VKIP_OK);
  EXPECT_EQ(p.Get(fresh.h, 4, 4), VKIP_FALSE);
  EXPECT_EQ(V_GWireSetSeedPoint(fresh.h, 2, 2), 2);
  ASSERT_EQ(p.Get(t.h, 1, 1), VKIP_OK);  // re-allows a seed
  const POINT at{2, 2};
  EXPECT_EQ(V_GWireSetSeedPoint2(t.h, &at), VKIP_OK);
  EXPECT_EQ(V_GWireGetMinPath2(t.h, &at, &p.points, &p.count), VKIP_FALSE);
}

TEST(LiveWire, ProgressStopKeepsTheSeedAllowed) {
  auto b = MakeBitmap(40, 40, 8, [](int x, int y) -> uint64_t { return (x * y) % 251; });
  Tool t;
  ASSERT_EQ(V_GWireInit(b.get(), &t.h, 100), VKIP_OK);
  static int reports;
  auto stop = [](int, void*) -> int { return ++reports == 3 ? 7 : 1; };
  reports = 0;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(+stop, nullptr, &old, &oldData);
  const int r = V_GWireSetSeedPoint(t.h, 5, 5);
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  EXPECT_EQ(r, 7);
  EXPECT_EQ(t.h->busy, 0);
  EXPECT_EQ(t.h->seedAllowed, 1);
  EXPECT_EQ(V_GWireSetSeedPoint(t.h, 5, 5), VKIP_OK);
}

// Corner to corner of a uniform 1000 x 1000 image costs about 4.7e9: the
// Sobel taps outside the image are left out, so the border has the largest
// gradient and the cheapest links, and the path runs along it. The cost is
// the exact sum of its steps, beyond 32 bits.
TEST(LiveWire, LongPathsDoNotWrap) {
  auto b = MakeBitmap(1000, 1000, 8, [](int, int) -> uint64_t { return 77; });
  Tool t;
  ASSERT_EQ(V_GWireInit(b.get(), &t.h, 100), VKIP_OK);
  ASSERT_EQ(V_GWireSetSeedPoint(t.h, 0, 0), VKIP_OK);
  Path p;
  ASSERT_EQ(p.Get(t.h, 999, 999), VKIP_OK);
  int64_t sum = 0;
  POINT prev{0, 0};
  for (int i = 0; i < p.count; ++i) {
    int d = 0;
    while (kDx[d] != p.points[i].x - prev.x || kDy[d] != p.points[i].y - prev.y) ++d;
    sum += 100 * int64_t{t.h->nodes[prev.y * 1000 + prev.x].linkCost[d]};
    prev = p.points[i];
  }
  const int64_t cost = t.h->nodes[999999].cost;
  EXPECT_EQ(cost, sum);
  EXPECT_GT(cost, int64_t{INT32_MAX});
  // No cheaper than 999 steps at the cheapest link there is.
  EXPECT_GE(p.count, 999);
  EXPECT_EQ(p.points[p.count - 1].x, 999);
  EXPECT_EQ(p.points[p.count - 1].y, 999);
}

// On a uniform page the path from corner to corner runs along the border,
// longer than the page's longest side: the result block has to grow during
// the walk, and a failure there answers -1 and leaves nothing behind.
TEST(LiveWire, WindingPathUnderFaults) {
  auto call = [](BitmapRecord* bm) {
    Tool t;
    int r = V_GWireInit(bm, &t.h, 100);
    if (r == VKIP_OK) r = V_GWireSetSeedPoint(t.h, 0, 0);
    if (r != VKIP_OK) return r;
    Path p;
    r = p.Get(t.h, 11, 8);
    if (r != VKIP_OK) {
      EXPECT_EQ(p.points, nullptr);
      EXPECT_EQ(t.h->seedAllowed, 0);
      return r;
    }
    EXPECT_GT(p.count, 12);
    EXPECT_EQ(p.points[p.count - 1].x, 11);
    EXPECT_EQ(p.points[p.count - 1].y, 8);
    return r;
  };
  for (int bits : {8, 24}) {
    const auto r = vkiptest::RunFaultSweep(
        [bits](BitmapRecord* out) {
          auto page = MakeBitmap(12, 9, bits, [bits](int, int) -> uint64_t { return bits == 8 ? 77 : 0x4d4d4d; });
          return DuplicateImage(out, page.get(), VKB_BITMAP_RECORD_SIZE);
        },
        call);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

TEST(LiveWire, BadInputsAndFaults) {
  auto b = MakeBitmap(10, 8, 8, [](int x, int y) -> uint64_t { return x * 20 + y; });
  GWireHandle* h = nullptr;
  EXPECT_EQ(V_GWireInit(nullptr, &h, 50), VKIP_ERR_NULL);
  EXPECT_EQ(V_GWireInit(b.get(), nullptr, 50), VKIP_ERR_NULL);
  EXPECT_EQ(V_GWireInit(b.get(), &h, 101), VKIP_ERR_PARAM);
  EXPECT_EQ(h, nullptr);
  POINT* pts = nullptr;
  int32_t n = 0;
  EXPECT_EQ(V_GWireSetSeedPoint(nullptr, 1, 1), VKIP_ERR_NULL);
  EXPECT_EQ(V_GWireSetSeedPoint2(nullptr, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(V_GWireGetMinPath(nullptr, 1, 1, &pts, &n), VKIP_ERR_NULL);
  EXPECT_EQ(V_GWireGetMinPath2(nullptr, nullptr, &pts, &n), VKIP_ERR_NULL);
  EXPECT_EQ(V_FreeGWirePath(nullptr), 0);
  V_DestroyGWireHandle(nullptr);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  // The whole life of a tool; a failed build leaves a handle that answers
  // -2 and is only destroyed.
  auto call = [](BitmapRecord* bm) {
    GWireHandle* tool = nullptr;
    int r = V_GWireInit(bm, &tool, 60);
    if (r == VKIP_OK) {
      r = V_GWireSetSeedPoint(tool, 2, 2);
      POINT* path = nullptr;
      int32_t count = 0;
      if (r == VKIP_OK) r = V_GWireGetMinPath(tool, 7, 5, &path, &count);
      V_FreeGWirePath(path);
    } else if (tool != nullptr) {
      POINT* path = nullptr;
      int32_t count = 0;
      EXPECT_EQ(V_GWireSetSeedPoint(tool, 2, 2), VKIP_ERR_NOBITMAP);
      EXPECT_EQ(V_GWireGetMinPath(tool, 2, 2, &path, &count), VKIP_ERR_NOBITMAP);
    }
    V_DestroyGWireHandle(tool);
    return r;
  };
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(12, 9, 5);
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes), "");
  for (int bits : {8, 24}) {
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); }, call);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
