// OMR sheet analysis from the connected components of a black-and-white
// page: the marks of a sheet (a printed bubble is an ink ring around a hole,
// a filled one a solid blob of the same size), the validity of estimated
// mark fields and the fields dominated by specks.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"
#include "vkipcore_omr.h"

namespace {

using vkip::ScopedBlock;
using vkip::WorkingBitmap;

// Widths and heights of inclusive rectangles.
template <class R>
inline int32_t W(const R& r) { return r.right - r.left + 1; }
template <class R>
inline int32_t H(const R& r) { return r.bottom - r.top + 1; }
template <class R>
inline int32_t CentreX(const R& r) { return (r.left + r.right) / 2; }
template <class R>
inline int32_t CentreY(const R& r) { return (r.top + r.bottom) / 2; }
inline bool Inside(const RECT& r, int32_t x, int32_t y) {
  return r.left < x && x < r.right && r.top < y && y < r.bottom;
}
// A candidate entry is empty when its left and right are both 0.
inline bool IsEmptyEntry(const RECT& r) { return r.left == 0 && r.right == 0; }
inline RECT RectOf(const ObjectRecord& o) { return RECT{o.left, o.top, o.right, o.bottom}; }

// The component lists of one analysis, released at the end.
struct Components {
  ObjectRecord* ink = nullptr;
  ObjectRecord* holes = nullptr;
  int inkCount = 0, holeCount = 0;
  Components() = default;
  Components(const Components&) = delete;
  Components& operator=(const Components&) = delete;
  ~Components() {
    if (ink) VK_FREE(ink);
    if (holes) VK_FREE(holes);
  }
  // Every component, with the holes as a list of their own when asked.
  int Collect(BitmapRecord* page, bool withHoles, int filterMode, int keepAll) {
    int tooMany = 0;
    return vkip::Muted([&] {
      return CollectObjectRecords(page, &ink, &inkCount, withHoles ? &holes : nullptr, withHoles ? &holeCount : nullptr,
                                  0, nullptr, withHoles ? 1 : 0, &tooMany, filterMode, nullptr, nullptr, keepAll,
                                  withHoles ? 1 : 0, 0);
    });
  }
};

// The first empty entry at or after *cursor receives r; the cursor moves
// past it. No empty entry left: r is dropped.
void PlaceAtCursor(RECT* entries, int n, int* cursor, const RECT& r) {
  int i = *cursor;
  while (i < n && !IsEmptyEntry(entries[i])) ++i;
  if (i >= n) {
    *cursor = n;
    return;
  }
  entries[i] = r;
  *cursor = i + 1;
}

bool CentreInAnyEntry(const RECT* entries, int n, int32_t x, int32_t y, bool properOnly) {
  for (int i = 0; i < n; ++i) {
    const RECT& e = entries[i];
    if (IsEmptyEntry(e)) continue;
    if (properOnly && (e.left == 0 || e.left == e.right)) continue;
    if (Inside(e, x, y)) return true;
  }
  return false;
}

// The mark search after the components are known; *found marks are
// written to *rects only when there is at least one.
int FindMarks(const Components& c, int32_t pageW, int32_t pageH, bool useMinFilter, bool isMaster, RECT** rects,
              int32_t* count) {
  *count = 0;
  const int ni = c.inkCount, nh = c.holeCount;
  if (nh == 0) return VKIP_OK;
  const int m = std::min(pageW, pageH);
  const double minW = 0.006 * m;

  // The typical mark width from the holes of plausible size.
  double maxW;
  {
    int nc = 0;
    for (int k = 0; k < nh; ++k) {
      const int32_t w = W(c.holes[k]);
      if (minW < w && w < 0.13 * m) ++nc;
    }
    ScopedBlock<ObjectRecord> cands(VK_ALLOC(std::max(nc, 1), sizeof(ObjectRecord)));
    if (!cands) return VKIP_ERR_FAIL;
    int j = 0;
    for (int k = 0; k < nh; ++k) {
      const int32_t w = W(c.holes[k]);
      if (minW < w && w < 0.13 * m) cands[j++] = c.holes[k];
    }
    std::stable_sort(cands.get(), cands.get() + nc, [](const ObjectRecord& a, const ObjectRecord& b) {
      return a.right - a.left < b.right - b.left;
    });
    const int pick = vkip::FindMostCommonWidth(cands.get(), nc);
    if (pick < 0) return VKIP_OK;  // no hole of mark size: no typical size
    const int32_t wt = W(cands[pick]);
    maxW = 2.5 * wt;
    if (1.1 * minW >= wt) maxW = 1.5 * W(c.holes[vkip::FindMostCommonWidth(c.holes, nh)]);
  }

  const int n = std::max(ni, nh);
  ScopedBlock<RECT> entries(VK_ALLOC_ZEROED(n, sizeof(RECT)));
  ScopedBlock<ObjectRecord> ink(VK_ALLOC(std::max(ni, 1), sizeof(ObjectRecord)));
  if (!entries || !ink) return VKIP_ERR_FAIL;
  std::copy(c.ink, c.ink + ni, ink.get());
  RECT* e = entries.get();

  // Hole-and-ring pairs: the largest ring of the right size around each
  // hole; a ring pairs once only.
  int64_t sumW = 0, sumH = 0, sumDW = 0, sumDH = 0;
  int pairs = 0;
  for (int k = 0; k < nh; ++k) {
    const ObjectRecord& hole = c.holes[k];
    const int32_t w = W(hole), h = H(hole);
    if (w < minW || w > maxW) continue;
    const int32_t cx = CentreX(hole), cy = CentreY(hole);
    int best = -1;
    int64_t bestArea = -1;
    for (int j = 0; j < ni; ++j) {
      const ObjectRecord& o = ink[j];
      const int32_t ow = W(o), oh = H(o);
      if (!(w < ow && ow < 1.5 * w && h < oh && oh < 1.5 * h)) continue;
      if (!Inside(RectOf(o), cx, cy)) continue;
      const int64_t a = int64_t(ow) * oh;
      if (a > bestArea) {
        bestArea = a;
        best = j;
      }
    }
    if (best < 0) continue;
    ObjectRecord& o = ink[best];
    e[k] = RectOf(o);
    sumW += W(o);
    sumH += H(o);
    sumDW += W(o) - w;
    sumDH += H(o) - h;
    ++pairs;
    o.left = o.top = o.right = o.bottom = 0;
  }
  if (pairs == 0) return VKIP_OK;
  const int32_t avgW = static_cast<int32_t>(sumW / pairs), avgH = static_cast<int32_t>(sumH / pairs);
  const int32_t avgDW = static_cast<int32_t>(sumDW / pairs), avgDH = static_cast<int32_t>(sumDH / pairs);

  // Holes without a ring of their own stand for the ring around them.
  {
    int cursor = 0;
    while (cursor < n && !IsEmptyEntry(e[cursor])) ++cursor;
    const int32_t dx = static_cast<int32_t>(0.5 * avgDW), dy = static_cast<int32_t>(0.5 * avgDH);
    for (int k = 0; k < nh; ++k) {
      const ObjectRecord& hole = c.holes[k];
      const int32_t w = W(hole), h = H(hole);
      if (!(0.6 * avgW < w && w < 1.35 * avgW && 0.6 * avgH <= h && h < 1.35 * avgH)) continue;
      if (CentreInAnyEntry(e, n, CentreX(hole), CentreY(hole), false)) continue;
      const RECT grown = {hole.left - dx, hole.top - dy, hole.right + dx, hole.bottom + dy};
      PlaceAtCursor(e, n, &cursor, grown);
    }
  }

  // Filled marks: solid blobs of the typical size (on a master form only
  // blobs with a hole, which an unfilled master's marks have).
  {
    int cursor = 0;
    for (int j = 0; j < ni; ++j) {
      const ObjectRecord& o = ink[j];
      if (isMaster && o.largeHoles == 0) continue;
      if (!(o.density > 0.2f) || o.left == 0 || o.left == o.right) continue;
      const int32_t ow = W(o), oh = H(o);
      if (!(0.9 * avgW < ow && ow < 1.4 * avgW && 0.8 * avgH < oh && oh < 1.25 * avgH)) continue;
      if (CentreInAnyEntry(e, n, CentreX(o), CentreY(o), true)) continue;
      PlaceAtCursor(e, n, &cursor, RectOf(o));
    }
  }

  // A mark cut by the page edge: the collector counts the first two and
  // the last two rows and the last column as background, and its boxes run
  // from the row above the first ink row to the column past the last ink
  // column, so such a mark reaches these limits (an inflated hole may even
  // pass them).
  auto atEdge = [&](const RECT& r) {
    return r.left <= 0 || r.top <= 1 || r.right >= pageW - 1 || r.bottom >= pageH - 3;
  };
  auto clear = [](RECT& r) { r = RECT{0, 0, 0, 0}; };

  // Marks at the page edge, and marks crowded by three or more others.
  {
    ScopedBlock<int> live(VK_ALLOC(n, sizeof(int)));
    if (!live) return VKIP_ERR_FAIL;
    int nl = 0;
    for (int k = 0; k < n; ++k)
      if (!IsEmptyEntry(e[k])) live[nl++] = k;
    const double crowd = 0.7 * avgW * avgH;
    for (int a = 0; a < nl; ++a) {
      RECT& r = e[live[a]];
      if (IsEmptyEntry(r)) continue;
      if (atEdge(r)) {
        clear(r);
        continue;
      }
      int64_t overlap = 0;
      int overlaps = 0;
      for (int b = 0; b < nl; ++b) {
        if (b == a) continue;
        RECT x;
        if (!IntersectRect(&x, &r, &e[live[b]])) continue;
        overlap += int64_t(x.right - x.left + 1) * (x.bottom - x.top + 1);
        ++overlaps;
      }
      if (overlap > crowd && overlaps >= 3) clear(r);
    }
  }

  // Final sizes, and the text-neighbour test: a character of the mark's
  // height right beside it makes it a letter, unless that character is
  // itself inside a mark.
  int32_t tol = static_cast<int32_t>(0.2 * avgW);
  if (useMinFilter) tol -= 3;
  double ratioSum = 0;
  int survivors = 0;
  for (int k = 0; k < n; ++k) {
    RECT& r = e[k];
    if (IsEmptyEntry(r)) continue;
    const int32_t w = W(r), h = H(r);
    if (atEdge(r) || w < minW || w > maxW || w < 0.8 * avgW || w > 1.35 * avgW || h < 0.8 * avgH || h > 1.35 * avgH) {
      clear(r);
      continue;
    }
    if (tol >= 3 && ni >= 1) {
      for (int j = 0; j < ni; ++j) {
        const ObjectRecord& o = ink[j];
        const int32_t right = o.left - r.right, left = r.left - o.right;
        const bool beside = (right >= 0 && right <= tol) || (left >= 0 && left <= tol);
        if (!beside) continue;
        if (!(std::abs(o.top - r.top) < tol || std::abs(o.bottom - r.bottom) < tol)) continue;
        const int32_t oh = H(o);
        if (!(0.6 * h < oh && oh < 1.1 * h)) continue;
        if (!CentreInAnyEntry(e, n, CentreX(o), CentreY(o), false)) clear(r);
        break;
      }
      if (IsEmptyEntry(r)) continue;
    }
    ratioSum += static_cast<double>(w) / h;
    ++survivors;
  }
  if (survivors == 0) return VKIP_OK;

  ScopedBlock<RECT> out(VK_ALLOC(survivors, sizeof(RECT)));
  if (!out) return VKIP_ERR_FAIL;
  const double avgRatio = ratioSum / survivors;
  int copied = 0;
  for (int k = 0; k < n; ++k) {
    const RECT& r = e[k];
    if (IsEmptyEntry(r)) continue;
    const double ratio = static_cast<double>(W(r)) / H(r);
    if (0.8 * avgRatio < ratio && ratio < 1.5 * avgRatio) out[copied++] = r;
  }
  if (copied == 0) return VKIP_OK;
  *rects = out.release();
  *count = copied;
  return VKIP_OK;
}

}  // namespace

