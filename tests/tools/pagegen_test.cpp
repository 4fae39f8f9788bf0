// The page generator: same seed, same page; ground truth that matches the ink.
#include <gtest/gtest.h>

#ifdef VKIP_HAVE_PAGEGEN
#include "pagegen.h"

#include <cmath>

namespace {

using pagegen::Box;
using pagegen::Page;

pagegen::Page MakePage(pagegen::Options o) {
  Page p;
  std::string error;
  EXPECT_TRUE(pagegen::Render(o, &p, &error)) << error;
  return p;
}

pagegen::Options Small(std::uint32_t seed) {
  pagegen::Options o;
  o.seed = seed;
  o.dpi = 100;
  return o;
}

std::uint8_t At(const Page& p, int x, int y) { return p.clean[static_cast<size_t>(y) * p.width + x]; }

int DarkIn(const Page& p, int x0, int y0, int x1, int y1, int below = 128) {
  int n = 0;
  for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x) n += At(p, x, y) < below;
  return n;
}

TEST(PageGen, SameSeedSamePageOtherSeedOtherPage) {
  pagegen::Options o = pagegen::RandomOptions(11, 100);
  Page a = MakePage(o), b = MakePage(o);
  EXPECT_EQ(a.clean, b.clean);
  EXPECT_EQ(a.degraded, b.degraded);
  EXPECT_EQ(pagegen::GroundTruthJson(a), pagegen::GroundTruthJson(b));
  EXPECT_NE(a.clean, a.degraded);

  Page c = MakePage(pagegen::RandomOptions(12, 100));
  EXPECT_NE(pagegen::GroundTruthJson(a), pagegen::GroundTruthJson(c));
}

TEST(PageGen, UprightBoxesAreTightOnTheInk) {
  pagegen::Options o = Small(5);
  o.border[0] = 10, o.border[1] = 20;
  o.holes = 2;
  Page p = MakePage(o);
  ASSERT_GT(p.lines.size(), 10u);
  for (const auto& line : p.lines) {
    const Box& b = line.where.box;
    SCOPED_TRACE(line.text);
    // Ink on every edge of the box and none just outside it.
    EXPECT_GT(DarkIn(p, b.x, b.y, b.x + 1, b.y + b.h), 0);
    EXPECT_GT(DarkIn(p, b.x + b.w - 1, b.y, b.x + b.w, b.y + b.h), 0);
    EXPECT_GT(DarkIn(p, b.x, b.y, b.x + b.w, b.y + 1), 0);
    EXPECT_GT(DarkIn(p, b.x, b.y + b.h - 1, b.x + b.w, b.y + b.h), 0);
    EXPECT_EQ(DarkIn(p, b.x - 2, b.y - 2, b.x + b.w + 2, b.y, 64), 0);
    EXPECT_EQ(DarkIn(p, b.x - 2, b.y + b.h, b.x + b.w + 2, b.y + b.h + 2, 64), 0);
    // No skew: the quad is the box.
    EXPECT_DOUBLE_EQ(line.where.quad[0].x, b.x);
    EXPECT_DOUBLE_EQ(line.where.quad[2].y, b.y + b.h);
  }

  ASSERT_EQ(p.tables.size(), 1u);
  const auto& t = p.tables[0];
  ASSERT_EQ(t.cells.size(), static_cast<size_t>(t.rows * t.cols));
  for (const auto& cell : t.cells) {
    const Box& b = cell.where.box;
    int mx = b.x + b.w / 2, my = b.y + b.h / 2;
    EXPECT_LT(At(p, mx, b.y - 1), 64) << "rule above cell " << cell.row << "," << cell.col;
    EXPECT_LT(At(p, b.x - 1, my), 64) << "rule left of cell " << cell.row << "," << cell.col;
    EXPECT_GT(At(p, mx, b.y), 128) << "cell starts inside the rule";
    if (cell.text.empty()) {
      EXPECT_EQ(DarkIn(p, b.x, b.y, b.x + b.w, b.y + b.h), 0);
    }
  }

  if (pagegen::HaveQr()) {
    bool found = false;
    for (const auto& c : p.codes)
      if (c.kind == "qr") {
        found = true;
        const Box& b = c.where.box;
        // Finder pattern: dark corner module, light ring inside it, dark centre.
        EXPECT_LT(At(p, b.x, b.y), 64);
        EXPECT_GT(At(p, b.x + c.module + c.module / 2, b.y + c.module + c.module / 2), 192);
        EXPECT_LT(At(p, b.x + 3 * c.module + c.module / 2, b.y + 3 * c.module + c.module / 2), 64);
        EXPECT_EQ(b.w % c.module, 0);
      }
    EXPECT_TRUE(found);
  }

  ASSERT_EQ(p.holes.size(), 2u);
  for (const auto& h : p.holes) {
    EXPECT_LT(At(p, static_cast<int>(h.centre.x), static_cast<int>(h.centre.y)), 64);
    EXPECT_GT(At(p, static_cast<int>(h.centre.x + h.radius + 2), static_cast<int>(h.centre.y)), 192);
  }
  // Border: dark outside the paper, paper white just inside.
  EXPECT_EQ(p.paper.box.x, 10);
  EXPECT_EQ(p.paper.box.y, 20);
  EXPECT_LT(At(p, 5, p.height / 3), 64);
  EXPECT_GT(At(p, 12, p.height / 3), 192);
}

