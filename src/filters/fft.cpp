// Frequency arrays and the pieces both Fourier transforms share: the
// twiddle tables, the bit-reversed reordering, the mixed-radix and direct
// line transforms, the inverse's pre-scaling and its output stage.
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "vkipcore.h"
#include "vkipcore_fft.h"
#include "vkipcore_frame.h"

namespace vkip {
namespace fft {

size_t RecordBytes(uint64_t w, uint64_t h) {
  const uint64_t limit = std::numeric_limits<size_t>::max();
  if (w == 0 || h == 0) return 0;
  if (w > (limit - 36) / 16 / h) return 0;
  return static_cast<size_t>(36 + 16 * w * h);
}

void BuildTwiddleTables(double** tables, uint32_t w, uint32_t h) {
  const double qw = kTwoPi / w, qh = kTwoPi / h;
  for (uint32_t k = 0; k < w; ++k) {
    tables[0][k] = std::cos(k * qw);
    tables[1][k] = std::sin(k * qw);
  }
  for (uint32_t k = 0; k < h; ++k) {
    tables[2][k] = std::cos(k * qh);
    tables[3][k] = std::sin(k * qh);
  }
}

void SplitEvenOdd(Cx* scratch, Cx* target, uint32_t n, size_t /*bytes*/) {
  // The repeated even/odd split of the halves ends in bit-reversed order.
  uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t r = 0;
    for (uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
    target[r] = scratch[i];
  }
}

void PrepareInverseCoefficients(uint8_t** rows, uint32_t w, uint32_t h, uint32_t outputField) {
  if (outputField != kOutMagnitude && outputField != kOutPhase && outputField != kOutComplex) return;
  const double area = static_cast<double>(w) * static_cast<double>(h);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = rows[y];
    for (uint32_t x = 0; x < w; ++x) {
      Cx z = Load(row + 16 * x);
      if (outputField == kOutMagnitude) {
        z = {std::sqrt(z.re * z.re + z.im * z.im) / area, 0.0};
      } else if (outputField == kOutPhase) {
        const double m = std::sqrt(z.re * z.re + z.im * z.im);
        // A coefficient without magnitude has no phase: it adds nothing.
        if (m == 0.0)
          z = {0.0, 0.0};
        else
          z = {z.re / (m * area), z.im / (m * area)};
      } else {
        z = {z.re / area, z.im / area};
      }
      Store(row + 16 * x, z);
    }
  }
}

// ---------------------------------------------------------------- lines

typedef double V2 __attribute__((vector_size(16)));

inline V2 LoadV(const double* p) {
  V2 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void StoreV(double* p, V2 v) { __builtin_memcpy(p, &v, sizeof v); }
// (r, i) *= (c + i s) on two lanes.
inline void RotateV(V2& r, V2& i, V2 c, V2 s) {
  const V2 a = r;
  r = a * c - i * s;
  i = i * c + a * s;
}


LineTransform::~LineTransform() {
  if (idx_) VK_FREE(idx_);
  if (cur_) VK_FREE(cur_);
  if (rows_) VK_FREE(rows_);
}

int LineTransform::PrepareReal(const uint8_t* keep) {
  const uint32_t n = n_;
  uint32_t others = 0;
  for (uint32_t k = 1; k <= n / 2; ++k) others += (keep[k] || keep[n - k]) ? 1 : 0;
  // Frequency 0 joins the groups (its cosines are 1, its sines 0) where a
  // group has room; otherwise it stays a plain sum.
  const bool join = keep[0] && others % 4 != 0;
  uint32_t count = 0;
  if (join) idx_[count++] = 0;
  for (uint32_t k = 1; k <= n / 2; ++k)
    if (keep[k] || keep[n - k]) idx_[count++] = k;
  if (count == 0 || count > 256) return VKIP_OK;
  sum0_ = keep[0] && !join;
  // Groups of four frequencies: for sample j the four cosines, then the
  // four sines, side by side (a short group is padded with zeros).
  const uint32_t groups = (count + 3) / 4;
  rows_ = static_cast<double*>(VK_ALLOC(8 * static_cast<size_t>(groups) * n, sizeof(double)));
  if (rows_ == nullptr) return VKIP_ERR_FAIL;
  rowCount_ = count;
  keep_ = keep;
  for (uint32_t g = 0; g < groups; ++g) {
    double* t = rows_ + 8 * static_cast<size_t>(g) * n;
    for (uint32_t f = 0; f < 4; ++f) {
      const uint32_t i = 4 * g + f;
      const uint32_t k = i < count ? idx_[i] : 0;
      uint32_t e = 0;
      for (uint32_t j = 0; j < n; ++j) {
        t[8 * static_cast<size_t>(j) + f] = i < count ? c_[e] : 0.0;
        t[8 * static_cast<size_t>(j) + 4 + f] = i < count ? s_[e] : 0.0;
        e += k;
        if (e >= n) e -= n;
      }
    }
  }
  return VKIP_OK;
}

int LineTransform::Init(uint32_t n, const double* cosTable, const double* sinTable) {
  n_ = n;
  c_ = cosTable;
  s_ = sinTable;
  if (idx_) VK_FREE(idx_);
  if (cur_) VK_FREE(cur_);
  idx_ = static_cast<uint32_t*>(VK_ALLOC(n, sizeof(uint32_t)));
  cur_ = static_cast<uint32_t*>(VK_ALLOC(n, sizeof(uint32_t)));
  return (idx_ && cur_) ? VKIP_OK : VKIP_ERR_FAIL;
}

void LineTransform::Direct(const Cx* in, Cx* out, int sign, const uint8_t* keep) const {
  const double sg = sign < 0 ? -1.0 : 1.0;
  for (uint32_t m = 0; m < n_; ++m) {
    if (keep && !keep[m]) {
      out[m] = {0.0, 0.0};
      continue;
    }
    double re = 0.0, im = 0.0;
    uint32_t e = 0;
    for (uint32_t j = 0; j < n_; ++j) {
      const double c = c_[e], s = sg * s_[e];
      re += in[j].re * c - in[j].im * s;
      im += in[j].im * c + in[j].re * s;
      e += m;
      if (e >= n_) e -= n_;
    }
    out[m] = {re, im};
  }
}

void LineTransform::DirectFrom(const Cx* in, Cx* out, int sign, const uint8_t* keepIn) {
  const double sg = sign < 0 ? -1.0 : 1.0;
  uint32_t count = 0;
  for (uint32_t j = 0; j < n_; ++j)
    if (keepIn[j]) {
      idx_[count] = j;
      cur_[count++] = 0;
    }
  for (uint32_t m = 0; m < n_; ++m) {
    double re = 0.0, im = 0.0;
    for (uint32_t i = 0; i < count; ++i) {
      const Cx v = in[idx_[i]];
      const uint32_t e = cur_[i];
      const double c = c_[e], s = sg * s_[e];
      re += v.re * c - v.im * s;
      im += v.im * c + v.re * s;
      uint32_t next = e + idx_[i];
      if (next >= n_) next -= n_;
      cur_[i] = next;
    }
    out[m] = {re, im};
  }
}

namespace {

// The eight sums of a group of four prepared frequencies over a line: every
// sample is read once and meets its eight table values in a row; even and
// odd samples keep separate sums. One body for two or four lanes per
// instruction: each table position sees the same sums in the same order.
#define VKIP_FFT_LOAD(v, p) __builtin_memcpy(&(v), (p), sizeof(v))
#define VKIP_FFT_STORE(p, v) __builtin_memcpy((p), &(v), sizeof(v))
template <class V, class T>
__attribute__((always_inline)) inline void GroupSumsOn(const T* in, size_t step, const double* t, uint32_t n,
                                                       double* sum) {
  constexpr uint32_t W = sizeof(V) / sizeof(double), Q = 8 / W;
  V acc[2][Q] = {};
  uint32_t j = 0;
  for (; j + 2 <= n; j += 2)
    for (uint32_t u = 0; u < 2; ++u) {
      const double v = static_cast<double>(in[(j + u) * step]);
      V vv;
      for (uint32_t i = 0; i < W; ++i) vv[i] = v;
      const double* tj = t + 8 * static_cast<size_t>(j + u);
      for (uint32_t q = 0; q < Q; ++q) {
        V tv;
        VKIP_FFT_LOAD(tv, tj + W * q);
        acc[u][q] += vv * tv;
      }
    }
  if (j < n) {
    const double v = static_cast<double>(in[j * step]);
    V vv;
    for (uint32_t i = 0; i < W; ++i) vv[i] = v;
    const double* tj = t + 8 * static_cast<size_t>(j);
    for (uint32_t q = 0; q < Q; ++q) {
      V tv;
      VKIP_FFT_LOAD(tv, tj + W * q);
      acc[0][q] += vv * tv;
    }
  }
  for (uint32_t q = 0; q < Q; ++q) {
    const V total = acc[0][q] + acc[1][q];
    VKIP_FFT_STORE(sum + W * q, total);
  }
}
#undef VKIP_FFT_LOAD
#undef VKIP_FFT_STORE

typedef double V4s __attribute__((vector_size(32)));
template <class T>
__attribute__((target("avx"))) void GroupSumsWide(const T* in, size_t step, const double* t, uint32_t n,
                                                 double* sum) {
  GroupSumsOn<V4s>(in, step, t, n, sum);
}

const bool kWideSums = __builtin_cpu_supports("avx");

template <class T>
void GroupSums(const T* in, size_t step, const double* t, uint32_t n, double* sum) {
  if (kWideSums)
    GroupSumsWide(in, step, t, n, sum);
  else
    GroupSumsOn<V2>(in, step, t, n, sum);
}

}  // namespace

void LineTransform::PreparedRealRow(const uint8_t* samples, size_t step, uint8_t* row) const {
  const uint32_t n = n_;
  if (sum0_) {
    // Exact in integers, so the same value as the sum in doubles.
    uint64_t total = 0;
    for (uint32_t j = 0; j < n; ++j) total += samples[j * step];
    Store(row, {static_cast<double>(total), 0.0});
  }
  const uint32_t groups = (rowCount_ + 3) / 4;
  for (uint32_t g = 0; g < groups; ++g) {
    double sum[8];
    GroupSums(samples, step, rows_ + 8 * static_cast<size_t>(g) * n, n, sum);
    for (uint32_t f = 0; f < 4 && 4 * g + f < rowCount_; ++f) {
      const uint32_t k = idx_[4 * g + f];
      const double r = sum[f], q = sum[4 + f];
      if (k == 0) {
        Store(row, {r, 0.0});
        continue;
      }
      if (keep_[k]) Store(row + 16 * static_cast<size_t>(k), {r, -q});
      if (keep_[n - k]) Store(row + 16 * static_cast<size_t>(n - k), {r, q});
    }
  }
}

void LineTransform::DirectReal(const Cx* in, Cx* out, const uint8_t* keep) {
  const uint32_t n = n_;
  for (uint32_t k = 0; k < n; ++k) out[k] = {0.0, 0.0};
  if (rows_) {
    if (sum0_) {
      double sum = 0.0;
      for (uint32_t j = 0; j < n; ++j) sum += in[j].re;
      out[0] = {sum, 0.0};
    }
    // The prepared frequencies, four at a time.
    const uint32_t groups = (rowCount_ + 3) / 4;
    for (uint32_t g = 0; g < groups; ++g) {
      double sum[8];
      GroupSums(&in[0].re, 2, rows_ + 8 * static_cast<size_t>(g) * n, n, sum);
      for (uint32_t f = 0; f < 4 && 4 * g + f < rowCount_; ++f) {
        const uint32_t k = idx_[4 * g + f];
        const double r = sum[f], q = sum[4 + f];
        if (k == 0) {
          out[0] = {r, 0.0};
          continue;
        }
        if (keep[k]) out[k] = {r, -q};
        if (keep[n - k]) out[n - k] = {r, q};
      }
    }
    return;
  }
  if (keep[0]) {
    double sum = 0.0;
    for (uint32_t j = 0; j < n; ++j) sum += in[j].re;
    out[0] = {sum, 0.0};
  }
  // k and n - k from one sum; four partial sums keep the additions apart.
  for (uint32_t k = 1; k <= n / 2; ++k) {
    if (!keep[k] && !keep[n - k]) continue;
    double re[4] = {0, 0, 0, 0}, im[4] = {0, 0, 0, 0};
    uint32_t e = 0, j = 0;
    for (; j + 4 <= n; j += 4)
      for (int u = 0; u < 4; ++u) {
        const double v = in[j + u].re;
        re[u] += v * c_[e];
        im[u] += v * s_[e];
        e += k;
        if (e >= n) e -= n;
      }
    for (; j < n; ++j) {
      re[0] += in[j].re * c_[e];
      im[0] += in[j].re * s_[e];
      e += k;
      if (e >= n) e -= n;
    }
    const double r = (re[0] + re[1]) + (re[2] + re[3]), i = (im[0] + im[1]) + (im[2] + im[3]);
    if (keep[k]) out[k] = {r, -i};
    if (keep[n - k]) out[n - k] = {r, i};
  }
}

// ---------------------------------------------------------------- lanes

namespace {

uint32_t ReverseBits(uint32_t i, uint32_t bits) {
  uint32_t r = 0;
  for (uint32_t b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
  return r;
}

}  // namespace

void BuildAxis(Axis& a, uint32_t n, const double* cosTable, const double* sinTable) {
  a.n = n;
  uint32_t bits = 0;
  while ((1u << bits) < n) ++bits;
  for (uint32_t i = 0; i < n; ++i) a.rev[i] = ReverseBits(i, bits);
  a.c[0] = 1.0;
  a.s[0] = 0.0;
  for (uint32_t half = 1; half < n; half <<= 1) {
    const uint32_t step = n / (2 * half);
    for (uint32_t k = 0; k < half; ++k) {
      a.c[half + k] = cosTable[k * step];
      a.s[half + k] = sinTable[k * step];
    }
  }
}

namespace {

typedef double V4 __attribute__((vector_size(32)));

// The butterflies on vectors of V (two or four lanes), written with plain
// operators only so that one body serves either width: every lane sees
// the same products and sums in the same order, whichever width runs.
#define VKIP_FFT_LOAD(v, p) __builtin_memcpy(&(v), (p), sizeof(v))
#define VKIP_FFT_STORE(p, v) __builtin_memcpy((p), &(v), sizeof(v))
#define VKIP_FFT_SPLAT(v, x)                                          \
  do {                                                                \
    const double x_ = (x);                                            \
    for (uint32_t i_ = 0; i_ < sizeof(v) / sizeof(double); ++i_) (v)[i_] = x_; \
  } while (0)
template <class V>
__attribute__((always_inline)) inline void ButterfliesOn(double* __restrict re, double* __restrict im, const Axis& a,
                                                         bool inverse) {
  constexpr uint32_t W = sizeof(V) / sizeof(double);
  const uint32_t n = a.n;
  const double sg = inverse ? 1.0 : -1.0;
  uint32_t h = 1;
  // Two radix-2 stages (half-lengths h and 2h) in one pass over the block:
  // the same products and sums as two separate stages, with half the
  // memory traffic. A single stage is left for an odd number of stages.
  for (; 4 * h <= n; h *= 4) {
    for (uint32_t g = 0; g < n; g += 4 * h) {
      for (uint32_t k = 0; k < h; ++k) {
        V c1, s1, c2, s2, c3, s3;
        VKIP_FFT_SPLAT(c1, a.c[h + k]);
        VKIP_FFT_SPLAT(s1, sg * a.s[h + k]);
        VKIP_FFT_SPLAT(c2, a.c[2 * h + k]);
        VKIP_FFT_SPLAT(s2, sg * a.s[2 * h + k]);
        VKIP_FFT_SPLAT(c3, a.c[3 * h + k]);
        VKIP_FFT_SPLAT(s3, sg * a.s[3 * h + k]);
        double* r0 = re + static_cast<size_t>(g + k) * kLanes;
        double* i0 = im + static_cast<size_t>(g + k) * kLanes;
        double* r1 = r0 + static_cast<size_t>(h) * kLanes;
        double* i1 = i0 + static_cast<size_t>(h) * kLanes;
        double* r2 = r1 + static_cast<size_t>(h) * kLanes;
        double* i2 = i1 + static_cast<size_t>(h) * kLanes;
        double* r3 = r2 + static_cast<size_t>(h) * kLanes;
        double* i3 = i2 + static_cast<size_t>(h) * kLanes;
        // k = 0: the twiddles of k are 1 (table entry 0), so the first
        // stage and pair (0, 2) of the second need no products.
        const bool unit = k == 0;
        for (uint32_t j = 0; j < kLanes; j += W) {
          V ar, ai, xr, xi, cr, ci, yr, yi;
          VKIP_FFT_LOAD(ar, r0 + j);
          VKIP_FFT_LOAD(ai, i0 + j);
          VKIP_FFT_LOAD(xr, r1 + j);
          VKIP_FFT_LOAD(xi, i1 + j);
          VKIP_FFT_LOAD(cr, r2 + j);
          VKIP_FFT_LOAD(ci, i2 + j);
          VKIP_FFT_LOAD(yr, r3 + j);
          VKIP_FFT_LOAD(yi, i3 + j);
          // First stage: pairs (0, 1) and (2, 3) with the twiddle of k.
          V tr = xr, ti = xi;
          if (!unit) {
            tr = xr * c1 - xi * s1;
            ti = xi * c1 + xr * s1;
          }
          const V a1r = ar + tr, a1i = ai + ti, b1r = ar - tr, b1i = ai - ti;
          tr = yr;
          ti = yi;
          if (!unit) {
            tr = yr * c1 - yi * s1;
            ti = yi * c1 + yr * s1;
          }
          const V c1r = cr + tr, c1i = ci + ti, d1r = cr - tr, d1i = ci - ti;
          // Second stage: pairs (0, 2) with the twiddle of k, (1, 3) of k + h.
          tr = c1r;
          ti = c1i;
          if (!unit) {
            tr = c1r * c2 - c1i * s2;
            ti = c1i * c2 + c1r * s2;
          }
          V o0r = a1r + tr, o0i = a1i + ti, o2r = a1r - tr, o2i = a1i - ti;
          tr = d1r * c3 - d1i * s3;
          ti = d1i * c3 + d1r * s3;
          V o1r = b1r + tr, o1i = b1i + ti, o3r = b1r - tr, o3i = b1i - ti;
          VKIP_FFT_STORE(r0 + j, o0r);
          VKIP_FFT_STORE(i0 + j, o0i);
          VKIP_FFT_STORE(r2 + j, o2r);
          VKIP_FFT_STORE(i2 + j, o2i);
          VKIP_FFT_STORE(r1 + j, o1r);
          VKIP_FFT_STORE(i1 + j, o1i);
          VKIP_FFT_STORE(r3 + j, o3r);
          VKIP_FFT_STORE(i3 + j, o3i);
        }
      }
    }
  }
  if (2 * h <= n) {
    for (uint32_t g = 0; g < n; g += 2 * h) {
      for (uint32_t k = 0; k < h; ++k) {
        V c, s;
        VKIP_FFT_SPLAT(c, a.c[h + k]);
        VKIP_FFT_SPLAT(s, sg * a.s[h + k]);
        double* ar = re + static_cast<size_t>(g + k) * kLanes;
        double* ai = im + static_cast<size_t>(g + k) * kLanes;
        double* br = ar + static_cast<size_t>(h) * kLanes;
        double* bi = ai + static_cast<size_t>(h) * kLanes;
        for (uint32_t j = 0; j < kLanes; j += W) {
          V vr, vi, ur, ui;
          VKIP_FFT_LOAD(vr, br + j);
          VKIP_FFT_LOAD(vi, bi + j);
          VKIP_FFT_LOAD(ur, ar + j);
          VKIP_FFT_LOAD(ui, ai + j);
          const V tr = vr * c - vi * s, ti = vi * c + vr * s;
          V lr = ur - tr, li = ui - ti, hr = ur + tr, hi = ui + ti;
          VKIP_FFT_STORE(br + j, lr);
          VKIP_FFT_STORE(bi + j, li);
          VKIP_FFT_STORE(ar + j, hr);
          VKIP_FFT_STORE(ai + j, hi);
        }
      }
    }
  }
}
#undef VKIP_FFT_LOAD
#undef VKIP_FFT_STORE
#undef VKIP_FFT_SPLAT

// Four lanes per instruction where the processor has them (no fused
// multiply-add: the products round as on two lanes).
__attribute__((target("avx"))) void ButterfliesWide(double* __restrict re, double* __restrict im, const Axis& a,
                                                   bool inverse) {
  ButterfliesOn<V4>(re, im, a, inverse);
}

const bool kHaveAvx = __builtin_cpu_supports("avx");

}  // namespace

void Butterflies(double* __restrict re, double* __restrict im, const Axis& a, bool inverse) {
  if (kHaveAvx)
    ButterfliesWide(re, im, a, inverse);
  else
    ButterfliesOn<V2>(re, im, a, inverse);
}

void StorePackedPair(const double* re, const double* im, uint32_t n, uint32_t lane, uint8_t* rowA, uint8_t* rowB,
                     uint32_t count) {
  const uint32_t end = count < n ? count : n;
  for (uint32_t k = 0; k < end; ++k) {
    const uint32_t kk = k == 0 ? 0 : n - k;
    const double zr = re[static_cast<size_t>(k) * kLanes + lane], zi = im[static_cast<size_t>(k) * kLanes + lane];
    const double cr = re[static_cast<size_t>(kk) * kLanes + lane], ci = im[static_cast<size_t>(kk) * kLanes + lane];
    Store(rowA + 16 * static_cast<size_t>(k), {0.5 * (zr + cr), 0.5 * (zi - ci)});
    if (rowB) Store(rowB + 16 * static_cast<size_t>(k), {0.5 * (zi + ci), 0.5 * (cr - zr)});
  }
}

namespace {
// Largest odd factor the mixed radix takes (its generic butterfly costs the
// factor's square per value).
constexpr uint32_t kMaxMixedFactor = 61;
}  // namespace

namespace {

// One factor's butterflies: the arguments of the kernels in fft_kernels.inl.
struct MixedArgs {
  double* outR;
  double* outI;
  uint32_t m, tstep, p;
  int sign;
  const double* c;
  const double* s;
  double* tmpR;
  double* tmpI;
};

namespace narrow {
typedef double V __attribute__((vector_size(16)));
constexpr uint32_t W = 2;
#include "fft_kernels.inl"
}  // namespace narrow

#pragma GCC push_options
#pragma GCC target("avx")
namespace wide {
typedef double V __attribute__((vector_size(32)));
constexpr uint32_t W = 4;
#include "fft_kernels.inl"
}  // namespace wide
#pragma GCC pop_options

}  // namespace

BlockTransform::~BlockTransform() { Release(); }

void BlockTransform::Release() {
  for (void*& b : blocks_) {
    if (b) VK_FREE(b);
    b = nullptr;
  }
}

int BlockTransform::Init(uint32_t n, const double* cosTable, const double* sinTable) {
  Release();
  n_ = n;
  c_ = cosTable;
  s_ = sinTable;
  if (n <= 1) return VKIP_OK;
  bool pow2 = IsPowerOfTwo(n);
  mode_ = pow2 ? 0 : 2;
  if (!pow2) {
    // Factors for the mixed radix: 4s, 2s, then odd primes up to 7.
    int nf = 0;
    uint32_t rest = n;
    while (rest % 4 == 0) {
      factors_[nf++] = 4;
      rest /= 4;
    }
    while (rest % 2 == 0) {
      factors_[nf++] = 2;
      rest /= 2;
    }
    // Odd factors up to kMaxMixedFactor; a larger prime factor goes to the
    // chirp form, whose cost does not grow with the factor's square.
    uint32_t largest = 4;
    for (uint32_t p = 3; p <= kMaxMixedFactor && rest > 1; p += 2)
      while (rest % p == 0) {
        factors_[nf++] = p;
        rest /= p;
        largest = p;
      }
    if (rest == 1) {
      mode_ = 1;
      blocks_[6] = VK_ALLOC(2 * static_cast<size_t>(largest) * kLanes, sizeof(double));
      blocks_[2] = VK_ALLOC(2 * static_cast<size_t>(n) * kLanes, sizeof(double));
      if (!blocks_[6] || !blocks_[2]) return VKIP_ERR_FAIL;
      tmpR_ = static_cast<double*>(blocks_[6]);
      tmpI_ = tmpR_ + static_cast<size_t>(largest) * kLanes;
      wr_ = static_cast<double*>(blocks_[2]);
      wi_ = wr_ + static_cast<size_t>(n) * kLanes;
      m_ = n;
      return VKIP_OK;
    }
  }
  uint64_t need = pow2 ? n : 2 * static_cast<uint64_t>(n) - 1, m64 = 1;
  while (m64 < need) m64 <<= 1;
  if (m64 > 0x80000000u) return VKIP_ERR_FAIL;
  const uint32_t m = static_cast<uint32_t>(m64);
  m_ = m;
  double* c = nullptr;
  double* s = nullptr;
  // Tables of the convolution's own length (exact 2 pi: the convolution
  // identity needs a root of unity), or the caller's for a power of two.
  const size_t lanes = static_cast<size_t>(m) * kLanes;
  blocks_[0] = VK_ALLOC(m, sizeof(uint32_t));
  blocks_[1] = VK_ALLOC(2 * static_cast<size_t>(m), sizeof(double));
  blocks_[2] = VK_ALLOC(2 * lanes, sizeof(double));
  if (!pow2) {
    blocks_[3] = VK_ALLOC(2 * static_cast<size_t>(m), sizeof(double));
    blocks_[4] = VK_ALLOC(2 * static_cast<size_t>(n), sizeof(double));
    blocks_[5] = VK_ALLOC(2 * static_cast<size_t>(m), sizeof(double));
    if (!blocks_[3] || !blocks_[4] || !blocks_[5]) return VKIP_ERR_FAIL;
  }
  if (!blocks_[0] || !blocks_[1] || !blocks_[2]) return VKIP_ERR_FAIL;
  axis_.rev = static_cast<uint32_t*>(blocks_[0]);
  axis_.c = static_cast<double*>(blocks_[1]);
  axis_.s = axis_.c + m;
  wr_ = static_cast<double*>(blocks_[2]);
  wi_ = wr_ + lanes;
  if (pow2) {
    BuildAxis(axis_, m, cosTable, sinTable);
    return VKIP_OK;
  }
  const double pi = 3.14159265358979323846;
  c = static_cast<double*>(blocks_[3]);
  s = c + m;
  for (uint32_t k = 0; k < m; ++k) {
    c[k] = std::cos(2 * pi * k / m);
    s[k] = std::sin(2 * pi * k / m);
  }
  BuildAxis(axis_, m, c, s);
  chirpRe_ = static_cast<double*>(blocks_[4]);
  chirpIm_ = chirpRe_ + n;
  for (uint32_t k = 0; k < n; ++k) {
    const uint64_t q = (static_cast<uint64_t>(k) * k) % (2 * static_cast<uint64_t>(n));
    chirpRe_[k] = std::cos(pi * static_cast<double>(q) / n);
    chirpIm_[k] = -std::sin(pi * static_cast<double>(q) / n);
  }
  // The filter: the conjugate chirp at 0 .. n-1 and m-n+1 .. m-1, in lane 0
  // of the work block, transformed and scaled by 1/m for the inverse.
  std::memset(wr_, 0, sizeof(double) * 2 * lanes);
  for (uint32_t k = 0; k < n; ++k) {
    wr_[static_cast<size_t>(axis_.rev[k]) * kLanes] = chirpRe_[k];
    wi_[static_cast<size_t>(axis_.rev[k]) * kLanes] = -chirpIm_[k];
    if (k != 0) {
      wr_[static_cast<size_t>(axis_.rev[m - k]) * kLanes] = chirpRe_[k];
      wi_[static_cast<size_t>(axis_.rev[m - k]) * kLanes] = -chirpIm_[k];
    }
  }
  Butterflies(wr_, wi_, axis_, false);
  filterRe_ = static_cast<double*>(blocks_[5]);
  filterIm_ = filterRe_ + m;
  for (uint32_t k = 0; k < m; ++k) {
    filterRe_[k] = wr_[static_cast<size_t>(k) * kLanes] / m;
    filterIm_[k] = wi_[static_cast<size_t>(k) * kLanes] / m;
  }
  return VKIP_OK;
}

// out[k] = sum over j < len of in[j * stride] W_len^(j k) for every lane,
// W_len^e = (c - i s) (forward) or (c + i s) at table index e * tstep.
void BlockTransform::Mixed(const double* inR, const double* inI, size_t stride, double* outR, double* outI,
                           uint32_t len, uint32_t tstep, int f, int sign) {
  constexpr size_t L = kLanes;
  const uint32_t p = factors_[f];
  const uint32_t m = len / p;
  if (m == 1) {
    for (uint32_t r = 0; r < p; ++r) {
      std::memcpy(outR + r * L, inR + r * stride * L, sizeof(double) * L);
      std::memcpy(outI + r * L, inI + r * stride * L, sizeof(double) * L);
    }
  } else {
    for (uint32_t r = 0; r < p; ++r)
      Mixed(inR + r * stride * L, inI + r * stride * L, stride * p, outR + static_cast<size_t>(r) * m * L,
            outI + static_cast<size_t>(r) * m * L, m, tstep * p, f + 1, sign);
  }
  const MixedArgs args{outR, outI, m, tstep, p, sign, c_, s_, tmpR_, tmpI_};
  if (kHaveAvx)
    wide::MixedKernel(args);
  else
    narrow::MixedKernel(args);
}

void BlockTransform::Run(double* re, double* im, int sign) {
  const uint32_t n = n_, m = m_;
  if (n <= 1) return;
  if (mode_ == 1) {
    std::memcpy(wr_, re, sizeof(double) * kLanes * n);
    std::memcpy(wi_, im, sizeof(double) * kLanes * n);
    Mixed(wr_, wi_, 1, re, im, n, 1, 0, sign);
    return;
  }
  if (m == n) {
    for (uint32_t i = 0; i < n; ++i) {
      const size_t to = static_cast<size_t>(axis_.rev[i]) * kLanes, from = static_cast<size_t>(i) * kLanes;
      std::memcpy(wr_ + to, re + from, sizeof(double) * kLanes);
      std::memcpy(wi_ + to, im + from, sizeof(double) * kLanes);
    }
    Butterflies(wr_, wi_, axis_, sign > 0);
    std::memcpy(re, wr_, sizeof(double) * kLanes * n);
    std::memcpy(im, wi_, sizeof(double) * kLanes * n);
    return;
  }
  // X(k) = w(k) * sum_j x(j) w(j) conj(w(k - j)), w(k) = exp(-i pi k^2 / n);
  // the inverse is the conjugate of the forward transform of the conjugate.
  const double cj = sign > 0 ? -1.0 : 1.0;
  for (uint32_t i = 0; i < m; ++i) {
    double* dr = wr_ + static_cast<size_t>(axis_.rev[i]) * kLanes;
    double* di = wi_ + static_cast<size_t>(axis_.rev[i]) * kLanes;
    if (i >= n) {
      std::memset(dr, 0, sizeof(double) * kLanes);
      std::memset(di, 0, sizeof(double) * kLanes);
      continue;
    }
    const double c = chirpRe_[i], s = chirpIm_[i];
    const double* xr = re + static_cast<size_t>(i) * kLanes;
    const double* xi = im + static_cast<size_t>(i) * kLanes;
    for (uint32_t j = 0; j < kLanes; ++j) {
      const double a = xr[j], b = cj * xi[j];
      dr[j] = a * c - b * s;
      di[j] = a * s + b * c;
    }
  }
  Butterflies(wr_, wi_, axis_, false);
  // Multiply by the filter, then reorder for the inverse butterflies.
  for (uint32_t k = 0; k < m; ++k) {
    const double fr = filterRe_[k], fi = filterIm_[k];
    double* ar = wr_ + static_cast<size_t>(k) * kLanes;
    double* ai = wi_ + static_cast<size_t>(k) * kLanes;
    for (uint32_t j = 0; j < kLanes; ++j) {
      const double a = ar[j], b = ai[j];
      ar[j] = a * fr - b * fi;
      ai[j] = a * fi + b * fr;
    }
  }
  // Bit-reversal is an involution: swap pairs in place.
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t r = axis_.rev[k];
    if (r <= k) continue;
    double* a = wr_ + static_cast<size_t>(k) * kLanes;
    double* b = wr_ + static_cast<size_t>(r) * kLanes;
    double* c = wi_ + static_cast<size_t>(k) * kLanes;
    double* d = wi_ + static_cast<size_t>(r) * kLanes;
    for (uint32_t j = 0; j < kLanes; ++j) {
      std::swap(a[j], b[j]);
      std::swap(c[j], d[j]);
    }
  }
  Butterflies(wr_, wi_, axis_, true);
  for (uint32_t k = 0; k < n; ++k) {
    const double c = chirpRe_[k], s = chirpIm_[k];
    const double* ar = wr_ + static_cast<size_t>(k) * kLanes;
    const double* ai = wi_ + static_cast<size_t>(k) * kLanes;
    double* xr = re + static_cast<size_t>(k) * kLanes;
    double* xi = im + static_cast<size_t>(k) * kLanes;
    for (uint32_t j = 0; j < kLanes; ++j) {
      xr[j] = ar[j] * c - ai[j] * s;
      xi[j] = cj * (ar[j] * s + ai[j] * c);
    }
  }
}

// ---------------------------------------------------------------- output

int WriteInverseOutput(RowReader* reader, uint8_t* buffer, uint8_t** rows, const BitmapRecord* b,
                       int s, int offset, uint32_t scaling, double smallest, double largest,
                       ProgressState* progress) {
  double factor = 1.0;
  if (scaling == kScaleStretch && largest != smallest) factor = 255.0 / (largest - smallest);
  VKStatusCallback old = nullptr;
  void* oldData = nullptr;
  SwapStatusCallback(nullptr, nullptr, &old, &oldData);
  const int height = b->pixelHeight, width = b->pixelWidth;
  int last = -1, r = VKIP_OK;
  for (int y = 0; y < height && r == VKIP_OK; ++y) {
    if (s > 1) {
      r = ReadRow(reader, buffer, y, nullptr, nullptr);
      if (r != VKIP_OK) break;
    }
    const uint8_t* row = rows[y];
    for (int x = 0; x < width; ++x) {
      double v;
      std::memcpy(&v, row + 16 * static_cast<size_t>(x), sizeof v);
      if (scaling == kScaleStretch) v = (v - smallest) * factor;
      // NaN and everything below 0 become 0.
      const int byte = v > 0.0 ? (v < 255.0 ? static_cast<int>(v) : 255) : 0;
      buffer[s > 1 ? x * s + offset : x] = static_cast<uint8_t>(byte);
    }
    r = WriteRow(reader, buffer, y, nullptr, 0);
    if (r != VKIP_OK) break;
    const int p = height == 1 ? 10 : static_cast<int>(10LL * y / (height - 1));
    if (p != last && y != 0) {
      SwapStatusCallback(old, oldData, nullptr, nullptr);
      r = ReportProgress(progress, p + 90);
      SwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    }
    last = p;
  }
  SwapStatusCallback(old, oldData, nullptr, nullptr);
  return r;
}

}  // namespace fft
}  // namespace vkip

