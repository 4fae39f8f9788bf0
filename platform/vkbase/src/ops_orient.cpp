// Orientation: view changes, quarter turns, mirror and flip, and the point
// and rectangle mappings between displayed and stored coordinates.
#include "ops_codec.h"

#include <cstring>

using namespace vkbops;

namespace {

bool validView(int v) { return v >= 1 && v <= 8; }
// A code outside 1..8 counts as view 1, which mapRect treats as the identity, so an unset record
// maps as unturned.
int viewOf(const BitmapRecord* b) { return validView(b->viewCode) ? b->viewCode : 1; }

// Displayed (y, x) -> stored (y, x) of a width x height stored bitmap.
void displayToStored(int view, int32_t w, int32_t h, int32_t y, int32_t x, int32_t* sy, int32_t* sx) {
  // Each matrix row has one nonzero entry, 1 or -1, so a stored coordinate follows a single
  // displayed axis. A -1 counts back from the last pixel: with w = 10, displayed 0 lands on column
  // 9.
  Dihedral m = viewMatrix(view);
  *sy = m.a00 * y + m.a01 * x + ((m.a00 < 0 || m.a01 < 0) ? h - 1 : 0);
  *sx = m.a10 * y + m.a11 * x + ((m.a10 < 0 || m.a11 < 0) ? w - 1 : 0);
}

void storedToDisplay(int view, int32_t w, int32_t h, int32_t sy, int32_t sx, int32_t* y, int32_t* x) {
  // The inverse map of a view is its transpose, taken on the displayed size.
  Dihedral m = transpose(viewMatrix(view));
  // When the view exchanges axes, a 10 x 4 stored bitmap is displayed 4 wide and 10 high, so
  // reversed rows count back from w - 1 = 9.
  const bool swap = swapsAxes(m);
  *y = m.a00 * sy + m.a01 * sx + ((m.a00 < 0 || m.a01 < 0) ? (swap ? w : h) - 1 : 0);
  *x = m.a10 * sy + m.a11 * sx + ((m.a10 < 0 || m.a11 < 0) ? (swap ? h : w) - 1 : 0);
}

int mapRect(const BitmapRecord* b, RECT* rect, bool toStored) {
  if (!b) return VKB_ERR_NOBITMAP;
  if (!rect) return VKB_ERR_PARAM;
  if (!VkbValidRecordSize(b->recordSize)) return VKB_ERR_SIZE;
  const int view = viewOf(b);
  // Empty or inverted rectangles come back unchanged with VKB_OK; the corner arithmetic below
  // needs at least one pixel.
  if (view == 1 || rect->right <= rect->left || rect->bottom <= rect->top) return VKB_OK;
  int32_t y0, x0, y1, x1;
  if (toStored) {
    // Right and bottom are exclusive, so the last pixel inside is mapped instead. With columns
    // reversed and w = 10, left 2, right 5 covers 2..4, which maps to 7..5 and ends as left 5,
    // right 8. Nothing is clipped to the bitmap.
    displayToStored(view, b->pixelWidth, b->pixelHeight, rect->top, rect->left, &y0, &x0);
    displayToStored(view, b->pixelWidth, b->pixelHeight, rect->bottom - 1, rect->right - 1, &y1, &x1);
  } else {
    storedToDisplay(view, b->pixelWidth, b->pixelHeight, rect->top, rect->left, &y0, &x0);
    storedToDisplay(view, b->pixelWidth, b->pixelHeight, rect->bottom - 1, rect->right - 1, &y1, &x1);
  }
  rect->left = x0 < x1 ? x0 : x1;
  rect->right = (x0 < x1 ? x1 : x0) + 1;
  rect->top = y0 < y1 ? y0 : y1;
  rect->bottom = (y0 < y1 ? y1 : y0) + 1;
  return VKB_OK;
}

int toView(BitmapRecord* b, int view) {
  int r = checkBitmap(b);
  if (r != VKB_OK) return r;
  if (!validView(view)) return VKB_ERR_PARAM;
  const int cur = viewOf(b);
  if (cur == view) {
    // No pixels move, but an out-of-range code is normalised: 0 becomes 1 when view 1 is asked
    // for.
    b->viewCode = view;
    return VKB_OK;
  }
  // old stored = M_cur * display, new stored = M_view * display.
  Dihedral a = mul(viewMatrix(cur), transpose(viewMatrix(view)));
  return applyDihedral(b, a, view, 0, 0);
}

}  // namespace

