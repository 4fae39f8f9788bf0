// Keystone, card and manual perspective correction: output sizes from the
// corners, the corner order, refusals of degenerate and crossing corners,
// the warped content, the copy of equal corners, the forward matrix,
// refusals, injected faults and a real photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_transform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// A smooth grey picture whose value tells where a pixel came from.
BitmapHolder Gradient(int w, int h, int bits = 8) {
  // The value rises by one for each 4-pixel step right or down and wraps at 256. Pixel (222, 142),
  // for example, holds 222 / 4 + 142 / 4 = 55 + 35 = 90. At 24 bits the two low bytes repeat that
  // value and the third holds its complement, here 165, so swapped channels would show.
  return MakeBitmap(w, h, bits, [bits](int x, int y) -> uint64_t {
    const uint64_t g = static_cast<uint64_t>((x / 4 + y / 4) % 256);
    return bits == 24 ? (g | (g << 8) | ((255 - g) << 16)) : g;
  });
}

// Owns the pixels that a warp hands back. The destructor looks at the allocated flag first, so a
// record left zeroed by a refused call is not passed to FreeImageData, and an ASSERT that leaves a
// test early still releases the picture.
struct Output {
  BitmapRecord rec{};
  ~Output() {
    if (rec.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&rec);
  }
};

// A side of 400 px gives 401 output pixels because both end corners are included. The card cases
// show that the card entry point sets its own proportions: a 300 x 200 view comes out 310 wide,
// not 301, while the short side still follows the corners as 200 + 1.
TEST(Keystone, OutputSizesFromTheCorners) {
  struct Case {
    const char* what;
    bool card;
    int32_t corners[8];
    int width, height;
  } cases[] = {
      {"upright 400 x 250 in 1000 x 800", false, {300, 275, 700, 275, 700, 525, 300, 525}, 401, 251},
      {"the same from the lower right", false, {700, 525, 300, 525, 300, 275, 700, 275}, 401, 251},
      {"card seen as 300 x 200", true, {100, 100, 400, 100, 400, 300, 100, 300}, 310, 201},
      {"card seen as 200 x 300", true, {100, 100, 300, 100, 300, 400, 100, 400}, 201, 310},
  };
  for (const Case& c : cases) {
    // The page is rebuilt for each case because the warps may convert the caller's bitmap in
    // place.
    BitmapHolder page = Gradient(1000, 800);
    Output out;
    const int r = c.card ? PerspectiveDeskewCard(page.get(), c.corners, &out.rec)
                         : V_Keystone(page.get(), c.corners, &out.rec);
    ASSERT_EQ(r, 1) << c.what;
    EXPECT_EQ(out.rec.pixelWidth, c.width) << c.what;
    EXPECT_EQ(out.rec.pixelHeight, c.height) << c.what;
  }
}

// The first run is the reference, and the other three starting corners must reproduce it byte for
// byte.
TEST(Keystone, StartingCornerDoesNotMatterAndContentIsTheQuadrilateral) {
  // A trapezoid, given from each of its four corners in turn.
  const int32_t base[8] = {220, 140, 780, 170, 820, 650, 180, 610};
  std::vector<std::vector<uint8_t>> first;
  for (int start = 0; start < 4; ++start) {
    // Rotates the list without changing its direction round the shape: start 1 gives (780, 170),
    // (820, 650), (180, 610), (220, 140).
    int32_t c[8];
    for (int k = 0; k < 4; ++k) {
      c[2 * k] = base[2 * ((start + k) % 4)];
      c[2 * k + 1] = base[2 * ((start + k) % 4) + 1];
    }
    BitmapHolder page = Gradient(1000, 800, 24);
    Output out;
    ASSERT_EQ(V_Keystone(page.get(), c, &out.rec), 1) << start;
    ASSERT_EQ(out.rec.bitDepth, 24);
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < out.rec.pixelHeight; ++y) rows.push_back(vkiptest::ReadRowBytes(&out.rec, y));
    // Pixel (222, 142) sits in the middle of the 4 x 4 block covering x 220 to 223 and y 140 to
    // 143. The exact comparison below therefore still holds when the map is off by less than a
    // pixel, since the interpolated neighbours share one value.
    if (start == 0) {
      first = rows;
      // The upper-left output pixel shows the upper-left corner.
      EXPECT_EQ(PixelValue(out.rec, 2, 2), PixelValue(*page, 222, 142));
    } else {
      EXPECT_EQ(rows, first) << "starting at corner " << start;
    }
  }
}

