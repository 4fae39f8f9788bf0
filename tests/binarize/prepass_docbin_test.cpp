// The document binarizer with its inverse-region pre-pass on a colour page
// scanned at 300 dpi on clean paper: a solid black box holding white text
// stays solid and readable, a light grey table and the text around are
// binarized as on the same page without the box; stains, smudges and the
// back page showing through stay paper; and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "ink_blobs.h"
#include "vkipcore.h"
#include "vkipcore_binarize.h"
#include "vkipcore_inverse.h"

namespace {

using vkiptest::BitmapHolder;
using vkiptest::BitmapSpec;
using vkiptest::MakeBitmap;
using vkiptest::PixelValue;

constexpr int kW = 1600, kH = 2000;
constexpr int kBoxL = 300, kBoxT = 300, kBoxR = 1100, kBoxB = 900;  // pixels [L, R) x [T, B)

// Letters of 3-pixel strokes, 20 x 30 in cells of 28 x 60.
bool Letter(int x, int y, int x0, int y0) {
  const int cx = (x - x0) % 28, cy = (y - y0) % 60, glyph = ((x - x0) / 28 + (y - y0) / 60) % 3;
  if (x < x0 || y < y0 || cx >= 20 || cy >= 30) return false;
  switch (glyph) {
    case 0: return cx < 3 || cy < 3;
    case 1: return cx < 3 || cx >= 17 || (cy >= 14 && cy < 17);
    default: return cy < 3 || cy >= 27 || (cx >= 9 && cx < 12);
  }
}

bool InBox(int x, int y) { return x >= kBoxL && x < kBoxR && y >= kBoxT && y < kBoxB; }
bool BoxText(int x, int y) { return x >= 360 && x < 1040 && y >= 360 && y < 840 && Letter(x, y, 360, 360); }
bool OuterText(int x, int y) {
  return x >= 200 && x < 1400 && ((y >= 120 && y < 240) || (y >= 1600 && y < 1840)) &&
         Letter(x, y, 200, y < 1000 ? 120 : 1600);
}

uint64_t Grey(int v) { return static_cast<uint64_t>(v) * 0x010101u; }

uint64_t PageColour(int x, int y, bool withBox) {
  if (withBox && InBox(x, y)) return BoxText(x, y) ? Grey(255) : Grey(0);
  if (x >= 300 && x < 1300 && y >= 1100 && y < 1500) {
    // A light grey table: rules of grey 120, dark text in its cells.
    if ((x - 300) % 100 < 2 || (y - 1100) % 80 < 2) return Grey(120);
    if ((y - 1100) % 80 >= 25 && (y - 1100) % 80 < 55 && Letter(x, y, 320, 1125)) return Grey(30);
    return Grey(230);
  }
  if (OuterText(x, y)) return 0x101820u;
  return Grey(255);
}

BitmapHolder MakePage(bool withBox) {
  BitmapSpec spec;
  spec.width = kW, spec.height = kH, spec.bits = 24, spec.dpi = 300;
  return MakeBitmap(spec, [=](int x, int y) { return PageColour(x, y, withBox); });
}

TEST(PrepassBinarization, BlackBoxStaysSolidAndTheRestIsUnchanged) {
  // The pre-pass finds the box (and only the box) as an inverse region.
  {
    BitmapHolder probe = MakePage(true);
    InversePrepassResult pre;
    ASSERT_EQ(RunInversePrepass(probe.get(), &pre), VKIP_OK);
    int candidates = 0;
    for (int i = 0; i < pre.count; ++i) {
      if (pre.records[i].inverseCandidate != 1) continue;
      ++candidates;
      EXPECT_EQ(pre.records[i].left, kBoxL);
      EXPECT_EQ(pre.records[i].top, kBoxT - 1);
      EXPECT_NE(pre.records[i].overrideMask, nullptr);
    }
    EXPECT_EQ(candidates, 1);
    EXPECT_EQ(pre.frameMode, 0);
    ReleaseRegionRecords(pre.records, pre.count);
  }

  BitmapHolder with = MakePage(true);
  BitmapHolder without = MakePage(false);
  ASSERT_EQ(V_AutoDocumentBinarization(with.get()), VKIP_OK);
  ASSERT_EQ(V_AutoDocumentBinarization(without.get()), VKIP_OK);
  ASSERT_EQ(with->bitDepth, 1);
  ASSERT_EQ(without->bitDepth, 1);

  long boxPixels = 0, boxBlack = 0, textPixels = 0, textWhite = 0, outside = 0, changed = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const uint64_t v = PixelValue(*with, x, y);  // 0 black, 1 white
      if (InBox(x, y)) {
        if (BoxText(x, y)) {
          ++textPixels;
          textWhite += v == 1;
        } else {
          ++boxPixels;
          boxBlack += v == 0;
        }
      } else {
        ++outside;
        changed += v != PixelValue(*without, x, y);
      }
    }
  }
  EXPECT_GE(boxBlack * 1000, boxPixels * 995) << boxBlack << " of " << boxPixels;
  EXPECT_GE(textWhite * 100, textPixels * 95) << textWhite << " of " << textPixels;
  EXPECT_EQ(changed, 0) << "of " << outside;
  // The rows around the box: white above and below, black on its own rows.
  for (int x = kBoxL; x < kBoxR; x += 37) {
    EXPECT_EQ(PixelValue(*with, x, kBoxT - 1), 1u) << x;
    EXPECT_EQ(PixelValue(*with, x, kBoxT), 0u) << x;
    EXPECT_EQ(PixelValue(*with, x, kBoxB - 1), 0u) << x;
    EXPECT_EQ(PixelValue(*with, x, kBoxB), 1u) << x;
  }
}

