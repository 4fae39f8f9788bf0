// The advanced engine's text blocks against generated text pages with known
// lines, pictures and captions, and its graphic line stages on a picture.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fixtures.h"
#include "pagegen.h"
#include "vkipcore_autolines.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_candidates.h"
#include "vkipcore_zoning_components.h"
#include "vkipcore_zoning_lines.h"
#include "vkipcore_zoning_refine.h"

namespace {

using namespace vkip_zoning;

struct Area {
  int x0, y0, x1, y1;  // inclusive
  long Size() const { return static_cast<long>(x1 - x0 + 1) * (y1 - y0 + 1); }
};

Area Of(const pagegen::Box& b) { return {b.x, b.y, b.x + b.w - 1, b.y + b.h - 1}; }

long Overlap(const Area& a, const Area& b) {
  const int ix = std::min(a.x1, b.x1) - std::max(a.x0, b.x0) + 1;
  const int iy = std::min(a.y1, b.y1) - std::max(a.y0, b.y0) + 1;
  return ix > 0 && iy > 0 ? static_cast<long>(ix) * iy : 0;
}

double IoU(const Area& a, const Area& b) {
  const double i = static_cast<double>(Overlap(a, b));
  return i / (static_cast<double>(a.Size()) + static_cast<double>(b.Size()) - i);
}


// The page's text blocks: every stage from the component pass to the text
// blocks in the advanced engine's order (options text, graphics and tables,
// no ruled tables, check boxes or dotted lines on these pages).
struct Stages {
  std::vector<uint8_t> cells;
  PageGridContext context{};
  ZoningComponentPass pass{};
  ComponentBuckets store{};
  std::vector<ComponentGroup> groups;
  std::vector<TextLineRecord> lines;
  std::vector<ZoningComponent> blocks;
  int blockCount = 0;
  vkip::ScopedBlock<ZoneCandidate> graphics;
  bool graphicStages = true;  // the two stages that withdraw lines on graphics

