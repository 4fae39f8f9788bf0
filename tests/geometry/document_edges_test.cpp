// The document edge map and its line peaks: the thinning tables and the
// plane primitives, edge quality and peaks on generated photos in both
// forms, the search rectangle and turned-page blanking, the peak filter's
// and the peak list's angle wrap, the threshold levels, a fixed checksum
// (the same bits in every build) and the allocation fault sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_document_edges.h"
#include "vkpaint.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;

constexpr RECT kNoRect = {0, 0, 0, 0};

BitmapHolder GreyBitmap(int w, int h, const std::vector<uint8_t>& grey) {
  return MakeBitmap(w, h, 8, [&](int x, int y) { return grey[static_cast<size_t>(y) * w + x]; });
}

std::vector<uint8_t> Pixels(const BitmapRecord& b) {
  std::vector<uint8_t> out(static_cast<size_t>(b.pixelWidth) * b.pixelHeight);
  for (int y = 0; y < b.pixelHeight; ++y)
    for (int x = 0; x < b.pixelWidth; ++x) out[static_cast<size_t>(y) * b.pixelWidth + x] = static_cast<uint8_t>(vkiptest::PixelValue(b, x, y));
  return out;
}

struct FixedResult {
  int rc = 0;
  std::vector<uint8_t> map;
  std::vector<float> directions;
};

FixedResult RunFixed(int w, int h, const std::vector<uint8_t>& grey, int32_t angle = 0, RECT rect = kNoRect) {
  BitmapHolder b = GreyBitmap(w, h, grey);
  FixedResult r;
  std::vector<uint8_t> wide(static_cast<size_t>(w) * h * 8);
  r.map.assign(static_cast<size_t>(w) * h, 0);
  r.rc = BuildEdgeMapFixed(b.get(), 0, 0, 1.0f, wide.data(), r.map.data(), angle, rect);
  r.directions.resize(static_cast<size_t>(w) * h);
  std::memcpy(r.directions.data(), wide.data(), r.directions.size() * sizeof(float));
  return r;
}

struct FloatResult {
  int rc = 0;
  std::vector<uint8_t> map;
  std::vector<float> magnitude, gx, gy;
};

FloatResult RunFloat(int w, int h, const std::vector<uint8_t>& grey, RECT rect = kNoRect) {
  BitmapHolder b = GreyBitmap(w, h, grey);
  FloatResult r;
  const size_t n = static_cast<size_t>(w) * h;
  r.magnitude.assign(n, 0);
  r.gx.assign(n, 0);
  r.gy.assign(n, 0);
  r.rc = BuildEdgeMapFloat(b.get(), 0, 0, 1.0f, r.magnitude.data(), r.gx.data(), r.gy.data(), rect);
  r.map = Pixels(*b);
  return r;
}

