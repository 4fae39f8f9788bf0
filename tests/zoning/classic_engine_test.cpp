// The classic zoning engine through its exports, and its line and block
// stages on small candidate lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "corpus.h"
#include "image_io.h"
#include "zoning_testing.h"

namespace {

using vkip_zoning::ZoneCandidate;
using zoningtest::Ink;

// Fields not set here start at zero. Sizes are plain differences with no + 1, so Cand(100, 100,
// 300, 140) is 200 wide and has a line height of 40. A negative lh asks for the box height; an lh
// of 0 is stored as a real line height of 0.
ZoneCandidate Cand(int l, int t, int r, int b, int kind = 0, int lh = -1) {
  ZoneCandidate c{};
  c.left = l;
  c.top = t;
  c.right = r;
  c.bottom = b;
  c.kind = kind;
  c.lineHeight = lh < 0 ? b - t : lh;
  c.width = r - l;
  return c;
}

// ---------------------------------------------------------------- stages

TEST(ClassicStages, LinePiecesJoinByPassAndResolution) {
  // Line heights 40 and 20, 20 pixels apart.
  struct Case {
    // The same 20 pixel gap is judged by resolution and by pass: at 300 dpi the join has to wait
    // for pass 1, while at 96 dpi pass 0 already makes it.
    int dpi, pass;
    bool joined;
  } cases[] = {{300, 0, false}, {300, 1, true}, {96, 0, true}};
  for (const Case& k : cases) {
    vkip::WorkingBitmap page;
    ASSERT_EQ(CreateImage(page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 2480, 3508, 1, 0, nullptr, 1, nullptr, 0), VKIP_OK);
    page->dpiX = page->dpiY = k.dpi;
    // The second piece lies within the rows of the first (110 to 130 inside 100 to 140), so what
    // separates the two is the gap from 300 to 320.
    ZoneCandidate text[2] = {Cand(100, 100, 300, 140, 1), Cand(320, 110, 400, 130, 1)};
    ZoneCandidate out[2];
    int32_t n = 0;
    // The second argument is the list of graphics, and its count of 0 makes it empty here; text
    // merely fills the parameter. The calls below pass real graphics with their count.
    vkip_zoning::classic::JoinLinePieces(page.get(), text, text, out, 0, 2, &n, 0x7, k.pass);
    ASSERT_EQ(n, 2) << k.dpi << " " << k.pass;  // the absorbed piece stays for the overlap merge
    EXPECT_EQ(out[0].right, k.joined ? 400 : 300) << k.dpi << " " << k.pass;
    // A graphic between them forbids the join in every pass.
    text[0] = Cand(100, 100, 300, 140, 1);
    // Both candidates are rebuilt before the next call, so nothing the previous call may have
    // written into them can influence this one.
    text[1] = Cand(320, 110, 400, 130, 1);
    // The graphic fills columns 305 to 315 of the gap and rows 0 to 200, well beyond both pieces,
    // so a path from one piece to the other has to cross it.
    ZoneCandidate blobs[1] = {Cand(305, 0, 315, 200, 2)};
    vkip_zoning::classic::JoinLinePieces(page.get(), blobs, text, out, 1, 2, &n, 0x7, k.pass);
    EXPECT_EQ(out[0].right, 300);
    // So it does behind hundreds of graphics elsewhere on the page.
    std::vector<ZoneCandidate> many;
    // The 700 one-pixel graphics start at column 1000 and row 1000, far from both pieces. The one
    // that matters comes last in the list, so a search that gave up early would miss it and move
    // the right edge to 400 in the two cases that can join.
    for (int i = 0; i < 700; ++i) many.push_back(Cand(1000 + i, 1000, 1001 + i, 1001, 2));
    many.push_back(Cand(305, 0, 315, 200, 2));
    text[0] = Cand(100, 100, 300, 140, 1);
    text[1] = Cand(320, 110, 400, 130, 1);
    vkip_zoning::classic::JoinLinePieces(page.get(), many.data(), text, out, static_cast<int32_t>(many.size()), 2,
                                         &n, 0x7, k.pass);
    EXPECT_EQ(out[0].right, 300);
  }
}

TEST(ClassicStages, OverlapResolution) {
  vkip::WorkingBitmap page;
  ASSERT_EQ(CreateImage(page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 2480, 3508, 1, 0, nullptr, 1, nullptr, 0), VKIP_OK);
  page->dpiX = page->dpiY = 300;
  // The lists have 16 slots, the capacity given to the stage, because cutting a graphic can
  // lengthen its list: one graphic becomes three further down.
  std::vector<ZoneCandidate> blocks(16), graphics(16), tables(16);
  int32_t nb, ng, nt;
  // The lambda captures by reference and the three counts go in and come out, so a step sets its
  // candidates and counts and then calls it. Whatever a step leaves unset carries over from the
  // step before.
  auto run = [&] {
    vkip_zoning::classic::ResolveZoneOverlaps(page.get(), blocks.data(), &nb, graphics.data(), &ng, tables.data(),
                                              &nt, 16);
  };
  // Two blocks overlapping by 3 per cent of each: trimmed, not merged.
  blocks[0] = Cand(100, 100, 300, 300, 1);
  // The blocks share rows 294 to 300, that is 6 of their 200 rows. The shared strip goes to the
  // lower block, so the upper one ends at 294 and the lower one keeps its top.
  blocks[1] = Cand(100, 294, 300, 494, 1);
  nb = 2, ng = 0, nt = 0;
  run();
  ASSERT_EQ(nb, 2);
  EXPECT_EQ(blocks[0].bottom, 294);
  EXPECT_EQ(blocks[1].top, 294);
  EXPECT_EQ(blocks[1].bottom, 494);
  // Heavily overlapping blocks merge.
  blocks[0] = Cand(100, 100, 300, 300, 1);
  // Here rows 120 to 300 are shared, 180 of 200 or 90 per cent, so the first block takes the
  // union, down to 320.
  blocks[1] = Cand(100, 120, 300, 320, 1);
  nb = 2;
  run();
  EXPECT_EQ(blocks[0].bottom, 320);
  // A right edge of 0 marks the absorbed block. Code that walks the list after this stage has to
  // reckon with such emptied entries.
  EXPECT_EQ(blocks[1].right, 0);
  // A graphic inside a text block disappears.
  blocks[0] = Cand(100, 100, 300, 300, 1);
  graphics[0] = Cand(150, 150, 200, 200, 2);
  nb = 1, ng = 1;
  run();
  EXPECT_EQ(ng, 0);
  EXPECT_EQ(nb, 1);
  // A graphic across a block's edge keeps only its part outside.
  graphics[0] = Cand(250, 150, 400, 200, 2);
  // The block from the step before is still in place and nb is still 1. The graphic spans columns
  // 250 to 400 and the block ends at 300, so columns 250 to 300 are cut away.
  ng = 1;
  run();
  ASSERT_EQ(ng, 1);
  EXPECT_EQ(graphics[0].left, 300);
  EXPECT_EQ(graphics[0].right, 400);
  // A narrow block sticking out of a graphic by a few pixels (a picture's
  // light specks) goes; one sticking out further cuts the graphic.
  struct Stick {
    // The number of pixels by which the block passes the graphic's right edge at 1100. At 300 dpi
    // the limit lies somewhere between 6 and 40; the cases do not pin it down further.
    int out;
    bool blockKept;
  } sticks[] = {{3, false}, {6, false}, {40, true}};
  for (const Stick& k : sticks) {
    graphics[0] = Cand(100, 100, 1100, 800, 2);
    // The block covers columns 1050 to 1100 + out and rows 300 to 330. With out = 40 it is kept
    // and the graphic is cut around it. No piece remains on the right, because the block reaches
    // past that edge.
    blocks[0] = Cand(1050, 300, 1100 + k.out, 330, 1);
    nb = 1, ng = 1, nt = 0;
    run();
    EXPECT_EQ(nb, k.blockKept ? 1 : 0) << k.out;
    EXPECT_EQ(ng, k.blockKept ? 3 : 1) << k.out;  // above, left and below the block
  }
  // A table found inside another leaves only the outer one.
  nb = 0, ng = 0;
  // The inner table is placed first on purpose: the outer one is met second and still has to end
  // up in slot 0, which the edges 100 and 500 prove.
  tables[0] = Cand(200, 200, 300, 300, 3);
  tables[1] = Cand(100, 100, 500, 500, 3);
  nt = 2;
  run();
  ASSERT_EQ(nt, 1);
  EXPECT_EQ(tables[0].left, 100);
  EXPECT_EQ(tables[0].right, 500);
}

TEST(ClassicStages, PicturePiecesJoined) {
  vkip::WorkingBitmap page;
  ASSERT_EQ(CreateImage(page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 2480, 3508, 1, 0, nullptr, 1, nullptr, 0), VKIP_OK);
  // D = 24: rows within 6 pixels, at most 96 pixels apart, nothing between.
  struct Case {
    const char* what;
    // An all-zero candidate of kind 0 stands for nothing in between. It still takes the third
    // slot, so the count passed to the stage is 3 in every case.
    ZoneCandidate second, between;
    // The first piece is 200 to 1100 by 700 to 1400. Starting at column 1160 leaves a gap of 60,
    // which joins; starting at 1197 leaves 97, one over the limit of 96. A top of 710 is 10 rows
    // off and fails the limit of 6. The stacked piece differs by 4 columns on either side and
    // starts 90 rows below.
    bool joined;
  } cases[] = {
      {"side by side", Cand(1160, 703, 2000, 1397, 2), Cand(0, 0, 0, 0, 0), true},
      {"stacked", Cand(204, 1490, 1096, 1800, 2), Cand(0, 0, 0, 0, 0), true},
      {"text between", Cand(1160, 700, 2000, 1400, 2), Cand(1110, 900, 1150, 930, 1), false},
      {"table between", Cand(1160, 700, 2000, 1400, 2), Cand(1105, 650, 1155, 1500, 3), false},
      {"a mark between", Cand(1160, 700, 2000, 1400, 2), Cand(1110, 900, 1150, 930, 4), true},
      {"too far apart", Cand(1197, 700, 2000, 1400, 2), Cand(0, 0, 0, 0, 0), false},
      {"other rows", Cand(1160, 710, 2000, 1400, 2), Cand(0, 0, 0, 0, 0), false},
      {"a text blob", Cand(1160, 700, 2000, 1400, 1), Cand(0, 0, 0, 0, 0), false},
  };
  for (const Case& k : cases) {
    ZoneCandidate blobs[3] = {Cand(200, 700, 1100, 1400, 2), k.second, k.between};
    vkip_zoning::classic::JoinPicturePieces(page.get(), blobs, 3);
    // A joined piece grows to the union of both boxes. Side by side gives right 2000 and keeps
    // bottom 1400, since 1397 is smaller; stacked keeps right 1100 and gives bottom 1800.
    EXPECT_EQ(blobs[0].right, k.joined ? std::max(1100, k.second.right) : 1100) << k.what;
    EXPECT_EQ(blobs[0].bottom, k.joined ? std::max(1400, k.second.bottom) : 1400) << k.what;
    // The count is passed by value, so the list cannot shrink. The absorbed piece stays in its
    // slot with kind 0, and later readers have to skip that kind.
    EXPECT_EQ(blobs[1].kind, k.joined ? 0 : k.second.kind) << k.what;
  }
}

TEST(ClassicStages, SlimCandidatesDropped) {
  vkip::WorkingBitmap page;
  ASSERT_EQ(CreateImage(page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1000, 800, 1, 0, nullptr, 1, nullptr, 0), VKIP_OK);
  // The boxes are 10 x 100, 11 x 100 and 100 x 10. A side of 10 is too slim in either direction on
  // this page, while 11 is enough.
  ZoneCandidate list[3] = {Cand(0, 0, 10, 100), Cand(100, 0, 111, 100), Cand(200, 0, 300, 10)};
  int32_t n = 3;
  vkip_zoning::DropSlimCandidates(page.get(), list, &n);
  ASSERT_EQ(n, 1);
  // The survivor has moved from slot 1 to slot 0: the list is closed up in place and n is lowered
  // to match.
  EXPECT_EQ(list[0].left, 100);
}

// ---------------------------------------------------------------- engine

// Words of 5 glyphs (24 x 36, 10 apart), 20 apart, on lines 44 apart.
void AddTextColumn(std::vector<Ink>* ink, int x0, int x1, int y0, int lines) {
  // A word takes 5 * 34 = 170 pixels and the next one starts 10 further on. A word that would pass
  // x1 is left out: from 200 to 1150 the starts are 200, 380, 560, 740 and 920, and the last glyph
  // ends at 1079.
  for (int i = 0; i < lines; ++i) {
    const int y = y0 + i * 44;
    for (int x = x0; x + 5 * 34 <= x1; x += 5 * 34 + 10)
      for (int g = 0; g < 5; ++g) ink->push_back(Ink{x + g * 34, y, x + g * 34 + 23, y + 35});
  }
}

// A ruled grid: rows x columns cells between the given edges, lines 4 thick.
void AddGrid(std::vector<Ink>* ink, int x0, int y0, int x1, int y1, int rows, int columns) {
  // There is one more rule than there are rows. Multiplying before dividing puts the last rule
  // exactly on y1: 1600 to 2800 in three rows gives 1600, 2000, 2400 and 2800.
  for (int r = 0; r <= rows; ++r) {
    const int y = y0 + (y1 - y0) * r / rows;
    // The extra 3 pixels carry the rule across the full thickness of the last vertical one, so the
    // outer corner is closed.
    ink->push_back(Ink{x0, y, x1 + 3, y + 3});
  }
  for (int c = 0; c <= columns; ++c) {
    const int x = x0 + (x1 - x0) * c / columns;
    ink->push_back(Ink{x, y0, x + 3, y1 + 3});
  }
}

// The page drawn through a grey buffer: thousands of glyph rectangles are
// too many to test per pixel.
vkiptest::BitmapHolder Page(int width, int height, const std::vector<Ink>& ink) {
  // The buffer starts white (255) and ink is written as 0. Ink edges are inclusive, hence the + 1
  // on the end of the fill, and they are clamped so that a rectangle running over the border does
  // not write outside its row.
  std::vector<std::uint8_t> grey(static_cast<size_t>(width) * height, 255);
  for (const Ink& r : ink)
    for (int y = std::max(r.y0, 0); y <= std::min(r.y1, height - 1); ++y)
      std::fill(grey.begin() + static_cast<long>(y) * width + std::max(r.x0, 0),
                grey.begin() + static_cast<long>(y) * width + std::min(r.x1, width - 1) + 1, 0);
  return zoningtest::PageFromGrey(width, height, grey);
}

// Owns the zone array that the engine hands out and frees it with the matching count when the
// scope ends, also when an ASSERT leaves the test early. A copy would free the same array twice,
// so objects of this type are not to be copied.
struct Zones {
  VEXAZONEDATA* zones = nullptr;
  int count = 0;
  ~Zones() {
    if (zones) V_FreeZoneData(zones, count);
  }
};

// Both columns start at row 300 and their 20th line ends at row 1171, well above the table at
// 1600. Column 1 ends at 1079 and column 2 starts at 1300, which leaves a wide white gutter.
std::vector<Ink> TwoColumnsAndTable() {
  std::vector<Ink> ink;
  AddTextColumn(&ink, 200, 1150, 300, 20);
  AddTextColumn(&ink, 1300, 2250, 300, 20);
  AddGrid(&ink, 200, 1600, 2200, 2800, 3, 4);
  return ink;
}

// The user pointer carries a vector that grows by one entry per call, so its size is the number of
// calls; the value pushed has no meaning. With a return of 1 the engine goes on to report all
// three zones.
int CountCalls(RECT*, int, void* user) {
  auto* types = static_cast<std::vector<int>*>(user);
  types->push_back(0);
  return 1;
}

TEST(ClassicEngine, TwoColumnsAndATable) {
  vkiptest::BitmapHolder page = Page(2480, 3508, TwoColumnsAndTable());
  // The engine works on the caller's bitmap here, so the snapshot is compared afterwards to prove
  // that the page was left as it was.
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
  std::vector<int> calls;
  Zones z;
  ASSERT_EQ(V_AutoZoneBitmap(page.get(), &z.zones, &z.count, 0x7, CountCalls, &calls), VKIP_OK);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  ASSERT_EQ(z.count, 3);
  EXPECT_EQ(calls.size(), 3u);
  // Whatever is not text lands in the second list, a graphic included. That is why the zone type
  // of its one entry is checked separately below.
  std::vector<const VEXAZONEDATA*> text, table;
  for (int i = 0; i < z.count; ++i)
    (z.zones[i]._zoneType == VKIP_ZONE_TEXT ? text : table).push_back(&z.zones[i]);
  ASSERT_EQ(text.size(), 2u);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0]->_zoneType, VKIP_ZONE_TABLE);
  // Text zones come first in the array; equal tops read left first.
  EXPECT_LT(text[0]->_location.left, text[1]->_location.left);
  EXPECT_EQ(text[0]->_index, 0);
  EXPECT_EQ(text[1]->_index, 1);
  EXPECT_EQ(table[0]->_index, 2);
  // What _typeData points to depends on the zone type, so the cast is valid only after sorting by
  // type. The 20 matches the number of lines drawn per column.
  for (const VEXAZONEDATA* t : text) EXPECT_EQ(static_cast<const TEXTZONEDATA*>(t->_typeData)->_count, 20);
  const auto* data = static_cast<const TABLEZONEDATA*>(table[0]->_typeData);
  EXPECT_EQ(data->_rows, 3);
  EXPECT_EQ(data->_columns, 4);
  // This has to stop the test on a mismatch, because the loop below reads 12 entries of the cell
  // type array.
  ASSERT_EQ(data->_cellsCount, 12);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(data->_cellTypes[i], 0);
  EXPECT_EQ(data->_insideCellsNumber, nullptr);

  // The 8- and 24-bit copies of the page give the same zones.
  for (int bits : {8, 24}) {
    vkip::WorkingBitmap copy;
    ASSERT_EQ(copy.Duplicate(page.get()), VKIP_OK);
    // Source and target are the same record, so the conversion happens in place. It is done on a
    // duplicate, which keeps the original page available for the next depth.
    ASSERT_EQ(ChangeBitsPerPixel(copy.get(), copy.get(), VKIP_BITMAP_RECORD_SIZE, bits, 1, 0, nullptr, 0, 0, 0),
              VKIP_OK);
    Zones d;
    ASSERT_EQ(V_AutoZoneBitmap(copy.get(), &d.zones, &d.count, 0x7, nullptr, nullptr), VKIP_OK);
    ASSERT_EQ(d.count, z.count) << bits;
    for (int i = 0; i < z.count; ++i) {
      EXPECT_EQ(d.zones[i]._zoneType, z.zones[i]._zoneType) << bits;
      EXPECT_EQ(d.zones[i]._location.left, z.zones[i]._location.left) << bits;
      EXPECT_EQ(d.zones[i]._location.top, z.zones[i]._location.top) << bits;
      EXPECT_EQ(d.zones[i]._location.right, z.zones[i]._location.right) << bits;
      EXPECT_EQ(d.zones[i]._location.bottom, z.zones[i]._location.bottom) << bits;
    }
  }
}

