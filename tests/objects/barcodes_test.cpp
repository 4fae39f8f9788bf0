// Barcode engines: dip binarization, bar candidates, linear zones, the QR
// finder search and presence test, and the redrawing of blurred bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_barcodes.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using vkiptest::BitmapHolder;

// A white 8-bit page with black rectangles [x0, x1) x [y0, y1).
struct Box {
  int x0, y0, x1, y1;
};
BitmapHolder Page(int w, int h, const std::vector<Box>& boxes, int bits = 8, uint64_t ink = 0) {
  const uint64_t white = bits == 24 ? 0xFFFFFF : 255;
  return vkiptest::MakeBitmap(w, h, bits, [&](int x, int y) -> uint64_t {
    for (const Box& b : boxes)
      if (x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1) return ink;
    return white;
  });
}

// n bars 4 px wide on an 8 px pitch from x0, rows [y0, y1).
std::vector<Box> Bars(int n, int x0, int y0, int y1, int wide = 4, int pitch = 8) {
  std::vector<Box> v;
  for (int i = 0; i < n; ++i) v.push_back({x0 + i * pitch, y0, x0 + i * pitch + wide, y1});
  return v;
}

std::vector<uint8_t> Row(const BitmapRecord* b, int y) { return vkiptest::ReadRowBytes(b, y); }

TEST(BarDips, RowTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> in, want;
  };
  const Case cases[] = {
      // A light pixel at x = 0 opens no dip; the dark run keeps its grey.
      {"start at 0", {200, 40, 100, 200, 200}, {200, 40, 100, 200, 200}},
      // The same run opened at x = 1: contrast 160, pixels above 40 + 80 and 70 become white.
      {"start at 1", {100, 200, 40, 130, 200, 200}, {100, 255, 0, 255, 200, 200}},
      {"minimum 120 keeps grey", {100, 200, 120, 140, 200}, {100, 200, 120, 140, 200}},
      {"minimum 119 binarizes", {100, 200, 119, 140, 200}, {100, 255, 0, 0, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = static_cast<int>(c.in.size());
    auto b = vkiptest::MakeBitmap(w, 1, 8, [&](int x, int) -> uint64_t { return c.in[x]; });
    BinarizeRowDips(b.get());
    const auto got = Row(b.get(), 0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + w), c.want);
  }
}

// The two-direction dip binarization done the plain way: every comparison
// of the gap lift made pixel by pixel, the row dips of BinarizeRowDips along
// the rows and along the columns of the page turned a quarter clockwise
// (columns read from the bottom up), then the merge.
std::vector<uint8_t> RowDips(const std::vector<uint8_t>& page, int w, int h) {
  auto b = vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return page[static_cast<size_t>(y) * w + x]; });
  BinarizeRowDips(b.get());
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) {
    const auto r = Row(b.get(), y);
    out.insert(out.end(), r.begin(), r.begin() + w);
  }
  return out;
}

std::vector<uint8_t> PlainBarDips(std::vector<uint8_t> b, int w, int h) {
  for (int y = 0; y < h; ++y) {
    const std::vector<uint8_t> c(b.begin() + static_cast<ptrdiff_t>(y) * w, b.begin() + static_cast<ptrdiff_t>(y + 1) * w);
    for (int x = 0; x < w; ++x) {
      bool right = false, left = false;
      for (int i = x; i < std::min(w, x + 10); ++i) right |= c[x] - c[i] > 30;
      for (int i = std::max(0, x - 10); i < x; ++i) left |= c[x] - c[i] > 30;
      if (right && left) b[static_cast<size_t>(y) * w + x] = std::max<uint8_t>(c[x], 160);
    }
  }
  std::vector<uint8_t> turned(b.size());
  for (int x = 0; x < w; ++x)
    for (int p = 0; p < h; ++p) turned[static_cast<size_t>(x) * h + p] = b[static_cast<size_t>(h - 1 - p) * w + x];
  const std::vector<uint8_t> rows = RowDips(b, w, h), cols = RowDips(turned, h, w);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int d = rows[static_cast<size_t>(y) * w + x], cv = cols[static_cast<size_t>(x) * h + (h - 1 - y)];
      int v;
      if (d == 0) v = cv == 255 ? 255 : 0;
      else if (d == 255) v = 255;
      else v = (cv == 0 || cv == 255) ? cv : d;
      b[static_cast<size_t>(y) * w + x] = v > 70 ? 255 : 0;
    }
  return b;
}

