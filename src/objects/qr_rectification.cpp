// QR zone rectification: the four corners of a symbol found from its three
// finder patterns (refined outer corners and a completed fourth corner, or
// the finders' inner corners and an alignment square), and the projective
// warp that makes the symbol an upright square at the same place.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "vkipcore_barcodes.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"

namespace {

// Inner points p0..p3 (top-left, top-right, bottom-right, bottom-left).
inline float PX(const QrFinderItem& f, int k) {
  const int32_t* p[4] = {f.topLeft, f.topRight, f.bottomRight, f.bottomLeft};
  return static_cast<float>(p[k][0]);
}
inline float PY(const QrFinderItem& f, int k) {
  const int32_t* p[4] = {f.topLeft, f.topRight, f.bottomRight, f.bottomLeft};
  return static_cast<float>(p[k][1]);
}

// An x of exactly zero marks an empty corner, which is why AssignCorners clears the table before
// filling it.
inline bool HasPoint(const QrCorners& c, int k) { return c.x[k] != 0.0f; }

inline double Dist(double ax, double ay, double bx, double by) {
  return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by));
}

// Each finder goes to the nearest corner of the box of the three (ties to
// the lower corner, beyond 1000 pixels from all to corner 0); its table
// point is the finder rectangle's corner there.
void AssignCorners(const QrFinderItem items[3], QrCorners* corners, int finderAt[4], int cornerOf[3]) {
  int minL = items[0].rectangle[0], minT = items[0].rectangle[1];
  int maxR = items[0].rectangle[2], maxB = items[0].rectangle[3];
  for (int i = 1; i < 3; ++i) {
    minL = std::min(minL, items[i].rectangle[0]);
    minT = std::min(minT, items[i].rectangle[1]);
    maxR = std::max(maxR, items[i].rectangle[2]);
    maxB = std::max(maxB, items[i].rectangle[3]);
  }
  std::memset(corners, 0, sizeof *corners);
  for (int k = 0; k < 4; ++k) finderAt[k] = -1;
  const double bx[4] = {double(minL), double(maxR), double(maxR), double(minL)};
  const double by[4] = {double(minT), double(minT), double(maxB), double(maxB)};
  for (int i = 0; i < 3; ++i) {
    const int32_t* r = items[i].rectangle;
    const double cx = (r[0] + r[2]) / 2.0, cy = (r[1] + r[3]) / 2.0;
    // Squared distances are compared, so this start value is the 1000 pixel limit squared.
    double best = 1000000.0;
    int corner = 0;
    for (int k = 0; k < 4; ++k) {
      const double d = (cx - bx[k]) * (cx - bx[k]) + (cy - by[k]) * (cy - by[k]);
      if (d < best) {
        best = d;
        corner = k;
      }
    }
    const int ox[4] = {r[0], r[2], r[2], r[0]}, oy[4] = {r[1], r[1], r[3], r[3]};
    corners->x[corner] = static_cast<float>(ox[corner]);
    corners->y[corner] = static_cast<float>(oy[corner]);
    // The two maps are inverses of each other; finderAt keeps -1 for a corner that received no
    // finder.
    finderAt[corner] = i;
    cornerOf[i] = corner;
  }
}

int FirstMissing(const QrCorners& c) {
  // Returns the lowest empty corner, or -1 when all four are set.
  for (int k = 0; k < 4; ++k)
    if (!HasPoint(c, k)) return k;
  return -1;
}

// The upright square of the quadrilateral's longest side, centred on the
// midpoint of corners 0 and 2.
void SquareOf(const QrCorners& c, QrCorners* target, int* half) {
  double side = 0;
  for (int k = 0; k < 4; ++k) {
    const int n = (k + 1) % 4;
    side = std::max(side, Dist(c.x[k], c.y[k], c.x[n], c.y[n]));
  }
  // Halving truncates, so a longest side of 101 gives h = 50 and a square from centre - 50 to
  // centre + 50.
  const int h = static_cast<int>(side) / 2;
  const int cx = static_cast<int>((c.x[0] + c.x[2]) / 2.0f), cy = static_cast<int>((c.y[0] + c.y[2]) / 2.0f);
  const int sx[4] = {-1, 1, 1, -1}, sy[4] = {-1, -1, 1, 1};
  for (int k = 0; k < 4; ++k) {
    target->x[k] = static_cast<float>(cx + sx[k] * h);
    target->y[k] = static_cast<float>(cy + sy[k] * h);
  }
  *half = h;
}

}  // namespace

