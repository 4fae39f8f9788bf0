// Invoice segmentation on drawn tables: a rendered invoice with a framed
// table, continuation lines and ticked boxes; block tables that show the
// row, cell and boundary rules; the table checks and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "card_support.h"
#include "harness.h"
#include "vkipcore.h"
#include "corpus.h"
#include "image_io.h"
#include "vkipcore_invoice.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using cardtest::Canvas;

// Owns a result and releases it as a host does.
struct Result {
  InVoiceResultStruct r{};
  ~Result() { FreeInvoiceResult(&r); }
};

struct Table {
  InVoiceTableInfo info{};
  std::vector<InVoiceColumnBoundaries> columns;
  std::vector<int32_t> marks;
  Table(RECT header, std::vector<InVoiceColumnBoundaries> cols, int mainColumn, std::vector<int32_t> markColumns = {})
      : columns(std::move(cols)), marks(std::move(markColumns)) {
    info._headerZone = header;
    info._columnsCount = static_cast<int32_t>(columns.size());
    info._columnsBoundary = columns.data();
    info._omrFielsIndcies = marks.empty() ? nullptr : marks.data();
    info._omrFieldsCount = static_cast<int32_t>(marks.size());
    info._mainIDIdx = mainColumn;
  }
};

#ifdef VKIP_HAVE_PAGEGEN
const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

struct Item {
  std::vector<std::string> lines;  // description lines
  bool ticked;
};

struct Drawn {
  Canvas page{1700, 1500};
  RECT header{};
  std::vector<RECT> items;                  // inclusive text bounds of each item
  std::vector<std::vector<RECT>> cells;     // per item and column: the text's columns, its lines' rows
  std::vector<RECT> ticks;                  // per item, {0,0,0,0} when not ticked
  int belowFrameTop = 0;
};