TEST(Keystone, AxisAlignedQuadrilateralCopiesItsArea) {
  BitmapHolder page = Gradient(1000, 800);
  const int32_t c[8] = {300, 275, 700, 275, 700, 525, 300, 525};
  Output out;
  ASSERT_EQ(V_Keystone(page.get(), c, &out.rec), 1);
  // W = 400 exactly and H a fraction above 250: x maps 1:1, y nearly.
  for (int y = 10; y < 240; y += 37)
    for (int x = 10; x < 390; x += 41) {
      // The quadrilateral starts at (300, 275), so output (x, y) must show the page at that
      // offset.
      const int want = static_cast<int>(PixelValue(*page, 300 + x, 275 + y));
      // The tolerance of one covers the vertical scale, which is not quite 1:1: a position between
      // two rows blends them, and the result may drop by one.
      EXPECT_NEAR(static_cast<int>(PixelValue(out.rec, x, y)), want, 1) << x << "," << y;
    }
  // Beyond the source border: black.
  const int32_t outside[8] = {900, 100, 1100, 100, 1100, 300, 900, 300};
  Output o2;
  // The page ends at x = 999 while this quadrilateral runs on to 1100, so about half of the output
  // has no source. The second column from the right would read near x = 1099.
  ASSERT_EQ(V_Keystone(page.get(), outside, &o2.rec), 1);
  EXPECT_EQ(PixelValue(o2.rec, o2.rec.pixelWidth - 2, 50), 0u);
}

// Two kinds of failure are kept apart. Corners that leave the equations without a solution return
// 0, whereas a shape or size that is refused returns -13. Callers that test for success must
// compare with 1, because 0 is not success here.
TEST(Keystone, DegenerateAndCrossingCornersAndBadArguments) {
  BitmapHolder page = Gradient(400, 300);
  struct Case {
    const char* what;
    int32_t corners[8];
    int code;
  } cases[] = {
      {"three on one line", {10, 10, 110, 10, 210, 10, 110, 110}, 0},
      {"two corners equal", {10, 10, 10, 10, 210, 200, 10, 200}, 0},
      {"crossing sides", {10, 10, 200, 200, 200, 10, 10, 200}, -13},
      {"folded inwards", {10, 10, 200, 10, 60, 60, 10, 200}, -13},
      {"far beyond any output size", {0, 0, 2000000, 0, 2000000, 1000, 0, 1000}, -13},
  };
  // Both entry points have to agree on the code for the same corners.
  for (const Case& c : cases)
    for (bool card : {false, true}) {
      Output out;
      const int r = card ? PerspectiveDeskewCard(page.get(), c.corners, &out.rec)
                         : V_Keystone(page.get(), c.corners, &out.rec);
      EXPECT_EQ(r, c.code) << c.what << (card ? " (card)" : "");
      // A failed call must not mark the record as allocated, or the destructor of Output would try
      // to free pixels that do not exist.
      EXPECT_FALSE(out.rec.stateFlags & VKB_STATE_ALLOCATED) << c.what;
    }
  const int32_t ok[8] = {10, 10, 200, 10, 200, 150, 10, 150};
  Output out;
  EXPECT_EQ(V_Keystone(page.get(), ok, nullptr), -13);
  EXPECT_EQ(V_Keystone(page.get(), nullptr, &out.rec), -13);
  // A null bitmap has its own code, unlike null corners or a null output, which share -13.
  EXPECT_EQ(V_Keystone(nullptr, ok, &out.rec), VKIP_ERR_NULL);
  PerspectiveCoefficients m;
  EXPECT_EQ(V_GetKeyStoneMatrix(0, 0, ok, nullptr), -13);
  EXPECT_EQ(V_GetKeyStoneMatrix(0, 0, nullptr, &m), -13);
  // The matrix function reports the three corners on one line with 0, just as the two warps do for
  // the same case.
  EXPECT_EQ(V_GetKeyStoneMatrix(0, 0, cases[0].corners, &m), 0);
}