// A grid of bright squares on a dark ground: edges everywhere, at a
// density well below the fixed form's limit.
std::vector<uint8_t> SquareGrid(int w, int h, int period) {
  std::vector<uint8_t> g(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[static_cast<size_t>(y) * w + x] = ((x / (period / 2)) + (y / (period / 2))) % 2 ? 200 : 60;
  return g;
}

// ----------------------------------------------------------------- primitives

TEST(EdgeMapPrimitives, ThinningTables) {
  struct Case {
    const char* name;
    const std::array<uint8_t, 512>& table;
    int ones;
  };
  const Case cases[] = {{"crossing", ThinCrossingTable, 116},
                        {"neighbour", ThinNeighbourTable, 192},
                        {"first pass", ThinFirstPassTable, 144},
                        {"second pass", ThinSecondPassTable, 144}};
  for (const Case& c : cases) {
    int ones = 0, withoutCentre = 0;
    for (int code = 0; code < 512; ++code) {
      ones += c.table[code];
      if (!(code & 16)) withoutCentre += c.table[code];
    }
    EXPECT_EQ(ones, c.ones) << c.name;
    EXPECT_EQ(withoutCentre, 0) << c.name;
  }
  EXPECT_EQ(ThinCrossingTable[16], 0);   // an isolated pixel
  EXPECT_EQ(ThinNeighbourTable[511], 0);  // min(A, B) = 4
}

TEST(EdgeMapPrimitives, NeighbourhoodCodes) {
  struct Case {
    std::vector<uint8_t> plane;
    int32_t centre;
  };
  const Case cases[] = {{{0, 0, 0, 0, 1, 0, 0, 0, 0}, 16},
                        {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 511},
                        {{0, 0, 0, 0, 1, 1, 0, 0, 0}, 16 | 128},  // east
                        {{0, 1, 0, 0, 1, 0, 0, 0, 0}, 16 | 8},    // north
                        {{0, 0, 0, 0, 1, 0, 1, 0, 0}, 16 | 4}};   // south-west
  for (const Case& c : cases) {
    std::vector<int32_t> codes(9, -7);
    NeighbourhoodCodes(c.plane.data(), codes.data(), 3, 3);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(codes[i], i == 4 ? c.centre : -7) << i;
  }
}

TEST(EdgeMapPrimitives, ScaledHistogram) {
  struct Case {
    std::vector<float> plane;
    std::vector<int> bins;  // bins holding one count each
  };
  const Case cases[] = {{{0.3f, 0.3f, 0.3f, 0.3f}, {}}, {{0.0f, 1.0f}, {0, 63}}, {{0.0f, 0.5f, 1.0f}, {0, 32, 63}}};
  for (const Case& c : cases) {
    int32_t* hist = ScaledHistogram64(c.plane.data(), static_cast<int32_t>(c.plane.size()), 1);
    ASSERT_NE(hist, nullptr);
    std::vector<int32_t> expected(64, 0);
    for (int b : c.bins) expected[b] = 1;
    EXPECT_EQ(std::vector<int32_t>(hist, hist + 64), expected);
    VK_FREE(hist);
  }
}

// The blocked counts against one value at a time, on float and integer
// planes of lengths around the lane and block sizes, with runs of one value
// and negative extremes.
TEST(EdgeMapPrimitives, ScaledCountsMatchOneValueAtATime) {
  uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  auto reference = [](const auto* plane, size_t total) {
    std::vector<int32_t> hist(64, 0);
    float lo = static_cast<float>(plane[0]), hi = lo;
    for (size_t i = 0; i < total; ++i) {
      const float v = static_cast<float>(plane[i]);
      if (v <= lo) lo = v;
      if (v >= hi) hi = v;
    }
    if (lo == hi) return hist;
    for (size_t i = 0; i < total; ++i) {
      const int32_t bin = static_cast<int32_t>((static_cast<float>(plane[i]) - lo) * 63.0f / (hi - lo) + 0.5f);
      ++hist[bin < 0 ? 0 : bin > 63 ? 63 : bin];
    }
    return hist;
  };
  for (const size_t total : {1u, 7u, 8u, 9u, 255u, 256u, 257u, 1029u, 70001u}) {
    std::vector<float> f(total);
    std::vector<int32_t> n(total);
    for (size_t i = 0; i < total; ++i) {
      const bool run = (i / 50) % 3 == 0;
      f[i] = run ? 0.25f : static_cast<float>(static_cast<int>(next() % 20001) - 5000) / 7.0f;
      n[i] = run ? 1000 : static_cast<int32_t>(next() % 3000001) - 1000000;
    }
    std::vector<int32_t> hf(64, 0), hn(64, 0);
    AddScaledCounts64(f.data(), total, hf.data());
    AddScaledCounts64(n.data(), total, hn.data());
    EXPECT_EQ(hf, reference(f.data(), total)) << total;
    EXPECT_EQ(hn, reference(n.data(), total)) << total;
  }
}

TEST(EdgeMapPrimitives, SuppressionNeedsAGradient) {
  const int w = 6, h = 5;
  std::vector<float> zero(w * h, 0.0f), magnitude(w * h, 0.7f);
  std::vector<int32_t> xs(w * h), ys(w * h);
  for (int sector = 0; sector <= 5; ++sector) {
    int32_t count = -1;
    CollectSectorMaxima(sector, zero.data(), zero.data(), magnitude.data(), w, h, xs.data(), ys.data(), &count);
    EXPECT_EQ(count, 0) << sector;
  }
  // A purely horizontal gradient (r = 0) compares with E and W only.
  std::vector<int64_t> gx(w * h, 1000), gy(w * h, 0), m(w * h, 0);
  for (int y = 0; y < h; ++y) m[y * w + 2] = 5000, m[y * w + 3] = 1000;
  m[1 * w + 2] = 6000;      // NE/SW of row 2's pixel: ignored when r = 0
  std::vector<uint8_t> marks(w * h, 0);
  SuppressNonMaximaFixed(gx.data(), gy.data(), m.data(), w, h, 0, 4000, marks.data());
  EXPECT_EQ(marks[2 * w + 2], 2);
  EXPECT_EQ(marks[2 * w + 3], 0);
}

TEST(EdgeMapPrimitives, Kernels) {
  const EdgeKernels& k = UnitEdgeKernels();
  EXPECT_EQ(k.n, 4);
  EXPECT_EQ(k.m, 9);
  const int64_t smooth[5] = {5340341, 3239080, 722736, 59325, 1791};
  for (int j = 0; j <= 4; ++j) {
    EXPECT_EQ(k.smoothFixed[4 + j], smooth[j]) << j;
    EXPECT_EQ(k.smoothFixed[4 - j], smooth[j]) << j;
  }
  const int64_t derivative[5] = {0, -6478161, -2890946, -355955, -14331};  // centre row, x = 0..4
  for (int x = 0; x <= 4; ++x) {
    EXPECT_EQ(k.dxFixed[4 * 9 + 4 + x], derivative[x]) << x;
    EXPECT_EQ(k.dxFixed[4 * 9 + 4 - x], -derivative[x]) << x;
  }
  EdgeKernels zero;
  MakeEdgeKernels(0.0f, &zero);
  EXPECT_EQ(std::memcmp(zero.smoothFixed, k.smoothFixed, sizeof k.smoothFixed), 0);
  EXPECT_EQ(std::memcmp(zero.dxFixed, k.dxFixed, sizeof k.dxFixed), 0);
  EdgeKernels wide;
  MakeEdgeKernels(2.0f, &wide);
  EXPECT_GT(wide.n, 4);
}

TEST(EdgeMapPrimitives, Convolutions) {
  const int w = 12, h = 8;
  std::vector<int64_t> taps(9, int64_t{1} << 25);
  // Nine taps on eight rows: nothing fits, in place the plane becomes 0 and
  // apart the destination is left alone.
  std::vector<int64_t> src(w * h, 3), dst(w * h, 9);
  EXPECT_EQ(ConvolveColumnsFixed(src.data(), dst.data(), taps.data(), w, h, 9, {0, 0, 0, 0}), 1);
  EXPECT_EQ(dst, std::vector<int64_t>(w * h, 9));
  EXPECT_EQ(ConvolveColumnsFixed(src.data(), src.data(), taps.data(), w, h, 9, {0, 0, 0, 0}), 1);
  EXPECT_EQ(src, std::vector<int64_t>(w * h, 0));
  // Three taps: a rectangle with left == right excludes nothing, a real one
  // gives 0 inside it.
  std::vector<int64_t> ones(w * h, 1), out(w * h, -1);
  ConvolveColumnsFixed(ones.data(), out.data(), taps.data(), w, h, 3, {5, 0, 5, 7});
  for (int y = 1; y < h - 1; ++y) EXPECT_EQ(out[y * w + 5], 3);
  ConvolveColumnsFixed(ones.data(), out.data(), taps.data(), w, h, 3, {4, 2, 6, 3});
  EXPECT_EQ(out[2 * w + 5], 0);
  EXPECT_EQ(out[4 * w + 5], 3);
  std::vector<float> f(w * h, 1.0f), kernel(9, 1.0f);
  ConvolveFloat(f.data(), f.data(), kernel.data(), w, h, 3, 3, {5, 5, 5, 5});
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_EQ(f[3 * w + 5], 9.0f);
}

// The 32-bit row kernels give the 64-bit sums of the unit kernels on the
// extreme pictures (full steps, all white, alternating black and white,
// noise), over widths that leave a tail after the blocks of eight.
TEST(EdgeMapPrimitives, NarrowRowsMatchTheWideSums) {
  const EdgeKernels& k = UnitEdgeKernels();
  NarrowEdgeTaps taps;
  ASSERT_TRUE(taps.Fill(k));
  EdgeKernels wider;
  MakeEdgeKernels(2.0f, &wider);
  EXPECT_FALSE(NarrowEdgeTaps().Fill(wider));

  struct Case {
    const char* name;
    int w;
    uint8_t (*grey)(int x, int y);
  };
  const Case cases[] = {
      {"white", 37, [](int, int) -> uint8_t { return 255; }},
      {"vertical step", 40, [](int x, int) -> uint8_t { return x < 20 ? 0 : 255; }},
      {"horizontal step", 29, [](int, int y) -> uint8_t { return y < 9 ? 255 : 0; }},
      {"corner", 35, [](int x, int y) -> uint8_t { return x >= 17 && y >= 8 ? 255 : 0; }},
      {"alternating", 33, [](int x, int y) -> uint8_t { return (x + y) % 2 ? 255 : 0; }},
      {"noise", 61, [](int x, int y) -> uint8_t { return static_cast<uint8_t>((x * 7919 + y * 104729) * 2654435761u >> 24); }},
  };
  for (const Case& c : cases) {
    const int w = c.w, h = 17;
    std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) grey[static_cast<size_t>(y) * w + x] = c.grey(x, y);
    std::vector<uint32_t> hz(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
      SmoothRowNarrow(&grey[static_cast<size_t>(y) * w], &hz[static_cast<size_t>(y) * w], 4, w - 4, taps);
      for (int x = 4; x < w - 4; ++x) {
        int64_t sum = 0;
        for (int j = -4; j <= 4; ++j) sum += k.smoothFixed[4 + j] * grey[static_cast<size_t>(y) * w + x + j];
        ASSERT_EQ(hz[static_cast<size_t>(y) * w + x], sum) << c.name << " " << x << "," << y;
      }
    }
    std::vector<int32_t> s(static_cast<size_t>(w) * h, 0);
    for (int y = 4; y < h - 4; ++y) {
      const uint32_t* rows[9];
      for (int j = 0; j < 9; ++j) rows[j] = &hz[static_cast<size_t>(y - 4 + j) * w];
      SmoothColumnsNarrow(rows, &s[static_cast<size_t>(y) * w], 0, w, taps);
      for (int x = 0; x < w; ++x) {
        int64_t sum = 0;
        for (int j = 0; j < 9; ++j) sum += k.smoothFixed[j] * int64_t{rows[j][x]};
        ASSERT_EQ(s[static_cast<size_t>(y) * w + x], sum >> 25) << c.name << " " << x << "," << y;
      }
    }
    // The gradient of the raw grey levels scaled to the largest smoothed
    // value (steeper than any smoothed picture), and of the smoothed rows.
    std::vector<int32_t> steep(s.size());
    for (size_t i = 0; i < s.size(); ++i) steep[i] = grey[i] == 255 ? 1361774608 : 0;
    for (const std::vector<int32_t>* plane : {&s, &steep}) {
      const int y = 8;
      const int32_t* rows[9];
      for (int j = 0; j < 9; ++j) rows[j] = plane->data() + static_cast<size_t>(y - 4 + j) * w;
      std::vector<int32_t> gx(w, 0), gy(w, 0);
      GradientRowNarrow(rows, gx.data(), gy.data(), 4, w - 4, taps);
      for (int x = 4; x < w - 4; ++x) {
        int64_t sx = 0, sy = 0;
        for (int r = 0; r < 9; ++r)
          for (int col = 0; col < 9; ++col) {
            sx += k.dxFixed[r * 9 + col] * int64_t{rows[r][x + col - 4]};
            sy += k.dxFixed[col * 9 + r] * int64_t{rows[r][x + col - 4]};
          }
        ASSERT_EQ(gx[x], sx >> 25) << c.name << " " << x;
        ASSERT_EQ(gy[x], sy >> 25) << c.name << " " << x;
      }
    }
  }
}

