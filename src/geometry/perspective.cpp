// Keystone and perspective correction: a quadrilateral of a photographed
// page or card is warped into an upright rectangle, whose proportions come
// from projective geometry of the corners (keystone), from the card aspect
// 1.545 (card), or from the caller's target corners (manual).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "vkipcore.h"
#include "vkipcore_frame.h"
#include "vkipcore_transform.h"

using vkip::PointF;
using vkip::TruncToInt;

namespace {

constexpr int64_t kOne = 1048576;  // 1.0 with 20 fraction bits
constexpr int64_t kBorder = 10486; // 0.01 in that scale
constexpr double kCardAspect = 1.545;
constexpr double kCardAspectTall = 0.6472491909385114;

// Brings the caller's bitmap into the form the warps take, in place and for
// good: colour to 24 bits, grey of another depth to 8 bits, top-left view,
// data directly addressable.
int PrepareWarpSource(BitmapRecord* b) {
  VKIP_TRY(vkip::CheckBitmap(b, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::FixHighBit(b);
  if (!IsGrayImage(b)) {
    if (b->bitDepth != 24)
      VKIP_TRY(vkip::Muted([&] { return ChangeBitsPerPixel(b, b, VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  } else if (b->bitDepth != 8) {
    b->stateFlags |= VKB_STATE_DISPLAYWIN;
    VKIP_TRY(vkip::Muted([&] { return ConvertToGray(b, 8); }));
  }
  if (b->viewCode != 1) VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(b, b, VKIP_BITMAP_RECORD_SIZE, 1); }));
  if (!vkip::IsAddressable(b)) VKIP_TRY(MakeImageConventional(b));
  return VKIP_OK;
}

// The longest side an output may take: eight times the source's longer
// side (at least 4096), never above 65535.
double OutputSideLimit(const BitmapRecord* b) {
  const double longer = std::max(b->pixelWidth, b->pixelHeight);
  return std::min(65535.0, std::max(4096.0, 8.0 * longer));
}

void CornersToPoints(const int32_t c[8], PointF p[4]) {
  for (int i = 0; i < 4; ++i) p[i] = {static_cast<float>(c[2 * i]), static_cast<float>(c[2 * i + 1])};
}

// Rotates the corners cyclically so that the upper-left one comes first:
// the start is the topmost corner (lowest index on ties), or the second
// topmost when that one lies further left.
void OrderCornersFromTopLeft(PointF p[4]) {
  int t = 0;
  for (int i = 1; i < 4; ++i)
    if (p[i].y < p[t].y) t = i;
  int s = -1;
  for (int i = 0; i < 4; ++i)
    if (i != t && (s < 0 || p[i].y < p[s].y)) s = i;
  const int start = p[t].x > p[s].x ? s : t;
  PointF q[4];
  for (int k = 0; k < 4; ++k) q[k] = p[(start + k) % 4];
  std::memcpy(p, q, sizeof q);
}

// 1 for a convex quadrilateral, 0 when three corners lie on one line or two
// coincide (the perspective system is singular), -13 when its sides cross or
// it folds inwards: no projective map carries a rectangle onto it.
int ClassifyQuad(const PointF p[4]) {
  bool pos = false, neg = false, flat = false;
  for (int i = 0; i < 4; ++i) {
    const PointF a = p[i], b = p[(i + 1) % 4], c = p[(i + 2) % 4];
    const double cross = (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - b.y) -
                         (static_cast<double>(b.y) - a.y) * (static_cast<double>(c.x) - b.x);
    if (cross > 0) pos = true;
    else if (cross < 0) neg = true;
    else flat = true;
  }
  if (pos && neg) return VKIP_ERR_PARAM;
  return flat ? 0 : VKIP_OK;
}

double Distance(PointF a, PointF b) {
  const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
  return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

// Observed width and height of the ordered quadrilateral: the longer of
// each pair of opposite sides.
void ObservedSides(const PointF p[4], double* wo, double* ho) {
  *wo = std::max(Distance(p[0], p[1]), Distance(p[2], p[3]));
  *ho = std::max(Distance(p[0], p[3]), Distance(p[1], p[2]));
}

void FitAspect(double wo, double ho, double r, double a, double* W, double* H) {
  if (r >= a) {
    *W = wo;
    *H = wo / a;
  } else {
    *H = ho;
    *W = ho * a;
  }
}

// The keystone target: the aspect of the rectangle the corners show, from
// the focal length estimated by the vanishing geometry of the corners taken
// about the image centre (a fixed focal length when the estimate fails).
void KeystoneTargetRect(const PointF p[4], int width, int height, double* W, double* H) {
  double wo, ho;
  ObservedSides(p, &wo, &ho);
  const float r = static_cast<float>(wo) / static_cast<float>(ho);
  const double cx = (width - 1) * 0.5, cy = (height - 1) * 0.5;
  struct V3 {
    double x, y, z;
  };
  auto m = [&](PointF q) { return V3{q.x - cx, q.y - cy, 1.0}; };
  auto cross = [](V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
  auto dot = [](V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  const V3 m1 = m(p[0]), m2 = m(p[1]), m3 = m(p[3]), m4 = m(p[2]);
  double k2 = dot(cross(m1, m4), m3) / dot(cross(m2, m4), m3);
  double k3 = dot(cross(m1, m4), m2) / dot(cross(m3, m4), m2);
  if (k2 == 1.0) k2 = 0.99;
  if (k3 == 1.0) k3 = 0.99;
  const V3 n2{k2 * m2.x - m1.x, k2 * m2.y - m1.y, k2 - 1.0};
  const V3 n3{k3 * m3.x - m1.x, k3 * m3.y - m1.y, k3 - 1.0};
  const double f2raw = -(n2.x * n3.x + n2.y * n3.y) / (n2.z * n3.z);
  const double f = f2raw > 0 ? std::sqrt(f2raw) : 786.42938232;
  const double f2 = f * f;
  const double a = std::sqrt((n2.x * n2.x / f2 + n2.y * n2.y / f2 + n2.z * n2.z) /
                             (n3.x * n3.x / f2 + n3.y * n3.y / f2 + n3.z * n3.z));
  FitAspect(wo, ho, r, a, W, H);
}

void CardTargetRect(const PointF p[4], double* W, double* H) {
  double wo, ho;
  ObservedSides(p, &wo, &ho);
  const float r = static_cast<float>(wo) / static_cast<float>(ho);
  FitAspect(wo, ho, r, r >= 1.0f ? kCardAspect : kCardAspectTall, W, H);
}

void TargetCorners(double W, double H, PointF t[4]) {
  const float w = static_cast<float>(W), h = static_cast<float>(H);
  t[0] = {0, 0};
  t[1] = {w, 0};
  t[2] = {w, h};
  t[3] = {0, h};
}

const int kOrder[4] = {0, 1, 2, 3};

// The shared body of V_Keystone and PerspectiveDeskewCard.
int WarpQuadrilateral(BitmapRecord* bitmap, const int32_t corners[8], BitmapRecord* output, bool card) {
  if (!output || !corners) return VKIP_ERR_PARAM;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  PointF quad[4];
  CornersToPoints(corners, quad);
  OrderCornersFromTopLeft(quad);
  VKIP_TRY(ClassifyQuad(quad));
  VKIP_TRY(PrepareWarpSource(bitmap));
  double W, H;
  if (card)
    CardTargetRect(quad, &W, &H);
  else
    KeystoneTargetRect(quad, bitmap->pixelWidth, bitmap->pixelHeight, &W, &H);
  const double limit = OutputSideLimit(bitmap);
  if (!(W > 0 && H > 0 && W + 1 <= limit && H + 1 <= limit)) return VKIP_ERR_PARAM;
  const int width = static_cast<int>(static_cast<float>(W) + 1.0f);
  const int height = static_cast<int>(static_cast<float>(H) + 1.0f);
  PointF target[4];
  TargetCorners(W, H, target);
  float inverse[8];
  VKIP_TRY(ComputePerspectiveMatrix(quad, target, inverse, kOrder));
  VKIP_TRY(CreateImage(output, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, width, height, bitmap->bitDepth,
                       bitmap->channelOrder, bitmap->paletteEntries, bitmap->viewCode, nullptr, 0));
  const int r = WarpPerspectiveFixedPoint(bitmap, output, inverse);
  if (r != VKIP_OK) {
    FreeImageData(output);
    return r;
  }
  output->dpiX = bitmap->dpiX;
  output->dpiY = bitmap->dpiY;
  return VKIP_OK;
}

// Coefficients the fixed-point warp can hold: finite and below 2^20, so
// that every product of a coordinate and a coefficient fits 64 bits.
bool WarpableMap(const float c[8]) {
  for (int i = 0; i < 8; ++i)
    if (!(std::fabs(c[i]) < static_cast<float>(kOne))) return false;
  return true;
}

int CheckWarpPair(const BitmapRecord* s, const BitmapRecord* d, int* bpp) {
  if (!vkip::IsAddressable(s) || !vkip::IsAddressable(d) || s->bitDepth != d->bitDepth) return VKIP_ERR_PARAM;
  if (s->bitDepth != 8 && s->bitDepth != 24 && s->bitDepth != 32) return VKIP_ERR_PARAM;
  *bpp = s->bitDepth / 8;
  return VKIP_OK;
}

// 2^40 / den truncated toward zero, by a double division corrected to the
// exact integer quotient.
inline int64_t Reciprocal40(int64_t den) {
  const bool neg = den < 0;
  const int64_t a = neg ? -den : den;
  constexpr int64_t kNum = int64_t{1} << 40;
  int64_t q = static_cast<int64_t>(static_cast<double>(kNum) / static_cast<double>(a));
  if (static_cast<__int128>(q) * a > kNum) --q;
  else if (static_cast<__int128>(q + 1) * a <= kNum) ++q;
  return neg ? -q : q;
}

// Both bitmaps' data held open for a warp, the destination zeroed first:
// what no source pixel reaches stays black.
class WarpAccess {
 public:
  WarpAccess(const BitmapRecord* source, BitmapRecord* destination)
      : src_(const_cast<BitmapRecord*>(source)), dst_(destination) {
    BeginImageAccess(src_, 0);
    BeginImageAccess(dst_, 0);
    std::memset(dst_->pixelData, 0, static_cast<size_t>(dst_->pixelHeight) * static_cast<size_t>(dst_->rowStride));
  }
  ~WarpAccess() {
    EndImageAccess(dst_, 0, 1);
    EndImageAccess(src_, 0, 1);
    MarkImageChanged(dst_);
  }
  WarpAccess(const WarpAccess&) = delete;
  WarpAccess& operator=(const WarpAccess&) = delete;
  const uint8_t* Source() const { return src_->pixelData; }
  size_t SourceStride() const { return static_cast<size_t>(src_->rowStride); }
  uint8_t* Row(int y) const { return dst_->pixelData + static_cast<size_t>(y) * dst_->rowStride; }

 private:
  BitmapRecord* src_;
  BitmapRecord* dst_;
};

// The per-column products x * c0, x * c3, x * c6 of a warp, in one block.
template <class T, class C>
T* FillColumnTables(vkip::ScopedBlock<T>& tables, int width, const C* c) {
  tables.reset(VK_ALLOC(static_cast<size_t>(width) * 3, sizeof(T)));
  T* t = tables.get();
  if (!t) return nullptr;
  for (int x = 0; x < width; ++x) {
    t[x] = static_cast<T>(x) * c[0];
    t[width + x] = static_cast<T>(x) * c[3];
    t[2 * width + x] = static_cast<T>(x) * c[6];
  }
  return t;
}

// The source position of every pixel of a destination row of the
// fixed-point warp, in 20-bit fractions: U and V, or U = -1 where no
// source pixel is taken (on the horizon, or outside the source).
void FixedPointPositions(const int64_t* xc0, const int64_t* xc3, const int64_t* xc6, int64_t* us, int64_t* vs,
                         int dw, int64_t P, int64_t Q, int64_t R, int64_t LW, int64_t LH) {
  // The row's divisions first, in a loop of their own, so that they
  // overlap one another.
  for (int x = 0; x < dw; ++x) {
    const int64_t den = xc6[x] + R;
    // On the horizon (den 0) there is no source position: 0 marks it.
    us[x] = den == 0 ? 0 : Reciprocal40(den);
  }
  for (int x = 0; x < dw; ++x) {
    const int64_t q = us[x];
    us[x] = -1;
    if (q == 0) continue;
    const __int128 U = (static_cast<__int128>(xc0[x] + P) * q) >> 20;
    const __int128 V = (static_cast<__int128>(xc3[x] + Q) * q) >> 20;
    if (U < kBorder || U >= LW || V < kBorder || V >= LH) continue;
    us[x] = static_cast<int64_t>(U);
    vs[x] = static_cast<int64_t>(V);
  }
}

const bool kHaveAvx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));

// The bounds under which a row's positions can be formed four at a time
// in 64-bit lanes with the same results: the denominators of one sign
// (they are linear in x, so the row's ends bound them), above 256 so that
// every quotient fits 32 bits, and below 2^52 so that they and the
// quotient's checks are exact in double precision; every product of a
// numerator and a quotient below 2^62.
bool WideRowFits(const int64_t* xc0, const int64_t* xc3, const int64_t* xc6, int dw, int64_t P, int64_t Q,
                 int64_t R) {
  const int last = dw - 1;
  const int64_t d0 = xc6[0] + R, d1 = xc6[last] + R;
  if ((d0 > 0) != (d1 > 0) || d0 == 0 || d1 == 0) return false;
  const int64_t lo = std::min(std::llabs(d0), std::llabs(d1)), hi = std::max(std::llabs(d0), std::llabs(d1));
  if (lo <= 256 || hi >= (int64_t{1} << 52)) return false;
  const __int128 qmax = (int64_t{1} << 40) / lo;
  const __int128 nmax = std::max({std::llabs(xc0[0] + P), std::llabs(xc0[last] + P), std::llabs(xc3[0] + Q),
                                  std::llabs(xc3[last] + Q)});
  return nmax * qmax < (static_cast<__int128>(1) << 62);
}

#pragma GCC push_options
#pragma GCC target("avx2")

// |n| * q >> 20 in 64-bit lanes, for q below 2^32 and products below 2^62.
inline __m256i ScaledProduct(__m256i n, __m256i q) {
  const __m256i lo = _mm256_mul_epu32(n, q), hi = _mm256_mul_epu32(_mm256_srli_epi64(n, 32), q);
  return _mm256_srli_epi64(_mm256_add_epi64(lo, _mm256_slli_epi64(hi, 32)), 20);
}

inline __m256i Oriented(__m256i v, __m256i sign) {
  return _mm256_sub_epi64(_mm256_xor_si256(v, sign), sign);
}

// 0 <= v < 2^52 as a double, and back (v integral).
inline __m256d ToDouble(__m256i v) {
  const __m256i magic = _mm256_castpd_si256(_mm256_set1_pd(4503599627370496.0));
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, magic)), _mm256_set1_pd(4503599627370496.0));
}
inline __m256i ToInteger(__m256d v) {
  const __m256d magic = _mm256_set1_pd(4503599627370496.0);
  return _mm256_xor_si256(_mm256_castpd_si256(_mm256_add_pd(v, magic)), _mm256_castpd_si256(magic));
}

// FixedPointPositions for a row that WideRowFits, four pixels at a time.
// The quotient 2^40 / |den| is Reciprocal40's double division truncated;
// its correction never applies here: with |den| exact below 2^52 the
// rounded quotient of 2^40 / a = q + r / a reaches neither q + 1 (that
// would need a (q + 1) above 2^53) nor below q. A position is kept only
// where numerator and denominator have one sign (a product of other signs
// is below the border).
void FixedPointPositionsAvx2(const int64_t* xc0, const int64_t* xc3, const int64_t* xc6, int64_t* us, int64_t* vs,
                             int dw, int64_t P, int64_t Q, int64_t R, int64_t LW, int64_t LH) {
  const bool negative = xc6[0] + R < 0;
  const __m256i vP = _mm256_set1_epi64x(P), vQ = _mm256_set1_epi64x(Q), vR = _mm256_set1_epi64x(R);
  const __m256i zero = _mm256_setzero_si256(), none = _mm256_set1_epi64x(-1);
  const __m256i below = _mm256_set1_epi64x(kBorder - 1), vLW = _mm256_set1_epi64x(LW), vLH = _mm256_set1_epi64x(LH);
  const __m256d num = _mm256_set1_pd(1099511627776.0);
  // Lanes negated when the denominators are negative: (v ^ s) - s.
  const __m256i sign = negative ? none : zero;
  int x = 0;
  for (; x + 4 <= dw; x += 4) {
    const __m256i a = Oriented(_mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xc6 + x)), vR), sign);
    const __m256d ad = ToDouble(a);
    const __m256d q = _mm256_round_pd(_mm256_div_pd(num, ad), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256i qi = ToInteger(q);
    const __m256i nu = Oriented(_mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xc0 + x)), vP), sign);
    const __m256i nv = Oriented(_mm256_add_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(xc3 + x)), vQ), sign);
    const __m256i U = ScaledProduct(nu, qi), V = ScaledProduct(nv, qi);
    __m256i keep = _mm256_and_si256(_mm256_cmpgt_epi64(nu, zero), _mm256_cmpgt_epi64(nv, zero));
    keep = _mm256_and_si256(keep, _mm256_and_si256(_mm256_cmpgt_epi64(U, below), _mm256_cmpgt_epi64(vLW, U)));
    keep = _mm256_and_si256(keep, _mm256_and_si256(_mm256_cmpgt_epi64(V, below), _mm256_cmpgt_epi64(vLH, V)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(us + x), _mm256_blendv_epi8(none, U, keep));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(vs + x), V);
  }
  if (x < dw) FixedPointPositions(xc0 + x, xc3 + x, xc6 + x, us + x, vs + x, dw - x, P, Q, R, LW, LH);
}