TEST(PrepassBinarization, LargeHoleOfABlackBlotIsWhiteInBothResults) {
  // A black disc with a blank window of 200 x 120 pixels: the pre-pass
  // whitens the window as a large hole, and it must stay paper in the
  // 8-bit result and in the packed 1-bit page alike.
  auto hole = [](int x, int y) { return x >= 600 && x < 800 && y >= 540 && y < 660; };
  auto disc = [](int x, int y) { return std::hypot(x - 700.0, y - 600.0) < 300.0; };
  BitmapSpec spec;
  spec.width = kW, spec.height = kH, spec.bits = 24, spec.dpi = 300;
  auto fill = [&](int x, int y) { return disc(x, y) && !hole(x, y) ? Grey(0) : PageColour(x, y, false); };
  {
    // The disc is the one inverse candidate, and its mask whitens exactly
    // the window (254: white, whatever the binarizer finds there).
    BitmapHolder probe = MakeBitmap(spec, fill);
    InversePrepassResult pre;
    ASSERT_EQ(RunInversePrepass(probe.get(), &pre), VKIP_OK);
    int candidates = 0;
    for (int i = 0; i < pre.count; ++i) {
      const RegionRecord& r = pre.records[i];
      if (r.inverseCandidate != 1) continue;
      ++candidates;
      ASSERT_NE(r.overrideMask, nullptr);
      const RECT m = OverrideMaskRect(r);
      long white = 0, wrong = 0;
      for (int y = m.top; y < m.bottom; ++y)
        for (int x = m.left; x < m.right; ++x) {
          const bool is254 = r.overrideMask[(y - m.top) * (m.right - m.left) + (x - m.left)] == 254;
          white += is254 && hole(x, y);
          wrong += is254 && !hole(x, y);
        }
      EXPECT_EQ(white, 200 * 120);
      EXPECT_EQ(wrong, 0);
    }
    EXPECT_EQ(candidates, 1);
    ReleaseRegionRecords(pre.records, pre.count);
  }
  BitmapHolder grey = MakeBitmap(spec, fill);
  BitmapHolder packed = MakeBitmap(spec, fill);
  ASSERT_EQ(V_IntModAutoDocumentBinarization(grey.get(), 0, 1, 0), VKIP_OK);
  ASSERT_EQ(V_AutoDocumentBinarization(packed.get()), VKIP_OK);
  ASSERT_EQ(packed->bitDepth, 1);
  long holePixels = 0, greyPaper = 0, bitsWhite = 0, discPixels = 0, discBlack = 0;
  for (int y = 300; y < 900; ++y) {
    const std::vector<uint8_t> row = vkiptest::ReadRowBytes(grey.get(), y);
    for (int x = 400; x < 1000; ++x) {
      const uint64_t bit = PixelValue(*packed, x, y);
      if (hole(x, y)) {
        ++holePixels;
        greyPaper += row[static_cast<size_t>(x)] >= 254;
        bitsWhite += bit == 1;
      } else if (disc(x, y)) {
        ++discPixels;
        discBlack += bit == 0;
      }
    }
  }
  EXPECT_EQ(greyPaper, holePixels);
  EXPECT_EQ(bitsWhite, holePixels);
  EXPECT_GE(discBlack * 1000, discPixels * 995) << discBlack << " of " << discPixels;
}

