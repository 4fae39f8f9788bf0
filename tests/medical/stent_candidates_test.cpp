// Marker candidates: the feature images of 8- and 16-bit regions, the peak
// list and its stable sort, and the choice of a pair that continues the
// previous one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_median.h"
#include "vkipcore_medical.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::GetSample;
using vkiptest::SetSample;
using vkiptest::TestBitmap;

void Fill(BitmapRecord* b, int value) {
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) SetSample(b, y, x, value);
}
void Square(BitmapRecord* b, int cx, int cy, int half, int value) {
  for (int y = cy - half; y <= cy + half; ++y)
    for (int x = cx - half; x <= cx + half; ++x) SetSample(b, y, x, value);
}

struct Peak { int x, y, value; };

TEST(StentCandidates, SortIsStableByValueForEveryLength) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 1u, 2u, 5u, 16u, 37u}) {
    std::vector<MarkerPeak> v(n), tmp(n);
    for (size_t i = 0; i < n; ++i) v[i] = MarkerPeak{static_cast<int32_t>(i), 0, static_cast<int32_t>(rng() % 4) - 1, 0, 0};
    std::vector<MarkerPeak> want = v;
    std::stable_sort(want.begin(), want.end(), [](const MarkerPeak& a, const MarkerPeak& b) { return a.value < b.value; });
    SortPeaksByValue(n, v.data(), tmp.data());
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(v[i].value, want[i].value) << n << "/" << i;
      EXPECT_EQ(v[i].x, want[i].x) << n << "/" << i;  // equal values keep their order
    }
  }
}

TEST(StentCandidates, PeaksCloserThan20PixelsAreOnePeak) {
  TestBitmap b(100, 40, 8, 2);
  // 19 px from the strongest: absorbed; exactly 20 px: a peak of its own.
  for (const Peak& p : {Peak{10, 10, 200}, Peak{29, 10, 150}, Peak{10, 30, 120}, Peak{60, 10, 90}, Peak{61, 10, 90}})
    SetSample(b.get(), p.y, p.x, p.value);
  std::vector<MarkerPeak> buffer(100 * 40);
  MarkerPeak best[10];
  int32_t count = -1;
  FindPeaks(b.get(), buffer.data(), buffer.size(), best, &count, 0, 100, 0, 40);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(best[0].x, 10);
  EXPECT_EQ(best[0].y, 10);
  EXPECT_EQ(best[1].y, 30);
  EXPECT_EQ(best[2].x, 61);  // of equal values the one found last
  // A window that reaches past the bitmap reads only the bitmap; an empty
  // window gives no peak.
  FindPeaks(b.get(), buffer.data(), buffer.size(), best, &count, 50, 500, -9, 900);
  EXPECT_EQ(count, 1);
  FindPeaks(b.get(), buffer.data(), buffer.size(), best, &count, 70, 100, 0, 40);
  EXPECT_EQ(count, 0);
}

TEST(StentCandidates, StrongestPeaksMatchTheFullListing) {
  // Sparse and dense images, few and many distinct values (long runs of
  // ties), 8 and 16 bits: the banded search answers what FindPeaks does.
  struct Case { int bits, w, h, levels, percentZero; };
  for (const Case c : {Case{8, 97, 61, 4, 50}, Case{8, 200, 150, 256, 0}, Case{8, 40, 30, 2, 99},
                       Case{16, 120, 90, 3, 20}, Case{16, 150, 150, 65536, 90}, Case{16, 64, 64, 1000, 0},
                       Case{8, 30, 30, 1, 100}}) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.w << "x" << c.h << " levels " << c.levels);
    TestBitmap b(c.w, c.h, c.bits, 2);
    std::mt19937 rng(static_cast<uint32_t>(c.w * 7 + c.levels));
    const int top = c.bits == 8 ? 255 : 65535;
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        const bool zero = static_cast<int>(rng() % 100) < c.percentZero;
        const int level = static_cast<int>(rng() % static_cast<uint32_t>(c.levels));
        SetSample(b.get(), y, x, zero ? 0 : std::max(1, top - level * std::max(1, top / c.levels)));
      }
    std::vector<MarkerPeak> buffer(static_cast<size_t>(c.w) * c.h);
    MarkerPeak want[10], got[10];
    int32_t wantCount = -1, gotCount = -1;
    FindPeaks(b.get(), buffer.data(), buffer.size(), want, &wantCount, 0, c.w, 0, c.h);
    ASSERT_EQ(FindStrongestPeaks(b.get(), got, &gotCount), VKIP_OK);
    ASSERT_EQ(gotCount, wantCount);
    for (int k = 0; k < gotCount; ++k) {
      EXPECT_EQ(got[k].x, want[k].x) << k;
      EXPECT_EQ(got[k].y, want[k].y) << k;
      EXPECT_EQ(got[k].value, want[k].value) << k;
    }
  }
}