extern "C" {

int ChangeBitmapOrientation(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int view) {
  return CopyWithOrientation(dst, src, recordSize, view, 0);
}

int CopyWithOrientation(BitmapRecord* dst, BitmapRecord* src, uint32_t recordSize, int view, uint32_t flags) {
  (void)flags;
  if (!VkbValidRecordSize(recordSize)) return VKB_ERR_SIZE;
  int r = checkBitmap(src);
  if (r != VKB_OK) return r;
  if (!validView(view)) return VKB_ERR_PARAM;
  // Without a separate destination the source itself is turned in place.
  if (!dst || dst == src) return toView(src, view);
  // A copy with its own data, then turned; on failure dst holds nothing.
  BitmapRecord tmp{};
  if ((r = DuplicateImage(&tmp, src, recordSize)) != VKB_OK) return r;
  if ((r = toView(&tmp, view)) != VKB_OK) {
    FreeImageData(&tmp);
    return r;
  }
  // The record takes its pixel data along to dst, so tmp must not be freed here. Earlier contents
  // of dst are neither read nor released.
  std::memcpy(dst, &tmp, recordBytes(&tmp));
  return VKB_OK;
}

// Turns the stored pixels and changes the view code to compensate, so the displayed picture stays
// the same: view 1 turned by 90 becomes view 8. Angles such as 0 and 180 are rejected.
int TurnImageView(BitmapRecord* bitmap, int angle) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  Dihedral a;
  if (angle == 90 || angle == -270) a = viewMatrix(6);        // clockwise
  else if (angle == -90 || angle == 270) a = viewMatrix(8);   // counter-clockwise
  else return VKB_ERR_PARAM;
  // display -> old stored = M_v; old stored = A * new stored.
  Dihedral m = mul(transpose(a), viewMatrix(viewOf(bitmap)));
  return applyDihedral(bitmap, a, viewOfMatrix(m), 0, 0);
}

int RotateImageQuarter(BitmapRecord* bitmap, int direction, int progressStart, int progressEnd) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  if (direction != 0 && direction != 1) return VKB_ERR_PARAM;
  // Turned picture from the old one: direction 0 D'(r, c) = D(c, W-1-r).
  Dihedral p = direction == 0 ? viewMatrix(8) : viewMatrix(6);
  Dihedral m = viewMatrix(viewOf(bitmap));
  // Read right to left: new stored to new display, through the turn to old display, then to old
  // stored. The view code stays, so the displayed picture turns. Under a view that mirrors
  // columns, the stored pixels therefore turn the opposite way.
  Dihedral a = mul(mul(m, p), transpose(m));
  return applyDihedral(bitmap, a, bitmap->viewCode, progressStart, progressEnd);
}

// Reverses stored columns whatever the view; if the view exchanges axes, the displayed picture
// flips top to bottom instead.
int MirrorImage(BitmapRecord* bitmap) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  return applyDihedral(bitmap, Dihedral{1, 0, 0, -1}, bitmap->viewCode, 0, 0);
}

int FlipImageVertically(BitmapRecord* bitmap) {
  int r = checkBitmap(bitmap);
  if (r != VKB_OK) return r;
  return applyDihedral(bitmap, Dihedral{-1, 0, 0, 1}, bitmap->viewCode, 0, 0);
}

// Maps displayed to stored only; width and height are the stored size, and a point outside the
// bitmap stays outside.
int ConvertPointByView(POINT* point, int view, int width, int height) {
  if (!point || !validView(view) || width < 1 || height < 1) return VKB_ERR_PARAM;
  int32_t sy, sx;
  displayToStored(view, width, height, point->y, point->x, &sy, &sx);
  point->x = sx;
  point->y = sy;
  return VKB_OK;
}

int AdjustRectForView(const BitmapRecord* bitmap, RECT* rect) { return mapRect(bitmap, rect, true); }

// A nonzero direction maps displayed to stored, as AdjustRectForView does; 0 maps stored to
// displayed.
int MapRectToView(const BitmapRecord* bitmap, int direction, RECT* rect) {
  return mapRect(bitmap, rect, direction != 0);
}

}  // extern "C"
