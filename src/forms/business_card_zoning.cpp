// Business card zoning: the components of a binarized copy of the card are
// voted upright or turned by a quarter, linked into text lines by a pair
// test and a rule that settles conflicts over a neighbour slot, small parts
// are nested into their containers and stacked letter parts joined; the
// lines become zones with a polygon outline, height statistics and one
// character per component, and zones are reconciled, split where the font
// changes, filtered, measured for skew and, on request, moved apart in the
// bitmap where their lines overlap.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_tracewalk.h"
#include "vkipcore_utils.h"

namespace {

using vkip::ScopedBlock;

// Component 0 is a valid index, so absence of a neighbour, cover or container needs a negative
// mark.
constexpr int kNone = -1;
// Zone slots allocated beyond one per line head. SplitAtFontChanges draws on them, because it
// appends its pieces and leaves the original behind as a deleted entry.
constexpr int kSpareZones = 100;
// With more components than this, the page copy is passed through a 3-wide maximum filter and
// collected a second time before zoning starts.
constexpr int kThinningThreshold = 20000;

// kUntangle moves overlapping zones apart in the bitmap. kKeepTall lets FilterLines restore
// excluded lines, spares zones with few characters and switches AdjustTops to cutting.
// kNoOrientation skips the turn vote and the skew measure and selects another blob count and
// another ending in Finish. kStrict tightens FilterZones but spares lines of more than 8 members
// from the line height limits.
enum : int { kUntangle = 0x1, kKeepTall = 0x2, kNoOrientation = 0x4, kStrict = 0x8 };

using vkip::card::Area;
using vkip::card::Box;
using vkip::card::Height;
using vkip::card::Intersect;
using vkip::card::Union;
using vkip::card::Width;

// Edges count as inside, so a box lies inside itself.
bool Inside(const Box& a, const Box& outer) {
  return a.left >= outer.left && a.top >= outer.top && a.right <= outer.right && a.bottom <= outer.bottom;
}
Box ToBox(const RECT& r) { return Box{r.left, r.top, r.right, r.bottom}; }
RECT ToRect(const Box& b) { return RECT{b.left, b.top, b.right, b.bottom}; }
// Zone rectangles hold their last column and row, unlike the usual RECT convention, so rows 10 to
// 19 give a height of 10. Anything that expects exclusive edges needs 1 added first, as in
// Untangle.
int RectHeight(const RECT& r) { return r.bottom - r.top + 1; }

// Neighbour measures of one side: what the pair test reports, and whether
// the slot still takes a partner.
struct Measure {
  // overlap and height are percentages of the taller component's height. gap is in columns and is
  // at least 0 when it comes from PairTest; the page width stands for "no partner yet". open is 1
  // until CloseSlots sets it to 0.
  int overlap, gap, height, open;
};

// One node per component, under the same index as its ObjectRecord. Neighbour links run both ways,
// so a change to one end has to be matched at the other.
struct CardNode {
  int rightNeighbour, leftNeighbour, lineHead;
  Measure right, left;
  // coveredBy only records that a larger component lies over this one and leaves it in play.
  // containedIn takes the component out of linking and line building, because Active then fails.
  int containedIn, coveredBy;
  // The line box, member count, height range and tail describe a whole line and are read on its
  // first component, the one without a left neighbour.
  Box lineBox;
  int memberCount, minHeight, maxHeight, lineTail;
  int excluded, isContainer;
  // Owned by the node until BuildZones hands it to a zone and clears it here; ZoneBusinessCard
  // frees whatever is still set after a failure.
  int32_t* polygon;
  int polygonCount;
};

// Percentage of the smaller component that the intersection of two covers,
// counting the intersection's edges (an empty one counts as one pixel).
int OverlapPercent(const Box& a, const Box& b) {
  // An intersection of 51 pixels with a smaller component of 100 gives (5100 - 100) / 100 = 50.
  Box i{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (i.right <= i.left || i.bottom <= i.top) i = Box{0, 0, 0, 0};
  const int64_t smaller = std::min(Area(a), Area(b));
  return static_cast<int>((100 * Area(i) - 100) / std::max<int64_t>(smaller, 1));
}

// Stroke width of a component from its outline counts and pixel count.
int StrokeWidth(const ObjectRecord& r) {
  // The stroke is treated as a rectangle with perimeter P and area A: its sides add up to q = P /
  // 2 and multiply to A, so the shorter side is the smaller root of x * x - q * x + A. With P =
  // 46, A = 60 and no holes, q = 23, the root term is 17 and the width is (23 - 17) / 2 = 3.
  const float P = static_cast<float>(r.edges + r.holePerimeter);
  const float A = static_cast<float>(r.pixelCount);
  // A square has the perimeter 4 * sqrt(A). Anything no longer than that has no rectangle solution
  // with two different sides and is given width 1.
  const float t = P - 4.0f * std::sqrt(A);
  if (t <= 0.0f) return 1;
  // The deduction for holeFlag is capped by the excess t, which keeps q * q from falling below 4 *
  // A other than by rounding; the max with 0 below catches that rounding.
  const float q = (P - static_cast<float>(static_cast<int>(std::min(t, static_cast<float>(r.holeFlag) / 2.0f)))) * 0.5f;
  return static_cast<int>((q - std::sqrt(std::max(q * q - 4.0f * A, 0.0f))) * 0.5f + 0.5f);
}

// The polygon around a line of rectangles: their tops and bottoms 3 rows
// out, the line's ends 3 columns out, one point dropped at every junction
// where the outline steps, clamped to the frame. points holds 4k pairs.
int BuildPolygon(const Box* rects, int k, int w, int h, int32_t* points, bool* removed) {
  // Needs k of at least 1. The array holds 2k upper points from left to right, then 2k lower
  // points from right to left, so the outline runs round the line. With k = 2, points 4 and 5
  // belong to rectangle 1 and points 6 and 7 to rectangle 0.
  const int n = 4 * k;
  for (int i = 0; i < k; ++i) {
    const Box& r = rects[i];
    // Upper run left to right, lower run right to left.
    int32_t* up = points + 4 * i;
    up[0] = r.left, up[1] = r.top - 3, up[2] = r.right, up[3] = r.top - 3;
    int32_t* low = points + 2 * (n - 2 - 2 * i);
    low[0] = r.right, low[1] = r.bottom + 3, low[2] = r.left, low[3] = r.bottom + 3;
  }
  points[0] -= 3;                          // first upper point
  points[2 * (2 * k - 1)] += 3;            // last upper point
  points[2 * (n - 1)] -= 3;                // first lower point (the run's last)
  points[2 * (2 * k)] += 3;                // last lower point (the run's first)
  for (int i = 0; i < n; ++i) removed[i] = false;
  for (int i = 0; i + 1 < k; ++i) {
    const int end = 2 * i + 1, start = 2 * i + 2;  // upper run
    // Of the two points at a junction the higher one stays. With tops at rows 10 and 14 the points
    // lie at 7 and 11 and the one at 11 goes; on a tie the end of the left rectangle goes.
    if (points[2 * end + 1] < points[2 * start + 1]) removed[start] = true;
    else removed[end] = true;
    // Lower run: the earlier point of the run belongs to rectangle i + 1.
    const int earlier = n - 2 - 2 * i - 2 + 1, later = n - 2 - 2 * i;
    // The mirror of the upper rule: the point further down the page stays, so the outline encloses
    // the deeper of the two rectangles at the junction.
    if (points[2 * earlier + 1] > points[2 * later + 1]) removed[later] = true;
    else removed[earlier] = true;
  }
  // Packing in place works because m can't overtake i. Each of the k - 1 junctions drops one upper
  // and one lower point, which leaves 2k + 2: 4 points for one rectangle, 8 for three.
  int m = 0;
  for (int i = 0; i < n; ++i) {
    if (removed[i]) continue;
    points[2 * m] = std::min(std::max(points[2 * i], 0), w - 1);
    points[2 * m + 1] = std::min(std::max(points[2 * i + 1], 0), h - 1);
    ++m;
  }
  return m;
}

// Links components into text lines over arrays that it borrows from the caller. The methods build
// on each other and run in the order Init, FindCovers, Link, Nest, BuildLines, JoinStacked,
// FilterLines: covers steer the linking, links decide what may be nested, and line boxes need
// settled heads. The records must be sorted by top row, because the pair loops stop at the first
// component that starts below the current one.
class CardLines {
 public:
  CardLines(ObjectRecord* recs, int n, CardNode* nodes, int* rowIndex, int w, int h)
      : recs_(recs), n_(n), nodes_(nodes), rowIndex_(rowIndex), w_(w), h_(h) {}

  void Init(int largest) {
    vkip::card::BuildRowIndex(recs_, n_, h_, rowIndex_);
    // A gap as wide as the page marks a side that has had no partner; JoinStacked tests for
    // exactly this value.
    const Measure start{0, w_, w_, 1};
    for (int i = 0; i < n_; ++i) {
      CardNode& d = nodes_[i];
      d = CardNode{kNone, kNone, kNone, start, start, kNone, kNone, Box{0, 0, 0, 0}, 0, h_, 0, kNone, 0, 0, nullptr, 0};
      const Box b = Comp(i);
      // Specks and oversized shapes stay in the arrays, so indices keep matching the records, but
      // they take no part in linking. With largest = 200, a component may be 4 to 200 rows high
      // and 3 to 300 columns wide.
      d.excluded = (Height(b) < 4 || Height(b) > largest || Width(b) < 3 || Width(b) > 3 * largest / 2) ? 1 : 0;
    }
  }

  Box Comp(int i) const { return Box{recs_[i].left, recs_[i].top, recs_[i].right, recs_[i].bottom}; }
  int CompH(int i) const { return recs_[i].bottom - recs_[i].top + 1; }
  int CompW(int i) const { return recs_[i].right - recs_[i].left + 1; }
  int64_t CompArea(int i) const { return Area(Comp(i)); }
  CardNode& Node(int i) { return nodes_[i]; }
  int Count() const { return n_; }
  // Three narrowing states: active components may take part at all, a head is an active one
  // without a left neighbour, and a free one is a head without a right neighbour either, thus a
  // piece standing alone.
  bool Active(int i) const { return !nodes_[i].excluded && nodes_[i].containedIn == kNone; }
  bool IsHead(int i) const { return nodes_[i].leftNeighbour == kNone && Active(i); }
  bool IsFree(int i) const { return nodes_[i].rightNeighbour == kNone && IsHead(i); }

  void TopRange(int a, int b, int* lo, int* hi) const { vkip::card::TopRange(rowIndex_, h_, a, b, lo, hi); }

  // For each pair that shares rows, the smaller component is covered when it has at most 60
  // percent of the other's area and more than 48 percent of it lies within the other's box.
  void FindCovers() {
    for (int i = 0; i < n_; ++i) {
      if (!Active(i)) continue;
      // With records sorted by top, the first component that starts at or below the bottom of i
      // ends the search, since those after it can't share rows with i either.
      for (int j = i + 1; j < n_ && recs_[j].top < recs_[i].bottom; ++j) {
        if (!Active(j)) continue;
        const int cand = CompArea(j) < CompArea(i) ? j : i;
        const int cover = cand == i ? j : i;
        const int64_t ca = CompArea(cand), va = CompArea(cover);
        if (!(ca <= 0.6 * va)) continue;
        const int present = nodes_[cand].coveredBy;
        // A smaller cover already found is kept, so that coveredBy names the tightest enclosing
        // component.
        if (present != kNone && CompArea(present) < va) continue;
        const Box a = Comp(cand), b = Comp(cover);
        const int64_t iw = std::min(a.right, b.right) - std::max(a.left, b.left) + 1;
        const int64_t ih = std::min(a.bottom, b.bottom) - std::max(a.top, b.top) + 1;
        if (iw > 0 && ih > 0 && iw * ih > 0.48 * ca) nodes_[cand].coveredBy = cover;
      }
    }
  }

  // Mode 0 judges the two boxes alone. Mode 1 gives a failed pair a second chance through the
  // neighbours already linked to it; that check calls back in mode 0, so the recursion goes one
  // level deep. out is written only when the result is true.
  bool PairTest(int a, int b, int mode, Measure* out) {
    const Box A = Comp(a), B = Comp(b);
    const int ha = Height(A), hb = Height(B);
    const int minH = std::min(ha, hb), maxH = std::max(ha, hb);
    const int minW = std::min(Width(A), Width(B));
    const int ov = std::min(A.bottom, B.bottom) - std::max(A.top, B.top);
    const int gap = std::max(A.left, B.left) - std::min(A.right, B.right);
    // The lower component needs 45 percent of the taller one's height: 20 against 40 rows passes,
    // 17 against 40 doesn't.
    bool ok = 100 * minH >= 45 * maxH;
    // Clearly different heights are accepted only if the lower component lies within the rows of
    // the taller one, give or take a tenth of its own height.
    if (ok && 100 * minH < 85 * maxH) {
      const Box& s = ha <= hb ? A : B;
      const Box& t = ha <= hb ? B : A;
      const int tol = minH / 10;
      if (!(s.top >= t.top - tol && s.bottom <= t.bottom + tol)) ok = false;
    }
    if (ok || mode == 1) {
      // Under 30 percent shared rows is too little. From 30 up to 60 percent both must have the
      // same cover, or both none, since such a weak overlap may come from two different lines.
      if (100 * ov < 30 * maxH) ok = false;
      if (100 * ov < 60 * maxH && nodes_[a].coveredBy != nodes_[b].coveredBy) ok = false;
    }
    if (ok || mode == 1) {
      // A negative gap means that the boxes share columns; more than half the narrower width is
      // too much for neighbours on a line.
      if (gap < 0 && -gap > minW / 2) {
        ok = false;
      } else if (gap > 1.6 * minH) {
        // Gaps above 1.6 times the smaller height are open to wide components only, with a further
        // reach when their rows match almost completely. ov leaves out the last shared row, so
        // boxes on the same rows exceed the 97 percent only from a height of 34: 3300 > 3298.
        ok = (100 * ov > 97 * maxH && minW >= 25 && gap < 2 * minH) || (minW >= 41 && gap < 1.7 * minH);
      } else if (-minH > 1.75 * gap) {
        ok = false;
      }
    }
    // When the intersection covers over 80 percent of the smaller box, one lies on the other and
    // they can't follow each other in a line.
    if ((ok || mode == 1) && OverlapPercent(A, B) > 80) ok = false;
    const Measure m{100 * ov / maxH, std::max(gap, 0), 100 * minH / maxH, 1};
    if (ok) {
      if (out) *out = m;
      return true;
    }
    if (mode == 0) return false;
    // The second chance needs at least 3 shared rows and no more shared columns than shared rows,
    // which keeps out pieces stacked one above the other.
    if (ov < 3 || (gap < 0 && -gap > std::abs(ov))) return false;
    // A component and its cover are a case for nesting, not for a link.
    if (nodes_[a].coveredBy == b || nodes_[b].coveredBy == a) return false;
    // The pair passes if one of them would fit the component beyond the other: L with the right
    // neighbour of R, or R with the left neighbour of L. The neighbours on the inner sides count
    // only if they lie wholly beyond the pair. A low mark between two letters can join a line this
    // way, although it fails against either letter alone.
    const int L = recs_[b].left < recs_[a].left ? b : a;
    const int R = L == a ? b : a;
    const int rr = nodes_[R].rightNeighbour, rl = nodes_[R].leftNeighbour;
    const int ll = nodes_[L].leftNeighbour, lr = nodes_[L].rightNeighbour;
    const bool pass = (rr != kNone && PairTest(L, rr, 0, nullptr)) || (ll != kNone && PairTest(R, ll, 0, nullptr)) ||
                      (rl != kNone && recs_[rl].right < recs_[L].left && PairTest(L, rl, 0, nullptr)) ||
                      (lr != kNone && recs_[lr].left > recs_[R].right && PairTest(R, lr, 0, nullptr));
    // The measures reported are those of the pair itself, not of the neighbour that let it pass.
    if (pass && out) *out = m;
    return pass;
  }

  // May a take b as its right (side 0) or left (side 1) neighbour?
  bool SlotRule(int a, int b, int side) {
    // True means that the slot is empty or that b may displace its present holder c. The call can
    // change the nodes whatever it returns: an unresolved conflict closes the slots involved, and
    // a covered rival is nested into its cover.
    CardNode& A = nodes_[a];
    if ((side == 0 ? A.right.open : A.left.open) == 0) return false;
    const int c = side == 0 ? A.rightNeighbour : A.leftNeighbour;
    if (c == kNone) return true;
    const Box B = Comp(b), C = Comp(c);
    // When b and c also fit each other, all three belong to one line and the centre columns give
    // the order. On the right side, centres a = 10, b = 30, c = 50 put b in between and it wins;
    // with b and c exchanged, c stays.
    if (PairTest(b, c, 0, nullptr)) {
      const int ca = (recs_[a].left + recs_[a].right) / 2, cb = (B.left + B.right) / 2, cc = (C.left + C.right) / 2;
      if (side == 0) {
        if (ca < cc && cc < cb) return false;
        if (ca < cb && cb < cc) return true;
      } else {
        if (ca > cc && cc > cb) return false;
        if (cc < cb && cb < ca) return true;
      }
      // Reached when the centres give neither order, for instance when two of them coincide.
      CloseSlots(a, b, c, side);
      return false;
    }
    const int hb = Height(B), hc = Height(C);
    const int ov = std::max(std::min(B.bottom, C.bottom) - std::max(B.top, C.top), 0);
    // The rivals don't fit each other but share at least 80 percent of the lower one's rows. The
    // taller one then wins if it starts nearer to a, or if at least 91 percent of its own height
    // lies outside the shared rows.
    if ((ov + 1) * 100 / std::min(hb, hc) >= 80) {
      // For a height of 51 with 4 shared rows this gives (50 - 4) * 100 / 50 = 92.
      auto outside = [&](int height) { return height > 1 ? ((height - 1) - ov) * 100 / (height - 1) : 0; };
      const int edgeB = side == 0 ? B.left : B.right, edgeC = side == 0 ? C.left : C.right;
      const bool bFirst = side == 0 ? edgeB < edgeC : edgeB > edgeC;
      const bool cFirst = side == 0 ? edgeC < edgeB : edgeC > edgeB;
      const int scoreB = bFirst ? 100 : outside(hb);
      const int scoreC = cFirst ? 100 : outside(hc);
      if (hb > hc && scoreB >= 91) return true;
      if (hc > hb && scoreC >= 91) return false;
    }
    // Rivals that share no columns: the one nearer to a takes the slot.
    if (side == 0) {
      if (B.right < C.left) return true;
      if (C.right < B.left) return false;
    } else {
      if (B.left > C.right) return true;
      if (C.left > B.right) return false;
    }
    const bool bCoversC = nodes_[c].coveredBy == b, cCoversB = nodes_[b].coveredBy == c;
    // Rivals that share columns without a cover relation can't be ranked, so the slots around the
    // conflict are closed instead of guessing.
    if (!bCoversC && !cCoversB) {
      CloseSlots(a, b, c, side);
      return false;
    }
    // One rival covers the other: the covered one is to become part of its cover, which then
    // stands for both.
    const int covered = bCoversC ? c : b;
    const int cover = covered == c ? b : c;
    CardNode& V = nodes_[covered];
    if (side == 0) {
      const int nn = V.rightNeighbour;
      // The covered component's right neighbour is cut loose if the cover has no right neighbour
      // and would fit it. Both ends are reset, so the neighbour is free to be linked again.
      if (nn != kNone && nn != cover && nodes_[cover].rightNeighbour == kNone && recs_[nn].left > recs_[cover].right &&
          PairTest(cover, nn, 0, nullptr)) {
        V.rightNeighbour = kNone;
        V.right = Start();
        nodes_[nn].leftNeighbour = kNone;
        nodes_[nn].left = Start();
        V.left.open = 1;
        nodes_[nn].left.open = 1;
      }
      // A right link that could not be cut blocks the nesting, as the neighbour would otherwise
      // hang on a component that has left the line.
      if (V.rightNeighbour != kNone && nodes_[c].right.open) {
        CloseSlots(a, b, c, side);
        return false;
      }
    } else if (!(V.leftNeighbour == kNone || nodes_[c].left.open == 0)) {
      CloseSlots(a, b, c, side);
      return false;
    }
    // From here on the covered component is no longer active, which is why Link tests both of its
    // components again in the inner loop.
    V.containedIn = cover;
    nodes_[cover].isContainer = 1;
    // If c was nested, b takes over its slot; if b was nested, c keeps it.
    return covered == c;
  }

  // Tries each pair of active components that share rows. A link is made only when both sides
  // accept, while a displaced neighbour is handed on to the newcomer where the positions allow it.
  void Link() {
    for (int i = 0; i < n_; ++i) {
      if (!Active(i)) continue;
      for (int j = i + 1; j < n_ && recs_[j].top < recs_[i].bottom; ++j) {
        // i is tested here again because SlotRule may have nested it during an earlier round of
        // this inner loop.
        if (!Active(j) || !Active(i)) continue;
        const int L = recs_[j].left < recs_[i].left ? j : i;
        const int R = L == i ? j : i;
        CardNode& l = nodes_[L];
        CardNode& r = nodes_[R];
        // A slot closed by an earlier conflict takes no further partner, so an ambiguous place is
        // not decided later by the order of the pairs.
        if (l.rightNeighbour == R || l.right.open == 0 || r.left.open == 0) continue;
        Measure m;
        if (!PairTest(L, R, 1, &m)) continue;
        // Both rules are evaluated before either result is used, since each may nest a component
        // or close slots even when the other refuses.
        const bool a = SlotRule(L, R, 0);
        const bool b = SlotRule(R, L, 1);
        if (a && l.rightNeighbour != kNone) {
          const int nn = l.rightNeighbour;
          CardNode& N = nodes_[nn];
          // The old right neighbour of L is moved behind R if it lies beyond R and R has none. Its
          // gap is halved rather than measured anew, so 20 columns become 10, and the same measure
          // is stored at both ends.
          if (r.rightNeighbour == kNone && recs_[nn].left > recs_[R].right && nn != R) {
            N.left.gap /= 2;
            N.leftNeighbour = R;
            r.rightNeighbour = nn;
            r.right = N.left;
          } else {
            N.leftNeighbour = kNone;
            N.left = Start();
          }
          // The old link is removed even if R refuses L below; L then stays without a right
          // neighbour until another pair fits.
          l.rightNeighbour = kNone;
          l.right = Start();
        }
        // The same for the left side of R: its old left neighbour is moved in front of L, or loses
        // its link.
        if (b && r.leftNeighbour != kNone) {
          const int p = r.leftNeighbour;
          CardNode& P = nodes_[p];
          if (l.leftNeighbour == kNone && recs_[p].right < recs_[L].left && p != L) {
            P.right.gap /= 2;
            P.rightNeighbour = L;
            l.leftNeighbour = p;
            l.left = P.right;
          } else {
            P.rightNeighbour = kNone;
            P.right = Start();
          }
          r.leftNeighbour = kNone;
          r.left = Start();
        }
        if (a && b) {
          l.rightNeighbour = R;
          r.leftNeighbour = L;
          l.right = m;
          r.left = m;
        }
      }
    }
    // CloseSlots only lowers the open flag, and the links in closed slots are dropped here, once
    // all pairs are done. Until then they still serve the neighbour checks in PairTest.
    for (int i = 0; i < n_; ++i) {
      if (nodes_[i].right.open == 0) nodes_[i].rightNeighbour = kNone;
      if (nodes_[i].left.open == 0) nodes_[i].leftNeighbour = kNone;
    }
  }

  // Puts lone components with less than half the area of another into it when more than 75 percent
  // of them lies within its box, so that they don't form lines of their own.
  void Nest() {
    for (int i = 0; i < n_; ++i) {
      if (!Active(i)) continue;
      const CardNode& I = nodes_[i];
      const Box bi = Comp(i);
      const bool linked = I.leftNeighbour != kNone || I.rightNeighbour != kNone;
      const int ci = (bi.left + bi.right) / 2;
      int lo, hi;
      // Starts an eighth of the height above the container, 10 rows for a height of 80, so parts
      // that begin slightly higher are found too.
      TopRange(std::max(bi.top - Height(bi) / 8, 0), bi.bottom, &lo, &hi);
      for (int j = lo; j < hi; ++j) {
        if (j == i || !IsFree(j) || !(2 * CompArea(j) < CompArea(i))) continue;
        const Box bj = Comp(j);
        const int cj = (bj.left + bj.right) / 2;
        // An unlinked container takes a piece only on a side where a conflict has closed its slot.
        if (!(linked || (cj <= ci && I.left.open == 0) || (cj > ci && I.right.open == 0))) continue;
        if (OverlapPercent(bi, bj) > 75) {
          nodes_[j].containedIn = i;
          nodes_[i].isContainer = 1;
        }
      }
    }
  }

  // Must follow Link and Nest, because both still change which components are heads. JoinStacked
  // keeps the line data up to date by hand afterwards.
  void BuildLines() {
    vkip::card::BuildLineBoxes(nodes_, recs_, n_, h_, [this](int i) { return IsHead(i); });
  }

  // Stacked parts: a lone piece before a line whose head it matches, with a
  // second piece above or below it, becomes one character and joins the line.
  void JoinStacked() {
    for (int k = 0; k < n_; ++k) {
      // Only a line whose left slot was closed is of interest: a conflict there suggests that two
      // pieces competed for the place before it.
      if (!IsHead(k) || nodes_[k].left.open != 0) continue;
      const Box kbox = nodes_[k].lineBox;
      const Box kc = Comp(k);
      const int kH = Height(kbox), kt = kc.top, kb = kc.bottom, kh = Height(kc);
      int lo, hi;
      TopRange(std::max(kbox.top - 10, 0), kbox.bottom, &lo, &hi);
      for (int m = lo; m < hi; ++m) {
        // The candidate is a lone component whose right slot was closed, the other end of such a
        // conflict.
        if (m == k || !IsFree(m) || nodes_[m].right.open != 0) continue;
        const Box mbox = nodes_[m].lineBox;
        const int mH = Height(mbox);
        if (mH > kH || Inside(mbox, kbox) || Inside(kbox, mbox)) continue;
        const int tol = std::max(CompH(m) / 10, 3);
        // One edge must agree with the line's first character within a tenth of the candidate's
        // height, at least 3 rows; the missing piece is then expected at the opposite edge.
        if (!(std::abs(kt - mbox.top) <= tol || std::abs(kb - mbox.bottom) <= tol)) continue;
        if (!(100 * mH >= 25 * kh)) continue;
        const int ov = std::min(mbox.bottom, kb) - std::max(mbox.top, kt);
        // Nearly all rows of the candidate must lie beside the first character: 85 percent of
        // them, or all but 2 for small pieces.
        if (!(100 * ov >= 85 * mH || mH - ov <= 2)) continue;
        const int gap = std::max(mbox.left, kc.left) - std::min(mbox.right, kc.right);
        // For a candidate 30 rows high the gap may run from -10 to 51 columns.
        if (!(gap <= 1.7 * mH && gap >= -mH / 3)) continue;
        // The probe spans the rows that the candidate leaves free beside the first character. For
        // a character on rows 10 to 50 and a candidate on rows 10 to 25, it covers rows 25 to 50.
        Box probe{mbox.left, 0, mbox.right, 0};
        if (std::abs(kb - mbox.bottom) > std::abs(kt - mbox.top)) {
          probe.top = mbox.bottom;
          probe.bottom = kb;
        } else {
          probe.top = kt;
          probe.bottom = mbox.top;
        }
        int plo, phi;
        // The range is given by top rows, and a piece reaching into the probe may begin above it.
        // For a probe on rows 25 to 50 the search starts at 25 - 3 - 17 = 5.
        TopRange(std::max(probe.top - 3 - 2 * Height(probe) / 3, 0), probe.bottom, &plo, &phi);
        int piece = kNone;
        for (int q = plo; q < phi && piece == kNone; ++q) {
          if (q == k || q == m || !IsFree(q) || CompH(q) <= 4) continue;
          // The second piece must either have had no right partner at all or have lost one to a
          // conflict.
          if (!(nodes_[q].right.gap == w_ || nodes_[q].right.open == 0)) continue;
          if (Intersect(Comp(q), probe, nullptr) && CompArea(q) < CompArea(k)) piece = q;
        }
        if (piece == kNone) continue;
        nodes_[piece].containedIn = m;
        nodes_[m].isContainer = 1;
        // The candidate's record grows to the rows of both pieces, so the pair test below and the
        // later character height see the whole letter.
        ObjectRecord& mr = recs_[m];
        mr.top = std::min(mr.top, recs_[piece].top);
        mr.bottom = std::max(mr.bottom, recs_[piece].bottom);
        mr.height = mr.bottom - mr.top + 1;
        nodes_[m].lineBox = Comp(m);
        nodes_[k].left.open = 1;
        nodes_[m].right.open = 1;
        Measure meas;
        // The enlarged letter has to fit the line on its own merits. If it doesn't, the two pieces
        // stay joined and the search goes on with the next candidate.
        if (!PairTest(k, m, 0, &meas)) continue;
        CardNode& K = nodes_[k];
        CardNode& M = nodes_[m];
        K.leftNeighbour = m;
        M.rightNeighbour = k;
        K.left = meas;
        M.right = meas;
        // The candidate becomes the new head, so everything kept on the old head has to move over.
        // With a line of 5 members the new count is 6.
        M.lineBox = Union(M.lineBox, K.lineBox);
        M.minHeight = std::min(M.minHeight, K.minHeight);
        M.maxHeight = std::max(M.maxHeight, K.maxHeight);
        M.memberCount += K.memberCount;
        K.lineHead = m;
        M.lineTail = K.lineTail;
        break;
      }
    }
  }

  // Judges each line by its head. Lines are dropped by setting excluded, which makes IsHead fail
  // and keeps BuildZones from making a zone of them.
  void FilterLines(int smallest, int largest, int flags) {
    for (int i = 0; i < n_; ++i) {
      CardNode& d = nodes_[i];
      if (d.leftNeighbour != kNone || !Active(i)) continue;
      // A single component survives only if it is at least twice as wide as high, as several
      // touching letters may be: 10 rows by 30 columns stays, 20 by 30 goes.
      if (d.memberCount <= 1 && static_cast<double>(CompH(i)) / CompW(i) > 0.5) d.excluded = 1;
      // In strict mode a line of more than 8 members is kept whatever its height.
      if ((flags & kStrict) && d.memberCount > 8) continue;
      const int lh = Height(d.lineBox);
      if (lh < smallest || lh > largest) d.excluded = 1;
    }
    if (!(flags & kKeepTall)) return;
    int64_t weighted = 0, members = 0;
    for (int i = 0; i < n_; ++i) {
      // The mean height is taken from the surviving lines of 3 or more members and weighted by
      // their length, so a long line counts for more than a short one.
      if (IsHead(i) && nodes_[i].memberCount >= 3) {
        weighted += static_cast<int64_t>(CompH(i)) * nodes_[i].memberCount;
        members += nodes_[i].memberCount;
      }
    }
    if (members == 0) return;
    // The division is done in integers, so the mean is rounded down before it becomes a double.
    const double mean = static_cast<double>(weighted / members);
    for (int i = 0; i < n_; ++i) {
      CardNode& d = nodes_[i];
      // Brings back lines excluded above whose first component reaches three quarters of the mean
      // height and isn't much taller than wide. A member count below 1 leaves out nodes that don't
      // stand for a line.
      if (d.leftNeighbour != kNone || !d.excluded || d.containedIn != kNone || d.memberCount < 1) continue;
      if (CompH(i) >= 0.75 * mean && static_cast<double>(CompH(i)) / CompW(i) < 1.5) d.excluded = 0;
    }
  }

 private:
  Measure Start() const { return Measure{0, w_, w_, 1}; }
  // Closes both ends of the link between a and c, and the slot of b facing a together with its
  // holder. Closing in pairs lets the end of Link remove the links on both sides alike. The side
  // says where b lies as seen from a.
  void CloseSlots(int a, int b, int c, int side) {
    if (side == 0) {
      nodes_[a].right.open = 0;
      nodes_[c].left.open = 0;
      nodes_[b].left.open = 0;
      if (nodes_[b].leftNeighbour != kNone) nodes_[nodes_[b].leftNeighbour].right.open = 0;
    } else {
      nodes_[a].left.open = 0;
      nodes_[c].right.open = 0;
      nodes_[b].right.open = 0;
      if (nodes_[b].rightNeighbour != kNone) nodes_[nodes_[b].rightNeighbour].left.open = 0;
    }
  }

  ObjectRecord* recs_;
  int n_;
  CardNode* nodes_;
  int* rowIndex_;
  int w_, h_;
};

// ---------------------------------------------------------------- zones

struct ZoneContext {
  CardZoneList* list;
  ObjectRecord* recs;
  int n;
  int w, h;
  int smallest;
  int flags;
};

// Height statistics of a zone and its count of page components.
int ZoneStatistics(const ZoneContext& cx, IDCardZoneInfo& z, int* work) {
  // work must hold at least as many entries as the zone has characters; ApplyStatistics sizes it
  // for the longest zone.
  z._allBlobsCount = 0;
  z._medianCharHeights = 0;
  const int count = z._charsCount;
  if (count > 0) {
    for (int c = 0; c < count; ++c) work[c] = z._chars[c]._height;
    std::sort(work, work + count);
    // The upper median: of 4 sorted heights the third is taken. With a median of 20, characters up
    // to 25 rows count as regular; low ones do too, as there is no lower bound.
    const int m = work[count / 2];
    const int bound = static_cast<int>(1.25 * m);
    int around = 0, top = 0, bottom = 0;
    for (int c = 0; c < count; ++c) {
      IDCardCharInfo& ch = z._chars[c];
      if (ch._height > bound) continue;
      ch._isAroundTextLineMedianHeight = 1;
      top = around == 0 ? ch._rc.top : std::min<int>(top, ch._rc.top);
      bottom = around == 0 ? ch._rc.bottom : std::max<int>(bottom, ch._rc.bottom);
      ++around;
    }
    z._charsCountAroundMedian = around;
    z._oddCharsHeight = count - around;
    z._medianCharHeights = m;
    // Keeps the full width but only the rows of the regular characters, the rectangle to which
    // AdjustTops may cut the zone.
    z._mainRCExcludeOddCharsHeights = RECT{z._mainRC.left, top, z._mainRC.right, bottom};
  }
  const Box zone = ToBox(z._mainRC);
  // In strict mode small marks are not counted: in a zone of 45 rows a component must exceed 3
  // pixels both ways.
  const int minSide = std::max(Height(zone) / 15, 1);
  for (int i = 0; i < cx.n; ++i) {
    const ObjectRecord& r = cx.recs[i];
    const Box b{r.left, r.top, r.right, r.bottom};
    if (cx.flags & kStrict) {
      if (Height(b) > minSide && Width(b) > minSide && Inside(b, zone)) ++z._allBlobsCount;
    } else if (cx.flags & kNoOrientation) {
      // Without orientation, components that merely reach into the zone count as well, unless the
      // shared part fills half the zone or more. The strict rule goes first if both flags are set.
      Box inter;
      if (Intersect(b, zone, &inter) && 2 * Area(inter) < Area(zone)) ++z._allBlobsCount;
    } else if (Inside(b, zone)) {
      ++z._allBlobsCount;
    }
  }
  return VKIP_OK;
}

// Starts at 1, so the work array has a valid size even if there are no zones or only empty ones.
int LargestCharCount(const CardZoneList* list, int from) {
  int largest = 1;
  for (int z = from; z < list->_outRCCount; ++z) largest = std::max(largest, list->zones[z]._charsCount);
  return largest;
}

// from lets the caller measure only the zones appended by a split and leave the earlier ones as
// they are.
int ApplyStatistics(const ZoneContext& cx, int from) {
  CardZoneList* list = cx.list;
  ScopedBlock<int> work(VK_ALLOC(LargestCharCount(list, from), sizeof(int)));
  if (!work) return VKIP_ERR_FAIL;
  for (int z = from; z < list->_outRCCount; ++z) {
    IDCardZoneInfo& zone = list->zones[z];
    ZoneStatistics(cx, zone, work.get());
    // The counting rules can miss a zone's own characters. Raising the count to at least their
    // number keeps the ratio of characters to blobs, which the later filters use, at 1 or below.
    if (zone._allBlobsCount < zone._charsCount) zone._allBlobsCount = zone._charsCount;
  }
  return VKIP_OK;
}

// Without flag 2 a zone of evenly tall characters reaches a third higher
// when nothing stands there; with it a zone whose tall characters poke into
// a zone it nests with is cut back to its characters of median height.
void AdjustTops(const ZoneContext& cx) {
  CardZoneList* list = cx.list;
  const int count = list->_outRCCount;
  IDCardZoneInfo* zones = list->zones;
  if (!(cx.flags & kKeepTall)) {
    for (int i = 0; i < count; ++i) {
      IDCardZoneInfo& z = zones[i];
      const int h3 = RectHeight(z._mainRC) / 3;
      // Two or more tall characters mean that the zone already reaches up far enough, and a zone
      // too close to the upper edge has no room.
      if (z._charsCount - z._charsCountAroundMedian >= 2 || !(z._mainRC.top > h3)) continue;
      // The probe goes 2 rows further than the raise. A zone on rows 90 to 119 is tested from row
      // 78 and raised to row 80. Tops raised earlier in this loop are already in effect here.
      const Box probe{z._mainRC.left, z._mainRC.top - h3 - 2, z._mainRC.right, z._mainRC.bottom};
      bool hit = false;
      for (int j = 0; j < count && !hit; ++j) hit = j != i && Intersect(probe, ToBox(zones[j]._mainRC), nullptr);
      if (!hit) z._mainRC.top -= h3;
    }
    return;
  }
  for (int a = 0; a < count; ++a) {
    for (int b = 0; b < count; ++b) {
      if (a == b || zones[a]._isDeleted || zones[b]._isDeleted) continue;
      Box inter;
      if (!Intersect(ToBox(zones[a]._mainRC), ToBox(zones[b]._mainRC), &inter)) continue;
      const float r1 = static_cast<float>(Height(inter)) / RectHeight(zones[a]._mainRC);
      const float r2 = static_cast<float>(Height(inter)) / RectHeight(zones[b]._mainRC);
      int nested;
      // One zone has over 80 percent of its rows in the overlap, the other under 60: the first is
      // nested in the second, and the second is the one to be cut.
      if (r1 > 0.8f && r2 < 0.6f) nested = a;
      else if (r2 > 0.8f && r1 < 0.6f) nested = b;
      else continue;
      IDCardZoneInfo& O = zones[nested];
      IDCardZoneInfo& Z = zones[nested == a ? b : a];
      // Cutting needs at least 4 regular characters to carry the zone and at least one tall one
      // that causes the overlap.
      if (Z._charsCountAroundMedian < 4 || Z._charsCount - Z._charsCountAroundMedian < 1) continue;
      const Box ex = ToBox(Z._mainRCExcludeOddCharsHeights);
      Box ib{0, 0, 0, 0};
      if (!Intersect(ToBox(O._mainRC), ex, &ib)) ib = Box{0, 0, 0, 0};
      const float ih = static_cast<float>(Height(ib));
      // The cut is made only if it helps: afterwards the overlap must be under a quarter of the
      // height of both zones.
      if (!(ih / RectHeight(O._mainRC) < 0.25f && ih / Height(ex) < 0.25f)) continue;
      Z._mainRC = Z._mainRCExcludeOddCharsHeights;
      // The tall characters are trimmed on the side where the nested zone lies, at the zone's new
      // edge.
      const bool below = (O._mainRC.top + O._mainRC.bottom) / 2 >= (Z._mainRC.top + Z._mainRC.bottom) / 2;
      for (int c = 0; c < Z._charsCount; ++c) {
        IDCardCharInfo& ch = Z._chars[c];
        if (ch._isAroundTextLineMedianHeight) continue;
        ch._isAroundTextLineMedianHeight = 1;
        if (below) ch._rc.bottom = Z._mainRC.bottom;
        else ch._rc.top = Z._mainRC.top;
        // Height and ratio follow the trimmed rectangle; status 3 marks the character as cut.
        ch._height = ch._rc.bottom - ch._rc.top + 1;
        ch._w2HRatio = static_cast<float>(ch._width) / static_cast<float>(ch._height);
        ch._status = 3;
      }
    }
  }
}

// Zones that continue each other across a disconnected letter become one.
int MergeZones(const ZoneContext& cx) {
  // Compares the last character of the left zone with the first of the right one. The left zone
  // absorbs the other, which stays in the list as a deleted entry, so indices don't move.
  CardZoneList* list = cx.list;
  IDCardZoneInfo* zones = list->zones;
  const int count = list->_outRCCount;
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      if (i == j || zones[i]._isDeleted || zones[j]._isDeleted) continue;
      IDCardZoneInfo& L = zones[i]._mainRC.left < zones[j]._mainRC.left ? zones[i] : zones[j];
      IDCardZoneInfo& R = &L == &zones[i] ? zones[j] : zones[i];
      if (L._charsCount == 0 || R._charsCount == 0) continue;
      const IDCardCharInfo& lc = L._chars[L._charsCount - 1];
      const IDCardCharInfo& rc = R._chars[0];
      // Status 2 is given in BuildZones to a character made up of several components; without one
      // at the seam the zones are left apart.
      if (lc._status != 2 && rc._status != 2) continue;
      const int lh = RectHeight(L._mainRC), rh = RectHeight(R._mainRC);
      const int gap = std::max(L._mainRC.left, R._mainRC.left) - std::min(L._mainRC.right, R._mainRC.right);
      // The gap may be open or overlapping, but must stay under half the lower zone's height.
      if (!(std::abs(gap) < std::min(lh, rh) / 2)) continue;
      const int ov = std::min(L._mainRC.bottom, R._mainRC.bottom) - std::max(L._mainRC.top, R._mainRC.top);
      const int cov = std::min(lc._rc.bottom, rc._rc.bottom) - std::max(lc._rc.top, rc._rc.top);
      // Either the zones share over 78 percent of the taller one's rows, or the two characters at
      // the seam share over 85 percent of theirs.
      if (!(static_cast<float>(ov) / std::max(lh, rh) > 0.78f ||
            static_cast<float>(cov) / std::max(lc._height, rc._height) > 0.85f))
        continue;
      const int total = L._charsCount + R._charsCount;
      // Both new arrays are allocated before a zone is touched, so a failure leaves the two zones
      // complete.
      auto* chars = static_cast<IDCardCharInfo*>(VK_ALLOC(total, sizeof(IDCardCharInfo)));
      if (!chars) return VKIP_ERR_FAIL;
      const int points = L._polygonPointSCount + R._polygonPointSCount;
      auto* polygon = static_cast<int32_t*>(VK_ALLOC(std::max(points, 1) * 2, sizeof(int32_t)));
      if (!polygon) {
        VK_FREE(chars);
        return VKIP_ERR_FAIL;
      }
      std::memcpy(chars, L._chars, sizeof(IDCardCharInfo) * L._charsCount);
      std::memcpy(chars + L._charsCount, R._chars, sizeof(IDCardCharInfo) * R._charsCount);
      // An outline holds as many upper as lower points, so the half is where the left zone's upper
      // run ends. The whole right outline goes in there, and the lower run of the left zone closes
      // it: the points still run once round the merged line.
      const int half = L._polygonPointSCount / 2;
      if (half > 0) std::memcpy(polygon, L._polygonPoints, sizeof(int32_t) * 2 * half);
      if (R._polygonPointSCount > 0)
        std::memcpy(polygon + 2 * half, R._polygonPoints, sizeof(int32_t) * 2 * R._polygonPointSCount);
      if (L._polygonPointSCount > half)
        std::memcpy(polygon + 2 * (half + R._polygonPointSCount), L._polygonPoints + 2 * half,
                    sizeof(int32_t) * 2 * (L._polygonPointSCount - half));
      VK_FREE(L._chars);
      VK_FREE(R._chars);
      if (L._polygonPoints) VK_FREE(L._polygonPoints);
      if (R._polygonPoints) VK_FREE(R._polygonPoints);
      L._chars = chars;
      L._polygonPoints = polygon;
      L._polygonPointSCount = points;
      L._charsCount = total;
      AbsorbZoneCounts(L, R);
      L._minH = std::min(L._minH, R._minH);
      L._maxH = std::max(L._maxH, R._maxH);
      L._oneCharsHightRatio = L._maxH > 0 ? static_cast<float>(L._minH) / static_cast<float>(L._maxH) : 0.0f;
      // The merged zone's arrays went to the merge.
      R._chars = nullptr;
      // The arrays have been freed or replaced above; clearing the pointers keeps them from being
      // freed again with the list.
      R._charsCount = 0;
      R._polygonPoints = nullptr;
      R._polygonPointSCount = 0;
      R._isDeleted = 1;
    }
  }
  return VKIP_OK;
}

