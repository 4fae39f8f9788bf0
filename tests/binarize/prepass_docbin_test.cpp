// The document binarizer with its inverse-region pre-pass on a colour page
// scanned at 300 dpi on clean paper: a solid black box holding white text
// stays solid and readable, a light grey table and the text around are
// binarized as on the same page without the box; and injected faults.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fixtures.h"
#include "harness.h"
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
