// QR finder and alignment patterns measured from the components of a small
// window: a finder is a dark core inside a light ring inside a dark ring, an
// alignment pattern a light ring of about a finder core's size with a dark
// centre.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_imagerects.h"
#include "vkipcore_qrdeskew.h"

namespace {

// a strictly inside b.
inline bool StrictlyInside(const int32_t a[4], const ObjectRecord& b) {
  // Touching edges do not count, so a box is not inside itself or inside one that shares a side
  // with it.
  return a[0] > b.left && a[1] > b.top && a[2] < b.right && a[3] < b.bottom;
}

// The component lists of one tracing, freed at the end of the scope.
struct WindowLists {
  ObjectRecord* ink = nullptr;
  ObjectRecord* holes = nullptr;
  int inkCount = 0, holeCount = 0;
  uint8_t* rowProfile = nullptr;
  uint8_t* columnProfile = nullptr;
  // The tracer leaves every pointer null when it returns early, so null blocks are skipped here.
  ~WindowLists() {
    for (void* p : {static_cast<void*>(ink), static_cast<void*>(holes), static_cast<void*>(rowProfile),
                    static_cast<void*>(columnProfile)})
      if (p) VK_FREE(p);
  }
};

}  // namespace

// Traces the window row by row into one chain of component records, then splits the chain into an
// ink array and a hole array. The counts and arrays stay zero and null unless VKIP_OK is returned;
// an empty window and a window without components both return 0. On success the caller owns the
// arrays and profiles and frees them with VK_FREE, as WindowLists does.
int TraceWindowComponents(BitmapRecord* bitmap, ObjectRecord** ink, ObjectRecord** holes, int* inkCount,
                          int* holeCount, uint8_t** rowProfile, uint8_t** columnProfile, int profileX, int profileY,
                          int left, int top, int right, int bottom) {
  *ink = *holes = nullptr;
  *inkCount = *holeCount = 0;
  // Profiles are made only when both pointers are given; a single one is just set to null.
  const bool profiles = rowProfile && columnProfile;
  if (rowProfile) *rowProfile = nullptr;
  if (columnProfile) *columnProfile = nullptr;
  const int W = bitmap->pixelWidth;
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, W - 1);
  bottom = std::min(bottom, bitmap->pixelHeight - 1);
  if (left > right || top > bottom) return 0;
  vkip::ScopedBlock<uint8_t> raw(VK_ALLOC(static_cast<size_t>(bitmap->rowStride), 1));
  vkip::ScopedBlock<uint8_t> traced(VK_ALLOC(static_cast<size_t>(W) + 16, 1));
  vkip::ScopedBlock<OutlineNode*> ends(VK_ALLOC_ZEROED(static_cast<size_t>(W) + 1, sizeof(OutlineNode*)));
  OutlineNode* freeList = nullptr;
  OutlineNode* nodeChain = nullptr;
  // Holds the chain head by reference, because LinkRowRuns gets its address and may change it
  // later; whatever it points to at the end of the scope is freed on each return path.
  struct NodeBlocks {
    OutlineNode*& chain;
    ~NodeBlocks() { FreeComponentNodeBlocks(chain); }
  } nodes{nodeChain};
  if (!raw || !traced || !ends || !AllocComponentNodeBlock(&nodeChain, &freeList)) return VKIP_ERR_FAIL;
  std::memset(traced.get(), 1, static_cast<size_t>(W) + 16);
  vkip::ScopedBlock<uint8_t> rp, cp;
  if (profiles) {
    rp.reset(VK_ALLOC(static_cast<size_t>(W), 1));
    cp.reset(VK_ALLOC(static_cast<size_t>(bitmap->pixelHeight), 1));
    if (!rp || !cp) return VKIP_ERR_FAIL;
    // Rows that are not traced keep the value 1, so the column profile reads as light outside the
    // window.
    std::memset(cp.get(), 1, static_cast<size_t>(bitmap->pixelHeight));
  }
  TraceWorkRecord anchor;
  std::memset(&anchor, 0, sizeof anchor);
  ComponentRecord* cursor = &anchor;
  ComponentRecord* recordChain = nullptr;
  int count = 0;
  uint8_t* t = traced.get();
  BeginImageAccess(bitmap, 0);
  for (int y = bottom; y >= top; --y) {
    // The two outer rows at each end are forced light, which closes components at the window's
    // edge. With top 10 and bottom 50, rows 10, 11, 49 and 50 are blank and 12 to 48 are read from
    // the bitmap.
    if (y == top || y == top + 1 || y == bottom - 1 || y == bottom) {
      std::memset(t, 1, static_cast<size_t>(W));
    } else {
      if (ReadImageRow(bitmap, raw.get(), y, bitmap->rowStride) != VKIP_OK) {
        EndImageAccess(bitmap, 0, 1);
        // The record chain has no owning object, so each failure exit has to free it by hand.
        FreeComponentRecordBlocks(recordChain);
        return VKIP_ERR_FAIL;
      }
      const uint8_t* r = raw.get();
      if (bitmap->bitDepth == 1) {
        // One-bit rows are unpacked in whole bytes, highest bit first, so the window is rounded to
        // multiples of eight: left 13 and right 50 unpack pixels 8 to 47.
        for (int b = left / 8; b < right / 8; ++b)
          for (int k = 0; k < 8; ++k) t[8 * b + k] = (r[b] >> (7 - k)) & 1;
      } else {
        // Levels up to 181 count as dark (0) and higher ones as light (1). The two fills that
        // follow whiten column left and all before it, and column right and all after it, so ink
        // lies strictly between them.
        for (int x = left; x <= right; ++x) t[x] = r[x] > 181 ? 1 : 0;
        std::memset(t, 1, static_cast<size_t>(left) + 1);
        std::memset(t + right, 1, static_cast<size_t>(W - right));
      }
      t[0] = 1;
      t[W - 1] = 1;
    }
    if (profiles) {
      cp.get()[y] = t[profileX];
      // The row profile is copied only when the loop reaches profileY, so that row has to lie
      // inside the window.
      if (y == profileY) std::memcpy(rp.get(), t, static_cast<size_t>(W));
    }
    cursor = LinkRowRuns(t, y, W, ends.get(), &freeList, &count, cursor, &nodeChain, &recordChain, 0, 0, nullptr, 1,
                         300, 0, 0);
    if (cursor == nullptr) {
      EndImageAccess(bitmap, 0, 1);
      FreeComponentRecordBlocks(recordChain);
      return VKIP_ERR_FAIL;
    }
  }
  EndImageAccess(bitmap, 0, 1);
  // The chain must be ended before it is walked below.
  cursor->next = nullptr;
  if (count == 0) {
    FreeComponentRecordBlocks(recordChain);
    return 0;
  }
  std::vector<const ComponentRecord*> list;
  for (const ComponentRecord* r = anchor.next; r != nullptr && static_cast<int>(list.size()) < count; r = r->next)
    list.push_back(r);
  std::reverse(list.begin(), list.end());
  int nInk = 0, nHoles = 0;
  // A record with exactly one class change is a hole and any other is ink. Counting first gives
  // both arrays their exact size, and the filling loop must use the same test.
  for (const ComponentRecord* r : list) (r->classChanges == 1 ? nHoles : nInk) += 1;
  vkip::ScopedBlock<ObjectRecord> inkArr, holeArr;
  if (nInk) inkArr.reset(VK_ALLOC_ZEROED(static_cast<size_t>(nInk), sizeof(ObjectRecord)));
  if (nHoles) holeArr.reset(VK_ALLOC_ZEROED(static_cast<size_t>(nHoles), sizeof(ObjectRecord)));
  if ((nInk && !inkArr) || (nHoles && !holeArr)) {
    FreeComponentRecordBlocks(recordChain);
    return VKIP_ERR_FAIL;
  }
  int i = 0, h = 0;
  for (const ComponentRecord* r : list) {
    if (r->classChanges == 1)
      FillHoleFromComponent(holeArr.get()[h++], *r);
    else
      FillObjectFromComponent(inkArr.get()[i++], *r);
  }
  // The list holds pointers into this chain, so it can be freed only after both arrays are filled.
  FreeComponentRecordBlocks(recordChain);
  *ink = inkArr.release();
  *holes = holeArr.release();
  *inkCount = nInk;
  *holeCount = nHoles;
  if (profiles) {
    *rowProfile = rp.release();
    *columnProfile = cp.release();
  }
  return VKIP_OK;
}

