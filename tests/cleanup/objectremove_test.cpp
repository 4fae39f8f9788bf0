// Object cleanups of 1-bit pages: the objects the tracing engine offers
// against a brute-force labelling, dot removal, inverted-text removal, the
// outputs and answers, refusals and injected faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "cleanup_testing.h"
#include "corpus.h"
#include "harness.h"
#include "image_io.h"
#include "vkipcore.h"
#include "vkipcore_cleanup.h"

namespace {

using cleanuptest::DiffPicture;
using cleanuptest::Live;
using cleanuptest::MakePage;
using Grid = std::vector<std::vector<bool>>;

// Value initialisation clears the fields not set here, so a test may read _hRgn after the call as
// an output that began as null. The default limits equal the 1 x 1 to 2 x 2 range used without
// 0x20. A test that wants its own sizes to count must pass 0x20.
DotRemoveOptions Dots(uint32_t flags = 0, int minW = 1, int minH = 1, int maxW = 2, int maxH = 2) {
  DotRemoveOptions o{};
  o.recordSize = VKIP_DOT_REMOVE_OPTIONS_SIZE;
  o._uFlags = flags;
  o._iMinDotWidth = minW;
  o._iMinDotHeight = minH;
  o._iMaxDotWidth = maxW;
  o._iMaxDotHeight = maxH;
  return o;
}

// As with the dot options, the record starts zeroed and carries its size. The percent pair bounds
// the share of ink in the object's filled area, so a solid block is 100 and falls outside a
// maximum of 95.
InvertedTextOptions Inverted(uint32_t flags, int minW, int minH, int minPct, int maxPct) {
  InvertedTextOptions o{};
  o.recordSize = VKIP_INVERTED_TEXT_OPTIONS_SIZE;
  o._uFlags = flags;
  o._iMinInvertWidth = minW;
  o._iMinInvertHeight = minH;
  o._iMinBlackPercent = minPct;
  o._iMaxBlackPercent = maxPct;
  return o;
}

// One object as a callback saw it.
struct Object {
  // Half-open: right and bottom lie one past the last pixel, so a single pixel at (1,1) is {1, 1,
  // 2, 2}.
  RECT box;
  // Counts over the filled area: nonInk is the enclosed paper, ink includes things nested in a
  // hole. A 5 x 5 ring has 16 ink pixels; with a dot in its 3 x 3 hole that gives ink 17 and
  // nonInk 8.
  int nonInk, ink;
  // Orders by all six fields, so two lists holding the same objects sort into the same sequence
  // and can be compared index by index.
  bool operator<(const Object& o) const {
    return std::tie(box.top, box.left, box.right, box.bottom, nonInk, ink) <
           std::tie(o.box.top, o.box.left, o.box.right, o.box.bottom, o.nonInk, o.ink);
  }
  // Built on the ordering, so equality covers the two pixel counts as well as the box. A field
  // added to the struct but not to operator< would go uncompared.
  bool operator==(const Object& o) const { return !(*this < o) && !(o < *this); }
};

// Passed to Record as the user pointer. Use a fresh one for each call, because the length of seen
// selects the next answer.
struct Recorder {
  std::vector<Object> seen;
  std::vector<int> answers;  // answer for the n-th object (then 1)
  // Counts the callbacks that came with a region, which the tests ask for with 0x8.
  long regions = 0;
};

// The callback answers 1 to remove the object and 2 to keep it; another value ends the run and
// becomes the return value of the cleanup. The region passed in belongs to the callback, so it is
// deleted here, or each object would leak one GDI handle.
int VKAPI Record(HRGN region, RECT* box, int nonInk, int ink, void* user) {
  auto* r = static_cast<Recorder*>(user);
  // Taken before the push, so the first object gets answers[0]. Past the end of the list the
  // answer is 1, and an empty list therefore removes all that is offered.
  const size_t n = r->seen.size();
  r->seen.push_back({*box, nonInk, ink});
  if (region) {
    ++r->regions;
    DeleteObject(region);
  }
  return n < r->answers.size() ? r->answers[n] : 1;
}

// Brute force: every component (4- or 8-connected) with the pixels the
// outside cannot reach through the opposite connectivity inside its box;
// taken in the order of their first pixel, skipping those inside an area
// already taken, kept when their box lies in the limits.
std::vector<Object> BruteObjects(const Grid& ink, bool eight, int minW, int minH, int maxW, int maxH) {
  // Needs at least one row, with all rows equally long, since the width is read from row 0.
  const int h = static_cast<int>(ink.size()), w = static_cast<int>(ink[0].size());
  // -1 marks a pixel with no component yet; other values index comps.
  std::vector<std::vector<int>> label(h, std::vector<int>(w, -1));
  std::vector<std::vector<std::pair<int, int>>> comps;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The row by row scan makes the first entry of each component its topmost, then leftmost
      // pixel. The nesting test further down relies on that order.
      if (!ink[y][x] || label[y][x] >= 0) continue;
      const int id = static_cast<int>(comps.size());
      comps.emplace_back();
      // An explicit stack rather than recursion, so a component that fills the page cannot exhaust
      // the call stack.
      std::vector<std::pair<int, int>> stack{{y, x}};
      label[y][x] = id;
      while (!stack.empty()) {
        auto [cy, cx] = stack.back();
        stack.pop_back();
        comps[id].push_back({cy, cx});
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            // Skips the centre, and the four diagonal neighbours too when the labelling is
            // 4-connected.
            if ((dx == 0 && dy == 0) || (!eight && dx && dy)) continue;
            const int ny = cy + dy, nx = cx + dx;
            if (ny < 0 || nx < 0 || ny >= h || nx >= w || !ink[ny][nx] || label[ny][nx] >= 0) continue;
            // Labelled when pushed, not when popped; otherwise a pixel with several neighbours
            // could be pushed more than once and be counted twice in the component.
            label[ny][nx] = id;
            stack.push_back({ny, nx});
          }
      }
    }
  std::vector<std::vector<bool>> taken(h, std::vector<bool>(w));
  std::vector<Object> out;
  for (size_t id = 0; id < comps.size(); ++id) {
    const auto& c = comps[id];
    // One pixel decides for the whole component: it lies either wholly inside an area already
    // taken or wholly outside. An enclosing component has ink above anything it encloses, so the
    // scan found it first and it has been handled by now.
    if (taken[c[0].first][c[0].second]) continue;
    // Starts as an inverted box, so the first pixel sets all four sides.
    int l = w, t = h, r = -1, b = -1;
    for (auto [y, x] : c) {
      l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
    }
    const int bw = r - l + 1, bh = b - t + 1;
    // The limits are inclusive. A refused component leaves before anything is marked as taken, so
    // a dot inside an O that is too large is still offered as an object of its own.
    if (bw < minW || bw > maxW || bh < minH || bh > maxH) continue;
    // Outside flood over the box with a ring, through non-component cells.
    const int mw = bw + 2, mh = bh + 2;
    // 0 is a cell not reached, 1 the component, 2 the outside. Ink of other components stays 0, so
    // the flood passes through it and only position decides whether it belongs to the area.
    std::vector<int> m(static_cast<size_t>(mw * mh), 0);
    for (auto [y, x] : c) m[(y - t + 1) * mw + (x - l + 1)] = 1;
    // Cell 0 is a corner of the added ring, which is always free. The ring joins all sides of the
    // box, so one start reaches the whole outside even when the component touches each edge.
    std::vector<int> st{0};
    m[0] = 2;
    while (!st.empty()) {
      const int i = st.back();
      st.pop_back();
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          // The opposite connectivity: for 8-connected ink the flood may not step diagonally, or
          // it would leak into a hole between two pixels that touch only at a corner. For
          // 4-connected ink such a gap is open and the flood passes through it.
          if ((dx == 0 && dy == 0) || (eight && dx && dy)) continue;
          const int nx = i % mw + dx, ny = i / mw + dy;
          if (nx < 0 || ny < 0 || nx >= mw || ny >= mh || m[ny * mw + nx]) continue;
          m[ny * mw + nx] = 2;
          st.push_back(ny * mw + nx);
        }
    }
    // The inclusive sides become half-open here, to match the RECT a callback receives.
    Object o{{l, t, r + 1, b + 1}, 0, 0};
    for (int y = t; y <= b; ++y)
      for (int x = l; x <= r; ++x)
        if (m[(y - t + 1) * mw + (x - l + 1)] != 2) {
          // Marks the hole and nested ink along with the component, which is what keeps nested
          // components from being listed separately.
          taken[y][x] = true;
          (ink[y][x] ? o.ink : o.nonInk)++;
        }
    out.push_back(o);
  }
  return out;
}

