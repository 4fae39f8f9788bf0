// Check-box and graphic candidates of generated pages, after the stages
// that run before them. Check boxes: a form with boxes in table cells and
// free boxes beside round letters (empty, ticked and filled), through the
// table-area pass on the table copy, the component pass and the filing of
// the components. Graphics: a dithered picture among word-like blobs.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <cstdlib>
#include <vector>

#include "fixtures.h"
#include "pagegen.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_candidates.h"
#include "vkipcore_zoning_cleanup.h"
#include "vkipcore_zoning_lines.h"

namespace {

using namespace vkip_zoning;

void Fill(std::vector<uint8_t>& g, int W, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) g[static_cast<size_t>(y) * W + x] = 0;
}

// A round letter: an elliptical ring of stroke 2 in [x, x + w) x [y, y + h).
void Ring(std::vector<uint8_t>& g, int W, int x, int y, int w, int h) {
  const double cx = x + (w - 1) / 2.0, cy = y + (h - 1) / 2.0, rx = w / 2.0, ry = h / 2.0;
  for (int yy = y; yy < y + h; ++yy)
    for (int xx = x; xx < x + w; ++xx) {
      const double dx = (xx - cx) / rx, dy = (yy - cy) / ry, d = dx * dx + dy * dy;
      const double ix = (xx - cx) / (rx - 2), iy = (yy - cy) / (ry - 2);
      if (d <= 1.0 && ix * ix + iy * iy >= 1.0) g[static_cast<size_t>(yy) * W + xx] = 0;
    }
}

bool Within(const RECT& r, const pagegen::Box& b, int tolerance) {
  return std::abs(r.left - b.x) <= tolerance && std::abs(r.top - b.y) <= tolerance &&
         std::abs(r.right - (b.x + b.w)) <= tolerance && std::abs(r.bottom - (b.y + b.h)) <= tolerance;
}

TEST(CheckBoxScore, GeneratedFormBoxesInCellsAndFree) {
  pagegen::LeaderPageOptions o;
  o.seed = 11;
  o.leaders = 0;
  o.verticalLeaders = 0;
  pagegen::LeaderPage page;
  pagegen::RenderLeaderPage(o, &page);
  ASSERT_EQ(page.checkBoxes.size(), 12u);
  const int W = page.width, H = page.height;
  // Eight free boxes below the table, each followed by round letters.
  std::vector<pagegen::Box> truth = page.checkBoxes;
  const int y = page.table.y + page.table.h + 80;
  for (int k = 0; k < 8; ++k) {
    const int side = 22 + k % 4, bx = 100 + 130 * k, state = k % 3;
    Fill(page.grey, W, bx, y, bx + side + 1, y + 2);
    Fill(page.grey, W, bx, y + side - 1, bx + side + 1, y + side + 1);
    Fill(page.grey, W, bx, y, bx + 2, y + side + 1);
    Fill(page.grey, W, bx + side - 1, y, bx + side + 1, y + side + 1);
    if (state == 1)
      for (int d = 6; d < side - 6; ++d) Fill(page.grey, W, bx + d, y + d, bx + d + 2, y + d + 1);
    if (state == 2) Fill(page.grey, W, bx + 2, y + 2, bx + side - 1, y + side - 1);
    truth.push_back(pagegen::Box{bx, y, side, side});
    Ring(page.grey, W, bx + side + 20, y + 4, 14, 16);
    Ring(page.grey, W, bx + side + 40, y + 2, 16, 20);
  }
  ASSERT_EQ(truth.size(), 20u);

  // The working page without the table's rules (the line remover's work);
  // the table copy is the same page here.
  const pagegen::Box t = page.table;
  auto pixel = [&](int x, int yy) -> uint64_t {
    const bool rule = x >= t.x && x < t.x + t.w && yy >= t.y && yy < t.y + t.h &&
                      ((x - t.x) % 260 < 2 || (yy - t.y) % 64 < 2);
    return rule ? 255 : page.grey[static_cast<size_t>(yy) * W + x];
  };
  auto work = vkiptest::MakeBitmap(W, H, 8, pixel);
  auto tableCopy = vkiptest::MakeBitmap(W, H, 8, pixel);

  int32_t word = -1, tableAreaCount = 0;
  CheckBoxRecord* tableArea = nullptr;
  CleanTableAreaBitmap(tableCopy.get(), &word, &tableArea, &tableAreaCount, nullptr, 0, 0, 0);

  std::vector<uint8_t> cells(static_cast<size_t>((W + 15) / 16) * ((H + 15) / 16), 0);
  PageGridContext ctx;
  PreparePageGridContext(&ctx, W, H, cells.data());
  ZoningComponentSwitches sw{};
  sw.checkBoxes = 1;
  ZoningComponentPass pass;
  ASSERT_EQ(BuildZoningComponents(work.get(), &ctx, sw, &pass), VKIP_OK);
  ComponentBuckets store{};
  ASSERT_EQ(CreateComponentBuckets(&store, W, H), VKIP_OK);
  ASSERT_EQ(FileTextSizedComponents(&store, pass.components, pass.count, 1, 1), VKIP_OK);

  const CheckBoxSources sources{tableArea, tableAreaCount, pass.checkBoxes, pass.checkBoxCount, nullptr, 0, nullptr, 0};
  RECT* boxes = nullptr;
  int count = 0;
  ASSERT_EQ(BuildCheckBoxCandidates(sources, &store, W, H, work.get(), tableCopy.get(), 1, 0x10000, &boxes, &count),
            VKIP_OK);
  std::vector<int> hits(truth.size(), 0);
  for (int i = 0; i < count; ++i) {
    int which = -1;
    for (size_t k = 0; k < truth.size(); ++k)
      if (Within(boxes[i], truth[k], 2)) which = static_cast<int>(k);
    EXPECT_GE(which, 0) << "not a box: " << boxes[i].left << "," << boxes[i].top << " " << boxes[i].right << ","
                        << boxes[i].bottom;
    if (which >= 0) ++hits[static_cast<size_t>(which)];
  }
  for (size_t k = 0; k < truth.size(); ++k) EXPECT_GE(hits[k], 1) << "box " << k << " missed";

  VK_FREE(boxes);
  VK_FREE(tableArea);
  ReleaseComponentBuckets(&store);
  FreeZoningComponentOutputs(&pass);
}

