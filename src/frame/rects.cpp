// Rectangle and view-orientation helpers.
#include "vkipcore_rects.h"

#include <algorithm>
#include <cstdlib>

namespace {

inline int Bit(int mask, int i) { return (mask >> i) & 1; }
inline int Pack(int r0, int r1, int r2, int r3) { return r0 | (r1 << 1) | (r2 << 2) | (r3 << 3); }

// Views that keep the handedness of the two side pairs (no mirror, or two).
inline bool SamePairOrder(int view) { return view == 1 || view == 3 || view == 6 || view == 8; }

}  // namespace

// Moves each side bit to where the view puts it; a view code outside 1 to 8 gives 0. The mappings
// of views 6 and 8 are not their own inverses, so swap selects the inverse there: in view 6 mask 1
// becomes 4, and 4 passed back with swap set becomes 1 again.
int MapSideMaskByView(const BitmapRecord* bitmap, int mask, int swap) {
  const int b0 = Bit(mask, 0), b1 = Bit(mask, 1), b2 = Bit(mask, 2), b3 = Bit(mask, 3);
  switch (bitmap->viewCode) {
    case 1: return Pack(b0, b1, b2, b3);
    case 2: return Pack(b1, b0, b2, b3);
    case 3: return Pack(b1, b0, b3, b2);
    case 4: return Pack(b0, b1, b3, b2);
    case 5: return Pack(b2, b3, b0, b1);
    case 6: return swap ? Pack(b2, b3, b1, b0) : Pack(b3, b2, b0, b1);
    case 7: return Pack(b3, b2, b1, b0);
    case 8: return swap ? Pack(b3, b2, b0, b1) : Pack(b2, b3, b1, b0);
    default: return 0;
  }
}

// Bits 0 and 1 move up to bits 2 and 3 when whichPair is 0, otherwise bits 2 and 3 move down.
// Mirrored views also exchange the two bits: mask 1 gives 4 in view 1 but 8 in view 2.
int MapSidePairByView(const BitmapRecord* bitmap, int mask, int whichPair) {
  const int view = bitmap->viewCode;
  if (view < 1 || view > 8) return 0;
  if (SamePairOrder(view)) return whichPair == 0 ? (mask & 3) << 2 : (mask >> 2) & 3;
  if (whichPair == 0) return (Bit(mask, 1) << 2) | (Bit(mask, 0) << 3);
  return Bit(mask, 3) | (Bit(mask, 2) << 1);
}

int RotateQuarterByView(BitmapRecord* bitmap, int direction, int progressStart, int progressEnd) {
  const int view = bitmap->viewCode;
  if (view < 1 || view > 8) return 0;
  // A single mirror reverses the sense of a turn, so the direction is flipped for those views.
  if (!SamePairOrder(view)) direction = direction == 0 ? 1 : 0;
  return RotateImageQuarter(bitmap, direction, progressStart, progressEnd);
}

// Empty rectangles are not skipped: joining {0, 0, 0, 0} with {10, 10, 20, 20} gives {0, 0, 20,
// 20}.
void UnionRectInPlace(RECT* a, const RECT* b) {
  a->left = std::min(a->left, b->left);
  a->top = std::min(a->top, b->top);
  a->right = std::max(a->right, b->right);
  a->bottom = std::max(a->bottom, b->bottom);
}

int RectsOverlapOrNear(const RECT* a, const RECT* b, float fraction) {
  RECT inter;
  if (IntersectRect(&inter, a, b)) return 1;
  const int aw = a->right - a->left, ah = a->bottom - a->top;
  const int bw = b->right - b->left, bh = b->bottom - b->top;
  // A positive value is the gap on that axis, a negative one the length shared.
  const int gx = std::max(a->left, b->left) - std::min(a->right, b->right);
  const int gy = std::max(a->top, b->top) - std::min(a->bottom, b->bottom);
  // The horizontal limit follows the smaller height and the vertical one the smaller width:
  // heights 19 and 30 with fraction 0.5 give tx = 10, so gx may reach 9.
  const int tx = static_cast<int>(static_cast<float>(std::min(ah, bh) + 1) * fraction);
  const int ty = static_cast<int>(static_cast<float>(std::min(aw, bw) + 1) * fraction);
  if ((gx > 0 || gy > 0) && gy < ty && gx < tx) return 1;
  // Rectangles side by side may lie further apart if they share nearly their full height; two
  // widths of 29 allow a gap of 20.
  if (gx > 0 && gy < 0) {
    const float overlap = static_cast<float>(std::abs(gy)) / static_cast<float>(std::max(ah, bh) + 1);
    if (overlap > 0.95f && gx <= (2 * std::min(aw, bw) + 2) / 3) return 1;
  }
  return 0;
}

int RectsOverlapOrTouch(const RECT* a, const RECT* b) {
  RECT inter;
  if (IntersectRect(&inter, a, b)) return 1;
  // The strict comparisons keep out rectangles that meet only at a corner.
  if ((a->left == b->right || b->left == a->right) &&
      ((a->bottom > b->top && a->bottom <= b->bottom) || (a->top >= b->top && a->top < b->bottom)))
    return 1;
  if ((a->top == b->bottom || b->top == a->bottom) &&
      ((a->right > b->left && a->right <= b->right) || (a->left >= b->left && a->left < b->right)))
    return 1;
  return 0;
}