RECT Bounds(const std::vector<pagegen::Box>& g) {
  RECT r{g[0].x, g[0].y, g[0].x + g[0].w - 1, g[0].y + g[0].h - 1};
  for (const auto& b : g) {
    r.left = std::min<LONG>(r.left, b.x);
    r.top = std::min<LONG>(r.top, b.y);
    r.right = std::max<LONG>(r.right, b.x + b.w - 1);
    r.bottom = std::max<LONG>(r.bottom, b.y + b.h - 1);
  }
  return r;
}
RECT Join(RECT a, RECT b) {
  if (a.right < a.left) return b;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Columns: item id, description, quantity, amount, check box.
const std::vector<InVoiceColumnBoundaries> kColumns = {{100, 330}, {330, 900}, {900, 1110}, {1110, 1400}, {1400, 1560}};

bool Text(Canvas& c, int x, int baseline, const std::string& s, RECT* box) {
  std::vector<pagegen::Box> g;
  std::string error;
  if (!pagegen::DrawString(c.px, c.w, c.h, kDejaVu, 28, x, baseline, s, 0, 0, &g, &error) || g.empty()) return false;
  *box = Bounds(g);
  return true;
}

bool DrawInvoice(Drawn& d) {
  const std::vector<Item> items = {
      {{"Steel bolts M8"}, true},
      {{"Copper wire", "insulated red"}, false},
      {{"Hinge set", "brass finish", "with screws"}, true},
      {{"Paint white"}, false},
      {{"Garden hose", "twenty metres"}, true},
      {{"Drill bits"}, true},
      {{"Padlock", "hardened shackle", "two keys"}, false},
      {{"Cable ties"}, true}};
  Canvas& c = d.page;
  RECT box{};
  // Header labels and the frame: top rule, rule under the header, outer
  // strokes, column rules below the header, bottom rule.
  if (!Text(c, 120, 150, "ITEM", &box) || !Text(c, 350, 150, "DESCRIPTION", &box) || !Text(c, 920, 150, "QTY", &box) ||
      !Text(c, 1130, 150, "AMOUNT", &box) || !Text(c, 1420, 150, "OK", &box))
    return false;
  d.header = RECT{100, 100, 1560, 170};
  const int frameBottom = 1230;
  c.Block(100, 96, 1461, 3);
  c.Block(100, 170, 1461, 3);
  c.Block(100, 96, 3, frameBottom - 96 + 3);
  c.Block(1558, 96, 3, frameBottom - 96 + 3);
  for (int x : {330, 900, 1110, 1400}) c.Block(x, 173, 2, frameBottom - 173);
  c.Block(100, frameBottom, 1461, 3);
  int y = 230;
  int n = 1;
  for (const Item& it : items) {
    std::vector<RECT> cells(kColumns.size(), RECT{0, 0, -1, -1});
    RECT all{0, 0, -1, -1};
    // A cell spans the rows of its text lines: the first line's rows are
    // those of all its text.
    RECT first{0, 0, -1, -1};
    std::vector<RECT> description;
    if (!Text(c, 120, y, "A-" + std::to_string(1000 + 7 * n), &box)) return false;
    cells[0] = box;
    for (size_t l = 0; l < it.lines.size(); ++l) {
      if (!Text(c, 350, y + 36 * static_cast<int>(l), it.lines[l], &box)) return false;
      description.push_back(box);
    }
    if (!Text(c, 940, y, std::to_string(n * 3), &box)) return false;
    cells[2] = box;
    if (!Text(c, 1150, y, std::to_string(12 * n) + "50", &box)) return false;
    cells[3] = box;
    first = Join(Join(Join(cells[0], cells[2]), cells[3]), description[0]);
    for (size_t k : {0, 2, 3}) {
      cells[k].top = first.top;
      cells[k].bottom = first.bottom;
    }
    description[0].top = first.top;
    description[0].bottom = first.bottom;
    for (const RECT& line : description) cells[1] = Join(cells[1], line);
    RECT tick{0, 0, 0, 0};
    if (it.ticked) {  // a box with a cross
      const int l = 1465, t = y - 24;
      c.Block(l, t, 26, 3);
      c.Block(l, t + 23, 26, 3);
      c.Block(l, t, 3, 26);
      c.Block(l + 23, t, 3, 26);
      for (int k = 0; k < 26; ++k) {
        c.Block(l + k, t + k, 3, 1);
        c.Block(l + 23 - k, t + k, 3, 1);
      }
      tick = RECT{l, t, l + 25, t + 25};
    }
    for (size_t k = 0; k < 4; ++k)
      if (cells[k].right >= cells[k].left) all = Join(all, cells[k]);
    d.items.push_back(all);
    d.cells.push_back(cells);
    d.ticks.push_back(tick);
    y += 36 * static_cast<int>(it.lines.size()) + 34;
    ++n;
  }
  // A row below the frame.
  if (!Text(c, 120, 1320, "A-2000", &box) || !Text(c, 350, 1320, "Freight", &box) || !Text(c, 1150, 1320, "40.00", &box))
    return false;
  d.belowFrameTop = box.top;
  return true;
}

bool Near(const RECT& a, const RECT& b, int tolerance) {
  return std::abs(a.left - b.left) <= tolerance && std::abs(a.top - b.top) <= tolerance &&
         std::abs(a.right - b.right) <= tolerance && std::abs(a.bottom - b.bottom) <= tolerance;
}

TEST(InvoiceSegmenter, DrawnInvoiceGivesOneRowPerItem) {
  Drawn d;
  if (!DrawInvoice(d)) GTEST_SKIP() << "DejaVu Sans is not installed";
  const long before = VkbLiveAllocations();
  {
    auto bm = d.page.Bitmap(24);
    Table t(d.header, kColumns, 0, {4});
    Result res;
    ASSERT_EQ(V_InvoiceSegmenter(bm.get(), &t.info, &res.r), VKIP_OK);
    EXPECT_EQ(bm->bitDepth, 8);
    ASSERT_EQ(res.r._rowsNumber, 9);
    std::vector<RECT> marks;
    for (int i = 0; i < 8; ++i) {
      const InVoiceRowResult& r = res.r._rowsInfo[i];
      EXPECT_EQ(r._outsideTable, 0) << i;
      EXPECT_TRUE(Near(r._bounds, d.items[i], 2)) << i << ": " << r._bounds.top << " " << r._bounds.bottom;
      // One cell per line of each column; the description lines stay inside their item.
      for (size_t c = 0; c < 4; ++c) {
        RECT got{0, 0, -1, -1};
        for (int k = 0; k < r._cellsCount; ++k)
          if (r._cellColumns[k] == static_cast<int>(c)) got = Join(got, r._cellRects[k]);
        EXPECT_TRUE(Near(got, d.cells[i][c], 2)) << "item " << i << " column " << c << ": " << got.left << " " << got.top << " " << got.right << " " << got.bottom << " / " << d.cells[i][c].left << " " << d.cells[i][c].top << " " << d.cells[i][c].right << " " << d.cells[i][c].bottom;
      }
      for (int k = 0; k < r._cellsCount; ++k) EXPECT_EQ(r._cellFlags[k], 0);
      const bool ticked = d.ticks[i].right > 0;
      ASSERT_EQ(r._omrCount, ticked ? 1 : 0) << i;
      if (ticked) {
        EXPECT_EQ(r._omrColumns[0], 4);
        EXPECT_TRUE(Near(r._omrRects[0], d.ticks[i], 2)) << i;
        marks.push_back(r._omrRects[0]);
      } else {
        EXPECT_EQ(r._omrRects, nullptr);
      }
    }
    EXPECT_EQ(marks.size(), 5u);
    // The row below the frame's bottom corners.
    const InVoiceRowResult& below = res.r._rowsInfo[8];
    EXPECT_EQ(below._outsideTable, 1);
    EXPECT_EQ(below._omrCount, 0);
    EXPECT_GE(below._bounds.top, d.belowFrameTop - 2);
  }
  EXPECT_EQ(VkbLiveAllocations(), before);
}

// The ruled invoice form among the CCITT test pages: the lower table's
// header and column rules marked once by hand. The currency letters at the
// right end of the last column touch the frame and go with it.
TEST(InvoiceSegmenter, RealInvoiceForm) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  vkiptest::BitmapHolder bm;
  ASSERT_TRUE(vkiptest::LoadImage(path, bm.get()));
  Table t(RECT{68, 1238, 1627, 1400}, {{70, 231}, {233, 396}, {399, 1129}, {1131, 1294}, {1296, 1459}, {1462, 1626}}, 1);
  Result res;
  ASSERT_EQ(V_InvoiceSegmenter(bm.get(), &t.info, &res.r), VKIP_OK);
  const std::vector<RECT> marked = {{154, 1406, 1588, 1444}, {137, 1440, 1588, 1475}, {135, 1478, 1588, 1514}};
  ASSERT_EQ(res.r._rowsNumber, static_cast<int>(marked.size()));
  for (size_t i = 0; i < marked.size(); ++i) {
    EXPECT_TRUE(Near(res.r._rowsInfo[i]._bounds, marked[i], 4)) << i;
    EXPECT_EQ(res.r._rowsInfo[i]._cellsCount, 6) << i;
    EXPECT_EQ(res.r._rowsInfo[i]._outsideTable, 0) << i;
  }
}
#endif

