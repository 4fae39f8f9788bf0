// The advanced engine's first text lines against generated text pages with
// known lines: the component pass, the bucket store, groups and lines.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "fixtures.h"
#include "pagegen.h"
#include "vkipcore_frame.h"
#include "vkipcore_zoning_lines.h"

namespace {

using namespace vkip_zoning;

// Words as the grouping stage hands them on (a stand-in for that stage):
// text components that overlap vertically and stand closer than 0.4 of the
// taller one's height form one group, headed by its leftmost component.
void GroupWords(ZoningComponent* c, int n) {
  std::vector<int> order;
  for (int i = 0; i < n; ++i)
    if (!c[i].isSmall && !c[i].isLarge && !c[i].isGraphic && c[i].textClass != 0) order.push_back(i);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return c[a].left < c[b].left; });
  std::vector<int> parent(static_cast<size_t>(n));
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  };
  for (size_t a = 0; a < order.size(); ++a) {
    const ZoningComponent& p = c[order[a]];
    for (size_t b = a + 1; b < order.size(); ++b) {
      const ZoningComponent& q = c[order[b]];
      const int gap = static_cast<int>(0.4f * std::max(p.height, q.height));
      if (q.left > p.right + gap + 60) break;
      const int ov = std::min(p.bottom, q.bottom) - std::max(p.top, q.top);
      if (q.left - p.right > gap || ov < 0.5f * std::min(p.height, q.height)) continue;
      parent[find(order[b])] = find(order[a]);
    }
  }
  std::vector<int> head(static_cast<size_t>(n), -1);
  for (int i : order) {
    const int r = find(i);
    int& h = head[r];
    if (h < 0 || c[i].left < c[h].left) h = i;
  }
  for (int i : order) {
    ZoningComponent& g = c[head[find(i)]];
    if (g.groupComponentCount == 0) {
      g.groupLeft = c[i].left;
      g.groupTop = c[i].top;
      g.groupRight = c[i].right;
      g.groupBottom = c[i].bottom;
    }
    g.groupLeft = std::min(g.groupLeft, c[i].left);
    g.groupTop = std::min(g.groupTop, c[i].top);
    g.groupRight = std::max(g.groupRight, c[i].right);
    g.groupBottom = std::max(g.groupBottom, c[i].bottom);
    g.groupComponentCount += 1;
    g.groupInk += c[i].inkCount;
    g.groupArea += c[i].boxArea;
  }
  for (int i : order)
    if (head[find(i)] == i) c[i].groupKind = c[i].groupComponentCount > 1 ? 1 : 2;
}

double IoU(const RECT& r, const pagegen::Box& b) {
  // The component rectangles are corner boxes: rows top + 1 .. bottom,
  // columns left .. right - 1.
  const int x0 = r.left, y0 = r.top + 1, x1 = r.right - 1, y1 = r.bottom;
  const int ix = std::min(x1, b.x + b.w - 1) - std::max(x0, b.x) + 1;
  const int iy = std::min(y1, b.y + b.h - 1) - std::max(y0, b.y) + 1;
  if (ix <= 0 || iy <= 0) return 0;
  const double i = static_cast<double>(ix) * iy;
  return i / (static_cast<double>(x1 - x0 + 1) * (y1 - y0 + 1) + static_cast<double>(b.w) * b.h - i);
}

double CoveredShare(const RECT& r, const pagegen::Box& b) {
  const int ix = std::min(r.right - 1, b.x + b.w - 1) - std::max<int>(r.left, b.x) + 1;
  const int iy = std::min<int>(r.bottom, b.y + b.h - 1) - std::max<int>(r.top + 1, b.y) + 1;
  if (ix <= 0 || iy <= 0) return 0;
  return static_cast<double>(ix) * iy / (static_cast<double>(b.w) * b.h);
}

struct Score {
  int truth = 0, matched = 0, spanning = 0, found = 0;
  int pieces = 0, absorbed = 0;
};