// Solves for the crossing of the two infinite lines and reports separately whether it falls within
// each segment. For (0,0)-(10,0) and (4,-2)-(4,6), den is 80, a = 32 / 80 = 0.4 and b = 20 / 80 =
// 0.25, so the point is (4,0) and lies on both. Parallel lines return 0 and leave every output as
// it was. Output pointers may be null.
int IntersectSegments(double x1, double y1, double x2, double y2, double x3, double y3, double x4, double y4,
                      int* x, int* y, int* onFirst, int* onSecond, double* t1, double* t2) {
  const double rx = x2 - x1, ry = y2 - y1, sx = x4 - x3, sy = y4 - y3;
  const double den = rx * sy - ry * sx;
  if (den == 0.0) return 0;
  const double qx = x3 - x1, qy = y3 - y1;
  const double a = (qx * sy - qy * sx) / den, b = (qx * ry - qy * rx) / den;
  // The cast cuts the fraction toward zero; callers that need the exact place can use t1 or t2.
  if (x) *x = static_cast<int>(x1 + a * rx);
  if (y) *y = static_cast<int>(y1 + a * ry);
  if (onFirst) *onFirst = a >= 0.0 && a <= 1.0;
  if (onSecond) *onSecond = b >= 0.0 && b <= 1.0;
  if (t1) *t1 = a;
  if (t2) *t2 = b;
  return 1;
}

// Walks outward along the finder's diagonal, from the inner point at this corner and away from the
// opposite one, across the dark ring to the light beyond it. The point is changed only when 1 is
// returned.
int FindFinderOuterCorner(BitmapRecord* page, float point[2], const QrFinderItem& item, int corner) {
  static const int kFrom[4] = {0, 1, 2, 3}, kTo[4] = {2, 3, 0, 1};
  if (corner < 0 || corner > 3) return 0;
  const float px = PX(item, kFrom[corner]), py = PY(item, kFrom[corner]);
  const float dx = px - PX(item, kTo[corner]), dy = py - PY(item, kTo[corner]);
  const float len = std::sqrt(dx * dx + dy * dy);
  if (len == 0.0f) return 0;
  const float ux = dx / len, uy = dy / len;
  vkip::DirectRows rows(page);
  if (!rows.ok() || page->bitDepth != 8) return 0;
  const int W = page->pixelWidth, H = page->pixelHeight;
  int light = 0, dark = 0;
  bool sawDark = false;
  // The walk is limited to twice the inner diagonal, so a finder without a clear light border ends
  // in failure instead of a distant hit.
  const int steps = 2 * static_cast<int>(len);
  for (int i = 0; i < steps; ++i) {
    const int x = static_cast<int>(px + i * ux + 0.5f), y = static_cast<int>(py + i * uy + 0.5f);
    if (x < 2 || x > W - 2 || y < 2 || y > H - 2) return 0;
    if (rows.row(y)[x] != 0) {
      ++light;
      dark = 0;
      // Four light pixels in a row must follow a dark run of at least two, so specks in the ring
      // or in the margin do not end the walk. If steps 12 to 15 are light, the test succeeds at i
      // = 15 and step 12 is reported.
      if (sawDark && light == 4) {
        point[0] = px + static_cast<float>(i - 3) * ux;
        point[1] = py + static_cast<float>(i - 3) * uy;
        return 1;
      }
    } else {
      ++dark;
      light = 0;
      if (dark >= 2) sawDark = true;
    }
  }
  return 0;
}

