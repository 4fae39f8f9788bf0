// Barcode zone detection: the type and zone of a page's barcode, the
// reader-ready page, the straightening of a QR code and the reader passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "qr_symbols.h"
#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using vkiptest::BitmapHolder;

std::vector<uint8_t> Row(const BitmapRecord* b, int y) { return vkiptest::ReadRowBytes(b, y); }

// Widths of the dark and light runs (threshold 128) of row[x0, x1), without
// the light ends.
std::vector<int> BarRuns(const std::vector<uint8_t>& row, int x0, int x1) {
  std::vector<int> runs;
  int x = x0;
  while (x < x1 && row[x] >= 128) ++x;
  while (x < x1) {
    const bool dark = row[x] < 128;
    int e = x;
    while (e < x1 && (row[e] < 128) == dark) ++e;
    if (!dark && e == x1) break;
    runs.push_back(e - x);
    x = e;
  }
  return runs;
}

// Pixels outside the rectangle [l, r) x [t, b) that are not white.
long InkOutside(const BitmapRecord* b, RECT z) {
  long n = 0;
  for (int y = 0; y < b->pixelHeight; ++y) {
    const auto row = Row(b, y);
    for (int x = 0; x < b->pixelWidth; ++x)
      if ((y < z.top || y >= z.bottom || x < z.left || x >= z.right) && row[x] != 255) ++n;
  }
  return n;
}

// An 8-bit page of a 1-bit QR page (bit 1 white).
BitmapHolder Grey(const BitmapRecord* one) {
  return vkiptest::MakeBitmap(one->pixelWidth, one->pixelHeight, 8, [one](int x, int y) -> uint64_t {
    return vkiptest::PixelValue(*one, x, y) ? 255 : 0;
  });
}

// A rotation by `deg` about (cx, cy) after a shift to (ox, oy), with a mild
// keystone k (0 for none).
vkiptest::QrMap Turned(double deg, double ox, double oy, double k = 0) {
  const double a = deg * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  return {c, -s, ox, s, c, oy, k, 0};
}

// Finder centres (rectangle centres) of a binarized page, or false.
bool FinderCentres(BitmapRecord* b, double cx[3], double cy[3]) {
  ObjectRecord* raw = nullptr;
  int n = 0;
  if (CollectNestedSquares(b, &raw, &n) != 1 || n == 0) return false;
  RECT z{};
  QrFinderItem it[3];
  int exact = 0;
  const int r = FindQrFinderTriple(b, raw, &n, &z, it, &exact);
  VK_FREE(raw);
  if (r != 1 || exact != 1) return false;
  for (int i = 0; i < 3; ++i) {
    cx[i] = (it[i].rectangle[0] + it[i].rectangle[2]) / 2.0;
    cy[i] = (it[i].rectangle[1] + it[i].rectangle[3]) / 2.0;
  }
  return true;
}

// Angle at the right-angle finder and the tilt of its legs, in degrees.
void FinderAngles(const double cx[3], const double cy[3], double* corner, double* tilt) {
  int k = 0;
  double longest = -1;
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 1) % 3, b = (i + 2) % 3;
    const double d = std::hypot(cx[a] - cx[b], cy[a] - cy[b]);
    if (d > longest) longest = d, k = i;
  }
  const int a = (k + 1) % 3, b = (k + 2) % 3;
  const double ax = cx[a] - cx[k], ay = cy[a] - cy[k], bx = cx[b] - cx[k], by = cy[b] - cy[k];
  *corner = std::acos((ax * bx + ay * by) / (std::hypot(ax, ay) * std::hypot(bx, by))) * 180 / 3.14159265358979;
  auto axisTilt = [](double x, double y) {
    const double t = std::fabs(std::atan2(y, x) * 180 / 3.14159265358979);
    return std::min({t, std::fabs(90 - t), std::fabs(180 - t)});
  };
  *tilt = std::max(axisTilt(ax, ay), axisTilt(bx, by));
}

