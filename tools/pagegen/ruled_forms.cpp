// Ruled forms: tables drawn with ruling lines, rendered upright and turned
// by the skew with nearest-pixel sampling, with their cells as ground truth.
#include <algorithm>
#include <cmath>

#include "pagegen.h"
#include "pagegen_rng.h"

namespace pagegen {

namespace {

constexpr std::uint8_t kRuleInk = 0;

// The upright page, one byte a pixel in row order. px must hold w * h bytes, because the drawing
// clips against w and h and not against the vector's size.
struct Canvas {
  int w, h;
  std::vector<std::uint8_t> px;
  // Clips to the canvas first, so a shape may hang over an edge. When clipping leaves x1 below x0,
  // std::max(x0, x1) makes the range empty instead of reversed.
  void Fill(int x0, int y0, int x1, int y1) {  // [x0, x1) x [y0, y1)
    x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
    for (int y = y0; y < y1; ++y) std::fill(px.begin() + static_cast<size_t>(y) * w + x0,
                                            px.begin() + static_cast<size_t>(y) * w + std::max(x0, x1), kRuleInk);
  }
  // A rule of thickness t centred on the segment.
  void HRule(int x0, int x1, int y, int t) { Fill(x0 - t / 2, y - t / 2, x1 - t / 2 + t, y - t / 2 + t); }
  // Like HRule, this runs past both end points by about half the thickness, so rules that meet at
  // a corner fill it. At x = 100, t = 3 covers columns 99 to 101 and t = 4 covers 98 to 101.
  void VRule(int x, int y0, int y1, int t) { Fill(x - t / 2, y0 - t / 2, x - t / 2 + t, y1 - t / 2 + t); }
};

// Word-like blobs (3-pixel strokes) inside [x0, x1) x [y0, y1).
void Words(Canvas& c, Rng& rng, int x0, int y0, int x1, int y1) {
  // A third of the height, at most 18 pixels. Areas under 24 pixels high or 30 wide stay empty and
  // draw no random numbers.
  const int h = std::min(18, (y1 - y0) / 3);
  if (h < 8 || x1 - x0 < 30) return;
  const int y = y0 + ((y1 - y0) - h) / 2;
  int x = x0 + rng.Range(0, std::max(0, (x1 - x0) / 4));
  while (x + 10 < x1) {
    const int w = std::min(rng.Range(8, 16), x1 - x);
    c.Fill(x, y, x + w, y + 3);
    c.Fill(x, y, x + 3, y + h);
    c.Fill(x + w - 3, y + h / 2, x + w, y + h);
    x += w + rng.Range(4, 8);
  }
}

}  // namespace

// Mixes the seed before drawing, so these draws come from another sequence than the ones
// RenderRuledForm takes from the plain seed. The skew is rounded to hundredths of a degree: a
// uniform value of 0.123 gives -0.754, then -0.75. Extras stay off unless the caller sets them.
RuledFormOptions RandomRuledFormOptions(std::uint32_t seed) {
  Rng rng(seed * 7919u + 17u);
  RuledFormOptions o;
  o.seed = seed;
  o.tables = rng.Range(1, 4);
  o.skewDeg = std::round((rng.Uniform() * 2.0 - 1.0) * 100.0) / 100.0;
  return o;
}

// Draws each table upright and notes its cells in upright coordinates, adds the extras between
// tables, then turns the pixels and the cell corners by the same angle. Table boxes, check boxes
// and underlines are reported unturned.
void RenderRuledForm(const RuledFormOptions& opt, RuledForm* form) {
  // One generator serves the whole form, so adding, dropping or reordering a draw changes
  // everything after it for the same seed.
  Rng rng(opt.seed);
  Canvas up{opt.width, opt.height, std::vector<std::uint8_t>(static_cast<size_t>(opt.width) * opt.height, 255)};
  form->width = opt.width;
  form->height = opt.height;
  form->cells.clear();
  form->tables.clear();
  struct UprightCell {
    double x0, y0, x1, y1;
    int table, parent;
    bool open;
    bool header;
  };
  std::vector<UprightCell> cells;

  const int tables = std::max(1, std::min(opt.tables, 4));
  const int margin = 120, gap = 110;
  // Each table gets an equal band of the height. With 2200 rows and three tables this is (2200 -
  // 240 - 220) / 3 = 580, so the bands start at 120, 810 and 1500.
  const int band = (opt.height - 2 * margin - (tables - 1) * gap) / tables;
  int previousBottom = -1, previousLeft = 0, previousCols = 0, previousColW = 0;
  for (int ti = 0; ti < tables; ++ti) {
    RuledTableTruth t;
    int bandTop = margin + ti * (band + gap);
    t.group = ti;
    // Range is the last condition, so forms without extras take no number here. previousBottom is
    // -1 after an open-bottomed table, which has no line to share.
    if (opt.extras && ti > 0 && previousBottom > 0 && rng.Range(0, 2) == 0) {
      t.stacked = true;
      t.group = form->tables.back().group;
    }
    t.rule = rng.Range(opt.minRule, opt.maxRule);
    t.rows = rng.Range(opt.minRows, opt.maxRows);
    t.cols = rng.Range(opt.minCols, opt.maxCols);
    if (opt.features) {
      t.openBottom = rng.Range(0, 3) == 0;
      t.raised = rng.Range(0, 3) == 0 ? rng.Range(50, 80) : 0;
      if (t.stacked) t.raised = 0;
      t.merged = rng.Range(0, 2) == 0;
      t.nested = rng.Range(0, 2) == 0;
      t.broken = rng.Range(0, 2) == 0;
    }
    if (t.stacked) bandTop = previousBottom;
    const int top = bandTop + t.raised;
    const int minRowH = t.openBottom ? 60 : 45;
    // A stacked table starts at the previous bottom line and may use everything down to the end of
    // its own band, the gap included.
    const int usable = (t.stacked ? margin + ti * (band + gap) + band - previousBottom : band) - t.raised;
    // Caps the rows so that none is lower than minRowH while the space allows it. With 327 usable
    // pixels and an open bottom, 327 / 60 leaves at most 5 rows, each 65 high.
    t.rows = std::max(1, std::min(t.rows, usable / minRowH));
    const int rowH = std::min(usable / t.rows, 140);
    int colW = std::min((opt.width - 2 * margin) / t.cols, 260);
    if (t.stacked) {
      // The same columns as the table above, one to three more or fewer.
      colW = previousColW;
      const int maxCols = (opt.width - 2 * margin - (previousLeft - margin)) / colW;
      int cols = previousCols + (rng.Range(0, 1) ? rng.Range(1, 3) : -rng.Range(1, 3));
      t.cols = std::max(2, std::min(cols, maxCols));
      // Clamping can bring the count back to that of the table above, which would hide the change
      // of width, so it is moved by one column.
      if (t.cols == previousCols) t.cols = previousCols > 2 ? previousCols - 1 : previousCols + 1;
    }
    const int width = colW * t.cols;
    const int left = t.stacked ? previousLeft : margin + rng.Range(0, std::max(0, opt.width - 2 * margin - width));
    std::vector<int> xs(t.cols + 1), ys(t.rows + 1);
    for (int c = 0; c <= t.cols; ++c) xs[c] = left + c * colW;
    for (int r = 0; r <= t.rows; ++r) ys[r] = top + r * rowH;
    t.box = Box{xs[0], ys[0], width, ys[t.rows] - ys[0]};

    // Features: which vertical segment is left out (a merged cell), which
    // cell holds a nested box, where a line is broken.
    int mergeRow = -1, mergeCol = -1, nestRow = -1, nestCol = -1;
    // mergeCol is the index of an inner vertical line, not of a cell: the cells mergeCol - 1 and
    // mergeCol become one in mergeRow.
    if (t.merged) mergeRow = rng.Range(0, t.rows - 1), mergeCol = rng.Range(1, t.cols - 1);
    if (t.nested && colW >= 125 && rowH >= 100) {
      nestRow = rng.Range(0, t.rows - 1);
      nestCol = rng.Range(0, t.cols - 1);
      // A nested box in either half of the merged cell would not match its cell's width, so it is
      // dropped.
      if (nestRow == mergeRow && (nestCol == mergeCol || nestCol == mergeCol - 1)) nestRow = -1;
    }
    // The flag reports what was drawn, not what was asked for: small cells get no nested box.
    t.nested = nestRow >= 0;
    if (t.cols < 2) t.merged = false, mergeRow = -1;

    // Horizontal rules (a broken one has a short gap inside one column).
    int breakRow = -1, breakCol = -1, breakLen = 0;
    // Only inner rules are broken, so the table needs two rows or more.
    if (t.broken && t.rows >= 2) breakRow = rng.Range(1, t.rows - 1), breakCol = rng.Range(0, t.cols - 1),
                                  breakLen = rng.Range(4, 8);
    t.broken = breakRow >= 0;
    for (int r = 0; r <= t.rows; ++r) {
      if (r == t.rows && t.openBottom) continue;
      up.HRule(xs[0], xs[t.cols], ys[r], t.rule);
      if (r == breakRow) {
        // The gap sits at the middle of a column, clear of the vertical rules, and is at most 8
        // pixels long.
        const int mid = (xs[breakCol] + xs[breakCol + 1]) / 2;
        for (int y = ys[r] - t.rule / 2; y < ys[r] - t.rule / 2 + t.rule; ++y)
          for (int x = mid - breakLen / 2; x < mid - breakLen / 2 + breakLen; ++x)
            up.px[static_cast<size_t>(y) * up.w + x] = 255;
      }
    }
    const int yBottom = ys[t.rows];
    for (int c = 0; c <= t.cols; ++c) {
      const int y0 = ys[0] - t.raised;
      if (c == mergeCol) {
        if (mergeRow > 0 || t.raised) up.VRule(xs[c], y0, ys[mergeRow], t.rule);
        if (mergeRow + 1 < t.rows) up.VRule(xs[c], ys[mergeRow + 1], yBottom, t.rule);
        continue;
      }
      up.VRule(xs[c], y0, yBottom, t.rule);
    }

    for (int r = 0; r < t.rows; ++r)
      for (int c = 0; c < t.cols; ++c) {
        if (r == mergeRow && c == mergeCol) continue;  // part of the merged cell
        // With mergeCol = 3, the cell at column 2 reaches to xs[4] and column 3 adds no cell of
        // its own.
        const int c1 = (r == mergeRow && c + 1 == mergeCol) ? c + 2 : c + 1;
        // The position in `cells` is also the final index in form->cells, because the last loop
        // copies them in the same order. Table lists and parent links depend on this.
        const int index = static_cast<int>(cells.size());
        t.cells.push_back(index);
        cells.push_back({double(xs[c]), double(ys[r]), double(xs[c1]), double(ys[r + 1]), ti, -1,
                         t.openBottom && r == t.rows - 1, false});
        // Keeps the blobs 10 pixels clear of the rules, so they never join a line.
        const int in = t.rule / 2 + 10;
        if (r == nestRow && c == nestCol) {
          // The box is inset by three tenths on each side: a cell 200 wide and 140 high gets one
          // from 60 to 140 across and 42 to 98 down. Words go only to its left, and only if that
          // strip is wide enough.
          const int bx0 = xs[c] + (xs[c1] - xs[c]) * 3 / 10, bx1 = xs[c1] - (xs[c1] - xs[c]) * 3 / 10;
          const int by0 = ys[r] + rowH * 3 / 10, by1 = ys[r + 1] - rowH * 3 / 10;
          up.HRule(bx0, bx1, by0, t.rule);
          up.HRule(bx0, bx1, by1, t.rule);
          up.VRule(bx0, by0, by1, t.rule);
          up.VRule(bx1, by0, by1, t.rule);
          // The nested cell is pushed straight after its parent, hence index + 1.
          t.cells.push_back(index + 1);
          cells.push_back({double(bx0), double(by0), double(bx1), double(by1), ti, index, false, false});
          if (opt.words) Words(up, rng, xs[c] + in, ys[r] + in, bx0 - in, ys[r + 1] - in);
          continue;
        }
        if (opt.words) Words(up, rng, xs[c] + in, ys[r] + in, xs[c1] - in, ys[r + 1] - in);
      }
    if (t.raised)
      for (int c = 0; c < t.cols; ++c) {
        if (c == mergeCol && mergeRow == 0) continue;  // that column line does not rise
        int c1 = c + 1;
        if (c1 == mergeCol && mergeRow == 0) ++c1;
        t.cells.push_back(static_cast<int>(cells.size()));
        cells.push_back({double(xs[c]), double(ys[0] - t.raised - 4), double(xs[c1]), double(ys[0]), ti, -1, false,
                         true});
      }
    previousBottom = t.openBottom ? -1 : ys[t.rows];
    previousLeft = xs[0];
    previousCols = t.cols;
    previousColW = colW;
    form->tables.push_back(t);
  }

  // Between the tables: check boxes and underlined words.
  form->checkBoxes.clear();
  form->underlines.clear();
  if (opt.extras)
    for (int ti = 0; ti < tables; ++ti) {
      // Boxes end at most 70 pixels below the band and the underline 72, which leaves 38 of the
      // 110-pixel gap free.
      const int y = margin + ti * (band + gap) + band + 30;  // inside the gap below table ti
      if (y + 50 > opt.height) break;
      // A stacked next table runs through this gap, so nothing else may be drawn there.
      if (ti + 1 < tables && form->tables[static_cast<size_t>(ti) + 1].stacked) continue;
      int x = margin;
      const int boxes = rng.Range(1, 4);
      for (int k = 0; k < boxes; ++k) {
        const int s = rng.Range(24, 40), t = rng.Range(1, 3);
        RuledCheckBox b{Box{x, y, s, s}, rng.Range(0, 2)};
        up.Fill(x, y, x + s, y + t);
        up.Fill(x, y + s - t, x + s, y + s);
        up.Fill(x, y, x + t, y + s);
        up.Fill(x + s - t, y, x + s, y + s);
        if (b.state == 2) up.Fill(x + 6, y + 6, x + s - 6, y + s - 6);
        // The tick is one diagonal stroke, 3 pixels wide, that stays 6 pixels or more from the
        // box's top and left edges.
        if (b.state == 1)
          for (int d = 6; d < s - 6; ++d) up.Fill(x + d, y + d, x + d + 3, y + d + 1);
        form->checkBoxes.push_back(b);
        x += s + rng.Range(40, 80);
      }
      // An underlined word to the right.
      const int ux = std::max(x + 60, opt.width / 2), uw = rng.Range(180, 320);
      if (ux + uw < opt.width - margin) {
        Words(up, rng, ux + 10, y, ux + uw - 10, y + 36);
        up.Fill(ux, y + 40, ux + uw, y + 42);
        form->underlines.push_back(Box{ux, y + 40, uw, 2});
      }
    }

  // Turn onto the page: every page pixel samples the upright pixel it came from.
  const double a = opt.skewDeg * 3.14159265358979323846 / 180.0, ca = std::cos(a), sa = std::sin(a);
  const double cx = opt.width / 2.0, cy = opt.height / 2.0;
  // Page pixels whose source lies outside the upright page keep this white.
  form->grey.assign(static_cast<size_t>(opt.width) * opt.height, 255);
  for (int Y = 0; Y < opt.height; ++Y)
    for (int X = 0; X < opt.width; ++X) {
      const double dx = X - cx, dy = Y - cy;
      const int x = static_cast<int>(std::lround(cx + dx * ca - dy * sa));
      const int y = static_cast<int>(std::lround(cy + dx * sa + dy * ca));
      if (x >= 0 && y >= 0 && x < opt.width && y < opt.height)
        form->grey[static_cast<size_t>(Y) * opt.width + X] = up.px[static_cast<size_t>(y) * opt.width + x];
    }
  auto turn = [&](double x, double y) {
    const double dx = x - cx, dy = y - cy;
    return Point{cx + dx * ca + dy * sa, cy - dx * sa + dy * ca};
  };
  for (const UprightCell& u : cells) {
    RuledCell c;
    c.quad[0] = turn(u.x0, u.y0);
    c.quad[1] = turn(u.x1, u.y0);
    c.quad[2] = turn(u.x1, u.y1);
    c.quad[3] = turn(u.x0, u.y1);
    c.left = static_cast<int>(std::lround((c.quad[0].x + c.quad[3].x) / 2));
    c.top = static_cast<int>(std::lround((c.quad[0].y + c.quad[1].y) / 2));
    c.right = static_cast<int>(std::lround((c.quad[1].x + c.quad[2].x) / 2));
    c.bottom = static_cast<int>(std::lround((c.quad[3].y + c.quad[2].y) / 2));
    c.table = u.table;
    c.parent = u.parent;
    c.openBottom = u.open;
    c.header = u.header;
    form->cells.push_back(c);
  }
}

}  // namespace pagegen
