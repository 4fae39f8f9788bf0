// The advanced zoning engine through its entry and the zoning exports:
// concrete pages, the option switches, the guards, and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "vkipcore_zoning_advanced.h"
#include "advanced_engine_testing.h"
#include "zoning_testing.h"

namespace {

using zoningtest::Ink;
using zoningtest::Result;
using zoningtest::RunExport;

// The page drawn through a grey buffer: `ink` black, `grey` cells 0..255.
struct Canvas {
  int width, height;
  std::vector<std::uint8_t> px;
  Canvas(int w, int h) : width(w), height(h), px(static_cast<size_t>(w) * h, 255) {}
  void Fill(const Ink& r, std::uint8_t v = 0) {
    for (int y = std::max(r.y0, 0); y <= std::min(r.y1, height - 1); ++y)
      std::fill(px.begin() + static_cast<long>(y) * width + std::max(r.x0, 0),
                px.begin() + static_cast<long>(y) * width + std::min(r.x1, width - 1) + 1, v);
  }
  void Frame(int x0, int y0, int x1, int y1, int t) {
    Fill({x0, y0, x1, y0 + t - 1});
    Fill({x0, y1 - t + 1, x1, y1});
    Fill({x0, y0, x0 + t - 1, y1});
    Fill({x1 - t + 1, y0, x1, y1});
  }
  // Words of 5 glyphs (24 x 36, 10 apart), 20 apart, on lines 44 apart.
  void TextColumn(int x0, int x1, int y0, int lines) {
    for (int i = 0; i < lines; ++i) {
      const int y = y0 + i * 44;
      for (int x = x0; x + 5 * 34 <= x1; x += 5 * 34 + 10)
        for (int g = 0; g < 5; ++g) Fill({x + g * 34, y, x + g * 34 + 23, y + 35});
    }
  }
  // A ruled grid of rows x columns cells, lines t thick.
  void Grid(int x0, int y0, int x1, int y1, int rows, int columns, int t = 4) {
    for (int r = 0; r <= rows; ++r) {
      const int y = y0 + (y1 - y0) * r / rows;
      Fill({x0, y, x1 + t - 1, y + t - 1});
    }
    for (int c = 0; c <= columns; ++c) {
      const int x = x0 + (x1 - x0) * c / columns;
      Fill({x, y0, x + t - 1, y1 + t - 1});
    }
  }
  // An ordered-dither picture: a grey ramp through a 4 x 4 Bayer matrix.
  void Dithered(int x0, int y0, int w, int h) {
    static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    for (int y = y0; y < y0 + h; ++y)
      for (int x = x0; x < x0 + w; ++x) {
        const int level = 2 + 12 * (x - x0) / w;  // 2..13 of 16
        px[static_cast<size_t>(y) * width + x] = kBayer[y & 3][x & 3] < level ? 0 : 255;
      }
  }
  vkiptest::BitmapHolder Page(int dpi = 300) const { return zoningtest::PageFromGrey(width, height, px, dpi); }
};

// Two text columns, a ruled 3 x 4 table, a 600 x 400 dithered picture and a
// leader of 20 dots.
Canvas MixedPage() {
  Canvas c(2480, 3508);
  c.TextColumn(200, 1150, 300, 16);
  c.TextColumn(1300, 2250, 300, 16);
  c.Grid(200, 1400, 2200, 2200, 3, 4);
  c.Dithered(300, 2450, 600, 400);
  for (int i = 0; i < 20; ++i) c.Fill({1300 + i * 20, 3050, 1307 + i * 20, 3057});
  return c;
}

TEST(AdvancedEngine, MixedPageZones) {
  const Canvas c = MixedPage();
  vkiptest::BitmapHolder page = c.Page();
  Result r;
  RunExport(page.get(), 0x2007, &r);
  ASSERT_EQ(r.code, VKIP_OK);
  std::printf("zones %d: text %d graphic %d table %d list %d\n", r.count, r.Of(VKIP_ZONE_TEXT),
              r.Of(VKIP_ZONE_GRAPHIC), r.Of(VKIP_ZONE_TABLE), r.Of(VKIP_ZONE_RECTLIST));
  EXPECT_EQ(r.Of(VKIP_ZONE_TEXT), 0);
  EXPECT_EQ(r.Of(VKIP_ZONE_GRAPHIC), 1);
  ASSERT_EQ(r.Of(VKIP_ZONE_TABLE), 1);
  const auto* table = static_cast<const TABLEZONEDATA*>(r.First(VKIP_ZONE_TABLE)->_typeData);
  EXPECT_EQ(table->_cellsCount, 12);
  EXPECT_EQ(table->_rows, 0);
  EXPECT_EQ(table->_columns, 0);
  ASSERT_EQ(r.Of(VKIP_ZONE_RECTLIST), 1);
  EXPECT_EQ(static_cast<const RectListZoneData*>(r.First(VKIP_ZONE_RECTLIST)->_typeData)->_count, 20);
  EXPECT_EQ(page->bitDepth, 1);
  EXPECT_EQ(r.flag, 1);
}

// A form: a text column, six empty check boxes with labels and two
// underlined answer lines.
Canvas FormPage() {
  Canvas c(2480, 3508);
  c.TextColumn(200, 2250, 300, 8);
  for (int i = 0; i < 6; ++i) {
    const int x = 250 + (i % 3) * 700, y = 1000 + (i / 3) * 150;
    c.Frame(x, y, x + 44, y + 44, 3);
    c.TextColumn(x + 80, x + 80 + 5 * 34, y + 4, 1);
  }
  for (int i = 0; i < 2; ++i) {
    const int y = 1600 + i * 200;
    c.TextColumn(250, 250 + 2 * 180, y - 50, 1);
    c.Fill({700, y, 1900, y + 3});
  }
  return c;
}

TEST(AdvancedEngine, FormWithCheckBoxesAndUnderlines) {
  const Canvas c = FormPage();
  {
    vkiptest::BitmapHolder page = c.Page();
    Result r;
    RunExport(page.get(), 0x10007, &r);
    ASSERT_EQ(r.code, VKIP_OK);
    EXPECT_EQ(r.boxCount, 6);
    ASSERT_NE(r.boxes, nullptr);
    EXPECT_EQ(r.underlineCount, 2);
    ASSERT_NE(r.underlines, nullptr);
    ASSERT_NE(r.types, nullptr);
    EXPECT_EQ(r.flag, 1);
  }
  {
    // Without 0x10000 no check box comes back.
    vkiptest::BitmapHolder page = c.Page();
    Result r;
    RunExport(page.get(), 0x2007, &r);
    ASSERT_EQ(r.code, VKIP_OK);
    EXPECT_EQ(r.boxes, nullptr);
    EXPECT_EQ(r.boxCount, 0);
  }
}

// The percentages the caller's status callback receives.
struct ProgressLog {
  std::vector<int> seen;
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  static int VKAPI Record(int percent, void* self) {
    static_cast<ProgressLog*>(self)->seen.push_back(percent);
    return 1;
  }
  ProgressLog() { SwapStatusCallback(Record, this, &old, &oldData); }
  ~ProgressLog() { SwapStatusCallback(old, oldData, nullptr, nullptr); }
  bool Installed() {
    VKStatusCallback now = nullptr;
    void* data = nullptr;
    SwapStatusCallback(nullptr, nullptr, &now, &data);
    SwapStatusCallback(now, data, nullptr, nullptr);
    return now == Record && data == this;
  }
};

int AutoZone(BitmapRecord* b, uint32_t options) {
  return vkip_zoning::AutoZoneAdvanced(b, nullptr, nullptr, options, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(AdvancedEngine, GuardsComeBeforeAnyChange) {
  Canvas c(600, 500);
  c.Fill({100, 100, 300, 140});
  {
    // A wrong record size leaves the region and the view alone.
    vkiptest::BitmapHolder page = c.Page();
    const RECT region{50, 50, 400, 400};
    ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &region, VKP_COMBINE_SET), VKIP_OK);
    page->viewCode = 4;
    const uint32_t size = page->recordSize;
    page->recordSize = 100;
    int flag = -1;
    EXPECT_EQ(vkip_zoning::AutoZoneAdvanced(page.get(), nullptr, nullptr, 0x2007, nullptr, nullptr, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &flag),
              VKIP_ERR_SIZE);
    page->recordSize = size;
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(page->viewCode, 4);
    EXPECT_TRUE(ImageHasRegion(page.get()));
    page->viewCode = 1;
  }
  // Pages under 8 pixels are refused by the engine itself.
  for (const auto& [w, h] : {std::pair{7, 100}, std::pair{100, 7}}) {
    vkiptest::BitmapHolder small = Canvas(w, h).Page();
    EXPECT_EQ(AutoZone(small.get(), 0x2007), VKIP_ERR_TOOSMALL) << w << " x " << h;
  }
  const std::string bad = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) { return AutoZone(in.bitmap, 0x2007); }, vkiptest::RandomFixture(64, 64, 3),
      vkiptest::BadInputCodes{.bits = 8,
                              .nullBitmap = VKIP_ERR_NOBITMAP,
                              .notAllocated = VKIP_ERR_NOBITMAP,
                              .wrongRecordSize = VKIP_ERR_SIZE,
                              .order32 = VKIP_ERR_ORDER32,
                              .signedSamples = VKIP_ERR_SIGNED,
                              .reservedFlags = {},
                              .badFlags = 1,
                              .optionSize = {}});
  EXPECT_EQ(bad, "");
}

