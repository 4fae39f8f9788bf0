// Table-header detection: a header described on one drawn page is found
// on another where it stands lower and further right; consensus, grouping
// and the checks of the stored description.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "card_support.h"
#include "corpus.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_table_header.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cardtest::Canvas;

struct Found {
  DETECTEDTABLEHEADER* list = nullptr;
  int count = -1;
  ~Found() { FreeDetectedTableHeaders(&list, count); }
};

// The description of the header at rect on the page, or null.
TABLEHEADER* Describe(const Canvas& page, RECT rect) {
  auto bm = page.Bitmap();
  TABLEHEADER* d = nullptr;
  return V_ExtractTableHeaderData(bm.get(), &rect, 0, 0, 0, 0, &d, 2) == VKIP_OK ? d : nullptr;
}

// Detection of the stored header on the page into f.
int Search(const Canvas& page, const TABLEHEADER* stored, Found& f) {
  auto bm = page.Bitmap();
  return V_TableHeaderDetection(bm.get(), stored, &f.list, &f.count, 0);
}

TextObjectRecord Box(int l, int t, int r, int b, int chars = 3) {
  TextObjectRecord x{};
  x.left = l;
  x.top = t;
  x.right = r;
  x.bottom = b;
  x.charCount = chars;
  return x;
}

#ifdef VKIP_HAVE_PAGEGEN
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// A ruled header of five columns over a table body, moved by (dx, dy).
bool RuledPage(Canvas& c, int dx, int dy, bool header = true) {
  const int rules[] = {100, 340, 580, 820, 1060, 1300};
  const char* names[] = {"ITEM", "NAME", "QTY", "PRICE", "TOTAL"};
  std::string error;
  for (int k = 0; k < 5; ++k) {
    if (header && !pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 30, rules[k] + 60 + dx, 155 + dy, names[k], 0, 0,
                                       nullptr, &error))
      return false;
  }
  // Body rows: an item, a description and an amount.
  for (int row = 0; row < 8; ++row) {
    const int y = 240 + 50 * row + dy;
    if (!pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 26, 120 + dx, y, "A 10" + std::to_string(row), 0, 0, nullptr,
                             &error) ||
        !pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 26, 360 + dx, y, "steel bolts and nuts", 0, 0, nullptr, &error) ||
        !pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 26, 1180 + dx, y, std::to_string(12 + row) + "50", 0, 0,
                             nullptr, &error))
      return false;
  }
  if (header) {
    c.Block(100 + dx, 100 + dy, 1203, 3);
    c.Block(100 + dx, 178 + dy, 1203, 3);
  }
  for (int x : rules) c.Block(x + dx, (header ? 100 : 190) + dy, 3, header ? 600 : 510);
  c.Block(100 + dx, 697 + dy, 1203, 3);
  return true;
}

TEST(TableHeaderDetection, FindsAMovedHeader) {
  Canvas first(1400, 900);
  if (!RuledPage(first, 0, 0)) GTEST_SKIP() << "DejaVu Sans is not installed";
  TABLEHEADER* stored = Describe(first, RECT{100, 100, 1302, 180});
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->_nTableColumnsCount, 5);

  Canvas moved(1500, 1300);
  ASSERT_TRUE(RuledPage(moved, 40, 300));
  {
    Found f;
    ASSERT_EQ(Search(moved, stored, f), VKIP_OK);
    ASSERT_GE(f.count, 1);
    const DETECTEDTABLEHEADER& best = f.list[0];
    EXPECT_GE(best._nConfidence, 200);
    // The best row is the moved header: its five labels come back.
    ASSERT_EQ(best._nWordsCount, 5);
    for (int k = 0; k < 5; ++k) {
      const InternalTABLEHEADERCOLUMN& col = stored->_pTableColumns[k];
      ASSERT_EQ(col._nWordsCount, 1);
      EXPECT_NEAR(best._pWordBounds[k].left, col._pWordBounds[0].left + 40, 2) << k;
      EXPECT_NEAR(best._pWordBounds[k].top, col._pWordBounds[0].top + 300, 2) << k;
    }
  }
  // A page of prose: no row repeats the header.
  Canvas prose(1500, 1300);
  std::string error;
  for (int line = 0; line < 12; ++line)
    ASSERT_TRUE(pagegen::DrawString(prose.px, prose.w, prose.h, kDejaVu, 26, 120, 200 + 60 * line,
                                    "The goods were shipped on time and arrived in good order at the depot", 0, 0,
                                    nullptr, &error));
  {
    auto bm = prose.Bitmap();
    Found f;
    ASSERT_EQ(V_TableHeaderDetection(bm.get(), stored, &f.list, &f.count, 0), VKIP_OK);
    EXPECT_EQ(f.count, 0);
    EXPECT_EQ(f.list, nullptr);
  }
  FreeTableHeader(&stored);
}
#endif

