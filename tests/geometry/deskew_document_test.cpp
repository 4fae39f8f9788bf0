// The document deskew path: V_DeskewBitmap with the document flags and
// DocumentDeskew as the page slicer calls it. Angles and straightened
// ruling lines of skewed text pages, the working copy and search image
// sizes, the flags, border removal on the copy only, the corner fill, the
// ruling-line mode, the edge-ink test, the scanned fax pages turned by an
// outside tool, and injected faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "corpus.h"
#include "deskew_document_testing.h"
#include "fixtures.h"
#include "harness.h"
#include "image_io.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif
#include "vkipcore.h"
#include "vkipcore_deskew.h"

namespace {

using docdeskew::Draw;
using docdeskew::TextPage;
using vkiptest::BitmapSnapshot;
using vkiptest::TestBitmap;

constexpr int32_t kShearStep = 23;  // atan(1 / 256), in hundredths of a degree, rounded up
const RGBQUAD kWhiteFirst[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};

std::vector<int>* g_reports = nullptr;
int VKAPI RecordStatus(int percent, void*) {
  if (g_reports) g_reports->push_back(percent);
  return 1;
}

bool IsInk(const BitmapRecord* b, int x, int y) {
  const COLORREF c = ReadPixelColor(b, y, x);
  return (c & 0xFF) < 128;
}

// Mean row of the ink of a ruling line near `row` in columns x .. x + 4.
double LineRowAt(const BitmapRecord* b, int row, int x) {
  double sum = 0;
  int n = 0;
  for (int y = row - 20; y <= row + 20; ++y)
    for (int c = x; c < x + 5; ++c)
      if (IsInk(b, c, y)) sum += y, ++n;
  return n ? sum / n : -1000;
}

// The largest difference of a ruling line's row between columns 240 and
// 2240 over the ruling lines of a straightened text page.
double WorstTilt(const BitmapRecord* b, const TextPage& page) {
  double worst = 0;
  for (int line = 0; line < static_cast<int>(page.words.size()); ++line) {
    if (!TextPage::IsRuling(line)) continue;
    const int row = TextPage::RulingRow(line);
    const double left = LineRowAt(b, row, 240), right = LineRowAt(b, row, 2240);
    EXPECT_GT(left, 0) << "ruling line " << line << " missing on the left";
    EXPECT_GT(right, 0) << "ruling line " << line << " missing on the right";
    worst = std::max(worst, std::fabs(left - right));
  }
  return worst;
}

// A 300-dpi A4 page whose lines fall 3 degrees, and one falling exactly 13
// rows over 256 columns (2.907 degrees, angle 290 after truncation). The
// caller sees progress 0 and 100 only; the ruling lines come out level
// within what the angle's step leaves (the 3-degree page is measured as
// 2.907 degrees: 3.2 rows over 2000 columns, and the thick line's edges).
TEST(DocumentDeskew, TextPageIsStraightened) {
  struct Case {
    double degrees;
    int fall;
    int32_t angle;
    double tilt;
  };
  const Case cases[] = {{3.0, 0, -300, 5.0}, {0, 13, -290, 2.0}};
  for (const Case& c : cases) {
    const TextPage page(2480, 3508, c.degrees, c.fall, c.fall ? 256 : 0);
    TestBitmap b(2480, 3508, 1);
    Draw(b.get(), page);
    std::vector<int> reports;
    g_reports = &reports;
    VKStatusCallback old = nullptr;
    void* oldData = nullptr;
    SwapStatusCallback(RecordStatus, nullptr, &old, &oldData);
    int32_t angle = 12345;
    const int r = V_DeskewBitmap(b.get(), &angle, 0xFFFFFF, DESKEW_DOCUMENT);
    VKStatusCallback after = nullptr;
    SwapStatusCallback(old, oldData, &after, nullptr);
    g_reports = nullptr;
    ASSERT_EQ(r, VKIP_OK);
    EXPECT_EQ(after, &RecordStatus) << "the caller's callback is restored";
    EXPECT_EQ(reports, (std::vector<int>{0, 100}));
    if (c.fall) {
      EXPECT_EQ(angle, c.angle);
    } else {
      EXPECT_LE(std::abs(angle - c.angle), kShearStep) << angle;
    }
    EXPECT_LE(WorstTilt(b.get(), page), c.tilt) << c.degrees;
  }
}

// The same picture measured in other forms: stored bottom-up (its lines
// rise as stored), in grey, on a white-first palette, and on the thickened
// copy the page slicer asks for; the page itself stays untouched.
TEST(DocumentDeskew, MeasuresEveryForm) {
  struct Case {
    int bits;
    const RGBQUAD* palette;
    int view;
    uint32_t flags;
  };
  const Case cases[] = {{1, nullptr, 4, 1},     {8, nullptr, 1, 1},           {1, kWhiteFirst, 1, 1},
                        {1, nullptr, 1, 0x10001}, {1, kWhiteFirst, 1, 0x10001}, {8, nullptr, 1, 0x10001}};
  const TextPage page(2480, 3508, 3.0);
  for (const Case& c : cases) {
    TestBitmap b(2480, 3508, c.bits, -1, VKB_KIND_CONVENTIONAL, c.palette, 1);
    Draw(b.get(), page);
    b->viewCode = c.view;  // bottom-up storage of the same rows shows them rising
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 0;
    ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0, c.flags), VKIP_OK);
    const int32_t expected = c.view == 4 ? 300 : -300;
    EXPECT_LE(std::abs(angle - expected), kShearStep) << c.bits << " view " << c.view << " flags " << c.flags
                                                      << ": " << angle;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
}