Grid RandomGrid(std::mt19937& rng, int w, int h, int percent) {
  Grid g(h, std::vector<bool>(w));
  // Draws 0 to 99, so "less than percent" is true for exactly that many of the 100 values: 0 gives
  // an empty grid and 100 a full one.
  std::uniform_int_distribution<int> d(0, 99);
  for (auto& row : g)
    for (size_t x = 0; x < row.size(); ++x) row[x] = d(rng) < percent;
  return g;
}

TEST(ObjectTrace, OffersTheObjectsOfABruteForceLabelling) {
  // A fixed seed makes a failing round repeatable with the same standard library; the distribution
  // used by RandomGrid may yield other grids with another one.
  std::mt19937 rng(20261227);
  int pages = 0;
  for (int round = 0; round < 60; ++round) {
    // Both sides run from 4 to 64, so the wide limits of 64 x 64 can refuse nothing.
    const int w = 4 + static_cast<int>(rng() % 61), h = 4 + static_cast<int>(rng() % 61);
    // The ink share cycles through 20, 30, 40 and 50 percent, from scattered dots to large shapes
    // with holes.
    const Grid g = RandomGrid(rng, w, h, 20 + round % 4 * 10);
    for (bool eight : {false, true})
      for (bool whiteFirst : {false, true}) {
        // Wide limits, then tight ones that refuse objects enclosing others.
        for (auto lim : {std::array<int, 4>{1, 1, 64, 64}, std::array<int, 4>{2, 1, 5, 7}}) {
          auto page = MakePage(w, h, whiteFirst, [&](int x, int y) { return g[y][x]; });
          Recorder rec;
          // Answering 2 throughout keeps all objects, so the page must come back unchanged. A 64 x
          // 64 page has 4096 pixels, hence at most that many objects, and the list cannot run out
          // and fall back to 1.
          rec.answers.assign(10000, 2);
          // 0x20 makes the four limits count, 0x1000 selects 8-connected objects.
          DotRemoveOptions o = Dots(0x20 | (eight ? 0x1000 : 0), lim[0], lim[1], lim[2], lim[3]);
          ASSERT_EQ(V_DotRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
          auto want = BruteObjects(g, eight, lim[0], lim[1], lim[2], lim[3]);
          // Both lists are sorted, so this test checks which objects are offered and not in what
          // order.
          std::sort(want.begin(), want.end());
          std::sort(rec.seen.begin(), rec.seen.end());
          ASSERT_EQ(rec.seen.size(), want.size()) << "round " << round << " eight " << eight;
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_TRUE(rec.seen[i] == want[i]) << "round " << round << " object " << i << " at "
                                                << want[i].box.left << "," << want[i].box.top;
          EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return g[y][x]; }), "");
          ++pages;
        }
      }
  }
  // 60 rounds x 2 connectivities x 2 palette orders x 2 sets of limits, so the loops cannot
  // silently have skipped work.
  EXPECT_EQ(pages, 480);
}