// The change is made to the input, not to a private copy: a 16-bit or 1-bit page is 8-bit
// afterwards and a 32-bit page is 24-bit. The last case keeps its depth but still has its view
// code reset from 3 to 1. A caller that needs the original must copy it before the call.
TEST(Keystone, ConvertsTheCallersBitmapForGood) {
  struct Case {
    int bits, order, view, depthAfter;
  } cases[] = {{16, 2, 1, 8}, {1, 0, 4, 8}, {32, 1, 1, 24}, {24, 1, 3, 24}};
  const int32_t c[8] = {10, 10, 90, 10, 90, 60, 10, 60};
  for (const Case& k : cases) {
    vkiptest::BitmapSpec spec;
    spec.width = 100;
    spec.height = 80;
    spec.bits = k.bits;
    spec.order = k.order;
    // Masking with 1 keeps the values valid for the 1-bit case as well as for the deeper ones.
    BitmapHolder page = MakeBitmap(spec, [](int x, int y) -> uint64_t { return (x * 7 + y * 3) & 1; });
    page->viewCode = k.view;
    Output out;
    ASSERT_EQ(V_Keystone(page.get(), c, &out.rec), 1) << k.bits;
    EXPECT_EQ(page->bitDepth, k.depthAfter) << k.bits;
    EXPECT_EQ(page->viewCode, 1) << k.bits;
    EXPECT_EQ(out.rec.bitDepth, k.depthAfter) << k.bits;
  }
}

// The matrix goes from picture to card, the opposite of the coefficients that the warp functions
// take, which lead from a destination pixel back to the source. The size of a real card warp
// supplies the rectangle to compare with.
TEST(KeyStoneMatrix, CarriesTheCornersOntoTheCardRectangle) {
  // Given from the lower-left corner: the matrix orders them as the warp does.
  const int32_t c[8] = {95, 420, 120, 110, 560, 130, 540, 400};
  PerspectiveCoefficients m;
  ASSERT_EQ(V_GetKeyStoneMatrix(640, 480, c, &m), 1);
  BitmapHolder page = Gradient(640, 480);
  Output out;
  ASSERT_EQ(PerspectiveDeskewCard(page.get(), c, &out.rec), 1);
  // The corners land on the first and last pixel, so the far edge is the size less one: a width of
  // 310 would put the right corners at x = 309.
  const float W = static_cast<float>(out.rec.pixelWidth - 1), H = static_cast<float>(out.rec.pixelHeight - 1);
  // Follows the order of the corners above: lower left, upper left, upper right, lower right.
  const vkip::PointF want[4] = {{0, H}, {0, 0}, {W, 0}, {W, H}};
  for (int i = 0; i < 4; ++i) {
    const vkip::PointF p = vkip::ApplyPerspective(m.c, static_cast<float>(c[2 * i]), static_cast<float>(c[2 * i + 1]));
    EXPECT_NEAR(p.x, want[i].x, 1.0) << i;
    EXPECT_NEAR(p.y, want[i].y, 1.0) << i;
  }
  // A zone mapped through it lands inside the corrected picture.
  RECT zone = {200, 200, 300, 260};
  // The zone is rewritten in place, so the checks below read the mapped rectangle.
  V_MapTextZone2(&zone, &m);
  EXPECT_GT(zone.left, 0);
  EXPECT_LT(zone.right, out.rec.pixelWidth);
  EXPECT_LT(zone.left, zone.right);
}

// Builds the source and target corners from flat lists of x, y pairs. Each list must hold eight
// numbers, since the loop reads elements 0 to 7 without asking for the length.
ManualDeskewCorners Corners(std::initializer_list<int> src, std::initializer_list<int> dst) {
  ManualDeskewCorners c{};
  auto s = src.begin();
  auto d = dst.begin();
  for (int i = 0; i < 4; ++i) {
    c.source[i] = {s[2 * i], s[2 * i + 1]};
    c.target[i] = {d[2 * i], d[2 * i + 1]};
  }
  return c;
}

