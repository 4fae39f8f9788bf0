// QR-code perspective correction: the three finder centres and the
// alignment centre of a code are mapped onto a square target, the code is
// resampled through the map, and the renderer measures the finders it drew
// to correct the assumed finder size and the alignment point's target.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_qrdeskew.h"
#include "vkipcore_transform.h"
#include "vkipcore_utils.h"

using vkip::PointF;

namespace {

// Sorts by box area, largest first; equal areas keep their order.
void SortByAreaDescending(std::vector<const ObjectRecord*>& records) {
  std::stable_sort(records.begin(), records.end(),
                   [](const ObjectRecord* a, const ObjectRecord* b) { return a->area > b->area; });
}

struct Quad {
  POINT p[4];
};

// Targets of the four points: the finders on a square of side s whose
// corner finder sits at (o, o), o = h + 100; the alignment centre 6h / 7
// inside the fourth corner.
void BuildQrTargetQuad(const Quad& source, Quad* target, PointF sf[4], PointF tf[4], int h, int s) {
  const int o = h + 100, a = o + s - 6 * h / 7;
  target->p[0] = {o, o};
  target->p[1] = {o + s, o};
  target->p[2] = {a, a};
  target->p[3] = {o, o + s};
  for (int i = 0; i < 4; ++i) {
    sf[i] = {static_cast<float>(source.p[i].x), static_cast<float>(source.p[i].y)};
    tf[i] = {static_cast<float>(target->p[i].x), static_cast<float>(target->p[i].y)};
  }
}

int SolveQrMap(const PointF sf[4], const PointF tf[4], float map[8]) {
  static const int order[4] = {0, 1, 2, 3};
  return ComputePerspectiveMatrix(sf, tf, map, order);
}

// Draws the destination window x0..x1, y0..y1 (the whole destination when
// x0 = x1) from the source through the map, on a black destination; target
// pixels mapping within 2 pixels of the source's edge stay black.
int RemapQrPerspective(BitmapRecord* source, BitmapRecord* destination, const float c[8], int x0, int y0, int x1,
                       int y1) {
  if (!vkip::IsAddressable(source) || !vkip::IsAddressable(destination)) return VKIP_OK;
  if (x0 == x1) {
    x0 = y0 = 0;
    x1 = destination->pixelWidth - 1;
    y1 = destination->pixelHeight - 1;
  }
  x1 = std::min(x1, destination->pixelWidth - 1);
  y1 = std::min(y1, destination->pixelHeight - 1);
  vkip::ScopedBlock<float> cols(VK_ALLOC(static_cast<size_t>(x1 + 1) * 3, sizeof(float)));
  if (!cols) return VKIP_ERR_FAIL;
  float* A = cols.get();
  float* B = A + x1 + 1;
  float* C = B + x1 + 1;
  for (int x = x0; x <= x1; ++x) {
    A[x] = c[0] * static_cast<float>(x);
    B[x] = c[3] * static_cast<float>(x);
    C[x] = c[6] * static_cast<float>(x);
  }
  BeginImageAccess(source, 0);
  BeginImageAccess(destination, 0);
  std::memset(destination->pixelData, 0,
              static_cast<size_t>(destination->pixelHeight) * static_cast<size_t>(destination->rowStride));
  const int bpp = std::max(source->bitDepth / 8, 1);
  const float sw = static_cast<float>(source->pixelWidth - 2), sh = static_cast<float>(source->pixelHeight - 2);
  const uint8_t* sp = source->pixelData;
  const size_t ss = static_cast<size_t>(source->rowStride);
  for (int y = y0; y <= y1; ++y) {
    const float fy0 = static_cast<float>(y);
    const float a = c[1] * fy0 + c[2], b = c[4] * fy0 + c[5], cc = c[7] * fy0 + 1.0f;
    uint8_t* out = destination->pixelData + static_cast<size_t>(y) * destination->rowStride +
                   static_cast<size_t>(x0) * (destination->bitDepth / 8);
    for (int x = x0; x <= x1; ++x, out += destination->bitDepth / 8) {
      const float r = 1.0f / (C[x] + cc);
      const float X = (A[x] + a) * r, Y = (B[x] + b) * r;
      if (!(X >= 2.0f && X < sw && Y >= 2.0f && Y < sh)) continue;
      const int ix = static_cast<int>(std::floor(X)), iy = static_cast<int>(std::floor(Y));
      const float fx = X - static_cast<float>(ix), fy = Y - static_cast<float>(iy), fxy = fx * fy;
      const uint8_t* p0 = sp + static_cast<size_t>(iy) * ss + static_cast<size_t>(ix) * bpp;
      const uint8_t* p1 = p0 + ss;
      for (int k = 0; k < bpp; ++k)
        out[k] = static_cast<uint8_t>(static_cast<int>(p0[k + bpp] * (fx - fxy) + p0[k] * (1.0f - fy - fx + fxy) +
                                                        p1[k] * (fy - fxy) + p1[k + bpp] * fxy));
    }
  }
  EndImageAccess(destination, 0, 1);
  EndImageAccess(source, 0, 1);
  MarkImageChanged(destination);
  return VKIP_OK;
}

// The outer rectangle of the finder pattern in the window: an ink record
// of about the nominal size holding an ink record inside a hole, nearest
// their centres.
int FindQrFinderInWindow(BitmapRecord* bitmap, RECT* rect, int x0, int y0, int x1, int y1) {
  ObjectRecord *ink = nullptr, *holes = nullptr;
  int ni = 0, nh = 0;
  const int r = TraceWindowComponents(bitmap, &ink, &holes, &ni, &nh, nullptr, nullptr, 0, 0, x0 + 1, y0 + 1,
                                      x1 - 1, y1 - 1);
  vkip::ScopedBlock<ObjectRecord> inkHold(ink), holeHold(holes);
  if (r != VKIP_OK) return r;
  const int n = (x1 - 1) - (x0 + 1) - 199;
  const int lo = static_cast<int>(0.6 * n), hi = static_cast<int>(1.6 * n);
  auto inside = [](const ObjectRecord& a, const ObjectRecord& b) {
    return a.left > b.left && a.top > b.top && a.right < b.right && a.bottom < b.bottom;
  };
  auto centre = [](const ObjectRecord& o) {
    return PointF{static_cast<float>((o.left + o.right) / 2), static_cast<float>((o.top + o.bottom) / 2)};
  };
  auto dist = [](PointF a, PointF b) {
    return static_cast<int>(std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)));
  };
  const ObjectRecord* best = nullptr;
  long bestScore = 0;
  int candidates = 0;
  for (int i = 0; i < ni && candidates < 20; ++i) {
    const ObjectRecord& cand = ink[i];
    if (!(lo < cand.height && cand.height < hi && lo < cand.width && cand.width < hi)) continue;
    ++candidates;
    std::vector<const ObjectRecord*> innerInk, innerHoles;
    auto collect = [&](std::vector<const ObjectRecord*>& list, const ObjectRecord& o) {
      if (!inside(o, cand)) return;
      list.push_back(&o);
      if (list.size() == 6) {
        SortByAreaDescending(list);
        list.resize(4);
      }
    };
    for (int k = 0; k < ni; ++k) collect(innerInk, ink[k]);
    for (int k = 0; k < nh; ++k) collect(innerHoles, holes[k]);
    SortByAreaDescending(innerInk);
    SortByAreaDescending(innerHoles);
    if (innerInk.empty() || innerHoles.empty() || !inside(*innerInk[0], *innerHoles[0])) continue;
    const long score = dist(centre(cand), centre(*innerInk[0])) + dist(centre(cand), centre(*innerHoles[0]));
    if (score < static_cast<long>(bitmap->pixelWidth) * bitmap->pixelHeight && (!best || score < bestScore)) {
      best = &cand;
      bestScore = score;
    }
  }
  if (!best) return 0;
  *rect = {best->left, best->top, best->right, best->bottom};
  return VKIP_OK;
}