// Small shapes: what the default limits take, holes, the L whose corner is
// its first pixel, diagonal neighbours.
TEST(ObjectTrace, ShapesAndConnectivity) {
  struct Case {
    const char* name;
    std::vector<const char*> rows;
    uint32_t flags;
    int minW, maxW;
    // Listed in any order, since both sides are sorted before the comparison. An empty list means
    // that nothing may be offered.
    std::vector<Object> want;
  };
  const Case cases[] = {
      {"single pixel", {"....", ".X..", "...."}, 0, 1, 2, {{{1, 1, 2, 2}, 0, 1}}},
      {"2 x 2 block", {"....", ".XX.", ".XX.", "...."}, 0, 1, 2, {{{1, 1, 3, 3}, 0, 4}}},
      {"3-pixel line", {".....", ".XXX.", "....."}, 0, 1, 2, {}},
      {"letter O with its hole", {"......", ".XXXX.", ".X..X.", ".X..X.", ".XXXX.", "......"}, 0x20, 1, 10,
       {{{1, 1, 5, 5}, 4, 12}}},
      {"O with a dot inside", {".......", ".XXXXX.", ".X...X.", ".X.X.X.", ".X...X.", ".XXXXX.", "......."},
       0x20, 1, 10, {{{1, 1, 6, 6}, 8, 17}}},
      {"L with its corner first", {"XXXX", "X...", "X...", "X..."}, 0x20, 1, 10, {{{0, 0, 4, 4}, 0, 7}}},
      {"diagonal pair, 4-connected", {"X..", ".X.", "..."}, 0, 1, 2, {{{0, 0, 1, 1}, 0, 1}, {{1, 1, 2, 2}, 0, 1}}},
      {"diagonal pair, 8-connected", {"X..", ".X.", "..."}, 0x1000, 1, 2, {{{0, 0, 2, 2}, 0, 2}}},
      {"objects on every edge", {"X...X", ".....", "X...X"}, 0, 1, 2,
       {{{0, 0, 1, 1}, 0, 1}, {{4, 0, 5, 1}, 0, 1}, {{0, 2, 1, 3}, 0, 1}, {{4, 2, 5, 3}, 0, 1}}},
  };
  for (const Case& c : cases)
    for (bool whiteFirst : {false, true}) {
      const int w = static_cast<int>(std::strlen(c.rows[0])), h = static_cast<int>(c.rows.size());
      auto ink = [&](int x, int y) { return c.rows[y][x] == 'X'; };
      auto page = MakePage(w, h, whiteFirst, ink);
      Recorder rec;
      // The height limit of 10 and the widths matter only in the rows with 0x20. In the others
      // they just have to form a valid range, because the call checks that even when it ignores
      // the sizes.
      DotRemoveOptions o = Dots(c.flags, c.minW, 1, c.maxW, 10);
      ASSERT_EQ(V_DotRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK) << c.name;
      auto want = c.want;
      std::sort(want.begin(), want.end());
      std::sort(rec.seen.begin(), rec.seen.end());
      EXPECT_EQ(rec.seen, want) << c.name << " white first " << whiteFirst;
      // What was offered and answered 1 is gone, hole and nested dot too.
      auto inside = [&](int x, int y) {
        // The box can stand in for the filled area because in these pictures no box contains ink
        // of an object that was not offered. A new case that breaks this needs a finer test.
        for (const Object& ob : want)
          if (x >= ob.box.left && x < ob.box.right && y >= ob.box.top && y < ob.box.bottom) return true;
        return false;
      };
      EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return ink(x, y) && !inside(x, y); }), "") << c.name;
    }
}

// Two objects that fit the default limits: a single pixel at (10,10) and a 2 x 2 block at (30,5).
bool Speck(int x, int y) { return (x == 10 && y == 10) || (x >= 30 && x < 32 && y >= 5 && y < 7); }
bool Wide(int x, int y) { return x >= 50 && x < 55 && y >= 20 && y < 22; }  // 5 x 2
bool Big(int x, int y) { return x >= 70 && x < 74 && y >= 30 && y < 34; }   // 4 x 4

