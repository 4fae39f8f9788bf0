// Machine-readable zone of passports, visas and identity cards: components
// of a binarized copy are linked side by side into text lines, lines of
// many even, evenly spaced characters are kept, two of them are paired and
// the pair's box, padded, is the zone. The search runs on the page and on
// its transposed geometry, first after the document binarizer and, when
// that finds nothing, after the zone binarizer.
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

// Lines that qualify after the first 30 are ignored.
constexpr int kMaxCandidates = 30;

// Working values of one object during one pass; links are object indices.
struct Link {
  // Both are -1 while there is no neighbour on that side.
  int right, left;
  float ratio;  // link height ratio; for a line head the sum over the line
  int nearest;
  int nearestDistance;
  // Zero until the object heads a line, then the number of characters in that line, the head
  // included.
  int members;  // -1 once absorbed into another line
  int last;
  int mismatches;
  RECT box;
};

void ResetLinks(Link* links, int n) {
  for (int i = 0; i < n; ++i) {
    links[i] = Link{-1, -1, 0.0f, -1, INT_MAX, 0, -1, 0, RECT{0, 0, 0, 0}};
  }
}

inline int Height(const CornerBox& b) { return b.bottom - b.top + 1; }
inline int Width(const CornerBox& b) { return b.right - b.left + 1; }

