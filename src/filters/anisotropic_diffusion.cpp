// Tensor-driven anisotropic diffusion of the three colour channels.
//
// Each iteration builds, from the colour gradients, the structure tensor of
// every pixel and from its eigen decomposition a diffusion tensor that
// smooths strongly along the edge direction and weakly across it; the image
// then evolves innerSteps times by the trace of that tensor times its
// Hessian, with a time step scaled to the largest velocity.
//
// The export brings the bitmap to three channels (16-bit channels for deep
// grey and deep colour, so that no sample loses its low byte; 8-bit
// channels otherwise), moves signed data into the unsigned range, limits the
// work to the region's bounding box when there is one, and undoes all of it
// on the way out.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>
#include <sys/mman.h>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

// Large work planes are filled right after they are taken, and touching
// them page by page is a good part of the cost of one iteration: their
// whole 2 MB stretches are offered to the kernel as huge pages.
void AdviseLarge(void* block, size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (!block || bytes < 2 * kHuge) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

struct DiffusionParams {
  uint32_t iterations;
  uint32_t innerSteps;
  float stepFactor;
  float p;  // exponent of the diffusivity along edges
  float q;  // exponent across edges
  float contrastScale;
  uint32_t saveInterval;
};

int CheckParams(const DiffusionParams& d) {
  // Written as "not above 0" so that a parameter that is not a number is
  // refused too.
  if (!(d.stepFactor > 0.0f) || !(d.p > 0.0f) || !(d.q > 0.0f) || !(d.contrastScale > 0.0f))
    return VKIP_ERR_PARAM;
  if (d.saveInterval > d.iterations) return VKIP_ERR_PARAM;
  // Every saveInterval-th iteration is written back: 0 names none.
  if (d.saveInterval == 0 && d.iterations > 0) return VKIP_ERR_PARAM;
  return VKIP_OK;
}

// The channels of the work bitmap as planes of floats (red, green, blue),
// read and written through whole stored rows.
class ChannelPlanes {
 public:
  // Reads the bitmap into the planes; `extra` more planes of W H floats
  // come in the same block, after the three.
  int Read(BitmapRecord* b, int extra) {
    W_ = b->pixelWidth;
    H_ = b->pixelHeight;
    wide_ = b->bitDepth == 48;
    // Stored order: B, G, R for colour order 1, R, G, B otherwise.
    red_ = b->channelOrder == 1 ? 2 : 0;
    const size_t n = static_cast<size_t>(W_) * H_;
    // A large block starts at a 2 MB boundary, so that all of it can be
    // huge pages.
    const size_t floats = (3 + static_cast<size_t>(extra)) * n;
    const size_t slack = floats * sizeof(float) >= (size_t{4} << 20) ? (size_t{2} << 20) / sizeof(float) : 0;
    planes_.reset(VK_ALLOC(floats + slack, sizeof(float)));
    row_.reset(VK_ALLOC(static_cast<size_t>(b->rowStride), 1));
    if (!planes_ || !row_) return VKIP_ERR_FAIL;
    base_ = planes_.get();
    if (slack) {
      const uintptr_t at = reinterpret_cast<uintptr_t>(base_);
      base_ += ((slack * sizeof(float) - at % (slack * sizeof(float))) % (slack * sizeof(float))) / sizeof(float);
    }
    AdviseLarge(base_, floats * sizeof(float));
    for (int y = 0; y < H_; ++y) {
      VKIP_TRY(ReadImageRow(b, row_.get(), y, b->rowStride));
      float* r = Plane(0) + static_cast<size_t>(y) * W_;
      float* g = Plane(1) + static_cast<size_t>(y) * W_;
      float* bl = Plane(2) + static_cast<size_t>(y) * W_;
      uint32_t lo = lo_, hi = hi_;
      uint64_t sum = 0;
      if (wide_) {
        for (int x = 0; x < W_; ++x) {
          const uint32_t v[3] = {Channel(x, red_), Channel(x, 1), Channel(x, 2 - red_)};
          r[x] = static_cast<float>(v[0]);
          g[x] = static_cast<float>(v[1]);
          bl[x] = static_cast<float>(v[2]);
          for (uint32_t c : v) lo = std::min(lo, c), hi = std::max(hi, c), sum += c;
        }
      } else {
        const uint8_t* px = row_.get();
        float* first = red_ == 0 ? r : bl;
        float* third = red_ == 0 ? bl : r;
        for (int x = 0; x < W_; ++x, px += 3) {
          first[x] = px[0];
          g[x] = px[1];
          third[x] = px[2];
        }
        // The samples of the row run together: their range and sum in
        // one straight pass.
        px = row_.get();
        uint8_t l8 = 255, h8 = 0;
        uint64_t s32 = 0;
        for (size_t i = 0; i < 3 * static_cast<size_t>(W_); ++i) {
          l8 = std::min(l8, px[i]);
          h8 = std::max(h8, px[i]);
          s32 += px[i];
        }
        lo = std::min(lo, static_cast<uint32_t>(l8));
        hi = std::max(hi, static_cast<uint32_t>(h8));
        sum = s32;
      }
      lo_ = lo, hi_ = hi, sum_ += sum;
    }
    return VKIP_OK;
  }

  // The smallest and largest sample and the sum of all (exact: whole
  // samples below 2^16, far fewer than 2^37 of them).
  float Lowest() const { return static_cast<float>(lo_); }
  float Highest() const { return static_cast<float>(hi_); }
  uint64_t Sum() const { return sum_; }

  int Write(BitmapRecord* b) {
    const uint32_t mask = wide_ ? 0xFFFFu : 0xFFu;
    for (int y = 0; y < H_; ++y) {
      VKIP_TRY(ReadImageRow(b, row_.get(), y, b->rowStride));
      const float* r = Plane(0) + static_cast<size_t>(y) * W_;
      const float* g = Plane(1) + static_cast<size_t>(y) * W_;
      const float* bl = Plane(2) + static_cast<size_t>(y) * W_;
      if (wide_) {
        for (int x = 0; x < W_; ++x) {
          SetChannel(x, red_, static_cast<uint32_t>(r[x]) & mask);
          SetChannel(x, 1, static_cast<uint32_t>(g[x]) & mask);
          SetChannel(x, 2 - red_, static_cast<uint32_t>(bl[x]) & mask);
        }
      } else {
        uint8_t* px = row_.get();
        const float* first = red_ == 0 ? r : bl;
        const float* third = red_ == 0 ? bl : r;
        for (int x = 0; x < W_; ++x, px += 3) {
          px[0] = static_cast<uint8_t>(static_cast<uint32_t>(first[x]));
          px[1] = static_cast<uint8_t>(static_cast<uint32_t>(g[x]));
          px[2] = static_cast<uint8_t>(static_cast<uint32_t>(third[x]));
        }
      }
      VKIP_TRY(WriteImageRow(b, row_.get(), y, b->rowStride));
    }
    return VKIP_OK;
  }

  float* Plane(int c) { return base_ + static_cast<size_t>(c) * W_ * H_; }
  int W() const { return W_; }
  int H() const { return H_; }

 private:
  uint32_t Channel(int x, int c) const {
    if (!wide_) return row_[3 * static_cast<size_t>(x) + c];
    uint16_t v;
    std::memcpy(&v, row_.get() + 6 * static_cast<size_t>(x) + 2 * c, 2);
    return v;
  }
  void SetChannel(int x, int c, uint32_t v) {
    if (!wide_) {
      row_[3 * static_cast<size_t>(x) + c] = static_cast<uint8_t>(v);
      return;
    }
    const uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(row_.get() + 6 * static_cast<size_t>(x) + 2 * c, &w, 2);
  }

  int W_ = 0, H_ = 0, red_ = 0;
  bool wide_ = false;
  uint32_t lo_ = UINT32_MAX, hi_ = 0;
  uint64_t sum_ = 0;
  ScopedBlock<float> planes_;
  float* base_ = nullptr;
  ScopedBlock<uint8_t> row_;
};


// s to the power -e as a float: 1 / sqrt(s) for e = 0.5 and 1 / s for
// e = 1, the usual exponents, without the general power.
inline float Power(float s, float e) {
  const double d = s;
  if (e == 0.5f) return static_cast<float>(1.0 / std::sqrt(d));
  if (e == 1.0f) return static_cast<float>(1.0 / d);
  return static_cast<float>(std::pow(d, -static_cast<double>(e)));
}

// The wide paths below give the same bits as the plain ones: they take
// the same operations in the same order, four or eight pixels at a time,
// with selects in place of branches (IEEE division and square root are
// exact in every lane). They are switched off for the comparison tests.
bool g_wide = true;
bool UseWide() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && g_wide;
}

