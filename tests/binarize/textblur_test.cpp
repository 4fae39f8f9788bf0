// Text-blur detection: paper blocks left out, the block grid with slivers
// folded into their neighbours, sharp and blurred text, the extent,
// refusals and injected faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::MakeBitmap;

// The extent starts at -1 on every side, a value no real extent has, so a run that leaves it
// unwritten can't match an expected rectangle.
struct Result {
  int code = 0;
  std::vector<RECT> sharp, blurred;
  RECT extent = {-1, -1, -1, -1};
};

// Copies both lists into vectors before V_TextBlurFree gets the detector's arrays, so tests can
// keep the Result. On any code but VKIP_OK the lists stay empty, so check code before reading
// them.
Result Detect(BitmapRecord* b) {
  Result out;
  RECT* s = nullptr;
  RECT* bl = nullptr;
  // Starting at -1 exposes a count that was never written: a null list must come with exactly 0.
  int ns = -1, nb = -1;
  out.code = V_TextBlurDetector(b, &s, &ns, &bl, &nb, &out.extent);
  if (out.code == VKIP_OK) {
    EXPECT_EQ(s == nullptr, ns == 0);
    EXPECT_EQ(bl == nullptr, nb == 0);
    out.sharp.assign(s, s + ns);
    out.blurred.assign(bl, bl + nb);
    V_TextBlurFree(s, bl);
  }
  return out;
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Stripes 3 px dark, 3 px light inside [x0, x1) x [y0, y1); paper elsewhere.
vkiptest::PixelFill Stripes(int x0, int y0, int x1, int y1) {
  // Captures by value because the returned fill outlives the parameters. The stripe phase counts
  // from page column 0, not from x0: with x0 = 210, columns 210 to 212 are light (70 is even) and
  // 213 to 215 dark.
  return [=](int x, int y) -> uint64_t {
    if (x >= x0 && x < x1 && y >= y0 && y < y1) return (x / 3) % 2 ? 20 : 235;
    return 235;
  };
}

TEST(TextBlur, PaperOnlyGivesEmptyListsAndThePageExtent) {
  auto b = MakeBitmap(300, 250, 8, [](int, int) -> uint64_t { return 230; });
  const Result r = Detect(b.get());
  ASSERT_EQ(r.code, VKIP_OK);
  EXPECT_TRUE(r.sharp.empty());
  EXPECT_TRUE(r.blurred.empty());
  // With no block judged, right and bottom are the last pixel (299, 249). Extents built from
  // judged blocks end one past it, as in the tests below.
  EXPECT_TRUE(Same(r.extent, RECT{0, 0, 299, 249}));
  EXPECT_EQ(V_TextBlurFree(nullptr, nullptr), VKIP_OK);
}

TEST(TextBlur, PaperTestAgainstThePageLevel) {
  // Two equally frequent levels: the page level is the lower one, 200. A
  // block 10 levels off is paper; 11 levels off it is judged.
  for (int other : {210, 211}) {
    auto b = MakeBitmap(400, 200, 8, [&](int x, int) -> uint64_t { return x < 200 ? 200 : other; });
    const Result r = Detect(b.get());
    ASSERT_EQ(r.code, VKIP_OK);
    // Only the number of judged blocks matters here; a flat block may land in either list.
    const size_t judged = r.sharp.size() + r.blurred.size();
    if (other == 210) {
      EXPECT_EQ(judged, 0u);
    } else {
      ASSERT_EQ(judged, 1u);
      EXPECT_TRUE(Same(r.extent, RECT{200, 0, 400, 200}));
    }
  }
}

TEST(TextBlur, GridFoldsSliversIntoTheirNeighbours) {
  // Text everywhere, so that every block is judged.
  for (int side : {400, 401, 404, 405}) {
    auto b = MakeBitmap(side, side, 8, Stripes(0, 0, side, side));
    const Result r = Detect(b.get());
    ASSERT_EQ(r.code, VKIP_OK);
    std::vector<RECT> all = r.sharp;
    all.insert(all.end(), r.blurred.begin(), r.blurred.end());
    const int per = side < 405 ? 2 : 3;
    ASSERT_EQ(all.size(), static_cast<size_t>(per * per)) << side;
    EXPECT_TRUE(Same(r.extent, RECT{0, 0, side, side})) << side;
    if (per == 3) continue;  // 5-px blocks are judged on their own
    EXPECT_EQ(r.blurred.size(), 0u) << side;  // slivers are not
    // Only two blocks a side get this far, so the last one starts at 200 and takes the remainder:
    // side 404 gives last = 204 and the block 200 to 404.
    const int last = side - (per - 1) * 200;
    EXPECT_TRUE(Same(r.sharp.back(), RECT{side - last, side - last, side, side})) << side;
  }
}

TEST(TextBlur, MiddleBlockIsTheExtentAndBlurMovesItToTheBlurredList) {
  // The stripes keep 10 px clear of the middle block's edges, so the 9 px smoothing below can't
  // spill into the eight paper blocks around it.
  auto b = MakeBitmap(600, 600, 8, Stripes(210, 210, 390, 390));
  Result r = Detect(b.get());
  ASSERT_EQ(r.code, VKIP_OK);
  ASSERT_EQ(r.sharp.size(), 1u);
  EXPECT_TRUE(r.blurred.empty());
  EXPECT_TRUE(Same(r.sharp[0], RECT{200, 200, 400, 400}));
  EXPECT_TRUE(Same(r.extent, RECT{200, 200, 400, 400}));

  // A 9 px window over the 6 px stripe period holds 3 to 6 dark columns, so inside the stripes the
  // means run only from about 92 to 163, instead of 20 to 235. This changes the page in place,
  // which is why the later pages are filled afresh.
  ASSERT_EQ(SmoothFilterKernel(b.get(), 9), VKIP_OK);
  r = Detect(b.get());
  ASSERT_EQ(r.code, VKIP_OK);
  EXPECT_TRUE(r.sharp.empty());
  ASSERT_EQ(r.blurred.size(), 1u);
  EXPECT_TRUE(Same(r.blurred[0], RECT{200, 200, 400, 400}));

  // The same page in colour and in row storage gives the same answer.
  auto c = MakeBitmap(600, 600, 24, [](int x, int y) -> uint64_t {
    const uint64_t v = Stripes(210, 210, 390, 390)(x, y);
    return v * 0x010101u;
  });
  r = Detect(c.get());
  ASSERT_EQ(r.code, VKIP_OK);
  ASSERT_EQ(r.sharp.size(), 1u);
  vkiptest::BitmapSpec spec{600, 600, 8};
  spec.memoryKind = VKB_KIND_ROWSTORE;
  auto d = MakeBitmap(spec, Stripes(210, 210, 390, 390));
  r = Detect(d.get());
  ASSERT_EQ(r.code, VKIP_OK);
  ASSERT_EQ(r.sharp.size(), 1u);
}

TEST(TextBlur, RefusalsAndFaults) {
  auto b = MakeBitmap(40, 40, 8);
  RECT* s = nullptr;
  int n = 0;
  RECT e;
  // Both lists can share s and n only because the call must be refused.
  EXPECT_EQ(V_TextBlurDetector(b.get(), nullptr, &n, &s, &n, &e), VKIP_ERR_NULL);
  EXPECT_EQ(V_TextBlurDetector(b.get(), &s, &n, &s, &n, nullptr), VKIP_ERR_NULL);
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  // 420 x 230 gives several blocks, with remainders of 20 and 30 px that are too wide to fold. The
  // fixed seed repeats the same page on each run.
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 420, 230, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 11);
    return r;
  };
  auto call = [](BitmapRecord* b) {
    RECT* s = nullptr;
    RECT* bl = nullptr;
    int ns = 0, nb = 0;
    RECT e;
    const int r = V_TextBlurDetector(b, &s, &ns, &bl, &nb, &e);
    // Runs whatever the detector answered, so both pointers must start null. The detector's code
    // is saved first and is the one returned.
    V_TextBlurFree(s, bl);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes),
            "");
  for (int bits : {8, 24}) {
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); }, call);
    EXPECT_EQ(r.failures, "") << bits;
    // A sweep that met no allocation would pass without testing anything.
    EXPECT_GT(r.allocPoints, 0);
  }
}

}  // namespace
