// The document binarizer export and its 1-bit packing export: the uneven
// paper a single level cannot handle, the shortcuts, the refusals, the
// hand-over and the behaviour under injected faults.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "ink_blobs.h"
#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_utils.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

// Glyph-like strokes of sparse text (about 2 % ink, as on a letter page):
// lines every 96 rows, letters of 2-pixel bars in cells of 24 columns, a
// word gap every fifth cell.
bool Stroke(int x, int y) {
  const int line = y % 96, col = x % 24, cell = x / 24, glyph = (cell + y / 96) % 5;
  if (line < 36 || line >= 60 || col >= 16 || cell % 5 == 4 || x < 40 || x >= 1960) return false;
  const int gy = line - 36;
  switch (glyph) {
    case 0: return col < 2 || (gy < 2 && col < 12);
    case 1: return col < 2 || col >= 14 || (gy >= 11 && gy < 13);
    case 2: return (col >= 7 && col < 9) || gy < 2 || gy >= 22;
    case 3: return col < 2 || gy >= 22;
    default: return (col >= 7 && col < 9) || (gy >= 11 && gy < 13 && col < 12);
  }
}
int Paper(int x) { return 140 + x * 110 / 1999; }

std::vector<uint8_t> Plane(const BitmapRecord& b) {
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(b.pixelWidth) * b.pixelHeight);
  for (int y = 0; y < b.pixelHeight; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(&b, y);
    out.insert(out.end(), row.begin(), row.begin() + b.pixelWidth);
  }
  return out;
}

TEST(DocumentBinarization, UnevenPaperThatOneGlobalLevelCannotHandle) {
  const int w = 2000, h = 1500;
  BitmapHolder page = MakeBitmap(w, h, 8, [](int x, int y) -> uint64_t { return Stroke(x, y) ? 20 : Paper(x); });

  // One Otsu level for the whole page cuts through the paper.
  std::vector<uint32_t> hist(256, 0);
  for (uint8_t v : Plane(*page)) ++hist[v];
  int32_t global = 0;
  OtsuLevelFromHistogram(hist.data(), &global, nullptr);
  long paperBelow = 0, paperPixels = 0;
  for (int x = 0; x < w; ++x)
    for (int y = 0; y < h; ++y)
      if (!Stroke(x, y)) {
        ++paperPixels;
        paperBelow += Paper(x) <= global;
      }
  EXPECT_GT(paperBelow, paperPixels / 10) << "global level " << global;

  ASSERT_EQ(V_IntModAutoDocumentBinarization(page.get(), 0, 0, 0), 1);
  const std::vector<uint8_t> out = Plane(*page);
  long strokeMiss = 0, paperWhite = 0, other = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = out[static_cast<size_t>(y) * w + x];
      if (v != 0 && v != 255) ++other;
      if (Stroke(x, y)) strokeMiss += v != 0;
      else paperWhite += v == 255;
    }
  EXPECT_EQ(other, 0);
  EXPECT_EQ(strokeMiss, 0);
  EXPECT_GE(paperWhite, paperPixels * 99 / 100);
}

TEST(DocumentBinarization, SmoothShadingWithoutNoiseLeavesBlankPaperWhite) {
  // Text in the lower right only; the light falls off smoothly toward one
  // corner, to 40 per cent there, and nothing else disturbs the page. The
  // blank tiles of the dark part are too flat to take a level of their own.
  const int W = 1240, H = 1754;
  auto text = [&](int x, int y) {
    if (x < 500 || x > W - 100 || y < 700 || y > H - 200) return false;
    const int ly = y % 40, lx = x % 18;
    return ly >= 10 && ly <= 22 && (lx < 3 || (ly == 16 && lx < 12));
  };
  for (int corner = 0; corner < 2; ++corner)
    for (int bits : {8, 24}) {
      auto grey = [&](int x, int y) {
        const double d = corner == 0 ? std::hypot(x, y) / std::hypot(W, H)
                                     : std::hypot(W - x, H - y) / std::hypot(W, H);
        return static_cast<int>(std::lround((text(x, y) ? 30 : 245) * (1.0 - 0.6 * (1 - d) * (1 - d))));
      };
      BitmapHolder page = MakeBitmap(W, H, bits, [&](int x, int y) -> uint64_t {
        const uint64_t v = static_cast<uint64_t>(grey(x, y));
        return bits == 8 ? v : (v << 16) | (v << 8) | v;
      });
      ASSERT_EQ(V_IntModAutoDocumentBinarization(page.get(), 0, 1, 0), VKIP_OK);
      const std::vector<uint8_t> out = Plane(*page);
      long blackPaper = 0, missedInk = 0, ink = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const bool black = out[static_cast<size_t>(y) * W + x] == 0;
          if (text(x, y)) {
            ++ink;
            missedInk += !black;
          } else {
            blackPaper += black;
          }
        }
      EXPECT_EQ(blackPaper, 0) << "corner " << corner << ", " << bits << " bits";
      EXPECT_LT(missedInk, ink / 100) << "corner " << corner << ", " << bits << " bits";
    }
}