TEST(StentCandidates, PairChoiceTable) {
  // Previous pair (20, 50) - (70, 50): distance 50.
  const MarkerPair previous = {20, 50, 70, 50};
  struct Case {
    const char* name;
    std::vector<Peak> peaks;
    int answer;
    MarkerPair pair;
  };
  const Case cases[] = {
      {"one peak", {{20, 50, 200}}, 0, {-1, -1, -1, -1}},
      {"two peaks 19 px apart are one", {{20, 50, 200}, {39, 50, 180}}, 0, {-1, -1, -1, -1}},
      {"two peaks as they were", {{20, 51, 200}, {70, 49, 180}}, 1, {20, 51, 70, 49}},
      // The stronger peak lies at marker 2's place: the outputs are swapped.
      {"crosswise", {{70, 51, 250}, {20, 49, 200}}, 1, {20, 49, 70, 51}},
      // 14 % farther apart passes, 20 % fails but the pair stays written.
      {"within 15 %", {{20, 50, 200}, {77, 50, 180}}, 1, {20, 50, 77, 50}},
      {"beyond 15 %", {{20, 50, 200}, {80, 50, 180}}, 0, {20, 50, 80, 50}},
      // The strongest two are 40 px apart (ratio 0.80): not a candidate; the
      // third lies 63 px from the second.
      {"ratio 0.80", {{20, 50, 250}, {20, 90, 240}, {70, 52, 100}}, 1, {20, 50, 70, 52}},
      {"no candidate", {{20, 50, 250}, {60, 50, 240}, {100, 50, 100}}, 0, {-1, -1, -1, -1}},
  };
  for (const Case& c : cases) {
    TestBitmap b(120, 100, 8, 2);
    for (const Peak& p : c.peaks) SetSample(b.get(), p.y, p.x, p.value);
    MarkerPair pair = {7, 7, 7, 7};
    PairScore score = {5, 5, 5, 5, 5};
    EXPECT_EQ(SelectMarkerPair(b.get(), &previous, &pair, &score), c.answer) << c.name;
    EXPECT_EQ(std::memcmp(&pair, &c.pair, sizeof pair), 0)
        << c.name << ": " << pair.x1 << "," << pair.y1 << " " << pair.x2 << "," << pair.y2;
    EXPECT_EQ(score.reserved1, 5) << c.name;
    if (c.pair.x1 == -1) {
      EXPECT_EQ(score.valueSum, -1) << c.name;
    }
  }
  // The score of a chosen pair: value sum, assignment cost, ratio.
  TestBitmap b(120, 100, 8, 2);
  for (const Peak& p : {Peak{20, 50, 250}, Peak{20, 90, 240}, Peak{73, 54, 100}}) SetSample(b.get(), p.y, p.x, p.value);
  MarkerPair pair;
  PairScore score;
  ASSERT_EQ(SelectMarkerPair(b.get(), &previous, &pair, &score), 1);
  EXPECT_EQ(score.valueSum, 350);
  EXPECT_EQ(score.cost, 5);
  EXPECT_EQ(score.ratio, 106);  // 53.15 / 50
  // A previous pair whose markers coincide has no distance to compare with.
  const MarkerPair collapsed = {30, 30, 30, 30};
  EXPECT_EQ(SelectMarkerPair(b.get(), &collapsed, &pair, &score), 0);
  EXPECT_EQ(pair.x1, -1);
}

