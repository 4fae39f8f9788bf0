// Point-pair transform search: a model is chosen from the number of pairs,
// every subset of the model's size is fitted exactly, each fit is measured
// over all pairs and the best subset wins (earlier subsets win ties). Also
// the four-point perspective solver and the exported point and rectangle
// mappers.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"
#include "vkipcore_utils.h"

using vkip::PointF;
using vkip::TruncToInt;

namespace {

// The largest search, in subsets times pairs: C(n, k) candidates each
// measured over n pairs. 20 pairs of the perspective model take about 10^5;
// the bound keeps a call under a second and refuses counts whose subset
// number would not fit anyway.
constexpr uint64_t kSearchBudget = uint64_t{1} << 28;
constexpr float kNoError = 2147483648.0f;

// C(n, k) for k <= 4, or UINT64_MAX when the search would exceed the budget.
uint64_t SubsetCount(int n, int k) {
  if (n > (1 << 16)) return UINT64_MAX;
  uint64_t c = 1;
  for (int i = 0; i < k; ++i) c = c * static_cast<uint64_t>(n - i) / static_cast<uint64_t>(i + 1);
  if (k > 1 && c > kSearchBudget / static_cast<uint64_t>(n)) return UINT64_MAX;
  return c;
}

// The next subset of k ascending indices below n in lexicographic order
// (0, 1, .., k-1 first); false after the last.
bool NextSubset(int* idx, int k, int n) {
  int p = k - 1;
  while (p >= 0 && idx[p] == n - k + p) --p;
  if (p < 0) return false;
  ++idx[p];
  for (int q = p + 1; q < k; ++q) idx[q] = idx[q - 1] + 1;
  return true;
}

// d of one pair: the distance in double, rounded to float.
inline float PairDistance(float dx, float dy) {
  return static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));
}

// Maps every source point through the polynomial and compares it with the
// reference: error1 = sum of truncated distances, error2 = sum of |truncated
// dy|; residual i = (trunc dx, trunc dy).
void PolynomialFitError(const float* a, const PointF* source, const PointF* reference, int n, float* e1,
                        float* e2, POINT* residuals) {
  float s1 = 0.0f, s2 = 0.0f;
  for (int i = 0; i < n; ++i) {
    const PointF m = vkip::ApplyPolynomial(a, source[i].x, source[i].y);
    const float dx = m.x - reference[i].x, dy = m.y - reference[i].y;
    s1 += std::trunc(PairDistance(dx, dy));
    s2 += std::fabs(std::trunc(dy));
    if (residuals) residuals[i] = {TruncToInt(dx), TruncToInt(dy)};
  }
  *e1 = s1;
  *e2 = s2;
}

// The same through a perspective map; error2 keeps the sign of the vertical
// residuals and the horizontal residual is a magnitude,
// trunc(sqrt(max(D^2 - E^2, 0))) of the truncated distance D and dy E.
void PerspectiveFitError(const float* c, const PointF* source, const PointF* reference, int n, float* e1,
                         float* e2, POINT* residuals) {
  float s1 = 0.0f, s2 = 0.0f;
  for (int i = 0; i < n; ++i) {
    const PointF m = vkip::ApplyPerspective(c, source[i].x, source[i].y);
    const float dx = m.x - reference[i].x, dy = m.y - reference[i].y;
    const float D = std::trunc(PairDistance(dx, dy));
    const float E = std::trunc(dy);
    s1 += D;
    s2 += E;
    if (residuals) {
      const double h = static_cast<double>(D) * D - static_cast<double>(E) * E;
      residuals[i] = {TruncToInt(std::sqrt(std::max(h, 0.0))), TruncToInt(E)};
    }
  }
  *e1 = s1;
  *e2 = s2;
}

