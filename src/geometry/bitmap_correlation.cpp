// Correlation of two grey pictures and the mapping of text zones through a
// perspective map.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"

using vkip::TruncToInt;

namespace {

// Sums of one pass: samples, squares and products of a and b, and the
// number of pixels whose levels differ by more than 35.
struct CorrelationSums {
  // The totals need 64 bits: a white picture of 300 x 300 already sums its squares to 5852250000,
  // above 2^32.
  uint64_t a = 0, aa = 0, b = 0, bb = 0, ab = 0, far = 0;
};

// One row into the sums. Blocks of 4096 pixels accumulate in 32 bits
// (4096 * 255^2 < 2^32) so that the loop vectorises.
void AddRow(const uint8_t* ra, const uint8_t* rb, int width, CorrelationSums* s) {
  for (int x0 = 0; x0 < width; x0 += 4096) {
    const int x1 = std::min(width, x0 + 4096);
    uint32_t sa = 0, saa = 0, sb = 0, sbb = 0, sab = 0, sfar = 0;
    for (int x = x0; x < x1; ++x) {
      const uint32_t a = ra[x], b = rb[x];
      sa += a;
      saa += a * a;
      sb += b;
      sbb += b * b;
      sab += a * b;
      const int d = static_cast<int>(a) - static_cast<int>(b);
      // A difference of exactly 35 still counts as near.
      sfar += (d > 35 || d < -35) ? 1u : 0u;
    }
    s->a += sa;
    s->aa += saa;
    s->b += sb;
    s->bb += sbb;
    s->ab += sab;
    s->far += sfar;
  }
}

// When ok is false, x and y are 0 and carry no position.
struct MappedCorner {
  int32_t x, y;
  bool ok;
};

// Applies the eight coefficients as a projective map whose ninth is fixed at 1. The results are
// truncated toward zero, so 12.9 becomes 12 and -0.5 becomes 0.
MappedCorner MapCorner(const float* c, int32_t px, int32_t py) {
  const float x = static_cast<float>(px), y = static_cast<float>(py);
  const float den = c[6] * x + c[7] * y + 1.0f;
  const float d = 1.0f / den;
  const float X = (c[0] * x + c[1] * y + c[2]) * d, Y = (c[3] * x + c[4] * y + c[5]) * d;
  // A corner on the horizon, or carried beyond the int range, has no image.
  const bool ok = den != 0.0f && std::fabs(X) < 2147483520.0f && std::fabs(Y) < 2147483520.0f;
  // The conversion runs only after the range test, because casting an infinity, a NaN or a value
  // beyond the int range is undefined. A NaN fails the comparisons and so ends up here with ok
  // false.
  return {ok ? static_cast<int32_t>(X) : 0, ok ? static_cast<int32_t>(Y) : 0, ok};
}

// The rectangle of the mapped sides; false when a corner has no image.
bool MapZone(const RECT& in, const float* c, RECT* out, int32_t* lowerLeftY) {
  const MappedCorner ul = MapCorner(c, in.left, in.top), ur = MapCorner(c, in.right, in.top);
  const MappedCorner lr = MapCorner(c, in.right, in.bottom), ll = MapCorner(c, in.left, in.bottom);
  if (!ul.ok || !ur.ok || !lr.ok || !ll.ok) return false;
  // Each side is the outer one of its own two corners, so a slanted left edge from x = 10 to x =
  // 14 gives left = 10. Nothing is written to out before all four corners are known to be good.
  out->left = std::min(ul.x, ll.x);
  out->top = std::min(ul.y, ur.y);
  out->right = std::max(ur.x, lr.x);
  out->bottom = std::max(lr.y, ll.y);
  *lowerLeftY = ll.y;
  return true;
}

}  // namespace

// The caller's own record goes to the grey conversion, not a copy, so comparing two pictures can
// change them. The record is checked first because the later steps work on it.
int CheckPreviewBitmap(BitmapRecord* bitmap) {
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(bitmap);
  return vkip::Muted([&] { return ConvertToGray(bitmap, 8); });
}

