// Table-header descriptions: a ruled header over a table body, unruled
// headers of blocks, the ink rules, the ruling lines of a page and the
// separator search, the release and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "card_support.h"
#include "corpus.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_table_header.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cardtest::Canvas;

struct Header {
  TABLEHEADER* d = nullptr;
  ~Header() { FreeTableHeader(&d); }
};

int Extract(Canvas& c, RECT& rect, Header& h, int alignment = 2, int bits = 8) {
  auto bm = c.Bitmap(bits);
  return V_ExtractTableHeaderData(bm.get(), &rect, 0, 0, 0, 0, &h.d, alignment);
}

// Columns of the description as {left, right}.
std::vector<std::pair<int, int>> Edges(const TABLEHEADER* d) {
  std::vector<std::pair<int, int>> e;
  for (int c = 0; c < d->_nTableColumnsCount; ++c)
    e.push_back({d->_pTableColumns[c]._bounds.left, d->_pTableColumns[c]._bounds.right});
  return e;
}

// A label of n blocks 12 x 20, 13 apart, from x; its right edge is x + 13n - 2.
void Label(Canvas& c, int x, int y, int n) {
  for (int k = 0; k < n; ++k) c.Block(x + 13 * k, y, 12, 20);
}

#ifdef VKIP_HAVE_PAGEGEN
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int kRules[] = {100, 340, 580, 820, 1060, 1300};

// A ruled header of five columns over a table body; *labels receives the
// inclusive box of each label.
bool RuledPage(Canvas& c, std::vector<RECT>* labels) {
  const char* names[] = {"ITEM", "NAME", "QTY", "PRICE", "TOTAL"};
  for (int k = 0; k < 5; ++k) {
    std::vector<pagegen::Box> g;
    std::string error;
    if (!pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 30, kRules[k] + 60, 155, names[k], 0, 0, &g, &error)) return false;
    RECT r{g[0].x, g[0].y, 0, 0};
    for (const auto& b : g) {
      r.left = std::min<LONG>(r.left, b.x);
      r.top = std::min<LONG>(r.top, b.y);
      r.right = std::max<LONG>(r.right, b.x + b.w - 1);
      r.bottom = std::max<LONG>(r.bottom, b.y + b.h - 1);
    }
    labels->push_back(r);
    for (int row = 0; row < 8; ++row)
      if (!pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 26, kRules[k] + 30, 240 + 50 * row, "A 10" + std::to_string(row),
                               0, 0, nullptr, &error))
        return false;
  }
  c.Block(100, 100, 1203, 3);
  c.Block(100, 178, 1203, 3);
  for (int x : kRules) c.Block(x, 100, 3, 600);
  c.Block(100, 697, 1203, 3);
  return true;
}

TEST(TableHeader, RuledHeaderOverATableBody) {
  Canvas c(1400, 900);
  std::vector<RECT> labels;
  if (!RuledPage(c, &labels)) GTEST_SKIP() << "DejaVu Sans is not installed";
  RECT rect{100, 100, 1302, 180};
  Header h;
  ASSERT_EQ(Extract(c, rect, h), VKIP_OK);
  ASSERT_NE(h.d, nullptr);
  const TABLEHEADER& d = *h.d;
  ASSERT_EQ(d._nTableColumnsCount, 5);
  EXPECT_EQ(d._bSingleLineHeader, 0);
  EXPECT_EQ(d._bInverted, 0);
  EXPECT_NEAR(d._nUpperHorizontalLine, 100, 2);
  EXPECT_NEAR(d._nLowerHorizontalLine, 178, 2);
  EXPECT_EQ(d._nBitmapWidth, 1400);
  EXPECT_EQ(d._nBitmapHeight, 900);
  EXPECT_EQ(d._pLineBounds, nullptr);
  EXPECT_EQ(d._pWordBounds, nullptr);
  for (int k = 0; k < 5; ++k) {
    const InternalTABLEHEADERCOLUMN& col = d._pTableColumns[k];
    EXPECT_EQ(col._bVerticalLinesDetected, 1) << k;
    EXPECT_EQ(col._bEstimatedBounds, 0) << k;
    EXPECT_NEAR(col._bounds.left, kRules[k], 2) << k;
    EXPECT_NEAR(col._bounds.right, kRules[k + 1], 2) << k;
    ASSERT_EQ(col._nWordsCount, 1) << k;
    // The ratios place the label back in the header.
    const RECT& R = d._bounds;
    EXPECT_NEAR(col._dLeftWordRatio * R.left, labels[k].left, 1) << k;
    EXPECT_NEAR(col._dTopWordRatio * R.top, labels[k].top, 1) << k;
    EXPECT_NEAR(col._dRightWordRatio * R.right, labels[k].right, 1) << k;
    EXPECT_NEAR(col._dBottomWordRatio * R.bottom, labels[k].bottom, 1) << k;
    EXPECT_NEAR(col._dWidthRatioToOriginal * (R.right - R.left + 1), labels[k].right - labels[k].left + 1, 1) << k;
    EXPECT_EQ(col._dNextColumnRatio, 0.0);
  }
}