// A page of blocks standing for characters (12 x h, 5 apart).
struct Blocks {
  Canvas c;
  Blocks(int w, int h) : c(w, h) {}
  // n characters from x on the line whose top is y; answers the right edge.
  int Word(int x, int y, int n, int h = 20) {
    for (int k = 0; k < n; ++k) c.Block(x + 17 * k, y, 12, h);
    return x + 17 * (n - 1) + 11;
  }
};

// The first steps of the segmenter on a copy of the page, for the row tests.
struct Rows {
  vkiptest::BitmapHolder page;
  TextObjectRecord* boxes = nullptr;
  InvoiceRowRecord* rows = nullptr;
  int boxCount = 0, count = 0, columns = 0, classified = 0;
  Rows(const Canvas& c, InVoiceTableInfo* t) : page(c.Bitmap()), columns(t->_columnsCount) {
    int average = 0, lineCount = 0;
    InvoiceLineRecord* lines = nullptr;
    if (ExtractTextObjects(page.get(), &boxCount, &boxes, &average) != VKIP_OK ||
        RemoveLongVerticalRuns(page.get(), t, average) != VKIP_OK ||
        BuildInvoiceLines(boxCount, boxes, &lineCount, &lines) != VKIP_OK)
      return;
    const int r = BuildInvoiceRowWords(page.get(), lineCount, lines, &rows, &count);
    if (lines) VK_FREE(lines);
    if (r == VKIP_OK) classified = ClassifyInvoiceRows(page.get(), count, rows, t);
  }
  ~Rows() {
    for (int i = 0; i < count; ++i) FreeInvoiceRowRecord(&rows[i], columns);
    if (rows) VK_FREE(rows);
    if (boxes) VK_FREE(boxes);
  }
  const InvoiceRowRecord* At(int top) const {
    for (int i = 0; i < count; ++i)
      if (std::abs(rows[i].bounds.top - top) <= 1) return &rows[i];
    return nullptr;
  }
};