// Estimates the missing corner by completing a parallelogram, searches a small window there for
// the symbol's real edges, and crosses the two edge lines. It starts from the corner of finder 0,
// which therefore has to be the one opposite the gap; otherwise a neighbour is empty and 0 is
// returned. The corner table is changed only on success.
int LocateQrFourthCorner(BitmapRecord* page, QrCorners* corners, const int finderAt[4], const int cornerOf[3]) {
  (void)finderAt;
  // For each corner, kA names the neighbour on the same vertical side as the missing corner and kB
  // the one on the same horizontal side. With c = 0 they are 1 and 3, and 2 is missing.
  static const int kA[4] = {1, 0, 3, 2}, kB[4] = {3, 2, 1, 0};
  const int missing = FirstMissing(*corners);
  const int c = cornerOf[0];
  if (missing < 0 || c < 0 || c > 3) return 0;
  const int a = kA[c], b = kB[c];
  if (!HasPoint(*corners, a) || !HasPoint(*corners, b)) return 0;
  const double cx = corners->x[c], cy = corners->y[c];
  const double ax = corners->x[a], ay = corners->y[a], bx = corners->x[b], by = corners->y[b];
  const double L = Dist(ax, ay, cx, cy);
  // Parallelogram completion: from A along c->B and from B along c->A.
  const double lb = Dist(bx, by, cx, cy), la = L;
  if (lb == 0.0 || la == 0.0) return 0;
  const double ubx = (bx - cx) / lb, uby = (by - cy) / lb, uax = (ax - cx) / la, uay = (ay - cy) / la;
  int ex = 0, ey = 0;
  const int iax = static_cast<int>(ax), iay = static_cast<int>(ay), ibx = static_cast<int>(bx),
            iby = static_cast<int>(by);
  // The 300 pixel reach does not limit the result, since the crossing is taken on infinite lines.
  // It keeps the direction when the end points are cut to whole pixels, which a unit step would
  // lose.
  if (!IntersectSegments(iax, iay, static_cast<int>(ax + 300 * ubx), static_cast<int>(ay + 300 * uby), ibx, iby,
                         static_cast<int>(bx + 300 * uax), static_cast<int>(by + 300 * uay), &ex, &ey, nullptr,
                         nullptr, nullptr, nullptr))
    return 0;
  const double el = Dist(ex, ey, cx, cy);
  if (el == 0.0) return 0;
  // The estimate is pushed outward by a twentieth of the side so that the window covers the true
  // corner. With corners (100,100) and (300,100), L is 200 and push 10; an estimate at (300,300)
  // moves to (307,307), and an extent of 50 gives a window from 257 to 307 on both axes.
  const int push = static_cast<int>(L / 20);
  const int sx = static_cast<int>(ex + (ex - cx) / el * push), sy = static_cast<int>(ey + (ey - cy) / el * push);
  const int extent = static_cast<int>(L * 0.25);
  // The window reaches from S back toward the symbol.
  const int dirX = ex - cx >= 0 ? 1 : -1, dirY = ey - cy >= 0 ? 1 : -1;
  const int W = page->pixelWidth, H = page->pixelHeight;
  auto clampX = [&](int v) { return std::min(std::max(v, 3), W - 4); };
  auto clampY = [&](int v) { return std::min(std::max(v, 3), H - 4); };
  const int x0 = clampX(std::min(sx, sx - dirX * extent)), x1 = clampX(std::max(sx, sx - dirX * extent));
  const int y0 = clampY(std::min(sy, sy - dirY * extent)), y1 = clampY(std::max(sy, sy - dirY * extent));
  if (x0 >= x1 || y0 >= y1) return 0;
  vkip::DirectRows rows(page);
  if (!rows.ok() || page->bitDepth != 8) return 0;
  // Per line, from the outer end inward, the first pixel of the first run
  // of five dark pixels; of all lines the hit nearest the missing corner.
  int rowHitX = 0, rowHitY = 0, colHitX = 0, colHitY = 0;
  bool rowHit = false, colHit = false;
  for (int y = y0; y <= y1; ++y) {
    const uint8_t* r = rows.row(y);
    int run = 0;
    for (int i = 0; i <= x1 - x0; ++i) {
      const int x = dirX > 0 ? x1 - i : x0 + i;
      run = r[x] == 0 ? run + 1 : 0;
      if (run == 5) {
        // x is the fifth and innermost pixel of the run, so four steps back give its outer end: a
        // run met first at 290 is recognised at 286 when scanning leftward.
        const int hx = x + dirX * 4;
        if (!rowHit || (dirX > 0 ? hx > rowHitX : hx < rowHitX)) rowHitX = hx, rowHitY = y, rowHit = true;
        break;
      }
    }
  }
  // The same search by columns finds the outermost dark pixel along y, which fixes the horizontal
  // edge of the symbol.
  for (int x = x0; x <= x1; ++x) {
    int run = 0;
    for (int i = 0; i <= y1 - y0; ++i) {
      const int y = dirY > 0 ? y1 - i : y0 + i;
      run = rows.row(y)[x] == 0 ? run + 1 : 0;
      if (run == 5) {
        const int hy = y + dirY * 4;
        if (!colHit || (dirY > 0 ? hy > colHitY : hy < colHitY)) colHitX = x, colHitY = hy, colHit = true;
        break;
      }
    }
  }
  auto usable = [&](int hx, int hy) {
    // A hit less than two pixels from S on either axis lies at the outer border of the window,
    // where the symbol's edge may run on beyond it, so it is not used.
    return hx != 0 && hy != 0 && std::abs(hx - sx) >= 2 && std::abs(hy - sy) >= 2;
  };
  if (!rowHit || !colHit || !usable(rowHitX, rowHitY) || !usable(colHitX, colHitY)) return 0;
  int mx = 0, my = 0;
  // The row hit lies on the vertical side shared with A and the column hit on the horizontal side
  // shared with B, so the two lines through them meet at the missing corner.
  if (!IntersectSegments(ax, ay, rowHitX, rowHitY, bx, by, colHitX, colHitY, &mx, &my, nullptr, nullptr, nullptr,
                         nullptr))
    return 0;
  corners->x[missing] = static_cast<float>(mx);
  corners->y[missing] = static_cast<float>(my);
  return 1;
}