TEST(AnalyzeBarcode, QrTurnedIsStraightened) {
  // A 25-module symbol of 6-px modules turned by 3 degrees with a slight
  // keystone, on pages under and over 1,500,000 pixels.
  for (const auto& size : {std::pair<int, int>{900, 800}, std::pair<int, int>{1300, 1200}}) {
    SCOPED_TRACE(size.first);
    auto one = vkiptest::MakeQrSymbol(25, 6, Turned(3, 300, 250, 0.00004), size.first, size.second);
    auto page = Grey(one.page.get());
    double cx[3], cy[3], corner, tilt;
    ASSERT_TRUE(FinderCentres(page.get(), cx, cy));
    FinderAngles(cx, cy, &corner, &tilt);
    EXPECT_GT(tilt, 2.0);
    int type = -1;
    RECT z{};
    ASSERT_EQ(V_AnalyzeBarcode(page.get(), &type, &z, 0), 1);
    EXPECT_EQ(type, 2);
    // The zone: the finders' union grown by a tenth on each side.
    EXPECT_LT(z.left, one.finders[2].x - 20);
    EXPECT_LT(z.top, one.finders[1].y - 20);
    EXPECT_GT(z.right, one.finders[1].x + 20);
    EXPECT_GT(z.bottom, one.finders[2].y + 20);
    EXPECT_EQ(InkOutside(page.get(), z), 0);
    ASSERT_TRUE(FinderCentres(page.get(), cx, cy));
    FinderAngles(cx, cy, &corner, &tilt);
    EXPECT_NEAR(corner, 90.0, 1.0);
    EXPECT_LT(tilt, 1.0);
  }
}

// The finders of a symbol at known places: their records and items.
struct QrPlan {
  std::vector<ObjectRecord> squares;
  QrFinderItem items[3];
  bool ok = false;
};
QrPlan PlanFor(BitmapRecord* page) {
  QrPlan p;
  ObjectRecord* raw = nullptr;
  int n = 0;
  if (CollectNestedSquares(page, &raw, &n) != 1 || n == 0) return p;
  p.squares.assign(raw, raw + n);
  RECT z{};
  int exact = 0;
  p.ok = FindQrFinderTriple(page, raw, &n, &z, p.items, &exact) == 1 && exact == 1;
  VK_FREE(raw);
  return p;
}

TEST(QrRectification, PathsByPageSize) {
  struct Case {
    int w, h, plan;
  };
  // 1,500,000 pixels take the alignment square; one row fewer the
  // quadrilateral.
  for (const Case& c : {Case{1000, 1499, 2}, Case{1000, 1500, 3}}) {
    SCOPED_TRACE(c.h);
    auto one = vkiptest::MakeQrSymbol(25, 6, Turned(3, 300, 250), c.w, c.h);
    auto page = Grey(one.page.get());
    QrPlan p = PlanFor(page.get());
    ASSERT_TRUE(p.ok);
    // The right-angle finder first.
    QrFinderItem ordered[3];
    int k = 0;
    for (int i = 0; i < 3; ++i) {
      const int32_t* r = p.items[i].rectangle;
      if (std::abs((r[0] + r[2]) / 2 - one.finders[0].x) < 10) k = i;
    }
    ordered[0] = p.items[k];
    for (int i = 0, n = 1; i < 3; ++i)
      if (i != k) ordered[n++] = p.items[i];
    QrCorners corners{}, target{};
    int half = 0;
    EXPECT_EQ(PlanQrRectification(page.get(), &corners, p.squares.data(), static_cast<int>(p.squares.size()),
                                  &target, &half, ordered),
              c.plan);
    for (int i = 0; i < 4; ++i) EXPECT_NE(corners.x[i], 0.0f) << i;
    if (c.plan == 3) {
      // The target is an upright square about the finders' inner corners.
      EXPECT_EQ(target.x[0], target.x[3]);
      EXPECT_EQ(target.y[0], target.y[1]);
      EXPECT_NEAR(2 * half, 6 * (25 - 12), 8);
    }
  }
  // Without the squares the alignment path has nothing to go on.
  auto one = vkiptest::MakeQrSymbol(25, 6, Turned(3, 300, 250), 1000, 1500);
  auto page = Grey(one.page.get());
  QrPlan p = PlanFor(page.get());
  ASSERT_TRUE(p.ok);
  QrCorners corners{}, target{};
  int half = 0;
  EXPECT_EQ(PlanQrRectification(page.get(), &corners, nullptr, 0, &target, &half, p.items), 0);
}

TEST(QrRectification, TargetPullAndSegments) {
  const std::pair<int, int> pulls[] = {{99, 1}, {100, 2}, {129, 2}, {130, 3}, {160, 5}, {249, 8}, {250, 10}, {900, 10}};
  for (const auto& c : pulls) EXPECT_EQ(QrTargetPull(c.first), c.second) << c.first;
  int x = 0, y = 0, on1 = 0, on2 = 0;
  double t1 = 0, t2 = 0;
  EXPECT_EQ(IntersectSegments(0, 0, 10, 10, 0, 10, 10, 0, &x, &y, &on1, &on2, &t1, &t2), 1);
  EXPECT_EQ(x, 5);
  EXPECT_EQ(y, 5);
  EXPECT_TRUE(on1 && on2);
  EXPECT_EQ(IntersectSegments(0, 0, 10, 0, 0, 5, 4, 5, &x, &y, &on1, &on2, &t1, &t2), 0);  // parallel
  EXPECT_EQ(IntersectSegments(0, 0, 1, 0, 5, -1, 5, 1, &x, &y, &on1, &on2, &t1, &t2), 1);
  EXPECT_EQ(x, 5);
  EXPECT_FALSE(on1);
  EXPECT_TRUE(on2);
  EXPECT_DOUBLE_EQ(t1, 5.0);
}