const std::vector<InVoiceColumnBoundaries> kBlockColumns = {{50, 200}, {200, 500}, {500, 700}, {700, 950}};

// A main line whose text in the second column runs over into the third,
// with a continuation line under it when asked.
Blocks CrossingTable(bool continuation) {
  Blocks b(1000, 400);
  b.Word(60, 100, 4);
  b.Word(220, 100, 20);  // the 17th block straddles x = 500
  b.Word(720, 100, 5);
  if (continuation) b.Word(220, 136, 6);
  return b;
}

TEST(InvoiceSegmenter, RowsAndCells) {
  // Text across a boundary marks it -1; the cell spans into the next column.
  {
    Blocks b = CrossingTable(true);
    Table t(RECT{50, 20, 950, 60}, kBlockColumns, 0);
    Rows rows(b.c, &t.info);
    ASSERT_EQ(rows.classified, VKIP_OK);
    const InvoiceRowRecord* main = rows.At(100);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->state, kInvoiceMainRow);
    EXPECT_EQ(main->boundaryMarker[1], -1);
    EXPECT_EQ(main->boundaryMarker[0], 0);
    const InvoiceRowRecord* next = rows.At(136);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->state, kInvoiceContinuationRow);

    auto bm = b.c.Bitmap();
    Result res;
    ASSERT_EQ(V_InvoiceSegmenter(bm.get(), &t.info, &res.r), VKIP_OK);
    ASSERT_EQ(res.r._rowsNumber, 1);
    const InVoiceRowResult& r = res.r._rowsInfo[0];
    std::vector<int> columns(r._cellColumns, r._cellColumns + r._cellsCount);
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 3, 1}));
    EXPECT_EQ(r._cellRects[1].right, 220 + 17 * 19 + 11);  // into the third column
    EXPECT_EQ(r._bounds.bottom, 155);
  }
  // A one-member item never spans.
  {
    Blocks b = CrossingTable(false);
    Table t(RECT{50, 20, 950, 60}, kBlockColumns, 0);
    auto bm = b.c.Bitmap();
    Result res;
    ASSERT_EQ(V_InvoiceSegmenter(bm.get(), &t.info, &res.r), VKIP_OK);
    ASSERT_EQ(res.r._rowsNumber, 1);
    const InVoiceRowResult& r = res.r._rowsInfo[0];
    std::vector<int> columns(r._cellColumns, r._cellColumns + r._cellsCount);
    EXPECT_EQ(columns, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_LT(r._cellRects[1].right, 530);
  }
  // A main row 7 pixels high is discarded, one of 8 stays.
  for (int h : {7, 8}) {
    Blocks b(1000, 400);
    b.Word(60, 100, 4);
    b.Word(220, 100, 5);
    b.Word(60, 200, 4, h);
    b.Word(220, 200, 5, h);
    Table t(RECT{50, 20, 950, 60}, kBlockColumns, 0);
    Rows rows(b.c, &t.info);
    ASSERT_EQ(rows.classified, VKIP_OK);
    const InvoiceRowRecord* low = rows.At(200);
    ASSERT_NE(low, nullptr);
    EXPECT_EQ(low->state, h == 7 ? kInvoiceDiscardedRow : kInvoiceMainRow) << h;
  }
}