// The ink of each line on a skewed page lies where the ground truth's
// quad says: its centroid is the upright centroid carried by the turn.
TEST(PageGen, SkewedQuadsFollowTheInk) {
  pagegen::Options o = Small(8);
  o.codes = false;
  Page flat = MakePage(o);
  o.skewDeg = 3.5;
  o.border[0] = o.border[1] = o.border[2] = o.border[3] = 30;
  Page turned = MakePage(o);
  ASSERT_EQ(flat.lines.size(), turned.lines.size());
  const double a = o.skewDeg * 3.14159265358979323846 / 180.0;
  for (size_t i = 0; i < flat.lines.size(); ++i) {
    const Box& b = flat.lines[i].where.box;
    double sx = 0, sy = 0, n = 0;
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) {
        double w = 255.0 - At(flat, x, y);
        sx += w * (x + 0.5), sy += w * (y + 0.5), n += w;
      }
    ASSERT_GT(n, 0);
    // Carry the upright centroid (sheet coordinates) onto the turned canvas.
    double cx = flat.width / 2.0, cy = flat.height / 2.0, dx = sx / n - cx, dy = sy / n - cy;
    double ex = 30 + cx + std::cos(a) * dx + std::sin(a) * dy, ey = 30 + cy - std::sin(a) * dx + std::cos(a) * dy;

    const auto& q = turned.lines[i].where;
    double tx = 0, ty = 0, tn = 0;
    for (int y = q.bounds.y; y < q.bounds.y + q.bounds.h; ++y)
      for (int x = q.bounds.x; x < q.bounds.x + q.bounds.w; ++x) {
        // Only the inside of the quad (its edges run clockwise).
        bool inside = true;
        for (int k = 0; k < 4; ++k) {
          const auto& p0 = q.quad[k];
          const auto& p1 = q.quad[(k + 1) % 4];
          if ((p1.x - p0.x) * (y + 0.5 - p0.y) - (p1.y - p0.y) * (x + 0.5 - p0.x) < -1.0) inside = false;
        }
        if (!inside) continue;
        double w = 255.0 - At(turned, x, y);
        tx += w * (x + 0.5), ty += w * (y + 0.5), tn += w;
      }
    ASSERT_GT(tn, 0);
    EXPECT_NEAR(tx / tn, ex, 1.5) << "line " << i;
    EXPECT_NEAR(ty / tn, ey, 1.5) << "line " << i;
  }
}