// The lower table of the ruled invoice form among the CCITT pages: its
// header row marked by hand, six columns between the printed rules (the
// page is slightly skewed: the rules' first columns within the header rows).
// The currency letters of the body touch the two rightmost rules, so the
// body shows five clean lines against the header's seven.
TEST(TableHeader, RealInvoiceForm) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  vkiptest::BitmapHolder bm;
  ASSERT_TRUE(vkiptest::LoadImage(path, bm.get()));
  RECT rect{62, 1238, 1627, 1400};
  Header h;
  ASSERT_EQ(V_ExtractTableHeaderData(bm.get(), &rect, 0, 0, 0, 0, &h.d, 2), VKIP_OK);
  ASSERT_NE(h.d, nullptr);
  const int rules[] = {62, 227, 393, 1127, 1294, 1458, 1627};
  ASSERT_EQ(h.d->_nTableColumnsCount, 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_NEAR(h.d->_pTableColumns[k]._bounds.left, rules[k], 3) << k;
    EXPECT_NEAR(h.d->_pTableColumns[k]._bounds.right, rules[k + 1], 3) << k;
  }
}
#endif

TEST(TableHeader, UnruledHeaderPlacesBoundariesBetweenLabels) {
  Canvas c(1000, 400);
  Label(c, 100, 85, 4);  // 100..150
  Label(c, 250, 85, 4);  // 250..300
  for (const auto& [alignment, boundary] : std::vector<std::pair<int, int>>{{1, 240}, {3, 160}, {2, 200}, {0, 200}}) {
    RECT rect{50, 80, 400, 110};
    Header h;
    ASSERT_EQ(Extract(c, rect, h, alignment), VKIP_OK);
    ASSERT_NE(h.d, nullptr);
    EXPECT_EQ(h.d->_bSingleLineHeader, 1);
    EXPECT_EQ(Edges(h.d), (std::vector<std::pair<int, int>>{{50, boundary}, {boundary, 400}})) << alignment;
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(h.d->_pTableColumns[k]._bEstimatedBounds, 1);
      EXPECT_EQ(h.d->_pTableColumns[k]._bVerticalLinesDetected, 0);
      EXPECT_EQ(h.d->_pTableColumns[k]._nWordsCount, 1);
    }
  }
  // One label: one column over the whole header.
  Canvas one(1000, 400);
  Label(one, 100, 85, 4);
  RECT rect{50, 80, 400, 110};
  Header h;
  ASSERT_EQ(Extract(one, rect, h), VKIP_OK);
  ASSERT_NE(h.d, nullptr);
  EXPECT_EQ(Edges(h.d), (std::vector<std::pair<int, int>>{{50, 400}}));
  EXPECT_EQ(h.d->_nUpperHorizontalLine, -1);
  EXPECT_EQ(h.d->_nLowerHorizontalLine, -1);
}