// Rows above, at and below y of each channel, clamped at the borders.
struct RowSet {
  const float* up[3];
  const float* mid[3];
  const float* down[3];
};

RowSet RowsAt(ChannelPlanes& img, int y) {
  const int W = img.W(), H = img.H();
  RowSet r;
  for (int ch = 0; ch < 3; ++ch) {
    const float* P = img.Plane(ch);
    r.up[ch] = P + static_cast<size_t>(y > 0 ? y - 1 : 0) * W;
    r.mid[ch] = P + static_cast<size_t>(y) * W;
    r.down[ch] = P + static_cast<size_t>(y + 1 < H ? y + 1 : H - 1) * W;
  }
  return r;
}

// The structure tensor of one pixel (G11, G12, G22, summed over the
// channels in the order red, green, blue).
inline void StructurePixel(const RowSet& r, int x, int xm, int xp, float c1, float c2, float* g11, float* g12,
                           float* g22) {
  float a = 0.0f, b = 0.0f, c = 0.0f;
  for (int ch = 0; ch < 3; ++ch) {
    const float *up = r.up[ch], *mid = r.mid[ch], *down = r.down[ch];
    const float pp = down[xp], pm = up[xp], mp = down[xm], mm = up[xm];
    const float Ix = c1 * (pp + pm - mp - mm) + c2 * (mid[xp] - mid[xm]);
    const float Iy = c1 * (pp + mp - pm - mm) + c2 * (down[x] - up[x]);
    a += Ix * Ix;
    b += Ix * Iy;
    c += Iy * Iy;
  }
  g11[x] = a;
  g12[x] = b;
  g22[x] = c;
}

