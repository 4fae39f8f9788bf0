// Cubic-spline enlargement by 2 or 1.5 into an 8-bit grey target.
//
// Each source row is turned to grey and enlarged across with a natural cubic
// spline (unit spacing, curvature 0 at both ends), solved in fixed point
// with a precomputed elimination factor table; the elimination restarts at
// flat points, so it stays local. Rows are then interpolated down with a
// cubic whose curvatures at the two middle rows of a four-row window come
// from those four rows. Only four enlarged rows and one source row are held
// at a time.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vkipcore.h"
#include "vkipcore_frame.h"

namespace {

// v + 0.49999 truncated toward zero, held to 0 .. 255 (the values met here
// are far inside the int range).
inline uint8_t ClampRound(double v) {
  const int r = static_cast<int>(v + 0.49999);
  return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
}

constexpr int kFactorCount = 100;
constexpr int kFactorCap = 98;  // highest factor index an elimination reaches

struct FactorTable {
  int32_t c[kFactorCount];
  FactorTable() {
    float f = 0.0f;
    c[0] = 0;
    for (int k = 1; k < kFactorCount; ++k) {
      f = -1.0f / (4.0f + f);
      c[k] = static_cast<int32_t>(4096.0f * f);
    }
  }
};

const FactorTable& Factors() {
  static const FactorTable table;
  return table;
}

}  // namespace

