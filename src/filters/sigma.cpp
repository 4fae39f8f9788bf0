// Sigma filter: edge-keeping smoothing by a window mean over similar
// samples.
//
// For the n x n window of every pixel (coordinates outside the picture read
// at the nearest edge), with d = centre minus sample per channel:
//   T = trunc(59 sqrt(sum dG^2) + 30 sqrt(sum dR^2) + 11 sqrt(sum dB^2)) k,
//   lowered to 25500 - L when T / 100 > 255 - L / 100 (L the centre's
//   luminance 30 R + 59 G + 11 B);
// the samples with |59 dG + 30 dR + 11 dB| <= T are averaged (the centre
// left out on request). Too few of them (none, or fewer than
// trunc(n^2 f)) give the plain window mean instead.
//
// The sums of squares come from box sums of s and s^2 per channel
// (sum d^2 = n^2 c^2 - 2 c sum s + sum s^2, exact in integers), so only the
// selection walks the window. 8-bit grey pictures are filtered on their
// samples directly: with R = G = B every step gives the same values as on
// the 24-bit form and its grey conversion back.
//
// With a region, the region's box is filtered as a picture of its own (its
// edges repeat at the box's border) and only the region's pixels are
// written back.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "vkipcore.h"
#include "vkipcore_colour.h"
#include "vkipcore_frame.h"

namespace {

using vkip::ScopedBlock;

struct Params {
  int n;          // window side (odd, at least 3)
  int64_t k;      // threshold factor
  float share;    // minimum share f
  bool exclude;   // centre left out of the means
};

// A grey limit standing for "every sample of the window qualifies"; as a
// limit it admits every difference, so a walk gives the same.
constexpr int16_t kWholeWindow = 256;

// Padded planes of the rectangle being filtered: `pad` repeated samples on
// every side, rows of `stride` bytes. A plane keeps either every padded row
// or, as a ring, only the last `rows` of them (the rows one output row's
// windows read); a table finds each padded row's place either way.
struct Plane {
  ScopedBlock<uint8_t> data;
  ScopedBlock<uint8_t*> rowAt;  // by padded row index y + pad
  int stride = 0, rows = 0, pad = 0;
  uint8_t* Row(int y) const { return rowAt[static_cast<size_t>(y + pad)]; }
};

// kept: rows of the ring, or 0 for the whole picture.
int MakePlane(Plane* p, int width, int height, int pad, int kept) {
  const int padded = height + 2 * pad;
  p->pad = pad;
  p->stride = width + 2 * pad + 32;  // room for whole vector loads past the end
  p->rows = kept > 0 ? std::min(kept, padded) : padded;
  p->data.reset(VK_ALLOC(static_cast<size_t>(p->stride) * static_cast<size_t>(p->rows), 1));
  p->rowAt.reset(VK_ALLOC(static_cast<size_t>(padded), sizeof(uint8_t*)));
  if (!p->data || !p->rowAt) return VKIP_ERR_FAIL;
  for (int i = 0; i < padded; ++i)
    p->rowAt[static_cast<size_t>(i)] = p->data.get() + static_cast<size_t>(i % p->rows) * p->stride + pad;
  return VKIP_OK;
}

// Puts one row's samples at padded row y and repeats its edges.
void FillPaddedRow(Plane* p, int y, const uint8_t* samples, int width) {
  uint8_t* r = p->Row(y);
  std::memcpy(r, samples, static_cast<size_t>(width));
  std::memset(r - p->pad, r[0], static_cast<size_t>(p->pad));
  std::memset(r + width, r[width - 1], static_cast<size_t>(p->pad) + 32);
}

// Repeats the edges of the filled interior into the padding.
void PadPlane(Plane* p, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* r = p->Row(y);
    std::memset(r - p->pad, r[0], static_cast<size_t>(p->pad));
    std::memset(r + width, r[width - 1], static_cast<size_t>(p->pad) + 32);
  }
  const size_t bytes = static_cast<size_t>(p->stride);
  for (int y = 1; y <= p->pad; ++y) {
    std::memcpy(p->Row(-y) - p->pad, p->Row(0) - p->pad, bytes);
    std::memcpy(p->Row(height - 1 + y) - p->pad, p->Row(height - 1) - p->pad, bytes);
  }
}

// Sliding n x n box sums of s and s^2 of one plane for one output row.
struct BoxSums {
  ScopedBlock<int64_t> col, colSq;  // per padded column: sums over the window's rows
  ScopedBlock<int64_t> sum, sumSq;  // per output column
  int width = 0, n = 0;
  bool squares = true;  // keep the sums of squares too

