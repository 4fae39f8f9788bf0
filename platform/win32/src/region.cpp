// GDI regions on pixman's banded 32-bit regions.
//
// pixman keeps regions y-x banded with touching boxes coalesced, which is
// the canonical form GDI answers in. Its quirks handled here: boxes are
// passed as extents (never as width and height, which overflow for wide
// rectangles), there is no XOR, and an empty region may keep stale extents
// after some operations, so every result that ends up empty is reset to the
// clean (0, 0, 0, 0) empty region.
#include <pixman.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vkwin32.h"

namespace {

constexpr uint32_t kRegionMagic = 0x4E475256u;  // tags a live region

// Every live region, so that DeleteObject can tell a region from any other
// pointer (a palette, a stale handle) without reading through it.
struct Registry {
  std::mutex mu;
  std::unordered_set<const void*> live;
};
Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: used until exit
  return *r;
}

}  // namespace

struct VKRegion {
  uint32_t magic;
  pixman_region32_t r;
};

namespace {

bool valid(HRGN h) { return h && h->magic == kRegionMagic; }

void resetEmpty(pixman_region32_t* r) {
  pixman_region32_fini(r);
  pixman_region32_init(r);
}

// An empty region always has extents (0, 0, 0, 0), so that boxes, offsets
// and equality tests never see stale coordinates.
void normalize(pixman_region32_t* r) {
  if (!pixman_region32_not_empty(r)) resetEmpty(r);
}

int complexity(const pixman_region32_t* r) {
  int n = pixman_region32_n_rects(r);
  return n == 0 ? NULLREGION : n == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// Swaps inverted coordinates; a rectangle with no area is the empty set.
void initRect(pixman_region32_t* r, int left, int top, int right, int bottom) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  if (left == right || top == bottom) {
    pixman_region32_init(r);
    return;
  }
  pixman_box32_t box{left, top, right, bottom};
  pixman_region32_init_with_extents(r, &box);
}

HRGN newRegion() {
  HRGN h = new (std::nothrow) VKRegion;
  if (!h) return nullptr;
  h->magic = kRegionMagic;
  try {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    reg.live.insert(h);
  } catch (...) {
    delete h;
    return nullptr;
  }
  return h;
}

// Rounds one mapped edge to the nearest integer, halves upward, clamped
// into the 32-bit range. Answers false for a non-finite value.
bool roundEdge(double v, int32_t* out) {
  if (!std::isfinite(v)) return false;
  double f = std::floor(v + 0.5);
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  *out = static_cast<int32_t>(f < lo ? lo : f > hi ? hi : f);
  return true;
}

}  // namespace

