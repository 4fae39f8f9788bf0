// Magnetic-ink code line of bank cheques: components of a binarized copy
// are linked into left-to-right chains over the corner index, every chain
// is scored by the proportions and spacing of code-line glyphs (with the
// stacked bars and squares of the symbols), and the best chain inside the
// search rectangle is the code line. Touching glyph pairs of the line get a
// white cut in the caller's bitmap.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_codelines.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

namespace {

using vkip::CornerBox;
using vkip::CornerIndex;
using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// Limits both the chain heads that are remembered and the rectangles returned. One chain may be
// split into several rectangles, so either limit can be reached first; what comes after is dropped
// without an error.
constexpr int kMaxCandidateLines = 20;

// One state per component, with the same index as its record. On a plain member the link values
// describe the link to its left neighbour; on the head of a chain they are sums over the chain.
// Indices use -1 for none.
struct GlyphLinkState {
  // Counts overlaps in which neither box contains the other.
  int overlapCount;
  // The closest component to the right under a looser test than rightLink has to pass. Where the
  // two differ, the chain has stepped over something, and the scoring looks at what that was.
  int nearestRight;
  int nearestGap;
  int rightLink, leftLink;
  float linkRatio;
  float linkOffset;
  // Starts at INT_MAX and is summed along chains, which would overflow 32 bits.
  int64_t linkGap;
  int heightSum;
  // 0 while the component stands alone, -1 once another chain has taken it in, and the number of
  // members on a head.
  int memberCount;
  int tail;
  int ambiguousLinks;
  RECT lineRect;  // inclusive
  // Smallest over largest entry of the sorted gap list, near 1 when the spacing is uniform.
  float gapEvenness;
};

// Passed through every step from linking to splitting. The records are only read; links, sums and
// scores are all changed in state, so the order of the steps matters.
struct Page {
  const ObjectRecord* objects;
  GlyphLinkState* state;
  int count;
  const CornerIndex* index;
  int W, H, startRow;
  bool outOfMemory;  // a work array of the scoring could not be had
};

inline bool Intersection(const ObjectRecord& a, const ObjectRecord& b, RECT* out) {
  out->left = std::max(a.left, b.left);
  out->top = std::max(a.top, b.top);
  out->right = std::min(a.right, b.right);
  out->bottom = std::min(a.bottom, b.bottom);
  // Strict comparisons on inclusive corners: boxes that share a single column, such as right = 20
  // and left = 20, do not count as meeting.
  return out->left < out->right && out->top < out->bottom;
}

void InitialState(Page& p) {
  for (int i = 0; i < p.count; ++i) {
    GlyphLinkState& s = p.state[i];
    std::memset(&s, 0, sizeof s);
    // Zero is a valid component index, so the links need -1 to say there is none.
    s.nearestRight = s.rightLink = s.leftLink = s.tail = -1;
    s.nearestGap = INT_MAX;
    s.linkGap = INT_MAX;
    // Each component starts with its own height, so a head that adds its members' values ends up
    // with the height of the whole chain.
    s.heightSum = p.objects[i].height;
  }
}

// Offers b as the right neighbour of a. The pair may update the overlap counts, the loose
// nearestRight and the strict link, in that order, and an early return skips only what follows it.
// Links stay one to one, so a closer pair takes a link away from a wider one.
void LinkGlyphNeighbours(Page& p, int ai, int bi) {
  if (ai == bi) return;
  const ObjectRecord &a = p.objects[ai], &b = p.objects[bi];
  GlyphLinkState &sa = p.state[ai], &sb = p.state[bi];
  const int hMin = std::min(a.height, b.height), hMax = std::max(a.height, b.height);
  const int wMin = std::min(a.width, b.width), wMax = std::max(a.width, b.width);
  const float rh = static_cast<float>(hMin) / static_cast<float>(hMax);
  const float rw = static_cast<float>(wMin) / static_cast<float>(wMax);
  // Negative when the boxes overlap sideways, 1 when they stand in adjacent columns.
  const int gap = b.left - a.right;
  RECT in{};
  const bool meet = Intersection(a, b, &in);
  if (meet) {
    const bool equalsA = in.left == a.left && in.top == a.top && in.right == a.right && in.bottom == a.bottom;
    const bool equalsB = in.left == b.left && in.top == b.top && in.right == b.right && in.bottom == b.bottom;
    // An intersection equal to one of the boxes means that this box lies inside the other, which
    // is not counted as an overlap.
    if (!equalsA && !equalsB) {
      ++sa.overlapCount;
      ++sb.overlapCount;
    }
  }
  if (hMin > 35 && wMin < 5) return;
  if (gap < sa.nearestGap) {
    const bool strictlyBoth = (a.width > b.width && a.height > b.height) || (b.width > a.width && b.height > a.height);
    const float vertical =
        static_cast<float>(std::min(a.bottom, b.bottom) - std::max(a.top, b.top)) / static_cast<float>(hMin);
    // Any one of four likenesses will do: similar in both sizes, nearly equal height, one taller
    // while the other is wider, or almost fully side by side. An 8 x 30 bar next to a 20 x 20
    // square has rh 0.67 and rw 0.4 and passes by the third.
    if ((rh > 0.5f && rw > 0.5f) || (rh > 0.87f && hMax - hMin < 4) ||
        (rh > 0.5f && rh < 0.75f && rw > 0.25f && rw < 0.5f && !strictlyBoth) ||
        (vertical > 0.85f && rh > 0.5f && b.left > a.right)) {
      sa.nearestRight = bi;
      sa.nearestGap = gap;
    }
  }
  // The strict link puts up with only a slight overlap.
  if (meet && (in.right - in.left >= 4 || in.bottom - in.top + 1 > 4)) return;
  // Heights must nearly agree; widths matter less, as glyphs differ in width. Heights 27 and 30
  // give 0.9 with a difference of 3 and pass at any width, while 54 and 60 also need a width ratio
  // above 0.65.
  const bool shape = (rh > 0.86f && rh <= 0.87f && hMax - hMin < 3) ||
                     (rh > 0.87f && (rw > 0.65f || hMax - hMin < 4 || (hMin > 120 && rh > 0.96f) ||
                                     (hMin > 60 && hMax - hMin < 9 && rh > 0.88f)));
  if (!shape) return;
  if (sa.rightLink >= 0) {
    const int c = sa.rightLink;
    // Equal gaps keep the existing link, so the order in which pairs are offered decides ties.
    if (p.objects[c].left - a.right <= gap) return;
    sa.rightLink = -1;
    p.state[c].leftLink = -1;
    p.state[c].linkRatio = 0.0f;
    p.state[c].linkOffset = 0.0f;
  }
  if (sb.leftLink >= 0) {
    const int d = sb.leftLink;
    // b changes its left neighbour only for a strictly closer one. Its own link values need no
    // clearing, as they are overwritten below.
    if (b.left - p.objects[d].right <= gap) return;
    p.state[d].rightLink = -1;
  }
  sa.rightLink = bi;
  sb.leftLink = ai;
  // The values of a link sit on its right member. A chain of n members therefore has n - 1 ratios,
  // and the head adds none of its own.
  sb.linkRatio = rh;
  sb.linkOffset = static_cast<float>(std::abs(a.top - b.top));
  sb.linkGap = gap;
}

template <class F>
void ForEachCell(const Page& p, int rowFrom, int rowTo, int colFrom, int colTo, F&& f) {
  // The end row is exclusive. Callbacks may change the state of the components, since the index
  // itself is only read here.
  for (int y = rowFrom; y < rowTo; ++y) {
    int first = 0;
    const int n = p.index->Span(y, colFrom, colTo, &first);
    for (int k = 0; k < n; ++k) f(p.index->Object(first + k), y);
  }
}

// Works in two passes. All links are settled first, because a later pair can still take one away;
// only then are the sums gathered on the heads.
void LinkAll(Page& p) {
  // Low components search further to the right. On a page 1700 wide the reach is 306 columns below
  // a height of 25 and 185 from there on.
  const int nTall = static_cast<int>(0.109 * p.W), nShort = static_cast<int>(0.18 * p.W);
  ForEachCell(p, p.startRow, p.H - 1, 0, p.W - 1, [&](int ai, int y) {
    const ObjectRecord& a = p.objects[ai];
    const int x0 = std::min(a.left + 3, p.W - 1);
    const int x1 = std::min(x0 + (a.height < 25 ? nShort : nTall), p.W - 1);
    auto offer = [&](int row) {
      int first = 0;
      const int n = p.index->Span(row, x0, x1, &first);
      for (int k = 0; k < n; ++k) LinkGlyphNeighbours(p, ai, p.index->Object(first + k));
    };
    // The component's own row is offered first and then rows further and further away, so that at
    // equal gaps the nearest row wins. A height of 30 gives r = 19 and reaches 18 rows up and
    // down.
    offer(y);
    const int r = static_cast<int>(0.65 * a.height);
    for (int k = 1; k < r; ++k) {
      offer(std::max(0, y - k));
      offer(std::min(p.H - 1, y + k));
    }
  });
  ForEachCell(p, p.startRow, p.H - 1, 0, p.W - 1, [&](int ai, int) {
    GlyphLinkState& s = p.state[ai];
    if (s.memberCount == -1) return;
    // A head has no link on its left, so its linkGap is still INT_MAX and would swamp the sum. It
    // starts from the first link's gap, which the walk then adds again: gaps of 5, 6 and 7 sum to
    // 23.
    if (s.leftLink < 0 && s.rightLink >= 0) s.linkGap = p.state[s.rightLink].linkGap;
    int m = s.rightLink;
    // The test against ai and the step limit end the walk should the links form a ring.
    for (int steps = 0; m >= 0 && m != ai && steps < p.count; ++steps) {
      GlyphLinkState& t = p.state[m];
      if (t.memberCount == -1) break;
      s.heightSum += t.heightSum;
      s.linkRatio += t.linkRatio;
      s.linkGap += t.linkGap;
      s.linkOffset += t.linkOffset;
      if (t.memberCount == 0) {
        s.memberCount += 1;
        s.tail = m;
        t.memberCount = -1;
        m = t.rightLink;
      } else {
        // A chain that was gathered earlier is taken over as a whole, and the walk goes on behind
        // its tail. In a -> b -> c with b visited first, b holds 2 members; a adds those 2 and
        // then itself, which makes 3.
        s.memberCount += t.memberCount;
        s.tail = t.tail;
        t.memberCount = -1;
        m = t.tail >= 0 ? p.state[t.tail].rightLink : -1;
      }
    }
    // The head counts itself last; until here memberCount held only the others.
    if (s.rightLink >= 0) s.memberCount += 1;
  });
}

// The members of a head's chain in link order (at most n).
int Members(const Page& p, int head, int n, int* out) {
  int k = 0;
  for (int m = head; m >= 0 && k < n; m = p.state[m].rightLink) {
    out[k++] = m;
    if (m == p.state[head].tail) break;
  }
  return k;
}

inline int RectHeight(const RECT& r) { return r.bottom - r.top + 1; }

// Flags of a chain: *codeLine (A) and *candidateLine (B).
void ScoreGlyphChain(Page& p, int head, bool useGrid, bool* codeLine, bool* candidateLine) {
  *codeLine = *candidateLine = false;
  // Scores one chain for the two flags, A with the tighter limits and B with the looser ones. It
  // also writes lineRect, ambiguousLinks and gapEvenness into the head, which the callers read
  // afterwards. Early returns leave both flags false.
  GlyphLinkState& s = p.state[head];
  const int n = s.memberCount;
  if (n < 2 || s.tail < 0) return;
  ScopedBlock<int> members(VK_ALLOC(static_cast<size_t>(n), sizeof(int)));
  ScopedBlock<float> work(VK_ALLOC(static_cast<size_t>(n) * 4, sizeof(float)));
  if (!members || !work) {
    p.outOfMemory = true;
    return;
  }
  const int got = Members(p, head, n, members.get());
  s.ambiguousLinks = 0;
  for (int i = 0; i < got; ++i) {
    const GlyphLinkState& m = p.state[members[i]];
    if (m.nearestRight >= 0 && m.rightLink >= 0 && m.nearestRight != m.rightLink) ++s.ambiguousLinks;
  }
  const ObjectRecord &h = p.objects[head], &t = p.objects[s.tail];
  // Taken from the first and last members only, so a glyph in the middle does not widen it upwards
  // or downwards.
  s.lineRect = RECT{h.left, std::min(h.top, t.top), t.right, std::max(h.bottom, t.bottom)};
  // Divided in place. SplitCandidateLine restarts the sum through StartPiece before it has a piece
  // scored again.
  s.linkOffset /= static_cast<float>(std::max(1, std::abs(h.top - t.top)));
  // The arrays below read n members, so a chain whose links do not lead to all of them is refused.
  if (got != n) return;
  const int Hl = RectHeight(s.lineRect);
  const float meanRatio = s.linkRatio / static_cast<float>(n);
  // Lines below 9 rows are always too low, and those below 13 are too low on very wide pages: at W
  // = 5000 the limit is 13, at W = 3000 only the 9 counts.
  if ((0.0026 * p.W > Hl && Hl < 13) || Hl < 9) return;
  // The sum has n - 1 ratios but is divided by n, so even a perfect chain stays below 1. Twenty
  // glyphs with ratios of 0.98 give 19 * 0.98 / 20 = 0.93.
  if (meanRatio <= 0.87f || meanRatio >= 1.0f) return;
  if (static_cast<double>(s.linkGap) / static_cast<double>(s.heightSum) >= 2.0) return;
  if (n < 15 || n >= 70) return;
  // Eight or more ambiguous links rule a chain out; four to seven are accepted only if it has more
  // than 30 members.
  if (s.ambiguousLinks >= 4 && (n <= 30 || s.ambiguousLinks >= 8)) return;
  bool A = n < 40, B = true;

  float* heights = work.get();
  float* widths = heights + n;
  float* aspects = widths + n;
  float* G = aspects + n;
  ScopedBlock<int> gaps(VK_ALLOC(static_cast<size_t>(n), sizeof(int)));
  if (!gaps) {
    p.outOfMemory = true;
    return;
  }
  int O = 0, sumH = 0;
  for (int i = 0; i < n; ++i) {
    const ObjectRecord& o = p.objects[members[i]];
    heights[i] = static_cast<float>(o.height);
    widths[i] = static_cast<float>(o.width);
    aspects[i] = static_cast<float>(o.width) / static_cast<float>(o.height);
    // Capped at 2 per glyph, so that one cluttered spot cannot decide the overlap test for the
    // whole line.
    O += std::min(p.state[members[i]].overlapCount, 2);
    sumH += o.height;
  }
  const int meanH = sumH / n;
  for (int j = 0; j + 1 < n; ++j) gaps[j] = p.objects[members[j + 1]].left - p.objects[members[j]].right;
  // Each entry is the smaller of the gaps on a glyph's two sides, so a wide blank between fields
  // does not count against the glyphs beside it. Gaps of 6, 80 and 7 give 6, 6 and 7.
  G[0] = static_cast<float>(gaps[0]);
  for (int j = 1; j + 1 < n; ++j) G[j] = static_cast<float>(std::min(gaps[j - 1], gaps[j]));
  int groupCount = 1;
  int64_t splitSum = 0;
  for (int j = 0; j + 1 < n; ++j)
    if (gaps[j] > 2 * meanH) {
      ++groupCount;
      splitSum += gaps[j];
    }
  const int meanGroupSize = n / groupCount;
  // Mean width of those blanks in units of the mean height. Blanks of 120 and 180 at a mean height
  // of 25 give 300 / 50 = 6. Without a blank the value is 5, which passes the limit of 8 below.
  const int64_t largeGapMean =
      groupCount > 1 && meanH > 0 ? splitSum / (static_cast<int64_t>(groupCount - 1) * meanH) : 5;
  const int gn = n - 1;
  // From here on the four lists are ordered by value and no longer match the members; gaps keeps
  // the order of the line.
  std::sort(G, G + gn);
  std::sort(heights, heights + n);
  std::sort(widths, widths + n);
  std::sort(aspects, aspects + n);
  const float medGap = std::max(1.0f, G[n / 2 < gn ? n / 2 : gn - 1]);
  const float medH = heights[n / 2];
  const float medW = std::max(1.0f, widths[n / 2]);
  int thin = 0, wide = 0, veryWide = 0, tight = 0;
  for (int i = 0; i < n; ++i) {
    thin += aspects[i] < 0.2f;
    wide += aspects[i] > 0.85f;
    veryWide += aspects[i] > 0.95f;
  }
  for (int j = 0; j < gn; ++j) tight += G[j] <= 0.14f * static_cast<float>(meanH);
  if (meanH <= 0) return;
  // Typical spacing relative to glyph height, with a slightly different lower limit for each flag.
  // A median gap of 8 at a mean height of 25 gives 0.32 and suits both.
  const float q = medGap / static_cast<float>(meanH);
  if (q < 0.21f || q > 0.8f) B = false;
  if (q < 0.2f || q > 0.8f) A = false;
  if (!A && !B) return;
  const float hw = std::max(1.0f, medH) / medW;
  if (!(hw >= 1.0f && hw <= 2.0f && meanH >= 12)) return;
  // The eighth largest gap, so up to seven wide ones are left out of account. With at least 15
  // members the index is never below 6.
  const float q8 = G[n - 9] / static_cast<float>(meanH);
  if (q8 > 0.8f) return;
  if (q8 < 0.18f) A = false;
  if (q8 < 0.14f) B = false;
  if (!A && !B) return;
  if (q8 > 0.7f && q > 0.6f && meanH < 22 && n > 32) return;
  if (q < 0.25f && static_cast<float>(wide) / n > 0.6f && veryWide > 3) return;
  if (q < 0.26f && thin > 1 && veryWide > 0) return;
  const float tr = static_cast<float>(tight) / static_cast<float>(n - 1);
  if (tr > 0.31f) A = false;
  if (tr > 0.9f) B = false;
  if (!A && !B) return;
  // Among 30 glyphs 3 counted overlaps give 0.1 and pass, while 4 give 0.13 and do not.
  if (static_cast<float>(O) / n > 0.12f) return;
  if (groupCount > 4 || meanGroupSize < 4 || largeGapMean > 8) return;
  // The list is sorted, so its two ends test the narrowest and the widest glyph, and with them all
  // the others.
  if (aspects[0] < 0.35f || aspects[n - 1] > 1.01f) return;
  if (q < 0.26f && n < 20 && meanH < 15 && G[0] / std::max(G[gn - 1], 1e-6f) < 0.07f) return;

  // Looks at the components the links stepped over, between a member and its right neighbour.
  // Those shaped like parts of a symbol are pieces, the rest are conflicts.
  int intruders = 0, aligned = 0, pieces = 0, conflicts = 0;
  const int quarter = static_cast<int>(0.25 * Hl), half = static_cast<int>(0.5 * Hl);
  const int bandTop = static_cast<int>(s.lineRect.top + 0.25 * Hl);
  const int bandBottom = static_cast<int>(s.lineRect.bottom + 1 - 0.25 * Hl);
  for (int i = 0; i < n; ++i) {
    const GlyphLinkState& m = p.state[members[i]];
    if (m.nearestRight < 0 || m.rightLink < 0 || m.nearestRight == m.rightLink) continue;
    const ObjectRecord& r = p.objects[m.rightLink];
    int steps = 0;
    // Follows the loose neighbours until one starts at or beyond the linked glyph; the step limit
    // ends the walk if they lead in a circle.
    for (int pi = m.nearestRight; pi >= 0 && p.objects[pi].left < r.left && steps < p.count;
         pi = p.state[pi].nearestRight, ++steps) {
      const ObjectRecord& o = p.objects[pi];
      ++intruders;
      const int dt = std::abs(o.top - r.top), db = std::abs(o.bottom - r.bottom);
      if (std::min(dt, db) < 4) ++aligned;
      // A stepped-over component that lines up with the glyph and is clearly taller is counted as
      // neither a piece nor a conflict.
      if (std::min(dt, db) >= 4 || o.height <= r.height + 2) {
        const float a = static_cast<float>(o.height) / static_cast<float>(o.width);
        // A piece is an upright bar within the glyph's rows, a slimmer bar inside at one end at
        // least, or a near-square of a quarter to half the line height that reaches into the top
        // or bottom quarter.
        const bool piece = (a > 1.6f && o.top > r.top && o.bottom < r.bottom) ||
                           (a > 3.0f && (o.top > r.top || o.bottom < r.bottom)) ||
                           (a > 0.8f && a < 1.25f && (o.top < bandTop || o.bottom > bandBottom) &&
                            quarter <= o.height && o.height <= half);
        if (piece) ++pieces;
        else ++conflicts;
      }
    }
  }
  // A needs at least one stepped-over component: five of them with three pieces and two conflicts
  // pass, a line with none does not. B does not need them, but falls when five or more line up
  // with the glyphs.
  if (!(conflicts < 3 && intruders > 0 && intruders - pieces < 5)) A = false;
  if (aligned >= 5) B = false;
  if (!A && !B) return;
  s.gapEvenness = G[0] / std::max(1.0f, G[gn - 1]);
  if (s.gapEvenness > 0.85f) return;

  // For short chains of larger glyphs A must also be backed by a symbol: two stacked squares with
  // a bar beside them. This step can only take A away and leaves B as it is.
  if (meanH >= 17 && n <= 20 && useGrid) {
    constexpr int kMaxPieces = 100;
    int found[kMaxPieces];
    int partner[kMaxPieces];
    int count = 0;
    ForEachCell(p, std::max(s.lineRect.top - 5, 5), s.lineRect.bottom, s.lineRect.left, s.lineRect.right,
                [&](int oi, int) {
                  const ObjectRecord& o = p.objects[oi];
                  if (count >= kMaxPieces) return;
                  if (!(o.left > 2 * meanH && o.right < p.W - 2 * meanH)) return;
                  // Squares that lie wholly in the middle half of the line are passed over, as a
                  // stacked pair sits towards its top and bottom.
                  if (o.top >= bandTop && o.bottom <= bandBottom) return;
                  const float a = static_cast<float>(o.height) / static_cast<float>(o.width);
                  if (!(a > 0.8f && a < 1.25f && quarter <= o.height && o.height <= half)) return;
                  partner[count] = -1;
                  found[count++] = oi;
                });
    for (int i = 0; i < count; ++i) {
      const ObjectRecord& o = p.objects[found[i]];
      for (int j = 0; j < count; ++j) {
        if (j == i) continue;
        const ObjectRecord& b = p.objects[found[j]];
        // Only a square lower down can be a partner, so each pair is recorded once, on its upper
        // square.
        if (b.top <= o.bottom) continue;
        const float minW = static_cast<float>(std::min(o.width, b.width));
        const float minH = static_cast<float>(std::min(o.height, b.height));
        const float ov = static_cast<float>(std::min(o.right, b.right) - std::max(o.left, b.left)) / minW;
        const float dy = static_cast<float>(b.top - o.bottom) / minH;
        // The partner must stand under the square, be of similar size and leave a fitting blank.
        // For 10 x 10 squares, a bottom at 100 and a top at 106 give dy = 0.6.
        if (ov > 0.65f && dy > 0.35f && dy < 1.1f && minW / std::max(o.width, b.width) > 0.8f &&
            minH / std::max(o.height, b.height) > 0.8f) {
          partner[i] = j;
          break;
        }
      }
    }
    int bars = 0;
    for (int i = 0; i < count; ++i) {
      if (partner[i] < 0) continue;
      const int oi = found[i], pj = found[partner[i]];
      const ObjectRecord &o = p.objects[oi], &pp = p.objects[pj];
      const int oh = o.height, ow = o.width;
      auto isBar = [&](int bi, float hLimit, float wLimit) {
        if (bi == oi || bi == pj) return false;
        const ObjectRecord& b = p.objects[bi];
        // A bar must reach across the blank between the two squares, starting above the bottom of
        // the upper one and ending below the top of the lower one.
        return b.height < hLimit * oh && b.width < wLimit * ow && b.top < o.bottom && b.bottom > pp.top;
      };
      ForEachCell(p, std::max(o.top, 0), std::min(o.bottom, p.H), std::max(o.left - 3 * ow, 0),
                  std::max(o.left - 1, 0), [&](int bi, int) { bars += isBar(bi, 2.25f, 1.2f); });
      ForEachCell(p, std::max(o.top, 0), std::min(o.bottom, p.H), std::min(o.right + 1, p.W),
                  std::min(o.right + 3 * ow, p.W), [&](int bi, int) { bars += isBar(bi, 2.0f, 1.0f); });
    }
    if (count == 0 || bars == 0) A = false;
  }
  *codeLine = A;
  *candidateLine = B;
}

void AddCandidateLineRect(RECT* array, int* count, const RECT& r, int W, int H) {
  if (*count >= kMaxCandidateLines) return;
  const int h = r.bottom - r.top + 1;
  array[(*count)++] = RECT{std::max(r.left - 2 * h, 0), std::max(r.top - h / 5, 0), std::min(r.right + 2 * h, W - 1),
                           std::min(r.bottom + h / 5, H - 1)};
}

// Makes a component the head of a new piece, counting itself from the start. Its right link stays
// for the walk to follow, and its tail is left to the caller.
void StartPiece(Page& p, int i) {
  GlyphLinkState& s = p.state[i];
  s.memberCount = 1;
  s.heightSum = p.objects[i].height;
  s.linkRatio = s.linkOffset = 0.0f;
  s.linkGap = 0;
  s.leftLink = -1;
}

// Walks a candidate chain again and cuts it where neighbours are out of step vertically, so that
// one chain running over two lines gives two rectangles. It rewrites links and sums, so it has to
// run after the code line has been chosen from them.
void SplitCandidateLine(Page& p, int head, RECT* array, int* count) {
  // The rectangle and the member count are saved first, because StartPiece resets the count and
  // scoring a piece overwrites the rectangle.
  const RECT whole = p.state[head].lineRect;
  const int total = p.state[head].memberCount;
  int piece = head;
  StartPiece(p, head);
  p.state[head].tail = -1;
  bool cut = false;
  int prev = head;
  for (int steps = 1; steps < total; ++steps) {
    const int b = p.state[prev].rightLink;
    if (b < 0 || b == piece) break;
    GlyphLinkState &sp = p.state[prev], &sb = p.state[b];
    const ObjectRecord &op = p.objects[prev], &ob = p.objects[b];
    // A member that LinkAll once treated as a head still holds the sums of its old chain, so its
    // link values are worked out afresh. One without a right link never gathered any sums and
    // keeps its values.
    if (sb.rightLink >= 0) {
      // The head of the current piece is left alone, since its sums are the ones being built up.
      if (prev != piece) {
        sp.heightSum = op.height;
        sp.memberCount = 1;
      }
      sb.linkRatio = static_cast<float>(std::min(op.height, ob.height)) / std::max(op.height, ob.height);
      sb.linkOffset = static_cast<float>(std::abs(op.top - ob.top));
      sb.linkGap = ob.left - op.right;
    }
    // Cuts when the rows in common fall below 85 percent of the taller glyph. Two glyphs 30 high
    // and shifted by 2 share 27 by this measure, and 2550 against 2700 holds; shifted by 4 they
    // share 25, and 2500 is too little.
    if (85 * std::max(op.height, ob.height) > 100 * (std::min(op.bottom, ob.bottom) - std::max(op.top, ob.top))) {
      // The link has to go before scoring, so that the finished piece ends at its own tail.
      sp.rightLink = -1;
      bool A = false, B = false;
      ScoreGlyphChain(p, piece, false, &A, &B);
      if (B) AddCandidateLineRect(array, count, p.state[piece].lineRect, p.W, p.H);
      cut = true;
      piece = b;
      StartPiece(p, b);
      sb.tail = -1;
    } else {
      GlyphLinkState& h = p.state[piece];
      h.memberCount += 1;
      h.heightSum += ob.height;
      h.linkRatio += sb.linkRatio;
      h.linkGap += sb.linkGap;
      h.linkOffset += sb.linkOffset;
      h.tail = b;
    }
    prev = b;
  }
  // After a cut the last piece still has to be scored. A chain without a cut already passed as a
  // candidate in DetectCodeLine, so its saved rectangle is used.
  if (cut) {
    bool A = false, B = false;
    ScoreGlyphChain(p, piece, false, &A, &B);
    if (B) AddCandidateLineRect(array, count, p.state[piece].lineRect, p.W, p.H);
  } else {
    AddCandidateLineRect(array, count, whole, p.W, p.H);
  }
}

// Measures typical glyph width and spacing on a crop of the line, then whitens a gap in every
// component about as wide as two glyphs. Measuring uses the crop, but the cuts go into page, so
// the line's origin is added to each position.
int SeparateTouchingGlyphs(BitmapRecord* page, const RECT& line) {
  WorkingBitmap crop;
  VKIP_TRY(vkip::Muted([&] {
    return CropImageCopy(crop.get(), page, VKIP_BITMAP_RECORD_SIZE, line.left, line.top, line.right - line.left,
                         line.bottom - line.top);
  }));
  ObjectRecord* records = nullptr;
  int count = 0, tooMany = 0;
  const int collected = vkip::Muted([&] {
    return CollectObjectRecords(crop.get(), &records, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany,
                                kObjectFilterSize, nullptr, nullptr, 0, 0, 0);
  });
  ScopedBlock<ObjectRecord> hold(records);
  VKIP_TRY(collected);
  // The line rectangle has a fifth of the line height added above and below, so dividing by 1.4
  // gets back to the glyph height. A crop 56 high leaves out components up to about 32, such as
  // punctuation and symbol parts.
  const int minHeight = static_cast<int>(0.8 * crop->pixelHeight / 1.4);
  ScopedBlock<int> glyphs(VK_ALLOC(static_cast<size_t>(std::max(count, 1)), sizeof(int)));
  ScopedBlock<int> sorted(VK_ALLOC(static_cast<size_t>(std::max(count, 1)), sizeof(int)));
  if (!glyphs || !sorted) return VKIP_ERR_FAIL;
  int n = 0;
  for (int i = 0; i < count; ++i)
    if (records[i].height > minHeight) glyphs[n++] = i;
  // By left edge, equal edges in record order (the indices ascend): a plain
  // sort with the index as the tie-break keeps the order a stable sort gives.
  std::sort(glyphs.get(), glyphs.get() + n, [&](int a, int b) {
    return records[a].left < records[b].left || (records[a].left == records[b].left && a < b);
  });
  // The smallest value v for which the count of values <= v reaches half.
  auto median = [&](int m) {
    std::sort(sorted.get(), sorted.get() + m);
    // Half of the glyph count serves for the gap list too, although that has one entry fewer. Four
    // widths of 30, 32, 34 and 60 give 32, and fewer than two glyphs give 0.
    const int need = n / 2;
    if (need == 0 || m < need) return 0;
    return sorted[need - 1];
  };
  for (int i = 0; i < n; ++i) sorted[i] = records[glyphs[i]].width;
  const int medianWidth = median(n);
  // Overlapping neighbours count as a gap of 0.
  for (int i = 1; i < n; ++i) sorted[i - 1] = std::max(records[glyphs[i]].left - records[glyphs[i - 1]].right, 0);
  const int medianGap = n > 1 ? median(n - 1) : 0;
  // Small or tightly spaced glyphs are left as they are, which is not an error.
  if (medianWidth < 29 || medianGap < 6) return VKIP_OK;
  int previous = -1;
  for (int i = 0; i < n; ++i) {
    const ObjectRecord& g = records[glyphs[i]];
    const int w = g.width;
    // With a median width of 30 and a gap of 8, widths from 66 to 97 count as a touching pair.
    // There must be an ordinary glyph before it, because the cut takes its rows from that one.
    if (previous >= 0 && medianGap + 2 * medianWidth - 2 <= w && w < medianGap + 3 * medianWidth) {
      const ObjectRecord& pr = records[previous];
      const int ox = line.left, oy = line.top;
      // Centres the gap, nearly: a pair 70 wide with a gap of 8 is split 32 columns from its left
      // edge, and the right glyph starts at 40.
      const int split = g.left + (w - medianGap + 2) / 2;
      const RECT whole{ox + g.left, oy + g.top, ox + g.right + 1, oy + g.bottom + 1};
      const RECT leftPart{ox + g.left, oy + pr.top, ox + split, oy + pr.bottom};
      const RECT rightPart{ox + split + medianGap, oy + pr.top, ox + g.right, oy + pr.bottom};
      // The fill covers the whole component less its left and right parts, which leaves the gap
      // between them. The parts span the rows of the previous glyph, so ink outside those rows is
      // whitened as well.
      int r = SetImageRegionRect(page, nullptr, &whole, VKP_COMBINE_SET);
      if (r == VKIP_OK) r = SetImageRegionRect(page, nullptr, &leftPart, VKP_COMBINE_EXCLUDE);
      if (r == VKIP_OK) r = SetImageRegionRect(page, nullptr, &rightPart, VKP_COMBINE_EXCLUDE);
      if (r == VKIP_OK) r = vkip::Muted([&] { return FillImage(page, 0xFFFFFF); });
      // The region is cleared before the result is checked, so that a failed step does not leave
      // it on the caller's bitmap.
      ClearImageRegion(page);
      VKIP_TRY(r);
      // A component that was just cut is no model for the next one, so the next cannot be cut
      // directly after it.
      previous = -1;
    } else {
      previous = glyphs[i];
    }
  }
  return VKIP_OK;
}

// All detection is done on a copy; the caller's bitmap is touched only by the final cuts. *line
// becomes an empty rectangle when no code line is found. The candidate outputs are written only if
// there were candidate chains, so callers should set them beforehand.
int DetectCodeLine(BitmapRecord* bitmap, const RECT& search, RECT* line, RECT** candidates, int* candidateCount) {
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  ClearImageRegion(copy.get());
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(copy.get(), copy.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy.get(), 8); }));
  const int W = copy->pixelWidth, H = copy->pixelHeight;
  const int tiles = static_cast<int64_t>(W) * H >= 1500000 ? 30 : 50;
  VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(copy.get(), tiles, 0, 0); }));
  ObjectRecord* records = nullptr;
  int count = 0, tooMany = 0;
  const int collected = vkip::Muted([&] {
    return CollectObjectRecords(copy.get(), &records, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany,
                                kObjectFilterSize, nullptr, nullptr, 0, 0, 0);
  });
  // The block takes hold of the records before the status is checked, so they are released on
  // failure too.
  ScopedBlock<ObjectRecord> hold(records);
  VKIP_TRY(collected);
  if (line) *line = RECT{0, 0, 0, 0};
  if (count <= 0) return VKIP_OK;
  ScopedBlock<CornerBox> boxes(VK_ALLOC(static_cast<size_t>(count), sizeof(CornerBox)));
  ScopedBlock<GlyphLinkState> state(VK_ALLOC(static_cast<size_t>(count), sizeof(GlyphLinkState)));
  if (!boxes || !state) return VKIP_ERR_FAIL;
  for (int i = 0; i < count; ++i)
    boxes[i] = CornerBox{records[i].left, records[i].top, records[i].right, records[i].bottom, records[i].pixelCount};
  CornerIndex index;
  VKIP_TRY(index.Build(boxes.get(), count, W, H));
  boxes.reset();
  // The search starts at 5 percent of the height but at row 10 at the latest: row 5 on a page of
  // 100 rows, row 10 from 200 rows on.
  Page p{records, state.get(), count, &index, W, H, static_cast<int>(std::min(10.0, 0.05 * H)), false};
  InitialState(p);
  LinkAll(p);

  int codeLines[2] = {-1, -1}, codeCount = 0;
  int candidateHeads[kMaxCandidateLines], candidateListed = 0;
  ForEachCell(p, p.startRow, H - 1, 0, W - 1, [&](int hi, int) {
    const GlyphLinkState& s = p.state[hi];
    if (s.memberCount <= 1 || s.tail < 0) return;
    bool A = false, B = false;
    ScoreGlyphChain(p, hi, true, &A, &B);
    if (A) {
      // Only the first two heads in scan order are kept, while the count goes on so that too many
      // hits can be noticed.
      if (codeCount < 2) codeLines[codeCount] = hi;
      ++codeCount;
    }
    if (B && candidateListed < kMaxCandidateLines) candidateHeads[candidateListed++] = hi;
  });
  // A chain left unscored for want of memory would change the answer.
  if (p.outOfMemory) return VKIP_ERR_FAIL;
  // More than three hits single out no line, so none is reported. With exactly three the first one
  // is used.
  if (codeCount > 3) codeCount = 0;

  if (line && codeCount > 0) {
    int chosen = codeLines[0], bonus = 0;
    if (codeCount == 2) {
      const GlyphLinkState &c0 = p.state[codeLines[0]], &c1 = p.state[codeLines[1]];
      const int h0 = RectHeight(c0.lineRect), h1 = RectHeight(c1.lineRect);
      // The second line wins when the first is less certain, has fewer members and is lower. The
      // bonus then widens the result by 40 columns on the right.
      if (c0.ambiguousLinks >= c1.ambiguousLinks && c0.ambiguousLinks > 0 && c0.memberCount < c1.memberCount &&
          c0.memberCount < 22 && h0 < h1) {
        chosen = codeLines[1];
        bonus = 40;
      } else if (c0.ambiguousLinks > c1.ambiguousLinks && h0 < 4 * h1 &&
                 std::abs(c0.memberCount - c1.memberCount) < 3 && 0.01 * W > h0) {
        chosen = codeLines[1];
      }
    }
    GlyphLinkState& c = p.state[chosen];
    RECT lr = c.lineRect;
    const int h = RectHeight(lr);
    const int margin = std::max(7, static_cast<int>(0.35 * h));
    const float meanHeight = static_cast<float>(c.heightSum) / static_cast<float>(c.memberCount);
    const int rightEdge = lr.right;
    // Adds short chains that continue the line to the right, such as a last field beyond a wide
    // blank. The right edge is saved beforehand, so growing the line does not move the range being
    // searched.
    ForEachCell(p, std::max(p.startRow, lr.top - margin), std::min(H - 1, lr.top + margin), rightEdge, W - 1,
                [&](int oi, int) {
                  if (oi == chosen) return;
                  GlyphLinkState& o = p.state[oi];
                  if (o.memberCount < 2 || o.memberCount > 12 || o.ambiguousLinks >= 4) return;
                  const float ratio = o.linkRatio / static_cast<float>(o.memberCount);
                  // Short chains cannot reach the mean, as five members have four ratios and get
                  // at most 0.8. They are judged by what is missing instead: a sum of 3.9 for five
                  // members falls short by 1.1 and passes.
                  if (!(ratio > 0.87f || (o.memberCount - o.linkRatio < 3 && o.memberCount < 6))) return;
                  const float mh = static_cast<float>(o.heightSum) / static_cast<float>(o.memberCount);
                  // Mean glyph heights must agree within 4 percent: 24.5 against 25 gives 0.98 and
                  // passes.
                  if (!(std::min(mh, meanHeight) / std::max(mh, meanHeight) > 0.96f)) return;
                  c.memberCount += o.memberCount;
                  c.linkRatio += o.linkRatio;
                  c.linkOffset += o.linkOffset;
                  c.tail = o.tail;
                  const ObjectRecord& ot = p.objects[o.tail >= 0 ? o.tail : oi];
                  lr.right = ot.right;
                  lr.top = std::min(lr.top, p.objects[oi].top);
                  lr.bottom = std::max(lr.bottom, ot.bottom);
                  // Marks the chain as taken in, so that it is not counted again.
                  o.memberCount = -1;
                });
    c.lineRect = lr;
    if (c.memberCount > 15 && lr.right < search.right) {
      RECT as{lr.left, lr.top, lr.right, lr.bottom}, cut{};
      // The bare line must lie wholly inside the search rectangle; the margins are added only
      // afterwards. Otherwise the call succeeds with an empty line and no candidates.
      if (!IntersectRect(&cut, &as, &search) || !EqualRect(&cut, &as)) return VKIP_OK;
      const int hh = RectHeight(lr);
      RECT out{std::max(0, lr.left - 2 * hh), std::max(0, lr.top - hh / 5), std::min(W - 1, lr.right + bonus + 2 * hh),
               std::min(H - 1, lr.bottom + hh / 5)};
      *line = out;
      // Reads one row of the copy a quarter of the height above the line. Many changes of pixel
      // value there, together with very even gaps, suggest a regular pattern instead of text, and
      // the line is withdrawn.
      const int y = out.top - RectHeight(out) / 4;
      if (y > 0) {
        ScopedBlock<uint8_t> row(VK_ALLOC(static_cast<size_t>(copy->rowStride) + 1, 1));
        if (!row) return VKIP_ERR_FAIL;
        if (ReadImageRow(copy.get(), row.get(), y, copy->rowStride) > 0) {
          int changes = 0;
          for (int x = out.left; x < out.right && x + 1 < W; ++x) changes += row[x] != row[x + 1];
          if (changes > 150 && c.gapEvenness > 0.8f) *line = RECT{0, 0, 0, 0};
        }
      }
    }
  }

  if (candidateListed > 0 && candidates && candidateCount) {
    ScopedBlock<RECT> array(VK_ALLOC(kMaxCandidateLines, sizeof(RECT)));
    if (!array) return VKIP_ERR_FAIL;
    int n = 0;
    for (int i = 0; i < candidateListed; ++i) SplitCandidateLine(p, candidateHeads[i], array.get(), &n);
    if (p.outOfMemory) return VKIP_ERR_FAIL;
    if (line) {
      int kept = 0;
      for (int i = 0; i < n; ++i) {
        const RECT& r = array[i];
        // Candidates that overlap the code line are dropped. With an empty line at 0, 0 nothing
        // can overlap, so all of them stay.
        const bool meets = std::max(r.left, line->left) < std::min(r.right, line->right) &&
                           std::max(r.top, line->top) < std::min(r.bottom, line->bottom);
        if (!meets) array[kept++] = r;
      }
      n = kept;
    }
    // A cut that could not be made is reported rather than passed off as
    // success; the candidate array is then not handed out.
    if (line && line->left != line->right) VKIP_TRY(SeparateTouchingGlyphs(bitmap, *line));
    *candidates = array.release();
    *candidateCount = n;
    return VKIP_OK;
  }
  // An empty rectangle means that no line was found, and nothing is cut.
  if (line && line->left != line->right) VKIP_TRY(SeparateTouchingGlyphs(bitmap, *line));
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_MICRDetectionEXT(BitmapRecord* bitmap, const RECT* search, RECT* line, RECT** candidates,
                                 int* candidateCount, int /*flags*/) {
  VKIP_TRY(vkip::CheckNotNull(bitmap));
  VKIP_TRY(vkip::CheckNotNull(search));
  VKIP_TRY(vkip::CheckAllocated(bitmap));
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  // The caller's bitmap itself is turned and stays so. The copy is brought to the same
  // orientation, which lets positions found on it be used for the cuts in the bitmap.
  if (bitmap->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1); }));
  vkip::FixHighBit(bitmap);
  return DetectCodeLine(bitmap, *search, line, candidates, candidateCount);
}

VKIP_API(int) V_MICRDetection2(BitmapRecord* bitmap, const RECT* search, RECT* line, int flags) {
  VKIP_TRY(vkip::CheckNotNull(search));
  // DetectCodeLine clears *line before it uses the search rectangle, so a caller who passes the
  // same RECT for both would lose the search area without this copy.
  const RECT copy = *search;
  return V_MICRDetectionEXT(bitmap, &copy, line, nullptr, nullptr, flags);
}

VKIP_API(int) V_MICRDetection(BitmapRecord* bitmap, RECT search, RECT* line, int flags) {
  // search came by value, so it is already separate from *line.
  return V_MICRDetectionEXT(bitmap, &search, line, nullptr, nullptr, flags);
}