// The stored left edge maps onto the estimated left edge, and the other
// columns by the scale of the left edges: a header found at 140 whose stored
// left is 100 is probed at 1.4 x its stored column edges.
TEST(TableHeaderDetection, VerifyHeaderLinesMapsFromTheLeftEdge) {
  InternalTABLEHEADERCOLUMN cols[2]{};
  cols[0]._bounds = RECT{100, 100, 300, 150};
  cols[1]._bounds = RECT{300, 100, 500, 150};
  for (auto& c : cols) c._bVerticalLinesDetected = 1;
  TABLEHEADER stored{};
  stored._bounds = RECT{100, 100, 500, 150};
  stored._pTableColumns = cols;
  stored._nTableColumnsCount = 2;
  stored._nUpperHorizontalLine = 100;
  stored._nLowerHorizontalLine = -1;
  stored._nBitmapWidth = 1000;
  Canvas c(1000, 600);
  c.Block(140, 140, 3, 60);  // the moved rules, through the header band
  c.Block(420, 140, 3, 60);
  auto bm = c.Bitmap();
  RulingLineRecord line{0, 141, 900, RECT{0, 140, 900, 143}};
  RulingLineList lines{&line, 1, 25, 25};
  RECT at{140, 140, 700, 199};
  int vertical = -1, horizontal = -1;
  ASSERT_EQ(VerifyHeaderLines(bm.get(), &at, &stored, &lines, &vertical, &horizontal), VKIP_OK);
  EXPECT_EQ(vertical, 1);
  EXPECT_EQ(horizontal, 1);
  // One of the two columns with its rule is enough: (1 + 1) > 0.8 x 2.
  Canvas one(1000, 600);
  one.Block(420, 140, 3, 60);
  auto bm1 = one.Bitmap();
  at = RECT{140, 140, 700, 199};
  ASSERT_EQ(VerifyHeaderLines(bm1.get(), &at, &stored, nullptr, &vertical, &horizontal), VKIP_OK);
  EXPECT_EQ(vertical, 1);
  EXPECT_EQ(horizontal, 0);  // no line list
  Canvas none(1000, 600);
  auto bm0 = none.Bitmap();
  at = RECT{140, 140, 700, 199};
  ASSERT_EQ(VerifyHeaderLines(bm0.get(), &at, &stored, nullptr, &vertical, &horizontal), VKIP_OK);
  EXPECT_EQ(vertical, 0);
}

// A header printed light on dark is found again on its page: detection
// inverts its copy as the stored description says.
TEST(TableHeaderDetection, InvertedHeader) {
  Canvas c(1000, 400);
  c.Block(50, 80, 601, 31);
  for (int x : {100, 300, 500})
    for (int k = 0; k < 4; ++k) c.Block(x + 13 * k, 85, 12, 20, 255);
  TABLEHEADER* stored = Describe(c, RECT{50, 80, 650, 110});
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->_bInverted, 1);
  ASSERT_EQ(stored->_nTableColumnsCount, 3);
  Found f;
  auto page = c.Bitmap();
  ASSERT_EQ(V_TableHeaderDetection(page.get(), stored, &f.list, &f.count, 0), VKIP_OK);
  ASSERT_GE(f.count, 1);
  EXPECT_EQ(f.list[0]._nWordsCount, 3);
  EXPECT_GT(f.list[0]._nConfidence, 0);
  FreeTableHeader(&stored);
}

