// Form transformation: the shift, turn and scales that carry three marks of
// a master form onto the same marks of a filled page, and their undoing on
// the page.
#include <cmath>
#include <cstdint>
#include <limits>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::WorkingBitmap;

int CheckTransformPage(BitmapRecord* b) {
  VKIP_TRY(vkip::CheckBitmap(b, {VKIP_ERR_NOBITMAP, VKIP_ERR_NOBITMAP}));
  vkip::FixHighBit(b);
  return vkip::CheckFormat(b);
}

// Twice the signed area of the triangle of three points, exactly.
__int128 TwiceArea(const POINT* p) {
  const __int128 x0 = p[0].x, y0 = p[0].y, x1 = p[1].x, y1 = p[1].y, x2 = p[2].x, y2 = p[2].y;
  return x0 * (y1 - y2) - x1 * (y0 - y2) + x2 * (y0 - y1);
}

// trunc((v + 0.005) x scale) as a 32-bit value; false when it does not fit.
bool Hundredths(double v, double scale, int64_t* out) {
  const double t = std::trunc((v + 0.005) * scale);
  if (!std::isfinite(t) || t < std::numeric_limits<int32_t>::min() || t > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int64_t>(t);
  return true;
}

// dest(x, y) = src(x + sx, y + sy) wherever both exist; the rest of dest is
// left as it is.
int PasteShifted(BitmapRecord* dest, const BitmapRecord* src, int64_t sx, int64_t sy) {
  const int64_t dx0 = sx < 0 ? -sx : 0, dy0 = sy < 0 ? -sy : 0;
  const int64_t sx0 = sx > 0 ? sx : 0, sy0 = sy > 0 ? sy : 0;
  const int64_t w = std::min<int64_t>(dest->pixelWidth - dx0, src->pixelWidth - sx0);
  const int64_t h = std::min<int64_t>(dest->pixelHeight - dy0, src->pixelHeight - sy0);
  if (w <= 0 || h <= 0) return VKIP_OK;
  return CombineImages(dest, static_cast<int>(dx0), static_cast<int>(dy0), static_cast<int>(w), static_cast<int>(h),
                       src, static_cast<int>(sx0), static_cast<int>(sy0), 0x120);
}

}  // namespace

VKIP_API(int) V_GetTransformationParameters(BitmapRecord* bitmap, const POINT* reference, const POINT* found,
                                            int32_t* xTranslation, int32_t* yTranslation, int32_t* angle,
                                            int32_t* xScale, int32_t* yScale, uint32_t flags) {
  VKIP_TRY(CheckTransformPage(bitmap));
  VKIP_TRY(vkip::CheckReserved(flags));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (!reference || !found || !xTranslation || !yTranslation || !angle || !xScale || !yScale)
    return VKIP_ERR_PARAM;
  // Three points on one line fix no affine map, on either side.
  if (TwiceArea(reference) == 0 || TwiceArea(found) == 0) return VKIP_FALSE;

  // The centre of the displayed page (views 5 to 8 show the stored rows as
  // columns).
  const bool across = bitmap->viewCode >= 5 && bitmap->viewCode <= 8;
  const double cx = (across ? bitmap->pixelHeight : bitmap->pixelWidth) / 2.0;
  const double cy = (across ? bitmap->pixelWidth : bitmap->pixelHeight) / 2.0;
  double ax[3], ay[3], bx[3], by[3];
  for (int k = 0; k < 3; ++k) {
    ax[k] = reference[k].x / 100.0 - cx;
    ay[k] = reference[k].y / 100.0 - cy;
    bx[k] = found[k].x / 100.0 - cx;
    by[k] = found[k].y / 100.0 - cy;
  }
  // The inverse of the matrix with rows (a.x, a.y, 1), by its adjugate.
  const double D = ax[0] * (ay[1] - ay[2]) - ax[1] * (ay[0] - ay[2]) + ax[2] * (ay[0] - ay[1]);
  if (D == 0) return VKIP_FALSE;
  const double inv[3][3] = {
      {(ay[1] - ay[2]) / D, (ay[2] - ay[0]) / D, (ay[0] - ay[1]) / D},
      {(ax[2] - ax[1]) / D, (ax[0] - ax[2]) / D, (ax[1] - ax[0]) / D},
      {(ax[1] * ay[2] - ax[2] * ay[1]) / D, (ax[2] * ay[0] - ax[0] * ay[2]) / D, (ax[0] * ay[1] - ax[1] * ay[0]) / D}};
  auto solve = [&](const double* v, double* p, double* q, double* t) {
    *p = inv[0][0] * v[0] + inv[0][1] * v[1] + inv[0][2] * v[2];
    *q = inv[1][0] * v[0] + inv[1][1] * v[1] + inv[1][2] * v[2];
    *t = inv[2][0] * v[0] + inv[2][1] * v[1] + inv[2][2] * v[2];
  };
  double px, qx, tx, py, qy, ty;
  solve(bx, &px, &qx, &tx);
  solve(by, &py, &qy, &ty);

  const double sx = std::hypot(px, qx), sy = std::hypot(py, qy);
  if (sx == 0 || sy == 0) return VKIP_FALSE;
  const double toDegrees = 180.0 / 3.1415926535;
  const double r1 = std::atan2(-qx / sx, px / sx) * toDegrees;
  const double r2 = std::atan2(py / sy, qy / sy) * toDegrees;
  int64_t outTx, outTy, outSx, outSy, a2, a1;
  if (!Hundredths(tx, 100, &outTx) || !Hundredths(ty, 100, &outTy) || !Hundredths(sx, 100, &outSx) ||
      !Hundredths(sy, 100, &outSy) || !Hundredths(r2, 100, &a2) || !Hundredths(r1, -100, &a1))
    return VKIP_ERR_PARAM;
  *xTranslation = static_cast<int32_t>(outTx);
  *yTranslation = static_cast<int32_t>(outTy);
  *xScale = static_cast<int32_t>(outSx);
  *yScale = static_cast<int32_t>(outSy);
  // The mean of the two estimates of the turn.
  *angle = static_cast<int32_t>((a2 - a1) / 2);
  return VKIP_OK;
}