TEST(DotRemove, SizeLimitsUnitsAndAnswers) {
  auto ink = [](int x, int y) { return Speck(x, y) || Wide(x, y) || Big(x, y); };
  struct Case {
    const char* name;
    DotRemoveOptions o;
    int dpi;
    int want;
    // The ink expected after the call; null means the page must be as it was, which is the rule
    // for the refused cases.
    cleanuptest::Ink after;
  };
  const Case cases[] = {
      // Without 0x20 only 1 x 1 to 2 x 2, whatever the fields say.
      {"default limits", Dots(0, 1, 1, 40, 40), 300, VKIP_OK, [](int x, int y) { return Wide(x, y) || Big(x, y); }},
      {"max below min, sizes unused", Dots(0, 5, 1, 4, 2), 300, VKIP_ERR_PARAM, nullptr},
      // 15 thousandths at 200 dpi is 3 pixels: the 5-wide bar and the 4 x 4 block stay.
      {"thousandths at 200 dpi", Dots(0x21, 1, 1, 15, 15), 200, VKIP_OK,
       [](int x, int y) { return Wide(x, y) || Big(x, y); }},
      {"pixels up to 5 x 2", Dots(0x20, 1, 1, 5, 2), 300, VKIP_OK, [](int x, int y) { return Big(x, y); }},
      {"thousandths without a resolution", Dots(0x21, 1, 1, 15, 15), 0, VKIP_ERR_PARAM, nullptr},
      // Without 0x20 the unit flag converts nothing, so no resolution is needed.
      {"unit flag alone", Dots(0x1), 0, VKIP_OK, [](int x, int y) { return Wide(x, y) || Big(x, y); }},
  };
  for (const Case& c : cases)
    for (bool whiteFirst : {false, true}) {
      auto page = MakePage(100, 50, whiteFirst, ink);
      // Set after the page is made, so that a case can take the resolution away with 0.
      page->dpiX = page->dpiY = c.dpi;
      // A copy, because the table is const and the call takes a pointer to options it may write
      // to.
      DotRemoveOptions o = c.o;
      // With no callback there is nobody to ask, so each object within the limits is removed.
      EXPECT_EQ(V_DotRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), c.want) << c.name;
      EXPECT_EQ(DiffPicture(page.get(), c.after ? c.after : cleanuptest::Ink(ink)), "") << c.name;
    }
}

// Pixels of a GDI region as a grid.
Grid RegionGrid(HRGN r, int w, int h) {
  // Asks GDI for each pixel, which compares the region by the area it covers and not by how it is
  // split into rectangles.
  Grid g(h, std::vector<bool>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) g[y][x] = PtInRegion(r, x, y) != 0;
  return g;
}

TEST(DotRemove, OutputRegionFollowsTheAnswersInEveryView) {
  auto ink = [](int x, int y) { return Speck(x, y) || Wide(x, y) || (x == 90 && y == 40); };
  const int w = 100, h = 50;
  for (int view : {1, 6, 3}) {
    // Taken before anything is created and compared after the inner block has closed, so the page
    // is already destroyed by then. The regions need deleting by hand, as no destructor does it.
    Live live;
    {
      // Find only, no callback: the page stays, the region has every dot.
      auto page = MakePage(w, h, false, ink, view);
      // 0x2 asks for the region, 0x10 only finds.
      DotRemoveOptions o = Dots(0x2 | 0x10);
      ASSERT_EQ(V_DotRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
      EXPECT_EQ(page->viewCode, view);
      EXPECT_EQ(DiffPicture(page.get(), ink), "");
      ASSERT_NE(o._hRgn, nullptr);
      // The 5 x 2 bar is left out on purpose: it exceeds the default limits and must not appear in
      // the region.
      Grid dots(h, std::vector<bool>(w));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) dots[y][x] = Speck(x, y) || (x == 90 && y == 40);
      EXPECT_EQ(RegionGrid(o._hRgn, w, h), dots) << "view " << view;
      cleanuptest::DeleteCallerRegion(o._hRgn);

      // The second object kept (2): out of the page change and the region;
      // the boxes the callback sees are the caller's.
      Recorder rec;
      // The kept dot is read back from seen[1] below, so the check holds whichever of the three
      // dots comes second.
      rec.answers = {1, 2, 1};
      // 0x8 has a region passed with each callback; Record counts and deletes them. The options
      // are built anew, which also drops the handle just deleted.
      o = Dots(0x2 | 0x8);
      ASSERT_EQ(V_DotRemoveBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
      ASSERT_EQ(rec.seen.size(), 3u);
      EXPECT_EQ(rec.regions, 3);
      const RECT kept = rec.seen[1].box;
      auto inKept = [&](int x, int y) { return x >= kept.left && x < kept.right && y >= kept.top && y < kept.bottom; };
      EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return Wide(x, y) || (ink(x, y) && inKept(x, y)); }), "")
          << "view " << view;
      Grid region = RegionGrid(o._hRgn, w, h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(region[y][x], ink(x, y) && !Wide(x, y) && !inKept(x, y)) << x << "," << y << " view " << view;
      cleanuptest::DeleteCallerRegion(o._hRgn);
    }
    EXPECT_TRUE(live.Same()) << "view " << view;
  }
}