// The structure tensor of one row into g (G11, G12, G22 as three runs of
// W floats).
void StructureRow(const RowSet& r, int W, float* g, float c1, float c2) {
  float *g11 = g, *g12 = g + W, *g22 = g + 2 * W;
  // Edge columns with their clamped neighbours, the rest straight.
  StructurePixel(r, 0, 0, W > 1 ? 1 : 0, c1, c2, g11, g12, g22);
  for (int x = 1; x < W - 1; ++x) StructurePixel(r, x, x - 1, x + 1, c1, c2, g11, g12, g22);
  if (W > 1) StructurePixel(r, W - 1, W - 2, W - 1, c1, c2, g11, g12, g22);
}

// The diffusion tensor of one pixel from its structure tensor: T11, T12
// and T22 go to t0[x], t1[x], t2[x].
inline void TensorPixel(const float* g, int W, int x, double invK, float p, float q, float* t0, float* t1,
                        float* t2) {
  const double g11 = g[x], g12 = g[W + x], g22 = g[2 * W + x];
  const double t = g11 + g22;
  const double det = g11 * g22 - g12 * g12;
  // Rounding can make t^2 - 4 det slightly negative for a nearly
  // isotropic tensor; the root is then 0.
  const double d = std::sqrt(std::max(t * t - 4.0 * det, 0.0));
  double l1 = (t - d) / 2.0, l2 = (t + d) / 2.0;
  if (t > 0.0 && l1 != 0.0)
    l2 = det / l1;
  else if (t <= 0.0 && l2 != 0.0)
    l1 = det / l2;
  float s = static_cast<float>(l2 * invK);
  s = s + 1.0f;
  s = s + static_cast<float>(l1 * invK);
  const float fA = Power(s, p);
  const float fC = Power(s, q);
  double e1, e2;
  const double a = g11 - l1;
  if (std::fabs(g12) > std::fabs(a)) {
    e1 = (l1 - g11) / g12;
    e2 = 1.0;
  } else if (a != 0.0) {
    e1 = 1.0;
    e2 = -g12 / a;
  } else {
    e1 = 0.0;
    e2 = 1.0;
  }
  const double inv = 1.0 / std::sqrt(e1 * e1 + e2 * e2);
  const float u = static_cast<float>(e2 * inv), w = static_cast<float>(e1 * inv);
  t0[x] = w * w * fC + u * u * fA;
  t1[x] = u * w * (fA - fC);
  t2[x] = w * w * fA + u * u * fC;
}

// The velocity of one channel at one pixel.
inline float VelocityPixel(const float* up, const float* mid, const float* down, const float* t0, const float* t1,
                           const float* t2, int x, int xm, int xp) {
  const float centre = mid[x];
  return t0[x] * (mid[xp] + mid[xm] - 2.0f * centre) + 0.5f * t1[x] * (down[xp] + up[xm] - down[xm] - up[xp]) +
         t2[x] * (down[x] + up[x] - 2.0f * centre);
}

void VelocityRow(const RowSet& r, int W, const float* t0, const float* t1, const float* t2, float* const* V) {
  for (int ch = 0; ch < 3; ++ch) {
    const float *up = r.up[ch], *mid = r.mid[ch], *down = r.down[ch];
    float* Vr = V[ch];
    // Edge columns with their clamped neighbours, the rest straight.
    Vr[0] = VelocityPixel(up, mid, down, t0, t1, t2, 0, 0, W > 1 ? 1 : 0);
    for (int x = 1; x < W - 1; ++x) Vr[x] = VelocityPixel(up, mid, down, t0, t1, t2, x, x - 1, x + 1);
    if (W > 1) Vr[W - 1] = VelocityPixel(up, mid, down, t0, t1, t2, W - 1, W - 2, W - 1);
  }
}