// The lower table of the ruled invoice form among the CCITT pages: the
// header described there is found on the page moved 300 rows down, and on
// none of the seven other pages.
TEST(TableHeaderDetection, RealInvoiceForm) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  vkiptest::BitmapHolder form;
  ASSERT_TRUE(vkiptest::LoadImage(path, form.get()));
  ASSERT_EQ(ConvertToGray(form.get(), 8), VKIP_OK);
  const int w = form->pixelWidth, h = form->pixelHeight, dy = 300;
  Canvas moved(w, h + dy);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      moved.px[size_t(y + dy) * w + x] = static_cast<uint8_t>(vkiptest::PixelValue(*form, x, y));
  RECT rect{62, 1238, 1627, 1400};
  TABLEHEADER* stored = nullptr;
  ASSERT_EQ(V_ExtractTableHeaderData(form.get(), &rect, 0, 0, 0, 0, &stored, 2), VKIP_OK);
  ASSERT_NE(stored, nullptr);
  {
    Found f;
    ASSERT_EQ(Search(moved, stored, f), VKIP_OK);
    ASSERT_GE(f.count, 1);
    const DETECTEDTABLEHEADER& best = f.list[0];
    EXPECT_GT(best._nConfidence, 200);
    // The edges are estimated from label positions divided by their stored
    // ratios: left, top and right land on the moved header; the bottom of a
    // moved header comes out lower.
    EXPECT_NEAR(best._bounds.left, 62, 5);
    EXPECT_NEAR(best._bounds.top, 1238 + dy, 5);
    EXPECT_NEAR(best._bounds.right, 1627, 5);
    EXPECT_GT(best._bounds.bottom, 1400 + dy);
  }
  for (int page : {1, 2, 4, 5, 6, 7, 8}) {
    const std::string other = vkiptest::CorpusPath("ccitt/page" + std::to_string(page) + ".png");
    if (other.empty()) continue;
    vkiptest::BitmapHolder bm;
    ASSERT_TRUE(vkiptest::LoadImage(other, bm.get()));
    Found f;
    ASSERT_EQ(V_TableHeaderDetection(bm.get(), stored, &f.list, &f.count, 0), VKIP_OK);
    EXPECT_EQ(f.count, 0) << page;
    EXPECT_EQ(f.list, nullptr) << page;
  }
  FreeTableHeader(&stored);
}

// Row scores against stored label boxes. Two columns: labels [100, 199] and
// [400, 499] of a page 800 wide (fill 0.5, width fraction 0.5, gap 201 of
// 400); five columns: labels 100 wide every 225 from 100 on a page 2000
// wide (fill 0.5, width fraction 0.5).
TEST(TableHeaderDetection, RowScores) {
  const RECT two[] = {{100, 0, 199, 30}, {400, 0, 499, 30}};
  RECT five[5];
  for (int c = 0; c < 5; ++c) five[c] = RECT{100 + 225 * c, 0, 199 + 225 * c, 30};
  const StoredHeaderGeometry g2{two, 2, 0.5, 0.5, 400}, g5{five, 5, 0.5, 0.5, 1000};
  struct Case {
    const char* what;
    const StoredHeaderGeometry* stored;
    std::vector<std::pair<int, int>> row;  // left, right of each box
    int pageWidth;
    int score;
  };
  const std::vector<Case> cases = {
      // width 100, fill 100, gap 50, all gaps 100
      {"exact", &g2, {{100, 199}, {400, 499}}, 800, 350},
      {"width fraction 15 % off", &g2, {{100, 199}, {400, 499}}, 695, 250},
      {"width fraction just inside 15 %", &g2, {{100, 199}, {400, 499}}, 696, 335},
      // fill 0.58: no fill term, and the gap is off as well
      {"fill 16 % off", &g2, {{100, 215}, {384, 499}}, 800, 100},
      // fill 0.5725: 85, gap 42
      {"fill 14.5 % off", &g2, {{100, 213}, {385, 499}}, 800, 327},
      {"one label", &g2, {{100, 199}}, 800, 0},
      {"five labels on five columns", &g5, {{100, 199}, {325, 424}, {550, 649}, {775, 874}, {1000, 1099}}, 2000, 380},
      // width 100, fill 100, count deviation 60, fewer labels than columns 50
      {"two labels on five columns", &g5, {{100, 199}, {400, 499}}, 800, 90},
  };
  for (const Case& c : cases) {
    std::vector<TextObjectRecord> boxes;
    for (const auto& [l, r] : c.row) boxes.push_back(Box(l, 0, r, 30));
    const int n = static_cast<int>(boxes.size());
    ResetHeaderBoxes(boxes.data(), n);
    RECT bounds{c.row.front().first, 0, c.row.back().second, 30};
    for (int k = 0; k + 1 < n; ++k) {
      boxes[k].marks[0] = k + 1;
      boxes[k + 1].marks[1] = k;
    }
    EXPECT_EQ(ScoreHeaderRow(boxes.data(), 0, n, bounds, c.pageWidth, *c.stored), c.score) << c.what;
  }
}