TEST(DotRemove, AStopEndsTheRunWithItsAnswer) {
  auto ink = [](int x, int y) { return Speck(x, y) || (x == 90 && y == 40); };
  // Zero, a negative and a positive value, none of them 1 or 2: each must end the run and come
  // back unchanged.
  for (int stop : {0, -5, 7}) {
    auto page = MakePage(100, 50, false, ink);
    Recorder rec;
    rec.answers = {1, stop};
    DotRemoveOptions o = Dots(0x2);
    EXPECT_EQ(V_DotRemoveBitmap(page.get(), &o, Record, &rec, 0), stop);
    EXPECT_EQ(rec.seen.size(), 2u);
    // The first dot went, the one that stopped stays on the page but is in
    // the region; the third was never seen.
    const RECT first = rec.seen[0].box;
    auto inFirst = [&](int x, int y) { return x >= first.left && x < first.right && y >= first.top && y < first.bottom; };
    EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return ink(x, y) && !inFirst(x, y); }), "");
    ASSERT_NE(o._hRgn, nullptr);
    const RECT second = rec.seen[1].box;
    EXPECT_TRUE(PtInRegion(o._hRgn, second.left, second.top));
    EXPECT_TRUE(PtInRegion(o._hRgn, first.left, first.top));
    // This dot at row 40 lies below the others, so the test relies on objects being offered from
    // the top down.
    EXPECT_FALSE(PtInRegion(o._hRgn, 90, 40));
    cleanuptest::DeleteCallerRegion(o._hRgn);
  }
  // The status callback stops it too.
  auto page = MakePage(100, 50, false, ink);
  VKStatusCallback oldCb = nullptr;
  void* oldData = nullptr;
  // Lets the first half of the progress pass and then stops with -7.
  SwapStatusCallback([](int p, void*) { return p >= 50 ? -7 : 1; }, nullptr, &oldCb, &oldData);
  DotRemoveOptions o = Dots(0);
  const int r = V_DotRemoveBitmap(page.get(), &o, nullptr, nullptr, 0);
  // Put back before the expectations, so that a failure here cannot leave the stopping callback
  // installed for later tests.
  SwapStatusCallback(oldCb, oldData, nullptr, nullptr);
  EXPECT_EQ(r, -7);
  // The specks on rows 5 to 10 are gone and the dot on row 40 remains: removals made before the
  // stop are kept, not rolled back.
  EXPECT_EQ(DiffPicture(page.get(), [](int x, int y) { return x == 90 && y == 40; }), "");
}

TEST(DotRemove, OutputHandleOwnsItsCopyAndKeepsItsRecordSize) {
  auto ink = [](int x, int y) { return Speck(x, y) || Wide(x, y); };
  for (int view : {1, 6})
    for (uint32_t size : {VKB_BITMAP_RECORD_SIZE, VKB_BITMAP_RECORD_SIZE_OLD}) {
      Live live;
      {
        auto page = MakePage(100, 50, false, ink, view);
        // Filled with a marker, of which only the first size bytes are cleared. With the older,
        // shorter record the rest must still read 0xAB, which shows that the call wrote nothing
        // past the size it was told.
        std::vector<uint8_t> raw(sizeof(BitmapRecord) + 16, 0xAB);
        auto* handle = reinterpret_cast<BitmapRecord*>(raw.data());
        std::memset(handle, 0, size);
        // 0x4 delivers through the bitmap handle and is accepted only together with 0x2.
        DotRemoveOptions o = Dots(0x2 | 0x4);
        o._bitmapRegion = handle;
        o._uBitmapRegionSize = size;
        ASSERT_EQ(V_DotRemoveBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
        // With 0x4 the region travels inside the handle, so the plain region output stays null.
        EXPECT_EQ(o._hRgn, nullptr);
        EXPECT_EQ(handle->recordSize, size);
        for (size_t i = size; i < raw.size(); ++i) ASSERT_EQ(raw[i], 0xAB) << "byte " << i;
        // Separate pixel storage, so the handle and the page can be freed independently.
        EXPECT_NE(handle->pixelData, page->pixelData);
        EXPECT_EQ(handle->viewCode, view);
        EXPECT_EQ(DiffPicture(handle, Wide), "");
        EXPECT_EQ(DiffPicture(page.get(), Wide), "");
        // Its region is the removed dots, in the caller's view.
        for (int y = 0; y < 50; ++y)
          for (int x = 0; x < 100; ++x)
            ASSERT_EQ(IsPointInImageRegion(handle, y, x) != 0, Speck(x, y)) << x << "," << y;
        // Releases what the record holds; the record itself lives in raw and is not freed here.
        FreeImageData(handle);
      }
      EXPECT_TRUE(live.Same());
    }
}

// A black field with white letters: a ring of the field around strokes.
bool Field(int x, int y) { return x >= 20 && x < 320 && y >= 10 && y < 110; }
bool Letters(int x, int y) {
  // Cells 30 pixels apart, each with a 4-pixel stem and three bars 16 wide, much like an E. Left
  // of x = 40 lx is negative, but the x >= 40 test rejects those pixels.
  const int lx = (x - 40) % 30, ly = y - 35;
  return x >= 40 && x < 300 && ly >= 0 && ly < 50 && (lx < 4 || (ly % 24 < 4 && lx < 16));
}

TEST(InvertedText, WhiteOnBlackBecomesBlackOnWhite) {
  // The letters are holes in one connected field. Nine of them at 320 pixels make 2880 of 30000,
  // so the field is about 90 percent black and lies within 50 to 95.
  auto ink = [](int x, int y) { return Field(x, y) && !Letters(x, y); };
  // Large enough for the size limits but 100 percent black, so it must survive as it is.
  auto solid = [](int x, int y) { return x >= 20 && x < 120 && y >= 150 && y < 200; };
  for (bool whiteFirst : {false, true})
    for (bool eight : {false, true}) {
      auto page = MakePage(360, 220, whiteFirst, [&](int x, int y) { return ink(x, y) || solid(x, y); });
      InvertedTextOptions o = Inverted(eight ? 0x1000 : 0, 50, 20, 50, 95);
      EXPECT_EQ(V_InvertedTextBitmap(page.get(), &o, nullptr, nullptr, 0), VKIP_OK);
      EXPECT_EQ(DiffPicture(page.get(), [&](int x, int y) { return Letters(x, y) || solid(x, y); }), "");
    }
  // Find only with a region: only the block in the range.
  auto page = MakePage(360, 220, false, [&](int x, int y) { return ink(x, y) || solid(x, y); });
  InvertedTextOptions o = Inverted(0x2 | 0x10, 50, 20, 50, 95);
  Recorder rec;
  ASSERT_EQ(V_InvertedTextBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].box.left, 20);
  EXPECT_EQ(rec.seen[0].box.right, 320);
  EXPECT_EQ(rec.seen[0].nonInk + rec.seen[0].ink, 300 * 100);
  ASSERT_NE(o._hRgn, nullptr);
  // (41,36) is on a letter stem, so the region covers the holes as well as the black field;
  // (30,160) is in the solid block, which is out of range.
  EXPECT_TRUE(PtInRegion(o._hRgn, 41, 36));
  EXPECT_FALSE(PtInRegion(o._hRgn, 30, 160));
  cleanuptest::DeleteCallerRegion(o._hRgn);
}