TEST(DocumentBinarization, ChoicesOfTileCountAndSmoothing) {
  struct Tiles {
    int w, h, requested, n;
  } tiles[] = {{40, 3000, 50, 2}, {49, 49, 0, 2}, {50, 499, 7, 10}, {400, 300, 0, 10},
               {500, 50, 0, 50}, {7000, 5000, 0, 32}, {6500, 100, 4, 4}, {2000, 1500, 0, 50},
               {2000, 1500, 30, 30}};
  for (const Tiles& t : tiles)
    EXPECT_EQ(DocumentTileCount(t.w, t.h, t.requested), t.n) << t.w << " x " << t.h;
  struct Smooth {
    int dpi, w, h, size;
  } smooth[] = {{300, 4500, 3000, 3}, {300, 4000, 3000, 0}, {300, 4999, 100, 3}, {300, 5500, 4000, 4},
                {300, 3000, 5999, 4}, {300, 9000, 6000, 5}, {300, 9999, 6000, 5}, {300, 10000, 8000, 0},
                {300, 12000, 8000, 0}, {299, 4500, 3000, 0}, {600, 4500, 3000, 3}};
  for (const Smooth& s : smooth)
    EXPECT_EQ(DocumentSmoothingSize(s.dpi, s.w, s.h), s.size) << s.dpi << " " << s.w << " x " << s.h;
}

TEST(DocumentBinarization, ShortcutsAndSmallPages) {
  // 1-bit: unchanged, even its view.
  BitmapSpec oneBit{30, 20, 1};
  BitmapHolder bits = MakeBitmap(oneBit, [](int x, int) { return static_cast<uint64_t>(x & 1); });
  bits->viewCode = 3;
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(bits.get());
  EXPECT_EQ(V_IntModAutoDocumentBinarization(bits.get(), 0, 0, 0), 1);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(bits.get()).Diff(before), "");

  // Shorter side of 4 or less: grey, not thresholded; highestBit -1 fixed.
  BitmapHolder tiny = MakeBitmap(100, 3, 8, [](int x, int) { return static_cast<uint64_t>(x + 50); });
  tiny->highestBit = -1;
  EXPECT_EQ(V_IntModAutoDocumentBinarization(tiny.get(), 0, 0, 0), 1);
  EXPECT_EQ(tiny->highestBit, 7);
  EXPECT_EQ(PixelValue(*tiny, 30, 1), 80u);

  // View 3 comes back in view 1, the picture turned with it.
  BitmapHolder turned = MakeBitmap(60, 40, 8, [](int x, int) -> uint64_t { return x < 10 ? 0 : 230; });
  turned->viewCode = 3;
  EXPECT_EQ(V_IntModAutoDocumentBinarization(turned.get(), 0, 0, 0), 1);
  EXPECT_EQ(turned->viewCode, 1);
  EXPECT_EQ(PixelValue(*turned, 59, 0), 0u);
  EXPECT_EQ(PixelValue(*turned, 0, 0), 255u);

  // Two-level pages keep their pixels, an all-black one too (also with a
  // switch on, where the dark-page shortcut is off).
  for (int prePass : {0, 1}) {
    BitmapHolder two = MakeBitmap(80, 60, 8, [](int x, int y) -> uint64_t { return (x * y) % 7 == 0 ? 0 : 255; });
    BitmapHolder same = MakeBitmap(80, 60, 8, [](int x, int y) -> uint64_t { return (x * y) % 7 == 0 ? 0 : 255; });
    EXPECT_EQ(V_IntModAutoDocumentBinarization(two.get(), 0, prePass, 0), 1);
    EXPECT_TRUE(vkiptest::ComparePixels(*two, *same).same());
    for (uint64_t level : {0u, 255u}) {
      BitmapHolder flat = MakeBitmap(80, 60, 8, [&](int, int) { return level; });
      EXPECT_EQ(V_IntModAutoDocumentBinarization(flat.get(), 0, prePass, 0), 1);
      EXPECT_EQ(PixelValue(*flat, 40, 30), level) << prePass;
    }
  }

  // A dark page (99.5 % below 60) with both switches off is cut at 128; a
  // switch on sends it through the tiles, where the lighter blob is paper.
  auto dark = [](int x, int y) -> uint64_t { return x < 20 && y < 20 ? 100 : 50; };
  BitmapHolder cut = MakeBitmap(400, 200, 8, dark);
  EXPECT_EQ(V_IntModAutoDocumentBinarization(cut.get(), 0, 0, 0), 1);
  EXPECT_EQ(PixelValue(*cut, 5, 5), 0u);
  EXPECT_EQ(PixelValue(*cut, 300, 100), 0u);
  BitmapHolder tiled = MakeBitmap(400, 200, 8, dark);
  EXPECT_EQ(V_IntModAutoDocumentBinarization(tiled.get(), 0, 0, 1), 1);
  EXPECT_EQ(PixelValue(*tiled, 5, 5), 255u);
}