  int Init(int w, int side, bool withSquares) {
    width = w;
    n = side;
    squares = withSquares;
    const size_t cols = static_cast<size_t>(w) + static_cast<size_t>(side);
    col.reset(VK_ALLOC_ZEROED(cols, sizeof(int64_t)));
    colSq.reset(VK_ALLOC_ZEROED(cols, sizeof(int64_t)));
    sum.reset(VK_ALLOC(static_cast<size_t>(w), sizeof(int64_t)));
    sumSq.reset(VK_ALLOC(static_cast<size_t>(w), sizeof(int64_t)));
    return (col && colSq && sum && sumSq) ? VKIP_OK : VKIP_ERR_FAIL;
  }
  // Adds (sign 1) or removes (sign -1) one padded row from the column sums.
  void AddRow(const uint8_t* paddedRow, int sign) {
    const int cols = width + n - 1;
    for (int i = 0; i < cols; ++i) col[i] += sign * static_cast<int64_t>(paddedRow[i]);
    if (squares)
      for (int i = 0; i < cols; ++i) {
        const int64_t v = paddedRow[i];
        colSq[i] += sign * v * v;
      }
  }
  void Slide() {
    SlideOne(col.get(), sum.get());
    if (squares) SlideOne(colSq.get(), sumSq.get());
  }
  void SlideOne(const int64_t* c, int64_t* out) const {
    int64_t s = 0;
    for (int i = 0; i < n; ++i) s += c[i];
    out[0] = s;
    for (int x = 1; x < width; ++x) {
      s += c[x + n - 1] - c[x - 1];
      out[x] = s;
    }
  }
};

// T of one pixel from its three sums of squared differences.
inline int64_t Threshold(int64_t sqR, int64_t sqG, int64_t sqB, int64_t lum, int64_t k) {
  const double spread = 59.0 * std::sqrt(static_cast<double>(sqG)) + 30.0 * std::sqrt(static_cast<double>(sqR)) +
                        11.0 * std::sqrt(static_cast<double>(sqB));
  // The product is formed in double and held within +-2^53, far beyond
  // every difference a window can have.
  const double product = std::clamp(std::trunc(spread) * static_cast<double>(k), -9.0e15, 9.0e15);
  int64_t t = static_cast<int64_t>(product);
  if (t / 100 > 255 - lum / 100) t = 25500 - lum;
  return t;
}

inline bool FallsBack(int64_t count, float minimum) {
  return count <= 0 || static_cast<double>(count) < std::trunc(static_cast<double>(minimum));
}

inline uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// ---- grey samples ----

inline bool HasAvx2() {
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

// Selection of one grey output row: for each pixel x the count of window
// samples within t8[x] of the centre, and their sum. t8 -1 selects none.
void SelectGreyRowPlain(const Plane& p, int y, int from, int to, int n, const int16_t* t8, int32_t* count,
                        int32_t* sum) {
  const int h = n / 2;
  const uint8_t* centre = p.Row(y);
  for (int x = from; x < to; ++x) {
    const int c = centre[x], t = t8[x];
    int32_t s = 0, cnt = 0;
    for (int j = -h; j <= h; ++j) {
      const uint8_t* r = p.Row(y + j) + x - h;
      for (int i = 0; i < n; ++i) {
        const int v = r[i];
        const int d = v > c ? v - c : c - v;
        if (d <= t) {
          s += v;
          ++cnt;
        }
      }
    }
    sum[x] = s;
    count[x] = cnt;
  }
}

#if defined(__x86_64__)
// 16 pixels at a time in 16-bit lanes (255 n^2 stays below 65536 for n up
// to 15), pixels from .. to - 1.
__attribute__((target("avx2"))) void SelectGreyRowAvx2(const Plane& p, int y, int from, int to, int n,
                                                        const int16_t* t8, int32_t* count, int32_t* sum) {
  const int h = n / 2;
  const uint8_t* centre = p.Row(y);
  const __m256i ones = _mm256_set1_epi16(1);
  for (int x = from; x + 16 <= to; x += 16) {
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + x)));
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t8 + x));
    __m256i s = _mm256_setzero_si256(), cnt = _mm256_setzero_si256();
    for (int j = -h; j <= h; ++j) {
      const uint8_t* r = p.Row(y + j) + x - h;
      for (int i = 0; i < n; ++i) {
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i)));
        const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(v, c));
        const __m256i drop = _mm256_cmpgt_epi16(d, t);
        s = _mm256_add_epi16(s, _mm256_andnot_si256(drop, v));
        cnt = _mm256_add_epi16(cnt, _mm256_andnot_si256(drop, ones));
      }
    }
    alignas(32) uint16_t ss[16], cc[16];
    _mm256_store_si256(reinterpret_cast<__m256i*>(ss), s);
    _mm256_store_si256(reinterpret_cast<__m256i*>(cc), cnt);
    for (int l = 0; l < 16; ++l) {
      sum[x + l] = ss[l];
      count[x + l] = cc[l];
    }
  }
}
#endif

