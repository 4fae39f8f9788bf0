// Classic deskew through V_DeskewBitmap: the angle of pages of falling bars
// in 1-bit, grey, deep grey and colour, the straightened result, fills,
// views, measure-only, pages without skew evidence, small and odd pages,
// refusals, injected faults and the scanned pages of the corpus.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "corpus.h"
#include "deskew_document_testing.h"
#include "fixtures.h"
#include "geometry_testing.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_deskew.h"
#include "vkipcore_utils.h"

namespace {

using geomtest::BarInk;
using geomtest::Grid;
using geomtest::ReadGrid;
using geomtest::WriteGrid;
using vkiptest::BitmapSnapshot;
using vkiptest::TestBitmap;

constexpr int kW = 2000, kH = 1500;

// A page of bars falling `fall` rows over 128 columns (4 rows: 1.79
// degrees, the table's entry 179), black ink on white paper, stored in the
// given view.
void FillBars(BitmapRecord* b, int fall, uint32_t ink = 0x000000, uint32_t paper = 0xFFFFFF) {
  const auto isInk = BarInk(b->pixelWidth, b->pixelHeight, fall);
  Grid g(static_cast<size_t>(b->pixelHeight), std::vector<uint32_t>(static_cast<size_t>(b->pixelWidth)));
  for (int y = 0; y < b->pixelHeight; ++y)
    for (int x = 0; x < b->pixelWidth; ++x) {
      const bool on = isInk(x, y);
      switch (b->bitDepth) {
        case 1: g[y][x] = on ? 0 : 1; break;
        case 8: g[y][x] = on ? 0 : 255; break;
        default: g[y][x] = on ? ink : paper; break;
      }
    }
  // Stored bottom-up in view 4.
  if (b->viewCode == 4) std::reverse(g.begin(), g.end());
  WriteGrid(b, g);
}

// The largest number of rows any bar covers on the straightened page (ink:
// value `inkValue`), looking at the middle of the page where the bars are.
int WidestBar(const BitmapRecord* b, uint32_t inkValue) {
  const Grid g = ReadGrid(b);
  int widest = 0;
  for (int first = 100; first <= kH - 100; first += 60) {
    int lo = 1 << 30, hi = -1;
    for (int y = std::max(0, first - 25); y <= std::min(kH - 1, first + 25); ++y)
      for (int x = 150; x < kW - 150; ++x)
        if (g[y][x] == inkValue) lo = std::min(lo, y), hi = std::max(hi, y);
    if (hi >= 0) widest = std::max(widest, hi - lo + 1);
  }
  return widest;
}

TEST(ClassicDeskew, OneBitPageIsMeasuredAndStraightened) {
  struct Case {
    uint32_t flags;
    int view;
    int32_t angle;
  };
  // Lines falling to the right on a top-left page need a counter-clockwise
  // turn; the same stored pixels shown bottom-left rise, and need the
  // opposite one.
  const Case cases[] = {{0, 1, -179}, {DESKEW_FAST_ROTATE, 1, -179}, {0, 4, -179}};
  for (const Case& c : cases) {
    TestBitmap b(kW, kH, 1, -1, VKB_KIND_CONVENTIONAL, nullptr, c.view);
    FillBars(b.get(), 4);
    int32_t angle = 12345;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0xFFFFFF, c.flags), VKIP_OK);
    EXPECT_EQ(angle, c.angle) << c.flags << " view " << c.view;
    EXPECT_EQ(b->pixelWidth, kW);
    EXPECT_EQ(b->pixelHeight, kH);
    EXPECT_EQ(b->viewCode, c.view);
    if (c.view == 1) {
      EXPECT_LE(WidestBar(b.get(), 0), 2) << c.flags;
    }
  }
  // Rising bars give the positive angle.
  TestBitmap rising(kW, kH, 1);
  FillBars(rising.get(), -6);
  int32_t angle = 0;
  ASSERT_EQ(V_DeskewBitmap(rising.get(), &angle, 0xFFFFFF, 1), VKIP_OK);
  EXPECT_EQ(angle, 268);
}