// FixedPointRow<1> four pixels at a time. The two source bytes of each
// row are read in four-byte words, at p0 and at p1 - 2, which stay
// inside the source's rows: p0 lies at most in the last row but one and
// left of its row's last pixel, so its word ends before the last row does;
// p1 - 2 lies at least ss - 2 bytes in, and its word ends on p1's right
// neighbour. Skipped pixels are written 0, which the zeroed destination
// holds already. With the next row's positions given, the source bytes
// that row will read are fetched into the cache meanwhile: the walk along
// a slanted source row defeats the processor's own prefetching.
void FixedPointRowAvx2(const int64_t* us, const int64_t* vs, const int64_t* nextU, const int64_t* nextV, int dw,
                       const uint8_t* sp, size_t ss, uint8_t* out) {
  const __m256i fraction = _mm256_set1_epi64x(0xFFFFF), one = _mm256_set1_epi64x(kOne);
  const __m256i stride = _mm256_set1_epi64x(static_cast<int64_t>(ss)), low = _mm256_set1_epi64x(0xFF);
  const __m256i none = _mm256_set1_epi64x(-1);
  const __m256i pick = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  int x = 0;
  for (; x + 4 <= dw; x += 4) {
    if (nextU && (x & 7) == 0 && nextU[x] >= 0) {
      const uint8_t* p = sp + static_cast<size_t>(nextV[x] >> 20) * ss + static_cast<size_t>(nextU[x] >> 20);
      __builtin_prefetch(p);
      __builtin_prefetch(p + ss);
    }
    const __m256i U = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(us + x));
    const __m256i V = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(vs + x));
    const __m256i keep = _mm256_cmpgt_epi64(U, none);
    if (_mm256_testz_si256(keep, keep)) {
      std::memset(out + x, 0, 4);
      continue;
    }
    const __m256i fx = _mm256_and_si256(U, fraction), fy = _mm256_and_si256(V, fraction);
    const __m256i fxy = _mm256_srli_epi64(_mm256_mul_epu32(fx, fy), 20);
    const __m256i w00 = _mm256_add_epi64(_mm256_sub_epi64(_mm256_sub_epi64(one, fx), fy), fxy);
    const __m256i w01 = _mm256_sub_epi64(fx, fxy), w10 = _mm256_sub_epi64(fy, fxy);
    const __m256i at = _mm256_and_si256(
        keep, _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(V, 20), stride), _mm256_srli_epi64(U, 20)));
    // Four plain loads a row: they beat the processor's gathers. A
    // skipped lane reads at offset 0 and its sum is dropped below.
    alignas(32) int64_t offsets[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(offsets), at);
    uint32_t t[4], b[4];
    for (int k = 0; k < 4; ++k) {
      std::memcpy(&t[k], sp + offsets[k], 4);
      std::memcpy(&b[k], sp + offsets[k] + ss - 2, 4);
    }
    const __m256i top = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
    const __m256i bottom = _mm256_cvtepu32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const __m256i p00 = _mm256_and_si256(top, low), p01 = _mm256_and_si256(_mm256_srli_epi64(top, 8), low);
    const __m256i p10 = _mm256_and_si256(_mm256_srli_epi64(bottom, 16), low), p11 = _mm256_srli_epi64(bottom, 24);
    __m256i sum = _mm256_add_epi64(_mm256_mul_epu32(p00, w00), _mm256_mul_epu32(p01, w01));
    sum = _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_mul_epu32(p10, w10), _mm256_mul_epu32(p11, fxy)));
    sum = _mm256_and_si256(keep, _mm256_srli_epi64(sum, 20));
    const __m128i words = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(sum, pick));
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(words, words), words)));
    std::memcpy(out + x, &bytes, 4);
  }
  for (; x < dw; ++x) {
    const int64_t u = us[x];
    if (u < 0) continue;
    const int64_t v = vs[x];
    const int64_t fx = u & 0xFFFFF, fy = v & 0xFFFFF, fxy = (fx * fy) >> 20;
    const uint8_t* p0 = sp + static_cast<size_t>(v >> 20) * ss + static_cast<size_t>(u >> 20);
    const uint8_t* p1 = p0 + ss;
    out[x] = static_cast<uint8_t>((p0[0] * (kOne - fx - fy + fxy) + p0[1] * (fx - fxy) + p1[0] * (fy - fxy) + p1[1] * fxy) >> 20);
  }
}