TEST(InvertedText, RealPageBlockTurnsDarkOnLight) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page8.png");
  vkiptest::BitmapHolder page;
  std::string err;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get(), &err)) << err;
  // Copied before the call, because the cleanup changes the page in place.
  const auto before = cleanuptest::Picture(page.get());
  InvertedTextOptions o = Inverted(0x2, 200, 100, 50, 95);
  Recorder rec;
  ASSERT_EQ(V_InvertedTextBitmap(page.get(), &o, Record, &rec, 0), VKIP_OK);
  ASSERT_GE(rec.seen.size(), 1u);
  ASSERT_NE(o._hRgn, nullptr);
  const auto after = cleanuptest::Picture(page.get());
  long inkInBefore = 0, inkInAfter = 0, inside = 0;
  for (size_t y = 0; y < before.size(); ++y)
    for (size_t x = 0; x < before[y].size(); ++x) {
      // The region may hold more than one block, so the checks go by membership in it and not by a
      // single box.
      const bool in = PtInRegion(o._hRgn, static_cast<int>(x), static_cast<int>(y));
      if (!in) {
        ASSERT_EQ(before[y][x], after[y][x]) << "outside the block at " << x << "," << y;
        continue;
      }
      ++inside;
      // Inside, each pixel must flip, paper as well as ink. The ink afterwards is therefore inside
      // minus inkInBefore, and the two half-way checks below mirror each other.
      ASSERT_NE(before[y][x], after[y][x]);
      inkInBefore += before[y][x];
      inkInAfter += after[y][x];
    }
  EXPECT_GT(inside, 200 * 100);
  EXPECT_GT(inkInBefore, inside / 2);
  EXPECT_LT(inkInAfter, inside / 2);
  cleanuptest::DeleteCallerRegion(o._hRgn);
}

TEST(DotRemove, RealPageWithSpecksGivesTheCleanPageResult) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page1.png");
  vkiptest::BitmapHolder clean, specked;
  std::string err;
  ASSERT_TRUE(vkiptest::LoadImage(path, clean.get(), &err)) << err;
  ASSERT_TRUE(vkiptest::LoadImage(path, specked.get(), &err)) << err;
  const auto p = cleanuptest::Picture(clean.get());
  const int w = clean->pixelWidth, h = clean->pixelHeight;
  // Where no ink lies within 4 pixels, a speck of 1 or 2 pixels fits with
  // 3 pixels of paper around it.
  std::vector<std::vector<int>> near(h + 1, std::vector<int>(w + 1, 0));  // prefix sums
  // near[y][x] counts the ink in rows above y and columns left of x. The extra zero row and column
  // spare the first pixels a special case.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) near[y + 1][x + 1] = near[y][x + 1] + near[y + 1][x] - near[y][x] + p[y][x];
  auto inkIn = [&](int x0, int y0, int x1, int y1) {
    // Clipped to the page, so the window may hang over an edge. The upper bounds are exclusive.
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    return near[y1][x1] - near[y0][x1] - near[y1][x0] + near[y0][x0];
  };
  std::mt19937 rng(5);
  RGBQUAD pal[2];
  ReadImagePalette(specked.get(), 0, 2, pal);
  // Finds which bit value is dark, since a 1-bit page may store ink as 0 or as 1.
  const int inkBit = pal[0].rgbRed < pal[1].rgbRed ? 0 : 1;
  std::set<std::pair<int, int>> placed;
  int specks = 0;
  // Draws until 500 specks fit, so it ends only if the page has enough empty paper.
  while (specks < 500) {
    // x runs from 4 to w - 7, which leaves room for the second pixel at x + 1. Both sides must
    // exceed 10 for the remainder to make sense.
    const int x = static_cast<int>(rng() % (w - 10)) + 4, y = static_cast<int>(rng() % (h - 10)) + 4;
    if (inkIn(x - 4, y - 4, x + 6, y + 6) != 0) continue;
    bool clear = true;
    for (auto [px, py] : placed)
      if (std::abs(px - x) < 6 && std::abs(py - y) < 6) clear = false;
    if (!clear) continue;
    placed.insert({x, y});
    auto row = vkiptest::ReadRowBytes(specked.get(), y);
    auto put = [&](std::vector<uint8_t>& r, int px) {
      // The leftmost pixel is the highest bit: px = 10 is byte 1, mask 0x20.
      if (inkBit) r[px >> 3] |= static_cast<uint8_t>(0x80 >> (px & 7));
      else r[px >> 3] &= static_cast<uint8_t>(~(0x80 >> (px & 7)));
    };
    put(row, x);
    // Odd-numbered specks get a second pixel, so both sizes occur 250 times.
    if (specks % 2) put(row, x + 1);
    vkiptest::WriteRowBytes(specked.get(), y, row);
    ++specks;
  }
  DotRemoveOptions a = Dots(0), b = Dots(0);
  // The clean page is despeckled too, because its own small dots would go from the specked copy
  // and make the two differ.
  ASSERT_EQ(V_DotRemoveBitmap(clean.get(), &a, nullptr, nullptr, 0), VKIP_OK);
  ASSERT_EQ(V_DotRemoveBitmap(specked.get(), &b, nullptr, nullptr, 0), VKIP_OK);
  EXPECT_TRUE(vkiptest::ComparePixels(*clean, *specked).same()) << vkiptest::ComparePixels(*clean, *specked).message;
}

