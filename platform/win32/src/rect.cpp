// USER32 rectangle functions. Right and bottom are exclusive. Coordinate
// arithmetic wraps on 32-bit overflow instead of being undefined.
#include "vkwin32.h"

namespace {

// The sum is taken in uint32_t, where overflow is defined: 2147483647 plus 1 comes back as
// -2147483648.
LONG add(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
LONG sub(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
// Inverted rectangles count as empty too, not only those of zero width or height.
bool empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

extern "C" {

BOOL VKAPI IsRectEmpty(const RECT* r) { return !r || empty(*r); }

BOOL VKAPI IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst) return FALSE;
  if (!a || !b) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  // Built in a local, so dst may be the same rectangle as a or b.
  RECT r{a->left > b->left ? a->left : b->left, a->top > b->top ? a->top : b->top,
         a->right < b->right ? a->right : b->right,
         a->bottom < b->bottom ? a->bottom : b->bottom};
  // Rectangles that merely touch end here: right 10 against left 10 gives left = right = 10.
  if (empty(r)) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *dst = r;
  return TRUE;
}

BOOL VKAPI UnionRect(RECT* dst, const RECT* a, const RECT* b) {
  if (!dst) return FALSE;
  // A null input is treated as empty, so the branches below dereference only non-null pointers.
  bool ea = !a || empty(*a), eb = !b || empty(*b);
  if (ea && eb) {
    *dst = RECT{0, 0, 0, 0};
    return FALSE;
  }
  // An empty input is left out altogether; otherwise its coordinates would stretch the result.
  if (ea) {
    *dst = *b;
  } else if (eb) {
    *dst = *a;
  } else {
    *dst = RECT{a->left < b->left ? a->left : b->left, a->top < b->top ? a->top : b->top,
                a->right > b->right ? a->right : b->right,
                a->bottom > b->bottom ? a->bottom : b->bottom};
  }
  return TRUE;
}

BOOL VKAPI SetRect(RECT* r, int left, int top, int right, int bottom) {
  if (!r) return FALSE;
  *r = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL VKAPI SetRectEmpty(RECT* r) { return SetRect(r, 0, 0, 0, 0); }

BOOL VKAPI CopyRect(RECT* dst, const RECT* src) {
  if (!dst || !src) return FALSE;
  *dst = *src;
  return TRUE;
}

BOOL VKAPI InflateRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  // Negative amounts shrink and may invert the rectangle, which is stored as it is: 0..10 with dx
  // -6 becomes 6..4, empty to IsRectEmpty.
  r->left = sub(r->left, dx);
  r->top = sub(r->top, dy);
  r->right = add(r->right, dx);
  r->bottom = add(r->bottom, dy);
  return TRUE;
}

BOOL VKAPI OffsetRect(RECT* r, int dx, int dy) {
  if (!r) return FALSE;
  r->left = add(r->left, dx);
  r->top = add(r->top, dy);
  r->right = add(r->right, dx);
  r->bottom = add(r->bottom, dy);
  return TRUE;
}

BOOL VKAPI PtInRect(const RECT* r, POINT pt) {
  return r && pt.x >= r->left && pt.x < r->right && pt.y >= r->top && pt.y < r->bottom;
}

// Compares coordinates, not area: two empty rectangles at different positions differ, and two null
// pointers give FALSE.
BOOL VKAPI EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right &&
         a->bottom == b->bottom;
}

}  // extern "C"