// The vertical check wants more than 0.8 of the stored columns: with five,
// four rules are enough and three are not; a rectangle without rows (an
// edge without an estimate) finds no line.
TEST(TableHeaderDetection, VerticalLinesOfMostColumns) {
  InternalTABLEHEADERCOLUMN cols[5]{};
  for (int c = 0; c < 5; ++c) {
    cols[c]._bounds = RECT{100 + 150 * c, 100, 250 + 150 * c, 150};
    cols[c]._bVerticalLinesDetected = 1;
  }
  TABLEHEADER stored{};
  stored._bounds = RECT{100, 100, 850, 150};
  stored._pTableColumns = cols;
  stored._nTableColumnsCount = 5;
  stored._nUpperHorizontalLine = stored._nLowerHorizontalLine = -1;
  stored._nBitmapWidth = 1000;
  struct Case {
    int rules;
    LONG bottom;
    int found;
  };
  for (const Case& k : std::vector<Case>{{5, 150, 1}, {4, 150, 1}, {3, 150, 0}, {0, -1, 0}}) {
    Canvas c(1000, 400);
    for (int r = 0; r < k.rules; ++r) c.Block(100 + 150 * r, 100, 3, 51);
    auto bm = c.Bitmap();
    RECT at{100, 100, 850, k.bottom};
    int vertical = -1, horizontal = -1;
    ASSERT_EQ(VerifyHeaderLines(bm.get(), &at, &stored, nullptr, &vertical, &horizontal), VKIP_OK);
    EXPECT_EQ(vertical, k.found) << k.rules << " rules, bottom " << k.bottom;
  }
}