#pragma GCC pop_options

// One destination row of the fixed-point warp, BPP bytes per pixel, from
// its source positions.
template <int BPP>
void FixedPointRow(const int64_t* us, const int64_t* vs, int dw, const uint8_t* sp, size_t ss, uint8_t* out) {
  for (int x = 0; x < dw; ++x, out += BPP) {
    const int64_t u = us[x];
    if (u < 0) continue;
    const int64_t v = vs[x];
    const int64_t fx = u & 0xFFFFF, fy = v & 0xFFFFF, fxy = (fx * fy) >> 20;
    const int64_t w00 = kOne - fx - fy + fxy, w01 = fx - fxy, w10 = fy - fxy;
    const uint8_t* p0 = sp + static_cast<size_t>(v >> 20) * ss + static_cast<size_t>(u >> 20) * BPP;
    const uint8_t* p1 = p0 + ss;
    for (int k = 0; k < BPP; ++k)
      out[k] = static_cast<uint8_t>((p0[k] * w00 + p0[k + BPP] * w01 + p1[k] * w10 + p1[k + BPP] * fxy) >> 20);
  }
}

// The first n (3 or 4) bytes of a pixel as four floats (the rest 0), read
// without touching a byte past the pixel.
template <int BPP>
inline __m128 LoadPixel(const uint8_t* p) {
  // Assembled in a register: a narrow copy through memory would stall the
  // wide load that follows it.
  uint32_t v = p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  if (BPP == 4) v |= static_cast<uint32_t>(p[3]) << 24;
  const __m128i z = _mm_setzero_si128();
  return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), z), z));
}

