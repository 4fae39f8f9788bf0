// Region tools: the tuned region grow, the magic-wand engine, the shrink
// wrap, the object counter and the automatic seed segmentation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "medical_recorder.h"
#include "vkipcore.h"
#include "vkpaint.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;
using vkiptest::SetRegionRect;

using Mask = std::vector<std::vector<uint8_t>>;  // [y][x]

// The 4-connected pixels reachable from the seed whose value lies in
// [seed - (tolerance - 1), seed + (tolerance - 1)] (the seed's value alone
// for tolerance 0).
Mask ConnectedThreshold(const BitmapRecord& b, int x0, int y0, int tolerance) {
  // Breadth-first fill that serves as the reference for a single wand call on a fresh engine. The
  // start pixel must lie inside the bitmap, since its value is read and its mask cell is set
  // without a bounds check.
  const int w = b.pixelWidth, h = b.pixelHeight;
  Mask m(h, std::vector<uint8_t>(w, 0));
  // Signed 64-bit arithmetic keeps seed - d from wrapping: with a seed of 1 and tolerance 3 the
  // lower limit is -1, which an unsigned type would turn into a huge number that rejects
  // everything.
  const int64_t seed = static_cast<int64_t>(PixelValue(b, x0, y0));
  // Tolerance 10 gives d = 9, so a seed of 100 admits 91 to 109. Tolerances 0 and 1 both give d =
  // 0 and admit the seed's value alone.
  const int64_t d = tolerance > 0 ? tolerance - 1 : 0;
  std::deque<std::pair<int, int>> q{{x0, y0}};
  m[y0][x0] = 1;
  while (!q.empty()) {
    auto [x, y] = q.front();
    q.pop_front();
    const int nx[4] = {x + 1, x - 1, x, x}, ny[4] = {y, y, y + 1, y - 1};
    for (int i = 0; i < 4; ++i) {
      // The bounds are tested before the mask is indexed, so the short circuit is what keeps edge
      // pixels from reading outside the rows.
      if (nx[i] < 0 || ny[i] < 0 || nx[i] >= w || ny[i] >= h || m[ny[i]][nx[i]]) continue;
      const int64_t v = static_cast<int64_t>(PixelValue(b, nx[i], ny[i]));
      if (v < seed - d || v > seed + d) continue;
      // A pixel is marked when it is queued, not when it is taken out, so it enters the queue at
      // most once even if several neighbours reach it.
      m[ny[i]][nx[i]] = 1;
      q.push_back({nx[i], ny[i]});
    }
  }
  return m;
}

// Turns a wand result into a full-size [y][x] mask. The result is stored by column, indexed from
// its own box, and right and bottom are inclusive. The box must lie within w x h, because the
// writes into the mask are not checked.
Mask InfoMask(const ObjectInfo& info, int w, int h) {
  Mask m(h, std::vector<uint8_t>(w, 0));
  for (int x = info.left; x <= info.right; ++x)
    for (int y = info.top; y <= info.bottom; ++y) m[y][x] = info.columns[x - info.left][y - info.top] ? 1 : 0;
  return m;
}

// Both this and InfoMask reduce their source to 0 and 1, so masks from regions, wand results and
// the reference fills can be compared cell by cell. The point query takes the row before the
// column.
Mask RegionMask(const BitmapRecord* b) {
  Mask m(b->pixelHeight, std::vector<uint8_t>(b->pixelWidth, 0));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) m[y][x] = IsPointInImageRegion(b, y, x) ? 1 : 0;
  return m;
}

// Adds the cell values up, which equals the number of set pixels only because every mask here
// holds nothing but 0 and 1.
size_t Count(const Mask& m) {
  size_t n = 0;
  for (const auto& r : m)
    for (uint8_t v : r) n += v;
  return n;
}

// The wanted mask sets the loop limits, so the other one must be at least as large. One failure
// line with two totals replaces a dump of both masks, and it tells a region grown too small from
// one that leaked.
void ExpectSameMask(const Mask& got, const Mask& want, const std::string& what) {
  size_t missing = 0, extra = 0;
  for (size_t y = 0; y < want.size(); ++y)
    for (size_t x = 0; x < want[y].size(); ++x) {
      missing += want[y][x] && !got[y][x];
      extra += got[y][x] && !want[y][x];
    }
  EXPECT_EQ(missing + extra, 0u) << what << ": " << missing << " missing, " << extra << " extra of " << Count(want);
}

// Runs the wand on a fresh engine and returns its mask.
Mask WandOnce(BitmapRecord* b, int x, int y, int tolerance) {
  // A new engine per call matters because an engine remembers the pixels its earlier objects took.
  // The checks are EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function
  // that returns a value.
  FastMagicWandEngine* e = nullptr;
  EXPECT_EQ(V_StartFastMagicWandEngine(&e, b, 0), VKIP_OK);
  ObjectInfo info{};
  EXPECT_EQ(V_FastMagicWand(e, tolerance, x, y, &info, 0), VKIP_OK);
  // The mask is copied out before the result is released, because releasing it sets the columns
  // pointer to null.
  Mask m = InfoMask(info, b->pixelWidth, b->pixelHeight);
  V_DeleteObjectInfo(&info, 0);
  V_EndFastMagicWandEngine(e, 0);
  return m;
}

// ------------------------------------------------------------ tuned region

// Records what the grow of the display library receives.
class WandRecorder {
 public:
  // The hook holds a raw pointer to this object, so the destructor has to unhook it before the
  // object dies. It installs null rather than an earlier hook, so two recorders should not overlap
  // in time.
  WandRecorder() { VkpaintSetCallRecorderForTest(&WandRecorder::Record, this); }
  ~WandRecorder() { VkpaintSetCallRecorderForTest(nullptr, nullptr); }
  std::vector<std::vector<int>> calls;

 private:
  // The arguments are copied into a vector of their own, so nothing depends on the caller's array
  // after the hook returns. The call's name is dropped: any recorded call adds an entry, whichever
  // function it came from.
  static void Record(void* user, const char*, const int32_t* args, int count) {
    static_cast<WandRecorder*>(user)->calls.emplace_back(args, args + count);
  }
};