// Each limit belongs to the next step: 99 gives 1, 100 gives 2, and from 250 on the answer stays
// 10.
int QrTargetPull(int side) {
  if (side < 100) return 1;
  if (side < 130) return 2;
  if (side < 160) return 3;
  if (side < 200) return 5;
  if (side < 250) return 8;
  return 10;
}

// Returns 2 when corners holds four outer corners, 3 when it holds inner corners with an alignment
// centre, and 0 when neither way works. Only a 3 comes with target and half filled in; after a 2
// the caller has to derive the square itself. The corner table is overwritten in all cases that
// pass the null check.
int PlanQrRectification(BitmapRecord* page, QrCorners* corners, const ObjectRecord* records, int recordCount,
                        QrCorners* target, int* half, const QrFinderItem items[3]) {
  if (page == nullptr || corners == nullptr || items == nullptr) return 0;
  int area = 0, minL = items[0].rectangle[0], minT = items[0].rectangle[1];
  int maxR = items[0].rectangle[2], maxB = items[0].rectangle[3];
  for (int i = 0; i < 3; ++i) {
    const int32_t* r = items[i].rectangle;
    area += (r[2] - r[0]) * (r[3] - r[1]);
    minL = std::min(minL, r[0]), minT = std::min(minT, r[1]);
    maxR = std::max(maxR, r[2]), maxB = std::max(maxB, r[3]);
  }
  // A is the mean finder box area and span the width plus height of the box around all three; both
  // scale the search for the alignment square.
  const int A = area / 3, span = (maxB - minT) + (maxR - minL);
  int finderAt[4], cornerOf[3];
  AssignCorners(items, corners, finderAt, cornerOf);
  bool refined = true;
  // One finder that cannot be refined ends the loop and rules out the outer-corner path. The
  // refinement edits the table in place, which is why it is assigned afresh before the second
  // path.
  for (int k = 0; k < 4 && refined; ++k)
    if (HasPoint(*corners, k)) {
      float p[2] = {corners->x[k], corners->y[k]};
      refined = FindFinderOuterCorner(page, p, items[finderAt[k]], k) == 1;
      corners->x[k] = p[0];
      corners->y[k] = p[1];
    }
  if (refined && vkip::PagePixels(page) < 1500000u && LocateQrFourthCorner(page, corners, finderAt, cornerOf) == 1)
    return 2;
  // The alignment-square path.
  AssignCorners(items, corners, finderAt, cornerOf);
  if (records == nullptr || recordCount < 1 || target == nullptr || half == nullptr) return 0;
  const int missing = FirstMissing(*corners);
  if (missing < 0) return 0;
  // The expected place takes its x from the finder above or below the gap and its y from the one
  // beside it, using the inner edges that face the symbol. With corner 2 missing, x is the mean of
  // the left inner points of the top-right finder and y the mean of the top inner points of the
  // bottom-left one.
  static const int kXFrom[4] = {3, 2, 1, 0}, kYFrom[4] = {1, 0, 3, 2};
  static const int kXPts[4][2] = {{1, 2}, {0, 3}, {0, 3}, {1, 2}}, kYPts[4][2] = {{2, 3}, {2, 3}, {0, 1}, {0, 1}};
  const int fx = finderAt[kXFrom[missing]], fy = finderAt[kYFrom[missing]];
  if (fx < 0 || fy < 0) return 0;
  const double exX = (PX(items[fx], kXPts[missing][0]) + PX(items[fx], kXPts[missing][1])) / 2;
  const double exY = (PY(items[fy], kYPts[missing][0]) + PY(items[fy], kYPts[missing][1])) / 2;
  // Candidate boxes must have between a quarter of the mean finder area and all of it: 400 to 1600
  // for A = 1600.
  const int lowArea = static_cast<int>(A * 0.25);
  const ObjectRecord* chosen = nullptr;
  int bestD = 0;
  for (int i = 0; i < recordCount; ++i) {
    const ObjectRecord& r = records[i];
    const int a = (r.right - r.left) * (r.bottom - r.top);
    if (a < lowArea || a > A) continue;
    double mx = 0, my = 0;
    // Words 84 to 91 are used as four x, y pairs, and their mean is the centre compared with the
    // expected place.
    for (int k = 0; k < 4; ++k) mx += ObjectWord(r, 84 + 2 * k), my += ObjectWord(r, 85 + 2 * k);
    const int d = static_cast<int>(Dist(mx / 4, my / 4, exX, exY));
    // The centre must be nearer than a sixth of span, less than 100 pixels for a span of 600; of
    // equal distances the earlier record stays.
    if (d < span / 6 && (!chosen || d < bestD)) chosen = &r, bestD = d;
  }
  if (!chosen) return 0;
  auto w = [&](int k) { return static_cast<double>(ObjectWord(*chosen, 84 + k)); };
  int ix = 0, iy = 0, on1 = 0, on2 = 0;
  // The two segments are the diagonals of the four points. Requiring the crossing on both rejects
  // point sets that do not form a convex quadrilateral.
  if (!IntersectSegments(w(6), w(7), w(2), w(3), w(0), w(1), w(4), w(5), &ix, &iy, &on1, &on2, nullptr, nullptr) ||
      !on1 || !on2)
    return 0;
  // The other corners: the inner-square corners of their finders that face
  // the symbol.
  static const int kFacing[4] = {2, 3, 0, 1};
  for (int k = 0; k < 4; ++k) {
    if (k == missing) continue;
    const QrFinderItem& f = items[finderAt[k]];
    corners->x[k] = PX(f, kFacing[k]);
    corners->y[k] = PY(f, kFacing[k]);
  }
  corners->x[missing] = static_cast<float>(ix);
  corners->y[missing] = static_cast<float>(iy);
  SquareOf(*corners, target, half);
  double S = 0;
  for (int k = 0; k < 4; ++k) {
    const int n = (k + 1) % 4;
    S = std::max(S, Dist(corners->x[k], corners->y[k], corners->x[n], corners->y[n]));
  }
  // The alignment centre lies deeper in the symbol than the finders' inner corners, so its target
  // is moved toward the middle. For a longest side of 180 and corner 2 missing, the target goes 5
  // pixels left and 5 up.
  const int s = QrTargetPull(static_cast<int>(S));
  const int inX[4] = {1, -1, -1, 1}, inY[4] = {1, 1, -1, -1};
  target->x[missing] += static_cast<float>(inX[missing] * s);
  target->y[missing] += static_cast<float>(inY[missing] * s);
  return 3;
}