// One destination row of the float warp; BPP bytes per pixel. The channels
// of a pixel are weighed side by side in one vector, each with the same
// single-precision operations in the same order as one at a time.
template <int BPP>
void FloatRow(const float* xc0, const float* xc3, const float* xc6, float* drow, int dw, float p, float q, float r,
              float hiU, float hiV, const uint8_t* sp, size_t ss, uint8_t* out) {
  // The row's divisions first, in a loop of their own; on the horizon the
  // position is not a number and fails the bounds test below.
  for (int x = 0; x < dw; ++x) {
    const float den = xc6[x] + r;
    drow[x] = den != 0.0f ? 1.0f / den : std::numeric_limits<float>::quiet_NaN();
  }
  for (int x = 0; x < dw; ++x, out += BPP) {
    const float d = drow[x];
    const float u = (xc0[x] + p) * d, v = (xc3[x] + q) * d;
    // Written so that a position that is not a number fails too.
    if (!(static_cast<double>(u) >= 0.01 && u <= hiU && static_cast<double>(v) >= 0.01 && v <= hiV)) continue;
    const int i = static_cast<int>(std::floor(u)), j = static_cast<int>(std::floor(v));
    const float fx = u - static_cast<float>(i), fy = v - static_cast<float>(j), w11 = fx * fy;
    const float w00 = 1.0f - fy - fx + w11, w01 = fx - w11, w10 = fy - w11;
    // u <= width - 1.01: the right-hand and lower neighbours exist.
    const uint8_t* p0 = sp + static_cast<size_t>(j) * ss + static_cast<size_t>(i) * BPP;
    const uint8_t* p1 = p0 + ss;
    if (BPP == 1) {
      out[0] = static_cast<uint8_t>(static_cast<int>(p0[1] * w01 + p0[0] * w00 + p1[0] * w10 + p1[1] * w11));
      continue;
    }
    const __m128 sum = _mm_add_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(LoadPixel<BPP>(p0 + BPP), _mm_set1_ps(w01)),
                              _mm_mul_ps(LoadPixel<BPP>(p0), _mm_set1_ps(w00))),
                   _mm_mul_ps(LoadPixel<BPP>(p1), _mm_set1_ps(w10))),
        _mm_mul_ps(LoadPixel<BPP>(p1 + BPP), _mm_set1_ps(w11)));
    const __m128i t = _mm_cvttps_epi32(sum);
    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(t, t), _mm_setzero_si128());
    const uint32_t packed = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
    out[0] = static_cast<uint8_t>(packed);
    out[1] = static_cast<uint8_t>(packed >> 8);
    out[2] = static_cast<uint8_t>(packed >> 16);
    if (BPP == 4) out[3] = static_cast<uint8_t>(packed >> 24);
  }
}

}  // namespace