// A dithered horizontal gradient, black at the left and nearly white at the
// right: its light half falls apart into specks on the reduced page, and a
// mid-grey stretch of it is lost there. It still comes back as one graphic
// zone, not sliced into bands, and no text zone lies on it.
TEST(ClassicEngine, DitheredPictureIsOneGraphicZone) {
  const int W = 2480, H = 3508;
  // The edges are inclusive, as the loops with <= show, so the picture is 2008 pixels wide and 701
  // high.
  const RECT pic{236, 700, 2243, 1400};
  std::vector<std::uint8_t> grey(static_cast<size_t>(W) * H, 255);
  for (int y = pic.top; y <= pic.bottom; ++y)
    for (int x = pic.left; x <= pic.right; ++x) {
      // The brightness rises from 0 to just under 255. Halfway, 1004 columns in, it is 127.5 and
      // beats the eight thresholds 0 to 112, so half of the pixels turn white.
      const double v = 255.0 * (x - pic.left) / (pic.right - pic.left + 1);
      // Since 7 and 16 share no factor, 16 neighbouring pixels of a row meet all 16 thresholds, 0
      // to 240, once each. The highest is 240, so columns from offset 1890 onwards come out wholly
      // white.
      const double d = ((x * 7 + y * 13) % 16) * 16.0;
      grey[static_cast<size_t>(y) * W + x] = v > d ? 255 : 0;
    }
  vkiptest::BitmapHolder page = zoningtest::PageFromGrey(W, H, grey);
  Zones z;
  ASSERT_EQ(V_AutoZoneBitmap(page.get(), &z.zones, &z.count, 0x7, nullptr, nullptr), VKIP_OK);
  int graphics = 0;
  for (int i = 0; i < z.count; ++i) {
    const RECT& r = z.zones[i]._location;
    const long w = std::min(r.right, pic.right) - std::max(r.left, pic.left) + 1;
    const long h = std::min(r.bottom, pic.bottom) - std::max(r.top, pic.top) + 1;
    // Both extents have to be positive before multiplying. A zone that misses the picture in both
    // directions has two negative extents, and their product would look like an overlap.
    const long overlap = w > 0 && h > 0 ? w * h : 0;
    if (overlap == 0) continue;
    if (z.zones[i]._zoneType == VKIP_ZONE_GRAPHIC) {
      ++graphics;
      // One zone has to reach from within 10 rows of the picture's top to within 10 rows of its
      // bottom, so a horizontal band of it fails. The sides are not checked.
      EXPECT_LE(r.top, pic.top + 10) << i;
      EXPECT_GE(r.bottom, pic.bottom - 10) << i;
    }
    if (z.zones[i]._zoneType == VKIP_ZONE_TEXT) {
      // The limit is relative to the text zone, not to the picture: at most a fiftieth, or 2 per
      // cent, of the zone's own area may lie on it.
      EXPECT_LE(overlap * 50, static_cast<long>(r.right - r.left + 1) * (r.bottom - r.top + 1)) << i;
    }
  }
  EXPECT_EQ(graphics, 1);
}

