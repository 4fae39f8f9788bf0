// The profile matcher against a plain re-statement of its search: every
// index difference taken in 64 bits and every window summed afresh. The
// matcher keeps narrow steps in 32 bits and slides its windows; both must
// pick the same scale, shift, window and cost, also where a large ink
// ratio forces the 64-bit form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "vkipcore_forms.h"

namespace {

struct Profiles {
  std::vector<int32_t> rows, columns, work, differences;
  PageFeatureRecord page{};
};

// A page of the given size with random ink per row and column; a row
// with over 2^30 pixels (as a large scale of ink gives) where big >= 0,
// with the percentiles set by hand since that row holds nearly all ink.
void MakePage(Profiles& p, int width, int height, int length, uint32_t seed, int ink, int big) {
  std::mt19937 rng(seed);
  p.rows.assign(length, 0);
  p.columns.assign(length, 0);
  p.work.assign(length, 0);
  p.differences.assign(length, 0);
  auto fill = [&](std::vector<int32_t>& c, int n, ProfileGroup& g) {
    std::uniform_int_distribution<int> d(0, ink);
    int64_t sum = 0;
    for (int i = 0; i < n; ++i)
      c[i] = static_cast<int32_t>(sum += (i == big ? 1100000000 : i % 97 < 60 ? d(rng) : 0));
    g.cumulative = c.data();
    g.length = n;
    SetProfilePercentiles(&g, n > 0 ? c[n - 1] : 0);
    if (big >= 0) g.start1 = g.start12 = 20, g.end87 = g.end99 = n - 20, g.extent = n - 40;
  };
  p.page.profileLength = length;
  fill(p.rows, height, p.page.rowProfile);
  fill(p.columns, width, p.page.columnProfile);
  p.page.workProfile = p.work.data();
  p.page.workDifferences = p.differences.data();
}

struct Answer {
  int64_t cost;
  int shift, start;
  float scale;
};

Answer Reference(const Profiles& filled, const Profiles& master, float s0, int mode, int flag) {
  const ProfileGroup& mg = mode == 0 ? master.page.rowProfile : master.page.columnProfile;
  const ProfileGroup& fg = mode == 0 ? filled.page.rowProfile : filled.page.columnProfile;
  const float half = mode == 0 ? 0.04f : 0.002f, step = mode == 0 ? 0.004f : 0.001f;
  float r = 1.0f;
  if (mode == 1)
    r = static_cast<float>(master.page.rowProfile.masterInk) / static_cast<float>(master.page.rowProfile.filledInk);
  const float sMin = std::max(0.55f, s0 - half), sMax = std::min(1.95f, s0 + half);
  int ms = mg.start12, me = mg.end87, fs = 0, fe = fg.length - 1, L = (mg.end87 - mg.start12) - 5;
  if (flag == 1) {
    ms = 0, me = mg.length - 1, fs = fg.start1, fe = fg.end99;
    L = std::min(mg.length / 6, static_cast<int>(static_cast<float>(fg.end99 - fg.start1) * sMin));
  }
  Answer best{kNoCost, 0, 0, 1.0f};
  const int jLimit = std::min(master.page.profileLength, filled.page.profileLength);
  std::vector<int64_t> W(filled.page.profileLength);
  for (float s = sMin; s <= sMax; s += step) {
    const int n = std::min(static_cast<int>(static_cast<float>(fg.length) * s), filled.page.profileLength);
    const uint32_t step16 = static_cast<uint32_t>(65536.0f / s);
    const uint64_t m = static_cast<uint64_t>(static_cast<double>(s) * static_cast<double>(r) * 65536.0);
    for (int i = 0; i < n; ++i) {
      const int src = std::min(static_cast<int>((uint64_t{step16} * i) >> 16), fg.length - 1);
      W[i] = static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(fg.cumulative[src])) * m) >> 16);
    }
    for (int t = -120; t < 120; t += 2) {
      int lo = std::max({ms, static_cast<int>(static_cast<float>(fs) * s) + t, t}) + 1;
      int hi = std::min({me - 1, static_cast<int>(static_cast<float>(fe) * s) + t - 1, jLimit, n + t});
      for (int a = lo; a + L <= hi; ++a) {
        int64_t cost = 0;
        for (int j = a; j < a + L; ++j) {
          const int64_t d = (int64_t{mg.cumulative[j]} - mg.cumulative[j - 1]) - (W[j - t] - W[j - 1 - t]);
          cost += std::min<int64_t>(d < 0 ? -d : d, 0xFFFFFFFF);
        }
        if (hi - lo > L && cost < best.cost) best = {cost, t, a, s};
      }
    }
  }
  if (best.cost < kNoCost && flag == 1) best.cost /= L;
  return best;
}

TEST(ProfileMatching, AgreesWithThePlainSearch) {
  struct Case {
    int mode, flag, ink;
    float s0;
    int filledInk, masterInk;  // the row match's ink ratio for mode 1
    int big;                   // a row of over 2^30 pixels: the 64-bit form
  };
  const Case cases[] = {
      {0, 0, 40, 1.0f, 0, 0, -1},     {0, 0, 40, 1.1f, 0, 0, -1}, {0, 1, 40, 1.0f, 0, 0, -1},
      {1, 0, 40, 1.0f, 100, 103, -1}, {0, 0, 40, 1.0f, 0, 0, 200}, {0, 1, 40, 1.0f, 0, 0, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " flag " << c.flag << " big " << c.big);
    Profiles filled, master;
    MakePage(filled, 300, 420, 840, 7, c.ink, c.big);
    MakePage(master, 310, 432, 864, 7, c.ink, c.big < 0 ? -1 : c.big + 6);
    master.page.rowProfile.filledInk = c.filledInk;
    master.page.rowProfile.masterInk = c.masterInk;
    const Answer want = Reference(filled, master, c.s0, c.mode, c.flag);
    master.page.rowProfile.filledInk = c.filledInk;
    master.page.rowProfile.masterInk = c.masterInk;
    MatchProfiles(&filled.page, &master.page, c.s0, c.mode, c.flag);
    const ProfileGroup& g = c.mode == 0 ? master.page.rowProfile : master.page.columnProfile;
    ASSERT_LT(want.cost, kNoCost);
    EXPECT_EQ(g.cost, std::min<int64_t>(want.cost, kNoCost));
    EXPECT_EQ(g.shift, want.shift);
    EXPECT_EQ(g.windowStart, want.start);
    EXPECT_EQ(g.scale, want.scale);
  }
}

}  // namespace
