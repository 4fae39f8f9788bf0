// ID card zoning: the components of a black-and-white card are chained into
// text lines (neighbours of similar height side by side), lines are joined
// across breaks that a stacked pair of pieces or a short gap explains, the
// lines of wanted height become zones with one character per component, and
// zones are merged, split at one clear baseline jump and marked deleted
// when they do not look like text. Also the zone list's release.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_cards.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

namespace {

using vkip::ScopedBlock;

// Stands for "no component" wherever an index is stored, so test a link against it before using it
// as an index.
constexpr int kNone = -1;
// Must stay at least as large as kMaxSplits, because SplitZones writes its tails into these
// records behind the line zones without another bounds check.
constexpr int kSpareZones = 5;
constexpr int kMaxSplits = 5;

using vkip::card::Area;
using vkip::card::Box;
using vkip::card::Height;
using vkip::card::Intersect;
using vkip::card::Union;
using vkip::card::Width;

// One node per component, under the same index as its record. The neighbour links chain a line
// from left to right; the box, counts, heights and tail describe a whole line and are maintained
// on its head. A line that was absorbed has its old head marked excluded, yet that node remains a
// linked member of the joined line.
struct LineNode {
  int rightNeighbour, leftNeighbour;
  int lineHead;
  int rightGap, leftGap;
  Box lineBox;
  int memberCount;
  int minHeight, maxHeight;
  int lineTail;
  int excluded;
  int stretched;
};

// The components of one card with their line nodes and the row index.
class Lines {
 public:
  Lines(ObjectRecord* recs, int n, LineNode* nodes, int* rowIndex, int w, int h)
      : recs_(recs), n_(n), nodes_(nodes), rowIndex_(rowIndex), w_(w), h_(h) {}

  // The gaps start at the image width and minHeight at the image height, so that the first real
  // value is smaller. Components under 4 rows or 3 columns are barred from the chains, but they
  // remain in the records and can still block a gap or count as blobs.
  void Init() {
    vkip::card::BuildRowIndex(recs_, n_, h_, rowIndex_);
    for (int i = 0; i < n_; ++i) {
      LineNode& d = nodes_[i];
      d = LineNode{kNone, kNone, kNone, w_, w_, Box{0, 0, 0, 0}, 0, h_, 0, kNone, 0, 0};
      const Box b = Comp(i);
      d.excluded = (Height(b) < 4 || Width(b) < 3) ? 1 : 0;
    }
  }

  Box Comp(int i) const { return Box{recs_[i].left, recs_[i].top, recs_[i].right, recs_[i].bottom}; }
  int CompHeight(int i) const { return recs_[i].bottom - recs_[i].top + 1; }
  int64_t CompArea(int i) const { return Area(Comp(i)); }
  LineNode& Node(int i) { return nodes_[i]; }
  int Count() const { return n_; }

  // An excluded node is not a head even without a left neighbour. Setting excluded is therefore
  // enough to remove a line from the joins and from the zones.
  bool IsHead(int i) const { return nodes_[i].leftNeighbour == kNone && !nodes_[i].excluded; }
  int LineHeight(int i) const { return Height(nodes_[i].lineBox); }

  // Index range of the components whose top row lies in [a, b).
  void TopRange(int a, int b, int* lo, int* hi) const { vkip::card::TopRange(rowIndex_, h_, a, b, lo, hi); }