// Turned the right way in every view, by the kernel's rotation and by the
// fast 1-bit one: measured again in the page's own view, nothing is left.
TEST(DocumentDeskew, EveryViewIsTurnedTheRightWay) {
  const TextPage page(1400, 1000, 0, 13, 256);
  for (int view = 1; view <= 8; ++view)
    for (uint32_t flags : {0u, static_cast<uint32_t>(DESKEW_FAST_ROTATE)}) {
      TestBitmap b(1400, 1000, 1, -1, VKB_KIND_CONVENTIONAL, nullptr, view);
      Draw(b.get(), page);
      int32_t angle = 0;
      ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0xFFFFFF, flags), VKIP_OK);
      EXPECT_EQ(std::abs(angle), 290) << view;
      ASSERT_EQ(CopyWithOrientation(nullptr, b.get(), VKIP_BITMAP_RECORD_SIZE, view, 0), VKIP_OK);
      int32_t residual = 12345;
      ASSERT_EQ(DocumentDeskew(b.get(), &residual, 0, DESKEW_NO_BORDER_REMOVAL | 1), VKIP_OK);
      EXPECT_EQ(residual, 0) << "view " << view << " flags " << flags;
    }
}

struct Seen {
  int copyW = 0, copyH = 0, copyBits = 0, searchW = 0, searchH = 0, copyTopInk = 0;
};
void Observe(const BitmapRecord* copy, const BitmapRecord* search, void* user) {
  auto* s = static_cast<Seen*>(user);
  s->copyW = copy->pixelWidth;
  s->copyH = copy->pixelHeight;
  s->copyBits = copy->bitDepth;
  s->searchW = search->pixelWidth;
  s->searchH = search->pixelHeight;
  s->copyTopInk = 0;
  for (int x = 0; x < copy->pixelWidth; ++x) s->copyTopInk += IsInk(copy, x, 0);
}

