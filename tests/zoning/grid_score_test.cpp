// The grid-table pipeline against generated forms with known cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "corpus.h"
#include "image_io.h"
#include "vkipcore_zoning_gridpath.h"
#include "zoning_testing.h"
#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"
#endif

namespace {

using zoningtest::FoundTable;

TEST(GridScore, RuledInvoiceGivesItsHandMarkedCells) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.png");
  const std::vector<RECT> truth = zoningtest::InvoiceCells();
  ASSERT_EQ(truth.size(), 33u);
  vkiptest::BitmapHolder page;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get()));
  // Both threading modes must reach the same score on the same page.
  for (bool threaded : {true, false}) {
    std::vector<FoundTable> found;
    ASSERT_EQ(zoningtest::RunGridPipeline(page.get(), false, threaded, &found), VKIP_OK);
    int hit = 0;
    // This measures how many true cells are found. A true cell counts once however many found
    // cells fit it, and surplus found cells are not penalised here.
    for (const RECT& t : truth) {
      bool ok = false;
      for (const FoundTable& f : found)
        for (const RECT& c : f.cells)
          ok = ok || zoningtest::SameCell(c, t, 4);
      hit += ok;
    }
    std::printf("invoice, threaded %d: %d of %zu cells within 4 px\n", threaded, hit, truth.size());
    // Nine tenths in integers: with 33 cells, 30 hits give 300 >= 297 and pass, while 29 give 290
    // and fail.
    EXPECT_GE(hit * 10, static_cast<int>(truth.size()) * 9) << threaded;
  }
}

}  // namespace