// Checks what reaches the lower layers rather than the resulting region. The packed tolerance
// depends on the depth: 16 at 8 bits becomes 0x101010, one copy per channel, while 100 at 12 bits
// becomes 0x640, that is 100 shifted left by 4, and at 16 bits stays 0x64, both under a top byte
// of 0x04.
TEST(KaufmannRegion, StandInCalls) {
  struct Case {
    int bits, tolerance, lower, upper, radius;
    uint32_t packed;
    std::vector<int> window;  // ImageOp58's arguments, empty: no call
  } cases[] = {
      {8, 16, 0, 255, 0, 0x101010, {}},
      {8, 16, 10, 200, 5, 0x101010, {84, 10, 200, 0, 255, 100, 0x1000}},
      {12, 100, 0, 4095, 1, 0x04000640, {}},
      {16, 100, 0, 65535, 2, 0x04000064, {}},
      {24, 3, 0, 255, 0, 0x030303, {}},
  };
  for (const Case& c : cases) {
    // Columns 0 to 5 hold 20 and the rest 40, so the seed at (2, 3) has the value 20, which lies
    // inside the limits of every case.
    auto b = MakeBitmap(12, 8, c.bits, [](int x, int) -> uint64_t { return x < 6 ? 20 : 40; });
    // Both recorders are created after the bitmap, so the calls that build it do not show up among
    // the recorded ones.
    vkiptest::CallRecorder pix;
    WandRecorder wand;
    ASSERT_EQ(V_SetKaufmannRgnBitmap(b.get(), nullptr, c.radius, c.lower, c.upper, c.tolerance, 2, 3, 0, nullptr, 1, 0),
              VKIP_OK)
        << c.bits;
    // The order of the list is part of the check: ImageOp61 comes before ImageOp58. Radii 0 and 1
    // must produce no ImageOp61 call, and limits that span the whole depth, such as 0 to 4095 at
    // 12 bits, no ImageOp58 call.
    std::vector<vkiptest::RecordedCall> expected;
    if (c.radius > 1) expected.push_back({"ImageOp61", {c.radius}});
    if (!c.window.empty()) expected.push_back({"ImageOp58", c.window});
    EXPECT_EQ(pix.Calls(), expected) << c.bits << ": " << vkiptest::Describe(pix.Calls());
    ASSERT_EQ(wand.calls.size(), 1u);
    // The packed tolerance is expected twice, once for each direction from the seed's colour,
    // after the seed's x and y.
    EXPECT_EQ(wand.calls[0], (std::vector<int>{2, 3, static_cast<int>(c.packed), static_cast<int>(c.packed), 1}))
        << c.bits;
  }
}

TEST(KaufmannRegion, Refusals) {
  auto b = MakeBitmap(10, 10, 8);
  // On the 10 x 10 bitmap this point lies outside in both directions, so the call that takes the
  // seed by pointer must refuse it just as the other one refuses x = 10.
  const POINT seed{40, 25};
  struct Case { int lower, upper, tolerance, x; uint32_t flags; int code; } cases[] = {
      {10, 11, 5, 1, 0, VKIP_ERR_PARAM},  {0, 255, -1, 1, 0, VKIP_ERR_PARAM}, {0, 255, 256, 1, 0, VKIP_ERR_PARAM},
      {0, 256, 5, 1, 0, VKIP_ERR_PARAM},  {0, 255, 5, 1, 1, VKIP_ERR_PARAM},  {0, 255, 5, 10, 0, VKIP_ERR_PARAM},
      {-50, 255, 255, 1, 0, VKIP_OK},
  };
  // The last case marks the accepted edge: a negative lower limit and a tolerance of 255 pass,
  // while an upper limit or a tolerance of 256 does not.
  for (const Case& c : cases)
    EXPECT_EQ(V_SetKaufmannRgnBitmap(b.get(), nullptr, 0, c.lower, c.upper, c.tolerance, c.x, 1, 0, nullptr, 1, c.flags),
              c.code)
        << c.lower << " " << c.upper << " " << c.tolerance << " " << c.x;
  EXPECT_EQ(V_SetKaufmannRgnBitmap2(b.get(), nullptr, 0, 0, 255, 5, &seed, 0, nullptr, 1, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_SetKaufmannRgnBitmap2(b.get(), nullptr, 0, 0, 255, 5, nullptr, 0, nullptr, 1, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_SetKaufmannRgnBitmap(nullptr, nullptr, 0, 0, 255, 5, 1, 1, 0, nullptr, 1, 0), VKIP_ERR_NULL);
}

TEST(KaufmannRegion, CombinesAndHandsOverTheCopy) {
  // A bright 4 x 3 block on a dark page; the bitmap has a 2 x 2 region
  // elsewhere.
  auto make = [] {
    // The block covers columns 8 to 11 and rows 2 to 4, 12 pixels in all. The earlier region of 4
    // pixels does not touch it, so the areas of the two add up exactly.
    auto b = MakeBitmap(16, 12, 24, [](int x, int y) -> uint64_t { return x >= 8 && x < 12 && y >= 2 && y < 5 ? 0xC8C8C8 : 0x101010; });
    SetRegionRect(b.get(), 0, 10, 2, 2);
    return b;
  };
  // Mode 1 replaces the earlier region and mode 4 adds to it, which gives 12 or 12 + 4 = 16
  // pixels.
  for (int mode : {1, 4}) {
    auto b = make();
    const uint32_t before = b->stateFlags;
    uint32_t area = 0;
    BitmapHolder grey;
    // The output record is empty apart from its size; the call itself has to supply the image.
    grey->recordSize = VKIP_BITMAP_RECORD_SIZE;
    ASSERT_EQ(V_SetKaufmannRgnBitmap(b.get(), grey.get(), 0, 0, 255, 10, 9, 3, 1, &area, mode, 0), VKIP_OK);
    EXPECT_EQ(area, mode == 1 ? 12u : 16u) << mode;
    // Row 10, column 0 belongs to the earlier region only, so this tells replacing from adding
    // independently of the area.
    EXPECT_EQ(IsPointInImageRegion(b.get(), 10, 0) != 0, mode != 1);
    EXPECT_EQ(b->stateFlags, before);
    EXPECT_EQ(PixelValue(*b, 9, 3), 0xC8C8C8u);  // samples untouched
    EXPECT_EQ(grey->bitDepth, 8);
    EXPECT_EQ(PixelValue(*grey, 9, 3), 0xC8u);
    // The grey copy carries the bare result of the grow, 12 pixels in both modes, not the
    // combination with the earlier region.
    EXPECT_EQ(Count(RegionMask(grey.get())), 12u);
  }
  // The seed by pointer is the same call.
  auto a = make(), c = make();
  // The two calls use a radius above 1 and limits narrower than the full range, so that the
  // preparation steps run in both and would show any difference.
  const POINT seed{9, 3};
  uint32_t areaA = 0, areaC = 0;
  ASSERT_EQ(V_SetKaufmannRgnBitmap(a.get(), nullptr, 3, 5, 250, 40, 9, 3, 0, &areaA, 4, 0), VKIP_OK);
  ASSERT_EQ(V_SetKaufmannRgnBitmap2(c.get(), nullptr, 3, 5, 250, 40, &seed, 0, &areaC, 4, 0), VKIP_OK);
  EXPECT_EQ(RegionMask(a.get()), RegionMask(c.get()));
  EXPECT_EQ(areaA, areaC);
}

// ------------------------------------------------------------ magic wand

TEST(MagicWand, MatchesConnectedThresholdOnSmallValueNoise) {
  // Values 0..4 at random: components of every shape, holes and spirals.
  uint32_t s = 12345;
  // A linear congruential generator with a fixed start makes the image repeatable. The value is
  // taken from bit 16 upwards because the low bits of such a generator repeat after very short
  // cycles.
  auto b = MakeBitmap(37, 29, 8, [&](int, int) -> uint64_t { s = s * 1103515245u + 12345u; return (s >> 16) % 5; });
  // Tolerance 3 lets values differ by up to 2 from the seed, which joins much of a 0 to 4 image,
  // while 0 and 1 keep single-valued components. The seeds include the first pixel and the last
  // one of the 37 x 29 image.
  for (int tolerance : {0, 1, 2, 3})
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {18, 14}, {36, 28}, {5, 20}})
      ExpectSameMask(WandOnce(b.get(), x, y, tolerance), ConnectedThreshold(*b, x, y, tolerance),
                     std::to_string(tolerance) + " at " + std::to_string(x) + "," + std::to_string(y));
}

