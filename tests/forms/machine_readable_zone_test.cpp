// Machine-readable zone detection on drawn pages: fixed-pitch lines of
// character boxes, rings for letters and left-pointing chevrons for the
// filler, with a block of irregular text above and a photo block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "vkipcore.h"
#include "vkipcore_codelines.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "image_io.h"
#include "pagegen.h"
#endif

namespace {

constexpr int kPageW = 1240, kPageH = 1748;
constexpr int kGlyphW = 14, kGlyphH = 24, kPitch = 21, kLineStep = 40;

struct Page {
  std::vector<uint8_t> ink;  // 1 where ink
  std::vector<RECT> glyphs;  // inclusive boxes
  RECT lines{INT32_MAX, INT32_MAX, -1, -1};  // inclusive union of glyph boxes
};

void Dot(Page& p, int x, int y) {
  if (x >= 0 && y >= 0 && x < kPageW && y < kPageH) p.ink[static_cast<size_t>(y) * kPageW + x] = 1;
}

void Box(Page& p, int l, int t, int r, int b) {
  for (int y = t; y <= b; ++y)
    for (int x = l; x <= r; ++x) Dot(p, x, y);
}

// A letter: a ring of stroke 4. A filler: a chevron pointing left, its
// tip at the middle of the left edge.
void Glyph(Page& p, int l, int t, bool filler) {
  const int r = l + kGlyphW - 1, b = t + kGlyphH - 1;
  if (filler) {
    for (int y = t; y <= b; ++y) {
      const int d = std::abs(y - (t + kGlyphH / 2));
      const int x = l + d * (kGlyphW - 4) / (kGlyphH / 2);
      Box(p, x, y, std::min(x + 3, r), y);
    }
    Box(p, r - 3, t, r, t + 1);
    Box(p, r - 3, b - 1, r, b);
  } else {
    Box(p, l, t, r, t + 3);
    Box(p, l, b - 3, r, b);
    Box(p, l, t, l + 3, b);
    Box(p, r - 3, t, r, b);
  }
  p.glyphs.push_back(RECT{l, t, r, b});
  p.lines.left = std::min(p.lines.left, l);
  p.lines.top = std::min(p.lines.top, t);
  p.lines.right = std::max(p.lines.right, r);
  p.lines.bottom = std::max(p.lines.bottom, b);
}

// lineCount lines of chars characters near the bottom; every fourth
// character and the tail of each line are fillers.
Page MakePage(int lineCount, int chars) {
  Page p;
  p.ink.assign(static_cast<size_t>(kPageW) * kPageH, 0);
  Box(p, 80, 200, 380, 600);  // photo
  std::mt19937 rng(5);
  for (int row = 0; row < 12; ++row) {  // text of uneven letters and words
    int x = 450;
    const int t = 220 + row * 50;
    while (x < 1150) {
      const int w = 8 + static_cast<int>(rng() % 20), h = 14 + static_cast<int>(rng() % 14);
      Box(p, x, t + 28 - h, x + w, t + 28);
      x += w + 3 + static_cast<int>(rng() % 4) + (rng() % 5 == 0 ? 25 : 0);
    }
  }
  const int left = (kPageW - chars * kPitch) / 2;
  const int top = kPageH - 120 - lineCount * kLineStep;
  for (int line = 0; line < lineCount; ++line)
    for (int i = 0; i < chars; ++i)
      Glyph(p, left + i * kPitch, top + line * kLineStep, i % 4 == 3 || i > chars - 6);
  return p;
}

vkiptest::BitmapHolder ToBitmap(const Page& p, int bits = 8) {
  return vkiptest::MakeBitmap(kPageW, kPageH, bits, [&](int x, int y) -> uint64_t {
    const bool ink = p.ink[static_cast<size_t>(y) * kPageW + x] != 0;
    return bits == 1 ? (ink ? 0 : 1) : (ink ? 0 : 255);
  });
}

// The zone padded around the glyph boxes as the object records give them:
// their corner boxes start a row above the ink and end a column after it.
RECT ExpectedZone(const RECT& ink, int W, int H) {
  const RECT z{ink.left, ink.top - 1, ink.right + 1, ink.bottom};
  const int h = z.bottom - z.top + 1;
  return RECT{std::max(z.left - h / 4, 5), std::max(z.top - h / 5, 0), std::min(z.right + h / 4, W - 5),
              std::min(z.bottom + h / 5, H - 1)};
}

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

const RECT kWhole{0, 0, kPageW, kPageH};

TEST(MachineReadableZone, FindsPaddedZoneHoldingEveryGlyph) {
  struct Case {
    int lines, chars;
  } cases[] = {{2, 44}, {3, 30}, {2, 36}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chars);
    const Page p = MakePage(c.lines, c.chars);
    auto bmp = ToBitmap(p);
    MrzDetectionRecord rec{48, 0, kWhole, {}, -7, 3};
    ASSERT_EQ(V_MRZDetectionExt(bmp.get(), &rec, 0), 1);
    EXPECT_TRUE(Same(rec.rcMRZZone, ExpectedZone(p.lines, kPageW, kPageH)))
        << rec.rcMRZZone.left << "," << rec.rcMRZZone.top << "," << rec.rcMRZZone.right << ","
        << rec.rcMRZZone.bottom;
    for (const RECT& g : p.glyphs) {
      EXPECT_GE(g.left, rec.rcMRZZone.left);
      EXPECT_LE(g.right, rec.rcMRZZone.right);
      EXPECT_GE(g.top, rec.rcMRZZone.top);
      EXPECT_LE(g.bottom, rec.rcMRZZone.bottom);
    }
    EXPECT_GT(rec.rcMRZZone.top, 220 + 12 * 50);  // no text line inside
    EXPECT_EQ(rec.nOrientationAngle, 0);
    EXPECT_EQ(rec.bVerticallyFlipped, 3);
  }
}