// Two text columns above a ruled 3 x 4 table.
Canvas TextAndTable() {
  Canvas c(2480, 3508);
  c.TextColumn(200, 1150, 300, 12);
  c.TextColumn(1300, 2250, 300, 12);
  c.Grid(200, 1400, 2200, 2200, 3, 4);
  return c;
}

TEST(AdvancedEngine, OptionSwitches) {
  const Canvas c = TextAndTable();
  struct Case {
    uint32_t options;
    int tables;        // table zones expected
    bool white;        // the page comes back white
    int maxProgress;   // highest percentage reported
  } cases[] = {
      {0x8004, 1, true, 5},        // tables only, from the grid path
      {0x2004, 1, true, 5},        // tables only, from the ruled detector
      {0x10002004, 0, true, 5},    // quick: no ruled tables
      {0x2001, 0, false, 85},      // text only: no table, no text zone
      {0x2007, 1, false, 85},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.options);
    vkiptest::BitmapHolder page = c.Page();
    ProgressLog log;
    Result r;
    RunExport(page.get(), k.options, &r);
    ASSERT_EQ(r.code, VKIP_OK);
    EXPECT_TRUE(log.Installed());
    EXPECT_EQ(r.Of(VKIP_ZONE_TABLE), k.tables);
    EXPECT_EQ(r.Of(VKIP_ZONE_TEXT), 0);
    ASSERT_FALSE(log.seen.empty());
    EXPECT_EQ(*std::max_element(log.seen.begin(), log.seen.end()), k.maxProgress);
    EXPECT_EQ(page->bitDepth, 1);
    EXPECT_EQ(zoningtest::InkIn(page.get(), 0, 0, c.width - 1, c.height - 1) == 0, k.white);
  }
}