// A text page with the left half of its middle filled with letters; the
// damage darkens the paper multiplicatively, as on a scan.
struct Damage {
  const char* name;
  double (*keep)(int x, int y);  // share of the clean value kept
};

bool MiddleText(int x, int y) { return x >= 200 && x < 760 && y >= 400 && y < 1400 && Letter(x, y, 200, 400); }
bool CleanInk(int x, int y) { return OuterText(x, y) || MiddleText(x, y); }

double Ring(int x, int y) {
  // A light body and a dark rim where the liquid dried, fading out.
  const double d = std::hypot(x - 760.0, y - 900.0) / 250.0;
  const double body = (d < 1.0 ? 0.2 : 0.0) + std::exp(-std::pow((d - 0.95) / 0.05, 2));
  return 1.0 - 0.3 * std::min(body, 1.0);
}

double Smudge(int x, int y) {
  // Down to half the brightness in the middle, cut off by a faint square
  // border where the smudge's last few grey levels stop.
  if (std::abs(x - 760) > 300 || std::abs(y - 900) > 300) return 1.0;
  const double d = std::hypot(x - 760.0, y - 900.0) / 200.0;
  return 1.0 - 0.5 * std::exp(-1.5 * d * d);
}

double BackPage(int x, int y) {
  // The middle letters of the back page, mirrored onto the blank right half.
  return MiddleText(kW - 1 - x, y) ? 0.7 : 1.0;
}

TEST(PrepassBinarization, StainsAndTheBackPageStayPaper) {
  const Damage damages[] = {{"coffee ring", Ring}, {"smudge", Smudge}, {"back page", BackPage}};
  std::vector<uint8_t> truth(static_cast<size_t>(kW) * kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) truth[static_cast<size_t>(y) * kW + x] = CleanInk(x, y) ? 0 : 255;
  for (const Damage& d : damages) {
    BitmapSpec spec;
    spec.width = kW, spec.height = kH, spec.bits = 24, spec.dpi = 300;
    BitmapHolder page = MakeBitmap(spec, [&](int x, int y) {
      const int clean = CleanInk(x, y) ? 0 : 255;
      return Grey(static_cast<int>(std::lround(clean * d.keep(x, y))));
    });
    {
      // The page is one the pre-pass takes, and it finds no inverse region.
      InversePrepassResult pre;
      ASSERT_EQ(RunInversePrepass(page.get(), &pre), VKIP_OK) << d.name;
      for (int i = 0; i < pre.count; ++i)
        EXPECT_NE(pre.records[i].inverseCandidate, 1) << d.name << " at " << pre.records[i].left << ", "
                                                      << pre.records[i].top;
      ReleaseRegionRecords(pre.records, pre.count);
    }
    ASSERT_EQ(V_IntModAutoDocumentBinarization(page.get(), 0, 1, 0), VKIP_OK) << d.name;
    ASSERT_EQ(page->bitDepth, 8);
    std::vector<uint8_t> result(truth.size());
    long ink = 0, found = 0;
    for (int y = 0; y < kH; ++y) {
      const std::vector<uint8_t> row = vkiptest::ReadRowBytes(page.get(), y);
      for (int x = 0; x < kW; ++x) {
        const size_t i = static_cast<size_t>(y) * kW + x;
        result[i] = row[static_cast<size_t>(x)];
        ink += truth[i] == 0;
        found += truth[i] == 0 && result[i] == 0;
      }
    }
    // The grey twin (no pre-pass) for comparison.
    spec.bits = 8;
    BitmapHolder grey = MakeBitmap(spec, [&](int x, int y) {
      const int clean = CleanInk(x, y) ? 0 : 255;
      return static_cast<uint64_t>(std::lround(clean * d.keep(x, y)));
    });
    ASSERT_EQ(V_IntModAutoDocumentBinarization(grey.get(), 0, 1, 0), VKIP_OK) << d.name;
    long differ = 0;
    for (int y = 0; y < kH; ++y) {
      const std::vector<uint8_t> row = vkiptest::ReadRowBytes(grey.get(), y);
      for (int x = 0; x < kW; ++x) differ += row[static_cast<size_t>(x)] != result[static_cast<size_t>(y) * kW + x];
    }
    EXPECT_EQ(differ, 0) << d.name;
    EXPECT_LE(vkiptest::LargestInkAreaOnBlankPaper(truth.data(), result.data(), kW, kH, 4), 20) << d.name;
    EXPECT_GE(found * 100, ink * 97) << d.name << ": " << found << " of " << ink;
  }
}