TEST(ClassicEngine, OptionCases) {
  vkiptest::BitmapHolder page = Page(2480, 3508, TwoColumnsAndTable());
  {  // Tables only.
    Zones z;
    ASSERT_EQ(V_AutoZoneBitmap(page.get(), &z.zones, &z.count, 0x4, nullptr, nullptr), VKIP_OK);
    ASSERT_EQ(z.count, 1);
    EXPECT_EQ(z.zones[0]._zoneType, VKIP_ZONE_TABLE);
  }
  {  // One table of two stacked cells over half the page: one cell, two
     // with the one-cell option.
    std::vector<Ink> ink;
    // The rules lie at rows 300, 1500 and 2700. The frame covers 2000 x 2400 pixels, about 55 per
    // cent of the page.
    AddGrid(&ink, 200, 300, 2200, 2700, 2, 1);
    vkiptest::BitmapHolder big = Page(2480, 3508, ink);
    for (uint32_t options : {0x4u, 0x1004u}) {
      Zones z;
      ASSERT_EQ(V_AutoZoneBitmap(big.get(), &z.zones, &z.count, options, nullptr, nullptr), VKIP_OK);
      ASSERT_EQ(z.count, 1) << options;
      EXPECT_EQ(static_cast<const TABLEZONEDATA*>(z.zones[0]._typeData)->_cellsCount, options == 0x4 ? 1 : 2);
    }
  }
  {  // No zone: 1, the pointer and count as the caller set them.
    vkiptest::BitmapHolder blank = Page(2480, 3508, {});
    // A local object gives the pointer a recognisable value, so an untouched output can be told
    // from one set to null. Plain variables are used because the destructor of Zones would try to
    // free this object.
    VEXAZONEDATA marker{};
    VEXAZONEDATA* zones = &marker;
    int count = 77;
    // Success does not mean that zones were written. A caller has to set the pointer and the count
    // beforehand to recognise a page without zones.
    EXPECT_EQ(V_AutoZoneBitmap(blank.get(), &zones, &count, 0x7, nullptr, nullptr), VKIP_OK);
    EXPECT_EQ(zones, &marker);
    EXPECT_EQ(count, 77);
  }
}