TEST(QrRectification, FinderWalkLeavingTheBorderFails) {
  // A finder drawn at the very corner: the diagonal walk leaves the
  // 2-pixel border before it meets the light outside.
  auto page = vkiptest::MakeBitmap(100, 100, 8, [](int x, int y) -> uint64_t {
    const int d = std::max(std::abs(x - 14), std::abs(y - 14));
    return d <= 14 && d != 9 && d != 10 && d != 11 ? 0 : 255;  // rings: dark 12..14, light 9..11, core 0..8
  });
  QrFinderItem f{};
  const int32_t pts[4][2] = {{3, 3}, {26, 3}, {26, 26}, {3, 26}};  // hole corners
  std::memcpy(f.topLeft, pts[0], 8), std::memcpy(f.topRight, pts[1], 8);
  std::memcpy(f.bottomRight, pts[2], 8), std::memcpy(f.bottomLeft, pts[3], 8);
  float p[2] = {7, 7};
  EXPECT_EQ(FindFinderOuterCorner(page.get(), p, f, 0), 0);
  EXPECT_EQ(p[0], 7.0f);
  // Toward the page's inside the walk reaches the light beyond the rings.
  EXPECT_EQ(FindFinderOuterCorner(page.get(), p, f, 2), 1);
  EXPECT_GT(p[0], 28.0f);
  EXPECT_LT(p[0], 33.0f);
}

TEST(AnalyzeBarcode, FourFinderLikeSquaresAreNotWarped) {
  auto one = vkiptest::MakeQrSymbol(25, 6, Turned(3, 300, 250), 900, 800);
  auto page = Grey(one.page.get());
  // A fourth finder-like ring beside the symbol.
  for (int y = 300; y < 342; ++y)
    for (int x = 520; x < 562; ++x) {
      const int d = std::max(std::abs(x - 541), std::abs(y - 321));
      if (d >= 18 || d <= 9) vkiptest::WriteRowBytes(page.get(), y, [&] {
          auto r = Row(page.get(), y);
          r[x] = 0;
          return r;
        }());
    }
  auto before = vkiptest::BitmapSnapshot::Take(page.get());
  int type = -1;
  RECT z{};
  ASSERT_EQ(V_AnalyzeBarcode(page.get(), &type, &z, 0), 1);
  EXPECT_EQ(type, 2);
  EXPECT_GT(z.right, 562);
  // Inside the zone the page is the binarized input, unwarped.
  long changed = 0;
  for (int y = z.top; y < z.bottom; ++y)
    for (int x = z.left; x < z.right; ++x) changed += Row(page.get(), y)[x] != before.rows[y][x];
  EXPECT_EQ(changed, 0);
}

TEST(AnalyzeBarcode, NoBarcodeRestoresThePage) {
  // Text-like blocks, no bars: type 0, the whole page, the page back as it
  // was in the top-left view (colour kept).
  auto fill = [](int x, int y) -> uint64_t {
    const bool ink = (y / 20) % 3 == 0 && (x / 9) % 4 != 3 && x > 30 && x < 370;
    return ink ? 0x202020 : 0xF0E8E0;
  };
  struct Case {
    int bits, view;
  };
  for (const Case c : {Case{24, 1}, Case{8, 3}, Case{32, 1}}) {
    SCOPED_TRACE(c.bits);
    auto page = vkiptest::MakeBitmap(400, 300, c.bits, [&](int x, int y) -> uint64_t {
      const uint64_t v = fill(x, y);
      return c.bits == 8 ? (v & 0xFF) : v;
    });
    page->viewCode = c.view;
    BitmapHolder expect;
    ASSERT_EQ(DuplicateImage(expect.get(), page.get(), VKB_BITMAP_RECORD_SIZE), 1);
    ASSERT_EQ(ChangeBitmapOrientation(expect.get(), expect.get(), VKB_BITMAP_RECORD_SIZE, 1), 1);
    int type = -1;
    RECT z{};
    ASSERT_EQ(V_AnalyzeBarcode(page.get(), &type, &z, 0), 1);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(std::vector<long>({z.left, z.top, z.right, z.bottom}),
              std::vector<long>({0, 0, expect->pixelWidth - 1, expect->pixelHeight - 1}));
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(vkiptest::BitmapSnapshot::Take(expect.get())), "");
  }
  // A 1-bit page is not touched; a 16-bit one comes back 8-bit grey.
  auto bits1 = vkiptest::MakeBitmap(64, 64, 1, [](int x, int) -> uint64_t { return x % 3 ? 1 : 0; });
  auto snap = vkiptest::BitmapSnapshot::Take(bits1.get());
  int type = -1;
  RECT z{1, 1, 1, 1};
  EXPECT_EQ(V_AnalyzeBarcode(bits1.get(), &type, &z, 0), 1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(z.right, 0);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bits1.get()).Diff(snap), "");
  auto deep = vkiptest::MakeBitmap(200, 100, 16, [](int x, int) -> uint64_t { return 40000 + x * 10; });
  EXPECT_EQ(V_AnalyzeBarcode(deep.get(), &type, &z, 0), 1);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(deep->bitDepth, 8);
}