// Large pages are measured reduced, small ones on a copy enlarged to at
// least 1280 x 644 in their own proportions (not in the ruling-line mode).
TEST(DocumentDeskew, SearchImageSizes) {
  struct Case {
    int w, h, bits;
    uint32_t flags;
    Seen seen;
  };
  const Case cases[] = {
      {500, 300, 1, 1, {500, 300, 1, 1280, 768}},
      {2480, 3508, 1, 1, {620, 877, 1, 1280, 1810}},
      {3000, 1500, 8, 1, {1500, 750, 8, 1500, 750}},
      {1500, 1200, 8, 1, {750, 600, 8, 1280, 1024}},
      {500, 300, 1, DESKEW_RULING_LINES | 1, {500, 300, 1, 500, 300}},
      // Thickened: reduced only above 2000 (half) and 4000 (quarter), always 1 bit.
      {2480, 3508, 8, 0x10001, {1240, 1754, 1, 1280, 1810}},
      {1500, 1200, 8, 0x10001, {1500, 1200, 1, 1500, 1200}},
      {4400, 4100, 1, 0x10001, {1100, 1025, 1, 1280, 1192}},
  };
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, c.bits);
    Draw(b.get(), [](int, int) { return false; });
    Seen seen;
    SetSearchImageObserver(Observe, &seen);
    int32_t angle = 12345;
    const int r = DocumentDeskew(b.get(), &angle, 0, c.flags);
    SetSearchImageObserver(nullptr, nullptr);
    ASSERT_EQ(r, VKIP_OK);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(seen.copyW, c.seen.copyW) << c.w << "x" << c.h << " " << c.flags;
    EXPECT_EQ(seen.copyH, c.seen.copyH) << c.w << "x" << c.h << " " << c.flags;
    EXPECT_EQ(seen.copyBits, c.seen.copyBits) << c.w << "x" << c.h << " " << c.flags;
    EXPECT_EQ(seen.searchW, c.seen.searchW) << c.w << "x" << c.h << " " << c.flags;
    EXPECT_EQ(seen.searchH, c.seen.searchH) << c.w << "x" << c.h << " " << c.flags;
  }
}

// A page without any skew evidence is left alone (no rotation, so no fill
// either), and so is a skew within the tolerance when asked for.
TEST(DocumentDeskew, PagesThatStayUnrotated) {
  {
    TestBitmap b(1400, 1000, 8);
    Draw(b.get(), [](int, int) { return false; });
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 12345;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0x000000, DESKEW_DOCUMENT), VKIP_OK);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
  // A slope of one row over 256 columns: an angle of a step or two, which
  // drifts less than 0.5 % of the height of a page twice as tall as wide.
  const TextPage page(1400, 2800, 0, 1, 256);
  for (uint32_t tolerance : {0u, 0x100u, 0x800u}) {
    TestBitmap b(1400, 2800, 1);
    Draw(b.get(), page);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    int32_t angle = 0;
    ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0xFFFFFF, tolerance), VKIP_OK);
    EXPECT_TRUE(angle == -22 || angle == -44) << angle;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before).empty(), tolerance != 0) << tolerance;
  }
  struct Drift {
    int32_t w, h, angle;
    uint32_t flags;
    int skip;
  };
  const Drift drifts[] = {{1000, 1000, 0, 0, 1},     {1000, 1000, 28, 0, 0},    {1000, 1000, 28, 0x100, 1},
                          {1000, 1000, -28, 0x200, 1}, {1000, 1000, 29, 0x100, 0}, {2000, 1000, 14, 0x100, 1},
                          {2000, 1000, 15, 0x100, 0}};
  for (const Drift& d : drifts)
    EXPECT_EQ(IsSkewWithinTolerance(d.w, d.h, d.angle, d.flags), d.skip) << d.w << " " << d.angle;
}

TEST(DocumentDeskew, RefusesBadInputs) {
  TestBitmap b(400, 300, 1);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  int32_t angle = 12345;
  for (uint32_t flags : {0x2u, 0xFu, 0x20u, 0x30u, 0xF0u, 0x10012u}) {
    EXPECT_EQ(DocumentDeskew(b.get(), &angle, 0, flags), VKIP_ERR_PARAM) << flags;
    EXPECT_EQ(V_DeskewBitmap(b.get(), &angle, 0, flags | DESKEW_DOCUMENT), VKIP_ERR_PARAM) << flags;
  }
  EXPECT_EQ(angle, 12345);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  EXPECT_EQ(DocumentDeskew(nullptr, &angle, 0, 0), VKIP_ERR_NULL);
  b->recordSize = 200;
  EXPECT_EQ(DocumentDeskew(b.get(), &angle, 0, 0), VKIP_ERR_SIZE);
  b->recordSize = VKIP_BITMAP_RECORD_SIZE;
  TestBitmap grey(400, 300, 16, 2);
  grey->stateFlags |= VKB_STATE_SIGNED;
  grey->highestBit = -1;
  EXPECT_EQ(DocumentDeskew(grey.get(), &angle, 0, 0), VKIP_ERR_SIGNED);
  EXPECT_EQ(grey->highestBit, 15) << "the -1 stands for depth - 1 and is kept";
}