TEST(ClassicEngine, RegionIsRemovedAndIntOutputsSet) {
  vkiptest::BitmapHolder page = Page(2480, 3508, TwoColumnsAndTable());
  const RECT area{0, 0, 100, 100};
  ASSERT_EQ(SetImageRegionRect(page.get(), nullptr, &area, 1), 1);
  // Without this check the later test that the region is gone would prove nothing.
  ASSERT_TRUE(ImageHasRegion(page.get()));
  Zones z;
  // The outputs start at 5, which is neither of the expected values 0 and 1, so a call that
  // skipped them is noticed. The result pointer starts at the page for the same reason.
  int dithering = 5, dotMatrix = 5, underlines = 5;
  BitmapRecord* result = page.get();
  EXPECT_EQ(V_IntAutoZoneBitmap(page.get(), &z.zones, &z.count, 0x7, nullptr, nullptr, &dithering, &dotMatrix, nullptr,
                                &underlines, &result, nullptr, nullptr, nullptr, nullptr),
            VKIP_OK);
  EXPECT_FALSE(ImageHasRegion(page.get()));
  // The region covered just the blank corner up to 100, while the ink starts at column 200.
  // Finding all three zones shows that the search was not limited to it.
  EXPECT_EQ(z.count, 3);
  EXPECT_EQ(dithering, 0);
  EXPECT_EQ(dotMatrix, 1);
  EXPECT_EQ(underlines, 0);
  EXPECT_EQ(result, nullptr);
  // Also when the engine fails.
  dithering = dotMatrix = underlines = 5;
  result = page.get();
  EXPECT_EQ(V_IntAutoZoneBitmap(page.get(), nullptr, &z.count, 0x7, nullptr, nullptr, &dithering, &dotMatrix, nullptr,
                                &underlines, &result, nullptr, nullptr, nullptr, nullptr),
            VKIP_ERR_PARAM);
  EXPECT_EQ(dithering, 0);
  EXPECT_EQ(dotMatrix, 1);
  EXPECT_EQ(underlines, 0);
  EXPECT_EQ(result, nullptr);
}