int MakeFixture(BitmapRecord* out, int bits) {
  return cleanuptest::MakeOneBitFixture(out, bits, 40, 30, [](int x, int y) { return (x == 5 && y == 5) || (x > 20 && y > 20); });
}

vkiptest::BadInputCodes Codes() { return cleanuptest::OneBitCleanupCodes(VKIP_ERR_SIZE); }

TEST(ObjectCleanup, RefusesBadInputsWithoutTouchingThePage) {
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  DotRemoveOptions o = Dots(0);
                  // The cast makes a negative delta wrap, and the unsigned addition then still
                  // subtracts it.
                  o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
                  return V_DotRemoveBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
                },
                MakeFixture, Codes()),
            "");
  EXPECT_EQ(vkiptest::CheckBadInputs(
                [](const vkiptest::CallInput& in) {
                  InvertedTextOptions o = Inverted(0, 1, 1, 50, 95);
                  o.recordSize += static_cast<uint32_t>(in.optionSizeDelta);
                  return V_InvertedTextBitmap(in.bitmap, &o, nullptr, nullptr, static_cast<int>(in.flags));
                },
                MakeFixture, Codes()),
            "");

  // Static, because the spoil entries are plain function pointers: their lambdas cannot capture a
  // local variable but may take the address of this one.
  static BitmapRecord handle;
  struct Case {
    const char* name;
    bool dots;
    // Called just before the cleanup with both option records and the page; each case damages one
    // thing and leaves the rest valid, so the code returned belongs to that damage.
    void (*spoil)(DotRemoveOptions*, InvertedTextOptions*, BitmapRecord*);
    int want;
  };
  const Case cases[] = {
      {"dot flag outside the mask", true, [](DotRemoveOptions* d, InvertedTextOptions*, BitmapRecord*) { d->_uFlags = 0x40; }, VKIP_ERR_PARAM},
      {"inverted flag 0x20", false, [](DotRemoveOptions*, InvertedTextOptions* i, BitmapRecord*) { i->_uFlags = 0x20; }, VKIP_ERR_PARAM},
      {"0x4 without 0x2", true, [](DotRemoveOptions* d, InvertedTextOptions*, BitmapRecord*) {
         d->_uFlags = 0x4; d->_bitmapRegion = &handle; d->_uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE; }, VKIP_ERR_PARAM},
      {"0x4 without a handle", false, [](DotRemoveOptions*, InvertedTextOptions* i, BitmapRecord*) { i->_uFlags = 0x6; }, VKIP_ERR_PARAM},
      {"dot height max below min", true, [](DotRemoveOptions* d, InvertedTextOptions*, BitmapRecord*) {
         d->_uFlags = 0x20; d->_iMaxDotHeight = 0; }, VKIP_ERR_PARAM},
      {"least width 0", false, [](DotRemoveOptions*, InvertedTextOptions* i, BitmapRecord*) { i->_iMinInvertWidth = 0; }, VKIP_ERR_PARAM},
      {"percent range inverted", false, [](DotRemoveOptions*, InvertedTextOptions* i, BitmapRecord*) {
         i->_iMinBlackPercent = 96; }, VKIP_ERR_PARAM},
      {"inverted thousandths without a resolution", false, [](DotRemoveOptions*, InvertedTextOptions* i, BitmapRecord* b) {
         i->_uFlags = 0x1; b->dpiY = 0; }, VKIP_ERR_PARAM},
      {"null options", true, [](DotRemoveOptions* d, InvertedTextOptions*, BitmapRecord*) { d->recordSize = 0; }, VKIP_ERR_NULL},
      {"8 bits", false, [](DotRemoveOptions*, InvertedTextOptions*, BitmapRecord* b) { b->bitDepth = 8; }, VKIP_ERR_DEPTH},
      {"equal palette entries", true, [](DotRemoveOptions*, InvertedTextOptions*, BitmapRecord* b) {
         b->paletteEntries[0] = b->paletteEntries[1] = RGBQUAD{0, 0, 0, 0}; }, VKIP_ERR_PALETTE},
  };
  for (const Case& c : cases)
    for (int view : {1, 6}) {
      if (c.want == VKIP_ERR_DEPTH && view != 1) continue;  // a false depth cannot be turned
      auto page = MakePage(40, 30, false, [](int x, int y) { return x == 5 && y == 5; }, view);
      // Saved because some cases spoil the page itself. Depth and palette are put back before the
      // second snapshot, so that it shows only what the call changed.
      const RGBQUAD pal[2] = {page->paletteEntries[0], page->paletteEntries[1]};
      const auto before = vkiptest::BitmapSnapshot::Take(page.get());
      DotRemoveOptions d = Dots(0);
      InvertedTextOptions i = Inverted(0, 1, 1, 50, 95);
      c.spoil(&d, &i, page.get());
      // Copied after the spoiling, so the comparison shows whether a refused call wrote to its
      // options, output fields included.
      const DotRemoveOptions keptD = d;
      const InvertedTextOptions keptI = i;
      // A record size of 0 is this table's marker for passing a null pointer, since spoil cannot
      // replace the pointer itself.
      const bool null = d.recordSize == 0;
      const int r = c.dots ? V_DotRemoveBitmap(page.get(), null ? nullptr : &d, nullptr, nullptr, 0)
                           : V_InvertedTextBitmap(page.get(), &i, nullptr, nullptr, 0);
      EXPECT_EQ(r, c.want) << c.name << " view " << view;
      page->bitDepth = 1;
      page->paletteEntries[0] = pal[0];
      page->paletteEntries[1] = pal[1];
      EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "") << c.name;
      EXPECT_EQ(std::memcmp(&d, &keptD, sizeof d), 0) << c.name;
      EXPECT_EQ(std::memcmp(&i, &keptI, sizeof i), 0) << c.name;
    }
  // The flags word is refused before the page is turned.
  auto page = MakePage(40, 30, false, [](int x, int y) { return x == 5 && y == 5; }, 6);
  const auto before = vkiptest::BitmapSnapshot::Take(page.get());
  DotRemoveOptions d = Dots(0);
  EXPECT_EQ(V_DotRemoveBitmap(page.get(), &d, nullptr, nullptr, 1), VKIP_ERR_PARAM);
  EXPECT_EQ(vkiptest::BitmapSnapshot::Take(page.get()).Diff(before), "");
}