// A turned page: the angle is one of angles, and the zone holds the glyph
// box carried along the turns (z) with at most half as much again and 40 px
// round it.
void CheckTurnedZone(BitmapRecord* bmp, const RECT& z, const std::vector<int>& angles) {
  MrzDetectionRecord rec{48, 0, RECT{0, 0, bmp->pixelWidth, bmp->pixelHeight}, {}, -7, 0};
  ASSERT_EQ(V_MRZDetectionExt(bmp, &rec, 0), 1);
  EXPECT_NE(std::find(angles.begin(), angles.end(), rec.nOrientationAngle), angles.end()) << rec.nOrientationAngle;
  const RECT zone = rec.rcMRZZone;
  EXPECT_LE(zone.left, z.left);
  EXPECT_GE(zone.right, z.right);
  EXPECT_LE(zone.top, z.top);
  EXPECT_GE(zone.bottom, z.bottom);
  EXPECT_LT(zone.right - zone.left, (z.right - z.left) * 3 / 2 + 40);
  EXPECT_LT(zone.bottom - zone.top, (z.bottom - z.top) * 3 / 2 + 40);
}

TEST(MachineReadableZone, TurnedPagesGiveTheirAngle) {
  const Page p = MakePage(2, 44);
  struct Case {
    int turns;  // clockwise quarter turns
    std::vector<int> angles;
  } cases[] = {{1, {90, 270}}, {2, {180}}, {3, {90, 270}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turns);
    auto bmp = ToBitmap(p);
    for (int i = 0; i < c.turns; ++i) ASSERT_EQ(RotateImageQuarter(bmp.get(), 1, 0, 0), 1);
    RECT z = p.lines;  // the glyph box carried along the turns
    for (int i = 0; i < c.turns; ++i) {
      const int h = i % 2 == 0 ? kPageH : kPageW;
      z = RECT{h - 1 - z.bottom, z.left, h - 1 - z.top, z.right};
    }
    CheckTurnedZone(bmp.get(), z, c.angles);
  }
}

