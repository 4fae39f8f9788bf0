// The search's shortcuts (runs too wide for a start passed over whole, the
// ink plane and the fresh starts taken a word at a time, the transposed
// plane) against a plain walk over a pixel grid, on dense textures with
// wide blobs and lines through them.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "cleanup_testing.h"
#include "vkipcore.h"

namespace {

struct Found {
  int top, left, length;
  bool operator==(const Found& o) const { return top == o.top && left == o.left && length == o.length; }
};

int VKAPI Keep(HRGN, int top, int left, int length, void* user) {
  static_cast<std::vector<Found>*>(user)->push_back({top, left, length});
  return 2;
}

// The search on a grid in the search frame (vertical lines), one pixel at
// a time, nothing erased; rows below the last and columns past the last
// start are never starts.
class PlainWalk {
 public:
  PlainWalk(int w, int h, int wall, int gap) : w_(w), h_(h), wall_(wall), gap_(gap),
      ink_(static_cast<size_t>(w) * h), seen_(ink_.size()), rows_(static_cast<size_t>(h)) {}
  void SetInk(int x, int y) { ink_[static_cast<size_t>(y) * w_ + x] = 1; }

  // Lines of at least minLength rows, mean width at most maxWidth and wall
  // share at most maxWall percent, with the first row's ends.
  struct Line {
    int row, left, right, length;
  };
  std::vector<Line> Lines(int minLength, int maxWidth, int maxWall) {
    std::vector<Line> out;
    for (int y = 0; y < h_ - 1; ++y)
      for (int x = 0; x < w_ - 1; ++x) {
        if (!Ink(x, y) || seen_[static_cast<size_t>(y) * w_ + x]) continue;
        int n = Trace(x, y);
        if (n < 1) continue;
        while (n > 1 && (rows_[y + n - 1].state == kWall || rows_[y + n - 1].state == kGap)) --n;
        if (n < minLength) continue;
        long sum = 0, lineRows = 0, walls = 0;
        for (int i = y; i < y + n; ++i) {
          if (rows_[i].state == kLine) sum += rows_[i].right - rows_[i].left, ++lineRows;
          if (rows_[i].state == kWall) ++walls;
        }
        if ((lineRows ? sum / lineRows : 0) > maxWidth || 100 * walls / n > maxWall) continue;
        out.push_back({y, rows_[y].left, rows_[y].right, n});
      }
    return out;
  }

 private:
  enum { kLine = 1, kWall = 2, kGap = 8 };
  struct Row {
    int left, right, state;
  };
  bool Ink(int x, int y) const { return x >= 0 && x < w_ && ink_[static_cast<size_t>(y) * w_ + x]; }
  void Measure(int x, int y, int* l, int* r) const {
    const int cap = std::max(wall_, 0);
    *l = *r = 0;
    while (*l < std::min(cap, x) && Ink(x - 1 - *l, y)) ++*l;
    while (*r < std::min(cap, w_ - 1 - x) && Ink(x + 1 + *r, y)) ++*r;
  }
  int Trace(int x0, int y0) {
    int l, r;
    Measure(x0, y0, &l, &r);
    if (l + r + 1 > wall_) return 0;
    rows_[y0] = {x0 - l, x0 + r, kLine};
    int c = x0, curL = l, curR = r, budget = gap_;
    bool gapMode = false;
    int y = y0 + 1;
    for (; y < h_ - 1; ++y) {
      if (seen_[static_cast<size_t>(y) * w_ + c]) break;
      int m = -1;
      if (Ink(c, y)) {
        gapMode = false;
        budget = gap_;
        m = c;
      } else {
        // Nearest first (right before left) while both sides last, then
        // the longer side, then one past each end; at most 100 columns.
        int found = -1, n = 0, k = 1;
        for (; found < 0 && k <= curR && k <= curL && n < 99; ++k) {
          n += 2;
          if (Ink(c + k, y)) found = c + k;
          else if (Ink(c - k, y)) found = c - k;
        }
        for (int kr = k; found < 0 && kr <= curR && n < 100; ++kr, ++n)
          if (Ink(c + kr, y)) found = c + kr;
        for (int kl = k; found < 0 && kl <= curL && n < 100; ++kl, ++n)
          if (Ink(c - kl, y)) found = c - kl;
        if (found < 0 && n < 99) {
          if (c + curR + 1 <= w_ - 2 && Ink(c + curR + 1, y)) found = c + curR + 1;
          else if (c - curL - 1 >= 0 && Ink(c - curL - 1, y)) found = c - curL - 1;
        }
        if (found < 0) {
          if (budget < 1) break;
          --budget;
          gapMode = true;
        }
        if (found < 0 || gapMode) {
          rows_[y] = {c, c, kGap};
          continue;
        }
        m = found;
      }
      int ml, mr;
      Measure(m, y, &ml, &mr);
      if (ml + mr + 1 <= wall_) {
        rows_[y] = {m - ml, m + mr, kLine};
        for (int x = m - ml; x <= m + mr; ++x) seen_[static_cast<size_t>(y) * w_ + x] = 1;
        c = m;
        curL = ml;
        curR = mr;
      } else {
        rows_[y] = {std::max(c - ml, 0), std::min(c + mr, w_ - 1), kWall};
      }
    }
    return y - y0;
  }