// The same, for limits from GreyThresholds: a window where every sample
// qualifies (kWholeWindow) is not walked; its count is n^2 and its sum the
// box sum, which the caller takes. Pixels are taken in blocks of 16; a block
// with any other pixel is walked whole.
void SelectGreyRow(const Plane& p, int y, int from, int width, int n, const int16_t* t8, int32_t* count,
                   int32_t* sum) {
  const bool avx2 = HasAvx2();
  auto whole = [&](int x) { return t8[x] == kWholeWindow; };
  for (int x0 = from; x0 < width; x0 += 16) {
    const int x1 = std::min(width, x0 + 16);
    bool all = true;
    for (int x = x0; x < x1 && all; ++x) all = whole(x);
    if (all) continue;  // the caller takes the box sums for these
#if defined(__x86_64__)
    if (avx2 && n <= 15 && x1 - x0 == 16) {
      SelectGreyRowAvx2(p, y, x0, x1, n, t8, count, sum);
      continue;
    }
#endif
    SelectGreyRowPlain(p, y, x0, x1, n, t8, count, sum);
  }
}

// Smallest and largest sample of every window of one row: first over the
// window's rows for each padded column, then along the row.
void WindowExtremes(const Plane& p, int y, int width, int n, uint8_t* colLow, uint8_t* colHigh, uint8_t* low,
                    uint8_t* high) {
  const int h = n / 2, cols = width + n - 1;
  const uint8_t* first = p.Row(y - h) - h;
  std::memcpy(colLow, first, static_cast<size_t>(cols));
  std::memcpy(colHigh, first, static_cast<size_t>(cols));
  for (int j = -h + 1; j <= h; ++j) {
    const uint8_t* r = p.Row(y + j) - h;
    for (int i = 0; i < cols; ++i) {
      colLow[i] = std::min(colLow[i], r[i]);
      colHigh[i] = std::max(colHigh[i], r[i]);
    }
  }
  std::memcpy(low, colLow, static_cast<size_t>(width));
  std::memcpy(high, colHigh, static_cast<size_t>(width));
  for (int i = 1; i < n; ++i) {
    const uint8_t* l = colLow + i;
    const uint8_t* hgh = colHigh + i;
    for (int x = 0; x < width; ++x) {
      low[x] = std::min(low[x], l[x]);
      high[x] = std::max(high[x], hgh[x]);
    }
  }
}

// Limits of one grey row, from each window's extremes alone: t8[x] = T / 100
// (-1 for a negative T), or kWholeWindow where every sample qualifies.
// With dmax the window's largest difference from its centre c, and
// L = 100 c:
// - a flat window qualifies whole for every k (T = 0 at worst);
// - for k >= 1, T before the bright-centre lowering is at least 100 dmax
//   (dmax^2 is one term of the sum under the root). When the smallest
//   sample is at least 2 c - 255 every sample qualifies, lowered or not.
//   Otherwise dmax > 255 - c, so T / 100 > 255 - L / 100 and T is lowered
//   to 25500 - L: the limit is 255 - c;
// - for k = 0, T = 0; for k < 0 and a window that is not flat, T < 0.
inline int16_t GreyLimit(int c, int low, int high, int64_t k) {
  if (low == high) return kWholeWindow;
  if (k >= 1) return static_cast<int16_t>(2 * c - 255 <= low ? kWholeWindow : 255 - c);
  return static_cast<int16_t>(k == 0 ? 0 : -1);
}

// The limits of row y; `work` holds four buffers of workBytes.
void GreyThresholds(const Plane& p, int y, int width, int n, int64_t k, uint8_t* work, size_t workBytes,
                    int16_t* t8) {
  uint8_t* colLow = work;
  uint8_t* colHigh = colLow + workBytes;
  uint8_t* low = colHigh + workBytes;
  uint8_t* high = low + workBytes;
  WindowExtremes(p, y, width, n, colLow, colHigh, low, high);
  const uint8_t* centre = p.Row(y);
  for (int x = 0; x < width; ++x) t8[x] = GreyLimit(centre[x], low[x], high[x], k);
}