TEST(MagicWand, MatchesConnectedThresholdOnTheBrainSlice) {
  VKIP_REQUIRE_CORPUS(path, "itk/BrainProtonDensitySlice.png");
  BitmapHolder b;
  ASSERT_TRUE(vkiptest::LoadImage(path, b.get()));
  // The reference compares stored samples, while the wand compares grey levels at this depth. The
  // two agree only for 8-bit images whose palette is the plain grey ramp.
  ASSERT_EQ(b->bitDepth, 8);
  for (int tolerance : {1, 10, 30})
    for (auto [x, y] : std::vector<std::pair<int, int>>{{60, 116}, {81, 112}, {107, 69}})
      ExpectSameMask(WandOnce(b.get(), x, y, tolerance), ConnectedThreshold(*b, x, y, tolerance),
                     std::to_string(tolerance) + " at " + std::to_string(x) + "," + std::to_string(y));
}

TEST(MagicWand, ColourDepthsAndBounds) {
  // Inclusive bounds: |S - C| < tolerance per channel.
  auto colour = MakeBitmap(4, 1, 24, [](int x, int) -> uint64_t { return 0x646464 + 0x010000 * x * 3; });
  // The pixels hold 100, 103, 106 and 109 in one channel. 106 is only 3 away from its neighbour
  // but 6 away from the seed, so this also shows that each pixel is compared with the seed and not
  // with the pixel before it.
  EXPECT_EQ(Count(WandOnce(colour.get(), 0, 0, 4)), 2u);   // red 100, 103 pass; 106 does not
  // At tolerance 3 the difference of 3 is no longer below the limit, so only the seed is left.
  EXPECT_EQ(Count(WandOnce(colour.get(), 0, 0, 3)), 1u);
  // 1 bit: exact colour whatever the tolerance.
  auto bits = MakeBitmap(5, 1, 1, [](int x, int) -> uint64_t { return x == 2 ? 1 : 0; });
  // Pixels 3 and 4 have the seed's colour too, but pixel 2 cuts them off, which leaves 2.
  EXPECT_EQ(Count(WandOnce(bits.get(), 0, 0, 255)), 2u);
}

