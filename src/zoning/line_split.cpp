// Cutting text lines of the advanced zoning engine into pieces: at the
// column gaps that are wide and empty in two lines at once, and where a
// group of one line reaches in between the groups of the other. A piece
// ends after a marked group; the last piece of a line keeps the line's own
// record, the others take work records.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "vkipcore_frame.h"
#include "vkipcore_rects.h"
#include "vkipcore_zoning_lines.h"

namespace vkip_zoning {

namespace {

// Two profiles are added modulo 256, column by column. A gap is 0, so gap plus gap gives 0 and gap
// plus outside 254, the two sums that count as empty. Outside both lines gives 508 & 255 = 252 and
// ink beside outside 255, so neither does.
constexpr uint8_t kInk = 1, kOutside = 254;

bool EmptyColumn(uint8_t v) { return v == 0 || v == kOutside; }

RECT RectOf(const ComponentGroup* g) { return RECT{g->left, g->top, g->right, g->bottom}; }

// Longest run of empty columns of comb among from .. to (clamped to the page).
int LongestEmptyRun(const uint8_t* comb, int from, int to, int pageWidth) {
  from = std::max(from, 0);
  to = std::min(to, pageWidth - 1);
  int best = 0, run = 0;
  for (int x = from; x <= to; ++x) {
    run = EmptyColumn(comb[x]) ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

void Unmark(ComponentGroup* g, int* marks) {
  g->splitMark = 0;
  --*marks;
}

// Scales total by part / whole with a 64-bit product and drops the fraction: 10 at 300 of 1000
// gives 3. The shares of all pieces may therefore add up to less than the total.
int64_t Share(int32_t total, int32_t part, int32_t whole) {
  return whole == 0 ? total : static_cast<int64_t>(total) * part / whole;
}

}  // namespace

// A line with fewer than two groups returns 0 and writes nothing. The caller's zeroed profile then
// reads as empty everywhere, so the other line alone decides the sums.
int BuildLineProfile(const TextLineRecord* line, GapRecord* gaps, uint8_t* profile, int pageWidth) {
  if (!line || !line->firstGroup || line->groupCount < 2) return 0;
  const ComponentGroup* g = line->firstGroup;
  for (int x = 0; x <= std::min(g->left - 2, pageWidth - 1); ++x) profile[x] = kOutside;
  const ComponentGroup* last = g;
  for (int i = 0; i < line->groupCount && g; ++i) {
    for (int x = std::max(g->left, 0); x <= std::min(g->left + g->width - 1, pageWidth - 1); ++x) profile[x] = kInk;
    const ComponentGroup* n = g->next;
    if (n && i + 1 < line->groupCount) {
      // start and end are the first and last free columns and span is their difference, one less
      // than the number of columns: right 50 and next left 61 give 51, 60 and span 9.
      gaps[i].start = g->right + 1;
      gaps[i].end = n->left - 1;
      gaps[i].span = gaps[i].end - gaps[i].start;
    }
    last = g;
    g = i + 1 < line->groupCount ? n : nullptr;
  }
  for (int x = std::max(last->right, 0); x < pageWidth; ++x) profile[x] = kOutside;
  return 1;
}

// A gap wider than threshold is marked first and then has to pass two tests. Marks already on the
// groups are tested again as well, so a narrow gap can lose an older one.
int MarkWideGaps(TextLineRecord* line, const GapRecord* gaps, const uint8_t* combined, int pageWidth, float threshold) {
  int marks = 0;
  ComponentGroup* g = line->firstGroup;
  for (int i = 0; g && i + 1 < line->groupCount; ++i) {
    ComponentGroup* n = g->next;
    if (!n) break;
    bool marked = g->splitMark == 1;
    if (static_cast<float>(gaps[i].span) > threshold) {
      ++marks;
      g->splitMark = 1;
      marked = true;
    }
    if (marked) {
      const int h = std::min(g->height, n->height);
      // The gap must be at least one and a half times the lower neighbour's height: heights 20 and
      // 24 need n->left - g->right of 30 or more.
      if (static_cast<int>(1.5 * h) > n->left - g->right)
        Unmark(g, &marks);
      else if (threshold > static_cast<float>(LongestEmptyRun(combined, g->right + 1, n->left - 1, pageWidth)))
        Unmark(g, &marks);
    }
    g = n;
  }
  if (marks >= 1) line->hasSplitMarks = 1;
  return marks;
}

// Marks gaps only when the longest empty run of the summed profiles is more than twice the median
// gap. Spans 6, 7, 8 and 40 have median 8 (index 4 / 2); a run of 41 passes, and the threshold
// becomes 28.7.
int MarkCommonGaps(TextLineRecord* la, TextLineRecord* lb, const GapRecord* gapsA, const GapRecord* gapsB,
                   const uint8_t* profileA, const uint8_t* profileB, int pageWidth) {
  auto* comb = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(pageWidth), 1));
  if (!comb) return 0;
  const int from = std::max(std::min(la->left, lb->left), 0);
  const int to = std::min(std::max(la->right, lb->right), pageWidth - 1);
  for (int x = from; x <= to; ++x) comb[x] = static_cast<uint8_t>((profileA[x] + profileB[x]) & 0xFF);
  const int longest = LongestEmptyRun(comb, from, to, pageWidth);
  int med = 1000;
  const int c = la->groupCount + lb->groupCount - 2;
  if (c >= 1 && la->groupCount > 0 && lb->groupCount > 0) {
    auto* spans = static_cast<int32_t*>(VK_ALLOC(static_cast<size_t>(c), sizeof(int32_t)));
    if (!spans) {
      VK_FREE(comb);
      return 0;
    }
    int k = 0;
    for (int i = 0; i + 1 < la->groupCount; ++i) spans[k++] = gapsA[i].span;
    for (int i = 0; i + 1 < lb->groupCount; ++i) spans[k++] = gapsB[i].span;
    qsort(spans, static_cast<size_t>(k), sizeof(int32_t), CompareInt);
    med = spans[std::min(c / 2, k - 1)];
    VK_FREE(spans);
  }
  int marks = 0;
  if (2 * med < longest) {
    const float thr = 0.7f * static_cast<float>(longest);
    marks = MarkWideGaps(la, gapsA, comb, pageWidth, thr) + MarkWideGaps(lb, gapsB, comb, pageWidth, thr);
  }
  VK_FREE(comb);
  return marks;
}

int FindCommonGaps(TextLineRecord* la, TextLineRecord* lb, int pageWidth) {
  if (!la || !lb || pageWidth < 1) return 0;
  const size_t ga = static_cast<size_t>(std::max(la->groupCount, 1));
  const size_t gb = static_cast<size_t>(std::max(lb->groupCount, 1));
  auto* gapsA = static_cast<GapRecord*>(VK_ALLOC_ZEROED(ga, sizeof(GapRecord)));
  auto* gapsB = static_cast<GapRecord*>(VK_ALLOC_ZEROED(gb, sizeof(GapRecord)));
  // The profiles must start zeroed: BuildLineProfile writes only ink and outside, and what is left
  // at 0 is the gap.
  auto* profA = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(pageWidth), 1));
  auto* profB = static_cast<uint8_t*>(VK_ALLOC_ZEROED(static_cast<size_t>(pageWidth), 1));
  int marks = 0;
  // Without scratch memory no gap is marked.
  if (gapsA && gapsB && profA && profB) {
    BuildLineProfile(la, gapsA, profA, pageWidth);
    BuildLineProfile(lb, gapsB, profB, pageWidth);
    marks = MarkCommonGaps(la, lb, gapsA, gapsB, profA, profB, pageWidth);
  }
  VK_FREE(gapsA);
  VK_FREE(gapsB);
  VK_FREE(profA);
  VK_FREE(profB);
  return marks;
}