// Fills the target area by mapping each output pixel back into a copy of the page, so no holes
// appear. The page's pixels are not written until the last check has passed; after that everything
// outside the target square and its margin is white.
int WarpQrToTargetSquare(BitmapRecord* page, const QrCorners& source, const QrCorners& target, int margin) {
  if (page == nullptr || page->bitDepth != 8) return 0;
  vkip::PointF first[4], second[4];
  for (int k = 0; k < 4; ++k) {
    first[k] = {source.x[k], source.y[k]};
    second[k] = {target.x[k], target.y[k]};
  }
  static const int order[4] = {0, 1, 2, 3};
  float c[8];
  if (ComputePerspectiveMatrix(first, second, c, order) != VKIP_OK) return 0;
  // The page is both input and output, so the source pixels have to come from a copy.
  vkip::WorkingBitmap copy;
  if (copy.Duplicate(page) != VKIP_OK) return 0;
  vkip::DirectRows src(copy.get()), dst(page);
  if (!src.ok() || !dst.ok()) return 0;
  const int W = page->pixelWidth, H = page->pixelHeight;
  for (int y = 0; y < H; ++y) std::memset(dst.row(y), 255, static_cast<size_t>(W));
  const int y0 = std::max(static_cast<int>(target.y[0]) - margin, 1), y1 = std::min(static_cast<int>(target.y[2]) + margin, H);
  const int x0 = std::max(static_cast<int>(target.x[0]) - margin, 1), x1 = std::min(static_cast<int>(target.x[1]) + margin, W);
  for (int y = y0; y < y1; ++y) {
    uint8_t* out = dst.row(y);
    const float fy = static_cast<float>(y);
    for (int x = x0; x < x1; ++x) {
      const float fx = static_cast<float>(x);
      const float d = c[6] * fx + c[7] * fy + 1.0f;
      // A zero divisor has no source position; the pixel keeps the white it was cleared to.
      if (d == 0.0f) continue;
      const float X = (c[0] * fx + c[1] * fy + c[2]) / d, Y = (c[3] * fx + c[4] * fy + c[5]) / d;
      // Written as a negated test so that NaN is refused as well. The bounds also keep the right
      // and lower neighbours read below inside the page.
      if (!(X >= 2.0f && X < static_cast<float>(W - 2) && Y >= 2.0f && Y < static_cast<float>(H - 2))) continue;
      const int ix = static_cast<int>(X), iy = static_cast<int>(Y);
      const float ax = X - static_cast<float>(ix), ay = Y - static_cast<float>(iy);
      const uint8_t* r0 = src.row(iy) + ix;
      const uint8_t* r1 = src.row(iy + 1) + ix;
      // Blends the four neighbours by distance and then cuts to two levels: a quarter of the way
      // from 0 to 255 gives 63.75 and becomes black. Exactly 128 is black too.
      const float v = (r0[0] * (1 - ax) + r0[1] * ax) * (1 - ay) + (r1[0] * (1 - ax) + r1[1] * ax) * ay;
      out[x] = v > 128.0f ? 255 : 0;
    }
  }
  MarkImageChanged(page);
  return 1;
}