TEST(PageGen, RuledFormCornersLieOnRules) {
  // Same seed, same form; every cell corner (after the skew) has rule ink
  // within 2 pixels, and a nested cell lies inside its parent.
  for (std::uint32_t seed : {3u, 8u, 24u}) {
    const pagegen::RuledFormOptions o = pagegen::RandomRuledFormOptions(seed);
    pagegen::RuledForm a, b;
    pagegen::RenderRuledForm(o, &a);
    pagegen::RenderRuledForm(o, &b);
    EXPECT_EQ(a.grey, b.grey);
    ASSERT_FALSE(a.cells.empty());
    auto inkNear = [&](double x, double y) {
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int px = int(std::lround(x)) + dx, py = int(std::lround(y)) + dy;
          if (px >= 0 && py >= 0 && px < a.width && py < a.height && a.grey[size_t(py) * a.width + px] < 128)
            return true;
        }
      return false;
    };
    for (size_t i = 0; i < a.cells.size(); ++i) {
      const pagegen::RuledCell& c = a.cells[i];
      for (int k = 0; k < 4; ++k) EXPECT_TRUE(inkNear(c.quad[k].x, c.quad[k].y)) << seed << " cell " << i << " corner " << k;
      if (c.parent >= 0) {
        const pagegen::RuledCell& p = a.cells[size_t(c.parent)];
        EXPECT_TRUE(c.left > p.left && c.right < p.right && c.top > p.top && c.bottom < p.bottom) << seed;
      }
    }
  }
}

TEST(PageGen, GridFormsDrawTheirRulesWhereTheCellsSay) {
  pagegen::GridFormOptions o = pagegen::RandomGridFormOptions(5, 150);
  o.minRule = 2;
  o.maxRule = 4;
  o.breaks = 0;
  Page a, b;
  std::string error;
  ASSERT_TRUE(pagegen::RenderGridForm(o, &a, &error)) << error;
  ASSERT_TRUE(pagegen::RenderGridForm(o, &b, &error)) << error;
  EXPECT_EQ(a.clean, b.clean);
  ASSERT_FALSE(a.tables.empty());
  for (const pagegen::Table& t : a.tables) {
    ASSERT_EQ(t.cells.size(), static_cast<size_t>(t.rows * t.cols));
    for (const pagegen::Cell& c : t.cells) {
      const Box& g = c.grid.box;
      // The rules along the grid box are solid ink (breaks are off), and
      // the inside box holds no rule pixel along its edges.
      EXPECT_EQ(DarkIn(a, g.x, g.y + g.h / 2, g.x + t.rule, g.y + g.h / 2 + 1), t.rule) << c.row << "," << c.col;
      EXPECT_EQ(DarkIn(a, g.x + g.w / 2, g.y, g.x + g.w / 2 + 1, g.y + t.rule), t.rule) << c.row << "," << c.col;
      const Box& in = c.where.box;
      EXPECT_EQ(in.x, g.x + t.rule);
      EXPECT_EQ(DarkIn(a, in.x, in.y, in.x + 1, in.y + in.h), 0);
    }
  }
  // A skewed form keeps the quads of its cells on the page.
  o.skewDeg = 0.8;
  ASSERT_TRUE(pagegen::RenderGridForm(o, &b, &error)) << error;
  EXPECT_NE(a.clean, b.clean);
  EXPECT_NE(b.tables[0].cells[0].grid.quad[0].y, b.tables[0].cells[0].grid.quad[3].y);
  // A grid that does not fit is refused.
  o.grids = {pagegen::GridSpec{Box{0, 0, 100000, 50}, 2, 2, 1}};
  EXPECT_FALSE(pagegen::RenderGridForm(o, &b, &error));
}

}  // namespace
#else
TEST(PageGen, NotBuilt) { GTEST_SKIP() << "the page generator needs FreeType"; }
#endif