// Marks zones as deleted instead of removing them, so later steps have to test _isDeleted.
void FilterZones(const ZoneContext& cx) {
  CardZoneList* list = cx.list;
  for (int i = 0; i < list->_outRCCount; ++i) {
    IDCardZoneInfo& z = list->zones[i];
    if (z._isDeleted) continue;
    if ((z._estimatedCharsNumbers_plusMerged < 3 || z._disconnectedLettersCount >= 9) && !(cx.flags & kKeepTall)) {
      z._isDeleted = 1;
      continue;
    }
    // The share of the zone's components that are characters. With 5 characters among 20
    // components it is 0.25, and the zone stays only if its heights are even (0.6 or more) and it
    // has at least 4 characters.
    const float r = z._allBlobsCount > 0 ? static_cast<float>(z._charsCount) / z._allBlobsCount : 0.0f;
    if (RectHeight(z._mainRC) < 10 || r < 0.2f || (r < 0.4f && (z._oneCharsHightRatio < 0.6f || z._charsCount < 4)) ||
        (z._oneCharsHightRatio < 0.5f && z._charsCount < 4)) {
      z._isDeleted = 1;
      continue;
    }
    // Strict mode wants 8 or more characters making up at least half of the components. With
    // smallest = 10, a zone of 8 needs a median height above 10, while one of 9 gets by with more
    // than 5.
    if ((cx.flags & kStrict) &&
        (z._charsCount < 8 || !(z._medianCharHeights > cx.smallest || z._charsCount >= 9) ||
         z._medianCharHeights <= cx.smallest - 5 || r < 0.5f))
      z._isDeleted = 1;
  }
}

