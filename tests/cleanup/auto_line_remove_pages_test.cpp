// The automatic line remover on real pages: a ruled fax form and a printed
// music staff.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "corpus.h"
#include "fixtures.h"
#include "image_io.h"
#include "vkipcore.h"

namespace {

using vkiptest::BitmapHolder;

// A page as an ink map, a byte a pixel (1 is ink), from any 1-bit page (the
// palette tells which value is black) or colour page (darker than mid grey).
struct InkMap {
  int w = 0, h = 0;
  std::vector<uint8_t> ink;
  uint8_t at(int x, int y) const { return ink[static_cast<size_t>(y) * w + x]; }
};

InkMap Read(const BitmapRecord& b) {
  InkMap m;
  m.w = b.pixelWidth;
  m.h = b.pixelHeight;
  m.ink.assign(static_cast<size_t>(m.w) * m.h, 0);
  int blackValue = 0;
  if (b.bitDepth == 1 && b.paletteEntries && b.paletteCount >= 2) {
    const RGBQUAD& p0 = b.paletteEntries[0];
    const RGBQUAD& p1 = b.paletteEntries[1];
    blackValue = (p0.rgbRed + p0.rgbGreen + p0.rgbBlue) <= (p1.rgbRed + p1.rgbGreen + p1.rgbBlue) ? 0 : 1;
  }
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w; ++x) {
      const uint64_t v = vkiptest::PixelValue(b, x, y);
      bool dark;
      if (b.bitDepth == 1) {
        dark = static_cast<int>(v) == blackValue;
      } else {
        const int s = static_cast<int>(v & 0xFF) + static_cast<int>((v >> 8) & 0xFF) +
                      static_cast<int>((v >> 16) & 0xFF);
        dark = s < 3 * 128;
      }
      m.ink[static_cast<size_t>(y) * m.w + x] = dark ? 1 : 0;
    }
  return m;
}

// A 1-bit page (black then white) with the map's ink.
BitmapHolder ToPage(const InkMap& m) {
  return vkiptest::MakeBitmap(m.w, m.h, 1, [&](int x, int y) -> uint64_t { return m.at(x, y) ? 0 : 1; });
}

// Pixels on horizontal or vertical ink runs of at least `length`.
std::vector<uint8_t> LongRuns(const InkMap& m, int length) {
  std::vector<uint8_t> on(m.ink.size(), 0);
  for (int y = 0; y < m.h; ++y)
    for (int x = 0; x < m.w;) {
      if (!m.at(x, y)) { ++x; continue; }
      int e = x;
      while (e < m.w && m.at(e, y)) ++e;
      if (e - x >= length)
        for (int i = x; i < e; ++i) on[static_cast<size_t>(y) * m.w + i] = 1;
      x = e;
    }
  for (int x = 0; x < m.w; ++x)
    for (int y = 0; y < m.h;) {
      if (!m.at(x, y)) { ++y; continue; }
      int e = y;
      while (e < m.h && m.at(x, e)) ++e;
      if (e - y >= length)
        for (int i = y; i < e; ++i) on[static_cast<size_t>(i) * m.w + x] = 1;
      y = e;
    }
  return on;
}

// Component labels (8-connected) of a map, 0 for no ink; boxes per label.
struct Box { int x0, y0, x1, y1; long area; };
std::vector<int> Label(const std::vector<uint8_t>& on, int w, int h, std::vector<Box>* boxes) {
  std::vector<int> label(on.size(), 0);
  boxes->assign(1, Box{0, 0, 0, 0, 0});
  std::vector<int> stack;
  for (int i = 0; i < w * h; ++i) {
    if (!on[i] || label[i]) continue;
    const int id = static_cast<int>(boxes->size());
    Box b{i % w, i / w, i % w, i / w, 0};
    stack.assign(1, i);
    label[i] = id;
    while (!stack.empty()) {
      const int p = stack.back();
      stack.pop_back();
      const int x = p % w, y = p / w;
      b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x), b.y0 = std::min(b.y0, y), b.y1 = std::max(b.y1, y);
      ++b.area;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          const int q = yy * w + xx;
          if (on[q] && !label[q]) label[q] = id, stack.push_back(q);
        }
    }
    boxes->push_back(b);
  }
  return label;
}