// Windows semantics on the inclusive boxes taken as they stand.
inline bool BoxesIntersect(const CornerBox& a, const CornerBox& b) {
  // The comparison is strict, so boxes that merely share an edge column do not intersect and can
  // still be linked.
  return std::max(a.left, b.left) < std::min(a.right, b.right) &&
         std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// Width and height belong to the geometry being searched and are swapped for the turned page,
// while the pointers stay the same for both runs.
struct Pass {
  const CornerBox* boxes;
  Link* links;
  int count;
  const CornerIndex* index;
  int width, height;
  int* gaps;
  int gapCapacity;
};

// Offers object bi as the right neighbour of ai. It first updates the nearest object of similar
// size, whether or not a link follows, and then links the two if size and distance fit and no
// closer neighbour is in place.
void LinkMrzNeighbour(Pass& p, int ai, int bi) {
  const CornerBox &A = p.boxes[ai], &B = p.boxes[bi];
  Link &a = p.links[ai], &b = p.links[bi];
  if (BoxesIntersect(A, B)) return;
  // Measured from the left edge of A to the right edge of B, so it spans both characters and the
  // gap between them.
  const int dx = B.right - A.left;
  if (dx < 1) return;
  const int ha = Height(A), hb = Height(B), wa = Width(A), wb = Width(B);
  const int hl = std::max(ha, hb), hs = std::min(ha, hb);
  const float q = static_cast<float>(hs) / static_cast<float>(hl);
  const float rw = static_cast<float>(std::min(wa, wb)) / static_cast<float>(std::max(wa, wb));
  if (dx < a.nearestDistance) {
    const bool crossed = (wa > wb && ha < hb) || (wb > wa && hb < ha);
    if ((q > 0.5f && rw > 0.5f) || (q > 0.5f && q < 0.75f && rw > 0.25f && rw < 0.5f && crossed) ||
        (q > 0.8f && hl - hs < 4)) {
      a.nearest = bi;
      a.nearestDistance = dx;
    }
  }
  // For two characters 20 pixels high the span may reach 50: boxes at 0 to 13 and 20 to 33 span 33
  // and pass.
  if (dx > static_cast<int>(2.5f * static_cast<float>(hs))) return;
  // Heights 15 and 20 give 0.75 and differ by 5, so they pass only if B is the nearest similar
  // object found for A so far.
  const bool heightOk = q > 0.8f || hl - hs <= 3 || (q > 0.7f && a.nearestDistance == dx);
  if (!heightOk || !(rw > 0.6f || hl - hs < 4)) return;
  if (a.right >= 0) {
    const CornerBox& C = p.boxes[a.right];
    // The present neighbour C stays unless B starts further left. This also ends a repeated offer
    // of an object that is already linked.
    if (C.left - A.right <= B.left - A.right) return;
    p.links[a.right].left = -1;
    // A line head has no link to its left, so a ratio left here would be added to the sum of the
    // line that C now starts.
    p.links[a.right].ratio = 0.0f;
  }
  if (b.left >= 0) {
    const CornerBox& D = p.boxes[b.left];
    // B keeps its left neighbour D unless A ends closer to B.
    if (B.left - D.right <= B.left - A.right) return;
    p.links[b.left].right = -1;
  }
  a.right = bi;
  b.left = ai;
  b.ratio = q;
}

// Skips the top 5 percent of the rows, at most 10: a height of 100 starts at row 5, a height of
// 200 or more at row 10.
inline int FirstRow(int height) {
  return static_cast<int>(std::min(10.0, 0.05 * static_cast<double>(height)));
}

// Calls f(object) for every object of rows firstRow..H - 2 and columns
// 0..W - 2, rows top to bottom, columns left to right.
template <class F>
void ForEachCell(const Pass& p, F&& f) {
  for (int y = FirstRow(p.height); y <= p.height - 2; ++y) {
    int first = 0;
    const int n = p.index->Span(y, 0, p.width - 1, &first);
    for (int k = 0; k < n; ++k) f(p.index->Object(first + k), y);
  }
}

// Works in two passes. The first offers each object the ones to its right and so builds the links;
// the second walks the links and folds each chain into its leftmost object, which then carries the
// count, the ratio sum and the last index. The second pass needs all links to be final.
void LinkMrzCharacters(Pass& p) {
  ForEachCell(p, [&](int ai, int y) {
    const CornerBox& A = p.boxes[ai];
    const int h = Height(A);
    const int x0 = std::max(A.right - 2, 0);
    const int x1 = std::min(A.right + static_cast<int>(1.6 * h), p.width - 1);
    auto offerRow = [&](int row) {
      int first = 0;
      const int n = p.index->Span(row, x0, x1, &first);
      for (int k = 0; k < n; ++k) LinkMrzNeighbour(p, ai, p.index->Object(first + k));
    };
    offerRow(y);
    // An object 20 pixels high looks 32 columns past its right edge and up to 12 rows above and
    // below, nearer rows first. At the page edge the same row is offered again, which does no
    // harm.
    const int reach = static_cast<int>(0.65 * h);
    for (int d = 1; d < reach; ++d) {
      offerRow(std::max(y - d, 0));
      offerRow(std::min(y + d, p.height - 1));
    }
  });
  // Objects come in row order, so a middle character may be visited before the real head. In a
  // chain A, B, C with B highest, B first counts C and itself as 2; A later takes over those 2,
  // adds itself and ends at 3 with C as last.
  ForEachCell(p, [&](int ri, int) {
    Link& r = p.links[ri];
    if (r.members == -1) return;
    int y = r.right;
    // Links may in theory close a loop; no walk takes more steps than there
    // are objects.
    for (int steps = 0; y >= 0 && y != ri && steps < p.count; ++steps) {
      Link& m = p.links[y];
      if (m.members == 0) {
        r.members += 1;
        r.ratio += m.ratio;
        r.last = y;
        m.members = -1;
        y = m.right;
      } else if (m.members > 0) {
        // This object already heads a part line, so its totals are taken over at once and the walk
        // goes on behind its last character.
        r.members += m.members;
        r.ratio += m.ratio;
        r.last = m.last;
        m.members = -1;
        y = m.last >= 0 ? p.links[m.last].right : -1;
      } else {
        break;
      }
    }
    // Adds the head itself. An object with no right neighbour stays at zero and can still be
    // absorbed.
    if (r.right >= 0) r.members += 1;
  });
}

// Distance to the closest of the three counts: 41 gives 3, 40 gives 4. A limit below 7 therefore
// admits 30 to 56 characters.
inline int CountDistance(int c) { return std::min({std::abs(c - 44), std::abs(c - 36), std::abs(c - 50)}); }

// Accepts two lines that are close vertically and overlap well horizontally, and writes their
// common box. On failure the output is not touched.
bool PairMrzLines(const Pass& p, int pi, int qi, RECT* out) {
  const Link &P = p.links[pi], &Q = p.links[qi];
  const Link& U = Q.box.top < P.box.top ? Q : P;
  const Link& L = &U == &P ? Q : P;
  const int hL = L.box.bottom - L.box.top;
  // The gap is measured against the lower line: with top 100 and bottom 120 it may be up to 41
  // pixels.
  if (std::max(L.box.top - U.box.bottom, 0) >= 2 * hL + 2) return false;
  const int ov = std::min(L.box.right, U.box.right) - std::max(L.box.left, U.box.left);
  const float rU = static_cast<float>(ov) / static_cast<float>(U.box.right - U.box.left + 1);
  const float rL = static_cast<float>(ov) / static_cast<float>(L.box.right - L.box.left + 1);
  const float small = std::min(rU, rL), large = std::max(rU, rL);
  // Either both lines overlap almost fully, or the shorter one lies practically inside the longer
  // and still covers over 35 percent of it.
  if (!(small > 0.35f) || !(small > 0.9f || large > 0.98f)) return false;
  // When one line is much longer, only its count is tested, because the shorter may be just a
  // fragment with characters lost. Lines of similar width must both pass.
  if (rL < 0.9f) {
    if (CountDistance(L.members) >= 7) return false;
  } else if (rU < 0.9f) {
    if (CountDistance(U.members) >= 7) return false;
  } else if (CountDistance(L.members) >= 7 || CountDistance(U.members) >= 7) {
    return false;
  }
  out->left = std::min(P.box.left, Q.box.left);
  out->top = std::min(P.box.top, Q.box.top);
  out->right = std::max(P.box.right, Q.box.right);
  out->bottom = std::max(P.box.bottom, Q.box.bottom);
  return true;
}

inline RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

// Measures each line, keeps the candidates, and reduces them to one zone by their number. The zone
// stays all zero when nothing fits. Needs the totals LinkMrzCharacters leaves in the line heads.
void SelectMrzLines(Pass& p, RECT* zone, int mode, const RECT& search) {
  int candidates[kMaxCandidates];
  int k = 0;
  ForEachCell(p, [&](int ri, int) {
    Link& r = p.links[ri];
    // Passes over absorbed objects and single ones, so only line heads are measured.
    if (r.members <= 1 || r.last < 0) return;
    r.mismatches = 0;
    int heightSum = 0, n = 0;
    int m = ri;
    for (int steps = 0; m >= 0 && steps < p.count; ++steps) {
      const Link& lm = p.links[m];
      heightSum += Height(p.boxes[m]);
      if (lm.nearest >= 0 && lm.right >= 0 && lm.nearest != lm.right) ++r.mismatches;
      // Stops before the gap is stored, so n gaps belong to n + 1 characters, as the mean height
      // below assumes.
      if (m == r.last) break;
      if (lm.right >= 0 && n < p.gapCapacity) p.gaps[n++] = std::abs(p.boxes[lm.right].left - p.boxes[m].right);
      m = lm.right;
    }
    float g = 0.0f;
    if (r.members > 19 && n > 18) {
      std::sort(p.gaps, p.gaps + n);
      const int meanHeight = heightSum / (n + 1);
      // The median gap relative to the mean height: a gap of 6 at height 20 gives 0.3 and passes
      // the 0.23 limit, a gap of 4 gives 0.2 and fails. Shorter lines keep zero and fail too.
      if (meanHeight > 0) g = static_cast<float>(p.gaps[n / 2]) / static_cast<float>(meanHeight);
    }
    const CornerBox &R = p.boxes[ri], &T = p.boxes[r.last];
    r.box = RECT{R.left, std::min(R.top, T.top), T.right, std::max(R.bottom, T.bottom)};
    // The sum holds one ratio per link but is divided by the characters, so 20 characters of equal
    // height reach 19 / 20 = 0.95, not 1.
    if (r.ratio / static_cast<float>(r.members) > 0.87f && r.members >= 20 && r.members <= 53 &&
        r.mismatches < 4 && k < kMaxCandidates && g > 0.23f) {
      candidates[k++] = ri;
    }
  });

  *zone = RECT{0, 0, 0, 0};
  RECT z{0, 0, 0, 0};
  bool found = false;
  if (k == 1) {
    // A single line is accepted only in the second attempt. In mode 0 the zone stays empty, which
    // makes DetectMrz try the other binarizer.
    if (mode == 1 && CountDistance(p.links[candidates[0]].members) < 4) {
      z = p.links[candidates[0]].box;
      found = true;
    }
  } else if (k == 2) {
    found = PairMrzLines(p, candidates[0], candidates[1], &z);
  } else if (k >= 3) {
    for (int i = 1; i < k; ++i)  // stable exchange sort by the head's top
      for (int j = i; j > 0 && p.boxes[candidates[j]].top < p.boxes[candidates[j - 1]].top; --j)
        std::swap(candidates[j], candidates[j - 1]);
    // Drops lines that stand apart from both neighbours, and starts over after each removal
    // because the gaps have changed. With heads 20 high at tops 100, 130 and 400, the third is 251
    // pixels from the second, over the limit of 40, and goes.
    for (bool removed = true; removed && k > 0;) {
      removed = false;
      for (int i = 0; i < k; ++i) {
        const CornerBox& c = p.boxes[candidates[i]];
        int gap = INT_MAX;
        if (i > 0) gap = std::min(gap, c.top - p.boxes[candidates[i - 1]].bottom);
        if (i + 1 < k) gap = std::min(gap, p.boxes[candidates[i + 1]].top - c.bottom);
        if (gap != INT_MAX && gap > 2 * Height(c)) {
          std::memmove(candidates + i, candidates + i + 1, sizeof(int) * static_cast<size_t>(k - i - 1));
          --k;
          removed = true;
          break;
        }
      }
    }
    // Fewer than two left after the outliers: no pair, no zone.
    if (k == 3) {
      RECT a{}, b{};
      const bool fa = PairMrzLines(p, candidates[0], candidates[1], &a);
      const bool fb = PairMrzLines(p, candidates[1], candidates[2], &b);
      // When both neighbouring pairs hold, the zone covers all three lines.
      if (fa && fb) z = Union(a, b);
      else if (fa) z = a;
      else if (fb) z = b;
      found = fa || fb;
    } else if (k >= 2) {
      found = PairMrzLines(p, candidates[0], candidates[1], &z);
    }
  }
  if (!found) return;
  RECT cut{};
  // The unpadded zone must lie wholly inside the search rectangle; a partial overlap is rejected.
  if (!IntersectRect(&cut, &z, &search) || !EqualRect(&cut, &z)) return;
  if (z.bottom - z.top <= 10) return;
  const int h = z.bottom - z.top + 1;
  // A zone 60 pixels high grows by 15 at each side and 12 above and below. The lower limit of 5
  // keeps left from being zero, which callers rely on to tell a found zone from an empty one.
  zone->left = std::max(z.left - h / 4, 5);
  zone->right = std::min(z.right + h / 4, p.width - 5);
  zone->top = std::max(z.top - h / 5, 0);
  zone->bottom = std::min(z.bottom + h / 5, p.height - 1);
}

// Converts and binarizes the copy in place, so each attempt needs a fresh one. Finding nothing is
// a success with an all-zero zone.
int FindMrzLines(BitmapRecord* copy, RECT* zone, int mode, const RECT& search) {
  *zone = RECT{0, 0, 0, 0};
  if (!(copy->bitDepth == 8 && IsGrayImage(copy)))
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(copy, 8); }));
  const int W = copy->pixelWidth, H = copy->pixelHeight;
  if (mode == 0) {
    // The product is taken in 64 bits so that a very large page cannot overflow it.
    const int tiles = static_cast<int64_t>(W) * H >= 1500000 ? 30 : 50;
    VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(copy, tiles, 0, 0); }));
  } else {
    RECT whole{0, 0, W, H};
    VKIP_TRY(vkip::Muted([&] { return V_BinarizeZones(copy, &whole, 1, 0); }));
  }
  ObjectRecord* records = nullptr;
  int count = 0, tooMany = 0;
  const int collected = vkip::Muted([&] {
    return CollectObjectRecords(copy, &records, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany, 0, nullptr,
                                nullptr, 0, 0, 0);
  });
  // Takes ownership before the result is checked, so records handed out by a failed call are
  // released as well.
  ScopedBlock<ObjectRecord> hold(records);
  VKIP_TRY(collected);
  if (count <= 0) return VKIP_OK;
  const int M = std::max(W, H);
  // Sized for the longer page side, since the same buffer serves the upright and the turned
  // search.
  ScopedBlock<int> gaps(VK_ALLOC(static_cast<size_t>(M), sizeof(int)));
  ScopedBlock<CornerBox> boxes(VK_ALLOC(static_cast<size_t>(count), sizeof(CornerBox)));
  ScopedBlock<Link> links(VK_ALLOC(static_cast<size_t>(count), sizeof(Link)));
  if (!gaps || !boxes || !links) return VKIP_ERR_FAIL;
  for (int i = 0; i < count; ++i)
    boxes[i] = CornerBox{records[i].left, records[i].top, records[i].right, records[i].bottom, records[i].pixelCount};
  hold.reset();

  CornerIndex index;
  Pass p{boxes.get(), links.get(), count, &index, W, H, gaps.get(), M};
  ResetLinks(links.get(), count);
  VKIP_TRY(index.Build(boxes.get(), count, W, H));
  LinkMrzCharacters(p);
  SelectMrzLines(p, zone, mode, search);
  if (zone->left != 0 || zone->right != 0) return VKIP_OK;

  // Zones that run vertically: the page seen turned, (x, y) -> (H - y, x).
  for (int i = 0; i < count; ++i) {
    const CornerBox b = boxes[i];
    // With H = 1000, a box from top 200 to bottom 220 gets left 780 and right 800, so left stays
    // below right.
    boxes[i] = CornerBox{H - b.bottom, b.left, H - b.top, b.right, b.pixelCount};
  }
  const RECT turned{H - search.bottom, search.left, H - search.top, search.right};
  // Links from the upright search would block or distort the new ones, and the index still
  // describes the old positions, so both are rebuilt.
  ResetLinks(links.get(), count);
  VKIP_TRY(index.Build(boxes.get(), count, H, W));
  p.width = H;
  p.height = W;
  RECT t{0, 0, 0, 0};
  LinkMrzCharacters(p);
  SelectMrzLines(p, &t, mode, turned);
  // Reverses the turn: with H = 1000, left 780 and right 800 become top 200 and bottom 220 again.
  if (t.left != 0 || t.right != 0) *zone = RECT{t.top, H - t.right, t.bottom, H - t.left};
  return VKIP_OK;
}