namespace vkip {

int FindMostCommonWidth(const ObjectRecord* records, int n) {
  int best = -1, bestCount = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t d = records[i].right - records[i].left;
    int near = 0;
    for (int j = 0; j < n; ++j)
      if (std::abs((records[j].right - records[j].left) - d) < 4) ++near;
    if (near > bestCount) {
      bestCount = near;
      best = i;
    }
  }
  return best;
}

}  // namespace vkip

VKIP_API(int) V_DetectOmrMarks(BitmapRecord* bitmap, RECT** rects, int32_t* count, int32_t useMinFilter,
                               int32_t isMaster) {
  VKIP_TRY(vkip::CheckOmrPage(bitmap, rects != nullptr && count != nullptr));

  vkip::ExportFrame frame;
  VKIP_TRY(frame.TurnToTopLeftAndKeep(bitmap));
  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  if (ImageHasRegion(copy.get())) ClearImageRegion(copy.get());
  if (useMinFilter) VKIP_TRY(vkip::Muted([&] { return V_MinFilterBitmap(copy.get(), 3, 0); }));
  VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(copy.get(), 0, 1, 0); }));
  Components c;
  VKIP_TRY(c.Collect(copy.get(), true, kObjectFilterSize, 0));
  int32_t found = 0;
  RECT* list = nullptr;
  VKIP_TRY(FindMarks(c, bitmap->pixelWidth, bitmap->pixelHeight, useMinFilter != 0, isMaster != 0, &list, &found));
  *count = found;
  if (found > 0) *rects = list;
  return VKIP_OK;
}