#pragma GCC push_options
#pragma GCC target("avx2")

typedef double D4 __attribute__((vector_size(32)));
typedef long long L4 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef float F8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));

inline F8 Load8(const float* p) {
  F8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store8(float* p, F8 v) { std::memcpy(p, &v, sizeof v); }
inline F4 Load4(const float* p) {
  F4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store4(float* p, F4 v) { std::memcpy(p, &v, sizeof v); }
inline D4 Wide(F4 v) { return __builtin_convertvector(v, D4); }
inline F4 Narrow(D4 v) { return __builtin_convertvector(v, F4); }
inline D4 Sqrt(D4 v) { return _mm256_sqrt_pd(v); }
inline D4 Abs(D4 v) {
  const L4 mask = (L4){0, 0, 0, 0} + 0x7FFFFFFFFFFFFFFFLL;
  return reinterpret_cast<D4>(reinterpret_cast<L4>(v) & mask);
}
inline D4 Sel(L4 m, D4 a, D4 b) { return m ? a : b; }

// One of the usual exponents on four pixels (see Power). The reciprocal of
// a float taken in double and rounded to float is the float reciprocal
// (the double has more than twice the digits plus two; checked over every
// float), so it is taken on the narrower lanes.
inline F4 PowerWide(F4 s, D4 sd, bool half) { return half ? Narrow(1.0 / Sqrt(sd)) : 1.0f / s; }

// TensorPixel on pixels from..to (a multiple of four apart) for exponents
// 0.5 or 1.
void TensorRunWide(const float* g, int W, int from, int to, double invK, bool halfA, bool halfC, float* t0,
                   float* t1, float* t2) {
  const D4 zero = {0.0, 0.0, 0.0, 0.0};
  const D4 one = zero + 1.0;
  for (int x = from; x < to; x += 4) {
    const D4 g11 = Wide(Load4(g + x)), g12 = Wide(Load4(g + W + x)), g22 = Wide(Load4(g + 2 * W + x));
    const D4 t = g11 + g22;
    const D4 det = g11 * g22 - g12 * g12;
    const D4 disc = t * t - 4.0 * det;
    const D4 d = Sqrt(Sel(disc < zero, zero, disc));
    D4 l1 = (t - d) / 2.0, l2 = (t + d) / 2.0;
    const L4 first = (t > zero) & (l1 != zero);
    const L4 second = ~first & (t <= zero) & (l2 != zero);
    const D4 ratio = det / Sel(first, l1, l2);
    l2 = Sel(first, ratio, l2);
    l1 = Sel(second, ratio, l1);
    F4 s = Narrow(l2 * invK);
    s = s + 1.0f;
    s = s + Narrow(l1 * invK);
    const D4 sd = Wide(s);
    const F4 fA = PowerWide(s, sd, halfA);
    const F4 fC = PowerWide(s, sd, halfC);
    const D4 a = g11 - l1;
    const L4 across = Abs(g12) > Abs(a);
    const L4 nonzero = a != zero;
    const D4 e = Sel(across, l1 - g11, -g12) / Sel(across, g12, a);
    const D4 e1 = Sel(across, e, Sel(nonzero, one, zero));
    const D4 e2 = Sel(across, one, Sel(nonzero, e, one));
    const D4 inv = 1.0 / Sqrt(e1 * e1 + e2 * e2);
    const F4 u = Narrow(e2 * inv), w = Narrow(e1 * inv);
    Store4(t0 + x, w * w * fC + u * u * fA);
    Store4(t1 + x, u * w * (fA - fC));
    Store4(t2 + x, w * w * fA + u * u * fC);
  }
}

void StructureRunWide(const RowSet& r, int W, int from, int to, float c1, float c2, float* g) {
  float *g11 = g, *g12 = g + W, *g22 = g + 2 * W;
  for (int x = from; x < to; x += 8) {
    F8 a = {}, b = {}, c = {};
    for (int ch = 0; ch < 3; ++ch) {
      const float *up = r.up[ch], *mid = r.mid[ch], *down = r.down[ch];
      const F8 pp = Load8(down + x + 1), pm = Load8(up + x + 1), mp = Load8(down + x - 1), mm = Load8(up + x - 1);
      const F8 Ix = c1 * (pp + pm - mp - mm) + c2 * (Load8(mid + x + 1) - Load8(mid + x - 1));
      const F8 Iy = c1 * (pp + mp - pm - mm) + c2 * (Load8(down + x) - Load8(up + x));
      a += Ix * Ix;
      b += Ix * Iy;
      c += Iy * Iy;
    }
    Store8(g11 + x, a);
    Store8(g12 + x, b);
    Store8(g22 + x, c);
  }
}

void VelocityRunWide(const RowSet& r, int from, int to, const float* t0, const float* t1, const float* t2,
                     float* const* V) {
  for (int ch = 0; ch < 3; ++ch) {
    const float *up = r.up[ch], *mid = r.mid[ch], *down = r.down[ch];
    float* Vr = V[ch];
    for (int x = from; x < to; x += 8) {
      const F8 centre = Load8(mid + x);
      const F8 v = Load8(t0 + x) * (Load8(mid + x + 1) + Load8(mid + x - 1) - 2.0f * centre) +
                   0.5f * Load8(t1 + x) * (Load8(down + x + 1) + Load8(up + x - 1) - Load8(down + x - 1) - Load8(up + x + 1)) +
                   Load8(t2 + x) * (Load8(down + x) + Load8(up + x) - 2.0f * centre);
      Store8(Vr + x, v);
    }
  }
}

// Running extremes of the velocities, taken as std::max and std::min take
// them from the first velocity on (which seeds every lane).
struct Extremes {
  F8 hi, lo;
  float mx, mn;
};

void ExtremesStart(Extremes* e, float first) {
  e->hi = (F8){} + first;
  e->lo = (F8){} + first;
  e->mx = first;
  e->mn = first;
}

void ExtremesAdd(Extremes* e, const float* v, size_t n) {
  F8 hi = e->hi, lo = e->lo;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const F8 x = Load8(v + i);
    hi = (hi < x) ? x : hi;
    lo = (x < lo) ? x : lo;
  }
  e->hi = hi;
  e->lo = lo;
  for (; i < n; ++i) {
    e->mx = std::max(e->mx, v[i]);
    e->mn = std::min(e->mn, v[i]);
  }
}

void ExtremesEnd(const Extremes& e, float* vmax, float* vmin) {
  float mx = e.mx, mn = e.mn;
  for (int k = 0; k < 8; ++k) {
    mx = std::max(mx, e.hi[k]);
    mn = std::min(mn, e.lo[k]);
  }
  *vmax = mx;
  *vmin = mn;
}

void UpdateWide(float* P, const float* V, size_t n, double dt, float lo, float hi) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    F4 v = Narrow(Wide(Load4(P + i)) + Wide(Load4(V + i)) * dt);
    v = (v < lo) ? (F4){lo, lo, lo, lo} : v;
    v = (hi < v) ? (F4){hi, hi, hi, hi} : v;
    Store4(P + i, v);
  }
  for (; i < n; ++i) {
    const float v = static_cast<float>(static_cast<double>(P[i]) + static_cast<double>(V[i]) * dt);
    P[i] = std::min(std::max(v, lo), hi);
  }
}