namespace vkip {

// Curvatures M of the natural cubic spline through the n grey samples s,
// with unit spacing: M[i-1] + 4 M[i] + M[i+1] = 6 (s[i-1] - 2 s[i] + s[i+1]),
// M[0] = M[n-1] = 0. Fixed point inside: values scaled by 256, factors by
// 4096, divisions truncating toward zero. y (n values) and k (n indexes) are
// work arrays.
// The elimination of L rows of the same length at once: the chains are
// independent, so interleaving them hides the latency of each step.
template <int L>
void ComputeRowSplines(const uint8_t* const* s, int n, float* const* M, int32_t* const* y, uint8_t* const* k) {
  const int32_t* table = Factors().c;
  int f[L];
  for (int l = 0; l < L; ++l) y[l][0] = 0, k[l][0] = 0, f[l] = 0;
  for (int i = 1; i <= n - 2; ++i)
    for (int l = 0; l < L; ++l) {
      const int32_t d = s[l][i - 1] - 2 * s[l][i] + s[l][i + 1];
      if (d == 0) {
        // A flat point ends the chain: nothing waits for the step before.
        f[l] = 0;
        y[l][i] = 0;
      } else {
        if (f[l] < kFactorCap) ++f[l];
        // |y| stays below 2^19 and |1536 d| below 2^20, so the product fits
        // 32 bits (the factors are at most 1097 in magnitude).
        y[l][i] = (y[l][i - 1] - 1536 * d) * table[f[l]] / 4096;
      }
      k[l][i] = static_cast<uint8_t>(f[l]);
    }
  // The curvatures, kept in fixed point until the end (y serves for them).
  for (int i = n - 3; i >= 1; --i)
    for (int l = 0; l < L; ++l) y[l][i] = table[k[l][i]] * y[l][i + 1] / 4096 + y[l][i];
  for (int l = 0; l < L; ++l) {
    M[l][0] = 0.0f;
    for (int i = 1; i <= n - 2; ++i) M[l][i] = static_cast<float>(y[l][i]) / 256.0f;
    M[l][n - 1] = 0.0f;
  }
}

void ComputeRowSpline(const uint8_t* s, int n, float* M, int32_t* y, uint8_t* k) {
  ComputeRowSplines<1>(&s, n, &M, &y, &k);
}

// Enlarges a grey row of n samples into m outputs: by 2 when n / m is 0.5
// (samples and midpoints), otherwise in the phases of 1.5 (positions 0, 2/3,
// 4/3, 2, ...). M, y and k are work arrays of n entries.
void ResampleFromCurvatures(const uint8_t* s, int n, int m, uint8_t* out, const float* M) {
  // Exact factors have a fixed pattern: written out as plain loops.
  if (m == 2 * n) {
    out[0] = out[1] = s[0];
    for (int j = 0; j + 1 < n; ++j) {
      out[2 * j + 2] = ClampRound((s[j] + s[j + 1]) * 0.5 - (M[j] + M[j + 1]) * 0.0625);
      out[2 * j + 3] = s[j + 1];
    }
    return;
  }
  if (n % 2 == 0 && 2 * m == 3 * n) {
    // Divisions by 27 and 3 as products with their reciprocals.
    constexpr float r27 = 1.0f / 27.0f, r3 = 1.0f / 3.0f;
    for (int t = 0; 3 * t < m; ++t) {
      const int a = 2 * t, b = a + 1, c = std::min(a + 2, n - 1);
      out[3 * t] = s[a];
      out[3 * t + 1] = ClampRound((static_cast<float>(s[a] + 2 * s[b]) - (4.0f * M[a] + 5.0f * M[b]) * r27) * r3);
      out[3 * t + 2] = ClampRound((static_cast<float>(2 * s[b] + s[c]) - (5.0f * M[b] + 4.0f * M[c]) * r27) * r3);
    }
    return;
  }
  const double ratio = static_cast<double>(static_cast<float>(n) / static_cast<float>(m));
  const bool twice = std::fabs(ratio - 0.5) < 0.001;
  int i = 0;  // left member of the current pair
  auto s0 = [&] { return static_cast<int>(s[i]); };
  auto s1 = [&] { return static_cast<int>(s[std::min(i + 1, n - 1)]); };
  auto m0 = [&] { return M[i]; };
  auto m1 = [&] { return M[std::min(i + 1, n - 1)]; };
  auto advance = [&] {
    if (i < n - 1) ++i;
  };
  const int repeat = static_cast<int>(0.5 / ratio);
  int phase = 0;
  int o = 0;
  while (o < m) {
    double v;
    if (twice) {
      if (phase == 0) {
        v = s0();
      } else {
        v = (s0() + s1()) * 0.5 - (m0() + m1()) * 0.0625;
        advance();
      }
      phase ^= 1;
    } else {
      if (phase == 0) {
        v = s0();
      } else if (phase == 1) {
        v = (static_cast<float>(s0() + 2 * s1()) - (4.0f * m0() + 5.0f * m1()) / 27.0f) / 3.0f;
        advance();
      } else {
        v = (static_cast<float>(2 * s0() + s1()) - (5.0f * m0() + 4.0f * m1()) / 27.0f) / 3.0f;
        advance();
      }
      phase = phase == 2 ? 0 : phase + 1;
    }
    out[o++] = ClampRound(v);
    if (o == 1)
      for (int r = 0; r < repeat && o < m; ++r) out[o++] = out[0];
  }
}

void ResampleRowSpline(const uint8_t* s, int n, int m, uint8_t* out, float* M, int32_t* y, uint8_t* k) {
  ComputeRowSpline(s, n, M, y, k);
  ResampleFromCurvatures(s, n, m, out, M);
}

// Two rows at once (their eliminations interleaved), each with its own work
// arrays.
void ResampleRowSplinePair(const uint8_t* s0, const uint8_t* s1, int n, int m, uint8_t* out0, uint8_t* out1,
                           float* M0, float* M1, int32_t* y0, int32_t* y1, uint8_t* k0, uint8_t* k1) {
  const uint8_t* s[2] = {s0, s1};
  float* M[2] = {M0, M1};
  int32_t* y[2] = {y0, y1};
  uint8_t* k[2] = {k0, k1};
  ComputeRowSplines<2>(s, n, M, y, k);
  ResampleFromCurvatures(s0, n, m, out0, M0);
  ResampleFromCurvatures(s1, n, m, out1, M1);
}

// Curvatures at r1 and r2 of the cubic through the four rows r0 .. r3 with
// curvature 0 at r0 and r3: the solution of 4 M1 + M2 = 6 d1,
// M1 + 4 M2 = 6 d2.
// (The arrays do not overlap: the loop runs on vectors, AVX2 where present.)
static __attribute__((target_clones("avx2", "default"))) void ComputeColumnSpline(
    int m, const uint8_t* __restrict r0, const uint8_t* __restrict r1, const uint8_t* __restrict r2,
    const uint8_t* __restrict r3, float* __restrict Ma, float* __restrict Mb) {
  for (int x = 0; x < m; ++x) {
    const int d1 = r0[x] - 2 * r1[x] + r2[x];
    const int d2 = r1[x] - 2 * r2[x] + r3[x];
    const float M1 = 1.5f * static_cast<float>(d1);
    const float M2 = (static_cast<float>(6 * d2) - M1) * 0.266667f;
    Ma[x] = M1 - 0.25f * M2;
    Mb[x] = M2;
  }
}

}  // namespace vkip