// The sweep page: dots in the open, an inverted block, a region and view 6.
int MakeSweepPage(BitmapRecord* out) {
  // The 40 x 30 block has 3-pixel white strokes in its middle: 15 white columns of 10 rows, 150 of
  // 1200 pixels, so it is 87.5 percent black and within the sweep's 50 to 99. The three single
  // pixels serve the dot removal.
  auto p = MakePage(90, 60, false, [](int x, int y) {
    const bool block = x >= 40 && x < 80 && y >= 10 && y < 40 && !(x >= 50 && x < 70 && y >= 20 && y < 30 && x % 4);
    return block || (x == 5 && y == 5) || (x == 20 && y == 50) || (x == 88 && y == 2);
  }, 6);
  RECT r = {0, 0, 60, 85};
  SetImageRegionRect(p.get(), nullptr, &r, VKP_COMBINE_SET);
  return cleanuptest::HandOver(p, out);
}

TEST(ObjectCleanup, FaultSweep) {
  // Two ways of delivery: a plain region together with regions for the callback, and a bitmap
  // handle.
  for (uint32_t flags : {0x2u | 0x8u, 0x2u | 0x4u}) {
    auto dots = [flags](BitmapRecord* b) {
      // Starts zeroed for each run, so freeing it below is also defined when the call failed
      // before filling it.
      BitmapRecord handle{};
      DotRemoveOptions o = Dots(flags);
      o._bitmapRegion = &handle;
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      Recorder rec;
      const int r = V_DotRemoveBitmap(b, &o, Record, &rec, 0);
      // Whatever the call handed out is released before returning, on failure too, so that the
      // caller's own outputs do not count as leaks of the cleanup.
      if (o._hRgn) DeleteObject(o._hRgn);
      FreeImageData(&handle);
      return r;
    };
    const auto report = vkiptest::RunFaultSweep(MakeSweepPage, dots);
    EXPECT_EQ(report.failures, "") << flags;
    // An empty failure list would also result from a sweep that met no allocations, so a minimum
    // number of them is required.
    EXPECT_GT(report.allocPoints, 3);
    auto inverted = [flags](BitmapRecord* b) {
      BitmapRecord handle{};
      InvertedTextOptions o = Inverted(flags, 5, 5, 50, 99);
      o._bitmapRegion = &handle;
      o._uBitmapRegionSize = VKB_BITMAP_RECORD_SIZE;
      const int r = V_InvertedTextBitmap(b, &o, nullptr, nullptr, 0);
      if (o._hRgn) DeleteObject(o._hRgn);
      FreeImageData(&handle);
      return r;
    };
    const auto report2 = vkiptest::RunFaultSweep(MakeSweepPage, inverted);
    EXPECT_EQ(report2.failures, "") << flags;
  }
}

}  // namespace