// The line product decides between the ruled-table detector and the
// dense-area block: the limit itself still goes to the detector, and pages
// of at most 150 dpi count their lines four times.
TEST(AdvancedEngine, LineProductLimit) {
  struct Case {
    int64_t horizontal, vertical;
    int dpi;
    int64_t product;
    bool detector;
  } cases[] = {
      {1000, 500, 300, 500000, true},  {500001, 1, 300, 500001, false}, {1000, 501, 151, 501000, false},
      {250, 500, 150, 500000, true},   {250, 501, 150, 501000, false},  {1000, 500, 150, 2000000, false},
      {0, 3000000, 300, 0, true},      {707, 707, 72, 1999396, false},  {353, 354, 72, 499848, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.horizontal << " x " << k.vertical << " at " << k.dpi << " dpi");
    const int64_t product = vkip_zoning::ZoningLineProduct(k.horizontal, k.vertical, k.dpi);
    EXPECT_EQ(product, k.product);
    EXPECT_EQ(vkip_zoning::RuledDetectorTakes(product), k.detector);
  }
}

TEST(AdvancedEngine, SmallPages) {
  // 449 x 800 counts as small (the inversion test runs), 450 x 600 not;
  // an inverted small page is turned back before the analysis.
  for (const auto& [w, h, inverted] : {std::tuple{449, 800, false}, std::tuple{450, 600, false},
                                       std::tuple{449, 800, true}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h << (inverted ? " inverted" : ""));
    Canvas c(w, h);
    c.TextColumn(20, w - 20, 20, 6);
    c.Grid(20, 400, w - 30, 560, 2, 2, 3);
    if (inverted)
      for (std::uint8_t& v : c.px) v = static_cast<std::uint8_t>(255 - v);
    vkiptest::BitmapHolder page = c.Page();
    Result r;
    RunExport(page.get(), 0x2007, &r);
    ASSERT_EQ(r.code, VKIP_OK);
    EXPECT_EQ(r.Of(VKIP_ZONE_TABLE), 1);
  }
}

