// Geometry of ruling lines: crossings of a horizontal and a vertical line,
// distances of line ends to other lines, parallel neighbours, the join test
// and the join of two collinear pieces (partly judged from the ink in the
// gap), the perpendicular lines met by a line's ends, true junctions and the
// horizontal line next below each junction.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vkipcore_ruledtables.h"
#include "vkipcore_utils.h"

namespace vkip {

namespace {

// This is 180 / 3.14, so angles come out about 0.05 % larger than with the exact factor. The
// degree limits in this file are compared with values scaled this way.
constexpr float kDegreesPerRadian = 57.32484f;

float Distance(int32_t ax, int32_t ay, int32_t bx, int32_t by) {
  // Widened to 64 bits before squaring, as the squares of large coordinate differences would
  // overflow 32 bits.
  const int64_t dx = static_cast<int64_t>(ax) - bx, dy = static_cast<int64_t>(ay) - by;
  return static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// The angle part of the parallel test: lines of clearly different slant.
bool SlantsDiffer(const TableLine& a, const TableLine& b) {
  const float A = std::fabs(a.angle), B = std::fabs(b.angle);
  const float hi = std::max(A, B), lo = std::min(A, B);
  return hi > 0 && lo / hi > 0.8f && std::fabs(a.angle - b.angle) > 0.3f;
}

// The gap of a join test seen as two pieces of one line along one axis.
// `Axis` gives main (along the line) and cross coordinates of both ends.
struct HorizontalAxis {
  static int32_t Main0(const TableLine& l) { return l.x0; }
  static int32_t Main1(const TableLine& l) { return l.x1; }
  static int32_t Cross0(const TableLine& l) { return l.y0; }
  static int32_t Cross1(const TableLine& l) { return l.y1; }
};
// Swaps the roles of x and y, so that Follows and TestJoin serve both directions with one body.
struct VerticalAxis {
  static int32_t Main0(const TableLine& l) { return l.y0; }
  static int32_t Main1(const TableLine& l) { return l.y1; }
  static int32_t Cross0(const TableLine& l) { return l.x0; }
  static int32_t Cross1(const TableLine& l) { return l.x1; }
};

// True if b continues a: it may start up to 19 pixels before a's end, must lie within 19 pixels
// across, must reach further past a's end than the two overlap, and must start nearer to a's end
// than to its start. With a at 100 to 300 and b at 290 to 500, the overlap is 10 against 200
// beyond, so b follows.
template <class Axis>
bool Follows(const TableLine& b, const TableLine& a) {
  return Axis::Main0(b) > Axis::Main1(a) - 20 && std::abs(Axis::Cross0(b) - Axis::Cross1(a)) < 20 &&
         std::abs(Axis::Main1(b) - Axis::Main1(a)) > Axis::Main1(a) - Axis::Main0(b) &&
         std::abs(Axis::Main0(b) - Axis::Main0(a)) > std::abs(Axis::Main0(b) - Axis::Main1(a));
}

// The perpendicular line that a piece's end (atEnd) or start meets, -1.
int32_t PieceEndLine(const TableLine* self, int32_t selfIndex, const TableLine* others, int32_t nOthers, bool atEnd) {
  const int32_t own = std::max(self->thickness, 20);
  int32_t best = -1;
  float bestD = 100000.0f;
  auto consider = [&](int32_t k) {
    // The same crossing seen from both lines. IntersectTableLines must have filled both entries,
    // and the distances are negative when the crossing lies beyond that end.
    const LineCrossing& c = self->crossings[k];
    const TableLine& o = others[k];
    const LineCrossing& oc = o.crossings[selfIndex];
    if (atEnd) {
      if (!(c.t > 0.95f || c.fromEnd < 5) || !(c.t < 1.05f || c.fromEnd > -5)) return;
      if (!(std::fabs(c.fromEnd) < own)) return;
    } else {
      if (!(c.t < 0.05f || c.fromStart < 5) || !(c.t > -0.05f || c.fromStart > -5)) return;
      if (!(std::fabs(c.fromStart) < own)) return;
    }
    if (!(c.tOther > -0.05f || oc.fromStart > -5) || !(c.tOther < 1.05f || oc.fromEnd > -5)) return;
    const float lim = -static_cast<float>(std::max(o.thickness, 20));
    if (!(oc.fromEnd > lim && oc.fromStart > lim)) return;
    const float d = atEnd ? EndDistance(self, &o, selfIndex, k) : StartDistance(self, &o, selfIndex, k);
    if (d < bestD) bestD = d, best = k;
  };
  // Only a strictly smaller distance replaces the best, so on a tie the scan order decides: the
  // lowest index wins at an end, the highest at a start.
  if (atEnd)
    for (int32_t k = 0; k < nOthers; ++k) consider(k);
  else
    for (int32_t k = nOthers - 1; k >= 0; --k) consider(k);
  return best;
}

// Returns 1 if lines i and j may be joined, with the judgement of the gap in *mode: 0 for an empty
// gap, 1 for an unclear or long one, 2 for a short or inked one. It returns 0 if they don't belong
// together, and *mode is then not to be used. The order of i and j doesn't matter, but exactly one
// must follow the other.
template <class Axis>
int TestJoin(const BitmapRecord* page, TableLine* lines, int32_t nLines, TableLine* others, int32_t nOthers,
             int32_t i, int32_t j, int* mode, int32_t* counts, bool vertical) {
  (void)nLines;
  const TableLine& li = lines[i];
  const TableLine& lj = lines[j];
  if (li.excluded || lj.excluded) return 0;
  const bool iFollowsJ = Follows<Axis>(li, lj), jFollowsI = Follows<Axis>(lj, li);
  int32_t fi, si;
  if (iFollowsJ && !jFollowsI)
    fi = j, si = i;
  else if (jFollowsI && !iFollowsJ)
    fi = i, si = j;
  else
    return 0;
  const TableLine& first = lines[fi];
  const TableLine& second = lines[si];
  int32_t A = PieceEndLine(&first, fi, others, nOthers, true);
  int32_t B = PieceEndLine(&second, si, others, nOthers, false);
  // One piece meets a perpendicular line; the other must reach it closely.
  auto oneSided = [&](const LineCrossing& c, float d) {
    // A distance below zero means the perpendicular line lies past the piece's end, so this bounds
    // how far the piece falls short. Vertical pieces may miss by less than 15 and must cross
    // within the other line's extent; horizontal ones need that extent only from 8 pixels on.
    if (vertical) return d > -15 && c.tOther > -0.05f && c.tOther < 1.05f;
    if (d <= -15) return false;
    if (d <= -8) return c.tOther > -0.05f && c.tOther < 1.05f;
    return true;
  };
  if (A < 0 && B >= 0) {
    const LineCrossing& c = first.crossings[B];
    if (!oneSided(c, c.fromEnd)) return 0;
    A = B;
  } else if (B < 0 && A >= 0) {
    const LineCrossing& c = second.crossings[A];
    if (!oneSided(c, c.fromStart)) return 0;
    B = A;
  } else if (A >= 0 && B >= 0 && A != B) {
    // The pieces stop at two different perpendicular lines, so the space between them is a real
    // opening and not a break in one line.
    return 0;
  }
  const int32_t thick = std::max(first.thickness, second.thickness);
  if (A >= 0) {
    // The sideways step is reduced by part of the thickness, since thick strokes wander. Ends 6
    // apart with thickness 9 leave 6 - 3 = 3; over a gap of 10 that is about 17 degrees, which
    // passes both limits.
    int32_t g = std::abs(Axis::Cross0(second) - Axis::Cross1(first)) - (thick - 3) / 2;
    g = std::max(g, 0);
    const int32_t along = Axis::Main0(second) - Axis::Main1(first);
    float degrees;
    if (along == 0)
      degrees = g > 0 ? 90.0f : 0.0f;
    else
      degrees = static_cast<float>(std::atan(static_cast<double>(g) / along)) * kDegreesPerRadian;
    if (std::fabs(degrees) > (vertical ? 20.0f : 30.0f)) return 0;
  }
  // Guards the division below. Thicknesses 10 and 8 give 1.25 and pass, 10 and 6 give 1.67 and
  // fail.
  if (second.thickness <= 0) return 0;
  const float ratio = static_cast<float>(first.thickness) / static_cast<float>(second.thickness);
  if (!(ratio > 0.7f && ratio < 1.3f)) return 0;
  if (!(std::fabs(first.angle - second.angle) < (vertical ? 0.3f : 0.31f))) return 0;

  const int32_t g = Axis::Main0(second) - Axis::Main1(first);
  // The original lengths are used so that a line grown by earlier joins can't bridge ever longer
  // gaps. Pieces of 200 and 30 with a gap of 70 get mode 1, because 70 reaches twice the shorter
  // one. An overlap makes g negative and normally ends in mode 2.
  const int32_t longer = std::max(first.originalLength, second.originalLength);
  const int32_t shorter = std::min(first.originalLength, second.originalLength);
  if (g >= longer || g >= 2 * shorter) {
    *mode = 1;
  } else if (g < 10 || (!vertical && g < 15 && page->pixelWidth > 3000)) {
    *mode = 2;
  } else if (!vertical) {
    const int32_t t = thick;
    // The strip searched for ink spans the gap and reaches one thickness beyond the two facing
    // ends on either side, so a slanted connection is still inside it.
    const int32_t top = std::max(0, std::min(first.y1, second.y0) - t);
    const int32_t bottom = std::min(page->pixelHeight - 1, std::max(first.y1, second.y0) + t);
    *mode = ClassifyGapInk(page, counts, first.x1, top, second.x0, bottom, 0);
  } else {
    const int32_t t = thick;
    const int32_t l = std::min(first.x1, second.x0) - t, r = std::max(first.x1, second.x0) + t;
    *mode = ClassifyGapInk(page, counts, l, first.y1, r, second.y0, 1);
    const int32_t maxLen = std::max(first.length, second.length);
    // An empty gap longer than half the longer piece separates two lines: a gap of 60 beside a
    // longest piece of 100 gives 0.61 and is refused. The order matters, as the next line may
    // still set mode 0 for a small unclear gap, such as 15 beside a shorter piece of 300 (16 <
    // 20).
    if (*mode == 0 && maxLen > 0 && static_cast<float>(g + 1) / static_cast<float>(maxLen) > 0.5f) return 0;
    if (*mode == 1 && g + 1 < std::min(first.length, second.length) / 15) *mode = 0;
  }
  return 1;
}

// Copies the absorbed piece's run entries into the kept line and bridges
// the gap between them; positions outside the run table are skipped.
void BridgeRuns(const TableLine& a, TableLine* k, int mode, int32_t tableSize, int32_t aEndCross, int32_t kStartCross,
                int32_t kStartMain) {
  // Expects `a` to lie before `k` along the line, and k's start values as they were before
  // TakeOverStart changes them.
  LineTraceRow* runs = k->runTable;
  if (!runs || tableSize <= 0) return;
  if (a.runTable && a.runTable != runs)
    for (int32_t p = std::max(0, a.start); p < a.start + a.length && p < tableSize; ++p) runs[p] = a.runTable[p];
  // Both edges are interpolated from a's end to k's start. Edges 97 and 103 running to 101 and 107
  // over a gap of 4 rise by 1 per position, so the gap gets 97, 98, 99, 100 as its first edge.
  // Pieces that touch or overlap have no gap, and the loop doesn't run.
  const float lo0 = static_cast<float>(aEndCross - a.thickness / 2);
  const float hi0 = static_cast<float>(aEndCross + a.thickness / 2);
  const float d = static_cast<float>(kStartMain - (a.start + a.length));
  const float stepLo = d != 0 ? (static_cast<float>(kStartCross - k->thickness / 2) - lo0) / d : 0;
  const float stepHi = d != 0 ? (static_cast<float>(kStartCross + k->thickness / 2) - hi0) / d : 0;
  float lo = lo0, hi = hi0;
  for (int32_t p = a.start + a.length; p <= kStartMain - 1; ++p, lo += stepLo, hi += stepHi) {
    // The steps are in the loop header, so skipped positions still advance the edges and the later
    // ones stay on the slope.
    if (p < 0 || p >= tableSize) continue;
    runs[p].left = static_cast<int32_t>(std::floor(lo));
    runs[p].right = static_cast<int32_t>(std::floor(hi));
    runs[p].state = mode == 2 ? RUN_JOINED_SHORT_GAP : RUN_JOINED_GAP;
  }
}

// The kept piece takes the absorbed piece's start; the absorbed one is out.
void TakeOverStart(TableLine* k, TableLine* a, int32_t keep, int32_t absorbed, int32_t length) {
  // The absorbed line keeps its place in the array, because crossings are addressed by line index.
  // `excluded` is what makes later passes skip it, and `partner` ties the two together.
  a->excluded = 1;
  a->partner = keep;
  k->x0 = a->x0;
  k->y0 = a->y0;
  k->start = a->start;
  k->startCross = a->startCross;
  k->length = length;
  k->partner = absorbed;
  // The larger original length, not the joined one, so that TestJoin keeps measuring gaps against
  // a piece that was really traced.
  k->originalLength = std::max(k->originalLength, a->originalLength);
}

}  // namespace

// Solves for the position on each line, 0 at its start and 1 at its end, and stores the result in
// both lines' tables. For h from (0,100) to (1000,100) and v from (250,0) to (250,400), den is
// 400000 and both positions are 0.25, giving the point (250,100). Positions outside 0 to 1 are
// kept, as lines that just miss each other matter too.
void IntersectTableLines(TableLine* h, TableLine* v, int32_t hIndex, int32_t vIndex) {
  const int64_t dhx = h->x1 - h->x0, dhy = h->y1 - h->y0;
  const int64_t dvx = v->x1 - v->x0, dvy = v->y1 - v->y0;
  const int64_t den = dvy * dhx - dvx * dhy;
  // Parallel or zero-length lines have no single crossing; both entries keep what they held.
  if (den == 0) return;
  const int64_t ox = static_cast<int64_t>(h->x0) - v->x0, oy = static_cast<int64_t>(h->y0) - v->y0;
  const float th = static_cast<float>(oy * dvx - ox * dvy) / static_cast<float>(den);
  const float tv = static_cast<float>(oy * dhx - ox * dhy) / static_cast<float>(den);
  const int32_t px = static_cast<int32_t>(std::floor(h->x0 + static_cast<float>(dhx) * th));
  const int32_t py = static_cast<int32_t>(std::floor(h->y0 + static_cast<float>(dhy) * th));

  LineCrossing& ch = h->crossings[vIndex];
  ch.x = px;
  ch.y = py;
  ch.t = th;
  ch.tOther = tv;
  ch.fromStart = Distance(px, py, h->x0, h->y0);
  // The sign tells which side of the end the crossing is on: negative means it lies beyond the
  // line, by that many pixels.
  if (th < 0) ch.fromStart = -ch.fromStart;
  ch.fromEnd = Distance(px, py, h->x1, h->y1);
  if (th > 1) ch.fromEnd = -ch.fromEnd;
  // Recomputing a crossing also drops its links and cell references, so joins must be finished
  // before ValidateCrossings and LinkCrossingsDown fill them.
  ch.next = ch.lowerLine = ch.cellRight = ch.cellBottom = ch.cellIndex = -1;

  LineCrossing& cv = v->crossings[hIndex];
  cv.x = px;
  cv.y = py;
  cv.t = tv;
  cv.tOther = th;
  cv.fromStart = Distance(px, py, v->x0, v->y0);
  if (tv < 0) cv.fromStart = -cv.fromStart;
  cv.fromEnd = Distance(px, py, v->x1, v->y1);
  if (tv > 1) cv.fromEnd = -cv.fromEnd;
  cv.cellIndex = -1;

  // The pixel test rescues long lines: on one 2000 long, a crossing 50 from the start has a
  // position of 0.025 but still counts as passing through.
  if ((tv >= 0.05f && tv <= 0.95f) || (cv.fromStart > 20 && cv.fromEnd > 20))
    ch.kind = CROSS_H_THROUGH;
  else
    ch.kind = tv < 0.05f ? CROSS_H_OTHER_STARTS : CROSS_H_OTHER_ENDS;
  if ((th >= 0.05f && th <= 0.95f) || (ch.fromStart > 20 && ch.fromEnd > 20))
    cv.kind = CROSS_V_THROUGH;
  else
    cv.kind = th < 0.05f ? CROSS_V_OTHER_STARTS : CROSS_V_OTHER_ENDS;
}

// How far a's start is from b, used to choose among several candidates. Near an end of b the
// distance goes to that end point instead of the computed crossing. Where b clearly runs on to
// both sides, 1.5 is added, so at equal distance a line that ends there, forming a corner, is
// preferred.
float StartDistance(const TableLine* a, const TableLine* b, int32_t aIndex, int32_t bIndex) {
  const float t = b->crossings[aIndex].t;
  if (t < 0.05f) return Distance(a->x0, a->y0, b->x0, b->y0);
  if (t > 0.95f) return Distance(a->x0, a->y0, b->x1, b->y1);
  const LineCrossing& c = a->crossings[bIndex];
  float d = Distance(a->x0, a->y0, c.x, c.y);
  if (t > 0.1f && t < 0.9f) d += 1.5f;
  return d;
}

// The counterpart of StartDistance for a's end point; the two must keep the same limits and the
// same 1.5, or starts and ends would be matched by different rules.
float EndDistance(const TableLine* a, const TableLine* b, int32_t aIndex, int32_t bIndex) {
  const float t = b->crossings[aIndex].t;
  if (t < 0.05f) return Distance(a->x1, a->y1, b->x0, b->y0);
  if (t > 0.95f) return Distance(a->x1, a->y1, b->x1, b->y1);
  const LineCrossing& c = a->crossings[bIndex];
  float d = Distance(a->x1, a->y1, c.x, c.y);
  if (t > 0.1f && t < 0.9f) d += 1.5f;
  return d;
}

// Only the starting rows are compared for the minimum spacing. `lo` and `hi` are written only if
// both are given, and they stay untouched when spacing or slant already refuses the pair. Spans
// 100 to 500 and 400 to 900 give 400 and 500.
int LinesOverlapInParallel(const TableLine* a, const TableLine* b, int32_t* lo, int32_t* hi, int small) {
  const int32_t T = small ? 6 : 20;
  if (std::abs(a->y0 - b->y0) < T) return 0;
  if (SlantsDiffer(*a, *b)) return 0;
  const int32_t l = std::max(a->x0, b->x0), r = std::min(a->x1, b->x1);
  const bool both = lo && hi;
  if (l < r) {
    if (both) *lo = l, *hi = r;
    return 1;
  }
  if (both) *lo = 0, *hi = 0;
  return 0;
}

// Tells whether the ink in a gap looks like a line: 0 for none, 2 for a line, 1 for unclear, also
// when the pixels can't be read directly. `counts` needs room for the longer page side, the
// largest n accepted.
int ClassifyGapInk(const BitmapRecord* page, int32_t* counts, int32_t l, int32_t t, int32_t r, int32_t b,
                   int direction) {
  if (!DirectlyAddressable(page)) return 1;
  const int32_t W = page->pixelWidth, H = page->pixelHeight;
  // Only the part of the rectangle on the page is read; the counts keep
  // their positions within the rectangle.
  const int32_t n = direction == 1 ? r - l + 1 : b - t + 1;
  const int32_t L = direction == 1 ? b - t + 1 : r - l + 1;
  if (n <= 0 || L <= 0 || n > std::max(W, H)) return 0;
  bool ink[256];
  const bool highInk = GetBitonalPaletteKind(page) == PALETTE_SENSE_BLACK_FIRST;
  for (int k = 0; k < 256; ++k) ink[k] = k < 128 ? !highInk : highInk;
  std::fill(counts, counts + n, 0);
  const int token = BeginImageAccess(const_cast<BitmapRecord*>(page), 0);
  const auto* data = static_cast<const uint8_t*>(page->pixelData);
  for (int32_t y = std::max(t, 0); y <= std::min(b, H - 1); ++y) {
    const uint8_t* row = data + static_cast<size_t>(y) * page->rowStride;
    for (int32_t x = std::max(l, 0); x <= std::min(r, W - 1); ++x)
      if (ink[row[x]]) ++counts[direction == 1 ? x - l : y - t];
  }
  EndImageAccess(const_cast<BitmapRecord*>(page), token, VKIP_OK);

  const int32_t q1 = n / 4, q3 = 3 * n / 4;
  bool empty = false;
  // Going outward from the middle, everything behind the first blank position is cleared, here and
  // in the loop below. Ink of nearby text, set apart by a blank row or column, then doesn't count
  // against the line.
  for (int32_t k = q3; k < n; ++k) {
    if (empty) counts[k] = 0;
    if (counts[k] == 0) empty = true;
  }
  empty = false;
  for (int32_t k = q1; k >= 0; --k) {
    if (empty) counts[k] = 0;
    if (counts[k] == 0) empty = true;
  }
  int64_t M = 0, O = 0, peak = 0;
  // M is the ink of the middle half, both quarter marks included, and O the ink outside it. For n
  // = 40 the middle runs from 10 to 30.
  for (int32_t k = 0; k < n; ++k) (k >= q1 && k <= q3 ? M : O) += counts[k];
  for (int32_t k = 0; k + 1 < n; ++k) peak = std::max<int64_t>(peak, counts[k] + counts[k + 1]);
  const float quarter = static_cast<float>(q1) * static_cast<float>(L);
  // The middle ink is measured against a quarter of the strip: n = 40 and L = 50 give 500, so 200
  // ink pixels make 0.4, a line if O is 0. For n below 4 the quarter is 0, and some ink then
  // counts as completely filled.
  const float fill = quarter > 0 ? static_cast<float>(M) / quarter : (M > 0 ? 1.0e30f : 0.0f);
  if (O == 0) {
    if (M == 0 || fill < 0.1f) return 0;
    if (fill > 0.35f) return 2;
  }
  // With no outer ink and a fill between 0.1 and 0.35, the decision falls through to here, hence
  // the divisor of at least 1.
  const float ratio = static_cast<float>(M) / static_cast<float>(std::max<int64_t>(O, 1));
  const float halfPeak = static_cast<float>(peak) / 2, fifth = static_cast<float>(L) / 5;
  if (ratio > 5 && halfPeak > fifth) return 2;
  if (ratio <= 4 || halfPeak <= fifth) return 1;
  return fill > 0.6f ? 2 : 1;
}

int TestHorizontalJoin(const BitmapRecord* page, const RuledLines& lines, int32_t i, int32_t j, int* mode,
                       int32_t* counts) {
  return TestJoin<HorizontalAxis>(page, lines.h, lines.nH, lines.v, lines.nV, i, j, mode, counts, false);
}

int TestVerticalJoin(const BitmapRecord* page, const RuledLines& lines, int32_t i, int32_t j, int* mode,
                     int32_t* counts) {
  return TestJoin<VerticalAxis>(page, lines.v, lines.nV, lines.h, lines.nH, i, j, mode, counts, true);
}

// `absorbed` must be the left piece, since the kept line takes over its start. With `strict`,
// heavily overlapping pieces are left alone: lengths 300 and 200 need a joint span of at least
// 450. The caller isn't told; only the absorbed line's `excluded` shows it.
void JoinHorizontalLines(const BitmapRecord* page, const RuledLines& lines, int32_t keep, int32_t absorbed, int mode,
                         int strict) {
  TableLine& k = lines.h[keep];
  TableLine& a = lines.h[absorbed];
  if (strict && !(static_cast<float>(a.length + k.length) * 0.9f <= static_cast<float>(k.x1 - a.x0))) return;
  // The bridge needs the kept line's old start, so it must be built before TakeOverStart
  // overwrites it.
  BridgeRuns(a, &k, mode, page->pixelWidth, a.y1, k.y0, k.start);
  TakeOverStart(&k, &a, keep, absorbed, k.x1 - a.x0);
  // The kept line has a new start and slope, so its old crossings and distances no longer hold.
  for (int32_t v = 0; v < lines.nV; ++v) IntersectTableLines(&k, &lines.v[v], keep, v);
}

void JoinVerticalLines(const BitmapRecord* page, const RuledLines& lines, int32_t keep, int32_t absorbed, int mode) {
  TableLine& k = lines.v[keep];
  TableLine& a = lines.v[absorbed];
  BridgeRuns(a, &k, mode, page->pixelHeight, a.x1, k.x0, k.start);
  TakeOverStart(&k, &a, keep, absorbed, k.y1 - a.y0);
  if (k.length != 0) {
    // The stored angle is still that of the kept piece alone. If the joined line leans over half a
    // degree more, the flag is set, and LinkCrossingsDown then allows 5 more pixels.
    const float now =
        static_cast<float>(std::atan(static_cast<double>(k.endCross - k.startCross) / k.length)) * kDegreesPerRadian;
    if (now - k.angle > 0.5f) k.angleChanged = 1;
  }
  for (int32_t h = 0; h < lines.nH; ++h) IntersectTableLines(&lines.h[h], &k, h, keep);
}

namespace {

// The perpendicular lines met by line i's start and end: the nearest one
// whose crossing lies within the line's thickness of the end and within
// the other line's extent. `shortLimit` (vertical lines) also asks 4 x the
// distance to stay within the line's length unless the line is long.
void FindLineEnds(TableLine* set, int32_t i, TableLine* others, int32_t nOthers, bool shortLimit) {
  TableLine& l = set[i];
  l.startAttached = l.endAttached = 0;
  l.startLine = l.endLine = -1;
  float bestStart = 1000000.0f, bestEnd = 1000000.0f;
  for (int32_t k = 0; k < nOthers; ++k) {
    const TableLine& o = others[k];
    if (o.excluded) continue;
    const LineCrossing& c = l.crossings[k];
    const LineCrossing& co = o.crossings[i];
    // The other line's extent is stretched by its thickness plus one, so that corners where the
    // strokes only just touch are still found.
    const float reach = -static_cast<float>(o.thickness + 1);
    const bool within = co.fromStart >= reach && co.fromEnd >= reach;
    // For short vertical lines a miss of a few pixels is a large part of the line: one 20 long may
    // miss by at most 5.
    auto fits = [&](float d) { return !shortLimit || l.length > 29 || 4 * std::fabs(d) <= l.length; };
    if (std::fabs(c.fromStart) <= l.thickness && within) {
      if (fits(c.fromStart)) {
        const float d = StartDistance(&l, &o, i, k);
        if (d < bestStart) bestStart = d, l.startAttached = 1, l.startLine = k;
      }
      // A crossing near the start is not tried as the end as well, even if `fits` refused it, so a
      // very short line can't attach both ends to the same line.
      continue;
    }
    if (std::fabs(c.fromEnd) <= l.thickness && within && fits(c.fromEnd)) {
      const float d = EndDistance(&l, &o, i, k);
      if (d < bestEnd) bestEnd = d, l.endAttached = 1, l.endLine = k;
    }
  }
}

}  // namespace

void FindHorizontalLineEnds(const RuledLines& lines, int32_t i) { FindLineEnds(lines.h, i, lines.v, lines.nV, false); }

void FindVerticalLineEnds(const RuledLines& lines, int32_t i) { FindLineEnds(lines.v, i, lines.h, lines.nH, true); }

// Decides which crossings of horizontal line i are true junctions. The line ends of both sets must
// have been found before, because an end already attached to one line rules out other crossings
// near it. It also resets `resolved`, so it must run before LinkCrossingsDown.
void ValidateCrossings(const BitmapRecord* page, const RuledLines& lines, int32_t i) {
  TableLine& h = lines.h[i];
  const int32_t longer = std::max(page->pixelWidth, page->pixelHeight);
  const float widthLimit = -0.015f * static_cast<float>(page->pixelWidth);
  for (int32_t k = 0; k < lines.nV; ++k) {
    const TableLine& v = lines.v[k];
    LineCrossing& c = h.crossings[k];
    const LineCrossing& cv = v.crossings[i];
    const float tol = v.length >= 30 ? 10.0f : 5.0f;
    const bool shortLine = v.length < 35 && longer < 650 && lines.nH < 5;
    c.resolved = 0;
    c.next = k + 1 < lines.nV ? k + 1 : -1;
    c.valid = 0;
    if (v.excluded) continue;
    const float hTol = std::max(static_cast<float>(h.thickness), tol);
    const float vTol = std::max(static_cast<float>(v.thickness), tol);
    const float thin = static_cast<float>(std::min(h.thickness, v.thickness));
    const float thick = static_cast<float>(std::max(h.thickness, v.thickness));
    // The crossing is near or beyond an end that is attached to a different line, so what lies
    // there is an overshoot and not a junction.
    if ((h.startAttached && c.fromStart <= hTol && h.startLine != k) ||
        (h.endAttached && c.fromEnd <= hTol && h.endLine != k) ||
        (v.startAttached && cv.fromStart <= vTol && v.startLine != i) ||
        (v.endAttached && v.endLine != i &&
         (cv.fromEnd <= hTol || (shortLine && v.length < 35 && thick > 0 && thin / thick < 0.7f))))
      continue;
    const bool hInside = c.fromStart >= -hTol && c.fromEnd >= -hTol;
    if (hInside && cv.fromStart >= -vTol && cv.fromEnd >= -vTol) {
      c.valid = 1;
      continue;
    }
    const float vLoose = -std::max(static_cast<float>(v.thickness) + 2.5f, tol);
    // In the last quarter of the horizontal line the vertical may miss by a little more: with
    // thickness 12 the limit moves from 12 to 14.5 pixels.
    if (cv.tOther > 0.75f && hInside && cv.fromStart >= vLoose && cv.fromEnd >= vLoose) {
      c.valid = 1;
      continue;
    }
    // A last chance for ends attached to nothing: the crossing may lie a tenth of the length
    // outside, but by less than 1.5 % of the page width, which is 30 pixels on a page 2000 wide.
    const bool rest = c.tOther >= -0.1f && c.tOther <= 1.1f && c.fromStart > widthLimit && c.fromEnd > widthLimit &&
                      cv.fromStart >= -50 && cv.fromEnd >= -50;
    if (!h.startAttached && c.t >= -0.1f && c.t <= 0.1f && rest)
      c.valid = 1;
    else if (!h.endAttached && c.t >= 0.9f && c.t <= 1.1f && rest)
      c.valid = 1;
  }
}

// For each junction of line i, finds the nearest later line that has a junction on the same
// vertical. It relies on the horizontal lines being ordered from top to bottom and on
// ValidateCrossings having run for all of them. Junctions without a match keep lowerLine at -1.
void LinkCrossingsDown(const RuledLines& lines, int32_t i, int small) {
  TableLine& h = lines.h[i];
  if (h.excluded) return;
  const int32_t T = small ? 6 : 20;
  int32_t open = 0;
  for (int32_t k = 0; k < lines.nV; ++k)
    if (!h.crossings[k].resolved) ++open;
  for (int32_t jj = i + 1; jj < lines.nH && open > 0; ++jj) {
    const TableLine& j = lines.h[jj];
    if (j.excluded || std::abs(h.y0 - j.y0) < T || SlantsDiffer(h, j)) continue;
    if (std::max(h.x0, j.x0) >= std::min(h.x1, j.x1)) continue;
    const int64_t dx = j.x1 - j.x0, dy = j.y1 - j.y0;
    const int64_t len2 = dx * dx + dy * dy;
    for (int32_t k = 0; k < lines.nV; ++k) {
      LineCrossing& c = h.crossings[k];
      if (c.resolved) continue;
      // Invalid crossings are closed at the first suitable line, so that `open` can reach 0 and
      // end the search early.
      if (!c.valid) {
        c.resolved = 1;
        --open;
        continue;
      }
      if (len2 == 0) continue;
      // Projects the junction onto line j: from (250,100) to a line from (0,300) to (1000,300), u
      // is 0.25 and the foot is (250,300). If u is too far outside or j has no junction on
      // vertical k, the search goes on with the next line.
      const float u =
          static_cast<float>((static_cast<int64_t>(c.x) - j.x0) * dx + (static_cast<int64_t>(c.y) - j.y0) * dy) /
          static_cast<float>(len2);
      if (u < -0.1f || u > 1.1f || !j.crossings[k].valid) continue;
      const int32_t px = static_cast<int32_t>(std::floor(j.x0 + u * static_cast<float>(dx)));
      const int32_t py = static_cast<int32_t>(std::floor(j.y0 + u * static_cast<float>(dy)));
      // The junction on j must lie within 20 pixels of the foot, or within 25 if a join bent the
      // vertical line, as its crossings then drift sideways.
      float d = Distance(j.crossings[k].x, j.crossings[k].y, px, py);
      if (lines.v[k].angleChanged) d -= 5;
      if (d < 20) {
        c.lowerLine = jj;
        c.resolved = 1;
        --open;
      }
    }
  }
}

}  // namespace vkip
