// Page splitting and expansion: the splitter's geometry, the gutter of a
// two-page scan, a fold shadow across it, a single page, the fax pages of
// the corpus side by side; the expansion of a centred content box, of an
// inverted page, of a page of specks and of a tiny box; profile bounds;
// refusals and injected faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_pagesplit.h"
#include "vkipcore_platform.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// Lines of letters 14 x 24, 3 apart, 44 rows from line to line, inside
// [x0, x1) x [y0, y1); period is the letters' pitch.
bool Letters(int x, int y, int x0, int x1, int y0, int y1, int period = 17) {
  if (x < x0 || x >= x1 || y < y0 || y >= y1) return false;
  return (y - y0) % 44 < 24 && (x - x0) % period < 14;
}

// Ink of a 1-bit page (set bits white with the default palette).
bool Ink(const BitmapRecord* b, int x, int y) { return PixelValue(*b, x, y) == 0; }

// The ink's box, inclusive; {-1...} without ink.
RECT InkBox(const BitmapRecord* b) {
  RECT r{1 << 30, 1 << 30, -1, -1};
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x)
      if (Ink(b, x, y)) r.left = std::min<LONG>(r.left, x), r.top = std::min<LONG>(r.top, y),
                        r.right = std::max<LONG>(r.right, x), r.bottom = std::max<LONG>(r.bottom, y);
  return r;
}

TEST(PageSplit, GeometryOfTheSearch) {
  const SplitGeometry g = SplitGeometryOf(2000, 1000);
  EXPECT_EQ(g.window, 55);
  EXPECT_EQ(g.bandStart, 729);
  EXPECT_EQ(g.bandEnd, 1269);
  EXPECT_EQ(g.central.left, 200);
  EXPECT_EQ(g.central.top, 100);
  EXPECT_EQ(g.central.right, 1800);
  EXPECT_EQ(g.central.bottom, 900);
}

struct Split {
  int result = 0, column = -1;
  BitmapRecord pages[2] = {};
  ~Split() {
    for (BitmapRecord& p : pages)
      if (p.stateFlags & VKB_STATE_ALLOCATED) FreeImageData(&p);
  }
};

TEST(PageSplit, TwoPagesAtTheirGutterAndAFoldShadow) {
  for (bool shadow : {false, true}) {
    auto page = MakeBitmap(2000, 1000, 8, [&](int x, int y) -> uint64_t {
      const bool text = Letters(x, y, 260, 940, 150, 850) || Letters(x, y, 1060, 1740, 150, 850);
      // A leaning fold shadow from the gutter to just short of the right
      // page's text, beyond the whitened columns.
      const int fx = 1020 + (y - 120) * 30 / 760;
      const bool fold = shadow && y >= 120 && y < 880 && x >= fx && x < fx + 6;
      return text || fold ? 0 : 255;
    });
    Split s;
    s.result = V_AutoPageSplitter(page.get(), s.pages, &s.column);
    ASSERT_EQ(s.result, VKIP_OK);
    EXPECT_EQ(page->bitDepth, 1);
    EXPECT_NEAR(s.column, 1000, 10) << shadow;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(s.pages[i].stateFlags & VKB_STATE_ALLOCATED);
      const RECT box = InkBox(&s.pages[i]);
      // Each page keeps its own text and nothing else: the fold is gone.
      EXPECT_EQ(box.left, i ? 1060 : 260) << shadow;
      EXPECT_EQ(box.right, i ? 1736 : 936) << shadow;  // the last letters' last columns
      EXPECT_EQ(box.top, 150);
    }
    for (int y = 120; y < 880; y += 40)
      for (int x = 990; x < 1060; ++x) ASSERT_FALSE(Ink(page.get(), x, y)) << x << "," << y;
  }
}