// The fast binarization gives the plain one's page: blurred bars of
// several widths and noisy grey, on a width that leaves columns to every
// step width (32, 16 and single columns).
TEST(BarDips, TwoDirectionsMatchThePlainPasses) {
  const int w = 219, h = 157;
  std::vector<uint8_t> grey(static_cast<size_t>(w) * h);
  uint32_t r = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      r = r * 1103515245u + 12345u;
      const int noise = static_cast<int>((r >> 16) % 61) - 30;
      // Bars of 1 to 5 px in the upper half, lying bars in the lower left,
      // a grey ramp and noise elsewhere; above a light bottom row, a band
      // that only a dip opened at position 0 would binarize.
      int v = 140 + x / 3;
      if (y < h / 2 && x % 11 < 1 + x / 40) v = 20 + y;
      if (y >= h / 2 && x < w / 2 && y % 9 < 3) v = 60;
      if (y >= h - 4) v = y == h - 1 ? 230 : 100;
      grey[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::clamp(v + noise, 0, 255));
    }
  auto b = vkiptest::MakeBitmap(w, h, 8, [&](int x, int y) -> uint64_t { return grey[static_cast<size_t>(y) * w + x]; });
  ASSERT_EQ(BinarizeBarDips(b.get()), 1);
  const std::vector<uint8_t> want = PlainBarDips(grey, w, h);
  int differ = 0;
  for (int y = 0; y < h; ++y) {
    const auto got = Row(b.get(), y);
    for (int x = 0; x < w; ++x) differ += got[x] != want[static_cast<size_t>(y) * w + x];
  }
  EXPECT_EQ(differ, 0);
}

TEST(BarCandidates, EmptyPageAndBars) {
  auto empty = Page(200, 150, {});
  ObjectRecord *up = reinterpret_cast<ObjectRecord*>(1), *ly = up, *ne = up, *la = up;
  int n1 = 9, n2 = 9, n4 = 9, n3 = 9;
  ASSERT_EQ(CollectBarCandidates(empty.get(), &up, &ly, &ne, &la, &n1, &n2, &n4, &n3, 0), 1);
  EXPECT_EQ(up, nullptr);
  EXPECT_EQ(ly, nullptr);
  EXPECT_EQ(ne, nullptr);
  EXPECT_EQ(la, nullptr);
  EXPECT_EQ(n1 + n2 + n3 + n4, 0);

  auto bars = Page(400, 200, Bars(24, 50, 40, 120));
  ASSERT_EQ(CollectBarCandidates(bars.get(), &up, nullptr, nullptr, nullptr, &n1, nullptr, nullptr, nullptr, 0), 1);
  ASSERT_EQ(n1, 24);
  // Height and width one less than the pixel extents.
  EXPECT_EQ(up[0].height, 80);
  EXPECT_EQ(up[0].width, 4);
  EXPECT_EQ(up[0].area, 320);
  EXPECT_FLOAT_EQ(up[0].aspect, 20.0f);
  EXPECT_EQ(up[0].removed, 0);
  if (up) VK_FREE(up);
}

std::vector<ObjectRecord> Records(const std::vector<Box>& boxes) {
  std::vector<ObjectRecord> v;
  for (const Box& b : boxes) {
    ObjectRecord r{};
    r.left = b.x0, r.top = b.y0, r.right = b.x1, r.bottom = b.y1;
    r.height = b.y1 - b.y0, r.width = b.x1 - b.x0, r.area = r.height * r.width;
    r.aspect = static_cast<float>(r.height) / r.width;
    v.push_back(r);
  }
  return v;
}