TEST(InvoiceSegmenter, TableIsClampedToThePage) {
  Blocks b = CrossingTable(false);
  std::vector<InVoiceColumnBoundaries> cols = kBlockColumns;
  cols.push_back({1010, 1040});
  cols.push_back({-30, -5});
  Table t(RECT{-50, -20, 1100, 60}, cols, 0);
  auto bm = b.c.Bitmap();
  Result res;
  ASSERT_EQ(V_InvoiceSegmenter(bm.get(), &t.info, &res.r), VKIP_OK);
  EXPECT_EQ(t.info._headerZone.left, 0);
  EXPECT_EQ(t.info._headerZone.top, 0);
  EXPECT_EQ(t.info._headerZone.right, 999);
  EXPECT_EQ(t.info._headerZone.bottom, 60);
  EXPECT_EQ(t.columns[4]._start, 999);
  EXPECT_EQ(t.columns[4]._end, 1000);
  EXPECT_EQ(t.columns[5]._start, 0);
  EXPECT_EQ(t.columns[5]._end, 1);
  EXPECT_EQ(res.r._rowsNumber, 1);
}

TEST(InvoiceSegmenter, LongVerticalRulesUnderTheHeader) {
  Canvas c(500, 300);
  c.Block(150, 130, 2, 71);   // rows 130..200, longer than twice the header height
  c.Block(250, 130, 2, 170);  // down to the last row
  c.Block(350, 130, 2, 40);   // not long enough
  auto bm = c.Bitmap();
  Table t(RECT{100, 100, 400, 120}, {{100, 400}}, 0);
  ASSERT_EQ(RemoveLongVerticalRuns(bm.get(), &t.info, 0), VKIP_OK);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 150, 130), 255u);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 151, 199), 255u);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 150, 200), 0u);  // the last pixel of the run stays
  EXPECT_EQ(vkiptest::PixelValue(*bm, 250, 200), 0u);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 250, 299), 0u);
  EXPECT_EQ(vkiptest::PixelValue(*bm, 350, 150), 0u);
}