// A zone whose characters switch from one font to another (a wide gap with
// clearly different stroke widths and heights) becomes one zone per font.
int SplitAtFontChanges(const ZoneContext& cx, int capacity) {
  CardZoneList* list = cx.list;
  // The count is fixed before any piece is appended, so the pieces are not examined for further
  // splits.
  const int present = list->_outRCCount;
  for (int zi = 0; zi < present; ++zi) {
    IDCardZoneInfo& z = list->zones[zi];
    if (z._isDeleted) continue;
    for (int c = 0; c < z._charsCount; ++c)
      z._chars[c]._fontWidth = StrokeWidth(*static_cast<const ObjectRecord*>(z._chars[c]._component));
    if (z._charsCount < 2) continue;
    ScopedBlock<int> splits(VK_ALLOC(z._charsCount, sizeof(int)));
    // A failed work array only costs this zone its split; the zone itself is kept whole.
    if (!splits) continue;
    int p = 0;
    for (int c = 0; c + 1 < z._charsCount; ++c) {
      const IDCardCharInfo& a = z._chars[c];
      const IDCardCharInfo& b = z._chars[c + 1];
      const int fMin = std::min(a._fontWidth, b._fontWidth), fMax = std::max(a._fontWidth, b._fontWidth);
      const int hMin = std::min(a._height, b._height), hMax = std::max(a._height, b._height);
      // All conditions must hold at once. After a character 20 rows high, a gap of over 10 columns
      // followed by one of 30 rows splits the zone if the stroke widths are, say, 2 and 5.
      if (b._rc.left - a._rc.right > a._height / 2 && static_cast<float>(fMin) / fMax < 0.7f && fMax - fMin > 1 &&
          static_cast<float>(hMin) / hMax < 0.91f && hMax - hMin > 2)
        splits[p++] = c;
    }
    // All pieces must fit into the spare slots, otherwise the zone stays undivided.
    if (p < 1 || !(p + 1 + list->_outRCCount < capacity)) continue;
    // The original keeps its own characters. The pieces get copies, so both can be freed
    // independently.
    z._isDeleted = 1;
    int from = 0;
    for (int s = 0; s <= p; ++s) {
      // splits holds the last character before each gap. Seven characters with a split at 2 give
      // the pieces 0 to 2 and 3 to 6.
      const int to = s < p ? splits[s] + 1 : z._charsCount;
      IDCardZoneInfo& piece = list->zones[list->_outRCCount];
      const int size = to - from;
      piece._chars = static_cast<IDCardCharInfo*>(VK_ALLOC(size, sizeof(IDCardCharInfo)));
      if (!piece._chars) return VKIP_ERR_FAIL;
      // Counted only once its characters exist, so the list doesn't include a piece without them
      // when an allocation fails. The slot was zeroed with the whole array, which leaves the piece
      // without an outline.
      ++list->_outRCCount;
      std::memcpy(piece._chars, z._chars + from, sizeof(IDCardCharInfo) * size);
      piece._charsCount = size;
      piece._estimatedCharsNumbers_plusMerged = size;
      piece._allBlobsCount = size;
      Box u = ToBox(piece._chars[0]._rc);
      piece._minH = piece._maxH = piece._chars[0]._height;
      for (int c = 0; c < size; ++c) {
        u = Union(u, ToBox(piece._chars[c]._rc));
        CountZoneCharacter(piece, piece._chars[c]);
        piece._minH = std::min(piece._minH, piece._chars[c]._height);
        piece._maxH = std::max(piece._maxH, piece._chars[c]._height);
      }
      piece._mainRC = ToRect(u);
      // The piece's own height range, so that the later rules judge it as
      // they judge every other zone.
      piece._oneCharsHightRatio = static_cast<float>(piece._minH) / static_cast<float>(std::max(piece._maxH, 1));
      from = to;
    }
  }
  return VKIP_OK;
}

