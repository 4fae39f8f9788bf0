// The classic line stages on long piece lists (where they look up the pieces
// near a line instead of scanning every pair) against the plain scan over
// every pair in list order, written out here from the stages' rules: the
// output lists, and the input lists the stages grow in place, must match.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "vkipcore_frame.h"
#include "vkipcore_zones.h"

namespace {

using vkip_zoning::ZoneCandidate;

// A linear congruential generator: the same seed gives the same lists on each run, so a failing
// seed can be replayed. The product wraps modulo 2^32, which is well defined for unsigned values.
// The low 8 bits are dropped because they repeat with short periods. Next returns 0 to n - 1 and
// needs n above 0.
struct Rng {
  uint32_t s;
  int Next(int n) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<uint32_t>(n));
  }
};

// Takes corners, not sizes, and does not order them, so a caller can build inverted rectangles.
// The remaining fields are zero.
ZoneCandidate Piece(int l, int t, int r, int b, int lh, int kind = 1) {
  ZoneCandidate c{};
  c.left = l;
  c.top = t;
  c.right = r;
  c.bottom = b;
  c.lineHeight = lh;
  c.kind = kind;
  return c;
}

// Words on text lines in one to three columns, with gaps around the join
// limits, tall pieces (blocks of several lines), pieces of other heights
// beside the words, a few empty or inverted rectangles, and graphics and
// tables among the blobs.
void MakePieces(uint32_t seed, int height, std::vector<ZoneCandidate>* text, std::vector<ZoneCandidate>* blobs) {
  Rng r{seed};
  const int columns = 1 + r.Next(3), width = 2400 / columns;
  for (int c = 0; c < columns; ++c)
    for (int y = 100 + r.Next(40); y < height - 100;) {
      const int lh = 12 + r.Next(50);
      for (int x = 100 + c * width; x < (c + 1) * width - 100;) {
        const int w = 10 + r.Next(200), dy = r.Next(9) - 4;
        // A tall piece is at least 3 line heights high, which meets the "more than twice the line
        // height" test of the second join pass.
        if (r.Next(40) == 0)
          text->push_back(Piece(x, y, x + w, y + 3 * lh + r.Next(40), lh));
        else if (r.Next(60) == 0)
          text->push_back(Piece(x + w, y + dy + lh, x, y + dy, r.Next(3) == 0 ? 0 : lh));
        else
          text->push_back(Piece(x, y + dy, x + w, y + dy + lh + r.Next(6), lh + r.Next(5) - 2));
        // Gaps run from 0 to lh + 11, on both sides of the join limit: at lh 20 they reach 31,
        // while 0.7 x 20 is 14.
        x += w + r.Next(lh + 12);
      }
      y += lh + r.Next(2 * lh);
    }
  for (int k = r.Next(6); k > 0; --k) {
    const int x = r.Next(2200), y = r.Next(height - 200);
    blobs->push_back(Piece(x, y, x + 10 + r.Next(300), y + 5 + r.Next(200), 0, 2 + r.Next(2)));
  }
  // These copies keep their kind of 1, so Crossing has to pass over them although they lie right
  // on the text.
  for (int k = 0; k < 50; ++k) {
    const ZoneCandidate& p = (*text)[static_cast<size_t>(r.Next(static_cast<int>(text->size())))];
    blobs->push_back(p);
  }
  // Reorder part of the list, so that list order and page order differ.
  for (size_t i = 0; i + 1 < text->size(); i += 1 + static_cast<size_t>(r.Next(5)))
    std::swap((*text)[i], (*text)[static_cast<size_t>(r.Next(static_cast<int>(text->size())))]);
}

RECT Rect(const ZoneCandidate& c) { return RECT{c.left, c.top, c.right, c.bottom}; }