VKIP_API(int) V_ApplyTransformationParameters(BitmapRecord* bitmap, int32_t xTranslation, int32_t yTranslation,
                                              int32_t angle, int32_t xScale, int32_t yScale, uint32_t flags) {
  VKIP_TRY(CheckTransformPage(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (xScale <= 0 || yScale <= 0) return VKIP_ERR_PARAM;
  static const uint32_t kMethods[4] = {0, 0, 2, 4};
  const uint32_t code = flags & 0x0F;
  if (code < 1 || code > 3) return VKIP_ERR_PARAM;
  const uint32_t method = kMethods[code];
  const bool oneBit = bitmap->bitDepth == 1;
  const uint32_t oneBitMode = flags & 0xF0;
  const bool averaged = oneBit && (oneBitMode == 0x10 || oneBitMode == 0x20);
  const bool inverted = oneBit && oneBitMode == 0x20;

  // The stages run on a copy that replaces the page at the end, so that a
  // failed stage leaves the caller's page as it was.
  WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  BitmapRecord* b = work.get();
  if (oneBit) VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 1, 1, 0, nullptr, 0, 0, 0); }));
  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.TurnToTopLeft(b));
  VKIP_FRAME_TRY(frame, frame.StartProgress(true));
  VKIP_FRAME_TRY(frame, frame.SetRegionAside(b));
  vkip::CallbackMute mute;
  const int64_t W = b->pixelWidth, H = b->pixelHeight;

  // Shift: the content moves by minus the translation (whole pixels).
  if (xTranslation != 0 || yTranslation != 0) {
    WorkingBitmap copy;
    VKIP_FRAME_TRY(frame, copy.Duplicate(b));
    VKIP_FRAME_TRY(frame, FillImage(b, 0));
    VKIP_FRAME_TRY(frame, PasteShifted(b, copy.get(), xTranslation / 100, yTranslation / 100));
  }
  VKIP_FRAME_TRY(frame, frame.Report(33));

  // Turn back by the angle. (The size flag of the kernel's rotation stays
  // off: the page keeps its size.)
  if (angle != 0) VKIP_FRAME_TRY(frame, RotateImage(b, -angle, method, 0));
  VKIP_FRAME_TRY(frame, frame.Report(66));

  // Scale back about the centre.
  if (xScale != 100 || yScale != 100) {
    const int64_t w2 = W * 100 / xScale, h2 = H * 100 / yScale;
    if (w2 < 1 || h2 < 1 || w2 > INT32_MAX || h2 > INT32_MAX) return frame.Finish(VKIP_ERR_PARAM);
    WorkingBitmap copy;
    VKIP_FRAME_TRY(frame, copy.Duplicate(b));
    if (inverted) VKIP_FRAME_TRY(frame, InvertImage(copy.get()));
    VKIP_FRAME_TRY(frame, ResizeImage(copy.get(), static_cast<int>(w2), static_cast<int>(h2),
                                      static_cast<int>(averaged ? (method | 1) : method)));
    if (inverted) VKIP_FRAME_TRY(frame, InvertImage(copy.get()));
    VKIP_FRAME_TRY(frame, FillImage(b, 0));
    VKIP_FRAME_TRY(frame, PasteShifted(b, copy.get(), (w2 - W + 1) / 2, (h2 - H + 1) / 2));
  }
  VKIP_FRAME_TRY(frame, frame.Report(100));
  VKIP_TRY(frame.Finish(VKIP_OK));
  return work.HandOverTo(bitmap);
}