TEST(TableHeader, InkRules) {
  // Under 3 % ink: no description.
  {
    Canvas c(1000, 400);
    c.Block(100, 90, 12, 12);
    RECT rect{50, 80, 400, 110};
    Header h;
    h.d = reinterpret_cast<TABLEHEADER*>(&rect);  // overwritten with null
    auto bm = c.Bitmap();
    EXPECT_EQ(V_ExtractTableHeaderData(bm.get(), &rect, 0, 0, 0, 0, &h.d, 2), VKIP_OK);
    EXPECT_EQ(h.d, nullptr);
  }
  // Over 40 % ink: light on dark, the labels read on the inverted area.
  {
    Canvas c(1000, 400);
    c.Block(50, 80, 351, 31);
    for (int x : {100, 250})
      for (int k = 0; k < 4; ++k) c.Block(x + 13 * k, 85, 12, 20, 255);
    RECT rect{50, 80, 400, 110};
    Header h;
    ASSERT_EQ(Extract(c, rect, h, 1), VKIP_OK);
    ASSERT_NE(h.d, nullptr);
    EXPECT_EQ(h.d->_bInverted, 1);
    ASSERT_EQ(h.d->_nTableColumnsCount, 2);
    EXPECT_EQ(h.d->_pTableColumns[1]._bounds.left, 240);
    ASSERT_EQ(h.d->_pTableColumns[0]._nWordsCount, 1);
    EXPECT_EQ(h.d->_pTableColumns[0]._pWordBounds[0].left, 100);
    EXPECT_EQ(h.d->_pTableColumns[0]._pWordBounds[0].right, 150);
  }
  // Clamped to the page, and the caller sees it; the reserved ints change nothing.
  {
    Canvas c(400, 300);
    Label(c, 20, 85, 4);
    Label(c, 200, 85, 4);
    RECT a{-30, 80, 500, 110}, b = a;
    Header ha, hb;
    auto bm = c.Bitmap();
    ASSERT_EQ(V_ExtractTableHeaderData(bm.get(), &a, 0, 0, 0, 0, &ha.d, 2), VKIP_OK);
    ASSERT_EQ(V_ExtractTableHeaderData(bm.get(), &b, 7, -1, 1 << 30, 3, &hb.d, 2), VKIP_OK);
    EXPECT_EQ(a.left, 0);
    EXPECT_EQ(a.right, 399);
    EXPECT_EQ(a.top, 80);
    EXPECT_EQ(a.bottom, 110);
    ASSERT_NE(ha.d, nullptr);
    ASSERT_NE(hb.d, nullptr);
    EXPECT_EQ(ha.d->_bounds.left, 0);
    EXPECT_EQ(Edges(ha.d), Edges(hb.d));
    EXPECT_EQ(Edges(ha.d), (std::vector<std::pair<int, int>>{{0, 135}, {135, 399}}));
  }
}

TEST(TableHeader, DenseRowLowInTheHeaderIsTheLowerLine) {
  Canvas c(1000, 400);
  Label(c, 100, 85, 4);
  Label(c, 250, 85, 4);
  c.Block(0, 124, 1000, 2);  // rows 124..125 of a header 80..130
  RECT rect{50, 80, 400, 130};
  Header h;
  ASSERT_EQ(Extract(c, rect, h), VKIP_OK);
  ASSERT_NE(h.d, nullptr);
  EXPECT_EQ(h.d->_nUpperHorizontalLine, -1);
  EXPECT_NEAR(h.d->_nLowerHorizontalLine, 124, 1);
}

TEST(TableHeader, MarkProfileSpikes) {
  struct Case {
    std::vector<int32_t> profile, marks;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0, 0, 0, 0, 0, 9}, {0, 0, 0, 0, 0, 0, 0, 9}},  // a departure from a flat run of zeros
      {{7, 7, 7, 7, 7, 7, 0}, {0, 0, 0, 0, 0, 0, -1}},       // a drop after equal values
      {{50, 0, 50, 0, 80, 3, 1}, {0, 0, 0, 0, 0, 0, 0}},     // entries 0..4 never; a noisy run hides small steps
      {{5, 5, 5}, {0, 0, 0}},                                 // shorter than 5
  };
  for (const Case& c : cases) {
    std::vector<int32_t> out(c.profile.size(), 99);
    ASSERT_EQ(MarkProfileSpikes(c.profile.data(), static_cast<int>(c.profile.size()), out.data()), VKIP_OK);
    EXPECT_EQ(out, c.marks);
  }
}

// Separators of a header 100..499 x 100..150 (h 51, band below 25 rows).
struct Separators {
  std::vector<int32_t> col = std::vector<int32_t>(600, 0), below = std::vector<int32_t>(600, 0);
  std::vector<ColumnSeparator> kept;
  int dense = -1;
  int Run(int C = 10) {
    ColumnSeparator* k = nullptr;
    int n = 0;
    const int r = FindColumnSeparators(col.data(), below.data(), RECT{100, 100, 499, 150}, C, 600, &k, &n, &dense);
    kept.assign(k, k + n);
    if (k) VK_FREE(k);
    return r;
  }
  std::vector<int> Xs() const {
    std::vector<int> x;
    for (const auto& s : kept) x.push_back(s.x);
    return x;
  }
};