  // Greedy pairing: a component has at most one neighbour on either side, and a closer candidate
  // displaces a farther one. Pairs that were already visited are not tried again, so the result
  // depends on the record order.
  void Pair() {
    for (int i = 0; i < n_; ++i) {
      if (nodes_[i].excluded) continue;
      const Box bi = Comp(i);
      for (int j = i + 1; j < n_; ++j) {
        const Box bj = Comp(j);
        // Relies on the records being sorted by top row: once one starts at or below the bottom of
        // bi, so do the ones after it.
        if (bj.top >= bi.bottom) break;
        if (nodes_[j].excluded) continue;
        const int hi = Height(bi), hj = Height(bj);
        const int minH = std::min(hi, hj), maxH = std::max(hi, hj);
        const bool aligned = std::abs(bi.top - bj.top) < 3 || std::abs(bi.bottom - bj.bottom) < 3;
        // A row difference without the extra 1, so it is one less than the number of shared rows.
        // The gap below is negative when the two boxes overlap sideways.
        const int ov = std::min(bi.bottom, bj.bottom) - std::max(bi.top, bj.top);
        int gap = std::max(bi.left, bj.left) - std::min(bi.right, bj.right);
        // Matching tops or bottoms relax the limits. Heights 20 and 24 with an overlap of 17 fail
        // the first test (1700 against 1800) but pass the aligned one (1680). Their height ratio
        // passes too, 2000 against 1872.
        if (!(100 * ov >= 75 * maxH || (aligned && 100 * ov >= 70 * maxH))) continue;
        // For a smaller height of 20 the gap may be at most 25 columns, and the boxes may overlap
        // by at most 3, since 6 times -3 is still above -20.
        if (!(gap <= static_cast<int>(1.25 * minH) && 6 * gap >= -minH)) continue;
        if (!(100 * minH >= 78 * maxH || (aligned && 100 * minH >= 72 * maxH))) continue;
        // Overlapping boxes count as touching. A link with gap 0 can then no longer be displaced,
        // because a replacement must be strictly closer.
        gap = std::max(gap, 0);
        // On equal lefts the lower index i becomes the left one, which gives the links one fixed
        // direction and keeps the chains free of cycles.
        const int L = bj.left < bi.left ? j : i;
        const int R = L == i ? j : i;
        LineNode& l = nodes_[L];
        LineNode& r = nodes_[R];
        // The new pair has to beat the existing link on both sides; if it loses or ties on one of
        // them, nothing changes.
        if (l.rightNeighbour != kNone && !(l.rightGap > gap)) continue;
        if (r.leftNeighbour != kNone && !(r.leftGap > gap)) continue;
        // The displaced partner is unlinked as well, otherwise two nodes would point at the same
        // neighbour. Its gap returns to the image width so that a later candidate can win it.
        if (l.rightNeighbour != kNone) {
          LineNode& old = nodes_[l.rightNeighbour];
          old.leftNeighbour = kNone;
          old.leftGap = w_;
        }
        if (r.leftNeighbour != kNone) {
          LineNode& old = nodes_[r.leftNeighbour];
          old.rightNeighbour = kNone;
          old.rightGap = w_;
        }
        l.rightNeighbour = R;
        r.leftNeighbour = L;
        l.rightGap = gap;
        r.leftGap = gap;
      }
    }
  }

  void BuildLines() {
    // The links only run towards larger (left, index), so the walk ends.
    vkip::card::BuildLineBoxes(nodes_, recs_, n_, h_, [this](int i) { return IsHead(i); });
  }

  // The line whose head component lies further left takes the other one in
  // (m on equal lefts).
  void Absorb(int k, int m) {
    // Both arguments must be line heads with a valid tail. The absorbed chain is appended behind
    // the tail as it is, so the members are not sorted again by their left edge.
    const int a = recs_[k].left < recs_[m].left ? k : m;
    const int o = a == k ? m : k;
    LineNode& A = nodes_[a];
    LineNode& O = nodes_[o];
    A.lineBox = Union(A.lineBox, O.lineBox);
    A.minHeight = std::min(A.minHeight, O.minHeight);
    A.maxHeight = std::max(A.maxHeight, O.maxHeight);
    A.memberCount += O.memberCount;
    nodes_[A.lineTail].rightNeighbour = o;
    O.leftNeighbour = A.lineTail;
    A.lineTail = O.lineTail;
    // ForEachLinePair looks at this mark to stop when its own line k was the one absorbed.
    O.excluded = 1;
  }

  // The short line's head component is stretched over the tall line's rows
  // and the two lines become one.
  void StretchAndJoin(int k, int m, int shortLine, int tallLine) {
    // This changes the component record itself, so later area tests, the character rectangle and
    // the blob count see the stretched box. The line box has to be refreshed before Absorb, which
    // builds the union from the line boxes.
    ObjectRecord& c = recs_[shortLine];
    c.top = nodes_[tallLine].lineBox.top;
    c.bottom = nodes_[tallLine].lineBox.bottom;
    nodes_[shortLine].stretched = 1;
    nodes_[shortLine].lineBox = Comp(shortLine);
    Absorb(k, m);
  }