// The same picture stored in each of the eight views: the turn comes out
// the same and, brought back to the view it was drawn in, the page measures
// level. The picture is the bar page shown top-left, or shown transposed
// for the transposed views (whose stored rows then carry the bars).
TEST(ClassicDeskew, EveryViewIsTurnedTheRightWay) {
  for (int view = 1; view <= 8; ++view) {
    const int drawn = view <= 4 ? 1 : 5;
    const int32_t turn = view <= 4 ? -179 : 179;
    TestBitmap b(kW, kH, 1);
    FillBars(b.get(), 4);
    b->viewCode = drawn;
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, b.get(), VKIP_BITMAP_RECORD_SIZE, view), VKIP_OK);
    int32_t angle = 12345;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0xFFFFFF, 0), VKIP_OK);
    EXPECT_EQ(angle, turn) << "view " << view;
    ASSERT_EQ(ChangeBitmapOrientation(nullptr, b.get(), VKIP_BITMAP_RECORD_SIZE, drawn), VKIP_OK);
    int32_t residual = 12345;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &residual, 0xFFFFFF, 1), VKIP_OK);
    EXPECT_EQ(residual, 0) << "view " << view;
    EXPECT_LE(WidestBar(b.get(), 0), 2) << "view " << view;
  }
}

TEST(ClassicDeskew, MeasureOnlyLeavesThePage) {
  for (int bits : {1, 8, 24}) {
    TestBitmap b(kW, kH, bits);
    FillBars(b.get(), 4, 0x302010);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0, 1), VKIP_OK) << bits;
    EXPECT_EQ(angle, -179) << bits;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << bits;
  }
}

// Only a low nibble of exactly 1 measures without turning; a colour page,
// whose copy is always only measured, is left alone whenever bit 0 is set.
TEST(ClassicDeskew, LowNibbleDecidesTheTurn) {
  struct Case {
    int bits;
    uint32_t flags;
    bool turned;
  };
  const Case cases[] = {{1, 2, true}, {1, 3, true}, {24, 2, true}, {24, 3, false}};
  for (const Case& c : cases) {
    TestBitmap b(kW, kH, c.bits);
    FillBars(b.get(), 4);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0xFFFFFF, c.flags), VKIP_OK);
    EXPECT_EQ(angle, -179);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before).empty(), !c.turned) << c.bits << " " << c.flags;
  }
}

// A colour page is measured on its binarized copy and the colour page
// itself turned: white corners with 0x10, the fill argument otherwise.
TEST(ClassicDeskew, ColourPageIsRotatedInColour) {
  struct Case {
    uint32_t flags, fill, corner;
  };
  const Case cases[] = {{0, 0x0000FF, 0x0000FF}, {DESKEW_AUTO_FILL, 0x0000FF, 0xFFFFFF}};
  for (const Case& c : cases) {
    TestBitmap b(kW, kH, 24);
    FillBars(b.get(), 4, 0x402000, 0xF0F8FF);
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, c.fill, c.flags), VKIP_OK) << c.flags;
    EXPECT_EQ(angle, -179);
    ASSERT_EQ(b->bitDepth, 24);
    // COLORREF 0x00BBGGRR against the grid's 0xRRGGBB.
    const uint32_t rgb = ((c.corner & 0xFF) << 16) | (c.corner & 0xFF00) | ((c.corner >> 16) & 0xFF);
    const Grid g = ReadGrid(b.get());
    EXPECT_EQ(g[0][0], rgb) << c.flags;
    EXPECT_EQ(g[kH - 1][kW - 1], rgb) << c.flags;
    EXPECT_LE(WidestBar(b.get(), 0x402000), 2) << c.flags;
  }
}