TEST(TableHeader, FindColumnSeparators) {
  {  // Ink under 80 % of the header height: no inner rule, whatever the body shows.
    Separators s;
    s.col[300] = 40;
    s.below[300] = 25;
    ASSERT_EQ(s.Run(), VKIP_OK);
    EXPECT_EQ(s.dense, 0);
    EXPECT_TRUE(s.kept.empty());
  }
  {  // Two dense columns within 2 % of the width count once; the rule's
     // first column is the separator.
    Separators s;
    s.col[300] = s.col[301] = s.col[305] = 50;
    ASSERT_EQ(s.Run(), VKIP_OK);
    EXPECT_EQ(s.dense, 1);
    EXPECT_EQ(s.Xs(), (std::vector<int>{100, 300, 499}));
    s = Separators();
    s.col[300] = s.col[400] = 50;
    ASSERT_EQ(s.Run(), VKIP_OK);
    EXPECT_EQ(s.dense, 2);
    EXPECT_EQ(s.Xs(), (std::vector<int>{100, 300, 400, 499}));
  }
  {  // Against body lines: 90 survives without one, 89 is dropped.
    Separators s;
    s.col[200] = 50;
    s.col[300] = 50;
    s.col[400] = 50;
    s.below[200] = 25;  // confirms 200 (strength 100 already)
    ASSERT_EQ(s.Run(), VKIP_OK);
    EXPECT_EQ(s.Xs(), (std::vector<int>{100, 200, 300, 400, 499}));
    for (const auto& k : s.kept) EXPECT_EQ(k.confirmed, k.x == 200 ? 1 : 0) << k.x;
    s = Separators();
    s.col[200] = 50;
    s.col[300] = 50;
    s.col[299] = 48;  // lowers the spike at 300 to 50 against a larger maximum
    s.col[400] = 56;  // the maximum: 300 gets trunc(100 x 50 / 56) = 89
    s.below[200] = 25;
    ASSERT_EQ(s.Run(), VKIP_OK);
    const std::vector<int> xs = s.Xs();
    EXPECT_EQ(std::count(xs.begin(), xs.end(), 300), 0);
    EXPECT_EQ(std::count(xs.begin(), xs.end(), 400), 1);
  }
  {  // Only the edges from the header, full-height lines in the body: the
     // separators come from the body.
    Separators s;
    s.col[550] = 50;  // a dense column outside the header
    s.below[250] = 25;
    s.below[380] = 25;
    ASSERT_EQ(s.Run(), VKIP_OK);
    EXPECT_EQ(s.Xs(), (std::vector<int>{100, 250, 380, 499}));
    for (const auto& k : s.kept) EXPECT_EQ(k.confirmed, 1);
  }
}

TEST(TableHeader, CollectRulingLines) {
  for (int lines : {0, 25}) {
    Canvas c(900, 1200);
    c.Block(50, 20, 300, 3);  // too short
    for (int k = 0; k < lines; ++k) c.Block(50, 60 + 40 * k, 700, 3);
    auto bm = c.Bitmap();
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(bm.get());
    const long live = VkbLiveAllocations();
    RulingLineList* list = nullptr;
    ASSERT_EQ(CollectRulingLines(bm.get(), &list), VKIP_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, lines);
    EXPECT_EQ(list->capacity, lines > 23 ? 50 : 25);
    EXPECT_EQ(list->growthStep, 25);
    std::vector<int> rows;
    for (int k = 0; k < list->count; ++k) {
      const RulingLineRecord& r = list->records[k];
      rows.push_back(r.row);
      EXPECT_NEAR(r.firstColumn, 50, 2);
      EXPECT_NEAR(r.length, 700, 4);
      EXPECT_NEAR(r.bounds.left, 50, 2);
    }
    // Discovery order: the engine reports them from top to bottom here.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end()));
    FreeRulingLineList(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VkbLiveAllocations(), live);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bm.get()).Diff(before), "");
  }
}

// The 8-bit page is packed to one bit by its own loop, other depths by the
// kernel's conversion: both must give the same lines. Grey 127 is ink and
// 128 paper; the lines start off a byte boundary and one reaches the last
// column of a width that leaves a partial byte.
TEST(TableHeader, CollectRulingLinesPacksLikeTheKernel) {
  Canvas c(907, 300);
  const struct {
    int x, y, length;
    uint8_t grey;
    bool found;
  } cases[] = {{3, 40, 904, 0, true}, {5, 90, 700, 127, true}, {5, 140, 700, 128, false},
               {11, 190, 896, 200, false}, {1, 240, 650, 64, true}};
  for (const auto& k : cases) c.Block(k.x, k.y, k.length, 3, k.grey);
  std::vector<std::vector<int>> found[2];
  for (int bits : {8, 24}) {
    auto bm = c.Bitmap(bits);
    RulingLineList* list = nullptr;
    ASSERT_EQ(CollectRulingLines(bm.get(), &list), VKIP_OK);
    for (int i = 0; i < list->count; ++i) {
      const RulingLineRecord& r = list->records[i];
      found[bits == 24].push_back({r.firstColumn, r.row, r.length, static_cast<int>(r.bounds.left),
                                   static_cast<int>(r.bounds.top), static_cast<int>(r.bounds.right),
                                   static_cast<int>(r.bounds.bottom)});
    }
    FreeRulingLineList(&list);
  }
  EXPECT_EQ(found[0], found[1]);
  std::vector<int> rows;
  for (const auto& f : found[0]) rows.push_back(f[1]);
  size_t expected = 0;
  for (const auto& k : cases) {
    if (!k.found) continue;
    ++expected;
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](int r) { return std::abs(r - k.y) <= 2; }))
        << "grey " << int(k.grey) << " at row " << k.y;
  }
  EXPECT_EQ(found[0].size(), expected);
}