  // Every pair of line heads k, m where m's component starts in k's rows
  // (from ten rows above them), until k is absorbed.
  template <class F>
  void ForEachLinePair(F&& visit) {
    // The visitor may join lines while the loop runs, so the state of k and m is read again before
    // each visit. The row range is taken once, before the box of k can grow. A pair may be visited
    // twice, with the roles exchanged.
    for (int k = 0; k < n_; ++k) {
      if (!IsHead(k)) continue;
      int lo, hi;
      TopRange(std::max(nodes_[k].lineBox.top - 10, 0), nodes_[k].lineBox.bottom, &lo, &hi);
      for (int m = lo; m < hi; ++m) {
        if (nodes_[k].excluded) break;
        if (m == k || !IsHead(m)) continue;
        visit(k, m);
      }
    }
  }

  // Pass 1 or 2 of the joins across a stacked pair of pieces.
  void JoinStacked(int pass) {
    // Looks for a tall and a short line side by side where a separate piece fills the rows the
    // short one lacks. Pass 1 takes single components with strict limits; pass 2 admits longer
    // lines and looser alignment but wants a piece that fits the empty space better.
    ForEachLinePair([&](int k, int m) {
      const Box kb = nodes_[k].lineBox, mb = nodes_[m].lineBox;
      const int kH = Height(kb), mH = Height(mb);
      const int minH = std::min(kH, mH), maxH = std::max(kH, mH);
      const int tall = kH > mH ? k : m;
      const int shrt = tall == k ? m : k;
      if (pass == 1) {
        const int kc = nodes_[k].memberCount, mc = nodes_[m].memberCount;
        // One of the two lines must be a single component, and that one may not be the taller.
        if (kc != 1 && mc != 1) return;
        if ((kc == 1 && kH > mH) || (mc == 1 && mH > kH)) return;
      }
      // A line box that lies entirely within the other is no side by side neighbour; this test and
      // the next cover both directions.
      if (mb.top <= kb.top && kb.left >= mb.left && kb.right <= mb.right && kb.bottom <= mb.bottom) return;
      if (mb.top >= kb.top && mb.left >= kb.left && mb.right <= kb.right && mb.bottom <= kb.bottom) return;
      const int dt = std::abs(kb.top - mb.top), db = std::abs(kb.bottom - mb.bottom);
      const int near = pass == 1 ? 3 : 4;
      // The lines have to share their top or their bottom edge, within 3 rows in pass 1 and 4 in
      // pass 2. The short one needs at least 30 percent of the tall height and must lie almost
      // wholly within the tall one's rows.
      if (!(dt <= near || db <= near)) return;
      if (!(100 * minH >= 30 * maxH)) return;
      const int ov = std::min(kb.bottom, mb.bottom) - std::max(kb.top, mb.top);
      const int ovPercent = pass == 1 ? 95 : 90;
      if (!(100 * ov >= ovPercent * minH || minH - ov <= 2)) return;
      const int gap = std::max(kb.left, mb.left) - std::min(kb.right, mb.right);
      // Closer lines are left alone as well as distant ones: for a smaller height of 20 the gap
      // must be from 6 to 34 columns.
      if (!(gap <= 1.7 * minH && gap >= minH / 3)) return;
      const Box sb = nodes_[shrt].lineBox, tb = nodes_[tall].lineBox;
      // The probe covers the columns of the short line and the rows that only the tall one has.
      // With the tall line on rows 100 to 139 and the short one on 122 to 139, the bottoms agree
      // and the probe runs from row 100 to 122.
      Box probe = sb;
      if (db > dt) {
        probe.top = sb.bottom;
        probe.bottom = tb.bottom;
      } else {
        probe.top = tb.top;
        probe.bottom = sb.top;
      }
      const int64_t tallHeadArea = CompArea(tall);
      int plo, phi;
      if (pass == 1) {
        // The index finds components by their top row, so the search begins some rows higher to
        // catch pieces that start just above the probe.
        TopRange(std::max(probe.top - 7, 0), probe.bottom, &plo, &phi);
        int bridges = 0;
        for (int q = plo; q < phi; ++q) {
          if (q == k || q == m || nodes_[q].memberCount != 1) continue;
          Box inter;
          // Pieces of 4 rows or fewer prove nothing, and one as large as the tall line's head
          // component is no fragment. Accepted pieces are excluded so that they do not form a line
          // of their own.
          if (CompHeight(q) > 4 && Intersect(Comp(q), probe, &inter) && CompArea(q) < tallHeadArea) {
            nodes_[q].excluded = 1;
            ++bridges;
          }
        }
        // The join waits until the search is over, so that it happens once however many pieces
        // were found.
        if (bridges > 0) StretchAndJoin(k, m, shrt, tall);
      } else {
        TopRange(std::max(probe.top - 4, 0), probe.bottom, &plo, &phi);
        const int64_t probeArea = Area(probe);
        for (int q = plo; q < phi; ++q) {
          if (q == k || q == m) continue;
          const Box qb = nodes_[q].lineBox;
          if (!(std::abs(qb.top - probe.top) < 4 || std::abs(qb.bottom - probe.bottom) < 4)) continue;
          Box inter;
          if (!Intersect(qb, probe, &inter) || Height(qb) <= 4) continue;
          const int64_t qa = Area(qb);
          // Example: with a probe area of 400 and a tall head of 900, a piece of 300 with 200
          // inside the probe passes. It is smaller than the head, more than half of it lies
          // inside, and it exceeds half the probe.
          if (!(qa < tallHeadArea && 100 * Area(inter) > 50 * qa && 100 * qa > 50 * probeArea)) continue;
          nodes_[q].excluded = 1;
          StretchAndJoin(k, m, shrt, tall);
          // The loop must end here, since joining the same pair a second time would link the chain
          // back into itself.
          break;
        }
      }
    });
  }

