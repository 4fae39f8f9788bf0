// K-means segmentation: the few-colours answers, the three kinds of start,
// the colour path against a plain per-pixel iteration, exact means on a
// large page, refusals and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_segmentation.h"

namespace {

using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

struct Result {
  int code;
  std::vector<int32_t> centres;
};

// Runs the segmentation and copies the centres out so that the library's block can be freed at
// once. After a refusal without a block the centres stay empty. The bitmap is painted in place, so
// callers need a fresh one for each run.
Result Segment(BitmapRecord* b, int k, int mode, const int32_t* initial = nullptr) {
  int32_t* block = nullptr;
  int32_t count = -1;
  Result r{V_KMeansBitmapSegmentation(b, k, &block, &count, initial, mode), {}};
  if (block) r.centres.assign(block, block + count);
  // Freeing happens on every path, and its result is checked too: VKIP_OK for a real block and 0
  // for null.
  EXPECT_EQ(V_FreeKmeansOutput(block), block ? VKIP_OK : 0);
  return r;
}

TEST(KMeans, FewColoursAreTheCentres) {
  // Grey: three values, five clusters: the values, rising, samples kept.
  const int grey[3] = {200, 7, 90};
  auto g = MakeBitmap(9, 5, 8, [&](int x, int y) -> uint64_t { return grey[(x + y) % 3]; });
  auto r = Segment(g.get(), 5, 2);
  ASSERT_EQ(r.code, VKIP_OK);
  // A grey centre is returned with its value in bits 16 and up, so 7 comes back as 458752. Only
  // three centres are expected although five clusters were asked for.
  EXPECT_EQ(r.centres, (std::vector<int32_t>{7 << 16, 90 << 16, 200 << 16}));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(PixelValue(*g, x, y), static_cast<uint64_t>(grey[(x + y) % 3]));

  // Colour: two colours in first-appearance order (channel 0 low).
  auto c = MakeBitmap(6, 4, 24, [](int x, int y) -> uint64_t { return y == 0 && x < 2 ? 0x112233u : 0x445566u; });
  auto rc = Segment(c.get(), 4, 1);
  ASSERT_EQ(rc.code, VKIP_OK);
  EXPECT_EQ(rc.centres, (std::vector<int32_t>{0x112233, 0x445566}));
}

TEST(KMeans, GreyStartsOfModesTwoAndThree) {
  // Symmetric triples around 51, 102, 153 and 204: centres that start there
  // never move and come back exactly.
  auto b = MakeBitmap(12, 3, 8, [](int x, int y) -> uint64_t { return 51 * (x / 3 + 1) + (y - 1); });
  auto r = Segment(b.get(), 4, 2);
  ASSERT_EQ(r.code, VKIP_OK);
  EXPECT_EQ(r.centres, (std::vector<int32_t>{51 << 16, 102 << 16, 153 << 16, 204 << 16}));
  // Row 0 held 50, 101, 152 and 203, so these values show that pixels were painted with their
  // centre and not left alone.
  for (int x = 0; x < 12; ++x) EXPECT_EQ(PixelValue(*b, x, 0), 51u * (x / 3 + 1)) << x;

  // Mode 3 reads bits 8..15: 32768 starts at 128; cluster order follows the
  // caller's array.
  auto m = MakeBitmap(5, 2, 8, [](int x, int) -> uint64_t { return x < 3 ? 127 + x : 10 + (x - 3); });
  const int32_t initial[2] = {32768, 10 << 8};
  auto r3 = Segment(m.get(), 2, 3, initial);
  ASSERT_EQ(r3.code, VKIP_OK);
  EXPECT_EQ(r3.centres, (std::vector<int32_t>{128 << 16, 10 << 16}));
}

TEST(KMeans, RandomStartsAreRepeatableFromOneSeed) {
  auto make = [] {
    return MakeBitmap(40, 30, 8, [](int x, int y) -> uint64_t { return (x * 7 + y * 13) % 256; });
  };
  std::vector<int32_t> first;
  for (int pass = 0; pass < 2; ++pass) {
    // Reseeding before each pass makes both draw the same starts. The bitmap is rebuilt as well,
    // because the first pass has painted its own.
    vkip::SegmentationRandom().Seed(99);
    auto b = make();
    auto r = Segment(b.get(), 6, 1);
    ASSERT_EQ(r.code, VKIP_OK);
    ASSERT_FALSE(r.centres.empty());
    if (pass == 0) {
      first = r.centres;
    } else {
      EXPECT_EQ(r.centres, first);
    }
  }
}

// The colour iteration without bounds: every pixel searches every centre
// each time (lowest index wins ties).
std::vector<int> PlainColourKMeans(const std::vector<uint32_t>& px, std::vector<std::array<int, 3>>& c) {
  const int k = static_cast<int>(c.size());
  std::vector<int> label(px.size(), 0);
  auto ch = [](uint32_t p, int i) { return static_cast<int>((p >> (8 * i)) & 0xFF); };
  auto assign = [&] {
    for (size_t i = 0; i < px.size(); ++i) {
      int64_t best = INT64_MAX;
      for (int j = 0; j < k; ++j) {
        int64_t d = 0;
        for (int q = 0; q < 3; ++q) d += int64_t(c[j][q] - ch(px[i], q)) * (c[j][q] - ch(px[i], q));
        // The strict comparison keeps the earlier centre on equal distances. With <= a tie would
        // go to the highest index and the labels would differ.
        if (d < best) {
          best = d;
          label[i] = j;
        }
      }
    }
  };
  // The first assignment uses the starting centres, and the loop skips its own on pass 0. Labels
  // therefore come from the centres as they were before the latest update, which matters if the
  // limit of 100 passes is reached.
  assign();
  for (int it = 0; it < 100; ++it) {
    if (it > 0) assign();
    std::vector<std::array<int64_t, 4>> s(k, {0, 0, 0, 0});
    for (size_t i = 0; i < px.size(); ++i) {
      for (int q = 0; q < 3; ++q) s[label[i]][q] += ch(px[i], q);
      ++s[label[i]][3];
    }
    float total = 0;
    for (int j = 0; j < k; ++j) {
      // A cluster without pixels keeps its old centre; this also avoids dividing by zero.
      if (s[j][3] == 0) continue;
      int64_t d = 0;
      for (int q = 0; q < 3; ++q) {
        // Means are truncated to whole numbers on every pass, so 10.5 becomes 10. Keeping
        // fractions would change later distances and could end in other clusters.
        const int v = static_cast<int>(s[j][q] / s[j][3]);
        d += int64_t(v - c[j][q]) * (v - c[j][q]);
        c[j][q] = v;
      }
      total += static_cast<float>(std::sqrt(static_cast<double>(d)));
    }
    // Centres are whole numbers, so any that moves adds at least 1 to the total. A total below 1
    // means that none moved and the labels match the final centres.
    if (total < 1.0f) break;
  }
  return label;
}

TEST(KMeans, ColourPathEqualsThePlainIteration) {
  // Four colour blobs with noise wide enough to make clusters move.
  std::mt19937 rng(5);
  const uint32_t base[4] = {0x203040, 0x80A020, 0xC04090, 0x30C0C0};
  const int w = 64, h = 48;
  std::vector<uint32_t> px(w * h);
  for (auto& p : px) {
    const uint32_t b = base[rng() % 4];
    uint32_t v = 0;
    for (int q = 0; q < 3; ++q) {
      // Noise of -30..30 around base channels of 32..192 gives samples from 2 to 222, wide enough
      // for pixels to change cluster between passes.
      const int c = static_cast<int>((b >> (8 * q)) & 0xFF) + static_cast<int>(rng() % 61) - 30;
      v |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << (8 * q);
    }
    p = v;
  }
  for (int k : {1, 3, 5, 8}) {
    auto b = MakeBitmap(w, h, 24, [&](int x, int y) -> uint64_t {
      return px[y * w + x];  // the low byte is the stored first byte, channel 0
    });
    std::vector<std::array<int, 3>> c(k);
    for (int i = 0; i < k; ++i) {
      // These are the starts of mode 2, evenly spaced on the grey diagonal and truncated: k = 3
      // gives 63.75, 127.5 and 191.25, so 63, 127 and 191. A different start could settle on a
      // different result.
      const int v = static_cast<int>(static_cast<float>(i + 1) * (255.0f / static_cast<float>(k + 1)));
      c[i] = {v, v, v};
    }
    const std::vector<int> label = PlainColourKMeans(px, c);
    auto r = Segment(b.get(), k, 2);
    ASSERT_EQ(r.code, VKIP_OK) << k;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto& want = c[label[y * w + x]];
        const uint64_t v = PixelValue(*b, x, y);
        // The first channel goes into the low byte, matching the way ch() unpacks a pixel.
        // Comparing painted pixels checks labels and centres together.
        ASSERT_EQ(v, static_cast<uint64_t>(want[0] | want[1] << 8 | want[2] << 16))
            << "k " << k << " at " << x << "," << y;
      }
  }
}