TEST(MagicWand, EngineAcrossCalls) {
  // Two dark blocks separated by a bright column.
  auto b = MakeBitmap(9, 6, 8, [](int x, int) -> uint64_t { return x == 4 ? 200 : 10; });
  FastMagicWandEngine* e = nullptr;
  ASSERT_EQ(V_StartFastMagicWandEngine(&e, b.get(), 0), VKIP_OK);
  ObjectInfo left{}, right{}, again{}, corner{};
  ASSERT_EQ(V_FastMagicWand(e, 5, 0, 0, &left, 0), VKIP_OK);
  // The column at x = 4 holds 200 and stops the fill, so the inclusive box ends at column 3 and
  // spans all six rows.
  EXPECT_EQ((std::vector<int>{left.left, left.top, left.right, left.bottom}), (std::vector<int>{0, 0, 3, 5}));
  ASSERT_EQ(V_FastMagicWand(e, 5, 8, 5, &right, 0), VKIP_OK);  // last row and column
  EXPECT_EQ((std::vector<int>{right.left, right.top, right.right, right.bottom}), (std::vector<int>{5, 0, 8, 5}));
  ASSERT_EQ(V_FastMagicWand(e, 5, 1, 1, &again, 0), VKIP_OK);
  // The pixel at (1, 1) already belongs to the left object, and so do its neighbours. The call
  // still succeeds, but its object is the seed alone.
  EXPECT_EQ(Count(InfoMask(again, 9, 6)), 1u);
  // Coordinates run to 8 and 5 on this 9 x 6 image, so 9 is the first column that is refused.
  EXPECT_EQ(V_FastMagicWand(e, 5, 9, 0, &corner, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_FastMagicWand(e, 5, 0, -1, &corner, 0), VKIP_ERR_PARAM);
  // Releasing a result twice must work: the first call clears the pointer, and the second finds
  // nothing left to free and still reports success.
  for (ObjectInfo* i : {&left, &right, &again}) {
    EXPECT_EQ(V_DeleteObjectInfo(i, 0), VKIP_OK);
    EXPECT_EQ(i->columns, nullptr);
    EXPECT_EQ(V_DeleteObjectInfo(i, 0), VKIP_OK);
  }
  EXPECT_EQ(V_EndFastMagicWandEngine(e, 0), VKIP_OK);
  EXPECT_EQ(V_EndFastMagicWandEngine(nullptr, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_FastMagicWand(nullptr, 5, 0, 0, &corner, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_StartFastMagicWandEngine(&e, nullptr, 0), VKIP_ERR_NOBITMAP);
}

// A plain flood fill with the engine's memory: the object is the seed and
// every pixel 4-connected to it through free pixels, those that no earlier
// object took and whose colour passes the wand's test against the seed's.
// A seed an earlier object took grows along its column first: when a pixel
// above or below it is free, its left and right neighbours join only through
// other pixels of the object.
class FloodFillOracle {
 public:
  explicit FloodFillOracle(const BitmapRecord& b)
      : b_(b), w_(b.pixelWidth), h_(b.pixelHeight), taken_(static_cast<size_t>(w_) * h_, 0) {}

  // Returns the new object and adds it to the engine-like memory, so calls must come in the same
  // order, and as often, as those on the engine it is compared with.
  Mask Grow(int x0, int y0, int tolerance) {
    Mask m(h_, std::vector<uint8_t>(w_, 0));
    const COLORREF seed = ReadPixelColor(&b_, y0, x0);
    // A pixel is free when it is inside the image, not yet in this object, not taken earlier, and
    // close enough to the seed's colour. The range tests come first and protect the two lookups.
    auto free = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < w_ && y < h_ && !m[y][x] && !taken_[static_cast<size_t>(y) * w_ + x] &&
             Passes(seed, ReadPixelColor(&b_, y, x), tolerance);
    };
    // This is decided once, before anything is filled, because the fill itself changes which
    // pixels are free. A taken seed with no free pixel above or below spreads to all four sides as
    // usual.
    const bool columnFirst = taken_[static_cast<size_t>(y0) * w_ + x0] && (free(x0, y0 - 1) || free(x0, y0 + 1));
    std::vector<std::pair<int, int>> stack{{x0, y0}};
    m[y0][x0] = 1;
    while (!stack.empty()) {
      auto [x, y] = stack.back();
      stack.pop_back();
      // The vertical neighbours come first in the tables so that a limit of two on the loop below
      // leaves out exactly the left and right ones.
      const int nx[4] = {x, x, x + 1, x - 1}, ny[4] = {y + 1, y - 1, y, y};
      // Only the seed is restricted. Its side neighbours can still join later, when the fill
      // reaches them from another pixel.
      const int sides = columnFirst && x == x0 && y == y0 ? 2 : 4;
      for (int i = 0; i < sides; ++i) {
        if (!free(nx[i], ny[i])) continue;
        m[ny[i]][nx[i]] = 1;
        stack.push_back({nx[i], ny[i]});
      }
    }
    // The memory is updated after the fill has ended, with an OR so that pixels of earlier objects
    // stay taken.
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) taken_[static_cast<size_t>(y) * w_ + x] |= m[y][x];
    return m;
  }

 private:
  // The equality test is needed for tolerance 0, where no difference is below the limit and even
  // the seed's own colour would fail.
  static bool Near(int s, int c, int tolerance) { return s == c || std::abs(s - c) < tolerance; }
  // The weights 2, 5 and 1 add up to 8, and the 4 rounds the division. A grey colour keeps its
  // level: 100 in each channel gives (800 + 4) >> 3 = 100.
  static int Grey(COLORREF c) { return (2 * (c & 0xFF) + 5 * ((c >> 8) & 0xFF) + ((c >> 16) & 0xFF) + 4) >> 3; }
  // The depth picks the test: grey distance at 8 bits, each channel separately at 24 and 32, and
  // exact equality at the others, where the tolerance has no effect.
  bool Passes(COLORREF s, COLORREF c, int tolerance) const {
    if (b_.bitDepth == 8) return Near(Grey(s), Grey(c), tolerance);
    if (b_.bitDepth != 24 && b_.bitDepth != 32) return s == c;
    for (int shift = 0; shift <= 16; shift += 8)
      if (!Near((s >> shift) & 0xFF, (c >> shift) & 0xFF, tolerance)) return false;
    return true;
  }
  const BitmapRecord& b_;
  int w_, h_;
  // Stored row by row. It has to be declared after w_ and h_, since members are initialised in
  // declaration order and its size is computed from them.
  std::vector<uint8_t> taken_;
};

TEST(MagicWand, MatchesAFloodFillAcrossCallsOnRandomImages) {
  // Few distinct values, so objects of every shape (holes, spirals, combs),
  // and many seeds on one engine, most of them inside earlier objects. A
  // palette out of grey order makes the passing samples no interval.
  struct Case {
    // Pixels take the values 0 to values - 1, and the tolerances run from 0 to maxTolerance. The
    // 64 x 1 and 1 x 50 images leave the fill without vertical or without horizontal neighbours.
    int w, h, bits, values, maxTolerance;
    bool shuffledPalette;
  };
  for (const Case& c : {Case{37, 29, 8, 5, 3, false}, Case{64, 1, 8, 3, 2, false}, Case{1, 50, 8, 3, 2, false},
                        Case{120, 90, 8, 24, 12, false}, Case{130, 40, 8, 24, 6, true}, Case{41, 33, 24, 3, 2, false},
                        Case{30, 30, 32, 3, 2, false}, Case{53, 31, 1, 2, 255, false}, Case{29, 23, 4, 3, 9, false}}) {
    // Each case starts the generator from its own dimensions and depth, so changing or removing
    // one case leaves the images and seeds of the others as they are.
    uint32_t s = static_cast<uint32_t>(c.w * 7919 + c.h * 31 + c.bits);
    auto next = [&] { s = s * 1103515245u + 12345u; return s >> 8; };
    auto b = MakeBitmap(c.w, c.h, c.bits, [&](int, int) -> uint64_t {
      if (c.bits == 24 || c.bits == 32)
        return (next() % c.values) * 40 + ((next() % c.values) * 40 << 8) + ((next() % c.values) * 40 << 16);
      return next() % c.values;
    });
    if (c.shuffledPalette) {
      // The loop below writes 256 entries, so the test stops here if the palette is smaller.
      ASSERT_EQ(b->paletteCount, 256u);
      for (int v = 0; v < 256; ++v) {
        // Samples 0, 1, 2 and 3 become the greys 5, 4, 7 and 6. With a seed of sample 0 and
        // tolerance 2 the greys 4 to 6 pass, which are the samples 0, 1 and 3 but not 2.
        const auto g = static_cast<BYTE>(v ^ 5);
        b->paletteEntries[v] = RGBQUAD{g, g, g, 0};
      }
    }
    FastMagicWandEngine* e = nullptr;
    ASSERT_EQ(V_StartFastMagicWandEngine(&e, b.get(), 0), VKIP_OK);
    // Engine and reference both start without memory after the palette is final, and then see the
    // same 40 seeds in the same order.
    FloodFillOracle oracle(*b);
    for (int call = 0; call < 40; ++call) {
      const int x = static_cast<int>(next() % c.w), y = static_cast<int>(next() % c.h);
      // Channels at 24 and 32 bits are multiples of 40, so the tolerance is scaled to match. A
      // tolerance of 40 still means equality, because a difference of 40 is not below it, and 80
      // admits one step.
      const int tolerance = static_cast<int>(next() % (c.maxTolerance + 1)) * (c.bits == 24 || c.bits == 32 ? 40 : 1);
      const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits) +
                               " call " + std::to_string(call) + " tolerance " + std::to_string(tolerance);
      const Mask want = oracle.Grow(x, y, tolerance);
      ObjectInfo info{};
      ASSERT_EQ(V_FastMagicWand(e, tolerance, x, y, &info, 0), VKIP_OK) << what;
      // The bounds are the object's box, and the columns hold only 0 and 1.
      int left = c.w, top = c.h, right = -1, bottom = -1;
      // The box starts inverted and is narrowed by the wanted pixels. It cannot stay inverted,
      // because the seed is always part of the object.
      for (int yy = 0; yy < c.h; ++yy)
        for (int xx = 0; xx < c.w; ++xx)
          if (want[yy][xx]) left = std::min(left, xx), right = std::max(right, xx), top = std::min(top, yy),
                            bottom = std::max(bottom, yy);
      EXPECT_EQ((std::vector<int>{info.left, info.top, info.right, info.bottom}),
                (std::vector<int>{left, top, right, bottom}))
          << what;
      // The columns are indexed by the expected box from here on, so they are read only when the
      // reported box is the same. A wrong box has already been recorded as a failure.
      if (info.left == left && info.top == top && info.right == right && info.bottom == bottom) {
        bool binary = true;
        // The raw values are checked here because InfoMask turns anything nonzero into 1 and would
        // hide a stray value.
        for (int xx = left; xx <= right; ++xx)
          for (int yy = top; yy <= bottom; ++yy) binary &= info.columns[xx - left][yy - top] <= 1;
        EXPECT_TRUE(binary) << what;
        ExpectSameMask(InfoMask(info, c.w, c.h), want, what);
      }
      V_DeleteObjectInfo(&info, 0);
    }
    V_EndFastMagicWandEngine(e, 0);
  }
}