// Which rows come back: a header of three unruled labels (4 blocks from 100,
// 300 and 500) described on its page, searched on pages drawn for each rule.
TEST(TableHeaderDetection, AcceptanceRules) {
  auto label = [](Canvas& c, int x, int y, int blocks, int width = 12, int step = 13) {
    for (int k = 0; k < blocks; ++k) c.Block(x + step * k, y, width, 20);
  };
  auto header = [&](Canvas& c) {
    for (int x : {100, 300, 500}) label(c, x, 85, 4);
  };
  // The header at a third of its size: it scores on fill and gaps, but its
  // estimate leaves the page, so its bounds are its labels' (0.15 of the page).
  auto narrow = [&](Canvas& c) {
    for (int x : {700, 767, 833}) label(c, x, 250, 2, 8, 9);
  };
  Canvas page(1000, 400);
  header(page);
  TABLEHEADER* stored = Describe(page, RECT{50, 80, 650, 110});
  ASSERT_NE(stored, nullptr);
  ASSERT_EQ(stored->_nTableColumnsCount, 3);
  std::vector<InternalTABLEHEADERCOLUMN> cols(stored->_pTableColumns, stored->_pTableColumns + 3);
  struct Case {
    const char* what;
    std::function<void(Canvas&)> draw;
    bool linesExpected;
    std::vector<int> confidences;
  };
  const std::vector<Case> cases = {
      {"the header", header, false, {366}},
      // Width term 100, count deviation 33, fewer labels 50: 17.
      {"two labels at the header's ends", [&](Canvas& c) { label(c, 100, 85, 4); label(c, 500, 85, 4); }, false, {}},
      {"a narrow row beside the header", [&](Canvas& c) { header(c); narrow(c); }, false, {366, 0}},
      {"a narrow row alone", narrow, false, {}},
      {"expected lines both missing", header, true, {}},
  };
  for (const Case& k : cases) {
    Canvas c(1000, 400);
    k.draw(c);
    TABLEHEADER h = *stored;
    std::vector<InternalTABLEHEADERCOLUMN> spoilt = cols;
    h._pTableColumns = spoilt.data();
    if (k.linesExpected) {
      spoilt[0]._bEstimatedBounds = 0;
      spoilt[0]._bVerticalLinesDetected = 1;
      h._nUpperHorizontalLine = 80;
    }
    auto bm = c.Bitmap();
    Found f;
    ASSERT_EQ(V_TableHeaderDetection(bm.get(), &h, &f.list, &f.count, 0), VKIP_OK) << k.what;
    std::vector<int> got;
    for (int r = 0; r < f.count; ++r) got.push_back(f.list[r]._nConfidence);
    EXPECT_EQ(got, k.confidences) << k.what;
    EXPECT_EQ(f.list == nullptr, k.confidences.empty()) << k.what;
  }
  FreeTableHeader(&stored);
}

TEST(TableHeaderDetection, ConsensusValue) {
  struct Case {
    std::vector<int32_t> values;
    int want;
  };
  for (const Case& c : std::vector<Case>{{{100, 102, 300}, 101}, {{100, 300}, 100}, {{100, 300, 500, 700}, -1}, {{}, -1}})
    EXPECT_EQ(ConsensusValue(c.values.data(), static_cast<int>(c.values.size()), 10), c.want);
}

TEST(TableHeaderDetection, Grouping) {
  const int H = 20;
  // Words 0.5 x H apart join, 0.7 x H apart stay; boxes under 7 pixels never join.
  for (const auto& [gap, height, joined] : std::vector<std::tuple<int, int, bool>>{{10, 20, true}, {14, 20, false}, {2, 6, false}}) {
    std::vector<TextObjectRecord> b = {Box(100, 50, 160, 50 + height - 1), Box(160 + gap, 50, 220, 50 + height - 1)};
    ResetHeaderBoxes(b.data(), 2);
    MergeAdjacentWords(b.data(), 2, H);
    EXPECT_EQ(IsEmptyBox(b[1]), joined) << gap << " " << height;
    if (joined) {
      EXPECT_EQ(b[0].right, 220);
    }
  }
  // Stacked labels join unless a ruling line runs past both between them.
  struct Line {
    int first, length;
    bool separates;
  };
  for (const Line& l : std::vector<Line>{{0, 0, false}, {50, 300, true}, {120, 300, false}, {50, 120, false}}) {
    std::vector<TextObjectRecord> b = {Box(100, 100, 200, 119), Box(100, 130, 190, 149)};
    RulingLineRecord rec{l.first, 125, l.length, RECT{l.first, 125, l.first + l.length, 126}};
    RulingLineList list{&rec, l.length > 0 ? 1 : 0, 25, 25};
    MergeStackedBlocks(b.data(), 2, &list);
    EXPECT_EQ(IsEmptyBox(b[1]), !l.separates) << l.first << " " << l.length;
  }
}