VKIP_API(int) V_CheckEstimatedOmrValidity(BitmapRecord* bitmap, EstimatedOmrField* fields, uint32_t count) {
  VKIP_TRY(vkip::CheckOmrPage(bitmap));
  if (fields == nullptr || count == 0) return VKIP_ERR_PARAM;

  WorkingBitmap copy;
  VKIP_TRY(copy.Duplicate(bitmap));
  BitmapRecord* work = copy.get();
  if (ImageHasRegion(work)) ClearImageRegion(work);
  if (work->bitDepth != 8) VKIP_TRY(vkip::Muted([&] { return ConvertToGray(work, 8); }));
  VKIP_TRY(vkip::Muted([&] { return V_IntModAutoDocumentBinarization(work, 0, 0, 1); }));
  Components c;
  VKIP_TRY(c.Collect(work, false, kObjectFilterNone, 1));

  for (uint32_t k = 0; k < count; ++k) {
    EstimatedOmrField& f = fields[k];
    const int64_t fw = int64_t(f._rect.right) - f._rect.left + 1, fh = int64_t(f._rect.bottom) - f._rect.top + 1;
    const int32_t tol = static_cast<int32_t>(0.2 * static_cast<double>(fw));
    const RECT area = {f._rect.left, f._rect.top, f._rect.right + 1, f._rect.bottom + 1};
    uint64_t bins[256];
    VKIP_TRY(SetImageRegionRect(work, nullptr, &area, VKP_COMBINE_SET));
    VKIP_TRY(GetHistogram(work, bins, 256, 16, 0, 0));
    if (static_cast<double>(bins[0]) <= 0.12 * static_cast<double>(fw) * static_cast<double>(fh)) {
      f._valid = 0;
      continue;
    }
    f._valid = 1;
    RECT& r = f._rect;
    for (int j = 0; j < c.inkCount; ++j) {
      const ObjectRecord& o = c.ink[j];
      const bool overlaps = o.left <= r.right && r.left <= o.right && o.top <= r.bottom && r.top <= o.bottom;
      if (overlaps && W(o) < 1.5 * fw && H(o) < 1.5 * fh) {
        r.left = std::min(r.left, o.left);
        r.top = std::min(r.top, o.top);
        r.right = std::max(r.right, o.right);
        r.bottom = std::max(r.bottom, o.bottom);
      }
      if (tol >= 4) {
        const int32_t right = o.left - r.right, left = r.left - o.right;
        const bool beside = (right >= 0 && right <= tol) || (left >= 0 && left <= tol);
        const bool aligned = std::abs(o.top - r.top) < tol || std::abs(o.bottom - r.bottom) < tol;
        if (beside && aligned && H(o) > 0.7 * H(r)) {
          f._valid = 0;
          break;
        }
      }
    }
    if (W(r) > 1.4 * fw || H(r) > 1.4 * fh) f._valid = 0;
  }
  ClearImageRegion(work);
  return VKIP_OK;
}

