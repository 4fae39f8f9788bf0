// The tile threshold solver: the three-peak level correction, block and
// region corrections, and the propagation of trusted levels.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "binarize/autobinarize_solver.cpp"

namespace {

using Hist = std::vector<uint32_t>;

Hist Bins(std::initializer_list<std::pair<int, uint32_t>> bins) {
  Hist h(256, 0);
  for (const auto& [v, c] : bins) h[v] = c;
  return h;
}

int Otsu(const Hist& h) {
  int32_t level = 0;
  OtsuLevelFromHistogram(h.data(), &level, nullptr);
  return level;
}

// A grid of tiles with default boxes (no block, no region).
struct Grid {
  int n;
  std::vector<Hist> hist;
  std::vector<TileBox> boxes;
  explicit Grid(int n_) : n(n_), hist(n_ * n_, Hist(256, 0)), boxes(n_ * n_) {
    PresetTileBoxes(boxes.data(), n * n);
    for (auto& b : boxes) b.blockLevel = -1;
  }
  std::vector<int32_t> Solve(int global, int peak = 0, const RegionRecord* records = nullptr) {
    std::vector<uint32_t*> ptrs;
    for (auto& h : hist) ptrs.push_back(h.data());
    std::vector<int32_t> map(n * n, -99), levels(n * n, 0);
    EXPECT_EQ(ComputeTileThresholds(ptrs.data(), n, map.data(), global, levels.data(), peak,
                                    boxes.data(), records),
              1);
    return map;
  }
};

TEST(TileSolverPeaks, ThreePeakCorrectionTable) {
  const Hist three = Bins({{20, 300}, {120, 100}, {220, 100}});
  Hist plateau = Bins({{20, 300}, {220, 100}});
  for (int v = 100; v <= 103; ++v) plateau[v] = 100;  // becomes one peak at 102
  // 120 and 145 are 25 bins apart: the smaller count goes, on a tie the higher bin.
  const Hist merged = Bins({{20, 300}, {120, 90}, {145, 100}, {220, 50}});
  const Hist tie = Bins({{20, 300}, {120, 100}, {145, 100}, {220, 50}});
  const Hist faint = Bins({{20, 300}, {120, 5}, {220, 5}});
  struct Case {
    const char* name;
    const Hist* h;
    int level, global, expected;
  } cases[] = {
      {"between the first two peaks", &three, 60, 140, 140},
      {"darkest peak above the global level", &three, 60, 10, 60},
      {"level above the second peak", &three, 131, 140, 131},
      {"level above the global level", &three, 60, 50, 60},
      {"plateau middle 102: 111 < 112", &plateau, 111, 140, 140},
      {"plateau middle 102: 112 stays", &plateau, 112, 140, 112},
      {"smaller of two close peaks dropped", &merged, 135, 200, 200},
      {"higher bin dropped on a tie", &tie, 135, 200, 135},
      {"peaks under 10 counts dropped", &faint, 60, 140, 60},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PeakCorrectedLevel(c.h->data(), c.level, c.global), c.expected) << c.name;
}

TEST(TileSolverPeaks, PeakSwitchReachesTheTileLevel) {
  Grid on(1), off(1);
  on.hist[0] = off.hist[0] = Bins({{20, 300}, {120, 100}, {220, 100}});
  const int level = Otsu(on.hist[0]);
  ASSERT_GE(level, 30);
  ASSERT_LT(level, 130);
  EXPECT_EQ(on.Solve(140, 1)[0], 140);
  EXPECT_EQ(off.Solve(140, 0)[0], level);
}

TEST(TileSolverCorrections, DenseBlocksAndCharacterRegions) {
  // Background of the block at 150, its text at 200 (lighter) or darker.
  for (int lighter : {1, 0}) {
    Grid g(1);
    g.hist[0] = Bins({{150, 1000}, {200, 300}});
    ASSERT_GT(Otsu(g.hist[0]), 150);
    g.boxes[0].blockLevel = 150;
    g.boxes[0].blockTextLighter = lighter;
    const int t = g.Solve(128)[0];
    EXPECT_EQ(t, lighter ? 200 : 140);
  }

  // One character region over the tile.
  RegionRecord records[1] = {};
  struct Case {
    int darkLevel, expected;
  } cases[] = {{100, 115}, {210, 80}, {70, 80}};
  for (const Case& c : cases) {
    Grid g(1);
    g.hist[0] = Bins({{50, 100}, {142, 100}});
    ASSERT_EQ(Otsu(g.hist[0]), 80);
    records[0].darkLevel = static_cast<uint8_t>(c.darkLevel);
    g.boxes[0].regionCount = 1;
    g.boxes[0].regionIndex[0] = 0;
    EXPECT_EQ(g.Solve(128, 0, records)[0], c.expected) << c.darkLevel;
  }

  // Two regions: the bins from the darker level - 50 up to the lighter
  // level - 30 are taken out before the tile's level is found again.
  RegionRecord two[2] = {};
  two[0].darkLevel = 60;
  two[1].darkLevel = 180;
  Grid g(1);
  g.hist[0] = Bins({{40, 1000}, {90, 1000}, {150, 100}, {240, 300}});
  g.boxes[0].regionCount = 2;
  g.boxes[0].regionIndex[0] = 0;
  g.boxes[0].regionIndex[1] = 1;
  const Hist without = Bins({{150, 100}, {240, 300}});  // bins 10 .. 108 cleared
  ASSERT_NE(Otsu(g.hist[0]), Otsu(without));
  EXPECT_EQ(g.Solve(128, 0, two)[0], Otsu(without));
}

TEST(TileSolverPropagation, FlatTilesBorrowOrFallBackToTheGlobalLevel) {
  const Hist ink = Bins({{20, 100}, {200, 300}});
  const int inkLevel = Otsu(ink);
  const Hist paper = Bins({{200, 400}});

  Grid g(2);
  g.hist[0] = g.hist[1] = g.hist[2] = ink;
  g.hist[3] = paper;
  const std::vector<int32_t> m = g.Solve(128);
  EXPECT_EQ(m[0], inkLevel);
  EXPECT_EQ(m[3], inkLevel);

  Grid alone(1);
  alone.hist[0] = paper;
  EXPECT_EQ(alone.Solve(128)[0], 128);

  // A flat tile whose mean is far from every neighbour's class means keeps
  // looking for ten passes. The global level would turn it solid black:
  // without ink evidence it stays paper, its level just below its grey.
  Grid far(2);
  far.hist[0] = far.hist[1] = far.hist[2] = ink;
  far.hist[3] = Bins({{110, 400}});
  EXPECT_EQ(far.Solve(128)[3], 109);
  // Below the global level it takes that level as before.
  far.hist[3] = Bins({{150, 400}});
  EXPECT_EQ(far.Solve(128)[3], 128);
}

TEST(TileSolverPropagation, BlankTilesAlongAShadingStayPaper) {
  // Blank tiles darkening by 6 grey a tile away from a tile of light text:
  // the text tile's level, carried along, would fall inside their paper
  // from the tenth tile on; the global level inside all of them.
  const Hist text = Bins({{150, 100}, {230, 300}});
  Grid g(8);
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) g.hist[r * 8 + c] = Bins({{234 - 6 * (r + c), 400}});
  g.hist[0] = text;
  ASSERT_GT(Otsu(text), 234 - 6 * 14);  // the carried level reaches into the paper
  const std::vector<int32_t> m = g.Solve(240);
  for (int t = 1; t < 64; ++t) {
    const int grey = 234 - 6 * (t / 8 + t % 8);
    EXPECT_LT(m[t], grey) << "tile " << t;
  }
  // A blank tile next to the text tile keeps the text tile's level.
  EXPECT_EQ(m[1], Otsu(text));
  // Tiles that continue the ink of a dark block are ink.
  Grid block(3);
  for (auto& h : block.hist) h = Bins({{25, 400}});
  block.hist[0] = Bins({{25, 200}, {220, 200}});
  const std::vector<int32_t> b = block.Solve(128);
  for (int t = 1; t < 9; ++t) EXPECT_GE(b[t], 25) << "tile " << t;
}