TEST(KMeans, ColourPathEqualsThePlainIterationOnARealSlice) {
  VKIP_REQUIRE_CORPUS(path, "itk/VisibleWomanHeadSlice.png");
  for (int k : {3, 6}) {
    // The slice is loaded again for each k because the segmentation overwrites its pixels.
    vkiptest::BitmapHolder b;
    ASSERT_TRUE(vkiptest::LoadImage(path, b.get()));
    ASSERT_EQ(b->bitDepth, 24);
    const int w = b->pixelWidth, h = b->pixelHeight;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[y * w + x] = static_cast<uint32_t>(PixelValue(*b, x, y));
    std::vector<std::array<int, 3>> c(k);
    for (int i = 0; i < k; ++i) {
      const int v = static_cast<int>(static_cast<float>(i + 1) * (255.0f / static_cast<float>(k + 1)));
      c[i] = {v, v, v};
    }
    const std::vector<int> label = PlainColourKMeans(px, c);
    ASSERT_EQ(Segment(b.get(), k, 2).code, VKIP_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const auto& want = c[label[y * w + x]];
        ASSERT_EQ(PixelValue(*b, x, y), static_cast<uint64_t>(want[0] | want[1] << 8 | want[2] << 16))
            << "k " << k << " at " << x << "," << y;
      }
  }
}