  int w_, h_, wall_, gap_;
  std::vector<uint8_t> ink_, seen_;
  std::vector<Row> rows_;
};

TEST(LineRemoveSearch, DenseTexturesMatchAPlainWalk) {
  struct Case {
    int w, h, wall, gap, blob;
    double density;
  };
  const Case cases[] = {{200, 260, 8, 2, 30, 0.25}, {333, 190, 5, 4, 70, 0.4},
                        {150, 300, 60, 3, 90, 0.15}, {271, 271, 1, 0, 12, 0.5}};
  int seed = 0;
  size_t total = 0;
  for (const Case& c : cases) {
    std::mt19937 rng(static_cast<uint32_t>(++seed));
    // Noise, blobs wider than the wall, and broken slanted strokes in both
    // directions that run across them.
    std::vector<std::vector<bool>> pic(c.h, std::vector<bool>(c.w));
    for (auto& row : pic)
      for (size_t x = 0; x < row.size(); ++x) row[x] = std::uniform_real_distribution<>(0, 1)(rng) < c.density;
    for (int b = 0; b < 25; ++b) {
      const int x0 = rng() % c.w, y0 = rng() % c.h, bw = 1 + rng() % c.blob, bh = 1 + rng() % 20;
      for (int y = y0; y < std::min(c.h, y0 + bh); ++y)
        for (int x = x0; x < std::min(c.w, x0 + bw); ++x) pic[y][x] = true;
    }
    for (int s = 0; s < 30; ++s) {
      const bool vertical = rng() & 1;
      const int at = rng() % (vertical ? c.w : c.h), len = 40 + rng() % 200, width = 1 + rng() % 3;
      for (int t = 0; t < len; ++t)
        for (int d = 0; d < width; ++d) {
          const int a = at + d + t / 45, x = vertical ? a : t, y = vertical ? t : a;
          if (x < c.w && y < c.h && rng() % 17) pic[y][x] = true;
        }
    }
    for (uint32_t direction : {1u, 2u}) {
      const bool horizontal = direction == 1;
      const int sw = horizontal ? c.h : c.w, sh = horizontal ? c.w : c.h;
      PlainWalk walk(sw, sh, c.wall, c.gap);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          if (pic[y][x]) horizontal ? walk.SetInk(y, x) : walk.SetInk(c.w - 1 - x, y);
      std::vector<Found> want;
      // A search row is a page column for horizontal lines; vertical lines
      // are searched on the page mirrored left to right.
      for (const PlainWalk::Line& f : walk.Lines(12, 6, 40))
        want.push_back(horizontal ? Found{f.left, f.row, f.length} : Found{f.row, c.w - 1 - f.right, f.length});
      for (bool whiteFirst : {false, true}) {
        auto page = cleanuptest::MakePage(c.w, c.h, whiteFirst, [&](int x, int y) { return pic[y][x]; });
        LineRemoveOptions o{};
        o.recordSize = VKIP_LINE_REMOVE_OPTIONS_SIZE;
        o._uFlags = 0x400;
        o._iMinLineLength = 12;
        o._iMaxLineWidth = 6;
        o._iWall = c.wall;
        o._iMaxWallPercent = 40;
        o._iGapLength = c.gap;
        o._uRemoveFlags = direction;
        std::vector<Found> got;
        ASSERT_EQ(V_LineRemoveBitmap(page.get(), &o, Keep, &got, 0), VKIP_OK);
        EXPECT_TRUE(got == want) << "case " << seed << " direction " << direction << ": " << got.size()
                                 << " lines, the plain walk " << want.size();
      }
      total += want.size();
    }
  }
  EXPECT_GT(total, 20u);
}

}  // namespace