VKIP_API(int) V_FindBitmapsCorrelation(BitmapRecord* a, BitmapRecord* b, float* correlation, float* similarity) {
  // Both results are cleared before any check, so an error return leaves 0 in whichever pointers
  // were given.
  if (correlation) *correlation = 0.0f;
  if (similarity) *similarity = 0.0f;
  if (!correlation || !similarity) return VKIP_ERR_PARAM;
  VKIP_TRY(CheckPreviewBitmap(a));
  VKIP_TRY(CheckPreviewBitmap(b));
  // The comparison comes after the grey conversion, so it sees the converted layouts. Equal
  // strides also let one size serve both row buffers.
  if (a->pixelWidth != b->pixelWidth || a->pixelHeight != b->pixelHeight || a->rowStride != b->rowStride ||
      a->bitDepth != b->bitDepth)
    return VKIP_ERR_PARAM;
  const size_t stride = static_cast<size_t>(a->rowStride);
  vkip::ScopedBlock<uint8_t> rowA(VK_ALLOC(stride, 1));
  if (!rowA) return VKIP_ERR_FAIL;
  vkip::ScopedBlock<uint8_t> rowB(VK_ALLOC(stride, 1));
  if (!rowB) return VKIP_ERR_FAIL;
  CorrelationSums s;
  const int width = a->pixelWidth;
  for (int y = 0; y < a->pixelHeight; ++y) {
    VKIP_TRY(ReadImageRow(b, rowB.get(), y, b->rowStride));
    VKIP_TRY(ReadImageRow(a, rowA.get(), y, a->rowStride));
    AddRow(rowA.get(), rowB.get(), width, &s);
  }
  const double N = static_cast<double>(width) * a->pixelHeight;
  const double ma = static_cast<double>(s.a) / N, mb = static_cast<double>(s.b) / N;
  // This and the two variances below are left multiplied by N; the factor cancels in rho.
  const double cov = static_cast<double>(s.ab) - ma * mb * N;
  const double va = static_cast<double>(s.aa) - ma * ma * N;
  const double vb = static_cast<double>(s.bb) - mb * mb * N;
  // A flat picture has no variance, so rho is set to 0 and the correlation becomes 0.5 instead of
  // a division by zero. Rows {0, 100} and {0, 100} give cov = va = vb = 5000, rho 1 and
  // correlation 1; against {100, 0} cov is -5000 and the correlation 0.
  const double rho = (va == 0.0 || vb == 0.0) ? 0.0 : cov * (1.0 / std::sqrt(va)) * (1.0 / std::sqrt(vb));
  *correlation = static_cast<float>((rho + 1.0) * 0.5);
  *similarity = 1.0f - static_cast<float>(s.far) / static_cast<float>(N);
  return VKIP_OK;
}

// Replaces the rectangle by its mapped one and returns the mapped y of the lower left corner. On
// failure the rectangle is untouched and INT32_MIN is returned, a value no good corner can produce
// because MapCorner limits the magnitude.
VKIP_API(int32_t) V_MapTextZone2(RECT* rect, const PerspectiveCoefficients* coefficients) {
  if (!rect || !coefficients) return INT32_MIN;
  RECT out;
  int32_t lowerLeftY;
  if (!MapZone(*rect, coefficients->c, &out, &lowerLeftY)) return INT32_MIN;
  *rect = out;
  return lowerLeftY;
}

VKIP_API(RECT*) V_MapTextZone(RECT* out, int32_t left, int32_t top, int32_t right, int32_t bottom,
                              const PerspectiveCoefficients* coefficients) {
  if (!out) return out;
  *out = {0, 0, 0, 0};
  const RECT in = {left, top, right, bottom};
  int32_t lowerLeftY;
  // Without a usable mapping the zone is handed back unmapped, so the caller gets no sign of the
  // failure.
  if (!coefficients || !MapZone(in, coefficients->c, out, &lowerLeftY)) *out = in;
  return out;
}