TEST(StentCandidates, RingMinimumReadsOnlyTheRing) {
  std::vector<int32_t> w(27 * 27, 500);
  w[27 * 13 + 13] = 1;   // centre: not on the ring
  w[27 * 0 + 5] = 2;     // outermost row: not on the ring
  int32_t m = 0;
  EXPECT_EQ(RingMinimum(w.data(), 1000, &m), 30);
  EXPECT_EQ(m, 500);
  w[27 * 25 + 25] = 40;  // a ring corner
  RingMinimum(w.data(), 1000, &m);
  EXPECT_EQ(m, 40);
  RingMinimum(w.data(), 20, &m);
  EXPECT_EQ(m, 21);  // never above cap + 1
}

TEST(StentCandidates, EightBitFeatureImages) {
  for (int bits : {8, 16}) {
    const int top = bits == 8 ? 255 : 65535;
    // A dot deeper than half the range becomes a peak as high as it is deep.
    TestBitmap a(40, 40, bits, 2);
    Fill(a.get(), top - 5);
    Square(a.get(), 20, 20, 2, 5);
    ASSERT_EQ(TopHatWhole(a.get()), 1);
    EXPECT_EQ(GetSample(a.get(), 20, 20), top - 10) << bits;
    EXPECT_EQ(GetSample(a.get(), 5, 5), 0) << bits;
    // Flat 100: the sharpening keeps 100 inside, inverted.
    TestBitmap s(30, 30, bits, 2);
    Fill(s.get(), 100);
    ASSERT_EQ(SharpenInvertMedian(s.get()), 1);
    EXPECT_EQ(GetSample(s.get(), 15, 15), top - 100) << bits;
  }
  TestBitmap colour(30, 30, 24, 1);
  EXPECT_EQ(SharpenInvertMedian(colour.get()), VKIP_ERR_PARAM);

  // Random samples, edges included, against the sharpening written out in
  // floating point with its neighbours outside the bitmap skipped.
  for (int bits : {8, 16}) {
    const int top = bits == 8 ? 255 : 65535;
    TestBitmap r(37, 23, bits, 2);
    vkiptest::FillRandom(r.get(), 40 + bits);
    TestBitmap want(37, 23, bits, 2);
    const int w = 37, h = 23;
    static constexpr float kWeights[3][3] = {{-1, -2, -1}, {-2, 13, -2}, {-1, -2, -1}};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        double sum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (x + dx >= 0 && y + dy >= 0 && x + dx < w && y + dy < h)
              sum += static_cast<float>(GetSample(r.get(), y + dy, x + dx)) * kWeights[dy + 1][dx + 1];
        SetSample(want.get(), y, x, top - std::clamp(static_cast<int>(sum), 0, top));
      }
    ASSERT_EQ(MedianFilterCore(want.get(), 3), 1);
    ASSERT_EQ(SharpenInvertMedian(r.get()), 1);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(GetSample(r.get(), y, x), GetSample(want.get(), y, x)) << bits << " " << x << "," << y;
  }
}

MarkerTemplate TemplateOf(BitmapRecord* b, int cx, int cy) {
  MarkerTemplate t;
  std::memset(&t, 0, sizeof t);
  t.x = cx;
  t.y = cy;
  for (int r = 0; r < 15; ++r)
    for (int c = 0; c < 15; ++c) {
      const uint32_t v = static_cast<uint32_t>(GetSample(b, cy - 7 + r, cx - 7 + c));
      t.values[15 * r + c] = v;
      t.sum += v;
      t.sumSquares += static_cast<uint64_t>(v) * v;
    }
  return t;
}