#if defined(__x86_64__)
// SelectGreyRow with the check for whole blocks done 16 limits at a time.
__attribute__((target("avx2"))) void SelectGreyRowWholeAvx2(const Plane& p, int y, int width, int n,
                                                             const int16_t* t8, int32_t* count, int32_t* sum) {
  const __m256i whole = _mm256_set1_epi16(kWholeWindow);
  int x0 = 0;
  for (; x0 + 16 <= width; x0 += 16) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t8 + x0));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(t, whole)) == -1) continue;
    SelectGreyRowAvx2(p, y, x0, x0 + 16, n, t8, count, sum);
  }
  if (x0 < width) SelectGreyRow(p, y, x0, width, n, t8, count, sum);
}

// GreyThresholds, 32 pixels a step: column extremes, window extremes and
// the limits from them.
__attribute__((target("avx2"))) void GreyThresholdsAvx2(const Plane& p, int y, int width, int n, int64_t k,
                                                        uint8_t* work, size_t workBytes, int16_t* t8) {
  const int h = n / 2, cols = width + n - 1;
  uint8_t* colLow = work;
  uint8_t* colHigh = colLow + workBytes;
  uint8_t* low = colHigh + workBytes;
  uint8_t* high = low + workBytes;
  int i = 0;
  for (; i + 32 <= cols; i += 32) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.Row(y - h) - h + i)), hi = lo;
    for (int j = -h + 1; j <= h; ++j) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.Row(y + j) - h + i));
      lo = _mm256_min_epu8(lo, v);
      hi = _mm256_max_epu8(hi, v);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colLow + i), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(colHigh + i), hi);
  }
  for (; i < cols; ++i) {
    uint8_t lo = p.Row(y - h)[i - h], hi = lo;
    for (int j = -h + 1; j <= h; ++j) {
      lo = std::min(lo, p.Row(y + j)[i - h]);
      hi = std::max(hi, p.Row(y + j)[i - h]);
    }
    colLow[i] = lo;
    colHigh[i] = hi;
  }
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colLow + x));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colHigh + x));
    for (int s = 1; s < n; ++s) {
      lo = _mm256_min_epu8(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colLow + x + s)));
      hi = _mm256_max_epu8(hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(colHigh + x + s)));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low + x), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high + x), hi);
  }
  for (; x < width; ++x) {
    uint8_t lo = colLow[x], hi = colHigh[x];
    for (int s = 1; s < n; ++s) {
      lo = std::min(lo, colLow[x + s]);
      hi = std::max(hi, colHigh[x + s]);
    }
    low[x] = lo;
    high[x] = hi;
  }
  const uint8_t* centre = p.Row(y);
  const __m256i whole = _mm256_set1_epi16(kWholeWindow), top = _mm256_set1_epi16(255);
  const __m256i other = _mm256_set1_epi16(static_cast<int16_t>(k == 0 ? 0 : -1));
  x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(centre + x)));
    const __m256i lo = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low + x)));
    const __m256i hi = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high + x)));
    const __m256i flat = _mm256_cmpeq_epi16(lo, hi);
    __m256i t;
    if (k >= 1) {
      // Not whole where 2 c - 255 > low.
      const __m256i part = _mm256_cmpgt_epi16(_mm256_sub_epi16(_mm256_add_epi16(c, c), top), lo);
      t = _mm256_blendv_epi8(whole, _mm256_sub_epi16(top, c), _mm256_andnot_si256(flat, part));
    } else {
      t = _mm256_blendv_epi8(other, whole, flat);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(t8 + x), t);
  }
  for (; x < width; ++x) t8[x] = GreyLimit(centre[x], low[x], high[x], k);
}
#endif

// What the output of one grey row is made from.
struct GreyOut {
  const int32_t* colSum;  // column sums over the window's rows, padded columns
  const uint8_t* centre;  // the row's samples
  const int16_t* t8;      // limits
  const int32_t* cnt;     // selected counts and sums (where not whole)
  const int32_t* sel;
  const uint8_t* meanOf;  // window means by sum
  int n;
  bool exclude;
  float minimum;
  int32_t minCount;  // counts below this fall back
};

// Output pixels from .. to - 1: the mean of the selected samples, or the
// window mean where every sample qualified or too few did.
void GreyOutRow(const GreyOut& g, int from, int to, uint8_t* out) {
  const int n = g.n;
  int32_t boxSum = 0;
  for (int i = 0; i < n - 1; ++i) boxSum += g.colSum[from + i];
  for (int x = from; x < to; ++x) {
    boxSum += g.colSum[x + n - 1];
    const int32_t c = g.centre[x];
    const int32_t whole = boxSum - (g.exclude ? c : 0);
    boxSum -= g.colSum[x];
    if (g.t8[x] == kWholeWindow) {
      // Every sample qualified: the window mean, which is also what the
      // fallback gives.
      out[x] = g.meanOf[whole];
      continue;
    }
    int32_t count = g.cnt[x], sum = g.sel[x];
    if (g.exclude) {
      sum -= c;
      --count;
    }
    out[x] = Clamp255(FallsBack(count, g.minimum) ? g.meanOf[whole] : sum / count);
  }
}

