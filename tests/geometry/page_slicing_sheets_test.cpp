// Page slicing on generated scanner sheets: cards, receipts and photos,
// each turned by up to 3 degrees, on a near-black or a grey bed. (A bed as
// light as the pieces cannot be told from them: the slicer takes grey 150
// and above for paper.)
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pagegen.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;

BitmapHolder SheetBitmap(const pagegen::ScannerSheet& s) {
  BitmapHolder b = vkiptest::MakeBitmap(s.width, s.height, 24);
  std::vector<uint8_t> row(static_cast<size_t>(b->rowStride));
  for (int y = 0; y < s.height; ++y) {
    std::memcpy(row.data(), &s.bgr[static_cast<size_t>(y) * s.width * 3], static_cast<size_t>(s.width) * 3);
    EXPECT_EQ(WriteImageRow(b.get(), row.data(), y, b->rowStride), VKIP_OK);
  }
  return b;
}

struct Slices {
  std::vector<RECT> rects;
  std::vector<BitmapHolder> bitmaps;
};

int VKAPI Keep(BitmapRecord* slice, RECT* rect, int32_t, void* user) {
  auto* s = static_cast<Slices*>(user);
  s->rects.push_back(*rect);
  if (slice) {
    s->bitmaps.emplace_back();
    std::memcpy(s->bitmaps.back().get(), slice, sizeof(BitmapRecord));
    VK_REGION_FREE(slice);
  }
  return 1;
}

RECT Bounds(const pagegen::SheetPiece& p) {
  return RECT{p.bounds.x, p.bounds.y, p.bounds.x + p.bounds.w, p.bounds.y + p.bounds.h};
}
// Within 8 pixels: one pixel of the slicer's 540-pixel working copy is
// 6.5 pixels of an A4 sheet at 300 dpi, and the truth's bounds take in the
// faint anti-aliased edge.
constexpr int kTolerance = 8;
bool Contains(const RECT& o, const RECT& i) {
  return o.left <= i.left + kTolerance && o.top <= i.top + kTolerance && o.right >= i.right - kTolerance &&
         o.bottom >= i.bottom - kTolerance;
}
bool Overlap(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) + kTolerance < std::min(a.right, b.right) &&
         std::max(a.top, b.top) + kTolerance < std::min(a.bottom, b.bottom);
}

// The score of one sheet's slices against its pieces (rectangles in sheet
// pixels): one slice per piece, no slice reaching into another piece, and
// the slack: the largest margin of the slice round its piece on any side,
// in per cent of the piece's side along it.
struct Score {
  int pieces = 0, held = 0, intruding = 0, slices = 0;
  std::vector<double> slack;
  std::string notes;
};

void ScoreSheet(const std::vector<RECT>& pieces, const std::vector<RECT>& slices, Score* s, uint32_t seed) {
  s->pieces += static_cast<int>(pieces.size());
  s->slices += static_cast<int>(slices.size());
  for (size_t k = 0; k < pieces.size(); ++k) {
    const RECT& p = pieces[k];
    int holders = 0;
    for (const RECT& r : slices) {
      if (!Contains(r, p)) continue;
      ++holders;
      const double w = p.right - p.left, h = p.bottom - p.top;
      s->slack.push_back(100 * std::max({(p.left - r.left) / w, (r.right - p.right) / w, (p.top - r.top) / h,
                                         (r.bottom - p.bottom) / h}));
      for (size_t j = 0; j < pieces.size(); ++j)
        if (j != k && Overlap(r, pieces[j])) {
          ++s->intruding;
          s->notes += "sheet " + std::to_string(seed) + ": the slice of piece " + std::to_string(k) +
                      " reaches into piece " + std::to_string(j) + "\n";
        }
    }
    s->held += holders == 1;
    if (holders != 1)
      s->notes += "sheet " + std::to_string(seed) + " piece " + std::to_string(k) + ": in " + std::to_string(holders) +
                  " slices\n";
  }
}

TEST(PageSlicingSheets, TwentyGeneratedSheets) {
  Score score;
  int cropsChecked = 0, cropsEqual = 0;
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    pagegen::ScannerSheet sheet;
    pagegen::RenderScannerSheet(pagegen::RandomScannerSheetOptions(seed), &sheet);
    BitmapHolder page = SheetBitmap(sheet);
    std::vector<RECT> pieces;
    for (const auto& p : sheet.pieces) pieces.push_back(Bounds(p));
    // Each piece lies in its own grid cell: the truth never overlaps.
    for (size_t i = 0; i < pieces.size(); ++i)
      for (size_t j = i + 1; j < pieces.size(); ++j) ASSERT_FALSE(Overlap(pieces[i], pieces[j])) << seed;

    // Crops on every other sheet: each slice bitmap is the sheet's crop.
    const bool crop = seed % 2 == 0;
    SliceOptions o{VKIP_SLICE_OPTIONS_SIZE, 500, 0x000000, VKIP_SLICE_NO_DESKEW | (crop ? VKIP_SLICE_CROP : 0u)};
    Slices got;
    ASSERT_EQ(V_SliceBitmap(page.get(), &o, nullptr, Keep, &got, 0), VKIP_OK) << seed;
    ScoreSheet(pieces, got.rects, &score, seed);
    if (crop) {
      ASSERT_EQ(got.bitmaps.size(), got.rects.size());
      for (size_t i = 0; i < got.rects.size(); ++i) {
        const RECT& r = got.rects[i];
        BitmapHolder expected;
        ASSERT_EQ(CropImageCopy(expected.get(), page.get(), VKIP_BITMAP_RECORD_SIZE, r.left, r.top, r.right - r.left,
                                r.bottom - r.top),
                  VKIP_OK);
        ++cropsChecked;
        cropsEqual += vkiptest::ComparePixels(*got.bitmaps[i], *expected).same();
      }
    }
  }
  std::sort(score.slack.begin(), score.slack.end());
  const auto within = [&](double limit) {
    return std::count_if(score.slack.begin(), score.slack.end(), [&](double v) { return v <= limit; });
  };
  std::printf("%d pieces: %d in one slice; %d slices; %d slices into another piece\n", score.pieces, score.held,
              score.slices, score.intruding);
  if (!score.slack.empty())
    std::printf("slack: median %.1f %%, largest %.1f %%; %ld within 5 %%, %ld within 25 %%\n",
                score.slack[score.slack.size() / 2], score.slack.back(), static_cast<long>(within(5)),
                static_cast<long>(within(25)));
  std::printf("%s", score.notes.c_str());
  EXPECT_EQ(score.held, score.pieces);
  EXPECT_EQ(score.slices, score.pieces);
  EXPECT_EQ(score.intruding, 0);
  EXPECT_EQ(cropsEqual, cropsChecked);
}

}  // namespace
#endif