TEST(InvoiceSegmenter, TextObjects) {
  Canvas c(1200, 600);
  c.Block(50, 50, 10, 6);     // 6 pixels tall: never a character
  c.Block(100, 50, 12, 7);    // 7 pixels tall: kept
  c.Block(100, 100, 12, 21);  // gap 16 = 0.8 x (21 - 1): joined
  c.Block(127, 100, 12, 21);
  c.Block(100, 200, 12, 21);  // gap 17: apart
  c.Block(128, 200, 12, 21);
  c.Block(600, 300, 12, 12);  // stacked within 2 pixels: merged
  c.Block(600, 314, 12, 12);
  c.Block(900, 300, 3, 80);   // one character 3 x 80: dropped
  c.Block(1000, 300, 3, 80);  // two of them: kept
  c.Block(1013, 300, 3, 80);
  auto bm = c.Bitmap(24);
  int count = -1, average = -1;
  TextObjectRecord* boxes = nullptr;
  ASSERT_EQ(ExtractTextObjects(bm.get(), &count, &boxes, &average), VKIP_OK);
  EXPECT_EQ(bm->bitDepth, 8);
  std::vector<std::vector<int>> got;
  for (int i = 0; i < count; ++i) {
    got.push_back({boxes[i].left, boxes[i].top, boxes[i].right, boxes[i].bottom, boxes[i].charCount});
    for (int k = 0; k < 7; ++k) EXPECT_EQ(boxes[i].marks[k], 0);
  }
  std::sort(got.begin(), got.end());
  const std::vector<std::vector<int>> want = {{100, 50, 111, 56, 1},   {100, 100, 138, 120, 2},
                                              {100, 200, 111, 220, 1}, {128, 200, 139, 220, 1},
                                              {600, 300, 611, 325, 1}, {1000, 300, 1015, 379, 2}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(average, (21 * 2 + 80 * 2) / 4);
  VK_FREE(boxes);

  Canvas blank(300, 200);
  auto empty = blank.Bitmap();
  ASSERT_EQ(ExtractTextObjects(empty.get(), &count, &boxes, &average), VKIP_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(boxes, nullptr);
  EXPECT_EQ(average, 0);
}

// A small block table for the failure paths: header, two items with a
// continuation line, a ticked box and a frame.
vkiptest::FixtureMaker SmallTable() {
  return [](BitmapRecord* out, int bits) {
    Blocks b(600, 320);
    b.Word(30, 20, 3);
    b.Word(160, 20, 3);
    b.Word(30, 80, 3);
    b.Word(160, 80, 6);
    b.Word(160, 110, 4);
    b.Word(30, 160, 3);
    b.Word(160, 160, 5);
    b.c.Block(500, 160, 14, 20);
    b.c.Block(20, 10, 3, 250);
    b.c.Block(560, 10, 3, 250);
    b.c.Block(20, 260, 543, 3);
    auto h = b.c.Bitmap(bits);
    *out = *h;
    std::memset(h.get(), 0, sizeof(BitmapRecord));
    return VKIP_OK;
  };
}
const std::vector<InVoiceColumnBoundaries> kSmallColumns = {{20, 150}, {150, 480}, {480, 560}};

TEST(InvoiceSegmenter, Errors) {
  vkiptest::BitmapHolder page;
  ASSERT_EQ(SmallTable()(page.get(), 8), VKIP_OK);
  Table good(RECT{20, 10, 560, 45}, kSmallColumns, 0, {2});
  Result res;
  EXPECT_EQ(V_InvoiceSegmenter(nullptr, &good.info, &res.r), VKIP_ERR_NULL);
  EXPECT_EQ(V_InvoiceSegmenter(page.get(), nullptr, &res.r), VKIP_ERR_NULL);
  EXPECT_EQ(V_InvoiceSegmenter(page.get(), &good.info, nullptr), VKIP_ERR_NULL);

  struct Case {
    const char* what;
    void (*spoil)(InVoiceTableInfo&);
  };
  const Case cases[] = {
      {"no columns", [](InVoiceTableInfo& t) { t._columnsCount = 0; }},
      {"negative column count", [](InVoiceTableInfo& t) { t._columnsCount = -2; }},
      {"null columns", [](InVoiceTableInfo& t) { t._columnsBoundary = nullptr; }},
      {"main column past the end", [](InVoiceTableInfo& t) { t._mainIDIdx = 3; }},
      {"negative main column", [](InVoiceTableInfo& t) { t._mainIDIdx = -1; }},
      {"mark column past the end", [](InVoiceTableInfo& t) { t._omrFielsIndcies[0] = 3; }},
      {"null mark array", [](InVoiceTableInfo& t) { t._omrFielsIndcies = nullptr; }},
      {"negative mark count", [](InVoiceTableInfo& t) { t._omrFieldsCount = -1; }},
  };
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
  for (const Case& c : cases) {
    Table t(RECT{-5, 10, 700, 45}, kSmallColumns, 0, {2});
    c.spoil(t.info);
    res.r._rowsNumber = 7;
    EXPECT_EQ(V_InvoiceSegmenter(page.get(), &t.info, &res.r), VKIP_ERR_PARAM) << c.what;
    EXPECT_EQ(t.info._headerZone.left, -5) << c.what;
    EXPECT_EQ(t.info._headerZone.right, 700) << c.what;
    EXPECT_EQ(res.r._rowsNumber, 7) << c.what;
  }
  res.r._rowsNumber = 0;
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");

  // A page without any main-column text: no row starts an item.
  Table none(RECT{20, 10, 560, 45}, {{20, 25}, {150, 480}}, 0);
  EXPECT_EQ(V_InvoiceSegmenter(page.get(), &none.info, &res.r), VKIP_FALSE);
  EXPECT_EQ(res.r._rowsNumber, 0);
  EXPECT_EQ(res.r._rowsInfo, nullptr);
}

int SegmentSmallTable(BitmapRecord* b) {
  Table t(RECT{20, 10, 560, 45}, kSmallColumns, 0, {2});
  Result res;
  const int r = V_InvoiceSegmenter(b, &t.info, &res.r);
  if (r != VKIP_OK && (res.r._rowsInfo != nullptr || res.r._rowsNumber != 0)) return 12345;
  if (r == VKIP_OK && res.r._rowsNumber != 2) return 23456;
  return r;
}

TEST(InvoiceSegmenter, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) { return SegmentSmallTable(in.bitmap); },
                                     SmallTable(), codes),
            "");
  const auto sweep = vkiptest::RunFaultSweep([](BitmapRecord* out) { return SmallTable()(out, 8); }, SegmentSmallTable);
  EXPECT_EQ(sweep.failures, "");
  EXPECT_GT(sweep.allocPoints, 20);
  EXPECT_GT(sweep.rowPoints, 0);
}

}  // namespace