void SquaresWide(const float* v, size_t n, double mean, double* sqs) {
  D4 acc = {sqs[0], sqs[1], sqs[2], sqs[3]};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const D4 e = Wide(Load4(v + i)) - mean;
    acc += e * e;
  }
  for (int k = 0; k < 4; ++k) sqs[k] = acc[k];
  for (; i < n; ++i) {
    const double e = v[i] - mean;
    sqs[i & 3] += e * e;
  }
}

#pragma GCC pop_options

// The diffusion tensors of one row (planar: t0, t1, t2) from its structure
// tensor g.
void TensorRow(const float* g, int W, double invK, float p, float q, float* t0, float* t1, float* t2, bool wide) {
  int x = 0;
  const bool usual = (p == 0.5f || p == 1.0f) && (q == 0.5f || q == 1.0f);
  if (wide && usual) {
    const int end = W & ~3;
    TensorRunWide(g, W, 0, end, invK, p == 0.5f, q == 0.5f, t0, t1, t2);
    x = end;
  }
  for (; x < W; ++x) TensorPixel(g, W, x, invK, p, q, t0, t1, t2);
}

// Structure tensor and velocities of one row, the inner columns eight at a
// time when wide.
void StructureRowAny(const RowSet& r, int W, float* g, float c1, float c2, bool wide) {
  if (!wide || W < 10) return StructureRow(r, W, g, c1, c2);
  const int end = 1 + ((W - 2) & ~7);
  float *g11 = g, *g12 = g + W, *g22 = g + 2 * W;
  StructurePixel(r, 0, 0, 1, c1, c2, g11, g12, g22);
  StructureRunWide(r, W, 1, end, c1, c2, g);
  for (int x = end; x < W - 1; ++x) StructurePixel(r, x, x - 1, x + 1, c1, c2, g11, g12, g22);
  StructurePixel(r, W - 1, W - 2, W - 1, c1, c2, g11, g12, g22);
}

