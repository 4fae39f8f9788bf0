// Contents pages and forms: entries with dotted or dashed leaders, vertical
// leaders below the table, a margin column of equal marks, check boxes in the
// cells of a ruled table and, on request, thousands of tiny specks.
#include <algorithm>
#include <cmath>

#include "pagegen.h"
#include "pagegen_rng.h"

namespace pagegen {

namespace {

struct Sheet {
  int w, h;
  std::vector<std::uint8_t>& px;
  void Fill(int x0, int y0, int x1, int y1) {  // [x0, x1) x [y0, y1)
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) px[static_cast<size_t>(y) * w + x] = 0;
  }
  void Fill(const Box& b) { Fill(b.x, b.y, b.x + b.w, b.y + b.h); }
  bool Blank(int x0, int y0, int x1, int y1) const {  // [x0, x1) x [y0, y1) all white
    if (x0 < 0 || y0 < 0 || x1 > w || y1 > h) return false;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (px[static_cast<size_t>(y) * w + x] != 255) return false;
    return true;
  }
  // An elliptic ring about 2 pixels thick inside the box.
  void Ring(const Box& b) {
    const double a = (b.w - 1) / 2.0, c = (b.h - 1) / 2.0;
    for (int y = b.y; y < b.y + b.h; ++y)
      for (int x = b.x; x < b.x + b.w; ++x) {
        const double dx = (x - b.x - a) / a, dy = (y - b.y - c) / c;
        const double r = std::sqrt(dx * dx + dy * dy);
        if (r <= 1.0 && r >= 1.0 - 2.2 / std::min(a, c)) Fill(x, y, x + 1, y + 1);
      }
  }
};

// Word-like blobs (3-pixel strokes, `height` tall) from x0 while they fit
// before x1, standing on the baseline. Answers the right end of the ink.
int Words(Sheet& s, Rng& rng, int x0, int x1, int baseline, int height) {
  int x = x0, end = x0;
  while (x + 10 < x1) {
    const int w = std::min(rng.Range(8, 16), x1 - x);
    const int top = baseline - height;
    s.Fill(x, top, x + w, top + 3);
    s.Fill(x, top, x + 3, baseline);
    s.Fill(x + w - 3, top + height / 2, x + w, baseline);
    end = x + w;
    x += w + (rng.Range(0, 4) == 0 ? rng.Range(12, 18) : rng.Range(3, 6));
  }
  return end;
}

// A leader of n marks w x h at the pitch, from (x, y) along x or y.
Leader DrawLeader(Sheet& s, int x, int y, int n, int w, int h, int pitch, bool vertical) {
  Leader l;
  l.vertical = vertical;
  for (int i = 0; i < n; ++i) {
    const Box b = vertical ? Box{x, y + i * pitch, w, h} : Box{x + i * pitch, y, w, h};
    s.Fill(b);
    l.dots.push_back(b);
  }
  return l;
}

}  // namespace

LeaderPageOptions RandomLeaderPageOptions(std::uint32_t seed) {
  Rng rng(seed * 2654435761u + 97u);
  LeaderPageOptions o;
  o.seed = seed;
  // Contents pages hold horizontal leaders; one form in four holds vertical
  // ones with a few short horizontal entries.
  const bool columns = rng.Range(0, 3) == 0;
  o.leaders = columns ? rng.Range(1, 3) : rng.Range(6, 16);
  o.verticalLeaders = columns ? rng.Range(1, 2) : 0;
  o.marginMarks = rng.Range(0, 1) ? rng.Range(5, 35) : 0;
  o.cellBoxes = rng.Range(0, 3) ? 12 : 0;
  return o;
}