// Any bit of 0x0F000000 takes the document path, which turns the page.
TEST(DocumentDeskew, SelectionBits) {
  const TextPage page(1400, 1000, 0, 13, 256);
  for (uint32_t flags : {0x01000000u, 0x04000000u, 0x08000000u, 0x20000000u}) {
    TestBitmap b(1400, 1000, 1);
    Draw(b.get(), page);
    int32_t angle = 0;
    ASSERT_EQ(V_DeskewBitmap(b.get(), &angle, 0xFFFFFF, flags), VKIP_OK) << flags;
    EXPECT_EQ(angle, -290) << flags;
    int32_t residual = 12345;
    ASSERT_EQ(DocumentDeskew(b.get(), &residual, 0, 1), VKIP_OK);
    EXPECT_EQ(residual, 0) << flags;
  }
}

// A black frame touching the edges is removed from the working copy only,
// unless 0x10000000 says not to; the caller's page keeps it.
TEST(DocumentDeskew, BorderRemovalOnTheCopyOnly) {
  const TextPage text(1400, 1000, 0, 13, 256);
  auto framed = [&text](int x, int y) { return x < 30 || y < 30 || x >= 1370 || y >= 970 || text(x, y); };
  for (uint32_t skip : {0u, static_cast<uint32_t>(DESKEW_NO_BORDER_REMOVAL)}) {
    TestBitmap b(1400, 1000, 1);
    Draw(b.get(), framed);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    Seen seen;
    SetSearchImageObserver(Observe, &seen);
    int32_t angle = 0;
    const int r = DocumentDeskew(b.get(), &angle, 0, skip | 1);
    SetSearchImageObserver(nullptr, nullptr);
    ASSERT_EQ(r, VKIP_OK);
    EXPECT_EQ(seen.copyTopInk, skip ? 1400 : 0) << skip;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");
  }
}

// Corners uncovered by the turn: the caller's colour, or with 0x10 the
// page's paper level whatever the colour argument says.
TEST(DocumentDeskew, CornerFill) {
  const TextPage page(1400, 1000, 0, 13, 256);
  struct Case {
    uint32_t flags, fill;
    int corner;
  };
  const Case cases[] = {{0, 0x000000, 0}, {0, 0x808080, 128}, {DESKEW_AUTO_FILL, 0x000000, 255}};
  for (const Case& c : cases) {
    TestBitmap b(1400, 1000, 8);
    Draw(b.get(), page);
    int32_t angle = 0;
    ASSERT_EQ(DocumentDeskew(b.get(), &angle, c.fill, c.flags), VKIP_OK);
    ASSERT_EQ(angle, -290);
    EXPECT_EQ(vkiptest::GetSample(b.get(), 0, 1399), c.corner) << c.flags << " " << c.fill;
  }
}

// Ruling-line mode: ten 1-pixel lines falling 1.5 degrees; a page with
// no lines gives 0 (its text bars are too short and too thick).
TEST(DocumentDeskew, RulingLineMode) {
  const double t = std::tan(1.5 * 3.14159265358979 / 180);
  auto lines = [t](int x, int y) {
    if (x < 100 || x >= 1300) return false;
    const int base = static_cast<int>(std::lround(y - (x - 700) * t));
    return base >= 100 && base <= 820 && (base - 100) % 80 == 0;
  };
  TestBitmap b(1400, 900, 1);
  Draw(b.get(), lines);
  const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
  int32_t angle = 0;
  ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0, DESKEW_RULING_LINES | 1), VKIP_OK);
  EXPECT_NEAR(angle, -150, 12);
  EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before), "");

  TestBitmap blank(1400, 900, 1);
  Draw(blank.get(), [](int x, int y) { return x > 300 && x < 340 && y > 200 && y < 600; });
  angle = 12345;
  ASSERT_EQ(DocumentDeskew(blank.get(), &angle, 0, DESKEW_RULING_LINES | 1), VKIP_OK);
  EXPECT_EQ(angle, 0);
}

