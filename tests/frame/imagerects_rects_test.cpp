// Component rectangles of bitmaps and of class masks, and the bit expansion.
#include <gtest/gtest.h>

#include <cstring>

#include "harness.h"
#include "imagerects_testing.h"
#include "vkipcore_utils.h"

namespace {

using namespace tracertest;

// Boxes are half-open: r and b lie one past the last pixel, so r - l is the width. The ordering
// over all four edges lets lists be sorted and compared whatever order the boxes were found in.
struct Rect {
  int l, t, r, b;
  auto key() const { return std::tie(l, t, r, b); }
  bool operator<(const Rect& o) const { return key() < o.key(); }
  bool operator==(const Rect& o) const { return key() == o.key(); }
};

// The anchor is a list head without a box of its own, so the walk starts at its next. The boxes
// are copied out before the chain is freed, because the walk reads the records it holds.
std::vector<Rect> Collect(const ComponentRect& anchor, ComponentRect* chain) {
  std::vector<Rect> v;
  for (const ComponentRect* c = anchor.next; c != nullptr; c = c->next) v.push_back({c->left, c->top, c->right, c->bottom});
  FreeComponentRectBlocks(chain);
  std::sort(v.begin(), v.end());
  return v;
}

struct ExtResult {
  int ok = 0, count = 0, large = 0, bgCount = 0, bgLarge = 0;
  std::vector<Rect> fg, bg;
};

// Without background the three background outputs go in as null; bgAnchor.next then stays null and
// r.bg comes back empty. Each list needs its own anchor, cursor and chain, and both chains are
// released through Collect.
ExtResult RunExt(BitmapRecord* bm, bool background, int cap = 0) {
  ExtResult r;
  ComponentRect anchor{}, bgAnchor{};
  ComponentRect *cur = &anchor, *chain = nullptr, *bgCur = &bgAnchor, *bgChain = nullptr;
  r.ok = FindComponentRectsExt(bm, &r.count, &cur, &chain, &r.large, background ? &r.bgCount : nullptr,
                               background ? &bgCur : nullptr, background ? &bgChain : nullptr, &r.bgLarge, cap);
  r.fg = Collect(anchor, chain);
  r.bg = Collect(bgAnchor, bgChain);
  return r;
}

// Half-open boxes of the 8-connected components of one class.
std::vector<Rect> OracleRects(const ClassPage& p, int cls, bool pageSpanning) {
  std::vector<int> label;
  const int n = detail::Label(p, cls, 8, label);
  // The start values are reversed extremes, so the first pixel of a label sets all four edges.
  // Label numbers its components from 0 without gaps, so each of the n entries gets at least one
  // pixel.
  std::vector<Rect> v(static_cast<size_t>(n), Rect{1 << 30, 1 << 30, -1, -1});
  std::vector<char> border(static_cast<size_t>(n), 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int l = label[y * p.width + x];
      if (l < 0) continue;
      Rect& r = v[l];
      r.l = std::min(r.l, x), r.t = std::min(r.t, y), r.r = std::max(r.r, x + 1), r.b = std::max(r.b, y + 1);
      // Only the top and bottom rows are tested. On a page from FramedExt that is enough: both
      // rows are background and the background last column joins them, so exactly one class 1
      // label is marked.
      if (y == 0 || y == p.height - 1) border[l] = 1;
    }
  if (pageSpanning)
    for (int l = 0; l < n; ++l)
      if (border[l]) v[l] = Rect{0, 0, p.width, p.height};
  std::sort(v.begin(), v.end());
  return v;
}

// The classes the rectangle finder sees: rows 0 and height - 1 and the last
// column are background, and on 1-bit pages the first column too.
ClassPage FramedExt(ClassPage p, int bits) {
  // The frame has to be drawn before labelling, not cut off afterwards: foreground parts that met
  // only through a border pixel become separate components, and that changes the expected count.
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      if (y == 0 || y == p.height - 1 || x == p.width - 1 || (bits == 1 && x == 0)) p.at(x, y) = 1;
  return p;
}

// Large means width plus height of at least 10: 5 x 5 gives 10 and counts, 4 x 5 gives 9 and does
// not. The comparison binds tighter than +=, so each box adds 0 or 1.
int Large(const std::vector<Rect>& v) {
  int n = 0;
  for (const auto& r : v) n += (r.r - r.l) + (r.b - r.t) >= 10;
  return n;
}

TEST(ComponentRectsExt, MatchesFloodFillLabelling) {
  uint32_t seed = 500;
  for (int w : {3, 6, 19, 41, 64})
    for (int h : {2, 5, 23, 37, 64})
      for (double d : {0.1, 0.3, 0.5, 0.7, 0.9})
        for (int bits : {1, 8}) {
          // The seed moves on for each combination, bit depth included, so the 1-bit and 8-bit
          // runs trace different pages. On 8-bit pages it also picks the grey levels. Pages 2 rows
          // high are all frame and must give no foreground box.
          ++seed;
          const ClassPage page = RandomPage(w, h, d, seed);
          auto bm = ToBitmap(page, bits, bits == 8 ? seed : 0);
          const ExtResult r = RunExt(bm.get(), true);
          ASSERT_EQ(r.ok, 1);
          const ClassPage f = FramedExt(page, bits);
          const auto fg = OracleRects(f, 0, false);
          const auto bg = OracleRects(f, 1, true);
          SCOPED_TRACE(testing::Message() << w << "x" << h << " density " << d << " bits " << bits);
          EXPECT_EQ(r.fg, fg);
          EXPECT_EQ(r.count, static_cast<int>(fg.size()));
          EXPECT_EQ(r.large, Large(fg));
          EXPECT_EQ(r.bg, bg);
          EXPECT_EQ(r.bgCount, static_cast<int>(bg.size()));
          EXPECT_EQ(r.bgLarge, Large(bg));
        }
}

TEST(ComponentRectsExt, Fixtures) {
  {
    // One pixel; the background spans the page.
    ClassPage p(12, 9);
    p.at(4, 3) = 0;
    auto bm = ToBitmap(p, 1);
    const ExtResult r = RunExt(bm.get(), true);
    EXPECT_EQ(r.fg, std::vector<Rect>({{4, 3, 5, 4}}));
    EXPECT_EQ(r.bg, std::vector<Rect>({{0, 0, 12, 9}}));
    // The dot measures 1 + 1 = 2, well below 10, while the page box measures 12 + 9 = 21.
    EXPECT_EQ(r.large, 0);
    EXPECT_EQ(r.bgLarge, 1);
  }
  {
    // A 5 x 5 ring: its box, and the 3 x 3 hole beside the page.
    ClassPage p = ClassPage::FromText({"........", ".#####..", ".#...#..", ".#...#..", ".#...#..", ".#####..", "........"});
    auto bm = ToBitmap(p, 8);
    const ExtResult r = RunExt(bm.get(), true);
    EXPECT_EQ(r.fg, std::vector<Rect>({{1, 1, 6, 6}}));
    // The hole covers columns and rows 2 to 4, hence 2, 2, 5, 5. The page box sorts first because
    // its left edge is 0.
    EXPECT_EQ(r.bg, std::vector<Rect>({{0, 0, 8, 7}, {2, 2, 5, 5}}));
    EXPECT_EQ(r.large, 1);  // 5 + 5
  }
  {
    // 4 x 5 is not large (9), a foreground pixel in column 0 counts only on
    // an 8-bit page.
    ClassPage p(20, 12);
    for (int y = 2; y < 7; ++y)
      for (int x = 5; x < 9; ++x) p.at(x, y) = 0;
    // This pixel is a component of its own on the 8-bit page, so the count is 2 there. On the
    // 1-bit page column 0 is background and only the block remains. Its size of 1 + 1 leaves the
    // large count at 0.
    p.at(0, 9) = 0;
    for (int bits : {1, 8}) {
      auto bm = ToBitmap(p, bits);
      const ExtResult r = RunExt(bm.get(), false);
      EXPECT_EQ(r.large, 0);
      EXPECT_EQ(r.count, bits == 1 ? 1 : 2) << bits;
    }
  }
}

TEST(ComponentRectsExt, CapIgnoresTheRowsAboveIt) {
  // Dots on every other pixel of every other row: 31,250 of them; with the
  // cap the rows above the one that passes 30000 are left out.
  const int w = 504, h = 254;
  ClassPage p(w, h);
  for (int y = 2; y < h - 2; y += 2)
    for (int x = 2; x < w - 2; x += 2) p.at(x, y) = 0;
  auto bm = ToBitmap(p, 8);
  const ExtResult r = RunExt(bm.get(), false, 1);
  ASSERT_EQ(r.ok, 1);
  EXPECT_GT(r.count, 30000);
  // A row holds 250 dots, so 120 rows make exactly 30000 and do not pass the limit; the row that
  // does can add 250 at most.
  EXPECT_LE(r.count, 30000 + 250);  // at most one more row of dots
  int top = h;
  for (const auto& rc : r.fg) top = std::min(top, rc.t);
  // The first dots lie in row 2, so a smallest top above 2 shows that the upper rows are the ones
  // dropped.
  EXPECT_GT(top, 2);
  auto bm2 = ToBitmap(p, 8);
  EXPECT_EQ(RunExt(bm2.get(), false, 0).count, 125 * 250);
}

TEST(ComponentRectsExt, RefusesWhatItCannotTrace) {
  ClassPage p(10, 10);
  auto bm = ToBitmap(p, 1);
  ComponentRect anchor{};
  ComponentRect *cur = &anchor, *chain = nullptr;
  int count = 0;
  EXPECT_EQ(FindComponentRectsExt(nullptr, &count, &cur, &chain, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  auto deep = vkiptest::MakeBitmap(10, 10, 24);
  EXPECT_EQ(FindComponentRectsExt(deep.get(), &count, &cur, &chain, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  // A refused call leaves the cursor on the anchor and the chain null, so there is nothing to free
  // here.
  EXPECT_EQ(cur, &anchor);
  EXPECT_EQ(chain, nullptr);
}

TEST(ComponentRectsExt, FaultSweep) {
  const ClassPage page = RandomPage(40, 30, 0.45, 7);
  const auto report = vkiptest::RunFaultSweep(
      [&](BitmapRecord* out) {
        auto bm = ToBitmap(page, 1);
        return DuplicateImage(out, bm.get(), VKB_BITMAP_RECORD_SIZE);
      },
      [](BitmapRecord* b) {
        ComponentRect anchor{}, bgAnchor{};
        ComponentRect *cur = &anchor, *chain = nullptr, *bgCur = &bgAnchor, *bgChain = nullptr;
        int n = 0, bn = 0;
        const int ok = FindComponentRectsExt(b, &n, &cur, &chain, nullptr, &bn, &bgCur, &bgChain, nullptr, 0);
        // Both chains are freed before the result is looked at, so a run that did not return 1
        // gives its blocks back too.
        FreeComponentRectBlocks(chain);
        FreeComponentRectBlocks(bgChain);
        return ok == 1 ? 1 : -1;
      });
  EXPECT_EQ(report.failures, "");
}

// ---------------------------------------------------------------- masks

std::vector<Rect> RunMask(std::vector<uint8_t>& mask, int w, int h, int* ok, int* large) {
  // The mask comes in by non-const reference because the trace writes its background frame into
  // it, and the caller compares those bytes afterwards.
  ComponentRect anchor{};
  ComponentRect *cur = &anchor, *chain = nullptr;
  int count = 0;
  *ok = FindComponentsInMask(mask.data(), w, h, &count, &cur, &chain, large);
  auto v = Collect(anchor, chain);
  EXPECT_EQ(count, static_cast<int>(v.size()));
  return v;
}

TEST(ComponentsInMask, MatchesFloodFillLabelling) {
  for (uint32_t seed = 1; seed <= 120; ++seed) {
    // The multipliers vary width and height independently, within 4 to 53 and 3 to 42; seed 1
    // gives 11 x 14.
    const int w = 4 + static_cast<int>(seed * 7 % 50), h = 3 + static_cast<int>(seed * 11 % 40);
    ClassPage page = RandomPage(w, h, 0.2 + 0.025 * seed, seed);
    std::vector<uint8_t> mask(page.c);
    mask.push_back(0);  // the spare byte
    int ok = 0, large = 0;
    const auto got = RunMask(mask, w, h, &ok, &large);
    ASSERT_EQ(ok, 1);
    // The frame: the last column, column 0 below row 0, rows 0 and h - 1.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (y == 0 || y == h - 1 || x == w - 1 || x == 0) page.at(x, y) = 1;
    EXPECT_EQ(got, OracleRects(page, 0, false)) << "seed " << seed;
    EXPECT_EQ(large, Large(got));
    // By now page carries the frame, so this checks two things: the frame is still in the mask
    // after the trace, and the inner pixels are unchanged. The spare byte at the end is left out
    // of the comparison.
    EXPECT_EQ(std::vector<uint8_t>(mask.begin(), mask.end() - 1), page.c) << "the mask keeps its frame";
  }
}

// The mask as rows of bits gives the byte mask's boxes in the same order,
// at widths around the 64-pixel words.
TEST(ComponentsInMask, BitRowsGiveTheSameBoxesInTheSameOrder) {
  // The boxes in the order they come.
  auto trace = [](auto find, int* count, int* large) {
    // Unlike Collect, this walk does not sort, since the order of the boxes is part of what is
    // compared.
    ComponentRect anchor{};
    ComponentRect *cur = &anchor, *chain = nullptr;
    EXPECT_EQ(find(count, &cur, &chain, large), 1);
    std::vector<Rect> v;
    for (const ComponentRect* c = anchor.next; c != nullptr; c = c->next) v.push_back({c->left, c->top, c->right, c->bottom});
    FreeComponentRectBlocks(chain);
    return v;
  };
  const int widths[] = {1, 2, 63, 64, 65, 127, 128, 129, 200};
  size_t boxes = 0;
  for (uint32_t seed = 1; seed <= 60; ++seed) {
    // The modulus must match the number of widths, or the index runs past the array.
    const int w = widths[seed % 9], h = 1 + static_cast<int>(seed * 11 % 40);
    const ClassPage page = RandomPage(w, h, 0.2 + 0.01 * seed, seed);
    std::vector<uint8_t> mask(page.c);
    mask.push_back(0);
    // Rounds up to whole words: width 64 takes one word per row, 65 takes two.
    const int words = (w + 63) / 64;
    std::vector<uint64_t> rows(static_cast<size_t>(words) * h, 0);
    // Pixel 0 is the top bit of its word and a set bit means background; x = 65 lands in word 1,
    // bit 62. Bits past the width stay 0, the foreground value, so a tracer must not take them for
    // pixels. The bits come from page, not from the mask, which the byte trace changes.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (page.c[static_cast<size_t>(y) * w + x]) rows[static_cast<size_t>(y) * words + x / 64] |= uint64_t{1} << (63 - x % 64);
    int count = 0, large = 0, bitsCount = 0, bitsLarge = 0;
    const auto want = trace([&](int* n, ComponentRect** c, ComponentRect** b, int* l) {
      return FindComponentsInMask(mask.data(), w, h, n, c, b, l);
    }, &count, &large);
    const auto got = trace([&](int* n, ComponentRect** c, ComponentRect** b, int* l) {
      return FindComponentsInBits(rows.data(), w, h, n, c, b, l);
    }, &bitsCount, &bitsLarge);
    EXPECT_EQ(got, want) << "seed " << seed << " width " << w;
    EXPECT_EQ(bitsCount, count);
    EXPECT_EQ(bitsLarge, large);
    boxes += want.size();
  }
  // Guards against a comparison that passes only because both lists are nearly empty.
  EXPECT_GT(boxes, 500u);
}

TEST(ComponentsInMask, BlockInTheMiddle) {
  // 10 x 10 pixels plus the spare byte, all background.
  std::vector<uint8_t> mask(10 * 10 + 1, 1);
  for (int y = 3; y < 6; ++y)
    for (int x = 3; x < 6; ++x) mask[y * 10 + x] = 0;
  int ok = 0, large = 0;
  EXPECT_EQ(RunMask(mask, 10, 10, &ok, &large), std::vector<Rect>({{3, 3, 6, 6}}));
  EXPECT_EQ(large, 0);
}

TEST(ComponentsInMask, FaultSweep) {
  // The mask is the caller's; the sweep's bitmap only carries the run.
  const ClassPage page = RandomPage(37, 29, 0.5, 21);
  const auto report = vkiptest::RunFaultSweep(
      [](BitmapRecord* out) { return CreateImage(out, VKB_BITMAP_RECORD_SIZE, 1, 4, 4, 8, 2, nullptr, 1, nullptr, 0); },
      [&](BitmapRecord*) {
        // Each run gets a fresh copy, because the trace writes its frame into the mask and page
        // has to stay as generated.
        std::vector<uint8_t> mask(page.c);
        mask.push_back(0);
        ComponentRect anchor{};
        ComponentRect *cur = &anchor, *chain = nullptr;
        int n = 0;
        const int ok = FindComponentsInMask(mask.data(), page.width, page.height, &n, &cur, &chain, nullptr);
        FreeComponentRectBlocks(chain);
        return ok == 1 && n > 0 ? 1 : -1;
      },
      {true, false});
  EXPECT_EQ(report.failures, "");
  EXPECT_GE(report.allocPoints, 2);
}

TEST(ExpandBitsToBytes, WritesWholeBytesForEveryCount) {
  InitBitExpandTables();
  // Only the first and the last of the 16 bits are set, so the output shows that the highest bit
  // of a byte comes first.
  const uint8_t src[2] = {0x80, 0x01};
  struct Case {
    int count, written;
  };
  // Counts are rounded up to a multiple of 8: 9 writes 16 bytes and 1 writes 8, while 0 writes
  // none. An output buffer therefore needs room for the rounded count, not the count itself.
  for (const Case c : {Case{9, 16}, Case{8, 8}, Case{7, 8}, Case{1, 8}, Case{0, 0}}) {
    uint8_t out[24];
    // Expanded values are 0 or 1, so 0xEE marks bytes not yet written. The buffer is 8 bytes
    // longer than the largest expected write, which makes an overrun visible.
    std::memset(out, 0xEE, sizeof out);
    ExpandBitsToBytes(src, out, c.count, g_bitExpandDirect);
    int written = 0;
    while (written < 24 && out[written] != 0xEE) ++written;
    EXPECT_EQ(written, c.written) << c.count;
  }
  uint8_t out[16];
  ExpandBitsToBytes(src, out, 16, g_bitExpandDirect);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
            std::vector<uint8_t>({1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  // The inverted table swaps the two values: 0x80 becomes one 0 followed by seven 1s.
  ExpandBitsToBytes(src, out, 8, g_bitExpandInverted);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 8), std::vector<uint8_t>({0, 1, 1, 1, 1, 1, 1, 1}));
}

}  // namespace