// ------------------------------------------------------------ object counter

struct Found {
  std::vector<std::vector<int>> boxes;
  // Collects one inclusive box per reported object through the user pointer. The test only
  // requires that the columns are handed over and does not look into them.
  static int VKAPI Add(int32_t l, int32_t t, int32_t r, int32_t b, uint32_t** columns, void* user) {
    EXPECT_NE(columns, nullptr);
    static_cast<Found*>(user)->boxes.push_back({l, t, r, b});
    return 1;
  }
};

BitmapHolder ThreeBlobs() {
  // White page, black blobs of 6 x 6 at (2, 2), 5 x 5 at (12, 3), 1 x 1 at (20, 10).
  return MakeBitmap(24, 14, 1, [](int x, int y) -> uint64_t {
    const bool ink = (x >= 2 && x < 8 && y >= 2 && y < 8) || (x >= 12 && x < 17 && y >= 3 && y < 8) || (x == 20 && y == 10);
    return ink ? 0 : 1;
  });
}

TEST(ObjectCounter, ReportsEveryObjectCountsTheLargeOnes) {
  auto b = ThreeBlobs();
  Found f;
  int32_t count = -1;
  ASSERT_EQ(V_ObjectCounter(b.get(), &count, &Found::Add, &f, 0), VKIP_OK);
  // All three blobs are reported, but only the 6 x 6 one is counted. The 5 x 5 blob and the single
  // pixel fall below the size that counts.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(f.boxes, (std::vector<std::vector<int>>{{2, 2, 7, 7}, {12, 3, 16, 7}, {20, 10, 20, 10}}));
  // Inside a region: coordinates relative to its box, objects outside it gone.
  SetRegionRect(b.get(), 10, 1, 12, 12);
  Found g;
  ASSERT_EQ(V_ObjectCounter(b.get(), &count, &Found::Add, &g, 0), VKIP_OK);
  EXPECT_EQ(count, 0);
  // The region starts at (10, 1), so the blob at (12, 3) is reported at (2, 2) and the pixel at
  // (20, 10) at (10, 9). The 6 x 6 blob ends at column 7, left of the region, which is why the
  // count drops to 0.
  EXPECT_EQ(g.boxes, (std::vector<std::vector<int>>{{2, 2, 6, 6}, {10, 9, 10, 9}}));
  auto grey = MakeBitmap(8, 8, 8);
  // A recognisable value shows that a refused call leaves the caller's count alone.
  count = 7;
  EXPECT_EQ(V_ObjectCounter(grey.get(), &count, nullptr, nullptr, 0), VKIP_ERR_DEPTH);
  EXPECT_EQ(count, 7);
}

// ------------------------------------------------------------ shrink wrap

TEST(ShrinkWrap, CutsTheObjectToTheShape) {
  // A dark 10 x 10 square at (5, 5) on a bright page.
  auto make = [] {
    return MakeBitmap(30, 24, 8, [](int x, int y) -> uint64_t { return x >= 5 && x < 15 && y >= 5 && y < 15 ? 20 : 220; });
  };
  auto rect = make();
  // The flags combine a shape, 0x8 for the rectangle or 0x10 for the ellipse, with the combine
  // mode in the low bits.
  ASSERT_EQ(V_ShrinkWrapTool(rect.get(), 30, 10, 10, 3, 0x8 | 1), VKIP_OK);
  Mask m = RegionMask(rect.get());
  EXPECT_EQ(Count(m), 36u);  // the square's part in [7, 13) x [7, 13)
  EXPECT_TRUE(m[7][7] && m[12][12] && !m[6][7] && !m[13][12]);
  auto ellipse = make();
  ASSERT_EQ(V_ShrinkWrapTool(ellipse.get(), 30, 10, 10, 4, 0x10 | 1), VKIP_OK);
  Mask e = RegionMask(ellipse.get());
  // The pixel (6, 6) is the corner of the 8 x 8 box around the ellipse. It belongs to the dark
  // square, so only the shape can have removed it, and for the same reason the area must stay
  // below 64.
  EXPECT_TRUE(e[10][10] && e[10][7] && !e[6][6]);
  EXPECT_LT(Count(e), 64u);
  // The whole object when the shape holds it.
  auto whole = make();
  // Radius 12 around (10, 10) reaches past the image's left and top edges, so this also covers a
  // shape that is partly outside the bitmap.
  ASSERT_EQ(V_ShrinkWrapTool(whole.get(), 30, 10, 10, 12, 0x8 | 1), VKIP_OK);
  EXPECT_EQ(Count(RegionMask(whole.get())), 100u);
}