// A small page that reaches every stage: text, a ruled table, a check box,
// an underline and a dithered patch.
Canvas SmallForm() {
  Canvas c(640, 640);
  c.TextColumn(20, 600, 20, 3);
  c.Grid(20, 200, 600, 380, 2, 3, 3);
  c.Frame(40, 420, 70, 450, 2);
  c.Fill({100, 470, 400, 472});
  c.Dithered(420, 420, 180, 160);
  return c;
}

// Fails every allocation of one run in turn: each run answers an error with
// no outputs and the caller's bitmap, memory and callback as they were.
void SweepAllocations(uint32_t options) {
  const Canvas c = SmallForm();
  vkiptest::SweepOptions sweep;
  sweep.rowFaults = false;
  const vkiptest::SweepReport report = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        vkiptest::BitmapHolder p = c.Page();
        return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
      },
      [&](BitmapRecord* b) {
        Result r;
        RunExport(b, options, &r);
        if (r.code != VKIP_OK && (r.zones || r.count || r.boxes || r.tableBitmap)) return -9999;
        return r.code;
      },
      sweep);
  EXPECT_EQ(report.failures, "");
  EXPECT_GT(report.allocPoints, 50);
}

// Ruled tables, check boxes, text and graphics.
TEST(AdvancedEngine, FaultSweepRuledPath) { SweepAllocations(0x80012007u); }

// Grid tables and text.
TEST(AdvancedEngine, FaultSweepGridPath) { SweepAllocations(0x80008005u); }