// Edge ink by the palette's sense over the real pixels; the bitmap comes
// back as it came, in its own view.
TEST(HasInkOnEdges, FindsInkAlongTheFourEdges) {
  struct Case {
    const char* name;
    int w, h;
    const RGBQUAD* palette;
    docdeskew::Ink ink;
    int expected;
  };
  const Case cases[] = {
      {"clean", 400, 300, nullptr, [](int, int) { return false; }, 0},
      {"clean, white first", 400, 300, kWhiteFirst, [](int, int) { return false; }, 0},
      {"dark left margin", 400, 300, nullptr, [](int x, int) { return x < 6; }, 1},
      {"dark left margin, white first", 400, 300, kWhiteFirst, [](int x, int) { return x < 6; }, 1},
      {"right column, a tenth", 400, 300, nullptr, [](int x, int y) { return x == 399 && y < 30; }, 1},
      {"right column, below a tenth", 400, 300, nullptr, [](int x, int y) { return x == 399 && y < 29; }, 0},
      {"last row, a tenth", 400, 300, kWhiteFirst, [](int x, int y) { return y == 299 && x >= 200 && x < 240; }, 1},
      {"last row, below a tenth", 400, 300, nullptr, [](int x, int y) { return y == 299 && x < 39; }, 0},
      {"ink off the edges", 400, 300, nullptr, [](int x, int y) { return x > 0 && x < 399 && y > 0 && y < 299; }, 0},
  };
  for (const Case& c : cases) {
    TestBitmap b(c.w, c.h, 1, -1, VKB_KIND_CONVENTIONAL, c.palette, 6);
    Draw(b.get(), c.ink);
    const BitmapSnapshot before = BitmapSnapshot::Take(b.get());
    EXPECT_EQ(HasInkOnEdges(b.get()), c.expected) << c.name;
    EXPECT_EQ(BitmapSnapshot::Take(b.get()).Diff(before, false), "") << c.name;
  }
  // The padding after the last pixel is not ink, whatever its bits say.
  TestBitmap padded(20, 40, 1, -1, VKB_KIND_CONVENTIONAL, kWhiteFirst);
  for (int y = 0; y < 40; ++y) vkiptest::WriteRowBytes(padded.get(), y, {0x00, 0x00, 0x0F, 0xFF});
  EXPECT_EQ(HasInkOnEdges(padded.get()), 0);
  TestBitmap grey(400, 300, 8);
  EXPECT_EQ(HasInkOnEdges(grey.get()), 0);
}

// Fax page n of the corpus (its path, the page) and its own skew, measured
// on the page as it is; false when the page is missing or cannot be
// measured (the latter a failure).
bool FaxPageAndItsSkew(int n, std::string* path, BitmapRecord* page, int32_t* own) {
  *path = vkiptest::CorpusPath("ccitt/page" + std::to_string(n) + ".png");
  if (path->empty()) return false;
  const bool loaded = vkiptest::LoadImage(*path, page);
  EXPECT_TRUE(loaded) << *path;
  const bool measured = loaded && DocumentDeskew(page, own, 0, 1) == VKIP_OK;
  EXPECT_TRUE(!loaded || measured) << *path;
  return measured;
}