// Exact fit of the map source -> target through the subset's pairs: size 2
// a similarity, size 3 an affine map. 1, 0 singular, -1 memory.
int FitPolynomialTransform(const PointF* target, const PointF* source, const int* subset, int size,
                           TransformBuffer* out) {
  ResetTransformBuffer(out);
  float* a = out->m;
  if (size == 2) {
    const PointF s1 = source[subset[0]], s2 = source[subset[1]];
    const PointF t1 = target[subset[0]], t2 = target[subset[1]];
    const float m[16] = {s1.x, s1.y, 1, 0, s1.y, -s1.x, 0, 1, s2.x, s2.y, 1, 0, s2.y, -s2.x, 0, 1};
    float inv[16];
    const int r = InvertMatrixFloat(m, inv, 4);
    if (r != VKIP_OK) return r;
    const float rhs[4] = {t1.x, t1.y, t2.x, t2.y};
    float p[4];
    for (int i = 0; i < 4; ++i) p[i] = inv[4 * i] * rhs[0] + inv[4 * i + 1] * rhs[1] + inv[4 * i + 2] * rhs[2] +
                                       inv[4 * i + 3] * rhs[3];
    a[0] = p[0];
    a[1] = p[1];
    a[5] = p[2];
    a[6] = -p[1];
    a[7] = p[0];
    a[11] = p[3];
    return VKIP_OK;
  }
  float m[9];
  for (int i = 0; i < 3; ++i) {
    m[3 * i] = source[subset[i]].x;
    m[3 * i + 1] = source[subset[i]].y;
    m[3 * i + 2] = 1.0f;
  }
  float inv[9];
  const int r = InvertMatrixFloat(m, inv, 3);
  if (r != VKIP_OK) return r;
  const float X[3] = {target[subset[0]].x, target[subset[1]].x, target[subset[2]].x};
  const float Y[3] = {target[subset[0]].y, target[subset[1]].y, target[subset[2]].y};
  const int slot[3] = {0, 1, 5};
  for (int i = 0; i < 3; ++i) {
    a[slot[i]] = inv[3 * i] * X[0] + inv[3 * i + 1] * X[1] + inv[3 * i + 2] * X[2];
    a[6 + slot[i]] = inv[3 * i] * Y[0] + inv[3 * i + 1] * Y[1] + inv[3 * i + 2] * Y[2];
  }
  return VKIP_OK;
}

// Per-axis scale and shift fitted over all n pairs (least squares on each
// axis). The spread flag (when given) goes to 0 when the source's horizontal
// spread is too small to trust the x scale; axis mode 1 then uses the y
// scale for x and lowers the x shift so that no mapped x passes its target.
void FitAxisScaleShift(const PointF* target, const PointF* source, int n, int* spreadFlag, int axisMode,
                       TransformBuffer* out) {
  ResetTransformBuffer(out);
  float msx = 0, msy = 0, mtx = 0, mty = 0;
  for (int i = 0; i < n; ++i) {
    msx += source[i].x;
    msy += source[i].y;
    mtx += target[i].x;
    mty += target[i].y;
  }
  msx /= n;
  msy /= n;
  mtx /= n;
  mty /= n;
  float nx = 0, dxx = 0, ny = 0, dyy = 0;
  for (int i = 0; i < n; ++i) {
    const float sx = source[i].x - msx, sy = source[i].y - msy;
    nx += (target[i].x - mtx) * sx;
    dxx += sx * sx;
    ny += (target[i].y - mty) * sy;
    dyy += sy * sy;
  }
  const float scaleX = dxx != 0.0f ? nx / dxx : 1.0f;
  const float scaleY = dyy != 0.0f ? ny / dyy : 1.0f;
  const float spread = std::sqrt(dxx) / static_cast<float>(n);
  if (spread < 40.0f && spreadFlag) {
    const bool trusted = spread > 20.0f && scaleX > 0.0f && scaleY > 0.0f &&
                         std::min(scaleX, scaleY) / std::max(scaleX, scaleY) > 0.95f;
    if (!trusted) *spreadFlag = 0;
  }
  float s = scaleX, o;
  if (axisMode == 1) {
    if (spreadFlag && *spreadFlag == 0) s = scaleY;
    o = mtx - s * msx;
    float worst = -1000000.0f;
    for (int i = 0; i < n; ++i) worst = std::max(worst, s * source[i].x + o - target[i].x);
    o -= worst;
  } else {
    o = mtx - scaleX * msx;
  }
  std::memset(out->m, 0, 12 * sizeof(float));
  out->m[0] = s;
  out->m[5] = o;
  out->m[7] = scaleY;
  out->m[11] = mty - scaleY * msy;
}

// The perspective coefficients as a whole buffer: eight floats, then zeros.
void StorePerspective(const float c[8], TransformBuffer* out) {
  std::memset(out->m, 0, sizeof out->m);
  std::memcpy(out->m, c, 8 * sizeof(float));
}

}  // namespace

void ResetTransformBuffer(TransformBuffer* buffer) {
  std::memset(buffer->m, 0, sizeof buffer->m);
  for (int i = 0; i < 6; ++i) buffer->m[7 * i] = 1.0f;
}