int WarpPerspectiveFixedPoint(const BitmapRecord* source, BitmapRecord* destination, const float c[8]) {
  return WarpPerspectiveFixedPointWith(source, destination, c, kHaveAvx2);
}

int WarpPerspectiveFixedPointWith(const BitmapRecord* source, BitmapRecord* destination, const float c[8],
                                  bool wide) {
  int bpp;
  VKIP_TRY(CheckWarpPair(source, destination, &bpp));
  if (!WarpableMap(c)) return VKIP_ERR_PARAM;
  const int dw = destination->pixelWidth, dh = destination->pixelHeight;
  int64_t C[8];
  for (int i = 0; i < 8; ++i) C[i] = static_cast<int64_t>(c[i] * static_cast<float>(kOne));
  vkip::ScopedBlock<int64_t> tables;
  const int64_t* xc0 = FillColumnTables(tables, dw, C);
  // The positions of this row and the next.
  vkip::ScopedBlock<int64_t> positions(VK_ALLOC(4 * static_cast<size_t>(dw), sizeof(int64_t)));
  if (!xc0 || !positions) return VKIP_ERR_FAIL;
  const int64_t* xc3 = xc0 + dw;
  const int64_t* xc6 = xc3 + dw;
  int64_t *us = positions.get(), *vs = us + dw, *nextU = vs + dw, *nextV = nextU + dw;
  const int64_t LW = static_cast<int64_t>((static_cast<float>(source->pixelWidth) - 1.0f - 0.01f) * kOne);
  const int64_t LH = static_cast<int64_t>((static_cast<float>(source->pixelHeight) - 1.0f - 0.01f) * kOne);
  auto rowPositions = [&](int y, int64_t* u, int64_t* v) {
    const int64_t P = y * C[1] + C[2], Q = y * C[4] + C[5];
    const int64_t R = static_cast<int64_t>(static_cast<float>(y) * c[7] * static_cast<float>(kOne)) + kOne;
    if (wide && WideRowFits(xc0, xc3, xc6, dw, P, Q, R))
      FixedPointPositionsAvx2(xc0, xc3, xc6, u, v, dw, P, Q, R, LW, LH);
    else
      FixedPointPositions(xc0, xc3, xc6, u, v, dw, P, Q, R, LW, LH);
  };
  WarpAccess access(source, destination);
  auto row = bpp == 1 ? FixedPointRow<1> : bpp == 3 ? FixedPointRow<3> : FixedPointRow<4>;
  if (dh > 0) rowPositions(0, us, vs);
  for (int y = 0; y < dh; ++y) {
    const bool more = y + 1 < dh;
    if (more) rowPositions(y + 1, nextU, nextV);
    if (wide && bpp == 1)
      FixedPointRowAvx2(us, vs, more ? nextU : nullptr, nextV, dw, access.Source(), access.SourceStride(), access.Row(y));
    else
      row(us, vs, dw, access.Source(), access.SourceStride(), access.Row(y));
    std::swap(us, nextU);
    std::swap(vs, nextV);
  }
  return VKIP_OK;
}