// When source and target corners agree, no resampling takes place, and a 16-bit page comes back as
// 16-bit with identical pixels. This differs from V_Keystone, which turns such a page into 8 bits.
TEST(ManualPerspectiveDeskew, EqualCornersGiveAnExactCopy) {
  vkiptest::BitmapSpec spec;
  spec.width = 64;
  spec.height = 48;
  spec.bits = 16;
  // The largest value is 63 * 1000 + 47 = 63047, which still fits in 16 bits, so no two pixels
  // collide through wrapping.
  BitmapHolder page = MakeBitmap(spec, [](int x, int y) -> uint64_t { return x * 1000 + y; });
  const ManualDeskewCorners c = Corners({5, 5, 50, 5, 50, 40, 5, 40}, {5, 5, 50, 5, 50, 40, 5, 40});
  BitmapRecord* out = nullptr;
  ASSERT_EQ(V_ManualPerspectiveDeskew(page.get(), &c, &out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(vkiptest::ComparePixels(*out, *page).same());
  EXPECT_EQ(page->bitDepth, 16);  // nothing converted
  // The result belongs to the caller and goes back through the matching free function.
  V_FreeManualPerspectiveDeskewBitmap(out);
  // Null has to be accepted here, because other tests release their result without checking
  // whether the call succeeded.
  V_FreeManualPerspectiveDeskewBitmap(nullptr);
  // The bitmap is tested first even then.
  EXPECT_EQ(V_ManualPerspectiveDeskew(nullptr, &c, &out), VKIP_ERR_NULL);
  // The variable still held the released pointer before the refused call, so null here proves that
  // the call overwrote it.
  EXPECT_EQ(out, nullptr);
}

// The output reaches from 0 to the largest target coordinate inclusive, which makes targets of 400
// and 200 a picture of 401 x 201.
TEST(ManualPerspectiveDeskew, WarpsTheSourceOntoTheTarget) {
  BitmapHolder page = Gradient(400, 300);
  // The source rectangle (100, 50)-(300, 250) doubled in width.
  const ManualDeskewCorners c = Corners({100, 50, 300, 50, 300, 250, 100, 250}, {0, 0, 400, 0, 400, 200, 0, 200});
  BitmapRecord* out = nullptr;
  ASSERT_EQ(V_ManualPerspectiveDeskew(page.get(), &c, &out), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->pixelWidth, 401);
  EXPECT_EQ(out->pixelHeight, 201);
  EXPECT_EQ(out->dpiX, page->dpiX);
  // The x values start at 6 and advance by 38, so they stay even and x / 2 is a whole source
  // pixel. Output (44, 28), for instance, comes from (122, 78), whose value is 30 + 19 = 49.
  for (int y = 5; y < 195; y += 23)
    for (int x = 6; x < 390; x += 38)
      EXPECT_NEAR(static_cast<int>(PixelValue(*out, x, y)), static_cast<int>(PixelValue(*page, 100 + x / 2, 50 + y)), 1)
          << x << "," << y;
  V_FreeManualPerspectiveDeskewBitmap(out);
}

TEST(ManualPerspectiveDeskew, Refusals) {
  BitmapHolder page = Gradient(200, 100);
  struct Case {
    const char* what;
    ManualDeskewCorners c;
    int code;
  } cases[] = {
      {"negative target", Corners({0, 0, 100, 0, 100, 80, 0, 80}, {-1, 0, 100, 0, 100, 80, 0, 80}), -13},
      {"enormous target", Corners({0, 0, 100, 0, 100, 80, 0, 80}, {0, 0, 900000, 0, 900000, 80, 0, 80}), -13},
      {"crossing source", Corners({0, 0, 100, 80, 100, 0, 0, 80}, {0, 0, 100, 0, 100, 80, 0, 80}), -13},
      {"collinear target", Corners({0, 0, 100, 0, 100, 80, 0, 80}, {0, 0, 50, 0, 100, 0, 0, 80}), 0},
  };
  for (const Case& k : cases) {
    // Starts from a non-null pointer that is never followed. If a refusal left the argument alone,
    // the null check below would fail.
    BitmapRecord* out = reinterpret_cast<BitmapRecord*>(&page);
    EXPECT_EQ(V_ManualPerspectiveDeskew(page.get(), &k.c, &out), k.code) << k.what;
    EXPECT_EQ(out, nullptr) << k.what;
  }
  BitmapRecord* out = nullptr;
  EXPECT_EQ(V_ManualPerspectiveDeskew(page.get(), nullptr, &out), -13);
  EXPECT_EQ(V_ManualPerspectiveDeskew(page.get(), &cases[0].c, nullptr), -13);
}

// These corners lie inside the 80 x 60 picture from MakeSmall and form a convex shape, so a call
// that is given a good bitmap gets as far as the warp.
const int32_t kSmallCorners[8] = {4, 3, 70, 6, 66, 50, 2, 44};
// The target has to differ from the source. Equal corners would take the plain copy and leave the
// warp's own allocations out of the fault sweep.
const ManualDeskewCorners kSmallManual = Corners({4, 3, 70, 6, 66, 50, 2, 44}, {0, 0, 60, 0, 60, 40, 0, 40});

// Makes the input for the bad-input checks and the fault sweep. A failed creation is passed on
// before any pixels are filled. The constant fill argument matters because FaultSweep compares the
// output of separate runs, which need the same picture.
int MakeSmall(BitmapRecord* out, int bits) {
  const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 80, 60, bits, vkiptest::DefaultOrder(bits), nullptr, 1,
                            nullptr, 0);
  if (r == VKIP_OK) vkiptest::FillRandom(out, 11);
  return r;
}

// CheckBadInputs answers with a text, and an empty one means that the codes matched. The lambdas
// release their result on success and on refusal alike, so an input that is accepted does not
// leak.
TEST(PerspectiveWarps, RefuseBadInputs) {
  vkiptest::BadInputCodes codes;
  codes.bits = 24;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  Output out;
                  return V_Keystone(in.bitmap, kSmallCorners, &out.rec);
                },
                MakeSmall, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  BitmapRecord* out = nullptr;
                  const int r = V_ManualPerspectiveDeskew(in.bitmap, &kSmallManual, &out);
                  V_FreeManualPerspectiveDeskewBitmap(out);
                  return r;
                },
                MakeSmall, codes),
            "");
}