TEST(TableHeaderDetection, StoredHeaderIsChecked) {
  Canvas c(400, 300);
  c.Block(50, 50, 100, 20);
  InternalTABLEHEADERCOLUMN cols[2]{};
  RECT words[1] = {{60, 55, 90, 70}};
  auto make = [&](TABLEHEADER& h) {
    std::memset(&h, 0, sizeof h);
    std::memset(cols, 0, sizeof cols);
    h._bounds = RECT{0, 0, 300, 80};  // at column 0 and row 0
    h._pTableColumns = cols;
    h._nTableColumnsCount = 2;
    h._nUpperHorizontalLine = h._nLowerHorizontalLine = -1;
    h._nBitmapWidth = 400;
    cols[0]._pWordBounds = words;
    cols[0]._nWordsCount = 1;
    cols[1]._bounds = RECT{150, 0, 300, 80};
  };
  struct Case {
    const char* what;
    void (*spoil)(TABLEHEADER&, InternalTABLEHEADERCOLUMN*);
    int code;
  };
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  static double ratio;
  const Case cases[] = {
      {"no columns", [](TABLEHEADER& h, InternalTABLEHEADERCOLUMN*) { h._nTableColumnsCount = 0; }, VKIP_ERR_PARAM},
      {"null columns", [](TABLEHEADER& h, InternalTABLEHEADERCOLUMN*) { h._pTableColumns = nullptr; }, VKIP_ERR_PARAM},
      {"null words", [](TABLEHEADER&, InternalTABLEHEADERCOLUMN* c) { c[0]._pWordBounds = nullptr; }, VKIP_ERR_PARAM},
      {"zero ratios", [](TABLEHEADER&, InternalTABLEHEADERCOLUMN*) {}, VKIP_OK},
      {"infinite ratios", [](TABLEHEADER&, InternalTABLEHEADERCOLUMN* c) {
         for (int k = 0; k < 2; ++k) c[k]._dLeftWordRatio = c[k]._dTopWordRatio = c[k]._dRightWordRatio = ratio;
       }, VKIP_OK},
      {"zero page width", [](TABLEHEADER& h, InternalTABLEHEADERCOLUMN*) { h._nBitmapWidth = 0; }, VKIP_OK},
  };
  for (double r : {inf, nan}) {
    ratio = r;
    for (const Case& k : cases) {
      TABLEHEADER h;
      make(h);
      k.spoil(h, cols);
      auto bm = c.Bitmap();
      Found f;
      EXPECT_EQ(V_TableHeaderDetection(bm.get(), &h, &f.list, &f.count, 0), k.code) << k.what;
      if (k.code != VKIP_OK) {
        EXPECT_EQ(f.list, nullptr) << k.what;
      }
    }
  }
  TABLEHEADER h;
  make(h);
  auto bm = c.Bitmap();
  Found f;
  EXPECT_EQ(V_TableHeaderDetection(nullptr, &h, &f.list, &f.count, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_TableHeaderDetection(bm.get(), nullptr, &f.list, &f.count, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_TableHeaderDetection(bm.get(), &h, nullptr, &f.count, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_TableHeaderDetection(bm.get(), &h, &f.list, nullptr, 0), VKIP_ERR_NULL);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto fixture = [&c](BitmapRecord* out, int bits) {
    auto b = c.Bitmap(bits);
    *out = *b;
    std::memset(b.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
  auto call = [&](BitmapRecord* b) {
    TABLEHEADER stored;
    make(stored);
    DETECTEDTABLEHEADER* list = reinterpret_cast<DETECTEDTABLEHEADER*>(&stored);
    int n = 0;
    const int r = V_TableHeaderDetection(b, &stored, &list, &n, 0);
    if (r != VKIP_OK && list != nullptr) return 12345;
    FreeDetectedTableHeaders(&list, n);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([&](const vkiptest::CallInput& in) { return call(in.bitmap); }, fixture, codes), "");
  const auto sweep = vkiptest::RunFaultSweep([&](BitmapRecord* out) { return fixture(out, 8); }, call);
  EXPECT_EQ(sweep.failures, "");
}

}  // namespace