void VelocityRowAny(const RowSet& r, int W, const float* t0, const float* t1, const float* t2, float* const* V,
                    bool wide) {
  if (!wide || W < 10) return VelocityRow(r, W, t0, t1, t2, V);
  const int end = 1 + ((W - 2) & ~7);
  VelocityRunWide(r, 1, end, t0, t1, t2, V);
  for (int ch = 0; ch < 3; ++ch) {
    const float *up = r.up[ch], *mid = r.mid[ch], *down = r.down[ch];
    float* Vr = V[ch];
    Vr[0] = VelocityPixel(up, mid, down, t0, t1, t2, 0, 0, 1);
    for (int x = end; x < W - 1; ++x) Vr[x] = VelocityPixel(up, mid, down, t0, t1, t2, x, x - 1, x + 1);
    Vr[W - 1] = VelocityPixel(up, mid, down, t0, t1, t2, W - 1, W - 2, W - 1);
  }
}

struct Coefficients {
  float c1, c2;
};

Coefficients Derivative() {
  const float root2 = static_cast<float>(std::pow(2.0, 0.5));
  return {(2.0f - root2) / 4.0f, (root2 - 1.0f) / 2.0f};
}

// The diffusion tensors (T11, T12, T22 as three planes of W H floats) of
// the current image; g holds one row of structure tensor (3 W floats).
void DiffusionTensors(ChannelPlanes& img, float* T, float* g, double K, float p, float q, bool wide) {
  const int W = img.W(), H = img.H();
  const size_t n = static_cast<size_t>(W) * H;
  const Coefficients c = Derivative();
  const double invK = 1.0 / K;
  for (int y = 0; y < H; ++y) {
    const size_t r0 = static_cast<size_t>(y) * W;
    const RowSet rows = RowsAt(img, y);
    StructureRowAny(rows, W, g, c.c1, c.c2, wide);
    TensorRow(g, W, invK, p, q, T + r0, T + n + r0, T + 2 * n + r0, wide);
  }
}

// The velocities of every channel (V: three planes) from the tensors T;
// with T null, each row's tensors are made on the way into rowT (3 W
// floats), from g (3 W floats).
void Velocities(ChannelPlanes& img, const float* T, float* V, float* g, float* rowT, double K, float p, float q,
                bool wide, float* vmax, float* vmin) {
  const int W = img.W(), H = img.H();
  const size_t n = static_cast<size_t>(W) * H;
  const Coefficients c = Derivative();
  const double invK = 1.0 / K;
  Extremes ext;
  for (int y = 0; y < H; ++y) {
    const size_t r0 = static_cast<size_t>(y) * W;
    const RowSet rows = RowsAt(img, y);
    const float *t0, *t1, *t2;
    if (T) {
      t0 = T + r0, t1 = T + n + r0, t2 = T + 2 * n + r0;
    } else {
      StructureRowAny(rows, W, g, c.c1, c.c2, wide);
      TensorRow(g, W, invK, p, q, rowT, rowT + W, rowT + 2 * W, wide);
      t0 = rowT, t1 = rowT + W, t2 = rowT + 2 * W;
    }
    float* const Vr[3] = {V + r0, V + n + r0, V + 2 * n + r0};
    VelocityRowAny(rows, W, t0, t1, t2, Vr, wide);
    // The extremes of the rows while they are at hand: the order does not
    // change them, as the first velocity seeds the search as in the plain
    // path and later NaNs are passed over either way.
    if (wide) {
      if (y == 0) ExtremesStart(&ext, V[0]);
      for (float* v : Vr) ExtremesAdd(&ext, v, static_cast<size_t>(W));
    }
  }
  if (wide) ExtremesEnd(ext, vmax, vmin);
}

// The update after the velocities: the time step from their extremes, then
// every value. No step is taken when every velocity is 0.
void ApplyStep(ChannelPlanes& img, const float* V, float stepFactor, double S, float lo, float hi, bool wide,
               float vmax, float vmin) {
  const size_t n = static_cast<size_t>(img.W()) * img.H();
  if (!wide) {
    vmax = V[0], vmin = V[0];
    for (size_t i = 0; i < 3 * n; ++i) {
      vmax = std::max(vmax, V[i]);
      vmin = std::min(vmin, V[i]);
    }
  }
  const float top = std::max(std::fabs(vmax), std::fabs(vmin));
  if (!(top > 0.0f)) return;
  const double dt = static_cast<double>(stepFactor / top) * S;
  float* P = img.Plane(0);
  if (wide) return UpdateWide(P, V, 3 * n, dt, lo, hi);
  for (size_t i = 0; i < 3 * n; ++i) {
    const float v = static_cast<float>(static_cast<double>(P[i]) + static_cast<double>(V[i]) * dt);
    P[i] = std::min(std::max(v, lo), hi);
  }
}

