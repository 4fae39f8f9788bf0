// The advanced zoning engine's judgement of its text lines: lines lying in
// big components, side-by-side joins, lines on or inside graphics, stray
// lines at the page edges and the page's text verdict. A line is withdrawn
// by setting its isAbsorbed word; no record is removed. The pairwise line
// tests are quadratic by design.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_utils.h"
#include "vkipcore_zoning_refine.h"

namespace vkip_zoning {

namespace {

// Start value of the nearest distances. A line that finds no partner keeps it, so the isolation
// tests in JudgeInside see it as far from everything.
constexpr int32_t kNoDistance = 100000;

RECT RectOf(const TextLineRecord& l) { return RECT{l.left, l.top, l.right, l.bottom}; }
RECT RectOf(const ZoningComponent& c) { return RECT{c.left, c.top, c.right, c.bottom}; }

bool Live(const TextLineRecord& l) { return l.isAbsorbed == 0; }

// A sparse pair counts even when it is merged, while a large component counts only unmerged.
// DropLinesInsideGraphics uses its own, stricter test, which refuses merged components of both
// sorts.
bool IsBig(const ZoningComponent& c) { return (c.isLarge == 1 && c.isMerged == 0) || c.isSparsePair == 1; }

// Edges are inclusive, so two equal rectangles contain each other; callers need a second
// criterion, such as the component count, to choose which line goes.
bool Contains(const TextLineRecord& outer, const TextLineRecord& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// a / b (integer division) for the ratio tests; a zero divisor counts as 1
// (sizes are at least 1 on every line the engine builds).
int Div(int a, int b) { return a / (b != 0 ? b : 1); }

}  // namespace

// Rebuilds the inBigComponent flags from scratch: all are cleared first, then each big component
// marks the live lines it covers. Absorbed lines stay at 0. The distance, height and joining steps
// read the flag, so it has to be set before them.
void MarkLinesInBigComponents(int componentCount, const ZoningComponent* components, TextLineRecord* lines,
                              int lineCount) {
  for (int i = 0; i < lineCount; ++i) lines[i].inBigComponent = 0;
  for (int k = 0; k < componentCount; ++k) {
    const ZoningComponent& c = components[k];
    if (!IsBig(c)) continue;
    const RECT rc = RectOf(c);
    for (int i = 0; i < lineCount; ++i) {
      TextLineRecord& l = lines[i];
      if (Live(l) && IntersectionExceeds80Percent(RectOf(l), rc)) l.inBigComponent = 1;
    }
  }
}

// Distance is the larger of the horizontal and vertical offsets between box centres: centres
// (100,50) and (130,60) give 30. Only live lines in big components take part; the others keep
// whatever value they had.
void MeasureLineDistances(TextLineRecord* lines, int lineCount) {
  auto candidate = [](const TextLineRecord& l) { return Live(l) && l.inBigComponent == 1; };
  // All candidates are reset before the pair loop, because that loop also writes to lines further
  // down; resetting each line on its own turn would wipe distances already found.
  for (int i = 0; i < lineCount; ++i)
    if (candidate(lines[i])) lines[i].nearestLineDistance = kNoDistance;
  for (int i = 0; i < lineCount; ++i) {
    TextLineRecord& a = lines[i];
    if (!candidate(a)) continue;
    const int ax = (a.left + a.right) / 2, ay = (a.top + a.bottom) / 2;
    for (int j = i + 1; j < lineCount; ++j) {
      TextLineRecord& b = lines[j];
      // Two one-component lines do not count as neighbours, so a scatter of single specks cannot
      // make its members look close to text.
      if (!candidate(b) || (a.componentCount == 1 && b.componentCount == 1)) continue;
      const int bx = (b.left + b.right) / 2, by = (b.top + b.bottom) / 2;
      const int d = std::max(std::abs(ax - bx), std::abs(ay - by));
      a.nearestLineDistance = std::min(a.nearestLineDistance, d);
      b.nearestLineDistance = std::min(b.nearestLineDistance, d);
    }
  }
}

// Returns the mean height weighted by components: 10 components at height 20 and 5 at height 40
// give 400 / 15 = 26. Also fills meanStatC for every line, which MergeSideBySideLines and
// JudgeInside read later, so this has to run before them.
int AverageLineHeight(TextLineRecord* lines, int lineCount, int* weight) {
  // A line without components (none is built so) gets a mean of 0 rather
  // than a division by zero.
  for (int i = 0; i < lineCount; ++i)
    lines[i].meanStatC = lines[i].componentCount != 0 ? lines[i].statC / lines[i].componentCount : 0;
  auto sums = [&](bool severalOnly, int64_t* w) {
    int64_t sum = 0;
    *w = 0;
    for (int i = 0; i < lineCount; ++i) {
      const TextLineRecord& l = lines[i];
      if (!Live(l) || l.inBigComponent != 0 || (severalOnly && l.componentCount < 2)) continue;
      *w += l.componentCount;
      sum += static_cast<int64_t>(l.height) * l.componentCount;
    }
    return sum;
  };
  int64_t w = 0;
  int64_t sum = sums(true, &w);
  // The weight reported is that of the first sum, over lines of two or more components. It can be
  // 0 although the fallback below, which admits single components, still returns a height.
  if (weight) *weight = static_cast<int>(w);
  if (w != 0) return static_cast<int>(sum / w);
  sum = sums(false, &w);
  return w != 0 ? static_cast<int>(sum / w) : 0;
}

// Links R's group chain behind L's and adds R's totals to L. R's record still points at the same
// groups afterwards, so the caller must withdraw R, or two live lines would share one chain.
void AppendLine(TextLineRecord* L, TextLineRecord* R) {
  if (R->firstGroup) {
    // R's first group becomes an ordinary follower whose predecessor is L's last group. This has
    // to happen before L->lastGroup moves on to R's end.
    R->firstGroup->lineKind = 0;
    R->firstGroup->predCount = 1;
    R->firstGroup->preds[0] = L->lastGroup;
  }
  if (L->lastGroup) L->lastGroup->next = R->firstGroup;
  L->lastGroup = R->lastGroup;
  L->left = std::min(L->left, R->left);
  L->top = std::min(L->top, R->top);
  L->right = std::max(L->right, R->right);
  L->bottom = std::max(L->bottom, R->bottom);
  // Right and bottom edges are inclusive, hence the + 1: left 10 and right 29 make a width of 20.
  L->width = L->right - L->left + 1;
  L->height = L->bottom - L->top + 1;
  L->area = L->width * L->height;
  L->lineInk += R->lineInk;
  L->lineArea += R->lineArea;
  L->groupCount += R->groupCount;
  L->componentCount += R->componentCount;
  L->statA += R->statA;
  L->statC += R->statC;
  L->absorbedCount += R->absorbedCount;
  L->absorbedArea += R->absorbedArea;
  // The ratio is taken anew from the summed ink and area rather than averaged: 30 of 100 with 10
  // of 300 gives 40 / 400 = 0.1.
  L->inkRatio = L->lineArea != 0 ? static_cast<float>(L->lineInk) / static_cast<float>(L->lineArea) : 0.0f;
  // The lines above R that L does not list yet, while L lists fewer than 9.
  const int listed = std::clamp(L->aboveCount, 0, 9);
  for (int k = 0; k < std::clamp(R->aboveCount, 0, 9) && L->aboveCount < 9; ++k) {
    TextLineRecord* a = R->aboveLines[k];
    if (std::find(L->aboveLines, L->aboveLines + listed, a) != L->aboveLines + listed) continue;
    L->aboveLines[L->aboveCount++] = a;
  }
}

// Compares each open line with all others and either withdraws a line lying inside a richer one or
// appends the right line to the left one, which survives. Nonzero rightEdge or leftEdge forbids
// joins that reach into the outer tenth of the page on that side.
void MergeSideBySideLines(int pageWidth, TextLineRecord* lines, int lineCount, int rightEdge, int leftEdge) {
  // On a page 2000 wide the limits are 1800 and 200. With a switch off its limit is 0 and is not
  // consulted.
  const int R = rightEdge ? static_cast<int>(std::floor(0.9 * pageWidth)) : 0;
  const int Q = leftEdge ? static_cast<int>(std::floor(0.1 * pageWidth)) : 0;
  for (int i = 0; i < lineCount; ++i) lines[i].mergedSideways = 0;
  auto open = [](const TextLineRecord& l) { return Live(l) && l.isReshaped == 0 && l.inBigComponent == 0; };
  for (int ii = 0; ii < lineCount; ++ii) {
    TextLineRecord& i = lines[ii];
    if (!open(i)) continue;
    // The scan covers all lines, not just those after ii, because the tests on i and j are not
    // symmetric. The box of i grows with its joins, so later j are measured against the longer
    // line.
    for (int jj = 0; jj < lineCount && Live(i); ++jj) {
      if (jj == ii) continue;
      TextLineRecord& j = lines[jj];
      if (!open(j) || (i.componentCount == 1 && j.componentCount == 1)) continue;
      if (!(j.componentCount >= 3 || j.meanStatC < 5)) continue;
      // For lines apart in their columns this finds the true left one. When the columns overlap j
      // may be called left wrongly, but the rectangle test before the join rejects such pairs.
      TextLineRecord& left = j.left < i.right ? j : i;
      TextLineRecord& right = &left == &j ? i : j;
      const int H = std::max(i.height, j.height);
      // Asks whether the top or bottom of j falls within i. A j that sticks out both above and
      // below i fails here and can pass only with the roles swapped.
      const bool sameRow = (j.top >= i.top && j.top < i.bottom) || (j.bottom > i.top && j.bottom <= i.bottom);
      // The gap must stay under three times the taller height, so under 60 for a height of 20.
      // Overlapping lines have a negative gap and pass, which lets the containment tests below see
      // them.
      if (!sameRow || right.left - left.right >= 3 * H) continue;
      if (Contains(j, i) && i.componentCount < j.componentCount) {
        i.isAbsorbed = 1;
        break;
      }
      if (Contains(i, j) && j.componentCount < i.componentCount) {
        j.isAbsorbed = 1;
        continue;
      }
      const int ov = std::min(i.bottom, j.bottom) - std::max(i.top, j.top);
      // Shares of the common rows in 128ths: 103 is about 0.8 and 77 about 0.6, and one line must
      // reach the higher share, the other the lower. Heights 20 and 25 with 18 common rows give
      // 115 and 92, which is aligned.
      const int ri = Div(128 * ov, i.height), rj = Div(128 * ov, j.height);
      bool aligned = (ri >= 103 && rj >= 77) || (ri >= 77 && rj >= 103);
      if (rightEdge && right.right >= R) aligned = false;
      const RECT lr = RectOf(left), rr = RectOf(right);
      if (aligned && (leftEdge == 0 || left.left > Q) && !RectsOverlapOrTouch(&lr, &rr)) {
        AppendLine(&left, &right);
        right.isAbsorbed = 1;
        left.mergedSideways = 1;
        if (&right == &i) break;
      }
    }
  }
}

// Counts ink inside the line's box and in the one-pixel ring around it. The five outputs are
// written only when 1 is returned; a missing or non-8-bit page, or no memory for the row buffer,
// gives 0 and leaves them untouched.
int CountRingInk(const BitmapRecord* grey, const TextLineRecord* line, int* inside, int* above, int* left,
                 int* right, int* below) {
  if (grey == nullptr || line == nullptr || grey->bitDepth != 8 || grey->pixelWidth < 1 || grey->pixelHeight < 1)
    return 0;
  BitmapRecord* page = const_cast<BitmapRecord*>(grey);
  vkip::ScopedBlock<uint8_t> row(static_cast<uint8_t*>(VK_ALLOC(static_cast<size_t>(page->rowStride) + 1, 1)));
  if (!row) return 0;
  // The palette sense decides which half of the grey range is ink; the value 128 belongs to the
  // upper half.
  const bool highIsInk = GetBitonalPaletteKind(page) == PALETTE_SENSE_BLACK_FIRST;
  auto ink = [&](uint8_t v) { return highIsInk ? v >= 128 : v < 128; };
  const int W = page->pixelWidth, H = page->pixelHeight;
  // The ring: the rectangle grown by one pixel, clipped to the page.
  const int rl = std::max(line->left - 1, 0), rt = std::max(line->top - 1, 0);
  const int rr = std::min(line->right + 1, W - 1), rb = std::min(line->bottom + 1, H - 1);
  // Row counts use only the line's own columns. The corner pixels of the ring therefore fall to
  // the left and right counts, which run over the ring's rows too.
  const int cl = std::max(line->left, 0), cr = std::min(line->right, W - 1);
  int in = 0, up = 0, lf = 0, rg = 0, dn = 0;
  BeginImageAccess(page, 0);
  for (int y = rt; y <= rb; ++y) {
    // An unreadable row adds nothing to the counts, and the function still returns 1.
    if (ReadImageRow(page, row.get(), y, page->rowStride) != VKIP_OK) continue;
    const uint8_t* p = row.get();
    int inRow = 0;
    for (int x = cl; x <= cr; ++x) inRow += ink(p[x]);
    if (y < line->top) {
      up += inRow;
    } else if (y > line->bottom) {
      dn += inRow;
    } else {
      in += inRow;
    }
    // At the page edge the clipped ring column coincides with the line's own column, so without
    // this check the line's own ink would be counted as lying outside it.
    if (line->left - 1 >= 0) lf += ink(p[rl]);
    if (line->right + 1 <= W - 1) rg += ink(p[rr]);
  }
  EndImageAccess(page, 0, 1);
  *inside = in;
  *above = up;
  *left = lf;
  *right = rg;
  *below = dn;
  return 1;
}

namespace {

// The text-size floor of a page by its shorter side.
int GraphicsHeightFloor(int w, int h) {
  // A page of 2480 by 3508 has a shorter side of 2480 and gets 22.
  const int s = std::min(w, h);
  return s < 1000 ? 8 : s < 2000 ? 19 : s < 3000 ? 22 : s < 4000 ? 27 : 30;
}

// A line above L that looks like L's own text: live, of more than five
// components, in the same kind of place, of similar height, overlapping in
// columns and of similar components per ink.
bool HasSimilarLineAbove(const TextLineRecord& L) {
  for (int k = 0; k < std::clamp(L.aboveCount, 0, 9); ++k) {
    const TextLineRecord* a = L.aboveLines[k];
    if (a == nullptr || !Live(*a) || a->componentCount <= 5 || a->inBigComponent != L.inBigComponent) continue;
    const int hi = std::max(a->height, L.height), lo = std::min(a->height, L.height);
    // Heights of 30 and 20 are just close enough, 30 and 19 are not.
    if (lo <= 0 || static_cast<float>(hi) / static_cast<float>(lo) > 1.5f) continue;
    const int ov = std::min(a->right, L.right) - std::max(a->left, L.left);
    if (ov < 1) continue;
    // The shared columns must make up at least a fifth of one of the two widths; either line will
    // do. The overlap is at least 1 here, so the division is defined.
    if (!(static_cast<float>(L.width) / ov <= 5.0f || static_cast<float>(a->width) / ov <= 5.0f)) continue;
    if (L.lineInk <= 0 || a->lineInk <= 0) continue;
    const float pl = static_cast<float>(L.componentCount) / static_cast<float>(L.lineInk);
    const float pa = static_cast<float>(a->componentCount) / static_cast<float>(a->lineInk);
    if (std::max(pl, pa) / std::min(pl, pa) <= 2.0f) return true;
  }
  return false;
}

// The partial case: L lies more than 0.3 inside c but not inside it.
bool DropPartial(const TextLineRecord& L, int h) {
  const int cc = L.componentCount;
  if (L.height > h / 10 && cc < 5 && L.statA > 20) return true;
  if (L.height > h / 20 && cc == 1) return true;
  // Single components go when they are stroke-like: 15 times as tall as wide, or 5 times as wide
  // as tall. The division truncates, so 149 by 10 counts as 14 and stays.
  if (cc == 1) {
    if (Div(L.height, L.width) >= 15) return true;
    return Div(L.width, L.height) >= 5;
  }
  if (cc > 5) return false;
  return Div(L.width, L.height) >= 5;
}

// Carries the page-wide values through the judgement of each line. It holds the source by
// reference, so the source must outlive it.
struct GraphicsPage {
  const GreyPageSource& source;
  int w, h, hT;
  int pictureSwitch;
  // The grey page, asked of the source once.
  const BitmapRecord* Grey() const {
    // The asked flag is kept apart from the pointer so that a null answer is remembered as well
    // and the source is not called again.
    if (!asked) grey = source.make(source.context), asked = true;
    return grey;
  }
  mutable const BitmapRecord* grey = nullptr;
  mutable bool asked = false;
};

// The inside case: L lies more than 0.8 inside c (0.3 with the picture
// switch). Sets isAbsorbed when L goes.
void JudgeInside(TextLineRecord& L, const ZoningComponent& c, bool crowded, bool busy, const GraphicsPage& g) {
  const int cc = L.componentCount, hT = g.hT;
  auto drop = [&] { L.isAbsorbed = 1; };
  if (crowded) return drop();
  if (g.pictureSwitch) {
    // With the picture switch a line lower than hT needs at least 8 components to stay, and one
    // under 10 pixels goes whatever it holds.
    if ((cc < 5 && L.height < hT) || (L.height < hT && cc < 8) || L.height < 10) return drop();
    if (cc == 1) {
      // Relies on MeasureLineDistances having run. A speck 12 high and 10 wide goes when its
      // nearest neighbour is more than 48 away.
      if (L.nearestLineDistance > 4 * std::max(L.height, L.width)) return drop();
      if (L.nearestLineDistance > 2 * L.height && L.inkRatio > 0.5f) return drop();
      if (L.height > (3 * hT) / 2) return drop();
    }
    if (cc <= 5 && cc > 0 && static_cast<float>(L.statA + L.statC) / static_cast<float>(cc) > 8.0f) return drop();
  }
  if (cc <= 2 && L.meanStatC >= 3 && L.height > (3 * hT) / 2) return drop();
  if (cc == 1 && (Div(L.height, L.width) >= 2 || L.inkRatio > 0.9f || L.height > 4 * hT)) return drop();
  if (busy && cc < 4) return drop();
  if (L.height < hT && cc < 8 && c.inkCount > 0 &&
      static_cast<float>(L.lineInk) / static_cast<float>(c.inkCount) < 0.25f)
    return drop();
  if (L.height < 5) return drop();

  // From here a drop marks L and the tests go on.
  const ComponentGroup* first = L.firstGroup;
  if (cc == 2 && first) {
    // When the line does not have exactly two groups, the second component is looked up in the
    // first group's own chain, and either of the two may satisfy each condition.
    if (L.groupCount != 2) {
      const ZoningComponent* a = first->component;
      const ZoningComponent* b = a ? a->nextComponent : nullptr;
      if (a && b && (a->innerCountA > 1 || b->innerCountA > 1) && (a->innerItems > 0 || b->innerItems > 0) &&
          (a->touchCount > 2 || b->touchCount > 2))
        drop();
    }
    const ComponentGroup* last = L.lastGroup;
    // Two groups separated by more than the taller one's height are not read as one line: heights
    // 20 and 25 with a gap of 26 lead to a drop.
    if (last && last->left - first->right > std::max(first->height, last->height)) drop();
  }
  // Height against the mean width per component: two components in 30 columns at height 20 give 20
  // / 15, so the line is tall. Such a line survives only with similar text above it, and a lone
  // group must also not be too dense.
  const bool tall = cc > 0 && cc < 3 && static_cast<float>(L.height) / std::max(1, L.width / cc) > 1.0f;
  if (tall && Live(L)) {
    if (!HasSimilarLineAbove(L)) {
      drop();
    } else if (L.groupCount == 1 && first && first->component && first->component->density > 0.65f) {
      drop();
    }
  } else {
    if (cc < 5 && c.height > 80 * L.height) drop();
    if (cc <= 5 && L.width > g.w / 6 && L.inkRatio > 0.35f) drop();
    // In a large component with many touches, a short line must have about half its groups and
    // half its components at height hT or more. With 9 components of which 6 are low, 3 is less
    // than 9 / 2 = 4 and the line goes.
    if (cc < 10 && c.touchCount > 600 && c.density > 0.12f && c.height > g.h / 4 && c.width > g.w / 4) {
      int ng = 0, nc = 0;
      const ComponentGroup* grp = first;
      for (int k = 0; k < L.groupCount && grp; ++k, grp = grp->next) {
        if (grp->height < hT) ++ng;
        const ZoningComponent* comp = grp->component;
        for (int m = 0; m < grp->componentCount && comp; ++m, comp = comp->nextComponent)
          if (comp->height < hT) ++nc;
      }
      if (cc - nc < cc / 2 || L.groupCount - ng < L.groupCount / 2) drop();
    }
  }
  if ((cc < 4 && L.absorbedCount > 4) || (cc == 4 && L.absorbedCount > 3 && L.statC > 20)) drop();
  // The pixel test comes last and only for lines still live, since it reads image rows and may
  // have to obtain the grey page first.
  if (Live(L) && cc < 10) {
    int inside = 0, above = 0, left = 0, right = 0, below = 0;
    if (CountRingInk(g.Grey(), &L, &inside, &above, &left, &right, &below) == 1) {
      const int zeros = (above == 0) + (left == 0) + (right == 0) + (below == 0);
      const int span = L.width + L.height;
      // Drops a line whose surroundings carry ink on at least three sides and whose box holds
      // clearly more ink than the line itself. The integer quotient must reach 11: for a line of
      // 180 by 20, ring ink of 44 gives 2200 / 200 = 11, while 43 gives 10.
      if (zeros <= 1 && span > 0 && 50 * (above + left + right + below) / span > 10 &&
          static_cast<float>(L.lineInk) < 0.9f * static_cast<float>(inside))
        drop();
    }
  }
}

}  // namespace

// Wraps a finished grey page in a source that simply hands it back, so both forms share one
// implementation.
void DropLinesOnGraphics(const BitmapRecord* grey, int componentCount, const ZoningComponent* components,
                         TextLineRecord* lines, int lineCount, int w, int h, int averageHeight, int weight,
                         int pictureSwitch) {
  const GreyPageSource source{[](void* page) { return static_cast<const BitmapRecord*>(page); },
                              const_cast<BitmapRecord*>(grey)};
  DropLinesOnGraphics(source, componentCount, components, lines, lineCount, w, h, averageHeight, weight,
                      pictureSwitch);
}

// Runs every live line past each big component: lines mostly inside go to JudgeInside, partly
// covered ones to DropPartial. The nearest distances must be measured before the call, because the
// first pass already reads them.
void DropLinesOnGraphics(const GreyPageSource& grey, int componentCount, const ZoningComponent* components,
                         TextLineRecord* lines, int lineCount, int w, int h, int averageHeight, int weight,
                         int pictureSwitch) {
  const int hA = averageHeight != 0 ? averageHeight : h / 160;
  const int M = std::max(w, h);
  // An average height of 50 gives 30, which the floor of 22 for a 2480 by 3508 page then caps at
  // 22.
  const int hT = std::min(static_cast<int>(std::floor(0.6 * hA)), GraphicsHeightFloor(w, h));
  const int wide = static_cast<int>(std::floor(0.8 * M));
  const GraphicsPage g{grey, w, h, hT, pictureSwitch};
  for (int k = 0; k < componentCount; ++k) {
    const ZoningComponent& c = components[k];
    if (!IsBig(c)) continue;
    const bool crowded = weight == 0 && c.height < M / 2 && c.width < M / 2 && c.innerCountB > 30;
    const bool busy = c.touchCount > 5000 && c.height < wide && c.width < wide;
    const RECT rc = RectOf(c);
    // Drops in the first pass change what the survivors are judged by, namely their nearest
    // distances and the live lines above them, so the same component is gone through twice.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < lineCount; ++i) {
        TextLineRecord& L = lines[i];
        if (!Live(L)) continue;
        const RECT rl = RectOf(L);
        const bool most = IntersectionExceeds80Percent(rl, rc) != 0;
        const bool some = IntersectionExceeds30Percent(rl, rc) != 0;
        if (most || (pictureSwitch && some)) {
          JudgeInside(L, c, crowded, busy, g);
        } else if (some && DropPartial(L, h)) {
          L.isAbsorbed = 1;
        }
      }
      MeasureLineDistances(lines, lineCount);
    }
  }
}