TEST(ClassicEngine, Errors) {
  vkiptest::BitmapHolder page = zoningtest::InkPage(100, 100, {{10, 10, 50, 20}});
  vkiptest::BitmapHolder narrow = zoningtest::InkPage(7, 100, {});
  using Call = int (*)(BitmapRecord*, VEXAZONEDATA**, int*, uint32_t);
  // Lambdas without captures convert to plain function pointers, so both exports run through the
  // same list of checks. The internal export gets null for its further outputs, which its error
  // paths have to accept.
  const Call calls[] = {
      [](BitmapRecord* b, VEXAZONEDATA** z, int* n, uint32_t o) { return V_AutoZoneBitmap(b, z, n, o, nullptr, nullptr); },
      [](BitmapRecord* b, VEXAZONEDATA** z, int* n, uint32_t o) {
        return V_IntAutoZoneBitmap(b, z, n, o, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
      }};
  for (Call call : calls) {
    VEXAZONEDATA* zones = nullptr;
    int count = 0;
    EXPECT_EQ(call(nullptr, &zones, &count, 0x7), VKIP_ERR_NOBITMAP);
    // This call has two faults, an unaccepted option and a page 7 pixels wide. The option is
    // reported, and the next call shows that the width is reported once the option is fine.
    EXPECT_EQ(call(narrow.get(), &zones, &count, 0x8), VKIP_ERR_PARAM);  // before the size test
    EXPECT_EQ(call(narrow.get(), &zones, &count, 0x7), VKIP_ERR_TOOSMALL);
    EXPECT_EQ(call(page.get(), nullptr, &count, 0x7), VKIP_ERR_PARAM);
    EXPECT_EQ(call(page.get(), &zones, nullptr, 0x7), VKIP_ERR_PARAM);
    // The true size is put back after the call, because the same page serves the next export and
    // is released by its holder at the end.
    const uint32_t size = page->recordSize;
    page->recordSize = 100;
    EXPECT_EQ(call(page.get(), &zones, &count, 0x7), VKIP_ERR_SIZE);
    page->recordSize = size;
    EXPECT_EQ(zones, nullptr);
  }
  const std::string bad = vkiptest::CheckBadInputs(
      [](const vkiptest::CallInput& in) {
        VEXAZONEDATA* zones = nullptr;
        int count = 0;
        const int r = V_AutoZoneBitmap(in.bitmap, &zones, &count, 0x7, nullptr, nullptr);
        // Zones are released here too, in case one of the inputs is accepted, so that the helper
        // can call this repeatedly without leaking.
        if (zones) V_FreeZoneData(zones, count);
        return r;
      },
      vkiptest::RandomFixture(64, 64, 3),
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

TEST(ClassicEngine, FaultSweep) {
  // A small page keeps the sweep short; the stages' failure paths are
  // the same on every page size.
  std::vector<Ink> ink;
  // Just one word fits between 20 and 300, since the next would start at 200 and pass the edge.
  // The text is therefore three lines of five glyphs, above a grid of 2 x 2 cells.
  AddTextColumn(&ink, 20, 300, 20, 3);
  AddGrid(&ink, 20, 200, 300, 380, 2, 2);
  const std::vector<Ink> fixed = ink;
  const vkiptest::SweepReport report = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        vkiptest::BitmapHolder p = Page(330, 400, fixed);
        return DuplicateImage(out, p.get(), VKIP_BITMAP_RECORD_SIZE);
      },
      [](BitmapRecord* b) {
        VEXAZONEDATA* zones = nullptr;
        int count = 0;
        const int r = V_AutoZoneBitmap(b, &zones, &count, 0x80000007u, nullptr, nullptr);
        // A failing call has to leave both outputs as they were. If it did not, the distinct value
        // -9999 replaces the engine's code so that the sweep does not take it for an ordinary
        // failure.
        if (r != VKIP_OK && (zones != nullptr || count != 0)) return -9999;
        if (zones) V_FreeZoneData(zones, count);
        return r;
      });
  EXPECT_EQ(report.failures, "");
}

// ---------------------------------------------------------------- real pages
// The table searches run on the worker threads (the default).

TEST(ClassicEnginePages, CcittPages) {
  const std::vector<std::string> files = vkiptest::CorpusFiles("ccitt", ".png");
  if (files.empty()) GTEST_SKIP() << "no CCITT pages in " << vkiptest::CorpusDir() << " (run scripts/corpus)";
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    vkiptest::BitmapHolder page;
    ASSERT_TRUE(vkiptest::LoadImage(file, page.get()));
    const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(page.get());
    Zones z;
    // These checks let the loop carry on, so one bad page does not hide the results of the others;
    // the trace names the file concerned.
    EXPECT_EQ(V_AutoZoneBitmap(page.get(), &z.zones, &z.count, 0x7, nullptr, nullptr), VKIP_OK);
    EXPECT_GT(z.count, 0);
    EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
  }
}