// Sets a plain 0 or 1 per zone. Untangle later writes the index of the other zone into the same
// field.
void MarkOverlaps(CardZoneList* list) {
  IDCardZoneInfo* zones = list->zones;
  for (int i = 0; i < list->_outRCCount; ++i) zones[i]._overlapedZone = 0;
  for (int i = 0; i < list->_outRCCount; ++i)
    for (int j = i + 1; j < list->_outRCCount; ++j)
      if (!zones[i]._isDeleted && !zones[j]._isDeleted &&
          Intersect(ToBox(zones[i]._mainRC), ToBox(zones[j]._mainRC), nullptr))
        zones[i]._overlapedZone = zones[j]._overlapedZone = 1;
}

// A level line is about as high as its tallest character, while a slanted one has a higher box. A
// zone 60 rows high with characters up to 30 gives 0.5, below the limit of 0.7. Zones are weighted
// by their character count, and those with 5 or fewer are left out.
void MeasureSkew(CardZoneList* list) {
  double A = 0.0, B = 0.0;
  for (int i = 0; i < list->_outRCCount; ++i) {
    const IDCardZoneInfo& z = list->zones[i];
    if (z._isDeleted || z._charsCount <= 5) continue;
    int tallest = 0;
    for (int c = 0; c < z._charsCount; ++c) tallest = std::max(tallest, z._chars[c]._height);
    A += static_cast<double>(RectHeight(z._mainRC)) * z._charsCount;
    B += static_cast<double>(tallest) * z._charsCount;
  }
  // Without a zone long enough to measure, the ratio of 1 stands for a level card.
  list->_deskewRatio = A == 0.0 ? 1.0f : static_cast<float>(B / A);
  list->_needDeskew = list->_deskewRatio < 0.7f ? 1 : 0;
}