// The 16-bit feature images written out window by window: depth, the
// deepest 8 %, blob response, 27 x 27 window figures and ring, 15 x 15
// correlations. On a bitmap without a region, after the 3 x 3 median.
void FeatureImagesByWindows(const BitmapRecord* src, BitmapRecord* A, BitmapRecord* B, const MarkerTemplate* t1,
                            const MarkerTemplate* t2) {
  static constexpr int kBlob[9][9] = {
      {-2, -1, -1, -1, -2, -1, -1, -1, -2}, {-1, -2, 0, 0, 0, 0, 0, -2, -1}, {-1, 0, 1, 1, 1, 1, 1, 0, -1},
      {-1, 0, 1, 3, 4, 3, 1, 0, -1},        {-2, 0, 1, 4, 5, 4, 1, 0, -2},   {-1, 0, 1, 3, 4, 3, 1, 0, -1},
      {-1, 0, 1, 1, 1, 1, 1, 0, -1},        {-1, -2, 0, 0, 0, 0, 0, -2, -1}, {-2, 0, -1, -1, -2, -1, -1, -1, -2}};
  const int w = src->pixelWidth, h = src->pixelHeight;
  auto I = [&](int x, int y) { return static_cast<int64_t>(GetSample(src, y, x)); };
  std::vector<int64_t> depth(static_cast<size_t>(w) * h, 0);
  std::vector<uint32_t> histogram(65536, 0);
  uint32_t nonzero = 0;
  for (int y = 14; y < h - 14; ++y)
    for (int x = 14; x < w - 14; ++x) {
      const int64_t c = I(x, y);
      const int64_t d = std::max<int64_t>(0, std::min({I(x, y - 6) - c, I(x, y + 6) - c, I(x - 6, y) - c, I(x + 6, y) - c}));
      depth[static_cast<size_t>(y) * w + x] = d;
      if (d) ++nonzero, ++histogram[d];
    }
  const uint32_t quota = static_cast<uint32_t>(0.08f * static_cast<float>(nonzero));
  int64_t threshold = 1;
  for (int64_t d = 65535, running = 0; d > 0; --d)
    if ((running += histogram[d]) > quota) {
      threshold = d;
      break;
    }
  auto blob = [&](int x, int y) {
    int64_t r = 0;
    for (int i = 0; i < 9; ++i)
      for (int j = 0; j < 9; ++j) r += kBlob[i][j] * I(x - 4 + j, y - 4 + i);
    return r;
  };
  auto candidate = [&](int x, int y) { return depth[static_cast<size_t>(y) * w + x] >= threshold; };
  int64_t rmax = -0x7FFFFFFF, rmin = INT64_MAX;
  for (int y = 14; y < h - 14; ++y)
    for (int x = 14; x < w - 14; ++x)
      if (candidate(x, y)) rmax = std::max(rmax, blob(x, y)), rmin = std::min(rmin, blob(x, y));
  auto correlation = [&](const MarkerTemplate* t, int x, int y, int64_t sx) {
    const int64_t st = static_cast<int64_t>(t->sum), spread = 225 * static_cast<int64_t>(t->sumSquares) - st * st;
    if (spread <= 0) return 0.0;
    int64_t sxt = 0;
    for (int r = 0; r < 15; ++r)
      for (int c = 0; c < 15; ++c) sxt += I(x - 7 + c, y - 7 + r) * t->values[15 * r + c];
    return static_cast<double>(225 * sxt - sx * st) / std::sqrt(static_cast<double>(spread));
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      SetSample(A, y, x, 0);
      SetSample(B, y, x, 0);
    }
  for (int y = 14; y < h - 14; ++y)
    for (int x = 14; x < w - 14; ++x) {
      if (!candidate(x, y)) continue;
      int64_t wmin = INT64_MAX, wmax = INT64_MIN, cmin = INT64_MAX, ring = INT64_MAX, sx = 0, sxx = 0;
      for (int r = -13; r <= 13; ++r)
        for (int c = -13; c <= 13; ++c) {
          const int64_t v = I(x + c, y + r);
          wmin = std::min(wmin, v);
          wmax = std::max(wmax, v);
          if (std::abs(r) <= 2 && std::abs(c) <= 2) cmin = std::min(cmin, v);
          if (std::max(std::abs(r), std::abs(c)) == 12) ring = std::min(ring, v);
          if (std::abs(r) <= 7 && std::abs(c) <= 7) sx += v, sxx += v * v;
        }
      if (static_cast<float>(cmin) <= 1.1f * static_cast<float>(wmin) && ring - cmin >= 10) {
        int64_t v = rmax - blob(x, y);
        if (rmax - rmin > 65535) v = v * 65535 / (rmax - rmin);
        SetSample(A, y, x, static_cast<int>(v & 0xFFFF));
      }
      const int64_t var = 225 * sxx - sx * sx;
      if (var > 0) {
        const double best = std::max({0.0, correlation(t1, x, y, sx), correlation(t2, x, y, sx)});
        SetSample(B, y, x, static_cast<int>(std::min(65535.0, 1000.0 * best / std::sqrt(static_cast<double>(var)))));
      }
    }
}