// Walks from start to end, both included, until two dark pixels follow each other, and returns
// twice the width of the light gap before them. From 20 with dark pixels at 25 and 26 it stops at
// p = 26 and gives 2 * 6 - 2 = 10 for a gap of 5. A lone dark pixel is passed over; 0 means no
// dark pair was met, or no gap.
int32_t MeasureRingGap(const uint8_t* profile, int start, int end) {
  const int step = end >= start ? 1 : -1;
  int run = 0;
  for (int p = start;; p += step) {
    run = profile[p] == 0 ? run + 1 : 0;
    if (run == 2) return 2 * std::abs(start - p) - 2;
    if (p == end) return 0;
  }
}

// Picks core, ring and outer component by nesting of their boxes, then derives halfSize from the
// outer box or, without one, from the light gaps along the row and column through the centre. The
// core box, halfSize and coreSide are set on VKIP_OK; the ring and outer boxes are written only if
// found, so the caller's earlier values otherwise remain.
int MeasureQrFinder(BitmapRecord* bitmap, QrFinderMeasure* m, int half) {
  const int x = m->x, y = m->y, W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  if (x - 3 < 0 || x + 3 > W - 1) return 0;
  const int wl = std::max(x - half, 2), wt = std::max(y - half, 2);
  const int wr = std::min(x + half, W - 3), wb = std::min(y + half, H - 3);
  WindowLists l;
  const int r = TraceWindowComponents(bitmap, &l.ink, &l.holes, &l.inkCount, &l.holeCount, &l.rowProfile,
                                      &l.columnProfile, x, y, wl, wt, wr, wb);
  if (r != VKIP_OK) return r;
  const ObjectRecord* core = nullptr;
  for (int i = 0; i < l.inkCount; ++i) {
    const ObjectRecord& o = l.ink[i];
    // The smallest ink box around the centre wins, since the finder's dark outer ring also
    // encloses that point.
    if (o.left < x && x < o.right && o.top < y && y < o.bottom && (!core || o.area < core->area)) core = &o;
  }
  if (!core) return 0;
  const int32_t coreBox[4] = {core->left, core->top, core->right, core->bottom};
  const ObjectRecord* ring = nullptr;
  for (int i = 0; i < l.holeCount; ++i) {
    const ObjectRecord& o = l.holes[i];
    if (o.area > core->area && StrictlyInside(coreBox, o) && (!ring || o.area < ring->area)) ring = &o;
  }
  const ObjectRecord* inner = ring ? ring : core;
  const int32_t innerBox[4] = {inner->left, inner->top, inner->right, inner->bottom};
  // The square roots turn areas into lengths. Finder sides are 3, 5 and 7 modules, so the outer
  // ring is about 7 / 5 = 1.4 times the light ring, under 2, and 7 / 3 = 2.33 times the core,
  // under 3.
  const float limit = ring ? 2.0f : 3.0f;
  const ObjectRecord* outer = nullptr;
  for (int i = 0; i < l.inkCount; ++i) {
    const ObjectRecord& o = l.ink[i];
    if (o.area > inner->area && StrictlyInside(innerBox, o) &&
        std::sqrt(static_cast<float>(o.area)) / std::sqrt(static_cast<float>(inner->area)) < limit &&
        (!outer || o.area < outer->area))
      outer = &o;
  }
  std::memcpy(m->core, coreBox, sizeof coreBox);
  if (ring) {
    const int32_t b[4] = {ring->left, ring->top, ring->right, ring->bottom};
    std::memcpy(m->ring, b, sizeof b);
  }
  if (outer) {
    const int32_t b[4] = {outer->left, outer->top, outer->right, outer->bottom};
    std::memcpy(m->outer, b, sizeof b);
  }
  int e[4];  // left, top, right, bottom
  if (outer) {
    e[0] = x - outer->left;
    e[1] = y - outer->top;
    e[2] = outer->right - x;
    e[3] = outer->bottom - y;
  } else {
    const int coreE[4] = {x - core->left, y - core->top, core->right - x, core->bottom - y};
    const int measured[4] = {coreE[0] + MeasureRingGap(l.rowProfile, core->left - 1, wl),
                             coreE[1] + MeasureRingGap(l.columnProfile, core->top - 1, wt),
                             coreE[2] + MeasureRingGap(l.rowProfile, core->right + 1, wr),
                             coreE[3] + MeasureRingGap(l.columnProfile, core->bottom + 1, wb)};
    const int lo = *std::min_element(measured, measured + 4), hi = *std::max_element(measured, measured + 4);
    // Sides that differ too much are not used: a smallest of 13 and a largest of 19 give 14 / 20 =
    // 0.7, so all four reaches are scaled from the core alone, by 7 modules to 3. A core reach of
    // 5 then gives 7 * 6 / 3 = 14.
    const bool disagree = static_cast<float>(lo + 1) / static_cast<float>(hi + 1) < 0.75f;
    for (int k = 0; k < 4; ++k) e[k] = disagree ? 7 * (coreE[k] + 1) / 3 : 7 * (measured[k] + 1) / 5;
  }
  m->halfSize = *std::min_element(e, e + 4);
  // Box edges are inclusive, hence the + 2 before averaging width and height: spans of 8 and 9
  // give 19 / 2 = 9.
  m->coreSide = ((core->right - core->left) + (core->bottom - core->top) + 2) / 2;
  return VKIP_OK;
}