namespace {

using vkip::ScopedBlock;

// Grey bytes of one stored source row, in place over its start.
void GreyRow(uint8_t* row, int width, int bytesPerPixel, int order) {
  if (bytesPerPixel == 1) return;
  const int P = order == 1 ? 2 : 0, Q = order == 1 ? 0 : 2;
  for (int x = 0; x < width; ++x) {
    const uint8_t* p = row + static_cast<size_t>(x) * bytesPerPixel;
    row[x] = static_cast<uint8_t>((5 * p[1] + 2 * p[P] + p[Q] + 4) >> 3);
  }
}

// One target row between the enlarged rows r1 and r2, at fraction t, with
// the cubic's weights A and B of the curvatures. The arrays do not overlap,
// so the loop runs on whole vectors (AVX2 where the processor has it); the
// operations are the same in each lane, so are the results.
__attribute__((target_clones("avx2", "default"))) void InterpolateRow(int m, const uint8_t* __restrict r1,
                                                                      const uint8_t* __restrict r2,
                                                                      const float* __restrict Ma,
                                                                      const float* __restrict Mb, float t, float A,
                                                                      float B, uint8_t* __restrict out) {
  for (int x = 0; x < m; ++x) {
    const float v = static_cast<float>(r1[x]) + static_cast<float>(r2[x] - r1[x]) * t + Ma[x] * B + Mb[x] * A;
    int r = static_cast<int>(v + 0.49999f);
    r = r < 0 ? 0 : r;
    r = r > 255 ? 255 : r;
    out[x] = static_cast<uint8_t>(r);
  }
}

// Both bitmaps inside an access bracket for the call.
struct Access {
  BitmapRecord* b = nullptr;
  ~Access() {
    if (b) EndImageAccess(b, 0, VKIP_OK);
  }
  int Begin(BitmapRecord* bitmap) {
    const int r = BeginImageAccess(bitmap, 0);
    if (r == VKIP_OK) b = bitmap;
    return r;
  }
  int End(int result) {
    BitmapRecord* bitmap = b;
    b = nullptr;
    return EndImageAccess(bitmap, 0, result);
  }
};

bool IsRatio(int n, int m, double want) {
  return std::fabs(static_cast<double>(static_cast<float>(n) / static_cast<float>(m)) - want) < 0.001;
}

// The status callback, called with 0 first and then whenever the
// percentage (100 / rows per row, the remainder carried) changes.
class RowProgress {
 public:
  explicit RowProgress(int rows) : rows_(rows) { cb_ = CurrentStatusCallback(&data_); }
  int Start() { return cb_ ? cb_(0, data_) : VKIP_OK; }
  int Row() {
    if (!cb_) return VKIP_OK;
    const int before = percent_;
    percent_ += 100 / rows_;
    rest_ += 100 % rows_;
    if (rest_ >= rows_) {
      rest_ -= rows_;
      ++percent_;
    }
    return percent_ != before ? cb_(percent_, data_) : VKIP_OK;
  }

 private:
  int rows_;
  VKStatusCallback cb_ = nullptr;
  void* data_ = nullptr;
  int percent_ = 0, rest_ = 0;
};

}  // namespace