TEST(StentCandidates, SixteenBitFeatureImagesMatchTheWindowForm) {
  // Smooth random ground with dark dots of many depths, two templates cut
  // from it; the running figures and the blocks kept from call to call
  // (twice through one scratch, grown between) give the window form's images.
  FeatureScratch scratch = {};
  for (const int side : {64, 90}) {
    SCOPED_TRACE(side);
    TestBitmap frame(side, side, 16, 2);
    std::mt19937 rng(static_cast<uint32_t>(side));
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        int v = 30000 + static_cast<int>(8000 * std::sin(x * 0.2) * std::cos(y * 0.15)) + static_cast<int>(rng() % 900);
        for (int k = 0; k < 6; ++k) {
          const int cx = 16 + (k * 37) % (side - 32), cy = 16 + (k * 53) % (side - 32);
          if (std::abs(x - cx) <= 2 && std::abs(y - cy) <= 2) v -= 4000 * (k + 1);
        }
        SetSample(frame.get(), y, x, std::clamp(v, 0, 65535));
      }
    ASSERT_EQ(MedianFilterCore(frame.get(), 3), 1);
    const MarkerTemplate t1 = TemplateOf(frame.get(), 16, 16), t2 = TemplateOf(frame.get(), 16 + 37 % (side - 32), 16 + 53 % (side - 32));
    TestBitmap wantA(side, side, 16, 2), wantB(side, side, 16, 2);
    FeatureImagesByWindows(frame.get(), wantA.get(), wantB.get(), &t1, &t2);
    int spotsA = 0, spotsB = 0;  // both images have something to compare
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        spotsA += GetSample(wantA.get(), y, x) != 0;
        spotsB += GetSample(wantB.get(), y, x) != 0;
      }
    ASSERT_GT(spotsA, 3);
    ASSERT_GT(spotsB, 10);
    for (FeatureScratch* s : {static_cast<FeatureScratch*>(nullptr), &scratch, &scratch}) {
      TestBitmap a(side, side, 16, 2), b(side, side, 16, 2), pooled(side, side, 16, 2);
      for (BitmapRecord* r : {a.get(), b.get(), pooled.get()})
        for (int y = 0; y < side; ++y)
          for (int x = 0; x < side; ++x) SetSample(r, y, x, GetSample(frame.get(), y, x));
      ASSERT_EQ(FeatureImages16(a.get(), b.get(), pooled.get(), &t1, &t2, s), 1);
      for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
          ASSERT_EQ(GetSample(a.get(), y, x), GetSample(wantA.get(), y, x)) << "A " << x << "," << y;
          ASSERT_EQ(GetSample(b.get(), y, x), GetSample(wantB.get(), y, x)) << "B " << x << "," << y;
        }
    }
  }
  FreeFeatureScratch(&scratch);
}