// Strict comparisons: rectangles that only share an edge, such as columns 0..10 and 10..20, do not
// meet, and an empty or inverted one meets nothing.
bool Meets(const RECT& a, const RECT& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// The test uses the rectangle around both pieces, so a graphic or table lying wholly in the gap
// between them blocks the join too.
bool Crossing(const ZoneCandidate& a, const ZoneCandidate& b, const std::vector<ZoneCandidate>& blobs) {
  const RECT s{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
               std::max(a.bottom, b.bottom)};
  for (const ZoneCandidate& o : blobs)
    if ((o.kind == 2 || o.kind == 3) && Meets(s, Rect(o))) return true;
  return false;
}

// Both limits are included, but the order of a and b matters: within 0.6 to 1.6, 6 over 10 passes
// and 10 over 6 does not. A zero b is refused before the division.
bool Ratio(int a, int b, float lo, float hi) {
  if (b == 0) return false;
  const float q = static_cast<float>(a) / static_cast<float>(b);
  return q >= lo && q <= hi;
}

// Every unused a takes, in list order, every other unused b that test
// accepts; a is written out after its comparisons.
template <class Test, class Merge>
std::vector<ZoneCandidate> Plain(std::vector<ZoneCandidate>* in, Test test, Merge merge) {
  std::vector<ZoneCandidate> out;
  // The flags steer the scan, so values left from an earlier stage must not leak in.
  for (ZoneCandidate& c : *in) c.used = 0;
  for (size_t i = 0; i < in->size(); ++i) {
    ZoneCandidate& a = (*in)[i];
    if (a.used) continue;
    // merge grows a during the scan, so each later b is tested against the grown rectangle, while
    // a b already refused is not tried again. This makes the result depend on list order, which
    // the engine's lookup has to reproduce.
    for (size_t j = 0; j < in->size(); ++j)
      if (j != i && !(*in)[j].used && test(a, (*in)[j])) merge(a, (*in)[j]);
    ZoneCandidate o{};
    o.left = a.left, o.top = a.top, o.right = a.right, o.bottom = a.bottom, o.kind = a.kind;
    o.lineHeight = a.lineHeight;
    out.push_back(o);
  }
  return out;
}

void Span(ZoneCandidate* a, const ZoneCandidate& b) {
  a->left = std::min(a->left, b.left);
  a->top = std::min(a->top, b.top);
  a->right = std::max(a->right, b.right);
  a->bottom = std::max(a->bottom, b.bottom);
}

std::vector<ZoneCandidate> PlainJoin(std::vector<ZoneCandidate>* in, const std::vector<ZoneCandidate>& blobs,
                                     bool coarse, int pass) {
  auto between = [](int v, int lo, int hi) { return lo <= v && v <= hi; };
  return Plain(
      in,
      [&](const ZoneCandidate& a, const ZoneCandidate& b) {
        const int lo = std::min(a.lineHeight, b.lineHeight), hi = std::max(a.lineHeight, b.lineHeight);
        // The widest gap that still joins. For line heights 15 and 25 the fine rule gives 10 in
        // pass 0 (0.7 x 15, cut down) and 17 in pass 1 (0.7 x 25). The coarse rule gives a fixed
        // 35, then the smaller height, 15.
        const int g = coarse ? (pass == 0 ? 35 : lo) : static_cast<int>(0.7f * static_cast<float>(pass ? hi : lo));
        const int d1 = b.left - a.right, d2 = a.left - b.right;
        // d1 is the gap with b on the right, d2 with b on the left. Pieces that overlap in columns
        // have both negative and are not joined here. In rows, touching is enough.
        if (!(between(d1, 0, g) || between(d2, 0, g)) || !(b.top <= a.bottom && a.top <= b.bottom)) return false;
        // Two blocks of several lines, as neighbouring columns would be, join only when at most 2
        // columns apart and of similar line height.
        if (pass == 1 && 2 * a.lineHeight < a.bottom - a.top && 2 * b.lineHeight < b.bottom - b.top) {
          if (!between(d1, 0, 2) && !between(d2, 0, 2)) return false;
          if (!Ratio(a.lineHeight, b.lineHeight, 0.6f, 1.6f)) return false;
        }
        return !Crossing(a, b, blobs);
      },
      [](ZoneCandidate& a, ZoneCandidate& b) {
        Span(&a, b);
        // The line height follows the box while the box is lower than about one and a half lines,
        // which can raise it as well as lower it: at 20, a box 25 high sets it to 25, and one 30
        // high leaves it at 20.
        if (static_cast<int>(std::floor(1.5f * static_cast<float>(a.lineHeight))) > a.bottom - a.top)
          a.lineHeight = a.bottom - a.top;
        // Only a is marked. b is still written in its own turn but can no longer take a back:
        // joinable A and B give the union and then B, an overlap left to PlainMerge.
        a.used = 1;
      });
}

std::vector<ZoneCandidate> PlainMerge(std::vector<ZoneCandidate>* in, const std::vector<ZoneCandidate>& blobs) {
  return Plain(
      in,
      [&](const ZoneCandidate& a, const ZoneCandidate& b) {
        return Meets(Rect(a), Rect(b)) && !Crossing(a, b, blobs) && Ratio(a.lineHeight, b.lineHeight, 0.5f, 2.0f);
      },
      [](ZoneCandidate& a, ZoneCandidate& b) {
        Span(&a, b);
        a.lineHeight = std::max(a.lineHeight, b.lineHeight);
        // Here b is marked as well, so it is swallowed and gets no entry of its own.
        a.used = b.used = 1;
      });
}

// Empty text means a match; otherwise the first difference is named. The count is checked first,
// so the loop stays inside both lists.
std::string Differences(const std::vector<ZoneCandidate>& want, const ZoneCandidate* got, int32_t n, bool height) {
  if (static_cast<int32_t>(want.size()) != n)
    return "count " + std::to_string(n) + " instead of " + std::to_string(want.size());
  for (int32_t i = 0; i < n; ++i) {
    const ZoneCandidate& w = want[static_cast<size_t>(i)];
    const ZoneCandidate& g = got[i];
    if (w.left != g.left || w.top != g.top || w.right != g.right || w.bottom != g.bottom ||
        (height && w.lineHeight != g.lineHeight))
      return "entry " + std::to_string(i) + " differs";
  }
  return "";
}

TEST(ClassicLineStages, LongListsMatchThePlainScan) {
  vkip::WorkingBitmap page;
  ASSERT_EQ(CreateImage(page.get(), VKIP_BITMAP_RECORD_SIZE, 1, 2480, 3508, 1, 0, nullptr, 1, nullptr, 0), VKIP_OK);
  int pieces = 0, joins = 0;
  for (uint32_t seed = 1; seed <= 12; ++seed)
    for (int dpi : {300, 96}) {
      // The resolution picks the gap rule: 96 falls under the coarse one, 300 under the fine one.
      page->dpiX = page->dpiY = dpi;
      std::vector<ZoneCandidate> text, blobs;
      MakePieces(seed, seed % 4 == 0 ? 600 : 3400, &text, &blobs);
      const int32_t n = static_cast<int32_t>(text.size());
      ASSERT_GT(n, 64) << seed;
      pieces += n;
      std::vector<ZoneCandidate> in = text, out(text.size());
      for (int pass = 0; pass < 2; ++pass) {
        // Both sides grow their input in place, so the plain scan works on its own copy, taken
        // before the engine's call changes the list.
        std::vector<ZoneCandidate> plainIn = in;
        const std::vector<ZoneCandidate> want = PlainJoin(&plainIn, blobs, dpi <= 100, pass);
        int32_t got = 0;
        vkip_zoning::classic::JoinLinePieces(page.get(), blobs.data(), in.data(), out.data(),
                                             static_cast<int32_t>(blobs.size()), static_cast<int32_t>(in.size()), &got,
                                             0x7, pass);
        EXPECT_EQ(Differences(want, out.data(), got, true), "") << "join, seed " << seed << " dpi " << dpi << " pass "
                                                                << pass;
        EXPECT_EQ(Differences(plainIn, in.data(), static_cast<int32_t>(in.size()), true), "")
            << "join input, seed " << seed << " dpi " << dpi << " pass " << pass;
        // The overlap merge on the joined lines, whose result feeds the
        // second pass.
        std::vector<ZoneCandidate> lines(out.begin(), out.begin() + got), merged(lines.size());
        std::vector<ZoneCandidate> plainLines = lines;
        const std::vector<ZoneCandidate> wantMerged = PlainMerge(&plainLines, blobs);
        int32_t m = 0;
        vkip_zoning::classic::MergeOverlappingLines(lines.data(), blobs.data(), merged.data(),
                                                    static_cast<int32_t>(blobs.size()), got, &m, 0);
        EXPECT_EQ(Differences(wantMerged, merged.data(), m, true), "") << "merge, seed " << seed << " dpi " << dpi;
        // Counts the entries the overlap merge removed, over both passes.
        joins += got - m;
        in.assign(merged.begin(), merged.begin() + m);
        out.resize(in.size());
      }
    }
  // The lists exercise the joins: a fair share of the lines merge away.
  EXPECT_GT(joins, pieces / 10);
}

}  // namespace