// Lines whose zones overlap are moved apart: every zone is copied into a
// taller bitmap, lower by the overlaps above it. Only in the bitmap's own
// frame: the zones of a card zoned turned stay as they are.
int Untangle(BitmapRecord* bitmap, CardZoneList* list) {
  if (list->_isRotated) return VKIP_OK;
  const int bh = bitmap->pixelHeight, bw = bitmap->pixelWidth;
  // First holds, per row, the largest height of an overlap that begins there, and later the
  // running sum of these.
  ScopedBlock<int> shift(VK_ALLOC_ZEROED(std::max(bh, 1), sizeof(int)));
  if (!shift) return VKIP_ERR_FAIL;
  IDCardZoneInfo* zones = list->zones;
  const int count = list->_outRCCount;
  double totalArea = 0.0, overlapArea = 0.0;
  int live = 0, overlaps = 0;
  for (int i = 0; i < count; ++i) {
    if (zones[i]._isDeleted) continue;
    ++live;
    totalArea += static_cast<double>(Area(ToBox(zones[i]._mainRC)));
    for (int j = i + 1; j < count; ++j) {
      if (zones[j]._isDeleted) continue;
      Box I;
      if (!Intersect(ToBox(zones[i]._mainRC), ToBox(zones[j]._mainRC), &I)) continue;
      const int hmin = std::min(RectHeight(zones[i]._mainRC), RectHeight(zones[j]._mainRC));
      // Only flat overlaps count, as between two lines of text: over three times as wide as high,
      // and for a lower zone of 30 rows less than 20 rows high.
      if (!(Width(I) > 3 * Height(I) && Height(I) < (2 * (hmin - 1) + 2) / 3)) continue;
      // Each overlapping pair counts for both zones, so one pair among 4 live zones makes r1 =
      // 0.5.
      overlaps += 2;
      zones[j]._overlapedZone = i;
      zones[i]._overlapedZone = j;
      overlapArea += 2.0 * static_cast<double>(Area(I));
      if (I.top >= 0 && I.top < bh) shift[I.top] = std::max(shift[I.top], Height(I));
    }
  }
  if (live == 0 || overlaps == 0) return VKIP_OK;
  const double r1 = static_cast<double>(overlaps) / live, r2 = totalArea > 0.0 ? overlapArea / totalArea : 0.0;
  // Moving lines is worth it only if the overlaps take up enough area and enough zones are
  // involved; otherwise the bitmap stays as it is.
  if (!((r2 >= 0.02 && r1 >= 0.1) || (r2 >= 0.01 && r1 >= 0.5))) return VKIP_OK;
  // After the sum, each entry is the shift for a zone whose top lies on that row. Overlaps of 5
  // rows at row 100 and 8 at row 200 leave zones above 100 in place, lower those from 100 by 5 and
  // those from 200 by 13.
  for (int y = 1; y < bh; ++y) shift[y] += shift[y - 1];
  vkip::WorkingBitmap tall;
  int r = vkip::Muted([&] {
    return CreateImage(tall.get(), VKIP_BITMAP_RECORD_SIZE, 1, bw, bh + shift[bh - 1] + 2, bitmap->bitDepth,
                       bitmap->channelOrder, bitmap->paletteEntries, bitmap->viewCode, nullptr, 0);
  });
  if (r != VKIP_OK) return r;
  tall->dpiX = bitmap->dpiX;
  tall->dpiY = bitmap->dpiY;
  // Only the zones are copied over, so everything between them must already be white.
  VKIP_TRY(vkip::Muted([&] { return FillImage(tall.get(), 0xFFFFFF); }));
  for (int i = 0; i < count; ++i) {
    IDCardZoneInfo& z = zones[i];
    if (z._isDeleted) continue;
    ClearImageRegion(bitmap);
    // The old rectangle is kept because the copy still reads from the unshifted place.
    const RECT old = z._mainRC;
    const int s = old.top >= 0 && old.top < bh ? shift[old.top] : 0;
    z._mainRC.top += s;
    z._mainRC.bottom += s;
    for (int c = 0; c < z._charsCount; ++c) {
      z._chars[c]._rc.top += s;
      z._chars[c]._rc.bottom += s;
    }
    // The characters and the rectangle are moved, while the outline points stay in source
    // coordinates; the shift recorded here relates the two.
    z._verticalShift = s;
    // The zone's outline limits the copy: it is the source's region and,
    // moved down by the shift, the destination's.
    ScaleRegionRecord down{1, 1, 1, 1, 1, 0, s};
    r = vkip::Muted([&] {
      if (z._polygonPointSCount > 0) {
        const auto* pts = reinterpret_cast<const POINT*>(z._polygonPoints);
        int q = SetImageRegionPolygon(bitmap, nullptr, pts, z._polygonPointSCount, VKP_FILL_ALTERNATE,
                                      VKP_COMBINE_SET);
        if (q == VKIP_OK)
          q = SetImageRegionPolygon(tall.get(), &down, pts, z._polygonPointSCount, VKP_FILL_ALTERNATE,
                                    VKP_COMBINE_SET);
        return q;
      }
      // A zone split at a font change has no outline: its rectangle is used.
      const RECT area{old.left, old.top, old.right + 1, old.bottom + 1};
      // The rectangle given here has 1 added to right and bottom, to turn the zone's inclusive
      // edges into exclusive ones.
      int q = SetImageRegionRect(bitmap, nullptr, &area, VKP_COMBINE_SET);
      if (q == VKIP_OK) q = SetImageRegionRect(tall.get(), &down, &area, VKP_COMBINE_SET);
      return q;
    });
    if (r == VKIP_OK)
      r = vkip::Muted([&] {
        return CombineImages(tall.get(), old.left, old.top + s, old.right - old.left + 1, old.bottom - old.top + 1,
                             bitmap, old.left, old.top, 0x120);
      });
    // Cleared before the result is tested, so the new bitmap carries no region into the next zone
    // or the hand-over.
    ClearImageRegion(tall.get());
    if (r != VKIP_OK) return r;
  }
  ClearImageRegion(bitmap);
  // The caller's pixels are replaced only here, after the last zone has been copied.
  return tall.HandOverTo(bitmap);
}