// Scanned fax pages turned by an outside tool at both signs, small and
// large: the angle found differs from the turn (the page's own skew,
// measured first, added) by at most half a degree on every page, and by at
// most a step and a half (both measurements carry half a step of rounding)
// on nine turns in ten. Page 7, columns of vertical text, has no horizontal
// lines for the shear search and is measured on its quarter turn, where
// the columns are lines about 27 rows apart: an offset a whole number of
// lines from the slope pairs lines as well as the slope does, and only the
// full-width profile of the rows tells them apart. Page 2, a hand-drawn
// circuit diagram, has no text lines: neither search finds a clear peak,
// two answers of opposite sign cancel and the smaller of two of the same
// sign is taken, so it is only held to the right sign (or 0).
TEST(DocumentDeskew, CorpusPagesTurnedByAnOutsideTool) {
  const std::string tool = vkiptest::OutsideImageTool();
  if (tool.empty()) GTEST_SKIP() << "ImageMagick not installed";
  const double turns[] = {-9.5, -3.2, -1.0, 1.5, 4.0, 10.0};
  int tested = 0, withinStep = 0;
  for (int n = 1; n <= 8; ++n) {
    std::string path;
    vkiptest::BitmapHolder original;
    int32_t own = 0;
    if (!FaxPageAndItsSkew(n, &path, original.get(), &own)) continue;
    std::string row = "page " + std::to_string(n) + " own " + std::to_string(own) + ":";
    for (const double turn : turns) {
      vkiptest::BitmapHolder turned;
      ASSERT_TRUE(vkiptest::TurnWithOutsideTool(tool, path, turn, turned.get())) << path << " turned " << turn;
      int32_t angle = 0;
      ASSERT_EQ(DocumentDeskew(turned.get(), &angle, 0, 1), VKIP_OK);
      // The tool turns clockwise for positive degrees: straightening turns back.
      const int32_t truth = own - static_cast<int32_t>(std::lround(turn * 100));
      if (n == 2) {
        EXPECT_GE(static_cast<int64_t>(angle) * truth, 0) << "page 2 turned " << turn << ": " << angle << " for " << truth;
      } else {
        EXPECT_LE(std::abs(angle - truth), 50) << "page " << n << " turned " << turn << ": " << angle << " for " << truth;
      }
      withinStep += std::abs(angle - truth) <= kShearStep * 3 / 2;
      row += " " + std::to_string(angle - truth);
      ++tested;
    }
    std::printf("%s\n", row.c_str());
  }
  if (tested == 0) GTEST_SKIP() << "corpus folder ccitt not found in " << vkiptest::CorpusDir();
  EXPECT_GE(withinStep * 10, tested * 9) << withinStep << " of " << tested << " within a step and a half";
}

// Pages of word bars from A5 to twice A3 at 300 dpi, in 1, 8 and 24 bits,
// turned both ways by small and larger angles: every answer within half a
// degree of the turn (the larger pages are measured on reduced copies,
// where the lines lie closer together).
TEST(DocumentDeskew, DepthSizeAndAngleTable) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{1748, 2480}, {2480, 3508}, {4960, 7016}};
  for (const Size& size : sizes)
    for (const double degrees : {-5.0, -1.5, 0.5, 3.0}) {
      const TextPage page(size.w, size.h, degrees);
      for (const int bits : {1, 8, 24}) {
        TestBitmap b(size.w, size.h, bits == 1 ? 1 : 8);
        Draw(b.get(), page);
        if (bits == 24) {
          ASSERT_EQ(ChangeBitsPerPixel(b.get(), b.get(), VKIP_BITMAP_RECORD_SIZE, 24, 0, 0, nullptr, 0, 0, 0), VKIP_OK);
        }
        int32_t angle = 0;
        ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0, 1), VKIP_OK);
        EXPECT_LE(std::abs(angle + static_cast<int32_t>(std::lround(degrees * 100))), 50)
            << size.w << " x " << size.h << " " << bits << " bits turned " << degrees << ": " << angle;
      }
    }
}

// The answer for a page turned to `truth` (hundredths): within half a
// degree, and on the side of the turn once the turn is at least `signFrom`.
void ExpectAngle(int32_t angle, int32_t truth, int32_t signFrom, const std::string& what) {
  EXPECT_LE(std::abs(angle - truth), 50) << what << ": " << angle << " for " << truth;
  if (std::abs(truth) >= signFrom) {
    EXPECT_GT(static_cast<int64_t>(angle) * truth, 0) << what << ": " << angle << " for " << truth;
  }
}