// Marks cuts in la only, so a pair needs a call in each direction. crossMark in lb is scratch
// state and is cleared on entry.
int MarkCrossingSplits(TextLineRecord* la, TextLineRecord* lb) {
  if (!la || !lb || la->groupCount < 2 || !la->firstGroup) return 0;
  {
    ComponentGroup* h = lb->firstGroup;
    for (int i = 0; h && i < lb->groupCount; ++i, h = h->next) h->crossMark = 0;
  }
  ComponentGroup* g = la->firstGroup;
  RECT r = RectOf(g);
  int cuts = 0;
  for (int walked = 1; walked < la->groupCount && g != la->lastGroup && g->next; ++walked) {
    ComponentGroup* before = g;
    g = g->next;
    r.left = std::min(r.left, g->left);
    r.top = std::min(r.top, g->top);
    r.right = std::max(r.right, g->right);
    r.bottom = std::max(r.bottom, g->bottom);
    ComponentGroup* p = g->predCount > 0 && g->preds[0] ? g->preds[0] : before;
    const RECT rg = RectOf(g), rp = RectOf(p);
    ComponentGroup* h = lb->firstGroup;
    for (int i = 0; h && i < lb->groupCount; ++i, h = h->next) {
      const RECT rh = RectOf(h);
      if (!RectsOverlapOrTouch(&r, &rh) || h->crossMark != 0) continue;
      // h touches the joint rectangle r but neither p nor g, so it stands between them: groups at
      // columns 0 to 20 and 80 to 100 are cut by one at 40 to 60 in the same rows. Two groups of
      // groupClass 1 force a cut even when they touch.
      const bool cut = (!RectsOverlapOrTouch(&rp, &rh) && !RectsOverlapOrTouch(&rg, &rh)) ||
                       (p->groupClass == 1 && h->groupClass == 1);
      if (!cut) {
        // A group that does touch is dismissed for the rest of the call. Otherwise r, which keeps
        // growing, would still reach it when later groups lie far from it, and that would force a
        // cut.
        h->crossMark = 1;
        continue;
      }
      p->splitMark = 1;
      ++cuts;
      r = rg;
      break;
    }
  }
  if (cuts >= 1) la->hasSplitMarks = 1;
  return cuts;
}

