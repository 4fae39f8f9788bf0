// Page splitting and expansion: the splitter's geometry, the gutter of a
// two-page scan, a fold shadow across it, a single page, the fax pages of
// the corpus side by side; the expansion of a centred content box, of an
// inverted page, of a page of specks and of a tiny box; profile bounds;
// refusals and injected faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <stdexcept>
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

// What differs between two results: format fields and every stored byte
// of every row; empty when they are the same.
std::string Differences(const BitmapRecord& a, const BitmapRecord& b) {
  const bool allocA = a.stateFlags & VKB_STATE_ALLOCATED, allocB = b.stateFlags & VKB_STATE_ALLOCATED;
  if (allocA != allocB) return "allocation";
  if (!allocA) return "";
  if (a.pixelWidth != b.pixelWidth || a.pixelHeight != b.pixelHeight || a.bitDepth != b.bitDepth ||
      a.rowStride != b.rowStride || a.viewCode != b.viewCode || a.channelOrder != b.channelOrder ||
      a.stateFlags != b.stateFlags || a.lowestBit != b.lowestBit || a.highestBit != b.highestBit ||
      a.dpiX != b.dpiX || a.dpiY != b.dpiY || (a.regionRuns == nullptr) != (b.regionRuns == nullptr) ||
      a.paletteCount != b.paletteCount)
    return "format";
  for (uint32_t i = 0; i < a.paletteCount; ++i)
    if (std::memcmp(&a.paletteEntries[i], &b.paletteEntries[i], sizeof(RGBQUAD)) != 0) return "palette";
  std::vector<uint8_t> ra(static_cast<size_t>(a.rowStride)), rb(ra.size());
  for (int y = 0; y < a.pixelHeight; ++y) {
    if (ReadImageRow(&a, ra.data(), y, a.rowStride) != 1 || ReadImageRow(&b, rb.data(), y, b.rowStride) != 1)
      return "unreadable row";
    if (ra != rb) return "row " + std::to_string(y);
  }
  return "";
}

BitmapHolder Copy(const BitmapRecord* b) {
  BitmapHolder h;
  if (DuplicateImage(h.get(), b, VKB_BITMAP_RECORD_SIZE) != VKB_OK) throw std::runtime_error("copy");
  return h;
}

// A page of ink (true) in several stored forms: 1-bit black and white,
// 1-bit white and black (the bits inverted), 1-bit in view 3 and grey.
std::vector<std::pair<std::string, BitmapHolder>> StoredForms(int W, int H, const std::function<bool(int, int)>& ink) {
  std::vector<std::pair<std::string, BitmapHolder>> forms;
  forms.emplace_back("1-bit", MakeBitmap(W, H, 1, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : 1; }));
  auto inverse = MakeBitmap(W, H, 1, [&](int x, int y) -> uint64_t { return ink(x, y) ? 1 : 0; });
  vkiptest::SetBilevelPalette(*inverse, true);
  forms.emplace_back("1-bit white first", std::move(inverse));
  auto turned = Copy(forms[0].second.get());
  turned->viewCode = 3;
  forms.emplace_back("1-bit view 3", std::move(turned));
  forms.emplace_back("grey", MakeBitmap(W, H, 8, [&](int x, int y) -> uint64_t { return ink(x, y) ? 0 : 255; }));
  return forms;
}