TEST(ClassicEnginePages, RuledInvoiceCellsInTableZones) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  const std::vector<RECT> truth = zoningtest::InvoiceCells();
  ASSERT_EQ(truth.size(), 33u);
  vkiptest::BitmapHolder page;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get()));
  Zones z;
  ASSERT_EQ(V_AutoZoneBitmap(page.get(), &z.zones, &z.count, 0x7, nullptr, nullptr), VKIP_OK);
  // A marked cell comes back when a table zone holds it; the cells of the
  // zones themselves are counted too (the half-size grid search frames the
  // large goods table as a whole).
  int inZone = 0, asCell = 0;
  for (const RECT& t : truth) {
    // Both flags are gathered over all the table zones before they are counted, so a marked cell
    // adds at most one to either total even if several zones hold it.
    bool in = false, cell = false;
    for (int i = 0; i < z.count; ++i) {
      if (z.zones[i]._zoneType != VKIP_ZONE_TABLE) continue;
      const RECT& r = z.zones[i]._location;
      in = in || (t.left >= r.left - 4 && t.top >= r.top - 4 && t.right <= r.right + 4 && t.bottom <= r.bottom + 4);
      const auto* data = static_cast<const TABLEZONEDATA*>(z.zones[i]._typeData);
      for (int k = 0; k < data->_cellsCount; ++k) cell = cell || zoningtest::SameCell(data->_cells[k], t, 4);
    }
    inZone += in;
    asCell += cell;
  }
  // The number of matching zone cells is printed but not asserted, so a change in it shows in the
  // output without failing the test.
  std::printf("invoice: %d of %zu marked cells inside table zones, %d as zone cells within 4 px\n", inZone,
              truth.size(), asCell);
  // Integer form of at least nine tenths: with 33 marked cells the right side is 297, so 30 of
  // them have to lie inside table zones.
  EXPECT_GE(inZone * 10, static_cast<int>(truth.size()) * 9);
}

}  // namespace