TEST(TileSolverClasses, NoisyBlankPaperIsNoInkEvidence) {
  // Strong noise on blank paper: one broad population that Otsu would
  // split in its middle. Its two halves lie closer than three deviations,
  // so the tile is flat and takes a level below its paper instead.
  Hist noise(256, 0);
  for (int v = 150; v <= 250; ++v) noise[v] = static_cast<uint32_t>(400.0 * std::exp(-(v - 200) * (v - 200) / 512.0)) + 1;
  const Hist text = Bins({{30, 100}, {200, 300}});
  Grid g(2);
  g.hist[0] = text;
  g.hist[1] = g.hist[2] = g.hist[3] = noise;
  const std::vector<int32_t> m = g.Solve(128);
  EXPECT_EQ(m[0], Otsu(text));
  for (int t = 1; t < 4; ++t) EXPECT_LT(m[t], 150) << "tile " << t;
  // Faint text on noisy paper is still two populations and keeps its level.
  Hist faint(256, 0);
  for (int v = 0; v < 256; ++v)
    faint[v] = static_cast<uint32_t>(60.0 * std::exp(-(v - 120) * (v - 120) / 32.0) +
                                     400.0 * std::exp(-(v - 200) * (v - 200) / 32.0));
  g.hist[1] = faint;
  EXPECT_EQ(g.Solve(128)[1], Otsu(faint));
}