// Every failure is reported and leaves nothing behind; a run that absorbs
// a fault must give the fault-free output.
TEST(PerspectiveWarps, FaultSweep) {
  for (int bits : {8, 24}) {
    auto make = [bits](BitmapRecord* out) { return MakeSmall(out, bits); };
    // Declared inside the loop so that each depth gets its own reference; rows of 8 and 24 bits
    // cannot match.
    std::vector<std::vector<uint8_t>> reference;
    // The first successful run stores its rows and later successful runs are compared with them.
    // Different pixels become -99999, which keeps a run that claims success with a damaged picture
    // from passing. A failing code is returned as it is, for the sweep to judge.
    auto keystone = [&](BitmapRecord* b) {
      Output out;
      const int r = V_Keystone(b, kSmallCorners, &out.rec);
      if (r != VKIP_OK) return r;
      std::vector<std::vector<uint8_t>> rows;
      for (int y = 0; y < out.rec.pixelHeight; ++y) rows.push_back(vkiptest::ReadRowBytes(&out.rec, y));
      if (reference.empty()) reference = rows;
      return rows == reference ? r : -99999;
    };
    const vkiptest::SweepReport k = vkiptest::RunFaultSweep(make, keystone);
    EXPECT_EQ(k.failures, "") << bits;
    // Without this check a sweep that met no allocation at all would pass with an empty failure
    // text.
    EXPECT_GT(k.allocPoints, 0);
    auto manual = [](BitmapRecord* b) {
      BitmapRecord* out = nullptr;
      const int r = V_ManualPerspectiveDeskew(b, &kSmallManual, &out);
      // Released before returning whatever the code is; after a failure the pointer is null and
      // the call does nothing.
      V_FreeManualPerspectiveDeskewBitmap(out);
      return r;
    };
    const vkiptest::SweepReport m = vkiptest::RunFaultSweep(make, manual);
    EXPECT_EQ(m.failures, "") << bits;
    EXPECT_GT(m.allocPoints, 0);
  }
}

}  // namespace