TEST(MachineReadableZone, SingleLinesAndRefusals) {
  {  // a single 44-character line: only the zone binarizer's pass takes it
    const Page p = MakePage(1, 44);
    auto bmp = ToBitmap(p);
    RECT zone{};
    ASSERT_EQ(V_MRZDetection(bmp.get(), kWhole, &zone), 1);
    EXPECT_TRUE(Same(zone, ExpectedZone(p.lines, kPageW, kPageH)));
  }
  const Page p = MakePage(2, 44);
  struct Case {
    const char* name;
    int lines, chars;
    RECT search;
  } cases[] = {
      {"single 30", 1, 30, kWhole},
      {"cut search", 2, 44, RECT{0, 0, kPageW, p.lines.bottom - 5}},
      {"zero search", 2, 44, RECT{0, 0, 0, 0}},
      {"no zone", 0, 44, kWhole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bmp = ToBitmap(MakePage(c.lines, c.chars));
    MrzDetectionRecord rec{48, 0, c.search, {1, 2, 3, 4}, 12345, 0};
    ASSERT_EQ(V_MRZDetectionExt(bmp.get(), &rec, 0), 1);
    EXPECT_TRUE(Same(rec.rcMRZZone, RECT{0, 0, 0, 0}));
    EXPECT_EQ(rec.nOrientationAngle, 12345);
  }
}

TEST(MachineReadableZone, OneBitPageComesBackGreyTopLeft) {
  const Page p = MakePage(2, 44);
  auto bmp = ToBitmap(p, 1);
  RECT zone{};
  ASSERT_EQ(V_MRZDetection2(bmp.get(), &kWhole, &zone), 1);
  EXPECT_EQ(bmp->bitDepth, 8);
  EXPECT_EQ(bmp->viewCode, 1);
  EXPECT_TRUE(Same(zone, ExpectedZone(p.lines, kPageW, kPageH)));
}

#ifdef VKIP_HAVE_PAGEGEN
// Identity pages with a photo, DejaVu text and a zone rendered in OCR-B,
// whose numbers, dates and composite fields carry their check digits.
vkiptest::BitmapHolder GreyBitmap(const pagegen::MrzPage& p) {
  return vkiptest::MakeBitmap(p.width, p.height, 8, [&p](int x, int y) -> uint64_t {
    return p.grey[static_cast<size_t>(y) * p.width + x];
  });
}

RECT Inclusive(const pagegen::Box& b) { return RECT{b.x, b.y, b.x + b.w - 1, b.y + b.h - 1}; }

TEST(MachineReadableZone, OcrbZones) {
  // The fixture's check digits on the travel-document specimen's fields.
  EXPECT_EQ(pagegen::MrzCheckDigit("L898902C3"), 6);
  EXPECT_EQ(pagegen::MrzCheckDigit("740812"), 2);
  EXPECT_EQ(pagegen::MrzCheckDigit("120415"), 9);
  EXPECT_EQ(pagegen::MrzCheckDigit("<<<<<<<<<<<<<<"), 0);
  struct Case {
    int lines, chars;
  } cases[] = {{2, 44}, {2, 36}, {3, 30}};
  for (const Case& c : cases)
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(c.chars) + " seed " + std::to_string(seed));
      pagegen::MrzPage p;
      std::string error;
      if (!pagegen::RenderMrzPage(pagegen::MrzPageOptions{seed, c.lines, c.chars}, &p, &error))
        GTEST_SKIP() << error;
      ASSERT_EQ(p.lines.size(), static_cast<size_t>(c.lines));
      for (const std::string& l : p.lines) ASSERT_EQ(l.size(), static_cast<size_t>(c.chars)) << l;
      auto bmp = GreyBitmap(p);
      MrzDetectionRecord rec{48, 0, RECT{0, 0, p.width, p.height}, {}, -7, 3};
      ASSERT_EQ(V_MRZDetectionExt(bmp.get(), &rec, 0), 1);
      const RECT z = rec.rcMRZZone;
      for (const pagegen::Box& g : p.glyphs) {
        EXPECT_GE(g.x, z.left);
        EXPECT_LE(g.x + g.w - 1, z.right);
        EXPECT_GE(g.y, z.top);
        EXPECT_LE(g.y + g.h - 1, z.bottom);
      }
      EXPECT_GT(z.top, p.text.y + p.text.h - 1);  // no text line inside
      // Padded by a quarter of its height left and right and a fifth above
      // and below; the ink of anti-aliased glyphs may lie a pixel off the
      // boxes the detector measures.
      const RECT want = ExpectedZone(Inclusive(p.zone), p.width, p.height);
      EXPECT_NEAR(z.left, want.left, 2);
      EXPECT_NEAR(z.top, want.top, 2);
      EXPECT_NEAR(z.right, want.right, 2);
      EXPECT_NEAR(z.bottom, want.bottom, 2);
      EXPECT_EQ(rec.nOrientationAngle, 0);
    }
}