TEST(LinearZone, AssemblyTable) {
  auto page = Page(500, 300, {});
  struct Case {
    const char* name;
    std::vector<Box> bars;
    int mode, found;
  };
  // a bars spanning the band, b short bars at its top, c at its bottom;
  // with a + b > n / 2 and b <= n / 2 the median top and bottom are the
  // band's, and only the a bars lie in it.
  auto mix = [](int a, int b, int c) {
    std::vector<Box> v;
    int x = 10;
    for (int i = 0; i < a; ++i, x += 8) v.push_back({x, 50, x + 4, 150});
    for (int i = 0; i < b; ++i, x += 8) v.push_back({x, 50, x + 4, 60});
    for (int i = 0; i < c; ++i, x += 8) v.push_back({x, 140, x + 4, 150});
    return v;
  };
  const Case cases[] = {
      {"4 bars, mode 1", Bars(4, 10, 50, 150), 1, 1},
      {"4 bars, mode 0", Bars(4, 10, 50, 150), 0, 0},
      // 13 records: n / 3 = 4 in the band suffice in mode 1 (minimum 4), not in mode 0 (5).
      {"13 records, 4 in band, mode 1", mix(4, 4, 5), 1, 1},
      {"13 records, 4 in band, mode 0", mix(4, 4, 5), 0, 0},
      {"13 records, 5 in band, mode 0", mix(5, 3, 5), 0, 1},
      // 12 records: n / 2 = 6 are needed.
      {"12 records, 5 in band", mix(5, 3, 4), 1, 0},
      {"12 records, 6 in band", mix(6, 2, 4), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto recs = Records(c.bars);
    int n = static_cast<int>(recs.size());
    RECT z{};
    EXPECT_EQ(AssembleLinearZone(page.get(), recs.data(), &n, &z, nullptr, nullptr, c.mode), c.found);
  }
  // The band of the bars themselves gives their extent. With 13 bars,
  // the median band is one of the two groups; the 4 tall bars' rectangle
  // comes out when they are the majority.
  auto recs = Records(Bars(6, 10, 50, 150));
  int n = 6;
  RECT z{};
  ASSERT_EQ(AssembleLinearZone(page.get(), recs.data(), &n, &z, nullptr, nullptr, 0), 1);
  EXPECT_EQ(z.left, 10);
  EXPECT_EQ(z.top, 50);
  EXPECT_EQ(z.right, 10 + 5 * 8 + 4);
  EXPECT_EQ(z.bottom, 150);
}

TEST(LinearZone, BrokenBarsMergeIntoTheirUnion) {
  auto page = Page(500, 300, {});
  // Bar 0 is broken in two pieces; the lower piece is one pixel wider.
  std::vector<Box> boxes = {{10, 50, 14, 90}, {10, 95, 15, 150}};
  for (const Box& b : Bars(5, 30, 50, 150)) boxes.push_back(b);
  boxes.push_back({300, 10, 304, 40});  // overlaps nothing horizontally
  auto recs = Records(boxes);
  int n = static_cast<int>(recs.size());
  RECT z{};
  ASSERT_EQ(AssembleLinearZone(page.get(), recs.data(), &n, &z, nullptr, nullptr, 0), 1);
  EXPECT_EQ(n, 7);
  EXPECT_EQ(std::vector<int>({recs[0].left, recs[0].top, recs[0].right, recs[0].bottom}),
            std::vector<int>({10, 50, 15, 150}));
  EXPECT_EQ(recs[6].left, 300);
}

TEST(LinearZone, InkColourFlag) {
  struct Case {
    const char* name;
    int bits;
    uint64_t ink;
    int flag;
  };
  const Case cases[] = {
      {"grey page", 8, 0, 0},
      {"dark blue bars", 24, 0x500A0A, 0},  // B = 0x50, G = R = 0x0A
      {"pure black bars", 24, 0x000000, 1},
      {"dark grey bars", 24, 0x303030, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = Page(300, 200, Bars(8, 20, 40, 140), c.bits, c.ink);
    auto recs = Records(Bars(8, 20, 40, 140));
    int n = 8;
    RECT z{};
    uint8_t flag[3] = {7, 7, 7};
    ASSERT_EQ(AssembleLinearZone(page.get(), recs.data(), &n, &z, nullptr, flag, 0), 1);
    EXPECT_EQ(flag[0] | flag[1], 0);
    EXPECT_EQ(flag[2], c.flag);
  }
}

TEST(LinearZone, SyntheticSymbolIsFoundAndConfirmed) {
  // 40 bars of mixed widths with wide quiet zones, mid-page.
  std::vector<Box> boxes;
  int x = 300;
  for (int i = 0; i < 40; ++i) {
    const int wide = 3 + (i * 7) % 9;
    boxes.push_back({x, 500, x + wide, 700});
    x += wide + 3 + (i * 5) % 7;
  }
  auto page = Page(1240, 1200, boxes);
  ObjectRecord* up = nullptr;
  int n = 0;
  ASSERT_EQ(CollectBarCandidates(page.get(), &up, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, 0), 1);
  ASSERT_GE(n, 20);
  RECT z{};
  ASSERT_EQ(AssembleLinearZone(page.get(), up, &n, &z, nullptr, nullptr, 0), 1);
  if (up) VK_FREE(up);
  EXPECT_NEAR(z.left, 300, 5);
  EXPECT_NEAR(z.right, x - 3 - (39 * 5) % 7, 5);
  EXPECT_NEAR(z.top, 500, 5);
  EXPECT_NEAR(z.bottom, 700, 5);
  RECT out{-1, -1, -1, -1};
  ASSERT_EQ(ConfirmLinearZone(page.get(), &out, z), 1);
  EXPECT_LE(out.left, 300);
  EXPECT_GE(out.right, z.right);
  EXPECT_LE(out.top, 500);
  EXPECT_GE(out.bottom, 700);

  // A zone whose centre lies within H / 50 of the top has no top edge.
  auto high = Page(1240, 1200, Bars(30, 300, 0, 40));
  RECT untouched{-1, -1, -1, -1};
  EXPECT_EQ(ConfirmLinearZone(high.get(), &untouched, RECT{300, 0, 540, 40}), 0);
  EXPECT_EQ(untouched.left, -1);
}

// A finder pattern: a ring of one module around a white ring of one module
// around a 3 x 3-module square, 7 modules across, from (x, y).
void AddFinder(std::vector<Box>& b, int x, int y, int m) {
  b.push_back({x, y, x + 7 * m, y + m});
  b.push_back({x, y + 6 * m, x + 7 * m, y + 7 * m});
  b.push_back({x, y, x + m, y + 7 * m});
  b.push_back({x + 6 * m, y, x + 7 * m, y + 7 * m});
  b.push_back({x + 2 * m, y + 2 * m, x + 5 * m, y + 5 * m});
}
// The record of that finder as the component finder gives it: the hole.
ObjectRecord FinderRecord(int x, int y, int m) {
  return Records({{x + m, y + m, x + 6 * m, y + 6 * m}})[0];
}

TEST(QrFinderTriple, Table) {
  const int W = 600, H = 500, m = 6;
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> finders;  // top-left corners
    std::vector<int> sizes;                    // module per finder (m when empty)
    int result;
    RECT zone;
  };
  const Case cases[] = {
      {"side by side", {{50, 50}, {300, 50}}, {}, 1, {10, 10, W - 10, H - 10}},
      {"diagonal", {{50, 50}, {300, 300}}, {}, 1, {56, 56, 336, 336}},
      {"overlapping", {{50, 50}, {60, 60}}, {}, 0, {}},
      {"one", {{50, 50}}, {}, 0, {}},
      {"three, one small", {{50, 50}, {300, 50}, {50, 300}}, {6, 6, 4}, 0, {}},
      {"three", {{50, 50}, {300, 50}, {50, 300}}, {}, 1, {56, 56, 336, 336}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Box> boxes;
    std::vector<ObjectRecord> recs;
    for (size_t i = 0; i < c.finders.size(); ++i) {
      const int mm = c.sizes.empty() ? m : c.sizes[i];
      AddFinder(boxes, c.finders[i].first, c.finders[i].second, mm);
      recs.push_back(FinderRecord(c.finders[i].first, c.finders[i].second, mm));
    }
    if (std::string(c.name) == "overlapping") boxes.resize(5);  // the page shows one of them
    auto page = Page(W, H, boxes);
    int n = static_cast<int>(recs.size());
    RECT z{0, 0, 0, 0};
    QrFinderItem items[3];
    int exact = 7;
    ASSERT_EQ(FindQrFinderTriple(page.get(), recs.data(), &n, &z, items, &exact), c.result);
    EXPECT_EQ(exact, std::string(c.name) == "three" ? 1 : 0);
    if (c.result) {
      EXPECT_EQ(std::vector<long>({z.left, z.top, z.right, z.bottom}),
                std::vector<long>({c.zone.left, c.zone.top, c.zone.right, c.zone.bottom}));
    }
  }
}

TEST(QrFinderTriple, HugeRingLeavesOnlyWithMoreThanThree) {
  const int W = 1000, H = 1000;
  for (int finders : {2, 3}) {
    SCOPED_TRACE(finders);
    std::vector<Box> boxes;
    std::vector<ObjectRecord> recs;
    const std::pair<int, int> at[3] = {{700, 50}, {850, 50}, {700, 200}};
    for (int i = 0; i < finders; ++i) {
      AddFinder(boxes, at[i].first, at[i].second, 6);
      recs.push_back(FinderRecord(at[i].first, at[i].second, 6));
    }
    AddFinder(boxes, 20, 20, 50);  // a ring of 250 x 250 = 6.25 % of the page
    recs.push_back(FinderRecord(20, 20, 50));
    auto page = Page(W, H, boxes);
    int n = static_cast<int>(recs.size());
    RECT z{};
    int exact = 0;
    const int r = FindQrFinderTriple(page.get(), recs.data(), &n, &z, nullptr, &exact);
    if (finders == 3) {
      // Four records: the huge one goes, the three finders remain.
      EXPECT_EQ(r, 1);
      EXPECT_EQ(exact, 1);
      EXPECT_EQ(z.left, 706);
    } else {
      // Three records: no size filter; one is under 0.6 of the largest.
      EXPECT_EQ(n, 3);
      EXPECT_EQ(r, 0);
    }
  }
}

// A QR-like symbol: three finders at the corners of a square of side s
// (modules of m pixels), random modules elsewhere kept off the finders.
// fourth adds a finder at the bottom-right corner as well.
std::vector<Box> QrSymbol(int x, int y, int modules, int m, int dy2 = 0, bool fourth = false) {
  std::vector<Box> b;
  AddFinder(b, x, y, m);
  AddFinder(b, x + (modules - 7) * m, y, m);
  AddFinder(b, x, y + (modules - 7) * m + dy2, m);
  if (fourth) AddFinder(b, x + (modules - 7) * m, y + (modules - 7) * m, m);
  uint32_t s = 12345;
  for (int r = 9; r < modules - 8; ++r)
    for (int c = 9; c < modules - 8; ++c) {
      s = s * 1103515245u + 12345u;
      if ((s >> 16) & 1) b.push_back({x + c * m, y + r * m, x + (c + 1) * m, y + (r + 1) * m});
    }
  return b;
}

TEST(DetectQr, SyntheticSymbols) {
  struct Case {
    const char* name;
    int dy2;  // shift of the bottom-left finder: legs of different lengths
    bool turned;
    int found;
    bool fourth = false;  // four finder squares survive the filters
  };
  const Case cases[] = {
      {"upright", 0, false, 1},
      {"turned by 90 degrees", 0, true, 1},
      {"legs differ by 12 %", 25 * 4 * 12 / 100, false, 0},
      {"four finder squares", 0, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Version 2 (25 modules) at 4 px on a 1240 x 1754 page.
    auto page = Page(1240, 1754, QrSymbol(400, 600, 25, 4, c.dy2, c.fourth));
    if (c.turned) {
      ASSERT_EQ(RotateImageQuarter(page.get(), 1, 0, 1), 1);
    }
    const auto before = vkiptest::BitmapSnapshot::Take(page.get());
    RECT z{1, 1, 1, 1};
    int found = 7;
    ASSERT_EQ(V_DetectQRBarcode(page.get(), &z, &found, nullptr), 1);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
    if (c.found && !c.turned) {
      // The union of the finder holes: one module inside the outer corners.
      EXPECT_NEAR(z.left, 404, 3);
      EXPECT_NEAR(z.top, 604, 3);
      EXPECT_NEAR(z.right, 496, 3);
      EXPECT_NEAR(z.bottom, 696, 3);
    }
    if (!c.found) {
      EXPECT_EQ(z.left | z.top | z.right | z.bottom, 0);
    }
  }
  // Null outputs still run.
  auto page = Page(400, 400, QrSymbol(50, 50, 25, 4));
  EXPECT_EQ(V_DetectQRBarcode(page.get(), nullptr, nullptr, nullptr), 1);
}

TEST(DetectQr, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto call = [](const vkiptest::CallInput& in) {
    RECT z;
    int found;
    return V_DetectQRBarcode(in.bitmap, &z, &found, nullptr);
  };
  auto fixture = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 300, 300, bits, bits == 16 ? 2 : 1,
                       nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, fixture, codes), "");
  auto make = [](BitmapRecord* out) -> int {
    auto p = Page(300, 300, QrSymbol(40, 40, 25, 4));
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  auto run = [](BitmapRecord* b) -> int {
    RECT z;
    int found = 0;
    const int r = V_DetectQRBarcode(b, &z, &found, nullptr);
    // A fault may not turn into "not found".
    return r == 1 && found != 1 ? -99999 : r;
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, run);
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 3);
}

TEST(DetectQr, TinyPages) {
  for (int h = 1; h <= 4; ++h) {
    auto page = Page(50, h, {{10, 0, 20, 1}});
    RECT z;
    int found = 7;
    EXPECT_EQ(V_DetectQRBarcode(page.get(), &z, &found, nullptr), 1) << h;
    EXPECT_EQ(found, 0);
    ObjectRecord* up = nullptr;
    int n = 0;
    EXPECT_EQ(CollectBarCandidates(page.get(), &up, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, 0), 1);
    if (up) VK_FREE(up);
    EXPECT_EQ(BuildThinBarImage(page.get(), RECT{0, 0, 50, h}), 1);
    RebuildBarRows(page.get(), RECT{0, 0, 50, h});
    EXPECT_EQ(BinarizeBarDips(page.get()), 1);
  }
}

#ifdef VKIP_HAVE_PAGEGEN
TEST(DetectQr, GeneratedPages) {
  if (!pagegen::HaveQr()) GTEST_SKIP() << "no QR encoder in the page generator";
  for (uint32_t seed : {1u, 2u}) {
    pagegen::Options po;
    po.seed = seed;
    pagegen::Page p;
    std::string error;
    if (!pagegen::Render(po, &p, &error)) GTEST_SKIP() << error;
    auto b = vkiptest::MakeBitmap(p.width, p.height, 8, [&p](int x, int y) -> uint64_t {
      return p.clean[static_cast<size_t>(y) * p.width + x];
    });
    const pagegen::Code* qr = nullptr;
    for (const auto& c : p.codes)
      if (c.kind == "qr") qr = &c;
    if (!qr) continue;
    RECT z{};
    int found = 0;
    ASSERT_EQ(V_DetectQRBarcode(b.get(), &z, &found, nullptr), 1);
    EXPECT_EQ(found, 1) << seed;
    const auto& k = qr->where.bounds;
    const int m = qr->module;
    EXPECT_NEAR(z.left, k.x + m, 3) << seed;
    EXPECT_NEAR(z.top, k.y + m, 3) << seed;
    EXPECT_NEAR(z.right, k.x + k.w - m, 3) << seed;
    EXPECT_NEAR(z.bottom, k.y + k.h - m, 3) << seed;
  }
}
// The generator's Code 128 among text: bars, the zone over the symbol's
// bar extent, and its confirmation.
TEST(LinearZone, GeneratedPages) {
  if (!pagegen::HaveCode128()) GTEST_SKIP() << "no Code 128 encoder in the page generator";
  for (uint32_t seed : {1u, 3u}) {
    SCOPED_TRACE(seed);
    pagegen::Options po;
    po.seed = seed;
    pagegen::Page p;
    std::string error;
    if (!pagegen::Render(po, &p, &error)) GTEST_SKIP() << error;
    const pagegen::Code* bars = nullptr;
    for (const auto& c : p.codes)
      if (c.kind == "code128") bars = &c;
    if (!bars) continue;
    auto b = vkiptest::MakeBitmap(p.width, p.height, 8, [&p](int x, int y) -> uint64_t {
      return p.clean[static_cast<size_t>(y) * p.width + x];
    });
    ASSERT_EQ(BinarizeBarDips(b.get()), 1);
    ObjectRecord* up = nullptr;
    int n = 0;
    // Mode 1: bars of one module are thinner than the default lower bound
    // of a page this large.
    ASSERT_EQ(CollectBarCandidates(b.get(), &up, nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, 1), 1);
    EXPECT_GE(n, 20);
    RECT z{};
    const int r = AssembleLinearZone(b.get(), up, &n, &z, nullptr, nullptr, 1);
    if (up) VK_FREE(up);
    ASSERT_EQ(r, 1);
    const auto& k = bars->where.bounds;
    EXPECT_NEAR(z.left, k.x, 5);
    EXPECT_NEAR(z.top, k.y, 5);
    EXPECT_NEAR(z.right, k.x + k.w - 1, 5);
    EXPECT_NEAR(z.bottom, k.y + k.h - 1, 5);
    RECT out{};
    EXPECT_EQ(ConfirmLinearZone(b.get(), &out, z), 1);
  }
}

#endif

// Bars of a known layout, box-blurred: the rebuilt rows put the edges back.
TEST(BarRendering, RebuildBlurredBars) {
  const int W = 800, H = 60;
  std::vector<int> sharp(W, 255);
  std::vector<std::pair<int, int>> bars;
  int x = 40;
  for (int i = 0; i < 24; ++i) {
    const int wide = 4 * (1 + (i * 5) % 3), gap = 4 * (1 + (i * 7) % 3);
    bars.push_back({x, x + wide});
    for (int k = x; k < x + wide; ++k) sharp[k] = 0;
    x += wide + gap;
  }
  std::vector<int> blurred(W, 255);
  for (int i = 1; i < W - 1; ++i) blurred[i] = (sharp[i - 1] + sharp[i] + sharp[i + 1]) / 3;
  auto page = vkiptest::MakeBitmap(W, H, 8, [&](int px, int py) -> uint64_t {
    return py >= 10 && py < 50 ? blurred[px] : 255;
  });
  ASSERT_EQ(RebuildBarRows(page.get(), RECT{0, 10, W, 50}), 1);
  int good = 0, rows = 0;
  for (int y = 10; y < 48; ++y) {
    const auto r = Row(page.get(), y);
    ++rows;
    int bad = 0;
    for (const auto& b : bars) {
      bool near = false;
      // The opening flag is the first light pixel left of the valley, drawn
      // black: the left edge may lie one pixel further out.
      for (int dl = -2; dl <= 1 && !near; ++dl)
        for (int dr = -1; dr <= 1 && !near; ++dr) {
          const int l = b.first + dl, e = b.second + dr;
          near = r[l] == 0 && r[e - 1] == 0 && r[l - 1] == 255 && r[e] == 255;
        }
      bad += !near;
    }
    good += bad == 0;
  }
  EXPECT_GE(good * 10, rows * 9) << good << " of " << rows;
  // The window centred on the last zone row is never written: row 49 (one
  // above the window centre of the last pass lies at 48) keeps its grey.
  EXPECT_EQ(Row(page.get(), 49)[bars[0].first], static_cast<uint8_t>(blurred[bars[0].first]));
}

TEST(BarRendering, RowTable) {
  // Nine valleys: white.
  std::vector<uint8_t> nine(120, 255);
  for (int i = 0; i < 9; ++i) nine[10 + i * 10] = 20;
  std::vector<uint8_t> mn(120), mx(120);
  std::vector<int32_t> ed(120);
  EXPECT_EQ(RebuildBarRow(nine.data(), 120, mn.data(), mx.data(), ed.data()), 0);
  EXPECT_EQ(std::count(nine.begin(), nine.end(), 255), 120);
  // Ten valleys of 3 px: ten bars.
  std::vector<uint8_t> ten(120, 250);
  for (int i = 0; i < 10; ++i)
    for (int k = 0; k < 3; ++k) ten[10 + i * 10 + k] = 10;
  for (int i = 0; i < 10; ++i) ten[11 + i * 10] = 5;
  EXPECT_EQ(MarkLocalMinima(ten.data(), mn.data(), 120), 10);
  EXPECT_EQ(RebuildBarRow(ten.data(), 120, mn.data(), mx.data(), ed.data()), 1);
  int runs = 0;
  for (int i = 1; i < 120; ++i) runs += ten[i] == 0 && ten[i - 1] == 255;
  EXPECT_EQ(runs, 10);
  // Plateaus of minima are marked once, at their middle; the ends never.
  const uint8_t flat[] = {10, 10, 50, 20, 20, 20, 50, 10};
  uint8_t marks[8];
  EXPECT_EQ(MarkLocalMinima(flat, marks, 8), 2);
  EXPECT_EQ(std::vector<int>(marks, marks + 8), std::vector<int>({0, 1, 0, 0, 1, 0, 0, 0}));
}

// The darkest columns of a row as the plain marking makes them: every
// centre with a lower neighbour clears its plateau of equal values.
std::vector<uint8_t> PlainDarkRowMinima(std::vector<uint8_t> row) {
  const int width = static_cast<int>(row.size());
  std::vector<uint8_t> mask(row.size(), 1);
  for (int x = 1; x < width - 1; ++x) {
    if (!(row[x - 1] < row[x] || row[x + 1] < row[x])) continue;
    for (int i = x; i >= 0 && row[i] == row[x]; --i) mask[i] = 0;
    for (int i = x; i < width && row[i] == row[x]; ++i) mask[i] = 0;
  }
  for (int x = 0; x < width; ++x) row[x] = mask[x] && row[x] <= 80 ? 0 : 255;
  return row;
}

TEST(BarRendering, ThinBarsKeepTheDarkestColumn) {
  uint8_t row[] = {200, 150, 60, 40, 60, 150, 200, 70, 70, 70, 200};
  uint8_t mask[11];
  KeepDarkRowMinima(row, 11, mask);
  const uint8_t want[] = {255, 255, 255, 0, 255, 255, 255, 0, 0, 0, 255};
  EXPECT_EQ(std::memcmp(row, want, 11), 0);
  // Plateaus at both ends, a dark flat row, values at 80 and 81, and rows
  // of random dark values of every length up to 70 (plateaus of all sizes).
  std::vector<std::vector<uint8_t>> rows = {
      {40, 40, 60, 90, 30}, {30, 60, 40, 40}, {80, 80, 80, 80}, {81, 80, 81, 79, 79, 80}, {50}, {50, 40}, {}};
  uint32_t r = 7;
  for (int n = 1; n <= 70; ++n) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (auto& q : v) {
      r = r * 1103515245u + 12345u;
      q = static_cast<uint8_t>(60 + (r >> 16) % 4 * 10 + (n % 3 == 0 ? 100 : 0) * ((r >> 20) % 2));
    }
    rows.push_back(v);
  }
  for (const auto& in : rows) {
    std::vector<uint8_t> got = in, scratch(in.size() + 1);
    KeepDarkRowMinima(got.data(), static_cast<int>(got.size()), scratch.data());
    EXPECT_EQ(got, PlainDarkRowMinima(in)) << in.size();
  }
}

}  // namespace