// Returns the number of work records used, one less than the number of pieces. Without an inner
// mark that is 0 and the line is only recomputed in place.
int SplitLineAtMarks(TextLineRecord* line, TextLineRecord* work, int index) {
  if (!line || line->groupCount < 2 || !line->firstGroup) return 0;
  // Saved up front because the last piece is written into line itself, whose area is replaced
  // before the shares are worked out.
  const int32_t absorbed = line->absorbedCount, absorbedArea = line->absorbedArea, area = line->area;
  const int groups = line->groupCount;
  ComponentGroup* const lastOfLine = line->lastGroup;
  int k = 0;
  ComponentGroup* s = line->firstGroup;
  ComponentGroup* g = s;
  int64_t ink = 0, areaSum = 0, comps = 0, statA = 0, statC = 0;
  int count = 0;
  RECT u = RectOf(s);
  for (int walked = 0; g && walked < groups; ++walked) {
    ink += g->inkSum;
    areaSum += g->areaSum;
    comps += g->componentCount;
    statA += g->statA;
    statC += g->statC;
    ++count;
    u.left = std::min(u.left, g->left);
    u.top = std::min(u.top, g->top);
    u.right = std::max(u.right, g->right);
    u.bottom = std::max(u.bottom, g->bottom);
    // The end of the chain wins over a mark, so a marked last group causes no extra piece.
    const bool last = g == lastOfLine || walked + 1 == groups || !g->next;
    if (!last && g->splitMark != 1) {
      g = g->next;
      continue;
    }
    ComponentGroup* e = g;
    TextLineRecord* rec = last ? line : &work[index + k++];
    // Line-wide values are stored on the first group of the piece alone. It now heads a line, so
    // its predecessors are dropped.
    s->line = rec;
    s->predCount = 0;
    std::fill_n(s->preds, 5, nullptr);
    s->lineKind = 1;
    s->lastGroup = e;
    s->headLeft = s->left, s->headTop = s->top, s->headRight = s->right, s->headBottom = s->bottom;
    s->lastLeft = e->left, s->lastTop = e->top, s->lastRight = e->right, s->lastBottom = e->bottom;
    s->lineLeft = u.left, s->lineTop = u.top, s->lineRight = u.right, s->lineBottom = u.bottom;
    s->lineInk = static_cast<int32_t>(ink);
    s->lineArea = static_cast<int32_t>(areaSum);
    s->lineGroupCount = count;
    s->lineComponentCount = static_cast<int32_t>(comps);
    s->lineStatA = static_cast<int32_t>(statA);
    s->lineStatC = static_cast<int32_t>(statC);

    rec->firstGroup = s;
    rec->lastGroup = e;
    rec->left = u.left, rec->top = u.top, rec->right = u.right, rec->bottom = u.bottom;
    rec->width = u.right - u.left + 1;
    rec->height = u.bottom - u.top + 1;
    rec->area = rec->width * rec->height;
    rec->lineInk = s->lineInk;
    rec->lineArea = s->lineArea;
    rec->componentCount = s->lineComponentCount;
    rec->groupCount = count;
    rec->statA = s->lineStatA;
    rec->statC = s->lineStatC;
    rec->inkRatio = rec->lineArea != 0 ? static_cast<float>(rec->lineInk) / static_cast<float>(rec->lineArea) : 0.0f;
    ResetLineWorkWords(rec);
    rec->absorbedCount = static_cast<int32_t>(Share(absorbed, rec->area, area));
    rec->absorbedArea = static_cast<int32_t>(Share(absorbedArea, rec->area, area));
    std::fill_n(rec->aboveLines, 10, nullptr);
    rec->aboveCount = 0;
    if (last) {
      rec->isReshaped = 0;
      break;
    }
    // n has to be read before e->next is cleared, which ends the chain of this piece. The
    // nextPiece fields hold the box of that one group, not of the whole next piece.
    ComponentGroup* n = e->next;
    rec->isReshaped = 1;
    rec->nextPieceLeft = n->left, rec->nextPieceTop = n->top;
    rec->nextPieceRight = n->right, rec->nextPieceBottom = n->bottom;
    e->next = nullptr;
    s = g = n;
    ink = areaSum = comps = statA = statC = 0;
    count = 0;
    u = RectOf(s);
  }
  return k;
}