TEST(KMeans, OneClusterPaintsExactChannelMeansOnALargePage) {
  // 20 million pixels of two colours: a channel sum passes 2^32.
  auto b = MakeBitmap(5000, 4000, 24, [](int x, int) -> uint64_t { return x % 2 ? 0xFFFDFBu : 0xFDFBF9u; });
  auto r = Segment(b.get(), 1, 2);
  ASSERT_EQ(r.code, VKIP_OK);
  EXPECT_EQ(r.centres, (std::vector<int32_t>{0xFEFCFA}));
  EXPECT_EQ(PixelValue(*b, 1234, 3999), 0xFEFCFAu);
}

TEST(KMeans, RefusalsAndFaults) {
  auto b = MakeBitmap(8, 8, 8, [](int x, int y) -> uint64_t { return x * 30 + y; });
  int32_t* block = reinterpret_cast<int32_t*>(8);
  int32_t count = 0;
  EXPECT_EQ(V_KMeansBitmapSegmentation(b.get(), 3, nullptr, &count, nullptr, 2), VKIP_ERR_NULL);
  for (int k : {0, 256}) EXPECT_EQ(V_KMeansBitmapSegmentation(b.get(), k, &block, &count, nullptr, 2), VKIP_ERR_PARAM);
  for (int mode : {0, 4}) EXPECT_EQ(V_KMeansBitmapSegmentation(b.get(), 3, &block, &count, nullptr, mode), VKIP_ERR_PARAM);
  b->recordSize = 200;
  // With a wrong record size and no starts for mode 3, the missing starts are reported first. The
  // same record in mode 2, which needs no starts, gives the size error.
  EXPECT_EQ(V_KMeansBitmapSegmentation(b.get(), 3, &block, &count, nullptr, 3), VKIP_ERR_NULL);
  EXPECT_EQ(V_KMeansBitmapSegmentation(b.get(), 3, &block, &count, nullptr, 2), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  EXPECT_EQ(V_FreeKmeansOutput(nullptr), 0);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  const vkiptest::FixtureMaker make = vkiptest::RandomFixture(20, 12, 3);
  auto call = [](BitmapRecord* bm) {
    int32_t* out = nullptr;
    int32_t n = 0;
    const int r = V_KMeansBitmapSegmentation(bm, 4, &out, &n, nullptr, 2);
    // A failed call must leave no block behind, also when a fault strikes midway. The free below
    // still runs on every path, since null is accepted.
    if (r != VKIP_OK) {
      EXPECT_EQ(out, nullptr);
    }
    V_FreeKmeansOutput(out);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, make, codes), "");
  for (int bits : {8, 24}) {
    vkiptest::SweepOptions o;
    // Painting happens in the caller's bitmap, so a run that fails partway may leave changed
    // pixels.
    o.pixelsMayChange = true;
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); }, call, o);
    EXPECT_EQ(r.failures, "") << bits;
  }
}

}  // namespace