int ComputePerspectiveMatrix(const PointF* first, const PointF* second, float out[8], const int order[4]) {
  float m[64] = {};
  double rhs[8];
  for (int i = 0; i < 4; ++i) {
    const float x = second[order[i]].x, y = second[order[i]].y;
    const float X = first[order[i]].x, Y = first[order[i]].y;
    float* r0 = m + 16 * i;
    float* r1 = r0 + 8;
    r0[0] = x, r0[1] = y, r0[2] = 1, r0[6] = -X * x, r0[7] = -X * y;
    r1[3] = x, r1[4] = y, r1[5] = 1, r1[6] = -Y * x, r1[7] = -Y * y;
    rhs[2 * i] = X;
    rhs[2 * i + 1] = Y;
  }
  float inv[64];
  const int r = InvertMatrixFloat(m, inv, 8);
  if (r != VKIP_OK) return r;
  for (int i = 0; i < 8; ++i) {
    double s = 0.0;
    for (int j = 0; j < 8; ++j) s += static_cast<double>(inv[8 * i + j]) * rhs[j];
    out[i] = static_cast<float>(s);
  }
  return VKIP_OK;
}

int EstimateBestTransform(const PointF* P, const PointF* Q, int n, int requestedSize, TransformBuffer* toFirst,
                          TransformBuffer* toSecond, float* error1, float* error2, int* modelSizeOut,
                          int selectByVerticalError, POINT* residuals, int* found, float* angle, float* scaleRatio,
                          int* spreadFlag, int axisMode, int strictShape) {
  if (spreadFlag) *spreadFlag = 1;
  if (angle) *angle = 0.0f;
  if (scaleRatio) *scaleRatio = 1.0f;
  if (!P || !Q || !toFirst || !toSecond || !error1 || !error2 || !modelSizeOut) return VKIP_ERR_PARAM;
  if (n < 1 || requestedSize < 0) return VKIP_ERR_PARAM;
  int k = requestedSize;
  if (k == 0 || k > n) k = n >= 7 ? 4 : n;
  if (k >= 5) k = 4;
  const uint64_t subsets = k == 1 ? 1 : SubsetCount(n, k);
  if (subsets == UINT64_MAX) return VKIP_ERR_PARAM;
  *modelSizeOut = k;
  if (found) *found = 0;

  TransformBuffer cand, best;
  int idx[4] = {0, 1, 2, 3};
  int bestIdx[4] = {0, 1, 2, 3};
  bool have = false;
  float best1 = kNoError, best2 = kNoError;
  const bool byVertical = selectByVerticalError == 1;

  if (k == 4) {
    do {
      float c[8];
      const int r = ComputePerspectiveMatrix(P, Q, c, idx);
      if (r == VKIP_ERR_FAIL) return r;
      if (r != VKIP_OK) continue;
      float e1, e2;
      PerspectiveFitError(c, Q, P, n, &e1, &e2, nullptr);
      if (e1 < best1) {
        best1 = e1;
        best2 = e2;
        StorePerspective(c, &best);
        std::memcpy(bestIdx, idx, sizeof idx);
        have = true;
      }
    } while (NextSubset(idx, 4, n));
  } else {
    do {
      float candAngle = 0.0f, candRatio;
      if (k == 1) {
        FitAxisScaleShift(Q, P, n, spreadFlag, axisMode, &cand);
        const float sx = cand.m[0], sy = cand.m[7];
        candRatio = std::min(sx, sy) / std::max(sx, sy);
      } else {
        const int r = FitPolynomialTransform(Q, P, idx, k, &cand);
        if (r == VKIP_ERR_FAIL) return r;
        if (r != VKIP_OK) continue;
        // The images of (1, 0) and (0, 1) less that of (0, 0).
        const float e1x = cand.m[0], e1y = cand.m[6], e2x = cand.m[1], e2y = cand.m[7];
        const float l1 = std::sqrt(e1x * e1x + e1y * e1y), l2 = std::sqrt(e2x * e2x + e2y * e2y);
        if (strictShape && (e1x == 0.0f || std::max(l1, l2) == 0.0f)) continue;
        candAngle = static_cast<float>(std::atan(e1y / e1x) * 180.0f / 3.1415f);
        candRatio = std::min(l1, l2) / std::max(l1, l2);
      }
      if (strictShape && std::fabs(candAngle) > 4.0f) continue;
      float e1, e2;
      PolynomialFitError(cand.m, P, Q, n, &e1, &e2, nullptr);
      if (byVertical ? e2 < best2 : e1 < best1) {
        best1 = e1;
        best2 = e2;
        best = cand;
        std::memcpy(bestIdx, idx, sizeof idx);
        have = true;
        if (angle) *angle = candAngle;
        if (scaleRatio) *scaleRatio = candRatio;
      }
    } while (k > 1 && NextSubset(idx, k, n));
  }
  if (!have) return VKIP_OK;

  // The chosen subset again, fitted the other way.
  TransformBuffer other;
  if (k == 4) {
    float c[8];
    const int r = ComputePerspectiveMatrix(Q, P, c, bestIdx);
    if (r == VKIP_ERR_FAIL) return r;
    if (r != VKIP_OK) return VKIP_OK;  // no way back: reported as not found
    StorePerspective(c, &other);
  } else if (k == 1) {
    FitAxisScaleShift(P, Q, n, nullptr, axisMode, &other);
  } else {
    const int r = FitPolynomialTransform(P, Q, bestIdx, k, &other);
    if (r == VKIP_ERR_FAIL) return r;
    if (r != VKIP_OK) return VKIP_OK;
  }
  // Search: sizes 1 to 3 hold P -> Q, size 4 holds Q -> P.
  const TransformBuffer& pToQ = k == 4 ? other : best;
  const TransformBuffer& qToP = k == 4 ? best : other;
  if (found) *found = 1;
  if (residuals) {
    float e1, e2;
    if (k == 4)
      PerspectiveFitError(pToQ.m, P, Q, n, &e1, &e2, residuals);
    else
      PolynomialFitError(pToQ.m, P, Q, n, &e1, &e2, residuals);
  }
  *error1 = best1;
  *error2 = best2;
  *toFirst = qToP;
  *toSecond = pToQ;
  return VKIP_OK;
}