// Measures the same turned page in 1, 8 and 24 bits.
struct ThreeDepths {
  TestBitmap one, eight, colour;
  ThreeDepths(int w, int h) : one(w, h, 1), eight(w, h, 8), colour(w, h, 24) {}
  void Expect(int32_t truth, int32_t signFrom, const std::string& what) {
    for (BitmapRecord* b : {one.get(), eight.get(), colour.get()}) {
      int32_t angle = 0;
      ASSERT_EQ(DocumentDeskew(b, &angle, 0, 1), VKIP_OK) << what;
      ExpectAngle(angle, truth, signFrom, what + " " + std::to_string(b->bitDepth) + " bits");
    }
  }
};

#ifdef VKIP_HAVE_PAGEGEN
// An upright page of small printed text (9 to 12 point at 300 dpi, with a
// ruled table) of the given size, from the page generator.
docdeskew::GreyPage SmallTextPage(double widthMm, double heightMm) {
  pagegen::Options o;
  o.widthMm = widthMm;
  o.heightMm = heightMm;
  o.codes = false;
  o.noiseSigma = 0;
  o.blurRadius = 0;
  pagegen::Page p;
  std::string error;
  docdeskew::GreyPage g;
  if (!pagegen::Render(o, &p, &error)) return g;
  g.width = p.width;
  g.height = p.height;
  g.px = std::move(p.clean);
  return g;
}

// Small text from A5 to twice A3 at 300 dpi, in 1, 8 and 24 bits, turned
// both ways by small and larger angles: every answer within half a degree,
// on the side of the turn. The larger pages are measured at a quarter of
// their size, where the lines lie 14 to 19 rows apart and the slope of 5
// degrees reaches past a whole line pitch.
TEST(DocumentDeskew, SmallTextInEveryDepthAndSize) {
  struct Size {
    const char* name;
    double w, h;
  };
  const Size sizes[] = {{"A5", 148, 210}, {"A4", 210, 297}, {"A3", 297, 420}, {"twice A3", 420, 594}};
  for (const Size& size : sizes) {
    const docdeskew::GreyPage page = SmallTextPage(size.w, size.h);
    if (page.width == 0) GTEST_SKIP() << "no font for the page generator";
    ThreeDepths b(page.width, page.height);
    for (const double degrees : {-5.0, -2.5, -0.4, 1.2, 3.5, 5.0}) {
      docdeskew::DrawTurned({b.one.get(), b.eight.get(), b.colour.get()}, page, degrees);
      b.Expect(-static_cast<int32_t>(std::lround(degrees * 100)), 1,
               std::string(size.name) + " turned " + std::to_string(degrees));
    }
  }
}

// One very large page of each depth, the small text of an A4 page repeated
// over it, turned once: 30000 x 40000 in 1 bit, 20000 x 20000 in 8 and 24.
TEST(DocumentDeskew, VeryLargePages) {
  const docdeskew::GreyPage page = SmallTextPage(210, 297);
  if (page.width == 0) GTEST_SKIP() << "no font for the page generator";
  struct Case {
    int w, h, bits;
    double degrees;
  };
  for (const Case& c : {Case{30000, 40000, 1, 0.5}, Case{20000, 20000, 8, -4.0}, Case{20000, 20000, 24, 1.5}}) {
    TestBitmap b(c.w, c.h, c.bits);
    ASSERT_TRUE(b.ok()) << c.w << " x " << c.h << " x " << c.bits;
    docdeskew::DrawTurned({b.get()}, page, c.degrees, 1, true);
    int32_t angle = 0;
    ASSERT_EQ(DocumentDeskew(b.get(), &angle, 0, 1), VKIP_OK);
    ExpectAngle(angle, -static_cast<int32_t>(std::lround(c.degrees * 100)), 1,
                std::to_string(c.w) + " x " + std::to_string(c.h) + " x " + std::to_string(c.bits));
  }
}
#endif