// For each graphic the first pass withdraws weak lines and totals the rest; the second either
// sweeps out nearly everything, if too little text remains, or repeats the first test now that
// more of the lines above may be gone.
void DropLinesInsideGraphics(int componentCount, const ZoningComponent* components, TextLineRecord* lines,
                             int lineCount, int w, int h) {
  const int M = static_cast<int>(std::floor(0.8 * std::max(w, h)));
  for (int k = 0; k < componentCount; ++k) {
    const ZoningComponent& c = components[k];
    if (!((c.isLarge || c.isSparsePair) && !c.isMerged)) continue;
    const bool near = c.height < M && c.width < M &&
                      (c.touchCount > 3000 || (c.touchCount >= 801 && c.touchCount <= 1449 &&
                                               c.boxArea >= 299401 && c.boxArea <= 397449));
    const RECT rc = RectOf(c);
    int64_t S = 0;
    int n = 0;
    bool sweeping = false;
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        const int64_t s = std::max<int64_t>(S, 1);
        // Sweeping starts when one line is left in a near component or the remaining lines fill
        // under 1.1 percent of its box: 5000 of 500000 is 0.01 and starts it.
        sweeping = (n == 1 && near) ||
                   (c.boxArea != 0 && static_cast<float>(s) / static_cast<float>(c.boxArea) < 0.011f);
        if (!sweeping && n == 0) break;
      }
      for (int i = 0; i < lineCount; ++i) {
        TextLineRecord& L = lines[i];
        if (!Live(L) || !IntersectionExceeds80Percent(RectOf(L), rc)) continue;
        if (sweeping) {
          // During a sweep a line stays only with at least 25 components and a height of at least
          // 20.
          if (L.componentCount < 25 || L.height < 20) L.isAbsorbed = 1;
          continue;
        }
        if (near && L.componentCount < 10) {
          // Stays true for a line with nothing listed above it, so an isolated short line in a
          // near component goes as well.
          bool allAbsorbed = true;
          for (int a = 0; a < std::clamp(L.aboveCount, 0, 9); ++a)
            if (L.aboveLines[a] && L.aboveLines[a]->isAbsorbed == 0) allAbsorbed = false;
          if (allAbsorbed || L.statA > 0) {
            L.isAbsorbed = 1;
            continue;
          }
        }
        S += L.area;
        ++n;
      }
    }
  }
}

