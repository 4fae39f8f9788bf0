// Dotted and dashed leaders of generated contents pages and forms against
// the engine's search after the component pass.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fixtures.h"
#include "pagegen.h"
#include "vkipcore_zoning_cleanup.h"

namespace {

using namespace vkip_zoning;

// Only the centre of b counts, with all four edges of r included, so a rectangle a pixel larger or
// smaller than the drawn box still matches. Halves round down: x 10 and w 5 give a centre column
// of 12.
bool Holds(const RECT& r, const pagegen::Box& b) {
  const int cx = b.x + b.w / 2, cy = b.y + b.h / 2;
  return cx >= r.left && cx <= r.right && cy >= r.top && cy <= r.bottom;
}

// The leader whose dots are exactly the group's rectangles, in order, or -1.
int MatchingLeader(const RectListZoneData& g, const std::vector<pagegen::Leader>& leaders) {
  for (size_t k = 0; k < leaders.size(); ++k) {
    const auto& dots = leaders[k].dots;
    // A group with one dot too many or too few matches no leader at all and ends up among the
    // false groups; _value 1 has to go with a vertical leader.
    if (static_cast<int>(dots.size()) != g._count || leaders[k].vertical != (g._value == 1)) continue;
    bool all = true;
    for (int i = 0; i < g._count && all; ++i) all = Holds(g._rects[i], dots[static_cast<size_t>(i)]);
    if (all) return static_cast<int>(k);
  }
  return -1;
}

TEST(LeaderScore, GeneratedContentsPagesAndForms) {
  int truth = 0, reachable = 0, found = 0, foundReachable = 0, falseGroups = 0, unmarked = 0;
  const int pages = 20;
  for (int seed = 1; seed <= pages; ++seed) {
    pagegen::LeaderPage page;
    pagegen::RenderLeaderPage(pagegen::RandomLeaderPageOptions(static_cast<std::uint32_t>(seed)), &page);
    auto bitmap = vkiptest::MakeBitmap(page.width, page.height, 8, [&](int x, int y) -> uint64_t {
      return page.grey[static_cast<size_t>(y) * page.width + x];
    });
    // One byte per 16 x 16 cell, rounded up so that a partial cell at the right or bottom edge has
    // its own: a width of 17 needs 2 columns.
    std::vector<uint8_t> cells(static_cast<size_t>((page.width + 15) / 16) * ((page.height + 15) / 16), 0);
    PageGridContext ctx;
    PreparePageGridContext(&ctx, page.width, page.height, cells.data());
    ZoningComponentPass pass;
    ASSERT_EQ(BuildZoningComponents(bitmap.get(), &ctx, {}, &pass), VKIP_OK);
    RectListZoneData* groups = nullptr;
    int32_t groupCount = 0;
    RECT* dots = nullptr;
    int32_t dotCount = 0;
    ASSERT_EQ(FindDottedLineGroups(pass.components, pass.count, pass.speckCount, page.width, page.height, &groups,
                                   &groupCount, &dots, &dotCount),
              VKIP_OK);
    // The rows of a leader are searched only below 3 x the tallest speck's
    // height apart.
    int tallest = 0;
    for (int i = 0; i < pass.count; ++i)
      if (pass.components[i].isSpeck) tallest = std::max(tallest, pass.components[i].height);
    // Flags instead of a counter, so two groups that match the same leader count as one find.
    std::vector<bool> hit(page.leaders.size(), false);
    for (int g = 0; g < groupCount; ++g) {
      const int k = MatchingLeader(groups[g], page.leaders);
      if (k < 0) ++falseGroups;
      else hit[static_cast<size_t>(k)] = true;
    }
    for (size_t k = 0; k < page.leaders.size(); ++k) {
      const auto& l = page.leaders[k];
      // Short leaders are left out of the score, yet MatchingLeader still sees them, so a group on
      // one is not counted as false.
      if (l.dots.size() < 7) continue;
      ++truth;
      const pagegen::Box &a = l.dots[0], &b = l.dots[1];
      // The blank between the first two dots stands for the whole leader's spacing: dots 4 wide at
      // x 100 and 112 leave 112 - 100 - 4 = 8.
      const int gap = l.vertical ? b.y - a.y - a.h : b.x - a.x - a.w;
      // The limit is strict: with a tallest speck of 4, a gap of 11 is in reach and 12 is not. A
      // page without specks has nothing in reach.
      const bool inReach = gap < 3 * tallest;
      reachable += inReach;
      found += hit[k];
      foundReachable += hit[k] && inReach;
      // A missed leader already lowers the found counts; its dots must not be counted as unmarked
      // too.
      if (!hit[k]) continue;
      // Dots of a found leader are left out of the text stages.
      for (const pagegen::Box& d : l.dots) {
        bool marked = false;
        for (int i = 0; i < pass.count && !marked; ++i) {
          const ZoningComponent& c = pass.components[i];
          // Any excluded component around the dot's centre will do, so a dot that touches a
          // neighbour and shares its component still counts as marked.
          marked = c.excludeA && Holds(RECT{c.left, c.top, c.right, c.bottom}, d);
        }
        unmarked += !marked;
      }
    }
    FreeDottedLineGroups(groups, groupCount);
    VK_FREE(dots);
    FreeZoningComponentOutputs(&pass);
  }
  std::printf("leaders of 7+ dots: %d found of %d (%d of %d within 3 x the tallest speck); false groups %d on %d pages\n",
              found, truth, foundReachable, reachable, falseGroups, pages);
  // Without enough leaders in reach the share below would mean little: with none, 0 >= 0 would
  // pass.
  ASSERT_GT(reachable, 100);
  EXPECT_GE(foundReachable, 0.95 * reachable);
  EXPECT_LE(falseGroups, pages / 10);
  EXPECT_EQ(unmarked, 0);
}

TEST(LeaderScore, GeneratedFormCheckBoxesInCells) {
  pagegen::LeaderPageOptions o;
  o.seed = 7;
  o.leaders = 0;
  o.verticalLeaders = 0;
  pagegen::LeaderPage page;
  pagegen::RenderLeaderPage(o, &page);
  ASSERT_EQ(page.checkBoxes.size(), 12u);
  // The table-area copy: the table's rules erased.
  const pagegen::Box t = page.table;
  auto bitmap = vkiptest::MakeBitmap(page.width, page.height, 8, [&](int x, int y) -> uint64_t {
    // The rules are 2 pixels thick, every 260 columns and 64 rows from the table's corner: offsets
    // 260 and 261 are erased, 262 is kept. The bounds come first, which keeps the remainders from
    // going negative.
    const bool rule = x >= t.x && x < t.x + t.w && y >= t.y && y < t.y + t.h &&
                      ((x - t.x) % 260 < 2 || (y - t.y) % 64 < 2);
    return rule ? 255 : page.grey[static_cast<size_t>(y) * page.width + x];
  });
  // Starting at -1 shows that the 0 expected below was written by the call.
  int32_t word = -1, count = 0;
  CheckBoxRecord* boxes = nullptr;
  CleanTableAreaBitmap(bitmap.get(), &word, &boxes, &count, nullptr, 0, 0, 0);
  EXPECT_EQ(word, 0);
  ASSERT_EQ(count, 12);
  // The total of 12 alone would also pass with one check box reported twice and another missed,
  // hence a tally per box.
  std::vector<int> hits(12, 0);
  for (int i = 0; i < count; ++i) {
    const RECT r{boxes[i].left, boxes[i].top, boxes[i].right, boxes[i].bottom};
    int which = -1;
    for (size_t k = 0; k < page.checkBoxes.size(); ++k)
      if (Holds(r, page.checkBoxes[k])) which = static_cast<int>(k);
    ASSERT_GE(which, 0) << "a box from cell text";
    ++hits[static_cast<size_t>(which)];
  }
  for (int k = 0; k < 12; ++k) EXPECT_EQ(hits[static_cast<size_t>(k)], 1) << k;
  VK_FREE(boxes);
}

}  // namespace
#endif
