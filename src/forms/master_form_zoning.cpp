// The master-form zoning test: the white regions that ink encloses on the
// page (box and cell interiors) are grouped along rows and columns, nested
// and overlapping ones are folded into their neighbours, and the page needs
// zoning when it has many nested regions and the groups cover more than
// half of it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_objects.h"

namespace {

struct Hole {
  int32_t left, top, right, bottom;
  int32_t rightLink = -1, leftLink = -1;
  bool excluded = false;
  int32_t width() const { return right - left + 1; }
  int32_t height() const { return bottom - top + 1; }
  bool Inside(const Hole& a) const { return left >= a.left && top >= a.top && right <= a.right && bottom <= a.bottom; }
  void Unite(const Hole& b) {
    left = std::min(left, b.left);
    top = std::min(top, b.top);
    right = std::max(right, b.right);
    bottom = std::max(bottom, b.bottom);
  }
};

// Unites the holes of r's chain (all but its last) into r. The walks are
// bounded by the hole count: column links may point back and forth.
void GrowChains(Hole* h, int n) {
  for (int r = 0; r < n; ++r) {
    if (h[r].excluded || h[r].leftLink < 0) continue;
    int first = r;
    for (int steps = 0; h[first].leftLink >= 0 && steps < n; ++steps) first = h[first].leftLink;
    for (int x = first, steps = 0; h[x].rightLink >= 0 && steps < n; x = h[x].rightLink, ++steps) {
      if (x != r) h[r].Unite(h[x]);
    }
  }
}

// Links r to the first other hole that `follows` accepts.
template <typename Follows>
void LinkFirst(Hole* h, int n, int r, Follows follows) {
  for (int s = 0; s < n; ++s) {
    if (s != r && follows(h[s])) {
      h[r].rightLink = s;
      h[s].leftLink = r;
      return;
    }
  }
}

int Decide(Hole* h, int n, int width, int height, int* required) {
  const int m = std::min(width, height);
  const double t1 = 0.016 * m;
  const int t2 = static_cast<int>(0.006 * m);
  // Row links.
  for (int r = 0; r < n; ++r) {
    if (!(h[r].width() > t1) || !(h[r].height() > t1)) {
      h[r].excluded = true;
      continue;
    }
    LinkFirst(h, n, r, [&](const Hole& s) {
      const int gap = s.left - h[r].right;
      return s.height() > t1 && gap >= 0 && gap < t2 &&
             (std::abs(s.top - h[r].top) < t2 || std::abs(s.bottom - h[r].bottom) < t2);
    });
  }
  GrowChains(h, n);
  // Nesting: what lies inside a kept hole goes.
  for (int a = 0; a < n; ++a) {
    if (h[a].excluded) continue;
    for (int b = 0; b < n; ++b)
      if (b != a && h[b].Inside(h[a])) h[b].excluded = true;
  }
  for (int a = 0; a < n; ++a)
    if (!h[a].excluded) h[a].rightLink = h[a].leftLink = -1;
  // Column links.
  for (int r = 0; r < n; ++r) {
    if (h[r].excluded) continue;
    LinkFirst(h, n, r, [&](const Hole& s) {
      const int d = s.top - h[r].bottom;
      return d >= -t2 && d < t2 && (std::abs(s.left - h[r].left) < t2 || std::abs(s.right - h[r].right) < t2);
    });
  }
  GrowChains(h, n);
  // Overlap merge.
  for (int a = 0; a < n; ++a) {
    if (h[a].excluded) continue;
    for (int b = 0; b < n; ++b) {
      if (b == a || h[b].excluded) continue;
      if (h[b].Inside(h[a])) {
        h[b].excluded = true;
        continue;
      }
      const RECT ra{h[a].left, h[a].top, h[a].right, h[a].bottom}, rb{h[b].left, h[b].top, h[b].right, h[b].bottom};
      RECT i;
      if (!IntersectRect(&i, &ra, &rb)) continue;
      const int iw = i.right - i.left + 1, ih = i.bottom - i.top + 1;
      if (iw > 0.7 * std::min(h[a].width(), h[b].width()) && ih > 0.5 * std::min(h[a].height(), h[b].height())) {
        h[a].Unite(h[b]);
        h[b].excluded = true;
      }
    }
  }
  double area = 0;
  long pairs = 0;
  for (int a = 0; a < n; ++a) {
    if (h[a].excluded) continue;
    area += static_cast<double>(h[a].width()) * h[a].height();
    for (int b = 0; b < n; ++b)
      if (h[b].height() > t1 && h[b].Inside(h[a])) ++pairs;
  }
  *required = pairs > 80 && area > 0.5 * static_cast<double>(width) * height ? 1 : 0;
  return VKIP_OK;
}

}  // namespace

VKIP_API(int) V_IsMasterFormZoningRequired(BitmapRecord* bitmap, int* required, int /*reserved*/) {
  if (required == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckNotNull(bitmap, VKIP_ERR_NULL));
  if (!(bitmap->stateFlags & VKB_STATE_ALLOCATED)) return VKIP_ERR_NOTALLOC;
  if (!(bitmap->stateFlags & VKB_STATE_ADDRESSABLE)) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  vkip::ExportFrame f;
  VKIP_FRAME_TRY(f, f.TurnToTopLeftAndKeep(bitmap));
  vkip::WorkingBitmap copy;
  VKIP_FRAME_TRY(f, copy.Duplicate(bitmap));
  VKIP_FRAME_TRY(f, vkip::Muted([&] { return V_IntModAutoDocumentBinarization(copy.get(), 0, 0, 1); }));
  ObjectRecord* objects = nullptr;
  ObjectRecord* holes = nullptr;
  int objectCount = 0, holeCount = 0, tooMany = 0;
  const int rc = CollectObjectRecords(copy.get(), &objects, &objectCount, &holes, &holeCount, 0, nullptr, 1,
                                      &tooMany, kObjectFilterSize, nullptr, nullptr, 1, 1, 0);
  vkip::ScopedBlock<ObjectRecord> ownObjects(objects), ownHoles(holes);
  if (rc != VKIP_OK) return f.Finish(rc);
  if (holeCount == 0) {
    *required = 0;
    return f.Finish(VKIP_OK);
  }
  vkip::ScopedBlock<Hole> h(VK_ALLOC(static_cast<size_t>(holeCount), sizeof(Hole)));
  if (!h) return f.Finish(VKIP_ERR_FAIL);
  for (int k = 0; k < holeCount; ++k) {
    const ObjectRecord& o = holes[k];
    new (&h.get()[k]) Hole{o.left, o.top, o.right, o.bottom};
  }
  int answer = 0;
  Decide(h.get(), holeCount, bitmap->pixelWidth, bitmap->pixelHeight, &answer);
  *required = answer;
  return f.Finish(VKIP_OK);
}