TEST(StentCandidates, SixteenBitFeatureImages) {
  // A deep dark dot on a bright field: its blob response spreads far wider
  // than 16 bits and must still rank the centre highest.
  TestBitmap a(80, 80, 16, 2), b(80, 80, 16, 2), model(80, 80, 16, 2);
  for (BitmapRecord* r : {a.get(), b.get(), model.get()}) {
    Fill(r, 60000);
    Square(r, 40, 40, 3, 1000);
  }
  MarkerTemplate flat;
  std::memset(&flat, 0, sizeof flat);
  for (uint32_t& v : flat.values) v = 1000;
  flat.sum = 225 * 1000;
  flat.sumSquares = 225ull * 1000 * 1000;
  ASSERT_EQ(FeatureImages16(a.get(), b.get(), nullptr, &flat, &flat), 1);
  int bestA = -1, bestX = -1, bestY = -1, maxB = 0;
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 80; ++x) {
      if (GetSample(a.get(), y, x) > bestA) {
        bestA = GetSample(a.get(), y, x);
        bestX = x;
        bestY = y;
      }
      maxB = std::max(maxB, GetSample(b.get(), y, x));
    }
  EXPECT_EQ(bestX, 40);
  EXPECT_EQ(bestY, 40);
  EXPECT_EQ(bestA, 65535);
  EXPECT_EQ(maxB, 0);  // a flat template correlates 0

  // The dot's own template correlates fully at the dot; the pooled crop is
  // taken over.
  TestBitmap a2(80, 80, 16, 2), b2(80, 80, 16, 2), pooled(80, 80, 16, 2);
  for (BitmapRecord* r : {a2.get(), b2.get(), pooled.get()}) {
    Fill(r, 60000);
    Square(r, 40, 40, 3, 1000);
  }
  // The pooled crop and the model are the filtered region.
  ASSERT_EQ(V_MedianFilterBitmap(pooled.get(), 3, 0), 1);
  ASSERT_EQ(V_MedianFilterBitmap(model.get(), 3, 0), 1);
  const MarkerTemplate own = TemplateOf(model.get(), 40, 40);
  ASSERT_EQ(FeatureImages16(a2.get(), b2.get(), pooled.get(), &flat, &own), 1);
  EXPECT_GE(GetSample(b2.get(), 40, 40), 999);
  EXPECT_LE(GetSample(b2.get(), 40, 40), 1000);
  EXPECT_EQ(pooled->stateFlags & VKB_STATE_ALLOCATED, 0u);
  EXPECT_EQ(GetSample(b2.get(), 5, 5), 0);

  // A flat field has no dark spot: 0, and B as it was.
  TestBitmap fa(60, 60, 16, 2), fb(60, 60, 16, 2);
  Fill(fa.get(), 3000);
  Fill(fb.get(), 3000);
  EXPECT_EQ(FeatureImages16(fa.get(), fb.get(), nullptr, &flat, &flat), 0);
  EXPECT_EQ(GetSample(fb.get(), 30, 30), 3000);

  // A region narrower than 35 pixels is left as it is.
  TestBitmap na(34, 200, 16, 2), nb(34, 200, 16, 2);
  vkiptest::FillRandom(na.get(), 3);
  vkiptest::FillRandom(nb.get(), 4);
  const auto beforeA = vkiptest::ReadRowBytes(na.get(), 100), beforeB = vkiptest::ReadRowBytes(nb.get(), 7);
  EXPECT_EQ(FeatureImages16(na.get(), nb.get(), nullptr, &flat, &flat), 1);
  EXPECT_EQ(vkiptest::ReadRowBytes(na.get(), 100), beforeA);
  EXPECT_EQ(vkiptest::ReadRowBytes(nb.get(), 7), beforeB);
  // Mismatched images are refused.
  EXPECT_EQ(FeatureImages16(a.get(), na.get(), nullptr, &flat, &flat), VKIP_ERR_PARAM);
}

}  // namespace