VKIP_API(int) V_DetectNoisyFields(BitmapRecord* bitmap, const RECT* fields, uint32_t count, int32_t** flags) {
  VKIP_TRY(vkip::CheckOmrPage(bitmap, flags != nullptr));
  if (fields == nullptr || count == 0) return VKIP_ERR_PARAM;

  vkip::ExportFrame frame;
  VKIP_TRY(frame.TurnToTopLeftAndKeep(bitmap));
  Components c;
  VKIP_TRY(c.Collect(bitmap, false, kObjectFilterNone, 1));
  ScopedBlock<int32_t> out(VK_ALLOC_ZEROED(count, sizeof(int32_t)));
  if (!out) return VKIP_ERR_FAIL;

  // The character size of the page.
  const int m = std::min(bitmap->pixelWidth, bitmap->pixelHeight);
  int64_t sumH = 0, sumW = 0;
  int chars = 0;
  for (int j = 0; j < c.inkCount; ++j) {
    const ObjectRecord& o = c.ink[j];
    const int32_t h = H(o), w = W(o);
    if (m / 30 < h && h < m / 20 && w < h) {
      sumH += h;
      sumW += w;
      ++chars;
    }
  }
  if (chars == 0) {
    *flags = nullptr;
    return VKIP_OK;
  }
  const double avgH = static_cast<double>(sumH) / chars, avgW = static_cast<double>(sumW) / chars;

  for (uint32_t k = 0; k < count; ++k) {
    const RECT& f = fields[k];
    int specks = 0, large = 0;
    for (int j = 0; j < c.inkCount; ++j) {
      const ObjectRecord& o = c.ink[j];
      if (!Inside(f, CentreX(o), CentreY(o))) continue;
      if (o.right - o.left <= 2 && o.bottom - o.top <= 2) ++specks;
      else ++large;
    }
    const float capacity = static_cast<float>((int64_t(f.bottom) - f.top + 1) * (int64_t(f.right) - f.left + 1)) /
                           static_cast<float>(avgH * avgW);
    out[k] = (specks > 2 * large && large > static_cast<int64_t>(capacity)) ? 1 : 0;
  }
  *flags = out.release();
  return VKIP_OK;
}