// Has two separate endings: without a place for the median height, or without orientation, it
// widens zones on densely printed cards; otherwise it determines the median character height of
// the card.
void Finish(const ZoneContext& cx, int* medianHeight, int* result) {
  CardZoneList* list = cx.list;
  IDCardZoneInfo* zones = list->zones;
  const int count = list->_outRCCount;
  if (!medianHeight || (cx.flags & kNoOrientation)) {
    int chars = 0, live = 0;
    for (int i = 0; i < count; ++i)
      if (!zones[i]._isDeleted) chars += zones[i]._charsCount, ++live;
    // Widening needs at least 151 characters in at least 10 live zones.
    if (chars < 151 || live < 10) return;
    for (int i = 0; i < count; ++i) {
      IDCardZoneInfo& z = zones[i];
      // Only zones of even height grow to the right, by their smallest character height less 4
      // columns and at most to 5 columns before the page width.
      if (z._isDeleted || !(z._maxH - z._minH < 12 && z._medianCharHeights >= 16)) continue;
      z._mainRC.right = std::min<LONG>(z._mainRC.right + z._minH - 4, cx.w - 5);
    }
    return;
  }
  int total = 0, good = 0;
  // A zone is reliable enough for the median if it has at least 7 characters of similar height
  // that make up over half of its components.
  auto isGood = [](const IDCardZoneInfo& z) {
    return !z._isDeleted && z._allBlobsCount > 0 && static_cast<float>(z._charsCount) / z._allBlobsCount > 0.5f &&
           z._oneCharsHightRatio > 0.6f && z._charsCount >= 7;
  };
  for (int i = 0; i < count; ++i)
    if (isGood(zones[i])) total += zones[i]._charsCount, ++good;
  // Since a good zone has at least 7 characters, this returns just when there is none, and the
  // median height stays at the 0 set on entry.
  if (total < 11 && (total < 7 || good >= 2)) return;
  ScopedBlock<int> heights(VK_ALLOC(total, sizeof(int)));
  if (!heights) {
    *result = VKIP_ERR_FAIL;
    return;
  }
  int k = 0;
  for (int i = 0; i < count; ++i)
    if (isGood(zones[i]))
      for (int c = 0; c < zones[i]._charsCount; ++c) heights[k++] = zones[i]._chars[c]._height;
  std::sort(heights.get(), heights.get() + total);
  *medianHeight = heights[total / 2];
}