#if defined(__x86_64__)
// GreyOutRow for windows up to 15 wide, 16 pixels a step; returns where it
// stopped. Sums stay below 2^16 and divisors at most 225, so the quotient
// of two floats, truncated, is the integer quotient: a fraction is at least
// 1 / 225 away from the next integer, far more than the rounding.
__attribute__((target("avx2"))) int GreyOutRowAvx2(const GreyOut& g, int width, uint8_t* out) {
  const int n = g.n;
  const __m256 meanArea = _mm256_set1_ps(static_cast<float>(n * n - (g.exclude ? 1 : 0)));
  const __m256i whole = _mm256_set1_epi32(kWholeWindow), one = _mm256_set1_epi32(1);
  const __m256i least = _mm256_set1_epi32(g.minCount), top = _mm256_set1_epi32(255);
  const __m256i drop = g.exclude ? _mm256_set1_epi32(-1) : _mm256_setzero_si256();
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m256i res[2];
    for (int half = 0; half < 2; ++half) {
      const int at = x + 8 * half;
      __m256i box = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.colSum + at));
      for (int i = 1; i < n; ++i)
        box = _mm256_add_epi32(box, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.colSum + at + i)));
      const __m256i c = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g.centre + at)));
      const __m256i left = _mm256_and_si256(c, drop);  // the centre where it is left out
      const __m256i all = _mm256_sub_epi32(box, left);
      const __m256i mean =
          _mm256_min_epi32(_mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(all), meanArea)), top);
      const __m256i count =
          _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.cnt + at)), drop);
      const __m256i sum = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(g.sel + at)), left);
      const __m256i t = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g.t8 + at)));
      const __m256i back = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi32(t, whole), _mm256_cmpgt_epi32(one, count)),
          _mm256_cmpgt_epi32(least, count));
      // Lanes falling back may divide by zero; their quotient is not used.
      const __m256i q = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_cvtepi32_ps(count)));
      const __m256i kept = _mm256_min_epi32(_mm256_max_epi32(q, _mm256_setzero_si256()), top);
      res[half] = _mm256_blendv_epi8(kept, mean, back);
    }
    const __m256i w = _mm256_permute4x64_epi64(_mm256_packus_epi32(res[0], res[1]), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)));
  }
  return x;
}
#endif

// ---- the filter ----

// What the rows come from and go to.
struct Target {
  BitmapRecord* bitmap;
  RECT rect;         // the rectangle filtered
  bool regionOnly;   // write back only the region's pixels
  bool grey;         // 8-bit grey samples (else 24-bit colour)
};