// The longest horizontal ink run of the map over marked pixels only.
int LongestRowRun(const InkMap& m, const std::vector<uint8_t>& over) {
  int best = 0;
  for (int y = 0; y < m.h; ++y) {
    int run = 0;
    for (int x = 0; x < m.w; ++x) {
      const size_t i = static_cast<size_t>(y) * m.w + x;
      run = (m.ink[i] && over[i]) ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

// Marks every pixel within `r` of a marked one.
std::vector<uint8_t> Grow(const std::vector<uint8_t>& on, int w, int h, int r) {
  std::vector<uint8_t> out(on.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!on[static_cast<size_t>(y) * w + x]) continue;
      for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
        for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx)
          out[static_cast<size_t>(yy) * w + xx] = 1;
    }
  return out;
}

// CCITT page 3, a ruled invoice: the rules go (runs of 150 px and more),
// the text stays (ink more than 3 px from any run of 60 px: bold capitals
// have such runs and are kept, which the count allows for).
TEST(AutoLineRemovePages, RuledFaxForm) {
  VKIP_REQUIRE_CORPUS(path, "ccitt/page3.pbm");
  BitmapHolder page;
  ASSERT_TRUE(vkiptest::LoadImage(path, page.get()));
  const InkMap before = Read(*page);
  ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
  const InkMap after = Read(*page);

  const std::vector<uint8_t> rules = LongRuns(before, 150);
  const std::vector<uint8_t> nearRules = Grow(LongRuns(before, 60), before.w, before.h, 3);
  long ruleInk = 0, ruleLeft = 0, text = 0, textLeft = 0;
  for (size_t i = 0; i < before.ink.size(); ++i) {
    if (!before.ink[i]) continue;
    if (rules[i]) ++ruleInk, ruleLeft += after.ink[i];
    if (!nearRules[i]) ++text, textLeft += after.ink[i];
  }
  ASSERT_GT(ruleInk, 50000);
  EXPECT_LE(ruleLeft * 100, ruleInk) << ruleLeft << " of " << ruleInk << " rule pixels left";
  EXPECT_LE(LongestRowRun(after, rules), 12);  // only crossings and serifs touch the rules
  EXPECT_GE(textLeft * 100, text * 98) << textLeft << " of " << text << " text pixels left";
}

// A printed music staff: the five lines go, the note heads (what a 5 x 5
// opening keeps) each stay part of a component over 8 x 8.
TEST(AutoLineRemovePages, MusicStaff) {
  VKIP_REQUIRE_CORPUS(path, "opencv/notes.png");
  BitmapHolder colour;
  ASSERT_TRUE(vkiptest::LoadImage(path, colour.get()));
  const InkMap before = Read(*colour);
  BitmapHolder page = ToPage(before);
  ASSERT_EQ(V_AutoLineRemove(page.get()), VKIP_OK);
  const InkMap after = Read(*page);

  // What is left on the staff rows is no longer than a note head is wide.
  const std::vector<uint8_t> staff = LongRuns(before, 150);
  EXPECT_LE(LongestRowRun(after, staff), 20);

  const int w = before.w, h = before.h;
  std::vector<uint8_t> eroded(before.ink.size(), 0);
  for (int y = 2; y < h - 2; ++y)
    for (int x = 2; x < w - 2; ++x) {
      bool all = true;
      for (int dy = -2; dy <= 2 && all; ++dy)
        for (int dx = -2; dx <= 2 && all; ++dx) all = before.at(x + dx, y + dy);
      eroded[static_cast<size_t>(y) * w + x] = all;
    }
  std::vector<Box> headBoxes, afterBoxes;
  const std::vector<int> heads = Label(Grow(eroded, w, h, 2), w, h, &headBoxes);
  const std::vector<int> comps = Label(after.ink, w, h, &afterBoxes);
  int headCount = 0;
  for (size_t id = 1; id < headBoxes.size(); ++id) {
    if (headBoxes[id].area < 40) continue;
    ++headCount;
    bool kept = false;
    for (size_t i = 0; i < heads.size() && !kept; ++i) {
      if (heads[i] != static_cast<int>(id) || !comps[i]) continue;
      const Box& c = afterBoxes[comps[i]];
      kept = c.x1 - c.x0 + 1 > 8 && c.y1 - c.y0 + 1 > 8;
    }
    EXPECT_TRUE(kept) << "head at " << headBoxes[id].x0 << "," << headBoxes[id].y0;
  }
  EXPECT_GE(headCount, 15);  // fifteen notes, with the clef's and sharps' blobs
}

}  // namespace