  ~Stages() {
    ReleaseComponentBuckets(&store);
    FreeZoningComponentOutputs(&pass);
  }
  void Run(BitmapRecord* page) {
    const int W = page->pixelWidth, H = page->pixelHeight;
    cells.assign(static_cast<size_t>((W + 15) / 16) * ((H + 15) / 16), 0);
    PreparePageGridContext(&context, W, H, cells.data());
    ASSERT_EQ(CreateComponentBuckets(&store, W, H), VKIP_OK);
    ASSERT_EQ(BuildZoningComponents(page, &context, {}, &pass), VKIP_OK);
    ASSERT_EQ(FileTextSizedComponents(&store, pass.components, pass.count, 1, 1), VKIP_OK);
    ZoningComponent* c = pass.components;
    const int n = pass.count;
    const bool largeOrGraphic = pass.largeCount > 0 || pass.graphicCount > 0;
    if (largeOrGraphic) ClassifyLargeComponents(n, c, W, H, 0);
    int32_t rightBand = 0, leftBand = 0, uniform = 0;
    float rightEdge = 0, leftEdge = 0;
    ASSERT_GE(vkip::FindEdgeBands(page, 0, &store, &rightBand, &leftBand, &rightEdge, &leftEdge, &uniform), 0);
    int unused = 0;
    LinkComponentsAlongRows(&store, W, H, &unused);
    int bigCount = 0;
    if (largeOrGraphic) {
      PruneComponentLinks(c, n, W, H);
      bigCount = ClassifyBigComponents(c, n, W, H, 0);
    }
    ZoneCandidate* candidates = nullptr;
    int candidateCount = 0, tableCount = 0;
    ASSERT_EQ(BuildGraphicCandidates(c, n, nullptr, W, H, 0x2007, nullptr, 0, &tableCount, nullptr, nullptr,
                                     &candidates, &candidateCount),
              1);
    graphics.reset(candidates);
    int chains = 0, singles = 0;
    CountComponentGroups(page, c, n, &chains, &singles);
    groups.assign(static_cast<size_t>(std::max(chains + singles, 1)), ComponentGroup{});
    BuildComponentGroups(groups.data(), c, n);
    if (bigCount != 0) MarkGroupsOnGraphics(n, c, groups.data(), chains + singles, W, H);
    ASSERT_EQ(FileGroupedComponents(&store, c, n), VKIP_OK);
    LinkGroupsAlongRows(&store, W, H);
    KeepBestPredecessor(groups.data(), chains + singles);
    int multi = 0, single = 0;
    SummarizeTextLines(groups.data(), chains + singles, &multi, &single);
    lines.assign(static_cast<size_t>(std::max(multi + single, 1)), TextLineRecord{});
    lines.resize(static_cast<size_t>(multi + single));
    const int largest = BuildTextLines(lines.data(), groups.data(), chains + singles);
    ASSERT_EQ(FileComponentsByLineTop(&store, c, n), VKIP_OK);
    TextLineRecord* extra = nullptr;
    int largestOut = 0;
    const int added = MergeTextLines(&store, W, H, largest, &extra, &largestOut);
    if (added > 0) lines.insert(lines.end(), extra, extra + added);
    VK_FREE(extra);
    for (TextLineRecord& l : lines)
      if (l.firstGroup) l.firstGroup->line = &l;
    const int count = static_cast<int>(lines.size());
    if (bigCount != 0) {
      if (FileLinesByTop(&store, lines.data(), count) == VKIP_OK) LinkLinesVertically(&store, W, H);
      MarkLinesInBigComponents(n, c, lines.data(), count);
      MeasureLineDistances(lines.data(), count);
    }
    int weight = 0;
    const int hA = AverageLineHeight(lines.data(), count, &weight);
    if ((W < 3000 && H < 3000) || page->dpiX < 300) MergeSideBySideLines(W, lines.data(), count, rightBand, leftBand);
    if (bigCount != 0 && graphicStages) {
      DropLinesOnGraphics(page, n, c, lines.data(), count, W, H, hA, weight, 0);
      DropLinesInsideGraphics(n, c, lines.data(), count, W, H);
    }
    int shorts = 0, longs = 0;
    TrimEdgeLines(lines.data(), count, W, H, hA, &shorts, &longs);
    TextBlockInputs in{};
    in.w = W;
    in.h = H;
    in.averageHeight = hA;
    in.trimFlag = shorts > 500 && shorts > 10 * longs ? 1 : 0;
    in.rightEdge = rightBand;
    in.leftEdge = leftBand;
    in.rightFraction = rightEdge;
    in.leftFraction = leftEdge;
    in.dithered = pass.preFiltered;
    in.store = &store;
    in.uniform = uniform;
    in.tables = 1;
    in.candidates = graphics.get();
    in.candidateCount = candidateCount;
    blocks.assign(static_cast<size_t>(std::max(count, 1)), ZoningComponent{});
    TextBlockMeasures m{};
    BuildTextBlocks(lines.data(), count, blocks.data(), in, &m);
    blockCount = m.blockCount;
  }
};

struct Score {
  int pages = 0, pagesCovered = 0, truth = 0, truthCovered = 0;
  double iouSum = 0;
  int kept = 0, keptInOne = 0, blocks = 0, blocksOnPictures = 0;
  int captions = 0, captionsKept = 0, captionsInOne = 0;
};

// Share of a box that the union of the blocks covers.
double UnionCover(const std::vector<Area>& blocks, const Area& a) {
  const int w = a.x1 - a.x0 + 1;
  std::vector<uint8_t> mask(static_cast<size_t>(a.Size()), 0);
  for (const Area& z : blocks)
    for (int y = std::max(z.y0, a.y0); y <= std::min(z.y1, a.y1); ++y)
      for (int x = std::max(z.x0, a.x0); x <= std::min(z.x1, a.x1); ++x)
        mask[static_cast<size_t>(y - a.y0) * w + (x - a.x0)] = 1;
  long n = 0;
  for (uint8_t m : mask) n += m;
  return static_cast<double>(n) / static_cast<double>(a.Size());
}

// The blocks are one per kept line, grown by margins on three sides. A true
// line is covered when exactly one block holds 90 % of its ink box (the mean
// IoU of line and block is printed), a page when all its lines are. A kept
// line lies inside a block that holds all of it. A block lies on a picture
// when more than 2 % of it does. A caption (the across line right under a
// picture) is kept when the blocks cover 90 % of it.
void ScorePage(const pagegen::TextPageOptions& options, Score* s) {
  pagegen::Page page;
  std::string error;
  ASSERT_TRUE(pagegen::RenderTextPage(options, &page, &error)) << error;
  auto bitmap = vkiptest::MakeBitmap(page.width, page.height, 8, [&](int x, int y) -> uint64_t {
    return page.clean[static_cast<size_t>(y) * page.width + x] < 128 ? 0 : 255;
  });
  Stages st;
  st.Run(bitmap.get());
  if (testing::Test::HasFatalFailure()) return;
  std::vector<Area> text;
  for (int i = 0; i < st.blockCount; ++i) {
    const ZoningComponent& b = st.blocks[static_cast<size_t>(i)];
    text.push_back({b.left, b.top, b.right, b.bottom});
  }
  auto holders = [&](const Area& a, double* best) {
    int n = 0;
    for (const Area& z : text)
      if (Overlap(z, a) >= 0.9 * a.Size()) {
        ++n;
        *best = std::max(*best, IoU(z, a));
      }
    return n;
  };
  bool all = true;
  for (const pagegen::TextLine& l : page.lines) {
    double best = 0;
    const bool one = holders(Of(l.where.box), &best) == 1;
    s->iouSum += best;
    ++s->truth;
    s->truthCovered += one;
    all = all && one;
  }
  ++s->pages;
  s->pagesCovered += all;
  for (const TextLineRecord& l : st.lines) {
    if (l.isAbsorbed) continue;
    const Area a{l.left, l.top, l.right, l.bottom};
    int n = 0;
    for (const Area& z : text) n += Overlap(z, a) == a.Size();
    ++s->kept;
    s->keptInOne += n == 1;
  }
  for (const Area& z : text) {
    bool on = false;
    for (const pagegen::Placed& p : page.pictures) on = on || Overlap(z, Of(p.box)) > 0.02 * z.Size();
    ++s->blocks;
    s->blocksOnPictures += on;
  }
  for (const pagegen::Placed& p : page.pictures) {
    const Area pic = Of(p.box);
    for (const pagegen::TextLine& l : page.lines) {
      const Area a = Of(l.where.box);
      if (l.column != -1 || a.y0 < pic.y1 - 2 || a.y0 > pic.y1 + 200 || a.x0 < pic.x0 - 2 || a.x0 > pic.x1) continue;
      double best = 0;
      ++s->captions;
      s->captionsKept += UnionCover(text, a) >= 0.9;
      s->captionsInOne += holders(a, &best) == 1;
    }
  }
}

void Print(const char* what, const Score& s) {
  std::printf("%s: pages with every line in one block %d / %d (lines %d / %d, mean IoU %.2f); kept lines inside"
              " one block %d / %d; blocks on pictures %d / %d; captions kept %d / %d (in one block %d)\n",
              what, s.pagesCovered, s.pages, s.truthCovered, s.truth, s.iouSum / std::max(s.truth, 1), s.keptInOne,
              s.kept, s.blocksOnPictures, s.blocks, s.captionsKept, s.captions, s.captionsInOne);
}

// Pages of one to three columns and of two columns with narrow gutters,
// mixed sizes and drop caps.
pagegen::TextPageOptions PageFor(std::uint32_t seed, bool picture, bool touchingCaption) {
  pagegen::TextPageOptions o = pagegen::RandomTextPageOptions(seed, 300);
  o.picture = picture;
  o.touchingCaption = picture && touchingCaption;
  if (seed % 3 == 0) {
    o.columns = 2;
    o.gutter = 12 + static_cast<int>(seed % 9);
    o.mixedSizes = true;
    o.dropCaps = true;
  }
  return o;
}

// The checks hold what the stages reach on their own: nearly every true line
// has one block, and most kept lines lie inside one block (lone marks such
// as dots and commas stay lines of their own inside a word line's margins).
// The specks of a dithered picture are left as lines here: the output stage
// deals with them once it judges the page.
TEST(TextBlockScore, GeneratedTextPages) {
  Score s;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) ScorePage(PageFor(seed, false, false), &s);
  Print("text pages", s);
  EXPECT_GT(s.truth, 0);
  EXPECT_GE(s.truthCovered, 0.95 * s.truth);
  EXPECT_GE(s.keptInOne, 0.8 * s.kept);
}