// Grey bars over the page's full height: the zone is found but has no free
// band above it, so it is not confirmed, and the thinned page (every 5 x 5
// mean above 80) holds no bar. The zone still gets rendered, the same from
// a grey page as from a colour page of the same greys.
TEST(AnalyzeBarcode, UnconfirmedZoneIsRenderedAlikeFromGreyAndColour) {
  auto grey = [](int x, int) -> uint64_t { return x >= 100 && x < 292 && (x - 100) % 8 < 4 ? 100 : 250; };
  std::vector<std::vector<uint8_t>> outputs;
  for (int bits : {8, 24}) {
    SCOPED_TRACE(bits);
    auto page = vkiptest::MakeBitmap(400, 300, bits, [&](int x, int y) -> uint64_t {
      const uint64_t v = grey(x, y);
      return bits == 8 ? v : v * 0x010101;
    });
    int type = -1;
    RECT z{1, 1, 1, 1};
    ASSERT_EQ(V_AnalyzeBarcode(page.get(), &type, &z, 0), 1);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(std::vector<long>({z.left, z.top, z.right, z.bottom}), std::vector<long>({0, 0, 0, 0}));
    ASSERT_EQ(page->bitDepth, 8);
    std::vector<uint8_t> all;
    for (int y = 0; y < 300; ++y) {
      const auto r = Row(page.get(), y);
      all.insert(all.end(), r.begin(), r.begin() + 400);
    }
    EXPECT_GT(std::count(all.begin(), all.end(), 0), 1000);
    EXPECT_EQ(InkOutside(page.get(), RECT{95, 0, 297, 300}), 0);
    outputs.push_back(all);
  }
  EXPECT_TRUE(outputs[0] == outputs[1]);
}