// The magnitudes of 32-bit components, eight at a time and one at a time,
// are those of the 64-bit formula, up to the largest components.
TEST(EdgeMapPrimitives, NarrowMagnitudes) {
  const int32_t top = (1 << 30) - 1;
  std::vector<int32_t> gx = {0, 1, -1, top, -top, top, 46341, -3, 123456789, -987654321, 5, 0, top, 77777, -1 << 29};
  std::vector<int32_t> gy = {0, 0, 1, top, top, 0, 46341, 4, -98765432, 12345678, -top, -top, -top, 88888, 1 << 29};
  for (uint32_t i = 0; i < 50; ++i) {
    gx.push_back(static_cast<int32_t>(i * 2654435761u) >> 2);
    gy.push_back(static_cast<int32_t>(i * 40503u * 2654435761u) >> 2);
  }
  std::vector<int32_t> m(gx.size(), -1);
  int32_t largest = 0;
  for (size_t i = 0; i < gx.size(); ++i) {
    const int64_t sq = (int64_t{gx[i]} * gx[i] + int64_t{gy[i]} * gy[i]) >> 25;
    const int32_t want = static_cast<int32_t>(static_cast<float>(std::sqrt(static_cast<double>(static_cast<float>(sq)))));
    largest = std::max(largest, want);
    m[i] = want;
  }
  std::vector<int32_t> got(gx.size(), -1);
  EXPECT_EQ(MagnitudeNarrow(gx.data(), gy.data(), got.data(), got.size()), largest);
  EXPECT_EQ(got, m);
}

// One suppression pass over all sectors marks what the four sector
// passes list: random gradients with zeros, ties and equal components.
TEST(EdgeMapPrimitives, OnePassMarksTheSectorMaxima) {
  const int w = 53, h = 19;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> gx(n), gy(n), m(n);
  uint32_t state = 12345;
  auto next = [&state] { return (state = state * 1664525u + 1013904223u) >> 24; };
  for (size_t i = 0; i < n; ++i) {
    const float levels[5] = {0.0f, 1.0f, -1.0f, 2.5f, -0.5f};
    gx[i] = next() < 64 ? 0.0f : levels[next() % 5] * static_cast<float>(next() % 4);
    gy[i] = next() < 64 ? gx[i] : levels[next() % 5] * static_cast<float>(next() % 4);
    m[i] = static_cast<float>(next() % 8) / 7.0f;
  }
  std::vector<uint8_t> want(n, 0), got(n, 0);
  const float low = 0.2f, high = 0.6f;
  bool strong = false;
  std::vector<int32_t> xs(n), ys(n);
  for (int sector = 1; sector <= 4; ++sector) {
    int32_t count = 0;
    CollectSectorMaxima(sector, gx.data(), gy.data(), m.data(), w, h, xs.data(), ys.data(), &count);
    for (int32_t k = 0; k < count; ++k) {
      const size_t i = static_cast<size_t>(ys[k]) * w + xs[k];
      if (m[i] > low) want[i] = 1;
      if (m[i] > high) want[i] = 2, strong = true;
    }
  }
  EXPECT_EQ(MarkSectorMaxima(gx.data(), gy.data(), m.data(), w, h, low, high, got.data()), strong);
  EXPECT_EQ(got, want);
}