using vkip::fft::RecordBytes;

// ---------------------------------------------------------------- exports

namespace {

uint32_t NextPowerOfTwo(uint32_t v) {
  if (v < 2) return v;
  uint32_t x = v - 1;
  x |= x >> 1;
  x |= x >> 2;
  x |= x >> 4;
  x |= x >> 8;
  x |= x >> 16;
  return x + 1;
}

}  // namespace

VKIP_API(int) V_AllocFTArray(const BitmapRecord* bitmap, FrequencyArray** out, uint32_t recordSize,
                             uint32_t flags) {
  if (bitmap == nullptr) return VKIP_ERR_NULL;
  VKIP_TRY(vkip::CheckRecordSize(bitmap));
  VKIP_TRY(vkip::CheckFormat(bitmap));
  VKIP_TRY(vkip::CheckUnsigned(bitmap));
  if (out == nullptr) return VKIP_ERR_PARAM;
  // Only 28 makes a record that the library's users (and the free) accept.
  if (recordSize != VKIP_FT_ARRAY_SIZE) return VKIP_ERR_SIZE;
  VKIP_TRY(vkip::CheckAllocated(bitmap, VKIP_ERR_NOBITMAP));
  if (bitmap->pixelWidth < 1 || bitmap->pixelHeight < 1) return VKIP_ERR_PARAM;
  uint64_t w = static_cast<uint32_t>(bitmap->pixelWidth), h = static_cast<uint32_t>(bitmap->pixelHeight);
  if (flags & 0x30000) {
    w = NextPowerOfTwo(static_cast<uint32_t>(w));
    h = NextPowerOfTwo(static_cast<uint32_t>(h));
    if (w > 0x80000000u || h > 0x80000000u || w == 0 || h == 0) return VKIP_ERR_FAIL;
    if (flags & 0x20000) {
      const uint64_t side = w > h ? w : h;
      w = h = side;
    }
  }
  // A square grid over a long thin page can be far larger than the page.
  VKIP_TRY(vkip::CheckWorkCells(vkip::MulCells(w, h), vkip::PagePixels(bitmap)));
  const size_t bytes = RecordBytes(w, h);
  if (bytes == 0) return VKIP_ERR_FAIL;
  auto* a = static_cast<FrequencyArray*>(VK_ALLOC(bytes, 1));
  if (a == nullptr) return VKIP_ERR_FAIL;
  a->ftSize = recordSize;
  a->ftWidth = static_cast<uint32_t>(w);
  a->ftHeight = static_cast<uint32_t>(h);
  std::memset(vkip::fft::ValuesOf(a), 0, bytes - 36);
  vkip::fft::SetPad(a, static_cast<int32_t>(w - static_cast<uint64_t>(bitmap->pixelWidth)),
                    static_cast<int32_t>(h - static_cast<uint64_t>(bitmap->pixelHeight)));
  *out = a;
  return VKIP_OK;
}

VKIP_API(int) V_FreeFTArray(FrequencyArray* array, uint32_t flags) {
  VKIP_TRY(vkip::fft::CheckArray(array));
  VKIP_TRY(vkip::CheckReserved(flags));
  VK_FREE(array);
  return VKIP_OK;
}