// Counts the live lines by size first, so both counts describe the page before trimming, then cuts
// low lines of one or two components back from the left and right margins. A line left without
// groups is withdrawn.
void TrimEdgeLines(TextLineRecord* lines, int lineCount, int w, int h, int averageHeight, int* shortCount,
                   int* longCount) {
  (void)h;
  int live = 0, shorts = 0;
  for (int i = 0; i < lineCount; ++i) {
    if (!Live(lines[i])) continue;
    ++live;
    if (lines[i].componentCount <= 2) ++shorts;
  }
  if (shortCount) *shortCount = shorts;
  if (longCount) *longCount = live - shorts;
  // An average height of 30 makes lines under 24 low. With an average of 0 no line is low and only
  // the rule for the top edge can act.
  const float lowLine = 0.8f * static_cast<float>(averageHeight);
  for (int i = 0; i < lineCount; ++i) {
    TextLineRecord& L = lines[i];
    if (!Live(L)) continue;
    const int cc = L.componentCount;
    const bool low = static_cast<float>(L.height) < lowLine;
    if (L.left <= 14 && cc <= 2 && low) {
      // Groups are cut off the front while they start within 15 columns.
      ComponentGroup* g = L.firstGroup;
      for (int k = 0; k < L.groupCount && g && g->left <= 15; ++k) {
        // The successor is saved before the link is cut, and its predecessor entry is cleared so
        // that the new head does not point back at a removed group.
        ComponentGroup* after = g->next;
        g->lineKind = 0;
        g->next = nullptr;
        if (after) {
          after->predCount = 0;
          after->preds[0] = nullptr;
        }
        g = after;
      }
      if (g == nullptr) {
        L.isAbsorbed = 1;
      } else {
        ResummarizeLine(&L, g);
      }
    } else if (L.right > w - 15 && cc <= 2 && low) {
      ComponentGroup* first = L.firstGroup;
      ComponentGroup* last = nullptr;
      ComponentGroup* g = first;
      // Walks to the last group that ends before the right margin; everything behind it is cut
      // off. If the very first group already reaches the margin, the whole line goes.
      for (int k = 0; k < L.groupCount && g && g->right <= w - 15; ++k, g = g->next) last = g;
      if (last == nullptr) {
        L.isAbsorbed = 1;
      } else {
        last->next = nullptr;
        ResummarizeLine(&L, first);
      }
    } else if (L.top < 4 && L.bottom < 30 && cc == 1 && L.width < w / 15) {
      L.isAbsorbed = 1;
    }
  }
}