// Grey and deep grey pages are measured from their brightness; a 16-bit
// page whose samples use 10 bits reads them through the grey mapping.
TEST(ClassicDeskew, GreyFormats) {
  {
    TestBitmap b(kW, kH, 8);
    FillBars(b.get(), 4);
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0xFFFFFF, 0), VKIP_OK);
    EXPECT_EQ(angle, -179);
    EXPECT_LE(WidestBar(b.get(), 0), 2);
  }
  for (int high : {8, 9, 10, 15}) {
    TestBitmap b(kW, kH, 16);
    b->highestBit = high;
    const auto isInk = BarInk(kW, kH, 4);
    const int paper = (1 << (high + 1)) - 1;
    for (int y = 0; y < kH; ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(b->rowStride), 0);
      for (int x = 0; x < kW; ++x) {
        const int v = isInk(x, y) ? 0 : paper;
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
      }
      vkiptest::WriteRowBytes(b.get(), y, row);
    }
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0, 1), VKIP_OK) << high;
    EXPECT_EQ(angle, -179) << high;
  }
}

// Pages that carry no evidence of skew are reported straight and left
// alone, also when the corners would take the page's own background.
TEST(ClassicDeskew, PagesWithoutSkewEvidence) {
  struct Case {
    const char* name;
    int w, h, bits;
    int content;  // 0 paper, 1 ink, 2 bars
    uint32_t flags;
    int result;
  };
  const Case cases[] = {
      {"blank 1-bit", 600, 300, 1, 0, 0, VKIP_OK},
      {"blank 1-bit, automatic fill", 600, 300, 1, 0, DESKEW_AUTO_FILL, VKIP_OK},
      {"blank 1-bit, fast rotation", 600, 300, 1, 0, DESKEW_FAST_ROTATE, VKIP_OK},
      {"blank grey", 600, 300, 8, 0, 0, VKIP_OK},
      {"blank colour", 600, 300, 24, 0, 0, VKIP_OK},
      {"all black 1-bit", 600, 300, 1, 1, 0, VKIP_OK},
      {"all black 1-bit, automatic fill", 600, 300, 1, 1, DESKEW_AUTO_FILL, VKIP_OK},
      {"128 wide", 128, 400, 1, 2, 0, VKIP_OK},
      {"100 wide grey", 100, 400, 8, 2, 0, VKIP_OK},
      {"46 rows", 600, 46, 1, 2, 0, VKIP_OK},
      {"40 rows", 600, 40, 1, 2, 0, VKIP_ERR_PARAM},
  };
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, c.bits);
    if (c.content == 2) {
      FillBars(b.get(), 4);
    } else {
      const uint32_t v = c.content == 0 ? (c.bits == 1 ? 1 : c.bits == 8 ? 255 : 0xFFFFFF) : 0;
      WriteGrid(b.get(), Grid(static_cast<size_t>(c.h), std::vector<uint32_t>(static_cast<size_t>(c.w), v)));
    }
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 777;
    EXPECT_EQ(V_DeskewBitmap(b.get(), &angle, 0, c.flags), c.result) << c.name;
    EXPECT_EQ(angle, 0) << c.name;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << c.name;
  }
}

// Formats without a score (depths the detector does not read) measure 0.
TEST(ClassicDeskew, UnreadDepthScoresNothing) {
  TestBitmap b(300, 100, 16);
  vkiptest::FillRandom(b.get(), 2);
  b->bitDepth = 10;  // a depth no row form is made for
  int32_t angle = 5;
  const int r = DetectSkewAngle(b.get(), &angle);
  b->bitDepth = 16;
  if (r == VKIP_OK) {
    EXPECT_EQ(angle, 0);
  }
}