// Runs the stages up to the first text lines on each page (and the merge
// sweep with its splits when asked) and scores the lines of several groups
// against the true lines: a true line is matched when a line has an IoU of
// at least 0.7 with it; a line spans when it covers a quarter of two true
// lines.
void ScorePages(const std::vector<pagegen::TextPageOptions>& pages, bool merge, Score* score) {
  for (const pagegen::TextPageOptions& options : pages) {
    pagegen::Page page;
    std::string error;
    ASSERT_TRUE(pagegen::RenderTextPage(options, &page, &error)) << error;
    auto bitmap = vkiptest::MakeBitmap(page.width, page.height, 8, [&](int x, int y) -> uint64_t {
      return page.clean[static_cast<size_t>(y) * page.width + x] < 128 ? 0 : 255;
    });
    std::vector<uint8_t> cells(static_cast<size_t>((page.width + 15) / 16) * ((page.height + 15) / 16));
    PageGridContext ctx;
    PreparePageGridContext(&ctx, page.width, page.height, cells.data());
    ZoningComponentPass pass;
    ASSERT_EQ(BuildZoningComponents(bitmap.get(), &ctx, {}, &pass), VKIP_OK);
    ComponentBuckets store{};
    ASSERT_EQ(CreateComponentBuckets(&store, page.width, page.height), VKIP_OK);
    ASSERT_EQ(FileTextSizedComponents(&store, pass.components, pass.count, 1, 1), VKIP_OK);
    GroupWords(pass.components, pass.count);
    int heads = 0;
    for (int i = 0; i < pass.count; ++i) heads += pass.components[i].groupKind == 1 || pass.components[i].groupKind == 2;
    std::vector<ComponentGroup> groups(static_cast<size_t>(heads));
    BuildComponentGroups(groups.data(), pass.components, pass.count);
    ASSERT_EQ(FileGroupedComponents(&store, pass.components, pass.count), VKIP_OK);
    LinkGroupsAlongRows(&store, page.width, page.height);
    KeepBestPredecessor(groups.data(), heads);
    int multi = 0, single = 0;
    SummarizeTextLines(groups.data(), heads, &multi, &single);
    std::vector<TextLineRecord> lines(static_cast<size_t>(multi + single));
    const int largest = BuildTextLines(lines.data(), groups.data(), heads);
    ASSERT_EQ(FileComponentsByLineTop(&store, pass.components, pass.count), VKIP_OK);

    std::vector<RECT> multiLines;
    auto keep = [&](const TextLineRecord& l) {
      if (l.groupCount > 1 && l.isAbsorbed == 0) multiLines.push_back(RECT{l.left, l.top, l.right, l.bottom});
    };
    TextLineRecord* work = nullptr;
    int pieces = 0;
    if (merge) {
      int largestOut = 0;
      pieces = MergeTextLines(&store, page.width, page.height, largest, &work, &largestOut);
      ASSERT_NE(work, nullptr);
    }
    score->pieces += pieces;
    for (const TextLineRecord& l : lines) {
      score->absorbed += l.isAbsorbed != 0;
      keep(l);
    }
    for (int i = 0; i < pieces; ++i) keep(work[i]);
    VK_FREE(work);
    score->found += static_cast<int>(multiLines.size());
    for (const pagegen::TextLine& t : page.lines) {
      ++score->truth;
      bool hit = false;
      for (const RECT& r : multiLines) hit = hit || IoU(r, t.where.box) >= 0.7;
      score->matched += hit;
    }
    for (const RECT& r : multiLines) {
      int met = 0;
      for (const pagegen::TextLine& t : page.lines) met += CoveredShare(r, t.where.box) > 0.25;
      score->spanning += met > 1;
    }
    ReleaseComponentBuckets(&store);
    FreeZoningComponentOutputs(&pass);
  }
}

void Print(const char* what, const Score& s) {
  std::printf("%s: true lines matched by one multi-group line: %d / %d (%.1f %%); lines found %d, spanning two: %d;"
              " pieces %d, absorbed %d\n",
              what, s.matched, s.truth, 100.0 * s.matched / std::max(s.truth, 1), s.found, s.spanning, s.pieces,
              s.absorbed);
}

TEST(TextLineScore, GeneratedTextPages) {
  std::vector<pagegen::TextPageOptions> pages;
  for (std::uint32_t seed = 1; seed <= 20; ++seed) pages.push_back(pagegen::RandomTextPageOptions(seed, 300));
  Score score;
  ScorePages(pages, false, &score);
  Print("first lines", score);
  EXPECT_GT(score.truth, 0);
  EXPECT_GE(score.matched, 0.9 * score.truth);
  // Two lines at one height in neighbouring columns are linked when the
  // gutter is below three times the smaller line height (large type): the
  // line splitting stage cuts them later. Here they stay rare.
  EXPECT_LE(score.spanning, score.found / 100);
}

TEST(TextLineScore, NarrowGuttersBeforeAndAfterTheMergeSweep) {
  // Two-column pages with gutters of 12 to 20 pixels, lines of mixed type
  // sizes with superscripts, drop caps and captions touching the picture.
  std::vector<pagegen::TextPageOptions> pages;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    pagegen::TextPageOptions o = pagegen::RandomTextPageOptions(seed, 300);
    o.columns = 2;
    o.gutter = 12 + static_cast<int>(seed % 9);
    o.mixedSizes = true;
    o.dropCaps = true;
    o.touchingCaption = o.picture;
    pages.push_back(o);
  }
  Score before, after;
  ScorePages(pages, false, &before);
  ScorePages(pages, true, &after);
  Print("narrow gutters, first lines", before);
  Print("narrow gutters, after the merge sweep", after);
  EXPECT_GT(before.truth, 0);
  // The splits cut lines that run across the gutter.
  EXPECT_LE(after.spanning, before.spanning);
}

}  // namespace
#endif