// Lines to zones and everything after. untangleFailed tells the caller that
// the zones stay in place on a failure.
int BuildZones(CardLines& lines, ScopedBlock<CardNode>& nodes, ScopedBlock<int>& rowIndex, const ZoneContext& cx,
               BitmapRecord* bitmap, int* medianHeight, bool* untangleFailed) {
  // Turns the surviving lines into zones and runs the zone steps in a fixed order: statistics
  // first, as the top adjustment and the filter read them, then merging, filtering, splitting and
  // the overlap marks. Untangling and Finish come last because they work on the final set of
  // zones.
  CardZoneList* list = cx.list;
  const int n = lines.Count();
  int heads = 0;
  for (int i = 0; i < n; ++i) heads += lines.IsHead(i) ? 1 : 0;
  {
    ScopedBlock<Box> rects(VK_ALLOC(std::max(n, 1), sizeof(Box)));
    // Room for the longest possible line: 4 points, thus 8 values, for each component.
    ScopedBlock<int32_t> points(VK_ALLOC(std::max(n, 1) * 8 + 8, sizeof(int32_t)));
    ScopedBlock<bool> removed(VK_ALLOC(std::max(n, 1) * 4 + 4, sizeof(bool)));
    if (!rects || !points || !removed) return VKIP_ERR_FAIL;
    for (int i = 0; i < n; ++i) {
      if (!lines.IsHead(i)) continue;
      CardNode& head = lines.Node(i);
      int k = 0;
      // The walk along the right neighbours is limited by the member count as well as by the end
      // of the chain.
      for (int m = i; m != kNone && k < head.memberCount; m = lines.Node(m).rightNeighbour) rects[k++] = lines.Comp(m);
      const int count = BuildPolygon(rects.get(), k, cx.w, cx.h, points.get(), removed.get());
      head.polygon = static_cast<int32_t*>(VK_ALLOC(std::max(count, 1) * 2, sizeof(int32_t)));
      if (!head.polygon) return VKIP_ERR_FAIL;
      std::memcpy(head.polygon, points.get(), sizeof(int32_t) * 2 * count);
      head.polygonCount = count;
    }
  }
  // One zone per line plus the spare slots. The array isn't enlarged later, so references to zones
  // stay valid while pieces are appended.
  const int capacity = heads + kSpareZones;
  list->zones = static_cast<IDCardZoneInfo*>(VK_ALLOC_ZEROED(capacity, sizeof(IDCardZoneInfo)));
  if (!list->zones) return VKIP_ERR_FAIL;
  // The count is set before the zones are filled. As the array is zeroed, a failure halfway leaves
  // empty entries that can be told from filled ones when the list is freed.
  list->_outRCCount = heads;
  list->_needDeskew = 0;
  int zi = 0;
  for (int i = 0; i < n; ++i) {
    if (!lines.IsHead(i)) continue;
    CardNode& head = lines.Node(i);
    IDCardZoneInfo& z = list->zones[zi++];
    z._mainRC = ToRect(head.lineBox);
    z._charsCount = head.memberCount;
    z._estimatedCharsNumbers_plusMerged = head.memberCount;
    z._minH = head.minHeight;
    z._maxH = head.maxHeight;
    z._oneCharsHightRatio = head.maxHeight > 0 ? static_cast<float>(head.minHeight) / head.maxHeight : 0.0f;
    z._polygonPoints = head.polygon;
    z._polygonPointSCount = head.polygonCount;
    // The outline now belongs to the zone; clearing the node keeps ZoneBusinessCard from freeing
    // it as well.
    head.polygon = nullptr;
    head.polygonCount = 0;
    z._chars = static_cast<IDCardCharInfo*>(VK_ALLOC_ZEROED(std::max(head.memberCount, 1), sizeof(IDCardCharInfo)));
    if (!z._chars) return VKIP_ERR_FAIL;
    int c = 0;
    for (int m = i; m != kNone && c < head.memberCount; m = lines.Node(m).rightNeighbour, ++c) {
      lines.Node(m).lineHead = i;
      IDCardCharInfo& ch = z._chars[c];
      const Box b = lines.Comp(m);
      // Points into the record array; SplitAtFontChanges reads the record through it to find the
      // stroke width.
      ch._component = &cx.recs[m];
      ch._rc = ToRect(b);
      ch._height = Height(b);
      ch._width = Width(b);
      ch._w2HRatio = static_cast<float>(ch._width) / static_cast<float>(ch._height);
      // Status 2 marks a letter put together from several components, status 1 a single component
      // over 1.3 times as wide as high, which may hold several touching letters. The others keep
      // 0.
      if (lines.Node(m).isContainer && ch._w2HRatio < 3.0f) {
        ch._status = 2;
        ++z._disconnectedLettersCount;
      } else if (ch._w2HRatio > 1.3f) {
        ch._status = 1;
        CountZoneCharacter(z, ch);
      }
    }
    z._charsCount = c;
  }
  VKIP_TRY(ApplyStatistics(cx, 0));
  AdjustTops(cx);
  VKIP_TRY(MergeZones(cx));
  FilterZones(cx);
  // The nodes are released before the steps that may allocate much more. lines refers to them and
  // must not be used from here on, and the caller tests nodes before it looks for leftover
  // outlines.
  nodes.reset();
  rowIndex.reset();
  // The pieces of a split start at this index, and only they need statistics again.
  const int before = list->_outRCCount;
  VKIP_TRY(SplitAtFontChanges(cx, capacity));
  VKIP_TRY(ApplyStatistics(cx, before));
  MarkOverlaps(list);
  if (!(cx.flags & kNoOrientation)) MeasureSkew(list);
  int result = VKIP_OK;
  if (cx.flags & kUntangle) {
    result = Untangle(bitmap, list);
    if (result != VKIP_OK) {
      *untangleFailed = true;
      return result;
    }
  }
  Finish(cx, medianHeight, &result);
  return result;
}

// Whether the card lies turned by a quarter: close neighbours one above the
// other vote for turned, close neighbours side by side for upright.
bool VoteTurned(const ObjectRecord* recs, int n, int W, int H, int minSize, int* items) {
  // The items keep the order of the records, sorted by top row, which the early break below
  // depends on. Small components are left out, as dots and accents would vote for the wrong
  // direction.
  int m = 0;
  for (int i = 0; i < n; ++i)
    if ((recs[i].right - recs[i].left + 1) + (recs[i].bottom - recs[i].top + 1) >= minSize) items[m++] = i;
  // The page diagonal serves as a distance that no real neighbour reaches, so it also stands for
  // "not comparable".
  const int D = static_cast<int>(std::sqrt(static_cast<double>(W) * W + static_cast<double>(H) * H));
  long total = 0;
  for (int a = 0; a < m; ++a) {
    const ObjectRecord& A = recs[items[a]];
    const int wa = A.right - A.left + 1, ha = A.bottom - A.top + 1;
    int best = D, bestItem = kNone, bestXo = 0;
    for (int b = 0; b < m; ++b) {
      if (b == a) continue;
      const ObjectRecord& B = recs[items[b]];
      // Items lie in order of their tops: further ones only get further.
      if (b > a && B.top - A.bottom + 1 > best) break;
      const int wb = B.right - B.left + 1, hb = B.bottom - B.top + 1;
      // Positive values are shared columns, others the distance: an item ending at column 10 and
      // one starting at 15 give -6, a distance of 6. yo does the same for rows.
      const int xo = std::min(A.right, B.right) - std::max(A.left, B.left) - 1;
      const int yo = std::min(A.bottom, B.bottom) - std::max(A.top, B.top) - 1;
      int d = D;
      if (xo < 1 && yo >= 1) {
        // Items whose sizes differ by a factor of 5 or more are not taken for neighbouring
        // letters.
        if (5 * std::min(ha, hb) > std::max(ha, hb)) d = -xo;
      } else if (xo >= 1 && yo <= 0) {
        if (5 * std::min(wa, wb) > std::max(wa, wb)) d = -yo;
      } else if (xo >= 1 && yo >= 1) {
        const bool aInB = A.left >= B.left && A.top >= B.top && A.right <= B.right && A.bottom <= B.bottom;
        const bool bInA = B.left >= A.left && B.top >= A.top && B.right <= A.right && B.bottom <= A.bottom;
        // Items whose boxes cross get distance 0, which beats all others and then casts no vote;
        // one inside the other is ignored.
        d = (aInB || bInA) ? D : 0;
      }
      if (d < best) {
        best = d;
        bestItem = b;
        bestXo = xo;
      }
    }
    if (bestItem == kNone || best < 1) continue;
    const ObjectRecord& B = recs[items[bestItem]];
    if (bestXo >= 1) {
      // The neighbour must be nearer than a quarter of the larger width, taken as at least 16: for
      // widths up to 40 the distance has to be below 10.
      if (4 * best < std::max(std::max(wa, B.right - B.left + 1), 16)) --total;
    } else if (4 * best < std::max(std::max(ha, B.bottom - B.top + 1), 16)) {
      ++total;
    }
  }
  // With more than 100 items, turning takes a lead of at least 5 votes; with fewer a single vote
  // is enough. A tie means upright.
  if (m > 100 && total > -5) return false;
  return total < 0;
}

