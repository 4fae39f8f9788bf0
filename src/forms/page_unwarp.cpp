// Integer point paths along a cubic Bezier curve through four points, and
// the unwarping of a page between two such curves (a curved top and bottom
// edge, as on a photographed book page).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

// A growing array of points in kernel memory, doubled when full.
struct PointPath {
  POINT* points = nullptr;
  int count = 0;
  int capacity = 0;

  ~PointPath() {
    if (points) VK_FREE(points);
  }
  bool Append(POINT p) {
    if (count == capacity) {
      const int grown = capacity ? capacity * 2 : 64;
      void* block = points ? VK_REALLOC(points, sizeof(POINT) * static_cast<size_t>(grown))
                           : VK_ALLOC(static_cast<size_t>(grown), sizeof(POINT));
      if (!block) return false;
      points = static_cast<POINT*>(block);
      capacity = grown;
    }
    points[count++] = p;
    return true;
  }
  POINT* release() {
    POINT* p = points;
    points = nullptr;
    return p;
  }
};

// The parameter step is 1 / (3 m) with m the largest extent of the control
// polygon (which holds the chord), so that consecutive samples are at most
// one pixel apart whatever the curve's shape; at least 1, so that a curve of
// equal end points still gets a finite step and is drawn as a closed path.
int BezierSteps(const POINT& p0, const int64_t c1[2], const int64_t c2[2], const POINT& p3) {
  int64_t m = 1;
  const int64_t xs[4] = {p0.x, c1[0], c2[0], p3.x};
  const int64_t ys[4] = {p0.y, c1[1], c2[1], p3.y};
  m = std::max(m, *std::max_element(xs, xs + 4) - *std::min_element(xs, xs + 4));
  m = std::max(m, *std::max_element(ys, ys + 4) - *std::min_element(ys, ys + 4));
  return static_cast<int>(std::min<int64_t>(m, 1 << 28));
}

int DrawBezier(const POINT* pts, PointPath* path) {
  const POINT p0 = pts[0], p1 = pts[1], p2 = pts[2], p3 = pts[3];
  // The inner control points of the curve through p1 at t = 1/3 and p2 at
  // t = 2/3, truncated toward zero.
  int64_t c1[2], c2[2];
  const int64_t a0[2] = {p0.x, p0.y}, a1[2] = {p1.x, p1.y}, a2[2] = {p2.x, p2.y}, a3[2] = {p3.x, p3.y};
  for (int k = 0; k < 2; ++k) {
    c1[k] = static_cast<int64_t>(static_cast<double>(18 * a1[k] - 9 * a2[k] - 5 * a0[k] + 2 * a3[k]) / 6.0);
    c2[k] = static_cast<int64_t>(static_cast<double>(18 * a2[k] - 9 * a1[k] + 2 * a0[k] - 5 * a3[k]) / 6.0);
  }
  const double dt = 1.0 / (3.0 * BezierSteps(p0, c1, c2, p3));
  if (!path->Append(p0)) return VKIP_ERR_FAIL;
  for (double t = 0.0; t <= 1.0; t += dt) {
    const double u = 1.0 - t;
    const double b0 = u * u * u, b1 = 3.0 * u * u * t, b2 = 3.0 * u * t * t, b3 = t * t * t;
    POINT q;
    q.x = static_cast<LONG>(a0[0] * b0 + c1[0] * b1 + c2[0] * b2 + a3[0] * b3);
    q.y = static_cast<LONG>(a0[1] * b0 + c1[1] * b1 + c2[1] * b2 + a3[1] * b3);
    const POINT& last = path->points[path->count - 1];
    if ((q.x != last.x || q.y != last.y) && !path->Append(q)) return VKIP_ERR_FAIL;
  }
  return VKIP_OK;
}

int Side(const POINT& a, const POINT& b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
  return static_cast<int>(std::sqrt(dx * dx + dy * dy) + 0.49);
}

int ChangeDepth(BitmapRecord* b, int bits) {
  return vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, bits, 1, 0, nullptr, 0, 0, 0); });
}

// The sampling map, one record per result column: entry (c, r) is the
// source pixel of result pixel (c, r), r steps from the column's top point
// towards its bottom partner (len / H apart), clamped to the page. Keeping
// the column's start and step instead of its W x H points gives the same
// entries at a fraction of the memory, computed where they are used.
struct SamplingColumn {
  double x, y;          // the top point
  double stepX, stepY;  // one result row further
};

void BuildSamplingMap(const PointPath& top, const PointPath& bottom, int W, int H, SamplingColumn* map) {
  const int nT = top.count, nB = bottom.count;
  const double s = nT != nB ? static_cast<double>(nB - 1) / (nT - 1) : 1.0;
  for (int i = 0; i < W; ++i) {
    const int j = std::min(nB - 1, static_cast<int>(i * s + 0.48));
    const POINT T = top.points[i], B = bottom.points[j];
    const double scale = static_cast<double>(Side(T, B)) / H;
    double stepX = 0.0, stepY = scale;
    if (B.x != T.x) {
      const double slope = static_cast<double>(B.y - T.y) / (B.x - T.x);
      const double d = std::sqrt(slope * slope + 1.0);
      if (B.x > T.x) {
        stepX = scale / d;
        stepY = scale * slope / d;
      } else {
        stepX = -scale / d;
        stepY = scale * std::fabs(slope) / d;
      }
    }
    map[i] = SamplingColumn{static_cast<double>(T.x), static_cast<double>(T.y), stepX, stepY};
  }
}

inline long MapEntry(double start, double step, int k, long last) {
  return std::clamp<long>(static_cast<long>(start + k * step), 0, last);
}

