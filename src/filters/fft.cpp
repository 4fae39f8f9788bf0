// Frequency arrays and the pieces both Fourier transforms share: the
// twiddle tables, the bit-reversed reordering, the mixed-radix and direct
// line transforms, the inverse's pre-scaling and its output stage.
#include <cmath>
#include <cstring>
#include <limits>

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

LineTransform::~LineTransform() {
  if (work_) VK_FREE(work_);
  if (tmp_) VK_FREE(tmp_);
  if (idx_) VK_FREE(idx_);
  if (cur_) VK_FREE(cur_);
}

int LineTransform::Init(uint32_t n, const double* cosTable, const double* sinTable) {
  n_ = n;
  c_ = cosTable;
  s_ = sinTable;
  nf_ = 0;
  uint32_t rest = n, largest = 4;
  while (rest % 4 == 0) {
    factors_[nf_++] = 4;
    rest /= 4;
  }
  while (rest % 2 == 0 && rest > 1) {
    factors_[nf_++] = 2;
    rest /= 2;
  }
  for (uint32_t p = 3; rest > 1;) {
    if (static_cast<uint64_t>(p) * p > rest) p = rest;
    if (rest % p == 0) {
      factors_[nf_++] = p;
      if (p > largest) largest = p;
      rest /= p;
    } else {
      p += 2;
    }
  }
  if (work_) VK_FREE(work_);
  if (tmp_) VK_FREE(tmp_);
  if (idx_) VK_FREE(idx_);
  if (cur_) VK_FREE(cur_);
  work_ = static_cast<Cx*>(VK_ALLOC(n, sizeof(Cx)));
  tmp_ = static_cast<Cx*>(VK_ALLOC(largest, sizeof(Cx)));
  idx_ = static_cast<uint32_t*>(VK_ALLOC(n, sizeof(uint32_t)));
  cur_ = static_cast<uint32_t*>(VK_ALLOC(n, sizeof(uint32_t)));
  return (work_ && tmp_ && idx_ && cur_) ? VKIP_OK : VKIP_ERR_FAIL;
}

// out[k] = sum over j < len of in[j * stride] W_len^(j k), k < len, where
// W_len^e = (c - i s) (forward) or (c + i s) at table index e * tstep.
void LineTransform::Recurse(const Cx* in, size_t stride, Cx* out, uint32_t len, uint32_t tstep,
                            int f, int sign) {
  if (len == 1) {
    out[0] = in[0];
    return;
  }
  const uint32_t p = factors_[f];
  const uint32_t m = len / p;
  if (m == 1) {
    for (uint32_t r = 0; r < p; ++r) out[r] = in[r * stride];
  } else {
    for (uint32_t r = 0; r < p; ++r) Recurse(in + r * stride, stride * p, out + r * m, m, tstep * p, f + 1, sign);
  }
  const double sg = sign < 0 ? -1.0 : 1.0;
  auto twiddle = [&](Cx v, size_t e) -> Cx {
    const double c = c_[e], s = sg * s_[e];
    return {v.re * c - v.im * s, v.im * c + v.re * s};
  };
  if (p == 2) {
    for (uint32_t k = 0; k < m; ++k) {
      const Cx a = out[k];
      const Cx b = k == 0 ? out[m] : twiddle(out[m + k], static_cast<size_t>(k) * tstep);
      out[k] = {a.re + b.re, a.im + b.im};
      out[k + m] = {a.re - b.re, a.im - b.im};
    }
    return;
  }
  if (p == 4) {
    for (uint32_t k = 0; k < m; ++k) {
      const Cx t0 = out[k];
      Cx t1 = out[m + k], t2 = out[2 * m + k], t3 = out[3 * m + k];
      if (k != 0) {
        t1 = twiddle(t1, static_cast<size_t>(k) * tstep);
        t2 = twiddle(t2, static_cast<size_t>(2 * k) * tstep);
        t3 = twiddle(t3, static_cast<size_t>(3 * k) * tstep);
      }
      const Cx a = {t0.re + t2.re, t0.im + t2.im}, b = {t0.re - t2.re, t0.im - t2.im};
      const Cx c = {t1.re + t3.re, t1.im + t3.im}, d = {t1.re - t3.re, t1.im - t3.im};
      // d times -i (forward) or +i (inverse).
      const Cx dr = sign < 0 ? Cx{d.im, -d.re} : Cx{-d.im, d.re};
      out[k] = {a.re + c.re, a.im + c.im};
      out[k + m] = {b.re + dr.re, b.im + dr.im};
      out[k + 2 * m] = {a.re - c.re, a.im - c.im};
      out[k + 3 * m] = {b.re - dr.re, b.im - dr.im};
    }
    return;
  }
  const size_t pstep = static_cast<size_t>(m) * tstep;  // W_p on the table
  for (uint32_t k = 0; k < m; ++k) {
    for (uint32_t r = 0; r < p; ++r) {
      const Cx v = out[r * m + k];
      tmp_[r] = (r == 0 || k == 0) ? v : twiddle(v, static_cast<size_t>(r) * k * tstep);
    }
    for (uint32_t q = 0; q < p; ++q) {
      Cx acc = tmp_[0];
      uint32_t e = 0;
      for (uint32_t r = 1; r < p; ++r) {
        e += q;
        if (e >= p) e -= p;
        const Cx t = e == 0 ? tmp_[r] : twiddle(tmp_[r], e * pstep);
        acc.re += t.re;
        acc.im += t.im;
      }
      out[k + q * m] = acc;
    }
  }
}

void LineTransform::Full(Cx* line, int sign) {
  if (n_ <= 1) return;
  std::memcpy(work_, line, sizeof(Cx) * n_);
  Recurse(work_, 1, line, n_, 1, 0, sign);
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