  // Short lines joined across a gap that no component fills.
  void JoinAcrossGaps() {
    ForEachLinePair([&](int k, int m) {
      // Lines with five or more members on either side are long enough to stand alone and are not
      // joined here.
      if (nodes_[k].memberCount >= 5 || nodes_[m].memberCount >= 5) return;
      const Box kb = nodes_[k].lineBox, mb = nodes_[m].lineBox;
      const int kH = Height(kb), mH = Height(mb);
      const int minH = std::min(kH, mH), maxH = std::max(kH, mH);
      const bool aligned = std::abs(kb.top - mb.top) < 3 || std::abs(kb.bottom - mb.bottom) < 3;
      const int ov = std::min(kb.bottom, mb.bottom) - std::max(kb.top, mb.top);
      if (!(100 * ov >= 80 * maxH || (aligned && 100 * ov >= 70 * maxH))) return;
      if (!(100 * minH >= 85 * maxH || (aligned && 100 * minH >= 80 * maxH))) return;
      const int gap = std::max(kb.left, mb.left) - std::min(kb.right, mb.right);
      // The lower limit of 4 keeps the region below from turning inside out: it is inset by 2
      // columns on both sides, so a gap of 4 leaves its left and right edge on the same column.
      if (!(gap <= 1.5 * minH && gap >= 4)) return;
      const Box region{std::min(kb.right, mb.right) + 2, std::min(kb.top, mb.top),
                       std::max(kb.left, mb.left) - 2, std::max(kb.bottom, mb.bottom)};
      const int64_t regionArea = Area(region);
      int blo, bhi;
      TopRange(std::max(region.top - 7, 0), region.bottom, &blo, &bhi);
      bool blocked = false;
      for (int q = blo; q < bhi && !blocked; ++q) {
        Box inter;
        if (!Intersect(Comp(q), region, &inter)) continue;
        const int64_t qa = CompArea(q);
        // A component blocks when it is under twice the region's area, covers more than half the
        // smaller line height and lies mostly inside. With height 20 and region area 300, a 12 by
        // 18 component inside blocks; a large frame crossing the gap does not. Excluded components
        // are tested too.
        blocked = qa < 2 * regionArea && Height(inter) > minH / 2 && 2 * Area(inter) > qa;
      }
      if (!blocked) Absorb(k, m);
    });
  }