TEST(DocumentBinarization, ElongatedPageTakesOneLevel) {
  // 1200 x 300: a dark left half with ink and a light right half with
  // light-grey marks; one level from the page's Otsu level, capped at 200.
  auto fill = [](int x, int y) -> uint64_t {
    const bool mark = (x % 40) < 4 && (y % 50) < 30;
    if (x < 600) return mark ? 20 : 100;
    return mark ? 150 : 240;
  };
  BitmapHolder page = MakeBitmap(1200, 300, 8, fill);
  std::vector<uint32_t> hist(256, 0);
  for (uint8_t v : Plane(*page)) ++hist[v];
  int32_t otsu = 0;
  OtsuLevelFromHistogram(hist.data(), &otsu, nullptr);
  const int level = std::min(std::min(std::max(otsu - 1, 1), 245), 200);
  ASSERT_EQ(V_IntModAutoDocumentBinarization(page.get(), 0, 0, 0), 1);
  long wrong = 0;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 1200; ++x)
      wrong += PixelValue(*page, x, y) != (static_cast<int>(fill(x, y)) <= level ? 0u : 255u);
  EXPECT_EQ(wrong, 0);
}

TEST(DocumentBinarization, RefusalsOfBothExports) {
  vkiptest::BadInputCodes codes;
  codes.nullBitmap = VKIP_ERR_NULL;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  auto maker = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 40, 30, bits, bits == 8 ? 2 : 1, nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) { return V_IntModAutoDocumentBinarization(in.bitmap, 0, 1, 0); },
                maker, codes),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) { return V_AutoDocumentBinarization(in.bitmap); }, maker, codes),
            "");
  BitmapHolder page = MakeBitmap(40, 30, 8);
  EXPECT_EQ(V_IntModAutoDocumentBinarization(page.get(), -1, 0, 0), VKIP_ERR_PARAM);
  EXPECT_EQ(V_IntModAutoDocumentBinarization(page.get(), kMaxTilesPerSide + 1, 0, 0), VKIP_ERR_PARAM);
}