TEST(TextBlockScore, PicturesWithCaptions) {
  Score apart, touching;
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    ScorePage(PageFor(seed, true, false), &apart);
    ScorePage(PageFor(seed, true, true), &touching);
  }
  Print("pictures, captions apart", apart);
  Print("pictures, captions touching", touching);
  EXPECT_GT(apart.captions, 0);
  EXPECT_GE(apart.truthCovered, 0.95 * apart.truth);
  EXPECT_EQ(apart.captionsKept, apart.captions);
}

// A text page whose dithered picture is held together by a lattice of
// 2-pixel rules every 24 pixels: one big component with the picture's
// specks in its cells. Counts the live lines left inside the picture and
// those holding the caption, with or without the two graphic stages.
struct PictureLines {
  int inPicture = 0, caption = 0;
};
PictureLines LinesOnLatticePicture(std::uint32_t seed, bool graphicStages) {
  pagegen::Page page;
  std::string error;
  PictureLines out;
  EXPECT_TRUE(pagegen::RenderTextPage(PageFor(seed, true, false), &page, &error)) << error;
  if (page.pictures.empty()) return out;
  const Area pic = Of(page.pictures[0].box);
  auto bitmap = vkiptest::MakeBitmap(page.width, page.height, 8, [&](int x, int y) -> uint64_t {
    const bool inside = x >= pic.x0 && x <= pic.x1 && y >= pic.y0 && y <= pic.y1;
    if (inside && ((x - pic.x0) % 24 < 2 || (y - pic.y0) % 24 < 2 || x > pic.x1 - 2 || y > pic.y1 - 2)) return 0;
    return page.clean[static_cast<size_t>(y) * page.width + x] < 128 ? 0 : 255;
  });
  Stages st;
  st.graphicStages = graphicStages;
  st.Run(bitmap.get());
  Area caption{0, 0, -1, -1};
  for (const pagegen::TextLine& l : page.lines) {
    const Area a = Of(l.where.box);
    if (l.column == -1 && a.y0 >= pic.y1 && a.y0 <= pic.y1 + 200 && a.x0 >= pic.x0 - 2 && a.x0 <= pic.x1) caption = a;
  }
  for (const TextLineRecord& l : st.lines) {
    if (l.isAbsorbed) continue;
    const Area a{l.left, l.top, l.right, l.bottom};
    out.inPicture += Overlap(a, pic) == a.Size();
    out.caption += caption.x1 >= 0 && Overlap(a, caption) >= 0.5 * caption.Size();
  }
  return out;
}

// The two stages withdraw most of the lines inside the picture and keep its
// caption.
TEST(TextBlockScore, GraphicStagesOnADitheredPicture) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    const PictureLines before = LinesOnLatticePicture(seed, false), after = LinesOnLatticePicture(seed, true);
    std::printf("seed %u: live lines inside the picture %d, after the graphic stages %d; caption %d -> %d\n", seed,
                before.inPicture, after.inPicture, before.caption, after.caption);
    EXPECT_GT(before.inPicture, 100);
    EXPECT_LT(2 * after.inPicture, before.inPicture);
    EXPECT_EQ(before.caption, 1);
    EXPECT_EQ(after.caption, 1);
  }
}

}  // namespace
#endif