// Where the core's write-backs go: the work bitmap itself, or, in region
// mode, the crop pasted into the caller's bitmap at the box (the caller's
// region keeps the paste inside it).
struct Output {
  BitmapRecord* work;
  BitmapRecord* target;  // null without a region
  RECT box;
};

int WriteBack(ChannelPlanes& img, const Output& out) {
  VKIP_TRY(img.Write(out.work));
  if (!out.target) return VKIP_OK;
  return vkip::Muted([&] {
    return CombineImages(out.target, out.box.left, out.box.top, out.box.right - out.box.left,
                         out.box.bottom - out.box.top, out.work, 0, 0, 0x120);
  });
}

int AnisotropicDiffusionCore(const Output& out, const DiffusionParams& d) {
  BitmapRecord* work = out.work;
  // The crop of region mode stays in the caller's stored orientation, so
  // that it pastes back at the box; the whole bitmap is turned to view 1.
  if (!out.target && work->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, work, work->recordSize, 1); }));
  ProgressState progress;
  std::memset(&progress, 0, sizeof progress);
  VKIP_TRY(StartProgress(&progress));
  VKIP_TRY(ReportProgress(&progress, 0));

  ChannelPlanes img;
  // The velocities take three planes after the image's, and with several
  // inner steps the tensors three more.
  const bool stepping = d.iterations > 0 && d.innerSteps > 0;
  VKIP_TRY(img.Read(work, stepping ? (d.innerSteps > 1 ? 6 : 3) : 0));
  const size_t n = static_cast<size_t>(img.W()) * img.H();
  // Four running sums each, so that the additions overlap.
  const float* all = img.Plane(0);
  const size_t total = 3 * n;
  float lo = all[0], hi = lo;
  double sums[4] = {0.0, 0.0, 0.0, 0.0};
  const bool wide = UseWide();
  if (wide) {
    // Whole samples add up exactly in any order: the sum is the one the
    // four running sums give.
    lo = img.Lowest();
    hi = img.Highest();
    sums[0] = static_cast<double>(img.Sum());
  } else {
    for (size_t i = 0; i < total; ++i) {
      lo = std::min(lo, all[i]);
      hi = std::max(hi, all[i]);
      sums[i & 3] += all[i];
    }
  }
  const double count = static_cast<double>(total);
  const double mean = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / count;
  double sqs[4] = {0.0, 0.0, 0.0, 0.0};
  if (wide) {
    SquaresWide(all, total, mean, sqs);
  } else {
    for (size_t i = 0; i < total; ++i) {
      const double e = all[i] - mean;
      sqs[i & 3] += e * e;
    }
  }
  const double sq = (sqs[0] + sqs[1]) + (sqs[2] + sqs[3]);
  const double sigma = std::sqrt(sq / count);
  const double cs = static_cast<double>(d.contrastScale) * sigma / 256.0;
  const double K = cs * cs;
  const double S = 6.0 * sigma / 256.0;
  VKIP_TRY(ReportProgress(&progress, 10));

  // A uniform image (K = 0) has no edges to follow: it stays as it is.
  const bool diffuse = K > 0.0 && d.innerSteps > 0;
  // With one inner step the tensors are used once: each row's are made
  // just before its velocities, and no plane of them is kept.
  const bool fused = d.innerSteps == 1;
  ScopedBlock<float> G, R;
  float* const V = img.Plane(3);
  float* const T = fused ? nullptr : img.Plane(6);
  if (diffuse && d.iterations > 0) {
    G.reset(VK_ALLOC(3 * static_cast<size_t>(img.W()), sizeof(float)));
    R.reset(VK_ALLOC(3 * static_cast<size_t>(img.W()), sizeof(float)));
    if (!G || !R) return VKIP_ERR_FAIL;
  }
  for (uint32_t it = 1; it <= d.iterations; ++it) {
    if (diffuse && fused) {
      float vmax = 0.0f, vmin = 0.0f;
      Velocities(img, nullptr, V, G.get(), R.get(), K, d.p, d.q, wide, &vmax, &vmin);
      ApplyStep(img, V, d.stepFactor, S, lo, hi, wide, vmax, vmin);
    } else if (diffuse) {
      DiffusionTensors(img, T, G.get(), K, d.p, d.q, wide);
      for (uint32_t s = 0; s < d.innerSteps; ++s) {
        float vmax = 0.0f, vmin = 0.0f;
        Velocities(img, T, V, nullptr, nullptr, K, d.p, d.q, wide, &vmax, &vmin);
        ApplyStep(img, V, d.stepFactor, S, lo, hi, wide, vmax, vmin);
      }
    }
    if (it % d.saveInterval == 0) VKIP_TRY(WriteBack(img, out));
    const int p = static_cast<int>(10 + static_cast<uint64_t>(85) * it / d.iterations);
    VKIP_TRY(ReportProgress(&progress, p));
  }
  if (d.iterations > 0 && d.saveInterval != d.iterations) VKIP_TRY(WriteBack(img, out));
  return ReportProgress(&progress, 100);
}

}  // namespace