// pieces needs two more entries than both lines have groups together. pieces[2 + k] names the k-th
// work record from first on, whichever line it is cut from.
int SplitLinePair(ZoningComponent* a, ZoningComponent* b, int pageWidth, TextLineRecord* work, int first,
                  TextLineRecord** pieces) {
  if (!a || !b || !a->group || !b->group || !a->group->line || !b->group->line || !work || !pieces) return 0;
  TextLineRecord* la = a->group->line;
  TextLineRecord* lb = b->group->line;
  pieces[0] = la;
  pieces[1] = lb;
  for (int k = 0; k < la->groupCount + lb->groupCount; ++k) pieces[2 + k] = &work[first + k];
  // A zero height gives a huge ratio, which falls outside 0.5 to 2.0 and so leads to the crossing
  // pass below.
  const float ratio = la->height > 0 ? static_cast<float>(lb->height) / static_cast<float>(la->height) : 1e9f;
  const bool special = (la->firstGroup && la->firstGroup->groupClass != 0) ||
                       (lb->firstGroup && lb->firstGroup->groupClass != 0);
  FindCommonGaps(la, lb, pageWidth);
  int n = 0;
  if (la->hasSplitMarks == 1) n += SplitLineAtMarks(la, work, first + n);
  if (lb->hasSplitMarks == 1) n += SplitLineAtMarks(lb, work, first + n);
  // Heights 20 and 36 give 1.8 and end here; 20 and 50 give 2.5 and go on.
  if (ratio >= 0.5f && ratio <= 2.0f && !special) return n;
  const int t = n + 2;
  for (int i = 0; i < t; ++i) {
    for (int j = i + 1; j < t; ++j) {
      TextLineRecord* pi = pieces[i];
      TextLineRecord* pj = pieces[j];
      const RECT ri{pi->left, pi->top, pi->right, pi->bottom};
      const RECT rj{pj->left, pj->top, pj->right, pj->bottom};
      RECT in;
      const int overlap = IntersectRect(&in, &ri, &rj) ? in.bottom - in.top : 0;
      const int hmax = std::max(ri.bottom - ri.top + 1, rj.bottom - rj.top + 1);
      // With hmax 40 the overlap must be 5, which is six shared rows; for very low lines the floor
      // of 2 applies.
      if (overlap >= std::max(hmax / 10 + 1, 2)) {
        MarkCrossingSplits(pi, pj);
        MarkCrossingSplits(pj, pi);
      }
    }
  }
  int m = 0;
  // Cutting waits until all pairs are compared, so the rectangles used above stay whole. Only the
  // t known pieces are visited, and new records follow from first + n + m.
  for (int i = 0; i < t; ++i)
    if (pieces[i]->hasSplitMarks == 1) m += SplitLineAtMarks(pieces[i], work, first + n + m);
  return n + m;
}

}  // namespace vkip_zoning
