// The classic engine's zones against generated pages with known lines,
// pictures and ruled tables, at 1, 8 and 24 bits.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "pagegen.h"
#include "zoning_testing.h"

namespace {

// RECT sides are inclusive while a Box has a width and height, so the last column of a box is x +
// w - 1.
bool Inside(const RECT& r, const pagegen::Box& b) {
  return b.x >= r.left && b.y >= r.top && b.x + b.w - 1 <= r.right && b.y + b.h - 1 <= r.bottom;
}
// One shared pixel is enough.
bool Meets(const RECT& r, const pagegen::Box& b) {
  return r.left <= b.x + b.w - 1 && r.right >= b.x && r.top <= b.y + b.h - 1 && r.bottom >= b.y;
}
bool RowsMeet(const pagegen::Box& b, int y0, int y1) { return b.y <= y1 && b.y + b.h - 1 >= y0; }

// Both sides count, so {0, 0, 9, 9} has an area of 100.
long Area(const RECT& r) { return static_cast<long>(r.right - r.left + 1) * (r.bottom - r.top + 1); }
long OverlapArea(const RECT& a, const RECT& b) {
  const long w = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
  const long h = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
  // Both extents must be positive: for rectangles apart in both directions two negative values
  // would multiply to a positive area.
  return w > 0 && h > 0 ? w * h : 0;
}

// Distance from a found border to the rule it should sit on: 0 inside the
// rule's pixels.
int Off(int found, int ruleStart, int rule) {
  // A rule of 3 pixels starting at 100 covers 100 to 102. A border at 98 is 2 off, one at 101 is 0
  // off and one at 105 is 3 off.
  if (found < ruleStart) return ruleStart - found;
  if (found > ruleStart + rule - 1) return found - (ruleStart + rule - 1);
  return 0;
}

// A ruled grid drawn into the page: rule positions where each rule starts.
struct Grid {
  // One more entry than there are columns or rows, as the closing rule is listed too.
  std::vector<int> xs, ys;
  int rule = 3;
};

// A generated text page (1 to 3 columns, a heading, mostly a picture) with
// 0 to 2 ruled tables drawn across the text width into blanked bands; the
// lines the bands cut are dropped from the truth, and a band that would
// cut the picture gets no table.
struct ScoredPage {
  pagegen::Page page;
  // Holds the tables really drawn, which can be fewer than were asked for.
  std::vector<Grid> grids;
};

// Returns false, with the renderer's message in the error string, when the page cannot be
// rendered. The page and the truth lists are changed together, so they keep describing the same
// picture.
bool MakeScoredPage(std::uint32_t seed, int tables, ScoredPage* out, std::string* error) {
  pagegen::Page& page = out->page;
  if (!pagegen::RenderTextPage(pagegen::RandomTextPageOptions(seed, 300), &page, error)) return false;
  // Start values beyond either end, so the first line sets both. The right edge is inclusive.
  int left = page.width, right = 0;
  for (const pagegen::TextLine& l : page.lines) {
    left = std::min(left, l.where.box.x);
    right = std::max(right, l.where.box.x + l.where.box.w - 1);
  }
  // Tables start at 45 % and 70 % of the page height. There are two entries, so at most two tables
  // can be asked for.
  const double tops[2] = {0.45, 0.70};
  for (int t = 0; t < tables; ++t) {
    Grid g;
    // Derived from the seed, so a page can be made again: 3 to 5 rows and 2 to 5 columns. Seed 7
    // with the first table gives 3 + 7 % 3 = 4 rows and 2 + 49 % 4 = 3 columns.
    const int rows = 3 + static_cast<int>((seed + t) % 3), cols = 2 + static_cast<int>((seed * 7 + t) % 4);
    g.rule = 3 + static_cast<int>((seed + t) % 2);
    const int y0 = static_cast<int>(page.height * tops[t]), y1 = y0 + rows * 90;
    // The blanked band leaves 40 pixels of paper above the first rule and below the last one.
    const int b0 = y0 - 40, b1 = y1 + g.rule + 40;
    bool cutsPicture = false;
    for (const pagegen::Placed& p : page.pictures) cutsPicture = cutsPicture || RowsMeet(p.box, b0, b1);
    // Decided before anything is drawn or erased, so a skipped table leaves page and truth as they
    // were.
    if (cutsPicture) continue;
    // Clears whole rows to paper. The band's last row is inclusive, hence the + 1.
    std::fill(page.clean.begin() + static_cast<long>(b0) * page.width,
              page.clean.begin() + static_cast<long>(b1 + 1) * page.width, 255);
    // A line that only partly reaches into the band goes as well, since its remaining pixels no
    // longer show the full line.
    page.lines.erase(std::remove_if(page.lines.begin(), page.lines.end(),
                                    [&](const pagegen::TextLine& l) { return RowsMeet(l.where.box, b0, b1); }),
                     page.lines.end());
    // Multiplying before dividing keeps rounding errors from adding up across the columns. The
    // last rule starts at right - rule, which keeps it within the text width.
    for (int c = 0; c <= cols; ++c) g.xs.push_back(left + (right - left - g.rule) * c / cols);
    for (int r = 0; r <= rows; ++r) g.ys.push_back(y0 + (y1 - y0) * r / rows);
    for (const zoningtest::Ink& k : zoningtest::Rules(g.xs, g.ys, g.rule))
      for (int y = k.y0; y <= k.y1; ++y)
        std::fill(page.clean.begin() + static_cast<long>(y) * page.width + k.x0,
                  page.clean.begin() + static_cast<long>(y) * page.width + k.x1 + 1, 0);
    out->grids.push_back(g);
  }
  return true;
}

// The page at 1, 8 (grey) or 24 bits (grey in B, G, R).
vkiptest::BitmapHolder Bitmap(const pagegen::Page& page, int bits) {
  // The 1-bit page comes from a helper of its own; the other depths are filled pixel by pixel
  // below.
  if (bits == 1) return zoningtest::PageFromGrey(page.width, page.height, page.clean);
  vkiptest::BitmapSpec spec;
  spec.width = page.width;
  spec.height = page.height;
  spec.bits = bits;
  return vkiptest::MakeBitmap(spec, [&](int x, int y) -> uint64_t {
    const uint64_t v = page.clean[static_cast<size_t>(y) * page.width + x];
    // For 24 bits the grey value is repeated in the three channels: 0x64 becomes 0x646464.
    return bits == 8 ? v : v | v << 8 | v << 16;
  });
}

// Totals over all pages, kept in pairs of what passed and what there was to find.
struct Score {
  int lines = 0, placed = 0;
  int pictures = 0, onePicture = 0;
  int textZones = 0, overlapping = 0;
  int tables = 0, tablesFound = 0, tablesGood = 0, cells = 0, cellsMatched = 0;
  std::string notes;
};

// Adds to the score and does not reset it, so one score can collect many pages. Text and table
// zones must carry their type data, which is read here.
void ScorePage(const ScoredPage& sp, const VEXAZONEDATA* zones, int count, Score* s) {
  const pagegen::Page& page = sp.page;
  const std::string at = "seed " + std::to_string(page.options.seed) + ": ";
  for (const pagegen::TextLine& l : page.lines) {
    ++s->lines;
    // Inside exactly one text zone, and listed among its lines.
    int in = 0;
    // Becomes true when a piece of a containing text zone touches the line. A line in two text
    // zones fails even if it is listed.
    bool listed = false;
    for (int i = 0; i < count; ++i) {
      if (zones[i]._zoneType != VKIP_ZONE_TEXT || !Inside(zones[i]._location, l.where.box)) continue;
      ++in;
      const auto* t = static_cast<const TEXTZONEDATA*>(zones[i]._typeData);
      for (int k = 0; k < t->_count; ++k) listed = listed || Meets(t->_pieces[k], l.where.box);
    }
    s->placed += in == 1 && listed;
  }
  for (const pagegen::Placed& p : page.pictures) {
    ++s->pictures;
    int n = 0;
    for (int i = 0; i < count; ++i) n += zones[i]._zoneType == VKIP_ZONE_GRAPHIC && Meets(zones[i]._location, p.box);
    // Touching is enough here, so a picture split into two graphic zones gives n = 2 and fails, as
    // does one that was missed.
    s->onePicture += n == 1;
    if (n != 1) s->notes += at + "picture in " + std::to_string(n) + " graphic zones\n";
  }
  for (int i = 0; i < count; ++i) {
    if (zones[i]._zoneType != VKIP_ZONE_TEXT) continue;
    ++s->textZones;
    // The largest overlap with a single zone, not the sum over several.
    long worst = 0;
    for (int j = 0; j < count; ++j)
      if (zones[j]._zoneType == VKIP_ZONE_TABLE || zones[j]._zoneType == VKIP_ZONE_GRAPHIC)
        worst = std::max(worst, OverlapArea(zones[i]._location, zones[j]._location));
    // True above 2 %: for a text zone of 10000 pixels an overlap of 200 passes and 201 is counted.
    if (worst * 50 > Area(zones[i]._location)) {
      ++s->overlapping;
      s->notes += at + "text zone " + std::to_string(i) + " overlaps a table or graphic zone\n";
    }
  }
  for (const Grid& g : sp.grids) {
    ++s->tables;
    // The stored positions are where rules start, so the far sides need the rule's thickness added
    // to reach its last pixel.
    const RECT outer{g.xs.front(), g.ys.front(), g.xs.back() + g.rule - 1, g.ys.back() + g.rule - 1};
    // Stays null when no table zone overlaps the grid. The cell loop is then skipped, and the
    // table counts as not good with 0 cells matched.
    const TABLEZONEDATA* found = nullptr;
    for (int i = 0; i < count; ++i)
      if (zones[i]._zoneType == VKIP_ZONE_TABLE && OverlapArea(zones[i]._location, outer) > 0)
        found = static_cast<const TABLEZONEDATA*>(zones[i]._typeData);
    s->tablesFound += found != nullptr;
    int matched = 0;
    const int cells = static_cast<int>((g.xs.size() - 1) * (g.ys.size() - 1));
    for (size_t r = 0; found && r + 1 < g.ys.size(); ++r)
      for (size_t c = 0; c + 1 < g.xs.size(); ++c) {
        bool hit = false;
        for (int k = 0; k < found->_cellsCount && !hit; ++k) {
          const RECT& f = found->_cells[k];
          // All four borders of one found cell must lie within 3 pixels of the rules around the
          // true cell; borders taken from different cells do not add up to a match.
          hit = Off(f.left, g.xs[c], g.rule) <= 3 && Off(f.right, g.xs[c + 1], g.rule) <= 3 &&
                Off(f.top, g.ys[r], g.rule) <= 3 && Off(f.bottom, g.ys[r + 1], g.rule) <= 3;
        }
        matched += hit;
      }
    s->cells += cells;
    s->cellsMatched += matched;
    // In whole numbers to avoid rounding: 20 cells need 19 matches, and the smallest grid of 6
    // needs all 6, as 5 * 100 is less than 6 * 95.
    if (matched * 100 >= cells * 95)
      ++s->tablesGood;
    else
      s->notes += at + "table " + std::to_string(matched) + " of " + std::to_string(cells) + " cells\n";
  }
}

TEST(ZoneScore, GeneratedPages) {
  Score s;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    // Ten of the 30 pages at each depth.
    const int bits = (seed % 3 == 0) ? 1 : (seed % 3 == 1 ? 8 : 24);
    ScoredPage sp;
    std::string error;
    // The table count changes every three seeds (1 and 2 give none, 3 to 5 one, 6 to 8 two), so
    // each count meets all three depths.
    ASSERT_TRUE(MakeScoredPage(seed, static_cast<int>(seed / 3 % 3), &sp, &error)) << error;
    vkiptest::BitmapHolder bitmap = Bitmap(sp.page, bits);
    VEXAZONEDATA* zones = nullptr;
    int count = 0;
    ASSERT_EQ(V_AutoZoneBitmap(bitmap.get(), &zones, &count, 0x7, nullptr, nullptr), VKIP_OK) << seed;
    ScorePage(sp, zones, count, &s);
    // Freed after scoring, which still reads the pieces and cells behind the zones.
    if (zones) V_FreeZoneData(zones, count);
  }
  // Printed before the checks, so the figures and notes appear whether or not the test passes.
  std::printf(
      "text lines placed %d / %d; pictures as one graphic zone %d / %d; text zones overlapping a table or "
      "graphic zone by more than 2%% %d / %d; tables with 95%% of their cells within 3 px %d / %d (cells %d / %d)\n%s",
      s.placed, s.lines, s.onePicture, s.pictures, s.overlapping, s.textZones, s.tablesGood, s.tables,
      s.cellsMatched, s.cells, s.notes.c_str());
  // Without lines or tables the comparisons below would hold trivially, as 0 is at least 97 % of
  // 0.
  EXPECT_GT(s.lines, 0);
  EXPECT_GT(s.tables, 0);
  EXPECT_GE(s.placed, 0.97 * s.lines);
  // The overlap figures are printed above. Every table is found, with 95 %
  // of its cells within 3 px, and every picture comes back as one graphic
  // zone.
  EXPECT_EQ(s.tablesFound, s.tables);
  EXPECT_EQ(s.tablesGood, s.tables);
  EXPECT_EQ(s.onePicture, s.pictures);
}

}  // namespace
#endif