#ifdef VKIP_HAVE_PAGEGEN
namespace {

// Distance from a found border to the rule it should sit on: 0 inside the
// rule's pixels.
int Off(int found, int ruleStart, int rule) {
  // A rule of 3 pixels starting at 100 covers 100..102, so 98 is off by 2, 101 by 0 and 104 by 2.
  if (found < ruleStart) return ruleStart - found;
  if (found > ruleStart + rule - 1) return found - (ruleStart + rule - 1);
  return 0;
}

// The totals add up over all the forms of a run, so the pass rates apply to the whole set and not
// to single forms.
struct Score {
  int trueCells = 0, matched = 0, extra = 0, tablesMissed = 0;
  std::string notes;
};

// Pairs each true table with a found one by overlap, then compares their cells border by border.
// What is left over on the found side goes into extra.
void ScoreForm(const pagegen::Page& page, const std::vector<FoundTable>& found, int tol, Score* s) {
  std::vector<bool> used(found.size(), false);
  for (const pagegen::Table& t : page.tables) {
    // Added before the table is looked up, so the cells of a missed table also lower the matched
    // share.
    s->trueCells += static_cast<int>(t.cells.size());
    const pagegen::Box& b = t.where.box;
    int match = -1;
    for (size_t i = 0; i < found.size(); ++i) {
      const RECT& r = found[i].rect;
      // Strict comparisons: rectangles that only touch do not overlap. Without a break the last
      // overlapping table wins, and an earlier one stays unused unless another true table takes
      // it.
      if (r.left < b.x + b.w && r.right > b.x && r.top < b.y + b.h && r.bottom > b.y) match = static_cast<int>(i);
    }
    if (match < 0) {
      ++s->tablesMissed;
      s->notes += "seed " + std::to_string(page.options.seed) + ": a table missed\n";
      continue;
    }
    used[match] = true;
    const FoundTable& f = found[match];
    // A different grid shape is only noted. It affects the score through its unmatched or surplus
    // cells.
    if (f.rows != t.rows || f.columns != t.cols)
      s->notes += "seed " + std::to_string(page.options.seed) + ": grid " + std::to_string(f.rows) + "x" +
                  std::to_string(f.columns) + " for " + std::to_string(t.rows) + "x" + std::to_string(t.cols) + "\n";
    std::vector<bool> hit(f.cells.size(), false);
    for (const pagegen::Cell& c : t.cells) {
      const pagegen::Box& g = c.grid.box;
      for (size_t k = 0; k < f.cells.size(); ++k) {
        const RECT& r = f.cells[k];
        // The box runs from the start of one rule to the start of the next, so both right and left
        // borders are measured from a rule's first pixel. With rule 3 and tolerance 3, a left
        // border from g.x - 3 to g.x + 5 is accepted.
        if (Off(r.left, g.x, t.rule) <= tol && Off(r.right, g.x + g.w, t.rule) <= tol &&
            Off(r.top, g.y, t.rule) <= tol && Off(r.bottom, g.y + g.h, t.rule) <= tol) {
          ++s->matched;
          hit[k] = true;
          break;
        }
      }
    }
    for (bool h : hit) s->extra += h ? 0 : 1;
  }
  for (size_t i = 0; i < found.size(); ++i)
    if (!used[i]) {
      // An unused table adds one to extra, whatever its number of cells.
      ++s->extra;
      s->notes += "seed " + std::to_string(page.options.seed) + ": a table where there is none\n";
    }
}

TEST(GridScore, GeneratedFormsGiveTheirTablesAndCells) {
  // The full-size route on workers (30 forms) and the classic engine's
  // half-size route on the calling thread (10 forms).
  for (bool half : {false, true}) {
    // The half-size route goes with the calling thread and the full-size route with workers; the
    // other two pairings are not run here.
    const bool threaded = !half;
    Score s;
    for (std::uint32_t seed = 1; seed <= (half ? 10u : 30u); ++seed) {
      pagegen::Page page;
      std::string error;
      pagegen::GridFormOptions o = pagegen::RandomGridFormOptions(seed, 300);
      o.breaks = 0;
      // A rule of one or two pixels may not survive the area-averaging
      // reduction to half size (two half-covered pairs fall below its
      // threshold).
      if (half) o.minRule = 3;
      ASSERT_TRUE(pagegen::RenderGridForm(o, &page, &error)) << error;
      auto bitmap = zoningtest::PageFromGrey(page.width, page.height, page.clean);
      std::vector<FoundTable> found;
      ASSERT_EQ(zoningtest::RunGridPipeline(bitmap.get(), half, threaded, &found), VKIP_OK);
      ScoreForm(page, found, 3, &s);
    }
    std::printf("%s: %d of %d cells within 3 px, %d extra, %d tables missed\n", half ? "half size" : "full size", s.matched,
                s.trueCells, s.extra, s.tablesMissed);
    EXPECT_EQ(s.tablesMissed, 0) << s.notes;
    // Multiplied out to avoid rounding: of 1000 true cells at least 980 must match.
    EXPECT_GE(s.matched * 100, s.trueCells * 98) << s.notes;
    EXPECT_EQ(s.extra, 0) << s.notes;
  }
}

TEST(GridScore, AdvancedGridStepOnGeneratedForms) {
  // The advanced engine's grid step, on workers, with its clean-up of the
  // table list: every real table of the forms survives it.
  Score s;
  for (std::uint32_t seed = 1; seed <= 30; ++seed) {
    pagegen::Page page;
    std::string error;
    pagegen::GridFormOptions o = pagegen::RandomGridFormOptions(seed, 300);
    o.breaks = 0;
    ASSERT_TRUE(pagegen::RenderGridForm(o, &page, &error)) << error;
    auto bitmap = zoningtest::PageFromGrey(page.width, page.height, page.clean);
    vkip::WorkingBitmap working;
    ASSERT_EQ(working.Duplicate(bitmap.get()), VKIP_OK);
    vkip_zoning::GridTablePath path;
    ASSERT_EQ(vkip_zoning::RunGridTablePath(bitmap.get(), working.get(), 0, 0, &path), VKIP_OK);
    std::vector<FoundTable> found;
    // The tables belong to path, so they have to be converted before the release below.
    for (int32_t i = 0; i < path.tableCount; ++i) found.push_back(zoningtest::ToFoundTable(path.tables[i]));
    vkip_zoning::ReleaseGridTablePath(&path);
    ScoreForm(page, found, 3, &s);
  }
  std::printf("advanced grid step: %d of %d cells within 3 px, %d extra, %d tables missed\n", s.matched, s.trueCells,
              s.extra, s.tablesMissed);
  EXPECT_EQ(s.tablesMissed, 0) << s.notes;
  EXPECT_GE(s.matched * 100, s.trueCells * 98) << s.notes;
  // With no extras allowed, one false table that gets through the clean-up on any of the 30 forms
  // fails the test.
  EXPECT_EQ(s.extra, 0) << s.notes;
}

}  // namespace
#endif