TEST(PageSplit, SinglePageIsNotSplit) {
  // Letters every 11 columns: the 55-column window smooths their profile
  // flat, so the page has no valley.
  auto page = MakeBitmap(2000, 1000, 8, [](int x, int y) -> uint64_t { return Letters(x, y, 250, 1750, 150, 850, 11) ? 0 : 255; });
  Split s;
  s.pages[0].stateFlags = s.pages[1].stateFlags = VKB_STATE_ALLOCATED | 0x40;
  ASSERT_EQ(V_AutoPageSplitter(page.get(), s.pages, &s.column), VKIP_OK);
  EXPECT_EQ(s.column, 0);
  EXPECT_EQ(s.pages[0].stateFlags, 0x40u);
  EXPECT_EQ(s.pages[1].stateFlags, 0x40u);
  EXPECT_EQ(page->bitDepth, 1);
  EXPECT_TRUE(Ink(page.get(), 250, 150));
}

TEST(PageSplit, FaxPagesSideBySide) {
  const std::string p4 = vkiptest::CorpusPath("ccitt/page4.png"), p5 = vkiptest::CorpusPath("ccitt/page5.png");
  if (p4.empty() || p5.empty()) GTEST_SKIP() << "corpus folder ccitt not found";
  BitmapHolder a, b;
  std::string error;
  ASSERT_TRUE(vkiptest::LoadImage(p4, a.get(), &error)) << error;
  ASSERT_TRUE(vkiptest::LoadImage(p5, b.get(), &error)) << error;
  const int gutter = 60, W = a->pixelWidth + gutter + b->pixelWidth, H = std::max(a->pixelHeight, b->pixelHeight);
  auto spread = MakeBitmap(W, H, 1, [](int, int) -> uint64_t { return 1; });
  ASSERT_EQ(CombineImages(spread.get(), 0, 0, a->pixelWidth, a->pixelHeight, a.get(), 0, 0, 0x120), VKIP_OK);
  ASSERT_EQ(CombineImages(spread.get(), a->pixelWidth + gutter, 0, b->pixelWidth, b->pixelHeight, b.get(), 0, 0, 0x120),
            VKIP_OK);
  // The white stretch between the pages: the left page's right margin, the
  // gutter and the right page's left margin, inside the central rows.
  int lastLeft = 0, firstRight = W;
  for (int y = H / 10; y < H * 9 / 10; ++y) {
    for (int x = a->pixelWidth - 1; x > lastLeft; --x)
      if (Ink(spread.get(), x, y)) {
        lastLeft = x;
        break;
      }
    for (int x = a->pixelWidth + gutter; x < firstRight; ++x)
      if (Ink(spread.get(), x, y)) {
        firstRight = x;
        break;
      }
  }
  Split s;
  ASSERT_EQ(V_AutoPageSplitter(spread.get(), s.pages, &s.column), VKIP_OK);
  EXPECT_GT(s.column, lastLeft);
  EXPECT_LT(s.column, firstRight);
}

TEST(PageExpansion, ProfileBounds) {
  struct Case {
    const char* name;
    std::vector<int32_t> p;
    int passes, first, last;
  };
  auto islands = [](std::vector<std::pair<int, int>> runs, int n) {
    std::vector<int32_t> p(static_cast<size_t>(n), 0);
    for (auto [a, b] : runs)
      for (int i = a; i < b; ++i) p[i] = 1;
    return p;
  };
  const Case cases[] = {
      {"one run", islands({{10, 50}}, 100), 4, 10, 49},
      {"narrow islands far out skipped", islands({{2, 5}, {40, 60}, {90, 93}}, 100), 4, 40, 59},
      {"narrow island near the run kept", islands({{20, 25}, {30, 60}}, 100), 4, 30, 59},
      {"island of 10 close to the run stays", islands({{10, 20}, {30, 60}}, 100), 4, 10, 59},
      {"no passes: first and last", islands({{2, 5}, {40, 60}}, 100), 0, 2, 59},
      // Narrow islands with nothing after them keep the bound.
      {"only narrow islands", islands({{10, 13}, {50, 53}}, 100), 4, 50, 12},
      {"a single narrow island", islands({{10, 13}}, 100), 4, 10, 12},
  };
  for (const Case& c : cases) {
    int f = -1, l = -1;
    ProfileBounds(c.p.data(), &f, &l, static_cast<int>(c.p.size()), c.passes);
    EXPECT_EQ(f, c.first) << c.name;
    EXPECT_EQ(l, c.last) << c.name;
  }
}