int WarpQrQuadToSquare(BitmapRecord* page, const QrCorners& corners) {
  QrCorners target;
  int half = 0;
  SquareOf(corners, &target, &half);
  return WarpQrToTargetSquare(page, corners, target, 10);
}

// Puts the finder at the symbol's right angle first, as LocateQrFourthCorner needs it, then plans
// and warps. The result is the plan number, 2 or 3, or 0 if planning or warping failed.
int RectifyQrZone(BitmapRecord* page, const QrFinderItem items[3], const ObjectRecord* records, int recordCount) {
  if (page == nullptr || items == nullptr) return 0;
  int cx[3], cy[3];
  for (int i = 0; i < 3; ++i) {
    cx[i] = static_cast<int>((items[i].rectangle[0] + items[i].rectangle[2]) / 2.0);
    cy[i] = static_cast<int>((items[i].rectangle[1] + items[i].rectangle[3]) / 2.0);
  }
  // d[i]: the distance opposite finder i.
  double d[3];
  for (int i = 0; i < 3; ++i) {
    const int a = (i + 1) % 3, b = (i + 2) % 3;
    d[i] = Dist(cx[a], cy[a], cx[b], cy[b]);
  }
  int corner = -1;
  // The right angle lies opposite the longest side: centres (100,100), (300,100) and (100,300)
  // give distances 283, 200 and 200, so finder 0 is the corner. Without a single longest side
  // corner stays -1 and the given order is kept.
  for (int i = 0; i < 3; ++i)
    if (d[i] > d[(i + 1) % 3] && d[i] > d[(i + 2) % 3]) corner = i;
  QrFinderItem ordered[3] = {items[0], items[1], items[2]};
  if (corner > 0) {
    int n = 0;
    ordered[n++] = items[corner];
    for (int i = 0; i < 3; ++i)
      if (i != corner) ordered[n++] = items[i];
  }
  QrCorners corners, target;
  int half = 0;
  const int plan = PlanQrRectification(page, &corners, records, recordCount, &target, &half, ordered);
  if (plan == 2) return WarpQrQuadToSquare(page, corners) == 1 ? 2 : 0;
  // The planned corners lie inside the symbol, so half a side is added as margin all round to
  // bring the outer modules along.
  if (plan == 3) return WarpQrToTargetSquare(page, corners, target, half) == 1 ? 3 : 0;
  return 0;
}