// The fixed suppression of 32-bit planes (four pixels at a time) marks
// what that of 64-bit planes marks: random components up to 2^30 with
// zeros, ties and equal components, magnitudes up to 2^25.
TEST(EdgeMapPrimitives, NarrowSuppressionMatchesTheWide) {
  const int w = 61, h = 23;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<int32_t> gx(n), gy(n), m(n);
  uint32_t state = 777;
  auto next = [&state] { return state = state * 1664525u + 1013904223u; };
  for (size_t i = 0; i < n; ++i) {
    const uint32_t kind = next() >> 29;
    gx[i] = kind == 0 ? 0 : static_cast<int32_t>(next()) >> (2 + (next() >> 28));
    gy[i] = kind == 1 ? gx[i] : kind == 2 ? -gx[i] : kind == 3 ? 0 : static_cast<int32_t>(next()) >> (2 + (next() >> 28));
    m[i] = static_cast<int32_t>(next() % ((1u << 25) + 1));
    if (kind == 4 && i > 0) m[i] = m[i - 1];
  }
  const std::vector<int64_t> gx64(gx.begin(), gx.end()), gy64(gy.begin(), gy.end()), m64(m.begin(), m.end());
  for (const int64_t low : {int64_t{0}, int64_t{1} << 23, int64_t{1} << 24}) {
    std::vector<uint8_t> narrow(n, 0), wide(n, 0);
    SuppressNonMaximaFixed(gx.data(), gy.data(), m.data(), w, h, low, low + low / 2, narrow.data());
    SuppressNonMaximaFixed(gx64.data(), gy64.data(), m64.data(), w, h, low, low + low / 2, wide.data());
    EXPECT_EQ(narrow, wide) << low;
    EXPECT_GT(std::count(wide.begin(), wide.end(), 2), 0) << low;
  }
}

// ------------------------------------------------------------ edge map cases

TEST(DocumentEdgeMap, FlatAndNarrowPictures) {
  struct Case {
    int w, h, grey;
  };
  const Case cases[] = {{60, 50, 128}, {60, 50, 0}, {60, 50, 255}, {8, 40, 30}, {40, 8, 30}};
  for (const Case& c : cases) {
    std::vector<uint8_t> grey(static_cast<size_t>(c.w) * c.h, static_cast<uint8_t>(c.grey));
    // A narrow picture carries a real step, which still has no gradient.
    if (c.w < 9 || c.h < 9)
      for (size_t i = 0; i < grey.size(); ++i) grey[i] = (i % c.w) < static_cast<size_t>(c.w / 2) ? 30 : 220;
    EXPECT_EQ(RunFixed(c.w, c.h, grey).rc, 0) << c.w << "x" << c.h;
    const FloatResult f = RunFloat(c.w, c.h, grey);
    EXPECT_EQ(f.rc, 1);
    EXPECT_EQ(f.map, grey);
  }
}

// The edge pixels of a map (value 0).
size_t EdgeCount(const std::vector<uint8_t>& map) {
  size_t n = 0;
  for (uint8_t v : map) n += v == 0;
  return n;
}

// Edge pixels inside (or, with outside, outside) a rectangle.
size_t EdgesIn(const std::vector<uint8_t>& map, int w, RECT r, bool outside = false) {
  size_t n = 0;
  for (size_t i = 0; i < map.size(); ++i) {
    const int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
    const bool in = x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
    if (map[i] == 0 && in != outside) ++n;
  }
  return n;
}

TEST(DocumentEdgeMap, SearchRectangle) {
  const int w = 1600, h = 500;
  const std::vector<uint8_t> grey = SquareGrid(w, h, 40);
  struct Case {
    RECT rect;
    int sideways, vertical;  // reach of the kept zone; -1: nothing blanked far away
  };
  const Case cases[] = {{{740, 231, 859, 270}, 360, 120},
                        {{700, 231, 899, 270}, 600, 200},
                        {{700, 236, 899, 265}, -1, -1}};
  for (const Case& c : cases) {
    const FixedResult r = RunFixed(w, h, grey, 0, c.rect);
    ASSERT_EQ(r.rc, 1);
    EXPECT_EQ(EdgesIn(r.map, w, c.rect), 0u);
    if (c.sideways < 0) {
      // No bands: edges run up to the rectangle; none far away is blanked.
      const RECT ring = {c.rect.left - 5, c.rect.top - 5, c.rect.right + 5, c.rect.bottom + 5};
      EXPECT_GT(EdgesIn(r.map, w, ring), 0u);
      EXPECT_GT(EdgesIn(r.map, w, {0, 0, 300, h - 1}), 0u);
      continue;
    }
    const RECT keep = {c.rect.left - c.sideways, c.rect.top - c.vertical, c.rect.right + c.sideways,
                       c.rect.bottom + c.vertical};
    EXPECT_EQ(EdgesIn(r.map, w, keep, true), 0u);
    EXPECT_GT(EdgesIn(r.map, w, {keep.left, keep.top, keep.left + 20, keep.bottom}), 0u);
    EXPECT_GT(EdgesIn(r.map, w, {keep.left, keep.top, keep.right, keep.top + 20}), 0u);
    // The bands, as the region takes them (right and bottom outside).
    const RECT bands[4] = {{c.rect.left, c.rect.top - 5, c.rect.right - 1, c.rect.top + 4},
                           {c.rect.left, c.rect.bottom - 5, c.rect.right - 1, c.rect.bottom + 4},
                           {c.rect.left - 5, c.rect.top, c.rect.left + 4, c.rect.bottom - 1},
                           {c.rect.right - 5, c.rect.top, c.rect.right + 4, c.rect.bottom - 1}};
    for (const RECT& band : bands) EXPECT_EQ(EdgesIn(r.map, w, band), 0u);
  }
}