// A 600 x 400 picture, dithered with a 4 x 4 ordered matrix from mid to
// dark grey, among word-like blobs: the component pass and the large
// components' classification leave one graphic candidate over it.
TEST(GraphicScore, DitheredPictureIsOneCandidate) {
  const int W = 1700, H = 2200, px = 500, py = 700, pw = 600, ph = 400;
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<uint8_t> grey(static_cast<size_t>(W) * H, 255);
  for (int y = py; y < py + ph; ++y)
    for (int x = px; x < px + pw; ++x) {
      const int level = 6 + 6 * (x - px) / pw;  // 6..11 of 16 dark
      if (bayer[y % 4][x % 4] < level) grey[static_cast<size_t>(y) * W + x] = 0;
    }
  for (int line = 0; line < 12; ++line)
    for (int word = 0; word < 10; ++word)
      Fill(grey, W, 150 + 130 * word, 200 + 30 * line, 250 + 130 * word, 218 + 30 * line);
  auto page =
      vkiptest::MakeBitmap(W, H, 8, [&](int x, int y) -> uint64_t { return grey[static_cast<size_t>(y) * W + x]; });
  std::vector<uint8_t> cells(static_cast<size_t>((W + 15) / 16) * ((H + 15) / 16), 0);
  PageGridContext ctx;
  PreparePageGridContext(&ctx, W, H, cells.data());
  ZoningComponentPass pass;
  ASSERT_EQ(BuildZoningComponents(page.get(), &ctx, {}, &pass), VKIP_OK);
  if (pass.largeCount > 0 || pass.graphicCount > 0) ClassifyLargeComponents(pass.count, pass.components, W, H, 0);
  ZoneCandidate* graphics = nullptr;
  int n = 0;
  ASSERT_EQ(BuildGraphicCandidates(pass.components, pass.count, page.get(), W, H, 0x2, nullptr, 0, nullptr, nullptr,
                                   nullptr, &graphics, &n),
            VKIP_OK);
  ASSERT_EQ(n, 1);
  EXPECT_LE(std::abs(graphics[0].left - px), 2);
  EXPECT_LE(std::abs(graphics[0].top - py), 2);
  EXPECT_LE(std::abs(graphics[0].right - (px + pw - 1)), 2);
  EXPECT_LE(std::abs(graphics[0].bottom - (py + ph - 1)), 2);
  VK_FREE(graphics);
  FreeZoningComponentOutputs(&pass);
}

}  // namespace
#endif