// Holes of fitting size become ring candidates, each collects the ink inside it, and the valid
// ring nearest to (xe, ye) supplies the point. If no ring is valid, a squarish ink component is
// taken instead. The point is written only when VKIP_OK is returned.
int FindQrAlignmentPattern(BitmapRecord* bitmap, POINT* point, int m, RECT window, int xe, int ye) {
  WindowLists l;
  const int r = TraceWindowComponents(bitmap, &l.ink, &l.holes, &l.inkCount, &l.holeCount, nullptr, nullptr, 0, 0,
                                      window.left, window.top, window.right, window.bottom);
  if (r != VKIP_OK) return r;
  // Both limits are exclusive: m = 20 gives 12 and 32, so sides of 13 to 31 pass.
  const int lo = static_cast<int>(0.6 * m), hi = static_cast<int>(1.6 * m);
  struct Candidate {
    const ObjectRecord* ring;
    std::vector<const ObjectRecord*> inner;
    bool valid = true;
  };
  std::vector<Candidate> cands;
  auto byAreaDesc = [](const ObjectRecord* a, const ObjectRecord* b) { return a->area > b->area; };
  for (int i = 0; i < l.holeCount && cands.size() < 20; ++i) {
    const ObjectRecord& h = l.holes[i];
    if (std::min(h.height, h.width) > lo && std::max(h.height, h.width) < hi) cands.push_back({&h, {}, true});
  }
  for (Candidate& c : cands) {
    for (int i = 0; i < l.inkCount; ++i) {
      const ObjectRecord& o = l.ink[i];
      const int32_t box[4] = {o.left, o.top, o.right, o.bottom};
      if (!StrictlyInside(box, *c.ring)) continue;
      c.inner.push_back(&o);
      // Trimming to the four largest bounds the list without changing the result, because only the
      // largest inner component is used later.
      if (c.inner.size() == 6) {
        std::stable_sort(c.inner.begin(), c.inner.end(), byAreaDesc);
        c.inner.resize(4);
      }
    }
  }
  auto centre = [](const ObjectRecord& o) { return POINT{(o.left + o.right) / 2, (o.top + o.bottom) / 2}; };
  for (Candidate& c : cands) {
    if (c.ring->aspect < 0.6666f || c.ring->aspect > 1.5f) {
      c.valid = false;
      continue;
    }
    // A ring with one inner component, or none, is accepted without the position test below.
    if (c.inner.size() <= 1) continue;
    std::stable_sort(c.inner.begin(), c.inner.end(), byAreaDesc);
    c.inner.resize(1);
    const ObjectRecord& in = *c.inner[0];
    const POINT hc = centre(*c.ring), ic = centre(in);
    // The largest inner component should be central, its centre less than three tenths of the
    // ring's shorter side away on both axes: 6 pixels for a side of 20.
    const int d = 3 * std::min(c.ring->height, c.ring->width) / 10;
    if (ic.x > hc.x - d && ic.x < hc.x + d && ic.y > hc.y - d && ic.y < hc.y + d) continue;
    const RECT a = {in.left, in.top, in.right, in.bottom}, b = {hc.x - d, hc.y - d, hc.x + d, hc.y + d};
    RECT s;
    const bool meets = IntersectRect(&s, &a, &b) && s.right > s.left && s.bottom > s.top;
    // An off-centre component still counts if its box covers the central square by more than half
    // its own area. Otherwise it is dropped, but the ring itself stays valid.
    if (!meets || (s.right - s.left + 1) * (s.bottom - s.top + 1) <= in.area / 2) c.inner.clear();
  }
  bool anyValid = false, anyInner = false;
  for (const Candidate& c : cands)
    if (c.valid) {
      anyValid = true;
      anyInner = anyInner || !c.inner.empty();
    }
  if (anyValid) {
    const Candidate* best = nullptr;
    int bestD = 0;
    for (const Candidate& c : cands) {
      // Once some valid ring has an inner component, empty rings are out, however near they are.
      // The flags were gathered from valid rings only, so best is set by the end of this loop.
      if (!c.valid || (anyInner && c.inner.empty())) continue;
      const POINT hc = centre(*c.ring);
      const float dx = static_cast<float>(std::abs(hc.x - xe)), dy = static_cast<float>(std::abs(hc.y - ye));
      const int dist = static_cast<int>(std::sqrt(dx * dx + dy * dy));
      if (!best || dist < bestD) best = &c, bestD = dist;
    }
    *point = best->inner.empty() ? centre(*best->ring) : centre(*best->inner[0]);
    return VKIP_OK;
  }
  // For m = 20 the sides must be 6 to 17 pixels. The first match in list order is taken, without
  // regard to its distance from (xe, ye).
  const int lim = static_cast<int>(0.9 * m), q = m / 4;
  for (int i = 0; i < l.inkCount; ++i) {
    const ObjectRecord& o = l.ink[i];
    if (o.aspect > 0.75f && o.aspect < 1.3f && std::max(o.height, o.width) < lim && std::min(o.height, o.width) > q) {
      *point = centre(o);
      return VKIP_OK;
    }
  }
  return 0;
}