int CheckQrFinderScale(const QrFinderMeasure& m, int h) {
  if (m.outer[0] == m.outer[2] || m.ring[0] == m.ring[2]) return 0;
  if (!(m.ring[0] > m.outer[0] && m.ring[1] > m.outer[1] && m.ring[2] < m.outer[2] && m.ring[3] < m.outer[3]))
    return 0;
  const int hw = (m.outer[2] - m.outer[0] + 1) / 2, hh = (m.outer[3] - m.outer[1] + 1) / 2;
  auto ratio = [h](int v) {
    return static_cast<float>(std::min(v, h)) / static_cast<float>(std::max(v, h));
  };
  if (std::max(ratio(hw), ratio(hh)) >= 0.75f) return 1;
  return std::max(std::abs(hw - h), std::abs(hh - h)) <= 3 ? 1 : 0;
}

}  // namespace

int RenderDeskewedQr(BitmapRecord* source, const POINT quadrilateral[4], int h, int s, BitmapRecord** out) {
  *out = nullptr;
  const int h0 = h, hi = static_cast<int>(1.5 * h0), lo = static_cast<int>(0.666 * h0);
  VKIP_TRY(vkip::Muted([&] { return ConvertToGray(source, 8); }));
  BitmapRecord* image = static_cast<BitmapRecord*>(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
  if (!image) return VKIP_ERR_FAIL;
  const int N = s + 2 * h + 200;
  int r = CreateImage(image, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, N, N, source->bitDepth,
                      source->channelOrder, source->paletteEntries, source->viewCode, nullptr, 0);
  if (r != VKIP_OK) {
    VK_FREE(image);
    return r;
  }
  image->dpiX = source->dpiX;
  image->dpiY = source->dpiY;
  if (image->viewCode != 1) ChangeBitmapOrientation(image, image, VKIP_BITMAP_RECORD_SIZE, 1);
  auto fail = [&](int code) {
    ReleaseBitmapHolder(&image);
    return code;
  };
  Quad src, target;
  std::memcpy(src.p, quadrilateral, sizeof src.p);
  PointF sf[4], tf[4];
  float map[8];
  BuildQrTargetQuad(src, &target, sf, tf, h, s);
  if ((r = SolveQrMap(sf, tf, map)) != VKIP_OK) return fail(r);
  for (int round = 0; round < 2; ++round) {
    const int o = h + 100, edge = o + 100 + h;
    if ((r = RemapQrPerspective(source, image, map, 4, 4, edge, edge)) != VKIP_OK) return fail(r);
    RECT found = {0, 0, 0, 0};
    // An unconvincing measurement ends the refinement; running out of
    // memory is reported rather than passed off as a finished rendering.
    const int f = FindQrFinderInWindow(image, &found, 4, 4, edge, edge);
    if (f == VKIP_ERR_FAIL) return fail(f);
    if (f != VKIP_OK) break;
    const int newH = (std::min(found.right - found.left, found.bottom - found.top) + 1) / 2;
    if (static_cast<float>(std::abs(newH - h)) / static_cast<float>(h) < 0.05f) break;
    if (!((h < newH && newH < hi) || (lo < newH && newH < h))) break;
    BuildQrTargetQuad(src, &target, sf, tf, newH, s);
    if ((r = SolveQrMap(sf, tf, map)) != VKIP_OK) return fail(r);
    h = newH;
  }
  if ((r = RemapQrPerspective(source, image, map, 0, 0, 0, 0)) != VKIP_OK) return fail(r);
  if (s < 300) {
    const int half = 3 * h / 2;
    for (int pass = 0; pass < 2; ++pass) {
      QrFinderMeasure tr{}, bl{};
      tr.x = target.p[1].x;
      tr.y = target.p[1].y;
      bl.x = target.p[3].x;
      bl.y = target.p[3].y;
      const int a = MeasureQrFinder(image, &tr, half), b = MeasureQrFinder(image, &bl, half);
      if (a == VKIP_ERR_FAIL || b == VKIP_ERR_FAIL) return fail(VKIP_ERR_FAIL);
      if (a != VKIP_OK || b != VKIP_OK) break;
      if (!CheckQrFinderScale(tr, h) || !CheckQrFinderScale(bl, h)) break;  // a second pass would see the same
      target.p[2] = {(tr.ring[0] - tr.outer[0]) / 2 + tr.outer[0], (bl.ring[1] - bl.outer[1]) / 2 + bl.outer[1]};
      tf[2] = {static_cast<float>(target.p[2].x), static_cast<float>(target.p[2].y)};
      const int solved = SolveQrMap(sf, tf, map);
      if (solved == VKIP_ERR_FAIL) return fail(solved);
      if (solved != VKIP_OK) break;
      if ((r = RemapQrPerspective(source, image, map, 0, 0, 0, 0)) != VKIP_OK) return fail(r);
    }
  }
  *out = image;
  return VKIP_OK;
}

VKIP_API(int) V_QRPerspectiveDeskew(BitmapRecord* bitmap, POINT* points) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  if (!points) return VKIP_ERR_NULL;
  vkip::FixHighBit(bitmap);
  if (bitmap->bitDepth != 1) return VKIP_ERR_PARAM;
  if (bitmap->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  const int W = bitmap->pixelWidth, H = bitmap->pixelHeight;
  POINT* P = points;
  if (std::abs(P[0].y - P[1].y) > std::abs(P[0].y - P[2].y)) std::swap(P[1], P[2]);
  if (P[0].y > P[2].y) {
    VKIP_TRY(vkip::Muted([&] { return FlipImageVertically(bitmap); }));
    for (int i = 0; i < 3; ++i) P[i].y = H - P[i].y - 1;
  }
  if (P[0].x > P[1].x) {
    VKIP_TRY(vkip::Muted([&] { return MirrorImage(bitmap); }));
    for (int i = 0; i < 3; ++i) P[i].x = W - P[i].x - 1;
  }
  if (bitmap->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(bitmap, bitmap, VKIP_BITMAP_RECORD_SIZE, 1); }));
  QrFinderMeasure F[3] = {};
  for (int k = 0; k < 3; ++k) {
    if (!(P[k].x > 0 && P[k].x < W && P[k].y > 0 && P[k].y < H)) return VKIP_ERR_PARAM;
    F[k].x = P[k].x;
    F[k].y = P[k].y;
  }
  const int half = std::max(F[1].x - F[0].x, F[2].y - F[0].y) / 2;
  for (QrFinderMeasure& f : F) VKIP_TRY(MeasureQrFinder(bitmap, &f, half));
  int sum = 6;
  for (const QrFinderMeasure& f : F) sum += (f.core[2] - f.core[0]) + (f.core[3] - f.core[1]);
  const int m = sum / 6;
  const int xe = F[1].x - 6 * F[1].halfSize / 7, ye = F[2].y - 6 * F[2].halfSize / 7;
  const RECT window = {std::max(xe - 3 * m, 3), std::max(ye - 3 * m, 3), std::min(xe + 3 * m, W - 4),
                       std::min(ye + 3 * m, H - 4)};
  POINT p3;
  VKIP_TRY(FindQrAlignmentPattern(bitmap, &p3, m, window, xe, ye));
  const int s = std::min(F[1].x - F[0].x, F[2].y - F[0].y);
  const int h = std::min({F[0].halfSize, F[1].halfSize, F[2].halfSize});
  const POINT quad[4] = {{F[0].x, F[0].y}, {F[1].x, F[1].y}, p3, {F[2].x, F[2].y}};
  // The renderer works on a grey copy, so that a failure from here on leaves
  // the caller's 1-bit page as the normalisation left it.
  vkip::WorkingBitmap grey;
  VKIP_TRY(grey.Duplicate(bitmap));
  BitmapRecord* image = nullptr;
  VKIP_TRY(RenderDeskewedQr(grey.get(), quad, h, s, &image));
  vkip::WorkingBitmap result;
  std::memcpy(result.get(), image, sizeof(BitmapRecord));
  VK_FREE(image);
  VKIP_TRY(vkip::Muted([&] { return ThresholdImage(result.get(), 181, 255, 0, 0xFFFFFF, 0); }));
  VKIP_TRY(vkip::Muted(
      [&] { return ChangeBitsPerPixel(result.get(), result.get(), VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  return result.HandOverTo(bitmap);
}