// The OCR-B page turned by ImageMagick: the angle, and the zone in the
// turned page's coordinates.
TEST(MachineReadableZone, OcrbPagesTurnedWithOutsideTool) {
  const std::string tool = vkiptest::OutsideImageTool();
  if (tool.empty()) GTEST_SKIP() << "ImageMagick is not installed";
  pagegen::MrzPage p;
  std::string error;
  if (!pagegen::RenderMrzPage(pagegen::MrzPageOptions{}, &p, &error)) GTEST_SKIP() << error;
  const std::string upright = vkiptest::TempPath("mrz-upright.pgm");
  {
    std::FILE* f = std::fopen(upright.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "P5\n%d %d\n255\n", p.width, p.height);
    std::fwrite(p.grey.data(), 1, p.grey.size(), f);
    std::fclose(f);
  }
  struct Case {
    int degrees;  // clockwise
    std::vector<int> angles;
  } cases[] = {{90, {90, 270}}, {180, {180}}, {270, {90, 270}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    const std::string turned = vkiptest::TempPath("mrz-turned.png");
    const std::string cmd = tool + " '" + upright + "' -rotate " + std::to_string(c.degrees) + " '" + turned + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    vkiptest::BitmapHolder bmp;
    ASSERT_TRUE(vkiptest::LoadImage(turned, bmp.get()));
    ASSERT_EQ(bmp->bitDepth, 8);
    // The zone's ink box carried along the clockwise turn.
    RECT z = Inclusive(p.zone);
    const int W = p.width, H = p.height;
    if (c.degrees == 90) z = RECT{H - 1 - z.bottom, z.left, H - 1 - z.top, z.right};
    if (c.degrees == 180) z = RECT{W - 1 - z.right, H - 1 - z.bottom, W - 1 - z.left, H - 1 - z.top};
    if (c.degrees == 270) z = RECT{z.top, W - 1 - z.right, z.bottom, W - 1 - z.left};
    CheckTurnedZone(bmp.get(), z, c.angles);
  }
}
#endif

TEST(MachineReadableZone, ArgumentErrors) {
  auto bmp = vkiptest::MakeBitmap(64, 64, 8);
  RECT zone{};
  MrzDetectionRecord rec{48, 0, kWhole, {}, 0, 0};
  EXPECT_EQ(V_MRZDetectionExt(bmp.get(), &rec, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(V_MRZDetectionExt(bmp.get(), nullptr, 0), VKIP_ERR_NULL);
  EXPECT_EQ(V_MRZDetection2(bmp.get(), nullptr, &zone), VKIP_ERR_NULL);
  EXPECT_EQ(V_MRZDetection(bmp.get(), kWhole, nullptr), VKIP_ERR_NULL);
  EXPECT_EQ(DetectMrz(bmp.get(), nullptr, kWhole, nullptr), VKIP_ERR_NULL);

  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.reservedFlags = VKIP_ERR_PARAM;
  auto call = [](const vkiptest::CallInput& in) {
    MrzDetectionRecord r{48, 0, RECT{0, 0, 300, 300}, {}, 0, 0};
    return V_MRZDetectionExt(in.bitmap, &r, static_cast<int>(in.flags));
  };
  auto fixture = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 300, 300, bits, bits == 16 ? 2 : 1,
                       nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, fixture, codes), "");
}

TEST(MachineReadableZone, FaultSweepReleasesEverything) {
  const Page p = MakePage(2, 44);
  auto make = [&](BitmapRecord* out) -> int {
    auto b = ToBitmap(p);
    *out = *b.get();
    *b.get() = BitmapRecord{};
    return VKIP_OK;
  };
  auto run = [](BitmapRecord* b) -> int {
    MrzDetectionRecord r{48, 0, kWhole, {}, 0, 0};
    return V_MRZDetectionExt(b, &r, 0);
  };
  vkiptest::SweepOptions opt;
  opt.rowFaults = false;
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, run, opt);
  EXPECT_EQ(rep.failures, "");
  EXPECT_GT(rep.allocPoints, 5);
}