TEST(ShrinkWrap, CombineModes) {
  auto make = [] { return MakeBitmap(30, 24, 8, [](int x, int y) -> uint64_t { return x >= 5 && x < 15 && y >= 5 && y < 15 ? 20 : 220; }); };
  // Adding to the earlier 2 x 2 region gives 100 + 4. Mode 4 without an earlier region must give
  // the object alone, the same as mode 1.
  struct Case { bool earlier; int mode; size_t area; bool keepsEarlier; } cases[] = {
      {true, 1, 100, false}, {true, 4, 104, true}, {false, 4, 100, false}, {false, 1, 100, false}};
  for (const Case& c : cases) {
    auto b = make();
    // Column 25 lies beyond the shape's reach around x = 10, so the earlier region cannot overlap
    // the new one.
    if (c.earlier) SetRegionRect(b.get(), 25, 20, 2, 2);
    ASSERT_EQ(V_ShrinkWrapTool(b.get(), 30, 10, 10, 12, 0x8 | c.mode), VKIP_OK);
    Mask m = RegionMask(b.get());
    EXPECT_EQ(Count(m), c.area) << c.earlier << " " << c.mode;
    EXPECT_EQ(m[20][25] != 0, c.keepsEarlier);
  }
}

TEST(ShrinkWrap, Refusals) {
  auto b = MakeBitmap(20, 10, 8);
  // The last valid pixel of the 20 x 10 bitmap is accepted, which pairs with the refused x = 20
  // and y = 10 in the table.
  const POINT last{19, 9};
  EXPECT_EQ(V_ShrinkWrapTool2(b.get(), 10, &last, 2, 0x8 | 1), VKIP_OK);
  struct Case { uint32_t threshold; int x, y, radius; uint32_t flags; } bad[] = {
      {10, 20, 0, 2, 0x9}, {10, 0, 10, 2, 0x9}, {10, -1, 0, 2, 0x9}, {256, 0, 0, 2, 0x9},
      {10, 0, 0, 0, 0x9},  {10, 0, 0, 23, 0x9}, {10, 0, 0, 2, 0x1},
  };
  // Each row breaks one rule while the rest of its arguments stay valid. The last row has a
  // combine mode but no shape bit.
  for (const Case& c : bad)
    EXPECT_EQ(V_ShrinkWrapTool(b.get(), c.threshold, c.x, c.y, c.radius, c.flags), VKIP_ERR_PARAM)
        << c.x << " " << c.y << " " << c.radius;
  EXPECT_EQ(V_ShrinkWrapTool2(b.get(), 10, nullptr, 2, 0x9), VKIP_ERR_NULL);
  EXPECT_EQ(V_ShrinkWrapTool(nullptr, 10, 0, 0, 2, 0x9), VKIP_ERR_NULL);
}

// ------------------------------------------------------------ seed segmentation

// A disc of radius 16 around (30, 26) with a soft edge and some noise,
// bright on a dark page or dark on a bright one.
BitmapHolder Disc(int bits, bool bright) {
  uint32_t s = 1;
  // The generator's state lives in the lambda, hence mutable, and starts at 1 for each disc, so
  // the three depths get the same noise pattern.
  return MakeBitmap(64, 52, bits, [=](int x, int y) mutable -> uint64_t {
    s = s * 1103515245u + 12345u;
    // A logistic edge: the step is 90 at distance 16, about 171 at distance 14 and about 9 at
    // distance 18, so the edge is some four pixels wide.
    const double step = 180 / (1 + std::exp((std::hypot(x - 30, y - 26) - 16) * 1.5));
    const int noise = static_cast<int>((s >> 16) % 20);
    const uint64_t v = static_cast<uint64_t>(bright ? 40 + step + noise : 220 - step - noise);
    // The values stay between 21 and 239, so they fit a byte, can be copied into three channels
    // without carrying over, and reach at most 47800 when multiplied by 200 for 16 bits.
    return bits == 24 ? v * 0x010101 : bits == 16 ? v * 200 : v;
  });
}

TEST(AutoSegment, FindsTheDisc) {
  // The disc spans columns 14 to 46 and rows 10 to 42, so the rectangle encloses it with a margin
  // of a few pixels.
  const RECT seed{10, 6, 52, 46};
  for (int bits : {8, 24, 16}) {
    auto b = Disc(bits, true);
    SetRegionRect(b.get(), 0, 0, 3, 3);
    const uint64_t sample = PixelValue(*b, 30, 26);
    ASSERT_EQ(V_AutoSegmentBitmap(b.get(), &seed, 0), VKIP_OK) << bits;
    EXPECT_EQ(b->bitDepth, bits);
    EXPECT_EQ(PixelValue(*b, 30, 26), sample);  // the samples come back as they were
    EXPECT_FALSE(IsPointInImageRegion(b.get(), 1, 1));  // the old region is replaced
    // Nothing beyond 1 px of the disc, its core wholly in, and most of the
    // rest: the fixed-rank threshold of the binarizer cuts some of the soft
    // edge's noise away.
    Mask m = RegionMask(b.get());
    // Pixels between 14.5 and 17.5 from the centre are left out of all the totals, since the soft
    // edge makes either answer acceptable there.
    int outside = 0, core = 0, inner = 0, missing = 0;
    for (int y = 0; y < b->pixelHeight; ++y)
      for (int x = 0; x < b->pixelWidth; ++x) {
        const double d = std::hypot(x - 30, y - 26);
        outside += d > 17.5 && m[y][x];
        core += d < 8 && !m[y][x];
        inner += d < 14.5;
        missing += d < 14.5 && !m[y][x];
      }
    EXPECT_EQ(outside, 0) << bits;
    EXPECT_EQ(core, 0) << bits;
    // Fewer than a fifth of the inner pixels may be missing; multiplying keeps the comparison in
    // integers.
    EXPECT_LT(missing * 5, inner) << bits;
  }
  // On a bright page (a mostly white border) the dark disc is segmented.
  auto dark = Disc(8, false);
  ASSERT_EQ(V_AutoSegmentBitmap(dark.get(), &seed, 0), VKIP_OK);
  // The centre must be in, while the two points below sit near opposite corners of the seed
  // rectangle, on the page. The row is given before the column.
  EXPECT_TRUE(IsPointInImageRegion(dark.get(), 26, 30));
  EXPECT_FALSE(IsPointInImageRegion(dark.get(), 7, 11));
  EXPECT_FALSE(IsPointInImageRegion(dark.get(), 44, 50));
}