namespace {

TEST(BarCandidates, ZoneWorkImage) {
  // Pixel (x, y): blue x, green y, red 200.
  auto colour = [] {
    return vkiptest::MakeBitmap(20, 10, 24, [](int x, int y) -> uint64_t {
      return static_cast<uint64_t>(x * 10) | static_cast<uint64_t>(y * 20) << 8 | 200u << 16;
    });
  };
  {
    auto saved = colour();
    BitmapRecord work{};
    ASSERT_EQ(PrepareZoneWorkImage(&work, 1, saved.get()), 1);
    EXPECT_EQ(work.bitDepth, 8);
    EXPECT_EQ(vkiptest::PixelValue(work, 7, 3), 70u);  // the blue byte
    EXPECT_EQ(saved->bitDepth, 24);                     // the saved page is kept
    FreeImageData(&work);
  }
  {
    auto saved = colour();
    BitmapRecord work{};
    ASSERT_EQ(PrepareZoneWorkImage(&work, 0, saved.get()), 1);
    EXPECT_EQ(saved->bitDepth, 24);  // grey path: a grey duplicate, the saved page kept
    EXPECT_EQ(work.bitDepth, 8);
    auto grey = colour();
    ASSERT_EQ(ConvertToGray(grey.get(), 8), 1);
    EXPECT_EQ(vkiptest::PixelValue(work, 7, 3), vkiptest::PixelValue(*grey.get(), 7, 3));
    FreeImageData(&work);
  }
  auto one = vkiptest::MakeBitmap(8, 8, 1);
  auto grey = vkiptest::MakeBitmap(8, 8, 8);
  EXPECT_EQ(ExtractFirstChannel(one.get(), grey.get()), VKIP_ERR_CHANNELDEPTH);
}

}  // namespace

namespace {

TEST(BarRendering, ZoneContrastTable) {
  // A 100-pixel page: a window of 5 on each side, rows worked in (6, 94).
  struct Case {
    const char* name;
    int a, b;  // even and odd pixels
    RECT zone;
    int wantA, wantB;  // at x = 50 and 51
  };
  const Case cases[] = {
      {"flat window: threshold 100", 80, 80, {0, 0, 100, 1}, 64, 64},
      {"dark flat window counts its maximum as 50", 30, 30, {0, 0, 100, 1}, 9, 9},
      {"contrast: half-way threshold 120", 20, 220, {0, 0, 100, 1}, 3, 255},
      {"zone narrower than the window", 80, 80, {50, 0, 48, 1}, 80, 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = vkiptest::MakeBitmap(100, 1, 8, [&](int x, int) -> uint64_t { return x % 2 ? c.b : c.a; });
    NormalizeZoneContrast(page.get(), c.zone);
    const auto r = Row(page.get(), 0);
    EXPECT_EQ(r[50], c.wantA);
    EXPECT_EQ(r[51], c.wantB);
    EXPECT_EQ(r[6], c.a);  // x <= xs keeps its value
  }
}

}  // namespace