// Counts left- and right-pointing chevrons in the zone cut from the
// binarized copy: the filler points left in an upright zone.
int DecideAngle(BitmapRecord* binarized, const RECT& zone, int32_t* angle) {
  WorkingBitmap cut;
  VKIP_TRY(vkip::Muted([&] {
    return CropImageCopy(cut.get(), binarized, VKIP_BITMAP_RECORD_SIZE, zone.left, zone.top,
                         zone.right - zone.left, zone.bottom - zone.top);
  }));
  int result = 0;
  // Text in a zone taller than wide runs vertically, so the cut is turned before the chevrons are
  // measured and the 90 degrees are noted.
  if (cut->pixelWidth < cut->pixelHeight) {
    VKIP_TRY(vkip::Muted([&] { return RotateImageQuarter(cut.get(), 1, 0, 0); }));
    result = 90;
  }
  ObjectRecord* records = nullptr;
  int count = 0, tooMany = 0;
  const int collected = vkip::Muted([&] {
    return CollectObjectRecords(cut.get(), &records, &count, nullptr, nullptr, 0, nullptr, 0, &tooMany, 0,
                                nullptr, nullptr, 0, 0, 1);
  });
  ScopedBlock<ObjectRecord> hold(records);
  VKIP_TRY(collected);
  int rightPointing = 0, leftPointing = 0;
  for (int i = 0; i < count; ++i) {
    const ObjectRecord& o = records[i];
    if (o.height <= 10) continue;
    const float l = static_cast<float>(o.chevronLeft), r = static_cast<float>(o.chevronRight);
    // One score must be under a quarter of the other: 40 against 8 counts, 40 against 12 counts
    // for neither side. The zero test comes first and guards the division.
    if (o.chevronLeft != 0 && r / l < 0.25f) ++rightPointing;
    if (o.chevronRight != 0 && l / r < 0.25f) ++leftPointing;
  }
  // Yields 0, 90, 180 or 270. A tie, including no chevrons at all, adds nothing.
  if (rightPointing > leftPointing) result += 180;
  *angle = result;
  return VKIP_OK;
}

}  // namespace