int SigmaCore(const Target& tg, const Params& prm, vkip::FifthsProgress* fifths) {
  BitmapRecord* b = tg.bitmap;
  const int x0 = tg.rect.left, y0 = tg.rect.top;
  const int width = tg.rect.right - tg.rect.left, height = tg.rect.bottom - tg.rect.top;
  if (width <= 0 || height <= 0) return VKIP_OK;
  const int n = prm.n, h = n / 2;
  const int channels = tg.grey ? 1 : 3;
  const int64_t area = static_cast<int64_t>(n) * n;
  const float minimum = static_cast<float>(area) * prm.share;

  // Grey samples are kept in a ring of the n rows the current windows read:
  // the row h below is read in just before a row is filtered, ahead of the
  // rows written back. Colour planes hold the whole rectangle.
  Plane planes[3];
  for (int c = 0; c < channels; ++c) VKIP_TRY(MakePlane(&planes[c], width, height, h, tg.grey ? n : 0));
  ScopedBlock<uint8_t> row(VK_ALLOC_ZEROED(static_cast<size_t>(b->rowStride) + 8u, 1));
  ScopedBlock<uint8_t> ahead;  // the grey row being read in
  if (!row) return VKIP_ERR_FAIL;
  const vkip::Rgb24Layout lay(b);
  const int at[3] = {lay.r, lay.g, lay.b};
  auto readGrey = [&](int y) -> int {  // padded row y, from the nearest row of the rectangle
    VKIP_TRY(ReadImageRow(b, ahead.get(), y0 + std::clamp(y, 0, height - 1), b->rowStride));
    FillPaddedRow(&planes[0], y, ahead.get() + x0, width);
    return VKIP_OK;
  };
  if (tg.grey) {
    ahead.reset(VK_ALLOC_ZEROED(static_cast<size_t>(b->rowStride) + 8u, 1));
    if (!ahead) return VKIP_ERR_FAIL;
    // Rows written whole keep the bytes past the rectangle from its last row.
    VKIP_TRY(ReadImageRow(b, row.get(), y0 + height - 1, b->rowStride));
    for (int j = -h; j < h; ++j) VKIP_TRY(readGrey(j));
  } else {
    for (int y = 0; y < height; ++y) {
      VKIP_TRY(ReadImageRow(b, row.get(), y0 + y, b->rowStride));
      const uint8_t* p = row.get() + static_cast<size_t>(x0) * 3;
      for (int c = 0; c < 3; ++c) {
        uint8_t* dst = planes[c].Row(y);
        for (int x = 0; x < width; ++x) dst[x] = p[x * 3 + at[c]];
      }
    }
    for (int c = 0; c < channels; ++c) PadPlane(&planes[c], width, height);
  }

  // Box sums: per channel for colour; for grey only 32-bit column sums,
  // slid along the row where the means are taken.
  BoxSums box[3];
  const int boxes = tg.grey ? 0 : 3;
  for (int c = 0; c < boxes; ++c) {
    VKIP_TRY(box[c].Init(width, n, true));
    for (int j = -h; j < h; ++j) box[c].AddRow(planes[c].Row(j) - h, 1);
  }
  const int cols = width + n - 1;
  ScopedBlock<int32_t> greyCols;
  if (tg.grey) {
    greyCols.reset(VK_ALLOC_ZEROED(static_cast<size_t>(cols), sizeof(int32_t)));
    if (!greyCols) return VKIP_ERR_FAIL;
    for (int j = -h; j < h; ++j) {
      const uint8_t* r = planes[0].Row(j) - h;
      for (int i = 0; i < cols; ++i) greyCols[i] += r[i];
    }
  }
  ScopedBlock<int16_t> t8(VK_ALLOC(static_cast<size_t>(width) + 16u, sizeof(int16_t)));
  ScopedBlock<int64_t> tl(VK_ALLOC(static_cast<size_t>(width), sizeof(int64_t)));
  // Zeroed: the vector output reads (and then discards) the entries of
  // blocks the selection skipped.
  ScopedBlock<int32_t> cnt(VK_ALLOC_ZEROED(static_cast<size_t>(width), sizeof(int32_t)));
  ScopedBlock<int32_t> sel(VK_ALLOC_ZEROED(static_cast<size_t>(width), sizeof(int32_t)));
  ScopedBlock<uint8_t> extremes;  // column and window extremes of the grey path
  ScopedBlock<int32_t> segments;
  if (!t8 || !tl || !cnt || !sel) return VKIP_ERR_FAIL;
  const size_t extremeBytes = static_cast<size_t>(width) + static_cast<size_t>(n) + 32u;
  // Grey window means by table: meanOf[s] = s / (n^2, or n^2 - 1 without
  // the centre).
  ScopedBlock<uint8_t> means;
  const int64_t meanArea = area - (prm.exclude ? 1 : 0);
  if (tg.grey) {
    extremes.reset(VK_ALLOC(4 * extremeBytes, 1));
    means.reset(VK_ALLOC(static_cast<size_t>(255 * area + 1), 1));
    if (!extremes || !means) return VKIP_ERR_FAIL;
    for (int64_t v = 0; v <= 255 * area; ++v) means[static_cast<size_t>(v)] = static_cast<uint8_t>(std::min<int64_t>(v / meanArea, 255));
  }
  const uint8_t* meanOf = means.get();
  // The fallback's bound as a count: windows have at most 255^2 samples.
  const double least = std::trunc(static_cast<double>(minimum));
  const int32_t minCount = least > 1.0e6 ? 1000000 : static_cast<int32_t>(least);
#if defined(__x86_64__)
  const bool wide = tg.grey && n <= 15 && HasAvx2();
#endif
  if (tg.regionOnly) {
    int32_t capacity = 0;
    VKIP_TRY(GetRowSegmentCapacity(b, &capacity));
    segments.reset(VK_ALLOC(static_cast<size_t>(std::max(capacity, 2)), sizeof(int32_t)));
    if (!segments) return VKIP_ERR_FAIL;
  }

  for (int y = 0; y < height; ++y) {
    for (int c = 0; c < boxes; ++c) {
      box[c].AddRow(planes[c].Row(y + h) - h, 1);
      box[c].Slide();
    }
    if (tg.grey) {
      VKIP_TRY(readGrey(y + h));
      const uint8_t* r = planes[0].Row(y + h) - h;
      for (int i = 0; i < cols; ++i) greyCols[i] += r[i];
    }
    if (!tg.grey) {
      for (int x = 0; x < width; ++x) {
        int64_t cv[3], sq[3];
        for (int c = 0; c < 3; ++c) {
          cv[c] = planes[c].Row(y)[x];
          sq[c] = area * cv[c] * cv[c] - 2 * cv[c] * box[c].sum[x] + box[c].sumSq[x];
        }
        const int64_t lum = 30 * cv[0] + 59 * cv[1] + 11 * cv[2];
        tl[x] = Threshold(sq[0], sq[1], sq[2], lum, prm.k);
      }
    }

    // Rows written whole start from the row as stored only when they are
    // not rewritten across their full width.
    if (tg.regionOnly || x0 != 0 || width != b->pixelWidth) VKIP_TRY(ReadImageRow(b, row.get(), y0 + y, b->rowStride));
    if (tg.grey) {
      const GreyOut g{greyCols.get(), planes[0].Row(y), t8.get(), cnt.get(), sel.get(), meanOf, n, prm.exclude,
                      minimum, minCount};
      uint8_t* out = row.get() + x0;
#if defined(__x86_64__)
      if (wide) {
        GreyThresholdsAvx2(planes[0], y, width, n, prm.k, extremes.get(), extremeBytes, t8.get());
        SelectGreyRowWholeAvx2(planes[0], y, width, n, t8.get(), cnt.get(), sel.get());
        GreyOutRow(g, GreyOutRowAvx2(g, width, out), width, out);
      } else
#endif
      {
        GreyThresholds(planes[0], y, width, n, prm.k, extremes.get(), extremeBytes, t8.get());
        SelectGreyRow(planes[0], y, 0, width, n, t8.get(), cnt.get(), sel.get());
        GreyOutRow(g, 0, width, out);
      }
    } else {
      uint8_t* out = row.get() + static_cast<size_t>(x0) * 3;
      const uint8_t* rows[3];
      for (int x = 0; x < width; ++x) {
        const int64_t cR = planes[0].Row(y)[x], cG = planes[1].Row(y)[x], cB = planes[2].Row(y)[x];
        const int64_t lum = 30 * cR + 59 * cG + 11 * cB, t = tl[x];
        int64_t s[3] = {0, 0, 0}, count = 0;
        for (int j = -h; j <= h; ++j) {
          for (int c = 0; c < 3; ++c) rows[c] = planes[c].Row(y + j) + x - h;
          for (int i = 0; i < n; ++i) {
            const int64_t d = lum - (30 * rows[0][i] + 59 * rows[1][i] + 11 * rows[2][i]);
            if ((d < 0 ? -d : d) <= t) {
              s[0] += rows[0][i];
              s[1] += rows[1][i];
              s[2] += rows[2][i];
              ++count;
            }
          }
        }
        const int64_t centre[3] = {cR, cG, cB};
        if (prm.exclude) {
          for (int c = 0; c < 3; ++c) s[c] -= centre[c];
          --count;
        }
        const bool back = FallsBack(count, minimum);
        for (int c = 0; c < 3; ++c) {
          int64_t v;
          if (back)
            v = prm.exclude ? (box[c].sum[x] - centre[c]) / (area - 1) : box[c].sum[x] / area;
          else
            v = s[c] / count;
          out[x * 3 + at[c]] = Clamp255(v);
        }
      }
    }
    if (tg.regionOnly) {
      int32_t count = 0;
      VKIP_TRY(GetRegionRowSegments(b, y0 + y, segments.get(), &count));
      VKIP_TRY(WriteImageRowSegments(b, row.get(), y0 + y, segments.get(), count));
    } else {
      VKIP_TRY(WriteImageRow(b, row.get(), y0 + y, b->rowStride));
    }
    for (int c = 0; c < boxes; ++c) box[c].AddRow(planes[c].Row(y - h) - h, -1);
    if (tg.grey) {
      const uint8_t* r = planes[0].Row(y - h) - h;
      for (int i = 0; i < cols; ++i) greyCols[i] -= r[i];
    }
    // The rule looks at every pixel; this row's last one passes whenever
    // any pixel of the row does.
    if (fifths) VKIP_TRY(fifths->At(width - 1, y));
  }
  return VKIP_OK;
}