TEST(PrepassBinarization, FaultSweepOfThePrepassStage) {
  // The smallest page the pre-pass takes: a black box with a row of white
  // letters on clean paper. The stage runs inside the binarizer before the
  // page is made grey; every failing allocation in it must come back as a
  // code with nothing left behind (the stage keeps the page as it was).
  auto maker = [](BitmapRecord* out) {
    const int r = CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 1500, 1500, 24, 1, nullptr, 1, nullptr, 0);
    if (r != VKIP_OK) return r;
    out->dpiX = out->dpiY = 300;
    std::vector<uint8_t> row(static_cast<size_t>(out->rowStride));
    for (int y = 0; y < 1500; ++y) {
      for (int x = 0; x < 1500; ++x) {
        const bool box = x >= 400 && x < 1000 && y >= 400 && y < 800;
        const bool letter = box && y >= 500 && y < 530 && x >= 450 && x < 950 && Letter(x, y, 450, 500);
        const uint8_t v = box && !letter ? 0 : 255;
        row[static_cast<size_t>(3 * x)] = row[static_cast<size_t>(3 * x + 1)] = row[static_cast<size_t>(3 * x + 2)] = v;
      }
      WriteImageRow(out, row.data(), y, out->rowStride);
    }
    return r;
  };
  // A run that answers 1 must have found what the fault-free run found (the
  // first run): otherwise one pixel is changed, which the sweep reports as
  // a result other than the fault-free one.
  uint64_t reference = 0;
  bool haveReference = false;
  auto stage = [&](BitmapRecord* b) {
    InversePrepassResult pre;
    const int r = RunInversePrepass(b, &pre);
    uint64_t print = static_cast<uint64_t>(pre.count) << 40;
    for (int i = 0; i < pre.count; ++i) {
      const RegionRecord& rec = pre.records[i];
      print += static_cast<uint64_t>(rec.inverseCandidate) << 32;
      if (rec.overrideMask)
        for (int k = 0; k < (rec.right - rec.left) * (rec.bottom - rec.top); ++k) print += rec.overrideMask[k];
    }
    ReleaseRegionRecords(pre.records, pre.count);
    if (r != VKIP_OK && r != kInversePrepassSkipped) return r;
    if (!haveReference) reference = print, haveReference = true;
    if (r == kInversePrepassSkipped || print != reference || pre.count == 0) {
      std::vector<uint8_t> row = vkiptest::ReadRowBytes(b, 0);
      row[0] ^= 1;
      vkiptest::WriteRowBytes(b, 0, row);
    }
    return static_cast<int>(VKIP_OK);
  };
  vkiptest::SweepOptions options;
  options.rowFaults = false;  // thousands of row calls a run; the gate's own test samples them
  const vkiptest::SweepReport report = vkiptest::RunFaultSweep(maker, stage, options);
  EXPECT_EQ(report.failures, "");
  EXPECT_GT(report.allocPoints, 20);
}

}  // namespace