extern "C" {

HRGN VKAPI CreateRectRgn(int left, int top, int right, int bottom) {
  HRGN h = newRegion();
  if (h) initRect(&h->r, left, top, right, bottom);
  return h;
}

HRGN VKAPI CreateRectRgnIndirect(const RECT* r) {
  if (!r) return nullptr;
  return CreateRectRgn(r->left, r->top, r->right, r->bottom);
}

int VKAPI CombineRgn(HRGN dst, HRGN src1, HRGN src2, int mode) {
  if (!valid(dst) || !valid(src1)) return ERROR;
  if (mode != RGN_COPY && !valid(src2)) return ERROR;
  bool ok = true;
  switch (mode) {
    case RGN_AND:
      ok = pixman_region32_intersect(&dst->r, &src1->r, &src2->r);
      break;
    case RGN_OR:
      ok = pixman_region32_union(&dst->r, &src1->r, &src2->r);
      break;
    case RGN_DIFF:
      ok = pixman_region32_subtract(&dst->r, &src1->r, &src2->r);
      break;
    case RGN_COPY:
      ok = pixman_region32_copy(&dst->r, &src1->r);
      break;
    case RGN_XOR: {
      // (a | b) - (a & b); computed aside because dst may be a or b.
      pixman_region32_t both, common;
      pixman_region32_init(&both);
      pixman_region32_init(&common);
      ok = pixman_region32_union(&both, &src1->r, &src2->r) &&
           pixman_region32_intersect(&common, &src1->r, &src2->r) &&
           pixman_region32_subtract(&dst->r, &both, &common);
      pixman_region32_fini(&both);
      pixman_region32_fini(&common);
      break;
    }
    default:
      return ERROR;
  }
  if (!ok) {
    resetEmpty(&dst->r);
    return ERROR;
  }
  normalize(&dst->r);
  return complexity(&dst->r);
}

int VKAPI OffsetRgn(HRGN rgn, int dx, int dy) {
  if (!valid(rgn)) return ERROR;
  if (pixman_region32_not_empty(&rgn->r)) pixman_region32_translate(&rgn->r, dx, dy);
  normalize(&rgn->r);
  return complexity(&rgn->r);
}

int VKAPI GetRgnBox(HRGN rgn, RECT* box) {
  if (!valid(rgn) || !box) return ERROR;
  if (!pixman_region32_not_empty(&rgn->r)) {
    *box = RECT{0, 0, 0, 0};
    return NULLREGION;
  }
  const pixman_box32_t* e = pixman_region32_extents(&rgn->r);
  *box = RECT{e->x1, e->y1, e->x2, e->y2};
  return complexity(&rgn->r);
}

DWORD VKAPI GetRegionData(HRGN rgn, DWORD size, RGNDATA* data) {
  if (!valid(rgn)) return 0;
  int n = 0;
  const pixman_box32_t* boxes = pixman_region32_rectangles(&rgn->r, &n);
  uint64_t need = sizeof(RGNDATAHEADER) + uint64_t(n) * sizeof(RECT);
  if (need > std::numeric_limits<DWORD>::max()) return 0;
  if (!data) return static_cast<DWORD>(need);
  if (size < need) return 0;
  RGNDATAHEADER h{};
  h.dwSize = sizeof(RGNDATAHEADER);
  h.iType = RDH_RECTANGLES;
  h.nCount = static_cast<DWORD>(n);
  h.nRgnSize = static_cast<DWORD>(n * sizeof(RECT));
  GetRgnBox(rgn, &h.rcBound);
  std::memcpy(&data->rdh, &h, sizeof h);
  char* out = reinterpret_cast<char*>(data) + sizeof(RGNDATAHEADER);
  for (int i = 0; i < n; ++i) {
    RECT r{boxes[i].x1, boxes[i].y1, boxes[i].x2, boxes[i].y2};
    std::memcpy(out + size_t(i) * sizeof(RECT), &r, sizeof r);
  }
  return size;
}

HRGN VKAPI ExtCreateRegion(const XFORM* xf, DWORD size, const RGNDATA* data) {
  if (!data || size < sizeof(RGNDATAHEADER)) return nullptr;
  RGNDATAHEADER h;
  std::memcpy(&h, &data->rdh, sizeof h);
  if (h.iType != RDH_RECTANGLES || h.dwSize < sizeof(RGNDATAHEADER) || h.dwSize > size ||
      uint64_t(h.nCount) * sizeof(RECT) > size - h.dwSize)
    return nullptr;
  double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
  if (xf) {
    m11 = xf->eM11, m12 = xf->eM12, m21 = xf->eM21, m22 = xf->eM22, dx = xf->eDx, dy = xf->eDy;
    bool scale = m12 == 0 && m21 == 0, swap = m11 == 0 && m22 == 0;
    if (!scale && !swap) return nullptr;  // rotation or shear: not supported
  }
  std::vector<pixman_box32_t> boxes;
  boxes.reserve(h.nCount);
  const char* in = reinterpret_cast<const char*>(data) + h.dwSize;
  for (DWORD i = 0; i < h.nCount; ++i) {
    RECT r;
    std::memcpy(&r, in + size_t(i) * sizeof(RECT), sizeof r);
    if (r.right <= r.left || r.bottom <= r.top) continue;
    pixman_box32_t b;
    if (xf) {
      double x1 = m11 * r.left + m21 * r.top + dx, y1 = m12 * r.left + m22 * r.top + dy;
      double x2 = m11 * r.right + m21 * r.bottom + dx, y2 = m12 * r.right + m22 * r.bottom + dy;
      if (x1 > x2) std::swap(x1, x2);
      if (y1 > y2) std::swap(y1, y2);
      if (!roundEdge(x1, &b.x1) || !roundEdge(y1, &b.y1) || !roundEdge(x2, &b.x2) ||
          !roundEdge(y2, &b.y2))
        return nullptr;
    } else {
      b = pixman_box32_t{r.left, r.top, r.right, r.bottom};
    }
    if (b.x2 > b.x1 && b.y2 > b.y1) boxes.push_back(b);
  }
  HRGN rgn = newRegion();
  if (!rgn) return nullptr;
  if (boxes.empty()) {
    pixman_region32_init(&rgn->r);
  } else if (boxes.size() == 1) {
    pixman_region32_init_with_extents(&rgn->r, &boxes[0]);
  } else if (!pixman_region32_init_rects(&rgn->r, boxes.data(), static_cast<int>(boxes.size()))) {
    pixman_region32_init(&rgn->r);
    DeleteObject(rgn);
    return nullptr;
  }
  normalize(&rgn->r);
  return rgn;
}

BOOL VKAPI SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
  if (!valid(rgn)) return FALSE;
  pixman_region32_fini(&rgn->r);
  initRect(&rgn->r, left, top, right, bottom);
  return TRUE;
}

BOOL VKAPI PtInRegion(HRGN rgn, int x, int y) {
  return valid(rgn) && pixman_region32_contains_point(&rgn->r, x, y, nullptr);
}

BOOL VKAPI EqualRgn(HRGN a, HRGN b) {
  if (!valid(a) || !valid(b)) return ERROR;
  return pixman_region32_equal(&a->r, &b->r) ? TRUE : FALSE;
}

BOOL VKAPI DeleteObject(HGDIOBJ obj) {
  if (!obj) return FALSE;
  {
    Registry& reg = registry();
    std::lock_guard<std::mutex> lock(reg.mu);
    if (!reg.live.erase(obj)) return FALSE;
  }
  HRGN h = static_cast<HRGN>(obj);
  h->magic = 0;
  pixman_region32_fini(&h->r);
  delete h;
  return TRUE;
}

long VKAPI VkwLiveRegionCount(void) {
  Registry& reg = registry();
  std::lock_guard<std::mutex> lock(reg.mu);
  return static_cast<long>(reg.live.size());
}

}  // extern "C"