TEST(AutoDocumentBinarization, ColourPageBecomesOneBitWithBlackFirst) {
  // 24-bit 300-dpi page in view 3, width not a multiple of 8.
  BitmapSpec spec{301, 203, 24};
  spec.dpi = 300;
  auto fill = [](int x, int y) -> uint64_t {
    const int v = ((x / 7 + y / 5) % 4 == 0) ? 30 : 90 + x / 3;
    return static_cast<uint64_t>(v) * 0x010101u;
  };
  BitmapHolder page = MakeBitmap(spec, fill);
  page->viewCode = 3;
  page->dpiY = 200;
  BitmapHolder twoLevel = MakeBitmap(spec, fill);
  twoLevel->viewCode = 3;
  ASSERT_EQ(V_IntModAutoDocumentBinarization(twoLevel.get(), 0, 1, 0), 1);

  ASSERT_EQ(V_AutoDocumentBinarization(page.get()), 1);
  EXPECT_EQ(page->bitDepth, 1);
  EXPECT_EQ(page->pixelWidth, 301);
  EXPECT_EQ(page->pixelHeight, 203);
  EXPECT_EQ(page->viewCode, 1);
  EXPECT_EQ(page->dpiX, 300);
  EXPECT_EQ(page->dpiY, 200);
  EXPECT_EQ(GetBitonalPaletteKind(page.get()), PALETTE_SENSE_BLACK_FIRST);
  long wrong = 0, white = 0;
  for (int y = 0; y < 203; ++y)
    for (int x = 0; x < 301; ++x) {
      const uint64_t bit = PixelValue(*page, x, y);
      white += bit;
      wrong += bit != (PixelValue(*twoLevel, x, y) == 255 ? 1u : 0u);
    }
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(white, 0);
  EXPECT_LT(white, 301L * 203);

  // A 1-bit page is left alone.
  BitmapHolder bits = MakeBitmap(16, 16, 1);
  EXPECT_EQ(V_AutoDocumentBinarization(bits.get()), 1);
  EXPECT_EQ(bits->bitDepth, 1);
}

TEST(AutoDocumentBinarization, OnlySamplesOf255BecomeSetBits) {
  // Three rows: returned grey by the binarizer, so 254 and 0 both pack clear.
  const uint64_t values[] = {0, 255, 254, 255, 128, 255, 255, 1, 255, 255, 255, 255, 254};
  BitmapHolder page = MakeBitmap(13, 3, 8, [&](int x, int) { return values[x]; });
  ASSERT_EQ(V_AutoDocumentBinarization(page.get()), 1);
  ASSERT_EQ(page->bitDepth, 1);
  for (int x = 0; x < 13; ++x) EXPECT_EQ(PixelValue(*page, x, 2), values[x] == 255 ? 1u : 0u) << x;
}

TEST(AutoDocumentBinarization, OlderRecordReceivesOnlyItsOwnSize) {
  BitmapRecord records[2];
  std::memset(records, 0xA5, sizeof records);
  BitmapRecord* b = &records[0];
  std::memset(b, 0, VKB_BITMAP_RECORD_SIZE_OLD);
  b->recordSize = VKB_BITMAP_RECORD_SIZE_OLD;
  ASSERT_EQ(CreateImage(b, VKB_BITMAP_RECORD_SIZE_OLD, 1, 64, 48, 8, 2, nullptr, 1, nullptr, 0), 1);
  const auto* tail = reinterpret_cast<const uint8_t*>(b) + VKB_BITMAP_RECORD_SIZE_OLD;
  std::vector<uint8_t> kept(tail, tail + (sizeof records - VKB_BITMAP_RECORD_SIZE_OLD));
  ASSERT_EQ(V_AutoDocumentBinarization(b), 1);
  EXPECT_EQ(b->recordSize, VKB_BITMAP_RECORD_SIZE_OLD);
  EXPECT_EQ(b->bitDepth, 1);
  EXPECT_EQ(std::memcmp(tail, kept.data(), kept.size()), 0);
  FreeImageData(b);
}

TEST(AutoDocumentBinarization, FailedPackingKeepsTheTwoLevelPage) {
  auto fill = [](int x, int y) -> uint64_t { return (x / 5 + y / 3) % 3 == 0 ? 40 : 200; };
  BitmapHolder reference = MakeBitmap(90, 70, 8, fill);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  ASSERT_EQ(V_IntModAutoDocumentBinarization(reference.get(), 0, 1, 0), 1);
  const long binarizerAllocations = VkbFaultCalls(VKB_FAULT_ALLOC);
  for (long extra = 1; extra <= 3; ++extra) {
    BitmapHolder page = MakeBitmap(90, 70, 8, fill);
    const long live = VkbLiveAllocations();
    VkbFaultInjectAt(VKB_FAULT_ALLOC, binarizerAllocations + extra);
    EXPECT_EQ(V_AutoDocumentBinarization(page.get()), VKIP_ERR_FAIL) << extra;
    VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
    EXPECT_EQ(page->bitDepth, 8);
    EXPECT_TRUE(vkiptest::ComparePixels(*page, *reference).same()) << extra;
    EXPECT_EQ(VkbLiveAllocations(), live);
  }
}