// The fax pages in 1, 8 and 24 bits, at their own size and enlarged twice,
// turned both ways (their own skew measured first, on the unturned 1-bit
// page): every answer within half a degree, on the side of the turn once
// it exceeds a shear step. Page 8 (a turned memo above a black panel of
// white letters) in 1 bit loses the panel's edges to border removal, which
// leaves straight cuts along the rows: on the quarter-turned copy they
// project sharper than the slope at the coarse offsets, though not at the
// slope's own offset.
TEST(DocumentDeskew, CorpusPagesInEveryDepth) {
  struct Turn {
    double scale, degrees;
  };
  const Turn turns[] = {{1, -4.2}, {1, -1.0}, {1, 0.4}, {1, 2.5}, {1, 5.0}, {2, -3.5}, {2, 1.2}};
  int tested = 0;
  for (int n = 1; n <= 8; ++n) {
    std::string path;
    vkiptest::BitmapHolder original;
    int32_t own = 0;
    if (!FaxPageAndItsSkew(n, &path, original.get(), &own)) continue;
    docdeskew::GreyPage page;
    page.width = original.get()->pixelWidth;
    page.height = original.get()->pixelHeight;
    page.px.resize(static_cast<size_t>(page.width) * page.height);
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x)
        page.px[static_cast<size_t>(y) * page.width + x] = static_cast<uint8_t>(ReadPixelColor(original.get(), y, x) & 0xFF);
    for (const double scale : {1.0, 2.0}) {
      ThreeDepths b(static_cast<int>(page.width * scale), static_cast<int>(page.height * scale));
      for (const Turn& t : turns) {
        if (t.scale != scale) continue;
        docdeskew::DrawTurned({b.one.get(), b.eight.get(), b.colour.get()}, page, t.degrees, scale);
        b.Expect(own - static_cast<int32_t>(std::lround(t.degrees * 100)), kShearStep,
                 "page " + std::to_string(n) + " x" + std::to_string(static_cast<int>(scale)) + " turned " +
                     std::to_string(t.degrees));
        ++tested;
      }
    }
  }
  if (tested == 0) GTEST_SKIP() << "corpus folder ccitt not found in " << vkiptest::CorpusDir();
}

TEST(DocumentDeskew, FaultSweep) {
  struct Case {
    int w, h, bits;
    uint32_t flags;
    bool frame, rowFaults;
  };
  // Every search reads at least 644 rows, each a point of the row sweep:
  // one case sweeps the row calls, the others the allocations.
  const Case cases[] = {{300, 200, 1, DESKEW_DOCUMENT, true, true},
                        {300, 200, 1, DESKEW_DOCUMENT | DESKEW_FAST_ROTATE | DESKEW_AUTO_FILL, false, false},
                        {300, 200, 8, DESKEW_DOCUMENT | DESKEW_AUTO_FILL, false, false},
                        {300, 200, 8, DESKEW_DOCUMENT | 0x10000, false, false},
                        {300, 200, 1, DESKEW_DOCUMENT | DESKEW_RULING_LINES, false, false}};
  for (const Case& c : cases) {
    auto make = [c](BitmapRecord* out) {
      const int r = CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, c.w, c.h, c.bits,
                                vkiptest::DefaultOrder(c.bits), nullptr, 1, nullptr, 0);
      if (r != VKIP_OK) return r;
      Draw(out, [&](int x, int y) {
        const int v = y - x * 13 / 256;
        return (c.frame && (x < 4 || y < 4)) || (v > 10 && v < 190 && v % 40 < 3 && (x / 20) % 3 != 2);
      });
      return r;
    };
    const uint32_t flags = c.flags;
    vkiptest::SweepOptions sweep;
    sweep.rowFaults = c.rowFaults;
    const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, [flags](BitmapRecord* b) {
      int32_t angle = 0;
      return V_DeskewBitmap(b, &angle, 0xFFFFFF, flags);
    }, sweep);
    EXPECT_EQ(rep.failures, "") << c.bits << " " << c.flags;
    EXPECT_GT(rep.allocPoints, 0);
    if (c.rowFaults) {
      EXPECT_GT(rep.rowPoints, 0);
    }
  }
}

}  // namespace