  // Runs after the joins, so that fragments of one or two components had their chance to become
  // part of a longer line. Nodes with a left neighbour are skipped, because their own line fields
  // no longer describe a line.
  void FilterLines(int smallest, int largest) {
    for (int i = 0; i < n_; ++i) {
      LineNode& d = nodes_[i];
      if (d.leftNeighbour != kNone) continue;
      const int lh = Height(d.lineBox);
      // Lines that come within two pixels of the left, top or bottom border are dropped along with
      // the short ones and those of unwanted height.
      if (d.memberCount <= 2 || lh < smallest || lh > largest || d.lineBox.left < 2 || d.lineBox.top < 2 ||
          d.lineBox.bottom > h_ - 2)
        d.excluded = 1;
    }
  }

 private:
  ObjectRecord* recs_;
  int n_;
  LineNode* nodes_;
  int* rowIndex_;
  int w_, h_;
};

// Rectangle, counts and merged letters of a zone from its characters.
void RecountZone(IDCardZoneInfo& z) {
  // The zone must have at least one character. Callers set _charsCount first, as everything here
  // is derived from it; _allBlobsCount is left to them.
  RECT r = z._chars[0]._rc;
  for (int c = 1; c < z._charsCount; ++c) {
    const RECT& q = z._chars[c]._rc;
    r.left = std::min(r.left, q.left);
    r.top = std::min(r.top, q.top);
    r.right = std::max(r.right, q.right);
    r.bottom = std::max(r.bottom, q.bottom);
  }
  z._mainRC = r;
  z._estimatedCharsNumbers_plusMerged = z._charsCount;
  z._mergedLettersCount = 0;
  z._disconnectedLettersCount = 0;
  for (int c = 0; c < z._charsCount; ++c) CountZoneCharacter(z, z._chars[c]);
}

int ZoneHeight(const IDCardZoneInfo& z) { return z._mainRC.bottom - z._mainRC.top + 1; }

// Zones that continue each other across a disconnected letter become one.
int MergeZones(IDCardZoneInfo* zones, int count) {
  // Trying every ordered pair lets a zone that has grown by one merge take in further ones. The
  // deleted flags are read again each time, because zone i itself may have gone into zone j.
  for (int i = 0; i < count; ++i) {
    for (int j = 0; j < count; ++j) {
      if (j == i || zones[i]._isDeleted || zones[j]._isDeleted) continue;
      IDCardZoneInfo& L = zones[i]._mainRC.left < zones[j]._mainRC.left ? zones[i] : zones[j];
      IDCardZoneInfo& R = &L == &zones[i] ? zones[j] : zones[i];
      if (L._charsCount == 0 || R._charsCount == 0) continue;
      // The two characters that would meet decide: one of them must carry status 2, which
      // BuildZones gives to stretched components.
      if (L._chars[L._charsCount - 1]._status != 2 && R._chars[0]._status != 2) continue;
      const int lh = ZoneHeight(L), rh = ZoneHeight(R);
      const int minH = std::min(lh, rh), maxH = std::max(lh, rh);
      const int gap = std::abs(static_cast<int>(std::max(L._mainRC.left, R._mainRC.left) -
                                                std::min(L._mainRC.right, R._mainRC.right)));
      const int ov = std::min(L._mainRC.bottom, R._mainRC.bottom) - std::max(L._mainRC.top, R._mainRC.top);
      // For heights 40 and 42 the gap must be under 20, and an overlap of 38 passes (0.90) while
      // 36 does not (0.86). As the gap is an absolute value, a small sideways overlap is accepted
      // like a small distance.
      if (!(gap < minH / 2 && static_cast<double>(ov) / maxH > 0.88)) continue;
      const int total = L._charsCount + R._charsCount;
      auto* chars = static_cast<IDCardCharInfo*>(VK_ALLOC(total, sizeof(IDCardCharInfo)));
      // Nothing has been changed at this point, so both zones still own their arrays and
      // FreeZoneList can release them.
      if (!chars) return VKIP_ERR_FAIL;
      std::memcpy(chars, L._chars, sizeof(IDCardCharInfo) * L._charsCount);
      std::memcpy(chars + L._charsCount, R._chars, sizeof(IDCardCharInfo) * R._charsCount);
      VK_FREE(L._chars);
      VK_FREE(R._chars);
      L._chars = chars;
      L._charsCount = total;
      AbsorbZoneCounts(L, R);
      // The deleted zone keeps no characters: its array went to the merge.
      R._chars = nullptr;
      R._charsCount = 0;
      R._isDeleted = 1;
    }
  }
  return VKIP_OK;
}

// A zone with exactly one baseline jump (not among its first two or last
// three characters) is cut there; the tail goes to a spare record.
int SplitZones(CardZoneList* list, int count) {
  int largest = 0;
  for (int z = 0; z < count; ++z)
    if (!list->zones[z]._isDeleted) largest = std::max(largest, list->zones[z]._charsCount);
  // Holds the jump positions. A zone of n characters has at most n - 1 of them, so the longest
  // zone sets the size.
  ScopedBlock<int> work(VK_ALLOC(std::max(largest, 1), sizeof(int)));
  if (!work) return VKIP_OK;  // the split is optional
  int added = 0;
  // The loop covers the zones that existed on entry, so a tail is not cut again.
  for (int zi = 0; zi < count && added < kMaxSplits; ++zi) {
    IDCardZoneInfo& z = list->zones[zi];
    if (z._isDeleted) continue;
    const int n = z._charsCount;
    int jumps = 0;
    for (int c = 0; c + 1 < n; ++c) {
      const RECT& a = z._chars[c]._rc;
      const RECT& b = z._chars[c + 1]._rc;
      // Taking the smaller of the two shifts ignores letters that merely differ in height: a top
      // moving by 12 with an unchanged bottom gives 0. Shifts of 15 and 12 give 12 and count,
      // provided that more than 10 columns lie between the characters.
      if (std::min(std::abs(a.top - b.top), std::abs(a.bottom - b.bottom)) > 10 && b.left - a.right > 10)
        work[jumps++] = c;
    }
    if (jumps != 1) continue;
    const int p = work[0];
    // p is the last character kept, so both parts have at least three. With n = 8 it may be 2, 3
    // or 4.
    if (!(1 < p && p < n - 3)) continue;
    IDCardZoneInfo& tail = list->zones[count + added];
    const int tailCount = n - 1 - p;
    tail._chars = static_cast<IDCardCharInfo*>(VK_ALLOC(tailCount, sizeof(IDCardCharInfo)));
    if (!tail._chars) return VKIP_ERR_FAIL;
    std::memcpy(tail._chars, z._chars + p + 1, sizeof(IDCardCharInfo) * tailCount);
    tail._charsCount = tailCount;
    // The array keeps its allocated size and just the count shrinks; this must come before
    // RecountZone reads it.
    z._charsCount = p + 1;
    RecountZone(z);
    RecountZone(tail);
    // The blobs are not counted again but shared out evenly, rounding down: 9 becomes 4 for both
    // parts.
    z._allBlobsCount /= 2;
    tail._allBlobsCount = z._allBlobsCount;
    ++added;
    // Updated with each split so that FreeZoneList also reaches the finished tails if a later
    // allocation fails.
    list->_outRCCount = count + added;
  }
  return VKIP_OK;
}

// Lines to zones, then blob counts, merges, splits and the final flags.
int BuildZones(Lines& lines, const ObjectRecord* recs, CardZoneList* list) {
  const int n = lines.Count();
  int heads = 0;
  for (int i = 0; i < n; ++i) heads += lines.IsHead(i) ? 1 : 0;
  if (heads == 0) return VKIP_OK;
  list->zones = static_cast<IDCardZoneInfo*>(VK_ALLOC_ZEROED(heads + kSpareZones, sizeof(IDCardZoneInfo)));
  if (!list->zones) return VKIP_ERR_FAIL;
  // Set before the character arrays exist. The records are zeroed, so after a failure FreeZoneList
  // finds either an array or null in each of them.
  list->_outRCCount = heads;
  int zi = 0;
  for (int i = 0; i < n; ++i) {
    if (!lines.IsHead(i)) continue;
    LineNode& head = lines.Node(i);
    IDCardZoneInfo& z = list->zones[zi++];
    z._mainRC = RECT{head.lineBox.left, head.lineBox.top, head.lineBox.right, head.lineBox.bottom};
    z._charsCount = head.memberCount;
    z._estimatedCharsNumbers_plusMerged = head.memberCount;
    z._chars = static_cast<IDCardCharInfo*>(VK_ALLOC_ZEROED(head.memberCount, sizeof(IDCardCharInfo)));
    if (!z._chars) return VKIP_ERR_FAIL;
    int c = 0;
    // The walk ends at the chain's end or at the array's capacity, whichever comes first, and the
    // count reached is stored afterwards.
    for (int m = i; m != kNone && c < head.memberCount; m = lines.Node(m).rightNeighbour, ++c) {
      lines.Node(m).lineHead = i;
      IDCardCharInfo& ch = z._chars[c];
      const Box b = lines.Comp(m);
      ch._rc = RECT{b.left, b.top, b.right, b.bottom};
      ch._height = Height(b);
      ch._width = Width(b);
      ch._w2HRatio = static_cast<float>(ch._width) / static_cast<float>(ch._height);
      // Width is tested first, so a stretched component wider than high gets status 1 and cannot
      // start a merge. A ratio of exactly 1 is not wide.
      if (ch._w2HRatio > 1.0f)
        ch._status = 1;
      else if (lines.Node(m).stretched)
        ch._status = 2;
      CountZoneCharacter(z, ch);
    }
    z._charsCount = c;
  }
  // Counts every component lying wholly inside the zone, including the specks that were kept out
  // of the chains.
  for (int z = 0; z < heads; ++z) {
    IDCardZoneInfo& zone = list->zones[z];
    for (int i = 0; i < n; ++i) {
      const ObjectRecord& r = recs[i];
      if (r.left >= zone._mainRC.left && r.top >= zone._mainRC.top && r.right <= zone._mainRC.right &&
          r.bottom <= zone._mainRC.bottom)
        ++zone._allBlobsCount;
    }
  }
  VKIP_TRY(MergeZones(list->zones, heads));
  VKIP_TRY(SplitZones(list, heads));
  // The loop runs over the tails as well. Zones are flagged, not removed, so readers of the list
  // must check _isDeleted. The minimum height of 15 applies even where a smaller line height was
  // requested.
  for (int z = 0; z < list->_outRCCount; ++z) {
    IDCardZoneInfo& zone = list->zones[z];
    if (zone._estimatedCharsNumbers_plusMerged < 3 || ZoneHeight(zone) < 15 || zone._disconnectedLettersCount > 4)
      zone._isDeleted = 1;
  }
  return VKIP_OK;
}

// The largest component in the upper left of the card, reported when its
// size and shape are those of a photo.
RECT UpperLeftBox(const ObjectRecord* recs, int n, int w, int h) {
  int best = kNone;
  int64_t bestArea = 0;
  for (int i = 0; i < n; ++i) {
    const ObjectRecord& r = recs[i];
    // On a card of 1000 by 600 the candidate must lie within columns 10 to 333 and rows 6 to 240.
    if (r.left < w / 100 || r.right > w / 3 || r.top < h / 100 || r.bottom > static_cast<int>(0.4 * h)) continue;
    const int64_t a = static_cast<int64_t>(r.right - r.left + 1) * (r.bottom - r.top + 1);
    if (best == kNone || a > bestArea) {
      best = i;
      bestArea = a;
    }
  }
  RECT box{0, 0, 0, 0};
  if (best == kNone) return box;
  const ObjectRecord& r = recs[best];
  const double page = static_cast<double>(w) * h;
  const double ratio = static_cast<double>(r.right - r.left + 1) / (r.bottom - r.top + 1);
  // The largest candidate alone is judged, with no second choice if it fails. At 1000 by 600 its
  // area must lie between 12000 and 39000, with a width of 1.25 to 2 times the height. Otherwise
  // the rectangle is all zero.
  if (0.02 * page < bestArea && bestArea < 0.065 * page && 1.25 < ratio && ratio < 2.0)
    box = RECT{r.left, r.top, r.right, r.bottom};
  return box;
}

int ZoneCard(BitmapRecord* bitmap, int smallest, int largest, int boxSwitch, CardZoneList* list, RECT* boxRect) {
  vkip::WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  ObjectRecord* recs = nullptr;
  int n = 0, pixels = 0, tooMany = 0;
  const int rc = vkip::Muted([&] {
    return CollectObjectRecords(copy.get(), &recs, &n, nullptr, nullptr, 0, &pixels, 0, &tooMany,
                                kObjectFilterNone, nullptr, nullptr, 0, 0, 0);
  });
  // Takes over the records before the result is checked, so that they are released on failure too.
  ScopedBlock<ObjectRecord> holdRecs(recs);
  if (rc != VKIP_OK) return rc;
  copy.reset();
  if (n == 0 || recs == nullptr) return VKIP_OK;
  const int w = bitmap->pixelWidth, h = bitmap->pixelHeight;
  ScopedBlock<LineNode> nodes(VK_ALLOC(n, sizeof(LineNode)));
  ScopedBlock<int> rowIndex(VK_ALLOC(static_cast<size_t>(h) + 1, sizeof(int)));
  if (!nodes || !rowIndex) return VKIP_ERR_FAIL;
  Lines lines(recs, n, nodes.get(), rowIndex.get(), w, h);
  lines.Init();
  // Has to come before the joins, which stretch component records and would change the sizes
  // measured here. boxRect is not written when the switch is off or the card has no components.
  if (boxSwitch == 1 && boxRect) *boxRect = UpperLeftBox(recs, n, w, h);
  lines.Pair();
  lines.BuildLines();
  lines.JoinStacked(1);
  lines.JoinStacked(2);
  lines.JoinAcrossGaps();
  lines.FilterLines(smallest, largest);
  return BuildZones(lines, recs, list);
}

}  // namespace