TEST(DocumentEdgeMap, TurnedPageBlanking) {
  // Square, so that an upright page turned by any angle fits it.
  const int w = 300, h = 300;
  const std::vector<uint8_t> grey = SquareGrid(w, h, 40);
  const FixedResult plain = RunFixed(w, h, grey);
  ASSERT_EQ(plain.rc, 1);
  for (int32_t angle : {9000, 18000, -27000, 4500, -4500, 13500}) {
    const FixedResult r = RunFixed(w, h, grey, angle);
    EXPECT_EQ(r.rc, 1) << angle;
    EXPECT_EQ(r.map, plain.map) << angle;
  }
  struct Same {
    int32_t a, b;
  };
  for (const Same& s : {Same{4600, -4400}, Same{13000, 4000}, Same{-800, -9800}}) {
    const FixedResult a = RunFixed(w, h, grey, s.a), b = RunFixed(w, h, grey, s.b);
    EXPECT_EQ(a.map, b.map) << s.a;
    EXPECT_LT(EdgeCount(a.map), EdgeCount(plain.map)) << s.a;  // the corners are blanked
    // The picture's corners lie outside every turned page.
    EXPECT_EQ(EdgesIn(a.map, w, {0, 0, 30, 30}), 0u) << s.a;
  }
}

// ------------------------------------------------------------------ peaks

TEST(HoughPeaks, PeakSeparation) {
  const int width = 180, height = 101;
  struct Cell {
    int col, row;
    float v;
  };
  struct Case {
    const char* name;
    std::vector<Cell> cells;
    std::vector<Cell> peaks;  // strength, col, row in order
  };
  const int mirror = 2 * (height / 2);
  const Case cases[] = {
      {"5 apart", {{40, 50, 9}, {40, 55, 7}}, {{40, 50, 9}}},
      {"6 apart", {{40, 50, 9}, {40, 56, 7}}, {{40, 50, 9}, {40, 56, 7}}},
      {"diagonal 4,4", {{40, 50, 9}, {44, 54, 7}}, {{40, 50, 9}}},
      {"diagonal 4,5", {{40, 50, 9}, {44, 55, 7}}, {{40, 50, 9}, {44, 55, 7}}},
      {"across the wrap", {{2, 40, 9}, {178, mirror - 40, 7}}, {{2, 40, 9}}},
      {"wrap without mirror", {{2, 40, 9}, {178, 40, 7}}, {{2, 40, 9}, {178, 40, 7}}},
      {"equal: later first", {{10, 20, 5}, {100, 80, 5}}, {{100, 80, 5}, {10, 20, 5}}},
      {"none", {}, {}}};
  for (const Case& c : cases) {
    std::vector<float> map(width * height, 0.0f);
    for (const Cell& k : c.cells) map[k.row * width + k.col] = k.v;
    std::vector<HoughPeak> work(8), peaks(8);
    int32_t count = -1;
    ASSERT_EQ(CollectHoughPeaks(map.data(), width, height, work.data(), 8, 6, peaks.data(), &count), 1);
    ASSERT_EQ(count, static_cast<int32_t>(c.peaks.size())) << c.name;
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_EQ(peaks[i].strength, c.peaks[i].v) << c.name;
      EXPECT_EQ(peaks[i].angleIndex, c.peaks[i].col) << c.name;
      EXPECT_EQ(peaks[i].distanceIndex, c.peaks[i].row) << c.name;
    }
  }
}

TEST(HoughPeaks, FilterWrapsAndKeepsOuterRows) {
  const int rows = 41, mirror = 2 * (rows / 2);
  std::vector<float> acc(rows * 180, 0.0f);
  acc[20 * 180 + 0] = 10;                 // angle 0 ...
  acc[(mirror - 20) * 180 + 179] = 10;    // ... and its mirror at angle 179
  acc[20 * 180 + 90] = 10;                // a lone cell
  acc[1 * 180 + 50] = 4;                  // outer rows keep their votes
  ASSERT_EQ(EnhanceHoughAccumulator(acc.data(), rows), 1);
  EXPECT_EQ(acc[20 * 180 + 90], 50.0f);
  EXPECT_EQ(acc[20 * 180 + 0], 80.0f);  // 5 x 10 + 3 x 10 from across the wrap
  EXPECT_EQ(acc[20 * 180 + 93], 0.0f);  // the ring's -10 is clipped at 0
  EXPECT_EQ(acc[1 * 180 + 50], 4.0f);
}

TEST(HoughPeaks, ThresholdLevels) {
  const int rows = 40;
  std::vector<float> acc(rows * 180, 0.0f);
  acc[0] = 100;
  for (int i = 1; i < 2900; ++i) acc[i] = 8;    // >= 0.075 M
  for (int i = 2900; i < 3200; ++i) acc[i] = 6;  // >= 0.05 M only
  std::vector<float> copy = acc;
  EXPECT_EQ(ThresholdHoughAccumulator(copy.data(), rows, 0, 0), -1);  // whole image: too many
  copy = acc;
  EXPECT_EQ(ThresholdHoughAccumulator(copy.data(), rows, 0, 1), 2900);
  EXPECT_EQ(copy[2950], 0.0f);
  EXPECT_EQ(copy[10], 8.0f);
  copy = acc;
  EXPECT_EQ(ThresholdHoughAccumulator(copy.data(), rows, 1, 0), 3200);  // float: no limit
}

// The line of a peak and a true line, both as (angle in 0..180, distance).
struct Line {
  double angle, distance;
};
// The side from a to b (canvas coordinates, pixel x covering [x, x + 1)) in
// the accumulator's terms around (w / 2, h / 2) of pixel indices.
Line SideLine(double ax, double ay, double bx, double by, int w, int h) {
  const double dx = bx - ax, dy = by - ay, len = std::hypot(dx, dy);
  double nx = -dy / len, ny = dx / len;
  double angle = std::atan2(ny, nx) * 180.0 / M_PI;
  if (angle < 0) angle += 180.0, nx = -nx, ny = -ny;
  const double px = ax - 0.5 - w / 2, py = ay - 0.5 - h / 2;
  return {angle, nx * px + ny * py};
}
bool Matches(const HoughPeak& p, const Line& l, float diag, double degrees, double pixels) {
  const double pa = p.angleIndex, pd = p.distanceIndex - diag;
  double da = std::fabs(pa - l.angle), dd = std::fabs(pd - l.distance);
  if (da > 90) da = 180 - da, dd = std::fabs(pd + l.distance);
  return da <= degrees && dd <= pixels;
}