// Components into the frame turned by a quarter, sorted again by top row.
int TurnComponents(ObjectRecord* recs, int n, int bitmapHeight, int newHeight) {
  // A clockwise quarter turn: the old bottom becomes the left side and the old left the top. With
  // a bitmap height of 600, the box 10, 20, 50, 40 (left, top, right, bottom) becomes 560, 10,
  // 580, 50.
  for (int i = 0; i < n; ++i) {
    ObjectRecord& r = recs[i];
    const int l = r.left, t = r.top, rt = r.right, b = r.bottom;
    r.left = bitmapHeight - b;
    r.top = l;
    r.right = bitmapHeight - t;
    r.bottom = rt;
    std::swap(r.height, r.width);
    r.aspect = r.width != 0 ? static_cast<float>(r.height) / static_cast<float>(r.width) : 0.0f;
  }
  // The turn breaks the order by top row on which CardLines relies. A counting sort restores it
  // with one bucket per row, the tops clamped to the range, and keeps equal tops in their former
  // order.
  ScopedBlock<int> counts(VK_ALLOC_ZEROED(static_cast<size_t>(newHeight) + 1, sizeof(int)));
  ScopedBlock<ObjectRecord> sorted(VK_ALLOC(std::max(n, 1), sizeof(ObjectRecord)));
  if (!counts || !sorted) return VKIP_ERR_FAIL;
  for (int i = 0; i < n; ++i) ++counts[std::min(std::max(recs[i].top, 0), newHeight)];
  int run = 0;
  // Turns the counts into start positions: 2, 0, 3 becomes 0, 2, 2.
  for (int y = 0; y <= newHeight; ++y) {
    const int c = counts[y];
    counts[y] = run;
    run += c;
  }
  for (int i = 0; i < n; ++i) sorted[counts[std::min(std::max(recs[i].top, 0), newHeight)]++] = recs[i];
  std::memcpy(recs, sorted.get(), sizeof(ObjectRecord) * n);
  return VKIP_OK;
}

// Limits the caller's line heights by the page. With H = 600, a request for 5 to 40 becomes 8 to
// 60; on a very low page the quarter and the half of H take over.
void ClampSizes(int smallestLine, int largestLine, int H, int* smallest, int* largest) {
  *smallest = std::min(std::max(8, smallestLine), H / 4);
  const int L = std::max(largestLine, H / 10);
  *largest = L < H / 2 ? L : H / 2;
}

// The binarized copy as the collector sees it: an 8-bit grey page in the
// top-left view without a region is traced as class 1 from level 128 up
// (exchanged under a black-then-white palette), and a 1-bit page in the
// top-left view as its stored bits under entry 0 black, entry 1 white. The
// 1-bit page holds the same classes in an eighth of the bytes, so the 8-bit
// copy can be released before the collector allocates its records. 1 with
// bits left empty when the page is not such an 8-bit page; on a failure
// the caller goes on with the 8-bit copy.
int PackTracedClasses(BitmapRecord* page, vkip::WorkingBitmap& bits) {
  // Each of these conditions would change how the pixels are to be read; with any of them the
  // caller keeps using the 8-bit copy.
  if (page->bitDepth != 8 || page->channelOrder != 2 || page->viewCode != 1 || page->regionRuns != nullptr ||
      (page->stateFlags & VKB_STATE_DISPLAYWIN))
    return VKIP_OK;
  const int w = page->pixelWidth, h = page->pixelHeight;
  const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  VKIP_TRY(vkip::Muted([&] {
    return CreateImage(bits.get(), VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, w, h, 1, 1, palette, 1, nullptr, 0);
  }));
  const bool exchange = GetBitonalPaletteKind(page) == PALETTE_SENSE_BLACK_FIRST;
  const int words = vkip_trace::RowWords(w);
  const size_t rowBytes = static_cast<size_t>(w + 7) / 8;
  ScopedBlock<uint8_t> in(VK_ALLOC(static_cast<size_t>(page->rowStride) + 8, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC_ZEROED(static_cast<size_t>(bits->rowStride), 1));
  ScopedBlock<uint64_t> classes(VK_ALLOC(static_cast<size_t>(words), sizeof(uint64_t)));
  if (!in || !out || !classes) return VKIP_ERR_FAIL;
  for (int y = 0; y < h; ++y) {
    VKIP_TRY(vkip::Muted([&] { return ReadImageRow(page, in.get(), y, page->rowStride); }));
    // The tracer's own packing of grey levels, its words (first pixel in
    // the top bit) stored most significant byte first as a 1-bit row.
    vkip_trace::PackGrayLevels(in.get(), w, exchange, classes.get());
    uint8_t* o = out.get();
    for (int k = 0; k < words; ++k) {
      // The first pixel sits in the top bit, so on a little-endian machine the bytes must be
      // reversed for it to land in the first byte of the row.
      const uint64_t v = __builtin_bswap64(classes[k]);
      // The last word may reach beyond the row: with 100 pixels a row has 13 bytes, so the second
      // word contributes only 5.
      std::memcpy(o + 8 * static_cast<size_t>(k), &v, std::min<size_t>(8, rowBytes - 8 * static_cast<size_t>(k)));
    }
    // For a width of 100 the last byte holds 4 pixels and the mask is 0xF0.
    if (w & 7) o[rowBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (w & 7));  // padding bits stay clear
    VKIP_TRY(vkip::Muted([&] { return WriteImageRow(bits.get(), o, y, bits->rowStride); }));
  }
  return VKIP_OK;
}

// A copy of the card binarized as the zoning sees it.
int BinarizedCopy(BitmapRecord* bitmap, vkip::WorkingBitmap& copy) {
  // Works on a duplicate, so the caller's pixels are not binarized.
  VKIP_TRY(copy.Duplicate(bitmap));
  return vkip::Muted([&] { return V_IntModAutoDocumentBinarization(copy.get(), 0, 0, 0); });
}

int ZoneBusinessCard(BitmapRecord* bitmap, int smallestLine, int largestLine, CardZoneList* list, int* medianHeight,
                     int flags, bool* untangleFailed) {
  // Collects the components from a binarized copy, turns them if the vote says so, links them into
  // lines and has BuildZones make the zones. The working copies live in a block of their own, so
  // they are gone before the nodes are allocated.
  CardObjects comps;
  int W = 0, H = 0;
  {
    vkip::WorkingBitmap copy, bits;
    VKIP_TRY(BinarizedCopy(bitmap, copy));
    W = copy->pixelWidth;
    H = copy->pixelHeight;
    // Once the packed page exists the larger copy is dropped; if packing failed or didn't apply,
    // the collector reads the 8-bit copy.
    if (PackTracedClasses(copy.get(), bits) == VKIP_OK && bits.HasData()) copy.reset();
    else bits.reset();
    VKIP_TRY(comps.Collect(bits.HasData() ? bits.get() : copy.get()));
    // An empty card is no error: the list stays without zones.
    if (comps.count == 0 || comps.recs == nullptr) return VKIP_OK;
    if (comps.count > kThinningThreshold) {
      // The filter needs the 8-bit copy: it is made again (the same bytes)
      // once the records and the packed classes are gone.
      comps.reset();
      bits.reset();
      if (!copy.HasData()) VKIP_TRY(BinarizedCopy(bitmap, copy));
      // A maximum filter takes the brightest value around each pixel, which wipes out small dark
      // specks and thins dark strokes, and so lowers the number of components.
      VKIP_TRY(vkip::Muted([&] { return V_MaxFilterBitmap(copy.get(), 3, 0); }));
      VKIP_TRY(comps.Collect(copy.get()));
      if (comps.count == 0 || comps.recs == nullptr) return VKIP_OK;
    }
  }
  int smallest, largest;
  ClampSizes(smallestLine, largestLine, H, &smallest, &largest);
  const int n = comps.count;
  if (!(flags & kNoOrientation)) {
    // Fine scans of some size have larger letters, so the vote demands a greater width plus height
    // there before a component takes part.
    const int minSize =
        (bitmap->dpiX >= 300 && bitmap->dpiY >= 300 && std::max(W, H) > 1500) ? 25 : 12;
    ScopedBlock<int> items(VK_ALLOC(n, sizeof(int)));
    if (!items) return VKIP_ERR_FAIL;
    if (VoteTurned(comps.recs, n, W, H, minSize, items.get())) {
      // Only the components are turned, not the bitmap. The flag tells the caller that zone
      // coordinates refer to the turned frame, and makes Untangle leave the bitmap alone.
      list->_isRotated = 1;
      VKIP_TRY(TurnComponents(comps.recs, n, H, W));
      std::swap(W, H);
      // Repeated because the limits depend on the height, which has just been exchanged with the
      // width.
      ClampSizes(smallestLine, largestLine, H, &smallest, &largest);
    }
  }
  ScopedBlock<CardNode> nodes(VK_ALLOC(n, sizeof(CardNode)));
  ScopedBlock<int> rowIndex(VK_ALLOC(static_cast<size_t>(H) + 1, sizeof(int)));
  if (!nodes || !rowIndex) return VKIP_ERR_FAIL;
  CardLines lines(comps.recs, n, nodes.get(), rowIndex.get(), W, H);
  // The order is fixed: Link reads the covers, Nest the links and closed slots, BuildLines the
  // final heads, and JoinStacked and FilterLines the line boxes.
  lines.Init(largest);
  lines.FindCovers();
  lines.Link();
  lines.Nest();
  lines.BuildLines();
  lines.JoinStacked();
  lines.FilterLines(smallest, largest, flags);
  const ZoneContext cx{list, comps.recs, n, W, H, smallest, flags};
  const int r = BuildZones(lines, nodes, rowIndex, cx, bitmap, medianHeight, untangleFailed);
  // Polygons still on the nodes (a failure before they moved to zones).
  if (nodes)
    for (int i = 0; i < n; ++i)
      if (nodes[i].polygon) VK_FREE(nodes[i].polygon);
  return r;
}

}  // namespace

VKIP_API(int) V_BusinessCardZoning(BitmapRecord* bitmap, int smallestLine, int largestLine, CardZoneList* zoneList,
                                   int* medianHeight, int flags) {
  // The outputs are given empty values before any check, so the caller can read or free the list
  // even after an early error.
  if (medianHeight) *medianHeight = 0;
  if (zoneList) {
    zoneList->zones = nullptr;
    zoneList->_outRCCount = 0;
    zoneList->_needDeskew = 0;
    zoneList->_isRotated = 0;
  }
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(vkip::CheckNotNull(zoneList));
  vkip::FixHighBit(bitmap);
  {
    // The view is turned for good, because the zones are returned in coordinates of the top-left
    // view.
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }
  bool untangleFailed = false;
  const int r = ZoneBusinessCard(bitmap, smallestLine, largestLine, zoneList, medianHeight, flags, &untangleFailed);
  // A failure frees the zones and resets the outputs. The exception is a failure while moving
  // lines apart: the zones found so far stay in the list and the error code is returned along with
  // them.
  if (r != VKIP_OK && !untangleFailed) {
    FreeZoneList(zoneList);
    zoneList->_isRotated = 0;
    if (medianHeight) *medianHeight = 0;
  }
  return r;
}