// The reduced modes as document cleanup calls them.
TEST(AdvancedEngine, ReducedModes) {
  {
    // Statistics on an empty page: zeros and no list.
    vkiptest::BitmapHolder page = Canvas(1200, 1600).Page();
    int n = -1, a = -1, b = -1, average = -1;
    RECT* list = nullptr;
    ASSERT_EQ(vkip_zoning::AutoZoneAdvanced(page.get(), nullptr, &n, 0x11008001, nullptr, nullptr, &a, &b, nullptr,
                                            &average, nullptr, &list, nullptr, nullptr, nullptr),
              VKIP_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
    EXPECT_EQ(average, 0);
    EXPECT_EQ(list, nullptr);
  }
  const Canvas text = TextAndTable();
  {
    // Statistics on text: one rectangle per component.
    vkiptest::BitmapHolder page = text.Page();
    int n = 0, a = 0, b = 0, average = 0;
    RECT* list = nullptr;
    ASSERT_EQ(vkip_zoning::AutoZoneAdvanced(page.get(), nullptr, &n, 0x11008001, nullptr, nullptr, &a, &b, nullptr,
                                            &average, nullptr, &list, nullptr, nullptr, nullptr),
              VKIP_OK);
    EXPECT_GT(n, 100);
    EXPECT_GT(a, 0);
    EXPECT_GT(b, 0);
    EXPECT_GT(average, 0);
    ASSERT_NE(list, nullptr);
    VK_FREE(list);
  }
  for (const auto& [options, bits] : {std::pair{0x10008001u, 8}, std::pair{0x90008001u, 1}}) {
    // Quick mode: the page is replaced by the working page unless kept;
    // one zone record per component, releasable as zones.
    SCOPED_TRACE(testing::Message() << std::hex << options);
    vkiptest::BitmapHolder page = text.Page();
    Result r;
    r.code = vkip_zoning::AutoZoneAdvanced(page.get(), &r.zones, &r.count, options, nullptr, nullptr, &r.dithering,
                                           &r.dotMatrix, &r.underlines, &r.underlineCount, nullptr, &r.boxes,
                                           &r.boxCount, &r.types, nullptr);
    ASSERT_EQ(r.code, VKIP_OK);
    EXPECT_EQ(page->bitDepth, bits);
    ASSERT_GT(r.count, 100);
    ASSERT_NE(r.zones, nullptr);
    for (int i = 0; i < r.count; ++i) {
      EXPECT_EQ(r.zones[i]._size, VKIP_ZONE_DATA_SIZE);
      EXPECT_EQ(r.zones[i]._index, i);
      EXPECT_EQ(r.zones[i]._zoneType, VKIP_ZONE_GRAPHIC);
      EXPECT_EQ(r.zones[i]._typeData, nullptr);
    }
    EXPECT_GT(r.dotMatrix, 0);
  }
  {
    // The verdict: 1 on text, 0 on isolated marks, and nothing written.
    Canvas marks(2480, 3508);
    for (int i = 0; i < 12; ++i) marks.Fill({200 + i * 180, 400 + (i % 5) * 500, 230 + i * 180, 430 + (i % 5) * 500});
    for (const auto& [canvas, verdict] : {std::pair{&text, 1}, std::pair<const Canvas*, int>{&marks, 0}}) {
      vkiptest::BitmapHolder page = canvas->Page();
      Result r;
      RunExport(page.get(), 0x2000A007, &r);
      EXPECT_EQ(r.code, verdict);
      EXPECT_EQ(r.zones, nullptr);
      EXPECT_EQ(r.count, 0);
      EXPECT_EQ(r.underlines, nullptr);
      EXPECT_EQ(r.boxes, nullptr);
    }
  }
}

// The eight CCITT pages with the worker threads on: every run answers 1
// and its outputs release cleanly (the sanitizer builds run this too).
TEST(AdvancedEnginePages, CcittPages) {
  const std::vector<std::string> files = vkiptest::CorpusFiles("ccitt", ".png");
  if (files.empty()) GTEST_SKIP() << "no CCITT pages in " << vkiptest::CorpusDir() << " (run scripts/corpus)";
  for (const std::string& file : files) {
    for (uint32_t options : {0x2007u, 0x10007u}) {
      SCOPED_TRACE(testing::Message() << file << " " << std::hex << options);
      vkiptest::BitmapHolder page;
      ASSERT_TRUE(vkiptest::LoadImage(file, page.get()));
      Result r;
      RunExport(page.get(), options, &r);
      EXPECT_EQ(r.code, VKIP_OK);
      EXPECT_EQ(r.Of(VKIP_ZONE_TEXT), 0);
      EXPECT_EQ(page->bitDepth, 1);
    }
  }
}

}  // namespace