TEST(CornerIndex, MatchesDenseGrid) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    const int W = 5 + static_cast<int>(rng() % 60), H = 5 + static_cast<int>(rng() % 60);
    const int n = static_cast<int>(rng() % 400);
    std::vector<vkip::CornerBox> boxes(n);
    for (auto& b : boxes) {
      b.left = static_cast<int>(rng() % (W + 4)) - 2;
      b.top = static_cast<int>(rng() % (H + 4)) - 2;
      b.right = b.left + static_cast<int>(rng() % 5);
      b.bottom = b.top + static_cast<int>(rng() % 5);
      b.pixelCount = static_cast<int>(rng() % 4);
    }
    std::vector<int> dense(static_cast<size_t>(W) * H, -1);
    for (int i = 0; i < n; ++i) {
      const auto& b = boxes[i];
      if (b.left < 0 || b.top < 0 || b.left >= W || b.top >= H) continue;
      int& cell = dense[static_cast<size_t>(b.top) * W + b.left];
      if (cell < 0 || boxes[cell].pixelCount < b.pixelCount) cell = i;
    }
    vkip::CornerIndex index;
    ASSERT_EQ(index.Build(boxes.data(), n, W, H), 1);
    for (int y = -1; y <= H; ++y) {
      std::vector<int> row;
      for (int x = 0; x < W; ++x) {
        const int want = y >= 0 && y < H ? dense[static_cast<size_t>(y) * W + x] : -1;
        ASSERT_EQ(index.At(x, y), want) << x << "," << y;
        if (want >= 0) row.push_back(want);
      }
      int first = 0;
      const int count = index.Span(y, 0, W, &first);
      ASSERT_EQ(count, static_cast<int>(row.size()));
      for (int k = 0; k < count; ++k) EXPECT_EQ(index.Object(first + k), row[k]);
    }
  }
}

TEST(FreePointerArray, ReleasesAndNullsTheCallersPointer) {
  struct Case {
    int count;
    int elements;  // allocated elements (the rest null)
    bool nullArray;
  } cases[] = {{0, 0, true}, {3, 0, true}, {0, 2, false}, {4, 2, false}, {3, 3, false}, {-1, 1, false}};
  for (const Case& c : cases) {
    void** array = nullptr;
    if (!c.nullArray) {
      array = static_cast<void**>(VK_ALLOC_ZEROED(4, sizeof(void*)));
      for (int i = 0; i < c.elements; ++i) array[i] = VK_ALLOC(8, 1);
      if (c.count < 1)  // only the array is freed: the elements stay the caller's
        for (int i = 0; i < c.elements; ++i) VK_FREE(array[i]);
    }
    FreePointerArray(&array, c.count);
    EXPECT_EQ(array, nullptr);
  }
  FreePointerArray(nullptr, 3);
}

}  // namespace