// Two fax pages of the corpus side by side with a 60-column gutter, 1-bit;
// false without the corpus.
bool FaxSpread(BitmapHolder* out, int* leftWidth = nullptr) {
  const std::string p4 = vkiptest::CorpusPath("ccitt/page4.png"), p5 = vkiptest::CorpusPath("ccitt/page5.png");
  if (p4.empty() || p5.empty()) return false;
  BitmapHolder a, b;
  std::string error;
  if (!vkiptest::LoadImage(p4, a.get(), &error) || !vkiptest::LoadImage(p5, b.get(), &error))
    throw std::runtime_error(error);
  const int gutter = 60, W = a->pixelWidth + gutter + b->pixelWidth, H = std::max(a->pixelHeight, b->pixelHeight);
  *out = MakeBitmap(W, H, 1, [](int, int) -> uint64_t { return 1; });
  if (CombineImages(out->get(), 0, 0, a->pixelWidth, a->pixelHeight, a.get(), 0, 0, 0x120) != VKIP_OK ||
      CombineImages(out->get(), a->pixelWidth + gutter, 0, b->pixelWidth, b->pixelHeight, b.get(), 0, 0, 0x120) !=
          VKIP_OK)
    throw std::runtime_error("spread");
  if (leftWidth) *leftWidth = a->pixelWidth;
  return true;
}