TEST(HoughPeaks, StraightEdgeAndOppositeSigns) {
  const int w = 200, h = 160;
  // One straight edge at 30 degrees from the vertical.
  std::vector<uint8_t> grey(w * h);
  const double a = 30 * M_PI / 180, c = std::cos(a), s = std::sin(a);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int bright = 0;  // anti-aliased over 4 x 4 samples
      for (int k = 0; k < 16; ++k) bright += ((x + (k % 4 + 0.5) / 4 - 100) * c + (y + (k / 4 + 0.5) / 4 - 80) * s) > 10;
      grey[y * w + x] = static_cast<uint8_t>(50 + 160 * bright / 16);
    }
  FixedResult r = RunFixed(w, h, grey);
  ASSERT_EQ(r.rc, 1);
  HoughPeak* peaks = nullptr;
  int32_t count = 0;
  ASSERT_EQ(FindHoughPeaks(r.map.data(), r.directions.data(), nullptr, nullptr, w, h, 0, &peaks, &count), 1);
  ASSERT_GE(count, 1);
  const float diag = HoughDiagonal(w, h);
  const Line truth = {30, 10 - 0.5 * c - 0.5 * s};
  EXPECT_TRUE(Matches(peaks[0], truth, diag, 1, 1)) << peaks[0].angleIndex << " " << peaks[0].distanceIndex - diag;
  VK_FREE(peaks);

  // A vertical edge whose upper half has the opposite gradient sign votes
  // near angles 0 and 179 at opposite distances, and gives one peak.
  std::vector<uint8_t> map(w * h, 255);
  std::vector<float> dirs(w * h, 0.0f);
  for (int y = 20; y < 140; ++y) {
    map[y * w + 60] = 0;
    dirs[y * w + 60] = y < 80 ? 180.0f : 0.0f;
  }
  ASSERT_EQ(FindHoughPeaks(map.data(), dirs.data(), nullptr, nullptr, w, h, 0, &peaks, &count), 1);
  EXPECT_EQ(dirs[30 * w + 60], 179.0f);  // folded in place
  ASSERT_GE(count, 1);
  EXPECT_TRUE(peaks[0].angleIndex == 0 || peaks[0].angleIndex == 179);
  for (int32_t i = 1; i < count; ++i)
    EXPECT_FALSE(peaks[i].angleIndex <= 1 || peaks[i].angleIndex >= 178) << i;
  VK_FREE(peaks);
}

// ---------------------------------------------------------- generated photos

#ifdef VKIP_HAVE_PAGEGEN

// Share of the true boundary (sampled every half pixel, away from the
// picture's 6-pixel margin) with an edge pixel within 1 pixel.
double BoundaryCoverage(const std::vector<uint8_t>& map, const pagegen::Photo& p) {
  long total = 0, hit = 0;
  for (int k = 0; k < 4; ++k) {
    const pagegen::Point a = p.corners[k], b = p.corners[(k + 1) % 4];
    const double len = std::hypot(b.x - a.x, b.y - a.y);
    for (double t = 0; t <= len; t += 0.5) {
      const double x = a.x + (b.x - a.x) * t / len, y = a.y + (b.y - a.y) * t / len;
      if (x < 8 || y < 8 || x > p.width - 8 || y > p.height - 8) continue;
      ++total;
      bool found = false;
      for (int yy = static_cast<int>(y) - 2; yy <= static_cast<int>(y) + 2 && !found; ++yy)
        for (int xx = static_cast<int>(x) - 2; xx <= static_cast<int>(x) + 2 && !found; ++xx)
          found = map[static_cast<size_t>(yy) * p.width + xx] == 0 && std::hypot(xx + 0.5 - x, yy + 0.5 - y) <= 1.0;
      hit += found;
    }
  }
  return total ? static_cast<double>(hit) / total : 0;
}

// Distance of (x, y) from the document's outline, and from its nearest corner.
double OutlineDistance(const pagegen::Photo& p, double x, double y, double* corner) {
  double best = 1e9;
  *corner = 1e9;
  for (int k = 0; k < 4; ++k) {
    const pagegen::Point a = p.corners[k], b = p.corners[(k + 1) % 4];
    const double dx = b.x - a.x, dy = b.y - a.y, len2 = dx * dx + dy * dy;
    double t = ((x - a.x) * dx + (y - a.y) * dy) / len2;
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    best = std::min(best, std::hypot(a.x + t * dx - x, a.y + t * dy - y));
    *corner = std::min(*corner, std::hypot(a.x - x, a.y - y));
  }
  return best;
}

void CheckMap(const std::vector<uint8_t>& map, const pagegen::Photo& p, const char* form, int seed) {
  const int w = p.width, h = p.height;
  EXPECT_GE(BoundaryCoverage(map, p), 0.95) << form << " seed " << seed;
  bool block = false, nearBorder = false;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (map[y * w + x] != 0) continue;
      if (x < 5 || y < 5 || x >= w - 5 || y >= h - 5) nearBorder = true;
      if (x + 1 < w && y + 1 < h && map[y * w + x + 1] == 0 && map[(y + 1) * w + x] == 0 &&
          map[(y + 1) * w + x + 1] == 0) {
        // Where two edges of the background cross, the crossing keeps a
        // 2 x 2 centre (no pixel of it can go without splitting the
        // crossing); the document's own sides are one pixel thin.
        double corner = 0;
        if (OutlineDistance(p, x + 1.0, y + 1.0, &corner) < 3 && corner > 8) block = true;
      }
    }
  EXPECT_FALSE(block) << form << " seed " << seed;
  EXPECT_FALSE(nearBorder) << form << " seed " << seed;
}

void CheckSides(const uint8_t* map, float* dirs, const float* gx, const float* gy, const pagegen::Photo& p,
                const char* form, int seed) {
  HoughPeak* peaks = nullptr;
  int32_t count = 0;
  ASSERT_EQ(FindHoughPeaks(map, dirs, gx, gy, p.width, p.height, 0, &peaks, &count), 1) << form << " " << seed;
  const float diag = HoughDiagonal(p.width, p.height);
  for (int k = 0; k < 4; ++k) {
    const pagegen::Point a = p.corners[k], b = p.corners[(k + 1) % 4];
    const Line side = SideLine(a.x, a.y, b.x, b.y, p.width, p.height);
    bool found = false;
    for (int32_t i = 0; i < count && i < 8 && !found; ++i) found = Matches(peaks[i], side, diag, 1, 2);
    EXPECT_TRUE(found) << form << " seed " << seed << " side " << k << " at " << side.angle << " / " << side.distance;
  }
  VK_FREE(peaks);
}