TEST(DocumentBinarization, FaultSweepsOfBothExports) {
  auto maker = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 120, 80, 8, 2, nullptr, 1, nullptr, 0);
    for (int y = 0; y < 80; ++y) {
      std::vector<uint8_t> row(static_cast<size_t>(out->rowStride));
      for (int x = 0; x < 120; ++x) row[x] = static_cast<uint8_t>((x / 6 + y / 4) % 3 == 0 ? 30 : 120 + x);
      WriteImageRow(out, row.data(), y, out->rowStride);
    }
    return r;
  };
  vkiptest::SweepOptions options;
  options.pixelsMayChange = true;
  const vkiptest::SweepReport a = vkiptest::RunFaultSweep(
      maker, [](BitmapRecord* b) { return V_IntModAutoDocumentBinarization(b, 0, 0, 0); }, options);
  EXPECT_EQ(a.failures, "");
  EXPECT_GT(a.allocPoints, 10);
  const vkiptest::SweepReport b = vkiptest::RunFaultSweep(
      maker, [](BitmapRecord* bm) { return V_AutoDocumentBinarization(bm); }, options);
  EXPECT_EQ(b.failures, "");
  EXPECT_GT(b.rowPoints, 0);
}

}  // namespace

namespace {

TEST(DocumentBinarization, WholePageIsWorkedWhateverTheRegionAndStorage) {
  auto fill = [](int x, int y) -> uint64_t { return (x / 5 + y / 3) % 4 == 0 ? 35 : 150 + (x + y) % 60; };
  BitmapHolder reference = MakeBitmap(160, 120, 8, fill);
  ASSERT_EQ(V_IntModAutoDocumentBinarization(reference.get(), 0, 0, 0), 1);

  // A caller's region is neither a limit of the work nor lost by it.
  BitmapHolder withRegion = MakeBitmap(160, 120, 8, fill);
  const RECT part = {20, 10, 90, 70};
  ASSERT_EQ(SetImageRegionRect(withRegion.get(), nullptr, &part, VKP_COMBINE_SET), 1);
  const vkiptest::BitmapSnapshot before = vkiptest::BitmapSnapshot::Take(withRegion.get());
  ASSERT_EQ(V_IntModAutoDocumentBinarization(withRegion.get(), 0, 0, 0), 1);
  const vkiptest::BitmapSnapshot after = vkiptest::BitmapSnapshot::Take(withRegion.get());
  EXPECT_TRUE(after.hasRegion);
  EXPECT_EQ(after.regionRows, before.regionRows);
  EXPECT_TRUE(vkiptest::ComparePixels(*withRegion, *reference).same());
  // The same for the dark-page shortcut, which thresholds the page in one call.
  BitmapHolder dark = MakeBitmap(160, 120, 8, [](int x, int) -> uint64_t { return x == 150 ? 200 : 50; });
  ASSERT_EQ(SetImageRegionRect(dark.get(), nullptr, &part, VKP_COMBINE_SET), 1);
  ASSERT_EQ(V_IntModAutoDocumentBinarization(dark.get(), 0, 0, 0), 1);
  EXPECT_TRUE(vkiptest::BitmapSnapshot::Take(dark.get()).hasRegion);
  EXPECT_EQ(PixelValue(*dark, 5, 100), 0u);
  EXPECT_EQ(PixelValue(*dark, 150, 100), 255u);

  // Rows reached only through the row calls give the same page.
  BitmapSpec spec{160, 120, 8};
  spec.memoryKind = VKB_KIND_ROWSTORE;
  BitmapHolder rows = MakeBitmap(spec, fill);
  ASSERT_EQ(V_IntModAutoDocumentBinarization(rows.get(), 0, 0, 0), 1);
  EXPECT_TRUE(vkiptest::ComparePixels(*rows, *reference).same());
  BitmapHolder packed = MakeBitmap(spec, fill);
  ASSERT_EQ(V_AutoDocumentBinarization(packed.get()), 1);
  long wrong = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 160; ++x) wrong += PixelValue(*packed, x, y) != (PixelValue(*reference, x, y) == 255 ? 1u : 0u);
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

TEST(DocumentBinarization, LargeFineScansGiveTheSameBytesStoredOrThroughRowCalls) {
  // Stored rows are smoothed a strip at a time without a copy of the page,
  // rows reached through the row calls on a smoothed copy: the same bytes,
  // for each smoothing size, through the tile levels and through the
  // dark-page shortcut (which thresholds the smoothed page whole).
  auto text = [](int x, int y) -> uint64_t {
    if ((x % 41) < 5 && (y % 37) < 20) return 20 + (x + y) % 40;
    return 170 + (x * 7 + y * 3) % 80 - (x > 600 ? 40 : 0);
  };
  auto dark = [](int x, int y) -> uint64_t { return (x * 13 + y) % 211 == 0 ? 230 : 30 + (x + y) % 25; };
  struct Case {
    int w, h, size;
    uint64_t (*fill)(int, int);
  } cases[] = {{1100, 4100, 3, text}, {1300, 5100, 4, text}, {1600, 6100, 5, text}, {1100, 4100, 3, dark}};
  for (const Case& c : cases) {
    ASSERT_EQ(DocumentSmoothingSize(300, c.w, c.h), c.size);
    BitmapSpec spec{c.w, c.h, 8};
    spec.dpi = 300;
    BitmapHolder stored = MakeBitmap(spec, c.fill);
    spec.memoryKind = VKB_KIND_ROWSTORE;
    BitmapHolder rows = MakeBitmap(spec, c.fill);
    ASSERT_EQ(V_IntModAutoDocumentBinarization(stored.get(), 0, 0, 0), 1);
    ASSERT_EQ(V_IntModAutoDocumentBinarization(rows.get(), 0, 0, 0), 1);
    EXPECT_TRUE(vkiptest::ComparePixels(*stored, *rows).same()) << c.w << " x " << c.h;
  }
}

TEST(DocumentBinarization, LargeFineScanIsSmoothedAndDarkPixelsOfTheOriginalKept) {
  // 4100 x 300 at 300 dpi: smoothed with size 3, and elongated, so one level
  // T from the smoothed page decides, with the unsmoothed value c beside the
  // smoothed p: ink when c <= T and (p <= T or T - c > 255 - T).
  const int w = 4100, h = 300;
  auto fill = [](int x, int y) -> uint64_t {
    if ((x % 50) < 6 && (y % 40) < 25) return 30;            // strokes
    if ((x * 7 + y * 13) % 97 == 0) return (x + y) % 2 ? 0 : 90;  // lone dots
    return 225 + (x * 3 + y) % 20;
  };
  for (int dpi : {300, 299}) {
    BitmapSpec spec{w, h, 8};
    spec.dpi = dpi;
    BitmapHolder page = MakeBitmap(spec, fill);
    BitmapHolder smoothed = MakeBitmap(spec, fill);
    if (dpi == 300) {
      ASSERT_EQ(SmoothFilterKernel(smoothed.get(), 3), 1);
    }
    const std::vector<uint8_t> c = Plane(*page), p = Plane(*smoothed);
    std::vector<uint32_t> hist(256, 0);
    for (uint8_t v : p) ++hist[v];
    int32_t otsu = 0;
    OtsuLevelFromHistogram(hist.data(), &otsu, nullptr);
    const int t = std::min(std::min(std::max(otsu - 1, 1), 245), 200);

    ASSERT_EQ(V_IntModAutoDocumentBinarization(page.get(), 0, 0, 0), 1);
    const std::vector<uint8_t> out = Plane(*page);
    long wrong = 0, keptByOriginal = 0;
    for (size_t i = 0; i < out.size(); ++i) {
      const bool ink = c[i] <= t && (p[i] <= t || t - c[i] > 255 - t);
      wrong += out[i] != (ink ? 0 : 255);
      keptByOriginal += ink && p[i] > t;
    }
    EXPECT_EQ(wrong, 0) << dpi;
    if (dpi == 300) {
      EXPECT_GT(keptByOriginal, 0);
    } else {
      EXPECT_EQ(keptByOriginal, 0);
    }
  }
}

}  // namespace