VKIP_API(int) V_IntBicubicResampleBitmap(BitmapRecord* source, BitmapRecord* target) {
  if (source == nullptr || target == nullptr || !(source->stateFlags & VKB_STATE_ALLOCATED) ||
      !(target->stateFlags & VKB_STATE_ALLOCATED))
    return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckRecordSize(source));
  VKIP_TRY(vkip::CheckRecordSize(target));
  // Every target row receives one byte per pixel and every source row is
  // read whole into its buffer: only the depths that fit are taken.
  if (source->bitDepth != 8 && source->bitDepth != 24 && source->bitDepth != 32) return VKIP_ERR_DEPTH;
  if (target->bitDepth != 8) return VKIP_ERR_DEPTH;
  const int n = source->pixelWidth, sh = source->pixelHeight;
  const int m = target->pixelWidth, th = target->pixelHeight;
  if (sh < 3 || n < 2 || m < 1 || th < 1) return VKIP_ERR_PARAM;
  if (!IsRatio(n, m, 0.5) && !IsRatio(n, m, 2.0 / 3.0)) return VKIP_ERR_PARAM;

  const int bpp = source->bitDepth / 8;
  const size_t srcBytes = std::max<size_t>(static_cast<size_t>(source->rowStride), static_cast<size_t>(n) * bpp);
  const size_t outBytes = std::max<size_t>(static_cast<size_t>(target->rowStride), static_cast<size_t>(m));
  ScopedBlock<uint8_t> src(VK_ALLOC(srcBytes, 1));
  ScopedBlock<uint8_t> out(VK_ALLOC(outBytes, 1));
  ScopedBlock<uint8_t> rowsBlock(VK_ALLOC(4 * static_cast<size_t>(m), 1));
  ScopedBlock<float> curv(VK_ALLOC(static_cast<size_t>(n), sizeof(float)));
  ScopedBlock<int32_t> work(VK_ALLOC(static_cast<size_t>(n), sizeof(int32_t)));
  ScopedBlock<uint8_t> index(VK_ALLOC(static_cast<size_t>(n), 1));
  ScopedBlock<float> colCurv(VK_ALLOC(2 * static_cast<size_t>(m), sizeof(float)));
  if (!src || !out || !rowsBlock || !curv || !work || !index || !colCurv) return VKIP_ERR_FAIL;
  // A second set for the row after, enlarged together with each row read.
  ScopedBlock<uint8_t> src2(VK_ALLOC(srcBytes, 1));
  ScopedBlock<uint8_t> pendingRow(VK_ALLOC(static_cast<size_t>(m), 1));
  ScopedBlock<float> curv2(VK_ALLOC(static_cast<size_t>(n), sizeof(float)));
  ScopedBlock<int32_t> work2(VK_ALLOC(static_cast<size_t>(n), sizeof(int32_t)));
  ScopedBlock<uint8_t> index2(VK_ALLOC(static_cast<size_t>(n), 1));
  if (!src2 || !pendingRow || !curv2 || !work2 || !index2) return VKIP_ERR_FAIL;

  Access sAccess, tAccess;
  VKIP_TRY(sAccess.Begin(source));
  VKIP_TRY(tAccess.Begin(target));

  uint8_t* rows[4];
  for (int i = 0; i < 4; ++i) rows[i] = rowsBlock.get() + static_cast<size_t>(i) * m;
  float* Ma = colCurv.get();
  float* Mb = colCurv.get() + m;
  // Rows are enlarged in pairs (the second kept for its turn): the two
  // eliminations run interleaved.
  int pending = -1;
  auto enlarge = [&](int y, uint8_t* dst) -> int {
    if (y == pending) {
      std::memcpy(dst, pendingRow.get(), static_cast<size_t>(m));
      pending = -1;
      return VKIP_OK;
    }
    VKIP_TRY(ReadImageRow(source, src.get(), y, source->rowStride));
    GreyRow(src.get(), n, bpp, source->channelOrder);
    if (y + 1 >= sh) {
      vkip::ResampleRowSpline(src.get(), n, m, dst, curv.get(), work.get(), index.get());
      return VKIP_OK;
    }
    VKIP_TRY(ReadImageRow(source, src2.get(), y + 1, source->rowStride));
    GreyRow(src2.get(), n, bpp, source->channelOrder);
    vkip::ResampleRowSplinePair(src.get(), src2.get(), n, m, dst, pendingRow.get(), curv.get(), curv2.get(),
                                work.get(), work2.get(), index.get(), index2.get());
    pending = y + 1;
    return VKIP_OK;
  };
  // The window r0 .. r3 starts as row 0, row 0, row 1, row 2.
  VKIP_TRY(enlarge(0, rows[1]));
  std::memcpy(rows[0], rows[1], static_cast<size_t>(m));
  VKIP_TRY(enlarge(1, rows[2]));
  VKIP_TRY(enlarge(2, rows[3]));
  int nextRow = 3;
  vkip::ComputeColumnSpline(m, rows[0], rows[1], rows[2], rows[3], Ma, Mb);

  const float q = static_cast<float>(sh) / static_cast<float>(th);
  const int repeat = static_cast<int>(0.5 / static_cast<double>(q));
  float t = 0.0f;
  RowProgress progress(th);
  VKIP_TRY(progress.Start());
  for (int ty = 0; ty < th; ++ty) {
    const uint8_t* line;
    if (t > 0.0f) {
      const float u = 1.0f - t;
      const float A = (t * t * t - t) / 6.0f;
      const float B = (u * u * u - u) / 6.0f;
      InterpolateRow(m, rows[1], rows[2], Ma, Mb, t, A, B, out.get());
      line = out.get();
    } else {
      line = rows[1];
    }
    if (line != out.get()) std::memcpy(out.get(), line, static_cast<size_t>(m));
    t += q;
    if (t >= 1.0f) {
      t -= 1.0f;
      uint8_t* spare = rows[0];
      rows[0] = rows[1];
      rows[1] = rows[2];
      rows[2] = rows[3];
      rows[3] = spare;
      if (nextRow < sh)
        VKIP_TRY(enlarge(nextRow++, rows[3]));
      else
        std::memcpy(rows[3], rows[2], static_cast<size_t>(m));
      vkip::ComputeColumnSpline(m, rows[0], rows[1], rows[2], rows[3], Ma, Mb);
    }
    VKIP_TRY(WriteImageRow(target, out.get(), ty, target->rowStride));
    VKIP_TRY(progress.Row());
    if (ty == 0)
      for (int r = 0; r < repeat && ty + 1 < th; ++r) {
        ++ty;
        VKIP_TRY(WriteImageRow(target, out.get(), ty, target->rowStride));
        VKIP_TRY(progress.Row());
      }
  }
  MarkImageChanged(target);
  sAccess.End(VKIP_OK);
  return tAccess.End(VKIP_OK);
}