// The segmentation done step by step on an 8-bit image, with the outline
// found column by column (each column scanned from the top, then from the
// bottom): the region it gives, in the bitmap's coordinates.
Mask StepByStepSegmentation(const BitmapRecord* b, const RECT& seed) {
  // Works on a cropped copy, so the caller's bitmap keeps its samples and its region. The seed's
  // right and bottom are exclusive: its size is right - left by bottom - top.
  BitmapHolder copy;
  EXPECT_EQ(CropImageCopy(copy.get(), b, VKIP_BITMAP_RECORD_SIZE, seed.left, seed.top, seed.right - seed.left,
                          seed.bottom - seed.top), VKIP_OK);
  // The crop may come with a region of the source; it is dropped so that the later steps start
  // from the whole crop.
  if (ImageHasRegion(copy.get())) ClearImageRegion(copy.get());
  BitmapRecord* c = copy.get();
  EXPECT_EQ(ChangeBitsPerPixel(c, c, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0), VKIP_OK);
  EXPECT_EQ(V_TissueEqualizeBitmap(c, 2), VKIP_OK);
  EXPECT_EQ(ImageOp102(c, 1000, 0, 0, 0), VKIP_OK);
  EXPECT_EQ(ImageOp97(c, 75, 0), VKIP_OK);
  EXPECT_EQ(V_AutoBinarizeBitmap(c, 0, 0x41), VKIP_OK);
  const int W = c->pixelWidth, H = c->pixelHeight;
  // The border votes on the background. Corner pixels are counted twice, once by the rows and once
  // by the columns.
  int dark = 0, light = 0;
  for (int x = 0; x < W; ++x)
    for (int y : {0, H - 1}) (ReadPixelColor(c, y, x) == 0 ? dark : light) += 1;
  for (int y = 0; y < H; ++y)
    for (int x : {0, W - 1}) (ReadPixelColor(c, y, x) == 0 ? dark : light) += 1;
  // A mostly black border makes white the object's colour; a mostly white one, or a tie, makes it
  // black. The XOR gives the other of the two colours.
  const COLORREF object = dark > light ? 0xFFFFFF : 0x000000, background = object ^ 0xFFFFFF;
  std::vector<POINT> outline;
  // The topmost object pixel of each column is collected from left to right and, further down, the
  // lowest one from right to left. The points therefore run once around the object and can serve
  // as a polygon. A column without object pixels adds none.
  for (int x = 0; x < W; ++x)
    for (int y = 0; y <= H - 2; ++y)
      if (ReadPixelColor(c, y, x) == object) {
        outline.push_back({x, y});
        break;
      }
  // This pass stops at row 1 as the first one stops at row H - 2, so an object pixel in the last
  // row is only found from below and one in the first row only from above.
  for (int x = W - 1; x >= 0; --x)
    for (int y = H - 1; y >= 1; --y)
      if (ReadPixelColor(c, y, x) == object) {
        outline.push_back({x, y});
        break;
      }
  if (SetImageRegionPolygon(c, nullptr, outline.data(), static_cast<int32_t>(outline.size()), 1,
                            VKP_COMBINE_OUTSIDE) != VKIP_OK && ImageHasRegion(c))
    ClearImageRegion(c);
  // The region is now the outside of the outline, so the fill paints over specks that lie around
  // the object and leaves the inside alone.
  EXPECT_EQ(FillImage(c, background), VKIP_OK);
  EXPECT_EQ(ClearImageRegion(c), VKIP_OK);
  // Selects by colour once the outside region is gone. Holes inside the outline keep the
  // background's colour and are not picked by this step.
  EXPECT_EQ(SetImageRegionColorRange(c, object, object, VKP_COMBINE_SET), VKIP_OK);
  EXPECT_EQ(ImageOp66(c), VKIP_OK);
  Mask m(b->pixelHeight, std::vector<uint8_t>(b->pixelWidth, 0));
  // Shifts the result back by the seed's corner. Pixels outside the seed rectangle keep the 0 they
  // were created with.
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) m[y + seed.top][x + seed.left] = IsPointInImageRegion(c, y, x) ? 1 : 0;
  return m;
}

TEST(AutoSegment, RegionEqualsTheStepByStepSegmentation) {
  uint32_t s = 7;
  // Gives 0 to 39. The fills scale it to 0 to 19, 0 to 9 or 0 to 78, and the largest sum, 170 + 78
  // = 248, still fits 8 bits. The state runs on from case to case, so the images depend on the
  // order of the table.
  auto noise = [&s] {
    s = s * 1103515245u + 12345u;
    return static_cast<int>((s >> 16) % 40);
  };
  struct Case {
    const char* name;
    int w, h;
    RECT seed;
    std::function<uint64_t(int, int)> fill;
  } cases[] = {
      {"bright disc", 64, 52, {10, 6, 52, 46}, [&](int x, int y) -> uint64_t {
         return 40 + (std::hypot(x - 30, y - 26) < 16 ? 160 : 0) + noise() / 2;
       }},
      {"dark ring cut by the seed's edges", 70, 60, {3, 2, 60, 55}, [&](int x, int y) -> uint64_t {
         // The ring reaches 22 pixels from (20, 45), past the seed's left edge at 3 and its bottom
         // at 55, so the object touches the border that votes on the background.
         const double d = std::hypot(x - 20, y - 45);
         return (d > 8 && d < 22 ? 30 : 210) + noise() / 4;
       }},
      {"two blobs and loud noise", 80, 40, {0, 0, 79, 39}, [&](int x, int y) -> uint64_t {
         const bool in = std::hypot(x - 15, y - 10) < 7 || (x > 50 && x < 70 && y > 20);
         return (in ? 170 : 60) + noise() * 2;
       }},
  };
  for (const Case& c : cases) {
    auto b = MakeBitmap(c.w, c.h, 8, [&](int x, int y) { return c.fill(x, y); });
    // The reference is computed first, because the call under test replaces the bitmap's region.
    const Mask expected = StepByStepSegmentation(b.get(), c.seed);
    ASSERT_EQ(V_AutoSegmentBitmap(b.get(), &c.seed, 0), VKIP_OK) << c.name;
    // Guards against a comparison that passes because both masks are empty.
    EXPECT_GT(Count(expected), 0u) << c.name;
    EXPECT_EQ(RegionMask(b.get()), expected) << c.name;
  }
}

