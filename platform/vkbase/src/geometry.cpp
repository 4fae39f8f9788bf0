// Matrix operations, fixed-point sine and cosine, rectangle helpers.
#include "vkbase.h"

#include <algorithm>
#include <cmath>

namespace {

// Maps points and boxes through affine matrices, looks up sines and cosines in a table, and does
// rectangle arithmetic. Points are row vectors, so x' = m11*x + m21*y + dx and y' = m12*x + m22*y
// + dy. A null matrix reads as the identity when mapping or reading coefficients, but cannot be
// inverted. The box mapping and the inversion both rely on IsMatrixValid, and the cosine is a
// shifted sine. Rectangles are half-open, and the only state kept between calls is the sine table.
const V_MATRIX kIdentity = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0, 1, 0};

const V_MATRIX& orIdentity(const V_MATRIX* m) { return m ? *m : kIdentity; }

// Q14 sine of 0 .. 90 degrees in 1/100 degree.
struct SineTable {
  // Both ends are stored, hence 9001 entries: v[0] is 0, v[3000] is 8192 and v[9000] is 16384.
  int32_t v[9001];
  SineTable() {
    const double pi = 3.14159265358979323846;
    for (int i = 0; i <= 9000; ++i) v[i] = static_cast<int32_t>(std::lround(16384.0 * std::sin(i * pi / 18000.0)));
  }
};

const SineTable& table() {
  // Built on the first call; C++ makes the initialisation of a local static safe when several
  // threads arrive together.
  static const SineTable t;
  return t;
}

}  // namespace