namespace {

// Darkness of every column (or row) of a picture, less its moving average
// over 21 columns so that the lighting's slope drops out.
std::vector<double> LineProfile(const BitmapRecord* b, bool columns) {
  const int n = columns ? b->pixelWidth : b->pixelHeight;
  std::vector<double> sum(static_cast<size_t>(n), 0.0);
  const int bpp = b->bitDepth / 8;
  for (int y = 0; y < b->pixelHeight; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, y);
    for (int x = 0; x < b->pixelWidth; ++x) {
      int grey = 0;
      for (int k = 0; k < bpp; ++k) grey += row[static_cast<size_t>(x) * bpp + k];
      sum[static_cast<size_t>(columns ? x : y)] += 255.0 - grey / static_cast<double>(bpp);
    }
  }
  std::vector<double> out(sum.size());
  for (int i = 0; i < n; ++i) {
    double m = 0;
    int c = 0;
    // The window shrinks at both ends, and c counts what it really held: at i = 0 it covers
    // entries 0 to 10, so the sum is divided by 11, not 21.
    for (int j = std::max(0, i - 10); j <= std::min(n - 1, i + 10); ++j, ++c) m += sum[static_cast<size_t>(j)];
    out[static_cast<size_t>(i)] = sum[static_cast<size_t>(i)] - m / c;
  }
  return out;
}

// The strongest line near each of the ten positions of an evenly ruled 9 x 9
// grid spanning the profile, and its distance from even spacing between the
// outer two.
double WorstGridLineOffset(const std::vector<double>& profile) {
  const double n = static_cast<double>(profile.size());
  const double step = (n - 1) / 9.0;
  std::vector<double> found;
  for (int k = 0; k <= 9; ++k) {
    // Searches a third of a step to either side, so neighbouring windows cannot overlap. With 451
    // entries the step is 50, and for k = 3 the range is 133 to 166.
    const int lo = std::max(0, static_cast<int>(k * step - step / 3)), hi = std::min(static_cast<int>(n) - 1, static_cast<int>(k * step + step / 3));
    int best = lo;
    for (int i = lo; i <= hi; ++i)
      if (profile[static_cast<size_t>(i)] > profile[static_cast<size_t>(best)]) best = i;
    found.push_back(best);
  }
  double worst = 0;
  for (int k = 0; k <= 9; ++k) {
    const double even = found[0] + (found[9] - found[0]) * k / 9.0;
    worst = std::max(worst, std::fabs(found[static_cast<size_t>(k)] - even));
  }
  return worst;
}

// A photographed puzzle grid: the corners where the lines fitted to the
// outer edges of its border meet, measured on the photograph, give a page
// whose ten grid lines each way are evenly spaced. The printed page is
// slightly curved, which no perspective map takes out: the lines keep up to
// 4 px from even spacing, against about 20 px when the photograph's
// bounding box of the grid is only cropped.
TEST(Keystone, PhotographedGridComesOutEvenlyRuled) {
  VKIP_REQUIRE_CORPUS(path, "opencv/sudoku.png");
  BitmapHolder photo;
  ASSERT_TRUE(vkiptest::LoadImage(path, photo.get()));
  // Upper left, upper right, lower right and lower left, in pixels of the photograph.
  const int32_t corners[8] = {71, 91, 492, 79, 521, 522, 34, 516};
  Output out;
  ASSERT_EQ(V_Keystone(photo.get(), corners, &out.rec), 1);
  EXPECT_LE(WorstGridLineOffset(LineProfile(&out.rec, true)), 4.0);
  EXPECT_LE(WorstGridLineOffset(LineProfile(&out.rec, false)), 4.0);
  BitmapHolder crop;
  // The bounding box of the same corners: x runs from 34 to 521 and y from 79 to 522, hence 521 -
  // 34 + 1 = 488 by 522 - 79 + 1 = 444.
  ASSERT_EQ(CropImageCopy(crop.get(), photo.get(), VKIP_BITMAP_RECORD_SIZE, 34, 79, 488, 444), 1);
  // The control: the uncorrected crop must miss by more than twice the limit in at least one
  // direction. Otherwise the limit of 4 would also pass a warp that corrects nothing.
  EXPECT_GT(std::max(WorstGridLineOffset(LineProfile(crop.get(), true)), WorstGridLineOffset(LineProfile(crop.get(), false))), 8.0);
}

}  // namespace