void RenderLeaderPage(const LeaderPageOptions& opt, LeaderPage* page) {
  Rng rng(opt.seed);
  *page = LeaderPage{};
  page->width = opt.width;
  page->height = opt.height;
  page->grey.assign(static_cast<size_t>(opt.width) * opt.height, 255);
  Sheet s{opt.width, opt.height, page->grey};

  // Margin column: equal tall marks at multiples of one distance.
  if (opt.marginMarks > 0) {
    const int mw = rng.Range(5, 8), mh = rng.Range(3 * mw, 4 * mw), step = mh + rng.Range(12, 20);
    int y = 100;
    for (int i = 0; i < opt.marginMarks && y + mh < opt.height - 40; ++i) {
      const Box b{24, y, mw, mh};
      s.Fill(b);
      page->marginMarks.push_back(b);
      y += step * (rng.Range(0, 5) == 0 ? 2 : 1);
    }
  }

  // Contents entries: number, title, leader, page number.
  const int numberX = opt.width - 200, lineStep = 44;
  int baseline = 140;
  for (int i = 0; i < opt.leaders && baseline < opt.height / 2; ++i, baseline += lineStep) {
    const int height = rng.Range(14, 18);
    Words(s, rng, 110, 150, baseline, height);
    const bool dashed = rng.Range(0, 3) == 0;
    const int dw = dashed ? rng.Range(4, 6) : rng.Range(2, 4), dh = dashed ? 2 : dw;
    const int pitch = dw * (dashed ? rng.Range(2, 3) : rng.Range(2, 6));
    const int n = rng.Range(5, 40);
    const int start = numberX - 12 - (n - 1) * pitch - dw;
    if (start < 200) {  // no room: a shorter title only
      Words(s, rng, 160, numberX - 20, baseline, height);
    } else {
      Words(s, rng, 160, start - 14, baseline, height);
      page->leaders.push_back(DrawLeader(s, start, baseline - dh, n, dw, dh, pitch, false));
    }
    Words(s, rng, numberX, numberX + rng.Range(20, 40), baseline, height);
  }

  // Vertical leaders below the table, apart from the rows of the others.
  for (int k = 0; k < opt.verticalLeaders; ++k) {
    const int d = rng.Range(2, 4), pitch = d * rng.Range(2, 6), top = opt.height - 520;
    const int n = std::min(rng.Range(7, 40), 480 / pitch);
    page->leaders.push_back(DrawLeader(s, 400 + 300 * k, top, n, d, d, pitch, true));
  }

  // A ruled table whose cells hold check boxes beside cell text.
  if (opt.cellBoxes > 0) {
    const int cols = 4, rows = (opt.cellBoxes + cols - 1) / cols, cw = 260, ch = 64, rule = 2;
    const int x0 = 100, y0 = opt.height / 2 + 80;
    page->table = Box{x0, y0, cols * cw + rule, rows * ch + rule};
    for (int r = 0; r <= rows; ++r) s.Fill(x0, y0 + r * ch, x0 + cols * cw + rule, y0 + r * ch + rule);
    for (int c = 0; c <= cols; ++c) s.Fill(x0 + c * cw, y0, x0 + c * cw + rule, y0 + rows * ch + rule);
    for (int k = 0; k < opt.cellBoxes; ++k) {
      const int cx = x0 + (k % cols) * cw, cy = y0 + (k / cols) * ch;
      const int side = rng.Range(20, 28), t = rng.Range(1, 2), state = k % 3;
      const int bx = cx + 14, by = cy + (ch - side) / 2;
      s.Fill(bx, by, bx + side, by + t);
      s.Fill(bx, by + side - t, bx + side, by + side);
      s.Fill(bx, by, bx + t, by + side);
      s.Fill(bx + side - t, by, bx + side, by + side);
      if (state == 1)
        for (int d = 6; d < side - 6; ++d) s.Fill(bx + d, by + d, bx + d + 2, by + d + 1);
      if (state == 2) s.Fill(bx + t, by + t, bx + side - t, by + side - t);
      page->checkBoxes.push_back(Box{bx, by, side, side});
      page->checkBoxStates.push_back(state);
      // Cell text: o, O and 0 with a word.
      const int tx = bx + side + 30, ty = by + 2;
      s.Ring(Box{tx, ty + 8, 11, 11});
      s.Ring(Box{tx + 18, ty, 16, 19});
      s.Ring(Box{tx + 44, ty, 12, 19});
      Words(s, rng, tx + 64, cx + cw - 10, ty + 19, 16);
    }
  }

  // Tiny specks where the paper is blank around them.
  for (int tries = 0; page->specks < opt.specks && tries < 20 * opt.specks; ++tries) {
    const int x = rng.Range(2, opt.width - 4), y = rng.Range(2, opt.height - 4), tall = rng.Range(0, 1);
    if (!s.Blank(x - 2, y - 2, x + 3, y + 4)) continue;
    s.Fill(x, y, x + 1, y + 1 + tall);
    ++page->specks;
  }
}

}  // namespace pagegen