// Shared by the three exported functions. The caller's bitmap may be reoriented or converted to
// gray here, and the zone is given in the coordinates of the bitmap as it then stands.
int DetectMrz(BitmapRecord* bitmap, RECT* zone, RECT search, int32_t* angle) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  VKIP_TRY(vkip::CheckNotNull(zone));
  vkip::FixHighBit(bitmap);
  if (bitmap->viewCode != 1) {
    // The search rectangle is given in the displayed picture: it rides
    // along as a region while the stored rows are rewritten.
    VKIP_TRY(SetImageRegionRect(bitmap, nullptr, &search, VKP_COMBINE_SET));
    int r = vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, bitmap->recordSize, 1); });
    if (r == VKIP_OK) r = ImageRegionBox(bitmap, 0, &search);
    // Cleared before the error is returned, so the helper region does not stay on the caller's
    // bitmap.
    ClearImageRegion(bitmap);
    VKIP_TRY(r);
  }
  if (bitmap->bitDepth != 8 && bitmap->bitDepth != 24 && bitmap->bitDepth != 32)
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(bitmap, 8); }));

  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  ClearImageRegion(copy.get());
  RECT found{0, 0, 0, 0};
  VKIP_TRY(FindMrzLines(copy.get(), &found, 0, search));
  if (found.left == 0 && found.right == 0) {
    // The first attempt has binarized the copy, so the second starts again from the unbinarized
    // bitmap.
    VKIP_TRY(copy.Duplicate(bitmap));
    ClearImageRegion(copy.get());
    VKIP_TRY(FindMrzLines(copy.get(), &found, 1, search));
  }
  *zone = found;
  // The copy now holds the binarized page of the attempt that found the zone, which is what the
  // chevron count needs. Without a zone the caller's angle is not written.
  if (found.left != found.right && angle != nullptr) VKIP_TRY(DecideAngle(copy.get(), found, angle));
  return VKIP_OK;
}

VKIP_API(int) V_MRZDetection(BitmapRecord* bitmap, RECT search, RECT* zone) {
  return DetectMrz(bitmap, zone, search, nullptr);
}

VKIP_API(int) V_MRZDetection2(BitmapRecord* bitmap, const RECT* search, RECT* zone) {
  // Checked here because the rectangle is dereferenced before DetectMrz makes its own checks.
  VKIP_TRY(vkip::CheckNotNull(search));
  return DetectMrz(bitmap, zone, *search, nullptr);
}

// Reads the search area from the record and writes the zone and angle back into it. After a search
// without a result the zone is all zero and the angle keeps its old value.
VKIP_API(int) V_MRZDetectionExt(BitmapRecord* bitmap, MrzDetectionRecord* record, int reserved) {
  VKIP_TRY(vkip::CheckReserved(static_cast<uint32_t>(reserved)));
  VKIP_TRY(vkip::CheckNotNull(record));
  return DetectMrz(bitmap, &record->rcMRZZone, record->rcROI, &record->nOrientationAngle);
}