TEST(TileSolverClasses, ClassesLighterThanThePageLevelAreBackground) {
  // Bleed-through of the back page: a tile of paper at 245 with a second
  // population at 176, lighter than the page's level, beside a tile of
  // text on the same paper. The tile is background and takes the text
  // tile's level, so the bleed-through stays paper.
  const Hist text = Bins({{20, 100}, {245, 300}});
  const Hist bleed = Bins({{176, 80}, {245, 320}});
  Grid g(2);
  g.hist[0] = text;
  g.hist[1] = g.hist[2] = g.hist[3] = bleed;
  const std::vector<int32_t> m = g.Solve(128);
  for (int t = 1; t < 4; ++t) {
    EXPECT_LT(m[t], 176) << "tile " << t;
    EXPECT_EQ(m[t], Otsu(text)) << "tile " << t;
  }
  // The same population darker than the page's level is ink.
  EXPECT_EQ(g.Solve(190)[1], Otsu(bleed));

  // A character region listed over every tile (its box grazes the bleed
  // tiles) is no evidence for a level inside the bleed tiles' paper: they
  // stay background, while the text tile keeps its own level.
  RegionRecord records[1] = {};
  records[0].darkLevel = 20;
  for (auto& b : g.boxes) {
    b.regionCount = 1;
    b.regionIndex[0] = 0;
  }
  const std::vector<int32_t> r = g.Solve(128, 0, records);
  EXPECT_EQ(r[0], Otsu(text));
  for (int t = 1; t < 4; ++t) EXPECT_EQ(r[t], Otsu(text)) << "tile " << t;
}

TEST(TileSolverPropagation, NeighboursDoNotWrapAcrossTheGrid) {
  // N = 10: tile 10 (row 1, column 0) sits right after tile 9 (row 0,
  // column 9) but may not use it; tile 19 (below tile 9) may.
  const Hist ink = Bins({{20, 100}, {200, 300}});
  Grid g(10);
  g.hist[9] = ink;
  g.hist[10] = g.hist[19] = Bins({{200, 400}});
  const std::vector<int32_t> m = g.Solve(128);
  EXPECT_EQ(m[19], Otsu(ink));
  EXPECT_EQ(m[10], 128);
}

TEST(TileSolver, MemoryFailureReturnsZero) {
  Grid g(2);
  std::vector<uint32_t*> ptrs;
  for (auto& h : g.hist) ptrs.push_back(h.data());
  std::vector<int32_t> map(4), levels(4);
  const long live = VkbLiveAllocations();
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 1);
  EXPECT_EQ(ComputeTileThresholds(ptrs.data(), 2, map.data(), 128, levels.data(), 0, g.boxes.data(), nullptr), 0);
  VkbFaultInjectAt(VKB_FAULT_ALLOC, 0);
  EXPECT_EQ(VkbLiveAllocations(), live);
}

}  // namespace