extern "C" {

VKB_EXPORT void SetIdentityMatrix(V_MATRIX* m) {
  if (m) *m = kIdentity;
}

VKB_EXPORT int IsMatrixValid(const V_MATRIX* m) {
  if (!m) return 0;
  const double c[6] = {m->m11, m->m12, m->m21, m->m22, m->dx, m->dy};
  for (double v : c)
    if (!std::isfinite(v)) return 0;
  // The determinant is tested as well, because products of finite coefficients can still overflow
  // to infinity.
  double det = m->m11 * m->m22 - m->m12 * m->m21;
  return std::isfinite(det) && det != 0.0;
}

VKB_EXPORT void MapPointByMatrix(const V_MATRIX* m, double* x, double* y) {
  if (!x || !y) return;
  const V_MATRIX& a = orIdentity(m);
  // Both inputs are saved first, since *x is overwritten before *y is computed from the old x.
  double px = *x, py = *y;
  *x = a.m11 * px + a.m21 * py + a.dx;
  *y = a.m12 * px + a.m22 * py + a.dy;
}

VKB_EXPORT int TransformMatrixPoint(const V_MATRIX* m, double* x, double* y, double* width,
                                    double* height) {
  if (!x || !y || !width || !height) return VKB_ERR_PARAM;
  if (m && !IsMatrixValid(m)) return VKB_ERR_PARAM;
  // All four corners are mapped because a rotation or mirror can make any of them the extreme.
  // With m11=0, m12=1, m21=-1, m22=0, the box 0,0,10,20 becomes x=-20, y=0, width 20, height 10.
  const double xs[2] = {*x, *x + *width}, ys[2] = {*y, *y + *height};
  double lx = 0, hx = 0, ly = 0, hy = 0;
  bool first = true;
  for (double cx : xs)
    for (double cy : ys) {
      double px = cx, py = cy;
      MapPointByMatrix(m, &px, &py);
      if (first) {
        lx = hx = px;
        ly = hy = py;
        first = false;
      } else {
        lx = std::min(lx, px), hx = std::max(hx, px);
        ly = std::min(ly, py), hy = std::max(hy, py);
      }
    }
  *x = lx;
  *y = ly;
  *width = hx - lx;
  *height = hy - ly;
  return VKB_OK;
}

VKB_EXPORT int InvertTransformMatrix(V_MATRIX* m) {
  if (!m || !IsMatrixValid(m)) return VKB_ERR_PARAM;
  const double det = m->m11 * m->m22 - m->m12 * m->m21;
  // The old values are needed after m is partly overwritten, while dx and dy below use the new
  // coefficients. A scale of 2 with dx=10 gives m11=0.5 and dx=-5.
  const V_MATRIX a = *m;
  m->m11 = a.m22 / det;
  m->m12 = -a.m12 / det;
  m->m21 = -a.m21 / det;
  m->m22 = a.m11 / det;
  m->dx = -(m->m11 * a.dx + m->m21 * a.dy);
  m->dy = -(m->m12 * a.dx + m->m22 * a.dy);
  m->kind = a.kind == 1 ? 1 : 2;
  return VKB_OK;
}

VKB_EXPORT double MatrixCoefficientA(const V_MATRIX* m) { return orIdentity(m).m11; }
VKB_EXPORT double MatrixCoefficientB(const V_MATRIX* m) { return orIdentity(m).m12; }
VKB_EXPORT double MatrixCoefficientC(const V_MATRIX* m) { return orIdentity(m).m21; }
VKB_EXPORT double MatrixCoefficientD(const V_MATRIX* m) { return orIdentity(m).m22; }

VKB_EXPORT int32_t FixedSine(int32_t angle) {
  // The second modulo makes negative angles positive: -9000 becomes 27000, which yields -v[9000],
  // that is -16384.
  int32_t a = static_cast<int32_t>(((static_cast<int64_t>(angle) % 36000) + 36000) % 36000);
  const int32_t* v = table().v;
  if (a <= 9000) return v[a];
  if (a <= 18000) return v[18000 - a];
  if (a <= 27000) return -v[a - 18000];
  return -v[36000 - a];
}

VKB_EXPORT int32_t FixedCosine(int32_t angle) {
  // Reducing the angle before adding the quarter turn keeps the sum within 32 bits for every
  // input.
  return FixedSine(static_cast<int32_t>((static_cast<int64_t>(angle) % 36000) + 9000));
}

VKB_EXPORT BOOL IsRectangleEmpty(const RECT* r) {
  return !r || r->right <= r->left || r->bottom <= r->top;
}

VKB_EXPORT BOOL PointInRectangle(const RECT* r, POINT p) {
  return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom;
}

VKB_EXPORT BOOL SetRectangleEmpty(RECT* r) {
  if (!r) return FALSE;
  *r = RECT{0, 0, 0, 0};
  return TRUE;
}

VKB_EXPORT BOOL IntersectRectangles(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // The result is built in a local, so out may be the same rectangle as a or b.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
         std::min(a->bottom, b->bottom)};
  if (IsRectangleEmpty(&r)) {
    SetRectangleEmpty(out);
    return FALSE;
  }
  *out = r;
  return TRUE;
}

VKB_EXPORT BOOL UnionRectangles(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle is ignored, so its coordinates cannot stretch the union.
  bool ea = IsRectangleEmpty(a), eb = IsRectangleEmpty(b);
  if (ea && eb) {
    SetRectangleEmpty(out);
    return FALSE;
  }
  if (ea) {
    *out = *b;
    return TRUE;
  }
  if (eb) {
    *out = *a;
    return TRUE;
  }
  *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
              std::max(a->bottom, b->bottom)};
  return TRUE;
}

VKB_EXPORT BOOL RectangleContainsRectangle(const RECT* outer, const RECT* inner) {
  return outer && inner && inner->left >= outer->left && inner->top >= outer->top &&
         inner->right <= outer->right && inner->bottom <= outer->bottom;
}

// Negative amounts shrink the rectangle and may cross its edges: 0..10 with dx=-6 becomes 6..4,
// which IsRectangleEmpty reports as empty.
VKB_EXPORT BOOL InflateRectangle(RECT* r, int32_t dx, int32_t dy) {
  if (!r) return FALSE;
  r->left -= dx;
  r->top -= dy;
  r->right += dx;
  r->bottom += dy;
  return TRUE;
}

VKB_EXPORT BOOL OffsetRectangle(RECT* r, int32_t dx, int32_t dy) {
  if (!r) return FALSE;
  r->left += dx;
  r->right += dx;
  r->top += dy;
  r->bottom += dy;
  return TRUE;
}

}  // extern "C"