// The corners of a turned 1-bit page: the fill argument (black here), or
// the page's own paper with the automatic fill, by either rotation.
TEST(ClassicDeskew, OneBitCornerFill) {
  struct Case {
    uint32_t flags, corner;
  };
  const Case cases[] = {{0, 0}, {DESKEW_AUTO_FILL, 1}, {DESKEW_FAST_ROTATE, 0}, {DESKEW_FAST_ROTATE | DESKEW_AUTO_FILL, 1}};
  for (const Case& c : cases) {
    TestBitmap b(kW, kH, 1);
    FillBars(b.get(), 4);
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0x000000, c.flags), VKIP_OK);
    EXPECT_EQ(angle, -179);
    const Grid g = ReadGrid(b.get());
    EXPECT_EQ(g[0][0], c.corner) << c.flags;
    EXPECT_EQ(g[kH - 1][kW - 1], c.corner) << c.flags;
    EXPECT_EQ(g[kH / 2][kW / 2 + 7], 1u) << c.flags;  // paper between the bars
  }
}

TEST(DeskewBitmap, RefusesBadInputs) {
  int32_t angle = 0;
  EXPECT_EQ(V_DeskewBitmap(nullptr, &angle, 0, 0), VKIP_ERR_NULL);
  vkiptest::BadInputCodes codes;
  codes.bits = 8;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOBITMAP;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto make = [](BitmapRecord* out, int bits) {
    const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, 1, 300, 60, bits, vkiptest::DefaultOrder(bits), nullptr,
                              1, nullptr, 0);
    if (r == VKIP_OK) vkiptest::FillRandom(out, 3);
    return r;
  };
  EXPECT_EQ(vkiptest::CheckBadInputs([](const vkiptest::CallInput& in) {
              int32_t a = 0;
              return V_DeskewBitmap(in.bitmap, &a, 0, in.flags);
            }, make, codes),
            "");
  // Not allocated at the other depths, the colour copy included.
  for (int bits : {1, 24}) {
    TestBitmap b(300, 60, bits);
    BitmapRecord shell = *b.get();
    shell.stateFlags &= ~VKB_STATE_ALLOCATED;
    EXPECT_EQ(V_DeskewBitmap(&shell, &angle, 0, 0), VKIP_ERR_NOBITMAP) << bits;
  }
  // 32 bits in colour order 2 (the one unsupported format).
  TestBitmap b32(300, 60, 32);
  b32->channelOrder = 2;
  const BitmapSnapshot before = BitmapSnapshot::Take(b32.get());
  EXPECT_EQ(V_DeskewBitmap(b32.get(), &angle, 0, 0), VKIP_ERR_ORDER32);
  EXPECT_EQ(BitmapSnapshot::Take(b32.get()).Diff(before, false), "");
  // A null angle pointer is allowed.
  TestBitmap ok(300, 60, 1);
  FillBars(ok.get(), 4);
  EXPECT_EQ(V_DeskewBitmap(ok.get(), nullptr, 0, 0), VKIP_OK);
}

// Any bit of 0x0F000000 selects the document path (not built here: it
// refuses the call and leaves the page).
TEST(DeskewBitmap, DocumentFlagsLeaveTheClassicPath) {
  for (uint32_t flags : {0x01000000u, 0x04000000u, 0x08000000u, 0x20000000u}) {
    TestBitmap b(400, 200, 1);
    FillBars(b.get(), 4);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 0;
    const int r = V_DeskewBitmap(b.get(), &angle, 0, flags | 1u);
    EXPECT_EQ(r, DocumentDeskew(b.get(), &angle, 0, flags | DESKEW_DOCUMENT | 1u)) << flags;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "") << flags;
  }
}