namespace {

// Both warps against the bilinear formula evaluated here one channel at a
// time, on random pixels, through a map with a real perspective.
TEST(PerspectiveWarps, MatchTheirFormulasSampleForSample) {
  // Leads from destination to source. Pixel (0, 0) reads (3.5, 2.25), and the last two
  // coefficients are non-zero, so the divisor changes from pixel to pixel.
  const float c[8] = {0.93f, 0.04f, 3.5f, -0.03f, 1.02f, 2.25f, 0.0004f, -0.0003f};
  for (int bits : {8, 24, 32}) {
    BitmapHolder src = MakeBitmap(97, 61, bits);
    vkiptest::FillRandom(src.get(), 5);
    const int bpp = bits / 8;
    std::vector<std::vector<uint8_t>> rows;
    for (int y = 0; y < 61; ++y) rows.push_back(vkiptest::ReadRowBytes(src.get(), y));
    for (bool fixed : {false, true}) {
      BitmapHolder dst = MakeBitmap(90, 70, bits);
      ASSERT_EQ(fixed ? WarpPerspectiveFixedPoint(src.get(), dst.get(), c) : WarpPerspectiveFloat(src.get(), dst.get(), c), 1);
      long checked = 0;
      for (int y = 0; y < 70; ++y) {
        const std::vector<uint8_t> got = vkiptest::ReadRowBytes(dst.get(), y);
        for (int x = 0; x < 90; ++x) {
          // Stays zero when the position falls outside the source, as the warps must write black
          // there.
          std::vector<int> want(static_cast<size_t>(bpp), 0);
          if (fixed) {
            const int64_t one = 1048576;
            int64_t C[8];
            // The cast drops the fraction toward zero: -0.03 * 1048576 = -31457.28 becomes -31457.
            for (int i = 0; i < 8; ++i) C[i] = static_cast<int64_t>(c[i] * static_cast<float>(one));
            // The y part is multiplied as a float and converted once per row, not built from C[7].
            // The two differ: row 69 gives -21705 this way, but 69 * -314 = -21666 with the
            // rounded coefficient.
            const int64_t R = static_cast<int64_t>(static_cast<float>(y) * c[7] * static_cast<float>(one)) + one;
            // The reciprocal on the same 2^20 scale: a divisor of exactly one gives 2^40 / 2^20 =
            // 2^20. With these coefficients the divisor stays positive over the whole destination,
            // so the division is defined.
            const int64_t q = (int64_t{1} << 40) / (x * C[6] + R);
            const int64_t U = ((x * C[0] + y * C[1] + C[2]) * q) >> 20, V = ((x * C[3] + y * C[4] + C[5]) * q) >> 20;
            const int64_t LW = static_cast<int64_t>((97.0f - 1.0f - 0.01f) * one), LH = static_cast<int64_t>((61.0f - 1.0f - 0.01f) * one);
            // 10486 is 0.01 * 1048576 rounded up. The upper limits keep column i + 1 and row j + 1
            // inside the source: U below 95.99 means i is at most 95 and its neighbour at most 96.
            if (U >= 10486 && U < LW && V >= 10486 && V < LH) {
              const int64_t fx = U & 0xFFFFF, fy = V & 0xFFFFF, fxy = (fx * fy) >> 20;
              const size_t i = static_cast<size_t>(U >> 20), j = static_cast<size_t>(V >> 20);
              for (int k = 0; k < bpp; ++k) {
                const int64_t p00 = rows[j][i * bpp + k], p01 = rows[j][(i + 1) * bpp + k];
                const int64_t p10 = rows[j + 1][i * bpp + k], p11 = rows[j + 1][(i + 1) * bpp + k];
                // The four weights add up to exactly 2^20, so the sum cannot exceed 255 after the
                // shift, which drops the fraction without rounding.
                want[k] = static_cast<uint8_t>((p00 * (one - fx - fy + fxy) + p01 * (fx - fxy) + p10 * (fy - fxy) + p11 * fxy) >> 20);
              }
              ++checked;
            }
          } else {
            const float X = static_cast<float>(x), Y = static_cast<float>(y);
            // The bracketing is part of the expected result. Float addition is not associative, so
            // regrouping these terms could change the last bit and with it a truncated sample.
            const float d = 1.0f / (X * c[6] + (Y * c[7] + 1.0f));
            const float u = (X * c[0] + (Y * c[1] + c[2])) * d, v = (X * c[3] + (Y * c[4] + c[5])) * d;
            // Here the upper limits are inclusive, while the fixed-point branch excludes them.
            if (u >= 0.01 && u <= 97 - 1.0f - 0.01f && v >= 0.01 && v <= 61 - 1.0f - 0.01f) {
              const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
              const float fx = u - i, fy = v - j, w11 = fx * fy;
              for (int k = 0; k < bpp; ++k) {
                const float p00 = rows[j][i * bpp + k], p01 = rows[j][(i + 1) * bpp + k];
                const float p10 = rows[j + 1][i * bpp + k], p11 = rows[j + 1][(i + 1) * bpp + k];
                want[k] = static_cast<uint8_t>(static_cast<int>(p01 * (fx - w11) + p00 * (1 - fy - fx + w11) + p10 * (fy - w11) + p11 * w11));
              }
              ++checked;
            }
          }
          for (int k = 0; k < bpp; ++k)
            ASSERT_EQ(got[static_cast<size_t>(x) * bpp + k], want[k]) << bits << (fixed ? " fixed " : " float ") << x << "," << y << " channel " << k;
        }
      }
      // Of the 6300 destination pixels nearly half must have been interpolated, so agreement on
      // black alone is not enough.
      EXPECT_GT(checked, 3000) << bits;
    }
  }
}

}  // namespace

