// Barcode candidate areas on generated pages: the symbols the generator
// draws, a pasted two-dimensional symbol, text-only pages, the size limits,
// units, tiny bitmaps and the release.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "harness.h"
#include "objects_testing.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

// The tests draw a synthetic page, run the candidate search on it and compare the areas reported
// with the place where the symbol was drawn. Areas does the search in its constructor and the
// release in its destructor, so a result lives exactly as long as its scope, and all() copies the
// records out for range loops. Expected positions come from the drawing coordinates or from the
// page generator's own bounds, and Covered turns the overlap into a share that tolerates the
// coarse cell grid. Cases that check return codes, refusals or the release itself call the two
// functions directly.
struct Areas {
  BarcodeCandidateResult r{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
  int code = 0;
  Areas(BitmapRecord* b, BarcodeCandidateOptions* o) { code = V_FindBarcodeCandidateAreas(b, o, &r); }
  ~Areas() { V_FreeBarcodeCandidateAreas(&r); }
  std::vector<BarcodeCandidateArea> all() const { return {r.pAreas, r.pAreas + r.uCount}; }
};

// The record is filled by position, so the values must stay in the order in which its fields are
// declared.
BarcodeCandidateOptions Defaults() {
  return BarcodeCandidateOptions{VKIP_BARCODE_OPTIONS_SIZE, 0, 0xFFFFFF, 40.0, 250.0, -1.0, 0, 1, 0};
}

// Share of box [x, y, w, h] covered by r.
double Covered(const RECT& r, int x, int y, int w, int h) {
  // Right and bottom are exclusive, so rectangles that only touch give 0. The share is of the box,
  // not of r: for a 300 x 300 box at (400, 300), an r from (430, 300) to (700, 600) gives 270 *
  // 300 / 90000 = 0.9, while an r much larger than the box still gives 1.
  const int l = std::max<int>(r.left, x), t = std::max<int>(r.top, y);
  const int rr = std::min<int>(r.right, x + w), b = std::min<int>(r.bottom, y + h);
  if (rr <= l || b <= t) return 0;
  return static_cast<double>(rr - l) * (b - t) / (static_cast<double>(w) * h);
}

// A grey page of the given size, white, with a module pattern of a
// two-dimensional symbol (an L-shaped finder, a timing border and random
// data modules) pasted at (x, y).
vkiptest::BitmapHolder PageWithSymbol(int width, int height, int x, int y, int modules, int module,
                                      uint32_t seed, int dpi = 300) {
  std::vector<uint8_t> dark(static_cast<size_t>(modules) * modules);
  // The standard fixes the output of mt19937, so a seed draws the same symbol on every platform.
  std::mt19937 rng(seed);
  for (int r = 0; r < modules; ++r)
    for (int c = 0; c < modules; ++c) {
      const bool finder = c == 0 || r == modules - 1;
      // With 25 modules the dark ones in the top row are c = 0, 2, ..., 24, and the odd ones stay
      // light because the random term excludes the top row and the right column.
      const bool timing = (r == 0 || c == modules - 1) && (r + c) % 2 == 0;
      // Short-circuiting draws a random number only for inner modules, 23 * 23 of them for 25
      // modules. Reordering the terms would change the pattern that a seed gives.
      dark[static_cast<size_t>(r) * modules + c] = finder || timing || (r > 0 && c < modules - 1 && rng() % 2);
    }
  vkiptest::BitmapSpec spec;
  spec.width = width;
  spec.height = height;
  spec.bits = 8;
  spec.dpi = dpi;
  return vkiptest::MakeBitmap(spec, [&](int px, int py) -> uint64_t {
    const int c = (px - x) / module, r = (py - y) / module;
    // Integer division truncates towards zero, so px = x - 1 also gives c = 0. The comparisons
    // with x and y keep the pixels just left of and above the symbol white, and the whole test
    // must come before dark is indexed.
    if (px < x || py < y || c >= modules || r >= modules) return 255;
    return dark[static_cast<size_t>(r) * modules + c] ? 0 : 255;
  });
}

TEST(BarcodeAreas, PastedSymbolOnAWhitePage) {
  auto page = PageWithSymbol(1200, 1000, 400, 300, 25, 12, 3);  // 300 x 300 px
  BarcodeCandidateOptions o = Defaults();
  Areas a(page.get(), &o);
  ASSERT_EQ(a.code, 1);
  const auto areas = a.all();
  ASSERT_EQ(areas.size(), 1u);
  EXPECT_EQ(areas[0].recordSize, VKIP_BARCODE_AREA_SIZE);
  // Four fifths is enough because the area follows whole cells and may cut the symbol's edges.
  EXPECT_GE(Covered(areas[0].rcSquare, 400, 300, 300, 300), 0.8);
  EXPECT_GT(areas[0].dConfidence, 0.0);
  EXPECT_LE(areas[0].dConfidence, 100.0);
  // Null options: the default cell of 37 pixels, on which the areas lie.
  Areas d(page.get(), nullptr);
  ASSERT_EQ(d.code, 1);
  ASSERT_EQ(d.r.uCount, 1u);
  for (const RECT* r : {&d.r.pAreas[0].rcArea, &d.r.pAreas[0].rcSquare}) {
    EXPECT_EQ(r->left % 37, 0);
    EXPECT_EQ(r->top % 37, 0);
  }
  // A maximum of 100 drops it (below the minimum a maximum means no limit,
  // so the minimum comes down too).
  o.dMinSize = 50;
  o.dMaxSize = 100;
  Areas small(page.get(), &o);
  EXPECT_EQ(small.code, 1);
  EXPECT_EQ(small.r.uCount, 0u);
  EXPECT_EQ(small.r.pAreas, nullptr);
}

TEST(BarcodeAreas, UnitsScaleTheSizes) {
  auto page = PageWithSymbol(1200, 1000, 400, 300, 25, 12, 5, 254);
  BarcodeCandidateOptions pixels = Defaults();
  // The 300-pixel symbol lies between both limits, so a wrongly scaled limit in the second search
  // can change what is found.
  pixels.dMinSize = 250;
  pixels.dMaxSize = 500;
  BarcodeCandidateOptions cm = Defaults();
  cm.nUnit = 3;  // 254 dpi: 100 pixels per centimetre
  cm.dMinSize = 2.5;
  cm.dMaxSize = 5.0;
  Areas a(page.get(), &pixels), b(page.get(), &cm);
  ASSERT_EQ(a.code, 1);
  ASSERT_EQ(b.code, 1);
  ASSERT_EQ(a.r.uCount, b.r.uCount);
  // Without this, two empty results would agree and the loop below would compare nothing.
  ASSERT_GT(a.r.uCount, 0u);
  for (uint32_t i = 0; i < a.r.uCount; ++i)
    EXPECT_EQ(std::memcmp(&a.r.pAreas[i], &b.r.pAreas[i], sizeof(BarcodeCandidateArea)), 0);
  // EXPECT_EQ takes its arguments by reference, which a packed field may not allow.
  const double callerMin = cm.dMinSize;  // (packed record: compare copies)
  EXPECT_EQ(callerMin, 2.5);              // a copy was scaled, not the caller's record
  // Unit 1: the corrections are written into the caller's record.
  BarcodeCandidateOptions fixed = Defaults();
  // Three values are out of range here: this minimum, the maximum of -1 left by Defaults, and the
  // confidence of 140.
  fixed.dMinSize = -1;
  fixed.nMinConfidence = 140;
  Areas c(page.get(), &fixed);
  const double fixedMin = fixed.dMinSize, fixedMax = fixed.dMaxSize;
  EXPECT_EQ(fixedMin, 250.0);
  EXPECT_EQ(fixedMax, 2147483647.0);
  EXPECT_EQ(fixed.nMinConfidence, 100);
}

TEST(BarcodeAreas, TinyBitmapsAndRefusals) {
  // Each size has at least one side shorter than the default 37-pixel cell. That counts as success
  // with no areas, not as an error.
  for (auto [w, h] : {std::pair{20, 400}, std::pair{400, 25}, std::pair{1, 1}}) {
    vkiptest::BitmapSpec spec;
    spec.width = w;
    spec.height = h;
    spec.bits = 8;
    // Diagonal stripes put dark pixels on the page, so the zero count does not come from a blank
    // bitmap.
    auto page = vkiptest::MakeBitmap(spec, [](int x, int y) -> uint64_t { return (x + y) % 3 ? 255 : 0; });
    Areas a(page.get(), nullptr);
    EXPECT_EQ(a.code, 1) << w << "x" << h;
    EXPECT_EQ(a.r.uCount, 0u);
  }
  auto page = PageWithSymbol(600, 600, 100, 100, 25, 12, 9);
  BarcodeCandidateResult r{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
  EXPECT_EQ(V_FindBarcodeCandidateAreas(nullptr, nullptr, &r), -13);
  EXPECT_EQ(V_FindBarcodeCandidateAreas(page.get(), nullptr, nullptr), -13);
  r.recordSize = 8;
  EXPECT_EQ(V_FindBarcodeCandidateAreas(page.get(), nullptr, &r), -789);
  // The size must be restored first, or the next call would be refused as well.
  r.recordSize = VKIP_BARCODE_RESULT_SIZE;
  ASSERT_EQ(V_FindBarcodeCandidateAreas(page.get(), nullptr, &r), 1);
  ASSERT_GT(r.uCount, 0u);
  EXPECT_EQ(V_FreeBarcodeCandidateAreas(&r), 1);
  EXPECT_EQ(r.pAreas, nullptr);
  EXPECT_EQ(r.uCount, 0u);
  // The first release cleared the record, so a second one finds nothing to free and returns 0
  // instead of 1.
  EXPECT_EQ(V_FreeBarcodeCandidateAreas(&r), 0);
  EXPECT_EQ(V_FreeBarcodeCandidateAreas(nullptr), 0);
}

TEST(BarcodeAreas, BadInputsAndFaults) {
  vkiptest::BadInputCodes codes;
  codes.bits = 8;
  codes.nullBitmap = VKIP_ERR_PARAM;
  codes.notAllocated = VKIP_ERR_NOTALLOC;
  codes.wrongRecordSize = VKIP_ERR_SIZE;
  codes.signedSamples = vkiptest::kSignedConverted;
  auto call = [](const vkiptest::CallInput& in) {
    BarcodeCandidateResult r{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
    const int code = V_FindBarcodeCandidateAreas(in.bitmap, nullptr, &r);
    // Released whatever the code, since some of the altered inputs may be accepted and yield
    // areas.
    V_FreeBarcodeCandidateAreas(&r);
    return code;
  };
  auto fixture = [](BitmapRecord* out, int bits) {
    return CreateImage(out, VKB_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, 300, 300, bits, bits == 16 ? 2 : 1,
                       nullptr, 1, nullptr, 0);
  };
  EXPECT_EQ(vkiptest::CheckBadInputs(call, fixture, codes), "");

  auto make = [](BitmapRecord* out) -> int {
    // The record is handed over to out, and the holder's copy is then blanked so that its
    // destructor does not free the pixels out now refers to.
    auto p = PageWithSymbol(400, 400, 50, 50, 25, 12, 11);
    *out = *p.get();
    *p.get() = BitmapRecord{};
    return VKIP_OK;
  };
  auto run = [](BitmapRecord* b) -> int {
    BarcodeCandidateResult r{VKIP_BARCODE_RESULT_SIZE, nullptr, 0};
    const int code = V_FindBarcodeCandidateAreas(b, nullptr, &r);
    // A failed search must leave the result empty. The special code makes leftovers stand out from
    // an ordinary error return.
    if (code != VKIP_OK && (r.pAreas || r.uCount)) return -99999;
    V_FreeBarcodeCandidateAreas(&r);
    return code;
  };
  const vkiptest::SweepReport rep = vkiptest::RunFaultSweep(make, run);
  EXPECT_EQ(rep.failures, "");
  // Guards against a sweep that passes only because it reached hardly any allocations.
  EXPECT_GT(rep.allocPoints, 5);
}

#ifdef VKIP_HAVE_PAGEGEN
vkiptest::BitmapHolder FromPage(const pagegen::Page& p) {
  vkiptest::BitmapSpec spec;
  spec.width = p.width;
  spec.height = p.height;
  spec.bits = 8;
  spec.dpi = p.options.dpi;
  return vkiptest::MakeBitmap(spec, [&p](int x, int y) -> uint64_t { return p.clean[static_cast<size_t>(y) * p.width + x]; });
}

// The generator's QR codes are found, one area each, and no area lies off
// the symbols; a page of text alone gives none.
TEST(BarcodeAreas, GeneratedPages) {
  if (!pagegen::HaveQr()) GTEST_SKIP() << "no QR encoder in the page generator";
  for (uint32_t seed : {1u, 2u}) {
    pagegen::Options po;
    po.seed = seed;
    pagegen::Page page;
    std::string error;
    if (!pagegen::Render(po, &page, &error)) GTEST_SKIP() << error;
    auto b = FromPage(page);
    Areas a(b.get(), nullptr);
    ASSERT_EQ(a.code, 1);
    const auto areas = a.all();
    for (const auto& area : areas) {
      bool onCode = false;
      for (const auto& c : page.codes) {
        const auto& k = c.where.bounds;
        // Any overlap with any kind of code is enough here, so an area on a linear symbol is
        // accepted too.
        onCode = onCode || Covered(area.rcArea, k.x, k.y, k.w, k.h) > 0;
      }
      EXPECT_TRUE(onCode) << seed;
    }
    for (const auto& c : page.codes) {
      if (c.kind != "qr") continue;
      const auto& k = c.where.bounds;
      int hits = 0;
      // Each comparison adds 0 or 1, so the expected 1 rules out both a missed symbol and a
      // duplicate area.
      for (const auto& area : areas) hits += Covered(area.rcSquare, k.x, k.y, k.w, k.h) >= 0.8;
      EXPECT_EQ(hits, 1) << seed;
    }
  }
  pagegen::Options text;
  text.seed = 4;
  text.codes = false;
  text.table = false;
  pagegen::Page page;
  std::string error;
  // An assertion rather than a skip: the loop above has already rendered pages, so a failure here
  // is a real error.
  ASSERT_TRUE(pagegen::Render(text, &page, &error)) << error;
  auto b = FromPage(page);
  Areas a(b.get(), nullptr);
  EXPECT_EQ(a.code, 1);
  EXPECT_EQ(a.r.uCount, 0u);
}
#endif

}  // namespace
