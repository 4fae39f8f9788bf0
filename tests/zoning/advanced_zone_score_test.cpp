// The advanced engine's zones against generated pages with ground truth:
// ruled forms with check boxes and underlines (options 0x10007), and text
// pages with pictures (options 0x2007).
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pagegen.h"
#include "advanced_engine_testing.h"
#include "zoning_testing.h"

namespace {

// Right and bottom count as inside the rectangle, the same inclusive reading of RECT that IoU
// uses.
bool Holds(const RECT& r, int x, int y) { return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom; }

// Intersection over union of a RECT with inclusive right and bottom and a Box given as origin and
// size, hence the - 1 on the box's far edges and the + 1 on the extents. For example, a RECT of
// 0..9 by 0..9 and a 10 x 10 box at (5, 0) share 5 x 10 = 50 pixels out of 100 + 100 - 50 = 150,
// which gives 0.33.
double IoU(const RECT& r, const pagegen::Box& b) {
  const int ix = std::min<int>(r.right, b.x + b.w - 1) - std::max<int>(r.left, b.x) + 1;
  const int iy = std::min<int>(r.bottom, b.y + b.h - 1) - std::max<int>(r.top, b.y) + 1;
  // Has to come before the product: rectangles apart in both directions have two negative extents,
  // which would multiply to a positive area.
  if (ix <= 0 || iy <= 0) return 0;
  const double i = static_cast<double>(ix) * iy;
  return i / (static_cast<double>(r.right - r.left + 1) * (r.bottom - r.top + 1) + static_cast<double>(b.w) * b.h - i);
}

TEST(AdvancedZoneScore, RuledFormsWithBoxesAndUnderlines) {
  int groups = 0, groupsFound = 0, cells = 0, cellsWithin = 0;
  int boxes = 0, boxesFound = 0, boxesOut = 0, falseBoxes = 0, underlines = 0, underlinesFound = 0;
  for (std::uint32_t seed = 1; seed <= 15; ++seed) {
    pagegen::RuledFormOptions o = pagegen::RandomRuledFormOptions(seed);
    o.extras = true;
    // The truth is compared edge by edge with upright rectangles below, so the skew drawn from the
    // seed is overridden.
    o.skewDeg = 0;
    o.width = 2480;
    o.height = 3508;
    pagegen::RuledForm form;
    pagegen::RenderRuledForm(o, &form);
    auto page = zoningtest::PageFromGrey(form.width, form.height, form.grey);
    zoningtest::Result out;
    zoningtest::RunExport(page.get(), 0x10007, &out);
    ASSERT_EQ(out.code, VKIP_OK) << seed;
    // A table group is found when one table zone holds the centre of every
    // table of the group; its cells count within 2 pixels of the truth.
    int lastGroup = -1;
    for (const pagegen::RuledTableTruth& t : form.tables) {
      // Only a change from the previous table's group starts a new count, so the tables of one
      // group must be adjacent in form.tables.
      if (t.group == lastGroup) continue;
      lastGroup = t.group;
      ++groups;
      const VEXAZONEDATA* zone = nullptr;
      // Takes the first table zone in output order that holds the centre of t, the group's first
      // table.
      for (int i = 0; i < out.count && !zone; ++i)
        if (out.zones[i]._zoneType == VKIP_ZONE_TABLE && Holds(out.zones[i]._location, t.box.x + t.box.w / 2,
                                                               t.box.y + t.box.h / 2))
          zone = &out.zones[i];
      groupsFound += zone != nullptr;
      // Goes over the whole group again, so the cells of all its tables are looked up in the one
      // zone found above.
      for (const pagegen::RuledTableTruth& u : form.tables) {
        if (u.group != t.group) continue;
        for (int ci : u.cells) {
          const pagegen::RuledCell& c = form.cells[static_cast<size_t>(ci)];
          if (c.header) continue;
          // Counted before the test for a zone, so the cells of a missed group lower the cell rate
          // as well.
          ++cells;
          if (!zone) continue;
          // Reading _typeData as table data relies on the zone type having been matched in the
          // search above.
          const auto* data = static_cast<const TABLEZONEDATA*>(zone->_typeData);
          bool hit = false;
          for (int k = 0; k < data->_cellsCount && !hit; ++k) {
            const RECT& r = data->_cells[k];
            hit = std::abs(r.left - c.left) <= 2 && std::abs(r.top - c.top) <= 2 && std::abs(r.right - c.right) <= 2 &&
                  std::abs(r.bottom - c.bottom) <= 2;
          }
          cellsWithin += hit;
        }
      }
    }
    // One flag per returned box, set when a true box claims it; those still unset after the loop
    // are the false boxes.
    std::vector<bool> used(static_cast<size_t>(out.boxCount), false);
    for (const pagegen::RuledCheckBox& b : form.checkBoxes) {
      ++boxes;
      bool hit = false;
      // The search stops at the first match, so if two returned boxes lie on one true box, the
      // second stays unclaimed and counts as false.
      for (int k = 0; k < out.boxCount && !hit; ++k)
        if (IoU(out.boxes[k], b.box) >= 0.5) hit = used[static_cast<size_t>(k)] = true;
      boxesFound += hit;
    }
    boxesOut += out.boxCount;
    for (bool u : used) falseBoxes += !u;
    for (const pagegen::Box& u : form.underlines) {
      ++underlines;
      bool hit = false;
      for (int k = 0; k < out.underlineCount && !hit; ++k) hit = IoU(out.underlines[k], u) >= 0.5;
      underlinesFound += hit;
    }
  }
  std::printf("tables %d / %d, cells within 2 px %d / %d, check boxes %d / %d (%d returned, %d false), "
              "underlines %d / %d\n",
              groupsFound, groups, cellsWithin, cells, boxesFound, boxes, boxesOut, falseBoxes, underlinesFound,
              underlines);
  EXPECT_GE(groupsFound, 0.97 * groups);
  EXPECT_GE(cellsWithin, 0.95 * cells);
  EXPECT_GE(boxesFound, 0.98 * boxes);
  // The limit is a share of the returned boxes, not of the true ones: with 200 returned, at most 4
  // may be unclaimed.
  EXPECT_LE(falseBoxes, 0.02 * boxesOut);
  EXPECT_GE(underlinesFound, 0.95 * underlines);
}

TEST(AdvancedZoneScore, TextPagesWithPictures) {
  int pictures = 0, onePicture = 0, touched = 0;
  long textInk = 0, keptInk = 0;
  for (std::uint32_t seed = 1; seed <= 15; ++seed) {
    pagegen::TextPageOptions o = pagegen::RandomTextPageOptions(seed, 300);
    pagegen::Page page;
    std::string error;
    ASSERT_TRUE(pagegen::RenderTextPage(o, &page, &error)) << error;
    auto bitmap = zoningtest::PageFromGrey(page.width, page.height, page.clean);
    zoningtest::Result out;
    zoningtest::RunExport(bitmap.get(), 0x2007, &out);
    ASSERT_EQ(out.code, VKIP_OK) << seed;
    for (const pagegen::Placed& p : page.pictures) {
      ++pictures;
      int n = 0;
      bool close = false;
      for (int i = 0; i < out.count; ++i) {
        if (out.zones[i]._zoneType != VKIP_ZONE_GRAPHIC) continue;
        const double iou = IoU(out.zones[i]._location, p.box);
        // Any shared pixel counts here, while close needs an IoU of 0.9, so n also reveals stray
        // zones that merely touch the picture.
        n += iou > 0;
        close = close || iou >= 0.9;
      }
      // Needs both conditions: a picture covered well by one graphic zone but touched by a second
      // one does not count.
      onePicture += n == 1 && close;
      touched += n >= 1;
    }
    // Text ink that the returned page keeps.
    for (const pagegen::TextLine& l : page.lines) {
      const pagegen::Box& b = l.where.box;
      for (int y = b.y; y < b.y + b.h; ++y)
        for (int x = b.x; x < b.x + b.w; ++x) {
          // The generated grey page decides what is ink, with values below 128 taken as dark;
          // white pixels of the line box enter neither total.
          if (page.clean[static_cast<size_t>(y) * page.width + x] >= 128) continue;
          ++textInk;
          // The bitmap is read after RunExport has worked on it, so text erased along with a
          // picture shows up as lost ink.
          keptInk += zoningtest::IsInk(bitmap.get(), x, y);
        }
    }
  }
  std::printf("pictures met by a graphic zone %d / %d, as one graphic zone (IoU >= 0.9) %d, text ink kept %.2f %%\n",
              touched, pictures, onePicture, 100.0 * keptInk / std::max(textInk, 1L));
  // Without any picture the two equalities below would hold as 0 == 0 and prove nothing.
  EXPECT_GT(pictures, 0);
  EXPECT_EQ(touched, pictures);
  EXPECT_EQ(onePicture, pictures);
  EXPECT_GE(keptInk, 0.99 * textInk);
}

}  // namespace
#endif