// Judges the page by the mean number of components per group over lines of plausible size. A
// verdict of 0 also withdraws every line; 1 leaves them all as they are.
int HasTextLines(TextLineRecord* lines, int lineCount, int w, int h) {
  const int s = std::min(w, h);
  const int t = s < 1000 ? 5 : s < 2000 ? 10 : s < 3000 ? 12 : s < 4000 ? 17 : 20;
  // The components per group of each counted line.
  vkip::ScopedBlock<float> perGroup(
      static_cast<float*>(VK_ALLOC(static_cast<size_t>(std::max(lineCount, 0)) + 1, sizeof(float))));
  // Without memory the page is taken to have text, so no line is lost.
  if (!perGroup) return 1;
  int n = 0, few = 0;
  for (int i = 0; i < lineCount; ++i) {
    const TextLineRecord& L = lines[i];
    if (!Live(L) || L.componentCount < 1 || L.componentCount > 999 || L.height < 1 || L.height > 9999 ||
        L.height <= t)
      continue;
    perGroup[n++] = static_cast<float>(L.componentCount) / static_cast<float>(std::max(L.groupCount, 1));
    if (L.componentCount <= 3) ++few;
  }
  float F = 0.0f;
  if (n > 0) {
    for (int k = 0; k < n; ++k) F += perGroup[k];
    F /= static_cast<float>(n);
  }
  // F stays 0 when no line was counted, and the page then keeps its lines. Lines with 1, 1.5 and 1
  // components per group average about 1.17 and fail; more than 50 lines of at most three
  // components fail whatever the mean.
  if (F != 0.0f && (F < 1.5f || few > 50)) {
    for (int i = 0; i < lineCount; ++i) lines[i].isAbsorbed = 1;
    return 0;
  }
  return 1;
}

}  // namespace vkip_zoning