// Leaves an empty list, so a second call does nothing. The return value is that of freeing the
// zone array, or 0 if there was none.
int FreeZoneList(CardZoneList* zoneList) {
  if (!zoneList) return 0;
  IDCardZoneInfo* zones = zoneList->zones;
  if (zones) {
    for (int z = 0; z < zoneList->_outRCCount; ++z) {
      if (zones[z]._chars) VK_FREE(zones[z]._chars);
      if (zones[z]._polygonPoints) VK_FREE(zones[z]._polygonPoints);
      zones[z]._chars = nullptr;
      zones[z]._polygonPoints = nullptr;
      zones[z]._polygonPointSCount = 0;
    }
  }
  zoneList->_outRCCount = 0;
  if (!zones) return 0;
  zoneList->zones = nullptr;
  return VK_FREE(zones);
}

VKIP_API(int) V_IDCardZoning(BitmapRecord* bitmap, int smallestLine, int largestLine, int boxSwitch,
                             int reservedSwitch, CardZoneList* zoneList, RECT* boxRect) {
  (void)reservedSwitch;
  VKIP_TRY(vkip::CheckNotNull(zoneList));
  // The list is emptied before the other checks, so an early error returns no stale zones. Earlier
  // contents are overwritten, not released; a list in use must go through FreeZoneList first.
  zoneList->zones = nullptr;
  zoneList->_outRCCount = 0;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  {
    vkip::ExportFrame view;
    VKIP_TRY(view.TurnToTopLeftAndKeep(bitmap));
  }
  const int h = bitmap->pixelHeight;
  // With 600 rows the smallest height is held between 8 and 100 and the largest between 50 and
  // 150, so a request of 30 for the largest becomes 50. On a very low image h / 6 wins over the
  // minimum of 8.
  const int smallest = std::min(std::max(8, smallestLine), h / 6);
  const int wantedLargest = std::max(largestLine, h / 12);
  const int largest = wantedLargest < h / 4 ? wantedLargest : h / 4;
  VKIP_TRY(vkip::CheckDepth(bitmap, {8}, VKIP_ERR_PARAM));
  const int r = ZoneCard(bitmap, smallest, largest, boxSwitch, zoneList, boxRect);
  // A failure can leave some zones filled; they are released here so that the caller receives an
  // empty list.
  if (r != VKIP_OK) FreeZoneList(zoneList);
  return r;
}