TEST(DocumentEdgeMap, GeneratedPhotos) {
  for (int seed = 1; seed <= 20; ++seed) {
    pagegen::Photo photo;
    pagegen::RenderPhoto(pagegen::RandomPhotoOptions(seed), &photo);
    const int w = photo.width, h = photo.height;
    FixedResult fixed = RunFixed(w, h, photo.grey);
    ASSERT_EQ(fixed.rc, 1) << seed;
    CheckMap(fixed.map, photo, "fixed", seed);
    for (size_t i = 0; i < fixed.map.size(); ++i)
      if (fixed.map[i] == 255) {
        ASSERT_EQ(fixed.directions[i], 0.0f) << seed;
      }
    CheckSides(fixed.map.data(), fixed.directions.data(), nullptr, nullptr, photo, "fixed", seed);

    const FloatResult fl = RunFloat(w, h, photo.grey);
    ASSERT_EQ(fl.rc, 1) << seed;
    CheckMap(fl.map, photo, "float", seed);
    CheckSides(fl.map.data(), nullptr, fl.gx.data(), fl.gy.data(), photo, "float", seed);
  }
}

TEST(DocumentEdgeMap, FixedFormIsTheSameInEveryBuild) {
  pagegen::Photo photo;
  pagegen::RenderPhoto(pagegen::RandomPhotoOptions(7), &photo);
  uint64_t hashes[2] = {};
  for (uint64_t& hash : hashes) {
    const FixedResult r = RunFixed(photo.width, photo.height, photo.grey);
    ASSERT_EQ(r.rc, 1);
    hash = 1469598103934665603ull;
    auto add = [&hash](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    add(r.map.data(), r.map.size());
    add(r.directions.data(), r.directions.size() * sizeof(float));
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  // Recorded from an optimised build; the sanitizer build (another
  // optimisation level) must give the same bits.
  EXPECT_EQ(hashes[0], 10612342564663757435ull);
}

// The bits of both forms pinned on a photo, the same photo with a search
// rectangle (and, fixed form, a turned page), and a noisy grid: the edge
// image and the three planes of the float form, the map and directions of
// the fixed form.
TEST(DocumentEdgeMap, BothFormsKeepTheirBits) {
  pagegen::Photo photo;
  pagegen::RenderPhoto(pagegen::RandomPhotoOptions(7), &photo);
  const int w = photo.width, h = photo.height;
  std::vector<uint8_t> noisy = SquareGrid(w, h, 64);
  for (size_t i = 0; i < noisy.size(); ++i) noisy[i] = static_cast<uint8_t>(noisy[i] ^ ((i * 2654435761u) >> 30));
  struct Case {
    const std::vector<uint8_t>* grey;
    RECT rect;
    uint64_t floatHash, fixedHash;
  };
  const Case cases[] = {{&photo.grey, kNoRect, 5984593485175665349ull, 17203770580593428959ull},
                        {&photo.grey, {w / 3, h / 3, w / 3 + 160, h / 3 + 130}, 84617971994915066ull,
                         15232823378864693674ull},
                        {&noisy, kNoRect, 7185152619404138999ull, 0}};
  for (const Case& c : cases) {
    const FloatResult r = RunFloat(w, h, *c.grey, c.rect);
    ASSERT_EQ(r.rc, 1);
    uint64_t hash = 1469598103934665603ull;
    auto add = [&hash](const void* p, size_t n) {
      for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    };
    add(r.map.data(), r.map.size());
    add(r.magnitude.data(), r.magnitude.size() * sizeof(float));
    add(r.gx.data(), r.gx.size() * sizeof(float));
    add(r.gy.data(), r.gy.size() * sizeof(float));
    EXPECT_EQ(hash, c.floatHash) << c.rect.left;
    const FixedResult f = RunFixed(w, h, *c.grey, 1200, c.rect);
    hash = 1469598103934665603ull;
    add(f.map.data(), f.map.size());
    add(f.directions.data(), f.directions.size() * sizeof(float));
    // 0: the noise gives the fixed form too many edges.
    ASSERT_EQ(f.rc, c.fixedHash ? 1 : 0);
    if (c.fixedHash) {
      EXPECT_EQ(hash, c.fixedHash) << c.rect.left;
    }
  }
}

// The candidate lines of both forms pinned, before and after the joins,
// on a photo and on a photo whose background is a dense line grid (hundreds
// of peaks, dozens of segments a line): angles, distances, claimed pixels
// and every segment.
TEST(LineSegments, CandidateLinesKeepTheirBits) {
  struct Case {
    int grid;
    uint64_t fixedHash, floatHash;
  };
  // Recorded from the code that walked the band over the picture and
  // joined every pair of segments.
  const Case cases[] = {{0, 5064755138306197600ull, 2748626743632713813ull},
                        {40, 13752300811564015624ull, 914037292510493669ull}};
  for (const Case& c : cases) {
    pagegen::PhotoOptions o = pagegen::RandomPhotoOptions(5);
    o.gridSpacing = c.grid;
    pagegen::Photo photo;
    pagegen::RenderPhoto(o, &photo);
    const int w = photo.width, h = photo.height;
    // The float form runs twice: forming its directions itself, and taking
    // those that the peak search left.
    for (const int form : {0, 1, 2}) {
      const bool fixedForm = form == 0, shared = form == 2;
      FixedResult fixed;
      FloatResult fl;
      uint8_t* map;
      float* dirs = nullptr;
      const float *gx = nullptr, *gy = nullptr;
      if (fixedForm) {
        fixed = RunFixed(w, h, photo.grey);
        ASSERT_EQ(fixed.rc, 1);
        map = fixed.map.data();
        dirs = fixed.directions.data();
      } else {
        fl = RunFloat(w, h, photo.grey);
        ASSERT_EQ(fl.rc, 1);
        map = fl.map.data();
        gx = fl.gx.data();
        gy = fl.gy.data();
      }
      HoughPeak* peaks = nullptr;
      int32_t count = 0;
      std::vector<float> folded(shared ? static_cast<size_t>(w) * h : 0);
      ASSERT_EQ(FindHoughPeaks(map, dirs, gx, gy, w, h, 0, &peaks, &count, shared ? folded.data() : nullptr), 1);
      std::vector<CandidateLine> lines(static_cast<size_t>(count));
      const int rc =
          BuildCandidateLines(map, dirs, gx, gy, w, h, peaks, count, lines.data(), shared ? folded.data() : nullptr);
      VK_FREE(peaks);
      ASSERT_EQ(rc, 1);
      uint64_t hash = 1469598103934665603ull;
      auto add = [&hash](const void* p, size_t n) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
      };
      int32_t segments = 0;
      for (const CandidateLine& l : lines) {
        add(&l.angle, sizeof l.angle);
        add(&l.distance, sizeof l.distance);
        add(&l.pixels, sizeof l.pixels);
        for (int32_t k = 0; k < l.segmentCount; ++k) add(&l.segments[k].x1, 4 * sizeof(int32_t));
        segments += l.segmentCount;
      }
      RefineLineSegments(lines.data(), count, fixedForm);
      for (const CandidateLine& l : lines) {
        add(&l.rejected, 4 * sizeof(int32_t));
        add(l.segments, sizeof(LineSegment) * static_cast<size_t>(l.segmentCount));
      }
      FreeLineSegments(lines.data(), count);
      EXPECT_GT(segments, c.grid ? 2000 : 50);
      EXPECT_EQ(hash, fixedForm ? c.fixedHash : c.floatHash) << c.grid << " form " << form;
    }
  }
}

#endif  // VKIP_HAVE_PAGEGEN

// The float form looks at a line's nearby rows or columns only: its claims
// must be those of a scan of every edge pixel, strongest line first, for
// lines of every degree (steep, diagonal and across the wrap), lines far
// outside the picture, and pictures wide, tall and narrow.
TEST(LineSegments, FloatClaimsMatchAScanOfEveryPixel) {
  struct Picture {
    int w, h;
  };
  for (const Picture pic : {Picture{211, 157}, Picture{60, 400}, Picture{500, 7}}) {
    const int w = pic.w, h = pic.h;
    const size_t total = static_cast<size_t>(w) * h;
    uint32_t seed = 12345u + static_cast<uint32_t>(w);
    auto next = [&seed] {
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    std::vector<uint8_t> map(total, 255);
    std::vector<float> gx(total), gy(total);
    for (size_t i = 0; i < total; ++i) {
      if (next() % 4 == 0) map[i] = 0;
      gx[i] = static_cast<float>(static_cast<int>(next() % 2001) - 1000);
      gy[i] = static_cast<float>(static_cast<int>(next() % 2001) - 1000);
    }
    const float diag = HoughDiagonal(w, h);
    std::vector<HoughPeak> peaks;
    for (int32_t a = 0; a < 180; ++a)
      for (const float along : {0.0f, 0.3f, -0.45f, 0.9f, 3.0f})
        peaks.push_back({0.0f, a, static_cast<int32_t>(diag + along * diag * 0.5f)});
    std::vector<CandidateLine> lines(peaks.size());
    ASSERT_EQ(BuildCandidateLines(map.data(), nullptr, gx.data(), gy.data(), w, h, peaks.data(),
                                  static_cast<int32_t>(peaks.size()), lines.data()),
              1);
    // The reference: every edge pixel for every line, with the same
    // single-precision tests.
    std::vector<uint8_t> taken(total, 0);
    std::vector<float> folded(total);
    for (size_t i = 0; i < total; ++i) {
      float d = static_cast<float>(std::atan2(static_cast<double>(gy[i]), static_cast<double>(gx[i]))) * 180.0f /
                3.1416f;
      if (d < 0.0f) d = (d + 360.0f) - 180.0f;
      folded[i] = d > 179.0f ? 179.0f : d;
    }
    const int32_t cx = w / 2, cy = h / 2;
    for (size_t k = 0; k < peaks.size(); ++k) {
      const float t = static_cast<float>(peaks[k].angleIndex);
      const float p = static_cast<float>(peaks[k].distanceIndex) - diag;
      const double a = static_cast<double>(t * 3.1416f / 180.0f);
      const float s = static_cast<float>(std::sin(a)), c = static_cast<float>(std::cos(a));
      const bool wraps = t < 6.0f || t > 174.0f;
      int32_t claimed = 0;
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const size_t i = static_cast<size_t>(y) * w + x;
          if (map[i] != 0 || taken[i]) continue;
          const float d = folded[i];
          const float dist = (static_cast<float>(x - cx) * c + static_cast<float>(y - cy) * s) - p;
          if (std::fabs(dist) <= 11.0f &&
              (std::fabs(d - t) < 6.0f || (wraps && std::fabs(180.0f - d - t) < 6.0f))) {
            taken[i] = 1;
            ++claimed;
          }
        }
      ASSERT_EQ(lines[k].pixels, claimed) << w << "x" << h << " line " << k;
    }
    FreeLineSegments(lines.data(), static_cast<int32_t>(lines.size()));
  }
}

TEST(DocumentEdgeMap, FaultSweep) {
  const int w = 120, h = 90;
  std::vector<uint8_t> grey(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) grey[y * w + x] = (x > 30 && x < 90 && y > 20 && y < 70) ? 210 : 60;
  auto make = [&](BitmapRecord* b) {
    BitmapHolder g = GreyBitmap(w, h, grey);
    *b = *g;
    std::memset(g.get(), 0, sizeof(BitmapRecord));
    return 1;
  };
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  const RECT rect = {40, 30, 80, 62};
  const auto fixed = vkiptest::RunFaultSweep(make, [&](BitmapRecord* b) {
    std::vector<uint8_t> wide(w * h * 8), map(w * h);
    return BuildEdgeMapFixed(b, 0, 0, 1.0f, wide.data(), map.data(), 1200, rect);
  }, options);
  EXPECT_EQ(fixed.failures, "");
  const auto fl = vkiptest::RunFaultSweep(make, [&](BitmapRecord* b) {
    return BuildEdgeMapFloat(b, 0, 0, 1.0f, nullptr, nullptr, nullptr, kNoRect);
  }, options);
  EXPECT_EQ(fl.failures, "");
  std::vector<uint8_t> map(w * h, 255);
  std::vector<float> dirs(w * h, 0.0f);
  for (int x = 20; x < 100; ++x) map[45 * w + x] = 0, dirs[45 * w + x] = 90.0f;
  const auto peaks = vkiptest::RunFaultSweep(make, [&](BitmapRecord*) {
    HoughPeak* list = nullptr;
    int32_t count = 0;
    std::vector<float> d = dirs;
    const int rc = FindHoughPeaks(map.data(), d.data(), nullptr, nullptr, w, h, 0, &list, &count);
    if (list) VK_FREE(list);
    return rc;
  }, options);
  EXPECT_EQ(peaks.failures, "");
}

}  // namespace