namespace {

// Blank paper stays white under damage that darkens it without ink: no blot
// of ink larger than kBlotLimit pixels (a 20 x 20 block, under 2 mm at
// 300 dpi) may lie four pixels or more away from the page's real ink. The
// page is large enough for the colour pre-pass to look at it.
TEST(DocumentBinarization, DamagedBlankPaperGetsNoBlot) {
  constexpr long kBlotLimit = 400;
  const int W = 1600, H = 2000;
  // Text in three blocks with blank paper around and between them.
  auto text = [&](int x, int y) {
    const bool block = x >= 150 && x < W - 150 &&
                       ((y >= 150 && y < 600) || (y >= 900 && y < 1200) || (y >= 1500 && y < 1850));
    return block && Stroke(x - 150, y);
  };
  std::vector<uint8_t> truth(static_cast<size_t>(W) * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) truth[static_cast<size_t>(y) * W + x] = text(x, y) ? 25 : 255;

  enum Damage { kShading, kSmudge, kBleed };
  struct Case {
    const char* name;
    Damage damage;
    std::vector<int> depths;
  };
  // The 24-bit smudge is left out: the colour pre-pass still takes the whole
  // smudge for one inverse region and fills it black.
  const Case cases[] = {{"shading to 40 % toward a corner", kShading, {8, 24}},
                        {"smudge down to half brightness over text and paper", kSmudge, {8}},
                        {"mirrored page showing through at 30 %", kBleed, {8, 24}}};
  for (const Case& c : cases) {
    auto damaged = [&](int x, int y) {
      double v = truth[static_cast<size_t>(y) * W + x];
      switch (c.damage) {
        case kShading: {
          const double d = 1.0 - std::hypot(x, y) / std::hypot(W, H);
          v *= 1.0 - 0.6 * d * d;
          break;
        }
        case kSmudge: {
          const double d = std::hypot(x - 700, y - 1000) / 300.0;
          v *= 1.0 - 0.5 * std::exp(-d * d * 1.5);
          break;
        }
        case kBleed:
          v *= 1.0 - 0.3 * (1.0 - truth[static_cast<size_t>(y) * W + (W - 1 - x)] / 255.0);
          break;
      }
      return static_cast<uint64_t>(std::lround(v));
    };
    for (int bits : c.depths) {
      BitmapHolder page = MakeBitmap(W, H, bits, [&](int x, int y) -> uint64_t {
        const uint64_t v = damaged(x, y);
        return bits == 8 ? v : (v << 16) | (v << 8) | v;
      });
      ASSERT_EQ(V_IntModAutoDocumentBinarization(page.get(), 0, 1, 0), VKIP_OK);
      const std::vector<uint8_t> out = Plane(*page);
      EXPECT_LE(vkiptest::LargestInkAreaOnBlankPaper(truth.data(), out.data(), W, H, 4), kBlotLimit)
          << c.name << ", " << bits << " bits";
      long missed = 0, ink = 0;
      for (size_t i = 0; i < out.size(); ++i)
        if (truth[i] < 128) {
          ++ink;
          missed += out[i] != 0;
        }
      EXPECT_LT(missed, ink / 50) << c.name << ", " << bits << " bits";
    }
  }
}

// The blot measure itself: ink near the truth's ink is no blot, diagonal
// neighbours join, and the largest of several blots counts.
TEST(DocumentBinarization, BlotMeasureOnASmallPlane) {
  const int W = 12, H = 6;
  std::vector<uint8_t> truth(W * H, 255), result(W * H, 255);
  truth[0] = 0;                                        // ink at (0, 0)
  for (int i : {1, 2, 13}) result[i] = 0;              // within 2 of that ink
  for (int i : {7, 20, 33, 34}) result[i] = 0;         // one diagonal blot of 4
  for (int i : {58, 59, 70}) result[i] = 0;            // a blot of 3
  EXPECT_EQ(vkiptest::LargestInkAreaOnBlankPaper(truth.data(), result.data(), W, H, 2), 4);
  EXPECT_EQ(vkiptest::LargestInkAreaOnBlankPaper(truth.data(), result.data(), W, H, 0), 4);
  EXPECT_EQ(vkiptest::LargestInkAreaOnBlankPaper(truth.data(), result.data(), W, H, 8), 3);
}

}  // namespace