TEST(AnalyzeBarcode, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto call = [](const vkiptest::CallInput& in) {
    int type = 0;
    RECT z;
    return V_AnalyzeBarcode(in.bitmap, &type, &z, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, vkiptest::RandomFixture(80, 60, 3), codes), "");
  // Null outputs are refused before anything changes.
  auto page = vkiptest::MakeBitmap(80, 60, 24);
  page->viewCode = 3;
  auto snap = vkiptest::BitmapSnapshot::Take(page.get());
  int type = 0;
  RECT z;
  EXPECT_EQ(V_AnalyzeBarcode(page.get(), nullptr, &z, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_AnalyzeBarcode2(page.get(), &type, nullptr, nullptr, nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(snap), "");
  // The reader-pass path without a reader: -13, type 1, the page grey.
  type = 0;
  EXPECT_EQ(V_AnalyzeBarcode(page.get(), &type, &z, 0x4), VKIP_ERR_PARAM);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(page->bitDepth, 8);
  EXPECT_EQ(page->viewCode, 1);
}

TEST(AnalyzeBarcode, FaultSweep) {
  // A small linear symbol; failures may leave the page as far as the call
  // had come, but never leak or pass for success with another answer.
  auto make = [](BitmapRecord* out) -> int {
    auto p = vkiptest::MakeBitmap(260, 90, 8, [](int x, int y) -> uint64_t {
      if (y < 20 || y >= 70 || x < 40 || x >= 220) return 255;
      const int k = (x - 40) / 3;
      return (k % 2 == 0 && (k * 7) % 5 != 1) ? 0 : 255;
    });
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  for (uint32_t flags : {0u, 2u}) {
    SCOPED_TRACE(flags);
    auto run = [flags](BitmapRecord* b) -> int {
      int type = 0;
      RECT z;
      const int r = V_AnalyzeBarcode(b, &type, &z, flags);
      // A fault may not pass for a page without a barcode.
      return r == 1 && type != 1 ? -99999 : r;
    };
    vkiptest::SweepOptions o;
    o.pixelsMayChange = true;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, run, o);
    EXPECT_EQ(rep.failures, "");
    EXPECT_GT(rep.allocPoints, 3);
  }
}

TEST(AnalyzeBarcode, FirstBinarizationTiles) {
  EXPECT_EQ(BarcodePageTiles(1500, 1000), 30);
  EXPECT_EQ(BarcodePageTiles(1499999, 1), 50);
  EXPECT_EQ(BarcodePageTiles(1, 1500000), 30);
}

// ---------------------------------------------------------------- reader passes

// A linear symbol of `module`-px modules, `modules` wide, on a white page.
BitmapHolder LinearPage(int w, int h, int x0, int y0, int modules, int module, int tall) {
  return vkiptest::MakeBitmap(w, h, 8, [=](int x, int y) -> uint64_t {
    if (y < y0 || y >= y0 + tall || x < x0 || x >= x0 + modules * module) return 250;
    const int k = (x - x0) / module;
    // Bars of one to three modules between spaces of one or two.
    static const int pattern[] = {1, 1, 2, 1, 3, 2, 1, 1, 1, 2, 2, 1, 3, 1, 1, 2};
    int pos = 0, i = 0;
    while (pos + pattern[i % 16] <= k) pos += pattern[i++ % 16];
    return i % 2 == 0 ? 20 : 250;
  });
}

struct PassLog {
  int calls = 0;
  int answer = 1;
  std::vector<RECT> zones;
  std::vector<std::pair<int, int>> sizes;
  long inkOutside = 0;
};

int VKAPI LogPass(BitmapRecord* image, RECT* zone, void* user) {
  PassLog* log = static_cast<PassLog*>(user);
  ++log->calls;
  log->zones.push_back(*zone);
  log->sizes.push_back({image->pixelWidth, image->pixelHeight});
  log->inkOutside += InkOutside(image, RECT{zone->left, zone->top, zone->right, zone->bottom});
  return log->answer;
}

TEST(ReaderPasses, CallsTheReaderUntilItReads) {
  for (int answer : {1, 2}) {
    SCOPED_TRACE(answer);
    auto page = LinearPage(900, 600, 200, 250, 160, 3, 80);
    PassLog log;
    log.answer = answer;
    int type = 0;
    RECT z{};
    const int r = V_AnalyzeBarcode2(page.get(), &type, &z, LogPass, &log, 0x4);
    EXPECT_EQ(r, answer);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(log.calls, answer == 2 ? 1 : 4);
    ASSERT_FALSE(log.zones.empty());
    // The crop: the zone with 30 % of its width and at least 4 rows around.
    const int cw = log.sizes[0].first, ch = log.sizes[0].second;
    EXPECT_GT(cw, 480);
    EXPECT_LT(cw, 900);
    EXPECT_GT(ch, 80);
    EXPECT_LT(ch, 120);
    // Three times the found zone, clamped 10 px inside; the same zone on
    // every pass, white outside it.
    for (const RECT& q : log.zones)
      EXPECT_EQ(std::vector<long>({q.left, q.top, q.right, q.bottom}),
                std::vector<long>({10, 10, cw - 10, ch - 10}));
    EXPECT_EQ(log.inkOutside, 0);
  }
  // A page without bars: 1, zeros, no call.
  auto blank = vkiptest::MakeBitmap(300, 200, 8, [](int, int) -> uint64_t { return 240; });
  PassLog log;
  int type = 0;
  RECT z{1, 1, 1, 1};
  EXPECT_EQ(V_AnalyzeBarcode2(blank.get(), &type, &z, LogPass, &log, 0x4 | 0x8), 1);
  EXPECT_EQ(log.calls, 0);
  EXPECT_EQ(z.left + z.top + z.right + z.bottom, 0);
}

TEST(ReaderPasses, NarrowSymbolsDoNotCrash) {
  // Symbols 60 and 30 px wide: windows under ten pixels, modules under one.
  for (int module : {1, 2}) {
    auto page = LinearPage(200, 120, 60, 30, module == 1 ? 60 : 30, module, 60);
    PassLog log;
    int type = 0;
    RECT z{};
    const int r = V_AnalyzeBarcode2(page.get(), &type, &z, LogPass, &log, 0x4);
    EXPECT_TRUE(r == 1 || r == -1) << r;
  }
}

TEST(ReaderPasses, RowEngines) {
  ReaderPassParams p = {1, 0, 1.0, 0};
  std::vector<uint8_t> narrow(8, 100);
  EXPECT_EQ(VoteRowLevels(narrow.data(), 8, 0, &p, 0), 0);  // a window of no pixels

  // A window of 6 pixels (q would be 0 without its floor of 1).
  p.window = 6;
  std::vector<uint8_t> row = {250, 250, 20, 20, 250, 250, 20, 20, 250, 250, 20, 20, 250, 250};
  EXPECT_EQ(VoteRowLevels(row.data(), static_cast<int>(row.size()), 0, &p, 0), 1);
  EXPECT_EQ(row[2], 0);
  EXPECT_EQ(row[4], 255);

  // Nothing undecided between light runs: the row becomes white.
  p = {1, 10, 1.0, 4};
  std::vector<uint8_t> decided(100, 255);
  for (int x = 30; x < 70; x += 6) decided[x] = decided[x + 1] = decided[x + 2] = 0;
  const std::vector<uint8_t> src = decided;
  EXPECT_EQ(RegenerateRowBars(decided.data(), 100, src.data(), &p), 1);
  EXPECT_EQ(std::count(decided.begin(), decided.end(), 255), 100);

  // Undecided gaps between light pixels are redrawn as cells of the
  // module: dark runs of 3 and a 6-px gap give one bar in the gap.
  std::vector<uint8_t> mixed(100, 255);
  for (int x = 20; x < 80; x += 12) {
    for (int k = 0; k < 3; ++k) mixed[x + k] = 0;
    mixed[x + 3] = mixed[x + 4] = 255;
    for (int k = 5; k < 10; ++k) mixed[x + k] = 128;
    mixed[x + 10] = mixed[x + 11] = 255;
  }
  const std::vector<uint8_t> msrc = mixed;
  EXPECT_EQ(RegenerateRowBars(mixed.data(), 100, msrc.data(), &p), 1);
  EXPECT_EQ(std::count_if(mixed.begin(), mixed.end(), [](uint8_t v) { return v != 0 && v != 255; }), 0);
  EXPECT_EQ(BarRuns(mixed, 0, 100).size(), BarRuns(msrc, 0, 100).size() + 10);
}

TEST(ReaderPasses, LocalMinMaxWritesEachRowThrice) {
  auto page = vkiptest::MakeBitmap(90, 40, 8);
  vkiptest::FillRandom(page.get(), 5);
  ASSERT_EQ(BinarizeLocalMinMax(page.get()), 1);
  for (int y = 0; y + 2 < 40; y += 3) {
    EXPECT_EQ(Row(page.get(), y + 1), Row(page.get(), y)) << y;
    EXPECT_EQ(Row(page.get(), y + 2), Row(page.get(), y)) << y;
  }
  const auto nine = Row(page.get(), 9);
  for (int x = 0; x < 90; ++x) EXPECT_TRUE(nine[x] == 0 || nine[x] == 255) << x;
  // A flat dark window is black, a flat light one white.
  for (int grey : {60, 200}) {
    auto flat = vkiptest::MakeBitmap(30, 30, 8, [grey](int, int) -> uint64_t { return grey; });
    ASSERT_EQ(BinarizeLocalMinMax(flat.get()), 1);
    EXPECT_EQ(Row(flat.get(), 15)[15], grey < 128 ? 0 : 255);
  }
  BitmapRecord bad = *page.get();
  bad.recordSize = 200;
  EXPECT_EQ(BinarizeLocalMinMax(&bad), VKIP_ERR_SIZE);
}

#ifdef VKIP_HAVE_PAGEGEN
// ---------------------------------------------------------------- generated pages

struct Generated {
  pagegen::Page page;
  const pagegen::Code* bars = nullptr;
  const pagegen::Code* qr = nullptr;
};

bool Generate(uint32_t seed, bool codes, bool table, Generated* g, std::string* error) {
  pagegen::Options o = pagegen::RandomOptions(seed, 300);
  o.codes = codes;
  o.table = table;
  if (!pagegen::Render(o, &g->page, error)) return false;
  for (const auto& c : g->page.codes) (c.kind == "qr" ? g->qr : g->bars) = &c;
  return true;
}

void Erase(pagegen::Page& p, const pagegen::Code* c) {
  const auto& k = c->where.bounds;
  for (int y = std::max(k.y - 10, 0); y < std::min(k.y + k.h + 10, p.height); ++y)
    std::fill_n(p.clean.begin() + static_cast<size_t>(y) * p.width + std::max(k.x - 10, 0),
                std::min(k.w + 20, p.width - std::max(k.x - 10, 0)), 255);
}

// The page as an 8-bit bitmap, turned a quarter (x and y exchanged) when
// asked.
BitmapHolder Bitmap(const pagegen::Page& p, bool turned = false) {
  if (turned)
    return vkiptest::MakeBitmap(p.height, p.width, 8, [&p](int x, int y) -> uint64_t {
      return p.clean[static_cast<size_t>(x) * p.width + y];
    });
  return vkiptest::MakeBitmap(p.width, p.height, 8, [&p](int x, int y) -> uint64_t {
    return p.clean[static_cast<size_t>(y) * p.width + x];
  });
}

TEST(AnalyzeBarcode, GeneratedLinearPages) {
  if (!pagegen::HaveCode128()) GTEST_SKIP() << "no Code 128 encoder in the page generator";
  for (uint32_t seed : {1u, 3u}) {
    for (uint32_t flags : {0u, 2u}) {
      SCOPED_TRACE(std::to_string(seed) + " flags " + std::to_string(flags));
      Generated g;
      std::string error;
      if (!Generate(seed, true, true, &g, &error)) GTEST_SKIP() << error;
      ASSERT_TRUE(g.bars && g.qr);
      Erase(g.page, g.qr);
      auto b = Bitmap(g.page);
      int type = -1;
      RECT z{};
      ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, flags), 1);
      EXPECT_EQ(type, 1);
      const auto& k = g.bars->where.bounds;
      // The zone holds the symbol, with at most its quiet zones around.
      EXPECT_LE(z.left, k.x + 2);
      EXPECT_GE(z.left, k.x - 15 * g.bars->module);
      EXPECT_GE(z.right, k.x + k.w - 3);
      EXPECT_LE(z.right, k.x + k.w + 15 * g.bars->module);
      EXPECT_NEAR(z.top, k.y, 12);
      EXPECT_NEAR(z.bottom, k.y + k.h, 12);
      ASSERT_EQ(b->bitDepth, 8);
      RECT grown = z;
      if (flags & 2) {
        const LONG gx = (z.right - z.left) / 3, gy = (z.bottom - z.top) / 3;
        grown = RECT{z.left - gx, z.top - gy, z.right + gx, z.bottom + gy};
      }
      EXPECT_EQ(InkOutside(b.get(), grown), 0);
      // The middle row of the output holds the symbol's bars and spaces.
      const int y = k.y + k.h / 2;
      const std::vector<uint8_t> clean(g.page.clean.begin() + static_cast<size_t>(y) * g.page.width,
                                       g.page.clean.begin() + static_cast<size_t>(y + 1) * g.page.width);
      const auto want = BarRuns(clean, k.x - 4, k.x + k.w + 4);
      const auto got = BarRuns(Row(b.get(), y), k.x - 4, k.x + k.w + 4);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 2) << i;
    }
  }
}