TEST(PageExpansion, ContentFillsThePageCentred) {
  for (bool inverted : {false, true}) {
    // Content columns 500..1499 and rows 400..1199 (1000 x 800) centred on
    // 2000 x 1600: scale 2, the page filled.
    auto page = MakeBitmap(2000, 1600, 8, [&](int x, int y) -> uint64_t {
      return Letters(x, y, 500, 1500, 400, 1200) != inverted ? 0 : 255;
    });
    ASSERT_EQ(V_ExpandPage(page.get()), VKIP_OK);
    ASSERT_EQ(page->bitDepth, 1);
    int dark = -1;  // handed back inverted: more black than white
    ASSERT_EQ(V_InvertedPageBitmap(page.get(), &dark, 1), VKIP_OK);
    EXPECT_EQ(dark, inverted ? 1 : 0);
    if (inverted) InvertImage(page.get());
    const RECT box = InkBox(page.get());
    EXPECT_LE(box.left, 1) << inverted;
    EXPECT_GE(box.right, 1998) << inverted;
    EXPECT_LE(box.top, 1) << inverted;
    EXPECT_GE(box.bottom, 1598) << inverted;
  }
}

TEST(PageExpansion, PagesLeftAsTheyAre) {
  // More than 40,000 components: binarized only.
  auto specks = MakeBitmap(1700, 1000, 8, [](int x, int y) -> uint64_t { return x % 6 < 2 && y % 6 < 2 ? 0 : 255; });
  ASSERT_EQ(V_ExpandPage(specks.get()), VKIP_OK);
  EXPECT_EQ(specks->bitDepth, 8);
  EXPECT_EQ(PixelValue(*specks, 0, 0), 0u);
  EXPECT_EQ(PixelValue(*specks, 1699, 999), 255u);

  // A tiny box in the middle: enlarged within the page, never beyond it.
  auto tiny = MakeBitmap(1200, 900, 8, [](int x, int y) -> uint64_t { return x >= 596 && x < 604 && y >= 446 && y < 454 ? 0 : 255; });
  ASSERT_EQ(V_ExpandPage(tiny.get()), VKIP_OK);
  EXPECT_EQ(tiny->pixelWidth, 1200);
  EXPECT_EQ(tiny->pixelHeight, 900);
  const RECT box = InkBox(tiny.get());
  EXPECT_LE(box.top, 2);
  EXPECT_GE(box.bottom, 897);
}

int MakeFixture(BitmapRecord* out, int bits) {
  return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 64, 48, bits, bits == 32 || bits == 16 ? 2 : 1, nullptr, 1,
                     nullptr, 0);
}

TEST(PageSplit, RefusesBadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto split = [](const vkiptest::CallInput& in) {
    Split s;
    return V_AutoPageSplitter(in.bitmap, s.pages, &s.column);
  };
  auto expand = [](const vkiptest::CallInput& in) { return V_ExpandPage(in.bitmap); };
  EXPECT_EQ(vkiptest::CheckBadInputs(split, MakeFixture, codes), "");
  EXPECT_EQ(vkiptest::CheckBadInputs(expand, MakeFixture, codes), "");

  auto two = [](BitmapRecord* out) {
    auto p = MakeBitmap(400, 200, 8, [](int x, int y) -> uint64_t {
      return (x >= 60 && x < 180 && y >= 40 && y < 160 && x % 6 < 4 && y % 10 < 6) ||
                     (x >= 220 && x < 340 && y >= 40 && y < 160 && x % 6 < 4 && y % 10 < 6)
                 ? 0
                 : 255;
    });
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  auto report = vkiptest::RunFaultSweep(two, [](BitmapRecord* b) {
    Split s;
    return V_AutoPageSplitter(b, s.pages, &s.column);
  });
  EXPECT_EQ(report.failures, "");
  report = vkiptest::RunFaultSweep(two, [](BitmapRecord* b) { return V_ExpandPage(b); });
  EXPECT_EQ(report.failures, "");
}

}  // namespace