namespace {

// V_TransformPoint's evaluation: a0 x + a1 y first, then the xy, x^2, y^2
// and constant terms, each result truncated.
POINT MapPointPolynomial(const float* a, float x, float y) {
  const float X = a[0] * x + a[1] * y + a[2] * x * y + a[3] * x * x + a[4] * y * y + a[5];
  const float Y = a[6] * x + a[7] * y + a[8] * x * y + a[9] * x * x + a[10] * y * y + a[11];
  return {TruncToInt(X), TruncToInt(Y)};
}

}  // namespace

VKIP_API(POINT) V_TransformPoint(const PolynomialCoefficients* coefficients, int32_t x, int32_t y) {
  if (!coefficients) return {x, y};
  return MapPointPolynomial(coefficients->a, static_cast<float>(x), static_cast<float>(y));
}

VKIP_API(int32_t) V_TransformPoint2(const PolynomialCoefficients* coefficients, POINT* point) {
  if (!point) return 0;
  if (coefficients)
    *point = MapPointPolynomial(coefficients->a, static_cast<float>(point->x), static_cast<float>(point->y));
  return point->x;
}

VKIP_API(int) V_MapRect(const POINT* firstPoints, const POINT* secondPoints, int32_t count, float* error1,
                        float* error2, RECT* rect, int32_t selectByVerticalError, POINT* residuals,
                        int32_t* found, float* angle, float* scaleRatio, TransformBuffer* transform,
                        int32_t requestedSize, int32_t* spreadFlag, int32_t axisMode) {
  if (!error1 || !error2 || !transform) return VKIP_ERR_PARAM;
  *error1 = kNoError;
  *error2 = kNoError;
  if (count < 1 || requestedSize < 0 || !firstPoints || !secondPoints) {
    if (spreadFlag) *spreadFlag = 1;
    if (angle) *angle = 0.0f;
    if (scaleRatio) *scaleRatio = 1.0f;
    return VKIP_ERR_PARAM;
  }
  const int n = std::min(count, 20);
  PointF P[20], Q[20];
  for (int i = 0; i < n; ++i) {
    P[i] = {static_cast<float>(firstPoints[i].x), static_cast<float>(firstPoints[i].y)};
    Q[i] = {static_cast<float>(secondPoints[i].x), static_cast<float>(secondPoints[i].y)};
  }
  TransformBuffer scratch;
  int modelSize = 0;
  int localFound = 0;
  const int r = EstimateBestTransform(P, Q, n, std::min(requestedSize, n), &scratch, transform, error1, error2,
                                      &modelSize, selectByVerticalError, residuals, &localFound, angle, scaleRatio,
                                      spreadFlag, axisMode, 1);
  if (found) *found = localFound;
  if (r != VKIP_OK || !found || !rect || localFound != 1) return r;
  // The corners mapped into the second image; the rectangle that holds them
  // (right and bottom may be negative like the corners themselves).
  const float xs[2] = {static_cast<float>(rect->left), static_cast<float>(rect->right)};
  const float ys[2] = {static_cast<float>(rect->top), static_cast<float>(rect->bottom)};
  RECT out = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (float y : ys)
    for (float x : xs) {
      POINT p;
      if (modelSize == 4) {
        const PointF m = vkip::ApplyPerspective(transform->m, x, y);
        p = {TruncToInt(m.x), TruncToInt(m.y)};
      } else {
        p = MapPointPolynomial(transform->m, x, y);
      }
      out.left = std::min(out.left, p.x);
      out.top = std::min(out.top, p.y);
      out.right = std::max(out.right, p.x);
      out.bottom = std::max(out.bottom, p.y);
    }
  *rect = out;
  return VKIP_OK;
}