TEST(AnalyzeBarcode, GeneratedSymbolLyingFlat) {
  if (!pagegen::HaveCode128()) GTEST_SKIP() << "no Code 128 encoder in the page generator";
  Generated g;
  std::string error;
  if (!Generate(2, true, false, &g, &error)) GTEST_SKIP() << error;
  ASSERT_TRUE(g.bars && g.qr);
  Erase(g.page, g.qr);
  auto b = Bitmap(g.page, true);
  int type = -1;
  RECT z{};
  ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, 0), 1);
  EXPECT_EQ(type, 1);
  // Page coordinates of the turned page: x and y exchanged.
  const auto& k = g.bars->where.bounds;
  EXPECT_NEAR(z.left, k.y, 15);
  EXPECT_NEAR(z.right, k.y + k.h, 15);
  EXPECT_LE(z.top, k.x + 2);
  EXPECT_GE(z.bottom, k.x + k.w - 3);
  EXPECT_EQ(InkOutside(b.get(), RECT{z.left - 1, z.top - 1, z.right + 2, z.bottom + 2}), 0);
}

// A symbol of nine-element characters (five bars, four spaces, three of
// them wide) with a narrow gap between characters, `module` px narrow and
// 2.5 modules wide, pasted at (x0, y0) and `tall` rows high; its width.
int PasteNarrowWideSymbol(pagegen::Page& p, int x0, int y0, int module, int tall, uint32_t seed) {
  std::vector<int> widths;
  const int wide = module * 5 / 2;
  for (int ch = 0; ch < 12; ++ch) {
    seed = seed * 1103515245u + 12345u;
    // Three wide elements among nine, drawn from the seed.
    int wideMask = 0, count = 0;
    for (uint32_t r = seed; count < 3; r = r * 1664525u + 1013904223u) {
      const int bit = static_cast<int>((r >> 16) % 9);
      if (!(wideMask & (1 << bit))) wideMask |= 1 << bit, ++count;
    }
    for (int e = 0; e < 9; ++e) widths.push_back((wideMask >> e) & 1 ? wide : module);
    widths.push_back(module);  // the gap after the character
  }
  widths.pop_back();
  int x = x0;
  for (size_t i = 0; i < widths.size(); ++i) {
    if (i % 2 == 0)
      for (int y = y0; y < y0 + tall; ++y)
        std::fill_n(p.clean.begin() + static_cast<size_t>(y) * p.width + x, widths[i], 0);
    x += widths[i];
  }
  return x - x0;
}