// 8-bit grey that the sample path reads exactly as the 24-bit form would.
bool IsPlainGrey8(const BitmapRecord* b) {
  if (b->bitDepth != 8 || b->channelOrder != 2) return false;
  if (b->stateFlags & (VKB_STATE_SIGNED | VKB_STATE_DISPLAYWIN)) return false;
  if (b->lowestBit > 0 || (b->highestBit != -1 && b->highestBit != 7)) return false;
  if (b->paletteEntries)
    for (uint32_t i = 0; i < b->paletteCount; ++i) {
      const RGBQUAD& q = b->paletteEntries[i];
      if (q.rgbRed != i || q.rgbGreen != i || q.rgbBlue != i) return false;
    }
  return true;
}

}  // namespace

VKIP_API(int) V_SigmaFilterBitmap(BitmapRecord* bitmap, int windowSize, int k, float minShare, int excludeCenter,
                                  uint32_t flags) {
  (void)flags;
  if (!(minShare >= 0.0f)) return VKIP_ERR_PARAM;
  // Even sizes lose 1 and sizes below 3 become 3 (tested in this order so
  // that INT_MIN is never decremented).
  if (windowSize < 3) windowSize = 3;
  else if (windowSize % 2 == 0) --windowSize;
  if (bitmap == nullptr) return VKIP_ERR_NOBITMAP;
  VKIP_TRY(vkip::CheckFormat(bitmap));

  const int depth = bitmap->bitDepth;
  const int order = bitmap->channelOrder;
  const bool wasSigned = vkip::IsSigned(bitmap);
  // Grey sums are kept in 32 bits and window means by table: windows up to
  // 255 wide (larger ones take the 24-bit way, with the same results).
  const bool direct = IsPlainGrey8(bitmap) && windowSize <= 255;
  // The padded planes: the page's width plus the window, times n rows (the
  // grey ring) or the page's height plus the window (colour). A window far
  // beyond the page would take more than the bound of bounded work.
  {
    const uint64_t n = static_cast<uint64_t>(windowSize);
    const uint64_t w = static_cast<uint64_t>(std::max(bitmap->pixelWidth, 0));
    const uint64_t hgt = static_cast<uint64_t>(std::max(bitmap->pixelHeight, 0));
    const uint64_t rows = direct ? std::min(n, hgt + n - 1) : hgt + n - 1;
    VKIP_TRY(vkip::CheckWorkCells(vkip::MulCells(vkip::MulCells(direct ? 1 : 3, w + n + 31), rows),
                                  vkip::PagePixels(bitmap)));
  }

  // The work is done on a copy; it replaces the caller's data only once
  // everything has succeeded, so a failure leaves the caller's bitmap as it
  // was.
  vkip::WorkingBitmap work;
  VKIP_TRY(work.Duplicate(bitmap));
  // Signed samples are made unsigned before the depth change (which reads
  // them as they are) and signed again at the end.
  if (wasSigned) VKIP_TRY(ConvertSignedToUnsigned(work.get(), 0, 1));
  bool grey = false;
  if (!direct && depth != 24) {
    grey = IsGrayImage(work.get()) != 0;
    VKIP_TRY(vkip::Muted(
        [&] { return ChangeBitsPerPixel(work.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, 24, 1, 0, nullptr, 0, 0, 0); }));
  }
  if (work->viewCode != 1)
    VKIP_TRY(vkip::Muted([&] { return ChangeBitmapOrientation(nullptr, work.get(), VKIP_BITMAP_RECORD_SIZE, 1); }));

  vkip::ExportFrame frame;
  VKIP_FRAME_TRY(frame, frame.StartProgress(true));
  VKIP_FRAME_TRY(frame, frame.Report(0));

  const Params prm{windowSize, k, minShare, excludeCenter != 0};
  Target tg{work.get(), {0, 0, work->pixelWidth, work->pixelHeight}, false, direct};
  if (ImageHasRegion(work.get())) {
    VKIP_FRAME_TRY(frame, ImageRegionBox(work.get(), 0, &tg.rect));
    tg.regionOnly = true;
    VKIP_FRAME_TRY(frame, SigmaCore(tg, prm, nullptr));
    VKIP_FRAME_TRY(frame, frame.Report(90));
  } else {
    vkip::FifthsProgress fifths(&frame, work->pixelWidth, work->pixelHeight);
    VKIP_FRAME_TRY(frame, SigmaCore(tg, prm, &fifths));
  }

  if (!direct && depth != 24) {
    const int r = vkip::Muted([&] {
      return grey ? ConvertToGray(work.get(), depth)
                  : ChangeBitsPerPixel(work.get(), work.get(), VKIP_BITMAP_RECORD_SIZE, depth, order == 1 ? 1u : 0u,
                                       0, nullptr, 0, 0, 0);
    });
    VKIP_FRAME_TRY(frame, r);
  }
  if (wasSigned) VKIP_FRAME_TRY(frame, ConvertUnsignedToSigned(work.get(), 1, 1));
  VKIP_TRY(frame.Finish(VKIP_OK));
  return vkip::HandOverTurned(work, bitmap);
}