TEST(DeskewBitmap, FaultSweep) {
  struct Case {
    int w, h, bits;
    uint32_t kind, flags;
  };
  const Case cases[] = {{300, 120, 1, VKB_KIND_CONVENTIONAL, 0},
                        {300, 120, 1, VKB_KIND_ROWSTORE, DESKEW_FAST_ROTATE},
                        {300, 120, 1, VKB_KIND_CONVENTIONAL, DESKEW_AUTO_FILL | DESKEW_FAST_ROTATE},
                        {300, 120, 8, VKB_KIND_CONVENTIONAL, DESKEW_AUTO_FILL},
                        {300, 120, 24, VKB_KIND_CONVENTIONAL, DESKEW_AUTO_FILL}};
  for (const Case& c : cases) {
    auto make = [c](BitmapRecord* out) {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, c.kind, c.w, c.h, c.bits,
                                vkiptest::DefaultOrder(c.bits), nullptr, 1, nullptr, 0);
      if (r == VKIP_OK) FillBars(out, 4);
      return r;
    };
    const uint32_t flags = c.flags;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [flags](BitmapRecord* b) {
      int32_t angle = 0;
      return V_DeskewBitmap(b, &angle, 0xFFFFFF, flags);
    });
    EXPECT_EQ(rep.failures, "") << c.bits << " " << c.flags;
    EXPECT_GT(rep.allocPoints, 0);
    EXPECT_GT(rep.rowPoints, 0);
  }
}

// Scanned fax pages: a page turned straight measures straight afterwards.
TEST(ClassicDeskew, CorpusPagesStayStraightAfterDeskew) {
  const std::vector<std::string> pages = vkiptest::CorpusFiles("ccitt", ".png");
  if (pages.empty()) GTEST_SKIP() << "corpus folder ccitt not found in " << vkiptest::CorpusDir();
  for (const std::string& path : pages) {
    vkiptest::BitmapHolder page;
    std::string error;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &error)) << path << ": " << error;
    if (page->bitDepth != 1) {
      ASSERT_EQ(ChangeBitsPerPixel(page.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0),
                VKIP_OK);
    }
    int32_t first = 0, second = 0;
    ASSERT_EQ(V_DeskewBitmap(page.get(), &first, 0xFFFFFF, DESKEW_FAST_ROTATE), VKIP_OK) << path;
    EXPECT_LE(std::abs(first), 1019) << path;
    ASSERT_EQ(V_DeskewBitmap(page.get(), &second, 0xFFFFFF, 1), VKIP_OK) << path;
    EXPECT_LE(std::abs(second), 45) << path << " first " << first;
  }
}

// The classic engine pairs rows only: on the fax page of vertical text
// columns it sees no lines and answers far from the turn (printed below).
// Turned a quarter first, as the orientation step does with such pages,
// the columns become lines and the same engine measures the turn within
// half a degree.
TEST(ClassicDeskew, VerticalTextPageTurnedAQuarter) {
  const std::string tool = vkiptest::OutsideImageTool();
  if (tool.empty()) GTEST_SKIP() << "ImageMagick not installed";
  VKIP_REQUIRE_CORPUS(path, "ccitt/page7.png");
  int32_t own = 0;
  {
    vkiptest::BitmapHolder page;
    ASSERT_TRUE(vkiptest::LoadImage(path, page.get()));
    ASSERT_EQ(RotateImageQuarter(page.get(), 0, 0, 0), VKIP_OK);
    ASSERT_EQ(V_DeskewBitmap(page.get(), &own, 0xFFFFFF, 1), VKIP_OK);
  }
  for (const double turn : {-3.2, 7.3}) {
    vkiptest::BitmapHolder page;
    ASSERT_TRUE(vkiptest::TurnWithOutsideTool(tool, path, turn, page.get()));
    int32_t upright = 0, quarter = 0;
    ASSERT_EQ(V_DeskewBitmap(page.get(), &upright, 0xFFFFFF, 1), VKIP_OK);
    ASSERT_EQ(RotateImageQuarter(page.get(), 0, 0, 0), VKIP_OK);
    ASSERT_EQ(V_DeskewBitmap(page.get(), &quarter, 0xFFFFFF, 1), VKIP_OK);
    const int32_t truth = own - static_cast<int32_t>(std::lround(turn * 100));
    std::printf("vertical text turned %.1f: upright %d, quarter turn %d, truth %d\n", turn, upright, quarter, truth);
    EXPECT_LE(std::abs(quarter - truth), 50) << turn;
  }
}

}  // namespace