// Ruled tables of four and more columns: on the thinned page their vertical
// rules stand in one band like the bars of a symbol, a column apart.
TEST(AnalyzeBarcode, RuledTablesGetNoZone) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    Generated g;
    std::string error;
    if (!Generate(seed, false, true, &g, &error)) GTEST_SKIP() << error;
    auto b = Bitmap(g.page);
    int type = -1;
    RECT z{};
    ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, seed % 2 ? 0 : 2), 1);
    EXPECT_EQ(type, 0) << z.left << "," << z.top << "," << z.right << "," << z.bottom;
  }
}

TEST(AnalyzeBarcode, GeneratedCorpus) {
  if (!pagegen::HaveCode128() || !pagegen::HaveQr()) GTEST_SKIP() << "no encoders in the page generator";
  // Per seed: a page with a Code 128 and a QR code, where the zone must
  // hold one of them; a page without codes or table with a pasted symbol of
  // 2 to 5 px modules, whose zone must hold it; and the symbol-free twins,
  // with and without a ruled table, which must give no zone.
  // VKIP_BARCODE_SEEDS widens the sweep (40 for the full corpus; at 300
  // dpi, 2-px modules are the hardest).
  const char* env = std::getenv("VKIP_BARCODE_SEEDS");
  const uint32_t seeds = env ? static_cast<uint32_t>(std::atoi(env)) : 2;
  int hits = 0, pasted = 0;
  std::string misses;
  for (uint32_t seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    const uint32_t flags = seed % 2 ? 0 : 2;
    for (int kind = 0; kind < 3; ++kind) {
      Generated g;
      std::string error;
      if (!Generate(seed, kind == 0, kind != 2, &g, &error)) GTEST_SKIP() << error;
      int type = -1;
      RECT z{};
      if (kind == 0) {
        auto b = Bitmap(g.page);
        ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, flags), 1);
        bool holds = false;
        for (const pagegen::Code* c : {g.bars, g.qr}) {
          const auto& k = c->where.bounds;
          const int slack = 3 * c->module;
          holds |= (type == 2) == (c == g.qr) && z.left <= k.x + slack && z.top <= k.y + slack &&
                   z.right >= k.x + k.w - slack && z.bottom >= k.y + k.h - slack;
        }
        EXPECT_TRUE(holds) << type << " " << z.left << "," << z.top << "," << z.right << "," << z.bottom;
        hits += holds;
        continue;
      }
      {
        auto b = Bitmap(g.page);
        ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, flags), 1);
        EXPECT_EQ(type, 0) << kind << ": " << z.left << "," << z.top << "," << z.right << "," << z.bottom;
      }
      if (kind != 2) continue;
      const int module = 2 + static_cast<int>((seed / 2) % 4), x0 = 300, y0 = g.page.height - 600;
      // 150 rows (12.7 mm): the bar finder of a page this size wants bars
      // taller than 100 pixels.
      const int w = PasteNarrowWideSymbol(g.page, x0, y0, module, 150, seed);
      auto b = Bitmap(g.page);
      ASSERT_EQ(V_AnalyzeBarcode(b.get(), &type, &z, flags), 1);
      const bool holds = type == 1 && z.left <= x0 + module && z.right >= x0 + w - module && z.top <= y0 + 10 &&
                         z.bottom >= y0 + 140;
      if (!holds)
        misses += "seed " + std::to_string(seed) + ", module " + std::to_string(module) + ": type " +
                  std::to_string(type) + "; ";
      pasted += holds;
    }
  }
  EXPECT_EQ(hits, static_cast<int>(seeds));
  // As a reader would: 29 of 30 pasted symbols at least.
  EXPECT_GE(pasted * 30, static_cast<int>(seeds) * 29) << misses;
}
#endif

}  // namespace