// One result row r of `bytes`-byte pixels from the source rows.
template <int kBytes>
void ResampleRow(const uint8_t* src, size_t srcStride, long lastX, long lastY, const SamplingColumn* map, int W,
                 int r, uint8_t* out) {
  for (int c = 0; c < W; ++c) {
    const SamplingColumn& m = map[c];
    const long x = MapEntry(m.x, m.stepX, r, lastX), y = MapEntry(m.y, m.stepY, r, lastY);
    const uint8_t* p = src + srcStride * static_cast<size_t>(y) + static_cast<size_t>(x) * kBytes;
    if constexpr (kBytes == 1)
      out[c] = *p;
    else
      std::memcpy(out + static_cast<size_t>(c) * kBytes, p, kBytes);
  }
}

int Resample(BitmapRecord* source, BitmapRecord* result, const SamplingColumn* map, int W, int H) {
  const int bytes = source->bitDepth / 8;
  const size_t srcStride = static_cast<size_t>(source->rowStride);
  const long lastX = source->pixelWidth - 1, lastY = source->pixelHeight - 1;
  vkip::ScopedBlock<uint8_t> sourceRows;
  const uint8_t* src = nullptr;
  const bool direct = VkbIsAddressable(source) != 0;
  if (direct) {
    VKIP_TRY(BeginImageAccess(source, 0));
    src = source->pixelData;
  } else {
    sourceRows.reset(VK_ALLOC(srcStride * static_cast<size_t>(source->pixelHeight), 1));
    if (!sourceRows) return VKIP_ERR_FAIL;
    for (int y = 0; y < source->pixelHeight; ++y) {
      const int r = ReadImageRow(source, sourceRows.get() + srcStride * y, y, source->rowStride);
      if (r < 0) return r;
    }
    src = sourceRows.get();
  }
  int r = BeginImageAccess(result, 0);
  if (r != VKIP_OK) return direct ? EndImageAccess(source, 0, r) : r;
  uint8_t* dst = result->pixelData;
  for (int y = 0; y < H; ++y) {
    uint8_t* out = dst + static_cast<size_t>(result->rowStride) * y;
    switch (bytes) {
      case 1: ResampleRow<1>(src, srcStride, lastX, lastY, map, W, y, out); break;
      case 3: ResampleRow<3>(src, srcStride, lastX, lastY, map, W, y, out); break;
      default: ResampleRow<4>(src, srcStride, lastX, lastY, map, W, y, out); break;
    }
  }
  MarkImageChanged(result);
  r = EndImageAccess(result, 0, VKIP_OK);
  return direct ? EndImageAccess(source, 0, r) : r;
}

}  // namespace

VKIP_API(int) V_BezierPath(const POINT* points, POINT** path, int* count, int /*flags*/) {
  if (!points || !path || !count) return VKIP_ERR_PARAM;
  PointPath p;
  const int r = DrawBezier(points, &p);
  if (r != VKIP_OK) {
    *path = nullptr;
    return r;
  }
  *count = p.count;
  *path = p.release();
  return VKIP_OK;
}

VKIP_API(void) V_FreeBezierPath(POINT* path) {
  if (path) VK_FREE(path);
}

VKIP_API(void) V_FreeUnWarpBitmap(BitmapRecord* handle) {
  if (!handle) return;
  if (handle->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(handle);
  VK_FREE(handle);
}

VKIP_API(int) V_UnWarp(BitmapRecord* bitmap, BitmapRecord** result, const POINT* edgePoints, int /*value*/) {
  if (!bitmap || !(bitmap->stateFlags & VKB_STATE_ALLOCATED) || !result || !edgePoints) return VKIP_ERR_PARAM;
  const int depth = bitmap->bitDepth;
  if (depth != 1 && depth != 8 && depth != 24 && depth != 32) return VKIP_ERR_DEPTH;

  // Both edges first: a degenerate request is refused before the page is
  // touched.
  PointPath top, bottom;
  const POINT topPoints[4] = {edgePoints[0], edgePoints[4], edgePoints[5], edgePoints[1]};
  const POINT bottomPoints[4] = {edgePoints[3], edgePoints[6], edgePoints[7], edgePoints[2]};
  VKIP_TRY(DrawBezier(topPoints, &top));
  VKIP_TRY(DrawBezier(bottomPoints, &bottom));
  const int W = top.count;
  const int H = std::max(Side(edgePoints[0], edgePoints[3]), Side(edgePoints[1], edgePoints[2]));
  if (H < 1 || top.count < 2 || bottom.count < 1) return VKIP_ERR_PARAM;

  if (depth == 1) VKIP_TRY(ChangeDepth(bitmap, 8));
  VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));

  vkip::ScopedBlock<SamplingColumn> map(VK_ALLOC(static_cast<size_t>(W), sizeof(SamplingColumn)));
  if (!map) return VKIP_ERR_FAIL;
  BuildSamplingMap(top, bottom, W, H, map.get());

  BitmapRecord* out = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, VKIP_BITMAP_RECORD_SIZE));
  if (!out) return VKIP_ERR_FAIL;
  *result = out;
  VKIP_TRY(vkip::Muted([&] {
    return CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, W, H, bitmap->bitDepth,
                       bitmap->channelOrder, bitmap->paletteCount ? bitmap->paletteEntries : nullptr, 1, nullptr, 0);
  }));
  VKIP_TRY(Resample(bitmap, out, map.get(), W, H));
  if (depth == 1) {
    VKIP_TRY(ChangeDepth(bitmap, 1));
    VKIP_TRY(ChangeDepth(out, 1));
  }
  return VKIP_OK;
}