// Runs f on a copy of the page with the 1-bit shortcut on and off.
template <class F>
void WithAndWithoutShortcut(const BitmapRecord* page, F f) {
  for (bool shortcut : {true, false}) {
    SetOneBitShortcutForTest(shortcut);
    auto copy = Copy(page);
    f(shortcut, copy.get());
  }
  SetOneBitShortcutForTest(true);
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
  BitmapHolder spread;
  int leftWidth = 0;
  if (!FaxSpread(&spread, &leftWidth)) GTEST_SKIP() << "corpus folder ccitt not found";
  const int gutter = 60, W = spread->pixelWidth, H = spread->pixelHeight;
  // The white stretch between the pages: the left page's right margin, the
  // gutter and the right page's left margin, inside the central rows.
  int lastLeft = 0, firstRight = W;
  for (int y = H / 10; y < H * 9 / 10; ++y) {
    for (int x = leftWidth - 1; x > lastLeft; --x)
      if (Ink(spread.get(), x, y)) {
        lastLeft = x;
        break;
      }
    for (int x = leftWidth + gutter; x < firstRight; ++x)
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

// One call's results: its code, then every bitmap it leaves (the page and,
// for the splitter, both halves) and the split column as a last "result".
using Outcome = std::pair<std::vector<BitmapHolder>, std::vector<int>>;

// Every stored form of every page gives the grey path's results with the
// 1-bit shortcut, and every form but the turned one gives those of the
// first form.
void ExpectGreyPathResults(std::vector<std::pair<std::string, std::vector<std::pair<std::string, BitmapHolder>>>>& pages,
                           const std::function<Outcome(BitmapRecord*)>& run) {
  for (auto& [what, forms] : pages) {
    Outcome reference;
    for (auto& [form, page] : forms) {
      const std::string where = what + ", " + form;
      Outcome outcomes[2];
      WithAndWithoutShortcut(page.get(), [&](bool shortcut, BitmapRecord* copy) { outcomes[shortcut ? 0 : 1] = run(copy); });
      auto same = [&](const Outcome& a, const Outcome& b, const std::string& against) {
        EXPECT_EQ(a.second, b.second) << where << against;
        for (size_t i = 0; i < a.first.size(); ++i) EXPECT_EQ(Differences(*a.first[i], *b.first[i]), "") << where << against << i;
      };
      ASSERT_EQ(outcomes[0].second[0], VKIP_OK) << where;
      same(outcomes[0], outcomes[1], " (grey path)");
      if (form == "1-bit view 3") continue;
      if (reference.first.empty()) reference = std::move(outcomes[0]);
      else same(reference, outcomes[0], " (first form)");
    }
  }
}

// A black-and-white page is split and expanded without its grey copy: the
// results are those of the grey path, whatever the stored form (palette
// order, view, padding bits), and a grey page of the same ink gives the same.
TEST(PageSplit, OneBitPagesAsTheGreyPathSplitsThem) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, BitmapHolder>>>> pages;
  // Odd widths leave padding bits in the last byte of each row.
  pages.emplace_back("two pages and a fold", StoredForms(2003, 1000, [](int x, int y) {
    const int fx = 1020 + (y - 120) * 30 / 760;
    return Letters(x, y, 260, 940, 150, 850) || Letters(x, y, 1060, 1740, 150, 850) ||
           (y >= 120 && y < 880 && x >= fx && x < fx + 6);
  }));
  pages.emplace_back("one page", StoredForms(1501, 900, [](int x, int y) { return Letters(x, y, 200, 1300, 100, 800, 11); }));
  BitmapHolder fax;
  if (FaxSpread(&fax)) {
    std::vector<std::pair<std::string, BitmapHolder>> forms;
    forms.emplace_back("1-bit", std::move(fax));
    pages.emplace_back("fax pages", std::move(forms));
  }
  ExpectGreyPathResults(pages, [](BitmapRecord* page) {
    Split s;
    s.result = V_AutoPageSplitter(page, s.pages, &s.column);
    Outcome o;
    o.first.push_back(Copy(page));
    for (BitmapRecord& p : s.pages) {
      if (p.stateFlags & VKB_STATE_ALLOCATED) o.first.push_back(Copy(&p));
      else o.first.emplace_back();
    }
    o.second = {s.result, s.column};
    return o;
  });
}

TEST(PageExpansion, OneBitPagesAsTheGreyPathExpandsThem) {
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, BitmapHolder>>>> pages;
  pages.emplace_back("centred box", StoredForms(2001, 1603, [](int x, int y) { return Letters(x, y, 500, 1500, 400, 1200); }));
  pages.emplace_back("inverted", StoredForms(1200, 1000, [](int x, int y) { return !Letters(x, y, 300, 900, 300, 700, 13); }));
  pages.emplace_back("tiny box", StoredForms(1203, 900, [](int x, int y) { return x >= 596 && x < 604 && y >= 446 && y < 454; }));
  ExpectGreyPathResults(pages, [](BitmapRecord* page) {
    Outcome o;
    o.second = {V_ExpandPage(page)};
    o.first.push_back(Copy(page));
    return o;
  });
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

// The enlargement done with whole images, as the expansion once did it:
// the box cropped, made grey and resized bicubic, then each grey level
// white from 128 up on white paper.
BitmapHolder WholeImageExpansion(const BitmapRecord* page, int left, int top, int right, int bottom) {
  const int W = page->pixelWidth, H = page->pixelHeight, cw = right - left + 1, ch = bottom - top + 1;
  const float s = std::min(static_cast<float>(W) / static_cast<float>(cw), static_cast<float>(H) / static_cast<float>(ch));
  const int nw = std::min(W, std::max(1, static_cast<int>(s * static_cast<float>(cw))));
  const int nh = std::min(H, std::max(1, static_cast<int>(s * static_cast<float>(ch))));
  BitmapHolder box, result = Copy(page);
  if (CropImageCopy(box.get(), page, VKB_BITMAP_RECORD_SIZE, left, top, cw, ch) != VKB_OK ||
      ConvertToGray(box.get(), 8) != VKB_OK || ResizeImage(box.get(), nw, nh, 4) != VKB_OK ||
      FillImage(result.get(), 0xFFFFFF) != VKB_OK)
    throw std::runtime_error("whole-image expansion");
  std::vector<uint8_t> in(static_cast<size_t>(box->rowStride)), out(static_cast<size_t>(result->rowStride));
  for (int y = 0; y < nh; ++y) {
    const int ry = (H - nh) / 2 + y;
    ReadImageRow(box.get(), in.data(), y, box->rowStride);
    ReadImageRow(result.get(), out.data(), ry, result->rowStride);
    for (int x = 0; x < nw; ++x) {
      const int t = (W - nw) / 2 + x;
      if (in[x] >= 128) out[t >> 3] |= static_cast<uint8_t>(0x80u >> (t & 7));
      else out[t >> 3] &= static_cast<uint8_t>(~(0x80u >> (t & 7)));
    }
    WriteImageRow(result.get(), out.data(), ry, result->rowStride);
  }
  return result;
}

// The enlargement streams its rows (the box unpacked from the 1-bit page,
// each enlarged row packed into the result) and gives the bytes of the
// whole-image enlargement: boxes off byte bounds, at the page's edges, the
// whole page, one pixel, limited by either side, and a palette with white
// first (the grey levels then come from the entries).
TEST(PageExpansion, StreamedEnlargementGivesTheWholeImageBytes) {
  auto page = MakeBitmap(1001, 803, 1, [](int x, int y) -> uint64_t {
    return Letters(x, y, 113, 880, 95, 700, 13) || (x * 7 + y * 3) % 97 == 0 ? 0 : 1;
  });
  auto whiteFirst = Copy(page.get());
  InvertImage(whiteFirst.get());
  vkiptest::SetBilevelPalette(*whiteFirst, true);
  struct Box { const char* what; int left, top, right, bottom; };
  const Box boxes[] = {{"content", 113, 95, 879, 699},     {"off byte bounds", 13, 7, 402, 500},
                       {"tall", 500, 0, 560, 802},          {"wide", 0, 390, 1000, 420},
                       {"bottom right corner", 990, 790, 1000, 802}, {"whole page", 0, 0, 1000, 802},
                       {"one pixel", 117, 99, 117, 99}};
  for (const BitmapRecord* form : {page.get(), whiteFirst.get()})
    for (const Box& b : boxes) {
      SCOPED_TRACE(testing::Message() << b.what << (form == page.get() ? "" : ", white first"));
      BitmapHolder expected = WholeImageExpansion(form, b.left, b.top, b.right, b.bottom);
      auto streamed = Copy(form);
      ASSERT_EQ(ExpandContentToPage(streamed.get(), b.left, b.top, b.right, b.bottom), VKIP_OK);
      EXPECT_EQ(Differences(*expected.get(), *streamed.get()), "");
    }
  EXPECT_EQ(ExpandContentToPage(page.get(), 10, 10, 9, 20), VKIP_ERR_PARAM);
}

// The pages of the expansion tests come out as they did before the
// enlargement streamed (their hashes).
TEST(PageExpansion, ResultsKeptOnTheTestPages) {
  struct Page { const char* what; BitmapHolder page; uint64_t hash; };
  Page pages[] = {
      {"centred box", std::move(StoredForms(2001, 1603, [](int x, int y) { return Letters(x, y, 500, 1500, 400, 1200); })[0].second), 0x08701725ba5357b3ull},
      {"inverted", std::move(StoredForms(1200, 1000, [](int x, int y) { return !Letters(x, y, 300, 900, 300, 700, 13); })[0].second), 0x36c12e63a4e8970aull},
      {"tiny box", std::move(StoredForms(1203, 900, [](int x, int y) { return x >= 596 && x < 604 && y >= 446 && y < 454; })[0].second), 0x2efba1f54e2ffe94ull},
      {"grey, filled", MakeBitmap(2000, 1600, 8, [](int x, int y) -> uint64_t { return Letters(x, y, 500, 1500, 400, 1200) ? 0 : 255; }), 0xf4ed2cb0b13ae9c9ull},
      {"grey, inverted", MakeBitmap(2000, 1600, 8, [](int x, int y) -> uint64_t { return Letters(x, y, 500, 1500, 400, 1200) ? 255 : 0; }), 0xa2f634b97820be49ull},
  };
  const bool print = std::getenv("VKIP_PRINT_HASHES") != nullptr;
  for (Page& p : pages) {
    ASSERT_EQ(V_ExpandPage(p.page.get()), VKIP_OK) << p.what;
    const uint64_t got = vkiptest::PageHash(p.page.get());
    if (print) std::printf("      %s 0x%016llxull\n", p.what, static_cast<unsigned long long>(got));
    EXPECT_EQ(got, p.hash) << p.what;
  }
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