TEST(AutoSegment, Refusals) {
  auto b = MakeBitmap(20, 16, 8);
  struct Case { RECT r; int code; } cases[] = {
      {{0, 0, 20, 10}, VKIP_ERR_PARAM}, {{0, 0, 10, 16}, VKIP_ERR_PARAM}, {{-1, 0, 10, 10}, VKIP_ERR_PARAM},
      {{5, 5, 5, 10}, VKIP_ERR_PARAM},  {{5, 5, 10, 3}, VKIP_ERR_PARAM},
  };
  // On the 20 x 16 bitmap a right of 20 or a bottom of 16 is refused although these edges are
  // exclusive, so the last column and row cannot be part of a seed. Empty and inverted rectangles
  // are refused as well.
  for (const Case& c : cases) EXPECT_EQ(V_AutoSegmentBitmap(b.get(), &c.r, 0), c.code) << c.r.left << " " << c.r.right;
  const RECT ok{0, 0, 19, 15};
  EXPECT_EQ(V_AutoSegmentBitmap(b.get(), nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_AutoSegmentBitmap(nullptr, &ok, 0), VKIP_ERR_NULL);
  // The record has a valid size and dimensions but no pixel memory, which must be reported as such
  // and not as a bad rectangle.
  BitmapRecord empty{};
  empty.recordSize = VKIP_BITMAP_RECORD_SIZE;
  empty.pixelWidth = 20;
  empty.pixelHeight = 16;
  EXPECT_EQ(V_AutoSegmentBitmap(&empty, &ok, 0), VKIP_ERR_NOTALLOC);
}

// ------------------------------------------------------------ bad inputs and faults

TEST(RegionTools, BadInputsAndFaults) {
  // Builds the input for both checks below and passes the creation code on, so that a failed
  // allocation while the bitmap is being made is reported rather than filled with data.
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 24, 20, bits,
                              vkiptest::DefaultOrder(bits), nullptr, 1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 7);
    return r;
  };
  const RECT seed{2, 2, 20, 18};
  struct Export {
    const char* name;
    vkiptest::ExportCall call;
    vkiptest::BadInputCodes codes;
  };
  // An order32 of 0 leaves that field at its default, and an empty flags value means that no code
  // for reserved flags is expected. The functions differ in these answers, so each export brings
  // its own set.
  auto codes = [](int bits, int null, int notAlloc, int size, int order32, std::optional<int> flags) {
    vkiptest::BadInputCodes c;
    c.bits = bits;
    c.nullBitmap = null;
    c.notAllocated = notAlloc;
    c.wrongRecordSize = size;
    if (order32) c.order32 = order32;
    c.reservedFlags = flags;
    return c;
  };
  const Export exports[] = {
      {"kaufmann",
       [](const vkiptest::CallInput& in) {
         return V_SetKaufmannRgnBitmap(in.bitmap, nullptr, 2, 10, 200, 20, 3, 3, 1, nullptr, 1, in.flags);
       },
       codes(8, VKIP_ERR_NULL, VKIP_ERR_NOTALLOC, VKIP_ERR_SIZE, VKIP_ERR_ORDER32, VKIP_ERR_PARAM)},
      {"shrink wrap",
       [](const vkiptest::CallInput& in) { return V_ShrinkWrapTool(in.bitmap, 20, 5, 5, 4, 0x9 | in.flags); },
       codes(8, VKIP_ERR_NULL, VKIP_ERR_NOBITMAP, VKIP_ERR_SIZE, 0, std::nullopt)},
      {"counter",
       [](const vkiptest::CallInput& in) {
         int32_t count = 0;
         return V_ObjectCounter(in.bitmap, &count, nullptr, nullptr, in.flags);
       },
       codes(1, VKIP_ERR_NULL, VKIP_ERR_NOBITMAP, VKIP_ERR_SIZE, 0, std::nullopt)},
      {"auto segment",
       [&seed](const vkiptest::CallInput& in) { return V_AutoSegmentBitmap(in.bitmap, &seed, in.flags); },
       codes(24, VKIP_ERR_NULL, VKIP_ERR_NOTALLOC, VKIP_ERR_SIZE, VKIP_ERR_ORDER32, std::nullopt)},
  };
  for (const Export& e : exports) {
    // Both helpers answer with a text of what went wrong, so the empty string is the passing
    // result.
    EXPECT_EQ(vkiptest::CheckBadInputs(e.call, make, e.codes), "") << e.name;
    const int bits = e.codes.bits;
    const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, bits); },
                                           [&](BitmapRecord* b) { return e.call({b, 0, 0}); });
    EXPECT_EQ(r.failures, "") << e.name;
  }
  // The engine: every failing allocation of start and wand is answered and
  // leaves nothing behind.
  const auto r = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return make(out, 24); },
                                         [](BitmapRecord* b) {
                                           FastMagicWandEngine* e = nullptr;
                                           int rc = V_StartFastMagicWandEngine(&e, b, 0);
                                           // When the start fails there is no engine to end, so
                                           // the code is returned at once.
                                           if (rc != VKIP_OK) return rc;
                                           ObjectInfo info{};
                                           rc = V_FastMagicWand(e, 40, 3, 3, &info, 0);
                                           // Runs whether or not the wand succeeded, which is why
                                           // info starts zeroed. The return values of the clean-up
                                           // are ignored so that rc keeps the wand's own answer
                                           // for the sweep.
                                           V_DeleteObjectInfo(&info, 0);
                                           V_EndFastMagicWandEngine(e, 0);
                                           return rc;
                                         });
  EXPECT_EQ(r.failures, "");
}

}  // namespace