// Switches the wide paths of the diffusion on or off (on by default where
// the processor has them); returns the previous setting. For tests that
// compare both paths.
namespace vkip {
bool SetWideDiffusion(bool on) {
  const bool was = g_wide;
  g_wide = on;
  return was;
}
}  // namespace vkip

VKIP_API(int) V_AnisotropicDiffusionBitmap(BitmapRecord* bitmap, uint32_t iterations, uint32_t innerSteps,
                                           float stepFactor, float alongEdgeExponent, float acrossEdgeExponent,
                                           float contrastScale, uint32_t saveInterval, uint32_t) {
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  const DiffusionParams params{iterations,         innerSteps,    stepFactor, alongEdgeExponent,
                               acrossEdgeExponent, contrastScale, saveInterval};
  // Parameters are refused before anything is converted or turned.
  VKIP_TRY(CheckParams(params));
  const int entryDepth = bitmap->bitDepth;

  // Signed data with negative samples move into the unsigned range.
  int32_t shift = 0;
  bool shifted = false;
  if (vkip::IsSigned(bitmap)) {
    // Deep grey is handed to the shift, which scans it (12-bit samples with
    // their sign) and leaves data without negative samples alone; other
    // signed data go to it only when their scan finds a negative sample.
    int32_t lo = -1;
    if (entryDepth <= 8 || !IsGrayImage(bitmap)) VKIP_TRY(ScanSampleRange(bitmap, &lo, nullptr));
    if (lo < 0) {
      VKIP_TRY(V_ShiftMinimumToZero(bitmap, &shift, 0));
      shifted = shift != 0;
    }
  }
  auto unshift = [&](int r) {
    if (!shifted) return r;
    const int b = V_ShiftZeroToNegative(bitmap, shift, bitmap->minSample, bitmap->maxSample, -220, 220, 0);
    return r != VKIP_OK ? r : b;
  };

  // Three channels: deep grey and deep colour with 16-bit channels.
  const bool grey = entryDepth != 24 && entryDepth != 48 && IsGrayImage(bitmap);
  int workDepth = entryDepth;
  if (entryDepth != 24 && entryDepth != 48) {
    const bool deep = grey ? (entryDepth == 12 || entryDepth == 16) : entryDepth == 64;
    workDepth = deep ? 48 : 24;
    const int r = vkip::Muted([&] {
      return ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, workDepth, VKB_CBPP_PLAIN, 0, nullptr, 0, 0, 0);
    });
    if (r != VKIP_OK) return unshift(r);
  }
  const int entryOrder = bitmap->channelOrder;
  auto convertBack = [&](int r) {
    if (workDepth != entryDepth) {
      const int b = vkip::Muted([&] {
        return grey ? ConvertToGray(bitmap, entryDepth)
                    : ChangeBitsPerPixel(bitmap, bitmap, bitmap->recordSize, entryDepth, VKB_CBPP_PLAIN, 0, nullptr,
                                         0, 0, 0);
      });
      // Grey palette data come back with a grey ramp; their colour order
      // is the caller's.
      if (b == VKIP_OK && grey && entryDepth <= 8) bitmap->channelOrder = entryOrder;
      if (r == VKIP_OK) r = b;
    }
    return unshift(r);
  };

  int r;
  if (ImageHasRegion(bitmap)) {
    // The region's bounding box is worked as a crop without a region; the
    // caller's bitmap keeps its region, which limits the paste.
    RECT box = {0, 0, 0, 0};
    vkip::WorkingBitmap crop;
    r = ImageRegionBox(bitmap, 0, &box);
    if (r == VKIP_OK && (box.right <= box.left || box.bottom <= box.top)) {
      r = convertBack(VKIP_OK);  // an empty region: nothing to diffuse
      return r;
    }
    if (r == VKIP_OK)
      r = vkip::Muted([&] {
        return CropImageCopy(crop.get(), bitmap, VKIP_BITMAP_RECORD_SIZE, box.left, box.top, box.right - box.left,
                             box.bottom - box.top);
      });
    if (r == VKIP_OK) r = ClearImageRegion(crop.get());
    if (r == VKIP_OK) r = AnisotropicDiffusionCore(Output{crop.get(), bitmap, box}, params);
  } else {
    r = AnisotropicDiffusionCore(Output{bitmap, nullptr, {0, 0, 0, 0}}, params);
  }
  vkip::CallbackMute mute;
  r = convertBack(r);
  if (r == VKIP_OK) MarkImageChanged(bitmap);
  return r;
}