int WarpPerspectiveFloat(const BitmapRecord* source, BitmapRecord* destination, const float c[8]) {
  int bpp;
  VKIP_TRY(CheckWarpPair(source, destination, &bpp));
  const int dw = destination->pixelWidth, dh = destination->pixelHeight;
  vkip::ScopedBlock<float> tables;
  const float* xc0 = FillColumnTables(tables, dw, c);
  vkip::ScopedBlock<float> drow(VK_ALLOC(static_cast<size_t>(dw), sizeof(float)));
  if (!xc0 || !drow) return VKIP_ERR_FAIL;
  const float* xc3 = xc0 + dw;
  const float* xc6 = xc3 + dw;
  const float hiU = static_cast<float>(source->pixelWidth - 1.0 - 0.01);
  const float hiV = static_cast<float>(source->pixelHeight - 1.0 - 0.01);
  WarpAccess access(source, destination);
  const uint8_t* sp = access.Source();
  const size_t ss = access.SourceStride();
  for (int y = 0; y < dh; ++y) {
    const float fy0 = static_cast<float>(y);
    const float p = fy0 * c[1] + c[2], q = fy0 * c[4] + c[5], r = fy0 * c[7] + 1.0f;
    auto row = bpp == 1 ? FloatRow<1> : bpp == 3 ? FloatRow<3> : FloatRow<4>;
    row(xc0, xc3, xc6, drow.get(), dw, p, q, r, hiU, hiV, sp, ss, access.Row(y));
  }
  return VKIP_OK;
}