namespace {

// The fixed-point warp four pixels at a time against one at a time, bit for
// bit: random maps whose horizon crosses the destination or lies beyond
// it, a map seen from behind (every denominator of the lower rows
// negative), coefficients near the limit, and odd widths.
TEST(PerspectiveWarps, FourAtATimeMatchesOneAtATime) {
  // The constant seed lets a map number in a failure message be found again on the next run.
  std::mt19937 rng(35);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  // The first map divides by 1 - 0.01 * y, which is zero at row 100 and negative below it. At row
  // 200 the divisor is -1, so x maps to itself and y to 60, inside the source. The second map is
  // the identity.
  std::vector<std::array<float, 8>> maps = {
      {-1.0f, 0.0f, 0.0f, 0.0f, -0.3f, 0.0f, 0.0f, -0.01f},
      {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f},
      {1.0e5f, 0.0f, -2.0e5f, 0.0f, 9.0e5f, 3.0f, 900.0f, 0.0f},
  };
  // With perspective terms up to 0.006 in size, the x part alone can reach 1.2 at the right edge,
  // enough to push the divisor through zero inside the picture.
  for (int k = 0; k < 60; ++k)
    maps.push_back({uniform(-1.5f, 1.5f), uniform(-0.5f, 0.5f), uniform(-50.0f, 150.0f), uniform(-0.5f, 0.5f),
                    uniform(-1.5f, 1.5f), uniform(-50.0f, 150.0f), uniform(-0.006f, 0.006f),
                    uniform(-0.006f, 0.006f)});
  long lit = 0;
  for (int bits : {8, 24, 32}) {
    BitmapHolder src = MakeBitmap(160, 120, bits);
    vkiptest::FillRandom(src.get(), 9);
    for (size_t m = 0; m < maps.size(); ++m) {
      // The first map needs 300 rows to get well past its horizon at row 100. The others take
      // widths 203 to 206, which leave each remainder from 0 to 3 after groups of four pixels.
      const int dw = m == 0 ? 120 : 203 + static_cast<int>(m % 4), dh = m == 0 ? 300 : 150;
      BitmapHolder one = MakeBitmap(dw, dh, bits), four = MakeBitmap(dw, dh, bits);
      // The last argument selects the path: false for one pixel at a time, true for four.
      ASSERT_EQ(WarpPerspectiveFixedPointWith(src.get(), one.get(), maps[m].data(), false), 1);
      ASSERT_EQ(WarpPerspectiveFixedPointWith(src.get(), four.get(), maps[m].data(), true), 1);
      for (int y = 0; y < dh; ++y) {
        const std::vector<uint8_t> a = vkiptest::ReadRowBytes(one.get(), y), b = vkiptest::ReadRowBytes(four.get(), y);
        ASSERT_EQ(a, b) << bits << " map " << m << " row " << y;
        for (uint8_t v : a) lit += v != 0 ? 1 : 0;
      }
    }
  }
  // Counts non-zero bytes over the whole run, so two paths that both wrote nothing but black would
  // not pass as equal.
  EXPECT_GT(lit, 1000000);
}

}  // namespace