vkiptest::FixtureMaker SmallHeaderPage() {
  return [](BitmapRecord* out, int bits) {
    Canvas c(500, 260);
    Label(c, 60, 45, 4);
    Label(c, 200, 45, 3);
    Label(c, 330, 45, 4);
    c.Block(40, 40, 420, 2);
    c.Block(40, 70, 420, 2);
    for (int x : {40, 180, 310, 458}) c.Block(x, 40, 2, 200);
    auto h = c.Bitmap(bits);
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
}

int ExtractSmall(BitmapRecord* b) {
  RECT rect{40, 40, 459, 72};
  TABLEHEADER* d = reinterpret_cast<TABLEHEADER*>(&rect);
  const int r = V_ExtractTableHeaderData(b, &rect, 0, 0, 0, 0, &d, 2);
  const bool made = d != nullptr;
  FreeTableHeader(&d);
  if (r != VKIP_OK && made) return 12345;
  if (r == VKIP_OK && !made) return 23456;
  return r;
}

TEST(TableHeader, ReleaseErrorsAndFaults) {
  vkiptest::BitmapHolder page;
  ASSERT_EQ(SmallHeaderPage()(page.get(), 8), VKIP_OK);
  const long live = VkbLiveAllocations();
  {
    RECT rect{40, 40, 459, 72};
    TABLEHEADER* d = nullptr;
    ASSERT_EQ(V_ExtractTableHeaderData(page.get(), &rect, 0, 0, 0, 0, &d, 2), VKIP_OK);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->_nTableColumnsCount, 3);
    // The caller's own arrays go with the record.
    d->_pLineBounds = static_cast<RECT*>(VK_ALLOC(2, sizeof(RECT)));
    d->_pWordBounds = static_cast<RECT*>(VK_ALLOC(3, sizeof(RECT)));
    FreeTableHeader(&d);
    EXPECT_EQ(d, nullptr);
  }
  EXPECT_EQ(VkbLiveAllocations(), live);

  RECT rect{40, 40, 459, 72};
  TABLEHEADER* d = nullptr;
  EXPECT_EQ(V_ExtractTableHeaderData(nullptr, &rect, 0, 0, 0, 0, &d, 2), VKIP_ERR_NULL);
  EXPECT_EQ(V_ExtractTableHeaderData(page.get(), nullptr, 0, 0, 0, 0, &d, 2), VKIP_ERR_NULL);
  EXPECT_EQ(V_ExtractTableHeaderData(page.get(), &rect, 0, 0, 0, 0, nullptr, 2), VKIP_ERR_NULL);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return ExtractSmall(in.bitmap); },
                                     SmallHeaderPage(), codes),
            "");
  const auto sweep = vkiptest::RunFaultSweep([](BitmapRecord* out) { return SmallHeaderPage()(out, 8); }, ExtractSmall);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_GT(sweep.allocPoints, 10);

  // The ruling-line collection under faults: a null list after every failure.
  const auto lines = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) {
        Canvas c(600, 300);
        for (int k = 0; k < 30; ++k) c.Block(50, 5 + 9 * k, 500, 2);
        auto h = c.Bitmap();
        *out = *h;
        std::memset(h.get(), 0, sizeof(BitmapRecord));
        return VKIP_OK;
      },
      [](BitmapRecord* b) {
        RulingLineList* list = nullptr;
        const int r = CollectRulingLines(b, &list);
        const bool made = list != nullptr;
        const int n = made ? list->count : -1;
        FreeRulingLineList(&list);
        if (r != VKIP_OK) return made ? 12345 : r;
        return n == 30 ? r : 23456;
      });
  EXPECT_EQ(lines.failures, "");
}

}  // namespace