int PerspectiveDeskewCard(BitmapRecord* bitmap, const int32_t corners[8], BitmapRecord* output) {
  return WarpQuadrilateral(bitmap, corners, output, true);
}

VKIP_API(int) V_Keystone(BitmapRecord* bitmap, const int32_t corners[8], BitmapRecord* output) {
  return WarpQuadrilateral(bitmap, corners, output, false);
}

VKIP_API(int) V_GetKeyStoneMatrix(int32_t, int32_t, const int32_t corners[8], PerspectiveCoefficients* matrix) {
  if (!corners || !matrix) return VKIP_ERR_PARAM;
  PointF quad[4];
  CornersToPoints(corners, quad);
  OrderCornersFromTopLeft(quad);
  VKIP_TRY(ClassifyQuad(quad));
  double W, H;
  CardTargetRect(quad, &W, &H);
  PointF target[4];
  TargetCorners(W, H, target);
  return ComputePerspectiveMatrix(target, quad, matrix->c, kOrder);
}

VKIP_API(int) V_ManualPerspectiveDeskew(BitmapRecord* bitmap, const ManualDeskewCorners* corners,
                                        BitmapRecord** output) {
  if (!corners || !output) return VKIP_ERR_PARAM;
  *output = nullptr;
  VKIP_TRY(vkip::CheckBitmap(bitmap, {VKIP_ERR_NULL, VKIP_ERR_NOTALLOC}));
  vkip::ScopedBlock<BitmapRecord> record;
  auto newRecord = [&]() {
    record.reset(VK_ALLOC_ZEROED(1, sizeof(BitmapRecord)));
    return record ? VKIP_OK : VKIP_ERR_FAIL;
  };
  if (std::memcmp(corners->source, corners->target, sizeof corners->source) == 0) {
    // Nothing to move: an exact copy of the bitmap as it stands.
    VKIP_TRY(newRecord());
    VKIP_TRY(vkip::Muted([&] { return DuplicateImage(record.get(), bitmap, VKIP_BITMAP_RECORD_SIZE); }));
    *output = record.release();
    return VKIP_OK;
  }
  PointF src[4], dst[4];
  double maxX = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    if (corners->target[i].x < 0 || corners->target[i].y < 0) return VKIP_ERR_PARAM;
    src[i] = {static_cast<float>(corners->source[i].x), static_cast<float>(corners->source[i].y)};
    dst[i] = {static_cast<float>(corners->target[i].x), static_cast<float>(corners->target[i].y)};
    maxX = std::max(maxX, static_cast<double>(dst[i].x));
    maxY = std::max(maxY, static_cast<double>(dst[i].y));
  }
  const double limit = OutputSideLimit(bitmap);
  if (maxX + 1 > limit || maxY + 1 > limit) return VKIP_ERR_PARAM;
  VKIP_TRY(ClassifyQuad(src));
  VKIP_TRY(ClassifyQuad(dst));
  VKIP_TRY(PrepareWarpSource(bitmap));
  float inverse[8];
  VKIP_TRY(ComputePerspectiveMatrix(src, dst, inverse, kOrder));
  VKIP_TRY(newRecord());
  BitmapRecord* out = record.get();
  VKIP_TRY(CreateImage(out, VKIP_BITMAP_RECORD_SIZE, VKB_KIND_CONVENTIONAL, static_cast<int>(maxX + 1),
                       static_cast<int>(maxY + 1), bitmap->bitDepth, bitmap->channelOrder, bitmap->paletteEntries,
                       bitmap->viewCode, nullptr, 0));
  out->dpiX = bitmap->dpiX;
  out->dpiY = bitmap->dpiY;
  const int r = WarpPerspectiveFloat(bitmap, out, inverse);
  if (r != VKIP_OK) {
    FreeImageData(out);
    return r;
  }
  *output = record.release();
  return VKIP_OK;
}

VKIP_API(void) V_FreeManualPerspectiveDeskewBitmap(BitmapRecord* bitmap) {
  if (!bitmap) return;
  if (bitmap->stateFlags & VKB_STATE_ALLOCATED) FreeImageData(bitmap);
  VK_FREE(bitmap);
}
